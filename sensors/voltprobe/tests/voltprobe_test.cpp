// The analog sensor service as the sensor manager meets it: created by ProgID in process, built
// from the layout and configuration managers, measuring through the simulated "MSP1:".
#include "sensors/voltprobe/tests/BoardInputTestSupport.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace voltprobe_test {

using namespace boardinputtest;

// One analog channel's settings in a node.
void AddAnalogChannel(NodeBuilder& node, const std::string& name, const char* samples, bool average, bool minMax,
                      bool series, const char* rangeMin, const char* rangeMax, const char* set1 = "0;1;0;0",
                      const char* set2 = "0;1;0;0", bool inverse = false, bool set2Enabled = false,
                      const char* threshold = "0") {
    // The calibration goes to config category 1, the output and statistics switches to category 2.
    // A group is found again by its description, so channels of one node share "Output Parameters"
    // and are told apart there by the channel name inside each property name, as in "Enable Temp
    // Raw data".
    const std::string calc = name + " Calculations", stats = name + " Statistics";
    node.Set(1, calc, "Unit", "VT_BSTR", "degC")
        .Set(1, calc, "Range Min", "VT_BSTR", rangeMin)
        .Set(1, calc, "Range Max", "VT_BSTR", rangeMax)
        .Set(1, calc, "Use Inverse Polynomial", "VT_BOOL", inverse ? "true" : "false")
        .Set(1, calc, "Coefficients Set1", "VT_R4 | VT_ARRAY", set1)
        .Set(1, calc, "Set2 Enabled", "VT_BOOL", set2Enabled ? "true" : "false")
        .Set(1, calc, "Coefficients Set2", "VT_R4 | VT_ARRAY", set2)
        .Set(1, calc, "Set2 Threshold", "VT_R4", threshold)
        .Set(2, "Output Parameters", "Enable " + name, "VT_BOOL", "true")
        .Set(2, "Output Parameters", "Enable " + name + " Raw data", "VT_BOOL", "true")
        .Set(2, stats, "Enable Average", "VT_BOOL", average ? "true" : "false")
        .Set(2, stats, "Enable MinMax", "VT_BOOL", minMax ? "true" : "false")
        .Set(2, stats, "Enable Time Series", "VT_BOOL", series ? "true" : "false")
        .Set(2, stats, "No Of Samples", "VT_I4", samples);
}

// The power settings belong to the whole sensor, yet name a single channel. That number is
// compared with the channel number of the layout, not with the board's: "2" means the channel
// added with AddLayoutChannel(..., 2, ...).
void AddPower(NodeBuilder& node, bool control, bool continuous, const char* warmUp, const char* channel) {
    node.Set(1, "Power Settings", "Enable Power Control", "VT_BOOL", control ? "true" : "false")
        .Set(1, "Power Settings", "Continuous Power", "VT_BOOL", continuous ? "true" : "false")
        .Set(1, "Power Settings", "Warm up Time", "VT_I4", warmUp)
        .Set(1, "Power Settings", "Power Channel", "VT_I4", channel);
}

// Registers the library under test through the base fixture. A test calls StartService first,
// because m_service is null until then.
class VoltprobeTest : public BoardInputServiceTest {
protected:
    VoltprobeTest() : BoardInputServiceTest("\\Windows\\voltprobe.dll") {}
};

// Checks how Init turns node settings into the board's configuration blocks and the sensor
// information. The board counts channels from 0 and the layout from 1, so layout channels 2, 5 and
// 3 are found under the board keys 1, 4 and 2.
TEST_F(VoltprobeTest, SettingsReachTheBoardPerChannel) {
    // A1: channels 2 (the power channel) and 5; A2: channel 3.
    NodeBuilder a1("A1"), a2("A2");
    AddPower(a1, true, true, "1500", "2");
    AddAnalogChannel(a1, "Temp", "100", true, false, false, "", "", "1;2;3;4", "5;6;7;8", true, true, "2.5");
    AddAnalogChannel(a1, "Depth", "0", false, false, false, "", "");
    AddPower(a2, true, false, "800", "1");
    AddAnalogChannel(a2, "Level", "1", true, false, false, "", "");
    // The board's answers are stored before the service starts, so they are there whenever it
    // asks. Keys 1 and 4 are the channels of A1, key 2 is the one of A2.
    SetResult("analog_info", 1, LONG(300));
    SetResult("analog_info", 4, LONG(700));
    SetResult("analog_info", 2, LONG(100));
    // Take() hands the node over and leaves the builder empty, so neither builder may be used
    // after this call.
    ASSERT_EQ(StartService("voltprobe.SensorService", {a1.Take(), a2.Take()},
                           [](CXmlLayoutHardware& hw) {
                               AddLayoutSensor(hw.m_Analog, "A1");
                               AddLayoutSensor(hw.m_Analog, "A2");
                               // The channels of A1 and A2 are added in mixed order, so the
                               // service has to assign them by sensor ID and not by position.
                               AddLayoutChannel(hw.m_Analog, "A1", 2, "Temp");
                               AddLayoutChannel(hw.m_Analog, "A2", 3, "Level");
                               AddLayoutChannel(hw.m_Analog, "A1", 5, "Depth");
                           }),
              0);
    LONG count = 0;
    ASSERT_EQ(m_service->GetNumberOfSensors(&count), 0);
    // An ASSERT, because the calls below use the sensor indices 0 and 1.
    ASSERT_EQ(count, 2);

    const auto temp = StoredBlock<MspAnalogConfig>("analog_config", 1);
    EXPECT_EQ(temp.continuousPower, 1);
    EXPECT_EQ(temp.warmUpTimeMs, 1500);
    EXPECT_EQ(temp.noPowerControl, 0);
    EXPECT_EQ(temp.numberOfSamples, 63);  // 100 clamped
    EXPECT_EQ(temp.statisticsEnabled, 1);
    EXPECT_EQ(temp.rawDataEnabled, 1);
    EXPECT_EQ(temp.useInversePolynomial, 1);
    EXPECT_EQ(temp.set2Enabled, 1);
    EXPECT_FLOAT_EQ(temp.set2Threshold, 2.5f);
    // Comparing the floats exactly works here because small whole numbers have an exact float
    // form.
    EXPECT_EQ(std::vector<float>(temp.set1, temp.set1 + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(temp.set2, temp.set2 + 4), (std::vector<float>{5, 6, 7, 8}));
    // Not the power channel: no power control, no warm-up; no statistics: one sample.
    const auto depth = StoredBlock<MspAnalogConfig>("analog_config", 4);
    // Depth belongs to the same sensor as Temp, whose power control is on, but it is layout
    // channel 5 and the node names channel 2.
    EXPECT_EQ(depth.continuousPower, 0);
    EXPECT_EQ(depth.warmUpTimeMs, 0);
    EXPECT_EQ(depth.noPowerControl, 1);
    EXPECT_EQ(depth.numberOfSamples, 1);
    EXPECT_EQ(depth.statisticsEnabled, 0);
    // A count of 1 with averaging is raised to 2; the power channel is another one.
    const auto level = StoredBlock<MspAnalogConfig>("analog_config", 2);
    EXPECT_EQ(level.numberOfSamples, 2);
    EXPECT_EQ(level.noPowerControl, 1);

    // Processing time: the largest answer (700) + 100; answers below 500 give 600.
    CXmlSensorInfo info1, info2;
    ASSERT_EQ(m_service->GetSensorInfoObject(0, &info1), 0);
    ASSERT_EQ(m_service->GetSensorInfoObject(1, &info2), 0);
    EXPECT_EQ(info1.GetProcessingTime(), 800);
    EXPECT_EQ(info2.GetProcessingTime(), 600);
    // Nine parameters per channel, 10 IDs apart, with the configured unit.
    ASSERT_EQ(info1.GetParameters().GetParameterCount(), 18);
    // The second channel's IDs start at 10, so 16 is its parameter 6, the time series. ID 9 stays
    // unused between the two channels.
    EXPECT_EQ(info1.GetParameters().FindParameter(16)->GetDescr(), "Depth Time Series");
    EXPECT_EQ(info1.GetParameters().FindParameter(0)->GetUnit(), "degC");
    // The upper limit is the same 63 to which the configured sample count is clamped.
    EXPECT_EQ(info1.GetParameters().FindParameter(7)->GetRangeMax(), "63");
}

// Follows one channel with the range 0 to 5 and three samples through request, readiness, result,
// short answer and cancelling. Layout channel 1 is key 0 on the board. The steps build on each
// other: the last one needs the request made by the first.
TEST_F(VoltprobeTest, MeasurementRangeChecksTimeSeriesAndShortAnswers) {
    NodeBuilder a1("A1");
    AddPower(a1, false, false, "0", "1");
    // Average, minimum/maximum and time series are all switched on, so that each of the nine
    // parameters has a value to check below.
    AddAnalogChannel(a1, "Temp", "3", true, true, true, "0", "5");
    ASSERT_EQ(StartService("voltprobe.SensorService", {a1.Take()},
                           [](CXmlLayoutHardware& hw) {
                               AddLayoutSensor(hw.m_Analog, "A1");
                               AddLayoutChannel(hw.m_Analog, "A1", 1, "Temp");
                           }),
              0);
    // Requests carry the delay until the requested start.
    CSystemTime at = CSystemTime::GetCurrentTime().Plus(60000);
    // Some time passes between taking the clock and the request, so the delay comes out slightly
    // under 60000 ms; the lower bound leaves ten seconds for a slow run.
    ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
    const DWORD delay = sb::GetWord("MSP1:", sb::ChannelKey("analog_request", 0));
    EXPECT_GT(delay, 50000u);
    EXPECT_LE(delay, 60000u);
    // A start 5 s ago would give -5000, which read as an unsigned word is 4294962296 ms, so the
    // service has to send 0.
    CSystemTime past = CSystemTime::GetCurrentTime().Minus(5000);
    ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, past), 0);
    EXPECT_EQ(sb::GetWord("MSP1:", sb::ChannelKey("analog_async", 0)), 0u);  // never negative
    // Starts as TRUE so that the first FALSE can only come from the service.
    BOOL ready = TRUE;
    SetResult("analog_ready", 0, LONG(0));
    ASSERT_EQ(m_service->IsMeasurementReady(0, &ready), 0);
    EXPECT_FALSE(ready);
    SetResult("analog_ready", 0, LONG(1));
    ASSERT_EQ(m_service->IsMeasurementReady(0, &ready), 0);
    EXPECT_TRUE(ready);

    // SetResult stores a copy of this block, so later changes to r reach the board only with
    // another SetResult.
    MspAnalogResult r{};
    r.value = Entry(0, 250, 5.2f);     // above "5": range warning
    r.raw = Entry(0, 250, 1.0f);
    r.average = Entry(33, 0, 5.2f);   // the board's own failure stays
    r.minimum = Entry(83, 0, -1.0f);  // a quality warning above 81 is still range-checked
    r.maximum = Entry(0, 0, 4.0f);
    r.stdDev = Entry(0, 0, 0.1f);
    r.timeSeriesCount = 3;
    r.executedSamples = LongEntry(0, 0, 4);  // more than N = 3
    r.timeSeries[0] = 1.0f;
    // One sample above 5 is enough to give the whole series, ID 6, the range warning.
    r.timeSeries[1] = 6.0f;
    r.timeSeries[2] = 2.0f;
    SetResult("analog_result", 0, r);
    CSensorDataValues values;
    ASSERT_EQ(Wait(&values), 0);
    struct Expect {
        LONG id;
        BYTE status;
    };
    // ID 3 changes from 83 to 81 because -1.0 lies below 0, while ID 2 keeps 33 although 5.2 is
    // above 5. ID 8 is the executed samples: 4 exceeds the configured 3.
    for (const Expect& e : {Expect{0, 81}, {1, 0}, {2, 33}, {3, 81}, {4, 0}, {5, 0}, {6, 81}, {7, 0}, {8, 81}}) {
        const CParameterValue* p = values.LookupParameter(e.id);
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_EQ(p->GetStatusCode(), e.status) << e.id;
    }
    // The board gives 250 ms; the time offset is in seconds.
    EXPECT_DOUBLE_EQ(values.LookupParameter(0)->GetTimeOffset(), 0.25);
    const VARIANT* series = values.LookupParameter(6)->GetValue();
    ASSERT_EQ(series->vt, VT_ARRAY | VT_R4);
    // The array has as many elements as timeSeriesCount says.
    EXPECT_EQ(SafeArrayGetElementCount(series->parray), 3u);
    EXPECT_EQ(values.GetStatus(), 6);  // status 33 is an error

    // In range: warnings only from the board's 83.
    r.value = Entry(0, 0, 4.0f);
    r.average = Entry(0, 0, 3.0f);
    r.minimum = Entry(83, 0, 1.0f);
    r.timeSeries[1] = 3.0f;
    r.executedSamples = LongEntry(0, 0, 3);
    SetResult("analog_result", 0, r);
    // The same values object is used again, so this also shows that the statuses of the first wait
    // do not survive in it.
    ASSERT_EQ(Wait(&values), 0);
    EXPECT_EQ(values.GetStatus(), 18);
    EXPECT_EQ(values.LookupParameter(3)->GetStatusCode(), 83);

    // A short answer is a failed call, never the bytes of an earlier result taken for a new one.
    sb::ShortAnswer("MSP1:", 0x42045, 100, 1);
    // The board still holds the complete result set above, so a service that ignored the answer's
    // length could return plausible values here.
    ASSERT_EQ(Wait(&values), -142);
    EXPECT_TRUE(Logged("AnalogWaitForMeasurement failed"));

    ASSERT_EQ(m_service->CancelMeasurements(0), 0);
    // The key was written by RequestMeasurements at the start of the test; cancelling has to
    // remove it.
    EXPECT_TRUE(sb::GetValue("MSP1:", sb::ChannelKey("analog_request", 0)).empty());
}

// Having no sensors is a valid configuration: Init succeeds and the count is 0. StartService has
// already called Init, so the call below is the second one and is refused with -9.
TEST_F(VoltprobeTest, InitOnceAndStatus) {
    ASSERT_EQ(StartService("voltprobe.SensorService", {}, [](CXmlLayoutHardware&) {}), 0);
    EXPECT_EQ(m_service->Init(), -9);
    // Starts at -1 so that the 0 must have been written by the service.
    LONG count = -1;
    EXPECT_EQ(m_service->GetNumberOfSensors(&count), 0);
    EXPECT_EQ(count, 0);
    CComComponentStatus status;
    EXPECT_EQ(m_service->GetComponentStatus(&status), 0);
    EXPECT_EQ(status.GetName(), "Analog Sensor Service");
    EXPECT_EQ(m_service->InitTestMode(nullptr), -3);
}

}  // namespace voltprobe_test
