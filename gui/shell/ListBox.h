// The list box of the modal dialogs: one line of text per entry, the current entry drawn in the
// highlight colours, and the view scrolled so that the current entry is always seen. It is driven
// by its dialog's keys (it takes no focus of its own). Entries are shown as plain text: control
// characters become blanks and a line too wide for the box ends in an ellipsis.
#pragma once

#include <QFont>
#include <QWidget>

#include <vector>

#include "gui/shell/ShellTypes.h"
#include "platform/types/cstring.h"

#define LB_ERR (-1)

class CShellListBox : public QWidget {
public:
    explicit CShellListBox(QWidget* parent = nullptr);

    // Inserts at index (-1 or beyond the end: appends); the index it got.
    int InsertString(int index, const CString& text);
    int AddString(const CString& text) { return InsertString(-1, text); }
    void ResetContent();
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    CString GetText(int index) const;
    // LB_ERR when no entry is current.
    int GetCurSel() const { return m_current; }
    // Makes the entry current and scrolls it into view; -1 clears it. LB_ERR for another index.
    int SetCurSel(int index);
    int GetTopIndex() const { return m_top; }
    // Whole lines the box shows.
    int VisibleLines() const;
    void SetFont(int height, BOOL bBold = FALSE);
    const QFont& GetFont() const { return m_font; }
    int LineHeight() const;

    // What a line shows: the text as drawn, its rectangle in the box, and its colour.
    QString ShownText(int index) const;
    QRect LineRect(int index) const;
    COLORREF LineTextColor(int index) const { return index == m_current ? m_selectedText : m_text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void ScrollIntoView();

    std::vector<CString> m_entries;
    int m_current = LB_ERR;
    int m_top = 0;
    QFont m_font;
    COLORREF m_back;
    COLORREF m_text;
    COLORREF m_selectedBack;
    COLORREF m_selectedText;
};
