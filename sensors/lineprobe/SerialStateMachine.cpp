/*
 * Runs one serial sensor through opening, warm-up, start-up, polling, receiving and shutdown as a
 * state machine. Commands, received lines and timer expiries all become events for HandleEvent,
 * which picks the step for the current state under m_MachineLock. A step sends a command or
 * switches power, then either starts the single timer and waits in a new state or goes straight
 * on. The machine thread in Run turns an expired timer into the next event. Closing the port is
 * only requested under the lock and carried out after the outermost event has released it.
 */
#include "sensors/lineprobe/SerialStateMachine.h"

#include <chrono>
#include <string>

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "platform/device/device.h"
#include "sensors/lineprobe/EscapeSequences.h"

namespace {

// How long the receiver thread waits for the machine lock at a time before it looks again whether
// the port is being closed.
constexpr DWORD kReceiverLockSliceMs = 20;

// Zero and negative delays return at once, so callers can pass a configured time without testing
// it.
void SleepMs(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CSerialStateMachine::CSerialStateMachine(HANDLE hErrorLog)
    : CSerialLineReceiver(hErrorLog), m_MachineLog("lineprobe.dll", "CSerialStateMachine") {
    m_MachineLog.Open(hErrorLog);
    SetComportLogFolder(kLogFolder);
    // Must be set before the thread exists: Run tests it first and would end at once if it were
    // still false.
    m_bThreadRunning = true;
    m_Thread = std::thread([this] { Run(); });
}

CSerialStateMachine::~CSerialStateMachine() { StopMachineThread(); }

// Can be called repeatedly, as the destructor does after an earlier call: the second call finds no
// joinable thread. It must not run on the machine thread, which cannot join itself, nor under the
// machine lock, because the thread may be waiting for that lock to deliver a timer event and the
// join would never return.
void CSerialStateMachine::StopMachineThread() {
    std::lock_guard<std::mutex> guard(m_StopLock);
    if (m_Thread.joinable()) {
        m_bThreadRunning = false;
        m_WakeEvent.SetEvent();
        m_Thread.join();
    }
    // The receiver thread calls the handlers: it ends too, and lines that are still on their way
    // find the port closing instead of the machine lock.
    m_bPortClosing = true;
    // The close is done right here, so a pending request is withdrawn and FinishPendingClose has
    // nothing left to do.
    m_bClosePending = false;
    std::lock_guard<std::mutex> closeGuard(m_PortCloseLock);
    CSerialPort::Close();
}

// ---------------------------------------------------------------------------------------------
// Names

CString CSerialStateMachine::GetStateName(int state) {
    switch (state) {
        case SSM_STATE_INACTIVE: return "Inactive";
        case SSM_STATE_INIT_WARMUP: return "InitWarmup";
        case SSM_STATE_INIT_START_SENSOR: return "InitStartSensor";
        case SSM_STATE_MEASURE_IDLE: return "MeasureIdle";
        case SSM_STATE_MEASURE_WARMUP: return "MeasureWarmup";
        case SSM_STATE_MEASURE_START_SENSOR: return "MeasureStartSensor";
        case SSM_STATE_MEASURE_POLL_DATA: return "MeasurePollData";
        case SSM_STATE_RECEIVE_DATA1: return "ReceiveData1";
        case SSM_STATE_RECEIVE_STOP_DATA: return "ReceiveStopData";
        case SSM_STATE_DEINIT_STOP_SENSOR: return "DeinitStopSensor";
        case SSM_STATE_DEINIT_POWER_DOWN: return "DeinitPowerDown";
        default: return "Unknown";
    }
}

// The text appears in the name only for a response and for an unknown event; the other events
// carry none.
CString CSerialStateMachine::GetEventName(int event, const CString& text) {
    switch (event) {
        case SSM_EVENT_INIT: return "CmdInitSerial";
        case SSM_EVENT_START_MEASURE: return "CmdStartMeasure";
        case SSM_EVENT_DEINIT: return "CmdDeinitSerial";
        case SSM_EVENT_RESPONSE: return "RespComportResponse(" + text + ")";
        case SSM_EVENT_TIMER: return "EvnTimer";
        default: {
            CString name;
            name.Format("Unknown(%d)(%s)", event, text.GetString());
            return name;
        }
    }
}

CString CSerialStateMachine::TimeOfDayText() {
    const SYSTEMTIME t = CSystemTime::GetCurrentTime().GetSystemTime();
    CString text;
    text.Format("%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Operations

int CSerialStateMachine::GetState(DWORD timeoutMs) {
    // The lock must allow re-entry by the same thread, since OnAutoResetOnError asks for the state
    // from inside a running event. After a timeout the answer is a value of its own that matches
    // no real state, so StartInit and StartMeasure then refuse.
    CSingleLock lock(&m_MachineLock);
    if (!lock.Lock(timeoutMs)) return SSM_STATE_LOCK_FAILED;
    return m_nState;
}

// The state is tested before the event takes the lock again, so another thread may change it in
// between; HandleEvent then treats the event as unexpected. TRUE means that the event was
// delivered, not that the port opened, which a caller can tell from the state.
BOOL CSerialStateMachine::StartInit() {
    if (GetState(5000) != SSM_STATE_INACTIVE) return FALSE;
    OnInputEvent(SSM_EVENT_INIT, CString());
    return TRUE;
}

BOOL CSerialStateMachine::StartMeasure() {
    if (GetState(5000) != SSM_STATE_MEASURE_IDLE) return FALSE;
    OnInputEvent(SSM_EVENT_START_MEASURE, CString());
    return TRUE;
}

// Accepted in any state. When the machine is already inactive the event is logged and nothing else
// happens.
BOOL CSerialStateMachine::Deinit() {
    OnInputEvent(SSM_EVENT_DEINIT, CString());
    return TRUE;
}

void CSerialStateMachine::OnNewComportResponse(const CString& line) { OnLine(line); }

// Waits in short slices instead of without limit, so that the receiver thread notices a closing
// port even while another thread keeps the machine lock. FALSE means that the lock is not held and
// the line has to be dropped.
BOOL CSerialStateMachine::LockForReceiver() {
    while (!m_bPortClosing.load()) {
        if (m_MachineLock.Lock(kReceiverLockSliceMs)) return TRUE;
    }
    return FALSE;
}

void CSerialStateMachine::OnLine(const CString& line) {
    // A line that arrives while the port is being closed belongs to no measurement.
    if (!LockForReceiver()) return;
    ++m_nEventDepth;
    HandleEvent(SSM_EVENT_RESPONSE, line);
    const bool outermost = --m_nEventDepth == 0;
    m_MachineLock.Unlock();
    if (outermost) FinishPendingClose();
}

void CSerialStateMachine::OnInputEvent(int event, const CString& text) {
    m_MachineLock.Lock();
    // Counts nested events on the thread that holds the lock. If a receive timeout leads to an
    // automatic reset, Deinit enters here again: the depth goes from 1 to 2, the inner call
    // returns at 1 and leaves the port alone, and only the outer call, back at 0, releases the
    // lock fully and closes.
    ++m_nEventDepth;
    HandleEvent(event, text);
    const bool outermost = --m_nEventDepth == 0;
    m_MachineLock.Unlock();
    if (outermost) FinishPendingClose();
}

void CSerialStateMachine::FinishPendingClose() {
    if (!m_bClosePending.load()) return;
    std::lock_guard<std::mutex> guard(m_PortCloseLock);
    // Tested again under the close lock, because OpenAndInit may have withdrawn the request
    // meanwhile; the exchange also lets only one thread carry out a given request.
    if (m_bClosePending.exchange(false)) CSerialPort::Close();
}

// The caller must hold the machine lock. The state is logged before and after the event, so the
// state log shows each transition, including an event that changed nothing.
void CSerialStateMachine::HandleEvent(int event, const CString& text) {
    StateLog("[" + TimeOfDayText() + "]\tEvent " + GetEventName(event, text) + ", State " + GetStateName(m_nState) +
             "\r\n");
    if (event == SSM_EVENT_DEINIT) {
        // Handled ahead of the state switch because a shutdown may interrupt any active state. A
        // second request during a shutdown runs RunDeinit again and restarts its waiting time.
        if (m_nState != SSM_STATE_INACTIVE) RunDeinit();
    } else {
        auto unexpected = [&] { OnUnexpectedEvent(event, text); };
        // For states that wait for the timer: a received line is no error there, it is only handed
        // to the discard handler, while any other event is reported as unexpected.
        auto discard = [&] {
            if (event == SSM_EVENT_RESPONSE)
                OnDiscardingSensorData(text);
            else
                unexpected();
        };
        switch (m_nState) {
            case SSM_STATE_INACTIVE:
                if (event == SSM_EVENT_INIT)
                    OpenAndInit();
                else
                    unexpected();
                break;
            case SSM_STATE_INIT_WARMUP:
                if (event == SSM_EVENT_TIMER) {
                    OnWarmupDone();
                    EnterInitStart();
                } else {
                    discard();
                }
                break;
            case SSM_STATE_INIT_START_SENSOR:
                if (event == SSM_EVENT_TIMER)
                    EnterIdle();
                else
                    discard();
                break;
            case SSM_STATE_MEASURE_IDLE:
                if (event == SSM_EVENT_START_MEASURE)
                    StartMeasureProcedure();
                else if (event == SSM_EVENT_RESPONSE)
                    OnDiscardingSensorData(text);
                else
                    unexpected();
                break;
            case SSM_STATE_MEASURE_WARMUP:
                if (event == SSM_EVENT_TIMER)
                    EnterMeasureStart();
                else
                    discard();
                break;
            case SSM_STATE_MEASURE_START_SENSOR:
                if (event == SSM_EVENT_TIMER) {
                    // Drops what came in while the start-up command was taking effect. EnterPoll
                    // clears only when there is a poll command, so without this a sensor that
                    // sends by itself could start its measurement with old text.
                    if (m_lStartupTime > 0) ClearReceivedText();
                    EnterPoll();
                } else {
                    discard();
                }
                break;
            case SSM_STATE_MEASURE_POLL_DATA:
                if (event == SSM_EVENT_TIMER) {
                    // EnterReceive does not clear, so text received during the inhibit time has to
                    // go here or it would count as measured data.
                    if (m_lDataInhibitWindow > 0) ClearReceivedText();
                    EnterReceive();
                } else {
                    discard();
                }
                break;
            case SSM_STATE_RECEIVE_DATA1:
                if (event == SSM_EVENT_RESPONSE) {
                    // A line that does not complete the data leaves the timer running. With a
                    // window of 2000 ms, an accepted line at 300 ms ends the receiving there; if
                    // none is accepted, the timer event ends it at 2000 ms.
                    if (ParseDataLine(text)) {
                        // Stopped before EndReceive, which may start the data-off timer; stopping
                        // afterwards would cancel that one and leave the machine waiting.
                        StopTimer();
                        EndReceive();
                    }
                } else if (event == SSM_EVENT_TIMER) {
                    EndReceive();
                } else {
                    unexpected();
                }
                break;
            case SSM_STATE_RECEIVE_STOP_DATA:
                if (event == SSM_EVENT_TIMER)
                    EnterMeasureIdle();
                else
                    discard();
                break;
            case SSM_STATE_DEINIT_STOP_SENSOR:
            case SSM_STATE_DEINIT_POWER_DOWN:
                if (event == SSM_EVENT_TIMER) {
                    // The order matters: AutoInitOnError uses StartInit, which refuses unless the
                    // state is inactive. If the restart opens the port, OpenAndInit also withdraws
                    // the close that EnterInactive has just requested.
                    EnterInactive();
                    AutoInitOnError();
                } else {
                    discard();
                }
                break;
            default: {
                CString message;
                message.Format("State machine fall-thru, event %s, state %s", GetEventName(event, text).GetString(),
                               GetStateName(m_nState).GetString());
                m_MachineLog.LogDeepError("OnInputEvent(int, int)", "Implement error", message);
                StateLog(message + "\r\n");
                // A state value without a case is brought back to a known one through the normal
                // shutdown.
                RunDeinit();
                break;
            }
        }
    }
    StateLog("[" + TimeOfDayText() + "]\tNew State: " + GetStateName(m_nState) + "\r\n");
}

// ---------------------------------------------------------------------------------------------
// Procedures (all under the machine lock)

void CSerialStateMachine::OpenAndInit() {
    OnInitSequenceStarted();
    ClearReceivedText();
    // A close another thread requested and has not run yet happens now, under the lock: the
    // receiver gives way to it because the port is closing.
    m_bClosePending = false;
    m_bPortClosing = false;
    BOOL opened;
    {
        std::lock_guard<std::mutex> guard(m_PortCloseLock);
        opened = Open(m_lPortNumber, m_lBaudRate, static_cast<BYTE>(m_lDataBits), m_lStopBits, m_lParity,
                      m_lFlowControl, m_bRS422, FALSE, m_bFullFunction);
    }
    if (!opened) {
        CString message;
        message.Format("Failed to open comport %ld", m_lPortNumber);
        m_MachineLog.LogDeepError("OnInputEvent(int, int)", "Com Port", message);
        StateLog(message + "\r\n");
        // The state has not been changed yet, so after a failed open it is still inactive and a
        // new StartInit is possible.
        return;
    }
    if (!m_bPowerControl) {
        EnterInitStart();
    } else if (m_bContinuousPower) {
        EnablePower(TRUE, FALSE);
        // The timer may expire before the next line sets the state, even at once for a warm-up
        // time of 0. Its event still finds the right state because it has to wait for the machine
        // lock held here.
        StartTimer(m_lWarmupTime);
        m_nState = SSM_STATE_INIT_WARMUP;
    } else {
        EnterIdle();
    }
}

void CSerialStateMachine::EnterInitStart() {
    if (!m_strStartupCommand.IsEmpty()) {
        ClearReceivedText();
        TransmitToSensor(m_strStartupCommand);
        // With a start-up time of 0 there is nothing to wait for, and the machine goes idle right
        // after sending.
        if (m_lStartupTime > 0) {
            StartTimer(m_lStartupTime);
            m_nState = SSM_STATE_INIT_START_SENSOR;
            return;
        }
    }
    EnterIdle();
}

// Ends the initialisation, unlike EnterMeasureIdle, which ends a measurement. Both call
// OnMeasureIdle before the state changes, so a StartMeasure made directly from that handler is
// still refused.
void CSerialStateMachine::EnterIdle() {
    ClearReceivedText();
    OnInitSequenceDone();
    OnMeasureIdle();
    m_nState = SSM_STATE_MEASURE_IDLE;
}

void CSerialStateMachine::StartMeasureProcedure() {
    OnMeasureStarted();
    ClearReceivedText();
    // A sensor that is powered all the time had its start-up command during initialisation, so the
    // measurement begins with the poll.
    if (!m_bPowerControl || m_bContinuousPower) {
        EnterPoll();
    } else if (m_bMspSchedulerDisabled) {
        ClearReceivedText();
        EnablePower(TRUE, FALSE);
        // Only here does the machine switch the power on and time the warm-up itself. With the
        // scheduler in use, the branch below makes no power call and runs no warm-up timer.
        if (m_lWarmupTime > 0) {
            StartTimer(m_lWarmupTime);
            m_nState = SSM_STATE_MEASURE_WARMUP;
            return;
        }
        EnterMeasureStart();
    } else {
        EnterMeasureStart();
    }
}

void CSerialStateMachine::EnterMeasureStart() {
    OnWarmupDone();
    if (m_bMspSchedulerDisabled && m_lWarmupTime > 0) ClearReceivedText();
    if (!m_strStartupCommand.IsEmpty()) {
        ClearReceivedText();
        TransmitToSensor(m_strStartupCommand);
        if (m_lStartupTime > 0) {
            StartTimer(m_lStartupTime);
            m_nState = SSM_STATE_MEASURE_START_SENSOR;
            return;
        }
    }
    EnterPoll();
}

// Without a poll command the machine listens at once. With one, an inhibit time of 500 ms discards
// lines for that long before the receive window opens, so the window's full length is added after
// it.
void CSerialStateMachine::EnterPoll() {
    if (!m_strPollCommand.IsEmpty()) {
        ClearReceivedText();
        TransmitToSensor(m_strPollCommand);
        if (m_lDataInhibitWindow > 0) {
            StartTimer(m_lDataInhibitWindow);
            m_nState = SSM_STATE_MEASURE_POLL_DATA;
            return;
        }
    }
    EnterReceive();
}

void CSerialStateMachine::EnterReceive() {
    OnReadDataStarted();
    // A window of 0 or less expires immediately, which ends the receiving with the next timer
    // event.
    StartTimer(m_lReceiveWindow);
    m_nState = SSM_STATE_RECEIVE_DATA1;
}

void CSerialStateMachine::EndReceive() {
    OnReadDataDone();
    // TRUE means that a shutdown has already been started or finished, so the state must not be
    // touched any more.
    if (OnAutoResetOnError()) return;
    // Switching the power off takes the place of the data-off command, which is sent only to a
    // sensor that stays powered.
    if (m_bPowerControl && !m_bContinuousPower) {
        EnablePower(FALSE, m_bMspSchedulerDisabled ? FALSE : TRUE);
        EnterMeasureIdle();
        return;
    }
    if (!m_strDataOffCommand.IsEmpty()) {
        ClearReceivedText();
        TransmitToSensor(m_strDataOffCommand);
        if (m_lDataOffTime > 0) {
            StartTimer(m_lDataOffTime);
            m_nState = SSM_STATE_RECEIVE_STOP_DATA;
            return;
        }
    }
    EnterMeasureIdle();
}

void CSerialStateMachine::EnterMeasureIdle() {
    OnMeasureIdle();
    m_nState = SSM_STATE_MEASURE_IDLE;
}

// Stops the running timer first, so that the wait of the interrupted state does not end the
// shutdown. With power control the sensor is just switched off, and the shutdown command is sent
// only without it.
void CSerialStateMachine::RunDeinit() {
    StopTimer();
    if (m_bPowerControl) {
        if (m_bContinuousPower && !m_bMspSchedulerDisabled) CancelPowerSchedule();
        EnablePower(FALSE, FALSE);
        // Holds the machine out of the inactive state for the minimum off time. StartInit refuses
        // until then, so the power cannot come back too early.
        StartTimer(m_lMinPowerOffTime);
        m_nState = SSM_STATE_DEINIT_POWER_DOWN;
    } else if (!m_strShutdownCommand.IsEmpty()) {
        ClearReceivedText();
        TransmitToSensor(m_strShutdownCommand);
        StartTimer(m_lShutdownTime);
        m_nState = SSM_STATE_DEINIT_STOP_SENSOR;
    } else {
        EnterInactive();
    }
}

void CSerialStateMachine::EnterInactive() {
    StopTimer();
    // The port closes once the outermost handler has let go of the machine lock; lines still on
    // their way are dropped from now on.
    m_bPortClosing = true;
    m_bClosePending = true;
    m_nState = SSM_STATE_INACTIVE;
}

BOOL CSerialStateMachine::OnAutoResetOnError() {
    if (GetState(5000) == SSM_STATE_INACTIVE) return FALSE;
    CancelPowerSchedule();
    Deinit();
    // When EndReceive is the caller, the machine lock is held, so the timer event that ends the
    // shutdown cannot be handled before this flag is set.
    m_bAutoInitPending = TRUE;
    return TRUE;
}

void CSerialStateMachine::AutoInitOnError() {
    if (m_bAutoInitPending) {
        if (!StartInit()) m_MachineLog.LogDeepError("AutoInitOnError", "Error", "Failed to Auto init sensor");
    }
    // Cleared even when the restart was refused, so one reset leads to at most one attempt.
    m_bAutoInitPending = FALSE;
}

void CSerialStateMachine::OnUnexpectedEvent(int event, const CString& text) {
    CString message;
    message.Format("unexpected event %s in state %s", GetEventName(event, text).GetString(),
                   GetStateName(m_nState).GetString());
    m_MachineLog.LogWarning("OnUnexpectedEvent(int, CString)", "Warning", message);
    StateLog("[" + TimeOfDayText() + "]\tUnexpected event " + GetEventName(event, text) + " in state " +
             GetStateName(m_nState) + "\r\n");
}

// ---------------------------------------------------------------------------------------------
// Transmission

BOOL CSerialStateMachine::TransmitText(const CString& text) {
    const std::string bytes = TextToLineBytes(text);
    if (bytes.empty()) return TRUE;
    WriteComportLog(text, TRUE, FALSE);
    const long written = WriteBytes(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<long>(bytes.size()));
    // Compared with the converted bytes, not with the text, because a character above U+007F takes
    // two bytes in the text and one on the line.
    if (written < static_cast<long>(bytes.size())) {
        CString message;
        message.Format("\r\nERROR: Transmit failed. Message size = %d, byte written = %ld\r\n",
                       static_cast<int>(bytes.size()), written);
        WriteComportLog(message, FALSE, FALSE);
        return FALSE;
    }
    return TRUE;
}

// Runs under the machine lock, including its delays, so long wake-up or character delays hold up
// other events and callers of GetState.
void CSerialStateMachine::TransmitToSensor(const CString& text) {
    StateLog("[" + TimeOfDayText() + "]\tTransmitToSensor(state " + GetStateName(m_nState) + "): " + text + "\r\n");
    CString command = text;
    switch (m_lCommandTermination) {
        case 1: command += "\r\n"; break;
        case 2: command += "\r"; break;
        case 3: command += "\n"; break;
        default: break;
    }
    if (m_bWakeupEnabled) {
        CString wakeup;
        // The wake-up character is one byte on the line, U+0000 to U+00FF as the text holds it.
        if (m_bWakeupChar < 0x80) {
            wakeup = CString(std::string(1, static_cast<char>(m_bWakeupChar)));
        } else {
            // Builds the two-byte UTF-8 form that the text uses above 0x7F. For 0xE9 the first
            // byte is 0xC0 | 3 = 0xC3 and the second 0x80 | 0x29 = 0xA9; TransmitText turns the
            // pair back into the single byte 0xE9.
            wakeup.AppendChar(static_cast<char>(0xC0 | (m_bWakeupChar >> 6)));
            wakeup.AppendChar(static_cast<char>(0x80 | (m_bWakeupChar & 0x3F)));
        }
        TransmitText(wakeup);
        SleepMs(m_lWakeupDelay);
    }
    if (m_lCharDelay < 1) {
        TransmitText(command);
        return;
    }
    const std::string bytes = TextToLineBytes(command);
    // The pause follows every byte, the last one too: 20 bytes with a delay of 10 ms take at least
    // 200 ms.
    for (char c : bytes) {
        const BYTE b = static_cast<BYTE>(c);
        WriteComportLog(CString(std::string(1, c)), TRUE, FALSE);
        WriteBytes(&b, 1);
        SleepMs(m_lCharDelay);
    }
}

// ---------------------------------------------------------------------------------------------
// Timer and machine thread

void CSerialStateMachine::StartTimer(long ms) {
    {
        CSingleLock lock(&m_TimerLock, TRUE);
        m_dwTimerDeadline = GetTickCount() + static_cast<DWORD>(ms > 0 ? ms : 0);
        m_bTimerActive = TRUE;
    }
    m_WakeEvent.SetEvent();
}

void CSerialStateMachine::StopTimer() {
    {
        CSingleLock lock(&m_TimerLock, TRUE);
        m_bTimerActive = FALSE;
    }
    m_WakeEvent.SetEvent();
}

BOOL CSerialStateMachine::GetTimeLeft(long* pMs) {
    CSingleLock lock(&m_TimerLock, TRUE);
    if (!m_bTimerActive) {
        if (pMs != nullptr) *pMs = 0;
        return FALSE;
    }
    // Tick counts wrap: the difference as a signed 32-bit number.
    if (pMs != nullptr) *pMs = static_cast<long>(static_cast<int32_t>(m_dwTimerDeadline - GetTickCount()));
    return TRUE;
}

// Waits until the deadline or a wake-up, whichever comes first, and reads the timer afresh in each
// round. The timer events, and with them the handlers they call, run on this thread.
void CSerialStateMachine::Run() {
    while (m_bThreadRunning.load()) {
        DWORD waitMs = INFINITE;
        long left = 0;
        if (GetTimeLeft(&left)) {
            if (left <= 0) {
                // Stopped before the event is delivered, because the handler often starts the
                // timer of the next state and a later stop would cancel it.
                StopTimer();
                OnInputEvent(SSM_EVENT_TIMER, CString());
                continue;
            }
            waitMs = static_cast<DWORD>(left);
        }
        const DWORD result = WaitForSingleObject(m_WakeEvent.m_hObject, waitMs);
        if (!m_bThreadRunning.load()) break;
        // The timer may have been stopped or restarted just as the wait ran out, so its remaining
        // time is read again before an event is sent.
        if (result == WAIT_TIMEOUT && GetTimeLeft(&left) && left <= 0) {
            StopTimer();
            OnInputEvent(SSM_EVENT_TIMER, CString());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// State log

void CSerialStateMachine::SetStateLog(BOOL bEnabled, const CString& fileName, long maxSize) {
    CSingleLock lock(&m_StateLogLock, TRUE);
    m_strStateLogFile = fileName;
    m_lStateLogMaxSize = maxSize;
    // Writes a line on the first call and when logging is switched on or off; a changed name or
    // size alone is taken over silently. The flag is reduced to TRUE or FALSE first, so a value of
    // 5 after TRUE does not look like a change.
    if (!m_bStateLogSet || (bEnabled ? TRUE : FALSE) != m_bStateLogEnabled) {
        const CString line = TimeOfDayText() + (bEnabled ? "\tStart state machine log\r\n" : "\tLogging disabled by user\r\n");
        if (!fileName.IsEmpty())
            WriteRotatingLog(kLogFolder, fileName, line, FALSE, static_cast<int>(maxSize));
    }
    m_bStateLogSet = TRUE;
    m_bStateLogEnabled = bEnabled ? TRUE : FALSE;
}

void CSerialStateMachine::StateLog(const CString& text) {
    // Usually taken while the machine lock is held. SetStateLog takes only this lock and never the
    // machine lock under it, an order that must stay so to avoid a deadlock.
    CSingleLock lock(&m_StateLogLock, TRUE);
    if (!m_bStateLogEnabled || m_strStateLogFile.IsEmpty()) return;
    WriteRotatingLog(kLogFolder, m_strStateLogFile, text, FALSE, static_cast<int>(m_lStateLogMaxSize));
}
