/*
 * Treats a property category as a table whose properties are the columns and whose instance
 * numbers are the rows, and looks the table up again on each call. The group getters share
 * GetTypedGroupValue, which demands one exact VARIANT type, and fall back to FALSE, zero or an
 * empty string. The sensor map methods match a sensor ID and a group index by their common
 * instance number, so an edit has to keep all columns in step.
 */
#include "components/sensormanager/RecordingGroupsConfig.h"

#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlProperty.h"

const char* const CRecordingGroupsConfig::kRecorderNodeID = "TLX500-0";

namespace {

const char* const kRecordingGroups = "Recording Groups";
const char* const kSensorMap = "Sensor Map";
const char* const kSensorID = "Sensor ID";
const char* const kGroupIndex = "Group Index";

// A VARIANT cleared when it goes.
class CScopedVariant {
public:
    // VariantInit marks the value as empty, so the destructor can clear it even when no getter has
    // filled it.
    CScopedVariant() { VariantInit(&m_v); }
    ~CScopedVariant() { VariantClear(&m_v); }
    // A copy would share the same BSTR, and both destructors would free it.
    CScopedVariant(const CScopedVariant&) = delete;
    CScopedVariant& operator=(const CScopedVariant&) = delete;
    // Gives the address of the inner VARIANT, so &v can be passed wherever a VARIANT* is expected.
    VARIANT* operator&() { return &m_v; }
    VARIANT& Get() { return m_v; }

private:
    VARIANT m_v;
};

// Accepts a NULL category, so callers can chain the lookups and test only the result. A child of
// another class gives NULL as well.
CXmlProperty* PropertyOf(const CXmlPropertyCategory* pCategory, const char* descr) {
    if (pCategory == nullptr) return nullptr;
    return dynamic_cast<CXmlProperty*>(pCategory->GetChildByDescr(descr));
}

}  // namespace

CRecordingGroupsConfig::CRecordingGroupsConfig() = default;

CRecordingGroupsConfig::~CRecordingGroupsConfig() = default;

CXmlPropertyCategory* CRecordingGroupsConfig::FindPropertyCategory(const CString& strDescr) const
{
    // The cast gives NULL both for a missing child and for one of another class, so one test
    // covers both.
    auto* category = dynamic_cast<CXmlConfigCategory*>(GetChildByID(kCategoryID));
    if (category == nullptr) return nullptr;
    return dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr(strDescr));
}

int CRecordingGroupsConfig::GetRecordingGroupCount() const
{
    CXmlPropertyCategory* pGroups = FindPropertyCategory(kRecordingGroups);
    return pGroups == nullptr ? 0 : pGroups->GetInstanceCount();
}

BOOL CRecordingGroupsConfig::GetRecordingGroupValue(int group, const CString& strProperty, VARIANT* pValue) const
{
    if (pValue == nullptr) return FALSE;
    CXmlProperty* pProperty = PropertyOf(FindPropertyCategory(kRecordingGroups), strProperty.GetString());
    // Only negative numbers are refused here; one past the last instance is left to
    // GetInstanceValue.
    if (pProperty == nullptr || group < 0) return FALSE;
    return pProperty->GetInstanceValue(group, pValue);
}

BOOL CRecordingGroupsConfig::GetTypedGroupValue(int group, const CString& strProperty, VARTYPE type,
                                                VARIANT* pValue) const
{
    if (!GetRecordingGroupValue(group, strProperty, pValue)) return FALSE;
    // No conversion is tried: a VT_I4 of 5 where VT_I2 is asked for counts as missing. On a
    // mismatch *pValue still holds the value that was read, so the caller has to clear it in
    // either case.
    return pValue->vt == type ? TRUE : FALSE;
}

CString CRecordingGroupsConfig::GetGroupName(int group) const
{
    CScopedVariant v;
    if (!GetTypedGroupValue(group, "Group Name", VT_BSTR, &v)) return CString();
    // The result is built before v is destroyed, while the BSTR still exists.
    return BSTRToCString(V_BSTR(&v));
}

namespace {

// VARIANT_TRUE is -1, so a boolVal of 1 gives FALSE. The caller must have checked for VT_BOOL,
// since boolVal shares its memory with the other value types.
BOOL IsVariantTrue(const VARIANT& v) { return v.boolVal == VARIANT_TRUE ? TRUE : FALSE; }

}  // namespace

BOOL CRecordingGroupsConfig::GetGroupEnabled(int group) const
{
    CScopedVariant v;
    return GetTypedGroupValue(group, "Enabled", VT_BOOL, &v) ? IsVariantTrue(v.Get()) : FALSE;
}

float CRecordingGroupsConfig::GetIntervalOffset(int group) const
{
    CScopedVariant v;
    // A configured 0.0 and a missing value look the same here; GetRecordingGroupValue tells them
    // apart.
    return GetTypedGroupValue(group, "Interval Offset", VT_R4, &v) ? v.Get().fltVal : 0.0f;
}

LONG CRecordingGroupsConfig::GetTimingMethod(int group) const
{
    CScopedVariant v;
    // The 16-bit value is widened with its sign, so -1 stays -1.
    return GetTypedGroupValue(group, "Timing Method", VT_I2, &v) ? static_cast<LONG>(v.Get().iVal) : 0;
}

float CRecordingGroupsConfig::GetGroupInterval(int group) const
{
    CScopedVariant v;
    return GetTypedGroupValue(group, "Group Interval", VT_R4, &v) ? v.Get().fltVal : 0.0f;
}

BOOL CRecordingGroupsConfig::GetStoreToSDCard(int group) const
{
    CScopedVariant v;
    return GetTypedGroupValue(group, "Store To SD Card", VT_BOOL, &v) ? IsVariantTrue(v.Get()) : FALSE;
}

BOOL CRecordingGroupsConfig::GetRealTimeOutput(int group) const
{
    CScopedVariant v;
    return GetTypedGroupValue(group, "Real-Time Output", VT_BOOL, &v) ? IsVariantTrue(v.Get()) : FALSE;
}

BOOL CRecordingGroupsConfig::GetStartWhenPoweredUp(int group) const
{
    CScopedVariant v;
    return GetTypedGroupValue(group, "Start When Powered Up", VT_BOOL, &v) ? IsVariantTrue(v.Get()) : FALSE;
}

BOOL CRecordingGroupsConfig::GetIncludeSystemParameters(int group) const
{
    CScopedVariant v;
    return GetTypedGroupValue(group, "Include System Parameters", VT_BOOL, &v) ? IsVariantTrue(v.Get()) : FALSE;
}

BOOL CRecordingGroupsConfig::GetGroupSensorIDs(int group, CStringArray& sensorIDs) const
{
    // Cleared before any test, so a FALSE result never leaves IDs from an earlier call in the
    // array.
    sensorIDs.RemoveAll();
    CXmlPropertyCategory* pMap = FindPropertyCategory(kSensorMap);
    CXmlProperty* pSensorID = PropertyOf(pMap, kSensorID);
    CXmlProperty* pGroupIndex = PropertyOf(pMap, kGroupIndex);
    // A missing sensor map makes both properties NULL, so this test also covers pMap, which is
    // used below.
    if (pSensorID == nullptr || pGroupIndex == nullptr) return FALSE;

    BOOL result = TRUE;
    const int count = pMap->GetInstanceCount();
    for (int i = 0; i < count; ++i) {
        // Declared inside the loop so that each pass starts with an empty value and frees its own.
        CScopedVariant index;
        // An unreadable group index makes the result FALSE whatever group was meant, while an ID
        // is checked only in rows of the requested group. For group 1, the rows (A,1),
        // (B,unreadable), (C,1) give A and C with FALSE.
        if (!pGroupIndex->GetInstanceValue(i, &index) || index.Get().vt != VT_I4) {
            result = FALSE;
            continue;
        }
        if (index.Get().lVal != group) continue;
        CScopedVariant id;
        if (!pSensorID->GetInstanceValue(i, &id) || id.Get().vt != VT_BSTR) {
            result = FALSE;
            continue;
        }
        sensorIDs.Add(BSTRToCString(id.Get().bstrVal));
    }
    return result;
}

BOOL CRecordingGroupsConfig::AddSensorMapEntry(int group, const CString& sensorID)
{
    CXmlPropertyCategory* pMap = FindPropertyCategory(kSensorMap);
    CXmlProperty* pSensorID = PropertyOf(pMap, kSensorID);
    CXmlProperty* pGroupIndex = PropertyOf(pMap, kGroupIndex);
    if (pSensorID == nullptr || pGroupIndex == nullptr) return FALSE;

    // The old count is the number of the new row: three rows fill 0 to 2, so the new one is 3. The
    // count is raised first so that the row exists when it is written. Existing rows are not
    // searched, so one sensor can be added more than once.
    const int n = pMap->GetInstanceCount();
    pMap->SetInstanceCount(n + 1, TRUE);
    const BOOL idSet = pSensorID->SetInstanceValue(n, sensorID, TRUE);
    CScopedVariant index;
    // The readers here accept only VT_I4 as a group index, so the type is set explicitly.
    index.Get().vt = VT_I4;
    index.Get().lVal = group;
    const BOOL indexSet = pGroupIndex->SetInstanceVariant(n, &index, TRUE);
    return idSet && indexSet ? TRUE : FALSE;
}

BOOL CRecordingGroupsConfig::SetSensorMapGroupIndex(const CString& sensorID, int group)
{
    CXmlPropertyCategory* pMap = FindPropertyCategory(kSensorMap);
    CXmlProperty* pSensorID = PropertyOf(pMap, kSensorID);
    CXmlProperty* pGroupIndex = PropertyOf(pMap, kGroupIndex);
    if (pSensorID == nullptr || pGroupIndex == nullptr) return FALSE;

    const int count = pMap->GetInstanceCount();
    for (int i = 0; i < count; ++i) {
        CXmlPropertyInstance* pInstance = pSensorID->GetInstance(i);
        // IDs are compared as text, and the first match ends the search even when its group index
        // turns out to be unusable.
        if (pInstance == nullptr || pInstance->ValueToString() != sensorID) continue;
        CScopedVariant index;
        if (!pGroupIndex->GetInstanceValue(i, &index) || index.Get().vt != VT_I4) return FALSE;
        // Only the number changes; the VT_I4 type just checked is written back with it.
        index.Get().lVal = group;
        return pGroupIndex->SetInstanceVariant(i, &index, TRUE);
    }
    return FALSE;
}

BOOL CRecordingGroupsConfig::RemoveSensorMapEntry(const CString& sensorID, int group)
{
    CXmlPropertyCategory* pMap = FindPropertyCategory(kSensorMap);
    CXmlProperty* pSensorID = PropertyOf(pMap, kSensorID);
    CXmlProperty* pGroupIndex = PropertyOf(pMap, kGroupIndex);
    if (pSensorID == nullptr || pGroupIndex == nullptr || !pMap->IsMultiInstance()) return FALSE;

    const int count = pMap->GetInstanceCount();
    int found = -1;
    for (int i = 0; i < count; ++i) {
        CXmlPropertyInstance* pInstance = pSensorID->GetInstance(i);
        CScopedVariant index;
        if (pInstance == nullptr || pInstance->ValueToString() != sensorID) continue;
        if (!pGroupIndex->GetInstanceValue(i, &index) || index.Get().vt != VT_I4 || index.Get().lVal != group)
            continue;
        // The search goes on after a match, so the last one wins: with rows (S,0), (S,1), (S,0),
        // removing S from group 0 picks row 2.
        found = i;
    }
    if (found < 0) return FALSE;
    // Every property of the category moves its later values down one place.
    for (int p = 0; p < pMap->GetChildCount(); ++p) {
        CXmlProperty* pProperty = pMap->GetProperty(p);
        if (pProperty == nullptr) continue;
        // With rows A, B, C, D and found = 1, C moves to row 1 and D to row 2. When the last row
        // is the one removed, nothing moves. All properties are shifted, not just the two
        // searched, or the remaining rows would mix values of different sensors.
        for (int j = found; j + 1 < count; ++j) {
            CScopedVariant next;
            if (pProperty->GetInstanceValue(j + 1, &next)) pProperty->SetInstanceVariant(j, &next, TRUE);
        }
    }
    // Comes last because the shift still reads the old last row, which is a surplus copy
    // afterwards.
    return pMap->SetInstanceCount(count - 1, TRUE);
}
