#include "gui/shell/StaticControls.h"

#include <QPainter>

#include <cstdio>

namespace gui {

QFont ShellFont(int height, bool bold, bool italic, const char* face) {
    QFont font(QString::fromUtf8(face));
    // Where the face is missing, a face of Arial's widths (or a narrow one) keeps texts inside the
    // places the screens were laid out for.
    font.setFamilies({QString::fromUtf8(face), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(std::max(height, 1));
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleHint(QFont::SansSerif);
    return font;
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
        p.setPen(ColorFromRef(m_bHighlighted ? m_highlightTextColor : m_textColor));
        p.drawText(buffer.rect(),
                   static_cast<int>(m_alignment | Qt::AlignVCenter) | (m_bWordWrap ? Qt::TextWordWrap : Qt::TextSingleLine),
                   gui::ToQString(m_text));
    }
    QPainter screen(this);
    screen.drawPixmap(0, 0, buffer);
}
