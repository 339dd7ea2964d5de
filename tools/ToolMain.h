// The start of a service program's window: Qt's offscreen platform when there is no display, the
// device folder, the milliseconds from the program's start to its first paint on standard output,
// and with "--exit-after-first-paint" an end right after that paint (for start-up figures).
#pragma once

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "gui/shell/ProgramApplication.h"
#include "platform/device/device.h"

namespace tools {

inline const auto g_programStart = std::chrono::steady_clock::now();

inline long long ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_programStart)
        .count();
}

class FirstPaintReport : public QObject {
public:
    explicit FirstPaintReport(bool exitAfter) : m_exitAfter(exitAfter) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            std::printf("[%6lld ms] first screen painted\n", ElapsedMs());
            std::fflush(stdout);
            if (m_exitAfter) QTimer::singleShot(0, [] { QApplication::quit(); });
        }
        return QObject::eventFilter(o, e);
    }

private:
    bool m_exitAfter;
    bool m_seen = false;
};

// Runs the program: run(app, report) makes and shows its window (installing report on it) and
// returns app.exec()'s result.
inline int RunTool(const char* name, int argc, char** argv,
                   const std::function<int(QApplication&, FirstPaintReport&)>& run) {
    bool exitAfterPaint = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--exit-after-first-paint") == 0) exitAfterPaint = true;
    platform::EnsureDeviceFolder();
    gui::CProgramApplication program(argc, argv);
    QApplication& app = program.App();
    std::printf("[%6lld ms] %s started\n", ElapsedMs(), name);
    std::fflush(stdout);
    FirstPaintReport report(exitAfterPaint);
    const int code = run(app, report);
    std::printf("%s: ended\n", name);
    return code;
}

}  // namespace tools
