// CGroupRecorder: the COM object of the group recorder (coclass GroupRecorder, interface
// IGroupRecorder), registered free-threaded under "cyclerun.GroupRecorder" and
// "cyclerun.GroupRecorder.1".
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. The
// methods are serialised by the component lock: each waits for it up to 10000 ms (-5 when it does
// not get it), then checks its pointer argument (-2), then lets the implementation do the work.
// GetComponentStatus only reads the schedules (each under its own lock): it never waits for the
// component lock, so a start that waits on the sensor manager does not hold up a status poll.
#pragma once

#include "components/recorder/GroupRecorderImplement.h"
#include "interfaces/IGroupRecorder.h"
#include "platform/runtime/comserver.h"

// The type library of the component.
inline constexpr GUID LIBID_CYCLERUNLib = platform::GuidLiteral("{89304398-7633-457C-9754-89AF1F31AD36}");

enum : DWORD {
    GROUPRECORDER_LOCK_TIMEOUT_MS = 10000,
};

class CGroupRecorder : public platform::IDispatchImpl<IGroupRecorder>,
                       public ISupportErrorInfo,
                       public platform::ComObjectRootBase {
public:
    CGroupRecorder();
    ~CGroupRecorder();
    CGroupRecorder(const CGroupRecorder&) = delete;
    CGroupRecorder& operator=(const CGroupRecorder&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CGroupRecorder)
    KELP_INTERFACE_ENTRY(IGroupRecorder)
    KELP_INTERFACE_ENTRY2(IDispatch, IGroupRecorder)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT StartGroup(LONG lGroupIndex, FLOAT fInterval, LONG* plReturCode) override;
    HRESULT StopGroup(LONG lGroupIndex, LONG* plReturCode) override;
    HRESULT StartAll(FLOAT fInterval0, FLOAT fInterval1, FLOAT fInterval2, LONG* plReturCode) override;
    HRESULT StopAll(LONG* plReturCode) override;
    HRESULT GetStatus(VARIANT* pvStatus, LONG* plReturCode) override;
    HRESULT ReloadConfig(LONG* plReturCode) override;
    HRESULT RecoverFromPowerUp(LONG lPowerUpReason, LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT RegisterRecorderChangedListener(BSTR bstrEventName, LONG* plReturCode) override;
    HRESULT PrepareForTimeAdjustment(LONGLONG i64AdjustMs, LONG* plReturCode) override;
    HRESULT TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) override;
    HRESULT StartGroupEx(LONG lGroupIndex, VARIANT* pvGroupStartArguments, LONG* plReturCode) override;
    HRESULT StartAllEx(VARIANT* pvRecorderStartArguments, LONG* plReturCode) override;

    // The implementation (tests reach the schedules through it).
    CGroupRecorderImplement& GetImplement() { return m_Implement; }

private:
    CCriticalSection m_ComponentLock;
    CGroupRecorderImplement m_Implement;
};
