// The client wrapper of the group recorder (IGroupRecorder), which runs the recording groups on
// their schedules: start and stop groups, recover after power-up, read the recorder status, reload
// the configuration, register a listener event and take part in a system time adjustment.
// Its constructor does not initialise COM: the owner's thread must have joined an apartment.
#pragma once

#include "common/ErrorLog.h"
#include "common/RecorderObjects.h"
#include "clients/ComponentClient.h"
#include "interfaces/IGroupRecorder.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CGroupRecorderClient : public CComInterfacePtr<IGroupRecorder>, public CComponentClient {
public:
    explicit CGroupRecorderClient(CString strComponentName);
    ~CGroupRecorderClient() override;

    // "cyclerun.GroupRecorder" in process, "cyclerund.GroupRecorder" from its local server.
    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    // The status object's time is the recorder's next scheduled event time.
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG PrepareForTimeAdjustment(LONGLONG i64AdjustMs) override;
    LONG TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) override;
    LONG RecoverFromSleep() override;

    LONG Init();
    LONG StartGroup(LONG lGroupIndex, float fInterval);
    LONG StopGroup(LONG lGroupIndex);
    // The intervals of groups 0, 1 and 2, passed as they are.
    LONG StartAll(float fInterval0, float fInterval1, float fInterval2);
    LONG StopAll();
    LONG GetStatus(CRecorderStatus* pStatus);
    LONG ReloadConfig();
    LONG RecoverFromPowerUp(BOOL bPowerUpReason);
    // The named event the recorder sets on every change of its status.
    LONG RegisterRecorderChangedListener(CString& strEventName);
    LONG StartAllEx(CRecorderStartArguments* pRecorderStartArguments);

protected:
    CErrorLog m_ErrorLog;
};
