#include "gui/shell/TabCtrl.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "gui/shell/StaticControls.h"

namespace {
constexpr int kTabPadding = 6;  // each side of a tab's text
constexpr int kTabRaise = 2;       // the current tab stands this much higher than the others
constexpr int kTabPageBorder = 2;      // the page's border
const QColor kTabLight(255, 255, 255);
const QColor kTabShadow(128, 128, 128);
}  // namespace

CShellTabCtrl::CShellTabCtrl(QWidget* parent)
    : QWidget(parent), m_font(gui::ShellFont(13)), m_face(GetSysColor(COLOR_BTNFACE)), m_text(RGB(0, 0, 0)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CShellTabCtrl::InsertItem(int index, const CString& text) {
    if (index < 0 || index > GetItemCount()) index = GetItemCount();
    m_tabs.insert(m_tabs.begin() + index, text);
    if (m_current < 0) m_current = 0;
    else if (m_current >= index && GetItemCount() > 1) ++m_current;
    update();
    return index;
}

void CShellTabCtrl::DeleteAllItems() {
    m_tabs.clear();
    m_current = -1;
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
    update();
    return previous;
}

int CShellTabCtrl::TabHeight() const {
    return QFontMetrics(m_font).height() + 4 + kTabRaise;
}

QRect CShellTabCtrl::GetDisplayRect() const {
    return QRect(kTabPageBorder, TabHeight() + kTabPageBorder, std::max(0, width() - 2 * kTabPageBorder),
                 std::max(0, height() - TabHeight() - 2 * kTabPageBorder));
}

QRect CShellTabCtrl::TabRect(int index) const {
    if (index < 0 || index >= GetItemCount()) return QRect();
    const QFontMetrics metrics(m_font);
    std::vector<int> widths;
    int total = 0;
    for (const CString& tab : m_tabs) {
        widths.push_back(metrics.horizontalAdvance(gui::PlainLine(tab)) + 2 * kTabPadding);
        total += widths.back();
    }
    // Tabs that do not fit side by side share the width equally.
    if (total > width()) std::fill(widths.begin(), widths.end(), width() / GetItemCount());
    int left = 0;
    for (int i = 0; i < index; ++i) left += widths[static_cast<size_t>(i)];
    const QRect tab(left, 0, widths[static_cast<size_t>(index)], TabHeight());
    // The current tab spans the full height; the others stand lower.
    return index == m_current ? tab : tab.adjusted(0, kTabRaise, 0, 0);
}

QRect CShellTabCtrl::TabTextRect(int index) const {
    // A little inside the padding, so a text whose width rounds up still fits.
    return TabRect(index).adjusted(kTabPadding - 2, 0, -(kTabPadding - 2), 0);
}

QString CShellTabCtrl::ShownText(int index) const {
    return gui::FittedLine(GetItemText(index), m_font, TabTextRect(index).width());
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
        p.fillRect(QRect(tab.left(), tab.top(), tab.width(), 1), kTabLight);
        p.fillRect(QRect(tab.left(), tab.top(), 1, tab.height()), kTabLight);
        p.fillRect(QRect(tab.right(), tab.top(), 1, tab.height()), kTabShadow);
        // The current tab opens into the page.
        if (i == m_current) p.fillRect(QRect(tab.left() + 1, page.top(), tab.width() - 2, 1), ColorFromRef(m_face));
        p.setPen(ColorFromRef(TabTextColor(i)));
        p.drawText(TabTextRect(i), gui::ShellTextFlags(Qt::AlignHCenter, false), ShownText(i));
    }
}

void CShellTabCtrl::mousePressEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    for (int i = 0; i < GetItemCount(); ++i) {
        if (!TabRect(i).contains(at)) continue;
        if (i == m_current) return;
        SetCurSel(i);
        if (m_notice) m_notice();
        return;
    }
}
