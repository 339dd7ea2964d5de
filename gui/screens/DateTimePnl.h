// The date and time screen: six fields (year, month, day, hour, minute, second) that follow the
// device clock (UTC) once a second until the operator edits one; "Apply" asks the time manager to
// move the clock by the edited time minus now and waits for the adjustment to be handled.
//
// Every component call runs on the call workers: the recorder check (the screen offers "Apply"
// only while no group runs or is armed, and closes itself when a group starts) and the apply,
// whose request and wait of up to 5000 ms on "__EvTimeRequestIsHandled__" run on the time
// manager's worker. Enter is ignored while an apply is pending; Back leaves the screen, and the
// outcome of an apply still pending is then only logged.
#pragma once

#include "gui/shell/BasePnl.h"
#include "gui/shell/StaticControls.h"

namespace gui {
constexpr UINT IDD_DATE_TIME = 173;
constexpr UINT_PTR kDateTimeClockTimerId = 55;
constexpr UINT kDateTimeClockMs = 1000;
constexpr DWORD kTimeRequestWaitMs = 5000;
}  // namespace gui

namespace datetime {

enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFieldCount };

// Months outside 1 to 12 count 30 days; February 29 in leap years.
int DaysInMonth(int year, int month);
// The fields after adding delta to one of them: limited without wrap-around (year 2011 to 2111,
// month 1 to 12, day 1 to the month's days, hour 0 to 23, minute and second 0 to 59), and the day
// cut to the (new) month's days.
void ChangeField(int fields[kFieldCount], int field, int delta);

}  // namespace datetime

class CDateTimePnl : public CBasePnl {
public:
    explicit CDateTimePnl(QWidget* parent = nullptr);
    ~CDateTimePnl() override;

    // Without a parent panel, parentWindow is the parent (a first panel).
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;

    BOOL OnKeyPadLeft(BOOL bDown) override;
    BOOL OnKeyPadRight(BOOL bDown) override;
    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;
    LRESULT OnRecorderGroupStatusChanged(WPARAM wParam, LPARAM lParam) override;

    int GetSelectedField() const { return m_selected; }
    int GetFieldValue(int field) const { return m_values[field]; }
    BOOL IsLive() const { return m_bLive; }
    BOOL IsAllowed() const { return m_bAllowed; }
    BOOL IsApplyPending() const { return m_bApplyPending; }

    CStaticText m_fields[datetime::kFieldCount];
    CStaticText m_hint;
    CStaticText m_result;
    CStaticLine m_separator;

protected:
    void OnInitPanel() override;
    void OnTimer(UINT_PTR id) override;

private:
    void SelectField(int field);
    void ShowCurrentTime();
    void ShowFields();
    void ChangeSelected(int delta);
    void Apply();
    // Asks the recorder; bCloseWhenRunning: a group started while the screen is shown.
    void CheckRecorderStatus(BOOL bCloseWhenRunning);

    int m_values[datetime::kFieldCount] = {};
    int m_selected = -1;
    BOOL m_bLive = FALSE;
    BOOL m_bSkipTick = FALSE;
    BOOL m_bAllowed = FALSE;
    BOOL m_bApplyPending = FALSE;
    CFailureOnce m_recorderFailures;
};
