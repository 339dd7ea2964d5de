// Recording sessions (start, collect, end) and the pending-groups worker that gathers the answers
// of the sensors and delivers the finished group records to the storage manager.
#include <memory>

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "components/sensormanager/SensorManagerImplement.h"
#include "platform/runtime/com.h"
#include "platform/device/device.h"
#include "platform/runtime/marshal.h"

namespace {

// These texts go in as the first argument of the log calls below, so that a log line names its
// method. They are plain strings: the compiler does not check them against the signatures.
const char* const kStartMethod = "StartRecordingSession(long, float, VARIANT*, VARIANT_BOOL)";
const char* const kCollectMethod = "CollectMeasuredData(long, VARIANT*)";
const char* const kEndMethod = "EndRecordingSession(long)";
const char* const kCancelGroupMethod = "CancelSensorsInGroup(CRecorderGroupSetup*)";
const char* const kHandleGroupsMethod = "HandlePendingGroups()";
const char* const kHandleGroupMethod = "HandlePendingGroup(CCollectingGroupDataValues*, BOOL)";
const char* const kDeliverMethod = "OnNewGroupReady(CGroupDataValues*, int)";
const char* const kCancelPendingMethod = "CancelPendingGroup(CCollectingGroupDataValues*)";

// "<identification>-<group>-<UTC time with milliseconds, ':' replaced by '-'>".
CString MakeSessionID(const CString& identification, LONG groupIndex, const CSystemTime& now) {
    // Only the colons change: a time part of 10:20:30 becomes 10-20-30. The result contains '-'
    // itself, so the ID cannot simply be split at that character.
    CString time = now.FormatISO8601(TRUE);
    time.Replace(":", "-");
    CString id;
    id.Format("%s-%d-%s", identification.GetString(), static_cast<int>(groupIndex), time.GetString());
    return id;
}

// The session document borrows the table's sensor information; it gives it back (without deleting
// it) whatever way the start ends.
class CSessionDocument : public CXmlData {
public:
    // A derived destructor runs before its base's, so the borrowed children are already detached
    // when CXmlData is torn down.
    ~CSessionDocument() override { RemoveAllChildren(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sessions

LONG CSensorManagerImplement::StartRecordingSession(LONG lGroupIndex, float fSpecifiedInterval, VARIANT* pvAtTime,
                                                    VARIANT_BOOL vbAbortOnSDError)
{
    // The start uses two times: this clock reading goes into the session ID and the record
    // information, while atTime from the caller is what the sensors and StartSession receive.
    const CSystemTime now = CSystemTime::GetCurrentTime();
    CSessionDocument data;
    CRecorderGroupSetup* pGroupSetup = m_GroupsSetup.GetAt(lGroupIndex);
    CCollectingGroupDataValues* pGroupValues = m_CollectingGroups.GetAt(lGroupIndex);

    // Every check comes before anything of the group changes: a refused start leaves the group
    // (its record time and interval included) as it was.
    CSystemTime atTime;
    if (!RetrieveVARClass(&atTime, pvAtTime)) return RESULT_VARCLASS_ERROR;
    if (pGroupSetup == nullptr || pGroupValues == nullptr) {
        m_ErrorLog.LogDeepError(kStartMethod, "NULL argument", "pGroupValues is NULL OR pGroupSetup is NULL");
        return SENSORMANAGER_GROUP_UNKNOWN;
    }
    // A group runs one session at a time. The refusal must come before the sensor loop, because
    // the failure paths there call CancelSensorsInGroup, which would stop the sensors of the
    // session already running.
    if (pGroupValues->IsActive()) {
        m_ErrorLog.LogDeepError(kStartMethod, "Logical", "Group is active");
        return SENSORMANAGER_GROUP_ACTIVE;
    }

    CString groupID;
    groupID.Format("%d", static_cast<int>(lGroupIndex));
    data.SetSessionInfo(MakeSessionID(m_InstrumentIdentification, lGroupIndex, now), groupID,
                        pGroupSetup->GetName());
    data.SetRecordInfo(0, now, 0.0);
    data.SetSpecifiedInterval(static_cast<double>(fSpecifiedInterval));

    // Each sensor is asked to start and its information is added to the document. The first
    // failure ends the start and cancels the whole group: if the third of four sensors refuses,
    // all four get CancelMeasurements, including the fourth, which was never started.
    for (int i = 0; i < pGroupSetup->GetNoOfSensors(); ++i) {
        const CString sensorID = pGroupSetup->GetSensorID(i);
        CServiceSensor* pSensor = LookupServiceSensor(sensorID);
        if (pSensor == nullptr) {
            m_ErrorLog.LogDeepError(kStartMethod, "NULL argument", "pSensor is NULL");
            CancelSensorsInGroup(pGroupSetup);
            return SENSORMANAGER_SENSOR_UNKNOWN;
        }
        const LONG code = pSensor->RequestMeasurements(atTime);
        if (code != RESULT_OK) {
            CancelSensorsInGroup(pGroupSetup);
            return code;
        }
        // The sensor has already accepted the request here, so a missing table entry must also go
        // through the cancel.
        CXmlSensorInfo* pSensorInfo = FindSensorInfo(sensorID);
        if (pSensorInfo == nullptr) {
            m_ErrorLog.LogDeepError(kStartMethod, "NULL argument", "pSensorInfo is NULL");
            CancelSensorsInGroup(pGroupSetup);
            return SENSORMANAGER_SENSOR_UNKNOWN;
        }
        data.AddSensorData(pSensorInfo);
    }
    // The same flag decides in CollectMeasuredData whether system parameters are put into the
    // records, so what the session declares and what its records carry stay in step.
    if (pGroupSetup->GetIncludeSystemParameters()) DeclareSystemParameters(&data);

    // Storage comes last: it needs the complete document, and is asked only once every sensor has
    // accepted its request.
    const LONG storage = m_StorageCall([&](CStorageManagerClient& storageManager) {
        return storageManager.InitiateStorageSession(lGroupIndex, &data, pGroupSetup->GetStoreToSD());
    });
    // VARIANT_TRUE is -1 and TRUE is 1, so the flag is compared with VARIANT_FALSE instead of with
    // TRUE.
    const BOOL bAbortOnSDError = vbAbortOnSDError != VARIANT_FALSE ? TRUE : FALSE;
    // A non-zero result does not always mean that nothing was started. 0 starts the session. -87
    // with the abort flag off also starts it, and -87 is returned as a warning. -87 with the flag
    // on, or another code, falls through to the undo below.
    if (storage == RESULT_OK || (storage == SENSORMANAGER_SD_CARD_ERROR && !bAbortOnSDError)) {
        // The worker reads the same record, so its state changes under the record lock. It is
        // taken only now, so that the worker is not held up while sensors and storage answer.
        CSingleLock record(&pGroupValues->GetRecordLock(), TRUE);
        pGroupValues->SetInterval(static_cast<double>(fSpecifiedInterval));
        pGroupValues->SetRecordTime(nullptr);
        pGroupValues->StartSession(atTime);
        return storage;
    }
    // The undo ends the storage session even though the initiation returned an error, since with
    // -87 a session can go on. The results of both steps are dropped, so the caller gets the code
    // that caused the refusal.
    CancelSensorsInGroup(pGroupSetup);
    m_StorageCall([&](CStorageManagerClient& storageManager) { return storageManager.EndStorageSession(lGroupIndex); });
    return storage;
}

LONG CSensorManagerImplement::CollectMeasuredData(LONG lGroupIndex, VARIANT* pvAtTime)
{
    CSystemTime atTime;
    if (!RetrieveVARClass(&atTime, pvAtTime)) return RESULT_VARCLASS_ERROR;
    CRecorderGroupSetup* pGroupSetup = m_GroupsSetup.GetAt(lGroupIndex);
    CCollectingGroupDataValues* pGroupValues = m_CollectingGroups.GetAt(lGroupIndex);
    if (pGroupSetup == nullptr || pGroupValues == nullptr) {
        m_ErrorLog.LogDeepError(kCollectMethod, "NULL argument", "pGroupValues is NULL or pGroupSetup is NULL");
        return SENSORMANAGER_GROUP_UNKNOWN;
    }

    // Held until the method returns. Without it the worker could pass over a half-filled record:
    // with the first of three sensors added and already answered, it would find nothing left
    // pending and deliver a record of one sensor.
    CSingleLock record(&pGroupValues->GetRecordLock(), TRUE);
    if (!pGroupValues->IsActive()) {
        m_ErrorLog.LogDeepError(kCollectMethod, "Logical", "Group is in-active");
        return SENSORMANAGER_GROUP_NOT_ACTIVE;
    }
    CString text;
    // The previous record must be finished before StartNewRecord. The forced pass still takes the
    // answers that are ready and gives the other sensors status 36. If two of five are outstanding
    // and one has just answered, the old record goes out with four answers and one timeout.
    if (pGroupValues->HasPendingSensors()) {
        text.Format("Group % d is waiting for previous data, forcing timeout", static_cast<int>(lGroupIndex));
        m_ErrorLog.LogError(kCollectMethod, "Time out", text);
        // A forced pass removes every entry it can read, so TRUE means that one was left over.
        // This is logged and the new record starts all the same.
        if (HandlePendingGroup(pGroupValues, lGroupIndex, TRUE))
            m_ErrorLog.LogError(kCollectMethod, "Unknown", "Failed to force timeout");
        // HandlePendingGroup only notes a sensor's reset request, so whoever runs a pass has to
        // follow it up. Done here, the old record has been handed over before the reset.
        CheckCriticalReset();
    }

    pGroupValues->StartNewRecord(atTime);
    pGroupValues->SetRecordTime(nullptr);
    if (pGroupSetup->GetIncludeSystemParameters()) CollectSystemParameters(pGroupValues);

    // Unlike the start, a failing sensor does not end the loop, and the last error wins. If sensor
    // 2 is unknown (-402) and sensor 4 refuses the request (-410), -410 is returned and the others
    // are still collected.
    LONG result = RESULT_OK;
    for (int i = 0; i < pGroupSetup->GetNoOfSensors(); ++i) {
        const CString sensorID = pGroupSetup->GetSensorID(i);
        CServiceSensor* pSensor = LookupServiceSensor(sensorID);
        if (pSensor == nullptr) {
            text.Format("pSensor is NULL (szSensorID: %s)", sensorID.GetString());
            m_ErrorLog.LogDeepError(kCollectMethod, "NULL argument", text);
            result = SENSORMANAGER_SENSOR_UNKNOWN;
            continue;
        }
        // This only sends the request. The answer is fetched later by HandlePendingGroup, normally
        // on the worker, for the sensors entered as pending below.
        const LONG code = pSensor->GetMeasuredParametersAsync(atTime);
        if (code == RESULT_OK) {
            if (FindSensorInfo(sensorID) != nullptr) {
                pGroupValues->AddPendingSensor(sensorID, kPendingTimeoutMs);
            } else {
                m_ErrorLog.LogDeepError(kCollectMethod, "NULL argument", "pSensorInfo is NULL");
                result = SENSORMANAGER_SENSOR_UNKNOWN;
            }
        } else {
            text.Format("GetMeasuredParametersAsync(SensorID: %s) returned %d", sensorID.GetString(),
                        static_cast<int>(code));
            m_ErrorLog.LogDeepError(kCollectMethod, "Error", text);
            result = SENSORMANAGER_ASYNC_REQUEST_FAILED;
            // The failed sensor still gets an entry in the record, one that carries only the
            // status. It is not made pending, so it does not delay the record. The record takes
            // over the object.
            pGroupValues->Add(new CSensorDataValues(sensorID, SENSOR_STATUS_REQUEST_FAILED, 0.0));
        }

        LONG errors = 0;
        LONG resets = 0;
        // When the counters cannot be read they count as zero, so a failed query never triggers a
        // reset by itself.
        if (pSensor->GetSensorErrorStatus(&errors, &resets) != RESULT_OK) {
            errors = 0;
            resets = 0;
        }
        // The reset escalates. 4 errors do nothing; 5 errors with 4 resets cycle the power of this
        // sensor; 5 errors with 5 resets ask for a reset of the whole instrument. Should
        // RequestReset return, the loop goes on with the next sensor.
        if (errors >= 5) {
            if (resets >= 5) {
                text.Format("Sensor %s has been reset %d times, resetting instrument!", sensorID.GetString(),
                            static_cast<int>(resets));
                m_ErrorLog.LogError(kCollectMethod, "Error", text);
                RequestReset();
            } else {
                text.Format("Resetting bus power on sensor %s", sensorID.GetString());
                m_ErrorLog.LogError(kCollectMethod, "Error", text);
                pSensor->ResetSensorPower();
            }
        }
    }

    // The worker wakes now but has to wait for the record lock until this method returns. With
    // nothing pending, because the group is empty or every request failed, there is nothing to
    // poll for, and the record is completed and delivered on this thread.
    if (pGroupValues->HasPendingSensors()) {
        SetEvent(m_WorkEvent);
    } else {
        HandlePendingGroup(pGroupValues, lGroupIndex, TRUE);
        CheckCriticalReset();
    }
    return result;
}

LONG CSensorManagerImplement::EndRecordingSession(LONG lGroupIndex)
{
    CCollectingGroupDataValues* pGroupValues = m_CollectingGroups.GetAt(lGroupIndex);
    CRecorderGroupSetup* pGroupSetup = m_GroupsSetup.GetAt(lGroupIndex);
    // An inactive group is not refused: its sensors are still cancelled and its storage session
    // still ended.
    if (pGroupValues == nullptr || pGroupSetup == nullptr) {
        m_ErrorLog.LogDeepError(kEndMethod, "NULL argument", "pGroupValues is NULL OR pGroupSetup is NULL");
        return SENSORMANAGER_GROUP_UNKNOWN;
    }
    {
        CSingleLock record(&pGroupValues->GetRecordLock(), TRUE);
        // CancelPendingGroup does nothing on an inactive record, so it has to run before
        // EndSession. An unfinished record is dropped, not delivered. The block then frees the
        // record lock before the calls to the sensors and the storage manager.
        CancelPendingGroup(pGroupValues);
        pGroupValues->EndSession();
    }
    const LONG r1 = CancelSensorsInGroup(pGroupSetup);
    const LONG r2 =
        m_StorageCall([&](CStorageManagerClient& storageManager) { return storageManager.EndStorageSession(lGroupIndex); });
    // Both steps run whatever the first one returns, and the storage code takes precedence: -402
    // from the sensors and -87 from storage give -87, while -402 and 0 give -402.
    return r2 != RESULT_OK ? r2 : r1;
}

// Goes through the whole group even after a failure and returns the last error, or 0. It keeps no
// note of which sensors were started, so a failed start can use it halfway through its loop.
LONG CSensorManagerImplement::CancelSensorsInGroup(CRecorderGroupSetup* pGroupSetup)
{
    if (pGroupSetup == nullptr) return RESULT_NULL_ARGUMENT;
    LONG result = RESULT_OK;
    for (int i = 0; i < pGroupSetup->GetNoOfSensors(); ++i) {
        CServiceSensor* pSensor = LookupServiceSensor(pGroupSetup->GetSensorID(i));
        if (pSensor == nullptr) {
            m_ErrorLog.LogDeepError(kCancelGroupMethod, "NULL argument", "pSensor is NULL");
            result = SENSORMANAGER_SENSOR_UNKNOWN;
            continue;
        }
        const LONG code = pSensor->CancelMeasurements();
        if (code != RESULT_OK) result = code;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The worker

BOOL CSensorManagerImplement::StartWorker()
{
    if (m_pWorker != nullptr) return TRUE;
    // Set before the thread exists, because PendingGroupsThread tests the flag first and would end
    // at once if it were still FALSE.
    SetThreadRunning(TRUE);
    // Created suspended so that m_bAutoDelete can be cleared before the thread runs. A thread that
    // ended earlier would delete its own CWinThread and leave m_pWorker dangling.
    CWinThread* pThread = AfxBeginThread(&CSensorManagerImplement::PendingGroupsThreadEntry, this,
                                         THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (pThread == nullptr) {
        SetThreadRunning(FALSE);
        m_ErrorLog.LogDeepError("Init()", "Error", "Failed to start the pending-groups worker");
        return FALSE;
    }
    // Owned, so that the destructor can wait for it to end before anything it uses goes.
    pThread->m_bAutoDelete = FALSE;
    m_pWorker = pThread;
    pThread->ResumeThread();
    return TRUE;
}

void CSensorManagerImplement::StopWorker()
{
    if (m_pWorker == nullptr) return;
    // The flag is cleared before the events are raised, so whichever wait ends, the worker then
    // finds IsThreadRunning() FALSE. The shutdown event ends the polling and settling waits, the
    // stop event the idle wait for work.
    SetThreadRunning(FALSE);
    SetEvent(m_ShutdownEvent);
    SetEvent(m_StopEvent);
    // Every wait of the worker is bounded or ends with the shutdown event: the join returns.
    WaitForSingleObject(m_pWorker->m_hThread, INFINITE);
    // With auto-delete off the object belongs to this class, and it may go only after the join,
    // which uses its thread handle.
    delete m_pWorker;
    m_pWorker = nullptr;
}

UINT CSensorManagerImplement::PendingGroupsThreadEntry(LPVOID pParam)
{
    auto* self = static_cast<CSensorManagerImplement*>(pParam);
    // COM is initialised per thread, so the worker needs its own call before it uses the storage
    // manager, with a matching CoUninitialize at the end.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // A storage manager that stops answering must not hold the worker (and the component's
        // destruction) for ever.
        platform::CallTimeoutScope bound(kWorkerCallTimeoutMs);
        self->PendingGroupsThread();
    }
    CoUninitialize();
    return 0;
}

void CSensorManagerImplement::PendingGroupsThread()
{
    while (IsThreadRunning()) {
        HANDLE handles[2] = {m_WorkEvent, m_StopEvent};
        // When both events are set, the lower index, work, is reported. The stop is not lost by
        // this, since the inner loop tests the running flag before each pass. A stop alone leads
        // back to the outer test, which ends the thread.
        const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (wait != WAIT_OBJECT_0) continue;
        // Polls every m_PollInterval ms, 500 by default, while sensors are pending. A collection
        // that begins during a pass sets m_WorkEvent again, so leaving this loop does not lose it:
        // the outer wait returns at once.
        while (IsThreadRunning() && AnyGroupActive()) {
            const BOOL pending = HandlePendingGroups();
            // Looked at after every pass: a pass that met the request and completed its records
            // must not leave it unanswered.
            CheckCriticalReset();
            if (!pending) break;
            if (WaitForShutdown(m_PollInterval)) break;
        }
    }
    SetEvent(m_ThreadEndedEvent);
}

BOOL CSensorManagerImplement::WaitForShutdown(DWORD ms)
{
    return WaitForSingleObject(m_ShutdownEvent, ms) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void CSensorManagerImplement::CheckCriticalReset()
{
    // The worker calls this after HandlePendingGroups has released m_GroupsLock and the record
    // lock, because RequestReset can wait for 20000 ms.
    if (m_bCriticalResetRequested) RequestReset();
}

void CSensorManagerImplement::SetThreadRunning(BOOL bRunning)
{
    CSingleLock lock(&m_ThreadLock, TRUE);
    m_bThreadRunning = bRunning;
}

BOOL CSensorManagerImplement::IsThreadRunning()
{
    CSingleLock lock(&m_ThreadLock, TRUE);
    return m_bThreadRunning;
}

BOOL CSensorManagerImplement::AnyGroupActive()
{
    // Taken in the documented order, m_ThreadLock before m_GroupsLock; the reverse order elsewhere
    // could deadlock. No record lock is taken, so the answer is a snapshot, and HandlePendingGroup
    // tests the activity again.
    CSingleLock lock(&m_ThreadLock, TRUE);
    CSingleLock groups(&m_GroupsLock, TRUE);
    return m_CollectingGroups.AnyActive();
}

BOOL CSensorManagerImplement::HandlePendingGroups()
{
    BOOL result = FALSE;
    // The array is rebuilt only under this lock (SetupGroups): no record goes during the pass.
    CSingleLock groups(&m_GroupsLock, TRUE);
    for (int i = 0; i < m_CollectingGroups.GetCount(); ++i) {
        CCollectingGroupDataValues* pGroupValues = m_CollectingGroups.GetAt(i);
        if (pGroupValues == nullptr) {
            m_ErrorLog.LogError(kHandleGroupsMethod, "NULL argument", "pGroupValues is NULL");
            continue;
        }
        // Locked per record and freed before the next one, so a slow group does not block a
        // collection on another group.
        CSingleLock record(&pGroupValues->GetRecordLock(), TRUE);
        // The test for pending sensors has to come first. HandlePendingGroup delivers an active
        // record that has nothing pending, so without the test a finished record would be
        // delivered again on each pass.
        if (pGroupValues->HasPendingSensors() && HandlePendingGroup(pGroupValues, i, FALSE)) result = TRUE;
    }
    return result;
}

BOOL CSensorManagerImplement::HandlePendingGroup(CCollectingGroupDataValues* pGroupValues, int nGroupIndex,
                                                 BOOL bForceTimeout)
{
    if (pGroupValues == nullptr) {
        m_ErrorLog.LogError(kHandleGroupMethod, "NULL argument", "pGroupValues is NULL");
        return FALSE;
    }
    if (!pGroupValues->IsActive()) return FALSE;

    CString text;
    CCollectingGroupDataValues::POSITION position = pGroupValues->GetFirstPendingPosition();
    while (position != CCollectingGroupDataValues::kNoPosition) {
        // The position has already moved on to the following entry when this one is handled, so
        // removing the current entry does not disturb the walk. Each sensor that is settled gets
        // one Add and one removal; one that is neither ready nor timed out stays for the next
        // pass.
        CPendingSensor* pPending = pGroupValues->GetNextPendingSensor(position);
        if (pPending == nullptr) {
            m_ErrorLog.LogError(kHandleGroupMethod, "NULL argument", "pPendingSensor is NULL");
            continue;
        }
        // The entry goes when it is removed: keep what is needed of it.
        const CString sensorID = pPending->GetSensorID();
        CServiceSensor* pSensor = LookupServiceSensor(sensorID);
        // Without a sensor object the timeout test further down is never reached, so the entry is
        // settled here with status 35. Otherwise it would hold back the record for good.
        if (pSensor == nullptr) {
            text.Format("pSensor is NULL (szSensorID: %s)", sensorID.GetString());
            m_ErrorLog.LogError(kHandleGroupMethod, "NULL argument", text);
            pGroupValues->Add(new CSensorDataValues(sensorID, SENSOR_STATUS_GET_FAILED, 0.0));
            pGroupValues->RemovePendingSensor(sensorID);
            continue;
        }

        BOOL bReady = FALSE;
        const LONG readyCode = pSensor->IsMeasurementReady(&bReady);
        if (readyCode != RESULT_OK) {
            text.Format("IsMeasurementReady(%s) returned %d", sensorID.GetString(), static_cast<int>(readyCode));
            m_ErrorLog.LogError(kHandleGroupMethod, "Error", text);
            pGroupValues->Add(new CSensorDataValues(sensorID, SENSOR_STATUS_GET_FAILED, 0.0));
            pGroupValues->RemovePendingSensor(sensorID);
            continue;
        }
        // Readiness is tested before the timeout, so an answer that arrives late, or just before a
        // forced timeout, is still used. Values are fetched only once reported ready, so that the
        // pass does not wait for a slow sensor under the record lock.
        if (bReady) {
            auto values = std::make_unique<CSensorDataValues>();
            const LONG code = pSensor->WaitForMeasuredParameters(values.get());
            // Read before release() gives the object away, and whatever the return code is, so a
            // request that comes with a failed call counts too. Only the flag is set; the reset
            // waits until the pass is over.
            if (values->GetStatus() == SENSOR_STATUS_CRITICAL_RESET) m_bCriticalResetRequested = TRUE;
            if (code == RESULT_OK) {
                // The record takes over the values. On failure they stay with the unique_ptr,
                // which deletes them, and a status-only entry takes their place.
                pGroupValues->Add(values.release());
            } else {
                text.Format("WaitForMeasuredParameters(%s) returned %d", sensorID.GetString(), static_cast<int>(code));
                m_ErrorLog.LogError(kHandleGroupMethod, "Error", text);
                pGroupValues->Add(new CSensorDataValues(sensorID, SENSOR_STATUS_GET_FAILED, 0.0));
            }
            pGroupValues->RemovePendingSensor(sensorID);
            continue;
        }
        // The limit is noticed only when a pass runs: with 120000 ms allowed and a poll every 500
        // ms, a silent sensor is given up after roughly 120 to 120.5 seconds, plus the time the
        // passes take.
        if (pPending->HasTimedOut(GetTickCount()) || bForceTimeout) {
            pGroupValues->Add(new CSensorDataValues(sensorID, SENSOR_STATUS_GET_TIMEOUT, 0.0));
            pSensor->CancelPendingData();
            pGroupValues->RemovePendingSensor(sensorID);
            m_ErrorLog.LogError(kHandleGroupMethod, "Time out",
                                sensorID + (bForceTimeout ? " was forced to time out" : " has timed out"));
        }
    }

    // Entries that remain keep the record open for another pass. Once none is left, the record is
    // delivered on the calling thread, still under the record lock.
    if (pGroupValues->GetPendingCount() > 0) return TRUE;
    OnNewGroupReady(pGroupValues, nGroupIndex);
    return FALSE;
}

void CSensorManagerImplement::OnNewGroupReady(CGroupDataValues* pGroupValues, int nGroupIndex)
{
    if (pGroupValues == nullptr) return;
    {
        // The sensor table may be refreshed by an interface call meanwhile.
        CSingleLock table(&m_SensorTableLock, TRUE);
        // Passes fresh values on to the sensors that need them as input. The loop covers the whole
        // sensor table, not just this group: if sensor B names parameter 3 of sensor A as its
        // source, B gets that value whenever A's record is completed.
        for (int i = 0; i < GetSensorInfoCount(); ++i) {
            CXmlSensorInfo* pInfo = GetSensorInfo(i);
            if (pInfo == nullptr) continue;
            CServiceSensor* pSensor = LookupServiceSensor(pInfo->GetID());
            if (pSensor == nullptr) continue;
            CXmlInputParameters& inputs = pInfo->GetInputParameters();
            for (int k = 0; k < inputs.GetCount(); ++k) {
                CXmlInputParameter* pInput = inputs.GetAt(k);
                if (pInput == nullptr) continue;
                // A source that is not in this record is skipped; its value is passed on when the
                // record that contains it completes.
                CSensorDataValues* pSource = pGroupValues->Lookup(pInput->m_SourceSensorID.GetValue());
                if (pSource == nullptr) continue;
                CParameterValue* pValue = pSource->LookupParameter(pInput->m_SourceParameterID.GetInt());
                if (pValue == nullptr) continue;
                pSensor->DelivereInputParameter(pInput->GetID(), *pValue);
            }
        }
        // Still under the table lock, because it reads the parameters of the GPS source, and
        // before the delivery, so that the position is part of the record.
        CopyGpsSensorPosition(pGroupValues);
    }
    // The table lock is free by now, so a slow storage manager does not block a sensor refresh. A
    // failed delivery is only logged: HandlePendingGroup reports the record as finished either
    // way, and no second attempt is made here.
    if (m_StorageCall([&](CStorageManagerClient& storageManager) {
            return storageManager.DeliverRecord(nGroupIndex, pGroupValues);
        }) != RESULT_OK)
        m_ErrorLog.LogError(kDeliverMethod, "Error", "Failed to deliver record");
}

void CSensorManagerImplement::CancelPendingGroup(CCollectingGroupDataValues* pGroupValues)
{
    if (pGroupValues == nullptr) {
        m_ErrorLog.LogError(kCancelPendingMethod, "NULL argument", "pGroupValues is NULL");
        return;
    }
    if (!pGroupValues->IsActive() || pGroupValues->GetPendingCount() == 0) return;

    CString text;
    CCollectingGroupDataValues::POSITION position = pGroupValues->GetFirstPendingPosition();
    while (position != CCollectingGroupDataValues::kNoPosition) {
        CPendingSensor* pPending = pGroupValues->GetNextPendingSensor(position);
        if (pPending == nullptr) {
            m_ErrorLog.LogError(kCancelPendingMethod, "NULL argument", "pPendingSensor is NULL");
            continue;
        }
        const CString sensorID = pPending->GetSensorID();
        CServiceSensor* pSensor = LookupServiceSensor(sensorID);
        if (pSensor != nullptr) {
            // The sensor is cancelled first and then polled until it reports ready, fails or runs
            // out of time, so that it has settled before its entry goes.
            pSensor->CancelPendingData();
            // Measured on the tick count: a clock adjustment meanwhile cannot stretch the wait.
            const DWORD start = GetTickCount();
            for (;;) {
                BOOL bReady = FALSE;
                const LONG code = pSensor->IsMeasurementReady(&bReady);
                if (code != RESULT_OK) {
                    text.Format("IsMeasurementReady(%s) returned %d", sensorID.GetString(), static_cast<int>(code));
                    m_ErrorLog.LogError(kCancelPendingMethod, "Error", text);
                    break;
                }
                if (bReady) break;
                // The unsigned difference stays correct when the tick count wraps: from 0xFFFFFF00
                // to 0x00000100 it gives 0x200, or 512 ms. The limit applies per sensor, so three
                // silent ones can hold the record lock for about 15 seconds.
                if (GetTickCount() - start > kCancelSettleMs) {
                    m_ErrorLog.LogError(kCancelPendingMethod, "Error", "Timeout IsMeasurementReady");
                    break;
                }
                // Looks again every 100 ms; a shutdown ends the wait at once, so that StopWorker's
                // join is not drawn out.
                if (WaitForShutdown(100)) break;
            }
        }
        // Reached on every outcome, including an unknown sensor. Unlike HandlePendingGroup, no
        // status entry is added, as this record is not delivered.
        pGroupValues->RemovePendingSensor(sensorID);
    }
}
