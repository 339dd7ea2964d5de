// The main dialog of deckscreen: the 320x240 screen of the logger.
//
// While start-up runs (its thread is the CDeckscreenStartup part of the dialog) the dialog shows
// three lines of progress text, set by the thread's posted messages. On WMU_INIT_DONE it builds
// the screen: navigation strip, status strip and the home screen below them, refreshes the four
// status-strip indicators and starts the event listener thread. With the user interface disabled
// it keeps the start-up lines instead and Cancel switches the display off.
//
// Cancel (Escape) and closing the window are ignored until start-up has finished. The event
// listener posts its messages to this dialog; on the GUI thread the dialog refreshes the indicator
// a message stands for (recorder, communication, error log, power) and then posts the message on
// to the panel shown innermost. OnDestroy stops and joins the start-up thread and the listener
// before any window goes, and the screens' call workers (gui/screens/ScreenCallWorkers.h) with them.
#pragma once

#include <functional>

#include "gui/deckscreen/EventListener.h"
#include "gui/screens/MainMenuPnl.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"
#include "gui/shell/StripPnl.h"
#include "gui/startup/DeckscreenStartup.h"

namespace gui {
constexpr UINT IDD_DECKSCREEN_DIALOG = 102;
constexpr UINT IDC_DEBUG_LINE0 = 1007;
constexpr UINT IDC_DEBUG_LINE1 = 1008;
constexpr UINT IDC_DEBUG_LINE2 = 1009;
}  // namespace gui

class CDeckscreenDlg : public CShellDialog, public CDeckscreenStartup {
public:
    explicit CDeckscreenDlg(QWidget* parent = nullptr);
    ~CDeckscreenDlg() override;

    // What the program (and tests) watch: each start-up line as it is shown, and the screen built.
    std::function<void(int line, const CString& text)> m_onLineShown;
    std::function<void()> m_onScreenBuilt;

    const CString& GetLineText(int line) const { return m_strLine[line]; }
    CStaticText& GetLineControl(int line) { return m_lblLine[line]; }
    BOOL IsScreenBuilt() const { return m_bScreenBuilt; }
    CMainMenuPnl& GetMainMenu() { return m_MainMenuPnl; }
    CStatusStripPnl& GetStatusStrip() { return m_StatusStripPnl; }
    CNavigationStripPnl& GetNavigationStrip() { return m_NavigationStripPnl; }
    CEventListener& GetEventListener() { return m_EventListener; }
    CScreenCallWorkers& GetCallWorkers() { return m_CallWorkers; }

    // The program is asked to end from outside (a signal): start-up is stopped where it is and the
    // dialog ends.
    void EndProgram();

    // Operator actions: Enter never closes the program; Cancel ends it once start-up has finished
    // (or switches the display off in the disabled mode).
    virtual void OnOK() {}
    virtual void OnCancel();

    // The four indicator refreshes of the status strip: the component calls run on the call
    // workers, the indicators change when the answers come; a failing call is logged once per
    // change of its outcome.
    void UpdateRecorderStatus();
    void UpdatePowerStatus();
    void UpdateErrorLogStatus();
    void UpdateCommunicationStatus();

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateKey(UINT message, UINT vkey) override;
    void OnDestroy() override;
    void OnDiscardedMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void closeEvent(QCloseEvent* e) override;

    LRESULT OnAddDebugMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnClearDebug(WPARAM wParam, LPARAM lParam);
    LRESULT OnInitDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnHasFocus(WPARAM wParam, LPARAM lParam);

private:
    void UpdateLines();
    void DestroyStatusIcons();
    BOOL IsListenerMessage(UINT msg) const;

    CString m_strLine[3];
    CStaticText m_lblLine[3];
    CStatusStripPnl m_StatusStripPnl;
    CNavigationStripPnl m_NavigationStripPnl;
    CMainMenuPnl m_MainMenuPnl;
    HICON m_hComIcons[4] = {};
    HICON m_hErrorLogIcons[4] = {};
    HICON m_hRecorderIcons[4] = {};
    LONG m_lLastErrorCount = 0;
    LONG m_lLastWarningCount = 0;
    BOOL m_bScreenBuilt = FALSE;
    BOOL m_bEndRequested = FALSE;
    CFailureOnce m_recorderFailures;
    CFailureOnce m_powerFailures;
    CFailureOnce m_communicationFailures;
    CEventListener m_EventListener;
    CScreenCallWorkers m_CallWorkers;
};
