// The client wrapper of the modem manager (IModemManager): the status of every modem, sleep and
// recovery. The time adjustment keeps the defaults of CComponentClient (0, no call). Its
// constructor does not join COM: the owner's thread must have done so. Every operation follows the
// standard call of the wrappers (ComponentClient.h); called before a successful Create it returns
// -7.
#pragma once

#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "clients/ComponentClient.h"
#include "interfaces/IModemManager.h"

class CModemManagerClient : public CComInterfacePtr<IModemManager>, public CComponentClient {
public:
    explicit CModemManagerClient(const CString& strComponentName);
    ~CModemManagerClient() override;

    // The one operation of its own, virtual in this class.
    virtual LONG GetModemStatuses(CModemStatuses* pModemStatuses);

    // "dialcored.ModemManager" as a local server, else "dialcore.ModemManager" in process.
    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG PrepareForSleep() override;
    LONG RecoverFromSleep() override;

    LONG Init();

    CErrorLog m_ErrorLog;
};
