// CLM7140StateMachine: drives the LM7140 logger module that scans the QD40/KM73 sensor channels.
//
// The module is reached over a serial port (9600 8N1) with ASCII commands sent one character at a
// time, response words, an RTS attention line and a framed block of data lines. Every input
// (commands of the service, responses, data-mode edges, time-outs) is an event handled by one
// dispatcher (OnInputEvent) under the state lock, through an initialisation handshake to the
// low-power idle state, then one measure-and-collect cycle per measurement. Protocol faults end in
// a retried initialisation (at most 5 attempts, then power-down) or, after initialisation, in a
// measure error that power-cycles and re-initialises the module.
//
// Threads: the timer thread (time-outs), the serial port's receiver thread (responses, data) and the
// owner's threads (commands); the hooks run on the thread that delivered the event, inside the state
// lock (except OnNewPointData, which the receiver calls directly). The port is never closed and its
// receiver never joined under the state lock: a power-down marks the port for closing and the close
// runs after the lock is released (on the timer thread when the receiver itself powered down), and
// the port is opened before the dispatcher takes the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/ErrorLog.h"
#include "platform/device/settings.h"
#include "sensors/pulseprobe/ComportResponseParser.h"

class CLM7140StateMachine : public CComportResponseParser {
public:
    enum Event {
        CmdInit7140 = 0,
        CmdStartMeasure = 1,
        CmdCollectData = 2,
        CmdPowerDown = 3,
        CmdNewSchedule = 4,
        RespCommand = 5,
        RespOK = 6,
        Resp7140InitStarted = 7,
        Resp7140InitDone = 8,
        RespKelpStreamMode = 9,
        Resp7140Error = 11,
        EvnTimer = 12,
        EvnStartDataMode = 13,
        EvnEndDataMode = 14,
        EvnParserError = 15,
        Resp7140Debug = 16,
    };
    enum State {
        InitPowerDown = 0,
        Init1,
        Init2,
        Init3,
        Init4,
        Init5,
        Init6,
        Init7,
        Init8,
        EnterLowPower,
        LowPower,
        StartMeasure1,
        StartMeasure2,
        Measuring,
        StartDataCollect,
        CollectingData,
        DataCollectDone,
        InitError,
        MeasureError,
        GetStateTimeout,
    };

    static constexpr int kRetryLimit = 5;
    static constexpr int kCharDelayMs = 50;
    static constexpr int kErrorRetryDelayMs = 2000;
    static constexpr int kInitDelayMs = 500;
    static constexpr int kResponseTimeoutMs = 3000;
    static constexpr int kLeadTimeMs = 1000;
    static constexpr int kChannelTimeMs = 4000;
    static constexpr int kMeasureMarginMs = 1500;
    static constexpr int kSensorMarginMs = 13000;

    CLM7140StateMachine();
    // Stops the timer thread and closes the port (see Shutdown).
    ~CLM7140StateMachine() override;

    // The dispatcher. The owner posts the commands 0 to 3 with argument -1.
    void OnInputEvent(int nEvent, int nArgument);
    // The state, or GetStateTimeout when the lock is not had within the time-out.
    int GetState(DWORD nTimeoutMs);
    // Sets the channel count and, from it and the module's time per channel, the sensor time-out
    // and the measuring time.
    void SetChannelCount(int n);
    // The module's time per scanned channel: kChannelTimeMs, unless the device setting
    // "LM7140ChannelTimeMs" gives another (10 to 60000 ms; a module with a faster scan, or a test).
    static int ChannelTimeMs() {
        return static_cast<int>(platform::DeviceSettingNumber("LM7140ChannelTimeMs", kChannelTimeMs, 10, 60000));
    }
    // The time per channel that SetChannelCount took.
    int GetChannelTimeMs() const { return m_nChannelTimeMs; }
    int GetChannelCount() const { return m_nChannels; }
    int GetSensorTimeout() const { return m_nSensorTimeout; }
    int GetMeasureDuration() const { return m_nMeasureDuration; }
    void SetStateMachineLog(BOOL bEnable, long lMaxSize);
    void SetComPort(int nPort) { m_nComPort = nPort; }
    int GetComPort() const { return m_nComPort; }
    // Wakes the timer thread so that it computes its wait again.
    void WakeTimer();
    // Ends the timer thread and closes the port, joining both threads; no hook is called after it.
    // The owner calls it before the objects its hooks use are freed. Never under the state lock.
    void Shutdown();

    static const char* StateName(int nState);
    // The event's log name; events 7, 8, 9, 11 and 16 with "(%d)".
    static CString EventName(int nEvent, int nArgument);

    // Responses and data edges found by the parser.
    void OnNewComportResponse(int nResponseIndex, int nArgument) override;
    void OnDataParseError(const CString& strLine) override;
    void PostEndDataMode() override { OnInputEvent(EvnEndDataMode, -1); }
    void PostStartDataMode() override { OnInputEvent(EvnStartDataMode, -1); }

    // RTS of the open port (nothing without one).
    void SetRTS(BOOL bOn);
    // Sends the command one character at a time with the character delay after each.
    void SendCommand(const CString& strCommand);

    // ---- hooks of the owner ----
    virtual BOOL EnablePower(BOOL bOn) = 0;
    virtual void OnInitSequenceStarted() = 0;
    virtual void OnLowPowerEntered() = 0;
    virtual void OnInitSequenceDone() = 0;
    virtual void OnMeasureStarted() = 0;
    virtual void OnReadDataStarted() = 0;
    virtual void OnReadDataDone() = 0;
    virtual void OnInitError() = 0;
    virtual void OnMeasureError() = 0;

private:
    void Dispatch(int nEvent, int nArgument);
    void StartSequence();
    void PowerDown();
    void ForkInitError(int nEvent, int nArgument);
    void ForkMeasureError(int nEvent, int nArgument);
    void ArgumentError(int nEvent, int nArgument, int nExpected);
    void Unexpected(int nEvent, int nArgument);
    // The state's other row: an init error in Init1 to Init8, else a measure error.
    void OtherRow(int nEvent, int nArgument);

    void ArmTimer(int ms);
    void DisarmTimer();
    void TimerThread();
    // Closes the port when a power-down asked for it (never under the state lock).
    void FinishPendingClose();
    void SmLog(const CString& text);
    static CString TimeOfDay();

    int m_nComPort = 3;
    int m_nState = InitPowerDown;
    CCriticalSection m_stateLock;
    int m_nChannels = 2;
    int m_nRetries = 0;
    int m_nSensorTimeout = 0;
    int m_nChannelTimeMs = kChannelTimeMs;
    int m_nMeasureDuration = 0;

    // The one pending time-out; a new arming or a disarming makes an earlier firing stale.
    CCriticalSection m_timerLock;
    std::chrono::steady_clock::time_point m_timerDue;
    BOOL m_bTimerArmed = FALSE;
    int m_nTimerGeneration = 0;
    CEvent m_hTimerWake;
    std::atomic<BOOL> m_bTimerRunning{TRUE};
    std::thread m_timerThread;

    std::atomic<BOOL> m_bClosePending{FALSE};
    std::mutex m_portLifeLock;  // around opening and closing (never taken by the receiver thread)

    CErrorLog m_smErrorLog;
    CCriticalSection m_smLogLock;
    BOOL m_bSmLog = FALSE;
    long m_lSmLogMaxSize = -1;
};
