/*
 * Turns the module's tab-separated answer lines into parameter values, one line per element.
 * SetupParameters creates eight parameters for each matching layout channel, and
 * RefreshParameterAttributes then enables them from the configuration and stores the sample count
 * in each time series. ParseDataLine reads that count back, so both have to run before lines are
 * parsed. The inherited m_nCurrentLine selects the element, and results gather in m_ParseRecord
 * until the line of the last element hands the record over.
 */
#include "sensors/lineprobe/DIModuleSensor.h"

#include <algorithm>
#include <cmath>

#include "sensors/base/SensorConfigHelpers.h"
#include "sensors/lineprobe/SerialModelText.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSerial.h"
#include "xmlmodel/XmlProperty.h"

namespace {

// The range limit of a parameter's range text: FALSE (no limit) for an empty text or one that is
// not a number.
BOOL DIModuleRangeLimit(const CString& text, double* pLimit) {
    if (text.IsEmpty()) return FALSE;
    double value = 0.0;
    // A limit that parses but is infinite or not a number counts as no limit, and pLimit is then
    // left unchanged.
    if (!CInternalProcSensor::ParseDoubleValue(text, &value) || !std::isfinite(value)) return FALSE;
    *pLimit = value;
    return TRUE;
}

// Both limits belong to the range: with 0 to 60, the value 60 passes and 60.5 does not. A side
// without a usable limit is not checked.
BOOL DIModuleOutOfRange(const CXmlParameter* parameter, double value) {
    double limit = 0.0;
    if (DIModuleRangeLimit(parameter->GetRangeMin(), &limit) && value < limit) return TRUE;
    if (DIModuleRangeLimit(parameter->GetRangeMax(), &limit) && value > limit) return TRUE;
    return FALSE;
}

}  // namespace

CDIModuleSensor::CDIModuleSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                                 CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : CSerialSensor(pSerialLayout, pLayoutSensor, pConfigManager, hErrorLog) {
    // The pointer is about to be overwritten, so the configuration object set up by the base class
    // has to be freed first.
    delete m_pSensorConfig;
    m_pSensorConfig = new CDIModuleConfig();
}

// The threads are stopped here because, once this body ends, m_ElementChannels is destroyed and
// virtual calls no longer reach this class's overrides.
CDIModuleSensor::~CDIModuleSensor() { StopThreads(); }

BOOL CDIModuleSensor::SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) {
    static const char kSignature[] = "SetupParameters(CXmlLayoutSerial*, CString)";
    m_MeasuredParameters.clear();
    m_DerivedParameters.clear();
    if (pSerialLayout == nullptr) {
        m_SensorLog.LogDeepError(kSignature, "NULL argument", "pSerial is NULL");
        return FALSE;
    }
    m_ElementChannels.clear();
    CXmlLayoutChannels& channels = pSerialLayout->m_Channels;
    for (int i = 0; i < channels.GetCount(); ++i) {
        CXmlLayoutChannel* channel = channels.GetAt(i);
        if (channel == nullptr) {
            m_SensorLog.LogError(kSignature, "NULL argument", "pLayoutChannel is NULL");
            continue;
        }
        if (channel->m_SensorID.GetValue() != strSensorID) continue;
        // The base counts matched channels, not layout positions, so skipped channels leave no
        // gap: if layout channels 0 and 2 match, they get the bases 0 and 10. ParseDataLine relies
        // on this when it computes k * 10.
        const LONG base = static_cast<LONG>(m_ElementChannels.size()) * 10;
        m_ElementChannels.push_back(channel->GetChannelNumber());
        const CString name = channel->m_ParamName.GetValue();
        const CString type = channel->m_Type.GetValue();
        const CString unit = channel->m_Unit.GetValue();
        const CString min = channel->m_RangeMin.GetValue();
        const CString max = channel->m_RangeMax.GetValue();
        // Value, average, minimum, maximum and time series take the channel's type, unit and
        // limits. The deviation is VT_R4 whatever the channel's type, and like the two counts it
        // is created without a unit or limits.
        CXmlParameter* created[] = {
            new CXmlPoint(base + 0, name, type, unit, CString(), min, max, FALSE),
            new CXmlPoint(base + 2, name + " Average", type, unit, CString(), min, max, FALSE),
            new CXmlPoint(base + 3, name + " Min", type, unit, CString(), min, max, FALSE),
            new CXmlPoint(base + 4, name + " Max", type, unit, CString(), min, max, FALSE),
            new CXmlPoint(base + 5, name + " StdDev", "VT_R4", CString(), CString(), CString(), CString(), FALSE),
            new CXmlTimeSeries(base + 6, name + " Time Series", "VT_ARRAY | " + type, unit, CString(), min, max, FALSE,
                               0.0, 1),
            new CXmlPoint(base + 7, name + " Number Of Samples", "VT_I4", CString(), CString(), CString(), CString(),
                          FALSE),
            new CXmlPoint(base + 8, name + " Executed Samples", "VT_I4", CString(), CString(), CString(), CString(),
                          FALSE),
        };
        for (CXmlParameter* parameter : created) KeepParameter(parameter);
    }
    return TRUE;
}

BOOL CDIModuleSensor::GetStatisticSettings(const CXmlNodeConfig* pConfig, const CString& name, BOOL* pAverage,
                                           BOOL* pMinMax, BOOL* pTimeSeries, long* pSamples) {
    CXmlPropertyCategory* category = FindPropertyCategory(pConfig, 2, name + " Statistics");
    if (category == nullptr) return FALSE;
    LONG samples = 0;
    BOOL ok = GetPropertyBool(FindCategoryProperty(category, "Enable Average"), pAverage);
    // The read stands before "&& ok" so that it runs even after an earlier one failed; the other
    // order would leave the remaining outputs unread.
    ok = GetPropertyBool(FindCategoryProperty(category, "Enable MinMax"), pMinMax) && ok;
    ok = GetPropertyBool(FindCategoryProperty(category, "Enable Time Series"), pTimeSeries) && ok;
    ok = GetPropertyLong(FindCategoryProperty(category, "No Of Samples"), &samples) && ok;
    if (pSamples) *pSamples = samples;
    return ok ? TRUE : FALSE;
}

// Sets visibility and sample count for each element and derives the minimum processing time from
// the largest count. A failing element makes the result FALSE, but the loop goes on with the
// others.
BOOL CDIModuleSensor::RefreshParameterAttributes() {
    static const char kSignature[] = "RefreshParameterAttributes()";
    if (m_pSensorConfig == nullptr) return TRUE;
    BOOL result = TRUE;
    BOOL average = FALSE, minMax = FALSE, timeSeries = FALSE;
    long count = 0;
    long largest = 0;
    for (int k = 0; k < GetElementCount(); ++k) {
        const LONG base = k * 10;
        CXmlParameter* parameter = GetParameters().FindParameter(base);
        if (parameter == nullptr) {
            CString message;
            message.Format("pParameter is NULL (index %d)", k);
            m_SensorLog.LogDeepError(kSignature, "NULL argument", message);
            result = FALSE;
            continue;
        }
        const CString name = parameter->GetDescr();
        // This switch governs the plain value alone; the statistics below follow their own
        // settings, so they can be enabled while the value is hidden.
        const BOOL visible = IsOutputParameterEnabled(m_pSensorConfig, name);
        if (!GetStatisticSettings(m_pSensorConfig, name, &average, &minMax, &timeSeries, &count)) {
            m_SensorLog.LogDeepError(kSignature, "Error", "GetStatisticSettings failed");
            result = FALSE;
        }
        // With any statistic on, the count is brought into 2 to 12: 30 becomes 12, 1 becomes 2,
        // and 0 or less also becomes 2. With none on, a single sample is enough, whatever was
        // configured.
        const BOOL any = average || minMax || timeSeries;
        if (count > 0 && any)
            count = std::clamp(count, 2L, static_cast<long>(kMaxSamples));
        else
            count = any ? 2 : 1;
        EnableParameter(base + 0, visible);
        EnableParameter(base + 2, average);
        EnableParameter(base + 3, minMax);
        EnableParameter(base + 4, minMax);
        // The deviation has no setting of its own and appears with either the average or the
        // minimum and maximum.
        EnableParameter(base + 5, average || minMax);
        EnableParameter(base + 6, timeSeries);
        EnableParameter(base + 7, any);
        EnableParameter(base + 8, any);
        // The count is stored even when the series is disabled, because ParseDataLine takes the
        // number of samples for all statistics from here.
        if (auto* series = dynamic_cast<CXmlTimeSeries*>(GetParameters().FindParameter(base + 6)))
            series->SetNumSamples(count);
        largest = std::max(largest, count);
    }
    // One sample gives 4500 and twelve give 59500. Without elements the result is -500, which the
    // maximum in GetProcessingTime leaves without effect as long as the base value is not below
    // it.
    m_lMinProcessingTime = largest * 5000 - 500;
    // This has to follow the new minimum, since GetProcessingTime raises the base class's value to
    // it.
    SetProcessingTime(GetProcessingTime());
    return result;
}

long CDIModuleSensor::GetProcessingTime() {
    return std::max(CSerialSensor::GetProcessingTime(), m_lMinProcessingTime);
}

void CDIModuleSensor::SetFloatValue(CSensorDataValues* pResult, LONG id, float value, BYTE status) {
    const CXmlParameter* parameter = GetParameters().FindParameter(id);
    if (parameter == nullptr || parameter->IsDisabled()) return;
    // A status from 1 to 81 is kept and the range is not even checked. The 83 that ParseDataLine
    // sets for too few samples lies above that, so an out-of-range value replaces it with 81.
    if ((status < 1 || status > PARAMETER_STATUS_OUT_OF_RANGE) && DIModuleOutOfRange(parameter, value))
        status = PARAMETER_STATUS_OUT_OF_RANGE;
    pResult->SetParameterFloat(value, id, status, 0.0);
}

void CDIModuleSensor::SetFloatArrayValue(CSensorDataValues* pResult, LONG id, const float* values, int count,
                                         BYTE status) {
    const CXmlParameter* parameter = GetParameters().FindParameter(id);
    if (parameter == nullptr || parameter->IsDisabled()) return;
    if (status < 1 || status > PARAMETER_STATUS_OUT_OF_RANGE) {
        // One sample outside the range marks the whole array, so the search stops at the first.
        for (int i = 0; i < count; ++i) {
            if (DIModuleOutOfRange(parameter, values[i])) {
                status = PARAMETER_STATUS_OUT_OF_RANGE;
                break;
            }
        }
    }
    pResult->SetParameterFloatArray(values, count, id, status, 0.0);
}

void CDIModuleSensor::SetLongValue(CSensorDataValues* pResult, LONG id, LONG value, BYTE status) {
    const CXmlParameter* parameter = GetParameters().FindParameter(id);
    if (parameter == nullptr || parameter->IsDisabled()) return;
    if ((status < 1 || status > PARAMETER_STATUS_OUT_OF_RANGE) && DIModuleOutOfRange(parameter, value))
        status = PARAMETER_STATUS_OUT_OF_RANGE;
    pResult->SetParameterLong(value, id, status, 0.0);
}

// The line number is logged before the reset, which may change it. The reset itself happens
// whether or not logging is on.
void CDIModuleSensor::ReportElementError(const CString& line) {
    if (IsTimingLogEnabled()) {
        CString message;
        message.Format("Failed to parse line(%d):%s", m_nCurrentLine, line.GetString());
        TimingLog(message);
    }
    ResetParserState();
}

// Takes the line of element m_nCurrentLine and writes its eight values to m_ParseRecord. FALSE
// means either a rejected line or a good line with more to follow, so the result alone does not
// tell these apart.
BOOL CDIModuleSensor::ParseDataLine(const CString& line) {
    // Held until the method returns, so the parser reset and AcceptParsedMessage also run under
    // this lock.
    CSingleLock lock(&m_FormatLock, TRUE);
    const int k = m_nCurrentLine;
    // The element of this line: a sensor without one (no layout channel carries its ID) or a
    // counter beyond its elements cannot take the line.
    auto* series = k >= 0 && k < GetElementCount()
                       ? dynamic_cast<CXmlTimeSeries*>(GetParameters().FindParameter(k * 10 + 6))
                       : nullptr;
    if (series == nullptr) {
        ReportElementError(line);
        return FALSE;
    }
    // The clamp keeps every later index inside samples, which has kMaxSamples slots.
    const int configured = static_cast<int>(std::clamp<LONG>(series->GetNumSamples(), 0, kMaxSamples));
    std::vector<std::string_view> fields;
    fields.reserve(kFieldCount + 1);
    // The explicit length keeps a zero byte inside the line from cutting it short. The fields are
    // views that own no text, so line has to outlive them.
    const std::string_view text(line.GetString(), static_cast<size_t>(line.GetLength()));
    if (!serialmodel::SplitFields(text, '\t', FALSE, kFieldCount + 1, &fields) ||
        fields.size() != static_cast<size_t>(kFieldCount)) {
        ReportElementError(line);
        return FALSE;
    }
    // Indexes count from 0. The smaller of the two counts decides how many samples are usable.
    const LONG counted = std::min(serialmodel::LeadingInteger(fields[17]), serialmodel::LeadingInteger(fields[18]));
    int n = configured;
    BYTE status = 0;
    // With 10 configured and counts of 7 and 8, seven samples are used and the status is 83. With
    // 5 configured and both counts 12, five are used and the status stays 0. A negative count
    // becomes 0.
    if (counted < n) {
        n = static_cast<int>(std::max<LONG>(counted, 0));
        status = 83;
    }
    float samples[kMaxSamples] = {};
    float value = 0.0f, minimum = 0.0f, maximum = 0.0f;
    double mean = 0.0, deviation = 0.0;
    // Without samples the statistics stay 0 and are marked not valid; this branch also keeps the
    // divisions by n away from zero.
    if (n < 1) {
        n = 0;
        status = PARAMETER_STATUS_NOT_VALID;
    } else {
        for (int j = 0; j < n; ++j) {
            float sample = 0.0f;
            // The line holds the newest sample first, and this index reverses the order. For n = 3
            // it reads fields 7, 6 and 5, so samples runs from oldest to newest.
            const std::string_view text = fields[static_cast<size_t>(n + 4 - j)];
            // A sample that does not start with a finite decimal number (also "inf" or "nan") is not
            // a sample.
            if (!serialmodel::HasLeadingDecimal(text) || !CInternalProcSensor::ParseFloatValue(CString(text), &sample) ||
                !std::isfinite(sample)) {
                // All samples are checked before the first write to m_ParseRecord, so a rejected
                // line leaves none of its own values there.
                TimingLog("Element is not a number");
                ReportElementError(line);
                return FALSE;
            }
            samples[j] = sample;
        }
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += samples[j];
        mean = (1.0 / n) * sum;
        double squares = 0.0;
        for (int j = 0; j < n; ++j) squares += (samples[j] - mean) * (samples[j] - mean);
        // Division is by n, not n - 1: samples 1, 2 and 3 have mean 2 and squares 2, giving about
        // 0.816. A single sample gives 0.
        deviation = std::sqrt((1.0 / n) * squares);
        minimum = maximum = samples[0];
        for (int j = 1; j < n; ++j) {
            if (samples[j] < minimum) minimum = samples[j];
            if (samples[j] > maximum) maximum = samples[j];
        }
        // The last slot holds field 5, the newest sample.
        value = samples[n - 1];
    }
    const LONG base = k * 10;
    SetFloatValue(&m_ParseRecord, base + 0, value, status);
    SetFloatValue(&m_ParseRecord, base + 2, static_cast<float>(mean), status);
    SetFloatValue(&m_ParseRecord, base + 3, minimum, status);
    SetFloatValue(&m_ParseRecord, base + 4, maximum, status);
    SetFloatValue(&m_ParseRecord, base + 5, static_cast<float>(deviation), status);
    // The array keeps its configured length; slots from n on stay 0.
    SetFloatArrayValue(&m_ParseRecord, base + 6, samples, configured, status);
    // Both counts are written with status 0, so they stay readable when the samples themselves are
    // marked not valid.
    SetLongValue(&m_ParseRecord, base + 7, configured, 0);
    SetLongValue(&m_ParseRecord, base + 8, n, 0);

    ++m_nCurrentLine;
    if (m_nCurrentLine < GetElementCount()) return FALSE;
    // Runs once the last element's values are in the record, and before the record is handed on.
    m_ParseRecord.EvaluateStatus();
    return AcceptParsedMessage();
}
