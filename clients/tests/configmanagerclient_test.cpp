// The configuration-manager wrapper and the client base it stands on, driven against the fake
// configuration manager: the standard call table-wise (method texts, the -1/-2/-6/-7/-8 paths,
// component codes with their log lines), the conversions and creation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/tests/managers_test_util.h"
#include "xmlmodel/XmlConfig.h"


namespace configmanagerclient_test {
using namespace managers_test;

// One row for each wrapper operation. The call builds its own arguments, so the same row runs on a
// client with an interface and on one without.
struct CallCase {
    const char* method;      // the wrapper's method text
    const char* fakeMethod;  // the interface method it reaches
    std::function<LONG(CConfigManagerClient&)> call;
    std::function<std::vector<BYTE>()> answer;  // the object bytes of a good answer (none: empty)
};

// Stands in the rows whose operation returns no object, so that the answer field can be called for
// every row.
std::vector<BYTE> NoObject() { return {}; }
// The ID set here is the one ConversionsInAndOut expects back from GetConfigObject; the two must
// change together.
std::vector<BYTE> ConfigBytes() {
    CXmlConfig config;
    config.SetID("CFG-7");
    return Packed(config);
}
// The node carries the ID N1 whatever node is asked for, which lets a test tell the unpacked
// answer from the requested name.
std::vector<BYTE> NodeBytes() {
    CXmlNodeConfig node("N1", "Descr", "Prod", "1234", "S1", 3, TRUE, 1, 2);
    return Packed(node);
}
// The third argument, 17, is what GetValue must return after unpacking.
std::vector<BYTE> StatusBytes() {
    CComComponentStatus status("ConfigManager", 2, 17, CSystemTime());
    return Packed(status);
}

// Supplies both the test of the standard call and the test of calls before Create. The method
// texts are compared with the log, so they must match the wrapper's texts to the letter. All
// pointer arguments in the rows are valid, so that no row ends early with the -2 of a null
// argument.
std::vector<CallCase> ConfigCases() {
    return {
        {"Init()", "Init", [](CConfigManagerClient& c) { return c.Init(); }, NoObject},
        {"SetConfigObject(CXmlConfig*, CString&, CString&)", "SetConfigObject",
         [](CConfigManagerClient& c) {
             CXmlConfig config;
             CString id, time;
             return c.SetConfigObject(&config, id, time);
         },
         NoObject},
        {"GetConfigObject(CXmlConfig*)", "GetConfigObject",
         [](CConfigManagerClient& c) {
             CXmlConfig config;
             return c.GetConfigObject(&config);
         },
         ConfigBytes},
        {"ExportConfig(CString, long)", "ExportConfig",
         [](CConfigManagerClient& c) { return c.ExportConfig("\\SD Card\\x.xml", 2); }, NoObject},
        {"GetNodeConfigObject(CString, CXmlNodeConfig*)", "GetNodeConfigObject",
         [](CConfigManagerClient& c) {
             CXmlNodeConfig node;
             return c.GetNodeConfigObject("N1", &node);
         },
         NodeBytes},
        {"FlashNodeConfig(CString)", "FlashNodeConfig", [](CConfigManagerClient& c) { return c.FlashNodeConfig("N1"); },
         NoObject},
        {"GetConfigID(CString&)", "GetConfigID",
         [](CConfigManagerClient& c) {
             CString id;
             return c.GetConfigID(id);
         },
         NoObject},
        {"GetPlatformDescription(CString&)", "GetPlatformDescription",
         [](CConfigManagerClient& c) {
             CString text;
             return c.GetPlatformDescription(text);
         },
         NoObject},
        {"IsSensor(CString, BOOL*)", "IsSensor",
         [](CConfigManagerClient& c) {
             BOOL b = FALSE;
             return c.IsSensor("N1", &b);
         },
         NoObject},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus",
         [](CConfigManagerClient& c) {
             CComComponentStatus status;
             return c.GetComponentStatus(&status);
         },
         StatusBytes},
        {"RecoverFromSleep()", "RecoverFromSleep", [](CConfigManagerClient& c) { return c.RecoverFromSleep(); },
         NoObject},
        {"RegisterConfigChangedListener(CString&, CString&)", "RegisterConfigChangedListener",
         [](CConfigManagerClient& c) {
             CString name = "__EvSMConfigChanged__";
             return c.RegisterConfigChangedListener(name);
         },
         NoObject},
    };
}

// Fixes the class name for the shared line check, so the tests name only the method, category and
// text they expect.
class ConfigManagerClientTest : public ManagersFixture {
protected:
    // The one line the step wrote, checked field by field.
    static void ExpectOneLine(const char* method, const char* category, const std::string& text) {
        ExpectOneWrapperLine("CConfigManagerClient", method, category, text);
    }
};

TEST_F(ConfigManagerClientTest, StandardCallPerOperation) {
    CConfigManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // Each row gives a name, the HRESULT and code of the fake, the result the wrapper must return
    // and the log text, with nullptr where no text is expected. The HRESULT is judged first:
    // RPC_E_SERVER_DIED with code -5 gives -8, not -5. Only S_OK counts as a completed call, so
    // S_FALSE with code 0 also ends as -8.
    const std::vector<CallOutcome> outcomes = {
        {"success", S_OK, 0, 0, nullptr},
        {"component code with a text", S_OK, -5, -5, "code -5: Busy"},
        {"component code of its own", S_OK, -1234, -1234, "code -1234"},
        {"failing HRESULT with code 0", E_FAIL, 0, -8, "code -8: Com call error"},
        {"failing HRESULT with a code", RPC_E_SERVER_DIED, -5, -8, "code -8: Com call error"},
        {"success HRESULT other than S_OK", S_FALSE, 0, -8, "code -8: Com call error"},
    };
    ExpectStandardCall(client, "CConfigManagerClient", ConfigCases(), outcomes);
}

TEST_F(ConfigManagerClientTest, EveryOperationBeforeCreateAnswersMinus7WithoutACall) {
    // The false leaves the manager's class unregistered, which is what makes Create fail below and
    // leaves the client without an interface.
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeManagersLibrary, false), S_OK);
    for (const CallCase& c : ConfigCases()) {
        SCOPED_TRACE(c.method);
        // Clears what the previous row logged, so that the count of two lines holds for this row
        // alone.
        platform::simboard::Reset();
        CConfigManagerClient client("Test");
        ASSERT_FALSE(client.Create(FALSE, nullptr));  // the manager is not registered
        // Reset after Create, so that the call count covers only the operation under test.
        Script().Reset();
        EXPECT_EQ(c.call(client), -7);
        EXPECT_EQ(Script().calls, 0);
        std::vector<LogLine> lines = LogLines();
        ASSERT_EQ(lines.size(), 2u);  // the Create failure, then the operation's line
        // Index 1 is the operation's line; index 0 belongs to the failed Create. The assertion on
        // the size before it keeps this access within the vector.
        EXPECT_EQ(lines[1].method, c.method);
        EXPECT_EQ(lines[1].category, "COM call");
        EXPECT_EQ(lines[1].text, "code -7: Com create failed");
    }
}

TEST_F(ConfigManagerClientTest, NullArgumentsAreRefusedBeforeTheCall) {
    CConfigManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    struct NullCase {
        const char* method;
        const char* text;
        std::function<LONG(CConfigManagerClient&)> call;
    };
    // Only pointer parameters appear here. The CString& parameters of SetConfigObject are
    // references and have no null form, so they get ordinary strings.
    const NullCase cases[] = {
        {"SetConfigObject(CXmlConfig*, CString&, CString&)", "pConfig is NULL",
         [](CConfigManagerClient& c) {
             CString id, time;
             return c.SetConfigObject(nullptr, id, time);
         }},
        {"GetConfigObject(CXmlConfig*)", "pConfig is NULL", [](CConfigManagerClient& c) { return c.GetConfigObject(nullptr); }},
        {"GetNodeConfigObject(CString, CXmlNodeConfig*)", "pNodeConfig is NULL",
         [](CConfigManagerClient& c) { return c.GetNodeConfigObject("N1", nullptr); }},
        {"IsSensor(CString, BOOL*)", "pbSensor is NULL", [](CConfigManagerClient& c) { return c.IsSensor("N1", nullptr); }},
        {"GetComponentStatus(CComComponentStatus*)", "pComponentStatus is NULL",
         [](CConfigManagerClient& c) { return c.GetComponentStatus(nullptr); }},
    };
    for (const NullCase& n : cases) {
        SCOPED_TRACE(n.method);
        // One created client serves all rows, so the log and the fake's counter are cleared before
        // each one.
        platform::simboard::Reset();
        Script().Reset();
        EXPECT_EQ(n.call(client), -2);
        // Zero calls shows that the pointer is tested before the interface is used, not after the
        // manager has answered.
        EXPECT_EQ(Script().calls, 0);
        ExpectOneLine(n.method, "NULL argument", n.text);
    }
}

TEST_F(ConfigManagerClientTest, AnswersThatCannotBeUnpackedGiveMinus6) {
    CConfigManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    struct UnpackCase {
        const char* method;
        const char* text;
        std::function<LONG(CConfigManagerClient&)> call;
    };
    // The expected texts differ by operation: the two configuration getters name RetrieveVARClass,
    // while the status getter has a text of its own. They are compared exactly, including the
    // spelling.
    const UnpackCase cases[] = {
        {"GetConfigObject(CXmlConfig*)", "RetrieveVARClass failed",
         [](CConfigManagerClient& c) {
             CXmlConfig config;
             return c.GetConfigObject(&config);
         }},
        {"GetNodeConfigObject(CString, CXmlNodeConfig*)", "RetrieveVARClass failed",
         [](CConfigManagerClient& c) {
             CXmlNodeConfig node;
             return c.GetNodeConfigObject("N1", &node);
         }},
        {"GetComponentStatus(CComComponentStatus*)", "Failed to retrive CSystemTime",
         [](CConfigManagerClient& c) {
             CComComponentStatus status;
             return c.GetComponentStatus(&status);
         }},
    };
    for (const UnpackCase& u : cases) {
        // Covers two ways for an object to be missing although the call itself succeeded: bytes
        // that do not form the object, and no bytes at all. Both must give the same -6 and the
        // same line.
        for (bool empty : {false, true}) {
            SCOPED_TRACE(std::string(u.method) + (empty ? " / empty VARIANT" : " / malformed bytes"));
            platform::simboard::Reset();
            Script().Reset();
            // The reset script holds no object bytes, so the empty case needs no setting of its
            // own.
            if (!empty) Script().outBytes = Garbage();
            EXPECT_EQ(u.call(client), -6);
            // One call, unlike the null argument case: the failure arises from the answer, after
            // the manager was reached.
            EXPECT_EQ(Script().calls, 1);
            // Exactly one line is allowed, so the -6 must not be reported a second time under the
            // category "COM call".
            ExpectOneLine(u.method, "VARClass", u.text);
        }
    }
}

// The steps share one script without a reset between them, so a value set in one step stays in
// force until a later step overwrites it. Moving or removing a step can therefore change what the
// following ones receive.
TEST_F(ConfigManagerClientTest, ConversionsInAndOut) {
    CConfigManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));

    // The document travels packed; the new ID and time come back on success only.
    CXmlConfig config;
    // The letters outside ASCII make the byte comparison below cover more than plain text.
    config.SetID("CFG-1 äö");
    // The starting values differ from the scripted ones, so an output that was not written shows.
    CString id = "old id", time = "old time";
    Script().outTexts = {"CFG-2", "2026-12-16T10:00:00.000Z"};
    EXPECT_EQ(client.SetConfigObject(&config, id, time), 0);
    EXPECT_EQ(Script().inBytes, Packed(config));
    EXPECT_EQ(id, "CFG-2");
    EXPECT_EQ(time, "2026-12-16T10:00:00.000Z");
    Script().code = -201;
    EXPECT_EQ(client.SetConfigObject(&config, id, time), -201);
    EXPECT_EQ(id, "CFG-2");  // the fake wrote its texts, but a failed call changes nothing
    // Until here the script held the same texts that id and time already had. The new ones make a
    // stray write after the failure visible.
    Script().outTexts = {"X", "Y"};
    EXPECT_EQ(client.SetConfigObject(&config, id, time), -201);
    EXPECT_EQ(id, "CFG-2");
    EXPECT_EQ(time, "2026-12-16T10:00:00.000Z");
    // Without this the -201 would carry over and the getters below would fail.
    Script().code = 0;

    // Documents come back whole.
    Script().outBytes = ConfigBytes();
    CXmlConfig got;
    EXPECT_EQ(client.GetConfigObject(&got), 0);
    EXPECT_EQ(got.GetID(), "CFG-7");
    Script().outBytes = NodeBytes();
    CXmlNodeConfig node;
    // The name asked for differs from the ID in the answer: the recorded text must be "N ü1" as
    // sent, while the node unpacked from the bytes says N1.
    EXPECT_EQ(client.GetNodeConfigObject("N ü1", &node), 0);
    EXPECT_EQ(Script().texts, std::vector<CString>{"N ü1"});
    EXPECT_EQ(node.GetNodeID(), "N1");
    Script().outBytes = StatusBytes();
    CComComponentStatus status;
    EXPECT_EQ(client.GetComponentStatus(&status), 0);
    EXPECT_EQ(status.GetName(), "ConfigManager");
    EXPECT_EQ(status.GetValue(), 17);

    // Texts in, with the access level passed unchanged.
    EXPECT_EQ(client.ExportConfig("\\SD Card\\Config.xml", 3), 0);
    // The whole list is compared although nothing was reset since the earlier calls, so the fake's
    // record must hold the latest call's arguments only.
    EXPECT_EQ(Script().texts, std::vector<CString>{"\\SD Card\\Config.xml"});
    EXPECT_EQ(Script().longs, std::vector<LONG>{3});
    EXPECT_EQ(client.FlashNodeConfig("N2"), 0);
    EXPECT_EQ(Script().texts, std::vector<CString>{"N2"});
    CString eventName = "__EvGUIConfigChanged__";
    EXPECT_EQ(client.RegisterConfigChangedListener(eventName), 0);
    EXPECT_EQ(Script().texts, std::vector<CString>{"__EvGUIConfigChanged__"});

    // Texts out, only on success.
    CString text = "unchanged";
    Script().outTexts = {"CFG-9"};
    EXPECT_EQ(client.GetConfigID(text), 0);
    EXPECT_EQ(text, "CFG-9");
    Script().outTexts = {"Board A"};
    EXPECT_EQ(client.GetPlatformDescription(text), 0);
    EXPECT_EQ(text, "Board A");
    // The code is still 0 here, so the -8 comes from the HRESULT alone. The text "lost" is
    // scripted to show that a failed call does not copy it out.
    Script().hr = E_FAIL;
    Script().outTexts = {"lost"};
    EXPECT_EQ(client.GetPlatformDescription(text), -8);
    EXPECT_EQ(text, "Board A");
    // Restored for the IsSensor steps, which need a completed call to look at the flag and the
    // code.
    Script().hr = S_OK;

    // VARIANT_BOOL out: any non-zero is TRUE; nothing is written on failure.
    for (VARIANT_BOOL vb : {VARIANT_TRUE, static_cast<VARIANT_BOOL>(1), VARIANT_FALSE}) {
        // 7 is neither TRUE nor FALSE, so a flag that was not written cannot pass for an answer.
        BOOL b = 7;
        Script().outBool = vb;
        EXPECT_EQ(client.IsSensor("N1", &b), 0);
        // VARIANT_TRUE is -1 and BOOL's TRUE is 1, so a plain copy would not do: -1 and 1 must
        // both arrive as 1, and 0 as 0.
        EXPECT_EQ(b, vb != 0 ? TRUE : FALSE);
    }
    BOOL b = 7;
    // The script offers a true flag together with the failing code, so b would change from 7 if
    // the wrapper wrote it before checking the result.
    Script().outBool = VARIANT_TRUE;
    Script().code = -5;
    EXPECT_EQ(client.IsSensor("N1", &b), -5);
    EXPECT_EQ(b, 7);
}

TEST_F(ConfigManagerClientTest, CreateFailuresAreLoggedWithTheProgIdTried) {
    // In process, not registered: the in-process ProgID.
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeManagersLibrary, false), S_OK);
    {
        CConfigManagerClient client("Test");
        EXPECT_FALSE(client.Create(FALSE, nullptr));
        ExpectOneLine("Create(BOOL, HANDLE)", "COM create", "setupkeeper.ConfigManager failed");
    }
    // A local server is asked for by its own ProgID only: the in-process class is registered, but
    // there is no fallback to it.
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeManagersLibrary), S_OK);
    // Drops the line logged by the first client, since the check below accepts exactly one.
    platform::simboard::Reset();
    {
        CConfigManagerClient client("Test");
        EXPECT_FALSE(client.Create(TRUE, nullptr));
        // A failed Create must leave the pointer null, because the operations rely on that to
        // answer -7.
        EXPECT_EQ(client.m_pInterface, nullptr);
        ExpectOneLine("Create(BOOL, HANDLE)", "COM create", "setupkeeperd.ConfigManager failed");
    }
}

// Builds texts from the identity table alone, with no client, fake or log, and therefore needs no
// fixture.
TEST(ClientIdentityTest, CreateFailureTexts) {
    struct Case {
        const ClientIdentity& id;
        const char* inproc;
        const char* local;
    };
    namespace ci = client_identity;
    // The local form differs by a "d" at the end of the part before the dot, as in cyclerun and
    // cyclerund. Some identities put "Create " before the ProgID and others do not, so the whole
    // text is listed for each.
    const Case cases[] = {
        {ci::ConfigManager, "setupkeeper.ConfigManager failed", "setupkeeperd.ConfigManager failed"},
        {ci::GroupRecorder, "Create cyclerun.GroupRecorder failed", "Create cyclerund.GroupRecorder failed"},
        {ci::LayoutManager, "rigmap.LayoutManager failed", "rigmapd.LayoutManager failed"},
        {ci::SensorManager, "Create probehub.SensorManager failed", "Create probehubd.SensorManager failed"},
        {ci::StorageManager, "Create recvault.StorageManager failed", "Create recvaultd.StorageManager failed"},
        {ci::TimeManager, "clockkeeper.TimeManager failed", "clockkeeperd.TimeManager failed"},
        {ci::CommunicationServer, "linkhub.CommunicationServer failed", "linkhubd.CommunicationServer failed"},
        {ci::ModemManager, "dialcore.ModemManager failed", "dialcored.ModemManager failed"},
        {ci::NetworkServiceManager, "netcourier.NetworkServiceManager failed",
         "netcourierd.NetworkServiceManager failed"},
        {ci::SystemManager, "Create hostwatch.SystemManager failed", "Create hostwatchd.SystemManager failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientCreateFailureText(c.id, FALSE), c.inproc) << c.id.className;
        EXPECT_EQ(ClientCreateFailureText(c.id, TRUE), c.local) << c.id.className;
    }
}

TEST_F(ConfigManagerClientTest, SharedErrorLogHandleIsUsedAndNotClosed) {
    // Declared outside the inner block so that it outlives the client that borrows its handle.
    CErrorLog owner("Owner", "COwner");
    ASSERT_TRUE(owner.Open());
    {
        CConfigManagerClient client("Test");
        ASSERT_TRUE(client.Create(FALSE, owner.GetHandle()));
        // The failing code makes the client write one line, which proves that it logs through the
        // handle it was given.
        Script().code = -5;
        EXPECT_EQ(client.Init(), -5);
    }
    // The client is gone; the owner's handle still writes.
    EXPECT_NE(owner.LogInfo("M()", "Cat", "after"), 0u);
    std::vector<LogLine> lines = LogLines();
    // The client's line comes first and the owner's second, both read from the same log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].className, "CConfigManagerClient");
    EXPECT_EQ(lines[1].text, "after");
}

TEST_F(ConfigManagerClientTest, BaseDefaultsAndInterfaceSharing) {
    CConfigManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // The calls go through the base type, as from a caller that knows only CComponentClient.
    CComponentClient* base = &client;
    Script().Reset();
    EXPECT_EQ(base->PrepareForSleep(), 0);
    EXPECT_EQ(base->PrepareForTimeAdjustment(1000), 0);
    EXPECT_EQ(base->TimeAdjustmentCommmitted(1000), 0);
    // The three calls above returned 0 without reaching the manager: they are answered by the
    // wrapper. RecoverFromSleep, by contrast, must be passed on.
    EXPECT_EQ(Script().calls, 0);
    EXPECT_EQ(base->RecoverFromSleep(), 0);
    EXPECT_EQ(Script().method, "RecoverFromSleep");

    // An assigned pointer holds its own reference: both owners release theirs.
    CComInterfacePtr<IConfigManager> other;
    // At the end of the test other is destroyed before client, so each must have a reference to
    // give back.
    other = client;
    ASSERT_EQ(other.m_pInterface, client.m_pInterface);
    LONG code = -1;
    EXPECT_EQ(other.m_pInterface->Init(&code), S_OK);
}

}  // namespace configmanagerclient_test
