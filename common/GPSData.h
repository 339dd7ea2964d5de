// CGPSData: one GPS reading, handed from the modem manager's GPS receiver to the sensor manager
// (ISensorManager::DeliverGPSData) as a VARClass object. The sensor manager keeps the last one and
// puts its position into the system parameters of the next group record, then resets it so that a
// reading is used once.
//
// Archive form (64 bytes): LONG version 1 (ignored when read); LONG status; reading time (16
// bytes); second time (16 bytes); longitude, latitude, altitude (8-byte doubles). The time-sync
// triple and the further long are neither written nor read. Every operation holds the object's lock.
//
// The time-sync triple: when the sentence carrying date and time arrived, the receiver notes the
// system time, the external real-time clock's time and the GPS (UTC) time of the sentence together;
// the modem manager compares the clocks with them. A flag says whether the three are set.
#pragma once

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/threads/critsec.h"
#include "platform/types/wintypes.h"

class CGPSData {
public:
    // Status set by the sender.
    enum : LONG {
        STATUS_VALID = 1,        // the receiver was read
        STATUS_READ_FAILED = 2,  // reading the receiver failed
        STATUS_NO_FIX = 3,       // the receiver reported no position fix
    };
    // The size of the archive form.
    static constexpr size_t kArchiveBytes = 64;

    // Status 0, positions 0.0, every time the default time, further value 0.
    CGPSData();
    virtual ~CGPSData();
    // Copies every field (the triple and its flag too) under both objects' locks.
    CGPSData(const CGPSData& other);
    CGPSData& operator=(const CGPSData& other);

    virtual void Serialize(CArchive& ar);

    // Status 0, reading time now (UTC), the other times the default time, positions 0.0, further
    // value 0, the time-sync triple unset.
    void Reset();

    LONG GetStatus();
    double GetLatitude();
    double GetLongitude();
    double GetAltitude();
    CSystemTime GetReadingTime();
    CSystemTime GetSecondTime();
    // The sender's side.
    void Set(LONG status, const CSystemTime& readingTime, double longitude, double latitude, double altitude);
    void SetSecondTime(const CSystemTime& time);

    // The time-sync triple: sets the three times and marks them set.
    void SetTimeSync(const CSystemTime& systemTime, const CSystemTime& extRtcTime, const CSystemTime& gpsTime);
    // FALSE (outputs untouched) while the triple is unset; else the three times. NULL outputs are
    // skipped.
    BOOL GetTimeSync(CSystemTime* pSystemTime, CSystemTime* pExtRtcTime, CSystemTime* pGpsTime);
    // Forgets the triple: the default time in all three, unset.
    void ClearTimeSync();

private:
    mutable CCriticalSection m_Lock;
    LONG m_lStatus = 0;
    CSystemTime m_ReadingTime;
    CSystemTime m_SecondTime;
    double m_dLongitude = 0.0;
    double m_dLatitude = 0.0;
    double m_dAltitude = 0.0;
    CSystemTime m_SyncSystemTime;
    CSystemTime m_SyncExtRtcTime;
    CSystemTime m_SyncGpsTime;
    BOOL m_bTimeSyncSet = FALSE;
    LONG m_lFurtherValue = 0;
};
