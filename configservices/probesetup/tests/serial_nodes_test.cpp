// The serial sensor nodes against their definition tables, for a serial layout with one sensor of
// every kind (generic custom and predefined formats, the digital-interface module, the NMEA ship
// log, every dedicated model, sensors not connected, COM port 2 with unregulated power, every
// COM-port mode); and the nodes as lineprobe's configuration reader reads them back.
//
// The expected tables are typed here, independently of the builders' tables. Table text:
// "NODE id|Descr|ProdName|ProdNo|SerialNo|NodeTypeID|IsSensor", "CC id Descr", "PC id Descr", then
// one property per line: ID|Descr|Type|Access|Default|Unit|Min|Max|Enum|Other. Access "R%d" when
// the write level is below 1, else "R%dW%d"; Other: "dep N" (EnableDependencyID), "sensor"
// (SensorLookup), "ref N" (ParameterLookupSensorRef), "units U" (LookupUnits), and any attribute
// that should stay at its default (format, stand-alone, edit while recording, defaults list).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "configservices/probesetup/SensorsConfigImplement.h"
#include "configservices/probesetup/SerialNodes.h"
#include "configservices/probesetup/tests/ProbesetupTestSupport.h"
#include "sensors/lineprobe/SerialSensorConfig.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlProperty.h"

namespace serial_nodes_test {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Dumps

std::string TypeName(VARTYPE type) {
    // A type outside this list prints as its number, so a wrong type shows up as a readable
    // difference in the row. VT_R8 and arrays are not listed, as no serial table uses them.
    static const std::map<VARTYPE, std::string> names = {{VT_BSTR, "VT_BSTR"}, {VT_I4, "VT_I4"}, {VT_UI1, "VT_UI1"},
                                                         {VT_R4, "VT_R4"},     {VT_BOOL, "VT_BOOL"}};
    const auto it = names.find(type);
    return it != names.end() ? it->second : "type " + std::to_string(type);
}

VARTYPE TypeCode(const std::string& name) { return CXmlProperty::TypeFromString(name.c_str()); }

using probesetuptest::Access;

// Attributes at their default add nothing, so an ordinary row ends in an empty field. The four
// that no expected row mentions, from the format on, are there to make a change show: a stray
// stand-alone flag would add a word and break the match.
std::string Other(const CXmlProperty& p) {
    std::vector<std::string> parts;
    // -1 means no dependency. 0 must count as set, since dep 0, on the first property of a
    // category, is a common case in the tables.
    if (p.GetEnableDependencyID() != -1) parts.push_back("dep " + std::to_string(p.GetEnableDependencyID()));
    if (p.GetSensorLookup()) parts.push_back("sensor");
    if (p.GetParameterLookupSensorRef() != -1) parts.push_back("ref " + std::to_string(p.GetParameterLookupSensorRef()));
    if (!p.GetLookupUnits().IsEmpty()) parts.push_back("units " + p.GetLookupUnits().str());
    if (!p.GetFormat().IsEmpty()) parts.push_back("fmt " + p.GetFormat().str());
    if (p.GetStandAlone()) parts.push_back("standalone");
    if (p.GetEditWhileRecording()) parts.push_back("edit");
    if (!p.GetDefaults().IsEmpty()) parts.push_back("defaults " + p.GetDefaults().str());
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

// Unlike the shorter lines of the other node tests, a row here has all ten fields, empty ones
// included; Normalised counts on that number. Several instances would be joined by semicolons and
// so differ from a table with one default.
std::string Row(const CXmlProperty& p) {
    std::string values;
    for (int k = 0; k < p.GetInstanceCount(); ++k) values += (k ? ";" : "") + p.GetInstance(k)->ValueToString().str();
    return std::to_string(p.GetID()) + "|" + p.GetDescr().str() + "|" + TypeName(p.GetType()) + "|" +
           Access(p.GetReadLevel(), p.GetWriteLevel()) + "|" + values + "|" + p.GetUnit().str() + "|" +
           p.GetMin().str() + "|" + p.GetMax().str() + "|" + p.GetEnumText().str() + "|" + Other(p);
}

// The node's lines with every attribute this table checks.
Lines Dump(const CXmlNodeConfig& node) { return probesetuptest::DumpWith(node, Row); }

// The default and the enumeration of an expected row as the model keeps them: the default text
// converted to the property's type, the enumeration split into trimmed pairs.
std::string Normalised(const std::string& line) {
    // Expected rows are typed by hand, so their wording can differ from the model's. Running
    // default and choices through a scratch property gives both sides the same form: 1 min=1; 10
    // min=2 loses the blank after the semicolon.
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '|');) f.push_back(field);
    // getline yields no field after a closing bar, so it is added here. A row ending in a value
    // and five bars splits into nine fields and needs this one to reach ten.
    if (!line.empty() && line.back() == '|') f.push_back("");
    if (f.size() != 10) return line;
    CXmlPropertyCategory category(0, "scratch", FALSE);
    // Type and choices must be set first, as the text of the default is converted to the type. The
    // property is handed to the category, and nothing here deletes it.
    auto* property = new CXmlProperty(0, "scratch", f[2].c_str(), 1, -1, f[8].c_str());
    category.AddChild(property);
    property->SetInstanceValue(0, f[4].c_str(), FALSE);
    f[4] = property->GetInstance(0)->ValueToString().str();
    f[8] = property->GetEnumText().str();
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "|" : "") + f[i];
    return out;
}

// Only property rows are converted. Comparing rfind at position 0 tests the start of the line, and
// a row can't be mistaken for a heading because it starts with its ID number.
Lines Normalised(const Lines& lines) {
    Lines out;
    for (const std::string& line : lines) out.push_back(line.rfind("NODE ", 0) == 0 || line.rfind("CC ", 0) == 0 ||
                                                                 line.rfind("PC ", 0) == 0
                                                             ? line
                                                             : Normalised(line));
    return out;
}

// Lets tables be written as sums. Braced lists can't be operands, hence the spelled-out Lines in
// the tables. Lines is just a name for a standard vector, so the operator is found by being in
// this namespace.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------------------------
// Expected tables

Lines Skeleton(const std::string& id, const std::string& name, const std::string& number, const std::string& serial,
               const std::string& nodeType) {
    // Ends inside User Maintenance, so the lines a caller adds next, starting with PC 1, fall
    // under CC 1 until it writes CC 2. The closing bars are part of the row: they keep its ten
    // fields.
    return {"NODE " + id + "|" + name + " #" + serial + "|" + name + "|" + number + "|" + serial + "|" + nodeType +
                "|sensor",
            "CC 0 Factory Maintenance",
            "PC 0 Mandatory",
            "0|Product Name|VT_BSTR|R1|" + name + "|||||",
            "1|Product Number|VT_BSTR|R1|" + number + "|||||",
            "CC 1 User Maintenance",
            "PC 0 Mandatory",
            "0|Node Description|VT_BSTR|R1W3|" + name + " #" + serial + "|||||"};
}

// The flag adds the third choice, HardWare, to Flow Control. It follows the port mode: modes 1 and
// 2 in the layout below have it, 0 and 3 don't. The Stop Bits default 0 is the code for one stop
// bit, not a count.
Lines PortSettings(bool handshake) {
    return {"PC 1 Port Settings",
            "0|Baud Rate|VT_I4|R3W3|9600||||2400=2400;4800=4800;9600=9600;19200=19200;38400=38400;115200=115200|",
            "1|Data Bits|VT_I4|R3W3|8||||7=7;8=8|",
            "2|Stop Bits|VT_I4|R3W3|0||||1=0;1.5=1;2=2|",
            "3|Parity|VT_I4|R3W3|0||||None=0;Odd=1;Even=2;Mark=3;Space=4|",
            std::string("4|Flow Control|VT_I4|R3W3|0||||") +
                (handshake ? "None=0;XonXoff=1;HardWare=2|" : "None=0;XonXoff=1|")};
}

// The number is passed in because the category is PC 8 in generic nodes and PC 3 in the dedicated
// ones.
Lines DebugSettings(int id) {
    return {"PC " + std::to_string(id) + " Debug Settings",
            "0|Enable Timing Log|VT_BOOL|R3W3|false|||||",
            "1|Enable State Machine Log|VT_BOOL|R3W3|false|||||",
            "2|Enable COM Port Log|VT_BOOL|R3W3|false|||||",
            "3|Log Files Max Size|VT_I4|R3W3|100000|Bytes|-1|1000000||",
            "4|Disable MSP Scheduler|VT_BOOL|R3W3|false|||||"};
}

// Rows keep fixed IDs. Without COM port 2 there is no row 1 and the next still has ID 2, so
// clients find Warm up Time at 3 on each port. dep 0 ties a row to the switch with ID 0 in the
// same category.
Lines GenericUserSettings(bool handshake, bool com2) {
    Lines power = {"PC 3 Power Settings", "0|Enable Power Control|VT_BOOL|R3W3|true|||||"};
    if (com2) power.push_back("1|Use Unregulated Power|VT_BOOL|R3W3|false|||||dep 0");
    power = power + Lines{"2|Continuous Power|VT_BOOL|R3W3|false|||||dep 0",
                          "3|Warm up Time|VT_I4|R3W3|1000|ms||||dep 0",
                          "4|Minimum Power off Time|VT_I4|R3W3|500|ms||||dep 0",
                          "5|Enable Soft Start|VT_BOOL|R3W3|false|||||dep 0",
                          "6|Soft Start Time|VT_I4|R3W3|500|ms||||dep 0",
                          "7|Auto Reset on Error|VT_BOOL|R3W3|true|||||dep 0"};
    // The categories must follow in number order, PC 1 to PC 8, since the dump is compared line by
    // line. The default 48 of the wake-up character is the code of the digit 0.
    return PortSettings(handshake) +
           Lines{"PC 2 Wake up Settings", "0|Enable Wake up Control|VT_BOOL|R3W3|false|||||",
                 "1|Wake up Char|VT_UI1|R3W3|48||0|255||dep 0", "2|Wake up Char Delay|VT_I4|R3W3|100|ms|0|1000||dep 0"} +
           power +
           Lines{"PC 4 Sensor Session Settings",
                 "0|Enable Session Control|VT_BOOL|R3W3|false|||||",
                 "1|Start up Command|VT_BSTR|R3W3||||||dep 0",
                 "2|Start up  Time|VT_I4|R3W3|0|ms||||dep 0",
                 "3|Shut down Command|VT_BSTR|R3W3||||||dep 0",
                 "4|Shut down Time|VT_I4|R3W3|0|ms||||dep 0",
                 "PC 5 Poll Data Settings",
                 "0|Enable Poll Data Control|VT_BOOL|R3W3|false|||||",
                 "1|Poll Data Command|VT_BSTR|R3W3||||||dep 0",
                 "2|Data Inhibit Window|VT_I4|R3W3|0|ms||||dep 0",
                 "3|Data off Command|VT_BSTR|R3W3||||||dep 0",
                 "PC 6 Data Receive Settings",
                 "0|Data Receive Window|VT_I4|R3W3|2000|ms||||",
                 "1|Use Data|VT_I4|R3W3|0||||First=0;Last=1|",
                 "PC 7 Format Settings",
                 "0|Command String Termination|VT_I4|R3W3|1||||None=0;CRLF=1;CR=2;LF=3|",
                 "1|Enable Command Escape Sequences|VT_BOOL|R3W3|false|||||",
                 "2|Allow Invalid Data Values|VT_BOOL|R3W3|false|||||",
                 "3|Trim Start of Line|VT_BOOL|R3W3|false|||||"} +
           DebugSettings(8);
}

Lines Generic(const std::string& id, const std::string& name, const std::string& serial, bool handshake, bool com2,
              const Lines& system) {
    // The product number is derived from the ID, SP-CUST for CUST, just as MakeSerialLayout sets
    // it. system may be empty, and then System Configuration has no category at all; that differs
    // from a lone Output Parameters heading, which a custom format without channels gets.
    return Skeleton(id, name, "SP-" + id, serial, "-1") + GenericUserSettings(handshake, com2) +
           Lines{"CC 2 System Configuration"} + system + Lines{"CC 3 Deployment Settings"};
}

// Shared by the wind and SR50 nodes. Continuous Power and Auto Reset are not among the rows, so
// IDs differ from the generic table: Warm up Time is 2, not 3. Row 1 again belongs to COM port 2,
// and its ID stays unused elsewhere.
Lines SwitchedPower(bool com2) {
    Lines power = {"PC 2 Power Settings", "0|Enable Power Control|VT_BOOL|R3W3|true|||||"};
    if (com2) power.push_back("1|Use Unregulated Power|VT_BOOL|R3W3|false|||||dep 0");
    return power + Lines{"2|Warm up Time|VT_I4|R3W3|1000|ms||||dep 0", "3|Minimum Power off Time|VT_I4|R3W3|500|ms||||dep 0",
                         "4|Enable Soft Start|VT_BOOL|R3W3|false|||||dep 0",
                         "5|Soft Start Time|VT_I4|R3W3|500|ms||||dep 0"};
}

Lines Wind(const std::string& id, const std::string& name, bool thies, bool handshake, bool com2) {
    Lines outputs = {"PC 0 Output Parameters",
                     "0|Enable Wind Speed|VT_BOOL|R2W2|true|||||",
                     "1|Enable Wind Direction|VT_BOOL|R2W2|true|||||",
                     "2|Enable Wind Statistics|VT_BOOL|R2W2|true|||||",
                     "3|Enable Input Parameters|VT_BOOL|R2W2|true|||||",
                     "4|Wind Speed Input Unit|VT_I4|R2W2|1||||knot=0;m/s=1|",
                     "5|Wind Speed Output Unit|VT_I4|R2W2|1||||knot=0;m/s=1|"};
    if (thies)
        outputs = outputs + Lines{"6|Enable Temperature|VT_BOOL|R2W2|true|||||", "7|Enable Status Bits|VT_BOOL|R2W2|true|||||"};
    // In the compass, vessel speed and tilt categories row 0 is the sensor lookup, and the
    // parameter rows point back to it with ref 0. Moving the sensor row would therefore mean
    // changing each ref as well.
    return Skeleton(id, name, "SP-" + id, "5", "33") + PortSettings(handshake) + SwitchedPower(com2) + DebugSettings(3) +
           Lines{"CC 2 System Configuration"} + outputs +
           Lines{"PC 1 Statistics Settings",
                 "0|Average Method|VT_I4|R2W2|0||||True vector=0; Sclar and unit vector=1|",
                 "1|Average Period|VT_I4|R2W2|2||||Recorder Interval=0;1 min=1; 10 min=2|",
                 "2|Gust Filter|VT_I4|R2W2|1||||None=0;3 sec average=1|",
                 "3|Buffer size|VT_I4|R2W2|600||600|7200||",
                 "PC 2 Compass Settings",
                 "0|Compass Sensor|VT_BSTR|R2W2|0|||||sensor units Deg",
                 "1|Heading Parameter|VT_I4|R2W2|-1|||||ref 0 units Deg",
                 "2|Required Refresh Rate|VT_I4|R2W2|10|sec|2|100000||",
                 "3|Fixed Offset Adjustment|VT_R4|R2W2|0|Deg|0|100000||",
                 "PC 3 Vessel Speed Settings",
                 "0|Vessel Speed Sensor|VT_BSTR|R2W2|0|||||sensor units m/s;knot",
                 "1|Vessel Speed Parameter|VT_I4|R2W2|-1|||||ref 0 units m/s;knot",
                 "2|Vessel Course Parameter|VT_I4|R2W2|-1|||||ref 0 units Deg",
                 "3|Vessel Speed Input Unit|VT_I4|R2W2|0||||knot=0;m/s=1|",
                 "4|Required Refresh Rate|VT_I4|R2W2|10|sec|2|100000||",
                 "PC 4 Tilt Settings",
                 "0|Tilt Sensor|VT_BSTR|R2W2|0|||||sensor units Deg",
                 "1|Pitch Parameter|VT_I4|R2W2|-1|||||ref 0 units Deg",
                 "2|Roll Parameter|VT_I4|R2W2|-1|||||ref 0 units Deg",
                 "3|Required Refresh Rate|VT_I4|R2W2|10|sec|2|100000||",
                 "4|Maximum Tilt Allowed|VT_R4|R2W2|45|Deg|1|90||",
                 "CC 3 Deployment Settings"};
}

Lines SR50(const std::string& id, bool handshake, bool com2) {
    // The threshold depends on property 2, Enable Statistics, and not on the first row as in the
    // power table; a new output placed before it would shift that reference.
    return Skeleton(id, "SR50", "SP-" + id, "9", "-1") + PortSettings(handshake) + SwitchedPower(com2) +
           DebugSettings(3) +
           Lines{"CC 2 System Configuration",
                 "PC 0 Output Parameters",
                 "0|Enable Distance to Target|VT_BOOL|R2W2|true|||||",
                 "1|Enable Quality|VT_BOOL|R2W2|true|||||",
                 "2|Enable Statistics|VT_BOOL|R2W2|true|||||",
                 "3|Quality Threshold|VT_I4|R2W2|181||152|600||dep 2",
                 "CC 3 Deployment Settings"};
}

enum class MaxiMet { M200, M500, M551 };

Lines MaxiMetNode(const std::string& id, const std::string& name, MaxiMet model, bool handshake) {
    Lines power = {"PC 2 Power Settings"};
    // M551 has no averaging row, and here the IDs close up: Auto Reset on Error moves from 1 to 0.
    // That is unlike the COM port 2 row, which leaves a gap.
    if (model != MaxiMet::M551)
        power.push_back("0|Sensor Averaging Time|VT_I4|R3W3|600000|min|||1 min=60000;10 min=600000|");
    power.push_back(std::string(model == MaxiMet::M551 ? "0" : "1") + "|Auto Reset on Error|VT_BOOL|R3W3|true|||||");

    // The lists are appended in a fixed order and the index becomes the ID, so a name added early
    // shifts all later ones. M200 gets 3 + 8 + 4 = 15 outputs, IDs 0 to 14; M500 has 26 and M551
    // has 31.
    std::vector<std::string> names = {"Relative Wind Speed", "Relative Wind Direction", "Heading Compass"};
    const std::vector<std::string> air = {"Air Temperature", "Relative Humidity", "Barometric Pressure"};
    const std::vector<std::string> wind = {"Average Speed",  "Average Direction", "Average Corrected Direction",
                                           "Corrected Direction", "Gust Direction", "Gust Speed",
                                           "Sensor status",  "Wind status"};
    const std::vector<std::string> derived = {"Dewpoint",   "Absolute Humidity", "Pressure at Sea Level",
                                              "Pressure at Station", "Wind Chill", "Heat Index",
                                              "Air Density", "Wet Bulb Temperature"};
    const std::vector<std::string> tail = {"XTilt", "YTilt", "ZOrient", "Volts (Supply)"};
    const std::vector<std::string> rainSun = {"Rainfall Total 24h", "Rainfall Total 1h", "Rain Increment Status",
                                              "Solar Radiation", "Solar Duration"};
    if (model != MaxiMet::M200) names.insert(names.end(), air.begin(), air.end());
    names.insert(names.end(), wind.begin(), wind.end());
    if (model != MaxiMet::M200) names.insert(names.end(), derived.begin(), derived.end());
    names.insert(names.end(), tail.begin(), tail.end());
    if (model == MaxiMet::M551) names.insert(names.end(), rainSun.begin(), rainSun.end());
    Lines outputs = {"PC 0 Output Parameters"};
    // The two relative wind values, 0 and 1, can be read but not written; the others can be
    // switched.
    for (size_t i = 0; i < names.size(); ++i)
        outputs.push_back(std::to_string(i) + "|" + names[i] + "|VT_BOOL|" + (i < 2 ? "R1" : "R2W2") + "|true|||||");

    Lines gps;
    // Without GPS there is no such category, and the unit settings take its number, 1 in place of
    // 2.
    if (model != MaxiMet::M551) {
        gps = {"PC 1 Output GPS Parameters", "0|GPS Option|VT_BOOL|R2W2|true|||||"};
        const char* values[] = {"Corrected Speed", "Average Corrected Speed", "Corrected Gust Speed",
                                "Corrected Gust Direction", "GPS Location", "GPS Heading", "GPS Speed", "GPS Status"};
        for (int i = 0; i < 8; ++i)
            gps.push_back(std::to_string(i + 1) + "|" + values[i] + "|VT_BOOL|R2W2|true|||||dep 0");
    }
    const std::string unitID = model == MaxiMet::M551 ? "1" : "2";
    return Skeleton(id, name, "SP-" + id, "11", "-1") + PortSettings(handshake) + power + DebugSettings(3) +
           Lines{"CC 2 System Configuration"} + outputs + gps +
           Lines{"PC " + unitID + " Output Unit Settings", "0|Speed Unit|VT_I4|R2W2|1||||knot=0;m/s=1|",
                 "CC 3 Deployment Settings"};
}

// ---------------------------------------------------------------------------------------------
// The layout

struct SensorEntry {
    const char* id;
    const char* name;
    const char* serial;
    // 0 or below means not connected, and such a sensor gets no node. Port 2 adds the unregulated
    // power row where the model has one.
    LONG comPort;
    LONG mode;
    // 1 names a predefined format and 2 a custom one. The name in format picks a dedicated node
    // with 1 alone, which is why CAMPBELL_SR50 with 2 becomes a generic node. 3 is neither: it is
    // logged and also ends in a generic node.
    LONG formatType;
    const char* format;
    LONG nodeType;
};

// The order here is the order of the nodes. Of the 14 sensors the two without a port drop out,
// which leaves the 12 entries of ExpectedNodes; a new connected sensor needs an entry there at the
// same place.
const SensorEntry kSensors[] = {
    {"CUST", "Buoy probe", "1", 2, 1, 2, "CF1", -1},           // custom format, COM 2, handshake
    {"NOPORT", "Unplugged", "2", 0, 0, 1, "GILL_MAXIMET_500_GPS", -1},
    {"DIM", "DI module", "3", 3, 0, 1, "KELP_DI_MODULE_12_2", -1},
    {"NMEA", "Ship log", "4", 4, 3, 1, "NMEA_SHIP_LOG", -1},   // RS422: no handshake
    {"WM2", "Wind M2", "5", 2, 2, 1, "GILL_WIND_M2", 33},
    {"THIES", "Thies 2D", "5", 1, 0, 1, "THIES_2D_COMPACT", 33},
    {"SR50A", "SR50", "9", 2, 0, 1, "CAMPBELL_SR50", -1},
    {"SR50B", "SR50", "9", 5, 2, 2, "CAMPBELL_SR50", -1},      // a custom format of that name: generic
    {"NEGPORT", "Unplugged", "6", -1, 0, 2, "CF1", -1},
    {"M200", "MaxiMet 200", "11", 2, 1, 1, "GILL_MAXIMET_200_GPS", -1},  // COM 2 changes nothing here
    {"M500", "MaxiMet 500", "11", 7, 0, 1, "GILL_MAXIMET_500_GPS", -1},
    {"M551", "MaxiMet 551", "11", 8, 3, 1, "GILL_MAXIMET_551", -1},
    {"LOWER", "Lower case", "7", 6, 2, 1, "gill_wind_m2", -1},  // not a dedicated format: generic
    {"TYPE3", "Odd format", "8", 9, 0, 3, "CF1", -1},           // format type 3: generic, logged
};

// Channels in layout order; channels of other sensors lie between them.
const std::pair<const char*, const char*> kChannels[] = {
    {"CUST", "Temp"}, {"DIM", "Flow"}, {"CUST", "Pressure"}, {"OTHER", "Stray"},
    {"DIM", "Level"}, {"DIM", "Rain"}, {"SR50b", "Stray"},  // IDs match exactly: not a channel of SR50B
};

void MakeSerialLayout(CXmlLayoutSerial& serial) {
    for (const SensorEntry& s : kSensors) {
        auto* sensor = new CXmlLayoutSerialSensor(s.id);
        sensor->m_ProductName.SetValue(s.name);
        sensor->m_ProductNumber.SetValue(CString("SP-") + s.id);
        sensor->m_SerialNumber.SetValue(s.serial);
        sensor->m_NodeTypeID.SetInt(s.nodeType);
        sensor->m_ComPort.SetInt(s.comPort);
        sensor->m_ComPortModeID.SetInt(s.mode);
        sensor->m_FormatTypeID.SetInt(s.formatType);
        sensor->m_FormatID.SetValue(s.format);
        serial.m_Sensors.Add(sensor);
    }
    // One flat list serves all sensors, so a channel is tied to its sensor by ID alone. OTHER and
    // SR50b match none, and the channels of DIM are still found on both sides of a stranger.
    for (const auto& [sensorID, param] : kChannels) {
        auto* channel = new CXmlLayoutChannel();
        channel->m_SensorID.SetValue(sensorID);
        channel->m_ParamName.SetValue(param);
        serial.m_Channels.Add(channel);
    }
}

// The upper limit for samples equals the default, 12; analog and frequency channels allow up to
// 63.
const Lines kModuleStatistics = {"0|Enable Average|VT_BOOL|R2W2|true|||||", "1|Enable MinMax|VT_BOOL|R2W2|true|||||",
                                 "2|Enable Time Series|VT_BOOL|R2W2|true|||||", "3|No Of Samples|VT_I4|R2W2|12||2|12||"};

// Every node the layout gives, in order.
std::vector<Lines> ExpectedNodes() {
    // The two flags of Generic are hardware handshake and COM port 2: CUST has mode 1 on port 2,
    // so both are true, while SR50B has mode 2 on port 5, so only the first is. LOWER and TYPE3
    // pass no system lines, as their nodes have no output category.
    return {
        Generic("CUST", "Buoy probe", "1", true, true,
                {"PC 0 Output Parameters", "0|Enable Temp|VT_BOOL|R2W2|true|||||",
                 "1|Enable Pressure|VT_BOOL|R2W2|true|||||"}),
        Generic("DIM", "DI module", "3", false, false,
                Lines{"PC 0 Output Parameters", "0|Enable Flow|VT_BOOL|R2W2|true|||||",
                      "1|Enable Level|VT_BOOL|R2W2|true|||||", "2|Enable Rain|VT_BOOL|R2W2|true|||||",
                      "PC 1 Flow Statistics"} +
                    kModuleStatistics + Lines{"PC 2 Level Statistics"} + kModuleStatistics +
                    Lines{"PC 3 Rain Statistics"} + kModuleStatistics),
        Generic("NMEA", "Ship log", "4", false, false,
                {"PC 0 NMEA Standard", "5|Enable HDT|VT_BOOL|R2W2|false|||||", "6|Enable RMC|VT_BOOL|R2W2|false|||||",
                 "PC 1 NMEA Proprietary", "7|Enable Seapath PSXN23|VT_BOOL|R2W2|false|||||"}),
        Wind("WM2", "Wind M2", false, true, true),
        Wind("THIES", "Thies 2D", true, false, false),
        SR50("SR50A", false, true),
        Generic("SR50B", "SR50", "9", true, false, {"PC 0 Output Parameters"}),
        MaxiMetNode("M200", "MaxiMet 200", MaxiMet::M200, true),
        MaxiMetNode("M500", "MaxiMet 500", MaxiMet::M500, false),
        MaxiMetNode("M551", "MaxiMet 551", MaxiMet::M551, false),
        Generic("LOWER", "Lower case", "7", true, false, {}),
        Generic("TYPE3", "Odd format", "8", false, false, {}),
    };
}

// ---------------------------------------------------------------------------------------------
// Tests

class SerialNodesTest : public ::testing::Test {
protected:
    // The log mark comes after the layout and before BuildNodes, so the tests see no line from the
    // setup itself. Nothing goes through Init, so no layout manager or defaults file is involved.
    void SetUp() override {
        MakeSerialLayout(m_layout.m_Serial);
        // A sensor of another group: its node follows the serial ones.
        probesetuptest::AddSensor(m_layout.m_Analog, "AN1", "Analog probe", "AP-1", "12");
        m_logLinesBefore = kelptest::LogLines().size();
        // Init's building step; the other sensor groups of the layout are empty.
        m_service.BuildNodes(m_layout, m_channelDefaults);
    }

    // The node as a client receives it (GetNodeConfigObject) into the given object.
    void Fetch(LONG index, CXmlNodeConfig* out) {
        // out may be a derived class such as CSerialSensorConfig, which is then filled from the
        // same variant. ASSERT leaves only this function, so after a failure the caller goes on
        // with an object that was not properly filled. VariantClear gives back what the service
        // put in the variant.
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(m_service.GetNodeConfigObject(index, &v), 0) << index;
        ASSERT_TRUE(RetrieveVARClass(out, &v)) << index;
        VariantClear(&v);
    }

    // ASSERT can't be used in a function that returns a value, so a missing node is recorded as a
    // failure and -1 goes back to the caller.
    LONG IndexOf(const char* id) {
        LONG count = 0;
        m_service.GetNumberOfNodes(&count);
        for (LONG i = 0; i < count; ++i)
            if (m_service.GetNodeConfig(i)->GetNodeID() == id) return i;
        ADD_FAILURE() << "no node " << id;
        return -1;
    }

    CXmlLayoutHardware m_layout;
    CXmlDefaultChannelSettings m_channelDefaults;
    CSensorsConfigImplement m_service;
    size_t m_logLinesBefore = 0;
};

TEST_F(SerialNodesTest, EverySensorKindGetsTheNodeOfItsTable) {
    const std::vector<Lines> expected = ExpectedNodes();
    LONG count = -1;
    ASSERT_EQ(m_service.GetNumberOfNodes(&count), 0);
    // The count includes one node more than the serial tables, the analog AN1, which must come
    // last; the loop stops before it. A fatal check on the count keeps expected[i] in range.
    ASSERT_EQ(count, static_cast<LONG>(expected.size()) + 1);
    EXPECT_EQ(m_service.GetNodeConfig(count - 1)->GetNodeID(), "AN1");
    for (LONG i = 0; i + 1 < count; ++i) {
        CXmlNodeConfig fetched;
        Fetch(i, &fetched);
        const Lines want = Normalised(expected[i]);
        // The node as the service keeps it and as a client receives it.
        probesetuptest::ExpectLines(Dump(*m_service.GetNodeConfig(i)), want, "node " + std::to_string(i));
        probesetuptest::ExpectLines(Dump(fetched), want, "node " + std::to_string(i) + " as fetched");
    }
}

TEST_F(SerialNodesTest, ClientsReachPropertiesByTheirIDs) {
    // Node, config category, property category, property, instance -> value.
    struct Case {
        const char* node;
        LONG cc, pc, id;
        const char* type;
        const char* value;  // nullptr: no such property (-211)
    };
    // The rows pick IDs at the edges of the tables: the last output of M200 is 14, so 15 must be
    // unknown, and the NMEA switches run over two categories, 5 and 6 in the first and 7 in the
    // second. The tables compare text, whereas this goes through the lookup by ID that clients
    // use.
    const Case cases[] = {
        {"CUST", 1, 3, 1, "VT_BOOL", "false"},    // "Use Unregulated Power" on COM 2
        {"DIM", 1, 3, 1, "VT_BOOL", nullptr},     // not on COM 3: ID 1 unused
        {"DIM", 1, 3, 7, "VT_BOOL", "true"},      // "Auto Reset on Error" keeps its ID
        {"CUST", 1, 4, 2, "VT_I4", "0"},          // "Start up  Time"
        {"NMEA", 2, 0, 0, "VT_BOOL", nullptr},    // the NMEA switches start at 5
        {"NMEA", 2, 0, 6, "VT_BOOL", "false"},
        {"NMEA", 2, 1, 7, "VT_BOOL", "false"},
        {"DIM", 2, 3, 3, "VT_I4", "12"},          // "Rain Statistics" / "No Of Samples"
        {"THIES", 1, 2, 1, "VT_BOOL", nullptr},
        {"THIES", 2, 0, 7, "VT_BOOL", "true"},
        {"WM2", 2, 0, 6, "VT_BOOL", nullptr},
        {"WM2", 2, 3, 4, "VT_I4", "10"},          // "Vessel Speed Settings" / "Required Refresh Rate"
        {"SR50A", 2, 0, 3, "VT_I4", "181"},
        {"M200", 2, 0, 14, "VT_BOOL", "true"},    // "Volts (Supply)"
        {"M200", 2, 0, 15, "VT_BOOL", nullptr},
        {"M500", 1, 2, 0, "VT_I4", "600000"},
        {"M551", 2, 1, 0, "VT_I4", "1"},          // "Speed Unit"
        {"M551", 2, 2, 0, "VT_I4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.cc) + "/" + std::to_string(c.pc) + "/" +
                     std::to_string(c.id));
        VARIANT v;
        VariantInit(&v);
        const LONG code = m_service.GetPropertyValue(IndexOf(c.node), c.cc, c.pc, c.id, 0, &v);
        // An ID that is not used must give its own error code; there is no value to look at, so
        // the case ends here.
        if (c.value == nullptr) {
            EXPECT_EQ(code, CONFIGSERVICE_NO_PROPERTY);
            continue;
        }
        ASSERT_EQ(code, 0);
        // Checked apart from the value, because the scratch property below has the expected type
        // and could hide a variant of another one.
        EXPECT_EQ(v.vt, TypeCode(c.type));
        // Both values as the model writes them.
        CXmlPropertyCategory scratch(0, "scratch", FALSE);
        // One property takes the variant and the other the text, both of the same type, and the
        // texts they write are compared. So 181 as a VT_I4 and the string 181 count as equal
        // without converting by hand.
        auto* got = new CXmlProperty(0, "got", c.type);
        auto* want = new CXmlProperty(1, "want", c.type);
        scratch.AddChild(got);
        scratch.AddChild(want);
        got->SetInstanceVariant(0, &v, FALSE);
        want->SetInstanceValue(0, c.value, FALSE);
        EXPECT_EQ(got->GetInstance(0)->ValueToString(), want->GetInstance(0)->ValueToString());
        VariantClear(&v);
    }
}

TEST_F(SerialNodesTest, UnsupportedFormatTypeIsLoggedOnce) {
    int lines = 0;
    // Other lines of the build are passed over. TYPE3 is the only entry with format type 3, so one
    // line is expected even though the sensor still gets its node.
    for (const kelptest::LogLine& line : probesetuptest::LogLinesFrom(m_logLinesBefore)) {
        if (line.text != "Unsupported format type") continue;
        ++lines;
        EXPECT_EQ(line.level, 4);
        EXPECT_EQ(line.component, "Cprobesetup.dll");
        EXPECT_EQ(line.method, "CXmlLayoutSerial*, CXmlDefaultChannelSettings*)");
        EXPECT_EQ(line.category, "Error");
    }
    EXPECT_EQ(lines, 1);
}

// Through Init: the layout manager hands the serial layout over, and the serial nodes come first.
class SerialNodesInitTest : public probesetuptest::ProbesetupTest {};

// DG1 is added before the serial sensors, yet its node must come last: the order of the groups
// counts, not the order of adding.
TEST_F(SerialNodesInitTest, InitBuildsTheSerialNodesFirst) {
    SetLayout([](CXmlLayoutHardware& hardware) {
        probesetuptest::ClearGroups(hardware);
        probesetuptest::AddSensor(hardware.m_Digital, "DG1", "Switch", "SW-1", "3");
        MakeSerialLayout(hardware.m_Serial);
    });
    IConfigService* service = NewService();
    EXPECT_EQ(Init(service), 0);
    const std::vector<Lines> expected = ExpectedNodes();
    ASSERT_EQ(NodeCount(service), static_cast<LONG>(expected.size()) + 1);
    // Comparing the NODE line is enough here, as the rest of each table is checked in the fixture
    // above, where the nodes are built without Init.
    for (size_t i = 0; i < expected.size(); ++i) {
        const Lines lines = NodeLines(service, static_cast<LONG>(i));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], expected[i][0]);
    }
    const Lines last = NodeLines(service, static_cast<LONG>(expected.size()));
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last[0].rfind("NODE DG1|", 0), 0u) << last[0];
}

// The serial sensor service's reader finds every generic setting of a fresh node with its default,
// also the unregulated power of COM port 2.
TEST_F(SerialNodesTest, GenericNodeIsReadBackByTheSerialSensorReader) {
    for (const char* id : {"CUST", "DIM", "NMEA"}) {
        SCOPED_TRACE(id);
        CSerialSensorConfig config;
        Fetch(IndexOf(id), &config);
        // The starting values differ from the expected ones, so an argument that the reader leaves
        // alone makes its check fail. The checked variables further down start out wrong in the
        // same way.
        long baud = 0, dataBits = 0, stopBits = -1, parity = -1, flow = -1;
        EXPECT_TRUE(config.GetPortSettings(&baud, &dataBits, &stopBits, &parity, &flow));
        EXPECT_EQ(baud, 9600);
        EXPECT_EQ(dataBits, 8);
        EXPECT_EQ(stopBits, 0);
        EXPECT_EQ(parity, 0);
        EXPECT_EQ(flow, 0);

        BOOL power = FALSE, continuous = TRUE, softStart = TRUE, autoReset = FALSE, unregulated = TRUE;
        long warmup = 0, minOff = 0, softTime = 0;
        // Only a node on COM port 2 has the unregulated power row, so the longer call is made for
        // CUST and the plain one for the rest.
        if (std::string(id) == "CUST") {
            EXPECT_TRUE(config.GetPowerSettingsEx(&power, &continuous, &warmup, &minOff, &softStart, &softTime,
                                                  &autoReset, &unregulated));
            EXPECT_FALSE(unregulated);
        } else {
            EXPECT_TRUE(config.GetPowerSettings(&power, &continuous, &warmup, &minOff, &softStart, &softTime,
                                                &autoReset));
        }
        EXPECT_TRUE(power);
        EXPECT_FALSE(continuous);
        EXPECT_EQ(warmup, 1000);
        EXPECT_EQ(minOff, 500);
        EXPECT_FALSE(softStart);
        EXPECT_EQ(softTime, 500);
        EXPECT_TRUE(autoReset);

        long charDelay = -1, wakeDelay = 0;
        BOOL wake = TRUE;
        BYTE wakeChar = 0;
        EXPECT_TRUE(config.GetTransmitSettings(&charDelay, &wake, &wakeChar, &wakeDelay));
        EXPECT_FALSE(wake);
        EXPECT_EQ(wakeChar, '0');
        EXPECT_EQ(wakeDelay, 100);

        // Session and poll control are both switched off in a fresh node. The calls still have to
        // succeed, and the poll command comes back empty rather than as the x it started with.
        CString startup = "x", shutdown = "x";
        long startupTime = -1, shutdownTime = -1;
        EXPECT_TRUE(config.GetSensorSessionSettings(&startup, &startupTime, &shutdown, &shutdownTime));
        CString poll = "x", dataOff = "x";
        long inhibit = -1, dataOffTime = -1;
        EXPECT_TRUE(config.GetPollDataSettings(&poll, &inhibit, &dataOff, &dataOffTime));
        EXPECT_TRUE(poll.IsEmpty());

        long window = 0, useData = -1;
        EXPECT_TRUE(config.GetDataReceiveSettings(&window, &useData));
        EXPECT_EQ(window, 2000);
        EXPECT_EQ(useData, 0);

        BOOL escapes = TRUE, invalid = TRUE, trim = TRUE;
        long termination = 0;
        EXPECT_TRUE(config.GetFormatSettings(&escapes, &invalid, &termination, &trim));
        EXPECT_EQ(termination, 1);
        EXPECT_FALSE(escapes || invalid || trim);

        BOOL timing = TRUE, state = TRUE, comport = TRUE, msp = TRUE;
        long maxSize = 0;
        EXPECT_TRUE(config.GetDebugSettings(&timing, &state, &comport, &maxSize, &msp));
        EXPECT_FALSE(timing || state || comport || msp);
        EXPECT_EQ(maxSize, 100000);
    }
}

// The session and poll settings are read when switched on: the commands and times are where the
// reader looks for them ("Start up  Time" with two blanks).
TEST_F(SerialNodesTest, SessionAndPollSettingsAreReadWhenSwitchedOn) {
    const LONG node = IndexOf("CUST");
    // Config category 1 and instance 0 are the same for all calls; the caller gives the category
    // and row. The variant comes by value and is cleared here once, which frees the text of a
    // string, so the service must hold its own copy for the reading below to work.
    auto set = [&](LONG pc, LONG id, VARIANT value) {
        EXPECT_EQ(m_service.SetPropertyValue(node, 1, pc, id, 0, &value), 0) << pc << "/" << id;
        VariantClear(&value);
    };
    auto boolean = [](bool b) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BOOL;
        v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    };
    auto number = [](LONG n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    };
    auto text = [](const char* s) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = CStringToBSTR(s);
        return v;
    };
    set(4, 0, boolean(true));
    set(4, 1, text("START"));
    set(4, 2, number(1500));
    set(4, 3, text("STOP"));
    set(4, 4, number(700));
    set(5, 0, boolean(true));
    set(5, 1, text("?Q"));
    set(5, 2, number(250));
    set(5, 3, text("OFF"));

    CSerialSensorConfig config;
    Fetch(node, &config);
    CString startup, shutdown, poll, dataOff;
    long startupTime = 0, shutdownTime = 0, inhibit = 0, dataOffTime = -1;
    EXPECT_TRUE(config.GetSensorSessionSettings(&startup, &startupTime, &shutdown, &shutdownTime));
    EXPECT_EQ(startup, "START");
    // 1500 was written to row 2 of PC 4, between the two commands, and 700 to row 4; a reader that
    // looked under other names or IDs would swap or miss them.
    EXPECT_EQ(startupTime, 1500);
    EXPECT_EQ(shutdown, "STOP");
    EXPECT_EQ(shutdownTime, 700);
    EXPECT_TRUE(config.GetPollDataSettings(&poll, &inhibit, &dataOff, &dataOffTime));
    EXPECT_EQ(poll, "?Q");
    EXPECT_EQ(inhibit, 250);
    EXPECT_EQ(dataOff, "OFF");
}

// The model nodes carry the port and debug settings that the serial sensor reader reads for every
// model; their power settings are each model's own (its reader replaces the generic one).
TEST_F(SerialNodesTest, ModelNodesCarryThePortAndDebugSettingsOfTheSerialReader) {
    // The number of Flow Control choices for each node: 3 with HardWare, for WM2 in mode 2 and
    // M200 in mode 1, and 2 for the modes 0 and 3.
    const std::map<std::string, long> flowChoices = {{"WM2", 3}, {"THIES", 2}, {"SR50A", 2},
                                                     {"M200", 3}, {"M500", 2},  {"M551", 2}};
    for (const auto& [id, choices] : flowChoices) {
        SCOPED_TRACE(id);
        CSerialSensorConfig config;
        Fetch(IndexOf(id.c_str()), &config);
        long baud = 0, dataBits = 0, stopBits = -1, parity = -1, flow = -1;
        EXPECT_TRUE(config.GetPortSettings(&baud, &dataBits, &stopBits, &parity, &flow));
        EXPECT_EQ(baud, 9600);
        EXPECT_EQ(dataBits, 8);
        EXPECT_EQ(flow, 0);
        BOOL timing = TRUE, state = TRUE, comport = TRUE, msp = TRUE;
        long maxSize = 0;
        EXPECT_TRUE(config.GetDebugSettings(&timing, &state, &comport, &maxSize, &msp));
        EXPECT_EQ(maxSize, 100000);
        // No format settings: the reader keeps its defaults and does not fail.
        BOOL escapes = FALSE, invalid = FALSE, trim = FALSE;
        long termination = 1;
        EXPECT_TRUE(config.GetFormatSettings(&escapes, &invalid, &termination, &trim));
        // Config category 1 is User Maintenance. The cast gives null for a child of another class,
        // and the fatal check then stops the test before the pointer is used.
        const CXmlPropertyCategory* port = dynamic_cast<const CXmlPropertyCategory*>(
            config.GetConfigCategory(1)->GetChildByDescr("Port Settings"));
        ASSERT_NE(port, nullptr);
        const auto* flowControl = dynamic_cast<const CXmlProperty*>(port->GetChildByDescr("Flow Control"));
        ASSERT_NE(flowControl, nullptr);
        EXPECT_EQ(flowControl->GetEnumCount(), choices);
    }
}

}  // namespace serial_nodes_test
