// The group records the sensor manager fills while its recording groups run.
//
// CCollectingGroupDataValues is the record of one group under collection: the values of the group
// record (CGroupDataValues, with its values lock), the sensors that were asked for a measurement
// and have not answered yet (the pending sensors, each with its time-out and the tick count at
// which it was asked), whether the group's recording session is active, the start time of the
// record being collected, and the record lock, which the sensor manager holds around one whole
// collection, end or polling pass of the record.
//
// Lock order: the record lock first, the values lock second. Queries take the values lock only.
// The walk over the pending sensors (GetFirstPendingPosition, GetNextPendingSensor) is safe only
// while the caller holds the record lock, since every change of the pending sensors takes it.
//
// CCollectingGroupArray holds one record per recording group, indexed like the groups.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// One sensor still awaited: its ID, how long it may take (ms) and the tick count when it was asked.
class CPendingSensor {
public:
    CPendingSensor(const CString& sensorID, LONG timeoutMs, DWORD startTick)
        : m_strSensorID(sensorID), m_lTimeout(timeoutMs), m_dwStartTick(startTick) {}
    virtual ~CPendingSensor() = default;

    const CString& GetSensorID() const { return m_strSensorID; }
    LONG GetTimeout() const { return m_lTimeout; }
    DWORD GetStartTick() const { return m_dwStartTick; }
    // TRUE when nowTick - start tick, taken as a signed 32-bit difference, exceeds the time-out:
    // right across the wrap-around of the 32-bit tick count.
    BOOL HasTimedOut(DWORD nowTick) const {
        return static_cast<LONG>(nowTick - m_dwStartTick) > m_lTimeout ? TRUE : FALSE;
    }

private:
    CString m_strSensorID;
    LONG m_lTimeout;
    DWORD m_dwStartTick;
};

class CCollectingGroupDataValues : public CGroupDataValues {
public:
    // A position in the walk over the pending sensors; kNoPosition after the last.
    using POSITION = int;
    static constexpr POSITION kNoPosition = -1;

    CCollectingGroupDataValues();
    ~CCollectingGroupDataValues() override;

    BOOL IsActive();
    // TRUE when the record is active and at least one sensor is pending.
    BOOL HasPendingSensors();
    int GetPendingCount();

    // An entry that exists for the ID is replaced by a new one (this time-out, the current tick).
    void AddPendingSensor(const CString& sensorID, LONG timeoutMs);
    // TRUE when the ID was pending.
    BOOL RemovePendingSensor(const CString& sensorID);
    void RemoveAllPendingSensors();
    // The walk in the map's order (the order in which the sensors were made pending).
    POSITION GetFirstPendingPosition();
    CPendingSensor* GetNextPendingSensor(POSITION& position);

    // Start time := startTime, record number 0, values and pending sensors removed, active.
    void StartSession(CSystemTime startTime);
    // Record time := the current start time, start time := startTime, values, system parameters
    // and pending sensors removed, status 0, record number + 1.
    void StartNewRecord(CSystemTime startTime);
    // Record number 0, inactive, values, system parameters and pending sensors removed.
    void EndSession();

    CSystemTime GetStartTime();

    void Lock() { m_RecordLock.Lock(); }
    void Unlock() { m_RecordLock.Unlock(); }
    CCriticalSection& GetRecordLock() { return m_RecordLock; }

private:
    void RemovePendingLocked();

    CCriticalSection m_RecordLock;
    // The pending sensors in the order they were made pending, with an index by ID. A removed
    // entry leaves a NULL slot that the walk skips; the slots are compacted when nothing is pending.
    std::vector<std::unique_ptr<CPendingSensor>> m_Pending;
    std::unordered_map<CString, size_t> m_PendingIndex;
    BOOL m_bActive = FALSE;
    CSystemTime m_StartTime;
};

// The records of all recording groups, owned, indexed by group index.
class CCollectingGroupArray {
public:
    CCollectingGroupArray() = default;
    ~CCollectingGroupArray() { RemoveAll(); }
    CCollectingGroupArray(const CCollectingGroupArray&) = delete;
    CCollectingGroupArray& operator=(const CCollectingGroupArray&) = delete;

    // Takes ownership; the record's index.
    int Add(CCollectingGroupDataValues* pRecord);
    int GetCount() const { return static_cast<int>(m_Records.size()); }
    // NULL for an index outside 0..count-1.
    CCollectingGroupDataValues* GetAt(int index) const;
    BOOL AnyHasPendingSensors() const;
    BOOL AnyActive() const;
    void RemoveAll() { m_Records.clear(); }

private:
    std::vector<std::unique_ptr<CCollectingGroupDataValues>> m_Records;
};
