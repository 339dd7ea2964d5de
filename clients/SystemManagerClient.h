// The client wrapper of the system manager (ISystemManager).
//
// The system manager has no component status and no sleep operations of its own, so this is the
// one wrapper without the CComponentClient base: Create is its own virtual operation. Its
// constructor does not join COM: the owner's thread must have done so. Every operation follows the
// standard call of the wrappers (ComponentClient.h); called before a successful Create it returns
// -7. An object that cannot be unpacked makes the result -6, reported by the "COM call" line.
#pragma once

#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "clients/ComponentClient.h"
#include "interfaces/ISystemManager.h"

class CSystemManagerClient : public CComInterfacePtr<ISystemManager> {
public:
    explicit CSystemManagerClient(const CString& strComponentName);
    ~CSystemManagerClient() override;

    // "hostwatchd.SystemManager" as a local server, else "hostwatch.SystemManager" in process.
    virtual BOOL Create(BOOL bLocalServer, HANDLE hErrorLog);

    LONG Init();
    LONG GetPowerMonitorData(CPowerMonitorData* pPowerMonitorData);
    LONG SetDisplayPower(BOOL bDisplayOn);
    // The caller may pass the SD-card or the RAM form of the drive data.
    LONG GetSDStatus(CSDDriveData* pStatus);
    LONG GetRAMStatus(CSDDriveData* pStatus);

    CErrorLog m_ErrorLog;
};
