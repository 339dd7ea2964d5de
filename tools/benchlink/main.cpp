// benchlink: the test-box server program.
//
// Works on the device folder the other programs use ($KELPSTREAM_DEVICE, else the build's default).
// A real window when a display is there, else Qt's offscreen platform. Every debug text the dialog
// shows is printed to standard output too ("benchlink: " and the text), so a test or an operator
// can follow the tests. SIGINT and SIGTERM end the program cleanly: the dialog ends, the engine's
// worker is joined and the services are let go.
#include <signal.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "gui/shell/ProgramApplication.h"
#include "gui/shell/SignalNotifier.h"
#include "platform/device/device.h"
#include "tools/benchlink/BenchlinkApp.h"
#include "tools/benchlink/BenchlinkDlg.h"

int main(int argc, char** argv) {
    platform::EnsureDeviceFolder();
    gui::CProgramApplication program(argc, argv);
    std::printf("benchlink: device folder %s\n", platform::DeviceFolder().c_str());
    std::fflush(stdout);

    benchlink::CBenchlinkDlg* current = nullptr;
    bool endRequested = false;
    CSignalNotifier signalNotifier({SIGINT, SIGTERM}, [&](int) {
        endRequested = true;
        if (current != nullptr) current->OnExit();
    });
    if (!signalNotifier.IsValid()) {
        std::perror("benchlink: signal pipe");
        return 1;
    }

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
