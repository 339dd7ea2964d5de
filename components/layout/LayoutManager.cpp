// The layout manager's COM object and the component library's entry points.
#include "components/layout/LayoutManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "platform/runtime/oleauto.h"

// Passes COM calls on to the working object m_Implement, one at a time. Each interface method
// wraps its work in a lambda and gives it to Run, which goes through the lock shared by the whole
// object. Pointer checks stand inside the lambdas, so a call that times out on the lock answers -5
// even when its pointer is null. Clients call Init once before they rely on the stored layout. The
// table at the end describes the class for registration and creation.
template <class Body>
HRESULT CLayoutManager::Run(LONG* plReturCode, Body&& body) {
    // The lambdas capture the caller's parameters by reference, so body must finish before Run
    // returns and must not be kept for later.
    return RunLocked(m_Lock, kLockTimeoutMs, plReturCode, std::forward<Body>(body));
}

// A second call answers -9 even if the first one failed, because the flag is set before the work
// starts. Later failures overwrite earlier codes: a failed load (-300) followed by a failed save
// (-301) answers -301.
HRESULT CLayoutManager::Init(LONG* plReturCode) {
    return Run(plReturCode, [&] { return m_Implement.Init(); });
}

HRESULT CLayoutManager::GetLayoutObject(VARIANT* pvLayoutObject, LONG* plReturCode) {
    // The VARIANT is reset with VariantInit, which frees nothing, so the caller must pass one that
    // owns no data. The same holds for the other getters that pack a part of the layout.
    return Run(plReturCode, [&] { return pvLayoutObject ? m_Implement.GetLayoutObject(pvLayoutObject) : -2; });
}

HRESULT CLayoutManager::SetLayoutObject(VARIANT* pvLayoutObject, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvLayoutObject ? m_Implement.SetLayoutObject(pvLayoutObject) : -2; });
}

HRESULT CLayoutManager::GetHardwareLayout(VARIANT* pvHardwareLayout, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvHardwareLayout ? m_Implement.GetHardwareLayout(pvHardwareLayout) : -2; });
}

HRESULT CLayoutManager::GetInstrumentLayout(VARIANT* pvInstrumentLayout, LONG* plReturCode) {
    return Run(plReturCode,
               [&] { return pvInstrumentLayout ? m_Implement.GetInstrumentLayout(pvInstrumentLayout) : -2; });
}

HRESULT CLayoutManager::GetInstrumentIdentification(BSTR* pbstrProductNumber, BSTR* pbstrSerialNumber,
                                                    BSTR* pbstrProductName, LONG* plReturCode) {
    // The serial number may be left out; the other two are needed.
    return Run(plReturCode, [&] {
        // The working object would skip a null pointer and still answer 0, so the two required
        // strings are enforced here.
        if (pbstrProductNumber == nullptr || pbstrProductName == nullptr) return -2;
        return m_Implement.GetInstrumentIdentification(pbstrProductNumber, pbstrSerialNumber, pbstrProductName);
    });
}

HRESULT CLayoutManager::GetInstrumentPartLayout(BSTR bstrDescrID, VARIANT* pvInstrumentPartLayout,
                                                LONG* plReturCode) {
    return Run(plReturCode, [&] {
        if (pvInstrumentPartLayout == nullptr) return -2;
        // An ID with no matching part answers -6 before the VARIANT is touched.
        return m_Implement.GetInstrumentPartLayout(BSTRToCString(bstrDescrID), pvInstrumentPartLayout);
    });
}

HRESULT CLayoutManager::GetLanSettings(VARIANT* pvLanSettings, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvLanSettings ? m_Implement.GetLanSettings(pvLanSettings) : -2; });
}

HRESULT CLayoutManager::GetComPortsLayout(VARIANT* pvComPortsLayout, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvComPortsLayout ? m_Implement.GetComPortsLayout(pvComPortsLayout) : -2; });
}

HRESULT CLayoutManager::GetAvailableComPorts(VARIANT* pvAvailableComPorts, LONG* plReturCode) {
    // A port is left out when a serial sensor names its number: with ports 1, 2 and 3 and a sensor
    // on 2, the list holds copies of 1 and 3.
    return Run(plReturCode,
               [&] { return pvAvailableComPorts ? m_Implement.GetAvailableComPorts(pvAvailableComPorts) : -2; });
}

HRESULT CLayoutManager::GetSerialLayout(VARIANT* pvSerialLayout, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvSerialLayout ? m_Implement.GetSerialLayout(pvSerialLayout) : -2; });
}

HRESULT CLayoutManager::GetQD40KM73Layout(VARIANT* pvQD40KM73Layout, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvQD40KM73Layout ? m_Implement.GetQD40KM73Layout(pvQD40KM73Layout) : -2; });
}

HRESULT CLayoutManager::GetAnalogLayout(VARIANT* pvAnalogLayout, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvAnalogLayout ? m_Implement.GetAnalogLayout(pvAnalogLayout) : -2; });
}

HRESULT CLayoutManager::GetDigitalLayout(VARIANT* pvDigitalLayout, LONG* plReturCode) {
    return Run(plReturCode, [&] { return pvDigitalLayout ? m_Implement.GetDigitalLayout(pvDigitalLayout) : -2; });
}

HRESULT CLayoutManager::GetVirtualSensors(VARIANT* pvVirtualSensors, LONG* plReturCode) {
    // Not implemented; the VARIANT is left as it is.
    return Run(plReturCode, [&] { return pvVirtualSensors ? -3 : -2; });
}

HRESULT CLayoutManager::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    return Run(plReturCode,
               [&] { return pvComponentStatus ? m_Implement.GetComponentStatus(pvComponentStatus) : -2; });
}

// Still goes through Run, so it waits for a running method and can answer -5.
HRESULT CLayoutManager::RecoverFromSleep(LONG* plReturCode) {
    // The layout lives in memory and in its files: nothing to restore.
    return Run(plReturCode, [] { return 0; });
}

HRESULT CLayoutManager::GetCommunicationLayout(VARIANT* pvCommunicationLayout, LONG* plReturCode) {
    return Run(plReturCode, [&] {
        return pvCommunicationLayout ? m_Implement.GetCommunicationLayout(pvCommunicationLayout) : -2;
    });
}

HRESULT CLayoutManager::ExportLayout(BSTR bstrFilename, LONG* plReturCode) {
    // An empty file name is not caught here; the working object answers it with -12.
    return Run(plReturCode, [&] { return m_Implement.ExportLayout(BSTRToCString(bstrFilename)); });
}

HRESULT CLayoutManager::IsGPSInstalled(VARIANT_BOOL* pvbInstalled, LONG* plReturCode) {
    // One GPS source modem is enough, whether or not it has a COM port; serial sensors are not
    // looked at.
    return Run(plReturCode, [&] { return pvbInstalled ? m_Implement.IsGPSInstalled(pvbInstalled) : -2; });
}

HRESULT CLayoutManager::GetSelGpsSensor(LONG lSelectedIdx, BSTR* pbstrSensorID, BSTR* pbstrSensorName,
                                        LONG* plReturCode) {
    return Run(plReturCode, [&] {
        if (pbstrSensorID == nullptr || pbstrSensorName == nullptr) return -2;
        // Indexes count the GPS modems with a COM port first: with two of them, index 3 means
        // serial sensor 1. An index on a modem, past the end or on a sensor without a port still
        // answers 0 and leaves both strings unwritten, so callers should preset them to null.
        return m_Implement.GetSelGpsSensor(lSelectedIdx, pbstrSensorID, pbstrSensorName);
    });
}

// ---------------------------------------------------------------------------------------------
// The component library

namespace {

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    // Built on the first call and kept, so the returned reference stays valid. The "Free"
    // threading model lets calls arrive on several threads at once, which is why the methods need
    // the lock.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CLayoutManager>({.clsid = CLSID_LayoutManager,
                                               .classText = "LayoutManager Class",
                                               .progId = kProgIdLayoutManager,
                                               .versionedProgId = "rigmap.LayoutManager.1",
                                               .curVer = true,
                                               .threadingModel = "Free",
                                               .typeLib = LIBID_RIGMAPLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
