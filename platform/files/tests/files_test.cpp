/*
 * Runs the Windows-style file calls and CFile against a temporary host folder and checks each
 * outcome from two sides: the return value with GetLastError(), and the bytes and names that a
 * plain host read finds afterwards. The fixture gives a test its own device folder and compares
 * the count of open handles before and after, so a test has to close what it opens. Tables of
 * cases run in order and often on the same file, so a row can depend on what the rows before it
 * left. The last error is read or saved before a later call can change it. Sharing and atomic
 * writes are also tried from other threads and from a second process, which is either this binary
 * started again or a StoppedWriter held in the middle of its write.
 */
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/testsupport/AtomicWriteTestSupport.h"

// POSIX leaves this declaration to the program. RunChildOpen copies the list to build the child's
// environment.
extern char** environ;

namespace fs = std::filesystem;

namespace files_test {

// Reads past the platform's calls, so share modes and the test hook have no say and a file can be
// checked while a handle holds it. A missing file gives an empty string, just as an empty file
// does; where the difference matters, the tests ask fs::exists.
std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes or replaces a file behind the platform's back. It makes no folders and reports no failure,
// so the parent folder must exist. The stream closes on return, so the next call sees the whole
// content.
void WriteHost(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A new fixture object is made for every test, so the folder and the handle baseline are not
// shared between tests.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kelp-files-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
        m_sd = m_dir + "/SD Card";
        // Taken last, so that handles already open before the test body are part of the baseline
        // and not counted as leaks.
        m_handles = platform::OpenHandleCount();
    }
    void TearDown() override {
        // Compared with the baseline, not with zero. It runs after the test body's locals are
        // destroyed, so a CFile that closes itself in its destructor passes.
        EXPECT_EQ(platform::OpenHandleCount(), m_handles) << "a handle was left open";
        fs::remove_all(m_dir);
    }
    // The default OPEN_ALWAYS makes a missing file and keeps the content of an existing one, so
    // the sharing tests need no file prepared. A successful open of an existing file this way
    // still leaves ERROR_ALREADY_EXISTS as the last error, so success is judged by the handle.
    HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS) {
        return CreateFile(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Host side of the device's root: the device path "\\SD Card\\x.txt" is m_dir + "/SD
    // Card/x.txt" here.
    std::string m_dir;
    std::string m_sd;
    size_t m_handles = 0;
};

// An access says what a handle wants to do; a share mode says what it lets other handles do at the
// same time. The tables below combine the two.
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Two opens of one file. They go together only if each one's access is covered by the other's
// share mode, so the check runs both ways: with first W/SR and second W/SRW, the second shares
// everything, yet it is refused because its W is not in the first's SR.
struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

// The refusals come in both directions, from the first handle's share mode and from the second's.
// In the last two rows an access of 0 makes the share mode of 0 harmless: if such an open counted,
// sharing nothing would shut out the RW handle beside it.
const ShareCase kShareCases[] = {
    {R, SRW, R, SRW, true},
    {W, SRW, W, SRW, true},
    {W, SR, W, SRW, false},   // the first refuses write sharing
    {W, SR, R, SRW, true},
    {R, 0, R, SRW, false},    // the first refuses read sharing
    {R, SR, W, SRW, false},
    {R, SW, W, SRW, true},
    {W, SRW, R, SR, false},   // the second refuses write sharing while the first writes
    {R, SRW, R, SR, true},
    {R, SRW, W, SW, false},   // the second refuses read sharing while the first reads
    {RW, SRW, 0, 0, true},    // a query-only open takes no part in sharing
    {0, 0, RW, SRW, true},
};


// A write through to the medium fails once its file is gone (the card removed under an open file:
// here its folder deleted from outside); a plain write is not checked.
TEST_F(FilesTest, AWriteThroughFailsWhenItsFileWasRemovedFromOutside) {
    // A path without the leading backslash starts at the device's root too: the folder made here
    // is the one removed below as m_sd + "/Gone".
    ASSERT_TRUE(CreateDirectory("SD Card\\Gone", nullptr));
    HANDLE through = CreateFile("SD Card\\Gone\\through.bin", W, SR, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    ASSERT_NE(through, INVALID_HANDLE_VALUE);
    HANDLE plain = Open("SD Card\\Gone\\plain.bin", W, SR, CREATE_ALWAYS);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(through, "abc", 3, &done, nullptr));
    // On the host, an open descriptor outlives the removal of its file and can still be written.
    // That is why the plain handle goes on reporting success, and why the write-through handle
    // needs a look at the file itself to notice the loss.
    fs::remove_all(m_sd + "/Gone");
    // Cleared so that the code read below must have been set by the failing write.
    SetLastError(0);
    EXPECT_FALSE(WriteFile(through, "def", 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(WriteFile(plain, "def", 3, &done, nullptr));
    CloseHandle(through);
    CloseHandle(plain);
}

// Runs every row on the same file. The first row's open makes it and the later rows find it there.
TEST_F(FilesTest, ShareModesBetweenHandles) {
    for (const ShareCase& c : kShareCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "first " << c.firstAccess << "/" << c.firstShare << " second "
                                        << c.secondAccess << "/" << c.secondShare);
        HANDLE first = Open("\\SD Card\\shared.bin", c.firstAccess, c.firstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Spelled in another case on purpose: the share check has to recognise the file, not the
        // text of its path.
        HANDLE second = Open("\\sd card\\SHARED.BIN", c.secondAccess, c.secondShare);
        if (c.secondOpens) {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
            if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
        } else {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        // Closed before the second open is tried again with unchanged access and share mode, which
        // shows that the first handle alone caused any refusal.
        CloseHandle(first);
        // Once the first handle is closed the second open always works.
        second = Open("\\SD Card\\shared.bin", c.secondAccess, c.secondShare);
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    }
}

// Handles conflict whichever thread opened them: the holder shares reading only, so another
// thread's writer is refused.
TEST_F(FilesTest, ShareModesBetweenThreads) {
    HANDLE holder = Open("\\SD Card\\log.txt", W, SR);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    DWORD error = 0;
    // Joined at once, so the captured variable is written before it is read and needs no lock.
    std::thread([&] {
        HANDLE h = Open("\\SD Card\\log.txt", W, SR);
        // The last error belongs to the thread that made the call, so it is fetched here and
        // carried out in a variable.
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }).join();
    EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
    CloseHandle(holder);
}

// Child side of the cross-process test: opens the file for writing and reports the outcome as its
// exit code (0 opened, otherwise the error code).
TEST(FilesChildProcess, OpenForWriting) {
    // In an ordinary run of the tests the variable is not set and this test skips itself.
    // RunChildOpen sets it to the device path to open.
    const char* path = std::getenv("KELP_FILES_CHILD_OPEN");
    if (path == nullptr) GTEST_SKIP() << "runs only as the child of ShareModesBetweenProcesses";
    // The child shares reading and writing, so a refusal can only come from the share mode of the
    // parent's handle.
    HANDLE h = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    // An exit status keeps only the low 8 bits. ERROR_SHARING_VIOLATION is 32 and comes through
    // unchanged.
    int code = h == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
    // Leaves at once, before the test framework can turn the outcome into its own exit code. The
    // open handle goes with the process.
    std::_Exit(code);
}


// Starts this same binary with a filter for the one child test and returns its exit code, or -1 if
// it could not be started or did not end by itself. -1 equals neither 0 nor an error code the
// callers expect, so such a failure is not taken for an outcome.
int RunChildOpen(const std::string& devicePath) {
    // Linux's link to the running program, which works whatever the current folder or argv[0] is.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FilesChildProcess.OpenForWriting";
    std::string env = "KELP_FILES_CHILD_OPEN=" + devicePath;
    std::vector<std::string> envs;
    // The parent's environment is passed on whole, since the child test runs without the fixture's
    // SetUp.
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.push_back(env);
    std::vector<char*> envp;
    // The pointers lead into the strings of envs, so envs must be complete before this loop: a
    // later push_back could move the strings and leave the pointers dangling.
    for (std::string& s : envs) envp.push_back(s.data());
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    // Returns the error number itself instead of setting errno; 0 means started.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    // A child killed by a signal has no exit code, so it counts as a failure.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}


// The same path is tried with the holder open and again after it closed. Only the second try may
// give 0, so the refusal must reach across processes and end with the handle.
TEST_F(FilesTest, ShareModesBetweenProcesses) {
    HANDLE holder = Open("\\SD Card\\proc.txt", W, SR);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunChildOpen("\\SD Card\\proc.txt"), static_cast<int>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_EQ(RunChildOpen("\\SD Card\\proc.txt"), 0);
}

// Every refused call here would destroy or move the content if it went ahead, so the share check
// has to come before any change to the file.
TEST_F(FilesTest, RefusedOpenLeavesTheFileAlone) {
    WriteHost(m_sd + "/keep.txt", "precious");
    HANDLE holder = Open("\\SD Card\\keep.txt", R, SR);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS cuts an existing file. A cut made before the share check would lose "precious"
    // even though the open then fails.
    EXPECT_EQ(Open("\\SD Card\\keep.txt", W, SRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Open("\\SD Card\\keep.txt", W, SRW, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    // Deleting and moving are refused as well, although the holder only reads: its share mode
    // allows reading and nothing else.
    EXPECT_FALSE(DeleteFile("\\SD Card\\keep.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFile("\\SD Card\\keep.txt", "\\SD Card\\moved.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadHost(m_sd + "/keep.txt"), "precious");
    CloseHandle(holder);
    // The same move now works, so the open handle was the only obstacle. The delete then finds the
    // moved file by a name in another case.
    EXPECT_TRUE(MoveFile("\\SD Card\\keep.txt", "\\SD Card\\moved.txt"));
    EXPECT_TRUE(DeleteFile("\\SD Card\\MOVED.TXT"));
    EXPECT_FALSE(fs::exists(m_sd + "/moved.txt"));
}

TEST_F(FilesTest, DispositionsAndErrors) {
    WriteHost(m_sd + "/existing.txt", "0123456789");
    fs::create_directories(m_sd + "/Folder");
    // One open and what must hold right after it. An open can succeed and still set an error code:
    // ERROR_ALREADY_EXISTS tells the caller that the file was there before.
    struct Case {
        const char* path;
        DWORD access, disposition;
        bool opens;
        DWORD error;   // GetLastError() after the call
        long size;     // file size afterwards (-1: not checked)
    };
    // The order matters: the CREATE_ALWAYS row cuts existing.txt to 0 bytes, so the rows that
    // expect 10 stand before it. The ERROR_SUCCESS in the second row also shows that a successful
    // open clears the ERROR_FILE_EXISTS left by the first.
    const Case cases[] = {
        {"\\SD Card\\existing.txt", RW, CREATE_NEW, false, ERROR_FILE_EXISTS, 10},
        {"\\SD Card\\existing.txt", R, OPEN_EXISTING, true, ERROR_SUCCESS, 10},
        {"\\SD Card\\existing.txt", W, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 10},
        {"\\SD Card\\existing.txt", W, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
        {"\\SD Card\\missing.txt", R, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
        {"\\SD Card\\missing.txt", W, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
        {"\\SD Card\\No Folder\\x.txt", W, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, -1},
        {"\\SD Card\\Folder", R, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, -1},
        {"\\SD Card\\new.txt", W, CREATE_NEW, true, ERROR_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HANDLE h = Open(c.path, c.access, SRW, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        // Read before GetFileSize and CloseHandle, which may set a code of their own.
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) {
            // The size is asked through the handle, so only for opens that succeed. That the
            // refused CREATE_NEW changed nothing shows in the next row, which still finds 10
            // bytes.
            if (c.size >= 0) {
                EXPECT_EQ(GetFileSize(h, nullptr), static_cast<DWORD>(c.size));
            }
            CloseHandle(h);
        }
    }
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWriting) {
    // The attribute binds later opens, not the handle that makes the file; otherwise a read-only
    // file could not be filled.
    HANDLE h = CreateFile("\\SD Card\\ro.txt", W, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));  // the creating handle may write
    CloseHandle(h);
    // The whole value is compared, so no other attribute bit may be set beside it.
    EXPECT_EQ(GetFileAttributes("\\SD Card\\ro.txt"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Open("\\SD Card\\ro.txt", W, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFile("\\SD Card\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Setting FILE_ATTRIBUTE_NORMAL takes the read-only mark away, and the delete refused above
    // then works.
    ASSERT_TRUE(SetFileAttributes("\\SD Card\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributes("\\SD Card\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFile("\\SD Card\\ro.txt"));
    EXPECT_EQ(GetFileAttributes("\\SD Card\\ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributes("\\SD Card"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesTest, ReadWriteSeekAndLength) {
    HANDLE h = Open("\\SD Card\\data.bin", RW, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    // 11 bytes minus 5 is position 6, where "world" starts.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    char buf[16] = {};
    // Only 5 of the 16 bytes asked for are left. A read that meets the end is a success with a
    // smaller count.
    ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));  // at the end: TRUE, 0 bytes
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // The high half is both input and output: (1 << 32) + 5 is 4294967301, returned as low half 5
    // and high half 1. Moving past the end does not lengthen the file by itself.
    LONG high = 1;  // 4 GiB + 5: 64-bit positions work
    EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(high, 1);
    // Back to 5 before SetEndOfFile, which sets the size to the current position; from the
    // position above it would ask for a file of over 4 GiB.
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    // Starts at a value other than 0, so the check below shows that the call really wrote the high
    // half.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
    EXPECT_EQ(sizeHigh, 0u);
    ASSERT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(ReadHost(m_sd + "/data.bin"), "hello");

    // A read-only handle cannot write, and the failure is reported.
    h = Open("\\SD Card\\data.bin", R, SRW, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(h));
    CloseHandle(h);
    // No handle has been opened since the close, so the old value cannot belong to a newer one.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, ShortWritesAreFailures) {
    // The file-size limit makes the medium refuse bytes past 4096: the write must fail, not report
    // a short count as success.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // host's write return an error that the platform can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    HANDLE h = Open("\\SD Card\\big.bin", W, 0, CREATE_ALWAYS);
    std::vector<char> data(10000, 'x');
    DWORD n = 0;
    BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    // Saved before CloseHandle can change it. The checks wait until the limit and the signal
    // handler are restored, because both hold for the whole process, including any file the test
    // framework writes.
    DWORD error = GetLastError();
    CloseHandle(h);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_DISK_FULL);
    // The count may say how much got through, but it must stay under the 10000 bytes asked for.
    EXPECT_LT(n, data.size());
}

// The test hook of the file calls: the call it refuses fails with the hook's error and does
// nothing (no file cut, read, written, copied or removed); the hook sees the file's host path.
platform::FileCall g_refusedCall = platform::FileCall::OpenRead;
// The names the hook was called with, in order, for calls it let through as well as for the
// refused one.
std::vector<std::string> g_hookedFiles;
// Returning 0 lets the call go on; any other value makes it fail with that value as the last
// error. The function captures nothing, so the test chooses the call to refuse through a global.
DWORD RefuseOneCall(platform::FileCall call, const std::string& host) {
    // Keeps the part after the last '/'. Without a '/', rfind gives npos, and npos + 1 wraps to 0,
    // so the whole text is kept.
    g_hookedFiles.push_back(host.substr(host.rfind('/') + 1));
    return call == g_refusedCall ? ERROR_GEN_FAILURE : 0;
}

TEST_F(FilesTest, TheFileCallHookFailsACallWithoutDoingIt) {
    using platform::FileCall;
    fs::create_directories(m_sd);
    // A failed ASSERT leaves the test early. The destructor then still takes the hook away, so it
    // cannot refuse calls in later tests.
    struct Unhook {
        ~Unhook() { platform::SetFileCallHookForTest(nullptr); }
    } unhook;
    const char* a = "\\SD Card\\a.bin";
    // An open that went through is closed again: TRUE.
    auto opened = [](HANDLE h) -> BOOL {
        if (h == INVALID_HANDLE_VALUE) return FALSE;
        CloseHandle(h);
        return TRUE;
    };
    // Opens the file (the open goes through) and does the call on the handle.
    auto onHandle = [&](DWORD access, const std::function<BOOL(HANDLE)>& call) -> BOOL {
        HANDLE h = Open(a, access, SRW, OPEN_EXISTING);
        // TRUE makes the row fail its check: had the open itself been refused, the read or write
        // would not have been tested.
        if (h == INVALID_HANDLE_VALUE) return TRUE;  // not the call under test: counts as done
        const BOOL done = call(h);
        // CloseHandle may change the last error, so the code of the call under test is kept over
        // it and put back for the loop to read.
        const DWORD error = GetLastError();
        CloseHandle(h);
        SetLastError(error);
        return done;
    };
    // One row per kind of call. Each act returns FALSE only if the call failed as it should.
    const struct {
        FileCall call;
        std::function<BOOL()> act;
    } rows[] = {
        {FileCall::OpenRead, [&] { return opened(Open(a, R, SRW, OPEN_EXISTING)); }},
        {FileCall::OpenWrite, [&] { return opened(Open(a, W, SRW, CREATE_ALWAYS)); }},
        {FileCall::Read,
         [&] {
             return onHandle(R, [](HANDLE h) {
                 char buffer[8] = {};
                 DWORD got = 99;
                 // The count starts at 99, so a failed read has to set it to 0 as well; a count
                 // left untouched makes the row fail.
                 return ReadFile(h, buffer, sizeof buffer, &got, nullptr) || got != 0;
             });
         }},
        {FileCall::Write,
         [&] {
             return onHandle(W, [](HANDLE h) {
                 DWORD put = 99;
                 // The same demand on the count of a failed write: FALSE alone is not enough, it
                 // must also report 0 bytes.
                 return WriteFile(h, "new", 3, &put, nullptr) || put != 0;
             });
         }},
        {FileCall::Copy, [&] { return CopyFile(a, "\\SD Card\\b.bin", FALSE); }},
        {FileCall::Delete, [&] { return DeleteFile(a); }},
    };
    for (const auto& row : rows) {
        const int n = static_cast<int>(row.call);
        // Both files are put back for each row, before the hook is set, so every row starts with
        // a.bin as "old" and no b.bin.
        WriteHost(m_sd + "/a.bin", "old");
        fs::remove(m_sd + "/b.bin");
        g_refusedCall = row.call;
        g_hookedFiles.clear();
        platform::SetFileCallHookForTest(&RefuseOneCall);
        const BOOL done = row.act();
        // Read before the hook is taken away, and the hook is taken away before the checks run.
        const DWORD error = GetLastError();
        platform::SetFileCallHookForTest(nullptr);
        EXPECT_FALSE(done) << n;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_GEN_FAILURE)) << n;
        EXPECT_EQ(ReadHost(m_sd + "/a.bin"), "old") << n;
        EXPECT_FALSE(fs::exists(m_sd + "/b.bin")) << n;
        ASSERT_FALSE(g_hookedFiles.empty()) << n;
        // The last name counts, since a read or write is preceded by the open of its handle. For a
        // copy the hook is given the target's path, not the source's.
        EXPECT_EQ(g_hookedFiles.back(), row.call == FileCall::Copy ? "b.bin" : "a.bin") << n;
    }
    // Without the hook the same calls run.
    ASSERT_TRUE(CopyFile(a, "\\SD Card\\b.bin", FALSE));
    EXPECT_EQ(ReadHost(m_sd + "/b.bin"), "old");
}

// Matching ignores case, yet names come back as they are spelled on disk. The expected lists also
// fix the order: by character code, so capitals come before small letters and "README" and "Sub"
// stand before "data2.txt".
TEST_F(FilesTest, FindWithWildcardsWithoutCase) {
    fs::create_directories(m_sd + "/Logs/Sub");
    WriteHost(m_sd + "/Logs/Data1.TXT", "12345");
    WriteHost(m_sd + "/Logs/data2.txt", "1");
    WriteHost(m_sd + "/Logs/notes.log", "");
    WriteHost(m_sd + "/Logs/README", "");
    // Named like a temporary of the atomic writer. No list below contains it, not even that for
    // "*", so searches have to hide such files.
    WriteHost(m_sd + "/Logs/" + std::string(platform::kAtomicTempPrefix) + "data3.txt.123456", "");
    // Collects all names a pattern finds. A search that found something must end with
    // ERROR_NO_MORE_FILES, which tells the normal end from a failure halfway.
    auto find = [](const char* pattern, std::vector<std::string>* names, DWORD* error) {
        names->clear();
        WIN32_FIND_DATA data;
        HANDLE h = FindFirstFile(pattern, &data);
        *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h == INVALID_HANDLE_VALUE) return;
        // The next call fills the same structure again, so the name is copied first.
        do names->push_back(data.cFileName);
        while (FindNextFile(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
    };
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
        DWORD error;
    };
    // The rows keep some Windows habits: "*.*" also matches names without a dot, and "readme.*"
    // finds "README". A folder without a match gives ERROR_FILE_NOT_FOUND, a folder that does not
    // exist ERROR_PATH_NOT_FOUND.
    const Case cases[] = {
        {"\\SD Card\\Logs\\*.txt", {"Data1.TXT", "data2.txt"}, 0},
        {"\\sd card\\LOGS\\DATA?.txt", {"Data1.TXT", "data2.txt"}, 0},
        {"\\SD Card\\Logs\\*.*", {"Data1.TXT", "README", "Sub", "data2.txt", "notes.log"}, 0},
        {"\\SD Card\\Logs\\*", {"Data1.TXT", "README", "Sub", "data2.txt", "notes.log"}, 0},
        {"\\SD Card\\Logs\\readme.*", {"README"}, 0},
        {"\\SD Card\\Logs\\readme", {"README"}, 0},
        {"\\SD Card\\Logs\\*1*", {"Data1.TXT"}, 0},
        {"\\SD Card\\Logs\\*.xyz", {}, ERROR_FILE_NOT_FOUND},
        {"\\SD Card\\Logs\\gone.txt", {}, ERROR_FILE_NOT_FOUND},
        {"\\SD Card\\Nowhere\\*", {}, ERROR_PATH_NOT_FOUND},
        {"\\*", {"S-Flash", "S8F", "SD Card", "Windows"}, 0},  // the platform's own folders are not shown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> names;
        DWORD error = 0;
        find(c.pattern, &names, &error);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(error, c.error);
    }

    WIN32_FIND_DATA data;
    // Only "Sub" starts with an s in either case, so the first result must be the folder.
    HANDLE h = FindFirstFile("\\SD Card\\Logs\\s*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    h = FindFirstFile("\\SD Card\\Logs\\data1.txt", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "Data1.TXT");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // A value that was never handed out is refused, and the search still open beside it is closed
    // as usual below.
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x1234)));
    FindClose(h);
}

TEST_F(FilesTest, FileTimesFollowTheDeviceClock) {
    // The third field is the day of the week, left at 0 here; 14 is the day and 10 the hour.
    SYSTEMTIME future{2031, 3, 0, 14, 10, 0, 0, 0};
    ASSERT_TRUE(SetSystemTime(&future));
    // Written by the host and not through a platform call, so the year 2031 has to come from how
    // the search reports the file's times.
    WriteHost(m_sd + "/stamp.txt", "x");
    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile("\\SD Card\\stamp.txt", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    SYSTEMTIME written, created;
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &written));
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftCreationTime, &created));
    EXPECT_EQ(written.wYear, 2031);
    EXPECT_EQ(written.wMonth, 3);
    EXPECT_EQ(created.wYear, 2031);
}

TEST_F(FilesTest, CopyFileFailIfExists) {
    WriteHost(m_sd + "/a.txt", "new content");
    WriteHost(m_sd + "/b.txt", "old");
    // "B.TXT" names the existing b.txt, so the copy is refused; taken as a new name, it would have
    // made a second file beside it.
    EXPECT_FALSE(CopyFile("\\SD Card\\a.txt", "\\SD Card\\B.TXT", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadHost(m_sd + "/b.txt"), "old");
    EXPECT_TRUE(CopyFile("\\SD Card\\A.txt", "\\SD Card\\b.txt", FALSE));
    EXPECT_EQ(ReadHost(m_sd + "/b.txt"), "new content");
    EXPECT_TRUE(CopyFile("\\SD Card\\a.txt", "\\SD Card\\c.txt", TRUE));
    EXPECT_EQ(ReadHost(m_sd + "/c.txt"), "new content");
    // A missing source has to be noticed before the target is made, or an empty d.txt would stay
    // behind.
    EXPECT_FALSE(CopyFile("\\SD Card\\missing.txt", "\\SD Card\\d.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(m_sd + "/d.txt"));

    // A target held by a writer is neither cut nor replaced.
    HANDLE holder = Open("\\SD Card\\b.txt", W, SR, OPEN_EXISTING);
    EXPECT_FALSE(CopyFile("\\SD Card\\c.txt", "\\SD Card\\b.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(holder);
    EXPECT_EQ(ReadHost(m_sd + "/b.txt"), "new content");
    // A file copied onto itself stays whole.
    EXPECT_FALSE(CopyFile("\\SD Card\\a.txt", "\\SD Card\\a.txt", FALSE));
    EXPECT_EQ(ReadHost(m_sd + "/a.txt"), "new content");
}

TEST_F(FilesTest, MoveFileAndDirectories) {
    WriteHost(m_sd + "/one.txt", "1");
    WriteHost(m_sd + "/two.txt", "2");
    // A move does not replace an existing file, and TWO.txt counts as the existing two.txt.
    EXPECT_FALSE(MoveFile("\\SD Card\\one.txt", "\\SD Card\\TWO.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFile("\\SD Card\\one.txt", "\\SD Card\\One.TXT"));  // only the case changes
    EXPECT_TRUE(fs::exists(m_sd + "/One.TXT"));
    EXPECT_FALSE(fs::exists(m_sd + "/one.txt"));

    EXPECT_TRUE(CreateDirectory("\\SD Card\\Dir", nullptr));
    EXPECT_FALSE(CreateDirectory("\\SD Card\\dir", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectory("\\SD Card\\No\\Dir", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The target folder is given as "dir" and has to resolve to the existing "Dir". The file moved
    // into it is what makes RemoveDirectory refuse next.
    EXPECT_TRUE(MoveFile("\\SD Card\\two.txt", "\\SD Card\\dir\\two.txt"));
    EXPECT_FALSE(RemoveDirectory("\\SD Card\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(DeleteFile("\\SD Card\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A folder moves to another volume with its content, so two.txt has to arrive as well.
    EXPECT_TRUE(MoveFile("\\SD Card\\Dir", "\\S-Flash\\Moved"));
    EXPECT_EQ(ReadHost(m_dir + "/S-Flash/Moved/two.txt"), "2");
    EXPECT_TRUE(DeleteFile("\\S-Flash\\Moved\\two.txt"));
    EXPECT_TRUE(RemoveDirectory("\\S-Flash\\Moved"));
    EXPECT_FALSE(DeleteFile("\\SD Card\\gone.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, AtomicWriteLeavesOldOrNewContent) {
    // The two contents differ in both letter and length, so a cut or mixed file equals neither of
    // them.
    const std::string a(20000, 'a');
    const std::string b(30000, 'b');
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\state.bin", a.data(), a.size()));
    EXPECT_EQ(ReadHost(m_sd + "/state.bin"), a);

    // A reader never sees a mixture or a cut file while the content is replaced again and again.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Reads on the host side, so it holds no platform handle that could make the writer's
    // replacement fail with a sharing violation.
    std::thread reader([&] {
        while (!stop) {
            std::string seen = ReadHost(m_sd + "/state.bin");
            if (seen != a && seen != b) ++bad;
        }
    });
    for (int i = 0; i < 30; ++i) {
        // Starts with b at i = 0 and ends with a at i = 29, which is why the file must hold a
        // afterwards.
        const std::string& next = (i % 2) ? a : b;
        ASSERT_TRUE(platform::WriteFileAtomically("\\sd card\\STATE.bin", next.data(), next.size()));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(ReadHost(m_sd + "/state.bin"), a);

    // Refusals keep the old content and leave no temporary file behind.
    HANDLE holder = Open("\\SD Card\\state.bin", R, SR, OPEN_EXISTING);
    EXPECT_FALSE(platform::WriteFileAtomically("\\SD Card\\state.bin", b.data(), b.size()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(holder);
    ASSERT_TRUE(SetFileAttributes("\\SD Card\\state.bin", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::WriteFileAtomically("\\SD Card\\state.bin", b.data(), b.size()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(platform::WriteFileAtomically("\\SD Card\\No Folder\\state.bin", b.data(), b.size()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(ReadHost(m_sd + "/state.bin"), a);
    // Lists the folder on the host side, where temporaries are visible, unlike in the platform's
    // own search.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(m_sd)) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"state.bin"});
}

// A writer killed after writing its temporary and before renaming it: the file keeps its old
// content, and the temporary (like one an earlier build left, which carries no lock) is gone once the
// file's owner starts or the file is written again.
TEST_F(FilesTest, AWriterKilledBeforeItsRenameLeavesNothingOnceTheOwnerStartsOrWritesAgain) {
    const char* const kFile = "\\SD Card\\state.bin";
    // What the file must hold at each moment. It changes only in the round that writes again, so
    // the killed writer's content must not show up in it.
    std::string current(5000, 'o');
    ASSERT_TRUE(platform::WriteFileAtomically(kFile, current.data(), current.size()));
    for (const bool writeAgain : {false, true}) {
        SCOPED_TRACE(writeAgain ? "the file is written again" : "the owner starts");
        const std::string lost(70000, 'n');
        // The writer runs up to the point where its temporary is complete and is held there.
        // WaitUntilStopped gives the temporary's host path, or an empty text if that point was not
        // reached.
        kelptest::StoppedWriter writer([&] { return platform::WriteFileAtomically(kFile, lost.data(), lost.size()) ? 0 : 1; });
        const std::string temporary = writer.WaitUntilStopped();
        ASSERT_FALSE(temporary.empty());
        EXPECT_EQ(ReadHost(temporary), lost);  // written whole before the rename
        writer.Kill();
        // Stands for the temporary without a lock. With the killed writer's own one there are now
        // two, and both have to go.
        WriteHost(m_sd + "/" + platform::kAtomicTempPrefix + "state.bin.0badf00d", "cut off");
        EXPECT_EQ(kelptest::TemporariesIn(m_sd).size(), 2u);
        EXPECT_EQ(ReadHost(m_sd + "/state.bin"), current);

        if (writeAgain) {
            current.assign(3000, 'a');
            ASSERT_TRUE(platform::WriteFileAtomically(kFile, current.data(), current.size()));
        } else {
            // Given in another case than the file was written with: the sweep has to find the
            // temporaries by the file, not by the spelling.
            platform::RemoveStaleTemporaryFiles("\\sd card\\STATE.BIN");
        }
        EXPECT_TRUE(kelptest::TemporariesIn(m_sd).empty());
        EXPECT_EQ(ReadHost(m_sd + "/state.bin"), current);
    }
}

// The temporary of a write under way in another process survives this process's sweeps and writes
// of the same file; that write then still completes, last.
TEST_F(FilesTest, ALiveWritersTemporaryIsNeverTakenForALeftover) {
    const char* const kFile = "\\SD Card\\state.bin";
    const std::string theirs(4000, 't');
    const std::string mine(6000, 'm');
    kelptest::StoppedWriter writer([&] { return platform::WriteFileAtomically(kFile, theirs.data(), theirs.size()) ? 0 : 1; });
    const std::string temporary = writer.WaitUntilStopped();
    ASSERT_FALSE(temporary.empty());

    // The sweep and the full write below both clear leftovers of this file. The writer is stopped
    // but alive, so its temporary must get through both unchanged.
    platform::RemoveStaleTemporaryFiles(kFile);
    ASSERT_TRUE(platform::WriteFileAtomically(kFile, mine.data(), mine.size()));
    EXPECT_EQ(ReadHost(m_sd + "/state.bin"), mine);
    EXPECT_EQ(ReadHost(temporary), theirs);

    // Lets the held write go on to its rename and returns its result, 0 for success. It replaces
    // the file after ours did, so its content wins.
    EXPECT_EQ(writer.Release(), 0);
    EXPECT_EQ(ReadHost(m_sd + "/state.bin"), theirs);
    EXPECT_TRUE(kelptest::TemporariesIn(m_sd).empty());
}

// Writers of one file in several threads, each one's write sweeping the others' temporaries, with a
// thread that sweeps all the time: no write is ever broken by a sweep, and nothing is left.
TEST_F(FilesTest, ConcurrentWritesAndSweepsNeverBreakAWrite) {
    const char* const kFile = "\\SD Card\\state.bin";
    constexpr int kWriters = 4, kWrites = 40;
    std::atomic<bool> stop{false};
    std::thread sweeper([&] {
        while (!stop) platform::RemoveStaleTemporaryFiles(kFile);
    });
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // The length tells the writer: w = 2 writes 1002 times 'c'. The check at the end can
            // so find the letter that belongs to the length.
            const std::string content(1000 + w, static_cast<char>('a' + w));
            for (int i = 0; i < kWrites; ++i) {
                if (!platform::WriteFileAtomically(kFile, content.data(), content.size())) ++failed;
            }
        });
    }
    // The writers are joined before the sweeper is told to stop, so sweeps go on during every
    // write.
    for (std::thread& t : writers) t.join();
    stop = true;
    sweeper.join();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(kelptest::TemporariesIn(m_sd).empty());
    const std::string last = ReadHost(m_sd + "/state.bin");
    // Also protects the subtraction below, which is unsigned and would wrap for a size under 1000.
    ASSERT_GE(last.size(), 1000u);
    EXPECT_EQ(last, std::string(last.size(), static_cast<char>('a' + (last.size() - 1000))));
}

// A format empties its own flash volume and nothing else: store 1 is "S-Flash", store 2 "S8F", and
// the card is no store. A link in the volume goes; what it leads to stays.
TEST_F(FilesTest, FormatFlashStoreEmptiesOnlyItsOwnVolume) {
    const std::vector<std::string> volumes = {"SD Card", "S-Flash", "S8F", "Windows"};
    // Runs before each case, as an earlier format may have emptied a volume. What is still there
    // is simply written again.
    auto fill = [&] {
        for (const std::string& v : volumes) {
            fs::create_directories(m_dir + "/" + v + "/Sub");
            WriteHost(m_dir + "/" + v + "/file.txt", v);
            WriteHost(m_dir + "/" + v + "/Sub/inner.txt", v);
        }
        // In a round where the link is still there, making it again fails. The error code takes
        // that in, where the other overload would throw.
        std::error_code ec;
        fs::create_directory_symlink(m_sd + "/Sub", m_dir + "/S-Flash/ToCard", ec);
    };
    struct Case {
        DWORD store;
        BOOL ok;
        DWORD error;
        const char* emptied;  // nullptr: none
    };
    const Case cases[] = {
        {1, TRUE, ERROR_SUCCESS, "S-Flash"},
        {2, TRUE, ERROR_SUCCESS, "S8F"},
        {0, FALSE, ERROR_FILE_NOT_FOUND, nullptr},
        {3, FALSE, ERROR_FILE_NOT_FOUND, nullptr},
        {0xFFFFFFFFu, FALSE, ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        fill();
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FormatFlashStore(c.store), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        for (const std::string& v : volumes) {
            SCOPED_TRACE(v);
            ASSERT_TRUE(fs::is_directory(m_dir + "/" + v));
            const bool emptied = c.emptied != nullptr && v == c.emptied;
            // Holds in both directions: the formatted volume is empty but still exists, and the
            // others are not empty.
            EXPECT_EQ(fs::is_empty(m_dir + "/" + v), emptied);
            if (!emptied) {
                EXPECT_EQ(ReadHost(m_dir + "/" + v + "/file.txt"), v);
                // For the card this also covers the link: a format that went through ToCard would
                // have deleted this file in "SD Card/Sub".
                EXPECT_EQ(ReadHost(m_dir + "/" + v + "/Sub/inner.txt"), v);
            }
        }
    }
    // A volume that is not there cannot be formatted, and is not made.
    fs::remove_all(m_dir + "/S8F");
    EXPECT_FALSE(FormatFlashStore(2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(m_dir + "/S8F"));
}

TEST_F(FilesTest, CFileMembers) {
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open("\\SD Card\\none.txt", CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_lOsError, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(file.Open("\\SD Card\\No Folder\\none.txt", CFile::modeCreate | CFile::modeWrite, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
    // A failed open leaves the object without a handle, so it can be used for the next Open.
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);

    ASSERT_TRUE(file.Open("\\SD Card\\cfile.txt", CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite));
    EXPECT_EQ(file.GetFilePath(), "\\SD Card\\cfile.txt");
    EXPECT_TRUE(file.Write("abcdef", 6));
    EXPECT_EQ(file.GetPosition(), 6u);
    EXPECT_EQ(file.GetLength(), 6u);
    file.SeekToBegin();
    char buf[8] = {};
    EXPECT_EQ(file.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The read left the position at 3, so one back is 2. From there, 10 back would be negative and
    // gives kFailed, without an exception.
    EXPECT_EQ(file.Seek(-1, CFile::current), 2u);
    EXPECT_EQ(file.Seek(-10, CFile::current), CFile::kFailed);
    EXPECT_EQ(file.SeekToEnd(), 6u);
    EXPECT_TRUE(file.SetLength(4));
    EXPECT_EQ(file.GetLength(), 4u);
    EXPECT_TRUE(file.Flush());

    // A second writer meets a sharing violation; with modeNoTruncate nothing is cut.
    CFile other;
    // Refused because the first file denies writing to others. The length of 4 found after its
    // Close shows that the attempt cut nothing.
    EXPECT_FALSE(other.Open("\\SD Card\\cfile.txt", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite,
                            &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    ASSERT_TRUE(file.Close());
    // A second Close has nothing to close and says so with FALSE.
    EXPECT_FALSE(file.Close());
    ASSERT_TRUE(other.Open("\\SD Card\\cfile.txt", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeRead));
    EXPECT_EQ(other.GetLength(), 4u);
    EXPECT_FALSE(other.Write("x", 1));
    other.Abort();
    EXPECT_EQ(other.m_hFile, CFile::hFileNull);
    EXPECT_EQ(ReadHost(m_sd + "/cfile.txt"), "abcd");
    // modeCreate alone cuts the file.
    ASSERT_TRUE(other.Open("\\SD Card\\cfile.txt", CFile::modeCreate | CFile::modeWrite));
    // This file is left open on purpose of scope alone: the destructor closes it before TearDown
    // counts the handles.
    EXPECT_EQ(other.GetLength(), 0u);
}

TEST_F(FilesTest, DriverNamesAreNotFiles) {
    // A name ending in a colon goes to a driver, so even OPEN_ALWAYS must not make a file of that
    // name.
    HANDLE h = CreateFile("ERL1:", RW, SRW, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);  // not a file handle
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // An unknown driver name fails even with CREATE_NEW, which would make a file for an ordinary
    // path.
    EXPECT_EQ(CreateFile("XYZ9:", RW, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFile("ERL1:", "\\SD Card\\copy.txt", FALSE));
    EXPECT_FALSE(fs::exists(m_dir + "/ERL1:"));
    EXPECT_FALSE(fs::exists(m_dir + "/XYZ9:"));
    EXPECT_FALSE(fs::exists(m_sd + "/copy.txt"));
}

TEST_F(FilesTest, DiskAndMemoryStatus) {
    ULARGE_INTEGER avail{}, total{}, freeBytes{};
    ASSERT_TRUE(GetDiskFreeSpaceEx("\\SD Card", &avail, &total, &freeBytes));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(freeBytes.QuadPart, total.QuadPart);
    // The space open to the caller can be smaller than all free space, as a file system may keep a
    // reserve.
    EXPECT_LE(avail.QuadPart, freeBytes.QuadPart);
    // Results that are not wanted may be null, and the path may lack the leading backslash and end
    // with one.
    EXPECT_TRUE(GetDiskFreeSpaceEx("sd card\\", nullptr, &total, nullptr));
    EXPECT_FALSE(GetDiskFreeSpaceEx("\\No Volume", &avail, &total, &freeBytes));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    MEMORYSTATUS status;
    // The structure is passed in uninitialised, so the call has to fill in dwLength itself.
    GlobalMemoryStatus(&status);
    EXPECT_EQ(status.dwLength, sizeof(MEMORYSTATUS));
    EXPECT_GT(status.dwTotalPhys, 0u);
    EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
}

}  // namespace files_test
