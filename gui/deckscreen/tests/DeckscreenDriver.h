// Drives the program deckscreen from a test: starts it offscreen on the test's device folder with
// its control socket (and, when asked, its timing log), sends control commands and reads their
// answers, reads the texts and the picture of the screen, and ends it (SIGTERM, then SIGKILL after
// 30 s). Its standard output and error go to a log file in the device folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/runtime/process.h"
#include "platform/testsupport/ProcessTestSupport.h"

extern char** environ;

namespace deckdriver {

// A text the screen shows (one line of the texts command).
struct ShownLine {
    QRect rect;
    std::string name;
    std::string text;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

inline std::vector<ShownLine> ParseTexts(const std::string& content) {
    std::vector<ShownLine> lines;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (int i = 0; i < 5; ++i) {
            const size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        if (fields.size() != 5) continue;
        ShownLine shown;
        shown.rect = QRect(std::stoi(fields[0]), std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]));
        shown.name = fields[4];
        shown.text = Unescaped(line.substr(start));
        lines.push_back(shown);
    }
    return lines;
}

// What a step expects shown: a text (or, with prefix set, a text that starts with it), and the
// name of the control that shows it when that matters.
struct Expected {
    const char* text;
    const char* name = nullptr;
    bool prefix = false;
};

inline const ShownLine* FindShown(const std::vector<ShownLine>& texts, const Expected& e) {
    for (const ShownLine& t : texts) {
        const bool same = e.prefix ? t.text.rfind(e.text, 0) == 0 : t.text == e.text;
        if (same && (e.name == nullptr || t.name == e.name)) return &t;
    }
    return nullptr;
}

class Deckscreen;
// Waits until the screen is idle and shows every expected text (some come with a component's
// answer); texts holds the last read. The failure lists what the screen shows.
::testing::AssertionResult WaitForShown(Deckscreen& screen, const std::vector<Expected>& shown,
                                        std::vector<ShownLine>& texts, int limitMs = 60000);

// The milliseconds of the last timing line "screen <event> NAME after N ms" from offset on; -1
// while there is none.
inline long long TimingAfter(const std::string& log, size_t offset, const std::string& event) {
    const std::string marker = "timing: screen " + event + " ";
    const size_t at = log.rfind(marker);
    if (at == std::string::npos || at < offset) return -1;
    const size_t after = log.find(" after ", at);
    const size_t eol = log.find('\n', at);
    if (after == std::string::npos || eol == std::string::npos || after > eol) return -1;
    return std::atoll(log.c_str() + after + 7);
}

// The longest stall the timing log reports from offset on.
inline long long LongestStallAfter(const std::string& log, size_t offset) {
    long long longest = 0;
    const std::string marker = "timing: stall ";
    for (size_t at = log.find(marker, offset); at != std::string::npos; at = log.find(marker, at + 1))
        longest = std::max(longest, std::atoll(log.c_str() + at + marker.size()));
    return longest;
}

// Whether the picture shows ink in the rectangle: pixels of two different brightnesses (a text's
// strokes on its background; white on the strips' grey differs by about 60).
inline bool HasInk(const QImage& picture, const QRect& rect) {
    int darkest = 255, brightest = 0;
    const QRect r = rect & picture.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const int g = qGray(picture.pixel(x, y));
            darkest = std::min(darkest, g);
            brightest = std::max(brightest, g);
        }
    }
    return !r.isEmpty() && brightest - darkest > 40;
}

// A GUI program of the logger driven through its control socket: started offscreen on the test's
// device folder with the socket's path in its environment variable (the test's own variables of
// that kind left out), its output in a log file of the device folder; commands and their answer
// lines; ended with SIGTERM, then SIGKILL after 30 s.
class ControlledProgram {
public:
    struct Launch {
        std::string program;          // the host path of the program
        std::string controlVariable;  // the variable that names the control socket
        std::string socketName;       // in the device folder
        std::string logName;          // in the device folder
        std::string readyMarker;      // the output line part that says the socket is served
        std::vector<std::string> dropPrefixes;  // the test's variables not handed on
        std::vector<std::string> extraEnv;
    };

    ControlledProgram() = default;
    ~ControlledProgram() { Stop(); }
    ControlledProgram(const ControlledProgram&) = delete;
    ControlledProgram& operator=(const ControlledProgram&) = delete;

    // Starts the program and connects once its output shows the ready marker; false when it does
    // not come up within limitMs.
    bool StartProgram(const Launch& launch, int limitMs) {
        const std::string folder = platform::DeviceFolder();
        m_socketPath = folder + "/" + launch.socketName;
        m_logPath = folder + "/" + launch.logName;
        if (launch.program.empty()) return false;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool drop = entry.rfind("QT_QPA_PLATFORM=", 0) == 0;
            for (const std::string& prefix : launch.dropPrefixes) drop = drop || entry.rfind(prefix, 0) == 0;
            if (!drop) env.push_back(entry);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back(launch.controlVariable + "=" + m_socketPath);
        for (const std::string& e : launch.extraEnv) env.push_back(e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = launch.program;
        char* argv[] = {arg0.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int failed = posix_spawn(&m_pid, launch.program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            m_pid = -1;
            return false;
        }
        if (!kelptest::WaitUntil([&] { return Log().find(launch.readyMarker) != std::string::npos || Ended(); },
                                 limitMs) ||
            Ended())
            return false;
        return Connect();
    }

    // Connects to the control socket of a program that another program started with the socket's
    // path in its environment (Stop then only lets the connection go); false when it is not
    // served within limitMs.
    bool Attach(const std::string& socketPath, int limitMs = 60000) {
        m_socketPath = socketPath;
        return kelptest::WaitUntil([&] { return Connect(); }, limitMs);
    }

    // Sends one command and returns its answer line ("" when none came within limitMs).
    std::string Command(const std::string& line, int limitMs = 70000) {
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
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0) return std::string();
            m_input.append(buffer, static_cast<size_t>(got));
        }
    }

    // The texts the "texts" command writes, and the picture "snapshot" writes, through files of
    // these names in the device folder.
    std::vector<ShownLine> ReadTexts(const std::string& name) {
        const std::string path = platform::DeviceFolder() + "/" + name;
        if (Command("texts " + path).rfind("ok ", 0) != 0) return {};
        return ParseTexts(ReadWholeFile(path));
    }
    QImage ReadSnapshot(const std::string& name) {
        const std::string path = platform::DeviceFolder() + "/" + name;
        if (Command("snapshot " + path) != "ok") return QImage();
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }

    std::string Log() const { return ReadWholeFile(m_logPath); }
    pid_t Pid() const { return m_pid; }
    // The wait status of the program once Ended() saw it end.
    int ExitStatus() const { return m_exitStatus; }
    const std::string& SocketPath() const { return m_socketPath; }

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

    // Ends the program (SIGTERM; SIGKILL when it has not ended after 30 s). true when it ended by
    // itself with exit code 0.
    bool Stop() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_pid <= 0) return m_exitStatus == 0;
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
    int m_exitStatus = 0;  // a wait status
    int m_fd = -1;
    std::string m_input;
    std::string m_socketPath;
    std::string m_logPath;
};

class Deckscreen : public ControlledProgram {
public:
    // Starts deckscreen with its control socket in the device folder (and its timing log when
    // timing is set) and connects once its home screen is up. false when it does not come up.
    bool Start(bool timing, int limitMs = 90000) {
        // $KELP_TEST_DECKSCREEN: another build of the program (one without sanitizers, to measure it).
        const char* other = std::getenv("KELP_TEST_DECKSCREEN");
        Launch launch;
        launch.program = other != nullptr && *other != '\0' ? other : platform::ResolveProgram("\\Windows\\deckscreen.exe");
        launch.controlVariable = "KELPSTREAM_GUI_CONTROL";
        launch.socketName = "gui-control.sock";
        launch.logName = "deckscreen.log";
        launch.readyMarker = "home screen shown";
        launch.dropPrefixes = {"KELPSTREAM_GUI_"};
        if (timing) launch.extraEnv.push_back("KELPSTREAM_GUI_TIMING=1");
        return StartProgram(launch, limitMs);
    }

    std::vector<ShownLine> Texts() { return ReadTexts("gui-texts.txt"); }
    QImage Snapshot(const std::string& name = "gui-snapshot.png") { return ReadSnapshot(name); }
};

inline ::testing::AssertionResult WaitForShown(Deckscreen& screen, const std::vector<Expected>& shown,
                                               std::vector<ShownLine>& texts, int limitMs) {
    const bool ok = kelptest::WaitUntil(
        [&] {
            if (screen.Command("idle") != "ok") return false;
            texts = screen.Texts();
            for (const Expected& e : shown)
                if (FindShown(texts, e) == nullptr) return false;
            return true;
        },
        limitMs);
    if (ok) return ::testing::AssertionSuccess();
    std::string all;
    for (const ShownLine& t : texts) all += "  " + t.name + ": " + t.text + "\n";
    return ::testing::AssertionFailure() << "the screen does not show what the step expects; it shows\n" << all;
}

}  // namespace deckdriver
