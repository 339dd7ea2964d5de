// The other operations: export at each access level, the platform description, IsSensor, one node,
// flashing, the component status while another call holds the lock, and what an uninitialised
// manager answers.
#include <stop_token>
#include <thread>

#include "common/ComponentStatus.h"
#include "components/config/tests/ConfigTestSupport.h"

namespace configtest {
namespace config_queries_test {

// The node R (unitsetup): one property per read level 0 to 5 (property ID = read level), a
// multi-instance category whose count has read level 1, and a category that only level 3 may read.
CXmlNodeConfig* LevelNode() {
    // In each property row the fields are ID, type, read level, write level and value, so property
    // 3 reads at level 3 and writes at level 4. A category row starts with its configuration and
    // property category IDs, and a trailing number gives the instance count: category 1 has 2
    // instances. The text "secret" occurs in no other node, so a plain text search can find it in
    // an export.
    return MakeNode("R",
                    {{0, 0,
                      {{0, "VT_I4", 0, 2, "100"}, {1, "VT_I4", 1, 2, "101"}, {2, "VT_I4", 2, 2, "102"},
                       {3, "VT_I4", 3, 4, "103"}, {4, "VT_I4", 4, 4, "104"}, {5, "VT_I4", 5, 5, "105"}}},
                     {0, 1, {{0, "VT_I4", 0, 2, "7"}}, 2},
                     {0, 2, {{0, "VT_BSTR", 3, 3, "secret"}}}},
                    "Levels");
}

// Spreads five nodes over three services, two of them in bussetup, so that tests can tell a call
// to one node from a walk over a whole service.
class ConfigQueriesTest : public ConfigManagerTest {
protected:
    void SetUp() override {
        ConfigManagerTest::SetUp();
        SetServiceNodes("unitsetup", {MakeNode("KS100-1234", {{0, 0, {{0, "VT_BSTR", 1, 2, "Harbour"}}}},
                                               "Harbour logger"),
                                      LevelNode()});
        // The trailing TRUE marks a sensor node; IsSensor is expected to answer VARIANT_TRUE for
        // S1 and VARIANT_FALSE for KS100-1234, which is made without it.
        SetServiceNodes("probesetup", {MakeNode("S1", {{0, 0, {{0, "VT_I4", 1, 2, "10"}}}}, "Wind", TRUE)});
        SetServiceNodes("bussetup", {MakeNode("C1", {{0, 0, {{0, "VT_I4", 1, 2, "1"}}}}, "Bus sensor", TRUE),
                                     MakeNode("C2", {{0, 0, {{0, "VT_I4", 1, 2, "2"}}}}, "Bus sensor", TRUE)});
        // Product and serial number together form the ID of the platform node, here KS100-1234.
        // With a serial number that matches no node the platform description cannot be looked up.
        SetInstrument("KS100", "1234");
    }
};

// Exports the same document once per level and checks each file twice: parsed back into a document
// for the properties, and as raw text for elements that must not be written.
TEST_F(ConfigQueriesTest, ExportShowsWhatEachAccessLevelMayRead) {
    // A preset that no call here is expected to return, so a code the manager failed to write
    // cannot pass for a result.
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    ASSERT_EQ(code, 0);
    for (LONG level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        CString path;
        // Each level writes a file of its own, so a pass cannot read back the text of an earlier
        // one.
        path.Format("\\SD Card\\export-%d.xml", static_cast<int>(level));
        ASSERT_EQ(manager->ExportConfig(CComBSTR(path), level, &code), S_OK);
        ASSERT_EQ(code, 0);
        const std::string text = ReadDeviceFile(path);
        CXmlConfig exported;
        CXmlSaxHandler handler;
        ASSERT_TRUE(handler.Parse(&exported, CString(text)));
        EXPECT_EQ(exported.GetID(), GetConfigID(manager));

        CXmlNodeConfig* node = exported.GetNodeConfig("R");
        ASSERT_NE(node, nullptr);
        for (LONG readLevel = 0; readLevel <= 5; ++readLevel) {
            const bool shown = node->GetPropertyByIDs(0, 0, readLevel) != nullptr;
            // At level 2, for example, properties 0, 1 and 2 must be found and 3, 4 and 5 must be
            // missing. Property 5 is missing in each pass because the loop stops at level 4.
            EXPECT_EQ(shown, readLevel <= level) << "read level " << readLevel;
        }
        // The instance count needs read level 1; its properties (level 0) are always there.
        EXPECT_NE(node->GetPropertyByIDs(0, 1, 0), nullptr);
        // The search covers the whole exported text, so at level 0 no node may write an instance
        // count, not just R.
        EXPECT_EQ(text.find("<InstanceCount") != std::string::npos, level >= 1);
        // A category nothing of which may be read is not written at all.
        EXPECT_EQ(text.find("secret") != std::string::npos, level >= 3);
        // R is the one node with a property category 2, so a match anywhere in the text can come
        // from no other node.
        EXPECT_EQ(text.find("PropertyCategory ID=\"2\"") != std::string::npos, level >= 3);
    }

    // A folder that does not exist.
    ASSERT_EQ(manager->ExportConfig(CComBSTR("\\SD Card\\No such folder\\x.xml"), 4, &code), S_OK);
    // The COM call still returns S_OK; the failure to open the file is reported through the code
    // alone.
    EXPECT_EQ(code, -12);
    EXPECT_EQ(ManagerLogLines("ExportConfig(bstrFilename, long)", "File Error", "Failed to open file").size(), 1u);
}

// Uses the implementation class directly, because the access level of the running document is read
// through GetConfiguration.
TEST_F(ConfigQueriesTest, AFailedExportLeavesTheAccessLevelAlone) {
    CConfigManagerImplement manager;
    ASSERT_EQ(manager.Init(), 0);
    ASSERT_EQ(manager.ExportConfig("\\SD Card\\a.xml", 3), 0);
    EXPECT_EQ(manager.GetConfiguration().GetAccessLevel(), 3);
    // Asks for level 0 while the document stands at 3. A level changed before the file is opened,
    // and not put back, would show as 0 in the next check.
    EXPECT_EQ(manager.ExportConfig("\\No such volume\\a.xml", 0), -12);
    EXPECT_EQ(manager.GetConfiguration().GetAccessLevel(), 3);
    // The exported text is the document written at that level, byte for byte.
    CByteBuffer expected(1024);
    // Write takes no level argument here and relies on the 3 that the successful export left in
    // the document, so this comparison has to follow the two level checks.
    manager.GetConfiguration().Write(expected, 0, 0);
    EXPECT_EQ(ReadDeviceFile("\\SD Card\\a.xml"),
              std::string(reinterpret_cast<const char*>(expected.GetData()), expected.GetLength()));
}

TEST_F(ConfigQueriesTest, PlatformDescriptionComesFromThePlatformNode) {
    struct Case {
        const char* productNumber;
        const char* serialNumber;
        LONG code;
        const char* description;
    };
    // The second serial number has no node, so that case expects -202 and still a description: a
    // failed lookup fills the out string with a fallback text.
    const Case cases[] = {
        {"KS100", "1234", 0, "Harbour logger"},
        {"KS100", "9999", -202, "Kelpstream Platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serialNumber);
        platform::simboard::Reset();
        SetInstrument(c.productNumber, c.serialNumber);
        LONG code = -1000;
        IConfigManager* manager = InitManager(&code);
        ASSERT_EQ(code, 0);
        BSTR description = nullptr;
        ASSERT_EQ(manager->GetPlatformDescription(&description, &code), S_OK);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(BSTRToCString(description), c.description);
        // The string belongs to the caller on both paths, since the failing case returns one as
        // well.
        SysFreeString(description);
        EXPECT_EQ(ManagerLogLines("GetPlatformDescription(BSTR*)", "NULL argument", "pNodeConfig is NULL").size(),
                  c.code == 0 ? 0u : 1u);
        // The NULL pointer gives -2 in both cases, even where the platform node is missing and the
        // lookup would have given -202.
        ASSERT_EQ(manager->GetPlatformDescription(nullptr, &code), S_OK);
        EXPECT_EQ(code, -2);
        // The managers are released inside the loop so that the next case initialises one under
        // its own serial number.
        ReleaseManagers();
    }
}

TEST_F(ConfigQueriesTest, NodeQueries) {
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    ASSERT_EQ(code, 0);

    struct Case {
        const char* node;
        LONG code;
        VARIANT_BOOL sensor;  // what IsSensor leaves in the out value (preset 123)
    };
    const Case cases[] = {
        {"S1", 0, VARIANT_TRUE},
        {"C2", 0, VARIANT_TRUE},
        {"KS100-1234", 0, VARIANT_FALSE},
        {"s1", -202, 123},  // node IDs are compared exactly
        {"nope", -202, 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        platform::simboard::Reset();
        // 123 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an out value the manager left
        // alone can be told from an answer.
        VARIANT_BOOL sensor = 123;
        ASSERT_EQ(manager->IsSensor(CComBSTR(c.node), &sensor, &code), S_OK);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(sensor, c.sensor);

        CComVariant v;
        ASSERT_EQ(manager->GetNodeConfigObject(CComBSTR(c.node), &v, &code), S_OK);
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            CXmlNodeConfig node;
            ASSERT_TRUE(RetrieveVARClass(&node, &v));
            EXPECT_EQ(node.GetNodeID(), c.node);
        } else {
            // A failed lookup leaves the variant as it was constructed, with nothing in it to
            // unpack.
            EXPECT_EQ(v.vt, VT_EMPTY);
            // Both methods log the same text for an unknown node; the method signature in the log
            // line keeps the two counts apart.
            const std::string text = std::string("pNodeConfig is NULL for ID ") + c.node;
            EXPECT_EQ(ManagerLogLines("IsSensor(BSTR&, VARIANT_BOOL*)", "NULL argument", text).size(), 1u);
            EXPECT_EQ(ManagerLogLines("GetNodeConfigObject(BSTR&, VARIANT*)", "NULL argument", text).size(), 1u);
        }
    }
    // NULL out pointers.
    ASSERT_EQ(manager->IsSensor(CComBSTR("S1"), nullptr, &code), S_OK);
    // S1 exists, so -2 can come only from the missing out pointer and not from the lookup.
    EXPECT_EQ(code, -2);
    ASSERT_EQ(manager->GetNodeConfigObject(CComBSTR("S1"), nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    ASSERT_EQ(manager->GetConfigObject(nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    ASSERT_EQ(manager->GetConfigID(nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    // No result pointer: the call still works.
    EXPECT_EQ(manager->RecoverFromSleep(nullptr), S_OK);
    ASSERT_EQ(manager->RecoverFromSleep(&code), S_OK);
    EXPECT_EQ(code, 0);
}

// An uninitialised manager has no nodes, so requests for one node give -202 as for an unknown ID,
// while flashing the whole, empty configuration succeeds with 0.
TEST_F(ConfigQueriesTest, BeforeInitTheDocumentIsEmpty) {
    IConfigManager* manager = NewManager();
    EXPECT_EQ(GetConfigID(manager), "");
    EXPECT_EQ(GetConfig(manager)->GetChildCount(), 0);
    LONG code = -1000;
    CComVariant v;
    ASSERT_EQ(manager->GetNodeConfigObject(CComBSTR("S1"), &v, &code), S_OK);
    EXPECT_EQ(code, -202);
    ASSERT_EQ(manager->FlashNodeConfig(CComBSTR("S1"), &code), S_OK);
    EXPECT_EQ(code, -202);
    ASSERT_EQ(manager->FlashConfig(&code), S_OK);
    EXPECT_EQ(code, 0);
    // Checked last, so it covers the calls above together: none of them reached a service.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ConfigQueriesTest, FlashingPassesTheServicesCodes) {
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    ASSERT_EQ(code, 0);
    struct Case {
        const char* name;
        // Each rule names a service call and ends with the code that call shall return; calls
        // without a rule behave normally.
        std::vector<std::string> script;
        LONG code;
        std::vector<std::string> calls;
    };
    // The walk goes service by service: ask for the number of nodes, then flash each one. A failed
    // flash does not stop it. In the last case R gives -216, then the bussetup count gives -5, so
    // C1 and C2 are not flashed and -5 replaces the earlier code.
    const Case cases[] = {
        {"all well",
         {},
         0,
         {"unitsetup GetNumberOfNodes", "unitsetup FlashConfiguration KS100-1234", "unitsetup FlashConfiguration R",
          "probesetup GetNumberOfNodes", "probesetup FlashConfiguration S1", "bussetup GetNumberOfNodes",
          "bussetup FlashConfiguration C1", "bussetup FlashConfiguration C2"}},
        {"one node fails",
         {"probesetup FlashConfiguration S1 -216"},
         -216,
         {"unitsetup GetNumberOfNodes", "unitsetup FlashConfiguration KS100-1234", "unitsetup FlashConfiguration R",
          "probesetup GetNumberOfNodes", "probesetup FlashConfiguration S1", "bussetup GetNumberOfNodes",
          "bussetup FlashConfiguration C1", "bussetup FlashConfiguration C2"}},
        {"the last failure is the result",
         {"unitsetup FlashConfiguration R -216", "bussetup GetNumberOfNodes -5"},
         -5,
         {"unitsetup GetNumberOfNodes", "unitsetup FlashConfiguration KS100-1234", "unitsetup FlashConfiguration R",
          "probesetup GetNumberOfNodes", "probesetup FlashConfiguration S1", "bussetup GetNumberOfNodes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetScript(c.script);
        // Drops the calls recorded by initialisation and by earlier cases, because the comparison
        // below is for the complete list.
        ClearCalls();
        platform::simboard::Reset();
        ASSERT_EQ(manager->FlashConfig(&code), S_OK);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Calls(), c.calls);
        // The manager itself writes no line for a flash (the service client logs its codes).
        for (const std::string& line : platform::simboard::ErrorLogLines())
            EXPECT_EQ(line.find("\tCConfigManagerImplement\t"), std::string::npos) << line;
    }

    SetScript({"bussetup FlashConfiguration C2 -216"});
    ClearCalls();
    ASSERT_EQ(manager->FlashNodeConfig(CComBSTR("C2"), &code), S_OK);
    EXPECT_EQ(code, -216);
    // C1 succeeds right after C2 failed, so a code does not carry over to the next flash. The call
    // list shows that a single node is flashed without asking its service for a node count.
    ASSERT_EQ(manager->FlashNodeConfig(CComBSTR("C1"), &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"bussetup FlashConfiguration C2", "bussetup FlashConfiguration C1"}));
    ASSERT_EQ(manager->FlashNodeConfig(CComBSTR("nope"), &code), S_OK);
    EXPECT_EQ(code, -202);
    EXPECT_EQ(ManagerLogLines("FlashNodeConfig(BSTR&)", "NULL argument", "pServiceNode is NULL").size(), 1u);
}

// Fetches and unpacks the status. The checks are EXPECT because the fatal ASSERT forms cannot be
// used in a function that returns a value; the manager's code is left for the caller to compare.
CComComponentStatus Status(IConfigManager* manager, LONG* code) {
    CComComponentStatus status;
    CComVariant v;
    EXPECT_EQ(manager->GetComponentStatus(&v, code), S_OK);
    EXPECT_TRUE(RetrieveVARClass(&status, &v));
    return status;
}

TEST_F(ConfigQueriesTest, StatusReportsABusyManagerWithoutWaiting) {
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    ASSERT_EQ(code, 0);
    CComComponentStatus idle = Status(manager, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(idle.GetName(), "Config Manager");
    // An idle manager reports 1 and a busy one 0.
    EXPECT_EQ(idle.GetStatus(), 1);
    EXPECT_EQ(idle.GetValue(), 0);
    EXPECT_EQ(idle.GetTime().FormatISO8601(TRUE), "2001-01-01T00:00:00.000Z");

    // A flash that the service holds up keeps the method lock.
    HANDLE entered = CreateEvent(nullptr, FALSE, FALSE, "kelptest-flash-entered");
    HANDLE release = CreateEvent(nullptr, FALSE, FALSE, "kelptest-flash-release");
    // The rule makes the service set the first event when the flash of S1 arrives and then wait
    // for the second, which holds FlashConfig in the middle of its walk.
    SetScript({"probesetup block FlashConfiguration kelptest-flash-entered kelptest-flash-release"});
    LONG flashCode = -1000;
    // Released on every path: a test that fails before the release below still ends the flash.
    std::jthread flasher([&](std::stop_token stop) {
        // When a failed ASSERT leaves the test early, the destructor of the jthread requests a
        // stop and then joins. The stop runs this callback, which frees the service; otherwise
        // that join would wait for a flash that nobody releases.
        std::stop_callback released(stop, [&] { SetEvent(release); });
        manager->FlashConfig(&flashCode);
    });
    // Status may be asked for only once the flash is known to be inside the service; the limit of
    // ten seconds turns a flash that never arrives into a failure instead of a hang.
    ASSERT_EQ(WaitForSingleObject(entered, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    code = -1000;
    // The release event is set only after this call, so a status request that waited for the
    // method lock would never return.
    CComComponentStatus busy = Status(manager, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(busy.GetStatus(), 0);
    EXPECT_EQ(busy.GetName(), "Config Manager");
    SetEvent(release);
    // Joining first makes flashCode readable without a race and ends the use of both events by the
    // thread before their handles are closed.
    flasher.join();
    EXPECT_EQ(flashCode, 0);
    EXPECT_EQ(Status(manager, &code).GetStatus(), 1);
    CloseHandle(entered);
    CloseHandle(release);

    // Its own pointer is checked before the lock.
    ASSERT_EQ(manager->GetComponentStatus(nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
}

}  // namespace config_queries_test
}  // namespace configtest
