// The tab control of the tabbed status screens: a row of tabs over a page, the current tab drawn
// joined to the page. The panel turns its keys into tab changes (the control takes no focus of its
// own); a touched tab becomes current and the control gives its selection-change notice, which a
// change made by the program (SetCurSel) does not. Tab texts are shown as plain text: control
// characters become blanks, and when the tabs do not fit side by side each gets an equal share of
// the width and a text too wide for it ends in an ellipsis.
#pragma once

#include <QFont>
#include <QWidget>

#include <functional>
#include <vector>

#include "gui/shell/ShellTypes.h"
#include "platform/types/cstring.h"

class CShellTabCtrl : public QWidget {
public:
    explicit CShellTabCtrl(QWidget* parent = nullptr);

    // Inserts a tab (-1 or beyond the end: appended); the index it got. The first tab becomes current.
    int InsertItem(int index, const CString& text);
    // Removes every tab; none is current.
    void DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(m_tabs.size()); }
    CString GetItemText(int index) const;
    // -1 when there are no tabs.
    int GetCurSel() const { return m_current; }
    // Makes the tab current without a notice; returns the previous current tab, or -1 (and changes
    // nothing) for an index outside the tabs.
    int SetCurSel(int index);
    // Called after a touch made another tab current.
    void SetSelChangeNotice(std::function<void()> notice) { m_notice = std::move(notice); }

    // The page below the tabs, inside its border, in the control's coordinates: where the panel
    // places the tab's contents.
    QRect GetDisplayRect() const;
    int TabHeight() const;
    const QFont& GetFont() const { return m_font; }
    // What a tab shows: its text as drawn, the text's place and colour, and the tab's rectangle.
    QString ShownText(int index) const;
    QRect TabRect(int index) const;
    QRect TabTextRect(int index) const;
    COLORREF TabTextColor(int) const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::vector<CString> m_tabs;
    int m_current = -1;
    std::function<void()> m_notice;
    QFont m_font;
    COLORREF m_face;
    COLORREF m_text;
};
