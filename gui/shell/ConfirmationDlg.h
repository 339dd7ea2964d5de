// The modal confirmation dialog: an icon and a title, a message, and the two soft keys; Enter
// answers IDOK, Escape IDCANCEL.
#pragma once

#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"

namespace gui {
constexpr UINT IDD_CONFIRMATION = 178;
// The dialog's 138x66 dialog units in pixels of the screen's dialog font.
constexpr int kConfirmationWidth = 207;
constexpr int kConfirmationHeight = 107;
}  // namespace gui

class CConfirmationDlg : public CShellDialog {
public:
    explicit CConfirmationDlg(QWidget* parent = nullptr);
    ~CConfirmationDlg() override;

    // Stores the texts and the icon (not owned) and shows them at once when the dialog exists.
    void SetTexts(const CString& title, const CString& message, HICON icon);
    // Runs the dialog centred on its parent's window; IDOK or IDCANCEL.
    INT_PTR DoModal();

    CStaticText m_message;
    CStaticLine m_line1;
    CStaticLine m_line2;
    CStaticIcon m_icon;
    CStaticText m_title;
    CStaticText m_cancelText;
    CStaticText m_okText;
    CStaticIcon m_okIcon;
    CStaticIcon m_cancelIcon;

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateKey(UINT message, UINT vkey) override;
    void OnDestroy() override;

private:
    void ShowTexts();
    CString m_titleText;
    CString m_messageText;
    HICON m_hIcon = nullptr;
    HICON m_hOkIcon = nullptr;
    HICON m_hCancelIcon = nullptr;
};
