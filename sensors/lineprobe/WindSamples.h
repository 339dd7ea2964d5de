// The wind models' shared pieces: a timestamped wind vector (CWindSample), a value delivered by
// another sensor (CInputParameterSlot), the bounded sample buffer and the wind statistics.
//
// Angles are compass degrees (0 north, clockwise); times are UTC CSystemTime values, differences
// signed milliseconds (later minus earlier). Every function that needs "now" takes it, so the
// statistics can be computed for any moment.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "common/SystemTime.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"

// 0 <= d < 360.
double NormaliseWindDirection(double degrees);
// The direction of the vector (x north, y east): 90 or 270 when x is exactly 0 (0 for the zero
// vector, whose direction means nothing), else atan(y / x) turned into 0 <= d < 360.
double DirectionFromComponents(double x, double y);

class CWindSample {
public:
    CWindSample() = default;
    // The direction is normalised to 0 <= d < 360.
    CWindSample(double speed, double direction, const CSystemTime& time);

    double GetSpeed() const { return m_dSpeed; }
    double GetDirection() const { return m_dDirection; }
    const CSystemTime& GetTime() const { return m_Time; }
    double GetX() const { return m_dSpeed * m_dUnitX; }
    double GetY() const { return m_dSpeed * m_dUnitY; }
    double GetUnitX() const { return m_dUnitX; }
    double GetUnitY() const { return m_dUnitY; }
    // The time as milliseconds since 2001-01-01, for fast differences.
    LONGLONG GetMs() const { return m_llMs; }

private:
    CSystemTime m_Time;
    LONGLONG m_llMs = 0;
    double m_dSpeed = 0.0;
    double m_dDirection = 0.0;
    // cos and sin of the direction, taken once when the sample is made.
    double m_dUnitX = 1.0;
    double m_dUnitY = 0.0;
};

// One input value delivered by another sensor (heading, tilt, vessel speed and course).
class CInputParameterSlot {
public:
    CInputParameterSlot();

    void Configure(const CString& sourceSensorID, long parameterIndex, long refreshRateSeconds);
    void SetValue(float value, const CSystemTime& time);
    // Unconfigured: 0 and TRUE. Configured: the stored value, TRUE while now - delivery time does
    // not exceed the refresh rate (the stale value is still written).
    BOOL GetValue(float* pValue, const CSystemTime& now);
    // Configured: the source sensor ID is not "0" and the parameter index is not negative.
    BOOL IsConfigured();
    CString GetSourceSensorID();
    long GetParameterIndex();

private:
    CCriticalSection m_Lock;
    CString m_strSourceSensorID;
    long m_lParameterIndex;
    long m_lRefreshRate;
    CSystemTime m_DeliveryTime;
    float m_fValue;
};

// The samples of a wind model, oldest first, never more than its capacity.
class CWindSampleBuffer {
public:
    // Whatever the configuration says, a buffer never keeps more samples than this.
    static constexpr long kMaxCapacity = 36000;

    // Capacity 1 .. kMaxCapacity (values outside are brought to the nearest end).
    void SetCapacity(long capacity);
    long GetCapacity();
    // Appends and drops the oldest samples beyond the capacity.
    void AddSample(const CWindSample& sample);
    void ClearSamples();
    long GetCount();
    // P > 0: drops the samples older than P ms before now, then copies the rest into *pList. P = 0:
    // moves every sample into *pList (the buffer is empty afterwards).
    void CollectSamples(long periodMs, const CSystemTime& now, std::vector<CWindSample>* pList);

private:
    CCriticalSection m_Lock;
    std::deque<CWindSample> m_Samples;
    long m_lCapacity = 6000;
};

enum : long {
    WIND_AVERAGE_TRUE_VECTOR = 0,
    WIND_AVERAGE_SCALAR = 1,
};

// The mean over the samples from `start` on whose time lies at most W ms after the start sample's:
// true-vector mean (method 0) or mean speed with the unit-vector mean direction (method 1). FALSE,
// with 0 and 0, for another method or a window of one sample.
BOOL ComputeWindowAverage(long method, long windowMs, const std::vector<CWindSample>& list, size_t start,
                          double* pSpeed, double* pDirection, long* pCount = nullptr);

// The average over the whole list and the gust: with W > 0 the greatest window average (W ms)
// among the windows that start at least W ms before now, with W = 0 the fastest sample; ties keep
// the earlier one. FALSE for another method or an empty list. *pAvgSpeed is written in every case.
BOOL ComputeWindStatistics(const CSystemTime& now, long method, const std::vector<CWindSample>& list, long windowMs,
                           double* pAvgSpeed, double* pAvgDirection, double* pGustSpeed, double* pGustDirection,
                           BOOL* pGustFound);
