// Process snapshots against real programs: a started program of the logger's folder is listed with
// its id and file name and has resident memory until it ends; programs elsewhere are not listed.
#include "platform/runtime/toolhelp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/runtime/process.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace toolhelp_test {

// Walks a whole snapshot the way a caller would and checks that the walk ended because the entries
// ran out, not through another error.
std::vector<PROCESSENTRY32> Snapshot() {
    std::vector<PROCESSENTRY32> list;
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return list;
    PROCESSENTRY32 e{};
    // Must be set before the first call, which refuses a structure whose size is too small.
    e.dwSize = sizeof e;
    for (BOOL more = Process32First(h, &e); more; more = Process32Next(h, &e)) list.push_back(e);
    // Read before the snapshot is closed, since a later call may replace the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseToolhelp32Snapshot(h));
    return list;
}

// The result points into list, so it is valid only while that vector lives and is unchanged; null
// when the id is absent.
const PROCESSENTRY32* Find(const std::vector<PROCESSENTRY32>& list, DWORD id) {
    for (const PROCESSENTRY32& e : list)
        if (e.th32ProcessID == id) return &e;
    return nullptr;
}

TEST(ToolhelpTest, AStartedProgramIsListedWithItsMemoryUntilItEnds) {
    platform::ScopedDeviceFolder folder("kelp-toolhelp");
    DWORD pid = 0;
    HANDLE h = platform::StartProgram("\\Windows\\kelptest_peer.exe", {"sleep", "60000"}, &pid);
    ASSERT_NE(h, nullptr) << GetLastError();
    // Kept in a variable because peer points into it.
    const std::vector<PROCESSENTRY32> list = Snapshot();
    const PROCESSENTRY32* peer = Find(list, pid);
    ASSERT_NE(peer, nullptr);
    // The name comes from the host's executable, so the ".exe" of the device path is missing.
    EXPECT_STREQ(peer->szExeFile, "kelptest_peer");
    // This test program lies in the same folder; its starter (ctest or a shell) does not.
    EXPECT_NE(Find(list, GetCurrentProcessId()), nullptr);
    EXPECT_EQ(Find(list, static_cast<DWORD>(getppid())), nullptr);
    // Strictly ascending, so no id appears twice either.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].th32ProcessID, list[i].th32ProcessID);

    EXPECT_GT(platform::ProcessResidentKB(pid, "kelptest_peer"), 0);
    EXPECT_EQ(platform::ProcessResidentKB(pid, "another_program"), -1);  // the id names another program
    ASSERT_TRUE(TerminateProcess(h, 1));
    // The process must really be gone before the checks below.
    ASSERT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(platform::ProcessResidentKB(pid, "kelptest_peer"), -1);
    EXPECT_EQ(Find(Snapshot(), pid), nullptr);
    CloseHandle(h);
}

TEST(ToolhelpTest, BadCallsFailWithTheirErrors) {
    EXPECT_EQ(CreateToolhelp32Snapshot(0x8, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 e{};
    // Smaller than the structure, so the call must refuse to fill it.
    e.dwSize = 4;
    EXPECT_FALSE(Process32First(h, &e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Process32Next(h, nullptr));
    // An event is a valid handle of another kind, so the calls must check the object's type and
    // not just that the handle exists.
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    e.dwSize = sizeof e;
    EXPECT_FALSE(Process32First(ev, &e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseToolhelp32Snapshot(ev));
    CloseHandle(ev);
    // The refused calls above must leave the snapshot open and usable.
    EXPECT_TRUE(CloseToolhelp32Snapshot(h));
    EXPECT_FALSE(Process32First(h, &e));
    // No process has id 0 under /proc, so no executable is found.
    EXPECT_EQ(platform::ProcessResidentKB(0, "x"), -1);
    EXPECT_EQ(platform::ProcessResidentKB(GetCurrentProcessId(), nullptr), -1);
}

}  // namespace toolhelp_test
