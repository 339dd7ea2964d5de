// The digital sensor service as the sensor manager meets it: created by ProgID in process, built
// from the layout and configuration managers, measuring logic, frequency and rain-gauge channels
// through the simulated "MSP1:", with the device clock set by the test.
#include "sensors/voltprobe/tests/BoardInputTestSupport.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace switchprobe_test {

using namespace boardinputtest;

// The three 32-bit values of a timed request: start delay, cut flag and time to the cut, both
// times in milliseconds.
struct Timed {
    DWORD delay, sync, syncMs;
};
// Reads back what the group sent to the simulated board. The channel is the driver's zero-based
// number, so layout channel 3 is 2 here. A shorter or absent block is padded with zeros to 12
// bytes and reads as no delay and no cut.
Timed TimedRequest(const char* key, unsigned channel) {
    sb::Bytes b = sb::GetValue("MSP1:", sb::ChannelKey(key, channel));
    b.resize(12, 0);
    // Puts four bytes together with the lowest first: 0xD4 0xAD 0 0 gives 44500.
    auto word = [&](size_t at) { return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24; };
    return {word(0), word(4), word(8)};
}

// All times lie in March 2024, on the 10th unless a test crosses midnight. The milliseconds stay
// 0.
CSystemTime Utc(WORD hour, WORD minute, WORD second, WORD day = 10) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return CSystemTime(t);
}

void ClockAt(WORD hour, WORD minute, WORD second, WORD day = 10) { SetDeviceClock(2024, 3, day, hour, minute, second); }

// One pulse is 0.2 mm. The main value and the raw data are switched on in every case, so an
// accumulated count appears whenever its window is enabled. The key names contain the channel name
// and must match the one given in the layout.
void AddRain(NodeBuilder& node, const std::string& name, const char* dayStart, bool w24, bool w1, bool w10) {
    node.Set(1, name + " Filter", "Minimum Pulse Spacing", "VT_R4", "250")
        .Set(1, name + " Calculations", "Unit", "VT_BSTR", "mm")
        .Set(1, name + " Calculations", "Range Min", "VT_BSTR", "0")
        .Set(1, name + " Calculations", "Range Max", "VT_BSTR", "100")
        .Set(1, name + " Calculations", "Unit/Pulse", "VT_R8", "0.2")
        .Set(1, "Debug Settings", "Enable Debug Log", "VT_BOOL", "false")
        .Set(1, "Debug Settings", "Log Files Max Size", "VT_I4", "100000")
        .Set(2, "Output Parameters", "Enable " + name, "VT_BOOL", "true")
        .Set(2, "Output Parameters", "Enable " + name + " Raw data", "VT_BOOL", "true")
        .Set(2, name + " Statistics", "Day Start Hour", "VT_I4", dayStart)
        .Set(2, name + " Statistics", "Enable Last 24 Hour", "VT_BOOL", w24 ? "true" : "false")
        .Set(2, name + " Statistics", "Enable Last Hour", "VT_BOOL", w1 ? "true" : "false")
        .Set(2, name + " Statistics", "Enable Last 10 Minutes", "VT_BOOL", w10 ? "true" : "false");
}

// A board answer for a 10-minute interval that is itself good. cutMs counts from the start of the
// measurement, and a cutStatus other than 0 plays the missing synchronisation cut.
MspPulseResult Pulses(LONG interval, LONG toCut, LONG cutMs, BYTE cutStatus = 0) {
    MspPulseResult r{};
    r.entries[0] = LongEntry(0, 600000, interval);
    r.entries[1] = LongEntry(cutStatus, cutMs, toCut);
    return r;
}

// The tests move the device clock, which would outlast them, so TearDown sets it back to the real
// UTC time before the base class cleans up.
class SwitchprobeTest : public BoardInputServiceTest {
protected:
    SwitchprobeTest() : BoardInputServiceTest("\\Windows\\switchprobe.dll") {}
    void TearDown() override {
        SYSTEMTIME now{};
        ::time_t t = ::time(nullptr);
        struct tm u;
        gmtime_r(&t, &u);
        // struct tm counts years from 1900 and months from 0, whereas SYSTEMTIME holds the full
        // year and months from 1.
        now.wYear = static_cast<WORD>(u.tm_year + 1900);
        now.wMonth = static_cast<WORD>(u.tm_mon + 1);
        now.wDay = static_cast<WORD>(u.tm_mday);
        now.wHour = static_cast<WORD>(u.tm_hour);
        now.wMinute = static_cast<WORD>(u.tm_min);
        now.wSecond = static_cast<WORD>(u.tm_sec);
        SetSystemTime(&now);
        BoardInputServiceTest::TearDown();
    }
};

// Runs a logic and a frequency channel through one whole cycle: configuration, request, collection
// and cancelling, then a collection in which one group fails.
TEST_F(SwitchprobeTest, LogicEdgesAndFrequencyWithPulseSpacing) {
    NodeBuilder d1("D1");
    d1.Set(2, "Output Parameters", "Enable L Level", "VT_BOOL", "true")
        .Set(2, "Output Parameters", "Enable L Low Edge", "VT_I4", "1")  // not a BOOL: disabled
        .Set(2, "Output Parameters", "Enable L High Edge", "VT_BOOL", "true")
        .Set(1, "F Filter", "Minimum Pulse Spacing", "VT_R4", "12.5")
        .Set(1, "F Calculations", "Unit", "VT_BSTR", "m/s")
        .Set(1, "F Calculations", "Range Min", "VT_BSTR", "0")
        .Set(1, "F Calculations", "Range Max", "VT_BSTR", "60")
        .Set(1, "F Calculations", "Coefficients", "VT_R4 | VT_ARRAY", "0.5;0.1;0;0")
        .Set(2, "Output Parameters", "Enable F", "VT_BOOL", "true")
        .Set(2, "Output Parameters", "Enable F Raw data", "VT_BOOL", "true")
        .Set(2, "F Statistics", "Enable Average", "VT_BOOL", "true")
        .Set(2, "F Statistics", "Enable MinMax", "VT_BOOL", "false")
        .Set(2, "F Statistics", "Enable Diagnostic", "VT_BOOL", "true")
        .Set(2, "F Statistics", "No Of Samples", "VT_I4", "20");
    // Driver channel 1 is layout channel 2, the frequency input. Its 2500 ms exceed the floor of
    // 1000 and must become the processing time of the whole sensor.
    SetResult("frequency_info", 1, LONG(2500));
    ASSERT_EQ(StartService("switchprobe.SensorService", {d1.Take()},
                           [](CXmlLayoutHardware& hw) {
                               AddLayoutSensor(hw.m_Digital, "D1");
                               // The last argument is the channel type: 0 logic, 1 frequency, 3
                               // unknown. The unknown one stands between the two others to show
                               // that the IDs of the group behind it do not move.
                               AddLayoutChannel(hw.m_Digital, "D1", 1, "L", 0);
                               AddLayoutChannel(hw.m_Digital, "D1", 4, "X", 3);  // no such type
                               AddLayoutChannel(hw.m_Digital, "D1", 2, "F", 1);
                           }),
              0);
    EXPECT_TRUE(Logged("Invalid channel type"));
    CXmlSensorInfo info;
    ASSERT_EQ(m_service->GetSensorInfoObject(0, &info), 0);
    EXPECT_EQ(info.GetProcessingTime(), 2500);
    // The skipped channel does not shift the IDs of the next group.
    ASSERT_NE(info.GetParameters().FindParameter(10), nullptr);
    EXPECT_EQ(info.GetParameters().FindParameter(10)->GetDescr(), "F");
    EXPECT_EQ(info.GetParameters().FindParameter(11)->GetUnit(), "Hz");

    // The settings text must reach the driver as numbers: "0.5;0.1;0;0" becomes the coefficients
    // 0.5 and 0.1, and "12.5" the pulse spacing.
    const auto config = StoredBlock<MspFrequencyConfig>("frequency_config", 1);
    EXPECT_EQ(config.statisticsEnabled, 1);
    EXPECT_EQ(config.numberOfSamples, 20);
    EXPECT_FLOAT_EQ(config.minimumPulseSpacing, 12.5f);
    EXPECT_FLOAT_EQ(config.coefficients[0], 0.5f);
    EXPECT_FLOAT_EQ(config.coefficients[1], 0.1f);

    CSystemTime at = CSystemTime::GetCurrentTime().Plus(30000);
    ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
    EXPECT_EQ(sb::GetControlledPower(0) != sb::kPortOff, true);  // the input's power output
    MspLogicResult logic{};
    logic.entries[0] = LongEntry(0, 100, 1);  // high seen
    logic.entries[1] = LongEntry(0, 100, 0);  // no low
    logic.entries[2] = LongEntry(0, 900, 1);  // high at the end
    SetResult("digital_result", 0, logic);
    // The figures fit the configured coefficients: 0.5 + 0.1 * 40 Hz = 4.5.
    MspFrequencyResult f{};
    f.entries[MSP_FREQ_LAST_HZ] = Entry(0, 700, 40.0f);
    f.entries[MSP_FREQ_LAST_VALUE] = Entry(0, 700, 4.5f);
    f.entries[MSP_FREQ_AVERAGE] = Entry(0, 500, 4.0f);
    f.entries[MSP_FREQ_EXECUTED_SAMPLES] = LongEntry(0, 0, 20);
    f.entries[MSP_FREQ_SAMPLING_INTERVAL] = Entry(0, 0, 0.05f);
    f.entries[MSP_FREQ_LOCK] = LongEntry(0, 0, 1);
    f.entries[MSP_FREQ_FILTERED] = LongEntry(83, 0, 1);  // pulses were rejected by the spacing filter
    SetResult("frequency_result", 1, f);
    CSensorDataValues values;
    ASSERT_EQ(Wait(&values), 0);
    auto boolOf = [&](LONG id) { return values.LookupParameter(id)->GetValue()->boolVal; };
    ASSERT_NE(values.LookupParameter(0), nullptr);
    EXPECT_EQ(boolOf(0), VARIANT_TRUE);
    // The offset comes from the third entry, 900 ms, and not from the 100 ms of the first.
    EXPECT_DOUBLE_EQ(values.LookupParameter(0)->GetTimeOffset(), 0.9);
    EXPECT_EQ(values.LookupParameter(1), nullptr);  // disabled
    EXPECT_EQ(boolOf(2), VARIANT_TRUE);
    // The frequency group's IDs start at 10, so 10 is its main value and 11 its raw frequency.
    EXPECT_FLOAT_EQ(values.LookupParameter(10)->GetValue()->fltVal, 4.5f);
    EXPECT_FLOAT_EQ(values.LookupParameter(11)->GetValue()->fltVal, 40.0f);
    EXPECT_DOUBLE_EQ(values.LookupParameter(11)->GetTimeOffset(), 0.7);
    EXPECT_DOUBLE_EQ(values.LookupParameter(12)->GetTimeOffset(), 0.0);  // the average carries none
    EXPECT_EQ(values.LookupParameter(13), nullptr);                      // min/max off
    EXPECT_EQ(values.LookupParameter(15)->GetValue()->lVal, 20);
    EXPECT_EQ(boolOf(18), VARIANT_TRUE);
    EXPECT_EQ(values.GetStatus(), 18);

    ASSERT_EQ(m_service->CancelMeasurements(0), 0);
    EXPECT_EQ(sb::GetControlledPower(0), sb::kPortOff);
    // A failed driver call of one group is -142 (logged); the other group is still collected.
    sb::ClearRecordedCalls("MSP1:");
    sb::FailCall("MSP1:", 0x42159, ERROR_GEN_FAILURE, 1);
    ASSERT_EQ(Wait(&values), -142);
    EXPECT_TRUE(Logged("WaitForMeasuredParameters failed"));
    // The recorded calls were cleared just before, so a match can only come from the second wait,
    // the one in which the first group fails.
    bool frequencyCollected = false;
    for (const sb::Call& call : sb::RecordedCalls("MSP1:")) frequencyCollected |= call.code == 0x421AD;
    EXPECT_TRUE(frequencyCollected);
}

// Follows the three windows through a session of 10-minute measurements. The starts lie two
// minutes before a 10-minute boundary, so each measurement contains one cut, and the table shows
// the partial windows being dropped before the first value is latched.
TEST_F(SwitchprobeTest, RainfallWindowsAcrossBoundaries) {
    NodeBuilder d1("D1");
    AddRain(d1, "R", "6", true, true, true);
    ClockAt(12, 37, 15);
    ASSERT_EQ(StartService("switchprobe.SensorService", {d1.Take()},
                           [](CXmlLayoutHardware& hw) {
                               AddLayoutSensor(hw.m_Digital, "D1");
                               AddLayoutChannel(hw.m_Digital, "D1", 3, "R", 2);
                           }),
              0);
    EXPECT_FLOAT_EQ(StoredBlock<float>("pulse_config", 2), 250.0f);
    // The session starts at 12:38; the 10-minute boundary 12:40 lies beyond the first start.
    ClockAt(12, 37, 15);
    // The start is 45 s away and goes out as 45000 - 500 = 44500 ms. The tolerance of a second
    // allows for the clock running on between setting it and the request.
    CSystemTime start = Utc(12, 38, 0);
    ASSERT_EQ(m_service->RequestMeasurements(0, start), 0);
    Timed request = TimedRequest("pulse_request", 2);
    EXPECT_NEAR(request.delay, 44500, 1000);
    EXPECT_EQ(request.sync, 0u);

    struct Step {
        WORD hour, minute;      // now; the next start is 10 minutes on
        DWORD sync;             // the cut asked for
        LONG interval, toCut;   // the board's answer to the wait
        BYTE last10Status;
        float last10;
        LONG accumulated10, accumulatedHour;
        BYTE lastHourStatus;
    };
    // The 10-minute counts run 5, then 5 + 3 = 8 dropped, then 6 and 4 latched, which gives 1.2 mm
    // and 0.8 mm. The hour adds up 5, 8 and 14; at 13:00 its 18 pulses belong to a partial hour
    // and are dropped as well.
    const Step steps[] = {
        // 12:40 falls in the running measurement: arm it, cut 500 ms early.
        {12, 38, 1, 5, 5, 84, 0.0f, 5, 5, 84},
        // 12:40 is due: the first, partial window is dropped; 12:50 armed.
        {12, 48, 1, 7, 3, 84, 0.0f, 0, 8, 84},
        // 12:50 closes the first complete window (6 pulses); 13:00 armed for both.
        {12, 58, 1, 6, 6, 0, 1.2f, 0, 14, 84},
        // 13:00: the 10 minutes latch 4 pulses; the hour starts (its partial hour dropped).
        {13, 8, 1, 9, 4, 0, 0.8f, 0, 0, 84},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.hour) + ":" + std::to_string(s.minute));
        ClockAt(s.hour, s.minute, 0);
        CSystemTime next = Utc(s.hour, static_cast<WORD>(s.minute + 10), 0);
        // The sum reaches 60 only at 12:58, where minute 68 would be no valid time; the start
        // becomes 13:08.
        if (s.minute + 10 >= 60) next = Utc(static_cast<WORD>(s.hour + 1), static_cast<WORD>(s.minute + 10 - 60), 0);
        ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, next), 0);
        Timed async = TimedRequest("pulse_async", 2);
        // The next start is 600000 ms away and the boundary 120000 ms, and each goes out 500 ms
        // early.
        EXPECT_NEAR(async.delay, 599500, 1000);
        EXPECT_EQ(async.sync, s.sync);
        EXPECT_NEAR(async.syncMs, 119500, 1000);
        // The answer must be set after the request and before the wait. The cut at 120000 ms is
        // what gives the latched value its offset of 120 s.
        SetResult("pulse_result", 2, Pulses(s.interval, s.toCut, 120000));
        CSensorDataValues values;
        ASSERT_EQ(Wait(&values), 0);
        EXPECT_FLOAT_EQ(values.LookupParameter(0)->GetValue()->fltVal, s.interval * 0.2f);
        EXPECT_EQ(values.LookupParameter(1)->GetValue()->lVal, s.interval);
        EXPECT_EQ(values.LookupParameter(4)->GetStatusCode(), s.last10Status);
        EXPECT_FLOAT_EQ(values.LookupParameter(4)->GetValue()->fltVal, s.last10);
        // Before a window has been latched its value is reported as not ready, with 0 and no
        // meaningful offset, so the offset is checked only for good values.
        if (s.last10Status == 0) {
            EXPECT_DOUBLE_EQ(values.LookupParameter(4)->GetTimeOffset(), 120.0);
        }
        EXPECT_EQ(values.LookupParameter(3)->GetStatusCode(), s.lastHourStatus);
        EXPECT_EQ(values.LookupParameter(7)->GetValue()->lVal, s.accumulated10);
        EXPECT_EQ(values.LookupParameter(6)->GetValue()->lVal, s.accumulatedHour);
        EXPECT_EQ(values.LookupParameter(2)->GetStatusCode(), 84);  // no day completed
    }

    // Missing synchronisation data: the due window starts over, the interval's values still come.
    ClockAt(13, 18, 0);
    // The window armed at 13:08 for 13:10 becomes due with this request. The answer carries a cut
    // status of 1, so the 4 pulses latched before are discarded too and the value goes back to not
    // ready.
    CSystemTime next = Utc(13, 28, 0);
    ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, next), 0);
    SetResult("pulse_result", 2, Pulses(2, 2, 120000, 1));
    CSensorDataValues values;
    ASSERT_EQ(Wait(&values), 0);
    EXPECT_TRUE(Logged("Pulses10Minute Sync data is missing"));
    EXPECT_EQ(values.LookupParameter(4)->GetStatusCode(), 84);
    EXPECT_EQ(values.LookupParameter(1)->GetValue()->lVal, 2);
}

// Three separate sessions on one service, before, just after and long after the day start hour.
// Each RequestMeasurement computes the boundaries anew, so none depends on the one before.
TEST_F(SwitchprobeTest, DayWindowStartsAtTheDayStartHour) {
    NodeBuilder d1("D1");
    AddRain(d1, "R", "6", true, false, false);
    ASSERT_EQ(StartService("switchprobe.SensorService", {d1.Take()},
                           [](CXmlLayoutHardware& hw) {
                               AddLayoutSensor(hw.m_Digital, "D1");
                               AddLayoutChannel(hw.m_Digital, "D1", 1, "R", 2);
                           }),
              0);
    // 05:59:30: the day boundary is 06:00 today, within the first minute: a cut 30 s on.
    ClockAt(5, 59, 30);
    // The boundary is 30000 ms away and the start 60000, so a cut is due and goes out as 29500.
    CSystemTime start = Utc(6, 0, 30);
    ASSERT_EQ(m_service->RequestMeasurements(0, start), 0);
    Timed before = TimedRequest("pulse_request", 0);
    EXPECT_EQ(before.sync, 1u);
    EXPECT_NEAR(before.syncMs, 29500, 1000);
    // 06:00:30: the boundary is tomorrow's 06:00, far beyond the start.
    ClockAt(6, 0, 30);
    // The hour now equals the start hour, which moves the boundary on by a day; a start 60 s ahead
    // cannot reach it.
    start = Utc(6, 1, 30);
    ASSERT_EQ(m_service->RequestMeasurements(0, start), 0);
    EXPECT_EQ(TimedRequest("pulse_request", 0).sync, 0u);
    // 23:59:40 with a start a minute on: tomorrow's 06:00 is not within it either.
    ClockAt(23, 59, 40);
    // The start falls on the 11th. The boundary is 06:00 of that day, about six hours away, while
    // the delay is only 60 s.
    start = Utc(0, 0, 40, 11);
    ASSERT_EQ(m_service->RequestMeasurements(0, start), 0);
    EXPECT_EQ(TimedRequest("pulse_request", 0).sync, 0u);
}

}  // namespace switchprobe_test
