/*
 * Forwards layout requests to the ILayoutManager COM interface and turns its VARIANT and BSTR
 * answers into the program's own objects. Create has to succeed first; before that the methods
 * stop at the interface check. The getters of a layout part share the template GetLayoutPart and
 * differ only in the interface method their lambda calls. The methods with other arguments spell
 * out the same order themselves: check the interface, check the pointer, call, judge HRESULT and
 * code together, then hand over the answer. GetInstrumentID builds on GetInstrumentIdentification
 * instead of calling the manager.
 */
#include "clients/LayoutManagerClient.h"

#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlLayoutCommunication.h"
#include "xmlmodel/XmlLayoutSensors.h"
#include "xmlmodel/XmlLayoutSerial.h"

namespace {

// The pack and unpack failures carry the same two texts for every layout type; the method text of
// the call tells them apart.
constexpr const char* kRetrieveFailed = "RetrieveVARClass failed";
constexpr const char* kStoreFailed = "StoreVARClass failed";

// The standard getter of one layout part: the manager's method fills a VARIANT that is unpacked
// into *pObject on success. A NULL object is refused (-2) before the call.
template <class T, class Fn>
LONG GetLayoutPart(ILayoutManager* pInterface, CErrorLog& log, const char* methodText, const char* nullText,
                   T* pObject, Fn callInterface) {
    // One CClientCall covers the whole operation, so each early return below reports through the
    // same object and method text.
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    if (pObject == nullptr) return call.NullArgument(nullText);
    CClientVariant v;
    // Preset to an error: if the manager returns S_OK but never writes its code, the call does not
    // pass for a success, which is 0.
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = callInterface(&v, &code);
    // Only a call that succeeded with code 0 gets as far as unpacking; otherwise *pObject is not
    // touched here.
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pObject, v, kRetrieveFailed);
}

}  // namespace

// Unlike the modem and network service clients, this one initialises COM itself. COM
// initialisation belongs to a thread, so it covers the constructing thread only.
CLayoutManagerClient::CLayoutManagerClient(CString strComponentName)
    : m_ErrorLog(strComponentName, client_identity::LayoutManager.className) {
    ClientInitializeCom();
}

CLayoutManagerClient::~CLayoutManagerClient() = default;

// Connects through the helper the clients share, which gets this object, its log and the layout
// manager's identity entry. Nothing else in this file sets the interface pointer.
BOOL CLayoutManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::LayoutManager, bLocalServer, hErrorLog);
}

LONG CLayoutManagerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus);
}

LONG CLayoutManagerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CLayoutManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CLayoutManagerClient::GetLayoutObject(CXmlLayout* pLayout) {
    // The local copy lets the lambda capture the pointer without capturing this. It may still be
    // null here, because GetLayoutPart tests it before it runs the lambda. The other part getters
    // rely on the same order.
    ILayoutManager* p = m_pInterface;
    return GetLayoutPart(p, m_ErrorLog, "GetLayoutObject(CXmlLayout*)", "pLayout is NULL", pLayout,
                         [p](VARIANT* v, LONG* c) { return p->GetLayoutObject(v, c); });
}

LONG CLayoutManagerClient::SetLayoutObject(CXmlLayout* pLayout) {
    CClientCall call(m_ErrorLog, "SetLayoutObject(CXmlLayout*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pLayout == nullptr) return call.NullArgument("pLayout is NULL");
    CClientVariant v;
    // Packing comes before the call, so a document that cannot be packed never replaces the
    // manager's layout.
    if (!call.Store(pLayout, v, kStoreFailed)) return call.Result();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->SetLayoutObject(&v, &code);
    return call.Check(hr, code);
}

LONG CLayoutManagerClient::GetHardwareLayout(CXmlLayoutHardware* pHardwareLayout) {
    ILayoutManager* p = m_pInterface;
    return GetLayoutPart(p, m_ErrorLog, "GetHardwareLayout(CXmlLayoutHardware*)", "pHardwareLayout is NULL", pHardwareLayout,
                         [p](VARIANT* v, LONG* c) { return p->GetHardwareLayout(v, c); });
}

LONG CLayoutManagerClient::GetInstrumentLayout(CXmlLayoutInstrument* pInstrumentLayout) {
    ILayoutManager* p = m_pInterface;
    return GetLayoutPart(p, m_ErrorLog, "GetInstrumentLayout(CXmlLayoutInstrument*)", "pInstrumentLayout is NULL", pInstrumentLayout,
                         [p](VARIANT* v, LONG* c) { return p->GetInstrumentLayout(v, c); });
}

LONG CLayoutManagerClient::GetInstrumentIdentification(CString& strProductNumber, CString& strSerialNumber,
                                                       CString& strProductName) {
    CClientCall call(m_ErrorLog, "GetInstrumentIdentification(CString&, CString&, CString&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    // The answers land in local holders first. The caller's strings are assigned after the check,
    // so a failed call leaves all three as they were.
    CClientBstrOut product;
    CClientBstrOut serial;
    CClientBstrOut name;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetInstrumentIdentification(&product, &serial, &name, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    strProductNumber = product.ToCString();
    strSerialNumber = serial.ToCString();
    strProductName = name.ToCString();
    return 0;
}

// Product "A12" and serial "0042" give "A12-0042"; the product name is fetched but not used. There
// is no log call here, since GetInstrumentIdentification already reports a failure under its own
// method text. Its result code is returned unchanged.
LONG CLayoutManagerClient::GetInstrumentID(CString& strInstrumentID) {
    CString product, serial, name;
    LONG result = GetInstrumentIdentification(product, serial, name);
    if (result == 0) {
        strInstrumentID.Format("%s-%s", product.GetString(), serial.GetString());
    } else {
        // Emptied so that a caller who ignores the result cannot go on using an ID from an earlier
        // call.
        strInstrumentID.Empty();
    }
    return result;
}

LONG CLayoutManagerClient::GetInstrumentPartLayout(CString strDescrID, CXmlLayoutInstrumentPart* pInstrumentPartLayout) {
    ILayoutManager* p = m_pInterface;
    // The lambda captures only the raw BSTR, which descr provides. descr must therefore stay alive
    // until GetLayoutPart returns; that holds because the lambda runs inside that call and is not
    // kept.
    CClientBstrIn descr(strDescrID);
    BSTR b = descr;
    return GetLayoutPart(p, m_ErrorLog, "GetInstrumentPartLayout(CString, CXmlLayoutInstrumentPart*)",
                         "pInstrumentPartLayout is NULL",
                         pInstrumentPartLayout,
                         [p, b](VARIANT* v, LONG* c) { return p->GetInstrumentPartLayout(b, v, c); });
}

LONG CLayoutManagerClient::GetSerialLayout(CXmlLayoutSerial* pSerialLayout) {
    ILayoutManager* p = m_pInterface;
    return GetLayoutPart(p, m_ErrorLog, "GetSerialLayout(CXmlLayoutSerial*)", "pSerialLayout is NULL", pSerialLayout,
                         [p](VARIANT* v, LONG* c) { return p->GetSerialLayout(v, c); });
}

// This getter and the analog and digital ones fill the same type, so the compiler does not notice
// if a caller mixes up their result objects.
LONG CLayoutManagerClient::GetQD40KM73Layout(CXmlLayoutSensorGroupDef* pQD40KM73Layout) {
    ILayoutManager* p = m_pInterface;
    return GetLayoutPart(p, m_ErrorLog, "GetQD40KM73Layout(CXmlLayoutSensorGroupDef*)", "pQD40KM73Layout is NULL",
                         pQD40KM73Layout, [p](VARIANT* v, LONG* c) { return p->GetQD40KM73Layout(v, c); });
}

LONG CLayoutManagerClient::GetAnalogLayout(CXmlLayoutSensorGroupDef* pAnalogLayout) {
    ILayoutManager* p = m_pInterface;
    // The method text has no closing parenthesis: log readers match it as it stands.
    return GetLayoutPart(p, m_ErrorLog, "GetAnalogLayout(CXmlLayoutSensorGroupDef*", "pAnalogLayout is NULL",
                         pAnalogLayout, [p](VARIANT* v, LONG* c) { return p->GetAnalogLayout(v, c); });
}

LONG CLayoutManagerClient::GetDigitalLayout(CXmlLayoutSensorGroupDef* pDigitalLayout) {
    ILayoutManager* p = m_pInterface;
    return GetLayoutPart(p, m_ErrorLog, "GetDigitalLayout(CXmlLayoutSensorGroupDef*)", "pDigitalLayout is NULL",
                         pDigitalLayout, [p](VARIANT* v, LONG* c) { return p->GetDigitalLayout(v, c); });
}

LONG CLayoutManagerClient::GetCommunicationLayout(CXmlLayoutCommunication* pCommunicationLayout) {
    ILayoutManager* p = m_pInterface;
    return GetLayoutPart(p, m_ErrorLog, "GetCommunicationLayout(CXmlLayoutCommunication*)",
                         "pCommunicationLayout is NULL", pCommunicationLayout,
                         [p](VARIANT* v, LONG* c) { return p->GetCommunicationLayout(v, c); });
}

LONG CLayoutManagerClient::ExportLayout(CString strFileName, LONG lUnused) {
    (void)lUnused;
    // The method text still lists both parameters, although only the file name reaches the
    // manager.
    CClientCall call(m_ErrorLog, "ExportLayout(CString, long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrIn name(strFileName);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->ExportLayout(name, &code);
    return call.Check(hr, code);
}

LONG CLayoutManagerClient::IsGPSInstalled(BOOL* pbInstalled) {
    CClientCall call(m_ErrorLog, "IsGPSInstalled(BOOL*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pbInstalled == nullptr) return call.NullArgument("pbInstalled is NULL");
    // Starts as false, so a manager that fails before writing an answer yields FALSE.
    VARIANT_BOOL vb = 0;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->IsGPSInstalled(&vb, &code);
    // The result is kept rather than returned at once, because the output is written on failure
    // too. FALSE can thus mean "not installed" or "not known"; only a result of 0 tells which.
    LONG result = call.Check(hr, code);
    *pbInstalled = FromVariantBool(vb);
    return result;
}

// Unlike GetInstrumentIdentification, this overwrites the caller's texts even after a failed call,
// so old values do not survive. Callers must look at the result before they trust an empty text.
LONG CLayoutManagerClient::GetSelGpsSensor(LONG lSelectedIdx, CString& strSensorID, CString& strSensorName) {
    CClientCall call(m_ErrorLog, "GetSelGpsSensor");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrOut id;
    CClientBstrOut name;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetSelGpsSensor(lSelectedIdx, &id, &name, &code);
    LONG result = call.Check(hr, code);
    strSensorID = id.ToCString();
    strSensorName = name.ToCString();
    return result;
}
