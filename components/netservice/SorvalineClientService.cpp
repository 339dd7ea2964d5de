/*
 * Turns group records into tab-separated lines for a remote server and runs the connection, the
 * station settings and the clock requests that go with it. Setup creates the mappings, LoadConfig
 * ties them to sensor parameters, and Init restores the saved settings and file positions before
 * it starts the worker thread. A record then passes from DeliverRecordValues through MapRecord to
 * BuildRecordLine, and the finished line goes to AddSorvalineRecord. The mappings, the last record
 * minute and the pending clock adjustment are guarded by m_MappingLock, the file positions by
 * m_RecordLock. Where the settings file is involved, the locks are taken in the order file,
 * mapping, station.
 */
#include "components/netservice/SorvalineClientService.h"

#include <cstdarg>

#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace {

// True on the socket's event thread while it runs a hook of this service: a reconnect from there
// is left to the socket class, which reconnects by itself.
thread_local bool t_bOnSocketThread = false;

// Restores the earlier value instead of clearing the flag, so when one hook runs inside another
// the flag stays set until the outermost one returns.
struct SocketThreadScope {
    SocketThreadScope() : m_bWas(t_bOnSocketThread) { t_bOnSocketThread = true; }
    ~SocketThreadScope() { t_bOnSocketThread = m_bWas; }
    bool m_bWas;
};

}  // namespace

// Creates no mappings yet; Setup or ApplyConfiguration does that. The last record time starts at
// the default time, so the first real record does not look like a repeat of its minute.
CSorvalineClientService::CSorvalineClientService(const CString& strModule, const CString& root)
    : CNetworkServiceBase(strModule, "CSorvalineClientService"), m_LastRecordTime(CSystemTime::GetDefaultTime()) {
    m_strDataFolder = root + "\\" + m_strServiceName + "\\Data";
    m_strSettingsPath = root + "\\" + m_strServiceName + "\\Config\\OpcSettings.xml";
    m_QualityLog.Enable(TRUE, m_strDataFolder, "DataQualityLog.txt", 1000000);
    // Auto-reset: one SetEvent releases one wait and the event then clears itself. The shutdown
    // event below is manual-reset and stays signalled, so later waits end at once too.
    m_hTransmitEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hShutdownEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

// The shutdown event is set first, so a thread sitting in WaitOrShutdown returns at once and
// StopWorker need not sit out a reopen delay. The events are closed last, when the worker and the
// socket threads that use them have ended.
CSorvalineClientService::~CSorvalineClientService() {
    if (m_hShutdownEvent != nullptr) SetEvent(m_hShutdownEvent);
    StopWorker();
    // The socket's threads call this class's hooks: they end before anything of it goes.
    Close();
    // m_MappingTable holds bare pointers into m_Mappings and is emptied before the objects are
    // destroyed. m_pConfig is likewise a borrowed pointer; m_pServiceConfig owns the object.
    m_pCurrentRecord.reset();
    m_MappingTable.clear();
    m_Mappings.clear();
    m_pConfig = nullptr;
    if (m_hTransmitEvent != nullptr) CloseHandle(m_hTransmitEvent);
    if (m_hShutdownEvent != nullptr) CloseHandle(m_hShutdownEvent);
}

void CSorvalineClientService::LogService(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    WriteServiceLog(text);
}

// TRUE means shutdown was signalled, even before the call; FALSE means the time ran out and the
// caller may go on.
BOOL CSorvalineClientService::WaitOrShutdown(DWORD ms) {
    return WaitForSingleObject(m_hShutdownEvent, ms) == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------------------------
// Socket hooks

void CSorvalineClientService::OnOpen() {
    CNetworkServiceBase::OnOpen();
    WriteServiceLog("OnOpen()\r\n");
}

// A handshake counts for one connection only. Clearing the flag here and in OnDisconnected makes
// the next connection wait for its own OnOpcInitializeDone.
void CSorvalineClientService::OnClosed() {
    CNetworkServiceBase::OnClosed();
    m_bHandshakeDone = FALSE;
    WriteServiceLog("OnClosed()\r\n");
}

// The tick is taken before the identification goes out, so the handshake limit in CheckHandshake
// runs from the connect. The scope covers the send: if it fails, TransmitToOpcServer does not
// close the socket from the socket's own thread.
void CSorvalineClientService::OnConnected() {
    SocketThreadScope scope;
    CNetworkServiceBase::OnConnected();
    m_dwConnectedTick = GetTickCount();
    WriteServiceLog("OnConnected()\r\n");
    SendInitializationMessage();
}

void CSorvalineClientService::OnDisconnected() {
    CNetworkServiceBase::OnDisconnected();
    m_bHandshakeDone = FALSE;
    WriteServiceLog("OnDisconnected()\r\n");
}

// The scope spans the whole base call, so an answer sent while the received text is being handled
// does not reconnect from this thread either.
void CSorvalineClientService::OnReceive(const CString& strText) {
    SocketThreadScope scope;
    CNetworkServiceBase::OnReceive(strText);
}

// ---------------------------------------------------------------------------------------------
// Set-up and configuration

void CSorvalineClientService::CreateMappings() {
    // The four limits are texts in constructor order: minimum, maximum, leap, leap time. TEMPL1
    // thus accepts -60 to 60 and a leap of 0.5 within 1 minute. The code below picks rows by
    // index, so inserting or moving a row among the first three changes which sensor lands at
    // which place; new rows belong at the end.
    static const struct {
        const char* tag;
        const char* parameter;
        const char* limits[4];
    } kPlain[] = {
        {"TEMPL1", "TEMPL1.LUFTTEMPERATUR", {"-60", "60", "0.5", "1"}},
        {"RH1", "RH1.LUFTFUKTIGHET", {"10", "105", "1", "1"}},
        {"TEMPV1", "TEMPV1.VEGBANETEMPERATUR", {"-60", "60", "0.5", "1"}},
        {"VANN1", "VANN1.VANNVEGBANE", {"NA", "NA", "NA", "NA"}},
        {"IS1", "IS1.ISVEGBANE", {"NA", "NA", "NA", "NA"}},
        {"SNO1", "SNO1.SNOVEGBANE", {"NA", "NA", "NA", "NA"}},
        {"FRIKSJON1", "FRIKSJON1.FRIKSJON", {"NA", "NA", "NA", "NA"}},
        {"VKRTEMP1", "VKRTEMP1.VKROPPTEMP", {"-60", "60", "0.5", "1"}},
        {"VKRTEMP2", "VKRTEMP2.VKROPPTEMP", {"-60", "60", "0.5", "1"}},
        {"VKRTEMP3", "VKRTEMP3.VKROPPTEMP", {"-60", "60", "0.5", "1"}},
        {"VKRTEMP4", "VKRTEMP4.VKROPPTEMP", {"-60", "60", "0.5", "1"}},
        {"VKRTEMP5", "VKRTEMP5.VKROPPTEMP", {"-60", "60", "0.5", "1"}},
        {"SALINITET1", "SALINITET1.FRYSEPUNKT", {"-25", "1", "0.5", "1"}},
    };
    auto plain = [this](int i) {
        const auto& row = kPlain[i];
        return std::make_unique<CSensorMapping>(&m_QualityLog, row.tag, row.parameter, row.limits[0], row.limits[1],
                                                row.limits[2], row.limits[3]);
    };
    m_Mappings.clear();
    m_MappingTable.clear();
    auto precipitation = std::make_unique<CPrecipitationMapping>(&m_QualityLog);
    auto mains = std::make_unique<CPowerStatusMapping>(&m_QualityLog);
    // The bare pointers are taken before the moves below empty the unique_ptrs. They stay good
    // afterwards because a move hands over ownership and leaves the object where it is.
    m_pPrecipitation = precipitation.get();
    m_pMains = mains.get();
    m_Mappings.push_back(std::move(precipitation));
    m_Mappings.push_back(std::move(mains));
    m_Mappings.push_back(plain(0));  // TEMPL1
    m_Mappings.push_back(plain(1));  // RH1
    m_Mappings.push_back(std::make_unique<CDewPointMapping>(&m_QualityLog));
    m_Mappings.push_back(plain(2));  // TEMPV1
    m_Mappings.push_back(std::make_unique<CCabinetTemperatureMapping>(&m_QualityLog));
    m_Mappings.push_back(std::make_unique<CWindSpeedMapping>(&m_QualityLog));
    m_Mappings.push_back(std::make_unique<CWindDirectionMapping>(&m_QualityLog));
    m_Mappings.push_back(std::make_unique<CRadiationMapping>(&m_QualityLog));
    m_Mappings.push_back(std::make_unique<CRoadConditionMapping>(&m_QualityLog));
    // Rows 0 to 2 were placed by hand above, so the loop starts at 3. With 13 rows it adds ten
    // mappings, and a row appended to the table is picked up without a change here.
    for (int i = 3; i < static_cast<int>(std::size(kPlain)); ++i) m_Mappings.push_back(plain(i));
    m_Mappings.push_back(std::make_unique<CSnowDepthMapping>(&m_QualityLog));
    for (auto& mapping : m_Mappings) {
        // The table and the settings list refer to objects owned by m_Mappings, so a mapping must
        // not be removed or replaced on its own. SetMappedFlag and LoadMapping change it in place
        // instead.
        m_MappingTable[mapping->GetTag()] = mapping.get();
        m_SensorSettings.Add(&mapping->GetSettings());
    }
}

// The configuration object is made before the base set-up, so m_pConfig is already set when that
// runs. The mappings are created even if the base reports a failure, and its result is passed on
// unchanged.
BOOL CSorvalineClientService::Setup(CXmlLayoutNetworkService* pService, CXmlLayoutNetworkServiceType* pType,
                                    const CComInterfacePtr<IConfigManager>& configManager,
                                    CStorageManagerClient* pStorage) {
    if (pService == nullptr) return FALSE;
    GetServiceConfig();
    const BOOL result = CNetworkServiceBase::Setup(pService, pType, configManager, pStorage);
    CSingleLock lock(&m_MappingLock, TRUE);
    if (m_Mappings.empty()) CreateMappings();
    return result;
}

BOOL CSorvalineClientService::LoadConfig(CXmlSensorInformation* pSensorInformation) {
    static const char kMethod[] = "LoadConfig(CXmlSensorInformation*)";
    if (m_pConfig == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "pConfig is NULL");
        return FALSE;
    }
    if (pSensorInformation == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "pSensorInformation is NULL");
        return FALSE;
    }
    // The connection is closed while the configuration changes and reopened only if it was open
    // before. If the base load fails, ApplyConfiguration is not reached and the mappings keep
    // their earlier assignment.
    const BOOL wasOpen = IsOpen();
    if (wasOpen) Close();
    if (!CNetworkServiceBase::LoadConfig(pSensorInformation)) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "LoadConfig failed");
        // The connection stays as it was.
        if (wasOpen) Open();
        return FALSE;
    }
    ApplyConfiguration(pSensorInformation);
    if (wasOpen) {
        // A shutdown during the delay still returns TRUE: the configuration has been applied, only
        // the reopening is dropped.
        if (WaitOrShutdown(kReopenDelayMs)) return TRUE;
        Open();
    }
    return TRUE;
}

// Creates the object on the first call and returns the same one afterwards. m_pConfig and
// m_pServiceConfig point at one object; the second gives the derived type and owns it.
CSorvalineServiceConfig* CSorvalineClientService::GetServiceConfig() {
    if (m_pConfig == nullptr) {
        m_pServiceConfig = std::make_unique<CSorvalineServiceConfig>();
        m_pConfig = m_pServiceConfig.get();
    }
    return m_pServiceConfig.get();
}

void CSorvalineClientService::ApplyConfiguration(CXmlSensorInformation* pSensorInformation) {
    CSorvalineServiceConfig* config = GetServiceConfig();
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        if (m_Mappings.empty()) CreateMappings();
        // Has to come before the dew point step. LoadMapping does nothing for DUGG1, so its mapped
        // flag is derived here from TEMPL1 and RH1, whose own flags must be up to date by then. If
        // either is not mapped, neither is the dew point.
        for (auto& mapping : m_Mappings) mapping->LoadMapping(config, pSensorInformation);
        auto* dewPoint = dynamic_cast<CDewPointMapping*>(FindMapping("DUGG1"));
        CSensorMapping* temperature = FindMapping("TEMPL1");
        CSensorMapping* humidity = FindMapping("RH1");
        if (dewPoint != nullptr)
            dewPoint->SetMapped(temperature != nullptr && humidity != nullptr && temperature->IsMapped() &&
                                humidity->IsMapped());
        // Copied under the mapping lock because StartSyncronizeTime reads both values under it.
        m_bTimeSyncEnabled = config->m_bTimeSyncEnabled;
        m_lSyncThreshold = config->m_lSyncThreshold;
    }
    m_Station.SetCoordinates(config->m_lXCoordinate, config->m_lYCoordinate,
                             config->m_lAltitude);
    m_Station.SetOpcTag(config->m_strOpcTag);
}

// Needs the mappings from Setup, since the saved limits are loaded into their settings. The worker
// starts last, when settings and file positions are in place.
BOOL CSorvalineClientService::Init() {
    const BOOL loaded = LoadOpcSettings();
    BOOL changed = FALSE;
    // The tests below use this snapshot, while the changes go to the station itself. The order
    // matters: with both STATION_AFTER_RESET and STATION_RESET_REQUESTED saved, the old
    // after-reset flag is cleared first and then set anew, so it ends up set. In the same way an
    // old STATION_ACTION_FAILED goes before a new one can be set.
    const long flags = m_Station.GetStatusFlags();
    if (flags & STATION_ACTION_FAILED) changed |= m_Station.ClearStatusFlag(STATION_ACTION_FAILED);
    if (flags & STATION_BLOCKED) {
        if (!BlockStation(TRUE)) {
            changed |= m_Station.ClearStatusFlag(STATION_BLOCKED);
            changed |= m_Station.SetStatusFlag(STATION_ACTION_FAILED);
        }
    }
    if (flags & STATION_AFTER_RESET) changed |= m_Station.ClearStatusFlag(STATION_AFTER_RESET);
    if (flags & STATION_HISTORY_DONE) changed |= m_Station.ClearStatusFlag(STATION_HISTORY_DONE);
    if (flags & STATION_RESET_REQUESTED) {
        WriteServiceLog("Startup from OPC reset\r\n");
        changed |= m_Station.ClearStatusFlag(STATION_RESET_REQUESTED);
        changed |= m_Station.SetStatusFlag(STATION_AFTER_RESET);
    }
    if (flags & STATION_DELETE_REQUESTED) {
        WriteServiceLog("Delete history data after reset\r\n");
        DeleteHistoryData();
        changed |= m_Station.ClearStatusFlag(STATION_DELETE_REQUESTED);
    }
    if (flags & STATION_HISTORY_RUNNING) WriteServiceLog("Resume history data after reset\r\n");
    // One save covers all flag changes. It also runs when loading failed, so the next start finds
    // a file with the values now in memory.
    if (!loaded || changed) SaveOpcSettings();

    {
        // Held over the whole branch, so no other holder of the record lock sees positions that
        // are half loaded or half reset.
        CSingleLock lock(&m_RecordLock, TRUE);
        if (LoadDataFileInfo()) {
            LogService("Storage file index: %d, Transmission file index: %d, Transmission file position: %d\r\n",
                       m_nStorageFileIndex, m_nTransmissionFileIndex, m_nTransmissionPosition);
            ResumeTransmission();
        } else {
            WriteServiceLog("LoadDataFileInfo() failed\r\n");
            // Without usable position data storage starts over at file 0. The reset positions are
            // saved first, then the old file 0 is deleted, because its contents do not belong to
            // them.
            m_nStorageFileIndex = 0;
            m_nTransmissionFileIndex = 0;
            m_nTransmissionPosition = -1;
            SaveDataFileInfo();
            DeleteFile(RecordFilePath(0));
        }
    }
    // The test keeps a repeated Init from starting a second worker; assigning to a std::thread
    // that is still joinable would end the program.
    if (!m_Worker.joinable()) m_Worker = std::thread([this] { WorkerThread(); });
    return TRUE;
}

// Address and port are read at each call, so a changed configuration takes effect with the next
// Open. That is why LoadConfig closes and reopens an open connection.
BOOL CSorvalineClientService::Open() {
    if (m_pServiceConfig == nullptr) {
        m_ErrorLog.LogDeepError("Open()", "Error", "pConfig is NULL");
        return FALSE;
    }
    return OpenAsClient(m_pServiceConfig->m_strIPAddress, m_pServiceConfig->m_lIPPort);
}

// A group other than the recorder group is not an error: it gets TRUE and leaves no log line.
// EndDataSession works the same way.
BOOL CSorvalineClientService::StartDataSession(int nGroup) {
    if (m_pServiceConfig == nullptr) {
        m_ErrorLog.LogDeepError("StartDataSession(int)", "Error", "pConfig is NULL");
        return FALSE;
    }
    if (m_pServiceConfig->m_bDataOutputEnabled && nGroup == m_pServiceConfig->m_lRecorderGroupIndex)
        WriteServiceLog("StartDataSession()\r\n");
    return TRUE;
}

BOOL CSorvalineClientService::EndDataSession(int nGroup) {
    if (m_pServiceConfig == nullptr) {
        m_ErrorLog.LogDeepError("EndDataSession(int)", "Error", "pConfig is NULL");
        return FALSE;
    }
    if (m_pServiceConfig->m_bDataOutputEnabled && nGroup == m_pServiceConfig->m_lRecorderGroupIndex)
        WriteServiceLog("EndDataSession()\r\n");
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Records

CSensorMapping* CSorvalineClientService::FindMapping(const CString& name) const {
    // The pointer is borrowed from m_Mappings; hold the mapping lock while using it. An unknown
    // name gives null.
    auto it = m_MappingTable.find(name);
    return it == m_MappingTable.end() ? nullptr : it->second;
}

// An unknown tag still yields a text and its status, which keeps the columns after it in place.
// UPS1 and SNOFALL2 have no mapping in CreateMappings and are reported this way.
CString CSorvalineClientService::GetMappingText(const CString& name) const {
    CSensorMapping* mapping = FindMapping(name);
    if (mapping == nullptr) return CString("NI\t1");
    CString text;
    mapping->GetDrclText(text);
    return text;
}

CString CSorvalineClientService::BuildRecordLine(const CSystemTime& time) {
    // On the record path this thread already holds the lock twice, from DeliverRecordValues and
    // from MapRecord, so m_MappingLock must remain a recursive lock.
    CSingleLock lock(&m_MappingLock, TRUE);
    const SYSTEMTIME& t = time.GetSystemTime();
    CString line;
    // The time is cut to the minute: a record of 14:07:42 is sent as 14:07.
    line.Format("DRCL01\t%s\t%ld\t%s\t%04d-%02d-%02d\t%02d:%02d", m_Station.GetOpcTag().GetString(),
                m_Station.GetStationNumber(), m_strMAC.GetString(), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    CString statusCode("NI\t1"), visibility("NI\t1");
    if (m_pPrecipitation != nullptr) {
        m_pPrecipitation->GetStatusCodeText(statusCode);
        m_pPrecipitation->GetVisibilityText(visibility);
    }
    // The line carries no field names, so a value is known by its position alone and this order
    // must not change. One entry can fill several columns: most hold a value and a status, STRL1
    // holds five such pairs. Status code and visibility come from the precipitation mapping but
    // stand apart from NEDB1.
    const CString fields[] = {
        GetMappingText("TEMPL1"),    GetMappingText("RH1"),      GetMappingText("DUGG1"),
        GetMappingText("TEMPV1"),    GetMappingText("NEDB1"),    GetMappingText("TEMPI1"),
        GetMappingText("VINDS1"),    GetMappingText("VINDR1"),   statusCode,
        GetMappingText("STRL1"),     GetMappingText("NETT1"),    GetMappingText("UPS1"),
        GetMappingText("VEGTILST1"), GetMappingText("VANN1"),    GetMappingText("IS1"),
        GetMappingText("SNO1"),      GetMappingText("FRIKSJON1"), GetMappingText("VKRTEMP1"),
        GetMappingText("VKRTEMP2"),  GetMappingText("VKRTEMP3"), GetMappingText("VKRTEMP4"),
        GetMappingText("VKRTEMP5"),  GetMappingText("SALINITET1"), visibility,
        GetMappingText("SNODYBDE1"), GetMappingText("SNOFALL2")};
    for (const CString& field : fields) {
        line += '\t';
        line += field;
    }
    line += "\r\n";
    return line;
}

CString CSorvalineClientService::BuildIdentificationLine() {
    CString line;
    line.Format("DRCLID\t%s\t%ld\t%s\t%d\r\n", m_Station.GetOpcTag().GetString(), m_Station.GetStationNumber(),
                m_strMAC.GetString(), 2);
    return line;
}

// Works in two passes: first every mapping takes its values from the record, then the quantities
// that depend on others are completed. Only after that is the line built, so it never mixes values
// of this record with derived values of the last one.
CString CSorvalineClientService::MapRecord(CGroupDataValues* pValues) {
    CSingleLock lock(&m_MappingLock, TRUE);
    for (auto& mapping : m_Mappings) mapping->DeliverValues(pValues);
    CSensorMapping* temperature = FindMapping("TEMPL1");
    CSensorMapping* humidity = FindMapping("RH1");
    auto* dewPoint = dynamic_cast<CDewPointMapping*>(FindMapping("DUGG1"));
    // The statuses go along with the values, so SetDewPoint can tell a usable input from a missing
    // one.
    if (dewPoint != nullptr && temperature != nullptr && humidity != nullptr && dewPoint->IsMapped())
        dewPoint->SetDewPoint(temperature->GetValue(), temperature->GetStatus(), humidity->GetValue(),
                              humidity->GetStatus());
    auto* snow = dynamic_cast<CSnowDepthMapping*>(FindMapping("SNODYBDE1"));
    // In the first pass the snow value had no air temperature of this record yet. It is handed
    // over here and the record delivered again, so the depth is worked out with the matching
    // temperature.
    if (snow != nullptr && snow->IsCorrectionEnabled()) {
        if (temperature != nullptr)
            snow->GetSnowValue()->SetAirTemperature(temperature->GetValue(), temperature->GetStatus());
        else
            snow->GetSnowValue()->SetAirTemperature(0.0f, 68);
        snow->DeliverValues(pValues);
    }
    auto* direction = dynamic_cast<CWindDirectionMapping*>(FindMapping("VINDR1"));
    auto* speed = dynamic_cast<CWindSpeedMapping*>(FindMapping("VINDS1"));
    if (direction != nullptr && direction->IsMapped()) {
        float value = 0;
        // A speed of 0.004 counts as calm, 0.01 does not. If the speed is not mapped or has no
        // value, the result is not calm. GetSpeed runs before value is compared, and GetGust
        // overwrites it below, so one variable serves both.
        const BOOL calm = speed != nullptr && speed->IsMapped() && speed->GetSpeed(&value) && value <= 0.005f;
        const BOOL gustCalm = speed != nullptr && speed->IsMapped() && speed->GetGust(&value) && value <= 0.005f;
        direction->SetCalm(calm, gustCalm);
    }
    return BuildRecordLine(pValues->GetTimeStamp());
}

// TRUE also covers records that are passed over: output switched off, another group, or a minute
// already taken. FALSE means a missing configuration or no record.
BOOL CSorvalineClientService::DeliverRecordValues(int nGroup, CGroupDataValues* pValues) {
    if (m_pServiceConfig == nullptr) {
        m_ErrorLog.LogDeepError("DeliverRecordValues(int, CGroupDataValues*)", "Error", "pConfig is NULL");
        return FALSE;
    }
    if (pValues == nullptr) return FALSE;
    if (!m_pServiceConfig->m_bDataOutputEnabled || nGroup != m_pServiceConfig->m_lRecorderGroupIndex) return TRUE;
    const CSystemTime time = pValues->GetTimeStamp();
    // Records are compared by minute: 10:15:03 and 10:15:48 both become 10:15:00.000, so the
    // second is ignored, while 10:16:00 is taken. The size of the alarm history in CAlarmEvaluator
    // relies on at most one record a minute.
    SYSTEMTIME minute = time.GetSystemTime();
    minute.wSecond = 0;
    minute.wMilliseconds = 0;
    const CSystemTime recordMinute(minute);
    CString line;
    {
        // The check, the new minute and the mapping share one lock, so two deliveries of the same
        // minute cannot both pass. Only the last minute is remembered; a record from an earlier
        // one is taken.
        CSingleLock lock(&m_MappingLock, TRUE);
        if (recordMinute.DiffMs(m_LastRecordTime) == 0) {
            LogService("Record within same minute is registered, ignoring record: %s\r\n",
                       time.FormatISO8601(TRUE).GetString());
            return TRUE;
        }
        m_LastRecordTime = recordMinute;
        line = MapRecord(pValues);
    }
    // Handed on after the mapping lock is released, and with the full record time, not the
    // shortened minute.
    AddSorvalineRecord(time, static_cast<int>(pValues->GetRecordNumber()), line);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Sending

BOOL CSorvalineClientService::TransmitToOpcServer(const CString& strText) {
    // Anything short of the full length counts as failure. FALSE is returned even when the
    // reconnect succeeds, because the text is not sent again here; a caller that needs it
    // delivered has to repeat it.
    const long sent = Transmit(strText);
    if (sent != strText.GetLength()) {
        LogService("TransmitData failed, message length: %d, bytes transmitted: %d\r\n", strText.GetLength(),
                   static_cast<int>(sent));
        // On the socket's own thread the socket class reconnects by itself.
        if (IsOpen() && !t_bOnSocketThread && !Reconnect()) {
            m_ErrorLog.LogError("TransmitToOpcServer(CString&)", "Error", "Reconnect() failed");
            return FALSE;
        }
        return FALSE;
    }
    return TRUE;
}

// Blocks the caller for the reopen delay, so it must not be called with a lock held that others
// wait for. A shutdown during the delay returns FALSE and leaves the connection closed.
BOOL CSorvalineClientService::Reconnect() {
    if (!Close()) {
        m_ErrorLog.LogDeepError("Reconnect()", "Error", "Close() failed");
        return FALSE;
    }
    if (WaitOrShutdown(kReopenDelayMs)) return FALSE;
    if (!Open()) {
        m_ErrorLog.LogDeepError("Reconnect()", "Error", "Open() failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CSorvalineClientService::SendInitializationMessage() {
    WriteServiceLog("SendInitializationMessage()\r\n");
    return TransmitToOpcServer(BuildIdentificationLine());
}

void CSorvalineClientService::CheckHandshake() {
    if (!IsConnected() || IsOpcInitialized()) return;
    // The unsigned subtraction stays right when the tick counter wraps: connected at 0xFFFFFF00
    // and now at 0x00000100 gives 0x200, or 512 ms.
    if (GetTickCount() - m_dwConnectedTick.load() <= m_dwHandshakeLimitMs.load()) return;
    LogService("No handshake within %u ms, connecting again\r\n", static_cast<unsigned>(m_dwHandshakeLimitMs.load()));
    m_ErrorLog.LogWarning("CheckHandshake()", "Warning", "No handshake from the server, connecting again");
    // Restarted before the attempt, so the next check allows a full limit again; OnConnected sets
    // it once more when the connection stands.
    m_dwConnectedTick = GetTickCount();
    Reconnect();
}

void CSorvalineClientService::OnOpcInitializeDone() {
    WriteServiceLog("OnOpcInitializeDone()\r\n");
    // Set before the event, so a thread woken by it already finds the handshake done.
    m_bHandshakeDone = TRUE;
    SetEvent(m_hTransmitEvent);
}

// ---------------------------------------------------------------------------------------------
// Settings, station, clock

BOOL CSorvalineClientService::LoadOpcSettings() {
    // SaveOpcSettings takes the same three locks in the same order. Code that already holds the
    // mapping or station lock must not call either method, or two threads could each wait for the
    // other.
    CSingleLock fileLock(&m_SettingsFileLock, TRUE);
    CSingleLock lock(&m_MappingLock, TRUE);
    CSingleLock stationLock(&m_Station.GetLock(), TRUE);
    platform::RemoveStaleTemporaryFiles(m_strSettingsPath);
    switch (netservice::LoadOpcSettingsFile(m_strSettingsPath, m_Station.GetSettings(), m_SensorSettings)) {
    case netservice::OpcLoadResult::Ok: return TRUE;
    case netservice::OpcLoadResult::CannotOpen:
        m_ErrorLog.LogDeepError("LoadOpcSettings()", "Error", "Failed to open settings file");
        return FALSE;
    default:
        m_ErrorLog.LogDeepError("LoadOpcSettings()", "Error", "Failed to parse settings file");
        return FALSE;
    }
}

BOOL CSorvalineClientService::SaveOpcSettings() {
    CSingleLock fileLock(&m_SettingsFileLock, TRUE);
    CSingleLock lock(&m_MappingLock, TRUE);
    CSingleLock stationLock(&m_Station.GetLock(), TRUE);
    return netservice::SaveOpcSettingsFile(m_strSettingsPath, m_Station.GetSettings(), m_SensorSettings);
}

// The return value and the flag are read together: TRUE with the flag FALSE means the clock was
// close enough, TRUE with the flag TRUE means an adjustment is on its way and
// TimeAdjustmentCommmitted will send the reply. FALSE means none was started.
BOOL CSorvalineClientService::StartSyncronizeTime(BOOL* pbAdjustmentStarted) {
    static const char kMethod[] = "StartSyncronizeTime()";
    *pbAdjustmentStarted = FALSE;
    CSystemTime target;
    LONGLONG limit = 0;
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        if (!m_bTimeSyncEnabled) {
            m_ErrorLog.LogDeepError(kMethod, "Error", "Time Adjustment is not allowed");
            return FALSE;
        }
        if (m_pTimeManager == nullptr) {
            m_ErrorLog.LogDeepError(kMethod, "Error", "m_pTimeManager is NULL");
            return FALSE;
        }
        WriteServiceLog("StartSyncronizeTime\r\n");
        if (!m_Clock.GetTime(&target)) {
            m_ErrorLog.LogDeepError(kMethod, "Error", "Invalid date/time");
            return FALSE;
        }
        // The threshold is in seconds, the difference in milliseconds. With a threshold of 5 the
        // limit is 5000, so a clock 5000 ms off in either direction is left alone and one 5001 ms
        // off is adjusted.
        limit = static_cast<LONGLONG>(m_lSyncThreshold) * 1000;
    }
    const LONGLONG difference = target.DiffMs(CSystemTime::GetCurrentTime());
    if ((difference < 0 ? -difference : difference) <= limit) {
        WriteServiceLog("Time is within limit, no need for time adjustment\r\n");
        return TRUE;
    }
    // Pending before the request goes out: a commit that follows at once finds it. The time
    // manager is another program: no lock is held while it answers.
    BOOL wasPending = FALSE;
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        wasPending = m_bTimeAdjustmentPending;
        m_bTimeAdjustmentPending = TRUE;
    }
    BOOL accepted = FALSE;
    const LONG result = m_pTimeManager->RequestTimeAdjustment(difference, &accepted);
    if (result != 0 || !accepted) {
        {
            // An adjustment asked for earlier stays pending.
            CSingleLock lock(&m_MappingLock, TRUE);
            m_bTimeAdjustmentPending = wasPending;
        }
        m_ErrorLog.LogDeepError(kMethod, "Error",
                                result != 0 ? "RequestTimeAdjustment failed" : "RequestTimeAdjustment was not accepted");
        return FALSE;
    }
    *pbAdjustmentStarted = TRUE;
    WriteServiceLog("Starting Time adjustment\r\n");
    return TRUE;
}

void CSorvalineClientService::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) {
    CString reply;
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        // The mappings are told of every committed adjustment, whoever asked for it, because they
        // keep times of earlier samples. The reply goes out only if this service had a request
        // pending.
        for (auto& mapping : m_Mappings) mapping->TimeAdjustmentCommitted(i64AdjustMs);
        if (m_bTimeAdjustmentPending) {
            WriteServiceLog("Time adjustment is complete\r\n");
            m_Clock.m_lSyncFailed = 0;
            m_Clock.Reset();
            m_Clock.FormatReply(reply);
        }
        m_bTimeAdjustmentPending = FALSE;
    }
    // Sent after the lock is released, since a failed send can wait out the reopen delay in
    // Reconnect and would hold up the records meanwhile.
    if (!reply.IsEmpty()) TransmitToOpcServer(reply);
}

BOOL CSorvalineClientService::ResetInstrument() {
    WriteServiceLog("ResetInstrument()\r\n");
    // Given a name that already exists, CreateEvent opens that event, so the signal reaches
    // another program holding it open. Closing the handle here does not take the event from that
    // program.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "__EvDoCriticalReset__");
    if (event != nullptr) {
        SetEvent(event);
        CloseHandle(event);
    }
    return TRUE;
}

BOOL CSorvalineClientService::BlockStation(BOOL bBlock) {
    LogService("BlockStation(%d)\r\n", bBlock ? 1 : 0);
    return TRUE;
}

void CSorvalineClientService::CheckTimedStatus(const CSystemTime& now) {
    if (!m_Station.CheckTimedStatus(now)) return;
    WriteServiceLog("Timed Status Changed()\r\n");
    // Saved before it is sent, so the status the server is told of is on file if the program
    // restarts. Call this without the mapping or station lock, because the save takes the file
    // lock first.
    SaveOpcSettings();
    SendStationStatus();
}
