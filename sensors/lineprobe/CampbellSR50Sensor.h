// CCampbellSR50Sensor: the Campbell SR50 distance sensor ("CAMPBELL_SR50"). The sensor sends one
// ';'-separated reading a second on its own; the model sends it nothing. From the end of the init
// sequence every line is parsed at once (on the port's receiver thread): readings whose quality
// number lies from 152 to the configured "Quality Threshold" are kept, at most 3600 between two
// results, the others counted as dropped. The end of a measurement's receive phase (its window is
// 0) turns everything kept since the last result into one record: the last reading, mean, median,
// minimum and maximum distance, mean quality, and the counts of used and dropped readings.
//
// Parameters: 0 "Distance to Target", 1 "Quality", 2 "Distance to Target Average", 3 "Quality
// Average", 4 "Distance to Target Median", 5 "Distance to Target Min", 6 "Distance to Target
// Max", 7 "Number of Valid Samples", 8 "Number of Dropped Samples".
#pragma once

#include <vector>

#include "platform/threads/critsec.h"
#include "sensors/lineprobe/SerialSensor.h"
#include "sensors/lineprobe/SerialSensorConfig.h"

// The SR50's settings: power from "Power Settings" (always continuous, no automatic reset), no
// wake-up, session, poll or receive window; the output choices of configuration category 2.
class CCampbellSR50Config : public CFixedCommandSensorConfig {
public:
    BOOL GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                          BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset) override;
    // "Output Parameters": "Enable Distance to Target", "Enable Quality", "Enable Statistics",
    // "Quality Threshold". TRUE only when all four were read.
    BOOL GetOutputSettings(BOOL* pDistance, BOOL* pQuality, BOOL* pStatistics, long* pThreshold);
};

class CCampbellSR50Sensor : public CSerialSensor {
public:
    static constexpr long kMaxSamples = 3600;

    CCampbellSR50Sensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                        CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CCampbellSR50Sensor() override;

    BOOL SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) override;
    BOOL RefreshParameterAttributes() override;
    long GetMeasureLeadTime() override { return 500; }
    long GetProcessingTime() override { return 2000; }

    void OnNewComportResponse(const CString& line) override;
    BOOL ParseDataLine(const CString& line) override;
    void OnInitSequenceStarted() override;
    void OnInitSequenceDone() override;
    void OnWarmupDone() override;
    void OnReadDataDone() override;

    BOOL IsReady();
    // Readings kept and dropped since the last result (for diagnosis and tests).
    long GetSampleCount();
    long GetDroppedCount();
    // Lines handed to ParseDataLine so far.
    long GetParsedLineCount() const { return m_lParsedLines.load(); }

    struct Sample {
        float distance;
        long quality;
    };
    // Builds the record of the samples (in arrival order) and the dropped count.
    static void BuildResult(std::vector<Sample>& samples, long dropped, CSensorDataValues* pResult);

private:
    void AddSample(float distance, long quality);
    void CountDroppedSample();
    long TakeDroppedCount();
    void TakeSamples(std::vector<Sample>* pSamples);
    void ClearSamples();
    void SetReady(BOOL bReady);

    CCriticalSection m_SampleLock;
    std::vector<Sample> m_Samples;
    long m_lDropped = 0;
    CCriticalSection m_ReadyLock;
    BOOL m_bReady = FALSE;
    std::atomic<long> m_lQualityThreshold{0};
    std::atomic<long> m_lParsedLines{0};
};
