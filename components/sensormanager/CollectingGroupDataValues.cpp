/*
 * Tracks one group's awaited sensors in a vector of slots and a map from sensor ID to slot number,
 * so removal by ID is direct while a walk by position keeps the order of asking. Adding appends a
 * slot and removing empties one, and the session methods clear both containers together with the
 * collected values. StartSession activates the record, StartNewRecord moves it on to the next
 * number, and EndSession deactivates it. The array at the end owns the records and asks each in
 * turn for its state.
 */
#include "components/sensormanager/CollectingGroupDataValues.h"

#include "platform/device/device.h"

CCollectingGroupDataValues::CCollectingGroupDataValues() = default;

CCollectingGroupDataValues::~CCollectingGroupDataValues()
{
    // Both locks are locals, so they are released at the end of the body, before the members,
    // m_RecordLock among them, are destroyed.
    CSingleLock record(&m_RecordLock, TRUE);
    CSingleLock values(&GetLock(), TRUE);
    RemovePendingLocked();
}

BOOL CCollectingGroupDataValues::IsActive()
{
    CSingleLock values(&GetLock(), TRUE);
    return m_bActive;
}

BOOL CCollectingGroupDataValues::HasPendingSensors()
{
    CSingleLock values(&GetLock(), TRUE);
    // Flag and index are read under one lock, so the answer cannot mix two states.
    return m_bActive && !m_PendingIndex.empty() ? TRUE : FALSE;
}

int CCollectingGroupDataValues::GetPendingCount()
{
    CSingleLock values(&GetLock(), TRUE);
    // The index is counted, not the slots: after A, B and C are added and B is removed there are 3
    // slots but 2 pending sensors.
    return static_cast<int>(m_PendingIndex.size());
}

void CCollectingGroupDataValues::AddPendingSensor(const CString& sensorID, LONG timeoutMs)
{
    CSingleLock record(&m_RecordLock, TRUE);
    CSingleLock values(&GetLock(), TRUE);
    auto it = m_PendingIndex.find(sensorID);
    // A sensor asked again moves to the back: A, B, then A again leaves the slots NULL, B, A with
    // A at 2. Emplace would not overwrite an existing key, so the old index entry has to go first.
    if (it != m_PendingIndex.end()) {
        m_Pending[it->second].reset();
        m_PendingIndex.erase(it);
    }
    m_Pending.push_back(std::make_unique<CPendingSensor>(sensorID, timeoutMs, GetTickCount()));
    m_PendingIndex.emplace(sensorID, m_Pending.size() - 1);
}

BOOL CCollectingGroupDataValues::RemovePendingSensor(const CString& sensorID)
{
    CSingleLock record(&m_RecordLock, TRUE);
    CSingleLock values(&GetLock(), TRUE);
    auto it = m_PendingIndex.find(sensorID);
    if (it == m_PendingIndex.end()) return FALSE;
    // Deletes the entry, so a pointer the walk returned for this sensor is invalid from here on.
    m_Pending[it->second].reset();
    m_PendingIndex.erase(it);
    // The slots are compacted only when none is left: a walk in progress keeps its positions.
    if (m_PendingIndex.empty()) m_Pending.clear();
    return TRUE;
}

void CCollectingGroupDataValues::RemoveAllPendingSensors()
{
    CSingleLock record(&m_RecordLock, TRUE);
    CSingleLock values(&GetLock(), TRUE);
    RemovePendingLocked();
}

void CCollectingGroupDataValues::RemovePendingLocked()
{
    // The caller holds both locks. The two containers are emptied together because the index
    // stores slot numbers of the vector.
    m_PendingIndex.clear();
    m_Pending.clear();
}

CCollectingGroupDataValues::POSITION CCollectingGroupDataValues::GetFirstPendingPosition()
{
    CSingleLock values(&GetLock(), TRUE);
    for (size_t i = 0; i < m_Pending.size(); ++i)
        if (m_Pending[i]) return static_cast<POSITION>(i);
    return kNoPosition;
}

CPendingSensor* CCollectingGroupDataValues::GetNextPendingSensor(POSITION& position)
{
    CSingleLock values(&GetLock(), TRUE);
    if (position < 0 || static_cast<size_t>(position) >= m_Pending.size()) {
        position = kNoPosition;
        return nullptr;
    }
    // The list keeps ownership of the returned entry. The next position is worked out before
    // returning, so the caller can remove this sensor and still go on.
    CPendingSensor* pEntry = m_Pending[position].get();
    POSITION next = kNoPosition;
    for (size_t i = static_cast<size_t>(position) + 1; i < m_Pending.size(); ++i) {
        if (m_Pending[i]) {
            next = static_cast<POSITION>(i);
            break;
        }
    }
    position = next;
    return pEntry;
}

void CCollectingGroupDataValues::StartSession(CSystemTime startTime)
{
    CSingleLock record(&m_RecordLock, TRUE);
    CSingleLock values(&GetLock(), TRUE);
    m_StartTime.SetTime(startTime);
    SetRecordNumber(0);
    RemoveAll();
    RemovePendingLocked();
    m_bActive = TRUE;
}

void CCollectingGroupDataValues::StartNewRecord(CSystemTime startTime)
{
    CSingleLock record(&m_RecordLock, TRUE);
    CSingleLock values(&GetLock(), TRUE);
    // Must come before m_StartTime is overwritten: with a start time of 10:00 and a new one of
    // 10:05, the record is stamped 10:00 and 10:05 is kept for the next call.
    SetTimeStamp(m_StartTime);
    m_StartTime.SetTime(startTime);
    RemoveAll();
    DeleteSystemParameters();
    RemovePendingLocked();
    SetStatus(0);
    SetRecordNumber(GetRecordNumber() + 1);
}

void CCollectingGroupDataValues::EndSession()
{
    CSingleLock record(&m_RecordLock, TRUE);
    CSingleLock values(&GetLock(), TRUE);
    SetRecordNumber(0);
    m_bActive = FALSE;
    RemoveAll();
    DeleteSystemParameters();
    RemovePendingLocked();
}

CSystemTime CCollectingGroupDataValues::GetStartTime()
{
    CSingleLock values(&GetLock(), TRUE);
    // The copy is made before the lock is released, so a concurrent start cannot change it
    // half-way.
    return m_StartTime;
}

// ---------------------------------------------------------------------------------------------

int CCollectingGroupArray::Add(CCollectingGroupDataValues* pRecord)
{
    // A NULL record is accepted and takes up an index, which is why the loops below test each
    // pointer.
    m_Records.emplace_back(pRecord);
    return GetCount() - 1;
}

CCollectingGroupDataValues* CCollectingGroupArray::GetAt(int index) const
{
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_Records[index].get();
}

BOOL CCollectingGroupArray::AnyHasPendingSensors() const
{
    // Each record is locked only for its own query, so the result is no snapshot of all the
    // records at one moment.
    for (const auto& record : m_Records)
        if (record && record->HasPendingSensors()) return TRUE;
    return FALSE;
}

BOOL CCollectingGroupArray::AnyActive() const
{
    for (const auto& record : m_Records)
        if (record && record->IsActive()) return TRUE;
    return FALSE;
}
