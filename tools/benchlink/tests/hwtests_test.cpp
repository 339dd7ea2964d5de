// benchlink's hardware tests through the dispatcher on the simulated board: every TestID of the
// table with its return values' names and types and the drivers' recorded calls; register
// contents after the set and clear tests; short driver answers; the clock set only with a real
// calendar time; the sleep request; the key recorder; the LED blinking; serial lines and
// loopbacks on pseudo-terminals with a loopback plug played by the test; the sensor tests without
// their services.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/display.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/benchlink/HardwareTestServer.h"
#include "tools/benchlink/HwTestsShared.h"

namespace hwtests_test {

namespace sb = platform::simboard;
namespace fs = std::filesystem;

// The server on the simulated board's drivers, its pauses recorded (and taken only when a test
// needs the time to pass, for the serial peers).
class TestServer : public CHardwareTestServer {
public:
    BOOL AddDebugMessage(const CString& text, BOOL bAppend) override {
        std::lock_guard<std::mutex> lock(m_debugLock);
        if (!bAppend) m_debug.clear();
        m_debug += text.GetString();
        return TRUE;
    }
    std::string Debug() {
        std::lock_guard<std::mutex> lock(m_debugLock);
        return m_debug;
    }
    // The engine's start-up part that the tests need: the drivers, the init flag.
    BOOL OpenDrivers() {
        m_bInitialised = m_KernelIOProxy.Open() && m_MSPDriver.Open() ? TRUE : FALSE;
        return m_bInitialised.load();
    }
    BOOL OpenProgramPort() { return m_COM2Channel.Open(); }
    void CloseChannels() {
        m_COM2Channel.Close();
        m_LanServerChannel.Close();
    }
    BOOL IsLanServerOpen() { return m_LanServerChannel.IsOpen(); }

    void SetPulseService(std::unique_ptr<CSensorServiceComponent> service) { m_pPulseService = std::move(service); }

    std::vector<DWORD> waits;
    std::atomic<bool> realWaits{false};
    std::atomic<bool> clockWaits{false};  // a pause moves the device clock on at once

protected:
    BOOL Wait(DWORD ms) override {
        waits.push_back(ms);
        if (clockWaits) {
            const CSystemTime later = CSystemTime::GetCurrentTime().Plus(static_cast<LONGLONG>(ms));
            return ::SetSystemTime(&later.GetSystemTime());
        }
        return realWaits ? CHardwareTestServer::Wait(ms) : TRUE;
    }

private:
    std::mutex m_debugLock;
    std::string m_debug;
};

struct Result {
    bool success = false;
    std::string info;
    std::vector<std::string> values;  // "ID|Type|Descr|Info|value", in order
    std::vector<std::string> shapes;  // "ID|Type|Descr", in order
};

Result RunTest(TestServer& server, const std::string& testID, const std::vector<std::string>& args = {}) {
    CXmlTestRequest request;
    request.SetID("req-7");
    request.SetTestIDText(testID.c_str());
    for (size_t i = 0; i < args.size(); ++i)
        request.GetArguments().AddArgument(new CXmlArgument(static_cast<LONG>(i), "VT_BSTR", args[i].c_str()));
    CXmlTestResponse response;
    Result result;
    result.success = server.ProcessTestRequest(&request, &response) != FALSE;
    EXPECT_EQ(response.GetSuccessText(), CString(result.success ? "true" : "false"));
    EXPECT_EQ(response.GetID(), CString("req-7"));
    result.info = response.GetInfo().GetString();
    for (int i = 0; i < response.GetReturnValueCount(); ++i) {
        const CXmlTestReturnValue* v = response.GetReturnValue(i);
        const std::string shape =
            std::to_string(v->GetID()) + "|" + v->GetType().GetString() + "|" + v->GetDescr().GetString();
        result.shapes.push_back(shape);
        result.values.push_back(shape + "|" + v->GetInfo().GetString() + "|" + v->GetValue().GetString());
    }
    return result;
}

// The control codes the driver was sent since the last clear, in order.
std::vector<DWORD> Codes(const char* device) {
    std::vector<DWORD> codes;
    for (const sb::Call& call : sb::RecordedCalls(device)) codes.push_back(call.code);
    return codes;
}

std::vector<DWORD> Repeat(std::initializer_list<DWORD> codes, int times) {
    std::vector<DWORD> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), codes.begin(), codes.end());
    return all;
}

std::vector<std::string> Shapes(int first, int last, const char* type, const char* descr = "") {
    std::vector<std::string> shapes;
    for (int id = first; id <= last; ++id) shapes.push_back(std::to_string(id) + "|" + type + "|" + descr);
    return shapes;
}

class HwTestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(server.OpenDrivers());
        Clear();
    }
    void TearDown() override { server.CloseChannels(); }
    void Clear() {
        sb::ClearRecordedCalls("KIP1");
        sb::ClearRecordedCalls("MSP1");
        server.waits.clear();
    }

    // Taken by a test whose LAN test opens the server on its fixed port; let go only after
    // TearDown has closed the channels, so the next holder finds the port free.
    std::optional<kelptest::ScopedPortLock> lanPort;
    platform::ScopedDeviceFolder device{"benchlink-hwtests"};
    TestServer server;
};

// Every TestID of the table once on a fresh board: its outcome, the names and types of its return
// values, the codes it sent to "KIP1:" and "MSP1:" and the pauses it took.
TEST_F(HwTestsTest, EveryTestOfTheTableAgainstTheBoardsRecordedCalls) {
    lanPort.emplace(static_cast<int>(CHardwareTestServer::kLanServerPort));
    ASSERT_TRUE(lanPort->held());
    struct Row {
        std::vector<std::string> ids;
        std::vector<std::string> args;
        std::string info;  // "OK" for a success
        std::vector<std::string> shapes;
        std::vector<DWORD> kip;
        std::vector<DWORD> msp;
        std::vector<DWORD> waits;
    };
    const DWORD kSetValue = 0x42009, kReadByte = 0x42005;
    const std::vector<std::string> none;
    const std::vector<DWORD> kAny{0xFFFFFFFF};
    const std::vector<Row> rows = {
        {{"1000"}, {"true"}, "OK", none, {0x42075, 0x42079, 0x4207D, 0x42089}, {0x42011}, {}},
        {{"1000"}, {"false"}, "OK", none, {0x42075, 0x42079, 0x4207D, 0x42081, 0x42085, 0x42089}, {0x42011}, {}},
        {{"1010"}, {}, "OK",
         {"0|int32|Serial number", "1|string|Batch number", "2|string|Production date", "3|string|MAC Address"},
         {0x4205D, 0x42055}, {}, {}},
        {{"1011"}, {"4711", "B-17", "2025-06-07T08:09:10.000Z", "0x0102"}, "OK", none,
         {0x4205D, 0x42055, 0x42061, 0x42059, 0x420CD, 0x420D5}, {}, {}},
        {{"1020"}, {}, "OK",
         {"0|string|Image_Version", "1|string|Bootloader_Version", "2|string|Xilinx_Version", "3|string|MSP_Version",
          "4|string|MSP_BSL_Version"},
         {0x42001, 0x42099, kReadByte}, {0x42015}, {}},
        {{"1100", "1500", "1700", "2500"}, {"true"}, "OK", none, {kSetValue}, {}, {}},
        {{"1110"}, {"true"}, "OK", none, {kSetValue, kSetValue}, {}, {}},
        {{"1110"}, {"false"}, "OK", none, {kSetValue}, {}, {}},
        {{"1400", "1410", "1411", "1414", "1510", "1530", "1600"}, {}, "OK", none, {kSetValue}, {}, {}},
        {{"1520", "1521", "1524", "1531", "1534"}, {}, "OK", none, {kSetValue, kSetValue}, {}, {}},
        {{"2310", "2311"}, {}, "OK", none, Repeat({kSetValue}, 4), {}, {1, 1500}},
        {{"1200"}, {"true"}, "OK", none, {0x4200D}, {}, {}},
        {{"1210"}, {"false"}, "OK", none, {0x42021}, {}, {}},
        {{"1220"}, {"2030-01-02T03:04:05.000Z"}, "OK", none, {}, {}, {}},
        {{"1221"}, {}, "OK", {"0|Time|ISO8601"}, {}, {}, {}},
        {{"1232", "1235"}, {}, "OK", {"0|bool|Result"}, {}, {}, {}},
        {{"1234", }, {}, "OK", {"0|bool|Result"}, {0x4205D, 0x42061}, {}, {}},
        {{"1236"}, {}, "OK", {"0|bool|Result"}, {0x4208D}, {}, {}},
        {{"1240"}, {}, "OK", none, {kSetValue}, {}, {}},
        {{"1250"}, {}, "OK", {"0|bool|Result"}, {}, {}, {}},
        {{"1260"}, {}, "OK",
         {"0|double|", "1|double|", "2|double|", "3|double|", "4|double|", "7|double|", "8|double|", "9|double|",
          "10|double|", "11|double|"},
         {}, {0x42059, 0x42081, 0x4205D, 0x42085}, {1500}},
        {{"1300"}, {}, "OK", none, {}, {}, {}},
        {{"1301"}, {}, "OK",
         {"0|bool|Right key", "1|bool|Left key", "2|bool|Up key", "3|bool|Down key", "4|bool|Enter key",
          "5|bool|Esc key", "6|bool|Key Sequence"},
         {}, {}, {}},
        {{"1409"}, {}, "OK",
         {"0|bool|RX Flag", "1|bool|CTS Flag", "2|bool|DSR Flag", "3|bool|DCD Flag", "4|bool|RI Flag"}, {kReadByte},
         {}, {}},
        {{"1413", "1535", "1630"}, {}, "OK", {"0|bool|RX Flag"}, {kReadByte}, {}, {}},
        {{"1517"}, {}, "OK", {"0|bool|U_A RX Flag", "1|bool|U_A CTS Flag", "2|bool|U_B RX Flag", "3|bool|U_B CTS Flag"},
         {kReadByte}, {}, {}},
        {{"1525"}, {}, "OK", {"0|bool|U_C RX Flag", "1|bool|U_IR RX Flag"}, {kReadByte, kReadByte}, {}, {}},
        // No port is mapped: each serial test names the port it could not open (the port modes it
        // selected on the way are not looked at here).
        {{"1401", "1402", "1403", "1404", "1513", "1514", "1515", "1516"}, {}, "Open set port failed", none, kAny, {}, {}},
        {{"1405", "1406", "1407", "1408"}, {}, "Open read port failed", none, kAny, {}, {}},
        {{"1412", "1511", "1512", "1522", "1523", "1532", "1533"}, {}, "Open send port failed", none, kAny, {}, {}},
        // The port's power is requested after its pending request is dropped (0x420D9, 0x420D5).
        {{"1610"}, {"true"}, "OK", none, {}, {0x420D1, 0x420D9, 0x420D5}, {}},
        {{"1610"}, {"false"}, "OK", none, {}, {0x420D9}, {}},
        {{"1650", "1651", "2320", "2321", "2330", "2331", "2332", "2410", "2411", "2420", "2421", "2430", "2431",
          "2440", "2441"},
         {}, "OK", none, {}, {0x420D1, 0x420D9, 0x420D5, 0x420D9}, {1500}},
        {{"2300", "2301", "2400", "2401"}, {}, "OK", none, {}, {0x420FD, 0x42101}, {1500}},
        {{"2302", "2303", "2304", "2402", "2403", "2404"}, {}, "OK", none, {}, {0x42031, 0x42035, 0x4203D}, {1500}},
        {{"1701"}, {}, "OK", {"0|string|IP Address"}, {}, {}, {}},
        {{"1702"}, {"true"}, "OK", none, {0x4204D, 0x42051}, {}, {}},
        {{"1703"}, {}, "OK", {"0|bool|Result"}, {0x4204D}, {}, {}},
        {{"1800", "1801", "1802", "1900", "1901"}, {"true"}, "OK", none, {}, {0x42011}, {}},
        {{"1810", "1910"}, {}, "OK", {"0|double|", "1|double|", "2|double|"}, {},
         [] {
             std::vector<DWORD> codes{0x42011, 0x42011};
             for (DWORD code : {0x42031, 0x42035, 0x42039, 0x4203D})
                 for (int i = 0; i < 3; ++i) codes.push_back(code);
             return codes;
         }(),
         {1, 1, 2500}},
        {{"2000", "2010", "2100", "2110"}, {}, "OK", {"0|bool|"}, {}, {0x42149, 0x4214D, 0x42151}, {}},
        {{"2001", "2011", "2101", "2111"}, {}, "OK", {"0|double|"}, {}, {0x42199, 0x4219D, 0x421A1, 0x421A5}, {1000}},
        // Without their sensor services the sensor tests fail with the service call's text; the CAN
        // test switches the bus power on and off again.
        {{"1620"}, {}, "GetNumberOfSensors failed", none, {}, {}, {}},
        {{"2210"}, {}, "GetNumberOfSensors failed", none, {kSetValue, kSetValue, kSetValue}, {}, {1}},
        {{"2600"}, {"true"}, "OK", none, {SETPOWERMANAGEMENT}, {}, {}},
        {{"999", "3000", "3001", "3010", "4000", "", "abc", "-5"}, {"true"}, "Not supported", none, {}, {}, {}},
    };
    std::set<std::string> covered;
    for (const Row& row : rows) {
        for (const std::string& id : row.ids) {
            SCOPED_TRACE("TestID " + id + (row.args.empty() ? "" : " " + row.args[0]));
            covered.insert(id);
            Clear();
            const Result result = RunTest(server, id, row.args);
            EXPECT_EQ(result.success, row.info == "OK");
            EXPECT_EQ(result.info, row.info);
            EXPECT_EQ(result.shapes, row.shapes);
            if (row.kip != kAny) {
                EXPECT_EQ(Codes("KIP1"), row.kip);
            }
            EXPECT_EQ(Codes("MSP1"), row.msp);
            EXPECT_EQ(server.waits, row.waits);
            EXPECT_EQ(server.Debug(), "Test " + std::string(id.empty() || id == "abc" ? "-1" : id) + ": " +
                                          (row.info == "OK" ? "OK\r\n" : "Error: " + row.info + "\r\n"));
        }
    }
    // The table above names every TestID the dispatcher knows.
    for (LONG id : CHardwareTestServer::GetKnownTests()) {
        if (id == 1233) continue;  // below, with the file tests
        EXPECT_TRUE(covered.count(std::to_string(id))) << id;
    }
    EXPECT_TRUE(server.IsLanServerOpen());
    EXPECT_TRUE(server.TakeSleepRequest());
}

// The file tests stay inside the device's volumes and leave nothing behind; on a volume the
// device lacks, the Result says why and the test still succeeds.
TEST_F(HwTestsTest, FileTestsCleanUpAndStayInTheVolumes) {
    const std::set<std::string> before = [this] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(device.path())) names.insert(entry.path().string());
        return names;
    }();
    for (const char* id : {"1232", "1233", "1235"}) {
        const Result result = RunTest(server, id);
        ASSERT_TRUE(result.success) << id;
        EXPECT_EQ(result.values, (std::vector<std::string>{"0|bool|Result||true"})) << id;
    }
    fs::remove_all(device.path() + "/S8F");
    const Result missing = RunTest(server, "1233");
    EXPECT_TRUE(missing.success);
    ASSERT_EQ(missing.values.size(), 1u);
    EXPECT_EQ(missing.values[0].rfind("0|bool|Result|File open write failed, ", 0), 0u) << missing.values[0];
    std::set<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(device.path())) after.insert(entry.path().string());
    for (const std::string& name : after) {
        if (name.find("board") != std::string::npos || name.find(".state") != std::string::npos) continue;
        EXPECT_TRUE(before.count(name) || name.find("TestFile") == std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(device.path() + "/SD Card/TestFile1.dat"));
    EXPECT_FALSE(fs::exists(device.path() + "/S-Flash/TestFile2.dat"));
}

// A card that takes no more bytes (the process's file-size limit stands for a full card): the
// write fails, the sequence ends there and its text is the Result's; the test itself succeeds.
TEST_F(HwTestsTest, FileTestOnAFullCardReportsTheFailedWrite) {
    const std::optional<std::string> report = kelptest::RunUnderFileSizeLimit(100, [&] {
        const Result result = RunTest(server, "1235");
        std::string text = std::string(result.success ? "success" : "failure") + "|" + result.info;
        for (const std::string& value : result.values) text += "|" + value;
        return text;
    });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, "success|OK|0|bool|Result|File open write failed, There is not enough space on the disk.|false");
    EXPECT_FALSE(fs::exists(device.path() + "/SD Card/TestFile1.dat"));
    EXPECT_FALSE(fs::exists(device.path() + "/SD Card/TestFile2.dat"));
}

// The pulse-format service's test sensor: it keeps each time it is given with the device clock's
// time at that call, and answers 13 parameters with status 0.
class PulseServiceStandIn : public CSensorServiceComponent {
public:
    PulseServiceStandIn() : CSensorServiceComponent("pulseprobe.SensorService") {}
    LONG GetNumberOfSensors(LONG* plCount) override {
        *plCount = 1;
        return 0;
    }
    LONG RequestMeasurements(LONG, CSystemTime& atTime) override {
        requested = atTime;
        requestCall = CSystemTime::GetCurrentTime();
        return 0;
    }
    LONG GetMeasuredParametersAsync(LONG, CSystemTime& atTime) override {
        collected = atTime;
        collectCall = CSystemTime::GetCurrentTime();
        return 0;
    }
    LONG WaitForMeasuredParameters(LONG, CSensorDataValues* pValues) override {
        for (LONG id = 0; id < 13; ++id) pValues->SetParameterLong(id * 10, id, 0, 0.0);
        pValues->SetStatus(0);
        return 0;
    }
    LONG CancelMeasurements(LONG) override {
        ++cancels;
        return 0;
    }
    CSystemTime requested, requestCall, collected, collectCall;
    int cancels = 0;
};

// Test 1620 asks for the measurement the lead time ahead, waits for it, and collects its values
// naming the next measurement the lead time ahead of the collection (the pause moves the device
// clock on, so the two times lie the pause apart).
TEST_F(HwTestsTest, PulseSensorTestNamesTheNextMeasurementFromTheCollection) {
    auto service = std::make_unique<PulseServiceStandIn>();
    PulseServiceStandIn* standIn = service.get();
    server.SetPulseService(std::move(service));
    server.clockWaits = true;
    const LONG lead = benchlink::PulseSensorLeadMs();
    ASSERT_EQ(lead, 65000);
    const Result result = RunTest(server, "1620");
    ASSERT_TRUE(result.success) << result.info;
    ASSERT_EQ(result.values.size(), 11u);
    EXPECT_EQ(result.values.front(), "0|string|Ch 2||20");
    EXPECT_EQ(server.waits, (std::vector<DWORD>{66000}));
    const LONGLONG requestAhead = standIn->requested.DiffMs(standIn->requestCall);
    const LONGLONG collectAhead = standIn->collected.DiffMs(standIn->collectCall);
    EXPECT_LE(requestAhead, lead);
    EXPECT_GT(requestAhead, lead - 5000);
    EXPECT_LE(collectAhead, lead);
    EXPECT_GT(collectAhead, lead - 5000);
    EXPECT_GE(standIn->collected.DiffMs(standIn->requested), 66000);
    EXPECT_EQ(standIn->cancels, 1);
}

// The set and clear tests against the board's register contents.
TEST_F(HwTestsTest, RegisterSetAndClearTableAgainstTheRegisters) {
    struct Row {
        std::string id;
        std::vector<std::string> args;
        DWORD address;
        BYTE before;
        BYTE after;
    };
    const Row rows[] = {
        {"1100", {"true"}, 0x500000, 0x00, 0x02},  {"1100", {"false"}, 0x500000, 0xFF, 0xFD},
        {"1110", {"true"}, 0x400000, 0x00, 0x03},  {"1110", {"false"}, 0x400000, 0x03, 0x02},
        {"1410", {}, 0x200000, 0x00, 0x02},        {"1414", {}, 0x200000, 0xFF, 0xFD},
        {"1500", {"true"}, 0x200000, 0xFF, 0xBF},  {"1500", {"false"}, 0x200000, 0x00, 0x40},
        {"1521", {}, 0x300000, 0xFF, 0xFB},        {"1521", {}, 0x200000, 0xFF, 0xFD},
        {"1524", {}, 0x300000, 0x00, 0x04},        {"1524", {}, 0x200000, 0x00, 0x02},
        {"1531", {}, 0x300000, 0xFF, 0xDF},        {"1534", {}, 0x300000, 0x00, 0x20},
        {"1700", {"true"}, 0x300000, 0x01, 0x81},  {"1700", {"false"}, 0x300000, 0x81, 0x01},
        {"2500", {"true"}, 0x400000, 0x10, 0x18},  {"2500", {"false"}, 0x400000, 0x18, 0x10},
        {"1240", {}, 0x600000, 0x00, 0x08},        {"2310", {}, 0x400000, 0x00, 0x02},
        {"2311", {}, 0x400000, 0x03, 0x00},
        // The wake-up flag registers are cleared by setting bits of their clear registers.
        {"1411", {}, 0x700000, 0x03, 0x02},        {"1400", {}, 0x700000, 0xFF, 0x07},
        {"1600", {}, 0x700000, 0xFF, 0xF9},        {"1510", {}, 0xA00000, 0xFF, 0xF0},
        {"1520", {}, 0xA00000, 0xFF, 0xEF},        {"1530", {}, 0xA00000, 0xFF, 0xDF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id + (row.args.empty() ? "" : " " + row.args[0]));
        sb::SetAddressByte(row.address, row.before);
        const Result result = RunTest(server, row.id, row.args);
        EXPECT_TRUE(result.success) << result.info;
        EXPECT_EQ(static_cast<int>(sb::GetAddressByte(row.address)), static_cast<int>(row.after));
    }
    // Read tests report the bits as they stand.
    sb::SetAddressByte(0x700000, 0x28);
    EXPECT_EQ(RunTest(server, "1409").values,
              (std::vector<std::string>{"0|bool|RX Flag||true", "1|bool|CTS Flag||false", "2|bool|DSR Flag||true",
                                        "3|bool|DCD Flag||false", "4|bool|RI Flag||false"}));
    sb::SetAddressByte(0xA00000, 0x10);
    sb::SetAddressByte(0x700000, 0x01);
    EXPECT_EQ(RunTest(server, "1525").values,
              (std::vector<std::string>{"0|bool|U_C RX Flag||true", "1|bool|U_IR RX Flag||true"}));
    // A failing read returns no values.
    sb::FailCall("KIP1", 0x42005, ERROR_GEN_FAILURE, 1);
    const Result failed = RunTest(server, "1517");
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.info, "Get Xilinx register failed");
    EXPECT_TRUE(failed.values.empty());
    // Without its argument a bool test writes nothing.
    Clear();
    EXPECT_EQ(RunTest(server, "1500").info, "Missing argument 0");
    EXPECT_TRUE(Codes("KIP1").empty());
}

// A driver answer shorter than its record fails the test with that step's text.
TEST_F(HwTestsTest, AShortDriverAnswerFailsTheTest) {
    struct Row {
        const char* id;
        const char* device;
        DWORD code;
        DWORD bytes;
        const char* info;
    };
    const Row rows[] = {
        {"1010", "KIP1", 0x4205D, 511, "GetMainBoardModule failed"},
        {"1010", "KIP1", 0x42055, 255, "GetLANSettings failed"},
        {"1020", "MSP1", 0x42015, 55, "GetVersionInfo failed"},
        {"1020", "KIP1", 0x42001, 95, "GetImageVersion failed"},
        {"1020", "KIP1", 0x42099, 11, "GetBootLoaderVersion failed"},
        {"1020", "KIP1", 0x42005, 0, "GetXilinxVersion failed"},
        {"1236", "KIP1", 0x4208D, 3, "GetGPLRx failed"},
        {"1409", "KIP1", 0x42005, 0, "Get Xilinx register failed"},
        {"1703", "KIP1", 0x4204D, 500, "GetInstrumentSettings failed"},
        {"1260", "MSP1", 0x4205D, 287, "Get system voltage failed"},
        {"1260", "MSP1", 0x42085, 143, "Get system current failed"},
        {"1810", "MSP1", 0x42039, 347, "Get analog measurements failed"},
        {"2000", "MSP1", 0x4214D, 35, "Digital logic get measurement failed"},
        {"2001", "MSP1", 0x421A1, 119, "Frequency get measurement failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " " + row.info);
        sb::ShortAnswer(row.device, row.code, row.bytes, 1);
        const Result result = RunTest(server, row.id);
        sb::ClearFaults(row.device);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.info, row.info);
        EXPECT_TRUE(result.values.empty());
    }
    // 1234: a short read answers a false Result (the test itself succeeds); nothing is written.
    Clear();
    sb::ShortAnswer("KIP1", 0x4205D, 100, 1);
    const Result fram = RunTest(server, "1234");
    EXPECT_TRUE(fram.success);
    EXPECT_EQ(fram.values, (std::vector<std::string>{"0|bool|Result|Failed to read FRAM|false"}));
    EXPECT_EQ(Codes("KIP1"), (std::vector<DWORD>{0x4205D}));
}

// The clock is set only with a real calendar time; the response's time is UTC.
TEST_F(HwTestsTest, SetTimeTakesOnlyARealCalendarTime) {
    ASSERT_TRUE(RunTest(server, "1220", {"2031-05-06T07:08:09.000Z"}).success);
    auto readTime = [this] {
        const Result now = RunTest(server, "1221");
        EXPECT_TRUE(now.success);
        return now.values.empty() ? std::string() : now.values[0].substr(std::string("0|Time|ISO8601||").size());
    };
    EXPECT_EQ(readTime().substr(0, 15), "2031-05-06T07:0");
    for (const char* text : {"2031-02-30T00:00:00.000Z", "2031-13-01T00:00:00.000Z", "2031-01-01T24:00:00.000Z",
                             "2031-01-01T00:00:00Z", "noon", ""}) {
        SCOPED_TRACE(text);
        const Result refused = RunTest(server, "1220", {text});
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.info, "Parse time failed");
        EXPECT_EQ(readTime().substr(0, 15), "2031-05-06T07:0");
    }
    EXPECT_EQ(RunTest(server, "1220").info, "Missing argument");
    // Arguments are found by their ID: an argument 1 is no argument 0.
    CXmlTestRequest request;
    request.SetTestIDText("1220");
    request.GetArguments().AddArgument(new CXmlArgument(1, "VT_BSTR", "2032-01-01T00:00:00.000Z"));
    CXmlTestResponse response;
    EXPECT_FALSE(server.ProcessTestRequest(&request, &response));
    EXPECT_EQ(response.GetInfo(), CString("Missing argument"));
    EXPECT_EQ(response.GetTimeText().Right(1), CString("Z"));
}

// 1240 only asks for sleep (the engine sends the response first); a failed wake-up source asks
// for nothing.
TEST_F(HwTestsTest, SleepIsOnlyRequested) {
    EXPECT_FALSE(server.TakeSleepRequest());
    sb::FailCall("KIP1", 0x42009, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(RunTest(server, "1240").info, "Failed to set wakeup");
    EXPECT_FALSE(server.TakeSleepRequest());
    ASSERT_TRUE(RunTest(server, "1240").success);
    EXPECT_EQ(sb::SleepsGranted(), 0u);
    EXPECT_TRUE(server.TakeSleepRequest());
    EXPECT_FALSE(server.TakeSleepRequest());
}

// The key recorder: Right, Left, Up, Down, Return, Escape in order; key-ups and other keys do not
// count; a key out of order spoils the sequence.
TEST_F(HwTestsTest, KeyTestRecordsTheSequence) {
    using S = CHardwareTestServer;
    struct Row {
        std::vector<UINT> keys;
        std::vector<std::string> pressed;  // "true"/"false" of the six keys
        const char* sequence;
    };
    const Row rows[] = {
        {{S::kKeyRight, S::kKeyLeft, S::kKeyUp, S::kKeyDown, S::kKeyReturn, S::kKeyEscape},
         {"true", "true", "true", "true", "true", "true"}, "true"},
        {{S::kKeyRight, S::kKeyRight, S::kKeyLeft, S::kKeyUp, S::kKeyDown, S::kKeyReturn, S::kKeyEscape},
         {"true", "true", "true", "true", "true", "true"}, "false"},
        {{S::kKeyLeft, S::kKeyRight, S::kKeyUp, S::kKeyDown, S::kKeyReturn, S::kKeyEscape},
         {"true", "true", "true", "true", "true", "true"}, "false"},
        {{S::kKeyRight, S::kKeyLeft, 0x41, S::kKeyUp}, {"true", "true", "true", "false", "false", "false"}, "false"},
        {{}, {"false", "false", "false", "false", "false", "false"}, "false"},
    };
    const char* names[] = {"Right key", "Left key", "Up key", "Down key", "Enter key", "Esc key"};
    for (const Row& row : rows) {
        ASSERT_TRUE(RunTest(server, "1300").success);
        for (UINT key : row.keys) {
            server.OnKeyEvent(key, TRUE);
            server.OnKeyEvent(key, FALSE);
        }
        std::vector<std::string> expected;
        for (int k = 0; k < 6; ++k)
            expected.push_back(std::to_string(k) + "|bool|" + names[k] + "||" + row.pressed[static_cast<size_t>(k)]);
        expected.push_back(std::string("6|bool|Key Sequence||") + row.sequence);
        const Result result = RunTest(server, "1301");
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.values, expected);
    }
}

// 1000 "true" starts the status-LED alternation on the dialog's timer once every LED is on; "false"
// stops it first; a failing LED stops before blinking and before the record is sent.
TEST_F(HwTestsTest, LedTestBlinksTheStatusLeds) {
    ASSERT_TRUE(RunTest(server, "1000", {"true"}).success);
    EXPECT_TRUE(server.IsBlinking());
    for (int word : {0, 3, 4, 5}) EXPECT_EQ(server.GetTestProperty(word), 1u) << word;
    EXPECT_EQ(sb::GetWord("MSP1", "test_properties"), 1u);
    Clear();
    server.OnTimer();
    server.OnTimer();
    std::vector<std::string> steps;
    for (const sb::Call& call : sb::RecordedCalls("KIP1"))
        steps.push_back(std::to_string(call.code == 0x42081 ? 1 : 2) + "=" + std::to_string(call.input.at(0)));
    EXPECT_EQ(steps, (std::vector<std::string>{"2=0", "1=1", "1=0", "2=1"}));

    ASSERT_TRUE(RunTest(server, "1000", {"false"}).success);
    EXPECT_FALSE(server.IsBlinking());
    EXPECT_EQ(sb::GetWord("KIP1", "control820"), 0u);
    EXPECT_EQ(sb::GetWord("KIP1", "control821"), 0u);
    Clear();
    server.OnTimer();
    EXPECT_TRUE(Codes("KIP1").empty());

    sb::FailCall("KIP1", 0x4207D, ERROR_GEN_FAILURE, 1);
    const Result green = RunTest(server, "1000", {"true"});
    EXPECT_EQ(green.info, "Failed Kernel IO enable green led");
    EXPECT_FALSE(server.IsBlinking());
    EXPECT_TRUE(Codes("MSP1").empty());
    EXPECT_EQ(RunTest(server, "1000").info, "Missing argument ID 0");
}

// Serial lines and loopbacks on pseudo-terminals. The test box's loopback plug is played here: it
// echoes COM1, connects COM5 and COM6 both ways, and loops RTS to CTS and DTR to DSR on COM2 and
// RTS of COM5 (COM6) to CTS of COM6 (COM5), through the simulated board's modem lines.
class HwTestsSerialTest : public HwTestsTest {
protected:
    void SetUp() override {
        HwTestsTest::SetUp();
        server.realWaits = true;
        ASSERT_TRUE(com1.ok() && com2.ok() && com5.ok() && com6.ok() && com7.ok());
        plug = std::jthread([this] { Plug(); });
    }
    void TearDown() override {
        stop = true;
        if (plug.joinable()) plug.join();
        HwTestsTest::TearDown();
    }
    void Plug() {
        while (!stop) {
            rounds.fetch_add(1);
            if (plugged) {
                LoopLine(2, sb::kLineRts, 2, sb::kLineCts);
                LoopLine(2, sb::kLineDtr, 2, sb::kLineDsr);
                LoopLine(5, sb::kLineRts, 6, sb::kLineCts);
                LoopLine(6, sb::kLineRts, 5, sb::kLineCts);
            }
            pollfd fds[3] = {{com1.master(), POLLIN, 0}, {com5.master(), POLLIN, 0}, {com6.master(), POLLIN, 0}};
            if (::poll(fds, 3, 5) <= 0) continue;
            char buffer[256];
            const int targets[3] = {com1.master(), com6.master(), com5.master()};
            for (int i = 0; i < 3; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0 && plugged) (void)!::write(targets[i], buffer, static_cast<size_t>(n));
            }
        }
    }
    // Pulls the plug: once the round that may have seen it plugged is over, nothing it does
    // afterwards (a line looped back, bytes passed on) can come from the plug.
    void Unplug() {
        plugged = false;
        const unsigned round = rounds.load();
        ASSERT_TRUE(kelptest::WaitUntil([&] { return rounds.load() > round; }, 10000));
    }
    static void LoopLine(unsigned from, DWORD out, unsigned to, DWORD in) {
        const bool on = (sb::GetSerialLines(from) & out) != 0;
        if (((sb::GetSerialLines(to) & in) != 0) != on) sb::SetSerialInputLines(to, in, on);
    }

    kelptest::PseudoTerminalPeer com1{1}, com2{2}, com5{5}, com6{6}, com7{7};
    std::atomic<bool> stop{false};
    std::atomic<bool> plugged{true};
    std::atomic<unsigned> rounds{0};  // rounds of Plug begun
    std::jthread plug;  // declared last: gone first, after the stop flag it reads
};

TEST_F(HwTestsSerialTest, LoopbacksPassWithThePlugAndFailWithout) {
    const std::string equal = "0|bool|Result||true";
    const std::string differs = "0|bool|Result|Received data is not equal to transmitted data|false";
    for (const char* id : {"1412", "1511", "1512"}) {
        SCOPED_TRACE(id);
        const Result result = RunTest(server, id);
        ASSERT_TRUE(result.success) << result.info;
        EXPECT_EQ(result.values, std::vector<std::string>{equal});
    }
    EXPECT_NE(server.Debug().find("\r\n\tTransmitted: 0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz"
                                  "\r\n\tReceived: 0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz\r\n"),
              std::string::npos);
    // COM7 to COM1: nothing connects them.
    EXPECT_EQ(RunTest(server, "1522").values, std::vector<std::string>{differs});
    ASSERT_NO_FATAL_FAILURE(Unplug());
    for (const char* id : {"1412", "1511", "1512"}) {
        SCOPED_TRACE(id);
        const Result result = RunTest(server, id);
        ASSERT_TRUE(result.success) << result.info;
        EXPECT_EQ(result.values, std::vector<std::string>{differs});
    }
    EXPECT_NE(server.Debug().find("\r\n\tReceived: \r\n"), std::string::npos);
    // COM8 is not mapped.
    EXPECT_EQ(RunTest(server, "1532").info, "Open send port failed");
    EXPECT_EQ(RunTest(server, "1533").info, "Open receive port failed");
}

TEST_F(HwTestsSerialTest, ModemLinesThroughTheBoardWithAndWithoutThePlug) {
    // The request channel holds COM2: the line tests use its port and leave it open.
    ASSERT_TRUE(server.OpenProgramPort());
    struct Row {
        const char* id;
        bool plugged;
        const char* result;
    };
    const Row rows[] = {
        {"1401", true, "true"},  {"1402", true, "true"},  {"1403", true, "true"},  {"1404", true, "true"},
        {"1513", true, "true"},  {"1514", true, "true"},  {"1515", true, "true"},  {"1516", true, "true"},
        {"1401", false, "false"}, {"1403", false, "false"}, {"1513", false, "false"}, {"1515", false, "false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + (row.plugged ? " plugged" : " unplugged"));
        if (!row.plugged) {
            ASSERT_NO_FATAL_FAILURE(Unplug());
            for (unsigned port : {2u, 5u, 6u}) sb::SetSerialInputLines(port, sb::kLineCts | sb::kLineDsr, false);
        }
        const Result result = RunTest(server, row.id);
        ASSERT_TRUE(result.success) << result.info;
        EXPECT_EQ(result.values, std::vector<std::string>{std::string("0|bool|Result||") + row.result});
    }
    // Carrier and ring of COM2 as the board reports them.
    plugged = false;
    const struct {
        const char* id;
        DWORD lines;
        const char* result;
    } reads[] = {{"1405", sb::kLineRlsd, "true"}, {"1405", 0, "false"}, {"1406", 0, "true"},
                 {"1407", sb::kLineRing, "true"}, {"1408", sb::kLineRing, "false"}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.id);
        sb::SetSerialInputLines(2, sb::kLineRlsd | sb::kLineRing, false);
        if (read.lines != 0) sb::SetSerialInputLines(2, read.lines, true);
        const Result result = RunTest(server, read.id);
        ASSERT_TRUE(result.success) << result.info;
        EXPECT_EQ(result.values, std::vector<std::string>{std::string("0|bool|Result||") + read.result});
    }
}

}  // namespace hwtests_test
