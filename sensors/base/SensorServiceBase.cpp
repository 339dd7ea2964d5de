/*
 * Keeps the list of a service's sensor objects and passes each per-sensor call, chosen by index,
 * to the object at that place. Lookup turns the index into a pointer and logs a miss; the
 * forwarding methods then answer SENSOR_RESULT_NO_SENSOR, and otherwise most hand back the
 * sensor's own result unchanged. The list takes no lock here, so adding sensors must not overlap
 * with calls that use them. BeginInit and CreateManagerClients supply the shared start of an
 * initialisation, while the Init defined here only answers RESULT_NOT_IMPLEMENTED.
 */
#include "sensors/base/SensorServiceBase.h"

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"

CSensorServiceBase::CSensorServiceBase(const CString& strModuleName)
    : m_ErrorLog(strModuleName, "CSensorServiceBase") {
    m_ErrorLog.Open();
}

// The explicit clear destroys the sensors while this class's other members still exist, whatever
// their declaration order. Members of a derived service are already gone by then, so a sensor
// still in the list must not use them in its destructor.
CSensorServiceBase::~CSensorServiceBase() {
    // Each sensor ends its own threads in its destructor, before its memory goes.
    m_Sensors.clear();
}

LONG CSensorServiceBase::Init() { return RESULT_NOT_IMPLEMENTED; }
LONG CSensorServiceBase::InitTestMode(VARIANT*) { return RESULT_NOT_IMPLEMENTED; }
LONG CSensorServiceBase::RecoverFromSleep() { return RESULT_NOT_IMPLEMENTED; }
LONG CSensorServiceBase::ResetSensorPower(LONG) { return RESULT_NOT_IMPLEMENTED; }

// The list takes ownership, so the caller must not delete the sensor. The returned index is the
// one later calls use: the first sensor gets 0, the third gets 2.
int CSensorServiceBase::AddSensor(CInternalProcSensor* pSensor) {
    m_Sensors.emplace_back(pSensor);
    return GetSensorCount() - 1;
}

CInternalProcSensor* CSensorServiceBase::GetSensorAt(int index) const {
    // With two sensors, 0 and 1 give an object, while -1 and 2 give nullptr. The pointer stays
    // owned by the list.
    return index >= 0 && index < GetSensorCount() ? m_Sensors[index].get() : nullptr;
}

// The signature is only text for the log, naming the operation that was called with the bad index;
// it plays no part in choosing the sensor. Callers must still test the result for nullptr.
CInternalProcSensor* CSensorServiceBase::Lookup(LONG lIndex, const char* signature) {
    CInternalProcSensor* sensor = GetSensorAt(lIndex);
    if (sensor == nullptr) m_ErrorLog.LogDeepError(signature, "NULL argument", "pSensor is NULL");
    return sensor;
}

LONG CSensorServiceBase::GetNumberOfSensors(LONG* plNumberOfSensors) {
    if (plNumberOfSensors == nullptr) return RESULT_NULL_ARGUMENT;
    *plNumberOfSensors = GetSensorCount();
    return RESULT_OK;
}

LONG CSensorServiceBase::RefreshSensor(LONG lIndex) {
    CInternalProcSensor* sensor = Lookup(lIndex, "RefreshSensor(long)");
    return sensor ? sensor->RefreshSensor() : SENSOR_RESULT_NO_SENSOR;
}

LONG CSensorServiceBase::GetSensorInfoObject(LONG lIndex, VARIANT* pvSensorInfo) {
    static const char kSignature[] = "GetSensorInfoObject(long, VARIANT*)";
    CInternalProcSensor* sensor = Lookup(lIndex, kSignature);
    if (sensor == nullptr) return SENSOR_RESULT_NO_SENSOR;
    // The sensor is passed on as its CXmlSensorInfo base, so no separate information object has to
    // be built or kept in step.
    CXmlSensorInfo* info = sensor;
    if (!StoreVARClass(info, pvSensorInfo)) {
        m_ErrorLog.LogDeepError(kSignature, "VARClass error", "Store CXmlSensorInfo failed");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CSensorServiceBase::RequestMeasurements(LONG lIndex, VARIANT* pvTime) {
    CInternalProcSensor* sensor = Lookup(lIndex, "RequestMeasurements(long, ULONG)");
    return sensor ? sensor->RequestMeasurements(pvTime) : SENSOR_RESULT_NO_SENSOR;
}

LONG CSensorServiceBase::GetMeasuredParameters(LONG lIndex, VARIANT* pvValues) {
    CInternalProcSensor* sensor = Lookup(lIndex, "GetMeasuredParameters(long, VARIANT*)");
    return sensor ? sensor->GetMeasuredParameters(pvValues) : SENSOR_RESULT_NO_SENSOR;
}

LONG CSensorServiceBase::GetMeasuredParametersAsync(LONG lIndex, VARIANT* pvTime) {
    CInternalProcSensor* sensor = Lookup(lIndex, "GetMeasuredParametersAsync(long, ULONG)");
    return sensor ? sensor->GetMeasuredParametersAsync(pvTime) : SENSOR_RESULT_NO_SENSOR;
}

// Runs the sensor's wait on the calling thread, so it returns only when that wait ends with data,
// a cancel or a time-out.
LONG CSensorServiceBase::WaitForMeasuredParameters(LONG lIndex, VARIANT* pvValues) {
    CInternalProcSensor* sensor = Lookup(lIndex, "WaitForMeasuredParameters(long, VARIANT* )");
    return sensor ? sensor->WaitForMeasuredParameters(pvValues) : SENSOR_RESULT_NO_SENSOR;
}

LONG CSensorServiceBase::IsMeasurementReady(LONG lIndex, VARIANT_BOOL* pbReady) {
    CInternalProcSensor* sensor = Lookup(lIndex, "IsMeasurementReady(long, VARIANT_BOOL*)");
    return sensor ? sensor->IsMeasurementReady(pbReady) : SENSOR_RESULT_NO_SENSOR;
}

LONG CSensorServiceBase::CancelPendingData(LONG lIndex) {
    CInternalProcSensor* sensor = Lookup(lIndex, "CancelPendingData(long)");
    return sensor ? sensor->CancelPendingData() : SENSOR_RESULT_NO_SENSOR;
}

// Unlike CancelPendingData, this is the call tied to the sensor's cancel event, which ends a
// running wait.
LONG CSensorServiceBase::CancelMeasurements(LONG lIndex) {
    CInternalProcSensor* sensor = Lookup(lIndex, "CancelMeasurements(long)");
    return sensor ? sensor->CancelMeasurements() : SENSOR_RESULT_NO_SENSOR;
}

LONG CSensorServiceBase::GetDependencyID(LONG lIndex, BSTR* pbstrID, BSTR* pbstrDescription) {
    CInternalProcSensor* sensor = Lookup(lIndex, "GetDependencyID(long, BSTR*, BSTR*)");
    return sensor ? sensor->GetDependencyID(pbstrID, pbstrDescription) : SENSOR_RESULT_NO_SENSOR;
}

// lIndex picks the sensor, while lInputID is passed through unchecked for that sensor to
// interpret.
LONG CSensorServiceBase::DelivereInputParameter(LONG lIndex, LONG lInputID, VARIANT* pvValue) {
    CInternalProcSensor* sensor = Lookup(lIndex, "DelivereInputParameter(long, long, VARIANT*)");
    return sensor ? sensor->DelivereInputParameter(lInputID, pvValue) : SENSOR_RESULT_NO_SENSOR;
}

LONG CSensorServiceBase::GetSensorErrorStatus(LONG lIndex, LONG* plErrors, LONG* plResets) {
    CInternalProcSensor* sensor = Lookup(lIndex, "GetSensorErrorStatus(long, long*, long*)");
    return sensor ? sensor->GetSensorErrorStatus(plErrors, plResets) : SENSOR_RESULT_NO_SENSOR;
}

// The flag belongs to the caller and is passed by reference, so it must start as FALSE and last as
// long as the service does.
LONG CSensorServiceBase::BeginInit(CErrorLog& log, BOOL& initialised, CLayoutManagerClient& layoutManager,
                                   CConfigManagerClient& configManager) {
    if (initialised) {
        log.LogDeepError("Init()", "Logical", "Allready initialized, re-inti is not allowed");
        return RESULT_REINIT_NOT_ALLOWED;
    }
    // Set before the clients are created, so an object gets one attempt: after a failed creation,
    // a second call answers RESULT_REINIT_NOT_ALLOWED.
    initialised = TRUE;
    return CreateManagerClients(log, layoutManager, configManager);
}

// Creates the layout client first and stops at the first failure, so the configuration client is
// not attempted without it. If only the second creation fails, the layout client stays created and
// is left to its owner.
LONG CSensorServiceBase::CreateManagerClients(CErrorLog& log, CLayoutManagerClient& layoutManager,
                                              CConfigManagerClient& configManager) {
    if (!layoutManager.Create(TRUE, log.GetHandle())) {
        log.LogDeepError("Init()", "COM", "Failed to create LayoutManager");
        return RESULT_COM_CREATE_FAILED;
    }
    if (!configManager.Create(TRUE, log.GetHandle())) {
        log.LogDeepError("Init()", "COM", "Failed to create ConfigManager");
        return RESULT_COM_CREATE_FAILED;
    }
    return RESULT_OK;
}
