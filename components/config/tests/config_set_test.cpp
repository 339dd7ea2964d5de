// SetConfigObject: values reach the services and the document is refilled from them; failures in
// the middle of a configuration; properties without write access; the new ID and the hash file;
// the listeners, their order, and their registration.
#include "components/config/ConfigHash.h"
#include "components/config/tests/ConfigTestSupport.h"

namespace configtest {
namespace config_set_test {

// The sensor node S1 (probesetup): in configuration category 0 a single-instance category with a
// writable integer and real, a text nobody may write (no W) and an integer of write level 0; in
// configuration category 1 a multi-instance category of 3 instances.
CXmlNodeConfig* SensorNode() {
    // A write level of -1 stands for no write access. Property 3 has write level 0, which the
    // manager does not write either. The single value "5" of the multi-instance category fills all
    // 3 instances.
    return MakeNode("S1",
                    {{0, 0, {{0, "VT_I4", 1, 2, "10"}, {1, "VT_R8", 1, 2, "1.5"}, {2, "VT_BSTR", 1, -1, "fixed"},
                             {3, "VT_I4", 1, 0, "7"}}},
                     {1, 0, {{0, "VT_I4", 1, 2, "5"}}, 3}},
                    "Wind", TRUE);
}

// Gives each test an initialised manager, the configuration ID it started with and an empty call
// record, and closes the event handles that the tests open.
class ConfigSetTest : public ConfigManagerTest {
protected:
    void SetUp() override {
        ConfigManagerTest::SetUp();
        SetServiceNodes("unitsetup", {MakeNode("KS100-1234", {{0, 0, {{0, "VT_BSTR", 1, 2, "Harbour"}}}}),
                                      MakeNode("TLX500-0", {{0, 0, {{0, "VT_I4", 1, 2, "60"}}}})});
        SetServiceNodes("probesetup", {SensorNode()});
        SetServiceNodes("bussetup", {MakeNode("C1", {{0, 0, {{0, "VT_I4", 1, 2, "1"}}}}, "Bus sensor", TRUE)});
        SetInstrument("KS100", "1234");
        // The clock is set before the manager starts, so the initial configuration state is
        // already stamped under the test's own time.
        SetClock(2024, 3, 1, 10, 0, 0);
        LONG code = -1000;
        m_manager = InitManager(&code);
        ASSERT_EQ(code, 0);
        // Baseline for the tests that check whether a change was given a new ID; it has to be read
        // before they apply anything.
        m_initialId = GetConfigID(m_manager);
        // Initialisation talks to the services too, and tests compare Calls() as a whole, so that
        // traffic is dropped here.
        ClearCalls();
    }

    // A named event the test watches, and one the manager is told about.
    HANDLE Event(const char* name) {
        // The event is auto-reset and starts unset. A name that already exists opens the same
        // event again under another handle, so the manager and the test share one event, and each
        // handle needs its own close.
        HANDLE h = CreateEvent(nullptr, FALSE, FALSE, name);
        m_events.push_back(h);
        return h;
    }
    void TearDown() override {
        for (HANDLE h : m_events) CloseHandle(h);
        ConfigManagerTest::TearDown();
    }
    // A timeout of zero polls without waiting. Because the events are auto-reset, a successful
    // check also clears the event: a second call answers false until the manager sets it again.
    static bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

    // Checks the COM result here and hands back the manager's own code, so callers can expect a
    // refusal as well as 0.
    LONG RegisterNode(const char* node, const char* event) {
        LONG code = -1000;
        EXPECT_EQ(m_manager->RegisterNodeChangedListener(CComBSTR(node), CComBSTR(event), &code), S_OK);
        return code;
    }
    LONG RegisterConfig(const char* event) {
        LONG code = -1000;
        EXPECT_EQ(m_manager->RegisterConfigChangedListener(CComBSTR(event), &code), S_OK);
        return code;
    }

    IConfigManager* m_manager = nullptr;
    CString m_initialId;
    // Every handle made by Event is kept here until TearDown closes it.
    std::vector<HANDLE> m_events;
};

// Changes one instance in a document held by the test, not in the manager. The node must be
// present, since its pointer is used unchecked. A failed ASSERT here ends only this helper, so the
// calling test runs on.
void SetValue(CXmlConfig& config, const char* node, LONG cc, LONG pc, LONG p, const char* value, int k = 0) {
    CXmlProperty* property = config.GetNodeConfig(node)->GetPropertyByIDs(cc, pc, p);
    ASSERT_NE(property, nullptr);
    ASSERT_TRUE(property->SetInstanceValue(k, value, TRUE));
}

TEST_F(ConfigSetTest, ValuesReachTheServicesAndTheDocumentIsRefilledFromThem) {
    HANDLE changed = Event("kelptest-config-changed");
    ASSERT_EQ(RegisterConfig("kelptest-config-changed"), 0);

    // The document holds just these two nodes, in this order, and the manager walks them in the
    // order received.
    auto config = NodesOf(m_manager, {"S1", "C1"});
    SetValue(*config, "S1", 0, 0, 0, "42");
    SetValue(*config, "S1", 0, 0, 1, "2.25");
    // The lookup goes down by ID, first configuration category 1 and then its property category 0;
    // GetChildByID returns the general child type, hence the casts.
    auto* multi = static_cast<CXmlPropertyCategory*>(
        static_cast<CXmlConfigCategory*>(config->GetNodeConfig("S1")->GetChildByID(1))->GetChildByID(0));
    // The count has to grow from 3 to 4 before the value below is set, since index 3 is the new
    // fourth instance.
    ASSERT_TRUE(multi->SetInstanceCount(4, TRUE));
    SetValue(*config, "S1", 1, 0, 0, "8", 3);
    SetValue(*config, "C1", 0, 0, 0, "99");

    CString newId, newTime;
    // Values that were not changed are sent as well: instances 0 to 2 of the multi-instance
    // category go out with their old 5. Properties 2 and 3 of S1 do not appear in the calls
    // because they may not be written.
    ASSERT_EQ(Apply(m_manager, *config, &newId, &newTime), 0);

    // Node by node: unlock; per property category its instance count, then every instance of every
    // writable property; the refill.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "probesetup UnlockNode S1", "probesetup SetPropertyValue S1 0 0 0 0 42",
                           "probesetup SetPropertyValue S1 0 0 1 0 2.25", "probesetup SetInstanceCount S1 1 0 4",
                           "probesetup SetPropertyValue S1 1 0 0 0 5", "probesetup SetPropertyValue S1 1 0 0 1 5",
                           "probesetup SetPropertyValue S1 1 0 0 2 5", "probesetup SetPropertyValue S1 1 0 0 3 8",
                           "probesetup GetNodeConfigObject S1", "bussetup UnlockNode C1",
                           "bussetup SetPropertyValue C1 0 0 0 0 99", "bussetup GetNodeConfigObject C1"}));

    std::unique_ptr<CXmlConfig> now = GetConfig(m_manager);
    EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 0), "42");
    EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 1), "2.25");
    EXPECT_EQ(now->GetNodeConfig("S1")->GetPropertyByIDs(1, 0, 0)->GetInstanceCount(), 4);
    EXPECT_EQ(ValueOf(*now, "S1", 1, 0, 0, 3), "8");
    EXPECT_EQ(ValueOf(*now, "C1", 0, 0, 0), "99");

    // A new configuration state: its ID and time, the hash file, the listeners.
    EXPECT_NE(newId, m_initialId);
    EXPECT_EQ(GetConfigID(m_manager), newId);
    // The ID starts with the platform node's ID and a dash: ten characters and one make the 11
    // compared.
    EXPECT_EQ(newId.Left(11), "KS100-1234-");
    // 24 is the length of a time such as 2001-01-01T00:00:00.000Z: 10 for the date, 1 for the T,
    // 12 for the time with milliseconds and 1 for the Z.
    EXPECT_EQ(newTime.GetLength(), 24);
    EXPECT_EQ(newTime, now->GetTime().FormatISO8601(TRUE));
    std::string hash = ReadDeviceFile(kConfigHashFile);
    EXPECT_NE(hash.find(newId.str()), std::string::npos);
    EXPECT_TRUE(IsSet(changed));

    // Two changes within one second still get IDs of their own.
    CString secondId;
    // A document without nodes is enough to renew the ID, so the second change needs no service.
    auto empty = std::make_unique<CXmlConfig>();
    ASSERT_EQ(Apply(m_manager, *empty, &secondId), 0);
    EXPECT_NE(secondId, newId);
}

// Write access is decided property by property. Where the running document has the property, its
// level counts and the received one is ignored; where it does not, the received level is all there
// is to go by.
TEST_F(ConfigSetTest, APropertyWithoutWriteAccessIsNeverChanged) {
    auto config = NodesOf(m_manager, {"S1"});
    SetValue(*config, "S1", 0, 0, 2, "changed");
    SetValue(*config, "S1", 0, 0, 3, "8");
    // The received document claims write access: the running document decides.
    config->GetNodeConfig("S1")->GetPropertyByIDs(0, 0, 2)->SetAccessLevels(1, 9);
    // Claims write access a second way, through the access text, which gives write level 4 where
    // the running document has 0.
    config->GetNodeConfig("S1")->GetPropertyByIDs(0, 0, 3)->ParseAccess("R1W4");
    // Properties the running document does not have: the received level decides.
    auto* pc = static_cast<CXmlPropertyCategory*>(
        static_cast<CXmlConfigCategory*>(config->GetNodeConfig("S1")->GetChildByID(0))->GetChildByID(0));
    // Write level -1 in the received document is enough to keep this unknown property from being
    // sent.
    auto* readOnly = new CXmlProperty(8, "Unknown", "VT_I4", 1, -1);
    pc->AddChild(readOnly);
    readOnly->SetInstanceValue(0, "1", TRUE);
    // Write level 2 lets this one through to the service, which makes it the one refused value in
    // the test.
    auto* writable = new CXmlProperty(9, "Unknown", "VT_I4", 1, 2);
    pc->AddChild(writable);
    writable->SetInstanceValue(0, "1", TRUE);

    EXPECT_EQ(Apply(m_manager, *config), -201);  // the service does not know property 9
    // The space that ends each prefix closes the property ID, so 2 cannot also match an ID that
    // merely begins with 2.
    EXPECT_TRUE(CallsStartingWith("probesetup SetPropertyValue S1 0 0 2 ").empty());
    EXPECT_TRUE(CallsStartingWith("probesetup SetPropertyValue S1 0 0 3 ").empty());
    EXPECT_TRUE(CallsStartingWith("probesetup SetPropertyValue S1 0 0 8 ").empty());
    EXPECT_EQ(CallsStartingWith("probesetup SetPropertyValue S1 0 0 9 ").size(), 1u);
    std::unique_ptr<CXmlConfig> now = GetConfig(m_manager);
    EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 2), "fixed");
    EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 3), "7");
    // One line, for property 9: properties skipped for lack of write access are not logged as
    // failures.
    EXPECT_EQ(ManagerLogLines("SetConfigValues(CXmlConfig*)", "Config error", "Failed to Set Value").size(), 1u);
}

TEST_F(ConfigSetTest, ARefusedValueOrCountLetsTheRestThroughAndTheServicesDecide) {
    struct Case {
        const char* name;
        std::string rule;
        const char* logText;
        int count;  // the instance count sent for the multi-instance category
    };
    // The first case refuses a value and shrinks the count from 3 to 2; the second refuses a count
    // of 5. The services answer -214 and -217, yet the manager reports -201 for both.
    const Case cases[] = {
        {"value", "probesetup SetPropertyValue S1 0 0 1 -214", "Failed to Set Value", 2},
        {"instance count", "probesetup SetInstanceCount S1 1 0 -217", "Failed to Set InstanceCount", 5},
    };
    // All cases share one manager and its services, so the second starts from what the first left
    // behind, including an instance count of 2 instead of 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetScript({c.rule});
        platform::simboard::Reset();
        HANDLE s1 = Event("kelptest-s1");
        HANDLE c1 = Event("kelptest-c1");
        HANDLE changed = Event("kelptest-changed");
        // The second pass registers the same names again, so the manager sets each event more than
        // once. An auto-reset event that is already set just stays set, and one check clears it.
        ASSERT_EQ(RegisterNode("S1", "kelptest-s1"), 0);
        ASSERT_EQ(RegisterNode("C1", "kelptest-c1"), 0);
        ASSERT_EQ(RegisterConfig("kelptest-changed"), 0);
        const CString before = GetConfigID(m_manager);
        // A copy from before the change, needed because the values to compare with differ from
        // case to case.
        std::unique_ptr<CXmlConfig> was = GetConfig(m_manager);

        auto config = NodesOf(m_manager, {"S1", "C1"});
        SetValue(*config, "S1", 0, 0, 0, "43");
        SetValue(*config, "S1", 0, 0, 1, "9.5");
        auto* multi = static_cast<CXmlPropertyCategory*>(
            static_cast<CXmlConfigCategory*>(config->GetNodeConfig("S1")->GetChildByID(1))->GetChildByID(0));
        ASSERT_TRUE(multi->SetInstanceCount(c.count, TRUE));
        SetValue(*config, "C1", 0, 0, 0, "77");
        CString newId;
        EXPECT_EQ(Apply(m_manager, *config, &newId), -201);
        EXPECT_EQ(ManagerLogLines("SetConfigValues(CXmlConfig*)", "Config error", c.logText).size(), 1u);

        // Everything else went through; every node holds what its service holds.
        std::unique_ptr<CXmlConfig> now = GetConfig(m_manager);
        EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 0), "43");
        EXPECT_EQ(ValueOf(*now, "C1", 0, 0, 0), "77");
        if (std::string(c.name) == "value") {
            // The refill brings back the service's value, 1.5 in this case, so the refused 9.5
            // does not stay in the document.
            EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 1), ValueOf(*was, "S1", 0, 0, 1));  // not the received 9.5
            // The count comes after the refused value in the walk and was still applied, so a
            // refusal does not end the work on its node.
            EXPECT_EQ(now->GetNodeConfig("S1")->GetPropertyByIDs(1, 0, 0)->GetInstanceCount(), 2);
        } else {
            EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 1), "9.5");
            // The count stayed the service's; the values of the instances it has were set.
            EXPECT_EQ(now->GetNodeConfig("S1")->GetPropertyByIDs(1, 0, 0)->GetInstanceCount(),
                      was->GetNodeConfig("S1")->GetPropertyByIDs(1, 0, 0)->GetInstanceCount());
        }
        // A node is refilled once whether or not something in it was refused; that refill is what
        // keeps the document equal to the service.
        EXPECT_EQ(CallsStartingWith("probesetup GetNodeConfigObject S1").size(), 1u);
        EXPECT_EQ(CallsStartingWith("bussetup GetNodeConfigObject C1").size(), 1u);

        // Applied changes are announced even though the result is a failure.
        EXPECT_NE(newId, before);
        EXPECT_EQ(GetConfigID(m_manager), newId);
        EXPECT_NE(ReadDeviceFile(kConfigHashFile).find(newId.str()), std::string::npos);
        EXPECT_TRUE(IsSet(s1));
        EXPECT_TRUE(IsSet(c1));
        EXPECT_TRUE(IsSet(changed));
        // The refusal is lifted and the calls are dropped, so the counts of exactly one refill
        // hold for the next case too.
        SetScript({});
        ClearCalls();
    }
}

// Unlike a refused value, a failed unlock ends the walk. What happens next depends on whether a
// node was applied before it, so the test fails the second node first and then the first one.
TEST_F(ConfigSetTest, AnUnlockFailureStopsTheWalk) {
    HANDLE s1 = Event("kelptest-s1");
    HANDLE c1 = Event("kelptest-c1");
    HANDLE t = Event("kelptest-tlx");
    HANDLE changed = Event("kelptest-changed");
    ASSERT_EQ(RegisterNode("S1", "kelptest-s1"), 0);
    ASSERT_EQ(RegisterNode("C1", "kelptest-c1"), 0);
    ASSERT_EQ(RegisterNode("TLX500-0", "kelptest-tlx"), 0);
    ASSERT_EQ(RegisterConfig("kelptest-changed"), 0);

    // The second node does not unlock: the first node's values are in its service already.
    SetScript({"bussetup UnlockNode C1 -220"});
    // Each node belongs to a different service, so the calls show exactly how far the walk came:
    // S1 is applied, C1 fails to unlock and TLX500-0 is not reached.
    auto config = NodesOf(m_manager, {"S1", "C1", "TLX500-0"});
    SetValue(*config, "S1", 0, 0, 0, "42");
    SetValue(*config, "C1", 0, 0, 0, "99");
    SetValue(*config, "TLX500-0", 0, 0, 0, "30");
    CString newId, newTime;
    EXPECT_EQ(Apply(m_manager, *config, &newId, &newTime), -201);
    EXPECT_EQ(ManagerLogLines("SetConfigValues(CXmlConfig*)", "Error", "Failed to unlock node").size(), 1u);
    EXPECT_TRUE(CallsStartingWith("bussetup SetPropertyValue").empty());
    EXPECT_TRUE(CallsStartingWith("unitsetup").empty());  // the nodes after it are not touched
    std::unique_ptr<CXmlConfig> now = GetConfig(m_manager);
    EXPECT_EQ(ValueOf(*now, "S1", 0, 0, 0), "42");
    // C1 and TLX500-0 keep their old 1 and 60, since the received values are not copied into the
    // document directly.
    EXPECT_EQ(ValueOf(*now, "C1", 0, 0, 0), "1");
    EXPECT_EQ(ValueOf(*now, "TLX500-0", 0, 0, 0), "60");

    // What was applied is a new configuration: named, stored and announced for the node it concerns.
    EXPECT_NE(newId, m_initialId);
    EXPECT_EQ(GetConfigID(m_manager), newId);
    EXPECT_EQ(newTime, now->GetTime().FormatISO8601(TRUE));
    EXPECT_NE(ReadDeviceFile(kConfigHashFile).find(newId.str()), std::string::npos);
    // These checks also clear the events of S1 and the configuration, which the checks for silence
    // at the end of the test depend on.
    EXPECT_TRUE(IsSet(s1));
    EXPECT_FALSE(IsSet(c1));
    EXPECT_FALSE(IsSet(t));
    EXPECT_TRUE(IsSet(changed));

    // When the first node does not unlock nothing is applied: nothing is renewed or announced.
    SetScript({"probesetup UnlockNode S1 -220"});
    ClearCalls();
    const std::string hashBefore = ReadDeviceFile(kConfigHashFile);
    SetValue(*config, "S1", 0, 0, 0, "50");
    CString unchangedId, unchangedTime;
    EXPECT_EQ(Apply(m_manager, *config, &unchangedId, &unchangedTime), -201);
    EXPECT_EQ(unchangedId, "(none)");  // the out texts are not written
    EXPECT_EQ(unchangedTime, "(none)");
    // A single call is recorded: after the failed unlock there is neither a write nor a refill of
    // S1.
    EXPECT_EQ(Calls(), std::vector<std::string>{"probesetup UnlockNode S1"});
    EXPECT_EQ(GetConfigID(m_manager), newId);
    EXPECT_EQ(ReadDeviceFile(kConfigHashFile), hashBefore);
    EXPECT_FALSE(IsSet(s1));
    EXPECT_FALSE(IsSet(changed));
}

// Such a document still counts as a change of configuration state: the ID and the hash file are
// renewed although no service is called, and node listeners stay silent because no node was
// received.
TEST_F(ConfigSetTest, AConfigurationWithoutNodesOnlyRenewsAndTellsTheConfigurationListeners) {
    HANDLE s1 = Event("kelptest-s1");
    HANDLE changed = Event("kelptest-changed");
    ASSERT_EQ(RegisterNode("S1", "kelptest-s1"), 0);
    ASSERT_EQ(RegisterConfig("kelptest-changed"), 0);
    CXmlConfig empty;
    CString newId;
    EXPECT_EQ(Apply(m_manager, empty, &newId), 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_NE(newId, m_initialId);
    EXPECT_NE(ReadDeviceFile(kConfigHashFile).find(newId.str()), std::string::npos);
    EXPECT_TRUE(IsSet(changed));
    EXPECT_FALSE(IsSet(s1));
}

TEST_F(ConfigSetTest, UnknownNodesAndUnreadableDocumentsAreRefused) {
    // A node no service serves.
    auto config = NodesOf(m_manager, {"C1"});
    // The unknown node is added after C1, so C1 is already applied when the walk meets it. That is
    // why the value 5 is found below despite the result -202.
    config->AddNodeConfig(MakeNode("nobody", {{0, 0, {{0, "VT_I4", 1, 2, "1"}}}}));
    SetValue(*config, "C1", 0, 0, 0, "5");
    EXPECT_EQ(Apply(m_manager, *config), -202);
    EXPECT_EQ(ManagerLogLines("SetConfigValues(CXmlConfig*)", "NULL argument", "pServiceNode is NULL").size(), 1u);
    EXPECT_EQ(ValueOf(*GetConfig(m_manager), "C1", 0, 0, 0), "5");

    // A refill that fails reports the service's code; the document's node stays whole.
    config = NodesOf(m_manager, {"C1"});
    SetScript({"bussetup GetNodeConfigObject C1 -213"});
    SetValue(*config, "C1", 0, 0, 0, "6");
    // A failed refill passes on the service's own code, whereas a refused value or unlock is
    // reported as -201.
    EXPECT_EQ(Apply(m_manager, *config), -213);
    EXPECT_EQ(ManagerLogLines("SetConfigValues(CXmlConfig*)", "Call", "GetNodeConfigObject Failed").size(), 1u);
    // With "noobject" the service also hands back no node, and the result changes from -213 to -6.
    SetScript({"bussetup GetNodeConfigObject C1 -213 noobject"});
    EXPECT_EQ(Apply(m_manager, *config), -6);
    EXPECT_NE(GetConfig(m_manager)->GetNodeConfig("C1"), nullptr);
    // The old node with its one configuration category is still there, so a failed refill does not
    // empty it first.
    EXPECT_EQ(GetConfig(m_manager)->GetNodeConfig("C1")->GetChildCount(), 1);

    // Not a configuration document at all.
    const CString idBefore = GetConfigID(m_manager);
    struct Bad {
        const char* name;
        CComVariant value;
    };
    CComVariant garbage;
    {
        // A byte array of the right variant kind but with no configuration in it, so the refusal
        // comes from unpacking the content rather than from the variant type.
        const BYTE bytes[] = {1, 2, 3, 4, 5, 6, 7};
        ASSERT_TRUE(varclass_detail::BytesToVariant(bytes, sizeof(bytes), &garbage));
    }
    const Bad bad[] = {{"empty", CComVariant()}, {"a number", CComVariant(LONG(7))}, {"garbage", garbage}};
    for (const Bad& b : bad) {
        // Both strings start as NULL, so the check on id shows that a refused document returns no
        // ID.
        BSTR id = nullptr, time = nullptr;
        LONG code = -1000;
        ASSERT_EQ(m_manager->SetConfigObject(b.value, &id, &time, &code), S_OK);
        EXPECT_EQ(code, -6) << b.name;
        EXPECT_EQ(id, nullptr);
    }
    EXPECT_EQ(ManagerLogLines("SetConfigObject(VARIANT&, BSTR*, BSTR*)", "VARClass error",
                              "Failed to retrive CXmlConfig")
                  .size(),
              3u);
    EXPECT_EQ(GetConfigID(m_manager), idBefore);

    // NULL out pointers.
    CComVariant packed;
    // A readable document is packed here, so the -2 below can come only from the missing out
    // pointers.
    ASSERT_TRUE(StoreVARClass(config.get(), &packed));
    BSTR out = nullptr;
    LONG code = -1000;
    EXPECT_EQ(m_manager->SetConfigObject(packed, nullptr, &out, &code), S_OK);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(m_manager->SetConfigObject(packed, &out, nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    // In both calls the pointer that was valid stayed untouched, so the pointers are checked
    // before either text is written.
    EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Listeners

TEST_F(ConfigSetTest, ListenerRegistrationChecksTheNodeFirstThenTheName) {
    struct Case {
        const char* node;  // NULL: a configuration listener
        const char* event;
        LONG code;
        const char* method;
        const char* category;
        const char* text;
    };
    // Windows limits an object name to MAX_PATH (260) characters, so 400 cannot name an event. The
    // string must outlive the table, which keeps only a pointer to its text.
    const std::string longName(400, 'e');
    const Case cases[] = {
        {"nope", "", -202, "RegisterNodeChangedListener(BSTR&, BSTR&)", "NULL argument", "Node nope is not defined"},
        {"S1", "", -1, "RegisterNodeChangedListener(BSTR&, BSTR&)", "Error", "Invalid event name"},
        {nullptr, "", -1, "RegisterConfigChangedListener(BSTR&)", "Error", "Invalid event name"},
        {nullptr, longName.c_str(), -1, "RegisterConfigChangedListener(BSTR&)", "Error", "Invalid event name"},
        {"S1", "kelptest-ok", 0, nullptr, nullptr, nullptr},
        {nullptr, "kelptest-ok", 0, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Two rows expect the same log line from the same method, so the log has to be cleared
        // before each row for the count of one to hold.
        platform::simboard::Reset();
        const LONG code = c.node != nullptr ? RegisterNode(c.node, c.event) : RegisterConfig(c.event);
        EXPECT_EQ(code, c.code) << (c.node ? c.node : "(config)") << " " << std::string(c.event).substr(0, 20);
        if (c.method != nullptr) {
            EXPECT_EQ(ManagerLogLines(c.method, c.category, c.text).size(), 1u) << c.text;
        }
    }
}

// Records the order in which the manager sets its listeners' events.
class CRecordingImplement : public CConfigManagerImplement {
public:
    std::vector<std::string> signalled;

protected:
    // Notes the name and then lets the base class set the event, so both the order and the real
    // events can be checked.
    BOOL SignalListener(CConfigListenerEvent& listener) override {
        signalled.push_back(listener.GetName().str());
        return CConfigManagerImplement::SignalListener(listener);
    }
};

TEST_F(ConfigSetTest, NodeListenersAreSetBeforeConfigurationListenersEachInOrder) {
    // The recording class is created directly instead of through InitManager, so this test leaves
    // the fixture's m_manager unused.
    CRecordingImplement manager;
    ASSERT_EQ(manager.Init(), 0);
    // Node and configuration registrations are mixed, and S1 is registered before C1, so the
    // expected order cannot be the plain order of registration.
    ASSERT_EQ(manager.RegisterConfigChangedListener("kelptest-config-a"), 0);
    ASSERT_EQ(manager.RegisterNodeChangedListener("S1", "kelptest-s1-a"), 0);
    ASSERT_EQ(manager.RegisterNodeChangedListener("C1", "kelptest-c1"), 0);
    ASSERT_EQ(manager.RegisterNodeChangedListener("TLX500-0", "kelptest-tlx"), 0);
    ASSERT_EQ(manager.RegisterNodeChangedListener("S1", "kelptest-s1-b"), 0);
    ASSERT_EQ(manager.RegisterConfigChangedListener("kelptest-config-b"), 0);
    ASSERT_EQ(manager.RegisterConfigChangedListener("kelptest-config-a"), 0);  // twice: set twice
    HANDLE c1 = Event("kelptest-c1");
    HANDLE tlx = Event("kelptest-tlx");

    // The received configuration's node order decides the order of the nodes.
    CXmlConfig config;
    // C1 comes before S1 here, the reverse of their registration. TLX500-0 has a listener but is
    // left out of the document.
    for (const char* id : {"C1", "S1"}) {
        auto* node = new CXmlNodeConfig();
        VARIANT v;
        // A raw VARIANT has no constructor or destructor, so it must be initialised before the
        // call and cleared after the node has been read from it.
        VariantInit(&v);
        ASSERT_EQ(manager.GetNodeConfigObject(id, &v), 0);
        ASSERT_TRUE(RetrieveVARClass(node, &v));
        VariantClear(&v);
        config.AddNodeConfig(node);
    }
    VARIANT packed;
    VariantInit(&packed);
    ASSERT_TRUE(StoreVARClass(&config, &packed));
    BSTR id = nullptr, time = nullptr;
    EXPECT_EQ(manager.SetConfigObject(&packed, &id, &time), 0);
    VariantClear(&packed);
    // The ID and time strings returned by the manager are the caller's to free; SysFreeString
    // accepts NULL if a failure left one unset.
    SysFreeString(id);
    SysFreeString(time);

    // C1 is first in the document, then the two listeners of S1 in the order they registered, then
    // the configuration listeners in theirs. The name registered twice appears twice, and the
    // listener of TLX500-0 not at all.
    EXPECT_EQ(manager.signalled, (std::vector<std::string>{"kelptest-c1", "kelptest-s1-a", "kelptest-s1-b",
                                                           "kelptest-config-a", "kelptest-config-b",
                                                           "kelptest-config-a"}));
    // The events themselves, as another holder of the name sees them.
    EXPECT_TRUE(IsSet(c1));
    EXPECT_FALSE(IsSet(tlx));
}

}  // namespace config_set_test
}  // namespace configtest
