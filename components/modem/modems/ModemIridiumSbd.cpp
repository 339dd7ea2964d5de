// The Iridium short-burst-data modem: settings, power and registration, sessions with retries,
// messages in both directions and the lost-link reboot request.
#include "components/modem/modems/ModemIridiumSbd.h"

#include <chrono>

// ---- settings ----

namespace {

// The whole-number properties of the Iridium node with their ranges.
struct IridiumLongRow {
    const char* category;
    const char* name;
    // A pointer to member lets one loop fill a different field for each row. Both limits are
    // themselves allowed values.
    LONG CIridiumSettings::*field;
    LONG min;
    LONG max;
};

// A row here is enough to have a property read and checked, but the modem works from its
// Parameters copy, so a new setting must also be carried over in CModemIridiumSbd::LoadConfig.
const IridiumLongRow kIridiumLongs[] = {
    {"Modem Settings", "Radio Operation Timeout", &CIridiumSettings::m_lRadioTimeout, 0, 300},
    {"Modem Settings", "Retransmission Attempts", &CIridiumSettings::m_lRetryLimit, 0, 10},
    {"Modem Settings", "Retransmission Interval", &CIridiumSettings::m_lRetryInterval, 10, 300},
    {"Modem Settings", "Wait Time Before AutoReboot", &CIridiumSettings::m_lLostLinkLimit, 1800, 86400},
    {"Power Settings", "Warm up Time", &CIridiumSettings::m_lWarmUpTime, 1, 60},
};

struct IridiumBoolRow {
    const char* category;
    const char* name;
    BOOL CIridiumSettings::*field;
};

const IridiumBoolRow kIridiumBools[] = {
    {"Modem Settings", "Enable Incoming Messages", &CIridiumSettings::m_bIncomingEnabled},
    {"Modem Settings", "Check Messages at Startup", &CIridiumSettings::m_bCheckMessagesAtStartup},
    {"Modem Settings", "AutoReboot On Lost Communication", &CIridiumSettings::m_bAutoReboot},
    {"Power Settings", "Enable Power Control", &CIridiumSettings::m_bPowerControl},
    {"Power Settings", "Continuous Power", &CIridiumSettings::m_bContinuousPower},
};

}  // namespace

CIridiumSettings::CIridiumSettings() = default;
CIridiumSettings::~CIridiumSettings() = default;

// Reads on after a property that fails, so one missing entry does not keep the others at their
// defaults. Only a failed read gives FALSE; a value out of range is merely listed.
BOOL CIridiumSettings::ReadIridiumSettings() {
    BOOL ok = TRUE;
    m_strRangeErrors.Empty();
    for (const auto& row : kIridiumLongs) {
        // Read into a local first, so that a refused value never touches the field: a retry
        // interval of 5 lies below 10 and leaves the default in place.
        LONG value = 0;
        if (!GetLongValue(1, row.category, row.name, &value, 0)) {
            ok = FALSE;
        } else if (value < row.min || value > row.max) {
            // Out of the node's range: the default stays (the owner logs it).
            m_strRangeErrors.AppendFormat("%s%s=%d", m_strRangeErrors.IsEmpty() ? "" : ", ", row.name, value);
        } else {
            this->*row.field = value;
        }
    }
    for (const auto& row : kIridiumBools)
        if (!GetBoolValue(1, row.category, row.name, &(this->*row.field), 0)) ok = FALSE;
    if (!GetBoolValue(2, "Data Output", "Limit Record Frequency", &m_bLimitRecordFrequency, 0)) ok = FALSE;
    if (!GetLongValue(2, "Data Output", "Records Denominator", &m_lRecordsDenominator, 0)) ok = FALSE;
    return ok;
}

// Results 0 and -1 of the base both go on to the Iridium properties; any other result ends the
// load at once. A -1 from the base stays -1 even when everything here is read.
LONG CIridiumSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    if (result != 0 && result != -1) return result;
    return ReadIridiumSettings() && result == 0 ? 0 : -1;
}

// ---- modem ----

CModemIridiumSbd::CModemIridiumSbd(HANDLE hErrorLog) : CModemAtCommand("ModemManager", hErrorLog) {
    m_ErrorLog.SetClassName("CModemIridiumSbd");
}

CModemIridiumSbd::~CModemIridiumSbd() { StopModule(); }

CModemSettings* CModemIridiumSbd::CreateSettings() { return new CIridiumSettings(); }

// A steady clock does not jump when the system time is set. The added 1 keeps the result from
// being 0, the value that m_ullSessionWantedSince uses for no session wanted.
ULONGLONG CModemIridiumSbd::GetTickMs() {
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) + 1;
}

// Returns a copy taken under the lock, so a caller works with one consistent set even if
// LoadConfig stores a new one meanwhile.
CModemIridiumSbd::Parameters CModemIridiumSbd::GetParameters() {
    CSingleLock lock(&m_ParamLock, TRUE);
    return m_Params;
}

// Starts the lost-link count and, when asked, marks a transmission as pending. With FALSE only the
// count starts.
void CModemIridiumSbd::WantSession(BOOL bPending) {
    if (bPending) m_bTransmissionPending.store(true);
    ULONGLONG none = 0;
    // The time is stored only if none is set, so repeated wishes do not restart the count; it
    // keeps running from the first one until a session succeeds.
    m_ullSessionWantedSince.compare_exchange_strong(none, GetTickMs());
}

BOOL CModemIridiumSbd::IsModemInitialised() {
    CSingleLock lock(&m_FlagLock, TRUE);
    return m_bInitialised;
}

// The flag has a lock of its own, so reading or setting it does not wait for the device lock,
// which can be held for a whole radio session.
void CModemIridiumSbd::SetModemInitialised(BOOL bInitialised) {
    CSingleLock lock(&m_FlagLock, TRUE);
    m_bInitialised = bInitialised;
}

BOOL CModemIridiumSbd::CreateFormat(CXmlLayoutModem* pModem, const CComInterfacePtr<IConfigManager>& configManager,
                                    CStorageManagerClient* pStorageClient) {
    m_ErrorLog.LogDebug("Create", "Debug", "Create");
    return CModemAtCommand::CreateFormat(pModem, configManager, pStorageClient);
}

BOOL CModemIridiumSbd::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    if (!GetSettings()) return FALSE;
    BOOL result = CModemAtCommand::LoadConfig(pSensorInfo);
    if (!result) m_ErrorLog.LogDeepError("LoadConfig(CXmlSensorInformation*)", "Error", "LoadConfig Failed");
    // The shared pointer is held to the end of the method because the plain pointer below refers
    // to the same object. After a failed load the parameters are still taken over, and the failure
    // is returned at the end.
    const std::shared_ptr<CModemSettings> held = GetSettings();
    auto* settings = dynamic_cast<CIridiumSettings*>(held.get());
    if (settings == nullptr) return FALSE;
    if (!settings->m_strRangeErrors.IsEmpty())
        m_ErrorLog.LogWarning("LoadConfig(CXmlSensorInformation*)", "Warning",
                              "Setting out of range, default kept: " + settings->m_strRangeErrors);
    Parameters p;
    // Seconds become milliseconds here, once for all users: a radio timeout of 300 gives 300000.
    p.radioTimeoutMs = static_cast<DWORD>(settings->m_lRadioTimeout) * 1000u;
    p.retryIntervalMs = static_cast<LONGLONG>(settings->m_lRetryInterval) * 1000;
    p.retryLimit = settings->m_lRetryLimit;
    p.checkAtStartup = settings->m_bCheckMessagesAtStartup;
    p.incomingEnabled = settings->m_bIncomingEnabled;
    p.powerControl = settings->m_bPowerControl;
    p.continuousPower = settings->m_bContinuousPower;
    p.warmUpMs = static_cast<LONGLONG>(settings->m_lWarmUpTime) * 1000;
    p.autoReboot = settings->m_bAutoReboot;
    p.lostLinkLimitMs = static_cast<LONGLONG>(settings->m_lLostLinkLimit) * 1000;
    {
        // The set is filled outside the lock and stored in one step, so no reader sees old and new
        // values mixed.
        CSingleLock lock(&m_ParamLock, TRUE);
        m_Params = p;
    }
    if (IsPortOpen()) {
        // Power comes on only now, so the modem starts without its initialisation: the flag is
        // cleared, the retries begin anew and the first commands wait for the warm-up.
        if (p.powerControl && !IsPowerOn()) {
            SetPower(TRUE);
            SetModemInitialised(FALSE);
            m_lRetryCounter.store(0);
            m_bRegistrationNeeded.store(p.incomingEnabled != FALSE);
            if (p.incomingEnabled && p.checkAtStartup) WantSession();
            ScheduleManageModem(Now().Plus(p.warmUpMs), TRUE);
        } else if (!IsModemInitialised()) {
            // A modem that is not initialised, perhaps after its retries ran out, gets a full set
            // of attempts with the new settings.
            m_lRetryCounter.store(0);
            ScheduleManageModem(Now(), TRUE);
        }
    }
    if (!p.powerControl && IsPowerOn()) SetPower(FALSE);
    return result;
}

// Only opens the port, switches the power and schedules; the first commands go out from
// ManageModem after the warm-up. If the port does not open, nothing is scheduled.
BOOL CModemIridiumSbd::InitializeModule() {
    if (!OpenPort()) {
        m_ErrorLog.LogDeepError("InitializeModule()", "Error", "Failed to open comport");
        return FALSE;
    }
    const Parameters p = GetParameters();
    if (p.powerControl) SetPower(TRUE);
    m_lRetryCounter.store(0);
    if (p.incomingEnabled) {
        // Registration serves incoming messages, so it is asked for only when these are enabled.
        m_bRegistrationNeeded.store(true);
        if (p.checkAtStartup) WantSession();
    }
    ScheduleManageModem(Now().Plus(p.warmUpMs), TRUE);
    return TRUE;
}

BOOL CModemIridiumSbd::HandleNewDataReady(int) {
    // The delivery waits for the warm-up time after the record, so a modem that has just been
    // powered is not addressed too early.
    ScheduleDeliverModemData(Now().Plus(GetParameters().warmUpMs), TRUE);
    return TRUE;
}

BOOL CModemIridiumSbd::DeliverModemData(const CString& strText) { return DeliverModemTextMessage(strText); }

// The answer's delivery decides: a message the modem refuses (over 340 characters, a failed write)
// fails the command request, which the operation thread then counts and logs.
BOOL CModemIridiumSbd::SendCommandAnswer(LONG, const CString& strCommand, const CString& strAnswer) {
    // The "RSP:" prefix and the command count towards the length limit, so the room left for the
    // answer shrinks with the command.
    return DeliverModemTextMessage("RSP:" + ShownCommand(strCommand) + ":" + strAnswer);
}

BOOL CModemIridiumSbd::HandleModemRequest() {
    WriteModemLog("HandleModemRequest()\r\n");
    // A request starts with all its retries, whatever earlier failures have used up.
    m_lRetryCounter.store(0);
    WantSession();
    ScheduleManageModem(Now(), TRUE);
    return TRUE;
}

BOOL CModemIridiumSbd::DeinitializeDataSession() {
    const Parameters p = GetParameters();
    if (p.incomingEnabled) {
        WriteModemLog("DeinitializeDataSession: Register to network in order to receive messages\r\n");
        m_bRegistrationNeeded.store(true);
        // While this call is scheduled, PrepareForSleep leaves the power on.
        ScheduleManageModem(Now().Plus(p.warmUpMs), TRUE);
    }
    return TRUE;
}

// Holds the device lock over initialisation and session, so deliveries and the power-down wait for
// both. The order of the conditions matters: no session is tried on a modem that is not
// initialised.
BOOL CModemIridiumSbd::ManageModem() {
    CSingleLock lock(&m_DeviceLock, TRUE);
    if (TryInitAfterPowerUp() && m_bTransmissionPending.load() && TryHandleTransmission()) {
        // A session succeeded: the lost-link count stops until a session is wanted again.
        m_ullSessionWantedSince.store(0);
    }
    // Failures are not returned, because the steps above log them and schedule their own retries.
    return TRUE;
}

BOOL CModemIridiumSbd::TryInitAfterPowerUp() {
    if (IsModemInitialised()) return TRUE;
    WriteModemLog("TryInitAfterPowerUp\r\n");
    if (InitAfterPowerUp()) {
        m_lRetryCounter.store(0);
        return TRUE;
    }
    if (ScheduleRetry("InitAfterPowerUp")) return FALSE;
    // Nothing is scheduled from here. The counter stays at its limit until a request, a delivery,
    // a reload or a wake-up sets it to 0 and schedules ManageModem again.
    WriteModemLog("InitAfterPowerUp retry limit reached\r\n");
    m_ErrorLog.LogError("TryInitAfterPowerUp()", "Error", "Init retry limit reached");
    return FALSE;
}

BOOL CModemIridiumSbd::ScheduleRetry(const char* pszWhat) {
    // One counter serves the initialisation and the transmission retries.
    const Parameters p = GetParameters();
    const LONG counter = m_lRetryCounter.load();
    // The first attempt is not counted: a limit of 3 allows three retries, four attempts in all,
    // and a limit of 0 allows no retry.
    if (counter >= p.retryLimit) return FALSE;
    m_lRetryCounter.store(counter + 1);
    CString line;
    line.Format("%s failed, rescheduling retry(%d of %d)\r\n", pszWhat, counter + 1, p.retryLimit);
    WriteModemLog(line);
    ScheduleManageModem(Now().Plus(p.retryIntervalMs), TRUE);
    return TRUE;
}

// Switching the radio on decides the result. A failed registration or signal query is only logged,
// but a failed alert command ends the initialisation at once and leads to a retry.
BOOL CModemIridiumSbd::InitAfterPowerUp() {
    const BOOL result = SetRadioActivity(TRUE);
    if (m_bRegistrationNeeded.load()) {
        if (!EnableMobileTerminatedAlert(TRUE)) {
            WriteModemLog("EnableMobileTerminatedAlert failed\r\n");
            return FALSE;
        }
        // On failure the registration stays marked as needed, so the next initialisation tries it
        // again.
        if (RegisterNetwork()) {
            WriteModemLog("RegisterNetwork to network OK\r\n");
            m_bRegistrationNeeded.store(false);
            m_bRegistered.store(true);
        } else {
            WriteModemLog("RegisterNetwork failed\r\n");
        }
    }
    if (GetSignalQuality()) {
        CString line;
        line.Format("Signal Strength: %ld\r\n", m_lSignalStrength);
        WriteModemLog(line);
    } else {
        WriteModemLog("Unable to get Signale Strength\r\n");
    }
    SetModemInitialised(result);
    return result;
}

// Registers only if the modem says it is not registered yet. Status 2 means registered, 0 detached
// and 1 not registered; with any other status no attempt is made.
BOOL CModemIridiumSbd::RegisterNetwork() {
    WriteModemLog("RegisterNetwork()\r\n");
    if (!GetRegistrationStatus()) return FALSE;
    if (m_lRegStatus == 2) return TRUE;
    if (m_lRegStatus != 0 && m_lRegStatus != 1) return FALSE;
    if (!DoNetworkRegistration()) {
        WriteModemLog("DoNetworkRegistration failed\r\n");
        return FALSE;
    }
    const long error = m_lRegError;
    // The status is asked for again because a TRUE from DoNetworkRegistration only says that its
    // answer could be read, not that the network accepted the modem.
    if (!GetRegistrationStatus()) return FALSE;
    if (m_lRegStatus != 2) {
        CString line;
        line.Format("DoNetworkRegistration failed(Status = %ld, Error = %ld)\r\n", m_lRegStatus, error);
        WriteModemLog(line);
        return FALSE;
    }
    return TRUE;
}

BOOL CModemIridiumSbd::TryHandleTransmission() {
    // Cleared before the session, so a request that arrives while it runs sets the flag again and
    // is not lost.
    m_bTransmissionPending.store(false);
    WriteModemLog("TryHandleTransmission\r\n");
    if (HandleTransmission()) {
        m_lRetryCounter.store(0);
        if (m_bRegistrationNeeded.load()) ScheduleManageModem(Now(), TRUE);
        return TRUE;
    }
    if (ScheduleRetry("HandleTransmission")) {
        // Without this the scheduled ManageModem would find nothing pending and the retry would
        // not take place.
        m_bTransmissionPending.store(true);
        return FALSE;
    }
    WriteModemLog("HandleTransmission retry limit reached\r\n");
    m_ErrorLog.LogError("TryHandleTransmission()", "Error", "Transmission retry limit reached");
    // After the last failed attempt the modem counts as not initialised, so the next ManageModem
    // switches the radio on afresh before any session.
    SetModemInitialised(FALSE);
    return FALSE;
}

BOOL CModemIridiumSbd::HandleTransmission() {
    // ManageModem already holds this lock; a critical section may be entered again by the same
    // thread.
    CSingleLock lock(&m_DeviceLock, TRUE);
    WriteModemLog("HandleTransmission()\r\n");
    // MO status 0 to 4: the message went out (or there was none); above: not sent.
    if (!InitiateSBDSession() || m_lSession[0] > 4) {
        WriteModemLog("InitiateSBDSession failed\r\n");
        return FALSE;
    }
    // A session does not empty the outgoing buffer, so without this the next one would send the
    // same message again.
    if (!ClearSbdBuffer(0)) {
        WriteModemLog("Clear MO Buffer failed\r\n");
        return FALSE;
    }
    // Element 2 of the answer is the incoming status, where 1 means a message was received, and
    // element 5 is the number still queued. The result of the read is ignored, since the outgoing
    // message has already left.
    if (m_lSession[2] == 1) HandleSBDTextMessage();
    // Further messages are signalled as a request instead of being fetched here. With 0, 12, 1, 5,
    // 20, 2 the text is read and two more are waiting.
    if (m_lSession[5] > 0) SignalModemRequest();
    return TRUE;
}

BOOL CModemIridiumSbd::HandleSBDTextMessage() {
    std::vector<CString> lines;
    if (!ReadSbdText(lines)) return FALSE;
    const BOOL incoming = GetParameters().incomingEnabled;
    // The first line is the header of the answer, so the text starts at index 1. Each following
    // line is a command of its own.
    for (size_t i = 1; i < lines.size(); ++i) {
        const CString& text = lines[i];
        // With incoming messages disabled the text is still read and logged, but it is not carried
        // out.
        if (incoming) {
            m_ErrorLog.LogInfo("HandleSBDTextMessage()", "Info", ShownCommand(text));
            WriteModemLog("From Modem: " + ShownCommand(text) + "\r\n");
            CommandRequest(text);
        } else {
            m_ErrorLog.LogWarning("HandleSBDTextMessage()", "Warning",
                                  "Inncomming messages disabled, discarding: " + text);
            WriteModemLog(text + "\r\n");
        }
    }
    return TRUE;
}

// Puts the text into the modem's outgoing buffer and schedules the session. TRUE therefore means
// that the modem has taken the message, not that it was sent.
BOOL CModemIridiumSbd::DeliverModemTextMessage(const CString& strText) {
    CSingleLock lock(&m_DeviceLock, TRUE);
    WriteModemLog("DeliverModemTextMessage()\r\n");
    // Checked before anything changes: a text of 340 characters passes, while one of 341 is
    // refused without starting the lost-link count or touching the buffer.
    if (strText.GetLength() > kMaxTextMessage) {
        WriteModemLog("Write SBD Text message > 340 bytes\r\n");
        return FALSE;
    }
    // A message to send: from here on a session is wanted until one succeeds.
    WantSession(FALSE);
    // The lost-link count already runs at this point, so a modem that no longer answers these
    // commands can also lead to the reboot.
    if (!ClearSbdBuffer(0)) {
        WriteModemLog("Clear MO Buffer failed\r\n");
        return FALSE;
    }
    if (!WriteSbdTextMessage(strText)) {
        WriteModemLog("Write SBD Text message failed\r\n");
        return FALSE;
    }
    m_lRetryCounter.store(0);
    // Set only once the text is in the buffer, and before the scheduling, because ManageModem
    // starts a session only when this flag is set.
    m_bTransmissionPending.store(true);
    ScheduleManageModem(Now(), TRUE);
    return TRUE;
}

void CModemIridiumSbd::PrepareForSleep() {
    WriteModemLog("PrepareForSleep()\r\n");
    CSystemTime time;
    // A scheduled ManageModem stands for work still to do, such as a retry or a registration,
    // which needs the modem powered.
    if (GetManageModemTime(time)) {
        WriteModemLog("Manage modem is scheduled, keep power on()\r\n");
        return;
    }
    const Parameters p = GetParameters();
    if (p.powerControl && !p.continuousPower) DetachAndPowerDown();
}

BOOL CModemIridiumSbd::DetachAndPowerDown() {
    // Called from the manager's thread: a session that runs is waited for, but not without end.
    CSingleLock lock(&m_DeviceLock);
    // The wait covers a full radio timeout plus two ordinary command timeouts. If it runs out,
    // nothing has been changed and the modem stays as it was.
    if (!lock.Lock(GetParameters().radioTimeoutMs + 2 * kAtTimeoutMs)) {
        WriteModemLog("DetachAndPowerDown: modem busy, power stays on\r\n");
        m_ErrorLog.LogWarning("DetachAndPowerDown()", "Warning", "Modem busy, power stays on");
        return FALSE;
    }
    ScheduleManageModem(Now(), FALSE);
    BOOL result = TRUE;
    if (IsModemInitialised()) {
        // Detaching needs an initialised and registered modem. A failure is only logged and does
        // not change the result.
        if (m_bRegistered.load() && !DetachSBDSession()) {
            CString line;
            line.Format("DetachSBDSession failed(Status = %ld, Error = %ld)\r\n", m_lDetachStatus, m_lDetachError);
            WriteModemLog(line);
        }
        // The flush completes the modem's pending writes to its permanent memory, so it must come
        // before the power goes off. If it fails, the power is switched off all the same and the
        // method returns FALSE.
        if (!FlushMemory()) {
            WriteModemLog("Flush memory failed\r\n");
            result = FALSE;
        }
    }
    // These flags describe a powered modem. Left set, they would let ManageModem skip the
    // initialisation after the next power-up.
    m_bRegistrationNeeded.store(false);
    m_bRegistered.store(false);
    SetPower(FALSE);
    SetModemInitialised(FALSE);
    return result;
}

void CModemIridiumSbd::RecoverFromSleep() {
    WriteModemLog("RecoverFromSleep()\r\n");
    // A modem that kept its power needs no new initialisation, so nothing is scheduled for it.
    if (IsPowerOn()) {
        WriteModemLog("Modem already on\r\n");
    } else {
        const Parameters p = GetParameters();
        if (p.powerControl) SetPower(TRUE);
        m_lRetryCounter.store(0);
        // Also scheduled without power control, since IsPowerOn is then no sign that the modem is
        // ready.
        ScheduleManageModem(Now().Plus(p.warmUpMs), TRUE);
    }
    SignalScheduleChanged();
}

BOOL CModemIridiumSbd::RebootIfLostCommunication() {
    const ULONGLONG now = GetTickMs();
    const Parameters p = GetParameters();
    // Loaded after now, so another thread may have stored a later time in between. The test now <
    // since catches this; the unsigned difference would otherwise wrap to a huge value and trigger
    // the reboot.
    const ULONGLONG since = m_ullSessionWantedSince.load();
    // The count runs only while a session is wanted and none succeeds.
    if (!p.autoReboot || since == 0 || now < since || static_cast<LONGLONG>(now - since) < p.lostLinkLimitMs)
        return FALSE;
    m_ErrorLog.LogInfo("RebootIfLostCommunication()", "Info", "Auto rebooting on lost communication");
    WaitForEvents({}, 1000);  // one second, or less when the module stops
    // The named event is opened if another process has already created it, and the reset is left
    // to whoever waits on it. Being an auto-reset event, it releases a single waiter.
    HANDLE reset = CreateEvent(nullptr, FALSE, FALSE, "__EvDoCriticalReset__");
    if (reset != nullptr) {
        SetEvent(reset);
        CloseHandle(reset);
    }
    // The count starts again from now, so the next request comes only after another full limit,
    // for example 1800 s, without a successful session.
    m_ullSessionWantedSince.store(now);
    return TRUE;
}

// ---- AT exchanges ----

BOOL CModemIridiumSbd::QueryValues(const char* pszCommand, DWORD dwTimeout, const char* pszName, size_t nRequired,
                                   size_t nOptional, long* pValues) {
    // Set first, so that after any failure the caller finds -1 in each place instead of an old
    // value.
    for (size_t i = 0; i < nRequired + nOptional; ++i) pValues[i] = -1;
    CString line;
    if (!SendModemCommandGetLine(pszCommand, dwTimeout, line)) return FALSE;
    CString name;
    std::vector<CString> values;
    if (!ParseResponseLine(line, name, values) || name != pszName || values.size() < nRequired) return FALSE;
    // Required and optional values together must not exceed these eight places; the largest
    // request here is the six values of the session.
    long read[8] = {};
    // Values beyond the expected ones are ignored, and optional ones that are absent keep their
    // -1.
    const size_t count = std::min(values.size(), nRequired + nOptional);
    for (size_t i = 0; i < count; ++i)
        if (!ReadInteger(values[i], read[i])) return FALSE;
    // Copied only when every value has been read, so the caller never gets part of an answer.
    for (size_t i = 0; i < count; ++i) pValues[i] = read[i];
    return TRUE;
}

BOOL CModemIridiumSbd::SetRadioActivity(BOOL bOn) { return SendModemCommand(bOn ? "AT*R1" : "AT*R0", kAtTimeoutMs); }

BOOL CModemIridiumSbd::GetSignalQuality() {
    return QueryValues("AT+CSQF", kAtTimeoutMs, "+CSQF", 1, 0, &m_lSignalStrength);
}

BOOL CModemIridiumSbd::EnableMobileTerminatedAlert(BOOL bOn) {
    return SendModemCommand(bOn ? "AT+SBDMTA=1" : "AT+SBDMTA=0", kAtTimeoutMs);
}

BOOL CModemIridiumSbd::GetRegistrationStatus() {
    // The question mark only reads the stored state, so the short timeout is enough; the form
    // without it goes over the air and uses the radio timeout.
    return QueryValues("AT+SBDREG?", kAtTimeoutMs, "+SBDREG", 1, 0, &m_lRegStatus);
}

// The error value is optional and stays -1 when the answer has none. Both members are set on
// failure too, as QueryValues has filled the array by then.
BOOL CModemIridiumSbd::DoNetworkRegistration() {
    long values[2];
    const BOOL ok = QueryValues("AT+SBDREG", GetParameters().radioTimeoutMs, "+SBDREG", 1, 1, values);
    m_lRegStatus = values[0];
    m_lRegError = values[1];
    return ok;
}

BOOL CModemIridiumSbd::InitiateSBDSession() {
    // On failure the first element is -1, which would pass the test for values above 4, so
    // HandleTransmission must check the return value as well.
    return QueryValues("AT+SBDIX", GetParameters().radioTimeoutMs, "+SBDIX", 6, 0, m_lSession);
}

BOOL CModemIridiumSbd::ClearSbdBuffer(int nBuffer) {
    CString command;
    command.Format("AT+SBDD%d", nBuffer);
    CString line;
    long status = -1;
    // The answer is a line with a number, and only 0 means that the buffer was cleared.
    return SendModemCommandGetLine(command, kAtTimeoutMs, line) && ReadInteger(line, status) && status == 0;
}

BOOL CModemIridiumSbd::ReadSbdText(std::vector<CString>& lines) {
    lines.clear();
    if (!SendModemCommand("AT+SBDRT", kAtTimeoutMs)) return FALSE;
    lines = GetResponses();
    return lines.empty() ? FALSE : TRUE;
}

BOOL CModemIridiumSbd::PrepearForSbdTextMessage() {
    ClearResponses();
    // The pending command is set and old events are reset before the transmission. Done
    // afterwards, the reset could wipe out a quick READY and the wait would run to its timeout.
    SetPendingCommand(TRUE, "AT+SBDWT");
    ResetModemEvents();
    if (!Transmit("AT+SBDWT\r\n")) {
        m_ErrorLog.LogDeepError("PrepearForSbdTextMessage()", "Error", "Transmit failed");
        // Takes the pending command back, because no answer will come for a command that was not
        // sent.
        SetPendingCommand(FALSE, CString());
        return FALSE;
    }
    return WaitForModemEvent(SIGNAL_READY, kAtTimeoutMs);
}

BOOL CModemIridiumSbd::WriteSbdTextMessage(const CString& strText) {
    if (!PrepearForSbdTextMessage()) {
        WriteModemLog("PrepearForSbdTextMessage failed\r\n");
        return FALSE;
    }
    CString line;
    // After READY the modem takes the next line as the message, so the text goes out like a
    // command and the answer is a status number, 0 when the text was stored.
    if (!SendModemCommandGetLine(strText, kAtTimeoutMs, line)) {
        WriteModemLog("Send command failed\r\n");
        return FALSE;
    }
    long status = -1;
    if (!ReadInteger(line, status)) {
        WriteModemLog("parser error: " + line + "\r\n");
        return FALSE;
    }
    if (status != 0) {
        WriteModemLog("iStatus!=0\r\n");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemIridiumSbd::DetachSBDSession() {
    long values[2];
    const BOOL ok = QueryValues("AT+SBDDET", 20000, "+SBDDET", 2, 0, values);
    // On failure both become 0 instead of the -1 from QueryValues, and that is what the log line
    // in DetachAndPowerDown shows. TRUE only means that two numbers were read.
    m_lDetachStatus = ok ? values[0] : 0;
    m_lDetachError = ok ? values[1] : 0;
    return ok;
}

BOOL CModemIridiumSbd::FlushMemory() { return SendModemCommand("AT*F", 2000); }
