/*
 * Decides at the end of a service interval whether the logger may sleep, and carries the sleep
 * out. HandleSleep first rules out blockers, then polls the components for the earliest schedule,
 * turns it into a wake time and tests the idle time and the time left. Only then does GotoSleep
 * prepare the components, poll them again, arm the timer and request sleep. The idle state lasts
 * across calls, so the idle time is measured over several intervals.
 */
#include "components/system/SleepDecision.h"

#include <cstdarg>

#include "common/ResultCodes.h"

namespace {

constexpr const char* kHandleSleep = "HandleSleep(BOOL)";
constexpr const char* kSchedule = "GetComponentsSleepSchedule()";
constexpr const char* kGotoSleep = "GotoSleep(SYSTEMTIME)";

// A component that has not answered yet (-5) or could not be created (-7) is busy. Its list
// entry logs its own state changes: no line per interval here.
bool IsQuietBusy(LONG result) { return result == RESULT_BUSY || result == RESULT_COM_CREATE_FAILED; }

}  // namespace

void CSleepDecision::Debug(const char* format, ...) {
    // Returns before formatting when the debug log is off; the caller's arguments are evaluated
    // all the same.
    if (!m_actions.IsDebugOn()) return;
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    m_actions.Debug(text);
}

void CSleepDecision::ClearIdle() {
    m_bIdle = FALSE;
    m_IdleSince = CSystemTime::GetDefaultTime();
}

void CSleepDecision::ShiftIdleSince(LONGLONG ms) {
    // If the clock is set forward one hour, an idle start of 10:00:00 becomes 11:00:00 and the
    // measured idle time stays the same.
    if (m_bIdle) m_IdleSince.AddMs(ms);
}

// The margin comes off after the cap. With the defaults and the watchdog on, a schedule 300 s
// ahead is capped to 60 s and gives a wake 59 s ahead; one 30 s ahead gives 29 s.
CSystemTime CSleepDecision::PlannedWake(const SleepSettings& settings, CSystemTime wake, const CSystemTime& now) {
    // The watchdog cannot be armed for longer than its sleep interval: wake up to feed it.
    if (m_actions.IsWatchdogEnabled()) {
        const LONGLONG cap = Ms(settings.watchdogSleepInterval);
        if (wake.DiffMs(now) > cap) wake = now.Plus(cap);
    }
    return wake.Minus(Ms(settings.timeMarginBeforeWakeup));
}

CSleepDecision::Outcome CSleepDecision::HandleSleep(const SleepSettings& settings, BOOL displayOn, BOOL lanChip) {
    const LONG sleepless = m_actions.SleeplessCount();
    // Any nonzero count blocks sleep, including the -1 for a count that cannot be read. The
    // schedule query, which also handles crashes, is not reached on this path, so the scan takes
    // over that job.
    if (displayOn || lanChip || !settings.enableSleep || sleepless != 0) {
        ClearIdle();
        ScanForCrash(settings);
        return kNotConsidered;
    }
    CSystemTime schedule;
    if (!GetComponentsSleepSchedule(settings, &schedule)) {
        ClearIdle();
        return kNotIdle;
    }
    const CSystemTime now = m_actions.Now();
    const CSystemTime wake = PlannedWake(settings, schedule, now);
    const LONGLONG toWake = wake.DiffMs(now);
    // Only the first idle pass sets the start, so that pass measures 0 ms and, with the default
    // setting, ends as too short.
    if (!m_bIdle) {
        Debug("Components are Idle\r\n");
        m_IdleSince = now;
        m_bIdle = TRUE;
    }
    const LONGLONG inIdle = now.DiffMs(m_IdleSince);
    if (!(inIdle > Ms(settings.idleTimeBeforeSleep))) {
        Debug("Time in idle to short: %d ms\r\n", static_cast<int>(inIdle));
        return kIdleTooShort;
    }
    Debug("Idle time ok: %d ms\r\n", static_cast<int>(inIdle));
    // The comparison is strict: with the default margin and minimum, a schedule 6 s ahead leaves
    // exactly 5000 ms and is refused. The idle state is kept, so a later interval need not start
    // measuring again.
    if (!(toWake > Ms(settings.minimumSleepTime))) {
        Debug("Time to wakeup to short: %d ms\r\n", static_cast<int>(toWake));
        return kWakeTooSoon;
    }
    Debug("Time to wakeup ok: %d ms\r\n", static_cast<int>(toWake));
    if (m_actions.IsWatchdogEnabled()) m_actions.FeedWatchdogUntil(wake);
    Debug("GotoSleep, wakeup at %s\r\n", wake.FormatISO8601(TRUE).GetString());
    m_LastWake = wake;
    if (GotoSleep(settings, wake)) return kAsleep;
    // The cancelled attempt may have left the watchdog armed as far as the wake time, so it goes
    // back to the shorter awake interval.
    if (m_actions.IsWatchdogEnabled())
        m_actions.FeedWatchdogUntil(m_actions.Now().Plus(Ms(settings.watchdogAwakeInterval)));
    return kCancelled;
}

void CSleepDecision::ScanForCrash(const SleepSettings& settings) {
    if (!settings.scanForCrash) return;
    for (const ComponentReport& report : m_actions.PollComponents()) {
        if (IsQuietBusy(report.result)) continue;
        if (report.result == 0) continue;
        // With the reset switched off, a crash falls through to the ordinary error line below.
        if (report.result == RESULT_COM_CALL_ERROR && settings.resetOnCrash) {
            m_actions.LogError(kHandleSleep, "Critical error, resetting instrument!");
            m_actions.CriticalReset();
            continue;
        }
        CString text;
        text.Format("GetComponentStatus failed: %s", GetResultCodeText(report.result).GetString());
        m_actions.LogError(kHandleSleep, text);
    }
}

// An active component does not end the loop, so crashes further down the list are still handled.
// The wake time may have been written even when FALSE is returned; use it only on TRUE.
BOOL CSleepDecision::GetComponentsSleepSchedule(const SleepSettings& settings, CSystemTime* wake) {
    Debug("GetComponentsSleepSchedule\r\n");
    m_actions.ClearUARTWakeup();
    BOOL scheduled = FALSE, active = FALSE;
    CString next;
    for (const ComponentReport& report : m_actions.PollComponents()) {
        if (report.result == RESULT_COM_CALL_ERROR && settings.resetOnCrash) {
            m_actions.LogError(kSchedule, "Critical error, resetting instrument!");
            m_actions.CriticalReset();
            // A crashed component is not idle: no sleep on its account.
            active = TRUE;
            continue;
        }
        if (IsQuietBusy(report.result)) {
            active = TRUE;
            continue;
        }
        // Also reached by a crash while the reset is off. The query ends here, and the remaining
        // reports are not looked at.
        if (report.result != 0) {
            CString text;
            text.Format("GetComponentStatus failed: %s", GetResultCodeText(report.result).GetString());
            m_actions.LogError(kSchedule, text);
            return FALSE;
        }
        const CComComponentStatus& s = report.status;
        if (s.GetStatus() == 0) {
            Debug("%s is Active\r\n", report.name.GetString());
            active = TRUE;
            continue;
        }
        // Idle with no schedule: the component neither prevents sleep nor offers a wake time. If
        // all are like this the result is FALSE, as there would be nothing to wake for.
        if (s.GetValue() == 0) continue;
        // A scheduled time that is no valid time cannot be slept towards: the component counts
        // as busy.
        if (!s.GetTime().IsValid()) {
            Debug("%s is Active\r\n", report.name.GetString());
            active = TRUE;
            continue;
        }
        Debug("%s is scheduled: %s\r\n", report.name.GetString(), s.GetTime().FormatISO8601(TRUE).GetString());
        // The earliest time wins: after 12:10, a 12:05 replaces it. On equal times the first in
        // the list is kept.
        if (!scheduled || s.GetTime().DiffMs(*wake) < 0) {
            wake->SetTime(s.GetTime());
            next = report.name;
        }
        scheduled = TRUE;
    }
    if (scheduled) Debug("Next scheduled component: %s, %s\r\n", next.GetString(), wake->FormatISO8601(TRUE).GetString());
    return scheduled && !active;
}

BOOL CSleepDecision::SetWakeupTimer(const CSystemTime& wake) {
    // Matters when the minimum sleep time is set below 3 s: with 1 s, a wake 2 s ahead passes the
    // earlier test but is refused here.
    if (wake.DiffMs(m_actions.Now()) < kMinimumTimerMs) return FALSE;
    return m_actions.ArmWakeupTimer(wake);
}

BOOL CSleepDecision::GotoSleep(const SleepSettings& settings, const CSystemTime& plannedWake) {
    m_actions.ClearWakeupTimer();
    // Checked before anything is prepared, so this exit needs no recovery.
    if (m_actions.IsUARTActivity()) {
        Debug("Cancel sleep, UART activity detected\r\n");
        return FALSE;
    }
    CSystemTime wake = plannedWake;
    // Gives the preparation a minute, whatever the wake time is.
    if (m_actions.IsWatchdogEnabled()) m_actions.FeedWatchdogUntil(m_actions.Now().Plus(60000));
    if (!m_actions.PrepareForSleep()) {
        Debug("Cancel sleep, PrepareForSleep returned FALSE\r\n");
    } else {
        // The components were asked while they prepared: one that turned active, or a schedule
        // that moved closer, must not be slept through.
        CSystemTime schedule;
        BOOL ok = GetComponentsSleepSchedule(settings, &schedule);
        if (!ok) {
            Debug("Cancel sleep, a component is no longer idle\r\n");
        } else {
            const CSystemTime now = m_actions.Now();
            const CSystemTime again = PlannedWake(settings, schedule, now);
            // The wake time only moves closer: a new 12:00:40 replaces a planned 12:00:59, while a
            // later one is ignored.
            if (again.DiffMs(wake) < 0) wake = again;
            // Preparation uses up time: a wake 6 s ahead is only 4 s ahead after 2 s of preparing,
            // and the default minimum then cancels.
            if (!(wake.DiffMs(now) > Ms(settings.minimumSleepTime))) {
                Debug("Cancel sleep, Time to wakeup to short: %d ms\r\n", static_cast<int>(wake.DiffMs(now)));
                ok = FALSE;
            }
        }
        if (ok && !SetWakeupTimer(wake)) {
            CString text;
            text.Format("Sleep time to short(%d ms), increase Minimum Sleep Time",
                        static_cast<int>(wake.DiffMs(m_actions.Now())));
            m_actions.LogWarning(kGotoSleep, text);
            Debug("Cancel sleep, SetWakeupTimer returned FALSE\r\n");
            ok = FALSE;
        }
        if (ok) {
            m_LastWake = wake;
            if (m_actions.IsWatchdogEnabled()) m_actions.FeedWatchdogUntil(wake);
            DWORD granted = 0;
            // Sleep needs both a working call and a nonzero grant. On success the timer stays
            // armed and the components stay prepared, so recovery is left for after the wake.
            if (!m_actions.RequestSleep(&granted)) {
                Debug("Cancel sleep, RequestSleep returned FALSE\r\n");
            } else if (granted != 0) {
                return TRUE;
            } else {
                Debug("Cancel sleep, RequestSleep was denied\r\n");
            }
        }
    }
    // Every cancellation after the start of preparation ends here, including a refused one, since
    // some components may already have prepared.
    m_actions.ClearWakeupTimer();
    m_actions.RecoverFromSleep();
    return FALSE;
}
