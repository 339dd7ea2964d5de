// CNetworkServiceManager: the COM object of the network service manager (coclass
// NetworkServiceManager, interface INetworkServiceManager), registered free-threaded under
// "netcourier.NetworkServiceManager"; its host program netcourierd serves the one instance.
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. The
// methods are serialised by one unnamed mutex taken with a 5000 ms limit (-5 when it is not had);
// GetComponentStatus only probes it for 1 ms.
#pragma once

#include "components/netservice/NetworkServiceManagerImplement.h"
#include "interfaces/INetworkServiceManager.h"
#include "platform/runtime/comserver.h"

inline constexpr GUID LIBID_NETCOURIERLib = platform::GuidLiteral("{006124C5-5A1E-4D12-8584-E300F223AE8E}");
inline constexpr CLSID CLSID_NetworkServiceManager = platform::GuidLiteral("{5CBF5661-040F-4618-974E-AA28F5AF5ADE}");

enum : DWORD {
    NETSERVICEMANAGER_LOCK_TIMEOUT_MS = 5000,
    NETSERVICEMANAGER_STATUS_PROBE_MS = 1,
};

class CNetworkServiceManager : public platform::IDispatchImpl<INetworkServiceManager>,
                               public ISupportErrorInfo,
                               public platform::ComObjectRootBase {
public:
    CNetworkServiceManager();
    ~CNetworkServiceManager();
    CNetworkServiceManager(const CNetworkServiceManager&) = delete;
    CNetworkServiceManager& operator=(const CNetworkServiceManager&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CNetworkServiceManager)
    KELP_INTERFACE_ENTRY(INetworkServiceManager)
    KELP_INTERFACE_ENTRY2(IDispatch, INetworkServiceManager)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT PrepareForTimeAdjustment(LONGLONG i64AdjustMs, LONG* plReturCode) override;
    HRESULT TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) override;

    CNetworkServiceManagerImplement& Implement() { return m_Implement; }

private:
    HANDLE m_hMethodLock = nullptr;
    CNetworkServiceManagerImplement m_Implement;
};
