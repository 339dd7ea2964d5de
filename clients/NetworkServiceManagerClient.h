// The client wrapper of the network service manager (INetworkServiceManager), whose interface
// offers only the operations every component shares: creation, Init, component status, recovery
// after sleep and the time adjustment. PrepareForSleep keeps the default of CComponentClient (0,
// no call). Its constructor does not join COM: the owner's thread must have done so. Every
// operation follows the standard call of the wrappers (ComponentClient.h); called before a
// successful Create it returns -7.
#pragma once

#include "common/ComponentStatus.h"
#include "clients/ComponentClient.h"
#include "interfaces/INetworkServiceManager.h"

class CNetworkServiceManagerClient : public CComInterfacePtr<INetworkServiceManager>, public CComponentClient {
public:
    explicit CNetworkServiceManagerClient(const CString& strComponentName);
    ~CNetworkServiceManagerClient() override;

    // "netcourierd.NetworkServiceManager" as a local server, else
    // "netcourier.NetworkServiceManager" in process.
    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG PrepareForTimeAdjustment(LONGLONG i64AdjustMs) override;
    LONG TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) override;
    LONG RecoverFromSleep() override;

    LONG Init();

    CErrorLog m_ErrorLog;
};
