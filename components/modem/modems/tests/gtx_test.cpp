// The GTX transmitter of both versions against a transmitter played on a pseudo-terminal: its
// commands and block answers, the configuration script, the status report, the delivery schedule
// on a clock the test moves, whole transmit cycles with the counting of sent and missed windows,
// the transmitter's GPS, and bad answers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stop_token>
#include <thread>

#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/ModemGtx.h"
#include "components/modem/modems/tests/GtxDevice.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace gtx_test {

using namespace modems_test_support;
using gtx_device::GtxDevice;

class CTestGtx : public CModemGtx {
public:
    explicit CTestGtx(const char* version) : CModemGtx(version) {}
    ~CTestGtx() override { StopModule(); }
    using CModemGtx::DeliverModemData;
};

// The texts of the error-log lines with this text (any method).
size_t LoggedCount(const std::string& text) {
    size_t n = 0;
    for (const kelptest::LogLine& line : kelptest::LogLines()) n += line.text == text ? 1 : 0;
    return n;
}

// The commands after the first one equal to `from` (all when from is empty).
std::vector<std::string> CommandsSince(const std::vector<std::string>& all, size_t from) {
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

class Gtx : public ::testing::TestWithParam<bool> {
protected:
    Gtx() : m_gtx(GetParam()), m_modem(GetParam() ? "1.0" : "2.0") {}
    void SetUp() override {
        platform::simboard::Reset();
        ASSERT_TRUE(m_device.ok());
        formats_test_support::AddSensor(m_info, "AT-1", "Air", {{1, "Air Temperature", "VT_R4", "DegC", "60"}});
        m_record.SetTimeStamp(CSystemTime(formats_test_support::Time(2026, 3, 1, 12, 0, 0)));
        auto* sensor = new CSensorDataValues("AT-1", 0, 0);
        sensor->SetParameterFloat(12.5f, 1, 0, 0);
        m_record.Add(sensor);
        m_record.SetRecordNumber(1);
        m_storage.fake->values = &m_record;
        m_entry = LayoutModem("GTX", "5", GetParam() ? 10 : 11, 4, 0, 20);
        Serve({});
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, &m_storage.client));
        m_modem.SetClock(m_clock.AsClock());
        ASSERT_TRUE(m_modem.LoadConfig(&m_info));
        // The node's data source: all groups or group 1 (index 0), the group the test announces.
        const LONG group = m_modem.GetSettings()->m_lRecorderGroupIndex;
        ASSERT_TRUE(group == -1 || group == 0) << group;
        ASSERT_TRUE(m_modem.OpenPort());
    }
    const char* Category() const { return GetParam() ? "GTX 1.0 Config" : "GTX Config"; }
    // Serves the node with the values (and the debug log on) and nothing else changed.
    void Serve(std::vector<NodeValue> values) {
        std::vector<NodeValue> all = {{1, "Debug Settings", "Enable Debug Log", "true"}};
        all.insert(all.end(), values.begin(), values.end());
        m_config.Serve(*m_entry, all);
    }
    void Reconfigure(std::vector<NodeValue> values) {
        Serve(std::move(values));
        ASSERT_TRUE(m_modem.LoadConfig(&m_info));
    }
    template <typename F>
    void Device(F change) {
        std::lock_guard<std::mutex> g(m_gtx.lock);
        change(m_gtx);
    }
    std::string Buffer() {
        std::lock_guard<std::mutex> g(m_gtx.lock);
        return m_gtx.buffer;
    }
    // The scheduled time of an operation from the clock's now, in seconds (-1: not scheduled).
    LONGLONG ManageIn() {
        CSystemTime t;
        return m_modem.GetManageModemTime(t) ? t.DiffMs(m_clock.Now()) / 1000 : -1;
    }
    LONGLONG DeliverIn() {
        CSystemTime t;
        return m_modem.GetDeliverModemDataTime(t) ? t.DiffMs(m_clock.Now()) / 1000 : -1;
    }
    DWORD Counter(int counter) { return m_modem.GetCounters().Get(counter); }
    // Moves the clock and waits until the operation thread has run what became due.
    void AdvanceAndWait(LONGLONG ms, const std::string& doneLine) {
        const size_t before = CountOf(ModemLog("GTX-5"), doneLine);
        m_clock.Advance(ms);
        m_modem.SignalScheduleChanged();
        ASSERT_TRUE(WaitUntil([&] { return CountOf(ModemLog("GTX-5"), doneLine) > before; })) << doneLine;
        ASSERT_TRUE(WaitUntil([&] { return m_modem.IsIdle(); }));
    }
    // The one-line text of the stored record as the format makes it.
    std::string RecordText() {
        CString text;
        EXPECT_TRUE(m_modem.GetLastDataRecord(0, text));
        return text.str();
    }

    GtxDevice m_gtx;
    ConfigManager m_config;
    FakeClock m_clock;
    CXmlSensorInformation m_info;
    CGroupDataValues m_record;
    formats_test_support::FakeStorageClient m_storage;
    std::unique_ptr<CXmlLayoutModem> m_entry;
    ScriptedDevice m_device{4, [this](const std::string& c) { return m_gtx.Answer(c); }};
    CTestGtx m_modem;
};

TEST(GtxTexts, TimeSpansAsATable) {
    const struct {
        const char* text;
        BOOL ok;
        int seconds;
    } spans[] = {
        {"00:01:30", TRUE, 90},     {"01:00:00:05", TRUE, 86405}, {" 23:59:59 ", TRUE, 86399},
        {"99:23:59:59", TRUE, 99 * 86400 + 86399},
        {"N/A", FALSE, -1},         {"Not Scheduled", FALSE, -1}, {"1:30", FALSE, -1},
        {"", FALSE, -1},            {"ab:cd:ef", FALSE, -1},      {"24:00:00", FALSE, -1},
        {"00:60:00", FALSE, -1},    {"00:00:60", FALSE, -1},      {"00-01-30", FALSE, -1},
        {"1:00:00:05", FALSE, -1},  {"01:00:00:5 ", FALSE, -1},   {"+1:00:00", FALSE, -1},
        {"01:24:00:00", FALSE, -1}, {"none", FALSE, -1},
    };
    for (const auto& c : spans) {
        int seconds = 7;
        EXPECT_EQ(CModemGtx::ParseGTXTimeSpanSeconds(c.text, seconds), c.ok) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    const struct {
        LONG seconds;
        BOOL days;
        const char* text;
    } formats[] = {{90000, TRUE, "01:01:00:00"}, {90000, FALSE, "01:00:00"}, {14400, TRUE, "00:04:00:00"},
                   {0, FALSE, "00:00:00"},       {86399, FALSE, "23:59:59"}, {59, TRUE, "00:00:00:59"}};
    for (const auto& c : formats) EXPECT_EQ(CModemGtx::FormatTimeSpan(c.seconds, c.days), c.text) << c.seconds;
    const struct {
        const char* date;
        const char* time;
        BOOL ok;
        const char* iso;
    } dates[] = {
        {"03/01/2026", "12:30:15.25", TRUE, "2026-03-01T12:30:15.250Z"},
        {" 12/31/2025 ", " 23:59:59 ", TRUE, "2025-12-31T23:59:59.000Z"},
        {"02/29/2024", "00:00:00.00", TRUE, "2024-02-29T00:00:00.000Z"},
        {"02/29/2023", "00:00:00.00", FALSE, ""},
        {"13/45/2020", "12:00:00.00", FALSE, ""},
        {"00/00/0000", "12:00:00.00", FALSE, ""},
        {"none", "12:00:00.00", FALSE, ""},
        {"03/01/2026", "1:30", FALSE, ""},
        {"03/01/2026", "ab:cd:ef", FALSE, ""},
        {"03/01/2026", "24:00:00.00", FALSE, ""},
        {"03/01/2026", "12:00:00.5", FALSE, ""},
        {"03/01/2026", "12:00:00.xx", FALSE, ""},
        {"3/1/2026", "12:00:00.00", FALSE, ""},
        {"03/01/26", "12:00:00.00", FALSE, ""},
        {"", "", FALSE, ""},
    };
    for (const auto& c : dates) {
        CSystemTime t = CSystemTime::GetDefaultTime();
        EXPECT_EQ(CModemGtx::ParseGtxDateTime(c.date, c.time, t), c.ok) << c.date << " " << c.time;
        if (c.ok) {
            EXPECT_EQ(t.FormatISO8601(TRUE), c.iso) << c.date;
        } else {
            EXPECT_EQ(t.FormatISO8601(TRUE), CSystemTime::GetDefaultTime().FormatISO8601(TRUE)) << c.date;
        }
    }
    const struct {
        const char* text;
        BOOL ok;
        float value;
    } numbers[] = {{"60.3912", TRUE, 60.3912f}, {" -5.5 ", TRUE, -5.5f}, {"", FALSE, 0}, {"12x", FALSE, 0},
                   {"nan", FALSE, 0},           {"inf", FALSE, 0},      {"N/A", FALSE, 0}};
    for (const auto& c : numbers) {
        float value = 0;
        EXPECT_EQ(CModemGtx::ParseFloatText(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_FLOAT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_P(Gtx, StatusBlocksAreReadAndReported) {
    ASSERT_TRUE(m_modem.UpdateModemStatus());
    CModemGtx::StatusFlags flags = m_modem.GetGTXStatusFlags();
    EXPECT_TRUE(flags.enabled);
    EXPECT_FALSE(flags.gpsOn);
    EXPECT_TRUE(flags.nextTxKnown);
    EXPECT_EQ(flags.secondsToNextTx, 600);
    EXPECT_EQ(flags.bufferCount, 0);
    const std::vector<CString> last = m_modem.GetLastTransmitTexts();
    ASSERT_EQ(last.size(), 7u);
    EXPECT_EQ(last[0], "Timed");
    EXPECT_EQ(last[1], "OK");
    EXPECT_EQ(last[2], GetParam() ? "12:00:05" : "03/01/2026 12:00:05");
    EXPECT_EQ(last[6], GetParam() ? "12.5" : "12.4");
    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < status.GetStatusItemCount(); ++i)
        items.push_back({status.GetStatusItem(i)->GetName().str(), status.GetStatusItem(i)->GetValue().str()});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GOES Session", "Stopped"},
        {"GPS Session", "Stopped"},
        {"Transmitter State", "Enabled"},
        {"GPS State", "Off"},
        {"Payload Bytes Delivered", "0"},
        {"Payload Transmitted", "0"},
        {"Timed Buffer Count", "0"},
        {"Next Timed Tx", "2026-03-01T12:10:00Z"},
        {"Last Tx Status", "OK"},
        {"Last Tx Time", GetParam() ? "12:00:05" : "03/01/2026 12:00:05"},
        {"Last Tx Fwd Power", GetParam() ? "6.1" : "4.9"},
        {"Last Tx Rev Power", GetParam() ? "0.2" : "0.1"},
        {"Last Tx VSWR", GetParam() ? "1.1" : "1.2"},
        {"Last Tx Volts", GetParam() ? "12.5" : "12.4"},
    };
    EXPECT_EQ(items, expected);

    // A lower-case status is stored upper-case and counts as good; "None" ends the block at once.
    Device([](GtxDevice& d) { d.txStat = "ok"; });
    ASSERT_TRUE(m_modem.UpdateGTXLastTransmitStatus());
    EXPECT_TRUE(m_modem.IsLastTransmitOk());
    Device([](GtxDevice& d) { d.txType = "None"; });
    ASSERT_TRUE(m_modem.UpdateGTXLastTransmitStatus());
    EXPECT_EQ(m_modem.GetLastTransmitTexts(), (std::vector<CString>{"None", "", "", "", "", "", ""}));
    EXPECT_FALSE(m_modem.IsLastTransmitOk());
}

TEST_P(Gtx, BadBlocksFailAndKeepWhatWasRead) {
    const std::string echo = "RST\r\n";
    const struct {
        const char* what;
        std::string reply;
        const char* logged;
        const char* txState;
        const char* buffer;
    } cases[] = {
        {"no echo", "GTX Status\r\n", "Response Error index 0: GTX Status", "", ""},
        {"wrong label", echo + "a\r\nb\r\nTransmitterState: Enabled\r\nGPS: On\r\n",
         "Response Error index 4: GPS: On", "Enabled", ""},
        {"missing lines", echo + "a\r\nb\r\nTransmitterState: Disabled\r\nGPSState: Off\r\n", "Response time out",
         "Disabled", ""},
        {"an error answer", echo + "ERR\r\n", "Response time out", "", ""},
        {"a prompt glued to the lines",
         ">" + echo + "a\r\nb\r\nTransmitterState: Enabled\r\nGPSState: On\r\nTimeToNextTx: 00:00:10\r\n"
               "TimedBufferSize: 12\r\n1\r\n2\r\n3\r\n4\r\n5\r\n",
         "", "Enabled", "12"},
    };
    for (const auto& c : cases) {
        platform::simboard::Reset();
        Device([&](GtxDevice& d) { d.replies["RST"] = c.reply; });
        EXPECT_EQ(m_modem.UpdateGTXStatus(), *c.logged == '\0' ? TRUE : FALSE) << c.what;
        if (*c.logged != '\0') {
            EXPECT_EQ(LoggedCount(c.logged), 1u) << c.what;
        }
        CModemStatus status;
        m_modem.GetModemStatus(status);
        EXPECT_EQ(status.GetStatusItem(2)->GetValue(), c.txState) << c.what;
        EXPECT_EQ(status.GetStatusItem(6)->GetValue(), c.buffer) << c.what;
    }
    // A late block never answers the next command: the first "RST" times out, its answer arrives
    // afterwards and the next "RST" reads its own.
    Device([&](GtxDevice& d) { d.replies["RST"] = ""; });
    EXPECT_FALSE(m_modem.UpdateGTXStatus());
    Device([&](GtxDevice& d) { d.replies.erase("RST"); });
    ASSERT_TRUE(m_device.Send(echo + "a\r\nb\r\nTransmitterState: Disabled\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return m_modem.GetResponseCount() == 4; }));
    ASSERT_TRUE(m_modem.UpdateGTXStatus());
    EXPECT_TRUE(m_modem.GetGTXStatusFlags().enabled);
    // A flood of lines with no end: the queue stays bounded ("Buffer full") and the read fails.
    std::string flood = echo;
    for (int i = 0; i < 200; ++i) flood += "junk\r\n";
    Device([&](GtxDevice& d) { d.replies["RST"] = flood; });
    EXPECT_FALSE(m_modem.UpdateGTXStatus());
}

TEST_P(Gtx, QueriesWakeUpAndTheDateTime) {
    CString value;
    ASSERT_TRUE(m_modem.QueryGtxValue("GPS", value));
    EXPECT_EQ(value, "On-Pos Fixes");
    const struct {
        const char* reply;
        BOOL ok;
        const char* value;
    } queries[] = {
        {"GPS?\r\nGPS=\r\n", FALSE, ""},                  // must be longer than the prefix
        {"GPS?\r\nGPS=On-Pos Fixes \r\n", TRUE, "On-Pos Fixes "},  // not trimmed
        {"GPS?\r\nERR\r\n", FALSE, ""},
        {"GPSX=1\r\nGPS=Off\r\n", TRUE, "Off"},
    };
    for (const auto& q : queries) {
        Device([&](GtxDevice& d) { d.replies["GPS?"] = q.reply; });
        EXPECT_EQ(m_modem.QueryGtxValue("GPS", value), q.ok) << q.reply;
        EXPECT_EQ(value, q.value) << q.reply;
    }
    // The prompt, alone, glued before an answer, or after a CR LF.
    for (const char* prompt : {">", "\r\n>", "> \r\n", ">>"}) {
        Device([&](GtxDevice& d) { d.prompt = prompt; });
        EXPECT_TRUE(m_modem.WakeupModem()) << prompt;
    }
    Device([&](GtxDevice& d) { d.prompt = "ok\r\n"; });
    EXPECT_FALSE(m_modem.WakeupModem());
    Device([&](GtxDevice& d) { d.prompt = ">"; });
    // Date and time: valid, not set, or not parsable (not valid: GPS sync follows).
    const char* date = GetParam() ? "Date" : "DAT";
    const struct {
        const char* date;
        BOOL ok;
        BOOL valid;
    } dates[] = {{"03/01/2026", TRUE, TRUE}, {"Not Set", TRUE, FALSE}, {"13/45/2020", TRUE, FALSE},
                 {"00/00/0000", TRUE, FALSE}, {"none", TRUE, FALSE}};
    for (const auto& d : dates) {
        Device([&](GtxDevice& g) { g.values[date] = d.date; });
        BOOL valid = 2;
        EXPECT_EQ(m_modem.ValidateGtxDateTime(valid), d.ok) << d.date;
        EXPECT_EQ(valid, d.valid) << d.date;
    }
    Device([&](GtxDevice& g) { g.values.erase(date); });
    BOOL valid = 2;
    EXPECT_FALSE(m_modem.ValidateGtxDateTime(valid));
    EXPECT_FALSE(valid);
}

TEST_P(Gtx, TheScriptFollowsTheSettings) {
    // Off: nothing is sent.
    Reconfigure({{1, Category(), GetParam() ? "Configure GTX 1.0" : "Configure GTX", "false"}});
    size_t before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.RunInitScript());
    EXPECT_EQ(m_device.CommandCount(), before);
    // On, with the node's values and a few of its own.
    Reconfigure({{1, Category(), "First Timed Tx", "86399"},
                 {1, Category(), "Timed Tx Interval", "86400"},
                 {1, Category(), "Timed Window Position", "1"},
                 {1, Category(), "Power Up Enable", "false"}});
    before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.RunInitScript());
    const std::vector<std::string> v1 = {"NID=00000002", "TCH=1, 300", "TTI=01:00:00:00", "FTT=23:59:59", "TWL=5",
                                         "TOF=01",       "TPR=S",      "TXP=1.0,6.0,1.0", "TIL=N",        "TDF=A",
                                         "TDS=R",        "TDO=O",      "PUE=0",           "CFS"};
    const std::vector<std::string> v2 = {"PID=00000002", "TCH=1, 300", "TTI=01:00:00:00", "FTT=23:59:59",
                                         "TWL=5",        "TOF=01",     "TXP=5.0,1.0",     "TDF=A",
                                         "TDS=R",        "TDO=O",      "PUE=0",           "CFS"};
    EXPECT_EQ(CommandsSince(m_device.Commands(), before), GetParam() ? v1 : v2);
    // Bit rates and the power line; a failed line does not stop the script, the result is FALSE.
    Reconfigure({{1, Category(), "Bit Rate", "1200"}, {1, Category(), "Save to Flash", "false"}});
    Device([](GtxDevice& d) { d.replies["TWL=5"] = "TWL=5\r\nERR\r\n"; });
    before = m_device.CommandCount();
    EXPECT_FALSE(m_modem.RunInitScript());
    const std::vector<std::string> sent = CommandsSince(m_device.Commands(), before);
    EXPECT_EQ(sent.back(), "PUE=1");
    EXPECT_NE(std::find(sent.begin(), sent.end(), GetParam() ? "TXP=1.0,1.0,6.0" : "TXP=1.0,5.0"), sent.end());
}

TEST_P(Gtx, SettingsOutOfRangeNeverReachTheScript) {
    Reconfigure({{1, Category(), "First Timed Tx", "-5"},
                 {1, Category(), "Channel Number", "400"},
                 {1, Category(), "Timed Window Length", "-30"},
                 {1, "Data Delivery", "Time Margin Before Tx", "-60"}});
    std::shared_ptr<CModemSettings> base = m_modem.GetSettings();
    auto* settings = dynamic_cast<CGtxSettings*>(base.get());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->m_lFirstTimedTx, 0);
    EXPECT_EQ(settings->m_lChannelNumber, 0);
    EXPECT_EQ(settings->m_lTimedWindowLength, 0);
    EXPECT_EQ(settings->m_lTimeMarginBeforeTx, 120);
    EXPECT_EQ(LoggedCount("Setting out of range, default kept: Channel Number=400, First Timed Tx=-5, "
                          "Timed Window Length=-30, Time Margin Before Tx=-60"),
              1u);
    const size_t before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.RunInitScript());
    for (const std::string& line : CommandsSince(m_device.Commands(), before))
        EXPECT_EQ(line.find('-'), std::string::npos) << line;
}

TEST_P(Gtx, TheDeliveryScheduleOnAMovedClock) {
    Reconfigure({{1, Category(), "Timed Window Length", "30"}, {1, "Data Delivery", "Time Margin Before Tx", "120"}});
    ASSERT_TRUE(m_modem.StartDataSession());
    ASSERT_TRUE(m_modem.UpdateGTXStatus());
    ASSERT_TRUE(m_modem.SetupDataDeliverSchedule());
    EXPECT_EQ(DeliverIn(), 480);
    EXPECT_EQ(ManageIn(), 635);
    // A margin larger than the time left: the delivery is due at once.
    Device([](GtxDevice& d) { d.timeToNext = "00:01:00"; });
    ASSERT_TRUE(m_modem.UpdateGTXStatus());
    ASSERT_TRUE(m_modem.SetupDataDeliverSchedule());
    EXPECT_EQ(DeliverIn(), -60);
    EXPECT_EQ(ManageIn(), 95);
    EXPECT_EQ(LoggedCount("Allready scheduled for data delivery at2026-03-01T12:08:00.000Z"), 1u);
    // Next transmission unknown: ManageModem tries again in 30 s.
    Device([](GtxDevice& d) { d.timeToNext = "N/A"; });
    ASSERT_TRUE(m_modem.ManageModem());
    EXPECT_EQ(ManageIn(), 30);
    // A ManageModem that fails (a silent transmitter) arms itself 30 s later too.
    m_modem.ScheduleManageModem(m_clock.Now().Plus(600000), TRUE);
    Device([](GtxDevice& d) { d.silent = true; });
    EXPECT_FALSE(m_modem.ManageModem());
    EXPECT_EQ(ManageIn(), 30);
    // So is a session start that finds the transmitter silent.
    m_modem.ScheduleManageModem(CSystemTime::GetDefaultTime(), FALSE);
    EXPECT_FALSE(m_modem.InitializeDataSession());
    EXPECT_EQ(ManageIn(), 30);
    Device([](GtxDevice& d) {
        d.silent = false;
        d.replies["LTS"] = "LTS\r\nTxType: Timed\r\nBad\r\n";
    });
    m_modem.ScheduleManageModem(m_clock.Now().Plus(600000), TRUE);
    EXPECT_FALSE(m_modem.ManageModem());
    EXPECT_EQ(ManageIn(), 30);
    // After the session no retry is armed.
    m_modem.EndDataSession();
    m_modem.ScheduleManageModem(CSystemTime::GetDefaultTime(), FALSE);
    EXPECT_TRUE(m_modem.ManageModem());
    EXPECT_EQ(ManageIn(), -1);
}

TEST_P(Gtx, WholeCyclesCountSentAndMissedWindows) {
    Reconfigure({{1, Category(), "Timed Window Length", "30"}, {1, "Data Delivery", "Time Margin Before Tx", "120"}});
    Device([](GtxDevice& d) {
        d.enabled = false;
        d.buffer = "OLD";
    });
    ASSERT_TRUE(m_modem.StartModule());
    ASSERT_TRUE(m_modem.StartDataSession());
    // The session start disables, configures, enables (the clock is valid) and schedules.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ModemLog("GTX-5"), "InitializeDataSession done") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return m_modem.IsIdle(); }));
    EXPECT_EQ(LoggedCount("Previous modem data was not transmitted"), 1u);
    EXPECT_EQ(DeliverIn(), 480);
    EXPECT_EQ(ManageIn(), 635);
    {
        std::lock_guard<std::mutex> g(m_gtx.lock);
        EXPECT_TRUE(m_gtx.enabled);
        m_gtx.buffer.clear();
    }
    // A new record does not deliver by itself; the delivery comes at its time.
    const size_t before = m_device.CommandCount();
    m_modem.NotifyNewRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return m_modem.IsIdle(); }));
    const std::string text = RecordText();
    ASSERT_FALSE(text.empty());
    ASSERT_NO_FATAL_FAILURE(AdvanceAndWait(480000, "OnDeliverModemData done"));
    EXPECT_EQ(Buffer(), text);
    const std::vector<std::string> delivery = CommandsSince(m_device.Commands(), before);
    EXPECT_EQ(std::count(delivery.begin(), delivery.end(), "CTB"), 0);
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_PENDING), text.size());
    EXPECT_EQ(ManageIn(), 635);  // from the delivery: window + time to the window + 5 s
    // The window: the transmitter sends and empties its buffer.
    Device([](GtxDevice& d) {
        d.buffer.clear();
        d.txStat = "OK";
    });
    ASSERT_NO_FATAL_FAILURE(AdvanceAndWait(635000, "ManageModem done"));
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_TRANSMITTED), 1u);
    EXPECT_EQ(Counter(CModemCounters::FAILED_TRANSMISSIONS), 0u);
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_TRANSMITTED), text.size());
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_PENDING), 0u);
    EXPECT_EQ(DeliverIn(), 480);
    // The next window is missed: the data stays in the buffer and the last transmission failed.
    m_record.SetRecordNumber(2);
    m_modem.NotifyNewRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return m_modem.IsIdle(); }));
    ASSERT_NO_FATAL_FAILURE(AdvanceAndWait(480000, "OnDeliverModemData done"));
    Device([](GtxDevice& d) { d.txStat = "Failed"; });
    ASSERT_NO_FATAL_FAILURE(AdvanceAndWait(635000, "ManageModem done"));
    EXPECT_EQ(Counter(CModemCounters::FAILED_TRANSMISSIONS), 1u);
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_TRANSMITTED), 1u);
    EXPECT_EQ(LoggedCount("Last transmission Failed"), 1u);
    EXPECT_EQ(DeliverIn(), 480);  // the next cycle is armed
    // A ManageModem of its own (a status round) does not count the missed window again.
    m_modem.ScheduleManageModem(m_clock.Now(), TRUE);
    ASSERT_NO_FATAL_FAILURE(AdvanceAndWait(0, "ManageModem done"));
    EXPECT_EQ(Counter(CModemCounters::FAILED_TRANSMISSIONS), 1u);
    // The next delivery clears the old data first.
    m_record.SetRecordNumber(3);
    m_modem.NotifyNewRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return m_modem.IsIdle(); }));
    const size_t third = m_device.CommandCount();
    ASSERT_NO_FATAL_FAILURE(AdvanceAndWait(480000, "OnDeliverModemData done"));
    const std::vector<std::string> cleared = CommandsSince(m_device.Commands(), third);
    const auto ctb = std::find(cleared.begin(), cleared.end(), "CTB");
    ASSERT_NE(ctb, cleared.end());
    EXPECT_EQ(std::find_if(cleared.begin(), cleared.end(), [](const std::string& c) { return c.rfind("TDT=", 0) == 0; }) -
                  ctb,
              1);
    EXPECT_EQ(LoggedCount("Previous data was not transmitted, deleting old data"), 1u);
    EXPECT_EQ(Buffer(), RecordText());
    // The session ends: the transmitter is disabled and the delivery cancelled.
    ASSERT_TRUE(m_modem.EndDataSession());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ModemLog("GTX-5"), "DeinitializeDataSession done") == 1; }));
    EXPECT_EQ(DeliverIn(), -1);
    std::lock_guard<std::mutex> g(m_gtx.lock);
    EXPECT_FALSE(m_gtx.enabled);
}

TEST_P(Gtx, DeliveriesCheckTheTransmitterAndRefuseBadText) {
    ASSERT_TRUE(m_modem.StartDataSession());
    // Disabled at delivery time: configured by the script and enabled before the data goes in.
    Device([](GtxDevice& d) { d.enabled = false; });
    size_t before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.DeliverModemData("A1\tB2"));
    std::vector<std::string> sent = CommandsSince(m_device.Commands(), before);
    const auto script = std::find(sent.begin(), sent.end(), "TDO=O");
    const auto etx = std::find(sent.begin(), sent.end(), "ETX");
    const auto tdt = std::find(sent.begin(), sent.end(), "TDT=A1\tB2");
    EXPECT_TRUE(script < etx && etx < tdt && tdt != sent.end());
    EXPECT_EQ(LoggedCount("GTX Transmitter was disabled, turning it on"), 1u);
    // A buffer count that differs from the delivered length is logged; the delivery still counts.
    Device([](GtxDevice& d) { d.bufferCountOverride = 3; });
    ASSERT_TRUE(m_modem.DeliverModemData("ABCDE"));
    EXPECT_EQ(LoggedCount("Delivered bytes: 3 != bytes in buffer: 3"), 0u);
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_PENDING), 3u);
    Device([](GtxDevice& d) { d.bufferCountOverride = 9; });
    ASSERT_TRUE(m_modem.DeliverModemData("ABCDE"));
    EXPECT_EQ(LoggedCount("Delivered bytes: 5 != bytes in buffer: 9"), 1u);
    Device([](GtxDevice& d) { d.bufferCountOverride = -1; });
    // Control characters never go into "TDT=".
    for (const char* bad : {"A\r\nETX", "A\nB", "A\rB", "A\x1b" "B", "A\x7f"}) {
        before = m_device.CommandCount();
        EXPECT_FALSE(m_modem.DeliverModemData(bad));
        EXPECT_EQ(m_device.CommandCount(), before);
    }
    EXPECT_EQ(LoggedCount("Data text with control characters refused"), 5u);
    // Next transmission unknown and the clock not valid: the GPS sync starts, the data goes in.
    Device([](GtxDevice& d) {
        d.timeToNext = "N/A";
        d.values["Date"] = d.values["DAT"] = "Not Set";
    });
    before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.DeliverModemData("XYZ"));
    sent = CommandsSince(m_device.Commands(), before);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "GCS"), sent.end());
    EXPECT_EQ(Buffer(), "XYZ");
    EXPECT_EQ(LoggedCount("Modem next transmission not available"), 1u);
    // A transmitter that answers "ERR" to the data.
    Device([](GtxDevice& d) { d.replies["TDT=QQ"] = "TDT=QQ\r\nERR\r\n"; });
    EXPECT_FALSE(m_modem.DeliverModemData("QQ"));
    EXPECT_EQ(LoggedCount("deliver GTX TX data failed"), 1u);
}

TEST_P(Gtx, TheTransmittersGps) {
    Reconfigure({{1, "GPS", "Enable GPS Read", "true"}, {1, "GPS", "GPS Warm Up Time", "60"}});
    EXPECT_FALSE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(40000)));  // no GPS session
    ASSERT_TRUE(m_modem.StartGPSSession(FALSE));
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(40000)));
    CSystemTime activate, read;
    ASSERT_TRUE(m_modem.GetActivateGPSTime(activate));
    ASSERT_TRUE(m_modem.GetUpdateGPSTime(read));
    EXPECT_EQ(activate.DiffMs(m_clock.Now()), -25000);  // already past
    EXPECT_EQ(read.DiffMs(m_clock.Now()), 35000);
    EXPECT_TRUE(m_modem.IsGpsWarmupTooShort());
    // Activation with no data session: "GPO=1" without touching the transmitter.
    size_t before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.ActivateGPS(TRUE));
    std::vector<std::string> sent = CommandsSince(m_device.Commands(), before);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "GPO=1"), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "DTX"), sent.end());
    EXPECT_FALSE(m_modem.IsGpsActivationPending());
    // The read: no fix yet (status 3) but the position is stored; the GPS stays on (warm-up short).
    Device([](GtxDevice& d) { d.values["GPS"] = "Searching"; });
    before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.UpdateGPSData());
    CGPSData data;
    m_modem.GetGPSData(&data);
    EXPECT_EQ(data.GetStatus(), CGPSData::STATUS_NO_FIX);
    EXPECT_NEAR(data.GetLatitude(), 60.3912, 1e-4);
    EXPECT_NEAR(data.GetLongitude(), 5.3221, 1e-4);
    EXPECT_NEAR(data.GetAltitude(), 12.5, 1e-4);
    sent = CommandsSince(m_device.Commands(), before);
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "GPO=0"), sent.end());
    // With enough warm-up the GPS is switched off after a good read.
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(120000)));
    EXPECT_FALSE(m_modem.IsGpsWarmupTooShort());
    Device([](GtxDevice& d) { d.values["GPS"] = "On-Pos Fixes"; });
    before = m_device.CommandCount();
    ASSERT_TRUE(m_modem.UpdateGPSData());
    m_modem.GetGPSData(&data);
    EXPECT_EQ(data.GetStatus(), CGPSData::STATUS_VALID);
    sent = CommandsSince(m_device.Commands(), before);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "GPO=0"), sent.end());
    EXPECT_FALSE(m_modem.IsGpsDeactivationPending());
    // A position that does not convert fails the read with status 2.
    Device([](GtxDevice& d) {
        d.replies["RGP"] = "RGP\r\nP\r\nLat: 60.1\r\nLng: east\r\nAlt: 1\r\n";
        d.replies["RGF?"] = "RGF?\r\nP\r\nQ\r\nLAT: 60.1\r\nLNG: east\r\nALT: 1\r\n";
    });
    EXPECT_FALSE(m_modem.UpdateGPSData());
    m_modem.GetGPSData(&data);
    EXPECT_EQ(data.GetStatus(), CGPSData::STATUS_READ_FAILED);
    EXPECT_EQ(LoggedCount("Convert GPS values failed"), 1u);
    // Data waiting in the buffer during a session: the switch waits, pending, for the next window.
    ASSERT_TRUE(m_modem.StartDataSession());
    Device([](GtxDevice& d) {
        d.buffer = "DATA";
        d.gpsOn = true;
    });
    ASSERT_TRUE(m_modem.ActivateGPS(FALSE));
    EXPECT_TRUE(m_modem.IsGpsDeactivationPending());
}

TEST_P(Gtx, ReconfigurationsDuringDeliveriesKeepEveryMessageWhole) {
    ASSERT_TRUE(m_modem.StartModule());
    ASSERT_TRUE(m_modem.StartDataSession());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ModemLog("GTX-5"), "InitializeDataSession done") == 1; }));
    const std::string text = RecordText();
    // A delivery that found the new record counts it as delivered or as an error. The modem log
    // cannot tell: the reconfigurations below fill it and make it rotate many times over.
    const auto handled = [&] {
        return Counter(CModemCounters::MESSAGES_DELIVERED) + Counter(CModemCounters::MODEM_ERRORS);
    };
    const DWORD before = handled();
    std::atomic<int> reconfigurations{0};
    {
        // At least a thousand reconfigurations, however soon the deliveries are over.
        std::jthread reconfigure([&](std::stop_token stop) {
            while (!stop.stop_requested() || reconfigurations.load() < 1000) {
                m_modem.LoadConfig(&m_info);
                ++reconfigurations;
            }
        });
        for (DWORD i = 0; i < 20; ++i) {
            m_modem.NotifyNewRecord(0);
            m_modem.ScheduleDeliverModemData(m_clock.Now(), TRUE);
            ASSERT_TRUE(WaitUntil([&] { return handled() >= before + i + 1; })) << "delivery " << i;
        }
    }
    EXPECT_GE(reconfigurations.load(), 1000);
    size_t deliveries = 0;
    for (const std::string& command : m_device.Commands()) {
        if (command.rfind("TDT=", 0) != 0) continue;
        ++deliveries;
        EXPECT_EQ(command.substr(4), text);
    }
    EXPECT_GE(deliveries, 1u);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, Gtx, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V1" : "V2"; });

}  // namespace gtx_test
