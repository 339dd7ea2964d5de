// Init of the installed-sensors service (the layout manager absent, a second Init, no
// channel-defaults file) and the channel-defaults file: missing, damaged, of another kind, with
// entries matched by product number and parameter name, and the file the system image ships.
#include <iterator>

#include "configservices/probesetup/ChannelNodes.h"
#include "configservices/probesetup/SensorsConfigImplement.h"
#include "configservices/probesetup/tests/ProbesetupTestSupport.h"

#ifndef KELP_SHIPPED_CHANNEL_DEFAULTS
#error "the build names the shipped channel-defaults file"
#endif

namespace probesetup_init_test {

using namespace probesetuptest;

class ProbesetupInitTest : public ProbesetupTest {};

// No layout is handed over before Init here, in contrast to the next test, so there is nothing to
// build from. Both results count: the code -7, which differs from the -9 of a refused second Init,
// and an empty node list.
TEST_F(ProbesetupInitTest, WithoutTheLayoutManagerInitFailsWithMinus7AndBuildsNothing) {
    IConfigService* service = NewService();
    EXPECT_EQ(Init(service), -7);
    EXPECT_EQ(NodeCount(service), 0);
}

TEST_F(ProbesetupInitTest, ASecondInitIsRefusedAndKeepsTheNodes) {
    // A null text stands for no file at all, so the first Init has a defaults error to report
    // while it still builds both nodes.
    WriteChannelDefaults(nullptr);
    SetLayout([](CXmlLayoutHardware& hardware) {
        ClearGroups(hardware);
        AddSensor(hardware.m_Analog, "A1", "Analog Probe", "AP100", "11");
        AddChannel(hardware.m_Analog, "A1", "Voltage", 1);
        AddSensor(hardware.m_Digital, "D1", "Switch Box", "SB1", "21");
    });
    const size_t logBefore = kelptest::LogLines().size();
    IConfigService* service = NewService();
    // Without the channel-defaults file the nodes are built all the same.
    ASSERT_EQ(Init(service), 0);
    ASSERT_EQ(NodeCount(service), 2);
    std::vector<kelptest::LogLine> lines = LogLinesFrom(logBefore, "File");  // but the new node files
    kelptest::ExpectOneDeepError(lines, "Cprobesetup.dll", "CConfigServiceBase",
                                 "GetChannelDefaults(CXmlDefaultChannelSettings*, CString)", "Parser error",
                                 "Failed to read file \\Windows\\QD40KM73ChannelDefaults.xml");

    // A fresh mark keeps the parser error of the first Init out of the lines examined below, where
    // exactly one line is allowed.
    const size_t logBeforeSecond = kelptest::LogLines().size();
    EXPECT_EQ(Init(service), -9);
    EXPECT_EQ(NodeCount(service), 2);
    // The line reads ID, description, product name, product number, serial number, node type and
    // kind. The description is put together from name and serial number, so Analog Probe and 11
    // give Analog Probe #11, and the type is -1 because AddSensor got no type.
    EXPECT_EQ(NodeLines(service, 0)[0], "NODE A1|Analog Probe #11|Analog Probe|AP100|11|-1|sensor");
    EXPECT_EQ(NodeLines(service, 1)[0], "NODE D1|Switch Box #21|Switch Box|SB1|21|-1|sensor");
    lines = LogLinesFrom(logBeforeSecond);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].method, "Init()");
    EXPECT_EQ(lines[0].text, "Allready initialized, re-inti is not allowed");
}

// ---------------------------------------------------------------------------------------------
// The channel-defaults file, read and applied as Init does, on a layout typed here.

const char* const kWellFormed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<DefaultChannelSettings>\n"
    " <Sensor><ProductNumber>KP430</ProductNumber><Channels>\n"
    "  <Channel><Name>Pressure</Name><Unit>dbar</Unit><RangeMin>0</RangeMin><RangeMax>600</RangeMax>"
    "<Coeff3>0.25</Coeff3><Coeff1>2</Coeff1><Coeff0>-1.5</Coeff0></Channel>\n"
    "  <Channel><Name>pressure</Name><Unit>wrong</Unit></Channel>\n"
    " </Channels></Sensor>\n"
    " <Sensor><ProductNumber>KP430</ProductNumber><Channels>\n"
    "  <Channel><Name>Depth</Name><Unit>m</Unit></Channel>\n"
    " </Channels></Sensor>\n"
    " <Sensor><ProductNumber>KT410</ProductNumber><Channels>\n"
    "  <Channel><Name>Depth</Name><Unit>ft</Unit><Coeff1>3.28</Coeff1></Channel>\n"
    " </Channels></Sensor>\n"
    "</DefaultChannelSettings>\n";

// Sensor P (KP430) with Pressure and Depth, sensor T (KT410) with Depth.
void AddPulseFormatSensors(CXmlLayoutSensorGroupDef& group) {
    // The order of the calls fixes the order of the nodes and of their categories: P with Pressure
    // then Depth, and T last. Depth on both sensors shows that a default is looked up under the
    // product number and not by channel name alone.
    AddSensor(group, "P", "Probe", "KP430", "1");
    AddSensor(group, "T", "Tide", "KT410", "2");
    AddChannel(group, "P", "Pressure", 2);
    AddChannel(group, "P", "Depth", 3);
    AddChannel(group, "T", "Depth", 4);
}

// "<category>: Unit|Range Min|Range Max|Coefficients" of every calculation category.
std::vector<std::string> Calculations(CSensorsConfigImplement& service) {
    std::vector<std::string> out;
    for (LONG n = 0; n < service.GetChildCount(); ++n) {
        CXmlConfigCategory* user = service.GetNodeConfig(n)->GetConfigCategory(CONFIG_CATEGORY_USER);
        // Child 0 is the Mandatory category, so counting starts at 1. That leaves nothing but
        // calculation categories for the pulse-format sensors used here; an analog sensor would
        // add its Power Settings.
        for (int i = 1; i < user->GetChildCount(); ++i) {
            const CXmlPropertyCategory* pc = user->GetPropertyCategory(i);
            std::string line = service.GetNodeConfig(n)->GetNodeID().str() + " " + pc->GetDescr().str() + ":";
            // The first value follows a blank and later ones a bar, so empty fields stay visible:
            // an unset unit and range with the fixed coefficients give |||0;1;0;0 after the colon
            // and blank.
            for (int k = 0; k < pc->GetChildCount(); ++k)
                line += (k ? "|" : " ") +
                        static_cast<const CXmlProperty*>(pc->GetChild(k))->GetInstance(0)->ValueToString().str();
            out.push_back(line);
        }
    }
    return out;
}

TEST_F(ProbesetupInitTest, ChannelDefaultsFileMissingDamagedOrWellFormed) {
    const std::vector<std::string> fixed = {"P Pressure Calculations: |||0;1;0;0", "P Depth Calculations: |||0;1;0;0",
                                            "T Depth Calculations: |||0;1;0;0"};
    std::string truncated = kWellFormed;
    // The tag is 8 characters long, so 10 keeps it and the first two of its value: the text ends
    // in the opening Coeff0 tag and -1. The string has to outlive the table, which holds a pointer
    // into it.
    truncated.resize(truncated.find("<Coeff0>") + 10);  // breaks off inside the first channel
    const struct {
        const char* name;
        const char* file;  // nullptr: no file
        BOOL result;
        const char* logged;  // nullptr: nothing
        // Coefficients run from Coeff3 down to Coeff0, so 0.25, nothing, 2 and -1.5 give
        // 0.25;0;2;-1.5. Depth of P keeps the fixed values because the first KP430 entry counts
        // and has no such channel; the lower-case pressure entry is passed over too.
        std::vector<std::string> calculations;
    } cases[] = {
        {"missing", nullptr, FALSE, "Failed to read file \\Windows\\QD40KM73ChannelDefaults.xml", fixed},
        {"cut off inside an entry", truncated.c_str(), FALSE,
         "Failed to parse file \\Windows\\QD40KM73ChannelDefaults.xml", fixed},
        {"another document", "<Config><Sensor><ProductNumber>KP430</ProductNumber></Sensor></Config>", FALSE,
         "Failed to parse file \\Windows\\QD40KM73ChannelDefaults.xml", fixed},
        {"not XML", "\x01\x02garbage\xff\xfe", FALSE, "Failed to parse file \\Windows\\QD40KM73ChannelDefaults.xml",
         fixed},
        {"empty", "", FALSE, "Failed to parse file \\Windows\\QD40KM73ChannelDefaults.xml", fixed},
        // First entry of a product number, exact channel names; an empty coefficient reads "0".
        {"well-formed", kWellFormed, TRUE, nullptr,
         {"P Pressure Calculations: dbar|0|600|0.25;0;2;-1.5", "P Depth Calculations: |||0;1;0;0",
          "T Depth Calculations: ft|||0;0;3.28;0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteChannelDefaults(c.file);
        const size_t logBefore = kelptest::LogLines().size();
        // A new service and a new defaults object each round keep nodes and entries of one case
        // from reaching the next.
        CSensorsConfigImplement service;
        CXmlDefaultChannelSettings defaults;
        EXPECT_EQ(service.GetChannelDefaults(&defaults, kChannelDefaultsPath), c.result);
        // A failed read has to leave no entries behind, also when the text breaks off after usable
        // elements; half a channel could otherwise reach the nodes.
        if (!c.result) {
            EXPECT_EQ(defaults.GetCount(), 0);
        }
        const std::vector<kelptest::LogLine> lines = LogLinesFrom(logBefore);
        if (c.logged == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            kelptest::ExpectOneDeepError(lines, "Cprobesetup.dll", "CConfigServiceBase",
                                         "GetChannelDefaults(CXmlDefaultChannelSettings*, CString)", "Parser error",
                                         c.logged);
        }
        CXmlLayoutHardware layout;
        AddPulseFormatSensors(layout.m_QD40KM73);
        // Building goes on whatever the read returned, since a failed one just means empty
        // defaults.
        service.BuildNodes(layout, defaults);
        EXPECT_EQ(Calculations(service), c.calculations);
    }
}

TEST_F(ProbesetupInitTest, TheShippedChannelDefaultsAreReadWhole) {
    std::ifstream shipped(KELP_SHIPPED_CHANNEL_DEFAULTS, std::ios::binary);
    ASSERT_TRUE(shipped.good());
    const std::string text((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    WriteChannelDefaults(text.c_str());
    CSensorsConfigImplement service;
    CXmlDefaultChannelSettings defaults;
    ASSERT_TRUE(service.GetChannelDefaults(&defaults, kChannelDefaultsPath));
    const struct {
        const char* product;
        const char* channel;
        // The degree sign is written as its two UTF-8 bytes. The literal is split before the C
        // because a hex escape takes in every hex digit that follows, and C is one.
        const char* unit;
        const char* coefficients;
    } entries[] = {
        {"KT410", "Temperature", "\xC2\xB0" "C", "0;0;0.037634;-2.5"},
        {"KC420", "Conductivity", "mS/cm", "0;0;0.072336;0"},
        {"KP430", "Pressure", "kPa", "0;0;0.977517;0"},
        {"KP430", "Temperature", "\xC2\xB0" "C", "0;0;0.037634;-2.5"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(std::string(e.product) + " " + e.channel);
        const CXmlDefaultChannelSensor* sensor = defaults.FindSensor(e.product);
        ASSERT_NE(sensor, nullptr);
        const CXmlDefaultChannel* channel = sensor->FindChannel(e.channel);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->m_Unit.GetValue().str(), e.unit);
        // Again Coeff3 comes first: 0;0;0.037634;-2.5 has 0.037634 in Coeff1 and -2.5 in Coeff0.
        EXPECT_EQ(channel->GetCoefficients().str(), e.coefficients);
    }
}

// Every node's values live in a file named after its ID: a sensor whose ID an earlier node holds
// gets no node of its own, and that is logged.
TEST_F(ProbesetupInitTest, ASensorWithTheIDOfAnEarlierNodeGetsNoNode) {
    CXmlLayoutHardware layout;
    AddSensor(layout.m_Analog, "X", "Analog Probe", "AP100", "11");
    AddSensor(layout.m_Digital, "X", "Switch Box", "SB1", "21");
    // Y comes after the rejected sensor in the same group, so it shows that skipping one sensor
    // does not end the group.
    AddSensor(layout.m_Digital, "Y", "Spare Input", "SB2", "22");
    const size_t logBefore = kelptest::LogLines().size();
    CSensorsConfigImplement service;
    service.BuildNodes(layout, CXmlDefaultChannelSettings());
    ASSERT_EQ(service.GetChildCount(), 2);
    // The earlier sensor wins: the description is that of the analog X, not Switch Box #21. The
    // skipped one leaves no gap, so Y sits at index 1.
    EXPECT_EQ(service.GetNodeConfig(0L)->GetDescr().str(), "Analog Probe #11");
    EXPECT_EQ(service.GetNodeConfig(1L)->GetNodeID().str(), "Y");
    const std::vector<kelptest::LogLine> lines = LogLinesFrom(logBefore);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].method, "CreateSensorNode(CXmlLayoutSensor*)");
    EXPECT_EQ(lines[0].text, "Sensor X has the node ID of an earlier node; skipped");
}

}  // namespace probesetup_init_test
