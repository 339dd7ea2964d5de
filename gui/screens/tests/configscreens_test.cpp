// The rules of the read-only configuration screens and of the device info screen, as tables: the
// node list of a category (nodes with nothing to show left out, icons by kind), the tabs of a node
// (instances), the rows (units, "Yes"/"No", enumerations, "***" for secrets), and the device info
// rows from the board's blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui/screens/ConfigScreens.h"
#include "gui/screens/DeviceInfoPnl.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace configscreens_test {

// Node A: the logger itself; in system configuration (2) a single-instance category with a unit,
// a boolean, an enumeration with and without a match, a password and a stand-alone property, a
// multi-instance category with three instances and a category of stand-alone properties only.
// Node S: a sensor of type 2040 with a property only in deployment settings (3). Node B: a node
// whose category 2 holds only stand-alone properties.
const char kConfig[] =
    "<Config ID=\"C\" Time=\"2026-01-01T00:00:00.000Z\">"
    "<NodeConfig ID=\"A\" Descr=\"Logger\" ProdName=\"KELPSTREAM\" ProdNo=\"100\" SerialNo=\"7\" NodeTypeID =\"200\">"
    "<ConfigCategory ID=\"0\" Descr=\"Factory\" />"
    "<ConfigCategory ID=\"1\" Descr=\"User\" />"
    "<ConfigCategory ID=\"2\" Descr=\"System\">"
    "<PropertyCategory ID=\"0\" Descr=\"General\">"
    "<Property ID=\"0\" Descr=\"Interval\" Type=\"VT_I4\" Unit=\"s\" Access=\"R1W2\">60</Property>"
    "<Property ID=\"1\" Descr=\"Enabled\" Type=\"VT_BOOL\" Access=\"R1W2\">false</Property>"
    "<Property ID=\"2\" Descr=\"Mode\" Type=\"VT_I4\" Enum=\"Low=0;High=1\" Access=\"R1W2\">1</Property>"
    "<Property ID=\"3\" Descr=\"Gain\" Type=\"VT_I4\" Enum=\"Low=0;High=1\" Access=\"R1W2\">5</Property>"
    "<Property ID=\"4\" Descr=\"Modem Password\" Type=\"VT_BSTR\" Access=\"R1W2\">secret</Property>"
    "<Property ID=\"5\" Descr=\"Hidden\" Type=\"VT_I4\" Access=\"R1W2\" StandAlone=\"true\">9</Property>"
    "<Property ID=\"6\" Descr=\"PIN Code\" Type=\"VT_BSTR\" Access=\"R1W2\">1234</Property>"
    "</PropertyCategory>"
    "<PropertyCategory ID=\"1\" Descr=\"Channel\" MultiInstance=\"true\">"
    "<InstanceCount Min=\"0\" Max=\"8\" Access=\"R1W2\">3</InstanceCount>"
    "<Property ID=\"0\" Descr=\"Name\" Type=\"VT_BSTR\" Access=\"R1W2\">"
    "<Instance Index=\"0\">c0</Instance><Instance Index=\"1\">c1</Instance><Instance Index=\"2\">c2</Instance>"
    "</Property>"
    "</PropertyCategory>"
    "<PropertyCategory ID=\"2\" Descr=\"Only Alone\">"
    "<Property ID=\"0\" Descr=\"X\" Type=\"VT_I4\" Access=\"R1W2\" StandAlone=\"true\">1</Property>"
    "</PropertyCategory>"
    "</ConfigCategory>"
    "<ConfigCategory ID=\"3\" Descr=\"Deployment\" />"
    "</NodeConfig>"
    "<NodeConfig ID=\"S\" Descr=\"Probe\" ProdName=\"P\" ProdNo=\"55\" SerialNo=\"9\" IsSensor=\"true\" NodeTypeID =\"2040\">"
    "<ConfigCategory ID=\"0\" Descr=\"Factory\" /><ConfigCategory ID=\"1\" Descr=\"User\" />"
    "<ConfigCategory ID=\"2\" Descr=\"System\" />"
    "<ConfigCategory ID=\"3\" Descr=\"Deployment\"><PropertyCategory ID=\"0\" Descr=\"Site\">"
    "<Property ID=\"0\" Descr=\"Depth\" Type=\"VT_R4\" Unit=\"m\" Access=\"R1W2\">2.5</Property>"
    "</PropertyCategory></ConfigCategory>"
    "</NodeConfig>"
    "<NodeConfig ID=\"B\" Descr=\"Board\" ProdName=\"X\" ProdNo=\"1\" SerialNo=\"2\" NodeTypeID =\"222\">"
    "<ConfigCategory ID=\"0\" Descr=\"Factory\" /><ConfigCategory ID=\"1\" Descr=\"User\" />"
    "<ConfigCategory ID=\"2\" Descr=\"System\"><PropertyCategory ID=\"0\" Descr=\"Alone\">"
    "<Property ID=\"0\" Descr=\"Y\" Type=\"VT_I4\" Access=\"R1W2\" StandAlone=\"true\">1</Property>"
    "</PropertyCategory></ConfigCategory>"
    "</NodeConfig>"
    "<NodeConfig ID=\"N\" Descr=\"No categories\" ProdName=\"X\" ProdNo=\"1\" SerialNo=\"3\" NodeTypeID =\"999\" />"
    "</Config>";

// Parses the document above anew for each test, so no test sees another's changes.
class ConfigScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        CXmlSaxHandler handler;
        ASSERT_TRUE(handler.Parse(&m_config, CString(kConfig)));
        // Nodes A, S, B and N, in that order; the index checks below count on it.
        ASSERT_EQ(m_config.GetChildCount(), 4);
    }
    CXmlConfig m_config;
};

// Asks for the node list by category position and compares the node IDs, then checks the full
// entries for A and S.
TEST_F(ConfigScreensTest, NodeListOfACategoryLeavesOutNodesWithNothingToShow) {
    struct Case {
        int position;
        std::vector<std::string> ids;
    };
    // Position 2 lists only A: the category is empty in S, holds just a stand-alone property in B,
    // and N has no categories. Position 3 lists only S, the one node with a property there.
    // Positions 1 and 0 are empty in every node, and 7 and -1, which no node has, must give an
    // empty list too.
    const Case cases[] = {{2, {"A"}}, {3, {"S"}}, {1, {}}, {0, {}}, {7, {}}, {-1, {}}};
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (const NodeMenuEntry& e : NodeMenuEntries(m_config, c.position)) ids.push_back(e.nodeID.GetString());
        EXPECT_EQ(ids, c.ids) << c.position;
    }
    const std::vector<NodeMenuEntry> system = NodeMenuEntries(m_config, 2);
    ASSERT_EQ(system.size(), 1u);
    // The index is the node's place in the whole document, not its place in the filtered list.
    EXPECT_EQ(system[0].nodeIndex, 0);
    EXPECT_EQ(system[0].descr, CString("Logger"));
    // Put together from the ProdNo and SerialNo attributes of node A.
    EXPECT_EQ(system[0].statusLine, CString("Product no. 100, Serial no. 7"));
    EXPECT_FALSE(system[0].icon.bSensorList);
    EXPECT_EQ(system[0].icon.index, 0);  // the logger itself
    const std::vector<NodeMenuEntry> deployment = NodeMenuEntries(m_config, 3);
    ASSERT_EQ(deployment.size(), 1u);
    EXPECT_TRUE(deployment[0].icon.bSensorList);
    // Sensor type 2040 gives icon 16, taken from the sensors' own icon list as the flag above
    // says.
    EXPECT_EQ(deployment[0].icon.index, 16);
}

// Checks the icon choice without a document. The sensor flag selects the icon list and the type
// the index. The product name counts for type 200, where "KELPSTREAM" gives 0 and another name 1;
// a sensor with that same name still gets its icon from the sensor list.
TEST(ConfigIconsTest, IconByKind) {
    struct Case {
        BOOL bSensor;
        LONG type;
        const char* prodName;
        BOOL bSensorList;
        int index;
    };
    const Case cases[] = {
        {TRUE, 1000, "", TRUE, 0},     {TRUE, 1070, "", TRUE, 2},        {TRUE, 2999, "", TRUE, 18},
        {TRUE, 1234, "", TRUE, 1},     {TRUE, 2000, "KELPSTREAM", TRUE, 12},
        {FALSE, 200, "KELPSTREAM", FALSE, 0}, {FALSE, 200, "Other", FALSE, 1}, {FALSE, 228, "", FALSE, 6},
        {FALSE, 221, "", FALSE, 2},    {FALSE, 5, "", FALSE, 7},
    };
    for (const Case& c : cases) {
        const NodeIcon icon = NodeConfigIcon(c.bSensor, c.type, c.prodName);
        EXPECT_EQ(icon.bSensorList, c.bSensorList) << c.type;
        EXPECT_EQ(icon.index, c.index) << c.type;
    }
}

// A single-instance category gives one tab under its own name, while "Channel" with an instance
// count of 3 gives three, numbered from 0. "Only Alone" gives none, since its one property is
// stand-alone.
TEST_F(ConfigScreensTest, TabsPerPropertyCategoryAndInstance) {
    const CXmlConfigCategory* system = m_config.GetNodeConfig("A")->GetConfigCategory(2);
    ASSERT_NE(system, nullptr);
    std::vector<std::string> names;
    for (const NodeConfigTab& tab : NodeConfigTabs(*system)) names.push_back(tab.name.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"General", "Channel(0)", "Channel(1)", "Channel(2)"}));
}

// Each property of "General" covers one rule. The unit joins the name, false reads "No", and Mode
// 1 becomes "High" through its enumeration, while Gain 5 matches no entry and stays a number.
// "Hidden" is stand-alone and has no row. The two secrets share type and access with the channel
// names, which are shown in clear, so it is the description that must mark them.
TEST_F(ConfigScreensTest, RowsWithUnitsFlagsEnumerationsAndSecrets) {
    const std::vector<NodeConfigTab> tabs = NodeConfigTabs(*m_config.GetNodeConfig("A")->GetConfigCategory(2));
    // Stops the test here if a tab is missing, because the code below indexes tabs 0 to 3.
    ASSERT_EQ(tabs.size(), 4u);
    const std::vector<std::pair<CString, CString>> general = NodeConfigRows(tabs[0]);
    const std::vector<std::pair<CString, CString>> expected = {
        {"Interval (s)", "60"}, {"Enabled", "No"},          {"Mode", "High"},
        {"Gain", "5"},          {"Modem Password", "***"}, {"PIN Code", "***"},
    };
    EXPECT_EQ(general, expected);
    for (int k = 0; k < 3; ++k) {
        // Tab 0 is "General", so instance k sits at k + 1: k 2 reads tab 3 and expects "c2".
        const auto rows = NodeConfigRows(tabs[static_cast<size_t>(k) + 1]);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].second, CString(("c" + std::to_string(k)).c_str()));
    }
    // The temporary tab list lives until the end of this statement, and the rows are kept by value
    // in depth.
    const auto depth = NodeConfigRows(NodeConfigTabs(*m_config.GetNodeConfig("S")->GetConfigCategory(3))[0]);
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(depth[0].first, CString("Depth (m)"));
}

// The two ends of the size range: a document without nodes, and a category with 100 instances.
TEST_F(ConfigScreensTest, EmptyAndLargeDocuments) {
    CXmlConfig empty;
    EXPECT_TRUE(NodeMenuEntries(empty, 2).empty());
    // 100 instances of a category: 100 tabs, each with its own value.
    std::string text = "<Config ID=\"C\"><NodeConfig ID=\"A\" Descr=\"L\" ProdName=\"P\" ProdNo=\"1\" SerialNo=\"1\">"
                       "<ConfigCategory ID=\"0\" Descr=\"F\" /><ConfigCategory ID=\"1\" Descr=\"U\" />"
                       "<ConfigCategory ID=\"2\" Descr=\"S\"><PropertyCategory ID=\"0\" Descr=\"Ch\" MultiInstance=\"true\">"
                       "<InstanceCount Min=\"0\" Max=\"200\" Access=\"R1W2\">100</InstanceCount>"
                       "<Property ID=\"0\" Descr=\"V\" Type=\"VT_I4\" Access=\"R1W2\">";
    // Each instance's value equals its index, so a tab that shows another instance's value is
    // noticed.
    for (int k = 0; k < 100; ++k) text += "<Instance Index=\"" + std::to_string(k) + "\">" + std::to_string(k) + "</Instance>";
    text += "</Property></PropertyCategory></ConfigCategory></NodeConfig></Config>";
    CXmlConfig large;
    CXmlSaxHandler handler;
    ASSERT_TRUE(handler.Parse(&large, CString(text)));
    const auto tabs = NodeConfigTabs(*large.GetNodeConfigAt(0)->GetConfigCategory(2));
    ASSERT_EQ(tabs.size(), 100u);
    // The last tab is the telling one: it proves that numbering and values still agree at index
    // 99.
    EXPECT_EQ(tabs[99].name, CString("Ch(99)"));
    EXPECT_EQ(NodeConfigRows(tabs[99])[0].second, CString("99"));
}

// ---- device info ----

template <size_t N>
void PutText(std::array<BYTE, N>& block, size_t offset, const char16_t* text) {
    // Copies the UTF-16 units without the closing zero, so the text ends only where the block
    // already holds a zero. The offset is in bytes, and the caller must keep offset plus twice the
    // length within the block.
    std::memcpy(block.data() + offset, text, std::char_traits<char16_t>::length(text) * 2);
}
// Writes a whole LONG, not a 16-bit word, in the machine's byte order. Copying by memcpy lets the
// offset be unaligned.
template <size_t N>
void PutWord(std::array<BYTE, N>& block, size_t offset, LONG value) {
    std::memcpy(block.data() + offset, &value, sizeof(value));
}

// Keeps the rows' order, so a comparison with the result checks order as well as presence.
std::vector<std::string> Names(const std::vector<DeviceInfoRow>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.first.GetString());
    return names;
}
// Returns the first row of that name. The "(absent)" text turns a missing row into a readable
// mismatch instead of an empty value.
CString ValueOf(const std::vector<DeviceInfoRow>& rows, const char* name) {
    for (const auto& row : rows)
        if (row.first == name) return row.second;
    return "(absent)";
}

// Three flags decide which LAN rows appear. With the LAN off a single "Not enabled" row replaces
// them all. With DHCP on, the address, mask and gateway rows are left out, and "Custom MAC"
// appears only when its flag is set.
TEST(DeviceInfoRowsTest, LanRowsFollowDhcpAndCustomMac) {
    struct Case {
        LONG lanEnabled, dhcp, customMac;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, 0, 0, {"Not enabled"}},
        {1, 1, 0,
         {"Current IP Address", "Auto Config", "DHCP Enabled", "Production MAC", "Use Custom MAC",
          "Activity LED Enabled", "Status LED Enabled", "DMA Enabled"}},
        {1, 0, 1,
         {"Current IP Address", "Auto Config", "DHCP Enabled", "IP Address", "Subnet Mask", "Default Gateway",
          "Production MAC", "Use Custom MAC", "Custom MAC", "Activity LED Enabled", "Status LED Enabled",
          "DMA Enabled"}},
    };
    for (const Case& c : cases) {
        DeviceInfoBlocks b;
        // The LAN flag lies in the instrument block, while the DHCP and custom MAC flags lie in
        // the LAN block.
        PutWord(b.instrument, 284, c.lanEnabled);
        PutWord(b.lan, 36, c.dhcp);
        PutWord(b.lan, 16, c.customMac);
        // Each byte prints as two upper-case hex digits joined by dots, so the leading 0x00 must
        // show as "00" and not vanish.
        const BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
        std::memcpy(b.lan.data(), mac, 6);
        std::memcpy(b.lan.data() + 8, mac, 6);
        PutText(b.lan, 40, u"192.168.1.10");
        const auto rows = DeviceInfoRows(kLanTab, b);
        EXPECT_EQ(Names(rows), c.names);
        // With the LAN off there is no such row, and ValueOf would give "(absent)".
        if (c.lanEnabled != 0) {
            EXPECT_EQ(ValueOf(rows, "Production MAC"), CString("00.1A.2B.3C.4D.FE"));
        }
        // The fixed address has a row only while DHCP is off, though its text is in the block in
        // every case.
        if (c.dhcp == 0 && c.lanEnabled != 0) {
            EXPECT_EQ(ValueOf(rows, "IP Address"), CString("192.168.1.10"));
        }
    }
}

// Covers three things in turn: blocks no read has filled, the texts for display type and layout
// version, and an installed extension board with its text and date fields.
TEST(DeviceInfoRowsTest, LogicVersionsAndBoardsAndFreshBlocks) {
    // As the reads leave them with no "KIP1:": the bytes 255, every block zero.
    DeviceInfoBlocks fresh;
    auto platform = DeviceInfoRows(kPlatformTab, fresh);
    // 255 has no display name, so it is printed as a plain number.
    EXPECT_EQ(ValueOf(platform, "Xilinx Version"), CString("255"));
    EXPECT_EQ(ValueOf(platform, "Display Type"), CString("255"));
    EXPECT_EQ(ValueOf(platform, "Image Version"), CString("0.0.0"));
    // Layout 255 is the one value here with a text of its own; the cases below print 3 and 0 as
    // numbers.
    EXPECT_EQ(ValueOf(DeviceInfoRows(kMainBoardTab, fresh), "Layout Version"), CString("Prototype"));
    // The board's installed flag is zero in a fresh instrument block, so one row stands for the
    // whole board.
    EXPECT_EQ(Names(DeviceInfoRows(kExtensionBoardTab, fresh)), std::vector<std::string>{"Not installed"});
    EXPECT_EQ(Names(DeviceInfoRows(kPulseBoardTab, fresh)), std::vector<std::string>{"Not installed"});

    struct Case {
        BYTE logic, display, layout;
        const char* displayText;
        const char* layoutText;
    };
    // What the kernel I/O proxy reports for logic versions 1 and 2 (display type 2 and layout 255 for
    // version 1; the logic's bytes for version 2).
    const Case cases[] = {{1, 2, 255, "CMEL OLED", "Prototype"}, {2, 1, 3, "Seiko LCD", "3"}, {2, 0, 0, "No display", "0"}};
    for (const Case& c : cases) {
        DeviceInfoBlocks b;
        b.logicVersion = c.logic;
        b.displayType = c.display;
        b.layoutVersion = c.layout;
        EXPECT_EQ(ValueOf(DeviceInfoRows(kPlatformTab, b), "Display Type"), CString(c.displayText));
        EXPECT_EQ(ValueOf(DeviceInfoRows(kMainBoardTab, b), "Layout Version"), CString(c.layoutText));
    }

    DeviceInfoBlocks b;
    // The installed flag lies in the instrument block, not in the board's own. Without it the rows
    // would shrink to "Not installed", whatever the board block holds.
    PutWord(b.instrument, 276, 1);
    PutText(b.extensionBoard, 64, u"EXT-1");
    PutWord(b.extensionBoard, 128, 4242);
    // SYSTEMTIME puts the day of week before the day, so 2025, 7, 0, 9 is 9 July and prints as
    // "09.07.2025".
    const SYSTEMTIME date{2025, 7, 0, 9, 0, 0, 0, 0};
    std::memcpy(b.extensionBoard.data() + 324, &date, sizeof(date));
    // A text that fills its whole field has no zero: it ends with the field, never reads past it.
    for (size_t i = 0; i < 32; ++i) PutText(b.extensionBoard, 132 + 2 * i, u"V");
    const auto rows = DeviceInfoRows(kExtensionBoardTab, b);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"Product Number", "Serial Number", "Version", "Drawing Number",
                                                     "Batch Number", "Production Date"}));
    EXPECT_EQ(ValueOf(rows, "Product Number"), CString("EXT-1"));
    EXPECT_EQ(ValueOf(rows, "Serial Number"), CString("4242"));
    EXPECT_EQ(ValueOf(rows, "Version"), CString(std::string(32, 'V')));
    EXPECT_EQ(ValueOf(rows, "Production Date"), CString("09.07.2025"));

    // A lone surrogate is replaced, not passed on.
    DeviceInfoBlocks broken;
    // 0xD800 is the first half of a surrogate pair, but "B" follows instead of a second half. The
    // zero at the end is for PutText, which measures the length by it.
    const char16_t lone[] = {u'A', 0xD800, u'B', 0};
    PutText(broken.instrument, 0, lone);
    // EF BF BD is the replacement character U+FFFD in UTF-8. The literal is split because a "B"
    // directly after \xBD would be read as a further hex digit.
    EXPECT_EQ(ValueOf(DeviceInfoRows(kPlatformTab, broken), "Product Name"), CString("A\xEF\xBF\xBD" "B"));
}

// Numbers 2, 10 and 300 at offsets 0, 4 and 8 join to "2.10.300" in decimal without padding, while
// the device ID at offset 12 prints in hex.
TEST(DeviceInfoRowsTest, MicrocontrollerRows) {
    DeviceInfoBlocks b;
    PutWord(b.msp, 0, 2);
    PutWord(b.msp, 4, 10);
    PutWord(b.msp, 8, 300);
    PutWord(b.msp, 12, 0x5438);
    // Four single bytes, each shown as two hex digits: 0x02, 0x1A, 0 and 0xFF give "02.1A.00.FF",
    // so the zero byte keeps its place.
    b.msp[40] = 0x02;
    b.msp[41] = 0x1A;
    b.msp[42] = 0;
    b.msp[43] = 0xFF;
    const auto rows = DeviceInfoRows(kMspTab, b);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"Device ID", "Software Version", "BSL Version", "Hardware Revision",
                                                     "Firmware Revision", "LOT ID", "DieX", "DieY", "Test Results"}));
    EXPECT_EQ(ValueOf(rows, "Device ID"), CString("0x5438"));
    EXPECT_EQ(ValueOf(rows, "Software Version"), CString("2.10.300"));
    EXPECT_EQ(ValueOf(rows, "BSL Version"), CString("02.1A.00.FF"));
}

}  // namespace configscreens_test
