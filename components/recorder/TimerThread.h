// CTimerThread: the base of the group recorder's implementation: the schedules of the recording
// groups (with the group setups they were made from) and the thread that sleeps until the earliest
// event of the armed or running groups and then hands over to OnTimerEvent.
//
// The groups are an immutable list: a reload builds a new list and puts it in place under a short
// lock, and every walker (the timer thread, an interface call) works on the list it took, which
// stays whole for as long as it holds it. So a list is never changed or freed under a walking
// thread; a schedule of a replaced list ends with its last holder.
#pragma once

#include <memory>
#include <vector>

#include "common/RecorderObjects.h"
#include "components/recorder/GroupSchedule.h"
#include "platform/threads/critsec.h"
#include "platform/threads/thread.h"
#include "platform/types/wintypes.h"

// One set of recording groups: a schedule per group (in group-index order) and the setups read
// from the sensor manager at the same time.
class CRecorderGroups {
public:
    CRecorderGroups() : m_Setups(std::make_shared<CRecorderSetup>()) {}
    CRecorderGroups(std::vector<std::shared_ptr<CGroupSchedule>> schedules, std::shared_ptr<CRecorderSetup> setups)
        : m_Schedules(std::move(schedules)), m_Setups(setups ? std::move(setups) : std::make_shared<CRecorderSetup>()) {}

    int GetScheduleCount() const { return static_cast<int>(m_Schedules.size()); }
    // NULL outside 0..count-1.
    CGroupSchedule* GetSchedule(int index) const {
        return index >= 0 && index < GetScheduleCount() ? m_Schedules[index].get() : nullptr;
    }
    // NULL outside the setups.
    CRecorderGroupSetup* GetSetup(int index) const { return m_Setups->GetAt(index); }
    const CRecorderSetup& GetSetups() const { return *m_Setups; }

    // Over every waiting schedule: the smallest time to its next event; FALSE when none waits.
    BOOL GetTimeToNextEvent(LONG& lMs) const;
    // Over every waiting schedule: the earliest next event time and its group index (the lower
    // index on equal times); FALSE with the default time and -1 when none waits.
    BOOL FindEarliestEvent(CSystemTime& time, LONG& lIndex) const;
    // TRUE when some schedule's running flag is set.
    BOOL AnyRunning() const;
    // TRUE when some schedule is armed or running.
    BOOL AnyArmedOrRunning() const;

private:
    std::vector<std::shared_ptr<CGroupSchedule>> m_Schedules;
    std::shared_ptr<CRecorderSetup> m_Setups;
};

class CTimerThread {
public:
    CTimerThread();
    virtual ~CTimerThread();
    CTimerThread(const CTimerThread&) = delete;
    CTimerThread& operator=(const CTimerThread&) = delete;

    // Starts the thread (once); FALSE when it cannot be started. It plans nothing before the first
    // Wakeup.
    BOOL Start(LONG lWakeThreshold);
    // Asks the thread to end and waits until it has: called by the owner's destructor before
    // anything the thread uses goes. Every wait of the thread is bounded, so the join returns.
    void Stop();
    // Makes the thread plan its next event again.
    void Wakeup();

    // The current groups (never NULL).
    std::shared_ptr<const CRecorderGroups> GetGroups() const;
    void ReplaceGroups(std::shared_ptr<const CRecorderGroups> groups);

protected:
    // Called when some group is due, with the groups the thread walks.
    virtual void OnTimerEvent(const CRecorderGroups& groups) = 0;
    // Called before a long or endless wait.
    virtual void OnIdle() {}
    // Bounds every call the thread makes into another process (ms).
    static constexpr DWORD kTimerCallTimeoutMs = 30000;

private:
    static UINT ThreadEntry(LPVOID pParam);
    void Run();
    BOOL IsThreadRunning();

    mutable CCriticalSection m_ListLock;
    std::shared_ptr<const CRecorderGroups> m_Groups;
    HANDLE m_hWakeEvent = nullptr;
    HANDLE m_hStoppedEvent = nullptr;
    CCriticalSection m_RunLock;
    BOOL m_bRunning = FALSE;
    LONG m_lWakeThreshold = 2000;
    CWinThread* m_pThread = nullptr;
};
