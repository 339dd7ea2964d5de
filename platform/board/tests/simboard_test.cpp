#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/types/handle.h"
#include "platform/board/simboard.h"
#include "platform/files/powercut.h"
#include "platform/testsupport/AtomicWriteTestSupport.h"

namespace fs = std::filesystem;
namespace sb = platform::simboard;

namespace simboard_test {

class SimBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-simboard-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
    }
    void TearDown() override {
        for (HANDLE h : m_handles) CloseHandle(h);
        fs::remove_all(m_dir);
    }

    HANDLE Open(const char* name, DWORD disposition = OPEN_EXISTING) {
        HANDLE h = platform::OpenDevice(name, GENERIC_READ | GENERIC_WRITE, 0, disposition);
        if (h != INVALID_HANDLE_VALUE) m_handles.push_back(h);
        return h;
    }

    // One control call; returns the number of bytes that came back, or -1 with the error in m_error.
    int Io(HANDLE h, DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>* out = nullptr) {
        DWORD returned = 0xDEAD;
        BOOL ok = DeviceIoControl(h, code, in.empty() ? nullptr : const_cast<BYTE*>(in.data()),
                                  static_cast<DWORD>(in.size()), out && !out->empty() ? out->data() : nullptr,
                                  out ? static_cast<DWORD>(out->size()) : 0, &returned, nullptr);
        if (!ok) {
            m_error = GetLastError();
            EXPECT_EQ(returned, 0u);
            return -1;
        }
        return static_cast<int>(returned);
    }

    static std::vector<BYTE> Word(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
    static std::vector<BYTE> Request(BYTE channel, DWORD value) {
        std::vector<BYTE> b = {channel, 0, 0, 0};
        std::vector<BYTE> w = Word(value);
        b.insert(b.end(), w.begin(), w.end());
        return b;
    }
    static DWORD WordOf(const std::vector<BYTE>& b, size_t at) {
        return b[at] | (DWORD(b[at + 1]) << 8) | (DWORD(b[at + 2]) << 16) | (DWORD(b[at + 3]) << 24);
    }
    static std::string Text16(const std::vector<BYTE>& b, size_t at, size_t width) {
        std::string s;
        for (size_t i = at; i + 1 < at + width && (b[i] | b[i + 1]); i += 2) s += static_cast<char>(b[i]);
        return s;
    }

    std::string m_dir;
    std::vector<HANDLE> m_handles;
    DWORD m_error = 0;
};

TEST_F(SimBoardTest, OpensTheBoardsDriversByNameOnly) {
    for (const char* name : {"ERL1:", "KIP1:", "MSP1:", "SLP1:", "kip1:"}) {
        for (DWORD disposition : {DWORD(CREATE_NEW), DWORD(OPEN_ALWAYS), DWORD(OPEN_EXISTING)}) {
            EXPECT_NE(Open(name, disposition), INVALID_HANDLE_VALUE) << name;
        }
    }
    for (const char* name : {"XYZ1:", "KIP2:", "KIP1", "COM", "", "\\SD Card\\KIP1:"}) {
        SetLastError(0);
        EXPECT_EQ(platform::OpenDevice(name, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
    // Many handles at once, each usable; closing one leaves the others working.
    HANDLE a = Open("KIP1:", CREATE_NEW);
    HANDLE b = Open("KIP1:", CREATE_NEW);
    std::vector<BYTE> out(4);
    ASSERT_TRUE(CloseHandle(a));
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), a));
    EXPECT_EQ(Io(b, 0x420D1, {}, &out), 4);
    EXPECT_EQ(Io(a, 0x420D1, {}, &out), -1);
    EXPECT_EQ(m_error, ERROR_INVALID_HANDLE);
}

// A driver from outside the board: answers each code with the code itself.
class EchoDevice : public platform::StreamDevice {
public:
    BOOL IoControl(DWORD code, const BYTE*, DWORD, BYTE* out, DWORD outSize, DWORD* returned) override {
        if (outSize < 4) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(out, &code, 4);
        *returned = 4;
        return TRUE;
    }
};

TEST_F(SimBoardTest, RegisteredDriversAndHandlesThatAreNoDevice) {
    platform::RegisterStreamDriver("TST1:", [] { return std::make_shared<EchoDevice>(); });
    platform::RegisterStreamDriver("NOD1", [] { return std::make_shared<platform::KernelObject>(); });
    platform::RegisterStreamDriver("BAD1:", []() -> std::shared_ptr<platform::KernelObject> {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    });
    HANDLE echo = Open("tst1:");
    ASSERT_NE(echo, INVALID_HANDLE_VALUE);
    std::vector<BYTE> out(4);
    ASSERT_EQ(Io(echo, 0x42019, {}, &out), 4);
    EXPECT_EQ(WordOf(out, 0), 0x42019u);
    HANDLE plain = Open("NOD1:");
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Io(plain, 0x42001, {}, &out), -1);
    EXPECT_EQ(m_error, ERROR_INVALID_FUNCTION);
    EXPECT_EQ(platform::OpenDevice("BAD1:", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

    platform::UnregisterStreamDriver("TST1:");
    platform::UnregisterStreamDriver("NOD1:");
    platform::UnregisterStreamDriver("BAD1:");
    EXPECT_EQ(platform::OpenDevice("TST1:", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Io(echo, 0x42021, {}, &out), 4);  // an open handle outlives the registration
}

TEST_F(SimBoardTest, RejectsBadBuffersAndUnknownCodes) {
    HANDLE kip = Open("KIP1:");
    std::vector<BYTE> small(100), block(512);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &small), -1);  // 512-byte block into 100 bytes
    EXPECT_EQ(m_error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Io(kip, 0x42051, std::vector<BYTE>(511)), -1);  // one byte short of the block
    EXPECT_EQ(m_error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Io(kip, 0x42005, {1, 2}, &small), -1);  // address needs 4 bytes
    EXPECT_EQ(m_error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Io(kip, 0x42FFD, {}, &block), -1);
    EXPECT_EQ(m_error, ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(DeviceIoControl(kip, 0x4204D, nullptr, 0, nullptr, 512, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The failed writes changed nothing.
    ASSERT_EQ(Io(kip, 0x4204D, {}, &block), 512);
    EXPECT_EQ(Text16(block, 0, 64), "KELPSTREAM");
}

TEST_F(SimBoardTest, FreshBoardDefaultsAndPersistentBlocks) {
    HANDLE kip = Open("KIP1:");
    std::vector<BYTE> block(512);
    ASSERT_EQ(Io(kip, 0x4204D, {}, &block), 512);
    EXPECT_EQ(Text16(block, 0, 64), "KELPSTREAM");
    EXPECT_EQ(Text16(block, 64, 64), "KLP4100");
    EXPECT_EQ(WordOf(block, 128), 1001u);
    EXPECT_EQ(Text16(block, 304, 64), "KLP-KLP4100-1001");
    std::vector<BYTE> lan(256);
    ASSERT_EQ(Io(kip, 0x42055, {}, &lan), 256);
    EXPECT_EQ(lan[0], 0x02);  // a locally administered production MAC
    std::vector<BYTE> image(96);
    ASSERT_EQ(Io(kip, 0x42001, {}, &image), 96);
    EXPECT_EQ(WordOf(image, 64), 1u);

    // Each settings block is kept on its own and read back whole through any handle.
    struct BlockCase { DWORD get, set; DWORD size; BYTE fill; };
    const BlockCase cases[] = {{0x4204D, 0x42051, 512, 0x11}, {0x42055, 0x42059, 256, 0x22},
                               {0x4205D, 0x42061, 512, 0x33}, {0x42065, 0x42069, 512, 0x44},
                               {0x4206D, 0x42071, 512, 0x55}, {0x420B1, 0x420B5, 8, 0x66},
                               {0x420B9, 0x420BD, 8, 0x77}};
    for (const BlockCase& c : cases) {
        std::vector<BYTE> in(c.size, c.fill);
        in[0] = 0xA0;
        ASSERT_EQ(Io(kip, c.set, in), 0) << std::hex << c.set;
    }
    HANDLE other = Open("KIP1:", CREATE_NEW);
    for (const BlockCase& c : cases) {
        std::vector<BYTE> out(c.size);
        ASSERT_EQ(Io(other, c.get, {}, &out), static_cast<int>(c.size));
        std::vector<BYTE> want(c.size, c.fill);
        want[0] = 0xA0;
        EXPECT_EQ(out, want) << std::hex << c.get;
    }
    // Counters written by one code are read by its partner.
    ASSERT_EQ(Io(kip, 0x420CD, Word(600)), 0);
    ASSERT_EQ(Io(kip, 0x420D5, Word(90)), 0);
    std::vector<BYTE> w(4);
    ASSERT_EQ(Io(kip, 0x420D1, {}, &w), 4);
    EXPECT_EQ(WordOf(w, 0), 600u);
    ASSERT_EQ(Io(kip, 0x420D9, {}, &w), 4);
    EXPECT_EQ(WordOf(w, 0), 90u);

    sb::Reset();
    EXPECT_TRUE(sb::RecordedCalls("KIP1:").empty());
    ASSERT_EQ(Io(kip, 0x4204D, {}, &block), 512);
    EXPECT_EQ(WordOf(block, 128), 1001u);
    ASSERT_EQ(Io(kip, 0x420D1, {}, &w), 4);
    EXPECT_EQ(WordOf(w, 0), 0u);
}

TEST_F(SimBoardTest, AddressSpaceRegistersAndTemperature) {
    HANDLE kip = Open("KIP1:");
    std::vector<BYTE> one(1);
    ASSERT_EQ(Io(kip, 0x42005, Word(0), &one), 1);
    EXPECT_EQ(one[0], 2);  // programmable-logic version of a fresh board
    // SetValue sets the bits of the low mask byte and clears those of the next byte.
    sb::SetAddressByte(0x300000, 0x0F);
    std::vector<BYTE> in = Word(0x300000);
    std::vector<BYTE> masks = Word(0x0120 | 0x0000);  // set 0x20, clear 0x01
    in.insert(in.end(), masks.begin(), masks.end());
    ASSERT_EQ(Io(kip, 0x42009, in), 0);
    EXPECT_EQ(sb::GetAddressByte(0x300000), 0x2E);
    ASSERT_EQ(Io(kip, 0x42005, Word(0x300000), &one), 1);
    EXPECT_EQ(one[0], 0x2E);

    // Registers 40 and 41: 25 C on a fresh board, then whatever the test sets.
    ASSERT_EQ(Io(kip, 0x42035, {40}, &one), 1);
    BYTE low = one[0];
    ASSERT_EQ(Io(kip, 0x42035, {41}, &one), 1);
    EXPECT_DOUBLE_EQ((one[0] * 256 + low) * 0.5 - 273.0, 25.0);
    sb::SetTemperature(-10.5);
    EXPECT_EQ(sb::GetRegister(40) + sb::GetRegister(41) * 256, 525);
}

TEST_F(SimBoardTest, FaultsFailOrShortenCallsAndOpens) {
    HANDLE kip = Open("KIP1:");
    std::vector<BYTE> block(512);
    sb::FailCall("KIP1:", 0x4204D, ERROR_NOT_READY, 2);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), -1);
    EXPECT_EQ(m_error, ERROR_NOT_READY);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), -1);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), 512);  // the two failures are used up
    // A fault for a later call: two calls go through, the third fails once.
    sb::FailCall("KIP1:", 0x4204D, ERROR_NOT_READY, 1, 2);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), 512);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), 512);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), -1);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), 512);

    // A failed write does nothing.
    sb::FailCall("KIP1", 0x42075);
    EXPECT_EQ(Io(kip, 0x42075, Word(1)), -1);
    EXPECT_EQ(m_error, ERROR_GEN_FAILURE);
    EXPECT_EQ(sb::GetWord("KIP1", "led_red"), 0u);

    // A short answer gives fewer bytes and leaves the rest of the caller's buffer alone.
    sb::ShortAnswer("KIP1:", 0x4204D, 10, 1);
    std::vector<BYTE> marked(512, 0xEE);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &marked), 10);
    EXPECT_EQ(marked[9], 0);
    EXPECT_EQ(marked[10], 0xEE);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &marked), 512);

    // Every code of a driver, until cleared; other drivers are not touched.
    sb::FailCall("MSP1:", sb::kAnyCode, ERROR_TIMEOUT);
    HANDLE msp = Open("MSP1:");
    std::vector<BYTE> version(56);
    EXPECT_EQ(Io(msp, 0x42015, {}, &version), -1);
    EXPECT_EQ(m_error, ERROR_TIMEOUT);
    EXPECT_EQ(Io(msp, 0x42121, {}, &version), -1);
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), 512);
    sb::ClearFaults("MSP1:");
    EXPECT_EQ(Io(msp, 0x42015, {}, &version), 56);

    // A missing driver.
    sb::FailOpen("KIP1:", ERROR_FILE_NOT_FOUND, 1);
    EXPECT_EQ(platform::OpenDevice("KIP1:", GENERIC_READ, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(Open("KIP1:"), INVALID_HANDLE_VALUE);

    // A reset clears every fault; a driver the board does not have is a mistake of the test.
    sb::FailCall("KIP1:", 0x4204D);
    sb::Reset();
    EXPECT_EQ(Io(kip, 0x4204D, {}, &block), 512);
    EXPECT_THROW(sb::FailCall("KIP2:", 0x4204D), std::invalid_argument);
}

TEST_F(SimBoardTest, RecordsEveryCallWithItsInput) {
    HANDLE msp = Open("MSP1:");
    HANDLE kip = Open("KIP1:");
    ASSERT_EQ(Io(msp, 0x42035, Request(3, 1000)), 0);
    std::vector<BYTE> result(348);
    ASSERT_EQ(Io(msp, 0x42039, Request(3, 0), &result), 348);
    sb::FailCall("MSP1:", 0x4203D);
    EXPECT_EQ(Io(msp, 0x4203D, Request(3, 0)), -1);  // failed calls are recorded too
    ASSERT_EQ(Io(kip, 0x42075, Word(1)), 0);

    std::vector<sb::Call> calls = sb::RecordedCalls("MSP1:");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].code, 0x42035u);
    EXPECT_EQ(calls[0].input, (std::vector<BYTE>{3, 0, 0, 0, 0xE8, 3, 0, 0}));
    EXPECT_EQ(calls[1].code, 0x42039u);
    EXPECT_EQ(calls[2].code, 0x4203Du);
    ASSERT_EQ(sb::RecordedCalls("KIP1:").size(), 1u);
    sb::ClearRecordedCalls("MSP1:");
    EXPECT_TRUE(sb::RecordedCalls("MSP1:").empty());
    EXPECT_EQ(sb::RecordedCalls("KIP1:").size(), 1u);
}

TEST_F(SimBoardTest, PortPowerFollowsRequestsSelectionAndOff) {
    HANDLE msp = Open("MSP1:");
    std::vector<BYTE> config = {2, 0, 0, 0};
    for (BYTE b : Word(1500)) config.push_back(b);
    for (BYTE b : Word(1)) config.push_back(b);
    ASSERT_EQ(Io(msp, 0x420D1, config), 0);
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOff);

    ASSERT_EQ(Io(msp, 0x420D5, Request(2, 0)), 0);  // on at once
    std::vector<BYTE> state(12);
    ASSERT_EQ(Io(msp, 0x421D9, Request(2, 0), &state), 12);
    EXPECT_EQ(WordOf(state, 0), sb::kPortOn);
    EXPECT_EQ(WordOf(state, 4), 1500u);
    EXPECT_EQ(WordOf(state, 8), 1u);
    ASSERT_EQ(Io(msp, 0x420D9, Request(2, 0)), 0);  // selecting keeps a port that is on
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOn);
    ASSERT_EQ(Io(msp, 0x420DD, Request(2, 0)), 0);
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOff);

    ASSERT_EQ(Io(msp, 0x420D5, Request(5, 3600000)), 0);  // on after an hour
    EXPECT_EQ(sb::GetPortPower(5).state, sb::kPortPending);
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOff);
    ASSERT_EQ(Io(msp, 0x420D9, Request(5, 0)), 0);  // the pending request is dropped
    EXPECT_EQ(sb::GetPortPower(5).state, sb::kPortOff);

    ASSERT_EQ(Io(msp, 0x420FD, Request(1, 0)), 0);
    EXPECT_EQ(sb::GetControlledPower(1), sb::kPortOn);
    ASSERT_EQ(Io(msp, 0x42101, Request(1, 0)), 0);
    EXPECT_EQ(sb::GetControlledPower(1), sb::kPortOff);
}

TEST_F(SimBoardTest, MeasurementInputsPerChannel) {
    HANDLE msp = Open("MSP1:");
    struct InputCase { const char* key; DWORD get; DWORD size; };
    const InputCase cases[] = {{"analog_result", 0x42039, 348}, {"digital_result", 0x4214D, 36},
                               {"frequency_result", 0x421A1, 120}};
    for (const InputCase& c : cases) {
        sb::Bytes in(c.size, 0);
        in[0] = 0x5A;
        in[c.size - 1] = 0xA5;
        sb::SetValue("MSP1:", sb::ChannelKey(c.key, 4), in);
        std::vector<BYTE> out(c.size);
        ASSERT_EQ(Io(msp, c.get, Request(4, 0), &out), static_cast<int>(c.size));
        EXPECT_EQ(out, in) << c.key;
        ASSERT_EQ(Io(msp, c.get, Request(5, 0), &out), static_cast<int>(c.size));
        EXPECT_EQ(out, std::vector<BYTE>(c.size, 0)) << c.key;  // another channel
    }
    // Requests are pending until cancelled.
    ASSERT_EQ(Io(msp, 0x42149, Request(1, 250)), 0);
    EXPECT_EQ(sb::GetWord("MSP1", sb::ChannelKey("digital_request", 1)), 250u);
    ASSERT_EQ(Io(msp, 0x42151, Request(1, 0)), 0);
    EXPECT_TRUE(sb::GetValue("MSP1", sb::ChannelKey("digital_request", 1)).empty());
    // The system monitor reports a 12 V supply on a fresh board.
    std::vector<BYTE> monitor(152);
    ASSERT_EQ(Io(msp, 0x42121, {}, &monitor), 152);
    float volts;
    std::memcpy(&volts, &monitor[64], 4);
    EXPECT_FLOAT_EQ(volts, 12.0f);
}

TEST_F(SimBoardTest, SleepIsGrantedOnlyWithoutBlockers) {
    HANDLE slp = Open("SLP1:");
    std::vector<BYTE> out(4);
    ASSERT_EQ(Io(slp, 0x42009, {}, &out), 4);
    EXPECT_EQ(WordOf(out, 0), 0u);
    ASSERT_EQ(Io(slp, 0x4200D, {}, &out), 4);
    EXPECT_EQ(WordOf(out, 0), 1u);
    sb::SetSleeplessCount(2);
    ASSERT_EQ(Io(slp, 0x42009, {}, &out), 4);
    EXPECT_EQ(WordOf(out, 0), 2u);
    ASSERT_EQ(Io(slp, 0x4200D, {}, &out), 4);
    EXPECT_EQ(WordOf(out, 0), 0u);
    EXPECT_EQ(sb::SleepsGranted(), 1u);
}

std::string Line(int level, const char* text) {
    return "2024-01-01T00:00:00.000Z\t" + platform::Format("%03d", level) +
           "\t0x00000001\t0x00000002\tcomp\tclass\tmethod\tcat\t" + text + "\r\n";
}

TEST_F(SimBoardTest, ErrorLogStoresLinesCountsLevelsAndNamesItsFiles) {
    HANDLE erl = Open("ERL1:", OPEN_ALWAYS);
    const int levels[] = {0, 4, 4, 1, 2, 3, 4, 7};
    for (int level : levels) {
        std::string line = Line(level, "text");
        std::vector<BYTE> in(line.begin(), line.end()), answer(4);
        ASSERT_EQ(Io(erl, 0x42001, in, &answer), 4);
        EXPECT_EQ(WordOf(answer, 0), line.size());
    }
    std::string junk = "no fields at all\r\n";
    ASSERT_EQ(Io(erl, 0x42001, std::vector<BYTE>(junk.begin(), junk.end())), 0);

    std::vector<std::string> lines = sb::ErrorLogLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1] + "\r\n", Line(4, "text"));
    EXPECT_EQ(sb::ErrorLogText().substr(0, Line(0, "text").size()), Line(0, "text"));
    // The copy in RAM holds the same lines.
    std::string ram = platform::DevicePathToHost(sb::ErrorLogRamDevicePath());
    EXPECT_EQ(fs::file_size(ram), sb::ErrorLogText().size());

    std::vector<BYTE> props(60);
    ASSERT_EQ(Io(erl, 0x4200D, {}, &props), 60);
    const DWORD want[5] = {1, 1, 1, 1, 3};
    for (int level = 0; level < 5; ++level) EXPECT_EQ(WordOf(props, level * 4), want[level]) << level;
    EXPECT_EQ(WordOf(props, 20), 9u);  // all lines
    EXPECT_EQ(WordOf(props, 24), 2u);  // level 7 and the line without fields
    EXPECT_EQ((sb::ErrorLogLevelCounts()), (std::array<DWORD, 5>{1, 1, 1, 1, 3}));

    std::vector<BYTE> stats(220);
    ASSERT_EQ(Io(erl, 0x42005, {}, &stats), 220);
    EXPECT_EQ(WordOf(stats, 0), sb::ErrorLogText().size());
    EXPECT_EQ(Text16(stats, 20, 100), "\\SD Card\\Logs\\ErrorLog.txt");
    EXPECT_EQ(Text16(stats, 120, 100), "\\Temp\\ErrorLog.txt");
    EXPECT_EQ(stats[20 + 98], 0);  // each path ends inside its 50 characters
    EXPECT_EQ(stats[120 + 98], 0);

    EXPECT_EQ(Io(erl, 0x42001, {}), -1);  // nothing to write
    EXPECT_EQ(m_error, ERROR_INVALID_PARAMETER);
}

TEST_F(SimBoardTest, ErrorLogIsRotatedAtItsLimitKeepingOneOldFile) {
    HANDLE erl = Open("ERL1:");
    const std::string line = Line(2, "a line of some length");
    sb::SetErrorLogLimit(static_cast<DWORD>(line.size() * 10));
    for (int i = 0; i < 35; ++i) ASSERT_GE(Io(erl, 0x42001, std::vector<BYTE>(line.begin(), line.end())), 0);
    std::string current = platform::DevicePathToHost(sb::ErrorLogDevicePath());
    std::string old = fs::path(current).parent_path() / "_old_ErrorLog.txt";
    EXPECT_EQ(fs::file_size(current), line.size() * 5);
    EXPECT_EQ(fs::file_size(old), line.size() * 10);
    EXPECT_EQ(sb::ErrorLogLines().size(), 15u);
    EXPECT_EQ(sb::ErrorLogLevelCounts()[2], 35u);  // counts cover every line ever written
    std::vector<BYTE> stats(220);
    ASSERT_EQ(Io(erl, 0x42005, {}, &stats), 220);
    EXPECT_EQ(WordOf(stats, 8), 3u);  // rotations
}

// Every log line of every component changes the driver's counts: they are the board's RAM counts,
// so a line never waits for them to reach the disk, and a power cut leaves the counts of before or
// after a line, or none at all (as after a boot), never a file read up to where it was cut.
TEST_F(SimBoardTest, ErrorLogCountsAreNotFlushedAndAPowerCutLeavesWholeCountsOrNone) {
    HANDLE erl = Open("ERL1:", OPEN_ALWAYS);
    auto write = [&] {
        const std::string line = Line(2, "counted");
        return Io(erl, 0x42001, std::vector<BYTE>(line.begin(), line.end()));
    };
    for (int i = 0; i < 300; ++i) ASSERT_GE(write(), 0);

    const std::string board = platform::BoardStateFolder();
    platform::PowerCutRecorder recorder(board);
    for (int i = 0; i < 3; ++i) ASSERT_GE(write(), 0);
    recorder.Stop();
    for (const std::string& operation : recorder.OperationLog())
        EXPECT_NE(operation.rfind("flush", 0), 0u) << operation;

    // Every line is of level 2: the count of that level and the count of all lines go together.
    std::set<DWORD> seen;
    int boot = 0;
    recorder.ForEachState([&](const platform::PowerCutState& state) {
        // The state as the next boot finds it: a folder of its own, so nothing is read from memory.
        const std::string folder = m_dir + "/boot" + std::to_string(++boot);
        fs::create_directories(folder + "/.board");
        EXPECT_TRUE(state.Apply(folder + "/.board")) << state.description;
        platform::SetDeviceFolder(folder);
        const DWORD level2 = sb::GetWord("ERL1", sb::ChannelKey("lines", 2));
        const DWORD total = sb::GetWord("ERL1", "lines_total");
        platform::SetDeviceFolder(m_dir);
        EXPECT_EQ(level2, total) << state.description;
        EXPECT_TRUE(total == 0 || (total >= 300 && total <= 303)) << total << " after " << state.description;
        seen.insert(total);
        return !HasFailure();
    });
    EXPECT_TRUE(seen.count(303)) << "the last count was never kept";
    EXPECT_EQ(sb::GetWord("ERL1", "lines_total"), 303u);
}

// ---- more than one process ----

// Runs `body` in a child process and returns its exit status (0 when it passed).
template <class F>
int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A block write killed between writing the new state and renaming it: the block keeps its old
// content, and the temporary is gone once the driver is opened again or the state written again.
TEST_F(SimBoardTest, ABlockWriteKilledBeforeItsRenameKeepsTheOldBlockAndLeavesNoTemporary) {
    constexpr DWORD kGetInstrument = 0x4204D, kSetInstrument = 0x42051;
    HANDLE kip = Open("KIP1:");
    std::vector<BYTE> current(512, 0x11);
    ASSERT_EQ(Io(kip, kSetInstrument, current), 0);
    const std::string board = m_dir + "/.board";
    for (const bool writeAgain : {false, true}) {
        SCOPED_TRACE(writeAgain ? "the state is written again" : "the driver is opened again");
        kelptest::StoppedWriter writer([] {
            HANDLE h = platform::OpenDevice("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
            std::vector<BYTE> lost(512, 0x22);
            DWORD n = 0;
            return DeviceIoControl(h, kSetInstrument, lost.data(), 512, nullptr, 0, &n, nullptr) ? 0 : 1;
        });
        const std::string temporary = writer.WaitUntilStopped();
        ASSERT_FALSE(temporary.empty());
        EXPECT_EQ(temporary.compare(0, board.size() + 1, board + "/"), 0) << temporary;
        writer.Kill();  // it held the driver's lock; the kill lets it go
        EXPECT_EQ(kelptest::TemporariesIn(board).size(), 1u);

        if (writeAgain) {
            current.assign(512, 0x33);
            ASSERT_EQ(Io(kip, kSetInstrument, current), 0);
        } else {
            ASSERT_NE(Open("KIP1:"), INVALID_HANDLE_VALUE);
        }
        EXPECT_TRUE(kelptest::TemporariesIn(board).empty());
        std::vector<BYTE> block(512);
        ASSERT_EQ(Io(kip, kGetInstrument, {}, &block), 512);
        EXPECT_EQ(block, current);
    }
}

TEST_F(SimBoardTest, AnotherProcessSeesAndChangesTheSameBoard) {
    sb::SetTemperature(30.0);
    int rc = InChild([] {
        HANDLE kip = platform::OpenDevice("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
        if (kip == INVALID_HANDLE_VALUE) return 1;
        BYTE reg = 40, low = 0, high = 0;
        DWORD n = 0;
        if (!DeviceIoControl(kip, 0x42035, &reg, 1, &low, 1, &n, nullptr)) return 2;
        reg = 41;
        if (!DeviceIoControl(kip, 0x42035, &reg, 1, &high, 1, &n, nullptr)) return 3;
        if ((high * 256 + low) * 0.5 - 273.0 != 30.0) return 4;
        DWORD on = 1;
        if (!DeviceIoControl(kip, 0x42079, &on, 4, nullptr, 0, &n, nullptr)) return 5;
        CloseHandle(kip);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(sb::GetWord("KIP1:", "led_yellow"), 1u);
    ASSERT_EQ(sb::RecordedCalls("KIP1:").size(), 3u);
    EXPECT_EQ(sb::RecordedCalls("KIP1:")[2].code, 0x42079u);
}

// A process keeps the board's files open and its state read between calls: what another process
// changes, clears or removes meanwhile is still what it sees next.
TEST_F(SimBoardTest, WhatAProcessKeepsFollowsTheChangesOfOthers) {
    HANDLE kip = Open("KIP1:");
    std::vector<BYTE> word(4);
    ASSERT_EQ(Io(kip, 0x42031, {}, &word), 4);  // read: the state and the call record are kept
    ASSERT_EQ(InChild([] {
                  sb::SetWord("KIP1", "control80C", 7);
                  sb::ClearRecordedCalls("KIP1");
                  return 0;
              }),
              0);
    ASSERT_EQ(Io(kip, 0x42031, {}, &word), 4);
    EXPECT_EQ(word[0], 7);
    ASSERT_EQ(sb::RecordedCalls("KIP1").size(), 1u);  // the call after the clear, in the new record

    // A reset by another process, then a board folder removed and made anew (a new boot).
    ASSERT_EQ(InChild([] {
                  sb::Reset();
                  return 0;
              }),
              0);
    ASSERT_EQ(Io(kip, 0x42031, {}, &word), 4);
    EXPECT_EQ(word[0], 0);
    EXPECT_EQ(sb::RecordedCalls("KIP1").size(), 1u);
    sb::SetWord("KIP1", "control80C", 9);
    const std::string board = platform::BoardStateFolder();
    fs::remove_all(board);
    fs::create_directories(board);
    ASSERT_EQ(Io(kip, 0x42031, {}, &word), 4);
    EXPECT_EQ(word[0], 0);
    EXPECT_EQ(sb::RecordedCalls("KIP1").size(), 1u);
    EXPECT_TRUE(fs::exists(board + "/KIP1.lock"));
}

TEST_F(SimBoardTest, ConcurrentWritersFromProcessesAndThreadsNeverMixLines) {
    constexpr int kChildren = 3, kThreads = 3, kLines = 40;
    auto writer = [](int id) {
        HANDLE erl = platform::OpenDevice("ERL1:", GENERIC_READ | GENERIC_WRITE, 3, OPEN_ALWAYS);
        if (erl == INVALID_HANDLE_VALUE) return 1;
        for (int i = 0; i < kLines; ++i) {
            std::string text = platform::Format("writer %d line %d ", id, i) + std::string(200, 'x');
            std::string line = Line(i % 5, text.c_str());
            DWORD answer = 0, n = 0;
            if (!DeviceIoControl(erl, 0x42001, line.data(), static_cast<DWORD>(line.size()), &answer, 4, &n, nullptr))
                return 2;
        }
        CloseHandle(erl);
        return 0;
    };
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        if (pid == 0) _exit(writer(c));
        pids.push_back(pid);
    }
    std::vector<std::thread> threads;
    std::vector<int> results(kThreads, -1);
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { results[t] = writer(100 + t); });
    for (std::thread& t : threads) t.join();
    for (pid_t pid : pids) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int r : results) EXPECT_EQ(r, 0);

    std::vector<std::string> lines = sb::ErrorLogLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>((kChildren + kThreads) * kLines));
    for (const std::string& l : lines) {
        EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 8) << l;
        EXPECT_EQ(l.find('\r'), std::string::npos);
    }
    std::array<DWORD, 5> counts = sb::ErrorLogLevelCounts();
    for (DWORD c : counts) EXPECT_EQ(c, static_cast<DWORD>((kChildren + kThreads) * kLines / 5));
}

}  // namespace simboard_test
