// CModemManagerImplement: the working object of the modem manager. It builds one modem per modem
// entry of the communication layout (the factory of the modem types), configures each from its
// node, starts their operation threads and runs two threads of its own:
//   - the event thread: configuration changes, recorder group changes (data sessions, the GPS
//     session of the system-parameter group), new records, fresh GPS data (ModemManagerGps.cpp);
//   - the check thread: every modem's periodic check, every 10 minutes.
// Both end when the object is destroyed (a stop event they wait on, then an unconditional join),
// before any modem is stopped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/NodeConfigReader.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/ErrorLog.h"
#include "common/GPSData.h"
#include "common/KernelIOProxy.h"
#include "common/RecorderObjects.h"
#include "components/modem/AsciiCommandHandler.h"
#include "components/modem/ModemCommandSeam.h"
#include "components/modem/modems/ModemComPort.h"
#include "platform/threads/sync.h"
#include "xmlmodel/XmlSensorInformation.h"

class CModemManagerImplement {
public:
    static constexpr int kGroupCount = 3;
    static constexpr DWORD kBusyPollMs = 500;
    static constexpr DWORD kCheckIntervalMs = 600000;
    static constexpr LONGLONG kMinFullSyncIntervalMs = 600000;
    // Init's bound on the event thread's registration of its listeners.
    static constexpr DWORD kListenerStartMs = 30000;

    CModemManagerImplement();
    virtual ~CModemManagerImplement();
    CModemManagerImplement(const CModemManagerImplement&) = delete;
    CModemManagerImplement& operator=(const CModemManagerImplement&) = delete;

    LONG Init();
    LONG GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLocked);
    LONG GetModemStatuses(VARIANT* pvModemStatuses);
    LONG RecoverFromSleep();
    LONG PrepareForSleep();

    BOOL SetupFromLayout();
    BOOL RefreshModemSettings();
    BOOL ExportCollectorSetup();

    // GPS coordination (event thread; public for tests).
    BOOL StartGPSSession();
    BOOL EndGPSSession();
    BOOL ScheheduleGPSUpdate(const CSystemTime& time);
    void OnGPSDataUpdated();
    void CheckForTimeDrift(CGPSData& gpsData);

    // For tests: the modems, the GPS source, the stored group states and the check interval.
    int GetModemCount() const { return static_cast<int>(m_Modems.size()); }
    CModemComPort* GetModem(int index) const;
    CModemComPort* GetGpsSource() const { return m_pGpsSource; }
    CKelpAsciiCommandHandler& GetCommandHandler() { return m_CommandHandler; }
    void SetCheckInterval(DWORD ms) { m_dwCheckIntervalMs = ms; }
    CPlatformConfig& GetPlatformConfig() { return m_PlatformConfig; }
    BOOL AreThreadsRunning() const { return m_EventThread.joinable() || m_CheckThread.joinable(); }
    // The group's state as the event thread last stored it (after handling its change), -1 outside
    // the table.
    LONG GetStoredGroupState(int nGroup) const {
        return nGroup >= 0 && nGroup < kGroupCount ? m_GroupStates[nGroup].load() : -1;
    }

private:
    void EventThread();
    void CheckThread();
    void OnConfigChanged();
    void OnRecorderStatusChanged();
    void HandleRecorderGroupChanged(int nGroup, CRecorderStatus* pStatus);
    void OnNewRecordAdded(int nGroup);
    BOOL AllModemsIdle();
    void StopThreads();
    // The modem's "Recorder Group Index" (-2: none, a modem without settings).
    static LONG BoundGroupOf(CModemComPort* pModem);

    CErrorLog m_ErrorLog;
    CLayoutManagerClient m_LayoutManager;
    CConfigManagerClient m_ConfigManager;
    CGroupRecorderClient m_GroupRecorder;
    CStorageManagerClient m_StorageManager;
    CSensorManagerClient m_SensorManager;
    CTimeManagerClient m_TimeManager;
    CModemComPort* m_pGpsSource = nullptr;
    CGPSData m_LastGPSData;
    CPlatformConfig m_PlatformConfig;
    CRecorderSetup m_GroupsSetup;
    CXmlSensorInformation m_SensorInformation;
    CKernelIOProxy m_KernelIO;
    std::vector<std::unique_ptr<CModemComPort>> m_Modems;
    std::atomic<LONG> m_GroupStates[kGroupCount] = {1, 1, 1};  // written by the event thread only
    CKelpAsciiCommandHandler m_CommandHandler;
    CModemCommandSeam m_CommandSeam{m_CommandHandler};
    CString m_strVersion = "0.0.0";
    CSystemTime m_LastFullTimeSync;
    CEvent m_StopEvent{FALSE, TRUE};  // manual reset: ends both threads
    CEvent m_GpsUpdatedEvent;
    CEvent m_ListeningEvent{FALSE, TRUE};  // set once the event thread registered its listeners
    DWORD m_dwCheckIntervalMs = kCheckIntervalMs;
    BOOL m_bInitialized = FALSE;
    std::thread m_EventThread;
    std::thread m_CheckThread;
};
