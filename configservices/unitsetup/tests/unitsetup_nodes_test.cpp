// The device nodes against their definition tables, for a layout with every optional part and for
// a minimal one. The expected tables are typed here, independently of the builders' tables.
//
// Table text: "NODE id|Descr|ProdName|ProdNo|SerialNo|NodeTypeID", "CC id Descr", "PC id Descr"
// (a multi-instance category adds " [count n Rr Ww min..max]"), then one property per line:
//   ID|Descr|Type|Access|Default|Unit|Min|Max|Enum|Other
// Access "R%d" when the write level is below 1, else "R%dW%d"; Other: "dep N" (EnableDependencyID)
// and "fmt F" (Format). A multi-instance default lists every instance's value joined by ";".
#include <map>
#include <sstream>

#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "configservices/unitsetup/tests/UnitsetupTestSupport.h"

namespace unitsetup_nodes_test {

using namespace unitsetuptest;

// ---------------------------------------------------------------------------------------------
// Dumps

std::string TypeName(VARTYPE type) {
    // Static, so the map is built at the first call and shared by the later ones. A type that is
    // not listed comes out as "type" and its number, which shows up in a failed comparison instead
    // of stopping the dump.
    static const std::map<VARTYPE, std::string> names = {
        {VT_BSTR, "VT_BSTR"}, {VT_I4, "VT_I4"},   {VT_I2, "VT_I2"},
        {VT_UI1, "VT_UI1"},   {VT_R4, "VT_R4"},   {VT_BOOL, "VT_BOOL"},
        {VT_R8, "VT_R8"},     {static_cast<VARTYPE>(VT_ARRAY | VT_I2), "VT_I2 array"}};
    const auto it = names.find(type);
    return it != names.end() ? it->second : "type " + std::to_string(type);
}

// Levels 3 and 3 give "R3W3"; 1 and -1 give "R1", as does a write level of 0. The read level is
// printed in both cases.
std::string Access(LONG r, LONG w) {
    return w < 1 ? "R" + std::to_string(r) : "R" + std::to_string(r) + "W" + std::to_string(w);
}

// Builds the last field of a row. Dependency 0 is a real property ID, so a negative number stands
// for none. With both parts the text is "dep 0 fmt %.1f", in that order and with one space; with
// neither it is empty.
std::string Other(LONG dependency, const CString& format) {
    std::string other;
    if (dependency >= 0) other = "dep " + std::to_string(dependency);
    if (!format.IsEmpty()) other += std::string(other.empty() ? "" : " ") + "fmt " + format.str();
    return other;
}

// The value text of a default as the model gives it back for that type and format.
std::string Normalised(const std::string& text, VARTYPE type, const CString& format) {
    // Puts the text through a scratch property of the same type and format and reads it back. Both
    // sides of a comparison then carry the model's own spelling of a number, and the tables may
    // write 300 or 6.0 as is convenient.
    CXmlPropertyCategory category(0, "scratch", FALSE);
    auto* property = new CXmlProperty(0, "scratch", CString(), 1, -1, CString(), CString(), format);
    // Set before the value, because the text is to be taken as a value of this type.
    property->SetType(type);
    category.AddChild(property);
    property->SetInstanceValue(0, text.c_str(), FALSE);
    return property->GetInstance(0)->ValueToString().str();
}

// The ten fields in the order of the table text, with nine bars even where fields are empty.
// Expected pads its rows to the same shape, so a field added here must be added there too.
std::string Row(const CXmlProperty& p) {
    std::string values;
    // Joins the values of the instances with semicolons: three group names give "Main;Fast;Slow".
    // A property without instances, as in the sensor map, leaves the field empty.
    for (int k = 0; k < p.GetInstanceCount(); ++k)
        values += (k ? ";" : "") + p.GetInstance(k)->ValueToString().str();
    std::string enumText = p.GetEnumText().str();
    return std::to_string(p.GetID()) + "|" + p.GetDescr().str() + "|" + TypeName(p.GetType()) + "|" +
           Access(p.GetReadLevel(), p.GetWriteLevel()) + "|" + values + "|" + p.GetUnit().str() + "|" +
           p.GetMin().str() + "|" + p.GetMax().str() + "|" + enumText + "|" +
           Other(p.GetEnableDependencyID(), p.GetFormat());
}

// The node as table lines; config category 2 of modem nodes belongs to the data-output builders
// and is left out when skipSystem is set.
std::vector<std::string> Dump(const CXmlNodeConfig& node, bool skipSystem) {
    // Walks categories and properties in the order in which the node holds them. The result is
    // compared as a list, so a change of order fails just as a change of content does.
    std::vector<std::string> lines;
    lines.push_back("NODE " + node.GetNodeID().str() + "|" + node.GetDescr().str() + "|" + node.GetProdName().str() +
                    "|" + node.GetProdNo().str() + "|" + node.GetSerialNo().str() + "|" +
                    std::to_string(node.GetNodeTypeID()));
    for (int c = 0; c < node.GetChildCount(); ++c) {
        const CXmlConfigCategory* cc = node.GetConfigCategory(c);
        lines.push_back("CC " + std::to_string(cc->GetID()) + " " + cc->GetDescr().str());
        // Comes after the CC line is added, so the category's ID and name are still compared and
        // just its contents are left out.
        if (skipSystem && cc->GetID() == 2) continue;
        for (int i = 0; i < cc->GetChildCount(); ++i) {
            const CXmlPropertyCategory* pc = cc->GetPropertyCategory(i);
            std::string line = "PC " + std::to_string(pc->GetID()) + " " + pc->GetDescr().str();
            // The pointer is null for a category without an instance count, and its line then has
            // no bracket. The write level is printed as it is, so a fixed count reads "[count 3 R1
            // W-1 3..3]".
            if (const CXmlInstanceCount* count = pc->GetInstanceCountElement())
                line += " [count " + std::to_string(count->GetCount()) + " R" + std::to_string(count->GetReadLevel()) +
                        " W" + std::to_string(count->GetWriteLevel()) + " " + std::to_string(count->GetMin()) + ".." +
                        std::to_string(count->GetMax()) + "]";
            lines.push_back(line);
            for (int p = 0; p < pc->GetChildCount(); ++p) lines.push_back(Row(*pc->GetProperty(p)));
        }
    }
    return lines;
}

// Cuts at each separator and keeps empty fields, which the position-based rows depend on. Empty
// text gives an empty list.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline does not report an empty last field: "a|b|" would give two parts. This adds the
    // third.
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

// The expected text as lines, each property row padded to its ten fields and its default put in
// the model's value text.
std::vector<std::string> Expected(const std::string& text) {
    // Turns a typed table into the lines that Dump would give. NODE, CC and PC lines are taken as
    // they are; property rows are padded, and their default is rewritten by Normalised.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // rfind with position 0 looks at the start of the line alone, so this asks whether the
        // line begins with the word.
        if (line.rfind("NODE ", 0) == 0 || line.rfind("CC ", 0) == 0 || line.rfind("PC ", 0) == 0) {
            lines.push_back(line);
            continue;
        }
        std::vector<std::string> f = Split(line, '|');
        // Lets the tables leave off empty fields at the end: "0|Split Files|VT_BOOL|R3W3|true" has
        // five and gets five more. A row with more than ten would be cut, so a bar too many loses
        // its last field.
        f.resize(10);
        CString format;
        // The format runs to the end of the field. In "dep 0 fmt %.1f" the word is found at 6, and
        // 6 + 4 = 10 is where "%.1f" starts.
        if (const size_t at = f[9].find("fmt "); at != std::string::npos) format = f[9].substr(at + 4).c_str();
        const VARTYPE type = TypeCode(f[2]);
        // An empty default stays empty, whether the property has no instances or an empty text.
        // Array values are compared as typed, because their semicolons separate elements and not
        // instances.
        if (!f[4].empty() && !(type & VT_ARRAY)) {
            std::string values;
            // Text defaults are kept whole, as a semicolon may belong to the text;
            // "Main;Fast;Slow" still equals the joined instances. Other types are split, so
            // "300;300;300" is normalised value by value.
            const std::vector<std::string> parts = type == VT_BSTR ? std::vector<std::string>{f[4]} : Split(f[4], ';');
            for (size_t k = 0; k < parts.size(); ++k) values += (k ? ";" : "") + Normalised(parts[k], type, format);
            f[4] = values;
        }
        std::string joined;
        for (size_t k = 0; k < f.size(); ++k) joined += (k ? "|" : "") + f[k];
        lines.push_back(joined);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Expected tables

const std::string kBaudRates = "2400=2400;4800=4800;9600=9600;19200=19200;38400=38400;115200=115200";
const std::string kFlow2 = "None=0;XonXoff=1";
const std::string kFlow3 = "None=0;XonXoff=1;HardWare=2";

// Properties 1 to 4 of a serial port. Property 0, the baud rate, is written by the caller in front
// of this text, since its default and choices differ. The flag handshake adds the hardware choice
// to the flow control.
std::string SerialRows(bool handshake) {
    // Choices are written as text=value. The default of the stop bits is the value 0, which is the
    // choice "1", one stop bit.
    return "1|Data Bits|VT_I4|R3W3|8||||7=7;8=8\n"
           "2|Stop Bits|VT_I4|R3W3|0||||1=0;1.5=1;2=2\n"
           "3|Parity|VT_I4|R3W3|0||||None=0;Odd=1;Even=2;Mark=3;Space=4\n"
           "4|Flow Control|VT_I4|R3W3|0||||" +
           (handshake ? kFlow3 : kFlow2) + "\n";
}

// Begins a node and leaves configuration category 0 open: PC lines added right after this text
// belong to factory maintenance, until UserMandatory opens category 1. The first argument is the
// part of the NODE line after the word.
std::string Skeleton(const std::string& node, const std::string& prodName, const std::string& prodNo,
                     const std::string& descr) {
    // Product name and number are properties as well as part of the NODE line, so a caller gives
    // them twice and the two must agree.
    return "NODE " + node + "\nCC 0 Factory Maintenance\nPC 0 Mandatory\n0|Product Name|VT_BSTR|R1|" + prodName +
           "\n1|Product Number|VT_BSTR|R1|" + prodNo + "\n";
}

// Closes category 0 by opening category 1. Text added after it belongs to user maintenance, so
// factory categories must be added before this call.
std::string UserMandatory(const std::string& descr) {
    return "CC 1 User Maintenance\nPC 0 Mandatory\n0|Node Description|VT_BSTR|R1W3|" + descr + "\n";
}

// One hardware part as a factory category. The serial number is an integer while the product
// number and version are texts. The empty last field is a service entry with no value yet,
// writable at level 4.
std::string Part(int id, const std::string& key, const std::string& number, const std::string& serial,
                 const std::string& version) {
    return "PC " + std::to_string(id) + " " + key + "\n0|Product Number|VT_BSTR|R1|" + number +
           "\n1|Serial Number|VT_I4|R1|" + serial + "\n2|Version|VT_BSTR|R1|" + version +
           "\n3|Last Service|VT_BSTR|R1W4|\n";
}

// The two layouts differ in the identity, the list of parts, the sleep switch and the GPS sources.
// The rest of the platform node is the same text for both.
std::string PlatformNode(bool full) {
    // The ID is the product number and serial number joined by a hyphen, so these three lines have
    // to be changed together.
    const std::string id = full ? "42-7" : "KLP4100-1001";
    const std::string prodNo = full ? "42" : "KLP4100";
    const std::string serial = full ? "7" : "1001";
    std::string t = Skeleton(id + "|KELPSTREAM Platform|KELPSTREAM 4100|" + prodNo + "|" + serial + "|101",
                             "KELPSTREAM 4100", prodNo, "");
    // The full layout has three parts, the minimal one just the mainboard. The software category
    // keeps ID 4 in both, so the minimal node goes from 1 straight to 4.
    t += full ? Part(1, "Mainboard", "MB100", "40001", "2.1") + Part(2, "Extension board", "EB200", "17", "1.0") +
                    Part(3, "QD40KM73 Logger", "LM7140", "5", "3.3")
              : Part(1, "Mainboard", "MB100", "3", "2.1");
    t += R"(PC 4 Software
0|Image Name|VT_BSTR|R1|KELPSTREAM
1|Image Version|VT_I2 array|R1|1;0;0
PC 5 Watchdog Settings
0|Enable Watchdog|VT_BOOL|R4W4|true
1|Watchdog Awake Interval|VT_R4|R4W4|60|sec|||10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120|dep 0
2|Watchdog Sleep Interval|VT_R4|R4W4|3600|sec|||1 min=60;2 min=120;3 min=180;5 min=300;10 min=600;15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200|dep 0
3|Watchdog Feed Margin|VT_R4|R4W4|60|sec|||3 sec=30;5 sec=5;10 sec=10;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600;15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200|dep 0
PC 6 Display Temperature Settings
0|Display Disable Temperature|VT_R4|R4W4|-18.0|DegC|-30.0
PC 7 Error Handling
0|Scan Components for Crash|VT_BOOL|R4W4|true
1|Reset on Component Crash|VT_BOOL|R4W4|true
)";
    t += UserMandatory("KELPSTREAM Platform");
    // In the full layout sleep is off and the switch has no write level, "R3"; in the minimal one
    // it is on and writable. The remaining sleep settings are the same and follow below.
    t += full ? "PC 1 Sleep Settings\n0|Enable Sleep|VT_BOOL|R3|false\n"
              : "PC 1 Sleep Settings\n0|Enable Sleep|VT_BOOL|R3W3|true\n";
    t += R"(1|Idle Time before Sleep|VT_R4|R3W3|0|sec|||0 ms=0;500 ms=0.5;1 sec=1;2 sec=2;3 sec=3;4 sec=4;5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600|dep 0
2|Time Margin Before Wakeup|VT_R4|R3W3|2|sec|||1 sec=1;2 sec=2;3 sec=3;4 sec=4;5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600|dep 0
3|Minimum Sleep Time|VT_R4|R3W3|5|sec|||5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600|dep 0
PC 2 Display Power Settings
0|Enable Auto Display Off|VT_BOOL|R3W3|true
1|Display Off Wait Time|VT_R4|R3W3|60|sec|||5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600;15 min=900;20 min=1200;30 min=1800|dep 0
PC 3 Display User Interface
0|Disable User Interface|VT_BOOL|R3W3|false
PC 4 Oxbel Driver Settings
0|Default Power On|VT_BOOL|R3W3|true
1|Enable Soft Start|VT_BOOL|R3W3|true
2|Soft Start Time|VT_I4|R3W3|1000|ms||||dep 1
3|Debug Level|VT_I4|R3W3|0
PC 5 Oxbel Service Settings
0|Config Init Time Delay|VT_I4|R3W3|0|ms|0
PC 6 SD Card Settings
0|Enable Memory Notifications|VT_BOOL|R3W3|true
1|Memory Low Threshold|VT_I4|R3W3|10000|kB||||dep 0
PC 7 System Memory Settings
0|Enable Memory Notifications|VT_BOOL|R3W3|true
1|Memory Low Threshold|VT_I4|R3W3|2000|kB||||dep 0
PC 8 Power Settings
0|Enable Power Notifications|VT_BOOL|R3W3|true
1|Low Voltage Threshold|VT_R4|R3W3|11.0|V|6|||dep 0
2|High Voltage Threshold|VT_R4|R3W3|30.0|V||32||dep 0
PC 9 System Temperature Settings
0|Enable Temperature Notifications|VT_BOOL|R3W3|true
1|High Temperature Threshold|VT_R4|R3W3|80.0|DegC||||dep 0
PC 10 GPS Settings
)";
    // The choices come from the layout: the full one lists its GPS sources under their numbers, in
    // which 9 does not occur. The minimal layout has none, so "Not Selected" with -1 is the one
    // choice. The default is -1 in both.
    t += full ? "0|GPS Source|VT_I4|R3W3|-1||||Not Selected=-1;GTX One=0;GTX Two=1;H2221 One=2;H2221 Two=3;Mando=4;"
                "Atonis=5;Chronos=6;GPS A=7;GPS B=8;Weather GPS=10;Position=11\n"
              : "0|GPS Source|VT_I4|R3W3|-1||||Not Selected=-1\n";
    // Category 2 has a line of its own but no contents on this node. It must still be typed, since
    // Dump prints each configuration category, empty or not.
    t += R"(1|GPS Data Valid Period|VT_I4|R3W3|600|s
2|Enable GPS Time Sync|VT_BOOL|R3W3|true
3|Time Sync Threshold|VT_I4|R3W3|2|s|2|5
4|Full Time Sync Threshold|VT_I4|R3W3|5|s|3|60
PC 11 Debug Settings
0|Enable SystemManager Log|VT_BOOL|R3W3|false
1|Enable Memory Log|VT_BOOL|R3W3|false
2|Enable QD40KM73 Log|VT_BOOL|R3W3|false
3|Log Files Max Size|VT_I4|R3W3|100000|Bytes|-1|1000000
4|Enable QD40KM73 Demo Mode|VT_BOOL|R3W3|false
CC 2 System Configuration
CC 3 Deployment Settings
PC 0 Site Info
0|Owner|VT_BSTR|R1W1|
1|Location|VT_BSTR|R1W1|
2|Geographic Position|VT_BSTR|R1W1|
3|Vertical Position|VT_BSTR|R1W1|
4|Reference|VT_BSTR|R1W1|
)";
    return t;
}

// Identical in both layouts. The recording groups are fixed at three, with limits 3..3 and no
// write level, and their defaults list three values each. The sensor map starts at 0 instances and
// may grow to 255, so its two rows have no default.
const std::string kRecorderNode = Skeleton("TLX500-0|Multi Group Recorder|Multi Group Recorder|TLX500|0|200",
                                           "Multi Group Recorder", "TLX500", "") +
                                  UserMandatory("Multi Group Recorder") + R"(CC 2 System Configuration
CC 3 Deployment Settings
PC 0 Recording Groups [count 3 R1 W-1 3..3]
0|Group Name|VT_BSTR|R1W1|Main;Fast;Slow
1|Enabled|VT_BOOL|R1W1|true;true;true
2|Timing Method|VT_I2|R1W1|0;0;0
3|Group Interval|VT_R4|R1W1|300;300;300|sec|||2 sec=2;5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;6 min=360;10 min=600;15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200
4|Real-Time Output|VT_BOOL|R1W1|true;true;true
5|Start When Powered Up|VT_BOOL|R1W1|true;true;true
6|Include System Parameters|VT_BOOL|R1W1|true;false;false
7|Store To SD Card|VT_BOOL|R1W1|true;true;true
8|Interval Offset|VT_R4|R1W1|0.0;0.0;0.0|sec|0|3600
PC 1 Sensor Map [count 0 R1 W1 0..255]
0|Group Index|VT_I4|R1W1|
1|Sensor ID|VT_BSTR|R1W1|
)";

// Also identical in both layouts. The minimal-layout test writes to the session history size of
// this node and relies on its limits, 1 to 20, and on the place of its category directly after
// "Mandatory".
const std::string kStorageNode =
    Skeleton("VK250-0|Storage Manager|Storage Manager|VK250|0|210", "Storage Manager", "VK250", "") +
    UserMandatory("Storage Manager") + R"(PC 1 History Records
0|Session History Size|VT_I4|R3W3|10||1|20
PC 2 Root Folder
0|SD Card Root Folder|VT_BSTR|R3W3|Data
1|Limit Number of Sessions|VT_BOOL|R3W3|true
2|Maximum Number of Sessions|VT_I4|R3W3|100||0|100||dep 1
PC 3 Session Folders
0|Split Files|VT_BOOL|R3W3|true
1|Maximum File Size|VT_I4|R3W3|10000|kB|100|100000||dep 0
2|Maximum Records in Files|VT_I4|R3W3|100000||100|1000000||dep 0
CC 2 System Configuration
CC 3 Deployment Settings
)";

// The two categories of one modem channel, port and settings. Their IDs are left as the
// placeholder 0 because they depend on what stands before them; RealTimeNode passes the whole text
// through Numbered.
std::string RealTimeModem(int k, bool handshake, bool com2) {
    const std::string n = std::to_string(k);
    std::string t = "PC 0 Modem" + n + " COM Port\n"
                    "0|Baud Rate|VT_I4|R3W3|115200||||2400=2400;4800=4800;9600=9600;19200=19200;38400=38400;"
                    "57600=57600;115200=115200\n" +
                    SerialRows(handshake);
    t += "PC 0 Modem" + n + " Settings\n" + R"(0|Startup Time|VT_I4|R3W3|120000|ms|||10 sec=10000;20 sec=20000;30 sec=30000;1 min=60000;2 min=120000;3 min=180000;5 min=300000;10 min=600000
1|Minimum Off-Time|VT_I4|R3W3|5000|ms|||5 sec=5000;10 sec=10000;20 sec=20000;30 sec=30000;1 min=60000;2 min=120000;3 min=180000;5 min=300000;10 min=600000
2|Enable Power Control|VT_BOOL|R3W3|true
3|Continuous Power|VT_BOOL|R3W3|false|||||dep 2
)";
    // Property IDs are fixed, so on a port other than COM 2 the list goes from 3 to 5 and the
    // later rows keep their numbers.
    if (com2) t += "4|Use Unregulated Power|VT_BOOL|R3W3|false|||||dep 2\n";
    // A "dep" number is a property ID within the same category: 2 is "Enable Power Control" and 8
    // is "Send Wake up Char". Renumbering a row means changing the rows that depend on it.
    t += R"(5|Enable Soft Start|VT_BOOL|R3W3|false|||||dep 2
6|Soft Start Time|VT_I4|R3W3|500|ms||||dep 2
7|Enable Wake up from Sleep|VT_BOOL|R3W3|false
8|Send Wake up Char|VT_BOOL|R3W3|false
9|Wake up Char|VT_UI1|R3W3|48||0|255||dep 8
10|Wake up Char Delay|VT_I4|R3W3|100|ms|0|1000||dep 8
11|Send Feature on Startup|VT_BOOL|R3W3|true
12|Send Notification on Startup|VT_BOOL|R3W3|true
13|Enable Debug Log|VT_BOOL|R3W3|false
)";
    return t;
}

// The group choices add up as bits: groups 1, 2 and 3 are 1, 2 and 4, so 1 and 3 together are 5
// and 2 and 3 together are 6. The value for all of them is -1. The denominator depends on property
// 2 and starts at 2.
std::string DataOptions(const std::string& name) {
    return "PC 0 " + name + R"(
0|Recorder Groups|VT_I4|R2W2|-1||||All=-1;Group1=1;Group2=2;Group3=4;Group1+Group2=3;Group1+Group3=5;Group2+Group3=6
1|Override Forward Disabled Function|VT_BOOL|R2W2|false
2|Limit Record Frequency|VT_BOOL|R2W2|false
3|Records Denominator|VT_I4|R2W2|2||2|1800||dep 2
)";
}

// Category IDs in the texts above are placeholders ("PC 0"): they are numbered in order here.
std::string Numbered(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    // The ID that the next placeholder category gets. It restarts with each configuration category
    // and goes on from the last category seen, whether that one was typed or numbered here.
    int nextId = 0;
    while (std::getline(in, line)) {
        if (line.rfind("CC ", 0) == 0) nextId = -1;
        // Replaces the digit and keeps the rest: substr(4) of "PC 0 GPS" is " GPS". Property rows
        // begin with their ID and a bar, so they never match.
        if (line.rfind("PC 0 ", 0) == 0 && nextId >= 0) line = "PC " + std::to_string(nextId) + line.substr(4);
        // Typed IDs are kept and counted on from. After "PC 3 LAN Server Settings" the next is 4,
        // so the two categories of Modem1 get 4 and 5 and those of Modem2 get 6 and 7.
        if (line.rfind("PC ", 0) == 0) nextId = std::stoi(line.substr(3)) + 1;
        // Runs after the tests for PC lines, so the first placeholder of a new configuration
        // category becomes 0.
        if (line.rfind("CC ", 0) == 0) nextId = 0;
        out += line + "\n";
    }
    return out;
}

// The full layout adds the LAN server, two modem channels and the channel selection to a node that
// otherwise has the USB client as its one channel.
std::string RealTimeNode(bool full) {
    std::string t = Skeleton("QWN350-0|Real-Time Server|Real-Time Server|QWN350|0|221", "Real-Time Server",
                             "QWN350", "");
    // Has to stand between Skeleton and UserMandatory to land in configuration category 0.
    t += "PC 1 Advanced Debug\n0|Enable FTP Full Access|VT_BOOL|R4W4|false\n";
    t += UserMandatory("Real-Time Server");
    t += R"(PC 1 Common Settings
0|Rx Idle Time|VT_I4|R3W3|10000|ms|0|300000
1|Tx Idle Time|VT_I4|R3W3|2000|ms|0|300000
2|Enable Retransmit|VT_BOOL|R3W3|true
3|Retransmit Buffer Size|VT_I4|R3W3|2|||||dep 2
4|Enable Time Synchronization|VT_BOOL|R3W3|true
5|Enable Compression|VT_BOOL|R3W3|true
6|Compression Algorithm|VT_I4|R3W3|1||||RFC1951=1|dep 5
7|Reduced Data XML|VT_BOOL|R3W3|false
8|Enable Virtual FTP|VT_BOOL|R3W3|true
9|Protect Data Folder on FTP|VT_BOOL|R3W3|true|||||dep 8
10|Enable Debug Log|VT_BOOL|R3W3|false
11|Log Files Max Size|VT_I4|R3W3|100000|Bytes|-1|1000000
PC 2 USB Client Settings
0|Enable Debug Log|VT_BOOL|R3W3|false
)";
    if (full) {
        t += R"(PC 3 LAN Server Settings
0|Port|VT_I4|R3W3|61234||0|65535
1|Enable Keep Alive Detect|VT_BOOL|R3W3|true
2|Keep Alive Char|VT_UI1|R3|0||0|127
3|Keep Alive Time out|VT_I4|R3W3|10000|ms|1000|300000||dep 1
4|Enable Debug Log|VT_BOOL|R3W3|false
)";
        // Modem1 is on COM 1, without hardware flow control and unregulated supply; Modem2 is on
        // COM 2 and has both. Together they cover both values of each flag.
        t += RealTimeModem(1, false, false) + RealTimeModem(2, true, true);
    }
    t += "CC 2 System Configuration\nPC 0 Channel Selection\n";
    // The category "Channel Selection" is there in both layouts, but in the minimal one it has no
    // properties. The default master 0 is the choice "COM Port 1".
    if (full)
        t += "0|Enable COM Port|VT_BOOL|R2W2|true\n1|Enable LAN Server|VT_BOOL|R2W2|true\n"
             "2|Default Master|VT_I4|R2W2|0||||COM Port 1=0;LAN Server=1;COM Port 2=2\n";
    // The order counts: after "Channel Selection" with ID 0, the data options get 1 for USB, 2 for
    // LAN, then 3 and 4 for the modems.
    t += DataOptions("USB Client Data Options");
    if (full) t += DataOptions("LAN Server Data Options") + DataOptions("Modem1 Data Options") + DataOptions("Modem2 Data Options");
    t += "CC 3 Deployment Settings\n";
    return Numbered(t);
}

// A placeholder category, because it closes category 1 of each modem node and its ID depends on
// the number of categories before it: 5 for the null modem, 2 for a modem without settings of its
// own.
const std::string kDebugRows =
    "PC 0 Debug Settings\n0|Enable Debug Log|VT_BOOL|R3W3|false\n"
    "1|Log Files Max Size|VT_I4|R3W3|100000|Bytes|-1|1000000\n";

// The frame that the modem nodes share: identity, COM port, the type's own categories from own,
// then debug settings. An empty own is valid and leaves the common settings.
std::string ModemNode(const std::string& attributes, const std::string& typeDescr, const std::string& prodNo,
                      const std::string& descr, const std::string& baud, bool handshake, const std::string& own) {
    std::string t = Skeleton(attributes, typeDescr, prodNo, descr) + UserMandatory(descr);
    t += "PC 0 COM Port Settings\n0|Baud Rate|VT_I4|R3W3|" + baud + "||||" + kBaudRates + "\n" + SerialRows(handshake);
    // Category 2 ends at its header, because its contents are the data output. A node made from
    // this text has to be compared with skipSystem set.
    t += own + kDebugRows + "CC 2 System Configuration\nCC 3 Deployment Settings\n";
    return Numbered(t);
}

// Close to the modem channel of the Real-Time Server, but waking up from sleep is a setting of the
// ASCII commands here. The later IDs are therefore one lower, and the wake-up character depends on
// 7 instead of 8.
std::string NullModemRows(bool com2) {
    std::string t = R"(PC 0 Modem Settings
0|Startup Time|VT_I4|R3W3|120000|ms|||10 sec=10000;20 sec=20000;30 sec=30000;1 min=60000;2 min=120000;3 min=180000;5 min=300000;10 min=600000
1|Minimum Off-Time|VT_I4|R3W3|5000|ms|||5 sec=5000;10 sec=10000;20 sec=20000;30 sec=30000;1 min=60000;2 min=120000;3 min=180000;5 min=300000;10 min=600000
2|Enable Power Control|VT_BOOL|R3W3|true
3|Continuous Power|VT_BOOL|R3W3|false|||||dep 2
)";
    if (com2) t += "4|Use Unregulated Power|VT_BOOL|R3W3|false|||||dep 2\n";
    t += R"(5|Enable Soft Start|VT_BOOL|R3W3|false|||||dep 2
6|Soft Start Time|VT_I4|R3W3|500|ms||||dep 2
7|Send Wake up Char|VT_BOOL|R3W3|false
8|Wake up Char|VT_UI1|R3W3|48||0|255||dep 7
9|Wake up Char Delay|VT_I4|R3W3|100|ms|0|1000||dep 7
PC 0 ASCII Commands
0|Enable Commands|VT_BOOL|R3W3|true
1|Enable Wake up from Sleep|VT_BOOL|R3W3|true|||||dep 0
PC 0 Notifications
0|Enable Startup Message|VT_BOOL|R3W3|false
1|Enable Sleep/Awake Messages|VT_BOOL|R3W3|false
)";
    return t;
}

// The choices span the limits that both users of this list give, 300 to 86400 seconds. Their
// default of 14400 is the choice "4 hours".
const std::string kTxIntervals =
    "5 min=300;6 min=360;10 min=600;15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200;3 hours=10800;"
    "4 hours=14400;5 hours=18000;6 hours=21600;12 hours=43200;24 hours=86400";

// The two categories that close the configuration of both transmitter families. The GTX nodes have
// one more GPS property; the H-2221 nodes end at ID 1.
std::string GoesTail(bool gtx) {
    std::string t = "PC 0 Data Delivery\n0|Time Margin Before Tx|VT_I4|R3W3|60|s\n"
                    "PC 0 GPS\n0|Enable GPS Read|VT_BOOL|R3W3|true\n1|GPS Warm Up Time|VT_I4|R3W3|60|s||||dep 0\n";
    if (gtx) t += "2|Power Off GPS After Read|VT_BOOL|R3W3|true|||||dep 0\n";
    return t;
}

// Rows 0 to 8 are the same for both versions apart from names and bit rates, so their IDs are
// typed. The std::string around the first piece is needed, since two plain literals cannot be
// joined with a plus sign.
std::string GtxRows(bool v1) {
    std::string t = std::string("PC 0 ") + (v1 ? "GTX 1.0 Config" : "GTX Config") + "\n0|" +
                    (v1 ? "Configure GTX 1.0" : "Configure GTX") + "|VT_BOOL|R3W3|true\n" +
                    "1|Save to Flash|VT_BOOL|R3W3|true|||||dep 0\n2|" + (v1 ? "NESID" : "Platform ID") +
                    "|VT_BSTR|R3W3|00000002|8-hex||||dep 0\n3|Bit Rate|VT_I4|R3W3|300||||" +
                    (v1 ? "100=100;300=300;1200=1200" : "300=300;1200=1200") + "|dep 0\n" +
                    "4|Channel Number|VT_I4|R3W3|1||1|266||dep 0\n"
                    "5|Timed Tx Interval|VT_I4|R3W3|14400|s|300|86400|" + kTxIntervals + "|dep 0\n"
                    "6|First Timed Tx|VT_I4|R3W3|0|s|0|86399||dep 0\n"
                    "7|Timed Window Length|VT_I4|R3W3|5|s|5|240||dep 0\n"
                    "8|Timed Window Position|VT_I4|R3W3|0||||Top=0;Center=1|dep 0\n";
    // From here the IDs are counted, because 1.0 has two extra rows that move the rest. "Timed
    // Data Format" is 11 in version 1.0 and 9 in 2.0, and "Power Up Enable" is 17 and 15.
    int id = 9;
    // Captures the text and the counter by reference: each call appends a row and uses up one ID,
    // so the order of the calls below is the order of the IDs.
    const auto row = [&](const std::string& rest) { t += std::to_string(id++) + "|" + rest + "\n"; };
    if (v1) {
        row("Timed Preamble|VT_I4|R3W3|0||||Short=0;Long=1|dep 0");
        row("Timed Interleaver|VT_I4|R3W3|2||||Short=0;Long=1;None=2|dep 0");
    }
    row("Timed Data Format|VT_I4|R3W3|0||||ASCII=0;Pseudo-Binary=1|dep 0");
    // The power range differs by version: 1 to 12 W with default 6 for 1.0, 0.1 to 5 W with
    // default 5 for 2.0. The format in the last field is also what Expected uses to spell the
    // default.
    row(v1 ? "Tx Power|VT_R4|R3W3|6.0|W|1.0|12.0||dep 0 fmt %.1f" : "Tx Power|VT_R4|R3W3|5.0|W|0.1|5.0||dep 0 fmt %.1f");
    row("Number of Tx per GPS Sync|VT_I4|R3W3|1|||||dep 0");
    row("TCXO Cal Interval|VT_I4|R3W3|30|Days||||dep 0");
    row("OCXO Cal Interval|VT_I4|R3W3|30|Days||||dep 0");
    row("GPS Time Sync Time Out|VT_I4|R3W3|15|min||||dep 0");
    row("Power Up Enable|VT_BOOL|R3W3|true");
    return t + GoesTail(true);
}

// The window alignment is numbered the other way round from the GTX window position: the default 0
// is "Center" here and "Top" there.
std::string H2221Rows(bool v1) {
    std::string t = "PC 0 H-2221 Config\n0|Configure H-2221|VT_BOOL|R3W3|true\n"
                    "1|Platform ID|VT_BSTR|R3W3|00000002|8-hex||||dep 0\n"
                    "2|Timed Tx Interval|VT_I4|R3W3|14400|s|300|86400|" + kTxIntervals + "|dep 0\n"
                    "3|Offset Time|VT_I4|R3W3|0|s|0|86399||dep 0\n"
                    "4|Timed Channel|VT_I4|R3W3|1||1|266||dep 0\n"
                    "5|Timed Bps|VT_I4|R3W3|300||||100=100;300=300;1200=1200|dep 0\n"
                    "6|Timed Window Length|VT_I4|R3W3|5|s|5|240||dep 0\n"
                    "7|Timed Window Align|VT_I4|R3W3|0||||Center=0;Top=1|dep 0\n"
                    "8|Timed Empty Buffer Mode|VT_I4|R3W3|0||||NoTX=0;Nulls=1;MSG=2|dep 0\n";
    // Both models have 14 rows but in a different order, so the IDs from 9 on are typed for each.
    // "Tx Power" is 13 for model 1 and 12 for model 2, which adds "Tx Power L" after it.
    if (v1)
        t += "9|Timed Preamble|VT_I4|R3W3|0||||Short=0;Long=1|dep 0\n"
             "10|Timed Interleaver|VT_I4|R3W3|0||||Short=0;Long=1;None=2|dep 0\n"
             "11|Timed Data Format|VT_I4|R3W3|0||||ASCII=0;Pseudo-Binary=1|dep 0\n"
             "12|GPS Sync Rate|VT_I4|R3W3|12|h|0|24||dep 0\n"
             "13|Tx Power|VT_R4|R3W3|11.2|W|1|11.2||dep 0 fmt %.1f\n";
    else
        t += "9|Timed Buffer Mode|VT_I4|R3W3|0||||Clear=0;Keep=1|dep 0\n"
             "10|Timed Data Format|VT_I4|R3W3|0||||ASCII=0;Pseudo-Binary=1|dep 0\n"
             "11|GPS Sync Rate|VT_I4|R3W3|12|h|0|24||dep 0\n"
             "12|Tx Power|VT_R4|R3W3|5.6|W|1|8||dep 0 fmt %.1f\n"
             "13|Tx Power L|VT_R4|R3W3|1.4|W|1|2.8||dep 0 fmt %.1f\n";
    return t + GoesTail(false);
}

// On COM 2 the IDs run 0 to 3; on another port 1 is left out and the others keep their numbers.
// Power control is off by default, unlike in the null modem.
std::string GpsPower(bool com2) {
    std::string t = "PC 0 Power Settings\n0|Enable Power Control|VT_BOOL|R3W3|false\n";
    if (com2) t += "1|Use Unregulated Power|VT_BOOL|R3W3|false|||||dep 0\n";
    return t + "2|Continuous Power|VT_BOOL|R3W3|false|||||dep 0\n3|Warm up Time|VT_I4|R3W3|60|s||||dep 0\n";
}

// The wait before the reboot is limited to 1800 to 86400 seconds, and its first and last choices,
// 30 minutes and 24 hours, are these limits. The default 10800 is three hours. Continuous power
// has no dependency on this node.
const std::string kIridiumRows = R"(PC 0 Modem Settings
0|Radio Operation Timeout|VT_I4|R3W3|60||0|300
1|Retransmission Attempts|VT_I4|R3W3|5||0|10
2|Retransmission Interval|VT_I4|R3W3|120|s|10|300
3|Enable Incoming Messages|VT_BOOL|R3W3|true
4|Check Messages at Startup|VT_BOOL|R3W3|false|||||dep 3
5|AutoReboot On Lost Communication|VT_BOOL|R3W3|true
6|Wait Time Before AutoReboot|VT_I4|R3W3|10800|s|1800|86400|30 min=1800;1 hour=3600;3 hours=10800;6 hours=21600;12 hours=43200;24 hours=86400|dep 5
PC 0 Power Settings
0|Enable Power Control|VT_BOOL|R3W3|true
1|Continuous Power|VT_BOOL|R3W3|false
2|Warm up Time|VT_I4|R3W3|30|s|1|60
)";

// The port number serves as serial number, as the end of the ID and in the description: port 4
// with "Sonde" begins "DJ450-4|Sonde on COM4". Category IDs are typed out, so this text does not
// go through Numbered.
std::string RoutingNode(int port, const std::string& descr, bool handshake) {
    const std::string n = std::to_string(port);
    std::string t = Skeleton("DJ450-" + n + "|" + descr + " on COM" + n + "|Routing Port|DJ450|" + n + "|223",
                             "Routing Port", "DJ450", "") +
                    UserMandatory(descr + " on COM" + n);
    // The idle times default to 2000 for receiving and 10000 for sending, the reverse of the
    // Real-Time Server's common settings.
    t += "PC 1 COM" + n + " Port Settings\n0|Baud Rate|VT_I4|R3W3|115200||||" + kBaudRates + "\n" +
         SerialRows(handshake) + "5|Rx Idle Time|VT_I4|R3W3|2000|ms|0|300000\n6|Tx Idle Time|VT_I4|R3W3|10000|ms|0|300000\n";
    t += R"(PC 2 Power Settings
0|Enable Power Control|VT_BOOL|R3W3|false
PC 3 Wake up Settings
0|Enable Wake up from Sleep|VT_BOOL|R3W3|true
1|Send Wake up Char|VT_BOOL|R3W3|false
2|Wake up Char|VT_UI1|R3W3|48||0|255||dep 1
3|Wake up Char Delay|VT_I4|R3W3|100|ms|0|1000||dep 1
PC 4 Routing Settings
0|Routing Channel|VT_I4|R3W3|1||||USB Client=2;COM Port=0;LAN Server=1
1|Message Format|VT_I4|R3W3|1||||All chars(Base64)=0;KELP Real-Time Format=1;Custom Format=2
2|Custom Format Delimiter|VT_I4|R3W3|0||||CR+LF=0;CR=1;LF=2
PC 5 Debug Settings
0|Enable Debug Log|VT_BOOL|R3W3|false
1|Log Files Max Size|VT_I4|R3W3|100000|Bytes|-1|1000000
CC 2 System Configuration
CC 3 Deployment Settings
)";
    return t;
}

// Node, and whether its config category 2 is the data-output builders' (left out).
struct ExpectedNode {
    std::string text;
    // False for the fixed nodes and the routing ports, whose category 2 is written out in their
    // tables, even where it is empty.
    bool skipSystem = false;
};

// The order is part of the expectation: CheckNodes compares entry i with the service's node i.
// Fixed nodes come first, then modems, then routing ports, so a new entry must go where the
// service puts its node.
std::vector<ExpectedNode> FullLayoutNodes() {
    // Builds the NODE attributes from the parts, so that type and product number are typed once
    // and used both there and in the factory category.
    const auto modem = [](const std::string& id, const std::string& descr, const std::string& type,
                          const std::string& prodNo, const std::string& serial, int nodeType, const std::string& baud,
                          bool handshake, const std::string& own) {
        return ExpectedNode{ModemNode(id + "|" + descr + "|" + type + "|" + prodNo + "|" + serial + "|" +
                                          std::to_string(nodeType),
                                      type, prodNo, descr, baud, handshake, own),
                            true};
    };
    return {
        {PlatformNode(true)},
        {kRecorderNode},
        {kStorageNode},
        {RealTimeNode(true)},
        modem("BX050-1", "Null Modem #1", "Null Modem", "BX050", "1", 226, "9600", true, NullModemRows(true)),
        modem("GTX10-2", "GTX One #2", "MicroCom GOES Transmitter v1.0", "GTX10", "2", 224, "9600", false, GtxRows(true)),
        modem("GTX20-3", "GTX Two #3", "MicroCom GOES Transmitter v2.0", "GTX20", "3", 224, "9600", false,
              GtxRows(false)),
        modem("H2221-4", "H2221 One #4", "Waterlog GOES Transmitter v1", "H2221", "4", 224, "9600", false,
              H2221Rows(true)),
        modem("H2221-5", "H2221 Two #5", "Waterlog GOES Transmitter v2", "H2221", "5", 224, "9600", false,
              H2221Rows(false)),
        modem("MANDO-303-6", "Mando #6", "Mando AIS AtoN Transponder", "MANDO-303", "6", 222, "38400", false,
              "PC 0 Power Settings\n0|Enable Power|VT_BOOL|R3W3|false\n"),
        modem("PMAPI-7", "Atonis #7", "PMAPI ATONIS Pro Transponder", "PMAPI", "7", 222, "38400", false, ""),
        modem("SRT-8", "Chronos #8", "Chronos AIS AtoN Type3 Transponder", "SRT", "8", 222, "38400", false,
              "PC 0 GPS and Time Sync Settings\n0|Enable Wakeup for GPS and Time Sync|VT_BOOL|R3W3|true\n"
              "PC 0 AIS Transmission\n0|Transmit Schedule|VT_I4|R3W3|1||||On Recorder Inteval=0;After Valid GPS "
              "Message=1\n"),
        modem("GPS-9", "GPS A #9", "GPS Receiver", "GPS", "9", 225, "38400", false, GpsPower(true)),
        modem("GPS-10", "GPS B #10", "GPS Receiver", "GPS", "10", 225, "38400", false, GpsPower(false)),
        modem("PYR650-11", "GSM #11", "GSM SMS Modem", "PYR650", "11", 222, "9600", false, ""),
        modem("IR9602-12", "Iridium #12", "Iridium 9602 Transceiver", "IR9602", "12", 224, "19200", true, kIridiumRows),
        {RoutingNode(4, "Sonde", true)},
        {RoutingNode(7, "Winch", false)},
    };
}

std::vector<ExpectedNode> MinimalLayoutNodes() {
    std::string rts = RealTimeNode(false);
    // The recorder and storage texts are the very ones of the full layout; the platform and
    // Real-Time Server texts are the reduced ones. No entry skips category 2, so it is compared on
    // each of the four.
    return {{PlatformNode(false)}, {kRecorderNode}, {kStorageNode}, {rts}};
}

// Fetches the nodes by position and compares each dump with its table. The ASSERT macros leave
// this function alone, so a caller goes on after a failure here.
void CheckNodes(IConfigService* service, const std::vector<ExpectedNode>& expected) {
    LONG count = -1;
    LONG code = -1000;
    ASSERT_EQ(service->GetNumberOfNodes(&count, &code), S_OK);
    // Network-service nodes (LAN chip) come after the routing ports; they are not checked here.
    std::string ids;
    // This first pass collects the node IDs for the message of the count check. A node that cannot
    // be fetched or read back is left out of that list and is not an error yet.
    for (LONG i = 0; i < count; ++i) {
        CComVariant v;
        CXmlNodeConfig node;
        if (service->GetNodeConfigObject(i, &v, &code) == S_OK && RetrieveVARClass(&node, &v))
            ids += node.GetNodeID().str() + " ";
    }
    // A lower limit, because further nodes may follow those of the tables. A test that needs the
    // exact number has to check it itself.
    ASSERT_GE(count, static_cast<LONG>(expected.size())) << ids;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("node " + std::to_string(i));
        CComVariant v;
        ASSERT_EQ(service->GetNodeConfigObject(static_cast<LONG>(i), &v, &code), S_OK);
        ASSERT_EQ(code, 0);
        // A new node for each position, so nothing read from one object can be left over in the
        // next.
        CXmlNodeConfig node;
        ASSERT_TRUE(RetrieveVARClass(&node, &v));
        // Compares lists of lines, so a failure shows the rows that differ and not one long text.
        EXPECT_EQ(Dump(node, expected[i].skipSystem), Expected(expected[i].text));
    }
}

// Takes the shared fixture as it is, under a suite name of its own.
class UnitsetupNodesTest : public UnitsetupTest {};

TEST_F(UnitsetupNodesTest, FullLayoutGivesEveryNodeOfItsTables) {
    SetLayout(MakeFullLayout);
    LONG code = -1000;
    IConfigService* service = InitService(&code);
    ASSERT_EQ(code, 0);
    CheckNodes(service, FullLayoutNodes());
    // The repeated modem and routing port were logged and passed over.
    int skipped = 0;
    // Goes through the whole log, so the count holds as long as the log has no such lines from
    // elsewhere. Component, category and text must each match.
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.component == "unitsetup.dll" && line.category == "Configuration" &&
            line.text.find("of an earlier node; skipped") != std::string::npos)
            ++skipped;
    // Exactly two: a repeated device must be logged once, and no other device may be taken for a
    // repeat.
    EXPECT_EQ(skipped, 2);
}

TEST_F(UnitsetupNodesTest, MinimalLayoutGivesTheFourFixedNodes) {
    SetLayout(MakeMinimalLayout);
    LONG code = -1000;
    IConfigService* service = InitService(&code);
    ASSERT_EQ(code, 0);
    // CheckNodes accepts extra nodes at the end, so the exact number is checked here.
    EXPECT_EQ(NodeCount(service), 4);
    CheckNodes(service, MinimalLayoutNodes());
    // A second Init is refused and changes nothing.
    ASSERT_EQ(service->Init(&code), S_OK);
    // The call itself returns S_OK; the refusal is in the code. Checks of this interface need both
    // values.
    EXPECT_EQ(code, -9);
    EXPECT_EQ(NodeCount(service), 4);

    // A flashed value is the next service's value; a value out of range is refused.
    CComVariant size(static_cast<LONG>(15));
    // Node 2 is the storage manager; configuration category 1, property category 1 and property 0
    // lead to "Session History Size". Its limits are 1 to 20, so 15 is accepted and 21, just past
    // the end, is not.
    ASSERT_EQ(service->SetPropertyValue(2, 1, 1, 0, 0, size, &code), S_OK);
    EXPECT_EQ(code, 0);
    CComVariant tooLarge(static_cast<LONG>(21));
    ASSERT_EQ(service->SetPropertyValue(2, 1, 1, 0, 0, tooLarge, &code), S_OK);
    EXPECT_EQ(code, -214);
    // Flashed after the refused write, so the 15 read below also shows that the refusal left the
    // earlier value in place.
    ASSERT_EQ(service->FlashConfiguration(2, &code), S_OK);
    EXPECT_EQ(code, 0);
    // A new service, so the value has to come from what was flashed and not from the first
    // service's memory.
    IConfigService* next = InitService(&code);
    EXPECT_EQ(code, 0);
    CComVariant value;
    ASSERT_EQ(next->GetPropertyValue(2, 1, 1, 0, 0, &value, &code), S_OK);
    EXPECT_EQ(code, 0);
    // Checked before the value, because lVal has a meaning just for a VARIANT of this type.
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 15);
}

// The layout manager's modem types are its own list, so a type that this service does not know can
// only come from a layout handed to the builders directly, as one of a newer layout manager would.
// Such a modem gets its node with the settings every modem has, and an error line.
TEST(ModemNodeBuilder, AModemOfAnUnknownTypeGetsTheCommonSettingsAndAnErrorLine) {
    // The layouts are filled by hand, with no more than the modem builder is given here: the
    // instrument's identity, two modem types, one data protocol and two modems.
    CXmlLayoutInstrument instrument;
    instrument.m_ProductNumber.SetValue("KLP4100");
    instrument.m_SerialNumber.SetValue("1001");
    CXmlLayoutCommunication communication;
    communication.m_ModemTypes.Add(new CXmlLayoutModemType(0, "Null Modem", "", "BX050"));
    // A type number that the builder has no settings for, with a description and product number
    // that should still reach the node.
    communication.m_ModemTypes.Add(new CXmlLayoutModemType(99, "Future Modem", "", "FUT"));
    communication.m_DataProtocols.Add(new CXmlLayoutDataProtocol(0, "XML", "", "1"));
    communication.m_Modems.Add(Modem("Future", "FUT", "1", 99, 3, 0, 0));
    // A known type placed after the unknown one. Its node proves that the builder goes on, and it
    // serves as the pattern for the data output.
    communication.m_Modems.Add(Modem("Null Modem", "BX050", "2", 0, 5, 0, 0));

    // Remembered so that the check at the end counts the lines of this test and not earlier ones.
    const size_t linesBefore = kelptest::LogLines().size();
    // Uses the class itself and not the interface, as the layouts are handed in directly and a
    // single builder step is run.
    CConfigServiceImplement service;
    service.AdoptLayouts(instrument, communication);
    ASSERT_TRUE(service.GenerateModemConfig());

    // Lists the property category names of one configuration category, in order. If the node has
    // no such category the list is empty, which the comparison further down has to guard against.
    const auto categories = [](const CXmlNodeConfig* node, LONG configCategory) {
        std::vector<std::string> names;
        const CXmlConfigCategory* cc = node->GetConfigCategory(configCategory);
        for (int i = 0; cc != nullptr && i < cc->GetChildCount(); ++i)
            names.push_back(cc->GetPropertyCategory(i)->GetDescr().str());
        return names;
    };
    const CXmlNodeConfig* future = service.GetNodeConfig("FUT-1");
    ASSERT_NE(future, nullptr);
    // The description is the modem's name and its serial number, here "1", joined by " #".
    EXPECT_EQ(future->GetDescr().str(), "Future #1");
    EXPECT_EQ(future->GetProdName().str(), "Future Modem");
    // No category stands between the COM port and the debug settings, the place where a known type
    // has its own.
    EXPECT_EQ(categories(future, 1), (std::vector<std::string>{"Mandatory", "COM Port Settings", "Debug Settings"}));
    // Its data output is that of its data protocol, as for any modem.
    EXPECT_EQ(categories(future, 2), categories(service.GetNodeConfig("BX050-2"), 2));
    // Needed next to the comparison above: two empty lists would be equal, and a data output
    // missing from both nodes would pass.
    EXPECT_FALSE(categories(future, 2).empty());
    // The modem after it is built as usual.
    EXPECT_EQ(categories(service.GetNodeConfig("BX050-2"), 1),
              (std::vector<std::string>{"Mandatory", "COM Port Settings", "Modem Settings", "ASCII Commands",
                                        "Notifications", "Debug Settings"}));

    const std::vector<kelptest::LogLine> lines = kelptest::LogLines();
    // One line in all: the unknown type is reported once and the null modem adds none. Being an
    // ASSERT, it also makes sure that there is a last line to look at.
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_EQ(lines.back().level, 4);
    EXPECT_EQ(lines.back().component, "unitsetup.dll");
    EXPECT_EQ(lines.back().method, "GenerateModemConfig()");
    EXPECT_EQ(lines.back().text, "Unknown modem type");
}

}  // namespace unitsetup_nodes_test
