// The panel base: every screen is a CBasePnl, a child dialog that fills the content area between
// the navigation strip (0,0 320x22) and the status strip (0,218 320x22) of the 320x240 screen.
//
// A panel opened from another is shown on top of it; the opener's shown-child link leads to it, and
// the registered messages of the event listener go to the innermost panel of that chain. Keys only:
// arrows, Enter, Escape and X, each handled on key down (TRUE) and key up (FALSE). A held arrow key
// acts once at once, again after 500 ms and then every 300 ms (timers 1 and 2 on the device clock).
#pragma once

#include <QPointer>

#include "common/ErrorLog.h"
#include "gui/shell/CallWorker.h"
#include "gui/shell/ShellMessages.h"
#include "gui/shell/ShellWnd.h"

class CNavigationStripPnl;
class CStatusStripPnl;
class CGroupRecorderClient;
class CStorageManagerClient;
class CCommunicationServerClient;
class CSensorManagerClient;
class CConfigManagerClient;
class CLayoutManagerClient;
class CSystemManagerClient;
class CModemManagerClient;
class CNetworkServiceManagerClient;
class CTimeManagerClient;
class CScreenCallWorkers;

namespace gui {
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kContentTop = 22;
constexpr int kContentHeight = 196;
constexpr int kStripHeight = 22;
constexpr int kStatusStripTop = 218;
constexpr UINT_PTR kRepeatDelayTimerId = 1;
constexpr UINT_PTR kRepeatTimerId = 2;
constexpr int kRepeatIntervalMs = 300;
constexpr int kRepeatDelayMs = 500;
}  // namespace gui

class CBasePnl : public CShellDialog {
public:
    explicit CBasePnl(QWidget* parent = nullptr);
    ~CBasePnl() override;

    // Stores icon (owned from now on) and title; with a parent panel, takes its strips and client
    // wrappers and writes the error log through the parent's "ERL1:" handle; creates the dialog as a
    // child of the parent panel and moves it. Without a parent panel, parentWindow is the parent.
    BOOL Create(int x, int y, int cx, int cy, UINT templateId, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    void SetClients(CGroupRecorderClient* recorder, CStorageManagerClient* storage,
                    CCommunicationServerClient* communication, CSensorManagerClient* sensors,
                    CConfigManagerClient* config, CLayoutManagerClient* layout, CSystemManagerClient* system,
                    CModemManagerClient* modems, CNetworkServiceManagerClient* network, CTimeManagerClient* time);
    void SetStrips(CNavigationStripPnl* navigation, CStatusStripPnl* status);
    // The call workers of the components (taken from the parent panel by Create); NULL: none, and
    // every component counts as unavailable.
    void SetCallWorkers(CScreenCallWorkers* workers) { m_pCallWorkers = workers; }
    CScreenCallWorkers* CallWorkers() const { return m_pCallWorkers; }
    // Cuts count icons of cx pixels out of a bitmap resource; count, or 0 when that fails.
    static int LoadIconList(HICON* icons, int count, UINT bitmapId, int cx, COLORREF mask);

    void SetCancelText(BOOL bShow, const CString& text);
    void SetOkText(BOOL bShow, const CString& text);
    void SetNavigation(HICON icon, const CString& title);
    CBasePnl* GetInnermostPanel();
    void BringInnermostToTop();
    // Custom colours of the panel's background and text.
    void SetCustomColors(BOOL bCustom, COLORREF background, COLORREF text);

    virtual BOOL Activate(BOOL bShow, CBasePnl* pParent);
    virtual void OnInitPanel() {}
    virtual void DestroyIcons();
    virtual BOOL OnKeyPadLeft(BOOL bDown) { return FALSE; }
    virtual BOOL OnKeyPadRight(BOOL bDown) { return FALSE; }
    virtual BOOL OnKeyPadUp(BOOL bDown) { return FALSE; }
    virtual BOOL OnKeyPadDown(BOOL bDown) { return FALSE; }
    virtual BOOL OnKeyPadEnter(BOOL bDown) { return FALSE; }
    virtual BOOL OnKeyPadCancel(BOOL bDown);
    virtual BOOL OnKeyPadX(BOOL bDown) { return FALSE; }
    virtual LRESULT OnEndMenu(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnRecorderStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnRecorderCollectionStart(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnRecorderCollectionEnd(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnRecorderGroupStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnRecorderGroupCollectionStart(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnRecorderGroupCollectionEnd(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnStorageRecordChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnStorageGroupRecordAdded(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnRecorderSetupChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnComStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnConnectionStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnConfigChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnPowerStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnErrorLogStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnSDStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnMemoryStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnTemperatureChanged(WPARAM wParam, LPARAM lParam) { return 0; }
    virtual LRESULT OnModemStatusChanged(WPARAM wParam, LPARAM lParam) { return 0; }

    // Press-and-hold repeat of the arrow keys.
    void StartRepeat(BOOL bStart, UINT key, int interval = gui::kRepeatIntervalMs, int delay = gui::kRepeatDelayMs);
    void EnableRepeat(BOOL bEnable) { m_bRepeatEnabled = bEnable; }
    BOOL IsRepeating() const { return m_bRepeating; }

    BOOL IsActive() const { return m_bActive; }
    CBasePnl* GetShownChild() const { return m_pShownChild; }
    CBasePnl* GetParentPanel() const { return m_pParentPanel; }
    HICON GetIcon() const { return m_hIcon; }
    const CString& GetTitle() const { return m_title; }
    CErrorLog& GetErrorLog() { return m_errorLog; }

protected:
    // Posts a call to a component's worker; done runs on this panel's thread with the answer, but
    // only while the panel is active and no new call generation began since the post (the panel
    // was hidden, or moved to another group or sensor): an answer for another view is dropped.
    template <class Client, class Result>
    BOOL PostCall(CClientCallWorker<Client>& worker, const CString& key,
                  std::function<void(CReconnectingCall<Client>*, Result&)> work, std::function<void(Result&)> done) {
        const UINT generation = m_callGeneration;
        return worker.template Call<Result>(
            GetSafeHwnd(), key, std::move(work), [this, generation, done = std::move(done)](Result& answer) {
                if (m_bActive && generation == m_callGeneration) done(answer);
            });
    }
    // Answers of the calls posted so far are dropped from now on.
    void NewCallGeneration() { ++m_callGeneration; }

    BOOL OnInitDialog() override;
    BOOL PreTranslateKey(UINT message, UINT vkey) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void hideEvent(QHideEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

    COLORREF m_backColor;
    COLORREF m_textColor;
    BOOL m_bCustomColors = FALSE;
    HICON m_hIcon = nullptr;
    CString m_title;
    CBasePnl* m_pShownChild = nullptr;
    CBasePnl* m_pParentPanel = nullptr;
    CNavigationStripPnl* m_pNavigationStrip = nullptr;
    CStatusStripPnl* m_pStatusStrip = nullptr;
    CGroupRecorderClient* m_pGroupRecorder = nullptr;
    CStorageManagerClient* m_pStorageManager = nullptr;
    CCommunicationServerClient* m_pCommunicationServer = nullptr;
    CSensorManagerClient* m_pSensorManager = nullptr;
    CConfigManagerClient* m_pConfigManager = nullptr;
    CLayoutManagerClient* m_pLayoutManager = nullptr;
    CSystemManagerClient* m_pSystemManager = nullptr;
    CModemManagerClient* m_pModemManager = nullptr;
    CNetworkServiceManagerClient* m_pNetworkServiceManager = nullptr;
    CTimeManagerClient* m_pTimeManager = nullptr;
    BOOL m_bRepeatEnabled = TRUE;
    UINT m_repeatKey = 0;
    int m_repeatInterval = 0;
    BOOL m_bRepeating = FALSE;
    BOOL m_bActive = FALSE;
    CErrorLog m_errorLog;
    CScreenCallWorkers* m_pCallWorkers = nullptr;
    UINT m_callGeneration = 0;

private:
    BOOL CallKeyHandler(UINT vkey, BOOL bDown);
    // Tells whether the navigation strip still exists when the panel's icon goes.
    QPointer<QWidget> m_navigationGuard;
};
