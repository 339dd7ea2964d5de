// Serial ports of the platform: the port a device setting names, exclusive opens, the read
// time-out forms, the bounded wait for received bytes, and the errors of the comm calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "platform/comms/serial.h"
#include "platform/device/settings.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace {

std::string Read(HANDLE h, DWORD count) {
    std::string buffer(count, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer.data(), count, &got, nullptr));
    buffer.resize(got);
    return buffer;
}

HANDLE OpenCom(const char* name) {
    return CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(SerialPlatformTest, OpensThePortItsSettingNamesOnceAtATime) {
    kelptest::PseudoTerminalPeer peer(6);
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(platform::DeviceSetting("COM6"), peer.slavePath());

    EXPECT_EQ(OpenCom("COM7:"), INVALID_HANDLE_VALUE) << "no setting, no port";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    platform::SetDeviceSetting("COM7", "/dev/null");
    EXPECT_EQ(OpenCom("COM7:"), INVALID_HANDLE_VALUE) << "not a tty";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    platform::SetDeviceSetting("COM7", "");

    HANDLE h = OpenCom("com6:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenCom("COM6:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(EscapeCommFunction(h, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.ByteSize = 9;
    EXPECT_FALSE(SetCommState(h, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_FALSE(GetCommState(h, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    h = OpenCom("COM6:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "free again after the close";
    CloseHandle(h);
}

TEST(SerialPlatformTest, ReadsEndAsTheirTimeoutsSay) {
    kelptest::PseudoTerminalPeer peer(6);
    ASSERT_TRUE(peer.ok());
    HANDLE h = OpenCom("COM6:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // At once with what has arrived, also nothing.
    COMMTIMEOUTS now{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &now));
    EXPECT_EQ(Read(h, 10), "");
    ASSERT_TRUE(peer.Send("abc"));
    std::string got;
    EXPECT_TRUE(kelptest::WaitUntil([&] {
        got += Read(h, 10);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, "abc");

    // The first byte ends the wait.
    COMMTIMEOUTS first{MAXDWORD, MAXDWORD, 10000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &first));
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.Send("x");
    });
    EXPECT_EQ(Read(h, 10), "x");
    sender.join();

    // A total time-out gives what came, no error; an interval time-out ends after a gap.
    COMMTIMEOUTS total{0, 0, 100, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &total));
    ASSERT_TRUE(peer.Send("12"));
    EXPECT_EQ(Read(h, 10), "12");
    COMMTIMEOUTS interval{50, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &interval));
    ASSERT_TRUE(peer.Send("gap"));
    EXPECT_EQ(Read(h, 10), "gap");
    COMMTIMEOUTS readBack{};
    ASSERT_TRUE(GetCommTimeouts(h, &readBack));
    EXPECT_EQ(readBack.ReadIntervalTimeout, 50u);
    CloseHandle(h);
}


// Runs WaitCommEventTimeout on its own thread, so that the test can end the wait from outside and
// wait (with a generous deadline) for it to return.
struct CommWaitThread {
    CommWaitThread(HANDLE h, DWORD milliseconds) {
        thread = std::thread([this, h, milliseconds] {
            DWORD got = 0xFFFF;
            result = platform::WaitCommEventTimeout(h, &got, milliseconds);
            error = GetLastError();
            events = got;
            done = true;
        });
    }
    ~CommWaitThread() {
        if (thread.joinable()) thread.join();
    }
    // True once the wait has returned, within 30 s.
    bool Returned() {
        return kelptest::WaitUntil([this] { return done.load(); }, 30000);
    }
    std::thread thread;
    std::atomic<bool> done{false};
    BOOL result = FALSE;
    DWORD error = 0;
    DWORD events = 0;
};

TEST(SerialPlatformTest, WaitForReceivedBytesEndsWithThemTheMaskOrTheClose) {
    kelptest::PseudoTerminalPeer peer(6);
    ASSERT_TRUE(peer.ok());
    HANDLE h = OpenCom("COM6:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS first{MAXDWORD, MAXDWORD, 5, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &first));
    DWORD events = 0;

    // Nothing to wait for: refused at once.
    EXPECT_FALSE(platform::WaitCommEventTimeout(h, &events, INFINITE)) << "mask without EV_RXCHAR";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    EXPECT_FALSE(platform::WaitCommEventTimeout(h, nullptr, 10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The time-out: no event, no error.
    events = 0xFF;
    EXPECT_TRUE(platform::WaitCommEventTimeout(h, &events, 20));
    EXPECT_EQ(events, 0u);

    // Bytes end an unbounded wait, and bytes already waiting end it at once; the wait takes none.
    {
        CommWaitThread wait(h, INFINITE);
        ASSERT_TRUE(peer.Send("r"));
        ASSERT_TRUE(wait.Returned()) << "the byte did not end the wait";
        EXPECT_TRUE(wait.result);
        EXPECT_EQ(wait.events, static_cast<DWORD>(EV_RXCHAR));
    }
    EXPECT_TRUE(platform::WaitCommEventTimeout(h, &events, INFINITE));
    EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));
    EXPECT_EQ(Read(h, 10), "r");

    // Another thread's SetCommMask ends the wait (a cleared mask also refuses the next one).
    {
        CommWaitThread wait(h, INFINITE);
        ASSERT_TRUE(SetCommMask(h, 0));
        ASSERT_TRUE(wait.Returned()) << "SetCommMask did not end the wait";
        if (wait.result) {
            EXPECT_EQ(wait.events, 0u);
        } else {
            EXPECT_EQ(wait.error, ERROR_INVALID_PARAMETER) << "the mask was cleared before the wait began";
        }
    }

    // Closing the handle ends the wait.
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    {
        CommWaitThread wait(h, INFINITE);
        ASSERT_TRUE(CloseHandle(h));
        ASSERT_TRUE(wait.Returned()) << "the close did not end the wait";
        EXPECT_FALSE(wait.result);
        EXPECT_TRUE(wait.error == ERROR_OPERATION_ABORTED || wait.error == ERROR_INVALID_HANDLE) << wait.error;
    }
}

// A purge drops what came in and was not read; on a pseudo-terminal it keeps what went out, even
// more than the peer's side holds unread: a real line has sent that, and a port reopened (which
// purges) while the peer reads slowly must not cut the last message short.
TEST(SerialPlatformTest, APurgeDropsWhatCameInAndKeepsWhatWentOutOnAPseudoTerminal) {
    kelptest::PseudoTerminalPeer peer(6);
    ASSERT_TRUE(peer.ok());
    HANDLE h = OpenCom("COM6:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS now{MAXDWORD, 0, 0, 0, 10000};
    ASSERT_TRUE(SetCommTimeouts(h, &now));
    std::string out(8000, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + i % 26);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr));
    ASSERT_EQ(written, out.size());
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    ASSERT_TRUE(peer.Send("incoming"));
    DWORD events = 0;
    ASSERT_TRUE(platform::WaitCommEventTimeout(h, &events, 10000));
    ASSERT_TRUE(PurgeComm(h, PURGE_TXCLEAR | PURGE_RXCLEAR));
    EXPECT_EQ(Read(h, 100), "");
    EXPECT_TRUE(peer.Receive(out.size()) == out) << "the bytes sent before the purge did not all arrive";
    CloseHandle(h);
}

TEST(SerialPlatformTest, AHungUpLineIsNoReceivedByte) {
    // A pseudo-terminal of this test alone, so that its far end can go away.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    platform::SetDeviceSetting("COM6", name);
    HANDLE h = OpenCom("COM6:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS first{MAXDWORD, MAXDWORD, 20, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &first));
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    ASSERT_EQ(::write(master, "z", 1), 1);
    DWORD events = 0;
    EXPECT_TRUE(platform::WaitCommEventTimeout(h, &events, INFINITE));
    EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));
    EXPECT_EQ(Read(h, 10), "z");
    ::close(master);

    // The line reports itself readable from now on, with nothing to read: no received byte.
    events = 0xFF;
    EXPECT_TRUE(platform::WaitCommEventTimeout(h, &events, 50));
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(Read(h, 10), "");
    CloseHandle(h);
    platform::SetDeviceSetting("COM6", "");
}

}  // namespace
