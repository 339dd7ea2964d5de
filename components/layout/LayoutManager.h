// CLayoutManager: the COM object of the layout manager (coclass LayoutManager, interface
// ILayoutManager, ProgID "rigmap.LayoutManager"). It holds the working object by value and runs
// every interface method under one method lock taken with a 5000 ms limit (-5 when it cannot be
// had), checks the [out] pointers the method needs (-2), and answers S_OK with the method's result
// code in *plReturCode when that pointer is given.
#pragma once

#include "components/layout/LayoutManagerImplement.h"
#include "interfaces/ILayoutManager.h"
#include "platform/runtime/comserver.h"
#include "platform/threads/critsec.h"

// The type library the coclass is registered with.
inline constexpr GUID LIBID_RIGMAPLib = platform::GuidLiteral("{9FBDA297-B627-4844-8801-E3022E96347F}");

class CLayoutManager : public platform::IDispatchImpl<ILayoutManager>, public platform::ComObjectRootBase {
public:
    CLayoutManager() = default;
    virtual ~CLayoutManager() = default;
    CLayoutManager(const CLayoutManager&) = delete;
    CLayoutManager& operator=(const CLayoutManager&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CLayoutManager)
    KELP_INTERFACE_ENTRY(ILayoutManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ILayoutManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* plReturCode) override;
    HRESULT GetLayoutObject(VARIANT* pvLayoutObject, LONG* plReturCode) override;
    HRESULT SetLayoutObject(VARIANT* pvLayoutObject, LONG* plReturCode) override;
    HRESULT GetHardwareLayout(VARIANT* pvHardwareLayout, LONG* plReturCode) override;
    HRESULT GetInstrumentLayout(VARIANT* pvInstrumentLayout, LONG* plReturCode) override;
    HRESULT GetInstrumentIdentification(BSTR* pbstrProductNumber, BSTR* pbstrSerialNumber, BSTR* pbstrProductName,
                                        LONG* plReturCode) override;
    HRESULT GetInstrumentPartLayout(BSTR bstrDescrID, VARIANT* pvInstrumentPartLayout, LONG* plReturCode) override;
    HRESULT GetLanSettings(VARIANT* pvLanSettings, LONG* plReturCode) override;
    HRESULT GetComPortsLayout(VARIANT* pvComPortsLayout, LONG* plReturCode) override;
    HRESULT GetAvailableComPorts(VARIANT* pvAvailableComPorts, LONG* plReturCode) override;
    HRESULT GetSerialLayout(VARIANT* pvSerialLayout, LONG* plReturCode) override;
    HRESULT GetQD40KM73Layout(VARIANT* pvQD40KM73Layout, LONG* plReturCode) override;
    HRESULT GetAnalogLayout(VARIANT* pvAnalogLayout, LONG* plReturCode) override;
    HRESULT GetDigitalLayout(VARIANT* pvDigitalLayout, LONG* plReturCode) override;
    HRESULT GetVirtualSensors(VARIANT* pvVirtualSensors, LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT GetCommunicationLayout(VARIANT* pvCommunicationLayout, LONG* plReturCode) override;
    HRESULT ExportLayout(BSTR bstrFilename, LONG* plReturCode) override;
    HRESULT IsGPSInstalled(VARIANT_BOOL* pvbInstalled, LONG* plReturCode) override;
    HRESULT GetSelGpsSensor(LONG lSelectedIdx, BSTR* pbstrSensorID, BSTR* pbstrSensorName, LONG* plReturCode) override;

    // The method lock's limit.
    static constexpr DWORD kLockTimeoutMs = 5000;

    // For tests: the lock every method takes, and the working object.
    CCriticalSection& MethodLock() { return m_Lock; }
    CLayoutManagerImplement& Implementation() { return m_Implement; }

private:
    // Runs body under the method lock and hands its code out; -5 when the lock was not had.
    template <class Body>
    HRESULT Run(LONG* plReturCode, Body&& body);

    CCriticalSection m_Lock;
    CLayoutManagerImplement m_Implement;
};
