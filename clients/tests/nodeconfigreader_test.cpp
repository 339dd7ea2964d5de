// The node-configuration readers against the fake configuration manager: loading by node ID, the
// typed getters and the platform node's eleven values.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clients/ConfigManagerClient.h"
#include "clients/NodeConfigReader.h"
#include "clients/tests/managers_test_util.h"


namespace nodeconfigreader_test {
using namespace managers_test;

// What a test changes in the platform node it builds.
struct PlatformNodeOptions {
    // The defaults describe a node that loads without a defect; a test overrides one field to
    // bring in a single defect.
    bool withReference = true;
    // Applies to the "GPS Source" property only. The other GPS properties keep their types, so a
    // wrong type here must cost one value and not the whole category.
    const char* gpsSourceType = "VT_I4";
    const char* gpsCategory = "GPS Settings";
};

// Adds one property and stores its value, given as text, as instance 0. No other instance exists,
// which the getter tests rely on when they ask for instance 1.
void AddProperty(CXmlPropertyCategory* category, LONG id, const char* descr, const char* type, const char* value) {
    auto* property = new CXmlProperty(id, descr, type);
    category->AddChild(property);
    property->SetInstanceValue(0, value, FALSE);
}

// Builds a tree of node, configuration category, property category and property. Readers find a
// value by category ID, property category name and property description, for example 1, "GPS
// Settings", "Channel". Only the IDs 1 and 3 are used, so a lookup in category 2 has to fail.
std::unique_ptr<CXmlNodeConfig> PlatformNode(const PlatformNodeOptions& o = {}) {
    auto node = std::make_unique<CXmlNodeConfig>("ABC-123", "Platform", "Logger", "ABC", "123", 0, FALSE, 1, 0);
    auto* logger = new CXmlConfigCategory(1, "Logger");
    node->AddChild(logger);
    auto* mandatory = new CXmlPropertyCategory(0, "Mandatory");
    logger->AddChild(mandatory);
    AddProperty(mandatory, 0, "Node Description", "VT_BSTR", "Station Nord");
    auto* gps = new CXmlPropertyCategory(1, o.gpsCategory);
    logger->AddChild(gps);
    AddProperty(gps, 0, "GPS Source", o.gpsSourceType, "2");
    AddProperty(gps, 1, "GPS Data Valid Period", "VT_I4", "600");
    // Stored as false because a CPlatformConfig that finds no value reports TRUE. The two
    // thresholds below follow the same idea: 7 and 30 against the 2 and 5 seen when the category
    // is missing.
    AddProperty(gps, 2, "Enable GPS Time Sync", "VT_BOOL", "false");
    AddProperty(gps, 3, "Time Sync Threshold", "VT_I4", "7");
    AddProperty(gps, 4, "Full Time Sync Threshold", "VT_I4", "30");
    // Not among the eleven platform values; it gives the typed getters a property of type VT_UI1.
    AddProperty(gps, 5, "Channel", "VT_UI1", "9");
    auto* site = new CXmlConfigCategory(3, "Site");
    node->AddChild(site);
    auto* info = new CXmlPropertyCategory(0, "Site Info");
    site->AddChild(info);
    AddProperty(info, 0, "Owner", "VT_BSTR", "Fjord Institute");
    AddProperty(info, 1, "Location", "VT_BSTR", "Pier 4");
    AddProperty(info, 2, "Geographic Position", "VT_BSTR", "N 60 E 5");
    AddProperty(info, 3, "Vertical Position", "VT_BSTR", "-2 m");
    if (o.withReference) AddProperty(info, 4, "Reference", "VT_BSTR", "MSL");
    return node;
}

class NodeConfigReaderTest : public ManagersFixture {
protected:
    // The base step comes first: it joins COM and registers the fake library, which the client's
    // Create depends on.
    void SetUp() override {
        ManagersFixture::SetUp();
        ASSERT_TRUE(m_client.Create(FALSE, nullptr));
    }
    // Packs the node into the script at once, so callers may pass a temporary such as
    // *PlatformNode(). The bytes stay the fake's answer until they are replaced or the script is
    // reset.
    void Answer(const CXmlNodeConfig& node) {
        // Packed gets a non-const reference, while temporaries can only bind to a const parameter.
        CXmlNodeConfig& n = const_cast<CXmlNodeConfig&>(node);
        Script().outBytes = Packed(n);
        ASSERT_FALSE(Script().outBytes.empty());
    }

    CConfigManagerClient m_client{"Test"};
};

TEST_F(NodeConfigReaderTest, PlatformConfigReadsTheElevenValues) {
    Answer(*PlatformNode());
    CPlatformConfig platform;
    ASSERT_TRUE(platform.Create(m_client));
    // Load takes no argument here; the node ID comes from this member, so it is set before the
    // call and must show up as the only text the fake receives.
    platform.m_strNodeID = "ABC-123";
    EXPECT_TRUE(platform.Load());
    EXPECT_EQ(Script().method, "GetNodeConfigObject");
    EXPECT_EQ(Script().texts, std::vector<CString>{"ABC-123"});
    EXPECT_EQ(platform.m_strNodeDescription, "Station Nord");
    EXPECT_EQ(platform.m_lGPSSource, 2);
    EXPECT_EQ(platform.m_lGPSDataValidPeriod, 600);
    EXPECT_EQ(platform.m_bGPSTimeSyncEnabled, FALSE);
    EXPECT_EQ(platform.m_lTimeSyncThreshold, 7);
    EXPECT_EQ(platform.m_lFullTimeSyncThreshold, 30);
    EXPECT_EQ(platform.m_strOwner, "Fjord Institute");
    EXPECT_EQ(platform.m_strLocation, "Pier 4");
    EXPECT_EQ(platform.m_strGeographicPosition, "N 60 E 5");
    EXPECT_EQ(platform.m_strVerticalPosition, "-2 m");
    EXPECT_EQ(platform.m_strReference, "MSL");
    EXPECT_TRUE(LogLines().empty());  // readers write no lines of their own
}

// A defect makes Load answer false, but only the values it touches fall back to their defaults.
// The other values must still be read.
TEST_F(NodeConfigReaderTest, PlatformConfigWithADefectReadsTheRestAndAnswersFalse) {
    struct Case {
        const char* name;
        PlatformNodeOptions options;
    };
    const Case cases[] = {
        {"Reference missing", {.withReference = false}},
        {"GPS Source stored as VT_I2", {.gpsSourceType = "VT_I2"}},
        {"GPS category in lower case", {.gpsCategory = "gps settings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(*PlatformNode(c.options));
        // A new object per case, so that a value which was not read shows its default and not the
        // result of the previous case.
        CPlatformConfig platform;
        platform.Create(m_client);
        EXPECT_FALSE(platform.Load());
        // Names are matched with their case, so "gps settings" counts as a missing category and
        // all five GPS values stay at their defaults.
        const bool gpsFound = std::string(c.options.gpsCategory) == "GPS Settings";
        // With VT_I2 the category is found but the source stays 0, while the period next to it is
        // still 600. With the lower-case category both are 0.
        EXPECT_EQ(platform.m_lGPSSource, gpsFound && std::string(c.options.gpsSourceType) == "VT_I4" ? 2 : 0);
        EXPECT_EQ(platform.m_lGPSDataValidPeriod, gpsFound ? 600 : 0);
        EXPECT_EQ(platform.m_bGPSTimeSyncEnabled, gpsFound ? FALSE : TRUE);
        EXPECT_EQ(platform.m_lTimeSyncThreshold, gpsFound ? 7 : 2);
        EXPECT_EQ(platform.m_lFullTimeSyncThreshold, gpsFound ? 30 : 5);
        EXPECT_EQ(platform.m_strNodeDescription, "Station Nord");
        EXPECT_EQ(platform.m_strVerticalPosition, "-2 m");
        EXPECT_EQ(platform.m_strReference, c.options.withReference ? "MSL" : "");
    }
}

// Each case first loads a good node and then fails the second load, which shows that a failed load
// also clears what the reader held before.
TEST_F(NodeConfigReaderTest, LoadResults) {
    struct Case {
        const char* name;
        HRESULT hr;
        LONG code;
        bool garbage;
        LONG expected;
    };
    const Case cases[] = {
        {"failing HRESULT", RPC_E_SERVER_DIED, 0, false, -8},
        {"manager's code", S_OK, -201, false, -201},
        {"answer that cannot be unpacked", S_OK, 0, true, -6},
        {"empty answer", S_OK, 0, false, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNodeConfigReader reader;
        reader.Create(m_client);
        Answer(*PlatformNode());
        ASSERT_EQ(reader.Load("ABC-123"), 0);
        // Guards the check further down: a child count of 0 proves clearing only if there was
        // something to clear.
        ASSERT_GT(reader.GetChildCount(), 0);
        Script().hr = c.hr;
        Script().code = c.code;
        Script().outBytes = c.garbage ? Garbage() : std::vector<BYTE>();
        EXPECT_EQ(reader.Load("ABC-123"), c.expected);
        EXPECT_EQ(reader.GetChildCount(), 0);  // no old and no half-loaded content
        EXPECT_EQ(reader.FindProperty(1, "Mandatory", "Node Description"), nullptr);
        // Takes back the failing HRESULT or code; otherwise the good load at the start of the next
        // case would fail.
        Script().Reset();
    }
    EXPECT_TRUE(LogLines().empty());

    // Not attached to a manager: -7 and no call.
    CNodeConfigReader reader;
    // This reader never had Create called, so Load has no client to ask and must stop before any
    // call.
    EXPECT_EQ(reader.Load("ABC-123"), -7);
    EXPECT_EQ(Script().calls, 0);
}

TEST_F(NodeConfigReaderTest, SecondLoadReplacesTheContent) {
    CNodeConfigReader reader;
    reader.Create(m_client);
    Answer(*PlatformNode());
    ASSERT_EQ(reader.Load("ABC-123"), 0);
    CXmlNodeConfig other("S1", "Sensor", "", "", "0", 7, TRUE, 0, 5);
    // Shares ID 3 and the name "Site" with the first node but has no "Site Info" below it. If the
    // second load merged instead of replacing, the "Owner" lookup below would still find the old
    // property.
    auto* category = new CXmlConfigCategory(3, "Site");
    other.AddChild(category);
    Answer(other);
    ASSERT_EQ(reader.Load("S1"), 0);
    EXPECT_EQ(reader.GetNodeID(), "S1");
    // The first node had two children, so a count of 1 also rules out appending.
    EXPECT_EQ(reader.GetChildCount(), 1);
    EXPECT_EQ(reader.FindProperty(1, "Mandatory", "Node Description"), nullptr);
    EXPECT_EQ(reader.FindProperty(3, "Site Info", "Owner"), nullptr);
}

TEST_F(NodeConfigReaderTest, TypedGettersAcceptOnlyTheirType) {
    CNodeConfigReader reader;
    reader.Create(m_client);
    Answer(*PlatformNode());
    ASSERT_EQ(reader.Load("ABC-123"), 0);

    BYTE b = 0;
    EXPECT_TRUE(reader.GetByteValue(1, "GPS Settings", "Channel", &b, 0));
    EXPECT_EQ(b, 9);
    // A marker that must survive the five failing calls below: a getter that answers false leaves
    // the caller's variable alone.
    LONG l = 77;
    EXPECT_FALSE(reader.GetLongValue(1, "GPS Settings", "Channel", &l, 0));  // VT_UI1 is not VT_I4
    EXPECT_FALSE(reader.GetLongValue(1, "GPS Settings", "GPS Source", &l, 1));  // no instance 1
    EXPECT_FALSE(reader.GetLongValue(1, "GPS Settings", "GPS Source", &l, -1));
    EXPECT_FALSE(reader.GetLongValue(2, "GPS Settings", "GPS Source", &l, 0));  // no category 2
    EXPECT_FALSE(reader.GetLongValue(1, "GPS Settings", "gps source", &l, 0));
    EXPECT_EQ(l, 77);
    CString s = "kept";
    EXPECT_FALSE(reader.GetStringValue(1, "GPS Settings", "GPS Source", &s, 0));
    EXPECT_EQ(s, "kept");
    // Neither TRUE nor FALSE, so even a failed call that wrote one of the two would be noticed.
    BOOL flag = 5;
    EXPECT_FALSE(reader.GetBoolValue(1, "Mandatory", "Node Description", &flag, 0));
    EXPECT_EQ(flag, 5);
    EXPECT_TRUE(reader.GetBoolValue(1, "GPS Settings", "Enable GPS Time Sync", &flag, 0));
    EXPECT_EQ(flag, FALSE);
    // This property exists and has the right type, so the false comes from the NULL output pointer
    // alone.
    EXPECT_FALSE(reader.GetLongValue(1, "GPS Settings", "GPS Source", nullptr, 0));
}

}  // namespace nodeconfigreader_test
