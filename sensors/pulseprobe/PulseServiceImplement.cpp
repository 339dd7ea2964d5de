/*
 * Turns measurement requests into timed commands for the LM7140 state machine and passes the
 * values it delivers to the sensors. A request finds the module powered down, starts its init
 * sequence and stores two due times; the scheduler worker sleeps until one is due, then sends
 * start-measure and later collect-data. The state machine answers through hooks that store each
 * value by channel number and mark the sensors ready. Callers and worker share the pending flags
 * and due times under m_scheduleLock. Demo mode runs no worker and produces its values on the
 * caller's thread.
 */
#include "sensors/pulseprobe/PulseServiceImplement.h"

#include <cstdlib>

#include "common/ComponentStatus.h"
#include "common/FileUtils.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "platform/runtime/com.h"
#include "platform/device/device.h"
#include "platform/threads/thread.h"
#include "platform/threads/winmsg.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "sensors/pulseprobe/PulseprobeIds.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlLayoutSensors.h"
#include "xmlmodel/XmlProperty.h"

namespace {

const char* const kPulseModule = "pulseprobe.dll";
const char* const kPulseLogFolder = "SD Card\\Logs\\QD40KM73SensorService";
const char* const kPulseTimingFile = "QD40KM73Timing.txt";
const char* const kPulseComportFile = "QD40KM73Comport.txt";
// The highest channel number in test mode, not a count: channels 0 to 12 give 13 points.
constexpr int kPulseTestChannels = 12;

CString PulseTimeText(const CSystemTime& t) { return t.FormatISO8601(TRUE); }

// strtol stops at the first character that is not a digit, so "512 x" gives 512, and text without
// a leading number gives 0 rather than an error.
LONG PulseDecimal(const CString& text) { return static_cast<LONG>(std::strtol(text.GetString(), nullptr, 10)); }

}  // namespace

// The library-wide identifier of the new-data window message.
std::atomic<UINT> g_uNewDataloggerDataMessage{0};

UINT NewDataloggerDataMessage() { return g_uNewDataloggerDataMessage.load(); }

void RegisterNewDataloggerDataMessage() {
    // The same name always gives the same identifier, so a repeated registration changes nothing.
    if (g_uNewDataloggerDataMessage.load() == 0)
        g_uNewDataloggerDataMessage.store(RegisterWindowMessage(kNewDataloggerDataMessage));
}

// ---------------------------------------------------------------------------------------------
// Hooks of the state machine

void CPulseServiceStateMachine::OnNewPointData(int nIndex, const CString& strValue) {
    m_owner.OnNewPointData(nIndex, strValue);
}
// The request comes back to the same state machine: the service's EnablePower calls SetPortPower
// on it with its own port number.
BOOL CPulseServiceStateMachine::EnablePower(BOOL bOn) { return m_owner.EnablePower(bOn); }
void CPulseServiceStateMachine::OnInitSequenceStarted() { m_owner.TimingLog("OnInitSequenceStarted"); }
void CPulseServiceStateMachine::OnLowPowerEntered() { m_owner.TimingLog("OnLowPowerEntered"); }
void CPulseServiceStateMachine::OnInitSequenceDone() { m_owner.TimingLog("OnInitSequenceDone"); }
void CPulseServiceStateMachine::OnMeasureStarted() { m_owner.OnMeasureStarted(); }
void CPulseServiceStateMachine::OnReadDataStarted() { m_owner.TimingLog("OnReadDataStarted"); }
void CPulseServiceStateMachine::OnReadDataDone() { m_owner.OnReadDataDone(); }
// Only a timing line is written here. The sensors learn of a failed init when the start time comes
// and OnDoStartMeasure does not find the state LowPower.
void CPulseServiceStateMachine::OnInitError() { m_owner.TimingLog("OnInitError"); }
void CPulseServiceStateMachine::OnMeasureError() { m_owner.OnMeasureError(); }

// ---------------------------------------------------------------------------------------------
// Life

CSensorServiceImplement::CSensorServiceImplement()
    : CSensorServiceBase(kPulseModule),
      m_layoutManager(kPulseModule),
      m_configManager(kPulseModule),
      m_PulseLog(kPulseModule, "CSensorServiceImplement"),
      m_timeMeasure(CSystemTime::GetDefaultTime()),
      m_timeStartMeasure(CSystemTime::GetDefaultTime()),
      m_timeCollect(CSystemTime::GetDefaultTime()),
      m_hScheduleEvent(FALSE, FALSE),
      m_timeLastTimingLine(CSystemTime::GetCurrentTime()),
      m_random(static_cast<unsigned>(GetTickCount())),
      m_stateMachine(*this) {
    RegisterNewDataloggerDataMessage();
    m_PulseLog.Open();
    // The port must be set before Init or InitTestMode, because their EnablePower call asks the
    // state machine for it.
    m_stateMachine.SetComPort(3);
}

CSensorServiceImplement::~CSensorServiceImplement() {
    // Both pending flags are cleared before the event is set, so a worker that wakes up finds
    // nothing due and does not start a measurement during the power-down.
    CancelStartMeasure();
    CancelDataCollection();
    m_hScheduleEvent.SetEvent();
    if (m_stateMachine.GetState(kStateWaitMs) != CLM7140StateMachine::InitPowerDown)
        m_stateMachine.OnInputEvent(CLM7140StateMachine::CmdPowerDown, -1);
    // The worker sends events to the state machine, so it is joined before the state machine is
    // shut down.
    StopWorker();
    // The timer and receiver threads call into this object and its sensors: they end here, before
    // the members and the base's sensors go.
    m_stateMachine.Shutdown();
    // The map only borrows the sensors, so its pointers are dropped before the sensor list is
    // cleared.
    m_mapChannelSensor.clear();
    m_Sensors.clear();
}

// The cast holds because Init and InitTestMode add nothing but CQD40KM73Sensor objects. A null
// from GetSensorAt passes through, so callers check for it.
CQD40KM73Sensor* CSensorServiceImplement::PulseSensorAt(int index) const {
    return static_cast<CQD40KM73Sensor*>(GetSensorAt(index));
}

// The start command must leave room for the lead time, a scan of the channels and a margin. Twelve
// channels of, say, 100 ms add 1200 ms. Collection is scheduled at the bare lead time, so channel
// scan plus margin is the gap between the two commands.
LONG CSensorServiceImplement::StartLeadMs() const {
    return CLM7140StateMachine::kLeadTimeMs + m_nChannels * m_stateMachine.GetChannelTimeMs() +
           CLM7140StateMachine::kMeasureMarginMs;
}

// ---------------------------------------------------------------------------------------------
// Init

LONG CSensorServiceImplement::Init() {
    static const char* const kMethod = "Init()";
    if (m_bInitialised) return RESULT_REINIT_NOT_ALLOWED;
    // Set before any work is done, so an Init that fails later still blocks a second Init and
    // InitTestMode on this object.
    m_bInitialised = TRUE;
    const LONG clients = CreateManagerClients(m_PulseLog, m_layoutManager, m_configManager);
    if (clients != RESULT_OK) return clients;
    CString productNumber, serialNumber, productName;
    // A failure here does not end Init: the node ID stays empty, the configuration is not read,
    // and demo mode and the logs keep their initial off state.
    if (m_layoutManager.GetInstrumentIdentification(productNumber, serialNumber, productName) != 0) {
        m_PulseLog.LogDeepError(kMethod, "COM call", "failed to get instrument identification");
    } else {
        m_strNodeID = productNumber + "-" + serialNumber;
        if (!RefreshCommonConfig()) m_PulseLog.LogDeepError(kMethod, "COM call", "Refresh common config failed");
    }
    CXmlLayoutInstrumentPart part;
    if (m_layoutManager.GetInstrumentPartLayout("QD40KM73 Logger", &part) != 0) {
        m_PulseLog.LogDeepError(kMethod, "COM Call", "Failed to get Hardware Layout");
        return RESULT_COM_CALL_ERROR;
    }
    m_lReferenceValue = PulseDecimal(part.m_Reference.GetValue());
    // The sensors keep pointers into this group: it lives as long as they do.
    m_group = std::make_unique<CXmlLayoutSensorGroupDef>();
    CXmlLayoutSensorGroupDef* group = m_group.get();
    if (m_layoutManager.GetQD40KM73Layout(group) != 0) {
        m_PulseLog.LogDeepError(kMethod, "COM Call", "Failed to get QD40KM73 Layout");
        return RESULT_COM_CALL_ERROR;
    }
    // This is the highest channel number, not the number of channels: channels 2, 5 and 7 give 7,
    // and an empty layout gives 1. StartLeadMs and the state machine both work with it, so the two
    // must be set together.
    int n = 1;
    for (int i = 0; i < group->m_Channels.GetCount(); ++i) {
        const CXmlLayoutChannel* channel = group->m_Channels.GetAt(i);
        if (channel != nullptr && channel->GetChannelNumber() > n) n = channel->GetChannelNumber();
    }
    m_nChannels = n;
    m_stateMachine.SetChannelCount(n);

    LONG result = RESULT_OK;
    for (int s = 0; s < group->m_Sensors.GetCount(); ++s) {
        CXmlLayoutSensor* layoutSensor = group->m_Sensors.GetAt(s);
        if (layoutSensor == nullptr) continue;
        auto* sensor = new CQD40KM73Sensor(layoutSensor, &m_configManager, m_PulseLog.GetHandle());
        // Demo values need no module, so a fixed 1000 ms replaces the timeout of the state
        // machine. This relies on RefreshCommonConfig having set m_bDemoMode earlier.
        sensor->SetMeasurementTimeout(m_bDemoMode ? 1000 : static_cast<DWORD>(m_stateMachine.GetSensorTimeout()));
        AddSensor(sensor);
        const LONG init = sensor->Init();
        // The first failure is the one reported: a later sensor's success does not hide it.
        if (init != RESULT_OK && result == RESULT_OK) result = init;
        // Parameter indexes count from 0 within each sensor and do not follow the channel number:
        // a sensor with channels 3 and 6 gets the indexes 0 and 1 when both are accepted.
        int j = 0;
        for (int c = 0; c < group->m_Channels.GetCount(); ++c) {
            CXmlLayoutChannel* channel = group->m_Channels.GetAt(c);
            if (channel == nullptr || channel->m_SensorID.GetValue() != layoutSensor->GetID()) continue;
            if (sensor->AddParameterFromLayout(channel->GetChannelNumber(), j, channel)) {
                // OnNewPointData finds the sensor through this map. If two layout entries carry
                // the same channel number, the later one receives the values.
                m_mapChannelSensor[channel->GetChannelNumber()] = sensor;
                ++j;
            }
        }
    }
    // The module starts without power. It is switched on later, when the state machine calls its
    // EnablePower hook.
    EnablePower(FALSE);
    // In demo mode neither request method reaches ScheduleMeasure, so a worker would have nothing
    // to wait for.
    if (!m_bDemoMode) StartWorker();
    return result;
}

// Applies the settings all together or not at all: they are read into locals first, and one
// missing category or property leaves demo mode and the logs as they were.
BOOL CSensorServiceImplement::RefreshCommonConfig() {
    static const char* const kMethod = "RefreshCommonConfig()";
    const LONG code = m_configManager.GetNodeConfigObject(m_strNodeID, &m_commonConfig);
    BOOL logOn = FALSE, demo = FALSE;
    LONG maxSize = 0;
    BOOL ok = code == 0;
    if (ok) {
        CXmlPropertyCategory* debug = FindPropertyCategory(&m_commonConfig, 1, "Debug Settings");
        ok = debug != nullptr && GetPropertyBool(FindCategoryProperty(debug, "Enable QD40KM73 Log"), &logOn) &&
             GetPropertyLong(FindCategoryProperty(debug, "Log Files Max Size"), &maxSize) &&
             GetPropertyBool(FindCategoryProperty(debug, "Enable QD40KM73 Demo Mode"), &demo);
    }
    if (!ok) {
        CString text;
        // The code shown can be 0: the node was then read, but a category or property was missing
        // or unreadable.
        text.Format("GetNodeConfigObject (ID %s), Error %d\r\n", m_strNodeID.GetString(), static_cast<int>(code));
        m_PulseLog.LogDeepError(kMethod, "Error", text);
        return FALSE;
    }
    m_bDemoMode = demo;
    SetLogs(logOn, maxSize);
    return TRUE;
}

void CSensorServiceImplement::SetLogs(BOOL bEnable, long lMaxSize) {
    m_stateMachine.SetStateMachineLog(bEnable, lMaxSize);
    SetTimingLog(bEnable, lMaxSize);
    m_stateMachine.StartComportLog(bEnable, kPulseComportFile, lMaxSize);
}

// Sets up the service without layout or configuration: a single sensor takes all test channels and
// the logs are always on. It shares m_bInitialised with Init, so only one of the two can run, and
// only once. The argument is not used.
LONG CSensorServiceImplement::InitTestMode(VARIANT*) {
    if (m_bInitialised) return RESULT_REINIT_NOT_ALLOWED;
    m_bInitialised = TRUE;
    m_bTestMode = TRUE;
    SetLogs(TRUE, 100000);
    m_nChannels = kPulseTestChannels;
    m_stateMachine.SetChannelCount(kPulseTestChannels);
    auto* sensor = new CQD40KM73Sensor(nullptr, nullptr, m_PulseLog.GetHandle());
    sensor->SetMeasurementTimeout(static_cast<DWORD>(m_stateMachine.GetSensorTimeout()));
    AddSensor(sensor);
    if (!sensor->BuildTestParameters(kPulseTestChannels)) {
        m_PulseLog.LogDeepError("Init()", "Error", "pSensor->InitTestMode() failed");
        return kResultTestModeFailed;
    }
    // The upper bound is included, so the battery channel 0 and the reference channel 1 reach the
    // test sensor as well as channels 2 to 12.
    for (int i = 0; i <= kPulseTestChannels; ++i) m_mapChannelSensor[i] = sensor;
    EnablePower(FALSE);
    StartWorker();
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Measurement requests

LONG CSensorServiceImplement::RequestMeasurements(LONG lIndex, VARIANT* pvTimeObject) {
    CSystemTime time;
    if (!RetrieveVARClass(&time, pvTimeObject)) {
        m_PulseLog.LogDeepError("RequestMeasurements(long, VARIANT*)", "VARClass Error", "Failed to retrive CSystemTime");
        return RESULT_VARCLASS_ERROR;
    }
    CString text;
    text.Format("RequestMeasurements(%ld, %s)", static_cast<long>(lIndex), PulseTimeText(time).GetString());
    TimingLog(text);
    BOOL startPending;
    {
        // The lock is held just long enough to copy the flag, so the worker is not blocked while
        // the state is queried below.
        CSingleLock lock(&m_scheduleLock, TRUE);
        startPending = m_bStartMeasurePending;
    }
    // With a start already pending, the request joins that cycle: the module is under way and only
    // the base has to note the request. Demo mode never touches the module.
    if (m_bDemoMode || startPending) return CSensorServiceBase::RequestMeasurements(lIndex, pvTimeObject);
    const int state = m_stateMachine.GetState(kStateWaitMs);
    // A new cycle can begin only from power-down. In any other state a second init command would
    // disturb the sequence that is running, so the request is refused.
    if (state != CLM7140StateMachine::InitPowerDown) {
        text.Format("Failed to Schedule while in state %s", CLM7140StateMachine::StateName(state));
        m_PulseLog.LogDeepError("RequestMeasurements(long, VARIANT*)", "Schedule", text);
        return kResultScheduleRefused;
    }
    // The base goes first, so a request it rejects does not power up the module.
    LONG result = CSensorServiceBase::RequestMeasurements(lIndex, pvTimeObject);
    if (result == RESULT_OK) {
        // The state is read again because it can change while the base handles the request.
        if (m_stateMachine.GetState(kStateWaitMs) == CLM7140StateMachine::InitPowerDown) {
            m_stateMachine.OnInputEvent(CLM7140StateMachine::CmdInit7140, -1);
            TimingLog("StartInit7140()");
            ScheduleMeasure(time);
        } else {
            result = kResultTestModeFailed;
        }
    }
    return result;
}

LONG CSensorServiceImplement::GetMeasuredParametersAsync(LONG lIndex, VARIANT* pvTimeObject) {
    if (m_bDemoMode) {
        // The flag starts as TRUE and is cleared by the first call, which fills all channels.
        // Further calls deliver nothing until WaitForMeasuredParameters sets it again, so one
        // round with several sensors produces one set of values.
        if (m_bDemoValuesDue) {
            CString value;
            value.Format("%ld", static_cast<long>(m_lReferenceValue));
            // Channel 1 gets the specified reference itself, so the comparison in OnNewPointData
            // finds no difference.
            OnNewPointData(1, value);
            for (int i = 2; i <= m_nChannels; ++i) {
                // Scales a random number from 0..32767 to the raw range 0..1023: 32767 gives 1023,
                // and 16384 gives 511 after truncation.
                const int raw = static_cast<int>(static_cast<double>(m_random() % 32768) / 32767.0 * 1023.0);
                value.Format("%d", raw);
                OnNewPointData(i, value);
            }
            OnReadDataDone();
        }
        m_bDemoValuesDue = FALSE;
        return RESULT_OK;
    }
    CSystemTime time;
    if (!RetrieveVARClass(&time, pvTimeObject)) {
        m_PulseLog.LogDeepError("RequestMeasurements(VARIANT*)", "VARClass Error", "Failed to retrive CSystemTime");
        return RESULT_VARCLASS_ERROR;
    }
    CString text;
    text.Format("GetMeasuredParametersAsync(%ld, %s)", static_cast<long>(lIndex), PulseTimeText(time).GetString());
    TimingLog(text);
    BOOL startPending;
    {
        CSingleLock lock(&m_scheduleLock, TRUE);
        startPending = m_bStartMeasurePending;
    }
    // RequestMeasurements has already set the times of this cycle, so only the base needs to act.
    if (startPending) return CSensorServiceBase::GetMeasuredParametersAsync(lIndex, pvTimeObject);
    const int state = m_stateMachine.GetState(kStateWaitMs);
    if (state == CLM7140StateMachine::StartMeasure1 || state == CLM7140StateMachine::StartMeasure2 ||
        state == CLM7140StateMachine::Measuring) {
        text.Format("Failed to Schedule while in state %s", CLM7140StateMachine::StateName(state));
        m_PulseLog.LogDeepError("GetMeasuredParametersAsync(long, ULONG)", "Schedule", text);
        return kResultScheduleRefused;
    }
    const LONG result = CSensorServiceBase::GetMeasuredParametersAsync(lIndex, pvTimeObject);
    // Unlike RequestMeasurements, this sends no init command. The module must be in LowPower when
    // the start time comes, or OnDoStartMeasure drops the interval.
    if (result == RESULT_OK) ScheduleMeasure(time);
    return result;
}

LONG CSensorServiceImplement::IsMeasurementReady(LONG lIndex, VARIANT_BOOL* pbReady) {
    const LONG result = CSensorServiceBase::IsMeasurementReady(lIndex, pbReady);
    CString text;
    // A null pbReady is logged as FALSE and is not dereferenced here.
    text.Format(pbReady != nullptr && *pbReady ? "IsMeasurementReady(%ld) = TRUE" : "IsMeasurementReady(%ld) = FALSE",
                static_cast<long>(lIndex));
    TimingLog(text);
    return result;
}

LONG CSensorServiceImplement::WaitForMeasuredParameters(LONG lIndex, VARIANT* pvValues) {
    CString text;
    text.Format("WaitForMeasuredParameters(%ld)", static_cast<long>(lIndex));
    TimingLog(text);
    // Makes the next GetMeasuredParametersAsync produce a fresh set of demo values.
    if (m_bDemoMode) m_bDemoValuesDue = TRUE;
    return CSensorServiceBase::WaitForMeasuredParameters(lIndex, pvValues);
}

LONG CSensorServiceImplement::CancelMeasurements(LONG lIndex) {
    CString text;
    text.Format("CancelMeasurements(%ld)", static_cast<long>(lIndex));
    TimingLog(text);
    if (!m_bDemoMode) {
        // The schedule is emptied before the power-down command, so the worker woken by the event
        // finds no due time and goes back to an endless wait.
        CancelStartMeasure();
        CancelDataCollection();
        m_hScheduleEvent.SetEvent();
        if (m_stateMachine.GetState(kStateWaitMs) != CLM7140StateMachine::InitPowerDown)
            m_stateMachine.OnInputEvent(CLM7140StateMachine::CmdPowerDown, -1);
    }
    return CSensorServiceBase::CancelMeasurements(lIndex);
}

LONG CSensorServiceImplement::GetComponentStatus(VARIANT* pvStatus, BOOL bLockFree) {
    LONG status = 0, flag = 0;
    CSystemTime time = CSystemTime::GetDefaultTime();
    if (!m_bDemoMode) {
        // Queried before the lock is taken, so waiting for the state does not hold up the
        // scheduler.
        const int state = m_stateMachine.GetState(kStateWaitMs);
        CSingleLock lock(&m_scheduleLock, TRUE);
        // Without bLockFree the result is 0 with no flag. With it, power-down gives status 1
        // without the flag, LowPower gives 1 with the flag and the pending start time, Measuring
        // the same with the collection time, and other states leave both at 0.
        if (!bLockFree || state == CLM7140StateMachine::InitPowerDown) {
            status = bLockFree ? 1 : 0;
        } else if (state == CLM7140StateMachine::LowPower) {
            status = 1;
            flag = 1;
            if (m_bStartMeasurePending) time = m_timeStartMeasure;
        } else if (state == CLM7140StateMachine::Measuring) {
            status = 1;
            flag = 1;
            if (m_bCollectPending) time = m_timeCollect;
        }
    }
    CComComponentStatus object("QD40KM73 Seensor Service", status, flag, time);
    if (!StoreVARClass(&object, pvStatus)) {
        m_PulseLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CSensorServiceImplement::RecoverFromSleep() {
    // The worker's current wait was computed before the sleep. Waking it makes it compare the due
    // times with the clock again.
    m_hScheduleEvent.SetEvent();
    m_stateMachine.WakeTimer();
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Schedule

BOOL CSensorServiceImplement::ScheduleMeasure(const CSystemTime& time) {
    TimingLog("ScheduleMeasure(" + PulseTimeText(time) + ")");
    // Kept for OnMeasureStarted, which derives the measurement delay from it.
    m_timeMeasure = time;
    // The start must be scheduled first, because ScheduleStartMeasure refuses while a collection
    // is pending. With, say, a lead of 1000 ms, a margin of 500 ms and 12 channels of 100 ms, a
    // measurement at 12:00:10.0 starts at 12:00:07.3 and is collected at 12:00:09.0.
    const BOOL start = ScheduleStartMeasure(time.Plus(-StartLeadMs()));
    const BOOL collect = ScheduleDataCollection(time.Plus(-CLM7140StateMachine::kLeadTimeMs));
    // The worker may be in an endless wait or waiting for a later time, so it has to compute its
    // wait anew.
    if (start || collect) m_hScheduleEvent.SetEvent();
    return start || collect;
}

BOOL CSensorServiceImplement::ScheduleDataCollection(const CSystemTime& time) {
    CSingleLock lock(&m_scheduleLock, TRUE);
    // The first schedule wins: a later request does not move a collection that is already pending.
    if (m_bCollectPending) return FALSE;
    m_timeCollect = time;
    m_bCollectPending = TRUE;
    TimingLog("ScheduleDataCollection: " + PulseTimeText(time));
    return TRUE;
}

BOOL CSensorServiceImplement::ScheduleStartMeasure(const CSystemTime& time) {
    CSingleLock lock(&m_scheduleLock, TRUE);
    // A pending collection also blocks a new start, because its measurement may already be running
    // although the start flag is cleared.
    if (m_bStartMeasurePending || m_bCollectPending) return FALSE;
    m_timeStartMeasure = time;
    m_bStartMeasurePending = TRUE;
    TimingLog("ScheduleStartMeasure: " + PulseTimeText(time));
    return TRUE;
}

// Also used by the worker to take a due entry off the schedule. Calling it with nothing pending
// does no harm.
void CSensorServiceImplement::CancelStartMeasure() {
    CSingleLock lock(&m_scheduleLock, TRUE);
    m_bStartMeasurePending = FALSE;
    m_timeStartMeasure = CSystemTime::GetDefaultTime();
}

void CSensorServiceImplement::CancelDataCollection() {
    CSingleLock lock(&m_scheduleLock, TRUE);
    m_bCollectPending = FALSE;
    m_timeCollect = CSystemTime::GetDefaultTime();
}

void CSensorServiceImplement::StartWorker() {
    // Set before the thread is created, or the worker could see FALSE and leave its loop at once.
    m_bWorkerRunning = TRUE;
    m_worker = std::thread([this] { SchedulerWorker(); });
}

void CSensorServiceImplement::StopWorker() {
    // The flag is cleared before the event is set, so the woken worker sees it and ends. In demo
    // mode no thread was started, which joinable() covers.
    m_bWorkerRunning = FALSE;
    m_hScheduleEvent.SetEvent();
    if (m_worker.joinable()) m_worker.join();
}

// Each pass computes the wait until the nearer due time: with a start in 2000 ms and a collection
// in 3200 ms it waits 2000 ms. A due or overdue entry gives 0 and is handled at once; with nothing
// pending the wait is endless until the event is set.
void CSensorServiceImplement::SchedulerWorker() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (m_bWorkerRunning) {
        DWORD wait = INFINITE;
        {
            CSingleLock lock(&m_scheduleLock, TRUE);
            const CSystemTime now = CSystemTime::GetCurrentTime();
            LONGLONG left = -1;
            BOOL any = FALSE;
            if (m_bStartMeasurePending) {
                left = m_timeStartMeasure.DiffMs(now);
                any = TRUE;
            }
            if (m_bCollectPending) {
                const LONGLONG c = m_timeCollect.DiffMs(now);
                left = any ? std::min(left, c) : c;
                any = TRUE;
            }
            // The cap keeps a long wait from being truncated or from matching INFINITE. When it
            // runs out early, the loop simply computes the rest.
            if (any) wait = left > 0 ? static_cast<DWORD>(std::min<LONGLONG>(left, 0x7FFFFFFF)) : 0;
        }
        if (wait == 0) {
            OnScheduledTimer();
            continue;
        }
        // The event resets itself and stays set until a wait takes it, so a schedule change made
        // just before this call is not lost.
        WaitForSingleObject(m_hScheduleEvent.m_hObject, wait);
    }
    // CoUninitialize may only balance a successful CoInitializeEx.
    if (SUCCEEDED(hr)) CoUninitialize();
}

void CSensorServiceImplement::OnScheduledTimer() {
    TimingLog("OnScheduledTimer()");
    BOOL startDue = FALSE, collectDue = FALSE;
    {
        CSingleLock lock(&m_scheduleLock, TRUE);
        const CSystemTime now = CSystemTime::GetCurrentTime();
        startDue = m_bStartMeasurePending && m_timeStartMeasure.DiffMs(now) <= 0;
    }
    if (startDue) {
        // Taken off the schedule before acting; a flag left set would keep the worker's wait at 0
        // and repeat the start endlessly.
        CancelStartMeasure();
        OnDoStartMeasure();
    }
    {
        // The collection is checked only after the start has run, because OnDoStartMeasure can
        // cancel it. When both are overdue, start and collection go out in this order within one
        // call.
        CSingleLock lock(&m_scheduleLock, TRUE);
        const CSystemTime now = CSystemTime::GetCurrentTime();
        collectDue = m_bCollectPending && m_timeCollect.DiffMs(now) <= 0;
    }
    if (collectDue) {
        CancelDataCollection();
        StartDataCollection();
    }
}

void CSensorServiceImplement::OnDoStartMeasure() {
    TimingLog("OnDoStartMeasure");
    if (m_stateMachine.GetState(kStateWaitMs) == CLM7140StateMachine::LowPower) {
        m_stateMachine.OnInputEvent(CLM7140StateMachine::CmdStartMeasure, -1);
        return;
    }
    // Without a measurement there is nothing to collect, so the second half of the cycle is
    // dropped too.
    CancelDataCollection();
    for (int i = 0; i < GetSensorCount(); ++i) {
        CInternalProcSensor* sensor = GetSensorAt(i);
        if (sensor == nullptr) continue;
        // The error record must be in place before SetDataReady releases a caller waiting for the
        // data.
        sensor->FillErrorRecord(SENSOR_STATUS_PARAMETER_WARNING, PARAMETER_STATUS_NOT_READY);
        sensor->SetDataReady();
    }
    m_PulseLog.LogWarning("OnDoStartMeasure()", "Call", "Not ready, dropping interval");
    TimingLog("OnDoStartMeasure Failed");
}

void CSensorServiceImplement::StartDataCollection() {
    TimingLog("OnDoDataCollection");
    // Outside Measuring the command is not sent; only an error is logged, and the sensors are left
    // untouched.
    if (m_stateMachine.GetState(kStateWaitMs) == CLM7140StateMachine::Measuring)
        m_stateMachine.OnInputEvent(CLM7140StateMachine::CmdCollectData, -1);
    else
        m_PulseLog.LogError("OnDoDataCollection()", "Error", "StartDataCollection() failed");
}

// ---------------------------------------------------------------------------------------------
// Hooks

void CSensorServiceImplement::OnMeasureStarted() {
    TimingLog("OnMeasureStarted");
    // Positive while the measurement time lies ahead: a start 2700 ms early gives 2700. The
    // sensors subtract it to express their time offsets relative to the measurement time.
    const LONGLONG delay = m_timeMeasure.DiffMs(CSystemTime::GetCurrentTime());
    for (int i = 0; i < GetSensorCount(); ++i) {
        CQD40KM73Sensor* sensor = PulseSensorAt(i);
        if (sensor == nullptr) continue;
        // Drops the points of the previous cycle before the first new one arrives.
        sensor->ClearData();
        sensor->SetMeasureDelay(static_cast<LONG>(delay));
    }
}

// The state machine calls this after a data block and demo mode after its generated values, so
// waiting callers are released the same way in both.
void CSensorServiceImplement::OnReadDataDone() {
    TimingLog("OnReadDataDone");
    for (int i = 0; i < GetSensorCount(); ++i) {
        if (CInternalProcSensor* sensor = GetSensorAt(i)) sensor->SetDataReady();
    }
}

void CSensorServiceImplement::OnMeasureError() {
    TimingLog("OnMeasureError");
    m_PulseLog.LogError("OnMeasureError()", "Call", "Measure Error, creating NULL record");
    for (int i = 0; i < GetSensorCount(); ++i) {
        CInternalProcSensor* sensor = GetSensorAt(i);
        if (sensor == nullptr) continue;
        // As in OnDoStartMeasure, the record is filled before the data is marked ready, here with
        // error instead of warning status.
        sensor->FillErrorRecord(SENSOR_STATUS_PARAMETER_ERROR, PARAMETER_STATUS_NOT_VALID);
        sensor->SetDataReady();
    }
}

void CSensorServiceImplement::OnNewPointData(int nIndex, const CString& strValue) {
    TimingLog("OnNewPointData");
    static const char* const kMethod = "OnNewPointData(int, CString)";
    if (nIndex == 0) {
        TimingLog("Battery channel:" + strValue);
        // Channel 0 opens a new block and clears the mismatch, channel 1 may set it, and the
        // channels after it use the result. The check therefore relies on points arriving in
        // ascending channel order.
        m_bReferenceMismatch = FALSE;
    }
    if (nIndex == 1) {
        TimingLog("Reference channel:" + strValue);
        const LONG value = PulseDecimal(strValue);
        // A difference of 1 is accepted: for a reference of 512, the values 511 to 513 pass and
        // 514 sets the flag.
        if (std::labs(value - m_lReferenceValue) > 1) m_bReferenceMismatch = TRUE;
        if (m_bReferenceMismatch) {
            CString text;
            text.Format("Refrence Channel: %ld, differs from specified: %ld", static_cast<long>(value),
                        static_cast<long>(m_lReferenceValue));
            m_PulseLog.LogWarning(kMethod, "Warning", text);
        }
    }
    // Test mode reads no layout, so the reference value is still 0 and the comparison means
    // nothing. The flag is cleared after the warning has been logged.
    if (m_bTestMode) m_bReferenceMismatch = FALSE;
    // A channel that belongs to no sensor is dropped without an error.
    auto it = m_mapChannelSensor.find(nIndex);
    if (it == m_mapChannelSensor.end() || it->second == nullptr) return;
    CQD40KM73Sensor* sensor = it->second;
    TimingLog("NewValue(" + sensor->GetID() + "): " + strValue);
    // On a reference mismatch the value is still handed over, but with 83 in place of 0.
    if (!sensor->SetPointValue(nIndex, strValue, m_bReferenceMismatch ? BYTE(83) : BYTE(0))) {
        CString text;
        text.Format("Failed to set pont value (index %d, value %s) on sensor %s", nIndex, strValue.GetString(),
                    sensor->GetID().GetString());
        m_PulseLog.LogError(kMethod, "Call", text);
    }
}

BOOL CSensorServiceImplement::EnablePower(BOOL bOn) {
    if (!m_stateMachine.SetPortPower(m_stateMachine.GetComPort(), bOn)) {
        m_PulseLog.LogError("EnablePower(BOOL)", "Driver", "EnableComportPower failed");
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Timing log

void CSensorServiceImplement::SetTimingLog(BOOL bEnable, long lMaxSize) {
    CSingleLock lock(&m_timingLock, TRUE);
    // Written while the old size limit still applies, and only if the log was on, so repeated
    // disabling adds no further lines.
    if (!bEnable && m_bTimingLog)
        WriteRotatingLog(kPulseLogFolder, kPulseTimingFile, "Timing log is disabled by user.", FALSE, m_lTimingLogMaxSize);
    m_bTimingLog = bEnable;
    m_lTimingLogMaxSize = lMaxSize;
    if (bEnable) WriteRotatingLog(kPulseLogFolder, kPulseTimingFile, "Start timing log", FALSE, m_lTimingLogMaxSize);
}

// Several threads log here. The lock keeps the lines in order and ties each one to the time of the
// line before. The last column is the milliseconds since that line; the first line counts from the
// construction of the service.
void CSensorServiceImplement::TimingLog(const CString& text) {
    CSingleLock lock(&m_timingLock, TRUE);
    if (!m_bTimingLog) return;
    const CSystemTime now = CSystemTime::GetCurrentTime();
    const SYSTEMTIME& t = now.GetSystemTime();
    CString line;
    line.Format("[%02d:%02d:%02d.%03d]\t%s\t%d\r\n", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, text.GetString(),
                static_cast<int>(now.DiffMs(m_timeLastTimingLine)));
    m_timeLastTimingLine = now;
    WriteRotatingLog(kPulseLogFolder, kPulseTimingFile, line, FALSE, m_lTimingLogMaxSize);
}
