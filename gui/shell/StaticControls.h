// Owner-drawn static controls: the pieces the strips, items and panels are built from. Each paints
// itself completely (no style sheet, no native look), so the screen looks the same on every
// platform and a test can check its pixels.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QWidget>

#include "gui/shell/ShellTypes.h"
#include "platform/types/cstring.h"

class CStaticBase : public QWidget {
public:
    explicit CStaticBase(QWidget* parent = nullptr);

    void SetBackColor(COLORREF colour, BOOL bRedraw = TRUE);
    COLORREF GetBackColor() const { return m_backColor; }
    // The name the control is identified by (also its Qt object name) and its diagnostic flag.
    void SetName(const CString& name);
    const CString& GetName() const { return m_name; }
    void SetDiagnosticFlag(int flag) { m_diagnosticFlag = flag; }
    int GetDiagnosticFlag() const { return m_diagnosticFlag; }
    // How often the control asked to be repainted (a test sees whether a set changed anything).
    int GetRedrawCount() const { return m_redrawCount; }

protected:
    void Redraw();
    COLORREF m_backColor;
    CString m_name;
    int m_diagnosticFlag = 0;
    int m_redrawCount = 0;
};

class CStaticIcon : public CStaticBase {
public:
    explicit CStaticIcon(QWidget* parent = nullptr);
    // Returns the previous icon (not destroyed: its owner does that).
    HICON SetIcon(HICON hIcon, BOOL bRedraw = TRUE);
    HICON GetIcon() const { return m_hIcon; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    HICON m_hIcon = nullptr;
};

class CStaticLine : public CStaticBase {
public:
    explicit CStaticLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class CStaticText : public CStaticBase {
public:
    explicit CStaticText(QWidget* parent = nullptr);

    void SetText(const CString& text, BOOL bRedraw = TRUE);
    CString GetText() const { return m_text; }
    // The number in the printf format (C locale).
    void SetTextFormat(const CString& format, int value);
    void SetTextFormat(const CString& format, double value);
    // Height in pixels; weight 700 when bold.
    void SetFont(int height, BOOL bBold, BOOL bItalic, const CString& face);
    void SetTextColor(COLORREF colour);
    COLORREF GetTextColor() const { return m_textColor; }
    // The colour the text is drawn in now (highlighted or not).
    COLORREF GetShownTextColor() const { return m_bHighlighted ? m_highlightTextColor : m_textColor; }
    void SetHighlightTextColor(COLORREF colour) { m_highlightTextColor = colour; Redraw(); }
    void SetHighlightBackColor(COLORREF colour) { m_highlightBackColor = colour; Redraw(); }
    void SetHighlight(BOOL bHighlight, BOOL bRedraw = TRUE);
    BOOL IsHighlighted() const { return m_bHighlighted; }
    void SetBackgroundBitmap(const QPixmap& picture) { m_background = picture; }
    void SetHighlightBitmap(const QPixmap& picture) { m_highlightBackground = picture; }
    // Left, centre or right (Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight); always centred vertically.
    void SetAlignment(Qt::Alignment horizontal) { m_alignment = horizontal; Redraw(); }
    Qt::Alignment GetAlignment() const { return m_alignment; }
    const QFont& GetFont() const { return m_font; }
    // Breaks the text into lines at word boundaries (a message of several lines).
    void SetWordWrap(BOOL bWrap) { m_bWordWrap = bWrap; Redraw(); }
    BOOL IsWordWrap() const { return m_bWordWrap; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CString m_text;
    QFont m_font;
    COLORREF m_textColor;
    COLORREF m_highlightTextColor;
    COLORREF m_highlightBackColor;
    BOOL m_bOwnerDrawn = TRUE;
    BOOL m_bHighlighted = FALSE;
    QPixmap m_background;
    QPixmap m_highlightBackground;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    BOOL m_bWordWrap = FALSE;
};

namespace gui {
// "Arial" (or a face of its widths) whose cell height, ascent plus descent, is at most height
// pixels: the largest such pixel size. Bold or normal.
QFont ShellFont(int height, bool bold = false, bool italic = false, const char* face = "Arial");
// The drawing flags of a text in its place: the horizontal alignment, centred vertically, one line
// or broken at word boundaries. The static texts and the list items draw with these.
int ShellTextFlags(Qt::Alignment horizontal, bool wordWrap);
QString ToQString(const CString& text);
}  // namespace gui
