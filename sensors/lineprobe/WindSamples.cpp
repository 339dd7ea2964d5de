/*
 * Turns wind readings into averages and gusts. A reading becomes a CWindSample, which fixes its
 * unit vector once; the buffer holds samples up to its capacity, and CollectSamples appends them
 * to a caller's list of the kind the statistics functions take. Those functions work on that list
 * alone and need no lock, whereas the buffer and each input slot guard their own fields.
 * Directions are averaged as vectors, because a plain mean of 350 and 10 degrees would give 180
 * instead of 0.
 */
#include "sensors/lineprobe/WindSamples.h"

#include <cmath>

namespace {

const double kWindPi = 4.0 * std::atan(1.0);

LONGLONG WindEpochMs(const CSystemTime& time) { return time.DiffMs(CSystemTime::GetDefaultTime()); }

bool ValidWindMethod(long method) { return method == WIND_AVERAGE_TRUE_VECTOR || method == WIND_AVERAGE_SCALAR; }

}  // namespace

// NaN and infinities become 0, so the result is finite and in range for whatever comes in. 725
// gives 5 and -30 gives 330.
double NormaliseWindDirection(double degrees) {
    if (!std::isfinite(degrees)) return 0.0;
    // fmod first, so a huge value does not loop for ever; then the same steps as one by one.
    if (degrees >= 360.0 || degrees < 0.0) degrees = std::fmod(degrees, 360.0);
    while (degrees >= 360.0) degrees -= 360.0;
    while (degrees < 0.0) degrees += 360.0;
    // -1e-20 + 360 rounds to 360.
    if (degrees >= 360.0) degrees = 0.0;
    return degrees;
}

double DirectionFromComponents(double x, double y) {
    if (x == 0.0) {
        if (y > 0.0) return 90.0;
        if (y < 0.0) return 270.0;
        return 0.0;
    }
    // atan only yields -90 to 90 degrees, so vectors with negative x need the half turn: (-1, -1)
    // gives 45 + 180 = 225. For (1, -1) the -45 is normalised to 315.
    double a = std::atan(y / x) * 180.0 / kWindPi;
    if (x < 0.0) a += 180.0;
    return NormaliseWindDirection(a);
}

// A speed that is not finite is stored as 0, since a single NaN would spoil each sum it enters.
// The unit vector comes from the normalised direction, so it matches what GetDirection returns.
CWindSample::CWindSample(double speed, double direction, const CSystemTime& time)
    : m_Time(time), m_llMs(WindEpochMs(time)), m_dSpeed(std::isfinite(speed) ? speed : 0.0) {
    m_dDirection = NormaliseWindDirection(direction);
    const double radians = m_dDirection * kWindPi * (1.0 / 180.0);
    m_dUnitX = std::cos(radians);
    m_dUnitY = std::sin(radians);
}

// ---------------------------------------------------------------------------------------------

CInputParameterSlot::CInputParameterSlot()
    : m_strSourceSensorID("0"), m_lParameterIndex(-1), m_lRefreshRate(2),
      m_DeliveryTime(CSystemTime::GetDefaultTime()), m_fValue(0.0f) {}

void CInputParameterSlot::Configure(const CString& sourceSensorID, long parameterIndex, long refreshRateSeconds) {
    CSingleLock lock(&m_Lock, TRUE);
    m_strSourceSensorID = sourceSensorID;
    m_lParameterIndex = parameterIndex;
    m_lRefreshRate = refreshRateSeconds;
}

void CInputParameterSlot::SetValue(float value, const CSystemTime& time) {
    CSingleLock lock(&m_Lock, TRUE);
    m_fValue = value;
    m_DeliveryTime = time;
}

BOOL CInputParameterSlot::GetValue(float* pValue, const CSystemTime& now) {
    CSingleLock lock(&m_Lock, TRUE);
    // ID and index are read under one lock, so they belong to the same Configure call.
    const BOOL configured = m_strSourceSensorID != "0" && m_lParameterIndex >= 0;
    if (!configured) {
        if (pValue != nullptr) *pValue = 0.0f;
        return TRUE;
    }
    if (pValue != nullptr) *pValue = m_fValue;
    // With a refresh rate of 2 an age of 2000 ms is still fresh and 2001 ms is not. A delivery
    // time later than now gives a negative age and counts as fresh. The cast comes before the
    // multiplication, so a large rate cannot overflow a 32-bit long.
    return now.DiffMs(m_DeliveryTime) <= static_cast<LONGLONG>(m_lRefreshRate) * 1000 ? TRUE : FALSE;
}

BOOL CInputParameterSlot::IsConfigured() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_strSourceSensorID != "0" && m_lParameterIndex >= 0 ? TRUE : FALSE;
}

CString CInputParameterSlot::GetSourceSensorID() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_strSourceSensorID;
}

long CInputParameterSlot::GetParameterIndex() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_lParameterIndex;
}

// ---------------------------------------------------------------------------------------------

void CWindSampleBuffer::SetCapacity(long capacity) {
    CSingleLock lock(&m_Lock, TRUE);
    if (capacity < 1) capacity = 1;
    if (capacity > kMaxCapacity) capacity = kMaxCapacity;
    // Shrinking takes effect at once: ten samples with a new capacity of 4 leave the four newest.
    m_lCapacity = capacity;
    while (static_cast<long>(m_Samples.size()) > m_lCapacity) m_Samples.pop_front();
}

long CWindSampleBuffer::GetCapacity() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_lCapacity;
}

void CWindSampleBuffer::AddSample(const CWindSample& sample) {
    CSingleLock lock(&m_Lock, TRUE);
    // Trimming after the append keeps the new sample, as the capacity is at least 1.
    m_Samples.push_back(sample);
    while (static_cast<long>(m_Samples.size()) > m_lCapacity) m_Samples.pop_front();
}

void CWindSampleBuffer::ClearSamples() {
    CSingleLock lock(&m_Lock, TRUE);
    m_Samples.clear();
}

long CWindSampleBuffer::GetCount() {
    CSingleLock lock(&m_Lock, TRUE);
    return static_cast<long>(m_Samples.size());
}

// Appends to the list without clearing it. With a positive period the samples stay in the buffer,
// so a later call can return them again; a sample exactly periodMs old is kept. A negative period
// acts like 0.
void CWindSampleBuffer::CollectSamples(long periodMs, const CSystemTime& now, std::vector<CWindSample>* pList) {
    if (pList == nullptr) return;
    CSingleLock lock(&m_Lock, TRUE);
    if (periodMs > 0) {
        const LONGLONG nowMs = WindEpochMs(now);
        while (!m_Samples.empty() && nowMs - m_Samples.front().GetMs() > periodMs) m_Samples.pop_front();
        pList->insert(pList->end(), m_Samples.begin(), m_Samples.end());
    } else {
        pList->insert(pList->end(), m_Samples.begin(), m_Samples.end());
        m_Samples.clear();
    }
}

// ---------------------------------------------------------------------------------------------

BOOL ComputeWindowAverage(long method, long windowMs, const std::vector<CWindSample>& list, size_t start,
                          double* pSpeed, double* pDirection, long* pCount) {
    double speed = 0.0, direction = 0.0;
    long count = 0;
    BOOL result = FALSE;
    if (ValidWindMethod(method) && start < list.size()) {
        // The window is measured from the start sample, both ends included: with 3000 ms and
        // samples at 0, 1000, 3000 and 4000 ms, the first three count.
        const LONGLONG first = list[start].GetMs();
        double sumX = 0.0, sumY = 0.0, speedSum = 0.0;
        for (size_t i = start; i < list.size() && list[i].GetMs() - first <= windowMs; ++i) {
            if (method == WIND_AVERAGE_TRUE_VECTOR) {
                sumX += list[i].GetX();
                sumY += list[i].GetY();
            } else {
                sumX += list[i].GetUnitX();
                sumY += list[i].GetUnitY();
                speedSum += list[i].GetSpeed();
            }
            ++count;
        }
        // A single sample is no average, so the result is FALSE, yet the count of 1 is still
        // reported.
        if (count > 1) {
            const double w = 1.0 / static_cast<double>(count);
            const double x = sumX * w, y = sumY * w;
            // Speeds of 10 at 0 and at 90 degrees give x = y = 5. The true-vector speed is then
            // about 7.07, the scalar speed 10, and the direction 45 in both cases.
            speed = method == WIND_AVERAGE_TRUE_VECTOR ? std::sqrt(x * x + y * y) : speedSum * w;
            direction = DirectionFromComponents(x, y);
            result = TRUE;
        }
    }
    if (pSpeed != nullptr) *pSpeed = result ? speed : 0.0;
    if (pDirection != nullptr) *pDirection = result ? direction : 0.0;
    if (pCount != nullptr) *pCount = count;
    return result;
}

// TRUE means that the average is valid; whether a gust was found is told by *pGustFound alone, as
// no window may be old or full enough.
BOOL ComputeWindStatistics(const CSystemTime& now, long method, const std::vector<CWindSample>& list, long windowMs,
                           double* pAvgSpeed, double* pAvgDirection, double* pGustSpeed, double* pGustDirection,
                           BOOL* pGustFound) {
    double gustSpeed = 0.0, gustDirection = 0.0;
    BOOL gustFound = FALSE;
    // Each exit goes through here, so the gust outputs are written on failure too, as 0, 0 and
    // FALSE.
    auto finish = [&](BOOL result) {
        if (pGustSpeed != nullptr) *pGustSpeed = gustSpeed;
        if (pGustDirection != nullptr) *pGustDirection = gustDirection;
        if (pGustFound != nullptr) *pGustFound = gustFound;
        return result;
    };
    const size_t n = list.size();
    if (!ValidWindMethod(method) || n < 1) return finish(FALSE);
    const double share = 1.0 / static_cast<double>(n);
    double sumX = 0.0, sumY = 0.0, avgSpeed = 0.0;
    for (const CWindSample& s : list) {
        if (method == WIND_AVERAGE_TRUE_VECTOR) {
            sumX += share * s.GetX();
            sumY += share * s.GetY();
        } else {
            sumX += share * s.GetUnitX();
            sumY += share * s.GetUnitY();
            avgSpeed += share * s.GetSpeed();
        }
    }
    if (method == WIND_AVERAGE_TRUE_VECTOR) avgSpeed = std::sqrt(sumX * sumX + sumY * sumY);
    if (pAvgSpeed != nullptr) *pAvgSpeed = avgSpeed;
    if (pAvgDirection != nullptr) *pAvgDirection = DirectionFromComponents(sumX, sumY);

    if (windowMs <= 0) {
        for (const CWindSample& s : list) {
            // Testing gustFound first lets a list of calm samples, all with speed 0, still yield a
            // gust.
            if (!gustFound || s.GetSpeed() > gustSpeed) {
                gustSpeed = s.GetSpeed();
                gustDirection = s.GetDirection();
                gustFound = TRUE;
            }
        }
        return finish(TRUE);
    }

    const LONGLONG nowMs = now.DiffMs(CSystemTime::GetDefaultTime());
    bool ordered = true;
    // The linear search below needs times that never decrease; equal times are fine.
    for (size_t i = 1; i < n && ordered; ++i) ordered = list[i].GetMs() >= list[i - 1].GetMs();
    if (!ordered) {
        // Times that go back (a clock adjusted meanwhile): each window scanned on its own.
        for (size_t i = 0; i < n; ++i) {
            // A window counts only once its full length has passed: with now at 10000 ms and a
            // window of 3000 ms, a start at 7000 is used and one at 7001 is skipped.
            if (nowMs - list[i].GetMs() < windowMs) continue;
            double speed = 0.0, direction = 0.0;
            if (ComputeWindowAverage(method, windowMs, list, i, &speed, &direction) && (!gustFound || speed > gustSpeed)) {
                gustSpeed = speed;
                gustDirection = direction;
                gustFound = TRUE;
            }
        }
        return finish(TRUE);
    }
    // Times in order: every window [i, end) is a difference of running sums, and its end only
    // moves forward, so the whole search is linear in the number of samples.
    std::vector<double> px(n + 1, 0.0), py(n + 1, 0.0), ps(n + 1, 0.0);
    // Entry k holds the sum of the first k samples. Speeds 4, 6 and 8 give 0, 4, 10 and 18, so the
    // window of the last two sums to 18 - 4 = 14 and averages 7.
    for (size_t i = 0; i < n; ++i) {
        const CWindSample& s = list[i];
        const bool vector = method == WIND_AVERAGE_TRUE_VECTOR;
        px[i + 1] = px[i] + (vector ? s.GetX() : s.GetUnitX());
        py[i + 1] = py[i] + (vector ? s.GetY() : s.GetUnitY());
        ps[i + 1] = ps[i] + s.GetSpeed();
    }
    size_t end = 0;
    for (size_t i = 0; i < n; ++i) {
        if (end < i) end = i;
        while (end < n && list[end].GetMs() - list[i].GetMs() <= windowMs) ++end;
        if (nowMs - list[i].GetMs() < windowMs) continue;
        const size_t count = end - i;
        // The same rule as in ComputeWindowAverage, so both searches ignore windows of one sample.
        if (count <= 1) continue;
        const double w = 1.0 / static_cast<double>(count);
        const double x = (px[end] - px[i]) * w, y = (py[end] - py[i]) * w;
        const double speed = method == WIND_AVERAGE_TRUE_VECTOR ? std::sqrt(x * x + y * y) : (ps[end] - ps[i]) * w;
        // The strict comparison keeps the earlier of two equal gusts, and the direction is
        // computed only for a new maximum.
        if (!gustFound || speed > gustSpeed) {
            gustSpeed = speed;
            gustDirection = DirectionFromComponents(x, y);
            gustFound = TRUE;
        }
    }
    return finish(TRUE);
}
