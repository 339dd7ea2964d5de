/*
 * Shows the engine's debug texts and turns buttons, keys and timer ticks into calls on the engine.
 * A text travels as a heap copy inside a posted message, from the thread that reports it to
 * WindowProc on the GUI thread, which adds it to the log and frees it. The order matters at both
 * ends: the sink is set before the engine's Init, which already reports, and the engine stops
 * before the window is destroyed.
 */
#include "tools/benchlink/BenchlinkDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPolygonF>
#include <QScrollBar>

#include <algorithm>

#include "gui/shell/Resources.h"
#include "platform/threads/winmsg.h"

namespace benchlink {

namespace {

// 208 x 118 dialog units of Tahoma 8 on the 320 x 240 screen.
const bool g_benchlinkTemplateRegistered = [] {
    // Each entry gives the control's ID, then left, top, width and height in pixels. Registering
    // in a static initialiser makes the template known before the dialog is created.
    CShellDialog::RegisterTemplate(IDD_BENCHLINK_DIALOG, {
        {IDC_CLEAR_LOG, 3, 199, 72, 32, "IDC_CLEAR_LOG"},
        {IDC_DEBUG_TEXT, 3, 14, 311, 177, "IDC_DEBUG_TEXT"},
        {IDC_EXIT, 238, 199, 72, 32, "IDC_EXIT"},
        {IDC_FEATURE, 82, 199, 72, 32, "IDC_FEATURE"},
        {IDC_TEST, 160, 199, 72, 32, "IDC_TEST"},
    });
    return true;
}();

// The program's icon: the test box, a grey case with its plug, and a green tick on it.
void DrawBenchlinkIcon(QPainter& p, int size) {
    const qreal s = size;
    // The line is a sixteenth of the icon's size, 2 pixels at 32 and 1 at 16, and never thinner
    // than 1. The tick is twice as wide.
    p.setPen(QPen(QColor(32, 32, 32), std::max<qreal>(1.0, s / 16.0)));
    p.setBrush(QColor(120, 130, 140));
    p.drawRoundedRect(QRectF(s * .06, s * .22, s * .7, s * .6), s * .08, s * .08);
    p.setBrush(QColor(30, 80, 200));
    p.drawRect(QRectF(s * .76, s * .42, s * .18, s * .2));
    p.setPen(QPen(QColor(0, 150, 40), s / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(s * .2, s * .52), QPointF(s * .35, s * .67), QPointF(s * .62, s * .35)}));
}

// Runs before the constructor, which loads the icon under this ID in two sizes.
const bool g_benchlinkIconRegistered = [] {
    gui::RegisterIconResource(IDR_MAINFRAME, DrawBenchlinkIcon);
    return true;
}();

const UINT g_comStatusChangedId = RegisterWindowMessage(kWmuComStatusChangedName);

BOOL IsTestKey(UINT vk) {
    return vk == VK_RIGHT || vk == VK_LEFT || vk == VK_UP || vk == VK_DOWN || vk == VK_RETURN || vk == VK_ESCAPE;
}

}  // namespace

UINT CBenchlinkDlg::AddDebugMessageId() {
    // The same name gives the same ID on each registration. The static is set once, even if the
    // GUI thread and the engine's worker get here together.
    static const UINT id = RegisterWindowMessage(kWmuAddDebugMessageName);
    return id;
}

CBenchlinkDlg::CBenchlinkDlg(QWidget* parent) : CShellDialog(parent) {
    (void)g_comStatusChangedId;
    (void)g_benchlinkIconRegistered;
    m_hIcon = gui::LoadIconResource(IDR_MAINFRAME, kBigIconSize);
    m_hSmallIcon = gui::LoadIconResource(IDR_MAINFRAME, kSmallIconSize);
    setObjectName("CBenchlinkDlg");
    setWindowTitle("benchlink");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    m_edtDebug.setReadOnly(true);
    m_edtDebug.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edtDebug.setFrameShape(QFrame::Box);
    m_btnClear.setText("Clear log");
    m_btnExit.setText("Exit");
    m_btnFeature.setText("Feature");
    m_btnTest.setText("Test");
    QObject::connect(&m_btnClear, &QPushButton::clicked, [this] { OnClearLog(); });
    QObject::connect(&m_btnExit, &QPushButton::clicked, [this] { OnExit(); });
    QObject::connect(&m_btnFeature, &QPushButton::clicked, [this] { OnFeature(); });
    QObject::connect(&m_btnTest, &QPushButton::clicked, [this] { OnTest(); });
    // A filter on the application sees keys before the focused control does; otherwise the text
    // box would scroll on the arrows. It needs the QApplication to exist before the dialog.
    qApp->installEventFilter(this);
}

CBenchlinkDlg::~CBenchlinkDlg() {
    // Goes first, so that no key reaches the engine while it is being stopped.
    qApp->removeEventFilter(this);
    // The engine's worker posts to the window: it ends first (its sink is never changed while it
    // runs), then the window goes and frees the texts still queued.
    m_Engine.Stop();
    DestroyWindow();
    // The window lets go of both icons before they are destroyed.
    SetIcon(nullptr, TRUE);
    SetIcon(nullptr, FALSE);
    DestroyIcon(m_hIcon);
    DestroyIcon(m_hSmallIcon);
}

BOOL CBenchlinkDlg::OnInitDialog() {
    CShellDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hSmallIcon, FALSE);
    SubclassDlgItem(IDC_CLEAR_LOG, &m_btnClear);
    SubclassDlgItem(IDC_DEBUG_TEXT, &m_edtDebug);
    SubclassDlgItem(IDC_EXIT, &m_btnExit);
    SubclassDlgItem(IDC_FEATURE, &m_btnFeature);
    SubclassDlgItem(IDC_TEST, &m_btnTest);
    m_btnTest.hide();
    MoveWindow(0, 0, 320, 240);

    // The engine's texts come as posted heap copies; a failed post frees its copy at once.
    const HWND hWnd = GetSafeHwnd();
    // Runs on whichever thread reports, so it captures the window handle only and touches no
    // member. After a successful post the message owns the copy; lParam 1 appends, 0 replaces the
    // log.
    m_Engine.SetDebugSink([hWnd](const CString& text, BOOL bAppend) -> BOOL {
        auto* copy = new CString(text);
        if (::PostMessage(hWnd, AddDebugMessageId(), reinterpret_cast<WPARAM>(copy), bAppend ? 1 : 0)) return TRUE;
        delete copy;
        return FALSE;
    });
    // Whatever Init answers, the dialog opens: a failed start shows its texts and every request is
    // then answered "Test program failed to init".
    m_Engine.Init();
    SetTimer(kBlinkTimer, kBlinkTimerMs);
    return TRUE;
}

LRESULT CBenchlinkDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == AddDebugMessageId()) {
        auto* text = reinterpret_cast<CString*>(wParam);
        if (text != nullptr) {
            // The callback gets the single new text, not the whole log, and may use the reference
            // only during the call, because the text is deleted below.
            if (m_onTextShown) m_onTextShown(*text);
            if (lParam != 0) m_strDebugText += *text;
            else m_strDebugText = *text;
            delete text;
            // The box keeps the newest texts only: a long run of appended texts never grows it
            // without bound.
            if (m_strDebugText.GetLength() > kMaxDebugText)
                m_strDebugText = m_strDebugText.Right(kMaxDebugText);
        }
        UpdateData();
        return 1;
    }
    return CShellDialog::WindowProc(msg, wParam, lParam);
}

// Takes over the copies whose message never reaches WindowProc; without it they would leak.
void CBenchlinkDlg::OnDiscardedMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == AddDebugMessageId()) delete reinterpret_cast<CString*>(wParam);
}

void CBenchlinkDlg::OnTimer(UINT_PTR id) {
    if (id == kBlinkTimer) m_Engine.OnTimer();
}

bool CBenchlinkDlg::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys of other windows in the program go their normal way.
    if (widget == nullptr || (widget != this && !isAncestorOf(widget))) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    const UINT vk = gui::VirtualKeyOf(key->key());
    if (!IsTestKey(vk)) return false;
    // A key held down counts as one press and one release. Its repeats are still swallowed below,
    // so they do not reach the controls either.
    if (!key->isAutoRepeat()) m_Engine.OnKeyEvent(vk, e->type() == QEvent::KeyPress ? TRUE : FALSE);
    e->accept();
    return true;
}

void CBenchlinkDlg::UpdateData() {
    // Replacing the text moves the view, so the scroll bar is set to its end again to keep the
    // newest line visible.
    m_edtDebug.setPlainText(QString::fromUtf8(m_strDebugText.GetString(), m_strDebugText.GetLength()));
    m_edtDebug.verticalScrollBar()->setValue(m_edtDebug.verticalScrollBar()->maximum());
}

void CBenchlinkDlg::OnClearLog() {
    m_strDebugText.Empty();
    UpdateData();
}

// Ends only the modal loop. The engine keeps running until the dialog object is destroyed.
void CBenchlinkDlg::OnExit() {
    KillTimer(kBlinkTimer);
    EndDialog(IDOK);
}

// Only wakes the engine's worker, which does the sending, so the GUI does not wait for the port.
void CBenchlinkDlg::OnFeature() { m_Engine.RequestFeature(); }

void CBenchlinkDlg::OnTest() { m_Engine.RunLanTest(); }

}  // namespace benchlink
