/*
 * Forwards calls to the sensor manager's COM interface and folds the two outcomes of a call, the
 * HRESULT and the service's own result code, into one LONG where 0 is success. Create must come
 * before the operations, since they need the held m_pInterface. An operation written out here
 * opens a CClientCall on the shared m_ErrorLog, tests the interface, packs its inputs, calls, and
 * lets Check decide the result. Creation, Init, wake-up and status go to the shared Client helpers
 * instead.
 */
#include "clients/SensorManagerClient.h"

CSensorManagerClient::CSensorManagerClient(CString strComponentName)
    : m_ErrorLog(strComponentName, client_identity::SensorManager.className) {
    // COM apartment membership belongs to a thread, so this does not cover another thread that
    // later uses the same client.
    ClientInitializeCom();
}

CSensorManagerClient::~CSensorManagerClient() = default;

BOOL CSensorManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::SensorManager, bLocalServer, hErrorLog);
}

LONG CSensorManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CSensorManagerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CSensorManagerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus);
}

LONG CSensorManagerClient::RefreshConfig() {
    CClientCall call(m_ErrorLog, "RefreshConfig()");
    if (m_pInterface == nullptr) return call.NotCreated();
    // Preset to an error so that a service which returns without writing its code is not taken for
    // a success.
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->RefreshConfig(&code);
    return call.Check(hr, code);
}

LONG CSensorManagerClient::RefreshSensor(CString strSensorID) {
    CClientCall call(m_ErrorLog, "RefreshSensor(CString)");
    if (m_pInterface == nullptr) return call.NotCreated();
    // The converted string is a local of the method, so it stays valid until the call below has
    // returned.
    CClientBstrIn id(strSensorID);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->RefreshSensor(id, &code);
    return call.Check(hr, code);
}

LONG CSensorManagerClient::GetSensorInformationObject(CXmlSensorInformation* pXmlSensorInformation) {
    CClientCall call(m_ErrorLog, "GetSensorInformationObject(CXmlSensorInformation*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pXmlSensorInformation == nullptr) return call.NullArgument("pXmlSensorInformation is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetSensorInformationObject(&v, &code);
    // The VARIANT is unpacked only after S_OK and code 0; on other outcomes the caller's object is
    // left untouched.
    if (call.Check(hr, code) != 0) return call.Result();
    // An answer that cannot be unpacked ends as a result code of its own, logged as such.
    if (!RetrieveVARClass(pXmlSensorInformation, &v)) return call.Check(S_OK, RESULT_VARCLASS_ERROR);
    return 0;
}

LONG CSensorManagerClient::GetGroupsSetupObject(CRecorderSetup* pRecorderSetup) {
    CClientCall call(m_ErrorLog, "GetGroupsSetupObject(CRecorderSetup*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pRecorderSetup == nullptr) return call.NullArgument("pRecorderSetup is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetGroupsSetupObject(&v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    // The first Check has already passed with S_OK and 0, so the failed unpack is fed through a
    // second Check, whose code becomes the method's result.
    if (!RetrieveVARClass(pRecorderSetup, &v)) return call.Check(S_OK, RESULT_VARCLASS_ERROR);
    return 0;
}

LONG CSensorManagerClient::StartRecordingSession(LONG lGroupIndex, float fSpecifiedInterval, CSystemTime& stAtTime,
                                                 BOOL bAbortOnSDError) {
    CClientCall call(m_ErrorLog, "StartRecordingSession(long, float, CSystemTime&, BOOL))");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientVariant v;
    // A time that cannot be packed ends the method before the service is called, so no session is
    // started.
    if (!call.Store(&stAtTime, v, "Failed to store stAtTime")) return call.Result();
    LONG code = RESULT_UNKNOWN_ERROR;
    // A COM boolean uses -1 for true, not 1, hence the conversion of bAbortOnSDError.
    HRESULT hr = m_pInterface->StartRecordingSession(lGroupIndex, fSpecifiedInterval, &v,
                                                     ToVariantBool(bAbortOnSDError), &code);
    return call.Check(hr, code);
}

LONG CSensorManagerClient::CollectMeasuredData(LONG lGroupIndex, CSystemTime& stAtTime) {
    CClientCall call(m_ErrorLog, "CollectMeasuredData(long, CSystemTime&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientVariant v;
    if (!call.Store(&stAtTime, v, "Failed to store stAtTime")) return call.Result();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->CollectMeasuredData(lGroupIndex, &v, &code);
    return call.Check(hr, code);
}

// The client keeps no record of started sessions, so an index without one is for the service to
// judge through its code.
LONG CSensorManagerClient::EndRecordingSession(LONG lGroupIndex) {
    CClientCall call(m_ErrorLog, "EndRecordingSession(long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->EndRecordingSession(lGroupIndex, &code);
    return call.Check(hr, code);
}
