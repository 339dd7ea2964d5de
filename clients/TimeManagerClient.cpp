/*
 * Forwards requests for clock changes to the time manager and turns each answer into one result
 * code. Create must fill m_pInterface first; until then the adjustment operations end at their
 * first check. They all test the interface, then any pointer argument, then call and let Check
 * judge the HRESULT and code together. The pending amount is not kept in this class, so request,
 * query, commit and cancel are linked only through the manager.
 */
#include "clients/TimeManagerClient.h"

CTimeManagerClient::CTimeManagerClient(CString strComponentName)
    : m_ErrorLog(strComponentName, client_identity::TimeManager.className) {
    ClientInitializeCom();
}

CTimeManagerClient::~CTimeManagerClient() = default;

BOOL CTimeManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::TimeManager, bLocalServer, hErrorLog);
}

LONG CTimeManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CTimeManagerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus);
}

LONG CTimeManagerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CTimeManagerClient::RequestTimeAdjustment(LONGLONG i64MilliSeconds, BOOL* pbRequestAccepted) {
    CClientCall call(m_ErrorLog, "RequestTimeAdjustment(__int64, BOOL*)");
    if (m_pInterface == nullptr) {
        // This branch runs before the null check below, so it needs its own test before it clears
        // the flag.
        if (pbRequestAccepted != nullptr) *pbRequestAccepted = FALSE;
        return call.NotCreated();
    }
    if (pbRequestAccepted == nullptr) return call.NullArgument("pbRequestAccepted is NULL");
    VARIANT_BOOL vbAccepted = 0;
    // Starting from an error code keeps S_OK with an unwritten code from passing as success.
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->RequestTimeAdjustment(i64MilliSeconds, &vbAccepted, &code);
    // A failed call accepted nothing, whatever the answer's flag holds.
    *pbRequestAccepted = (hr == S_OK && code == 0) ? FromVariantBool(vbAccepted) : FALSE;
    return call.Check(hr, code);
}

LONG CTimeManagerClient::GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds) {
    CClientCall call(m_ErrorLog, "GetRequestedTimeAdjustment(__int64*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pi64MilliSeconds == nullptr) return call.NullArgument("pi64MilliSeconds is NULL");
    LONG code = RESULT_UNKNOWN_ERROR;
    // The caller's variable goes straight to the manager and is not reset here on failure, so its
    // value counts only when the result is 0.
    HRESULT hr = m_pInterface->GetRequestedTimeAdjustment(pi64MilliSeconds, &code);
    return call.Check(hr, code);
}

LONG CTimeManagerClient::CancelTimeAdjustment() {
    CClientCall call(m_ErrorLog, "CancelTimeAdjustment()");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->CancelTimeAdjustment(&code);
    return call.Check(hr, code);
}

LONG CTimeManagerClient::CommitTimeAdjustment() {
    CClientCall call(m_ErrorLog, "CommitTimeAdjustment()");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->CommitTimeAdjustment(&code);
    return call.Check(hr, code);
}
