/*
 * Keeps a list of text entries and paints the lines that fit, starting at m_top. SetCurSel and
 * SetFont go through ScrollIntoView, which moves m_top just far enough to bring the current line
 * into view, and LineRect places each line relative to it.
 */
#include "gui/shell/ListBox.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "gui/shell/StaticControls.h"

namespace {
constexpr int kTextMargin = 3;
}


CShellListBox::CShellListBox(QWidget* parent)
    : QWidget(parent),
      m_font(gui::ShellFont(15)),
      m_back(RGB(255, 255, 255)),
      m_text(RGB(0, 0, 0)),
      m_selectedBack(GetSysColor(COLOR_HIGHLIGHT)),
      m_selectedText(GetSysColor(COLOR_HIGHLIGHTTEXT)) {
    setFocusPolicy(Qt::NoFocus);
    // paintEvent fills the whole box first, so Qt need not erase it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CShellListBox::InsertString(int index, const CString& text) {
    if (index < 0 || index > GetCount()) index = GetCount();
    m_entries.insert(m_entries.begin() + index, text);
    // An insertion at or before the current entry pushes it down, so the index follows its text.
    // With nothing current (-1) this never holds, as index is at least 0 here.
    if (m_current >= index) ++m_current;
    update();
    return index;
}

void CShellListBox::ResetContent() {
    m_entries.clear();
    m_current = LB_ERR;
    m_top = 0;
    update();
}

CString CShellListBox::GetText(int index) const {
    if (index < 0 || index >= GetCount()) return CString();
    return m_entries[static_cast<size_t>(index)];
}

int CShellListBox::SetCurSel(int index) {
    if (index < -1 || index >= GetCount()) return LB_ERR;
    m_current = index;
    ScrollIntoView();
    update();
    return index;
}

void CShellListBox::SetFont(int height, BOOL bBold) {
    m_font = gui::ShellFont(height, bBold != FALSE);
    ScrollIntoView();
    update();
}

int CShellListBox::LineHeight() const {
    return QFontMetrics(m_font).height() + 2;
}

int CShellListBox::VisibleLines() const {
    // At least 1, so that a box lower than one line still shows and scrolls to the current entry.
    return std::max(1, height() / LineHeight());
}

void CShellListBox::ScrollIntoView() {
    if (m_current < 0) return;
    if (m_current < m_top) m_top = m_current;
    if (m_current >= m_top + VisibleLines()) m_top = m_current - VisibleLines() + 1;
}

QRect CShellListBox::LineRect(int index) const {
    return QRect(0, (index - m_top) * LineHeight(), width(), LineHeight());
}

QString CShellListBox::ShownText(int index) const {
    return gui::FittedLine(GetText(index), m_font, width() - 2 * kTextMargin);
}

void CShellListBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorFromRef(m_back));
    p.setFont(m_font);
    const int last = std::min(GetCount(), m_top + VisibleLines());
    for (int i = m_top; i < last; ++i) {
        const QRect line = LineRect(i);
        if (i == m_current) p.fillRect(line, ColorFromRef(m_selectedBack));
        p.setPen(ColorFromRef(LineTextColor(i)));
        p.drawText(line.adjusted(kTextMargin, 0, -kTextMargin, 0), gui::ShellTextFlags(Qt::AlignLeft, false),
                   ShownText(i));
    }
}
