/*
 * Passes modem manager operations to the IModemManager COM interface. Create, Init, status and
 * recovery go through the helpers the clients share, while GetModemStatuses and PrepareForSleep
 * make the guarded call themselves. Create has to succeed before the other operations can reach
 * the manager.
 */
#include "clients/ModemManagerClient.h"

CModemManagerClient::CModemManagerClient(const CString& strComponentName)
    : m_ErrorLog(strComponentName, "CModemManagerClient") {}

CModemManagerClient::~CModemManagerClient() = default;

BOOL CModemManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::ModemManager, bLocalServer, hErrorLog);
}

LONG CModemManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CModemManagerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus);
}

LONG CModemManagerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

// The interface is tested before the argument, so a NULL pointer passed before Create is reported
// as not created. *pModemStatuses is filled only after the call has succeeded with code 0.
LONG CModemManagerClient::GetModemStatuses(CModemStatuses* pModemStatuses) {
    CClientCall call(m_ErrorLog, "GetModemStatuses(CModemStatuses*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pModemStatuses == nullptr) return call.NullArgument("pModemStatuses is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetModemStatuses(&v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pModemStatuses, v, "Failed to retrive CSystemTime");
}

LONG CModemManagerClient::PrepareForSleep() {
    CClientCall call(m_ErrorLog, "PrepareForSleep()");
    if (m_pInterface == nullptr) return call.NotCreated();
    // Stays an error unless the manager writes its own code.
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->PrepareForSleep(&code);
    return call.Check(hr, code);
}
