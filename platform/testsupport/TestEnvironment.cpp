// Linked into every test program: the whole program runs on a temporary device folder of its own,
// so no test touches the working tree's default folder or another test program's state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/device/device.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace {

class DeviceFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A test program started by another test (to act as a second process) shares its parent's
        // device folder, which reaches it through the environment.
        if (const char* inherited = ::getenv("KELP_TEST_DEVICE_FOLDER")) {
            if (*inherited) return;
        }
        char tmpl[] = "/tmp/kelp-tests-XXXXXX";
        char* made = ::mkdtemp(tmpl);
        if (made == nullptr) return;
        m_folder = made;
        platform::SetDeviceFolder(m_folder);
        ::setenv("KELP_TEST_DEVICE_FOLDER", m_folder.c_str(), 1);
        platform::ApplyTestDeviceSettings();
    }
    void TearDown() override {
        if (m_folder.empty()) return;
        // Every process a test started has ended with it: hosts reached through activation end once
        // their last client lets go. One still running after a grace period is a fault of the test
        // (or of the code under test): it is named, fails the program and is ended here, so that no
        // run leaves processes behind.
        kelptest::WaitUntil([&] { return kelptest::DeviceProcesses(m_folder).empty(); }, 10000);
        for (pid_t pid : kelptest::DeviceProcesses(m_folder)) {
            std::string comm = kelptest::ReadProcFile(pid, "comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            ADD_FAILURE() << "process " << pid << " (" << comm << ") still runs on the test's device folder";
            ::kill(pid, SIGKILL);
            kelptest::WaitUntil([&] { return kelptest::ProcessGone(pid); }, 10000);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

private:
    std::string m_folder;
};

const bool g_registered = [] {
    ::testing::AddGlobalTestEnvironment(new DeviceFolderEnvironment);
    return true;
}();

}  // namespace
