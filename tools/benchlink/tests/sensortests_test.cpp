// The sensor tests on the real services the engine creates in process: the pulse-format test
// (1620) measures the pulseprobe service's test sensor through an LM7140 simulator on COM3, on a
// module scan shortened through the device setting; the CAN-bus test (2210) on busprobe over the
// simulated bus, whose power is the board register's supply bit: a test sensor that counts its
// measurements from 0 after each power-up passes, and each failing step gives its outcome.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/board/sim_can.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/pulseprobe/tests/LM7140Simulator.h"
#include "tools/benchlink/CommunicationEngine.h"
#include "tools/benchlink/HwTestsShared.h"

namespace sensortests_test {

namespace sb = platform::simboard;

struct Answer {
    bool success = false;
    std::string info;
    std::vector<std::string> values;  // "ID|Type|Descr|Info|value"
};

class SensorTestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_Com2.ok() && m_Com3.ok());
        // A logger module that scans a channel in a quarter of a second: the scan of the twelve
        // channels takes 3 s of the product's 48 s, the module's set-up before it as long as ever.
        ASSERT_TRUE(platform::SetDeviceSetting("LM7140ChannelTimeMs", "250"));
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\busprobe.dll", "\\Windows\\pulseprobe.dll"}));
        m_bEntered = true;
        m_Simulator.SetDataLines({"0512", "0700", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009",
                                  "0010", "0011", "0012"});
        m_Simulator.Start();
        ASSERT_NO_FATAL_FAILURE(StartEngine());
    }
    void TearDown() override {
        StopEngine();
        m_Simulator.Stop();
        if (m_bEntered) {
            EXPECT_TRUE(kelptest::LeaveHostTest(m_Folder.path()));
        }
    }
    void StartEngine() {
        m_Engine = std::make_unique<benchlink::CCommunicationEngine>();
        m_Engine->SetDebugSink([this](const CString& text, BOOL bAppend) {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (!bAppend) m_Debug.clear();
            m_Debug += text.GetString();
            return TRUE;
        });
        ASSERT_TRUE(m_Engine->Init()) << Debug();
    }
    void StopEngine() {
        if (m_Engine) m_Engine->Stop();
        m_Engine.reset();
    }
    std::string Debug() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Debug;
    }
    Answer Ask(const char* testID) {
        CXmlTestRequest request;
        request.SetID("s1");
        request.SetTestIDText(testID);
        CXmlTestResponse response;
        Answer answer;
        answer.success = m_Engine->ProcessTestRequest(&request, &response) != FALSE;
        answer.info = response.GetInfo().GetString();
        for (int i = 0; i < response.GetReturnValueCount(); ++i) {
            const CXmlTestReturnValue* v = response.GetReturnValue(i);
            answer.values.push_back(std::to_string(v->GetID()) + "|" + v->GetType().GetString() + "|" +
                                    v->GetDescr().GetString() + "|" + v->GetInfo().GetString() + "|" +
                                    v->GetValue().GetString());
        }
        return answer;
    }

    platform::ScopedDeviceFolder m_Folder{"benchlink-sensors"};
    kelptest::PseudoTerminalPeer m_Com2{2};
    kelptest::PseudoTerminalPeer m_Com3{3};
    pulsetest::LM7140Simulator m_Simulator{m_Com3};
    std::unique_ptr<benchlink::CCommunicationEngine> m_Engine;
    bool m_bEntered = false;
    std::mutex m_Lock;
    std::string m_Debug;
};

// The module here takes its session set-up 2 s late, as on a loaded machine: the measurement is
// asked for far enough ahead that the module is ready when its scan must start.
TEST_F(SensorTestsTest, PulseFormatSensorReportsItsElevenChannels) {
    EXPECT_EQ(benchlink::PulseSensorLeadMs(), 65000 - 12 * (4000 - 250));
    m_Simulator.SetFault(pulsetest::LM7140Simulator::Step::InitDone, {pulsetest::LM7140Simulator::Fault::Late, 2000, "", 1});
    const Answer answer = Ask("1620");
    ASSERT_TRUE(answer.success) << answer.info << "\n" << Debug();
    EXPECT_EQ(answer.info, "OK");
    std::vector<std::string> expected;
    for (int id = 2; id <= 12; ++id)
        expected.push_back(std::to_string(id - 2) + "|string|Ch " + std::to_string(id) + "||" + std::to_string(id));
    EXPECT_EQ(answer.values, expected);
    EXPECT_NE(m_Simulator.Received().find("InitSession 12\r"), std::string::npos);
}

// The writes to the bus power register since the last clear: "+set-clear" each, in order.
std::vector<std::string> PowerWrites() {
    std::vector<std::string> writes;
    for (const sb::Call& call : sb::RecordedCalls("KIP1")) {
        if (call.code != 0x42009 || call.input.size() < 6) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%X:+%X-%X", call.input[2] << 16 | call.input[1] << 8 | call.input[0],
                      call.input[4], call.input[5]);
        writes.push_back(text);
    }
    return writes;
}

TEST_F(SensorTestsTest, CanBusSensorMissingIsAFalseResult) {
    sb::ClearRecordedCalls("KIP1");
    const Answer answer = Ask("2210");
    ASSERT_TRUE(answer.success) << answer.info;
    EXPECT_EQ(answer.values, (std::vector<std::string>{"0|bool|Result|Sensor not found|false"}));
    // The bus power: supply selected, switched on, and off again at the end.
    EXPECT_EQ(PowerWrites(), (std::vector<std::string>{"400000:+2-0", "400000:+1-0", "400000:+0-1"}));
    EXPECT_EQ(sb::GetAddressByte(0x400000) & 0x01, 0);
}

// A test sensor on the bus when the engine starts: it counts its measurements as parameter 0 (or
// as the table row says), and the board's start-up has given the bus power.
TEST_F(SensorTestsTest, CanBusSensorCountsFromZeroAfterEachPowerUp) {
    const std::string sensor =
        "node 0x20\n"
        "  sensorinfo inline <SensorInfo ID=\"CanTest\" Descr=\"Counting sensor\" ProdNo=\"OX1\"><Parameters>"
        "<Point ID=\"0\" Descr=\"Count\" Type=\"VT_I4\" Unit=\"\"/></Parameters></SensorInfo>\n"
        "  function 20 VT_I4 0\n";
    const std::vector<std::string> fullRun = {"400000:+2-0", "400000:+1-0", "400000:+0-1", "400000:+1-0",
                                              "400000:+0-1"};
    const std::vector<std::string> onePass = {"400000:+2-0", "400000:+1-0", "400000:+0-1"};
    struct Row {
        const char* name;
        const char* lines;      // the sensor's own lines of the node file
        const char* device;     // a driver fault set once the engine runs: device, code, after
        DWORD code;
        int after;
        bool success;
        const char* info;       // the response's Info when it fails
        const char* result;     // the "Result" return value ("" when there is none)
        std::vector<std::string> writes;
        bool powerLeftOn;
    };
    const Row rows[] = {
        {"counts 0..4 twice", "  counter 0.255.255.255\n", nullptr, 0, 0, true, "OK", "0|bool|Result||true", fullRun,
         false},
        {"count kept over the reset", "  counter 0.255.255.255 keeps\n", nullptr, 0, 0, true, "OK",
         "0|bool|Result|Value 5 != 0|false", fullRun, false},
        {"a fixed value", "  record 0.255.255.255 0 VT_I4 7\n", nullptr, 0, 0, true, "OK",
         "0|bool|Result|Value 7 != 0|false", onePass, false},
        {"no parameter 0", "  counter 1.255.255.255\n", nullptr, 0, 0, true, "OK",
         "0|bool|Result|Missing Parameter|false", onePass, false},
        {"the request cannot be posted", "  counter 0.255.255.255\n", "CAN1", 0x42029, 0, true, "OK",
         "0|bool|Result|GetMeasuredParametersAsync failed|false", onePass, false},
        {"supply switch fails", "  counter 0.255.255.255\n", "KIP1", 0x42009, 1, false, "Failed to set Oxbel power",
         "", {"400000:+2-0", "400000:+1-0"}, false},
        {"reset cannot switch off", "  counter 0.255.255.255\n", "KIP1", 0x42009, 2, false,
         "Reset Sensor Power failed", "", {"400000:+2-0", "400000:+1-0", "400000:+0-1", "400000:+0-1"}, false},
        {"reset cannot switch on", "  counter 0.255.255.255\n", "KIP1", 0x42009, 3, false,
         "Reset Sensor Power failed", "", fullRun, false},
        {"power stays on", "  counter 0.255.255.255\n", "KIP1", 0x42009, 4, false, "Failed to set Oxbel power (off)",
         "", fullRun, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StopEngine();
        sb::Reset();
        {
            std::ofstream file(platform::simcan::NodeFilePath(), std::ios::binary | std::ios::trunc);
            file << sensor << row.lines;
        }
        platform::simcan::SetBusPower(true);
        ASSERT_NO_FATAL_FAILURE(StartEngine());
        EXPECT_FALSE(platform::simcan::BusPower());  // the engine leaves the bus off until the test
        sb::ClearRecordedCalls("KIP1");
        if (row.device != nullptr) sb::FailCall(row.device, row.code, ERROR_GEN_FAILURE, 1, row.after);

        const Answer answer = Ask("2210");
        EXPECT_EQ(answer.success, row.success) << answer.info << "\n" << Debug();
        EXPECT_EQ(answer.info, row.info);
        EXPECT_EQ(answer.values, row.result[0] != '\0' ? std::vector<std::string>{row.result}
                                                       : std::vector<std::string>{});
        EXPECT_EQ(PowerWrites(), row.writes);
        EXPECT_EQ(platform::simcan::BusPower(), row.powerLeftOn);
        EXPECT_EQ((sb::GetAddressByte(0x400000) & 0x01) != 0, row.powerLeftOn);
    }
}

}  // namespace sensortests_test
