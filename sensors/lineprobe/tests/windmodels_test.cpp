// The WindSonic and Thies 2D compact models against an instrument on the far end of a
// pseudo-terminal: every line variant (empty fields, signs, statuses, garbage, short lines), the
// statistics over the recorder interval, one and ten minutes with the 3-second gust, and the true
// wind against a vessel's course and speed, all against values computed here. The models' clock
// is the test's: each line is stamped with the time the test set before sending it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/board/simboard.h"
#include "sensors/lineprobe/GillWindSonicSensor.h"
#include "sensors/lineprobe/Thies2DCompactSensor.h"
#include "sensors/lineprobe/tests/ModelTestSupport.h"

namespace windmodels_test {

using namespace modeltest;
using serialtest::WaitUntil;

const double kPi = std::acos(-1.0);

template <class Model>
class CClockedWind : public CTestModel<Model> {
public:
    using CTestModel<Model>::CTestModel;

protected:
    CSystemTime GetNow() override { return this->Now(); }
};

using WindSonic = CClockedWind<CGillWindSonicSensor>;
using Thies = CClockedWind<CThies2DCompactSensor>;

CSystemTime Base() {
    SYSTEMTIME t{};
    t.wYear = 2025;
    t.wMonth = 3;
    t.wDay = 14;
    t.wHour = 10;
    return CSystemTime(t);
}

// Output in m/s, given in m/s; no inputs configured; recorder-interval period, no gust filter.
Settings WindCategory2(const char* period = "0", const char* gust = "0", const char* method = "0") {
    return {
        {"Statistics Settings",
         {{"Average Method", {"VT_I4", method}}, {"Average Period", {"VT_I4", period}},
          {"Gust Filter", {"VT_I4", gust}}, {"Buffer size", {"VT_I4", "6000"}}}},
        {"Compass Settings",
         {{"Compass Sensor", {"VT_BSTR", "0"}}, {"Heading Parameter", {"VT_I4", "-1"}},
          {"Required Refresh Rate", {"VT_I4", "2"}}, {"Fixed Offset Adjustment", {"VT_R4", "0"}}}},
        {"Tilt Settings",
         {{"Tilt Sensor", {"VT_BSTR", "0"}}, {"Pitch Parameter", {"VT_I4", "-1"}}, {"Roll Parameter", {"VT_I4", "-1"}},
          {"Required Refresh Rate", {"VT_I4", "2"}}, {"Maximum Tilt Allowed", {"VT_R4", "10"}}}},
        {"Vessel Speed Settings",
         {{"Vessel Speed Sensor", {"VT_BSTR", "0"}}, {"Vessel Speed Parameter", {"VT_I4", "-1"}},
          {"Vessel Course Parameter", {"VT_I4", "-1"}}, {"Required Refresh Rate", {"VT_I4", "2"}},
          {"Vessel Speed Input Unit", {"VT_I4", "1"}}}},
        {"Output Parameters",
         {{"Enable Wind Speed", {"VT_BOOL", "true"}}, {"Enable Wind Direction", {"VT_BOOL", "true"}},
          {"Enable Wind Statistics", {"VT_BOOL", "true"}}, {"Enable Input Parameters", {"VT_BOOL", "true"}},
          {"Wind Speed Input Unit", {"VT_I4", "1"}}, {"Wind Speed Output Unit", {"VT_I4", "1"}},
          {"Enable Temperature", {"VT_BOOL", "true"}}, {"Enable Status Bits", {"VT_BOOL", "true"}}}},
    };
}

// A WindSonic line as the instrument frames it (STX, fields, ETX and a checksum).
std::string Gill(const std::string& direction, const std::string& speed, const std::string& status) {
    return "\x02Q," + direction + "," + speed + ",M," + status + ",\x03" + "16\r\n";
}

template <class Sensor>
struct Feeder {
    ModelRig<Sensor>& rig;
    CSystemTime now;
    // Sends the line stamped at `now` and waits until the model has dealt with it (a sample or a
    // drop more than before; lines that are neither are followed by a marker line).
    void Send(const std::string& line, bool counted = true) {
        rig.sensor->SetNow(now);
        const long samples = rig.sensor->GetSampleCount(), dropped = rig.sensor->GetDroppedCount();
        ASSERT_TRUE(rig.peer.Send(line));
        if (counted) {
            ASSERT_TRUE(WaitUntil([&] {
                return rig.sensor->GetSampleCount() > samples || rig.sensor->GetDroppedCount() > dropped;
            })) << line;
        }
    }
};

// The reference of the model's samples: what it should have stored for (speed, direction, time).
struct Ref {
    double speed, direction;
    CSystemTime time;
};

void ReferenceMean(const std::vector<Ref>& s, size_t first, size_t last, double* speed, double* direction) {
    double x = 0, y = 0;
    for (size_t i = first; i <= last; ++i) {
        x += s[i].speed * std::cos(s[i].direction * kPi / 180);
        y += s[i].speed * std::sin(s[i].direction * kPi / 180);
    }
    const double n = static_cast<double>(last - first + 1);
    *speed = std::hypot(x / n, y / n);
    *direction = std::fmod(std::atan2(y, x) * 180 / kPi + 360, 360);
}

double AngularDistance(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

class WindModelTest : public ::testing::Test {
protected:
    void SetUp() override { platform::simboard::Reset(); }
};

TEST_F(WindModelTest, WindSonicLineVariants) {
    ModelRig<WindSonic> rig("GILL_WIND_M2", ModelCategory1(), WindCategory2());
    ASSERT_TRUE(rig.peer.ok());
    rig.sensor->SetNow(Base());
    ASSERT_EQ(rig.sensor->Init(), 0);
    // A streaming sensor never waits for data: no window, no poll.
    CSensorDataValues first;
    ASSERT_EQ(MeasureNow(*rig.sensor, &first, true), 0);
    ASSERT_TRUE(rig.sensor->IsRunning());
    // Nothing received yet: no data, 68 on the wind and the statistics, an error record.
    EXPECT_EQ(StatusOf(first, WIND_PARAM_SPEED), 68);
    EXPECT_EQ(StatusOf(first, WIND_PARAM_SPEED_AVERAGE), 68);
    EXPECT_EQ(ValueOf(first, WIND_PARAM_VALID_SAMPLES), 0);
    EXPECT_EQ(first.GetStatus(), 6);
    // Inputs are not configured: parameters 8 to 12 are disabled and not reported.
    EXPECT_EQ(first.LookupParameter(WIND_PARAM_HEADING), nullptr);

    struct Case {
        const char* name;
        std::string line;
        bool counted;       // becomes a sample or a drop
        bool sample;        // becomes a sample
        double speed, direction;
    };
    const Case cases[] = {
        {"plain", Gill("229", "002.74", "00"), true, true, 2.74, 229},
        {"calm: empty direction keeps the speed in its field", Gill("", "000.02", "00"), true, true, 0.02, 0},
        {"status 60 accepted", Gill("100", "001.50", "60"), true, true, 1.5, 100},
        {"status 01 dropped", Gill("100", "001.50", "01"), true, false, 0, 0},
        {"negative status dropped", Gill("100", "001.50", "-5"), true, false, 0, 0},
        {"status 0A not a number", Gill("100", "001.50", "0A"), true, false, 0, 0},
        {"empty speed dropped", Gill("100", "", "00"), true, false, 0, 0},
        {"empty status dropped", Gill("100", "001.50", ""), true, false, 0, 0},
        {"four fields ignored", "\x02Q,229,002.74,M\r\n", false, false, 0, 0},
        {"garbage ignored", "\xFF\xFE\x01garbage\r\n", false, false, 0, 0},
        {"sign kept: a negative speed is the opposite vector", Gill("045", "-003.00", "00"), true, true, 3.0, 225},
        {"direction 360 is north", Gill("360", "004.00", "00"), true, true, 4.0, 0},
    };
    Feeder<WindSonic> feed{rig, Base().Plus(1000)};
    std::vector<Ref> expected;
    int dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed.Send(c.line, c.counted);
        if (!c.counted) feed.Send(Gill("10", "1.0", "00"));  // a marker after the ignored line
        if (c.sample) expected.push_back({c.speed, c.direction, feed.now});
        if (!c.counted) expected.push_back({1.0, 10, feed.now});
        if (c.counted && !c.sample) ++dropped;
        feed.now = feed.now.Plus(250);
    }
    CSensorDataValues values;
    rig.sensor->SetNow(feed.now);
    ASSERT_EQ(MeasureNow(*rig.sensor, &values, false), 0);
    EXPECT_EQ(values.GetStatus(), 0);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_SPEED), expected.back().speed, 1e-5);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_DIRECTION), expected.back().direction, 1e-3);
    EXPECT_EQ(ValueOf(values, WIND_PARAM_VALID_SAMPLES), expected.size());
    EXPECT_EQ(ValueOf(values, WIND_PARAM_DROPPED_SAMPLES), dropped);
    double speed = 0, direction = 0;
    ReferenceMean(expected, 0, expected.size() - 1, &speed, &direction);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_SPEED_AVERAGE), speed, 1e-5);
    EXPECT_LT(AngularDistance(ValueOf(values, WIND_PARAM_DIRECTION_AVERAGE), direction), 1e-3);
    // No gust filter: the gust is the fastest sample.
    double fastest = 0, fastestDirection = 0;
    for (const Ref& r : expected)
        if (r.speed > fastest) fastest = r.speed, fastestDirection = r.direction;
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_GUST), fastest, 1e-5);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_GUST_DIRECTION), fastestDirection, 1e-3);

    // The recorder-interval period drained the buffer: the next measurement has no data.
    CSensorDataValues empty;
    ASSERT_EQ(MeasureNow(*rig.sensor, &empty, false), 0);
    EXPECT_EQ(StatusOf(empty, WIND_PARAM_SPEED), 68);
    EXPECT_EQ(ValueOf(empty, WIND_PARAM_DROPPED_SAMPLES), 0);

    // Beyond the declared 65 m/s: the model checks no range, the value is stored as sent.
    feed.Send(Gill("200", "070.00", "00"));
    CSensorDataValues range;
    ASSERT_EQ(MeasureNow(*rig.sensor, &range, false), 0);
    EXPECT_NEAR(ValueOf(range, WIND_PARAM_SPEED), 70.0, 1e-4);
    EXPECT_EQ(StatusOf(range, WIND_PARAM_SPEED), 0);
    EXPECT_EQ(range.GetStatus(), 0);
}

TEST_F(WindModelTest, StatisticsOverOneAndTenMinutesWithGust) {
    for (const char* period : {"1", "2"}) {
        SCOPED_TRACE(period);
        platform::simboard::Reset();
        const long periodMs = period[0] == '1' ? 60000 : 600000;
        ModelRig<WindSonic> rig("GILL_WIND_M2", ModelCategory1(), WindCategory2(period, "1"));
        const CSystemTime start = Base();
        rig.sensor->SetNow(start);
        ASSERT_EQ(rig.sensor->Init(), 0);
        CSensorDataValues first;
        ASSERT_EQ(MeasureNow(*rig.sensor, &first, true), 0);

        // Lines every 700 ms; a gusty spell in the middle of each stretch.
        Feeder<WindSonic> feed{rig, start.Plus(500)};
        std::vector<Ref> sent;
        auto sendUntil = [&](const CSystemTime& until) {
            int i = 0;
            while (feed.now.DiffMs(until) < 0) {
                // Each spell a little stronger than the one before, so no two windows tie.
                const double speed = (i % 50) >= 20 && (i % 50) < 26 ? 18.0 + (i % 3) + i * 0.01 : 5.0 + (i % 7) * 0.5;
                const double direction = std::fmod(200.0 + i * 3.0, 360.0);
                char s[16], d[16];
                snprintf(s, sizeof s, "%06.2f", speed);
                snprintf(d, sizeof d, "%03d", static_cast<int>(direction));
                feed.Send(Gill(d, s, "00"));
                sent.push_back({std::atof(s), std::atof(d), feed.now});
                feed.now = feed.now.Plus(700);
                ++i;
            }
        };
        // Before the period is over the statistics are not ready, the wind is.
        sendUntil(start.Plus(20000));
        CSensorDataValues early;
        rig.sensor->SetNow(feed.now);
        ASSERT_EQ(MeasureNow(*rig.sensor, &early, false), 0);
        EXPECT_EQ(StatusOf(early, WIND_PARAM_SPEED), 0);
        EXPECT_EQ(StatusOf(early, WIND_PARAM_SPEED_AVERAGE), 84);
        EXPECT_EQ(StatusOf(early, WIND_PARAM_GUST), 84);
        EXPECT_NEAR(ValueOf(early, WIND_PARAM_SPEED), sent.back().speed, 1e-5);

        if (periodMs == 600000) {
            // Ten minutes of lines would take long over a line: the clock jumps instead, and
            // the last minute of the period is fed.
            feed.now = start.Plus(periodMs - 60000);
            sent.clear();
        }
        sendUntil(start.Plus(periodMs + 30000));
        const CSystemTime now = feed.now.Plus(100);
        rig.sensor->SetNow(now);
        CSensorDataValues values;
        ASSERT_EQ(MeasureNow(*rig.sensor, &values, false), 0);
        // Only the samples of the last period count.
        std::vector<Ref> inPeriod;
        for (const Ref& r : sent)
            if (now.DiffMs(r.time) <= periodMs) inPeriod.push_back(r);
        ASSERT_FALSE(inPeriod.empty());
        double speed = 0, direction = 0;
        ReferenceMean(inPeriod, 0, inPeriod.size() - 1, &speed, &direction);
        EXPECT_EQ(ValueOf(values, WIND_PARAM_VALID_SAMPLES), inPeriod.size());
        EXPECT_NEAR(ValueOf(values, WIND_PARAM_SPEED_AVERAGE), speed, 1e-4);
        EXPECT_LT(AngularDistance(ValueOf(values, WIND_PARAM_DIRECTION_AVERAGE), direction), 1e-3);
        // The 3-second gust: the strongest mean of a window of at most 2.8 s that starts 2.8 s or
        // more before now.
        double gust = -1, gustDirection = 0;
        for (size_t i = 0; i < inPeriod.size(); ++i) {
            if (now.DiffMs(inPeriod[i].time) < 2800) continue;
            size_t last = i;
            while (last + 1 < inPeriod.size() && inPeriod[last + 1].time.DiffMs(inPeriod[i].time) <= 2800) ++last;
            if (last == i) continue;
            double s = 0, d = 0;
            ReferenceMean(inPeriod, i, last, &s, &d);
            if (s > gust) gust = s, gustDirection = d;
        }
        ASSERT_GT(gust, 0);
        EXPECT_NEAR(ValueOf(values, WIND_PARAM_GUST), gust, 1e-4);
        EXPECT_LT(AngularDistance(ValueOf(values, WIND_PARAM_GUST_DIRECTION), gustDirection), 1e-3);
        EXPECT_EQ(values.GetStatus(), 0);
    }
}

CParameterValue Input(float value, BYTE status = 0) {
    CParameterValue p;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    p.SetValue(0, &v, status, 0.0);
    return p;
}

LONG Deliver(CGillWindSonicSensor& sensor, LONG index, CParameterValue value) {
    VARIANT v;
    VariantInit(&v);
    StoreVARClass(&value, &v);
    const LONG result = sensor.DelivereInputParameter(index, &v);
    VariantClear(&v);
    return result;
}

TEST_F(WindModelTest, TrueWindAgainstHeadingAndVesselMotion) {
    Settings c2 = WindCategory2();
    c2["Compass Settings"] = {{"Compass Sensor", {"VT_BSTR", "GYRO"}}, {"Heading Parameter", {"VT_I4", "0"}},
                              {"Required Refresh Rate", {"VT_I4", "5"}}, {"Fixed Offset Adjustment", {"VT_R4", "20"}}};
    c2["Vessel Speed Settings"] = {{"Vessel Speed Sensor", {"VT_BSTR", "LOG"}}, {"Vessel Speed Parameter", {"VT_I4", "3"}},
                                   {"Vessel Course Parameter", {"VT_I4", "4"}}, {"Required Refresh Rate", {"VT_I4", "5"}},
                                   {"Vessel Speed Input Unit", {"VT_I4", "0"}}};
    c2["Tilt Settings"]["Tilt Sensor"] = {"VT_BSTR", "MRU"};
    c2["Tilt Settings"]["Pitch Parameter"] = {"VT_I4", "5"};
    c2["Tilt Settings"]["Roll Parameter"] = {"VT_I4", "6"};
    ModelRig<WindSonic> rig("GILL_WIND_M2", ModelCategory1(), c2);
    const CSystemTime start = Base();
    rig.sensor->SetNow(start);
    ASSERT_EQ(rig.sensor->Init(), 0);
    EXPECT_EQ(rig.sensor->GetInputParameters().GetCount(), 5);
    // A refresh rebuilds the inputs, never adds them twice.
    EXPECT_TRUE(rig.sensor->RefreshParameterAttributes());
    ASSERT_EQ(rig.sensor->GetInputParameters().GetCount(), 5);
    EXPECT_EQ(rig.sensor->GetInputParameters().FindInputParameter(WIND_INPUT_VESSEL_COURSE)->m_SourceSensorID.GetValue(),
              "LOG");
    CSensorDataValues first;
    ASSERT_EQ(MeasureNow(*rig.sensor, &first, true), 0);

    Feeder<WindSonic> feed{rig, start.Plus(1000)};
    // Inputs configured but never delivered: every line is dropped.
    feed.Send(Gill("010", "010.00", "00"));
    EXPECT_EQ(rig.sensor->GetSampleCount(), 0);

    rig.sensor->SetNow(feed.now);
    EXPECT_EQ(Deliver(*rig.sensor, WIND_INPUT_HEADING, Input(350.0f)), 0);
    EXPECT_EQ(Deliver(*rig.sensor, WIND_INPUT_VESSEL_SPEED, Input(6.0f)), 0);  // knots
    EXPECT_EQ(Deliver(*rig.sensor, WIND_INPUT_VESSEL_COURSE, Input(90.0f)), 0);
    EXPECT_EQ(Deliver(*rig.sensor, WIND_INPUT_PITCH, Input(-4.0f)), 0);         // sign kept, within 10
    EXPECT_EQ(Deliver(*rig.sensor, WIND_INPUT_ROLL, Input(3.0f)), 0);
    EXPECT_EQ(Deliver(*rig.sensor, WIND_INPUT_ROLL, Input(30.0f, 68)), 0);      // a bad value is ignored
    EXPECT_EQ(Deliver(*rig.sensor, 9, Input(1.0f)), 0);
    EXPECT_EQ(rig.sensor->DelivereInputParameter(0, nullptr), 0);

    feed.now = feed.now.Plus(1000);
    feed.Send(Gill("010", "010.00", "00"));
    ASSERT_EQ(rig.sensor->GetSampleCount(), 1);
    // Independently: apparent wind from 20 + 350 + 10 = 380 -> 20 degrees at 10 m/s, the vessel's
    // 6 knots toward 90 degrees, subtracted as vectors.
    const double vessel = 6.0 * 0.51444447;
    const double x = 10 * std::cos(20 * kPi / 180) - vessel * std::cos(90 * kPi / 180);
    const double y = 10 * std::sin(20 * kPi / 180) - vessel * std::sin(90 * kPi / 180);
    CSensorDataValues values;
    feed.now = feed.now.Plus(100);
    rig.sensor->SetNow(feed.now);
    ASSERT_EQ(MeasureNow(*rig.sensor, &values, false), 0);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_SPEED), std::hypot(x, y), 1e-4);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_DIRECTION), std::fmod(std::atan2(y, x) * 180 / kPi + 360, 360), 1e-3);
    EXPECT_EQ(ValueOf(values, WIND_PARAM_DROPPED_SAMPLES), 1);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_HEADING), 350.0, 1e-6);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_PITCH), -4.0, 1e-6);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_ROLL), 3.0, 1e-6);
    EXPECT_EQ(StatusOf(values, WIND_PARAM_ROLL), 0);

    // Tilt beyond the limit drops the line; inputs older than their refresh rate are stale.
    rig.sensor->SetNow(feed.now);
    Deliver(*rig.sensor, WIND_INPUT_PITCH, Input(-12.0f));
    feed.Send(Gill("010", "010.00", "00"));
    EXPECT_EQ(rig.sensor->GetSampleCount(), 0);
    feed.now = feed.now.Plus(6000);
    feed.Send(Gill("010", "010.00", "00"));
    EXPECT_EQ(rig.sensor->GetSampleCount(), 0);
    CSensorDataValues stale;
    ASSERT_EQ(MeasureNow(*rig.sensor, &stale, false), 0);
    EXPECT_EQ(ValueOf(stale, WIND_PARAM_DROPPED_SAMPLES), 2);
    EXPECT_EQ(StatusOf(stale, WIND_PARAM_HEADING), 68);
    EXPECT_EQ(stale.GetStatus(), 6);
}

TEST_F(WindModelTest, ThiesTelegrams) {
    ModelRig<Thies> rig("THIES_2D_COMPACT", ModelCategory1(), WindCategory2());
    rig.sensor->SetNow(Base());
    ASSERT_EQ(rig.sensor->Init(), 0);
    CSensorDataValues first;
    ASSERT_EQ(MeasureNow(*rig.sensor, &first, true), 0);
    // Nothing received: the accumulated status and the temperature start at "no data".
    EXPECT_EQ(StatusOf(first, THIES_PARAM_STATUS), 68);
    EXPECT_EQ(StatusOf(first, THIES_PARAM_TEMPERATURE), 68);

    struct Case {
        const char* name;
        std::string line;
        bool counted, sample;
        double speed, direction;
    };
    const Case cases[] = {
        {"plain", "03.4 123.5 -05.3 0000*5A\r", true, true, 3.4, 123.5},
        {"two spaces and leading letters", "S07.0  D045.0 T+04.7  0002*11\r", true, true, 7.0, 45.0},
        {"status 0010 accumulated", "01.0 200.0 02.0 0010*00\r", true, true, 1.0, 200.0},
        {"malfunction: dropped, temperature counted", "09.0 10.0 10.0 0001*00\r", true, false, 0, 0},
        {"status starting with the asterisk", "09.0 10.0 10.0 *5A\r", true, false, 0, 0},
        {"status not hexadecimal", "09.0 10.0 10.0 00G0*5A\r", true, false, 0, 0},
        {"three fields ignored", "09.0 10.0 10.0\r", false, false, 0, 0},
        {"garbage ignored", "\x01\xFF!!\r", false, false, 0, 0},
    };
    Feeder<Thies> feed{rig, Base().Plus(1000)};
    std::vector<Ref> expected;
    int dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed.Send(c.line, c.counted);
        if (!c.counted) {
            feed.Send("02.0 90.0 01.0 0000*00\r");
            expected.push_back({2.0, 90.0, feed.now});
        }
        if (c.sample) expected.push_back({c.speed, c.direction, feed.now});
        if (c.counted && !c.sample) ++dropped;
        feed.now = feed.now.Plus(300);
    }
    CSensorDataValues values;
    rig.sensor->SetNow(feed.now);
    ASSERT_EQ(MeasureNow(*rig.sensor, &values, false), 0);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_SPEED), expected.back().speed, 1e-5);
    EXPECT_EQ(ValueOf(values, WIND_PARAM_VALID_SAMPLES), expected.size());
    EXPECT_EQ(ValueOf(values, WIND_PARAM_DROPPED_SAMPLES), dropped);
    // Temperatures of every telegram whose status parsed: -5.3, 4.7, 2.0, 10.0 and two markers of 1.0.
    const double temperature = (-5.3f + 4.7f + 2.0f + 10.0f + 1.0f + 1.0f) / 6.0;
    EXPECT_NEAR(ValueOf(values, THIES_PARAM_TEMPERATURE), temperature, 1e-4);
    EXPECT_EQ(StatusOf(values, THIES_PARAM_TEMPERATURE), 0);
    EXPECT_EQ(ValueOf(values, THIES_PARAM_STATUS), 0x2 | 0x10 | 0x1);
    EXPECT_EQ(StatusOf(values, THIES_PARAM_STATUS), 0);
    double speed = 0, direction = 0;
    ReferenceMean(expected, 0, expected.size() - 1, &speed, &direction);
    EXPECT_NEAR(ValueOf(values, WIND_PARAM_SPEED_AVERAGE), speed, 1e-5);

    // The next interval starts empty again.
    CSensorDataValues next;
    ASSERT_EQ(MeasureNow(*rig.sensor, &next, false), 0);
    EXPECT_EQ(StatusOf(next, THIES_PARAM_STATUS), 68);
    EXPECT_EQ(StatusOf(next, THIES_PARAM_TEMPERATURE), 68);
    EXPECT_EQ(StatusOf(next, WIND_PARAM_SPEED), 68);

    // A temperature below the declared 0..100 DegC is stored as sent: the model checks no range.
    feed.now = feed.now.Plus(300);
    feed.Send("01.0 90.0 -20.0 0000*00\r");
    CSensorDataValues cold;
    ASSERT_EQ(MeasureNow(*rig.sensor, &cold, false), 0);
    EXPECT_NEAR(ValueOf(cold, THIES_PARAM_TEMPERATURE), -20.0, 1e-5);
    EXPECT_EQ(StatusOf(cold, THIES_PARAM_TEMPERATURE), 0);
    EXPECT_EQ(cold.GetStatus(), 0);
}

TEST_F(WindModelTest, NotRunningReportsNotReady) {
    // Before the init sequence the model reports 84 ("not ready") on the wind and the statistics.
    {
        ModelRig<WindSonic> rig("GILL_WIND_M2", ModelCategory1(), WindCategory2());
        ASSERT_EQ(rig.sensor->Init(), 0);
        CSensorDataValues result;
        rig.sensor->OnReadDataDone(&result);
        for (LONG id = WIND_PARAM_SPEED; id <= WIND_PARAM_GUST_DIRECTION; ++id) EXPECT_EQ(StatusOf(result, id), 84) << id;
        EXPECT_EQ(StatusOf(result, WIND_PARAM_VALID_SAMPLES), 0);
        EXPECT_EQ(StatusOf(result, WIND_PARAM_DROPPED_SAMPLES), 0);
    }
    // A sensor whose port cannot be opened never runs: its measurement is a warning record of 84.
    platform::simboard::Reset();
    ModelRig<Thies> rig("THIES_2D_COMPACT", ModelCategory1(), WindCategory2());
    platform::SetDeviceSetting(platform::SerialPortSettingName(serialtest::kPort), "");
    ASSERT_EQ(rig.sensor->Init(), 0);
    CSensorDataValues values;
    ASSERT_EQ(MeasureNow(*rig.sensor, &values, true), 0);
    EXPECT_FALSE(rig.sensor->IsRunning());
    EXPECT_EQ(values.GetStatus(), 18);
    EXPECT_EQ(StatusOf(values, WIND_PARAM_SPEED), 84);
}

TEST(WindModelFieldTest, ThiesCutsLettersAndKeepsSigns) {
    const std::pair<const char*, const char*> cases[] = {
        {"-05.3", "-05.3"}, {"T-05.3", "-05.3"}, {"+4.7", "+4.7"}, {"D045", "045"},
        {"abc", ""},        {"-", ""},           {".5", ".5"},      {"x-.5", "-.5"},
    };
    for (const auto& [field, cut] : cases) EXPECT_EQ(CThies2DCompactSensor::CutToNumber(field), cut) << field;
}

}  // namespace windmodels_test
