// The hardware test handler on the simulated board: every test ID as a table of the board's
// recorded calls (codes, inputs, order), the pauses it takes, its return values and Info, each
// step failing once; the edge cases of the tests; line and loop-back tests on pseudo-terminals
// with an echoing peer and a relay; the program start; refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/communication/handlers/HardwareTestHandler.h"
#include "platform/board/display.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace hardware_test_handler_test {

namespace sb = platform::simboard;
namespace fs = std::filesystem;

// Control codes of the drivers, as the board's drivers take them.
enum : DWORD {
    // A code has a meaning only together with the device it is sent to, as each driver has its own
    // set. 0x4205D reads the main board module on KIP1 but fetches the system voltage on MSP1, and
    // 0x420D5 is the port mode on MSP1 but sets the recording time on KIP1. The tests therefore
    // name the device with each code they fail or compare.
    kSetValue = 0x42009,
    kReadByte = 0x42005,
    kSetTestProperties = 0x42011,
    kWriteValue = 0x420D1,
    kSetPortMode = 0x420D5,
    kSelectPort = 0x420D9,
    kSetPortOff = 0x420DD,
    kRequestControlledPower = 0x420FD,
    kCancelControlledPower = 0x42101,
    kSetAnalogConfig = 0x42031,
    kRequestAnalog = 0x42035,
    kGetAnalog = 0x42039,
    kCancelAnalog = 0x4203D,
    kGetMainBoardModule = 0x4205D,
    kSetMainBoardModule = 0x42061,
    kGetLanSettings = 0x42055,
    kRequestSystemVoltage = 0x42059,
    kGetSystemVoltage = 0x4205D,
    kRequestSystemCurrent = 0x42081,
    kGetSystemCurrent = 0x42085,
    kRequestDigital = 0x42149,
    kGetDigital = 0x4214D,
    kCancelDigital = 0x42151,
    kSetFrequencyConfig = 0x42199,
    kRequestFrequency = 0x4219D,
    kGetFrequency = 0x421A1,
    kCancelFrequency = 0x421A5,
    kGetPortPowerState = 0x421D9,
};

// A handler whose pauses are recorded instead of taken (or taken, for the serial tests).
class RecordingHandler : public CTestMessageHandler {
public:
    // Filled in the order the pauses are asked for, in milliseconds. Clear() empties it, so a test
    // compares the pauses of one run, or of the runs since the last Clear().
    std::vector<DWORD> waits;
    // With real pauses off, a test that pauses for 1500 ms finishes at once. The serial fixture
    // switches them on, because its bytes have to travel through another thread before the handler
    // reads them.
    bool realWaits = false;
    // Clear() leaves this list alone, so its indexes count from the construction of the handler.
    std::vector<std::string> logged;
    BOOL Log(const CString& text, BOOL flag) override {
        logged.push_back(text.GetString());
        return CTestMessageHandler::Log(text, flag);
    }

protected:
    // The pause is recorded before it is taken, so both modes leave the same list and the same
    // expectations can be used for either.
    void Wait(DWORD ms) override {
        waits.push_back(ms);
        if (realWaits) CTestMessageHandler::Wait(ms);
    }
};

// Holds plain copies of what the response contained, because the response object is gone when
// RunTest returns. As a map the values compare in order of their ID, whatever order the handler
// added them in.
struct Result {
    bool success = false;
    std::string info;
    std::map<LONG, std::string> values;  // ID -> "Type|Descr|Info|value"
};

// Runs one test the way a client would: builds a request, lets the handler fill a response and
// turns that into a Result. The checks that hold for any outcome are made here, so each caller
// gets them without asking.
Result RunTest(RecordingHandler& handler, const std::string& testID, const std::vector<std::string>& args = {}) {
    CXmlTestRequest request;
    request.SetID("r");
    request.SetTestIDText(testID.c_str());
    // The position in the list becomes the argument's ID, so {"5", "true"} sends argument 0 as 5
    // and argument 1 as true.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] != "<absent>") request.GetArguments().AddArgument(new CXmlArgument(static_cast<LONG>(i), "", args[i].c_str()));
    CXmlTestResponse response;
    Result result;
    result.success = handler.ProcessTestRequest(&request, &response) != FALSE;
    // The handler reports success twice, as its return value and as text in the response. The two
    // must agree, and the request's ID must come back unchanged so that an answer can be matched
    // to its request.
    EXPECT_EQ(response.GetSuccessText(), CString(result.success ? "true" : "false"));
    EXPECT_EQ(response.GetID(), CString("r"));
    result.info = response.GetInfo().GetString();
    for (int i = 0; i < response.GetReturnValueCount(); ++i) {
        const CXmlTestReturnValue* v = response.GetReturnValue(i);
        // Checked before the assignment, since the map would silently replace an earlier value
        // with the same ID and the duplicate would never show.
        EXPECT_EQ(result.values.count(v->GetID()), 0u);
        result.values[v->GetID()] = std::string(v->GetType().GetString()) + "|" + v->GetDescr().GetString() + "|" +
                                    v->GetInfo().GetString() + "|" + v->GetValue().GetString();
    }
    return result;
}

// The driver's recorded calls as "code:word0,word1,...", at most `words` words of the input each.
std::vector<std::string> Calls(const char* device, size_t words = 2) {
    // One text line per call makes a whole sequence comparable with a single EXPECT_EQ, which then
    // prints both sequences on a mismatch. A lower word count hides input a test doesn't care
    // about, and a count of 0 leaves just the code and its colon, as in "4205D:".
    std::vector<std::string> calls;
    for (const sb::Call& call : sb::RecordedCalls(device)) {
        char text[32];
        std::snprintf(text, sizeof text, "%X:", static_cast<unsigned>(call.code));
        std::string line = text;
        // Takes whole 32-bit words only and stops where the input ends. With an input of 8 bytes
        // and a limit of 4 the line has two words, and a call without input ends at its colon.
        for (size_t w = 0; w < words && (w + 1) * 4 <= call.input.size(); ++w) {
            DWORD value = 0;
            // Copied rather than read through a cast pointer, as the input is a byte buffer and
            // need not be aligned for a DWORD.
            std::memcpy(&value, call.input.data() + w * 4, 4);
            // Words are upper-case hexadecimal without leading zeros, so a soft time of 2000 shows
            // as 7D0. The expectations built by Word and Words use the same format and have to
            // change together with this one.
            std::snprintf(text, sizeof text, "%s%X", w == 0 ? "" : ",", static_cast<unsigned>(value));
            line += text;
        }
        calls.push_back(line);
    }
    return calls;
}

// Builds the expected line for a call with one input word, for example "42005:700000" for a byte
// read at that address.
std::string Word(DWORD code, DWORD a) {
    char text[48];
    std::snprintf(text, sizeof text, "%X:%X", static_cast<unsigned>(code), static_cast<unsigned>(a));
    return text;
}
// The second word is formatted by Word as "0:" plus its digits, and substr(2) cuts that prefix
// off. Words(kWriteValue, 2, 2000) gives "420D1:2,7D0".
std::string Words(DWORD code, DWORD a, DWORD b) { return Word(code, a) + "," + Word(0, b).substr(2); }
// A register write: set and clear masks.
std::string Reg(DWORD address, BYTE set, BYTE clear) { return Words(kSetValue, address, static_cast<DWORD>(clear) * 256 + set); }

// Writes the four bytes as the machine holds them and checks no bounds, so the caller must keep at
// + 4 within the block. The last supply voltage starts at 7 * 36 + 32 = 284 and just fits its 288
// bytes.
void PutFloat(sb::Bytes& block, size_t at, float value) { std::memcpy(block.data() + at, &value, 4); }

class HardwareTestHandlerTest : public ::testing::Test {
protected:
    // The board is reset before Init so that no fault or value of an earlier test reaches the
    // drivers as they are opened. Clear comes last and drops whatever calls Init made, which
    // leaves the recorded calls to the test itself.
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(handler.Init());
        Clear();
    }
    // Touches recordings only. Simulated values, faults and the handler's own state, such as its
    // test properties, carry over to the next run within a test.
    void Clear() {
        sb::ClearRecordedCalls("KIP1");
        sb::ClearRecordedCalls("MSP1");
        handler.waits.clear();
    }

    // Taken by a test that opens the LAN test port; let go only after the handler (and its
    // listener) are gone, so the next holder finds the port free.
    std::optional<kelptest::ScopedPortLock> lanPort;
    platform::ScopedDeviceFolder device{"hw-tests"};
    // Declared last and therefore destroyed first, while the device folder is still there.
    RecordingHandler handler;
};

TEST_F(HardwareTestHandlerTest, UnknownTestsAndAHandlerWithoutDrivers) {
    // Covers numbers that are no test, an empty text, a text that is no number and one that
    // doesn't fit into 32 bits. All of them must be turned away alike instead of ending up at some
    // valid test.
    for (const char* id : {"999", "4001", "", "abc", "1234567890123"}) {
        const Result result = RunTest(handler, id);
        EXPECT_FALSE(result.success) << id;
        EXPECT_EQ(result.info, "Not supported") << id;
    }
    EXPECT_TRUE(Calls("KIP1").empty());
    // The entry at index 0 comes from before this test line, so the first ID asked for is found at
    // index 1. It shows that an unknown ID is logged too.
    EXPECT_EQ(handler.logged.at(1), "Test 999\r\n");

    // The fixture's handler opened its drivers in SetUp and is not affected by this fault. A
    // second handler is needed to see a failing Init.
    sb::FailOpen("KIP1");
    RecordingHandler without;
    EXPECT_FALSE(without.Init());
    for (const char* id : {"1250", "1221", "1000"}) {
        // The argument is there for 1000, which would otherwise have a missing argument to
        // complain about. The failed Init must be reported for each ID, even for 1221, which just
        // reads the clock.
        const Result result = RunTest(without, id, {"true"});
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.info, "Test program failed to init");
        EXPECT_TRUE(result.values.empty());
    }
    sb::ClearFaults("KIP1");
}

// Each row runs twice, first undisturbed to compare the exact writes and pauses, then with a
// failing register write to see that the failure is reported and ends the sequence.
TEST_F(HardwareTestHandlerTest, RegisterWritesInTheirOrderAndTheirFirstFailure) {
    struct Row {
        std::string id;
        std::vector<std::string> args;
        std::vector<std::string> calls;
        std::vector<DWORD> waits;
    };
    // Boolean arguments count as true only when spelled "true". "TRUE" for 1110 and "no" for 2500
    // take the false branch, which for 1110 clears bit 0 and leaves bit 1 alone, although "true"
    // sets both.
    const std::vector<Row> rows = {
        {"1100", {"true"}, {Reg(0x500000, 2, 0)}, {}},
        {"1100", {"false"}, {Reg(0x500000, 0, 2)}, {}},
        {"1110", {"true"}, {Reg(0x400000, 2, 0), Reg(0x400000, 1, 0)}, {}},
        {"1110", {"TRUE"}, {Reg(0x400000, 0, 1)}, {}},
        {"1400", {}, {Reg(0x800000, 0xF8, 0)}, {}},
        {"1410", {}, {Reg(0x200000, 2, 0)}, {}},
        {"1411", {}, {Reg(0x800000, 1, 0)}, {}},
        {"1414", {}, {Reg(0x200000, 0, 2)}, {}},
        {"1500", {"true"}, {Reg(0x200000, 0, 0x40)}, {}},
        {"1500", {"false"}, {Reg(0x200000, 0x40, 0)}, {}},
        {"1510", {}, {Reg(0xB00000, 0x0F, 0)}, {}},
        {"1520", {}, {Reg(0xB00000, 0x10, 0), Reg(0x800000, 1, 0)}, {}},
        {"1521", {}, {Reg(0x200000, 0, 2), Reg(0x300000, 0, 4)}, {}},
        {"1524", {}, {Reg(0x200000, 2, 0), Reg(0x300000, 4, 0)}, {}},
        {"1530", {}, {Reg(0xB00000, 0x20, 0)}, {}},
        {"1531", {}, {Reg(0x200000, 0, 2), Reg(0x300000, 0, 0x20)}, {}},
        {"1534", {}, {Reg(0x200000, 2, 0), Reg(0x300000, 0x20, 0)}, {}},
        {"1600", {}, {Reg(0x800000, 6, 0)}, {}},
        {"1700", {"true"}, {Reg(0x300000, 0x80, 0)}, {}},
        {"1700", {"false"}, {Reg(0x300000, 0, 0x80)}, {}},
        {"1240", {}, {Reg(0x600000, 8, 0)}, {}},
        {"2500", {"true"}, {Reg(0x400000, 8, 0)}, {}},
        {"2500", {"no"}, {Reg(0x400000, 0, 8)}, {}},
        {"2310", {}, {Reg(0x400000, 0, 1), Reg(0x400000, 2, 0), Reg(0x400000, 1, 0), Reg(0x400000, 0, 1)}, {1, 1500}},
        {"2311", {}, {Reg(0x400000, 0, 1), Reg(0x400000, 0, 2), Reg(0x400000, 1, 0), Reg(0x400000, 0, 1)}, {1, 1500}},
    };
    for (const Row& row : rows) {
        // The rows share the assertions below, so the trace adds the test ID and its first
        // argument to a failure message.
        SCOPED_TRACE(row.id + (row.args.empty() ? "" : " " + row.args[0]));
        Clear();
        const Result result = RunTest(handler, row.id, row.args);
        EXPECT_TRUE(result.success) << result.info;
        EXPECT_EQ(result.info, "OK");
        EXPECT_EQ(Calls("KIP1"), row.calls);
        EXPECT_EQ(handler.waits, row.waits);

        // The first write fails: the test fails with its text and makes no further write (the pulse
        // does not check its first write, so its second one is made to fail).
        Clear();
        // 2310 and 2311 are the two rows with four writes and with pauses of 1 and 1500 ms. They
        // differ in the second write, which sets bit 1 for 2310 and clears it for 2311.
        const bool pulse = row.id == "2310" || row.id == "2311";
        if (pulse) {
            sb::FailCall("KIP1", kSetValue, ERROR_GEN_FAILURE, 2);
        } else {
            sb::FailCall("KIP1", kSetValue, ERROR_GEN_FAILURE, 1);
        }
        const Result failed = RunTest(handler, row.id, row.args);
        // Removed before the assertions so that the fault can't reach the next row, whatever the
        // outcome here.
        sb::ClearFaults("KIP1");
        EXPECT_FALSE(failed.success);
        // The texts are compared literally because they are what a client gets to see. 1240 and
        // 2500 have their own wording, and the pulse tests fall back to the general "Not
        // supported".
        const std::string expected = pulse ? "Not supported"
                                     : row.id == "1240" ? "Failed to set wakeup"
                                     : row.id == "2500" ? "ModifyXilinxRegister failed"
                                                        : "Modify Xilinx register failed";
        EXPECT_EQ(failed.info, expected);
        if (!pulse) {
            // 1110 with "true" and the other rows with two writes show the point: the second write
            // must be missing after the first has failed.
            EXPECT_LE(Calls("KIP1").size(), 1u);
        }
    }
    // Without the argument those that need one fail before any write.
    for (const char* id : {"1100", "1110", "1500", "1700"}) {
        Clear();
        EXPECT_EQ(RunTest(handler, id).info, "Missing argument 0");
        EXPECT_TRUE(Calls("KIP1").empty());
    }
}

// Loads known bytes into three input registers and checks how the read tests spread them over
// named flags. The bytes have set and clear bits next to each other, so a flag taken from a
// neighbouring bit would change the result.
TEST_F(HardwareTestHandlerTest, RegisterReadsGiveOneValuePerBit) {
    sb::SetAddressByte(0x700000, 0x28);
    sb::SetAddressByte(0xA00000, 0x15);
    sb::SetAddressByte(0x400000, 0x01);
    // 0x28 has bits 3 and 5 set. The flags come out as true, false, true, false, false, which is
    // the pattern of bits 3 to 7 of that byte.
    const Result rx = RunTest(handler, "1409");
    ASSERT_TRUE(rx.success);
    EXPECT_EQ(rx.values, (std::map<LONG, std::string>{{0, "bool|RX Flag||true"},
                                                      {1, "bool|CTS Flag||false"},
                                                      {2, "bool|DSR Flag||true"},
                                                      {3, "bool|DCD Flag||false"},
                                                      {4, "bool|RI Flag||false"}}));
    // One word per call is enough here, as a read is identified by its address. One register read
    // must serve all five flags, so that they belong to the same moment.
    EXPECT_EQ(Calls("KIP1", 1), (std::vector<std::string>{Word(kReadByte, 0x700000)}));
    EXPECT_EQ(RunTest(handler, "1517").values.size(), 4u);
    EXPECT_EQ(RunTest(handler, "1517").values.at(0), "bool|U_A RX Flag||true");
    EXPECT_EQ(RunTest(handler, "1413").values.at(0), "bool|RX Flag||false");
    EXPECT_EQ(RunTest(handler, "1535").values.at(0), "bool|RX Flag||false");
    EXPECT_EQ(RunTest(handler, "1630").values.at(0), "bool|RX Flag||false");
    EXPECT_EQ(RunTest(handler, "3001").values.at(0), "bool|Oxbel Power||true");
    Clear();
    // 1525 takes its two flags from two registers, so two reads are expected, in this order. The
    // Clear before it removes the reads of the tests above.
    const Result both = RunTest(handler, "1525");
    EXPECT_EQ(both.values, (std::map<LONG, std::string>{{0, "bool|U_C RX Flag||true"}, {1, "bool|U_IR RX Flag||false"}}));
    EXPECT_EQ(Calls("KIP1", 1), (std::vector<std::string>{Word(kReadByte, 0xA00000), Word(kReadByte, 0x700000)}));
    Clear();
    // The driver call itself works but delivers too few bytes. The handler has to look at the
    // returned size as well, or it would make flags out of a byte that was never filled in.
    sb::ShortAnswer("KIP1", kReadByte, 0, -1);
    const Result failed = RunTest(handler, "1409");
    sb::ClearFaults("KIP1");
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.info, "Get Xilinx register failed");
    EXPECT_TRUE(failed.values.empty());
}

// Checks the tests that switch an output on, hold it and switch it off again. Three call patterns
// cover them, and the rows differ only in port, output or channel and in the soft time.
TEST_F(HardwareTestHandlerTest, PowerOutputsSwitchForOneAndAHalfSeconds) {
    struct Row {
        std::string id;
        std::vector<std::string> calls;
        DWORD last;  // the call whose result is the test's
    };
    // The first three calls are the switch-on that 1610 makes for "true", and the fourth is its
    // switch-off for "false". The first word is the port throughout, and the soft time appears in
    // the first call alone, 2000 as 7D0.
    auto port = [](DWORD p, DWORD soft) {
        return std::vector<std::string>{Words(kWriteValue, p, soft), Word(kSelectPort, p) + ",0",
                                        Word(kSetPortMode, p) + ",0", Word(kSelectPort, p) + ",0"};
    };
    auto controlled = [](DWORD output) {
        return std::vector<std::string>{Words(kRequestControlledPower, output, 0), Words(kCancelControlledPower, output, 0)};
    };
    // The second word of the configuration call is 1 here, while the measuring test 1910 sends 0
    // in that place. No result is fetched between the request and the cancel.
    auto excitation = [](DWORD channel) {
        return std::vector<std::string>{Words(kSetAnalogConfig, channel, 1), Words(kRequestAnalog, channel, 0),
                                        Words(kCancelAnalog, channel, 0)};
    };
    const std::vector<Row> rows = {
        {"1650", port(2, 0), kSelectPort},    {"1651", port(2, 2000), kSelectPort}, {"2320", port(0, 0), kSelectPort},
        {"2321", port(0, 2000), kSelectPort}, {"2330", port(1, 0), kSelectPort},    {"2331", port(1, 0), kSelectPort},
        {"2332", port(1, 2000), kSelectPort}, {"2410", port(3, 0), kSelectPort},    {"2411", port(3, 2000), kSelectPort},
        {"2420", port(4, 0), kSelectPort},    {"2421", port(4, 2000), kSelectPort}, {"2430", port(5, 0), kSelectPort},
        {"2431", port(5, 2000), kSelectPort}, {"2440", port(6, 0), kSelectPort},    {"2441", port(6, 2000), kSelectPort},
        {"2300", controlled(0), kCancelControlledPower}, {"2301", controlled(1), kCancelControlledPower},
        {"2400", controlled(2), kCancelControlledPower}, {"2401", controlled(3), kCancelControlledPower},
        {"2302", excitation(0), kCancelAnalog}, {"2303", excitation(1), kCancelAnalog}, {"2304", excitation(2), kCancelAnalog},
        {"2402", excitation(3), kCancelAnalog}, {"2403", excitation(4), kCancelAnalog}, {"2404", excitation(5), kCancelAnalog},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Clear();
        const Result result = RunTest(handler, row.id);
        EXPECT_TRUE(result.success) << result.info;
        EXPECT_EQ(Calls("MSP1"), row.calls);
        // Exactly one pause is allowed. Since time isn't really spent, this list is the evidence
        // that the output was held.
        EXPECT_EQ(handler.waits, (std::vector<DWORD>{1500}));
        // The unregulated-power flag of port 1 for 2330 only.
        if (row.id == "2330") {
            // 2330 and 2331 look the same in their first two words, so a third one is asked for to
            // tell them apart.
            EXPECT_EQ(Calls("MSP1", 3).front(), Words(kWriteValue, 1, 0) + ",1");
        }
        if (row.id == "2331") {
            EXPECT_EQ(Calls("MSP1", 3).front(), Words(kWriteValue, 1, 0) + ",0");
        }
        // The last call fails: so does the test, without an Info of its own.
        sb::FailCall("MSP1", row.last, ERROR_GEN_FAILURE, -1);
        // The Info stays at the text that unknown IDs also get, because these tests set none when
        // a driver call fails.
        const Result failed = RunTest(handler, row.id);
        sb::ClearFaults("MSP1");
        EXPECT_FALSE(failed.success);
        EXPECT_EQ(failed.info, "Not supported");
    }
}

TEST_F(HardwareTestHandlerTest, SupplyLimitsCheckEachStatusInTheirOrder) {
    // Each supply has a record of 36 bytes: eight voltages make 288 bytes and four currents 144.
    // In a record the status is at offset 24 and the measured float at offset 32.
    sb::Bytes voltages(288, 0), currents(144, 0);
    // Record i holds 10 + i volts, so a value in the result tells which record it came from. The
    // currents use 0.5 + i. These numbers are exact in binary, which keeps their text free of
    // rounding digits.
    for (int i = 0; i < 8; ++i) PutFloat(voltages, i * 36 + 32, 10.0f + static_cast<float>(i));
    for (int i = 0; i < 4; ++i) PutFloat(currents, i * 36 + 32, 0.5f + static_cast<float>(i));
    sb::SetValue("MSP1", "system_voltage", voltages);
    sb::SetValue("MSP1", "system_current", currents);
    const Result ok = RunTest(handler, "1260", {"ignored"});
    ASSERT_TRUE(ok.success) << ok.info;
    // The voltages aren't reported in record order: ID 1 is record 3 (13), ID 2 is record 4 (14),
    // ID 3 is record 2 (12) and ID 4 is record 1 (11). Records 5 and 6 are not reported, so IDs 5
    // and 6 are absent.
    EXPECT_EQ(ok.values, (std::map<LONG, std::string>{{0, "double|||10"},
                                                      {1, "double|||13"},
                                                      {2, "double|||14"},
                                                      {3, "double|||12"},
                                                      {4, "double|||11"},
                                                      {7, "double|||17"},
                                                      {8, "double|||0.5"},
                                                      {9, "double|||1.5"},
                                                      {10, "double|||2.5"},
                                                      {11, "double|||3.5"}}));
    EXPECT_EQ(handler.waits, (std::vector<DWORD>{1500}));
    // Both measurements are requested before either is fetched, so the single pause serves both.
    // The fetching calls carry no input, and substr(0, 6) keeps just the five digits of the code
    // and the colon.
    EXPECT_EQ(Calls("MSP1"), (std::vector<std::string>{Words(kRequestSystemVoltage, 0, 1000),
                                                       Words(kRequestSystemCurrent, 0, 1000), Word(kGetSystemVoltage, 0).substr(0, 6),
                                                       Word(kGetSystemCurrent, 0).substr(0, 6)}));
    // fSensorPWRMax (voltage record 1) and a current status: the first in checking order wins.
    voltages[1 * 36 + 24] = 1;
    currents[2 * 36 + 24] = 1;
    sb::SetValue("MSP1", "system_voltage", voltages);
    sb::SetValue("MSP1", "system_current", currents);
    const Result sensor = RunTest(handler, "1260");
    EXPECT_FALSE(sensor.success);
    EXPECT_EQ(sensor.info, "Parameter fSensorPWRMax status not OK");
    // A bad status gives no values at all, not even those whose own status was fine.
    EXPECT_TRUE(sensor.values.empty());
    // With the voltage status good again the current status, still set in the board, becomes the
    // reported one. This shows that it had been hidden by the order of the checks and not
    // overlooked.
    voltages[1 * 36 + 24] = 0;
    sb::SetValue("MSP1", "system_voltage", voltages);
    EXPECT_EQ(RunTest(handler, "1260").info, "Parameter fOxbelCurrentMax status not OK");
    struct Step {
        DWORD code;
        const char* info;
    } steps[] = {{kRequestSystemVoltage, "Request system voltage failed"},
                 {kRequestSystemCurrent, "Request system current failed"},
                 {kGetSystemVoltage, "Get system voltage failed"},
                 {kGetSystemCurrent, "Get system current failed"}};
    // Each driver call of 1260 fails in turn and has to be reported with its own text, so that a
    // client can tell which step went wrong.
    for (const Step& step : steps) {
        sb::FailCall("MSP1", step.code, ERROR_GEN_FAILURE, 1);
        EXPECT_EQ(RunTest(handler, "1260").info, step.info);
        sb::ClearFaults("MSP1");
    }
}

TEST_F(HardwareTestHandlerTest, AnalogDigitalAndFrequencyInputs) {
    // All six channels get a block with a different value, 1.25 for channel 0 up to 6.25 for
    // channel 5. The 4.25, 5.25 and 6.25 of 1910 thus prove that it reads channels 3 to 5.
    for (unsigned channel = 0; channel < 6; ++channel) {
        sb::Bytes result(348, 0);
        PutFloat(result, 20, 1.25f + static_cast<float>(channel));
        sb::SetValue("MSP1", sb::ChannelKey("analog_result", channel), result);
    }
    const Result analog = RunTest(handler, "1910");
    ASSERT_TRUE(analog.success) << analog.info;
    EXPECT_EQ(analog.values, (std::map<LONG, std::string>{{0, "double|||4.25"}, {1, "double|||5.25"}, {2, "double|||6.25"}}));
    // The two pauses of 1 ms go with the two test property blocks it sends first, and the 2500 ms
    // are longer than the 2000 asked for in each request. The calls go step by step over all three
    // channels, not channel by channel.
    EXPECT_EQ(handler.waits, (std::vector<DWORD>{1, 1, 2500}));
    EXPECT_EQ(Calls("MSP1"),
              (std::vector<std::string>{Word(kSetTestProperties, 0) + ",0", Word(kSetTestProperties, 0) + ",0",
                                        Words(kSetAnalogConfig, 3, 0), Words(kSetAnalogConfig, 4, 0), Words(kSetAnalogConfig, 5, 0),
                                        Words(kRequestAnalog, 3, 2000), Words(kRequestAnalog, 4, 2000), Words(kRequestAnalog, 5, 2000),
                                        Words(kGetAnalog, 3, 0), Words(kGetAnalog, 4, 0), Words(kGetAnalog, 5, 0),
                                        Words(kCancelAnalog, 3, 0), Words(kCancelAnalog, 4, 0), Words(kCancelAnalog, 5, 0)}));
    // Both properties still read 1 after the test has finished, so a later test starts with them
    // switched on.
    EXPECT_EQ(handler.GetTestProperty(6), 1u);
    EXPECT_EQ(handler.GetTestProperty(7), 1u);
    sb::Bytes invalid(348, 0);
    // A nonzero value at offset 12 marks the measurement as unusable. One such channel is enough
    // to fail 1810, even though the others are good.
    invalid[12] = 3;
    sb::SetValue("MSP1", sb::ChannelKey("analog_result", 1), invalid);
    EXPECT_EQ(RunTest(handler, "1810").info, "Analog data not valid");

    // The block has the layout of a supply record, with the status at offset 24 and the value at
    // offset 32.
    sb::Bytes digital(36, 0);
    // Writes the logic value as the little-endian word 5. It has to come out as true, so any test
    // for exactly 1 would fail here.
    std::memcpy(digital.data() + 32, "\x05\0\0\0", 4);
    sb::SetValue("MSP1", sb::ChannelKey("digital_result", 2), digital);
    Clear();
    const Result logic = RunTest(handler, "2100");
    ASSERT_TRUE(logic.success) << logic.info;
    EXPECT_EQ(logic.values.at(0), "bool|||true");
    EXPECT_EQ(Calls("MSP1"), (std::vector<std::string>{Words(kRequestDigital, 2, 0), Words(kGetDigital, 2, 0),
                                                       Words(kCancelDigital, 2, 0)}));
    // The value is still 5, but with a nonzero status it must not be reported.
    digital[24] = 1;
    sb::SetValue("MSP1", sb::ChannelKey("digital_result", 2), digital);
    EXPECT_EQ(RunTest(handler, "2100").info, "Digital logic value status not OK");

    // The float is at offset 20, as in the analog block, but the block is shorter. 50.5 is exact
    // in binary and keeps its text.
    sb::Bytes frequency(120, 0);
    PutFloat(frequency, 20, 50.5f);
    sb::SetValue("MSP1", sb::ChannelKey("frequency_result", 3), frequency);
    Clear();
    const Result freq = RunTest(handler, "2111");
    ASSERT_TRUE(freq.success) << freq.info;
    EXPECT_EQ(freq.values.at(0), "double|||50.5");
    EXPECT_EQ(handler.waits, (std::vector<DWORD>{1000}));
    // Up to four words are shown because the settings of the first two calls lie behind the
    // channel. The last two lines end after two words, where their input ends.
    EXPECT_EQ(Calls("MSP1", 4), (std::vector<std::string>{Words(kSetFrequencyConfig, 3, 0) + ",1,0",
                                                          Words(kRequestFrequency, 3, 1000) + ",0,0",
                                                          Words(kGetFrequency, 3, 0), Words(kCancelFrequency, 3, 0)}));
    // The bad block of channel 1 is still in the board, yet 1810 must answer "Cancel analog
    // failed" when that call fails. A failing cancel is therefore reported ahead of invalid data.
    // The properties call has no text of its own and leaves the general one.
    struct Step {
        std::string id;
        DWORD code;
        const char* info;
    } steps[] = {{"2000", kRequestDigital, "Digital logic request measurement failed"},
                 {"2000", kGetDigital, "Digital logic get measurement failed"},
                 {"2000", kCancelDigital, "Digital logic cancel measurement failed"},
                 {"2001", kSetFrequencyConfig, "Frequency set config failed"},
                 {"2001", kRequestFrequency, "Frequency request measurement failed"},
                 {"2001", kGetFrequency, "Frequency get measurement failed"},
                 {"2001", kCancelFrequency, "Frequency cancel measurement failed"},
                 {"1810", kSetAnalogConfig, "Set analog config failed"},
                 {"1810", kRequestAnalog, "Request analog measurement failed"},
                 {"1810", kGetAnalog, "Get analog measurements failed"},
                 {"1810", kCancelAnalog, "Cancel analog failed"},
                 {"1810", kSetTestProperties, "Not supported"}};
    for (const Step& step : steps) {
        // One faulty call per round, cleared again below, so each text can be traced to a single
        // step.
        sb::FailCall("MSP1", step.code, ERROR_GEN_FAILURE, 1);
        EXPECT_EQ(RunTest(handler, step.id).info, step.info) << step.id << " " << std::hex << step.code;
        sb::ClearFaults("MSP1");
    }
}

// The LEDs belong to two drivers: some are switched one by one through KIP1, others by words in
// the property block of MSP1. The test checks both sides, then the switches that change a single
// word of that block.
TEST_F(HardwareTestHandlerTest, LedsAndTestPropertiesSendTheWholeBlock) {
    const Result on = RunTest(handler, "1000", {"true"});
    ASSERT_TRUE(on.success) << on.info;
    // Switching on makes four calls and leaves out the two status LEDs, while switching off below
    // makes six and includes them.
    EXPECT_EQ(Calls("KIP1", 1), (std::vector<std::string>{"42075:1", "42079:1", "4207D:1", "42089:1"}));
    // The block has ten words of four bytes. Words 0, 3, 4 and 5 are 1, and the whole block is
    // compared so that a change in any other word would show as well.
    EXPECT_EQ(sb::GetValue("MSP1", "test_properties"),
              (sb::Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0}));
    Clear();
    const Result off = RunTest(handler, "1000", {"false"});
    ASSERT_TRUE(off.success);
    EXPECT_EQ(Calls("KIP1", 1), (std::vector<std::string>{"42075:0", "42079:0", "4207D:0", "42081:0", "42085:0", "42089:0"}));
    // The text depends on the direction too, so the on and off cases are listed separately. The
    // status LEDs appear just with "false", since "true" makes no call for them.
    struct Step {
        std::string arg;
        DWORD code;
        const char* info;
    } steps[] = {{"true", 0x42075, "Failed Kernel IO enable red led"},
                 {"true", 0x42079, "Failed Kernel IO enable yellow led"},
                 {"true", 0x4207D, "Failed Kernel IO enable green led"},
                 {"true", 0x42089, "Failed Kernel IO enable LAN test leds"},
                 {"false", 0x42075, "Failed Kernel IO disable red led"},
                 {"false", 0x42079, "Failed Kernel IO disable yellow led"},
                 {"false", 0x4207D, "Failed Kernel IO disable green led"},
                 {"false", 0x42081, "Failed Kernel IO disable status led 1"},
                 {"false", 0x42085, "Failed Kernel IO disable status led 2"},
                 {"false", 0x42089, "Failed Kernel IO disable LAN test leds"}};
    for (const Step& step : steps) {
        sb::FailCall("KIP1", step.code, ERROR_GEN_FAILURE, 1);
        EXPECT_EQ(RunTest(handler, "1000", {step.arg}).info, step.info);
        sb::ClearFaults("KIP1");
    }
    sb::FailCall("MSP1", kSetTestProperties, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(RunTest(handler, "1000", {"true"}).info, "MSPDriver set test properties failed");
    sb::ClearFaults("MSP1");
    EXPECT_EQ(RunTest(handler, "1000").info, "Missing argument ID 0");

    // Maps a test ID to the word it switches. 1801 and 1900 share word 7, so each of them can undo
    // what the other has set.
    const std::map<std::string, int> words = {{"1800", 6}, {"1801", 7}, {"1802", 8}, {"1900", 7}, {"1901", 9}};
    for (const auto& [id, word] : words) {
        ASSERT_TRUE(RunTest(handler, id, {"true"}).success);
        // The word index times four gives the byte offset, and the low byte comes first, so word 6
        // is found at byte 24.
        EXPECT_EQ(sb::GetValue("MSP1", "test_properties")[static_cast<size_t>(word) * 4], 1) << id;
        ASSERT_TRUE(RunTest(handler, id, {"false"}).success);
        EXPECT_EQ(sb::GetValue("MSP1", "test_properties")[static_cast<size_t>(word) * 4], 0) << id;
        EXPECT_EQ(RunTest(handler, id).info, "Missing argument ID 0");
    }
}

TEST_F(HardwareTestHandlerTest, BoardIdentityReadAndWritten) {
    // The arguments are serial number, batch number, production date and MAC address, in this
    // order. The address is deliberately short to show how it is filled up.
    const Result written = RunTest(handler, "1011", {"4711", "B-12", "2025-06-07T08:09:10.011Z", "0x123"});
    ASSERT_TRUE(written.success) << written.info;
    const sb::Bytes lan = sb::GetValue("KIP1", "lan");
    // The address is right-aligned in six bytes with the highest byte first, so 0x123 is stored as
    // 00 00 00 00 01 23. The two bytes after it must stay zero.
    EXPECT_EQ(sb::Bytes(lan.begin(), lan.begin() + 8), (sb::Bytes{0, 0, 0, 0, 1, 0x23, 0, 0}));
    EXPECT_EQ(sb::GetWord("KIP1", "operating_time"), 0u);
    // Reading goes through the stored blocks, so equal texts prove that both directions agree. The
    // address comes back with all twelve digits whatever length was written.
    const Result read = RunTest(handler, "1010");
    ASSERT_TRUE(read.success);
    EXPECT_EQ(read.values, (std::map<LONG, std::string>{{0, "int32|Serial number||4711"},
                                                        {1, "string|Batch number||B-12"},
                                                        {2, "string|Production date||2025-06-07T08:09:10.011Z"},
                                                        {3, "string|MAC Address||0x000000000123"}}));
    // Refusals write nothing.
    Clear();
    // 32 characters are already too many for the batch number.
    const std::string batch32(32, 'b');
    // The date needs its milliseconds. The address needs the 0x prefix and at least one
    // hexadecimal digit, and the 13 digits of 0x1234567890ABC are more than six bytes can hold.
    struct Row {
        std::vector<std::string> args;
        const char* info;
    } rows[] = {
        {{"1", batch32, "2025-06-07T08:09:10.011Z", "0x1"}, "batch number out of range"},
        {{"1", "b", "2025-06-07T08:09:10Z", "0x1"}, "Failed to parse production date"},
        {{"1", "b", "yesterday", "0x1"}, "Failed to parse production date"},
        {{"1", "b", "2025-06-07T08:09:10.011Z", "0x"}, "ParseMACAddress failed"},
        {{"1", "b", "2025-06-07T08:09:10.011Z", "12:34:56"}, "ParseMACAddress failed"},
        {{"1", "b", "2025-06-07T08:09:10.011Z", "0x1234567890ABC"}, "ParseMACAddress failed"},
        {{"1", "b", "2025-06-07T08:09:10.011Z", "0xGG"}, "ParseMACAddress failed"},
        {{"1", "b", "2025-06-07T08:09:10.011Z"}, "Missing argument(s)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RunTest(handler, "1011", row.args).info, row.info);
    }
    // Refused arguments may still cost a read, so the two reading codes are allowed here. Any
    // other code would mean that part of the identity was changed before the arguments had been
    // checked completely. With a word count of 0 just the codes are compared.
    for (const std::string& call : Calls("KIP1", 0))
        EXPECT_TRUE(call == Word(kGetMainBoardModule, 0).substr(0, 6) || call == Word(kGetLanSettings, 0).substr(0, 6)) << call;
    // The codes given as numbers are the KIP1 meanings. The same numbers are used for voltage
    // requests and port modes on MSP1, so the names of the enum would mislead here.
    struct Step {
        DWORD code;
        const char* info;
    } steps[] = {{kGetMainBoardModule, "Read FRAM failed"},  {kGetLanSettings, "GetLANSettings failed"},
                 {kSetMainBoardModule, "SetMainBoardModule failed"}, {0x42059, "SetLANSettings failed"},
                 {0x420CD, "SetOperatingTime failed"},    {0x420D5, "SetRecordingTime failed"}};
    for (const Step& step : steps) {
        sb::FailCall("KIP1", step.code, ERROR_GEN_FAILURE, 1);
        EXPECT_EQ(RunTest(handler, "1011", {"1", "b", "2025-06-07T08:09:10.011Z", "0x1"}).info, step.info);
        sb::ClearFaults("KIP1");
    }
    // 1234 reads and writes the module block back.
    EXPECT_EQ(RunTest(handler, "1234").values.at(0), "bool|Result||true");
    // The two failures are treated differently. A failed read leaves the test successful and shows
    // up just in its Result, while a failed write fails the test as well. The Result value is
    // delivered in both cases.
    sb::FailCall("KIP1", kGetMainBoardModule, ERROR_GEN_FAILURE, 1);
    const Result noRead = RunTest(handler, "1234");
    EXPECT_TRUE(noRead.success);
    EXPECT_EQ(noRead.values.at(0), "bool|Result|Failed to read FRAM|false");
    sb::FailCall("KIP1", kSetMainBoardModule, ERROR_GEN_FAILURE, 1);
    const Result noWrite = RunTest(handler, "1234");
    EXPECT_FALSE(noWrite.success);
    EXPECT_EQ(noWrite.info, "Not supported");
    EXPECT_EQ(noWrite.values.at(0), "bool|Result|Failed to write FRAM|false");
    sb::ClearFaults("KIP1");
}

TEST_F(HardwareTestHandlerTest, SystemTestsOfKeysFlagsClockAndVolumes) {
    EXPECT_EQ(RunTest(handler, "1250").values.at(0), "bool|Result|Not implemented|false");
    EXPECT_TRUE(RunTest(handler, "1300").success);
    // No key has been pressed yet, so each key and the sequence are false. The sequence is the
    // last of the seven values.
    const Result keys = RunTest(handler, "1301");
    EXPECT_EQ(keys.values.size(), 7u);
    EXPECT_EQ(keys.values.at(0), "bool|Right key||false");
    EXPECT_EQ(keys.values.at(6), "bool|Key Sequence||false");
    for (int key = 0; key < CTestMessageHandler::kKeyCount; ++key)
        handler.SetKeyPressed(static_cast<CTestMessageHandler::Key>(key), TRUE);
    EXPECT_EQ(RunTest(handler, "1301").values.at(6), "bool|Key Sequence||false");  // the error stays until 1300
    // 1300 starts the key test afresh. The same presses in the same order as above now give a
    // correct sequence, so the earlier error was kept state and not a matter of the order.
    RunTest(handler, "1300");
    for (int key = 0; key < CTestMessageHandler::kKeyCount; ++key)
        handler.SetKeyPressed(static_cast<CTestMessageHandler::Key>(key), TRUE);
    EXPECT_EQ(RunTest(handler, "1301").values.at(6), "bool|Key Sequence||true");
    for (const char* id : {"1620", "2210"}) EXPECT_EQ(RunTest(handler, id).info, "Not supported");

    ASSERT_TRUE(RunTest(handler, "1702", {"true"}).success);
    // The flag is kept in byte 284 of the instrument block, from which 1703 reads it back.
    EXPECT_EQ(sb::GetValue("KIP1", "instrument")[284], 1);
    EXPECT_EQ(RunTest(handler, "1703").values.at(0), "bool|Result||true");
    // "True" is not "true", so the flag is cleared. The test still succeeds, as an unknown
    // spelling is no error.
    ASSERT_TRUE(RunTest(handler, "1702", {"True"}).success);
    EXPECT_EQ(RunTest(handler, "1703").values.at(0), "bool|Result||false");
    EXPECT_EQ(RunTest(handler, "1702").info, "Missing argument");

    // The input is active low: bit 14 set gives false. The second value sets all the other bits
    // and clears this one, which shows that the others have no influence.
    sb::SetWord("KIP1", "gplrx", 1u << 14);
    EXPECT_EQ(RunTest(handler, "1236").values.at(0), "bool|Result||false");
    sb::SetWord("KIP1", "gplrx", ~(1u << 14));
    EXPECT_EQ(RunTest(handler, "1236").values.at(0), "bool|Result||true");

    Clear();
    ASSERT_TRUE(RunTest(handler, "1200", {"true"}).success);
    ASSERT_TRUE(RunTest(handler, "1210", {"false"}).success);
    EXPECT_EQ(Calls("KIP1", 1), (std::vector<std::string>{"4200D:1", "42021:0"}));
    EXPECT_EQ(RunTest(handler, "1200").info, "Missing argument");
    sb::FailCall("KIP1", 0x4200D, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(RunTest(handler, "1200", {"true"}).info, "Driver call failed");
    sb::ClearFaults("KIP1");

    // The time can't be predicted, so its form is checked. The text after the last bar must have
    // 24 characters, as 2026-01-02T03:04:05.000Z has.
    const Result now = RunTest(handler, "1221");
    ASSERT_TRUE(now.success);
    const std::string value = now.values.at(0);
    EXPECT_EQ(value.substr(0, value.rfind('|') + 1), "Time|ISO8601||");
    EXPECT_EQ(value.size() - value.rfind('|') - 1, 24u);
    // Without the time manager the clock is not set.
    EXPECT_EQ(RunTest(handler, "1220").info, "Missing argument");
    // An unreadable time is turned away before anything is asked to set it. The next line uses a
    // readable one and gets as far as the setting, where it fails.
    EXPECT_EQ(RunTest(handler, "1220", {"noon"}).info, "Parse time failed");
    EXPECT_EQ(RunTest(handler, "1220", {"2026-01-02T03:04:05.000Z"}).info, "SetSystemTime failed");

    // The file test: passes on the SD card; on a missing volume the Result says why.
    const Result sd = RunTest(handler, "1235");
    ASSERT_TRUE(sd.success);
    EXPECT_EQ(sd.values.at(0), "bool|Result||true");
    EXPECT_FALSE(fs::exists(device.path() + "/SD Card/TestFile1.dat"));
    EXPECT_FALSE(fs::exists(device.path() + "/SD Card/TestFile2.dat"));
    // Removing the folder makes the volume behind 1232 disappear. The test itself still counts as
    // successful, because it ran and found an answer.
    fs::remove_all(device.path() + "/S-Flash");
    const Result missing = RunTest(handler, "1232");
    EXPECT_TRUE(missing.success);
    // The message continues with the system's own error text, so just the beginning and the final
    // "|false" are compared.
    EXPECT_EQ(missing.values.at(0).rfind("bool|Result|File open write failed, ", 0), 0u) << missing.values.at(0);
    EXPECT_EQ(missing.values.at(0).substr(missing.values.at(0).size() - 6), "|false");

    // The display's power state stays in the board.
    ASSERT_TRUE(RunTest(handler, "2600", {"false"}).success);
    EXPECT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOff));
    ASSERT_TRUE(RunTest(handler, "2600", {"true"}).success);
    EXPECT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOn));
    EXPECT_EQ(RunTest(handler, "2600").info, "Missing argument");
    // After the refused call the display must still be on. The state may change only when the
    // driver has accepted it.
    sb::FailCall("KIP1", SETPOWERMANAGEMENT, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(RunTest(handler, "2600", {"false"}).info, "ExtEscape failed");
    sb::ClearFaults("KIP1");
    EXPECT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOn));
}

// ---- the file test, step by step ----

// A fault of one file call of the test's two files ('1' TestFile1.dat, '2' TestFile2.dat): the
// change is made to the real file first, then the call fails with the error (0: it goes on).
struct FileFault {
    platform::FileCall call;
    // The character at index 8 of the file name, which is the digit in "TestFile1.dat".
    char file;
    DWORD error;
    // May be null, in which case the fault consists of the error alone.
    void (*change)(const std::string& hostPath);
};

// The hook is a plain function pointer and can't carry state, so its faults and its record are
// global. This lock guards both of them.
std::mutex g_fileLock;
std::vector<FileFault> g_fileFaults;
std::vector<std::string> g_fileCalls;  // "write 1", "copy 2", ... in order

// Called before a file operation takes place. A nonzero return becomes the error of that
// operation, and 0 lets it go ahead.
DWORD FileCallHook(platform::FileCall call, const std::string& host) {
    const std::string name = host.substr(host.rfind('/') + 1);
    // Other files pass through unrecorded and undisturbed, so the recorded sequence holds nothing
    // but the steps of the file test.
    if (name != "TestFile1.dat" && name != "TestFile2.dat") return 0;
    // Indexed by the numeric value of the call, so the names must stay in the order of the
    // FileCall enumerators.
    static const char* const kCallNames[] = {"open-read", "open-write", "read", "write", "copy", "delete"};
    std::lock_guard<std::mutex> lock(g_fileLock);
    // Recorded before the faults are looked at, so a call that is made to fail appears in the
    // sequence too.
    g_fileCalls.push_back(std::string(kCallNames[static_cast<int>(call)]) + " " + name[8]);
    for (const FileFault& fault : g_fileFaults) {
        if (fault.call != call || fault.file != name[8]) continue;
        // Runs with the lock held. It must work on the host file directly, because a change that
        // came back through this hook would wait for the lock forever.
        if (fault.change != nullptr) fault.change(host);
        return fault.error;
    }
    return 0;
}

// The hook with its faults for one scope; taken away on every path.
class ScopedFileFaults {
public:
    // Faults and an empty record are in place before the hook is set, so its first call already
    // finds the state of this scope.
    explicit ScopedFileFaults(std::vector<FileFault> faults) {
        {
            std::lock_guard<std::mutex> lock(g_fileLock);
            g_fileFaults = std::move(faults);
            g_fileCalls.clear();
        }
        platform::SetFileCallHookForTest(&FileCallHook);
    }
    // Taken down in the opposite order: once the hook is gone, the faults can be cleared. The
    // record is kept until the next scope starts.
    ~ScopedFileFaults() {
        platform::SetFileCallHookForTest(nullptr);
        std::lock_guard<std::mutex> lock(g_fileLock);
        g_fileFaults.clear();
    }
    // A copy would take the hook away when it is destroyed, while the original still relies on it.
    ScopedFileFaults(const ScopedFileFaults&) = delete;
    ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
    // Returns a copy made under the lock, which stays valid after the scope has ended and the next
    // one has emptied the record.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(g_fileLock);
        return g_fileCalls;
    }
};

// Cuts the copy to 200 bytes just before it is opened for reading, so the test reads less than it
// wrote.
void ShortenCopy(const std::string& host) { fs::resize_file(host, 200); }
// Opened for reading and writing, which keeps the existing content. One byte is overwritten and
// the length stays the same, so the comparison of the content has to find the change and not the
// check of the size.
void ChangeCopy(const std::string& host) {
    std::fstream file(host, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('\xFF');
}

// Each step of the file test failing in turn: the first failure ends the sequence (only the
// clean-up of the files the test made runs after it), its own text is the Result's Info, and a
// failing delete's text comes last. The test itself succeeds every time.
TEST_F(HardwareTestHandlerTest, EachFileStepFailingEndsTheSequenceWithItsText) {
    using platform::FileCall;
    // The system's texts for the error codes used below. They are appended to the text of the step
    // that failed.
    const std::string denied = "Access is denied.";
    const std::string full = "There is not enough space on the disk.";
    const std::string busy = "The process cannot access the file because it is being used by another process.";
    // The calls of each stage as the hook sees them. Copying shows up as three, since it opens the
    // source and the target itself after it has been announced.
    const std::vector<std::string> write = {"open-write 1", "write 1"};
    const std::vector<std::string> copy = {"copy 2", "open-read 1", "open-write 2"};
    const std::vector<std::string> read = {"open-read 2", "read 2"};
    auto seq = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The calls tell how far the test got and what it cleaned up. When the copy is refused, or its
    // target can't be opened, "delete 2" is missing because there is no second file to remove. A
    // refused delete leaves its file behind, and that name is then expected in left.
    const struct {
        const char* step;
        std::vector<FileFault> faults;
        std::string info;
        std::vector<std::string> calls;
        std::vector<std::string> left;
    } cases[] = {
        {"nothing fails", {}, "", seq({write, copy, read, {"delete 2", "delete 1"}}), {}},
        {"open for writing", {{FileCall::OpenWrite, '1', ERROR_ACCESS_DENIED, nullptr}},
         "File open write failed, " + denied, {"open-write 1"}, {}},
        {"write", {{FileCall::Write, '1', ERROR_DISK_FULL, nullptr}}, "File open write failed, " + full,
         seq({write, {"delete 1"}}), {}},
        {"copy", {{FileCall::Copy, '2', ERROR_DISK_FULL, nullptr}}, "Copy file failed, " + full,
         seq({write, {"copy 2", "delete 1"}}), {}},
        {"copy's target", {{FileCall::OpenWrite, '2', ERROR_ACCESS_DENIED, nullptr}}, "Copy file failed, " + denied,
         seq({write, copy, {"delete 1"}}), {}},
        {"open for reading", {{FileCall::OpenRead, '2', ERROR_SHARING_VIOLATION, nullptr}},
         "File open read failed, " + busy, seq({write, copy, {"open-read 2", "delete 2", "delete 1"}}), {}},
        {"read", {{FileCall::Read, '2', ERROR_GEN_FAILURE, nullptr}}, "File read invalid size",
         seq({write, copy, read, {"delete 2", "delete 1"}}), {}},
        {"short copy", {{FileCall::OpenRead, '2', 0, &ShortenCopy}}, "File read invalid size",
         seq({write, copy, read, {"delete 2", "delete 1"}}), {}},
        {"changed copy", {{FileCall::OpenRead, '2', 0, &ChangeCopy}}, "File read invalid content",
         seq({write, copy, read, {"delete 2", "delete 1"}}), {}},
        {"delete of the copy", {{FileCall::Delete, '2', ERROR_ACCESS_DENIED, nullptr}},
         "File delete failed, " + denied, seq({write, copy, read, {"delete 2", "delete 1"}}), {"TestFile2.dat"}},
        {"delete of the first", {{FileCall::Delete, '1', ERROR_ACCESS_DENIED, nullptr}},
         "File delete failed, " + denied, seq({write, copy, read, {"delete 2", "delete 1"}}), {"TestFile1.dat"}},
        {"write, then its delete",
         {{FileCall::Write, '1', ERROR_DISK_FULL, nullptr}, {FileCall::Delete, '1', ERROR_ACCESS_DENIED, nullptr}},
         "File delete failed, " + denied, seq({write, {"delete 1"}}), {"TestFile1.dat"}},
    };
    const std::string sd = device.path() + "/SD Card";
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        Result result;
        {
            // The hook lasts for the run alone. The checks and the tidying up afterwards, and the
            // next case, are not affected by the faults.
            ScopedFileFaults faults(c.faults);
            result = RunTest(handler, "1235");
            calls = faults.Calls();
        }
        EXPECT_TRUE(result.success) << c.step;
        EXPECT_EQ(result.info, "OK") << c.step;
        ASSERT_EQ(result.values.size(), 1u) << c.step;
        // An empty text stands for a passed test and goes with true, and any text goes with false.
        EXPECT_EQ(result.values.at(0), "bool|Result|" + c.info + (c.info.empty() ? "|true" : "|false")) << c.step;
        EXPECT_EQ(calls, c.calls) << c.step;
        std::vector<std::string> left;
        for (const char* name : {"TestFile1.dat", "TestFile2.dat"})
            if (fs::exists(sd + "/" + name)) left.push_back(name);
        EXPECT_EQ(left, c.left) << c.step;
        // Files that a refused delete has left are removed here, so that the next case starts with
        // an empty card.
        for (const std::string& name : left) fs::remove(sd + "/" + name);
    }
}

// A card that takes no more bytes (the process's file-size limit stands for a full card): the
// write fails with the medium's text, nothing after it runs, and the part written is removed.
TEST_F(HardwareTestHandlerTest, AFullVolumeEndsTheFileTestAtItsWrite) {
    // The run under the limit hands back one text, so all that matters is packed into it: success,
    // the Result value and the calls in order. The comparison is made outside, where the limit
    // doesn't get in the way.
    const std::optional<std::string> report = kelptest::RunUnderFileSizeLimit(100, [&] {
        // No faults are given. The hook serves here just to record the calls, and the error comes
        // from the real write.
        ScopedFileFaults seen({});
        const Result result = RunTest(handler, "1235");
        std::string text = std::string(result.success ? "success" : "failure") + "|" +
                           (result.values.count(0) ? result.values.at(0) : std::string("no Result"));
        for (const std::string& call : seen.Calls()) text += "|" + call;
        return text;
    });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report,
              "success|bool|Result|File open write failed, There is not enough space on the disk.|false"
              "|open-write 1|write 1|delete 1");
    EXPECT_FALSE(fs::exists(device.path() + "/SD Card/TestFile1.dat"));
    EXPECT_FALSE(fs::exists(device.path() + "/SD Card/TestFile2.dat"));
}

// Fills each version block with different numbers at the offsets the handler reads, so a swapped
// field or a wrong block would show in the texts.
TEST_F(HardwareTestHandlerTest, VersionsFromTheirBlocks) {
    sb::Bytes image(96, 0), boot(12, 0), msp(56, 0);
    // Each number is a little-endian word whose low byte is set, at offsets 64, 68 and 72 of the
    // image block. The boot and MSP versions start at offset 0, and the four bytes from offset 40
    // are shown as two hexadecimal digits each.
    image[64] = 3, image[68] = 14, image[72] = 15;
    boot[0] = 1, boot[4] = 2, boot[8] = 3;
    msp[0] = 4, msp[4] = 5, msp[8] = 6, msp[40] = 0x0A, msp[41] = 0x0B, msp[42] = 0x0C, msp[43] = 0x0D;
    sb::SetValue("KIP1", "image_version", image);
    sb::SetValue("KIP1", "bootloader_version", boot);
    sb::SetValue("MSP1", "version", msp);
    // The Xilinx version is the byte at address 0.
    sb::SetAddressByte(0, 2);
    const Result versions = RunTest(handler, "1020");
    ASSERT_TRUE(versions.success) << versions.info;
    EXPECT_EQ(versions.values, (std::map<LONG, std::string>{{0, "string|Image_Version||3.14.15"},
                                                            {1, "string|Bootloader_Version||1.2.3"},
                                                            {2, "string|Xilinx_Version||2"},
                                                            {3, "string|MSP_Version||4.5.6"},
                                                            {4, "string|MSP_BSL_Version||0A.0B.0C.0D"}}));
    // Ten bytes are fewer than any of the three blocks has, even the boot loader's twelve. A
    // partly filled block must count as a failure and not be shown as a version.
    sb::ShortAnswer("MSP1", 0x42015, 10, 1);
    EXPECT_EQ(RunTest(handler, "1020").info, "GetVersionInfo failed");
    sb::ClearFaults("MSP1");
    sb::ShortAnswer("KIP1", 0x42001, 10, 1);
    EXPECT_EQ(RunTest(handler, "1020").info, "GetImageVersion failed");
    sb::ClearFaults("KIP1");
    sb::ShortAnswer("KIP1", 0x42099, 10, 1);
    EXPECT_EQ(RunTest(handler, "1020").info, "GetBootLoaderVersion failed");
    sb::ClearFaults("KIP1");
}

TEST_F(HardwareTestHandlerTest, ComPortPowerStateAndSwitch) {
    // The COM number is translated to the board's port number: COM3 is port 2, COM5 is port 3 and
    // COM6 is port 4. COM4 and COM9 have none and are refused without a driver call.
    struct Row {
        std::vector<std::string> args;
        bool success;
        std::string info;
        std::vector<std::string> calls;
    };
    // The third argument is optional and goes into the third word of the first call, 0 when it is
    // absent. "TRUE" isn't "true" and switches off, with a different set of calls that ends in
    // kSetPortOff.
    const std::vector<Row> rows = {
        {{"3", "true", "true"}, true, "OK", {Words(kWriteValue, 2, 0) + ",1", Word(kSelectPort, 2) + ",0", Word(kSetPortMode, 2) + ",0"}},
        {{"5", "true"}, true, "OK", {Words(kWriteValue, 3, 0) + ",0", Word(kSelectPort, 3) + ",0", Word(kSetPortMode, 3) + ",0"}},
        {{"5", "TRUE"}, true, "OK", {Word(kSelectPort, 3) + ",0", Word(kSelectPort, 3) + ",0", Word(kSetPortOff, 3) + ",0"}},
        {{"4", "true"}, false, "Invalid COM port", {}},
        {{"9", "true"}, false, "Invalid COM port", {}},
        {{"5"}, false, "Missing argument(s)", {}},
    };
    for (const Row& row : rows) {
        Clear();
        const Result result = RunTest(handler, "3010", row.args);
        EXPECT_EQ(result.success, row.success) << row.args[0];
        EXPECT_EQ(result.info, row.info);
        EXPECT_EQ(Calls("MSP1", 3), row.calls) << row.args[0] << " " << (row.args.size() > 1 ? row.args[1] : "");
    }
    // Bytes D0 07 are 0x07D0 in little-endian order, which is the 2000 of the soft time. The
    // second word is 1 and gives the voltage flag. The block is stored for port 4, the one behind
    // COM6.
    sb::SetValue("MSP1", sb::ChannelKey("port_config", 4), sb::Bytes{0xD0, 0x07, 0, 0, 1, 0, 0, 0});
    Clear();
    const Result state = RunTest(handler, "3000", {"6"});
    ASSERT_TRUE(state.success) << state.info;
    EXPECT_EQ(state.values.at(1), "int32|Soft Time||2000");
    EXPECT_EQ(state.values.at(2), "bool|Dir Voltage On||true");
    EXPECT_EQ(Calls("MSP1"), (std::vector<std::string>{Words(kGetPortPowerState, 4, 0)}));
    EXPECT_EQ(RunTest(handler, "3000", {"0"}).info, "Invalid COM port");
    EXPECT_EQ(RunTest(handler, "3000").info, "Missing argument");
    sb::FailCall("MSP1", kGetPortPowerState, ERROR_GEN_FAILURE, 1);
    // COM1 passes the check of the port number here, so the failure comes from the driver call.
    EXPECT_EQ(RunTest(handler, "3000", {"1"}).info, "Not supported");
    sb::ClearFaults("MSP1");

    Clear();
    ASSERT_TRUE(RunTest(handler, "1610", {"true"}).success);
    ASSERT_TRUE(RunTest(handler, "1610", {"false"}).success);
    // "true" makes the first three calls and "false" the fourth, all on port 0.
    EXPECT_EQ(Calls("MSP1", 1), (std::vector<std::string>{Word(kWriteValue, 0), Word(kSelectPort, 0), Word(kSetPortMode, 0),
                                                          Word(kSelectPort, 0)}));
    sb::FailCall("MSP1", kSelectPort, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(RunTest(handler, "1610", {"false"}).info, "Toggle UART BT MSP call failed");
    sb::ClearFaults("MSP1");
}

TEST_F(HardwareTestHandlerTest, AProgramOfTheSystemFolderStartsWithOneArgument) {
    // Both paths lie next to the device folder and not in it, so they are removed by hand at the
    // end.
    const std::string bin = device.path() + "-bin";
    const std::string out = device.path() + "-args.txt";
    fs::create_directories(bin);
    {
        std::ofstream script(bin + "/argwriter");
        // The script writes each argument in brackets, which shows where one ends and the next
        // begins. It writes to a temporary name and renames it when done, so the file the test
        // waits for is complete as soon as it exists.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" << out << ".tmp\"\nmv \"" << out
               << ".tmp\" \"" << out << "\"\n";
    }
    // A new file isn't executable, and the script could not be started without this.
    fs::permissions(bin + "/argwriter", fs::perms::owner_all);
    const char* previous = std::getenv("KELPSTREAM_BIN");
    // Copied because the pointer from getenv may no longer be valid once the variable is set
    // again. Later on, previous serves just to tell whether there was a value.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("KELPSTREAM_BIN", bin.c_str(), 1);
    // The whole second argument reaches the program as one piece, with its blanks and semicolon,
    // so no shell splits it. Without it the program gets "null". The path is matched without
    // regard to case, but it must lie directly in the Windows folder and end in .exe; even a
    // detour through ".." back to the same folder is refused.
    struct Row {
        std::vector<std::string> args;
        std::string info;
        std::string written;
    } rows[] = {
        {{"\\Windows\\argwriter.exe", "a b;rm -rf /"}, "OK", "[a b;rm -rf /]"},
        {{"\\windows\\ARGWRITER.EXE"}, "OK", "[null]"},
        {{"\\SD Card\\argwriter.exe"}, "File not found", ""},
        {{"\\Windows\\..\\Windows\\argwriter.exe"}, "File not found", ""},
        {{"\\Windows\\nothere.exe"}, "File not found", ""},
        {{"\\Windows\\argwriter"}, "File not found", ""},
        {{"/bin/sh"}, "File not found", ""},
        {{}, "Missing application path", ""},
    };
    for (const Row& row : rows) {
        // The file of the row before would otherwise satisfy the wait below at once.
        fs::remove(out);
        const Result result = RunTest(handler, "4000", row.args);
        EXPECT_EQ(result.info, row.info) << (row.args.empty() ? "" : row.args[0]);
        if (row.written.empty()) continue;
        // The handler doesn't wait for the program to end, so its output may come later than the
        // answer.
        ASSERT_TRUE(kelptest::WaitUntil([&] { return fs::exists(out); }, 20000));
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), row.written);
    }
    // The variable is restored, or removed if there was none, so that later tests in this process
    // find the environment as it was.
    if (previous != nullptr) ::setenv("KELPSTREAM_BIN", saved.c_str(), 1); else ::unsetenv("KELPSTREAM_BIN");
    fs::remove_all(bin);
    fs::remove(out);
}

// Serial lines and loop-back on pseudo-terminals: COM1 echoes, COM5 is relayed to COM6; the peer's
// modem lines are in the simulated board.
class SerialTestsTest : public HardwareTestHandlerTest {
protected:
    // The thread is started last, when the base fixture is ready and the terminals, being members,
    // are already open.
    void SetUp() override {
        HardwareTestHandlerTest::SetUp();
        handler.realWaits = true;
        pump = std::thread([this] { Pump(); });
    }
    // The thread has to be joined before the members go: it uses the terminals, and destroying a
    // thread that is still joinable ends the program.
    void TearDown() override {
        stop = true;
        pump.join();
    }
    // The echo of COM1 and the relay from COM5 to COM6, until stopped.
    void Pump() {
        while (!stop) {
            // The timeout of 20 ms limits how long the loop can miss the stop flag when no data
            // arrives.
            pollfd fds[2] = {{com1.master(), POLLIN, 0}, {com5.master(), POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            char buffer[256];
            if (fds[0].revents & POLLIN) {
                // The bytes are read even while the echo is off. They are dropped and can't turn
                // up as a late answer in a following test.
                const ssize_t n = ::read(com1.master(), buffer, sizeof buffer);
                if (n > 0 && echo) (void)!::write(com1.master(), buffer, static_cast<size_t>(n));
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(com5.master(), buffer, sizeof buffer);
                // The relay works in one direction. What is sent on COM6 never gets to COM5, and
                // the test of 1512 relies on that.
                if (n > 0) (void)!::write(com6.master(), buffer, static_cast<size_t>(n));
            }
        }
    }

    kelptest::PseudoTerminalPeer com1{1}, com2{2}, com5{5}, com6{6};
    // Written by the test and read by the pump thread, so both flags have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<bool> echo{true};
    std::thread pump;
};

TEST_F(SerialTestsTest, LoopBackThroughAnEchoAndARelay) {
    ASSERT_TRUE(com1.ok() && com5.ok() && com6.ok());
    // The same test runs twice, here with the echo and later without it. The second run shows that
    // the comparison looks at received bytes and doesn't pass by itself.
    const Result echoed = RunTest(handler, "1412");
    ASSERT_TRUE(echoed.success) << echoed.info;
    EXPECT_EQ(echoed.values.at(0), "bool|Result||true");
    EXPECT_EQ(RunTest(handler, "1511").values.at(0), "bool|Result||true");
    // Nothing comes back from COM6 to COM5.
    EXPECT_EQ(RunTest(handler, "1512").values.at(0),
              "bool|Result|Received data is not equal to transmitted data|false");
    echo = false;
    EXPECT_EQ(RunTest(handler, "1412").values.at(0), "bool|Result|Received data is not equal to transmitted data|false");
    // The last pause of the failed run was the full second given to the data.
    EXPECT_EQ(handler.waits.back(), 1000u);
    // COM7 is not mapped here: it cannot be opened.
    EXPECT_EQ(RunTest(handler, "1523").info, "Open receive port failed");
    EXPECT_EQ(RunTest(handler, "1522").info, "Open send port failed");
}

TEST_F(SerialTestsTest, LinesAreSetAndReadOnTheirPorts) {
    // Some IDs expect a line to be on and others expect it to be off. With DSR on, 1403 gives true
    // but 1404 gives false, and 1402 is true without any line. The test itself succeeds in both
    // cases; just its Result differs.
    struct Row {
        std::string id;
        DWORD peerLines;  // the lines the peer of COM2 (or COM6, COM5) holds on
        std::string result;
    } rows[] = {
        {"1401", sb::kLineCts, "true"},  {"1401", 0, "false"},           {"1402", 0, "true"},
        {"1403", sb::kLineDsr, "true"},  {"1404", sb::kLineDsr, "false"}, {"1405", sb::kLineRlsd, "true"},
        {"1406", sb::kLineRlsd, "false"}, {"1407", sb::kLineRing, "true"}, {"1408", 0, "true"},
        {"1513", sb::kLineCts, "true"},  {"1516", 0, "true"},
    };
    for (const Row& row : rows) {
        // The same lines are set on all three ports, so a row needn't say which port its test
        // reads. They are switched off first, since the lines of the previous row would otherwise
        // stay on.
        for (unsigned port : {2u, 5u, 6u}) {
            sb::SetSerialInputLines(port, sb::kLineCts | sb::kLineDsr | sb::kLineRing | sb::kLineRlsd, false);
            if (row.peerLines != 0) sb::SetSerialInputLines(port, row.peerLines, true);
        }
        sb::ClearSerialLineChanges(2);
        const Result result = RunTest(handler, row.id);
        ASSERT_TRUE(result.success) << row.id << " " << result.info;
        EXPECT_EQ(result.values.at(0), "bool|Result||" + row.result) << row.id;
    }
    // 1401 drives RTS of COM2 on, 1404 DTR off.
    sb::ClearSerialLineChanges(2);
    RunTest(handler, "1401");
    bool rtsOn = false;
    for (const sb::SerialLineChange& change : sb::SerialLineChanges(2))
        if (change.lines & sb::kLineRts) rtsOn = true;
    EXPECT_TRUE(rtsOn);
}

TEST_F(HardwareTestHandlerTest, WithoutMappedPortsEachSerialTestNamesThePortItCouldNotOpen) {
    // The sending port is opened first, so its text is the one reported although the receiving
    // port isn't there either.
    for (const char* id : {"1412", "1511", "1512", "1522", "1523", "1532", "1533"}) {
        const Result result = RunTest(handler, id);
        EXPECT_FALSE(result.success) << id;
        EXPECT_EQ(result.info, "Open send port failed") << id;
    }
    // For the line tests the text tells whether a line was to be set or just read.
    EXPECT_EQ(RunTest(handler, "1401").info, "Open set port failed");
    EXPECT_EQ(RunTest(handler, "1405").info, "Open read port failed");
}

// 1701 reports the address; it opens its own listener on the test port only while the engine's LAN
// server does not serve there, and the handler joins it when it goes.
TEST_F(HardwareTestHandlerTest, LanTestListensOnlyWhereTheLanServerDoesNot) {
    // The port number is fixed, so tests running at the same time would collide on it. The lock is
    // taken before the first run that may open a listener.
    lanPort.emplace(static_cast<int>(CTestMessageHandler::kLanTestPort));
    ASSERT_TRUE(lanPort->held());
    BOOL serving = TRUE;
    // The lambda refers to the variable, so changing it below changes the answer the handler gets
    // in its next run.
    handler.SetLanServerProbe([&] { return serving; });
    const Result shared = RunTest(handler, "1701");
    if (!shared.success) {
        // A host whose own name does not resolve here: the step says which.
        EXPECT_TRUE(shared.info == "gethostbyname failed" || shared.info == "gethostname failed") << shared.info;
        return;
    }
    ASSERT_EQ(shared.values.size(), 1u);
    // The address depends on the machine, so just the text before it is compared.
    EXPECT_EQ(shared.values.at(0).rfind("string|IP Address||", 0), 0u) << shared.values.at(0);
    EXPECT_FALSE(handler.IsLanSocketOpen());
    serving = FALSE;
    const Result own = RunTest(handler, "1701");
    ASSERT_TRUE(own.success) << own.info;
    EXPECT_TRUE(handler.IsLanSocketOpen());
    // Its listener (made by the socket's own thread, so it may take a moment) takes a client.
    EXPECT_TRUE(kelptest::WaitUntil([] {
        // A socket whose connect has failed can't be relied on for another try, so each attempt
        // makes its own and closes it.
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(CTestMessageHandler::kLanTestPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(client);
        return connected;
    }));
    // Again: the old listener is closed first, so the port is free for the new one.
    EXPECT_TRUE(RunTest(handler, "1701").success);
    // Closing can be asked for explicitly as well, and afterwards the handler must no longer
    // report an open socket.
    handler.CloseLanSocket();
    EXPECT_FALSE(handler.IsLanSocketOpen());
}

// 1220 asks the time manager for the step to the new time and waits for it to be handled.
TEST_F(HardwareTestHandlerTest, SetTimeAsksTheTimeManagerAndWaitsForItsAnswer) {
    // Setting the time succeeds only if the adjuster returns 0 and also accepts the request. The
    // second and third row break one of the two conditions each.
    struct Row {
        LONG code;
        BOOL accept;
        bool handles;
        std::string info;
    } rows[] = {
        {0, TRUE, true, "OK"},
        {0, FALSE, true, "SetSystemTime failed"},
        {-5, TRUE, true, "SetSystemTime failed"},
    };
    for (const Row& row : rows) {
        // Starting at 0 lets the lower bound at the end also prove that the adjuster was called.
        LONGLONG asked = 0;
        handler.SetTimeAdjuster([&](LONGLONG ms, BOOL* accepted) {
            asked = ms;
            *accepted = row.accept;
            if (row.handles) {
                // The event is opened by its name, as the time manager would do from elsewhere. It
                // resets itself and keeps its signal until one wait takes it, so it may be set
                // here, before the handler starts waiting. The handler must hold the event open
                // itself, because the handle made here is closed at once.
                HANDLE handled = CreateEvent(nullptr, FALSE, FALSE, "__EvTimeRequestIsHandled__");
                SetEvent(handled);
                CloseHandle(handled);
            }
            return row.code;
        });
        // The target is given as a time, but the adjuster receives a difference to the current
        // clock in milliseconds, here about 3,600,000.
        CSystemTime target = CSystemTime::GetCurrentTime().Plus(3600 * 1000);
        const Result result = RunTest(handler, "1220", {target.FormatISO8601(TRUE).GetString()});
        EXPECT_EQ(result.info, row.info);
        // About an hour ahead (the request is made within the test's own run time).
        EXPECT_GT(asked, 3500 * 1000);
        EXPECT_LE(asked, 3600 * 1000);
    }
}

}  // namespace hardware_test_handler_test
