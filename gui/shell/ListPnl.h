// List panels: a panel holding list items with a selection moved by the keys. CBaseMenuPnl is the
// scrolling vertical menu (rows of 38 pixels, five visible), CSelectMenuPnl the grid of at most six
// cells (three columns, two rows). Enter opens the selected item's target panel.
//
// A class deriving from a list panel that overrides DestroyIcons or OnDestroy calls DestroyWindow()
// in its own destructor, so its overrides still run when the window goes.
#pragma once

#include <vector>

#include "gui/shell/BasePnl.h"
#include "gui/shell/ListItemPnl.h"

namespace gui {
constexpr UINT IDD_LIST_PANEL = 159;
constexpr int kMenuRowHeight = 38;
constexpr int kMenuVisibleRows = 5;
constexpr int kSelectMenuMaxItems = 6;
}  // namespace gui

class CBaseListPnl : public CBasePnl {
public:
    explicit CBaseListPnl(QWidget* parent = nullptr);
    ~CBaseListPnl() override;

    // CBasePnl::Create with the list template (the template argument is not used).
    BOOL Create(int x, int y, int cx, int cy, UINT templateId, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);

    virtual void RemoveAllItems();
    virtual BOOL SelectItem(int index);
    CBaseListItemPnl* GetSelectedItem() const;
    int GetSelectedIndex() const { return m_selected; }
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    CBaseListItemPnl* GetItem(int index) const;

    BOOL LoadPrimaryIcons(int count, UINT bitmapId, int cx, COLORREF mask);
    BOOL LoadSecondaryIcons(int count, UINT bitmapId, int cx, COLORREF mask);
    HICON GetPrimaryIcon(int index) const;
    HICON GetSecondaryIcon(int index) const;
    int GetPrimaryIconCount() const { return static_cast<int>(m_primaryIcons.size()); }
    int GetSecondaryIconCount() const { return static_cast<int>(m_secondaryIcons.size()); }

    BOOL OnKeyPadEnter(BOOL bDown) override;
    void DestroyIcons() override;

protected:
    int AddItem(CBaseListItemPnl* item);
    void OnDestroy() override;

    std::vector<CBaseListItemPnl*> m_items;
    int m_selected = -1;
    QPixmap m_background;
    std::vector<HICON> m_primaryIcons;
    std::vector<HICON> m_secondaryIcons;

private:
    static BOOL LoadIcons(std::vector<HICON>& icons, int count, UINT bitmapId, int cx, COLORREF mask);
};

class CBaseMenuPnl : public CBaseListPnl {
public:
    explicit CBaseMenuPnl(QWidget* parent = nullptr);
    ~CBaseMenuPnl() override;

    // Takes the selected-row picture (bitmap 157), then CBaseListPnl::Create.
    BOOL Create(int x, int y, int cx, int cy, UINT templateId, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    CMenuItemPnl* AddItem(HICON mainIcon, HICON subIcon, const CString& mainText, const CString& subText,
                          CBasePnl* target, const CString& actionText);
    void SetFirstVisible(int index);
    int GetFirstVisible() const { return m_firstVisible; }

    BOOL SelectItem(int index) override;
    void RemoveAllItems() override;
    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;

protected:
    int m_firstVisible = 0;
};

class CSelectMenuPnl : public CBaseListPnl {
public:
    explicit CSelectMenuPnl(QWidget* parent = nullptr);
    ~CSelectMenuPnl() override;

    // Takes the selected-cell picture (bitmap 155) and creates the dialog from the template as a
    // child of parent; strips, clients and place are the deriving panel's business.
    BOOL Create(UINT templateId, QWidget* parent);
    // NULL when six items exist.
    CSelectMenuItemPnl* AddItem(HICON mainIcon, HICON subIcon, const CString& mainText, const CString& subText,
                                CBasePnl* target);
};
