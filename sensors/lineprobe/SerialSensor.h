// CSerialSensor: the generic serial (RS-232/RS-422) sensor of the serial sensor service and the
// base of every serial sensor model. It joins the sensor object (session, record, waits) with the
// serial state machine (port, commands, receive window):
// - it turns the measure times the sensor manager sends into a schedule: the board
//   microcontroller is asked to switch the port's power on early enough, and the sensor's schedule
//   thread starts the state machine's measurement GetMeasureLeadTime ms before the measure time;
// - for a custom format (FormatTypeID 2) it parses every line received in the receive window
//   against the format's message lines into parameter values; models replace ParseDataLine.
//
// Threads: the sensor manager's call thread (through the service lock), the schedule thread, the
// machine thread (timer) and the port's receiver thread (lines). All three of the sensor's own
// threads end in the destructor before anything of the object goes.
//
// Logs (in "SD Card\Logs\SerialSensorService"): <ID>_Timing.txt, <ID>_States.txt and
// <ID>_Comport.txt, each when enabled in "Debug Settings". A sensor ID that would leave that
// folder (a path separator or "..") gets no log files.
#pragma once

#include <atomic>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "sensors/base/InternalProcSensor.h"
#include "sensors/lineprobe/SerialSensorConfig.h"
#include "sensors/lineprobe/SerialStateMachine.h"

class CXmlLayoutSerial;
class CXmlLayoutSerialSensor;
class CXmlLayoutCustomFormat;

// A point parameter of a model's fixed table.
struct SSerialPointRow {
    LONG id;
    const char* descr;
    const char* type;
    const char* unit;
    const char* rangeMin;
    const char* rangeMax;
};

class CSerialSensor : public CInternalProcSensor, public CSerialStateMachine {
public:
    CSerialSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                  CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CSerialSensor() override;

    // ---- sensor object ----
    LONG Init() override;
    LONG GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) override;
    double GetTimeOffset(int position) override;
    BOOL RefreshSensorSettings() override;
    BOOL ScheduleMeasure(const CSystemTime& time) override;
    BOOL StartInitSensor() override;
    BOOL StopSensor() override;
    virtual BOOL SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID);
    virtual long GetMeasureLeadTime();
    virtual long GetProcessingTime();

    // ---- state-machine hooks ----
    BOOL ParseDataLine(const CString& line) override;
    BOOL EnablePower(BOOL bOn, BOOL bReschedule) override;
    BOOL CancelPowerSchedule() override;
    BOOL OnAutoResetOnError() override;
    void OnInitSequenceStarted() override;
    void OnInitSequenceDone() override;
    void OnMeasureStarted() override;
    void OnMeasureIdle() override;
    void OnReadDataStarted() override;
    void OnReadDataDone() override;
    void OnWarmupDone() override;
    void OnUnexpectedEvent(int event, const CString& text) override;
    void OnDiscardingSensorData(const CString& line) override;

    // ---- schedule and power ----
    BOOL SchedulePowerOn(const CSystemTime& time);
    BOOL ScheduleStartMeasure(const CSystemTime& time);
    void CancelSchedule();
    BOOL GetScheduleTimeLeft(long* pMs);
    BOOL GetScheduledStartTime(CSystemTime* pTime);
    BOOL GetPowerOnTime(CSystemTime* pTime);
    void OnScheduledTimer();
    void OnDoStartMeasure();
    void RecoverFromSleep();
    // TRUE when the machine is busy; otherwise *pScheduled (and *pStart) tell the pending start.
    BOOL GetSensorStatus(long* pScheduled, CSystemTime* pStart);
    long GetTransmitDuration(const CString& command);
    BOOL CancelComPortPower();

    // ---- custom format ----
    BOOL SetupCustomFormat(const CXmlLayoutCustomFormat* pFormat);
    BOOL SetPointData(CSensorDataValues* pRecord, int position, const CString& text);
    void ResetParserState();
    void ReportParseError(const CString& line);
    // The value text of a result preset for models: every enabled parameter 0 of its type.
    void PresetResult(BYTE status);

    // ---- logs ----
    BOOL TimingLog(const CString& text, BOOL bRestart = FALSE);
    void SetTimingLog(BOOL bEnabled, const CString& fileName, long maxSize);
    BOOL IsTimingLogEnabled() const { return m_bTimingLogEnabled.load(); }
    // A sensor ID that may name a log file: not empty, no path separator, no "..".
    static BOOL IsSafeLogName(const CString& id);

    BOOL EnableParameter(long lParameterID, BOOL bEnabled);
    BOOL SetParameterUnit(long lParameterID, const CString& unit);

    CSerialSensorConfig* GetSerialConfig() const;
    BOOL IsDataAccepted() const { return m_bDataAccepted; }

protected:
    // Ends the schedule thread, the machine thread and the receiver (idempotent). Every model's
    // destructor that adds threads of its own stops them first; this one runs before any member
    // of the serial sensor goes.
    void StopThreads();
    // A point parameter (no format, enabled) as the measured parameter of its ID; the element set up
    // by an earlier Init stays.
    CXmlParameter* AddMeasuredPoint(LONG id, const CString& descr, const CString& type, const CString& unit,
                                    const CString& rangeMin, const CString& rangeMax);
    void AddMeasuredPoints(std::span<const SSerialPointRow> rows);
    // The end of a complete data message: its parse record becomes the record (the parse state
    // starts again either way). TRUE when the receive phase may end on it ("Use Data" First).
    BOOL AcceptParsedMessage();

    CErrorLog m_SensorLog;
    CXmlLayoutSerial* m_pSerialLayout;

    // Timing log.
    CCriticalSection m_TimingLogLock;
    std::atomic<BOOL> m_bTimingLogEnabled{FALSE};
    BOOL m_bTimingLogSet = FALSE;
    long m_lTimingLogMaxSize = -1;
    CString m_strTimingLogFile;

    // Schedule.
    CCriticalSection m_ScheduleLock;
    BOOL m_bSchedulePending = FALSE;
    CSystemTime m_ScheduledStart;
    CEvent m_ScheduleEvent;
    std::atomic<bool> m_bScheduleThreadRunning{false};
    std::thread m_ScheduleThread;

    // Power records.
    CCriticalSection m_PowerLock;
    CSystemTime m_PowerOnTime;
    BOOL m_bPowerOnScheduled = FALSE;
    CSystemTime m_PowerOffTime;
    BOOL m_bPoweredOff = TRUE;

    CSystemTime m_MeasureTime;
    std::atomic<long> m_lTimeOffsetBase{0};
    long m_lProcessingMargin = 500;
    BOOL m_bFirstMeasure = FALSE;
    long m_lTimeToMeasure = 0;
    BOOL m_bAutoResetOnError = FALSE;
    BOOL m_bSoftStart = FALSE;
    long m_lSoftStartTime = 0;
    BOOL m_bUnregulatedPower = FALSE;

    // Format settings.
    BOOL m_bEscapeSequences = TRUE;
    BOOL m_bAllowInvalidValues = FALSE;
    BOOL m_bTrimStartOfLine = FALSE;

    // Custom-format parser (under the format lock).
    CCriticalSection m_FormatLock;
    std::vector<std::vector<LONG>> m_MessageLines;
    int m_nCurrentLine = 0;
    int m_nPointCounter = 0;
    CSensorDataValues m_ParseRecord;
    BOOL m_bDataAccepted = FALSE;

private:
    void TimerThread();
};
