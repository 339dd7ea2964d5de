/*
 * Loads one node's configuration from the configuration manager into the reader itself and serves
 * typed values from that content. The order is Create, then Load, then the getters, which work on
 * the loaded content without calling the manager. Each getter goes through GetTypedValue, which
 * finds the property with FindProperty and insists on one exact VARIANT type. CPlatformConfig uses
 * the same path to copy a fixed set of values into its fields.
 */
#include "clients/NodeConfigReader.h"

CNodeConfigReader::CNodeConfigReader() = default;

CNodeConfigReader::~CNodeConfigReader() = default;

// Stores the interface without testing it; a null one shows up only in Load, as
// RESULT_COM_CREATE_FAILED.
BOOL CNodeConfigReader::Create(const CComInterfacePtr<IConfigManager>& configManager) {
    m_ConfigManager = configManager;
    return TRUE;
}

LONG CNodeConfigReader::Load(CString strNodeID) {
    // Cleared before the first check, so every failure below leaves no content of a previously
    // loaded node behind.
    Clear();
    if (m_ConfigManager.m_pInterface == nullptr) return RESULT_COM_CREATE_FAILED;
    CClientBstrIn node(strNodeID);
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_ConfigManager.m_pInterface->GetNodeConfigObject(node, &v, &code);
    // Any HRESULT other than S_OK counts as a failed call, including success codes such as
    // S_FALSE. The manager's own code is looked at only after this.
    if (hr != S_OK) return RESULT_COM_CALL_ERROR;
    if (code != 0) return code;
    // The cast makes the unpacking see the reader as the plain node configuration it derives from.
    if (!RetrieveVARClass(static_cast<CXmlNodeConfig*>(this), &v)) {
        // No half-loaded node: the reader stays cleared.
        Clear();
        return RESULT_VARCLASS_ERROR;
    }
    return 0;
}

// Walks three levels: category by ID, property category by Descr, property by Descr. dynamic_cast
// gives null both for a missing child and for one of another class, so one test per level covers
// both. Load clears the content, so look the property up again after it.
CXmlProperty* CNodeConfigReader::FindProperty(LONG lConfigCategoryID, CString strPropertyCategory,
                                              CString strProperty) const {
    auto* category = dynamic_cast<CXmlConfigCategory*>(GetChildByID(lConfigCategoryID));
    if (category == nullptr) return nullptr;
    auto* propertyCategory = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr(strPropertyCategory));
    if (propertyCategory == nullptr) return nullptr;
    return dynamic_cast<CXmlProperty*>(propertyCategory->GetChildByDescr(strProperty));
}

// No conversion takes place: a VT_I4 value of 1 read through GetBoolValue gives FALSE, not a
// converted TRUE.
BOOL CNodeConfigReader::GetTypedValue(LONG lConfigCategoryID, const CString& strPropertyCategory,
                                      const CString& strProperty, LONG lInstance, VARTYPE type,
                                      VARIANT* pValue) const {
    CXmlProperty* property = FindProperty(lConfigCategoryID, strPropertyCategory, strProperty);
    if (property == nullptr) return FALSE;
    // A negative instance is refused before the property is asked.
    if (lInstance < 0 || !property->GetInstanceValue(lInstance, pValue)) return FALSE;
    if (pValue->vt != type) {
        // Frees what the value may own, such as a BSTR, and leaves the VARIANT empty for the
        // caller.
        VariantClear(pValue);
        return FALSE;
    }
    return TRUE;
}

// Like the getters below, it reads into a local VARIANT and writes *pValue only after the type has
// matched.
BOOL CNodeConfigReader::GetStringValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty,
                                       CString* pValue, LONG lInstance) const {
    if (pValue == nullptr) return FALSE;
    CClientVariant v;
    if (!GetTypedValue(lConfigCategoryID, strPropertyCategory, strProperty, lInstance, VT_BSTR, &v)) return FALSE;
    *pValue = BSTRToCString(V_BSTR(&v));
    return TRUE;
}

BOOL CNodeConfigReader::GetBoolValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty,
                                     BOOL* pValue, LONG lInstance) const {
    if (pValue == nullptr) return FALSE;
    CClientVariant v;
    // A VARIANT holds true as -1, hence the conversion to BOOL below instead of a plain copy.
    if (!GetTypedValue(lConfigCategoryID, strPropertyCategory, strProperty, lInstance, VT_BOOL, &v)) return FALSE;
    *pValue = FromVariantBool(V_BOOL(&v));
    return TRUE;
}

BOOL CNodeConfigReader::GetLongValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty,
                                     LONG* pValue, LONG lInstance) const {
    if (pValue == nullptr) return FALSE;
    CClientVariant v;
    if (!GetTypedValue(lConfigCategoryID, strPropertyCategory, strProperty, lInstance, VT_I4, &v)) return FALSE;
    *pValue = V_I4(&v);
    return TRUE;
}

BOOL CNodeConfigReader::GetByteValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty,
                                     BYTE* pValue, LONG lInstance) const {
    if (pValue == nullptr) return FALSE;
    CClientVariant v;
    // Only a VT_UI1 value is accepted; a VT_I4 value of 5 would fit a byte but is still refused.
    if (!GetTypedValue(lConfigCategoryID, strPropertyCategory, strProperty, lInstance, VT_UI1, &v)) return FALSE;
    *pValue = V_UI1(&v);
    return TRUE;
}

BOOL CNodeConfigReader::GetFloatValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty,
                                      float* pValue, LONG lInstance) const {
    if (pValue == nullptr) return FALSE;
    CClientVariant v;
    if (!GetTypedValue(lConfigCategoryID, strPropertyCategory, strProperty, lInstance, VT_R4, &v)) return FALSE;
    *pValue = V_R4(&v);
    return TRUE;
}

CPlatformConfig::CPlatformConfig() = default;

CPlatformConfig::~CPlatformConfig() = default;

BOOL CPlatformConfig::Load() {
    // Calls the overload with a node ID. When it fails, no field is touched, so the fields keep
    // their defaults or the values of an earlier load.
    if (Load(m_strNodeID) != 0) return FALSE;
    // Every read is made; a failed one leaves its field as it was.
    BOOL ok = TRUE;
    // &= does not short-circuit as && would, so later reads still run after a failure. The getters
    // return exactly TRUE or FALSE, so one failed read turns 1 into 0 and it stays 0. If only
    // "Time Sync Threshold" is missing on a first load, that field keeps its default 2, the rest
    // are filled and the method returns FALSE.
    ok &= GetStringValue(1, "Mandatory", "Node Description", &m_strNodeDescription, 0);
    ok &= GetLongValue(1, "GPS Settings", "GPS Source", &m_lGPSSource, 0);
    ok &= GetLongValue(1, "GPS Settings", "GPS Data Valid Period", &m_lGPSDataValidPeriod, 0);
    ok &= GetBoolValue(1, "GPS Settings", "Enable GPS Time Sync", &m_bGPSTimeSyncEnabled, 0);
    ok &= GetLongValue(1, "GPS Settings", "Time Sync Threshold", &m_lTimeSyncThreshold, 0);
    ok &= GetLongValue(1, "GPS Settings", "Full Time Sync Threshold", &m_lFullTimeSyncThreshold, 0);
    // The site texts come from configuration category 3, the values above from category 1.
    ok &= GetStringValue(3, "Site Info", "Owner", &m_strOwner, 0);
    ok &= GetStringValue(3, "Site Info", "Location", &m_strLocation, 0);
    ok &= GetStringValue(3, "Site Info", "Geographic Position", &m_strGeographicPosition, 0);
    ok &= GetStringValue(3, "Site Info", "Vertical Position", &m_strVerticalPosition, 0);
    ok &= GetStringValue(3, "Site Info", "Reference", &m_strReference, 0);
    return ok ? TRUE : FALSE;
}
