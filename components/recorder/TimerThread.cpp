/*
 * Keeps the current list of groups and runs one thread that sleeps until the earliest event among
 * them. After each wait or event the thread takes the list afresh and works out the time left; at
 * 0 it calls OnTimerEvent, otherwise it waits for that time or for a wake-up. Callers change the
 * groups or their schedules first and call Wakeup afterwards, so that the new plan is seen. The
 * list and the running flag each have a lock of their own, held only to read or swap them and not
 * during a wait or a callback.
 */
#include "components/recorder/TimerThread.h"

#include "platform/runtime/com.h"
#include "platform/runtime/marshal.h"
#include "platform/threads/sync.h"

// ---- CRecorderGroups ----

BOOL CRecorderGroups::GetTimeToNextEvent(LONG& lMs) const {
    BOOL found = FALSE;
    for (const auto& schedule : m_Schedules) {
        if (!schedule || !schedule->IsWaiting()) continue;
        const LONG ms = schedule->GetTimeToNextEvent();
        // The first waiting schedule sets lMs whatever it held before. When none waits, lMs is
        // left as it came, so Run clears it first.
        if (!found || ms < lMs) lMs = ms;
        found = TRUE;
    }
    return found;
}

BOOL CRecorderGroups::FindEarliestEvent(CSystemTime& time, LONG& lIndex) const {
    time = CSystemTime::GetDefaultTime();
    lIndex = -1;
    BOOL found = FALSE;
    for (const auto& schedule : m_Schedules) {
        if (!schedule || !schedule->IsWaiting()) continue;
        const CSystemTime next = schedule->GetNextEventTime();
        if (!found || next.DiffMs(time) < 0) {
            time = next;
            lIndex = schedule->GetGroupIndex();
        }
        found = TRUE;
    }
    return found;
}

BOOL CRecorderGroups::AnyRunning() const {
    for (const auto& schedule : m_Schedules)
        if (schedule && schedule->IsRunning()) return TRUE;
    return FALSE;
}

BOOL CRecorderGroups::AnyArmedOrRunning() const {
    for (const auto& schedule : m_Schedules)
        if (schedule && !schedule->IsStopped()) return TRUE;
    return FALSE;
}

// ---- CTimerThread ----

CTimerThread::CTimerThread() : m_Groups(std::make_shared<CRecorderGroups>()) {
    // Both events reset themselves and start unset. A wake-up set while the thread is busy stays
    // until its next wait, and several in a row count as one.
    m_hWakeEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hStoppedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CTimerThread::~CTimerThread() {
    Stop();
    for (HANDLE h : {m_hWakeEvent, m_hStoppedEvent})
        if (h != nullptr) CloseHandle(h);
}

std::shared_ptr<const CRecorderGroups> CTimerThread::GetGroups() const {
    CSingleLock lock(&m_ListLock, TRUE);
    return m_Groups;
}

void CTimerThread::ReplaceGroups(std::shared_ptr<const CRecorderGroups> groups) {
    std::shared_ptr<const CRecorderGroups> old;
    {
        CSingleLock lock(&m_ListLock, TRUE);
        old = std::move(m_Groups);
        m_Groups = groups ? std::move(groups) : std::make_shared<CRecorderGroups>();
    }
    // `old` goes here, outside the lock (with its last holder, which may be the timer thread).
}

BOOL CTimerThread::IsThreadRunning() {
    CSingleLock lock(&m_RunLock, TRUE);
    return m_bRunning;
}

BOOL CTimerThread::Start(LONG lWakeThreshold) {
    if (m_pThread != nullptr) return TRUE;
    m_lWakeThreshold = lWakeThreshold;
    {
        CSingleLock lock(&m_RunLock, TRUE);
        // Set before the thread exists, or Run could find FALSE at its first test and end at once.
        m_bRunning = TRUE;
    }
    // Created suspended so that m_bAutoDelete is cleared before the thread can finish and delete
    // its own object, which Stop still needs.
    CWinThread* pThread = AfxBeginThread(&CTimerThread::ThreadEntry, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (pThread == nullptr) {
        CSingleLock lock(&m_RunLock, TRUE);
        m_bRunning = FALSE;
        return FALSE;
    }
    // Owned, so that Stop can join it.
    pThread->m_bAutoDelete = FALSE;
    m_pThread = pThread;
    pThread->ResumeThread();
    return TRUE;
}

void CTimerThread::Stop() {
    if (m_pThread == nullptr) return;
    {
        CSingleLock lock(&m_RunLock, TRUE);
        // Cleared before the event is set, so that the woken thread finds FALSE and leaves its
        // loop.
        m_bRunning = FALSE;
    }
    SetEvent(m_hWakeEvent);
    // The thread's waits end with the wake event and its calls to other processes are bounded.
    WaitForSingleObject(m_pThread->m_hThread, INFINITE);
    delete m_pThread;
    m_pThread = nullptr;
}

void CTimerThread::Wakeup() {
    if (m_hWakeEvent != nullptr) SetEvent(m_hWakeEvent);
}

UINT CTimerThread::ThreadEntry(LPVOID pParam) {
    auto* self = static_cast<CTimerThread*>(pParam);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        platform::CallTimeoutScope bound(kTimerCallTimeoutMs);
        self->Run();
    }
    CoUninitialize();
    return 0;
}

void CTimerThread::Run() {
    // Nothing is known before the first wake-up.
    LONG ms = 0;
    BOOL waiting = FALSE;
    while (IsThreadRunning()) {
        if (!waiting) {
            OnIdle();
            WaitForSingleObject(m_hWakeEvent, INFINITE);
        } else if (ms == 0) {
            std::shared_ptr<const CRecorderGroups> groups = GetGroups();
            // No wait comes before this call, so OnTimerEvent has to move the due schedule on or
            // mark it as processing; otherwise the time stays 0 and the loop spins.
            OnTimerEvent(*groups);
        } else {
            if (ms > m_lWakeThreshold) OnIdle();
            // A timeout and a wake-up are treated alike: the time is worked out again below, and a
            // group is due only when that gives 0.
            WaitForSingleObject(m_hWakeEvent, static_cast<DWORD>(ms));
        }
        if (!IsThreadRunning()) break;
        std::shared_ptr<const CRecorderGroups> groups = GetGroups();
        ms = 0;
        waiting = groups->GetTimeToNextEvent(ms);
    }
    SetEvent(m_hStoppedEvent);
}
