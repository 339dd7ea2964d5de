// The diagnostics menu's dialog, "Administrative Tools": the service programs as large icons, a tap
// starts one by path (or switches the display off); "KELP Authorized Access" asks for the access
// code and, when it is right, adds the factory entries for the rest of the run.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "gui/shell/ShellWnd.h"
#include "tools/healthcheck/ToolEntries.h"

namespace healthcheck {
constexpr UINT IDD_HEALTHCHECK = 102;
constexpr UINT IDD_ACCESS_CODE = 132;
constexpr UINT IDC_TOOL_LIST = 1000;
constexpr UINT IDC_AUTHORIZED_ACCESS = 1001;
constexpr UINT IDC_ACCESS_CODE = 1002;
constexpr UINT IDC_DESCRIPTION = 1003;
constexpr UINT IDC_PICTURE = 1004;
constexpr UINT IDC_ACCESS_TEXT = 1005;
constexpr UINT IDC_ACCESS_ICON = 1006;
constexpr UINT IDC_ACCESS_OK = 1;
constexpr UINT IDC_ACCESS_CANCEL = 2;

// The display-off command: asks the display driver for its power state through the screen's
// device context and switches a display that is on to off; a display in any other state is left
// as it is. A failure is shown over parent with the caption "Display Off".
void SwitchDisplayOff(QWidget* parent);
}  // namespace healthcheck

// The "Authorized Access" dialog: no caption, "Access requires Password", a password field whose
// characters are hidden, OK (Escape cancels).
class CAccessCodeDlg : public CShellDialog {
public:
    explicit CAccessCodeDlg(QWidget* parent = nullptr);
    ~CAccessCodeDlg() override;
    INT_PTR DoModal();
    // The typed text, taken when OK ends the dialog; the field is emptied then.
    const CString& GetTypedCode() const { return m_typed; }
    // Forgets the typed text.
    void ClearTypedCode();

    QLabel m_text;
    QLabel m_icon;
    QLineEdit m_code;
    QPushButton m_ok;

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateKey(UINT message, UINT vkey) override;

private:
    CString m_typed;
};

class CHealthCheckDlg : public CShellDialog {
public:
    explicit CHealthCheckDlg(QWidget* parent = nullptr);
    ~CHealthCheckDlg() override;

    // Refills the list: every entry, or those that are not factory entries.
    void FillMenu(BOOL withFactory);
    BOOL ShowsFactoryEntries() const { return m_factory; }
    // The entry of a row, NULL for none.
    const CToolEntry* GetEntry(int row) const;
    // The program the last tap started ("" when it started none), and whether that start failed.
    const CString& GetStartedProgram() const { return m_started; }

    QListWidget m_list;
    QLabel m_description;
    QLabel m_picture;
    QPushButton m_access;

protected:
    BOOL OnInitDialog() override;
    void OnDestroy() override;

private:
    void OnListTap();
    void OnAuthorizedAccess();
    void DeleteEntries();

    BOOL m_factory = FALSE;
    CString m_started;
};
