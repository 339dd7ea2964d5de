/*
 * Turns key events and a steady timer into log lines that show how quickly the user interface
 * reacts. A key press restarts the key clock and queues a look at the current screen; the timer
 * repeats that look and measures its own lateness. When the screen differs from the remembered
 * one, it is reported as shown and stays pending until the call workers are idle, then as filled.
 * Both figures are read from the same key clock, so a further key press in between shortens the
 * second.
 */
#include "gui/deckscreen/GuiTiming.h"

#include <QApplication>
#include <QKeyEvent>

#include "gui/deckscreen/DeckscreenDlg.h"
#include "gui/shell/ShellTypes.h"

namespace {

constexpr int kTickMs = 10;
// Compared with the lateness, not the whole gap: a gap of 25 ms is 15 late and stays silent, 26 ms
// is 16 late and is written.
constexpr long long kReportedStallMs = 16;

const char* KeyName(int key) {
    switch (key) {
    case Qt::Key_Left: return "Left";
    case Qt::Key_Right: return "Right";
    case Qt::Key_Up: return "Up";
    case Qt::Key_Down: return "Down";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "Enter";
    case Qt::Key_Escape: return "Cancel";
    case Qt::Key_X: return "X";
    default: return nullptr;
    }
}

std::string NameOf(const QWidget* screen) {
    if (screen == nullptr) return "(none)";
    const QString name = screen->objectName();
    return name.isEmpty() ? std::string(screen->metaObject()->className()) : name.toStdString();
}

}  // namespace

CGuiTiming::CGuiTiming(std::function<void(const std::string&)> writer) : m_writer(std::move(writer)) {
    m_tick.setInterval(kTickMs);
    QObject::connect(&m_tick, &QTimer::timeout, this, [this] { OnTick(); });
}

CGuiTiming::~CGuiTiming() {
    // The application object may already be gone when this one is destroyed.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

void CGuiTiming::Start() {
    QCoreApplication::instance()->installEventFilter(this);
    // Until a first key is pressed, screens are timed from here.
    m_sinceKey.start();
    m_sinceTick.start();
    m_tick.start();
}

void CGuiTiming::SetDialog(CDeckscreenDlg* dialog) {
    m_dialog = dialog;
    // Forgetting the screen makes the new dialog's first one count as a change. A fill check still
    // queued finds nothing pending and only clears its posted flag.
    m_screen = nullptr;
    m_fillPending = false;
}

bool CGuiTiming::eventFilter(QObject* watched, QEvent* event) {
    // A key event travels up the parents of its target: the same event is counted once (a later
    // press may reuse the address of an earlier one, but a release always lies between them).
    if (event->type() == QEvent::KeyRelease && m_lastKeyEvent != nullptr) {
        m_lastKeyEvent = nullptr;
        // A screen may open on the release of its key.
        QMetaObject::invokeMethod(this, [this] { CheckScreen(); }, Qt::QueuedConnection);
    }
    if (event->type() == QEvent::KeyPress && event != m_lastKeyEvent) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const char* name = KeyName(key->key());
        // Auto-repeat is skipped so that a held key is timed from its first press.
        if (name != nullptr && !key->isAutoRepeat()) {
            // Kept only for comparing addresses, never dereferenced.
            m_lastKeyEvent = event;
            m_sinceKey.restart();
            m_writer(std::string("key ") + name);
            // The screen a key opens is there once its handling is done.
            QMetaObject::invokeMethod(this, [this] { CheckScreen(); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

QWidget* CGuiTiming::CurrentScreen() const {
    if (m_dialog == nullptr || !m_dialog->IsScreenBuilt()) return nullptr;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != m_dialog) return modal;
    return m_dialog->GetMainMenu().GetInnermostPanel();
}

void CGuiTiming::CheckScreen() {
    QWidget* screen = CurrentScreen();
    if (screen != m_screen) {
        m_screen = screen;
        // The name is copied, so the later filled line needs no access to the widget.
        m_screenName = NameOf(screen);
        if (screen != nullptr) {
            m_writer("screen shown " + m_screenName + " after " + std::to_string(m_sinceKey.elapsed()) + " ms");
            m_fillPending = true;
        }
    }
    // The posted flag keeps ticks from queuing a second check while one waits.
    if (m_fillPending && !m_fillCheckPosted && m_dialog != nullptr && m_dialog->GetCallWorkers().IsIdle()) {
        // The last answer is posted before its worker counts as idle: reported after it is handled.
        m_fillCheckPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_fillCheckPosted = false;
                // Handling an answer may have opened another call; the fill then stays pending and
                // a later tick tries again.
                if (!m_fillPending || m_dialog == nullptr || !m_dialog->GetCallWorkers().IsIdle()) return;
                m_fillPending = false;
                m_writer("screen filled " + m_screenName + " after " + std::to_string(m_sinceKey.elapsed()) + " ms");
            },
            Qt::QueuedConnection);
    }
}

void CGuiTiming::OnTick() {
    const long long gap = m_sinceTick.restart();
    const long long stall = gap - kTickMs;
    if (stall >= kReportedStallMs) {
        if (stall > m_longestStallMs) m_longestStallMs = stall;
        m_writer("stall " + std::to_string(stall) + " ms (longest " + std::to_string(m_longestStallMs) + " ms)");
    }
    CheckScreen();
}
