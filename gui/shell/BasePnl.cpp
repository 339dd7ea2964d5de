/*
 * Gives the shell's panels their common life: taking over links from an opener, showing and
 * hiding, key handling with a repeat, and passing window messages on to handlers. Create comes
 * first and copies the opener's strips, clients and log handle; Activate then shows the panel and
 * links it to its opener through m_pShownChild and m_pParentPanel. Keys reach the OnKeyPad
 * handlers through CallKeyHandler, from PreTranslateKey on a press and from OnTimer while an arrow
 * is held. Cancel posts WMU_END_MENU to the opener, whose OnEndMenu hides the child and shows the
 * opener again.
 */
#include "gui/shell/BasePnl.h"

#include <QFocusEvent>
#include <QHideEvent>

#include "gui/shell/Resources.h"
#include "gui/shell/StripPnl.h"

CBasePnl::CBasePnl(QWidget* parent)
    : CShellDialog(parent),
      m_backColor(GetSysColor(COLOR_BTNFACE)),
      m_textColor(GetSysColor(COLOR_WINDOWTEXT)),
      m_errorLog("CBasePnl", "CBasePnl") {
    hide();
}

// The derived parts are gone by now, so a virtual call made from here reaches no override of a
// derived class; cleanup that needs one has to happen earlier.
CBasePnl::~CBasePnl() {
    DestroyWindow();
}

// The links are copied once, so strips and clients set on the opener later do not reach this
// panel. An opener also replaces parentWindow, which is what lets OnKeyPadCancel post to it. The
// panel takes over the icon: DestroyIcons frees it, so one handle must not go to two panels.
BOOL CBasePnl::Create(int x, int y, int cx, int cy, UINT templateId, CBasePnl* pParent, HICON icon,
                      const CString& title, QWidget* parentWindow) {
    m_hIcon = icon;
    m_title = title;
    if (pParent != nullptr) {
        m_pNavigationStrip = pParent->m_pNavigationStrip;
        m_pStatusStrip = pParent->m_pStatusStrip;
        m_navigationGuard = pParent->m_navigationGuard;
        m_pGroupRecorder = pParent->m_pGroupRecorder;
        m_pStorageManager = pParent->m_pStorageManager;
        m_pCommunicationServer = pParent->m_pCommunicationServer;
        m_pSensorManager = pParent->m_pSensorManager;
        m_pConfigManager = pParent->m_pConfigManager;
        m_pLayoutManager = pParent->m_pLayoutManager;
        m_pSystemManager = pParent->m_pSystemManager;
        m_pModemManager = pParent->m_pModemManager;
        m_pNetworkServiceManager = pParent->m_pNetworkServiceManager;
        m_pTimeManager = pParent->m_pTimeManager;
        m_pCallWorkers = pParent->m_pCallWorkers;
        if (m_errorLog.GetHandle() == nullptr && pParent->m_errorLog.GetHandle() != nullptr) {
            m_errorLog.Open(pParent->m_errorLog.GetHandle());
        }
        parentWindow = pParent;
    } else {
        // A first panel writes through a handle of its own.
        m_errorLog.Open();
    }
    if (!CShellDialog::Create(templateId, parentWindow)) return FALSE;
    MoveWindow(x, y, cx, cy);
    return TRUE;
}

// Does not set m_pCallWorkers. Call it before children are created, as Create copies these
// pointers.
void CBasePnl::SetClients(CGroupRecorderClient* recorder, CStorageManagerClient* storage,
                          CCommunicationServerClient* communication, CSensorManagerClient* sensors,
                          CConfigManagerClient* config, CLayoutManagerClient* layout, CSystemManagerClient* system,
                          CModemManagerClient* modems, CNetworkServiceManagerClient* network, CTimeManagerClient* time) {
    m_pGroupRecorder = recorder;
    m_pStorageManager = storage;
    m_pCommunicationServer = communication;
    m_pSensorManager = sensors;
    m_pConfigManager = config;
    m_pLayoutManager = layout;
    m_pSystemManager = system;
    m_pModemManager = modems;
    m_pNetworkServiceManager = network;
    m_pTimeManager = time;
}

void CBasePnl::SetStrips(CNavigationStripPnl* navigation, CStatusStripPnl* status) {
    m_pNavigationStrip = navigation;
    m_pStatusStrip = status;
    // Lets DestroyIcons see whether the strip still exists before it looks inside.
    m_navigationGuard = navigation;
}

int CBasePnl::LoadIconList(HICON* icons, int count, UINT bitmapId, int cx, COLORREF mask) {
    return gui::ExtractIcons(bitmapId, cx, mask, icons, count);
}

void CBasePnl::SetCancelText(BOOL bShow, const CString& text) {
    if (m_pStatusStrip == nullptr) return;
    m_pStatusStrip->SetCancelText(text);
    m_pStatusStrip->ShowCancel(bShow);
}

void CBasePnl::SetOkText(BOOL bShow, const CString& text) {
    if (m_pStatusStrip == nullptr) return;
    m_pStatusStrip->SetOkText(text);
    m_pStatusStrip->ShowOk(bShow);
}

void CBasePnl::SetNavigation(HICON icon, const CString& title) {
    if (m_pNavigationStrip == nullptr) return;
    m_pNavigationStrip->SetTitle(icon, title);
}

// With A showing B and B showing C, A and B both return C, and C returns itself.
CBasePnl* CBasePnl::GetInnermostPanel() {
    CBasePnl* panel = this;
    // The chain is short; the bound only guards against a link loop.
    for (int i = 0; i < 64 && panel->m_pShownChild != nullptr; ++i) panel = panel->m_pShownChild;
    return panel;
}

void CBasePnl::BringInnermostToTop() {
    GetInnermostPanel()->BringToTopWithFocus();
}

void CBasePnl::SetCustomColors(BOOL bCustom, COLORREF background, COLORREF text) {
    m_bCustomColors = bCustom;
    m_backColor = background;
    m_textColor = text;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromRef(bCustom ? background : GetSysColor(COLOR_BTNFACE)));
    pal.setColor(QPalette::WindowText, ColorFromRef(bCustom ? text : GetSysColor(COLOR_WINDOWTEXT)));
    setPalette(pal);
}

// Hiding does not clear the opener's m_pShownChild; the opener does that itself when it is shown
// again, as in OnEndMenu. The panels share the strips, so each showing sets them anew. The OK text
// is hidden at the end, so a derived panel that wants one must set it after this call.
BOOL CBasePnl::Activate(BOOL bShow, CBasePnl* pParent) {
    if (bShow) {
        m_bActive = TRUE;
        m_pShownChild = nullptr;
        if (pParent != nullptr) {
            // The opener's held key will come up here: its repeat ends now.
            if (pParent->m_bRepeating) pParent->StartRepeat(FALSE, 0);
            pParent->m_pShownChild = this;
            SetCancelText(TRUE, "Back");
        } else {
            SetCancelText(FALSE, "");
        }
        SetNavigation(m_hIcon, m_title);
        ShowWindow(TRUE);
        BringInnermostToTop();
        SetOkText(FALSE, "");
    } else {
        // Answers still on their way belong to the view that goes now.
        m_bActive = FALSE;
        NewCallGeneration();
        ShowWindow(FALSE);
    }
    m_pParentPanel = pParent;
    return TRUE;
}

// The strip's icon is cleared only if it is this panel's; another panel's icon stays. m_hIcon
// becomes null at the end so that a second call cannot free the same handle again.
void CBasePnl::DestroyIcons() {
    if (m_pNavigationStrip != nullptr && !m_navigationGuard.isNull() && m_pNavigationStrip->m_icon.GetIcon() == m_hIcon && m_hIcon != nullptr) {
        m_pNavigationStrip->m_icon.SetIcon(nullptr, TRUE);  // the strip must not paint a freed icon
    }
    DestroyIcon(m_hIcon);
    m_hIcon = nullptr;
}

BOOL CBasePnl::OnKeyPadCancel(BOOL bDown) {
    if (bDown) {
        HWND parent = GetParentHwnd();
        // Posted, not sent: this handler returns before the opener hides the panel.
        if (parent != nullptr) ::PostMessage(parent, gui::WMU_END_MENU, 0, 0);
    }
    return TRUE;
}

// m_pParentPanel is passed back in so the opener keeps its own way back. Showing it clears
// m_pShownChild, so a second WMU_END_MENU still in the queue finds no child and does nothing.
LRESULT CBasePnl::OnEndMenu(WPARAM wParam, LPARAM lParam) {
    if (m_pShownChild != nullptr) {
        m_pShownChild->Activate(FALSE, nullptr);
        Activate(TRUE, m_pParentPanel);
    }
    return 0;
}

BOOL CBasePnl::OnInitDialog() {
    CShellDialog::OnInitDialog();
    OnInitPanel();
    return TRUE;
}

BOOL CBasePnl::CallKeyHandler(UINT vkey, BOOL bDown) {
    switch (vkey) {
    case VK_LEFT: return OnKeyPadLeft(bDown);
    case VK_UP: return OnKeyPadUp(bDown);
    case VK_RIGHT: return OnKeyPadRight(bDown);
    case VK_DOWN: return OnKeyPadDown(bDown);
    case VK_RETURN: return OnKeyPadEnter(bDown);
    case VK_ESCAPE: return OnKeyPadCancel(bDown);
    case VK_X: return OnKeyPadX(bDown);
    default: return FALSE;
    }
}

// A listed key is consumed whatever its handler returns. Only the arrows repeat; Enter and Escape
// show the busy cursor while their handler runs.
BOOL CBasePnl::PreTranslateKey(UINT message, UINT vkey) {
    if (message == WM_KEYDOWN) {
        switch (vkey) {
        case VK_RETURN:
        case VK_ESCAPE:
            gui::SetShellCursor(gui::IDC_BUSY);
            CallKeyHandler(vkey, TRUE);
            gui::SetShellCursor(gui::IDC_NORMAL);
            return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
            CallKeyHandler(vkey, TRUE);
            StartRepeat(TRUE, vkey);
            return TRUE;
        case VK_X: CallKeyHandler(vkey, TRUE); return TRUE;
        default: return FALSE;
        }
    }
    if (message == WM_KEYUP) {
        switch (vkey) {
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_X:
            // Ends the repeat before the handler hears of the release, so no step follows it. The
            // release of any listed key does this, not just of the one that repeats.
            StartRepeat(FALSE, vkey);
            CallKeyHandler(vkey, FALSE);
            return TRUE;
        default: return FALSE;
        }
    }
    return FALSE;
}

// A start while a repeat runs is ignored: with Right held, a press of Down gets its single step
// and the repeat stays with Right. With a delay of 500 and an interval of 100 the steps come at 0,
// 500, 600 and 700 ms, the first from PreTranslateKey.
void CBasePnl::StartRepeat(BOOL bStart, UINT key, int interval, int delay) {
    if (bStart && m_bRepeatEnabled) {
        if (m_bRepeating) return;
        m_repeatKey = key;
        m_repeatInterval = interval;
        m_bRepeating = TRUE;
        SetTimer(gui::kRepeatDelayTimerId, static_cast<UINT>(delay));
        return;
    }
    KillTimer(gui::kRepeatDelayTimerId);
    KillTimer(gui::kRepeatTimerId);
    m_bRepeating = FALSE;
}

void CBasePnl::OnTimer(UINT_PTR id) {
    // A timer message that was queued before the stop must not cause another step.
    if (!m_bRepeating) return;
    if (id == gui::kRepeatDelayTimerId) {
        // The second step comes when the delay ends, then one every interval.
        KillTimer(gui::kRepeatDelayTimerId);
        // Set before the handler runs: if the handler ends the repeat, StartRepeat kills this
        // timer too. Set afterwards, it would bring the timer back after the stop.
        SetTimer(gui::kRepeatTimerId, static_cast<UINT>(m_repeatInterval));
        CallKeyHandler(m_repeatKey, TRUE);
    } else if (id == gui::kRepeatTimerId) {
        CallKeyHandler(m_repeatKey, TRUE);
    }
}

void CBasePnl::hideEvent(QHideEvent* e) {
    // A panel that goes out of view gets no key up any more: its repeat ends here.
    if (m_bRepeating) StartRepeat(FALSE, 0);
    CShellDialog::hideEvent(e);
}

void CBasePnl::focusOutEvent(QFocusEvent* e) {
    // The key up of a held key goes to the window that has the focus now.
    if (m_bRepeating) StartRepeat(FALSE, 0);
    CShellDialog::focusOutEvent(e);
}

// Messages named here end with their handler's result and do not reach CShellDialog; a new one
// needs its own line.
LRESULT CBasePnl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    using namespace gui;
    if (msg == WMU_END_MENU) return OnEndMenu(wParam, lParam);
    if (msg == WMU_RECORDER_COLLECTION_START) return OnRecorderCollectionStart(wParam, lParam);
    if (msg == WMU_RECORDER_COLLECTION_END) return OnRecorderCollectionEnd(wParam, lParam);
    if (msg == WMU_RECORDER_STATUS_CHANGED) return OnRecorderStatusChanged(wParam, lParam);
    if (msg == WMU_RECORDER_GROUP_STATUS_CHANGED) return OnRecorderGroupStatusChanged(wParam, lParam);
    if (msg == WMU_RECORDER_GROUP_COLLECTION_START) return OnRecorderGroupCollectionStart(wParam, lParam);
    if (msg == WMU_RECORDER_GROUP_COLLECTION_END) return OnRecorderGroupCollectionEnd(wParam, lParam);
    if (msg == WMU_STORAGE_RECORD_CHANGED) return OnStorageRecordChanged(wParam, lParam);
    if (msg == WMU_STORAGE_GROUP_RECORD_ADDED) return OnStorageGroupRecordAdded(wParam, lParam);
    if (msg == WMU_RECORDER_SETUP_CHANGED) return OnRecorderSetupChanged(wParam, lParam);
    if (msg == WMU_COMSTATUS_CHANGED) return OnComStatusChanged(wParam, lParam);
    if (msg == WMU_CONNECTION_STATUS_CHANGED) return OnConnectionStatusChanged(wParam, lParam);
    if (msg == WMU_CONFIG_CHANGED) return OnConfigChanged(wParam, lParam);
    if (msg == WMU_POWER_STATUS_CHANGED) return OnPowerStatusChanged(wParam, lParam);
    if (msg == WMU_ERROR_LOG_CHANGED) return OnErrorLogStatusChanged(wParam, lParam);
    if (msg == WMU_SD_STATUS_CHANGED) return OnSDStatusChanged(wParam, lParam);
    if (msg == WMU_MEMORY_STATUS_CHANGED) return OnMemoryStatusChanged(wParam, lParam);
    if (msg == WMU_TEMPERATURE_CHANGED) return OnTemperatureChanged(wParam, lParam);
    if (msg == WMU_MODEMSTATUS_CHANGED) return OnModemStatusChanged(wParam, lParam);
    return CShellDialog::WindowProc(msg, wParam, lParam);
}

// The repeat stops before the icon goes, so no held key steps the panel while it is taken down.
void CBasePnl::OnDestroy() {
    StartRepeat(FALSE, 0);
    DestroyIcons();
}
