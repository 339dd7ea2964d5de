// The GTX GOES transmitter: its commands and block answers, the configuration script, the status
// report, the data session with its delivery schedule, and the transmitter's GPS.
#include "components/modem/modems/ModemGtx.h"

#include <cmath>
#include <cstdlib>

#include "common/IntegerText.h"

namespace {

// These names go into the log entries of ReadBlock, which serves all three readers and cannot know
// by itself which one called it.
const char* const kStatusMethod = "ReadGTXStatus(CString&, CString&, CString&, CString&)";
const char* const kLastTxMethod = "UpdateGTXLastTransmitStatus()";
const char* const kGpsMethod = "ReadGPS(CString&, CString&, CString&, CString&)";

// The timed buffer size as a number; 0 for an empty text or one that is not a whole number.
int BufferCount(const CString& text) {
    long value = 0;
    // Texts such as "N/A", "" and "-3" give 0, so callers can compare the result with byte
    // counters without meeting a negative number.
    if (!ParseInteger(text, &value) || value < 0) return 0;
    return static_cast<int>(value);
}

}  // namespace

CModemGtx::CModemGtx(const CString& strVersion, HANDLE hErrorLog)
    : CModemTransmitter("ModemManager", hErrorLog), m_strVersion(strVersion) {
    m_ErrorLog.SetClassName("CModemGtx");
    // Holds the default time until the first ReadGTXStatus stores a real one.
    m_StatusReadTime = CSystemTime::GetDefaultTime();
}

// The module is stopped while this class is still whole: in the base destructor, calls to
// ProcessReceiveBuffer or ManageModem would no longer reach the overrides here.
CModemGtx::~CModemGtx() { StopModule(); }

// The settings are made for this modem's version and must be CGtxSettings, since GetGtxSettings
// finds nothing in an object of another class.
CModemSettings* CModemGtx::CreateSettings() { return new CGtxSettings(m_strVersion); }

// Empty without settings or with settings of another class, so callers test the result. The shared
// pointer keeps the object alive for its user even if LoadConfig swaps in new settings meanwhile.
std::shared_ptr<CGtxSettings> CModemGtx::GetGtxSettings() {
    return std::dynamic_pointer_cast<CGtxSettings>(GetSettings());
}

void CModemGtx::LogFailure(const char* pszMethod, const char* pszText) {
    m_ErrorLog.LogDeepError(pszMethod, "Error", pszText);
}

// "OK" ends the command well and "ERR" ends it as refused. RunInitScript turns the echo
// requirement off for the flash save.
BOOL CModemGtx::SendOk(const CString& strCommand, int nTimeoutMs, BOOL bEchoRequired) {
    return SendModemCommand(strCommand, TRUE, bEchoRequired, "OK", "ERR", nTimeoutMs);
}

// ---- receive path and wake-up ----

void CModemGtx::ProcessReceiveBuffer() {
    // The prompt may stand in front of a line or come after the last complete one: it is looked
    // for again after every line taken, so a prompt behind a CR LF is not left waiting.
    CString& buffer = ReceiveBuffer();
    CString line;
    // The loop is left only by its break, so each pass that begins also reaches EndReceivePass.
    // WakeupModem depends on this, because it waits for a pass in progress.
    BeginReceivePass();
    for (;;) {
        // A prompt has no line end, so it is taken off here before TakeNextLine looks for a line.
        // Several in a row set the same signal once more, without harm.
        while (!buffer.IsEmpty() && buffer[0] == '>') {
            SetSignals(SIGNAL_PROMPT);
            buffer.Delete(0, 1);
        }
        if (!TakeNextLine(line)) break;
        OnNewFrame(line);
    }
    EndReceivePass();
}

// Sends an empty line and waits for the ">" that ProcessReceiveBuffer turns into SIGNAL_PROMPT.
// Old answers and prompts are thrown away first, so only a prompt given after that can count as
// being awake.
BOOL CModemGtx::WakeupModem() {
    // The queue first: it waits for a receive pass in progress, whose prompts are then reset too.
    ClearResponses();
    ResetSignals(SIGNAL_PROMPT);
    if (!Transmit("\r\n")) return FALSE;
    return WaitForSignals(SIGNAL_PROMPT, kShortTimeoutMs) == SIGNAL_PROMPT ? TRUE : FALSE;
}

// ---- commands ----

BOOL CModemGtx::WakeAndReadStatus(const char* pszMethod, BOOL bLastTransmission) {
    if (!WakeupModem()) {
        LogFailure(pszMethod, "WakeupModem failed");
        return FALSE;
    }
    // Optional because it costs a second command and its block: callers that judge or report the
    // last transmission ask for it, the others need only the current state.
    if (bLastTransmission && !UpdateGTXLastTransmitStatus()) {
        LogFailure(pszMethod, "UpdateGTXLastTransmitStatus failed");
        return FALSE;
    }
    if (!UpdateGTXStatus()) {
        LogFailure(pszMethod, "UpdateGTXStatus failed");
        return FALSE;
    }
    return TRUE;
}

// An "OK" to the enable command is not taken as proof: the status is read again and must no longer
// say "Disabled". This also refreshes the stored status, so callers fetch their flags anew
// afterwards.
BOOL CModemGtx::EnableAndConfirm(const char* pszMethod) {
    if (!EnableGtxTransmitter(TRUE)) {
        LogFailure(pszMethod, "Enable GTX Transmitter failed");
        return FALSE;
    }
    if (!UpdateGTXStatus()) {
        LogFailure(pszMethod, "UpdateGTXStatus failed");
        return FALSE;
    }
    if (!GetGTXStatusFlags().enabled) {
        LogFailure(pszMethod, "Unable to activate Transmitter");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemGtx::EnableGtxTransmitter(BOOL bEnable) {
    if (SendOk(bEnable ? "ETX" : "DTX", kCommandTimeoutMs)) return TRUE;
    LogFailure("EnableGtxTransmitter(BOOL)", "SendModemCommand failed");
    return FALSE;
}

// Sends a command and checks its answer line by line: index 0 must be the echo, then come the rows
// of the table, then nExtraLines lines that are read and dropped. For "RST" there are 6 rows and 5
// extra lines, so last is 11 and twelve lines are taken. Values are stored as they come, so after
// a failure the earlier rows are already filled.
BOOL CModemGtx::ReadBlock(const CString& strCommand, const char* pszMethod, const std::vector<BlockLine>& lines,
                          int nExtraLines, CSystemTime* pWriteTime) {
    // Taken once, before the command, and handed to every wait below, so the whole block is timed
    // from the same moment.
    const ULONGLONG start = TickMs();
    if (!SendCommand(strCommand)) {
        LogFailure(pszMethod, "Transmit failed");
        return FALSE;
    }
    // Noted before the answer arrives, so that times relative to the status, such as the time to
    // the next transmission, are counted from the request and not from the end of the block.
    if (pWriteTime != nullptr) *pWriteTime = Now();
    const int last = static_cast<int>(lines.size()) + nExtraLines;
    CString line;
    for (int index = 0; index <= last; ++index) {
        if (!WaitForResponseLine(line, start, kShortTimeoutMs)) {
            LogFailure(pszMethod, "Response time out");
            return FALSE;
        }
        BOOL matches = TRUE;
        // Stays null for the echo and for the extra lines. The first row belongs to index 1, hence
        // the minus one.
        const BlockLine* row = index >= 1 && index <= static_cast<int>(lines.size()) ? &lines[index - 1] : nullptr;
        if (index == 0) {
            matches = line == strCommand ? TRUE : FALSE;
        } else if (row != nullptr && row->label != nullptr) {
            const CString label = row->label;
            matches = line.Left(label.GetLength()) == label ? TRUE : FALSE;
            if (matches) {
                CString value = line.Mid(label.GetLength());
                value.Trim();
                *row->value = value;
                // With no transmission to report, the block ends at this row. Waiting for the
                // remaining rows would run into the time-out, so the read succeeds with their
                // values left empty.
                if (row->endsIfNone && value == "None") return TRUE;
            }
        }
        // A line out of place means that the rest can no longer be matched to its rows, so the
        // read stops here.
        if (!matches) {
            CString text;
            text.Format("Response Error index %d: %s", index, line.GetString());
            LogFailure(pszMethod, text);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CModemGtx::ReadGTXStatus(CString& strTxState, CString& strGpsState, CString& strTimeToNextTx,
                              CString& strBufferSize) {
    // Emptied first, so after a failed read the rows that were not reached are empty and do not
    // show old values.
    strTxState.Empty();
    strGpsState.Empty();
    strTimeToNextTx.Empty();
    strBufferSize.Empty();
    // Lines 1, 2 and 7 to 10 are skipped; line 11 ends the block.
    const std::vector<BlockLine> lines = {{nullptr, nullptr, FALSE},
                                          {nullptr, nullptr, FALSE},
                                          {"TransmitterState:", &strTxState, FALSE},
                                          {"GPSState:", &strGpsState, FALSE},
                                          {"TimeToNextTx:", &strTimeToNextTx, FALSE},
                                          {"TimedBufferSize:", &strBufferSize, FALSE}};
    // Preset because ReadBlock leaves it alone when the command cannot be sent, and the time is
    // stored below in either case.
    CSystemTime readTime = Now();
    const BOOL ok = ReadBlock("RST", kStatusMethod, lines, 5, &readTime);
    CSingleLock lock(&m_StatusLock, TRUE);
    m_StatusReadTime = readTime;
    return ok;
}

BOOL CModemGtx::UpdateGTXStatus() {
    CString txState, gpsState, timeToNext, bufferSize;
    const BOOL ok = ReadGTXStatus(txState, gpsState, timeToNext, bufferSize);
    {
        CSingleLock lock(&m_StatusLock, TRUE);
        // The texts are stored after a failed read too. Callers must check the result before using
        // the flags, because an empty state text counts as enabled in GetGTXStatusFlags.
        m_strTxState = txState;
        m_strGpsState = gpsState;
        m_strTimeToNextTx = timeToNext;
        m_strBufferSize = bufferSize;
    }
    // What left the buffer since the delivery went out.
    const DWORD inBuffer = m_Counters.Get(CModemCounters::PAYLOAD_BYTES_PENDING);
    const DWORD count = static_cast<DWORD>(BufferCount(bufferSize));
    // Example: with 120 bytes pending and 40 in the buffer, 80 are added as transmitted and 40
    // stay pending. The test also keeps the unsigned subtraction from wrapping when the buffer
    // holds more than is pending.
    if (count < inBuffer) {
        m_Counters.Add(CModemCounters::PAYLOAD_BYTES_TRANSMITTED, inBuffer - count);
        m_Counters.Set(CModemCounters::PAYLOAD_BYTES_PENDING, count);
    }
    return ok;
}

BOOL CModemGtx::UpdateGTXLastTransmitStatus() {
    // Read into locals: the status lock is never held while the transmitter answers.
    CString texts[7];
    CString date;
    std::vector<BlockLine> lines = {{"TxType:", &texts[0], TRUE}, {"TxStat:", &texts[1], FALSE},
                                    {"TxTime:", &texts[2], FALSE}};
    // ReadBlock insists on the order of the rows, so each version needs its own table. Version 1.0
    // has other labels and no date row.
    if (m_strVersion == "1.0") {
        lines.push_back({"FwdPwr:", &texts[3], FALSE});
        lines.push_back({"RevPwr:", &texts[4], FALSE});
        lines.push_back({"TxVSWR:", &texts[5], FALSE});
        lines.push_back({"TxVolts:", &texts[6], FALSE});
    } else {
        lines.push_back({"TxDate:", &date, FALSE});
        lines.push_back({"TxFwdP:", &texts[3], FALSE});
        lines.push_back({"TxRefP:", &texts[4], FALSE});
        lines.push_back({"TxVSWR:", &texts[5], FALSE});
        lines.push_back({"TxVolt:", &texts[6], FALSE});
    }
    const BOOL ok = ReadBlock("LTS", kLastTxMethod, lines, 0, nullptr);
    // IsLastTransmitOk compares with "OK" in capitals; a status such as "Ok" would otherwise count
    // as failed.
    texts[1].MakeUpper();
    // The status report has one field for date and time. On version 1.0 the date is empty and the
    // time stands alone.
    if (!date.IsEmpty()) texts[2] = date + " " + texts[2];
    CSingleLock lock(&m_StatusLock, TRUE);
    // All seven are replaced even after a failed read, so an old "OK" cannot be taken for the
    // result of a later transmission.
    for (int i = 0; i < 7; ++i) m_strLastTx[i] = texts[i];
    return ok;
}

// Each version has its own command, labels and number of leading lines to skip: one for "RGP", two
// for "RGF?". The fourth text is only emptied. The values stay texts here; UpdateGPSData converts
// them.
BOOL CModemGtx::ReadGPS(CString& strLatitude, CString& strLongitude, CString& strAltitude, CString& strUnused) {
    strLatitude.Empty();
    strLongitude.Empty();
    strAltitude.Empty();
    strUnused.Empty();
    std::vector<BlockLine> lines;
    if (m_strVersion == "1.0") {
        lines = {{nullptr, nullptr, FALSE},
                 {"Lat:", &strLatitude, FALSE},
                 {"Lng:", &strLongitude, FALSE},
                 {"Alt:", &strAltitude, FALSE}};
        return ReadBlock("RGP", kGpsMethod, lines, 0, nullptr);
    }
    lines = {{nullptr, nullptr, FALSE},
             {nullptr, nullptr, FALSE},
             {"LAT:", &strLatitude, FALSE},
             {"LNG:", &strLongitude, FALSE},
             {"ALT:", &strAltitude, FALSE}};
    return ReadBlock("RGF?", kGpsMethod, lines, 0, nullptr);
}

// Asks for one value, for example "DAT?", and takes what follows "DAT=". Unlike ReadBlock it
// passes over lines that do not fit, such as the echo, until the value, "ERR" or the time limit
// comes. Failures go to the modem log only; the callers decide whether they are errors.
BOOL CModemGtx::QueryGtxValue(const CString& strName, CString& strValue) {
    strValue.Empty();
    const ULONGLONG start = TickMs();
    if (!SendCommand(strName + "?")) {
        WriteModemLog("Transmit failed\r\n", FALSE);
        return FALSE;
    }
    const CString prefix = strName + "=";
    CString line;
    while (WaitForResponseLine(line, start, kCommandTimeoutMs)) {
        if (line == "ERR") {
            WriteModemLog("Error\r\n", FALSE);
            return FALSE;
        }
        // The line must be longer than the prefix, so "DAT=" with nothing behind it is not taken
        // as an answer and the wait goes on.
        if (line.GetLength() > prefix.GetLength() && line.Left(prefix.GetLength()) == prefix) {
            strValue = line.Mid(prefix.GetLength());
            return TRUE;
        }
    }
    WriteModemLog("Response time out\r\n", FALSE);
    return FALSE;
}

// ---- stored status ----

CModemGtx::StatusFlags CModemGtx::GetGTXStatusFlags() {
    // The flags come from the stored texts without asking the transmitter, so they are as old as
    // readTime. After a command that changes its state, UpdateGTXStatus has to run first.
    StatusFlags flags;
    CSingleLock lock(&m_StatusLock, TRUE);
    flags.readTime = m_StatusReadTime;
    // Only the exact word "Disabled" means off; every other state text counts as enabled. The GPS
    // state below works the same way with "Off".
    flags.enabled = m_strTxState != "Disabled" ? TRUE : FALSE;
    flags.gpsOn = m_strGpsState != "Off" ? TRUE : FALSE;
    int seconds = -1;
    // The seconds count only when nextTxKnown is set. "N/A" and a text that does not parse both
    // leave it unset.
    if (m_strTimeToNextTx != "N/A" && ParseTimeSpanSeconds(m_strTimeToNextTx, seconds)) {
        flags.nextTxKnown = TRUE;
        flags.secondsToNextTx = seconds;
    }
    flags.bufferCount = BufferCount(m_strBufferSize);
    return flags;
}

BOOL CModemGtx::IsLastTransmitOk() {
    CSingleLock lock(&m_StatusLock, TRUE);
    return m_strLastTx[1] == "OK" ? TRUE : FALSE;
}

std::vector<CString> CModemGtx::GetLastTransmitTexts() {
    CSingleLock lock(&m_StatusLock, TRUE);
    // Copied while the lock is held; the caller gets its own texts, which a later status read does
    // not change.
    return std::vector<CString>(m_strLastTx, m_strLastTx + 7);
}

// ---- texts ----

BOOL CModemGtx::ParseFloatText(const CString& strText, float& fValue) {
    CString text = strText;
    text.Trim();
    if (text.IsEmpty()) return FALSE;
    // Kept in a local variable because end points into these bytes and is still compared below.
    const std::string bytes = text.str();
    char* end = nullptr;
    const float value = std::strtof(bytes.c_str(), &end);
    // The whole text must be one finite number: "12.5" passes, while "abc" (nothing read), "12.5N"
    // (rest left over) and a value too large for a float (infinite) are refused. fValue is then
    // unchanged.
    if (end == bytes.c_str() || *end != '\0' || !std::isfinite(value)) return FALSE;
    fValue = value;
    return TRUE;
}

// ---- date and time ----

BOOL CModemGtx::ReadGtxDateTime(BOOL& bValid, CSystemTime& gtxTime, CSystemTime& systemTime) {
    // Two answers are given: the return value says whether the transmitter replied, bValid whether
    // its clock is set. "Not Set" is therefore a success with bValid FALSE, which leads
    // VerifyTransmitterReady to the GPS sync.
    bValid = FALSE;
    systemTime = Now();
    gtxTime = CSystemTime::GetDefaultTime();
    const BOOL model1 = m_strVersion == "1.0" ? TRUE : FALSE;
    CString date, time;
    if (!QueryGtxValue(model1 ? "Date" : "DAT", date)) return FALSE;
    // Taken again between the two queries, so that it lies close to the moment at which the
    // transmitter reads its time of day.
    systemTime = Now();
    if (!QueryGtxValue(model1 ? "Time" : "TIM", time)) return FALSE;
    if (date.Left(7) == "Not Set" || time.Left(7) == "Not Set") return TRUE;
    // A text that does not parse is not a valid time: the GPS sync follows, never a wrong time.
    CSystemTime parsed;
    if (ParseDateTimeText(date, time, parsed)) {
        gtxTime = parsed;
        bValid = TRUE;
    }
    return TRUE;
}

BOOL CModemGtx::ValidateGtxDateTime(BOOL& bValid) {
    CSystemTime gtxTime, systemTime;
    // The two times are logged side by side but their difference is not judged; a clock that is
    // set counts as valid.
    const BOOL ok = ReadGtxDateTime(bValid, gtxTime, systemTime);
    if (bValid) {
        WriteModemLog("GtxTime: " + gtxTime.FormatISO8601(TRUE) + ", KelpstreamTime: " +
                      systemTime.FormatISO8601(TRUE) + "\r\n");
    } else {
        WriteModemLog("DATE/Time not valid, need GPS sync\r\n");
    }
    return ok;
}

// ---- configuration script ----

std::vector<std::pair<CString, BOOL>> CModemGtx::ScriptLines(const CGtxSettings& s) {
    const BOOL model1 = s.IsModel1();
    std::vector<std::pair<CString, BOOL>> lines;  // the line, and whether it is the flash save
    CString line;
    line.Format(model1 ? "NID=%s" : "PID=%s", s.m_strPlatformID.GetString());
    lines.push_back({line, FALSE});
    // Channel and bit rate go in one command, for example "TCH=151, 300".
    line.Format("TCH=%d, %d", static_cast<int>(s.m_lChannelNumber), static_cast<int>(s.m_lBitRate));
    lines.push_back({line, FALSE});
    lines.push_back({"TTI=" + FormatTimeSpan(s.m_lTimedTxInterval, TRUE), FALSE});
    lines.push_back({"FTT=" + FormatTimeSpan(s.m_lFirstTimedTx, FALSE), FALSE});
    line.Format("TWL=%d", static_cast<int>(s.m_lTimedWindowLength));
    lines.push_back({line, FALSE});
    lines.push_back({s.m_lTimedWindowPosition != 0 ? "TOF=01" : "TOF=00", FALSE});
    if (model1) lines.push_back({s.m_lTimedPreamble != 0 ? "TPR=L" : "TPR=S", FALSE});
    // The command has one power for each bit rate, and only the place of the rate in use gets the
    // configured value. With 12.5 at 300 bit/s, model 1 gets "TXP=1.0,12.5,1.0" and the other
    // model, which has no place for 100 bit/s, gets "TXP=12.5,1.0".
    const double power = s.m_fTxPower;
    if (model1) {
        switch (s.m_lBitRate) {
            case 100: line.Format("TXP=%0.1f,1.0,1.0", power); break;
            case 300: line.Format("TXP=1.0,%0.1f,1.0", power); break;
            case 1200: line.Format("TXP=1.0,1.0,%0.1f", power); break;
            default: line = "TXP=1.0,1.0,1.0"; break;
        }
    } else {
        switch (s.m_lBitRate) {
            case 300: line.Format("TXP=%0.1f,1.0", power); break;
            case 1200: line.Format("TXP=1.0,%0.1f", power); break;
            default: line = "TXP=1.0,1.0"; break;
        }
    }
    lines.push_back({line, FALSE});
    if (model1) {
        lines.push_back({s.m_lTimedInterleaver == 0 ? "TIL=S" : s.m_lTimedInterleaver == 1 ? "TIL=L" : "TIL=N", FALSE});
    }
    lines.push_back({s.m_lTimedDataFormat != 0 ? "TDF=P" : "TDF=A", FALSE});
    lines.push_back({"TDS=R", FALSE});
    lines.push_back({"TDO=O", FALSE});
    lines.push_back({s.m_bPowerUpEnable ? "PUE=1" : "PUE=0", FALSE});
    // Has to be the last line, since it saves the settings made by the lines before it.
    if (s.m_bSaveToFlash) lines.push_back({"CFS", TRUE});
    return lines;
}

BOOL CModemGtx::RunInitScript() {
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    if (!settings) {
        LogFailure("RunInitScript()", "pConfig is NULL");
        return FALSE;
    }
    // With configuration switched off nothing is sent and the result is still a success, so a
    // session can run on the settings the transmitter already has.
    if (!settings->m_bConfigureTransmitter) return TRUE;
    // A refused line does not stop the script: the others are still sent, and the result then
    // tells the caller that at least one failed.
    BOOL ok = TRUE;
    for (const auto& [line, save] : ScriptLines(*settings)) {
        if (HasControlCharacter(line)) {
            // A setting text with a line end would split the command: never sent.
            LogFailure("RunInitScript()", "Script line with control characters refused");
            ok = FALSE;
            continue;
        }
        // The flash save gets its own time limit and does not need its echo, unlike the setting
        // lines.
        const BOOL sent = save ? SendOk(line, kSaveTimeoutMs, FALSE) : SendOk(line, kShortTimeoutMs);
        if (!sent) ok = FALSE;
    }
    return ok;
}

// ---- configuration ----

BOOL CModemGtx::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    const char* const method = "LoadConfig()";
    if (!GetSettings()) {
        LogFailure(method, "pConfig is NULL");
        return FALSE;
    }
    // The base builds the new settings and format and swaps them in under the delivery lock; the
    // device is not touched here (the script runs on the operation thread).
    if (!CModemComPort::LoadConfig(pSensorInfo)) {
        LogFailure(method, "LoadConfig failed");
        return FALSE;
    }
    // Fetched again after the base call, because the object checked at the start may have been
    // replaced by the newly loaded one. Values out of range give a warning only; the load still
    // succeeds.
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    if (settings && !settings->m_strRangeErrors.IsEmpty()) {
        m_ErrorLog.LogWarning(method, "Warning", "Setting out of range, default kept: " + settings->m_strRangeErrors);
    }
    return TRUE;
}

BOOL CModemGtx::IsGPSEnabled() {
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    if (!settings) {
        LogFailure("IsGPSEnabled()", "Failed to get config");
        return FALSE;
    }
    return settings->m_bGpsReadEnabled;
}

// ---- status ----

BOOL CModemGtx::UpdateModemStatus() {
    const char* const method = "UpdateModemStatus()";
    // Refreshes both stored sets of texts. GetModemStatus reports from these and never asks the
    // transmitter itself.
    if (!WakeAndReadStatus(method, TRUE)) return FALSE;
    return TRUE;
}

BOOL CModemGtx::GetModemStatus(CModemStatus& status) {
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    status.SetName(settings ? settings->m_strNodeDescription : CString("uCom GTX1.0"));
    CString state;
    GetOperationState(state);
    status.SetState(state);
    status.SetTime(CSystemTime::GetCurrentTime());
    status.RemoveAll();
    CSystemTime readTime;
    CString txState, gpsState, timeToNext, bufferSize, lastTx[7];
    {
        // Only the copying is done under the lock; parsing, logging and filling the report follow
        // without it, so a status read on another thread is not held up.
        CSingleLock lock(&m_StatusLock, TRUE);
        readTime = m_StatusReadTime;
        txState = m_strTxState;
        gpsState = m_strGpsState;
        timeToNext = m_strTimeToNextTx;
        bufferSize = m_strBufferSize;
        for (int i = 0; i < 7; ++i) lastTx[i] = m_strLastTx[i];
    }
    CString nextTx = "Not set";
    if (!timeToNext.IsEmpty() && timeToNext != "Not Scheduled" && timeToNext != "N/A") {
        int seconds = -1;
        if (ParseTimeSpanSeconds(timeToNext, seconds)) {
            // Counted from the time of the status read, not from now: a status read at 12:00:00
            // with 90 s to go gives 12:01:30 however late the report is made.
            nextTx = readTime.Plus(static_cast<LONGLONG>(seconds) * 1000).FormatISO8601(FALSE);
        } else {
            m_ErrorLog.LogError("GetModemStatus(CModemStatus&)", "Error", "ParseGTXTimeSpanSeconds failed");
        }
    }
    CString delivered, transmitted;
    delivered.Format("%d", static_cast<int>(m_Counters.Get(CModemCounters::PAYLOAD_BYTES_DELIVERED)));
    transmitted.Format("%d", static_cast<int>(m_Counters.Get(CModemCounters::PAYLOAD_BYTES_TRANSMITTED)));
    status.AddStatusItem("GOES Session", IsDataSessionActive() ? "Active" : "Stopped");
    status.AddStatusItem("GPS Session", IsGPSSessionActive() ? "Active" : "Stopped");
    status.AddStatusItem("Transmitter State", txState);
    status.AddStatusItem("GPS State", gpsState);
    status.AddStatusItem("Payload Bytes Delivered", delivered);
    status.AddStatusItem("Payload Transmitted", transmitted);
    status.AddStatusItem("Timed Buffer Count", bufferSize);
    status.AddStatusItem("Next Timed Tx", nextTx);
    status.AddStatusItem("Last Tx Status", lastTx[1]);
    status.AddStatusItem("Last Tx Time", lastTx[2]);
    status.AddStatusItem("Last Tx Fwd Power", lastTx[3]);
    status.AddStatusItem("Last Tx Rev Power", lastTx[4]);
    status.AddStatusItem("Last Tx VSWR", lastTx[5]);
    status.AddStatusItem("Last Tx Volts", lastTx[6]);
    return TRUE;
}

BOOL CModemGtx::ExportCollectorSetup(CXmlSensorInformation* pSensorInfo) {
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    // The format may be swapped by a reconfiguration, so the pointer from FormatLocked is good
    // only while this lock is held, which includes the export call at the end.
    CSingleLock lock(&DeliveryLock(), TRUE);
    CModemFormatBase* format = FormatLocked();
    if (format == nullptr || !settings) return FALSE;
    // An export that is switched off is not a failure; nothing is written.
    if (!format->GetExportFlag()) return TRUE;
    CString lines;
    lines += "\t\t<SocketIPAddress>127.0.0.1</SocketIPAddress>\r\n";
    lines += "\t\t<SocketIPPort>17010</SocketIPPort>\r\n";
    lines += "\t\t<ConnectionMethod>DamsNtMsg</ConnectionMethod>\r\n";
    lines += "\t\t<DamsNtDcpMessageStartPattern>083-077-013-010</DamsNtDcpMessageStartPattern>\r\n";
    lines.AppendFormat("\t\t<DamsNtDcpMessageNesId>%s</DamsNtDcpMessageNesId>\r\n",
                       settings->m_strPlatformID.GetString());
    // Follows the setting that selects "TDF=A" (0) or "TDF=P" in ScriptLines; the two places must
    // keep the same meaning of 0.
    lines += settings->m_lTimedDataFormat == 0
                 ? "\t\t<DamsNtDcpFrontSkipCharCount>1</DamsNtDcpFrontSkipCharCount>\r\n"
                 : "\t\t<DamsNtDcpFrontSkipCharCount>2</DamsNtDcpFrontSkipCharCount>\r\n";
    return format->ExportCollectorSetup(GetModemName(), settings->m_strNodeDescription, pSensorInfo, lines);
}

// ---- data session ----

BOOL CModemGtx::InitializeDataSession() {
    // The base result is kept and returned at the end, so a failure there does not stop the
    // transmitter from being prepared and scheduled.
    const BOOL result = CModemTransmitter::InitializeDataSession();
    if (PrepareDataSession()) {
        // The first run reads the status, gets the clock set and the transmitter enabled where
        // needed, and plans the first delivery.
        if (!ManageModem()) {
            // ManageModem has armed its own retry.
            LogFailure("InitializeDataSession()", "Update Modem Status failed");
            return FALSE;
        }
        return result;
    }
    // A transmitter that did not answer at the session start is managed again in 30 s, as after a
    // failed ManageModem: the session's deliveries never stop for good.
    WriteModemLog("InitializeDataSession failed, retry in 30 s\r\n");
    ScheduleManageModem(Now().Plus(kRetryMs), TRUE);
    return FALSE;
}

BOOL CModemGtx::PrepareDataSession() {
    const char* const method = "InitializeDataSession()";
    if (!WakeAndReadStatus(method, FALSE)) return FALSE;
    const StatusFlags flags = GetGTXStatusFlags();
    // The script is run with the transmitter off. It is turned on again later, by
    // VerifyTransmitterReady, once its clock is valid.
    if (flags.enabled && !EnableGtxTransmitter(FALSE)) {
        LogFailure(method, "Disable GTX Transmitter failed");
        return FALSE;
    }
    if (flags.bufferCount > 0) m_ErrorLog.LogWarning(method, "Warning", "Previous modem data was not transmitted");
    // What an earlier session left behind must not be judged by ManageModemOnce as a delivery of
    // this one.
    m_Counters.Set(CModemCounters::PAYLOAD_BYTES_PENDING, 0);
    if (!RunInitScript()) {
        LogFailure(method, "RunInitScript failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemGtx::DeinitializeDataSession() {
    const char* const method = "DeinitializeDataSession()";
    // The planned delivery is cancelled before the transmitter is addressed, so it is gone even
    // when the wake-up below fails.
    ScheduleDeliverModemData(CSystemTime::GetDefaultTime(), FALSE);
    if (!WakeupModem()) {
        m_ErrorLog.LogError(method, "Error", "Wakeup modem failed");
        WriteModemLog("WakeupModemfailed\r\n");
        return FALSE;
    }
    if (!EnableGtxTransmitter(FALSE)) {
        m_ErrorLog.LogError(method, "Error", "Deactivate GTX Transmitter failed");
        WriteModemLog("Deactivate GTX Transmitter failed\r\n");
        return FALSE;
    }
    m_Counters.Set(CModemCounters::PAYLOAD_BYTES_PENDING, 0);
    return TRUE;
}

BOOL CModemGtx::ManageModem() {
    if (ManageModemOnce()) return TRUE;
    // Whatever failed, the schedule goes on: the next try in 30 s (only while the session runs).
    if (IsDataSessionActive()) {
        WriteModemLog("ManageModem failed, retry in 30 s\r\n");
        ScheduleManageModem(Now().Plus(kRetryMs), TRUE);
    }
    return FALSE;
}

BOOL CModemGtx::ManageModemOnce() {
    const char* const method = "ManageModem()";
    if (!IsDataSessionActive()) {
        WriteModemLog("Data session ended, no action\r\n", FALSE);
        // Returned as success, so that ManageModem reports no failure for a session that has
        // ended.
        return TRUE;
    }
    // The length of the last delivery, before the status read below moves what left the buffer
    // into the transmitted bytes.
    const DWORD delivered = m_Counters.Get(CModemCounters::PAYLOAD_BYTES_PENDING);
    if (!WakeAndReadStatus(method, TRUE)) return FALSE;
    BOOL nextKnown = FALSE;
    BOOL ready = VerifyTransmitterReady(nextKnown);
    if (!ready) m_ErrorLog.LogError(method, "Error", "VerifyTransmitterReady failed");
    if (ready && nextKnown) {
        // The last transmission is judged only if a delivery was pending; otherwise its status
        // belongs to an earlier one, which would be counted twice.
        if (delivered > 0) {
            const StatusFlags flags = GetGTXStatusFlags();
            const DWORD left = m_Counters.Get(CModemCounters::PAYLOAD_BYTES_PENDING);
            if (IsLastTransmitOk() && flags.bufferCount == 0) {
                // Only the rest is added, because UpdateGTXStatus has already moved what left the
                // buffer. With 120 bytes delivered and an empty buffer, those 120 are counted by
                // now and left is 0.
                m_Counters.Add(CModemCounters::PAYLOAD_BYTES_TRANSMITTED, left);
                m_Counters.Add(CModemCounters::MESSAGES_TRANSMITTED);
            } else {
                m_ErrorLog.LogWarning(method, "Warning", "Last transmission Failed");
                m_Counters.Add(CModemCounters::FAILED_TRANSMISSIONS);
            }
            // Cleared after either outcome, so the next run does not judge the same delivery
            // again.
            m_Counters.Set(CModemCounters::PAYLOAD_BYTES_PENDING, 0);
        }
        if (!SetupDataDeliverSchedule()) {
            LogFailure(method, "SetupDataDeliverSchedule failed");
            return FALSE;
        }
    } else {
        WriteModemLog("Transmitter is not ready, reschedueling\r\n");
        // The retry is armed here and the method still returns TRUE, because a FALSE would make
        // ManageModem arm another one.
        ScheduleManageModem(Now().Plus(kRetryMs), TRUE);
    }
    // Takes up a GPS switch that ActivateGPS had to put off or could not finish, for example while
    // data was in the buffer. Its result does not change the outcome of this run.
    if (m_bGpsActivationPending.load()) {
        ActivateGPS(TRUE);
    } else if (m_bGpsDeactivationPending.load()) {
        ActivateGPS(FALSE);
    }
    return TRUE;
}

// Returns FALSE only when a step failed. TRUE with bNextTxKnown FALSE means that nothing went
// wrong but no time is known yet, as while a GPS sync runs; ManageModemOnce then looks again after
// the retry time.
BOOL CModemGtx::VerifyTransmitterReady(BOOL& bNextTxKnown) {
    const char* const method = "VerifyTransmitterReady()";
    StatusFlags flags = GetGTXStatusFlags();
    bNextTxKnown = flags.nextTxKnown;
    if (flags.nextTxKnown) return TRUE;
    BOOL valid = FALSE;
    if (!ValidateGtxDateTime(valid)) {
        LogFailure(method, "Validate GTX Date/Time failed");
        return FALSE;
    }
    if (!valid) {
        CString gcs;
        if (!QueryGtxValue("GCS", gcs)) {
            LogFailure(method, "Get GCS failed ");
            return FALSE;
        }
        // Any other answer is taken as a sync already running, which is left to go on and not
        // started a second time.
        if (gcs == "Not Active") {
            WriteModemLog("DATE/Time not valid, need GPS sync\r\n");
            if (!StartGtxGPSSync(flags.enabled)) {
                LogFailure(method, "Start GTX GPS Sync failed");
                return FALSE;
            }
        }
        WriteModemLog("GPSSync in progress\r\n");
    } else if (!flags.enabled) {
        WriteModemLog("Enable transmitter\r\n");
        if (!EnableAndConfirm(method)) return FALSE;
        // EnableAndConfirm has read the status again, and the next transmission may be known now
        // that the transmitter is on.
        flags = GetGTXStatusFlags();
    }
    bNextTxKnown = flags.nextTxKnown;
    if (!flags.nextTxKnown) WriteModemLog("Time to next TX: N/A\r\n");
    return TRUE;
}

// The transmitter is off while the sync is started and is then turned on again. With
// bToggleTransmitter FALSE it was off already and stays off.
BOOL CModemGtx::StartGtxGPSSync(BOOL bToggleTransmitter) {
    const char* const method = "StartGtxGPSSync()";
    if (bToggleTransmitter && !EnableGtxTransmitter(FALSE)) {
        LogFailure(method, "Disable GTX Transmitter failed");
        return FALSE;
    }
    WriteModemLog("Starting UTC GPS sync\r\n");
    // Without a question mark "GCS" starts the sync; QueryGtxValue sends "GCS?" to ask about it.
    if (!SendOk("GCS", kCommandTimeoutMs)) {
        LogFailure(method, "GCS failed");
        return FALSE;
    }
    if (bToggleTransmitter && !EnableGtxTransmitter(TRUE)) {
        LogFailure(method, "Enable GTX Transmitter failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemGtx::SetupDataDeliverSchedule() {
    const char* const method = "SetupDataDeliverSchedule()";
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    if (!settings) {
        LogFailure(method, "pConfig is NULL");
        return FALSE;
    }
    CSystemTime pending;
    // A delivery that is still planned is reported but does not stop the method; the times are
    // worked out anew from the current status.
    if (GetDeliverModemDataTime(pending)) {
        const CString text = "Allready scheduled for data delivery at" + pending.FormatISO8601(TRUE);
        WriteModemLog(text + "\r\n");
        m_ErrorLog.LogError(method, "Error", text);
    }
    const StatusFlags flags = GetGTXStatusFlags();
    if (!flags.nextTxKnown) {
        LogFailure(method, "Time to next TX not known");
        return FALSE;
    }
    CString line;
    line.Format("Time to next TX: %d s\r\n", flags.secondsToNextTx);
    WriteModemLog(line);
    const CSystemTime now = Now();
    const LONGLONG seconds = flags.secondsToNextTx;
    // Example with 600 s to go, a margin of 60 s and a window of 10 s: the data is delivered in
    // 540 s, and ManageModem runs in 615 s, 5 s after the window has closed, to judge the
    // transmission. Both times count from the same now.
    ScheduleDeliverModemData(now.Plus((seconds - settings->m_lTimeMarginBeforeTx) * 1000), TRUE);
    ScheduleManageModem(now.Plus((settings->m_lTimedWindowLength + seconds + 5) * 1000), TRUE);
    return TRUE;
}

BOOL CModemGtx::DeliverModemData(const CString& strText) {
    const char* const method = "DeliverModemData(CString&)";
    if (HasControlCharacter(strText)) {
        // A line end inside the text would end the "TDT=" command and send the rest as commands.
        LogFailure(method, "Data text with control characters refused");
        WriteModemLog("Data text with control characters refused\r\n");
        return FALSE;
    }
    if (!WakeAndReadStatus(method, FALSE)) return FALSE;
    StatusFlags flags = GetGTXStatusFlags();
    if (!flags.enabled) {
        m_ErrorLog.LogError(method, "Error", "GTX Transmitter was disabled, turning it on");
        // The settings are sent again before the transmitter is turned on, as at the start of a
        // session.
        if (!RunInitScript()) {
            LogFailure(method, "RunInitScript failed");
            return FALSE;
        }
        if (!EnableAndConfirm(method)) return FALSE;
        flags = GetGTXStatusFlags();
    }
    if (!flags.nextTxKnown) {
        WriteModemLog("Time to next TX: N/A\r\n");
        m_ErrorLog.LogWarning(method, "Warning", "Modem next transmission not available");
        BOOL valid = FALSE;
        if (!ValidateGtxDateTime(valid)) {
            LogFailure(method, "Validate Gtx Date/Time failed");
            return FALSE;
        }
        // A sync is started only when the clock is not set. In either case the data is still
        // loaded below, although no transmission time is known yet.
        if (!valid && !StartGtxGPSSync(flags.enabled)) {
            LogFailure(method, "Start Gtx GPS Sync failed");
            return FALSE;
        }
    }
    if (flags.bufferCount > 0) {
        m_ErrorLog.LogWarning(method, "Warning", "Previous data was not transmitted, deleting old data");
        // The old data is cleared first, so the buffer holds only the new text. The cleared bytes
        // also leave the pending count, so they are not taken for transmitted ones at the next
        // status read.
        if (!SendOk("CTB", kCommandTimeoutMs)) {
            LogFailure(method, "Clear GTX TX buffer failed");
            return FALSE;
        }
        m_Counters.Set(CModemCounters::PAYLOAD_BYTES_PENDING, 0);
    }
    if (!SendOk("TDT=" + strText, kCommandTimeoutMs)) {
        LogFailure(method, "deliver GTX TX data failed");
        return FALSE;
    }
    // Set before the status read, which compares this number with the buffer, and used later by
    // ManageModemOnce to see that a delivery was made.
    m_Counters.Set(CModemCounters::PAYLOAD_BYTES_PENDING, static_cast<DWORD>(strText.GetLength()));
    if (!UpdateGTXStatus()) {
        LogFailure(method, "UpdateGTXStatus failed");
        return FALSE;
    }
    flags = GetGTXStatusFlags();
    if (!UpdateGTXLastTransmitStatus()) {
        LogFailure(method, "UpdateGTXLastTransmitStatus failed");
        return FALSE;
    }
    const DWORD inBuffer = m_Counters.Get(CModemCounters::PAYLOAD_BYTES_PENDING);
    // A buffer that holds more than was delivered, say 120 bytes against 100, is logged, but the
    // delivery stands.
    if (inBuffer != static_cast<DWORD>(flags.bufferCount)) {
        CString text;
        text.Format("Delivered bytes: %d != bytes in buffer: %d", static_cast<int>(inBuffer), flags.bufferCount);
        m_ErrorLog.LogError(method, "Error", text);
    }
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    const LONGLONG window = settings ? settings->m_lTimedWindowLength : 10;
    // Worked out from the status just read: with a window of 10 s and 55 s to go, the check comes
    // in 70 s.
    ScheduleManageModem(Now().Plus((window + flags.secondsToNextTx + 5) * 1000), TRUE);
    return TRUE;
}

// ---- GPS ----

BOOL CModemGtx::ScheduleGPSUpdate(const CSystemTime& time) {
    const char* const method = "ScheduleGPSUpdate(CSystemTime)";
    if (!IsGPSSessionActive()) {
        LogFailure(method, "GPS Session is not active");
        return FALSE;
    }
    WriteModemLog("ScheduleGPSUpdate: " + time.FormatISO8601(TRUE) + "\r\n");
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    const LONGLONG warmUp = settings ? settings->m_lGpsWarmUpTime : 60;
    // With a warm-up of 60 s the lead is 65 s: the GPS is turned on 65 s before the wanted time
    // and read 5 s before it.
    const LONGLONG lead = warmUp * 1000 + 5000;
    // Set when less than the full lead remains, so the receiver cannot warm up completely.
    // UpdateGPSData then leaves the GPS on after the read.
    m_bGpsWarmupTooShort.store(time.DiffMs(Now()) < lead);
    if (!ScheduleActivateGPS(time.Minus(lead), TRUE)) {
        LogFailure(method, "Failed to schedule Activate GPS");
        return FALSE;
    }
    if (!ScheduleUpdateGPS(time.Minus(5000), TRUE)) {
        LogFailure(method, "Failed to schedule GPS Read");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemGtx::ActivateGPS(BOOL bActivate) {
    const char* const method = "ActivateGPS(BOOL)";
    // The wish is noted before anything can fail, and the opposite one is withdrawn. Whatever
    // stops the switch below, ManageModemOnce finds the flag and tries again.
    m_bGpsActivationPending.store(bActivate != FALSE);
    m_bGpsDeactivationPending.store(bActivate == FALSE);
    if (!WakeAndReadStatus(method, FALSE)) return FALSE;
    const StatusFlags flags = GetGTXStatusFlags();
    if (!bActivate && !flags.gpsOn) {
        m_bGpsDeactivationPending.store(false);
        WriteModemLog("GPS allready off");
        return TRUE;
    }
    if (bActivate && flags.gpsOn) {
        m_bGpsActivationPending.store(false);
        WriteModemLog("GPS allready active\r\n");
        return TRUE;
    }
    const BOOL session = IsDataSessionActive();
    // The transmitter has to be off only while the GPS power is switched, and only when it is
    // running in a data session.
    if (session && flags.enabled) {
        if (flags.bufferCount > 0) {
            // The data waits for its window: ManageModem tries again after it.
            m_ErrorLog.LogWarning(method, "Warning",
                                  bActivate ? "Data in TX buffer, GPS can not be activated"
                                            : "Data in TX buffer, GPS can not be deactivated");
            WriteModemLog("Data in TX buffer, GPS can not be activated/deactivated\r\n");
            // Reported as success although nothing was switched: the pending flag stays set and
            // carries the request on.
            return TRUE;
        }
        if (!EnableGtxTransmitter(FALSE)) {
            LogFailure(method, "Disable GTX Transmitter failed");
            return FALSE;
        }
    }
    BOOL result = TRUE;
    if (SendOk(bActivate ? "GPO=1" : "GPO=0", kShortTimeoutMs)) {
        (bActivate ? m_bGpsActivationPending : m_bGpsDeactivationPending).store(false);
    } else {
        LogFailure(method, bActivate ? "Enable GPS failed" : "Disable GPS failed");
        // Remembered and not returned at once, because the transmitter still has to be turned on
        // again for the session.
        result = FALSE;
    }
    if (session && !EnableGtxTransmitter(TRUE)) {
        LogFailure(method, "Enable GTX Transmitter failed");
        return FALSE;
    }
    // Brings the stored GPS state up to date, which the next call compares with the wish and
    // GetModemStatus reports.
    if (!UpdateGTXStatus()) {
        LogFailure(method, "UpdateGTXStatus failed");
        return FALSE;
    }
    return result;
}

BOOL CModemGtx::UpdateGPSData() {
    const char* const method = "UpdateGPSData()";
    std::shared_ptr<CGtxSettings> settings = GetGtxSettings();
    if (!settings) {
        LogFailure(method, "Failed to get config");
        return FALSE;
    }
    // The GPS data is written once at the end (the base holds its lock around this operation).
    LONG status = CGPSData::STATUS_VALID;
    const CSystemTime readTime = Now();
    double values[3] = {0.0, 0.0, 0.0};  // latitude, longitude, altitude
    BOOL result = TRUE;
    // Log entry, stored status and return value are set together, so a failed step cannot leave a
    // valid status behind.
    const auto fail = [&](const char* text) {
        LogFailure(method, text);
        status = CGPSData::STATUS_READ_FAILED;
        result = FALSE;
    };
    CString gps;
    if (!WakeupModem()) {
        fail("Wakeup modem failed");
    } else if (!QueryGtxValue("GPS", gps)) {
        fail("Get GPS Status failed");
    } else {
        // Without a fix the position is still read and stored, marked STATUS_NO_FIX, and the
        // result stays TRUE. If a later step fails, STATUS_READ_FAILED replaces that mark.
        if (gps.Left(12) != "On-Pos Fixes") {
            m_ErrorLog.LogWarning(method, "Warning", "GPS not ready: " + gps);
            status = CGPSData::STATUS_NO_FIX;
        }
        CString texts[4];
        if (!ReadGPS(texts[0], texts[1], texts[2], texts[3])) {
            fail("Read GPS failed");
        } else {
            for (int i = 0; i < 3; ++i) {
                float value = 0.0f;
                if (!ParseFloatText(texts[i], value)) {
                    fail("Convert GPS values failed");
                    break;
                }
                values[i] = value;
            }
        }
    }
    // Longitude is passed before latitude, the other way round from the order in values.
    m_GPSData.Set(status, readTime, values[1], values[0], values[2]);
    if (settings->m_bPowerOffGpsAfterRead) {
        if (m_bGpsWarmupTooShort.load()) {
            WriteModemLog("GPS warmup too short, keeping GPS on\r\n");
        } else {
            // Set before the query, so if the sync is still running or the query fails,
            // ManageModemOnce turns the GPS off later.
            m_bGpsDeactivationPending.store(true);
            CString gcs;
            if (!QueryGtxValue("GCS", gcs)) {
                // Trouble with turning the GPS off is only logged; the result tells about the
                // position read alone.
                LogFailure(method, "Read GCS failed");
            } else if (gcs == "Not Active") {
                if (!ActivateGPS(FALSE)) LogFailure(method, "Deactivate GPS failed");
            } else {
                WriteModemLog("GPS can not be powered off, GCS: " + gcs + "\r\n");
                m_ErrorLog.LogWarning(method, "Warning", "GPS can not be powered off, GCS: " + gcs);
            }
        }
    }
    return result;
}
