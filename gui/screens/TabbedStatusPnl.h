// The base of the tabbed status screens (device, sensor, communication, modem and node pages): an
// icon at the top left, a title and a subtitle beside it, a tab control below, and inside its page
// a report list of (name, value) rows with full-row selection, under the headings the screen gives.
// Left and right show the previous and next tab (brought into view when the row of tabs scrolls),
// up and down move the row selection; a derived screen fills the rows of a tab in OnFillTab.
// Filling a tab always starts from an empty list; the two column widths are set again after every
// fill unless the screen sets them once itself.
#pragma once

#include <vector>

#include "gui/shell/BasePnl.h"
#include "gui/shell/ListView.h"
#include "gui/shell/StaticControls.h"
#include "gui/shell/TabCtrl.h"

namespace gui {
constexpr UINT IDC_TABBED_ICON = 1029;
constexpr UINT IDC_TABBED_TITLE = 1030;
constexpr UINT IDC_TABBED_SUBTITLE = 1032;
constexpr UINT IDC_TABBED_TABS = 1021;
constexpr UINT IDC_TABBED_LIST = 1024;
// Registers the layout of the tabbed status screens under templateId (a 320 x 196 page).
void RegisterTabbedStatusTemplate(UINT templateId);
}  // namespace gui

class CTabbedStatusPnl : public CBasePnl {
public:
    struct Options {
        // The two columns' headings: each screen names its own.
        const char* nameHeading;
        const char* valueHeading;
        // The name column's width; the value column takes the rest of the list's client width, less
        // valueReserve pixels left free on its right.
        int nameWidth = 200;
        int valueReserve = 0;
        // FALSE: the widths are set once when the panel is made, not after each fill.
        BOOL bWidthsAfterFill = TRUE;
        // FALSE: a touched tab changes only the tab control; the rows stay those of the tab shown.
        BOOL bFillOnTouchedTab = TRUE;
    };
    explicit CTabbedStatusPnl(const Options& options, QWidget* parent = nullptr);

    // Makes the tab current and fills the list for it; an index outside the tabs is ignored.
    void SelectTab(int tab);
    // The current tab (-1 without tabs).
    int GetCurrentTab() const { return m_tabs.GetCurSel(); }

    BOOL OnKeyPadLeft(BOOL bDown) override;
    BOOL OnKeyPadRight(BOOL bDown) override;
    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;

    // Shows the first 32-pixel icon of the bitmap as the screen's picture (owned by the screen).
    void ShowPicture(UINT bitmapId);
    void DestroyIcons() override;

    CStaticIcon m_icon;
    CStaticText m_titleText;
    CStaticText m_subtitleText;
    CShellTabCtrl m_tabs;
    CShellListView m_list;

protected:
    // Places the controls, the fonts and the two columns; a derived screen calls this first and
    // then inserts its tabs.
    void OnInitPanel() override;
    // Makes the tabs those named, when they differ from the tabs there: the tab that was current
    // stays current when a tab of its name remains (else the first). TRUE when the tabs changed.
    BOOL SetTabNames(const std::vector<CString>& names);
    // Adds the rows of the tab to the (empty) list.
    virtual void OnFillTab(int tab) = 0;

    // Empties the list, lets the screen fill it for the tab and sets the column widths again.
    void FillList(int tab);
    // Appends a row: its name, then its value in the second column. Returns its index.
    int AddRow(const CString& name, const CString& value);
    // Name column as configured, value column the rest of the list's client width (less the reserve).
    void SetColumnWidths();

private:
    // Moves the row selection by delta; a row outside the list is ignored.
    void MoveSelection(int delta);

    Options m_options;
    HICON m_hPicture = nullptr;
};
