#include "gui/shell/ShellWnd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>

#include "gui/shell/CallWorker.h"
#include "gui/shell/DeviceTimers.h"

namespace {

// A message posted to a window's address, on its way to the window's thread.
class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(Type()), m_msg(msg), m_wParam(wParam), m_lParam(lParam) {}
    // A call worker's answer that never reached its window (the widget went with the event queued)
    // is freed with the event.
    ~CWindowMessageEvent() override {
        if (m_msg == gui::WMU_CALL_DONE) delete reinterpret_cast<CallCompletion*>(m_lParam);
    }
    static QEvent::Type Type() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    UINT m_msg;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Window addresses of the live shell windows (GUI thread only).
std::map<HWND, CShellWnd*>& ShellWindowsByHandle() {
    static std::map<HWND, CShellWnd*> windows;
    return windows;
}

std::map<UINT, std::vector<DialogControl>>& DialogTemplates() {
    static std::map<UINT, std::vector<DialogControl>> templates;
    return templates;
}

}  // namespace

CShellWnd::CShellWnd(QWidget* parent) : QWidget(parent) {
    // Runs on the posting thread: only queues. postEvent is safe from any thread, and the widget
    // outlives every call of the sink (DestroyMessageWindow waits for a running one).
    m_hWnd = platform::CreateMessageWindow([this](UINT msg, WPARAM wParam, LPARAM lParam) -> BOOL {
        QCoreApplication::postEvent(this, new CWindowMessageEvent(msg, wParam, lParam));
        return TRUE;
    });
    ShellWindowsByHandle()[m_hWnd] = this;
}

CShellWnd::~CShellWnd() {
    // The address goes first, so no thread posts into a widget that is being torn down.
    ReleaseHwnd();
    if (QCoreApplication::instance() != nullptr) gui::CDeviceTimers::Instance().KillAll(this);
}

HICON CShellWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    HICON& slot = bBigIcon ? m_hBigIcon : m_hSmallIcon;
    HICON previous = slot;
    slot = hIcon;
    QIcon icon;
    for (HICON h : {m_hBigIcon, m_hSmallIcon}) {
        if (h != nullptr && !h->pixmap.isNull()) icon.addPixmap(h->pixmap);
    }
    setWindowIcon(icon);
    return previous;
}

void CShellWnd::ReleaseHwnd() {
    if (m_hWnd == nullptr) return;
    HWND hWnd = m_hWnd;
    platform::DestroyMessageWindow(hWnd);
    ShellWindowsByHandle().erase(hWnd);
    m_hWnd = nullptr;
}

CShellWnd* CShellWnd::FromHandle(HWND hWnd) {
    auto& windows = ShellWindowsByHandle();
    auto found = windows.find(hWnd);
    return found == windows.end() ? nullptr : found->second;
}

HWND CShellWnd::GetParentHwnd() const {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* shell = dynamic_cast<CShellWnd*>(w)) return shell->GetSafeHwnd();
    }
    return nullptr;
}

BOOL CShellWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessage(m_hWnd, msg, wParam, lParam);
}

LRESULT CShellWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return WindowProc(msg, wParam, lParam);
}

UINT_PTR CShellWnd::SetTimer(UINT_PTR id, UINT elapseMs) {
    if (m_destroyed) return 0;
    gui::CDeviceTimers::Instance().Start(this, id, elapseMs);
    return id;
}

BOOL CShellWnd::KillTimer(UINT_PTR id) {
    return gui::CDeviceTimers::Instance().Kill(this, id);
}

void CShellWnd::DestroyWindow() {
    if (m_destroyed) return;
    m_destroyed = true;
    OnDestroy();
    // The shell classes carry no Qt meta-object of their own: a dynamic_cast tells them apart.
    for (QObject* child : children()) {
        if (auto* window = dynamic_cast<CShellWnd*>(child)) window->DestroyWindow();
    }
    ReleaseHwnd();
    gui::CDeviceTimers::Instance().KillAll(this);
    // No post reaches the window any more; what is queued goes to OnDiscardedMessage now.
    QCoreApplication::sendPostedEvents(this, CWindowMessageEvent::Type());
    hide();
}

void CShellWnd::BringToTopWithFocus() {
    raise();
    setFocus(Qt::OtherFocusReason);
}

LRESULT CShellWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return 0;
}

bool CShellWnd::event(QEvent* e) {
    if (e->type() == CWindowMessageEvent::Type()) {
        auto* message = static_cast<CWindowMessageEvent*>(e);
        if (message->m_msg == gui::WMU_CALL_DONE) {
            // A call worker's answer: run on this (GUI) thread while the window lives, freed always.
            auto* done = reinterpret_cast<CallCompletion*>(message->m_lParam);
            message->m_lParam = 0;
            if (!m_destroyed && done != nullptr && *done) (*done)();
            delete done;
            return true;
        }
        if (m_destroyed) {
            OnDiscardedMessage(message->m_msg, message->m_wParam, message->m_lParam);
        } else {
            WindowProc(message->m_msg, message->m_wParam, message->m_lParam);
        }
        return true;
    }
    return QWidget::event(e);
}

CShellDialog::CShellDialog(QWidget* parent) : CShellWnd(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromRef(GetSysColor(COLOR_BTNFACE)));
    pal.setColor(QPalette::WindowText, ColorFromRef(GetSysColor(COLOR_WINDOWTEXT)));
    setPalette(pal);
}

void CShellDialog::RegisterTemplate(UINT templateId, std::vector<DialogControl> controls) {
    DialogTemplates()[templateId] = std::move(controls);
}

const DialogControl* CShellDialog::FindTemplateControl(UINT id) const {
    auto& templates = DialogTemplates();
    auto found = templates.find(m_templateId);
    if (found == templates.end()) return nullptr;
    for (const DialogControl& c : found->second) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

BOOL CShellDialog::Create(UINT templateId, QWidget* parent) {
    if (m_created) return FALSE;
    m_created = true;
    m_templateId = templateId;
    if (parent != nullptr && parent != parentWidget()) setParent(parent);
    OnInitDialog();
    return TRUE;
}

void CShellDialog::SubclassDlgItem(UINT id, QWidget* control) {
    control->setParent(this);
    if (const DialogControl* c = FindTemplateControl(id)) {
        control->setGeometry(c->x, c->y, c->cx, c->cy);
        if (c->name != nullptr && control->objectName().isEmpty()) control->setObjectName(QString::fromUtf8(c->name));
    }
    control->setFocusPolicy(Qt::NoFocus);
    control->show();
    m_items[id] = control;
}

QWidget* CShellDialog::GetDlgItem(UINT id) const {
    auto found = m_items.find(id);
    return found == m_items.end() ? nullptr : found->second;
}

INT_PTR CShellDialog::DoModal(UINT templateId) {
    if (!m_created) {
        QWidget* owner = parentWidget();
        setParent(owner, Qt::Dialog);
        Create(templateId, nullptr);
    }
    setWindowModality(Qt::ApplicationModal);
    m_modalResult = IDCANCEL;
    QEventLoop loop;
    m_modalLoop = &loop;
    show();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    QPointer<CShellDialog> alive(this);
    loop.exec();
    if (!alive) return IDCANCEL;
    m_modalLoop = nullptr;
    hide();
    return m_modalResult;
}

void CShellDialog::EndDialog(INT_PTR result) {
    m_modalResult = result;
    if (m_modalLoop != nullptr) m_modalLoop->quit();
}

bool CShellDialog::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(e);
        const UINT vk = gui::VirtualKeyOf(key->key());
        if (vk != 0) {
            // Held keys repeat through the panels' own timers on the device clock, not the window
            // system's auto-repeat.
            if (key->isAutoRepeat()) return true;
            if (PreTranslateKey(e->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk)) {
                e->accept();
                return true;
            }
        }
    }
    return CShellWnd::event(e);
}
