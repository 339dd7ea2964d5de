/*
 * Drives the logger's main screen from one message queue: start-up, the event listener and the
 * call workers run on other threads and reach the widgets through this window, so panels and icons
 * change on the GUI thread alone. OnInitDialog prepares the text lines and starts start-up;
 * OnInitDone then starts the workers and, unless the interface is disabled, builds the panels
 * before the listener may post. Each indicator refresh has its own trigger and can run at any time
 * after that. OnDestroy ends the threads in a fixed order while the window handle still exists.
 */
#include "gui/deckscreen/DeckscreenDlg.h"

#include <QCloseEvent>

#include <cstring>

#include "common/RecorderObjects.h"
#include "common/StorageObjects.h"
#include "gui/shell/BasePnl.h"
#include "gui/shell/Resources.h"
#include "gui/shell/ShellMessages.h"

namespace {

// Dialog 102 (213x150 dialog units of "Tahoma" 8) on the 320x240 screen: the three start-up lines.
const bool g_deckscreenTemplateRegistered = [] {
    CShellDialog::RegisterTemplate(gui::IDD_DECKSCREEN_DIALOG, {
        {gui::IDC_DEBUG_LINE0, 3, 112, 314, 29, "IDC_DEBUG_LINE0"},
        {gui::IDC_DEBUG_LINE1, 3, 3, 314, 14, "IDC_DEBUG_LINE1"},
        {gui::IDC_DEBUG_LINE2, 3, 222, 314, 14, "IDC_DEBUG_LINE2"},
    });
    return true;
}();

constexpr COLORREF kDeckscreenBack = RGB(0, 0, 0);
constexpr COLORREF kDeckscreenText = RGB(255, 255, 255);

// Reads the counter of one level from the raw property block, four bytes per level: level 2 starts
// at byte 8. memcpy is used because a byte block need not be aligned for a LONG.
LONG ReadLevelCount(const BYTE* block, int level) {
    LONG value = 0;
    std::memcpy(&value, block + level * 4, sizeof(value));
    return value;
}

}  // namespace

// The listener keeps a reference to m_ErrorLog, which is inherited and therefore exists before the
// listener and outlives it.
CDeckscreenDlg::CDeckscreenDlg(QWidget* parent) : CShellDialog(parent), m_EventListener(m_ErrorLog) {
    for (CString& line : m_strLine) line = "Debug!";
    setObjectName("CDeckscreenDlg");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromRef(kDeckscreenBack));
    pal.setColor(QPalette::WindowText, ColorFromRef(kDeckscreenText));
    setPalette(pal);
}

CDeckscreenDlg::~CDeckscreenDlg() {
    // Must be called here and not left to the base destructor: by then the OnDestroy of this class
    // could no longer be reached. The icons follow the window because the status strip was given
    // their handles.
    DestroyWindow();  // joins both threads before any member goes
    DestroyStatusIcons();
}

BOOL CDeckscreenDlg::OnInitDialog() {
    CShellDialog::OnInitDialog();
    // The index in these arrays is also the line number that WMU_ADD_DEBUG_MESSAGE carries in
    // wParam, so the order of ids must match m_strLine.
    const UINT ids[3] = {gui::IDC_DEBUG_LINE0, gui::IDC_DEBUG_LINE1, gui::IDC_DEBUG_LINE2};
    const Qt::Alignment alignment[3] = {Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignRight};
    for (int i = 0; i < 3; ++i) {
        m_lblLine[i].SetBackColor(kDeckscreenBack, FALSE);
        m_lblLine[i].SetTextColor(kDeckscreenText);
        m_lblLine[i].SetFont(13, FALSE, FALSE, "Tahoma");
        m_lblLine[i].SetAlignment(alignment[i]);
        SubclassDlgItem(ids[i], &m_lblLine[i]);
        m_lblLine[i].show();
    }
    UpdateLines();
    gui::SetShellCursor(gui::IDC_NORMAL);
    MoveWindow(0, 0, gui::kScreenWidth, gui::kScreenHeight);
    // Comes last because start-up receives the window handle and may post at once; the labels are
    // ready by then.
    StartInitialization(GetSafeHwnd());
    return TRUE;
}

void CDeckscreenDlg::UpdateLines() {
    for (int i = 0; i < 3; ++i) m_lblLine[i].SetText(m_strLine[i]);
}

// Compares message numbers only, so rows that share a message, such as those of the three groups,
// need no separate handling; wParam tells them apart later.
BOOL CDeckscreenDlg::IsListenerMessage(UINT msg) const {
    for (int i = 0; i < CEventListener::kEventCount; ++i)
        if (CEventListener::EventTable()[i].message == msg) return TRUE;
    return FALSE;
}

LRESULT CDeckscreenDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == gui::WMU_ADD_DEBUG_MESSAGE) return OnAddDebugMessage(wParam, lParam);
    if (msg == gui::WMU_CLEAR_DEBUG) return OnClearDebug(wParam, lParam);
    if (msg == gui::WMU_INIT_DONE) return OnInitDone(wParam, lParam);
    if (msg == gui::WMU_HAS_FOCUS) return OnHasFocus(wParam, lParam);
    if (msg == WM_CLOSE) {
        // Only start-up posts it (abort file, test box, program update): the program ends.
        EndDialog(IDCANCEL);
        return 0;
    }
    if (IsListenerMessage(msg)) {
        // The indicator refreshes of the event listener run here, on the GUI thread.
        if (msg == gui::WMU_RECORDER_STATUS_CHANGED)
            UpdateRecorderStatus();
        else if (msg == gui::WMU_COMSTATUS_CHANGED)
            UpdateCommunicationStatus();
        else if (msg == gui::WMU_ERROR_LOG_CHANGED)
            UpdateErrorLogStatus();
        else if (msg == gui::WMU_POWER_STATUS_CHANGED)
            UpdatePowerStatus();
        // Listener messages without an indicator also pass through here. Before the screen is
        // built there is no panel to receive them, so they end at this point.
        if (m_bScreenBuilt) m_MainMenuPnl.GetInnermostPanel()->PostMessage(msg, wParam, lParam);
        return 0;
    }
    return CShellDialog::WindowProc(msg, wParam, lParam);
}

// Takes ownership of the CString in lParam and frees it even when the line number is out of range.
// WPARAM is unsigned, so one upper bound is enough to protect m_strLine.
LRESULT CDeckscreenDlg::OnAddDebugMessage(WPARAM wParam, LPARAM lParam) {
    CString* text = reinterpret_cast<CString*>(lParam);
    if (text == nullptr) return 0;
    if (wParam <= 2) {
        m_strLine[wParam] = *text;
        UpdateLines();
        // The callback gets a reference to the posted text, which is deleted right after; a
        // watcher that needs it longer must copy it.
        if (m_onLineShown) m_onLineShown(static_cast<int>(wParam), *text);
    }
    delete text;
    return 0;
}

LRESULT CDeckscreenDlg::OnClearDebug(WPARAM, LPARAM) {
    for (CString& line : m_strLine) line.Empty();
    UpdateLines();
    return 0;
}

LRESULT CDeckscreenDlg::OnInitDone(WPARAM, LPARAM) {
    // A WMU_INIT_DONE still queued when EndProgram runs must not build a screen for a dialog that
    // is ending. In the disabled mode m_bScreenBuilt stays FALSE, so a repeated message gets past
    // this line and the IsRunning test keeps the workers from being started twice.
    if (m_bEndRequested || m_bScreenBuilt) return 0;
    // From here on no component is called on this thread: the workers call them.
    if (!m_CallWorkers.m_recorder.IsRunning())
        m_CallWorkers.Start(m_ErrorLog.GetHandle(), &m_GroupRecorderClient, &m_StorageManagerClient,
                            &m_SensorManagerClient, &m_SystemManagerClient, &m_TimeManagerClient,
                            &m_CommunicationServerClient, &m_ModemManagerClient, &m_ConfigManagerClient);
    if (m_bUserInterfaceDisabled.load()) {
        // The start-up lines stay; the screen's lower 26 pixels belong to the task bar.
        MoveWindow(0, 0, gui::kScreenWidth, 214);
        // Reported in the disabled mode too, although IsScreenBuilt still answers FALSE; a watcher
        // has to ask it to tell the two outcomes apart.
        if (m_onScreenBuilt) m_onScreenBuilt();
        return 0;
    }
    // Loaded before the first refreshes below, which pick their handles from these arrays.
    CBasePnl::LoadIconList(m_hComIcons, 4, gui::IDB_COMMUNICATION, 16, RGB(0, 255, 0));
    CBasePnl::LoadIconList(m_hErrorLogIcons, 4, gui::IDB_ERRORLOG, 16, RGB(0, 255, 0));
    CBasePnl::LoadIconList(m_hRecorderIcons, 4, gui::IDB_RECORDER, 16, RGB(0, 255, 0));
    for (CStaticText& line : m_lblLine) line.hide();

    m_NavigationStripPnl.Create(0, 0, gui::kScreenWidth, gui::kStripHeight, gui::IDD_NAVIGATION_STRIP, this);
    m_NavigationStripPnl.SetClock(TRUE, TRUE, TRUE);
    m_NavigationStripPnl.ShowWindow(TRUE);
    m_NavigationStripPnl.raise();
    m_StatusStripPnl.Create(0, gui::kStatusStripTop, gui::kScreenWidth, gui::kStripHeight, gui::IDD_STATUS_STRIP,
                            this);
    m_StatusStripPnl.ShowWindow(TRUE);
    m_StatusStripPnl.raise();

    // Strips, clients and workers are handed over before Create and Activate, so the home panel
    // has them from its first activation on.
    m_MainMenuPnl.SetStrips(&m_NavigationStripPnl, &m_StatusStripPnl);
    m_MainMenuPnl.SetClients(&m_GroupRecorderClient, &m_StorageManagerClient, &m_CommunicationServerClient,
                             &m_SensorManagerClient, &m_ConfigManagerClient, &m_LayoutManagerClient,
                             &m_SystemManagerClient, &m_ModemManagerClient, &m_NetworkServiceManagerClient,
                             &m_TimeManagerClient);
    m_MainMenuPnl.SetCallWorkers(&m_CallWorkers);
    m_MainMenuPnl.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, this);
    m_MainMenuPnl.Activate(TRUE, nullptr);
    // Set before the listener starts, since WindowProc and OnHasFocus pass nothing to the panels
    // while it is FALSE.
    m_bScreenBuilt = TRUE;

    // The listener reports changes only, so the state at this moment has to be fetched once. The
    // error log is read directly; the other three results arrive later as answers from the
    // workers.
    UpdateErrorLogStatus();
    UpdatePowerStatus();
    UpdateCommunicationStatus();
    UpdateRecorderStatus();
    m_EventListener.Start(GetSafeHwnd(), &m_GroupRecorderClient, &m_StorageManagerClient, &m_ConfigManagerClient);
    PostMessage(gui::WMU_HAS_FOCUS);
    if (m_onScreenBuilt) m_onScreenBuilt();
    return 0;
}

LRESULT CDeckscreenDlg::OnHasFocus(WPARAM, LPARAM) {
    if (m_bScreenBuilt) m_MainMenuPnl.BringInnermostToTop();
    return 0;
}

BOOL CDeckscreenDlg::PreTranslateKey(UINT message, UINT vkey) {
    // Keys reach the dialog itself only while no panel has the focus (start-up, disabled mode).
    if (message == WM_KEYDOWN && vkey == VK_ESCAPE) {
        OnCancel();
        return TRUE;
    }
    if (message == WM_KEYDOWN && vkey == VK_RETURN) {
        OnOK();
        return TRUE;
    }
    return FALSE;
}

// Has three outcomes: nothing during start-up, display off in the disabled mode, otherwise the end
// of the dialog.
void CDeckscreenDlg::OnCancel() {
    if (!IsInitializationFinished()) return;  // start-up still runs: it owns the program until it ends
    if (m_bUserInterfaceDisabled.load()) {
        // Runs on the system worker so that the GUI thread does not wait for the component. The
        // answer handler is empty because nothing on the screen depends on the result.
        m_CallWorkers.m_system.Call<LONG>(
            GetSafeHwnd(), "",
            [](CReconnectingCall<CSystemManagerClient>* calls, LONG& result) {
                result = CallOrUnavailable(calls, [](CSystemManagerClient& c) { return c.SetDisplayPower(FALSE); });
            },
            [](LONG&) {});
        return;
    }
    EndDialog(IDCANCEL);
}

void CDeckscreenDlg::closeEvent(QCloseEvent* e) {
    // Ignoring the event stops Qt from closing the window by itself; the dialog ends through
    // EndDialog or not at all.
    e->ignore();
    if (IsInitializationFinished()) EndDialog(IDCANCEL);
}

void CDeckscreenDlg::EndProgram() {
    // Set first, so that an init-done message already in the queue finds it when it is handled.
    m_bEndRequested = TRUE;
    StopInitialization();
    EndDialog(IDCANCEL);
}

void CDeckscreenDlg::OnDestroy() {
    // Start-up first (its texts then stop coming), then the listener; both are joined here, so no
    // thread posts to a window that is going. Texts still queued are freed by OnDiscardedMessage.
    StopInitialization();
    m_EventListener.Stop();
    // The workers were given this window's handle for their answers, so they stop before the base
    // class finishes the destruction.
    m_CallWorkers.Stop();
    CShellDialog::OnDestroy();
}

// WMU_ADD_DEBUG_MESSAGE is the message whose lParam owns memory; one that never reaches
// OnAddDebugMessage would leak its text without this.
void CDeckscreenDlg::OnDiscardedMessage(UINT msg, WPARAM, LPARAM lParam) {
    if (msg == gui::WMU_ADD_DEBUG_MESSAGE) delete reinterpret_cast<CString*>(lParam);
}

void CDeckscreenDlg::DestroyStatusIcons() {
    for (HICON* set : {m_hComIcons, m_hErrorLogIcons, m_hRecorderIcons}) {
        for (int i = 0; i < 4; ++i) {
            DestroyIcon(set[i]);
            set[i] = nullptr;
        }
    }
}

// The read runs on the recorder worker and the second function handles its answer. Report is also
// given 0, so that a failure after a success counts as a new one. A failed call leaves the
// previous icon in place.
void CDeckscreenDlg::UpdateRecorderStatus() {
    m_CallWorkers.m_recorder.Call<RecorderStatusAnswer>(
        GetSafeHwnd(), "strip.recorder", ReadRecorderStatus, [this](RecorderStatusAnswer& answer) {
            if (m_recorderFailures.Report(answer.lResult))
                m_ErrorLog.LogError("UpdateRecorderStatus()", "COM call", "Failed to get recorder status");
            if (answer.lResult != 0) return;
            m_StatusStripPnl.SetStatusIcon2(answer.status.GetOverallStatus() != 0 ? m_hRecorderIcons[0]
                                                                                  : m_hRecorderIcons[2]);
        });
}

namespace {
// Filled on the worker and then read by the answer handler; lResult 0 means that data is valid.
struct PowerAnswer {
    LONG lResult = 0;
    CPowerMonitorData data;
};
struct CommunicationAnswer {
    LONG lResult = 0;
    LONG activity = 0;
};
}  // namespace

// Works like the recorder refresh: after a failed call the strip keeps the voltage it showed last.
void CDeckscreenDlg::UpdatePowerStatus() {
    m_CallWorkers.m_system.Call<PowerAnswer>(
        GetSafeHwnd(), "strip.power",
        [](CReconnectingCall<CSystemManagerClient>* calls, PowerAnswer& answer) {
            answer.lResult =
                CallOrUnavailable(calls, [&](CSystemManagerClient& c) { return c.GetPowerMonitorData(&answer.data); });
        },
        [this](PowerAnswer& answer) {
            if (m_powerFailures.Report(answer.lResult))
                m_ErrorLog.LogError("UpdatePowerStatus()", "COM call", "Failed to get power status");
            if (answer.lResult != 0) return;
            m_StatusStripPnl.SetVoltage(answer.data.GetChannel(CPowerMonitorData::InputPowerVoltage).last);
        });
}

// Reads the log driver directly on the calling thread, without a worker. Errors take precedence: 1
// error and 2 warnings give icon 3, 0 errors and 2 warnings give icon 2, and 0 of both removes the
// icon.
void CDeckscreenDlg::UpdateErrorLogStatus() {
    BYTE block[ERRORLOG_PROPERTIES_SIZE] = {};
    if (!m_ErrorLog.GetProperties(block)) {
        m_ErrorLog.LogError("UpdateErrorLogStatus()", "Driver call", "Failed to get error log statistics");
        return;
    }
    const LONG errors = ReadLevelCount(block, ERRORLOG_LEVEL_ERROR);
    const LONG warnings = ReadLevelCount(block, ERRORLOG_LEVEL_WARNING);
    // The icon is touched only when a count has changed. Both remembered counts start at 0, so an
    // empty log sets nothing at the first refresh.
    if (errors == m_lLastErrorCount && warnings == m_lLastWarningCount) return;
    m_lLastErrorCount = errors;
    m_lLastWarningCount = warnings;
    HICON icon = errors >= 1 ? m_hErrorLogIcons[3] : warnings >= 1 ? m_hErrorLogIcons[2] : nullptr;
    m_StatusStripPnl.SetStatusIcon1(icon);
}

// Unlike the recorder and power refreshes, a failed call changes the display: the icon is removed
// and the state counts as inactive.
void CDeckscreenDlg::UpdateCommunicationStatus() {
    m_CallWorkers.m_communication.Call<CommunicationAnswer>(
        GetSafeHwnd(), "strip.communication",
        [](CReconnectingCall<CCommunicationServerClient>* calls, CommunicationAnswer& answer) {
            answer.lResult =
                CallOrUnavailable(calls, [&](CCommunicationServerClient& c) { return c.GetStatus(&answer.activity); });
        },
        [this](CommunicationAnswer& answer) {
            BOOL bActive = FALSE;
            HICON icon = nullptr;
            if (answer.lResult != 0) {
                if (m_communicationFailures.Report(answer.lResult))
                    m_ErrorLog.LogError("UpdateCommunicationStatus()", "COM call", "Failed to get communication status");
            } else {
                m_communicationFailures.Report(0);
                // The range check also keeps the index inside the four icons: activity 2 shows
                // icon 2 as active, while 0 or 4 falls back to icon 0 as inactive.
                if (answer.activity >= 1 && answer.activity <= 3) {
                    bActive = TRUE;
                    icon = m_hComIcons[answer.activity];
                } else {
                    icon = m_hComIcons[0];
                }
            }
            // Both controls are called for each answer, so a failed call passes FALSE and does not
            // leave an earlier TRUE standing.
            m_KernelIOProxy.Control820(bActive);
            m_KernelIOProxy.Control821(bActive);
            m_StatusStripPnl.SetStatusIcon3(icon);
        });
}
