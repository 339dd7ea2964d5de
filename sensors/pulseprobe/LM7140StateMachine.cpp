/*
 * Runs the LM7140 module through power-up, handshake, measuring and read-out as a table of states
 * and events. Parser callbacks, the owner's commands and the timer thread meet in OnInputEvent,
 * which takes the state lock, stops the running time-out and lets Dispatch act on m_nState.
 * Dispatch sends commands, switches RTS, arms the next time-out and calls the owner's hooks.
 * Misfit events in a running sequence go to ForkInitError or ForkMeasureError, which cut the power
 * and normally arm a delay before StartSequence begins again. Locks are taken in the order port
 * life, state, then timer or log.
 */
#include "sensors/pulseprobe/LM7140StateMachine.h"

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "platform/runtime/com.h"
#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/threads/thread.h"

namespace {

const char* const kLM7140LogFolder = "SD Card\\Logs\\QD40KM73SensorService";
const char* const kLM7140SmLogFile = "QD40KM73SMDebug.txt";
const char* const kLM7140Method = "OnInputEvent(int, int)";

// Response words in registration order with their argument digits and events.
struct ResponseWord {
    const char* word;
    int digits;
    int event;
};
// The position in this table is the response index: the constructor registers the words in this
// order into an empty pattern list, and OnNewComportResponse indexes the table with the number it
// gets back. "InitDone(2)" is index 3 and becomes Resp7140InitDone with argument 2.
const ResponseWord kLM7140Responses[] = {
    {"Command", 0, CLM7140StateMachine::RespCommand},
    {"OK", 0, CLM7140StateMachine::RespOK},
    {"InitStarted", 2, CLM7140StateMachine::Resp7140InitStarted},
    {"InitDone", 2, CLM7140StateMachine::Resp7140InitDone},
    {"KelpStreamMode", 1, CLM7140StateMachine::RespKelpStreamMode},
    {"Debug", 2, CLM7140StateMachine::Resp7140Debug},
    {"Error", 1, CLM7140StateMachine::Resp7140Error},
};

// Indexed by the State value, so the order must follow the enum: 10 is "LowPower", 19 is
// "GetStateTimeout". A state added to the enum needs its name at the same position here.
const char* const kLM7140StateNames[] = {
    "InitPowerDown", "Init1",         "Init2",     "Init3",      "Init4",          "Init5",         "Init6",
    "Init7",         "Init8",         "EnterLowPower", "LowPower", "StartMeasure1", "StartMeasure2", "Measuring",
    "StartDataCollect", "CollectingData", "DataCollectDone", "InitError", "MeasureError", "GetStateTimeout",
};

}  // namespace

// The wake event is auto-reset and starts unset. A SetEvent that comes while the timer thread is
// busy is kept until its next wait, so a new time-out is not overlooked.
CLM7140StateMachine::CLM7140StateMachine()
    : m_hTimerWake(FALSE, FALSE), m_smErrorLog("pulseprobe.dll", "CLM7140StateMachine") {
    m_smErrorLog.Open();
    for (const ResponseWord& r : kLM7140Responses) AddResponsePattern(r.word, r.digits);
    SetDataMarkers("Data Start\r\n", "Data End");
    SetChannelCount(2);
    SetComportLogFolder(kLM7140LogFolder);
    // Started last, once the patterns and times are set. No time-out is armed yet, so the thread
    // just waits and calls no hook while the derived class is still being constructed.
    m_timerThread = std::thread([this] { TimerThread(); });
}

CLM7140StateMachine::~CLM7140StateMachine() { Shutdown(); }

// The joinable test lets the destructor repeat a Shutdown the owner has already made. The thread
// id test keeps the timer thread from joining itself.
void CLM7140StateMachine::Shutdown() {
    // Cleared before the event is set; in the other order the thread could wake, still read TRUE
    // and go back to an endless wait.
    m_bTimerRunning = FALSE;
    m_hTimerWake.SetEvent();
    if (m_timerThread.joinable() && m_timerThread.get_id() != std::this_thread::get_id()) m_timerThread.join();
    std::lock_guard<std::mutex> guard(m_portLifeLock);
    // The close below also settles a close that a power-down left pending.
    m_bClosePending = FALSE;
    CSerialPort::Close();
}

const char* CLM7140StateMachine::StateName(int nState) {
    if (nState < 0 || nState > GetStateTimeout) return "Unknown";
    return kLM7140StateNames[nState];
}

// The argument is printed just for the responses that carry one: event 8 with 2 gives
// "Resp7140InitDone(2)". A timer event gives plain "EvnTimer", although its argument holds the
// timer generation; an undefined number 42 gives "Unknown (42)".
CString CLM7140StateMachine::EventName(int nEvent, int nArgument) {
    const char* name = nullptr;
    switch (nEvent) {
        case CmdInit7140: name = "CmdInit7140"; break;
        case CmdStartMeasure: name = "CmdStartMeasure"; break;
        case CmdCollectData: name = "CmdCollectData"; break;
        case CmdPowerDown: name = "CmdPowerDown"; break;
        case CmdNewSchedule: name = "CmdNewSchedule"; break;
        case RespCommand: name = "RespCommand"; break;
        case RespOK: name = "RespOK"; break;
        case Resp7140InitStarted: name = "Resp7140InitStarted"; break;
        case Resp7140InitDone: name = "Resp7140InitDone"; break;
        case RespKelpStreamMode: name = "RespKelpStreamMode"; break;
        case Resp7140Error: name = "Resp7140Error"; break;
        case EvnTimer: name = "EvnTimer"; break;
        case EvnStartDataMode: name = "EvnStartDataMode"; break;
        case EvnEndDataMode: name = "EvnEndDataMode"; break;
        case EvnParserError: name = "EvnParserError"; break;
        case Resp7140Debug: name = "Resp7140Debug"; break;
        default: break;
    }
    CString text;
    if (name == nullptr) {
        text.Format("Unknown (%d)", nEvent);
    } else if (nEvent == Resp7140InitStarted || nEvent == Resp7140InitDone || nEvent == RespKelpStreamMode ||
               nEvent == Resp7140Error || nEvent == Resp7140Debug) {
        text.Format("%s(%d)", name, nArgument);
    } else {
        text = name;
    }
    return text;
}

// With 2 channels at 4000 ms the sensor time-out is 2 * 4000 + 13000 = 21000 ms and the measuring
// time 2 * 4000 + 1500 = 9500 ms. Init6 and Init7 compare the module's replies with the current
// count, so a change during these states makes a reply with the old count an init error.
void CLM7140StateMachine::SetChannelCount(int n) {
    const int channelTimeMs = ChannelTimeMs();  // a file read: outside the lock
    CSingleLock lock(&m_stateLock, TRUE);
    m_nChannels = n;
    m_nChannelTimeMs = channelTimeMs;
    m_nSensorTimeout = n * channelTimeMs + kSensorMarginMs;
    m_nMeasureDuration = n * channelTimeMs + kMeasureMarginMs;
}

// The dispatcher holds the lock through character delays, hooks and the one-second pause in
// PowerDown, so a short time-out can well end in GetStateTimeout.
int CLM7140StateMachine::GetState(DWORD nTimeoutMs) {
    CSingleLock lock(&m_stateLock);
    if (!lock.Lock(nTimeoutMs)) return GetStateTimeout;
    return m_nState;
}

CString CLM7140StateMachine::TimeOfDay() {
    const CSystemTime now = CSystemTime::GetCurrentTime();
    const SYSTEMTIME& t = now.GetSystemTime();
    CString text;
    text.Format("%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

void CLM7140StateMachine::SetStateMachineLog(BOOL bEnable, long lMaxSize) {
    CSingleLock lock(&m_smLogLock, TRUE);
    // Written while the flag is still set and with the old size limit, and just when the log was
    // on; disabling a disabled log writes nothing.
    if (!bEnable && m_bSmLog) WriteRotatingLog(kLM7140LogFolder, kLM7140SmLogFile, "Timing log is disabled by user.", FALSE, m_lSmLogMaxSize);
    m_lSmLogMaxSize = lMaxSize;
    m_bSmLog = bEnable;
    if (bEnable)
        WriteRotatingLog(kLM7140LogFolder, kLM7140SmLogFile, TimeOfDay() + "\tStart state machine log\r\n", FALSE,
                         m_lSmLogMaxSize);
}

void CLM7140StateMachine::SmLog(const CString& text) {
    CSingleLock lock(&m_smLogLock, TRUE);
    if (m_bSmLog) WriteRotatingLog(kLM7140LogFolder, kLM7140SmLogFile, text, FALSE, m_lSmLogMaxSize);
}

// ---------------------------------------------------------------------------------------------
// Serial side

void CLM7140StateMachine::SetRTS(BOOL bOn) {
    // Without an open port the state sequences still run through their RTS steps; these then have
    // no effect.
    if (GetOpenPort() != 0) SetRts(bOn);
}

// Blocks for 50 ms per character: "setsgmode\r\n" has 11 characters and takes at least 550 ms.
// Dispatch calls it under the state lock and arms the response time-out afterwards, so the sending
// time does not count against the module.
void CLM7140StateMachine::SendCommand(const CString& strCommand) {
    for (int i = 0; i < strCommand.GetLength(); ++i) {
        Transmit(strCommand.Mid(i, 1));
        Sleep(kCharDelayMs);
    }
}

void CLM7140StateMachine::OnNewComportResponse(int nResponseIndex, int nArgument) {
    if (nResponseIndex < 0 || nResponseIndex >= static_cast<int>(std::size(kLM7140Responses))) {
        CString text;
        text.Format("Unknown Response index(%d)\r\n", nResponseIndex);
        m_smErrorLog.LogDeepError("OnNewComportResponse(int, int)", "Error", text);
        return;
    }
    OnInputEvent(kLM7140Responses[nResponseIndex].event, nArgument);
}

void CLM7140StateMachine::OnDataParseError(const CString& strLine) {
    m_smErrorLog.LogDeepError("OnDataParseError(CString)", "Error", strLine);
    // The parser error has no row of its own in Dispatch. In CollectingData it therefore ends the
    // read-out through ForkMeasureError.
    OnInputEvent(EvnParserError, -1);
}

// ---------------------------------------------------------------------------------------------
// Timer

void CLM7140StateMachine::ArmTimer(int ms) {
    {
        CSingleLock lock(&m_timerLock, TRUE);
        m_timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        m_bTimerArmed = TRUE;
        // A firing the timer thread has already taken carries the old number, so OnInputEvent
        // drops it. If generation 7 fired and another event arms again first, the current number
        // is 8 and the 7 is ignored.
        ++m_nTimerGeneration;
    }
    // Makes the timer thread leave a wait computed for the earlier due time, or an endless one.
    m_hTimerWake.SetEvent();
}

void CLM7140StateMachine::DisarmTimer() {
    {
        CSingleLock lock(&m_timerLock, TRUE);
        if (!m_bTimerArmed) return;
        m_bTimerArmed = FALSE;
        ++m_nTimerGeneration;
    }
    m_hTimerWake.SetEvent();
}

void CLM7140StateMachine::WakeTimer() { m_hTimerWake.SetEvent(); }

void CLM7140StateMachine::TimerThread() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (m_bTimerRunning) {
        // A power-down on the receiver thread leaves the closing of its port to this thread.
        FinishPendingClose();
        // Without an armed time-out the thread sleeps until the wake event is set.
        DWORD wait = INFINITE;
        int fired = -1;
        {
            CSingleLock lock(&m_timerLock, TRUE);
            if (m_bTimerArmed) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      m_timerDue - std::chrono::steady_clock::now())
                                      .count();
                // The cast drops fractions of a millisecond, so a remainder below 1 ms counts as
                // due and does not lead to waits of zero length.
                if (left <= 0) {
                    // Disarmed at the moment of firing, so one arming yields one event; the
                    // generation is kept to tell later whether the firing is still current.
                    m_bTimerArmed = FALSE;
                    fired = m_nTimerGeneration;
                } else {
                    wait = static_cast<DWORD>(left);
                }
            }
        }
        if (fired >= 0) {
            // Called with the timer lock released. OnInputEvent takes the state lock and then the
            // timer lock, so holding the timer lock here would reverse that order and could
            // deadlock.
            OnInputEvent(EvnTimer, fired);
            // The event may have armed a new time-out, so the wait is computed afresh before
            // sleeping.
            continue;
        }
        WaitForSingleObject(m_hTimerWake.m_hObject, wait);
    }
    // CoUninitialize may balance only a successful CoInitializeEx.
    if (SUCCEEDED(hr)) CoUninitialize();
}

void CLM7140StateMachine::FinishPendingClose() {
    // A quick test without the lock. The exchange under the lock decides, so when two threads
    // arrive together just one closes the port.
    if (!m_bClosePending.load()) return;
    std::lock_guard<std::mutex> guard(m_portLifeLock);
    if (m_bClosePending.exchange(FALSE)) CSerialPort::Close();
}

// ---------------------------------------------------------------------------------------------
// Dispatcher

void CLM7140StateMachine::OnInputEvent(int nEvent, int nArgument) {
    // Debug output returns before the state lock and DisarmTimer. It neither extends a running
    // time-out nor counts as an unexpected response.
    if (nEvent == Resp7140Debug) {
        m_smErrorLog.LogDebug(kLM7140Method, "7140Debug", EventName(nEvent, nArgument));
        return;
    }
    if (nEvent == CmdInit7140 && !IsReceiverThread()) {
        // The port is opened before the state lock is taken: a port still open from an earlier
        // session is closed (its receiver joined) first, which must not happen under the lock.
        std::lock_guard<std::mutex> guard(m_portLifeLock);
        // Taking the mark here keeps a late FinishPendingClose from closing the port that is
        // opened next.
        if (m_bClosePending.exchange(FALSE)) CSerialPort::Close();
        // In another state the port is left alone and Dispatch treats the command as out of place.
        // GetState takes the state lock while the port lock is held, so code under the state lock
        // must not take the port lock.
        if (GetState(INFINITE) == InitPowerDown && GetOpenPort() == 0)
            Open(m_nComPort, 9600, 8, ONESTOPBIT, NOPARITY, 0, FALSE);
    }
    {
        CSingleLock lock(&m_stateLock, TRUE);
        if (nEvent == EvnTimer) {
            CSingleLock timerLock(&m_timerLock, TRUE);
            // A time-out that was re-armed or disarmed after it fired is stale.
            if (nArgument != m_nTimerGeneration || m_bTimerArmed) return;
        }
        CString text;
        text.Format("[%s]\tEvent %s, State %s)\r\n", TimeOfDay().GetString(), EventName(nEvent, nArgument).GetString(),
                    StateName(m_nState));
        SmLog(text);
        // An event ends the current wait, and the state's case arms the next one if it needs it.
        // In the two error states the timer is the 2000 ms retry delay: if a late response stopped
        // it, nothing would start the sequence again.
        if (m_nState != InitError && m_nState != MeasureError) DisarmTimer();
        // Power-down is handled here for all states, so no case in Dispatch has it. When already
        // powered down it changes no state.
        if (nEvent == CmdPowerDown) {
            if (m_nState != InitPowerDown) PowerDown();
        } else {
            Dispatch(nEvent, nArgument);
        }
        text.Format("[%s]\tNew State: %s\r\n", TimeOfDay().GetString(), StateName(m_nState));
        SmLog(text);
    }
    // Reached with the state lock released. Closing joins the receiver, so the receiver cannot do
    // it itself.
    if (m_bClosePending.load()) {
        if (IsReceiverThread())
            m_hTimerWake.SetEvent();  // the timer thread closes the port and joins this thread
        else
            FinishPendingClose();
    }
}

// Relies on the enum order: a new initialisation state must lie between Init1 and Init8, or its
// faults would go to the measure error path.
void CLM7140StateMachine::OtherRow(int nEvent, int nArgument) {
    if (m_nState >= Init1 && m_nState <= Init8)
        ForkInitError(nEvent, nArgument);
    else
        ForkMeasureError(nEvent, nArgument);
}

// Runs under the state lock, with the old time-out normally stopped. A case that accepts the event
// acts, arms a time-out where one is wanted and sets the next state before calling a hook, so the
// hook sees the new state. A known response with the wrong argument is logged by ArgumentError and
// then forks like other misfits.
void CLM7140StateMachine::Dispatch(int nEvent, int nArgument) {
    const int n = m_nChannels;
    const bool K = nEvent == RespKelpStreamMode;
    CString command;
    switch (m_nState) {
        case InitPowerDown:
            if (nEvent == CmdInit7140) {
                // A new command starts with a full set of attempts. StartSequence leaves the
                // counter alone, so that failures of successive retries add up.
                m_nRetries = 0;
                StartSequence();  // the port was opened before the lock was taken
            } else {
                Unexpected(nEvent, nArgument);
            }
            return;
        case Init1:
            if (nEvent == EvnTimer) {
                // Drops text received during the 500 ms after power-on, so that what is parsed
                // from here on belongs to the handshake.
                ClearPending();
                SetRTS(TRUE);
                // The module may answer in two ways: "Command" leads through Init3 to Init5, while
                // KelpStreamMode with whatever argument skips these and goes straight to
                // InitSession and Init6.
                ArmTimer(20000);
                m_nState = Init2;
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        case Init2:
            if (nEvent == RespCommand) {
                m_smErrorLog.LogWarning(kLM7140Method, "Warning", "7140 Factory default detected");
                SendCommand("setsgmode\r\n");
                ArmTimer(kResponseTimeoutMs);
                m_nState = Init3;
            } else if (K) {
                command.Format("InitSession %d\r", n);
                SendCommand(command);
                ArmTimer(5000);
                m_nState = Init6;
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        case Init3:
            if (nEvent == RespOK) {
                // RTS is dropped for 1000 ms and raised again in Init4, after which Init5 expects
                // KelpStreamMode(0) before the session is started.
                SetRTS(FALSE);
                ArmTimer(1000);
                m_nState = Init4;
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        case Init4:
            if (nEvent == EvnTimer) {
                SetRTS(TRUE);
                ArmTimer(kResponseTimeoutMs);
                m_nState = Init5;
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        case Init5:
            if (K && nArgument == 0) {
                command.Format("InitSession %d\r\n", n);
                SendCommand(command);
                ArmTimer(kResponseTimeoutMs);
                m_nState = Init6;
            } else if (K) {
                ArgumentError(nEvent, nArgument, 0);
                ForkInitError(nEvent, nArgument);
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        case Init6:
            // The module must echo the channel count: for "InitSession 2" InitStarted(2) is
            // accepted, while InitStarted(1) is an argument error. Init7 checks InitDone in the
            // same way.
            if (nEvent == Resp7140InitStarted && nArgument == n) {
                ArmTimer(6000);
                m_nState = Init7;
            } else if (nEvent == Resp7140InitStarted) {
                ArgumentError(nEvent, nArgument, n);
                ForkInitError(nEvent, nArgument);
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        case Init7:
            if (nEvent == Resp7140InitDone && nArgument == n) {
                ArmTimer(kResponseTimeoutMs);
                m_nState = Init8;
            } else if (nEvent == Resp7140InitDone) {
                ArgumentError(nEvent, nArgument, n);
                ForkInitError(nEvent, nArgument);
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        case Init8:
            if (K && nArgument == 1) {
                // The handshake has succeeded, so a later re-initialisation after a measure error
                // again has all its attempts.
                m_nRetries = 0;
                SetRTS(FALSE);
                m_nState = EnterLowPower;
                OnInitSequenceDone();
            } else if (K) {
                ArgumentError(nEvent, nArgument, 1);
                ForkInitError(nEvent, nArgument);
            } else {
                OtherRow(nEvent, nArgument);
            }
            return;
        // Reached after initialisation and after each completed read-out; KelpStreamMode(2) leads
        // both back to the idle state.
        case EnterLowPower:
            if (K && nArgument == 2) {
                m_nState = LowPower;
                OnLowPowerEntered();
            } else if (K) {
                ArgumentError(nEvent, nArgument, 2);
                ForkMeasureError(nEvent, nArgument);
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case LowPower:
            // Idle without a time-out, waiting for the owner. Other events, even CmdInit7140 or a
            // late response, power-cycle the module, so the owner must send a command just in the
            // state that takes it.
            if (nEvent == CmdStartMeasure) {
                SetRTS(TRUE);
                ArmTimer(kResponseTimeoutMs);
                m_nState = StartMeasure1;
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case StartMeasure1:
            if (K && nArgument == 3) {
                SetRTS(FALSE);
                ArmTimer(kResponseTimeoutMs);
                m_nState = StartMeasure2;
                OnMeasureStarted();
            } else if (K) {
                ArgumentError(nEvent, nArgument, 3);
                ForkMeasureError(nEvent, nArgument);
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case StartMeasure2:
            if (K && nArgument == 4) {
                // Data mode is armed before CmdCollectData raises RTS, so the parser already looks
                // for the start marker when the block is requested. Measuring has no time-out; the
                // owner decides when to collect.
                ArmData(TRUE);
                m_nState = Measuring;
            } else if (K) {
                ArgumentError(nEvent, nArgument, 4);
                ForkMeasureError(nEvent, nArgument);
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case Measuring:
            if (nEvent == CmdCollectData) {
                SetRTS(TRUE);
                ArmTimer(kResponseTimeoutMs);
                m_nState = StartDataCollect;
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case StartDataCollect:
            if (nEvent == EvnStartDataMode) {
                // Point values go straight from the parser to the owner and do not pass through
                // here, so they do not extend this time-out. The end marker must be handled within
                // 3000 ms of this arming, however many lines the block has.
                ArmTimer(kResponseTimeoutMs);
                m_nState = CollectingData;
                OnReadDataStarted();
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case CollectingData:
            if (nEvent == EvnEndDataMode) {
                ArmData(FALSE);
                ArmTimer(kResponseTimeoutMs);
                m_nState = DataCollectDone;
                OnReadDataDone();
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case DataCollectDone:
            if (K && nArgument == 1) {
                SetRTS(FALSE);
                // The cycle closes through EnterLowPower, this time with a time-out for
                // KelpStreamMode(2).
                ArmTimer(kResponseTimeoutMs);
                m_nState = EnterLowPower;
            } else if (K) {
                ArgumentError(nEvent, nArgument, 1);
                ForkMeasureError(nEvent, nArgument);
            } else {
                ForkMeasureError(nEvent, nArgument);
            }
            return;
        case InitError:
        case MeasureError:
            // The retry delay has passed. Other events are just logged, and the delay keeps
            // running.
            if (nEvent == EvnTimer)
                StartSequence();
            else
                Unexpected(nEvent, nArgument);
            return;
        // The cases above cover the states that are assigned to m_nState; this catches a state
        // added later without a case.
        default: {
            CString text;
            text.Format("State machine fall-thru, event %s, state %s", EventName(nEvent, nArgument).GetString(),
                        StateName(m_nState));
            m_smErrorLog.LogDeepError(kLM7140Method, "Implement error", text);
            SmLog(text + "\r\n");
            PowerDown();
            return;
        }
    }
}

// Shared by the first start and the retries. Old text and data mode are cleared before power is
// applied, so that remains of the previous run are not taken for answers of the new one. Init1
// then waits 500 ms before raising RTS.
void CLM7140StateMachine::StartSequence() {
    SetRTS(FALSE);
    ClearPending();
    ArmData(FALSE);
    EnablePower(TRUE);
    m_nState = Init1;
    ArmTimer(kInitDelayMs);
    OnInitSequenceStarted();
}

void CLM7140StateMachine::PowerDown() {
    ArmData(FALSE);
    EnablePower(FALSE);
    SetRTS(TRUE);
    // The state lock is held during this second, so other events wait and GetState with a shorter
    // time-out returns GetStateTimeout.
    Sleep(1000);
    SetRTS(FALSE);
    // Closed once the state lock is released: closing joins the receiver, which may be waiting
    // for this lock.
    m_bClosePending = TRUE;
    m_nState = InitPowerDown;
}

void CLM7140StateMachine::ForkInitError(int nEvent, int nArgument) {
    CString text;
    // Formatted before m_nState changes, so the log names the state in which the fault occurred.
    text.Format("Current state: %s, input event: %s", StateName(m_nState), EventName(nEvent, nArgument).GetString());
    m_smErrorLog.LogDeepError("ForkInitError", "Init error", text);
    ++m_nRetries;
    // Failures 1 to 4 cut the power and retry after 2000 ms; the fifth makes the count 5, which is
    // not below the limit, and powers down.
    if (m_nRetries < kRetryLimit) {
        text.Format("Retry init attempt %d", m_nRetries);
        m_smErrorLog.LogWarning("ForkInitError", "Measure error", text);
        ArmData(FALSE);
        EnablePower(FALSE);
        SetRTS(TRUE);
        ClearPending();
        ArmTimer(kErrorRetryDelayMs);
        m_nState = InitError;
    } else {
        text.Format("Init retry limit(%d) reached, Power down", kRetryLimit);
        m_smErrorLog.LogDeepError("ForkInitError", "Measure error", text);
        PowerDown();
    }
    // Called in both cases: m_nState is InitError when a retry is due and InitPowerDown when the
    // attempts are used up.
    OnInitError();
}

// Leaves m_nRetries alone: Init8 set it to 0, so the initialisation that follows may fail four
// times before the fifth failure powers down. The state is set before the hook, and StartSequence
// runs when the 2000 ms have passed.
void CLM7140StateMachine::ForkMeasureError(int nEvent, int nArgument) {
    CString text;
    text.Format("Current state: %s, input event: %s", StateName(m_nState), EventName(nEvent, nArgument).GetString());
    m_smErrorLog.LogDeepError("ForkMeasureError1", "Measure error", text);
    ArmData(FALSE);
    EnablePower(FALSE);
    SetRTS(TRUE);
    ClearPending();
    ArmTimer(kErrorRetryDelayMs);
    m_nState = MeasureError;
    OnMeasureError();
}

// Logs only; the caller must fork to the error path itself.
void CLM7140StateMachine::ArgumentError(int nEvent, int nArgument, int nExpected) {
    CString text;
    text.Format("Response: %s, expected: %d", EventName(nEvent, nArgument).GetString(), nExpected);
    m_smErrorLog.LogDeepError("OnResponseArgumentError(int, int, int)", "Argument Error", text);
    SmLog(text + "\r\n");
}

// Logs without changing the state, the power or the timer, for events that may be ignored where
// they arrive.
void CLM7140StateMachine::Unexpected(int nEvent, int nArgument) {
    CString text;
    text.Format("unexpected event %s in state %s", EventName(nEvent, nArgument).GetString(), StateName(m_nState));
    m_smErrorLog.LogDeepError(kLM7140Method, "Error", text);
    SmLog(text + "\r\n");
}
