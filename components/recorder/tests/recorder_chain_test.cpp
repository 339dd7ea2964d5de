// The recording chain end to end, across the host programs: a serial sensor on a pseudo-terminal,
// measured by the real serial sensor service inside probehubd's sensor manager, on the schedule of
// the group recorder in cyclerund, its records stored by recvaultd into the session's data files.
// The configuration is the real device configuration service's (the recorder and storage nodes
// as built for the layout) in setupkeeperd, with the layout in rigmapd. What stays a stand-in: the
// installed-sensors configuration service (it serves the serial sensor's node) and the four other
// sensor services (without sensors). The records are read back from the
// data files by the storage tests' independent reader and checked value by value against what the
// sensor sent, with their statuses.
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "components/recorder/GroupRecorderImplement.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/sensormanager/tests/fakeprobes.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"

namespace recorder_chain_test {

using storagetest::DataFileContent;
using storagetest::DataFileRecord;
using storagetest::TableEntry;

constexpr const char* kChainLibraries[] = {"\\Windows\\probehub.dll",  "\\Windows\\cyclerun.dll",
                                           "\\Windows\\recvault.dll",  "\\Windows\\lineprobe.dll",
                                           "\\Windows\\setupkeeper.dll", "\\Windows\\rigmap.dll"};
constexpr const char* kChainHosts[] = {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe",
                                       "\\Windows\\recvaultd.exe", "\\Windows\\probehubd.exe",
                                       "\\Windows\\cyclerund.exe"};
constexpr const char* kDeviceServiceLibrary = "\\Windows\\unitsetup.dll";
constexpr const char* kChainSensorID = "S1";
constexpr int kChainChannels = 3;
using recordchain::kDeploymentCategory;

// What one record of the sensor should hold: its status and each parameter's value and status.
struct ExpectedRecord {
    LONG status;
    float values[kChainChannels];
    LONG parameterStatus;
};

// The answers the sensor gives to its polls, in order, and the record each one makes: a line of
// three values; silence (nothing within the receive window: the error record, zeros with status
// 68); a garbage line before the values; negative and fractional values.
struct ScriptedAnswer {
    const char* line;
    ExpectedRecord record;
};
const ScriptedAnswer kAnswers[] = {
    {"1.5,2.5,-3.25\r\n", {0, {1.5f, 2.5f, -3.25f}, 0}},
    {"", {6, {0.0f, 0.0f, 0.0f}, 68}},
    {"x,y\r\n10,20.125,-0.5\r\n", {0, {10.0f, 20.125f, -0.5f}, 0}},
    {"-7,0.0625,1000\r\n", {0, {-7.0f, 0.0625f, 1000.0f}, 0}},
    {"0,-0.75,65536.5\r\n", {0, {0.0f, -0.75f, 65536.5f}, 0}},
    {"3,4,5\r\n", {0, {3.0f, 4.0f, 5.0f}, 0}},
    {"6,7,8\r\n", {0, {6.0f, 7.0f, 8.0f}, 0}},
    {"9,10,11\r\n", {0, {9.0f, 10.0f, 11.0f}, 0}},
};
// Polls beyond the script are not answered: their records are error records.
const ExpectedRecord kUnanswered = {6, {0.0f, 0.0f, 0.0f}, 68};

using recordchain::FindSensorNodes;
using recordchain::R4Of;
using recordchain::SensorNodes;
using recordchain::StatusOf;
using recordchain::TicksOf;

class RecordingChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The stand-ins first; the real components then take their ProgIDs over. What stays a
        // stand-in: "probesetup.ConfigService" (serving the serial sensor's node) and the four
        // other sensor services, without sensors (their files are missing).
        for (const char* library : {kFakeConfigServicesLibrary, kFakeProbesLibrary, kDeviceServiceLibrary})
            ASSERT_EQ(platform::RegisterComponentLibrary(library), S_OK) << library;
        for (const char* library : kChainLibraries)
            ASSERT_EQ(platform::RegisterComponentLibrary(library), S_OK) << library;
        for (const char* host : kChainHosts) ASSERT_EQ(kelptest::RunProgram(host, {"/RegServer"}), 0) << host;
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
        ASSERT_TRUE(m_peer.ok());

        // The serial sensor's node (a receive window of 1 s) from the installed-sensors stand-in.
        serialtest::Settings settings = serialtest::DefaultSettings();
        settings["Data Receive Settings"]["Data Receive Window"].second = "1000";
        configtest::SetServiceNodes("probesetup",
                                    {serialtest::MakeNode(kChainSensorID, settings, kChainChannels)});

        // The layout: the instrument and the sensor on COM3 with its custom format "a,b,c".
        CXmlLayout stored;
        ASSERT_NO_FATAL_FAILURE(recordchain::SetChainLayout(
            m_layout, "recorder_chain", kChainSensorID, kChainChannels,
            [](CXmlLayout& layout) {
                layout.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue("KS8");
                layout.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue("77");
            },
            &stored));
        ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_config, "recorder_chain"));
    }

    void TearDown() override {
        // What the chain logged helps to tell which part of it failed.
        if (HasFailure()) recordchain::PrintLogLines();
        m_sensor.Stop();
        m_recorder.reset();
        m_sensorManager.reset();
        m_storage.reset();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // The (group index, sensor ID) pairs of the recorder node's sensor map.
    std::vector<std::pair<std::string, std::string>> SensorMap() {
        std::vector<std::pair<std::string, std::string>> pairs;
        CXmlNodeConfig node;
        EXPECT_EQ(m_config->GetNodeConfigObject("TLX500-0", &node), 0);
        CXmlProperty* group = node.GetPropertyByIDs(kDeploymentCategory, 1, 0);
        CXmlProperty* id = node.GetPropertyByIDs(kDeploymentCategory, 1, 1);
        if (group == nullptr || id == nullptr) return pairs;
        for (int k = 0; k < id->GetInstanceCount(); ++k)
            pairs.emplace_back(group->GetInstance(k)->ValueToString().str(), id->GetInstance(k)->ValueToString().str());
        return pairs;
    }

    // The records of all data files of the session folder, in file order; every file valid.
    static std::vector<DataFileContent> ReadSession(const CString& folder) {
        std::vector<DataFileContent> files;
        for (const std::string& file : storagetest::DataFiles(folder)) files.push_back(storagetest::ReadDataFile(file));
        return files;
    }

    static size_t WholeRecords(const CString& folder) {
        size_t count = 0;
        for (const DataFileContent& f : ReadSession(folder)) count += f.records.size();
        return count;
    }

    // One session of group 0 started through the recorder with a 2 s interval, the sensor
    // answering its polls from `script`; stopped once `wanted` records are in the data files, which
    // are then read back: one record per poll, numbered from 1, whole intervals apart, each with the
    // values the sensor sent (or the error record for a poll it did not answer) and their statuses.
    // The session's folder into *folderOut.
    void RunSession(const std::vector<ScriptedAnswer>& script, size_t wanted, CString* folderOut) {
        std::deque<std::string> answers;
        for (const ScriptedAnswer& a : script) answers.push_back(a.line);
        m_sensor.Script(answers);
        const int pollsBefore = m_sensor.Polls();

        ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
        CRecorderStatus status;
        ASSERT_EQ(m_recorder->GetStatus(&status), 0);
        ASSERT_NE(status.GetAt(0), nullptr);
        EXPECT_EQ(status.GetAt(0)->GetState(), RECORDER_GROUP_RUNNING);

        // The session's folder, from the storage manager that keeps it.
        CStorageSessionSummary summary;
        ASSERT_EQ(m_storage->GetSessionFileInfo(0, &summary), 0);
        const CString folder = summary.GetFolder();
        ASSERT_FALSE(folder.IsEmpty());
        *folderOut = folder;

        ASSERT_TRUE(kelptest::WaitUntil([&] { return WholeRecords(folder) >= wanted; }, 90000))
            << "records stored: " << WholeRecords(folder) << ", polls: " << m_sensor.Polls() - pollsBefore;
        ASSERT_EQ(m_recorder->StopGroup(0), 0);
        ASSERT_EQ(m_recorder->GetStatus(&status), 0);
        EXPECT_EQ(status.GetAt(0)->GetState(), RECORDER_GROUP_STOPPED);

        // Every record the session took is in the files: nothing pending, nothing lost.
        ASSERT_EQ(m_storage->GetSessionFileInfo(0, &summary), 0);
        EXPECT_EQ(summary.GetRecordsPending(), 0);
        EXPECT_EQ(summary.GetRecordsLost(), 0);
        // The session folder has the configuration and the layout the session ran with.
        const std::string config = configtest::ReadDeviceFile(folder + "\\Config.xml");
        EXPECT_NE(config.find("TLX500-0"), std::string::npos);
        EXPECT_NE(config.find("VK250-0"), std::string::npos);
        EXPECT_NE(configtest::ReadDeviceFile(folder + "\\Layout.xml").find("CF1"), std::string::npos);

        const std::vector<DataFileContent> files = ReadSession(folder);
        ASSERT_FALSE(files.empty());
        std::vector<const DataFileRecord*> records;
        SensorNodes nodes;
        for (size_t f = 0; f < files.size(); ++f) {
            SCOPED_TRACE("data file " + std::to_string(f));
            ASSERT_EQ(files[f].error, "");
            EXPECT_FALSE(files[f].tornTail);
            // The definition names the sensor and its parameters in order.
            const std::string& xml = files[f].xml;
            const size_t p0 = xml.find("P0"), p1 = xml.find("P1"), p2 = xml.find("P2");
            EXPECT_NE(xml.find(kChainSensorID), std::string::npos);
            EXPECT_TRUE(p0 != std::string::npos && p0 < p1 && p1 < p2 && p2 != std::string::npos) << xml;
            SensorNodes fileNodes;
            ASSERT_TRUE(FindSensorNodes(files[f].table, &fileNodes));
            ASSERT_EQ(fileNodes.parameters.size(), static_cast<size_t>(kChainChannels));
            EXPECT_EQ(fileNodes.valueType, 20u);  // VT_R4
            nodes = fileNodes;
            for (const DataFileRecord& r : files[f].records) records.push_back(&r);
        }
        const size_t stored = records.size();
        ASSERT_GE(stored, wanted);
        EXPECT_EQ(summary.GetRecordsStored(), static_cast<LONG>(stored));
        // One poll per record; a poll the stop cut short makes no record.
        const int polls = m_sensor.Polls() - pollsBefore;
        EXPECT_GE(polls, static_cast<int>(stored));
        EXPECT_LE(polls, static_cast<int>(stored) + 1);

        constexpr int64_t kTicksPerInterval = 2 * 1000 * 10000LL;  // 100 ns ticks
        int64_t previous = 0;
        for (size_t r = 0; r < stored; ++r) {
            SCOPED_TRACE("record " + std::to_string(r + 1));
            const DataFileRecord& record = *records[r];
            const ExpectedRecord& expected = r < script.size() ? script[r].record : kUnanswered;
            EXPECT_EQ(record.Number(), static_cast<int32_t>(r + 1));
            const int64_t time = TicksOf(record.Bytes(5));
            // The record's time is its scheduled event, before the time it was written.
            EXPECT_LE(time, TicksOf(record.Bytes(2)));
            if (r > 0) {
                EXPECT_GT(time, previous);
                EXPECT_EQ((time - previous) % kTicksPerInterval, 0) << time - previous;
            }
            previous = time;
            EXPECT_EQ(StatusOf(record.Bytes(nodes.status)), expected.status);
            for (int k = 0; k < kChainChannels; ++k) {
                EXPECT_EQ(R4Of(record.Bytes(nodes.parameters[k].second)), expected.values[k]) << "P" << k;
                EXPECT_EQ(StatusOf(record.Bytes(nodes.parameters[k].first)), expected.parameterStatus) << "P" << k;
            }
        }
    }

    platform::ScopedDeviceFolder m_folder{"kelp-chain"};
    kelptest::PseudoTerminalPeer m_peer{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_peer};
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CStorageManagerClient> m_storage;
    std::unique_ptr<CSensorManagerClient> m_sensorManager;
    std::unique_ptr<CGroupRecorderClient> m_recorder;
};

// The chain brought up as the system manager does it: storage, then the sensor manager (which
// starts the serial sensor service in probehubd and places the new sensor in group 0 of the real
// recorder node), then the recorder. Two sessions, one after the other: each lands in its own
// folder, value by value; the second leaves the first one's files as they were. The storage
// manager, the recorder and the sensor manager log no error on the way (the missing sensor list of
// a first start aside).
TEST_F(RecordingChainTest, SerialSensorRecordsLandInTheSessionDataFilesValueByValue) {
    recordchain::UseStartIntervalForMain(*m_config);
    ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_storage, "recorder_chain"));
    ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_sensorManager, "recorder_chain"));
    EXPECT_EQ(SensorMap(), (std::vector<std::pair<std::string, std::string>>{{"0", kChainSensorID}}));
    ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_recorder, "recorder_chain"));

    CString first;
    RunSession(std::vector<ScriptedAnswer>(std::begin(kAnswers), std::end(kAnswers)), 5, &first);
    if (HasFatalFailure()) return;
    std::vector<std::vector<unsigned char>> firstFiles;
    for (const std::string& file : storagetest::DataFiles(first)) firstFiles.push_back(storagetest::ReadHostFile(file));

    // The next session starts from record 1 in a folder of its own.
    CString second;
    RunSession({{"42,43.5,-44\r\n", {0, {42.0f, 43.5f, -44.0f}, 0}},
                {"x\r\n", {6, {0.0f, 0.0f, 0.0f}, 68}},
                {"1,2,3\r\n", {0, {1.0f, 2.0f, 3.0f}, 0}}},
               3, &second);
    if (HasFatalFailure()) return;
    EXPECT_NE(second, first);
    std::vector<std::vector<unsigned char>> firstFilesAfter;
    for (const std::string& file : storagetest::DataFiles(first)) firstFilesAfter.push_back(storagetest::ReadHostFile(file));
    EXPECT_TRUE(firstFilesAfter == firstFiles);

    for (const kelptest::LogLine& line : kelptest::LogLines()) {
        const bool error = line.level == 0 || line.level == 4;
        const bool chain = line.component == "recvault.dll" || line.component == "cyclerun.dll" ||
                           line.component == "probehub.dll";
        if (error && chain && line.text != "LoadSensorList failed")
            ADD_FAILURE() << line.component << " " << line.method << ": " << line.text;
    }
}

}  // namespace recorder_chain_test
