// The nodes of the installed-sensors service against their definition tables, for a layout with
// pulse-format, analog and digital sensors of every channel kind, fetched from the layout manager
// and built with a channel-defaults file. The expected tables are typed here, independently of
// the builders' tables (see ProbesetupTestSupport.h for the line format).
#include "configservices/probesetup/tests/ProbesetupTestSupport.h"

namespace probesetup_nodes_test {

using namespace probesetuptest;

// The channel defaults: two entries for KP430 (the first one counts), an element of another name
// inside an entry, and an entry whose product number differs from a sensor's only in case.
const char* const kChannelDefaults =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<DefaultChannelSettings>\r\n"
    " <Sensor><ProductNumber>KP430</ProductNumber><Remark>skipped</Remark><Channels>\r\n"
    "  <Channel><Name>Pressure</Name><Unit>dbar</Unit><RangeMin>0</RangeMin><RangeMax>600</RangeMax>"
    "<Coeff1>0.5</Coeff1></Channel>\r\n"
    "  <Channel><Name>Temperature</Name><Unit>\xC2\xB0" "C</Unit><RangeMin>-2</RangeMin><RangeMax>35</RangeMax>"
    "<Coeff3>0.25</Coeff3><Coeff2></Coeff2><Coeff1>2</Coeff1><Coeff0>-1.5</Coeff0></Channel>\r\n"
    " </Channels></Sensor>\r\n"
    " <Sensor><ProductNumber>KP430</ProductNumber><Channels>\r\n"
    "  <Channel><Name>Depth</Name><Unit>m</Unit><Coeff1>9</Coeff1></Channel>\r\n"
    " </Channels></Sensor>\r\n"
    " <Sensor><ProductNumber>kx999</ProductNumber><Channels>\r\n"
    "  <Channel><Name>Temperature</Name><Unit>K</Unit></Channel>\r\n"
    " </Channels></Sensor>\r\n"
    "</DefaultChannelSettings>\r\n";

// Pulse-format: Q1 with an entry (Pressure matches, Depth does not), Q2 without one; analog: A1
// with channels 2 and 5 (a channel of "a1" between them belongs to nobody), A2 with one channel;
// digital: D1 with a logic, a frequency, two rain-fall channels and one of an unknown type, D2
// without channels.
void MakeLayout(CXmlLayoutHardware& hardware) {
    ClearGroups(hardware);
    // The module is marked as installed by name. ASSERT_NE leaves just this function, which has to
    // return void for that: without the part the sensors below would be missing and the node count
    // in the test would fail.
    CXmlLayoutInstrumentPart* module = hardware.m_Instrument.m_Parts.FindPart("QD40KM73 Logger");
    ASSERT_NE(module, nullptr);
    module->m_Installed.SetBool(TRUE);

    CXmlLayoutSensorGroupDef& qd = hardware.m_QD40KM73;
    // The last argument becomes the node type, 40 in the NODE line; sensors added without one,
    // such as Q2, show -1.
    AddSensor(qd, "Q1", "Pressure Probe", "KP430", "31", 40);
    AddSensor(qd, "Q2", "Thermistor", "KX999", "32");
    AddChannel(qd, "Q1", "Pressure", 2);
    AddChannel(qd, "Q2", "Temperature", 3);
    // No sensor has the ID Q3, so this channel must turn up in no node. It also parts the two
    // channels of Q1, which have to be gathered by sensor ID and still come out in layout order.
    AddChannel(qd, "Q3", "Ghost", 4);
    AddChannel(qd, "Q1", "Depth", 5);

    CXmlLayoutSensorGroupDef& analog = hardware.m_Analog;
    AddSensor(analog, "A1", "Analog Probe", "AP100", "11", 12);
    AddSensor(analog, "A2", "Level Gauge", "LG1", "12");
    AddChannel(analog, "A1", "Voltage", 2);
    AddChannel(analog, "a1", "Stray", 1);
    AddChannel(analog, "A2", "Level", 3);
    // Channels 2 and 5 come back in the choices of Power Channel as ANALOG PWR 2 and ANALOG PWR 5,
    // with the first, 2, as the default. A2 has the single channel 3, so there is nothing to
    // choose and the property can't be written.
    AddChannel(analog, "A1", "Current", 5);

    CXmlLayoutSensorGroupDef& digital = hardware.m_Digital;
    AddSensor(digital, "D1", "Switch Box", "SB1", "21");
    AddSensor(digital, "D2", "Spare Input", "SB2", "22");
    // The last argument picks the kind: 0 logic, 1 frequency, 2 rain-fall. The 7 further down is
    // none of these, and its channel leaves one log line and no output switch.
    AddChannel(digital, "D1", "Door", 1, 0);
    AddChannel(digital, "D1", "Flow", 2, 1);
    AddChannel(digital, "D1", "Rain A", 3, 2);
    AddChannel(digital, "D1", "Odd", 4, 7);
    // It shares number 4 with the channel of unknown type before it and must still get its full
    // set of categories.
    AddChannel(digital, "D1", "Rain B", 4, 2);
}

// The skeleton's lines up to config category 1's "Mandatory".
std::vector<std::string> Head(const std::string& id, const std::string& name, const std::string& number,
                              const std::string& serial, const std::string& type) {
    // The description joins name and serial number: Thermistor and 32 give Thermistor #32. The
    // lines stop inside config category 1, so whatever the caller appends next, from PC 1 on,
    // still belongs to User Maintenance.
    const std::string descr = name + " #" + serial;
    return {"NODE " + id + "|" + descr + "|" + name + "|" + number + "|" + serial + "|" + type + "|sensor",
            "CC 0 Factory Maintenance",
            "PC 0 Mandatory",
            "0|Product Name|VT_BSTR|R1|" + name,
            "1|Product Number|VT_BSTR|R1|" + number,
            "CC 1 User Maintenance",
            "PC 0 Mandatory",
            "0|Node Description|VT_BSTR|R1W3|" + descr};
}

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

// A row ends at its last filled field, so an empty default leaves four fields. Neither analog
// product number has an entry in the defaults file, so unit and range stay empty and both
// coefficient sets keep 0;1;0;0.
const std::vector<std::string> kAnalogCalculations = {
    "0|Unit|VT_BSTR|R3W3",
    "1|Range Min|VT_BSTR|R3W3",
    "2|Range Max|VT_BSTR|R3W3",
    "3|Use Inverse Polynomial|VT_BOOL|R3W3|false",
    "4|Coefficients Set1|VT_ARRAY | VT_R4|R3W3|0;1;0;0",
    "5|Set2 Enabled|VT_BOOL|R3W3|false",
    "6|Coefficients Set2|VT_ARRAY | VT_R4|R3W3|0;1;0;0",
    "7|Set2 Threshold|VT_R4|R3W3|0",
};
// The fields after the access are default, unit, minimum and maximum: 12 samples, no unit, 2 to
// 63. A frequency channel has other rows with a default of 10, so its table is written out in
// place.
const std::vector<std::string> kAnalogStatistics = {
    "0|Enable Average|VT_BOOL|R2W2|true",
    "1|Enable MinMax|VT_BOOL|R2W2|true",
    "2|Enable Time Series|VT_BOOL|R2W2|true",
    "3|No Of Samples|VT_I4|R2W2|12||2|63",
};
// Shared by pulse-format channels without a matching default and by frequency channels. A channel
// that has a match is spelled out in its own node table.
const std::vector<std::string> kFixedCalculations = {
    "0|Unit|VT_BSTR|R3W3",
    "1|Range Min|VT_BSTR|R3W3",
    "2|Range Max|VT_BSTR|R3W3",
    "3|Coefficients|VT_ARRAY | VT_R4|R3W3|0;1;0;0",
};
const std::vector<std::string> kFilter = {"0|Minimum Pulse Spacing|VT_R4|R3W3|1000|ms"};
// Rain-fall channels start with a unit and range already filled in, and have Unit/Pulse as a VT_R8
// in place of the coefficients.
const std::vector<std::string> kRainCalculations = {
    "0|Unit|VT_BSTR|R3W3|mm",
    "1|Range Min|VT_BSTR|R3W3|0",
    "2|Range Max|VT_BSTR|R3W3|100",
    "3|Unit/Pulse|VT_R8|R3W3|0.2",
};
// The choices pair each full hour with its number, so the default 6 reads as 6:00.
const std::vector<std::string> kRainStatistics = {
    "0|Day Start Hour|VT_I4|R2W2|6||||0:00=0;1:00=1;2:00=2;3:00=3;4:00=4;5:00=5;6:00=6;7:00=7;8:00=8;9:00=9;"
    "10:00=10;11:00=11;12:00=12;13:00=13;14:00=14;15:00=15;16:00=16;17:00=17;18:00=18;19:00=19;20:00=20;"
    "21:00=21;22:00=22;23:00=23",
    "1|Enable Last 24 Hour|VT_BOOL|R2W2|false",
    "2|Enable Last Hour|VT_BOOL|R2W2|false",
    "3|Enable Last 10 Minutes|VT_BOOL|R2W2|false",
};

// Joins shared tables and rows written in place into one list, in the order given. Order matters,
// as a PC line belongs to the CC line above it and a row to the PC line above it.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class ProbesetupNodesTest : public ProbesetupTest {};

TEST_F(ProbesetupNodesTest, EveryGroupsNodesMatchTheirTablesInLayoutOrder) {
    // File and layout both have to stand before Init, since Init builds the nodes from them.
    WriteChannelDefaults(kChannelDefaults);
    SetLayout(MakeLayout);
    const size_t logBefore = kelptest::LogLines().size();
    IConfigService* service = NewService();
    ASSERT_EQ(Init(service), 0);

    // Nodes come by group, pulse-format, analog, digital, and by layout order inside a group. In
    // Q1, Pressure takes the first KP430 entry, where Coeff1 alone is given, so the rest reads 0:
    // 0;0;0.5;0. Depth stands only in the second entry and so keeps the fixed values.
    const struct {
        const char* what;
        // Output switches take the next free IDs. Pulse-format and analog channels use two, the
        // value and its raw data, so channel n, counted from 0, has 2n and 2n+1. In D1 the logic
        // channel Door uses three, 0 to 2, then Flow has 3 and 4, Rain A 5 and 6, and Rain B 7 and
        // 8: the unknown channel uses up none.
        std::vector<std::string> lines;
    } nodes[] = {
        {"pulse-format sensor with a channel-defaults entry",
         Lines({Head("Q1", "Pressure Probe", "KP430", "31", "40"),
                {"PC 1 Pressure Calculations", "0|Unit|VT_BSTR|R3W3|dbar", "1|Range Min|VT_BSTR|R3W3|0",
                 "2|Range Max|VT_BSTR|R3W3|600", "3|Coefficients|VT_ARRAY | VT_R4|R3W3|0;0;0.5;0",
                 "PC 2 Depth Calculations"},
                kFixedCalculations,
                {"CC 2 System Configuration", "PC 0 Output Parameters", "0|Enable Pressure|VT_BOOL|R2W2|true",
                 "1|Enable Pressure Raw data|VT_BOOL|R2W2|false", "2|Enable Depth|VT_BOOL|R2W2|true",
                 "3|Enable Depth Raw data|VT_BOOL|R2W2|false", "CC 3 Deployment Settings"}})},
        {"pulse-format sensor without an entry (product number differs in case)",
         Lines({Head("Q2", "Thermistor", "KX999", "32", "-1"),
                {"PC 1 Temperature Calculations"},
                kFixedCalculations,
                {"CC 2 System Configuration", "PC 0 Output Parameters", "0|Enable Temperature|VT_BOOL|R2W2|true",
                 "1|Enable Temperature Raw data|VT_BOOL|R2W2|false", "CC 3 Deployment Settings"}})},
        {"analog sensor with two channels",
         Lines({Head("A1", "Analog Probe", "AP100", "11", "12"),
                {"PC 1 Power Settings", "0|Enable Power Control|VT_BOOL|R3W3|true",
                 "1|Continuous Power|VT_BOOL|R3W3|false|||||dep 0", "2|Warm up Time|VT_I4|R3W3|1000|ms||||dep 0",
                 "3|Power Channel|VT_I4|R2W2|2||||ANALOG PWR 2=2;ANALOG PWR 5=5|dep 0", "PC 2 Voltage Calculations"},
                kAnalogCalculations,
                {"PC 3 Current Calculations"},
                kAnalogCalculations,
                {"CC 2 System Configuration", "PC 0 Output Parameters", "0|Enable Voltage|VT_BOOL|R2W2|true",
                 "1|Enable Voltage Raw data|VT_BOOL|R2W2|false", "2|Enable Current|VT_BOOL|R2W2|true",
                 "3|Enable Current Raw data|VT_BOOL|R2W2|false", "PC 1 Voltage Statistics"},
                kAnalogStatistics,
                {"PC 2 Current Statistics"},
                kAnalogStatistics,
                {"CC 3 Deployment Settings"}})},
        {"analog sensor with one channel: the power channel is read-only",
         Lines({Head("A2", "Level Gauge", "LG1", "12", "-1"),
                {"PC 1 Power Settings", "0|Enable Power Control|VT_BOOL|R3W3|true",
                 "1|Continuous Power|VT_BOOL|R3W3|false|||||dep 0", "2|Warm up Time|VT_I4|R3W3|1000|ms||||dep 0",
                 "3|Power Channel|VT_I4|R2|3||||ANALOG PWR 3=3|dep 0", "PC 2 Level Calculations"},
                kAnalogCalculations,
                {"CC 2 System Configuration", "PC 0 Output Parameters", "0|Enable Level|VT_BOOL|R2W2|true",
                 "1|Enable Level Raw data|VT_BOOL|R2W2|false", "PC 1 Level Statistics"},
                kAnalogStatistics,
                {"CC 3 Deployment Settings"}})},
        {"digital sensor with logic, frequency, rain-fall and unknown channels",
         Lines({Head("D1", "Switch Box", "SB1", "21", "-1"),
                {"PC 1 Flow Filter"},
                kFilter,
                {"PC 2 Flow Calculations"},
                kFixedCalculations,
                {"PC 3 Rain A Filter"},
                kFilter,
                {"PC 4 Rain A Calculations"},
                kRainCalculations,
                {"PC 5 Debug Settings", "0|Enable Debug Log|VT_BOOL|R2W2|false",
                 "1|Log Files Max Size|VT_I4|R2W2|100000|Bytes|-1|1000000", "PC 6 Rain B Filter"},
                kFilter,
                {"PC 7 Rain B Calculations"},
                kRainCalculations,
                {"CC 2 System Configuration", "PC 0 Output Parameters", "0|Enable Door Level|VT_BOOL|R2W2|true",
                 "1|Enable Door Low Edge|VT_BOOL|R2W2|false", "2|Enable Door High Edge|VT_BOOL|R2W2|false",
                 "3|Enable Flow|VT_BOOL|R3W3|true", "4|Enable Flow Raw data|VT_BOOL|R3W3|false",
                 "5|Enable Rain A|VT_BOOL|R2W2|true", "6|Enable Rain A Raw data|VT_BOOL|R2W2|false",
                 "7|Enable Rain B|VT_BOOL|R2W2|true", "8|Enable Rain B Raw data|VT_BOOL|R2W2|false",
                 "PC 1 Flow Statistics", "0|Enable Average|VT_BOOL|R2W2|false", "1|Enable MinMax|VT_BOOL|R2W2|false",
                 "2|Enable Diagnostic|VT_BOOL|R2W2|false", "3|No Of Samples|VT_I4|R2W2|10||2|63",
                 "PC 2 Rain A Statistics"},
                kRainStatistics,
                {"PC 3 Rain B Statistics"},
                kRainStatistics,
                {"CC 3 Deployment Settings"}})},
        {"digital sensor without channels",
         Lines({Head("D2", "Spare Input", "SB2", "22", "-1"),
                {"CC 2 System Configuration", "PC 0 Output Parameters", "CC 3 Deployment Settings"}})},
    };
    // A fatal check, since the loop pairs node i with table entry i and would ask for nodes that
    // don't exist if one were missing.
    ASSERT_EQ(NodeCount(service), static_cast<LONG>(std::size(nodes)));
    for (LONG i = 0; i < static_cast<LONG>(std::size(nodes)); ++i)
        ExpectLines(NodeLines(service, i), nodes[i].lines, nodes[i].what);

    // Besides the node files made on this first start, the channel of unknown type is the only
    // thing logged.
    const std::vector<kelptest::LogLine> lines = LogLinesFrom(logBefore, "File");
    // A single error also shows that the defaults file was read without complaint: the Remark
    // element inside an entry is passed over in silence.
    kelptest::ExpectOneDeepError(lines, "Cprobesetup.dll", "CConfigServiceBase",
                                 "GenerateDigitalConfig(CXmlLayoutDigital*, CXmlDefaultChannelSettings*)", "Error",
                                 "Undefined channel type");
}

}  // namespace probesetup_nodes_test
