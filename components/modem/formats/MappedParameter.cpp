/*
 * Holds one sensor value as a VARIANT owned by the object, together with its status and time
 * offset, and turns it into a number or text by switching on the type tag. SetValue and ClearValue
 * release the old content before the new state is written, and the conversions leave the object
 * unchanged. The two conversions accept different types: VT_I1, VT_UI2 and VT_UI4 have a text but
 * give no number.
 */
#include "components/modem/formats/MappedParameter.h"

#include <charconv>

CMappedParameter::CMappedParameter(const CString& sensorID, LONG key)
    : m_strSensorID(sensorID), m_lKey(key), m_MetaData(CString()) {
    // VARIANT has no constructor, and VariantClear reads the type tag, so the tag must be valid
    // before the first SetValue, ClearValue or destructor call.
    VariantInit(&m_vValue);
}

CMappedParameter::CMappedParameter(const CString& sensorID, LONG key, const CString& alias, LONG decimals)
    : CMappedParameter(sensorID, key) {
    m_strAlias = alias;
    m_lDecimals = decimals;
}

CMappedParameter::~CMappedParameter() { VariantClear(&m_vValue); }

void CMappedParameter::SetValue(const VARIANT* pValue, BYTE status, double timeOffset) {
    VariantClear(&m_vValue);
    // After a failed copy the value is set to VT_EMPTY, and a null pValue leaves it empty too;
    // status and time offset are taken in both cases. pValue must not be this object's own
    // GetValue(), which has just been cleared.
    if (pValue != nullptr && VariantCopy(&m_vValue, pValue) != S_OK) VariantInit(&m_vValue);
    m_bStatusCode = status;
    m_dTimeOffset = timeOffset;
}

void CMappedParameter::ClearValue() {
    VariantClear(&m_vValue);
    m_bStatusCode = 0;
    m_dTimeOffset = 0.0;
}

BOOL CMappedParameter::GetValueAsDouble(double& value) const {
    switch (m_vValue.vt) {
        case VT_I2: value = m_vValue.iVal; return TRUE;
        case VT_I4: value = m_vValue.lVal; return TRUE;
        case VT_R4: value = m_vValue.fltVal; return TRUE;
        case VT_R8: value = m_vValue.dblVal; return TRUE;
        case VT_BOOL: value = m_vValue.boolVal != 0 ? 1.0 : 0.0; return TRUE;
        case VT_UI1: value = m_vValue.bVal; return TRUE;
        default: return FALSE;
    }
}

namespace {

// The "%.<precision>g" text of the value (to_chars writes exactly what printf writes in the C
// locale, without printf's cost: a record formats hundreds of values).
void SetGeneralNumberText(CString& text, double value, int precision) {
    // Ample room: with at most 16 digits, a sign, a point and an exponent such as e-308, the text
    // stays below 30 characters, so to_chars cannot run out of space.
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision).ptr;
    text.str().assign(digits, static_cast<size_t>(end - digits));
}

}  // namespace

BOOL CMappedParameter::FormatValue(CString& text) const {
    switch (m_vValue.vt) {
        // Eight digits hide the noise of widening a float: 0.1f gives "0.1" here, while 16 digits
        // would give "0.1000000014901161".
        case VT_R4: SetGeneralNumberText(text, static_cast<double>(m_vValue.fltVal), 8); return TRUE;
        case VT_R8: SetGeneralNumberText(text, m_vValue.dblVal, 16); return TRUE;
        case VT_I1: text.Format("%d", static_cast<int>(static_cast<signed char>(m_vValue.cVal))); return TRUE;
        case VT_I2: text.Format("%d", static_cast<int>(m_vValue.iVal)); return TRUE;
        case VT_I4: text.Format("%d", static_cast<int>(m_vValue.lVal)); return TRUE;
        case VT_UI1: text.Format("%d", static_cast<int>(m_vValue.bVal)); return TRUE;
        case VT_UI2: text.Format("%d", static_cast<int>(m_vValue.uiVal)); return TRUE;
        case VT_UI4: text.Format("%u", static_cast<unsigned>(m_vValue.ulVal)); return TRUE;
        case VT_BOOL: text = m_vValue.boolVal == VARIANT_TRUE ? "true" : "false"; return TRUE;
        default: text.Empty(); return FALSE;
    }
}

CString CMappedParameter::GetValueText() const {
    CString text;
    // The result can be ignored because FormatValue empties the text for a type it does not
    // handle.
    FormatValue(text);
    return text;
}

void CMappedParameter::CopyMetaData(const CXmlParameter& from) {
    m_MetaData.SetID(from.GetID());
    m_MetaData.SetDescr(from.GetDescr());
    m_MetaData.SetType(from.GetType());
    m_MetaData.SetUnit(from.GetUnit());
    m_MetaData.SetFormat(from.GetFormat());
    m_MetaData.SetRangeMin(from.GetRangeMin());
    m_MetaData.SetRangeMax(from.GetRangeMax());
    m_MetaData.SetDisabled(from.IsDisabled());
    m_MetaData.SetForwardDisabled(from.IsForwardDisabled());
    m_MetaData.SetFillValue(from.GetFillValue());
    m_MetaData.SetTimeOffsetSupport(FALSE);
}
