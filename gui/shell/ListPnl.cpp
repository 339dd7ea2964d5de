/*
 * Panels that hold items, either as a scrolling column or as a grid three cells wide, and pass
 * Enter on to the selected item's target. The AddItem of the menu and grid panels creates and
 * places an item, then stores it through CBaseListPnl::AddItem; from then on the panel owns it
 * until RemoveAllItems deletes it. The menu panel shows a window of rows starting at
 * m_firstVisible and scrolls it before the base class changes the selection.
 */
#include "gui/shell/ListPnl.h"

#include "gui/shell/Resources.h"

CBaseListPnl::CBaseListPnl(QWidget* parent) : CBasePnl(parent) {
    m_errorLog.SetClassName("CBaseListPnl");
}

CBaseListPnl::~CBaseListPnl() {
    // Called while this part of the object still exists: virtual calls made from the base class
    // destructor no longer reach the overrides of this class.
    DestroyWindow();
}

BOOL CBaseListPnl::Create(int x, int y, int cx, int cy, UINT templateId, CBasePnl* pParent, HICON icon,
                          const CString& title, QWidget* parentWindow) {
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_LIST_PANEL, pParent, icon, title, parentWindow);
}

int CBaseListPnl::AddItem(CBaseListItemPnl* item) {
    // The panel takes ownership: RemoveAllItems deletes the item, so it must come from new.
    m_items.push_back(item);
    return static_cast<int>(m_items.size()) - 1;
}

CBaseListItemPnl* CBaseListPnl::GetItem(int index) const {
    if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
    return m_items[static_cast<size_t>(index)];
}

BOOL CBaseListPnl::SelectItem(int index) {
    CBaseListItemPnl* item = GetItem(index);
    if (item == nullptr) return FALSE;
    // The old item is cleared before the new one is set. If both are the same item it ends up
    // selected; the other order would leave it unselected.
    if (CBaseListItemPnl* previous = GetItem(m_selected)) previous->SetSelected(FALSE, TRUE);
    item->SetSelected(TRUE, TRUE);
    m_selected = index;
    if (m_pStatusStrip != nullptr) {
        if (!item->GetActionText().IsEmpty()) {
            SetOkText(TRUE, item->GetActionText());
        } else {
            SetOkText(FALSE, "");
        }
    }
    return TRUE;
}

CBaseListItemPnl* CBaseListPnl::GetSelectedItem() const {
    return GetItem(m_selected);
}

// Acts on the press only. FALSE also means that no item is selected or that it has no target;
// otherwise the target's Activate decides the result.
BOOL CBaseListPnl::OnKeyPadEnter(BOOL bDown) {
    if (!bDown) return FALSE;
    CBaseListItemPnl* item = GetSelectedItem();
    if (item == nullptr || item->GetTarget() == nullptr) return FALSE;
    return item->GetTarget()->Activate(TRUE, this);
}

void CBaseListPnl::RemoveAllItems() {
    std::vector<CBaseListItemPnl*> items;
    // The list is emptied first, so code that runs while an item is destroyed finds no pointers to
    // deleted items in it.
    items.swap(m_items);
    for (CBaseListItemPnl* item : items) {
        item->DestroyWindow();
        delete item;
    }
    // The selected index stays as it was: it only names an item once one exists again.
}

BOOL CBaseListPnl::LoadIcons(std::vector<HICON>& icons, int count, UINT bitmapId, int cx, COLORREF mask) {
    if (!icons.empty() || count <= 0) return FALSE;  // once per list
    // Icons are gathered in a local list. If fewer than count load, those are destroyed and the
    // member list stays empty, so a later call may try again.
    std::vector<HICON> loaded(static_cast<size_t>(count), nullptr);
    if (LoadIconList(loaded.data(), count, bitmapId, cx, mask) != count) {
        for (HICON icon : loaded) DestroyIcon(icon);
        return FALSE;
    }
    icons = std::move(loaded);
    return TRUE;
}

BOOL CBaseListPnl::LoadPrimaryIcons(int count, UINT bitmapId, int cx, COLORREF mask) {
    return LoadIcons(m_primaryIcons, count, bitmapId, cx, mask);
}

BOOL CBaseListPnl::LoadSecondaryIcons(int count, UINT bitmapId, int cx, COLORREF mask) {
    return LoadIcons(m_secondaryIcons, count, bitmapId, cx, mask);
}

HICON CBaseListPnl::GetPrimaryIcon(int index) const {
    if (index < 0 || index >= static_cast<int>(m_primaryIcons.size())) return nullptr;
    return m_primaryIcons[static_cast<size_t>(index)];
}

HICON CBaseListPnl::GetSecondaryIcon(int index) const {
    if (index < 0 || index >= static_cast<int>(m_secondaryIcons.size())) return nullptr;
    return m_secondaryIcons[static_cast<size_t>(index)];
}

// Afterwards the getters return null and the lists can be loaded again. Items keep plain handles,
// so an item made with these icons must not be painted after this.
void CBaseListPnl::DestroyIcons() {
    CBasePnl::DestroyIcons();
    for (HICON icon : m_primaryIcons) DestroyIcon(icon);
    for (HICON icon : m_secondaryIcons) DestroyIcon(icon);
    m_primaryIcons.clear();
    m_secondaryIcons.clear();
}

void CBaseListPnl::OnDestroy() {
    CBasePnl::OnDestroy();
    RemoveAllItems();
}

CBaseMenuPnl::CBaseMenuPnl(QWidget* parent) : CBaseListPnl(parent) {}

CBaseMenuPnl::~CBaseMenuPnl() {
    DestroyWindow();
}

BOOL CBaseMenuPnl::Create(int x, int y, int cx, int cy, UINT templateId, CBasePnl* pParent, HICON icon,
                          const CString& title, QWidget* parentWindow) {
    m_background = gui::LoadBitmapResource(gui::IDB_MENU_BACKGROUND);
    return CBaseListPnl::Create(x, y, cx, cy, templateId, pParent, icon, title, parentWindow);
}

CMenuItemPnl* CBaseMenuPnl::AddItem(HICON mainIcon, HICON subIcon, const CString& mainText, const CString& subText,
                                    CBasePnl* target, const CString& actionText) {
    const int index = GetItemCount();
    auto* item = new CMenuItemPnl();
    // Rows are placed relative to the first visible one: with m_firstVisible 2, item 3 lies one
    // row height plus 4 pixels down.
    item->Create(2, (index - m_firstVisible) * gui::kMenuRowHeight + 4, this, mainIcon, subIcon, mainText, subText,
                 m_background);
    item->SetActionText(actionText);
    item->SetTarget(target);
    item->setVisible(index >= m_firstVisible && index <= m_firstVisible + gui::kMenuVisibleRows - 1);
    CBaseListPnl::AddItem(item);
    return item;
}

void CBaseMenuPnl::SetFirstVisible(int index) {
    if (index == m_firstVisible) return;
    m_firstVisible = index;
    for (int i = 0; i < GetItemCount(); ++i) {
        CBaseListItemPnl* item = m_items[static_cast<size_t>(i)];
        if (i >= m_firstVisible && i <= m_firstVisible + gui::kMenuVisibleRows - 1) {
            item->move(item->x(), (i - m_firstVisible) * gui::kMenuRowHeight + 4);
            // Passes the state the item already has, only to mark it for redrawing before it is
            // shown.
            item->SetSelected(item->IsSelected(), FALSE);  // a full redraw is pending
            item->show();
        } else {
            // A hidden row keeps its old position; it is moved when it comes back into view.
            item->hide();
        }
    }
}

BOOL CBaseMenuPnl::SelectItem(int index) {
    if (index < 0 || index >= GetItemCount()) return FALSE;
    // Scrolling comes first because RedrawNow skips hidden items: the row must be in view when the
    // base class selects it.
    if (index < m_firstVisible) {
        SetFirstVisible(index);
    } else if (index > m_firstVisible + gui::kMenuVisibleRows - 1) {
        // Makes the selected row the last visible one. With five visible rows, for example, index
        // 7 gives a first row of 3.
        SetFirstVisible(index - (gui::kMenuVisibleRows - 1));
    }
    return CBaseListPnl::SelectItem(index);
}

void CBaseMenuPnl::RemoveAllItems() {
    CBaseListPnl::RemoveAllItems();
    // Otherwise the next first item would be placed above the view and stay hidden.
    m_firstVisible = 0;
}

BOOL CBaseMenuPnl::OnKeyPadUp(BOOL bDown) {
    // At the first row nothing moves, yet the key counts as handled. An index left over from
    // removed items does no harm, as SelectItem refuses one outside the list.
    if (bDown && m_selected > 0) SelectItem(m_selected - 1);
    return TRUE;
}

BOOL CBaseMenuPnl::OnKeyPadDown(BOOL bDown) {
    if (bDown && m_selected < GetItemCount() - 1) SelectItem(m_selected + 1);
    return TRUE;
}

CSelectMenuPnl::CSelectMenuPnl(QWidget* parent) : CBaseListPnl(parent) {}

CSelectMenuPnl::~CSelectMenuPnl() {
    DestroyWindow();
}

BOOL CSelectMenuPnl::Create(UINT templateId, QWidget* parent) {
    m_background = gui::LoadBitmapResource(gui::IDB_SELECT_BACKGROUND);
    // Goes straight to the dialog's Create, past those of CBaseListPnl and CBasePnl, so the given
    // template is used.
    return CShellDialog::Create(templateId, parent);
}

CSelectMenuItemPnl* CSelectMenuPnl::AddItem(HICON mainIcon, HICON subIcon, const CString& mainText,
                                            const CString& subText, CBasePnl* target) {
    const int index = GetItemCount();
    // A full grid yields null, so callers must check the result before using the item.
    if (index >= gui::kSelectMenuMaxItems) return nullptr;
    auto* item = new CSelectMenuItemPnl();
    // Fills row by row: index 4 is column 1 of row 1, at x 108 and y 102. Cells of 104 by 86 leave
    // gaps of 2 pixels across and 8 down.
    item->Create((index % 3) * 106 + 2, (index / 3) * 94 + 8, 104, 86, this, mainIcon, subIcon, mainText, subText, "",
                 FALSE, m_background);
    item->SetActionText("Select Menu");
    item->SetTarget(target);
    item->show();
    CBaseListPnl::AddItem(item);
    return item;
}
