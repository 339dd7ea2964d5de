// The road-weather quantities that carry several values, derived values or a status of their own.
#include <cmath>

#include "clients/NodeConfigReader.h"
#include "components/netservice/SensorMapping.h"
#include "xmlmodel/XmlSensorInformation.h"

// ---------------------------------------------------------------------------------------------
// DUGG1

CDewPointMapping::CDewPointMapping(CTextLogFile* pLog) : CSensorMapping(pLog, "DUGG1", "", "NA", "NA", "NA", "NA") {}

// Inverts a Magnus-type vapour pressure formula, with one pair of constants below 0 degrees (over
// ice) and another from 0 up (over water). Humidity is in percent, hence the factor 0.01. For 20
// degrees and 50 %, g = ln(0.5) + 17.27 * 20 / 257.3 = 0.649, which gives 237.3 * 0.649 / (17.27 -
// 0.649), about 9.27 degrees.
double CDewPointMapping::DewPoint(double temperature, double humidity) {
    const bool ice = temperature < 0.0;
    const double a = ice ? 22.46 : 17.27;
    const double b = ice ? 272.62 : 237.3;
    const double g = std::log(humidity * 0.01) + a * temperature / (b + temperature);
    return b * g / (a - g);
}

BOOL CDewPointMapping::SetDewPoint(float fTemperature, long lTemperatureStatus, float fHumidity,
                                   long lHumidityStatus) {
    // Cleared before the checks, so a rejected input leaves the mapping without a value instead of
    // still showing the previous dew point.
    m_bHasValue = FALSE;
    // The lower limit keeps the logarithm away from zero and negative humidity. Only the low 16
    // status bits count; higher bits do not stop the calculation. NaN passes these comparisons and
    // is caught by the finite check below.
    if (fHumidity < 0.1f || (lTemperatureStatus & 0xFFFF) != 0 || (lHumidityStatus & 0xFFFF) != 0) return FALSE;
    const double dewPoint = DewPoint(fTemperature, fHumidity);
    if (!std::isfinite(dewPoint)) return FALSE;
    m_pValue->StoreValueAndStatus(static_cast<float>(dewPoint), 0);
    m_bHasValue = TRUE;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// TEMPI1

CCabinetTemperatureMapping::CCabinetTemperatureMapping(CTextLogFile* pLog)
    : CSensorMapping(pLog, "TEMPI1", "TEMPI1.SKAPTEMPERATUR", "NA", "NA", "NA", "NA") {}

// The parameter number is fixed, so neither argument is used and the mapping always succeeds.
BOOL CCabinetTemperatureMapping::LoadMapping(CNodeConfigReader*, CXmlSensorInformation*) {
    m_pValue->m_lParameterID = 6;  // the main-board temperature among the system parameters
    m_bMapped = TRUE;
    return TRUE;
}

// Takes its value from the record's system parameters, not from a sensor's values, which is why no
// sensor ID is set when mapping. The record pointer must not be null, while a record without
// system parameters is accepted and gives no value.
void CCabinetTemperatureMapping::DeliverValues(CGroupDataValues* pRecord) {
    BeginRecord(pRecord->GetTimeStamp());
    CSensorDataValues* system = pRecord->GetSystemParameters();
    if (system != nullptr && m_pValue->TakeValues(system, TRUE)) m_bHasValue = TRUE;
}

// ---------------------------------------------------------------------------------------------
// NETT1

CPowerStatusMapping::CPowerStatusMapping(CTextLogFile* pLog)
    : CSensorMapping(pLog, "NETT1", "NETT1.STATUS.NETTFALL", "NA", "NA", "NA", "NA") {}

// FALSE means a configuration entry could not be read. If the entries are read but the sensor
// offers neither parameter, the result is TRUE with the mapping left unmapped.
BOOL CPowerStatusMapping::LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) {
    Unmap();
    m_lPowerFailureID = m_lEarthFaultID = -1;
    if (pConfig == nullptr || pInfo == nullptr) return FALSE;
    CString sensorID;
    LONG power = -1, earth = -1;
    if (!ReadText(pConfig, "NETT1", &sensorID) || !ReadLong(pConfig, "NETT1.STATUS.NETTFALL", &power) ||
        !ReadLong(pConfig, "NETT1.STATUS.JORDFEILVARSLER", &earth))
        return FALSE;
    if (SensorHasParameter(pInfo, sensorID, power)) m_lPowerFailureID = power;
    if (SensorHasParameter(pInfo, sensorID, earth)) m_lEarthFaultID = earth;
    // One of the two signals is enough; the other keeps ID -1 and is then reported as unknown.
    m_bMapped = m_lPowerFailureID >= 0 || m_lEarthFaultID >= 0;
    if (m_bMapped) m_strSensorID = sensorID;
    return TRUE;
}

void CPowerStatusMapping::BeginRecord(const CSystemTime& time) {
    CSensorMapping::BeginRecord(time);
    // Both states have three values: -1 unknown, 0 inactive, 1 active.
    m_lPowerFailure = m_lEarthFault = -1;
}

// TRUE says that the sensor's values were examined, not that a signal was found; m_bHasValue tells
// that.
BOOL CPowerStatusMapping::TakeRecordValues(CSensorDataValues* pValues) {
    if (pValues == nullptr) return FALSE;
    auto state = [pValues](LONG id) -> long {
        const CParameterValue* parameter = id >= 0 ? pValues->LookupParameter(id) : nullptr;
        // A parameter that is missing or not of boolean type counts as unknown, so a number is
        // never read as a fault signal.
        if (parameter == nullptr || parameter->GetValue()->vt != VT_BOOL) return -1;
        // Compared with VARIANT_FALSE because a true VARIANT_BOOL is -1, not 1.
        return parameter->GetValue()->boolVal != VARIANT_FALSE ? 1 : 0;
    };
    m_lPowerFailure = state(m_lPowerFailureID);
    m_lEarthFault = state(m_lEarthFaultID);
    m_bHasValue = m_lPowerFailure != -1 || m_lEarthFault != -1;
    return TRUE;
}

// A blocked signal swaps its fault bit for its blocked bit, so the two never appear together. An
// active power failure with the earth fault blocked gives 0x0001 | 0x0100 = 0x0101. The unknown
// state -1 sets no bit.
WORD CPowerStatusMapping::GetStatus() {
    WORD status = 0;
    if (!m_bPowerFailureBlocked && m_lPowerFailure > 0) status |= 0x0001;
    if (!m_bEarthFaultBlocked && m_lEarthFault > 0) status |= 0x0010;
    if (m_bPowerFailureBlocked) status |= 0x0080;
    if (m_bEarthFaultBlocked) status |= 0x0100;
    return status;
}

void CPowerStatusMapping::GetDrclText(CString& strField) { strField.Format("0\t%d", static_cast<int>(GetStatus())); }

// The code is a bit mask with one block bit and one unblock bit per signal; a signal with neither
// bit keeps its setting. Code 9 (1 + 8) blocks the power failure and unblocks the earth fault. If
// both bits of a pair are set, unblocking wins because it is tested last.
BOOL CPowerStatusMapping::SetBlockText(const CString& strCode) {
    const LONG code = XmlTextToInt(strCode.GetString());
    if (code & 1) m_bPowerFailureBlocked = TRUE;
    if (code & 2) m_bPowerFailureBlocked = FALSE;
    if (code & 4) m_bEarthFaultBlocked = TRUE;
    if (code & 8) m_bEarthFaultBlocked = FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// NEDB1

CPrecipitationMapping::CPrecipitationMapping(CTextLogFile* pLog)
    : CSensorMapping(pLog, "NEDB1", "NEDB1.NEDBORSINTENSITET", "NA", "NA", "NA", "NA"),
      m_PreviousTime(CSystemTime::GetDefaultTime()) {
    // The vector is indexed by the value constants, so it needs VALUE_COUNT entries before
    // anything else uses it. All entries point to the same settings, so these belong to the sensor
    // as a whole.
    for (int i = 0; i < VALUE_COUNT; ++i) m_Values.push_back(std::make_unique<CMappedValue>(&m_Settings, pLog));
}

BOOL CPrecipitationMapping::LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) {
    Unmap();
    for (auto& value : m_Values) value->m_lParameterID = -1;
    if (pConfig == nullptr || pInfo == nullptr) return FALSE;
    CString sensorID;
    if (!ReadText(pConfig, "NEDB1", &sensorID)) return FALSE;
    static const struct {
        const char* name;
        int value;
    } kProperties[] = {{"NEDB1.STATUSKODE", STATUS_CODE},
                       {"NEDB1.NEDBORSTYPE", TYPE},
                       {"NEDB1.SIKT", VISIBILITY},
                       {"NEDB1.AKKUMELERTNEDBOR", ACCUMULATED},
                       {"NEDB1.NEDBORSINTENSITET", INTENSITY}};
    for (const auto& property : kProperties) {
        LONG id = -1;
        if (!ReadLong(pConfig, property.name, &id)) return FALSE;
        // A quantity that the sensor does not offer keeps ID -1 and is skipped when records are
        // read. A single match is enough to make the sensor mapped.
        if (SensorHasParameter(pInfo, sensorID, id)) {
            m_Values[property.value]->m_lParameterID = id;
            m_bMapped = TRUE;
            m_strSensorID = sensorID;
        }
    }
    return TRUE;
}

// The previous accumulated amount and its time are deliberately left alone here, since the derived
// intensity is the difference between one record and the next.
void CPrecipitationMapping::BeginRecord(const CSystemTime& time) {
    m_bHasValue = FALSE;
    for (auto& value : m_Values) value->ResetForRecord(time);
    m_bDerivedValid = FALSE;
    m_fDerivedIntensity = 0.0f;
}

BOOL CPrecipitationMapping::TakeRecordValues(CSensorDataValues* pValues) {
    if (pValues == nullptr) return FALSE;
    BOOL any = FALSE;
    for (auto& value : m_Values) {
        if (value->m_lParameterID >= 0 && value->TakeValues(pValues, FALSE)) any = TRUE;
    }
    const CMappedValue& accumulated = *m_Values[ACCUMULATED];
    if (accumulated.m_bHasValue) {
        const LONGLONG dt = accumulated.m_Time.DiffMs(m_PreviousTime);
        m_fDerivedIntensity = 0.0f;
        // The derived intensity is the plain increase since the last reading, not divided by the
        // time. It needs a gap above 0 and below 90 s and a counter that has not fallen. From 12.3
        // to 12.5 in 60 s gives 0.2; a counter restarting at 0 gives 0, not a negative amount.
        if (dt > 0 && dt < 90000 && accumulated.m_fValue >= m_fPreviousAccumulated)
            m_fDerivedIntensity = accumulated.m_fValue - m_fPreviousAccumulated;
        m_bDerivedValid = TRUE;
        // The baseline moves on with every accumulated reading, also when the increase was not
        // used, so a long gap or a counter restart affects one interval only.
        m_fPreviousAccumulated = accumulated.m_fValue;
        m_PreviousTime = accumulated.m_Time;
    }
    m_bHasValue = any;
    return TRUE;
}

// Builds the status from the precipitation type, then the sensor's status code, then the general
// conditions. The order matters, because the mask near the end removes bits set earlier. Type 61
// with a status code that sets no bit gives 0x0200.
WORD CPrecipitationMapping::GetStatus() {
    WORD status = 0;
    const CMappedValue& type = *m_Values[TYPE];
    if (type.m_bHasValue) {
        const long t = static_cast<long>(type.m_fValue);
        if (t == 20 || (t >= 50 && t <= 53)) status |= 0x0100;
        else if (t == 23 || (t >= 60 && t <= 68) || (t >= 81 && t <= 84)) status |= 0x0200;
        else if (t == 24 || (t >= 70 && t <= 73) || (t >= 85 && t <= 87)) status |= 0x0800;
        else if (t == 21 || (t >= 40 && t <= 42)) status |= 0x1000;
    }
    const CMappedValue& code = *m_Values[STATUS_CODE];
    if (!code.m_bHasValue) {
        // A missing status code is treated like code 1, even if other quantities have arrived.
        status |= 0x0001;
    } else {
        const long c = static_cast<long>(code.m_fValue);
        if (c == 1) status |= 0x0001;
        if (c == 23) status |= 0x0008;
        if (c == 24) status |= 0x0004;
    }
    if (!m_bMapped || !m_bHasValue) status |= 0x0001;
    // With bit 0x0001 set, the mask clears the type bits 0x0100 to 0x1000 as well as 0x0002 and
    // 0x0004, so no precipitation type is reported. Type 61 without a status code goes from 0x0201
    // to 0x0001.
    if (status & 0x0001) status &= 0xE0F9;
    // Blocking replaces the whole status, so no type or error bit shows through.
    return m_Settings.IsSensorBlocked() ? static_cast<WORD>(MAPPING_STATUS_BLOCKED) : status;
}

// Yields two value and status pairs, measured and then derived intensity, and keeps four fields in
// every case so that later columns stay in place. NI marks an unmapped sensor and NA a missing
// value. Measured 0.4 and derived 0.2 with status 0x0200 give 0.40, 512, 0.20, 512.
void CPrecipitationMapping::GetDrclText(CString& strField) {
    if (!m_bMapped) {
        strField = "NI\t1\tNI\t1";
        return;
    }
    const int status = GetStatus();
    CString intensity("NA\t1"), derived("NA\t1");
    if (m_Values[INTENSITY]->m_bHasValue)
        intensity.Format("%0.2f\t%d", static_cast<double>(m_Values[INTENSITY]->m_fValue), status);
    if (m_bDerivedValid) derived.Format("%0.2f\t%d", static_cast<double>(m_fDerivedIntensity), status);
    strField = intensity + "\t" + derived;
}

void CPrecipitationMapping::GetStatusCodeText(CString& strText) {
    if (!m_bMapped) strText = "NI\t1";
    else if (!m_Values[STATUS_CODE]->m_bHasValue) strText = "NA\t1";
    else strText.Format("%d\t%d", static_cast<int>(m_Values[STATUS_CODE]->m_fValue), static_cast<int>(GetStatus()));
}

// Unlike the other texts, a missing visibility is written as 0 with the current status, not as NA.
void CPrecipitationMapping::GetVisibilityText(CString& strText) {
    if (!m_bMapped) strText = "NI\t1";
    else if (!m_Values[VISIBILITY]->m_bHasValue) strText.Format("0\t%d", static_cast<int>(GetStatus()));
    else
        strText.Format("%0.2f\t%d", static_cast<double>(m_Values[VISIBILITY]->m_fValue),
                       static_cast<int>(GetStatus()));
}

// Bit 1 blocks, bit 2 unblocks and wins if both are set, and bit 4 forgets the accumulation
// baseline. The result tells only whether the blocking changed, so a mask of 4 returns FALSE
// although the baseline was reset.
BOOL CPrecipitationMapping::SetBlockFlags(long lMask) {
    const BOOL before = m_Settings.IsSensorBlocked();
    if (lMask & 1) m_Settings.SetSensorBlocked(TRUE);
    if (lMask & 2) m_Settings.SetSensorBlocked(FALSE);
    if (lMask & 4) {
        m_fPreviousAccumulated = 0.0f;
        m_PreviousTime = CSystemTime::GetDefaultTime();
    }
    return before != m_Settings.IsSensorBlocked();
}

// Moves the stored time along with the clock, so that the next interval is still the real elapsed
// time. Without this, a clock set 5 minutes ahead would turn a 60 s interval into 360 s, beyond
// the 90 s limit.
void CPrecipitationMapping::TimeAdjustmentCommitted(LONGLONG i64AdjustMs) { m_PreviousTime.AddMs(i64AdjustMs); }

// ---------------------------------------------------------------------------------------------
// STRL1, VEGTILST1

CRadiationMapping::CRadiationMapping(CTextLogFile* pLog) : CSensorMapping(pLog, "STRL1", "", "NA", "NA", "NA", "NA") {}

CRoadConditionMapping::CRoadConditionMapping(CTextLogFile* pLog)
    : CSensorMapping(pLog, "VEGTILST1", "VEGTILST1.STATUSKODE", "NA", "NA", "NA", "NA") {}

BOOL CRoadConditionMapping::TakeRecordValues(CSensorDataValues* pValues) {
    if (pValues == nullptr) return FALSE;
    if (m_pValue->TakeValues(pValues, FALSE)) m_bHasValue = TRUE;
    return TRUE;
}

// Only the last decimal digit decides: 23 gives digit 3 and so 0x0400. Digits 0, 4 and 8 end in
// the default, as do negative codes, whose remainder is zero or negative.
WORD CRoadConditionMapping::ClassBit(long code) {
    switch (code % 10) {
    case 1:
    case 5: return 0x0100;
    case 2: return 0x0200;
    case 3: return 0x0400;
    case 6: return 0x1000;
    case 7: return 0x2000;
    case 9: return 0x0800;
    default: return 0x0001;
    }
}

// The class is carried in the status and the value column is always 0 for a present reading. Code
// 23 with an otherwise empty status gives 0 and 1024.
void CRoadConditionMapping::GetDrclText(CString& strField) {
    if (!m_bMapped) strField = "NI\t1";
    else if (!m_bHasValue) strField = "NA\t1";
    else
        strField.Format("0\t%d", static_cast<int>(GetStatus() | ClassBit(static_cast<long>(m_pValue->m_fValue))));
}

// ---------------------------------------------------------------------------------------------
// SNODYBDE1

CSnowDepthValue::CSnowDepthValue(const COpcSensorSetting* pSettings, CTextLogFile* pLog)
    : CMappedValue(pSettings, pLog) {}

// Must be called before the depth values of a record are taken, because the conversion uses
// whatever temperature is held at that moment.
void CSnowDepthValue::SetAirTemperature(float fTemperature, long lStatus) {
    m_fAirTemperature = fTemperature;
    m_bTemperatureValid = (lStatus & 0xFFFF) == 0;
}

BOOL CSnowDepthValue::Depth(double distance, double* pDepth) const {
    // Without the sensor's height above ground there is no depth to report.
    double toGround = 0;
    if (!m_pSettings->GetLimit(OPC_DIST_TO_GROUND, &toGround)) return FALSE;
    if (m_bCorrection) {
        // When correction is on, a missing temperature means no depth at all, not an uncorrected
        // one.
        if (!m_bTemperatureValid) return FALSE;
        // The limit keeps the argument of the square root positive. The constant is 1 / 273.15, so
        // the factor is 1 at 0 degrees and follows the speed of sound's dependence on absolute
        // temperature.
        if (m_fAirTemperature >= -273.0f)
            distance *= std::sqrt((static_cast<double>(m_fAirTemperature) + 273.15) * 0.0036609922);
    }
    *pDepth = toGround * 0.01 - distance;
    return std::isfinite(*pDepth) ? TRUE : FALSE;
}

// The distance is converted before StoreValue is called, so what is stored and checked there is
// the depth.
BOOL CSnowDepthValue::TakeScalarValue(CParameterValue* pValue, BOOL bAlarms) {
    if (pValue->GetStatusCode() != 0) return FALSE;
    float distance = 0;
    double depth = 0;
    if (!ScalarNumber(pValue->GetValue(), &distance) || !Depth(distance, &depth)) return FALSE;
    return StoreValue(static_cast<float>(depth), bAlarms);
}

BOOL CSnowDepthValue::TakeArrayValue(CParameterValue* pValue, BOOL bAlarms) {
    if (pValue->GetStatusCode() != 0) return FALSE;
    std::vector<float> samples;
    if (!ArraySamples(pValue->GetValue(), &samples)) return FALSE;
    double zero = 0;
    if (!Depth(0.0, &zero)) return FALSE;
    // The depth is linear in the distance: depth = depth(0) - distance x factor.
    double one = 0;
    // Needs no check of its own, as the ground height and temperature were accepted in the call
    // just above. Two calls give the whole line, so the samples need no lookup or square root
    // each: with 2.00 and 1.0185 the factor is 0.9815, and a sample of 1.5 becomes 0.528.
    Depth(1.0, &one);
    const double factor = zero - one;
    for (float& sample : samples) sample = static_cast<float>(zero - sample * factor);
    // If the filter returns false, the array still counts as handled, but no new value is stored.
    if (!m_Filter.Filter(samples, m_Time, 60.0)) return TRUE;
    return StoreValue(static_cast<float>(m_Filter.GetMean()), bAlarms);
}

CSnowDepthMapping::CSnowDepthMapping(CTextLogFile* pLog)
    : CSensorMapping(pLog, "SNODYBDE1", "SNODYBDE1.SNODYBDE", "NA", "NA", "NA", "NA") {
    // Puts the converting value in the base class's slot, so readings taken through the common
    // path become depths. It uses this mapping's settings, from which the ground height is read.
    m_pValue = std::make_unique<CSnowDepthValue>(&m_Settings, pLog);
}

// Both the common mapping and the correction flag are required. If the flag cannot be read, the
// finished mapping is undone, since it would be unknown how to convert the distances.
BOOL CSnowDepthMapping::LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) {
    BOOL correction = FALSE;
    if (!CSensorMapping::LoadMapping(pConfig, pInfo) ||
        !ReadBool(pConfig, "SNODYBDE TEMPERATURKORRIGERING", &correction)) {
        Unmap();
        return FALSE;
    }
    GetSnowValue()->m_bCorrection = correction ? TRUE : FALSE;
    return TRUE;
}

// The depth is held in the distance unit and written in hundredths of it, so 0.528 becomes 52.80.
void CSnowDepthMapping::GetDrclText(CString& strField) {
    if (!m_bMapped) strField = "NI\t1";
    else if (!m_bHasValue) strField = "NA\t1";
    else strField.Format("%0.2f\t%d", static_cast<double>(GetValue()) * 100.0, static_cast<int>(GetStatus()));
}

// ---------------------------------------------------------------------------------------------
// VINDS1, VINDR1

CWindMapping::CWindMapping(CTextLogFile* pLog, const CString& tag, const CString& meanName, const CString& gustName,
                           const CString& minValue, const CString& maxValue, const CString& leapValue,
                           const CString& leapTime, BOOL bDirection)
    : CSensorMapping(pLog, tag, meanName, minValue, maxValue, leapValue, leapTime),
      m_strGustName(gustName),
      m_bDirection(bDirection) {
    // The gust shares the settings of the mean value, so the limits given to the constructor
    // belong to both.
    m_pGust = std::make_unique<CMappedValue>(&m_Settings, pLog);
}

BOOL CWindMapping::LoadMapping(CNodeConfigReader* pConfig, CXmlSensorInformation* pInfo) {
    Unmap();
    m_pGust->m_lParameterID = -1;
    if (pConfig == nullptr || pInfo == nullptr) return FALSE;
    CString sensorID;
    LONG mean = -1, gust = -1;
    if (!ReadText(pConfig, m_strTag, &sensorID) || !ReadLong(pConfig, m_strParameterName, &mean) ||
        !ReadLong(pConfig, m_strGustName, &gust))
        return FALSE;
    if (SensorHasParameter(pInfo, sensorID, mean)) m_pValue->m_lParameterID = mean;
    if (SensorHasParameter(pInfo, sensorID, gust)) m_pGust->m_lParameterID = gust;
    // Mean or gust alone is enough; the one that is absent keeps ID -1 and is not read.
    m_bMapped = m_pValue->m_lParameterID >= 0 || m_pGust->m_lParameterID >= 0;
    if (m_bMapped) m_strSensorID = sensorID;
    return TRUE;
}

void CWindMapping::BeginRecord(const CSystemTime& time) {
    CSensorMapping::BeginRecord(time);
    // The gust value belongs to this class, so it has to be reset here or the previous record's
    // gust would remain.
    m_pGust->ResetForRecord(time);
}

BOOL CWindMapping::TakeRecordValues(CSensorDataValues* pValues) {
    if (pValues == nullptr) return FALSE;
    // Mean and gust are taken in separate statements on purpose: joined in one || expression, a
    // successful mean would keep the gust from being read.
    const BOOL mean = m_pValue->m_lParameterID >= 0 && m_pValue->TakeValues(pValues, TRUE);
    const BOOL gust = m_pGust->m_lParameterID >= 0 && m_pGust->TakeValues(pValues, TRUE);
    m_bHasValue = mean || gust;
    return TRUE;
}

WORD CWindMapping::GetAlarmStatus() { return static_cast<WORD>(m_pValue->m_lStatus | m_pGust->m_lStatus); }

// Writes mean and gust as two pairs with one common status, and four fields also when unmapped.
void CWindMapping::GetDrclText(CString& strField) {
    if (!m_bMapped) {
        strField = "NI\t1\tNI\t1";
        return;
    }
    const WORD status = GetStatus();
    const char* format = m_bDirection ? "%d\t%d" : "%0.2f\t%d";
    strField = ValueField(*m_pValue, format, status) + "\t" + ValueField(*m_pGust, format, status);
}

CWindSpeedMapping::CWindSpeedMapping(CTextLogFile* pLog)
    : CWindMapping(pLog, "VINDS1", "VINDS1.VINDSTYRKE", "VINDS1.VINDKAST", "0", "60", "15", "1", FALSE) {}

// On FALSE the output is left untouched, so the caller must test the result before using it.
// GetGust follows the same rule.
BOOL CWindSpeedMapping::GetSpeed(float* pSpeed) {
    if (!m_pValue->m_bHasValue) return FALSE;
    *pSpeed = m_pValue->m_fValue;
    return TRUE;
}

BOOL CWindSpeedMapping::GetGust(float* pGust) {
    if (!m_pGust->m_bHasValue) return FALSE;
    *pGust = m_pGust->m_fValue;
    return TRUE;
}

CWindDirectionMapping::CWindDirectionMapping(CTextLogFile* pLog)
    : CWindMapping(pLog, "VINDR1", "VINDR1.VINDRETNING", "VINDR1.VINDKASTRETNING", "0", "360", "360", "1", TRUE) {}

// Makes 0 mean calm and 360 mean north: a calm reading of 215 becomes 0, and a reading of 0 with
// wind becomes 360. It changes the stored values in place, so it must run after the record's
// values are taken and before the text is made. Mean and gust are judged separately.
void CWindDirectionMapping::SetCalm(BOOL bCalm, BOOL bGustCalm) {
    auto apply = [](CMappedValue& value, BOOL calm) {
        if (!value.m_bHasValue) return;
        if (calm) value.m_fValue = 0.0f;
        else if (value.m_fValue == 0.0f) value.m_fValue = 360.0f;
    };
    apply(*m_pValue, bCalm);
    apply(*m_pGust, bGustCalm);
}
