// The Qt application of a program of the device (deckscreen, benchlink, probeview, the service
// programs and tools): on the offscreen platform when there is no display, and ended only once
// the threads Qt painted on have left the process.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace gui {

// Qt paints large areas on the threads of its pool. Deleting the application waits for them only
// until each has signalled its end; each thread then still frees its own data. A process that
// exits within that moment leaves that data half freed, which the leak checker of a sanitized
// build reports (and fails the program's exit code with): so this waits, at most maxMs, until the
// pool's threads are gone from the process.
inline void WaitForPooledThreadsToEnd(int maxMs = 10000) {
    const auto pooledThreadRuns = [] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "Thread (pooled)") return true;
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (pooledThreadRuns() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class CProgramApplication {
public:
    // argc must outlive the application (main's own).
    CProgramApplication(int& argc, char** argv) {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
            std::getenv("WAYLAND_DISPLAY") == nullptr)
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    ~CProgramApplication() {
        m_app.reset();
        WaitForPooledThreadsToEnd();
    }
    CProgramApplication(const CProgramApplication&) = delete;
    CProgramApplication& operator=(const CProgramApplication&) = delete;

    QApplication& App() { return *m_app; }

private:
    std::unique_ptr<QApplication> m_app;
};

}  // namespace gui
