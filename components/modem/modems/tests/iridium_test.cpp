// The Iridium SBD modem against an SBD modem played on a pseudo-terminal (echo on and off), on a
// clock and a tick the test moves.
#include <gtest/gtest.h>

#include <deque>

#include "components/modem/modems/ModemIridiumSbd.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace iridium_test {

using namespace modems_test_support;

// The SBD modem's side of the dialogues.
class SbdModem {
public:
    std::string operator()(const std::string& command) {
        std::lock_guard<std::mutex> g(m_lock);
        const std::string echo = echoOn ? command + "\r\n" : std::string();
        if (m_awaitingText) {
            m_awaitingText = false;
            written.push_back(command);
            return echo + "0\r\n\r\nOK\r\n";
        }
        if (command == "AT*R1" || command == "AT+SBDMTA=1" || command == "AT*F") return echo + "\r\nOK\r\n";
        if (command == "AT+CSQF") return echo + "\r\n+CSQF:4\r\n\r\nOK\r\n";
        if (command == "AT+SBDREG?") return echo + "\r\n+SBDREG:" + std::to_string(regStatus) + "\r\n\r\nOK\r\n";
        if (command == "AT+SBDREG") {
            regStatus = 2;
            return echo + "\r\n+SBDREG:2,0\r\n\r\nOK\r\n";
        }
        if (command == "AT+SBDD0") return echo + "\r\n0\r\n\r\nOK\r\n";
        if (command == "AT+SBDWT") {
            m_awaitingText = true;
            return echo + "\r\nREADY\r\n";
        }
        if (command == "AT+SBDIX") {
            std::string reply = "+SBDIX: 0, 7, 0, 0, 0, 0";
            if (!sessions.empty()) {
                reply = sessions.front();
                sessions.pop_front();
            }
            return echo + "\r\n" + reply + "\r\n\r\nOK\r\n";
        }
        if (command == "AT+SBDRT") return echo + "\r\n+SBDRT:\r\n" + mtText + "\r\nOK\r\n";
        if (command == "AT+SBDDET") return echo + "\r\n+SBDDET:0,0\r\n\r\nOK\r\n";
        return echo + "\r\nERROR\r\n";
    }
    void Sessions(std::initializer_list<std::string> replies) {
        std::lock_guard<std::mutex> g(m_lock);
        sessions.assign(replies.begin(), replies.end());
    }
    std::vector<std::string> Written() {
        std::lock_guard<std::mutex> g(m_lock);
        return written;
    }
    std::mutex m_lock;
    bool echoOn = true;
    int regStatus = 0;
    std::deque<std::string> sessions;
    std::string mtText = "status";
    std::vector<std::string> written;

private:
    bool m_awaitingText = false;
};

class CTestIridium : public CModemIridiumSbd {
public:
    std::atomic<ULONGLONG> tick{1000};

protected:
    ULONGLONG GetTickMs() override { return tick.load(); }
};

class CEchoHandler : public IModemCommandHandler {
public:
    LONG HandleCommand(CModemComPort*, const CString& command, CString& answer) override {
        answer = command;
        answer.MakeReverse();
        return 0;
    }
    void DoPendingReset() override {}
    // Stands for the password masking of the real handler.
    CString ShownCommand(const CString& command) override { return "shown(" + command + ")"; }
};

class Iridium : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        platform::simboard::Reset();
        m_sbd.echoOn = GetParam();
        ASSERT_TRUE(m_device.ok());
        m_entry = LayoutModem("IR9602", "12", 60, 3, 0, 10);
        m_modem.SetClock(m_clock.AsClock());
        m_modem.SetCommandHandler(&m_handler);
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, nullptr));
    }
    // Reads the node with the values and starts the module; the modem is then warming up.
    void Start(std::initializer_list<NodeValue> values) {
        std::vector<NodeValue> all = {{1, "Debug Settings", "Enable Debug Log", "true"},
                                      {1, "Power Settings", "Warm up Time", "1"},
                                      {1, "Modem Settings", "Retransmission Interval", "10"},
                                      {1, "Modem Settings", "Radio Operation Timeout", "2"}};
        all.insert(all.end(), values.begin(), values.end());
        Serve(all);
        CXmlSensorInformation info;
        ASSERT_TRUE(m_modem.LoadConfig(&info));
        ASSERT_TRUE(m_modem.StartModule());
        ASSERT_TRUE(WaitUntil([&] { return m_modem.IsPowerOn() && Scheduled(); }));
    }
    void Serve(const std::vector<NodeValue>& values) {
        CString nodeID = "IR9602-12";
        m_config.standIn->nodes[nodeID] = ModemNode(*m_entry, {});
        // ModemNode takes an initializer list; apply the values one by one on the packed node.
        for (const NodeValue& v : values) {
            CNodeConfigReader reader;
            VARIANT var;
            VariantInit(&var);
            auto& packed = m_config.standIn->nodes[nodeID];
            varclass_detail::BytesToVariant(packed.data(), packed.size(), &var);
            ASSERT_TRUE(RetrieveVARClass(&reader, &var));
            VariantClear(&var);
            CXmlProperty* property = reader.FindProperty(v.configCategory, v.category, v.name);
            ASSERT_NE(property, nullptr) << v.name;
            ASSERT_TRUE(property->SetInstanceValue(0, v.value, FALSE));
            packed = config_standin::PackNode(&reader);
        }
    }
    bool Scheduled() {
        CSystemTime t;
        return m_modem.GetManageModemTime(t) != FALSE;
    }
    // Moves the clock past the ManageModem schedule and waits until the pass ran and the thread waits.
    void RunManageModem() {
        CSystemTime due;
        ASSERT_TRUE(m_modem.GetManageModemTime(due));
        // Counted before the clock moves: the thread may run the pass as soon as it sees the time
        // (a wake still pending from its own last schedule), before the signal below.
        const size_t runs = CountOf(Log(), "ManageModem done");
        const LONGLONG ahead = due.DiffMs(m_clock.Now());
        if (ahead > 0) m_clock.Advance(ahead);
        m_modem.SignalScheduleChanged();
        ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "ManageModem done") > runs && m_modem.IsIdle(); }))
            << "idle " << m_modem.IsIdle() << ", modem log:\n" << Log();
    }
    // Warms up and initialises the modem.
    void Initialise() {
        RunManageModem();
        ASSERT_TRUE(m_modem.IsModemInitialised());
    }
    // A written message brings its session at once: waits until n sessions ran and the thread waits.
    void WaitSessions(size_t n) {
        ASSERT_TRUE(WaitUntil([&] { return m_device.Count("AT+SBDIX") >= n && m_modem.IsIdle(); }));
        EXPECT_EQ(m_device.Count("AT+SBDIX"), n);
    }
    std::string Log() { return ModemLog("IR9602-12"); }

    FakeClock m_clock;
    ConfigManager m_config;
    SbdModem m_sbd;
    ScriptedDevice m_device{3, [this](const std::string& c) { return m_sbd(c); }};
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CEchoHandler m_handler;
    CTestIridium m_modem;
};

TEST_P(Iridium, InitialisesRegistersAndSendsAMessageInOneSession) {
    Start({});
    Initialise();
    EXPECT_EQ(m_device.Commands(), (std::vector<std::string>{"AT*R1", "AT+SBDMTA=1", "AT+SBDREG?", "AT+SBDREG",
                                                             "AT+SBDREG?", "AT+CSQF"}));
    EXPECT_EQ(m_modem.GetSignalStrength(), 4);
    EXPECT_NE(Log().find("RegisterNetwork to network OK"), std::string::npos);
    EXPECT_FALSE(m_modem.IsRegistrationNeeded());

    // 341 characters are refused before any command; 340 go out.
    const size_t commands = m_device.CommandCount();
    EXPECT_FALSE(m_modem.DeliverModemData(CString(std::string(341, 'b'))));
    EXPECT_EQ(m_device.CommandCount(), commands);
    const std::string text340(340, 'a');
    ASSERT_TRUE(m_modem.DeliverModemData(CString(text340)));
    EXPECT_EQ(m_sbd.Written(), (std::vector<std::string>{text340}));
    WaitSessions(1);
    EXPECT_FALSE(m_modem.IsTransmissionPending());
}

TEST_P(Iridium, SessionFailuresAreRetriedUpToTheLimitThenTheNextRequestInitialisesAgain) {
    Start({{1, "Modem Settings", "Retransmission Attempts", "5"}});
    Initialise();
    // MO status 5 with OK, five values, a value that is not a number: all failed sessions.
    m_sbd.Sessions({"+SBDIX: 5, 1, 0, 0, 0, 0", "+SBDIX: 0, 1, 0, 0, 0", "+SBDIX: 0, x, 0, 0, 0, 0",
                    "+SBDIX: 18, 1, 0, 0, 0, 0", "+SBDIX: 32, 1, 2, 0, 0, 0", "+SBDIX: 35, 1, 2, 0, 0, 0"});
    const size_t errorsBefore = kelptest::LogLines().size();
    ASSERT_TRUE(m_modem.DeliverModemData("record"));
    for (int session = 1; session <= 6; ++session) {
        if (session == 1) {
            WaitSessions(1);
        } else {
            RunManageModem();
        }
        ASSERT_EQ(m_device.Count("AT+SBDIX"), static_cast<size_t>(session));
        EXPECT_EQ(Scheduled(), session < 6) << session;
    }
    const std::string log = Log();
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(CountOf(log, "HandleTransmission failed, rescheduling retry(" + std::to_string(i) + " of 5)"), 1u);
    EXPECT_EQ(CountOf(log, "HandleTransmission retry limit reached"), 1u);
    bool limitLine = false;
    for (size_t i = errorsBefore; i < kelptest::LogLines().size(); ++i)
        limitLine |= kelptest::LogLines()[i].text == "Transmission retry limit reached";
    EXPECT_TRUE(limitLine);
    EXPECT_FALSE(m_modem.IsModemInitialised());

    // A ring while idle: ManageModem now, the modem is initialised again and the session runs.
    const size_t radioOn = m_device.Count("AT*R1");
    ASSERT_TRUE(m_device.Send("SBDRING\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return m_device.Count("AT+SBDIX") == 7 && m_modem.IsIdle(); }));
    EXPECT_EQ(m_device.Count("AT*R1"), radioOn + 1);
    EXPECT_EQ(m_modem.GetRetryCounter(), 0);
}

TEST_P(Iridium, QueuedMessagesBringAnotherSessionAndCommandsAreAnsweredByMessage) {
    Start({});
    Initialise();
    // A received message (MT status 1) and three more queued at the network.
    m_sbd.Sessions({"+SBDIX: 0, 1, 1, 4, 6, 3"});
    ASSERT_TRUE(m_modem.DeliverModemData("record"));
    // The queued count asks for another session at once; the command is answered by a message,
    // which brings one more.
    ASSERT_TRUE(WaitUntil([&] { return m_device.Count("AT+SBDIX") >= 3 && m_modem.IsIdle(); }));
    EXPECT_EQ(m_device.Count("AT+SBDRT"), 1u);
    // The echo and the log lines show the command as the handler shows it (passwords masked).
    EXPECT_EQ(m_sbd.Written(), (std::vector<std::string>{"record", "RSP:shown(status):sutats"}));
    EXPECT_NE(Log().find("From Modem: shown(status)"), std::string::npos);
    EXPECT_NE(Log().find("Handle Command:shown(status)"), std::string::npos);
    EXPECT_EQ(Log().find("From Modem: status"), std::string::npos);
}

// A command's answer "RSP:shown(<command>):<reversed command>" is 12 + 2n characters for a
// command of n: 164 characters give 340, which go out; 165 give 342, which the modem refuses. The
// refusal fails the command request: one "Modem Errors", its modem-log and error-log lines, and no
// message is written.
TEST_P(Iridium, AnAnswerTheModemRefusesFailsTheCommandRequest) {
    Start({});
    Initialise();
    auto modemErrors = [&] {
        CModemStatus status;
        m_modem.GetModemStatus(status);
        for (int i = 0; i < status.GetStatusItemCount(); ++i)
            if (status.GetStatusItem(i)->GetName() == "Modem Errors") return std::string(status.GetStatusItem(i)->GetValue());
        return std::string("missing");
    };
    auto failedLine = [] {
        for (const kelptest::LogLine& line : kelptest::LogLines())
            if (line.method == "OnCommandRequest()" && line.text == "HandleCommandRequest failed") return true;
        return false;
    };

    const std::string fits(164, 'c');
    {
        std::lock_guard<std::mutex> g(m_sbd.m_lock);
        m_sbd.mtText = fits;
    }
    m_sbd.Sessions({"+SBDIX: 0, 1, 1, 4, 164, 0"});
    ASSERT_TRUE(m_modem.DeliverModemData("record"));
    // The answer brings the second session, which runs once the request is over.
    ASSERT_TRUE(WaitUntil([&] { return m_device.Count("AT+SBDIX") >= 2 && m_modem.IsIdle(); }));
    const std::string answer = "RSP:shown(" + fits + "):" + fits;
    ASSERT_EQ(answer.size(), 340u);
    EXPECT_EQ(m_sbd.Written(), (std::vector<std::string>{"record", answer}));
    EXPECT_EQ(CountOf(Log(), "HandleCommandRequest failed"), 0u);
    EXPECT_FALSE(failedLine());
    EXPECT_EQ(modemErrors(), "0");

    const std::string tooLong(165, 'd');
    {
        std::lock_guard<std::mutex> g(m_sbd.m_lock);
        m_sbd.mtText = tooLong;
    }
    m_sbd.Sessions({"+SBDIX: 0, 2, 1, 5, 165, 0"});
    ASSERT_TRUE(m_device.Send("SBDRING\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "HandleCommandRequest failed") == 1 && failedLine() && m_modem.IsIdle(); }))
        << Log();
    EXPECT_EQ(CountOf(Log(), "Write SBD Text message > 340 bytes"), 1u);
    EXPECT_EQ(m_sbd.Written(), (std::vector<std::string>{"record", answer}));
    EXPECT_EQ(modemErrors(), "1");
}

TEST_P(Iridium, SleepKeepsPowerWhileManagingAndWithContinuousPower) {
    Start({});
    // Warming up: ManageModem is scheduled, the power stays on.
    m_modem.PrepareForSleep();
    EXPECT_TRUE(m_modem.IsPowerOn());
    Initialise();
    m_modem.PrepareForSleep();
    EXPECT_FALSE(m_modem.IsPowerOn());
    EXPECT_EQ(m_device.Count("AT+SBDDET"), 1u);
    EXPECT_EQ(m_device.Count("AT*F"), 1u);
    m_modem.RecoverFromSleep();
    EXPECT_TRUE(m_modem.IsPowerOn());
    EXPECT_TRUE(Scheduled());
}

TEST_P(Iridium, ContinuousPowerNeverPowersDown) {
    Start({{1, "Power Settings", "Continuous Power", "true"}});
    Initialise();
    m_modem.PrepareForSleep();
    EXPECT_TRUE(m_modem.IsPowerOn());
    EXPECT_EQ(m_device.Count("AT+SBDDET"), 0u);
}

TEST_P(Iridium, ADeniedRegistrationIsNotTried) {
    m_sbd.regStatus = 3;
    Start({});
    RunManageModem();
    EXPECT_EQ(m_device.Count("AT+SBDREG"), 0u);
    EXPECT_NE(Log().find("RegisterNetwork failed"), std::string::npos);
    EXPECT_TRUE(m_modem.IsRegistrationNeeded());
    EXPECT_TRUE(m_modem.IsModemInitialised());  // the radio is on; registration is asked again later
}

TEST_P(Iridium, LostLinkRequestsTheResetOnceAndOnlyWhileSessionsFail) {
    Start({});
    Initialise();
    HANDLE reset = CreateEvent(nullptr, FALSE, FALSE, "__EvDoCriticalReset__");
    ASSERT_NE(reset, nullptr);
    // Nothing wanted: however long the silence, no reset.
    m_modem.tick.fetch_add(20000ULL * 1000);
    EXPECT_FALSE(m_modem.CheckModem());
    // A message that never goes out: the count starts with it.
    m_sbd.Sessions({"+SBDIX: 32, 1, 0, 0, 0, 0"});
    ASSERT_TRUE(m_modem.DeliverModemData("record"));
    WaitSessions(1);
    m_modem.tick.fetch_add(10799ULL * 1000);
    EXPECT_FALSE(m_modem.RebootIfLostCommunication());
    m_modem.tick.fetch_add(1000);
    EXPECT_TRUE(m_modem.RebootIfLostCommunication());
    EXPECT_EQ(WaitForSingleObject(reset, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // The count starts again from the request.
    EXPECT_FALSE(m_modem.RebootIfLostCommunication());
    EXPECT_EQ(WaitForSingleObject(reset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // A successful session stops it.
    RunManageModem();
    m_modem.tick.fetch_add(20000ULL * 1000);
    EXPECT_FALSE(m_modem.RebootIfLostCommunication());
    CloseHandle(reset);
}

TEST_P(Iridium, SettingsOutOfRangeKeepTheirDefaults) {
    const size_t before = kelptest::LogLines().size();
    Serve({{1, "Power Settings", "Warm up Time", "5000"}, {1, "Modem Settings", "Retransmission Attempts", "7"}});
    CXmlSensorInformation info;
    ASSERT_TRUE(m_modem.LoadConfig(&info));
    bool warned = false;
    for (size_t i = before; i < kelptest::LogLines().size(); ++i)
        warned |= kelptest::LogLines()[i].text == "Setting out of range, default kept: Warm up Time=5000";
    EXPECT_TRUE(warned);
    ASSERT_TRUE(m_modem.StartModule());
    ASSERT_TRUE(WaitUntil([&] { return Scheduled(); }));
    CSystemTime due;
    m_modem.GetManageModemTime(due);
    EXPECT_EQ(due.DiffMs(m_clock.Now()), 5000);  // the default warm-up of 5 s
}

INSTANTIATE_TEST_SUITE_P(EchoOnAndOff, Iridium, ::testing::Values(true, false));

}  // namespace iridium_test
