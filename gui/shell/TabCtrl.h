// The tab control of the tabbed status screens and of boardcheck's sheet: a row of tabs over a page,
// the current tab drawn joined to the page. Every tab keeps its whole text (as plain text: control
// characters become blanks). A row wider than the control scrolls by whole tabs: two arrow buttons
// at its right end move the first tab shown, making a tab current brings it into view, and a tab
// that would not fit whole before the arrows is not drawn. Only a single tab wider than the whole
// row has its text cut, with an ellipsis.
//
// A touched tab becomes current and the control gives its selection-change notice, which a change
// made by the program (SetCurSel) does not. The screens turn their own keys into tab changes, so by
// default the control takes no focus; one allowed to take it (SetTakesFocus) answers Left and Right
// itself, as a touch.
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
    // Makes the tab current and brings it into view, without a notice; returns the previous current
    // tab, or -1 (and changes nothing) for an index outside the tabs.
    int SetCurSel(int index);
    // Called after a touch (or, with the focus, a key) made another tab current.
    void SetSelChangeNotice(std::function<void()> notice) { m_notice = std::move(notice); }
    // TRUE: the control can take the keyboard focus and then answers Left and Right.
    void SetTakesFocus(BOOL bTakes);
    void SetFont(const QFont& font);

    // The page below the tabs, inside its border, in the control's coordinates: where the panel
    // places the tab's contents.
    QRect GetDisplayRect() const;
    int TabHeight() const;
    const QFont& GetFont() const { return m_font; }
    // The first tab shown in the row (0 unless the row scrolls).
    int GetFirstVisible() const;
    // Whether the tab is drawn, whole, in the row.
    BOOL IsTabShown(int index) const;
    // What a tab shows: its text as drawn, the text's place and colour, and the tab's rectangle;
    // empty for a tab not shown.
    QString ShownText(int index) const;
    QRect TabRect(int index) const;
    QRect TabTextRect(int index) const;
    COLORREF TabTextColor(int) const { return m_text; }
    // The arrow buttons, present only while the tabs do not fit side by side: direction -1 the left
    // one, +1 the right one (empty rectangles when absent); whether one can scroll further.
    BOOL HasScrollArrows() const;
    QRect ScrollArrowRect(int direction) const;
    BOOL CanScroll(int direction) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // The row as it is laid out now: each tab's width, whether it scrolls, where the tabs must end
    // and the first tab shown.
    struct Row {
        std::vector<int> widths;
        bool scrolls = false;
        int right = 0;
        int first = 0;
    };
    Row Layout() const;
    // Scrolls the row the least that shows the tab whole.
    void EnsureVisible(int index);
    // A tab made current by the user: current, in view, and the notice.
    void SelectByUser(int index);
    int ArrowSize() const;
    // A tab's whole width: its text and the padding on both sides.
    int TextWidth(const CString& text) const;

    std::vector<CString> m_tabs;
    std::vector<int> m_widths;  // TextWidth of each tab
    int m_current = -1;
    int m_first = 0;
    std::function<void()> m_notice;
    QFont m_font;
    COLORREF m_face;
    COLORREF m_text;
};
