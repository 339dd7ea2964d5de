/*
 * Keeps one position reading behind the object's own lock, so that a sender and a reader can share
 * it. Set stores status, reading time and position in one step; the second time and the clock
 * triple arrive through their own calls and stay until they are replaced or cleared. Copying and
 * archiving take all their fields under one hold of the lock, while separate getter calls may see
 * values from two different readings. The clock triple counts only while its flag is set.
 */
#include "common/GPSData.h"

CGPSData::CGPSData()
    : m_ReadingTime(CSystemTime::GetDefaultTime()),
      m_SecondTime(CSystemTime::GetDefaultTime()),
      m_SyncSystemTime(CSystemTime::GetDefaultTime()),
      m_SyncExtRtcTime(CSystemTime::GetDefaultTime()),
      m_SyncGpsTime(CSystemTime::GetDefaultTime())
{
}

// The default constructor runs first, so the members exist before the assignment uses them. The
// lock is not copied: each object keeps its own.
CGPSData::CGPSData(const CGPSData& other) : CGPSData() { *this = other; }

CGPSData& CGPSData::operator=(const CGPSData& other)
{
    if (this == &other) return *this;
    // Take a snapshot of the other object under its lock, then store it under ours: never both
    // locks at once, so two copies in opposite directions cannot block each other.
    CSingleLock from(&other.m_Lock, TRUE);
    // The locals carry the values from one lock to the other. Once the other object is released it
    // may change without affecting what is stored here.
    const LONG status = other.m_lStatus;
    const CSystemTime readingTime = other.m_ReadingTime, secondTime = other.m_SecondTime;
    const double longitude = other.m_dLongitude, latitude = other.m_dLatitude, altitude = other.m_dAltitude;
    const CSystemTime syncSystem = other.m_SyncSystemTime, syncExt = other.m_SyncExtRtcTime,
                      syncGps = other.m_SyncGpsTime;
    const BOOL syncSet = other.m_bTimeSyncSet;
    const LONG further = other.m_lFurtherValue;
    from.Unlock();
    CSingleLock lock(&m_Lock, TRUE);
    m_lStatus = status;
    m_ReadingTime.SetTime(readingTime);
    m_SecondTime.SetTime(secondTime);
    m_dLongitude = longitude;
    m_dLatitude = latitude;
    m_dAltitude = altitude;
    m_SyncSystemTime.SetTime(syncSystem);
    m_SyncExtRtcTime.SetTime(syncExt);
    m_SyncGpsTime.SetTime(syncGps);
    m_bTimeSyncSet = syncSet;
    m_lFurtherValue = further;
    return *this;
}

CGPSData::~CGPSData() = default;

// Both branches must keep the same field order, longitude before latitude. The size is 4 + 4 + 16
// + 16 + 3 x 8 = 64 bytes. Loading leaves the clock triple, its flag and the further value as they
// were.
void CGPSData::Serialize(CArchive& ar)
{
    CSingleLock lock(&m_Lock, TRUE);
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << m_lStatus;
        m_ReadingTime.Serialize(ar);
        m_SecondTime.Serialize(ar);
        ar << m_dLongitude << m_dLatitude << m_dAltitude;
    } else {
        // Read into locals first: a short archive leaves the object as it was.
        LONG version = 0;
        LONG status = 0;
        CSystemTime readingTime;
        CSystemTime secondTime;
        double longitude = 0.0;
        double latitude = 0.0;
        double altitude = 0.0;
        // The version must be taken from the archive although nothing tests it; otherwise status
        // would receive its four bytes.
        ar >> version >> status;
        readingTime.Serialize(ar);
        secondTime.Serialize(ar);
        ar >> longitude >> latitude >> altitude;
        m_lStatus = status;
        m_ReadingTime.SetTime(readingTime);
        m_SecondTime.SetTime(secondTime);
        m_dLongitude = longitude;
        m_dLatitude = latitude;
        m_dAltitude = altitude;
    }
}

void CGPSData::Reset()
{
    CSingleLock lock(&m_Lock, TRUE);
    m_lStatus = 0;
    // This is the current time, not the default time, so a reset object differs here from a newly
    // constructed one.
    m_ReadingTime.SetTime(CSystemTime::GetCurrentTime());
    m_SecondTime.SetTime(CSystemTime::GetDefaultTime());
    ClearTimeSync();  // the lock is re-entrant
    m_dLongitude = 0.0;
    m_dLatitude = 0.0;
    m_dAltitude = 0.0;
    m_lFurtherValue = 0;
}

LONG CGPSData::GetStatus()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_lStatus;
}

// Each getter locks for itself. To get status and position from the same reading, copy the object
// and ask the copy.
double CGPSData::GetLatitude()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_dLatitude;
}

double CGPSData::GetLongitude()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_dLongitude;
}

double CGPSData::GetAltitude()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_dAltitude;
}

CSystemTime CGPSData::GetReadingTime()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_ReadingTime;
}

CSystemTime CGPSData::GetSecondTime()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_SecondTime;
}

// Longitude comes before latitude, and swapped arguments would still compile. The second time, the
// clock triple and the further value are left alone.
void CGPSData::Set(LONG status, const CSystemTime& readingTime, double longitude, double latitude, double altitude)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_lStatus = status;
    m_ReadingTime.SetTime(readingTime);
    m_dLongitude = longitude;
    m_dLatitude = latitude;
    m_dAltitude = altitude;
}

void CGPSData::SetSecondTime(const CSystemTime& time)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_SecondTime.SetTime(time);
}

void CGPSData::SetTimeSync(const CSystemTime& systemTime, const CSystemTime& extRtcTime, const CSystemTime& gpsTime)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_SyncSystemTime.SetTime(systemTime);
    m_SyncExtRtcTime.SetTime(extRtcTime);
    m_SyncGpsTime.SetTime(gpsTime);
    // Set under the same lock as the times, so GetTimeSync cannot see a half-stored triple.
    m_bTimeSyncSet = TRUE;
}

BOOL CGPSData::GetTimeSync(CSystemTime* pSystemTime, CSystemTime* pExtRtcTime, CSystemTime* pGpsTime)
{
    CSingleLock lock(&m_Lock, TRUE);
    if (!m_bTimeSyncSet) return FALSE;
    if (pSystemTime != nullptr) pSystemTime->SetTime(m_SyncSystemTime);
    if (pExtRtcTime != nullptr) pExtRtcTime->SetTime(m_SyncExtRtcTime);
    if (pGpsTime != nullptr) pGpsTime->SetTime(m_SyncGpsTime);
    return TRUE;
}

void CGPSData::ClearTimeSync()
{
    CSingleLock lock(&m_Lock, TRUE);
    m_SyncSystemTime.SetTime(CSystemTime::GetDefaultTime());
    m_SyncExtRtcTime.SetTime(CSystemTime::GetDefaultTime());
    m_SyncGpsTime.SetTime(CSystemTime::GetDefaultTime());
    m_bTimeSyncSet = FALSE;
}
