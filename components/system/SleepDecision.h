// The sleep decision of the system manager and the sequence that takes the logger to sleep, apart
// from the components and the board: everything they need from outside comes through
// ISleepActions (the clock, the component polls, the fan-outs, the timer, the watchdog and the
// sleep-control driver), so that the decision runs on an injected clock in the tests and on the
// system manager's worker in the logger.
#pragma once

#include <vector>

#include "common/ComponentStatus.h"
#include "common/SystemTime.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// The settings the decision reads (seconds; their defaults).
struct SleepSettings {
    BOOL enableSleep = TRUE;
    float idleTimeBeforeSleep = 1.0f;
    float timeMarginBeforeWakeup = 1.0f;
    float minimumSleepTime = 5.0f;
    float watchdogSleepInterval = 60.0f;
    float watchdogAwakeInterval = 10.0f;
    BOOL scanForCrash = TRUE;
    BOOL resetOnCrash = TRUE;
};

// What one installed component answered to a status poll: the call's result (0, -7 not created,
// -8 crashed, -5 silent past the poll's limit, or the component's own code) and its status.
struct ComponentReport {
    CString name;
    LONG result = 0;
    CComComponentStatus status;
};

// What the sequence needs from the system manager and the board.
class ISleepActions {
public:
    virtual ~ISleepActions() = default;
    virtual CSystemTime Now() = 0;
    // The sleep-control driver's count of blockers; -1 when it cannot be read.
    virtual LONG SleeplessCount() = 0;
    // The status of every installed component, in list order.
    virtual std::vector<ComponentReport> PollComponents() = 0;
    virtual BOOL ClearUARTWakeup() = 0;
    virtual BOOL IsUARTActivity() = 0;
    // The fan-outs: prepare stops at the first refusal (FALSE); recover always walks the whole list.
    virtual BOOL PrepareForSleep() = 0;
    virtual void RecoverFromSleep() = 0;
    // Arms the timed wake-up at the time; FALSE when the platform refused.
    virtual BOOL ArmWakeupTimer(const CSystemTime& wake) = 0;
    virtual void ClearWakeupTimer() = 0;
    // Re-arms the hardware watchdog to last until the time (plus its margin).
    virtual BOOL FeedWatchdogUntil(const CSystemTime& until) = 0;
    virtual BOOL IsWatchdogEnabled() = 0;
    // The sleep-control driver's request; TRUE when the call worked, *granted its grant flag.
    virtual BOOL RequestSleep(DWORD* granted) = 0;
    // A component crashed (-8) while "Reset on Component Crash" is on.
    virtual void CriticalReset() = 0;
    virtual void LogError(const char* method, const CString& text) = 0;
    virtual void LogWarning(const char* method, const CString& text) = 0;
    // The debug log (only composed while it is on).
    virtual BOOL IsDebugOn() = 0;
    virtual void Debug(const CString& text) = 0;
};

// The decision and the sequence. One object per system manager; the idle state lives here. Runs
// on one thread (the worker); the idle state is read by others through the system manager's lock.
class CSleepDecision {
public:
    enum Outcome {
        kNotConsidered,      // display, LAN chip, sleep disabled or a blocker: the crash scan ran
        kNotIdle,            // a component active, silent, failing or nothing scheduled
        kIdleTooShort,       // idle, but not for long enough yet
        kWakeTooSoon,        // the next schedule is too close
        kCancelled,          // GotoSleep did not get to sleep
        kAsleep,             // sleep was granted
    };

    explicit CSleepDecision(ISleepActions& actions) : m_actions(actions) {}

    // One decision at the end of a service interval.
    Outcome HandleSleep(const SleepSettings& settings, BOOL displayOn, BOOL lanChip);

    // The earliest schedule when every component is idle and one is scheduled.
    BOOL GetComponentsSleepSchedule(const SleepSettings& settings, CSystemTime* wake);
    // Prepares, arms the wake-up and asks for sleep; TRUE when sleep was granted.
    BOOL GotoSleep(const SleepSettings& settings, const CSystemTime& wake);

    BOOL IsIdle() const { return m_bIdle; }
    const CSystemTime& IdleSince() const { return m_IdleSince; }
    // Leaves the idle state (after a wake, or when the logger is busy again).
    void ClearIdle();
    // The clock moved by ms: the idle time is measured across the step unchanged.
    void ShiftIdleSince(LONGLONG ms);
    // The wake time of the last decision that slept (or tried to).
    const CSystemTime& LastWake() const { return m_LastWake; }

    // The shortest wake-up the timer takes, in ms (shorter cancels the sleep).
    static constexpr LONGLONG kMinimumTimerMs = 3000;
    // A setting in seconds as whole milliseconds (single-precision product, truncated).
    static LONGLONG Ms(float seconds) { return static_cast<LONGLONG>(seconds * 1000.0f); }

private:
    // The wake time after the watchdog cap and the margin.
    CSystemTime PlannedWake(const SleepSettings& settings, CSystemTime wake, const CSystemTime& now);
    void ScanForCrash(const SleepSettings& settings);
    void Debug(const char* format, ...);
    BOOL SetWakeupTimer(const CSystemTime& wake);

    ISleepActions& m_actions;
    BOOL m_bIdle = FALSE;
    CSystemTime m_IdleSince = CSystemTime::GetDefaultTime();
    CSystemTime m_LastWake = CSystemTime::GetDefaultTime();
};
