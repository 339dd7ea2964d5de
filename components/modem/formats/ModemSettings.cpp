/*
 * Loads a modem's node configuration and copies its properties into public fields. Attach comes
 * first, since LoadConfig loads the node whose ID it stored. Each derived LoadConfig runs the
 * shared one and then adds its own reads, returning 0, -1 for a failed read, or the load's own
 * code. Values that are range-checked go through a local first: one out of range leaves the field
 * as it was and is listed in m_strRangeErrors, without turning the result into a failure.
 */
#include "components/modem/formats/ModemSettings.h"

CModemSettings::CModemSettings() = default;
CModemSettings::~CModemSettings() = default;

BOOL CModemSettings::Attach(const CComInterfacePtr<IConfigManager>& configManager, CString strNodeID,
                            LONG lComPort) {
    m_strNodeID = strNodeID;
    m_lComPort = lComPort;
    return Create(configManager);
}

// Each read is tried even after an earlier one failed, so one missing property does not keep the
// others from being taken. Once ok is FALSE nothing sets it back.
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
    // Nothing is read from a node that did not load, so the fields keep their earlier values.
    if (result != 0) return result;
    return ReadSharedSettings() ? 0 : -1;
}

CGpsSettings::CGpsSettings() = default;
CGpsSettings::~CGpsSettings() = default;

BOOL CGpsSettings::ReadGpsSettings() {
    BOOL ok = GetBoolValue(1, "Power Settings", "Enable Power Control", &m_bPowerControlEnabled, 0);
    // A node without this property counts as using regulated power, and the failed read does not
    // affect the result.
    if (!GetBoolValue(1, "Power Settings", "Use Unregulated Power", &m_bUnregulatedPower, 0))
        m_bUnregulatedPower = FALSE;
    if (!GetBoolValue(1, "Power Settings", "Continuous Power", &m_bContinuousPower, 0)) ok = FALSE;
    // Emptied first, so that the text describes this read only and not an earlier load.
    m_strRangeErrors.Empty();
    // Read into a local so that a refused value never reaches the field. Zero is accepted; -5
    // leaves m_lWarmUpTime alone and gives the text "Warm up Time=-5", while ok stays TRUE.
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
    // A failed shared read (-1) also ends here, before the GPS properties are read.
    // CGtxSettings::LoadConfig carries on in that case.
    if (result != 0) return result;
    return ReadGpsSettings() ? 0 : -1;
}

CGtxSettings::CGtxSettings(const CString& strModel) : m_strModel(strModel) {}
CGtxSettings::~CGtxSettings() = default;

namespace {

// A whole-number property of the transmitter with the range its value must have to be used.
struct GtxLongRow {
    const char* category;  // NULL: the model's own category
    const char* name;
    // A pointer to member, so that one constant table serves every settings object; the read loop
    // applies it to its own instance.
    LONG CGtxSettings::*field;
    LONG min;
    LONG max;
    int models;  // 1: model 1.0 only, 2: model 2.0 only, 3: both
};

// The largest signed 32-bit value. With a minimum of 0 it makes the range check refuse just the
// negative values.
constexpr LONG kAnyPositive = 0x7FFFFFFF;

// Both bounds are inclusive: channel 266 is taken, 267 is refused and reported. A further
// whole-number property needs only a row here and a field with a usable default, since the default
// is what remains when the value is refused.
const GtxLongRow kGtxLongs[] = {
    {nullptr, "Channel Number", &CGtxSettings::m_lChannelNumber, 1, 266, 3},
    {nullptr, "Bit Rate", &CGtxSettings::m_lBitRate, 0, kAnyPositive, 3},
    {nullptr, "Timed Tx Interval", &CGtxSettings::m_lTimedTxInterval, 300, 86400, 3},
    {nullptr, "First Timed Tx", &CGtxSettings::m_lFirstTimedTx, 0, 86399, 3},
    {nullptr, "Timed Window Length", &CGtxSettings::m_lTimedWindowLength, 5, 240, 3},
    {nullptr, "Timed Window Position", &CGtxSettings::m_lTimedWindowPosition, 0, kAnyPositive, 3},
    {nullptr, "Timed Preamble", &CGtxSettings::m_lTimedPreamble, 0, kAnyPositive, 1},
    {nullptr, "Timed Interleaver", &CGtxSettings::m_lTimedInterleaver, 0, kAnyPositive, 1},
    {nullptr, "Timed Data Format", &CGtxSettings::m_lTimedDataFormat, 0, kAnyPositive, 3},
    {nullptr, "Number of Tx per GPS Sync", &CGtxSettings::m_lTxPerGpsSync, 0, kAnyPositive, 3},
    {nullptr, "TCXO Cal Interval", &CGtxSettings::m_lTcxoCalInterval, 0, kAnyPositive, 3},
    {nullptr, "OCXO Cal Interval", &CGtxSettings::m_lOcxoCalInterval, 0, kAnyPositive, 3},
    {nullptr, "GPS Time Sync Time Out", &CGtxSettings::m_lGpsTimeSyncTimeOut, 0, kAnyPositive, 3},
    {"Data Delivery", "Time Margin Before Tx", &CGtxSettings::m_lTimeMarginBeforeTx, 0, kAnyPositive, 3},
    {"GPS", "GPS Warm Up Time", &CGtxSettings::m_lGpsWarmUpTime, 0, kAnyPositive, 3},
};

}  // namespace

BOOL CGtxSettings::ReadGtxSettings() {
    // Only the exact text "1.0" selects model 1; every other model string is read with the 2.0
    // names and limits.
    const BOOL model1 = IsModel1();
    const CString category = model1 ? "GTX 1.0 Config" : "GTX Config";
    const int model = model1 ? 1 : 2;
    BOOL ok = TRUE;
    m_strRangeErrors.Empty();
    // Collects the refused values in one line, separated by commas, for example "Channel
    // Number=300, Tx Power=15.0".
    const auto outOfRange = [this](const char* name, const CString& value) {
        m_strRangeErrors.AppendFormat("%s%s=%s", m_strRangeErrors.IsEmpty() ? "" : ", ", name, value.GetString());
    };
    for (const auto& row : kGtxLongs) {
        // The models column is a bit mask. For model 2.0 the preamble and interleaver rows give 1
        // & 2 = 0 and are skipped, so their absence from the node is no failed read.
        if ((row.models & model) == 0) continue;
        LONG value = 0;
        // Only a failed read clears ok. An out-of-range value leaves it TRUE, so a caller must
        // look at m_strRangeErrors even when the load returns 0.
        if (!GetLongValue(1, row.category != nullptr ? CString(row.category) : category, row.name, &value, 0)) {
            ok = FALSE;
        } else if (value < row.min || value > row.max) {
            // Never into a script line or a schedule: the default stays (the owner logs it).
            CString text;
            text.Format("%d", value);
            outOfRange(row.name, text);
        } else {
            this->*row.field = value;
        }
    }
    const struct {
        const char* category;
        const char* name;
        BOOL CGtxSettings::*field;
    } bools[] = {
        {nullptr, model1 ? "Configure GTX 1.0" : "Configure GTX", &CGtxSettings::m_bConfigureTransmitter},
        {nullptr, "Save to Flash", &CGtxSettings::m_bSaveToFlash},
        {nullptr, "Power Up Enable", &CGtxSettings::m_bPowerUpEnable},
        {"GPS", "Enable GPS Read", &CGtxSettings::m_bGpsReadEnabled},
        {"GPS", "Power Off GPS After Read", &CGtxSettings::m_bPowerOffGpsAfterRead},
    };
    // Switches have no range to check, so they are read straight into their fields.
    for (const auto& row : bools)
        if (!GetBoolValue(1, row.category != nullptr ? CString(row.category) : category, row.name, &(this->*row.field), 0))
            ok = FALSE;
    if (!GetStringValue(1, category, model1 ? "NESID" : "Platform ID", &m_strPlatformID, 0)) ok = FALSE;
    // The accepted power is 1 to 12 for model 1.0 and 0.1 to 5 otherwise. The check is written as
    // "not inside the range" because comparisons with NaN are false, so a NaN is refused too.
    float power = 0.0f;
    if (!GetFloatValue(1, category, "Tx Power", &power, 0)) {
        ok = FALSE;
    } else if (!(power >= (model1 ? 1.0f : 0.1f) && power <= (model1 ? 12.0f : 5.0f))) {
        CString text;
        text.Format("%0.1f", power);
        outOfRange("Tx Power", text);
    } else {
        m_fTxPower = power;
    }
    return ok;
}

LONG CGtxSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    // A failed shared read (-1) does not stop the transmitter's properties from being read; any
    // other code means the node is not loaded.
    if (result != 0 && result != -1) return result;
    // ReadGtxSettings must stand first: with the operands swapped, && would skip it whenever the
    // shared read had returned -1. That -1 still decides the result, even if all transmitter reads
    // succeed.
    return ReadGtxSettings() && result == 0 ? 0 : -1;
}

// Replaces the power defaults of CGpsSettings (TRUE, TRUE, 10). They hold because this class's
// LoadConfig reads none of these properties.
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
    // The GPS loader would read power control, continuous power and warm-up time from the node and
    // so overwrite the constructor's values.
    const LONG result = CModemSettings::LoadConfig();  // not the GPS loader
    if (result != 0) return result;
    return ReadGpsAisSettings() ? 0 : -1;
}

CAisHaxSettings::CAisHaxSettings() = default;
CAisHaxSettings::~CAisHaxSettings() = default;

LONG CAisHaxSettings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    // The power fields are cleared only after a complete shared read; with any other result they
    // stay as they were.
    if (result == 0) {
        m_bPowerControlEnabled = FALSE;
        m_bContinuousPower = FALSE;
        m_lWarmUpTime = 0;
    }
    return result;
}

// The zeros set here stay in force, since LoadConfig does not read the power properties.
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
        // Set again because the failed call may have changed the variable.
        schedule = 1;
    }
    // Assigned in either case: after a failed read the schedule is 1, even if an earlier load had
    // stored another value.
    m_lTransmitSchedule = schedule;
    return ok ? 0 : -1;
}
