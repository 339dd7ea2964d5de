// The AT-command exchange against a modem played on a pseudo-terminal, and the response parser.
#include <gtest/gtest.h>

#include "components/modem/modems/ModemAtCommand.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"

namespace at_command_test {

using namespace modems_test_support;

// Puts the AT exchange within reach of the tests: it counts ring indications before passing them
// on to the base class, and its modem management is a single long exchange, so a test can catch
// the operation thread waiting for a reply.
class CAtProbe : public CModemAtCommand {
public:
    CAtProbe() : CModemAtCommand("ModemManager") {}
    // Stops the module while the overrides and counters below still exist; in the base destructor,
    // virtual calls would no longer reach them.
    ~CAtProbe() override { StopModule(); }
    void OnModemRingIndicator() override {
        ++rings;
        CModemAtCommand::OnModemRingIndicator();
    }
    BOOL ManageModem() override {
        started.store(true);
        return SendModemCommand("AT", 60000);
    }
    std::atomic<int> rings{0};
    std::atomic<bool> started{false};
};

// Plays the modem on port 3. SetUp opens the port without starting the module, so exchanges run on
// the test's own thread unless a test calls StartModule.
class AtExchange : public ::testing::Test {
protected:
    void SetUp() override {
        platform::simboard::Reset();
        ASSERT_TRUE(m_device.ok());
        auto entry = LayoutModem("AT", "1", 50, 3, 0, 60);
        ASSERT_TRUE(m_modem.CreateFormat(entry.get(), m_config.pointer, nullptr));
        ASSERT_TRUE(m_modem.OpenPort());
    }
    void SetReply(const std::string& reply, bool echo) {
        std::lock_guard<std::mutex> g(m_lock);
        m_reply = reply;
        m_echo = echo;
    }
    // Called by the scripted device for each command it reads, possibly while a test sets the next
    // reply, hence the lock. With echo on, "AT" answered by "OK" gives "AT\r\n" and then the
    // reply; an empty reply without echo is silence.
    std::string Reply(const std::string& command) {
        std::lock_guard<std::mutex> g(m_lock);
        return (m_echo ? command + "\r\n" : std::string()) + m_reply;
    }
    ConfigManager m_config;
    std::mutex m_lock;
    std::string m_reply;
    bool m_echo = false;
    // Declared after the lock and the reply its callback uses, and before the modem: destruction
    // runs in reverse, so the modem goes first and the callback never outlives its data.
    ScriptedDevice m_device{3, [this](const std::string& c) { return Reply(c); }};
    CAtProbe m_modem;
};

TEST_F(AtExchange, ExchangesAsATable) {
    std::string flood;
    for (int i = 0; i < 200; ++i) flood += "+LINE:" + std::to_string(i) + "\r\n";
    // The expected lines leave out the echo, blank lines, ring indications and the final OK or
    // ERROR. Cases without a final result get 300 ms, because they must run into their time-out.
    const struct {
        const char* what;
        bool echo;
        std::string reply;
        DWORD timeout;
        BOOL result;
        std::vector<std::string> lines;
        int rings;
    } cases[] = {
        {"echo, one line, OK", true, "\r\n+CSQF:3\r\n\r\nOK\r\n", 5000, TRUE, {"+CSQF:3"}, 0},
        {"no echo, OK", false, "\r\nOK\r\n", 5000, TRUE, {}, 0},
        {"OK as a prefix", false, "OKAY\r\n", 5000, TRUE, {}, 0},
        {"ERROR", true, "\r\nERROR\r\n", 5000, FALSE, {}, 0},
        {"ERROR as a prefix", false, "ERRORS 5\r\n", 5000, FALSE, {}, 0},
        {"lower case is a line", false, "ok\r\n", 300, FALSE, {"ok"}, 0},
        {"ring during the exchange", false, "SBDRING\r\n+X:1\r\nOK\r\n", 5000, TRUE, {"+X:1"}, 1},
        {"silence", false, "", 300, FALSE, {}, 0},
        {"cut short", false, "+CSQF:3\r\n+CS", 300, FALSE, {"+CSQF:3"}, 0},
        {"garbage", false, std::string("\x01\xff\x7f zz\r\n\x1b[0m\r\nOK\r\n"), 5000, TRUE,
         {"\x01\xc3\xbf\x7f zz", "\x1b[0m"}, 0},  // received bytes are the characters U+0000..U+00FF
    };
    for (const auto& c : cases) {
        SetReply(c.reply, c.echo);
        const int ringsBefore = m_modem.rings.load();
        EXPECT_EQ(m_modem.SendModemCommand("AT+CSQF", c.timeout), c.result) << c.what;
        std::vector<std::string> lines;
        for (const CString& l : m_modem.GetResponses()) lines.push_back(l.str());
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(m_modem.rings.load() - ringsBefore, c.rings) << c.what;
        // Drops what a case left behind, such as the unfinished "+CS", which could otherwise run
        // into the first line of the next reply.
        m_modem.ClearReceiveBuffer();
    }
    // A flood keeps the first lines only.
    SetReply(flood + "OK\r\n", false);
    EXPECT_TRUE(m_modem.SendModemCommand("AT+FLOOD", 5000));
    ASSERT_EQ(m_modem.GetResponseCount(), CModemAtCommand::kMaxResponseLines);
    EXPECT_EQ(m_modem.GetResponses().back(), "+LINE:49");
    // The first line of an exchange.
    SetReply("\r\n+SBDREG:2\r\nOK\r\n", true);
    CString line;
    EXPECT_TRUE(m_modem.SendModemCommandGetLine("AT+SBDREG?", 5000, line));
    EXPECT_EQ(line, "+SBDREG:2");
    SetReply("\r\nOK\r\n", true);
    // A bare OK ends the exchange well but brings no line, so the call returns FALSE.
    EXPECT_FALSE(m_modem.SendModemCommandGetLine("AT", 5000, line));
}

TEST_F(AtExchange, ALateReplyNeverAnswersTheNextCommand) {
    SetReply("", false);
    EXPECT_FALSE(m_modem.SendModemCommand("AT+SLOW", 200));
    const DWORD received = m_modem.GetCounters().Get(CModemCounters::COMPORT_BYTES_RECEIVED);
    ASSERT_TRUE(m_device.Send("\r\n+SLOW:1\r\nOK\r\n"));
    // The late reply is 2 + 9 + 4 = 15 bytes. Waiting for them all ensures that the stale OK has
    // arrived before the next command goes out.
    ASSERT_TRUE(WaitUntil([&] {
        return m_modem.GetCounters().Get(CModemCounters::COMPORT_BYTES_RECEIVED) == received + 15;
    }));
    // ERROR differs from the stale OK, so a TRUE result would show that the old reply had answered
    // the new command.
    SetReply("\r\nERROR\r\n", false);
    EXPECT_FALSE(m_modem.SendModemCommand("AT+NEXT", 5000));
    EXPECT_EQ(m_modem.GetResponseCount(), 0);
}

TEST_F(AtExchange, AFailedWriteLeavesNoPendingCommand) {
    m_modem.Close();
    EXPECT_FALSE(m_modem.SendModemCommand("AT+ECHO", 5000));
    CString pending;
    EXPECT_FALSE(m_modem.GetPendingCommand(pending));
    // Were the command still pending, this text would pass for its echo and be dropped; being kept
    // as a response line shows that nothing is pending.
    m_modem.OnReceiveText("AT+ECHO\r\n");
    EXPECT_EQ(m_modem.GetResponseCount(), 1);
}

TEST_F(AtExchange, StopEndsAnExchangeWithASilentModem) {
    SetReply("", false);
    // Scheduled before the start, so the exchange is due as soon as the operation thread runs. The
    // stop waits until the device has read "AT", which places it inside the exchange.
    m_modem.ScheduleManageModem(CSystemTime::GetCurrentTime(), TRUE);
    ASSERT_TRUE(m_modem.StartModule());
    ASSERT_TRUE(WaitUntil([&] { return m_device.Count("AT") == 1; }));
    // The exchange waits up to 60 s; the stop ends it at once and the thread is joined in time.
    EXPECT_TRUE(m_modem.StopModule());
    EXPECT_FALSE(m_modem.IsPortOpen());
}

TEST_F(AtExchange, AReconfigurationReopensTheOpenPortWithTheNewLineSettings) {
    auto entry = LayoutModem("AT", "1", 50, 3, 0, 60);
    m_config.Serve(*entry, {{1, "COM Port Settings", "Baud Rate", "19200"}});
    ASSERT_TRUE(m_modem.StartModule());
    CXmlSensorInformation info;
    ASSERT_TRUE(m_modem.LoadConfig(&info));
    EXPECT_EQ(m_modem.GetSettings()->m_lBaudRate, 19200);
    // The operation thread reopens the port: the line speed is set inside the open, the port
    // counts as open once the open returned.
    EXPECT_TRUE(WaitUntil([&] {
        // Both descriptors refer to the same terminal, so the speed the modem sets is visible
        // through the peer's slave descriptor.
        termios t{};
        return ::tcgetattr(m_device.peer().slave(), &t) == 0 && ::cfgetospeed(&t) == B19200 &&
               m_modem.IsPortOpen();
    }));
    SetReply("\r\nOK\r\n", false);
    EXPECT_TRUE(m_modem.SendModemCommand("AT", 5000));
}

// The name ends at the first colon and must not be empty; later colons belong to the values.
// Commas separate values and spaces are kept. An empty value counts only when a comma follows it:
// "1,,2" gives three values, "1,2," two and "," one.
TEST(AtParser, ResponseLines) {
    const struct {
        const char* line;
        BOOL result;
        const char* name;
        std::vector<std::string> values;
    } cases[] = {
        {"+SBDIX: 0, 12, 1, 3, 25, 2", TRUE, "+SBDIX", {" 0", " 12", " 1", " 3", " 25", " 2"}},
        {"+SBDREG:", TRUE, "+SBDREG", {}},
        {"OK", FALSE, "", {}},
        {":1,2", FALSE, "", {}},
        {"+A:1,,2", TRUE, "+A", {"1", "", "2"}},
        {"+A:1,2,", TRUE, "+A", {"1", "2"}},
        {"+A:,", TRUE, "+A", {""}},
        {"+A:x:y", TRUE, "+A", {"x:y"}},
        {"", FALSE, "", {}},
    };
    for (const auto& c : cases) {
        // Stale contents show that the parser clears both outputs even when it returns FALSE.
        CString name = "stale";
        std::vector<CString> values{"stale"};
        EXPECT_EQ(CModemAtCommand::ParseResponseLine(c.line, name, values), c.result) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        std::vector<std::string> got;
        for (const CString& v : values) got.push_back(v.str());
        EXPECT_EQ(got, c.values) << c.line;
    }
    // Surrounding spaces and a sign are accepted; a fraction, an empty text or a number too large
    // for a long is refused.
    const struct {
        const char* text;
        BOOL ok;
        long value;
    } integers[] = {{" 12", TRUE, 12}, {"+3 ", TRUE, 3}, {"-1", TRUE, -1}, {"1.5", FALSE, 0}, {"", FALSE, 0},
                    {"x", FALSE, 0},   {"99999999999999999999", FALSE, 0}};
    for (const auto& c : integers) {
        long value = 0;
        EXPECT_EQ(CModemAtCommand::ReadInteger(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace at_command_test
