/*
 * Turns the confirmation dialog into a plain notice by hiding its cancel text and icon.
 */
#include "gui/shell/MessageBoxDlg.h"

CMessageBoxDlg::~CMessageBoxDlg() {
    // Ends the window while this class's overrides still run.
    DestroyWindow();
}

BOOL CMessageBoxDlg::OnInitDialog() {
    CConfirmationDlg::OnInitDialog();
    m_cancelText.hide();
    m_cancelIcon.hide();
    return TRUE;
}

namespace gui {

void ShellMessageBox(QWidget* parent, const CString& message, const CString& title) {
    CMessageBoxDlg box(parent);
    box.SetTexts(title, message, nullptr);
    box.DoModal();
}

}  // namespace gui
