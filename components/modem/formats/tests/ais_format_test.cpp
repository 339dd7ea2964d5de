// The AIS binary broadcast messages, decoded by independent decoders: gpsd's gpsdecode and the
// Python ais module for DAC 1 / FI 31, and a bit-field reader written from the message table for
// DAC 9 / FI 13 (which neither decoder knows).
#include <gtest/gtest.h>

#include "components/modem/formats/ModemFormatAis.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"

namespace ais_format_test {

using namespace formats_test_support;

// Reads one BBM sentence from stdin, checks its frame and checksum, puts a message-8 header in
// front of its 320 bits and prints what both decoders make of it ("ais.x=..", "gpsd.x=..") and
// the DAC 9 / FI 13 fields read straight from the bits ("raw.x=..").
const char* const kDecoder = R"PY(
import sys, json, subprocess
s = sys.stdin.read()
assert s.endswith("\r\n"), "no CR LF"
s = s[:-2]
assert s[0] == "!" and s[-3] == "*", s
body = s[1:-3]
cs = 0
for c in body: cs ^= ord(c)
assert "%02X" % cs == s[-2:], "checksum"
f = body.split(",")
print("talker=%s" % f[0]); print("seq=%s" % f[3]); print("channel=%s" % f[4]); print("msgid=%s" % f[5])
print("fill=%s" % f[7]); print("payloadlen=%d" % len(f[6]))
bits = ""
for ch in f[6]:
    v = ord(ch) - 48
    if v > 40: v -= 8
    bits += format(v, "06b")
bits = bits[:320]
def field(b, w, signed=False):
    v = int(b, 2)
    if signed and b[0] == "1": v -= 1 << w
    return v
dac, fi = int(bits[0:10], 2), int(bits[10:16], 2)
print("dac=%d" % dac); print("fi=%d" % fi)
ext = [("lon",25,1),("lat",24,1),("acc",1,0),("day",5,0),("hour",5,0),("minute",6,0),("wspeed",7,0),
       ("wgust",7,0),("wdir",9,0),("wgustdir",9,0),("airtemp",11,1),("humidity",7,0),("dewpoint",10,1),
       ("pressure",9,0),("visibility",8,0),("solar",11,0),("precip",3,0),("rain",6,0),("waterlevel",12,0),
       ("waterpressure",10,0),("cspeed",8,0),("cdir",9,0),("cspeed2",8,0),("cdir2",9,0),("cdepth2",5,0),
       ("cspeed3",8,0),("cdir3",9,0),("cdepth3",5,0),("tilt",6,0),("waveheight",8,0),("waveperiod",6,0),
       ("wavedir",9,0),("watertemp",10,1),("salinity",9,0),("conductivity",10,0)]
if dac == 9:
    p = 16
    for name, w, sg in ext:
        print("raw.%s=%d" % (name, field(bits[p:p+w], w, sg))); p += w
    print("raw.end=%d" % p)
hdr = format(8, "06b") + "00" + format(123456789, "030b") + "00"
full = hdr + bits
out = ""
for i in range(0, len(full), 6):
    v = int(full[i:i+6], 2); out += chr(v + 48 if v < 40 else v + 56)
if dac == 1:
    import ais
    for k, v in ais.decode(out, 0).items(): print("ais.%s=%s" % (k, v))
vdm = "AIVDM,1,1,,A,%s,0" % out
c = 0
for ch in vdm: c ^= ord(ch)
r = subprocess.run(["gpsdecode", "-u", "-j"], input="!%s*%02X\n" % (vdm, c), capture_output=True, text=True)
for k, v in json.loads(r.stdout).items(): print("gpsd.%s=%s" % (k, v))
)PY";

// Each test maps message fields to sensor parameters in a real configuration node, lets a format
// build the sentence from a hand-made record and compares the decoded fields. The sensor units
// often differ from those of the message, so a correct result also proves the conversion.
class AisFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // The first number of each row is the parameter ID that Map and the records refer to. The
        // last column is the sensor's upper range, which matters for visibility: a reading beyond
        // 10 NM must be flagged as greater.
        AddSensor(m_Info, "MET-1", "Weather station",
                  {{1, "Wind Speed", "VT_R4", "m/s", "60"},
                   {2, "Wind Direction", "VT_R4", "Deg", "360"},
                   {3, "Wind Gust", "VT_R4", "knots", "100"},
                   {4, "Gust Direction", "VT_R4", "DegM", "360"},
                   {5, "Air Temperature", "VT_R4", "DegC", "60"},
                   {6, "Humidity", "VT_R4", "%", "100"},
                   {7, "Dew Point", "VT_R8", "C", "60"},
                   {8, "Air Pressure", "VT_R8", "hPa", "1100"},
                   {9, "Visibility", "VT_R4", "NM", "10"},
                   {10, "Solar", "VT_I4", "W/m2", "2000"},
                   {11, "Precipitation", "VT_R4", "mm", "100"},
                   {12, "Rain Level", "VT_R4", "mm", "100"}});
        // Several units here need converting: current speed in cm/s, wave period in minutes, water
        // temperature in kelvin and conductivity in mS/cm.
        AddSensor(m_Info, "HYD-1", "Current meter",
                  {{1, "Water Level", "VT_R4", "m", "30"},
                   {2, "Current Speed", "VT_R4", "cm/s", "500"},
                   {3, "Current Direction", "VT_R4", "deg", "360"},
                   {4, "Current Speed 2", "VT_R4", "knots", "50"},
                   {6, "Wave Height", "VT_R4", "m", "20"},
                   {7, "Wave Period", "VT_R4", "min", "2"},
                   {8, "Wave Direction", "VT_R4", "Deg", "360"},
                   {9, "Swell Height", "VT_R4", "m", "20"},
                   {10, "Swell Period", "VT_R4", "s", "100"},
                   {11, "Swell Direction", "VT_R4", "Deg", "360"},
                   {12, "Water Temperature", "VT_R4", "K", "320"},
                   {13, "Salinity", "VT_R4", "ppt", "40"},
                   {14, "Water Pressure", "VT_R4", "kPa", "500"},
                   {15, "Tilt X", "VT_R4", "Deg", "90"},
                   {16, "Tilt Y", "VT_R4", "Deg", "90"},
                   {17, "Conductivity", "VT_R4", "mS/cm", "70"}});
    }

    // A message field is mapped by two properties, its name followed by " Sensor" and by "
    // Parameter". A missing property is recorded as a test failure inside SetProperty, but the
    // assertion only leaves that helper, so the test itself runs on.
    void Map(CNodeConfigReader& node, const char* category, const char* name, const char* sensor, int parameter) {
        SetProperty(node, category, (std::string(name) + " Sensor").c_str(), sensor);
        CString p;
        p.Format("%d", parameter);
        SetProperty(node, category, (std::string(name) + " Parameter").c_str(), p);
    }

    // A record at 2024-02-01 12:34:56 with the GPS position in its system parameters.
    std::unique_ptr<CGroupDataValues> Record(LONG number) {
        auto record = std::make_unique<CGroupDataValues>();
        record->SetTimeStamp(CSystemTime(Time(2024, 2, 1, 12, 34, 56)));
        record->SetRecordNumber(number);
        auto* system = new CSensorDataValues("SYSDATA-0", 0, 0);
        // The arguments are value, parameter ID and status. Latitude is parameter 7 and longitude
        // parameter 8. The longitude carries status 83, and the first test still expects it in the
        // message, so a status other than 0 does not by itself make a value unusable.
        system->SetParameterDouble(59.9, 7, 0, 0);
        system->SetParameterDouble(-10.7, 8, 83, 0);
        record->SetSystemParameters(system);
        return record;
    }

    std::map<std::string, std::string> Decode(CModemFormatBase& format, CGroupDataValues& record) {
        m_Storage.fake->values = &record;
        CString text;
        EXPECT_TRUE(format.GetDataString(0, text));
        return RunPython(kDecoder, text.str());
    }

    // Fixture members outlive the formats, which are locals of the tests and are given pointers to
    // this object and to the storage client.
    CXmlSensorInformation m_Info;
    FakeStorageClient m_Storage;
};

// Values are compared as text, so "35.0" and "35" would differ. A missing key ends the check and
// prints the decoder's whole output; a wrong value is reported and the remaining fields are still
// checked.
void ExpectFields(const std::map<std::string, std::string>& d, std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (const auto& [key, value] : fields) {
        auto it = d.find(key);
        ASSERT_NE(it, d.end()) << key << "\n" << d.at("_output");
        EXPECT_EQ(it->second, value) << key;
    }
}

TEST_F(AisFormat, MetHydroFieldsDecodeToTheRecordValuesWithLimitsNegativesAndTrends) {
    // Protocol 40 gives the DAC 1 / FI 31 message, protocol 41 the DAC 9 / FI 13 one.
    auto node = DataOutputNode(40);
    // Source 2 takes the position from the record's system parameters. The other tests use 0 for
    // no position, 1 for the fixed position of the device information and 3 for the transponder's
    // fix.
    SetProperty(*node, "General Settings", "Position Source", "2");
    SetProperty(*node, "General Settings", "Position Accuracy", "1");
    SetProperty(*node, "General Settings", "AIS Channel", "3");
    // Numbers the sentences: the three decoded in this test carry 0, 1 and 2. In the tests that
    // leave it unset the field is expected to be empty.
    SetProperty(*node, "General Settings", "Sequential Message Identifier", "true");
    SetProperty(*node, "Hydrographic Data", "Current Measuring Level 2", "5");
    // Level 3 gets a depth but no mapped speed or direction, and its depth is then expected as 31,
    // not available. Level 2 has a mapped speed, so its 5 is sent.
    SetProperty(*node, "Hydrographic Data", "Current Measuring Level 3", "7");
    const struct {
        const char* category;
        const char* name;
        const char* sensor;
        int parameter;
    } maps[] = {{"Meteorological Data", "Wind Speed", "MET-1", 1},
                {"Meteorological Data", "Wind Direction", "MET-1", 2},
                {"Meteorological Data", "Wind Gust", "MET-1", 3},
                {"Meteorological Data", "Wind Gust Direction", "MET-1", 4},
                {"Meteorological Data", "Air Temperature", "MET-1", 5},
                {"Meteorological Data", "Relative Humidity", "MET-1", 6},
                {"Meteorological Data", "Dew Point", "MET-1", 7},
                {"Meteorological Data", "Air Pressure", "MET-1", 8},
                {"Meteorological Data", "Horizontal Visibility", "MET-1", 9},
                {"Hydrographic Data", "Water Level", "HYD-1", 1},
                {"Hydrographic Data", "Surface Current Speed", "HYD-1", 2},
                {"Hydrographic Data", "Surface Current Direction", "HYD-1", 3},
                {"Hydrographic Data", "Current Speed 2", "HYD-1", 4},
                {"Hydrographic Data", "Significant Wave Height", "HYD-1", 6},
                {"Hydrographic Data", "Wave Period", "HYD-1", 7},
                {"Hydrographic Data", "Wave Direction", "HYD-1", 8},
                {"Hydrographic Data", "Swell Height", "HYD-1", 9},
                {"Hydrographic Data", "Swell Period", "HYD-1", 10},
                {"Hydrographic Data", "Swell Direction", "HYD-1", 11},
                {"Hydrographic Data", "Water Temperature", "HYD-1", 12},
                {"Hydrographic Data", "Salinity", "HYD-1", 13}};
    for (const auto& m : maps) Map(*node, m.category, m.name, m.sensor, m.parameter);

    CModemFormatAisMetHydro format(&m_Storage.client);
    EXPECT_TRUE(format.SetConfig(node.get()));
    // Supplies the units and ranges of the parameters mapped in the configuration, without which a
    // raw number could not be converted to the message's unit.
    ASSERT_TRUE(format.SetMappedParametersMetaData(&m_Info));

    auto record = Record(1);
    auto* met = new CSensorDataValues("MET-1", 0, 0);
    met->SetParameterFloat(10.0f, 1, 0, 0);       // 19.43844 kn
    // 359.6 rounds to 360, which is the code for "no direction", so it has to be sent as 0.
    met->SetParameterFloat(359.6f, 2, 0, 0);      // 360 -> 0
    // The limit is 126 because 127 means not available.
    met->SetParameterFloat(130.0f, 3, 0, 0);      // above the field: 126
    // Status 16 still counts as usable, and the negative angle is brought into range by adding
    // 360. The swell direction below has status 1 and is dropped.
    met->SetParameterFloat(-10.0f, 4, 16, 0);     // 350
    met->SetParameterFloat(-12.34f, 5, 0, 0);     // -123
    met->SetParameterFloat(55.5f, 6, 0, 0);       // 56
    met->SetParameterDouble(-3.05, 7, 0, 0);      // -30.5 rounds away from zero: -31
    // The field holds the pressure less 799 hPa: 1001 - 799 = 202.
    met->SetParameterDouble(1001.0, 8, 0, 0);     // 1001 hPa: 202
    met->SetParameterFloat(15.0f, 9, 0, 0);       // above the sensor's 10 NM range: 100 + 128
    record->Add(met);
    auto* hyd = new CSensorDataValues("HYD-1", 0, 0);
    // The level is sent in centimetres above -10 m: (-0.5 + 10) * 100 = 950.
    hyd->SetParameterFloat(-0.5f, 1, 0, 0);       // 950
    hyd->SetParameterFloat(100.0f, 2, 0, 0);      // 1.943844 kn: 19
    hyd->SetParameterFloat(-10.0f, 3, 0, 0);      // 350
    // A current speed above the field is held at 251, still a valid reading, whereas the swell
    // period of 61 further down turns into its not-available code 63.
    hyd->SetParameterFloat(30.0f, 4, 0, 0);       // 300: 251
    hyd->SetParameterFloat(2.34f, 6, 0, 0);       // 23
    hyd->SetParameterFloat(0.5f, 7, 0, 0);        // 30 s
    hyd->SetParameterFloat(720.4f, 8, 0, 0);      // 0
    hyd->SetParameterFloat(-1.0f, 9, 0, 0);       // negative: 255
    hyd->SetParameterFloat(61.0f, 10, 0, 0);      // above 60: 63
    hyd->SetParameterFloat(20.0f, 11, 1, 0);      // unusable status: 360
    hyd->SetParameterFloat(283.15f, 12, 0, 0);    // 10.0 DegC: 100
    hyd->SetParameterFloat(35.04f, 13, 0, 0);     // 350
    record->Add(hyd);

    auto d = Decode(format, *record);
    // The length follows from the message size: 54 characters of 6 bits are 324 bits, and the 4
    // fill bits leave the 320 of the message.
    ExpectFields(d, {{"talker", "WIBBM"}, {"seq", "0"}, {"channel", "3"}, {"msgid", "8"}, {"fill", "4"},
                     {"payloadlen", "54"}, {"dac", "1"}, {"fi", "31"}});
    // Positions are in thousandths of a minute: 59.9 * 60000 = 3594000 and -10.7 * 60000 =
    // -642000. Both trends are 3, not available, because a first record has nothing to compare
    // with. Visibility arrives split into its flag and the value 100.
    ExpectFields(d, {{"gpsd.dac", "1"}, {"gpsd.fid", "31"}, {"gpsd.lat", "3594000"}, {"gpsd.lon", "-642000"},
                     {"gpsd.accuracy", "True"}, {"gpsd.timestamp", "01T12:34Z"}, {"gpsd.wspeed", "19"},
                     {"gpsd.wdir", "0"}, {"gpsd.wgust", "126"}, {"gpsd.wgustdir", "350"}, {"gpsd.airtemp", "-123"},
                     {"gpsd.humidity", "56"}, {"gpsd.dewpoint", "-31"}, {"gpsd.pressure", "202"},
                     {"gpsd.pressuretend", "3"}, {"gpsd.visgreater", "True"}, {"gpsd.visibility", "100"},
                     {"gpsd.waterlevel", "950"}, {"gpsd.leveltrend", "3"}, {"gpsd.cspeed", "19"},
                     {"gpsd.cdir", "350"}, {"gpsd.cspeed2", "251"}, {"gpsd.cdir2", "360"}, {"gpsd.cdepth2", "5"},
                     {"gpsd.cspeed3", "255"}, {"gpsd.cdir3", "360"}, {"gpsd.cdepth3", "31"},
                     {"gpsd.waveheight", "23"}, {"gpsd.waveperiod", "30"}, {"gpsd.wavedir", "0"},
                     {"gpsd.swellheight", "255"}, {"gpsd.swellperiod", "63"}, {"gpsd.swelldir", "360"},
                     {"gpsd.seastate", "13"}, {"gpsd.watertemp", "100"}, {"gpsd.preciptype", "7"},
                     {"gpsd.salinity", "350"}, {"gpsd.ice", "3"}});
    // This decoder returns scaled values, which checks offsets and factors as well as the bits:
    // 950 comes back as -0.5 m and 350 as a salinity of 35.0.
    ExpectFields(d, {{"ais.dac", "1"}, {"ais.fi", "31"}, {"ais.y", "59.9"}, {"ais.x", "-10.7"}, {"ais.utc_day", "1"},
                     {"ais.utc_hour", "12"}, {"ais.utc_min", "34"}, {"ais.wind_ave", "19"},
                     {"ais.rel_humid", "56"}, {"ais.water_level", "-0.5"},
                     {"ais.water_temp", "10.0"}, {"ais.salinity", "35.0"}});

    // The second record: a pressure change below the threshold is steady; a water level at or
    // below 0 m still has a trend (the previous value is a flag, not a marker value).
    auto second = Record(2);
    auto* met2 = new CSensorDataValues("MET-1", 0, 0);
    // Only 0.005 hPa above the first record, so the trend is expected as 0, steady.
    met2->SetParameterDouble(1001.005, 8, 0, 0);
    second->Add(met2);
    auto* hyd2 = new CSensorDataValues("HYD-1", 0, 0);
    // A rise from -0.5 m to -0.4 m gives trend 2 and the level (-0.4 + 10) * 100 = 960.
    hyd2->SetParameterFloat(-0.4f, 1, 0, 0);
    second->Add(hyd2);
    d = Decode(format, *second);
    // Wind and air temperature are mapped but absent from this record. Their not-available codes
    // show that nothing is carried over from the first one.
    ExpectFields(d, {{"seq", "1"}, {"gpsd.pressuretend", "0"}, {"gpsd.leveltrend", "2"}, {"gpsd.waterlevel", "960"},
                     {"gpsd.wspeed", "127"}, {"gpsd.wdir", "360"}, {"gpsd.airtemp", "-1024"}});

    // After Reset the trends need a value again.
    format.Reset();
    d = Decode(format, *second);
    ExpectFields(d, {{"seq", "2"}, {"gpsd.pressuretend", "3"}, {"gpsd.leveltrend", "3"}});
}

TEST_F(AisFormat, NothingMappedGivesEveryNotAvailableCode) {
    auto node = DataOutputNode(40);
    // The record does carry a position, but source 0 must ignore it. The expected codes are
    // latitude 91 (91 * 60000 = 5460000) and longitude 181 (181 * 60000 = 10860000), which no real
    // position can have.
    SetProperty(*node, "General Settings", "Position Source", "0");
    CModemFormatAisMetHydro format(&m_Storage.client);
    format.SetConfig(node.get());
    auto record = Record(1);
    auto d = Decode(format, *record);
    ExpectFields(d, {{"seq", ""}, {"gpsd.lat", "5460000"}, {"gpsd.lon", "10860000"}, {"gpsd.wspeed", "127"},
                     {"gpsd.wgust", "127"}, {"gpsd.wdir", "360"}, {"gpsd.wgustdir", "360"}, {"gpsd.airtemp", "-1024"},
                     {"gpsd.humidity", "101"}, {"gpsd.dewpoint", "501"}, {"gpsd.pressure", "511"},
                     {"gpsd.pressuretend", "3"}, {"gpsd.visgreater", "False"}, {"gpsd.visibility", "127"},
                     {"gpsd.waterlevel", "4001"}, {"gpsd.leveltrend", "3"}, {"gpsd.cspeed", "255"},
                     {"gpsd.cdir", "360"}, {"gpsd.cdepth2", "31"}, {"gpsd.cdepth3", "31"}, {"gpsd.waveheight", "255"},
                     {"gpsd.waveperiod", "63"}, {"gpsd.swellheight", "255"}, {"gpsd.watertemp", "501"},
                     {"gpsd.salinity", "511"}, {"gpsd.seastate", "13"}, {"gpsd.preciptype", "7"}, {"gpsd.ice", "3"}});
}

TEST_F(AisFormat, ExtendedMessageFieldsTimeZoneFixedPositionAndMissingTilt) {
    auto node = DataOutputNode(41);
    SetProperty(*node, "General Settings", "Position Source", "1");
    // The offset moves the record's 12:34 back by four and a half hours to 08:04, so the half hour
    // has to carry over into the hour field.
    SetProperty(*node, "General Settings", "Time Zone Offset", "-4.5");
    Map(*node, "Meteorological Data", "Solar Radiation", "MET-1", 10);
    Map(*node, "Meteorological Data", "Precipitation", "MET-1", 11);
    Map(*node, "Meteorological Data", "Rain Level", "MET-1", 12);
    Map(*node, "Hydrographic Data", "Water Pressure", "HYD-1", 14);
    Map(*node, "Hydrographic Data", "Tilt X", "HYD-1", 15);
    Map(*node, "Hydrographic Data", "Tilt Y", "HYD-1", 16);
    Map(*node, "Hydrographic Data", "Conductivity", "HYD-1", 17);
    Map(*node, "Hydrographic Data", "Water Temperature", "HYD-1", 12);

    CModemFormatAisMetHydroExt format(&m_Storage.client);
    EXPECT_TRUE(format.SetConfig(node.get()));
    ASSERT_TRUE(format.SetMappedParametersMetaData(&m_Info));
    // The longitude is +10.7 here and -10.7 in the record, so the expected 642000 proves that the
    // fixed position was used.
    format.SetDeviceInfo("CFG", "4017", "12", "Logger", "Site", "59.9, 10.7", "", "", "", "");
    ASSERT_TRUE(format.IsFixedPositionValid());

    auto record = Record(1);
    auto* met = new CSensorDataValues("MET-1", 0, 0);
    met->SetParameterLong(850, 10, 0, 0);
    // The precipitation field is a code, not an amount: 0.2 mm gives 1, and a missing value gives
    // 7 in the second record.
    met->SetParameterFloat(0.2f, 11, 0, 0);
    // The field stops at 62 because 63 stands for not available.
    met->SetParameterFloat(70.0f, 12, 0, 0);    // 70 mm: above the field's 62
    record->Add(met);
    auto* hyd = new CSensorDataValues("HYD-1", 0, 0);
    hyd->SetParameterFloat(150.0f, 14, 0, 0);   // 150 kPa
    // Both axes go into one field: the arc cosine of cos 3 * cos 4 is 4.998 degrees, sent as 5.
    hyd->SetParameterFloat(3.0f, 15, 0, 0);
    hyd->SetParameterFloat(4.0f, 16, 0, 0);     // combined tilt 4.998 degrees
    // Conductivity is sent in hundredths of S/m, so 45 mS/cm = 4.5 S/m becomes 450.
    hyd->SetParameterFloat(45.0f, 17, 0, 0);    // 4.5 S/m
    hyd->SetParameterFloat(263.15f, 12, 0, 0);  // -10 DegC
    record->Add(hyd);
    auto d = Decode(format, *record);
    // An end position of 320 shows that the decoder's field widths fill the message exactly. The
    // fields left unmapped, such as wind speed and salinity, must hold their not-available codes.
    ExpectFields(d, {{"dac", "9"}, {"fi", "13"}, {"seq", ""}, {"raw.end", "320"}, {"gpsd.dac", "9"},
                     {"gpsd.fid", "13"}, {"raw.lat", "3594000"}, {"raw.lon", "642000"}, {"raw.day", "1"},
                     {"raw.hour", "8"}, {"raw.minute", "4"}, {"raw.solar", "850"}, {"raw.precip", "1"},
                     {"raw.rain", "62"}, {"raw.waterpressure", "150"}, {"raw.tilt", "5"}, {"raw.conductivity", "450"},
                     {"raw.watertemp", "-100"}, {"raw.wspeed", "127"}, {"raw.pressure", "511"},
                     {"raw.waterlevel", "4001"}, {"raw.salinity", "511"}, {"raw.cdepth2", "31"}});

    // Tilt Y alone, conductivity unusable, no precipitation value: not-available codes.
    auto second = Record(2);
    auto* hyd2 = new CSensorDataValues("HYD-1", 0, 0);
    // One axis is not enough for a combined tilt, so 63 is expected although this value is valid
    // by itself.
    hyd2->SetParameterFloat(3.0f, 16, 0, 0);
    // A negative conductivity is impossible and gives the not-available code 702 instead of being
    // limited to 0.
    hyd2->SetParameterFloat(-4.5f, 17, 0, 0);
    second->Add(hyd2);
    d = Decode(format, *second);
    ExpectFields(d, {{"raw.tilt", "63"}, {"raw.conductivity", "702"}, {"raw.precip", "7"}, {"raw.solar", "2047"},
                     {"raw.rain", "63"}, {"raw.waterpressure", "1023"}});
}

TEST_F(AisFormat, TransponderFixGivesPositionAndClockCorrectionOnlyWhileFresh) {
    auto node = DataOutputNode(41);
    SetProperty(*node, "General Settings", "Position Source", "3");
    // With no zone offset, the clock correction is the only thing that can move the record's
    // 12:34.
    SetProperty(*node, "General Settings", "Time Zone Offset", "0");
    CModemFormatAisMetHydroExt format(&m_Storage.client);
    format.SetConfig(node.get());
    CGPSData fix;
    // Taken once, so that the fix's two times are exactly two minutes apart. The record's own time
    // lies in 2024 and plays no part in whether the fix is fresh.
    const CSystemTime now = CSystemTime::GetCurrentTime();
    // Longitude comes before latitude: -70.5 * 60000 = -4230000 and -33.25 * 60000 = -1995000.
    fix.Set(1, now, -70.5, -33.25, 10.0);
    // The correction is the second time less the first, minus two minutes, so 12:34 is expected as
    // 12:32.
    fix.SetSecondTime(now.Minus(120000));  // the logger's clock is two minutes behind
    format.SetGPSData(fix);
    auto record = Record(1);
    auto d = Decode(format, *record);
    ExpectFields(d, {{"raw.lon", "-4230000"}, {"raw.lat", "-1995000"}, {"raw.hour", "12"}, {"raw.minute", "32"}});

    // Both times move back by 31 minutes and keep their two-minute difference, so only the age of
    // the fix has changed. The position then becomes not available and the minute stays at 34,
    // uncorrected.
    fix.Set(1, now.Minus(31 * 60000), -70.5, -33.25, 10.0);
    fix.SetSecondTime(now.Minus(31 * 60000 + 120000));
    format.SetGPSData(fix);
    d = Decode(format, *record);
    ExpectFields(d, {{"raw.lon", "10860000"}, {"raw.lat", "5460000"}, {"raw.minute", "34"}});
}

}  // namespace ais_format_test
