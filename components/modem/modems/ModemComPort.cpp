// The modem base: configuration, receive path, sessions, command requests, record access,
// status and the modem log. The operation thread and the scheduler are in ModemOperation.cpp.
#include "components/modem/modems/ModemComPort.h"

#include "common/FileUtils.h"
#include "components/modem/formats/ModemFormatFactory.h"

namespace {

// Both text logs of a modem share this folder: the constructor passes it to the serial port for
// the comport log, and WriteModemLog uses it for the modem log.
const char* const kModemLogFolder = "SD Card\\Logs\\ModemManager";

}  // namespace

// The stop and thread-ended events are manual-reset, so they stay set for later waits too. The
// status event is auto-reset and named, so modem objects that create it share one event, and
// setting it does not tell which modem changed.
CModemComPort::CModemComPort(const CString& strModuleName, HANDLE hErrorLog)
    : m_ErrorLog(strModuleName, "CModemComPort", hErrorLog),
      m_StopEvent(FALSE, TRUE),
      m_ThreadEndedEvent(FALSE, TRUE),
      m_StatusChangedEvent(FALSE, FALSE, "__ModemStatusChanged__") {
    m_ErrorLog.Open(hErrorLog);
    m_Counters.Reset();
    m_GPSData.Reset();
    // The schedules start disabled by ScheduleEntry's own default. The time set here is the same
    // default time that EndGPSSession writes when it turns a schedule off.
    for (auto& schedule : m_Schedules) schedule.time = CSystemTime::GetDefaultTime();
    SetComportLogFolder(kModemLogFolder);
}

CModemComPort::~CModemComPort() {
    // The types stop the module in their own destructors (their overrides must not run on a
    // half-destroyed object); this catches a type that did not.
    StopModule();
    // The serial port's Close is called directly, without the log line and the flag change that
    // this class's own Close adds.
    CSerialPort::Close();
}

// ---- port ----

void CModemComPort::Close() {
    // ReopenAfterReconfiguration already holds this lock when it calls here, so it must stay a
    // lock the same thread can take twice. The state lock is taken after it, further down; the
    // reverse order could deadlock with OpenPort.
    CSingleLock portLock(&m_PortOpenLock, TRUE);
    CString line;
    line.Format("Close(%ld)\r\n", GetOpenPort());
    WriteModemLog(line);
    CSerialPort::Close();
    CSingleLock lock(&m_StateLock, TRUE);
    m_bPortOpen = FALSE;
}

BOOL CModemComPort::Transmit(const CString& strText) {
    const BOOL ok = CSerialPort::Transmit(strText);
    if (ok) m_Counters.Add(CModemCounters::COMPORT_BYTES_TRANSMITTED, static_cast<DWORD>(strText.GetLength()));
    return ok;
}

BOOL CModemComPort::TransmitBytes(const BYTE* pBytes, long lCount) {
    if (pBytes == nullptr || lCount <= 0) return FALSE;
    const long written = WriteBytes(pBytes, lCount);
    // A short write is a failure and adds nothing to the counter: if WriteBytes returns 60 for a
    // count of 100, the result is FALSE and the transmitted total stays as it was.
    if (written != lCount) return FALSE;
    m_Counters.Add(CModemCounters::COMPORT_BYTES_TRANSMITTED, static_cast<DWORD>(lCount));
    return TRUE;
}

BOOL CModemComPort::OpenPort() {
    CSingleLock portLock(&m_PortOpenLock, TRUE);
    std::shared_ptr<CModemSettings> settings = GetSettings();
    // Settings exist only after CreateFormat, so a modem that was never set up cannot open its
    // port.
    if (!settings) return FALSE;
    CString line;
    line.Format("Open(%d,%d,%d,%d,%d,%d,%d,0,%d)\r\n", m_lComPort, settings->m_lBaudRate,
                settings->m_lDataBits, settings->m_lStopBits, settings->m_lParity, settings->m_lFlowControl,
                m_bRS422, m_bDtrDsr);
    WriteModemLog(line);
    const BOOL ok = CSerialPort::Open(m_lComPort, settings->m_lBaudRate, static_cast<BYTE>(settings->m_lDataBits),
                                      settings->m_lStopBits, settings->m_lParity, settings->m_lFlowControl, m_bRS422,
                                      settings->m_bWakeUpFromSleep, m_bDtrDsr);
    if (ok) {
        // The state lock covers the flag alone and not the open itself. Otherwise threads that
        // merely ask IsPortOpen or IsPowerOn would hang for as long as the driver takes.
        CSingleLock lock(&m_StateLock, TRUE);
        m_bPortOpen = TRUE;
    } else {
        WriteModemLog("Open port failed\r\n");
    }
    return ok;
}

BOOL CModemComPort::SetPower(BOOL bOn) {
    WriteModemLog(bOn ? "Enable Power\r\n" : "Disable Power\r\n");
    CSingleLock lock(&m_StateLock, TRUE);
    const BOOL ok = SetPortPower(m_lComPort, bOn);
    m_bPowerOn = bOn;
    return ok;
}

// ---- state ----

BOOL CModemComPort::IsPortOpen() { CSingleLock l(&m_StateLock, TRUE); return m_bPortOpen; }
BOOL CModemComPort::IsPowerOn() { CSingleLock l(&m_StateLock, TRUE); return m_bPowerOn; }
BOOL CModemComPort::IsGPSSessionActive() { CSingleLock l(&m_StateLock, TRUE); return m_bGPSSession; }
BOOL CModemComPort::IsDataSessionActive() { CSingleLock l(&m_StateLock, TRUE); return m_bDataSession; }
BOOL CModemComPort::IsGpsSource() { CSingleLock l(&m_StateLock, TRUE); return m_bGpsSource; }
BOOL CModemComPort::IsIdle() { CSingleLock l(&m_StateLock, TRUE); return m_bThreadWaiting; }

BOOL CModemComPort::GetOperationState(CString& strText) {
    CSingleLock lock(&m_StateLock, TRUE);
    // Text and busy flag are copied under one lock, so a caller never pairs the text of one
    // operation with the flag of another.
    strText = m_strOperation;
    return m_bBusy;
}

void CModemComPort::SetOperationState(BOOL bBusy, const CString& strText) {
    {
        CSingleLock lock(&m_StateLock, TRUE);
        m_bBusy = bBusy;
        m_strOperation = strText;
    }
    // The event is set after the inner block has released the state lock, so a thread it wakes can
    // read the new state without first blocking on this one.
    m_StatusChangedEvent.SetEvent();
}

// ---- configuration ----

CModemSettings* CModemComPort::CreateSettings() { return new CModemSettings(); }

// The type decides first, and the data protocol counts only for types not in the list: type 30 is
// a source with any protocol, while type 40 is one with protocol 51 but not with protocol 50.
BOOL CModemComPort::IsGpsSourceModem(CXmlLayoutModem* pModem) {
    if (pModem == nullptr) return FALSE;
    switch (pModem->m_ModemTypeID.GetInt()) {
        case 10: case 11: case 20: case 21: case 22: case 30: case 31: case 32: case 33:
            return TRUE;
        default:
            return pModem->m_DataProtocolID.GetInt() == 51 ? TRUE : FALSE;
    }
}

// The new settings and format are built and bound before the delivery lock is taken, then stored
// together, so a reader under that lock sees the old pair or the new one. The result is that of
// Attach alone: both objects are stored even when the binding failed, and the format may be null.
// LoadConfig relies on the members set here.
BOOL CModemComPort::CreateFormat(CXmlLayoutModem* pModem, const CComInterfacePtr<IConfigManager>& configManager,
                                 CStorageManagerClient* pStorageClient) {
    if (pModem == nullptr) return FALSE;
    std::shared_ptr<CModemSettings> settings(CreateSettings());
    if (!settings) return FALSE;
    // Product number "A100" and serial number "77" give "A100-77". The name binds the settings to
    // their configuration, forms the log file names and goes into the collector export.
    m_strModemName.Format("%s-%s", pModem->m_ProductNumber.GetValue().GetString(),
                          pModem->m_SerialNumber.GetValue().GetString());
    m_lComPort = pModem->m_ComPort.GetInt();
    // Mode 3 selects RS422 and mode 2 DTR/DSR. Any other value leaves both flags off, and they are
    // never on together.
    m_bRS422 = pModem->m_ComPortModeID.GetInt() == 3 ? TRUE : FALSE;
    m_bDtrDsr = pModem->m_ComPortModeID.GetInt() == 2 ? TRUE : FALSE;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        m_bGpsSource = IsGpsSourceModem(pModem);
    }
    m_lDataProtocol = pModem->m_DataProtocolID.GetInt();
    m_ConfigManager = configManager;
    m_pStorageClient = pStorageClient;
    std::unique_ptr<CModemFormatBase> format(CreateModemFormat(m_lDataProtocol, pStorageClient));
    const BOOL bound = settings->Attach(configManager, m_strModemName, m_lComPort);
    CSingleLock lock(&m_DeliveryLock, TRUE);
    m_pSettings = std::move(settings);
    m_pFormat = std::move(format);
    return bound;
}

void CModemComPort::SetCommandHandler(IModemCommandHandler* pHandler) { m_pCommandHandler.store(pHandler); }
IModemCommandHandler* CModemComPort::GetCommandHandler() { return m_pCommandHandler.load(); }

std::shared_ptr<CModemSettings> CModemComPort::GetSettings() {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    // The copied pointer keeps the object alive when LoadConfig swaps in a new one meanwhile. Take
    // one copy per operation and read all values from it; two calls can return two different
    // objects.
    return m_pSettings;
}

// The name becomes part of two log file names, so text that could change the path is refused:
// "A100-77" passes, "A/B-77" and "A..B-77" do not. After CreateFormat the name holds at least the
// "-", so the empty case means the modem was not set up.
BOOL CModemComPort::IsSafeModemName() const {
    if (m_strModemName.IsEmpty()) return FALSE;
    return m_strModemName.FindOneOf("\\/:") < 0 && m_strModemName.Find("..") < 0 ? TRUE : FALSE;
}

BOOL CModemComPort::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    WriteModemLog("LoadConfig\r\n");
    // The settings double as the sign that CreateFormat has run. Without it, the configuration
    // manager, name and protocol used below would not be set.
    if (!GetSettings()) return FALSE;
    const char* const method = "LoadConfig(CXmlSensorInformation*)";
    std::shared_ptr<CModemSettings> settings(CreateSettings());
    if (!settings) return FALSE;
    settings->Attach(m_ConfigManager, m_strModemName, m_lComPort);
    if (settings->LoadConfig() != 0) {
        // The settings in use stay (a node that cannot be read leaves the modem as it was).
        m_ErrorLog.LogDeepError(method, "Error", "LoadConfig failed");
        WriteModemLog("LoadConfig failed\r\n");
        return FALSE;
    }
    // From here on, a failure concerns the format alone. The new settings are still swapped in and
    // the logs and the port still follow them, while the caller gets FALSE.
    BOOL result = TRUE;
    std::unique_ptr<CModemFormatBase> format(CreateModemFormat(m_lDataProtocol, m_pStorageClient));
    if (format) {
        // The mapped parameters are set only once the format has accepted its settings, so at most
        // one of the two error lines is written.
        if (!format->SetConfig(settings.get())) {
            m_ErrorLog.LogDeepError(method, "Error", "Failed to set format config");
            result = FALSE;
        } else if (!format->SetMappedParametersMetaData(pSensorInfo)) {
            m_ErrorLog.LogDeepError(method, "Error", "SetMappedParametersMetaData Failed");
            result = FALSE;
        }
    }
    {
        CSingleLock lock(&m_DeliveryLock, TRUE);
        // A new format knows nothing of an earlier SetDeviceInfo call, so the stored texts are
        // given to it before it goes into use. SetDeviceInfo takes the same lock, so a change
        // cannot slip in between this step and the swap and be lost.
        if (format && m_bHaveDeviceInfo) {
            format->SetDeviceInfo(m_DeviceInfo[0], m_DeviceInfo[1], m_DeviceInfo[2], m_DeviceInfo[3], m_DeviceInfo[4],
                                  m_DeviceInfo[5], m_DeviceInfo[6], m_DeviceInfo[7], m_DeviceInfo[8],
                                  m_DeviceInfo[9]);
        }
        m_pSettings = settings;
        // A format that could not be configured is not put in the place of a working one.
        if (result || !m_pFormat) m_pFormat = std::move(format);
    }
    // A FALSE here is passed on as well, so a reload that finds the debug log disabled also
    // switches running logs off.
    const BOOL logs = settings->m_bDebugLogEnabled && IsSafeModemName();
    StartComportLog(logs, "ComportLog_" + m_strModemName + ".txt", settings->m_lLogFilesMaxSize);
    SetModemLog(logs, "ModemLog_" + m_strModemName + ".txt", settings->m_lLogFilesMaxSize);
    if (IsPortOpen()) {
        // The operation thread reopens the port with the new line settings.
        m_bReopenPort.store(true);
        SignalScheduleChanged();
    }
    if (!result) WriteModemLog("LoadConfig failed\r\n");
    return result;
}

BOOL CModemComPort::LoadBaseConfig(CXmlSensorInformation* pSensorInfo) {
    if (!GetSettings()) {
        m_ErrorLog.LogDeepError("LoadConfig()", "Error", "pConfig is NULL");
        return FALSE;
    }
    // The qualified name bypasses the virtual call. A modem type calls this method from its own
    // LoadConfig override, and a virtual call would lead back into that override without end.
    if (!CModemComPort::LoadConfig(pSensorInfo)) {
        m_ErrorLog.LogDeepError("LoadConfig()", "Error", "LoadConfig failed");
        return FALSE;
    }
    return TRUE;
}

void CModemComPort::ReopenAfterReconfiguration() {
    // Held across both the close and the open, so that a session starting on another thread cannot
    // find the port closed in between and open it itself.
    CSingleLock portLock(&m_PortOpenLock, TRUE);
    // The port may have been closed since LoadConfig asked for the reopening; it then stays
    // closed.
    if (!IsPortOpen()) return;
    Close();
    if (!OpenPort()) {
        WriteModemLog("Failed to open comport\r\n");
        m_ErrorLog.LogDeepError("LoadConfig(CXmlSensorInformation*)", "Error", "Failed to open comport");
    }
}

BOOL CModemComPort::SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                                  CString strProductName, CString strDescription, CString strGeographicPosition,
                                  CString strLocation, CString strOwner, CString strReference,
                                  CString strVerticalPosition) {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    // The order has to match the parameters of the format's SetDeviceInfo, because LoadConfig
    // later passes the stored texts by index, 0 for the configuration ID up to 9 for the vertical
    // position.
    const CString texts[10] = {strConfigID, strProductNumber, strSerialNumber, strProductName, strDescription,
                               strGeographicPosition, strLocation, strOwner, strReference, strVerticalPosition};
    for (int i = 0; i < 10; ++i) m_DeviceInfo[i] = texts[i];
    m_bHaveDeviceInfo = TRUE;
    // Without a format the texts are only kept, which counts as success; LoadConfig hands them to
    // the next format.
    if (!m_pFormat) return TRUE;
    return m_pFormat->SetDeviceInfo(strConfigID, strProductNumber, strSerialNumber, strProductName, strDescription,
                                    strGeographicPosition, strLocation, strOwner, strReference, strVerticalPosition);
}

BOOL CModemComPort::IsDataOutputEnabled() {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    return m_pFormat ? m_pFormat->IsDataOutputEnabled() : FALSE;
}

BOOL CModemComPort::HasFormat() {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    return m_pFormat ? TRUE : FALSE;
}

CString CModemComPort::GetDeviceInfoText() {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    return m_pFormat ? m_pFormat->GetDeviceInfoText() : CString();
}

CString CModemComPort::GetSiteInfoText() {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    return m_pFormat ? m_pFormat->GetSiteInfoText() : CString();
}

BOOL CModemComPort::GetCollectorConnectionText(CString& strText) {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    if (!m_pFormat) return FALSE;
    strText = m_pFormat->GetLastConnectionDocument();
    return TRUE;
}

// ---- sessions ----

BOOL CModemComPort::StartGPSSession(BOOL /*bForce*/) {
    if (!IsGPSEnabled()) return FALSE;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        // The flag is set before the port opens, and OpenPortForSession takes it back if the open
        // fails. A caller that gets FALSE from there has nothing to undo.
        m_bGPSSession = TRUE;
    }
    WriteModemLog("Start GPS Session()\r\n");
    return OpenPortForSession(&CModemComPort::m_bGPSSession, "StartGPSSession()");
}

// The member pointer says which session is starting, so GPS and data sessions share one failure
// path. A failed GPS start clears m_bGPSSession and leaves a running data session's flag alone.
BOOL CModemComPort::OpenPortForSession(BOOL CModemComPort::*pSessionFlag, const char* pszMethod) {
    {
        // An open in progress on the operation thread finishes first; the port is then found open.
        CSingleLock portLock(&m_PortOpenLock, TRUE);
        // A port that the other session or the module's start has opened is shared as it is, with
        // no second open.
        if (IsPortOpen() || OpenPort()) return TRUE;
    }
    m_ErrorLog.LogDeepError(pszMethod, "Error", "Failed to open comport");
    CSingleLock lock(&m_StateLock, TRUE);
    this->*pSessionFlag = FALSE;
    return FALSE;
}

BOOL CModemComPort::EndGPSSession() {
    {
        CSingleLock lock(&m_StateLock, TRUE);
        m_bGPSSession = FALSE;
    }
    WriteModemLog("End GPS Session()\r\n");
    // SetSchedule is used directly because ScheduleUpdateGPS changes nothing while IsGPSEnabled is
    // FALSE, and the schedule must end in that case too. The port is left open, as a data session
    // may still need it.
    SetSchedule(SCHEDULE_UPDATE_GPS, CSystemTime::GetDefaultTime(), FALSE);
    SetSchedule(SCHEDULE_ACTIVATE_GPS, CSystemTime::GetDefaultTime(), FALSE);
    m_UpdateModemStatusEvent.SetEvent();
    return TRUE;
}

void CModemComPort::ClearNewRecords() {
    for (int g = 0; g < 3; ++g) {
        m_bNewRecord[g].store(false);
        m_NewRecordEvents[g].ResetEvent();
    }
}

BOOL CModemComPort::StartDataSession() {
    if (!IsDataOutputEnabled()) return FALSE;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        // A second start is a success without effect: the new-record flags of the running session
        // are kept and the start event is not set again.
        if (m_bDataSession) return TRUE;
        // Leftovers are cleared in the same locked block that sets the flag. OnNewRecordAdded
        // accepts records only once it sees the flag, so a record of the new session cannot be
        // wiped here.
        ClearNewRecords();
        m_bDataSession = TRUE;
    }
    WriteModemLog("Start Data Session()\r\n");
    if (!OpenPortForSession(&CModemComPort::m_bDataSession, "StartDataSession()")) return FALSE;
    // Set only once the port is open, so the operation thread does not begin the session on a
    // closed port.
    m_StartDataSessionEvent.SetEvent();
    return TRUE;
}

BOOL CModemComPort::EndDataSession() {
    {
        CSingleLock lock(&m_StateLock, TRUE);
        if (!m_bDataSession) return TRUE;
        m_bDataSession = FALSE;
        ClearNewRecords();
    }
    WriteModemLog("End Data Session()\r\n");
    // Delivery is switched off before the end event is set, so that no delivery is still scheduled
    // when the operation thread handles the end.
    SetSchedule(SCHEDULE_DELIVER_DATA, CSystemTime::GetDefaultTime(), FALSE);
    SetSchedule(SCHEDULE_MANAGE_MODEM, Now(), FALSE);
    m_EndDataSessionEvent.SetEvent();
    return TRUE;
}

void CModemComPort::OnNewRecordAdded(int nGroup) {
    // The group is an index into arrays of three, so this check must come before any use of it.
    if (nGroup < 0 || nGroup > 2) return;
    std::shared_ptr<CModemSettings> settings = GetSettings();
    if (!settings) return;
    // An index of -1 accepts all groups. With index 1, a record of group 1 passes and those of
    // groups 0 and 2 are ignored.
    if (settings->m_lRecorderGroupIndex != nGroup && settings->m_lRecorderGroupIndex != -1) return;
    if (!IsDataSessionActive()) return;
    // The flag goes first, so a thread woken by the event finds it already set.
    m_bNewRecord[nGroup].store(true);
    m_NewRecordEvents[nGroup].SetEvent();
}

BOOL CModemComPort::InitializeDataSession() {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    if (!m_pFormat) return FALSE;
    m_pFormat->Reset();
    return TRUE;
}

BOOL CModemComPort::ScheduleGPSUpdate(const CSystemTime& time) { return ScheduleUpdateGPS(time, TRUE); }

BOOL CModemComPort::HandleNewDataReady(int /*nGroup*/) {
    ScheduleDeliverModemData(Now(), TRUE);
    return TRUE;
}

BOOL CModemComPort::DeliverModemData(const CString& strText) { return Transmit(strText); }

void CModemComPort::RecoverFromSleep() { SignalScheduleChanged(); }

// ---- receive path ----

void CModemComPort::PauseInput() {
    CSingleLock lock(&m_ReceiveLock, TRUE);
    m_strReceiveBuffer.Empty();
    m_bInputPaused = TRUE;
}

void CModemComPort::ResumeInput() {
    CSingleLock lock(&m_ReceiveLock, TRUE);
    m_strReceiveBuffer.Empty();
    m_bInputPaused = FALSE;
}

void CModemComPort::ClearReceiveBuffer() {
    CSingleLock lock(&m_ReceiveLock, TRUE);
    m_strReceiveBuffer.Empty();
}

void CModemComPort::OnReceiveText(const CString& strText) {
    CSingleLock lock(&m_ReceiveLock, TRUE);
    if (m_bInputPaused) {
        // Raw text is passed on with the lock released, whereas OnNewFrame runs with it held. It
        // is neither buffered nor added to the received-bytes counter here.
        lock.Unlock();
        OnRawData(strText);
        return;
    }
    m_Counters.Add(CModemCounters::COMPORT_BYTES_RECEIVED, static_cast<DWORD>(strText.GetLength()));
    if (strText.IsEmpty()) return;
    m_strReceiveBuffer += strText;
    ProcessReceiveBuffer();
    // A peer that never ends its text must not grow the buffer without end: the first
    // kMaxUnterminatedText characters are kept (a later CR LF still ends that line).
    if (static_cast<size_t>(m_strReceiveBuffer.GetLength()) > kMaxUnterminatedText) {
        // The limit applies to what is left after complete lines were taken. Of 20000 characters
        // without CR LF the first 16384 stay and 3616 are dropped; a CR LF arriving next then ends
        // a line of 16384 characters. The warning is written once until TakeNextLine has taken a
        // line.
        m_strReceiveBuffer = m_strReceiveBuffer.Left(static_cast<int>(kMaxUnterminatedText));
        if (!m_bReceiveOverflowReported) {
            m_bReceiveOverflowReported = TRUE;
            m_ErrorLog.LogWarning("OnReceiveText(CString)", "Warning", "Received text without CR LF too long, dropped");
        }
    }
}

BOOL CModemComPort::TakeNextLine(CString& strLine) {
    // With "OK\r\nREA" in the buffer, Find gives 2, the line is "OK", four characters are deleted
    // and "REA" waits for more text. A CR LF split over two receptions is found once both halves
    // are joined, and a bare CR LF yields an empty line with TRUE.
    const int end = m_strReceiveBuffer.Find("\r\n");
    if (end < 0) return FALSE;
    strLine = m_strReceiveBuffer.Left(end);
    m_strReceiveBuffer.Delete(0, end + 2);
    m_bReceiveOverflowReported = FALSE;
    return TRUE;
}

void CModemComPort::ProcessReceiveBuffer() {
    CString line;
    while (TakeNextLine(line)) OnNewFrame(line);
}

// ---- command requests ----

CString CModemComPort::ShownCommand(const CString& strCommand) {
    IModemCommandHandler* handler = GetCommandHandler();
    return handler != nullptr ? handler->ShownCommand(strCommand) : strCommand;
}

void CModemComPort::CommandRequest(const CString& strText) {
    WriteModemLog("CommandRequest: " + ShownCommand(strText) + "\r\n");
    {
        CSingleLock lock(&m_CommandLock, TRUE);
        // With ten requests waiting, an eleventh is dropped and the older ones keep their places.
        // The caller is not told; the modem log has the only trace. The event is set all the same,
        // since the queue is not empty.
        if (static_cast<int>(m_CommandRequests.size()) >= kMaxCommandRequests) {
            WriteModemLog("Command Requests Buffer is full\r\n");
        } else {
            m_CommandRequests.push_back(strText);
        }
    }
    m_CommandRequestEvent.SetEvent();
}

int CModemComPort::GetNextCommandRequest(CString& strText) {
    CSingleLock lock(&m_CommandLock, TRUE);
    if (m_CommandRequests.empty()) return -1;
    strText = m_CommandRequests.front();
    m_CommandRequests.pop_front();
    // The event is auto-reset, and several requests may have set it just once. Setting it again
    // while requests remain keeps them from being stranded: with two queued, this call returns 1
    // and sets it, and the next returns 0 and does not.
    if (!m_CommandRequests.empty()) m_CommandRequestEvent.SetEvent();
    return static_cast<int>(m_CommandRequests.size());
}

int CModemComPort::ClearCommandRequests() {
    CSingleLock lock(&m_CommandLock, TRUE);
    const int count = static_cast<int>(m_CommandRequests.size());
    m_CommandRequests.clear();
    return count;
}

BOOL CModemComPort::HandleCommandRequest() {
    CString command;
    // The request leaves the queue before the handler is looked up, so without a handler it is
    // used up and not tried again later.
    if (GetNextCommandRequest(command) < 0) {
        WriteModemLog("Command buffer is empty\r\n");
        return FALSE;
    }
    IModemCommandHandler* handler = GetCommandHandler();
    if (handler == nullptr) {
        WriteModemLog("No command handler defined\r\n");
        return FALSE;
    }
    WriteModemLog("Handle Command:" + handler->ShownCommand(command) + "\r\n");
    CString answer;
    // No lock of this class is held here, so new requests can be queued while a slow command runs.
    const LONG result = handler->HandleCommand(this, command, answer);
    const BOOL sent = SendCommandAnswer(result, command, answer);
    // Runs after the attempt to answer, whether or not that succeeded, so a requested reset cannot
    // cut off its own answer.
    handler->DoPendingReset();
    return sent;
}

// TRUE lets a type without a way to answer count its command requests as handled.
BOOL CModemComPort::SendCommandAnswer(LONG, const CString&, const CString&) { return TRUE; }

// ---- records ----

CModemFormatBase* CModemComPort::FormatForRecordAccess(const char* pszMethod) {
    if (!m_pFormat) {
        m_ErrorLog.LogDeepError(pszMethod, "Error", "m_pDataOutputFormat is NULL");
        return nullptr;
    }
    if (!m_pSettings) {
        m_ErrorLog.LogDeepError(pszMethod, "Error", "m_pConfig is NULL");
        return nullptr;
    }
    // The raw pointer is valid only while the caller keeps the delivery lock; once that is
    // released, LoadConfig may replace the format and destroy this one.
    return m_pFormat.get();
}

BOOL CModemComPort::GetLastDataRecord(int nGroup, CString& strText) {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    strText.Empty();
    const char* const method = "GetLastDataRecord(int, CString&)";
    CModemFormatBase* format = FormatForRecordAccess(method);
    if (format == nullptr) return FALSE;
    // A failed read is logged but still returns TRUE, so FALSE means that the format or the
    // settings were missing. GetRecordFromHistory and ClearRecordHistory follow the same rule.
    if (!format->GetDataString(nGroup, strText)) m_ErrorLog.LogDeepError(method, "Error", "GetDataString failed");
    return TRUE;
}

BOOL CModemComPort::GetRecordFromHistory(LONG lIndex, CString& strText) {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    strText.Empty();
    const char* const method = "GetRecordFromHistory(long, CString&)";
    CModemFormatBase* format = FormatForRecordAccess(method);
    if (format == nullptr) return FALSE;
    if (!format->GetRecordFromHistory(lIndex, strText))
        m_ErrorLog.LogDeepError(method, "Error", "GetRecordFromHistory failed");
    return TRUE;
}

BOOL CModemComPort::ClearRecordHistory() {
    CSingleLock lock(&m_DeliveryLock, TRUE);
    const char* const method = "ClearRecordHistory(long, CString&)";
    CModemFormatBase* format = FormatForRecordAccess(method);
    if (format == nullptr) return FALSE;
    if (!format->ClearRecordHistory()) m_ErrorLog.LogDeepError(method, "Error", "ClearRecordHistory failed");
    return TRUE;
}

// ---- status and export ----

BOOL CModemComPort::GetModemStatus(CModemStatus& status) {
    std::shared_ptr<CModemSettings> settings = GetSettings();
    // Unlike FillModemStatus, this works without settings and then uses a general name, so a modem
    // that is not yet set up can report too.
    status.SetName(settings ? settings->m_strNodeDescription : CString("Generic Modem"));
    CString state;
    GetOperationState(state);
    status.SetState(state);
    status.SetTime(CSystemTime::GetCurrentTime());
    // The caller may pass the same status object again; without this its old lines would stay
    // beside the new ones.
    status.RemoveAll();
    const struct {
        const char* name;
        int counter;
    } items[] = {
        {"Data Messages Delivered", CModemCounters::MESSAGES_DELIVERED},
        {"Payload Bytes Delivered", CModemCounters::PAYLOAD_BYTES_DELIVERED},
        {"Comport Bytes Transmitted", CModemCounters::COMPORT_BYTES_TRANSMITTED},
        {"Comport Bytes Received", CModemCounters::COMPORT_BYTES_RECEIVED},
        {"Modem Errors", CModemCounters::MODEM_ERRORS},
    };
    for (const auto& item : items) {
        CString value;
        value.Format("%d", static_cast<int>(m_Counters.Get(item.counter)));
        status.AddStatusItem(item.name, value);
    }
    return TRUE;
}

CString CModemComPort::CounterText(int nCounter) {
    CString text;
    text.Format("%d", static_cast<int>(m_Counters.Get(nCounter)));
    return text;
}

BOOL CModemComPort::FillModemStatus(CModemStatus& status, const StatusItems& items) {
    std::shared_ptr<CModemSettings> settings = GetSettings();
    if (!settings) return FALSE;
    status.SetName(settings->m_strNodeDescription);
    CString state;
    GetOperationState(state);
    status.SetState(state);
    status.SetTime(CSystemTime::GetCurrentTime());
    status.RemoveAll();
    for (const auto& item : items) status.AddStatusItem(item.first, item.second);
    return TRUE;
}

BOOL CModemComPort::ExportCollectorSetup(CXmlSensorInformation* pSensorInfo) {
    std::shared_ptr<CModemSettings> settings = GetSettings();
    CSingleLock lock(&m_DeliveryLock, TRUE);
    if (!m_pFormat || !settings) return FALSE;
    // With the export flag off there is nothing to write, which is a success and not an error.
    if (!m_pFormat->GetExportFlag()) return TRUE;
    CString lines;
    if (IsSocketConnection()) {
        lines += "\t\t<SocketIPAddress>127.0.0.1</SocketIPAddress>\r\n";
        lines += "\t\t<SocketIPPort>61234</SocketIPPort>\r\n";
        lines += "\t\t<ConnectionMethod>Socket</ConnectionMethod>\r\n";
    } else {
        // The settings are used as indexes into these tables, so their order matters. Stop bits
        // are a code and not a number: 0 gives "One", 1 "OnePointFive" and 2 "Two".
        static const char* const handshakes[] = {"None", "XOnXOff", "RequestToSend"};
        static const char* const stopBits[] = {"One", "OnePointFive", "Two"};
        static const char* const parities[] = {"None", "Odd", "Even", "Mark", "Space"};
        lines += "\t\t<ConnectionMethod>SerialPort</ConnectionMethod>\r\n";
        lines += "\t\t<SerialPortName>COM1</SerialPortName>\r\n";
        lines.AppendFormat("\t\t<SerialPortBaudRate>%d</SerialPortBaudRate>\r\n", settings->m_lBaudRate);
        // The range check keeps the index inside the table. A value outside it, such as a flow
        // control of 3, just leaves the element out.
        if (settings->m_lFlowControl >= 0 && settings->m_lFlowControl <= 2)
            lines.AppendFormat("\t\t<SerialPortHandshake>%s</SerialPortHandshake>\r\n",
                               handshakes[settings->m_lFlowControl]);
        if (settings->m_lStopBits >= 0 && settings->m_lStopBits <= 2)
            lines.AppendFormat("\t\t<SerialPortStopBits>%s</SerialPortStopBits>\r\n", stopBits[settings->m_lStopBits]);
        if (settings->m_lParity >= 0 && settings->m_lParity <= 4)
            lines.AppendFormat("\t\t<SerialPortParity>%s</SerialPortParity>\r\n", parities[settings->m_lParity]);
        lines.AppendFormat("\t\t<SerialPortDataBits>%d</SerialPortDataBits>\r\n", settings->m_lDataBits);
    }
    return m_pFormat->ExportCollectorSetup(m_strModemName, settings->m_strNodeDescription, pSensorInfo, lines);
}

void CModemComPort::GetGPSData(CGPSData* pData) {
    if (pData == nullptr) return;
    // The whole fix, the time-sync triple included: the manager compares the clocks with it.
    CSingleLock lock(&m_GPSLock, TRUE);
    *pData = m_GPSData;
}

// ---- modem log ----

BOOL CModemComPort::WriteModemLog(const CString& strText, BOOL bTimeStamp, BOOL bRestart) {
    CSingleLock lock(&m_LogLock);
    // The wait is limited to two seconds, so that a stalled log write does not hold up a modem
    // thread for good; the line is then lost and FALSE returned. A log that is switched off
    // returns TRUE.
    if (!lock.Lock(2000)) return FALSE;
    if (!m_bModemLogEnabled) return TRUE;
    CString line;
    if (bTimeStamp) line = CSystemTime::GetCurrentTime().FormatISO8601(TRUE) + "\t";
    line += strText;
    return WriteRotatingLog(kModemLogFolder, m_strModemLogFile, line, bRestart, m_lModemLogMaxSize);
}

void CModemComPort::SetModemLog(BOOL bEnable, const CString& strFileName, long lMaxSize) {
    CSingleLock lock(&m_LogLock, TRUE);
    const BOOL wasEnabled = m_bModemLogEnabled;
    // Written before the fields change, because WriteModemLog drops text once the flag is off;
    // this way the line still reaches the old file. The nested call takes the log lock a second
    // time on the same thread.
    if (wasEnabled && !bEnable) WriteModemLog("Logging disabled by user\r\n", FALSE);
    m_lModemLogMaxSize = lMaxSize;
    m_strModemLogFile = strFileName;
    m_bModemLogEnabled = bEnable;
    // The start line comes after the fields are set, so it goes to the new file, and it asks for a
    // restart of that file. A reload with the log already on writes neither line and continues the
    // log.
    if (!wasEnabled && bEnable) WriteModemLog("Start modem log\r\n", TRUE, TRUE);
}
