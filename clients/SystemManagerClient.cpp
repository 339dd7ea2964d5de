/*
 * Passes each operation on to the system manager through m_pInterface and folds the two answers of
 * a call, the HRESULT and the manager's own code, into one LONG. Create has to succeed first,
 * because the operations look at the interface pointer before anything else. The getters share
 * ObjectCall, which also refuses a null target and unpacks the returned VARIANT; SetDisplayPower
 * has no object to unpack and runs the same steps itself.
 */
#include "clients/SystemManagerClient.h"

namespace {

// A getter whose object is unpacked on success; a failed unpack makes the result -6, which the
// "COM call" line then reports.
template <class T>
LONG ObjectCall(ISystemManager* pInterface, CErrorLog& log, const char* methodText, const char* nullText,
                HRESULT (ISystemManager::*method)(VARIANT*, LONG*), T* pObject) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    if (pObject == nullptr) return call.NullArgument(nullText);
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = (pInterface->*method)(&v, &code);
    // Unpacking waits for S_OK with code 0, so a failed call leaves *pObject alone and keeps its
    // own code: S_OK with -5 stays -5 and does not become -6.
    if (hr == S_OK && code == 0 && !RetrieveVARClass(pObject, &v.Get())) code = RESULT_VARCLASS_ERROR;
    return call.Check(hr, code);
}

}  // namespace

CSystemManagerClient::CSystemManagerClient(const CString& strComponentName)
    : m_ErrorLog(strComponentName, "CSystemManagerClient") {}

CSystemManagerClient::~CSystemManagerClient() = default;

BOOL CSystemManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::SystemManager, bLocalServer, hErrorLog);
}

LONG CSystemManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CSystemManagerClient::GetPowerMonitorData(CPowerMonitorData* pPowerMonitorData) {
    return ObjectCall(m_pInterface, m_ErrorLog, "GetPowerMonitorData(CPowerMonitorData*)", "pPowerMonitorData is NULL",
                      &ISystemManager::GetPowerMonitorData, pPowerMonitorData);
}

LONG CSystemManagerClient::SetDisplayPower(BOOL bDisplayOn) {
    CClientCall call(m_ErrorLog, "SetDisplayPower(BOOL)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // VARIANT_BOOL represents true as -1 where BOOL uses 1, hence the conversion.
    HRESULT hr = m_pInterface->SetDisplayPower(ToVariantBool(bDisplayOn), &code);
    return call.Check(hr, code);
}

LONG CSystemManagerClient::GetSDStatus(CSDDriveData* pStatus) {
    return ObjectCall(m_pInterface, m_ErrorLog, "GetSDStatus(CSDDriveData*)", "pStatus is NULL",
                      &ISystemManager::GetSDStatus, pStatus);
}

LONG CSystemManagerClient::GetRAMStatus(CSDDriveData* pStatus) {
    return ObjectCall(m_pInterface, m_ErrorLog, "GetRAMStatus(CSDDriveData*)", "pStatus is NULL",
                      &ISystemManager::GetRAMStatus, pStatus);
}
