/*
 * Passes the operations common to all components to the INetworkServiceManager COM interface.
 * Create has to succeed first. Init, status and recovery use the shared helpers; the two time
 * adjustment calls are written out and keep no state between them.
 */
#include "clients/NetworkServiceManagerClient.h"

CNetworkServiceManagerClient::CNetworkServiceManagerClient(const CString& strComponentName)
    : m_ErrorLog(strComponentName, "CNetworkServiceManagerClient") {}

CNetworkServiceManagerClient::~CNetworkServiceManagerClient() = default;

BOOL CNetworkServiceManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::NetworkServiceManager, bLocalServer, hErrorLog);
}

LONG CNetworkServiceManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CNetworkServiceManagerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus);
}

LONG CNetworkServiceManagerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

// The adjustment in milliseconds goes on with its sign unchanged; a value of -1500 arrives as
// -1500.
LONG CNetworkServiceManagerClient::PrepareForTimeAdjustment(LONGLONG i64AdjustMs) {
    CClientCall call(m_ErrorLog, "PrepareForTimeAdjustment(__int64)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->PrepareForTimeAdjustment(i64AdjustMs, &code);
    return call.Check(hr, code);
}

// The spelling with three m's is part of the contract: it must match the virtual method of the
// base class and the interface method, or the override no longer compiles.
LONG CNetworkServiceManagerClient::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) {
    CClientCall call(m_ErrorLog, "TimeAdjustmentCommmitted(__int64)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->TimeAdjustmentCommmitted(i64AdjustMs, &code);
    return call.Check(hr, code);
}
