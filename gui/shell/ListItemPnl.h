// The items of the list panels: a row of a vertical menu (CMenuItemPnl) or a cell of a selection
// grid (CSelectMenuItemPnl). An item paints its icons, texts and line itself into a memory picture
// and repaints only the parts that changed; its six controls only give the places, fonts and
// alignments (they stay hidden, and carry the texts for diagnostics).
#pragma once

#include <QPixmap>
#include <QRect>

#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"

class CBasePnl;

namespace gui {
constexpr UINT IDD_LIST_ITEM = 158;
}  // namespace gui

class CBaseListItemPnl : public CShellDialog {
public:
    explicit CBaseListItemPnl(QWidget* parent = nullptr);

    BOOL Create(int x, int y, int cx, int cy, QWidget* parent, HICON mainIcon, HICON subIcon, const CString& mainText,
                const CString& subText, const CString& subIconText, BOOL bLine, const QPixmap& background);

    void SetMainText(const CString& text, BOOL bRedraw = TRUE);
    void SetSubText(const CString& text, BOOL bRedraw = TRUE);
    HICON SetMainIcon(HICON hIcon, BOOL bRedraw = TRUE);
    void SetSubIcon(HICON hIcon, BOOL bRedraw = TRUE);
    void SetSubIconText(const CString& text, BOOL bRedraw = TRUE);
    void SetSelected(BOOL bSelected, BOOL bRedraw = TRUE);
    // Paints what is pending now (when the item is shown).
    void RedrawNow();

    const CString& GetMainText() const { return m_mainText; }
    const CString& GetSubText() const { return m_subText; }
    const CString& GetSubIconText() const { return m_subIconText; }
    HICON GetMainIcon() const { return m_hMainIcon; }
    HICON GetSubIcon() const { return m_hSubIcon; }
    BOOL IsSelected() const { return m_bSelected; }
    // The colour of the texts and the line now (selected or not).
    COLORREF GetShownTextColor() const { return m_bSelected ? m_selectedTextColor : m_textColor; }
    void SetActionText(const CString& text) { m_actionText = text; }
    const CString& GetActionText() const { return m_actionText; }
    void SetTarget(CBasePnl* target) { m_pTarget = target; }
    CBasePnl* GetTarget() const { return m_pTarget; }
    void SetEnabled(BOOL bEnabled) { m_bEnabled = bEnabled; }
    BOOL IsEnabled() const { return m_bEnabled; }
    void SetUserValue(DWORD_PTR value) { m_userValue = value; }
    DWORD_PTR GetUserValue() const { return m_userValue; }
    void SetBackgroundBitmap(const QPixmap& picture) { m_background = picture; }
    void SetDoubleBuffered(BOOL bDouble) { m_bDoubleBuffered = bDouble; }
    // Diagnostic name (also the Qt object name) and flag.
    void SetName(const CString& name);
    const CString& GetName() const { return m_name; }
    void SetDiagnosticFlag(int flag) { m_diagnosticFlag = flag; }
    int GetDiagnosticFlag() const { return m_diagnosticFlag; }
    // The area the last paint drew anew (the whole item on a full redraw).
    QRect GetLastPaintedRect() const { return m_lastPainted; }
    bool HasPendingRedraw() const { return m_bFullRedraw || m_dirtyIcons || m_dirtyMainIcon || m_dirtyTexts || m_dirtyLine; }

    COLORREF m_textColor;
    COLORREF m_backColor;
    COLORREF m_selectedTextColor;
    COLORREF m_selectedBackColor;

    // The places: main icon, sub icon, main text, sub text, line, sub-icon text.
    CStaticIcon m_lblMainIcon;
    CStaticIcon m_lblSubIcon;
    CStaticText m_lblMainText;
    CStaticText m_lblSubText;
    CStaticLine m_lblLine;
    CStaticText m_lblSubIconText;

protected:
    BOOL OnInitDialog() override;
    // Places the six controls and sets their fonts; the item kinds do this.
    virtual void LayoutControls() {}
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

    BOOL m_bLine = FALSE;

private:
    QRect DirtyRect() const;
    void PaintParts(QPainter& p, const QRect& area);
    void PaintText(QPainter& p, const CStaticText& place, const CString& text);

    BOOL m_bSelected = FALSE;
    QPixmap m_background;
    BOOL m_bDoubleBuffered = TRUE;
    bool m_dirtyIcons = false;
    bool m_dirtyMainIcon = false;
    bool m_dirtyTexts = false;
    bool m_dirtyLine = false;
    bool m_bFullRedraw = true;
    CString m_actionText;
    CBasePnl* m_pTarget = nullptr;
    CString m_name;
    int m_diagnosticFlag = 0;
    BOOL m_bEnabled = TRUE;
    DWORD_PTR m_userValue = 0;
    CString m_mainText;
    CString m_subText;
    CString m_subIconText;
    HICON m_hMainIcon = nullptr;
    HICON m_hSubIcon = nullptr;
    QPixmap m_buffer;
    QRect m_lastPainted;
};

// A 316x38 row of a vertical menu.
class CMenuItemPnl : public CBaseListItemPnl {
public:
    explicit CMenuItemPnl(QWidget* parent = nullptr);
    using CBaseListItemPnl::Create;
    BOOL Create(int x, int y, QWidget* parent, HICON mainIcon, HICON subIcon, const CString& mainText,
                const CString& subText, const QPixmap& background);

protected:
    void LayoutControls() override;
};

// A 104x86 cell of a selection grid.
class CSelectMenuItemPnl : public CBaseListItemPnl {
public:
    explicit CSelectMenuItemPnl(QWidget* parent = nullptr);

protected:
    void LayoutControls() override;
};
