/*
 * Builds the sensors of a board-input service and answers their measurements. The service's Init
 * readies the clients, opens the driver, fetches the layout and then creates, stores and
 * initialises one sensor per layout entry, in that order. A sensor's Init sets up its parameters
 * before it reads its node configuration. Each later wait empties the shared record under the data
 * lock, lets the derived sensor fill it, works out the status from the collected values and packs
 * the record into the caller's VARIANT. The free functions supply the time, status and property
 * rules that derived sensors can use.
 */
#include "sensors/base/BoardInputService.h"

#include <limits>

#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlProperty.h"

BOOL RetrieveRequestedTime(VARIANT* pvTime, CSystemTime* pTime) {
    if (pvTime == nullptr || pTime == nullptr) return FALSE;
    return RetrieveVARClass(pTime, pvTime);
}

LONG DelayUntilMs(const CSystemTime& t, const CSystemTime& now) {
    const LONGLONG d = t.DiffMs(now);
    if (d <= 0) return 0;
    // The difference is 64 bits wide, so it is compared before it is narrowed: 5000000000 ms
    // becomes 2147483647, where a plain cast would give an unrelated delay.
    return d > std::numeric_limits<LONG>::max() ? std::numeric_limits<LONG>::max() : static_cast<LONG>(d);
}

BYTE BoardInputRecordStatus(const CSensorDataValues& values) {
    const CCellDataValues& parameters = values.GetParameters();
    BYTE status = 0;
    for (int i = 0; i < parameters.GetCount(); ++i) {
        const CParameterValue* p = parameters.GetValueAt(i);
        if (p == nullptr) continue;
        const BYTE s = p->GetStatusCode();
        if (s == 0) continue;
        // An error ends the search at once because nothing outranks it, while a warning is just
        // remembered, since a later value may still be an error: 0, 83, 40 gives the error status,
        // 0, 83, 0 the warning status.
        if (s < 81 || s > 85) return CSensorDataValues::kParameterErrorStatus;
        status = CSensorDataValues::kParameterWarningStatus;
    }
    return status;
}

CXmlProperty* FindSensorProperty(const CXmlNodeConfig* pNode, LONG lConfigCategoryID, const CString& strCategory,
                                 const CString& strProperty) {
    return FindCategoryProperty(FindPropertyCategory(pNode, lConfigCategoryID, strCategory), strProperty);
}

BOOL GetPropertyDouble(const CXmlProperty* pProperty, double* pValue) {
    if (pValue == nullptr) return FALSE;
    *pValue = 0.0;
    if (pProperty == nullptr) return FALSE;
    VARIANT v;
    VariantInit(&v);
    // The type must match exactly; a number stored as VT_R4 or VT_I4 is refused, not converted.
    // The VARIANT is cleared on failure too, as it may hold a string or an array of another type.
    BOOL ok = pProperty->GetInstanceValue(0, &v) && v.vt == VT_R8;
    if (ok) *pValue = v.dblVal;
    VariantClear(&v);
    return ok;
}

BOOL GetPropertyFloats(const CXmlProperty* pProperty, float* pValues, int count) {
    if (pValues == nullptr) return FALSE;
    for (int i = 0; i < count; ++i) pValues[i] = 0.0f;
    if (pProperty == nullptr) return FALSE;
    VARIANT v;
    VariantInit(&v);
    BOOL ok = pProperty->GetInstanceValue(0, &v) && v.vt == (VT_ARRAY | VT_R4) && v.parray != nullptr &&
              SafeArrayGetElementCount(v.parray) == static_cast<ULONG>(count);
    LONG lower = 0;
    // The indices start at the array's own lower bound, so an array numbered 1 to 4 fills
    // pValues[0] to pValues[3] just as one numbered 0 to 3 does.
    if (ok) ok = SafeArrayGetLBound(v.parray, 1, &lower) == S_OK;
    for (LONG i = 0; ok && i < count; ++i) {
        const LONG index = lower + i;
        ok = SafeArrayGetElement(v.parray, &index, &pValues[i]) == S_OK;
    }
    VariantClear(&v);
    return ok;
}

CBoardInputSensor::CBoardInputSensor(const CString& strModuleName, const CString& strClassName,
                                     CXmlLayoutSensorGroupDef* pLayout, CXmlLayoutSensor* pLayoutSensor,
                                     CConfigManagerClient* pConfigManager, CMSPDriverWrapper* pMSPDriver,
                                     HANDLE hErrorLog, LONG lMinProcessingTimeMs)
    : CInternalProcSensor(strModuleName, pLayoutSensor, pConfigManager, hErrorLog),
      m_pLayoutGroup(pLayout),
      m_pMSPDriver(pMSPDriver),
      m_lMinProcessingTimeMs(lMinProcessingTimeMs) {
    m_ErrorLog.SetClassName(strClassName);
    // The base class destructor deletes this object, so a derived sensor must not delete it as
    // well.
    m_pSensorConfig = new CXmlNodeConfig();
}

CBoardInputSensor::~CBoardInputSensor() = default;

LONG CBoardInputSensor::Init() {
    if (!CheckInitArguments()) return RESULT_NULL_ARGUMENT;
    if (m_pMSPDriver == nullptr) {
        m_ErrorLog.LogDeepError("Init()", "NULL argument", "m_pMSPDriver is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    if (!SetupParameters(m_pLayoutGroup, GetID())) {
        m_ErrorLog.LogDeepError("Init()", "Error", "SetupParameters failed");
        return SENSOR_RESULT_SETUP_FAILED;
    }
    // Every failure of RefreshSensor is answered as a settings failure here, even when fetching
    // the configuration was what failed.
    if (RefreshSensor() != RESULT_OK) {
        m_ErrorLog.LogDeepError("Init()", "Error", "RefreshSensor failed");
        return SENSOR_RESULT_SETTINGS;
    }
    return RESULT_OK;
}

LONG CBoardInputSensor::RefreshSensor() {
    // This replaces the base version and calls neither its session check nor
    // RefreshParameterAttributes, so whatever a derived sensor needs from the configuration has to
    // be read in RefreshSensorSettings.
    if (m_pConfigManager == nullptr || m_pConfigManager->GetNodeConfigObject(GetID(), m_pSensorConfig) != RESULT_OK) {
        return SENSOR_RESULT_CONFIG_FETCH;
    }
    SetDescr(GetNodeDescription(m_pSensorConfig));
    return RefreshSensorSettings() ? LONG(RESULT_OK) : LONG(SENSOR_RESULT_SETTINGS);
}

LONG CBoardInputSensor::GetMeasuredParameters(VARIANT*) { return RESULT_NOT_IMPLEMENTED; }

LONG CBoardInputSensor::WaitForMeasuredParameters(VARIANT* pvValues) {
    CSingleLock lock(&m_DataLock, TRUE);
    m_Record.RemoveAll();
    m_Record.SetStatus(0);
    const LONG result = CollectMeasurement(&m_Record);
    // The status is set after collecting and replaces one that CollectMeasurement may have set. A
    // failed collection does not end the call: the record with the values gathered so far is still
    // stored, and the failure is returned with it.
    m_Record.SetStatus(BoardInputRecordStatus(m_Record));
    if (pvValues != nullptr) VariantClear(pvValues);
    if (!StoreVARClass(&m_Record, pvValues)) {
        m_ErrorLog.LogDeepError("WaitForMeasuredParameters(VARIANT*)", "VARClass Error",
                                "Failed to store CSensorDataValues");
        return RESULT_VARCLASS_ERROR;
    }
    return result;
}

LONG CBoardInputSensor::CancelPendingData() { return RESULT_OK; }

LONG CBoardInputSensor::GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) {
    if (pbstrID != nullptr) *pbstrID = CStringToBSTR("0");
    if (pbstrDescription != nullptr) *pbstrDescription = CStringToBSTR("No dependency");
    return RESULT_OK;
}

CBoardInputServiceBase::CBoardInputServiceBase(const CString& strModuleName, const CString& strStatusName)
    : CSensorServiceBase(strModuleName),
      m_LayoutManager(strModuleName),
      m_ConfigManager(strModuleName),
      m_Layout("SensorGroupDefinition"),
      m_strStatusName(strStatusName) {}

// The members of this class are destroyed before those of its base, so without this the sensors
// would outlive the layout, driver and client they point to.
CBoardInputServiceBase::~CBoardInputServiceBase() { m_Sensors.clear(); }

LONG CBoardInputServiceBase::Init() {
    const LONG clients = BeginInit(m_ErrorLog, m_bInitialised, m_LayoutManager, m_ConfigManager);
    if (clients != RESULT_OK) return clients;
    if (!m_MSPDriver.Open()) {
        m_ErrorLog.LogDeepError("Init()", "Driver", "Failed to create MSP driver");
        return SENSOR_RESULT_DRIVER_OPEN;
    }
    const LONG layout = FetchLayout(m_LayoutManager, &m_Layout);
    if (layout != RESULT_OK) return layout;
    LONG result = RESULT_OK;
    CXmlLayoutSensors& sensors = m_Layout.m_Sensors;
    for (int i = 0; i < sensors.GetCount(); ++i) {
        CInternalProcSensor* sensor = CreateSensor(sensors.GetAt(i), &m_ConfigManager);
        if (sensor == nullptr) {
            m_ErrorLog.LogDeepError("Init()", "NULL argument", "pSensor is NULL");
            // The first failure stays the service's answer: a later sensor's success must not
            // hide it.
            if (result == RESULT_OK) result = RESULT_NULL_ARGUMENT;
            continue;
        }
        AddSensor(sensor);
        // A sensor whose Init fails stays in the table; it has logged its failure.
        sensor->Init();
    }
    // A failed sensor Init does not show in this result; a missing sensor does. With three layout
    // entries and no object for the second, the first and third are in the table and the answer is
    // RESULT_NULL_ARGUMENT.
    return result;
}

LONG CBoardInputServiceBase::GetComponentStatus(VARIANT* pvStatus, BOOL bLockObtained) {
    CComComponentStatus status(m_strStatusName, bLockObtained ? 1 : 0, 0, CSystemTime::GetDefaultTime());
    // Frees whatever the caller's VARIANT still holds before it is overwritten, so it must have
    // been initialised.
    if (pvStatus != nullptr) VariantClear(pvStatus);
    if (!StoreVARClass(&status, pvStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus(VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}
