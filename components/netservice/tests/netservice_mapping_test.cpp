// The road-weather quantities: the leap-test filter, the alarm rules (thresholds, stuck values,
// blocking) and every mapping variant, each as a table of cases; the settings file; the station
// and clock objects.
#include <gtest/gtest.h>

#include <cmath>

#include "components/netservice/OpcSettings.h"
#include "components/netservice/SensorMapping.h"
#include "components/netservice/SorvalineStation.h"
#include "components/netservice/tests/NetserviceTestSupport.h"

namespace netservice_mapping_test {
using namespace netservice_support;

// Counts places, not lines: two finds on one line count as two. The search goes on one character
// after the last find.
int CountLines(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Gives every test a log folder named after itself, so the text that Log returns comes from that
// test and counts of log lines are not disturbed by others.
class QualityLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.Format("SD Card\\mapping_%s", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Names of parameterized tests contain a slash, which would otherwise become a path
        // separator.
        m_folder.Replace('/', '_');
        m_log.Enable(TRUE, m_folder, "DataQualityLog.txt", 1000000);
    }
    std::string Log() { return ReadHostFile(m_folder + "\\DataQualityLog.txt"); }

    CString m_folder;
    CTextLogFile m_log;
};

// ---------------------------------------------------------------------------------------------
// Leap test

struct LeapCase {
    // One row of the filter table. The two line counts tell why samples were dropped: leapLines
    // counts samples refused for a jump, ratioLines the message that too few were left. Samples
    // outside the minimum and maximum add no leap line.
    const char* name;
    std::vector<float> samples;
    const char* limits[4];  // MinValue, MaxValue, LeapValue, LeapTime
    bool passes;
    double mean;  // of the survivors (checked when passes)
    int leapLines;
    int ratioLines;
};

// In "leaps refuse" 9.0 jumps from 5.1, and 5.2 jumps back from 9.0: a sample is compared with its
// neighbour even when that one was refused. This leaves 2 of 4, under seventy per cent, hence two
// leap lines and one ratio line. The negative series loses -3.0 and the -12.3 after it; the other
// 8 of 10 add up to -96.7, mean -12.0875.
TEST_F(QualityLogTest, LeapFilterTable) {
    const std::vector<float> sixty(60, 5.0f);
    std::vector<float> sevenOfTen = {1, 1, 1, 1, 1, 1, 1, 50, 50, 50};
    std::vector<float> negative = {-12.0f, -12.1f, -12.2f, -3.0f, -12.3f, -12.2f, -12.1f, -12.0f, -12.0f, -12.1f};
    const LeapCase cases[] = {
        {"plain", sixty, {"NA", "NA", "NA", "NA"}, true, 5.0, 0, 0},
        {"leaps refuse", {5.0f, 5.1f, 9.0f, 5.2f}, {"NA", "NA", "0.5", "1"}, false, 0, 2, 1},
        {"below minimum only", {-80, -90, -70}, {"-60", "60", "NA", "NA"}, false, 0, 0, 1},
        {"exactly seventy per cent", sevenOfTen, {"NA", "10", "NA", "NA"}, true, 1.0, 0, 0},
        {"negative series with one spike", negative, {"-60", "60", "0.5", "1"}, true, -12.0875, 2, 0},
        {"negative series without spike", {-12.0f, -12.1f, -12.2f, -12.3f}, {"-60", "60", "0.5", "1"}, true,
         -12.15, 0, 0},
        {"non-numeric limit switches its check off", {100, 100}, {"NA", "x1", "NA", "NA"}, true, 100, 0, 0},
    };
    for (const LeapCase& c : cases) {
        SCOPED_TRACE(c.name);
        COpcSensorSetting settings(c.name);
        CString texts[OPC_LIMIT_COUNT];
        // The four texts of a row go to consecutive places from OPC_MIN_VALUE on, so this relies
        // on minimum, maximum, leap and leap time being neighbours in that order.
        for (int i = 0; i < 4; ++i) texts[OPC_MIN_VALUE + i] = c.limits[i];
        settings.SetLimits(texts);
        // The log file is shared by the rows of the table. Its length before the filter runs marks
        // where this row's own lines begin.
        CString startLog = Log().c_str();
        CLeapTestFilter filter(&settings, &m_log);
        const bool passed = filter.Filter(c.samples, Time(2026, 3, 1, 12, 0), 60.0) != FALSE;
        EXPECT_EQ(passed, c.passes);
        if (c.passes) {
            EXPECT_NEAR(filter.GetMean(), c.mean, 1e-4);
        }
        const std::string added = Log().substr(startLog.GetLength());
        EXPECT_EQ(CountLines(added, std::string(c.name) + "\tRejected because of leap"), c.leapLines) << added;
        EXPECT_EQ(CountLines(added, std::string(c.name) + "\tNumber of valid samples"), c.ratioLines) << added;
    }
}

// One filter object takes the three records, because the last sample it keeps from one record is
// what the next record's first sample is compared with. A new filter for the second record would
// have nothing recent to compare 25.0 with and would let it pass.
TEST_F(QualityLogTest, LeapFilterComparesTheFirstSampleWithThePreviousRecord) {
    COpcSensorSetting settings("T");
    settings.SetLeapLimits("NA", "NA", "0.5", "1");
    CLeapTestFilter filter(&settings, &m_log);
    // The first record after start is compared with the year 2001: never a leap.
    EXPECT_TRUE(filter.Filter({20.0f, 20.1f}, Time(2026, 3, 1, 12, 0), 60.0));
    // 30 s later the next record starts with a jump from 20.1: a leap.
    EXPECT_FALSE(filter.Filter({25.0f}, Time(2026, 3, 1, 12, 0, 30), 30.0));
    // Two minutes after the last sample the same jump back is no leap any more.
    EXPECT_TRUE(filter.Filter({20.0f}, Time(2026, 3, 1, 12, 2, 30), 60.0));
}

// ---------------------------------------------------------------------------------------------
// Alarms

struct AlarmCase {
    // One row of the alarm table. The readings are evaluated in order, and the status compared is
    // the one the last reading gives.
    const char* name;
    std::vector<std::pair<int, double>> series;  // minute, value
    const char* limits[OPC_LIMIT_COUNT];
    WORD status;  // of the last value
};

TEST_F(QualityLogTest, AlarmRulesTable) {
    // ErroneousErrorDelay, Min, Max, Leap, LeapTime, Low, High, AreaLow, AreaHigh, Averaging, Depth, Dist
#define NONE "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"
    // The stuck series have readings at minutes 0 to 10, a span of exactly the 10 minute delay,
    // while the short one ends at minute 8. The moving series changes by 0.01 a minute, which is
    // enough not to count as stuck. Values below zero are there so that a comparison of sizes
    // without regard to sign would show.
    std::vector<std::pair<int, double>> stuckNegative, stuckPositive, movingNegative, shortNegative;
    for (int m = 0; m <= 10; ++m) {
        stuckNegative.push_back({m, -7.25});
        stuckPositive.push_back({m, 3.5});
        movingNegative.push_back({m, -7.25 - 0.01 * m});
        if (m < 9) shortNegative.push_back({m, -7.25});
    }
    // A value equal to a threshold already raises its alarm. In the area row 2.0 lies below the
    // low limit 5 and above the high limit 1, so both rules hold, yet the result is the single bit
    // 0x0100: the bit is set, not added twice, which would give 0x0200.
    const AlarmCase cases[] = {
        {"no thresholds", {{0, 1.234}}, {NONE}, 0},
        {"equal to low critical", {{0, -5.0}}, {"NA", "NA", "NA", "NA", "NA", "-5", "NA", "NA", "NA", "NA", "NA", "NA"},
         0x0008},
        {"equal to high critical", {{0, 30.0}}, {"NA", "NA", "NA", "NA", "NA", "NA", "30", "NA", "NA", "NA", "NA", "NA"},
         0x0004},
        {"both area thresholds once", {{0, 2.0}}, {"NA", "NA", "NA", "NA", "NA", "NA", "NA", "5", "1", "NA", "NA", "NA"},
         0x0100},
        {"stuck positive", stuckPositive, {"10", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"}, 0x0001},
        {"stuck below zero", stuckNegative, {"10", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"},
         0x0001},
        {"moving below zero", movingNegative, {"10", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"}, 0},
        {"stuck shorter than the delay", shortNegative,
         {"10", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"}, 0},
    };
#undef NONE
    for (const AlarmCase& c : cases) {
        SCOPED_TRACE(c.name);
        COpcSensorSetting settings(c.name);
        CString texts[OPC_LIMIT_COUNT];
        for (int i = 0; i < OPC_LIMIT_COUNT; ++i) texts[i] = c.limits[i];
        settings.SetLimits(texts);
        // A new evaluator for each row starts with an empty history, so readings of one series
        // cannot complete the span of another.
        CAlarmEvaluator evaluator(&settings, &m_log);
        WORD status = 0;
        for (const auto& [minute, value] : c.series) status = evaluator.Evaluate(value, Time(2026, 1, 5, 6, minute));
        EXPECT_EQ(status, c.status);
    }
}

// Two ways in which age alone would not keep the history short: no delay at all, and a delay of
// 100000 minutes, longer than the readings given here cover. 500 readings more than kMaxHistory
// are fed, one a minute, and the size is checked at the end.
TEST_F(QualityLogTest, AlarmHistoryStaysBoundedWhateverTheDelay) {
    for (const char* delay : {"NA", "100000"}) {
        SCOPED_TRACE(delay);
        COpcSensorSetting settings("T");
        CString texts[OPC_LIMIT_COUNT];
        texts[OPC_ERRONEOUS_ERROR_DELAY] = delay;
        settings.SetLimits(texts);
        CAlarmEvaluator evaluator(&settings, &m_log);
        CSystemTime time = Time(2026, 1, 1, 0, 0);
        for (size_t i = 0; i < CAlarmEvaluator::kMaxHistory + 500; ++i) {
            evaluator.Evaluate(static_cast<double>(i), time);
            time.AddMs(60000);
        }
        EXPECT_LE(evaluator.GetHistorySize(), CAlarmEvaluator::kMaxHistory);
    }
}

// One unchanging reading a minute: the stuck-value alarm rises with the reading that ends a span
// of the delay, not one reading sooner, also for the delays of a day and more and for the longest
// delay checked; a longer delay is checked over the longest.
TEST_F(QualityLogTest, StuckValueAlarmAtLongDelays) {
    // The limit is taken from the class, so the rows for the longest delay follow a change of
    // kMaxDelayMinutes. The rows around 1440 are fixed numbers and need it to be at least 1441.
    const int longest = CAlarmEvaluator::kMaxDelayMinutes;
    struct Case {
        const char* delay;
        int lateSeconds;   // the first two readings' second of their minute; the others at :00
        int firstAlarm;    // index of the first reading with the alarm
    } cases[] = {
        {"1439", 0, 1439},
        {"1440", 0, 1440},
        {"1441", 0, 1441},
        {"10080", 0, longest},
        // The oldest reading 30 s into its minute: the span is reached one reading later, and
        // only while the history still holds that oldest reading.
        {"10080", 30, longest + 1},
        {"100000", 0, longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.delay) + " late " + std::to_string(c.lateSeconds));
        COpcSensorSetting settings("T");
        CString texts[OPC_LIMIT_COUNT];
        texts[OPC_ERRONEOUS_ERROR_DELAY] = c.delay;
        settings.SetLimits(texts);
        CAlarmEvaluator evaluator(&settings, &m_log);
        // Stays -1 when no alarm comes. The loop runs one reading past the expected one, so an
        // alarm that is one reading late is reported with its index and not as missing.
        int first = -1;
        for (int i = 0; i <= c.firstAlarm + 1 && first < 0; ++i) {
            // The second reading has to be late as well. With readings at 00:00:30 and 00:01:30,
            // the span at reading longest + 1 is long enough only when counted from the first;
            // from the second it is 30 s short. If the second were at 00:01:00, it would give the
            // alarm by itself, and a history that had dropped the oldest reading would go
            // unnoticed.
            CSystemTime time = Time(2026, 1, 1, 0, 0, i < 2 ? c.lateSeconds : 0);
            time.AddMs(60000LL * i);
            // Looks at the invalid bit alone, since the other alarm bits play no part here.
            if (evaluator.Evaluate(-3.75, time) & MAPPING_STATUS_INVALID) first = i;
        }
        EXPECT_EQ(first, c.firstAlarm);
    }
}

// ---------------------------------------------------------------------------------------------
// The common mapping: status word, blocking, settings command

class MappingTest : public QualityLogTest {
protected:
    // Loads the mapping from the configuration and the sensor list as the test has filled them so
    // far, so entries and sensors must be added before this call.
    void Map(CSensorMapping& mapping) { ASSERT_TRUE(mapping.LoadMapping(m_config.Reader(), m_info.Get())); }
    // The record exists for this call alone. What Field shows afterwards comes from what the
    // mapping kept.
    void Deliver(CSensorMapping& mapping, const std::vector<Value>& values, const CSystemTime& time) {
        CGroupDataValues record;
        FillRecord(record, time, values);
        mapping.DeliverValues(&record);
    }
    // The text holds the value and the status word, separated by a tab; quantities with two values
    // repeat the pair. The status is decimal, so 516 is 0x0204.
    CString Field(CSensorMapping& mapping) {
        CString field;
        mapping.GetDrclText(field);
        return field;
    }

    MappingConfig m_config;
    SensorInformation m_info;
};

// One mapping goes through the rows in order, and limits and blocks carry over. The area row gives
// no high limit, yet the 30 of the row before still holds: 516 is 512 for the blocked area plus 4
// for high critical. The last row lifts both blocks and gives no limits, and the kept ones yield
// 256 + 4 = 260. Moving or removing a row changes what the later ones must expect.
TEST_F(MappingTest, StatusWordAndBlockingTable) {
    m_config.Text("TEMPL1", "S1");
    m_config.Long("TEMPL1.LUFTTEMPERATUR", 3);
    m_info.Sensor("S1", {3});
    struct Case {
        const char* name;
        bool present;
        float value;
        // Bits of the block command: 1 blocks the sensor and 2 unblocks it, 4 blocks the area
        // alarm and 8 unblocks it. A mask of 0 changes nothing.
        long blockMask;
        const char* high;  // HighCriticalValue
        const char* areaHigh;
        const char* field;
    } cases[] = {
        {"plain value", true, 1.234f, 0, "NA", "NA", "1.23\t0"},
        {"no value in the record", false, 0, 0, "NA", "NA", "NA\t1"},
        {"high critical", true, 40.0f, 0, "30", "NA", "40.00\t4"},
        {"area blocked hides the area alarm", true, 40.0f, 4, "NA", "30", "40.00\t516"},
        {"sensor blocked is exactly 2", true, 40.0f, 1, "30", "30", "40.00\t2"},
        {"unblocked again (limits stay as set)", true, 40.0f, 2 | 8, "NA", "NA", "40.00\t260"},
    };
    // The four texts are the starting minimum, maximum, leap and leap time.
    CSensorMapping mapping(&m_log, "TEMPL1", "TEMPL1.LUFTTEMPERATUR", "-60", "60", "0.5", "1");
    Map(mapping);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The places not filled below stay empty texts, which leave the limit they stand for as it
        // was.
        CString limits[OPC_LIMIT_COUNT];
        limits[OPC_HIGH_CRITICAL] = c.high;
        limits[OPC_AREA_HIGH_CRITICAL] = c.areaHigh;
        CString reply;
        BOOL changed = FALSE;
        mapping.ApplySettings(reply, std::to_string(c.blockMask).c_str(), limits, &changed);
        std::vector<Value> values;
        // Without this entry the record still arrives, but empty: the quantity then shows NA with
        // status 1, not the value of an earlier record.
        if (c.present) values.push_back({"S1", 3, c.value});
        Deliver(mapping, values, Time(2026, 2, 1, 10, 0));
        EXPECT_EQ(Field(mapping), c.field);
    }
}

// Two different cases end in the same field. With configuration entries that name a sensor the
// instrument does not list, the load succeeds; without any entries for the quantity it fails. Both
// show NI with status 1.
TEST_F(MappingTest, UnknownSensorLeavesTheQuantityNotInstalled) {
    m_config.Text("TEMPL1", "NOT-THERE");
    m_config.Long("TEMPL1.LUFTTEMPERATUR", 3);
    CSensorMapping mapping(&m_log, "TEMPL1", "TEMPL1.LUFTTEMPERATUR", "-60", "60", "0.5", "1");
    EXPECT_TRUE(mapping.LoadMapping(m_config.Reader(), m_info.Get()));
    EXPECT_EQ(Field(mapping), "NI\t1");
    CSensorMapping missing(&m_log, "RH1", "RH1.LUFTFUKTIGHET", "10", "105", "1", "1");
    EXPECT_FALSE(missing.LoadMapping(m_config.Reader(), m_info.Get()));
    EXPECT_EQ(Field(missing), "NI\t1");
}

TEST_F(MappingTest, SettingsCommandChangesOnlyNumericLimits) {
    CSensorMapping mapping(&m_log, "TEMPL1", "TEMPL1.LUFTTEMPERATUR", "-60", "60", "0.5", "1");
    // Texts that are not numeric leave the limit alone: the empty one keeps 60, 1e3 keeps 0.5 and
    // x keeps 1. The blanks around -1.5 are removed before it is stored. The order is that of the
    // OPC_LIMIT_COUNT places, from the error delay to the distance to ground.
    CString limits[OPC_LIMIT_COUNT] = {"NA", " -1.5 ", "", "1e3", "x", "-20", "", "NA", "NA", "NA", "NA", "300"};
    CString reply;
    BOOL changed = FALSE;
    mapping.ApplySettings(reply, "abc", limits, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(mapping.GetSettings().GetLimitsText(), "NA\t-1.5\t60\t0.5\t1\t-20\tNA\tNA\tNA\tNA\tNA\t300");
    // The block code abc is no number, so it blocks nothing, although the reply repeats it.
    EXPECT_FALSE(mapping.GetSettings().IsSensorBlocked());
    // The reply carries the block code as received and the limits in order.
    EXPECT_EQ(reply.Left(24), "REFX_VALUE\tTEMPL1\t1\tabc\t");
    // The limits in the reply are those in force after the command, not the texts received: the
    // third one reads 60, where the command carried an empty text.
    EXPECT_NE(reply.Find("\t0.00\tNA\t-1.5\t60\t0.5\t1\t-20\tNA\tNA\tNA\tNA\tNA\t300\r\n"), -1) << reply.GetString();
    // The flag still holds TRUE from the first command, so this call must itself write FALSE when
    // nothing changes.
    CString none[OPC_LIMIT_COUNT] = {"NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"};
    mapping.ApplySettings(reply, "1x", none, &changed);
    EXPECT_FALSE(changed);
}

// ---------------------------------------------------------------------------------------------
// Variants

// The dew point as the test computes it (Magnus formula, water above 0 degrees, ice below).
double ExpectedDewPoint(double t, double rh) {
    // The sign of the air temperature chooses the constants, and 0 degrees counts as water. For 20
    // degrees and 50 per cent, g is -0.6931 + 1.3424 = 0.6493, and the dew point 237.3 * 0.6493 /
    // (17.27 - 0.6493) = 9.27.
    const double a = t >= 0 ? 17.27 : 22.46, b = t >= 0 ? 237.3 : 272.62;
    const double g = std::log(rh / 100.0) + a * t / (b + t);
    return b * g / (a - g);
}

// A humidity of 0.05 gives no value, and neither does a temperature with status 0x81. The last row
// has a humidity status of 0x10000, which has no bit in the lower 16, and must still give a value
// with status 0.
TEST_F(MappingTest, DewPointTable) {
    struct Case {
        float t, rh;
        long tStatus, rhStatus;
        bool value;
    } cases[] = {{20, 50, 0, 0, true},  {-5, 80, 0, 0, true},  {0, 100, 0, 0, true},
                 {10, 0.05f, 0, 0, false}, {10, 50, 0x81, 0, false}, {10, 50, 0, 0x10000, true}};
    CDewPointMapping mapping(&m_log);
    // No configuration is loaded here, because the inputs are handed over directly; the test marks
    // the quantity as mapped itself, without which it would count as not installed.
    mapping.SetMapped(TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.t << " " << c.rh);
        // Starts a new record for each row. The fourth row has to show NA although the third one
        // gave a value, so nothing may remain from the record before.
        mapping.BeginRecord(Time(2026, 1, 1, 0, 0));
        EXPECT_EQ(mapping.SetDewPoint(c.t, c.tStatus, c.rh, c.rhStatus) != FALSE, c.value);
        CString expected("NA\t1");
        if (c.value) expected.Format("%0.2f\t0", ExpectedDewPoint(c.t, c.rh));
        EXPECT_EQ(Field(mapping), expected);
    }
    mapping.SetDewPoint(20, 0, 50, 0);
    // A fixed number, independent of ExpectedDewPoint: an error made alike in the class and in the
    // test's formula would show here.
    EXPECT_NEAR(mapping.GetValue(), 9.3, 0.05);
}

// The rows share one mapping, since the amount is the difference from the accumulation before. The
// first row has none and gives 0.00; 60 s later 10.5 - 10.2 gives 0.30. After a gap of 95 s the
// difference is not used, and when the accumulation falls from 10.9 to 0.1 the amount is 0.00, not
// negative. Status words are sums of bits: 520 is 512 + 8, and 260 is 256 + 4.
TEST_F(MappingTest, PrecipitationTable) {
    m_config.Text("NEDB1", "P");
    m_config.Long("NEDB1.STATUSKODE", 1);
    m_config.Long("NEDB1.NEDBORSTYPE", 2);
    m_config.Long("NEDB1.SIKT", 3);
    m_config.Long("NEDB1.AKKUMELERTNEDBOR", 4);
    m_config.Long("NEDB1.NEDBORSINTENSITET", 5);
    m_info.Sensor("P", {1, 2, 3, 4, 5});
    CPrecipitationMapping mapping(&m_log);
    Map(mapping);
    struct Case {
        const char* name;
        // Counted from the start, not from the row before: 155 after 60 makes the gap of 95 s, and
        // 215 after 155 is 60 s again.
        int second;  // record time, seconds after 12:00
        float accumulated, type, code;
        const char* field;
        const char* codeText;
    } cases[] = {
        {"first accumulation", 0, 10.2f, 61, 0, "1.50\t512\t0.00\t512", "0\t512"},
        {"one minute later", 60, 10.5f, 61, 23, "1.50\t520\t0.30\t520", "23\t520"},
        {"95 seconds later", 155, 10.9f, 50, 24, "1.50\t260\t0.00\t260", "24\t260"},
        {"reset of the accumulation", 215, 0.1f, 0, 1, "1.50\t1\t0.00\t1", "1\t1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSystemTime time = Time(2026, 1, 1, 12, 0).Plus(c.second * 1000LL);
        // The code goes to parameter 1 and the accumulation to 4, as the configuration above
        // assigns them, which is not the order of the fields in the row. Visibility and intensity
        // are the same in every row.
        Deliver(mapping, {{"P", 1, c.code}, {"P", 2, c.type}, {"P", 3, 800}, {"P", 4, c.accumulated}, {"P", 5, 1.5f}},
                time);
        EXPECT_EQ(Field(mapping), c.field);
        CString codeText;
        mapping.GetStatusCodeText(codeText);
        EXPECT_EQ(codeText, c.codeText);
    }
    // Visibility keeps its number but carries the status of the last row, 1, like the other texts
    // of this mapping.
    CString visibility;
    mapping.GetVisibilityText(visibility);
    EXPECT_EQ(visibility, "800.00\t1");
}

// Direction 0 is ambiguous: with wind it means north and is written 360, in a calm it stays 0.
// Mean wind and gust are judged separately, as the third row shows with a calm mean and a gust
// from 90. In the last row 359.6 becomes 359: the fraction is cut off, so rounding cannot turn it
// into 360.
TEST_F(MappingTest, WindDirectionAndSpeedTable) {
    m_config.Text("VINDR1", "W");
    m_config.Long("VINDR1.VINDRETNING", 1);
    m_config.Long("VINDR1.VINDKASTRETNING", 2);
    m_config.Text("VINDS1", "W");
    m_config.Long("VINDS1.VINDSTYRKE", 3);
    m_config.Long("VINDS1.VINDKAST", 4);
    m_info.Sensor("W", {1, 2, 3, 4});
    CWindDirectionMapping direction(&m_log);
    CWindSpeedMapping speed(&m_log);
    Map(direction);
    Map(speed);
    struct Case {
        float dir, gustDir, speed, gust;
        const char* dirField;
        const char* speedField;
    } cases[] = {
        {0, 0, 3.0f, 5.0f, "360\t0\t360\t0", "3.00\t0\t5.00\t0"},
        {0, 0, 0.0f, 0.004f, "0\t0\t0\t0", "0.00\t0\t0.00\t0"},
        {0, 90, 0.0f, 2.0f, "0\t0\t90\t0", "0.00\t0\t2.00\t0"},
        {359.6f, 180, 4.0f, 6.0f, "359\t0\t180\t0", "4.00\t0\t6.00\t0"},
    };
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirField);
        const CSystemTime time = Time(2026, 1, 1, 12, minute += 2);
        const std::vector<Value> values = {{"W", 1, c.dir}, {"W", 2, c.gustDir}, {"W", 3, c.speed}, {"W", 4, c.gust}};
        Deliver(direction, values, time);
        Deliver(speed, values, time);
        float s = 0, g = 0;
        // The direction mapping does not know the speed, so the calm flags are carried over after
        // both have the record and before the direction is read. A speed that is not available
        // does not count as calm, because the getter's result is tested first. The bound 0.005
        // fits the two decimals of the text: a gust of 0.004 is written 0.00.
        direction.SetCalm(speed.GetSpeed(&s) && s <= 0.005f, speed.GetGust(&g) && g <= 0.005f);
        EXPECT_EQ(Field(direction), c.dirField);
        EXPECT_EQ(Field(speed), c.speedField);
    }
}

TEST_F(MappingTest, SnowDepthTable) {
    // This configuration has no temperature-correction entry. The rows below use one of their own;
    // this one serves the refused load at the end.
    m_config.Text("SNODYBDE1", "D");
    m_config.Long("SNODYBDE1.SNODYBDE", 7);
    m_info.Sensor("D", {7});
    struct Case {
        const char* name;
        bool correction;
        const char* distToGround;
        float distance;
        BYTE status;
        float airTemperature;
        long airStatus;
        // A null pointer means that the expected text is calculated in the test.
        const char* field;
    } cases[] = {
        {"plain", false, "300", 2.5f, 0, 0, 0, "50.00\t0"},
        {"distance with a status", false, "300", 2.5f, 68, 0, 0, "NA\t1"},
        {"correction without temperature", true, "300", 2.5f, 0, 0, 68, "NA\t1"},
        {"correction at 0 degrees", true, "300", 2.5f, 0, 0.0f, 0, "50.00\t0"},
        {"correction at -20 degrees", true, "300", 2.5f, 0, -20.0f, 0, nullptr},
        {"no distance to ground", false, "NA", 2.5f, 0, 0, 0, "NA\t1"},
    };
    // The correction switch is part of the configuration, so each row needs its own configuration
    // and a newly loaded mapping.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappingConfig config;
        config.Text("SNODYBDE1", "D");
        config.Long("SNODYBDE1.SNODYBDE", 7);
        config.Bool("SNODYBDE TEMPERATURKORRIGERING", c.correction);
        CSnowDepthMapping mapping(&m_log);
        ASSERT_TRUE(mapping.LoadMapping(config.Reader(), m_info.Get()));
        CString limits[OPC_LIMIT_COUNT];
        limits[OPC_DIST_TO_GROUND] = c.distToGround;
        mapping.GetSettings().SetLimits(limits);
        // The air temperature is set before the distance is delivered. With the correction on, a
        // temperature with a status makes the depth NA; with it off, the temperature has no
        // effect.
        mapping.GetSnowValue()->SetAirTemperature(c.airTemperature, c.airStatus);
        Deliver(mapping, {{"D", 7, c.distance, c.status}}, Time(2026, 1, 1, 12, 0));
        if (c.field != nullptr) {
            EXPECT_EQ(Field(mapping), c.field);
        } else {
            // The factor under the root is close to 1 / 273.15, so at 0 degrees the distance stays
            // as measured and the depth is (3.0 - 2.5) * 100 = 50.00. At -20 degrees 2.5 shrinks
            // to about 2.4067, which gives 59.33.
            const double corrected = 2.5 * std::sqrt((-20.0 + 273.15) * 0.0036609922);
            CString expected;
            expected.Format("%0.2f\t0", (3.0 - corrected) * 100.0);
            EXPECT_EQ(Field(mapping), expected);
        }
    }
    // Without the temperature-correction property the mapping is not loaded.
    CSnowDepthMapping mapping(&m_log);
    EXPECT_FALSE(mapping.LoadMapping(m_config.Reader(), m_info.Get()));
}

// The road condition travels in the status word alone, and the value stays 0. One mapping takes
// the codes in turn, so the expected words also show that the bit of one code is gone when the
// next arrives. Codes 21 and 35 share the bit 256.
TEST_F(MappingTest, RoadConditionAndMainsTable) {
    m_config.Text("VEGTILST1", "R");
    m_config.Long("VEGTILST1.STATUSKODE", 1);
    m_info.Sensor("R", {1});
    CRoadConditionMapping road(&m_log);
    Map(road);
    const std::pair<float, const char*> codes[] = {{12, "0\t512"}, {10, "0\t1"},    {21, "0\t256"}, {35, "0\t256"},
                                                   {3, "0\t1024"}, {16, "0\t4096"}, {7, "0\t8192"}, {9, "0\t2048"}};
    for (const auto& [code, field] : codes) {
        SCOPED_TRACE(code);
        Deliver(road, {{"R", 1, code}}, Time(2026, 1, 1, 12, 0));
        EXPECT_EQ(Field(road), field);
    }

    CPowerStatusMapping mains(&m_log);
    MappingConfig config;
    config.Text("NETT1", "M");
    config.Long("NETT1.STATUS.NETTFALL", 1);
    config.Long("NETT1.STATUS.JORDFEILVARSLER", 2);
    SensorInformation info;
    info.Sensor("M", {1, 2});
    ASSERT_TRUE(mains.LoadMapping(config.Reader(), info.Get()));
    CGroupDataValues record;
    record.SetTimeStamp(Time(2026, 1, 1, 12, 0));
    // The record is put together by hand because this parameter is a VT_BOOL, where Deliver is
    // used in these tests with numbers.
    auto* sensor = new CSensorDataValues("M", 0, 0.0);
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    sensor->SetParameterValue(&on, 1, 0, 0.0);
    record.Add(sensor);
    mains.DeliverValues(&record);
    EXPECT_EQ(Field(mains), "0\t1");
    // Blocking acts on the value already delivered: the status 1 is replaced by 128, and
    // unblocking brings it back without a new record.
    mains.SetBlockText("1");
    EXPECT_EQ(Field(mains), "0\t128");
    mains.SetBlockText("2");
    EXPECT_EQ(Field(mains), "0\t1");
}

// ---------------------------------------------------------------------------------------------
// Station and clock

TEST(SorvalineClockTest, DatesAndTimesTable) {
    // The parts are read from left to right, and the first bad one makes itself and those after it
    // NA: month 13 leaves 2024-NA-NA. A wrong number of parts makes the whole text NA. The setters
    // check ranges only, so 2023-02-29 is accepted and written back, and GetTime is what refuses a
    // day the calendar lacks. Year 70000 must not pass by being cut to 16 bits, which would make
    // it 4464.
    struct Case {
        const char* date;
        const char* time;
        // What the setters return. A text of NA parts is accepted as valid, although no time can
        // be made from it.
        bool dateOk, timeOk;
        const char* dateText;
        const char* timeText;
        bool whole;  // GetTime gives a time
    } cases[] = {
        {"2013-01-01", "00:00:00", true, true, "2013-01-01", "00:00:00", true},
        {"2012-01-01", "00:00:00", false, true, "NA-NA-NA", "00:00:00", false},
        {"2024-13-01", "12:00:00", false, true, "2024-NA-NA", "12:00:00", false},
        {"2024-02-29", "23:59:59", true, true, "2024-02-29", "23:59:59", true},
        {"2023-02-29", "23:59:59", true, true, "2023-02-29", "23:59:59", false},
        {"2024-04-31", "10:00:00", true, true, "2024-04-31", "10:00:00", false},
        {"2024-01-01", "24:00:00", true, false, "2024-01-01", "NA:NA:NA", false},
        {"2024-01-01", "12:30", true, false, "2024-01-01", "NA:NA:NA", false},
        {"NA-NA-NA", "NA:NA:NA", true, true, "NA-NA-NA", "NA:NA:NA", false},
        {"2024-1-1-1", "1:2:3:4", false, false, "NA-NA-NA", "NA:NA:NA", false},
        {"+2024-01-01", "12:00: 1", false, false, "NA-NA-NA", "12:00:NA", false},
        {"70000-01-01", "-1:00:00", false, false, "NA-NA-NA", "NA:NA:NA", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        // A new clock for each row, so that parts of an earlier date or time cannot fill in for
        // refused ones.
        CSorvalineClock clock;
        EXPECT_EQ(clock.SetDate(c.date) != FALSE, c.dateOk);
        EXPECT_EQ(clock.SetTime(c.time) != FALSE, c.timeOk);
        CString date, time;
        clock.GetDateText(date);
        clock.GetTimeText(time);
        EXPECT_EQ(date, c.dateText);
        EXPECT_EQ(time, c.timeText);
        CSystemTime whole;
        EXPECT_EQ(clock.GetTime(&whole) != FALSE, c.whole);
    }
}

TEST(SorvalineStationTest, StatusReplyAndTimedFlags) {
    CSorvalineStation station;
    station.SetStatusFlags(0x0003);
    CString reply;
    station.FormatStatusReply(reply);
    EXPECT_EQ(reply, "REF12_KLIMAST\t1\t0\t0\t0\t0\t0\tNA\r\n");
    // Replaces the flags set before. Of the two, only the reset flag gets a time below, so it
    // alone can run out.
    station.SetStatusFlags(STATION_AFTER_RESET | STATION_HISTORY_RUNNING);
    station.SetFlagTime(STATION_AFTER_RESET, Time(2026, 5, 1, 10, 0));
    // After 59 minutes the flag is still set and the call reports no change; after 61 minutes it
    // is cleared and the call returns TRUE. The history flag has to survive this.
    EXPECT_FALSE(station.CheckTimedStatus(Time(2026, 5, 1, 10, 59)));
    EXPECT_TRUE(station.CheckTimedStatus(Time(2026, 5, 1, 11, 1)));
    EXPECT_EQ(station.GetStatusFlags(), STATION_HISTORY_RUNNING);
    EXPECT_FALSE(station.SetStationNumber("NA"));
    EXPECT_FALSE(station.SetStationNumber("4x"));
    EXPECT_TRUE(station.SetStationNumber("42"));
    // FALSE here means that the number did not change, not that the text is bad: 42 was accepted
    // just before.
    EXPECT_FALSE(station.SetStationNumber("42"));
}

// ---------------------------------------------------------------------------------------------
// Settings file

TEST(OpcSettingsFileTest, WrittenWholeReadBackAndRefusedWhenDamaged) {
    const CString path = "SD Card\\settingsfile\\Config\\OpcSettings.xml";
    COpcStationSettings station;
    COpcSensorSettings sensors;
    COpcSensorSetting a("TEMPL1"), b("RH1");
    // Add returns the index of the new entry, or -1 when the name is already there. The collection
    // refers to the objects given to it: limits set on a after Add are written to the file, and a
    // load later changes a2 through sensors2.
    ASSERT_EQ(sensors.Add(&a), 0);
    ASSERT_EQ(sensors.Add(&b), 1);
    COpcSensorSetting again("TEMPL1");
    EXPECT_EQ(sensors.Add(&again), -1);
    station.SetStationID(42);
    station.SetLastStatus(0x4002);
    a.SetLeapLimits("-60", "60", "0.5", "1");
    a.SetSensorBlocked(TRUE);
    ASSERT_TRUE(netservice::SaveOpcSettingsFile(path, station, sensors));
    int status = 0;
    const std::string host = platform::DevicePathToHost(path);
    // A check from outside the component: xmllint must be installed on the host, and it ends with
    // 0 when the file is well formed.
    RunCommand("xmllint --noout '" + host + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "xmllint rejects the settings file";
    const std::string text = ReadHostFile(path);
    // Tag names are compared letter by letter as they stand in the file. The station part comes
    // before the sensor part.
    EXPECT_LT(text.find("<OpcStaionSettings>"), text.find("<OpcSensorSettings>"));
    EXPECT_NE(text.find("<StationID>42</StationID>"), std::string::npos);
    EXPECT_NE(text.find("<OpcSensorSetting Name=\"TEMPL1\">"), std::string::npos);

    // Read back into fresh objects; a quantity of an unknown name is ignored, one missing from
    // the file keeps its values.
    std::string withUnknown = text;
    // Put in front of TEMPL1 with a minimum of 5, so that a reader which gave unknown entries to a
    // neighbour would spoil the -60 checked below.
    withUnknown.insert(withUnknown.find("<OpcSensorSetting Name=\"TEMPL1\">"),
                       "<OpcSensorSetting Name=\"XYZ\"><MinValue>5</MinValue></OpcSensorSetting>");
    const size_t rh = withUnknown.find("<OpcSensorSetting Name=\"RH1\">");
    // Removes the RH1 entry up to and including its closing tag, which is 19 characters long. The
    // position is searched after the insertion, which has moved the text.
    withUnknown.erase(rh, withUnknown.find("</OpcSensorSetting>", rh) + 19 - rh);
    WriteHostFile(path, withUnknown);
    COpcStationSettings station2;
    COpcSensorSettings sensors2;
    COpcSensorSetting a2("TEMPL1"), b2("RH1");
    // Differs from what was saved for RH1, which had no limits set, so the later check can tell
    // kept values from loaded ones.
    b2.SetLeapLimits("10", "105", "1", "1");
    sensors2.Add(&a2);
    sensors2.Add(&b2);
    EXPECT_EQ(netservice::LoadOpcSettingsFile(path, station2, sensors2), netservice::OpcLoadResult::Ok);
    EXPECT_EQ(station2.GetStationID(), 42);
    EXPECT_EQ(station2.GetLastStatus(), 0x4002);
    EXPECT_TRUE(a2.IsSensorBlocked());
    EXPECT_EQ(a2.GetLimitsText(), "NA\t-60\t60\t0.5\t1\tNA\tNA\tNA\tNA\tNA\tNA\tNA");
    EXPECT_EQ(b2.GetLimitsText(), "NA\t10\t105\t1\t1\tNA\tNA\tNA\tNA\tNA\tNA\tNA");

    // Not XML, or cut short: nothing in memory changes.
    for (const std::string& damaged : {std::string("this is not XML"), text.substr(0, text.size() / 2)}) {
        WriteHostFile(path, damaged);
        COpcStationSettings station3;
        COpcSensorSetting a3("TEMPL1");
        a3.SetLeapLimits("-60", "60", "0.5", "1");
        COpcSensorSettings sensors3;
        sensors3.Add(&a3);
        EXPECT_EQ(netservice::LoadOpcSettingsFile(path, station3, sensors3), netservice::OpcLoadResult::CannotParse);
        EXPECT_EQ(station3.GetStationID(), 0);
        EXPECT_FALSE(a3.IsSensorBlocked());
        EXPECT_EQ(a3.GetLimitsText(), "NA\t-60\t60\t0.5\t1\tNA\tNA\tNA\tNA\tNA\tNA\tNA");
    }
}

TEST(OpcSettingsFileTest, NumericLimitTexts) {
    const std::pair<const char*, bool> cases[] = {{" -1.5 ", true}, {"1e3", false}, {"NA", false}, {"", false},
                                                  {"12", true},     {"1.2.3", true}, {"--", true}};
    for (const auto& [text, numeric] : cases) EXPECT_EQ(netservice::IsLimitNumeric(text) != FALSE, numeric) << text;
    double value = 0;
    EXPECT_FALSE(netservice::LimitValue("1.2.3", &value));
    EXPECT_TRUE(netservice::LimitValue(" -1.5 ", &value));
    EXPECT_DOUBLE_EQ(value, -1.5);
}

}  // namespace netservice_mapping_test
