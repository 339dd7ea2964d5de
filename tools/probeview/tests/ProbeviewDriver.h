// Drives the program probeview from a test: starts it offscreen on the test's device folder with
// its control socket (KELPSTREAM_PROBEVIEW_CONTROL), sends the commands of ProbeviewCommands.h and
// reads their answers, the texts shown and the picture, and ends it (SIGTERM, then SIGKILL after
// 30 s). Its standard output and error go to "probeview.log" in the device folder. The texts and
// pictures are read as deckscreen's driver reads them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "gui/deckscreen/tests/DeckscreenDriver.h"
#include "platform/device/device.h"
#include "platform/runtime/process.h"
#include "platform/testsupport/ProcessTestSupport.h"

extern char** environ;

namespace probeviewtest {

using deckdriver::ShownLine;

class ProbeviewProgram {
public:
    ProbeviewProgram() = default;
    ~ProbeviewProgram() { Stop(); }
    ProbeviewProgram(const ProbeviewProgram&) = delete;
    ProbeviewProgram& operator=(const ProbeviewProgram&) = delete;

    // Starts "\Windows\probeview.exe" and connects to its socket; false when it does not come up.
    bool Start(int limitMs = 60000) {
        const std::string folder = platform::DeviceFolder();
        m_socketPath = folder + "/probeview-control.sock";
        m_logPath = folder + "/probeview.log";
        const std::string program = platform::ResolveProgram("\\Windows\\probeview.exe");
        if (program.empty()) return false;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("KELPSTREAM_PROBEVIEW_", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("KELPSTREAM_PROBEVIEW_CONTROL=" + m_socketPath);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = program;
        char* argv[] = {arg0.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int failed = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            m_pid = -1;
            return false;
        }
        if (!kelptest::WaitUntil([&] { return Log().find("control socket") != std::string::npos || Ended(); }, limitMs) ||
            Ended())
            return false;
        return Connect();
    }

    // The control socket a probeview started by another program (the diagnostics menu) serves when
    // it inherits KELPSTREAM_PROBEVIEW_CONTROL set to this path.
    static std::string AttachSocketPath() { return platform::DeviceFolder() + "/probeview-control.sock"; }
    // Connects to that program's socket; false when it does not come up within limitMs. Stop does
    // not end such a program: its starter's test does.
    bool Attach(int limitMs = 60000) {
        m_socketPath = AttachSocketPath();
        m_logPath = platform::DeviceFolder() + "/probeview.log";
        return kelptest::WaitUntil([&] { return Connect(); }, limitMs);
    }

    // Sends one command and returns its answer line ("" when none came within limitMs).
    std::string Command(const std::string& line, int limitMs = 60000) {
        if (m_fd < 0) return std::string();
        const std::string out = line + "\n";
        if (::send(m_fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return std::string();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const size_t end = m_input.find('\n');
            if (end != std::string::npos) {
                std::string answer = m_input.substr(0, end);
                m_input.erase(0, end + 1);
                return answer;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0) return std::string();
            m_input.append(buffer, static_cast<size_t>(got));
        }
    }

    std::vector<ShownLine> Texts() {
        const std::string path = platform::DeviceFolder() + "/probeview-texts.txt";
        if (Command("texts " + path).rfind("ok ", 0) != 0) return {};
        return deckdriver::ParseTexts(deckdriver::ReadWholeFile(path));
    }

    QImage Snapshot() {
        const std::string path = platform::DeviceFolder() + "/probeview-snapshot.png";
        if (Command("snapshot " + path) != "ok") return QImage();
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }

    // Waits until the window named is the topmost and shows a text for which match holds; the
    // texts last read in *texts.
    bool WaitFor(const std::string& window, const std::function<bool(const std::vector<ShownLine>&)>& match,
                 std::vector<ShownLine>* texts, int limitMs = 60000) {
        return kelptest::WaitUntil(
            [&] {
                if (Command("window") != "ok " + window) return false;
                *texts = Texts();
                return match(*texts);
            },
            limitMs);
    }

    std::string Log() const { return deckdriver::ReadWholeFile(m_logPath); }

    bool Ended() {
        if (m_pid <= 0) return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exitStatus = status;
            m_pid = -1;
            return true;
        }
        return false;
    }

    // Waits for the program to end by itself; true when it ended with exit code 0.
    bool WaitEnded(int limitMs = 30000) {
        if (!kelptest::WaitUntil([&] { return Ended(); }, limitMs)) return false;
        return WIFEXITED(m_exitStatus) && WEXITSTATUS(m_exitStatus) == 0;
    }

    // Ends the program (SIGTERM; SIGKILL when it has not ended after 30 s). true when it ended
    // with exit code 0.
    bool Stop() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_pid <= 0) return WIFEXITED(m_exitStatus) && WEXITSTATUS(m_exitStatus) == 0;
        ::kill(m_pid, SIGTERM);
        if (!kelptest::WaitUntil([&] { return Ended(); }, 30000)) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return false;
        }
        return WIFEXITED(m_exitStatus) && WEXITSTATUS(m_exitStatus) == 0;
    }

private:
    bool Connect() {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof(address.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_exitStatus = 0;
    int m_fd = -1;
    std::string m_input;
    std::string m_socketPath;
    std::string m_logPath;
};

inline const ShownLine* FindText(const std::vector<ShownLine>& texts, const std::string& name, const std::string& text) {
    for (const ShownLine& t : texts)
        if ((name.empty() || t.name == name) && t.text == text) return &t;
    return nullptr;
}
inline const ShownLine* FindNamed(const std::vector<ShownLine>& texts, const std::string& name) {
    for (const ShownLine& t : texts)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace probeviewtest
