// CSerialStateMachine: drives one serial sensor through its port: opening the port and
// initialising the sensor, powering and warming it up, sending the start-up, poll and data-off
// commands, collecting the reply lines during the receive window, and shutting the sensor down.
//
// Events (StartInit, StartMeasure, Deinit, each received line, the machine's own timer) are handled
// at once in the calling thread under the machine lock, which is re-entrant (a handler may deliver
// a further event). The serial sensor derives from it and fills in the hooks.
//
// States: 0 Inactive, 11 InitWarmup, 12 InitStartSensor, 21 MeasureIdle, 31 MeasureWarmup,
// 32 MeasureStartSensor, 33 MeasurePollData, 41 ReceiveData1, 52 ReceiveStopData,
// 61 DeinitStopSensor, 62 DeinitPowerDown. Events: 0 CmdInitSerial, 1 CmdStartMeasure,
// 2 CmdDeinitSerial, 3 RespComportResponse(line), 4 EvnTimer.
//
// Threads and locks:
// - the machine thread runs the timer; it is stopped (wake event) and joined by StopMachineThread,
//   which every derived destructor calls before its own members go;
// - the port is closed when the machine reaches Inactive, but never while the machine lock is
//   held: the close (which joins the port's receiver thread) runs once the outermost event handler
//   has released the lock. The receiver thread waits for the machine lock only while the port is
//   not being closed, so a close can never wait for a receiver that waits for it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "common/ErrorLog.h"
#include "platform/threads/critsec.h"
#include "platform/threads/sync.h"
#include "sensors/lineprobe/SerialLineReceiver.h"

enum : int {
    SSM_STATE_INACTIVE = 0,
    SSM_STATE_INIT_WARMUP = 11,
    SSM_STATE_INIT_START_SENSOR = 12,
    SSM_STATE_MEASURE_IDLE = 21,
    SSM_STATE_MEASURE_WARMUP = 31,
    SSM_STATE_MEASURE_START_SENSOR = 32,
    SSM_STATE_MEASURE_POLL_DATA = 33,
    SSM_STATE_RECEIVE_DATA1 = 41,
    SSM_STATE_RECEIVE_STOP_DATA = 52,
    SSM_STATE_DEINIT_STOP_SENSOR = 61,
    SSM_STATE_DEINIT_POWER_DOWN = 62,
    SSM_STATE_LOCK_FAILED = 100,
};

enum : int {
    SSM_EVENT_INIT = 0,
    SSM_EVENT_START_MEASURE = 1,
    SSM_EVENT_DEINIT = 2,
    SSM_EVENT_RESPONSE = 3,
    SSM_EVENT_TIMER = 4,
};

class CSerialStateMachine : public CSerialLineReceiver {
public:
    // The folder of the state, timing and comport logs.
    static constexpr const char* kLogFolder = "SD Card\\Logs\\SerialSensorService";

    explicit CSerialStateMachine(HANDLE hErrorLog);
    ~CSerialStateMachine() override;

    static CString GetStateName(int state);
    static CString GetEventName(int event, const CString& text);

    // The line callback of the line receiver: event 3.
    void OnNewComportResponse(const CString& line) override;
    virtual void OnLine(const CString& line);

    // ---- hooks ----
    virtual BOOL ParseDataLine(const CString& line) = 0;
    virtual BOOL EnablePower(BOOL bOn, BOOL bReschedule) = 0;
    virtual BOOL CancelPowerSchedule() = 0;
    virtual BOOL OnAutoResetOnError();
    virtual void OnInitSequenceStarted() {}
    virtual void OnInitSequenceDone() {}
    virtual void OnMeasureStarted() {}
    virtual void OnMeasureIdle() {}
    virtual void OnReadDataStarted() {}
    virtual void OnReadDataDone() {}
    virtual void OnWarmupDone() {}
    virtual void OnUnexpectedEvent(int event, const CString& text);
    virtual void OnDiscardingSensorData(const CString& line) {}

    // ---- operations ----
    // The state, or 100 when the machine lock was not had within the time-out.
    int GetState(DWORD timeoutMs);
    BOOL StartInit();
    BOOL StartMeasure();
    BOOL Deinit();
    void OnInputEvent(int event, const CString& text);
    void TransmitToSensor(const CString& text);
    void StartTimer(long ms);
    void StopTimer();
    BOOL GetTimeLeft(long* pMs);
    void AutoInitOnError();

    void SetStateLog(BOOL bEnabled, const CString& fileName, long maxSize);
    void StateLog(const CString& text);
    // "%02d:%02d:%02d.%03d" of the current UTC time.
    static CString TimeOfDayText();

    // Ends the machine thread and closes the port (joining the receiver); called by the destructor
    // of every derived class first, so no thread runs into a part already destroyed. Idempotent.
    void StopMachineThread();

    // ---- settings (written by the serial sensor from its configuration) ----
    long m_lPortNumber = -1;
    BOOL m_bRS422 = FALSE;
    BOOL m_bFullFunction = FALSE;
    long m_lBaudRate = 9600;
    long m_lDataBits = 8;
    long m_lStopBits = 0;
    long m_lParity = 0;
    long m_lFlowControl = 0;
    BOOL m_bPowerControl = TRUE;
    BOOL m_bContinuousPower = FALSE;
    BOOL m_bMspSchedulerDisabled = TRUE;
    long m_lWarmupTime = 1000;
    long m_lMinPowerOffTime = 500;
    long m_lCharDelay = 0;
    BOOL m_bWakeupEnabled = TRUE;
    BYTE m_bWakeupChar = 0;
    long m_lWakeupDelay = 100;
    CString m_strStartupCommand;
    long m_lStartupTime = 500;
    CString m_strShutdownCommand;
    long m_lShutdownTime = 500;
    CString m_strPollCommand;
    long m_lDataInhibitWindow = 500;
    CString m_strDataOffCommand;
    long m_lDataOffTime = 500;
    long m_lReceiveWindow = 0;
    long m_lUseData = 0;
    long m_lCommandTermination = 1;

protected:
    // Writes the bytes the text stands for (one per character, a zero character as a zero byte)
    // and logs them as transmitted. FALSE on a short write.
    BOOL TransmitText(const CString& text);

    CErrorLog m_MachineLog;
    BOOL m_bAutoInitPending = FALSE;

private:
    void Run();
    void HandleEvent(int event, const CString& text);
    void OpenAndInit();
    void EnterInitStart();
    void EnterIdle();
    void StartMeasureProcedure();
    void EnterMeasureStart();
    void EnterPoll();
    void EnterReceive();
    void EndReceive();
    void EnterMeasureIdle();
    void RunDeinit();
    void EnterInactive();
    // Closes the port when a close was requested, outside the machine lock.
    void FinishPendingClose();
    // Takes the machine lock for the receiver thread: gives up (FALSE) once the port is closing.
    BOOL LockForReceiver();

    int m_nState = SSM_STATE_INACTIVE;
    CCriticalSection m_MachineLock;
    int m_nEventDepth = 0;  // nesting of event handlers (under the machine lock)

    CCriticalSection m_TimerLock;
    BOOL m_bTimerActive = FALSE;
    DWORD m_dwTimerDeadline = 0;

    std::atomic<bool> m_bThreadRunning{false};
    CEvent m_WakeEvent;
    std::thread m_Thread;
    std::mutex m_StopLock;

    std::atomic<bool> m_bClosePending{false};
    std::atomic<bool> m_bPortClosing{false};
    std::mutex m_PortCloseLock;

    CCriticalSection m_StateLogLock;
    CString m_strStateLogFile;
    BOOL m_bStateLogEnabled = FALSE;
    BOOL m_bStateLogSet = FALSE;
    long m_lStateLogMaxSize = -1;
};
