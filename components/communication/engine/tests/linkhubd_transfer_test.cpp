// File uploads and the clock test on the real linkhubd, reached over the LAN server on 127.0.0.1 by
// a PC program written here from the frame layout: a PC program that goes away in the middle of an
// upload, linkhubd itself killed in the middle of one (the file keeps its content, the temporary
// is gone once linkhubd has started again), and the hardware test that sets the clock, handled by
// the real time manager in clockkeeperd with the test committing the request as the system manager
// does.
#include <signal.h>
#include <time.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clients/CommunicationServerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "components/communication/engine/tests/PcClient.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace linkhubd_transfer_test {

namespace fs = std::filesystem;
using channel_peer::Decoded;
using channel_peer::Frame;
using pc_client::kLanPort;
using pc_client::PcClient;

constexpr const char* kTimeLibrary = "\\Windows\\clockkeeper.dll";
constexpr const char* kTimeHost = "\\Windows\\clockkeeperd.exe";

unsigned NextNumber() {
    static unsigned number = 0;
    number = number >= 0xFFFF ? 1 : number + 1;
    return number;
}

// The text of the first element `tag` in `document` ("" when there is none).
std::string ElementText(const std::string& document, const std::string& tag) {
    const size_t open = document.find("<" + tag + ">");
    if (open == std::string::npos) return {};
    const size_t from = open + tag.size() + 2;
    const size_t close = document.find("</" + tag + ">", from);
    return close == std::string::npos ? std::string() : document.substr(from, close - from);
}

// Takes control with the instrument's ID and logs in at the service level; the first answer that
// is not a success, or "" when all were.
std::string TakeControl(PcClient& pc) {
    const std::string login3 = "<Command ID=\"110\"><Argument ID=\"0\" Type=\"VT_I2\">3</Argument><Argument ID=\"1\" "
                               "Type=\"VT_BSTR\">7394</Argument></Command>";
    for (const std::string& commands :
         {std::string("<Command ID=\"301\"><Argument ID=\"0\" Type=\"VT_I2\">1</Argument><Argument ID=\"1\" "
                      "Type=\"VT_BSTR\">KLP4100-1001</Argument></Command>"),
          std::string("<Command ID=\"110\"><Argument ID=\"0\" Type=\"VT_I2\">2</Argument></Command>"), login3}) {
        const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Control ID=\"M" +
                                     std::to_string(NextNumber()) + "\"><From>PC1</From><Commands>" + commands +
                                     "</Commands></Control>";
        const Decoded answer = pc.Send(Frame(NextNumber(), '1', document)) ? pc.NextWith("<Response") : Decoded{};
        if (!answer.ok || answer.payload.find("<Success>true</Success>") == std::string::npos)
            return answer.ok ? answer.payload : "no answer to " + commands.substr(0, 20) + " (" + pc.Why() + ")";
    }
    return {};
}

// One file-transfer command: its Success and Descr ("no answer" when none came).
std::pair<std::string, std::string> Ftp(PcClient& pc, int command, const std::string& arg1, const std::string& arg2,
                                        const std::string& arg3, const std::string& bytes = "", bool eof = false) {
    static long id = 0;
    const std::string marker = "<FTPResponse ID=\"X" + std::to_string(++id) + "\"";
    const std::string request = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<FTPCommand ID=\"X" + std::to_string(id) +
                                "\"><Command>" + std::to_string(command) + "</Command><Arg1>" + arg1 + "</Arg1><Arg2>" +
                                arg2 + "</Arg2><Arg3>" + arg3 + "</Arg3><FileContent Compression=\"0\"" +
                                (eof ? " EOF=\"true\"" : "") + "><Value>" + channel_peer::Base64(bytes) +
                                "</Value></FileContent></FTPCommand>";
    const Decoded answer = pc.Send(Frame(NextNumber(), '3', request)) ? pc.NextWith(marker) : Decoded{};
    if (!answer.ok || answer.type != '3') return {"no answer", ""};
    return {ElementText(answer.payload, "Success"), ElementText(answer.payload, "Descr")};
}

const std::pair<std::string, std::string> kOk{"true", ""};

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The upload temporaries (names starting ".~") anywhere under the folder.
size_t Temporaries(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".~", 0) == 0) ++count;
    return count;
}

// Bytes that differ from part to part.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + static_cast<size_t>(seed) + i / 251) & 0xFF);
    return bytes;
}

// linkhubd serving the LAN server on its default port (after the layout manager in rigmapd has
// read a board whose LAN chip is on), clockkeeperd registered for it; the hosts end with the test.
class LinkHubTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_port.held());
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {pc_client::kLinkHubLibrary, pc_client::kLayoutLibrary, kTimeLibrary},
            {pc_client::kLinkHubHost, pc_client::kLayoutHost, kTimeHost}));
        platform::simboard::SetValue("KIP1:", "instrument", pc_client::LanInstrumentBlock());
        m_sd = m_folder.path() + "/SD Card";
        fs::create_directories(m_sd + "/Up");
        std::ofstream(m_sd + "/Up/big.bin", std::ios::binary) << "before";
        m_layout = std::make_unique<CLayoutManagerClient>("linkhubd_transfer_test");
        ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
        m_layout->Init();
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }
    void TearDown() override {
        if (HasFailure()) kelptest::PrintLogLines();
        m_server.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }
    void StartServer() {
        m_server = std::make_unique<CCommunicationServerClient>("linkhubd_transfer_test");
        ASSERT_TRUE(m_server->Create(TRUE, nullptr));
        // Not every component the engine calls is there: Init reports that and runs on.
        EXPECT_NE(m_server->Init(), -9);
    }
    // A PC program connected, holding control at the service level.
    std::unique_ptr<PcClient> ConnectPc() {
        auto pc = std::make_unique<PcClient>(kLanPort);
        EXPECT_TRUE(pc->connected());
        if (pc->connected()) {
            EXPECT_EQ(TakeControl(*pc), "");
        }
        return pc;
    }
    // Sends the first two parts of a three-part upload of Up\big.bin.
    void StartUpload(PcClient& pc, const std::string& data) {
        ASSERT_EQ(Ftp(pc, 21, "SD Card\\Up\\big.bin", "0", "1000", data.substr(0, 1000)), kOk);
        ASSERT_EQ(Ftp(pc, 21, "SD Card\\Up\\big.bin", "1", "1000", data.substr(1000, 1000)), kOk);
        EXPECT_EQ(ReadHost(m_sd + "/Up/big.bin"), "before");
    }
    // A whole upload of Up\big.bin in three parts, then the file checked.
    void WholeUpload(PcClient& pc, const std::string& data) {
        ASSERT_EQ(Ftp(pc, 21, "SD Card\\Up\\big.bin", "0", "1000", data.substr(0, 1000)), kOk);
        ASSERT_EQ(Ftp(pc, 21, "SD Card\\Up\\big.bin", "1", "1000", data.substr(1000, 1000)), kOk);
        ASSERT_EQ(Ftp(pc, 21, "SD Card\\Up\\big.bin", "2", "1000", data.substr(2000), true), kOk);
        EXPECT_EQ(ReadHost(m_sd + "/Up/big.bin"), data);
        EXPECT_EQ(Temporaries(m_sd), 0u);
    }

    // The LAN server listens on its default port: one test at a time on this machine.
    kelptest::ScopedPortLock m_port{static_cast<int>(kLanPort)};
    platform::ScopedDeviceFolder m_folder{"kelp-linkhubd-transfer"};
    std::string m_sd;
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CCommunicationServerClient> m_server;
};

// The PC program goes away after two parts: the file keeps its content and the unfinished upload
// keeps its temporary (an upload is dropped only when idle for 10 minutes); the same file uploaded
// again by the next PC program starts afresh from part 0 and replaces it whole.
TEST_F(LinkHubTransfer, APcProgramLeavingMidUploadLeavesTheFileAndTheNextUploadWorks) {
    {
        std::unique_ptr<PcClient> pc = ConnectPc();
        ASSERT_NO_FATAL_FAILURE(StartUpload(*pc, Pattern(2500, 1)));
        EXPECT_EQ(Temporaries(m_sd), 1u);
    }
    std::unique_ptr<PcClient> next = ConnectPc();
    EXPECT_EQ(ReadHost(m_sd + "/Up/big.bin"), "before");
    EXPECT_EQ(Temporaries(m_sd), 1u);
    // Continuing the other's upload is refused and ends it; the file stays as it was.
    EXPECT_EQ(Ftp(*next, 21, "SD Card\\Up\\big.bin", "3", "500", "late", true),
              std::make_pair(std::string("false"), std::string("Missing previous part(s) of file")));
    EXPECT_EQ(ReadHost(m_sd + "/Up/big.bin"), "before");
    EXPECT_EQ(Temporaries(m_sd), 0u);
    ASSERT_NO_FATAL_FAILURE(StartUpload(*next, Pattern(2500, 2)));
    next.reset();
    // Started again by a third one from part 0: the old temporary goes, the file is replaced whole.
    std::unique_ptr<PcClient> third = ConnectPc();
    ASSERT_NO_FATAL_FAILURE(WholeUpload(*third, Pattern(2500, 3)));
    CFTPStatistics statistics;
    ASSERT_EQ(m_server->GetFTPStatistics(&statistics), 0);
    EXPECT_EQ(statistics.GetFilesReceived(), 1);
    EXPECT_EQ(statistics.GetFilesPendingReceive(), 0);
}

// linkhubd dies (SIGKILL) after two parts: the file keeps its content; when linkhubd has started
// again no temporary is left, and the file can be uploaded.
TEST_F(LinkHubTransfer, LinkhubdKilledMidUploadLeavesNoLeftoverAtItsNextStart) {
    {
        std::unique_ptr<PcClient> pc = ConnectPc();
        ASSERT_NO_FATAL_FAILURE(StartUpload(*pc, Pattern(2500, 4)));
        EXPECT_EQ(Temporaries(m_sd), 1u);
        const std::vector<pid_t> hosts = kelptest::DeviceProcesses(m_folder.path(), "linkhubd");
        ASSERT_EQ(hosts.size(), 1u);
        ASSERT_EQ(::kill(hosts[0], SIGKILL), 0);
        ASSERT_TRUE(kelptest::WaitUntil([&] { return kelptest::ProcessGone(hosts[0]); }));
    }
    m_server.reset();
    EXPECT_EQ(ReadHost(m_sd + "/Up/big.bin"), "before");
    ASSERT_NO_FATAL_FAILURE(StartServer());
    EXPECT_EQ(Temporaries(m_sd), 0u);
    EXPECT_EQ(ReadHost(m_sd + "/Up/big.bin"), "before");
    std::unique_ptr<PcClient> pc = ConnectPc();
    ASSERT_NO_FATAL_FAILURE(WholeUpload(*pc, Pattern(2500, 5)));
}

// The text of the device time `ms` after 1970 as the PC program writes it.
std::string IsoText(long long ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    ::gmtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// Test 1220 asks the real time manager to move the clock to the PC's time an hour ahead; the test,
// as the system manager, sees the request, commits it, and the test passes with the clock moved.
TEST_F(LinkHubTransfer, TheClockTestMovesTheClockThroughTheTimeManager) {
    CTimeManagerClient time("linkhubd_transfer_test");
    ASSERT_TRUE(time.Create(TRUE, nullptr));
    EXPECT_EQ(time.Init(), 0);
    HANDLE requested = CreateEvent(nullptr, FALSE, FALSE, "__EvRequestTimeAdjustment__");
    ASSERT_NE(requested, nullptr);
    std::unique_ptr<PcClient> pc = ConnectPc();

    constexpr long long kStepMs = 3600 * 1000;
    const long long offsetBefore = platform::DeviceNowMs() - platform::HostNowMs();
    const std::string request = "10<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TestRequest ID=\"C1\"><TestID>1220"
                                "</TestID><Arguments><Argument ID=\"0\">" +
                                IsoText(platform::DeviceNowMs() + kStepMs) + "</Argument></Arguments></TestRequest>";
    ASSERT_TRUE(pc->Send(Frame(NextNumber(), '4', request)));
    ASSERT_EQ(WaitForSingleObject(requested, 30000), WAIT_OBJECT_0);
    LONGLONG asked = 0;
    ASSERT_EQ(time.GetRequestedTimeAdjustment(&asked), 0);
    // The step from linkhubd's clock to the text, made within the test's own run time.
    EXPECT_LE(asked, kStepMs);
    EXPECT_GT(asked, kStepMs - 60000);
    ASSERT_EQ(time.CommitTimeAdjustment(), 0);

    const Decoded answer = pc->NextWith("<TestResponse ID=\"C1\"");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload.substr(0, 2), "11");
    EXPECT_EQ(ElementText(answer.payload, "Success"), "true") << answer.payload;
    const long long moved = platform::DeviceNowMs() - platform::HostNowMs() - offsetBefore;
    EXPECT_NEAR(static_cast<double>(moved), static_cast<double>(asked), 2000.0);
    // Nothing is pending any more.
    LONGLONG left = 1;
    EXPECT_EQ(time.GetRequestedTimeAdjustment(&left), -1);
    CloseHandle(requested);
}

}  // namespace linkhubd_transfer_test
