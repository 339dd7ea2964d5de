// CTimeManager: the COM object of the time manager (coclass TimeManager, interface ITimeManager),
// registered free-threaded under "clockkeeper.TimeManager" and "clockkeeper.TimeManager.1"; its
// host program clockkeeperd serves the one system-wide instance.
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. A NULL
// [out] pointer gives -2 first. The methods are serialised by one unnamed mutex taken with a
// 5000 ms limit (-5 when it is not had); GetComponentStatus only probes it for 1 ms and reports
// whether it got it, so a status poll never waits behind a commit.
#pragma once

#include "components/time/TimeManagerImplement.h"
#include "interfaces/ITimeManager.h"
#include "platform/runtime/comserver.h"

// The type library of the component.
inline constexpr GUID LIBID_CLOCKKEEPERLib = platform::GuidLiteral("{A41DE13A-789C-4D9B-8C87-5597A6A69679}");

enum : DWORD {
    TIMEMANAGER_LOCK_TIMEOUT_MS = 5000,
    TIMEMANAGER_STATUS_PROBE_MS = 1,
};

class CTimeManager : public platform::IDispatchImpl<ITimeManager>,
                     public ISupportErrorInfo,
                     public platform::ComObjectRootBase {
public:
    CTimeManager();
    ~CTimeManager();
    CTimeManager(const CTimeManager&) = delete;
    CTimeManager& operator=(const CTimeManager&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CTimeManager)
    KELP_INTERFACE_ENTRY(ITimeManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ITimeManager)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT RequestTimeAdjustment(LONGLONG i64MilliSeconds, VARIANT_BOOL* pvbRequestAccepted,
                                  LONG* plReturCode) override;
    HRESULT GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds, LONG* plReturCode) override;
    HRESULT CommitTimeAdjustment(LONG* plReturCode) override;
    HRESULT CancelTimeAdjustment(LONG* plReturCode) override;

    // For tests: the method lock.
    HANDLE MethodLock() const { return m_hMethodLock; }

private:
    HANDLE m_hMethodLock = nullptr;
    CTimeManagerImplement m_Implement;
};
