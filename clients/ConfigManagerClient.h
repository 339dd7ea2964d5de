// The client of the configuration manager (IConfigManager): reads and replaces the whole
// configuration document, exports it into a file, reads one node's configuration, asks whether a
// node is a sensor, writes a node to flash, reads the configuration ID and the platform
// description, and registers a named event that the manager sets when the configuration changes.
#pragma once

#include "clients/ComponentClient.h"
#include "interfaces/IConfigManager.h"
#include "platform/threads/critsec.h"

class CXmlConfig;
class CXmlNodeConfig;

class CConfigManagerClient : public CComInterfacePtr<IConfigManager>, public CComponentClient {
public:
    explicit CConfigManagerClient(CString strComponentName);
    ~CConfigManagerClient() override;

    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG RecoverFromSleep() override;

    LONG Init();
    // On success the new configuration ID and time; they are left unchanged otherwise.
    LONG SetConfigObject(CXmlConfig* pConfig, CString& strNewConfigID, CString& strNewConfigTime);
    LONG GetConfigObject(CXmlConfig* pConfig);
    LONG ExportConfig(CString strFileName, LONG lAccessLevel);
    LONG GetNodeConfigObject(CString strNodeID, CXmlNodeConfig* pNodeConfig);
    LONG FlashNodeConfig(CString strNodeID);
    LONG GetConfigID(CString& strConfigID);
    LONG GetPlatformDescription(CString& strDescription);
    LONG IsSensor(CString strNodeID, BOOL* pbSensor);
    // strEventName: the name of a named event the caller created and waits on.
    LONG RegisterConfigChangedListener(CString& strEventName);

    // Not taken by any operation; offered to owners that share the client between threads.
    CCriticalSection& GetLock() { return m_Lock; }

protected:
    CErrorLog m_ErrorLog;
    CCriticalSection m_Lock;
};
