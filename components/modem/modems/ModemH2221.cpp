// The H-2221 transmitter: construction, settings, the command dialogue (wake-up, queries, the
// configuration script, the transmitter switch, the GPS time sync) and the GPS functions.
#include "components/modem/modems/ModemH2221.h"

#include "common/TextConversions.h"

namespace {

// A decimal number that fills the whole (trimmed) text: optional sign, digits, optional fraction.
BOOL H2221ParseDecimal(CString text, float& value) {
    // The text comes in by value, so trimming changes only this copy and the caller's string stays
    // as it was.
    text.Trim();
    const std::string s(text.GetString());
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Digits on both sides of the point are counted together: "5." and ".5" pass, while "-", "."
    // and an empty text fail for want of a digit. "12V" and "1e5" fail because i stops before the
    // end.
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0 || i != s.size()) return FALSE;
    double number = 0.0;
    if (!StringToDouble(text, &number)) return FALSE;
    // The caller's value is written only on success, so after a failure it still holds what it
    // held before.
    value = static_cast<float>(number);
    return TRUE;
}

}  // namespace

CModemH2221::CModemH2221(const CString& strModel, HANDLE hErrorLog)
    : CModemTransmitter("ModemManager.dll", hErrorLog), m_strModel(strModel) {
    m_ErrorLog.SetClassName("CModemH2221");
    m_StatusTime = CSystemTime::GetDefaultTime();
}

// The module is stopped here, while the members and overrides of this class still exist; once the
// base destructor runs, virtual calls no longer reach them.
CModemH2221::~CModemH2221() { StopModule(); }

CModemSettings* CModemH2221::CreateSettings() { return new CH2221Settings(m_strModel); }

// The shared pointer keeps the settings alive for the caller even when a reload swaps in new ones.
// It is null when there are no settings or they are of another type, so callers test it before
// use.
std::shared_ptr<CH2221Settings> CModemH2221::GetH2221Settings() {
    return std::dynamic_pointer_cast<CH2221Settings>(GetSettings());
}

BOOL CModemH2221::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    if (!GetSettings()) {
        m_ErrorLog.LogDeepError("LoadConfig()", "Error", "pConfig is NULL");
        return FALSE;
    }
    // The base reads a new settings object and swaps it in with a new format under the delivery
    // lock; the device work it needs (reopening the port) runs on the operation thread.
    if (!CModemTransmitter::LoadConfig(pSensorInfo)) {
        m_ErrorLog.LogDeepError("LoadConfig()", "Error", "LoadConfig failed");
        return FALSE;
    }
    // Fetched only after the base load, because that load replaces the settings object. Values out
    // of range are reported but do not make the load fail.
    const std::shared_ptr<CH2221Settings> settings = GetH2221Settings();
    if (settings && !settings->m_strRangeErrors.IsEmpty()) {
        m_ErrorLog.LogWarning("LoadConfig()", "Warning", "Setting out of range, default kept: " + settings->m_strRangeErrors);
        WriteModemLog("Setting out of range, default kept: " + settings->m_strRangeErrors + "\r\n");
    }
    return TRUE;
}

BOOL CModemH2221::IsGPSEnabled() {
    const std::shared_ptr<CH2221Settings> settings = GetH2221Settings();
    if (!settings) {
        m_ErrorLog.LogError("IsGPSEnabled()", "Error", "Failed to get config");
        return FALSE;
    }
    return settings->m_bGpsReadEnabled;
}

BOOL CModemH2221::HandleNewDataReady(int) {
    // A new record does not trigger a delivery: it follows the transmitter's own schedule.
    return TRUE;
}

// ---- the command dialogue ----

BOOL CModemH2221::WakeupModem() {
    // An "OK" left over from an earlier exchange would otherwise pass for the answer to this
    // wake-up.
    ClearResponses();
    for (int attempt = 0; attempt < 5 && !IsStopRequested(); ++attempt) {
        Transmit("\r\n");
        // One start time serves all lines of an attempt, so unrelated lines are skipped without
        // extending its second. Five silent attempts take about five seconds.
        const ULONGLONG start = TickMs();
        CString line;
        while (WaitForResponseLine(line, start, 1000)) {
            if (line != "OK") continue;
            // The command interface takes a moment after its "OK".
            WaitForEvents({}, 100);
            return IsStopRequested() ? FALSE : TRUE;
        }
        // A wait that ended before its second was over was ended by a stop of the module.
        if (TickMs() - start < 1000) break;
    }
    WriteModemLog("Wakeup time out\r\n");
    return FALSE;
}

// The first line that arrives is taken as the value, whatever it says, unless it begins with
// "ERR". strValue is written only on success.
BOOL CModemH2221::QueryH2221Value(const CString& strName, CString& strValue) {
    if (!SendCommand(strName)) {
        WriteModemLog("Transmit failed\r\n");
        return FALSE;
    }
    CString line;
    if (!WaitForResponseLine(line, TickMs(), kReportTimeoutMs)) {
        WriteModemLog("Response time out\r\n");
        return FALSE;
    }
    if (line.Left(3) == "ERR") {
        WriteModemLog(line + "\r\n");
        return FALSE;
    }
    strValue = line;
    return TRUE;
}

// Works from the settings alone and sends nothing. The model decides which lines belong to the
// script: buffer mode and TxPowerL are left out for model one, preamble and interleaver for the
// others.
std::vector<CString> CModemH2221::BuildInitScript(const CH2221Settings& s) {
    std::vector<CString> script;
    if (!s.m_bConfigureTransmitter) return script;
    const BOOL modelOne = s.IsModelOne();
    CString line;
    const auto add = [&script](const CString& command) { script.push_back(command); };
    // Both helpers format into the shared line and return a reference to it, so a result must be
    // used before the next call. Here add copies it into the script at once.
    const auto text = [&line](const char* format, const char* value) -> const CString& {
        line.Format(format, value);
        return line;
    };
    const auto number = [&line](const char* format, LONG value) -> const CString& {
        line.Format(format, static_cast<int>(value));
        return line;
    };
    add(text("PlatformID=%s", s.m_strPlatformID.GetString()));
    // The text made by FormatTimeSpan is a temporary that lives to the end of the whole statement,
    // long enough for its pointer to be formatted and the line to be copied.
    add(text("TimedTxInterval=%s", FormatTimeSpan(s.m_lTimedTxInterval, FALSE).GetString()));
    add(text("OffsetTime=%s", FormatTimeSpan(s.m_lOffsetTime, FALSE).GetString()));
    // Numbers are padded with zeros to a fixed width: channel 7 becomes "007" and channel 151
    // stays "151".
    add(number("TimedChannel=%03d", s.m_lTimedChannel));
    add(number("TimedBps=%03d", s.m_lTimedBps));
    add(number("TimedWindowLength=%03d", s.m_lTimedWindowLength));
    add(text("TimedWindowAlign=%s", s.m_lTimedWindowAlign != 0 ? "TOP" : "CENTER"));
    // 0 gives NOTX, 1 gives NULLS and every other value gives MSG.
    add(text("TimedEmptyBufferMode=%s", s.m_lTimedEmptyBufferMode == 0   ? "NOTX"
                                        : s.m_lTimedEmptyBufferMode == 1 ? "NULLS"
                                                                         : "MSG"));
    if (!modelOne) add(text("TimedBufferMode=%s", s.m_lTimedBufferMode != 0 ? "KEEP" : "CLEAR"));
    if (modelOne) {
        add(text("TimedPreamble=%s", s.m_lTimedPreamble != 0 ? "L" : "S"));
        add(text("TimedInterleaver=%s", s.m_lTimedInterleaver == 0   ? "S"
                                        : s.m_lTimedInterleaver == 1 ? "L"
                                                                     : "N"));
    }
    add(text("TimedDataFormat=%s", s.m_lTimedDataFormat != 0 ? "P" : "A"));
    add(number("GPSSyncRate=%02d", s.m_lGpsSyncRate));
    // A zero is put in front of powers below ten: 7.5 is sent as "07.5" and 12.5 as "12.5".
    if (s.m_fTxPower < 10.0f) {
        line.Format("TxPower=0%0.1f", static_cast<double>(s.m_fTxPower));
    } else {
        line.Format("TxPower=%0.1f", static_cast<double>(s.m_fTxPower));
    }
    add(line);
    if (!modelOne) {
        // The leading zero is part of the format here, so 5.0 is sent as "05.0".
        line.Format("TxPowerL=0%0.1f", static_cast<double>(s.m_fTxPowerL));
        add(line);
    }
    return script;
}

BOOL CModemH2221::RunInitScript() {
    const std::shared_ptr<CH2221Settings> settings = GetH2221Settings();
    if (!settings) {
        m_ErrorLog.LogDeepError("RunInitScript()", "Error", "pConfig is NULL");
        return FALSE;
    }
    // An empty script leaves this TRUE: a transmitter that is not to be configured counts as done.
    BOOL ok = TRUE;
    // A failing command fails the script, which still goes on with the next command.
    for (const CString& command : BuildInitScript(*settings))
        if (!SendModemCommand(command, TRUE, FALSE, "OK", "ERR", kScriptTimeoutMs)) ok = FALSE;
    return ok;
}

BOOL CModemH2221::EnableH2221Transmitter(BOOL bEnable) {
    if (SendModemCommand(bEnable ? "Transmitter=ENABLED" : "Transmitter=DISABLED", TRUE, FALSE, "OK", "ERR",
                         kSwitchTimeoutMs))
        return TRUE;
    m_ErrorLog.LogDeepError("EnableH2221Transmitter(BOOL)", "Error", "SendModemCommand failed");
    return FALSE;
}

// The awaited answer is "Sync In Progress" instead of "OK", so TRUE means that the sync has begun,
// not that the clock is valid yet.
BOOL CModemH2221::StartH2221GPSSync() {
    if (SendModemCommand("MakeTimeSync", TRUE, FALSE, "Sync In Progress", "ERR", kScriptTimeoutMs)) return TRUE;
    m_ErrorLog.LogDeepError("StartH2221GPSSync()", "Error", "MakeTimeSync failed");
    return FALSE;
}

// ---- GPS ----

BOOL CModemH2221::ActivateGPS(BOOL bActivate) {
    const char* const method = "ActivateGPS(BOOL)";
    // This also refreshes the status cache, from which the GPS state is taken below; without it
    // the decision would rest on an older report.
    if (!WakeAndReadStatus(method, FALSE)) return FALSE;
    CString gpsState;
    {
        // The lock is held only for the copy. Held across the exchange that follows, it would make
        // GetModemStatus wait on the device.
        CSingleLock lock(&m_StatusLock, TRUE);
        gpsState = m_StatusTexts[STATUS_GPS_STATE];
    }
    // Every other text, an empty one included, counts as active.
    const BOOL off = gpsState == "Powered off";
    if (bActivate && !off) {
        WriteModemLog("ActivateGPS(TRUE), GPS is allready active\r\n");
        return TRUE;
    }
    if (!bActivate) {
        // The transmitter's GPS cannot be switched off from here.
        WriteModemLog(off ? "ActivateGPS(FALSE), GPS is allready off\r\n"
                          : "ActivateGPS(FALSE) no way to deactivate GPS!\r\n");
        return TRUE;
    }
    // There is no command that only powers the GPS, so a time sync is requested to start it.
    if (!StartH2221GPSSync()) {
        m_ErrorLog.LogDeepError(method, "Error", "MakeTimeSync failed");
        return FALSE;
    }
    // The status is read again so that the cache shows the GPS state after the sync request.
    if (!UpdateH2221Status()) {
        m_ErrorLog.LogDeepError(method, "Error", "UpdateH2221Status failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemH2221::ScheduleGPSUpdate(const CSystemTime& time) {
    const char* const method = "ScheduleGPSUpdate(CSystemTime)";
    if (!IsGPSSessionActive()) {
        m_ErrorLog.LogDeepError(method, "Error", "GPS Session is not active");
        return FALSE;
    }
    const std::shared_ptr<CH2221Settings> settings = GetH2221Settings();
    // The warm-up time is in seconds and is widened before the multiplication; without settings
    // one minute is used.
    const LONGLONG warmUpMs = settings ? static_cast<LONGLONG>(settings->m_lGpsWarmUpTime) * 1000 : 60000;
    WriteModemLog("ScheduleGPSUpdate: " + time.FormatISO8601(TRUE) + "\r\n");
    // The position is to be ready five seconds before the given time. With a warm-up of 60 s and a
    // time of 12:00:00, the GPS is activated at 11:58:55 and read at 11:59:55.
    if (!ScheduleActivateGPS(time.Minus(warmUpMs + 5000), TRUE)) {
        m_ErrorLog.LogDeepError(method, "Error", "Failed to schedule Activate GPS");
        return FALSE;
    }
    if (!ScheduleUpdateGPS(time.Minus(5000), TRUE)) {
        m_ErrorLog.LogDeepError(method, "Error", "Failed to schedule GPS Read");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemH2221::UpdateGPSData() {
    const char* const method = "UpdateGPSData()";
    // Taken once, so the first entry and the final one carry the same time, that of the start of
    // the read.
    const CSystemTime now = CSystemTime::GetCurrentTime();
    LONG status = 1;
    float latitude = 0.0f, longitude = 0.0f, altitude = 0.0f;
    // Replaces the previous position before the device is asked, so an old one is not shown as
    // current during the read. Note that Set takes the longitude before the latitude.
    m_GPSData.Set(status, now, 0.0, 0.0, 0.0);
    // The variables are captured by reference, so a failure stores what has been converted by
    // then: with a bad altitude, latitude and longitude are kept, the altitude is 0 and the status
    // is 2.
    const auto fail = [&] {
        m_GPSData.Set(2, now, longitude, latitude, altitude);
        return FALSE;
    };
    if (!WakeupModem()) {
        m_ErrorLog.LogDeepError(method, "Error", "Wakeup modem failed");
        return fail();
    }
    CString state, latitudeText, longitudeText, altitudeText;
    if (!ReadGPS(state, latitudeText, longitudeText, altitudeText)) {
        m_ErrorLog.LogDeepError(method, "Error", "Read GPS failed");
        return fail();
    }
    // Status 3 is no failure: the position is still converted and stored, and the method returns
    // TRUE. A later conversion failure replaces it with 2.
    if (state != "Online" && state != "30 minute GPS sync") status = 3;
    // Each value that converts is kept, also when another does not.
    const BOOL latitudeOk = ParseDMSValue(latitudeText, latitude);
    const BOOL longitudeOk = ParseDMSValue(longitudeText, longitude);
    const BOOL altitudeOk = H2221ParseDecimal(altitudeText, altitude);
    if (!latitudeOk || !longitudeOk || !altitudeOk) {
        m_ErrorLog.LogDeepError(method, "Error", "Convert GPS values failed");
        return fail();
    }
    m_GPSData.Set(status, now, longitude, latitude, altitude);
    return TRUE;
}

// Finds the blank, the apostrophe and the quote in turn and parses the number before each. 45
// 30'36.0"N gives 45 + 30/60 + 36/3600 = 45.51, and the same text with S gives -45.51.
BOOL CModemH2221::ParseDMSValue(const CString& strText, float& fDegrees) {
    fDegrees = 0.0f;
    const int blank = strText.Find(' ');
    if (blank <= 0) {
        WriteModemLog("ParseDMSValue::Degrees Mark not found\r\n");
        return FALSE;
    }
    float degrees = 0.0f;
    if (!H2221ParseDecimal(strText.Left(blank), degrees)) {
        WriteModemLog("ParseDMSValue::Parse Degrees failed\r\n");
        return FALSE;
    }
    // The sign is also looked for in the text, because "-0" parses to a zero that is not below 0:
    // -0 30'0" must become -0.5.
    const BOOL negative = degrees < 0.0f || strText.Left(blank).Trim().Left(1) == "-";
    // Minutes and seconds are added to the magnitude. Added to -45, thirty minutes would give
    // -44.5 instead of -45.5.
    if (degrees < 0.0f) degrees = -degrees;
    const int apostrophe = strText.Find('\'', blank + 1);
    if (apostrophe <= 0) {
        WriteModemLog("ParseDMSValue::Minutes Mark not found\r\n");
        return FALSE;
    }
    float minutes = 0.0f;
    if (!H2221ParseDecimal(strText.Mid(blank + 1, apostrophe - blank - 1), minutes)) {
        WriteModemLog("ParseDMSValue::Parse Minutes failed\r\n");
        return FALSE;
    }
    const int quote = strText.Find('"', apostrophe + 1);
    if (quote < 0) {
        WriteModemLog("ParseDMSValue::Seconds Mark not found\r\n");
        return FALSE;
    }
    float seconds = 0.0f;
    if (!H2221ParseDecimal(strText.Mid(apostrophe + 1, quote - apostrophe - 1), seconds)) {
        WriteModemLog("ParseDMSValue::Parse Seconds failed\r\n");
        return FALSE;
    }
    float value = degrees;
    // The factors are 1/60 and 1/3600.
    value += minutes * 0.016666668f;
    value += seconds * 0.00027777778f;
    CString hemisphere = strText.Mid(quote + 1);
    hemisphere.Trim();
    const BOOL southOrWest = hemisphere.Left(1) == "S" || hemisphere.Left(1) == "W";
    // A minus sign and an S or W cancel each other, so the result is negative when exactly one of
    // them is present. Without a hemisphere letter the sign alone decides.
    fDegrees = (negative != southOrWest) ? -value : value;
    return TRUE;
}
