// probeview: the sensor monitor, one of the service programs started from "\Windows".
//
// Works on the device folder the other programs use ($KELPSTREAM_DEVICE, else the build's
// default). A real window when a display is there; without one ($DISPLAY and $WAYLAND_DISPLAY
// unset, and no QT_QPA_PLATFORM chosen) it runs on Qt's offscreen platform. It prints to standard
// output, with the milliseconds since the program started: when the first screen was painted and
// when the sensor list was filled (with its row count). With KELPSTREAM_PROBEVIEW_CONTROL set it serves
// the commands of ProbeviewCommands.h on that owner-only Unix socket (the way a driver or a test
// works the program offscreen). SIGINT and SIGTERM end the program cleanly: an open monitor run is
// stopped and its worker joined, and the sensor manager is let go.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/deckscreen/ControlSocket.h"
#include "gui/shell/ProgramApplication.h"
#include "gui/shell/Resources.h"
#include "platform/device/device.h"
#include "platform/runtime/com.h"
#include "tools/probeview/MonitorDlg.h"
#include "tools/probeview/ProbeviewCommands.h"
#include "tools/probeview/SensorMonitorDlg.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signo) {
    const int saved = errno;
    const char c = static_cast<char>(signo);
    (void)!::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

const auto g_programStart = std::chrono::steady_clock::now();

long long ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_programStart)
        .count();
}

// Notes the first paint of the main dialog.
class CFirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            std::printf("[%6lld ms] first screen painted\n", ElapsedMs());
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
    platform::EnsureDeviceFolder();
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("probeview: pipe");
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM}) ::sigaction(signo, &sa, nullptr);

    gui::CProgramApplication program(argc, argv);
    std::printf("[%6lld ms] probeview: device folder %s, %s platform\n", ElapsedMs(), platform::DeviceFolder().c_str(),
                QApplication::platformName().toUtf8().constData());
    std::fflush(stdout);
    gui::SetShellCursor(gui::IDC_NORMAL);
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int code = 0;
    {
        probeview::CSensorMonitorDlg dlg;
        CFirstPaint firstPaint;
        dlg.installEventFilter(&firstPaint);
        dlg.m_onLoaded = [&dlg] {
            std::printf("[%6lld ms] sensors listed: %d\n", ElapsedMs(), dlg.m_sensors.GetItemCount());
            std::fflush(stdout);
        };

        // A signal closes the open monitor (its worker ends first) and then the main dialog.
        QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&dlg] {
            char c = 0;
            while (::read(g_signalPipe[0], &c, 1) == 1) {
                std::printf("[%6lld ms] probeview: ending (signal %d)\n", ElapsedMs(), static_cast<int>(c));
                std::fflush(stdout);
                dlg.EndProgram();
            }
        });

        CControlSocket control;
        if (const char* path = std::getenv("KELPSTREAM_PROBEVIEW_CONTROL"); path != nullptr && *path != '\0') {
            std::string error;
            if (!control.Start(path, &dlg,
                               [&dlg](const std::string& line, const CControlSocket::Reply& reply) {
                                   probeview::ServeCommand(dlg, line, reply);
                               },
                               &error)) {
                std::fprintf(stderr, "probeview: control socket %s: %s\n", path, error.c_str());
                return 1;
            }
            std::printf("[%6lld ms] probeview: control socket %s\n", ElapsedMs(), path);
            std::fflush(stdout);
        }
        dlg.DoModal();
        control.Stop();
        dlg.DestroyWindow();
    }  // the client lets go: probehubd ends when this was its last client
    if (SUCCEEDED(hrCom)) CoUninitialize();
    std::printf("[%6lld ms] probeview: ended\n", ElapsedMs());
    std::fflush(stdout);
    return code;
}
