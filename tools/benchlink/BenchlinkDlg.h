// The test-box server's one dialog (320x240): a scrolling debug text and the buttons "Clear log",
// "Feature", "Exit" and the hidden "Test". It hosts the engine: Init at dialog start-up, the
// engine's debug texts arrive as posted messages, the arrow, Return and Escape keys go to the key
// test instead of the dialog, and a 1000 ms timer drives the LED blinking.
#pragma once

#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

#include "gui/shell/ShellWnd.h"
#include "tools/benchlink/CommunicationEngine.h"

namespace benchlink {

// The program's icon (drawn by the program, gui/shell/Resources.h), dialog 102 and its controls.
constexpr UINT IDR_MAINFRAME = 128;
constexpr int kBigIconSize = 32;
constexpr int kSmallIconSize = 16;
constexpr UINT IDD_BENCHLINK_DIALOG = 102;
constexpr UINT IDC_CLEAR_LOG = 1001;
constexpr UINT IDC_DEBUG_TEXT = 1002;
constexpr UINT IDC_EXIT = 1003;
constexpr UINT IDC_FEATURE = 1004;
constexpr UINT IDC_TEST = 1005;
constexpr UINT_PTR kBlinkTimer = 1;
// The most characters the debug text keeps.
constexpr int kMaxDebugText = 32 * 1024;
constexpr UINT kBlinkTimerMs = 1000;

// The registered messages of the program (names with their GUIDs).
inline constexpr const char* kWmuAddDebugMessageName = "WMU_ADD_DEBUG_MESSAGE-{D5B297D3-A16C-4135-B59C-A3FB8B583E70}";
inline constexpr const char* kWmuComStatusChangedName = "WMU_COMSTATUS_CHANGED-{8F0F113F-915C-4a37-B054-1875D921176C}";

class CBenchlinkDlg : public CShellDialog {
public:
    explicit CBenchlinkDlg(QWidget* parent = nullptr);
    // Destroys the window (queued debug texts are freed), then the engine stops with the dialog.
    ~CBenchlinkDlg() override;

    CCommunicationEngine& GetEngine() { return m_Engine; }
    const CString& GetDebugText() const { return m_strDebugText; }

    // The buttons' handlers.
    void OnClearLog();
    void OnExit();
    void OnFeature();
    void OnTest();

    static UINT AddDebugMessageId();

    // Each debug text as it arrives (the program prints it); GUI thread.
    std::function<void(const CString&)> m_onTextShown;

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnDiscardedMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Arrow, Return and Escape keys of the dialog or any of its controls: to the key test.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void UpdateData();

    CString m_strDebugText;
    QPlainTextEdit m_edtDebug;
    QPushButton m_btnClear;
    QPushButton m_btnExit;
    QPushButton m_btnFeature;
    QPushButton m_btnTest;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    CCommunicationEngine m_Engine;
};

}  // namespace benchlink
