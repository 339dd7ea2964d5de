/*
 * Drives a group recorder component: it starts and stops groups, reads the status, and carries the
 * recorder through configuration reloads, power-up, sleep and clock changes. Create fetches the
 * interface, and without it the operations answer -7 before looking at other arguments. A call
 * then tests pointers, packs input, calls the interface and lets CClientCall::Check combine the
 * HRESULT with the recorder's code. GetStatus adds an unpacking step and StartAllEx a packing
 * step, either of which can end in -6. No recorder state is cached here.
 */
#include "clients/GroupRecorderClient.h"

// COM is not initialised here, unlike in CConfigManagerClient, so it must already be initialised
// when Create is called or the creation fails.
CGroupRecorderClient::CGroupRecorderClient(CString strComponentName)
    : m_ErrorLog(strComponentName, client_identity::GroupRecorder.className) {}

CGroupRecorderClient::~CGroupRecorderClient() = default;

BOOL CGroupRecorderClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::GroupRecorder, bLocalServer, hErrorLog);
}

LONG CGroupRecorderClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CGroupRecorderClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CGroupRecorderClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus,
                                    "GetNextScheduleTime(CComComponentStatus*)");
}

LONG CGroupRecorderClient::StartGroup(LONG lGroupIndex, float fInterval) {
    CClientCall call(m_ErrorLog, "StartGroup(long, long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->StartGroup(lGroupIndex, fInterval, &code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::StopGroup(LONG lGroupIndex) {
    CClientCall call(m_ErrorLog, "StopGroup(long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->StopGroup(lGroupIndex, &code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::StartAll(float fInterval0, float fInterval1, float fInterval2) {
    CClientCall call(m_ErrorLog, "StartAll(float, float, float);");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->StartAll(fInterval0, fInterval1, fInterval2, &code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::StopAll() {
    CClientCall call(m_ErrorLog, "StopAll()");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->StopAll(&code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::GetStatus(CRecorderStatus* pStatus) {
    CClientCall call(m_ErrorLog, "GetStatus(CRecorderStatus*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pStatus == nullptr) return call.NullArgument("pStatus is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetStatus(&v, &code);
    // A nonzero result returns before v is unpacked, so *pStatus keeps its earlier contents; the
    // holder clears v.
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pStatus, v, "Failed to retrive CRecorderStatus");
}

LONG CGroupRecorderClient::ReloadConfig() {
    CClientCall call(m_ErrorLog, "ReloadConfig()");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->ReloadConfig(&code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::RecoverFromPowerUp(BOOL bPowerUpReason) {
    CClientCall call(m_ErrorLog, "RecoverFromPowerUp(BOOL)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // The BOOL is passed as a LONG without normalising: TRUE arrives as 1 and another nonzero
    // value such as 2 arrives as 2, not as VARIANT_TRUE.
    HRESULT hr = m_pInterface->RecoverFromPowerUp(static_cast<LONG>(bPowerUpReason), &code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::RegisterRecorderChangedListener(CString& strEventName) {
    CClientCall call(m_ErrorLog, "RegisterRecorderChangedListener(CString&, CString&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrIn name(strEventName);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->RegisterRecorderChangedListener(name, &code);
    return call.Check(hr, code);
}

// The default in CComponentClient answers 0 for this step. Here the recorder itself is asked, so
// an owner gets -7 when it has not been created.
LONG CGroupRecorderClient::PrepareForTimeAdjustment(LONGLONG i64AdjustMs) {
    CClientCall call(m_ErrorLog, "PrepareForTimeAdjustment(__int64)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->PrepareForTimeAdjustment(i64AdjustMs, &code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) {
    CClientCall call(m_ErrorLog, "TimeAdjustmentCommmitted(__int64)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // The amount is passed again because this client keeps nothing from PrepareForTimeAdjustment.
    HRESULT hr = m_pInterface->TimeAdjustmentCommmitted(i64AdjustMs, &code);
    return call.Check(hr, code);
}

LONG CGroupRecorderClient::StartAllEx(CRecorderStartArguments* pRecorderStartArguments) {
    CClientCall call(m_ErrorLog, "StartAllEx(CRecorderStartArguments*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pRecorderStartArguments == nullptr) return call.NullArgument("pRecorderStartArguments is NULL");
    CClientVariant v;
    // A failed Store has already logged and set -6, so that result is returned and the recorder is
    // not called with an empty VARIANT.
    if (!call.Store(pRecorderStartArguments, v, "Failed to store CRecorderStartArguments")) return call.Result();
    LONG code = RESULT_UNKNOWN_ERROR;
    // This interface method takes a VARIANT pointer, where SetConfigObject takes one by value. The
    // holder still owns the contents and clears them on return, whatever the recorder answers.
    HRESULT hr = m_pInterface->StartAllEx(&v, &code);
    return call.Check(hr, code);
}
