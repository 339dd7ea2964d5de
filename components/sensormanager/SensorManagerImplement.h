// CSensorManagerImplement: the working object of the sensor manager (probehub).
//
// It owns every sensor of the logger through the five sensor services (created in process), keeps
// the table of all sensors (this object is itself the "SensorInformation" document whose
// "SensorInfo" children are the sensors, with the dependency groups) and the persistent sensor list,
// places the sensors into the recording groups configured in the recorder node "TLX500-0", runs
// the recording sessions the group recorder drives (start, collect, end) and hands every finished
// group record to the storage manager. The pending-groups worker thread polls the sensors that
// have not answered yet and delivers the records.
//
// The COM object (SensorManager.h) serialises the interface methods with its manager lock; the
// worker runs beside them and takes each group record's own record lock. Lock order: the manager
// lock, a record lock, m_GpsLock.
//
// Code spread by concern:
//   SensorManagerImplement.cpp  construction, Init and the sensor table, single-sensor operations
//   SensorManagerSessions.cpp   recording sessions, the pending-groups worker, record delivery
//   SensorManagerGroups.cpp     recording-group setup reconciliation, RefreshConfig
//   SensorManagerSystem.cpp     system parameters, GPS position, critical reset, status, sleep
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "common/GPSData.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "common/RecorderObjects.h"
#include "common/SystemTime.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/NodeConfigReader.h"
#include "clients/SensorServiceComponent.h"
#include "clients/ReconnectingCall.h"
#include "clients/StorageManagerClient.h"
#include "components/sensormanager/CollectingGroupDataValues.h"
#include "components/sensormanager/SensorList.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"
#include "platform/threads/thread.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlSensorInformation.h"

// Result codes of the sensor manager beyond the shared ones.
enum : LONG {
    SENSORMANAGER_GROUP_ACTIVE = -400,
    SENSORMANAGER_SENSOR_INFO_FAILED = -401,
    SENSORMANAGER_SENSOR_UNKNOWN = -402,
    SENSORMANAGER_GROUP_UNKNOWN = -403,
    SENSORMANAGER_REFRESH_FAILED = -404,
    SENSORMANAGER_GROUP_NOT_ACTIVE = -405,
    SENSORMANAGER_GROUPS_SETUP_FAILED = -407,
    SENSORMANAGER_SENSOR_IN_ACTIVE_GROUP = -408,
    SENSORMANAGER_ASYNC_REQUEST_FAILED = -410,
    // The storage manager's code for an SD card that is missing or full while storing is on.
    SENSORMANAGER_SD_CARD_ERROR = -87,
};

// Status codes a sensor's values carry when the sensor could not deliver them, and the one a
// sensor uses to ask for a critical reset.
enum : BYTE {
    SENSOR_STATUS_REQUEST_FAILED = 34,  // "Error, request measurement command failed"
    SENSOR_STATUS_GET_FAILED = 35,      // "Error, get measurement command failed"
    SENSOR_STATUS_GET_TIMEOUT = 36,     // "Error, get measurement command timeout"
    SENSOR_STATUS_CRITICAL_RESET = 240,
};

// The module name every line of the manager carries.
extern const char* const kSensorManagerModuleName;  // "probehub.dll"
// The five sensor services, in the order they are created.
extern const char* const kSensorServiceProgIds[5];
// The system-wide event that asks for a critical reset of the logger.
extern const char* const kCriticalResetEventName;  // "__EvDoCriticalReset__"

class CSensorManagerImplement : public CXmlSensorInformation {
public:
    // How long a sensor may take to answer a collection (ms).
    static constexpr LONG kPendingTimeoutMs = 120000;
    // The minimum processing time of a group before its sensors raise it (ms).
    static constexpr LONG kMinProcessingTimeMs = 500;
    // How long CancelPendingGroup waits for a cancelled sensor to settle (ms).
    static constexpr DWORD kCancelSettleMs = 5000;
    // The bound on each call the worker makes into another process (the storage manager).
    static constexpr DWORD kWorkerCallTimeoutMs = 30000;
    // How long RequestReset waits after raising the reset event before it forces the watchdog.
    static constexpr DWORD kCriticalResetWaitMs = 20000;

    CSensorManagerImplement();
    ~CSensorManagerImplement() override;
    CSensorManagerImplement(const CSensorManagerImplement&) = delete;
    CSensorManagerImplement& operator=(const CSensorManagerImplement&) = delete;

    // ---- Bodies of the interface methods (the caller holds the manager lock, except for
    // ---- DeliverGPSData, and has checked the NULL pointers). Each returns the result code.

    LONG Init();
    LONG RefreshConfig();
    LONG RefreshSensor(const CString& strSensorID);
    LONG GetSensorInformationObject(VARIANT* pvSensorInformation);
    LONG GetGroupsSetupObject(VARIANT* pvGroupsSetup);
    LONG RequestSensorMeasurements(const CString& strSensorID, VARIANT* pvAtTime);
    LONG GetMeasuredSensorAsync(const CString& strSensorID, VARIANT* pvAtTime);
    LONG WaitForMeasuredSensor(const CString& strSensorID, VARIANT* pvDataObject);
    LONG CancelSensorMeasurement(const CString& strSensorID);
    LONG StartRecordingSession(LONG lGroupIndex, float fSpecifiedInterval, VARIANT* pvAtTime,
                               VARIANT_BOOL vbAbortOnSDError);
    LONG CollectMeasuredData(LONG lGroupIndex, VARIANT* pvAtTime);
    LONG EndRecordingSession(LONG lGroupIndex);
    // bManagerIdle: the caller obtained the manager lock within its 1 ms probe.
    LONG GetComponentStatus(VARIANT* pvComponentStatus, BOOL bManagerIdle);
    LONG RecoverFromSleep();
    LONG DeliverGPSData(VARIANT* pvGPSData);

    // ---- Start-up (SensorManagerImplement.cpp)

    // Creates one sensor service in process and appends its client; FALSE when it cannot be made.
    BOOL CreateServiceComponent(const CString& strProgID);
    // Reads every sensor of one service into the table: 0, -401 when a sensor's information could
    // not be read, or the service's own code of Init or GetNumberOfSensors.
    LONG ReadServiceSensors(CSensorServiceComponent* pService);
    // Merges the loaded sensor list with the sensor table (missing, returning and new sensors).
    void MergeSensorList();

    // ---- Single sensors (SensorManagerImplement.cpp)

    BOOL IsSensorInActiveGroup(const CString& strSensorID);
    CServiceSensor* LookupServiceSensor(const CString& strSensorID) const;

    // ---- Groups (SensorManagerGroups.cpp)

    // Builds the group setups and collecting records from the recorder node, places every sensor,
    // writes a corrected sensor map back and saves the sensor list. FALSE when the recorder node
    // could not be read or the write-back failed.
    BOOL SetupGroups();
    // Places one sensor into group nGroup (or the group of a sensor of its dependency group): the
    // group that received it, or -1.
    int AddSensorToGroupSetup(const CString& strSensorID, int nGroup);

    // ---- Sessions and the worker (SensorManagerSessions.cpp)

    LONG CancelSensorsInGroup(CRecorderGroupSetup* pGroupSetup);
    // One pass over all groups; TRUE while some group still has pending sensors.
    BOOL HandlePendingGroups();
    // One pass over one record (the caller holds its record lock); TRUE while sensors are pending,
    // FALSE when the record was completed and delivered, or is missing or inactive.
    BOOL HandlePendingGroup(CCollectingGroupDataValues* pGroupValues, int nGroupIndex, BOOL bForceTimeout);
    // Completes and delivers one record (the caller holds its record lock).
    void OnNewGroupReady(CGroupDataValues* pGroupValues, int nGroupIndex);
    // Cancels every pending sensor of one record (the caller holds its record lock).
    void CancelPendingGroup(CCollectingGroupDataValues* pGroupValues);
    // Starts the pending-groups worker; FALSE when the thread cannot be started.
    BOOL StartWorker();
    // Stops the worker and waits until it has ended (no-op when it does not run).
    void StopWorker();

    // ---- System parameters, GPS, reset, status (SensorManagerSystem.cpp)

    BOOL DeclareSystemParameters(CXmlData* pData);
    BOOL CollectSystemParameters(CGroupDataValues* pGroupValues);
    BOOL CopyGpsSensorPosition(CGroupDataValues* pGroupValues);
    BOOL LookupGpsSensor();
    // Raises "__EvDoCriticalReset__", waits, then forces the watchdog. Returns only when the
    // watchdog cannot be enabled or the component is being destroyed.
    void RequestReset();

    // ---- Worker-state accessors, each under m_ThreadLock

    void SetThreadRunning(BOOL bRunning);
    BOOL IsThreadRunning();
    BOOL AnyGroupActive();

    // ---- State

    CRecorderSetup& GetGroupsSetup() { return m_GroupsSetup; }
    CCollectingGroupArray& GetCollectingGroups() { return m_CollectingGroups; }
    CSensorList& GetSensorList() { return m_SensorList; }
    CGPSData& GetGpsData() { return m_GpsData; }
    const CString& GetInstrumentIdentification() const { return m_InstrumentIdentification; }
    const CString& GetGpsSensorID() const { return m_GpsSensorID; }
    BOOL IsCriticalResetRequested() const { return m_bCriticalResetRequested; }
    CErrorLog& GetErrorLog() { return m_ErrorLog; }
    // The storage manager client (tests and benchmarks replace the storage manager behind it).
    CStorageManagerClient& GetStorageManager() { return m_StorageManager; }

    // The system-monitor block of "MSP1:" and the offsets of the values the records carry.
    static constexpr size_t kSystemMonitorBytes = 152;

private:
    // The worker's body and its thread entry.
    static UINT PendingGroupsThreadEntry(LPVOID pParam);
    void PendingGroupsThread();
    // Waits up to ms or until the component is being destroyed; TRUE when it is.
    BOOL WaitForShutdown(DWORD ms);
    // The critical-reset request met by a pass, followed up after the pass.
    void CheckCriticalReset();
    // The refusal shared by the single-sensor operations: -408 with its line, else 0.
    LONG RefuseSensorInActiveGroup(const char* szMethod, const CString& strSensorID);

    BOOL m_bGpsInstalled = FALSE;
    CLayoutManagerClient m_LayoutManager;
    CConfigManagerClient m_ConfigManager;
    CStorageManagerClient m_StorageManager;
    CPlatformConfig m_PlatformConfig;
    CErrorLog m_ErrorLog;
    // Every call to the storage manager goes through here: one lost answer never stops the records
    // that follow from being delivered.
    CReconnectingCall<CStorageManagerClient> m_StorageCall{m_StorageManager, m_ErrorLog, "Storage manager",
                                                           "CallStorage()"};
    std::vector<std::unique_ptr<CSensorServiceComponent>> m_ServiceComponents;
    std::unordered_map<CString, std::unique_ptr<CServiceSensor>> m_SensorMap;
    BOOL m_bInitialized = FALSE;
    CRecorderSetup m_GroupsSetup;
    CCollectingGroupArray m_CollectingGroups;
    CString m_InstrumentIdentification;
    CGPSData m_GpsData;
    CMSPDriverWrapper m_MSPDriver;
    CKernelIOProxy m_KIPDriver;
    CCriticalSection m_GpsLock;
    CSensorList m_SensorList;
    volatile BOOL m_bCriticalResetRequested = FALSE;
    CString m_GpsSensorID;
    DWORD m_PollInterval = 500;
    HANDLE m_WorkEvent = nullptr;
    HANDLE m_ThreadEndedEvent = nullptr;
    HANDLE m_StopEvent = nullptr;
    CCriticalSection m_ThreadLock;
    BOOL m_bThreadRunning = FALSE;

    // Guards the structure of m_CollectingGroups between the worker's passes and SetupGroups
    // (which rebuilds it under the manager lock): a record never goes while a pass holds it.
    // Lock order: the manager lock, m_ThreadLock, m_GroupsLock, a record lock,
    // m_SensorTableLock, m_GpsLock, m_StorageLock.
    CCriticalSection m_GroupsLock;
    // Guards the sensor information of the table between RefreshSensor (which rewrites one) and
    // the worker's delivery (which reads the input parameters and the GPS source's parameters).
    CCriticalSection m_SensorTableLock;

    // Set once when the component is being destroyed: ends every wait of the worker (and of a
    // critical-reset request) at once. Manual reset.
    HANDLE m_ShutdownEvent = nullptr;
    // The worker thread, owned (not auto-deleted) so that the destructor can join it.
    CWinThread* m_pWorker = nullptr;
};
