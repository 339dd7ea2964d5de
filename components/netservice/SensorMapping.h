// The road-weather quantities: one mapping object per tag ("TEMPL1", "VINDS1", ...) links the tag
// to a sensor parameter of the group records, screens its values (limits and leap test), evaluates
// the alarm thresholds and keeps the value and its 16-bit status word for the record line.
//
//   CLeapTestFilter   screens the samples of an array parameter (limits, jumps, 70 % survivors)
//   CAlarmEvaluator   threshold and stuck-value checks of one value
//   CMappedValue      the value of one sensor parameter with its filter and evaluator
//   CSensorMapping    one tag; the variants below for tags of several values or derived values
//
// The mappings have no lock of their own: the road-weather service holds its mapping lock around
// every use (its event thread delivers records, its socket thread applies the server's settings).
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "components/netservice/OpcSettings.h"
#include "components/netservice/TextLogFile.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CNodeConfigReader;
class CXmlSensorInformation;

// Milliseconds from the default time (2001-01-01T00:00:00.000): the filters and the alarm history
// reckon with these.
LONGLONG MsFromDefaultTime(const CSystemTime& time);

// Status word bits of a quantity.
enum : WORD {
    MAPPING_STATUS_INVALID = 0x0001,
    MAPPING_STATUS_BLOCKED = 0x0002,
    MAPPING_STATUS_HIGH_CRITICAL = 0x0004,
    MAPPING_STATUS_LOW_CRITICAL = 0x0008,
    MAPPING_STATUS_NO_VALUE = 0x0080,
    MAPPING_STATUS_AREA_CRITICAL = 0x0100,
    MAPPING_STATUS_AREA_BLOCKED = 0x0200,
};

class CLeapTestFilter {
public:
    static constexpr double kValidRatio = 0.7;

    CLeapTestFilter(const COpcSensorSetting* pSettings, CTextLogFile* pLog);

    // TRUE when at least 70 % of the samples survive; the samples are spread evenly over the
    // period that ends at timeEnd (the last one at timeEnd).
    BOOL Filter(const std::vector<float>& samples, const CSystemTime& timeEnd, double dPeriodSeconds);
    double GetMean() const { return m_dMean; }
    // FALSE when the current sample jumps more than dLeap from the last one within dLeapTime minutes.
    // Times in milliseconds from the default time (2001-01-01).
    BOOL IsLeap(double lastValue, LONGLONG lastMs, double value, LONGLONG ms, double dLeapTime, double dLeap);

private:
    const COpcSensorSetting* m_pSettings;
    CTextLogFile* m_pLog;
    double m_dLastValue = 0.0;
    LONGLONG m_llLastMs = 0;  // the default time until the first sample
    double m_dMean = 0.0;
};

class CAlarmEvaluator {
public:
    // The longest delay of the stuck-value check, in minutes (a week). The server may set any
    // number; a longer delay is checked over this span, so a value that has not moved for a week
    // raises its alarm whatever the setting says.
    static constexpr int kMaxDelayMinutes = 10080;
    // The history holds what the longest delay needs and no more. The service takes at most one
    // record a minute, at any second of it: the entries of kMaxDelayMinutes + 2 minutes always
    // span kMaxDelayMinutes, those of one minute less may fall short by up to a minute.
    static constexpr size_t kMaxHistory = kMaxDelayMinutes + 2;
    static constexpr double kTolerancePercent = 0.05;

    CAlarmEvaluator(const COpcSensorSetting* pSettings, CTextLogFile* pLog);
    // The alarm bits of the value at the record time; each alarm is written to the log.
    WORD Evaluate(double value, const CSystemTime& time);
    size_t GetHistorySize() const { return m_History.size(); }

private:
    BOOL IsStuck();
    void WriteLine(const char* format);

    const COpcSensorSetting* m_pSettings;
    CTextLogFile* m_pLog;
    std::deque<std::pair<double, LONGLONG>> m_History;  // value, ms from the default time
};

class CMappedValue {
public:
    CMappedValue(const COpcSensorSetting* pSettings, CTextLogFile* pLog);
    virtual ~CMappedValue();

    virtual void ResetForRecord(const CSystemTime& time);
    // Looks the parameter up in the sensor's values; FALSE when it is absent or refused.
    virtual BOOL TakeValues(CSensorDataValues* pValues, BOOL bAlarms);
    virtual BOOL StoreValue(float fValue, BOOL bAlarms);
    virtual BOOL StoreValueAndStatus(float fValue, long lStatus);
    virtual BOOL TakeArrayValue(CParameterValue* pValue, BOOL bAlarms);
    virtual BOOL TakeScalarValue(CParameterValue* pValue, BOOL bAlarms);

    // The numbers of an array parameter of a numeric element type; FALSE for anything else.
    static BOOL ArraySamples(const VARIANT* pValue, std::vector<float>* pSamples);
    // A numeric scalar (VT_I2, VT_I4, VT_R4, VT_R8); FALSE for anything else.
    static BOOL ScalarNumber(const VARIANT* pValue, float* pNumber);

    LONG m_lParameterID = -1;
    BOOL m_bHasValue = FALSE;
    float m_fValue = 0.0f;
    CSystemTime m_Time;
    long m_lStatus = 1;

protected:
    const COpcSensorSetting* m_pSettings;
    CTextLogFile* m_pLog;
    CLeapTestFilter m_Filter;
    CAlarmEvaluator m_Alarms;
};

class CSensorMapping {
public:
    CSensorMapping(CTextLogFile* pLog, const CString& tag, const CString& parameterName, const CString& minValue,
                   const CString& maxValue, const CString& leapValue, const CString& leapTime);
    virtual ~CSensorMapping();
    CSensorMapping(const CSensorMapping&) = delete;
    CSensorMapping& operator=(const CSensorMapping&) = delete;

    virtual float GetValue();
    virtual BOOL LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pSensorInformation);
    virtual void GetDrclText(CString& strField);
    virtual WORD GetStatus();
    virtual BOOL SetBlockFlags(long lMask);
    virtual void DeliverValues(CGroupDataValues* pRecord);
    virtual void TimeAdjustmentCommitted(LONGLONG i64AdjustMs);
    virtual void BeginRecord(const CSystemTime& time);
    virtual BOOL TakeRecordValues(CSensorDataValues* pValues);
    virtual WORD GetAlarmStatus();
    virtual void GetStatusText(CString& strText);
    virtual void GetValueText(CString& strText);

    // The server's settings command: block code and the twelve limit texts (OPC_LIMIT_COUNT);
    // builds the limits answer. *pbChanged when a block flag or a limit changed.
    void ApplySettings(CString& strReply, const CString& strBlockCode, const CString* limits, BOOL* pbChanged);

    const CString& GetTag() const { return m_strTag; }
    COpcSensorSetting& GetSettings() { return m_Settings; }
    BOOL IsMapped() const { return m_bMapped; }
    void SetMappedFlag(BOOL bMapped) { m_bMapped = bMapped; }
    BOOL HasValue() const { return m_bHasValue; }
    const CString& GetSensorID() const { return m_strSensorID; }

protected:
    // The configuration reads of the mapping category.
    static BOOL ReadText(CNodeConfigReader* pConfig, const CString& name, CString* pValue);
    static BOOL ReadLong(CNodeConfigReader* pConfig, const CString& name, LONG* pValue);
    static BOOL ReadBool(CNodeConfigReader* pConfig, const CString& name, BOOL* pValue);
    // TRUE when the installed sensor has the parameter.
    static BOOL SensorHasParameter(CXmlSensorInformation* pInfo, const CString& sensorID, LONG parameterID);
    // Not mapped: sensor ID "0", the value's parameter ID -1.
    void Unmap();
    // "%0.2f\t%d" of a value, "NI\t1" when not mapped, "NA\t1" without value.
    CString ValueField(const CMappedValue& value, const char* format, WORD status) const;

    COpcSensorSetting m_Settings;
    CString m_strTag;
    CString m_strParameterName;
    CString m_strSensorID = "0";
    BOOL m_bMapped = FALSE;
    CString m_strBlockCode;
    BOOL m_bHasValue = FALSE;
    CTextLogFile* m_pLog;
    std::unique_ptr<CMappedValue> m_pValue;
};

// DUGG1: the dew point from TEMPL1 and RH1.
class CDewPointMapping : public CSensorMapping {
public:
    explicit CDewPointMapping(CTextLogFile* pLog);
    BOOL LoadMapping(CNodeConfigReader*, CXmlSensorInformation*) override { return TRUE; }
    BOOL TakeRecordValues(CSensorDataValues*) override { return TRUE; }
    void SetMapped(BOOL bMapped) { m_bMapped = bMapped ? TRUE : FALSE; }
    BOOL SetDewPoint(float fTemperature, long lTemperatureStatus, float fHumidity, long lHumidityStatus);
    // The Magnus formula (water constants at or above 0 degrees, ice constants below).
    static double DewPoint(double temperature, double humidity);
};

// TEMPI1: the main-board temperature of the record's system parameters (parameter 6).
class CCabinetTemperatureMapping : public CSensorMapping {
public:
    explicit CCabinetTemperatureMapping(CTextLogFile* pLog);
    BOOL LoadMapping(CNodeConfigReader*, CXmlSensorInformation*) override;
    void DeliverValues(CGroupDataValues* pRecord) override;
};

// NETT1: mains failure and earth fault.
class CPowerStatusMapping : public CSensorMapping {
public:
    explicit CPowerStatusMapping(CTextLogFile* pLog);
    BOOL LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) override;
    void BeginRecord(const CSystemTime& time) override;
    BOOL TakeRecordValues(CSensorDataValues* pValues) override;
    WORD GetStatus() override;
    void GetDrclText(CString& strField) override;
    BOOL SetBlockText(const CString& strCode);

private:
    LONG m_lPowerFailureID = -1;
    LONG m_lEarthFaultID = -1;
    long m_lPowerFailure = -1;
    long m_lEarthFault = -1;
    BOOL m_bPowerFailureBlocked = FALSE;
    BOOL m_bEarthFaultBlocked = FALSE;
};

// NEDB1: precipitation (five values and the intensity derived from the accumulation).
class CPrecipitationMapping : public CSensorMapping {
public:
    enum { VISIBILITY, INTENSITY, ACCUMULATED, STATUS_CODE, TYPE, VALUE_COUNT };
    explicit CPrecipitationMapping(CTextLogFile* pLog);
    float GetValue() override { return 0.0f; }
    BOOL LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) override;
    void GetDrclText(CString& strField) override;
    WORD GetStatus() override;
    BOOL SetBlockFlags(long lMask) override;
    void TimeAdjustmentCommitted(LONGLONG i64AdjustMs) override;
    void BeginRecord(const CSystemTime& time) override;
    BOOL TakeRecordValues(CSensorDataValues* pValues) override;
    void GetValueText(CString& strText) override { strText = "NA"; }
    void GetStatusCodeText(CString& strText);
    void GetVisibilityText(CString& strText);

private:
    std::vector<std::unique_ptr<CMappedValue>> m_Values;
    float m_fPreviousAccumulated = 0.0f;
    CSystemTime m_PreviousTime;
    float m_fDerivedIntensity = 0.0f;
    BOOL m_bDerivedValid = FALSE;
};

// STRL1: radiation, reported as not installed.
class CRadiationMapping : public CSensorMapping {
public:
    explicit CRadiationMapping(CTextLogFile* pLog);
    void GetDrclText(CString& strField) override { strField = "NI\t1\tNI\t1\tNI\t1\tNI\t1\tNI\t1"; }
};

// VEGTILST1: road condition; the class bit comes from the code's last decimal digit.
class CRoadConditionMapping : public CSensorMapping {
public:
    explicit CRoadConditionMapping(CTextLogFile* pLog);
    BOOL TakeRecordValues(CSensorDataValues* pValues) override;
    void GetDrclText(CString& strField) override;
    static WORD ClassBit(long code);
};

// The value of SNODYBDE1: a distance turned into a snow depth, optionally corrected for the air
// temperature.
class CSnowDepthValue : public CMappedValue {
public:
    CSnowDepthValue(const COpcSensorSetting* pSettings, CTextLogFile* pLog);
    BOOL TakeArrayValue(CParameterValue* pValue, BOOL bAlarms) override;
    BOOL TakeScalarValue(CParameterValue* pValue, BOOL bAlarms) override;
    void SetAirTemperature(float fTemperature, long lStatus);
    // The depth in metres of a measured distance; FALSE when it cannot be computed.
    BOOL Depth(double distance, double* pDepth) const;

    BOOL m_bCorrection = FALSE;
    BOOL m_bTemperatureValid = FALSE;
    float m_fAirTemperature = 0.0f;
};

class CSnowDepthMapping : public CSensorMapping {
public:
    explicit CSnowDepthMapping(CTextLogFile* pLog);
    BOOL LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) override;
    void GetDrclText(CString& strField) override;
    CSnowDepthValue* GetSnowValue() { return static_cast<CSnowDepthValue*>(m_pValue.get()); }
    BOOL IsCorrectionEnabled() { return GetSnowValue()->m_bCorrection; }
};

// VINDS1 and VINDR1: a mean and a gust value.
class CWindMapping : public CSensorMapping {
public:
    CWindMapping(CTextLogFile* pLog, const CString& tag, const CString& meanName, const CString& gustName,
                 const CString& minValue, const CString& maxValue, const CString& leapValue,
                 const CString& leapTime, BOOL bDirection);
    float GetValue() override { return 0.0f; }
    BOOL LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) override;
    void GetDrclText(CString& strField) override;
    void BeginRecord(const CSystemTime& time) override;
    BOOL TakeRecordValues(CSensorDataValues* pValues) override;
    WORD GetAlarmStatus() override;
    void GetValueText(CString& strText) override { strText = "NA"; }

protected:
    CString m_strGustName;
    BOOL m_bDirection;
    std::unique_ptr<CMappedValue> m_pGust;
};

class CWindSpeedMapping : public CWindMapping {
public:
    explicit CWindSpeedMapping(CTextLogFile* pLog);
    BOOL GetSpeed(float* pSpeed);
    BOOL GetGust(float* pGust);
};

class CWindDirectionMapping : public CWindMapping {
public:
    explicit CWindDirectionMapping(CTextLogFile* pLog);
    void SetCalm(BOOL bCalm, BOOL bGustCalm);
};
