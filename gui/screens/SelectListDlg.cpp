/*
 * Runs a modal list dialog driven by the keypad. The template registered at program start supplies
 * the control ids and names; on opening, the controls are bound to it, laid out and filled through
 * the derived class's FillList. Keys move the selection in the list box, and Enter or Escape
 * copies its index to m_selection before the dialog ends, so callers can read it afterwards. A
 * held Up or Down key repeats through two timers, which share one active flag.
 */
#include "gui/screens/SelectListDlg.h"

#include <QHideEvent>

#include "gui/shell/Resources.h"

namespace {

// Template 164: every place is set by the layout from the client size.
const bool g_selectListTemplate = [] {
    // The initializer runs for this side effect alone. Each id bound in OnInitDialog must be
    // listed here, because the control's name is read from its entry.
    CShellDialog::RegisterTemplate(gui::IDD_SELECT_LIST, {
                                                             {1015, 0, 0, 0, 0, "Title"},
                                                             {1016, 0, 0, 0, 0, "TitleIcon"},
                                                             {1017, 0, 0, 0, 0, "UpperLine"},
                                                             {1018, 0, 0, 0, 0, "List"},
                                                             {1023, 0, 0, 0, 0, "LowerLine"},
                                                             {1032, 0, 0, 0, 0, "CancelIcon"},
                                                             {1033, 0, 0, 0, 0, "OkIcon"},
                                                             {1038, 0, 0, 0, 0, "CancelText"},
                                                             {1039, 0, 0, 0, 0, "OkText"},
                                                         });
    return true;
}();

}  // namespace

CSelectListDlg::CSelectListDlg(QWidget* parent) : CShellDialog(parent) {
    resize(gui::kSelectListWidth, gui::kSelectListHeight);
}

// Destroying the window here, while the object is still a CSelectListDlg, lets a resulting
// OnDestroy reach this class's override; from the base destructor it no longer would.
CSelectListDlg::~CSelectListDlg() {
    DestroyWindow();
}

BOOL CSelectListDlg::OnInitDialog() {
    CShellDialog::OnInitDialog();
    // Layout computes every place from width() and height(), so the size is set again after the
    // base class's initialization.
    resize(gui::kSelectListWidth, gui::kSelectListHeight);
    const std::pair<UINT, QWidget*> controls[] = {
        {1015, &m_title},     {1016, &m_titleIcon}, {1017, &m_upperLine}, {1018, &m_list},    {1023, &m_lowerLine},
        {1032, &m_cancelIcon}, {1033, &m_okIcon},   {1038, &m_cancelText}, {1039, &m_okText},
    };
    for (auto& [id, control] : controls) {
        SubclassDlgItem(id, control);
        if (auto* named = dynamic_cast<CStaticBase*>(control)) named->SetName(FindTemplateControl(id)->name);
    }
    Layout();
    m_title.SetText(m_titleText);
    m_titleIcon.SetIcon(m_hTitleIcon);
    FillList();
    return TRUE;
}

void CSelectListDlg::Layout() {
    HICON icons[6] = {};
    // The extracted icons belong to this dialog: two are kept until OnDestroy, the other four are
    // freed at once. With any other count both handles stay as they were.
    if (gui::ExtractIcons(gui::IDB_SOFTKEYS, 16, RGB(0, 255, 0), icons, 6) == 6) {
        m_hOkIcon = icons[4];
        m_hCancelIcon = icons[5];
        for (int i = 0; i < 4; ++i) DestroyIcon(icons[i]);
    }
    m_okIcon.SetIcon(m_hOkIcon);
    m_cancelIcon.SetIcon(m_hCancelIcon);
    const int w = width(), h = height();
    m_titleIcon.setGeometry(4, 4, 16, 16);
    m_title.setGeometry(22, 4, w - 26, 16);
    m_title.SetFont(17, TRUE, FALSE, "Arial");
    m_upperLine.setGeometry(2, 22, w - 4, 1);
    m_list.setGeometry(4, 27, w - 8, h - 54);
    m_lowerLine.setGeometry(2, h - 23, w - 4, 1);
    m_upperLine.SetBackColor(RGB(255, 255, 255));
    m_lowerLine.SetBackColor(RGB(255, 255, 255));
    // At 200 by 186, b is 166 and half is 78: the cancel text spans x 22 to 99, the OK icon starts
    // at 102 and its text at 120, ending 2 pixels before the right edge.
    const int b = h - 20, half = (w - 44) / 2;
    m_cancelIcon.setGeometry(4, b, 16, 16);
    m_cancelText.setGeometry(22, b, half, 16);
    m_okIcon.setGeometry(half + 24, b, 16, 16);
    m_okText.setGeometry(half + 42, b, half, 16);
    m_cancelText.SetFont(15, FALSE, FALSE, "Arial");
    m_okText.SetFont(15, FALSE, FALSE, "Arial");
    m_cancelText.SetText("Cancel");
    m_okText.SetText("Select");
}

void CSelectListDlg::SetTitle(const CString& text, HICON icon) {
    m_titleText = text;
    m_hTitleIcon = icon;
    if (IsCreated()) {
        m_title.SetText(text);
        m_titleIcon.SetIcon(icon);
    }
}

INT_PTR CSelectListDlg::DoModal() {
    if (QWidget* owner = parentWidget()) {
        // Centres on the top-level window, not on the parent widget itself: a window 320 wide at x
        // 0 puts the dialog at x 60.
        const QRect area = owner->window()->geometry();
        move(area.x() + (area.width() - gui::kSelectListWidth) / 2,
             area.y() + (area.height() - gui::kSelectListHeight) / 2);
    }
    const INT_PTR result = CShellDialog::DoModal(gui::IDD_SELECT_LIST);
    StopHold();
    return result;
}

BOOL CSelectListDlg::OnKeyUp(BOOL bPressed) {
    if (bPressed && m_list.GetCurSel() > 0) m_list.SetCurSel(m_list.GetCurSel() - 1);
    return TRUE;
}

BOOL CSelectListDlg::OnKeyDown(BOOL bPressed) {
    // Stops at the last entry without wrapping. In an empty list an index of -1 is not below 0 -
    // 1, so nothing moves.
    if (bPressed && m_list.GetCurSel() < m_list.GetCount() - 1) m_list.SetCurSel(m_list.GetCurSel() + 1);
    return TRUE;
}

BOOL CSelectListDlg::OnKeyEnter(BOOL bPressed) {
    // Only the press ends the dialog, so releasing the Enter key that opened it does nothing.
    if (!bPressed) return TRUE;
    m_selection = m_list.GetCurSel();
    StopHold();
    EndDialog(IDOK);
    return TRUE;
}

BOOL CSelectListDlg::OnKeyCancel(BOOL bPressed) {
    if (!bPressed) return TRUE;
    m_selection = m_list.GetCurSel();
    StopHold();
    EndDialog(IDCANCEL);
    return TRUE;
}

BOOL CSelectListDlg::PreTranslateKey(UINT message, UINT vkey) {
    const BOOL bDown = message == WM_KEYDOWN;
    // Releasing any key ends the repeat, not just the held one.
    if (!bDown) StopHold();
    switch (vkey) {
    case VK_RETURN: return OnKeyEnter(bDown);
    case VK_ESCAPE: return OnKeyCancel(bDown);
    case VK_LEFT: return OnKeyLeft(bDown);
    case VK_RIGHT: return OnKeyRight(bDown);
    case VK_UP:
    case VK_DOWN: {
        const BOOL handled = vkey == VK_UP ? OnKeyUp(bDown) : OnKeyDown(bDown);
        if (bDown) StartHold(vkey);
        return handled;
    }
    default: return FALSE;
    }
}

void CSelectListDlg::StartHold(UINT vkey) {
    // Further key-downs during a hold must not restart the delay, or the repeat might never begin.
    if (!m_bHoldEnabled || m_bHoldActive) return;
    m_holdKey = vkey;
    m_holdPeriod = gui::kHoldRepeatMs;
    m_bHoldActive = TRUE;
    SetTimer(gui::kHoldDelayTimerId, gui::kHoldDelayMs);
}

void CSelectListDlg::StopHold() {
    if (!m_bHoldActive) return;
    KillTimer(gui::kHoldDelayTimerId);
    KillTimer(gui::kHoldRepeatTimerId);
    m_bHoldActive = FALSE;
}

void CSelectListDlg::OnTimer(UINT_PTR id) {
    if (!m_bHoldActive) return;
    // The delay timer fires once and only starts the repeat timer, without moving. The first
    // repeated step thus comes about 1100 ms after the press, the next at 1200 ms.
    if (id == gui::kHoldDelayTimerId) {
        KillTimer(gui::kHoldDelayTimerId);
        SetTimer(gui::kHoldRepeatTimerId, m_holdPeriod);
    } else if (id == gui::kHoldRepeatTimerId) {
        if (m_holdKey == VK_DOWN)
            OnKeyDown(TRUE);
        else
            OnKeyUp(TRUE);
    }
}

void CSelectListDlg::hideEvent(QHideEvent* e) {
    // A dialog out of view gets no key-up any more.
    StopHold();
    CShellDialog::hideEvent(e);
}

void CSelectListDlg::OnDestroy() {
    StopHold();
    // The controls let go of the icons before these are destroyed. The title icon is left alone
    // because it belongs to the caller.
    m_okIcon.SetIcon(nullptr, FALSE);
    m_cancelIcon.SetIcon(nullptr, FALSE);
    DestroyIcon(m_hOkIcon);
    DestroyIcon(m_hCancelIcon);
    m_hOkIcon = m_hCancelIcon = nullptr;
}

