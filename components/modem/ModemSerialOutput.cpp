/*
 * Sends record text out of a serial port, takes command lines from it and decides when the supply
 * of the attached device may be cut. Loading the settings copies the power and wake-up values into
 * members guarded by m_PowerLock, then plans the power anew. A delivered record makes a new plan
 * from the recorder's next group event, and a planned power-down is carried out later, in
 * PrepareForSleep. The recorder and the groups setup come from SetRecorderContext; until they are
 * set, no power-down is planned.
 */
#include "components/modem/ModemSerialOutput.h"

#include <algorithm>

#include "clients/GroupRecorderClient.h"
#include "common/RecorderObjects.h"
#include "components/modem/AsciiCommandHandler.h"
#include "platform/device/device.h"

namespace {

// The longest pause after the wake-up character: a setting out of reason must not stall the
// operation thread.
constexpr LONG kMaxWakeUpCharDelayMs = 10000;

}  // namespace

LONG CSerialOutputSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    // Results 0 and -1 both go on to the rows below, and the base's result is returned unchanged
    // whether or not those rows can be read.
    if (result > 0 || result < -1) return result;  // the node could not be loaded
    GetBoolValue(1, "ASCII Commands", "Enable Commands", &m_bEnableCommands, 0);
    GetBoolValue(1, "ASCII Commands", "Enable Wake up from Sleep", &m_bWakeUpFromSleep, 0);
    // Waking up by command makes no sense without commands, so the second flag is forced off with
    // the first.
    if (!m_bEnableCommands) m_bWakeUpFromSleep = FALSE;
    GetBoolValue(1, "Notifications", "Enable Startup Message", &m_bEnableStartupMessage, 0);
    GetBoolValue(1, "Notifications", "Enable Sleep/Awake Messages", &m_bEnableSleepAwakeMessages, 0);
    GetBoolValue(2, "Data Output", "Limit Record Frequency", &m_bLimitRecordFrequency, 0);
    GetLongValue(2, "Data Output", "Records Denominator", &m_lRecordsDenominator, 0);
    return result;
}

CModemSerialOutput::CModemSerialOutput(const CString& strModuleName, HANDLE hErrorLog)
    : CModemComPort(strModuleName, hErrorLog) {}

// Stopped here, while this class's overrides and members still exist; by the time the base
// destructor runs they are gone.
CModemSerialOutput::~CModemSerialOutput() { StopModule(); }

CModemSettings* CModemSerialOutput::CreateSettings() { return new CSerialOutputSettings(); }

// Yields null when there are no settings or they are of another type, so callers test the pointer.
// The shared pointer keeps the object alive while they use it.
std::shared_ptr<CSerialOutputSettings> CModemSerialOutput::OwnSettings() {
    return std::dynamic_pointer_cast<CSerialOutputSettings>(GetSettings());
}

// The pointers are stored as given and must stay valid as long as records can be delivered.
// Without a recorder or setup GetNextGroupEvent returns FALSE; without a lock the setup is read
// unguarded.
void CModemSerialOutput::SetRecorderContext(CGroupRecorderClient* pRecorder, CRecorderSetup* pGroupsSetup,
                                            CCriticalSection* pSetupLock) {
    CSingleLock lock(&m_PowerLock, TRUE);
    m_pRecorder = pRecorder;
    m_pGroupsSetup = pGroupsSetup;
    m_pSetupLock = pSetupLock;
}

void CModemSerialOutput::SwitchSupply(BOOL bOn) {
    SetPortPower(m_lComPort, bOn);
}

// A failed base load or a failed row makes the result FALSE but does not end the loading, so the
// remaining values are still taken over. Missing settings end it at once, before the power members
// are touched.
BOOL CModemSerialOutput::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    static const char* kMethod = "LoadConfig(CXmlSensorInformation*)";
    BOOL ok = CModemComPort::LoadConfig(pSensorInfo);
    if (!ok) m_ErrorLog.LogDeepError(kMethod, "Error", "LoadConfig Failed");
    std::shared_ptr<CSerialOutputSettings> settings = OwnSettings();
    if (!settings) return FALSE;
    if (!settings->m_bEnableCommands) ClearCommandRequests();
    {
        CSingleLock lock(&m_PowerLock, TRUE);
        const char* kModem = "Modem Settings";
        BOOL unregulated = FALSE;
        // The one optional row: if it can't be read the value becomes FALSE and the result of the
        // load is not affected.
        m_bUseUnregulatedPower = settings->GetBoolValue(1, kModem, "Use Unregulated Power", &unregulated, 0) && unregulated;
        struct LongRow {
            const char* name;
            LONG* target;
        };
        const LongRow longs[] = {{"Startup Time", &m_lStartupTime},
                                 {"Minimum Off-Time", &m_lMinimumOffTime},
                                 {"Soft Start Time", &m_lSoftStartTime},
                                 {"Wake up Char Delay", &m_lWakeUpCharDelay}};
        for (const LongRow& row : longs)
            if (!settings->GetLongValue(1, kModem, row.name, row.target, 0)) ok = FALSE;
        struct BoolRow {
            const char* name;
            BOOL* target;
        };
        const BoolRow bools[] = {{"Enable Power Control", &m_bPowerControlEnabled},
                                 {"Continuous Power", &m_bContinuousPower},
                                 {"Enable Soft Start", &m_bSoftStartEnabled},
                                 {"Send Wake up Char", &m_bSendWakeUpChar}};
        for (const BoolRow& row : bools)
            if (!settings->GetBoolValue(1, kModem, row.name, row.target, 0)) ok = FALSE;
        if (!settings->GetByteValue(1, kModem, "Wake up Char", &m_cWakeUpChar, 0)) ok = FALSE;
        if (!settings->GetLongValue(2, "Data Source", "Recorder Group Index", &m_lGroupSelection, 0)) ok = FALSE;
    }
    // Called after the scope above has released m_PowerLock, because PlanPower takes that lock
    // itself. FALSE drops a plan made with the old settings.
    PlanPower(FALSE);
    return ok;
}

BOOL CModemSerialOutput::InitializeModule() {
    if (!OpenPort()) {
        m_ErrorLog.LogDeepError("InitializeModule()", "Error", "Failed to open comport");
        return FALSE;
    }
    BOOL powerOn = FALSE;
    {
        CSingleLock lock(&m_PowerLock, TRUE);
        // A port without an index gets no soft start or supply source written. For the others both
        // are written before the supply is switched on below; a soft start time of 0 stands for
        // disabled.
        const long index = ComPortToMspIndex(m_lComPort);
        if (index >= 0)
            m_mspDriver.WriteValue(static_cast<BYTE>(index), m_bSoftStartEnabled ? static_cast<DWORD>(m_lSoftStartTime) : 0,
                                   m_bUseUnregulatedPower ? 1 : 0);
        powerOn = m_bPowerControlEnabled;
    }
    SwitchSupply(powerOn);
    std::shared_ptr<CSerialOutputSettings> settings = OwnSettings();
    if (settings && settings->m_bEnableStartupMessage) Transmit("Interface ready\r\n");
    return TRUE;
}

BOOL CModemSerialOutput::DeliverModemData(const CString& strText) {
    BOOL sendWakeUp = FALSE;
    BYTE wakeUp = 0;
    LONG delay = 0;
    {
        // The values are copied so that neither the pause nor the transmission holds the lock. A
        // delay of 60000 is cut to 10000, and a negative one becomes 0, which means no pause.
        CSingleLock lock(&m_PowerLock, TRUE);
        sendWakeUp = m_bSendWakeUpChar;
        wakeUp = m_cWakeUpChar;
        delay = std::clamp<LONG>(m_lWakeUpCharDelay, 0, kMaxWakeUpCharDelayMs);
    }
    if (sendWakeUp) {
        TransmitBytes(&wakeUp, 1);
        if (delay > 0) Sleep(static_cast<DWORD>(delay));
    }
    if (!Transmit(strText)) return FALSE;
    if (!Transmit("\r\n")) return FALSE;
    // Reached after both the text and its line end went out; a failed transmission leaves the
    // previous plan as it was.
    PlanPower(TRUE);
    return TRUE;
}

BOOL CModemSerialOutput::SendCommandAnswer(LONG, const CString& strCommand, const CString& strAnswer) {
    // The command is echoed with its password masked.
    return Transmit("RSP:" + CKelpAsciiCommandHandler::MaskSecrets(strCommand) + ":" + strAnswer + "\r\n");
}

void CModemSerialOutput::OnNewFrame(const CString& strLine) {
    const CString shown = CKelpAsciiCommandHandler::MaskSecrets(strLine);
    WriteModemLog("OnNewFrame(" + shown + ")\r\n");
    std::shared_ptr<CSerialOutputSettings> settings = OwnSettings();
    if (settings && settings->m_bEnableCommands) {
        // The command gets the line unmasked, since it needs the real password; the masked copy is
        // for the log.
        CommandRequest(strLine);
    } else {
        WriteModemLog("Commands are disabled, ignoring: " + shown + "\r\n");
    }
}

void CModemSerialOutput::PrepareForSleep() {
    std::shared_ptr<CSerialOutputSettings> settings = OwnSettings();
    if (settings && settings->m_bEnableSleepAwakeMessages) Transmit("Going to sleep\r\n");
    Sleep(1000);
    CSingleLock lock(&m_PowerLock, TRUE);
    // The plan is used up here, even if its power-on time has passed, so a second call without a
    // new record doesn't switch the supply off again.
    if (!m_bPowerDownPlanned) return;
    m_bPowerDownPlanned = FALSE;
    const LONGLONG untilOn = m_PlannedPowerOn.DiffMs(CSystemTime::GetCurrentTime());
    // Only a power-on still ahead is worth switching off for.
    if (untilOn <= 0) return;
    SwitchSupply(FALSE);
    // The time left until power-on is handed over in milliseconds, capped at the largest 32-bit
    // signed value so that the cast can't turn it negative.
    SetPortModeByNumber(m_lComPort, static_cast<long>(std::min<LONGLONG>(untilOn, 0x7FFFFFFF)), 1);
}

void CModemSerialOutput::RecoverFromSleep() {
    CModemComPort::RecoverFromSleep();
    std::shared_ptr<CSerialOutputSettings> settings = OwnSettings();
    if (settings && settings->m_bEnableSleepAwakeMessages) Transmit("Awake\r\n");
}

BOOL CModemSerialOutput::IsPowerDownPlanned(CSystemTime* pPowerOn) {
    CSingleLock lock(&m_PowerLock, TRUE);
    if (pPowerOn != nullptr) pPowerOn->SetTime(m_PlannedPowerOn);
    return m_bPowerDownPlanned;
}

// Takes the minimum over the enabled real-time groups that match the selection: with events 60 s
// and 20 s ahead, next is the one at 20 s. Use next only after TRUE, as a FALSE return may come
// after it was written.
BOOL CModemSerialOutput::GetNextGroupEvent(CSystemTime& next) {
    CGroupRecorderClient* recorder = nullptr;
    CRecorderSetup* setups = nullptr;
    CCriticalSection* setupLock = nullptr;
    LONG selection = -1;
    {
        CSingleLock lock(&m_PowerLock, TRUE);
        recorder = m_pRecorder;
        setups = m_pGroupsSetup;
        setupLock = m_pSetupLock;
        selection = m_lGroupSelection;
    }
    if (recorder == nullptr || setups == nullptr) return FALSE;
    CRecorderStatus status;
    if (recorder->GetStatus(&status) != 0) return FALSE;
    CSingleLock setupGuard(setupLock, FALSE);
    if (setupLock != nullptr) setupGuard.Lock();
    BOOL found = FALSE;
    for (int i = 0; i < status.GetCount(); ++i) {
        const CRecorderGroupSetup* setup = setups->GetAt(i);
        const CRecorderGroupStatus* entry = status.GetAt(i);
        // The selection is a group index like everywhere else: -1 all groups, else that group.
        if (setup == nullptr || entry == nullptr || setup->GetEnabled() == 0 || setup->GetRealTimeOutput() == 0 ||
            (selection != -1 && selection != i))
            continue;
        const LONG state = entry->GetState();
        if (state == 0 || state == 3) {
            if (!found || entry->GetNextEventTime().DiffMs(next) < 0) next = entry->GetNextEventTime();
            found = TRUE;
        } else if (state == 1) {
            // A stopped group that may be started any moment keeps the supply on.
            if (setup->GetIncludeSystemParameters() != 0 || setup->GetNoOfSensors() > 0) return FALSE;
        }
    }
    return found;
}

// With a startup time of 5000 and a minimum off-time of 10000, an event 15000 ms ahead keeps the
// supply on. One 20000 ms ahead plans power-on 15000 ms from now, which exceeds the off-time, so
// the power-down is planned. The supply itself is not touched in that case; PrepareForSleep
// switches it off.
void CModemSerialOutput::PlanPower(BOOL bAfterTransmit) {
    CSystemTime nextEvent;
    // The recorder is asked before the power lock is taken: no lock is held across a call to
    // another component.
    const BOOL haveNext = bAfterTransmit ? GetNextGroupEvent(nextEvent) : FALSE;
    CSingleLock lock(&m_PowerLock, TRUE);
    m_bPowerDownPlanned = FALSE;
    if (!m_bPowerControlEnabled) {
        SwitchSupply(FALSE);
        return;
    }
    if (m_bContinuousPower || !bAfterTransmit || !haveNext) {
        SwitchSupply(TRUE);
        return;
    }
    const CSystemTime now = CSystemTime::GetCurrentTime();
    const LONGLONG untilNext = nextEvent.DiffMs(now);
    // Widened to 64 bits before adding, so two large settings can't overflow the sum.
    if (untilNext <= static_cast<LONGLONG>(m_lStartupTime) + m_lMinimumOffTime) {
        SwitchSupply(TRUE);
        return;
    }
    m_PlannedPowerOn = nextEvent.Minus(m_lStartupTime);
    if (m_PlannedPowerOn.DiffMs(now) > m_lMinimumOffTime) m_bPowerDownPlanned = TRUE;
}
