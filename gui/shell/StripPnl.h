// The two strips around the panels: the navigation strip at the top (icon, title, clock) and the
// status strip at the bottom (cancel and OK soft keys, three status icons, the voltage).
#pragma once

#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"

namespace gui {
constexpr UINT IDD_NAVIGATION_STRIP = 152;
constexpr UINT IDD_STATUS_STRIP = 149;
constexpr UINT kClockTimerId = 88;
}  // namespace gui

class CBaseStripPnl : public CShellDialog {
public:
    explicit CBaseStripPnl(QWidget* parent = nullptr);
    // Creates the strip from its template as a child of parent and moves it.
    BOOL Create(int x, int y, int cx, int cy, UINT templateId, QWidget* parent);
    const CString& GetName() const { return m_name; }

protected:
    BOOL OnInitDialog() override;
    // The strip's own controls, placed after the dialog's initialisation.
    virtual void InitLayout() {}

    COLORREF m_textColor;
    COLORREF m_backColor;
    COLORREF m_highlightTextColor;
    CString m_name;
};

class CNavigationStripPnl : public CBaseStripPnl {
public:
    explicit CNavigationStripPnl(QWidget* parent = nullptr);
    // Title text and icon, redrawn; returns the previous icon (its owner destroys it).
    HICON SetTitle(HICON hIcon, const CString& title);
    // The clock: date "dd.mm.yyyy", then a blank and "hh:mm:ss" or "hh:mm"; ticks every 100 ms
    // while the date or the time is shown.
    void SetClock(BOOL bDate, BOOL bTime, BOOL bSeconds);

    CStaticIcon m_icon;
    CStaticText m_title;
    CStaticText m_lblDateTime;
    CStaticLine m_line1;
    CStaticLine m_line2;

protected:
    void InitLayout() override;
    void OnTimer(UINT_PTR id) override;

private:
    void UpdateClock();
    BOOL m_bShowDate = FALSE;
    BOOL m_bShowTime = FALSE;
    BOOL m_bShowSeconds = FALSE;
};

class CStatusStripPnl : public CBaseStripPnl {
public:
    explicit CStatusStripPnl(QWidget* parent = nullptr);
    ~CStatusStripPnl() override;

    void ShowCancel(BOOL bShow);
    void ShowOk(BOOL bShow);
    void SetCancelText(const CString& text);
    void SetOkText(const CString& text);
    // Each returns the previous icon (its owner destroys it) and redraws.
    HICON SetStatusIcon1(HICON hIcon);
    HICON SetStatusIcon2(HICON hIcon);
    HICON SetStatusIcon3(HICON hIcon);
    // "%0.1f V", set only when it differs from the text shown.
    void SetVoltage(float volts);

    CStaticIcon m_cancelIcon;
    CStaticText m_cancelText;
    CStaticIcon m_okIcon;
    CStaticText m_okText;
    CStaticIcon m_statusIcon1;
    CStaticIcon m_statusIcon2;
    CStaticIcon m_statusIcon3;
    CStaticText m_voltageText;
    CStaticLine m_line1;
    CStaticLine m_line2;

protected:
    void InitLayout() override;
    void OnDestroy() override;

private:
    HICON m_hOkIcon = nullptr;
    HICON m_hCancelIcon = nullptr;
};
