/*
 * Fetches a serial sensor's settings from its XML configuration, one property category per getter,
 * and returns them through out-pointers. In the general config a getter builds a short-lived
 * reader on its category, gives up early if the category is missing, and otherwise reports whether
 * every property it asked for was read. A FALSE result can therefore leave some outputs already
 * written. The fixed-command config answers most getters from constants and the two values given
 * to its constructor, without touching the XML. The getters store nothing in the object, so they
 * can be called in any order.
 */
#include "sensors/lineprobe/SerialSensorConfig.h"

#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlProperty.h"

namespace {

// Reads the properties of one category of configuration category 1.
class CCategoryReader {
public:
    // The category is looked up once, and a failed lookup leaves a null pointer. Callers check
    // Exists() before reading, because AllRead() starts out true and would report success if
    // nothing had been read.
    CCategoryReader(const CXmlNodeConfig* node, const char* category)
        : m_pCategory(FindPropertyCategory(node, 1, category)) {}
    bool Exists() const { return m_pCategory != nullptr; }
    bool AllRead() const { return m_bAll; }

    // A null out counts as a failed read, so a caller that skips this output makes the whole
    // getter return FALSE. Byte and String behave the same way; Long does not.
    void Bool(const char* name, BOOL* out) { Track(out ? GetPropertyBool(Find(name), out) : FALSE); }
    // Reads into a local, so a null out is allowed and the property still counts towards
    // AllRead(). The local is copied out even when the read fails: a caller's preset of 9600 does
    // not survive a missing property, but becomes 0 if the helper left v alone.
    void Long(const char* name, long* out) {
        LONG v = 0;
        Track(GetPropertyLong(Find(name), &v));
        if (out) *out = v;
    }
    void Byte(const char* name, BYTE* out) { Track(out ? GetPropertyByte(Find(name), out) : FALSE); }
    void String(const char* name, CString* out) { Track(out ? GetPropertyString(Find(name), out) : FALSE); }

private:
    CXmlProperty* Find(const char* name) const { return FindCategoryProperty(m_pCategory, name); }
    // One failure sticks, yet later reads still run, because each read is evaluated before its
    // result arrives here. With the second of five properties missing, the other four are still
    // fetched and AllRead() is false.
    void Track(BOOL ok) { m_bAll = m_bAll && ok; }

    CXmlPropertyCategory* m_pCategory;
    bool m_bAll = true;
};

}  // namespace

CSerialSensorConfig::CSerialSensorConfig() = default;
CSerialSensorConfig::~CSerialSensorConfig() = default;

BOOL CSerialSensorConfig::GetPortSettings(long* pBaud, long* pDataBits, long* pStopBits, long* pParity,
                                          long* pFlowControl) {
    CCategoryReader r(this, "Port Settings");
    if (!r.Exists()) return FALSE;
    r.Long("Baud Rate", pBaud);
    r.Long("Data Bits", pDataBits);
    r.Long("Stop Bits", pStopBits);
    r.Long("Parity", pParity);
    r.Long("Flow Control", pFlowControl);
    return r.AllRead();
}

BOOL CSerialSensorConfig::GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup,
                                           long* pMinPowerOff, BOOL* pSoftStart, long* pSoftStartTime,
                                           BOOL* pAutoReset) {
    CCategoryReader r(this, "Power Settings");
    if (!r.Exists()) return FALSE;
    r.Bool("Enable Power Control", pPowerControl);
    r.Bool("Continuous Power", pContinuous);
    r.Long("Warm up Time", pWarmup);
    r.Long("Minimum Power off Time", pMinPowerOff);
    r.Bool("Enable Soft Start", pSoftStart);
    r.Long("Soft Start Time", pSoftStartTime);
    r.Bool("Auto Reset on Error", pAutoReset);
    return r.AllRead();
}

BOOL CSerialSensorConfig::GetPowerSettingsEx(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup,
                                             long* pMinPowerOff, BOOL* pSoftStart, long* pSoftStartTime,
                                             BOOL* pAutoReset, BOOL* pUnregulated) {
    // The first seven values come through GetPowerSettings, and its result is kept so that the
    // last property is still read after a failure. TRUE needs both parts to succeed.
    const BOOL result =
        GetPowerSettings(pPowerControl, pContinuous, pWarmup, pMinPowerOff, pSoftStart, pSoftStartTime, pAutoReset);
    CCategoryReader r(this, "Power Settings");
    if (!r.Exists()) return FALSE;
    r.Bool("Use Unregulated Power", pUnregulated);
    return r.AllRead() ? result : FALSE;
}

BOOL CSerialSensorConfig::GetTransmitSettings(long* pCharDelay, BOOL* pWakeupEnabled, BYTE* pWakeupChar,
                                              long* pWakeupDelay) {
    CCategoryReader r(this, "Wake up Settings");
    if (!r.Exists()) return FALSE;
    // No property is read for the character delay; it is 0 whenever the category exists and stays
    // untouched when it does not.
    if (pCharDelay) *pCharDelay = 0;
    r.Bool("Enable Wake up Control", pWakeupEnabled);
    r.Byte("Wake up Char", pWakeupChar);
    r.Long("Wake up Char Delay", pWakeupDelay);
    return r.AllRead();
}

BOOL CSerialSensorConfig::GetSensorSessionSettings(CString* pStartup, long* pStartupTime, CString* pShutdown,
                                                   long* pShutdownTime) {
    CCategoryReader r(this, "Sensor Session Settings");
    if (!r.Exists()) return FALSE;
    BOOL enabled = FALSE;
    r.Bool("Enable Session Control", &enabled);
    if (!enabled) {
        // With session control off, the commands and times are cleared so that no stale value
        // reaches the caller. The result then depends on the enable switch alone, and null outputs
        // are accepted, unlike the command strings in the enabled path.
        const bool read = r.AllRead();
        if (pStartup) pStartup->Empty();
        if (pShutdown) pShutdown->Empty();
        if (pStartupTime) *pStartupTime = 0;
        if (pShutdownTime) *pShutdownTime = 0;
        return read ? TRUE : FALSE;
    }
    r.String("Start up Command", pStartup);
    // The two spaces are part of the name passed to the lookup; tidying them would ask for a
    // different property.
    r.Long("Start up  Time", pStartupTime);
    r.String("Shut down Command", pShutdown);
    r.Long("Shut down Time", pShutdownTime);
    return r.AllRead();
}

BOOL CSerialSensorConfig::GetPollDataSettings(CString* pPoll, long* pInhibit, CString* pDataOff,
                                              long* pDataOffTime) {
    CCategoryReader r(this, "Poll Data Settings");
    if (!r.Exists()) return FALSE;
    // The data-off time has no property here and is set to 0 whether polling is enabled or not.
    if (pDataOffTime) *pDataOffTime = 0;
    BOOL enabled = FALSE;
    r.Bool("Enable Poll Data Control", &enabled);
    if (!enabled) {
        // Same rule as for the session settings: polling switched off is a successful read with
        // empty commands and a zero inhibit window.
        const bool read = r.AllRead();
        if (pPoll) pPoll->Empty();
        if (pDataOff) pDataOff->Empty();
        if (pInhibit) *pInhibit = 0;
        return read ? TRUE : FALSE;
    }
    r.String("Poll Data Command", pPoll);
    r.Long("Data Inhibit Window", pInhibit);
    r.String("Data off Command", pDataOff);
    return r.AllRead();
}

BOOL CSerialSensorConfig::GetDataReceiveSettings(long* pReceiveWindow, long* pUseData) {
    CCategoryReader r(this, "Data Receive Settings");
    if (!r.Exists()) return FALSE;
    r.Long("Data Receive Window", pReceiveWindow);
    r.Long("Use Data", pUseData);
    return r.AllRead();
}

BOOL CSerialSensorConfig::GetFormatSettings(BOOL* pEscapes, BOOL* pInvalidValues, long* pTermination, BOOL* pTrim) {
    CCategoryReader r(this, "Format Settings");
    // Unlike the other categories, a missing one is not an error here: the outputs are left alone,
    // so the caller's own defaults stay in force.
    if (!r.Exists()) return TRUE;
    r.Long("Command String Termination", pTermination);
    r.Bool("Enable Command Escape Sequences", pEscapes);
    r.Bool("Allow Invalid Data Values", pInvalidValues);
    r.Bool("Trim Start of Line", pTrim);
    return r.AllRead();
}

BOOL CSerialSensorConfig::GetDebugSettings(BOOL* pTimingLog, BOOL* pStateLog, BOOL* pComportLog, long* pMaxSize,
                                           BOOL* pMspSchedulerDisabled) {
    CCategoryReader r(this, "Debug Settings");
    if (!r.Exists()) return FALSE;
    r.Bool("Enable Timing Log", pTimingLog);
    r.Bool("Enable State Machine Log", pStateLog);
    r.Bool("Enable COM Port Log", pComportLog);
    r.Long("Log Files Max Size", pMaxSize);
    r.Bool("Disable MSP Scheduler", pMspSchedulerDisabled);
    return r.AllRead();
}

// ---------------------------------------------------------------------------------------------
// Fixed commands

CFixedCommandSensorConfig::CFixedCommandSensorConfig(const CString& strPollCommand, long lReceiveWindow)
    : m_strPollCommand(strPollCommand), m_lReceiveWindow(lReceiveWindow) {}

BOOL CFixedCommandSensorConfig::GetPowerSettingsEx(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup,
                                                   long* pMinPowerOff, BOOL* pSoftStart, long* pSoftStartTime,
                                                   BOOL* pAutoReset, BOOL* pUnregulated) {
    // Unregulated power is fixed to FALSE without a lookup, so the result depends only on the
    // seven properties of GetPowerSettings.
    if (pUnregulated) *pUnregulated = FALSE;
    return GetPowerSettings(pPowerControl, pContinuous, pWarmup, pMinPowerOff, pSoftStart, pSoftStartTime, pAutoReset);
}

BOOL CFixedCommandSensorConfig::GetTransmitSettings(long* pCharDelay, BOOL* pWakeupEnabled, BYTE* pWakeupChar,
                                                    long* pWakeupDelay) {
    // Wake-up control is reported as off with zero delays, and any output may be null.
    if (pCharDelay) *pCharDelay = 0;
    if (pWakeupEnabled) *pWakeupEnabled = FALSE;
    if (pWakeupChar) *pWakeupChar = 0;
    if (pWakeupDelay) *pWakeupDelay = 0;
    return TRUE;
}

BOOL CFixedCommandSensorConfig::GetSensorSessionSettings(CString* pStartup, long* pStartupTime, CString* pShutdown,
                                                         long* pShutdownTime) {
    if (pStartup) pStartup->Empty();
    if (pStartupTime) *pStartupTime = 0;
    if (pShutdown) pShutdown->Empty();
    if (pShutdownTime) *pShutdownTime = 0;
    return TRUE;
}

BOOL CFixedCommandSensorConfig::GetPollDataSettings(CString* pPoll, long* pInhibit, CString* pDataOff,
                                                    long* pDataOffTime) {
    // Polling is always on here, with the command given to the constructor; there is no enable
    // switch to consult.
    if (pPoll) *pPoll = m_strPollCommand;
    if (pInhibit) *pInhibit = 0;
    if (pDataOff) pDataOff->Empty();
    if (pDataOffTime) *pDataOffTime = 0;
    return TRUE;
}

BOOL CFixedCommandSensorConfig::GetDataReceiveSettings(long* pReceiveWindow, long* pUseData) {
    // The window comes from the constructor, so a configured "Data Receive Window" has no effect
    // on this getter.
    if (pReceiveWindow) *pReceiveWindow = m_lReceiveWindow;
    if (pUseData) *pUseData = 0;
    return TRUE;
}
