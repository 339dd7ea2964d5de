/*
 * Starts the call workers, stops them together and holds two requests that run on them. Each of
 * the eight component workers is told whether its client exists before any worker starts; the file
 * worker has no client and needs no setup. Stopping takes two passes, one that asks all workers
 * and one that waits for each. The two read functions put a call's result code and its data into
 * one answer.
 */
#include "gui/screens/ScreenCallWorkers.h"

CScreenCallWorkers::CScreenCallWorkers()
    : m_recorder("Group recorder", "GuiCall(GroupRecorder)"),
      m_storage("Storage manager", "GuiCall(StorageManager)"),
      m_sensors("Sensor manager", "GuiCall(SensorManager)"),
      m_system("System manager", "GuiCall(SystemManager)"),
      m_time("Time manager", "GuiCall(TimeManager)"),
      m_communication("Communication server", "GuiCall(CommunicationServer)"),
      m_modems("Modem manager", "GuiCall(ModemManager)"),
      m_config("Configuration manager", "GuiCall(ConfigManager)"),
      m_files("Files") {}

// Runs even after the owner's own Stop, or when Start was never called, so Stop has to bear both.
CScreenCallWorkers::~CScreenCallWorkers() {
    Stop();
}

void CScreenCallWorkers::Start(HANDLE hErrorLog, CGroupRecorderClient* recorder, CStorageManagerClient* storage,
                               CSensorManagerClient* sensors, CSystemManagerClient* system,
                               CTimeManagerClient* time, CCommunicationServerClient* communication,
                               CModemManagerClient* modems, CConfigManagerClient* config) {
    m_recorder.Setup(recorder != nullptr, hErrorLog);
    m_storage.Setup(storage != nullptr, hErrorLog);
    m_sensors.Setup(sensors != nullptr, hErrorLog);
    m_system.Setup(system != nullptr, hErrorLog);
    m_time.Setup(time != nullptr, hErrorLog);
    m_communication.Setup(communication != nullptr, hErrorLog);
    m_modems.Setup(modems != nullptr, hErrorLog);
    m_config.Setup(config != nullptr, hErrorLog);
    m_recorder.Start();
    m_storage.Start();
    m_sensors.Start();
    m_system.Start();
    m_time.Start();
    m_communication.Start();
    m_modems.Start();
    m_config.Start();
    m_files.Start();
}

void CScreenCallWorkers::Stop() {
    // All are asked first, so their running calls end side by side; none holds a lock another
    // waits for.
    for (CCallWorker* worker : {static_cast<CCallWorker*>(&m_recorder), static_cast<CCallWorker*>(&m_storage),
                                static_cast<CCallWorker*>(&m_sensors), static_cast<CCallWorker*>(&m_system),
                                static_cast<CCallWorker*>(&m_time), static_cast<CCallWorker*>(&m_communication),
                                static_cast<CCallWorker*>(&m_modems), static_cast<CCallWorker*>(&m_config), &m_files})
        worker->RequestStop();
    // Each Stop waits for its worker's running call. Since all were asked above, calls with 2 s
    // and 3 s left take about 3 s together, not 5 s.
    m_recorder.Stop();
    m_storage.Stop();
    m_sensors.Stop();
    m_system.Stop();
    m_time.Stop();
    m_communication.Stop();
    m_modems.Stop();
    m_config.Stop();
    m_files.Stop();
}

// Asks the workers one after another, so a request posted to a worker already passed is missed.
bool CScreenCallWorkers::IsIdle() const {
    return m_recorder.IsIdle() && m_storage.IsIdle() && m_sensors.IsIdle() && m_system.IsIdle() && m_time.IsIdle() &&
           m_communication.IsIdle() && m_modems.IsIdle() && m_config.IsIdle() && m_files.IsIdle();
}

void ReadRecorderStatus(CReconnectingCall<CGroupRecorderClient>* calls, RecorderStatusAnswer& answer) {
    answer.lResult = CallOrUnavailable(calls, [&](CGroupRecorderClient& c) { return c.GetStatus(&answer.status); });
}

// The answer keeps ownership and lends the client a raw pointer, so the record must not have been
// moved out before.
void ReadLastRecord(CReconnectingCall<CStorageManagerClient>* calls, long group, LastRecordAnswer& answer) {
    answer.lResult =
        CallOrUnavailable(calls, [&](CStorageManagerClient& c) { return c.GetLastRecord(group, answer.record.get()); });
}
