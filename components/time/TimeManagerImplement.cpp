/*
 * Holds at most one pending clock adjustment in milliseconds and applies it to the system time on
 * commit. A request stores the offset and its start tick, then sets the request event; commit,
 * cancel or expiry ends it through EndRequest, which sets the handled event. No timer runs: age is
 * checked only when a request, read or commit arrives. Callers must serialise the calls, as
 * CTimeManager does.
 */
#include "components/time/TimeManagerImplement.h"

#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/device/device.h"
#include "platform/types/handle.h"
#include "platform/device/settings.h"
#include "platform/threads/sync.h"

CTimeManagerImplement::CTimeManagerImplement() : m_ErrorLog("clockkeeper.dll", "CTimeManagerImplement") {
    // Both events are auto-reset and start unsignalled, so one set releases one waiter. If
    // creation fails, the null checks at each use let requests proceed without signalling.
    m_hRequestEvent = CreateEvent(nullptr, FALSE, FALSE, kRequestEventName);
    m_hHandledEvent = CreateEvent(nullptr, FALSE, FALSE, kHandledEventName);
    m_ErrorLog.Open();
}

CTimeManagerImplement::~CTimeManagerImplement() {
    if (m_hRequestEvent != nullptr) CloseHandle(m_hRequestEvent);
    if (m_hHandledEvent != nullptr) CloseHandle(m_hHandledEvent);
}

LONG CTimeManagerImplement::Init() { return RESULT_OK; }

LONG CTimeManagerImplement::RecoverFromSleep() { return RESULT_OK; }

LONG CTimeManagerImplement::GetComponentStatus(VARIANT* pvComponentStatus, BOOL bFree) {
    CComComponentStatus status("Time Manager", bFree ? 1 : 0, 0, CSystemTime::GetDefaultTime());
    if (!StoreVARClass(&status, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus(VARIANT*, BOOL)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

// Clears the request before signalling. The event says only that the request is over, not whether
// it was committed, cancelled or expired.
void CTimeManagerImplement::EndRequest() {
    m_bPending = FALSE;
    m_i64AdjustMs = 0;
    if (m_hHandledEvent != nullptr) SetEvent(m_hHandledEvent);
}

void CTimeManagerImplement::ExpireStaleRequest() {
    if (!m_bPending) return;
    // A request expires once its age reaches the limit: with 5000 ms, an age of 4999 stays and
    // 5000 expires.
    long long limit = platform::DeviceSettingNumber(kExpirySetting, kDefaultExpiryMs, 1, 24LL * 3600 * 1000);
    // Unsigned tick arithmetic stays right across the 49.7-day wrap.
    if (static_cast<DWORD>(GetTickCount() - m_dwRequestTick) < static_cast<unsigned long long>(limit)) return;
    CString text;
    text.Format("Request (%d) expired, neither committed nor cancelled", static_cast<int>(m_i64AdjustMs));
    m_ErrorLog.LogWarning("RequestTimeAdjustment(long)", "Warning", text);
    EndRequest();
}

LONG CTimeManagerImplement::RequestTimeAdjustment(LONGLONG i64MilliSeconds, VARIANT_BOOL* pvbRequestAccepted) {
    static const char kMethod[] = "RequestTimeAdjustment(long)";
    // The log texts show the low 32 bits; the whole value is kept.
    CString text;
    text.Format("RequestTimeAdjustment(%d)", static_cast<int>(i64MilliSeconds));
    m_ErrorLog.LogInfo(kMethod, "Info", text);
    // Must come before the pending check, or an abandoned request would keep blocking new ones.
    ExpireStaleRequest();
    if (m_bPending) {
        text.Format("Request (%d) denied, time adjustment in progress", static_cast<int>(i64MilliSeconds));
        m_ErrorLog.LogWarning(kMethod, "Warning", text);
        *pvbRequestAccepted = VARIANT_FALSE;
        // A denial is still RESULT_OK, so callers must read pvbRequestAccepted; the earlier
        // request stays untouched.
        return RESULT_OK;
    }
    m_i64AdjustMs = i64MilliSeconds;
    m_bPending = TRUE;
    m_dwRequestTick = GetTickCount();
    // Drops a handled signal left over from an earlier request. Resetting after SetEvent could
    // erase the answer to this one.
    if (m_hHandledEvent != nullptr) ResetEvent(m_hHandledEvent);
    if (m_hRequestEvent != nullptr) SetEvent(m_hRequestEvent);
    *pvbRequestAccepted = VARIANT_TRUE;
    return RESULT_OK;
}

LONG CTimeManagerImplement::GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds) {
    static const char kMethod[] = "GetRequestedTimeAdjustment()";
    ExpireStaleRequest();
    // Zero is also an acceptable offset, so only the result code tells "none pending" apart.
    if (!m_bPending) {
        *pi64MilliSeconds = 0;
        m_ErrorLog.LogError(kMethod, "Error", "No time adjust requested!");
        return RESULT_UNKNOWN_ERROR;
    }
    m_ErrorLog.LogInfo(kMethod, "Info", "GetRequestedTimeAdjustment()");
    *pi64MilliSeconds = m_i64AdjustMs;
    return RESULT_OK;
}

LONG CTimeManagerImplement::CommitTimeAdjustment() {
    ExpireStaleRequest();
    if (!m_bPending) {
        m_ErrorLog.LogError("CommitTimeAdjustment", "Error", "No time adjust requested!");
        return RESULT_UNKNOWN_ERROR;
    }
    m_ErrorLog.LogInfo("CommitTimeAdjustment()", "Info", "CommitTimeAdjustment()");
    // The offset is added to the time at commit: +2000 ms requested at 10:00:00 and committed at
    // 10:00:05 gives 10:00:07.
    CSystemTime moved = CSystemTime::GetCurrentTime().Plus(m_i64AdjustMs);
    BOOL set = moved.IsValid() && SetSystemTime(&moved.GetSystemTime());
    if (set)
        m_ErrorLog.LogInfo("CommitTimeAdjustment", "Info", "SetSystemTime OK!");
    else
        m_ErrorLog.LogError("CommitTimeAdjustment", "Error", "SetSystemTime Failed!");
    // A failed commit ends the request too, so trying again takes a new request.
    EndRequest();
    return set ? RESULT_OK : RESULT_UNKNOWN_ERROR;
}

// Does not look at m_bPending, so cancelling with nothing pending also succeeds and sets the
// handled event.
LONG CTimeManagerImplement::CancelTimeAdjustment() {
    EndRequest();
    return RESULT_OK;
}
