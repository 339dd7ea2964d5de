// The road-weather service fed by the real recording chain, every part in its own host program:
// a polled serial sensor on a pseudo-terminal, measured by the serial sensor service in probehubd,
// recorded by group "Main" of the group recorder in cyclerund, stored by recvaultd, with the
// layout in rigmapd and the nodes of the device configuration service in setupkeeperd; netcourierd
// takes each new record of the group and sends one line a minute to a road-weather server written
// in the test. The service sends the first record of each minute: the test moves the device clock
// a minute on after each line it stored, so that the minutes pass in seconds (the recorder skips
// the intervals the jump passed over, as it does after any jump forward). The server acknowledges,
// goes away for a while, comes back, and receives every line of the outage in order, none twice
// after its acknowledgement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "common/SystemTime.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "components/netservice/tests/NetserviceTestSupport.h"
#include "components/netservice/tests/RoadWeatherLayout.h"
#include "components/netservice/tests/RoadWeatherServer.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/sensormanager/tests/fakeprobes.h"
#include "platform/device/device.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"

namespace netservice_real_group_test {
using namespace netservice_support;
using kelptest::WaitUntil;

constexpr const char* kSensorID = "S1";
constexpr int kChannels = 3;
constexpr float kInterval = 2.0f;
constexpr const char* kRecordFile = "SD Card\\Sorvaline Service\\Data\\SorvalineData000.txt";

// The record lines a record file holds (the stored line is "<time>\t<value>\t<record line>"): the
// record lines from "DRCL01" on, without CR LF, in file order.
std::vector<std::string> StoredLines() {
    std::vector<std::string> lines;
    const std::string content = ReadHostFile(kRecordFile);
    size_t start = 0;
    for (size_t end = content.find("\r\n"); end != std::string::npos; end = content.find("\r\n", start)) {
        const std::string line = content.substr(start, end - start);
        start = end + 2;
        const size_t record = line.find("DRCL01\t");
        if (record != std::string::npos) lines.push_back(line.substr(record));
    }
    return lines;
}

class RoadWeatherRealGroup : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-ins first; the real components then take their ProgIDs over. What stays a
        // stand-in: "probesetup.ConfigService" (serving the sensor's node) and the other sensor
        // services (without sensors).
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {kFakeConfigServicesLibrary, kFakeProbesLibrary, "\\Windows\\unitsetup.dll", "\\Windows\\rigmap.dll",
             "\\Windows\\setupkeeper.dll", "\\Windows\\recvault.dll", "\\Windows\\probehub.dll",
             "\\Windows\\lineprobe.dll", "\\Windows\\cyclerun.dll", "\\Windows\\clockkeeper.dll",
             "\\Windows\\netcourier.dll"},
            {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\recvaultd.exe",
             "\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe", "\\Windows\\clockkeeperd.exe",
             "\\Windows\\netcourierd.exe"}));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
        ASSERT_TRUE(m_line.ok());
        serialtest::Settings settings = serialtest::DefaultSettings();
        settings["Data Receive Settings"]["Data Receive Window"].second = "1000";
        configtest::SetServiceNodes("probesetup", {serialtest::MakeNode(kSensorID, settings, kChannels)});
        SetLanChip();
        // The layout manager started first fills its catalogue of protocols and service types.
        m_layoutStart = std::make_unique<CLayoutManagerClient>("netservice_group");
        ASSERT_TRUE(m_layoutStart->Create(TRUE, nullptr));
        m_layoutStart->Init();
        CXmlLayout stored;
        ASSERT_NO_FATAL_FAILURE(recordchain::SetChainLayout(
            m_layout, "netservice_group", kSensorID, kChannels,
            [&](CXmlLayout& layout) { m_nodeID = AddRoadWeatherService(layout); }, &stored));
        ASSERT_EQ(stored.m_HardwareLayout.m_Communication.m_NetworkServices.GetChildCount(), 1);
        ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_config, "netservice_group"));
        ASSERT_NO_FATAL_FAILURE(recordchain::UseStartIntervalForMain(*m_config));
        ASSERT_NO_FATAL_FAILURE(ConfigureRoadWeatherNode(*m_config, m_nodeID, m_server.Port(), "GRP", kSensorID));

        // The chain brought up as start-up does: storage, sensors, the recorder, then the network
        // service manager, which follows the recorder's groups.
        ASSERT_NO_FATAL_FAILURE(recordchain::StartRecordingChain(m_storage, m_sensors, m_recorder, "netservice_group"));
        ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_manager, "netservice_group"));
        // The k-th poll is answered "k,k.5,-k": the air temperature of each line tells its poll.
        std::deque<std::string> answers;
        for (int k = 1; k <= 400; ++k)
            answers.push_back(std::to_string(k) + "," + std::to_string(k) + ".5,-" + std::to_string(k) + "\r\n");
        m_sensor.Script(answers);
    }

    void TearDown() override {
        if (HasFailure()) {
            recordchain::PrintLogLines();
            for (const char* log : {"ServiceLog_", "CommunicationLog_"})
                fprintf(stderr, "%s\n", ReadHostFile(CString("SD Card\\Logs\\NetworkServiceManager\\") + log +
                                                      m_nodeID.c_str() + ".txt").c_str());
        }
        if (m_recorder) m_recorder->StopGroup(0);
        m_sensor.Stop();
        m_manager.reset();
        m_recorder.reset();
        m_sensors.reset();
        m_storage.reset();
        m_config.reset();
        m_layout.reset();
        m_layoutStart.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }


    // Waits until the service has stored `count` lines in its record file, moving the device clock
    // a minute on after each new one (the next record then falls in a later minute).
    void StoreLines(size_t count) {
        size_t stored = StoredLines().size();
        while (stored < count) {
            ASSERT_TRUE(WaitUntil([&] { return StoredLines().size() > stored; }, 30000))
                << "the service stored no line after " << stored;
            stored = StoredLines().size();
            const SYSTEMTIME later = CSystemTime::GetCurrentTime().Plus(60000).GetSystemTime();
            ASSERT_TRUE(SetSystemTime(&later));
        }
    }

    platform::ScopedDeviceFolder m_folder{"kelp-netservice-group"};
    kelptest::PseudoTerminalPeer m_line{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_line};
    RoadWeatherServer m_server;
    std::string m_nodeID;
    std::unique_ptr<CLayoutManagerClient> m_layoutStart;
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CStorageManagerClient> m_storage;
    std::unique_ptr<CSensorManagerClient> m_sensors;
    std::unique_ptr<CGroupRecorderClient> m_recorder;
    std::unique_ptr<CNetworkServiceManagerClient> m_manager;
};

TEST_F(RoadWeatherRealGroup, EveryLineOfAnOutageArrivesInOrderAndNoneTwiceAfterAcknowledgement) {
    m_server.SetAutoAcknowledge(true);
    ASSERT_TRUE(m_server.CompleteHandshake(1));
    ASSERT_EQ(m_recorder->StartGroup(0, kInterval), 0);

    // Three lines sent and acknowledged while the server is there.
    ASSERT_NO_FATAL_FAILURE(StoreLines(3));
    ASSERT_TRUE(WaitUntil([&] { return m_server.RecordLines().size() >= 3; }, 30000));
    const auto first = Fields(m_server.RecordLines()[0]);
    ASSERT_GT(first.size(), 7u);
    EXPECT_EQ(first[1], "GRP");
    EXPECT_EQ(first[3], "00.1A.2B.3C.4D.5E");

    // The server goes away; four more lines wait in the record file while the recorder goes on.
    m_server.Shutdown();
    const size_t beforeOutage = StoredLines().size();
    ASSERT_NO_FATAL_FAILURE(StoreLines(beforeOutage + 4));
    m_server.Restart();
    ASSERT_TRUE(m_server.CompleteHandshake(2));
    const std::vector<std::string> stored = StoredLines();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> received = m_server.RecordLines();
        return !received.empty() && received.back() == stored.back();
    }, 60000)) << m_server.RecordLines().size() << " of " << stored.size();
    ASSERT_EQ(m_recorder->StopGroup(0), 0);

    // What the server received is every stored line in order. A line comes again only straight
    // after itself, before its acknowledgement took effect: on the same connection (the clock moved
    // past its resend time while the acknowledgement was on its way), or as the first line of the
    // next connection when it was the last of the one that went. A line sent again after a later
    // one was acknowledged would break the order.
    std::vector<std::string> received;
    const std::vector<RoadWeatherServer::Line> all = m_server.Lines();
    for (const RoadWeatherServer::Line& line : all)
        if (line.text.rfind("DRCL01\t", 0) == 0 && (received.empty() || received.back() != line.text))
            received.push_back(line.text);
    EXPECT_EQ(received, stored);
    // The outage's lines came on the second connection.
    ASSERT_GE(stored.size(), beforeOutage + 4);
    for (size_t i = beforeOutage; i < stored.size(); ++i) {
        bool second = false;
        for (const auto& line : all) second = second || (line.text == stored[i] && line.connection == 2);
        EXPECT_TRUE(second) << stored[i];
    }
    // The lines are a minute apart or more, in time order. The air temperature is parameter 1 of
    // the sensor, "k.5" of its k-th answer with quality 0, from later polls line by line (a poll
    // left unanswered on a slow machine gives "NA" instead).
    double previousValue = 0;
    size_t measured = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        const auto current = Fields(stored[i]);
        ASSERT_GT(current.size(), 7u);
        if (i > 0) {
            const auto previous = Fields(stored[i - 1]);
            EXPECT_LT(previous[4] + " " + previous[5], current[4] + " " + current[5]);
        }
        if (current[6] == "NA") continue;
        EXPECT_EQ(current[6].substr(current[6].size() - 3), ".50") << current[6];
        EXPECT_EQ(current[7], "0");
        const double value = std::strtod(current[6].c_str(), nullptr);
        EXPECT_GT(value, previousValue) << stored[i];
        previousValue = value;
        ++measured;
    }
    EXPECT_GE(measured, stored.size() / 2);
}

}  // namespace netservice_real_group_test
