/*
 * Walks a node's configuration tree by category ID and descriptions and copies the value it finds
 * into plain variables. Each lookup step accepts the NULL of the step before it, so the calls nest
 * without checks in between and a missing level surfaces as FALSE at the end. The scalar getters
 * share one pattern: reset the output, fetch the value into a holder that clears itself, compare
 * its type exactly, then copy. The remaining functions apply that walk and those getters to fixed
 * property names.
 */
#include "sensors/base/SensorConfigHelpers.h"

#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlProperty.h"

namespace {

// Instance 0's value of the property, copied into a VARIANT that clears itself.
class CPropertyValue {
public:
    explicit CPropertyValue(const CXmlProperty* pProperty) {
        VariantInit(&m_v);
        // m_v is initialised before this line because the destructor clears it even when the
        // property is NULL or has no value.
        m_bHas = pProperty != nullptr && pProperty->GetInstanceValue(0, &m_v);
    }
    ~CPropertyValue() { VariantClear(&m_v); }
    // A memberwise copy would share the BSTR or SAFEARRAY pointer, and both destructors would then
    // free it.
    CPropertyValue(const CPropertyValue&) = delete;
    CPropertyValue& operator=(const CPropertyValue&) = delete;

    bool Has() const { return m_bHas; }
    bool Is(VARTYPE vt) const { return m_bHas && m_v.vt == vt; }
    const VARIANT& Get() const { return m_v; }

private:
    VARIANT m_v;
    bool m_bHas = false;
};

CXmlProperty* FindProperty(const CXmlNodeConfig* pNode, LONG lConfigCategoryID, const CString& strCategory,
                           const CString& strProperty) {
    return FindCategoryProperty(FindPropertyCategory(pNode, lConfigCategoryID, strCategory), strProperty);
}

}  // namespace

CXmlPropertyCategory* FindPropertyCategory(const CXmlNodeConfig* pNode, LONG lConfigCategoryID,
                                           const CString& strPropertyCategory) {
    if (pNode == nullptr) return nullptr;
    // dynamic_cast gives NULL for a missing child and for one of another element type, so both
    // count as not found.
    auto* configCategory = dynamic_cast<CXmlConfigCategory*>(pNode->GetChildByID(lConfigCategoryID));
    if (configCategory == nullptr) return nullptr;
    return dynamic_cast<CXmlPropertyCategory*>(configCategory->GetChildByDescr(strPropertyCategory));
}

CXmlProperty* FindCategoryProperty(const CXmlPropertyCategory* pCategory, const CString& strProperty) {
    if (pCategory == nullptr) return nullptr;
    return dynamic_cast<CXmlProperty*>(pCategory->GetChildByDescr(strProperty));
}

BOOL GetNodeConfigValue(const CXmlNodeConfig* pNode, LONG lConfigCategoryID, const CString& strPropertyCategory,
                        const CString& strProperty, VARIANT* pValue) {
    if (pValue == nullptr) return FALSE;
    // Clearing before the lookup means a path that is not found leaves VT_EMPTY, not the caller's
    // previous value.
    VariantClear(pValue);
    CXmlProperty* property = FindProperty(pNode, lConfigCategoryID, strPropertyCategory, strProperty);
    if (property == nullptr) return FALSE;
    return property->GetInstanceValue(0, pValue) ? TRUE : FALSE;
}

BOOL GetPropertyBool(const CXmlProperty* pProperty, BOOL* pValue) {
    if (pValue == nullptr) return FALSE;
    *pValue = FALSE;
    CPropertyValue v(pProperty);
    if (!v.Is(VT_BOOL)) return FALSE;
    *pValue = v.Get().boolVal == VARIANT_TRUE ? TRUE : FALSE;
    return TRUE;
}

BOOL GetPropertyByte(const CXmlProperty* pProperty, BYTE* pValue) {
    if (pValue == nullptr) return FALSE;
    *pValue = 0;
    CPropertyValue v(pProperty);
    if (!v.Is(VT_UI1)) return FALSE;
    *pValue = v.Get().bVal;
    return TRUE;
}

BOOL GetPropertyLong(const CXmlProperty* pProperty, LONG* pValue) {
    if (pValue == nullptr) return FALSE;
    *pValue = 0;
    CPropertyValue v(pProperty);
    // Types are compared, not converted: a VT_I4 of 5 gives 5, while a VT_I2 of 5 gives FALSE and
    // leaves 0.
    if (!v.Is(VT_I4)) return FALSE;
    *pValue = v.Get().lVal;
    return TRUE;
}

BOOL GetPropertyFloat(const CXmlProperty* pProperty, float* pValue) {
    if (pValue == nullptr) return FALSE;
    *pValue = 0.0f;
    CPropertyValue v(pProperty);
    if (!v.Is(VT_R4)) return FALSE;
    *pValue = v.Get().fltVal;
    return TRUE;
}

BOOL GetPropertyString(const CXmlProperty* pProperty, CString* pValue) {
    if (pValue == nullptr) return FALSE;
    pValue->Empty();
    CPropertyValue v(pProperty);
    if (!v.Has()) return FALSE;
    // A value of another type, such as a VT_I4 of 7, still answers TRUE but with an empty text.
    if (v.Is(VT_BSTR)) *pValue = BSTRToCString(v.Get().bstrVal);
    return TRUE;
}

CString GetNodeDescription(const CXmlNodeConfig* pNode) {
    CString text;
    GetPropertyString(FindProperty(pNode, 1, "Mandatory", "Node Description"), &text);
    return text;
}

BOOL GetParameterCalculationSettings(const CXmlNodeConfig* pNode, const CString& strDescr, CString* pUnit,
                                     CString* pRangeMin, CString* pRangeMax) {
    CXmlPropertyCategory* category = FindPropertyCategory(pNode, 1, strDescr + " Calculations");
    // All three reads run before the results are combined; chaining them with && would skip later
    // reads and leave old text in those outputs.
    const BOOL unit = GetPropertyString(FindCategoryProperty(category, "Unit"), pUnit);
    const BOOL min = GetPropertyString(FindCategoryProperty(category, "Range Min"), pRangeMin);
    const BOOL max = GetPropertyString(FindCategoryProperty(category, "Range Max"), pRangeMax);
    return category != nullptr && unit && min && max ? TRUE : FALSE;
}

BOOL GetParameterCoefficients(const CXmlNodeConfig* pNode, const CString& strDescr, float* c0, float* c1,
                              float* c2, float* c3) {
    CPropertyValue v(FindProperty(pNode, 1, strDescr + " Calculations", "Coefficients"));
    // The outputs are not reset here, so defaults set by the caller survive when a check ahead of
    // the loop fails.
    if (!v.Is(VT_ARRAY | VT_R4) || v.Get().parray == nullptr) return FALSE;
    SAFEARRAY* array = v.Get().parray;
    if (SafeArrayGetElementCount(array) != 4) return FALSE;
    LONG lower = 0;
    if (SafeArrayGetLBound(array, 1, &lower) != S_OK) return FALSE;
    float* outs[4] = {c0, c1, c2, c3};
    for (LONG i = 0; i < 4; ++i) {
        float value = 0.0f;
        // Counts from the array's own lower bound: with bound 1, elements 1 to 4 go to c0 to c3.
        const LONG index = lower + i;
        if (SafeArrayGetElement(array, &index, &value) != S_OK) return FALSE;
        // A NULL output is skipped, so a caller can ask for only some coefficients.
        if (outs[i] != nullptr) *outs[i] = value;
    }
    return TRUE;
}

BOOL IsOutputParameterEnabled(const CXmlNodeConfig* pNode, const CString& strDescr) {
    BOOL enabled = FALSE;
    // The result can be ignored because a failed read leaves enabled at FALSE.
    GetPropertyBool(FindProperty(pNode, 2, "Output Parameters", "Enable " + strDescr), &enabled);
    return enabled;
}
