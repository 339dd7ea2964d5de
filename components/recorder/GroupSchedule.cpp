/*
 * Keeps the time plan of one recording group: when its next event falls and whether it is armed,
 * running or being processed. PrepareStart fills in the plan and leaves the group stopped, then
 * SetArmed or SetRunning makes it count. For each event BeginProcessing moves the plan on by whole
 * intervals and EndProcessing lets the group become due again, until SetStopped ends it. The plan
 * and flags are shared between threads, so the public methods that use them take m_Lock, while the
 * helpers ending in Locked expect it to be held already.
 */
#include "components/recorder/GroupSchedule.h"

#include <climits>
#include <cmath>

#include "platform/threads/sync.h"

namespace {

// Index 2 with "ProcessingDone__" gives "__EvGroup(2)ProcessingDone__". Waiters find the events by
// this name, so its form must not change.
CString ScheduleEventName(LONG index, const char* what) {
    CString name;
    name.Format("__EvGroup(%d)%s", static_cast<int>(index), what);
    return name;
}

// The parts of a time as a SYSTEMTIME with the fields below `keep` cleared.
enum class Keep { minute, hour };
// 10:47:23.500 becomes 10:47:00 with Keep::minute and 10:00:00 with Keep::hour.
CSystemTime Truncated(const CSystemTime& time, Keep keep) {
    SYSTEMTIME st = time.GetSystemTime();
    st.wMilliseconds = 0;
    st.wSecond = 0;
    if (keep == Keep::hour) st.wMinute = 0;
    return CSystemTime(st);
}

}  // namespace

CGroupSchedule::CGroupSchedule(LONG lGroupIndex, std::shared_ptr<const CRecorderClock> clock, HANDLE hErrorLog)
    : m_lGroupIndex(lGroupIndex),
      m_NextEventTime(CSystemTime::GetDefaultTime()),
      m_StartTime(CSystemTime::GetDefaultTime()),
      m_ErrorLog("cyclerun", "CGroupSchedule", hErrorLog),
      m_Clock(clock ? std::move(clock) : std::make_shared<CRecorderClock>()) {
    // A negative index gets no events, which is why each use of a handle checks for NULL. The
    // events reset themselves, so one SetEvent releases a single waiter.
    if (lGroupIndex >= 0) {
        m_hProcessingStart = CreateEvent(nullptr, FALSE, FALSE, ScheduleEventName(lGroupIndex, "ProcessingStart__"));
        m_hProcessingDone = CreateEvent(nullptr, FALSE, FALSE, ScheduleEventName(lGroupIndex, "ProcessingDone__"));
        m_hStatusChanged = CreateEvent(nullptr, FALSE, FALSE, ScheduleEventName(lGroupIndex, "StatusChanged__"));
    }
}

CGroupSchedule::~CGroupSchedule() {
    for (HANDLE h : {m_hProcessingStart, m_hProcessingDone, m_hStatusChanged})
        if (h != nullptr) CloseHandle(h);
}

BOOL CGroupSchedule::IsValidInterval(float fInterval) {
    if (!std::isfinite(fInterval) || fInterval <= 0.0f) return FALSE;
    if (static_cast<double>(fInterval) > kMaxIntervalSeconds) return FALSE;
    // The step must be at least one whole millisecond: 0.0005 s truncates to 0 and is refused,
    // 0.001 s passes.
    return StepMs(fInterval) >= 1 ? TRUE : FALSE;
}

// Fractions of a millisecond are cut off, so 0.0015 s gives 1. A result of 0 means there is no
// usable step, and a caller must test for it before dividing by it.
LONGLONG CGroupSchedule::StepMs(float fInterval) {
    // Callers have refused what does not fit; the guard keeps the conversion defined regardless.
    const double ms = static_cast<double>(fInterval) * 1000.0;
    if (!std::isfinite(ms) || ms <= 0.0 || ms > kMaxIntervalSeconds * 1000.0) return 0;
    return static_cast<LONGLONG>(ms);
}

void CGroupSchedule::SetupSchedule(float fInterval, LONG lMinProcessingTime, LONG lAlignment, float fOffset) {
    CSingleLock lock(&m_Lock, TRUE);
    m_StartTime = CSystemTime::GetDefaultTime();
    m_NextEventTime = CSystemTime::GetDefaultTime();
    m_lMinProcessingTime = lMinProcessingTime < kMinProcessingTimeFloorMs ? kMinProcessingTimeFloorMs : lMinProcessingTime;
    // An invalid interval leaves the earlier one in place instead of storing a step that cannot
    // move the plan.
    if (IsValidInterval(fInterval)) m_fInterval = fInterval;
    m_fOffset = std::isfinite(fOffset) ? fOffset : 0.0f;
    m_lAlignment = lAlignment;
    m_bRunning = FALSE;
    m_bProcessing = FALSE;
}

// Moves a start onto a round clock time, at least lLeadMs after it. The grid restarts each minute
// or hour: 15 s gives marks at :00, :15, :30 and :45, 300 s every fifth minute. An interval of
// whole hours takes the next full hour, even for 7200 s.
CSystemTime CGroupSchedule::AlignedStart(const CSystemTime& start, LONG lWholeSeconds, LONG lLeadMs) {
    SYSTEMTIME st = start.GetSystemTime();
    st.wMilliseconds = 0;
    const CSystemTime earliest = CSystemTime(st).Plus(lLeadMs);
    const LONG n = lWholeSeconds;
    CSystemTime base;
    LONGLONG stepMs = 0;
    if (n > 0) {
        // Only a remainder that divides 60 gives a grid: 90 s leaves 30 and aligns to half
        // minutes, while 7 s has no rule. The minutes below follow the same test, so 5400 s aligns
        // to half hours and 420 s has no rule.
        const LONG f = n % 60;
        if (f != 0) {
            if (60 % f == 0) {
                base = Truncated(start, Keep::minute);
                stepMs = static_cast<LONGLONG>(f) * 1000;
            }
        } else if (n % 3600 == 0) {
            base = Truncated(start, Keep::hour);
            stepMs = 3600000;
        } else {
            const LONG m = (n / 60) % 60;
            if (m != 0 && 60 % m == 0) {
                base = Truncated(start, Keep::hour);
                stepMs = static_cast<LONGLONG>(m) * 60000;
            }
        }
    }
    // No rule: the earliest moment the sensors can be ready.
    if (stepMs == 0) return start.Plus(lLeadMs);
    CSystemTime candidate = base.Plus(stepMs);
    const LONGLONG short_by = earliest.DiffMs(candidate);
    // Rounds the shortfall up to whole steps. For 300 s and a start at 10:12:00 without lead, the
    // first candidate is 10:05 and 420000 ms short; that makes two steps, so the result is 10:15.
    if (short_by > 0) candidate = candidate.Plus(((short_by + stepMs - 1) / stepMs) * stepMs);
    return candidate;
}

// Leaves the group stopped with a complete plan. FALSE reports an interval shorter than the
// minimum processing time; the plan is filled in even then.
BOOL CGroupSchedule::PrepareStart(const CSystemTime& start, float fInterval, LONG lMinProcessingTime, LONG lAlignment,
                                  float fOffset) {
    CSingleLock lock(&m_Lock, TRUE);
    m_lMinProcessingTime = lMinProcessingTime < kMinProcessingTimeFloorMs ? kMinProcessingTimeFloorMs : lMinProcessingTime;
    if (IsValidInterval(fInterval)) m_fInterval = fInterval;
    m_lAlignment = lAlignment;
    m_fOffset = std::isfinite(fOffset) ? fOffset : 0.0f;
    m_bArmed = FALSE;
    m_bRunning = FALSE;
    m_bProcessing = FALSE;

    BOOL result = TRUE;
    if (m_fInterval < static_cast<float>(m_lMinProcessingTime) * 0.001f) {
        CString text;
        text.Format("Interval %0.3f sec is to short", static_cast<double>(m_fInterval));
        m_ErrorLog.LogError("PrepareStart(float)", "Error", text);
        result = FALSE;
    }
    const CSystemTime now = m_Clock->Now();
    const bool startPassed = now.DiffMs(start) > 0;
    if (m_lAlignment != 0) {
        // A start already passed is planned at least the minimum processing time after that start;
        // one still ahead needs no lead.
        const LONG lead = startPassed ? m_lMinProcessingTime : 0;
        // Alignment sees whole seconds only. An interval of 0.5 s becomes 0 and has no rule; 2.5 s
        // starts on the 2 s grid, but later events follow in steps of 2500 ms.
        const LONG wholeSeconds = static_cast<LONG>(m_fInterval);
        CSystemTime next = AlignedStart(start, wholeSeconds, lead);
        // Added after the alignment, so it shifts the group off the round time: an offset of 2.5 s
        // turns 10:15:00 into 10:15:02.500.
        next = next.Plus(static_cast<LONGLONG>(static_cast<double>(m_fOffset) * 1000.0));
        m_NextEventTime = next;
        m_StartTime = next;
    } else {
        m_NextEventTime = start;
        // With a start at 10:00:00, an interval of 60 s and the clock a few milliseconds later,
        // the first event is 10:01:00, while the start time stays 10:00:00.
        if (startPassed) CalculateNextEventTimeLocked();
        m_StartTime = start;
    }
    return result;
}

BOOL CGroupSchedule::SetArmed() {
    CSingleLock lock(&m_Lock, TRUE);
    if (m_bArmed || m_bRunning) return FALSE;
    m_bArmed = TRUE;
    if (m_hStatusChanged != nullptr) SetEvent(m_hStatusChanged);
    return TRUE;
}

// Accepts a stopped group as well as an armed one, so it serves both an immediate start and an
// armed group whose time has come.
BOOL CGroupSchedule::SetRunning() {
    CSingleLock lock(&m_Lock, TRUE);
    if (m_bRunning) return FALSE;
    m_bArmed = FALSE;
    m_bRunning = TRUE;
    if (m_hStatusChanged != nullptr) SetEvent(m_hStatusChanged);
    return TRUE;
}

// Leaves the processing flag alone; EndProcessing or the next PrepareStart clears it.
BOOL CGroupSchedule::SetStopped() {
    CSingleLock lock(&m_Lock, TRUE);
    if (!m_bArmed && !m_bRunning) return FALSE;
    m_bArmed = FALSE;
    m_bRunning = FALSE;
    if (m_hStatusChanged != nullptr) SetEvent(m_hStatusChanged);
    return TRUE;
}

// The next event is planned before the work is done, so the time the work takes does not shift the
// plan. While the flag is set, IsDue and IsWaiting are FALSE and the same group is not taken up
// twice.
void CGroupSchedule::BeginProcessing() {
    CSingleLock lock(&m_Lock, TRUE);
    if (m_hProcessingStart != nullptr) SetEvent(m_hProcessingStart);
    m_bProcessing = TRUE;
    CalculateNextEventTimeLocked();
}

void CGroupSchedule::EndProcessing() {
    CSingleLock lock(&m_Lock, TRUE);
    if (m_hProcessingDone != nullptr) SetEvent(m_hProcessingDone);
    // If the work outlasted the interval, the next event has already passed and a group still
    // active is due at once.
    m_bProcessing = FALSE;
}

CSystemTime CGroupSchedule::CalculateNextEventTime() {
    CSingleLock lock(&m_Lock, TRUE);
    return CalculateNextEventTimeLocked();
}

CSystemTime CGroupSchedule::CalculateNextEventTimeLocked() {
    const LONGLONG step = StepMs(m_fInterval);
    if (step <= 0) return m_NextEventTime;  // never: the interval was checked when it was set
    // Counts from the planned time, not from the clock, so small delays do not add up.
    m_NextEventTime = m_NextEventTime.Plus(step);
    const LONGLONG timeToNext = m_NextEventTime.DiffMs(m_Clock->Now());
    if (timeToNext < m_lMinProcessingTime) {
        // However long the pause was (a stopped clock, a jump forward, a slow call), the intervals
        // that cannot be kept are counted at once and skipped together, with one line.
        const LONGLONG missing = static_cast<LONGLONG>(m_lMinProcessingTime) - timeToNext;
        // Rounded up to whole intervals, which keeps the events on their grid. With 10 s, a
        // minimum of 2000 ms, a plan of 10:00:00 and the clock at 10:00:35, the next event is
        // first 10:00:10, 25000 ms ago. Then 27000 ms are missing, 3 intervals are skipped and the
        // event becomes 10:00:40.
        const LONGLONG skipped = (missing + step - 1) / step;
        m_NextEventTime = m_NextEventTime.Plus(skipped * step);
        CString text;
        text.Format("Skipping Interval (group %d), MinProcessingTime = %d, TimeToNext = %lld, Interval = %g, "
                    "Skipped = %lld",
                    static_cast<int>(m_lGroupIndex), static_cast<int>(m_lMinProcessingTime), timeToNext,
                    static_cast<double>(m_fInterval), skipped);
        m_ErrorLog.LogError("CalculateNextEventTime()", "Timing", text);
    }
    return m_NextEventTime;
}

LONG CGroupSchedule::TimeToNextEventLocked() const {
    const LONGLONG ms = m_NextEventTime.DiffMs(m_Clock->Now());
    if (ms <= 0) return 0;
    // An event more than about 24.8 days ahead does not fit a LONG, so the largest value stands
    // for at least that long.
    if (ms > 2147483647LL) return 2147483647;
    return static_cast<LONG>(ms);
}

LONG CGroupSchedule::GetTimeToNextEvent() {
    CSingleLock lock(&m_Lock, TRUE);
    return TimeToNextEventLocked();
}

BOOL CGroupSchedule::IsStopped() {
    CSingleLock lock(&m_Lock, TRUE);
    return !m_bArmed && !m_bRunning ? TRUE : FALSE;
}

BOOL CGroupSchedule::IsArmed() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_bArmed;
}

BOOL CGroupSchedule::IsRunning() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_bRunning;
}

BOOL CGroupSchedule::IsWaiting() {
    CSingleLock lock(&m_Lock, TRUE);
    return (m_bArmed || m_bRunning) && !m_bProcessing ? TRUE : FALSE;
}

BOOL CGroupSchedule::IsDue() {
    CSingleLock lock(&m_Lock, TRUE);
    // A passed event also gives 0, so a group whose moment was missed still counts as due. Flags
    // and time are read under one lock and belong together.
    return (m_bArmed || m_bRunning) && !m_bProcessing && TimeToNextEventLocked() == 0 ? TRUE : FALSE;
}

BOOL CGroupSchedule::IsProcessingActive() {
    CSingleLock lock(&m_Lock, TRUE);
    // FALSE once the group is stopped, even if its last processing has not ended yet.
    return (m_bArmed || m_bRunning) && m_bProcessing ? TRUE : FALSE;
}

CSystemTime CGroupSchedule::GetNextEventTime() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_NextEventTime;
}

CSystemTime CGroupSchedule::GetStartTime() {
    CSingleLock lock(&m_Lock, TRUE);
    // For an aligned group this is the first planned event, offset included; otherwise it is the
    // start as requested.
    return m_StartTime;
}

float CGroupSchedule::GetInterval() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_fInterval;
}

LONG CGroupSchedule::GetMinProcessingTime() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_lMinProcessingTime;
}
