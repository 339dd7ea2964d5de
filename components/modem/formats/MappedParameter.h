// One configured value source of a data-output format: which sensor and parameter it takes, the
// parameter's description from the sensor information, and its value in the record being formatted.
#pragma once

#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlDataParameters.h"

class CMappedParameter {
public:
    // The meta-data kind of a parameter taken from a profile cell.
    static constexpr LONG kProfileCellKind = 4;

    CMappedParameter(const CString& sensorID, LONG key);
    CMappedParameter(const CString& sensorID, LONG key, const CString& alias, LONG decimals);
    virtual ~CMappedParameter();
    CMappedParameter(const CMappedParameter&) = delete;
    CMappedParameter& operator=(const CMappedParameter&) = delete;

    // A deep copy of the value, with its status and time offset.
    void SetValue(const VARIANT* pValue, BYTE status, double timeOffset);
    // VT_EMPTY, status 0, time offset 0.
    void ClearValue();

    // VT_I2, VT_I4, VT_R4, VT_R8, VT_BOOL (non-zero 1.0) and VT_UI1 give TRUE and the number; any
    // other type FALSE with *pValue unchanged.
    BOOL GetValueAsDouble(double& value) const;
    // The value's text: VT_R4 "%.8g", VT_R8 "%.16g", VT_I1, VT_I2, VT_I4, VT_UI1, VT_UI2 "%d",
    // VT_UI4 "%u", VT_BOOL "true" only for VARIANT_TRUE; any other type "" and FALSE.
    BOOL FormatValue(CString& text) const;
    CString GetValueText() const;

    const CString& GetSensorID() const { return m_strSensorID; }
    LONG GetKey() const { return m_lKey; }
    CXmlParameter& GetMetaData() { return m_MetaData; }
    const CXmlParameter& GetMetaData() const { return m_MetaData; }
    const VARIANT* GetValue() const { return &m_vValue; }
    BYTE GetStatusCode() const { return m_bStatusCode; }
    double GetTimeOffset() const { return m_dTimeOffset; }
    const CString& GetAlias() const { return m_strAlias; }
    LONG GetDecimals() const { return m_lDecimals; }
    LONG GetMetaDataKind() const { return m_lMetaDataKind; }
    void SetMetaDataKind(LONG kind) { m_lMetaDataKind = kind; }
    const CString& GetLabel() const { return m_strLabel; }
    void SetLabel(const CString& label) { m_strLabel = label; }

    // Copies ID, Descr, Type, Unit, Format, RangeMin, RangeMax, Disabled, ForwardDisabled and
    // FillValue of a parameter declaration into the meta data; TimeOffsetSupport is cleared.
    void CopyMetaData(const CXmlParameter& from);

private:
    CString m_strSensorID;
    LONG m_lKey;
    CXmlParameter m_MetaData;
    VARIANT m_vValue;
    BYTE m_bStatusCode = 0;
    double m_dTimeOffset = 0.0;
    CString m_strAlias;
    LONG m_lDecimals = -1;
    LONG m_lMetaDataKind = 0;
    CString m_strLabel;
};
