// The serial sensor nodes: the dispatch by format and the generic serial node (see SerialNodes.h).
#include "configservices/probesetup/SerialNodes.h"

#include "configservices/probesetup/SensorNodes.h"

namespace serialnodes {

// Turns the serial sensors of the layout into configuration nodes. GenerateSerialConfig walks the
// sensors and hands each one with a COM port to the builder for its format, or to the generic
// builder when no format matches. The generic builder creates the node, fills its user category
// from the row tables below and then lets the format type decide which output properties go into
// the system category. Nodes collect in the service, which is the state the builders share.
// CreateStreamingSensorNode gives other builders a node with the common user settings already in
// place.
const CConfigPropertyRow kWakeUpRows[] = {
    {"Enable Wake up Control", "VT_BOOL", 3, 3, "false"},
    {"Wake up Char", "VT_UI1", 3, 3, "48", "", "0", "255", "", 0},
    {"Wake up Char Delay", "VT_I4", 3, 3, "100", "ms", "0", "1000", "", 0},
};

// "Use Unregulated Power" exists on COM port 2 only; elsewhere its ID 1 stays unused. "Soft Start
// Time" depends on "Enable Power Control" like the others.
const CConfigPropertyRow kPowerRows[] = {
    {"Enable Power Control", "VT_BOOL", 3, 3, "true"},
    {.descr = "Use Unregulated Power", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false",
     .enableDependencyID = 0, .condition = DEVROW_COM2, .keepsID = true},
    {"Continuous Power", "VT_BOOL", 3, 3, "false", "", "", "", "", 0},
    {"Warm up Time", "VT_I4", 3, 3, "1000", "ms", "", "", "", 0},
    {"Minimum Power off Time", "VT_I4", 3, 3, "500", "ms", "", "", "", 0},
    {"Enable Soft Start", "VT_BOOL", 3, 3, "false", "", "", "", "", 0},
    {"Soft Start Time", "VT_I4", 3, 3, "500", "ms", "", "", "", 0},
    {"Auto Reset on Error", "VT_BOOL", 3, 3, "true", "", "", "", "", 0},
};

// The lineprobe reader looks "Start up  Time" up with its two blanks.
const CConfigPropertyRow kSessionRows[] = {
    {"Enable Session Control", "VT_BOOL", 3, 3, "false"},
    {"Start up Command", "VT_BSTR", 3, 3, "", "", "", "", "", 0},
    {"Start up  Time", "VT_I4", 3, 3, "0", "ms", "", "", "", 0},
    {"Shut down Command", "VT_BSTR", 3, 3, "", "", "", "", "", 0},
    {"Shut down Time", "VT_I4", 3, 3, "0", "ms", "", "", "", 0},
};

// The closing 0 of the last three rows is the ID of the property they depend on, here "Enable Poll
// Data Control". Row position gives the ID, so a row put in front of the switch would leave the
// others depending on the wrong property.
const CConfigPropertyRow kPollRows[] = {
    {"Enable Poll Data Control", "VT_BOOL", 3, 3, "false"},
    {"Poll Data Command", "VT_BSTR", 3, 3, "", "", "", "", "", 0},
    {"Data Inhibit Window", "VT_I4", 3, 3, "0", "ms", "", "", "", 0},
    {"Data off Command", "VT_BSTR", 3, 3, "", "", "", "", "", 0},
};

// "Use Data" holds the number, not the text: the default "0" selects First.
const CConfigPropertyRow kReceiveRows[] = {
    {"Data Receive Window", "VT_I4", 3, 3, "2000", "ms"},
    {"Use Data", "VT_I4", 3, 3, "0", "", "", "", "First=0;Last=1"},
};

// The default "1" of the termination row selects CRLF in its list.
const CConfigPropertyRow kFormatRows[] = {
    {"Command String Termination", "VT_I4", 3, 3, "1", "", "", "", "None=0;CRLF=1;CR=2;LF=3"},
    {"Enable Command Escape Sequences", "VT_BOOL", 3, 3, "false"},
    {"Allow Invalid Data Values", "VT_BOOL", 3, 3, "false"},
    {"Trim Start of Line", "VT_BOOL", 3, 3, "false"},
};

// One output switch per channel of a custom or digital-interface module format.
const CConfigPropertyRow kChannelEnableRow = {"Enable", "VT_BOOL", 2, 2, "true"};

// "<ParamName> Statistics" of a digital-interface module channel.
const CConfigPropertyRow kModuleStatisticsRows[] = {
    {"Enable Average", "VT_BOOL", 2, 2, "true"},
    {"Enable MinMax", "VT_BOOL", 2, 2, "true"},
    {"Enable Time Series", "VT_BOOL", 2, 2, "true"},
    {"No Of Samples", "VT_I4", 2, 2, "12", "", "2", "12"},
};

// The NMEA switches of the ship log. Their IDs go on from the counter of "Debug Settings" (whose
// last property is 4), so they are 5 and 6, then 7: stored node files carry these IDs.
const CConfigPropertyRow kNmeaStandardRows[] = {
    {"Enable HDT", "VT_BOOL", 2, 2, "false"},
    {"Enable RMC", "VT_BOOL", 2, 2, "false"},
};
const CConfigPropertyRow kNmeaProprietaryRows[] = {
    {"Enable Seapath PSXN23", "VT_BOOL", 2, 2, "false"},
};
constexpr LONG kNmeaFirstPropertyID = 5;

// A predefined format named here gets one output switch and one statistics category per channel;
// other predefined formats get neither from their channels.
const char* const kDigitalInterfaceFormats[] = {
    "KELP_DI_MODULE_12_1",
    "KELP_DI_MODULE_12_2",
    "KELP_DI_MODULE_12_3",
    "KELP_DI_MODULE_12_4",
};
constexpr const char kFormatNmeaShipLog[] = "NMEA_SHIP_LOG";

// The whole ID has to match; a format that merely begins like a listed one is not accepted.
bool IsDigitalInterfaceFormat(const CString& formatID) {
    for (const char* format : kDigitalInterfaceFormats)
        if (formatID == format) return true;
    return false;
}

// Adds the rows to the category with IDs counted on from firstID.
void AddRowsFrom(CConfigServiceBase& service, CXmlPropertyCategory* category, const CConfigPropertyRow* rows,
                 size_t count, LONG firstID) {
    if (category == nullptr) return;
    // With firstID 5, two rows get the IDs 5 and 6. The position in the table decides the ID, so
    // reordering rows changes which property a stored ID refers to.
    for (size_t i = 0; i < count; ++i)
        service.AddProperty(category, CConfigServiceBase::MakeProperty(firstID + static_cast<LONG>(i), rows[i]),
                            rows[i].defaultValue);
}

// "Output Parameters" switches (and, for a digital-interface module, the statistics categories)
// of the layout channels that belong to the sensor, in channel order.
void AddChannelOutputs(CConfigServiceBase& service, CXmlConfigCategory* system, const CXmlLayoutSerial& serial,
                       const CXmlLayoutSerialSensor& sensor, bool withStatistics) {
    // Made before the loop, so a sensor without channels still has the category, only empty.
    CXmlPropertyCategory* outputs = CConfigServiceBase::AddPropertyCategory(system, "Output Parameters");
    const CString& sensorID = sensor.GetID();
    for (int i = 0; i < serial.m_Channels.GetChildCount(); ++i) {
        const CXmlLayoutChannel* channel = serial.m_Channels.GetAt(i);
        if (channel == nullptr || channel->m_SensorID.GetValue() != sensorID) continue;
        const CString paramName = channel->m_ParamName.GetValue();
        // The shared row is copied because its description differs per channel. The copy's descr
        // points into the local string descr, which therefore has to live until AddPropertyRows
        // has read the row.
        CConfigPropertyRow enable = kChannelEnableRow;
        const CString descr = "Enable " + paramName;
        enable.descr = descr.GetString();
        service.AddPropertyRows(outputs, &enable, 1);
        if (withStatistics) service.AddCategoryWithRows(system, paramName + " Statistics", kModuleStatisticsRows);
    }
}

// Creates the node first, since the categories hang on it, and stops without a trace in the
// service when the sensor gets none. The user settings are the same for each format type; the type
// matters for the system category alone.
void GenerateGenericSerialConfig(CConfigServiceBase& service, const CXmlLayoutSerial& serial,
                                 const CXmlLayoutSerialSensor& sensor) {
    CXmlNodeConfig* node = CreateSensorNode(service, sensor);
    if (node == nullptr) return;
    CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
    // These conditions decide whether "Use Unregulated Power" is added. As that row keeps its ID
    // either way, "Continuous Power" has ID 2 on every port.
    const unsigned active = SerialPortRowConditions(sensor);
    AddSerialPortSettings(service, user, sensor);
    service.AddCategoryWithRows(user, "Wake up Settings", kWakeUpRows);
    service.AddCategoryWithRows(user, "Power Settings", kPowerRows, active);
    service.AddCategoryWithRows(user, "Sensor Session Settings", kSessionRows);
    service.AddCategoryWithRows(user, "Poll Data Settings", kPollRows);
    service.AddCategoryWithRows(user, "Data Receive Settings", kReceiveRows);
    service.AddCategoryWithRows(user, "Format Settings", kFormatRows);
    service.AddCategoryWithRows(user, "Debug Settings", kSerialDebugRows);

    CXmlConfigCategory* system = node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM);
    const LONG formatType = sensor.m_FormatTypeID.GetInt();
    const CString formatID = sensor.m_FormatID.GetValue();
    // For a custom format the channels give output switches but no statistics categories.
    if (formatType == LAYOUT_FORMAT_TYPE_CUSTOM) {
        AddChannelOutputs(service, system, serial, sensor, false);
    } else if (formatType == LAYOUT_FORMAT_TYPE_PREDEFINED) {
        // The two tests exclude each other, as the ship log's ID is not in the module list. A
        // predefined format that passes neither ends up with the user settings and no output
        // properties.
        if (IsDigitalInterfaceFormat(formatID)) AddChannelOutputs(service, system, serial, sensor, true);
        if (formatID == kFormatNmeaShipLog) {
            AddRowsFrom(service, CConfigServiceBase::AddPropertyCategory(system, "NMEA Standard"), kNmeaStandardRows,
                        std::size(kNmeaStandardRows), kNmeaFirstPropertyID);
            // The start ID is 5 plus the 2 standard rows, which gives 7. A row added to
            // kNmeaStandardRows would push this ID to 8, away from the one in stored node files.
            AddRowsFrom(service, CConfigServiceBase::AddPropertyCategory(system, "NMEA Proprietary"),
                        kNmeaProprietaryRows, std::size(kNmeaProprietaryRows),
                        kNmeaFirstPropertyID + static_cast<LONG>(std::size(kNmeaStandardRows)));
        }
    } else {
        // The node is already in the service at this point and stays there with its user settings;
        // it merely gets no output properties.
        service.GetErrorLog().LogError("CXmlLayoutSerial*, CXmlDefaultChannelSettings*)", "Error",
                                       "Unsupported format type");
    }
}

}  // namespace serialnodes

void GenerateSerialConfig(CConfigServiceBase& service, const CXmlLayoutSerial& serial,
                          const CXmlDefaultChannelSettings* /*pChannelDefaults*/) {
    for (int i = 0; i < serial.m_Sensors.GetChildCount(); ++i) {
        const CXmlLayoutSerialSensor* sensor = serial.m_Sensors.GetAt(i);
        // A COM port of 0 or below counts as no port: the sensor gets no node, takes up no node
        // index and is passed over without a log entry.
        if (sensor == nullptr || sensor->m_ComPort.GetInt() <= 0) continue;
        // The special builders are for predefined formats. A custom sensor whose format ID happens
        // to equal one of the names below still goes to the generic builder.
        if (sensor->m_FormatTypeID.GetInt() == LAYOUT_FORMAT_TYPE_PREDEFINED) {
            const CString formatID = sensor->m_FormatID.GetValue();
            if (formatID == kFormatGillWindM2) {
                GenerateWindSensorConfig(service, *sensor, WIND_SENSOR_GILL);
                continue;
            }
            if (formatID == kFormatCampbellSR50) {
                GenerateCampbellSR50Config(service, *sensor);
                continue;
            }
            if (formatID == kFormatThies2DCompact) {
                GenerateWindSensorConfig(service, *sensor, WIND_SENSOR_THIES);
                continue;
            }
            if (formatID == kFormatMaxiMet200Gps) {
                GenerateMaxiMet200Config(service, *sensor);
                continue;
            }
            if (formatID == kFormatMaxiMet500Gps) {
                GenerateMaxiMet500Config(service, *sensor);
                continue;
            }
            if (formatID == kFormatMaxiMet551) {
                GenerateMaxiMet551Config(service, *sensor);
                continue;
            }
        }
        // Reached when no branch above took the sensor. Each of those ends in continue; without it
        // the generic builder would run as well and log a warning about the node ID being in use.
        serialnodes::GenerateGenericSerialConfig(service, serial, *sensor);
    }
}

// The caller adds the output properties to the returned node, which the service already holds.
// Null means the sensor got no node, so the caller has to check before using it.
CXmlNodeConfig* CreateStreamingSensorNode(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor) {
    CXmlNodeConfig* node = CreateSensorNode(service, sensor);
    if (node == nullptr) return nullptr;
    CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
    AddSerialPortSettings(service, user, sensor);
    // The port's conditions are passed on here too, so that rows bound to a certain port are
    // handled as in the generic node.
    service.AddCategoryWithRows(user, "Power Settings", kSwitchedPowerRows, SerialPortRowConditions(sensor));
    service.AddCategoryWithRows(user, "Debug Settings", kSerialDebugRows);
    return node;
}
