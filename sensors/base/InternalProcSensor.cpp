/*
 * Runs the measuring sessions of one sensor and turns the texts it sends into typed, range-checked
 * values. After Init has loaded the configuration, RequestMeasurements opens a session and
 * schedules a measurement, GetMeasuredParametersAsync schedules the following ones,
 * WaitForMeasuredParameters hands out the record, and CancelMeasurements ends the session. The
 * record, the data-ready and cancel events and their flags are shared between threads and guarded
 * by m_DataLock. SetPointValue fills the record through the parsing, polynomial and range helpers.
 * When a wait fails or no data came, FillErrorRecord supplies zeros with a status that tells why.
 */
#include "sensors/base/InternalProcSensor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "common/TextConversions.h"
#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSensors.h"
#include "xmlmodel/XmlProperty.h"

namespace {

// The most samples an error record gives a time series: the count comes from the configuration,
// and a record must stay of a sane size whatever it says.
constexpr LONG kMaxErrorRecordSamples = 65536;

// A VARIANT that clears itself.
struct CScopedVariant {
    VARIANT v;
    CScopedVariant() { VariantInit(&v); }
    ~CScopedVariant() { VariantClear(&v); }
    // A copy would hold the same string or array pointer, and both destructors would free it.
    CScopedVariant(const CScopedVariant&) = delete;
    CScopedVariant& operator=(const CScopedVariant&) = delete;
};

// The leading decimal integer of a text (0 when there is none), as the C library reads it.
LONG ParseDecimalLong(const CString& text) {
    // Reading stops at the first character that does not fit, so "12.7" gives 12 and "-5x" gives
    // -5; a number too large for the type is held at its limit.
    return static_cast<LONG>(std::strtol(text.GetString(), nullptr, 10));
}

// A real number as an integer of `bits` bits, truncated toward zero and held within the type's range
// (a sensor may send any number; the conversion must not overflow).
LONG TruncateToInteger(double y, bool sixteenBits) {
    const double lo = sixteenBits ? -32768.0 : -2147483648.0;
    const double hi = sixteenBits ? 32767.0 : 2147483647.0;
    // NaN has to be caught first: its comparisons are false, so it would pass through max and min
    // unchanged, and converting it to an integer is undefined.
    if (std::isnan(y)) return 0;
    // The limits are applied before the cast. For 16 bits 40000.7 becomes 32767, and -2.9 becomes
    // -2.
    return static_cast<LONG>(std::trunc(std::min(std::max(y, lo), hi)));
}

// A scalar VARIANT's value as a double; FALSE for other types.
BOOL ScalarToDouble(VARTYPE vt, const void* data, double* pValue) {
    switch (vt) {
        case VT_I2: *pValue = *static_cast<const SHORT*>(data); return TRUE;
        case VT_I4: *pValue = *static_cast<const LONG*>(data); return TRUE;
        case VT_R4: *pValue = *static_cast<const float*>(data); return TRUE;
        case VT_R8: *pValue = *static_cast<const double*>(data); return TRUE;
        default: return FALSE;
    }
}

// One scalar against the bounds of a parameter.
BOOL ScalarInRange(VARTYPE vt, const void* data, const CString& rangeMin, const CString& rangeMax) {
    switch (vt) {
        case VT_I2:
        case VT_I4: {
            const LONG value = vt == VT_I2 ? *static_cast<const SHORT*>(data) : *static_cast<const LONG*>(data);
            auto bound = [vt](const CString& text) {
                const LONG b = ParseDecimalLong(text);
                return vt == VT_I2 ? static_cast<LONG>(static_cast<SHORT>(b)) : b;
            };
            // An empty bound sets no limit, and both bounds belong to the range: with "0" and
            // "100" the values 0 and 100 pass and 101 fails.
            if (!rangeMin.IsEmpty() && value < bound(rangeMin)) return FALSE;
            if (!rangeMax.IsEmpty() && value > bound(rangeMax)) return FALSE;
            return TRUE;
        }
        case VT_R4: {
            const float value = *static_cast<const float*>(data);
            float b = 0.0f;
            // The bound is rounded to float like the value. Against the double 0.1 a measured
            // 0.1f, which is slightly larger, would fail a maximum of "0.1". A bound that cannot
            // be parsed sets no limit.
            if (!rangeMin.IsEmpty() && CInternalProcSensor::ParseFloatValue(rangeMin, &b) && value < b) return FALSE;
            if (!rangeMax.IsEmpty() && CInternalProcSensor::ParseFloatValue(rangeMax, &b) && value > b) return FALSE;
            return TRUE;
        }
        case VT_R8: {
            const double value = *static_cast<const double*>(data);
            double b = 0.0;
            if (!rangeMin.IsEmpty() && CInternalProcSensor::ParseDoubleValue(rangeMin, &b) && value < b) return FALSE;
            if (!rangeMax.IsEmpty() && CInternalProcSensor::ParseDoubleValue(rangeMax, &b) && value > b) return FALSE;
            return TRUE;
        }
        default:
            // Types without a numeric comparison here count as within range.
            return TRUE;
    }
}

}  // namespace

CInternalProcSensor::CInternalProcSensor(const CString& strModuleName, CXmlLayoutSensor* pLayoutSensor,
                                         CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : m_ErrorLog(strModuleName, "CInternalProcSensor", hErrorLog),
      m_pConfigManager(pConfigManager),
      m_pLayoutSensor(pLayoutSensor),
      m_RequestedTime(CSystemTime::GetDefaultTime()),
      m_PrevRequestedTime(CSystemTime::GetDefaultTime()) {
    m_ErrorLog.Open(hErrorLog);
    // A NULL layout sensor is tolerated here because a constructor has no result to return;
    // CheckInitArguments refuses it later. The description built from product name and serial
    // number serves until RefreshSensor replaces it with the configured one.
    if (pLayoutSensor != nullptr) {
        m_Record.SetSensorID(pLayoutSensor->GetID());
        CString descr;
        descr.Format("%s #%s", pLayoutSensor->m_ProductName.GetValue().GetString(),
                     pLayoutSensor->m_SerialNumber.GetValue().GetString());
        SetIdentity(pLayoutSensor->GetID(), descr, pLayoutSensor->m_ProductName.GetValue(),
                    pLayoutSensor->m_ProductNumber.GetValue(), pLayoutSensor->m_SerialNumber.GetValue(), CString(),
                    CString(), pLayoutSensor->m_NodeTypeID.GetInt(), FALSE);
    }
}

// The sensor owns its node configuration. The two maps merely refer to parameters by position, so
// they are emptied without deleting anything, and the layout sensor and configuration client are
// left to their owners.
CInternalProcSensor::~CInternalProcSensor() {
    ClearData();
    delete m_pSensorConfig;
    m_pSensorConfig = nullptr;
    m_MeasuredParameters.clear();
    m_DerivedParameters.clear();
}

void CInternalProcSensor::SetIdentity(const CString& id, const CString& descr, const CString& prodName,
                                      const CString& prodNo, const CString& serialNo, const CString& geoPosition,
                                      const CString& verticalPosition, LONG nodeTypeID, BOOL isVirtual) {
    SetID(id);
    SetDescr(descr);
    SetProdName(prodName);
    SetProdNo(prodNo);
    SetSerialNo(serialNo);
    SetGeoPosition(geoPosition);
    SetVerticalPosition(verticalPosition);
    SetNodeTypeID(nodeTypeID);
    SetVirtual(isVirtual);
}

// Takes over pParameter, which must not be NULL. If the list does not accept it, it is deleted and
// the answer is what the list holds under the same ID, so callers must go on with the returned
// pointer and not with the one they passed.
CXmlParameter* CInternalProcSensor::KeepParameter(CXmlParameter* pParameter) {
    if (GetParameters().AddParameter(pParameter) >= 0) return pParameter;
    const LONG id = pParameter->GetID();
    delete pParameter;
    return GetParameters().FindParameter(id);
}

CXmlParameter* CInternalProcSensor::GetMeasuredParameter(LONG position) const {
    auto it = m_MeasuredParameters.find(position);
    return it == m_MeasuredParameters.end() ? nullptr : it->second;
}

CXmlParameter* CInternalProcSensor::GetDerivedParameter(LONG position) const {
    auto it = m_DerivedParameters.find(position);
    return it == m_DerivedParameters.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Operations

BOOL CInternalProcSensor::CheckInitArguments() {
    if (m_pLayoutSensor == nullptr) {
        m_ErrorLog.LogDeepError("Init()", "NULL argument", "m_pLayoutSensor is NULL");
        return FALSE;
    }
    if (m_pConfigManager == nullptr) {
        m_ErrorLog.LogDeepError("Init()", "NULL argument", "m_pConfigManager is NULL");
        return FALSE;
    }
    return TRUE;
}

// The derived class must have created m_pSensorConfig by now, or RefreshSensor fails. Whatever
// code RefreshSensor gives, the caller sees RESULT_NULL_ARGUMENT.
LONG CInternalProcSensor::Init() {
    if (!CheckInitArguments()) return RESULT_NULL_ARGUMENT;
    if (RefreshSensor() != 0) {
        m_ErrorLog.LogDeepError("Init()", "Error", "RefreshSensor Failed");
        return RESULT_NULL_ARGUMENT;
    }
    return RESULT_OK;
}

LONG CInternalProcSensor::RefreshSensor() {
    // A refresh changes ranges, units and disabled flags that SetPointValue and FillErrorRecord
    // read, so it is refused while a session may be using them.
    if (m_bSessionRunning) {
        m_ErrorLog.LogDeepError("RefreshSensor()", "Logical", "Session is running");
        return SENSOR_RESULT_SESSION_RUNNING;
    }
    if (m_pSensorConfig == nullptr) {
        m_ErrorLog.LogDeepError("RefreshSensor()", "NULL argument", "m_pSensorConfig is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    if (!LoadConfig()) return SENSOR_RESULT_CONFIG_FETCH;
    SetDescr(GetNodeDescription(m_pSensorConfig));
    // Both steps run even if the first one fails, so that as much as possible is brought up to
    // date. If both fail, the settings failure is the one returned.
    const BOOL attributes = RefreshParameterAttributes();
    const BOOL settings = RefreshSensorSettings();
    if (!settings) return SENSOR_RESULT_SETTINGS;
    if (!attributes) return SENSOR_RESULT_ATTRIBUTES;
    return RESULT_OK;
}

LONG CInternalProcSensor::GetMeasuredParameters(VARIANT*) { return RESULT_OBSOLETE; }

LONG CInternalProcSensor::RequestMeasurements(VARIANT* pvTime) {
    if (m_bSessionRunning) {
        m_ErrorLog.LogDeepError("RequestMeasurements(VARIANT*)", "Logical", "Session is running");
        return SENSOR_RESULT_SESSION_RUNNING;
    }
    // Besides old values this removes a cancel signal left by CancelMeasurements; with that still
    // set, the first wait of the new session would end as canceled.
    ClearData();
    // In this mode no hardware call is made and the requested time is not read: the session opens
    // with a record of zeros that is ready at once.
    if (m_bNoPort) {
        m_bSessionRunning = TRUE;
        FillErrorRecord(SENSOR_STATUS_OK, 0);
        SetDataReady();
        return RESULT_OK;
    }
    CSystemTime time;
    if (!RetrieveVARClass(&time, pvTime)) {
        m_RequestedTime = CSystemTime::GetDefaultTime();
        m_PrevRequestedTime = CSystemTime::GetDefaultTime();
        m_ErrorLog.LogDeepError("RequestMeasurements(VARIANT*)", "VARClass Error", "Failed to retrive CSystemTime");
        return RESULT_VARCLASS_ERROR;
    }
    // The session flag is set after this succeeds, so a failed start leaves the session stopped
    // and the request can simply be repeated.
    if (!StartInitSensor()) {
        m_ErrorLog.LogDeepError("RequestMeasurements(VARIANT*)", "Error", "InitSensor() failed");
        return SENSOR_RESULT_INIT_SESSION;
    }
    m_PrevRequestedTime = CSystemTime::GetDefaultTime();
    m_RequestedTime = time;
    m_bSessionRunning = TRUE;
    // A failed schedule does not fail the request. The flag keeps it, and the next
    // GetMeasuredParametersAsync answers it with a record marked not ready.
    m_bScheduleFailed = ScheduleMeasure(time) ? FALSE : TRUE;
    return RESULT_OK;
}

LONG CInternalProcSensor::GetMeasuredParametersAsync(VARIANT* pvTime) {
    if (!m_bSessionRunning) {
        m_ErrorLog.LogDeepError("GetMeasuredParametersAsync(VARIANT*)", "Logical", "Session is stopped");
        return SENSOR_RESULT_SESSION_STOPPED;
    }
    if (m_bNoPort) {
        FillErrorRecord(SENSOR_STATUS_OK, 0);
        SetDataReady();
        return RESULT_OK;
    }
    // This concerns the measurement scheduled by the previous call. It has to be handled before
    // the new schedule below overwrites the flag.
    if (m_bScheduleFailed) {
        FillErrorRecord(SENSOR_STATUS_PARAMETER_WARNING, PARAMETER_STATUS_NOT_READY);
        SetDataReady();
    }
    // Moves the times on by one step: after a request for 10:00 and a call here with 10:05,
    // m_PrevRequestedTime is 10:00, the measurement now due, and m_RequestedTime is 10:05, the one
    // being scheduled.
    m_PrevRequestedTime = m_RequestedTime;
    CSystemTime time;
    if (!RetrieveVARClass(&time, pvTime)) {
        // Nothing can be scheduled without a time, so this is treated like a failed schedule: the
        // session stays open and the next call delivers the not-ready record.
        m_bScheduleFailed = TRUE;
        m_RequestedTime = CSystemTime::GetDefaultTime();
        m_ErrorLog.LogDeepError("GetMeasuredParametersAsync(VARIANT*)", "VARClass Error",
                                "Failed to retrive CSystemTime");
        return RESULT_VARCLASS_ERROR;
    }
    m_RequestedTime = time;
    m_bScheduleFailed = ScheduleMeasure(time) ? FALSE : TRUE;
    return RESULT_OK;
}

LONG CInternalProcSensor::IsMeasurementReady(VARIANT_BOOL* pbReady) {
    if (pbReady != nullptr) *pbReady = IsDataReady() ? VARIANT_TRUE : VARIANT_FALSE;
    return RESULT_OK;
}

LONG CInternalProcSensor::WaitForMeasuredParameters(VARIANT* pvValues) {
    // Even without a session the caller gets a record, with zeros marked not valid. It must be
    // stored before ClearData, which empties it.
    if (!m_bSessionRunning) {
        FillErrorRecord(SENSOR_STATUS_PARAMETER_ERROR, PARAMETER_STATUS_NOT_VALID);
        GetSensorData(pvValues);
        m_ErrorLog.LogDeepError("WaitForMeasuredParameters(VARIANT*)", "Logical", "Session is stopped");
        ClearData();
        return SENSOR_RESULT_SESSION_STOPPED;
    }
    return WaitForData(pvValues, kWaitForDataMs);
}

LONG CInternalProcSensor::WaitForData(VARIANT* pvValues, DWORD dwTimeoutMs) {
    // The order matters: when both events are set, the wait reports the lower index, so finished
    // data wins over a cancellation.
    HANDLE handles[2] = {m_DataReadyEvent.m_hObject, m_CancelEvent.m_hObject};
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, dwTimeoutMs);
    LONG result;
    if (wait == WAIT_OBJECT_0)
        result = OnWaitForMeasuredParametersReady(pvValues);
    else if (wait == WAIT_OBJECT_0 + 1)
        result = OnWaitForMeasuredParametersCanceled(pvValues);
    else
        result = OnWaitForMeasuredParametersTimeout(pvValues);
    // Runs after the outcome has stored the record. It also resets both events, so the next wait
    // cannot be ended by a signal that was already answered.
    ClearData();
    return result;
}

LONG CInternalProcSensor::CancelPendingData() {
    ClearData();
    return RESULT_OK;
}

LONG CInternalProcSensor::CancelMeasurements() {
    if (!m_bSessionRunning) {
        m_ErrorLog.LogDeepError("CancelMeasurements()", "Logical", "Session is stopped");
        return SENSOR_RESULT_SESSION_STOPPED;
    }
    StopSensor();
    // Must come before the cancel signal, because ClearData resets that event. In the reverse
    // order a thread blocked in WaitForData could miss the cancellation and sit until its timeout.
    ClearData();
    {
        CSingleLock lock(&m_DataLock, TRUE);
        m_bCancelSignalled = TRUE;
        m_CancelEvent.SetEvent();
    }
    m_bSessionRunning = FALSE;
    return RESULT_OK;
}

LONG CInternalProcSensor::DelivereInputParameter(LONG, VARIANT*) { return RESULT_NOT_IMPLEMENTED; }

LONG CInternalProcSensor::GetSensorErrorStatus(LONG* plErrors, LONG* plResets) {
    if (plErrors != nullptr) *plErrors = 0;
    if (plResets != nullptr) *plResets = 0;
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Record

BOOL CInternalProcSensor::SetSensorDataValues(CSensorDataValues* pValues) {
    // The lock is held from clearing to the last value, so another thread cannot pick up a
    // half-filled record. ClearData also drops the ready flag, so SetDataReady has to be called
    // afterwards. A NULL source still empties the record.
    CSingleLock lock(&m_DataLock, TRUE);
    ClearData();
    if (pValues == nullptr) return FALSE;
    m_Record.SetStatus(pValues->GetStatus());
    m_Record.SetValue(pValues->GetValue());
    const CCellDataValues& parameters = pValues->GetParameters();
    for (int i = 0; i < parameters.GetCount(); ++i) {
        const CParameterValue* p = parameters.GetValueAt(i);
        if (p == nullptr) continue;
        m_Record.SetParameterValue(p->GetValue(), p->GetParameterID(), p->GetStatusCode(), p->GetTimeOffset());
    }
    return TRUE;
}

// Gives the same result as SetSensorDataValues but exchanges the parameter lists and so avoids
// copying value by value, which pays off for long time series.
BOOL CInternalProcSensor::TakeSensorDataValues(CSensorDataValues* pValues) {
    CSingleLock lock(&m_DataLock, TRUE);
    ClearData();
    if (pValues == nullptr) return FALSE;
    m_Record.SetStatus(pValues->GetStatus());
    m_Record.SetValue(pValues->GetValue());
    // The record has no parameters after ClearData: the swap leaves none in *pValues.
    m_Record.SwapParameters(*pValues);
    return TRUE;
}

BOOL CInternalProcSensor::SetPointValue(int position, const CString& text, BYTE status) {
    CSingleLock lock(&m_DataLock, TRUE);
    return SetPointValue(&m_Record, position, text, status);
}

// Merges one value's status into the record so that the worst one remains. A warning is taken only
// by a record still at 0, an error always: 82, 66, 83 in turn give warning, error, error. Statuses
// outside both ranges change nothing.
void CInternalProcSensor::UpdateRecordStatus(CSensorDataValues* pRecord, BYTE status) {
    if (pRecord->GetStatus() == 0 && status >= 81 && status <= 85) pRecord->SetStatus(SENSOR_STATUS_PARAMETER_WARNING);
    if (status >= 65 && status <= 69) pRecord->SetStatus(SENSOR_STATUS_PARAMETER_ERROR);
}

void CInternalProcSensor::StoreValue(CSensorDataValues* pRecord, const VARIANT* pValue, LONG id, BYTE status,
                                     double offset) {
    pRecord->SetParameterValue(pValue, id, status, offset);
}

BOOL CInternalProcSensor::SetPointValue(CSensorDataValues* pRecord, int position, const CString& text, BYTE status) {
    const double offset = GetTimeOffset(position);
    if (pRecord == nullptr) return FALSE;
    CXmlParameter* measured = GetMeasuredParameter(position);
    CXmlParameter* derived = GetDerivedParameter(position);
    // A position without a measured parameter is not an error; the text is ignored, so a sensor
    // may send more values than are configured.
    if (measured == nullptr) return TRUE;

    CScopedVariant v;
    v.v.vt = CXmlProperty::TypeFromString(measured->GetType());
    // The parser fails on an unsupported type, not on unreadable text, which it turns into 0. On
    // failure empty values are stored, so the parameters still appear in the record, marked not
    // valid.
    if (!ParseTypedValue(text, &v.v)) {
        m_ErrorLog.LogDeepError("SetPointValue(int, CString", "Parser error", "Failed to parse value");
        VARIANT empty;
        VariantInit(&empty);
        if (derived != nullptr) StoreValue(pRecord, &empty, derived->GetID(), PARAMETER_STATUS_NOT_VALID, 0.0);
        StoreValue(pRecord, &empty, measured->GetID(), PARAMETER_STATUS_NOT_VALID, 0.0);
        pRecord->SetStatus(SENSOR_STATUS_PARAMETER_ERROR);
        return TRUE;
    }

    // One status serves both values: if the derived value is found out of range, the measured
    // value below is stored with that status as well.
    BYTE s = status;
    if (derived != nullptr && !derived->IsDisabled()) {
        if (m_pSensorConfig == nullptr) {
            m_ErrorLog.LogDeepError("SetPointValue(int, CString", "NULL argument",
                                    "m_pSensorConfig is NULL, Unable to calculate derived parameter");
        } else {
            CScopedVariant d;
            d.v.vt = CXmlProperty::TypeFromString(derived->GetType());
            // A failed calculation costs just the derived value. The measured one is still stored
            // below, and its status cannot lower the error set on the record here.
            if (!CalculateDerivedValue(derived->GetDescr(), &v.v, &d.v, m_pSensorConfig)) {
                m_ErrorLog.LogDeepError("SetPointValue(int, CString", "Calculation error",
                                        "Failed to calculate derived value");
                VARIANT empty;
                VariantInit(&empty);
                StoreValue(pRecord, &empty, derived->GetID(), PARAMETER_STATUS_NOT_VALID, 0.0);
                pRecord->SetStatus(SENSOR_STATUS_PARAMETER_ERROR);
            } else {
                // Out of range replaces a status of 0 or one above 81 and leaves the others: 0 and
                // 83 are replaced, while 66 stays, so a real error is not hidden by a range
                // warning.
                if (!CheckRange(&d.v, derived) && (s == 0 || s > 81)) s = PARAMETER_STATUS_OUT_OF_RANGE;
                StoreValue(pRecord, &d.v, derived->GetID(), s, offset);
                UpdateRecordStatus(pRecord, s);
            }
        }
    }
    // A disabled measured parameter is left out of the record, yet its value was parsed above
    // because the derived one is calculated from it.
    if (!measured->IsDisabled()) {
        if (!CheckRange(&v.v, measured) && (s == 0 || s > 81)) s = PARAMETER_STATUS_OUT_OF_RANGE;
        StoreValue(pRecord, &v.v, measured->GetID(), s, offset);
        UpdateRecordStatus(pRecord, s);
    }
    return TRUE;
}

BOOL CInternalProcSensor::IsDataReady() {
    CSingleLock lock(&m_DataLock, TRUE);
    return m_bDataIsReady;
}

// The record must be complete before this call, since a thread blocked in WaitForData wakes up and
// reads it. Flag and event change together under the lock, which ClearData relies on.
void CInternalProcSensor::SetDataReady() {
    CSingleLock lock(&m_DataLock, TRUE);
    m_bDataIsReady = TRUE;
    m_DataReadyEvent.SetEvent();
}

void CInternalProcSensor::ClearData() {
    // Several callers, such as SetSensorDataValues, already hold this lock, so it has to be one
    // that the same thread can take again.
    CSingleLock lock(&m_DataLock, TRUE);
    m_Record.RemoveAll();
    m_Record.SetStatus(0);
    // Each event is set only together with its flag under the data lock, so an event whose flag
    // is clear is not set: only a set one needs the (costly) reset.
    if (m_bDataIsReady) m_DataReadyEvent.ResetEvent();
    m_bDataIsReady = FALSE;
    if (m_bCancelSignalled) m_CancelEvent.ResetEvent();
    m_bCancelSignalled = FALSE;
}

double CInternalProcSensor::GetTimeOffset(int) { return 0.0; }

// ---------------------------------------------------------------------------------------------
// Outcomes of the wait

LONG CInternalProcSensor::OnWaitForMeasuredParametersReady(VARIANT* pvValues) {
    CSingleLock lock(&m_DataLock, TRUE);
    // The flag is read again under the lock because another thread may have cleared the data
    // between the event and this point. The caller then gets an error record instead of an empty
    // one.
    const BOOL ready = m_bDataIsReady;
    if (!ready) {
        m_ErrorLog.LogDeepError("OnWaitForMeasuredParametersReady(VARIANT*)", "Error", "m_bDataIsReady = FALSE");
        FillErrorRecord(SENSOR_STATUS_PARAMETER_ERROR, PARAMETER_STATUS_NOT_VALID);
    }
    if (!GetSensorData(pvValues)) return RESULT_VARCLASS_ERROR;
    return ready ? LONG(RESULT_OK) : LONG(SENSOR_RESULT_NO_DATA);
}

// The canceled and timed-out outcomes still hand out a record, with zeros for the enabled
// parameters. A failure to store it outranks the reason the wait ended, as the caller then has no
// record at all.
LONG CInternalProcSensor::OnWaitForMeasuredParametersCanceled(VARIANT* pvValues) {
    m_ErrorLog.LogDeepError("WaitForMeasuredParameters(VARIANT*)", "Logical", "Measurment was canceled");
    FillErrorRecord(SENSOR_STATUS_PARAMETER_ERROR, PARAMETER_STATUS_NOT_VALID);
    return GetSensorData(pvValues) ? LONG(SENSOR_RESULT_CANCELED) : LONG(RESULT_VARCLASS_ERROR);
}

LONG CInternalProcSensor::OnWaitForMeasuredParametersTimeout(VARIANT* pvValues) {
    m_ErrorLog.LogDeepError("WaitForMeasuredParameters(VARIANT*)", "Timeout", "WaitForMeasuredParameters timed out");
    FillErrorRecord(SENSOR_STATUS_TIMEOUT, PARAMETER_STATUS_NOT_VALID);
    return GetSensorData(pvValues) ? LONG(SENSOR_RESULT_TIMEOUT) : LONG(RESULT_VARCLASS_ERROR);
}

// ---------------------------------------------------------------------------------------------
// Configuration

BOOL CInternalProcSensor::LoadConfig() {
    if (m_pSensorConfig == nullptr) {
        m_ErrorLog.LogDeepError("LoadConfig()", "NULL argument", "m_pSensorConfig is NULL");
        return FALSE;
    }
    if (m_pConfigManager == nullptr) return FALSE;
    return m_pConfigManager->GetNodeConfigObject(GetID(), m_pSensorConfig) == 0 ? TRUE : FALSE;
}

BOOL CInternalProcSensor::RefreshParameterAttributes() {
    for (auto& [position, parameter] : m_DerivedParameters) {
        if (parameter == nullptr) {
            m_ErrorLog.LogDeepError("RefreshParameterAttributes()", "NULL argument", "pParameter is NULL");
            continue;
        }
        // The strings start empty, so a bound that the settings do not fill stays empty, and
        // CheckRange takes that as no limit.
        CString unit, rangeMin, rangeMax;
        GetParameterCalculationSettings(m_pSensorConfig, parameter->GetDescr(), &unit, &rangeMin, &rangeMax);
        parameter->SetUnit(unit);
        parameter->SetFormat(CString());
        parameter->SetRangeMin(rangeMin);
        parameter->SetRangeMax(rangeMax);
        // Parameters are matched to the configuration by their description. A disabled one is
        // skipped by FillErrorRecord and, when its value is usable, by SetPointValue.
        parameter->SetDisabled(!IsOutputParameterEnabled(m_pSensorConfig, parameter->GetDescr()));
    }
    for (auto& [position, parameter] : m_MeasuredParameters) {
        if (parameter == nullptr) {
            m_ErrorLog.LogDeepError("RefreshParameterAttributes()", "NULL argument", "pParameter is NULL");
            continue;
        }
        // Measured parameters take just the enabled flag from the configuration; their unit,
        // format and range stay as they were set up.
        parameter->SetDisabled(!IsOutputParameterEnabled(m_pSensorConfig, parameter->GetDescr()));
    }
    return TRUE;
}

BOOL CInternalProcSensor::GetSensorData(VARIANT* pvValues) {
    CSingleLock lock(&m_DataLock, TRUE);
    // Releases what an earlier call left in the caller's VARIANT, so a variable reused for many
    // waits does not leak. It must be initialised before the first call.
    if (pvValues != nullptr) VariantClear(pvValues);
    if (!StoreVARClass(&m_Record, pvValues)) {
        m_ErrorLog.LogDeepError("GetSensorData(VARIANT*)", "VARClass Error", "Failed to store CSensorDataValues");
        return FALSE;
    }
    return TRUE;
}

// Replaces the record with a zero for each enabled parameter whose type can be built, all with the
// same parameter status, and then sets the record's own status. With a status of 0 it also serves
// as the normal answer of a sensor in no-port mode.
void CInternalProcSensor::FillErrorRecord(BYTE bSensorStatus, BYTE bParameterStatus) {
    CSingleLock lock(&m_DataLock, TRUE);
    m_Record.RemoveAll();
    const CXmlParameters& parameters = GetParameters();
    for (int i = 0; i < parameters.GetParameterCount(); ++i) {
        CXmlParameter* parameter = parameters.GetParameter(i);
        if (parameter == nullptr || parameter->IsDisabled()) continue;
        CScopedVariant value;
        const VARTYPE type = CXmlProperty::TypeFromString(parameter->GetType());
        // The type goes in first because ParseTypedValue and MakeTypedArray read it to decide what
        // to build.
        value.v.vt = type;
        if (type & VT_ARRAY) {
            auto* series = dynamic_cast<CXmlTimeSeries*>(parameter);
            if (series == nullptr || parameter->GetShape() != XML_SHAPE_TIMESERIES) continue;
            // Held at both ends: a count of -3 gives an empty array, and 100000 gives 65536 zeros.
            const LONG samples = std::min(std::max<LONG>(series->GetNumSamples(), 0), kMaxErrorRecordSamples);
            CStringArray zeros;
            for (LONG n = 0; n < samples; ++n) zeros.Add("0");
            if (!MakeTypedArray(zeros, &value.v)) continue;
        } else if (!ParseTypedValue("0", &value.v)) {
            continue;
        }
        m_Record.SetParameterValue(&value.v, parameter->GetID(), bParameterStatus, 0.0);
    }
    m_Record.SetStatus(bSensorStatus);
}

// ---------------------------------------------------------------------------------------------
// Value helpers

BOOL CInternalProcSensor::IsNumericText(const CString& value) {
    // Trimmed as CString::Trim trims (white space at both ends), without a copy.
    std::string_view text(value.str());
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    bool digit = false;
    // The number must cover the whole trimmed text and contain a digit: " 12.5 " passes, while
    // "12a" and "." do not.
    return !text.empty() && NumericPrefixLength(text, false, &digit) == text.size() && digit ? TRUE : FALSE;
}

size_t CInternalProcSensor::NumericPrefixLength(std::string_view text, bool exponentNeedsFollower, bool* pDigit) {
    // A sign is taken while the current part (mantissa, or exponent after 'E') has no digit and no
    // separator yet, so "+-5" is a number; a separator or digit ends the signs' place.
    bool digit = false, separator = false, exponent = false, partStarted = false;
    size_t n = 0;
    for (; n < text.size(); ++n) {
        const char c = text[n];
        if (c == '+' || c == '-') {
            if (partStarted) break;
        } else if (c == '.' || c == ',') {
            // Point and comma are equal, but one is allowed, and none in the exponent: "1,5" is
            // taken whole and "1.2.3" ends after "1.2", with length 3.
            if (separator || exponent) break;
            separator = true;
            partStarted = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            partStarted = true;
        } else if (c == 'E' || c == 'e') {
            // An exponent is accepted only after a separator, so "1.0E5" has length 5 while "1E5"
            // ends after the 1.
            if (exponent || !separator) break;
            const char next = n + 1 < text.size() ? text[n + 1] : '\0';
            // With exponentNeedsFollower a bare E is not part of the number: "2.5E" gives 3 then,
            // and 4 without it, which is why IsNumericText accepts that text.
            if (exponentNeedsFollower && !(next == '+' || next == '-' || (next >= '0' && next <= '9'))) break;
            exponent = true;
            partStarted = false;  // the exponent may have its own sign
        } else {
            break;
        }
    }
    *pDigit = digit;
    return n;
}

BOOL CInternalProcSensor::ParseFloatValue(const CString& text, float* pValue) {
    double value = 0.0;
    if (!ParseDoubleValue(text, &value)) return FALSE;
    // Beyond the float range the value becomes an infinity, as the C library's float conversion gives.
    if (std::fabs(value) > std::numeric_limits<float>::max() && std::isfinite(value))
        value = std::copysign(std::numeric_limits<double>::infinity(), value);
    if (pValue != nullptr) *pValue = static_cast<float>(value);
    return TRUE;
}

BOOL CInternalProcSensor::ParseDoubleValue(const CString& text, double* pValue) {
    // Text of 100 characters or more is refused. On each failure *pValue stays untouched, which
    // ParseTypedValue relies on to keep its preset 0.
    if (text.IsEmpty() || text.GetLength() > 99) return FALSE;
    double value = 0.0;
    if (!StringToDouble(text, &value)) return FALSE;
    if (pValue != nullptr) *pValue = value;
    return TRUE;
}

// The caller sets vt to the wanted type, and the value is written into the matching member. FALSE
// means that the type is not supported.
BOOL CInternalProcSensor::ParseTypedValue(const CString& text, VARIANT* pValue) {
    if (pValue == nullptr) return FALSE;
    if (pValue->vt & (VT_BYREF | VT_ARRAY)) return FALSE;
    switch (pValue->vt) {
        case VT_I2: pValue->iVal = static_cast<SHORT>(ParseDecimalLong(text)); return TRUE;
        case VT_I4: pValue->lVal = ParseDecimalLong(text); return TRUE;
        // The result of the parse is ignored on purpose of the preset: an empty text leaves 0 and
        // still answers TRUE.
        case VT_R4: pValue->fltVal = 0.0f; ParseFloatValue(text, &pValue->fltVal); return TRUE;
        case VT_R8: pValue->dblVal = 0.0; ParseDoubleValue(text, &pValue->dblVal); return TRUE;
        default: return FALSE;
    }
}

// Expects vt to name the array type and parray to hold nothing that needs freeing, as it is
// overwritten. On success the array belongs to *pValue and VariantClear destroys it; on failure
// *pValue is unchanged.
BOOL CInternalProcSensor::MakeTypedArray(const CStringArray& texts, VARIANT* pValue) {
    if (pValue == nullptr || !(pValue->vt & VT_ARRAY) || (pValue->vt & VT_BYREF)) return FALSE;
    const VARTYPE element = pValue->vt & ~VT_ARRAY;
    if (element != VT_I4 && element != VT_R4 && element != VT_R8) return FALSE;
    // No texts give an array of zero elements, not a failure.
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(texts.GetSize()));
    if (array == nullptr) return FALSE;
    for (LONG i = 0; i < texts.GetSize(); ++i) {
        VARIANT item;
        VariantInit(&item);
        item.vt = element;
        ParseTypedValue(texts[i], &item);
        // SafeArrayPutElement copies from the address of the bare value, so it needs the union
        // member for the element type and not the VARIANT itself.
        SafeArrayPutElement(array, &i, element == VT_I4 ? static_cast<void*>(&item.lVal)
                                       : element == VT_R4 ? static_cast<void*>(&item.fltVal)
                                                          : static_cast<void*>(&item.dblVal));
    }
    pValue->parray = array;
    return TRUE;
}

BOOL CInternalProcSensor::CheckRange(const VARIANT* pValue, const CXmlParameter* pParameter) {
    if (pParameter == nullptr || pValue == nullptr) return FALSE;
    const CString& rangeMin = pParameter->GetRangeMin();
    const CString& rangeMax = pParameter->GetRangeMax();
    // An array is in range when none of its readable elements is outside, and the first one
    // outside settles the answer. Without an array, or with an empty one, there is nothing to
    // object to.
    if (pValue->vt & VT_ARRAY) {
        const VARTYPE element = pValue->vt & ~(VT_ARRAY | VT_BYREF);
        if (element != VT_I2 && element != VT_I4 && element != VT_R4 && element != VT_R8) return TRUE;
        SAFEARRAY* array = pValue->parray;
        if (array == nullptr) return TRUE;
        // These start values describe an empty array, so the loop does not run if the bounds
        // cannot be read.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        for (LONG i = lower; i <= upper; ++i) {
            double buffer = 0.0;  // large enough for every element type
            if (SafeArrayGetElement(array, &i, &buffer) != S_OK) continue;
            if (!ScalarInRange(element, &buffer, rangeMin, rangeMax)) return FALSE;
        }
        return TRUE;
    }
    switch (pValue->vt) {
        case VT_I2: return ScalarInRange(VT_I2, &pValue->iVal, rangeMin, rangeMax);
        case VT_I4: return ScalarInRange(VT_I4, &pValue->lVal, rangeMin, rangeMax);
        case VT_R4: return ScalarInRange(VT_R4, &pValue->fltVal, rangeMin, rangeMax);
        case VT_R8: return ScalarInRange(VT_R8, &pValue->dblVal, rangeMin, rangeMax);
        default: return TRUE;
    }
}

BOOL CInternalProcSensor::CalculateDerivedValue(const CString& strDescr, const VARIANT* pMeasured, VARIANT* pDerived,
                                                const CXmlNodeConfig* pConfig) {
    if (pConfig == nullptr || pMeasured == nullptr || pDerived == nullptr) return FALSE;
    float c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    // The coefficients are found by the derived parameter's description; without them there is no
    // result, and SetPointValue marks the value not valid.
    if (!GetParameterCoefficients(pConfig, strDescr, &c0, &c1, &c2, &c3)) return FALSE;
    double x = 0.0;
    const VARTYPE type = pMeasured->vt & ~(VT_ARRAY | VT_BYREF);
    const void* data = type == VT_I2 ? static_cast<const void*>(&pMeasured->iVal)
                       : type == VT_I4 ? static_cast<const void*>(&pMeasured->lVal)
                       : type == VT_R4 ? static_cast<const void*>(&pMeasured->fltVal)
                                       : static_cast<const void*>(&pMeasured->dblVal);
    if (!ScalarToDouble(type, data, &x)) return FALSE;
    // Evaluates c0 + c1*x + c2*x^2 + c3*x^3 from the highest power down, in double precision. With
    // c0 = 1, c1 = 2, c2 = 0, c3 = 0.5 and x = 4 the steps are 2, 10 and 41.
    const double y = ((double(c3) * x + double(c2)) * x + double(c1)) * x + double(c0);
    switch (pDerived->vt) {
        // Integer results are cut toward zero and held at the type's limits, so a result of 70000
        // is stored as 32767 and does not wrap to a plausible wrong number.
        case VT_I2: pDerived->iVal = static_cast<SHORT>(TruncateToInteger(y, true)); return TRUE;
        case VT_I4: pDerived->lVal = TruncateToInteger(y, false); return TRUE;
        case VT_R4: pDerived->fltVal = static_cast<float>(y); return TRUE;
        case VT_R8: pDerived->dblVal = y; return TRUE;
        default: return FALSE;
    }
}
