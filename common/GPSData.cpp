#include "common/GPSData.h"

CGPSData::CGPSData()
    : m_ReadingTime(CSystemTime::GetDefaultTime()),
      m_SecondTime(CSystemTime::GetDefaultTime()),
      m_FurtherTime1(CSystemTime::GetDefaultTime()),
      m_FurtherTime2(CSystemTime::GetDefaultTime()),
      m_FurtherTime3(CSystemTime::GetDefaultTime())
{
}

CGPSData::~CGPSData() = default;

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
    m_ReadingTime.SetTime(CSystemTime::GetCurrentTime());
    m_SecondTime.SetTime(CSystemTime::GetDefaultTime());
    m_FurtherTime1.SetTime(CSystemTime::GetDefaultTime());
    m_FurtherTime2.SetTime(CSystemTime::GetDefaultTime());
    m_FurtherTime3.SetTime(CSystemTime::GetDefaultTime());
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
