/*
 * The constructor opens the pipe, then attaches the notifier, then installs the handlers; the
 * destructor undoes this starting with the handlers.
 */
#include "gui/shell/SignalNotifier.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnProcessSignal(int signo) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char c = static_cast<char>(signo);
    (void)!::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

}  // namespace

CSignalNotifier::CSignalNotifier(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal)
    : m_Signals(signalNumbers), m_OnSignal(std::move(onSignal)) {
    // While one notifier holds the pipe, a second stays invalid and its destructor touches
    // nothing. O_NONBLOCK ends the read loop on an empty pipe and keeps the handler from blocking
    // on a full one.
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_pNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] {
        char c = 0;
        while (::read(g_signalPipe[0], &c, 1) == 1)
            if (m_OnSignal) m_OnSignal(static_cast<int>(c));
    });
    struct sigaction sa = {};
    sa.sa_handler = OnProcessSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : m_Signals) ::sigaction(signo, &sa, nullptr);
}

CSignalNotifier::~CSignalNotifier() {
    if (m_pNotifier == nullptr) return;
    for (int signo : m_Signals) ::signal(signo, SIG_DFL);
    // The notifier goes before the descriptor it watches is closed.
    m_pNotifier.reset();
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}
