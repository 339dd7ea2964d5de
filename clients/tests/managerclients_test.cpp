// The communication-server, modem-manager and network-service-manager clients: one table each.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "clients/CommunicationServerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "clients/tests/fakeservices_test_util.h"


namespace managerclients_test {
using namespace fakeservices_test;

// One operation of a wrapper: its method text, the interface method it reaches, the integer
// arguments that must arrive there, how to call it, and what a successful answer carries.
template <class C>
struct Op {
    const char* methodText;
    const char* fakeMethod;
    // Compared as a whole list with what the fake recorded, so order and count matter; an empty
    // list means the method must arrive with no integer arguments.
    std::vector<LONGLONG> numbers;
    // Returns the wrapper's result unchanged. Rows that need an output or argument object create
    // it inside the lambda, so each run of a row starts with a fresh one.
    std::function<LONG(C&)> run;
    std::function<void(VARIANT*)> answer;  // fills the successful answer's VARIANT (none: empty)
};

// Makes an answer from a default-constructed T. The packing happens when the returned function is
// called, not when the table is built. A default object is enough because the table checks result
// codes and log lines, not the object's content.
template <class T>
std::function<void(VARIANT*)> Packed() {
    return [](VARIANT* pv) {
        T object;
        VariantInit(pv);
        StoreVARClass(&object, pv);
    };
}

// Drives the same operation table in two states of a client: RunTable needs one that was created
// successfully, RunNotCreated makes its own clients that have no component behind them.
class ManagerClientsTest : public FakeServicesTest {
protected:
    // Success, a passed-through code, a code with a text and a failing HRESULT, for every row.
    template <class C>
    void RunTable(C& client, const char* cls, const std::vector<Op<C>>& ops) {
        // The control interface is reached through the client's own interface pointer, so the
        // scripted answers and the call count belong to the very object the client calls.
        CComPtr<IFakeServiceControl> control;
        Control(client.m_pInterface, control);
        ASSERT_TRUE(control);
        for (const Op<C>& op : ops) {
            SCOPED_TRACE(op.methodText);
            VARIANT v;
            VariantInit(&v);
            // A row without an answer function leaves the VARIANT empty, which suits operations
            // that hand back no object. Rows that do unpack one need a packed answer here,
            // otherwise the success step would give -6 instead of 0.
            if (op.answer) op.answer(&v);
            control->SetVariantOut(&v);
            // The local copy is cleared before the first call, yet the answer has to serve the
            // calls that follow in this row.
            VariantClear(&v);

            control->SetAnswer(S_OK, 0);
            // The count keeps rising from row to row, so the check measures the difference:
            // exactly one call for one operation.
            LONG calls = control->GetCallCount();
            EXPECT_EQ(op.run(client), 0);
            EXPECT_EQ(control->GetCallCount(), calls + 1);
            EXPECT_EQ(control->GetLastMethod(), op.fakeMethod);
            EXPECT_EQ(control->GetLastNumbers(), op.numbers);
            ExpectNoLine();

            // Here -5 has a text in the result table, so the line reads "code -5: Busy". The next
            // step uses -13, which has none, and expects the bare "code -13" without a colon.
            control->SetAnswer(S_OK, -5);
            EXPECT_EQ(op.run(client), -5);
            ExpectOneLine(cls, op.methodText, "COM call", "code -5: Busy");

            control->SetAnswer(S_OK, -13);
            EXPECT_EQ(op.run(client), -13);
            ExpectOneLine(cls, op.methodText, "COM call", "code -13");

            // The component's code is 0 here, so the -8 can only come from the failing HRESULT: a
            // good code must not hide a failed call.
            control->SetAnswer(E_FAIL, 0);
            EXPECT_EQ(op.run(client), -8);
            ExpectOneLine(cls, op.methodText, "COM call", "code -8: Com call error");
        }
    }

    // Never created: -7 without a line (the log opens in Create). After a failed local-server
    // Create: its "COM create" line, then -7 with a "COM call" line per operation.
    template <class C>
    void RunNotCreated(const char* cls, const char* createFailure, const std::vector<Op<C>>& ops) {
        C never("Touchpanel");
        // The method text is attached to the check itself because this loop sets no trace; without
        // it a failure would not say which row broke.
        for (const Op<C>& op : ops) EXPECT_EQ(op.run(never), -7) << op.methodText;
        ExpectNoLine();

        C client("Touchpanel");
        EXPECT_FALSE(client.Create(TRUE, nullptr));  // no host registered; no in-process fallback
        // Checking the line from Create first also uses it up, so that each operation below finds
        // exactly one new line of its own.
        ExpectOneLine(cls, "Create(BOOL)", "COM create", createFailure);
        for (const Op<C>& op : ops) {
            SCOPED_TRACE(op.methodText);
            EXPECT_EQ(op.run(client), -7);
            ExpectOneLine(cls, op.methodText, "COM call", "code -7: Com create failed");
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Communication server

constexpr const char* kComm = "CCommunicationServerClient";

// A notification whose archive form cannot be written.
class CUnpackableElement : public CXmlElement {
public:
    CUnpackableElement() : CXmlElement("Notification") {}
    // Throws before anything is written to the archive. PostNotificationMessage has to turn this
    // into a result code; an exception escaping from it would fail the test.
    void Serialize(CArchive&) override { throw std::runtime_error("cannot be packed"); }
};

// The method texts are compared exactly with the method field of the log line, so they must follow
// the wrapper's own spelling: "PostNotificationMessage()" carries no parameter type although the
// call takes an argument, and "TimeAdjustmentCommmitted" keeps its three m's.
std::vector<Op<CCommunicationServerClient>> CommOps() {
    using C = CCommunicationServerClient;
    // The numbers are picked to expose lost bits. -3600000 * 48 is -172800000 and checks the sign;
    // 0x123456789 is 4886718345, which needs more than 32 bits, so a value cut to 32 bits would
    // arrive as 0x23456789 and fail the comparison. The 2 for GetChannelStatistics is the channel
    // argument passed by its lambda.
    return {
        {"Init()", "Init", {}, [](C& c) { return c.Init(); }, nullptr},
        {"GetStatus(long*)", "GetStatus", {}, [](C& c) { LONG s = 0; return c.GetStatus(&s); }, nullptr},
        {"GetConnectionStatus(CConnectionStatus*)", "GetConnectionStatus", {},
         [](C& c) { CConnectionStatus s; return c.GetConnectionStatus(&s); }, Packed<CConnectionStatus>()},
        {"GetFTPStatistics(CFTPStatistics*)", "GetFTPStatistics", {},
         [](C& c) { CFTPStatistics s; return c.GetFTPStatistics(&s); }, Packed<CFTPStatistics>()},
        {"GetChannelStatistics(CChannelStatistics*)", "GetChannelStatistics", {2},
         [](C& c) { CChannelStatistics s; return c.GetChannelStatistics(2, &s); }, Packed<CChannelStatistics>()},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus", {},
         [](C& c) { CComComponentStatus s; return c.GetComponentStatus(&s); }, Packed<CComComponentStatus>()},
        {"RecoverFromSleep()", "RecoverFromSleep", {}, [](C& c) { return c.RecoverFromSleep(); }, nullptr},
        {"PostNotificationMessage()", "PostNotificationMessage", {},
         [](C& c) { CXmlElement n("Notification"); return c.PostNotificationMessage(&n); }, nullptr},
        {"PrepareForSleep()", "PrepareForSleep", {}, [](C& c) { return c.PrepareForSleep(); }, nullptr},
        {"PrepareForTimeAdjustment(__int64)", "PrepareForTimeAdjustment", {-3600000LL * 48},
         [](C& c) { return c.PrepareForTimeAdjustment(-3600000LL * 48); }, nullptr},
        {"TimeAdjustmentCommmitted(__int64)", "TimeAdjustmentCommmitted", {0x123456789LL},
         [](C& c) { return c.TimeAdjustmentCommmitted(0x123456789LL); }, nullptr},
    };
}

TEST_F(ManagerClientsTest, CommunicationServerTable) {
    CCommunicationServerClient client("Touchpanel");
    // A fatal check, since RunTable reads the client's interface pointer, which is of use only
    // after a successful Create.
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    RunTable(client, kComm, CommOps());
}

// The expected text holds the name of the component that could not be created, so it differs for
// each of the three clients.
TEST_F(ManagerClientsTest, CommunicationServerBeforeCreate) { RunNotCreated(kComm, "linkhubd.CommunicationServer failed", CommOps()); }

// Covers what the table cannot: NULL arguments, the content of returned values, objects that fail
// to pack or unpack, and a call made through the base class. The steps share one client and one
// fake, so answers set in one step stay in force until a later step replaces them.
TEST_F(ManagerClientsTest, CommunicationServerArgumentsAndConversions) {
    CCommunicationServerClient client("Touchpanel");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    CComPtr<IFakeServiceControl> control;
    Control(client.m_pInterface, control);

    // One row per method that takes a pointer to an object; the lambdas capture the client by
    // reference and pass NULL for that pointer.
    struct Null {
        const char* method;
        const char* text;
        std::function<LONG()> run;
    } nulls[] = {
        {"GetConnectionStatus(CConnectionStatus*)", "pConnectionStatus is NULL",
         [&] { return client.GetConnectionStatus(nullptr); }},
        {"GetFTPStatistics(CFTPStatistics*)", "pFTPStatistics is NULL", [&] { return client.GetFTPStatistics(nullptr); }},
        {"GetChannelStatistics(CChannelStatistics*)", "pChannelStatistics is NULL",
         [&] { return client.GetChannelStatistics(2, nullptr); }},
        {"GetComponentStatus(CComComponentStatus*)", "pComponentStatus is NULL",
         [&] { return client.GetComponentStatus(nullptr); }},
        {"PostNotificationMessage()", "pNotification is NULL", [&] { return client.PostNotificationMessage(nullptr); }},
    };
    for (const Null& n : nulls) {
        SCOPED_TRACE(n.method);
        EXPECT_EQ(n.run(), -2);
        ExpectOneLine(kComm, n.method, "NULL argument", n.text);
    }
    // Nothing earlier in this test reaches the fake, so an absolute 0 proves that NULL arguments
    // are turned away before the COM call.
    EXPECT_EQ(control->GetCallCount(), 0);

    // The engine's state is whatever the component wrote, also when the call failed.
    control->SetLongOuts(3, 0);
    // Starts at a value the fake does not send, so that the 3 below must have been written by the
    // call.
    LONG state = -1;
    EXPECT_EQ(client.GetStatus(&state), 0);
    EXPECT_EQ(state, 3);
    // A value other than the 3 already held in state; otherwise the check after the failed call
    // could not tell a fresh write from a leftover.
    control->SetLongOuts(2, 0);
    control->SetAnswer(E_FAIL, 0);
    EXPECT_EQ(client.GetStatus(&state), -8);
    EXPECT_EQ(state, 2);
    // Back to success, because the unpacking steps below need a call that works.
    control->SetAnswer(S_OK, 0);
    // Drops the line written by the failed GetStatus. Left in place, it would break the next
    // ExpectNoLine.
    NewLines();

    // Objects come back unpacked; an answer that is no object is -6 with "RetrieveVARClass failed".
    CConnectionStatus list;
    list.AddEntry(new CConnectionStatusEntry(4, "LAN", CConnectionStatusEntry::Connected, 1));
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(&list, &v));
    control->SetVariantOut(&v);
    VariantClear(&v);
    CConnectionStatus got;
    EXPECT_EQ(client.GetConnectionStatus(&got), 0);
    // Fatal, because the next check reads entry 0.
    ASSERT_EQ(got.GetCount(), 1);
    EXPECT_EQ(got.GetAt(0)->GetName(), "LAN");
    ExpectNoLine();

    MakeGarbage(&v);
    control->SetVariantOut(&v);
    VariantClear(&v);
    // The call itself succeeds with code 0 in these rows, so the -6 comes from unpacking alone.
    // One garbage answer serves all four methods.
    struct Unpack {
        const char* method;
        std::function<LONG()> run;
    } unpacks[] = {
        {"GetConnectionStatus(CConnectionStatus*)", [&] { CConnectionStatus s; return client.GetConnectionStatus(&s); }},
        {"GetFTPStatistics(CFTPStatistics*)", [&] { CFTPStatistics s; return client.GetFTPStatistics(&s); }},
        {"GetChannelStatistics(CChannelStatistics*)", [&] { CChannelStatistics s; return client.GetChannelStatistics(0, &s); }},
        {"GetComponentStatus(CComComponentStatus*)", [&] { CComComponentStatus s; return client.GetComponentStatus(&s); }},
    };
    for (const Unpack& u : unpacks) {
        SCOPED_TRACE(u.method);
        EXPECT_EQ(u.run(), -6);
        ExpectOneLine(kComm, u.method, "VARClass", "RetrieveVARClass failed");
    }

    // The notification travels packed, by value; one that cannot be packed is -6, silent, unsent.
    CXmlElement note("Notification");
    note.SetValue("battery low");
    // The fake still holds the garbage answer at this point; a result of 0 shows that posting does
    // not try to unpack an object from the reply.
    EXPECT_EQ(client.PostNotificationMessage(&note), 0);
    ASSERT_EQ(control->GetLastVariant(&v), S_OK);
    // Given a different name on purpose: "Notification" below can then only come from the packed
    // data.
    CXmlElement back("x");
    ASSERT_TRUE(RetrieveVARClass(&back, &v));
    VariantClear(&v);
    EXPECT_EQ(back.GetName(), "Notification");
    EXPECT_EQ(back.GetValue(), "battery low");
    // Taken after the successful post, so an unchanged count proves that the element that cannot
    // be packed never reached the server.
    LONG calls = control->GetCallCount();
    CUnpackableElement bad;
    EXPECT_EQ(client.PostNotificationMessage(&bad), -6);
    EXPECT_EQ(control->GetCallCount(), calls);
    ExpectNoLine();

    // Sleep reaches the server through the common base.
    CComponentClient* base = &client;
    // Called through a base pointer, so this also checks that the wrapper's own PrepareForSleep is
    // the one chosen at run time.
    EXPECT_EQ(base->PrepareForSleep(), 0);
    EXPECT_EQ(control->GetLastMethod(), "PrepareForSleep");
}

// ---------------------------------------------------------------------------------------------
// Modem manager

constexpr const char* kModem = "CModemManagerClient";

// Has no rows for the two time-adjustment methods: on this client they succeed without a call, so
// the table's check for one call per operation would fail. The test of arguments and conversions
// covers them through the base class.
std::vector<Op<CModemManagerClient>> ModemOps() {
    using C = CModemManagerClient;
    return {
        {"Init()", "Init", {}, [](C& c) { return c.Init(); }, nullptr},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus", {},
         [](C& c) { CComComponentStatus s; return c.GetComponentStatus(&s); }, Packed<CComComponentStatus>()},
        {"RecoverFromSleep()", "RecoverFromSleep", {}, [](C& c) { return c.RecoverFromSleep(); }, nullptr},
        {"GetModemStatuses(CModemStatuses*)", "GetModemStatuses", {},
         [](C& c) { CModemStatuses s; return c.GetModemStatuses(&s); }, Packed<CModemStatuses>()},
        {"PrepareForSleep()", "PrepareForSleep", {}, [](C& c) { return c.PrepareForSleep(); }, nullptr},
    };
}

TEST_F(ManagerClientsTest, ModemManagerTable) {
    CModemManagerClient client("Touchpanel");
    // Must succeed before the table runs, as RunTable works on the created component's interface.
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    RunTable(client, kModem, ModemOps());
}

TEST_F(ManagerClientsTest, ModemManagerBeforeCreate) { RunNotCreated(kModem, "dialcored.ModemManager failed", ModemOps()); }

// Checks the NULL arguments first, while the call count is still 0, then a filled and an empty
// answer, and last the calls through the base class.
TEST_F(ManagerClientsTest, ModemManagerArgumentsAndConversions) {
    CModemManagerClient client("Touchpanel");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    CComPtr<IFakeServiceControl> control;
    Control(client.m_pInterface, control);

    EXPECT_EQ(client.GetModemStatuses(nullptr), -2);
    ExpectOneLine(kModem, "GetModemStatuses(CModemStatuses*)", "NULL argument", "pModemStatuses is NULL");
    EXPECT_EQ(client.GetComponentStatus(nullptr), -2);
    ExpectOneLine(kModem, "GetComponentStatus(CComComponentStatus*)", "NULL argument", "pComponentStatus is NULL");
    // Both NULL calls were refused before the component was reached.
    EXPECT_EQ(control->GetCallCount(), 0);

    CModemStatuses sent;
    CModemStatus* modem = new CModemStatus;
    // One status item is enough to show that nested content survives packing: the modem in the
    // list and the item inside the modem are counted separately below.
    modem->AddStatusItem("Signal", "-71 dBm");
    sent.Add(modem);
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(&sent, &v));
    control->SetVariantOut(&v);
    VariantClear(&v);
    CModemStatuses got;
    EXPECT_EQ(client.GetModemStatuses(&got), 0);
    // Fatal, since the next line reads modem 0.
    ASSERT_EQ(got.GetCount(), 1);
    ASSERT_EQ(got.GetAt(0)->GetStatusItemCount(), 1);

    // Code 0 with an empty VARIANT: the "VARClass" line and -6.
    control->SetVariantOut(&v);  // v is empty again
    // The fake still answers with code 0, so the empty VARIANT alone causes the -6. Both methods
    // log the same text here, and only the method field tells their lines apart.
    EXPECT_EQ(client.GetModemStatuses(&got), -6);
    ExpectOneLine(kModem, "GetModemStatuses(CModemStatuses*)", "VARClass", "Failed to retrive CSystemTime");
    CComComponentStatus status;
    EXPECT_EQ(client.GetComponentStatus(&status), -6);
    ExpectOneLine(kModem, "GetComponentStatus(CComComponentStatus*)", "VARClass", "Failed to retrive CSystemTime");

    // Through the common base: sleep reaches the modem manager, the time adjustment does not.
    CComponentClient* base = &client;
    // Earlier steps have already made calls, so the two time-adjustment calls are judged by an
    // unchanged count rather than by 0.
    LONG calls = control->GetCallCount();
    EXPECT_EQ(base->PrepareForTimeAdjustment(1000), 0);
    EXPECT_EQ(base->TimeAdjustmentCommmitted(1000), 0);
    EXPECT_EQ(control->GetCallCount(), calls);
    // A nonzero code shows that the component's answer travels back through the base call
    // unchanged, where a 0 could also come from a method that does nothing.
    control->SetAnswer(S_OK, -5);
    EXPECT_EQ(base->PrepareForSleep(), -5);
    EXPECT_EQ(control->GetLastMethod(), "PrepareForSleep");
}

// ---------------------------------------------------------------------------------------------
// Network service manager

constexpr const char* kNet = "CNetworkServiceManagerClient";

// PrepareForSleep has no row because this client answers it without a call; the base-class test
// below checks that.
std::vector<Op<CNetworkServiceManagerClient>> NetOps() {
    using C = CNetworkServiceManagerClient;
    // 1LL << 40 has only zeros in its low 32 bits, so a value cut to 32 bits would arrive as 0
    // instead of 1099511627776. The -1500 checks that the sign is kept.
    return {
        {"Init()", "Init", {}, [](C& c) { return c.Init(); }, nullptr},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus", {},
         [](C& c) { CComComponentStatus s; return c.GetComponentStatus(&s); }, Packed<CComComponentStatus>()},
        {"RecoverFromSleep()", "RecoverFromSleep", {}, [](C& c) { return c.RecoverFromSleep(); }, nullptr},
        {"PrepareForTimeAdjustment(__int64)", "PrepareForTimeAdjustment", {-1500},
         [](C& c) { return c.PrepareForTimeAdjustment(-1500); }, nullptr},
        {"TimeAdjustmentCommmitted(__int64)", "TimeAdjustmentCommmitted", {1LL << 40},
         [](C& c) { return c.TimeAdjustmentCommmitted(1LL << 40); }, nullptr},
    };
}

TEST_F(ManagerClientsTest, NetworkServiceManagerTable) {
    CNetworkServiceManagerClient client("Touchpanel");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    RunTable(client, kNet, NetOps());
}

TEST_F(ManagerClientsTest, NetworkServiceManagerBeforeCreate) {
    RunNotCreated(kNet, "netcourierd.NetworkServiceManager failed", NetOps());
}

// Uses the client only through its base class: an object that is unpacked, an operation the
// component lacks, and one that is passed on with its argument.
TEST_F(ManagerClientsTest, NetworkServiceManagerThroughTheCommonBase) {
    CNetworkServiceManagerClient client("Touchpanel");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    CComPtr<IFakeServiceControl> control;
    Control(client.m_pInterface, control);

    // The third argument, 4, is what GetValue returns after the round trip.
    CComComponentStatus sent("Network Services", 1, 4, CSystemTime::GetDefaultTime());
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(&sent, &v));
    control->SetVariantOut(&v);
    VariantClear(&v);

    CComponentClient* base = &client;
    // Default-constructed, so the name and value checked below have to come from the packed
    // answer.
    CComComponentStatus got;
    EXPECT_EQ(base->GetComponentStatus(&got), 0);
    EXPECT_EQ(got.GetName(), "Network Services");
    EXPECT_EQ(got.GetValue(), 4);

    LONG calls = control->GetCallCount();
    EXPECT_EQ(base->PrepareForSleep(), 0);  // not offered by the component: no call
    EXPECT_EQ(control->GetCallCount(), calls);

    // The component's code must come back as it is, while the fake still records the method and
    // the single argument 250.
    control->SetAnswer(S_OK, -9);
    EXPECT_EQ(base->PrepareForTimeAdjustment(250), -9);
    EXPECT_EQ(control->GetLastMethod(), "PrepareForTimeAdjustment");
    EXPECT_EQ(control->GetLastNumbers(), (std::vector<LONGLONG>{250}));
}

}  // namespace managerclients_test
