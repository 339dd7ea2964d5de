// CGroupSchedule: the schedule of one recording group: stopped, armed or running, its next event
// time and the time the sensor manager needs to prepare a measurement (the minimum processing
// time). Every field is read and written under the schedule's own lock, so the timer thread and
// the interface calls may use one schedule at the same time.
//
// Intervals: only a finite interval of at least one millisecond (and at most kMaxIntervalSeconds)
// makes a schedule; anything else would plan events that never move on.
#pragma once

#include <memory>

#include "common/ErrorLog.h"
#include "common/SystemTime.h"
#include "components/recorder/RecorderClock.h"
#include "platform/threads/critsec.h"
#include "platform/types/wintypes.h"

class CGroupSchedule {
public:
    // The longest interval a group may have (about 31 years): its milliseconds stay exact.
    static constexpr double kMaxIntervalSeconds = 1.0e9;
    // The smallest minimum processing time (ms).
    static constexpr LONG kMinProcessingTimeFloorMs = 1000;

    // The three named events are made only for an index of 0 or more.
    // hErrorLog: the owner's "ERL1:" handle, shared (it must outlive the schedule).
    CGroupSchedule(LONG lGroupIndex, std::shared_ptr<const CRecorderClock> clock, HANDLE hErrorLog);
    ~CGroupSchedule();
    CGroupSchedule(const CGroupSchedule&) = delete;
    CGroupSchedule& operator=(const CGroupSchedule&) = delete;

    // TRUE for an interval a schedule can run at (see above).
    static BOOL IsValidInterval(float fInterval);

    // Both times to the default time; stores the settings (an invalid interval is not taken);
    // clears the running and processing flags (the armed flag stays).
    void SetupSchedule(float fInterval, LONG lMinProcessingTime, LONG lAlignment, float fOffset);
    // Plans the first event from the start time; clears every flag. FALSE (after logging) when the
    // interval is shorter than the minimum processing time; the plan is made all the same.
    BOOL PrepareStart(const CSystemTime& start, float fInterval, LONG lMinProcessingTime, LONG lAlignment,
                      float fOffset);

    BOOL SetArmed();    // only from stopped
    BOOL SetRunning();  // FALSE when already running
    BOOL SetStopped();  // FALSE when already stopped

    // Sets ProcessingStart and the processing flag and moves the next event time on.
    void BeginProcessing();
    // Sets ProcessingDone and clears the processing flag.
    void EndProcessing();
    // Moves the next event time on by one interval, and by as many more as needed so that at least
    // the minimum processing time lies ahead (skipped intervals are counted and logged in one line).
    CSystemTime CalculateNextEventTime();
    // Milliseconds to the next event; 0 when it has passed; 2147483647 when further than that.
    LONG GetTimeToNextEvent();

    BOOL IsStopped();
    BOOL IsArmed();
    BOOL IsRunning();
    BOOL IsWaiting();           // armed or running, and not processing
    BOOL IsDue();               // waiting, and the next event has come
    BOOL IsProcessingActive();  // armed or running, and processing
    LONG GetGroupIndex() const { return m_lGroupIndex; }
    CSystemTime GetNextEventTime();
    CSystemTime GetStartTime();
    float GetInterval();
    LONG GetMinProcessingTime();

    // The first event of an aligned start: the first step boundary after the start's whole minute
    // (steps of whole seconds that divide a minute), whole hour (steps of whole minutes that divide
    // an hour) or whole hour (multiples of an hour) that is not earlier than the start with its
    // milliseconds cleared plus the lead time. Where no rule applies: the start plus the lead time.
    static CSystemTime AlignedStart(const CSystemTime& start, LONG lWholeSeconds, LONG lLeadMs);

private:
    CSystemTime CalculateNextEventTimeLocked();
    LONG TimeToNextEventLocked() const;
    static LONGLONG StepMs(float fInterval);

    const LONG m_lGroupIndex;
    LONG m_lMinProcessingTime = kMinProcessingTimeFloorMs;
    float m_fInterval = 2.0f;
    LONG m_lAlignment = 0;
    float m_fOffset = 0.0f;
    BOOL m_bArmed = FALSE;
    BOOL m_bRunning = FALSE;
    BOOL m_bProcessing = FALSE;
    CSystemTime m_NextEventTime;
    CSystemTime m_StartTime;
    CCriticalSection m_Lock;
    CErrorLog m_ErrorLog;
    std::shared_ptr<const CRecorderClock> m_Clock;
    HANDLE m_hProcessingStart = nullptr;
    HANDLE m_hProcessingDone = nullptr;
    HANDLE m_hStatusChanged = nullptr;
};
