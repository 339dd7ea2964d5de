// End to end: the real deckscreen finds the test-box mode file and starts the real benchlink,
// which answers the test box on the COM2 pseudo-terminal; without the file deckscreen goes on
// with its own start-up and benchlink never runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/runtime/process.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/benchlink/tests/TestBoxPeer.h"

extern char** environ;

namespace program_test {

using testbox_peer::RequestXml;
using testbox_peer::Response;

const char kFeatureText[] =
    "360=4826-48;1=4826;2=48;3=KELPSTREAM;4=KELPSTREAM Platform;5=KELP;6=1;7=2;10=1;11=5.0;20=1;21=3.0;30=0;"
    "40=0;41=0.0;50=1;51=1;52=0;60=0;61=0.0;70=1;80=";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program of the device started offscreen, its output in a file of the device folder; ended
// with SIGTERM (SIGKILL after 30 s) when still running at the end.
class Program {
public:
    ~Program() { End(); }

    bool Start(const char* devicePath, const std::string& logName) {
        const std::string program = platform::ResolveProgram(devicePath);
        if (program.empty()) return false;
        m_Log = platform::DeviceFolder() + "/" + logName;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("KELPSTREAM_GUI_", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = program;
        char* argv[] = {arg0.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int failed = posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) m_Pid = -1;
        return failed == 0;
    }
    std::string Log() const { return ReadText(m_Log); }
    bool Ended() {
        if (m_Pid <= 0) return true;
        int status = 0;
        if (::waitpid(m_Pid, &status, WNOHANG) != m_Pid) return false;
        m_Pid = -1;
        return true;
    }
    void End() {
        if (Ended()) return;
        ::kill(m_Pid, SIGTERM);
        if (!kelptest::WaitUntil([&] { return Ended(); }, 30000)) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
    }

private:
    pid_t m_Pid = -1;
    std::string m_Log;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Com2.ok());
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\busprobe.dll", "\\Windows\\pulseprobe.dll"}));
        m_bEntered = true;
    }
    void TearDown() override {
        m_Deckscreen.End();
        if (m_bEntered) EXPECT_TRUE(kelptest::LeaveHostTest(m_Folder.path())) << "a program had to be killed";
    }
    std::vector<pid_t> Benchlinks() { return kelptest::DeviceProcesses(m_Folder.path(), "benchlink"); }

    platform::ScopedDeviceFolder m_Folder{"kelp-benchlink-e2e"};
    kelptest::PseudoTerminalPeer m_Com2{2};
    testbox_peer::TestBox m_Box{m_Com2};
    Program m_Deckscreen;
    bool m_bEntered = false;
};

TEST_F(ProgramTest, DeckscreenStartsBenchlinkWhenTheModeFileIsThere) {
    const std::string modeFile = platform::DevicePathToHost("\\SD Card\\RunTestBoxServer.txt");
    std::filesystem::create_directories(std::filesystem::path(modeFile).parent_path());
    std::ofstream(modeFile) << "";
    ASSERT_TRUE(m_Deckscreen.Start("\\Windows\\deckscreen.exe", "deckscreen.log"));

    // benchlink's first frame on COM2 is its feature message.
    const std::optional<std::string> feature = m_Box.NextFrameText(90000);
    ASSERT_TRUE(feature.has_value()) << m_Deckscreen.Log();
    EXPECT_EQ(*feature, channel_peer::Frame(0, '0', kFeatureText) + "\r\n");
    EXPECT_NE(m_Deckscreen.Log().find("Starting Test Program..."), std::string::npos) << m_Deckscreen.Log();
    // deckscreen steps aside; benchlink stays.
    EXPECT_TRUE(kelptest::WaitUntil([&] { return m_Deckscreen.Ended(); }, 60000)) << m_Deckscreen.Log();
    ASSERT_EQ(Benchlinks().size(), 1u);

    const std::optional<Response> time = m_Box.Ask(RequestXml("e2e-1", "1221"));
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->id, "e2e-1");
    EXPECT_TRUE(testbox_peer::SchemaValid(*time));
    const std::optional<Response> unknown = m_Box.Ask(RequestXml("e2e-2", "4000"));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->success, "false");
    EXPECT_EQ(unknown->info, "Not supported");

    // SIGTERM ends it cleanly: the dialog ends, the worker is joined.
    for (pid_t pid : Benchlinks()) ::kill(pid, SIGTERM);
    EXPECT_TRUE(kelptest::WaitUntil([&] { return Benchlinks().empty(); }, 30000));
}

TEST_F(ProgramTest, DeckscreenGoesOnWithoutTheModeFile) {
    ASSERT_TRUE(m_Deckscreen.Start("\\Windows\\deckscreen.exe", "deckscreen.log"));
    // The step after the test-box check has begun.
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_Deckscreen.Log().find("Looking for updates") != std::string::npos; }, 90000))
        << m_Deckscreen.Log();
    EXPECT_EQ(m_Deckscreen.Log().find("Starting Test Program..."), std::string::npos);
    EXPECT_TRUE(Benchlinks().empty());
    EXPECT_FALSE(m_Deckscreen.Ended());
    m_Deckscreen.End();
    EXPECT_TRUE(Benchlinks().empty());
    EXPECT_FALSE(m_Box.NextFrameText(0).has_value());
}

}  // namespace program_test
