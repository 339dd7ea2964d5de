/*
 * Starts programs by their device paths and checks their exit codes, handles, arguments and error
 * codes, then the splitting of command lines. Most tests run a small peer program whose first
 * argument selects what it does. A test waits for the process handle before it trusts the exit
 * code, because a running program reports STILL_ACTIVE.
 */
#include "platform/runtime/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/device/device.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace process_test {

const char* const kPeer = "\\Windows\\kelptest_peer.exe";

// Leaves the handle open, so a test can call it again on the same process and must close the
// handle itself.
DWORD WaitForExit(HANDLE h) {
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    // A value that no test expects, so a failed read cannot pass for a real exit code.
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    return code;
}

// A file that cannot be opened gives an empty string, so it shows up as a content mismatch.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(ProcessTest, AProgramInTheSystemFolderRunsAndSignalsItsHandleAtExit) {
    for (DWORD expected : {0u, 7u, 255u}) {
        CString code;
        code.Format("%u", expected);
        DWORD pid = 0;
        HANDLE h = platform::StartProgram(kPeer, {"exit", code}, &pid);
        ASSERT_NE(h, nullptr) << GetLastError();
        EXPECT_NE(pid, 0u);
        EXPECT_EQ(GetProcessId(h), pid);
        EXPECT_EQ(WaitForExit(h), expected);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST(ProcessTest, ARunningProgramIsStillActiveUntilTerminated) {
    // The path differs in case from kPeer and must still be found. The sleep of 60 seconds
    // outlasts the checks, and TerminateProcess cuts it short.
    HANDLE h = platform::StartProgram("\\WINDOWS\\KelpTest_Peer.EXE", {"sleep", "60000"});
    ASSERT_NE(h, nullptr) << GetLastError();
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

    // Waited on together with an event, the process wakes the wait when it ends.
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    HANDLE both[2] = {ev, h};
    ASSERT_TRUE(TerminateProcess(h, 42));
    // The event is never set, so only the process, at index 1, can end the wait.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForExit(h), 42u);
    EXPECT_TRUE(TerminateProcess(h, 9));  // already ended: the code stays
    EXPECT_EQ(WaitForExit(h), 42u);
    CloseHandle(ev);
    CloseHandle(h);
}

TEST(ProcessTest, CreateProcessPassesArgumentsAndTheDeviceFolder) {
    platform::ScopedDeviceFolder folder("kelp-proc");
    // With an application name given, this line holds just the arguments, so "writefile" is the
    // peer's first one. The quotes keep blanks inside a word, and the final empty pair must arrive
    // as an empty argument, seen as a blank line in the file.
    char commandLine[] = "writefile \"\\SD Card\\args.txt\" \"two words\" plain \"\"";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcess(kPeer, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        << GetLastError();
    EXPECT_EQ(WaitForExit(pi.hProcess), 0u);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
    EXPECT_EQ(pi.dwProcessId, GetProcessId(pi.hProcess));
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    EXPECT_EQ(ReadFile(folder.path() + "/SD Card/args.txt"), "two words\nplain\n\n");

    // Without an application name the first word is the program.
    char withProgram[] = "\\Windows\\kelptest_peer.exe exit 3";
    ASSERT_TRUE(CreateProcess(nullptr, withProgram, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(WaitForExit(pi.hProcess), 3u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(ProcessTest, AnExecutableInTheDeviceFolderRuns) {
    platform::ScopedDeviceFolder folder("kelp-proc");
    const std::string script = folder.path() + "/SD Card/tool.exe";
    {
        // The inner block closes the file before it is run; the system may refuse to execute a
        // file still open for writing.
        std::ofstream f(script);
        f << "#!/bin/sh\nexit 5\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    HANDLE h = platform::StartProgram("\\sd card\\TOOL.exe");
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(WaitForExit(h), 5u);
    CloseHandle(h);
}

TEST(ProcessTest, MissingProgramsAndBadHandlesFail) {
    platform::ScopedDeviceFolder folder("kelp-proc");
    {
        std::ofstream f(folder.path() + "/SD Card/plain.exe");  // not executable
        f << "data";
    }
    // The peer exists under \Windows, so these rows also show that another folder, a missing
    // extension or a path with ".." does not find it.
    const char* missing[] = {"\\Windows\\kelptest_nothing.exe", "\\SD Card\\plain.exe", "\\SD Card\\kelptest_peer.exe",
                             "\\Windows\\kelptest_peer", "\\Windows\\..\\kelptest_peer.exe", ""};
    for (const char* path : missing) {
        // Cleared for each path, so an error left by the one before cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(platform::StartProgram(path), nullptr) << path;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << path;
    }
    PROCESS_INFORMATION pi{};
    char empty[] = "";
    EXPECT_FALSE(CreateProcess(nullptr, empty, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_FALSE(CreateProcess(kPeer, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    DWORD code = 0;
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The handle is valid but belongs to an event, so the kind of object must be checked too.
    EXPECT_FALSE(GetExitCodeProcess(ev, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateProcess(ev, 1));
    EXPECT_EQ(GetProcessId(reinterpret_cast<HANDLE>(0x7777)), 0u);
    CloseHandle(ev);
}

TEST(ProcessTest, CommandLinesSplitAtBlanksAndGroupInQuotes) {
    struct Case {
        const char* line;
        std::vector<CString> words;
    };
    // A quote switches grouping on or off without ending the word, so x"y z"w is the single word
    // "xy zw". An empty pair gives one empty word, a blank line gives none, and an unclosed quote
    // runs to the end.
    const Case cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"-RegServer", {"-RegServer"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"\"open", {"open"}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << c.line;
}

}  // namespace process_test
