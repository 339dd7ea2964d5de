// The property tables of the data-output settings (see DataOutputTables.h).
#include "configservices/unitsetup/DataOutputTables.h"

#include <iterator>

namespace dataoutput {

namespace {

// Units a selected parameter may carry, each accepted spelling on its own.
const char* const kUnitsSpeed = "m/s;dm/s;cm/s;mm/s;knot;knots";
// The lists are semicolon-separated, so a new spelling needs its own entry; "Deg.M" is not covered
// by "DegM".
const char* const kUnitsDirection = "Deg;DegM;Deg.M";
const char* const kUnitsTemperature = "DegC;Deg.C;DegF;Deg.F";
// The list above with bare "C" and "F" added in front. Only the air temperature and dew point of
// kAisMeteorologicalRows use it; the water temperature of the same protocol takes the longer
// spellings.
const char* const kUnitsTemperatureShort = "C;F;DegC;Deg.C;DegF;Deg.F";
// Used where several pressure units are accepted. The water pressure of kAisExtHydrographicRows
// accepts kPa alone and therefore names its unit directly.
const char* const kUnitsPressure = "Pa;hPa;kPa;bar;psi;atm";
// Humidity: the NMEA, extended AIS and road-weather entries carry the list with doubled percent
// signs, the AIS entries with single ones. Both texts are kept exactly: they are stored in the node
// files and handed to the programs that read the nodes.
const char* const kUnitsHumidity = "RH;%%RH;%%";
// Goes with kAisMeteorologicalRows alone; swapping it with the list above would change the text
// stored for that protocol's nodes.
const char* const kUnitsHumidityAis = "RH;%RH;%";
// "sec" and "Sec" are separate entries, so both ways of writing the unit are listed.
const char* const kUnitsPeriod = "s;sec;Sec";
const char* const kUnitsSalinity = "ppt;PSU";

// The fixed system parameters that an output may send.
const char* const kSystemParameterEnum =
    "Input Voltage=0;Input Voltage Avg=1;Input Voltage Min=2;Input Voltage Max=3;CPU Core Active=4;"
    "Memory Used=5;Internal Temperature=6;GPS Latitude=7;GPS Longitude=8;GPS Altitude=9";

// Row makers for the common kinds of R2W2 property.
constexpr CConfigPropertyRow Bool(const char* descr, const char* def) {
    // Fields not named here keep the row type's defaults, so the row has no condition and is added
    // for any set of flags. Designated initialisers must follow the order in which the row type
    // declares its fields.
    return {.descr = descr, .type = "VT_BOOL", .readLevel = 2, .writeLevel = 2, .defaultValue = def};
}
constexpr CConfigPropertyRow Long(const char* descr, const char* def, const char* enumText = "") {
    // The enumeration text is a list of Name=value pairs, and the default is the value, not the
    // name: "-1" selects "All" in "All=-1;Group1=0". Without such a text the property is a plain
    // whole number.
    return {
        .descr = descr, .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = def, .enumText = enumText};
}
// The installed sensor that supplies a field ("0": none).
constexpr CConfigPropertyRow Sensor(const char* descr, const char* units = "", const char* def = "0") {
    // The value is text, unlike that of a parameter row, which is a number. Rows of multi-instance
    // categories pass nullptr as default in place of "0", since these categories start without an
    // instance to receive it.
    return {.descr = descr,
            .type = "VT_BSTR",
            .readLevel = 2,
            .writeLevel = 2,
            .defaultValue = def,
            .sensorLookup = TRUE,
            .lookupUnits = units};
}
// The parameter of the sensor named by property sensorID of the same category (-1: none).
constexpr CConfigPropertyRow Parameter(const char* descr, LONG sensorID, const char* units = "",
                                       const char* def = "-1") {
    // The reference is the sensor row's zero-based property ID, which here equals its place in the
    // array. Inserting a row above a sensor therefore means raising the reference of each
    // parameter that names it, or it will look up another property.
    return {.descr = descr,
            .type = "VT_I4",
            .readLevel = 2,
            .writeLevel = 2,
            .defaultValue = def,
            .parameterLookupSensorRef = sensorID,
            .lookupUnits = units};
}
// A plain R2W2 setting with a value of the given type in a multi-instance category (no default).
constexpr CConfigPropertyRow Column(const char* descr, const char* type, const char* unit = "",
                                    const char* enumText = "") {
    // The default value is left unset on purpose: with zero instances at the start there is
    // nothing to give it to.
    return {.descr = descr, .type = type, .readLevel = 2, .writeLevel = 2, .unit = unit, .enumText = enumText};
}
// A real number with its unit and range.
constexpr CConfigPropertyRow Real(const char* descr, const char* def, const char* unit, const char* min = "",
                                  const char* max = "") {
    // Default and limits are passed as text. Empty limits mean that the row states no range, as
    // for "Reference Depth"; "Time Zone Offset" gives "-12" and "14".
    return {.descr = descr,
            .type = "VT_R4",
            .readLevel = 2,
            .writeLevel = 2,
            .defaultValue = def,
            .unit = unit,
            .min = min,
            .max = max};
}
// The same VT_BSTR type as a sensor row but without the sensor lookup, so the value is free text.
constexpr CConfigPropertyRow Text(const char* descr, const char* def) {
    return {.descr = descr, .type = "VT_BSTR", .readLevel = 2, .writeLevel = 2, .defaultValue = def};
}
// The R3W3 settings of the road-weather station.
constexpr CConfigPropertyRow Station(const char* descr, const char* type, const char* def, const char* unit = "",
                                     const char* min = "", const char* max = "", LONG dependency = -1) {
    // The dependency is the property ID of the switch that enables this setting, counted within
    // the same category; -1 leaves the setting independent.
    return {.descr = descr,
            .type = type,
            .readLevel = 3,
            .writeLevel = 3,
            .defaultValue = def,
            .unit = unit,
            .min = min,
            .max = max,
            .enableDependencyID = dependency};
}

// Taking the array by reference lets the compiler deduce N, so the stored count follows when a row
// is added or removed. The table keeps a pointer to the rows, not a copy, so the array must live
// as long as the table; here both have static storage.
template <std::size_t N>
constexpr CategoryTable Category(const char* descr, const CConfigPropertyRow (&rows)[N], BOOL multiInstance = FALSE) {
    return {descr, multiInstance, rows, N};
}

// ---------------------------------------------------------------------------------------------
// Network service of the road-weather type: config category 1.

const CConfigPropertyRow kOpcServerAddressRows[] = {
    Station("IP Address", "VT_BSTR", "0.0.0.0"),
    Station("IP Port", "VT_I4", "54320"),
};

// The coordinates and the altitude are whole numbers; only the altitude states a unit, metres.
const CConfigPropertyRow kStationSettingsRows[] = {
    Station("OPC Tag", "VT_BSTR", "TagKelpstream"),
    Station("X Coordinate", "VT_I4", "0"),
    Station("Y Coordinate", "VT_I4", "0"),
    Station("Altitude", "VT_I4", "0", "m"),
};

// The threshold's last argument, 0, is the ID of the enabling switch in the row above, so the
// switch must stay first. The threshold starts at 20 seconds and may be set from 0 to 600.
const CConfigPropertyRow kTimeSynchronizationRows[] = {
    Station("Enable Time Synchronization", "VT_BOOL", "true"),
    Station("Synchronization Threshold", "VT_I4", "20", "sec", "0", "600", 0),
};

// The size limit accepts -1 as its lowest value, so code reading it must be ready for a negative
// number. None of the three rows depends on another, so the size can be set while both logs are
// off.
const CConfigPropertyRow kNetworkDebugSettingsRows[] = {
    Station("Enable Communication Log", "VT_BOOL", "false"),
    Station("Enable Event Log", "VT_BOOL", "false"),
    Station("Log Files Max Size", "VT_I4", "100000", "Bytes", "-1", "1000000"),
};

// ---------------------------------------------------------------------------------------------
// Common data-output settings: config category 2.

const CConfigPropertyRow kDataSourceAllGroupsRows[] = {
    Long("Recorder Group Index", "-1", "All=-1;Group1=0;Group2=1;Group3=2"),
};
// There is no "All" entry here, so the default has to be a real group: 0, the first. Keeping -1
// from the table above would name a value outside the enumeration.
const CConfigPropertyRow kDataSourceOneGroupRows[] = {
    Long("Recorder Group Index", "0", "Group1=0;Group2=1;Group3=2"),
};

// The switch, then the record-frequency limit and the record history of the modem types that
// have them; a row left out uses up no ID.
const CConfigPropertyRow kDataOutputRows[] = {
    Bool("Data Output Enabled", "true"),
    {.descr = "Limit Record Frequency",
     .type = "VT_BOOL",
     .readLevel = 2,
     .writeLevel = 2,
     .defaultValue = "false",
     .condition = DATA_OUTPUT_LIMIT_FREQUENCY},
    // Sends every Nth record only; enabled by "Limit Record Frequency" (ID 1).
    {.descr = "Records Denominator",
     .type = "VT_I4",
     .readLevel = 2,
     .writeLevel = 2,
     .defaultValue = "2",
     .min = "2",
     .max = "1800",
     .enableDependencyID = 1,
     .condition = DATA_OUTPUT_LIMIT_FREQUENCY},
    {.descr = "Record History Size",
     .type = "VT_I4",
     .readLevel = 2,
     .writeLevel = 2,
     .defaultValue = "100",
     .min = "1",
     .max = "1000",
     .condition = DATA_OUTPUT_HISTORY},
};

// ---------------------------------------------------------------------------------------------
// Data formats and parameter selection.

const CConfigPropertyRow kGpsAndTimeSyncRows[] = {
    Bool("Enable Wakeup for GPS and Time Sync", "false"),
};

// Only "Hide Status OK" starts switched on, so a new node sends full, uncompressed data without
// the status of good values.
const CConfigPropertyRow kRealTimeDataFormatRows[] = {
    Bool("Override Forward Disabled Function", "false"),
    Bool("Reduced Data XML", "false"),
    Bool("Hide Status OK", "true"),
    Bool("Enable Compression", "false"),
};

// By default a line identifies the device by product number, name and serial number and the record
// by time stamp and number. The product description and the names and units of the parameters have
// to be switched on.
const CConfigPropertyRow kAsciiDataFormatRows[] = {
    Bool("Include Device Product Number", "true"),
    Bool("Include Device Product Name", "true"),
    Bool("Include Device Serial Number", "true"),
    Bool("Include Device Product Description", "false"),
    Bool("Include Record Time Stamp", "true"),
    Bool("Include Record Number", "true"),
    Bool("Include Parameter Name", "false"),
    Bool("Include Parameter Unit", "false"),
};

// Each instance pairs one sensor with one of its parameters; the reference 0 points to the sensor
// row of the same category. The explicit nullptr replaces the makers' "0" and "-1", because the
// category starts empty.
const CConfigPropertyRow kDataParametersRows[] = {
    Sensor("Sensor Source", "", nullptr),
    Parameter("Parameter Source", 0, "", nullptr),
};

// The first two rows repeat kDataParametersRows in the same order, so the reference 0 still meets
// the sensor. The alias and the decimals are placed behind them and disturb no ID.
const CConfigPropertyRow kSmsDataParametersRows[] = {
    Sensor("Sensor Source", "", nullptr),
    Parameter("Parameter Source", 0, "", nullptr),
    Column("Alias Name", "VT_BSTR"),
    Column("Number of Decimals", "VT_I4"),
};

// The source is picked from the fixed enumeration and not from an installed sensor, so the row is
// a plain column without a lookup.
const CConfigPropertyRow kSystemParametersRows[] = {
    Column("Parameter Source", "VT_I4", "", kSystemParameterEnum),
};

// The source keeps ID 0 as in the table above; alias and decimals follow as IDs 1 and 2, while in
// the SMS data parameters they are 2 and 3.
const CConfigPropertyRow kSmsSystemParametersRows[] = {
    Column("Parameter Source", "VT_I4", "", kSystemParameterEnum),
    Column("Alias Name", "VT_BSTR"),
    Column("Number of Decimals", "VT_I4"),
};

// One table serves both the pseudo-binary and the ASCII output, so a change here shows in the
// nodes of both.
const CConfigPropertyRow kSeadeskSupportRows[] = {
    Bool("Export Seadesk Formats to SD", "true"),
};

// ---------------------------------------------------------------------------------------------
// NMEA sentence output.

const CConfigPropertyRow kNmeaDataOutputRows[] = {
    Bool("CUR Sentence Enabled", "true"),
    Bool("DPT Sentence Enabled", "true"),
    Bool("MTW Sentence Enabled", "true"),
    Bool("MWD Sentence Enabled", "true"),
    Bool("MWV Sentence Enabled", "true"),
    Bool("XDR Sentence Enabled", "true"),
    Bool("Proprietary Sentence Enabled", "true"),
};

// Two plain settings take IDs 0 and 1, so the heading sensor is ID 2 and the parameter refers to
// 2. The heading counts as magnetic (1) until changed.
const CConfigPropertyRow kNmeaCurReferenceRows[] = {
    Real("Reference Depth", "0", "m"),
    Long("Speed Reference", "0", "Bottom Track=0;Water Track=1;Positioning System=2"),
    Sensor("Heading Sensor", kUnitsDirection),
    Parameter("Heading Parameter", 2, kUnitsDirection),
    Long("Heading Reference", "1", "TRUE=0;Magnetic=1"),
};

// Each instance describes one current layer. The depth takes ID 0, which puts the speed sensor at
// 1 and the direction sensor at 3, the two references used. The lookup rows get no default because
// no layer exists at first.
const CConfigPropertyRow kNmeaCurLayersRows[] = {
    Column("Current Depth", "VT_R4", "m"),
    Sensor("Current Speed Sensor", kUnitsSpeed, nullptr),
    Parameter("Current Speed Parameter", 1, kUnitsSpeed, nullptr),
    Sensor("Current Direction Sensor", kUnitsDirection, nullptr),
    Parameter("Current Direction Parameter", 3, kUnitsDirection, nullptr),
};

// The offset is ID 0 and the range ID 1, so the sensor is ID 2. Only depths in metres are accepted
// for the lookup, in line with the unit of the two settings.
const CConfigPropertyRow kNmeaDepthRows[] = {
    Real("Offset from Transducer", "0", "m"),
    Real("Maximum Range", "1000", "m"),
    Sensor("Depth Sensor", "m"),
    Parameter("Depth Parameter", 2, "m"),
};

// No setting stands in front of the pair, so the sensor is ID 0. A setting added later belongs
// behind the pair, or the reference must move with it.
const CConfigPropertyRow kNmeaWaterTemperatureRows[] = {
    Sensor("Water Temperature Sensor", kUnitsTemperature),
    Parameter("Water Temperature Parameter", 0, kUnitsTemperature),
};

// The output unit takes ID 0, so the speed sensor is 1 and the direction sensor 3. The output unit
// is chosen apart from the sensor's own unit, which may be any of the speed list.
const CConfigPropertyRow kNmeaMwdRows[] = {
    Long("Wind Speed Output Unit", "0", "knot=0;m/s=1"),
    Sensor("Wind Speed Sensor", kUnitsSpeed),
    Parameter("Wind Speed Parameter", 1, kUnitsSpeed),
    Sensor("Wind Direction Sensor", kUnitsDirection),
    Parameter("Wind Direction Parameter", 3, kUnitsDirection),
    Long("Wind Direction Reference", "1", "True=0;Magnetic=1"),
};

// The fixed reference takes ID 0 and the output unit ID 1, so each sensor lies one place later
// than in the table above: speed at 2 and angle at 4. Write level -1 keeps clients from changing
// the reference.
const CConfigPropertyRow kNmeaMwvRows[] = {
    // Read-only: the sentence always reports relative wind.
    {.descr = "Wind Reference",
     .type = "VT_I4",
     .readLevel = 2,
     .writeLevel = -1,
     .defaultValue = "0",
     .enumText = "Relative=0; Theoretical=1"},
    Long("Wind Speed Output Unit", "0", "knot=0;m/s=1"),
    Sensor("Wind Speed Sensor", kUnitsSpeed),
    Parameter("Wind Speed Parameter", 2, kUnitsSpeed),
    Sensor("Wind Angle Sensor", kUnitsDirection),
    Parameter("Wind Angle Parameter", 4, kUnitsDirection),
};

// The pressure unit at ID 4 breaks the even rhythm of the pairs: temperature and pressure sensors
// are 0 and 2, but humidity, salinity and generic ones are 5, 7 and 9. The generic pair names no
// units, as its quantity is open.
const CConfigPropertyRow kNmeaXdrRows[] = {
    Sensor("Temperature Sensor", kUnitsTemperature),
    Parameter("Temperature Parameter", 0, kUnitsTemperature),
    Sensor("Pressure Sensor", kUnitsPressure),
    Parameter("Pressure Parameter", 2, kUnitsPressure),
    Long("Pressure Output Unit", "0", "bar=0;Pa=1"),
    Sensor("Humidity Sensor", kUnitsHumidity),
    Parameter("Humidity Parameter", 5, kUnitsHumidity),
    Sensor("Salinity Sensor", kUnitsSalinity),
    Parameter("Salinity Parameter", 7, kUnitsSalinity),
    Sensor("Generic Sensor"),
    Parameter("Generic Parameter", 9),
    Bool("Include System Voltage", "false"),
};

// Kept apart from the two tables below because the address exists once per node, while data and
// system parameters repeat per instance.
const CConfigPropertyRow kNmeaProprietarySentenceRows[] = {
    Text("Address Field", "XXX"),
};

// The same two rows as kDataParametersRows, held separately so that the proprietary sentence can
// change without touching the pseudo-binary and ASCII outputs.
const CConfigPropertyRow kNmeaProprietaryDataRows[] = {
    Sensor("Sensor Source", "", nullptr),
    Parameter("Parameter Source", 0, "", nullptr),
};

// Like kSystemParametersRows, a choice from the fixed list; the number stored is the one behind
// the equals sign, so 6 stands for the internal temperature.
const CConfigPropertyRow kNmeaProprietarySystemRows[] = {
    Column("Parameter Source", "VT_I4", "", kSystemParameterEnum),
};

// ---------------------------------------------------------------------------------------------
// AIS message 8, DAC 1, FI 31.

const CConfigPropertyRow kAisGeneralRows[] = {
    Long("AIS Channel", "0", "No Preference=0;Channel A=1;Channel B=2;Channel A and B=3"),
    Long("Position Source", "2", "Not Available=0;Fixed=1;GPS=2;"),
    Long("Position Accuracy", "0", "Low=0;High=1"),
    Bool("Sequential Message Identifier", "false"),
};

// Nine unbroken pairs: each sensor has an even ID and its parameter the next odd one. The
// visibility sensor, as the ninth, is ID 16 and its parameter is 17. A single row put in between
// would make every later reference wrong.
const CConfigPropertyRow kAisMeteorologicalRows[] = {
    Sensor("Wind Speed Sensor", kUnitsSpeed),
    Parameter("Wind Speed Parameter", 0, kUnitsSpeed),
    Sensor("Wind Direction Sensor", kUnitsDirection),
    Parameter("Wind Direction Parameter", 2, kUnitsDirection),
    Sensor("Wind Gust Sensor", kUnitsSpeed),
    Parameter("Wind Gust Parameter", 4, kUnitsSpeed),
    Sensor("Wind Gust Direction Sensor", kUnitsDirection),
    Parameter("Wind Gust Direction Parameter", 6, kUnitsDirection),
    Sensor("Air Temperature Sensor", kUnitsTemperatureShort),
    Parameter("Air Temperature Parameter", 8, kUnitsTemperatureShort),
    Sensor("Relative Humidity Sensor", kUnitsHumidityAis),
    Parameter("Relative Humidity Parameter", 10, kUnitsHumidityAis),
    Sensor("Dew Point Sensor", kUnitsTemperatureShort),
    Parameter("Dew Point Parameter", 12, kUnitsTemperatureShort),
    Sensor("Air Pressure Sensor", kUnitsPressure),
    Parameter("Air Pressure Parameter", 14, kUnitsPressure),
    Sensor("Horizontal Visibility Sensor", "m"),
    Parameter("Horizontal Visibility Parameter", 16, "m"),
};

// The measuring depth of the second and third current measurement, in metres.
constexpr CConfigPropertyRow MeasuringLevel(const char* descr) {
    // Written out in full because Long takes neither unit nor range, and Real would make the value
    // a fraction. Depths are whole metres from 0 to 30.
    return {.descr = descr,
            .type = "VT_I4",
            .readLevel = 2,
            .writeLevel = 2,
            .defaultValue = "0",
            .unit = "m",
            .min = "0",
            .max = "30"};
}

// The two measuring levels, at IDs 10 and 15, shift the pairs. Sensors run 0 to 8 in even steps,
// are 11 and 13 for the third current, and return to even IDs from 16 (wave height) to 30
// (salinity). Surface current has no level row, as its depth is implied.
const CConfigPropertyRow kAisHydrographicRows[] = {
    Sensor("Water Level Sensor", "m"),
    Parameter("Water Level Parameter", 0, "m"),
    Sensor("Surface Current Speed Sensor", kUnitsSpeed),
    Parameter("Surface Current Speed Parameter", 2, kUnitsSpeed),
    Sensor("Surface Current Direction Sensor", kUnitsDirection),
    Parameter("Surface Current Direction Parameter", 4, kUnitsDirection),
    Sensor("Current Speed 2 Sensor", kUnitsSpeed),
    Parameter("Current Speed 2 Parameter", 6, kUnitsSpeed),
    Sensor("Current Direction 2 Sensor", kUnitsDirection),
    Parameter("Current Direction 2 Parameter", 8, kUnitsDirection),
    MeasuringLevel("Current Measuring Level 2"),
    Sensor("Current Speed 3 Sensor", kUnitsSpeed),
    Parameter("Current Speed 3 Parameter", 11, kUnitsSpeed),
    Sensor("Current Direction 3 Sensor", kUnitsDirection),
    Parameter("Current Direction 3 Parameter", 13, kUnitsDirection),
    MeasuringLevel("Current Measuring Level 3"),
    Sensor("Significant Wave Height Sensor", "m"),
    Parameter("Significant Wave Height Parameter", 16, "m"),
    Sensor("Wave Period Sensor", kUnitsPeriod),
    Parameter("Wave Period Parameter", 18, kUnitsPeriod),
    Sensor("Wave Direction Sensor", kUnitsDirection),
    Parameter("Wave Direction Parameter", 20, kUnitsDirection),
    Sensor("Swell Height Sensor", "m"),
    Parameter("Swell Height Parameter", 22, "m"),
    Sensor("Swell Period Sensor", kUnitsPeriod),
    Parameter("Swell Period Parameter", 24, kUnitsPeriod),
    Sensor("Swell Direction Sensor", kUnitsDirection),
    Parameter("Swell Direction Parameter", 26, kUnitsDirection),
    Sensor("Water Temperature Sensor", kUnitsTemperature),
    Parameter("Water Temperature Parameter", 28, kUnitsTemperature),
    Sensor("Salinity Sensor", kUnitsSalinity),
    Parameter("Salinity Parameter", 30, kUnitsSalinity),
};

// ---------------------------------------------------------------------------------------------
// AIS message 8, DAC 9, FI 13.

const CConfigPropertyRow kAisExtGeneralRows[] = {
    Long("AIS Channel", "0", "No Preference=0;Channel A=1;Channel B=2;Channel A and B=3"),
    Long("Position Source", "3", "Not Available=0;Fixed=1;System GPS=2;Transponder GPS=3;"),
    Long("Position Accuracy", "0", "Low=0;High=1"),
    Real("Time Zone Offset", "-4.5", "Hours", "-12", "14"),
};

// The first nine pairs have the order and IDs of kAisMeteorologicalRows but partly other units: no
// bare "C" or "F", doubled percent signs, and nautical miles for visibility. Solar radiation,
// precipitation and rain level are appended at 18, 20 and 22, so no earlier reference moves.
const CConfigPropertyRow kAisExtMeteorologicalRows[] = {
    Sensor("Wind Speed Sensor", kUnitsSpeed),
    Parameter("Wind Speed Parameter", 0, kUnitsSpeed),
    Sensor("Wind Direction Sensor", kUnitsDirection),
    Parameter("Wind Direction Parameter", 2, kUnitsDirection),
    Sensor("Wind Gust Sensor", kUnitsSpeed),
    Parameter("Wind Gust Parameter", 4, kUnitsSpeed),
    Sensor("Wind Gust Direction Sensor", kUnitsDirection),
    Parameter("Wind Gust Direction Parameter", 6, kUnitsDirection),
    Sensor("Air Temperature Sensor", kUnitsTemperature),
    Parameter("Air Temperature Parameter", 8, kUnitsTemperature),
    Sensor("Relative Humidity Sensor", kUnitsHumidity),
    Parameter("Relative Humidity Parameter", 10, kUnitsHumidity),
    Sensor("Dew Point Sensor", kUnitsTemperature),
    Parameter("Dew Point Parameter", 12, kUnitsTemperature),
    Sensor("Air Pressure Sensor", kUnitsPressure),
    Parameter("Air Pressure Parameter", 14, kUnitsPressure),
    Sensor("Horizontal Visibility Sensor", "m;NM"),
    Parameter("Horizontal Visibility Parameter", 16, "m;NM"),
    Sensor("Solar Radiation Sensor", "W/m2"),
    Parameter("Solar Radiation Parameter", 18, "W/m2"),
    Sensor("Precipitation Sensor", "mm"),
    Parameter("Precipitation Parameter", 20, "mm"),
    Sensor("Rain Level Sensor", "mm;mm/h"),
    Parameter("Rain Level Parameter", 22, "mm;mm/h"),
};

// Water pressure at ID 2 pushes the currents two places on from the plain AIS table, and the
// levels to 12 and 17. The tilt pairs at 18 and 20 follow, while the three swell pairs are absent;
// three pairs more and three fewer bring water temperature and salinity back to 28 and 30.
// Conductivity comes last, at 32.
const CConfigPropertyRow kAisExtHydrographicRows[] = {
    Sensor("Water Level Sensor", "m"),
    Parameter("Water Level Parameter", 0, "m"),
    Sensor("Water Pressure Sensor", "kPa"),
    Parameter("Water Pressure Parameter", 2, "kPa"),
    Sensor("Surface Current Speed Sensor", kUnitsSpeed),
    Parameter("Surface Current Speed Parameter", 4, kUnitsSpeed),
    Sensor("Surface Current Direction Sensor", kUnitsDirection),
    Parameter("Surface Current Direction Parameter", 6, kUnitsDirection),
    Sensor("Current Speed 2 Sensor", kUnitsSpeed),
    Parameter("Current Speed 2 Parameter", 8, kUnitsSpeed),
    Sensor("Current Direction 2 Sensor", kUnitsDirection),
    Parameter("Current Direction 2 Parameter", 10, kUnitsDirection),
    MeasuringLevel("Current Measuring Level 2"),
    Sensor("Current Speed 3 Sensor", kUnitsSpeed),
    Parameter("Current Speed 3 Parameter", 13, kUnitsSpeed),
    Sensor("Current Direction 3 Sensor", kUnitsDirection),
    Parameter("Current Direction 3 Parameter", 15, kUnitsDirection),
    MeasuringLevel("Current Measuring Level 3"),
    Sensor("Tilt X Sensor", "Deg"),
    Parameter("Tilt X Parameter", 18, "Deg"),
    Sensor("Tilt Y Sensor", "Deg"),
    Parameter("Tilt Y Parameter", 20, "Deg"),
    Sensor("Significant Wave Height Sensor", "m"),
    Parameter("Significant Wave Height Parameter", 22, "m"),
    Sensor("Wave Period Sensor", kUnitsPeriod),
    Parameter("Wave Period Parameter", 24, kUnitsPeriod),
    Sensor("Wave Direction Sensor", kUnitsDirection),
    Parameter("Wave Direction Parameter", 26, kUnitsDirection),
    Sensor("Water Temperature Sensor", kUnitsTemperature),
    Parameter("Water Temperature Parameter", 28, kUnitsTemperature),
    Sensor("Salinity Sensor", kUnitsSalinity),
    Parameter("Salinity Parameter", 30, kUnitsSalinity),
    Sensor("Conductivity Sensor", "S/m;mS/cm"),
    Parameter("Conductivity Parameter", 32, "S/m;mS/cm"),
};

// ---------------------------------------------------------------------------------------------
// Road-weather sensor mapping: the server's object names, and object.item for the parameters.

const CConfigPropertyRow kSorvalineSensorMappingRows[] = {
    Sensor("NETT1"),
    Parameter("NETT1.STATUS.NETTFALL", 0),
    Parameter("NETT1.STATUS.JORDFEILVARSLER", 0),
    Sensor("TEMPL1", "DegC"),
    Parameter("TEMPL1.LUFTTEMPERATUR", 3, "DegC"),
    Sensor("RH1", kUnitsHumidity),
    Parameter("RH1.LUFTFUKTIGHET", 5, kUnitsHumidity),
    Sensor("TEMPV1", "DegC"),
    Parameter("TEMPV1.VEGBANETEMPERATUR", 7, "DegC"),
    Sensor("NEDB1", "m;mm;mm/h"),
    Parameter("NEDB1.STATUSKODE", 9),
    Parameter("NEDB1.NEDBORSTYPE", 9),
    Parameter("NEDB1.NEDBORSINTENSITET", 9, "mm/h"),
    Parameter("NEDB1.AKKUMELERTNEDBOR", 9, "mm"),
    Parameter("NEDB1.SIKT", 9, "m"),
    Sensor("VINDS1", "m/s"),
    Parameter("VINDS1.VINDSTYRKE", 15, "m/s"),
    Parameter("VINDS1.VINDKAST", 15, "m/s"),
    Sensor("VINDR1", "Deg"),
    Parameter("VINDR1.VINDRETNING", 18, "Deg"),
    Parameter("VINDR1.VINDKASTRETNING", 18, "Deg"),
    Sensor("STRL1", "W/m2"),
    Parameter("STRL1.SOLINNSTRALING", 21, "W/m2"),
    Parameter("STRL1.SOLUTSTRALING", 21, "W/m2"),
    Parameter("STRL1.IRINNSTRALING", 21, "W/m2"),
    Parameter("STRL1.IRUTSTRALING", 21, "W/m2"),
    Parameter("STRL1.NETTOSTRALING", 21, "W/m2"),
    Sensor("VEGTILST1"),
    Parameter("VEGTILST1.STATUSKODE", 27),
    Sensor("VANN1", "mm"),
    Parameter("VANN1.VANNVEGBANE", 29, "mm"),
    Sensor("IS1", "mm"),
    Parameter("IS1.ISVEGBANE", 31, "mm"),
    Sensor("SNO1", "mm"),
    Parameter("SNO1.SNOVEGBANE", 33, "mm"),
    Sensor("FRIKSJON1"),
    Parameter("FRIKSJON1.FRIKSJON", 35),
    Sensor("VKRTEMP1", "DegC"),
    Parameter("VKRTEMP1.VKROPPTEMP", 37, "DegC"),
    Sensor("VKRTEMP2", "DegC"),
    Parameter("VKRTEMP2.VKROPPTEMP", 39, "DegC"),
    Sensor("VKRTEMP3", "DegC"),
    Parameter("VKRTEMP3.VKROPPTEMP", 41, "DegC"),
    Sensor("VKRTEMP4", "DegC"),
    Parameter("VKRTEMP4.VKROPPTEMP", 43, "DegC"),
    Sensor("VKRTEMP5", "DegC"),
    Parameter("VKRTEMP5.VKROPPTEMP", 45, "DegC"),
    Sensor("SALINITET1", "DegC"),
    Parameter("SALINITET1.FRYSEPUNKT", 47, "DegC"),
    Sensor("SNODYBDE1", "m"),
    Parameter("SNODYBDE1.SNODYBDE", 49, "m"),
    Bool("SNODYBDE TEMPERATURKORRIGERING", "false"),
};

}  // namespace

// The tables from here on are used by the node builders in another source file. A namespace-scope
// const is local to its file by default, so the included header must declare them before these
// definitions.
const CategoryTable kOpcServerAddress = Category("OPC Server Address", kOpcServerAddressRows);
const CategoryTable kStationSettings = Category("Station Settings", kStationSettingsRows);
// The only table whose rows use the Station dependency; its switch is looked for within this
// category, not in the neighbouring ones.
const CategoryTable kTimeSynchronization = Category("Time Synchronization", kTimeSynchronizationRows);
const CategoryTable kNetworkDebugSettings = Category("Debug Settings", kNetworkDebugSettingsRows);

// This table and the next share one title and one property, so a reader finds the group index in
// the same place. GenerateOutputProtocolConfig adds one of the two, never both.
const CategoryTable kDataSourceAllGroups = Category("Data Source", kDataSourceAllGroupsRows);
const CategoryTable kDataSourceOneGroup = Category("Data Source", kDataSourceOneGroupRows);

// The one table with conditional rows, so it has to be added with the active flags. With both
// flags set the rows have IDs 0 to 3; with history alone, the history size moves up to ID 1. The
// denominator's dependency on ID 1 still holds, because it and the limit switch share one
// condition.
const CategoryTable kDataOutput = Category("Data Output", kDataOutputRows);

const CategoryTable kRealTimeDataFormat = Category("Data Format Settings", kRealTimeDataFormatRows);
// Shares its title with the real-time table, but the rows differ: ID 0 is the product number
// switch here and the override switch there. A reader must know the protocol before using the IDs.
const CategoryTable kAsciiDataFormat = Category("Data Format Settings", kAsciiDataFormatRows);
// TRUE makes the category multi-instance: the rows describe one selected parameter, and
// AddCategory starts it with no instance and allows up to 255.
const CategoryTable kDataParameters = Category("Data Parameters", kDataParametersRows, TRUE);
const CategoryTable kSystemParameters = Category("System Parameters", kSystemParametersRows, TRUE);
// Carries the title of kDataParameters, and its first two IDs agree with it; only an SMS node has
// the two further columns.
const CategoryTable kSmsDataParameters = Category("Data Parameters", kSmsDataParametersRows, TRUE);
const CategoryTable kSmsSystemParameters = Category("System Parameters", kSmsSystemParametersRows, TRUE);
const CategoryTable kSeadeskSupport = Category("Seadesk Support", kSeadeskSupportRows);
const CategoryTable kGpsAndTimeSync = Category("GPS and Time Sync Settings", kGpsAndTimeSyncRows);

// The array order is the category order in the node, after "Data Source", so a new sentence
// belongs at the end if existing IDs are to stay. The water current layers and the proprietary
// data and system parameters repeat; the other categories exist once.
const CategoryTable kNmeaCategories[] = {
    Category("Data Output", kNmeaDataOutputRows),
    Category("Water Current Reference (CUR)", kNmeaCurReferenceRows),
    Category("Water Current Layers (CUR)", kNmeaCurLayersRows, TRUE),
    Category("Depth (DPT)", kNmeaDepthRows),
    Category("Water Temperature (MTW)", kNmeaWaterTemperatureRows),
    Category("Wind Direction and Speed (MWD)", kNmeaMwdRows),
    Category("Wind Speed and Angle (MWV)", kNmeaMwvRows),
    Category("Transducer Measurements (XDR)", kNmeaXdrRows),
    Category("Proprietary Sentence", kNmeaProprietarySentenceRows),
    Category("Proprietary Data Parameters", kNmeaProprietaryDataRows, TRUE),
    Category("Proprietary System Parameters", kNmeaProprietarySystemRows, TRUE),
};
// Taken from the array itself, so an added category is counted without a further edit. It is
// exported because the builder passes the array as a pointer, which has lost its length.
const std::size_t kNmeaCategoryCount = std::size(kNmeaCategories);

// With "Data Source" and the common "Data Output" in front, these become the third to fifth system
// categories of the node.
const CategoryTable kAisMetHydroCategories[] = {
    Category("General Settings", kAisGeneralRows),
    Category("Meteorological Data", kAisMeteorologicalRows),
    Category("Hydrographic Data", kAisHydrographicRows),
};
const std::size_t kAisMetHydroCategoryCount = std::size(kAisMetHydroCategories);

// Matches the plain AIS array in titles and order, so the two kinds of node look alike from
// outside, while the rows behind each title are the extended ones.
const CategoryTable kAisMetHydroExtCategories[] = {
    Category("General Settings", kAisExtGeneralRows),
    Category("Meteorological Data", kAisExtMeteorologicalRows),
    Category("Hydrographic Data", kAisExtHydrographicRows),
};
const std::size_t kAisMetHydroExtCategoryCount = std::size(kAisMetHydroExtCategories);

// One sensor may serve several parameters here, so references repeat and do not alternate: NETT1
// at ID 0 has two parameters and NEDB1 at ID 9 has five, IDs 10 to 14, which puts VINDS1 at 15.
// The unit list of NEDB1 joins those of its parameters: metres, millimetres and millimetres per
// hour.
const CategoryTable kSorvalineSensorMapping = Category("Sensor Mapping", kSorvalineSensorMappingRows);

}  // namespace dataoutput
