// The satellite transmitters' command exchange against a transmitter played on a pseudo-terminal:
// echo and answer rules, error lines, time-outs, the bounded line queue and a stop during a wait.
#include <gtest/gtest.h>

#include "components/modem/modems/ModemTransmitter.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace transmitter_test {

using namespace modems_test_support;

class CTxProbe : public CModemTransmitter {
public:
    CTxProbe() : CModemTransmitter("ModemManager") {}
    ~CTxProbe() override { StopModule(); }
    BOOL ManageModem() override {
        started.store(true);
        return SendModemCommand("RST", TRUE, TRUE, "OK", "ERR", 60000);
    }
    std::atomic<bool> started{false};
};

// The texts of the error-log lines written by the method since the last reset.
std::vector<std::string> Logged(const std::string& method) {
    std::vector<std::string> texts;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.method == method) texts.push_back(line.text);
    return texts;
}

const char* const kSend = "SendModemCommand(CString, BOOL, BOOL, CString, CString, int)";

class TransmitterExchange : public ::testing::Test {
protected:
    void SetUp() override {
        platform::simboard::Reset();
        ASSERT_TRUE(m_device.ok());
        auto entry = LayoutModem("TX", "1", 10, 3, 0, 20);
        ASSERT_TRUE(m_modem.CreateFormat(entry.get(), m_config.pointer, nullptr));
        ASSERT_TRUE(m_modem.OpenPort());
    }
    void SetReply(const std::string& reply) {
        std::lock_guard<std::mutex> g(m_lock);
        m_reply = reply;
    }
    std::string Reply(const std::string&) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_reply;
    }
    // Waits until the modem has received n more bytes than before.
    void WaitReceived(DWORD before, DWORD n) {
        ASSERT_TRUE(WaitUntil([&] {
            return m_modem.GetCounters().Get(CModemCounters::COMPORT_BYTES_RECEIVED) >= before + n;
        }));
    }
    ConfigManager m_config;
    std::mutex m_lock;
    std::string m_reply;
    ScriptedDevice m_device{3, [this](const std::string& c) { return Reply(c); }};
    CTxProbe m_modem;
};

TEST_F(TransmitterExchange, ExchangesAsATable) {
    const struct {
        const char* what;
        std::string reply;
        BOOL echoRequired;
        const char* expected;
        const char* errorPrefix;
        int timeout;
        BOOL result;
        const char* logged;  // the exchange's error-log text, "" for none
    } cases[] = {
        {"echo then OK", "ETX\r\nOK\r\n", TRUE, "OK", "ERR", 5000, TRUE, ""},
        {"OK before the echo is ignored", "OK\r\nETX\r\n", TRUE, "OK", "ERR", 300, FALSE, "Response time out"},
        {"OK before the echo, then echo and OK", "OK\r\nETX\r\nOK\r\n", TRUE, "OK", "ERR", 5000, TRUE, ""},
        {"no echo needed", "OK\r\n", FALSE, "OK", "ERR", 5000, TRUE, ""},
        {"ERR", "ETX\r\nERR\r\n", TRUE, "OK", "ERR", 5000, FALSE, "ERR"},
        {"a longer ERR line", "ETX\r\nERR: bad value\r\nOK\r\n", TRUE, "OK", "ERR", 5000, FALSE, "ERR: bad value"},
        {"ERR before the echo", "ERR\r\n", TRUE, "OK", "ERR", 5000, FALSE, "ERR"},
        {"no error prefix: ERR is ignored", "ETX\r\nERR\r\nOK\r\n", TRUE, "OK", "", 5000, TRUE, ""},
        {"empty expected: the echo is enough", "ETX\r\n", TRUE, "", "ERR", 5000, TRUE, ""},
        {"case matters", "ETX\r\nok\r\nEtx\r\n", TRUE, "OK", "ERR", 300, FALSE, "Response time out"},
        {"empty lines and garbage are ignored", std::string("\r\n\x01\xff\r\nETX\r\n\r\nOK\r\n"), TRUE, "OK", "ERR",
         5000, TRUE, ""},
        {"silence", "", TRUE, "OK", "ERR", 300, FALSE, "Response time out"},
        {"cut short", "ETX\r\nO", TRUE, "OK", "ERR", 300, FALSE, "Response time out"},
        {"a time-out already over before the write", "ETX\r\nOK\r\n", TRUE, "OK", "ERR", -1, FALSE,
         "Response time out"},
    };
    for (const auto& c : cases) {
        platform::simboard::Reset();
        SetReply(c.reply);
        EXPECT_EQ(m_modem.SendModemCommand("ETX", TRUE, c.echoRequired, c.expected, c.errorPrefix, c.timeout), c.result)
            << c.what;
        const std::vector<std::string> logged = Logged(kSend);
        if (*c.logged == '\0') {
            EXPECT_TRUE(logged.empty()) << c.what;
        } else {
            EXPECT_EQ(logged, std::vector<std::string>{c.logged}) << c.what;
        }
    }
    // The last case fails before any answer: the device may read its command after the call.
    EXPECT_TRUE(WaitUntil([&] { return m_device.Count("ETX") == std::size(cases); })) << m_device.Count("ETX");
}

TEST_F(TransmitterExchange, WithoutWaitingTheCommandIsSentAndTheCallFails) {
    SetReply("GPO=1\r\nOK\r\n");
    EXPECT_FALSE(m_modem.SendModemCommand("GPO=1", FALSE, TRUE, "OK", "ERR", 5000));
    EXPECT_EQ(Logged(kSend), std::vector<std::string>{"Error unknown"});
    EXPECT_TRUE(WaitUntil([&] { return m_device.Count("GPO=1") == 1; }));
}

TEST_F(TransmitterExchange, AFailedWriteIsReported) {
    m_modem.Close();
    EXPECT_FALSE(m_modem.SendModemCommand("ETX", TRUE, TRUE, "OK", "ERR", 5000));
    EXPECT_EQ(Logged(kSend), std::vector<std::string>{"Transmit failed"});
}

TEST_F(TransmitterExchange, TheQueueHoldsFiftyLinesAndLogsTheRest) {
    SetReply("");
    EXPECT_TRUE(m_modem.SendCommand("RST"));
    ASSERT_TRUE(WaitUntil([&] { return m_device.Count("RST") == 1; }));
    const DWORD before = m_modem.GetCounters().Get(CModemCounters::COMPORT_BYTES_RECEIVED);
    std::string flood;
    for (int i = 0; i < 60; ++i) flood += "L" + std::to_string(i % 10) + "\r\n";
    ASSERT_TRUE(m_device.Send(flood));
    WaitReceived(before, static_cast<DWORD>(flood.size()));
    // The bytes are counted before they are cut into lines: wait for the tenth dropped line.
    EXPECT_TRUE(WaitUntil([&] { return Logged("OnNewFrame(CString&)").size() >= 10; }));
    EXPECT_EQ(m_modem.GetResponseCount(), CModemTransmitter::kMaxResponseLines);
    EXPECT_EQ(Logged("OnNewFrame(CString&)"), std::vector<std::string>(10, "Buffer full"));
    // Oldest first; the count left after each take; -1 and an empty text when none waits.
    CString line;
    EXPECT_EQ(m_modem.GetResponse(line), 49);
    EXPECT_EQ(line, "L0");
    for (int i = 48; i >= 0; --i) EXPECT_EQ(m_modem.GetResponse(line), i);
    EXPECT_EQ(line, "L9");
    EXPECT_EQ(m_modem.GetResponse(line), -1);
    EXPECT_TRUE(line.IsEmpty());
}

TEST_F(TransmitterExchange, ALateReplyNeverAnswersTheNextCommand) {
    SetReply("");
    EXPECT_FALSE(m_modem.SendModemCommand("GCS", TRUE, TRUE, "OK", "ERR", 200));
    const DWORD before = m_modem.GetCounters().Get(CModemCounters::COMPORT_BYTES_RECEIVED);
    // The answer of the first command arrives late, with a partial line.
    ASSERT_TRUE(m_device.Send("GCS\r\nOK\r\nCT"));
    WaitReceived(before, 11);
    EXPECT_TRUE(WaitUntil([&] { return m_modem.GetResponseCount() == 2; }));
    SetReply("B\r\n");
    // "CTB" is only complete when the old partial text was kept; the queue and the partial text are
    // emptied before the write, so the new command sees neither.
    EXPECT_FALSE(m_modem.SendModemCommand("CTB", TRUE, TRUE, "OK", "ERR", 300));
    EXPECT_EQ(m_modem.GetResponseCount(), 0);  // the "B" line was read and ignored
}

TEST_F(TransmitterExchange, OpeningAndClosingEmptyTheQueue) {
    m_modem.OnReceiveText("A\r\nB\r\npart");
    EXPECT_EQ(m_modem.GetResponseCount(), 2);
    m_modem.Close();
    EXPECT_EQ(m_modem.GetResponseCount(), 0);
    m_modem.OnReceiveText("C\r\n");
    ASSERT_TRUE(m_modem.OpenPort());
    EXPECT_EQ(m_modem.GetResponseCount(), 0);
    m_modem.OnReceiveText("D\r\n");
    CString line;
    EXPECT_EQ(m_modem.GetResponse(line), 0);
    EXPECT_EQ(line, "D");  // nothing of "part" was kept
}

TEST_F(TransmitterExchange, AStopEndsAWaitOnASilentTransmitter) {
    SetReply("");
    m_modem.ScheduleManageModem(CSystemTime::GetCurrentTime(), TRUE);
    ASSERT_TRUE(m_modem.StartModule());
    ASSERT_TRUE(WaitUntil([&] { return m_device.Count("RST") == 1; }));
    // The exchange would wait 60 s; the stop ends it and the thread is joined in time.
    EXPECT_TRUE(m_modem.StopModule());
    EXPECT_FALSE(m_modem.IsPortOpen());
}

}  // namespace transmitter_test
