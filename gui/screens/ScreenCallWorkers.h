// The call workers of the screens: one per component the screens ask (gui/shell/CallWorker.h).
// The main dialog owns the set, starts it once its clients exist and stops it before its windows
// go; every panel reaches it through CBasePnl::CallWorkers().
#pragma once

#include <memory>

#include "clients/CommunicationServerClient.h"
#include "clients/ConfigManagerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "gui/shell/CallWorker.h"

// The recorder's status as several screens ask it: the work and its answer.
struct RecorderStatusAnswer {
    LONG lResult = 0;
    CRecorderStatus status;
};
void ReadRecorderStatus(CReconnectingCall<CGroupRecorderClient>* calls, RecorderStatusAnswer& answer);

// A group's newest stored record as the record screens ask it.
struct LastRecordAnswer {
    LONG lResult = 0;
    std::unique_ptr<CXmlData> record = std::make_unique<CXmlData>();
};
void ReadLastRecord(CReconnectingCall<CStorageManagerClient>* calls, long group, LastRecordAnswer& answer);

class CScreenCallWorkers {
public:
    CScreenCallWorkers();
    ~CScreenCallWorkers();
    CScreenCallWorkers(const CScreenCallWorkers&) = delete;
    CScreenCallWorkers& operator=(const CScreenCallWorkers&) = delete;

    // Starts the workers; a worker whose client is NULL answers every request without a component.
    // The wrappers of the workers write to the error log handle given.
    void Start(HANDLE hErrorLog, CGroupRecorderClient* recorder, CStorageManagerClient* storage,
               CSensorManagerClient* sensors, CSystemManagerClient* system, CTimeManagerClient* time,
               CCommunicationServerClient* communication = nullptr, CModemManagerClient* modems = nullptr,
               CConfigManagerClient* config = nullptr);
    // Stops and joins every worker (each waits at most for its running call).
    void Stop();
    // No request waits or runs on any worker.
    bool IsIdle() const;

    CClientCallWorker<CGroupRecorderClient> m_recorder;
    CClientCallWorker<CStorageManagerClient> m_storage;
    CClientCallWorker<CSensorManagerClient> m_sensors;
    CClientCallWorker<CSystemManagerClient> m_system;
    CClientCallWorker<CTimeManagerClient> m_time;
    CClientCallWorker<CCommunicationServerClient> m_communication;
    CClientCallWorker<CModemManagerClient> m_modems;
    CClientCallWorker<CConfigManagerClient> m_config;
    // Loads of files from the device's volumes (the error logs), off the GUI thread.
    CCallWorker m_files;
};
