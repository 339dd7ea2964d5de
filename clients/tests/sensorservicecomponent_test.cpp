/*
 * Checks how CSensorServiceComponent and CServiceSensor turn method calls into service calls, and
 * service answers into result codes and log lines. The fixture creates the client on a fake
 * service and obtains m_control, the fake's control interface, through the client's own interface
 * pointer. A test sets answers there, calls the client and reads back the method, numbers and
 * variant that arrived. Ops() supplies the table of operations for the general code checks and for
 * the client whose creation failed. An answer stays in force until it is replaced, so a test that
 * scripts a failure must set S_OK and 0 again before it expects success.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "clients/SensorServiceComponent.h"
#include "clients/tests/fakeservices_test_util.h"


namespace sensorservicecomponent_test {
using namespace fakeservices_test;

// Expected class field of the log lines, compared as text.
constexpr const char* kClass = "CSensorServiceComponent";

// Gives each test a client that is already connected, with no calls counted yet.
class SensorServiceComponentTest : public FakeServicesTest {
protected:
    void SetUp() override {
        FakeServicesTest::SetUp();
        // A failed assertion returns from SetUp at once, so Control is not reached with an
        // interface that was not created, and the test body is skipped.
        ASSERT_TRUE(m_client.CreateInstance(kFakeSensorServiceProgId, IID_ISensorService, FALSE));
        Control(m_client.m_pInterface, m_control);
        ASSERT_TRUE(m_control);
    }

    CSensorServiceComponent m_client{"Probehub"};
    // Declared after the client, so it is destroyed first and releases its reference to the fake
    // before the client goes away.
    CComPtr<IFakeServiceControl> m_control;
};

// A parameter value whose archive form cannot be written.
class CUnpackableValue : public CParameterValue {
public:
    // Being virtual, this override is reached even though the client sees the object as a
    // CParameterValue reference.
    void Serialize(CArchive&) override { throw std::runtime_error("cannot be packed"); }
};

// One row of the operation table; the same row serves for success, for service errors and for a
// client without a service.
struct Op {
    const char* methodText;    // the method field of the operation's lines
    const char* fakeMethod;    // the service method it reaches
    LONG index;                // the sensor index it passes (-1: none)
    // Builds its own arguments and discards the outputs, so a row can be run again and again with
    // only the result to compare.
    std::function<LONG(CSensorServiceComponent&)> run;
};

// Builds the table afresh on each call. The method texts are matched as written, down to the
// double space in GetMeasuredParametersAsync and the empty brackets of ResetSensorPower, which
// does take an index. The indexes 3 to 15 differ from row to row, so a number left from another
// operation cannot pass for the right one.
std::vector<Op> Ops() {
    // Static, so the lambdas can use it without capturing it and it is still alive when they run
    // after this function has returned.
    static CSystemTime t = CSystemTime::GetDefaultTime();
    return {
        {"Init()", "Init", -1, [](CSensorServiceComponent& c) { return c.Init(); }},
        {"InitTestMode()", "InitTestMode", -1, [](CSensorServiceComponent& c) { return c.InitTestMode(nullptr); }},
        {"GetNumberOfSensors(long*)", "GetNumberOfSensors", -1,
         [](CSensorServiceComponent& c) { LONG n = 0; return c.GetNumberOfSensors(&n); }},
        {"RefreshSensor(long)", "RefreshSensor", 3, [](CSensorServiceComponent& c) { return c.RefreshSensor(3); }},
        {"GetSensorInfoObject(long, CXmlSensorInfo*)", "GetSensorInfoObject", 4,
         [](CSensorServiceComponent& c) { CXmlSensorInfo i; return c.GetSensorInfoObject(4, &i); }},
        {"RequestMeasurements(long, CSystemTime&)", "RequestMeasurements", 5,
         [](CSensorServiceComponent& c) { return c.RequestMeasurements(5, t); }},
        {"GetMeasuredParameters(long, CSensorDataValues*)", "GetMeasuredParameters", 6,
         [](CSensorServiceComponent& c) { CSensorDataValues v; return c.GetMeasuredParameters(6, &v); }},
        {"GetMeasuredParametersAsync(lIndex,  ULONG)", "GetMeasuredParametersAsync", 7,
         [](CSensorServiceComponent& c) { return c.GetMeasuredParametersAsync(7, t); }},
        {"IsMeasurementReady(long, BOOL*)", "IsMeasurementReady", 8,
         [](CSensorServiceComponent& c) { BOOL b = FALSE; return c.IsMeasurementReady(8, &b); }},
        {"WaitForMeasuredParameters(long, CSensorDataValues*)", "WaitForMeasuredParameters", 9,
         [](CSensorServiceComponent& c) { CSensorDataValues v; return c.WaitForMeasuredParameters(9, &v); }},
        {"CancelPendingData(long)", "CancelPendingData", 10,
         [](CSensorServiceComponent& c) { return c.CancelPendingData(10); }},
        {"CancelMeasurements(long)", "CancelMeasurements", 11,
         [](CSensorServiceComponent& c) { return c.CancelMeasurements(11); }},
        {"GetDependencyID(long, CString&, CString&)", "GetDependencyID", 12,
         [](CSensorServiceComponent& c) { CString a, b; return c.GetDependencyID(12, a, b); }},
        {"ResetSensorPower()", "ResetSensorPower", 13, [](CSensorServiceComponent& c) { return c.ResetSensorPower(13); }},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus", -1,
         [](CSensorServiceComponent& c) { CComComponentStatus s; return c.GetComponentStatus(&s); }},
        {"RecoverFromSleep()", "RecoverFromSleep", -1, [](CSensorServiceComponent& c) { return c.RecoverFromSleep(); }},
        {"DelivereInputParameter(long, long, CParameterValue&)", "DelivereInputParameter", 14,
         [](CSensorServiceComponent& c) { CParameterValue p; return c.DelivereInputParameter(14, 2, p); }},
        {"GetSensorErrorStatus(long, long*, long*)", "GetSensorErrorStatus", 15,
         [](CSensorServiceComponent& c) { LONG e = 0, r = 0; return c.GetSensorErrorStatus(15, &e, &r); }},
    };
}

// Every operation: the service's code passes through with its "COM call" line, a failing HRESULT
// is -8 whatever code came with it, success writes no line, and the call reaches the right method
// with the sensor index.
TEST_F(SensorServiceComponentTest, EveryOperationMapsCodesAndHResults) {
    // The objects are only packed, not changed, so one of each serves all rows.
    CComComponentStatus status("Lineprobe", 1, 2, CSystemTime::GetDefaultTime());
    CSensorDataValues values("S1", 0, 1.0);
    CXmlSensorInfo info;
    for (const Op& op : Ops()) {
        SCOPED_TRACE(op.methodText);
        // Success needs a real object where one is unpacked.
        CClientVariant v;
        // The name is wrapped in a std::string because == on two char pointers would compare
        // addresses, not letters.
        if (std::string(op.fakeMethod) == "GetComponentStatus") StoreVARClass(&status, &v.Get());
        // The substring matches GetMeasuredParameters and WaitForMeasuredParameters, which unpack
        // values, and also GetMeasuredParametersAsync, which has no object to fill.
        if (std::string(op.fakeMethod).find("MeasuredParameters") != std::string::npos) StoreVARClass(&values, &v.Get());
        if (std::string(op.fakeMethod) == "GetSensorInfoObject") StoreVARClass(&info, &v.Get());
        // Set for each row, even when v is still empty, so that an object meant for the previous
        // row does not stay behind.
        m_control->SetVariantOut(&v);

        m_control->SetAnswer(S_OK, 0);
        // The count runs on through the whole loop, so each row compares against its own starting
        // value; before + 1 rules out both a missing and a repeated call.
        LONG before = m_control->GetCallCount();
        EXPECT_EQ(op.run(m_client), 0);
        EXPECT_EQ(m_control->GetCallCount(), before + 1);
        EXPECT_EQ(m_control->GetLastMethod(), op.fakeMethod);
        // Rows with -1 pass no sensor index. For the others the assertion guards the [0] access
        // against an empty list.
        if (op.index >= 0) {
            ASSERT_FALSE(m_control->GetLastNumbers().empty());
            EXPECT_EQ(m_control->GetLastNumbers()[0], op.index);
        }
        ExpectNoLine();

        // The HRESULT is a success here, so the -5 can only have come from the service's own code.
        m_control->SetAnswer(S_OK, -5);
        EXPECT_EQ(op.run(m_client), -5);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -5: Busy");

        // The expected text is the bare number, whereas -5 above is followed by words.
        m_control->SetAnswer(S_OK, -133);
        EXPECT_EQ(op.run(m_client), -133);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -133");

        // The code is 0 on purpose: a client that looked only at the code and not at the HRESULT
        // would return 0 here instead of -8.
        m_control->SetAnswer(E_FAIL, 0);
        EXPECT_EQ(op.run(m_client), -8);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -8: Com call error");
    }
}

// Uses the base fixture, because SensorServiceComponentTest would already have created a working
// client.
TEST_F(FakeServicesTest, SensorServiceOperationsBeforeCreationReturnMinus7) {
    CSensorServiceComponent client("Probehub");
    EXPECT_FALSE(client.CreateInstance("kelptest.NoSuchService", IID_ISensorService, FALSE));
    for (const Op& op : Ops()) {
        SCOPED_TRACE(op.methodText);
        // -7 must win over the operation's own result, and it is logged for each attempt, not just
        // for the failed creation.
        EXPECT_EQ(op.run(client), -7);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -7: Com create failed");
    }
}

// InitTestMode is absent because it accepts a null pointer: its row in Ops() passes one and
// expects 0.
TEST_F(SensorServiceComponentTest, NullArgumentsAreRefusedWithoutACall) {
    struct Case {
        const char* method;
        const char* text;
        std::function<LONG(CSensorServiceComponent&)> run;
    } cases[] = {
        {"GetNumberOfSensors(long*)", "plNumberOfSensors is NULL",
         [](CSensorServiceComponent& c) { return c.GetNumberOfSensors(nullptr); }},
        {"GetSensorInfoObject(long, CXmlSensorInfo*)", "pSensorInfo is NULL",
         [](CSensorServiceComponent& c) { return c.GetSensorInfoObject(0, nullptr); }},
        {"GetMeasuredParameters(long, CSensorDataValues*)", "pSensorDataValues is NULL",
         [](CSensorServiceComponent& c) { return c.GetMeasuredParameters(0, nullptr); }},
        {"IsMeasurementReady(long, BOOL*)", "pbReady is NULL",
         [](CSensorServiceComponent& c) { return c.IsMeasurementReady(0, nullptr); }},
        {"WaitForMeasuredParameters(long, CSensorDataValues*)", "pSensorDataValues is NULL",
         [](CSensorServiceComponent& c) { return c.WaitForMeasuredParameters(0, nullptr); }},
        {"GetComponentStatus(CComComponentStatus*)", "pComponentStatus is NULL",
         [](CSensorServiceComponent& c) { return c.GetComponentStatus(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.run(m_client), -2);
        ExpectOneLine(kClass, c.method, "NULL argument", c.text);
    }
    // Checked once after the loop, since the fixture starts with no calls and one forwarded null
    // would leave the count above 0.
    EXPECT_EQ(m_control->GetCallCount(), 0);
}

TEST_F(SensorServiceComponentTest, ObjectsAreUnpackedAndAFailedUnpackIsMinus6UnderComCall) {
    CSensorDataValues sent("S7", 3, 2.5);
    // The value comes first and the parameter ID second: 42 is stored under ID 1, as the lookup
    // below confirms.
    sent.SetParameterLong(42, 1, 0, 0.0);
    CClientVariant v;
    ASSERT_TRUE(StoreVARClass(&sent, &v.Get()));
    m_control->SetVariantOut(&v);
    CSensorDataValues got;
    EXPECT_EQ(m_client.GetMeasuredParameters(1, &got), 0);
    EXPECT_EQ(got.GetSensorID(), "S7");
    // The lookup result is dereferenced next, so a missing parameter has to stop the test here.
    ASSERT_NE(got.LookupParameter(1), nullptr);
    EXPECT_EQ(got.LookupParameter(1)->GetValue()->lVal, 42);

    // A code other than 0 leaves the values as they were.
    CSensorDataValues untouched("keep", 0, 0.0);
    // The packed S7 object is still scripted, so "keep" can survive only if the client skips
    // unpacking on -120.
    m_control->SetAnswer(S_OK, -120);
    EXPECT_EQ(m_client.GetMeasuredParameters(1, &untouched), -120);
    EXPECT_EQ(untouched.GetSensorID(), "keep");
    NewLines();

    // Bytes that are no object: -6, and the only line is the "COM call" line with the text of -6.
    VARIANT garbage;
    MakeGarbage(&garbage);
    m_control->SetVariantOut(&garbage);
    VariantClear(&garbage);
    // Back to success, because the -120 from above would otherwise be returned before the bad
    // bytes were looked at.
    m_control->SetAnswer(S_OK, 0);
    CXmlSensorInfo info;
    EXPECT_EQ(m_client.GetSensorInfoObject(0, &info), -6);
    ExpectOneLine(kClass, "GetSensorInfoObject(long, CXmlSensorInfo*)", "COM call", "code -6: VARClass error");
    EXPECT_EQ(m_client.GetMeasuredParameters(0, &got), -6);
    ExpectOneLine(kClass, "GetMeasuredParameters(long, CSensorDataValues*)", "COM call", "code -6: VARClass error");

    // GetComponentStatus keeps its own unpack line.
    CComComponentStatus status;
    EXPECT_EQ(m_client.GetComponentStatus(&status), -6);
    ExpectOneLine(kClass, "GetComponentStatus(CComComponentStatus*)", "VARClass error", "Failed to retrive CSystemTime");
}

// -112 is an exception to the rule that a nonzero code leaves the output alone: the values are
// unpacked and the code is still returned and logged.
TEST_F(SensorServiceComponentTest, WaitTimeoutStillDeliversTheValues) {
    CSensorDataValues sent("late", 0, 0.0);
    CClientVariant v;
    ASSERT_TRUE(StoreVARClass(&sent, &v.Get()));
    m_control->SetVariantOut(&v);
    m_control->SetAnswer(S_OK, -112);
    CSensorDataValues got;
    EXPECT_EQ(m_client.WaitForMeasuredParameters(2, &got), -112);
    EXPECT_EQ(got.GetSensorID(), "late");
    ExpectOneLine(kClass, "WaitForMeasuredParameters(long, CSensorDataValues*)", "COM call", "code -112");

    // -112 with bytes that cannot be unpacked becomes -6.
    VARIANT garbage;
    MakeGarbage(&garbage);
    m_control->SetVariantOut(&garbage);
    VariantClear(&garbage);
    // The answer is still -112, so the unpack failure replaces the service's code, and only the -6
    // is logged.
    EXPECT_EQ(m_client.WaitForMeasuredParameters(2, &got), -6);
    ExpectOneLine(kClass, "WaitForMeasuredParameters(long, CSensorDataValues*)", "COM call", "code -6: VARClass error");
}

TEST_F(SensorServiceComponentTest, InputsArePackedAndAnUnpackableValueIsNeverSent) {
    // Shifted away from the default time, so a client that sent the default instead would give a
    // nonzero difference below.
    CSystemTime at = CSystemTime::GetDefaultTime().Plus(1500);
    EXPECT_EQ(m_client.RequestMeasurements(3, at), 0);
    VARIANT seen;
    ASSERT_EQ(m_control->GetLastVariant(&seen), S_OK);
    CSystemTime back;
    ASSERT_TRUE(RetrieveVARClass(&back, &seen));
    // Clearing frees the packed bytes and leaves the variant empty, ready for the next
    // GetLastVariant to fill.
    VariantClear(&seen);
    EXPECT_EQ(back.DiffMs(at), 0);

    CParameterValue value;
    VARIANT number;
    VariantInit(&number);
    // The type tag must match the union member that is set: VT_I4 goes with lVal.
    number.vt = VT_I4;
    number.lVal = 77;
    value.SetValue(5, &number, 0, 0.0);
    EXPECT_EQ(m_client.DelivereInputParameter(4, 9, value), 0);
    // The order matters: sensor index 4 first, then 9, the second argument.
    EXPECT_EQ(m_control->GetLastNumbers(), (std::vector<LONGLONG>{4, 9}));
    ASSERT_EQ(m_control->GetLastVariant(&seen), S_OK);
    CParameterValue got;
    ASSERT_TRUE(RetrieveVARClass(&got, &seen));
    VariantClear(&seen);
    EXPECT_EQ(got.GetParameterID(), 5);
    EXPECT_EQ(got.GetValue()->lVal, 77);
    ExpectNoLine();

    // Two calls have already gone out in this test, so the check is for an unchanged count, not
    // for 0.
    LONG calls = m_control->GetCallCount();
    CUnpackableValue bad;
    EXPECT_EQ(m_client.DelivereInputParameter(4, 9, bad), -6);
    EXPECT_EQ(m_control->GetCallCount(), calls);
    ExpectOneLine(kClass, "DelivereInputParameter(long, long, CParameterValue&)", "COM call", "code -6: VARClass error");
}

TEST_F(SensorServiceComponentTest, ScalarAndStringOutputs) {
    m_control->SetLongOuts(1, 0);
    BOOL ready = FALSE;
    EXPECT_EQ(m_client.IsMeasurementReady(0, &ready), 0);
    EXPECT_EQ(ready, TRUE);
    // ready is still TRUE from the call before, so the FALSE below proves that a 0 is written and
    // not just left out.
    m_control->SetLongOuts(0, 0);
    EXPECT_EQ(m_client.IsMeasurementReady(0, &ready), 0);
    EXPECT_EQ(ready, FALSE);
    // Not taken on failure.
    m_control->SetLongOuts(1, 0);
    m_control->SetAnswer(S_OK, -5);
    // Starts as FALSE while the service offers 1, so an output taken in spite of the -5 would show
    // up as TRUE.
    ready = FALSE;
    EXPECT_EQ(m_client.IsMeasurementReady(0, &ready), -5);
    EXPECT_EQ(ready, FALSE);
    m_control->SetAnswer(S_OK, 0);

    // The two numbers differ so that swapped outputs are noticed. GetNumberOfSensors reads the
    // first one too, hence the count of 6.
    m_control->SetLongOuts(6, 2);
    LONG errors = 0, resets = 0, count = 0;
    EXPECT_EQ(m_client.GetSensorErrorStatus(1, &errors, &resets), 0);
    EXPECT_EQ(errors, 6);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(m_client.GetNumberOfSensors(&count), 0);
    EXPECT_EQ(count, 6);

    // The strings are taken whatever the outcome; an output the service did not set is empty.
    CString id = "old", descr = "old";
    m_control->SetStringOuts("TEMP-1", "Temperature");
    m_control->SetAnswer(S_OK, -113);
    EXPECT_EQ(m_client.GetDependencyID(0, id, descr), -113);
    EXPECT_EQ(id, "TEMP-1");
    EXPECT_EQ(descr, "Temperature");
    // The strings now hold the values from the call above, so they must be overwritten even though
    // this call fails with -8.
    m_control->SetStringOuts(nullptr, nullptr);
    m_control->SetAnswer(E_FAIL, 0);
    EXPECT_EQ(m_client.GetDependencyID(0, id, descr), -8);
    EXPECT_EQ(id, "");
    EXPECT_EQ(descr, "");
}

// CServiceSensor pairs a client pointer with a fixed index, and its methods take the remaining
// arguments only.
TEST_F(SensorServiceComponentTest, ServiceSensorForwardsItsIndexAndRefusesWithoutService) {
    CServiceSensor sensor(&m_client, 21);
    CSystemTime t = CSystemTime::GetDefaultTime();
    CSensorDataValues values;
    CString a, b;
    CParameterValue p;
    LONG e = 0, r = 0;
    BOOL ready = FALSE;
    CXmlSensorInfo info;
    // The lambdas capture the locals above by reference, so those must stay alive for both loops
    // that run them.
    std::vector<std::function<LONG(CServiceSensor&)>> ops = {
        [&](CServiceSensor& s) { return s.RefreshSensor(); },
        [&](CServiceSensor& s) { return s.RequestMeasurements(t); },
        [&](CServiceSensor& s) { return s.GetMeasuredParametersAsync(t); },
        [&](CServiceSensor& s) { return s.CancelMeasurements(); },
        [&](CServiceSensor& s) { return s.IsMeasurementReady(&ready); },
        [&](CServiceSensor& s) { return s.CancelPendingData(); },
        [&](CServiceSensor& s) { return s.GetDependencyID(a, b); },
        [&](CServiceSensor& s) { return s.DelivereInputParameter(3, p); },
        [&](CServiceSensor& s) { return s.GetSensorErrorStatus(&e, &r); },
        [&](CServiceSensor& s) { return s.ResetSensorPower(); },
        [&](CServiceSensor& s) { return s.GetMeasuredParameters(&values); },
        [&](CServiceSensor& s) { return s.WaitForMeasuredParameters(&values); },
        [&](CServiceSensor& s) { return s.GetSensorInfoObject(&info); },
    };
    // A nonzero code needs no packed objects, so this one answer suits getters and commands alike
    // and still shows that the result is passed through.
    m_control->SetAnswer(S_OK, -130);
    for (auto& op : ops) {
        LONG calls = m_control->GetCallCount();
        EXPECT_EQ(op(sensor), -130);
        EXPECT_EQ(m_control->GetCallCount(), calls + 1);
        // The index is the first number even when others follow, as in DelivereInputParameter,
        // which also passes 3.
        EXPECT_EQ(m_control->GetLastNumbers()[0], 21);
    }
    // Drops the lines caused by the -130 answers, so that ExpectNoLine speaks for the orphan
    // alone.
    NewLines();
    CServiceSensor orphan(nullptr, 0);
    // Without a client the sensor answers -2 itself and logs nothing, unlike the client, which
    // writes a line for its own -2.
    for (auto& op : ops) EXPECT_EQ(op(orphan), -2);
    ExpectNoLine();
}

}  // namespace sensorservicecomponent_test
