// The board microcontroller's driver client against the simulated "MSP1:", table by table: every
// operation sends its control code (device type 4, function F, METHOD_IN_DIRECT: 0x40000 + 4F + 1)
// with its request laid out byte by byte; every answer block is decoded field by field; an answer
// shorter than its record is a failed call; without a handle nothing reaches the board.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/MSPDriverWrapper.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace mspdriver_test {

namespace sb = platform::simboard;
using Bytes = std::vector<BYTE>;

// Function 0x80C gives 0x40000 + 0x2030 + 1 = 0x42031. The method takes the low two bits of a
// control code, which is why neighbouring functions are 4 apart.
constexpr DWORD Code(DWORD function) { return 0x40000 + 4 * function + 1; }

// Little-endian block building, by the board's offsets (independent of the wrapper's structs).
class Block {
public:
    // The zero fill matters: padding that no setter touches is expected as 0 in requests and is
    // sent as 0 in answers. The setters go through at(), so an offset beyond the block throws and
    // fails the test instead of writing past the end.
    explicit Block(size_t size) : m_bytes(size, 0) {}
    Block& Byte(size_t at, BYTE v) {
        m_bytes.at(at) = v;
        return *this;
    }
    // Writes the low byte first whatever the host's byte order. Going through DWORD makes the
    // shift unsigned, so -16 becomes F0 FF FF FF.
    Block& I32(size_t at, LONG v) {
        for (int i = 0; i < 4; ++i) m_bytes.at(at + i) = static_cast<BYTE>(static_cast<DWORD>(v) >> (8 * i));
        return *this;
    }
    // Copies the float's bit pattern rather than converting its value: 2.5f is 0x40200000 and
    // lands as 00 00 20 40.
    Block& F32(size_t at, float v) {
        DWORD bits = 0;
        std::memcpy(&bits, &v, 4);
        return I32(at, static_cast<LONG>(bits));
    }
    // An MspEntry: status, pad, time offset, value.
    Block& EntryF(size_t at, BYTE status, LONG ms, float v) { return Byte(at, status).I32(at + 4, ms).F32(at + 8, v); }
    // The same 12 bytes with an integer value: EntryI(12, 1, 20, 0) sets byte 12, then 16 to 19
    // and 20 to 23, and leaves the padding at 13 to 15 as it was.
    Block& EntryI(size_t at, BYTE status, LONG ms, LONG v) { return Byte(at, status).I32(at + 4, ms).I32(at + 8, v); }
    // The reference is good only while the Block lives. Callers that chain it from a temporary
    // copy or use the bytes within the same expression.
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// The common 8-byte request: channel in byte 0, three zero bytes, argument at 4.
// ChannelArgument(2, 2000) is 02 00 00 00 D0 07 00 00. Operations on the whole system pass channel
// 0, and those without an argument pass 0 there.
Bytes ChannelArgument(BYTE channel, LONG argument) { return Block(8).Byte(0, channel).I32(4, argument).bytes(); }
// The 16-byte request of the pulse and frequency families. TimedRequest(2, 1000, 1, 60000) is 02
// 00 00 00, E8 03 00 00, 01 00 00 00, 60 EA 00 00.
Bytes TimedRequest(BYTE channel, LONG delay, LONG sync, LONG syncMs) {
    return Block(16).Byte(0, channel).I32(4, delay).I32(8, sync).I32(12, syncMs).bytes();
}

// The three pad bytes are ORed, so one comparison with 0 covers them. The value is compared
// exactly, without a tolerance: it crosses the driver as a bit pattern, so any difference is a
// decoding error and not rounding.
void ExpectEntry(const MspEntry& e, BYTE status, LONG ms, float v, const std::string& what) {
    EXPECT_EQ(e.status, status) << what;
    EXPECT_EQ(e.pad[0] | e.pad[1] | e.pad[2], 0) << what;
    EXPECT_EQ(e.ms, ms) << what;
    EXPECT_EQ(e.value.f, v) << what;
}
// Reads the value's four bytes as an integer. Callers write LONG(62) and the like so that overload
// resolution picks this form and not the float one, which would read the same bytes as a different
// number.
void ExpectEntry(const MspEntry& e, BYTE status, LONG ms, LONG v, const std::string& what) {
    EXPECT_EQ(e.status, status) << what;
    EXPECT_EQ(e.ms, ms) << what;
    EXPECT_EQ(e.value.l, v) << what;
}

class MspDriverTest : public ::testing::Test {
protected:
    // The simulated board is reached through free functions and is not owned by the fixture, so it
    // is reset before the driver opens it. If Open fails, the fatal assertion in SetUp keeps the
    // test body from running.
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_msp.Open());
    }

    // Sets the bytes the simulated board will answer with under this key. It must run before the
    // read that is meant to return them.
    static void SetBlock(const std::string& key, const Bytes& bytes) { sb::SetValue("MSP1:", key, bytes); }

    // Declared before the wrapper, so the folder exists before the wrapper is built and is removed
    // after the wrapper is destroyed.
    platform::ScopedDeviceFolder m_folder{"kelp-mspdriver"};
    CMSPDriverWrapper m_msp;
};

// Every operation of the driver under its board name: its function number and its request bytes.
struct RequestCase {
    const char* name;
    DWORD function;
    // The wrapper is a parameter and not captured, so one table can be run against an open driver,
    // a closed one and one whose open failed.
    std::function<BOOL(CMSPDriverWrapper&)> call;
    // The exact request expected on the board's side; empty for an operation that sends no record.
    Bytes input;
};

// Builds the table anew for each caller. The configuration records and answer buffers are static
// because the lambdas use them after this function has returned; locals would be gone by then.
// Each expected request is laid out by offset beside the struct passed to the wrapper, so a
// shifted or reordered struct member shows as a byte difference.
std::vector<RequestCase> RequestCases() {
    // Shared by the operations that return a record, so its content is whatever the last call
    // left. It has the size of the analog result, the largest answer in the short-answer table at
    // 348 bytes.
    static BYTE out[MSP_ANALOG_RESULT_SIZE];
    static LONG word;
    static MspAnalogConfig analog;
    // A static initialiser would run just once, so the record is cleared and filled again on every
    // call.
    analog = MspAnalogConfig{};
    analog.continuousPower = 1;
    analog.rawDataEnabled = 1;
    analog.statisticsEnabled = 0;
    analog.timeSeriesEnabled = 1;
    analog.set2Enabled = 1;
    analog.set2Threshold = 2.5f;
    const float set1[4] = {0.0f, 1.0f, 0.0f, 0.0f}, set2[4] = {-1.5f, 2.0f, 0.25f, 0.125f};
    std::memcpy(analog.set1, set1, sizeof set1);
    std::memcpy(analog.set2, set2, sizeof set2);
    analog.numberOfSamples = 63;
    analog.warmUpTimeMs = 1500;
    analog.noPowerControl = 0;
    analog.useInversePolynomial = 1;
    // Channel 5 goes in byte 0 and the configuration starts at 4, so the channel is part of the
    // request but not of MspAnalogConfig. The flags alternate between 1 and 0 in places, which
    // makes a slip by one field visible.
    Block analogIn(76);
    analogIn.Byte(0, 5).I32(4, 1).I32(8, 1).I32(12, 0).I32(16, 1).I32(20, 1).F32(24, 2.5f);
    // The two coefficient sets lie one after the other: set1 at 28 to 43 and set2 at 44 to 59. For
    // k = 3 the writes go to 40 and 56, and the sample count follows at 60.
    for (int k = 0; k < 4; ++k) analogIn.F32(28 + 4 * k, set1[k]).F32(44 + 4 * k, set2[k]);
    analogIn.I32(60, 63).I32(64, 1500).I32(68, 0).I32(72, 1);

    static MspFrequencyConfig frequency;
    frequency = MspFrequencyConfig{1, 20, {0.5f, 0.1f, 0.0f, 0.0f}, 12.5f};
    // Four bytes for the channel and 28 for the configuration. The four coefficients occupy 12 to
    // 27, which puts the 12.5 at 28.
    Block frequencyIn(32);
    frequencyIn.Byte(0, 3).I32(4, 1).I32(8, 20).F32(12, 0.5f).F32(16, 0.1f).F32(20, 0).F32(24, 0).F32(28, 12.5f);

    static MspTestProperties test;
    test = MspTestProperties{1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
    Block testIn(40);
    // Bit k of the constant is property k, so the binary literal reads right to left against the
    // initialiser above: bits 0, 2, 5, 7 and 8 are set, as are those members. Each property
    // travels as a full 4-byte word.
    for (int k = 0; k < 10; ++k) testIn.I32(4 * k, (0b0110100101 >> k) & 1);

    static MspComPortConfig port;
    // Unlike the analog and frequency configurations, this record carries its channel (6) itself,
    // in byte 0 before three pad bytes. SetComPortConfig therefore takes no separate channel
    // argument.
    port = MspComPortConfig{6, {0, 0, 0}, 2500, 1};

    // A local string, which is why the ProgramFirmware lambda captures it by value while the
    // others refer to statics.
    std::string path = "\\SD Card\\msp430.txt";
    Bytes pathIn(path.begin(), path.end());
    // The iterator range above leaves out the string's terminator, but the request includes it, so
    // it is added by hand.
    pathIn.push_back(0);

    // The names also serve as keys: the short-answer test finds its operation here by name, so a
    // renamed row must be renamed there too. Several operations share a request layout and differ
    // only in their function number, as the request and cancel calls of one channel do.
    return {
        {"ResetMSP", 0x800, [](CMSPDriverWrapper& m) { return m.ResetMSP(); }, {}},
        {"GetDriverCounters", 0x801, [](CMSPDriverWrapper& m) { return m.GetDriverCounters(reinterpret_cast<MspDriverCounters*>(out)); }, {}},
        {"SetTestProperties", 0x804, [](CMSPDriverWrapper& m) { return m.SetTestProperties(&test); }, testIn.bytes()},
        {"GetVersion", 0x805, [](CMSPDriverWrapper& m) { return m.GetVersion(out); }, {}},
        {"SetRecorderState", 0x806, [](CMSPDriverWrapper& m) { return m.SetRecorderState(1); }, Block(4).I32(0, 1).bytes()},
        {"AnalogSetConfig", 0x80C, [](CMSPDriverWrapper& m) { return m.AnalogSetConfig(5, &analog); }, analogIn.bytes()},
        {"AnalogRequestMeasurement", 0x80D, [](CMSPDriverWrapper& m) { return m.AnalogRequestMeasurement(0, 2000); }, ChannelArgument(0, 2000)},
        {"GetAnalogMeasurements", 0x80E, [](CMSPDriverWrapper& m) { return m.GetAnalogMeasurements(1, out); }, ChannelArgument(1, 0)},
        {"AnalogCancelMeasurement", 0x80F, [](CMSPDriverWrapper& m) { return m.AnalogCancelMeasurement(4); }, ChannelArgument(4, 0)},
        {"AnalogGetMeasurementAsync", 0x810, [](CMSPDriverWrapper& m) { return m.AnalogGetMeasurementAsync(2, 59000); }, ChannelArgument(2, 59000)},
        {"AnalogWaitForMeasurement", 0x811, [](CMSPDriverWrapper& m) { return m.AnalogWaitForMeasurement(2, reinterpret_cast<MspAnalogResult*>(out)); }, ChannelArgument(2, 0)},
        {"AnalogIsMeasurementReady", 0x812, [](CMSPDriverWrapper& m) { return m.AnalogIsMeasurementReady(3, &word); }, ChannelArgument(3, 0)},
        {"AnalogGetInfo", 0x813, [](CMSPDriverWrapper& m) { return m.AnalogGetInfo(5, &word); }, ChannelArgument(5, 0)},
        {"RequestSystemVoltage", 0x816, [](CMSPDriverWrapper& m) { return m.RequestSystemVoltage(700); }, ChannelArgument(0, 700)},
        {"GetSystemVoltage", 0x817, [](CMSPDriverWrapper& m) { return m.GetSystemVoltage(out); }, {}},
        {"CancelSystemVoltage", 0x818, [](CMSPDriverWrapper& m) { return m.CancelSystemVoltage(); }, {}},
        {"GetSystemVoltageAsync", 0x819, [](CMSPDriverWrapper& m) { return m.GetSystemVoltageAsync(4800); }, ChannelArgument(0, 4800)},
        {"WaitForSystemVoltage", 0x81A, [](CMSPDriverWrapper& m) { return m.WaitForSystemVoltage(out); }, {}},
        {"GetSystemVoltageInfo", 0x81C, [](CMSPDriverWrapper& m) { return m.GetSystemVoltageInfo(5000, &word); }, ChannelArgument(0, 5000)},
        {"RequestSystemCurrent", 0x820, [](CMSPDriverWrapper& m) { return m.RequestSystemCurrent(300); }, ChannelArgument(0, 300)},
        {"GetSystemCurrent", 0x821, [](CMSPDriverWrapper& m) { return m.GetSystemCurrent(out); }, {}},
        {"CancelSystemCurrent", 0x822, [](CMSPDriverWrapper& m) { return m.CancelSystemCurrent(); }, {}},
        {"GetSystemCurrentAsync", 0x823, [](CMSPDriverWrapper& m) { return m.GetSystemCurrentAsync(4900); }, ChannelArgument(0, 4900)},
        {"WaitForSystemCurrent", 0x824, [](CMSPDriverWrapper& m) { return m.WaitForSystemCurrent(out); }, {}},
        {"GetSystemCurrentInfo", 0x826, [](CMSPDriverWrapper& m) { return m.GetSystemCurrentInfo(10000, &word); }, ChannelArgument(0, 10000)},
        {"GetErrorLog", 0x82A, [](CMSPDriverWrapper& m) { return m.GetErrorLog(out); }, {}},
        {"ResetErrorLog", 0x82B, [](CMSPDriverWrapper& m) { return m.ResetErrorLog(); }, {}},
        {"SetComPortConfig", 0x834, [](CMSPDriverWrapper& m) { return m.SetComPortConfig(&port); }, Block(12).Byte(0, 6).I32(4, 2500).I32(8, 1).bytes()},
        {"RequestComPortPower", 0x835, [](CMSPDriverWrapper& m) { return m.RequestComPortPower(2, 2000); }, ChannelArgument(2, 2000)},
        {"CancelComPortPower", 0x836, [](CMSPDriverWrapper& m) { return m.CancelComPortPower(2); }, ChannelArgument(2, 0)},
        {"TurnOffComPortPower", 0x837, [](CMSPDriverWrapper& m) { return m.TurnOffComPortPower(6); }, ChannelArgument(6, 0)},
        {"RequestControlledPower", 0x83F, [](CMSPDriverWrapper& m) { return m.RequestControlledPower(3, 250); }, ChannelArgument(3, 250)},
        {"CancelControlledPower", 0x840, [](CMSPDriverWrapper& m) { return m.CancelControlledPower(3); }, ChannelArgument(3, 0)},
        {"TurnOffControlledPower", 0x841, [](CMSPDriverWrapper& m) { return m.TurnOffControlledPower(3); }, ChannelArgument(3, 0)},
        {"GetSystemMonitorData", 0x848, [](CMSPDriverWrapper& m) { return m.GetSystemMonitorData(out); }, {}},
        {"ResetSystemMonitor", 0x849, [](CMSPDriverWrapper& m) { return m.ResetSystemMonitor(); }, {}},
        {"RequestDigitalLogic", 0x852, [](CMSPDriverWrapper& m) { return m.RequestDigitalLogic(1, 1000); }, ChannelArgument(1, 1000)},
        {"GetDigitalLogic", 0x853, [](CMSPDriverWrapper& m) { return m.GetDigitalLogic(1, out); }, ChannelArgument(1, 0)},
        {"CancelDigitalLogic", 0x854, [](CMSPDriverWrapper& m) { return m.CancelDigitalLogic(1); }, ChannelArgument(1, 0)},
        {"LogicGetMeasurementAsync", 0x855, [](CMSPDriverWrapper& m) { return m.LogicGetMeasurementAsync(1, 9000); }, ChannelArgument(1, 9000)},
        {"LogicWaitForMeasurement", 0x856, [](CMSPDriverWrapper& m) { return m.LogicWaitForMeasurement(1, reinterpret_cast<MspLogicResult*>(out)); }, ChannelArgument(1, 0)},
        {"LogicIsMeasurementReady", 0x857, [](CMSPDriverWrapper& m) { return m.LogicIsMeasurementReady(1, &word); }, ChannelArgument(1, 0)},
        {"PulseSetConfig", 0x85C, [](CMSPDriverWrapper& m) { return m.PulseSetConfig(2, 12.5f); }, Block(8).Byte(0, 2).F32(4, 12.5f).bytes()},
        {"PulseRequestMeasurement", 0x85D, [](CMSPDriverWrapper& m) { return m.PulseRequestMeasurement(2, 1000, 1, 60000); }, TimedRequest(2, 1000, 1, 60000)},
        {"PulseCancelMeasurement", 0x85F, [](CMSPDriverWrapper& m) { return m.PulseCancelMeasurement(2); }, ChannelArgument(2, 0)},
        {"PulseGetMeasurementAsync", 0x860, [](CMSPDriverWrapper& m) { return m.PulseGetMeasurementAsync(2, 600000, 0, 0); }, TimedRequest(2, 600000, 0, 0)},
        {"PulseWaitForMeasurement", 0x861, [](CMSPDriverWrapper& m) { return m.PulseWaitForMeasurement(2, reinterpret_cast<MspPulseResult*>(out)); }, ChannelArgument(2, 0)},
        {"PulseIsMeasurementReady", 0x862, [](CMSPDriverWrapper& m) { return m.PulseIsMeasurementReady(2, &word); }, ChannelArgument(2, 0)},
        {"PulseGetInfo", 0x863, [](CMSPDriverWrapper& m) { return m.PulseGetInfo(2, &word); }, ChannelArgument(2, 0)},
        {"FrequencySetConfig", 0x866, [](CMSPDriverWrapper& m) { return m.FrequencySetConfig(3, &frequency); }, frequencyIn.bytes()},
        {"RequestFrequencyMeasurement", 0x867, [](CMSPDriverWrapper& m) { return m.RequestFrequencyMeasurement(3, 500, 1, 59800); }, TimedRequest(3, 500, 1, 59800)},
        {"GetFrequencyMeasurement", 0x868, [](CMSPDriverWrapper& m) { return m.GetFrequencyMeasurement(3, out); }, ChannelArgument(3, 0)},
        {"CancelFrequencyMeasurement", 0x869, [](CMSPDriverWrapper& m) { return m.CancelFrequencyMeasurement(3); }, ChannelArgument(3, 0)},
        {"FrequencyGetMeasurementAsync", 0x86A, [](CMSPDriverWrapper& m) { return m.FrequencyGetMeasurementAsync(3, 10000, 1, 3000); }, TimedRequest(3, 10000, 1, 3000)},
        {"FrequencyWaitForMeasurement", 0x86B, [](CMSPDriverWrapper& m) { return m.FrequencyWaitForMeasurement(3, reinterpret_cast<MspFrequencyResult*>(out)); }, ChannelArgument(3, 0)},
        {"FrequencyIsMeasurementReady", 0x86C, [](CMSPDriverWrapper& m) { return m.FrequencyIsMeasurementReady(3, &word); }, ChannelArgument(3, 0)},
        {"FrequencyGetInfo", 0x86D, [](CMSPDriverWrapper& m) { return m.FrequencyGetInfo(3, &word); }, ChannelArgument(3, 0)},
        // The image path travels as the bytes themselves (see the wrapper), NUL-terminated.
        {"ProgramFirmware", 0x874, [path](CMSPDriverWrapper& m) { LONG second; BYTE status; return m.ProgramFirmware(CString(path.c_str()), &second, &status, nullptr); }, pathIn},
        {"InitDriver", 0x875, [](CMSPDriverWrapper& m) { return m.InitDriver(); }, {}},
        {"GetComPortPowerState", 0x876, [](CMSPDriverWrapper& m) { return m.GetComPortPowerState(6, out); }, ChannelArgument(6, 0)},
    };
}

TEST_F(MspDriverTest, EveryOperationSendsItsCodeAndRequestRecord) {
    for (const RequestCase& c : RequestCases()) {
        // Clearing before each operation makes the count below belong to this one alone.
        sb::ClearRecordedCalls("MSP1:");
        EXPECT_TRUE(c.call(m_msp)) << c.name;
        const std::vector<sb::Call> calls = sb::RecordedCalls("MSP1:");
        // Exactly one call is required, so an operation that sent a helper request or retried
        // would fail here. The assertion is fatal because calls[0] must not be read from an empty
        // list.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].code, Code(c.function)) << c.name << std::hex << " got 0x" << calls[0].code;
        EXPECT_EQ(calls[0].input, c.input) << c.name;
    }
}

TEST_F(MspDriverTest, WithoutAHandleNoOperationReachesTheBoard) {
    // Two ways to have no handle: this wrapper was never opened, and the next one tried and was
    // refused. Both must behave alike.
    CMSPDriverWrapper closed;
    CMSPDriverWrapper failed;
    // The failure has to be armed before the Open it is meant for. The fixture's own wrapper was
    // opened in SetUp and is not used in this test.
    sb::FailOpen("MSP1:", ERROR_FILE_NOT_FOUND, 1);
    EXPECT_FALSE(failed.Open());
    // Cleared after the failed Open, so whatever is recorded from here on can come only from the
    // operations in the loop.
    sb::ClearRecordedCalls("MSP1:");
    for (const RequestCase& c : RequestCases()) {
        EXPECT_FALSE(c.call(closed)) << c.name;
        EXPECT_FALSE(c.call(failed)) << c.name;
    }
    EXPECT_TRUE(sb::RecordedCalls("MSP1:").empty());
    // ProgramFirmware touches none of its outputs then.
    LONG second = 17;
    // The outputs start at values the wrapper would not produce by clearing them (17, 3 and a
    // text), so any write would be noticed. A short answer behaves differently: there the outputs
    // are set to an error state.
    BYTE status = 3;
    CString text("kept");
    EXPECT_FALSE(closed.ProgramFirmware("\\SD Card\\a.txt", &second, &status, &text));
    EXPECT_EQ(second, 17);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(text, "kept");
}

// ---- answers ----

TEST_F(MspDriverTest, SupplyVoltagesAndCurrentsAreDecodedPerSupply) {
    // Entry i (supply i / 3; average, minimum, maximum) carries status i + 1, offset 10 i, value i + 0.5.
    Block voltage(288), current(144);
    // 24 entries of 12 bytes fill the 288-byte block, three for each of eight supplies.
    for (int i = 0; i < 24; ++i) voltage.EntryF(12 * i, static_cast<BYTE>(i + 1), 10 * i, i + 0.5f);
    // The currents use another pattern: statuses from 101, negative offsets, values in steps of
    // 100. An answer taken from the voltage block would not match, and the negative offsets show
    // that the sign survives.
    for (int i = 0; i < 12; ++i) current.EntryF(12 * i, static_cast<BYTE>(i + 101), -i, 100.0f * i);
    SetBlock("system_voltage", voltage.bytes());
    SetBlock("system_current", current.bytes());

    struct Supply {
        const char* name;
        int index;
    };
    // Listed in the order of the board's block; the loop below checks that each constant equals
    // its row number.
    const Supply voltages[] = {{"input", MSP_VOLTAGE_INPUT},         {"sensor", MSP_VOLTAGE_SENSOR},
                               {"Oxbel bus", MSP_VOLTAGE_OXBEL_BUS}, {"3.3 V", MSP_VOLTAGE_3V3},
                               {"1.25 V", MSP_VOLTAGE_1V25},         {"OLED -4.4 V", MSP_VOLTAGE_OLED_NEGATIVE},
                               {"OLED +4.6 V", MSP_VOLTAGE_OLED_POSITIVE}, {"analog 5.1 V", MSP_VOLTAGE_ANALOG_5V1}};
    const Supply currents[] = {{"3.3 V", MSP_CURRENT_3V3},
                               {"FF UART", MSP_CURRENT_FF_UART},
                               {"Oxbel bus", MSP_CURRENT_OXBEL_BUS},
                               {"sensor", MSP_CURRENT_SENSOR}};
    // The older read and the wait give the same record.
    for (bool wait : {false, true}) {
        // A fresh zeroed record for each pass, so the wait cannot succeed on data left by the
        // older read.
        MspSystemVoltageResult v{};
        ASSERT_TRUE(wait ? m_msp.WaitForSystemVoltage(&v) : m_msp.GetSystemVoltage(&v));
        for (int s = 0; s < 8; ++s) {
            // Ties the index constants to the block layout. Without it a renumbered constant could
            // make a later comparison fail under a misleading supply name.
            ASSERT_EQ(voltages[s].index, s);
            const MspSupplyEntries& e = v.supplies[voltages[s].index];
            // First entry of supply s. For s = 2, i is 6: the average has status 7, offset 60 and
            // value 6.5, the minimum 8, 70 and 7.5, the maximum 9, 80 and 8.5.
            const int i = 3 * s;
            ExpectEntry(e.average, BYTE(i + 1), 10 * i, i + 0.5f, std::string(voltages[s].name) + " average");
            ExpectEntry(e.minimum, BYTE(i + 2), 10 * (i + 1), i + 1.5f, std::string(voltages[s].name) + " minimum");
            ExpectEntry(e.maximum, BYTE(i + 3), 10 * (i + 2), i + 2.5f, std::string(voltages[s].name) + " maximum");
        }
        MspSystemCurrentResult c{};
        ASSERT_TRUE(wait ? m_msp.WaitForSystemCurrent(&c) : m_msp.GetSystemCurrent(&c));
        for (int s = 0; s < 4; ++s) {
            ASSERT_EQ(currents[s].index, s);
            const MspSupplyEntries& e = c.supplies[currents[s].index];
            // For s = 1, i is 3: the average has status 104, offset -3 and value 300, the minimum
            // 105, -4 and 400, the maximum 106, -5 and 500.
            const int i = 3 * s;
            ExpectEntry(e.average, BYTE(i + 101), -i, 100.0f * i, std::string(currents[s].name) + " average");
            ExpectEntry(e.minimum, BYTE(i + 102), -(i + 1), 100.0f * (i + 1), std::string(currents[s].name) + " minimum");
            ExpectEntry(e.maximum, BYTE(i + 103), -(i + 2), 100.0f * (i + 2), std::string(currents[s].name) + " maximum");
        }
    }

    // Processing times: the board's answer word, the interval sent with the request.
    sb::SetWord("MSP1:", "system_voltage_info", 1200);
    // Different from the voltage's 1200, so a wrapper that asked for the wrong one of the two
    // would be noticed.
    sb::SetWord("MSP1:", "system_current_info", 1300);
    LONG ms = 0;
    ASSERT_TRUE(m_msp.GetSystemVoltageInfo(5000, &ms));
    EXPECT_EQ(ms, 1200);
    ASSERT_TRUE(m_msp.GetSystemCurrentInfo(5000, &ms));
    EXPECT_EQ(ms, 1300);

    // The asynchronous collection hands the board the next delay; a cancel drops the request.
    ASSERT_TRUE(m_msp.RequestSystemVoltage(700));
    ASSERT_TRUE(m_msp.GetSystemVoltageAsync(4800));
    EXPECT_EQ(sb::GetWord("MSP1:", "system_voltage_async"), 4800u);
    ASSERT_TRUE(m_msp.CancelSystemVoltage());
    // No stored request is left after the cancel. The request has to be made first, since
    // otherwise the value could be empty without the cancel having done anything.
    EXPECT_TRUE(sb::GetValue("MSP1:", "system_voltage_request").empty());
    ASSERT_TRUE(m_msp.RequestSystemCurrent(300));
    ASSERT_TRUE(m_msp.GetSystemCurrentAsync(4900));
    EXPECT_EQ(sb::GetWord("MSP1:", "system_current_async"), 4900u);
    ASSERT_TRUE(m_msp.CancelSystemCurrent());
    EXPECT_TRUE(sb::GetValue("MSP1:", "system_current_request").empty());
}

TEST_F(MspDriverTest, ErrorLogCountersAreDecodedInTheirOrderAndResetClearsThem) {
    Block log(124);
    // 31 words fill the 124 bytes. The values run from 1000 to 1030 without a repeat, so two
    // exchanged counters cannot cancel out.
    for (int i = 0; i < 31; ++i) log.I32(4 * i, 1000 + i);
    SetBlock("error_log", log.bytes());
    struct Counter {
        const char* name;
        // A pointer to member lets the loops read a field by its place in the table, and the name
        // then says which one failed.
        LONG MspErrorLog::*field;
    };
    // The row number is the word's place in the block, so the order of the rows is part of the
    // test. BrownoutResetNr is row 14: it is read from offset 56 and must be 1014.
    const Counter counters[31] = {
        {"LastSYSRSTIV", &MspErrorLog::LastSYSRSTIV},
        {"LastSYSSNIV", &MspErrorLog::LastSYSSNIV},
        {"LastSYSUNIV", &MspErrorLog::LastSYSUNIV},
        {"ExtADSampleTooManyEvents", &MspErrorLog::ExtADSampleTooManyEvents},
        {"ExtADInitFails", &MspErrorLog::ExtADInitFails},
        {"ExtADTimeouts", &MspErrorLog::ExtADTimeouts},
        {"UartFFDVFaults", &MspErrorLog::UartFFDVFaults},
        {"UartFF10VFaults", &MspErrorLog::UartFF10VFaults},
        {"FreqTooLowIntervalEvents", &MspErrorLog::FreqTooLowIntervalEvents},
        {"ActiveAlarmsOverWritten", &MspErrorLog::ActiveAlarmsOverWritten},
        {"ScheduledAlarmsOverWritten", &MspErrorLog::ScheduledAlarmsOverWritten},
        {"AlarmlistFullEvents", &MspErrorLog::AlarmlistFullEvents},
        {"AlarmsDelayed", &MspErrorLog::AlarmsDelayed},
        {"ArchiveNotFoundEvents", &MspErrorLog::ArchiveNotFoundEvents},
        {"BrownoutResetNr", &MspErrorLog::BrownoutResetNr},
        {"ExternalResetNr", &MspErrorLog::ExternalResetNr},
        {"SecurityViolationResetNr", &MspErrorLog::SecurityViolationResetNr},
        {"UnusedResetNr", &MspErrorLog::UnusedResetNr},
        {"SWPORResetNr", &MspErrorLog::SWPORResetNr},
        {"WatchdogResetNr", &MspErrorLog::WatchdogResetNr},
        {"WDTKEYResetNr", &MspErrorLog::WDTKEYResetNr},
        {"FlashKEYResetNr", &MspErrorLog::FlashKEYResetNr},
        {"PLLULResetNr", &MspErrorLog::PLLULResetNr},
        {"PERFetchResetNr", &MspErrorLog::PERFetchResetNr},
        {"PMMKEYResetNr", &MspErrorLog::PMMKEYResetNr},
        {"OscillatorFaultNr", &MspErrorLog::OscillatorFaultNr},
        {"FlashAccessViolationNr", &MspErrorLog::FlashAccessViolationNr},
        {"VacantMemoryAccessNr", &MspErrorLog::VacantMemoryAccessNr},
        {"MainCreateZeroPointerErrorNr", &MspErrorLog::MainCreateZeroPointerErrorNr},
        {"ArchiveConstructorZeroPointerErrorNr", &MspErrorLog::ArchiveConstructorZeroPointerErrorNr},
        {"ArchiveAddUCharZeroPointerErrorNr", &MspErrorLog::ArchiveAddUCharZeroPointerErrorNr},
    };
    MspErrorLog decoded{};
    ASSERT_TRUE(m_msp.GetErrorLog(&decoded));
    for (int i = 0; i < 31; ++i) EXPECT_EQ(decoded.*counters[i].field, 1000 + i) << counters[i].name;

    ASSERT_TRUE(m_msp.ResetErrorLog());
    // The same record is read again while it still holds 1000 and up, so the zeros below must come
    // from the board's new answer.
    ASSERT_TRUE(m_msp.GetErrorLog(&decoded));
    for (const Counter& c : counters) EXPECT_EQ(decoded.*c.field, 0) << c.name;
}

TEST_F(MspDriverTest, VersionCountersMonitorAndTestOutputsAreDecodedFieldByField) {
    // The fields are 4-byte words except for the four single bytes at 40 to 43, which together
    // fill one word, so the file version starts at 44 without padding. Neighbouring fields hold
    // different values to expose a shift.
    Block version(56);
    version.I32(0, 2).I32(4, 7).I32(8, 311).I32(12, 0x8140).I32(16, 0x21).I32(20, 0x13).I32(24, 0x0ABCDE)
        .I32(28, 0x55).I32(32, 0x66).I32(36, 0x7777).Byte(40, 0xA1).Byte(41, 0xA2).Byte(42, 0xA3).Byte(43, 0xA4)
        .I32(44, 2).I32(48, 8).I32(52, 400);
    SetBlock("version", version.bytes());
    MspVersion v{};
    ASSERT_TRUE(m_msp.GetVersion(&v));
    EXPECT_EQ(v.mspVersion[0], 2);
    EXPECT_EQ(v.mspVersion[1], 7);
    EXPECT_EQ(v.mspVersion[2], 311);
    EXPECT_EQ(v.deviceId, 0x8140);
    EXPECT_EQ(v.hardwareRevision, 0x21);
    EXPECT_EQ(v.firmwareRevision, 0x13);
    EXPECT_EQ(v.lotId, 0x0ABCDE);
    EXPECT_EQ(v.dieX, 0x55);
    EXPECT_EQ(v.dieY, 0x66);
    EXPECT_EQ(v.testResults, 0x7777);
    EXPECT_EQ(v.bslVendorInformation, 0xA1);
    EXPECT_EQ(v.bslCommandInterpreter, 0xA2);
    EXPECT_EQ(v.bslApiVersion, 0xA3);
    EXPECT_EQ(v.bslPeripheralVersion, 0xA4);
    EXPECT_EQ(v.fileVersion[0], 2);
    EXPECT_EQ(v.fileVersion[1], 8);
    EXPECT_EQ(v.fileVersion[2], 400);

    // The last counter is negative to show that the words are decoded as signed.
    SetBlock("driver_counters", Block(24).I32(0, 11).I32(4, 12).I32(8, 13).I32(12, 14).I32(16, 15).I32(20, -16).bytes());
    MspDriverCounters counters{};
    ASSERT_TRUE(m_msp.GetDriverCounters(&counters));
    EXPECT_EQ(counters.risingEdges, 11);
    EXPECT_EQ(counters.fallingEdges, 12);
    EXPECT_EQ(counters.asyncEvents, 13);
    EXPECT_EQ(counters.asyncRequests, 14);
    EXPECT_EQ(counters.asyncRequestErrors, 15);
    EXPECT_EQ(counters.automaticResets, -16);

    // Monitor: quantity q at 16 q with last, minimum, maximum, average = q + 0.1, 0.2, 0.3, 0.4.
    Block monitor(152);
    // Nine quantities of four floats fill the first 144 bytes. Quantity 2 starts at 32 with 2.1,
    // followed by 2.2 at 36, 2.3 at 40 and 2.4 at 44.
    for (int q = 0; q < 9; ++q)
        monitor.F32(16 * q, q + 0.1f).F32(16 * q + 4, q + 0.2f).F32(16 * q + 8, q + 0.3f).F32(16 * q + 12, q + 0.4f);
    // The two trailing words complete the 152-byte record. The float at 144 is checked below as
    // activePercent; the word at 148 is filled but not compared.
    monitor.F32(144, 37.5f).I32(148, 99);
    SetBlock("system_monitor", monitor.bytes());
    MspSystemMonitorData m{};
    ASSERT_TRUE(m_msp.GetSystemMonitorData(&m));
    // Position in this array is position in the block: four currents, then five voltages.
    // voltage3V3 is entry 7 and so is read from offset 112.
    const MspMonitorValue* quantities[9] = {&m.current3V3,    &m.currentFFUart, &m.currentOxbelBus,
                                            &m.currentSensor, &m.voltageInput,  &m.voltageSensor,
                                            &m.voltageOxbelBus, &m.voltage3V3,  &m.voltage1V25};
    for (int q = 0; q < 9; ++q) {
        EXPECT_EQ(quantities[q]->last, q + 0.1f) << q;
        EXPECT_EQ(quantities[q]->minimum, q + 0.2f) << q;
        EXPECT_EQ(quantities[q]->maximum, q + 0.3f) << q;
        EXPECT_EQ(quantities[q]->average, q + 0.4f) << q;
    }
    EXPECT_EQ(m.activePercent, 37.5f);

    // The test outputs reach the board as sent; reset and driver initialisation are counted there.
    MspTestProperties test{0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(m_msp.SetTestProperties(&test));
    const Bytes stored = sb::GetValue("MSP1:", "test_properties");
    // Fatal, because the loop below indexes up to byte 36.
    ASSERT_EQ(stored.size(), 40u);
    // Looks at the lowest byte of each little-endian word, enough for a flag of 0 or 1. Properties
    // 1, 4 and 9 are the ones set in the record above.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(stored[4 * k], (k == 1 || k == 4 || k == 9) ? 1 : 0) << k;
    ASSERT_TRUE(m_msp.ResetMSP());
    // Two resets against one initialisation give the counts different values, so an operation
    // counted under the wrong name would show.
    ASSERT_TRUE(m_msp.ResetMSP());
    EXPECT_EQ(sb::GetWord("MSP1:", "msp_resets"), 2u);
    ASSERT_TRUE(m_msp.InitDriver());
    EXPECT_EQ(sb::GetWord("MSP1:", "driver_inits"), 1u);
}

TEST_F(MspDriverTest, MeasurementResultsAreDecodedFieldByField) {
    // Six entries take 0 to 71, the interval is at 72, the series count at 76 and the
    // executed-samples entry at 80 to 91. The 63 floats run from 92 to 343, the series status is
    // byte 344, and three unused bytes bring the block to 348.
    Block analog(348);
    // Statuses cycle through 81, 82 and 83, while offset and value are unique to each entry: entry
    // 0 has 0 and -2, entry 5 has 25 and 4.25. Two swapped entries therefore differ even where
    // their statuses agree.
    for (int e = 0; e < 6; ++e) analog.EntryF(12 * e, static_cast<BYTE>(81 + e % 3), 5 * e, 1.25f * e - 2);
    // 63 values in the series but 62 executed samples, so that the two counts cannot be mistaken
    // for each other.
    analog.F32(72, 0.5f).I32(76, 63).EntryI(80, 83, 4000, 62);
    for (int k = 0; k < 63; ++k) analog.F32(92 + 4 * k, k * 0.01f);
    analog.Byte(344, 84);
    // Stored for channel 4 alone. The wait below names the same channel, so the answer also shows
    // that the channel reached the board.
    SetBlock(sb::ChannelKey("analog_result", 4), analog.bytes());
    MspAnalogResult a{};
    ASSERT_TRUE(m_msp.AnalogWaitForMeasurement(4, &a));
    // In block order, to match entry e of the loop that filled the block.
    const MspEntry* entries[6] = {&a.raw, &a.value, &a.minimum, &a.maximum, &a.average, &a.stdDev};
    const char* names[6] = {"raw", "value", "minimum", "maximum", "average", "standard deviation"};
    for (int e = 0; e < 6; ++e) ExpectEntry(*entries[e], BYTE(81 + e % 3), 5 * e, 1.25f * e - 2, names[e]);
    EXPECT_EQ(a.samplingInterval, 0.5f);
    EXPECT_EQ(a.timeSeriesCount, 63);
    ExpectEntry(a.executedSamples, 83, 4000, LONG(62), "executed samples");
    for (int k = 0; k < 63; ++k) EXPECT_EQ(a.timeSeries[k], k * 0.01f) << k;
    EXPECT_EQ(a.timeSeriesStatus, 84);

    Block logic(36);
    // Three entries of 12 bytes make up the 36. The third has its own status, 85, so the statuses
    // are decoded per entry.
    logic.EntryI(0, 0, 10, 1).EntryI(12, 1, 20, 0).EntryI(24, 85, 30, 1);
    SetBlock(sb::ChannelKey("digital_result", 3), logic.bytes());
    MspLogicResult l{};
    ASSERT_TRUE(m_msp.LogicWaitForMeasurement(3, &l));
    ExpectEntry(l.entries[0], 0, 10, LONG(1), "high level seen");
    ExpectEntry(l.entries[1], 1, 20, LONG(0), "low level seen");
    ExpectEntry(l.entries[2], 85, 30, LONG(1), "level at the end");

    Block pulse(48);
    // Four integer entries, 48 bytes in all. The second has a large offset and a large count,
    // which a field narrower than 32 bits would cut off.
    pulse.EntryI(0, 0, 0, 1234).EntryI(12, 1, 599000, 987654).EntryI(24, 0, 0, 1).EntryI(36, 0, 0, 7);
    SetBlock(sb::ChannelKey("pulse_result", 0), pulse.bytes());
    MspPulseResult p{};
    ASSERT_TRUE(m_msp.PulseWaitForMeasurement(0, &p));
    ExpectEntry(p.entries[0], 0, 0, LONG(1234), "pulses in the interval");
    ExpectEntry(p.entries[1], 1, 599000, LONG(987654), "pulses since the cut");
    ExpectEntry(p.entries[2], 0, 0, LONG(1), "frequency lock");
    ExpectEntry(p.entries[3], 0, 0, LONG(7), "filtered");

    // Frequency: entries 6, 8 and 9 are integers, the others floats.
    Block frequency(120);
    // The value's kind depends on the entry's index, and the record itself does not say which it
    // is. Entry 3 holds the float 31.5, entry 6 the integer 56; reading one as the other gives an
    // unrelated number.
    for (int e = 0; e < 10; ++e) {
        if (e == MSP_FREQ_EXECUTED_SAMPLES || e == MSP_FREQ_LOCK || e == MSP_FREQ_FILTERED)
            frequency.EntryI(12 * e, BYTE(e), 100 * e, 50 + e);
        else
            frequency.EntryF(12 * e, BYTE(e), 100 * e, 10.5f * e);
    }
    SetBlock(sb::ChannelKey("frequency_result", 2), frequency.bytes());
    MspFrequencyResult f{};
    ASSERT_TRUE(m_msp.FrequencyWaitForMeasurement(2, &f));
    // Seven float entries here and three integer ones below cover the ten. This split has to agree
    // with the condition in the loop that built the block.
    const int floats[] = {MSP_FREQ_SYNCHRONISED, MSP_FREQ_LAST_HZ, MSP_FREQ_LAST_VALUE, MSP_FREQ_MAXIMUM,
                          MSP_FREQ_MINIMUM, MSP_FREQ_AVERAGE, MSP_FREQ_SAMPLING_INTERVAL};
    for (int e : floats) ExpectEntry(f.entries[e], BYTE(e), 100 * e, 10.5f * e, "frequency entry " + std::to_string(e));
    for (int e : {MSP_FREQ_EXECUTED_SAMPLES, MSP_FREQ_LOCK, MSP_FREQ_FILTERED})
        ExpectEntry(f.entries[e], BYTE(e), 100 * e, LONG(50 + e), "frequency entry " + std::to_string(e));

    // Readiness and processing times: the board's words per family and channel.
    struct WordCase {
        const char* key;
        unsigned channel;
        DWORD value;
        // Takes only the output pointer; the channel is fixed inside the lambda and must equal the
        // row's channel member, under which the word is stored.
        std::function<BOOL(LONG*)> call;
    };
    const WordCase words[] = {
        {"analog_ready", 1, 0, [&](LONG* w) { return m_msp.AnalogIsMeasurementReady(1, w); }},
        {"analog_info", 5, 2600, [&](LONG* w) { return m_msp.AnalogGetInfo(5, w); }},
        {"digital_ready", 2, 0, [&](LONG* w) { return m_msp.LogicIsMeasurementReady(2, w); }},
        {"pulse_ready", 3, 1, [&](LONG* w) { return m_msp.PulseIsMeasurementReady(3, w); }},
        {"pulse_info", 3, 15, [&](LONG* w) { return m_msp.PulseGetInfo(3, w); }},
        {"frequency_ready", 0, 0, [&](LONG* w) { return m_msp.FrequencyIsMeasurementReady(0, w); }},
        {"frequency_info", 0, 1100, [&](LONG* w) { return m_msp.FrequencyGetInfo(0, w); }},
    };
    for (const WordCase& w : words) {
        sb::SetWord("MSP1:", sb::ChannelKey(w.key, w.channel), w.value);
        // Starts at -1 because some of the expected words are 0: with a start of 0, a wrapper that
        // never wrote the answer would pass.
        LONG answer = -1;
        ASSERT_TRUE(w.call(&answer)) << w.key;
        EXPECT_EQ(answer, static_cast<LONG>(w.value)) << w.key;
    }
    // A channel beyond the family's range goes to the board unchanged; its answer decides.
    LONG answer = -1;
    // The board refuses the channel and the call returns FALSE without writing the answer.
    EXPECT_FALSE(m_msp.PulseGetInfo(4, &answer));
    EXPECT_EQ(answer, -1);
    // The newest recorded call is the one just made. Its presence shows that the wrapper neither
    // rejects nor limits the channel itself.
    EXPECT_EQ(sb::RecordedCalls("MSP1:").back().input, ChannelArgument(4, 0));
}

TEST_F(MspDriverTest, ComPortPowerAndFirmwareAnswersAreDecoded) {
    // COM-port power output 1 (COM2): configured, requested at once, read back, turned off.
    MspComPortConfig config{1, {0, 0, 0}, 750, 1};
    // Byte 0 of the record selects output 1, the same number the calls below pass. The 750 and the
    // 1 come back through GetComPortPowerState.
    ASSERT_TRUE(m_msp.SetComPortConfig(&config));
    ASSERT_TRUE(m_msp.RequestComPortPower(1, 0));
    MspComPortPowerState state{};
    ASSERT_TRUE(m_msp.GetComPortPowerState(1, &state));
    EXPECT_EQ(state.state, static_cast<LONG>(sb::kPortOn));
    EXPECT_EQ(state.softStartMs, 750);
    EXPECT_EQ(state.directVoltage, 1);
    ASSERT_TRUE(m_msp.TurnOffComPortPower(1));
    ASSERT_TRUE(m_msp.GetComPortPowerState(1, &state));
    // The same state variable held the switched-on state before, so this value comes from the
    // second read.
    EXPECT_EQ(state.state, static_cast<LONG>(sb::kPortOff));
    // A delayed request is pending until cancelled.
    ASSERT_TRUE(m_msp.RequestComPortPower(1, 600000));
    // The delay is large enough that the output is still waiting when its state is read. The state
    // comes straight from the simulator here and not through the wrapper.
    EXPECT_EQ(sb::GetPortPower(1).state, sb::kPortPending);
    ASSERT_TRUE(m_msp.CancelComPortPower(1));
    // Cancelling ends in off; the delayed request must not have switched the output on.
    EXPECT_EQ(sb::GetPortPower(1).state, sb::kPortOff);
    // A controlled output switched on goes off again.
    ASSERT_TRUE(m_msp.RequestControlledPower(2, 0));
    EXPECT_EQ(sb::GetControlledPower(2), sb::kPortOn);
    ASSERT_TRUE(m_msp.TurnOffControlledPower(2));
    EXPECT_EQ(sb::GetControlledPower(2), sb::kPortOff);

    // Firmware: the error code in byte 0 and the second result at 4; the board sees the path.
    SetBlock("program_result", Block(12).Byte(0, 7).I32(4, 0x12345678).bytes());
    LONG second = 0;
    BYTE status = 0;
    CString text;
    // The call succeeds although the status is 7: TRUE means that a whole answer arrived, not that
    // the board programmed its firmware without error. A caller has to look at the status as well.
    ASSERT_TRUE(m_msp.ProgramFirmware("\\SD Card\\msp430.txt", &second, &status, &text));
    EXPECT_EQ(status, 7);
    // Four different bytes, stored as 78 56 34 12, so a wrong byte order or offset would show.
    EXPECT_EQ(second, 0x12345678);
    const Bytes path = sb::GetValue("MSP1:", "firmware_path");
    // The stored path has no terminator, although the request ends with one.
    EXPECT_EQ(std::string(path.begin(), path.end()), "\\SD Card\\msp430.txt");
}

// Every operation with an answer record, and that record's size.
TEST_F(MspDriverTest, AShortAnswerIsAFailedCall) {
    struct ShortCase {
        const char* name;
        DWORD function;
        // Size of the whole answer in bytes; one byte less must already fail.
        DWORD size;
    };
    // The sizes are written out as numbers rather than taken from the wrapper's structs, so a
    // struct that grew or shrank would be noticed. Operations without an answer record do not
    // appear.
    const ShortCase cases[] = {
        {"GetDriverCounters", 0x801, 24},     {"GetVersion", 0x805, 56},
        {"GetAnalogMeasurements", 0x80E, 348}, {"AnalogWaitForMeasurement", 0x811, 348},
        {"AnalogIsMeasurementReady", 0x812, 4}, {"AnalogGetInfo", 0x813, 4},
        {"GetSystemVoltage", 0x817, 288},     {"WaitForSystemVoltage", 0x81A, 288},
        {"GetSystemVoltageInfo", 0x81C, 4},   {"GetSystemCurrent", 0x821, 144},
        {"WaitForSystemCurrent", 0x824, 144}, {"GetSystemCurrentInfo", 0x826, 4},
        {"GetErrorLog", 0x82A, 124},          {"GetSystemMonitorData", 0x848, 152},
        {"GetDigitalLogic", 0x853, 36},       {"LogicWaitForMeasurement", 0x856, 36},
        {"LogicIsMeasurementReady", 0x857, 4}, {"PulseWaitForMeasurement", 0x861, 48},
        {"PulseIsMeasurementReady", 0x862, 4}, {"PulseGetInfo", 0x863, 4},
        {"GetFrequencyMeasurement", 0x868, 120}, {"FrequencyWaitForMeasurement", 0x86B, 120},
        {"FrequencyIsMeasurementReady", 0x86C, 4}, {"FrequencyGetInfo", 0x86D, 4},
        {"ProgramFirmware", 0x874, 12},       {"GetComPortPowerState", 0x876, 12},
    };
    // Kept in a variable for the whole test because the search below stores pointers to its
    // elements.
    std::vector<RequestCase> calls = RequestCases();
    size_t checked = 0;
    for (const ShortCase& c : cases) {
        const RequestCase* call = nullptr;
        for (const RequestCase& r : calls)
            if (std::string(r.name) == c.name) call = &r;
        // Fatal, since the pointer is used in the next line. It fails when a row's name has no
        // counterpart in RequestCases.
        ASSERT_NE(call, nullptr) << c.name;
        // The cut is armed by control code while the call is found by name. If the two disagreed,
        // the cut would wait for another operation.
        ASSERT_EQ(call->function, c.function) << c.name;
        // Both ends of the failing range: nothing at all, and one byte missing. For a 4-byte word
        // that is 0 and 3, for the system voltages 0 and 287.
        for (DWORD bytes : {DWORD(0), c.size - 1}) {
            sb::ShortAnswer("MSP1:", Code(c.function), bytes, 1);
            EXPECT_FALSE(call->call(m_msp)) << c.name << " cut to " << bytes;
        }
        // The cut applied to a single answer, so the same call now gets its full record and must
        // succeed. This shows that the failures came from the length and that a short answer does
        // not spoil the wrapper for later calls.
        EXPECT_TRUE(call->call(m_msp)) << c.name << " whole";
        ++checked;
    }
    EXPECT_EQ(checked, std::size(cases));

    // A word answer cut short leaves the caller's value alone; so does a short firmware answer.
    LONG ms = -7;
    // 0x813 is AnalogGetInfo. Two of its four bytes arrive, and none of them may reach the
    // caller's variable.
    sb::ShortAnswer("MSP1:", Code(0x813), 2, 1);
    EXPECT_FALSE(m_msp.AnalogGetInfo(0, &ms));
    EXPECT_EQ(ms, -7);
    SetBlock("program_result", Block(12).Byte(0, 0).I32(4, 5).bytes());
    // Four of the twelve bytes arrive, so the board's status byte, 0, is among them. The wrapper
    // must not take it as a success.
    sb::ShortAnswer("MSP1:", Code(0x874), 4, 1);
    LONG second = 9;
    BYTE status = 0;
    CString text;
    EXPECT_FALSE(m_msp.ProgramFirmware("\\SD Card\\msp430.txt", &second, &status, &text));
    // These outputs do change: the status becomes 255 in place of the 0 in the cut answer, and the
    // second result goes from 9 to 0. Without a handle they would have kept their values.
    EXPECT_EQ(status, 255);
    EXPECT_EQ(second, 0);
    // The text is compared as a whole, with its exact wording and the closing line break; 0xFF is
    // the status 255 in hexadecimal.
    EXPECT_EQ(text, "MSPDriverWrapper progam call failed, errorcode: 0xFF\r\n");
}

}  // namespace mspdriver_test
