// deckscreen: the logger's touch-screen program.
//
// Works on the device folder the other programs use ($KELPSTREAM_DEVICE, else the build's default).
// A real window when a display is there; without one ($DISPLAY and $WAYLAND_DISPLAY unset, and no
// QT_QPA_PLATFORM chosen) it runs on Qt's offscreen platform. Each start-up line is printed to
// standard output as it is shown, with the milliseconds since the program started, and so is the
// moment the home screen is up. SIGUSR1 writes a PNG of the screen to $KELPSTREAM_SNAPSHOT (default
// <device folder>/deckscreen.png). SIGINT and SIGTERM end the program cleanly: start-up is stopped
// where it is, the threads are joined and the components are let go, so their hosts end too.
//
// The board's watchdog restarts the board when it expires: the program then ends the same way (the
// hosts end with it) and, with $KELPSTREAM_BOARD_RESTART set to 1 (scripts/run.sh sets it), starts
// itself again in the same process, whose start-up reads the reason the watchdog left; without it,
// it exits with code 3. A watcher thread looks at the watchdog once a second (the check reads the
// board's state, which the GUI thread never waits for).
//
// Two test hooks, absent unless their variable is set: KELPSTREAM_GUI_CONTROL names the owner-only
// Unix socket of the control commands (GuiCommands.h), served on the GUI thread; with
// KELPSTREAM_GUI_TIMING=1 the timing lines of GuiTiming.h go to standard error.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gui/deckscreen/DeckscreenApp.h"
#include "gui/deckscreen/DeckscreenDlg.h"
#include "gui/deckscreen/ControlSocket.h"
#include "gui/deckscreen/GuiCommands.h"
#include "gui/deckscreen/GuiTiming.h"
#include "gui/shell/ProgramApplication.h"
#include "gui/shell/SignalNotifier.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"

namespace {

const auto g_programStart = std::chrono::steady_clock::now();

long long ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_programStart)
        .count();
}

// The exit code that tells scripts/run.sh the board restarted.
constexpr int kBoardRestartCode = 3;

// Looks at the board's watchdog once a second and calls onExpired (once, on its own thread) when it
// expired after the watcher started. Stops and joins on destruction.
class WatchdogWatcher {
public:
    explicit WatchdogWatcher(std::function<void()> onExpired) : m_onExpired(std::move(onExpired)) {
        // An expiry left from before this start counts as seen.
        m_seen = platform::simboard::WatchdogExpiries();
        m_thread = std::thread([this] { Run(); });
    }
    ~WatchdogWatcher() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    WatchdogWatcher(const WatchdogWatcher&) = delete;
    WatchdogWatcher& operator=(const WatchdogWatcher&) = delete;

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; })) {
            lock.unlock();
            const bool expired = platform::simboard::WatchdogExpiries() != m_seen;
            lock.lock();
            if (expired && !m_stop) {
                m_onExpired();
                return;
            }
        }
    }

    std::function<void()> m_onExpired;
    DWORD m_seen = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

std::string SnapshotPath() {
    const char* path = std::getenv("KELPSTREAM_SNAPSHOT");
    if (path != nullptr && *path != '\0') return path;
    return platform::DeviceFolder() + "/deckscreen.png";
}

// One run of the program, from its start to its end; its exit code.
int RunProgram(int argc, char** argv) {
    platform::EnsureDeviceFolder();

    gui::CProgramApplication program(argc, argv);
    QApplication& app = program.App();
    std::printf("deckscreen: device folder %s, %s platform\n", platform::DeviceFolder().c_str(),
                QApplication::platformName().toUtf8().constData());
    std::fflush(stdout);

    CDeckscreenDlg* current = nullptr;
    bool endRequested = false;
    CSignalNotifier signalNotifier({SIGINT, SIGTERM, SIGUSR1}, [&](int signo) {
        if (signo == SIGUSR1) {
            if (current == nullptr) return;
            const std::string path = SnapshotPath();
            const bool saved = current->grab().save(QString::fromStdString(path), "PNG");
            std::printf("deckscreen: snapshot %s %s\n", path.c_str(), saved ? "written" : "failed");
            std::fflush(stdout);
        } else {
            endRequested = true;
            std::printf("deckscreen: ending (signal %d)\n", signo);
            std::fflush(stdout);
            if (current != nullptr) current->EndProgram();
        }
    });
    if (!signalNotifier.IsValid()) {
        std::perror("deckscreen: signal pipe");
        return 1;
    }

    CDeckscreenCommands commands;
    CControlSocket control;
    if (const char* path = std::getenv("KELPSTREAM_GUI_CONTROL"); path != nullptr && *path != '\0') {
        std::string error;
        if (!control.Start(path, &commands,
                           [&commands](const std::string& line, const CControlSocket::Reply& reply) {
                               commands.Serve(line, reply);
                           },
                           &error)) {
            std::fprintf(stderr, "deckscreen: control socket %s: %s\n", path, error.c_str());
            return 1;
        }
        std::printf("deckscreen: control socket %s\n", path);
        std::fflush(stdout);
    }
    std::unique_ptr<CGuiTiming> timing;
    if (const char* on = std::getenv("KELPSTREAM_GUI_TIMING"); on != nullptr && std::string(on) == "1") {
        timing = std::make_unique<CGuiTiming>([](const std::string& line) {
            std::fprintf(stderr, "[%6lld ms] timing: %s\n", ElapsedMs(), line.c_str());
            std::fflush(stderr);
        });
        timing->Start();
    }

    bool boardRestart = false;
    auto restartBoard = [&] {
        if (boardRestart) return;
        boardRestart = true;
        endRequested = true;
        std::printf("deckscreen: the watchdog expired: the board restarts\n");
        std::fflush(stdout);
        if (current != nullptr) current->EndProgram();
    };
    WatchdogWatcher watchdog([&app, &restartBoard] {
        QMetaObject::invokeMethod(&app, restartBoard, Qt::QueuedConnection);
    });

    CDeckscreenApp theApp;
    theApp.m_onDialog = [&](CDeckscreenDlg* dlg) {
        current = dlg;
        commands.SetDialog(dlg);
        if (timing) timing->SetDialog(dlg);
        if (dlg == nullptr) return;
        dlg->m_onLineShown = [](int line, const CString& text) {
            std::printf("[%6lld ms] line %d: %s\n", ElapsedMs(), line, text.GetString());
            std::fflush(stdout);
        };
        dlg->m_onScreenBuilt = [dlg] {
            std::printf("[%6lld ms] %s\n", ElapsedMs(),
                        dlg->IsScreenBuilt() ? "home screen shown" : "user interface disabled: start-up lines kept");
            std::fflush(stdout);
        };
        // A signal that came before the dialog existed.
        if (endRequested) dlg->EndProgram();
    };
    const int code = theApp.InitInstance();
    control.Stop();
    if (timing) {
        std::fprintf(stderr, "[%6lld ms] timing: longest stall %lld ms\n", ElapsedMs(), timing->LongestStallMs());
        std::fflush(stderr);
    }
    std::printf("deckscreen: ended\n");
    std::fflush(stdout);
    return boardRestart ? kBoardRestartCode : code;
}

}  // namespace

int main(int argc, char** argv) {
    const int code = RunProgram(argc, argv);
    const char* restart = std::getenv("KELPSTREAM_BOARD_RESTART");
    if (code != kBoardRestartCode || restart == nullptr || std::string(restart) != "1") return code;
    // The board restarts: the same program again, in this process (so a signal meant for it still
    // reaches it), with what was started before all ended.
    std::printf("deckscreen: restarting\n");
    std::fflush(stdout);
    ::execv("/proc/self/exe", argv);
    std::perror("deckscreen: restart");
    return code;
}
