// End to end: the real deckscreen finds the test-box mode file and starts the real benchlink,
// which answers the test box on the COM2 pseudo-terminal; without the file deckscreen goes on
// with its own start-up and benchlink never runs.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/runtime/process.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/benchlink/tests/TestBoxPeer.h"

namespace program_test {

using testbox_peer::RequestXml;
using testbox_peer::Response;

const char kFeatureText[] =
    "360=4826-48;1=4826;2=48;3=KELPSTREAM;4=KELPSTREAM Platform;5=KELP;6=1;7=2;10=1;11=5.0;20=1;21=3.0;30=0;"
    "40=0;41=0.0;50=1;51=1;52=0;60=0;61=0.0;70=1;80=";

// A program of the device started on the offscreen platform, sharing the test's output; ended
// with SIGTERM (SIGKILL after 30 s) when still running at the end.
class Program {
public:
    ~Program() { End(); }

    bool Start(const char* devicePath) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        DWORD pid = 0;
        m_hProcess = platform::StartProgram(devicePath, {}, &pid);
        m_Pid = static_cast<pid_t>(pid);
        return m_hProcess != nullptr;
    }
    bool Ended() { return m_hProcess == nullptr || WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0; }
    void End() {
        if (m_hProcess == nullptr) return;
        if (!Ended()) {
            ::kill(m_Pid, SIGTERM);
            if (WaitForSingleObject(m_hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(m_hProcess, 1);
        }
        CloseHandle(m_hProcess);
        m_hProcess = nullptr;
    }

private:
    HANDLE m_hProcess = nullptr;
    pid_t m_Pid = -1;
};

// TRUE once the board microcontroller's init call was made (deckscreen's step after the test-box
// check, or benchlink's start-up).
bool MspInitialised() {
    for (const platform::simboard::Call& call : platform::simboard::RecordedCalls("MSP1:"))
        if (call.code == 0x421D5) return true;
    return false;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Com2.ok());
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\busprobe.dll", "\\Windows\\pulseprobe.dll"}));
        m_bEntered = true;
    }
    void TearDown() override {
        m_Deckscreen.End();
        if (m_bEntered) {
            EXPECT_TRUE(kelptest::LeaveHostTest(m_Folder.path())) << "a program had to be killed";
        }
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
    ASSERT_TRUE(m_Deckscreen.Start("\\Windows\\deckscreen.exe"));

    // benchlink's first frame on COM2 is its feature message.
    const std::optional<std::string> feature = m_Box.NextFrameText(90000);
    ASSERT_TRUE(feature.has_value());
    EXPECT_EQ(*feature, channel_peer::Frame(0, '0', kFeatureText) + "\r\n");
    // deckscreen steps aside; benchlink stays.
    EXPECT_TRUE(kelptest::WaitUntil([&] { return m_Deckscreen.Ended(); }, 60000));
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
    ASSERT_TRUE(m_Deckscreen.Start("\\Windows\\deckscreen.exe"));
    // A later step of deckscreen's start-up than the test-box check has run.
    ASSERT_TRUE(kelptest::WaitUntil(MspInitialised, 90000));
    EXPECT_TRUE(Benchlinks().empty());
    EXPECT_FALSE(m_Deckscreen.Ended());
    m_Deckscreen.End();
    EXPECT_TRUE(Benchlinks().empty());
    EXPECT_FALSE(m_Box.NextFrameText(0).has_value());
}

}  // namespace program_test
