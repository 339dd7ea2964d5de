// What the tests of atomic writes share: a writer in a child process that stops in its next atomic
// write after the temporary has been written and flushed, just before the rename (where a kill or a
// power cut leaves the temporary behind), and the leftovers of a folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace kelptest {

class StoppedWriter {
public:
    // Forks a child that runs `write` (its result is the child's exit code); the child's first
    // atomic write stops before its rename until Release() or Kill().
    explicit StoppedWriter(const std::function<int()>& write) {
        int toParent[2] = {-1, -1}, toChild[2] = {-1, -1};
        if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            s_report = toParent[1];
            s_release = toChild[0];
            platform::SetAtomicWriteHookForTest(&Stop);
            ::_exit(write());
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        m_report = toParent[0];
        m_release = toChild[1];
    }
    ~StoppedWriter() {
        Kill();
        if (m_report >= 0) ::close(m_report);
        if (m_release >= 0) ::close(m_release);
    }
    StoppedWriter(const StoppedWriter&) = delete;
    StoppedWriter& operator=(const StoppedWriter&) = delete;

    // The host path of the writer's temporary once it has stopped; empty when it ended without
    // stopping or did not stop within the limit.
    std::string WaitUntilStopped(int milliseconds = 30000) {
        std::string path;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (m_report >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            pollfd p{m_report, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char c = 0;
            const ssize_t n = ::read(m_report, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::string();
            if (c == '\n') return path;
            path += c;
        }
        return path;
    }

    // Ends the writer as a kill would (SIGKILL) and collects it.
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        Collect();
    }

    // Lets the writer go on with its rename; its exit code once it has ended (-1: it did not end
    // normally within the limit).
    int Release() {
        if (m_pid <= 0) return -1;
        const char go = 1;
        if (::write(m_release, &go, 1) != 1) return -1;
        return Collect();
    }

private:
    static void Stop(const std::string& temporary) {
        platform::SetAtomicWriteHookForTest(nullptr);  // later writes of the child run through
        const std::string line = temporary + "\n";
        if (::write(s_report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(98);
        char c = 0;
        ssize_t n;
        while ((n = ::read(s_release, &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) ::_exit(99);  // the test went away: never rename on its behalf
    }

    int Collect() {
        int status = 0;
        const pid_t pid = m_pid;
        const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30000);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        m_pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static inline int s_report = -1;
    static inline int s_release = -1;
    pid_t m_pid = -1;
    int m_report = -1;
    int m_release = -1;
};

// The names in the host folder that start with the prefix of atomic-write temporaries (or another).
inline std::vector<std::string> TemporariesIn(const std::string& hostFolder,
                                              const std::string& prefix = platform::kAtomicTempPrefix) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(hostFolder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

}  // namespace kelptest
