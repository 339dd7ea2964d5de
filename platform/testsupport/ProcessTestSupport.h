// What the tests that start programs share: running a program to its end, waiting for a condition,
// and finding the processes that still run on a device folder (host programs started directly or
// through activation).
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/process.h"
#include "platform/threads/sync.h"

namespace kelptest {

// Runs a program to its end; its exit code, or -1 when it could not run or did not end in 30 s.
inline int RunProgram(const CString& program, const std::vector<CString>& args) {
    HANDLE process = platform::StartProgram(program, args);
    if (process == nullptr) return -1;
    DWORD code = 0;
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
        TerminateProcess(process, 1);
        code = static_cast<DWORD>(-1);
    }
    CloseHandle(process);
    return static_cast<int>(code);
}

// Polls until done() holds; false when it still does not after the limit.
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A TCP socket bound to the port on every address, as the logger's servers bind theirs; -1 when
// the port is taken (connections of earlier servers waiting out their time do not count).
inline int BindTcpPort(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when a TCP server could listen on the port now: no socket of any process is bound to it.
inline bool TcpPortFree(int port) {
    const int fd = BindTcpPort(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The tests' port reservations: byte <port> of this file, locked by the process that took it.
inline constexpr const char* kTestPortsLockFile = "/tmp/kelptest-ports.lock";

// Locks the port's byte through the descriptor of kTestPortsLockFile (an open-file-description
// lock, held until that description is closed); false when another description holds it.
inline bool LockTestPortByte(int fd, long port) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(port);
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Reserves the port for this process among the tests running on the machine, until the process
// ends. False when another process holds it or this one took it already. Without the file, every
// port counts as reserved.
inline bool ReserveTestPort(long port) {
    static std::mutex lock;
    static std::set<long> taken;
    static const int fd = ::open(kTestPortsLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    std::lock_guard<std::mutex> guard(lock);
    if (taken.count(port) != 0) return false;
    if (fd >= 0 && !LockTestPortByte(fd, port)) return false;
    taken.insert(port);
    return true;
}

// A port below the system's range for outgoing connections that no socket holds now, or -1. Like
// the logger's fixed ports, the system never hands it out by itself, so it stays free for a test
// that checks it over several steps while other tests open connections (a free port of that range
// may become any connection's local port a moment later). It is reserved for the process too: a
// test running at the same time never takes it, also while a server that listens again only after
// its connection ended leaves it unbound for a while. (A port found in use stays reserved: it is
// not tried again.)
inline long UnassignedTcpPort() {
    long low = 32768;
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        long first = 0;
        if (range >> first && first > 2048) low = first;
    }
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<long> ports(low / 2, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const long port = ports(pick);
        if (ReserveTestPort(port) && TcpPortFree(static_cast<int>(port))) return port;
    }
    return -1;
}

// Holds a fixed TCP port for one test across processes: tests of other runs on the same machine that
// need the same port (a component's default listening port) wait for each other instead of talking
// to each other's servers. The lock is held once the port is also free: a server the previous
// holder left listening (closed after its lock was let go, or kept by a program it started that
// inherited the socket) would take this test's clients. held() is false when the port stayed
// taken for the whole limit.
class ScopedPortLock {
public:
    explicit ScopedPortLock(int port, int milliseconds = 120000)
        : m_fd(::open(("/tmp/kelptest-port-" + std::to_string(port) + ".lock").c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        // Taking a lock this descriptor already holds succeeds again.
        m_held = m_fd >= 0 && WaitUntil(
                                  [this, port] { return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && TcpPortFree(port); },
                                  milliseconds);
    }
    ~ScopedPortLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    ScopedPortLock(const ScopedPortLock&) = delete;
    ScopedPortLock& operator=(const ScopedPortLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

// A file of the process's /proc folder; empty when it cannot be read. Plain reads: the process may
// end meanwhile, and a stream would turn the failing read into an exception.
inline std::string ReadProcFile(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// True once the process has ended (a zombie its parent has not collected yet counts as ended).
inline bool ProcessGone(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = ReadProcFile(pid, "stat");
    const size_t close = stat.rfind(')');
    if (stat.empty()) return true;
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X' || stat[close + 2] == 'x');
}

// The resident size of a process in kB (VmRSS of its status), 0 when unknown.
inline long ResidentKb(pid_t pid) {
    const std::string status = ReadProcFile(pid, "status");
    const size_t at = status.find("\nVmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 7, nullptr, 10);
}

// The live processes other than this one whose environment names the device folder
// (KELPSTREAM_DEVICE=<folder>), only those of the program `program` when it is given.
inline std::vector<pid_t> DeviceProcesses(const std::string& folder, const std::string& program = std::string()) {
    std::vector<pid_t> found;
    const std::string needle = "KELPSTREAM_DEVICE=" + folder;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == ::getpid()) continue;
        if (!program.empty() && ReadProcFile(pid, "comm") != program + "\n") continue;
        const std::string environ = ReadProcFile(pid, "environ");
        size_t at = 0;
        while ((at = environ.find(needle, at)) != std::string::npos) {
            const size_t end = at + needle.size();
            if ((at == 0 || environ[at - 1] == '\0') && (end == environ.size() || environ[end] == '\0')) {
                if (!ProcessGone(pid)) found.push_back(pid);
                break;
            }
            at = end;
        }
    }
    ::closedir(proc);
    return found;
}

// Runs work() in a forked child whose files may grow to maxFileBytes at the most: a write past it
// fails as on a full medium (SIGXFSZ is ignored, the write gives EFBIG). What work() returns is the
// child's report; nullopt when the child did not end normally with its whole report sent.
inline std::optional<std::string> RunUnderFileSizeLimit(rlim_t maxFileBytes, const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{maxFileBytes, maxFileBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string report = work();
        size_t sent = 0;
        while (sent < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + sent, report.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(1);
            sent += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return report;
}

}  // namespace kelptest
