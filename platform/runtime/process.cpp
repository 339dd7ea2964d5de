/*
 * Resolves device paths to host executables, starts them with posix_spawn and exposes each one as
 * a process handle that becomes signalled when the program ends. StartProgram and CreateProcess
 * both go through ResolveProgram and Spawn, and then register the resulting ProcessObject as a
 * handle. Spawn gives each object a detached reaper thread, which waits for the child, stores its
 * exit code and signals the object. The handle functions look the same object up again, so the
 * reaper and its callers share the exit code and the termination flags under the object's lock.
 */
#include "platform/runtime/process.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/runtime/toolhelp.h"

extern char** environ;

namespace platform {

namespace {

// The object behind a process handle: signalled when the program has ended.
class ProcessObject : public SyncObject {
public:
    ProcessObject(SlotRef slot, pid_t pid) : SyncObject(std::move(slot), true), m_pid(pid) {}

    pid_t pid() const { return m_pid; }
    // Gives STILL_ACTIVE until Reap has collected the child, so the value is final only once the
    // object is signalled.
    DWORD exitCode() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_exitCode;
    }

    // On the reaper thread: waits for the program to end, then collects it. The zombie is only
    // reaped under the lock, so TerminateProcess never signals a recycled process id.
    void Reap() {
        siginfo_t info;
        for (;;) {
            std::memset(&info, 0, sizeof(info));
            // WNOWAIT leaves the ended child as a zombie, so its process id stays reserved until
            // the waitpid under the lock. The long wait itself runs without the lock, otherwise
            // exitCode and Terminate would block for the program's whole life.
            if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) == 0) break;
            if (errno != EINTR) break;  // ECHILD: someone else reaped it; treat as ended
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            int status = 0;
            pid_t r;
            do {
                r = ::waitpid(m_pid, &status, 0);
            } while (r < 0 && errno == EINTR);
            // A normal exit keeps its own status even if Terminate was called, which covers a
            // program that finished just before the kill arrived.
            if (r == m_pid && WIFEXITED(status)) {
                m_exitCode = static_cast<DWORD>(WEXITSTATUS(status));
            } else if (r == m_pid && WIFSIGNALED(status)) {
                // Death by signal reports the code given to Terminate if there was one, otherwise
                // 128 plus the signal number: an outside SIGTERM (15) gives 143.
                m_exitCode = m_terminated ? m_terminateCode : 128u + static_cast<DWORD>(WTERMSIG(status));
            } else {
                m_exitCode = m_terminated ? m_terminateCode : 1u;
            }
            m_ended = true;
        }
        // Signals only after the exit code is stored, so a thread woken by the handle reads the
        // final code and not STILL_ACTIVE.
        Signal();
    }

    void Terminate(UINT code) {
        std::lock_guard<std::mutex> g(m_lock);
        // The first call decides the exit code; later calls, and calls after the child was
        // collected, change nothing and send no signal.
        if (m_ended || m_terminated) return;
        m_terminated = true;
        m_terminateCode = code;
        ::kill(m_pid, SIGKILL);
    }

private:
    const pid_t m_pid;
    std::mutex m_lock;
    DWORD m_exitCode = STILL_ACTIVE;
    bool m_ended = false;
    bool m_terminated = false;
    DWORD m_terminateCode = 0;
};

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// folder/name, or the executable entry of folder whose name matches without regard to case.
std::string FindProgramNoCase(const std::string& folder, const std::string& name) {
    return platform::FindEntryNoCase(folder, name, IsExecutableFile);
}

}  // namespace

// Lists the folders to search in order of precedence: the environment override, taken as one
// folder, then the folder of the running executable, then the bin folder beside the one holding
// the module that contains this function.
std::vector<std::string> ProgramFolders() {
    std::vector<std::string> folders;
    if (const char* env = std::getenv("KELPSTREAM_BIN"); env && *env) folders.push_back(env);
    std::string self = HostRealPath("/proc/self/exe");
    if (!self.empty()) folders.push_back(HostDirName(self));
    Dl_info info;
    if (::dladdr(reinterpret_cast<const void*>(&ProgramFolders), &info) != 0 && info.dli_fname != nullptr) {
        std::string lib = HostRealPath(info.dli_fname);
        // Strips the file name and its folder: /opt/x/lib/libr.so gives /opt/x/bin.
        if (!lib.empty()) folders.push_back(HostDirName(HostDirName(lib)) + "/bin");
    }
    return folders;
}

namespace {

DWORD ErrorFromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

// Starts the program at host path `path`; the new process object, or nullptr with the error set.
std::shared_ptr<ProcessObject> Spawn(const std::string& path, const std::vector<CString>& args,
                                     ProgramStart how = ProgramStart::Attached) {
    // The slot is obtained before anything is started, so running out of slots cannot leave a
    // child without an object.
    SlotRef slot = SyncObject::MakeSignalSlot();
    if (!slot.valid()) return nullptr;  // the error is set

    std::vector<std::string> argStrings;
    argStrings.push_back(path);
    for (const CString& a : args) argStrings.push_back(a.str());
    // The pointers are taken only after argStrings is complete, because a later push_back could
    // move the strings and leave them dangling. The same holds for envStrings and envp below.
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child works on this process's device folder, whatever its environment said.
    std::vector<std::string> envStrings;
    const std::string deviceVar = "KELPSTREAM_DEVICE=";
    // The prefix compared includes the '=', so a variable whose name merely begins with
    // KELPSTREAM_DEVICE is passed on.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, deviceVar.c_str(), deviceVar.size()) != 0) envStrings.push_back(*e);
    envStrings.push_back(deviceVar + DeviceFolder());
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise be inherited through the spawn; the child starts
    // with an empty mask and default actions.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A detached program gets its own session and /dev/null as its standard streams, so it does
    // not depend on this process's terminal. An attached one inherits both.
    if (how == ProgramStart::Detached) {
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns the error number instead of setting errno, hence the translation of
        // rc.
        SetLastError(ErrorFromErrno(rc));
        return nullptr;
    }

    auto obj = std::make_shared<ProcessObject>(std::move(slot), pid);
    try {
        // The thread holds its own reference, so the object outlives its handles and the child is
        // still reaped after they have all been closed.
        std::thread([obj]() mutable {
            obj->Reap();
            obj.reset();
        }).detach();
    } catch (const std::system_error&) {
        // Without a reaper the handle could never be signalled: do not leave the program running.
        obj->Terminate(1);
        // Reaping here on the calling thread collects the killed child, so no zombie remains.
        obj->Reap();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return obj;
}

std::shared_ptr<ProcessObject> LookupProcess(HANDLE h) {
    auto p = LookupHandleAs<ProcessObject>(h);
    if (!p) SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

}  // namespace

// Tries the path on the device first. Failing that, a bare name or one directly under Windows is
// looked up without its .exe ending in the program folders: \Windows\Foo.exe searches for "Foo",
// while \Windows\Sub\Foo.exe yields an empty string.
std::string ResolveProgram(const CString& devicePath) {
    const std::string& p = devicePath.str();
    if (p.empty()) return std::string();
    std::string host = DevicePathToHost(devicePath);
    if (IsExecutableFile(host)) return host;

    std::vector<std::string> parts;
    std::string current;
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    if (parts.empty() || parts.size() > 2) return std::string();
    if (parts.size() == 2 && ::strcasecmp(parts[0].c_str(), "Windows") != 0) return std::string();
    const std::string& name = parts.back();
    // The length must exceed 4 so that a plain ".exe", whose stem would be empty, is refused.
    if (name.size() <= 4 || ::strcasecmp(name.c_str() + name.size() - 4, ".exe") != 0) return std::string();
    const std::string stem = name.substr(0, name.size() - 4);
    // Names such as "..exe" and "...exe" leave a stem that means a folder itself or its parent.
    if (stem == "." || stem == "..") return std::string();
    for (const std::string& folder : ProgramFolders()) {
        std::string candidate = FindProgramNoCase(folder, stem);
        if (!candidate.empty()) return candidate;
    }
    return std::string();
}

// Splits at blanks outside quotes and drops the quotes, which may open in mid-word: a"b c"d is the
// single word ab cd. A backslash has no special meaning, and an unclosed quote runs to the end of
// the text.
std::vector<CString> SplitCommandLine(const CString& commandLine) {
    std::vector<CString> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : commandLine.str()) {
        if (c == '"') {
            quoted = !quoted;
            // Marks a word as begun even without characters, so "" yields an empty argument.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord) words.emplace_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.emplace_back(word);
    return words;
}

HANDLE StartProgram(const CString& devicePath, const std::vector<CString>& args, DWORD* processId, ProgramStart how) {
    std::string path = ResolveProgram(devicePath);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto obj = Spawn(path, args, how);
    if (!obj) return nullptr;
    if (processId) *processId = static_cast<DWORD>(obj->pid());
    return RegisterHandle(obj);
}

}  // namespace platform

BOOL CreateProcess(LPCTSTR lpApplicationName, LPTSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                   BOOL, DWORD dwCreationFlags, LPVOID, LPCTSTR, LPSTARTUPINFO,
                   LPPROCESS_INFORMATION lpProcessInformation) {
    // Spawn starts the program running at once, so a suspended start is refused before anything is
    // launched.
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::vector<CString> args = platform::SplitCommandLine(CString(lpCommandLine));
    CString program;
    // With an application name, every word of the command line is passed on as an argument.
    // Without one, the first word names the program and is removed from the arguments.
    if (lpApplicationName != nullptr && *lpApplicationName != '\0') {
        program = lpApplicationName;
    } else if (!args.empty()) {
        program = args.front();
        args.erase(args.begin());
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = platform::ResolveProgram(program);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    auto obj = platform::Spawn(path, args);
    if (!obj) return FALSE;
    HANDLE hProcess = platform::RegisterHandle(obj);
    if (lpProcessInformation != nullptr) {
        lpProcessInformation->hProcess = hProcess;
        // A second handle to the same object stands in for the main thread; the caller has to
        // close both.
        lpProcessInformation->hThread = platform::RegisterHandle(obj);
        lpProcessInformation->dwProcessId = static_cast<DWORD>(obj->pid());
        lpProcessInformation->dwThreadId = static_cast<DWORD>(obj->pid());
    } else {
        // Closing the handle does not stop the program, since the reaper thread still holds the
        // object.
        CloseHandle(hProcess);
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto p = platform::LookupProcess(hProcess);
    if (!p) return FALSE;
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = p->exitCode();
    return TRUE;
}

// Succeeds for a program that has already ended, too. The kill is not waited for, so
// GetExitCodeProcess may still report STILL_ACTIVE until the handle is signalled.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto p = platform::LookupProcess(hProcess);
    if (!p) return FALSE;
    p->Terminate(uExitCode);
    return TRUE;
}

// Returns the id stored at the start, even after the program has ended; 0 means the handle is not
// a process.
DWORD GetProcessId(HANDLE hProcess) {
    auto p = platform::LookupProcess(hProcess);
    return p ? static_cast<DWORD>(p->pid()) : 0;
}
