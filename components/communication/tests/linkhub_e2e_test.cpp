// The communication server end to end, every part real and in its own host program: linkhubd
// (the server), rigmapd (the layout), clockkeeperd (the clock), setupkeeperd with the device and the installed-sensors
// configuration services, probehubd with the serial sensor service and a polled sensor on a
// pseudo-terminal, cyclerund (the recorder) and recvaultd (the sessions' data files). A PC program
// written in Python from the frame layout alone (pc_client.py) reaches the server over the LAN
// server on 127.0.0.1 and over a modem line on a pseudo-terminal, logs in, reads the
// configuration, starts and stops group 0 and downloads both sessions it recorded, the second
// while it still records. The test then holds every downloaded record against the bytes
// recvaultd stored, and every stored value against the line the sensor sent for it.
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clients/CommunicationServerClient.h"
#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "components/communication/channels/ChannelTypes.h"
#include "components/communication/engine/tests/EngineTestSupport.h"
#include "components/recorder/GroupRecorderImplement.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/sensormanager/tests/fakeprobes.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "configservices/base/ConfigServiceBase.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/board/display.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "sensors/lineprobe/tests/PolledSensorDevice.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"

namespace linkhub_e2e_test {

using recordchain::R4Of;
using recordchain::SensorNodes;
using recordchain::StatusOf;

constexpr const char* kSensorID = "S1";
constexpr int kSensorChannels = 3;
// The modem line: the layout's real-time COM port (a port of the board; the sensor is on COM3).
constexpr unsigned kModemPort = 1;
// Answers the sensor has ready: more than both sessions poll.
constexpr int kScriptedAnswers = 400;

// The stored records of a data file, as bytes, in file order (a torn last record left out).
std::vector<std::string> StoredRecords(const std::string& hostFile) {
    const std::vector<unsigned char> b = storagetest::ReadHostFile(hostFile);
    const storagetest::DataFileContent content = storagetest::ReadDataFile(hostFile);
    std::vector<std::string> records;
    for (size_t at = content.firstRecordOffset; at + 12 <= b.size();) {
        const size_t length = storagetest::U32(b, at + 8);
        if (length < 20 || length > b.size() - at) break;
        records.emplace_back(reinterpret_cast<const char*>(b.data() + at), length);
        at += length;
    }
    return records;
}

std::string Hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// One session as the PC program downloaded it.
struct Downloaded {
    bool active = false;
    long first = 0, last = 0;
    std::vector<std::pair<long, std::string>> records;  // number, hex of the record's bytes
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// The result file of pc_client.py, sessions in list order.
std::vector<std::pair<std::string, Downloaded>> ReadResult(const std::string& path) {
    std::vector<std::pair<std::string, Downloaded>> sessions;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = SplitTabs(line);
        if (f.size() == 5 && f[0] == "session") {
            Downloaded d;
            d.active = f[2] == "1";
            d.first = std::stol(f[3]);
            d.last = std::stol(f[4]);
            sessions.emplace_back(f[1], d);
        } else if (f.size() == 4 && f[0] == "record" && !sessions.empty() && sessions.back().first == f[1]) {
            sessions.back().second.records.emplace_back(std::stol(f[2]), f[3]);
        } else {
            ADD_FAILURE() << "result line: " << line;
        }
    }
    return sessions;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LinkHubEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-ins first (the configuration services without nodes of their own, the sensor
        // services other than the serial one); the real parts then take their ProgIDs over.
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {kFakeConfigServicesLibrary, kFakeProbesLibrary, "\\Windows\\probehub.dll", "\\Windows\\cyclerun.dll",
             "\\Windows\\recvault.dll", "\\Windows\\lineprobe.dll", "\\Windows\\setupkeeper.dll",
             "\\Windows\\unitsetup.dll", "\\Windows\\probesetup.dll", "\\Windows\\rigmap.dll",
             "\\Windows\\clockkeeper.dll", "\\Windows\\linkhub.dll"},
            {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\recvaultd.exe",
             "\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe", "\\Windows\\clockkeeperd.exe",
             "\\Windows\\linkhubd.exe"}));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
        ASSERT_TRUE(m_sensorLine.ok());
        ASSERT_TRUE(m_modemLine.ok());

        // The layout: the instrument with its LAN chip and one real-time port (the modem line),
        // and the serial sensor on COM3 with its custom format "a,b,c".
        CXmlLayout stored;
        ASSERT_NO_FATAL_FAILURE(recordchain::SetChainLayout(
            m_layout, "linkhub_e2e", kSensorID, kSensorChannels,
            [](CXmlLayout& layout) {
                enginetest::SetInstrument(layout, TRUE, 0);
                layout.m_HardwareLayout.m_Communication.m_RealTimeComPorts.Add(
                    new CXmlLayoutRealTimeComPort("RT", "Modem line", static_cast<LONG>(kModemPort), 0));
            },
            &stored));
        ASSERT_EQ(stored.m_HardwareLayout.m_Communication.m_RealTimeComPorts.GetChildCount(), 1);
        ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_config, "linkhub_e2e"));
    }

    void TearDown() override {
        if (HasFailure()) recordchain::PrintLogLines();
        m_sensor.Stop();
        m_server.reset();
        m_recorder.reset();
        m_sensorManager.reset();
        m_storage.reset();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // The chain as the system manager brings it up, then the communication server.
    void StartChainAndServer() {
        ASSERT_NO_FATAL_FAILURE(recordchain::StartRecordingChain(m_storage, m_sensorManager, m_recorder, "linkhub_e2e"));
        ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_server, "linkhub_e2e"));
    }

    void ChangeNode(const char* nodeID, const std::function<void(CXmlNodeConfig&)>& change) {
        recordchain::ChangeNode(*m_config, nodeID, change);
    }

    static void Set(CXmlNodeConfig& node, LONG category, const char* group, const char* property, const char* value) {
        CXmlProperty* p = enginetest::FindProperty(node, category, group, property);
        ASSERT_NE(p, nullptr) << group << " / " << property;
        p->SetInstanceValue(0, value, TRUE);
    }

    platform::ScopedDeviceFolder m_folder{"kelp-linkhub-e2e"};
    kelptest::PseudoTerminalPeer m_sensorLine{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_sensorLine};
    kelptest::PseudoTerminalPeer m_modemLine{kModemPort};
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CStorageManagerClient> m_storage;
    std::unique_ptr<CSensorManagerClient> m_sensorManager;
    std::unique_ptr<CGroupRecorderClient> m_recorder;
    std::unique_ptr<CCommunicationServerClient> m_server;
};

TEST_F(LinkHubEndToEnd, APcProgramControlsTheRecorderAndDownloadsItsSessionsOverLanAndModem) {
    // Group "Main" records at the interval its start names; the sensor is polled ("W", "?Q") and
    // answers within a second; the LAN server listens on a free port.
    recordchain::UseStartIntervalForMain(*m_config);
    ChangeNode(kSensorID, [](CXmlNodeConfig& node) { serialtest::SetPolledSettings(node, true, false); });
    const long lanPort = kelptest::UnassignedTcpPort();
    ASSERT_GT(lanPort, 0);
    // A port that was free a moment ago: the fixed one may be taken by a test running beside this one.
    ChangeNode(CCommunicationConfig::kNodeID, [&](CXmlNodeConfig& node) {
        Set(node, kCategoryUserMaintenance, "LAN Server Settings", "Port", std::to_string(lanPort).c_str());
    });
    if (HasFatalFailure()) return;

    // Answer k of the sensor: "k,k.5,-k".
    std::deque<std::string> answers;
    for (int k = 1; k <= kScriptedAnswers; ++k)
        answers.push_back(std::to_string(k) + "," + std::to_string(k) + ".5,-" + std::to_string(k) + "\r\n");
    m_sensor.Script(answers);

    ASSERT_NO_FATAL_FAILURE(StartChainAndServer());

    // The PC program, on the LAN server and on the modem line's far end (its own descriptor of
    // the pseudo-terminal's master side, left open across exec).
    const int modemFd = ::dup(m_modemLine.master());
    ASSERT_GE(modemFd, 0);
    const std::string result = m_folder.path() + "/pc_client.result";
    const std::string errors = m_folder.path() + "/pc_client.stderr";
    const std::string command = std::string("/usr/bin/python3 ") + KELP_PC_CLIENT + " --port " + std::to_string(lanPort) +
                                " --modem-fd " + std::to_string(modemFd) + " --result " + result +
                                " --first-records 3 --second-records 2 --interval 2 2>" + errors;
    const int rc = std::system(command.c_str());
    ::close(modemFd);
    ASSERT_EQ(rc, 0) << ReadText(errors);

    // Both sessions downloaded, the second one recording while it was.
    const std::vector<std::pair<std::string, Downloaded>> sessions = ReadResult(result);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_FALSE(sessions[0].second.active);
    EXPECT_TRUE(sessions[1].second.active);
    EXPECT_GE(sessions[0].second.records.size(), 3u);
    EXPECT_GE(sessions[1].second.records.size(), 2u);
    CRecorderStatus status;
    ASSERT_EQ(m_recorder->GetStatus(&status), 0);
    ASSERT_NE(status.GetAt(0), nullptr);
    EXPECT_EQ(status.GetAt(0)->GetState(), RECORDER_GROUP_STOPPED);

    CString root;
    BOOL locked = FALSE;
    ASSERT_EQ(m_storage->GetRootFolder(root, locked), 0);
    // The sensor's answers in the order it gave them: each record holds the next one, across both
    // sessions (a poll the stop cut short leaves a gap, never a repeat).
    int lastAnswer = 0;
    for (size_t s = 0; s < sessions.size(); ++s) {
        const std::string& name = sessions[s].first;
        const Downloaded& downloaded = sessions[s].second;
        SCOPED_TRACE("session " + name);
        const CString folder = root + "\\" + CString(name.c_str());
        std::vector<std::string> stored;
        std::vector<storagetest::DataFileRecord> values;
        SensorNodes nodes;
        for (const std::string& file : storagetest::DataFiles(folder)) {
            const storagetest::DataFileContent content = storagetest::ReadDataFile(file);
            ASSERT_EQ(content.error, "") << file;
            ASSERT_TRUE(recordchain::FindSensorNodes(content.table, &nodes)) << file;
            for (const std::string& r : StoredRecords(file)) stored.push_back(r);
            values.insert(values.end(), content.records.begin(), content.records.end());
        }
        ASSERT_EQ(stored.size(), values.size());
        // The stopped session was downloaded whole; of the recording one, what it held then.
        if (!downloaded.active) {
            EXPECT_EQ(downloaded.records.size(), stored.size());
        } else {
            EXPECT_LE(downloaded.records.size(), stored.size());
        }
        EXPECT_EQ(downloaded.first, 1);
        EXPECT_EQ(downloaded.last, static_cast<long>(downloaded.records.size()));
        ASSERT_EQ(nodes.parameters.size(), static_cast<size_t>(kSensorChannels));
        for (size_t r = 0; r < downloaded.records.size() && r < stored.size(); ++r) {
            SCOPED_TRACE("record " + std::to_string(r + 1));
            EXPECT_EQ(downloaded.records[r].first, static_cast<long>(r + 1));
            EXPECT_EQ(downloaded.records[r].second, Hex(stored[r]));
            EXPECT_EQ(values[r].Number(), static_cast<int32_t>(r + 1));
            EXPECT_EQ(StatusOf(values[r].Bytes(nodes.status)), 0);
            const float a = R4Of(values[r].Bytes(nodes.parameters[0].second));
            EXPECT_EQ(R4Of(values[r].Bytes(nodes.parameters[1].second)), a + 0.5f);
            EXPECT_EQ(R4Of(values[r].Bytes(nodes.parameters[2].second)), -a);
            const int answer = static_cast<int>(a);
            EXPECT_EQ(static_cast<float>(answer), a);
            EXPECT_GT(answer, lastAnswer) << "answer " << answer << " after " << lastAnswer;
            if (s == 0 && r == 0) {
                EXPECT_EQ(answer, 1);
            }
            lastAnswer = answer;
        }
        // The rest of the recording session's stored records go on with the next answers.
        for (size_t r = downloaded.records.size(); r < values.size(); ++r) {
            const int answer = static_cast<int>(R4Of(values[r].Bytes(nodes.parameters[0].second)));
            EXPECT_GT(answer, lastAnswer);
            lastAnswer = answer;
        }
    }

    // The server and the recording chain logged no error on the way (the missing sensor list of a
    // first start aside; the layout and configuration files cannot be stored in a test device).
    for (const kelptest::LogLine& line : kelptest::LogLines()) {
        const bool error = line.level == 0 || line.level == 4;
        const bool watched = line.component == "linkhub.dll" || line.component == "recvault.dll" ||
                             line.component == "cyclerun.dll" || line.component == "probehub.dll" ||
                             line.component == "lineprobe.dll";
        if (error && watched && line.text != "LoadSensorList failed")
            ADD_FAILURE() << line.component << " " << line.method << ": " << line.text;
    }
}

// The file-transfer and hardware-test protocols end to end: the PC program holds control over the
// LAN server, logs in at the service level, uploads a file in parts, lists it, downloads and
// compares it, sees paths out of the volumes and the data folder of a running session refused,
// and runs hardware tests on the simulated board, whose recorded calls the test then checks.
TEST_F(LinkHubEndToEnd, APcProgramTransfersFilesAndRunsHardwareTestsOverTheLan) {
    recordchain::UseStartIntervalForMain(*m_config);
    const long lanPort = kelptest::UnassignedTcpPort();
    ASSERT_GT(lanPort, 0);
    ChangeNode(CCommunicationConfig::kNodeID, [&](CXmlNodeConfig& node) {
        Set(node, kCategoryUserMaintenance, "LAN Server Settings", "Port", std::to_string(lanPort).c_str());
        Set(node, kCategorySystemConfiguration, "Channel Selection", "Default Master", "1");
    });
    if (HasFatalFailure()) return;
    std::deque<std::string> answers;
    for (int k = 1; k <= kScriptedAnswers; ++k) answers.push_back(std::to_string(k) + ",1,2\r\n");
    m_sensor.Script(answers);

    // The host tree outside the volumes, reached only through links in the SD card.
    namespace fs = std::filesystem;
    const std::string outside = m_folder.path() + "-outside";
    const std::string sd = m_folder.path() + "/SD Card";
    fs::create_directories(outside);
    std::ofstream(outside + "/secret.txt") << "secret";
    fs::create_symlink(outside, sd + "/out");
    fs::create_symlink(outside + "/secret.txt", sd + "/link.txt");
    // The board as the tests will find it.
    platform::simboard::SetAddressByte(0x700000, 0x28);
    platform::simboard::ClearRecordedCalls("KIP1");
    platform::simboard::ClearRecordedCalls("MSP1");

    ASSERT_NO_FATAL_FAILURE(StartChainAndServer());
    CString root;
    BOOL locked = FALSE;
    ASSERT_EQ(m_storage->GetRootFolder(root, locked), 0);

    const std::string result = m_folder.path() + "/pc_client.result";
    const std::string errors = m_folder.path() + "/pc_client.stderr";
    const std::string command = std::string("/usr/bin/python3 ") + KELP_PC_CLIENT + " --mode transfer --port " +
                                std::to_string(lanPort) + " --result " + result + " --data-root '" + root.GetString() +
                                "' --interval 1 --tests 1409,1000:true,1100:false,2600:false,1221,1250,999,1020 2>" +
                                errors;
    const int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << ReadText(errors);

    // Nothing outside the volumes changed; the upload's folder is there, its file deleted.
    EXPECT_EQ(ReadText(outside + "/secret.txt"), "secret");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_directory(sd + "/Up"));
    EXPECT_TRUE(fs::is_empty(sd + "/Up"));
    // The counters GetFTPStatistics hands out: the parts sent and received.
    CFTPStatistics statistics;
    ASSERT_EQ(m_server->GetFTPStatistics(&statistics), 0);
    EXPECT_EQ(statistics.GetFilesReceived(), 1);
    EXPECT_EQ(statistics.GetBytesReceived(), 700 * 1024);
    EXPECT_GE(statistics.GetFilesTransmitted(), 2);
    EXPECT_GE(statistics.GetBytesTransmitted(), 700 * 1024 + 200000);
    EXPECT_EQ(statistics.GetFilesPendingReceive(), 0);

    // Each test's answer, and what it did on the board.
    std::map<std::string, std::vector<std::string>> tests;
    {
        std::ifstream in(result);
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = SplitTabs(line);
            if (f.size() >= 4 && f[0] == "test") tests[f[1]] = std::vector<std::string>(f.begin() + 2, f.end());
        }
    }
    using Fields = std::vector<std::string>;
    EXPECT_EQ(tests["1409"], (Fields{"true", "OK", "0=bool=RX Flag==true", "1=bool=CTS Flag==false", "2=bool=DSR Flag==true",
                                     "3=bool=DCD Flag==false", "4=bool=RI Flag==false"}));
    EXPECT_EQ(tests["1000"], (Fields{"true", "OK"}));
    EXPECT_EQ(tests["1100"], (Fields{"true", "OK"}));
    EXPECT_EQ(tests["2600"], (Fields{"true", "OK"}));
    EXPECT_EQ(tests["1250"], (Fields{"true", "OK", "0=bool=Result=Not implemented=false"}));
    EXPECT_EQ(tests["999"], (Fields{"false", "Not supported"}));
    ASSERT_EQ(tests["1221"].size(), 3u);
    EXPECT_EQ(tests["1221"][2].substr(0, 17), "0=Time=ISO8601==2");
    ASSERT_EQ(tests["1020"].size(), 7u);
    EXPECT_EQ(platform::simboard::GetWord("KIP1", "led_red"), 1u);
    EXPECT_EQ(platform::simboard::GetWord("KIP1", "lan_test_leds"), 1u);
    EXPECT_EQ(platform::simboard::GetValue("MSP1", "test_properties")[12], 1);
    EXPECT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOff));
    bool cleared = false;
    for (const platform::simboard::Call& call : platform::simboard::RecordedCalls("KIP1")) {
        if (call.code == 0x42009 && call.input.size() == 8 && call.input[0] == 0 && call.input[2] == 0x50 &&
            call.input[4] == 0 && call.input[5] == 2)
            cleared = true;
    }
    EXPECT_TRUE(cleared) << "register 0x500000 bit 0x02 was not cleared";
    fs::remove_all(outside);
}

}  // namespace linkhub_e2e_test
