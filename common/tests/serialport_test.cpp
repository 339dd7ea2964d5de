// The serial port against a pseudo-terminal peer: line settings, transmit and receive through the
// receiver thread, flow control, modem lines and power on the simulated board, the comport log.
#include <gtest/gtest.h>
#include <termios.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/FileUtils.h"
#include "common/SerialPort.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace sb = platform::simboard;
using kelptest::PseudoTerminalPeer;
using kelptest::WaitUntil;

namespace {

// Records what the receiver thread hands over.
class RecordingPort : public CSerialPort {
public:
    // Closing has to happen here and not be left to the base class. The receiver thread calls the
    // overrides below, and they use members that are destroyed before the base destructor runs.
    ~RecordingPort() override { Close(); }

    // Runs on the receiver thread. The callback is called with m_lock held, so it must not call
    // All, Texts, Calls or OnText, which take the same non-recursive mutex.
    void OnReceiveText(const CString& text) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_texts.push_back(text.str());
        m_all += text.str();
        if (m_onText) m_onText(text.str());
    }
    // An atomic counter is enough here, since the count is not tied to the recorded texts.
    void OnNullReceived() override { ++m_nulls; }

    std::string All() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_all;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }
    int Nulls() const { return m_nulls.load(); }
    HANDLE PortHandle() const { return m_hPort.load(); }
    // Counts deliveries, not bytes: one long burst can arrive as several.
    size_t Calls() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts.size();
    }
    // Taking the lock means that a callback already running has finished before it is replaced.
    // After OnText(nullptr) returns, the old one can no longer touch variables it captured.
    void OnText(std::function<void(const std::string&)> f) {
        std::lock_guard<std::mutex> g(m_lock);
        m_onText = std::move(f);
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
    std::string m_all;
    std::atomic<int> m_nulls{0};
    std::function<void(const std::string&)> m_onText;
};

class SerialPortTest : public ::testing::Test {
protected:
    // The peer is a member, so it is already constructed when the board state is reset. A failed
    // assertion here skips the test body.
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_peer.ok());
    }

    // Flow control is 0 for none, 1 for XON/XOFF and 2 for RTS/CTS. The first of the three
    // trailing flags selects RS-422.
    BOOL OpenPlain(CSerialPort& port, long flow = 0) {
        return port.Open(kPort, 9600, 8, ONESTOPBIT, NOPARITY, flow, FALSE, FALSE, FALSE);
    }

    // Reads from the log folder a port uses when no other one is set. A file that cannot be opened
    // gives an empty string, so a search for expected text then fails.
    static std::string ReadLog(const char* name) {
        std::ifstream f(platform::DevicePathToHost(CString("\\SD Card\\Logs\\CommunicationManager\\") + name),
                        std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    static constexpr unsigned kPort = 3;
    PseudoTerminalPeer m_peer{kPort};
};

TEST_F(SerialPortTest, OpensWithTheLineSettingsAndClosesCleanly) {
    struct Case {
        long baud;
        BYTE bits;
        long stop;
        long parity;
        long flow;
        speed_t speed;
        tcflag_t cflagSet;
        tcflag_t cflagClear;
        tcflag_t iflagSet;
    };
    // Each row gives the settings passed to Open, then the speed, the control flags that must be
    // on, those that must be off, and the input flags. Mark parity shows up as PARENB, PARODD and
    // CMSPAR together.
    const Case cases[] = {
        {9600, 8, ONESTOPBIT, NOPARITY, 0, B9600, CS8, PARENB | CSTOPB | CRTSCTS, 0},
        {19200, 7, TWOSTOPBITS, EVENPARITY, 1, B19200, CS7 | PARENB | CSTOPB, PARODD | CRTSCTS, IXON | IXOFF | INPCK},
        {115200, 8, ONESTOPBIT, ODDPARITY, 2, B115200, CS8 | PARENB | PARODD | CRTSCTS, CSTOPB, INPCK},
        {4800, 7, ONESTOPBIT, MARKPARITY, 0, B4800, CS7 | PARENB | PARODD | CMSPAR, CSTOPB, INPCK},
    };
    const size_t handlesBefore = platform::OpenHandleCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        RecordingPort port;
        ASSERT_TRUE(port.Open(kPort, c.baud, c.bits, c.stop, c.parity, c.flow, FALSE, FALSE, FALSE));
        EXPECT_EQ(port.GetOpenPort(), 3);
        // Terminal settings belong to the device and not to one descriptor, so reading them
        // through the peer's slave side shows what Open set.
        termios t;
        ASSERT_EQ(tcgetattr(m_peer.slave(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        // A pseudo-terminal keeps CS8 and no parity generation whatever it is told; the rest sticks.
        const tcflag_t kept = ~static_cast<tcflag_t>(CSIZE | PARENB);
        // Size and parity-enable bits are masked out on both sides. For the 19200 row, CS7 |
        // PARENB | CSTOPB shrinks to CSTOPB alone.
        EXPECT_EQ(t.c_cflag & c.cflagSet & kept, c.cflagSet & kept);
        EXPECT_EQ(t.c_cflag & c.cflagClear & kept, 0u);
        DCB dcb;
        // The DCB reports the requested byte size and parity, which the terminal flags above
        // cannot confirm.
        ASSERT_TRUE(GetCommState(port.PortHandle(), &dcb));
        EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(c.baud));
        EXPECT_EQ(dcb.ByteSize, c.bits);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.StopBits, c.stop);
        EXPECT_EQ(dcb.fOutX, c.flow == 1 ? 1u : 0u);
        // RTS is handed to the handshake only with flow 2; otherwise it is simply kept on.
        EXPECT_EQ(dcb.fRtsControl, c.flow == 2 ? DWORD(RTS_CONTROL_HANDSHAKE) : DWORD(RTS_CONTROL_ENABLE));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), c.iflagSet);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "raw bytes both ways";
        port.Close();
        EXPECT_EQ(port.GetOpenPort(), 0);
        port.Close();  // a closed port: nothing happens
    }
    // Four rounds of opening and closing must leave the handle count where it began.
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
}

TEST_F(SerialPortTest, TransmitsAndReceivesEightBitText) {
    RecordingPort port;
    ASSERT_TRUE(OpenPlain(port));
    ASSERT_TRUE(port.Transmit("POLL\r\n"));
    EXPECT_EQ(m_peer.Receive(6), "POLL\r\n");
    // U+00B0 goes out as the one byte 0xB0; a character above U+00FF as '?'.
    ASSERT_TRUE(port.Transmit("25\xC2\xB0" "C \xE2\x82\xAC"));
    // Six bytes: 2, 5, 0xB0, C, a space and the question mark. The literal is split because a C
    // straight after \xB0 would be read as another hex digit.
    EXPECT_EQ(m_peer.Receive(6), "25\xB0" "C ?");
    // Raw bytes with NULs inside go out whole.
    const BYTE raw[] = {0x1B, 0x00, 0xFF, 0x0D};
    EXPECT_EQ(port.WriteBytes(raw, 4), 4);
    // The length is given explicitly, since a string made from the bare literal would end at the
    // NUL.
    EXPECT_EQ(m_peer.Receive(4), std::string("\x1B\x00\xFF\x0D", 4));

    // The reverse direction: the single byte 0xB5 is handed over as the two UTF-8 bytes C2 B5.
    ASSERT_TRUE(m_peer.Send("T=21.5\xB5\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return port.All() == "T=21.5\xC2\xB5\r\n"; })) << port.All();

    port.Close();
    EXPECT_FALSE(port.Transmit("x")) << "a closed port sends nothing";
    EXPECT_EQ(port.WriteBytes(raw, 4), 0);
}

TEST_F(SerialPortTest, SplitsReceivedDataAtNulBytesAndKeepsSplitReadsInOrder) {
    RecordingPort port;
    ASSERT_TRUE(OpenPlain(port));

    // "A", NUL, NUL, "B", NUL: two texts, and one NUL that did not end a text.
    ASSERT_TRUE(m_peer.Send(std::string("A\0\0B\0", 5)));
    // Waiting for the second text also settles the NUL count, because the lone NUL lies before "B"
    // in the stream.
    ASSERT_TRUE(WaitUntil([&] { return port.Calls() == 2; }));
    EXPECT_EQ(port.Texts(), (std::vector<std::string>{"A", "B"}));
    // The first NUL ends "A" and the third ends "B". Only the second has no text in front of it.
    EXPECT_EQ(port.Nulls(), 1);

    // A line that arrives in pieces, and a burst far beyond one read, come out whole and in order.
    std::string burst;
    for (int i = 0; burst.size() < 23000; ++i) burst += "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(m_peer.Send("abc"));
    // Waiting for "abc" before sending the rest makes sure the line really reaches the port in two
    // pieces.
    ASSERT_TRUE(WaitUntil([&] { return port.All() == "ABabc"; }));
    ASSERT_TRUE(m_peer.Send("def\r\n" + burst));
    // The 10 is the length of "ABabcdef" plus CR and LF. Using >= lets surplus bytes fail in the
    // comparison below and not as a time-out.
    ASSERT_TRUE(WaitUntil([&] { return port.All().size() >= 10 + burst.size(); }));
    EXPECT_EQ(port.All(), "ABabcdef\r\n" + burst);
    // "A", "B" and "abc" account for three deliveries, so more than four means the last send took
    // at least two.
    EXPECT_GT(port.Calls(), 4u) << "a burst this long takes several reads";
}

TEST_F(SerialPortTest, CloseWhileDataArrivesEndsTheReceiver) {
    // Whether Close meets a delivery in progress depends on timing, so the attempt is repeated.
    for (int round = 0; round < 5; ++round) {
        RecordingPort port;
        ASSERT_TRUE(OpenPlain(port));
        const int flags = fcntl(m_peer.master(), F_GETFL);
        fcntl(m_peer.master(), F_SETFL, flags | O_NONBLOCK);  // a full line must not block the writer
        // Declared after the port, so if an assertion leaves the round early the writer is stopped
        // and joined before the port is destroyed.
        std::jthread writer([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                ssize_t n = write(m_peer.master(), "0123456789\r\n", 12);
                (void)n;
                std::this_thread::yield();
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return port.Calls() > 0; }));
        port.Close();
        // The count is taken while the writer is still sending. If the receiver outlived Close,
        // the count would grow before the comparison below.
        size_t calls = port.Calls();
        writer.request_stop();
        writer.join();
        // The peer is shared by all rounds, so its descriptor gets its blocking mode back.
        fcntl(m_peer.master(), F_SETFL, flags);
        EXPECT_EQ(port.Calls(), calls) << "nothing is delivered after Close returned";
    }
}

TEST_F(SerialPortTest, AReceiveHandlerMayCloseAndReopenThePort) {
    RecordingPort port;
    ASSERT_TRUE(OpenPlain(port));
    std::atomic<int> closes{0};
    // This handler runs on the receiver thread, so the Close inside it is called by the very
    // thread it ends, and a thread cannot join itself.
    port.OnText([&](const std::string& text) {
        if (text.find("bye") != std::string::npos) {
            port.Close();
            ++closes;
        }
    });
    ASSERT_TRUE(m_peer.Send("bye"));
    // The counter rises only after Close has returned, so both conditions together mean the
    // handler got through it.
    ASSERT_TRUE(WaitUntil([&] { return closes.load() == 1 && port.GetOpenPort() == 0; }));
    port.OnText(nullptr);
    // The ended receiver is joined by the next open; the port works again.
    ASSERT_TRUE(OpenPlain(port));
    ASSERT_TRUE(m_peer.Send("again"));
    // The recorded text spans both sessions, hence "bye" followed by "again".
    ASSERT_TRUE(WaitUntil([&] { return port.All() == "byeagain"; }));
}

TEST_F(SerialPortTest, OpenFailuresLeaveThePortClosed) {
    const size_t handlesBefore = platform::OpenHandleCount();
    {
        RecordingPort port;
        // Logging starts before any open, so that the failures themselves are written to the file.
        port.StartComportLog(TRUE, "fail.txt", -1);
        // No tty for COM5.
        EXPECT_FALSE(port.Open(5, 9600, 8, ONESTOPBIT, NOPARITY, 0, FALSE, FALSE, FALSE));
        // A baud rate of 0 cannot be set: the failed open is logged as a transmit entry, the handle closed.
        EXPECT_FALSE(port.Open(kPort, 0, 8, ONESTOPBIT, NOPARITY, 0, FALSE, FALSE, FALSE));
        EXPECT_EQ(port.GetOpenPort(), 0);
        // Port 9 has no mode; port 2 has no RS-422 mode.
        EXPECT_FALSE(port.Open(9, 9600, 8, ONESTOPBIT, NOPARITY, 0, FALSE, FALSE, FALSE));
        EXPECT_FALSE(port.Open(2, 9600, 8, ONESTOPBIT, NOPARITY, 0, TRUE, FALSE, FALSE));
        std::string log = ReadLog("fail.txt");
        EXPECT_NE(log.find("[Tx "), std::string::npos);
        EXPECT_NE(log.find("Failed to init com states"), std::string::npos);
        // One entry each for port 9 and for RS-422 on port 2. The two earlier failures happen at
        // other steps.
        EXPECT_EQ(Count(log, "Failed to set comport mode"), 2u);
    }
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
    // The port is free again for the next holder; a second holder is refused while it is open.
    RecordingPort first, second;
    ASSERT_TRUE(OpenPlain(first));
    EXPECT_FALSE(OpenPlain(second));
    EXPECT_EQ(second.GetOpenPort(), 0);
}

TEST_F(SerialPortTest, PortModeAndWakeupSetTheBoardsBits) {
    struct Case {
        long port;
        // In the wake-up table below this field carries the on/off flag instead of the RS-422
        // choice.
        BOOL rs422;
        BOOL result;
        DWORD reg;  // 0: no driver call
        BYTE set;
        BYTE clear;
    };
    // A mode that needs no switching succeeds without a driver call, as for port 4 or RS-232 on
    // port 2. A port or mode that does not exist fails, also without one.
    const Case modes[] = {
        {1, TRUE, TRUE, 0x200000, 0x02, 0},   {1, FALSE, TRUE, 0x200000, 0, 0x02},
        {7, TRUE, TRUE, 0x300000, 0x04, 0},   {8, FALSE, TRUE, 0x300000, 0, 0x20},
        {4, TRUE, TRUE, 0, 0, 0},             {2, FALSE, TRUE, 0, 0, 0},
        {5, TRUE, FALSE, 0, 0, 0},            {9, FALSE, FALSE, 0, 0, 0},
        {0, FALSE, FALSE, 0, 0, 0},
    };
    const Case wakeups[] = {
        {1, TRUE, TRUE, 0x600000, 0x01, 0},  {2, TRUE, TRUE, 0x600000, 0x08, 0},
        {3, FALSE, TRUE, 0x600000, 0, 0x02}, {5, TRUE, TRUE, 0x900000, 0x01, 0},
        {6, TRUE, TRUE, 0x900000, 0x04, 0},  {7, FALSE, TRUE, 0x900000, 0, 0x10},
        {8, TRUE, TRUE, 0x900000, 0x20, 0},  {4, TRUE, TRUE, 0, 0, 0},
        {9, TRUE, FALSE, 0, 0, 0},
    };
    RecordingPort port;
    // The driver input holds the register address in its first three bytes, lowest first, then the
    // bits to set at offset 4 and the bits to clear at offset 5. For port 1 in RS-422 mode,
    // 0x200000 arrives as 00 00 20, with set 02 and clear 00. A failed assertion leaves only this
    // lambda, so the remaining cases still run.
    auto check = [&](const Case& c, BOOL result) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " flag " << c.rs422);
        EXPECT_EQ(result, c.result);
        std::vector<sb::Call> calls = sb::RecordedCalls("KIP1");
        if (c.reg == 0) {
            EXPECT_TRUE(calls.empty());
            return;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, 0x42009u);
        ASSERT_GE(calls[0].input.size(), 6u);
        EXPECT_EQ(calls[0].input[0] | (calls[0].input[1] << 8) | (calls[0].input[2] << 16), c.reg);
        EXPECT_EQ(calls[0].input[4], c.set);
        EXPECT_EQ(calls[0].input[5], c.clear);
    };
    for (const Case& c : modes) {
        // Clearing before each case lets the check expect exactly one call and read it at index 0.
        sb::ClearRecordedCalls("KIP1");
        check(c, port.SetPortMode(c.port, c.rs422));
    }
    for (const Case& c : wakeups) {
        sb::ClearRecordedCalls("KIP1");
        check(c, port.SetWakeupSource(c.port, c.rs422));
    }
    // Ports 5, 6 and 8 set their bits one after another while port 7 clears 0x10, giving 0x25.
    // Each call must leave the bits of the other ports alone.
    EXPECT_EQ(sb::GetAddressByte(0x900000), 0x01 | 0x04 | 0x20);

    // Without the kernel I/O proxy every mode call fails, port 4 too; its wake-up still succeeds,
    // and port 4 opens (it has neither step).
    sb::FailOpen("KIP1");
    // The fault is active only during construction. The calls below still fail after it is
    // cleared, so the port does not retry opening the proxy later.
    RecordingPort noProxy;
    sb::ClearFaults("KIP1");
    EXPECT_FALSE(noProxy.SetPortMode(4, FALSE));
    EXPECT_FALSE(noProxy.SetPortMode(1, FALSE));
    EXPECT_TRUE(noProxy.SetWakeupSource(4, TRUE));
    EXPECT_FALSE(noProxy.SetWakeupSource(1, TRUE));
    EXPECT_FALSE(OpenPlain(noProxy));
    // Port 4 needs a peer of its own, since the fixture provides one for port 3 only.
    PseudoTerminalPeer usb(4);
    EXPECT_TRUE(noProxy.Open(4, 115200, 8, ONESTOPBIT, NOPARITY, 0, FALSE, TRUE, FALSE));
}

TEST_F(SerialPortTest, PowerGoesThroughTheBoardMicrocontroller) {
    RecordingPort port;
    sb::ClearRecordedCalls("MSP1");
    ASSERT_TRUE(port.SetPortPower(3, TRUE));
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOn) << "COM3 is the microcontroller's port 2";
    std::vector<sb::Call> calls = sb::RecordedCalls("MSP1");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, 0x420D9u);  // select (drops a pending request)
    EXPECT_EQ(calls[1].code, 0x420D5u);  // request power after 0 ms
    EXPECT_EQ(calls[1].input[0], 2);

    ASSERT_TRUE(port.SetPortPower(3, FALSE));
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOff);
    calls = sb::RecordedCalls("MSP1");
    // The records were not cleared in between, so these are the two calls for switching on plus
    // two for switching off.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].code, 0x420DDu);

    // A delay of 3600000 ms, one hour, keeps the request pending, so the board state can be
    // checked before any power change happens.
    ASSERT_TRUE(port.SetPortModeByNumber(8, 3600000, 1));
    EXPECT_EQ(sb::GetPortPower(6).state, sb::kPortPending);
    calls = sb::RecordedCalls("MSP1");
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[5].input[0], 6);
    ASSERT_GE(calls[5].input.size(), 8u);
    // The delay sits in bytes 4 to 7, lowest first: 3600000 is 0x36EE80, sent as 80 EE 36 00.
    EXPECT_EQ(calls[5].input[4] | (calls[5].input[5] << 8) | (calls[5].input[6] << 16) | (calls[5].input[7] << 24),
              3600000);

    sb::ClearRecordedCalls("MSP1");
    EXPECT_TRUE(port.SetPortPower(4, TRUE)) << "the USB port has no power switch";
    EXPECT_FALSE(port.SetPortPower(9, TRUE));
    EXPECT_FALSE(port.SetPortModeByNumber(0, 0, 1));
    // Whether the port has no switch or does not exist, the microcontroller must not be contacted.
    EXPECT_TRUE(sb::RecordedCalls("MSP1").empty());

    // With the power request made to fail, the error has to reach the caller as FALSE.
    sb::FailCall("MSP1", 0x420D5u);
    EXPECT_FALSE(port.SetPortPower(1, TRUE));
    sb::ClearFaults("MSP1");
}

TEST_F(SerialPortTest, ModemLinesLiveInTheBoardStateForPseudoTerminals) {
    RecordingPort port;
    sb::ClearSerialLineChanges(kPort);
    BOOL set = TRUE;
    EXPECT_FALSE(port.SetRts(TRUE)) << "closed port";
    EXPECT_FALSE(port.GetModemStatus(MS_CTS_ON, set));

    ASSERT_TRUE(OpenPlain(port));
    // Opening without flow control raises both output lines, which is the starting state for the
    // pulse below.
    EXPECT_EQ(sb::GetSerialLines(kPort) & (sb::kLineRts | sb::kLineDtr), sb::kLineRts | sb::kLineDtr);
    // An RTS pulse is seen by the peer however short it was.
    ASSERT_TRUE(port.SetRts(FALSE));
    ASSERT_TRUE(port.SetRts(TRUE));
    ASSERT_TRUE(port.SetDtr(FALSE));
    std::vector<sb::SerialLineChange> changes = sb::SerialLineChanges(kPort);
    ASSERT_GE(changes.size(), 3u);
    // Opening the port may have recorded changes of its own, so the three made here are counted
    // from the end of the list.
    const size_t n = changes.size();
    // Each entry holds the state of both lines after a change: RTS dropped leaves DTR, RTS raised
    // gives both, and DTR dropped leaves RTS.
    EXPECT_EQ(changes[n - 3].lines, sb::kLineDtr);
    EXPECT_EQ(changes[n - 2].lines, sb::kLineRts | sb::kLineDtr);
    EXPECT_EQ(changes[n - 1].lines, sb::kLineRts);
    EXPECT_LE(changes[n - 3].ms, changes[n - 2].ms);

    // The peer raises CTS and RING.
    ASSERT_TRUE(port.GetModemStatus(MS_CTS_ON, set));
    EXPECT_FALSE(set);
    sb::SetSerialInputLines(kPort, sb::kLineCts | sb::kLineRing, true);
    ASSERT_TRUE(port.GetModemStatus(MS_CTS_ON, set));
    EXPECT_TRUE(set);
    // The mask may name several lines at once; with neither of them raised the answer is FALSE.
    ASSERT_TRUE(port.GetModemStatus(MS_DSR_ON | MS_RLSD_ON, set));
    EXPECT_FALSE(set);
    ASSERT_TRUE(port.GetModemStatus(MS_RING_ON, set));
    EXPECT_TRUE(set);
    sb::SetSerialInputLines(kPort, sb::kLineCts, false);
    ASSERT_TRUE(port.GetModemStatus(MS_CTS_ON, set));
    EXPECT_FALSE(set);

    port.Close();
    EXPECT_EQ(sb::GetSerialLines(kPort) & (sb::kLineRts | sb::kLineDtr), 0u) << "the lines drop at close";
}

TEST_F(SerialPortTest, HardwareFlowWaitsForCts) {
    RecordingPort port;
    // CTS is lowered before the port opens, so there is no moment in which a write could slip out.
    sb::SetSerialInputLines(kPort, sb::kLineCts, false);
    ASSERT_TRUE(OpenPlain(port, 2));
    // CTS off: nothing leaves within the write time-out.
    EXPECT_FALSE(port.Transmit("ab"));
    EXPECT_EQ(m_peer.Drain(50), "");
    sb::SetSerialInputLines(kPort, sb::kLineCts, true);
    EXPECT_TRUE(port.Transmit("cd"));
    // Receiving exactly "cd" also shows that the refused "ab" was not kept and sent once CTS came
    // on.
    EXPECT_EQ(m_peer.Receive(2), "cd");
}

TEST_F(SerialPortTest, ShortWritesAreRetriedOnceUnderXonXoffOnly) {
    {
        RecordingPort port;
        port.StartComportLog(TRUE, "xon.txt", -1);
        ASSERT_TRUE(OpenPlain(port, 1));
        // Output stopped as by an XOFF from the peer; the retry forces XON and sends the rest.
        ASSERT_EQ(tcflow(m_peer.slave(), TCOOFF), 0);
        // The write finds the output stopped, and only the forced XON lets it finish. Success here
        // therefore depends on the single retry.
        ASSERT_TRUE(port.Transmit("hello"));
        EXPECT_EQ(m_peer.Receive(5), "hello");
        // The retry must send only what is still missing, so nothing may follow the five bytes.
        EXPECT_EQ(m_peer.Drain(100), "") << "no byte goes out twice";
        port.Close();
        std::string log = ReadLog("xon.txt");
        EXPECT_NE(log.find("Forcing Xon and try again"), std::string::npos) << log;
    }
    {
        RecordingPort port;
        port.StartComportLog(TRUE, "plain.txt", -1);
        ASSERT_TRUE(OpenPlain(port, 0));
        ASSERT_EQ(tcflow(m_peer.slave(), TCOOFF), 0);  // the line stops sending
        // Without XON/XOFF there is no retry, so the stopped line makes the write fail.
        EXPECT_FALSE(port.Transmit("abc"));
        // The stop belongs to the shared terminal, not to this port, so it is lifted again before
        // closing.
        ASSERT_EQ(tcflow(m_peer.slave(), TCOON), 0);
        port.Close();
        std::string log = ReadLog("plain.txt");
        EXPECT_EQ(log.find("Forcing Xon"), std::string::npos);
        EXPECT_NE(log.find("ERROR: Transmit failed. Message size = 3, byte written = 0"), std::string::npos) << log;
        m_peer.Drain(50);
    }
}

TEST_F(SerialPortTest, ComportLogJoinsPiecesOfOneDirection) {
    RecordingPort port;
    port.StartComportLog(TRUE, "COM3.txt", -1);
    port.StartComportLog(TRUE, "COM3.txt", -1);  // already on: no second start entry
    ASSERT_TRUE(OpenPlain(port));
    ASSERT_TRUE(port.Transmit("first "));
    ASSERT_TRUE(port.Transmit("second"));
    ASSERT_TRUE(m_peer.Send("answer"));
    ASSERT_TRUE(WaitUntil([&] { return port.All() == "answer"; }));
    // Starts a new entry even if it comes quickly, because received data was logged in between.
    ASSERT_TRUE(port.Transmit("after rx"));
    // The next piece comes after the 300 ms in which pieces of one direction join.
    const DWORD sent = GetTickCount();
    // Unsigned subtraction keeps the elapsed time right even if the tick counter wraps during the
    // wait.
    ASSERT_TRUE(WaitUntil([&] { return GetTickCount() - sent > 300; }));
    ASSERT_TRUE(port.Transmit("late"));
    port.StartComportLog(FALSE, "COM3.txt", -1);
    ASSERT_TRUE(port.Transmit("not logged"));

    std::string log = ReadLog("COM3.txt");
    EXPECT_EQ(Count(log, "Start comport log\r\n"), 1u);
    EXPECT_NE(log.find("Open Port (Index = 3, BaudRate = 9600, BitCount = 8, StopBits = 0, iParity = 0, "
                       "FlowControl = 0, RS422nRS232 = 0)\r\n"),
              std::string::npos);
    // Two transmits in quick succession share one header, and their texts follow each other
    // without a line break.
    EXPECT_NE(log.find("]:\r\nfirst second\r\n[Rx "), std::string::npos) << log;
    EXPECT_NE(log.find("]:\r\nanswer\r\n[Tx "), std::string::npos) << log;
    EXPECT_NE(log.find("]:\r\nafter rx\r\n[Tx "), std::string::npos) << log;
    // The three headers belong to "first second", "after rx" and "late".
    EXPECT_EQ(Count(log, "[Tx "), 3u);
    EXPECT_EQ(Count(log, "[Event "), 3u);  // start, open, disabled
    EXPECT_NE(log.find("Logging disabled by user\r\n"), std::string::npos);
    EXPECT_EQ(log.find("not logged"), std::string::npos);
    // The header carries the UTC time with milliseconds.
    size_t at = log.find("[Tx ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 4 characters of "[Tx " and the 23 of a time such as 2024-06-01T08:00:00.250, which
    // leaves the closing Z and bracket.
    EXPECT_EQ(log.substr(at + 4 + 23, 3), "Z]:");
}

TEST_F(SerialPortTest, ComportLogGoesToTheOwnersFolderAndRotates) {
    RecordingPort port;
    port.SetComportLogFolder("SD Card\\Logs\\SerialSensorService");
    port.StartComportLog(TRUE, "S1_Comport.txt", 200);
    // Ten texts of 40 characters make 400 bytes even without headers, twice the limit of 200, so
    // the file has to rotate at least once. The port was never opened, so logging does not depend
    // on that.
    for (int i = 0; i < 10; ++i) port.WriteComportLog("0123456789012345678901234567890123456789", FALSE, FALSE);
    EXPECT_TRUE(FileExists("SD Card\\Logs\\SerialSensorService\\S1_Comport.txt"));
    EXPECT_TRUE(FileExists("SD Card\\Logs\\SerialSensorService\\_old_S1_Comport.txt"));
    // The limit applies to the current file, which must stay within 200 bytes after the rotation.
    EXPECT_LE(GetFileLength("SD Card\\Logs\\SerialSensorService\\S1_Comport.txt"), 200);
    // A file name that would leave the folder is refused.
    port.StartComportLog(TRUE, "..\\escape.txt", -1);
    // After the refused name there is no fallback to the earlier log file: writing fails as well.
    EXPECT_FALSE(port.WriteComportLog("x", FALSE, FALSE));
}

}  // namespace
