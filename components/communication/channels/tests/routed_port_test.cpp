// A routed COM port on a pseudo-terminal instrument: what the instrument sends is cut by the
// port's message format and delimiter, what the PC sends goes to the instrument; the queue holds ten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/communication/channels/RoutedComPort.h"
#include "components/communication/channels/tests/ChannelTestPeer.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "xmlmodel/XmlLayoutCommunication.h"

namespace routed_port_test {

using namespace channel_peer;
namespace sb = platform::simboard;
using kelptest::PseudoTerminalPeer;
using kelptest::WaitUntil;

constexpr long kComPort = 3;

// Each test gets a fresh fixture, so the pseudo-terminal member exists before SetUp() runs and the
// assertion there stops a test whose instrument could not be opened.
class RoutedPort : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_instrument.ok());
        // Auto-reset and initially unset: a successful wait consumes the signal, so a second
        // successful wait proves that the port set the event again.
        m_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override { CloseHandle(m_event); }

    // Sets the port up as the layout would (no configuration manager: the settings keep their
    // defaults, changed here) and opens it.
    void OpenPort(CRoutedComPort& port, long format, long delimiter, bool log = false) {
        // The settings are written between SetupFromRoutingPort() and LoadConfig(). LoadConfig()
        // is expected to fail here and must leave them standing, because OpenPort() then opens the
        // line with them.
        CXmlLayoutRoutingPort entry;
        entry.m_ComPort.SetInt(kComPort);
        entry.m_RoutingID.SetInt(2);
        port.SetupFromRoutingPort(entry, CComInterfacePtr<IConfigManager>());
        CRoutedComPortSettings* s = port.GetSettings();
        s->m_lMessageFormat = format;
        s->m_lCustomFormatDelimiter = delimiter;
        s->m_lFlowControl = 0;
        s->m_lRxIdleTime = 0;
        s->m_lTxIdleTime = 0;
        s->m_lWakeupCharDelay = 0;
        s->m_bEnableDebugLog = log ? TRUE : FALSE;
        EXPECT_FALSE(port.LoadConfig()) << "no node without a configuration manager";
        port.SetEvent(m_event);
        ASSERT_TRUE(port.OpenPort());
    }

    // Collects messages until `count` have come (or the wait ends).
    static std::vector<std::string> Messages(CRoutedComPort& port, size_t count) {
        // Each poll drains the whole queue, so the result can hold more than `count` messages.
        // When the wait ends early the shorter list is returned, and the caller's comparison fails
        // instead of hanging.
        std::vector<std::string> got;
        WaitUntil([&] {
            CString text;
            while (port.GetMessage(text) >= 0) got.push_back(text.str());
            return got.size() >= count;
        });
        return got;
    }

    PseudoTerminalPeer m_instrument{kComPort};
    HANDLE m_event = nullptr;
};

struct CutRow {
    const char* name;
    long format;
    long delimiter;
    std::string sent;
    std::vector<std::string> messages;
    std::string held;  // what must not have come as a message yet
};

TEST_F(RoutedPort, CutsByFormatAndDelimiter) {
    const std::string frame = Frame(1, '1', "<Obs/>");
    // In the framed rows the text outside the marks is discarded: the leading "0", the trailing CR
    // LF, and in the second row everything before the last start mark. In the line rows the
    // delimiter stays part of the message.
    const std::vector<CutRow> rows = {
        {"framed after a wake-up character", 1, 0, "0" + frame + "\r\n", {frame}, ""},
        {"framed, restarted by a second start mark", 1, 0, "noise{{++!!cut" + frame, {frame}, ""},
        {"lines, CR LF", 2, 0, "a 1\r\nb 2\r\n", {"a 1\r\n", "b 2\r\n"}, ""},
        {"lines, CR", 2, 1, "a\rb\r", {"a\r", "b\r"}, ""},
        {"lines, LF", 2, 2, "abc\nabc\r", {"abc\n"}, "abc\r"},
        {"lines, undefined delimiter is CR LF", 2, 7, "x\ny\r\n", {"x\ny\r\n"}, ""},
    };
    // Every row opens a new port on the same instrument, so the Close() at the end of the loop
    // body has to come before the next row's OpenPort().
    for (const CutRow& row : rows) {
        CRoutedComPort port;
        OpenPort(port, row.format, row.delimiter);
        ASSERT_TRUE(m_instrument.Send(row.sent)) << row.name;
        EXPECT_EQ(Messages(port, row.messages.size()), row.messages) << row.name;
        if (!row.held.empty()) {
            // The held text completes with the next delimiter.
            ASSERT_TRUE(m_instrument.Send("\n"));
            // With LF as delimiter a CR is ordinary text: the held "abc\r" and the "\n" sent now
            // come out as the single message "abc\r\n".
            EXPECT_EQ(Messages(port, 1), std::vector<std::string>{row.held + "\n"}) << row.name;
        }
        port.Close();
    }
}

TEST_F(RoutedPort, RawBlocksGoAsBase64) {
    CRoutedComPort port;
    OpenPort(port, CRoutedComPort::kFormatRaw, 0);
    // Six bytes, built in pieces: the explicit length and the separate zero keep C string handling
    // from cutting the data, and "AB" stands apart because both letters are hex digits that would
    // extend the \xFF escape.
    const std::string bytes = std::string("\x01\x02\xFF", 3) + std::string(1, '\0') + "AB";
    ASSERT_TRUE(m_instrument.Send(bytes));
    std::string joined;
    // The line may deliver the bytes in several blocks, each with its own Base64 text, so every
    // message is decoded by itself and only the joined bytes are compared.
    ASSERT_TRUE(WaitUntil([&] {
        CString text;
        while (port.GetMessage(text) >= 0) joined += Unbase64(text.str());
        return joined.size() >= bytes.size();
    }));
    EXPECT_EQ(joined, bytes);

    // From the PC: Base64 decoded onto the line, no wake-up character.
    ASSERT_TRUE(port.Transmit(Base64("\x10\x20raw").c_str()));
    // Five bytes are expected; a wake-up character would show up as a "0" in front of \x10.
    EXPECT_EQ(m_instrument.Receive(5), "\x10\x20raw");
}

TEST_F(RoutedPort, QueueHoldsTenAndThePcSideSendsAfterTheWakeupChar) {
    CRoutedComPort port;
    OpenPort(port, CRoutedComPort::kFormatLines, 2, true);
    std::string lines;
    for (int i = 0; i < 11; ++i) lines += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(m_instrument.Send(lines));
    // The logged buffer error shows that the eleventh line has been handled. Reading before it
    // could free a place and let that line in.
    ASSERT_TRUE(WaitUntil([&] { return ReadLog("Routed_DJ450-3.txt").find("OnBufferError(1)") != std::string::npos; }));
    EXPECT_EQ(WaitForSingleObject(m_event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CString text;
    EXPECT_EQ(port.GetMessage(text), 9);
    EXPECT_EQ(text.str(), "line 0\n");
    EXPECT_EQ(WaitForSingleObject(m_event, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "set again: nine remain";
    port.ClearMessages();
    EXPECT_EQ(port.GetMessage(text), -1);

    // From the PC: the wake-up character "0" first (the default), then the text as it is.
    ASSERT_TRUE(port.Transmit(CString("cmd\xC2\xB0\r\n")));
    // The CString holds the degree sign as two UTF-8 bytes, the line carries it as the single byte
    // B0: with the "0" in front that makes seven bytes.
    EXPECT_EQ(m_instrument.Receive(7), "0cmd\xB0\r\n");
    // Changed on the open port, and the next Transmit() must follow it without a reopen.
    port.GetSettings()->m_bSendWakeupChar = FALSE;
    ASSERT_TRUE(port.Transmit("plain\r\n"));
    EXPECT_EQ(m_instrument.Receive(7), "plain\r\n");

    // Idle once reception has ended (idle times 0 here).
    ASSERT_TRUE(WaitUntil([&] { return port.IsIdle() != FALSE; }));
    const std::string log = ReadLog("Routed_DJ450-3.txt");
    for (const char* line : {"Open(3,115200,8,1,0,0,0,1,0), 2, 1\r\n",
                             "CheckForFrame()\r\n", "OnNewFrame(CString&)\r\n", "GetMessage(CString&)\r\n",
                             "Transmit()\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(RoutedPort, AnEndlessFrameOrLineIsDroppedAtTheBufferLimit) {
    CRoutedComPort port;
    OpenPort(port, CRoutedComPort::kFormatFramed, 0, true);
    // A start mark plus a full buffer of text without an end mark, six characters over the limit,
    // so the port must give the data up.
    const std::string endless = "{{++!!" + std::string(CRoutedComPort::kMaxReceiveBuffer, 'x');
    ASSERT_TRUE(m_instrument.Send(endless));
    // The next frame is sent after the drop has been logged, so its arrival shows that the port
    // found its way back to normal reception.
    ASSERT_TRUE(WaitUntil([&] { return ReadLog("Routed_DJ450-3.txt").find("OnFrameError(1)") != std::string::npos; }));
    const std::string frame = Frame(9, '1', "<after/>");
    ASSERT_TRUE(m_instrument.Send(frame));
    EXPECT_EQ(Messages(port, 1), std::vector<std::string>{frame});
}

}  // namespace routed_port_test
