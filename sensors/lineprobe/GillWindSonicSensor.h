// CGillWindSonicSensor: the ultrasonic wind sensor that streams one line per sample on its own
// (format "GILL_WIND_M2"), and CGillWindSonicConfig, its settings reader.
//
// The model never sends a command: once the framework's init sequence has finished it parses every
// received line on the port's receiver thread (outside the state machine) into a wind sample,
// corrected for the compass heading and the vessel's motion that other sensors deliver, and keeps
// the samples in a bounded buffer. A measurement reports the newest sample, the statistics over
// the configured period (recorder interval, one or ten minutes) with the gust, and the inputs it
// used.
//
// Line: comma-separated; field 1 the direction (empty when calm), field 2 the speed, field 4 the
// status (0 or 50 and above accepted). Empty fields are kept, so a missing value never shifts the
// fields after it. Rejected lines are counted as dropped and written to the timing log.
//
// Threads and locks: lines arrive on the receiver thread, measurements and input deliveries on the
// sensor service's threads. The sample buffer has its own lock; the state lock guards running,
// start time and last sample time; each input slot has its own lock; the dropped count is atomic.
#pragma once

#include <atomic>
#include <vector>

#include "sensors/lineprobe/SerialSensor.h"
#include "sensors/lineprobe/WindSamples.h"

// A streaming sensor: no wake-up, session, poll or data-off command, receive window 0.
class CGillWindSonicConfig : public CFixedCommandSensorConfig {
public:
    // Power: the configured switch, warm-up, minimum off time and soft start; always continuous
    // power, never an automatic reset.
    BOOL GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff, BOOL* pSoftStart,
                          long* pSoftStartTime, BOOL* pAutoReset) override;

    // Configuration category 2. Each reader stops at the first property that is missing or of
    // another type (FALSE); the values read before it are kept.
    BOOL GetStatisticsSettings(long* pMethod, long* pPeriod, long* pGustFilter, long* pBufferSize);
    BOOL GetCompassSettings(CString* pSensor, long* pHeadingParameter, long* pRefreshRate, float* pFixedOffset);
    BOOL GetTiltSettings(CString* pSensor, long* pPitchParameter, long* pRollParameter, long* pRefreshRate,
                         float* pMaxTilt);
    BOOL GetVesselSpeedSettings(CString* pSensor, long* pSpeedParameter, long* pCourseParameter, long* pRefreshRate,
                                long* pSpeedInputUnit);
    BOOL GetWindOutputSettings(BOOL* pWindSpeed, BOOL* pWindDirection, BOOL* pStatistics, BOOL* pInputs,
                               long* pSpeedInputUnit, long* pSpeedOutputUnit);
    BOOL GetTemperatureStatusSettings(BOOL* pTemperature, BOOL* pStatusBits);
};

// Parameter IDs of the wind models.
enum : LONG {
    WIND_PARAM_SPEED = 0,
    WIND_PARAM_DIRECTION = 1,
    WIND_PARAM_SPEED_AVERAGE = 2,
    WIND_PARAM_DIRECTION_AVERAGE = 3,
    WIND_PARAM_GUST = 4,
    WIND_PARAM_GUST_DIRECTION = 5,
    WIND_PARAM_VALID_SAMPLES = 6,
    WIND_PARAM_DROPPED_SAMPLES = 7,
    WIND_PARAM_HEADING = 8,
    WIND_PARAM_PITCH = 9,
    WIND_PARAM_ROLL = 10,
    WIND_PARAM_VESSEL_SPEED = 11,
    WIND_PARAM_VESSEL_COURSE = 12,
};

// Input parameter indexes (InputParameter IDs).
enum : LONG {
    WIND_INPUT_HEADING = 0,
    WIND_INPUT_PITCH = 1,
    WIND_INPUT_ROLL = 2,
    WIND_INPUT_VESSEL_SPEED = 3,
    WIND_INPUT_VESSEL_COURSE = 4,
    WIND_INPUT_COUNT = 5,
};

class CGillWindSonicSensor : public CSerialSensor {
public:
    // Knot <-> m/s.
    static constexpr double kKnotsPerMs = 1.9438444;
    static constexpr double kMsPerKnot = 0.51444447;

    CGillWindSonicSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                         CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CGillWindSonicSensor() override;

    BOOL SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) override;
    BOOL RefreshParameterAttributes() override;
    LONG DelivereInputParameter(LONG lInputID, VARIANT* pvValue) override;
    long GetMeasureLeadTime() override;
    long GetProcessingTime() override;

    void OnNewComportResponse(const CString& line) override;
    BOOL ParseDataLine(const CString& line) override;
    void OnInitSequenceStarted() override;
    void OnInitSequenceDone() override;
    void OnWarmupDone() override;
    void OnReadDataDone() override;
    // Fills the measurement's result (parameters 0 to 12).
    virtual void OnReadDataDone(CSensorDataValues* pResult);

    // For tests and the service's status.
    BOOL IsRunning();
    long GetSampleCount() { return m_Samples.GetCount(); }
    long GetDroppedCount() const { return m_lDropped.load(); }

protected:
    // The time of a sample, a delivery and a measurement: the current UTC time.
    virtual CSystemTime GetNow();
    void CountDropped(const char* reason);
    // Reads the configured inputs: FALSE (counted as dropped) when heading or vessel values are
    // stale, or a tilt value is stale or beyond the maximum tilt.
    BOOL TakeInputValues(const CSystemTime& now, float* pHeading, float* pVesselSpeed, float* pVesselCourse);
    // Units, heading and offset, the vessel's motion: the true wind sample into the buffer.
    void StoreWindSample(float speed, float direction, float heading, float vesselSpeed, float vesselCourse,
                         const CSystemTime& now);

    BOOL m_bEnableWindSpeed = TRUE;
    BOOL m_bEnableWindDirection = TRUE;
    BOOL m_bEnableWindStatistics = TRUE;
    BOOL m_bEnableInputParameters = TRUE;
    float m_fFixedOffset = 0.0f;
    float m_fMaxTilt = 0.0f;
    long m_lWindSpeedInputUnit = 0;
    long m_lWindSpeedOutputUnit = 0;
    long m_lVesselSpeedInputUnit = 0;
    long m_lAverageMethod = 0;
    long m_lAveragePeriod = 0;
    long m_lGustFilter = 0;
    long m_lBufferSize = 6000;
    CInputParameterSlot m_Inputs[WIND_INPUT_COUNT];

    CWindSampleBuffer m_Samples;
    std::atomic<long> m_lDropped{0};

    CCriticalSection m_StateLock;
    CSystemTime m_StartTime;
    CSystemTime m_LastSampleTime;
    BOOL m_bRunning = FALSE;

    CErrorLog m_WindLog;
};
