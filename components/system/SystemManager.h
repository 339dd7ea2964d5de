// CSystemManager: the COM object of the system manager (coclass SystemManager, interface
// ISystemManager), registered free-threaded under "hostwatch.SystemManager"; its host program
// hostwatchd serves the one system-wide instance. The object only checks pointers and hands every
// method to its implementation (SystemManagerImplement.h), which guards its own state; a NULL [out]
// pointer gives -2.
#pragma once

#include "components/system/SystemManagerImplement.h"
#include "interfaces/ISystemManager.h"
#include "platform/runtime/comserver.h"

inline constexpr CLSID CLSID_SystemManager = platform::GuidLiteral("{3A7E5C21-94B6-4D1F-8E07-B2C5D98A1F63}");
inline constexpr char kProgIdSystemManager[] = "hostwatch.SystemManager";
inline constexpr GUID LIBID_HOSTWATCHLib = platform::GuidLiteral("{6D2F0B48-1C93-4E75-A8B1-5F40E2C7D916}");

class CSystemManager : public platform::IDispatchImpl<ISystemManager>, public platform::ComObjectRootBase {
public:
    CSystemManager();
    ~CSystemManager();

    KELP_BEGIN_INTERFACE_MAP(CSystemManager)
    KELP_INTERFACE_ENTRY(ISystemManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ISystemManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* plReturCode) override;
    HRESULT GetStatus(VARIANT* pvSleepStatus, LONG* plReturCode) override;
    HRESULT GetPowerMonitorData(VARIANT* pvPowerMonitorData, LONG* plReturCode) override;
    HRESULT SetDisplayPower(VARIANT_BOOL vbDisplayOn, LONG* plReturCode) override;
    HRESULT GetSDStatus(VARIANT* pvStatus, LONG* plReturCode) override;
    HRESULT GetRAMStatus(VARIANT* pvStatus, LONG* plReturCode) override;

    CSystemManagerImplement& Implement() { return m_Implement; }

private:
    CSystemManagerImplement m_Implement;
};
