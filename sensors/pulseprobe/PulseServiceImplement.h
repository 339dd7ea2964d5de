// CSensorServiceImplement: the service object of the pulse-format sensor service (pulseprobe). It
// owns the LM7140 state machine that drives the logger module on COM3, one CQD40KM73Sensor per
// sensor of the QD40/KM73 layout (or the test sensor), and a scheduler worker that turns the
// measurement requests into timed start-measure and data-collection commands. Results reach the
// sensor manager through the sensor-service base: each sensor's data-ready event is set when the
// module delivered its data block, or when the cycle failed (with a null record).
//
// Threads: the COM callers (serialised by the component lock), the scheduler worker, the state
// machine's timer thread and the port's receiver thread (hooks). The destructor ends all of them
// before the sensors and clients they use go.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "sensors/base/SensorServiceBase.h"
#include "sensors/pulseprobe/LM7140StateMachine.h"
#include "sensors/pulseprobe/QD40KM73Sensor.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutSensors.h"

// The identifier of the window message kNewDataloggerDataMessage (PulseprobeIds.h), kept for the
// whole library: registered when the component library is loaded and, for code that links the
// service directly, when a service object is created; 0 before. Nothing in this library posts it.
UINT NewDataloggerDataMessage();
void RegisterNewDataloggerDataMessage();

class CSensorServiceImplement;

// The state machine whose hooks are the service's.
class CPulseServiceStateMachine : public CLM7140StateMachine {
public:
    explicit CPulseServiceStateMachine(CSensorServiceImplement& owner) : m_owner(owner) {}
    ~CPulseServiceStateMachine() override { Shutdown(); }
    void OnNewPointData(int nIndex, const CString& strValue) override;
    BOOL EnablePower(BOOL bOn) override;
    void OnInitSequenceStarted() override;
    void OnLowPowerEntered() override;
    void OnInitSequenceDone() override;
    void OnMeasureStarted() override;
    void OnReadDataStarted() override;
    void OnReadDataDone() override;
    void OnInitError() override;
    void OnMeasureError() override;

private:
    CSensorServiceImplement& m_owner;
};

class CSensorServiceImplement : public CSensorServiceBase {
public:
    // Result codes of this service.
    static constexpr LONG kResultTestModeFailed = -130;
    static constexpr LONG kResultScheduleRefused = -134;
    static constexpr DWORD kStateWaitMs = 5000;

    CSensorServiceImplement();
    ~CSensorServiceImplement() override;

    LONG Init() override;
    LONG InitTestMode(VARIANT* pvTestParameters) override;
    LONG GetComponentStatus(VARIANT* pvStatus, BOOL bLockFree) override;
    LONG RecoverFromSleep() override;

    // The five operations that schedule the module before reaching the sensor.
    LONG RequestMeasurements(LONG lIndex, VARIANT* pvTimeObject);
    LONG GetMeasuredParametersAsync(LONG lIndex, VARIANT* pvTimeObject);
    LONG IsMeasurementReady(LONG lIndex, VARIANT_BOOL* pbReady);
    LONG WaitForMeasuredParameters(LONG lIndex, VARIANT* pvValues);
    LONG CancelMeasurements(LONG lIndex);

    // ---- hooks of the state machine ----
    void OnNewPointData(int nIndex, const CString& strValue);
    BOOL EnablePower(BOOL bOn);
    void OnMeasureStarted();
    void OnReadDataDone();
    void OnMeasureError();
    void TimingLog(const CString& text);

    CLM7140StateMachine& GetStateMachine() { return m_stateMachine; }

private:
    BOOL RefreshCommonConfig();
    void SetLogs(BOOL bEnable, long lMaxSize);
    void SetTimingLog(BOOL bEnable, long lMaxSize);
    BOOL ScheduleMeasure(const CSystemTime& time);
    BOOL ScheduleDataCollection(const CSystemTime& time);
    BOOL ScheduleStartMeasure(const CSystemTime& time);
    void CancelStartMeasure();
    void CancelDataCollection();
    void StartWorker();
    void StopWorker();
    void SchedulerWorker();
    void OnScheduledTimer();
    void OnDoStartMeasure();
    void StartDataCollection();
    CQD40KM73Sensor* PulseSensorAt(int index) const;
    // The lead of the start-measure command before the measurement time.
    LONG StartLeadMs() const;

    CLayoutManagerClient m_layoutManager;
    CConfigManagerClient m_configManager;
    CErrorLog m_PulseLog;
    std::unique_ptr<CXmlLayoutSensorGroupDef> m_group;
    CString m_strNodeID;
    CXmlNodeConfig m_commonConfig;
    std::map<LONG, CQD40KM73Sensor*> m_mapChannelSensor;
    BOOL m_bInitialised = FALSE;
    BOOL m_bTestMode = FALSE;
    LONG m_lReferenceValue = 0;
    BOOL m_bDemoMode = FALSE;
    BOOL m_bDemoValuesDue = TRUE;
    BOOL m_bReferenceMismatch = FALSE;
    int m_nChannels = 2;

    CSystemTime m_timeMeasure;
    CSystemTime m_timeStartMeasure;
    BOOL m_bStartMeasurePending = FALSE;
    CSystemTime m_timeCollect;
    BOOL m_bCollectPending = FALSE;
    CCriticalSection m_scheduleLock;
    CEvent m_hScheduleEvent;
    std::atomic<BOOL> m_bWorkerRunning{FALSE};
    std::thread m_worker;

    CCriticalSection m_timingLock;
    BOOL m_bTimingLog = FALSE;
    long m_lTimingLogMaxSize = -1;
    CSystemTime m_timeLastTimingLine;

    std::minstd_rand m_random;

    // Last: its threads call the hooks above; the destructor ends them first.
    CPulseServiceStateMachine m_stateMachine;
};
