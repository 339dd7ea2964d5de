// The client wrapper of the time manager (ITimeManager), which coordinates changes of the system
// clock: a component asks for the clock to be moved, the component that carries the adjustment out
// reads the requested amount and commits it.
#pragma once

#include "common/ErrorLog.h"
#include "clients/ComponentClient.h"
#include "interfaces/ITimeManager.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CTimeManagerClient : public CComInterfacePtr<ITimeManager>, public CComponentClient {
public:
    // Joins the constructing thread to the multithreaded apartment.
    explicit CTimeManagerClient(CString strComponentName);
    ~CTimeManagerClient() override;

    // "clockkeeper.TimeManager" in process, "clockkeeperd.TimeManager" from its local server.
    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG RecoverFromSleep() override;

    LONG Init();
    // Asks for the clock to move by a signed number of milliseconds. *pbRequestAccepted is written
    // whatever the outcome: TRUE only when the call succeeded and the time manager accepted.
    LONG RequestTimeAdjustment(LONGLONG i64MilliSeconds, BOOL* pbRequestAccepted);
    // The pending adjustment in milliseconds; the time manager answers -1 when none is pending.
    LONG GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds);
    // Makes the time manager set the clock to now plus the pending adjustment.
    LONG CommitTimeAdjustment();
    // Drops the pending adjustment without moving the clock.
    LONG CancelTimeAdjustment();

protected:
    CErrorLog m_ErrorLog;
    CCriticalSection m_Lock;
};
