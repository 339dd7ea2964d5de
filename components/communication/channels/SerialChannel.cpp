/*
 * Runs a communication channel over a COM port, either as a modem channel with line, wake-up and
 * power settings or as the USB link with fixed ones. LoadConfig comes before Open, which applies
 * the settings it read. After each Write, UpdatePortPower asks the recorder for its next schedule
 * and, if that is far enough away, plans a power-off; OnIdle later carries it out and orders the
 * power back on in time. The plan, a flag and a power-on time, is shared between these calls under
 * m_PowerLock.
 */
#include "components/communication/channels/SerialChannel.h"

#include <algorithm>

#include "clients/GroupRecorderClient.h"
#include "clients/NodeConfigReader.h"
#include "common/RecorderObjects.h"
#include "platform/device/device.h"

CSerialChannel::CSerialChannel(const CString& name, int index, long comPort, long portMode,
                               CGroupRecorderClient* pGroupRecorder, CRecorderSetup* pRecorderSetup)
    : CChannelBase(name),
      m_nIndex(index),
      m_lComPort(comPort),
      m_lPortMode(portMode),
      m_pGroupRecorder(pGroupRecorder),
      m_pRecorderSetup(pRecorderSetup) {}

CSerialChannel::~CSerialChannel() {
    // The receiver and the idle watch call into this object: both end before any of it goes.
    m_Port.Close();
    StopIdleWatch();
}

CString CSerialChannel::GetName() {
    CString name;
    name.Format("%s", m_strName.GetString());
    return name;
}

// An open USB port does not show that a PC program is there, so the link counts as ready only once
// connected, which OnNewFrame sets.
BOOL CSerialChannel::IsReady() { return IsUsbLink() ? IsConnected() : IsOpen(); }

void CSerialChannel::OnNewFrame(std::string_view content) {
    // Set before the dispatch, so code that handles the first frame already finds the channel
    // connected.
    SetConnected(TRUE);
    CChannelBase::OnNewFrame(content);
}

BOOL CSerialChannel::LoadConfig(CNodeConfigReader* pNode) {
    const BOOL base = CChannelBase::LoadConfig(pNode);
    if (pNode == nullptr) {
        // With FALSE the call cannot plan a power-off; it only switches the modem's power by the
        // settings held so far.
        if (!IsUsbLink()) UpdatePortPower(FALSE);
        return FALSE;
    }
    // The link skips the line and power settings because Open uses constants for it. Clearing the
    // wake-up flag makes Write send the message bytes alone.
    if (IsUsbLink()) {
        const BOOL options = LoadDataOptions(pNode);
        m_bSendFeatureOnStartup = FALSE;
        m_bSendNotificationOnStartup = FALSE;
        m_bSendWakeupChar = FALSE;
        m_bEnabled = TRUE;
        m_bRecordsToAnyChannel = TRUE;
        m_bNotificationsToAnyChannel = TRUE;
        return base && options;
    }
    // As the results are joined with &=, one missing property makes the answer FALSE without
    // stopping the reads after it.
    BOOL allRead = TRUE;
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, "Common Settings", "Tx Idle Time", &m_lTxIdleTime, 0);
    // The channel's name is part of the section names: "Modem1" reads "Modem1 COM Port" and
    // "Modem1 Settings".
    const CString port = m_strName + " COM Port";
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, port, "Baud Rate", &m_lBaudRate, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, port, "Data Bits", &m_lDataBits, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, port, "Stop Bits", &m_lStopBits, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, port, "Parity", &m_lParity, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, port, "Flow Control", &m_lFlowControl, 0);
    const CString settings = m_strName + " Settings";
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, settings, "Startup Time", &m_lStartupTime, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, settings, "Minimum Off-Time", &m_lMinimumOffTime, 0);
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Enable Power Control", &m_bEnablePowerControl, 0);
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Continuous Power", &m_bContinuousPower, 0);
    // Older nodes lack it: then the port runs on regulated power, and that is no failure.
    if (!pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Use Unregulated Power", &m_bUseUnregulatedPower, 0)) {
        m_bUseUnregulatedPower = FALSE;
    }
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Enable Soft Start", &m_bEnableSoftStart, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, settings, "Soft Start Time", &m_lSoftStartTime, 0);
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Enable Wake up from Sleep", &m_bEnableWakeupFromSleep, 0);
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Send Wake up Char", &m_bSendWakeupChar, 0);
    allRead &= pNode->GetByteValue(kCategoryUserMaintenance, settings, "Wake up Char", &m_byWakeupChar, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, settings, "Wake up Char Delay", &m_lWakeupCharDelay, 0);
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Send Feature on Startup", &m_bSendFeatureOnStartup, 0);
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, settings, "Send Notification on Startup",
                                   &m_bSendNotificationOnStartup, 0);
    allRead &= pNode->GetBoolValue(kCategorySystemConfiguration, "Channel Selection", "Enable COM Port", &m_bEnabled, 0);
    allRead &= LoadDataOptions(pNode);
    m_bRecordsToAnyChannel = TRUE;
    m_bNotificationsToAnyChannel = TRUE;
    // Applies the power settings just read at once, whether or not the port is open, and cancels a
    // power-off planned under the old ones.
    UpdatePortPower(FALSE);
    return base && allRead;
}

BOOL CSerialChannel::Open() {
    WriteChannelLog("Open channel\r\n");
    // A second Open answers FALSE but leaves the running channel untouched, so FALSE does not by
    // itself mean that the channel is closed.
    if (IsOpen()) {
        WriteChannelLog("Channel is already open\r\n");
        return FALSE;
    }
    if (IsUsbLink()) {
        if (!m_Port.Open(m_lComPort, 115200, 8, 0, 0, 0, FALSE, FALSE, FALSE)) {
            WriteChannelLog("Failed to open channel\r\n");
            return FALSE;
        }
        SetOpen(TRUE);
        WriteChannelLog("open channel OK\r\n");
        return TRUE;
    }
    if (!m_Port.Open(m_lComPort, m_lBaudRate, static_cast<BYTE>(m_lDataBits & 0xFF), m_lStopBits, m_lParity,
                     m_lFlowControl, m_lPortMode == kPortModeRs422, m_bEnableWakeupFromSleep,
                     m_lPortMode == kPortModeFullFunction)) {
        WriteChannelLog("Failed to open channel\r\n");
        return FALSE;
    }
    WriteChannelLog("open channel OK\r\n");
    const long powerIndex = ComPortToMspIndex(m_lComPort);
    // A negative index means there is no power entry to write for this port, so the step is
    // skipped.
    if (powerIndex >= 0) {
        // The soft-start time is passed only when soft start is enabled: a configured 1000 still
        // goes out as 0 when it is off. This comes before SetPortPower so that the settings are in
        // place when the power is switched.
        m_Port.WritePowerSettings(static_cast<BYTE>(powerIndex),
                                  m_bEnableSoftStart ? static_cast<DWORD>(m_lSoftStartTime) : 0,
                                  m_bUseUnregulatedPower ? 1 : 0);
    }
    m_Port.SetPortPower(m_lComPort, m_bEnablePowerControl);
    m_Port.SetDtr(TRUE);
    // Set last, so the channel reports itself open only after power and DTR have been dealt with.
    SetOpen(TRUE);
    return TRUE;
}

BOOL CSerialChannel::Close() {
    WriteChannelLog("Close channel\r\n");
    // The port closes first, which ends its receiver; a late frame could otherwise mark the
    // channel connected again after the flags are cleared.
    m_Port.Close();
    WriteChannelLog("Close channel OK\r\n");
    SetConnected(FALSE);
    SetOpen(FALSE);
    // Whoever plugs the USB cable in next logs in anew.
    if (IsUsbLink()) SetAccessLevel(0);
    return TRUE;
}

// The result counts the message bytes only, so a caller can compare it with length; the wake-up
// character is not included.
long CSerialChannel::Write(const BYTE* bytes, long length) {
    if (m_bSendWakeupChar) {
        const BYTE wakeup = m_byWakeupChar;
        m_Port.WriteBytes(&wakeup, 1);
        // The modem needs this long to wake up before it takes the message.
        if (m_lWakeupCharDelay > 0) Sleep(static_cast<DWORD>(m_lWakeupCharDelay));
    }
    const long written = m_Port.WriteBytes(bytes, length);
    // Comes after the write because the idle time before a power-off counts from the end of the
    // transmission. It also drops a power-off planned by an earlier write.
    UpdatePortPower(TRUE);
    return written;
}

BOOL CSerialChannel::IsPowerOffPending() {
    CSingleLock lock(&m_PowerLock, TRUE);
    return m_bPowerOffPending;
}

// Returns a copy made under the lock. The time is not cleared when a plan is carried out or
// cancelled, so it means something only while IsPowerOffPending is TRUE.
CSystemTime CSerialChannel::GetNextPowerOnTime() {
    CSingleLock lock(&m_PowerLock, TRUE);
    return m_NextPowerOnTime;
}

void CSerialChannel::UpdatePortPower(BOOL afterTransmission) {
    // The schedule comes from the group recorder: asked before the power lock is taken.
    CSystemTime next;
    // The recorder is asked only if power control is on, continuous power is off and a
    // transmission has just ended; otherwise no power-off can be planned.
    const BOOL scheduled = m_bEnablePowerControl && !m_bContinuousPower && afterTransmission &&
                           GetNextRecorderSchedule(next);
    CSingleLock lock(&m_PowerLock, TRUE);
    // Any earlier plan ends here, and only the schedule branch below can make a new one.
    m_bPowerOffPending = FALSE;
    if (!m_bEnablePowerControl) {
        m_Port.SetPortPower(m_lComPort, FALSE);
        return;
    }
    if (scheduled) {
        const CSystemTime now = CSystemTime::GetCurrentTime();
        const LONGLONG untilSchedule = next.DiffMs(now);
        // The gap must hold the idle time, the minimum off-time and the startup time. With 2000,
        // 10000 and 5000 ms the sum is 17000: a schedule 60000 ms away gives power-on at 55000 ms,
        // which exceeds 12000, so the power-off is planned. At exactly 17000 ms the power stays
        // on. Widening the first term keeps the sum from overflowing.
        if (untilSchedule > static_cast<LONGLONG>(m_lStartupTime) + m_lMinimumOffTime + m_lTxIdleTime) {
            m_NextPowerOnTime = next.Minus(m_lStartupTime);
            const LONGLONG untilPowerOn = m_NextPowerOnTime.DiffMs(now);
            if (untilPowerOn > static_cast<LONGLONG>(m_lTxIdleTime) + m_lMinimumOffTime) m_bPowerOffPending = TRUE;
            GetLog().Writef("Power off now in %ld ms, Power on in %lld ms\n", static_cast<long>(m_lTxIdleTime),
                            static_cast<long long>(untilPowerOn));
            // Leaves without touching the port: the power stays as it is until OnIdle acts on the
            // plan.
            return;
        }
    }
    // Reached with continuous power, without a usable schedule, when the gap is too short, or when
    // no transmission has just ended: the port is powered.
    m_Port.SetPortPower(m_lComPort, TRUE);
}

void CSerialChannel::OnIdle() {
    CSingleLock lock(&m_PowerLock, TRUE);
    // Without a plan an idle channel keeps its power. The flag is cleared below, so further idle
    // calls do nothing until a Write plans again.
    if (!m_bPowerOffPending) return;
    m_Port.SetPortPower(m_lComPort, FALSE);
    m_bPowerOffPending = FALSE;
    // A power-on time that has passed already switches the power on again at once.
    const LONGLONG delay = std::max<LONGLONG>(0, m_NextPowerOnTime.DiffMs(CSystemTime::GetCurrentTime()));
    // The delay is counted from now, not from the time of planning: a power-on set for 55000 ms
    // and reached after 2000 ms leaves 53000. The cap of 2147483647 ms, about 24.8 days, keeps the
    // value within a 32-bit long.
    m_Port.PowerOnPort(m_lComPort, static_cast<long>(std::min<LONGLONG>(delay, 0x7FFFFFFF)), 1);
}

// Callers may use next only when the answer is TRUE, since it can be overwritten before a later
// group leads to FALSE. For UpdatePortPower, FALSE means leaving the power on, so a missing client
// or a failed status query does not cut off the modem.
BOOL CSerialChannel::GetNextRecorderSchedule(CSystemTime& next) {
    if (m_pGroupRecorder == nullptr || m_pRecorderSetup == nullptr) return FALSE;
    CRecorderStatus status;
    if (m_pGroupRecorder->GetStatus(&status) != 0) return FALSE;
    BOOL found = FALSE;
    // Setup and status are matched by index, and the shorter of the two lists ends the loop.
    for (int group = 0; group < status.GetCount() && group < m_pRecorderSetup->GetCount(); ++group) {
        const CRecorderGroupSetup* setup = m_pRecorderSetup->GetAt(group);
        const CRecorderGroupStatus* state = status.GetAt(group);
        if (setup == nullptr || state == nullptr || !setup->GetEnabled() || !setup->GetRealTimeOutput()) continue;
        // The value -1 takes all groups; otherwise each bit stands for one group, so 5 takes
        // groups 0 and 2. The test for 32 comes first because the mask has no bits beyond 31 and
        // so large a shift may be undefined.
        if (m_lRecorderGroups != -1 && (group >= 32 || (m_lRecorderGroups & (1L << group)) == 0)) continue;
        if (state->GetState() == 0 || state->GetState() == 3) {
            // The first match is taken without a comparison, because next holds no event time yet;
            // later ones replace it only if they are earlier.
            if (!found || state->GetNextEventTime().DiffMs(next) < 0) next = state->GetNextEventTime();
            found = TRUE;
        } else if (state->GetState() == 1 && (setup->GetIncludeSystemParameters() || setup->GetNoOfSensors() > 0)) {
            // One such group rules out a power-off altogether, even if groups before it had a next
            // event.
            return FALSE;
        }
    }
    if (found) {
        WriteChannelLog("Next recorder schedule: " + next.FormatISO8601(TRUE) + "\r\n");
    } else {
        WriteChannelLog("No schedules\r\n");
    }
    return found;
}
