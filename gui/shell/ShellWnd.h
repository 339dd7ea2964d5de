// Windows of the shell: a Qt widget with a window address (HWND) of platform/threads/winmsg.h.
//
// Each CShellWnd registers a message window whose sink turns a posted message into a Qt event for
// the widget; Qt delivers it on the widget's (GUI) thread, where WindowProc handles it. So any thread
// may PostMessage to a panel, and the panel does its work on the GUI thread. Destroying the widget
// (or DestroyWindow) removes the window address first: a post after that fails, a post running at
// that moment is waited for, and an event already queued is dropped with the widget.
//
// CShellDialog adds what the panels expect of a dialog: controls placed from a template table by
// control ID, OnInitDialog, key messages (WM_KEYDOWN/WM_KEYUP with the panel key codes) offered to
// PreTranslateKey before anything else, and a modal loop (DoModal/EndDialog).
#pragma once

#include <QEvent>
#include <QWidget>

#include <map>
#include <vector>

#include "gui/shell/ShellTypes.h"
#include "platform/types/cstring.h"

namespace gui {
class CDeviceTimers;
}

class CShellWnd : public QWidget {
public:
    explicit CShellWnd(QWidget* parent = nullptr);
    ~CShellWnd() override;
    CShellWnd(const CShellWnd&) = delete;
    CShellWnd& operator=(const CShellWnd&) = delete;

    // The window's address for PostMessage; NULL once the window is destroyed.
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The window of an address (GUI thread only); NULL for an unknown or destroyed one.
    static CShellWnd* FromHandle(HWND hWnd);
    // The address of the nearest enclosing shell window; NULL when there is none.
    HWND GetParentHwnd() const;

    // Posts to this window's own address (FALSE once it is destroyed).
    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Handles a message at once on the calling (GUI) thread.
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Timers on the device clock (DeviceTimers.h): periodic, restarted by a second SetTimer of the id.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    BOOL KillTimer(UINT_PTR id);

    // Calls OnDestroy on this window and then on its shell child windows, removes the window
    // addresses, stops the timers and hands the messages still queued to OnDiscardedMessage; the
    // widget is hidden. A second call does nothing. A class that frees blocks in
    // OnDiscardedMessage calls DestroyWindow in its own destructor.
    void DestroyWindow();
    bool IsWindowDestroyed() const { return m_destroyed; }

    // The window's big (bBigIcon TRUE) and small icon: both become its window icon. The window
    // does not own them. Returns the icon of that size set before (NULL when none).
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const { return bBigIcon ? m_hBigIcon : m_hSmallIcon; }

    void ShowWindow(BOOL bShow) { setVisible(bShow != FALSE); }
    void MoveWindow(int x, int y, int cx, int cy) { setGeometry(x, y, cx, cy); }
    // Brings the window to the top of its siblings and gives it the keyboard focus.
    void BringToTopWithFocus();

protected:
    // A message posted or sent to this window; 0 when not handled. The default handles nothing.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // A timer of this window fell due.
    virtual void OnTimer(UINT_PTR id) {}
    // The window is being destroyed (WM_DESTROY).
    virtual void OnDestroy() {}
    // A message that was queued for the window when DestroyWindow ran: it is not handled, but a
    // window whose messages carry heap blocks in lParam frees them here.
    virtual void OnDiscardedMessage(UINT msg, WPARAM wParam, LPARAM lParam) {}

    bool event(QEvent* e) override;

private:
    friend class gui::CDeviceTimers;
    void DispatchTimer(UINT_PTR id) { OnTimer(id); }
    void ReleaseHwnd();

    HWND m_hWnd = nullptr;
    bool m_destroyed = false;
    HICON m_hBigIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
};

// One control of a dialog template: its ID, place and size in pixels, and diagnostic name.
struct DialogControl {
    UINT id;
    int x, y, cx, cy;
    const char* name;
};

class CShellDialog : public CShellWnd {
public:
    explicit CShellDialog(QWidget* parent = nullptr);

    // Creates the dialog as a child of parent (a top-level window without one): takes the template's
    // control table, then OnInitDialog. FALSE when it already exists.
    BOOL Create(UINT templateId, QWidget* parent);
    BOOL IsCreated() const { return m_created; }
    UINT GetTemplateId() const { return m_templateId; }

    // Places control as the template's control id (geometry, name) and makes it a child of this
    // dialog; GetDlgItem finds it afterwards. A control not in the template keeps its geometry.
    void SubclassDlgItem(UINT id, QWidget* control);
    QWidget* GetDlgItem(UINT id) const;
    const DialogControl* FindTemplateControl(UINT id) const;

    // Runs the dialog modally (top-level window, own event loop) until EndDialog; returns its result.
    INT_PTR DoModal(UINT templateId);
    void EndDialog(INT_PTR result);
    bool IsModalRunning() const { return m_modalLoop != nullptr; }

    void BeginModalState() { setEnabled(false); }
    void EndModalState() { setEnabled(true); }

    // Registers the control table of a template for every dialog of the program.
    static void RegisterTemplate(UINT templateId, std::vector<DialogControl> controls);

protected:
    virtual BOOL OnInitDialog() { return TRUE; }
    // A key went down (WM_KEYDOWN) or up (WM_KEYUP); TRUE when consumed. The default consumes none.
    virtual BOOL PreTranslateKey(UINT message, UINT vkey) { return FALSE; }

    bool event(QEvent* e) override;

private:
    bool m_created = false;
    UINT m_templateId = 0;
    std::map<UINT, QWidget*> m_items;
    class QEventLoop* m_modalLoop = nullptr;
    INT_PTR m_modalResult = IDCANCEL;
};
