// The GPS receiver modem: sentences into the working fix, the power and wake-up plan around each
// read, the hand-over of the fix to the modem's GPS data.
#include "components/modem/modems/ModemGpsReceiver.h"

#include "common/NmeaSentence.h"

namespace {

// The working fix holds a current position.
BOOL HoldsValidFix(CGPSData& data) { return data.GetStatus() == CGPSData::STATUS_VALID ? TRUE : FALSE; }

}  // namespace

// The class name is a parameter so a derived modem logs under its own name; CModemGpsAis passes
// "CModemGpsAis".
CModemGpsReceiver::CModemGpsReceiver(HANDLE hErrorLog, const char* pszClassName)
    : CModemComPort("ModemManager", hErrorLog) {
    m_ErrorLog.SetClassName(pszClassName);
    m_WorkingGPSData.Reset();
}

// Stopped here and not left to the base destructor: once this body ends, virtual calls no longer
// reach this class's overrides and its members are gone.
CModemGpsReceiver::~CModemGpsReceiver() { StopModule(); }

CModemSettings* CModemGpsReceiver::CreateSettings() { return new CGpsSettings(); }

// Null when no settings are held or they are of another type, so callers test the result before
// using it. The shared pointer keeps one settings object alive for the whole call.
std::shared_ptr<CGpsSettings> CModemGpsReceiver::GpsSettings() {
    return std::dynamic_pointer_cast<CGpsSettings>(GetSettings());
}

// An index outside 0 to COUNT_SENTENCES - 1 gives 0 instead of reading past the array.
LONG CModemGpsReceiver::GetSentenceCount(int nCounter) const {
    return nCounter >= 0 && nCounter < COUNT_SENTENCES ? m_lCounters[nCounter].load() : 0;
}

CString CModemGpsReceiver::SentenceCountText(int nCounter) const {
    CString text;
    text.Format("%d", static_cast<int>(GetSentenceCount(nCounter)));
    return text;
}

void CModemGpsReceiver::GetWorkingGPSData(CGPSData* pData) {
    if (pData == nullptr) return;
    CSingleLock lock(&m_GPSLock, TRUE);
    *pData = m_WorkingGPSData;
}

// ---- configuration ----

BOOL CModemGpsReceiver::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    if (!GetSettings()) return FALSE;
    const char* const method = "LoadConfig(CXmlSensorInformation*)";
    if (!CModemComPort::LoadConfig(pSensorInfo)) {
        m_ErrorLog.LogDeepError(method, "Error", "LoadConfig failed");
        return FALSE;
    }
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    // Values out of range do not fail the load: the defaults stay in place and the warning names
    // the settings concerned.
    if (settings && !settings->m_strRangeErrors.IsEmpty())
        m_ErrorLog.LogWarning(method, "Warning", "Setting out of range, default kept: " + settings->m_strRangeErrors);
    RequestPortSettings();
    return TRUE;
}

// The flag is set before the signal, so the handler that wakes finds it. Several requests made
// before the handler runs merge into one ApplyPortSettings call.
void CModemGpsReceiver::RequestPortSettings() {
    m_bPortSettingsPending.store(true);
    SignalModemRequest();
}

BOOL CModemGpsReceiver::HandleModemRequest() {
    // exchange reads and clears the flag in one step, before the work. A request that arrives
    // while ApplyPortSettings runs sets it again and is not lost. The call is virtual:
    // CModemGpsAis switches the port's power here instead.
    if (m_bPortSettingsPending.exchange(false)) ApplyPortSettings();
    return TRUE;
}

void CModemGpsReceiver::ApplyPortSettings() {
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    if (!settings) return;
    const long index = ComPortToMspIndex(GetComPortNumber());
    if (index == -2) return;  // a port without a switchable supply
    // Any negative index other than -2 is logged as an error. The test comes first, so a negative
    // value is never cast to BYTE and written.
    if (index < 0 || !m_mspDriver.WriteValue(static_cast<BYTE>(index), 0, settings->m_bUnregulatedPower ? 1 : 0))
        m_ErrorLog.LogDeepError("LoadConfig(CXmlSensorInformation*)", "Error", "Failed to set comport power config");
}

// ---- power and wake-up ----

BOOL CModemGpsReceiver::SwitchPortPower(BOOL bOn, const char* pszMethod) {
    if (!SetPower(bOn)) {
        m_ErrorLog.LogError(pszMethod, "Error", bOn ? "EnableComportPower(TRUE) failed" : "EnableComportPower(FALSE) failed");
        return FALSE;
    }
    // Stored only after SetPower succeeded, so a failed switch leaves the last state that was
    // really reached.
    m_bPortPowered.store(bOn != FALSE);
    return TRUE;
}

// Compare, switch and store run under one lock, so two callers cannot interleave and leave the
// flag different from the port. A call for the state already held returns at once, which matters
// because valid positions ask for FALSE again and again. After a failure the flag is unchanged,
// and the next call tries again.
BOOL CModemGpsReceiver::EnableWakeup(BOOL bEnable) {
    CSingleLock lock(&m_WakeupLock, TRUE);
    const bool wanted = bEnable != FALSE;
    if (m_bWakeupEnabled.load() == wanted) return TRUE;
    if (!SetComPortWakeup(GetComPortNumber(), bEnable)) {
        m_ErrorLog.LogDeepError("EnableWakeup(BOOL)", "Error", "SetComPortWakeup Failed");
        return FALSE;
    }
    m_bWakeupEnabled.store(wanted);
    WriteModemLog(wanted ? "Wakeup Enabled\r\n" : "Wakeup Disabled\r\n");
    return TRUE;
}

// ---- GPS session ----

BOOL CModemGpsReceiver::StartGPSSession(BOOL bTimeSync) {
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    if (!settings) return FALSE;
    const char* const method = "StartGPSSession()";
    if (!CModemComPort::StartGPSSession(bTimeSync))
        m_ErrorLog.LogError(method, "Error", "CModemComPort::StartGPSSession() failed");
    // With continuous power the port is switched on once, at the start of the session. A failure
    // is logged by SwitchPortPower and does not stop the session.
    if (settings->m_bPowerControlEnabled && settings->m_bContinuousPower) SwitchPortPower(TRUE, method);
    m_bTimeSyncEnabled.store(bTimeSync != FALSE);
    WriteModemLog(bTimeSync ? "Time Sync is Enabled\r\n" : "Time Sync is Disabled\r\n");
    CSingleLock lock(&m_GPSLock, TRUE);
    // Both the delivered and the working fix are cleared, so a new session cannot report a
    // position from the one before.
    m_GPSData.Reset();
    m_WorkingGPSData.Reset();
    return TRUE;
}

BOOL CModemGpsReceiver::EndGPSSession() {
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    if (!settings) return FALSE;
    const char* const method = "EndGPSSession()";
    if (!CModemComPort::EndGPSSession()) m_ErrorLog.LogError(method, "Error", "CModemComPort::EndGPSSession() failed");
    // The test is for power control alone, so a port held on by continuous power is switched off
    // here too.
    if (settings->m_bPowerControlEnabled) SwitchPortPower(FALSE, method);
    EnableWakeup(FALSE);
    return TRUE;
}

BOOL CModemGpsReceiver::ScheduleGPSUpdate(const CSystemTime& time) {
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    if (!settings || !IsGPSSessionActive()) return FALSE;
    const char* const method = "ScheduleGPSUpdate(CSystemTime)";
    WriteModemLog("ScheduleGPSUpdate: " + time.FormatISO8601(TRUE) + "\r\n");
    if (PowerRule(*settings)) {
        // Warm-up is in seconds, the lead in milliseconds. For an update at 12:00:00 with a
        // warm-up of 60, power comes on 60000 ms plus kReadLeadMs earlier; the read is at 12:00:00
        // minus kReadLeadMs, so the receiver gets the full 60 seconds. The cast comes before the
        // multiplication to keep it in 64 bits.
        const CSystemTime activation = time.Minus(static_cast<LONGLONG>(settings->m_lWarmUpTime) * 1000 + kReadLeadMs);
        // A negative difference means the activation time has already passed, e.g. a 60 second
        // warm-up for an update 30 seconds away. UpdateGPSData then leaves the power on after the
        // read.
        m_bWarmUpTooShort.store(activation.DiffMs(Now()) < 0);
        if (!ScheduleActivateGPS(activation, TRUE)) {
            m_ErrorLog.LogDeepError(method, "Error", "ScheduleActivateGPS failed");
            return FALSE;
        }
    }
    if (!ScheduleUpdateGPS(time.Minus(kReadLeadMs), TRUE)) {
        m_ErrorLog.LogDeepError(method, "Error", "ScheduleUpdateGPS failed");
        return FALSE;
    }
    {
        CSingleLock lock(&m_GPSLock, TRUE);
        // Sentences from before this call no longer count: the fix for this update has to arrive
        // from now on.
        m_WorkingGPSData.Reset();
    }
    // Enabled after the working fix is cleared; the other way round, a sentence arriving in
    // between could release the wake-up on the strength of an old fix.
    if (settings->m_bWakeupForGpsAndTimeSync) EnableWakeup(TRUE);
    return TRUE;
}

BOOL CModemGpsReceiver::ActivateGPS(BOOL /*bActivate*/) {
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    if (!settings) return FALSE;
    if (!PowerRule(*settings)) return TRUE;
    return SwitchPortPower(TRUE, "ActivateGPS(BOOL)");
}

BOOL CModemGpsReceiver::UpdateGPSData() {
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    if (!settings) {
        m_ErrorLog.LogDeepError("UpdateGPSData()", "Error", "Failed to get config");
        return FALSE;
    }
    {
        CSingleLock lock(&m_GPSLock, TRUE);
        // Copy and reset share one lock, so no sentence can slip in between and be wiped unread.
        // If nothing arrived since the last reset, the empty fix is handed over and replaces the
        // older position.
        m_GPSData = m_WorkingGPSData;
        m_WorkingGPSData.Reset();
    }
    SignalStatusChanged();
    if (!PowerRule(*settings)) return TRUE;
    if (m_bWarmUpTooShort.load()) {
        WriteModemLog("Warmup time too short, keeing power on\r\n");
        return TRUE;
    }
    return SwitchPortPower(FALSE, "UpdateGPSData()");
}

// ---- sleep ----

void CModemGpsReceiver::PrepareForSleep() {
    WriteModemLog("PrepareForSleep, Pause input\r\n");
    PauseInput();
}

void CModemGpsReceiver::RecoverFromSleep() {
    WriteModemLog("RecoverFromSleep, Resume input\r\n");
    ResumeInput();
    SignalScheduleChanged();
}

// ---- sentences ----

BOOL CModemGpsReceiver::CanReleaseWakeup() {
    // With time sync off, a valid position gives TRUE. With it on, the same position gives FALSE
    // until OnZda has stored a time sync as well.
    CSingleLock lock(&m_GPSLock, TRUE);
    if (!HoldsValidFix(m_WorkingGPSData)) return FALSE;
    // Without time sync a valid position is all the read needs.
    return !m_bTimeSyncEnabled.load() || m_WorkingGPSData.GetTimeSync(nullptr, nullptr, nullptr) ? TRUE : FALSE;
}

void CModemGpsReceiver::OnNewFrame(const CString& strLine) {
    CString talker, formatter;
    CStringArray fields;
    // Lines that do not split as a sentence are dropped before any counter moves. The talker is
    // not passed on, so GPRMC and GNRMC take the same path.
    if (!SplitNmeaSentence(strLine, &talker, &formatter, &fields)) return;
    HandleGpsSentence(formatter, fields);
}

void CModemGpsReceiver::HandleGpsSentence(const CString& strFormatter, const CStringArray& fields) {
    // Taken before parsing, so the receive time stays close to the arrival of the line.
    const CSystemTime receiveTime = CSystemTime::GetCurrentTime();
    // Counts every sentence that was split, including types not handled below, so it can exceed
    // the sum of the other counters.
    CountSentence(COUNT_NMEA);
    CSystemTime gpsTime;
    double latitude = 0.0, longitude = 0.0;
    if (strFormatter == "ZDA") {
        CountSentence(COUNT_ZDA);
        OnZda(fields);
    } else if (strFormatter == "RMC") {
        CountSentence(COUNT_RMC);
        BOOL valid = FALSE;
        // An RMC marked invalid is ignored altogether, as is such a GLL; only GGA can report a
        // position without a fix.
        if (ParseNmeaRmc(fields, &gpsTime, &valid, &latitude, &longitude, nullptr) && valid)
            OnPosition(TRUE, receiveTime, gpsTime, latitude, longitude);
    } else if (strFormatter == "GLL") {
        CountSentence(COUNT_GLL);
        BOOL valid = FALSE;
        if (ParseNmeaGll(fields, &gpsTime, &valid, &latitude, &longitude, nullptr) && valid)
            OnPosition(TRUE, receiveTime, gpsTime, latitude, longitude);
    } else if (strFormatter == "GGA") {
        CountSentence(COUNT_GGA);
        long quality = 0;
        // Quality 1 to 3 counts as a valid fix; a GGA with quality 0 still goes on, as a position
        // without a fix.
        if (ParseNmeaGga(fields, &gpsTime, &latitude, &longitude, &quality, nullptr, nullptr, nullptr))
            OnPosition(quality >= 1 && quality <= 3 ? TRUE : FALSE, receiveTime, gpsTime, latitude, longitude);
    }
}

void CModemGpsReceiver::OnZda(const CStringArray& fields) {
    CSystemTime gpsTime;
    if (!ParseNmeaZda(fields, &gpsTime, nullptr, nullptr, nullptr)) return;
    if (m_bTimeSyncEnabled.load() && gpsTime.GetSystemTime().wYear >= kFirstTrustedYear) {
        // The three clocks are read together, as close to the sentence's arrival as possible.
        const CSystemTime systemTime = CSystemTime::GetCurrentTime();
        SYSTEMTIME rtc{};
        // If the external clock cannot be read, no time sync is stored, and a wake-up waiting for
        // one stays enabled until a later ZDA succeeds.
        if (m_kernelIO.GetExtRtcTime(&rtc)) {
            CSingleLock lock(&m_GPSLock, TRUE);
            m_WorkingGPSData.SetTimeSync(systemTime, CSystemTime(rtc), gpsTime);
        } else {
            WriteModemLog("Get EXT RTC Failed\r\n");
        }
    }
    // Checked here and in OnPosition, because either the time or the position may be the last
    // piece to arrive.
    if (CanReleaseWakeup()) EnableWakeup(FALSE);
}

void CModemGpsReceiver::OnPosition(BOOL bValid, const CSystemTime& receiveTime, const CSystemTime& gpsTime,
                                   double dLatitude, double dLongitude) {
    {
        CSingleLock lock(&m_GPSLock, TRUE);
        const BOOL holdsValid = HoldsValidFix(m_WorkingGPSData);
        // Logged only when the working fix turns valid, not for each further position.
        if (bValid && !holdsValid) {
            CString line;
            line.Format("New GPS data, Latitude: %lf, Longitude: %lf\r\n", dLatitude, dLongitude);
            WriteModemLog(line);
        }
        // A position without a fix never replaces a valid one; every valid one replaces the last.
        if (!bValid && holdsValid) return;
        // Set takes the longitude before the latitude, the reverse of this method's own
        // parameters.
        m_WorkingGPSData.Set(bValid ? CGPSData::STATUS_VALID : CGPSData::STATUS_NO_FIX, receiveTime, dLongitude,
                             dLatitude, 0.0);
        m_WorkingGPSData.SetSecondTime(gpsTime);
    }
    if (!bValid) return;
    // Runs after the lock's block has ended, so the port is not switched, nor OnGpsFixReady
    // called, while m_GPSLock is held by this method.
    if (CanReleaseWakeup()) EnableWakeup(FALSE);
    OnGpsFixReady();
}

// ---- status ----

BOOL CModemGpsReceiver::GetModemStatus(CModemStatus& status) {
    std::shared_ptr<CGpsSettings> settings = GpsSettings();
    if (!settings) return FALSE;
    StatusItems items = {{"GPS Session", IsGPSSessionActive() ? "Active" : "Stopped"},
                         {"Comport Bytes Received", CounterText(CModemCounters::COMPORT_BYTES_RECEIVED)},
                         {"NMEA Frames  Received", SentenceCountText(COUNT_NMEA)},
                         {"GGA Messages Received", SentenceCountText(COUNT_GGA)},
                         {"GLL Messages Received", SentenceCountText(COUNT_GLL)},
                         {"RMC Messages Received", SentenceCountText(COUNT_RMC)},
                         {"ZDA Messages Received", SentenceCountText(COUNT_ZDA)}};
    // The power row appears only under power control.
    if (settings->m_bPowerControlEnabled) items.push_back({"Power", IsPortPowered() ? "On" : "Off"});
    items.push_back({"Modem Errors", CounterText(CModemCounters::MODEM_ERRORS)});
    return FillModemStatus(status, items);
}

// Status rows for CModemGpsAis, whose GetModemStatus returns this list. Any settings object will
// do, as none of its values are read.
BOOL CModemGpsReceiver::FillAisStatus(CModemStatus& status) {
    if (!GetSettings()) return FALSE;
    return FillModemStatus(status,
                           {{"AiS Session", IsDataSessionActive() ? "Active" : "Stopped"},
                            {"GPS Session", IsGPSSessionActive() ? "Active" : "Stopped"},
                            {"Data Messages Delivered", CounterText(CModemCounters::MESSAGES_DELIVERED)},
                            {"Payload Bytes Delivered", CounterText(CModemCounters::PAYLOAD_BYTES_DELIVERED)},
                            {"Comport Bytes Transmitted", CounterText(CModemCounters::COMPORT_BYTES_TRANSMITTED)},
                            {"Comport Bytes Received", CounterText(CModemCounters::COMPORT_BYTES_RECEIVED)},
                            {"NMEA Frames  Received", SentenceCountText(COUNT_NMEA)},
                            {"RMC Messages Received", SentenceCountText(COUNT_RMC)},
                            {"Modem Errors", CounterText(CModemCounters::MODEM_ERRORS)}});
}
