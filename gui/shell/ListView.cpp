/*
 * Keeps the columns and rows of a report list in vectors and paints them with a header, a
 * highlight and a scroll bar. Setters that change what is shown ask for a repaint, and paintEvent
 * then works out every position afresh from the top row, the row height and the column widths.
 * mousePressEvent uses the same geometry backwards to find the touched row. The selected flags,
 * the selection mark and the top row are separate states: inserting and deleting rows keeps the
 * mark on its row, while EnsureVisible and ClampTop move the top row.
 */
#include "gui/shell/ListView.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "gui/shell/StaticControls.h"

namespace {
constexpr int kViewTextMargin = 3;
constexpr int kViewImageSize = 16;
constexpr int kViewImageGap = 2;
constexpr int kViewScrollBarWidth = 10;
}  // namespace

CShellListView::CShellListView(QWidget* parent)
    : QWidget(parent),
      m_font(gui::ShellFont(13)),
      m_back(RGB(255, 255, 255)),
      m_text(RGB(0, 0, 0)),
      m_selectedBack(GetSysColor(COLOR_HIGHLIGHT)),
      m_selectedText(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_headerBack(GetSysColor(COLOR_BTNFACE)) {
    setFocusPolicy(Qt::NoFocus);
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Keeps the rule that a row has as many texts as there are columns, but at least one. The first
// column therefore adds no text: it takes over the label that existing rows already hold.
int CShellListView::InsertColumn(int column, const CString& heading, int width) {
    if (column < 0 || column > GetColumnCount()) column = GetColumnCount();
    m_columns.insert(m_columns.begin() + column, Column{heading, std::max(width, 0)});
    // A row keeps at least one text (its label), also before the first column exists.
    if (GetColumnCount() > 1)
        for (Row& row : m_rows) row.texts.insert(row.texts.begin() + column, CString());
    update();
    return column;
}

BOOL CShellListView::SetColumnWidth(int column, int width) {
    if (column < 0 || column >= GetColumnCount()) return FALSE;
    m_columns[static_cast<size_t>(column)].width = std::max(width, 0);
    update();
    return TRUE;
}

int CShellListView::GetColumnWidth(int column) const {
    if (column < 0 || column >= GetColumnCount()) return 0;
    return m_columns[static_cast<size_t>(column)].width;
}

CString CShellListView::GetColumnHeading(int column) const {
    if (column < 0 || column >= GetColumnCount()) return CString();
    return m_columns[static_cast<size_t>(column)].heading;
}

int CShellListView::ClientWidth() const {
    return std::max(0, width() - (ShowsScrollBar() ? kViewScrollBarWidth : 0));
}

// Copies the pointers only, so the icons must outlive their use here. A negative count leaves the
// list without images.
void CShellListView::SetImageList(const HICON* images, int count) {
    m_images.assign(images, images + std::max(count, 0));
    update();
}

int CShellListView::InsertItem(int item, const CString& text, int image) {
    if (item < 0 || item > GetItemCount()) item = GetItemCount();
    Row row;
    row.texts.resize(std::max<size_t>(m_columns.size(), 1));
    row.texts[0] = text;
    row.image = image;
    m_rows.insert(m_rows.begin() + item, std::move(row));
    // The mark stays with its row: with mark 2, an insertion at 1 makes it 3. A mark of -1 is
    // below any index and stays.
    if (m_mark >= item) ++m_mark;
    update();
    return item;
}

BOOL CShellListView::DeleteItem(int item) {
    if (!IsRow(item)) return FALSE;
    m_rows.erase(m_rows.begin() + item);
    if (m_mark == item) m_mark = -1;
    else if (m_mark > item) --m_mark;
    // Fewer rows may leave the top too far down: with ten rows, four per page and top 6, deleting
    // one gives top 5.
    ClampTop();
    update();
    return TRUE;
}

void CShellListView::DeleteAllItems() {
    m_rows.clear();
    m_mark = -1;
    m_top = 0;
    update();
}

BOOL CShellListView::SetItemText(int item, int column, const CString& text) {
    // Column 0 is accepted even before a column exists, since a row has its label from the start.
    if (!IsRow(item) || column < 0 || column >= std::max(GetColumnCount(), 1)) return FALSE;
    Row& row = m_rows[static_cast<size_t>(item)];
    if (row.texts[static_cast<size_t>(column)] == text) return TRUE;
    row.texts[static_cast<size_t>(column)] = text;
    update(RowRect(item));
    return TRUE;
}

CString CShellListView::GetItemText(int item, int column) const {
    if (!IsRow(item) || column < 0 || column >= static_cast<int>(m_rows[static_cast<size_t>(item)].texts.size()))
        return CString();
    return m_rows[static_cast<size_t>(item)].texts[static_cast<size_t>(column)];
}

BOOL CShellListView::SetItemImage(int item, int image) {
    if (!IsRow(item)) return FALSE;
    if (m_rows[static_cast<size_t>(item)].image == image) return TRUE;
    m_rows[static_cast<size_t>(item)].image = image;
    update(RowRect(item));
    return TRUE;
}

int CShellListView::GetItemImage(int item) const {
    return IsRow(item) ? m_rows[static_cast<size_t>(item)].image : -1;
}

BOOL CShellListView::SetItemData(int item, DWORD_PTR data) {
    if (!IsRow(item)) return FALSE;
    m_rows[static_cast<size_t>(item)].data = data;
    return TRUE;
}

DWORD_PTR CShellListView::GetItemData(int item) const {
    return IsRow(item) ? m_rows[static_cast<size_t>(item)].data : 0;
}

// Leaves the other rows and the mark alone, so several rows can be selected at once.
BOOL CShellListView::SetItemSelected(int item, BOOL bSelected) {
    if (!IsRow(item)) return FALSE;
    m_rows[static_cast<size_t>(item)].selected = bSelected != FALSE;
    update();
    return TRUE;
}

BOOL CShellListView::IsItemSelected(int item) const {
    return IsRow(item) && m_rows[static_cast<size_t>(item)].selected;
}

int CShellListView::GetSelectedItem() const {
    for (int i = 0; i < GetItemCount(); ++i)
        if (m_rows[static_cast<size_t>(i)].selected) return i;
    return -1;
}

int CShellListView::SetSelectionMark(int item) {
    const int previous = m_mark;
    m_mark = IsRow(item) ? item : -1;
    return previous;
}

// Scrolls no further than needed. With top 2 and five rows per page, item 9 gives top 5, which
// shows rows 5 to 9.
BOOL CShellListView::EnsureVisible(int item) {
    if (!IsRow(item)) return FALSE;
    if (item < m_top) m_top = item;
    if (item >= m_top + GetCountPerPage()) m_top = item - GetCountPerPage() + 1;
    update();
    return TRUE;
}

// Counts whole rows only: a height of 120 with rows of 18 gives (120 - 18) / 18 = 5. The minimum
// of 1 keeps paging and the thumb's division valid in a very low list.
int CShellListView::GetCountPerPage() const {
    return std::max(1, (height() - HeaderHeight()) / RowHeight());
}

void CShellListView::ClampTop() {
    // The outer max covers a list shorter than a page, where count less page is negative.
    m_top = std::max(0, std::min(m_top, GetItemCount() - GetCountPerPage()));
}

// Depends on the height alone, so ClientWidth can ask it without going round in a circle.
bool CShellListView::ShowsScrollBar() const {
    return GetItemCount() > GetCountPerPage();
}

int CShellListView::RowHeight() const {
    return std::max(kViewImageSize, QFontMetrics(m_font).height()) + 2;
}

int CShellListView::ColumnLeft(int column) const {
    int left = 0;
    for (int c = 0; c < column && c < GetColumnCount(); ++c) left += m_columns[static_cast<size_t>(c)].width;
    return left;
}

// A row scrolled out above gets a place over the header or higher, which is why paintEvent clips
// the rows.
QRect CShellListView::RowRect(int item) const {
    return QRect(0, HeaderHeight() + (item - m_top) * RowHeight(), ClientWidth(), RowHeight());
}

QRect CShellListView::CellRect(int item, int column) const {
    const QRect row = RowRect(item);
    return QRect(ColumnLeft(column), row.top(), GetColumnWidth(column), row.height());
}

QRect CShellListView::ImageRect(int item) const {
    const QRect cell = CellRect(item, 0);
    return QRect(cell.left() + kViewImageGap, cell.top() + (cell.height() - kViewImageSize) / 2, kViewImageSize, kViewImageSize);
}

QRect CShellListView::TextRect(int item, int column) const {
    QRect text = CellRect(item, column).adjusted(kViewTextMargin, 0, -kViewTextMargin, 0);
    // The indent applies to all rows once there are images, also to rows without one, so the
    // labels line up. In a column at 0 the image covers pixels 2 to 17 and the text starts at 20.
    if (column == 0 && !m_images.empty()) text.setLeft(ImageRect(item).right() + 1 + kViewImageGap);
    // A column reaching past the client area is cut at its edge.
    text.setRight(std::min(text.right(), ClientWidth() - 1 - kViewTextMargin));
    return text;
}

QString CShellListView::ShownText(int item, int column) const {
    return gui::FittedLine(GetItemText(item, column), m_font, TextRect(item, column).width());
}

// Must agree with the area paintEvent fills, or the text would get the selected colour on the
// plain background.
bool CShellListView::CellHighlighted(int item, int column) const {
    return IsItemSelected(item) && (m_bFullRow || column == 0);
}

COLORREF CShellListView::TextColor(int item, int column) const {
    return CellHighlighted(item, column) ? m_selectedText : m_text;
}

QRect CShellListView::HeadingRect(int column) const {
    QRect heading = QRect(ColumnLeft(column), 0, GetColumnWidth(column), HeaderHeight())
                        .adjusted(kViewTextMargin, 0, -kViewTextMargin, 0);
    heading.setRight(std::min(heading.right(), ClientWidth() - 1 - kViewTextMargin));
    return heading;
}

QString CShellListView::ShownHeading(int column) const {
    return gui::FittedLine(GetColumnHeading(column), m_font, HeadingRect(column).width());
}

void CShellListView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int client = ClientWidth();
    p.fillRect(rect(), ColorFromRef(m_back));
    p.setFont(m_font);
    const int flags = gui::ShellTextFlags(Qt::AlignLeft, false);

    // Header: the headings on the button face, a dark line under it and between the columns.
    const QColor dark(128, 128, 128);
    p.fillRect(QRect(0, 0, client, HeaderHeight()), ColorFromRef(m_headerBack));
    for (int c = 0; c < GetColumnCount(); ++c) {
        p.setPen(ColorFromRef(HeadingColor()));
        p.drawText(HeadingRect(c), flags, ShownHeading(c));
        const int edge = ColumnLeft(c) + GetColumnWidth(c) - 1;
        // Draws on the column's last pixel, and leaves out a line that would fall on the scroll
        // bar.
        if (edge < client) p.fillRect(QRect(edge, 2, 1, HeaderHeight() - 4), dark);
    }
    p.fillRect(QRect(0, HeaderHeight() - 1, client, 1), dark);

    // Keeps partly shown rows and wide columns off the header and the scroll bar.
    p.setClipRect(QRect(0, HeaderHeight(), client, height() - HeaderHeight()));
    // One row more than a page, for the part of a row left at the bottom.
    const int last = std::min(GetItemCount(), m_top + GetCountPerPage() + 1);
    for (int i = m_top; i < last; ++i) {
        const Row& row = m_rows[static_cast<size_t>(i)];
        if (row.selected) {
            QRect marked = RowRect(i);
            // Without full-row selection the highlight starts right after the image, at 18 pixels
            // into the cell.
            if (!m_bFullRow) marked = CellRect(i, 0).adjusted(m_images.empty() ? 0 : kViewImageSize + kViewImageGap, 0, 0, 0);
            p.fillRect(marked, ColorFromRef(m_selectedBack));
        }
        // An index outside the image list, or a null entry in it, draws no image.
        if (row.image >= 0 && row.image < static_cast<int>(m_images.size()) &&
            m_images[static_cast<size_t>(row.image)] != nullptr)
            p.drawPixmap(ImageRect(i).topLeft(), m_images[static_cast<size_t>(row.image)]->pixmap);
        for (int c = 0; c < GetColumnCount(); ++c) {
            p.setPen(ColorFromRef(TextColor(i, c)));
            p.drawText(TextRect(i, c), flags, ShownText(i, c));
        }
    }
    p.setClipping(false);

    if (ShowsScrollBar()) {
        // The track on the button face and the thumb over the share of the rows shown.
        const QRect track(client, 0, kViewScrollBarWidth, height());
        p.fillRect(track, ColorFromRef(m_headerBack));
        const int count = GetItemCount();
        // With a height of 200, five rows per page and 20 rows, the thumb is 50 high. Top 15, the
        // last position, puts it at 150, so it ends exactly at the bottom. The count cannot be
        // zero while the bar is shown.
        const int thumbHeight = std::max(8, track.height() * GetCountPerPage() / count);
        const int range = std::max(1, count - GetCountPerPage());
        const int thumbTop = (track.height() - thumbHeight) * m_top / range;
        p.fillRect(QRect(track.left() + 2, thumbTop, kViewScrollBarWidth - 4, thumbHeight), dark);
    }
}

void CShellListView::mousePressEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    if (at.y() < HeaderHeight() || at.x() >= ClientWidth()) return;
    // With rows of 18 and top 3, a touch at y 60 is (60 - 18) / 18 = 2 rows down, hence row 5.
    const int item = m_top + (at.y() - HeaderHeight()) / RowHeight();
    if (!IsRow(item)) return;
    for (Row& row : m_rows) row.selected = false;
    m_rows[static_cast<size_t>(item)].selected = true;
    m_mark = item;
    // Brings a row cut off at the bottom wholly into view, and requests the repaint that shows the
    // new selection.
    EnsureVisible(item);
}
