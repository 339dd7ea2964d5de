/*
 * Holds status figures and moves them through a CArchive, where each Serialize must read fields in
 * exactly the order it writes them. The channel counters are shared between threads and guarded by
 * one lock, while the other classes take no lock, so their callers must arrange exclusion. The
 * drive classes split the work: a subclass's Update fills the kB figures, and the base class
 * derives the status from them on request.
 */
#include "common/ComponentStatus.h"

#include "common/ObjectArrayArchive.h"
#include "platform/files/files.h"

// ---- CComComponentStatus ----

CComComponentStatus::CComComponentStatus() : m_Time(CSystemTime::GetDefaultTime()) {}

CComComponentStatus::CComComponentStatus(const CString& name, LONG status, LONG value, const CSystemTime& time)
    : m_strName(name), m_lStatus(status), m_lValue(value), m_Time(time)
{
}

CComComponentStatus::~CComComponentStatus() = default;

void CComComponentStatus::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_strName << m_lStatus << m_lValue;
    } else {
        ar >> m_strName >> m_lStatus >> m_lValue;
    }
    // One call serves both directions and keeps the time last in the archive form.
    m_Time.Serialize(ar);
}

// ---- CChannelStatistics ----

CChannelStatistics::CChannelStatistics()
{
    Reset();
}

CChannelStatistics::~CChannelStatistics() = default;

void CChannelStatistics::Reset()
{
    // Held over the start time and all counters, so a Serialize on another thread archives the old
    // set or the new one, not a mixture.
    CSingleLock lock(&m_Lock, TRUE);
    m_StartTime = CSystemTime::GetCurrentTime();
    // All eighteen counters, the transmit dropped bytes included.
    m_llReceivedBytes = 0;
    m_llTransmittedBytes = 0;
    m_llCompressedBytes = 0;
    m_llCompressedTransmitted = 0;
    m_llFailedToTransmitBytes = 0;
    m_lReceivedFrames = 0;
    m_lFramingErrors = 0;
    m_lSystemReceived = 0;
    m_lXmlReceived = 0;
    m_lCompressedReceived = 0;
    m_lFtpReceived = 0;
    m_lTestCalibReceived = 0;
    m_lRetransRequests = 0;
    m_lTimesyncReceived = 0;
    m_lPingReceived = 0;
    m_lRetransTransmitted = 0;
    m_lRetransFailures = 0;
    m_llTransmitDroppedBytes = 0;
}

CSystemTime CChannelStatistics::GetStartTime()
{
    CSingleLock lock(&m_Lock, TRUE);
    // The copy is made before the lock is released; a reference would be read unprotected.
    return m_StartTime;
}

void CChannelStatistics::Serialize(CArchive& ar)
{
    CSingleLock lock(&m_Lock, TRUE);
    if (ar.IsStoring()) {
        // The cast fixes the width written, which must match the LONG read back when loading.
        ar << static_cast<LONG>(1);
        m_StartTime.Serialize(ar);
        ar << m_llReceivedBytes << m_llTransmittedBytes << m_llCompressedBytes << m_llCompressedTransmitted
           << m_llFailedToTransmitBytes;
        ar << m_lReceivedFrames << m_lFramingErrors << m_lSystemReceived << m_lXmlReceived << m_lCompressedReceived
           << m_lFtpReceived << m_lTestCalibReceived << m_lRetransRequests << m_lTimesyncReceived << m_lPingReceived
           << m_lRetransTransmitted << m_lRetransFailures;
        ar << m_llTransmitDroppedBytes;
    } else {
        LONG version = 0;
        ar >> version;
        m_StartTime.Serialize(ar);
        ar >> m_llReceivedBytes >> m_llTransmittedBytes >> m_llCompressedBytes >> m_llCompressedTransmitted >>
            m_llFailedToTransmitBytes;
        ar >> m_lReceivedFrames >> m_lFramingErrors >> m_lSystemReceived >> m_lXmlReceived >> m_lCompressedReceived >>
            m_lFtpReceived >> m_lTestCalibReceived >> m_lRetransRequests >> m_lTimesyncReceived >> m_lPingReceived >>
            m_lRetransTransmitted >> m_lRetransFailures;
        ar >> m_llTransmitDroppedBytes;
    }
}

// ---- CConnectionStatusEntry ----

CConnectionStatusEntry::CConnectionStatusEntry() = default;

CConnectionStatusEntry::CConnectionStatusEntry(LONG channel, const CString& name, LONG state, LONG master)
    : m_strName(name), m_lState(state), m_lMaster(master), m_lChannel(channel)
{
}

CConnectionStatusEntry::~CConnectionStatusEntry() = default;

void CConnectionStatusEntry::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        ar << m_lChannel << m_strName << m_lState << m_lMaster;
    else
        ar >> m_lChannel >> m_strName >> m_lState >> m_lMaster;
}

// ---- CConnectionStatus ----

CConnectionStatus::CConnectionStatus() = default;

CConnectionStatus::~CConnectionStatus() = default;

int CConnectionStatus::AddEntry(CConnectionStatusEntry* pEntry)
{
    // The list deletes the entry from now on, so the caller must not delete it or add the same
    // pointer twice.
    m_Entries.emplace_back(pEntry);
    return GetCount() - 1;
}

void CConnectionStatus::RemoveAll()
{
    m_Entries.clear();
}

CConnectionStatusEntry* CConnectionStatus::GetAt(int index) const
{
    // The list keeps ownership: the pointer dies with RemoveAll or a load. NULL can also mean an
    // absent entry at a valid index.
    return index >= 0 && index < GetCount() ? m_Entries[index].get() : nullptr;
}

void CConnectionStatus::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreObjectArray(ar, m_Entries);
    else
        LoadObjectArray(ar, m_Entries, 13);  // three LONGs and a one-byte empty string
}

// ---- CSDDriveData ----

CSDDriveData::CSDDriveData(LONG limit, LONG reserve) : m_lLimit(limit), m_lReserve(reserve) {}

CSDDriveData::~CSDDriveData() = default;

BOOL CSDDriveData::SetLowLimit(LONG limitKb) {
    const BOOL changed = limitKb != m_lLimit ? TRUE : FALSE;
    m_lLimit = limitKb;
    return changed;
}

LONG CSDDriveData::GetStatus() const {
    // Validity comes first, since a failed query also zeroes the available amount and would
    // otherwise read as full. With limit 10000 and reserve 500, 500 kB available gives 3, 10500
    // gives 2 (exactly at the limit still counts as low) and 10501 gives 0.
    if (m_lValid == 0) return 1;
    const LONG available = GetAvailableAboveReserve();
    if (available == 0) return 3;
    return available > m_lLimit ? 0 : 2;
}

void CSDDriveData::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_lAvailable << m_lTotal << m_lFree << m_lValid << m_lLimit << m_lReserve;
    } else {
        ar >> m_lAvailable >> m_lTotal >> m_lFree >> m_lValid >> m_lLimit >> m_lReserve;
        // Set by loading only; a later Update leaves it TRUE.
        m_bLoaded = TRUE;
    }
}

LONG CSDDriveData::GetAvailableAboveReserve() const
{
    // Computed in 64 bits because a negative reserve would push the difference beyond a LONG; the
    // result is capped below.
    const LONGLONG available = m_lAvailable > 0 ? m_lAvailable : 0;
    if (available <= m_lReserve) return 0;
    const LONGLONG above = available - m_lReserve;
    return above > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(above);
}

LONG CSDDriveData::BytesToKb(ULONGLONG bytes)
{
    // Rounds down, so 2047 bytes give 1 kB. From 2 TiB upwards the result stays at 2147483647.
    const ULONGLONG kb = bytes / 1024;
    return kb > 0x7FFFFFFFULL ? 0x7FFFFFFF : static_cast<LONG>(kb);
}

// ---- CSDCardDriveData ----

CSDCardDriveData::CSDCardDriveData() : CSDDriveData(10000, 500) {}

BOOL CSDCardDriveData::Update()
{
    ULARGE_INTEGER available, total, free;
    // The old values are saved before they are overwritten, as the result depends on comparing
    // them.
    const LONG wasValid = m_lValid;
    const LONG wasAvailable = m_lAvailable;
    if (!GetDiskFreeSpaceEx("\\SD Card", &available, &total, &free)) {
        m_lAvailable = 0;
        m_lTotal = 0;
        m_lFree = 0;
        m_lValid = 0;
        // Only the first of several failing queries in a row reports a change, because the valid
        // flag is already 0 at the next one.
        return wasValid != 0 ? TRUE : FALSE;
    }
    m_lAvailable = BytesToKb(available.QuadPart);
    m_lTotal = BytesToKb(total.QuadPart);
    m_lFree = BytesToKb(free.QuadPart);
    m_lValid = 1;
    // The first successful query reports a change even when the card has no space left, since
    // validity goes from 0 to 1. A difference in total or free alone is not reported.
    return wasValid != m_lValid || wasAvailable != m_lAvailable ? TRUE : FALSE;
}

// ---- CRAMDriveData ----

CRAMDriveData::CRAMDriveData() : CSDDriveData(2000, 0)
{
    // Update does not touch this flag, so it must be set here or GetStatus would answer 1 for RAM.
    // Until the first Update the available amount is 0 and the status is 3.
    m_lValid = 1;
}

BOOL CRAMDriveData::Update()
{
    MEMORYSTATUS status{};
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    const LONG wasAvailable = m_lAvailable;
    m_lAvailable = BytesToKb(status.dwAvailPhys);
    m_lFree = m_lAvailable;
    m_lTotal = BytesToKb(status.dwTotalPhys);
    // The comparison is in whole kB, so a shift that leaves the rounded figure the same counts as
    // no change.
    return wasAvailable != m_lAvailable ? TRUE : FALSE;
}
