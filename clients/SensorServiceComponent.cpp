/*
 * Wraps one sensor service, which addresses its sensors by index, and gives each sensor a small
 * handle that supplies that index. Calls of the same shape share three helpers, which receive the
 * interface method as a member pointer; the others repeat the same sequence by hand. Data travels
 * in VARIANTs, and a failed pack or unpack is turned into a result code before Check, so it is
 * reported like a code from the service. CServiceSensor holds no state of its own beyond the
 * client pointer and the index, and its operations go straight to the client.
 */
#include "clients/SensorServiceComponent.h"

namespace {

// A service method that takes only the sensor index.
LONG IndexCall(ISensorService* pInterface, CErrorLog& log, const char* methodText,
               HRESULT (ISensorService::*method)(LONG, LONG*), LONG lIndex) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // The call through a member pointer is still virtual, so &ISensorService::RefreshSensor, for
    // example, runs the implementation of the object behind pInterface.
    HRESULT hr = (pInterface->*method)(lIndex, &code);
    return call.Check(hr, code);
}

// A service method that takes the sensor index and a time packed into a VARIANT. A time that
// cannot be packed makes the result -6 without a call.
LONG TimeCall(ISensorService* pInterface, CErrorLog& log, const char* methodText,
              HRESULT (ISensorService::*method)(LONG, VARIANT*, LONG*), LONG lIndex, CSystemTime& atTime) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    CClientVariant v;
    // Store gets no text here because the failure is reported by Check instead; S_OK is passed
    // since no COM call has failed, which leaves the code to decide the result.
    if (!call.Store(&atTime, v, nullptr)) return call.Check(S_OK, RESULT_VARCLASS_ERROR);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = (pInterface->*method)(lIndex, &v, &code);
    return call.Check(hr, code);
}

// A service method that answers sensor values; they are unpacked when the code is 0 and, when
// alsoOn is not 0, also on that code. A failed unpack makes the result -6.
LONG ValuesCall(ISensorService* pInterface, CErrorLog& log, const char* methodText,
                HRESULT (ISensorService::*method)(LONG, VARIANT*, LONG*), LONG lIndex,
                CSensorDataValues* pSensorDataValues, LONG alsoOn) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    if (pSensorDataValues == nullptr) return call.NullArgument("pSensorDataValues is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = (pInterface->*method)(lIndex, &v, &code);
    // The code has meaning only when the COM call itself returned S_OK. Leaving here keeps a
    // failed call from being unpacked because of whatever its code happens to hold.
    if (hr != S_OK) return call.Check(hr, code);
    // With alsoOn 0 only code 0 leads to an unpack. With alsoOn -112, an answer of -112 is
    // unpacked too and the code stays -112, so the caller receives values together with a result
    // that is not 0. The test for alsoOn != 0 marks 0 as "no extra code".
    if (code == 0 || (alsoOn != 0 && code == alsoOn)) {
        // The unpack error replaces the service's code: a timeout of -112 whose values cannot be
        // unpacked is returned as -6, and the timeout is no longer visible to the caller.
        if (!RetrieveVARClass(pSensorDataValues, &v)) code = RESULT_VARCLASS_ERROR;
    }
    // Check runs once, after the unpack, so it sees the final code.
    return call.Check(hr, code);
}

}  // namespace

CSensorServiceComponent::CSensorServiceComponent(const CString& strComponentName)
    : m_ErrorLog(strComponentName, "CSensorServiceComponent") {
    // The manager clients receive a log handle in Create; this client has no such step, so its log
    // is opened on construction, before the owner creates the service.
    m_ErrorLog.Open();
}

CSensorServiceComponent::~CSensorServiceComponent() = default;

LONG CSensorServiceComponent::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CSensorServiceComponent::InitTestMode(VARIANT* pvTestParameters) {
    CClientCall call(m_ErrorLog, "InitTestMode()");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->InitTestMode(pvTestParameters, &code);
    return call.Check(hr, code);
}

LONG CSensorServiceComponent::GetNumberOfSensors(LONG* plNumberOfSensors) {
    CClientCall call(m_ErrorLog, "GetNumberOfSensors(long*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (plNumberOfSensors == nullptr) return call.NullArgument("plNumberOfSensors is NULL");
    LONG code = RESULT_UNKNOWN_ERROR;
    // The service writes straight into the caller's variable, so the count should be used only
    // when the result is 0.
    HRESULT hr = m_pInterface->GetNumberOfSensors(plNumberOfSensors, &code);
    return call.Check(hr, code);
}

LONG CSensorServiceComponent::RefreshSensor(LONG lIndex) {
    return IndexCall(m_pInterface, m_ErrorLog, "RefreshSensor(long)", &ISensorService::RefreshSensor, lIndex);
}

LONG CSensorServiceComponent::GetSensorInfoObject(LONG lIndex, CXmlSensorInfo* pSensorInfo) {
    CClientCall call(m_ErrorLog, "GetSensorInfoObject(long, CXmlSensorInfo*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pSensorInfo == nullptr) return call.NullArgument("pSensorInfo is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetSensorInfoObject(lIndex, &v, &code);
    // The order of the tests matters: the VARIANT is touched only after S_OK and code 0. A failed
    // unpack changes the code before the single Check, whereas CSensorManagerClient's getters run
    // Check a second time.
    if (hr == S_OK && code == 0 && !RetrieveVARClass(pSensorInfo, &v)) code = RESULT_VARCLASS_ERROR;
    return call.Check(hr, code);
}

LONG CSensorServiceComponent::RequestMeasurements(LONG lIndex, CSystemTime& atTime) {
    return TimeCall(m_pInterface, m_ErrorLog, "RequestMeasurements(long, CSystemTime&)",
                    &ISensorService::RequestMeasurements, lIndex, atTime);
}

LONG CSensorServiceComponent::GetMeasuredParameters(LONG lIndex, CSensorDataValues* pSensorDataValues) {
    // The final 0 means that no code other than success leads to an unpack, so on an error code
    // the caller's values stay as they were.
    return ValuesCall(m_pInterface, m_ErrorLog, "GetMeasuredParameters(long, CSensorDataValues*)",
                      &ISensorService::GetMeasuredParameters, lIndex, pSensorDataValues, 0);
}

// No values come back through this method; its result covers only the packing of the time and the
// service's answer to the request.
LONG CSensorServiceComponent::GetMeasuredParametersAsync(LONG lIndex, CSystemTime& atTime) {
    return TimeCall(m_pInterface, m_ErrorLog, "GetMeasuredParametersAsync(lIndex,  ULONG)",
                    &ISensorService::GetMeasuredParametersAsync, lIndex, atTime);
}

LONG CSensorServiceComponent::IsMeasurementReady(LONG lIndex, BOOL* pbReady) {
    CClientCall call(m_ErrorLog, "IsMeasurementReady(long, BOOL*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pbReady == nullptr) return call.NullArgument("pbReady is NULL");
    // The service answers in a VARIANT_BOOL, which is 16 bits wide while BOOL is 32, so it needs a
    // local of its own rather than the caller's pointer.
    VARIANT_BOOL vbReady = 0;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->IsMeasurementReady(lIndex, &vbReady, &code);
    // A failed call returns here, and *pbReady keeps its earlier value; the caller must look at
    // the result before the flag.
    if (call.Check(hr, code) != 0) return call.Result();
    *pbReady = FromVariantBool(vbReady);
    return 0;
}

// A caller must treat -112 apart from other errors, because pSensorDataValues may have been
// refilled although the result is not 0.
LONG CSensorServiceComponent::WaitForMeasuredParameters(LONG lIndex, CSensorDataValues* pSensorDataValues) {
    // -112: the service's wait for the values timed out.
    return ValuesCall(m_pInterface, m_ErrorLog, "WaitForMeasuredParameters(long, CSensorDataValues*)",
                      &ISensorService::WaitForMeasuredParameters, lIndex, pSensorDataValues, -112);
}

LONG CSensorServiceComponent::CancelPendingData(LONG lIndex) {
    return IndexCall(m_pInterface, m_ErrorLog, "CancelPendingData(long)", &ISensorService::CancelPendingData, lIndex);
}

LONG CSensorServiceComponent::CancelMeasurements(LONG lIndex) {
    return IndexCall(m_pInterface, m_ErrorLog, "CancelMeasurements(long)", &ISensorService::CancelMeasurements,
                     lIndex);
}

LONG CSensorServiceComponent::GetDependencyID(LONG lIndex, CString& strDependencyID, CString& strDescription) {
    CClientCall call(m_ErrorLog, "GetDependencyID(long, CString&, CString&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrOut bstrID;
    CClientBstrOut bstrDescription;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetDependencyID(lIndex, &bstrID, &bstrDescription, &code);
    // Copying before Check means that a failed call also overwrites the caller's strings. Only the
    // return for a missing interface above leaves them unchanged.
    strDependencyID = bstrID.ToCString();
    strDescription = bstrDescription.ToCString();
    return call.Check(hr, code);
}

LONG CSensorServiceComponent::ResetSensorPower(LONG lIndex) {
    return IndexCall(m_pInterface, m_ErrorLog, "ResetSensorPower()", &ISensorService::ResetSensorPower, lIndex);
}

LONG CSensorServiceComponent::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    // The method name and both error texts are given explicitly here, while CSensorManagerClient
    // calls the same helper without them.
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus,
                                    "GetComponentStatus(CComComponentStatus*)", "Failed to retrive CSystemTime",
                                    "VARClass error");
}

LONG CSensorServiceComponent::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CSensorServiceComponent::DelivereInputParameter(LONG lSensorIndex, LONG lInputID, CParameterValue& value) {
    CClientCall call(m_ErrorLog, "DelivereInputParameter(long, long, CParameterValue&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientVariant v;
    // A value that cannot be packed gives -6 and the service is never called, the same rule as in
    // TimeCall.
    if (!call.Store(&value, v, nullptr)) return call.Check(S_OK, RESULT_VARCLASS_ERROR);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->DelivereInputParameter(lSensorIndex, lInputID, &v, &code);
    return call.Check(hr, code);
}

LONG CSensorServiceComponent::GetSensorErrorStatus(LONG lIndex, LONG* plNoOfErrors, LONG* plNoOfResets) {
    CClientCall call(m_ErrorLog, "GetSensorErrorStatus(long, long*, long*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // Both counters are written by the service directly, without a local copy in between, so they
    // count as valid only on result 0.
    HRESULT hr = m_pInterface->GetSensorErrorStatus(lIndex, plNoOfErrors, plNoOfResets, &code);
    return call.Check(hr, code);
}

// ---------------------------------------------------------------------------------------------

LONG CServiceSensor::GetSensorInfoObject(CXmlSensorInfo* pSensorInfo) {
    // Two missing-service cases stay distinct: a handle without a client gives -2 here, while a
    // client that holds no interface gives -7 from its own check. The same test guards the
    // handle's other operations.
    return m_pServiceComponent ? m_pServiceComponent->GetSensorInfoObject(m_lIndex, pSensorInfo)
                               : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::RefreshSensor() {
    return m_pServiceComponent ? m_pServiceComponent->RefreshSensor(m_lIndex) : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::RequestMeasurements(CSystemTime& atTime) {
    return m_pServiceComponent ? m_pServiceComponent->RequestMeasurements(m_lIndex, atTime) : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::GetMeasuredParameters(CSensorDataValues* pSensorDataValues) {
    return m_pServiceComponent ? m_pServiceComponent->GetMeasuredParameters(m_lIndex, pSensorDataValues)
                               : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::GetMeasuredParametersAsync(CSystemTime& atTime) {
    return m_pServiceComponent ? m_pServiceComponent->GetMeasuredParametersAsync(m_lIndex, atTime)
                               : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::WaitForMeasuredParameters(CSensorDataValues* pSensorDataValues) {
    // The client's result is passed on unchanged, so -112 with values reaches the user of the
    // handle as well.
    return m_pServiceComponent ? m_pServiceComponent->WaitForMeasuredParameters(m_lIndex, pSensorDataValues)
                               : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::CancelMeasurements() {
    return m_pServiceComponent ? m_pServiceComponent->CancelMeasurements(m_lIndex) : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::IsMeasurementReady(BOOL* pbReady) {
    // Without a client *pbReady is not written, just as on a failed call.
    return m_pServiceComponent ? m_pServiceComponent->IsMeasurementReady(m_lIndex, pbReady) : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::CancelPendingData() {
    return m_pServiceComponent ? m_pServiceComponent->CancelPendingData(m_lIndex) : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::GetDependencyID(CString& strDependencyID, CString& strDescription) {
    // Without a client both strings keep their contents, unlike after a failed service call, which
    // overwrites them.
    return m_pServiceComponent ? m_pServiceComponent->GetDependencyID(m_lIndex, strDependencyID, strDescription)
                               : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::DelivereInputParameter(LONG lInputID, CParameterValue& value) {
    // The stored index selects the sensor and lInputID the input on it; both are plain LONGs, so
    // swapping them would compile without complaint.
    return m_pServiceComponent ? m_pServiceComponent->DelivereInputParameter(m_lIndex, lInputID, value)
                               : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::GetSensorErrorStatus(LONG* plNoOfErrors, LONG* plNoOfResets) {
    return m_pServiceComponent ? m_pServiceComponent->GetSensorErrorStatus(m_lIndex, plNoOfErrors, plNoOfResets)
                               : RESULT_NULL_ARGUMENT;
}

LONG CServiceSensor::ResetSensorPower() {
    return m_pServiceComponent ? m_pServiceComponent->ResetSensorPower(m_lIndex) : RESULT_NULL_ARGUMENT;
}
