/*
 * Registers the control layout during static initialization, binds the controls to it when the
 * dialog is created, and ends the modal run from the key handler. SetTexts may come before or
 * during the run: it keeps the values in members, and OnInitDialog shows what was kept. The two
 * soft key icons are held from OnInitDialog to OnDestroy.
 */
#include "gui/shell/ConfirmationDlg.h"

#include "gui/shell/Resources.h"

namespace {

// The confirmation template: places in pixels of the dialog's client area W x H.
constexpr int kConfW = gui::kConfirmationWidth;
constexpr int kConfH = gui::kConfirmationHeight;
// Each soft key takes 22 pixels for its icon and gaps, hence 44. A width of 207 gives 81: the
// cancel text spans 22 to 103, the OK icon starts at 105 and the OK text spans 123 to 204.
constexpr int kConfHalf = (kConfW - 44) / 2;

const bool g_confirmationTemplate = [] {
    CShellDialog::RegisterTemplate(gui::IDD_CONFIRMATION, {
                                                              {1016, 4, 4, 16, 16, "Icon"},
                                                              {1015, 22, 4, kConfW - 26, 16, "Title"},
                                                              {1058, 5, 35, kConfW - 10, 32, "Message"},
                                                              {1017, 2, 22, kConfW - 4, 1, "Line1"},
                                                              {1023, 2, kConfH - 23, kConfW - 4, 1, "Line2"},
                                                              {1032, 4, kConfH - 20, 16, 16, "CancelIcon"},
                                                              {1038, 22, kConfH - 20, kConfHalf, 16, "CancelText"},
                                                              {1033, kConfHalf + 24, kConfH - 20, 16, 16, "OkIcon"},
                                                              {1039, kConfHalf + 42, kConfH - 20, kConfHalf, 16, "OkText"},
                                                          });
    return true;
}();

}  // namespace

CConfirmationDlg::CConfirmationDlg(QWidget* parent)
    : CShellDialog(parent), m_titleText("Warning") {
    resize(gui::kConfirmationWidth, gui::kConfirmationHeight);
}

CConfirmationDlg::~CConfirmationDlg() {
    // Taken down here because the controls and this class's OnDestroy override are gone once the
    // base destructor runs.
    DestroyWindow();
}

BOOL CConfirmationDlg::OnInitDialog() {
    CShellDialog::OnInitDialog();
    resize(gui::kConfirmationWidth, gui::kConfirmationHeight);
    HICON icons[6] = {};
    // Six icons are cut but two are kept, so the other four are destroyed at once. On any other
    // count no handle is stored, and the dialog still opens.
    if (gui::ExtractIcons(gui::IDB_SOFTKEYS, 16, RGB(0, 255, 0), icons, 6) == 6) {
        m_hOkIcon = icons[4];
        m_hCancelIcon = icons[5];
        for (int i = 0; i < 4; ++i) DestroyIcon(icons[i]);
    }
    const std::pair<UINT, CStaticBase*> controls[] = {
        {1016, &m_icon},       {1015, &m_title},  {1058, &m_message},    {1017, &m_line1}, {1023, &m_line2},
        {1032, &m_cancelIcon}, {1038, &m_cancelText}, {1033, &m_okIcon}, {1039, &m_okText},
    };
    for (auto& [id, control] : controls) {
        SubclassDlgItem(id, control);
        control->SetName(FindTemplateControl(id)->name);
    }
    m_title.SetFont(17, TRUE, FALSE, "Arial");
    m_message.SetWordWrap(TRUE);
    m_cancelText.SetFont(15, FALSE, FALSE, "Arial");
    m_okText.SetFont(15, FALSE, FALSE, "Arial");
    m_okText.SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
    m_line1.SetBackColor(RGB(255, 255, 255));
    m_line2.SetBackColor(RGB(255, 255, 255));
    m_cancelText.SetText("Cancel");
    m_okText.SetText("OK");
    m_okIcon.SetIcon(m_hOkIcon);
    m_cancelIcon.SetIcon(m_hCancelIcon);
    ShowTexts();
    return TRUE;
}

void CConfirmationDlg::SetTexts(const CString& title, const CString& message, HICON icon) {
    m_titleText = title;
    m_messageText = message;
    m_hIcon = icon;
    if (IsCreated()) ShowTexts();
}

void CConfirmationDlg::ShowTexts() {
    m_title.SetText(m_titleText);
    m_message.SetText(m_messageText);
    m_icon.SetIcon(m_hIcon);
}

INT_PTR CConfirmationDlg::DoModal() {
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->window()->geometry();
        // Over an owner of 320x240 at 0,0 this gives x = (320 - 207) / 2 = 56 and y = (240 - 107)
        // / 2 = 66. Without a parent the position is left alone.
        move(area.x() + (area.width() - gui::kConfirmationWidth) / 2,
             area.y() + (area.height() - gui::kConfirmationHeight) / 2);
    }
    return CShellDialog::DoModal(gui::IDD_CONFIRMATION);
}

BOOL CConfirmationDlg::PreTranslateKey(UINT message, UINT vkey) {
    // The dialog ends on key down; the key up of Enter and Escape is reported as handled but does
    // nothing.
    if (message != WM_KEYDOWN) return vkey == VK_RETURN || vkey == VK_ESCAPE;
    if (vkey == VK_RETURN) {
        EndDialog(IDOK);
        return TRUE;
    }
    if (vkey == VK_ESCAPE) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

void CConfirmationDlg::OnDestroy() {
    // The controls let go of the icons before the handles are destroyed, and the handles are
    // cleared so that a later run does not start with stale ones.
    m_okIcon.SetIcon(nullptr, FALSE);
    m_cancelIcon.SetIcon(nullptr, FALSE);
    DestroyIcon(m_hOkIcon);
    DestroyIcon(m_hCancelIcon);
    m_hOkIcon = m_hCancelIcon = nullptr;
}
