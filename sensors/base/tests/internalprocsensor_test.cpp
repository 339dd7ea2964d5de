// The sensor object base: the session, the wait for data and its three outcomes, error records,
// value parsing and range checks; and the service object's per-sensor forwarding.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "common/VarClass.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "sensors/base/SensorServiceBase.h"
#include "sensors/base/SensorServiceObject.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSensors.h"

namespace {

// A sensor whose acquisition the test plays: the schedule calls only count.
class CTestSensor : public CInternalProcSensor {
public:
    explicit CTestSensor(CXmlLayoutSensor* layout) : CInternalProcSensor("test.dll", layout, nullptr, nullptr) {
        auto* p0 = new CXmlPoint(0, "Temperature", "VT_R4", "degC", "", "-10", "40");
        auto* p1 = new CXmlPoint(1, "Count", "VT_I4", "", "", "", "100");
        auto* series = new CXmlTimeSeries();
        series->SetID(2);
        series->SetType("VT_ARRAY | VT_R4");
        series->SetNumSamples(5);
        auto* vector = new CXmlVector();
        vector->SetID(3);
        vector->SetType("VT_ARRAY | VT_R4");
        GetParameters().AddParameter(p0);
        GetParameters().AddParameter(p1);
        GetParameters().AddParameter(series);
        GetParameters().AddParameter(vector);
        m_MeasuredParameters[0] = p0;
        m_MeasuredParameters[1] = p1;
    }
    ~CTestSensor() override = default;
    LONG GetDependencyID(BSTR*, BSTR*) override { return 0; }
    BOOL RefreshSensorSettings() override { return TRUE; }
    BOOL ScheduleMeasure(const CSystemTime&) override { ++schedules; return scheduleResult; }
    BOOL StartInitSensor() override { return TRUE; }
    BOOL StopSensor() override { ++stops; return TRUE; }
    void SetNoPort(BOOL value) { m_bNoPort = value; }
    void SetEventOnly() { m_DataReadyEvent.SetEvent(); }

    int schedules = 0;
    int stops = 0;
    BOOL scheduleResult = TRUE;
};

struct TimeVariant {
    VARIANT v;
    explicit TimeVariant(CSystemTime t = CSystemTime::GetCurrentTime()) {
        VariantInit(&v);
        StoreVARClass(&t, &v);
    }
    ~TimeVariant() { VariantClear(&v); }
};

struct Answer {
    LONG code = 0;
    CSensorDataValues values;
};

void Wait(CTestSensor& sensor, Answer& answer) {
    VARIANT v;
    VariantInit(&v);
    answer.code = sensor.WaitForMeasuredParameters(&v);
    ASSERT_TRUE(RetrieveVARClass(&answer.values, &v));
    VariantClear(&v);
}

class SensorBase : public ::testing::Test {
protected:
    void SetUp() override { platform::simboard::Reset(); }
    CXmlLayoutSensor layout{"S1"};
};

TEST_F(SensorBase, WaitOutcomes) {
    CTestSensor sensor(&layout);
    TimeVariant t;
    ASSERT_EQ(sensor.RequestMeasurements(&t.v), 0);
    EXPECT_EQ(sensor.RequestMeasurements(&t.v), -118);  // a session is running
    EXPECT_EQ(sensor.schedules, 1);

    // Nothing ready: time-out, every enabled parameter 0 with status 68, record status 36.
    Answer timeout;
    Wait(sensor, timeout);
    EXPECT_EQ(timeout.code, -112);
    EXPECT_EQ(timeout.values.GetStatus(), 36);
    ASSERT_NE(timeout.values.LookupParameter(0), nullptr);
    EXPECT_EQ(timeout.values.LookupParameter(0)->GetStatusCode(), 68);
    // The time series gets its five zeros, the vector nothing.
    ASSERT_NE(timeout.values.LookupParameter(2), nullptr);
    EXPECT_EQ(SafeArrayGetElementCount(timeout.values.LookupParameter(2)->GetValue()->parray), 5u);
    EXPECT_EQ(timeout.values.LookupParameter(3), nullptr);

    // Data ready from another thread.
    std::thread filler([&] {
        sensor.SetPointValue(0, "21.5", 0);
        sensor.SetDataReady();
    });
    Answer ready;
    Wait(sensor, ready);
    filler.join();
    EXPECT_EQ(ready.code, 0);
    EXPECT_FLOAT_EQ(ready.values.LookupParameter(0)->GetValue()->fltVal, 21.5f);

    // The event set while data ready is FALSE (cleared in between): -111 and an error record.
    sensor.SetEventOnly();
    Answer notReady;
    Wait(sensor, notReady);
    EXPECT_EQ(notReady.code, -111);
    EXPECT_EQ(notReady.values.GetStatus(), 6);

    // Cancel: the session stops and a wait after it answers -119 with an error record.
    EXPECT_EQ(sensor.CancelMeasurements(), 0);
    EXPECT_EQ(sensor.stops, 1);
    Answer stopped;
    Wait(sensor, stopped);
    EXPECT_EQ(stopped.code, -119);
    EXPECT_EQ(stopped.values.GetStatus(), 6);
    EXPECT_EQ(sensor.CancelMeasurements(), -119);
}

// ClearData resets both events only when they were set through the sensor's own paths; a
// cleared record, or a cancel followed by a new session, must leave no event behind that would
// answer the next wait early.
TEST_F(SensorBase, ClearedDataAndCancelLeaveNoEventBehind) {
    CTestSensor sensor(&layout);
    TimeVariant t;
    ASSERT_EQ(sensor.RequestMeasurements(&t.v), 0);
    sensor.SetPointValue(0, "21.5", 0);
    sensor.SetDataReady();
    sensor.ClearData();
    Answer afterClear;
    Wait(sensor, afterClear);
    EXPECT_EQ(afterClear.code, -112) << "the data-ready event outlived ClearData";

    EXPECT_EQ(sensor.CancelMeasurements(), 0);
    ASSERT_EQ(sensor.RequestMeasurements(&t.v), 0);
    Answer afterCancel;
    Wait(sensor, afterCancel);
    EXPECT_EQ(afterCancel.code, -112) << "the cancel event outlived the new session's ClearData";

    // Data ready still answers after the skipped resets.
    sensor.SetDataReady();
    Answer ready;
    Wait(sensor, ready);
    EXPECT_EQ(ready.code, 0);
}

TEST_F(SensorBase, UnreadableTimeAndFailedSchedule) {
    CTestSensor sensor(&layout);
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(sensor.RequestMeasurements(&empty), -6);
    EXPECT_EQ(sensor.GetRequestedTime().FormatISO8601(TRUE), "2001-01-01T00:00:00.000Z");
    EXPECT_FALSE(sensor.IsSessionRunning());

    sensor.scheduleResult = FALSE;
    TimeVariant t;
    ASSERT_EQ(sensor.RequestMeasurements(&t.v), 0);
    // The measurement that was not scheduled is answered at once as not ready.
    sensor.scheduleResult = TRUE;
    EXPECT_EQ(sensor.GetMeasuredParametersAsync(&t.v), 0);
    Answer answer;
    Wait(sensor, answer);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.values.GetStatus(), 18);
    EXPECT_EQ(answer.values.LookupParameter(1)->GetStatusCode(), 84);
}

TEST_F(SensorBase, SensorWithoutPortAnswersAtOnce) {
    CTestSensor sensor(&layout);
    sensor.SetNoPort(TRUE);
    TimeVariant t;
    ASSERT_EQ(sensor.RequestMeasurements(&t.v), 0);
    Answer answer;
    Wait(sensor, answer);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.values.GetStatus(), 0);
    EXPECT_EQ(answer.values.LookupParameter(0)->GetStatusCode(), 0);
    EXPECT_EQ(sensor.schedules, 0);
}

TEST_F(SensorBase, PointValuesAndRanges) {
    CTestSensor sensor(&layout);
    struct Case {
        int position;
        const char* text;
        BYTE status;
        BYTE expectedStatus;
        BYTE recordStatus;
    };
    const Case cases[] = {
        {1, "120", 0, 81, 18},   // above RangeMax "100"
        {1, "100", 0, 0, 0},     // a bound is in range
        {0, "-10.5", 84, 81, 18},
        {0, "50", 68, 68, 6},    // a status below 81 stays
        {0, "21", 0, 0, 0},
    };
    for (const Case& c : cases) {
        CSensorDataValues record;
        ASSERT_TRUE(sensor.SetPointValue(&record, c.position, c.text, c.status));
        ASSERT_NE(record.LookupParameter(c.position), nullptr) << c.text;
        EXPECT_EQ(record.LookupParameter(c.position)->GetStatusCode(), c.expectedStatus) << c.text;
        EXPECT_EQ(record.GetStatus(), c.recordStatus) << c.text;
    }
}

TEST(SensorValues, NumericTexts) {
    struct Case {
        const char* text;
        BOOL numeric;
    };
    // A sign is taken while the part (mantissa or exponent) has neither digit nor separator yet.
    const Case cases[] = {{" 12.5 ", TRUE},  {"1.5e-3", TRUE}, {"-,5", TRUE},     {"1.0E5", TRUE}, {"+3", TRUE},
                          {"12.5.1", FALSE}, {"+", FALSE},     {"1E5", FALSE},    {"", FALSE},     {"1-2", FALSE},
                          {"+-5", TRUE},     {"--1", TRUE},    {"1.0E+-5", TRUE}, {"+-", FALSE},   {",-5", FALSE},
                          {"1.0E5-", FALSE}, {"abc", FALSE},   {"1.5e", TRUE}};
    for (const Case& c : cases) EXPECT_EQ(CInternalProcSensor::IsNumericText(c.text), c.numeric) << c.text;
    float f = 0;
    EXPECT_FALSE(CInternalProcSensor::ParseFloatValue(CString(std::string(100, '1')), &f));
    EXPECT_TRUE(CInternalProcSensor::ParseFloatValue("1e300", &f));
    EXPECT_TRUE(std::isinf(f));
}

// ---------------------------------------------------------------------------------------------
// The service object and the COM object over it

class CTestService : public CSensorServiceBase {
public:
    CTestService() : CSensorServiceBase("test.dll") {}
    LONG GetComponentStatus(VARIANT*, BOOL bLockObtained) override { return bLockObtained ? 1 : 0; }
};

TEST_F(SensorBase, ServiceForwardsByIndexAndChecksArguments) {
    platform::ComObject<CSensorServiceObject<CTestService>> service;
    service.Implementation().AddSensor(new CTestSensor(&layout));
    LONG code = 1, count = 0;
    service.GetNumberOfSensors(&count, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count, 1);
    service.GetNumberOfSensors(nullptr, &code);
    EXPECT_EQ(code, -2);

    platform::simboard::Reset();
    service.RefreshSensor(-1, &code);
    EXPECT_EQ(code, -113);
    service.RefreshSensor(1, &code);
    EXPECT_EQ(code, -113);
    const auto lines = kelptest::LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].method, "RefreshSensor(long)");
    EXPECT_EQ(lines[0].text, "pSensor is NULL");

    // NULL arguments of the input and counter methods: -2, nothing forwarded.
    LONG errors = 5, resets = 5;
    service.DelivereInputParameter(0, 1, nullptr, &code);
    EXPECT_EQ(code, -2);
    service.GetSensorErrorStatus(0, nullptr, &resets, &code);
    EXPECT_EQ(code, -2);
    service.GetSensorErrorStatus(0, &errors, nullptr, &code);
    EXPECT_EQ(code, -2);
    service.GetSensorErrorStatus(0, &errors, &resets, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors, 0);
    VARIANT v;
    VariantInit(&v);
    service.DelivereInputParameter(0, 1, &v, &code);
    EXPECT_EQ(code, -3);

    // The status call does not wait for a busy service.
    VARIANT status;
    VariantInit(&status);
    service.GetComponentStatus(&status, &code);
    EXPECT_EQ(code, 1);
    service.ComponentLock().Lock();
    LONG other = -9;
    std::thread asker([&] { service.GetComponentStatus(&status, &other); });
    asker.join();
    service.ComponentLock().Unlock();
    EXPECT_EQ(other, 0);
    service.GetComponentStatus(nullptr, &code);
    EXPECT_EQ(code, -2);
}

}  // namespace
