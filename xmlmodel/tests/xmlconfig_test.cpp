// The configuration document: the writer's exact bytes, access-level filtering, parsing (round
// trips, duplicate IDs, multi-instance categories, refused tags), the ID maps and the archive form.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/types/archive.h"
#include "platform/device/device.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using xmltest::ParseString;
using xmltest::WriteToString;
using xmltest::XmllintAccepts;

namespace xmlconfig_test {

// Every test runs in a device folder of its own (the configuration's time reads the device clock).
class XmlConfigTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the X characters of its argument in place, so the template is a writable
    // array and not a string literal. The resulting path is copied into m_dir because the array is
    // gone when SetUp returns. The device folder must be set before a test constructs a
    // CXmlConfig, since the constructor's time depends on it.
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-xmlconfig-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
    }
    // The folder is removed with whatever a test left in it; m_dir must still hold the path made
    // by SetUp.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
};

// Gives the tests a constant time, so that written documents can be compared byte for byte. The
// value-initialised structure leaves the day of the week at 0. Written out, the time is
// 2024-05-06T07:08:09.010Z: the 10 milliseconds are padded to three digits.
CSystemTime FixedTime() {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 5;
    st.wDay = 6;
    st.wHour = 7;
    st.wMinute = 8;
    st.wSecond = 9;
    st.wMilliseconds = 10;
    return CSystemTime(st);
}

// A small configuration with every kind of element: two nodes, single- and multi-instance
// categories, properties of several read levels, an unreadable category and an empty one.
std::unique_ptr<CXmlConfig> BuildSample() {
    // The tree is built from the top down with raw pointers. Each element passes to its parent
    // when it is added, so the returned config is the single owner and the callers delete nothing.
    auto config = std::make_unique<CXmlConfig>();
    config->SetID("Cfg-1");
    config->SetTime(FixedTime());

    // After the five texts come the address 0, the sensor flag, the configuration version 3 and
    // the node type -1. A node type of -1 means none, and the NodeTypeID attribute is then left
    // out of the text.
    auto* node = new CXmlNodeConfig("4711-123", "Logger & Co", "KS-200", "4711", "123", 0, FALSE, 3, -1);
    config->AddNodeConfig(node);

    auto* factory = new CXmlConfigCategory(0, "Factory Maintenance");
    node->AddChild(factory);
    auto* mandatory = new CXmlPropertyCategory(0, "Mandatory", FALSE);
    factory->AddChild(mandatory);
    // The numbers after the type are the read level and the write level. A write level of -1
    // leaves the W part out, so this property is written with Access="R1".
    auto* productName = new CXmlProperty(0, "Product Name", "VT_BSTR", 1, -1);
    mandatory->AddChild(productName);
    productName->SetInstanceValue(0, "KS-200", FALSE);
    // Read level 3 keeps this property out of the level-2 text but in the level-9 text, so the two
    // writes of the sample differ inside a category that itself stays visible.
    auto* secret = new CXmlProperty(1, "Secret", "VT_I4", 3, 4);
    mandatory->AddChild(secret);
    secret->SetInstanceValue(0, "7", FALSE);
    // The format is applied when the value is written: 3.14159 with "%.2f" becomes 3.14 in the
    // document.
    auto* rate = new CXmlProperty(2, "Rate", "VT_R8", 0, 2, "", "s", "%.2f");
    mandatory->AddChild(rate);
    rate->SetInstanceValue(0, "3.14159", FALSE);
    auto* service = new CXmlPropertyCategory(1, "Service", FALSE);
    factory->AddChild(service);
    // The sole property of the Service category needs level 4. At level 2 nothing in that category
    // is readable, so its start and end tags are missing from the expected text too.
    auto* pin = new CXmlProperty(0, "Pin", "VT_I4", 4, 4);
    service->AddChild(pin);
    pin->SetInstanceValue(0, "1234", FALSE);

    auto* user = new CXmlConfigCategory(1, "User Maintenance");
    node->AddChild(user);
    auto* channels = new CXmlPropertyCategory(0, "Channels", TRUE);
    user->AddChild(channels);
    // The arguments are read level, write level, minimum and maximum, written as Min="0" Max="8"
    // Access="R1W2".
    channels->GetInstanceCountElement()->SetAccessAndRange(1, 2, 0, 8);
    // The count is set before the properties are added; each property then takes its number of
    // instances from the category and holds two.
    channels->SetInstanceCount(2, FALSE);
    auto* channelName = new CXmlProperty(0, "Name", "VT_BSTR", 1, 2);
    channels->AddChild(channelName);
    // The second instance gets no value here and is written as an empty Instance element with
    // Index 1. Gain, which gets no value at all, is written as one empty Property element without
    // instances.
    channelName->SetInstanceValue(0, "A<B", FALSE);
    auto* gain = new CXmlProperty(1, "Gain", "VT_I4", 2, 2, "Low=0;High=1");
    channels->AddChild(gain);

    // A configuration category without children is still written, as an empty element. This
    // differs from the Service category above, which has a child that the reader may not see.
    node->AddChild(new CXmlConfigCategory(2, "System Configuration"));

    // The counterpart of the first node: it is a sensor with node type 5, so both optional
    // attributes appear, and its empty product texts are written as empty attributes. The address
    // 7 has no place in the text and shows up in the archive tests.
    config->AddNodeConfig(new CXmlNodeConfig("S1", "Sensor", "", "", "0", 7, TRUE, 0, 5));
    return config;
}

// The sample as written for access level 2, built by hand from the document layout.
const char kSampleAtLevel2[] =
    "<Config ID=\"Cfg-1\" Time=\"2024-05-06T07:08:09.010Z\" xmlns=\"http://www.kelpstream.org/RTConfigSchema\">\r\n"
    "\t<NodeConfig ID=\"4711-123\" Descr=\"Logger &amp; Co\" ProdName=\"KS-200\" ProdNo=\"4711\" SerialNo=\"123\" "
    "ProtocolVer=\"4\" ConfigVer=\"3\">\r\n"
    "\t\t<ConfigCategory ID=\"0\" Descr=\"Factory Maintenance\">\r\n"
    "\t\t\t<PropertyCategory ID=\"0\" Descr=\"Mandatory\">\r\n"
    "\t\t\t\t<Property ID=\"0\" Descr=\"Product Name\" Type=\"VT_BSTR\" Access=\"R1\">KS-200</Property>\r\n"
    "\t\t\t\t<Property ID=\"2\" Descr=\"Rate\" Type=\"VT_R8\" Format=\"%.2f\" Unit=\"s\" Access=\"R0W2\">3.14</Property>\r\n"
    "\t\t\t</PropertyCategory>\r\n"
    "\t\t</ConfigCategory>\r\n"
    "\t\t<ConfigCategory ID=\"1\" Descr=\"User Maintenance\">\r\n"
    "\t\t\t<PropertyCategory ID=\"0\" Descr=\"Channels\" MultiInstance=\"true\">\r\n"
    "\t\t\t\t<InstanceCount Min=\"0\" Max=\"8\" Access=\"R1W2\">2</InstanceCount>\r\n"
    "\t\t\t\t<Property ID=\"0\" Descr=\"Name\" Type=\"VT_BSTR\" Access=\"R1W2\">\r\n"
    "\t\t\t\t\t<Instance Index=\"0\">A&lt;B</Instance>\r\n"
    "\t\t\t\t\t<Instance Index=\"1\" />\r\n"
    "\t\t\t\t</Property>\r\n"
    "\t\t\t\t<Property ID=\"1\" Descr=\"Gain\" Type=\"VT_I4\" Enum=\"Low=0;High=1\" Access=\"R2W2\" />\r\n"
    "\t\t\t</PropertyCategory>\r\n"
    "\t\t</ConfigCategory>\r\n"
    "\t\t<ConfigCategory ID=\"2\" Descr=\"System Configuration\" />\r\n"
    "\t</NodeConfig>\r\n"
    "\t<NodeConfig ID=\"S1\" Descr=\"Sensor\" ProdName=\"\" ProdNo=\"\" SerialNo=\"0\" ProtocolVer=\"4\" "
    "ConfigVer=\"0\" IsSensor=\"true\" NodeTypeID =\"5\" />\r\n"
    "</Config>\r\n";

// Writes the element at indent 0 and checks that the text is a well-formed XML document.
std::string Written(CXmlElement& element, int flags = 0) {
    // The flags carry the access level in the bits from XML_WRITE_ACCESS_SHIFT upwards. With flags
    // of 0, an element other than the configuration is written for level 0.
    const std::string text = WriteToString(element, flags);
    // EXPECT is used because ASSERT macros return without a value and do not compile in a function
    // that returns a string. The text is returned even when it is malformed, so the caller's
    // comparisons still run.
    EXPECT_TRUE(XmllintAccepts(text)) << text;
    return text;
}

// For a whole configuration the level comes from the object and not from the flags. The level set
// here stays on the object after the call, so a later plain write uses it as well.
std::string WriteConfig(CXmlConfig& config, LONG level, int flags = 0) {
    config.SetAccessLevel(level);
    return Written(config, flags);
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST_F(XmlConfigTest, WritesTheDocumentLayoutByteForByte) {
    // No level is set before the write, so the expected text for level 2 also depends on the level
    // that the constructor chose.
    auto config = BuildSample();
    EXPECT_EQ(config->GetAccessLevel(), 2);  // the level after construction
    const std::string text = Written(*config);
    EXPECT_EQ(text, kSampleAtLevel2);
    EXPECT_TRUE(XmllintAccepts(text));
}

TEST_F(XmlConfigTest, StructureOnlyLeavesOutCountsAndMultiInstanceValues) {
    auto config = BuildSample();
    config->SetAccessLevel(2);
    // GetConfigCategory takes a position, not an ID. In this sample the two agree: position 1 is
    // the category with ID 1.
    CXmlConfigCategory* user = config->GetNodeConfig("4711-123")->GetConfigCategory(1);
    // A category written by itself does not take the level from the configuration, so it is passed
    // in the flags. Without these bits the write would be for level 0, and the count with read
    // level 1 and both properties would be hidden. Indentation starts at zero for the element that
    // is written, whatever its depth in the tree.
    const std::string text = Written(*user, XML_WRITE_STRUCTURE_ONLY | (2 << XML_WRITE_ACCESS_SHIFT));
    EXPECT_EQ(text,
              "<ConfigCategory ID=\"1\" Descr=\"User Maintenance\">\r\n"
              "\t<PropertyCategory ID=\"0\" Descr=\"Channels\" MultiInstance=\"true\">\r\n"
              "\t\t<InstanceCount Min=\"0\" Max=\"8\" Access=\"R1W2\" />\r\n"
              "\t\t<Property ID=\"0\" Descr=\"Name\" Type=\"VT_BSTR\" Access=\"R1W2\" />\r\n"
              "\t\t<Property ID=\"1\" Descr=\"Gain\" Type=\"VT_I4\" Enum=\"Low=0;High=1\" Access=\"R2W2\" />\r\n"
              "\t</PropertyCategory>\r\n"
              "</ConfigCategory>\r\n");
    EXPECT_TRUE(XmllintAccepts(text));

    // Single-instance values stay in a structure-only write; the whole document stays well-formed.
    const std::string whole = WriteConfig(*config, 2, XML_WRITE_STRUCTURE_ONLY);
    // Rate belongs to a single-instance category and keeps its formatted value, while "A<B" is a
    // value of a multi-instance category and is dropped.
    EXPECT_NE(whole.find(">3.14</Property>"), std::string::npos);
    EXPECT_EQ(whole.find("A&lt;B"), std::string::npos);
    EXPECT_TRUE(XmllintAccepts(whole));
}

TEST_F(XmlConfigTest, ShortAttributeFormKeepsOnlyTheNodeID) {
    auto config = BuildSample();
    CXmlNodeConfig* sensor = config->GetNodeConfig("S1");
    // The short form drops the sensor flag and the node type as well, although both are set on
    // this node.
    EXPECT_EQ(Written(*sensor, XML_WRITE_SHORT_ATTRIBUTES), "<NodeConfig ID=\"S1\" />\r\n");
    CXmlPropertyCategory* channels = config->GetNodeConfig("4711-123")->GetConfigCategory(1)->GetPropertyCategory(0);
    // Level 1 is just enough for the instance count, which has read level 1. Its range and access
    // attributes are dropped by the short form, but the number itself stays as the element's text.
    const std::string text = Written(*channels, XML_WRITE_SHORT_ATTRIBUTES | (1 << XML_WRITE_ACCESS_SHIFT));
    EXPECT_NE(text.find("\t<InstanceCount>2</InstanceCount>\r\n"), std::string::npos);
    EXPECT_TRUE(XmllintAccepts(text));
}

TEST_F(XmlConfigTest, EmptyConfigIsOneEmptyElement) {
    CXmlConfig config;
    // The constructor takes the time from the clock, so it has to be replaced before the text can
    // be compared with a constant.
    config.SetTime(FixedTime());
    const std::string text = Written(config);
    // An empty ID is written as an empty attribute and not left out. Without children the root
    // closes itself on the same line.
    EXPECT_EQ(text,
              "<Config ID=\"\" Time=\"2024-05-06T07:08:09.010Z\" xmlns=\"http://www.kelpstream.org/RTConfigSchema\" />\r\n");
    EXPECT_TRUE(XmllintAccepts(text));
}

// ---------------------------------------------------------------------------------------------
// Access levels

// One node whose category 0 has properties of read levels 0 to 4 (IDs 0 to 4), category 1 is
// multi-instance with its count readable from level 3 and one property of level 4, category 2
// holds one property of level 3.
std::unique_ptr<CXmlConfig> BuildLevelSample() {
    auto config = std::make_unique<CXmlConfig>();
    config->SetTime(FixedTime());
    auto* node = new CXmlNodeConfig("N", "Levels", "P", "1", "2", 0, FALSE, 0, -1);
    config->AddNodeConfig(node);
    auto* category = new CXmlConfigCategory(0, "C");
    node->AddChild(category);
    auto* plain = new CXmlPropertyCategory(0, "Plain", FALSE);
    category->AddChild(plain);
    for (int level = 0; level <= 4; ++level) {
        // The ID equals the read level, so the digits in a summary can be read directly as the
        // levels that were visible. The write level 9 is the same for all five and plays no part
        // in the filtering.
        auto* property = new CXmlProperty(level, CString("L") + CString(std::to_string(level)), "VT_I4", level, 9);
        plain->AddChild(property);
        property->SetInstanceValue(0, "1", FALSE);
    }
    auto* multi = new CXmlPropertyCategory(1, "Multi", TRUE);
    category->AddChild(multi);
    // The count becomes readable at level 3, one level before the category's only property. At
    // level 3 the category is therefore written with its count and no property, which gives "1:#"
    // in the summary.
    multi->GetInstanceCountElement()->SetAccessAndRange(3, 4, 0, 4);
    multi->SetInstanceCount(1, FALSE);
    // This property makes the difference between "1:#" at level 3 and "1:#0" at level 4.
    multi->AddChild(new CXmlProperty(0, "Deep", "VT_BSTR", 4, 4));
    auto* upper = new CXmlPropertyCategory(2, "Upper", FALSE);
    category->AddChild(upper);
    // The category has nothing of its own to show below level 3, so it appears in the summary
    // together with this property, as "2:0".
    upper->AddChild(new CXmlProperty(0, "Three", "VT_I4", 3, 3));
    return config;
}

// What a written document holds: per property category "ID:" then "#" when its instance count was
// written and the IDs of its properties.
std::string Summarise(const std::string& text) {
    // The text is read back with the parser, so the summary shows what a reader of the document
    // would get. Only the first category of the first node is looked at, which is all that
    // BuildLevelSample creates.
    CXmlConfig parsed;
    // This word cannot equal an expected summary, so a document that does not parse fails the
    // comparison in the caller.
    if (!ParseString(parsed, text)) return "unparsable";
    std::string summary;
    const CXmlConfigCategory* category = parsed.GetNodeConfigAt(0)->GetConfigCategory(0);
    if (category == nullptr) return "";
    for (int i = 0; i < category->GetChildCount(); ++i) {
        const CXmlPropertyCategory* pc = category->GetPropertyCategory(i);
        if (!summary.empty()) summary += " ";
        summary += std::to_string(pc->GetID()) + ":";
        // The search covers the whole text and does not say which category the count belongs to.
        // That is enough here because the sample has one multi-instance category; with two of
        // them, one written count would mark both.
        if (text.find("<InstanceCount") != std::string::npos && pc->IsMultiInstance()) summary += "#";
        // The IDs are joined without a separator, so "0:012" means the properties 0, 1 and 2. This
        // is unambiguous while the IDs have one digit.
        for (int j = 0; j < pc->GetChildCount(); ++j) summary += std::to_string(pc->GetProperty(j)->GetID());
    }
    return summary;
}

TEST_F(XmlConfigTest, EachAccessLevelSeesWhatItMayRead) {
    const struct {
        LONG level;
        const char* sees;
    } cases[] = {
        {0, "0:0"},
        {1, "0:01"},
        {2, "0:012"},
        {3, "0:0123 1:# 2:0"},
        {4, "0:01234 1:#0 2:0"},
        {18, "0:012"},  // only the low four bits count
    };
    // One configuration serves all the cases. The levels go up to 4 and then back to the
    // equivalent of 2, so a write that removed the hidden elements from the tree, and did not just
    // skip them, would be noticed.
    auto config = BuildLevelSample();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string text = WriteConfig(*config, c.level);
        EXPECT_TRUE(XmllintAccepts(text));
        EXPECT_EQ(Summarise(text), c.sees);
        // For the last case 18 is 16 + 2: the low four bits give 2, so the text is that of level
        // 2, yet the getter still returns 18. The masking takes place in the write and not in the
        // setter.
        EXPECT_EQ(config->GetAccessLevel(), c.level);  // kept after the write
    }
}

TEST_F(XmlConfigTest, UnreadableCategoryLeavesNoTrace) {
    // At level 2 the categories Multi and Upper have nothing readable. Neither their names nor
    // blank lines in their place may appear in the text.
    auto config = BuildLevelSample();
    const std::string text = WriteConfig(*config, 2);
    EXPECT_EQ(text.find("Multi"), std::string::npos);
    EXPECT_EQ(text.find("Upper"), std::string::npos);
    // The readable category is followed directly by the config category's end tag.
    EXPECT_NE(text.find("\t\t\t</PropertyCategory>\r\n\t\t</ConfigCategory>\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos);
}

TEST_F(XmlConfigTest, NodeWrittenWithoutLevelBitsShowsOnlyLevelZero) {
    auto config = BuildLevelSample();
    // The configuration above this node has level 2 from its construction, but the node does not
    // look it up. The zero level bits in the flags decide, and just the property with read level 0
    // is written.
    const std::string text = Written(*config->GetNodeConfigAt(0));
    EXPECT_NE(text.find("Descr=\"L0\""), std::string::npos);
    EXPECT_EQ(text.find("Descr=\"L1\""), std::string::npos);
    EXPECT_TRUE(XmllintAccepts(text));
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST_F(XmlConfigTest, ParseWriteRoundTripIsByteExact) {
    // Reading the text back and writing it again must give the same bytes. Rate is already rounded
    // to 3.14 in the first text, so applying "%.2f" a second time does not change it.
    auto config = BuildSample();
    // Level 9: everything readable, so nothing is lost on the way.
    const std::string first = WriteConfig(*config, 9);
    CXmlConfig parsed;
    ASSERT_TRUE(ParseString(parsed, first));
    EXPECT_EQ(WriteConfig(parsed, 9), first);
    // The parsed tree was made from the level-9 text and still holds Secret and Pin. Writing it at
    // level 2 must hide them again, which shows that the access levels were read along with the
    // values.
    EXPECT_EQ(WriteConfig(parsed, 2), kSampleAtLevel2);

    // The written sample itself reads back to the same text.
    CXmlConfig again;
    ASSERT_TRUE(ParseString(again, kSampleAtLevel2));
    EXPECT_EQ(WriteConfig(again, 2), kSampleAtLevel2);
}

TEST_F(XmlConfigTest, ParsedValuesAndAttributes) {
    CXmlConfig parsed;
    // The source is the level-2 text, so the checks below see what that text holds and not the
    // full sample.
    ASSERT_TRUE(ParseString(parsed, kSampleAtLevel2));
    EXPECT_EQ(parsed.GetID(), "Cfg-1");
    EXPECT_EQ(parsed.GetTime().FormatISO8601(TRUE), "2024-05-06T07:08:09.010Z");
    ASSERT_EQ(parsed.GetChildCount(), 2);
    CXmlNodeConfig* node = parsed.GetNodeConfig("4711-123");
    // A missing node stops the test here, before the pointer is used in the lines below.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetDescr(), "Logger & Co");
    EXPECT_EQ(node->GetConfigVer(), 3);
    // The text has no NodeTypeID for this node, and -1 stands for that absence.
    EXPECT_EQ(node->GetNodeTypeID(), -1);
    EXPECT_FALSE(node->IsSensor());
    CXmlNodeConfig* sensor = parsed.GetNodeConfig("S1");
    ASSERT_NE(sensor, nullptr);
    EXPECT_TRUE(sensor->IsSensor());
    EXPECT_EQ(sensor->GetNodeTypeID(), 5);

    // The three numbers are IDs and not positions. Property 2 is the second child here, because
    // property 1 was not readable at level 2 and is missing from the text.
    CXmlProperty* rate = node->GetPropertyByIDs(0, 0, 2);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->GetType(), VT_R8);
    // The value is the rounded 3.14 of the text; the further digits of 3.14159 were lost in the
    // write.
    EXPECT_DOUBLE_EQ(rate->GetInstance(0)->GetVariant().dblVal, 3.14);
    EXPECT_TRUE(rate->GetInstance(0)->IsChanged());  // values from a document are changed ones
    EXPECT_EQ(node->GetPropertyByIDs(0, 0, 1), nullptr);  // not in the level-2 text
    // An unknown ID on the way down gives a null pointer, just as an unknown property does.
    EXPECT_EQ(node->GetPropertyByIDs(0, 7, 0), nullptr);

    CXmlPropertyCategory* channels = node->GetConfigCategory(1)->GetPropertyCategory(0);
    ASSERT_TRUE(channels->IsMultiInstance());
    EXPECT_EQ(channels->GetInstanceCount(), 2);
    EXPECT_TRUE(channels->GetInstanceCountElement()->IsChanged());
    EXPECT_EQ(channels->GetInstanceCountElement()->GetMax(), 8);
    CXmlProperty* name = channels->GetProperty(0);
    EXPECT_EQ(name->GetInstance(0)->ValueToString(), "A<B");
    EXPECT_TRUE(name->GetInstance(1)->HasValue());  // "<Instance ... />" of a text: the empty text
    EXPECT_EQ(name->GetInstance(1)->ValueToString(), "");
    CXmlProperty* gain = channels->GetProperty(1);
    // Gain has no Instance elements in the text. Its two instances come from the category's count
    // alone, and as numbers they remain without a value.
    EXPECT_EQ(gain->GetInstanceCount(), 2);
    EXPECT_FALSE(gain->GetInstance(0)->HasValue());
    EXPECT_EQ(gain->GetEnumText(), "Low=0;High=1");
}

TEST_F(XmlConfigTest, ForeignLayoutReadsIntoTheCanonicalForm) {
    // LF line ends, other indentation, a declaration and a comment, attributes in another order.
    const std::string foreign =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<cfg:Config xmlns:cfg=\"urn:x\" Time=\"2024-05-06T07:08:09.010Z\" ID=\"F\">\n"
        "  <!-- one node -->\n"
        "  <cfg:NodeConfig ProtocolVer=\"6\" ID=\"A\" Adr=\"12\" Descr=\"d\" ProdName=\"p\" ProdNo=\"n\" "
        "ConfigVer=\"2\" IsSensor=\"TRUE\" NodeTypeID=\"0\">\n"
        "    <cfg:ConfigCategory ID=\"1\" Descr=\"c\">\n"
        "      <cfg:PropertyCategory ID=\"4\" Descr=\"pc\">\n"
        "        <cfg:Property Type=\"VT_BOOL\" ID=\"3\" Descr=\"On\" Access=\"R0W1\">true</cfg:Property>\n"
        "      </cfg:PropertyCategory>\n"
        "    </cfg:ConfigCategory>\n"
        "  </cfg:NodeConfig>\n"
        "</cfg:Config>\n";
    CXmlConfig parsed;
    // The prefix "cfg:" and the foreign namespace do not keep the elements from being recognised
    // by their local names. On writing, both are replaced by the writer's own namespace without a
    // prefix.
    ASSERT_TRUE(ParseString(parsed, foreign));
    const CXmlNodeConfig* node = parsed.GetNodeConfig("A");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetAddress(), 12);         // read, never written
    EXPECT_EQ(node->GetProtocolVer(), "6");    // read, written as 4
    EXPECT_EQ(node->GetSerialNo(), "0");       // not in the document: the parser default
    EXPECT_FALSE(node->IsSensor());            // only "true" is true
    // The node type 0 is a real value and is written, unlike -1. The missing serial number appears
    // as "0", so the canonical text holds an attribute that the source did not have.
    EXPECT_EQ(WriteConfig(parsed, 2),
              "<Config ID=\"F\" Time=\"2024-05-06T07:08:09.010Z\" xmlns=\"http://www.kelpstream.org/RTConfigSchema\">\r\n"
              "\t<NodeConfig ID=\"A\" Descr=\"d\" ProdName=\"p\" ProdNo=\"n\" SerialNo=\"0\" ProtocolVer=\"4\" "
              "ConfigVer=\"2\" NodeTypeID =\"0\">\r\n"
              "\t\t<ConfigCategory ID=\"1\" Descr=\"c\">\r\n"
              "\t\t\t<PropertyCategory ID=\"4\" Descr=\"pc\">\r\n"
              "\t\t\t\t<Property ID=\"3\" Descr=\"On\" Type=\"VT_BOOL\" Access=\"R0W1\">true</Property>\r\n"
              "\t\t\t</PropertyCategory>\r\n"
              "\t\t</ConfigCategory>\r\n"
              "\t</NodeConfig>\r\n"
              "</Config>\r\n");
}

TEST_F(XmlConfigTest, TextsWithMarkupCharactersRoundTrip) {
    // Markup characters, quotes and white space are placed in the ID, the descriptions, the
    // product data, the property attributes and the value, so attribute escaping and text escaping
    // are both exercised.
    CXmlConfig config;
    config.SetTime(FixedTime());
    config.SetID("a\"b<c&d");
    // XML parsers turn a literal tab or line feed in an attribute into a space. To read back
    // unchanged, as checked below, such characters have to be written as character references.
    auto* node = new CXmlNodeConfig("N\"1", "tab\there\nline", "<p>", "&", "'", 0, FALSE, 0, -1);
    config.AddNodeConfig(node);
    auto* category = new CXmlConfigCategory(0, "x > y");
    node->AddChild(category);
    auto* pc = new CXmlPropertyCategory(0, "\"q\"", FALSE);
    category->AddChild(pc);
    auto* text = new CXmlProperty(0, "T", "VT_BSTR", 0, -1, "a=<1>;b=\"2\"", "&u", "", "<", ">");
    pc->AddChild(text);
    // XML reads a literal CR LF pair in text as a single LF, and "]]>" may not stand unescaped in
    // element text. Both have to survive the round trip, next to the usual ampersand, angle
    // brackets and quotes.
    text->SetInstanceValue(0, "line1\r\nline2 & <tag> \"q\" ]]>", FALSE);
    const std::string written = WriteConfig(config, 2);
    ASSERT_TRUE(XmllintAccepts(written));
    CXmlConfig parsed;
    ASSERT_TRUE(ParseString(parsed, written));
    EXPECT_EQ(parsed.GetID(), "a\"b<c&d");
    const CXmlNodeConfig* back = parsed.GetNodeConfig("N\"1");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDescr(), "tab\there\nline");
    const CXmlProperty* property = back->GetPropertyByIDs(0, 0, 0);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->GetInstance(0)->ValueToString(), "line1\r\nline2 & <tag> \"q\" ]]>");
    EXPECT_EQ(property->GetEnumText(), "a=<1>;b=\"2\"");
    // The second write equals the first, so nothing is escaped twice and no character changes its
    // form from one pass to the next.
    EXPECT_EQ(WriteConfig(parsed, 2), written);
}

TEST_F(XmlConfigTest, DuplicateIDsAreRefusedWithTheirSubtrees) {
    const std::string text =
        "<Config ID=\"D\">"
        "<NodeConfig ID=\"N\" Descr=\"first\">"
        "<ConfigCategory ID=\"1\" Descr=\"cc\">"
        "<PropertyCategory ID=\"0\" Descr=\"pc\">"
        "<Property ID=\"5\" Descr=\"keep\" Type=\"VT_I4\">1</Property>"
        "<Property ID=\"5\" Descr=\"dup\" Type=\"VT_I4\">2</Property>"
        "<Property ID=\"6\" Descr=\"next\" Type=\"VT_I4\">3</Property>"
        "</PropertyCategory>"
        "<PropertyCategory ID=\"0\" Descr=\"dup-pc\">"
        "<Property ID=\"7\" Descr=\"lost\" Type=\"VT_I4\">4</Property>"
        "</PropertyCategory>"
        "</ConfigCategory>"
        "<ConfigCategory ID=\"1\" Descr=\"dup-cc\">"
        "<PropertyCategory ID=\"9\" Descr=\"lost\"/>"
        "</ConfigCategory>"
        "</NodeConfig>"
        "<NodeConfig ID=\"N\" Descr=\"second\"/>"
        "</Config>";
    CXmlConfig parsed;
    // Duplicates do not make the parse fail; the document is accepted without the refused
    // elements.
    ASSERT_TRUE(ParseString(parsed, text));
    // Nodes with the same ID text are both kept; the index holds the later one.
    ASSERT_EQ(parsed.GetChildCount(), 2);
    EXPECT_EQ(parsed.GetNodeConfig("N")->GetDescr(), "second");
    const CXmlNodeConfig* first = parsed.GetNodeConfigAt(0);
    EXPECT_EQ(first->GetDescr(), "first");
    // The second category with ID 1 is dropped as a whole. Its property category 9 is not moved
    // into the first category, although that ID is free there.
    ASSERT_EQ(first->GetChildCount(), 1);
    const CXmlConfigCategory* cc = first->GetConfigCategory(0);
    EXPECT_EQ(cc->GetDescr(), "cc");
    ASSERT_EQ(cc->GetChildCount(), 1);
    const CXmlPropertyCategory* pc = cc->GetPropertyCategory(0);
    EXPECT_EQ(pc->GetDescr(), "pc");
    ASSERT_EQ(pc->GetChildCount(), 2);
    EXPECT_EQ(pc->GetProperty(0)->GetDescr(), "keep");
    // The value "2" of the refused duplicate must not end up in the property before it, so "keep"
    // still has its own "1".
    EXPECT_EQ(pc->GetProperty(0)->GetInstance(0)->ValueToString(), "1");
    EXPECT_EQ(pc->GetProperty(1)->GetDescr(), "next");
    // The property after the duplicate is read as usual: refusing one element does not stop the
    // reading of its later siblings.
    EXPECT_EQ(pc->GetProperty(1)->GetInstance(0)->ValueToString(), "3");
    const std::string written = WriteConfig(parsed, 9);
    // The words "dup" and "lost" occur only in descriptions of refused elements, so their absence
    // from the level-9 text shows that nothing of those subtrees was kept.
    EXPECT_EQ(written.find("dup"), std::string::npos);
    EXPECT_EQ(written.find("lost"), std::string::npos);
    EXPECT_TRUE(XmllintAccepts(written));
}

TEST_F(XmlConfigTest, DuplicateIDsThroughTheInterface) {
    CXmlNodeConfig node("N", "", "", "", "0", 0, FALSE, 0, -1);
    auto* first = new CXmlConfigCategory(3, "first");
    // This object is on the stack because it will be refused: an element that AddChild does not
    // take remains the caller's. The one added successfully is on the heap, since the node
    // destroys it.
    CXmlConfigCategory second(3, "second");
    // AddChild returns the position of the new child, or -1 when it refuses the element. A null
    // pointer is refused in the same way.
    EXPECT_EQ(node.AddChild(first), 0);
    EXPECT_EQ(node.AddChild(&second), -1);
    EXPECT_EQ(node.GetChildCount(), 1);
    EXPECT_EQ(node.GetChildByID(3), first);
    EXPECT_EQ(node.GetChildByDescr("first"), first);
    // The lookup by description is case-sensitive.
    EXPECT_EQ(node.GetChildByDescr("First"), nullptr);
    EXPECT_EQ(node.AddChild(nullptr), -1);
    // Only the child class of the level is taken.
    CXmlPropertyCategory wrongLevel(4, "pc", FALSE);
    // ID 4 is free in this node, so it is the element's class and not its ID that causes the
    // refusal.
    EXPECT_EQ(node.AddChild(&wrongLevel), -1);

    // A category refuses a duplicate property and leaves it unattached.
    CXmlPropertyCategory pc(0, "pc", FALSE);
    EXPECT_EQ(pc.AddChild(new CXmlProperty(1, "a", "VT_I4")), 0);
    CXmlProperty duplicate(1, "b", "VT_I4");
    EXPECT_EQ(pc.AddChild(&duplicate), -1);
    // The refused property must not point to a category that does not hold it; its parent stays
    // null.
    EXPECT_EQ(duplicate.GetParent(), nullptr);
    EXPECT_EQ(pc.GetChildCount(), 1);
}

TEST_F(XmlConfigTest, IDMapFollowsRemovals) {
    CXmlPropertyCategory pc(0, "pc", FALSE);
    for (LONG id : {10, 20, 30}) pc.AddChild(new CXmlProperty(id, "p", "VT_I4"));
    // The arguments are a start position and a count. Removing ID 10 from position 0 moves 20 and
    // 30 down by one, and the lookups below must follow to the new positions.
    EXPECT_TRUE(pc.DeleteChildrenAt(0, 1));
    ASSERT_EQ(pc.GetChildCount(), 2);
    EXPECT_EQ(pc.GetChildByID(10), nullptr);
    ASSERT_NE(pc.GetChildByID(30), nullptr);
    EXPECT_EQ(static_cast<CXmlProperty*>(pc.GetChildByID(30))->GetID(), 30);
    EXPECT_EQ(pc.GetChildByID(20), pc.GetChild(0));

    // Ranges that run past the end change nothing.
    pc.AddChild(new CXmlProperty(40, "p", "VT_I4"));
    // With three children, position 2 plus a count of 2 reaches 4, one past the end. The call is
    // refused as a whole, and the last child is not removed on its own.
    EXPECT_FALSE(pc.RemoveChildren(2, 2));
    EXPECT_FALSE(pc.DeleteChildrenAt(1, 3));
    EXPECT_FALSE(pc.RemoveChildren(-1, 1));
    EXPECT_EQ(pc.GetChildCount(), 3);
    // The pointers have to be fetched before the removal, as the category cannot supply them
    // afterwards. From then on the two unique_ptr objects own the elements and destroy them when
    // the test ends.
    std::unique_ptr<CXmlElement> removed1(pc.GetChild(1));  // RemoveChildren does not destroy
    std::unique_ptr<CXmlElement> removed2(pc.GetChild(2));
    EXPECT_TRUE(pc.RemoveChildren(1, 2));
    EXPECT_EQ(pc.GetChildCount(), 1);
    EXPECT_EQ(pc.GetChildByID(30), nullptr);
    EXPECT_EQ(pc.GetChildByID(40), nullptr);
    EXPECT_EQ(pc.GetChildByID(20), pc.GetChild(0));
    // The freed ID can be used again.
    CXmlProperty* again = new CXmlProperty(30, "again", "VT_I4");
    // ID 20 is the only child left, at position 0, so the new property goes to position 1.
    EXPECT_EQ(pc.AddChild(again), 1);
    EXPECT_EQ(pc.GetChildByID(30), again);
}

TEST_F(XmlConfigTest, RemovedNodesLeaveTheIndex) {
    auto config = BuildSample();
    // The pointer is kept for the delete below: RemoveChildren detaches the node and leaves its
    // destruction to the caller.
    CXmlElement* first = config->GetChild(0);
    ASSERT_TRUE(config->RemoveChildren(0, 1));
    EXPECT_EQ(config->GetNodeConfig("4711-123"), nullptr);
    // Removing the first node moves "S1" from position 1 to 0, and it must still be found by its
    // ID.
    EXPECT_NE(config->GetNodeConfig("S1"), nullptr);
    delete first;
    // Clear has to empty the index as well as the list of children; otherwise the lookup below
    // would return a pointer to a destroyed node.
    config->Clear();
    EXPECT_EQ(config->GetNodeConfig("S1"), nullptr);
    EXPECT_EQ(config->GetChildCount(), 0);
}

TEST_F(XmlConfigTest, ManyPropertiesAreFoundByID) {
    CXmlPropertyCategory pc(0, "big", FALSE);
    // The IDs are multiples of three, so apart from 0 no ID equals its position and a lookup
    // cannot succeed by using the ID as an index.
    for (LONG id = 0; id < 5000; ++id) pc.AddChild(new CXmlProperty(id * 3, "p", "VT_I4"));
    EXPECT_EQ(pc.GetChildCount(), 5000);
    // 4998 * 3 is 14994, the ID of the last child but one. The duplicate check therefore has to
    // cover the far end of a large category as well.
    CXmlProperty duplicate(4998 * 3, "dup", "VT_I4");
    EXPECT_EQ(pc.AddChild(&duplicate), -1);
    EXPECT_EQ(pc.GetChildByID(4321 * 3), pc.GetChild(4321));
    // Positions 100 to 149 are deleted. The child with ID 4321 * 3 moves from position 4321 to
    // 4271, and 120 * 3 is among the deleted IDs.
    EXPECT_TRUE(pc.DeleteChildrenAt(100, 50));
    EXPECT_EQ(pc.GetChildByID(4321 * 3), pc.GetChild(4271));
    EXPECT_EQ(pc.GetChildByID(120 * 3), nullptr);
}

// Children numbered by their positions need no ID table; the lookups stay right through every
// change that breaks or restores that numbering.
TEST_F(XmlConfigTest, IDLookupsAcrossNumberingChanges) {
    struct Step {
        const char* what;
        // The change works on the category left by the steps before it, so the order of the steps
        // matters and none of them can run alone.
        std::function<void(CXmlPropertyCategory&)> change;
        std::vector<LONG> ids;  // the IDs of the children afterwards, in order
    };
    auto add = [](LONG id) {
        // The ID is captured by value because the returned function runs after the call to add has
        // ended. The check inside makes a refused addition fail at the step that caused it.
        return [id](CXmlPropertyCategory& pc) { EXPECT_GE(pc.AddChild(new CXmlProperty(id, "p", "VT_I4")), 0); };
    };
    auto remove = [](int start, int count) {
        return [start, count](CXmlPropertyCategory& pc) { EXPECT_TRUE(pc.DeleteChildrenAt(start, count)); };
    };
    // Most steps are built around whether each ID equals its position. Removing position 1 from 0,
    // 1, 2, 3 leaves 0, 2, 3, which breaks the numbering; adding 1 at the end gives 0, 2, 3, 1;
    // removing positions 1 and 2 then leaves 0, 1, which is numbered by position again. The
    // negative ID and the list starting at 7 are cases where the ID is not a usable position at
    // all.
    const Step steps[] = {
        {"numbered 0..3", [&](CXmlPropertyCategory& pc) { for (LONG id : {0, 1, 2, 3}) add(id)(pc); }, {0, 1, 2, 3}},
        {"tail removed", remove(3, 1), {0, 1, 2}},
        {"next number", add(3), {0, 1, 2, 3}},
        {"middle removed", remove(1, 1), {0, 2, 3}},
        {"gap refilled at the end", add(1), {0, 2, 3, 1}},
        {"out of order removed", remove(1, 2), {0, 1}},
        {"numbered again", add(2), {0, 1, 2}},
        {"negative ID", add(-5), {0, 1, 2, -5}},
        {"head removed", remove(0, 1), {1, 2, -5}},
        {"all removed", remove(0, 3), {}},
        {"starts at 7", add(7), {7}},
    };
    CXmlPropertyCategory pc(0, "pc", FALSE);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(pc);
        // A wrong number of children ends the test, since the later steps build on this state and
        // the loop below would ask for positions that may not exist.
        ASSERT_EQ(pc.GetChildCount(), static_cast<int>(step.ids.size()));
        for (size_t i = 0; i < step.ids.size(); ++i) {
            EXPECT_EQ(pc.GetChildByID(step.ids[i]), pc.GetChild(static_cast<int>(i))) << step.ids[i];
            // A duplicate of a present ID is refused.
            CXmlProperty duplicate(step.ids[i], "dup", "VT_I4");
            // The duplicate check is repeated after each step because it has to agree with the
            // lookup whether or not the numbering is intact.
            EXPECT_EQ(pc.AddChild(&duplicate), -1);
        }
        // The values lie around the edges of the valid positions: -1 is below the first, 4 is just
        // past the end of the longest list here, and 8 follows the single ID 7. The find keeps the
        // check right for a step that does contain one of them.
        for (LONG absent : {-1, 4, 8, 100}) {
            if (std::find(step.ids.begin(), step.ids.end(), absent) == step.ids.end()) {
                EXPECT_EQ(pc.GetChildByID(absent), nullptr) << absent;
            }
        }
    }
}

TEST_F(XmlConfigTest, MultiInstanceCategoriesWhileParsing) {
    const std::string text =
        "<PropertyCategory ID=\"0\" Descr=\"M\" MultiInstance=\"true\">"
        "<Property ID=\"0\" Descr=\"Before\" Type=\"VT_I4\"><Instance Index=\"0\">5</Instance></Property>"
        "<InstanceCount Min=\"0\" Max=\"8\" Access=\"R1W2\">3</InstanceCount>"
        "<Property ID=\"1\" Descr=\"After\" Type=\"VT_BSTR\"><Instance Index=\"1\"/></Property>"
        "<Property ID=\"2\" Descr=\"Grows\" Type=\"VT_I4\"><Instance Index=\"4\">9</Instance></Property>"
        "<Property ID=\"3\" Descr=\"TooFar\" Type=\"VT_I4\"><Instance Index=\"5000\">9</Instance>x</Property>"
        "</PropertyCategory>";
    CXmlPropertyCategory pc;
    // A category can be parsed as the root of a document of its own. The properties stand before
    // and after the count element, so both orders are covered in one text.
    ASSERT_TRUE(ParseString(pc, text));
    ASSERT_TRUE(pc.IsMultiInstance());
    EXPECT_EQ(pc.GetInstanceCount(), 3);
    ASSERT_EQ(pc.GetChildCount(), 4);
    const CXmlProperty* before = pc.GetProperty(0);
    // This property was read before the count was known. When the count arrives it grows to three
    // instances and keeps the value that it already had at index 0.
    EXPECT_EQ(before->GetInstanceCount(), 3);
    EXPECT_EQ(before->GetInstance(0)->ValueToString(), "5");
    EXPECT_FALSE(before->GetInstance(2)->HasValue());
    const CXmlProperty* after = pc.GetProperty(1);
    EXPECT_EQ(after->GetInstanceCount(), 3);
    // The empty element for index 1 gives that instance the empty text. Index 0 is not mentioned
    // in the document and stays without a value, although the type is a text.
    EXPECT_FALSE(after->GetInstance(0)->HasValue());
    EXPECT_TRUE(after->GetInstance(1)->HasValue());
    EXPECT_EQ(after->GetInstance(1)->GetVariant().vt, VT_BSTR);
    const CXmlProperty* grows = pc.GetProperty(2);
    // Index 4 lies beyond the category's count of 3, so this property is extended to 4 + 1 = 5
    // instances. The category's own count, checked above, remains 3.
    EXPECT_EQ(grows->GetInstanceCount(), 5);  // this property alone
    EXPECT_EQ(grows->GetInstance(4)->ValueToString(), "9");
    EXPECT_EQ(grows->GetInstance(4)->GetIndex(), 4);
    const CXmlProperty* tooFar = pc.GetProperty(3);
    // Index 5000 is refused. Neither its "9" nor the loose "x" after it may reach one of the three
    // ordinary instances.
    EXPECT_EQ(tooFar->GetInstanceCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tooFar->GetInstance(i)->HasValue());

    const std::string written = Written(pc, 4 << XML_WRITE_ACCESS_SHIFT);
    EXPECT_TRUE(XmllintAccepts(written));
    // The additional instance is written too, so a value beyond the category's count is not lost
    // when the document is saved.
    EXPECT_NE(written.find("\t\t<Instance Index=\"4\">9</Instance>\r\n"), std::string::npos);
}

TEST_F(XmlConfigTest, InstanceCountLimitsAndPlacement) {
    // A count beyond what a property may hold is refused; the count stays.
    CXmlPropertyCategory pc;
    ASSERT_TRUE(ParseString(pc,
                            "<PropertyCategory ID=\"0\" MultiInstance=\"true\"><InstanceCount>2</InstanceCount>"
                            "<Property ID=\"0\" Type=\"VT_I4\"/><InstanceCount>100000000</InstanceCount>"
                            "<InstanceCount>-3</InstanceCount></PropertyCategory>"));
    // Both later counts, one far too large and one negative, are refused while the document is
    // still accepted. The 2 that was read first remains in force.
    EXPECT_EQ(pc.GetInstanceCount(), 2);
    EXPECT_EQ(pc.GetProperty(0)->GetInstanceCount(), 2);
    EXPECT_FALSE(pc.SetInstanceCount(XML_MAX_INSTANCE_COUNT + 1, TRUE));
    // Zero is a valid count: the properties are cut down to no instances and remain in the
    // category.
    EXPECT_TRUE(pc.SetInstanceCount(0, FALSE));
    EXPECT_EQ(pc.GetProperty(0)->GetInstanceCount(), 0);

    // In a single-instance category the element is refused and its text lost.
    CXmlPropertyCategory single;
    ASSERT_TRUE(ParseString(single,
                            "<PropertyCategory ID=\"1\"><InstanceCount>4</InstanceCount>"
                            "<Property ID=\"0\" Type=\"VT_I4\">8</Property></PropertyCategory>"));
    EXPECT_FALSE(single.IsMultiInstance());
    // A single-instance category reports one instance whatever the document says, and a count
    // cannot be set on it through the interface either.
    EXPECT_EQ(single.GetInstanceCount(), 1);
    EXPECT_FALSE(single.SetInstanceCount(3, TRUE));
    ASSERT_EQ(single.GetChildCount(), 1);
    EXPECT_EQ(single.GetProperty(0)->GetInstanceCount(), 1);
    // The "4" of the refused element must not turn up in the property after it, which has its own
    // value "8".
    EXPECT_EQ(single.GetProperty(0)->GetInstance(0)->ValueToString(), "8");
}

TEST_F(XmlConfigTest, TextPropertyOfACountOneCategoryStartsWithTheEmptyText) {
    CXmlPropertyCategory pc;
    ASSERT_TRUE(ParseString(pc,
                            "<PropertyCategory ID=\"0\" MultiInstance=\"true\"><InstanceCount>1</InstanceCount>"
                            "<Property ID=\"0\" Type=\"VT_BSTR\"/><Property ID=\"1\" Type=\"VT_I4\"/>"
                            "</PropertyCategory>"));
    // With a count of one, an empty element of type VT_BSTR means an empty text, which is a value
    // and counts as changed. An empty VT_I4 element has no number to read, so that instance stays
    // without a value.
    EXPECT_TRUE(pc.GetProperty(0)->GetInstance(0)->HasValue());
    EXPECT_TRUE(pc.GetProperty(0)->GetInstance(0)->IsChanged());
    EXPECT_FALSE(pc.GetProperty(1)->GetInstance(0)->HasValue());
}

TEST_F(XmlConfigTest, UnknownTagsAreSkippedWithTheirSubtrees) {
    const std::string text =
        "<Config ID=\"U\" Extra=\"1\">"
        "<Foo><NodeConfig ID=\"Hidden\"/></Foo>"
        "<NodeConfig ID=\"A\" Unknown=\"x\">"
        "<Bar><ConfigCategory ID=\"5\"/></Bar>"
        "<ConfigCategory ID=\"1\"><PropertyCategory ID=\"2\">"
        "<Junk><Property ID=\"9\" Type=\"VT_I4\">1</Property></Junk>"
        "<Property ID=\"3\" Type=\"VT_I4\"><Deeper><x/></Deeper>4</Property>"
        "</PropertyCategory></ConfigCategory>"
        "</NodeConfig>"
        "</Config>";
    CXmlConfig parsed;
    // Unknown elements and unknown attributes do not make the parse fail.
    ASSERT_TRUE(ParseString(parsed, text));
    ASSERT_EQ(parsed.GetChildCount(), 1);
    // A known element inside an unknown one is skipped together with it; it is not lifted to the
    // nearest known parent. The same holds for category 5 and property 9 below.
    EXPECT_EQ(parsed.GetNodeConfig("Hidden"), nullptr);
    const CXmlNodeConfig* node = parsed.GetNodeConfig("A");
    ASSERT_EQ(node->GetChildCount(), 1);
    EXPECT_EQ(node->GetChildByID(5), nullptr);
    const CXmlPropertyCategory* pc = node->GetConfigCategory(0)->GetPropertyCategory(0);
    ASSERT_EQ(pc->GetChildCount(), 1);
    EXPECT_EQ(pc->GetProperty(0)->GetID(), 3);
    // The unknown element stands before the property's text. Skipping it must not end the
    // property, so the "4" after it is still read as the value.
    EXPECT_EQ(pc->GetProperty(0)->GetInstance(0)->ValueToString(), "4");
}

TEST_F(XmlConfigTest, BadTimeAndTruncatedDocuments) {
    CXmlConfig config;
    // The current time is not known in advance, so the text of the constructed time is noted first
    // and compared after the parse.
    const CString constructed = config.GetTime().FormatISO8601(TRUE);
    ASSERT_TRUE(ParseString(config, "<Config ID=\"T\" Time=\"2024-01-02T03:04:05Z\"/>"));
    // The time in the document has no milliseconds and is not accepted. The constructed time
    // stays, and the other attributes of the same element are still read.
    EXPECT_EQ(config.GetTime().FormatISO8601(TRUE), constructed);
    EXPECT_EQ(config.GetID(), "T");

    // A document cut short: FALSE, and what was built is safe to write and destroy.
    const std::string whole = kSampleAtLevel2;
    // The first cut falls inside the Time attribute of the root. The last one removes the 11 bytes
    // of the end tag line and the line feed before it, so both nodes are complete and just the
    // root is left open.
    for (size_t cut : {size_t(40), whole.size() / 3, whole.size() / 2, whole.size() - 12}) {
        SCOPED_TRACE(cut);
        CXmlConfig partial;
        EXPECT_FALSE(ParseString(partial, whole.substr(0, cut)));
        EXPECT_TRUE(XmllintAccepts(WriteConfig(partial, 9)));
        // The same root parses a whole document afterwards.
        ASSERT_TRUE(ParseString(partial, whole));
        // The result must be the whole sample and nothing else: the nodes left by the failed parse
        // may not remain beside the new ones.
        EXPECT_EQ(WriteConfig(partial, 2), whole);
    }

    // Another document kind is not a configuration.
    CXmlConfig other;
    EXPECT_FALSE(ParseString(other, "<Layout ID=\"x\"/>"));
    EXPECT_EQ(other.GetChildCount(), 0);
}

TEST_F(XmlConfigTest, NodeConfigParsesAsARootOfItsOwn) {
    CXmlNodeConfig node;
    // The defaults of an empty node are those the parser leaves for attributes that a document
    // does not contain.
    EXPECT_EQ(node.GetSerialNo(), "0");
    EXPECT_EQ(node.GetNodeTypeID(), -1);
    EXPECT_EQ(node.GetProtocolVer(), "4");
    // The temporary configuration lives until the end of this statement, so its node is still
    // valid while it is being written. The text is a copy and can be used afterwards.
    const std::string text = Written(*BuildSample()->GetNodeConfig("4711-123"), 9 << XML_WRITE_ACCESS_SHIFT);
    ASSERT_TRUE(ParseString(node, text));
    EXPECT_EQ(node.GetNodeID(), "4711-123");
    // Level 9 in the flags makes every part of the node readable, so the comparison covers the
    // hidden properties of the sample too.
    EXPECT_EQ(Written(node, 9 << XML_WRITE_ACCESS_SHIFT), text);
}

// ---------------------------------------------------------------------------------------------
// Instance-count element

class CountingInstanceCount : public CXmlInstanceCount {
public:
    // The counter belongs to the test and has to outlive the element, which increments it from its
    // destructor.
    explicit CountingInstanceCount(int* destroyed) : m_destroyed(destroyed) {}
    ~CountingInstanceCount() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST_F(XmlConfigTest, ReplacingTheInstanceCountDestroysTheOldOneOnce) {
    // The counters are declared outside the inner block because the destruction of the category at
    // the end of that block still increments one of them.
    int destroyedA = 0;
    int destroyedB = 0;
    {
        CXmlPropertyCategory pc(0, "pc", FALSE);
        pc.AddChild(new CXmlProperty(0, "p", "VT_I4"));
        auto* a = new CountingInstanceCount(&destroyedA);
        // The category takes ownership of the element and becomes its parent.
        pc.SetInstanceCountElement(a);
        EXPECT_EQ(a->GetParent(), &pc);
        EXPECT_EQ(pc.SetMultiInstance(TRUE), a);  // an existing element is kept
        // Setting the current element again must not destroy it, since the category would then
        // hold a pointer to a deleted object.
        pc.SetInstanceCountElement(a);            // the same element again: nothing destroyed
        EXPECT_EQ(destroyedA, 0);
        pc.SetInstanceCountElement(new CountingInstanceCount(&destroyedB));
        EXPECT_EQ(destroyedA, 1);
        // Turning multi-instance off destroys the count element, and there is none to return. A
        // count can no longer be set, as the next check shows.
        EXPECT_EQ(pc.SetMultiInstance(FALSE), nullptr);
        EXPECT_EQ(destroyedB, 1);
        EXPECT_FALSE(pc.SetInstanceCount(2, TRUE));
        // Giving the category an element again makes it the owner once more. This one is destroyed
        // with the category when the block ends.
        pc.SetInstanceCountElement(new CountingInstanceCount(&destroyedA));
    }
    // One of the two comes from the replacement of the first element, the other from the
    // destructor of the category.
    EXPECT_EQ(destroyedA, 2);
    EXPECT_EQ(destroyedB, 1);
}

TEST_F(XmlConfigTest, InstanceCountAttributes) {
    CXmlPropertyCategory pc(0, "pc", TRUE);
    // The count element is also read with the attribute names RangeMin, RangeMax and AccessLevel.
    // In the access text the letters before R3W5 are passed over, and an unknown attribute is
    // ignored.
    ASSERT_TRUE(ParseString(pc,
                            "<PropertyCategory ID=\"0\" MultiInstance=\"true\"><InstanceCount RangeMin=\"2\" "
                            "RangeMax=\"6\" AccessLevel=\"ADR3W5\" Bogus=\"1\">4</InstanceCount></PropertyCategory>"));
    const CXmlInstanceCount* count = pc.GetInstanceCountElement();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetMin(), 2);
    EXPECT_EQ(count->GetMax(), 6);
    EXPECT_EQ(count->GetReadLevel(), 3);
    EXPECT_EQ(count->GetWriteLevel(), 5);
    EXPECT_TRUE(count->GetStandAlone());
    EXPECT_EQ(count->GetCount(), 4);
    // Whatever names were read, writing uses Min, Max and Access. The argument TRUE asks for the
    // short form, in which this element has no attributes.
    EXPECT_EQ(count->GetAttributes(FALSE), "Min=\"2\" Max=\"6\" Access=\"R3W5\"");
    EXPECT_EQ(count->GetAttributes(TRUE), "");
    // MultiInstance="false" makes the category single-instance.
    CXmlPropertyCategory off;
    ASSERT_TRUE(ParseString(off, "<PropertyCategory ID=\"0\" MultiInstance=\"false\"/>"));
    EXPECT_FALSE(off.IsMultiInstance());
}

// ---------------------------------------------------------------------------------------------
// Archive

std::vector<BYTE> StoreBytes(CXmlConfig& config) {
    // An archive made without data is one that stores. The same Serialize function loads when the
    // archive was made from existing bytes, as in the tests below.
    CArchive ar;
    config.Serialize(ar);
    return ar.Detach();
}

TEST_F(XmlConfigTest, ArchiveRoundTripThroughVarClass) {
    auto config = BuildSample();
    VARIANT packed;
    // The VARIANT has to be initialised before its first use and cleared after each round, because
    // it owns the packed bytes.
    VariantInit(&packed);
    ASSERT_TRUE(StoreVARClass(config.get(), &packed));
    CXmlConfig loaded;
    ASSERT_TRUE(RetrieveVARClass(&loaded, &packed));
    // The packed bytes are released before the checks, so these work on what the loaded object
    // holds itself.
    VariantClear(&packed);

    EXPECT_EQ(loaded.GetID(), "Cfg-1");
    EXPECT_EQ(loaded.GetTime().FormatISO8601(TRUE), "2024-05-06T07:08:09.010Z");
    EXPECT_EQ(WriteConfig(loaded, 9), WriteConfig(*config, 9));
    // The archive bytes are compared in addition to the text because they contain values that the
    // text leaves out, such as the address checked below.
    EXPECT_EQ(StoreBytes(loaded), StoreBytes(*config));
    ASSERT_NE(loaded.GetNodeConfig("S1"), nullptr);
    EXPECT_EQ(loaded.GetNodeConfig("S1")->GetAddress(), 7);  // archived although never written
    const CXmlProperty* secret = loaded.GetNodeConfig("4711-123")->GetPropertyByIDs(0, 0, 1);
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->GetAccessText(), "R3W4");
    const CXmlPropertyCategory* channels = loaded.GetNodeConfig("4711-123")->GetConfigCategory(1)->GetPropertyCategory(0);
    ASSERT_TRUE(channels->IsMultiInstance());
    // The archive cannot contain pointers, so loading has to connect the new count element to the
    // new category.
    EXPECT_EQ(channels->GetInstanceCountElement()->GetParent(), channels);
    EXPECT_EQ(channels->GetInstanceCountElement()->GetWriteLevel(), 2);

    // Loading replaces what the object held.
    ASSERT_TRUE(StoreVARClass(config.get(), &packed));
    ASSERT_TRUE(RetrieveVARClass(&loaded, &packed));
    VariantClear(&packed);
    // The object already held two nodes. If loading added to them there would now be four.
    EXPECT_EQ(loaded.GetChildCount(), 2);
}

TEST_F(XmlConfigTest, NodeArchiveLayout) {
    // The values differ from one another so that two fields stored in the wrong order would be
    // noticed.
    CXmlNodeConfig node("N", "D", "PN", "PNo", "SN", 9, TRUE, 2, 7);
    node.AddChild(new CXmlConfigCategory(0, "C"));
    CArchive ar;
    node.Serialize(ar);
    CArchive in(ar.GetData(), ar.GetLength());
    CString name, value, descr, id, prodName, prodNo, serialNo, protocolVer;
    LONG numericID = 0, address = 0, isSensor = 0, configVer = 0, nodeType = 0, count = 0;
    in >> name >> value >> numericID >> descr >> id >> prodName >> prodNo >> serialNo >> address >> isSensor >>
        configVer >> protocolVer >> nodeType >> count;
    EXPECT_EQ(name, "NodeConfig");
    EXPECT_EQ(value, "");
    // A node is identified by a text, so the numeric ID in the part common to all elements is
    // unused and stored as -1. The text ID follows after the description.
    EXPECT_EQ(numericID, -1);
    EXPECT_EQ(descr, "D");
    EXPECT_EQ(id, "N");
    EXPECT_EQ(prodName, "PN");
    EXPECT_EQ(prodNo, "PNo");
    EXPECT_EQ(serialNo, "SN");
    EXPECT_EQ(address, 9);
    // The sensor flag is stored as a LONG with the value 1.
    EXPECT_EQ(isSensor, 1);
    EXPECT_EQ(configVer, 2);
    EXPECT_EQ(protocolVer, "4");
    EXPECT_EQ(nodeType, 7);
    // The number of children comes directly before the children themselves, which is how loading
    // knows how many to read.
    EXPECT_EQ(count, 1);
    CString catName, catValue, catDescr;
    LONG catID = 0, catCount = 0;
    in >> catName >> catValue >> catID >> catDescr >> catCount;
    EXPECT_EQ(catName, "ConfigCategory");
    EXPECT_EQ(catID, 0);
    EXPECT_EQ(catCount, 0);
    // Nothing may follow the last child. A field added to the archive without a matching read here
    // would fail at this point.
    EXPECT_TRUE(in.IsAtEnd());
}

TEST_F(XmlConfigTest, DamagedArchivesAreRefused) {
    auto config = BuildSample();
    const std::vector<BYTE> bytes = StoreBytes(*config);
    // Every cut is refused; the half-loaded object stays usable.
    for (size_t cut = 1; cut < bytes.size(); cut += 3) {
        // The cuts are three bytes apart while a LONG takes four, so they fall at different places
        // within the fields and not just between them.
        VARIANT packed;
        VariantInit(&packed);
        ASSERT_TRUE(varclass_detail::BytesToVariant(bytes.data(), cut, &packed));
        CXmlConfig loaded;
        EXPECT_FALSE(RetrieveVARClass(&loaded, &packed)) << cut;
        VariantClear(&packed);
        // Level 9 makes the writer go through everything that was loaded before the archive ended,
        // including properties that a lower level would skip.
        loaded.SetAccessLevel(9);
        WriteToString(loaded);  // safe to write
    }
    // An absurd node count is refused before anything is made for it.
    CXmlConfig empty;
    std::vector<BYTE> head = StoreBytes(empty);
    // This check stops the test before the subtractions below could wrap around on a shorter
    // archive.
    ASSERT_GE(head.size(), 4u);
    // The archive of an empty configuration ends with its node count, four bytes with the lowest
    // first. FF FF FF 7F makes it 2147483647, the largest positive LONG, with no node data behind
    // it.
    head[head.size() - 4] = 0xFF;
    head[head.size() - 3] = 0xFF;
    head[head.size() - 2] = 0xFF;
    head[head.size() - 1] = 0x7F;
    VARIANT packed;
    VariantInit(&packed);
    ASSERT_TRUE(varclass_detail::BytesToVariant(head.data(), head.size(), &packed));
    CXmlConfig loaded;
    EXPECT_FALSE(RetrieveVARClass(&loaded, &packed));
    VariantClear(&packed);
}

TEST_F(XmlConfigTest, DuplicateIDsInAnArchiveAreDropped) {
    // A category archive whose two properties share an ID: the second is dropped, nothing leaks.
    CXmlPropertyCategory source(0, "pc", FALSE);
    source.AddChild(new CXmlProperty(1, "a", "VT_I4"));
    source.AddChild(new CXmlProperty(2, "b", "VT_I4"));
    // AddChild would refuse a second property with ID 1, so the ID is changed afterwards. The
    // archive then contains two children with the same ID, a state that adding alone cannot
    // produce.
    source.GetProperty(1)->SetID(1);  // made a duplicate after it was added
    CArchive ar;
    source.Serialize(ar);
    CXmlPropertyCategory loaded;
    CArchive in(ar.GetData(), ar.GetLength());
    loaded.Serialize(in);
    // Loading keeps the first of the two and continues without the other, as the parser does with
    // duplicate properties in a document.
    ASSERT_EQ(loaded.GetChildCount(), 1);
    EXPECT_EQ(loaded.GetProperty(0)->GetDescr(), "a");
}

}  // namespace xmlconfig_test
