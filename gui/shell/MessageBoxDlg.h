// The message box of the screens: the confirmation dialog's frame with a title, the message and
// the OK soft key only; Enter or Escape closes it.
#pragma once

#include "gui/shell/ConfirmationDlg.h"

class CMessageBoxDlg : public CConfirmationDlg {
public:
    using CConfirmationDlg::CConfirmationDlg;
    ~CMessageBoxDlg() override;

protected:
    BOOL OnInitDialog() override;
};

namespace gui {
// Shows the message modally over parent's window until the operator closes it.
void ShellMessageBox(QWidget* parent, const CString& message, const CString& title);
}  // namespace gui
