// The report list view of the status and list screens: a header with the column headings, one row
// per item with a text in each column, an optional 16-pixel state image before the first column's
// text, a number of item data per row, and the selected rows drawn in the highlight colours (the
// whole row with full-row selection, else only the first column). The panel drives it with its
// keys (it takes no focus of its own); a touched row becomes the only selected row and the
// selection mark. Texts are shown as plain text: control characters become blanks and a text too
// wide for its column ends in an ellipsis. A vertical scroll bar appears when the rows do not fit.
#pragma once

#include <QFont>
#include <QWidget>

#include <vector>

#include "gui/shell/ShellTypes.h"
#include "platform/types/cstring.h"

class CShellListView : public QWidget {
public:
    explicit CShellListView(QWidget* parent = nullptr);

    // Columns. InsertColumn returns the index it got (-1 or beyond the end: appended).
    int InsertColumn(int column, const CString& heading, int width);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    BOOL SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    CString GetColumnHeading(int column) const;
    // The width the columns share: the list's width less the scroll bar while it is shown.
    int ClientWidth() const;

    void SetFullRowSelect(BOOL bFullRow) { m_bFullRow = bFullRow; update(); }
    BOOL IsFullRowSelect() const { return m_bFullRow; }
    // The state images, index for index (16 x 16; owned by the caller, which keeps them alive).
    void SetImageList(const HICON* images, int count);

    // Rows. InsertItem returns the index it got (-1 or beyond the end: appended), image -1 for none.
    int InsertItem(int item, const CString& text, int image = -1);
    BOOL DeleteItem(int item);
    void DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(m_rows.size()); }
    BOOL SetItemText(int item, int column, const CString& text);
    CString GetItemText(int item, int column) const;
    BOOL SetItemImage(int item, int image);
    int GetItemImage(int item) const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;

    // Selection: each row's selected state, the first selected row (-1: none) and the selection
    // mark, the row the next key move starts from (-1: none).
    BOOL SetItemSelected(int item, BOOL bSelected);
    BOOL IsItemSelected(int item) const;
    int GetSelectedItem() const;
    // Returns the previous mark; an index outside the rows clears it.
    int SetSelectionMark(int item);
    int GetSelectionMark() const { return m_mark; }
    // Scrolls so that the row is wholly shown; FALSE for a row outside the list.
    BOOL EnsureVisible(int item);
    int GetTopIndex() const { return m_top; }
    // Whole rows the list shows below its header.
    int GetCountPerPage() const;

    const QFont& GetFont() const { return m_font; }
    int RowHeight() const;
    int HeaderHeight() const { return RowHeight(); }
    // What a row shows: the text of a column as drawn, its place in the list, and its colour.
    QString ShownText(int item, int column) const;
    QRect TextRect(int item, int column) const;
    COLORREF TextColor(int item, int column) const;
    QRect RowRect(int item) const;
    QRect ImageRect(int item) const;
    // The heading of a column as drawn, and its place.
    QString ShownHeading(int column) const;
    QRect HeadingRect(int column) const;
    COLORREF HeadingColor() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    struct Row {
        std::vector<CString> texts;
        int image = -1;
        DWORD_PTR data = 0;
        bool selected = false;
    };
    struct Column {
        CString heading;
        int width;
    };
    bool IsRow(int item) const { return item >= 0 && item < GetItemCount(); }
    bool ShowsScrollBar() const;
    // The left edge of a column and its width, in list pixels.
    int ColumnLeft(int column) const;
    QRect CellRect(int item, int column) const;
    bool CellHighlighted(int item, int column) const;
    void ClampTop();

    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    std::vector<HICON> m_images;
    BOOL m_bFullRow = FALSE;
    int m_mark = -1;
    int m_top = 0;
    QFont m_font;
    COLORREF m_back;
    COLORREF m_text;
    COLORREF m_selectedBack;
    COLORREF m_selectedText;
    COLORREF m_headerBack;
};
