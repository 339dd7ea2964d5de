// CModemComPort: the base of every modem type of the modem manager. One object per modem entry of
// the communication layout; the modem is its own serial port (CSerialPort). The base adds the
// modem's settings and data-output format, a receive path that cuts the incoming text into CR LF
// lines, power and session handling, a bounded queue of remote command requests, the status
// counters, a text log per modem and the operation thread with its four scheduled operations
// (DeliverModemData, ActivateGPS, UpdateGPS, ManageModem).
//
// Two sets of names: every operation has the name the modem types use and a second name that the
// manager's side uses (CreateFormat/Setup, IsDataOutputEnabled/HasDataOutput, ...). The second
// names are plain forwarders; a modem type overrides the first name only.
//
// Threads: the serial port's receiver thread runs OnReceiveText, ProcessReceiveBuffer and
// OnNewFrame (with the receive lock held); the operation thread runs every device exchange and
// the handlers; the manager's threads call the rest. No lock of this class is held across a wait
// on the device: the delivery lock covers taking a record's text, never its delivery.
//
// Reconfiguration (LoadConfig) builds a new settings object and a fully configured new format and
// swaps both in under the delivery lock; the operation thread then reopens the port.
//
// Stopping: StopModule sets the stop event, which also ends every wait the operation thread is in
// (a device exchange returns FALSE at once), and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "clients/StorageManagerClient.h"
#include "common/ErrorLog.h"
#include "common/GPSData.h"
#include "common/SerialPort.h"
#include "common/StorageObjects.h"
#include "common/SystemTime.h"
#include "components/modem/formats/ModemCounters.h"
#include "components/modem/formats/ModemFormatBase.h"
#include "components/modem/formats/ModemSettings.h"
#include "interfaces/IConfigManager.h"
#include "platform/threads/critsec.h"
#include "platform/threads/sync.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlLayoutCommunication.h"
#include "xmlmodel/XmlSensorInformation.h"

class CModemComPort;

// The seam to the manager's ASCII command handler (types 0 and 60 get one): computes the answer
// of one command line for the asking modem and carries out a reset the command asked for after
// the answer was sent.
class IModemCommandHandler {
public:
    virtual ~IModemCommandHandler() = default;
    // The command's result code; strAnswer is the answer text to send back.
    virtual LONG HandleCommand(CModemComPort* pModem, const CString& strCommand, CString& strAnswer) = 0;
    virtual void DoPendingReset() = 0;
    // The command as it may be logged or echoed: passwords shown as "***".
    virtual CString ShownCommand(const CString& strCommand) { return strCommand; }
};

// The ModemTypeIDs of the layout.
enum : LONG {
    MODEM_TYPE_PLAIN_SERIAL = 0,
    MODEM_TYPE_GTX = 10,
    MODEM_TYPE_GTX_2 = 11,
    MODEM_TYPE_GPS_AIS = 30,
    MODEM_TYPE_AIS_HAX = 31,
    MODEM_TYPE_AIS_TRANSPONDER = 33,
    MODEM_TYPE_GPS = 40,
    MODEM_TYPE_GSM_SMS = 50,
    MODEM_TYPE_IRIDIUM_SBD = 60,
};

class CModemComPort : public CSerialPort {
public:
    // The four scheduled operations, in the order the scheduler looks at them.
    enum Schedule { SCHEDULE_DELIVER_DATA = 0, SCHEDULE_ACTIVATE_GPS, SCHEDULE_UPDATE_GPS, SCHEDULE_MANAGE_MODEM,
                    SCHEDULE_COUNT };
    // Bounds of what comes from outside.
    static constexpr int kMaxCommandRequests = 10;
    static constexpr size_t kMaxUnterminatedText = 16 * 1024;
    // The clock of the scheduler (UTC now); tests set their own before StartModule.
    using Clock = std::function<CSystemTime()>;

    // hErrorLog: the manager's shared "ERL1:" handle (not owned), or NULL.
    explicit CModemComPort(const CString& strModuleName, HANDLE hErrorLog = nullptr);
    // Stops the module (StopModule), then frees the format and the settings.
    ~CModemComPort() override;

    // ---- virtual operations (the types override these names) ----
    using CSerialPort::Open;
    void Close() override;
    // Writes the text unchanged; + its length to "Comport Bytes Transmitted" on success.
    BOOL Transmit(const CString& strText) override;
    void OnReceiveText(const CString& strText) override;
    void OnNullReceived() override {}
    virtual BOOL IsSocketConnection() { return FALSE; }
    virtual BOOL ScheduleGPSUpdate(const CSystemTime& time);
    // A new record of a group is ready: the base schedules DeliverModemData now.
    virtual BOOL HandleNewDataReady(int nGroup);
    // One record's text to the device; the base writes it (Transmit).
    virtual BOOL DeliverModemData(const CString& strText);
    // Runs the oldest command request through the command handler; the result is the answer's
    // (SendCommandAnswer), so an answer the device refused counts as a failed request.
    virtual BOOL HandleCommandRequest();
    virtual BOOL InitializeModule() { return TRUE; }
    virtual BOOL DeinitializeModule() { return TRUE; }
    // Resets the format; FALSE without one.
    virtual BOOL InitializeDataSession();
    virtual BOOL DeinitializeDataSession() { return TRUE; }
    virtual BOOL ManageModem() { return TRUE; }
    virtual BOOL UpdateModemStatus() { return TRUE; }
    virtual BOOL UpdateGPSData() { return FALSE; }
    virtual BOOL ActivateGPS(BOOL /*bActivate*/) { return TRUE; }
    virtual BOOL HandleModemRequest() { return FALSE; }
    // Takes the layout entry: name, port, port mode, GPS-source flag; creates the settings object
    // (CreateSettings) when there is none, builds the format of the entry's data protocol and binds
    // the settings to the configuration manager. FALSE for a missing entry.
    virtual BOOL CreateFormat(CXmlLayoutModem* pModem, const CComInterfacePtr<IConfigManager>& configManager,
                              CStorageManagerClient* pStorageClient);
    virtual void SetCommandHandler(IModemCommandHandler* pHandler);
    // Reads the node configuration into a new settings object and configures a new format with it
    // and the sensor information; swaps both in and has the operation thread reopen an open port.
    virtual BOOL LoadConfig(CXmlSensorInformation* pSensorInfo);
    // Sends a command's answer back: TRUE only when it was delivered. The base sends nothing.
    virtual BOOL SendCommandAnswer(LONG lResult, const CString& strCommand, const CString& strAnswer);
    virtual BOOL HandleTransmission() { return TRUE; }
    virtual BOOL IsDataOutputEnabled();
    virtual BOOL IsGPSEnabled() { return FALSE; }
    virtual BOOL StartGPSSession(BOOL bForce);
    virtual BOOL StartDataSession();
    virtual BOOL EndGPSSession();
    virtual BOOL EndDataSession();
    virtual BOOL OpenPort();
    // Called by the manager's check thread; TRUE ends that thread after this pass.
    virtual BOOL RebootIfLostCommunication() { return FALSE; }
    virtual BOOL GetModemStatus(CModemStatus& status);
    virtual BOOL IsIdle();
    virtual void PrepareForSleep() {}
    virtual void RecoverFromSleep();
    virtual BOOL ExportCollectorSetup(CXmlSensorInformation* pSensorInfo);
    // Cuts the receive buffer into lines (receive lock held).
    virtual void ProcessReceiveBuffer();
    // One received line without CR LF, on the receiver thread with the receive lock held.
    virtual void OnNewFrame(const CString& strLine) = 0;
    // Received text while input is paused.
    virtual void OnRawData(const CString& /*strText*/) {}
    virtual BOOL TransmitBytes(const BYTE* pBytes, long lCount);
    // A new settings object of the type's own settings class (the base: CModemSettings).
    virtual CModemSettings* CreateSettings();
    // The longest message the device takes in one piece (the Iridium 340 characters); 0: no limit.
    // The command handler cuts long answers to fit.
    virtual LONG GetMessageSizeLimit() { return 0; }

    // ---- second names (forwarders; never overridden) ----
    BOOL Setup(CXmlLayoutModem* pModem, const CComInterfacePtr<IConfigManager>& configManager,
               CStorageManagerClient* pStorageClient) { return CreateFormat(pModem, configManager, pStorageClient); }
    BOOL HasDataOutput() { return IsDataOutputEnabled(); }
    BOOL NewDataReady(int nGroup) { return HandleNewDataReady(nGroup); }
    void NotifyNewRecord(int nGroup) { OnNewRecordAdded(nGroup); }
    BOOL CheckModem() { return RebootIfLostCommunication(); }
    BOOL SendResponse(LONG lResult, const CString& strCommand, const CString& strAnswer) {
        return SendCommandAnswer(lResult, strCommand, strAnswer);
    }
    BOOL UsesSocketConnection() { return IsSocketConnection(); }
    BOOL WriteText(const CString& strText) { return Transmit(strText); }
    BOOL WriteRaw(const BYTE* pBytes, long lCount) { return TransmitBytes(pBytes, lCount); }
    BOOL Open() { return OpenPort(); }
    int ClearCommandQueue() { return ClearCommandRequests(); }

    // ---- module and thread ----
    BOOL StartModule();
    // Closes the port, ends every wait of the operation thread and joins it. FALSE (and an error
    // line) when the thread did not end within 30000 ms; it is joined all the same.
    BOOL StopModule();

    // ---- state ----
    BOOL IsPortOpen();
    BOOL IsPowerOn();
    BOOL IsGPSSessionActive();
    BOOL IsDataSessionActive();
    BOOL IsGpsSource();
    // The operation text; returns the busy flag.
    BOOL GetOperationState(CString& strText);
    BOOL SetPower(BOOL bOn);
    void PauseInput();
    void ResumeInput();
    void ClearReceiveBuffer();
    void OnNewRecordAdded(int nGroup);

    // ---- command requests ----
    void CommandRequest(const CString& strText);
    // The number still queued, -1 when the queue was empty.
    int GetNextCommandRequest(CString& strText);
    int ClearCommandRequests();
    IModemCommandHandler* GetCommandHandler();
    // A command text as it may be logged or echoed: its password shown as "***" by the handler.
    CString ShownCommand(const CString& strCommand);

    // ---- records and device information ----
    BOOL GetLastDataRecord(int nGroup, CString& strText);
    BOOL GetRecordFromHistory(LONG lIndex, CString& strText);
    BOOL ClearRecordHistory();
    BOOL SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                       CString strProductName, CString strDescription, CString strGeographicPosition,
                       CString strLocation, CString strOwner, CString strReference, CString strVerticalPosition);
    BOOL GetCollectorConnectionText(CString& strText);
    // TRUE when the modem has a data-output format.
    BOOL HasFormat();
    // The format's device and site texts ("" without a format).
    CString GetDeviceInfoText();
    CString GetSiteInfoText();

    // ---- modem log ----
    void SetModemLog(BOOL bEnable, const CString& strFileName, long lMaxSize);
    BOOL WriteModemLog(const CString& strText, BOOL bTimeStamp = TRUE, BOOL bRestart = FALSE);

    // ---- schedules ----
    BOOL ScheduleDeliverModemData(const CSystemTime& time, BOOL bEnable);
    BOOL ScheduleActivateGPS(const CSystemTime& time, BOOL bEnable);
    // FALSE and nothing changes while IsGPSEnabled is FALSE.
    BOOL ScheduleUpdateGPS(const CSystemTime& time, BOOL bEnable);
    BOOL ScheduleManageModem(const CSystemTime& time, BOOL bEnable);
    BOOL GetDeliverModemDataTime(CSystemTime& time);
    BOOL GetActivateGPSTime(CSystemTime& time);
    BOOL GetUpdateGPSTime(CSystemTime& time);
    BOOL GetManageModemTime(CSystemTime& time);
    // FALSE while an operation runs; else found = any schedule enabled, time = the earliest.
    BOOL GetNextScheduledTime(BOOL* pbFound, CSystemTime* pTime);
    void SignalScheduleChanged();

    // ---- the rest the manager and the types use ----
    // The record-frequency limit: with the limit on, records 1, N+1, 2N+1 ... of denominator N are
    // delivered (N below 1 counts as 1); without it every record.
    static BOOL IsRecordDelivered(LONG lRecordNumber, BOOL bLimit, LONG lDenominator);
    // TRUE for the GPS-capable types (10, 11, 20, 21, 22, 30..33) and data protocol 51.
    static BOOL IsGpsSourceModem(CXmlLayoutModem* pModem);
    // The GPS-updated event the manager shares among its modems (not owned).
    void SetGpsUpdatedEvent(CEvent* pEvent) { m_pGpsUpdatedEvent = pEvent; }
    CModemCounters& GetCounters() { return m_Counters; }
    // A copy of the last GPS fix, under the GPS lock.
    void GetGPSData(CGPSData* pData);
    const CString& GetModemName() const { return m_strModemName; }
    LONG GetComPortNumber() const { return m_lComPort; }
    // The settings in use (shared: a reconfiguration swaps in a new object); may be empty.
    std::shared_ptr<CModemSettings> GetSettings();
    CErrorLog& GetErrorLog() { return m_ErrorLog; }
    // The scheduler's clock (UTC now unless a test set another); set before StartModule.
    void SetClock(Clock clock);
    CSystemTime Now();
    // The time-out of the operation thread's last wait (INFINITE when none), for tests.
    DWORD GetLastWaitTimeout() const { return m_dwLastWaitTimeout.load(); }

protected:
    // The receive path's lock: while it is held no received text is being handled, and text read
    // meanwhile waits. A command marks itself pending under it, so that text read before the
    // command was handled as before it and never answers it.
    CCriticalSection& ReceivePathLock() { return m_ReceiveLock; }
    // Sets the busy flag and operation text; sets "__ModemStatusChanged__".
    void SetOperationState(BOOL bBusy, const CString& strText);
    // Sets "__ModemStatusChanged__" alone.
    void SignalStatusChanged() { m_StatusChangedEvent.SetEvent(); }
    // A status report of the given lines: the name is the settings' node description, the state
    // the current operation text; the lines replace the old ones. FALSE without settings.
    using StatusItems = std::vector<std::pair<const char*, CString>>;
    BOOL FillModemStatus(CModemStatus& status, const StatusItems& items);
    // A counter as "%d".
    CString CounterText(int nCounter);
    // The base's LoadConfig for a type that adds nothing to it but its error lines (method
    // "LoadConfig()"): "pConfig is NULL" without settings, "LoadConfig failed" when it fails.
    BOOL LoadBaseConfig(CXmlSensorInformation* pSensorInfo);
    // Waits for one of the events (and the stop request) at most dwTimeout ms: the index of the
    // event, or -1 for the stop request, the time-out or a failed wait.
    int WaitForEvents(std::initializer_list<HANDLE> events, DWORD dwTimeout);
    // TRUE once StopModule asked the thread to end.
    BOOL IsStopRequested();
    // Signals between the receive path and a device exchange, within this process: bits the
    // receive path sets (auto-reset) and an exchange waits for. Cheaper than events on the reply
    // path of every command. A stop of the module ends every wait.
    void SetSignals(unsigned bits);
    void ResetSignals(unsigned bits);
    // Takes and returns the lowest of the bits that is set; 0 after the time-out or on a stop.
    unsigned WaitForSignals(unsigned bits, DWORD dwTimeout);
    // Sets the modem-request or command-request event of the operation thread.
    void SignalModemRequest() { m_ModemRequestEvent.SetEvent(); }
    void SignalCommandRequest() { m_CommandRequestEvent.SetEvent(); }
    // The receive buffer (receive lock held by the caller).
    CString& ReceiveBuffer() { return m_strReceiveBuffer; }
    // Takes the first CR LF line off the receive buffer (receive lock held); FALSE when none is
    // complete.
    BOOL TakeNextLine(CString& strLine);
    // The format in use; call only with the delivery lock held.
    CModemFormatBase* FormatLocked() { return m_pFormat.get(); }
    CCriticalSection& DeliveryLock() { return m_DeliveryLock; }

    // Handlers of the operation thread.
    void OnInitializeModule();
    void OnDeinitializeModule();
    void OnInitializeDataSession();
    void OnDeinitializeDataSession();
    void OnUpdateModemStatus();
    void OnActivateGPS();
    void OnNewDataReady(int nGroup);
    void OnDeliverModemData();
    void OnManageModem();
    void OnUpdateGPS();
    void OnModemRequest();
    void OnCommandRequest();
    // Runs the due schedules once; TRUE and the ms to the next one, FALSE when none is left.
    BOOL RunDueOperations(DWORD& dwTimeout);

    CString m_strModemName;
    LONG m_lComPort = -1;
    BOOL m_bRS422 = FALSE;
    BOOL m_bDtrDsr = FALSE;
    CErrorLog m_ErrorLog;
    CModemCounters m_Counters;
    CGPSData m_GPSData;
    CCriticalSection m_GPSLock;
    CEvent* m_pGpsUpdatedEvent = nullptr;

private:
    struct ScheduleEntry {
        CSystemTime time;
        BOOL enabled = FALSE;
    };
    BOOL SetSchedule(int nSchedule, const CSystemTime& time, BOOL bEnable);
    BOOL GetSchedule(int nSchedule, CSystemTime& time);
    void OperationThread();
    // The common run of a handler: busy text, log lines, error count and line on FALSE.
    struct HandlerTexts;
    void RunHandler(const HandlerTexts& texts, const std::function<BOOL()>& operation);
    // Closes and reopens the port after a reconfiguration (operation thread).
    void ReopenAfterReconfiguration();
    BOOL IsSafeModemName() const;
    // A starting session's port: TRUE when it is open or opens; else an error line of the method
    // and the session's flag cleared.
    BOOL OpenPortForSession(BOOL CModemComPort::*pSessionFlag, const char* pszMethod);
    // Clears the three new-record flags and events (a data session starts or ends).
    void ClearNewRecords();
    // The format for a record access (delivery lock held); NULL, with the error line of the
    // method, without a format or settings.
    CModemFormatBase* FormatForRecordAccess(const char* pszMethod);

    // Settings and format: swapped together under the delivery lock.
    CCriticalSection m_DeliveryLock;
    std::shared_ptr<CModemSettings> m_pSettings;
    std::unique_ptr<CModemFormatBase> m_pFormat;
    CComInterfacePtr<IConfigManager> m_ConfigManager;
    CStorageManagerClient* m_pStorageClient = nullptr;
    LONG m_lDataProtocol = -1;
    CString m_DeviceInfo[10];
    BOOL m_bHaveDeviceInfo = FALSE;

    // Receive path.
    CCriticalSection m_ReceiveLock;
    CString m_strReceiveBuffer;
    BOOL m_bInputPaused = FALSE;
    BOOL m_bReceiveOverflowReported = FALSE;

    // New records and operation events.
    CEvent m_NewRecordEvents[3];
    std::atomic<bool> m_bNewRecord[3]{};
    CEvent m_StartDataSessionEvent;
    CEvent m_EndDataSessionEvent;
    CEvent m_UpdateModemStatusEvent;
    CEvent m_StopEvent;         // manual reset: seen by every wait of the operation thread
    CEvent m_ThreadEndedEvent;  // manual reset
    CEvent m_ModemRequestEvent;
    CEvent m_CommandRequestEvent;
    CEvent m_ScheduleChangedEvent;
    CEvent m_StatusChangedEvent;

    // Opening and closing the port, one at a time: the module's start opens it on the operation
    // thread while the manager may start a session (which opens it too) on its own. The port has
    // one holder at a time, so two opens at once fail one another. Taken before m_StateLock.
    CCriticalSection m_PortOpenLock;

    // State.
    CCriticalSection m_StateLock;
    BOOL m_bPortOpen = FALSE;
    BOOL m_bPowerOn = FALSE;
    BOOL m_bBusy = FALSE;
    BOOL m_bThreadWaiting = FALSE;
    CString m_strOperation = "Idle";
    BOOL m_bGpsSource = FALSE;
    BOOL m_bGPSSession = FALSE;
    BOOL m_bDataSession = FALSE;
    std::atomic<bool> m_bReopenPort{false};

    // Command requests.
    CCriticalSection m_CommandLock;
    std::deque<CString> m_CommandRequests;
    std::atomic<IModemCommandHandler*> m_pCommandHandler{nullptr};

    // Schedules.
    CCriticalSection m_ScheduleLock;
    ScheduleEntry m_Schedules[SCHEDULE_COUNT];
    Clock m_Clock;
    std::atomic<DWORD> m_dwLastWaitTimeout{INFINITE};

    // Signals of the exchanges; kSignalStop is set by StopModule and cleared by StartModule.
    static constexpr unsigned kSignalStop = 1u << 31;
    std::mutex m_SignalLock;
    std::condition_variable m_SignalChanged;
    unsigned m_uSignals = 0;

    // Thread.
    std::mutex m_ThreadLock;  // around m_Thread (never held to join)
    std::thread m_Thread;

    // Modem log.
    CCriticalSection m_LogLock;
    BOOL m_bModemLogEnabled = FALSE;
    CString m_strModemLogFile = "ModemLog.txt";
    long m_lModemLogMaxSize = -1;
};

// The factory the manager calls: a new modem of the ModemTypeID (owned by the caller), NULL for a
// type that has no class yet ("Undefined modem"). hErrorLog is the manager's shared "ERL1:" handle.
CModemComPort* CreateModemOfType(LONG lModemTypeID, HANDLE hErrorLog);
// Adds or replaces the maker of a ModemTypeID (the manager's own types, a test's scripted modem); an
// empty maker removes the registration and brings back the built-in type of that ID.
using ModemMaker = std::function<CModemComPort*(HANDLE hErrorLog)>;
void RegisterModemType(LONG lModemTypeID, ModemMaker maker);
