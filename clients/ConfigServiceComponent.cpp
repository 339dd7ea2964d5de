/*
 * Passes configuration and property calls to one service component and reports the outcome as a
 * shared result code. The owner creates the service through the inherited CreateInstance, not
 * through CreateComponentClient, so the constructor opens the log itself. Methods of the same
 * shape share two helpers that receive the interface method as a member pointer, while the others
 * spell out the call. Scalars go straight into the caller's memory, whereas GetNodeConfigObject
 * receives a VARIANT and unpacks it before judging the service's code. Node indexes and property
 * IDs are not range-checked here.
 */
#include "clients/ConfigServiceComponent.h"

namespace {

// A service method that takes the node index and answers a LONG through the caller's pointer.
LONG NodeLongCall(IConfigService* pInterface, CErrorLog& log, const char* methodText, const char* nullText,
                  HRESULT (IConfigService::*method)(LONG, LONG*, LONG*), LONG lNodeIndex, LONG* pValue) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    // nullText names the caller's own parameter, so the log line of this shared helper still tells
    // which argument was NULL.
    if (pValue == nullptr) return call.NullArgument(nullText);
    LONG code = RESULT_UNKNOWN_ERROR;
    // An interface method fits here when it takes an index, a value pointer and a code pointer in
    // that order. The service writes directly into *pValue, so after a nonzero result the value
    // may have changed and must not be relied on.
    HRESULT hr = (pInterface->*method)(lNodeIndex, pValue, &code);
    return call.Check(hr, code);
}

// A service method that takes only the node index.
LONG NodeCall(IConfigService* pInterface, CErrorLog& log, const char* methodText,
              HRESULT (IConfigService::*method)(LONG, LONG*), LONG lNodeIndex) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = (pInterface->*method)(lNodeIndex, &code);
    return call.Check(hr, code);
}

}  // namespace

CConfigServiceComponent::CConfigServiceComponent(const CString& strComponentName)
    : m_ErrorLog(strComponentName, "CConfigServiceComponent") {
    // CreateInstance neither opens nor writes the log, so it is opened here, ready for the -7 line
    // of an operation called before a service is held.
    m_ErrorLog.Open();
}

CConfigServiceComponent::~CConfigServiceComponent() = default;

LONG CConfigServiceComponent::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CConfigServiceComponent::GetNumberOfNodes(LONG* plNumberONodes) {
    CClientCall call(m_ErrorLog, "GetNumberOfNodes(long*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (plNumberONodes == nullptr) return call.NullArgument("plNumberONodes is NULL");
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetNumberOfNodes(plNumberONodes, &code);
    return call.Check(hr, code);
}

LONG CConfigServiceComponent::GetServiceVersion(LONG lNodeIndex, LONG* plServiceVersion) {
    return NodeLongCall(m_pInterface, m_ErrorLog, "GetServiceVersion(long, long*)", "plServiceVersion is NULL",
                        &IConfigService::GetServiceVersion, lNodeIndex, plServiceVersion);
}

LONG CConfigServiceComponent::GetNodeConfigVersion(LONG lNodeIndex, LONG* plNodeConfigVersion) {
    return NodeLongCall(m_pInterface, m_ErrorLog, "GetNodeConfigVersion(long, long*)", "plNodeConfigVersion is NULL",
                        &IConfigService::GetNodeConfigVersion, lNodeIndex, plNodeConfigVersion);
}

LONG CConfigServiceComponent::GetNodeConfigCheckSum(LONG lNodeIndex, LONG* plNodeConfigCheckSum) {
    return NodeLongCall(m_pInterface, m_ErrorLog, "GetNodeConfigCheckSum(long, long*)",
                        "plNodeConfigCheckSum is NULL", &IConfigService::GetNodeConfigCheckSum, lNodeIndex,
                        plNodeConfigCheckSum);
}

LONG CConfigServiceComponent::GetNodeConfigObject(LONG lNodeIndex, CXmlNodeConfig* pNodeConfig) {
    CClientCall call(m_ErrorLog, "GetNodeConfigObject(long, CXmlNodeConfig*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pNodeConfig == nullptr) return call.NullArgument("pNodeConfig is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetNodeConfigObject(lNodeIndex, &v, &code);
    // A failed call may leave nothing to unpack, so it is reported at once. Check is sure to give
    // -8 here because hr is not S_OK.
    if (hr != S_OK) return call.Check(hr, code);
    // A service that failed usually sent no object: the failed unpack is what is reported.
    if (!RetrieveVARClass(pNodeConfig, &v.Get())) {
        v.Clear();
        return call.VarClassFailed("RetrieveVARClass failed", "VarClass");
    }
    // hr is S_OK at this point, so the result is the service's code. With code 5 and a readable
    // object, *pNodeConfig is filled and 5 is logged and returned; with code 5 and an object that
    // cannot be unpacked, -6 is returned and the 5 is lost.
    return call.Check(hr, code);
}

LONG CConfigServiceComponent::GetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                               LONG lPropertyID, LONG lInstance, VARIANT* pvPropertyValue) {
    CClientCall call(m_ErrorLog, "GetPropertyValue(long, long, long, long, long, VARIANT*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pvPropertyValue == nullptr) return call.NullArgument("pvPropertyValue is NULL");
    LONG code = RESULT_UNKNOWN_ERROR;
    // No holder is used: the VARIANT belongs to the caller, who must initialise it before the call
    // and clear it afterwards, also when the result is not 0.
    HRESULT hr = m_pInterface->GetPropertyValue(lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lPropertyID,
                                                lInstance, pvPropertyValue, &code);
    return call.Check(hr, code);
}

LONG CConfigServiceComponent::SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                               LONG lPropertyID, LONG lInstance, VARIANT vPropertyValue) {
    CClientCall call(m_ErrorLog, "SetPropertyValue(long, long, long, long, long, VARIANT)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // vPropertyValue is a shallow copy, so a BSTR or interface pointer inside it still belongs to
    // the caller. Clearing it here would lead to a double release.
    HRESULT hr = m_pInterface->SetPropertyValue(lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lPropertyID,
                                                lInstance, vPropertyValue, &code);
    return call.Check(hr, code);
}

LONG CConfigServiceComponent::SetInstanceCount(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                               LONG lInstanceCount) {
    CClientCall call(m_ErrorLog, "SetInstanceCount(long, long, long, long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->SetInstanceCount(lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lInstanceCount,
                                                &code);
    return call.Check(hr, code);
}

LONG CConfigServiceComponent::FlashConfiguration(LONG lNodeIndex) {
    return NodeCall(m_pInterface, m_ErrorLog, "FlashConfiguration(long)", &IConfigService::FlashConfiguration,
                    lNodeIndex);
}

LONG CConfigServiceComponent::UpdateToFlashedConfig(LONG lNodeIndex) {
    return NodeCall(m_pInterface, m_ErrorLog, "UpdateToFlashedConfig(long)", &IConfigService::UpdateToFlashedConfig,
                    lNodeIndex);
}

LONG CConfigServiceComponent::UnlockNode(LONG lNodeIndex) {
    return NodeCall(m_pInterface, m_ErrorLog, "UnlockNode(long)", &IConfigService::UnlockNode, lNodeIndex);
}
