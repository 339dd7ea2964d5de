// The monitor's worker: one thread per monitoring run that measures one sensor through the sensor
// manager at the chosen interval and tells the monitor dialog what happens.
//
// The loop (RunMonitorLoop) is written against three small seams so that its timing rules are
// checked without waiting: the calls on the sensor manager, the tick counter and the stop wait,
// and what it reports. Long intervals are waited in slices of at most 2 s; every wait also ends
// as soon as the run is stopped, so a stop takes effect at once (and no cycle starts after it).
// A failed call ends the run at once (the dialog stops on its report anyway); the closing cancel
// is called only when no cycle failed.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "platform/threads/winmsg.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

namespace probeview {

constexpr DWORD kWaitSliceMs = 2000;

// The sensor-manager error codes the worker reports (the status texts of ManagerErrorText).
constexpr WPARAM kErrorRequest = 0;
constexpr WPARAM kErrorStartCycle = 1;
constexpr WPARAM kErrorWaitCycle = 2;
constexpr WPARAM kErrorCancel = 3;

// The calls of one run on the sensor manager; each answers the result code (0 success).
class IMonitorCalls {
public:
    virtual ~IMonitorCalls() = default;
    virtual LONG RequestMeasurements() = 0;
    virtual LONG StartCycle() = 0;
    // The sensor's values into *values; values that cannot be unpacked leave it empty and the
    // call still succeeds.
    virtual LONG WaitCycle(CSensorDataValues* values) = 0;
    virtual LONG CancelMeasurements() = 0;
};

// What the worker reports, in this order: RequestStarted once, then per cycle CycleStarted and
// either DataReady (after Store) or Error; Error for a failed request or cancel; Ended last.
class IMonitorReport {
public:
    virtual ~IMonitorReport() = default;
    virtual void RequestStarted(DWORD tick) = 0;
    virtual void CycleStarted(DWORD tick) = 0;
    virtual void Store(CSensorDataValues& values) = 0;
    virtual void DataReady(DWORD tick) = 0;
    virtual void Error(WPARAM code, LONG result) = 0;
    virtual void Ended() = 0;
};

// The running flag of a run and the wait that ends as soon as it is cleared.
class CMonitorRunState {
public:
    void SetRunning(bool running);
    bool IsRunning() const;
    // Waits up to ms milliseconds or until the run is stopped; true when it was stopped.
    bool WaitStopped(DWORD ms);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_running = false;
};

// The clock of the loop: the tick counter and the stop wait (both replaceable in tests).
struct MonitorClock {
    std::function<DWORD()> tick;
    std::function<bool(DWORD ms)> waitStopped;
};

// One monitoring run; returns when the run is stopped or a call failed, after reporting Ended.
void RunMonitorLoop(IMonitorCalls& calls, IMonitorReport& report, const MonitorClock& clock, DWORD intervalMs,
                    const std::function<bool()>& running);

// The registered messages the worker posts to the monitor dialog (wParam as named).
extern const UINT WMU_SENSOR_REQUEST_DATA;  // tick at the request
extern const UINT WMU_SENSOR_DATA_START;    // tick at the cycle's start
extern const UINT WMU_SENSOR_DATA_READY;    // tick when the data came
extern const UINT WMU_SENSOR_MANAGER_ERROR;  // error code 0 to 3
extern const UINT WMU_SENSOR_THREAD_ENDED;  // the worker has ended

// The worker thread of the monitor dialog: its own connection to the sensor manager's local
// server (made on the thread, every call bounded), the latest values under the data lock, and the
// reports posted to the dialog's window (a window that has gone gets nothing). The owner stops it
// with Stop() (the stop wait ends at once) and always joins it with Join() before it goes.
class CMonitorWorker : public IMonitorReport {
public:
    // Each measurement is asked for leadMs ahead (the sensor's processing time: a sensor that is
    // powered and warmed up for each measurement needs it); callLimitMs bounds each call on the
    // sensor manager.
    CMonitorWorker(HWND target, const CString& sensorID, DWORD intervalMs, DWORD leadMs, DWORD callLimitMs,
                   HANDLE hErrorLog);
    ~CMonitorWorker() override;
    CMonitorWorker(const CMonitorWorker&) = delete;
    CMonitorWorker& operator=(const CMonitorWorker&) = delete;

    void Start();
    void Stop() { m_state.SetRunning(false); }
    bool IsRunning() const { return m_state.IsRunning(); }
    bool HasEnded() const;
    void Join();

    // The latest values: swapped into *values under the data lock.
    void TakeValues(CSensorDataValues* values);

    void RequestStarted(DWORD tick) override;
    void CycleStarted(DWORD tick) override;
    void Store(CSensorDataValues& values) override;
    void DataReady(DWORD tick) override;
    void Error(WPARAM code, LONG result) override;
    void Ended() override;

private:
    void Run();

    HWND m_target;
    CString m_sensorID;
    DWORD m_intervalMs;
    DWORD m_leadMs;
    DWORD m_callLimitMs;
    HANDLE m_hErrorLog;
    CMonitorRunState m_state;
    mutable std::mutex m_dataLock;
    CSensorDataValues m_values;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace probeview
