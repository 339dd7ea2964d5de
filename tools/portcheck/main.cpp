// portcheck: the serial-port test program. Works on the device folder the other programs use; a
// real window when a display is there, else Qt's offscreen platform. Prints the milliseconds from
// its start to the first paint of its screen; with "--exit-after-first-paint" it ends right then.
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device/device.h"
#include "tools/portcheck/PortCheckDlg.h"

namespace {

const auto g_programStart = std::chrono::steady_clock::now();

long long ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_programStart)
        .count();
}

class FirstPaint : public QObject {
public:
    explicit FirstPaint(bool exitAfter) : m_exitAfter(exitAfter) {}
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

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool exitAfterPaint = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--exit-after-first-paint") == 0) exitAfterPaint = true;
    platform::EnsureDeviceFolder();
    QApplication app(argc, argv);
    std::printf("[%6lld ms] portcheck started\n", ElapsedMs());
    std::fflush(stdout);
    FirstPaint first(exitAfterPaint);
    int code = 0;
    {
        portcheck::CPortCheckDlg dialog;
        dialog.installEventFilter(&first);
        dialog.InitDialog();
        dialog.show();
        code = app.exec();
    }
    std::printf("portcheck: ended\n");
    return code;
}
