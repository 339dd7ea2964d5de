#include "gui/shell/TabCtrl.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <numeric>

#include "gui/shell/StaticControls.h"

namespace {
constexpr int kTabPadding = 6;  // each side of a tab's text
constexpr int kTabRaise = 2;       // the current tab stands this much higher than the others
constexpr int kTabPageBorder = 2;      // the page's border
const QColor kTabLight(255, 255, 255);
const QColor kTabShadow(128, 128, 128);
const QColor kTabDarkShadow(64, 64, 64);
const QColor kArrowEnabled(0, 0, 0);
const QColor kArrowDisabled(160, 160, 160);
}  // namespace

CShellTabCtrl::CShellTabCtrl(QWidget* parent)
    : QWidget(parent), m_font(gui::ShellFont(13)), m_face(GetSysColor(COLOR_BTNFACE)), m_text(RGB(0, 0, 0)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CShellTabCtrl::InsertItem(int index, const CString& text) {
    if (index < 0 || index > GetItemCount()) index = GetItemCount();
    m_tabs.insert(m_tabs.begin() + index, text);
    m_widths.insert(m_widths.begin() + index, TextWidth(text));
    if (m_current < 0) m_current = 0;
    else if (m_current >= index && GetItemCount() > 1) ++m_current;
    update();
    return index;
}

void CShellTabCtrl::DeleteAllItems() {
    m_tabs.clear();
    m_widths.clear();
    m_current = -1;
    m_first = 0;
    update();
}

CString CShellTabCtrl::GetItemText(int index) const {
    if (index < 0 || index >= GetItemCount()) return CString();
    return m_tabs[static_cast<size_t>(index)];
}

int CShellTabCtrl::SetCurSel(int index) {
    if (index < 0 || index >= GetItemCount()) return -1;
    const int previous = m_current;
    m_current = index;
    EnsureVisible(index);
    update();
    return previous;
}

void CShellTabCtrl::SetTakesFocus(BOOL bTakes) {
    setFocusPolicy(bTakes ? Qt::StrongFocus : Qt::NoFocus);
}

void CShellTabCtrl::SetFont(const QFont& font) {
    m_font = font;
    m_widths.clear();
    for (const CString& tab : m_tabs) m_widths.push_back(TextWidth(tab));
    EnsureVisible(m_current);
    update();
}

int CShellTabCtrl::TabHeight() const {
    return QFontMetrics(m_font).height() + 4 + kTabRaise;
}

QRect CShellTabCtrl::GetDisplayRect() const {
    return QRect(kTabPageBorder, TabHeight() + kTabPageBorder, std::max(0, width() - 2 * kTabPageBorder),
                 std::max(0, height() - TabHeight() - 2 * kTabPageBorder));
}

int CShellTabCtrl::TextWidth(const CString& text) const {
    return QFontMetrics(m_font).horizontalAdvance(gui::PlainLine(text)) + 2 * kTabPadding;
}

int CShellTabCtrl::ArrowSize() const {
    return TabHeight() - kTabRaise;
}

CShellTabCtrl::Row CShellTabCtrl::Layout() const {
    Row row;
    row.widths = m_widths;
    const int total = std::accumulate(row.widths.begin(), row.widths.end(), 0);
    // Tabs that do not fit side by side keep their widths; the row scrolls, its arrows at the end.
    row.scrolls = GetItemCount() > 1 && total > width();
    row.right = std::max(1, row.scrolls ? width() - 2 * ArrowSize() : width());
    // Only a tab wider than the whole row is cut to it.
    for (int& w : row.widths) w = std::min(w, row.right);
    if (row.widths.empty()) return row;
    // The last first tab: the one from which the remaining tabs all fit.
    int last = GetItemCount() - 1;
    for (int sum = row.widths.back(); last > 0 && sum + row.widths[static_cast<size_t>(last - 1)] <= row.right; --last)
        sum += row.widths[static_cast<size_t>(last - 1)];
    row.first = row.scrolls ? std::clamp(m_first, 0, last) : 0;
    return row;
}

void CShellTabCtrl::EnsureVisible(int index) {
    if (index < 0 || index >= GetItemCount()) return;
    const Row row = Layout();
    int first = row.first;
    if (index < first) {
        first = index;
    } else {
        // Drop tabs at the left until the tab ends before the arrows.
        int right = std::accumulate(row.widths.begin() + first, row.widths.begin() + index + 1, 0);
        while (first < index && right > row.right) right -= row.widths[static_cast<size_t>(first++)];
    }
    m_first = first;
}

int CShellTabCtrl::GetFirstVisible() const {
    return Layout().first;
}

QRect CShellTabCtrl::TabRect(int index) const {
    if (index < 0 || index >= GetItemCount()) return QRect();
    const Row row = Layout();
    if (index < row.first) return QRect();
    const int left = std::accumulate(row.widths.begin() + row.first, row.widths.begin() + index, 0);
    const int w = row.widths[static_cast<size_t>(index)];
    // A tab that would reach under the arrows is not shown (the first one shown always is).
    if (index > row.first && left + w > row.right) return QRect();
    const QRect tab(left, 0, w, TabHeight());
    // The current tab spans the full height; the others stand lower.
    return index == m_current ? tab : tab.adjusted(0, kTabRaise, 0, 0);
}

BOOL CShellTabCtrl::IsTabShown(int index) const {
    return !TabRect(index).isEmpty();
}

QRect CShellTabCtrl::TabTextRect(int index) const {
    // A little inside the padding, so a text whose width rounds up still fits.
    const QRect tab = TabRect(index);
    return tab.isEmpty() ? QRect() : tab.adjusted(kTabPadding - 2, 0, -(kTabPadding - 2), 0);
}

QString CShellTabCtrl::ShownText(int index) const {
    if (!IsTabShown(index)) return QString();
    return gui::FittedLine(GetItemText(index), m_font, TabTextRect(index).width());
}

BOOL CShellTabCtrl::HasScrollArrows() const {
    return Layout().scrolls;
}

QRect CShellTabCtrl::ScrollArrowRect(int direction) const {
    if (!HasScrollArrows() || (direction != -1 && direction != 1)) return QRect();
    const int s = ArrowSize();
    return QRect(width() - (direction < 0 ? 2 : 1) * s, 0, s, s);
}

BOOL CShellTabCtrl::CanScroll(int direction) const {
    const Row row = Layout();
    if (!row.scrolls) return FALSE;
    if (direction < 0) return row.first > 0;
    // Further right while the last tab is not shown.
    return direction > 0 && !IsTabShown(GetItemCount() - 1);
}

void CShellTabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorFromRef(m_face));
    // The page: light upper and left edges, shadowed lower and right edges.
    const QRect page(0, TabHeight(), width(), height() - TabHeight());
    p.fillRect(QRect(page.left(), page.top(), page.width(), 1), kTabLight);
    p.fillRect(QRect(page.left(), page.top(), 1, page.height()), kTabLight);
    p.fillRect(QRect(page.left(), page.bottom(), page.width(), 1), kTabShadow);
    p.fillRect(QRect(page.right(), page.top(), 1, page.height()), kTabShadow);
    p.setFont(m_font);
    for (int i = 0; i < GetItemCount(); ++i) {
        const QRect tab = TabRect(i);
        if (tab.isEmpty()) continue;
        p.fillRect(QRect(tab.left(), tab.top(), tab.width(), 1), kTabLight);
        p.fillRect(QRect(tab.left(), tab.top(), 1, tab.height()), kTabLight);
        p.fillRect(QRect(tab.right(), tab.top(), 1, tab.height()), kTabShadow);
        // The current tab opens into the page.
        if (i == m_current) p.fillRect(QRect(tab.left() + 1, page.top(), tab.width() - 2, 1), ColorFromRef(m_face));
        p.setPen(ColorFromRef(TabTextColor(i)));
        p.drawText(TabTextRect(i), gui::ShellTextFlags(Qt::AlignHCenter, false), ShownText(i));
    }
    // The arrow buttons: raised squares with a triangle, grey when that way ends.
    for (int direction : {-1, 1}) {
        const QRect button = ScrollArrowRect(direction);
        if (button.isEmpty()) continue;
        p.fillRect(button, ColorFromRef(m_face));
        p.fillRect(QRect(button.left(), button.top(), button.width(), 1), kTabLight);
        p.fillRect(QRect(button.left(), button.top(), 1, button.height()), kTabLight);
        p.fillRect(QRect(button.left(), button.bottom(), button.width(), 1), kTabDarkShadow);
        p.fillRect(QRect(button.right(), button.top(), 1, button.height()), kTabDarkShadow);
        const QPoint c = button.center();
        const int h = std::max(2, button.height() / 4);
        QPolygon triangle;
        if (direction < 0)
            triangle << QPoint(c.x() - h / 2, c.y()) << QPoint(c.x() + h / 2, c.y() - h) << QPoint(c.x() + h / 2, c.y() + h);
        else
            triangle << QPoint(c.x() + h / 2, c.y()) << QPoint(c.x() - h / 2, c.y() - h) << QPoint(c.x() - h / 2, c.y() + h);
        const QColor ink = CanScroll(direction) ? kArrowEnabled : kArrowDisabled;
        p.setPen(ink);
        p.setBrush(ink);
        p.drawPolygon(triangle);
        p.setBrush(Qt::NoBrush);
    }
}

void CShellTabCtrl::mousePressEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    for (int direction : {-1, 1}) {
        if (!ScrollArrowRect(direction).contains(at)) continue;
        // The arrows move the row only; the current tab stays current.
        if (CanScroll(direction)) {
            m_first = GetFirstVisible() + direction;
            update();
        }
        return;
    }
    for (int i = 0; i < GetItemCount(); ++i) {
        if (TabRect(i).contains(at)) {
            SelectByUser(i);
            return;
        }
    }
}

void CShellTabCtrl::keyPressEvent(QKeyEvent* e) {
    // Only keys meant for the control itself: not those a page's control left unused.
    if (hasFocus() && (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right)) {
        if (m_current >= 0) SelectByUser(m_current + (e->key() == Qt::Key_Left ? -1 : 1));
        return;
    }
    QWidget::keyPressEvent(e);
}

void CShellTabCtrl::resizeEvent(QResizeEvent*) {
    EnsureVisible(m_current);
}

void CShellTabCtrl::SelectByUser(int index) {
    if (index < 0 || index >= GetItemCount() || index == m_current) return;
    SetCurSel(index);
    if (m_notice) m_notice();
}
