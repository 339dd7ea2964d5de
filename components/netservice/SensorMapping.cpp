/*
 * Turns the records of a recorder group into the value and status word of one road-weather
 * quantity. DeliverValues clears the previous result, looks up the mapped sensor and lets
 * CMappedValue read its parameter: a single number is taken as it is, an array is reduced to a
 * mean by the leap test. Both then pass the alarm checks, and GetStatus joins the alarm bits with
 * the mapping and block flags. The limits are read from the shared settings object for every
 * value, so changed limits count from the next value on.
 */
#include "components/netservice/SensorMapping.h"

#include <algorithm>
#include <cmath>

#include "clients/NodeConfigReader.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace {

// The configuration category and property category of the mapping properties.
constexpr LONG kMappingConfigCategory = 2;
const char* const kMappingCategory = "Sensor Mapping";

// Whole seconds (to the nearest second) of a span of milliseconds, as minutes.
double Minutes(LONGLONG ms) { return static_cast<double>(std::llround(static_cast<double>(ms) / 1000.0)) / 60.0; }

// The log is optional: without one the checks work the same and write nothing.
void WriteQualityLine(CTextLogFile* pLog, CString text) {
    if (pLog != nullptr) pLog->Write(text, TRUE, FALSE);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Leap test

LONGLONG MsFromDefaultTime(const CSystemTime& time) { return time.DiffMs(CSystemTime::GetDefaultTime()); }

CLeapTestFilter::CLeapTestFilter(const COpcSensorSetting* pSettings, CTextLogFile* pLog)
    : m_pSettings(pSettings), m_pLog(pLog) {}

// Checks the samples of one period and leaves the mean of the accepted ones for GetMean. That mean
// is meant for use only after TRUE, since a refused or empty period may leave an older one in
// place.
BOOL CLeapTestFilter::Filter(const std::vector<float>& samples, const CSystemTime& timeEnd, double dPeriodSeconds) {
    const int count = static_cast<int>(samples.size());
    if (count <= 0) return FALSE;
    double minValue = 0, maxValue = 0, leapValue = 0, leapTime = 0;
    const BOOL hasMin = m_pSettings->GetLimit(OPC_MIN_VALUE, &minValue);
    const BOOL hasMax = m_pSettings->GetLimit(OPC_MAX_VALUE, &maxValue);
    // The leap test needs both limits; with only one of them set, just the range is checked.
    const BOOL hasLeap =
        m_pSettings->GetLimit(OPC_LEAP_VALUE, &leapValue) && m_pSettings->GetLimit(OPC_LEAP_TIME, &leapTime);
    const double periodMs = dPeriodSeconds * 1000.0;
    const LONGLONG start = MsFromDefaultTime(timeEnd) - std::llround(periodMs);
    const double stepMs = periodMs / count;
    int survivors = 0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        // The samples are spread evenly and the last one falls on timeEnd. Four samples in 60
        // seconds give a step of 15000 ms and lie 15, 30, 45 and 60 seconds after start.
        const LONGLONG time = start + std::llround(stepMs * (i + 1));
        const double value = samples[i];
        // A sample out of range is not remembered, so the next one is compared with the last
        // sample inside the range.
        if (hasMin && value < minValue) continue;
        if (hasMax && value > maxValue) continue;
        // IsLeap answers TRUE for a sample that may be kept.
        const BOOL accepted = !hasLeap || IsLeap(m_dLastValue, m_llLastMs, value, time, leapTime, leapValue);
        // A rejected sample still becomes the reference, so a lasting step costs one sample. With
        // a leap limit of 5 and samples 10, 20, 21 close together, 20 is dropped and 21 is
        // accepted against 20. The reference also carries over to the next period.
        m_dLastValue = value;
        m_llLastMs = time;
        if (!accepted) continue;
        ++survivors;
        sum += value;
    }
    if (survivors > 0) m_dMean = sum / survivors;
    // The share is taken of all samples, so those out of range count against the period just like
    // leaps. With the 70 % named in the log text, 6 of 10 are too few and 8 are enough.
    if (static_cast<double>(survivors) / count < kValidRatio) {
        CString text;
        text.Format("%s\tNumber of valid samples after leap test is less than 70%% of all values\r\n",
                    m_pSettings->GetSettingName().GetString());
        WriteQualityLine(m_pLog, text);
        return FALSE;
    }
    return TRUE;
}

// Accepts a small difference at any time and a large one only after enough time. With a leap of 5
// and a leap time of 1 minute, going from 10 to 20 is rejected after 30 seconds (0.5 minutes) and
// accepted after 60.
BOOL CLeapTestFilter::IsLeap(double lastValue, LONGLONG lastMs, double value, LONGLONG ms, double dLeapTime,
                             double dLeap) {
    const double diff = std::fabs(value - lastValue);
    if (diff <= dLeap) return TRUE;
    // The absolute value lets a time that went backwards count by its distance.
    const double minutes = std::fabs(Minutes(ms - lastMs));
    if (minutes >= dLeapTime) return TRUE;
    CString text;
    text.Format("%s\tRejected because of leap, Val1: %f, Val2: %f, Diff time in minutes: %f LeapTime: %f, "
                "DiffValue: %f, Leap: %f \r\n",
                m_pSettings->GetSettingName().GetString(), lastValue, value, minutes, dLeapTime, diff, dLeap);
    WriteQualityLine(m_pLog, text);
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Alarms

CAlarmEvaluator::CAlarmEvaluator(const COpcSensorSetting* pSettings, CTextLogFile* pLog)
    : m_pSettings(pSettings), m_pLog(pLog) {}

void CAlarmEvaluator::WriteLine(const char* format) {
    CString text;
    text.Format(format, m_pSettings->GetSettingName().GetString());
    WriteQualityLine(m_pLog, text);
}

WORD CAlarmEvaluator::Evaluate(double value, const CSystemTime& time) {
    // Added before the checks, so IsStuck sees the current value as the newest entry. Only values
    // that reach Evaluate enter the history; refused ones leave no trace in it.
    m_History.emplace_back(value, MsFromDefaultTime(time));
    while (m_History.size() > kMaxHistory) m_History.pop_front();
    WORD status = 0;
    double limit = 0;
    // A value equal to the limit already raises the alarm, here and in the three checks below. A
    // limit that is not set raises none.
    if (m_pSettings->GetLimit(OPC_LOW_CRITICAL, &limit) && value <= limit) {
        status |= MAPPING_STATUS_LOW_CRITICAL;
        WriteLine("%s\tAlarm Low critical Value\r\n");
    }
    if (m_pSettings->GetLimit(OPC_HIGH_CRITICAL, &limit) && value >= limit) {
        status |= MAPPING_STATUS_HIGH_CRITICAL;
        WriteLine("%s\tAlarm High critical value\r\n");
    }
    if (m_pSettings->GetLimit(OPC_AREA_LOW_CRITICAL, &limit) && value <= limit) {
        status |= MAPPING_STATUS_AREA_CRITICAL;
        WriteLine("%s\tAlarm Low area critical value\r\n");
    }
    // Both area limits set the same bit, so only the log line tells which of them was reached.
    if (m_pSettings->GetLimit(OPC_AREA_HIGH_CRITICAL, &limit) && value >= limit) {
        status |= MAPPING_STATUS_AREA_CRITICAL;
        WriteLine("%s\tAlarm High area critical value\r\n");
    }
    if (IsStuck()) {
        status |= MAPPING_STATUS_INVALID;
        WriteLine("%s\tAlarm Erronrous Error\r\n");
    }
    return status;
}

// Reports a series that has hardly moved for the configured delay in minutes. Without that limit,
// or with fewer than two values, nothing is reported.
BOOL CAlarmEvaluator::IsStuck() {
    double delay = 0;
    if (!m_pSettings->GetLimit(OPC_ERRONEOUS_ERROR_DELAY, &delay) || m_History.size() < 2) return FALSE;
    delay = std::min(delay, static_cast<double>(kMaxDelayMinutes));
    const LONGLONG newest = m_History.back().second;
    // Until the history spans the whole delay there is too little to judge.
    if (Minutes(newest - m_History.front().second) < delay) return FALSE;
    // Keeps only the last delay minutes. With a delay of 10 and a value each minute, the value of
    // minute 0 is dropped at minute 11, and 11 entries remain.
    const LONGLONG cutoff = newest - std::llround(delay * 60000.0);
    while (!m_History.empty() && m_History.front().second < cutoff) m_History.pop_front();
    // After a gap the newest value may be alone: with values at minutes 0 and 30 and a delay of
    // 10, the cutoff is minute 20.
    if (m_History.size() < 2) return FALSE;
    // The oldest value kept is the centre of the band that all others must stay in. For a
    // reference of 0 the band has no width, so only a series of exact zeros counts.
    const double reference = m_History.front().first;
    // The tolerance follows the size of the value, so series below zero are checked as well.
    const double tolerance = kTolerancePercent * std::fabs(reference) * 0.01;
    double low = reference, high = reference;
    for (const auto& entry : m_History) {
        low = std::min(low, entry.first);
        high = std::max(high, entry.first);
    }
    return high <= reference + tolerance && low >= reference - tolerance;
}

// ---------------------------------------------------------------------------------------------
// One value

CMappedValue::CMappedValue(const COpcSensorSetting* pSettings, CTextLogFile* pLog)
    : m_Time(CSystemTime::GetDefaultTime()),
      m_pSettings(pSettings),
      m_pLog(pLog),
      m_Filter(pSettings, pLog),
      m_Alarms(pSettings, pLog) {}

CMappedValue::~CMappedValue() = default;

// Has to run before TakeValues, because the leap test and the alarm history use m_Time. Status 1
// stays in place when the record brings no usable value.
void CMappedValue::ResetForRecord(const CSystemTime& time) {
    m_Time = time;
    m_bHasValue = FALSE;
    m_fValue = 0.0f;
    m_lStatus = 1;
}

BOOL CMappedValue::TakeValues(CSensorDataValues* pValues, BOOL bAlarms) {
    if (pValues == nullptr) return FALSE;
    CParameterValue* parameter = pValues->LookupParameter(m_lParameterID);
    if (parameter == nullptr) return FALSE;
    // The array flag is a bit beside the element type, so it is tested with a mask and not by
    // comparing vt.
    if ((parameter->GetValue()->vt & VT_ARRAY) != 0) return TakeArrayValue(parameter, bAlarms);
    return TakeScalarValue(parameter, bAlarms);
}

BOOL CMappedValue::StoreValue(float fValue, BOOL bAlarms) {
    m_fValue = fValue;
    // Without bAlarms the status is 0 and the value does not enter the alarm history.
    m_lStatus = bAlarms ? m_Alarms.Evaluate(fValue, m_Time) : 0;
    m_bHasValue = TRUE;
    return TRUE;
}

// Bypasses Evaluate: the caller supplies the status, and the alarm history stays as it is.
BOOL CMappedValue::StoreValueAndStatus(float fValue, long lStatus) {
    m_fValue = fValue;
    m_lStatus = lStatus;
    m_bHasValue = TRUE;
    return TRUE;
}

// The type must match exactly, so a by-reference variant is refused. For infinity or NaN the
// result is FALSE although the number was written, so it counts only after TRUE.
BOOL CMappedValue::ScalarNumber(const VARIANT* pValue, float* pNumber) {
    switch (pValue->vt) {
    case VT_I2: *pNumber = static_cast<float>(pValue->iVal); return TRUE;
    case VT_I4: *pNumber = static_cast<float>(pValue->lVal); return TRUE;
    case VT_R4: *pNumber = pValue->fltVal; return std::isfinite(pValue->fltVal) ? TRUE : FALSE;
    case VT_R8: *pNumber = static_cast<float>(pValue->dblVal); return std::isfinite(pValue->dblVal) ? TRUE : FALSE;
    default: return FALSE;
    }
}

// All or nothing: an unknown element type or a single infinite or NaN element empties the result
// and gives FALSE.
BOOL CMappedValue::ArraySamples(const VARIANT* pValue, std::vector<float>* pSamples) {
    pSamples->clear();
    if ((pValue->vt & VT_ARRAY) == 0 || pValue->parray == nullptr) return FALSE;
    SAFEARRAY* array = pValue->parray;
    VARTYPE type = VT_EMPTY;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type))) return FALSE;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return FALSE;
    if (upper < lower) return FALSE;
    // The bounds are inclusive and need not start at 0: 1 to 60 makes 60 elements. The sum is done
    // in 64 bits because the span of two LONG bounds can exceed a LONG.
    const size_t count = static_cast<size_t>(static_cast<LONGLONG>(upper) - lower + 1);
    void* data = nullptr;
    // Locks the array until SafeArrayUnaccessData, so the loop below ends through ok instead of
    // returning from the middle.
    if (FAILED(SafeArrayAccessData(array, &data))) return FALSE;
    BOOL ok = TRUE;
    pSamples->reserve(count);
    // Counts from 0 whatever the lower bound, as data points to the first element.
    for (size_t i = 0; i < count && ok; ++i) {
        double value = 0;
        switch (type) {
        case VT_I2: value = static_cast<const SHORT*>(data)[i]; break;
        case VT_I4: value = static_cast<const LONG*>(data)[i]; break;
        case VT_R4: value = static_cast<const float*>(data)[i]; break;
        case VT_R8: value = static_cast<const double*>(data)[i]; break;
        default: ok = FALSE; break;
        }
        if (ok && !std::isfinite(value)) ok = FALSE;
        if (ok) pSamples->push_back(static_cast<float>(value));
    }
    SafeArrayUnaccessData(array);
    if (!ok) pSamples->clear();
    return ok && !pSamples->empty();
}

BOOL CMappedValue::TakeScalarValue(CParameterValue* pValue, BOOL bAlarms) {
    if (pValue->GetStatusCode() != 0) return FALSE;
    float number = 0;
    if (!ScalarNumber(pValue->GetValue(), &number)) return FALSE;
    return StoreValue(number, bAlarms);
}

// Treats the samples as the 60 seconds that end at the record time. TRUE means the array was read,
// even when the leap test refused it; m_bHasValue tells whether there is a value.
BOOL CMappedValue::TakeArrayValue(CParameterValue* pValue, BOOL bAlarms) {
    if (pValue->GetStatusCode() != 0) return FALSE;
    std::vector<float> samples;
    if (!ArraySamples(pValue->GetValue(), &samples)) return FALSE;
    // A refused record leaves the value at 0 with status 1 (the line shows it as invalid).
    if (!m_Filter.Filter(samples, m_Time, 60.0)) return TRUE;
    return StoreValue(static_cast<float>(m_Filter.GetMean()), bAlarms);
}

// ---------------------------------------------------------------------------------------------
// The common mapping

CSensorMapping::CSensorMapping(CTextLogFile* pLog, const CString& tag, const CString& parameterName,
                               const CString& minValue, const CString& maxValue, const CString& leapValue,
                               const CString& leapTime)
    : m_Settings(tag), m_strTag(tag), m_strParameterName(parameterName), m_pLog(pLog) {
    m_Settings.SetLeapLimits(minValue, maxValue, leapValue, leapTime);
    // The value object keeps the address of m_Settings, so later limit changes reach it without
    // rebuilding it.
    m_pValue = std::make_unique<CMappedValue>(&m_Settings, pLog);
}

CSensorMapping::~CSensorMapping() = default;

BOOL CSensorMapping::ReadText(CNodeConfigReader* pConfig, const CString& name, CString* pValue) {
    return pConfig->GetStringValue(kMappingConfigCategory, kMappingCategory, name, pValue, 0);
}

BOOL CSensorMapping::ReadLong(CNodeConfigReader* pConfig, const CString& name, LONG* pValue) {
    return pConfig->GetLongValue(kMappingConfigCategory, kMappingCategory, name, pValue, 0);
}

BOOL CSensorMapping::ReadBool(CNodeConfigReader* pConfig, const CString& name, BOOL* pValue) {
    return pConfig->GetBoolValue(kMappingConfigCategory, kMappingCategory, name, pValue, 0);
}

BOOL CSensorMapping::SensorHasParameter(CXmlSensorInformation* pInfo, const CString& sensorID, LONG parameterID) {
    CXmlSensorInfo* sensor = pInfo->FindSensorInfo(sensorID);
    return sensor != nullptr && sensor->GetParameters().FindParameter(parameterID) != nullptr;
}

// The result is a value and a status separated by a TAB: "NI" for a quantity that is not mapped,
// "NA" for one without a value.
CString CSensorMapping::ValueField(const CMappedValue& value, const char* format, WORD status) const {
    if (!m_bMapped) return CString("NI\t1");
    if (!value.m_bHasValue) return CString("NA\t1");
    CString text;
    // The letter after the percent sign decides the argument type, which must match the format.
    // With a format starting with %d, 21.57 is cut to 21.
    if (format[1] == 'd') text.Format(format, static_cast<int>(value.m_fValue), static_cast<int>(status));
    else text.Format(format, static_cast<double>(value.m_fValue), static_cast<int>(status));
    return text;
}

float CSensorMapping::GetValue() { return m_pValue->m_fValue; }

void CSensorMapping::Unmap() {
    m_bMapped = FALSE;
    m_strSensorID = "0";
    m_pValue->m_lParameterID = -1;
}

// Starts by unmapping, so a failure at any step leaves no old mapping behind.
BOOL CSensorMapping::LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pSensorInformation) {
    Unmap();
    if (pConfig == nullptr || pSensorInformation == nullptr) return FALSE;
    CString sensorID;
    LONG parameterID = -1;
    if (!ReadText(pConfig, m_strTag, &sensorID)) return FALSE;
    if (!ReadLong(pConfig, m_strParameterName, &parameterID)) return FALSE;
    // A configured sensor that is unknown or lacks the parameter still gives TRUE: the
    // configuration was read, and the quantity stays unmapped.
    if (SensorHasParameter(pSensorInformation, sensorID, parameterID)) {
        m_bMapped = TRUE;
        m_strSensorID = sensorID;
        m_pValue->m_lParameterID = parameterID;
    }
    return TRUE;
}

void CSensorMapping::GetDrclText(CString& strField) {
    if (!m_bMapped) {
        strField = "NI\t1";
    } else if (!m_bHasValue) {
        strField = "NA\t1";
    } else {
        strField.Format("%0.2f\t%d", static_cast<double>(GetValue()), static_cast<int>(GetStatus()));
    }
}

// Builds the word in steps whose order matters: missing mapping and value first, then the area
// block, then the reduction for invalid values, and last the sensor block, which replaces
// everything.
WORD CSensorMapping::GetStatus() {
    WORD status = GetAlarmStatus();
    if (!m_bMapped) status |= MAPPING_STATUS_INVALID;
    if (!m_bHasValue) status |= MAPPING_STATUS_NO_VALUE;
    if (m_Settings.IsAreaBlocked()) {
        // Area blocking removes bits 8 and 9 before it sets its own flag.
        status = static_cast<WORD>((status & ~0x0300) | MAPPING_STATUS_AREA_BLOCKED);
    } else {
        status = static_cast<WORD>(status & ~MAPPING_STATUS_AREA_BLOCKED);
    }
    // Clears bits 2, 3, 4, 5 and 7 and keeps the rest: 0x010D becomes 0x0101.
    if (status & MAPPING_STATUS_INVALID) status &= 0xFF43;
    return m_Settings.IsSensorBlocked() ? static_cast<WORD>(MAPPING_STATUS_BLOCKED) : status;
}

// Bits 1 and 2 set and clear the sensor block, bits 4 and 8 the area block. Clearing comes second
// and wins, so a mask of 3 leaves the sensor unblocked. Only the states before and after are
// compared, so a mask that restores the old state gives FALSE.
BOOL CSensorMapping::SetBlockFlags(long lMask) {
    const BOOL sensor = m_Settings.IsSensorBlocked(), area = m_Settings.IsAreaBlocked();
    if (lMask & 1) m_Settings.SetSensorBlocked(TRUE);
    if (lMask & 2) m_Settings.SetSensorBlocked(FALSE);
    if (lMask & 4) m_Settings.SetAreaBlocked(TRUE);
    if (lMask & 8) m_Settings.SetAreaBlocked(FALSE);
    return sensor != m_Settings.IsSensorBlocked() || area != m_Settings.IsAreaBlocked();
}

void CSensorMapping::DeliverValues(CGroupDataValues* pRecord) {
    // Runs for unmapped quantities too, so no value outlives its record.
    BeginRecord(pRecord->GetTimeStamp());
    TakeRecordValues(m_bMapped ? pRecord->Lookup(m_strSensorID) : nullptr);
}

void CSensorMapping::TimeAdjustmentCommitted(LONGLONG) {}

void CSensorMapping::BeginRecord(const CSystemTime& time) {
    m_bHasValue = FALSE;
    m_pValue->ResetForRecord(time);
}

// TRUE says only that the sensor was in the record; m_bHasValue tells whether its parameter could
// be read. An array refused by the leap test counts as read, so GetDrclText then shows 0.00 with
// its status.
BOOL CSensorMapping::TakeRecordValues(CSensorDataValues* pValues) {
    if (pValues == nullptr) return FALSE;
    if (m_pValue->TakeValues(pValues, TRUE)) m_bHasValue = TRUE;
    return TRUE;
}

WORD CSensorMapping::GetAlarmStatus() { return static_cast<WORD>(m_pValue->m_lStatus); }

void CSensorMapping::GetStatusText(CString& strText) { strText.Format("%d", static_cast<int>(GetStatus())); }

void CSensorMapping::GetValueText(CString& strText) { strText.Format("%0.2f", static_cast<double>(GetValue())); }

void CSensorMapping::ApplySettings(CString& strReply, const CString& strBlockCode, const CString* limits,
                                   BOOL* pbChanged) {
    *pbChanged = FALSE;
    m_strBlockCode = strBlockCode;
    CString code(strBlockCode);
    code.Trim();
    // Any other text, such as an empty one, changes no flag, but the code is still returned in the
    // reply as received.
    if (!code.IsEmpty() && code.SpanIncluding("0123456789-").GetLength() == code.GetLength()) {
        if (SetBlockFlags(XmlTextToInt(code.GetString()))) *pbChanged = TRUE;
    }
    if (m_Settings.SetLimits(limits)) *pbChanged = TRUE;
    // Read once, so that the date and time in the reply belong to the same moment.
    const SYSTEMTIME now = CSystemTime::GetCurrentTime().GetSystemTime();
    CString status, value;
    // Read after the changes, so the reply shows the status under the new block flags. The alarm
    // bits still come from the last record, as new limits are not applied to it again.
    GetStatusText(status);
    GetValueText(value);
    // One line of 19 fields separated by TABs: seven of its own, ending with the value, and then
    // the twelve limits.
    strReply.Format("REFX_VALUE\t%s\t%s\t%s\t%04d-%02d-%02d\t%02d:%02d:%02d\t%s\t%s\r\n", m_strTag.GetString(),
                    status.GetString(), strBlockCode.GetString(), now.wYear, now.wMonth, now.wDay, now.wHour,
                    now.wMinute, now.wSecond, value.GetString(), m_Settings.GetLimitsText().GetString());
}
