// Serial ports of the platform: the port a device setting names, exclusive opens, the read
// time-out forms, and the errors of the comm calls.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace {

// Makes one ReadFile call and cuts the buffer to the number of bytes it reports, so a read that
// times out with nothing gives an empty string instead of `count` null characters.
std::string Read(HANDLE h, DWORD count) {
    std::string buffer(count, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer.data(), count, &got, nullptr));
    buffer.resize(got);
    return buffer;
}

// The share mode of 0 asks for exclusive use. The caller owns the handle and must close it before
// the port can be opened again.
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

    // The lower-case name must reach the same port, and the handle stays open so that the next
    // open meets a port in use.
    HANDLE h = OpenCom("com6:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenCom("COM6:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(EscapeCommFunction(h, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    // The other fields keep the values just read, so only the byte size can cause the refusal.
    dcb.ByteSize = 9;
    EXPECT_FALSE(SetCommState(h, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(CloseHandle(h));
    // Uses the closed handle on purpose, before the port is reopened, since a new open might reuse
    // its value.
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
    // The three bytes may arrive in pieces, so they are gathered over up to 1000 reads with 2 ms
    // pauses, about two seconds.
    for (int i = 0; i < 1000 && got.size() < 3; ++i) {
        got += Read(h, 10);
        if (got.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(got, "abc");

    // The first byte ends the wait.
    COMMTIMEOUTS first{MAXDWORD, MAXDWORD, 10000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &first));
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.Send("x");
    });
    // A non-fatal check, because an early return would destroy the unjoined thread and terminate
    // the program.
    EXPECT_EQ(Read(h, 10), "x");
    sender.join();

    // A total time-out gives what came, no error; an interval time-out ends after a gap.
    COMMTIMEOUTS total{0, 0, 100, 0, 0};
    // For 10 bytes asked the limit is 0 * 10 + 100 = 100 ms.
    ASSERT_TRUE(SetCommTimeouts(h, &total));
    ASSERT_TRUE(peer.Send("12"));
    EXPECT_EQ(Read(h, 10), "12");
    COMMTIMEOUTS interval{50, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &interval));
    // Sent before the read, as the interval only counts from the first byte and no total limit
    // would end the wait.
    ASSERT_TRUE(peer.Send("gap"));
    EXPECT_EQ(Read(h, 10), "gap");
    COMMTIMEOUTS readBack{};
    ASSERT_TRUE(GetCommTimeouts(h, &readBack));
    EXPECT_EQ(readBack.ReadIntervalTimeout, 50u);
    CloseHandle(h);
}

}  // namespace
