// CModemManager: the COM object of the modem manager (coclass ModemManager, interface
// IModemManager), registered free-threaded under "dialcore.ModemManager" and
// "dialcore.ModemManager.1"; its host program dialcored serves the one system-wide instance.
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. The
// methods are serialised by one unnamed mutex taken with a 5000 ms limit (-5 when it is not had);
// GetComponentStatus only probes it for 1 ms and reports what it found.
#pragma once

#include "components/modem/ModemManagerImplement.h"
#include "interfaces/IModemManager.h"
#include "platform/runtime/comserver.h"

// The type library of the component.
inline constexpr GUID LIBID_DIALCORELib = platform::GuidLiteral("{32326C76-2F2F-4955-9D1D-77CBA014D945}");

enum : DWORD {
    MODEMMANAGER_LOCK_TIMEOUT_MS = 5000,
    MODEMMANAGER_STATUS_PROBE_MS = 1,
};

class CModemManager : public platform::IDispatchImpl<IModemManager>,
                      public ISupportErrorInfo,
                      public platform::ComObjectRootBase {
public:
    CModemManager();
    ~CModemManager();
    CModemManager(const CModemManager&) = delete;
    CModemManager& operator=(const CModemManager&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CModemManager)
    KELP_INTERFACE_ENTRY(IModemManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IModemManager)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT GetModemStatuses(VARIANT* pvModemStatuses, LONG* plReturCode) override;
    HRESULT PrepareForSleep(LONG* plReturCode) override;

    // For tests: the method lock and the working object.
    HANDLE MethodLock() const { return m_hMethodLock; }
    CModemManagerImplement& Implement() { return m_Implement; }

private:
    HANDLE m_hMethodLock = nullptr;
    CModemManagerImplement m_Implement;
};
