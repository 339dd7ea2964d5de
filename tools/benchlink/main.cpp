// benchlink: the test-box server program.
//
// Works on the device folder the other programs use ($KELPSTREAM_DEVICE, else the build's default).
// A real window when a display is there, else Qt's offscreen platform. Every debug text the dialog
// shows is printed to standard output too ("benchlink: " and the text), so a test or an operator
// can follow the tests. SIGINT and SIGTERM end the program cleanly: the dialog ends, the engine's
// worker is joined and the services are let go.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/device/device.h"
#include "tools/benchlink/BenchlinkApp.h"
#include "tools/benchlink/BenchlinkDlg.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signo) {
    const int saved = errno;
    const char c = static_cast<char>(signo);
    (void)!::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::EnsureDeviceFolder();
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("benchlink: pipe");
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM}) ::sigaction(signo, &sa, nullptr);

    QApplication app(argc, argv);
    std::printf("benchlink: device folder %s\n", platform::DeviceFolder().c_str());
    std::fflush(stdout);

    benchlink::CBenchlinkDlg* current = nullptr;
    bool endRequested = false;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c = 0;
        while (::read(g_signalPipe[0], &c, 1) == 1) {
            endRequested = true;
            if (current != nullptr) current->OnExit();
        }
    });

    benchlink::CBenchlinkApp theApp;
    theApp.m_onDialog = [&](benchlink::CBenchlinkDlg* dlg) {
        current = dlg;
        if (dlg == nullptr) return;
        dlg->m_onTextShown = [](const CString& text) {
            std::printf("benchlink: %s\n", text.GetString());
            std::fflush(stdout);
        };
        if (endRequested) dlg->OnExit();
    };
    const int code = theApp.InitInstance();
    std::printf("benchlink: ended\n");
    std::fflush(stdout);
    return code;
}
