/*
 * Edits a date and time in six fields and turns the edit into a clock offset that the time manager
 * applies. Activation starts a one-second timer that refreshes the fields while m_bLive is set;
 * the first Up or Down clears that flag so that the edit stays put. Enter reaches Apply only after
 * an edit, with the recorder's permission in m_bAllowed and no apply pending. The recorder check
 * and the apply run on call workers and come back as completions, which set the flags the key
 * handlers read. The datetime functions hold the range rules and touch no panel state.
 */
#include "gui/screens/DateTimePnl.h"

#include <algorithm>

#include "clients/GroupRecorderClient.h"
#include "clients/TimeManagerClient.h"
#include "common/RecorderObjects.h"
#include "common/SystemTime.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/MessageBoxDlg.h"
#include "platform/threads/sync.h"

namespace {

// Template 173: the date in the upper row, the time below it, the hint and the result lines.
const bool g_dateTimeTemplate = [] {
    // Registered as a side effect of static initialization. The IDs must match kFieldIds and those
    // used in OnInitPanel, which looks up each field's name by its ID.
    CShellDialog::RegisterTemplate(gui::IDD_DATE_TIME, {
                                                           {1051, 84, 18, 68, 34, "Year"},
                                                           {1052, 160, 18, 36, 34, "Month"},
                                                           {1053, 204, 18, 36, 34, "Day"},
                                                           {1048, 102, 66, 36, 34, "Hour"},
                                                           {1049, 146, 66, 36, 34, "Minute"},
                                                           {1050, 190, 66, 36, 34, "Second"},
                                                           {1034, 52, 120, 216, 1, "Separator"},
                                                           {1054, 10, 128, 300, 20, "Hint"},
                                                           {1055, 10, 156, 300, 20, "Result"},
                                                       });
    return true;
}();

// Indexed by datetime::Field, like kHints, m_fields and m_values; a new field must be added to all
// of them in the same position.
constexpr UINT kFieldIds[datetime::kFieldCount] = {1051, 1052, 1053, 1048, 1049, 1050};
const char* const kHints[datetime::kFieldCount] = {"Adjust Date Year",  "Adjust Date Month",  "Adjust Date Day",
                                                   "Adjust Time Hour",  "Adjust Time Minute", "Adjust Time Second"};

// Filled on the time manager's worker and read by the completion. bFailed only chooses between an
// error and an info entry when the outcome is logged.
struct DateTimeApplyAnswer {
    CString text;
    BOOL bFailed = FALSE;
};

}  // namespace

namespace datetime {

// Gregorian leap rule: 2024 gives 29 days, while 2100, divisible by 100 but not by 400, gives 28.
int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 30;
    if (month == 2) return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 29 : 28;
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    return 31;
}

void ChangeField(int fields[kFieldCount], int field, int delta) {
    if (field < 0 || field >= kFieldCount) return;
    struct Range {
        int low, high;
    };
    // 31 is only the first bound for the day; the month's real length is applied after the clamp.
    const Range ranges[kFieldCount] = {{2011, 2111}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};
    // Stops at the limit: hour 23 plus 1 gives 24, which is clamped back to 23, and the day does
    // not move.
    int v = std::clamp(fields[field] + delta, ranges[field].low, ranges[field].high);
    if (field == kDay) v = std::min(v, DaysInMonth(fields[kYear], fields[kMonth]));
    fields[field] = v;
    // A new year or month can make the day invalid: March 31, 2023 with the month lowered by 1
    // becomes February 28. The cut is not undone, so raising the month again gives March 28.
    if (field != kDay) fields[kDay] = std::min(fields[kDay], DaysInMonth(fields[kYear], fields[kMonth]));
}

}  // namespace datetime

CDateTimePnl::CDateTimePnl(QWidget* parent) : CBasePnl(parent) {
    m_errorLog.SetClassName("CDateTimePnl");
    setObjectName("CDateTimePnl");
}

CDateTimePnl::~CDateTimePnl() {
    // Done in the destructor body, while the member controls still exist.
    DestroyWindow();
}

BOOL CDateTimePnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                       QWidget* parentWindow) {
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_DATE_TIME, pParent, icon, title, parentWindow);
}

void CDateTimePnl::OnInitPanel() {
    for (int i = 0; i < datetime::kFieldCount; ++i) {
        CStaticText& field = m_fields[i];
        SubclassDlgItem(kFieldIds[i], &field);
        field.SetName(FindTemplateControl(kFieldIds[i])->name);
        field.SetFont(25, FALSE, FALSE, "Arial");
        field.SetAlignment(Qt::AlignHCenter);
        // The highlight colours are set once here; SelectField then only switches the highlight on
        // and off.
        field.SetHighlightTextColor(RGB(240, 230, 190));
        field.SetHighlightBackColor(RGB(127, 127, 127));
    }
    SubclassDlgItem(1034, &m_separator);
    m_separator.SetName("Separator");
    m_separator.SetBackColor(RGB(255, 255, 255));
    for (auto [id, line, name] : {std::tuple<UINT, CStaticText*, const char*>{1054, &m_hint, "Hint"},
                                  std::tuple<UINT, CStaticText*, const char*>{1055, &m_result, "Result"}}) {
        SubclassDlgItem(id, line);
        line->SetName(name);
        line->SetFont(15, FALSE, FALSE, "Arial");
        line->SetAlignment(Qt::AlignHCenter);
    }
}

BOOL CDateTimePnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBasePnl::Activate(bShow, pParent);
    if (bShow) {
        // m_selected may still name the field of an earlier visit; SelectField takes the highlight
        // off that one first.
        SelectField(datetime::kYear);
        // Starts each visit from the clock, so an edit left over from an earlier visit is dropped.
        ShowCurrentTime();
        m_bLive = TRUE;
        SetTimer(gui::kDateTimeClockTimerId, gui::kDateTimeClockMs);
        m_result.SetText("");
        // Not allowed until the recorder has answered.
        m_bAllowed = FALSE;
        // FALSE, because opening the screen while a group runs should only withhold "Apply",
        // without the message and the closing.
        CheckRecorderStatus(FALSE);
    } else {
        KillTimer(gui::kDateTimeClockTimerId);
    }
    return result;
}

void CDateTimePnl::SelectField(int field) {
    if (field < 0 || field >= datetime::kFieldCount) return;
    // Must run before m_selected is overwritten, or two fields would stay highlighted. On the
    // first call m_selected is -1 and there is nothing to clear.
    if (m_selected >= 0) m_fields[m_selected].SetHighlight(FALSE);
    m_selected = field;
    m_fields[field].SetHighlight(TRUE);
    m_result.SetText("");
    m_hint.SetText(kHints[field]);
}

void CDateTimePnl::ShowCurrentTime() {
    // One reading serves all six fields; separate readings could straddle a minute or midnight and
    // show a time that never was.
    const SYSTEMTIME now = CSystemTime::GetCurrentTime().GetSystemTime();
    m_values[datetime::kYear] = now.wYear;
    m_values[datetime::kMonth] = now.wMonth;
    m_values[datetime::kDay] = now.wDay;
    m_values[datetime::kHour] = now.wHour;
    m_values[datetime::kMinute] = now.wMinute;
    m_values[datetime::kSecond] = now.wSecond;
    ShowFields();
}

void CDateTimePnl::ShowFields() {
    for (int i = 0; i < datetime::kFieldCount; ++i) {
        CString text;
        // Relies on the date fields coming first in the enum. March 5, 07:04 shows as 3, 5, 07 and
        // 04.
        text.Format(i <= datetime::kDay ? "%d" : "%02d", m_values[i]);
        m_fields[i].SetText(text);
    }
}

void CDateTimePnl::ChangeSelected(int delta) {
    if (m_selected < 0) return;
    m_result.SetText("");
    // Freezes all six fields at their last shown values; otherwise the next timer tick would
    // overwrite the edit.
    m_bLive = FALSE;
    datetime::ChangeField(m_values, m_selected, delta);
    ShowFields();
}

BOOL CDateTimePnl::OnKeyPadLeft(BOOL bDown) {
    // Stops at the first field without wrapping to the last.
    if (bDown && m_selected > 0) SelectField(m_selected - 1);
    return TRUE;
}

BOOL CDateTimePnl::OnKeyPadRight(BOOL bDown) {
    if (bDown && m_selected < datetime::kFieldCount - 1) SelectField(m_selected + 1);
    return TRUE;
}

BOOL CDateTimePnl::OnKeyPadUp(BOOL bDown) {
    if (bDown) ChangeSelected(+1);
    return TRUE;
}

BOOL CDateTimePnl::OnKeyPadDown(BOOL bDown) {
    if (bDown) ChangeSelected(-1);
    return TRUE;
}

BOOL CDateTimePnl::OnKeyPadEnter(BOOL bDown) {
    // Live fields hold nothing to apply. As a finished apply makes them live again, a second Enter
    // needs a new edit first.
    if (bDown && !m_bLive && m_bAllowed && !m_bApplyPending) Apply();
    return TRUE;
}

void CDateTimePnl::OnTimer(UINT_PTR id) {
    if (id != gui::kDateTimeClockTimerId) {
        CBasePnl::OnTimer(id);
        return;
    }
    // After an apply, one tick is passed over so that the edited values stay visible a little
    // longer. The flag is cleared on each clock tick, so it never holds back more than one.
    if (!m_bSkipTick && m_bLive) ShowCurrentTime();
    m_bSkipTick = FALSE;
}

void CDateTimePnl::Apply() {
    const CSystemTime now = CSystemTime::GetCurrentTime();
    // The milliseconds stay 0, so the edit means the start of the shown second.
    SYSTEMTIME edited = {};
    edited.wYear = static_cast<WORD>(m_values[datetime::kYear]);
    edited.wMonth = static_cast<WORD>(m_values[datetime::kMonth]);
    edited.wDay = static_cast<WORD>(m_values[datetime::kDay]);
    edited.wHour = static_cast<WORD>(m_values[datetime::kHour]);
    edited.wMinute = static_cast<WORD>(m_values[datetime::kMinute]);
    edited.wSecond = static_cast<WORD>(m_values[datetime::kSecond]);
    // Sent as a difference, not as a target time, so a delay before the worker runs does not
    // distort it: an edit 30 seconds ahead is +30000 whenever it is handled.
    const LONGLONG adjustMs = CSystemTime(edited).DiffMs(now);
    const SYSTEMTIME& today = now.GetSystemTime();
    // Affects only the success text; the offset already covers the date.
    const BOOL bDateChanged = edited.wYear != today.wYear || edited.wMonth != today.wMonth || edited.wDay != today.wDay;

    if (m_pTimeManager == nullptr || CallWorkers() == nullptr) {
        // Nothing can be sent, so the edit is given up and the fields go back to following the
        // clock.
        m_bLive = TRUE;
        m_bSkipTick = TRUE;
        return;
    }
    m_bApplyPending = TRUE;
    // Lets the completion recognise the visit that asked: after leaving and reopening the screen
    // m_bActive would be true again.
    const UINT generation = m_callGeneration;
    using Calls = CReconnectingCall<CTimeManagerClient>;
    CallWorkers()->m_time.Call<DateTimeApplyAnswer>(
        GetSafeHwnd(), "",
        [adjustMs, bDateChanged](Calls* calls, DateTimeApplyAnswer& answer) {
            // Failure is assumed up front, so the early return and a failed call need no text of
            // their own; the branches below replace it where they know more.
            answer.bFailed = TRUE;
            answer.text = "Failed to set Date/Time!";
            if (calls == nullptr) return;
            // Auto-reset: the time manager resets it on accepting a request and sets it once the
            // adjustment has been handled.
            HANDLE handled = CreateEvent(nullptr, FALSE, FALSE, "__EvTimeRequestIsHandled__");
            BOOL bAccepted = FALSE;
            const LONG result = (*calls)(
                [&](CTimeManagerClient& c) { return c.RequestTimeAdjustment(adjustMs, &bAccepted); });
            if (result != 0) {
                // text stays
            } else if (!bAccepted) {
                answer.text = "Not accepted!";
            } else if (handled == nullptr ||
                       WaitForSingleObject(handled, gui::kTimeRequestWaitMs) != WAIT_OBJECT_0) {
                // Also reached when the event could not be created. The request has been accepted
                // by then, so the clock may still be moved after this text appears.
                answer.text = "Request time-out!";
            } else {
                answer.bFailed = FALSE;
                answer.text = bDateChanged ? "New Date and Time is set!" : "New Time is set!";
            }
            if (handled != nullptr) CloseHandle(handled);
        },
        [this, generation](DateTimeApplyAnswer& answer) {
            // Cleared before the check for a left screen; otherwise Enter would stay blocked on
            // the next visit.
            m_bApplyPending = FALSE;
            if (m_bActive && generation == m_callGeneration) {
                m_result.SetText(answer.text);
                // Applies to failures too: the edit is given up and the fields return to the
                // clock.
                m_bLive = TRUE;
                m_bSkipTick = TRUE;
                return;
            }
            // The operator left the screen meanwhile: the outcome is only logged.
            if (answer.bFailed)
                m_errorLog.LogError("Apply()", "COM call", answer.text);
            else
                m_errorLog.LogInfo("Apply()", "Info", answer.text);
        });
}

LRESULT CDateTimePnl::OnRecorderGroupStatusChanged(WPARAM, LPARAM) {
    // The message only triggers a fresh query; its parameters are not used.
    CheckRecorderStatus(TRUE);
    return 0;
}

void CDateTimePnl::CheckRecorderStatus(BOOL bCloseWhenRunning) {
    // Captures by value because it normally runs after this function has returned.
    auto apply = [this, bCloseWhenRunning](RecorderStatusAnswer& answer) {
        if (m_recorderFailures.Report(answer.lResult))
            m_errorLog.LogError("CheckRecorderStatus()", "COM call", "Failed to get recorder status");
        // A failed read counts as not allowed, so "Apply" is offered only on a positive answer.
        m_bAllowed = answer.lResult == 0 && answer.status.GetOverallStatus() == 1;
        if (m_bAllowed) {
            SetOkText(TRUE, "Apply");
            return;
        }
        SetOkText(FALSE, "");
        if (!bCloseWhenRunning) return;
        gui::ShellMessageBox(this, "Recorder is running, date/time adjustment is not allowed", "Date and Time");
        HWND parent = GetParentHwnd();
        // Posted, not sent, so the parent handles it after this handler has returned.
        if (parent != nullptr) ::PostMessage(parent, gui::WMU_END_MENU, 0, 0);
    };
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) {
        RecorderStatusAnswer none;
        // Feeds a failed answer through the same handler, so a missing client ends in the same
        // state as a failed call.
        none.lResult = RESULT_COM_CREATE_FAILED;
        apply(none);
        return;
    }
    PostCall<CGroupRecorderClient, RecorderStatusAnswer>(
        CallWorkers()->m_recorder, "datetime.recorder",
        ReadRecorderStatus,
        apply);
}
