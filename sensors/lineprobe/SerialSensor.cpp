/*
 * Runs the measurement cycle of one serial sensor. Init builds the parameters and the custom line
 * format and starts the schedule thread; ScheduleMeasure counts back from the wanted time to a
 * start time, and the thread then hands over to the state machine through OnDoStartMeasure.
 * Received lines are collected by ParseDataLine in a parse record, which moves into the result
 * once the message is complete, and OnReadDataDone announces the result or an error record. The
 * settings read by RefreshSensorSettings feed the time calculations, so they have to be loaded
 * before a measurement is scheduled. Schedule, power state, parser and timing log each have their
 * own lock.
 */
#include "sensors/lineprobe/SerialSensor.h"

#include <cmath>

#include "common/FileUtils.h"
#include "common/ResultCodes.h"
#include "sensors/lineprobe/CustomFormatParser.h"
#include "sensors/lineprobe/EscapeSequences.h"
#include "sensors/lineprobe/VarTypeFromName.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSerial.h"

namespace {

CString TimeText(const CSystemTime& time) {
    const SYSTEMTIME& t = time.GetSystemTime();
    CString text;
    text.Format("%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

}  // namespace

CSerialSensor::CSerialSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                             CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : CInternalProcSensor("lineprobe.dll", pLayoutSensor, pConfigManager, hErrorLog),
      CSerialStateMachine(hErrorLog),
      m_SensorLog("lineprobe.dll", "CSerialSensor"),
      m_pSerialLayout(pSerialLayout),
      m_ScheduledStart(CSystemTime::GetDefaultTime()),
      m_PowerOnTime(CSystemTime::GetDefaultTime()),
      m_PowerOffTime(CSystemTime::GetCurrentTime()),
      m_MeasureTime(CSystemTime::GetDefaultTime()) {
    m_SensorLog.Open(hErrorLog);
    m_pSensorConfig = new CSerialSensorConfig();
    m_lCommandTermination = 1;
    if (pLayoutSensor != nullptr) {
        m_lPortNumber = pLayoutSensor->m_ComPort.GetInt();
        m_bRS422 = pLayoutSensor->m_ComPortModeID.GetInt() == 3;
        m_bFullFunction = pLayoutSensor->m_ComPortModeID.GetInt() == 2;
    }
    // Without a usable port number the power functions below report success and leave the driver
    // alone.
    m_bNoPort = pLayoutSensor == nullptr || m_lPortNumber <= 0;
}

CSerialSensor::~CSerialSensor() { StopThreads(); }

// The running flag is cleared before the event is set, so the woken thread finds it false and
// leaves its loop. A thread that was not started, or is already joined, is not joinable and is
// skipped, which allows repeated calls.
void CSerialSensor::StopThreads() {
    if (m_ScheduleThread.joinable()) {
        m_bScheduleThreadRunning = false;
        m_ScheduleEvent.SetEvent();
        m_ScheduleThread.join();
    }
    StopMachineThread();
}

CSerialSensorConfig* CSerialSensor::GetSerialConfig() const {
    // Gives NULL when there is no configuration or it is of an unrelated class;
    // RefreshSensorSettings tests for this.
    return dynamic_cast<CSerialSensorConfig*>(m_pSensorConfig);
}

// ---------------------------------------------------------------------------------------------
// Sensor object

LONG CSerialSensor::Init() {
    if (m_pSerialLayout == nullptr) {
        m_SensorLog.LogDeepError("Init()", "NULL argument", "m_pSerialLayout is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    if (m_pLayoutSensor == nullptr) {
        m_SensorLog.LogDeepError("Init()", "NULL argument", "m_pLayoutSensor is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    // A failing base class is logged but does not stop the setup; its code is what Init returns
    // unless a later step replaces it.
    LONG result = CInternalProcSensor::Init();
    if (result != 0) m_SensorLog.LogDeepError("Init()", "Error", "CInternalProcSensor::Init() failed");
    if (!SetupParameters(m_pSerialLayout, GetID())) {
        m_SensorLog.LogDeepError("Init()", "Error", "Failed to setup parameters");
        result = SENSOR_RESULT_SETUP_PARAMETERS;
    } else {
        auto* layoutSensor = static_cast<CXmlLayoutSerialSensor*>(m_pLayoutSensor);
        // RefreshParameterAttributes stands first in the condition, so it runs for each format
        // type; only the search for a custom format depends on the type.
        if (RefreshParameterAttributes() && layoutSensor->m_FormatTypeID.GetInt() == LAYOUT_FORMAT_TYPE_CUSTOM) {
            const CString formatID = layoutSensor->m_FormatID.GetValue();
            CXmlLayoutCustomFormats& formats = m_pSerialLayout->m_CustomFormats;
            for (int i = 0; i < formats.GetCount(); ++i) {
                CXmlLayoutCustomFormat* format = formats.GetAt(i);
                if (format == nullptr) {
                    m_SensorLog.LogDeepError("Init()", "NULL argument", "pCustomFormat is NULL");
                    result = RESULT_NULL_ARGUMENT;
                    // An empty entry turns the result into an error, yet the search goes on, so a
                    // matching format further back is still set up.
                    continue;
                }
                if (format->GetID() != formatID) continue;
                // A format that cannot be set up is logged and leaves the result code as it is.
                if (!SetupCustomFormat(format)) {
                    CString message;
                    message.Format("Error in custom format (ID: %s, Version: %s)", format->GetID().GetString(),
                                   format->m_VersionCode.GetValue().GetString());
                    m_SensorLog.LogError("Init()", "Error", message);
                }
                break;
            }
        }
    }
    // The thread is started even after a failed setup, and a second Init keeps the one already
    // running. The flag is set first because the thread's loop tests it on entry.
    if (!m_ScheduleThread.joinable()) {
        m_bScheduleThreadRunning = true;
        m_ScheduleThread = std::thread([this] { TimerThread(); });
    }
    return result;
}

BOOL CSerialSensor::SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) {
    m_MeasuredParameters.clear();
    m_DerivedParameters.clear();
    if (pSerialLayout == nullptr) {
        m_SensorLog.LogDeepError("SetupParameters(CXmlLayoutSerial*, CString)", "NULL argument", "pSerial is NULL");
        return FALSE;
    }
    // Counts only the channels of this sensor and becomes the parameter id: with channels of
    // sensors A, B, A the two of A get 0 and 1. The custom format parser numbers its points from 0
    // in the same way, so the order of the channels has to follow the order of the values in the
    // message.
    LONG position = 0;
    CXmlLayoutChannels& channels = pSerialLayout->m_Channels;
    for (int i = 0; i < channels.GetCount(); ++i) {
        CXmlLayoutChannel* channel = channels.GetAt(i);
        if (channel == nullptr) {
            m_SensorLog.LogDeepError("SetupParameters(CXmlLayoutSerial*, CString)", "NULL argument",
                                     "pLayoutChannel is NULL");
            continue;
        }
        if (channel->m_SensorID.GetValue() != strSensorID) continue;
        AddMeasuredPoint(position, channel->m_ParamName.GetValue(), channel->m_Type.GetValue(),
                         channel->m_Unit.GetValue(), channel->m_RangeMin.GetValue(), channel->m_RangeMax.GetValue());
        ++position;
    }
    return TRUE;
}

CXmlParameter* CSerialSensor::AddMeasuredPoint(LONG id, const CString& descr, const CString& type,
                                               const CString& unit, const CString& rangeMin,
                                               const CString& rangeMax) {
    CXmlParameter* parameter = KeepParameter(new CXmlPoint(id, descr, type, unit, CString(), rangeMin, rangeMax, FALSE));
    // A later point with the same id takes the place of the earlier one in this map.
    m_MeasuredParameters[id] = parameter;
    return parameter;
}

void CSerialSensor::AddMeasuredPoints(std::span<const SSerialPointRow> rows) {
    for (const SSerialPointRow& row : rows)
        AddMeasuredPoint(row.id, row.descr, row.type, row.unit, row.rangeMin, row.rangeMax);
}

LONG CSerialSensor::GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) {
    if (pbstrID != nullptr) *pbstrID = CStringToBSTR("0");
    if (pbstrDescription != nullptr) *pbstrDescription = CStringToBSTR("No dependency");
    return RESULT_OK;
}

// The base is measure time minus arrival time in milliseconds, so the sign is turned: a first
// value arriving 1.5 s after the measure time stores -1500 and gives +1.5 s. The argument is not
// used, the whole message shares one offset.
double CSerialSensor::GetTimeOffset(int) { return -static_cast<double>(m_lTimeOffsetBase.load()) / 1000.0; }

// The id becomes the start of the log file names. A path separator or ".." could lead out of the
// log folder, and an empty id would leave nothing but the suffix.
BOOL CSerialSensor::IsSafeLogName(const CString& id) {
    if (id.IsEmpty()) return FALSE;
    if (id.Find('\\') >= 0 || id.Find('/') >= 0 || id.Find("..") >= 0) return FALSE;
    return TRUE;
}

// Reads the settings group by group. A group that fails is logged and makes the result FALSE, but
// the remaining groups are still read, so one bad entry does not keep the others from taking
// effect.
BOOL CSerialSensor::RefreshSensorSettings() {
    static const char kSignature[] = "RefreshSensorSettings()";
    BOOL result = TRUE;
    CSerialSensorConfig* config = GetSerialConfig();
    if (config == nullptr) {
        m_SensorLog.LogDeepError(kSignature, "NULL argument", "m_pSensorConfig is NULL");
        result = FALSE;
    } else {
        auto fail = [&](const char* text) {
            m_SensorLog.LogDeepError(kSignature, "Config error", text);
            result = FALSE;
        };
        if (!config->GetPortSettings(&m_lBaudRate, &m_lDataBits, &m_lStopBits, &m_lParity, &m_lFlowControl))
            fail("GetPortSettings Failed");
        if (m_lBaudRate <= 0) {
            // Every transmit time is computed from the baud rate: a rate of 0 or below (or a missing
            // one) is refused and the port keeps 9600.
            CString message;
            message.Format("Baud Rate %ld is not valid, 9600 is used", m_lBaudRate);
            m_lBaudRate = 9600;
            fail(message);
        }
        // Port 2 is the one whose power settings include the unregulated supply; for other ports
        // the flag is forced to FALSE.
        if (m_lPortNumber == 2) {
            if (!config->GetPowerSettingsEx(&m_bPowerControl, &m_bContinuousPower, &m_lWarmupTime, &m_lMinPowerOffTime,
                                            &m_bSoftStart, &m_lSoftStartTime, &m_bAutoResetOnError,
                                            &m_bUnregulatedPower))
                fail("GetPowerSettingsEx Failed");
        } else {
            m_bUnregulatedPower = FALSE;
            if (!config->GetPowerSettings(&m_bPowerControl, &m_bContinuousPower, &m_lWarmupTime, &m_lMinPowerOffTime,
                                          &m_bSoftStart, &m_lSoftStartTime, &m_bAutoResetOnError))
                fail("GetPowerSettings Failed");
        }
        if (!config->GetTransmitSettings(&m_lCharDelay, &m_bWakeupEnabled, &m_bWakeupChar, &m_lWakeupDelay))
            fail("GetTransmitSettings Failed");
        if (!config->GetSensorSessionSettings(&m_strStartupCommand, &m_lStartupTime, &m_strShutdownCommand,
                                              &m_lShutdownTime))
            fail("GetSensorSessionSettings Failed");
        if (!config->GetPollDataSettings(&m_strPollCommand, &m_lDataInhibitWindow, &m_strDataOffCommand,
                                         &m_lDataOffTime))
            fail("GetPollDataSettings Failed");
        if (!config->GetDataReceiveSettings(&m_lReceiveWindow, &m_lUseData)) fail("GetDataReceiveSettings Failed");
        if (!config->GetFormatSettings(&m_bEscapeSequences, &m_bAllowInvalidValues, &m_lCommandTermination,
                                       &m_bTrimStartOfLine))
            fail("GetFormatSettings Failed");
        BOOL timingLog = FALSE, stateLog = FALSE, comportLog = FALSE;
        // Stays -1 for the logs when the settings supply no size.
        long maxSize = -1;
        if (!config->GetDebugSettings(&timingLog, &stateLog, &comportLog, &maxSize, &m_bMspSchedulerDisabled))
            fail("GetDebugSettings Failed");
        // Expansion has to come before GetProcessingTime below, because the transmit times are
        // computed from the length of the command texts as they are sent.
        if (m_bEscapeSequences) {
            m_strStartupCommand = ExpandEscapeSequences(m_strStartupCommand);
            m_strShutdownCommand = ExpandEscapeSequences(m_strShutdownCommand);
            m_strPollCommand = ExpandEscapeSequences(m_strPollCommand);
            m_strDataOffCommand = ExpandEscapeSequences(m_strDataOffCommand);
        }
        const CString id = GetID();
        if (IsSafeLogName(id)) {
            SetTimingLog(timingLog, id + "_Timing.txt", maxSize);
            SetStateLog(stateLog, id + "_States.txt", maxSize);
            StartComportLog(comportLog, id + "_Comport.txt", maxSize);
        } else if (timingLog || stateLog || comportLog) {
            m_SensorLog.LogError(kSignature, "Config error", "Sensor ID \"" + id + "\" cannot name a log file, logs stay off");
        }
        if (!m_bNoPort) {
            const long index = ComPortToMspIndex(m_lPortNumber);
            // An index of -2 counts as done without a driver call. An index from 0 up is written
            // to the driver, and the remaining negative values end as an error.
            BOOL written = index == -2 ? TRUE : FALSE;
            if (index >= 0)
                written = m_mspDriver.WriteValue(static_cast<BYTE>(index),
                                                 static_cast<DWORD>(m_bSoftStart ? m_lSoftStartTime : 0),
                                                 static_cast<DWORD>(m_lPortNumber == 2 && m_bUnregulatedPower ? 1 : 0));
            if (!written) {
                m_SensorLog.LogDeepError(kSignature, "Error", "Failed to set comport power config");
                result = FALSE;
            }
        }
    }
    // Done even when a setting failed or the configuration is missing, so the framework gets times
    // that match the values now in use.
    SetProcessingTime(GetProcessingTime());
    SetSettingD(m_lMinPowerOffTime);
    return result;
}

long CSerialSensor::GetTransmitDuration(const CString& command) {
    const long n = LineCharacterCount(command);
    const long baud = m_lBaudRate > 0 ? m_lBaudRate : 9600;
    // Milliseconds for 8 bits, rounded up per character: 9600 baud gives 0.83, so 1 ms; 1200 baud
    // gives 6.67, so 7 ms. Ten characters at 1200 baud with a character delay of 5 ms take 10 * 7
    // + 10 * 5 = 120 ms, plus the wakeup delay if that is enabled.
    const long perCharacter = static_cast<long>(std::ceil(8000.0 / static_cast<double>(baud)));
    return n * perCharacter + n * m_lCharDelay + (m_bWakeupEnabled ? m_lWakeupDelay : 0);
}

// Time from power-on, or from the poll command under continuous power, to the wanted measure time.
// With a receive window of 5000 ms, a warm-up of 2000, no startup command, and a poll command of
// 10 ms followed by an inhibit window of 500, it is 7510 ms. Warm-up and startup command count
// only when the power is switched for each measurement.
long CSerialSensor::GetMeasureLeadTime() {
    long lead = m_lReceiveWindow;
    if (m_bPowerControl && !m_bContinuousPower) {
        lead += m_lWarmupTime;
        if (!m_strStartupCommand.IsEmpty()) lead += GetTransmitDuration(m_strStartupCommand) + m_lStartupTime;
    }
    if (!m_strPollCommand.IsEmpty()) lead += GetTransmitDuration(m_strPollCommand) + m_lDataInhibitWindow;
    return lead;
}

// Adds what follows the measurement to the lead time: the minimum off time when the power is
// switched, otherwise the data-off command with its waiting time, never both. A lead of 7510 ms
// with 1000 ms minimum off time gives 8510 ms plus the margin.
long CSerialSensor::GetProcessingTime() {
    long time = GetMeasureLeadTime();
    if (m_bPowerControl && !m_bContinuousPower)
        time += m_lMinPowerOffTime;
    else if (!m_strDataOffCommand.IsEmpty())
        time += GetTransmitDuration(m_strDataOffCommand) + m_lDataOffTime;
    return time + m_lProcessingMargin;
}

BOOL CSerialSensor::ScheduleMeasure(const CSystemTime& time) {
    TimingLog("ScheduleMeasure(" + TimeText(time) + ")");
    BOOL pending;
    {
        CSingleLock lock(&m_ScheduleLock, TRUE);
        pending = m_bSchedulePending;
    }
    // There is one schedule slot, so an unfinished schedule is reported and dropped in favour of
    // the new one.
    if (pending) {
        m_SensorLog.LogError("ScheduleMeasure(CSystemTime)", "Timing", "Previous Schedule not complete, re-scheduling");
        CancelSchedule();
    }
    m_MeasureTime = time;
    const CSystemTime now = CSystemTime::GetCurrentTime();
    // The first measurement after StartInitSensor gets 0 here instead of the distance to the
    // measure time.
    if (m_bFirstMeasure) {
        m_lTimeToMeasure = 0;
        m_bFirstMeasure = FALSE;
    } else {
        m_lTimeToMeasure = static_cast<long>(time.DiffMs(now));
    }
    CSystemTime start = time.Minus(GetMeasureLeadTime());
    // Power comes on at the start of the lead time and the measurement begins one warm-up later.
    // For 12:00:00 with a lead of 7510 ms and a warm-up of 2000 ms that is 11:59:52.490 and
    // 11:59:54.490. Otherwise the measurement itself starts at the beginning of the lead time. The
    // result of SchedulePowerOn is not tested here: after a driver failure no power-on time is
    // recorded, and OnDoStartMeasure then produces a warning record.
    if (m_bPowerControl && !m_bContinuousPower && !m_bMspSchedulerDisabled) {
        SchedulePowerOn(start);
        start = start.Plus(m_lWarmupTime);
    }
    return ScheduleStartMeasure(start);
}

BOOL CSerialSensor::ScheduleStartMeasure(const CSystemTime& time) {
    TimingLog("ScheduleStartMeasure(" + TimeText(time) + ")");
    {
        CSingleLock lock(&m_ScheduleLock, TRUE);
        m_ScheduledStart = time;
        m_bSchedulePending = TRUE;
    }
    // The thread may be waiting without limit or for a later time; the event makes it read the new
    // schedule.
    m_ScheduleEvent.SetEvent();
    return TRUE;
}

void CSerialSensor::CancelSchedule() {
    {
        CSingleLock lock(&m_ScheduleLock, TRUE);
        m_bSchedulePending = FALSE;
        m_ScheduledStart = CSystemTime::GetDefaultTime();
    }
    // Wakes the thread as well, so it stops waiting for the cancelled time.
    m_ScheduleEvent.SetEvent();
}

BOOL CSerialSensor::GetScheduleTimeLeft(long* pMs) {
    CSingleLock lock(&m_ScheduleLock, TRUE);
    if (!m_bSchedulePending) {
        if (pMs != nullptr) *pMs = 0;
        return FALSE;
    }
    // Zero or negative once the start time has come; TimerThread takes both as due.
    if (pMs != nullptr) *pMs = static_cast<long>(m_ScheduledStart.DiffMs(CSystemTime::GetCurrentTime()));
    return TRUE;
}

BOOL CSerialSensor::GetScheduledStartTime(CSystemTime* pTime) {
    CSingleLock lock(&m_ScheduleLock, TRUE);
    if (!m_bSchedulePending) return FALSE;
    if (pTime != nullptr) *pTime = m_ScheduledStart;
    return TRUE;
}

// The return value tells whether the time means anything: without a recorded power-on *pTime still
// receives the default time.
BOOL CSerialSensor::GetPowerOnTime(CSystemTime* pTime) {
    CSingleLock lock(&m_PowerLock, TRUE);
    if (pTime != nullptr) *pTime = m_PowerOnTime;
    return m_bPowerOnScheduled;
}

// The schedule is read again after each wake-up, so it makes no difference whether the wait ran
// out or the event was set for a new schedule, a cancellation, a stop or a return from sleep. The
// measurement is started on this thread.
void CSerialSensor::TimerThread() {
    while (m_bScheduleThreadRunning.load()) {
        long left = 0;
        const BOOL pending = GetScheduleTimeLeft(&left);
        if (pending && left <= 0) {
            OnScheduledTimer();
            continue;
        }
        // Nothing pending: wait for a schedule (or the stop); otherwise at most the time left.
        WaitForSingleObject(m_ScheduleEvent.m_hObject, pending ? static_cast<DWORD>(left) : INFINITE);
    }
}

void CSerialSensor::OnScheduledTimer() {
    TimingLog("OnScheduledTimer()");
    {
        CSingleLock lock(&m_ScheduleLock, TRUE);
        // Tested again under the lock, because the schedule may have been cancelled or moved since
        // TimerThread looked at it.
        if (!m_bSchedulePending || m_ScheduledStart.DiffMs(CSystemTime::GetCurrentTime()) > 0) return;
        m_bSchedulePending = FALSE;
        m_ScheduledStart = CSystemTime::GetDefaultTime();
    }
    // Called after the slot is free and the lock released: a new schedule made meanwhile neither
    // waits nor counts as unfinished.
    OnDoStartMeasure();
}

void CSerialSensor::OnDoStartMeasure() {
    TimingLog("OnDoStartMeasure");
    if (m_bPowerControl && !m_bMspSchedulerDisabled) {
        CSystemTime powerOn;
        const BOOL scheduled = GetPowerOnTime(&powerOn);
        const CSystemTime now = CSystemTime::GetCurrentTime();
        // The warm-up may fall short by up to 200 ms, which absorbs small timer differences: with
        // 2000 ms, 1800 ms since power-on are enough and 1799 ms are not.
        if (!scheduled || now.DiffMs(powerOn) < m_lWarmupTime - 200) {
            CString message;
            message.Format("Warmup not finished, sensor is not ready, %ld, %s, %s", m_lWarmupTime,
                           powerOn.FormatISO8601(TRUE).GetString(), now.FormatISO8601(TRUE).GetString());
            m_SensorLog.LogWarning("OnDoStartMeasure()", "Warning", message);
            FillErrorRecord(SENSOR_STATUS_PARAMETER_WARNING, PARAMETER_STATUS_NOT_READY);
            // The error record is announced like a normal result, so the cycle ends with an answer
            // although no measurement ran.
            SetDataReady();
            return;
        }
    }
    if (!StartMeasure()) {
        FillErrorRecord(SENSOR_STATUS_PARAMETER_WARNING, PARAMETER_STATUS_NOT_READY);
        SetDataReady();
    }
}

BOOL CSerialSensor::SchedulePowerOn(const CSystemTime& timeIn) {
    CSystemTime time = timeIn;
    TimingLog("SchedulePowerOn(" + TimeText(time) + ")");
    const CSystemTime now = CSystemTime::GetCurrentTime();
    LONGLONG delay = time.DiffMs(now);
    // A time already past means switching on now. The corrected time is what gets recorded, since
    // OnDoStartMeasure counts the warm-up from it.
    if (delay < 0) {
        time = now;
        delay = 0;
    }
    if (m_bNoPort) return TRUE;
    if (!SetPortModeByNumber(m_lPortNumber, static_cast<long>(delay), 1)) {
        TimingLog("SchedulePowerOn failed");
        {
            CSingleLock lock(&m_PowerLock, TRUE);
            m_PowerOnTime = CSystemTime::GetDefaultTime();
            m_bPowerOnScheduled = FALSE;
        }
        CString message;
        message.Format("RequestComPortPower(%ld, %ld) failed", m_lPortNumber, static_cast<long>(delay));
        m_SensorLog.LogDeepError("SchedulePowerOn(CSystemTime)", "Driver", message);
        return FALSE;
    }
    CSingleLock lock(&m_PowerLock, TRUE);
    m_PowerOnTime = time;
    m_bPowerOnScheduled = TRUE;
    return TRUE;
}

// The recorded power-on is forgotten first and stays forgotten even if the driver call fails, so a
// later start does not rely on a request that was to be withdrawn.
BOOL CSerialSensor::CancelPowerSchedule() {
    {
        CSingleLock lock(&m_PowerLock, TRUE);
        m_PowerOnTime = CSystemTime::GetDefaultTime();
        m_bPowerOnScheduled = FALSE;
    }
    if (m_bNoPort) return TRUE;
    if (!CancelComPortPower()) {
        m_SensorLog.LogDeepError("CancelPowerSchedule()", "Driver", "CancelComPortPower failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CSerialSensor::CancelComPortPower() {
    const long index = ComPortToMspIndex(m_lPortNumber);
    // As in RefreshSensorSettings, -2 means there is nothing to do at the driver and counts as
    // success.
    if (index == -2) return TRUE;
    if (index < 0) return FALSE;
    return m_mspDriver.SelectPort(static_cast<BYTE>(index));
}

// Switches the port now and keeps the recorded times in step with it. Switching on records the
// present time as the start of the warm-up; switching off either clears that record or, with
// bReschedule, renews a power-on that is still ahead. When the driver refuses, the time belonging
// to that direction is reset.
BOOL CSerialSensor::EnablePower(BOOL bOn, BOOL bReschedule) {
    if (bOn) {
        TimingLog("EnablePower(TRUE)");
        if (m_bNoPort) return TRUE;
        if (SetPortPower(m_lPortNumber, TRUE)) {
            CSingleLock lock(&m_PowerLock, TRUE);
            m_PowerOnTime = CSystemTime::GetCurrentTime();
            m_bPowerOnScheduled = TRUE;
            m_PowerOffTime = CSystemTime::GetDefaultTime();
            m_bPoweredOff = FALSE;
            return TRUE;
        }
        {
            CSingleLock lock(&m_PowerLock, TRUE);
            m_PowerOnTime = CSystemTime::GetDefaultTime();
            m_bPowerOnScheduled = FALSE;
        }
        TimingLog("EnablePower(TRUE) Failed");
        m_SensorLog.LogDeepError("EnablePower(BOOL)", "Driver", "EnableComportPower(TRUE) Failed");
        return FALSE;
    }
    TimingLog("EnablePower(FALSE)");
    if (m_bNoPort) return TRUE;
    if (!SetPortPower(m_lPortNumber, FALSE)) {
        {
            CSingleLock lock(&m_PowerLock, TRUE);
            m_PowerOffTime = CSystemTime::GetDefaultTime();
            m_bPoweredOff = FALSE;
        }
        TimingLog("EnablePower(FALSE) Failed");
        m_SensorLog.LogDeepError("EnablePower(BOOL)", "Driver", "EnableComportPower(FALSE) Failed");
        return FALSE;
    }
    CSystemTime again;
    BOOL repeat = FALSE;
    {
        CSingleLock lock(&m_PowerLock, TRUE);
        m_PowerOffTime = CSystemTime::GetCurrentTime();
        m_bPoweredOff = TRUE;
        // Only a power-on in the future is kept: one that lies in the past belongs to the period
        // just ended and must not count as warm-up for the next measurement.
        if (bReschedule && m_bPowerOnScheduled && m_PowerOnTime.DiffMs(CSystemTime::GetCurrentTime()) > 0) {
            again = m_PowerOnTime;
            repeat = TRUE;
        } else {
            m_PowerOnTime = CSystemTime::GetDefaultTime();
            m_bPowerOnScheduled = FALSE;
        }
    }
    // Switching the port off drops its pending request: a power-on still to come is asked again.
    return repeat ? SchedulePowerOn(again) : TRUE;
}

BOOL CSerialSensor::StartInitSensor() {
    const int state = GetState(5000);
    if (state != SSM_STATE_INACTIVE) {
        m_SensorLog.LogDeepError("InitSensor(VARIANT*)", "Schedule",
                                 "Failed to Init Sensor while in state " + GetStateName(state));
        return FALSE;
    }
    TimingLog("StartInitSensor()");
    // Makes the next ScheduleMeasure treat its measurement as the first one.
    m_bFirstMeasure = TRUE;
    return StartInit();
}

BOOL CSerialSensor::StopSensor() {
    // The schedule goes first, so that the timer does not start another measurement while the
    // power request is withdrawn and the state machine is shut down.
    CancelSchedule();
    CancelPowerSchedule();
    if (GetState(5000) != SSM_STATE_INACTIVE) Deinit();
    return TRUE;
}

void CSerialSensor::RecoverFromSleep() {
    // Lets the thread compare the start time with the clock again instead of finishing a wait
    // begun before the sleep.
    m_ScheduleEvent.SetEvent();
    TimingLog("RecoverFromSleep()");
}

// TRUE means the state machine is busy. FALSE is returned both when inactive and when idle between
// measurements; *pScheduled tells of a waiting start in the idle case and is 0 when inactive.
// While busy neither output is written, and *pStart is filled only when a start is scheduled.
BOOL CSerialSensor::GetSensorStatus(long* pScheduled, CSystemTime* pStart) {
    const int state = GetState(5000);
    if (state == SSM_STATE_INACTIVE) {
        if (pScheduled != nullptr) *pScheduled = 0;
        return FALSE;
    }
    if (state == SSM_STATE_MEASURE_IDLE) {
        if (pScheduled != nullptr) *pScheduled = GetScheduledStartTime(pStart) ? 1 : 0;
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Hooks

void CSerialSensor::OnInitSequenceStarted() { TimingLog("OnInitSequenceStarted()"); }
void CSerialSensor::OnInitSequenceDone() { TimingLog("OnInitSequenceDone()"); }
void CSerialSensor::OnWarmupDone() { TimingLog("OnWarmupDone()"); }
void CSerialSensor::OnMeasureIdle() { TimingLog("OnMeasureIdle()"); }
void CSerialSensor::OnReadDataStarted() { TimingLog("OnReadDataStarted()"); }

void CSerialSensor::OnMeasureStarted() {
    TimingLog("OnMeasureStarted()");
    // OnReadDataDone and OnAutoResetOnError judge the measurement by this flag, so a success of
    // the previous one must not carry over. Resetting the parser likewise drops a half-received
    // message.
    m_bDataAccepted = FALSE;
    ResetParserState();
}

void CSerialSensor::OnReadDataDone() {
    TimingLog("OnReadDataDone()");
    // Reached at the end of the receive phase. An accepted message leaves the result as it is;
    // otherwise an error record takes its place. Both ways end in SetDataReady.
    if (!m_bDataAccepted) {
        TimingLog("No valid data, creating error record");
        m_SensorLog.LogError("OnReadDataDone()", "Error", "No data received, creating error record");
        FillErrorRecord(SENSOR_STATUS_PARAMETER_ERROR, PARAMETER_STATUS_NOT_VALID);
    }
    SetDataReady();
}

void CSerialSensor::OnUnexpectedEvent(int event, const CString& text) {
    CSerialStateMachine::OnUnexpectedEvent(event, text);
    TimingLog("OnUnexpectedEvent");
}

void CSerialSensor::OnDiscardingSensorData(const CString& line) {
    // The test comes first so that the text is not put together when the log is off.
    if (IsTimingLogEnabled()) TimingLog("OnDiscardingSensorData(" + line + ")");
}

BOOL CSerialSensor::OnAutoResetOnError() {
    m_bAutoInitPending = FALSE;
    // A reset is left to the state machine only if power control and the option are both on and
    // the current measurement brought no accepted data.
    if (m_bPowerControl && m_bAutoResetOnError && !m_bDataAccepted) {
        m_SensorLog.LogDeepError("OnAutoResetOnError()", "Error", "Auto Resetting the Sensor");
        return CSerialStateMachine::OnAutoResetOnError();
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Custom format

BOOL CSerialSensor::SetupCustomFormat(const CXmlLayoutCustomFormat* pFormat) {
    // ParseDataLine reads the lines under the same lock. They are cleared before the argument is
    // tested, so a NULL format leaves an empty list and received lines are then rejected as a
    // format error.
    CSingleLock lock(&m_FormatLock, TRUE);
    m_MessageLines.clear();
    if (pFormat == nullptr) return FALSE;
    for (int i = 0; i < pFormat->m_MessageLines.GetCount(); ++i) {
        const CXmlLayoutMessageLine* line = pFormat->m_MessageLines.GetAt(i);
        if (line == nullptr) continue;
        std::vector<LONG> elements;
        for (int n = 0; n < line->m_Elements.GetCount(); ++n) elements.push_back(line->GetElement(n));
        m_MessageLines.push_back(std::move(elements));
    }
    switch (pFormat->m_MessageDelimiterID.GetInt()) {
        case 0: SetTerminator("\r\n"); return TRUE;
        case 1: SetTerminator("\r"); return TRUE;
        case 2: SetTerminator("\n"); return TRUE;
        // An unknown delimiter falls back to CR LF and is reported as a failure, while the message
        // lines stay loaded.
        default: SetTerminator("\r\n"); return FALSE;
    }
}

// Matches one received line against the line of the format that is due. In a message of two lines
// the first match returns FALSE and moves m_nCurrentLine to 1, and the second hands the record to
// AcceptParsedMessage. TRUE thus means that a complete message was taken and no further one is
// wanted.
BOOL CSerialSensor::ParseDataLine(const CString& received) {
    CString trimmed;
    const CString* line = &received;
    if (m_bTrimStartOfLine) {
        trimmed = received;
        trimmed.TrimLeft();
        line = &trimmed;
    }
    // Held to the end of the method. ResetParserState takes it again on the same thread, so the
    // lock has to allow nested entry.
    CSingleLock lock(&m_FormatLock, TRUE);
    if (m_nCurrentLine < 0 || m_nCurrentLine >= static_cast<int>(m_MessageLines.size())) {
        TimingLog("Error in data format");
        m_SensorLog.LogDeepError("ParseDataLine(CString)", "Error", "Error in data format");
        ResetParserState();
        return FALSE;
    }
    // The point counter runs on across the lines of a message: three values in the first line and
    // two in the second get positions 0 to 2 and 3 to 4. A value refused by SetPointData makes the
    // callback return false.
    const BOOL matched = MatchCustomLine(std::string_view(line->str()), m_MessageLines[m_nCurrentLine],
                                         [&](std::string_view text) {
                                             if (!SetPointData(&m_ParseRecord, m_nPointCounter, CString(text)))
                                                 return false;
                                             ++m_nPointCounter;
                                             return true;
                                         });
    if (!matched) {
        // A line that does not match, also one that ends before its last element, is reported and
        // the message starts again with its first line: nothing of it reaches the next line.
        ReportParseError(*line);
        return FALSE;
    }
    if (IsTimingLogEnabled()) TimingLog("Data line accepted:" + *line);
    ++m_nCurrentLine;
    if (m_nCurrentLine < static_cast<int>(m_MessageLines.size())) return FALSE;
    return AcceptParsedMessage();
}

BOOL CSerialSensor::AcceptParsedMessage() {
    // The parse record is emptied right after: its parameters move into the record.
    if (!TakeSensorDataValues(&m_ParseRecord)) {
        TimingLog("SetSensorDataValues failed");
        m_SensorLog.LogDeepError("ParseDataLine(CString)", "Error", "SetSensorDataValues failed");
        ResetParserState();
        return FALSE;
    }
    // Set with either choice of data to use, so OnReadDataDone keeps the values even if the
    // receive window runs to its end.
    m_bDataAccepted = TRUE;
    TimingLog("Complete data message accepted");
    ResetParserState();
    // With 0 the first complete message is enough. Other values return FALSE, and the reset parser
    // is ready for a later message.
    return m_lUseData == 0 ? TRUE : FALSE;
}

BOOL CSerialSensor::SetPointData(CSensorDataValues* pRecord, int position, const CString& text) {
    if (pRecord == nullptr) return FALSE;
    // Taken at the first point only, so it marks the arrival of the message and holds for the
    // points that follow.
    if (position == 0) m_lTimeOffsetBase = static_cast<long>(m_MeasureTime.DiffMs(CSystemTime::GetCurrentTime()));
    if (IsNumericText(text)) return SetPointValue(pRecord, position, text, 0);
    // With invalid values allowed, a text that is no number keeps its position as 0 with the
    // status "not valid". Otherwise FALSE is returned and ParseDataLine drops the whole message.
    if (m_bAllowInvalidValues) return SetPointValue(pRecord, position, "0", PARAMETER_STATUS_NOT_VALID);
    CString message;
    message.Format("Point(%d) is not a valid value: %s", position, text.GetString());
    m_SensorLog.LogDeepError("SetPointData(int, CString)", "Value error", message);
    return FALSE;
}

void CSerialSensor::ResetParserState() {
    TimingLog("ResetParserState()");
    CSingleLock lock(&m_FormatLock, TRUE);
    m_nCurrentLine = 0;
    m_nPointCounter = 0;
    m_ParseRecord.RemoveAll();
    m_ParseRecord.SetStatus(0);
}

void CSerialSensor::ReportParseError(const CString& line) {
    if (IsTimingLogEnabled()) {
        CString message;
        message.Format("Failed to parse line(%d):%s", m_nPointCounter, line.GetString());
        TimingLog(message);
    }
    // Comes after the log entry, which needs the point counter before it returns to 0.
    ResetParserState();
}

// Fills the result with a zero of the fitting type for each enabled parameter, all with the given
// status. Array types, and types for which "0" cannot be converted, get no entry.
void CSerialSensor::PresetResult(BYTE status) {
    CSingleLock lock(&m_DataLock, TRUE);
    m_Record.RemoveAll();
    const CXmlParameters& parameters = GetParameters();
    for (int i = 0; i < parameters.GetParameterCount(); ++i) {
        CXmlParameter* parameter = parameters.GetParameter(i);
        if (parameter == nullptr || parameter->IsDisabled()) continue;
        VARIANT value;
        VariantInit(&value);
        value.vt = VarTypeFromName(parameter->GetType());
        if ((value.vt & VT_ARRAY) || !ParseTypedValue("0", &value)) continue;
        m_Record.SetParameterValue(&value, parameter->GetID(), status, 0.0);
    }
}

// ---------------------------------------------------------------------------------------------
// Logs and parameters

BOOL CSerialSensor::TimingLog(const CString& text, BOOL bRestart) {
    // The first test avoids the lock while the log is off. The second is needed because
    // SetTimingLog may have switched it off while this call waited for the lock.
    if (!m_bTimingLogEnabled.load()) return FALSE;
    CSingleLock lock(&m_TimingLogLock, TRUE);
    if (!m_bTimingLogEnabled.load() || m_strTimingLogFile.IsEmpty()) return FALSE;
    const CString line = CSystemTime::GetCurrentTime().FormatISO8601(TRUE) + "\t" + text + "\r\n";
    return WriteRotatingLog(kLogFolder, m_strTimingLogFile, line, bRestart, static_cast<int>(m_lTimingLogMaxSize));
}

void CSerialSensor::SetTimingLog(BOOL bEnabled, const CString& fileName, long maxSize) {
    CSingleLock lock(&m_TimingLogLock, TRUE);
    const BOOL enabled = bEnabled ? TRUE : FALSE;
    // Name and size are set before the entry below is written, so that it already goes to the new
    // file.
    m_strTimingLogFile = fileName;
    m_lTimingLogMaxSize = maxSize;
    // An entry is written on the first call and on a change; refreshing with the same setting adds
    // none. TimingLog enters the lock a second time on this thread.
    if (!m_bTimingLogSet || enabled != m_bTimingLogEnabled.load()) {
        // The line is written whether the log is being switched on or off.
        m_bTimingLogEnabled = TRUE;
        TimingLog(enabled ? "Start timing log" : "Logging Disabled by user");
    }
    m_bTimingLogSet = TRUE;
    // Sets the wanted state after the entry. Other threads still wait for the lock and test the
    // flag again once they have it.
    m_bTimingLogEnabled = enabled;
}

BOOL CSerialSensor::EnableParameter(long lParameterID, BOOL bEnabled) {
    CXmlParameter* parameter = GetParameters().FindParameter(lParameterID);
    if (parameter == nullptr) return FALSE;
    // A disabled parameter is passed over by PresetResult. An unknown id changes nothing and
    // returns FALSE.
    parameter->SetDisabled(!bEnabled);
    return TRUE;
}

BOOL CSerialSensor::SetParameterUnit(long lParameterID, const CString& unit) {
    CXmlParameter* parameter = GetParameters().FindParameter(lParameterID);
    if (parameter == nullptr) return FALSE;
    parameter->SetUnit(unit);
    return TRUE;
}
