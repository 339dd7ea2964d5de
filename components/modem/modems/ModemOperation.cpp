// The modem's operation thread: one wait on ten events with the distance to the earliest of the
// four scheduled operations as time-out; every slow operation of a modem runs here, one at a time.
//
// After every wake the due schedules run and the time-out is computed again, so a steady stream of
// events never holds back an operation that has become due.
#include "components/modem/modems/ModemComPort.h"

#include <algorithm>

// One set of strings for RunHandler. The method, failed and error texts are used without a check
// when an operation returns FALSE, so every caller has to supply them; busy, started and done may
// be NULL and are then skipped.
struct CModemComPort::HandlerTexts {
    const char* method;   // error-log method text
    const char* busy;     // operation text while it runs; NULL: the state is not changed
    const char* started;  // modem-log lines (NULL: none)
    const char* failed;
    const char* done;
    const char* error;    // error-log text
};

namespace {

// Indexed by the schedule number, so the entries must stand in the order of the SCHEDULE_
// constants: deliver, activate GPS, update GPS, manage. A new constant needs its text here,
// because SetSchedule uses the entry without a check.
const char* const kScheduleNames[CModemComPort::SCHEDULE_COUNT] = {
    "ScheduleDeliverModemData: ", "ScheduleActivateGPS: ", "ScheduleUpdateGPS: ", "ScheduleManageModem: "};

}  // namespace

// ---- clock ----

void CModemComPort::SetClock(Clock clock) {
    CSingleLock lock(&m_ScheduleLock, TRUE);
    // The schedule lock guards the clock as well, since the operation thread may be reading it in
    // Now(). Replacing the clock does not wake that thread; SignalScheduleChanged does, so that a
    // wait already running is computed again.
    m_Clock = std::move(clock);
}

CSystemTime CModemComPort::Now() {
    Clock clock;
    {
        // The clock is copied under the lock and called outside it, so a slow clock function never
        // holds up the schedule calls. An empty function means system time.
        CSingleLock lock(&m_ScheduleLock, TRUE);
        clock = m_Clock;
    }
    return clock ? clock() : CSystemTime::GetCurrentTime();
}

// ---- schedules ----

BOOL CModemComPort::SetSchedule(int nSchedule, const CSystemTime& time, BOOL bEnable) {
    // The log line is written outside the schedule lock: a schedule call never waits for a file.
    if (bEnable) WriteModemLog(CString(kScheduleNames[nSchedule]) + time.FormatISO8601(TRUE) + "\r\n");
    {
        // Time and flag change under one lock, so GetSchedule cannot pair a new time with an old
        // flag.
        CSingleLock lock(&m_ScheduleLock, TRUE);
        m_Schedules[nSchedule].time = time;
        m_Schedules[nSchedule].enabled = bEnable;
    }
    // The operation thread may be sleeping with a time-out computed from the old schedules.
    // Without this wake an earlier time would go unnoticed until that time-out ran out.
    m_ScheduleChangedEvent.SetEvent();
    return TRUE;
}

// Fills in the time even when the schedule is disabled; the return value tells whether that time
// counts.
BOOL CModemComPort::GetSchedule(int nSchedule, CSystemTime& time) {
    CSingleLock lock(&m_ScheduleLock, TRUE);
    time = m_Schedules[nSchedule].time;
    return m_Schedules[nSchedule].enabled;
}

// Each operation holds a single time, so a second call replaces the first and does not queue
// another run. The call only stores the time; the work itself happens later on the operation
// thread, in RunDueOperations.
BOOL CModemComPort::ScheduleDeliverModemData(const CSystemTime& time, BOOL bEnable) {
    return SetSchedule(SCHEDULE_DELIVER_DATA, time, bEnable);
}
BOOL CModemComPort::ScheduleActivateGPS(const CSystemTime& time, BOOL bEnable) {
    return SetSchedule(SCHEDULE_ACTIVATE_GPS, time, bEnable);
}
BOOL CModemComPort::ScheduleUpdateGPS(const CSystemTime& time, BOOL bEnable) {
    // Disabling always succeeds: a modem whose GPS went away must be able to stop the schedule.
    if (bEnable && !IsGPSEnabled()) return FALSE;
    return SetSchedule(SCHEDULE_UPDATE_GPS, time, bEnable);
}
BOOL CModemComPort::ScheduleManageModem(const CSystemTime& time, BOOL bEnable) {
    return SetSchedule(SCHEDULE_MANAGE_MODEM, time, bEnable);
}

BOOL CModemComPort::GetDeliverModemDataTime(CSystemTime& time) { return GetSchedule(SCHEDULE_DELIVER_DATA, time); }
BOOL CModemComPort::GetActivateGPSTime(CSystemTime& time) { return GetSchedule(SCHEDULE_ACTIVATE_GPS, time); }
BOOL CModemComPort::GetUpdateGPSTime(CSystemTime& time) { return GetSchedule(SCHEDULE_UPDATE_GPS, time); }
BOOL CModemComPort::GetManageModemTime(CSystemTime& time) { return GetSchedule(SCHEDULE_MANAGE_MODEM, time); }

// FALSE means that an operation is running and nothing can be said about the next time. TRUE with
// *pbFound FALSE means that nothing is scheduled. Either pointer may be NULL, and both outputs are
// set before the state is checked, so they hold defined values in every case.
BOOL CModemComPort::GetNextScheduledTime(BOOL* pbFound, CSystemTime* pTime) {
    BOOL found = FALSE;
    CSystemTime next = CSystemTime::GetDefaultTime();
    if (pbFound != nullptr) *pbFound = FALSE;
    if (pTime != nullptr) *pTime = next;
    CString text;
    if (GetOperationState(text)) return FALSE;
    for (int i = 0; i < SCHEDULE_COUNT; ++i) {
        CSystemTime time;
        if (!GetSchedule(i, time)) continue;
        // DiffMs is this time minus the argument. With next at 12:00:10 and time at 12:00:04 it
        // gives 6000, so the earlier time takes over; on equal times the first one found stays.
        if (!found || next.DiffMs(time) > 0) next = time;
        found = TRUE;
    }
    if (pbFound != nullptr) *pbFound = found;
    if (pTime != nullptr) *pTime = next;
    return TRUE;
}

void CModemComPort::SignalScheduleChanged() { m_ScheduleChangedEvent.SetEvent(); }

BOOL CModemComPort::RunDueOperations(DWORD& dwTimeout) {
    // The clock is read once for the whole pass. A schedule that comes due while a handler runs is
    // not started in this pass; it counts as the next one with a distance of 0, so the following
    // wait returns at once and the next pass runs it.
    const CSystemTime now = Now();
    BOOL haveNext = FALSE;
    CSystemTime next;
    for (int i = 0; i < SCHEDULE_COUNT; ++i) {
        CSystemTime time;
        if (!GetSchedule(i, time)) continue;
        const LONGLONG d = time.DiffMs(now);
        if (d <= 0) {
            // Disabled before the handler runs, which makes every schedule one-shot and lets the
            // handler set its own next time. Clearing it afterwards would wipe out that new time.
            // A time set by a handler for an index already passed is missed by this loop, but
            // SetSchedule signals the change event and so causes another pass.
            SetSchedule(i, CSystemTime::GetDefaultTime(), FALSE);
            switch (i) {
                case SCHEDULE_DELIVER_DATA: OnDeliverModemData(); break;
                case SCHEDULE_ACTIVATE_GPS: OnActivateGPS(); break;
                case SCHEDULE_UPDATE_GPS: OnUpdateGPS(); break;
                default: OnManageModem(); break;
            }
        } else if (!haveNext || next.DiffMs(time) > 0) {
            next = time;
            haveNext = TRUE;
        }
    }
    if (!haveNext) {
        // The 0 is no time-out here: the caller has to look at the return value and wait without
        // limit.
        dwTimeout = 0;
        return FALSE;
    }
    // A handler may have taken a while: the distance is taken from the clock again, never below 0.
    const LONGLONG left = std::max<LONGLONG>(0, next.DiffMs(Now()));
    // INFINITE is itself a DWORD value, so the distance is capped one below it. A schedule more
    // than about 49.7 days away therefore wakes the thread early, nothing is due, and the rest is
    // computed again.
    dwTimeout = static_cast<DWORD>(std::min<LONGLONG>(left, INFINITE - 1));
    return TRUE;
}

// ---- module and thread ----

BOOL CModemComPort::StartModule() {
    std::lock_guard<std::mutex> guard(m_ThreadLock);
    if (m_Thread.joinable()) return TRUE;
    // StopModule leaves the stop signal and the stop event set. Both must be cleared before the
    // thread is created, or it would leave its loop at the first wait. The ended event is cleared
    // so that the next StopModule waits for this run and not for an earlier one.
    ResetSignals(kSignalStop);
    m_StopEvent.ResetEvent();
    m_ThreadEndedEvent.ResetEvent();
    m_Thread = std::thread([this] { OperationThread(); });
    return m_Thread.joinable() ? TRUE : FALSE;
}

BOOL CModemComPort::StopModule() {
    // The signal comes first so that an operation blocked in WaitForSignals returns at once
    // instead of using up its time-out. It stays set, even when no thread was running, until
    // StartModule clears it.
    SetSignals(kSignalStop);
    if (IsPortOpen()) Close();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_ThreadLock);
        if (!m_Thread.joinable()) return TRUE;
        // Moved out under the lock, so the long wait below does not hold m_ThreadLock. A second
        // caller finds nothing to join and returns TRUE, possibly while the first is still
        // waiting.
        thread = std::move(m_Thread);
    }
    m_StopEvent.SetEvent();
    // FALSE means only that the end took longer than 30 seconds. The join still waits without
    // limit, so the thread is gone on return in both cases. For the same reason this must not be
    // called from the operation thread itself.
    const BOOL ended = WaitForSingleObject(m_ThreadEndedEvent, 30000) == WAIT_OBJECT_0 ? TRUE : FALSE;
    if (!ended) m_ErrorLog.LogError("StopModule()", "Error", "Failed to shut down thread");
    thread.join();
    return ended;
}

BOOL CModemComPort::IsStopRequested() {
    return WaitForSingleObject(m_StopEvent, 0) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

int CModemComPort::WaitForEvents(std::initializer_list<HANDLE> events, DWORD dwTimeout) {
    HANDLE handles[8];
    DWORD count = 0;
    for (HANDLE h : events) {
        if (count < 7) handles[count++] = h;
    }
    // The stop event goes last so that the other indexes match the caller's list. With three
    // events it sits at index 3: a result of 1 returns 1, a result of 3 returns -1. Time-out and a
    // failed wait lie above that range and return -1 too. The array leaves room for seven caller
    // events.
    const DWORD stopIndex = count;
    handles[count++] = m_StopEvent;
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, dwTimeout);
    if (result < WAIT_OBJECT_0 + stopIndex) return static_cast<int>(result - WAIT_OBJECT_0);
    return -1;
}

void CModemComPort::SetSignals(unsigned bits) {
    {
        std::lock_guard<std::mutex> guard(m_SignalLock);
        m_uSignals |= bits;
    }
    // All waiters are woken because each may be waiting for different bits.
    m_SignalChanged.notify_all();
}

void CModemComPort::ResetSignals(unsigned bits) {
    std::lock_guard<std::mutex> guard(m_SignalLock);
    m_uSignals &= ~bits;
}

// Hands out one bit per call and leaves the others set for later calls. The stop signal is never
// consumed, so every waiter sees it. A return of 0 means time-out or stop; IsStopRequested reads
// the stop event, which StopModule sets somewhat later than the signal.
unsigned CModemComPort::WaitForSignals(unsigned bits, DWORD dwTimeout) {
    std::unique_lock<std::mutex> lock(m_SignalLock);
    const auto ready = [&] { return (m_uSignals & (bits | kSignalStop)) != 0; };
    // INFINITE needs its own branch: taken as milliseconds it would be a limited wait.
    if (dwTimeout == INFINITE) {
        m_SignalChanged.wait(lock, ready);
    } else if (!m_SignalChanged.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
        return 0;
    }
    if ((m_uSignals & kSignalStop) != 0) return 0;
    const unsigned set = m_uSignals & bits;
    // Isolates the lowest set bit. For set = 6 (binary 110) the complement plus one ends in 010,
    // so the result is 2, and bit 4 stays for the next call.
    const unsigned lowest = set & (~set + 1);
    m_uSignals &= ~lowest;
    return lowest;
}

void CModemComPort::OperationThread() {
    {
        CSingleLock lock(&m_StateLock, TRUE);
        m_bThreadWaiting = FALSE;
    }
    // The order is a priority, because the wait reports the lowest signalled index: stop beats
    // everything, and ending a session comes before starting one. The switch below depends on
    // these positions; indexes 3 to 5 become record groups 0 to 2.
    const HANDLE table[10] = {m_StopEvent,          m_EndDataSessionEvent,    m_StartDataSessionEvent,
                              m_NewRecordEvents[0], m_NewRecordEvents[1],     m_NewRecordEvents[2],
                              m_UpdateModemStatusEvent, m_ModemRequestEvent, m_CommandRequestEvent,
                              m_ScheduleChangedEvent};
    WriteModemLog("Operation thread started\r\n", FALSE);
    OnInitializeModule();
    // No limit is needed for the first wait. A schedule set earlier, for example by
    // InitializeModule, has already signalled the change event, which ends that wait and leads to
    // the first RunDueOperations.
    DWORD timeout = INFINITE;
    for (;;) {
        // Done between operations, so the port is never reopened under a running one. The flag is
        // cleared before the work, so a request made during the reopening is kept for the next
        // turn.
        if (m_bReopenPort.exchange(false)) ReopenAfterReconfiguration();
        m_dwLastWaitTimeout.store(timeout);
        {
            CSingleLock lock(&m_StateLock, TRUE);
            m_bThreadWaiting = TRUE;
        }
        const DWORD result = WaitForMultipleObjects(10, table, FALSE, timeout);
        {
            CSingleLock lock(&m_StateLock, TRUE);
            m_bThreadWaiting = FALSE;
        }
        const DWORD index = result - WAIT_OBJECT_0;
        // Leaves before RunDueOperations: a schedule that is due at the time of the stop is not
        // run.
        if (result == WAIT_OBJECT_0) break;
        // A schedule change (index 9) and a time-out have no handler of their own; they only lead
        // to the due operations below.
        if (index >= 1 && index <= 8) {
            switch (index) {
                case 1: OnDeinitializeDataSession(); break;
                case 2: OnInitializeDataSession(); break;
                case 3: case 4: case 5: OnNewDataReady(static_cast<int>(index - 3)); break;
                case 6: OnUpdateModemStatus(); break;
                case 7: OnModemRequest(); break;
                default: OnCommandRequest(); break;
            }
        }
        DWORD next = 0;
        timeout = RunDueOperations(next) ? next : INFINITE;
    }
    OnDeinitializeModule();
    WriteModemLog("Operation thread ended\r\n", FALSE);
    {
        CSingleLock lock(&m_StateLock, TRUE);
        m_bThreadWaiting = TRUE;
    }
    // Signalled last, since StopModule takes it as the sign that deinitializing is over.
    m_ThreadEndedEvent.SetEvent();
}

// ---- handlers ----

void CModemComPort::RunHandler(const HandlerTexts& texts, const std::function<BOOL()>& operation) {
    // A failed operation is counted and written to both logs but changes nothing else: the state
    // still returns to "Idle", the done line still follows, and nothing is retried here.
    if (texts.busy != nullptr) SetOperationState(TRUE, texts.busy);
    if (texts.started != nullptr) WriteModemLog(texts.started);
    if (!operation()) {
        m_Counters.Add(CModemCounters::MODEM_ERRORS);
        WriteModemLog(texts.failed);
        m_ErrorLog.LogError(texts.method, "Error", texts.error);
    }
    if (texts.busy != nullptr) SetOperationState(FALSE, "Idle");
    if (texts.done != nullptr) WriteModemLog(texts.done);
}

void CModemComPort::OnInitializeModule() {
    RunHandler({"OnInitializeModule()", "Initializing module", "InitializeModule started\r\n",
                "InitializeModule failed\r\n", "InitializeModule done\r\n", "Initialize module failed"},
               [this] { return InitializeModule(); });
}

void CModemComPort::OnDeinitializeModule() {
    RunHandler({"OnDeinitializeModule()", "Deinitializing module", "DeinitializeModule started\r\n",
                "DeinitializeModule failed\r\n", "DeinitializeModule done\r\n", "Deinitialize module failed"},
               [this] { return DeinitializeModule(); });
}

void CModemComPort::OnInitializeDataSession() {
    RunHandler({"OnInitializeDataSession()", "Initializing data session", "InitializeDataSession started\r\n",
                "InitializeDataSession failed\r\n", "InitializeDataSession done\r\n", "Initialize data session failed"},
               [this] { return InitializeDataSession(); });
}

void CModemComPort::OnDeinitializeDataSession() {
    // Its started line comes before the busy text and its done line before "Idle".
    WriteModemLog("DeinitializeDataSession started\r\n");
    SetOperationState(TRUE, "Deinitializing data session");
    RunHandler({"OnDeinitializeDataSession()", nullptr, nullptr, "DeinitializeDataSession failed\r\n", nullptr,
                "Deinitialize data session failed"},
               [this] { return DeinitializeDataSession(); });
    WriteModemLog("DeinitializeDataSession done\r\n");
    SetOperationState(FALSE, "Idle");
}

void CModemComPort::OnUpdateModemStatus() {
    RunHandler({"OnUpdateModemStatus()", "Updating modem status", "UpdateModemStatus started\r\n",
                "UpdateModemStatus failed\r\n", "UpdateModemStatus modem done\r\n", "Update modem status failed"},
               [this] { return UpdateModemStatus(); });
}

void CModemComPort::OnActivateGPS() {
    RunHandler({"OnActivateGPS()", "Activating GPS", "Activate GPS started\r\n", "Activate GPS failed\r\n",
                "Activate GPS done\r\n", "ActivateGPS failed"},
               [this] { return ActivateGPS(TRUE); });
}

// Its schedule was disabled before this call, so ManageModem runs again only if something
// schedules it anew.
void CModemComPort::OnManageModem() {
    RunHandler({"OnManageModem()", "Managing transmit schedule", "ManageModem started\r\n", "ManageModem failed\r\n",
                "ManageModem done\r\n", "ManageModem failed"},
               [this] { return ManageModem(); });
}

void CModemComPort::OnUpdateGPS() {
    // Held from the reset to the end of the update, so a reader that takes this lock never sees
    // half-filled data.
    CSingleLock lock(&m_GPSLock, TRUE);
    WriteModemLog("Update GPS Data\r\n");
    RunHandler({"OnUpdateGPS()", "Updating GPS Data", nullptr, "UpdateGPSData failed\r\n", "Update GPS done\r\n",
                "UpdateGPSData failed"},
               [this] {
                   // Reset first, so that after a failed update the previous reading cannot pass
                   // for a new one.
                   m_GPSData.Reset();
                   return UpdateGPSData();
               });
    // Signalled after a failure as well, so a waiting thread is released in either case and has to
    // judge the data itself.
    if (m_pGpsUpdatedEvent != nullptr) m_pGpsUpdatedEvent->SetEvent();
}

// With busy, started and done all NULL, a success writes no log line here and leaves the operation
// state alone.
void CModemComPort::OnNewDataReady(int nGroup) {
    RunHandler({"OnNewDataReady(int)", nullptr, nullptr, "HandleNewDataReady failed\r\n", nullptr,
                "HandleNewDataReady failed"},
               [this, nGroup] { return HandleNewDataReady(nGroup); });
}

void CModemComPort::OnModemRequest() {
    RunHandler({"OnModemRequest()", nullptr, "Handle Modem Request()\r\n", "HandleModemRequest failed\r\n", nullptr,
                "HandleModemRequest failed"},
               [this] { return HandleModemRequest(); });
}

void CModemComPort::OnCommandRequest() {
    RunHandler({"OnCommandRequest()", nullptr, "Handle Remote Command()\r\n", "HandleCommandRequest failed\r\n",
                nullptr, "HandleCommandRequest failed"},
               [this] { return HandleCommandRequest(); });
}

BOOL CModemComPort::IsRecordDelivered(LONG lRecordNumber, BOOL bLimit, LONG lDenominator) {
    if (!bLimit) return TRUE;
    // Records 1, N+1, 2N+1 ... go out; a denominator below 1 counts as 1.
    const LONGLONG n = std::max<LONG>(1, lDenominator);
    // With N = 3, record 1 gives 0 and goes out, records 2 and 3 give 1 and 2 and are skipped, and
    // record 4 gives 0 again. Adding n keeps the remainder from being negative: record 0 gives -1,
    // then 2, and is skipped. The 64-bit subtraction cannot overflow at the smallest LONG.
    return ((static_cast<LONGLONG>(lRecordNumber) - 1) % n + n) % n == 0 ? TRUE : FALSE;
}

void CModemComPort::OnDeliverModemData() {
    const char* const method = "OnDeliverModemData()";
    std::shared_ptr<CModemSettings> settings;
    {
        CSingleLock lock(&m_DeliveryLock, TRUE);
        if (!m_pFormat) {
            m_ErrorLog.LogDeepError(method, "Error", "m_pDataOutputFormat is NULL");
            return;
        }
        if (!m_pSettings) {
            m_ErrorLog.LogDeepError(method, "Error", "m_pConfig is NULL");
            return;
        }
        // The shared pointer keeps these settings alive for the whole delivery, even if
        // m_pSettings is replaced after the lock is released.
        settings = m_pSettings;
    }
    SetOperationState(TRUE, "Delivering modem data");
    WriteModemLog("OnDeliverModemData started\r\n");
    BOOL found = FALSE;
    if (IsDataOutputEnabled()) {
        for (int group = 0; group < 3; ++group) {
            // The flag is cleared before the record is read, so a record arriving later sets it
            // again and is not lost. It is also cleared for a group that the next line filters
            // out, and it is not set again here after a failure. While data output is disabled the
            // flags stay as they are.
            if (!m_bNewRecord[group].exchange(false)) continue;
            // A group index of -1 selects all three groups.
            if (settings->m_lRecorderGroupIndex != group && settings->m_lRecorderGroupIndex != -1) continue;
            found = TRUE;
            // The delivery lock covers taking the text only, never the exchange with the device.
            CString text;
            LONG recordNumber = 0;
            BOOL got = FALSE;
            {
                // The lock was released after the first check, so m_pFormat is tested again. The
                // record number is read under the same lock so that it belongs to the text just
                // taken.
                CSingleLock lock(&m_DeliveryLock, TRUE);
                // A format that produced no text has nothing to deliver (an empty message would
                // still cost the device a transmission).
                got = m_pFormat && GetLastDataRecord(group, text) && !text.IsEmpty();
                if (got) recordNumber = m_pFormat->GetRecordNumber();
            }
            if (!got) {
                m_ErrorLog.LogError(method, "Error", "GetLastDataRecord failed");
                WriteModemLog("OnDeliverModemData, GetLastDataRecord failed\r\n");
                continue;
            }
            if (!IsRecordDelivered(recordNumber, settings->m_bLimitRecordFrequency, settings->m_lRecordsDenominator)) {
                CString line;
                line.Format("OnDeliverModemData, record frequncy limited(%d), skipping record(%d)\r\n",
                            settings->m_lRecordsDenominator, recordNumber);
                WriteModemLog(line);
                continue;
            }
            if (DeliverModemData(text)) {
                m_Counters.Add(CModemCounters::MESSAGES_DELIVERED);
                m_Counters.Add(CModemCounters::PAYLOAD_BYTES_DELIVERED, static_cast<DWORD>(text.GetLength()));
            } else {
                m_Counters.Add(CModemCounters::MODEM_ERRORS);
                WriteModemLog("OnDeliverModemData, DeliverModemData failed\r\n");
                m_ErrorLog.LogError(method, "Error", "DeliverModemData failed");
            }
        }
    }
    // Also written when data output is disabled or when only filtered groups had new records. A
    // record that failed or was skipped by the frequency limit counts as found.
    if (!found) WriteModemLog("OnDeliverModemData, No data available\r\n");
    SetOperationState(FALSE, "Idle");
    WriteModemLog("OnDeliverModemData done\r\n");
}
