/*
 * Gives the tabbed status screens their shared layout, tab switching and row selection. Keys and
 * touches change the current tab, and FillList then empties the list, has the derived screen add
 * its rows through OnFillTab and fits the columns. OnInitPanel must have run before tabs or rows
 * are added, since it attaches the controls and creates the two columns.
 */
#include "gui/screens/TabbedStatusPnl.h"

namespace gui {

void RegisterTabbedStatusTemplate(UINT templateId) {
    // The list sits inside the tab control's page; OnInitPanel fits it to the page exactly.
    CShellDialog::RegisterTemplate(templateId, {
                                                   {IDC_TABBED_ICON, 4, 2, 32, 32, "Icon"},
                                                   {IDC_TABBED_TITLE, 40, 1, 276, 18, "Title"},
                                                   {IDC_TABBED_SUBTITLE, 40, 19, 276, 16, "Subtitle"},
                                                   {IDC_TABBED_TABS, 2, 36, 316, 158, "Tabs"},
                                                   {IDC_TABBED_LIST, 4, 58, 312, 134, "List"},
                                               });
}

}  // namespace gui

// The options are copied, but the headings in them are plain pointers: the strings must live at
// least until OnInitPanel has used them.
CTabbedStatusPnl::CTabbedStatusPnl(const Options& options, QWidget* parent)
    : CBasePnl(parent), m_options(options) {}

void CTabbedStatusPnl::OnInitPanel() {
    SubclassDlgItem(gui::IDC_TABBED_ICON, &m_icon);
    SubclassDlgItem(gui::IDC_TABBED_TITLE, &m_titleText);
    SubclassDlgItem(gui::IDC_TABBED_SUBTITLE, &m_subtitleText);
    SubclassDlgItem(gui::IDC_TABBED_TABS, &m_tabs);
    SubclassDlgItem(gui::IDC_TABBED_LIST, &m_list);
    m_icon.SetName("Icon");
    m_titleText.SetName("Title");
    m_subtitleText.SetName("Subtitle");
    m_titleText.SetFont(16, TRUE, FALSE, "Arial");
    m_subtitleText.SetFont(13, FALSE, FALSE, "Arial");
    m_tabs.DeleteAllItems();
    // The display rectangle is relative to the tab control, while the list is placed in the panel,
    // hence the shift by the tab control's position. With the tabs at (2, 36), a page starting at
    // (2, 22) puts the list at (4, 58).
    m_list.setGeometry(m_tabs.GetDisplayRect().translated(m_tabs.pos()));
    // The list overlaps the tab control and would be hidden behind it if it were not on top.
    m_list.raise();
    m_list.SetFullRowSelect(TRUE);
    m_list.InsertColumn(0, m_options.nameHeading, m_options.nameWidth);
    // The width of 0 is a placeholder that SetColumnWidths replaces at once.
    m_list.InsertColumn(1, m_options.valueHeading, 0);
    SetColumnWidths();
    if (m_options.bFillOnTouchedTab) m_tabs.SetSelChangeNotice([this] { FillList(m_tabs.GetCurSel()); });
}

void CTabbedStatusPnl::ShowPicture(UINT bitmapId) {
    // Loads on the first call only; later calls show the same handle, whatever id they pass, until
    // DestroyIcons clears it.
    if (m_hPicture == nullptr) LoadIconList(&m_hPicture, 1, bitmapId, 32, RGB(0, 0, 0));
    m_icon.SetIcon(m_hPicture);
}

void CTabbedStatusPnl::DestroyIcons() {
    m_icon.SetIcon(nullptr, FALSE);
    DestroyIcon(m_hPicture);
    m_hPicture = nullptr;
    CBasePnl::DestroyIcons();
}

// Changes the tabs only and leaves the rows alone, so after TRUE the caller has to fill the list
// for the current tab.
BOOL CTabbedStatusPnl::SetTabNames(const std::vector<CString>& names) {
    std::vector<CString> shown;
    for (int i = 0; i < m_tabs.GetItemCount(); ++i) shown.push_back(m_tabs.GetItemText(i));
    if (shown == names) return FALSE;
    const int current = m_tabs.GetCurSel();
    // The name must be fetched before the tabs are deleted. With tabs A, B, C and B current, the
    // new names X, A, B give keep = 2.
    const CString currentName = current >= 0 ? m_tabs.GetItemText(current) : CString();
    m_tabs.DeleteAllItems();
    int keep = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        m_tabs.InsertItem(-1, names[i]);
        if (current >= 0 && keep == 0 && names[i] == currentName) keep = static_cast<int>(i);
    }
    if (!names.empty()) m_tabs.SetCurSel(keep);
    return TRUE;
}

void CTabbedStatusPnl::SelectTab(int tab) {
    // This check also stops the left and right keys at the ends: on tab 0, left asks for -1 and
    // nothing happens.
    if (tab < 0 || tab >= m_tabs.GetItemCount()) return;
    m_tabs.SetCurSel(tab);
    FillList(tab);
}

void CTabbedStatusPnl::FillList(int tab) {
    m_list.DeleteAllItems();
    OnFillTab(tab);
    // Comes after the rows are in, so that the client width is measured on the filled list.
    if (m_options.bWidthsAfterFill) SetColumnWidths();
}

int CTabbedStatusPnl::AddRow(const CString& name, const CString& value) {
    const int row = m_list.InsertItem(m_list.GetItemCount(), name);
    m_list.SetItemText(row, 1, value);
    return row;
}

void CTabbedStatusPnl::SetColumnWidths() {
    m_list.SetColumnWidth(0, m_options.nameWidth);
    // For example, a client width of 308 with nameWidth 200 and valueReserve 8 leaves 100 for the
    // values.
    m_list.SetColumnWidth(1, m_list.ClientWidth() - m_options.nameWidth - m_options.valueReserve);
}

// The four key handlers act on the press alone but return TRUE for the release too, so both count
// as handled.
BOOL CTabbedStatusPnl::OnKeyPadLeft(BOOL bDown) {
    if (bDown) SelectTab(m_tabs.GetCurSel() - 1);
    return TRUE;
}

BOOL CTabbedStatusPnl::OnKeyPadRight(BOOL bDown) {
    if (bDown) SelectTab(m_tabs.GetCurSel() + 1);
    return TRUE;
}

BOOL CTabbedStatusPnl::OnKeyPadUp(BOOL bDown) {
    if (bDown) MoveSelection(-1);
    return TRUE;
}

BOOL CTabbedStatusPnl::OnKeyPadDown(BOOL bDown) {
    if (bDown) MoveSelection(+1);
    return TRUE;
}

void CTabbedStatusPnl::MoveSelection(int delta) {
    const int current = m_list.GetSelectedItem();
    const int next = current + delta;
    // Selection does not wrap: with 5 rows, going down from row 4 gives 5 and leaves everything as
    // it is.
    if (next < 0 || next >= m_list.GetItemCount()) return;
    // The old row is deselected first, so that the selection moves instead of growing.
    m_list.SetItemSelected(current, FALSE);
    m_list.SetItemSelected(next, TRUE);
    m_list.EnsureVisible(next);
    m_list.SetSelectionMark(next);
}
