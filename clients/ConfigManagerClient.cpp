/*
 * Forwards configuration operations to an IConfigManager interface and turns the outcome into a
 * shared result code. Create must succeed first, since an operation without an interface answers
 * -7. Arguments are tested and packed before the interface call, CClientCall::Check merges the
 * HRESULT with the component's code after it, and output reaches the caller when that result is 0.
 * Holder objects on the stack free the BSTRs and VARIANTs on whichever return is taken.
 */
#include "clients/ConfigManagerClient.h"

#include "xmlmodel/XmlConfig.h"

CConfigManagerClient::CConfigManagerClient(CString strComponentName)
    : m_ErrorLog(strComponentName, client_identity::ConfigManager.className) {
    // Creating a component needs COM to be initialised, so this is done before Create can run. It
    // is the constructing thread that joins the apartment.
    ClientInitializeCom();
}

// Members are destroyed before base classes, so m_ErrorLog is already gone when the destructor of
// CComInterfacePtr releases the interface. Nothing on that release path may log through it.
CConfigManagerClient::~CConfigManagerClient() = default;

BOOL CConfigManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::ConfigManager, bLocalServer, hErrorLog);
}

LONG CConfigManagerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus);
}

LONG CConfigManagerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CConfigManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CConfigManagerClient::SetConfigObject(CXmlConfig* pConfig, CString& strNewConfigID, CString& strNewConfigTime) {
    CClientCall call(m_ErrorLog, "SetConfigObject(CXmlConfig*, CString&, CString&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pConfig == nullptr) return call.NullArgument("pConfig is NULL");
    CClientVariant v;
    // A configuration that cannot be packed is answered with -6 and no line.
    if (!call.Store(pConfig, v, nullptr)) return call.Result();
    CClientBstrOut id;
    CClientBstrOut time;
    // Preset to -1, so that a component returning S_OK without writing its code is reported as a
    // failure rather than as 0.
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->SetConfigObject(v.Get(), &id, &time, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    strNewConfigID = id.ToCString();
    strNewConfigTime = time.ToCString();
    return 0;
}

LONG CConfigManagerClient::GetConfigObject(CXmlConfig* pConfig) {
    CClientCall call(m_ErrorLog, "GetConfigObject(CXmlConfig*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pConfig == nullptr) return call.NullArgument("pConfig is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetConfigObject(&v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    // The result is 0 at this point, but a failed unpack replaces it with -6, so the caller can
    // get an error although the component succeeded.
    return call.Retrieve(pConfig, v, "RetrieveVARClass failed");
}

LONG CConfigManagerClient::ExportConfig(CString strFileName, LONG lAccessLevel) {
    CClientCall call(m_ErrorLog, "ExportConfig(CString, long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    // The holder must outlive the interface call, because ExportConfig receives the raw BSTR that
    // the holder's destructor frees.
    CClientBstrIn name(strFileName);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->ExportConfig(name, lAccessLevel, &code);
    return call.Check(hr, code);
}

LONG CConfigManagerClient::GetNodeConfigObject(CString strNodeID, CXmlNodeConfig* pNodeConfig) {
    CClientCall call(m_ErrorLog, "GetNodeConfigObject(CString, CXmlNodeConfig*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pNodeConfig == nullptr) return call.NullArgument("pNodeConfig is NULL");
    CClientBstrIn node(strNodeID);
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetNodeConfigObject(node, &v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pNodeConfig, v, "RetrieveVARClass failed");
}

LONG CConfigManagerClient::FlashNodeConfig(CString strNodeID) {
    CClientCall call(m_ErrorLog, "FlashNodeConfig(CString)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrIn node(strNodeID);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->FlashNodeConfig(node, &code);
    return call.Check(hr, code);
}

LONG CConfigManagerClient::GetConfigID(CString& strConfigID) {
    CClientCall call(m_ErrorLog, "GetConfigID(CString&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrOut id;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetConfigID(&id, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    strConfigID = id.ToCString();
    return 0;
}

LONG CConfigManagerClient::GetPlatformDescription(CString& strDescription) {
    CClientCall call(m_ErrorLog, "GetPlatformDescription(CString&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrOut text;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetPlatformDescription(&text, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    strDescription = text.ToCString();
    return 0;
}

LONG CConfigManagerClient::IsSensor(CString strNodeID, BOOL* pbSensor) {
    CClientCall call(m_ErrorLog, "IsSensor(CString, BOOL*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pbSensor == nullptr) return call.NullArgument("pbSensor is NULL");
    CClientBstrIn node(strNodeID);
    // VARIANT_BOOL is a 16-bit type whose true value is -1, whereas BOOL is an int, so a local
    // takes the answer: -1 becomes TRUE (1) and 0 becomes FALSE. On failure *pbSensor is left as
    // it was.
    VARIANT_BOOL vb = 0;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->IsSensor(node, &vb, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    *pbSensor = FromVariantBool(vb);
    return 0;
}

LONG CConfigManagerClient::RegisterConfigChangedListener(CString& strEventName) {
    CClientCall call(m_ErrorLog, "RegisterConfigChangedListener(CString&, CString&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    // The name is input: the component gets a BSTR made from it, and strEventName is not written
    // back although it is a non-const reference.
    CClientBstrIn name(strEventName);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->RegisterConfigChangedListener(name, &code);
    return call.Check(hr, code);
}
