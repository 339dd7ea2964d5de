#include "components/modem/formats/ModemSettings.h"

CModemSettings::CModemSettings() = default;
CModemSettings::~CModemSettings() = default;

BOOL CModemSettings::Attach(const CComInterfacePtr<IConfigManager>& configManager, CString strNodeID,
                            LONG lComPort) {
    m_strNodeID = strNodeID;
    m_lComPort = lComPort;
    return Create(configManager);
}

BOOL CModemSettings::ReadSharedSettings() {
    BOOL ok = GetStringValue(1, "Mandatory", "Node Description", &m_strNodeDescription, 0);
    const struct {
        const char* name;
        LONG* target;
    } longs[] = {{"Baud Rate", &m_lBaudRate},
                 {"Data Bits", &m_lDataBits},
                 {"Stop Bits", &m_lStopBits},
                 {"Parity", &m_lParity},
                 {"Flow Control", &m_lFlowControl}};
    for (const auto& l : longs)
        if (!GetLongValue(1, "COM Port Settings", l.name, l.target, 0)) ok = FALSE;
    if (!GetBoolValue(1, "Debug Settings", "Enable Debug Log", &m_bDebugLogEnabled, 0)) ok = FALSE;
    if (!GetLongValue(1, "Debug Settings", "Log Files Max Size", &m_lLogFilesMaxSize, 0)) ok = FALSE;
    GetLongValue(2, "Data Source", "Recorder Group Index", &m_lRecorderGroupIndex, 0);  // optional
    return ok;
}

LONG CModemSettings::LoadConfig() {
    const LONG result = Load(m_strNodeID);
    if (result != 0) return result;
    return ReadSharedSettings() ? 0 : -1;
}

CGpsSettings::CGpsSettings() = default;
CGpsSettings::~CGpsSettings() = default;

BOOL CGpsSettings::ReadGpsSettings() {
    BOOL ok = GetBoolValue(1, "Power Settings", "Enable Power Control", &m_bPowerControlEnabled, 0);
    if (!GetBoolValue(1, "Power Settings", "Use Unregulated Power", &m_bUnregulatedPower, 0))
        m_bUnregulatedPower = FALSE;
    if (!GetBoolValue(1, "Power Settings", "Continuous Power", &m_bContinuousPower, 0)) ok = FALSE;
    m_strRangeErrors.Empty();
    LONG warmUp = m_lWarmUpTime;
    if (!GetLongValue(1, "Power Settings", "Warm up Time", &warmUp, 0)) {
        ok = FALSE;
    } else if (warmUp < 0) {
        // A negative warm-up would power the receiver after its read.
        m_strRangeErrors.Format("Warm up Time=%d", static_cast<int>(warmUp));
    } else {
        m_lWarmUpTime = warmUp;
    }
    if (!GetBoolValue(2, "GPS and Time Sync Settings", "Enable Wakeup for GPS and Time Sync",
                      &m_bWakeupForGpsAndTimeSync, 0))
        ok = FALSE;
    return ok;
}

LONG CGpsSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    if (result != 0) return result;
    return ReadGpsSettings() ? 0 : -1;
}

CGtxSettings::CGtxSettings(const CString& strModel) : m_strModel(strModel) {}
CGtxSettings::~CGtxSettings() = default;

CGpsAisSettings::CGpsAisSettings() {
    m_bPowerControlEnabled = FALSE;
    m_bContinuousPower = FALSE;
    m_lWarmUpTime = 0;
    m_bPowerEnabled = FALSE;
}
CGpsAisSettings::~CGpsAisSettings() = default;

BOOL CGpsAisSettings::ReadGpsAisSettings() {
    BOOL ok = GetBoolValue(1, "Power Settings", "Enable Power", &m_bPowerEnabled, 0);
    if (!GetBoolValue(2, "Data Output", "Limit Record Frequency", &m_bLimitRecordFrequency, 0)) ok = FALSE;
    if (!GetLongValue(2, "Data Output", "Records Denominator", &m_lRecordsDenominator, 0)) ok = FALSE;
    return ok;
}

LONG CGpsAisSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();  // not the GPS loader
    if (result != 0) return result;
    return ReadGpsAisSettings() ? 0 : -1;
}

CAisHaxSettings::CAisHaxSettings() = default;
CAisHaxSettings::~CAisHaxSettings() = default;

LONG CAisHaxSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    if (result == 0) {
        m_bPowerControlEnabled = FALSE;
        m_bContinuousPower = FALSE;
        m_lWarmUpTime = 0;
    }
    return result;
}

CAisTransponderSettings::CAisTransponderSettings() {
    m_bPowerControlEnabled = FALSE;
    m_bContinuousPower = FALSE;
    m_lWarmUpTime = 0;
}
CAisTransponderSettings::~CAisTransponderSettings() = default;

LONG CAisTransponderSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    if (result != 0) return result;
    BOOL ok = GetBoolValue(1, "GPS and Time Sync Settings", "Enable Wakeup for GPS and Time Sync",
                           &m_bWakeupForGpsAndTimeSync, 0);
    // The node's default when the property cannot be read (the owner reports the failed read).
    LONG schedule = 1;
    if (!GetLongValue(1, "AIS Transmission", "Transmit Schedule", &schedule, 0)) {
        ok = FALSE;
        schedule = 1;
    }
    m_lTransmitSchedule = schedule;
    return ok ? 0 : -1;
}
