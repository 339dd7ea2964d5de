#include "gui/shell/StaticControls.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace gui {

QFont ShellFont(int height, bool bold, bool italic, const char* face) {
    QFont font(QString::fromUtf8(face));
    // Where the face is missing, a face of Arial's widths keeps texts inside the places the screens
    // were laid out for (scripts/install-deps.sh installs Liberation Sans); a narrow face last.
    font.setFamilies({QString::fromUtf8(face), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleHint(QFont::SansSerif);
    // The height is the font's cell height (ascent plus descent), the height the layout gives for
    // each text place: the largest pixel size whose cell fits it. (Taken as the em size instead,
    // texts come out about an eighth larger and no longer fit their places.)
    const int cell = std::max(height, 1);
    for (int pixels = cell;; --pixels) {
        font.setPixelSize(pixels);
        if (pixels == 1 || QFontMetrics(font).height() <= cell) break;
    }
    return font;
}

int ShellTextFlags(Qt::Alignment horizontal, bool wordWrap) {
    return static_cast<int>(horizontal | Qt::AlignVCenter) | (wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
}

QString ToQString(const CString& text) {
    return QString::fromUtf8(static_cast<const char*>(text));
}

}  // namespace gui

CStaticBase::CStaticBase(QWidget* parent)
    : QWidget(parent), m_backColor(GetSysColor(COLOR_BTNFACE)), m_name("CStaticBase") {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CStaticBase::SetBackColor(COLORREF colour, BOOL bRedraw) {
    m_backColor = colour;
    if (bRedraw) Redraw();
}

void CStaticBase::SetName(const CString& name) {
    m_name = name;
    setObjectName(gui::ToQString(name));
}

void CStaticBase::Redraw() {
    ++m_redrawCount;
    update();
}

CStaticIcon::CStaticIcon(QWidget* parent) : CStaticBase(parent) {
    m_name = "CStaticIcon";
}

HICON CStaticIcon::SetIcon(HICON hIcon, BOOL bRedraw) {
    HICON previous = m_hIcon;
    m_hIcon = hIcon;
    if (bRedraw) Redraw();
    return previous;
}

void CStaticIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorFromRef(m_backColor));
    if (m_hIcon != nullptr) p.drawPixmap(0, 0, m_hIcon->pixmap);
}

CStaticLine::CStaticLine(QWidget* parent) : CStaticBase(parent) {
    m_name = "CStaticLine";
    m_backColor = GetSysColor(COLOR_WINDOWTEXT);
}

void CStaticLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorFromRef(m_backColor));
}

CStaticText::CStaticText(QWidget* parent)
    : CStaticBase(parent),
      m_font(gui::ShellFont(13)),
      m_textColor(GetSysColor(COLOR_WINDOWTEXT)),
      m_highlightTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_highlightBackColor(GetSysColor(COLOR_HIGHLIGHT)) {
    m_name = "CStaticText";
}

void CStaticText::SetText(const CString& text, BOOL bRedraw) {
    if (text == m_text) return;
    m_text = text;
    if (bRedraw) Redraw();
}

void CStaticText::SetTextFormat(const CString& format, int value) {
    CString text;
    text.Format(format, value);
    SetText(text);
}

void CStaticText::SetTextFormat(const CString& format, double value) {
    CString text;
    text.Format(format, value);
    SetText(text);
}

void CStaticText::SetFont(int height, BOOL bBold, BOOL bItalic, const CString& face) {
    m_font = gui::ShellFont(height, bBold != FALSE, bItalic != FALSE, static_cast<const char*>(face));
    Redraw();
}

void CStaticText::SetTextColor(COLORREF colour) {
    m_textColor = colour;
    Redraw();
}

void CStaticText::SetHighlight(BOOL bHighlight, BOOL bRedraw) {
    m_bHighlighted = bHighlight;
    if (bRedraw) Redraw();
}

void CStaticText::paintEvent(QPaintEvent*) {
    // Painted into a memory picture first, then copied, so the text never flickers.
    QPixmap buffer(size());
    {
        QPainter p(&buffer);
        if (m_bHighlighted) {
            p.fillRect(buffer.rect(), ColorFromRef(m_highlightBackColor));
            if (!m_highlightBackground.isNull()) p.drawPixmap(buffer.rect(), m_highlightBackground);
        } else {
            p.fillRect(buffer.rect(), ColorFromRef(m_backColor));
            if (!m_background.isNull()) p.drawPixmap(buffer.rect(), m_background);
        }
        p.setFont(m_font);
        p.setPen(ColorFromRef(GetShownTextColor()));
        p.drawText(buffer.rect(), gui::ShellTextFlags(m_alignment, m_bWordWrap != FALSE), gui::ToQString(m_text));
    }
    QPainter screen(this);
    screen.drawPixmap(0, 0, buffer);
}
