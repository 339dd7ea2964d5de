/*
 * Measures one sensor again and again on a thread of its own and passes the values and events to a
 * window. Run() makes the connection and the clock there and drives them through RunMonitorLoop,
 * with the worker itself as the report. The values do not travel in the messages: Store swaps them
 * into m_values under m_dataLock, DataReady posts afterwards, and the receiver fetches them with
 * TakeValues. The stop request goes the other way through m_state, which has its own lock.
 */
#include "tools/probeview/MonitorWorker.h"

#include "clients/SensorManagerClient.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/device/device.h"
#include "platform/runtime/com.h"
#include "platform/runtime/marshal.h"
#include "tools/probeview/MonitorTexts.h"

namespace probeview {

const UINT WMU_SENSOR_REQUEST_DATA =
    RegisterWindowMessage("WMU_SENSOR_REQUEST_DATA-{032B465C-4793-493f-9D0B-1DB59A29D342}");
const UINT WMU_SENSOR_DATA_START = RegisterWindowMessage("WMU_SENSOR_DATA_START-{CC18F50F-CF8F-4fa3-A9F1-171C3998A054}");
const UINT WMU_SENSOR_DATA_READY = RegisterWindowMessage("WMU_SENSOR_DATA_READY-{5A82C89B-BAA1-4d8d-BC09-1A03EBF13108}");
const UINT WMU_SENSOR_MANAGER_ERROR =
    RegisterWindowMessage("WMU_SENSOR_MANAGER_ERROR-{C24EE6B8-420D-4c88-B1E0-840BAEE0363C}");
const UINT WMU_SENSOR_THREAD_ENDED =
    RegisterWindowMessage("WMU_SENSOR_THREAD_ENDED-{7E0C5B1A-3D44-4C2E-9A61-2F8B0D7C9E15}");

void CMonitorRunState::SetRunning(bool running) {
    {
        // The flag changes under the lock, so a waiter cannot miss the change between testing the
        // flag and falling asleep.
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = running;
    }
    m_changed.notify_all();
}

bool CMonitorRunState::IsRunning() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

bool CMonitorRunState::WaitStopped(DWORD ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The flag is tested before the first sleep and after each wake-up, so an earlier stop returns
    // at once and a spurious wake-up does not end the wait.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
}

namespace worker {

// One cycle: start it, wait for its values and hand them over; false (reported) when a call failed.
bool CollectOnce(IMonitorCalls& calls, IMonitorReport& report, const MonitorClock& clock) {
    report.CycleStarted(clock.tick());
    if (const LONG result = calls.StartCycle(); result != 0) {
        report.Error(kErrorStartCycle, result);
        return false;
    }
    CSensorDataValues values;
    const LONG result = calls.WaitCycle(&values);
    const DWORD arrived = clock.tick();
    if (result != 0) {
        report.Error(kErrorWaitCycle, result);
        return false;
    }
    // Store comes first because the message of DataReady may prompt a fetch at once; the other way
    // round it could find the previous values or none.
    report.Store(values);
    report.DataReady(arrived);
    return true;
}

}  // namespace worker

void RunMonitorLoop(IMonitorCalls& calls, IMonitorReport& report, const MonitorClock& clock, DWORD intervalMs,
                    const std::function<bool()>& running) {
    // An interval above 0x7FFFFFFF would turn negative as a LONG (0xFFFFFFFF becomes -1) and the
    // cycles would run without a pause.
    const LONG interval = intervalMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(intervalMs);
    const DWORD t0 = clock.tick();
    report.RequestStarted(t0);
    if (const LONG result = calls.RequestMeasurements(); result != 0) {
        report.Error(kErrorRequest, result);
        report.Ended();
        return;
    }
    LONG wait = RemainingMs(interval, t0, clock.tick());
    bool failed = false;
    while (running() && !failed) {
        // Each slice is charged with the time it really took, and the loop condition sees a stop
        // between slices. With 5000 left this waits 2000, 2000 and then about 1000 below; exactly
        // 2000 is already a last wait.
        if (wait > static_cast<LONG>(kWaitSliceMs)) {
            const DWORD t = clock.tick();
            clock.waitStopped(kWaitSliceMs);
            wait = RemainingMs(wait, t, clock.tick());
            continue;
        }
        if (wait > 0) clock.waitStopped(static_cast<DWORD>(wait));
        // A stop during the last wait must not start one more cycle.
        if (!running()) break;
        const DWORD t = clock.tick();
        if (worker::CollectOnce(calls, report, clock)) {
            // The interval counts from the cycle's start, so the time of the cycle comes off, and
            // 1 ms more: at 1000 with a cycle of 300 the wait is 699. A cycle longer than the
            // interval gives 0, and the next one starts without a wait.
            wait = RemainingMs(interval, t, clock.tick()) - 1;
            if (wait < 0) wait = 0;
        } else {
            failed = true;
        }
    }
    if (!failed) {
        // Also reached by a run stopped before its first cycle, since its request was accepted.
        if (const LONG result = calls.CancelMeasurements(); result != 0) report.Error(kErrorCancel, result);
    }
    report.Ended();
}

namespace worker {

// The calls of a run through a connection of the worker's own; each bounded.
class CSensorManagerCalls : public IMonitorCalls {
public:
    CSensorManagerCalls(const CString& sensorID, DWORD leadMs, DWORD callLimitMs, HANDLE hErrorLog)
        : m_client(CString("")), m_sensorID(sensorID), m_lead(leadMs), m_limit(callLimitMs) {
        platform::CallTimeoutScope bound(m_limit);
        // A failure is remembered, not reported here; each call then answers
        // RESULT_COM_CREATE_FAILED, so the loop reports it as a failed request.
        m_bCreated = m_client.Create(TRUE, hErrorLog);
    }
    LONG RequestMeasurements() override { return WithTime(&ISensorManager::RequestSensorMeasurements); }
    LONG StartCycle() override { return WithTime(&ISensorManager::GetMeasuredSensorAsync); }
    LONG WaitCycle(CSensorDataValues* values) override {
        if (!m_bCreated) return RESULT_COM_CREATE_FAILED;
        platform::CallTimeoutScope bound(m_limit);
        CClientBstrIn id(m_sensorID);
        CClientVariant v;
        // Preset to an error, so a call that comes back without setting the code is not taken for
        // success.
        LONG code = RESULT_UNKNOWN_ERROR;
        m_client.m_pInterface->WaitForMeasuredSensor(id, &v, &code);
        if (code == 0 && !RetrieveVARClass(values, &v.Get())) values->RemoveAll();
        return code;
    }
    LONG CancelMeasurements() override {
        if (!m_bCreated) return RESULT_COM_CREATE_FAILED;
        platform::CallTimeoutScope bound(m_limit);
        CClientBstrIn id(m_sensorID);
        LONG code = RESULT_UNKNOWN_ERROR;
        m_client.m_pInterface->CancelSensorMeasurement(id, &code);
        return code;
    }

private:
    // A call with the sensor ID and the time of a fresh measurement: now and the sensor's lead.
    LONG WithTime(HRESULT (ISensorManager::*method)(BSTR, VARIANT*, LONG*)) {
        if (!m_bCreated) return RESULT_COM_CREATE_FAILED;
        platform::CallTimeoutScope bound(m_limit);
        CSystemTime when = CSystemTime::GetCurrentTime().Plus(m_lead);
        CClientVariant at;
        if (!StoreVARClass(&when, &at.Get())) return RESULT_VARCLASS_ERROR;
        CClientBstrIn id(m_sensorID);
        LONG code = RESULT_UNKNOWN_ERROR;
        (m_client.m_pInterface->*method)(id, &at, &code);
        return code;
    }

    CSensorManagerClient m_client;
    CString m_sensorID;
    DWORD m_lead;
    DWORD m_limit;
    BOOL m_bCreated = FALSE;
};

}  // namespace worker

CMonitorWorker::CMonitorWorker(HWND target, const CString& sensorID, DWORD intervalMs, DWORD leadMs,
                               DWORD callLimitMs, HANDLE hErrorLog)
    : m_target(target), m_sensorID(sensorID), m_intervalMs(intervalMs), m_leadMs(leadMs),
      m_callLimitMs(callLimitMs), m_hErrorLog(hErrorLog) {}

CMonitorWorker::~CMonitorWorker() {
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the program.
    Stop();
    Join();
}

void CMonitorWorker::Start() {
    // Set before the thread exists, or Run() could find the flag false and end without a cycle.
    // One Start() per object: assigning over a joinable m_thread ends the program, and m_ended is
    // not reset.
    m_state.SetRunning(true);
    m_thread = std::thread([this] { Run(); });
}

bool CMonitorWorker::HasEnded() const {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_ended;
}

void CMonitorWorker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void CMonitorWorker::TakeValues(CSensorDataValues* values) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    values->RemoveAll();
    // The swap leaves m_values empty, so a second call before the next Store gives an empty set.
    values->SwapParameters(m_values);
}

void CMonitorWorker::Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // Letting the connection go is a call on the host too: bounded like the others.
        platform::CallTimeoutScope bound(m_callLimitMs);
        // Declared after bound, so it is destroyed while the bound still holds, and inside this
        // block, so the client goes before CoUninitialize().
        worker::CSensorManagerCalls calls(m_sensorID, m_leadMs, m_callLimitMs, m_hErrorLog);
        MonitorClock clock{[] { return ::GetTickCount(); },
                           [this](DWORD ms) { return m_state.WaitStopped(ms); }};
        RunMonitorLoop(calls, *this, clock, m_intervalMs, [this] { return m_state.IsRunning(); });
    }
    CoUninitialize();
    // Only now: the dialog's join then waits for nothing but the thread's own end.
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        // Set before the message is posted, so its handler finds HasEnded() true.
        m_ended = true;
    }
    PostMessage(m_target, WMU_SENSOR_THREAD_ENDED, 0, 0);
}

// Posted rather than sent: a send would wait for the window's thread, which may itself be waiting
// in Join() for this one.
void CMonitorWorker::RequestStarted(DWORD tick) { PostMessage(m_target, WMU_SENSOR_REQUEST_DATA, tick, 0); }
void CMonitorWorker::CycleStarted(DWORD tick) { PostMessage(m_target, WMU_SENSOR_DATA_START, tick, 0); }
void CMonitorWorker::Store(CSensorDataValues& values) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_values.RemoveAll();
    m_values.SwapParameters(values);
}
void CMonitorWorker::DataReady(DWORD tick) { PostMessage(m_target, WMU_SENSOR_DATA_READY, tick, 0); }
void CMonitorWorker::Error(WPARAM code, LONG result) {
    CErrorLog log(CString(""), CString("CMonitorDlg"), m_hErrorLog);
    log.Open(m_hErrorLog);
    log.LogDeepError("MonitorThread(LPVOID)", "COM call", ManagerErrorText(code) + ", " + MonitorResultCodeText(result));
    PostMessage(m_target, WMU_SENSOR_MANAGER_ERROR, code, 0);
}
void CMonitorWorker::Ended() {
    // The end is posted by Run() once the connection has been let go.
}

}  // namespace probeview
