/*
 * Runs the analog channels of one sensor through the board driver. SetupParameters builds the
 * channel list and its parameter objects, and RefreshSensorSettings then reads the node
 * configuration, sets units, ranges and enabled flags, and sends one configuration per channel to
 * the driver. A measurement starts with a request, is polled with IsMeasurementReady, and is
 * fetched by CollectMeasurement, which hands each driver result to AddChannelValues. The methods
 * share m_Channels, so setup has to come before a refresh, and a refresh before values are checked
 * against configured limits. Errors are logged and remembered while the remaining channels are
 * still served.
 */
#include "sensors/voltprobe/AnalogSensor.h"

#include <algorithm>

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "sensors/base/BoardInputService.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSensors.h"

namespace {

struct AnalogParameterDef {
    const char* suffix;
    const char* type;
};
// Indexed by the parameter offsets of the header's enum, so the row order must match it. The
// suffix is appended to the channel's name, and RefreshSensorSettings looks up " Raw data" under
// the same spelling; a change here has to be made there too.
constexpr AnalogParameterDef kAnalogParameters[CAnalogSensor::kParametersPerChannel] = {
    {"", "VT_R4"},
    {" Raw data", "VT_R4"},
    {" Average", "VT_R4"},
    {" Min", "VT_R4"},
    {" Max", "VT_R4"},
    {" StdDev", "VT_R4"},
    {" Time Series", "VT_ARRAY | VT_R4"},
    {" Number Of Samples", "VT_I4"},
    {" Executed Samples", "VT_I4"},
};

BOOL ReadAnalogBool(const CXmlNodeConfig* node, LONG category, const CString& group, const char* name, BOOL* value) {
    return GetPropertyBool(FindSensorProperty(node, category, group, name), value);
}

BOOL ReadAnalogLong(const CXmlNodeConfig* node, LONG category, const CString& group, const char* name, LONG* value) {
    return GetPropertyLong(FindSensorProperty(node, category, group, name), value);
}

}  // namespace

// An empty or unparsable limit leaves its flag false, which opens that side of the range. Both
// flags are assigned on every call, so a limit removed from the configuration stops applying even
// though the old number stays in min or max.
void CAnalogSensor::Bounds::Set(const CString& rangeMin, const CString& rangeMax) {
    hasMin = !rangeMin.IsEmpty() && CInternalProcSensor::ParseDoubleValue(rangeMin, &min);
    hasMax = !rangeMax.IsEmpty() && CInternalProcSensor::ParseDoubleValue(rangeMax, &max);
}

CAnalogSensor::CAnalogSensor(CXmlLayoutSensorGroupDef* pLayout, CXmlLayoutSensor* pLayoutSensor,
                             CConfigManagerClient* pConfigManager, CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog)
    : CBoardInputSensor("voltprobe.dll", "CAnalogSensor", pLayout, pLayoutSensor, pConfigManager, pMSPDriver,
                        hErrorLog, 0) {}

CAnalogSensor::~CAnalogSensor() = default;

// Rebuilds the channel list from the layout entries whose sensor ID equals strSensorID. A null
// layout fails before the old list is touched, a null entry is logged and skipped, and a sensor
// without matching channels still returns TRUE with an empty list.
BOOL CAnalogSensor::SetupParameters(CXmlLayoutSensorGroupDef* pLayoutAnalog, const CString& strSensorID) {
    static const char kMethod[] = "SetupParameters(CXmlLayoutSensor*, CString)";
    if (pLayoutAnalog == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pLayoutAnalog is NULL");
        return FALSE;
    }
    m_Channels.clear();
    CXmlLayoutChannels& channels = pLayoutAnalog->m_Channels;
    for (int i = 0; i < channels.GetCount(); ++i) {
        CXmlLayoutChannel* layoutChannel = channels.GetAt(i);
        if (layoutChannel == nullptr) {
            m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pLayoutChannel is NULL");
            continue;
        }
        if (layoutChannel->m_SensorID.GetValue() != strSensorID) continue;
        Channel channel;
        channel.number = layoutChannel->GetChannelNumber();
        // Counts the channels accepted so far, not the position in the layout. If entries 0 and 3
        // match, they get the IDs 0 to 8 and 10 to 18; 9 and 19 stay unused.
        const LONG base = 10 * static_cast<LONG>(m_Channels.size());
        const CString name = layoutChannel->m_ParamName.GetValue();
        for (LONG k = 0; k < kParametersPerChannel; ++k) {
            const LONG id = base + k;
            CXmlParameter* parameter = nullptr;
            if (k == kTimeSeries) {
                parameter = new CXmlTimeSeries(id, name + kAnalogParameters[k].suffix, kAnalogParameters[k].type, CString(),
                                               CString(), CString(), CString(), FALSE, 0.0, 1);
            } else {
                parameter = new CXmlPoint(id, name + kAnalogParameters[k].suffix, kAnalogParameters[k].type, CString(),
                                          CString(), CString(), CString());
            }
            // The raw reading has a fixed unit and range. RefreshSensorSettings leaves both alone,
            // so the configured unit and limits of the channel apply to the calculated values and
            // not to this one.
            if (k == kRaw) {
                parameter->SetUnit("V");
                parameter->SetRangeMin("0.0");
                parameter->SetRangeMax("5.0");
            }
            channel.parameters[k] = KeepParameter(parameter);
        }
        m_Channels.push_back(channel);
    }
    return TRUE;
}

BOOL CAnalogSensor::GetPowerSettings() {
    const CString group("Power Settings");
    BOOL ok = ReadAnalogBool(m_pSensorConfig, 1, group, "Enable Power Control", &m_bPowerControl);
    // The read stands to the left of "&& ok" so that it still runs after an earlier failure.
    // Swapping the operands would skip the remaining settings as soon as one is missing.
    ok = ReadAnalogBool(m_pSensorConfig, 1, group, "Continuous Power", &m_bContinuousPower) && ok;
    ok = ReadAnalogLong(m_pSensorConfig, 1, group, "Warm up Time", &m_lWarmUpTimeMs) && ok;
    ok = ReadAnalogLong(m_pSensorConfig, 1, group, "Power Channel", &m_lPowerChannel) && ok;
    return ok;
}

// Reads from property category 2, while the power and calculation settings come from category 1.
// The group name is built from the channel's parameter name, so each channel has its own
// statistics settings.
BOOL CAnalogSensor::GetStatisticSettings(const CString& name, BOOL* pAverage, BOOL* pMinMax, BOOL* pTimeSeries,
                                         LONG* pSamples) const {
    const CString group = name + " Statistics";
    BOOL ok = ReadAnalogBool(m_pSensorConfig, 2, group, "Enable Average", pAverage);
    ok = ReadAnalogBool(m_pSensorConfig, 2, group, "Enable MinMax", pMinMax) && ok;
    ok = ReadAnalogBool(m_pSensorConfig, 2, group, "Enable Time Series", pTimeSeries) && ok;
    ok = ReadAnalogLong(m_pSensorConfig, 2, group, "No Of Samples", pSamples) && ok;
    return ok;
}

BOOL CAnalogSensor::GetParameterCalculation(const CString& name, MspAnalogConfig* pConfig) const {
    const CString group = name + " Calculations";
    // The switches are read into BOOL locals that start as FALSE and are then stored as 0 or 1 in
    // the driver structure.
    BOOL inverse = FALSE, set2 = FALSE;
    BOOL ok = GetPropertyFloats(FindSensorProperty(m_pSensorConfig, 1, group, "Coefficients Set1"), pConfig->set1, 4);
    ok = GetPropertyFloats(FindSensorProperty(m_pSensorConfig, 1, group, "Coefficients Set2"), pConfig->set2, 4) && ok;
    ok = ReadAnalogBool(m_pSensorConfig, 1, group, "Use Inverse Polynomial", &inverse) && ok;
    ok = ReadAnalogBool(m_pSensorConfig, 1, group, "Set2 Enabled", &set2) && ok;
    ok = GetPropertyFloat(FindSensorProperty(m_pSensorConfig, 1, group, "Set2 Threshold"), &pConfig->set2Threshold) && ok;
    pConfig->useInversePolynomial = inverse ? 1 : 0;
    pConfig->set2Enabled = set2 ? 1 : 0;
    return ok;
}

// Applies the configuration to the parameters and to the board. A failed read or driver call turns
// the result to FALSE but does not stop the loop, so the channel is still configured with the
// values at hand and the later channels get their turn.
BOOL CAnalogSensor::RefreshSensorSettings() {
    static const char kMethod[] = "RefreshSensorSettings()";
    BOOL result = TRUE;
    if (!GetPowerSettings()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "GetPowerSettings failed");
        result = FALSE;
    }
    // Lower limit for the slowest channel's time. With 300 and 1200 ms reported by the driver the
    // final time is 1200 + 100 = 1300 ms; with nothing above 500 it is 600 ms.
    LONG processingMs = 500;
    for (size_t k = 0; k < m_Channels.size(); ++k) {
        Channel& channel = m_Channels[k];
        CXmlParameter* main = channel.parameters[kValue];
        if (main == nullptr) {
            CString text;
            text.Format("pParameter is NULL (index %d)", static_cast<int>(10 * k));
            m_ErrorLog.LogDeepError(kMethod, "NULL argument", text);
            continue;
        }
        const CString name = main->GetDescr();
        const BOOL mainEnabled = IsOutputParameterEnabled(m_pSensorConfig, name);
        const BOOL rawEnabled = IsOutputParameterEnabled(m_pSensorConfig, name + " Raw data");
        CString unit, rangeMin, rangeMax;
        if (!GetParameterCalculationSettings(m_pSensorConfig, name, &unit, &rangeMin, &rangeMax)) {
            m_ErrorLog.LogDeepError(kMethod, "Error", "GetParameterAttributes failed");
            result = FALSE;
        }
        BOOL average = FALSE, minMax = FALSE, timeSeries = FALSE;
        LONG samples = 0;
        if (!GetStatisticSettings(name, &average, &minMax, &timeSeries, &samples)) {
            m_ErrorLog.LogDeepError(kMethod, "Error", "GetStatisticSettings failed");
            result = FALSE;
        }
        const BOOL anyStatistic = average || minMax || timeSeries;
        // The sample count N is 1 without statistics and at least 2 with them. A configured 10
        // stays 10, while 1, 0 or a negative number becomes 2, and a large number is cut to
        // MSP_MAX_TIME_SERIES, the limit AddChannelValues also applies to the series.
        LONG n = 1;
        if (samples > 0 && anyStatistic) {
            n = std::clamp<LONG>(samples, 2, MSP_MAX_TIME_SERIES);
        } else if (anyStatistic) {
            n = 2;
        }
        MspAnalogConfig config{};
        // Both coefficient sets start as 0, 1, 0, 0 before the configuration is read, so a set
        // that the read leaves untouched is not all zeros.
        config.set1[1] = 1.0f;
        config.set2[1] = 1.0f;
        if (!GetParameterCalculation(name, &config)) {
            m_ErrorLog.LogDeepError(kMethod, "Error", "GetParameterCalculation failed");
            result = FALSE;
        }
        // Units and ranges.
        for (LONG p : {kValue, kAverage, kMin, kMax, kTimeSeries}) {
            // The average, extremes and time series are in the same quantity as the main value and
            // share its unit and limits. The raw data and the standard deviation are left out of
            // this list on purpose of scale: neither takes the main value's range here.
            channel.parameters[p]->SetUnit(unit);
            channel.parameters[p]->SetFormat(CString());
            channel.parameters[p]->SetRangeMin(rangeMin);
            channel.parameters[p]->SetRangeMax(rangeMax);
        }
        CString nText;
        nText.Format("%d", static_cast<int>(n));
        for (LONG p : {kNumberOfSamples, kExecutedSamples}) {
            channel.parameters[p]->SetUnit(CString());
            channel.parameters[p]->SetFormat(CString());
            // The two counters are limited to 0..N, so with N = 10 a count of 11 is later marked
            // as out of range.
            channel.parameters[p]->SetRangeMin("0");
            channel.parameters[p]->SetRangeMax(nText);
        }
        for (LONG p = 0; p < kParametersPerChannel; ++p)
            channel.bounds[p].Set(channel.parameters[p]->GetRangeMin(), channel.parameters[p]->GetRangeMax());
        // Which parameters are reported.
        channel.parameters[kValue]->SetDisabled(!mainEnabled);
        // Main value and raw data follow the output settings of the node, while the parameters
        // below follow the statistics switches.
        channel.parameters[kRaw]->SetDisabled(!rawEnabled);
        channel.parameters[kAverage]->SetDisabled(!average);
        channel.parameters[kMin]->SetDisabled(!minMax);
        channel.parameters[kMax]->SetDisabled(!minMax);
        // The standard deviation has no switch of its own and is reported as soon as the average
        // or the extremes are enabled.
        channel.parameters[kStdDev]->SetDisabled(!(average || minMax));
        channel.parameters[kTimeSeries]->SetDisabled(!timeSeries);
        channel.parameters[kNumberOfSamples]->SetDisabled(!anyStatistic);
        channel.parameters[kExecutedSamples]->SetDisabled(!anyStatistic);
        if (auto* series = dynamic_cast<CXmlTimeSeries*>(channel.parameters[kTimeSeries])) series->SetNumSamples(n);
        // Kept for AddChannelValues, which takes the length of the reported series from here.
        channel.samples = n;

        // The board's configuration of the channel: only the power channel switches the power.
        const bool switchesPower = m_bPowerControl && channel.number == m_lPowerChannel;
        // Continuous power and warm-up time reach the board only through the power channel. If the
        // power channel is 2, channel 1 is sent 0 for both and noPowerControl = 1, even when power
        // control is enabled.
        config.continuousPower = switchesPower && m_bContinuousPower ? 1 : 0;
        config.warmUpTimeMs = switchesPower ? m_lWarmUpTimeMs : 0;
        config.noPowerControl = switchesPower ? 0 : 1;
        config.rawDataEnabled = rawEnabled ? 1 : 0;
        // A time series alone leaves this flag at 0, although N samples are still requested
        // through numberOfSamples.
        config.statisticsEnabled = average || minMax ? 1 : 0;
        config.timeSeriesEnabled = timeSeries ? 1 : 0;
        config.numberOfSamples = anyStatistic ? n : 1;
        if (!m_pMSPDriver->AnalogSetConfig(DriverChannel(channel.number), &config)) {
            m_ErrorLog.LogDeepError(kMethod, "Driver", "AnalogSetConfig failed");
            result = FALSE;
        }
        LONG infoMs = 0;
        if (m_pMSPDriver->AnalogGetInfo(DriverChannel(channel.number), &infoMs)) {
            processingMs = std::max(processingMs, infoMs);
        } else {
            m_ErrorLog.LogDeepError(kMethod, "Driver", "AnalogGetInfo failed");
            result = FALSE;
        }
    }
    // Set after the loop because the sensor has to allow for its slowest channel; the extra 100 ms
    // come on top of that maximum.
    m_lMinProcessingTimeMs = processingMs + 100;
    SetProcessingTime(m_lMinProcessingTimeMs);
    return result;
}

// Serves both public request methods, with first choosing the driver call and the method name in
// the log. If the requested time cannot be read, the requests still go out with a delay of 0 and
// the error is returned, unless a later driver failure replaces it.
LONG CAnalogSensor::SendRequests(VARIANT* pvTime, bool first) {
    const char* method = first ? "RequestMeasurements(VARIANT*)" : "GetMeasuredParametersAsync(VARIANT*)";
    LONG result = RESULT_OK;
    CSystemTime t;
    const CSystemTime now = CSystemTime::GetCurrentTime();
    LONG delay = 0;
    if (RetrieveRequestedTime(pvTime, &t)) {
        // Computed once before the loop, so that all channels of the sensor are given the same
        // delay.
        delay = DelayUntilMs(t, now);
    } else {
        m_ErrorLog.LogDeepError(method, "VARClass Error", "Failed to retrive CSystemTime");
        result = RESULT_VARCLASS_ERROR;
    }
    for (const Channel& channel : m_Channels) {
        const LONG index = DriverChannel(channel.number);
        const BOOL ok = first ? m_pMSPDriver->AnalogRequestMeasurement(index, delay)
                              : m_pMSPDriver->AnalogGetMeasurementAsync(index, delay);
        if (!ok) {
            m_ErrorLog.LogDeepError(method, "Driver",
                                    first ? "AnalogRequestMeasurement failed" : "AnalogGetMeasurementAsync failed");
            result = SENSOR_RESULT_DRIVER_CALL;
        }
    }
    return result;
}

LONG CAnalogSensor::RequestMeasurements(VARIANT* pvTime) { return SendRequests(pvTime, true); }

LONG CAnalogSensor::GetMeasuredParametersAsync(VARIANT* pvTime) { return SendRequests(pvTime, false); }

// The sensor is ready only when every channel is. A failed driver query counts as not ready and
// also sets the error result; a sensor without channels reports ready.
LONG CAnalogSensor::IsMeasurementReady(VARIANT_BOOL* pbReady) {
    LONG result = RESULT_OK;
    bool allReady = true;
    for (const Channel& channel : m_Channels) {
        LONG ready = 0;
        if (!m_pMSPDriver->AnalogIsMeasurementReady(DriverChannel(channel.number), &ready)) {
            m_ErrorLog.LogDeepError("IsMeasurementReady(VARIANT_BOOL*)", "Driver", "AnalogIsMeasurementReady failed");
            result = SENSOR_RESULT_DRIVER_CALL;
            allReady = false;
        } else if (ready == 0) {
            allReady = false;
        }
    }
    if (pbReady != nullptr) *pbReady = allReady ? VARIANT_TRUE : VARIANT_FALSE;
    return result;
}

void CAnalogSensor::AddChannelValues(int k, const MspAnalogResult& r, CSensorDataValues* pValues) const {
    const Channel& channel = m_Channels[static_cast<size_t>(k)];
    // The order must match the offsets kValue to kStdDev, because the loop below uses p for this
    // array, the parameters and the bounds alike.
    const MspEntry* floats[6] = {&r.value, &r.raw, &r.average, &r.minimum, &r.maximum, &r.stdDev};
    // A value outside the configured range is a range warning, unless the board reported a failure
    // of its own (a status from 1 to 81).
    auto checked = [](BYTE status, const Bounds& bounds, double value) -> BYTE {
        // With limits of 0 to 5, a value of 6 with status 0 becomes out of range, while the same
        // value with board status 5 keeps the 5, so the cause of the failure is not hidden.
        if ((status == 0 || status > MSP_STATUS_OUT_OF_RANGE) && bounds.Outside(value)) return MSP_STATUS_OUT_OF_RANGE;
        return status;
    };
    for (LONG p = kValue; p <= kStdDev; ++p) {
        const CXmlParameter* parameter = channel.parameters[p];
        if (parameter == nullptr || parameter->IsDisabled()) continue;
        const MspEntry& e = *floats[p];
        // The entry's time is in milliseconds and is passed on in seconds: 250 becomes 0.25.
        pValues->SetParameterFloat(e.value.f, parameter->GetID(), checked(e.status, channel.bounds[p], e.value.f),
                                   e.ms * 0.001);
    }
    const CXmlParameter* series = channel.parameters[kTimeSeries];
    if (series != nullptr && !series->IsDisabled()) {
        const int n = static_cast<int>(std::min<LONG>(channel.samples, MSP_MAX_TIME_SERIES));
        // One status covers the whole array, so the first sample outside the limits decides it and
        // the search can stop.
        BYTE status = 0;
        for (int i = 0; i < n; ++i) {
            if (channel.bounds[kTimeSeries].Outside(r.timeSeries[i])) {
                status = MSP_STATUS_OUT_OF_RANGE;
                break;
            }
        }
        pValues->SetParameterFloatArray(r.timeSeries, n, series->GetID(), status, 0.0);
    }
    const CXmlParameter* count = channel.parameters[kNumberOfSamples];
    if (count != nullptr && !count->IsDisabled()) {
        // This count comes without a status or time of its own, so 0 is passed for both and only
        // the range check can change the status.
        const LONG value = r.timeSeriesCount;
        pValues->SetParameterLong(value, count->GetID(), checked(0, channel.bounds[kNumberOfSamples], value), 0.0);
    }
    const CXmlParameter* executed = channel.parameters[kExecutedSamples];
    if (executed != nullptr && !executed->IsDisabled()) {
        const MspEntry& e = r.executedSamples;
        pValues->SetParameterLong(e.value.l, executed->GetID(),
                                  checked(e.status, channel.bounds[kExecutedSamples], e.value.l), e.ms * 0.001);
    }
}

// Fetches the result of each channel in turn and adds it to the record. A failed channel
// contributes no values, but the others are still added and the error is returned at the end.
LONG CAnalogSensor::CollectMeasurement(CSensorDataValues* pRecord) {
    LONG result = RESULT_OK;
    for (size_t k = 0; k < m_Channels.size(); ++k) {
        MspAnalogResult r;
        if (!m_pMSPDriver->AnalogWaitForMeasurement(DriverChannel(m_Channels[k].number), &r)) {
            m_ErrorLog.LogDeepError("WaitForMeasuredParameters(VARIANT*)", "Driver", "AnalogWaitForMeasurement failed");
            result = SENSOR_RESULT_DRIVER_CALL;
            // Keeps a result that the driver did not deliver out of the record.
            continue;
        }
        AddChannelValues(static_cast<int>(k), r, pRecord);
    }
    return result;
}

// Goes on after a failure, so that one failing channel does not leave the measurements of the
// others running without a cancel attempt.
LONG CAnalogSensor::CancelMeasurements() {
    LONG result = RESULT_OK;
    for (const Channel& channel : m_Channels) {
        if (!m_pMSPDriver->AnalogCancelMeasurement(DriverChannel(channel.number))) {
            m_ErrorLog.LogDeepError("CancelMeasurements()", "Driver", "AnalogCancelMeasurement failed");
            result = SENSOR_RESULT_DRIVER_CALL;
        }
    }
    return result;
}
