/*
 * Exercises the system manager client against a fake component and checks both the returned code
 * and the log line for each situation. The fixture creates the client, then gets the fake's
 * control interface from the client's own interface pointer, so answers are scripted on the object
 * the client calls. A test scripts an answer, runs the wrapper, then compares the code, the values
 * the fake recorded and the log. The Ops() table lets the same checks run over each operation.
 */
#include <gtest/gtest.h>

#include <functional>

#include "clients/SystemManagerClient.h"
#include "clients/tests/fakeservices_test_util.h"


namespace systemmanagerclient_test {
using namespace fakeservices_test;

constexpr const char* kClass = "CSystemManagerClient";

// Drive data with values of the test's choosing.
class CTestDrive : public CSDDriveData {
public:
    CTestDrive() : CSDDriveData(100, 5) {}
    // The three sizes all differ, so a field packed or unpacked in the wrong place shows up:
    // available is 900 but free is 950.
    BOOL Update() override {
        m_lAvailable = 900;
        m_lTotal = 2000;
        m_lFree = 950;
        m_lValid = 1;
        return TRUE;
    }
};

class SystemManagerClientTest : public FakeServicesTest {
protected:
    void SetUp() override {
        FakeServicesTest::SetUp();
        // FALSE asks for the in-process component. A fatal failure in SetUp makes gtest skip the
        // test body, so the tests can use m_client and m_control without checking them again.
        ASSERT_TRUE(m_client.Create(FALSE, nullptr));
        Control(m_client.m_pInterface, m_control);
        ASSERT_TRUE(m_control);
    }

    CSystemManagerClient m_client{"Touchpanel"};
    CComPtr<IFakeServiceControl> m_control;
};

// methodText is the signature expected in the log line, fakeMethod the name the fake records for
// the same call, and run returns the wrapper's code.
struct Op {
    const char* methodText;
    const char* fakeMethod;
    std::function<LONG(CSystemManagerClient&)> run;
};

// Output objects live inside the lambdas because the table's users look only at the returned code.
std::vector<Op> Ops() {
    return {
        {"Init()", "Init", [](CSystemManagerClient& c) { return c.Init(); }},
        {"GetPowerMonitorData(CPowerMonitorData*)", "GetPowerMonitorData",
         [](CSystemManagerClient& c) { CPowerMonitorData d; return c.GetPowerMonitorData(&d); }},
        {"SetDisplayPower(BOOL)", "SetDisplayPower", [](CSystemManagerClient& c) { return c.SetDisplayPower(TRUE); }},
        {"GetSDStatus(CSDDriveData*)", "GetSDStatus",
         [](CSystemManagerClient& c) { CSDCardDriveData d; return c.GetSDStatus(&d); }},
        {"GetRAMStatus(CSDDriveData*)", "GetRAMStatus",
         [](CSystemManagerClient& c) { CRAMDriveData d; return c.GetRAMStatus(&d); }},
    };
}

TEST_F(SystemManagerClientTest, EveryOperationMapsCodesAndHResults) {
    for (const Op& op : Ops()) {
        SCOPED_TRACE(op.methodText);
        // The first value is the HRESULT of the call, the second the component's own code. No
        // packed answer is scripted here, yet the reading operations must return -5 and not the
        // unpack error -6.
        m_control->SetAnswer(S_OK, -5);
        EXPECT_EQ(op.run(m_client), -5);
        EXPECT_EQ(m_control->GetLastMethod(), op.fakeMethod);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -5: Busy");

        // For -31 the expected text is the bare number, with no description after it.
        m_control->SetAnswer(S_OK, -31);
        EXPECT_EQ(op.run(m_client), -31);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -31");

        // A failed HRESULT outranks the component's code: E_FAIL with code 0 must give -8, not 0.
        m_control->SetAnswer(E_FAIL, 0);
        EXPECT_EQ(op.run(m_client), -8);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -8: Com call error");
    }
}

// Uses the base fixture, because SystemManagerClientTest would already have created a client.
TEST_F(FakeServicesTest, SystemManagerCreateAndCallsBeforeIt) {
    // Never created: -7, and no line since the log is opened by Create.
    CSystemManagerClient never("Touchpanel");
    for (const Op& op : Ops()) EXPECT_EQ(op.run(never), -7);
    ExpectNoLine();

    // No local server is registered: no fallback to the in-process component.
    CSystemManagerClient client("Touchpanel");
    EXPECT_FALSE(client.Create(TRUE, nullptr));
    ExpectOneLine(kClass, "Create(BOOL)", "COM create", "Create hostwatchd.SystemManager failed");
    // Create has failed but has opened the log, so the same -7 now leaves a line for each call.
    for (const Op& op : Ops()) {
        SCOPED_TRACE(op.methodText);
        EXPECT_EQ(op.run(client), -7);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -7: Com create failed");
    }
    // A failed Create does not spoil the object: the same client can be created again with the
    // other flag and then works.
    EXPECT_TRUE(client.Create(FALSE, nullptr));
    EXPECT_EQ(client.Init(), 0);
    ExpectNoLine();
}

TEST_F(SystemManagerClientTest, NullArgumentsAreRefusedWithoutACall) {
    EXPECT_EQ(m_client.GetPowerMonitorData(nullptr), -2);
    ExpectOneLine(kClass, "GetPowerMonitorData(CPowerMonitorData*)", "NULL argument", "pPowerMonitorData is NULL");
    EXPECT_EQ(m_client.GetSDStatus(nullptr), -2);
    ExpectOneLine(kClass, "GetSDStatus(CSDDriveData*)", "NULL argument", "pStatus is NULL");
    EXPECT_EQ(m_client.GetRAMStatus(nullptr), -2);
    ExpectOneLine(kClass, "GetRAMStatus(CSDDriveData*)", "NULL argument", "pStatus is NULL");
    // A count of zero shows that the NULL checks come before the component is reached.
    EXPECT_EQ(m_control->GetCallCount(), 0);
}

TEST_F(SystemManagerClientTest, ConversionsAndUnpackFailures) {
    EXPECT_EQ(m_client.SetDisplayPower(TRUE), 0);
    EXPECT_EQ(m_control->GetLastNumbers(), (std::vector<LONGLONG>{VARIANT_TRUE}));
    // Any non-zero BOOL must arrive as VARIANT_TRUE, which is -1; passing 5 straight through would
    // fail here.
    EXPECT_EQ(m_client.SetDisplayPower(5), 0);
    EXPECT_EQ(m_control->GetLastNumbers(), (std::vector<LONGLONG>{VARIANT_TRUE}));
    EXPECT_EQ(m_client.SetDisplayPower(FALSE), 0);
    EXPECT_EQ(m_control->GetLastNumbers(), (std::vector<LONGLONG>{VARIANT_FALSE}));

    CTestDrive sent;
    sent.Update();
    CClientVariant v;
    // Packed as the base type CSDDriveData, so this one answer can be unpacked into both the SD
    // card object and the RAM object below.
    ASSERT_TRUE(StoreVARClass(static_cast<CSDDriveData*>(&sent), &v.Get()));
    m_control->SetVariantOut(&v);
    CSDCardDriveData sd;
    EXPECT_EQ(m_client.GetSDStatus(&sd), 0);
    EXPECT_TRUE(sd.IsLoaded());
    EXPECT_EQ(sd.GetAvailable(), 900);
    EXPECT_EQ(sd.GetTotal(), 2000);
    CRAMDriveData ram;
    EXPECT_EQ(m_client.GetRAMStatus(&ram), 0);
    EXPECT_EQ(ram.GetFree(), 950);

    CPowerMonitorData power;
    power.SetSamples(33);
    CClientVariant pv;
    ASSERT_TRUE(StoreVARClass(&power, &pv.Get()));
    m_control->SetVariantOut(&pv);
    CPowerMonitorData got;
    EXPECT_EQ(m_client.GetPowerMonitorData(&got), 0);
    EXPECT_EQ(got.GetSamples(), 33);
    ExpectNoLine();

    // An empty answer cannot be unpacked: -6, reported only by the "COM call" line.
    VARIANT empty;
    // VariantInit sets the type to VT_EMPTY; without it the local VARIANT would hold indeterminate
    // values.
    VariantInit(&empty);
    m_control->SetVariantOut(&empty);
    CSDCardDriveData fresh;
    EXPECT_EQ(m_client.GetSDStatus(&fresh), -6);
    // A failed unpack must not mark the object as loaded.
    EXPECT_FALSE(fresh.IsLoaded());
    ExpectOneLine(kClass, "GetSDStatus(CSDDriveData*)", "COM call", "code -6: VARClass error");
    EXPECT_EQ(m_client.GetPowerMonitorData(&got), -6);
    ExpectOneLine(kClass, "GetPowerMonitorData(CPowerMonitorData*)", "COM call", "code -6: VARClass error");
}

}  // namespace systemmanagerclient_test
