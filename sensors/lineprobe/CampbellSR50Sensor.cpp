/*
 * Turns the sensor's text lines into statistics records. Lines arrive in OnNewComportResponse and,
 * once the init sequence has set the ready flag, pass through ParseDataLine into a sample buffer
 * or a dropped counter. OnReadDataDone empties both and lets BuildResult compute the record. The
 * buffer and counter share m_SampleLock, the ready flag has its own lock, and the quality limit is
 * atomic, since lines are parsed on the receiver thread. RefreshParameterAttributes has to load
 * the settings first: until then the quality limit is 0 and no reading passes.
 */
#include "sensors/lineprobe/CampbellSR50Sensor.h"

#include <algorithm>
#include <iterator>

#include "sensors/base/SensorConfigHelpers.h"
#include "sensors/lineprobe/SerialModelText.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlProperty.h"

// ---------------------------------------------------------------------------------------------
// Settings

BOOL CCampbellSR50Config::GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                                           BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset) {
    CXmlPropertyCategory* category = FindPropertyCategory(this, 1, "Power Settings");
    // A missing category leaves all the outputs untouched, so a caller that ignores the result has
    // to preset them.
    if (category == nullptr) return FALSE;
    LONG warmup = 0, minOff = 0, softTime = 0;
    BOOL ok = GetPropertyBool(FindCategoryProperty(category, "Enable Power Control"), pPowerControl);
    // The call stands before "&& ok" so that it runs even after an earlier failure. The other way
    // round, the first failed setting would skip all those after it.
    ok = GetPropertyLong(FindCategoryProperty(category, "Warm up Time"), &warmup) && ok;
    ok = GetPropertyLong(FindCategoryProperty(category, "Minimum Power off Time"), &minOff) && ok;
    ok = GetPropertyBool(FindCategoryProperty(category, "Enable Soft Start"), pSoftStart) && ok;
    ok = GetPropertyLong(FindCategoryProperty(category, "Soft Start Time"), &softTime) && ok;
    if (pWarmup) *pWarmup = warmup;
    if (pMinPowerOff) *pMinPowerOff = minOff;
    if (pSoftStartTime) *pSoftStartTime = softTime;
    if (pContinuous) *pContinuous = TRUE;
    if (pAutoReset) *pAutoReset = FALSE;
    return ok ? TRUE : FALSE;
}

BOOL CCampbellSR50Config::GetOutputSettings(BOOL* pDistance, BOOL* pQuality, BOOL* pStatistics, long* pThreshold) {
    CXmlPropertyCategory* category = FindPropertyCategory(this, 2, "Output Parameters");
    // The outputs stay as the caller set them. RefreshParameterAttributes presets them to FALSE
    // and 0, so without this category all parameters are disabled and no reading passes the
    // quality check.
    if (category == nullptr) return FALSE;
    LONG threshold = 0;
    BOOL ok = GetPropertyBool(FindCategoryProperty(category, "Enable Distance to Target"), pDistance);
    ok = GetPropertyBool(FindCategoryProperty(category, "Enable Quality"), pQuality) && ok;
    ok = GetPropertyBool(FindCategoryProperty(category, "Enable Statistics"), pStatistics) && ok;
    ok = GetPropertyLong(FindCategoryProperty(category, "Quality Threshold"), &threshold) && ok;
    if (pThreshold) *pThreshold = threshold;
    return ok ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Sensor

CCampbellSR50Sensor::CCampbellSR50Sensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                                         CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : CSerialSensor(pSerialLayout, pLayoutSensor, pConfigManager, hErrorLog) {
    // The base class's settings object is replaced by this sensor's own type, which the
    // dynamic_cast in RefreshParameterAttributes depends on.
    delete m_pSensorConfig;
    m_pSensorConfig = new CCampbellSR50Config();
    m_Samples.reserve(64);
}

// The threads have to stop here, while the object is still complete. After this body the buffer
// and locks are destroyed, and a line arriving then would use them.
CCampbellSR50Sensor::~CCampbellSR50Sensor() { StopThreads(); }

BOOL CCampbellSR50Sensor::SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString&) {
    if (pSerialLayout == nullptr) {
        m_SensorLog.LogDeepError("SetupParameters(CXmlLayoutSerial*, CString)", "NULL argument", "pSerial is NULL");
        return FALSE;
    }
    m_MeasuredParameters.clear();
    m_DerivedParameters.clear();
    struct Row {
        const char* descr;
        const char* type;
        const char* unit;
        const char* max;
    };
    // The row index becomes the parameter id. BuildResult and RefreshParameterAttributes use the
    // same ids as plain numbers, so rows cannot be reordered or inserted without changing both.
    // The maximum of 3600 for valid samples matches kMaxSamples.
    static const Row kRows[] = {
        {"Distance to Target", "VT_R4", "m", "10"},          {"Quality", "VT_I4", "", "600"},
        {"Distance to Target Average", "VT_R4", "m", "10"},  {"Quality Average", "VT_R4", "", "600"},
        {"Distance to Target Median", "VT_R4", "m", "10"},   {"Distance to Target Min", "VT_R4", "m", "10"},
        {"Distance to Target Max", "VT_R4", "m", "10"},      {"Number of Valid Samples", "VT_I4", "", "3600"},
        {"Number of Dropped Samples", "VT_I4", "", "3600"},
    };
    for (LONG id = 0; id < static_cast<LONG>(std::size(kRows)); ++id) {
        const Row& r = kRows[id];
        KeepParameter(new CXmlPoint(id, r.descr, r.type, r.unit, CString(), "0", r.max, FALSE));
    }
    return TRUE;
}

BOOL CCampbellSR50Sensor::RefreshParameterAttributes() {
    auto* config = dynamic_cast<CCampbellSR50Config*>(m_pSensorConfig);
    BOOL distance = FALSE, quality = FALSE, statistics = FALSE;
    if (config != nullptr) {
        long threshold = 0;
        config->GetOutputSettings(&distance, &quality, &statistics, &threshold);
        // The receiver thread reads this limit in ParseDataLine, so a new setting applies from the
        // next reading on, without a lock.
        m_lQualityThreshold = threshold;
    } else {
        m_SensorLog.LogError("RedfreshParameterAttributes()", "Error", "pSensorConfig is NULL");
    }
    EnableParameter(0, distance);
    EnableParameter(1, quality);
    // Ids 2 to 8 are the averages, median, extremes and counts, which one setting switches
    // together.
    for (long id = 2; id <= 8; ++id) EnableParameter(id, statistics);
    SetProcessingTime(GetProcessingTime());
    return config != nullptr ? TRUE : FALSE;
}

void CCampbellSR50Sensor::SetReady(BOOL bReady) {
    CSingleLock lock(&m_ReadyLock, TRUE);
    m_bReady = bReady;
}

BOOL CCampbellSR50Sensor::IsReady() {
    CSingleLock lock(&m_ReadyLock, TRUE);
    return m_bReady;
}

// Lines that come before the init sequence is done are only logged: they are neither parsed nor
// counted as dropped.
void CCampbellSR50Sensor::OnNewComportResponse(const CString& line) {
    if (IsReady())
        ParseDataLine(line);
    else
        TimingLog("CCampbellSR50Sensor::OnNewComportResponse() - Not Ready!!");
}

// Returns FALSE only when the distance or quality field is not a usable number. A wrong field
// count and a reading dropped for its quality both return TRUE. Malformed lines do not add to the
// dropped count.
BOOL CCampbellSR50Sensor::ParseDataLine(const CString& line) {
    ++m_lParsedLines;
    // The fields are views into the line's own buffer, so they are valid only while the line
    // exists.
    const std::string_view text(line.GetString(), static_cast<size_t>(line.GetLength()));
    std::vector<std::string_view> fields;
    fields.reserve(6);
    // A reading has exactly five fields: a line of more is refused without cutting it further.
    if (!serialmodel::SplitFields(text, ';', FALSE, 6, &fields) || fields.size() != 5) {
        TimingLog("Invalid input: " + line);
        return TRUE;
    }
    if (!serialmodel::IsText8(fields[1])) {
        TimingLog("Invalid float Value: " + CString(fields[1]));
        return FALSE;
    }
    const float distance = static_cast<float>(serialmodel::LeadingDecimal(fields[1]));
    LONG quality = 0;
    if (!serialmodel::ParseSignedInteger(fields[2], &quality)) {
        TimingLog("Invalid int32 Value: " + CString(fields[2]));
        return FALSE;
    }
    // Both ends are inclusive: with a threshold of 300, qualities 152 and 300 are kept while 151
    // and 301 are dropped. A threshold below 152 drops every reading.
    if (quality < 152 || quality > m_lQualityThreshold.load()) {
        // Asking first avoids building the message for each dropped reading when the log is off.
        if (IsTimingLogEnabled())
            TimingLog("To low quality, dropping sample: " + CString(fields[1]) + ", " + CString(fields[2]));
        CountDroppedSample();
        return TRUE;
    }
    AddSample(distance, quality);
    return TRUE;
}

void CCampbellSR50Sensor::AddSample(float distance, long quality) {
    BOOL full = FALSE;
    {
        CSingleLock lock(&m_SampleLock, TRUE);
        // When the buffer is full the new reading is dropped and the older ones stay. At one
        // reading a second that takes an hour without a result.
        if (static_cast<long>(m_Samples.size()) < kMaxSamples) {
            m_Samples.push_back({distance, quality});
        } else {
            ++m_lDropped;
            full = TRUE;
        }
    }
    // Logged after the lock is released, so that writing the log does not hold up a thread waiting
    // for the samples.
    if (full) TimingLog("Buffer is full, dropping sample");
}

void CCampbellSR50Sensor::CountDroppedSample() {
    CSingleLock lock(&m_SampleLock, TRUE);
    ++m_lDropped;
}

// Reading and resetting under one lock keeps a drop counted by the receiver thread from being lost
// in between.
long CCampbellSR50Sensor::TakeDroppedCount() {
    CSingleLock lock(&m_SampleLock, TRUE);
    const long count = m_lDropped;
    m_lDropped = 0;
    return count;
}

void CCampbellSR50Sensor::TakeSamples(std::vector<Sample>* pSamples) {
    CSingleLock lock(&m_SampleLock, TRUE);
    // The swap hands over the whole buffer without copying, so the lock is held only briefly.
    // Whatever the caller's vector held lands in m_Samples and is cleared next.
    pSamples->swap(m_Samples);
    m_Samples.clear();
}

void CCampbellSR50Sensor::ClearSamples() {
    CSingleLock lock(&m_SampleLock, TRUE);
    m_Samples.clear();
}

long CCampbellSR50Sensor::GetSampleCount() {
    CSingleLock lock(&m_SampleLock, TRUE);
    return static_cast<long>(m_Samples.size());
}

long CCampbellSR50Sensor::GetDroppedCount() {
    CSingleLock lock(&m_SampleLock, TRUE);
    return m_lDropped;
}

void CCampbellSR50Sensor::OnInitSequenceStarted() {
    TimingLog("CCampbellSR50Sensor::OnInitSequenceStarted()");
    // Ready goes off before the counter and buffer are cleared, so lines arriving from here on
    // cannot refill them.
    SetReady(FALSE);
    {
        CSingleLock lock(&m_SampleLock, TRUE);
        m_lDropped = 0;
    }
    ClearSamples();
    TimingLog("OnInitSequenceStarted()");
}

void CCampbellSR50Sensor::OnInitSequenceDone() {
    TimingLog("CCampbellSR50Sensor::OnInitSequenceDone()");
    // Text received during the init sequence is discarded before ready goes on. In the other
    // order, leftovers of it could be parsed as a reading.
    ClearReceivedText();
    SetReady(TRUE);
    TimingLog("OnInitSequenceDone()");
}

void CCampbellSR50Sensor::OnWarmupDone() {
    TimingLog("CCampbellSR50Sensor::OnWarmupDone()");
    TimingLog("OnWarmupDone()");
}

void CCampbellSR50Sensor::BuildResult(std::vector<Sample>& samples, long dropped, CSensorDataValues* pResult) {
    const size_t n = samples.size();
    // Without samples the readings and statistics are marked not valid, but the two counts below
    // are still reported with status 0, since zero used readings is a real result.
    if (n == 0) {
        pResult->SetParameterFloat(0.0f, 0, PARAMETER_STATUS_NOT_VALID, 0.0);
        pResult->SetParameterLong(0, 1, PARAMETER_STATUS_NOT_VALID, 0.0);
        for (LONG id = 2; id <= 6; ++id) pResult->SetParameterFloat(0.0f, id, PARAMETER_STATUS_NOT_VALID, 0.0);
    } else {
        // The last reading has to be taken before the sort, which reorders the caller's vector.
        // For 2, 5, 3 it is 3 here, while after the sort back() is 5, the maximum.
        pResult->SetParameterFloat(samples.back().distance, 0, 0, 0.0);
        pResult->SetParameterLong(static_cast<LONG>(samples.back().quality), 1, 0, 0.0);
        const float count = static_cast<float>(n);
        float meanDistance = 0.0f, meanQuality = 0.0f;
        for (const Sample& s : samples) {
            meanDistance += s.distance / count;
            meanQuality += static_cast<float>(s.quality) / count;
        }
        std::sort(samples.begin(), samples.end(),
                  [](const Sample& a, const Sample& b) { return a.distance < b.distance; });
        float median;
        // With three samples the median is the one at index 1. With four, such as 2, 3, 4, 6, it
        // is the mean of indexes 1 and 2: (3 + 4) * 0.5 = 3.5.
        if (n % 2 == 1) {
            median = samples[n / 2].distance;
        } else {
            const float sum = samples[n / 2 - 1].distance + samples[n / 2].distance;
            median = static_cast<float>(static_cast<double>(sum) * 0.5);
        }
        pResult->SetParameterFloat(meanDistance, 2, 0, 0.0);
        pResult->SetParameterFloat(meanQuality, 3, 0, 0.0);
        pResult->SetParameterFloat(median, 4, 0, 0.0);
        pResult->SetParameterFloat(samples.front().distance, 5, 0, 0.0);
        pResult->SetParameterFloat(samples.back().distance, 6, 0, 0.0);
    }
    pResult->SetParameterLong(static_cast<LONG>(n), 7, 0, 0.0);
    pResult->SetParameterLong(static_cast<LONG>(dropped), 8, 0, 0.0);
    pResult->EvaluateStatus();
}

void CCampbellSR50Sensor::OnReadDataDone() {
    CSensorDataValues result;
    std::vector<Sample> samples;
    // Taking the samples into a local vector lets BuildResult sort and compute without the lock,
    // while the receiver thread goes on collecting for the next record.
    TakeSamples(&samples);
    const long dropped = TakeDroppedCount();
    BuildResult(samples, dropped, &result);
    SetSensorDataValues(&result);
    m_bDataAccepted = TRUE;
    CSerialSensor::OnReadDataDone();
}
