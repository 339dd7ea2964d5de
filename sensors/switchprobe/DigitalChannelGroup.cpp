/*
 * Sets up one input channel of the board microcontroller, asks it for measurements and turns the
 * answers into values of a sensor record. A shared base keeps the parameter elements, the
 * configuration readers and the logs, while the logic and frequency groups add their own
 * parameters and driver calls. A refresh decides which parameters are enabled, and a later wait
 * adds values for those alone. A measurement goes from request to asynchronous start to wait, with
 * the wanted time handed to the driver as a delay from now.
 */
#include "sensors/switchprobe/DigitalChannelGroup.h"

#include <algorithm>

#include "common/FileUtils.h"
#include "sensors/base/BoardInputService.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"

namespace {

constexpr const char* kDigitalLogFolder = "\\SD Card\\Logs\\DigitalSensorService";
constexpr const char* kGroupWaitMethod = "WaitForMeasuredParameters(CSensorDataValues*)";
constexpr const char* kGroupRefreshMethod = "RefreshSensorSettings(CDigitalSensorConfig*)";

// The Z is fixed text and the fields are printed as the time object holds them, so no zone
// conversion takes place here.
CString UtcStamp(const CSystemTime& time) {
    const SYSTEMTIME& t = time.GetSystemTime();
    CString text;
    text.Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds);
    return text;
}

BOOL ReadDigitalBool(const CXmlNodeConfig* node, LONG category, const CString& group, const char* name, BOOL* value) {
    return GetPropertyBool(FindSensorProperty(node, category, group, name), value);
}

}  // namespace

// ---- base ----

CDigitalChannelGroup::CDigitalChannelGroup(const char* className, LONG channelNumber, const CString& name, LONG baseID,
                                           CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog)
    : m_pMSPDriver(pMSPDriver),
      m_lChannelNumber(channelNumber),
      m_lBaseID(baseID),
      m_strName(name),
      m_ErrorLog("switchprobe", className, hErrorLog) {
    m_ErrorLog.Open(hErrorLog);
}

CDigitalChannelGroup::~CDigitalChannelGroup() = default;

// The pointer is borrowed: the element belongs to m_Owned until ReleaseParameter, and afterwards
// to whoever took it. An offset outside the list gives NULL.
CXmlParameter* CDigitalChannelGroup::GetParameter(int offset) const {
    return offset >= 0 && offset < GetParameterCount() ? m_Parameters[static_cast<size_t>(offset)] : nullptr;
}

// Gives up ownership without forgetting the element. The pointer stays in m_Parameters, so
// refreshes and waits go on using it, and the new owner must keep it alive for as long as they do.
// A second call for the same offset finds no match, since the released slot holds NULL.
void CDigitalChannelGroup::ReleaseParameter(int offset) {
    CXmlParameter* parameter = GetParameter(offset);
    for (auto& owned : m_Owned) {
        if (owned.get() == parameter) {
            (void)owned.release();
            return;
        }
    }
}

// A parameter's offset is its place in the order of these calls: with a base ID of 20 the third
// call gets ID 22. The derived groups address parameters by these numbers, so a definition
// inserted in between shifts the ones after it.
void CDigitalChannelGroup::AddParameterDef(const char* suffix, const char* type, const char* unit, const char* rangeMin,
                                           const char* rangeMax) {
    const LONG id = m_lBaseID + static_cast<LONG>(m_Parameters.size());
    auto parameter = std::make_unique<CXmlPoint>(id, m_strName + suffix, type, unit, CString(), rangeMin, rangeMax);
    // The plain pointer is stored first, because the unique_ptr is empty once it has been moved.
    m_Parameters.push_back(parameter.get());
    m_Owned.push_back(std::move(parameter));
}

CXmlParameter* CDigitalChannelGroup::Enabled(int offset) const {
    CXmlParameter* parameter = GetParameter(offset);
    return parameter != nullptr && !parameter->IsDisabled() ? parameter : nullptr;
}

void CDigitalChannelGroup::SetDisabled(int offset, BOOL disabled) {
    if (CXmlParameter* parameter = GetParameter(offset)) parameter->SetDisabled(disabled);
}

void CDigitalChannelGroup::SetUnitAndRange(int offset, const CString& unit, const CString& rangeMin,
                                           const CString& rangeMax) {
    CXmlParameter* parameter = GetParameter(offset);
    if (parameter == nullptr) return;
    parameter->SetUnit(unit);
    parameter->SetFormat(CString());
    parameter->SetRangeMin(rangeMin);
    parameter->SetRangeMax(rangeMax);
}

BOOL CDigitalChannelGroup::RetrieveTime(VARIANT* pvTime, const char* method, CSystemTime* pTime) {
    if (RetrieveRequestedTime(pvTime, pTime)) return TRUE;
    m_ErrorLog.LogDeepError(method, "VARClass Error", "Failed to retrive CSystemTime");
    return FALSE;
}

// A non-zero value of any size becomes VARIANT_TRUE. The VARIANT holds no allocated data, so it
// needs no clearing afterwards.
void CDigitalChannelGroup::SetParameterBool(CSensorDataValues* pValues, BOOL value, LONG id, BYTE status,
                                            double timeOffset) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    pValues->SetParameterValue(&v, id, status, timeOffset);
}

// For a group named Flow the properties are "Enable Flow" and "Enable Flow Raw data". The result
// tells whether both could be read, not whether they are switched on.
BOOL CDigitalChannelGroup::IsMainParametersEnabled(const CXmlNodeConfig* pNode, BOOL* pMain, BOOL* pRaw) const {
    BOOL ok = ReadDigitalBool(pNode, 2, "Output Parameters", "Enable " + m_strName, pMain);
    // The read stands before "&& ok", so it takes place even when the first one failed. The other
    // readers follow the same pattern, and on FALSE their outputs may be partly filled.
    ok = ReadDigitalBool(pNode, 2, "Output Parameters", "Enable " + m_strName + " Raw data", pRaw) && ok;
    return ok;
}

BOOL CDigitalChannelGroup::GetFilterSettings(const CXmlNodeConfig* pNode, float* pSpacing) const {
    return GetPropertyFloat(FindSensorProperty(pNode, 1, m_strName + " Filter", "Minimum Pulse Spacing"), pSpacing);
}

BOOL CDigitalChannelGroup::GetCalculationRange(const CXmlNodeConfig* pNode, CString* pUnit, CString* pMin,
                                               CString* pMax) const {
    const CString group = m_strName + " Calculations";
    BOOL ok = GetPropertyString(FindSensorProperty(pNode, 1, group, "Unit"), pUnit);
    ok = GetPropertyString(FindSensorProperty(pNode, 1, group, "Range Min"), pMin) && ok;
    ok = GetPropertyString(FindSensorProperty(pNode, 1, group, "Range Max"), pMax) && ok;
    return ok;
}

// Writes a line of its own just when logging is switched on or off. A new file name or size limit
// is taken over in either case, but a name changed while logging stays on gets no start line in
// the new file.
void CDigitalChannelGroup::SetDebugLog(BOOL bEnable, const CString& fileName, LONG maxSize) {
    m_lDebugMaxSize = maxSize;
    // BOOL is an integer, so an argument of 5 would differ from a stored TRUE and count as a
    // switch; it is reduced to TRUE or FALSE before the comparison.
    const BOOL enable = bEnable ? TRUE : FALSE;
    if (enable != m_bDebugLog) {
        if (enable) {
            m_strDebugFile = fileName;
            WriteRotatingLog(kDigitalLogFolder, m_strDebugFile, "\tStart timing log\r\n", FALSE, m_lDebugMaxSize);
        } else {
            // The closing line belongs in the file used so far, which is why m_strDebugFile is
            // replaced after this block.
            WriteRotatingLog(kDigitalLogFolder, m_strDebugFile, "\tLogging Disabled by user\r\n", FALSE,
                             m_lDebugMaxSize);
        }
    }
    m_strDebugFile = fileName;
    m_bDebugLog = enable;
}

void CDigitalChannelGroup::WriteDebugLog(const CString& text) {
    if (!m_bDebugLog) return;
    CString line;
    line.Format("%s\t%s", UtcStamp(CSystemTime::GetCurrentTime()).GetString(), text.GetString());
    WriteRotatingLog(kDigitalLogFolder, m_strDebugFile, line, FALSE, m_lDebugMaxSize);
}

// ---- logic ----

CDigitalLogicGroup::CDigitalLogicGroup(LONG channelNumber, const CString& name, LONG baseID,
                                       CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog)
    : CDigitalChannelGroup("CDigitalLogicGroup", channelNumber, name, baseID, pMSPDriver, hErrorLog) {
    AddParameterDef(" Level", "VT_BOOL");
    AddParameterDef(" Low Edge", "VT_BOOL");
    AddParameterDef(" High Edge", "VT_BOOL");
}

// An output is looked up by its own description and disabled when the node does not enable it. No
// driver call is involved: the processing time is a fixed 1000 ms and the result is TRUE.
BOOL CDigitalLogicGroup::RefreshSensorSettings(const CXmlNodeConfig* pNode, LONG* pMinProcessingTimeMs) {
    for (int k = 0; k < GetParameterCount(); ++k)
        SetDisabled(k, !IsOutputParameterEnabled(pNode, GetParameter(k)->GetDescr()));
    if (pMinProcessingTimeMs != nullptr) *pMinProcessingTimeMs = 1000;
    return TRUE;
}

// The controlled power is asked for ahead of the measurement, and CancelMeasurements turns it off
// again. The driver takes a delay, so the time is set against the clock at the moment of the call:
// 3 s ahead becomes about 3000.
BOOL CDigitalLogicGroup::RequestMeasurement(VARIANT* pvTime) {
    if (!CanCallDriver()) return FALSE;
    m_pMSPDriver->RequestControlledPower(DriverChannel(), 0);
    CSystemTime t;
    if (!RetrieveTime(pvTime, "RequestMeasurements(VARIANT*)", &t)) return FALSE;
    return m_pMSPDriver->RequestDigitalLogic(DriverChannel(), DelayUntilMs(t, CSystemTime::GetCurrentTime()));
}

// No power is requested here, so RequestMeasurement has to come first.
BOOL CDigitalLogicGroup::GetMeasurementAsync(VARIANT* pvTime) {
    if (!CanCallDriver()) return FALSE;
    CSystemTime t;
    if (!RetrieveTime(pvTime, "GetMeasuredParametersAsync(VARIANT*)", &t)) return FALSE;
    return m_pMSPDriver->LogicGetMeasurementAsync(DriverChannel(), DelayUntilMs(t, CSystemTime::GetCurrentTime()));
}

BOOL CDigitalLogicGroup::IsMeasurementReady(LONG* pReady) {
    if (!CanCallDriver()) return FALSE;
    return m_pMSPDriver->LogicIsMeasurementReady(DriverChannel(), pReady);
}

// Fetches the three results in one driver call and adds those whose parameter is enabled; a
// disabled one leaves no value in the record. On FALSE nothing has been added.
BOOL CDigitalLogicGroup::WaitForMeasurement(CSensorDataValues* pValues) {
    if (!CanCallDriver() || pValues == nullptr) return FALSE;
    MspLogicResult r;
    if (!m_pMSPDriver->LogicWaitForMeasurement(DriverChannel(), &r)) return FALSE;
    // Level: the level at the end; low edge: low seen; high edge: high seen.
    const int entryOf[3] = {2, 1, 0};
    // The result entries run in the reverse order of the parameters: k = 0, the level, is entry 2.
    // An entry's ms becomes an offset in seconds, so 250 gives 0.25.
    for (int k = 0; k < 3; ++k) {
        const CXmlParameter* parameter = Enabled(k);
        if (parameter == nullptr) continue;
        const MspEntry& e = r.entries[entryOf[k]];
        SetParameterBool(pValues, e.value.l != 0, parameter->GetID(), e.status, e.ms * 0.001);
    }
    return TRUE;
}

BOOL CDigitalLogicGroup::CancelMeasurements() {
    if (!CanCallDriver()) return FALSE;
    m_pMSPDriver->TurnOffControlledPower(DriverChannel());
    return m_pMSPDriver->CancelDigitalLogic(DriverChannel());
}

// ---- frequency ----

CDigitalFrequencyGroup::CDigitalFrequencyGroup(LONG channelNumber, const CString& name, LONG baseID,
                                               CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog)
    : CDigitalChannelGroup("CDigitalFrequencyGroup", channelNumber, name, baseID, pMSPDriver, hErrorLog) {
    // These nine calls fix offsets 0 to 8. RefreshSensorSettings and WaitForMeasurement use the
    // numbers directly, so a change of order has to be made in all three places.
    AddParameterDef("", "VT_R4");
    AddParameterDef(" Raw data", "VT_R4", "V", "0.0", "5.0");
    AddParameterDef(" Average", "VT_R4");
    AddParameterDef(" Min", "VT_R4");
    AddParameterDef(" Max", "VT_R4");
    AddParameterDef(" Executed Samples", "VT_I4");
    AddParameterDef(" Sampling Interval", "VT_R4");
    AddParameterDef(" Frequency Lock", "VT_BOOL");
    AddParameterDef(" Pulse Filtered Out", "VT_BOOL");
}

// Reads the whole configuration before changing anything, so a property that cannot be read leaves
// the parameters and the channel as they were. A driver failure comes later: it returns FALSE with
// the new flags, units and ranges already in place.
BOOL CDigitalFrequencyGroup::RefreshSensorSettings(const CXmlNodeConfig* pNode, LONG* pMinProcessingTimeMs) {
    BOOL main = FALSE, raw = FALSE;
    if (!IsMainParametersEnabled(pNode, &main, &raw)) {
        m_ErrorLog.LogDeepError(kGroupRefreshMethod, "Error", "IsMainParametersEnabled failed");
        return FALSE;
    }
    const CString statistics = m_strName + " Statistics";
    BOOL average = FALSE, minMax = FALSE, diagnostic = FALSE;
    LONG samples = 0;
    BOOL ok = ReadDigitalBool(pNode, 2, statistics, "Enable Average", &average);
    ok = ReadDigitalBool(pNode, 2, statistics, "Enable MinMax", &minMax) && ok;
    ok = ReadDigitalBool(pNode, 2, statistics, "Enable Diagnostic", &diagnostic) && ok;
    ok = GetPropertyLong(FindSensorProperty(pNode, 2, statistics, "No Of Samples"), &samples) && ok;
    if (!ok) {
        m_ErrorLog.LogDeepError(kGroupRefreshMethod, "Error", "GetFrequencyStatisticSettings failed");
        return FALSE;
    }
    CString unit, rangeMin, rangeMax;
    MspFrequencyConfig config{};
    ok = GetCalculationRange(pNode, &unit, &rangeMin, &rangeMax);
    ok = GetPropertyFloats(FindSensorProperty(pNode, 1, m_strName + " Calculations", "Coefficients"),
                           config.coefficients, 4) &&
         ok;
    if (!ok) {
        m_ErrorLog.LogDeepError(kGroupRefreshMethod, "Error", "GetFrequencyCalculation failed");
        return FALSE;
    }
    if (!GetFilterSettings(pNode, &config.minimumPulseSpacing)) {
        m_ErrorLog.LogDeepError(kGroupRefreshMethod, "Error", "GetFilterSettings failed");
        return FALSE;
    }
    SetDisabled(0, !main);
    SetDisabled(1, !raw);
    SetDisabled(2, !average);
    SetDisabled(3, !minMax);
    SetDisabled(4, !minMax);
    for (int k = 5; k <= 8; ++k) SetDisabled(k, !diagnostic);
    // The value and its average, minimum and maximum share the calculated unit and range. The raw
    // data at offset 1 gets Hz and no limits, in place of the V and 0.0 to 5.0 it was created
    // with.
    for (int k : {0, 2, 3, 4}) SetUnitAndRange(k, unit, rangeMin, rangeMax);
    SetUnitAndRange(1, "Hz", CString(), CString());
    // The conditional covers the whole || chain, so one of the three settings is enough to turn
    // the statistics on.
    config.statisticsEnabled = average || minMax || diagnostic ? 1 : 0;
    config.numberOfSamples = samples;
    if (!m_pMSPDriver || !m_pMSPDriver->FrequencySetConfig(DriverChannel(), &config)) {
        m_ErrorLog.LogDeepError(kGroupRefreshMethod, "Driver Error", "FrequencySetConfig failed");
        return FALSE;
    }
    LONG ms = 0;
    // The processing time comes from the driver, asked after it accepted the configuration. It is
    // asked even when the caller wants no time, so a failure here still fails the refresh.
    if (!m_pMSPDriver->FrequencyGetInfo(DriverChannel(), &ms)) {
        m_ErrorLog.LogDeepError(kGroupRefreshMethod, "Driver Error", "FrequencyGetInfo failed");
        return FALSE;
    }
    if (pMinProcessingTimeMs != nullptr) *pMinProcessingTimeMs = ms;
    return TRUE;
}

BOOL CDigitalFrequencyGroup::RequestMeasurement(VARIANT* pvTime) {
    if (!CanCallDriver()) return FALSE;
    m_pMSPDriver->RequestControlledPower(DriverChannel(), 0);
    CSystemTime t;
    if (!RetrieveTime(pvTime, "RequestMeasurements(VARIANT*)", &t)) return FALSE;
    return m_pMSPDriver->RequestFrequencyMeasurement(DriverChannel(), DelayUntilMs(t, CSystemTime::GetCurrentTime()), 0,
                                                     0);
}

BOOL CDigitalFrequencyGroup::GetMeasurementAsync(VARIANT* pvTime) {
    if (!CanCallDriver()) return FALSE;
    CSystemTime t;
    if (!RetrieveTime(pvTime, "GetMeasuredParametersAsync(VARIANT*)", &t)) return FALSE;
    return m_pMSPDriver->FrequencyGetMeasurementAsync(DriverChannel(), DelayUntilMs(t, CSystemTime::GetCurrentTime()),
                                                      0, 0);
}

BOOL CDigitalFrequencyGroup::IsMeasurementReady(LONG* pReady) {
    if (!CanCallDriver()) return FALSE;
    return m_pMSPDriver->FrequencyIsMeasurementReady(DriverChannel(), pReady);
}

BOOL CDigitalFrequencyGroup::WaitForMeasurement(CSensorDataValues* pValues) {
    if (!CanCallDriver() || pValues == nullptr) return FALSE;
    MspFrequencyResult r;
    if (!m_pMSPDriver->FrequencyWaitForMeasurement(DriverChannel(), &r)) {
        m_ErrorLog.LogDeepError(kGroupWaitMethod, "Driver", "FrequencyWaitForMeasurement failed");
        return FALSE;
    }
    // Parameter offset -> result entry; only the value, raw, min and max carry their time offset.
    const int entryOf[9] = {MSP_FREQ_LAST_VALUE, MSP_FREQ_LAST_HZ,          MSP_FREQ_AVERAGE,
                            MSP_FREQ_MINIMUM,    MSP_FREQ_MAXIMUM,          MSP_FREQ_EXECUTED_SAMPLES,
                            MSP_FREQ_SAMPLING_INTERVAL, MSP_FREQ_LOCK, MSP_FREQ_FILTERED};
    // For k = 3, the minimum, an e.ms of 1500 gives an offset of 1.5 s; k = 2, the average,
    // belongs to no single moment and gets 0.
    for (int k = 0; k < 9; ++k) {
        const CXmlParameter* parameter = Enabled(k);
        if (parameter == nullptr) continue;
        const MspEntry& e = r.entries[entryOf[k]];
        const double offset = (k == 0 || k == 1 || k == 3 || k == 4) ? e.ms * 0.001 : 0.0;
        // The type written has to agree with the constructor's: offset 5 is VT_I4, 7 and 8 are
        // VT_BOOL, and the others are VT_R4. Offset 6, the sampling interval, therefore takes the
        // float branch although its neighbours are read from value.l.
        if (k == 5) {
            pValues->SetParameterLong(e.value.l, parameter->GetID(), e.status, offset);
        } else if (k >= 7) {
            SetParameterBool(pValues, e.value.l != 0, parameter->GetID(), e.status, offset);
        } else {
            pValues->SetParameterFloat(e.value.f, parameter->GetID(), e.status, offset);
        }
    }
    return TRUE;
}

// Turns off the power that RequestMeasurement asked for, then cancels; the result is that of the
// driver's cancel alone.
BOOL CDigitalFrequencyGroup::CancelMeasurements() {
    if (!CanCallDriver()) return FALSE;
    m_pMSPDriver->TurnOffControlledPower(DriverChannel());
    return m_pMSPDriver->CancelFrequencyMeasurement(DriverChannel());
}
