/*
 * Exercises CKernelIOProxy, CMSPDriverWrapper and CSleepControl against a simulated board. A test
 * opens a wrapper, calls it, and compares the control codes and input bytes the board recorded, or
 * the values that came back, with the expected ones. Board state is set through the sb functions,
 * which also arm a given number of failed opens, failed calls or short answers for one device
 * name. Matching calls use these up, so the order of arming and calling matters. The fixture gives
 * each test its own device folder, and its byte helpers build the expected input blocks.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "common/SleepControl.h"
#include "platform/device/device.h"
#include "platform/types/handle.h"
#include "platform/board/simboard.h"

namespace fs = std::filesystem;
namespace sb = platform::simboard;
namespace driverwrappers_test {

using Bytes = std::vector<BYTE>;

// Device-clock milliseconds and SYSTEMTIME values, through the platform's file-time conversions.
struct CSystemTimeProbe {
    LONGLONG NowMs() const {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        return Ms(ft);
    }
    // Counts from the same epoch as NowMs, so the two results can be subtracted to get a clock's
    // distance from the device clock.
    LONGLONG MsOf(const SYSTEMTIME& t) const {
        FILETIME ft{};
        EXPECT_TRUE(SystemTimeToFileTime(&t, &ft));
        return Ms(ft);
    }
    // Inverse of MsOf. A FILETIME counts 100 ns ticks, so one millisecond is 10000 of them; the
    // product is then split into its low and high 32 bits.
    SYSTEMTIME TimeOf(LONGLONG ms) const {
        const ULONGLONG ticks = static_cast<ULONGLONG>(ms) * 10000;
        FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME t{};
        EXPECT_TRUE(FileTimeToSystemTime(&ft, &t));
        return t;
    }
    // The high half is widened to 64 bits before the shift, because shifting a 32-bit DWORD by 32
    // is undefined. With high 1 and low 0 the sum is 4294967296 ticks, and the integer division
    // gives 429496 ms, dropping the part below a millisecond.
    static LONGLONG Ms(const FILETIME& ft) {
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000);
    }
};

// Each test gets a new fixture object and a new folder, so files kept by one test are not found by
// the next.
class DriverWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal. The folder exists before the platform is pointed at it.
        char tmpl[] = "/tmp/kelp-drivers-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
    }
    // Runs even when an ASSERT ended the test body early, so the folder does not outlive a failed
    // test.
    void TearDown() override { fs::remove_all(m_dir); }

    // Lays out a DWORD low byte first, whatever the byte order of the host. Word(1000), which is
    // 0x3E8, gives E8 03 00 00.
    static Bytes Word(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
    static Bytes Cat(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    // The eight-byte block many microcontroller calls share: the channel in the first byte, three
    // zero bytes, then the value. Request(3, 1000) gives 03 00 00 00 E8 03 00 00.
    static Bytes Request(BYTE channel, DWORD value) { return Cat({{channel, 0, 0, 0}, Word(value)}); }

    std::string m_dir;
};

// ---- "KIP1:" ----

TEST_F(DriverWrapperTest, KernelIOWritesSendTheirCodeAndInput) {
    // Covers the writing half of the proxy: one table row per call, each with the code and the
    // exact input it must produce, followed by reading the stored values back.
    CKernelIOProxy kip;
    ASSERT_TRUE(kip.Open());
    ASSERT_TRUE(kip.Open());  // a held handle is kept
    Bytes block512(512), block256(256), block8(8);
    // The cast wraps the product at 256, so index 37 holds 259 - 256 = 3. Neighbouring bytes
    // differ, which makes a shifted or cut block show up in the comparison.
    for (size_t i = 0; i < 512; ++i) block512[i] = static_cast<BYTE>(i * 7);
    for (size_t i = 0; i < 256; ++i) block256[i] = static_cast<BYTE>(i * 3);
    for (size_t i = 0; i < 8; ++i) block8[i] = static_cast<BYTE>(0xC0 + i);

    // The proxy is passed in as a parameter, so a row can be written without capturing it; only
    // rows that send a block capture the local buffers.
    struct WriteCase {
        std::function<BOOL(CKernelIOProxy&)> call;
        DWORD code;
        Bytes input;
    };
    // For the ControlNNN names the hexadecimal number is the function field of the control code,
    // found as code >> 2 & 0xFFF: 0x4200D gives 0x803. The first row packs its last two arguments
    // into one word, 0x20 in the low byte and 0x04 in the next, hence 0x0420.
    const WriteCase cases[] = {
        {[](CKernelIOProxy& k) { return k.SetValue(0x300000, 0x20, 0x04); }, 0x42009,
         Cat({Word(0x300000), Word(0x0420)})},
        {[](CKernelIOProxy& k) { return k.Control803(0x11223344); }, 0x4200D, Word(0x11223344)},
        {[](CKernelIOProxy& k) { return k.Control808(5); }, 0x42021, Word(5)},
        {[](CKernelIOProxy& k) { return k.EnableWatchDog(TRUE); }, 0x42025, Word(1)},
        {[](CKernelIOProxy& k) { return k.SetWatchDogTime(0x0102); }, 0x42029, Bytes{0x02, 0x01}},
        {[&](CKernelIOProxy& k) { return k.SetInstrumentSettings(block512.data()); }, 0x42051, block512},
        {[&](CKernelIOProxy& k) { return k.SetLANSettings(block256.data()); }, 0x42059, block256},
        {[&](CKernelIOProxy& k) { return k.SetMainBoardModule(block512.data()); }, 0x42061, block512},
        {[&](CKernelIOProxy& k) { return k.SetLM7140Module(block512.data()); }, 0x42069, block512},
        {[&](CKernelIOProxy& k) { return k.SetExtensionModule(block512.data()); }, 0x42071, block512},
        {[](CKernelIOProxy& k) { return k.SetRedLed(TRUE); }, 0x42075, Word(1)},
        {[](CKernelIOProxy& k) { return k.SetYellowLed(FALSE); }, 0x42079, Word(0)},
        {[](CKernelIOProxy& k) { return k.SetGreenLed(TRUE); }, 0x4207D, Word(1)},
        {[](CKernelIOProxy& k) { return k.Control820(1); }, 0x42081, Word(1)},
        {[](CKernelIOProxy& k) { return k.Control821(0); }, 0x42085, Word(0)},
        {[](CKernelIOProxy& k) { return k.SetLANTestLeds(TRUE); }, 0x42089, Word(1)},
        {[&](CKernelIOProxy& k) { return k.Control82D(block8.data()); }, 0x420B5, block8},
        {[&](CKernelIOProxy& k) { return k.Control82F(block8.data()); }, 0x420BD, block8},
        {[](CKernelIOProxy& k) { return k.SetOperatingTime(1234); }, 0x420CD, Word(1234)},
        {[](CKernelIOProxy& k) { return k.SetRecordingTime(4321); }, 0x420D5, Word(4321)},
    };
    for (const WriteCase& c : cases) {
        // Clearing before each row lets the size check below prove that one method call makes
        // exactly one driver call. Without it the calls of earlier rows would be counted too.
        sb::ClearRecordedCalls("KIP1:");
        EXPECT_TRUE(c.call(kip)) << std::hex << c.code;
        std::vector<sb::Call> calls = sb::RecordedCalls("KIP1:");
        ASSERT_EQ(calls.size(), 1u) << std::hex << c.code;
        EXPECT_EQ(calls[0].code, c.code);
        EXPECT_EQ(calls[0].input, c.input) << std::hex << c.code;
    }
    // What was written reads back through the partner codes.
    Bytes back(512);
    ASSERT_TRUE(kip.GetInstrumentSettings(back.data()));
    EXPECT_EQ(back, block512);
    ASSERT_TRUE(kip.GetLANSettings(back.data()));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 256), block256);
    DWORD minutes = 0;
    ASSERT_TRUE(kip.Control834(&minutes));
    EXPECT_EQ(minutes, 1234u);
    ASSERT_TRUE(kip.Control836(&minutes));
    EXPECT_EQ(minutes, 4321u);
    ASSERT_TRUE(kip.Control82C(back.data()));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 8), block8);
    // Only 0x20 from the SetValue row is expected at the address; the 0x04 sent beside it is not
    // part of the stored byte.
    EXPECT_EQ(sb::GetAddressByte(0x300000), 0x20);
}

TEST_F(DriverWrapperTest, KernelIOReadsNeedTheWholeBlock) {
    CKernelIOProxy kip;
    ASSERT_TRUE(kip.Open());
    Bytes buffer(512);
    DWORD word = 0;
    // The size is the full answer the proxy insists on, and the loop derives the short answer from
    // it.
    struct ReadCase {
        std::function<BOOL()> call;
        DWORD code;
        DWORD size;
    };
    const ReadCase cases[] = {
        {[&] { return kip.GetImageVersion(buffer.data()); }, 0x42001, 96},
        {[&] { return kip.GetInstrumentSettings(buffer.data()); }, 0x4204D, 512},
        {[&] { return kip.GetLANSettings(buffer.data()); }, 0x42055, 256},
        {[&] { return kip.GetMainBoardModule(buffer.data()); }, 0x4205D, 512},
        {[&] { return kip.GetLM7140Module(buffer.data()); }, 0x42065, 512},
        {[&] { return kip.GetExtensionModule(buffer.data()); }, 0x4206D, 512},
        {[&] { return kip.GetGPLRx(&word); }, 0x4208D, 4},
        {[&] { return kip.GetBootLoaderVersion(buffer.data()); }, 0x42099, 12},
        {[&] { return kip.Control82C(buffer.data()); }, 0x420B1, 8},
        {[&] { return kip.Control82E(buffer.data()); }, 0x420B9, 8},
        {[&] { return kip.Control834(&word); }, 0x420D1, 4},
        {[&] { return kip.Control836(&word); }, 0x420D9, 4},
        {[&] {
             BYTE b;
             return kip.ReadByte(0, &b);
         },
         0x42005, 1},
    };
    // Every row runs three times: a normal answer, an answer one byte short, and a failed call.
    // For ReadByte the full size is 1, so its short answer has 0 bytes. Each fault is armed for
    // one call, so it is used up before the next step and cannot leak into the next row.
    for (const ReadCase& c : cases) {
        EXPECT_TRUE(c.call()) << std::hex << c.code;
        sb::ShortAnswer("KIP1:", c.code, c.size - 1, 1);
        EXPECT_FALSE(c.call()) << std::hex << c.code;  // the call worked, but a byte is missing
        sb::FailCall("KIP1:", c.code, ERROR_GEN_FAILURE, 1);
        EXPECT_FALSE(c.call()) << std::hex << c.code;
    }
    // These two give the call's result whatever came back.
    sb::ShortAnswer("KIP1:", 0x42031, 0, 1);
    word = 7;
    EXPECT_TRUE(kip.Control80C(&word));
    sb::ShortAnswer("KIP1:", 0x42035, 0, 1);
    // The starting value 9 is still there after an answer of 0 bytes, so TRUE from ReadRegister
    // does not prove that the output was filled. A caller that needs certainty has to preset the
    // variable.
    BYTE reg = 9;
    EXPECT_TRUE(kip.ReadRegister(40, &reg));
    EXPECT_EQ(reg, 9);
    // The register number travels as a single byte, not as a DWORD. Bytes{40} is one element of
    // value 40, whereas Bytes(40) would be forty zero bytes.
    EXPECT_EQ(sb::RecordedCalls("KIP1:").back().input, Bytes{40});
}

TEST_F(DriverWrapperTest, KernelIODerivedReads) {
    CKernelIOProxy kip;
    ASSERT_TRUE(kip.Open());

    sb::SetRegister(40, 0x2E);
    sb::SetRegister(41, 0x02);
    double celsius = 0;
    ASSERT_TRUE(kip.GetTemperature(&celsius));
    EXPECT_DOUBLE_EQ(celsius, 6.0);
    // One failed register read is enough to make the temperature call FALSE, and the caller's 99
    // must survive it.
    sb::FailCall("KIP1:", 0x42035, ERROR_GEN_FAILURE, 1);
    celsius = 99;
    EXPECT_FALSE(kip.GetTemperature(&celsius));
    EXPECT_EQ(celsius, 99);

    struct DisplayCase { BYTE xilinx; BYTE atE; BYTE atD; BYTE type; BYTE id; };
    // Version 1 gives type 2 and id 0xFF. Version 2 takes both from the address bytes: 5 and 6
    // equal the low three bits of 0xFD and 0xF6. For versions 3 and 0 the answers are 0 and 0xFF
    // although both addresses hold 0x07, so those bytes play no part there.
    const DisplayCase cases[] = {{1, 0xFF, 0xFF, 2, 0xFF}, {2, 0xFD, 0xF6, 5, 6}, {3, 0x07, 0x07, 0, 0xFF},
                                 {0, 0x07, 0x07, 0, 0xFF}};
    for (const DisplayCase& c : cases) {
        sb::SetAddressByte(0, c.xilinx);
        sb::SetAddressByte(0xE00000, c.atE);
        sb::SetAddressByte(0xD00000, c.atD);
        // The start value 0x55 is not an expected result of any row, so an output that was never
        // written would be noticed. Versions without a known type still return TRUE.
        BYTE version = 0, type = 0x55, id = 0x55;
        ASSERT_TRUE(kip.GetXilinxVersion(&version));
        EXPECT_EQ(version, c.xilinx);
        EXPECT_TRUE(kip.GetDisplayType(&type));
        EXPECT_EQ(type, c.type) << int(c.xilinx);
        EXPECT_TRUE(kip.ReadHardwareId(&id));
        EXPECT_EQ(id, c.id) << int(c.xilinx);
    }
    // The version cannot be read.
    sb::FailCall("KIP1:", 0x42005, ERROR_GEN_FAILURE, 2);
    BYTE type = 0x55, id = 0x55;
    EXPECT_FALSE(kip.GetDisplayType(&type));
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(kip.ReadHardwareId(&id));
    EXPECT_EQ(id, 0xFF);

    struct ReasonCase { DWORD watchdog; BYTE reason; int want; };
    // With a watchdog word of 0, reason 0 gives 0 and any other tested reason gives -1. With a
    // nonzero word, reason 1 gives 1, reason 2 gives 3 and the rest give 2, as {5, 7} shows; the
    // word is tested for nonzero, not for being 1.
    const ReasonCase reasons[] = {{0, 0, 0}, {0, 1, -1}, {0, 2, -1}, {1, 1, 1}, {1, 2, 3}, {1, 0, 2}, {5, 7, 2}};
    for (const ReasonCase& c : reasons) {
        sb::SetWord("KIP1:", "control80C", c.watchdog);
        sb::SetValue("KIP1:", "control82C", Bytes{c.reason, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(kip.GetStartupReason(), c.want) << c.watchdog << " " << int(c.reason);
    }
    // A failed watchdog read and a reason block cut to 4 of its 8 bytes both end in -1. That is
    // also the answer for word 0 with reason 1, so -1 alone does not tell a caller which case
    // occurred.
    sb::FailCall("KIP1:", 0x42031, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(kip.GetStartupReason(), -1);
    sb::ShortAnswer("KIP1:", 0x420B1, 4, 1);
    EXPECT_EQ(kip.GetStartupReason(), -1);
}

TEST_F(DriverWrapperTest, KernelIOWithoutDriverCallsNothing) {
    CKernelIOProxy never;
    BYTE block[512];
    DWORD word;
    BYTE b = 0x77;
    double celsius;
    EXPECT_FALSE(never.GetInstrumentSettings(block));
    EXPECT_FALSE(never.SetRedLed(TRUE));
    EXPECT_FALSE(never.ReadRegister(40, &b));
    EXPECT_FALSE(never.Control80C(&word));
    EXPECT_FALSE(never.GetTemperature(&celsius));
    EXPECT_FALSE(never.GetDisplayType(&b));
    // Without a handle the outputs stay as they were. A failed version read on an open proxy
    // differs, because GetDisplayType then stores 0.
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(never.GetStartupReason(), -1);
    EXPECT_TRUE(never.Close());

    // The armed failure is spent by the Open of the second proxy. The empty call list below covers
    // both proxies, the never opened one and this one.
    sb::FailOpen("KIP1:", ERROR_FILE_NOT_FOUND, 1);
    CKernelIOProxy missing;
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.SetGreenLed(TRUE));
    EXPECT_TRUE(sb::RecordedCalls("KIP1:").empty());

    // The inner scope ends the proxy's life without a Close, so the handle count returning to its
    // old value shows that the destructor releases the handle.
    size_t before = platform::OpenHandleCount();
    {
        CKernelIOProxy opened;
        ASSERT_TRUE(opened.Open());
        EXPECT_EQ(platform::OpenHandleCount(), before + 1);
    }
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

// The external real-time clock: it runs at the offset a test gives it, a write moves it, a failed
// or short read leaves the caller's time untouched, and without a handle nothing is called.
TEST_F(DriverWrapperTest, KernelIOExternalClock) {
    // The year 1999 marks a time that no successful read would produce here, so its survival
    // proves the structure was not written.
    SYSTEMTIME untouched{};
    untouched.wYear = 1999;
    CKernelIOProxy closed;
    SYSTEMTIME t = untouched;
    EXPECT_FALSE(closed.GetExtRtcTime(&t));
    EXPECT_EQ(t.wYear, 1999);
    EXPECT_FALSE(closed.SetExtRtcTime(&t));
    EXPECT_TRUE(sb::RecordedCalls("KIP1:").empty());

    CKernelIOProxy kip;
    ASSERT_TRUE(kip.Open());
    const CSystemTimeProbe probe;
    sb::SetExtRtcOffsetMs(-4500);
    ASSERT_TRUE(kip.GetExtRtcTime(&t));
    // The external clock is read before NowMs, so time passing between the two only lowers the
    // difference: 20 ms of delay turns -4500 into -4520. The range is therefore wide below and
    // narrow above.
    const LONGLONG seen = probe.MsOf(t) - probe.NowMs();
    EXPECT_LE(seen, -4500 + 50);
    EXPECT_GE(seen, -4500 - 5000);

    // Set it 90 s ahead of the device clock: the stored offset follows.
    SYSTEMTIME ahead = probe.TimeOf(probe.NowMs() + 90000);
    ASSERT_TRUE(kip.SetExtRtcTime(&ahead));
    // The target time was computed before the write, so a delay until the driver handles it makes
    // the offset smaller than 90000, never larger. A pause of up to 5 s is tolerated.
    EXPECT_GE(sb::GetExtRtcOffsetMs(), 85000);
    EXPECT_LE(sb::GetExtRtcOffsetMs(), 90000);
    const auto calls = sb::RecordedCalls("KIP1:");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().code, 0x420E1u);
    EXPECT_EQ(calls.back().input.size(), sizeof(SYSTEMTIME));

    sb::FailCall("KIP1:", 0x420C1, ERROR_GEN_FAILURE, 1);
    t = untouched;
    EXPECT_FALSE(kip.GetExtRtcTime(&t));
    EXPECT_EQ(t.wYear, 1999);
    // Eight bytes are half of a SYSTEMTIME. The partial answer must not reach the caller's
    // structure, so the year is checked again.
    sb::ShortAnswer("KIP1:", 0x420C1, 8, 1);
    EXPECT_FALSE(kip.GetExtRtcTime(&t));
    EXPECT_EQ(t.wYear, 1999);
    sb::FailCall("KIP1:", 0x420E1, ERROR_GEN_FAILURE, 1);
    EXPECT_FALSE(kip.SetExtRtcTime(&ahead));
    // The armed faults are used up by now, so the same open proxy works again without being
    // reopened.
    EXPECT_TRUE(kip.GetExtRtcTime(&t));
}

// ---- "MSP1:" ----

TEST_F(DriverWrapperTest, MicrocontrollerCallsSendTheirBlocks) {
    CMSPDriverWrapper msp;
    ASSERT_TRUE(msp.Open());
    // Parentheses matter here: Bytes(40, 0x40) is forty bytes of 0x40, while braces would make a
    // list of two. The fill values differ, so sending the wrong block would be seen.
    Bytes test(40, 0x40), analog(72, 0x72), frequency(28, 0x28), value8 = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE out[348];

    // Holds an ordered list of driver calls, because one wrapper method may need several.
    // SetPortMode(4, 250, 1) first selects port 4 with 0x420D9 and then sends 250 with 0x420D5;
    // its last argument appears in neither block.
    struct CallCase {
        std::function<BOOL(CMSPDriverWrapper&)> call;
        std::vector<std::pair<DWORD, Bytes>> calls;
    };
    const CallCase cases[] = {
        {[&](CMSPDriverWrapper& m) { return m.SetTestProperties(test.data()); }, {{0x42011, test}}},
        {[&](CMSPDriverWrapper& m) { return m.GetVersion(out); }, {{0x42015, {}}}},
        {[](CMSPDriverWrapper& m) { return m.SetRecorderState(4); }, {{0x42019, Bytes{4, 0, 0, 0}}}},
        {[&](CMSPDriverWrapper& m) { return m.SetAnalogConfig(2, analog.data()); },
         {{0x42031, Cat({{2, 0, 0, 0}, analog})}}},
        {[](CMSPDriverWrapper& m) { return m.RequestAnalogMeasurement(3, 1000); },
         {{0x42035, {0x03, 0, 0, 0, 0xE8, 0x03, 0, 0}}}},
        {[&](CMSPDriverWrapper& m) { return m.GetAnalogMeasurements(3, out); }, {{0x42039, Request(3, 0)}}},
        {[](CMSPDriverWrapper& m) { return m.CancelAnalogMeasurement(3); }, {{0x4203D, Request(3, 0)}}},
        {[](CMSPDriverWrapper& m) { return m.RequestSystemVoltage(1000); }, {{0x42059, Request(0, 1000)}}},
        {[&](CMSPDriverWrapper& m) { return m.GetSystemVoltage(out); }, {{0x4205D, {}}}},
        {[](CMSPDriverWrapper& m) { return m.RequestSystemCurrent(1000); }, {{0x42081, Request(0, 1000)}}},
        {[&](CMSPDriverWrapper& m) { return m.GetSystemCurrent(out); }, {{0x42085, {}}}},
        {[&](CMSPDriverWrapper& m) { return m.WriteValue(6, value8.data()); }, {{0x420D1, Cat({{6, 0, 0, 0}, value8})}}},
        {[](CMSPDriverWrapper& m) { return m.WriteValue(1, 2000, 1); },
         {{0x420D1, Cat({{1, 0, 0, 0}, Word(2000), Word(1)})}}},
        {[](CMSPDriverWrapper& m) { return m.SetPortMode(4, 250, 1); },
         {{0x420D9, Request(4, 0)}, {0x420D5, Request(4, 250)}}},
        {[](CMSPDriverWrapper& m) { return m.SelectPort(4); }, {{0x420D9, Request(4, 0)}}},
        {[](CMSPDriverWrapper& m) { return m.SetPortOff(2); }, {{0x420D9, Request(2, 0)}, {0x420DD, Request(2, 0)}}},
        {[&](CMSPDriverWrapper& m) { return m.GetComPortPowerState(2, out); }, {{0x421D9, Request(2, 0)}}},
        {[](CMSPDriverWrapper& m) { return m.RequestControlledPower(1, 500); }, {{0x420FD, Request(1, 500)}}},
        {[](CMSPDriverWrapper& m) { return m.CancelControlledPower(1); }, {{0x42101, Request(1, 0)}}},
        {[&](CMSPDriverWrapper& m) { return m.GetSystemMonitorData(out); }, {{0x42121, {}}}},
        {[](CMSPDriverWrapper& m) { return m.ResetSystemMonitor(); }, {{0x42125, {}}}},
        {[](CMSPDriverWrapper& m) { return m.RequestDigitalLogic(7, 100); }, {{0x42149, Request(7, 100)}}},
        {[&](CMSPDriverWrapper& m) { return m.GetDigitalLogic(7, out); }, {{0x4214D, Request(7, 0)}}},
        {[](CMSPDriverWrapper& m) { return m.CancelDigitalLogic(7); }, {{0x42151, Request(7, 0)}}},
        {[&](CMSPDriverWrapper& m) { return m.SetFrequencyConfig(1, frequency.data()); },
         {{0x42199, Cat({{1, 0, 0, 0}, frequency})}}},
        {[](CMSPDriverWrapper& m) { return m.RequestFrequencyMeasurement(1, 1000, 0, 0); },
         {{0x4219D, Cat({{1, 0, 0, 0}, Word(1000), Word(0), Word(0)})}}},
        {[&](CMSPDriverWrapper& m) { return m.GetFrequencyMeasurement(1, out); }, {{0x421A1, Request(1, 0)}}},
        {[](CMSPDriverWrapper& m) { return m.CancelFrequencyMeasurement(1); }, {{0x421A5, Request(1, 0)}}},
        // A channel number travels as its low byte.
        {[](CMSPDriverWrapper& m) { return m.RequestAnalogMeasurement(0x1FF, -1); },
         {{0x42035, {0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}}},
    };
    for (const CallCase& c : cases) {
        sb::ClearRecordedCalls("MSP1:");
        EXPECT_TRUE(c.call(msp)) << std::hex << c.calls[0].first;
        std::vector<sb::Call> calls = sb::RecordedCalls("MSP1:");
        // The count is asserted first, since the loop indexes the expected list by the recorded
        // calls and would run past its end if the wrapper made extra ones.
        ASSERT_EQ(calls.size(), c.calls.size()) << std::hex << c.calls[0].first;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].code, c.calls[i].first);
            EXPECT_EQ(calls[i].input, c.calls[i].second) << std::hex << c.calls[i].first;
        }
    }
}

TEST_F(DriverWrapperTest, MicrocontrollerResultsAndFailures) {
    CMSPDriverWrapper msp;
    ASSERT_TRUE(msp.Open());
    // Only the first and last of the 348 bytes are set, so a copy that loses either end fails the
    // comparison.
    Bytes result(348, 0);
    result[0] = 0x12;
    result[347] = 0x34;
    sb::SetValue("MSP1:", sb::ChannelKey("analog_result", 3), result);
    Bytes out(348);
    ASSERT_TRUE(msp.GetAnalogMeasurements(3, out.data()));
    EXPECT_EQ(out, result);

    BYTE monitor[152];
    ASSERT_TRUE(msp.GetSystemMonitorData(monitor));
    float volts;
    // The float is copied out of the byte array, since the array need not be aligned for a float
    // and a cast pointer would break the aliasing rules.
    std::memcpy(&volts, monitor + 64, 4);
    EXPECT_FLOAT_EQ(volts, 12.0f);

    // Power through the wrapper, as the serial port switches it.
    ASSERT_TRUE(msp.WriteValue(2, 1500, 0));
    ASSERT_TRUE(msp.SetPortMode(2, 0, 1));
    BYTE state[12];
    ASSERT_TRUE(msp.GetComPortPowerState(2, state));
    DWORD words[3];
    std::memcpy(words, state, sizeof words);
    EXPECT_EQ(words[0], sb::kPortOn);
    EXPECT_EQ(words[1], 1500u);
    ASSERT_TRUE(msp.SetPortOff(2));
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOff);

    // A short answer is a failed call, never a result; a failed call is FALSE.
    sb::ShortAnswer("MSP1:", 0x42039, 10, 1);
    EXPECT_FALSE(msp.GetAnalogMeasurements(3, out.data()));
    sb::FailCall("MSP1:", 0x42039, ERROR_GEN_FAILURE, 1);
    EXPECT_FALSE(msp.GetAnalogMeasurements(3, out.data()));
    // SetPortOff answers its own call's result even when the selection failed.
    sb::FailCall("MSP1:", 0x420D9, ERROR_GEN_FAILURE, 1);
    EXPECT_TRUE(msp.SetPortOff(3));
    sb::FailCall("MSP1:", 0x420DD, ERROR_GEN_FAILURE, 1);
    EXPECT_FALSE(msp.SetPortOff(3));
}

TEST_F(DriverWrapperTest, MicrocontrollerWithoutDriverCallsNothing) {
    // One open fails, so the same object can show both sides: nothing is sent while it has no
    // handle, and a later Open on it succeeds.
    sb::FailOpen("MSP1:", ERROR_FILE_NOT_FOUND, 1);
    CMSPDriverWrapper msp;
    EXPECT_FALSE(msp.Open());
    BYTE out[348];
    EXPECT_FALSE(msp.RequestAnalogMeasurement(3, 1000));
    EXPECT_FALSE(msp.GetAnalogMeasurements(3, out));
    EXPECT_FALSE(msp.SetPortMode(2, 0, 1));
    EXPECT_FALSE(msp.SetPortOff(2));
    EXPECT_FALSE(msp.WriteValue(2, 0, 0));
    EXPECT_FALSE(msp.GetSystemMonitorData(out));
    EXPECT_TRUE(sb::RecordedCalls("MSP1:").empty());
    ASSERT_TRUE(msp.Open());  // the driver is there again
    EXPECT_TRUE(msp.ResetSystemMonitor());
    EXPECT_TRUE(msp.Close());
    EXPECT_FALSE(msp.ResetSystemMonitor());
    // The one recorded call is the reset made while the handle was held. The reset after Close
    // returned FALSE without reaching the driver.
    EXPECT_EQ(sb::RecordedCalls("MSP1:").size(), 1u);
}

// ---- "SLP1:" ----

TEST_F(DriverWrapperTest, SleepControlCountsAndGrants) {
    CSleepControl never;
    EXPECT_TRUE(never.Close());
    DWORD value = 0x77;
    EXPECT_FALSE(never.GetSleeplessCount(&value));
    EXPECT_FALSE(never.RequestSleep(&value));
    EXPECT_EQ(value, 0x77u);
    EXPECT_TRUE(sb::RecordedCalls("SLP1:").empty());

    CSleepControl sleep;
    ASSERT_TRUE(sleep.Open());
    // TRUE from RequestSleep means only that the call worked; the answer is in the value. With a
    // count of 3 it is 0, a refusal, and with a count of 0 it is nonzero.
    sb::SetSleeplessCount(3);
    ASSERT_TRUE(sleep.GetSleeplessCount(&value));
    EXPECT_EQ(value, 3u);
    ASSERT_TRUE(sleep.RequestSleep(&value));
    EXPECT_EQ(value, 0u);
    sb::SetSleeplessCount(0);
    ASSERT_TRUE(sleep.RequestSleep(&value));
    EXPECT_NE(value, 0u);

    sb::ShortAnswer("SLP1:", 0x42009, 2, 1);
    EXPECT_FALSE(sleep.GetSleeplessCount(&value));
    sb::FailCall("SLP1:", 0x4200D, ERROR_GEN_FAILURE, 1);
    EXPECT_FALSE(sleep.RequestSleep(&value));
    std::vector<sb::Call> calls = sb::RecordedCalls("SLP1:");
    // Five calls are two normal reads or requests, the second request, the short answer and the
    // failed one. Faulty calls are recorded too, since they did reach the driver.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].code, 0x42009u);
    EXPECT_EQ(calls[1].code, 0x4200Du);
    EXPECT_TRUE(calls[0].input.empty());

    EXPECT_TRUE(sleep.Close());
    EXPECT_FALSE(sleep.GetSleeplessCount(&value));
    // The count is still five, so the read attempted after Close was stopped in the wrapper.
    EXPECT_EQ(sb::RecordedCalls("SLP1:").size(), 5u);

    sb::FailOpen("SLP1:", ERROR_FILE_NOT_FOUND, 1);
    CSleepControl missing;
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.RequestSleep(&value));
}

}  // namespace driverwrappers_test
