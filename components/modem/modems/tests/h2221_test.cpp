// The H-2221 GOES transmitter against a transmitter played on a pseudo-terminal, of each of the
// three models: a clock (the test's), a timed buffer that goes out at each self-timed window, the
// three status reports, the date and time queries and the GPS. Whole delivery cycles on the moved
// clock, the reports' and the dialogue's bad answers, the re-arming after failures, the GPS read,
// and the texts the transmitter's values come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <iostream>
#include <map>

#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/ModemH2221.h"
#include "components/modem/modems/tests/H2221PeerSupport.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace h2221_test {

using namespace modems_test_support;
using h2221_peer::H2221Peer;

constexpr unsigned kPort = 3;
constexpr const char* kNode = "H2221-4";

struct Model {
    const char* model;
    LONG type;
};
void PrintTo(const Model& m, std::ostream* os) { *os << "model " << m.model; }

class H2221 : public ::testing::TestWithParam<Model> {
protected:
    void SetUp() override {
        platform::simboard::Reset();
        ASSERT_TRUE(m_device.ok());
        formats_test_support::AddSensor(m_info, "AT-1", "Air", {{1, "Air Temperature", "VT_R4", "DegC", "60"}});
        m_record.SetTimeStamp(CSystemTime(formats_test_support::Time(2026, 3, 1, 12, 0, 0)));
        auto* sensor = new CSensorDataValues("AT-1", 0, 0);
        sensor->SetParameterFloat(12.5f, 1, 0, 0);
        m_record.Add(sensor);
        m_storage.fake->values = &m_record;
        m_entry = LayoutModem("H2221", "4", GetParam().type, kPort, 0, 20);
        m_modem.SetClock(m_clock.AsClock());
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, &m_storage.client));
    }
    void TearDown() override {
        if (HasFailure()) std::cout << Log() << std::endl;
    }
    void Load(std::initializer_list<NodeValue> values) {
        std::vector<NodeValue> all = {{1, "Debug Settings", "Enable Debug Log", "true"},
                                      {1, "Data Delivery", "Time Margin Before Tx", "120"},
                                      {1, "H-2221 Config", "Timed Window Length", "30"},
                                      {2, "Data Source", "Recorder Group Index", "-1"}};
        all.insert(all.end(), values.begin(), values.end());
        m_config.standIn->nodes[kNode] = ModemNode(*m_entry, all);
        ASSERT_TRUE(m_modem.LoadConfig(&m_info));
        // A backslash in the record's text (the logger's name), to be escaped on the line.
        m_modem.SetDeviceInfo("CFG", "4017", "12", "Log\\ger", "Pier", "", "", "", "", "");
    }
    // Loads the node, starts the module and a data session, and waits until the session's start ran.
    void StartSession(std::initializer_list<NodeValue> values = {}) {
        ASSERT_NO_FATAL_FAILURE(Load(values));
        ASSERT_TRUE(m_modem.StartModule());
            ASSERT_TRUE(m_modem.StartDataSession());
        ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "InitializeDataSession done") == 1 && m_modem.IsIdle(); },
                              30000));
    }
    // A session started with the transmitter silent; returns once its first wake-up was written.
    void StartSilentSession() {
        {
            std::lock_guard<std::mutex> g(m_peer.lock);
            m_peer.silent = true;
        }
        ASSERT_NO_FATAL_FAILURE(Load({}));
        ASSERT_TRUE(m_modem.StartModule());
        ASSERT_TRUE(m_modem.StartDataSession());
        ASSERT_TRUE(WaitUntil([&] { return m_device.CommandCount() >= 1; }));
    }
    // Opens the port for the exchanges a test makes itself (no operation thread).
    void OpenOnly(std::initializer_list<NodeValue> values = {}) {
        ASSERT_NO_FATAL_FAILURE(Load(values));
        ASSERT_TRUE(m_modem.Open());
    }
    // Moves the clock to an armed operation, lets it run and waits until it is done.
    void RunArmed(BOOL (CModemComPort::*armed)(CSystemTime&), const char* done) {
        CSystemTime due;
        ASSERT_TRUE((m_modem.*armed)(due));
        // Counted before the clock moves: the thread may run the operation as soon as it sees the
        // time (a wake still pending from its own last schedule), before the signal below.
        const size_t runs = CountOf(Log(), done);
        const LONGLONG ahead = due.DiffMs(m_clock.Now());
        if (ahead > 0) m_clock.Advance(ahead);
        m_modem.SignalScheduleChanged();
        ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), done) > runs && m_modem.IsIdle(); }, 30000));
    }
    void RunManage() { RunArmed(&CModemComPort::GetManageModemTime, "ManageModem done"); }
    void RunDelivery() { RunArmed(&CModemComPort::GetDeliverModemDataTime, "OnDeliverModemData done"); }
    LONGLONG ArmedIn(BOOL (CModemComPort::*armed)(CSystemTime&)) {
        CSystemTime due;
        if (!(m_modem.*armed)(due)) return -1;
        return due.DiffMs(m_clock.Now());
    }
    DWORD Counter(int counter) { return m_modem.GetCounters().Get(counter); }
    std::string Item(const char* name) {
        CModemStatus status;
        m_modem.GetModemStatus(status);
        for (int i = 0; i < status.GetStatusItemCount(); ++i)
            if (status.GetStatusItem(i)->GetName() == name) return status.GetStatusItem(i)->GetValue().str();
        return "(missing)";
    }
    std::string Log() { return ModemLog(kNode); }
    static bool Logged(const std::string& text) {
        for (const kelptest::LogLine& l : kelptest::LogLines())
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> CommandsSince(size_t from) {
        const auto all = m_device.Commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    // The configuration script the transmitter is sent for the node's defaults (window length 30).
    std::vector<std::string> DefaultScript() const {
        const std::string model = GetParam().model;
        std::vector<std::string> script = {"PlatformID=00000002",   "TimedTxInterval=04:00:00", "OffsetTime=00:00:00",
                                           "TimedChannel=001",      "TimedBps=300",             "TimedWindowLength=030",
                                           "TimedWindowAlign=CENTER", "TimedEmptyBufferMode=NOTX"};
        if (model == "1") {
            script.insert(script.end(), {"TimedPreamble=S", "TimedInterleaver=S"});
        } else {
            script.push_back("TimedBufferMode=CLEAR");
        }
        script.insert(script.end(), {"TimedDataFormat=A", "GPSSyncRate=12"});
        script.push_back(model == "1" ? "TxPower=11.2" : "TxPower=05.6");
        if (model != "1") script.push_back("TxPowerL=01.4");
        return script;
    }

    FakeClock m_clock;
    H2221Peer m_peer{GetParam().model, m_clock.AsClock()};
    ScriptedDevice m_device{kPort, [this](const std::string& c) { return m_peer(c); }};
    ConfigManager m_config;
    CXmlSensorInformation m_info;
    CGroupDataValues m_record;
    formats_test_support::FakeStorageClient m_storage;
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CModemH2221 m_modem{GetParam().model};
};

// Two whole cycles and a missed window: the session disables, configures and (once the GPS time
// sync made the date valid) enables the transmitter; the record goes into the timed buffer the
// margin before the window, escaped; after the window it counts as sent; a failed transmission
// counts once as failed and the next delivery clears the old buffer first.
TEST_P(H2221, WholeCyclesDeliverBeforeTheWindowAndCountAfterIt) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    std::vector<std::string> start = {"", "Transmitter", "ReadStatus", "ReadGPS", "Transmitter=DISABLED"};
    const auto commands = m_device.Commands();
    ASSERT_GE(commands.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 5), start);
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        // Every model sends 13 commands.
        EXPECT_EQ(m_peer.settings, DefaultScript());
    }
    // The date was not valid: one GPS time sync, and the management cycle re-armed in 30 s.
    EXPECT_EQ(m_device.Count("MakeTimeSync"), 1u);
    EXPECT_NE(Log().find("DATE/Time not valid, need GPS sync"), std::string::npos);
    EXPECT_EQ(ArmedIn(&CModemComPort::GetManageModemTime), 30000);
    EXPECT_EQ(ArmedIn(&CModemComPort::GetDeliverModemDataTime), -1);
    EXPECT_EQ(Item("Next Timed Tx"), "Not set");

    // The date is valid now: enabled, and the cycle armed by the 570 s to the window.
    ASSERT_NO_FATAL_FAILURE(RunManage());
    EXPECT_EQ(m_device.Count("Transmitter=ENABLED"), 1u);
    EXPECT_EQ(m_device.Count("MakeTimeSync"), 1u);
    EXPECT_EQ(ArmedIn(&CModemComPort::GetDeliverModemDataTime), (570 - 120) * 1000);
    EXPECT_EQ(ArmedIn(&CModemComPort::GetManageModemTime), (570 + 30 + 5) * 1000);
    EXPECT_EQ(Item("Transmitter State"), "ENABLED");
    EXPECT_EQ(Item("GOES Session"), "Active");
    EXPECT_NE(Item("Next Timed Tx"), "Not set");

    // Cycle 1: the record goes into the buffer, escaped, and out at the window.
    m_modem.NotifyNewRecord(0);
    ASSERT_NO_FATAL_FAILURE(RunDelivery());
    CString record;
    ASSERT_TRUE(m_modem.GetLastDataRecord(0, record));
    const std::string text = record.str();
    ASSERT_NE(text.find("Log\\ger"), std::string::npos) << text;
    std::string escaped = text;
    escaped.replace(escaped.find('\\'), 1, "\\\\");
    EXPECT_EQ(m_device.Count("TimedData=" + escaped), 1u);
    EXPECT_EQ(m_device.Count("ClearTimedBuffer"), 0u);
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_PENDING), text.size());
    ASSERT_NO_FATAL_FAILURE(RunManage());
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        EXPECT_EQ(m_peer.sent, (std::vector<std::string>{text}));
    }
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_TRANSMITTED), 1u);
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_TRANSMITTED), text.size());
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_PENDING), 0u);
    EXPECT_EQ(Item("Last Tx Status"), "OK");
    EXPECT_EQ(Item("Tx Success"), "1");
    // The next window is 600 s after this one: delivery 120 s and management 35 s around it.
    const LONGLONG toDelivery = ArmedIn(&CModemComPort::GetDeliverModemDataTime);
    EXPECT_EQ(ArmedIn(&CModemComPort::GetManageModemTime) - toDelivery, (120 + 30 + 5) * 1000);

    // Cycle 2: the transmission fails; counted once as failed, the next cycle armed.
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.failNextTransmission = true;
    }
    m_modem.NotifyNewRecord(0);
    ASSERT_NO_FATAL_FAILURE(RunDelivery());
    ASSERT_NO_FATAL_FAILURE(RunManage());
    EXPECT_EQ(Counter(CModemCounters::FAILED_TRANSMISSIONS), 1u);
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_TRANSMITTED), 1u);
    EXPECT_EQ(Counter(CModemCounters::PAYLOAD_BYTES_PENDING), 0u);
    EXPECT_TRUE(Logged("Last transmission Failed"));
    EXPECT_EQ(Item("Last Tx Status"), "error");
    ASSERT_GT(ArmedIn(&CModemComPort::GetDeliverModemDataTime), 0);

    // Cycle 3: the old text still waits in the buffer and is cleared before the new one.
    const size_t before = m_device.CommandCount();
    m_modem.NotifyNewRecord(0);
    ASSERT_NO_FATAL_FAILURE(RunDelivery());
    const auto cycle3 = CommandsSince(before);
    const auto clear = std::find(cycle3.begin(), cycle3.end(), "ClearTimedBuffer");
    ASSERT_NE(clear, cycle3.end());
    EXPECT_EQ(*(clear + 1), "TimedData=" + escaped);
    EXPECT_TRUE(Logged("Timed buffer is note empty, deleting old data"));
    ASSERT_NO_FATAL_FAILURE(RunManage());
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_TRANSMITTED), 2u);
    EXPECT_EQ(Counter(CModemCounters::FAILED_TRANSMISSIONS), 1u);
    EXPECT_EQ(Item("Tx Failures"), "1");
    EXPECT_EQ(Counter(CModemCounters::MODEM_ERRORS), 0u);

    // The session's end disarms the delivery and switches the transmitter off.
    ASSERT_TRUE(m_modem.EndDataSession());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "DeinitializeDataSession done") == 1 && m_modem.IsIdle(); }));
    EXPECT_EQ(m_device.Count("Transmitter=DISABLED"), 2u);
    EXPECT_EQ(ArmedIn(&CModemComPort::GetDeliverModemDataTime), -1);
}

// A delivery whose buffer count differs from the text's length sends the bare "TimedData" without
// waiting, logs the difference and still counts as done; a text with a line break is refused.
TEST_P(H2221, ADeliveryTheBufferDoesNotMatchAndATextWithALineBreak) {
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.date = "03/01/2026";
    }
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_GT(ArmedIn(&CModemComPort::GetDeliverModemDataTime), 0);
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.bufferCountOffset = 3;
    }
    m_modem.NotifyNewRecord(0);
    ASSERT_NO_FATAL_FAILURE(RunDelivery());
    // The bare "TimedData" goes out without waiting for its answer: the transmitter may read it
    // after the delivery has ended.
    ASSERT_TRUE(WaitUntil([&] { return m_device.Count("TimedData") >= 1; }));
    EXPECT_EQ(m_device.Count("TimedData"), 1u);
    EXPECT_TRUE(Logged("Delivered bytes: "));
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_DELIVERED), 1u);
    EXPECT_EQ(Counter(CModemCounters::MODEM_ERRORS), 0u);

    // A record text holding CR LF never reaches the transmitter.
    m_modem.SetDeviceInfo("CFG", "4017", "12", "Log\r\nTransmitter=DISABLED", "Pier", "", "", "", "", "");
    RunManage();
    const size_t sends = m_device.Count("Transmitter=DISABLED");
    m_modem.NotifyNewRecord(0);
    ASSERT_NO_FATAL_FAILURE(RunDelivery());
    EXPECT_EQ(m_device.Count("Transmitter=DISABLED"), sends);
    EXPECT_TRUE(Logged("Data text holds control characters, not delivered"));
    EXPECT_EQ(Counter(CModemCounters::MODEM_ERRORS), 1u);
}

// A silent transmitter: the session's start and a management cycle fail and are re-armed 30 s
// later; a status request meanwhile answers from the cache without waiting on the device.
TEST_P(H2221, FailuresAreReArmedAndAStatusRequestNeverWaitsOnTheDevice) {
    ASSERT_NO_FATAL_FAILURE(StartSilentSession());
    // While the operation thread waits for the wake-up, the status comes at once, with the
    // operation still running.
    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    EXPECT_EQ(status.GetState().str(), "Initializing data session");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "InitializeDataSession done") == 1 && m_modem.IsIdle(); }, 30000));
    EXPECT_EQ(m_device.Count(""), 5u);
    EXPECT_NE(Log().find("Wakeup time out"), std::string::npos);
    EXPECT_EQ(ArmedIn(&CModemComPort::GetManageModemTime), 30000);
    // Still silent at the re-armed time: the cycle fails and is armed again.
    ASSERT_NO_FATAL_FAILURE(RunManage());
    EXPECT_EQ(ArmedIn(&CModemComPort::GetManageModemTime), 30000);
    EXPECT_EQ(Counter(CModemCounters::MODEM_ERRORS), 2u);
    // The transmitter answers again: the cycle goes on.
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.silent = false;
        m_peer.date = "03/01/2026";
    }
    ASSERT_NO_FATAL_FAILURE(RunManage());
    EXPECT_GT(ArmedIn(&CModemComPort::GetDeliverModemDataTime), 0);
}

// A stop while the operation thread waits for a silent transmitter ends that wait at once: the
// wake-up does not go through its five attempts.
TEST_P(H2221, AStopEndsTheWaitOnASilentTransmitter) {
    ASSERT_NO_FATAL_FAILURE(StartSilentSession());
    EXPECT_TRUE(m_modem.StopModule());
    EXPECT_LT(m_device.Count(""), 5u);
    EXPECT_EQ(CountOf(Log(), "Operation thread ended"), 1u);
}

// A thousand reconfigurations while cycles run: the operation thread takes the new settings and
// reopens the port between exchanges; every text that reaches the buffer is a whole record.
TEST_P(H2221, AThousandReconfigurationsDuringDeliveries) {
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.date = "03/01/2026";
    }
    // The cycles are told done by their lines in the modem log, which the reconfigurations would
    // otherwise fill past its size and rotate: here it has no size limit.
    ASSERT_NO_FATAL_FAILURE(StartSession({{1, "Debug Settings", "Log Files Max Size", "-1"}}));
    std::atomic<int> loaded{0};
    {
        std::jthread reconfigure([&] {
            for (int i = 0; i < 1000; ++i) {
                if (m_modem.LoadConfig(&m_info)) ++loaded;
            }
        });
        for (int cycle = 0; cycle < 3; ++cycle) {
            m_modem.NotifyNewRecord(0);
            ASSERT_NO_FATAL_FAILURE(RunDelivery());
            ASSERT_NO_FATAL_FAILURE(RunManage());
        }
    }
    EXPECT_EQ(loaded.load(), 1000);
    CString record;
    ASSERT_TRUE(m_modem.GetLastDataRecord(0, record));
    std::lock_guard<std::mutex> g(m_peer.lock);
    EXPECT_FALSE(m_peer.delivered.empty());
    for (const std::string& text : m_peer.delivered) EXPECT_EQ(text, record.str());
}

// The reports and queries with the transmitter's bad answers, each one exchange on an open port.
TEST_P(H2221, BadAnswersFailTheirExchangeWithAClearResult) {
    ASSERT_NO_FATAL_FAILURE(OpenOnly());
    const std::string model = GetParam().model;
    struct Row {
        const char* name;
        std::function<void(H2221Peer&)> setUp;
        bool ok;
        const char* logged;  // "" when nothing particular
    };
    const std::vector<Row> rows = {
        {"a good report", [](H2221Peer&) {}, true, ""},
        {"missing lines", [](H2221Peer& p) { p.statusEdit = [](auto& l) { l.resize(12); }; }, false,
         "Response time out"},
        {"a wrong label", [](H2221Peer& p) { p.statusEdit = [](auto& l) { l[2] = "Timed Buffer Count=5"; }; }, false,
         "Response Error index 2: Timed Buffer Count=5"},
        {"a prompt glued to a value line",
         [](H2221Peer& p) { p.statusEdit = [](auto& l) { l[1] = ">" + l[1]; }; }, false, "Response Error index 1: >"},
        {"one line short of the model's last", [](H2221Peer& p) { p.statusEdit = [](auto& l) { l.pop_back(); }; },
         false, "Response time out"},
        {"an error to the query", [](H2221Peer& p) { p.replies["Transmitter"] = "ERR busy\r\n"; }, false,
         "Read transmitter state failed"},
        {"silence", [](H2221Peer& p) { p.silent = true; }, false, "Read transmitter state failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> g(m_peer.lock);
            m_peer.statusEdit = nullptr;
            m_peer.replies.clear();
            m_peer.silent = false;
            row.setUp(m_peer);
        }
        const size_t logLines = kelptest::LogLines().size();
        const CSystemTime before = CSystemTime::GetCurrentTime();
        EXPECT_EQ(m_modem.UpdateH2221Status() != FALSE, row.ok);
        const CSystemTime after = CSystemTime::GetCurrentTime();
        const auto lines = kelptest::LogLines();
        bool found = *row.logged == '\0';
        for (size_t i = logLines; i < lines.size(); ++i) found = found || lines[i].text.find(row.logged) == 0;
        EXPECT_TRUE(found) << row.logged;
        // The status time is that of the request, also when the query failed.
        CSystemTime statusTime;
        CString texts[CModemH2221::STATUS_TEXT_COUNT];
        m_modem.GetStatusCache(statusTime, texts);
        EXPECT_GE(statusTime.DiffMs(before), 0);
        EXPECT_LE(statusTime.DiffMs(after), 0);
        if (row.ok) {
            EXPECT_EQ(texts[CModemH2221::STATUS_TIME_TO_NEXT_TX].str(), "none");
        }
    }
    // Model 2.2 waits for index 16; the other models end at 15 and leave that line for nothing.
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.statusEdit = [](auto& l) { l.resize(16); };
        m_peer.replies.clear();
        m_peer.silent = false;
    }
    EXPECT_EQ(m_modem.UpdateH2221Status() != FALSE, model != "2.2");

    // "No transmissions since power-up" ends the transmit report at once.
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.statusEdit = nullptr;
    }
    EXPECT_TRUE(m_modem.UpdateH2221TransmitStatus());
    EXPECT_EQ(Item("Last Tx Status"), "No transmissions since power-up");
    EXPECT_EQ(Item("Last Tx Fwd Power"), "");

    // A late answer is never taken for the next query.
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.replies["Date"] = "";
    }
    CString value;
    EXPECT_FALSE(m_modem.QueryH2221Value("Date", value));
    const DWORD received = Counter(CModemCounters::COMPORT_BYTES_RECEIVED);
    ASSERT_TRUE(m_device.Send("03/01/2026\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Counter(CModemCounters::COMPORT_BYTES_RECEIVED) > received; }));
    ASSERT_TRUE(m_modem.QueryH2221Value("Time", value));
    EXPECT_EQ(value.str(), "12:00:00.00");

    // 60 unsolicited lines: the 51st and later are dropped with "Buffer full"; the next exchange
    // starts from an empty queue.
    std::string flood;
    for (int i = 0; i < 60; ++i) flood += "noise " + std::to_string(i) + "\r\n";
    const DWORD before = Counter(CModemCounters::COMPORT_BYTES_RECEIVED);
    ASSERT_TRUE(m_device.Send(flood));
    ASSERT_TRUE(WaitUntil([&] { return Counter(CModemCounters::COMPORT_BYTES_RECEIVED) >= before + flood.size(); }));
    ASSERT_TRUE(WaitUntil([&] { return Logged("Buffer full"); }));
    ASSERT_TRUE(m_modem.QueryH2221Value("Transmitter", value));
    EXPECT_EQ(value.str(), "ENABLED");

    // The transmitter's date: valid from 2012 on; a date that does not parse is never valid.
    const struct {
        const char* date;
        bool valid;
    } dates[] = {{"12/31/2011", false}, {"01/01/2012", true}, {"13/45/2020", false}, {"00/00/0000", false},
                 {"ab/cd/efgh", false}};
    for (const auto& row : dates) {
        {
            std::lock_guard<std::mutex> g(m_peer.lock);
            m_peer.replies.clear();
            m_peer.date = row.date;
        }
        BOOL valid = !row.valid;
        EXPECT_TRUE(m_modem.ValidateH2221DateTime(valid)) << row.date;
        EXPECT_EQ(valid != FALSE, row.valid) << row.date;
    }
    EXPECT_NE(Log().find("DATE/Time not valid, need GPS sync"), std::string::npos);
    EXPECT_NE(Log().find("H2221Time: 2012-01-01T12:00:00.000Z"), std::string::npos);

    // An "ERR" answer to a script command fails the script, which still sends all its commands.
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.replies["TimedChannel=001"] = "ERR range\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(Load({{1, "H-2221 Config", "Configure H-2221", "true"}}));
    EXPECT_FALSE(m_modem.RunInitScript());
    EXPECT_TRUE(Logged("ERR range"));
    std::lock_guard<std::mutex> g(m_peer.lock);
    EXPECT_EQ(m_peer.settings.size(), 12u);  // 13 sent, the refused one not stored
}

// The GPS: the schedule around the given time, the position read into the GPS data (status 3 when
// the transmitter's GPS is off), and the activation that syncs only a GPS that is off.
TEST_P(H2221, GpsScheduleReadAndActivation) {
    ASSERT_NO_FATAL_FAILURE(OpenOnly({{1, "GPS", "Enable GPS Read", "true"}}));
    const CSystemTime at = m_clock.Now().Plus(600000);
    EXPECT_FALSE(m_modem.ScheduleGPSUpdate(at));  // no GPS session
    ASSERT_TRUE(m_modem.StartGPSSession(FALSE));
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(at));
    CSystemTime armed;
    ASSERT_TRUE(m_modem.GetActivateGPSTime(armed));
    EXPECT_EQ(at.DiffMs(armed), 65000);
    ASSERT_TRUE(m_modem.GetUpdateGPSTime(armed));
    EXPECT_EQ(at.DiffMs(armed), 5000);

    ASSERT_TRUE(m_modem.UpdateGPSData());
    CGPSData fix;
    m_modem.GetGPSData(&fix);
    EXPECT_EQ(fix.GetStatus(), 1);
    EXPECT_NEAR(fix.GetLatitude(), 45.51, 1e-5);
    EXPECT_NEAR(fix.GetLongitude(), -122.67, 1e-4);
    EXPECT_NEAR(fix.GetAltitude(), 12.5, 1e-6);

    // "Online": the activation sends nothing besides the wake-up and the reports.
    size_t from = m_device.CommandCount();
    ASSERT_TRUE(m_modem.ActivateGPS(TRUE));
    EXPECT_EQ(CommandsSince(from), (std::vector<std::string>{"", "Transmitter", "ReadStatus", "ReadGPS"}));

    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.gpsState = "Powered off";
    }
    ASSERT_TRUE(m_modem.UpdateGPSData());
    m_modem.GetGPSData(&fix);
    EXPECT_EQ(fix.GetStatus(), 3);
    from = m_device.CommandCount();
    ASSERT_TRUE(m_modem.ActivateGPS(TRUE));
    EXPECT_EQ(m_device.Count("MakeTimeSync"), 1u);
    EXPECT_TRUE(m_modem.ActivateGPS(FALSE));
    EXPECT_NE(Log().find("ActivateGPS(FALSE), GPS is allready off"), std::string::npos);

    // A position that does not convert: reading failed, status 2.
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.latitude = "45 degrees";
    }
    EXPECT_FALSE(m_modem.UpdateGPSData());
    m_modem.GetGPSData(&fix);
    EXPECT_EQ(fix.GetStatus(), 2);
    EXPECT_TRUE(Logged("Convert GPS values failed"));
}

// Settings out of their node's ranges (negative ones too) keep their defaults, with a warning, so
// they never reach a script line.
TEST_P(H2221, SettingsOutOfRangeKeepTheirDefaults) {
    ASSERT_NO_FATAL_FAILURE(Load({{1, "H-2221 Config", "Configure H-2221", "true"},
                                  {1, "H-2221 Config", "Timed Channel", "-7"},
                                  {1, "H-2221 Config", "Offset Time", "-60"},
                                  {1, "H-2221 Config", "GPS Sync Rate", "25"},
                                  {1, "H-2221 Config", "Timed Tx Interval", "3600"},
                                  {1, "Data Delivery", "Time Margin Before Tx", "-5"}}));
    auto settings = std::dynamic_pointer_cast<CH2221Settings>(m_modem.GetSettings());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->m_lTimedChannel, 0);
    EXPECT_EQ(settings->m_lOffsetTime, 0);
    EXPECT_EQ(settings->m_lGpsSyncRate, 12);
    EXPECT_EQ(settings->m_lTimeMarginBeforeTx, 120);
    EXPECT_TRUE(Logged("Setting out of range, default kept: "));
    const std::vector<CString> script = CModemH2221::BuildInitScript(*settings);
    ASSERT_EQ(script.size(), 13u);
    EXPECT_EQ(script[1].str(), "TimedTxInterval=01:00:00");
    EXPECT_EQ(script[2].str(), "OffsetTime=00:00:00");
    EXPECT_EQ(script[3].str(), "TimedChannel=000");
    for (const CString& line : script) EXPECT_EQ(line.Find('-'), -1) << line.str();
}

INSTANTIATE_TEST_SUITE_P(Models, H2221, ::testing::Values(Model{"1", 20}, Model{"2", 21}, Model{"2.2", 22}),
                         [](const auto& info) { return std::string("Model") + (info.param.type == 20 ? "1" : info.param.type == 21 ? "2" : "2_2"); });

// ---- the texts, as tables ----

TEST(H2221Texts, TimeSpans) {
    const struct {
        const char* text;
        int seconds;  // -1: does not parse
    } rows[] = {{"01:02:03:04", 93784}, {" 00:10:00 ", 600}, {"00:00:00", 0},  {"23:59:59", 86399},
                {"1:00:00", -1},        {"1:30", -1},        {"none", -1},     {"ab:cd:ef", -1},
                {"24:00:00", -1},       {"00:60:00", -1},    {"00:00:60", -1}, {"", -1},
                {"01-02-03", -1},       {"01:02:03:0x", -1}, {"+1:02:03", -1}, {"01:02:03:04:05", -1}};
    for (const auto& row : rows) {
        int seconds = 7;
        EXPECT_EQ(CModemH2221::ParseH2221TimeSpanSeconds(row.text, seconds) != FALSE, row.seconds >= 0) << row.text;
        EXPECT_EQ(seconds, row.seconds) << row.text;
    }
    EXPECT_EQ(CModemH2221::FormatTimeSpan(90061, TRUE).str(), "01:01:01:01");
    EXPECT_EQ(CModemH2221::FormatTimeSpan(90061, FALSE).str(), "01:01:01");
    EXPECT_EQ(CModemH2221::FormatTimeSpan(3600, FALSE).str(), "01:00:00");
    EXPECT_EQ(CModemH2221::FormatTimeSpan(86400, FALSE).str(), "00:00:00");
    EXPECT_EQ(CModemH2221::FormatTimeSpan(-5, FALSE).str(), "00:00:00");
}

TEST(H2221Texts, DatesAndTimes) {
    const struct {
        const char* date;
        const char* time;
        const char* iso;  // NULL: does not parse
    } rows[] = {{"03/01/2026", "12:34:56.78", "2026-03-01T12:34:56.780Z"},
                {" 02/29/2024 ", "00:00:00", "2024-02-29T00:00:00.000Z"},
                {"12/31/2011", "23:59:59:99", "2011-12-31T23:59:59.990Z"},
                {"00/00/0000", "00:00:00.00", nullptr},
                {"13/45/2020", "12:00:00", nullptr},
                {"02/30/2020", "12:00:00", nullptr},
                {"02/29/2023", "12:00:00", nullptr},
                {"3/1/2026", "12:00:00", nullptr},
                {"03/01/2026", "1:30", nullptr},
                {"03/01/2026", "ab:cd:ef", nullptr},
                {"03/01/2026", "24:00:00", nullptr},
                {"03/01/2026", "12:00:00.x", nullptr},
                {"none", "none", nullptr},
                {"", "", nullptr}};
    for (const auto& row : rows) {
        CSystemTime t = CSystemTime::GetDefaultTime();
        const BOOL ok = CModemH2221::ParseH2221DateTime(row.date, row.time, t);
        EXPECT_EQ(ok != FALSE, row.iso != nullptr) << row.date << " " << row.time;
        EXPECT_EQ(t.FormatISO8601(TRUE).str(), row.iso != nullptr ? row.iso : "2001-01-01T00:00:00.000Z");
    }
}

TEST(H2221Texts, DegreesMinutesSeconds) {
    CModemH2221 modem("1");
    const struct {
        const char* text;
        bool ok;
        float degrees;
    } rows[] = {{"45 30'36.0\"N", true, 45.51f},   {"45 30'36.0\"S", true, -45.51f}, {"-45 30'0\"S", true, 45.5f},
                {"-45 30'0\"", true, -45.5f},      {"122 40'12.0\" W", true, -122.67f},
                {"45", false, 0.0f},               {" 45 30'0\"", false, 0.0f},     {"45 30 0\"", false, 0.0f},
                {"45 30'0", false, 0.0f},          {"x 30'0\"", false, 0.0f},        {"45 y'0\"", false, 0.0f},
                {"45 30'z\"", false, 0.0f},        {"", false, 0.0f}};
    for (const auto& row : rows) {
        float degrees = 99.0f;
        EXPECT_EQ(modem.ParseDMSValue(row.text, degrees) != FALSE, row.ok) << row.text;
        EXPECT_NEAR(degrees, row.degrees, 1e-4) << row.text;
    }
}

TEST(H2221Texts, ScriptOfEachModel) {
    for (const char* model : {"1", "2", "2.2"}) {
        CH2221Settings settings(model);
        EXPECT_TRUE(CModemH2221::BuildInitScript(settings).empty());
        settings.m_bConfigureTransmitter = TRUE;
        settings.m_lTimedTxInterval = 86400;
        settings.m_lTimedChannel = 7;
        settings.m_lGpsSyncRate = 5;
        settings.m_lTimedEmptyBufferMode = 1;
        settings.m_lTimedInterleaver = 2;
        settings.m_lTimedWindowAlign = 1;
        const std::vector<CString> script = CModemH2221::BuildInitScript(settings);
        ASSERT_EQ(script.size(), 13u) << model;
        std::vector<std::string> texts;
        for (const CString& line : script) texts.push_back(line.str());
        const bool one = std::string(model) == "1";
        std::vector<std::string> expected = {"PlatformID=00000002", "TimedTxInterval=00:00:00", "OffsetTime=00:00:00",
                                             "TimedChannel=007",    "TimedBps=000",             "TimedWindowLength=000",
                                             "TimedWindowAlign=TOP", "TimedEmptyBufferMode=NULLS"};
        if (one) {
            expected.insert(expected.end(), {"TimedPreamble=S", "TimedInterleaver=N"});
        } else {
            expected.push_back("TimedBufferMode=CLEAR");
        }
        expected.insert(expected.end(), {"TimedDataFormat=A", "GPSSyncRate=05", one ? "TxPower=11.2" : "TxPower=05.6"});
        if (!one) expected.push_back("TxPowerL=01.4");
        EXPECT_EQ(texts, expected) << model;
    }
}

}  // namespace h2221_test
