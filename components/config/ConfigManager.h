// CConfigManager: the COM object of the configuration manager (coclass ConfigManager, interface
// IConfigManager), registered free-threaded under "setupkeeper.ConfigManager" and
// "setupkeeper.ConfigManager.1".
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. All
// methods are serialised by one method lock, an unnamed mutex: each waits for it up to 20000 ms
// (-5 when it does not get it), then checks its [out] pointers (-2), then lets the implement object
// do the work. GetComponentStatus checks its pointer first, only probes the lock for 1 ms and
// reports in the status whether it got it.
#pragma once

#include "components/config/ConfigManagerImplement.h"
#include "interfaces/IConfigManager.h"
#include "platform/runtime/comserver.h"

// The type library of the component.
inline constexpr GUID LIBID_SETUPKEEPERLib = platform::GuidLiteral("{A96106AF-258F-4B49-9F53-DEE7DEE68BBB}");

// How long a method waits for the method lock, and how long GetComponentStatus probes it.
enum : DWORD {
    CONFIGMANAGER_LOCK_TIMEOUT_MS = 20000,
    CONFIGMANAGER_STATUS_PROBE_MS = 1,
};

class CConfigManager : public platform::IDispatchImpl<IConfigManager>,
                       public ISupportErrorInfo,
                       public platform::ComObjectRootBase {
public:
    CConfigManager();
    ~CConfigManager();
    CConfigManager(const CConfigManager&) = delete;
    CConfigManager& operator=(const CConfigManager&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CConfigManager)
    KELP_INTERFACE_ENTRY(IConfigManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IConfigManager)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT SetConfigObject(VARIANT vConfigObject, BSTR* pbstrNewConfigID, BSTR* pbstrNewConfigTime,
                            LONG* plReturCode) override;
    HRESULT GetConfigObject(VARIANT* pvConfigObject, LONG* plReturCode) override;
    HRESULT ExportConfig(BSTR bstrFilename, LONG lAccessLevel, LONG* plReturCode) override;
    HRESULT GetNodeConfigObject(BSTR bstrNodeId, VARIANT* pvNodeConfigObject, LONG* plReturCode) override;
    HRESULT FlashConfig(LONG* plReturCode) override;
    HRESULT FlashNodeConfig(BSTR bstrNodeId, LONG* plReturCode) override;
    HRESULT GetConfigID(BSTR* pbstrConfigId, LONG* plReturCode) override;
    HRESULT GetPlatformDescription(BSTR* pbstrPlatformDescription, LONG* plReturCode) override;
    HRESULT IsSensor(BSTR bstrNodeId, VARIANT_BOOL* pvbSensor, LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT RegisterConfigChangedListener(BSTR bstrEventName, LONG* plReturCode) override;
    HRESULT RegisterNodeChangedListener(BSTR bstrNodeId, BSTR bstrEventName, LONG* plReturCode) override;

private:
    HANDLE m_hMethodLock = nullptr;
    CConfigManagerImplement m_Implement;
};
