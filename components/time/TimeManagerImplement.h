// CTimeManagerImplement: the working object of the time manager. It holds at most one pending
// adjustment of the device clock, announces a newly accepted one with the named event
// "__EvRequestTimeAdjustment__" (for the system manager, which prepares the other components and
// then commits it) and sets "__EvTimeRequestIsHandled__" whenever a request ends.
//
// A request that is neither committed nor cancelled within the device setting
// "TimeAdjustmentExpiryMs" (600000 ms by default, measured on the monotonic tick) expires: it is
// dropped when the next call looks at it, so a requester that went away cannot block every later
// request for ever. The default is longer than the default limit of one call to another program
// ("CallLimitMs", 300000 ms): a commit that follows a preparation as slow as the longest call still
// finds its request. The COM object serialises the calls; this object has no lock of its own.
#pragma once

#include "common/ErrorLog.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

class CTimeManagerImplement {
public:
    static constexpr const char* kRequestEventName = "__EvRequestTimeAdjustment__";
    static constexpr const char* kHandledEventName = "__EvTimeRequestIsHandled__";
    static constexpr const char* kExpirySetting = "TimeAdjustmentExpiryMs";
    static constexpr long long kDefaultExpiryMs = 600000;

    CTimeManagerImplement();
    virtual ~CTimeManagerImplement();
    CTimeManagerImplement(const CTimeManagerImplement&) = delete;
    CTimeManagerImplement& operator=(const CTimeManagerImplement&) = delete;

    LONG Init();
    LONG RecoverFromSleep();
    // bFree: the caller got the method lock (status value 1), else 0.
    LONG GetComponentStatus(VARIANT* pvComponentStatus, BOOL bFree);
    LONG RequestTimeAdjustment(LONGLONG i64MilliSeconds, VARIANT_BOOL* pvbRequestAccepted);
    LONG GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds);
    LONG CommitTimeAdjustment();
    LONG CancelTimeAdjustment();

private:
    // Drops a pending request older than the expiry limit (logged, "__EvTimeRequestIsHandled__" set).
    void ExpireStaleRequest();
    void EndRequest();

    HANDLE m_hRequestEvent = nullptr;
    HANDLE m_hHandledEvent = nullptr;
    BOOL m_bPending = FALSE;
    LONGLONG m_i64AdjustMs = 0;
    DWORD m_dwRequestTick = 0;  // GetTickCount when the pending request was accepted
    CErrorLog m_ErrorLog;
};
