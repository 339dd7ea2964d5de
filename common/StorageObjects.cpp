/*
 * Moves the value objects' fields to and from a CArchive, with one Serialize per class that
 * branches on IsStoring and must read the fields in exactly the order it wrote them. The
 * file-transfer counters are the one shared object here, so their methods work under the object's
 * own lock, while the other classes leave locking to their callers. A modem list archives its
 * statuses, and each status in turn archives its items, through the object-array helpers. The
 * power data can also be filled straight from a raw memory block.
 */
#include "common/StorageObjects.h"

#include <cstring>

#include "common/ObjectArrayArchive.h"

namespace {

// Handed to LoadObjectArray as the least space one item can take. It must follow
// CModemStatusItem::Serialize: a field added there changes the sum.
constexpr size_t kMinModemItemBytes = 1 + 1;              // two empty strings
// 10 bytes in all; the last 4 are the item count of a status without items.
constexpr size_t kMinModemStatusBytes = 4 + 1 + 1 + 4;    // version, two strings, count

}  // namespace

// ---- CFTPStatistics ----

CFTPStatistics::CFTPStatistics()
{
    // The counters already start at 0 through their initialisers; this call is what sets the start
    // time.
    Reset();
}

CFTPStatistics::~CFTPStatistics() = default;

void CFTPStatistics::Reset()
{
    // Held across all the assignments, so Serialize cannot archive a half-reset set.
    CSingleLock lock(&m_Lock, TRUE);
    m_StartTime = CSystemTime::GetCurrentTime();
    m_lCommandsReceived = 0;
    m_lFilesReceived = 0;
    m_lFilesPendingReceive = 0;
    m_llBytesReceived = 0;
    m_lReceiveErrors = 0;
    m_lFilesTransmitted = 0;
    m_lFilesPendingTransmit = 0;
    m_llBytesTransmitted = 0;
    m_lTransmitErrors = 0;
}

CSystemTime CFTPStatistics::GetStartTime()
{
    // The returned copy is made before the lock is released, so a concurrent Reset cannot change
    // it midway.
    CSingleLock lock(&m_Lock, TRUE);
    return m_StartTime;
}

void CFTPStatistics::Serialize(CArchive& ar)
{
    // One lock spans the whole transfer, so the archived values belong to one moment; counter
    // updates wait meanwhile.
    CSingleLock lock(&m_Lock, TRUE);
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1);
        m_StartTime.Serialize(ar);
        ar << m_lCommandsReceived << m_lFilesReceived << m_lFilesTransmitted << m_lFilesPendingReceive
           << m_lFilesPendingTransmit << m_llBytesReceived << m_llBytesTransmitted << m_lReceiveErrors
           << m_lTransmitErrors;
    } else {
        LONG version = 0;
        // The value is not used, but reading it moves the archive on to the start time.
        ar >> version;
        m_StartTime.Serialize(ar);
        ar >> m_lCommandsReceived >> m_lFilesReceived >> m_lFilesTransmitted >> m_lFilesPendingReceive >>
            m_lFilesPendingTransmit >> m_llBytesReceived >> m_llBytesTransmitted >> m_lReceiveErrors >>
            m_lTransmitErrors;
    }
}

// ---- CFileStorageInfo ----

CFileStorageInfo::CFileStorageInfo()
    : m_SessionStart(CSystemTime::GetDefaultTime()), m_NewestRecordTime(CSystemTime::GetDefaultTime())
{
}

CFileStorageInfo::~CFileStorageInfo() = default;

void CFileStorageInfo::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << m_strSessionID << m_strGroupID << m_strGroupDescription;
        ar << m_lActive << m_lHistorySize << m_lHistoryCount << m_lNewestRecordNumber;
    } else {
        LONG version = 0;
        ar >> version >> m_strSessionID >> m_strGroupID >> m_strGroupDescription;
        ar >> m_lActive >> m_lHistorySize >> m_lHistoryCount >> m_lNewestRecordNumber;
    }
    // Outside the branch because CSystemTime::Serialize picks the direction itself.
    m_SessionStart.Serialize(ar);
    m_NewestRecordTime.Serialize(ar);
}

// ---- CStorageSessionSummary ----

CStorageSessionSummary::CStorageSessionSummary() = default;

CStorageSessionSummary::~CStorageSessionSummary() = default;

void CStorageSessionSummary::GetFileName(CString& strFileName) const
{
    // The padding is a minimum, not a limit: file number 1234 gives Data1234. The backslash is
    // written even when the folder is empty.
    strFileName.Format("%s\\%s%03d%s", m_strFolder.GetString(), m_strPrefix.GetString(),
                       static_cast<int>(m_lFileNumber), m_strExtension.GetString());
}

void CStorageSessionSummary::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << m_lActive << m_lStoreToFile << m_strPrefix << m_strExtension << m_strFolder
           << m_lFileNumber << m_lRecordsStored << m_lRecordsPending << m_lRecordsLost;
    } else {
        LONG version = 0;
        ar >> version >> m_lActive >> m_lStoreToFile >> m_strPrefix >> m_strExtension >> m_strFolder >>
            m_lFileNumber >> m_lRecordsStored >> m_lRecordsPending >> m_lRecordsLost;
    }
}

// ---- CModemStatusItem ----

CModemStatusItem::CModemStatusItem() = default;

CModemStatusItem::CModemStatusItem(const CString& name, const CString& value) : m_strName(name), m_strValue(value) {}

CModemStatusItem::~CModemStatusItem() = default;

void CModemStatusItem::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        ar << m_strName << m_strValue;
    else
        ar >> m_strName >> m_strValue;
}

// ---- CModemStatus ----

CModemStatus::CModemStatus() = default;

CModemStatus::~CModemStatus() = default;

int CModemStatus::AddStatusItem(const CString& strName, const CString& strValue)
{
    // Items are held by pointer, so those handed out by GetStatusItem survive growth of the
    // vector, until RemoveAll or a load.
    m_Items.push_back(std::make_unique<CModemStatusItem>(strName, strValue));
    return GetStatusItemCount() - 1;
}

CModemStatusItem* CModemStatus::GetStatusItem(int nIndex) const
{
    return nIndex >= 0 && nIndex < GetStatusItemCount() ? m_Items[nIndex].get() : nullptr;
}

void CModemStatus::RemoveAll()
{
    m_Items.clear();
}

void CModemStatus::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << m_strName << m_strState;
        StoreObjectArray(ar, m_Items);
    } else {
        // Loading replaces the old items, which ends every item pointer handed out before. m_Time
        // keeps its value.
        RemoveAll();
        LONG version = 0;
        ar >> version >> m_strName >> m_strState;
        LoadObjectArray(ar, m_Items, kMinModemItemBytes);
    }
}

// ---- CModemStatuses ----

CModemStatuses::CModemStatuses() = default;

CModemStatuses::~CModemStatuses() = default;

int CModemStatuses::Add(CModemStatus* pStatus)
{
    // The pointer must come from new and be added only once, since the list deletes it. NULL takes
    // up an index too, so GetAt can return NULL within the range.
    m_Statuses.emplace_back(pStatus);
    return GetCount() - 1;
}

void CModemStatuses::RemoveAll()
{
    m_Statuses.clear();
}

CModemStatus* CModemStatuses::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_Statuses[index].get() : nullptr;
}

void CModemStatuses::Serialize(CArchive& ar)
{
    SerializeVersionedObjectArray(ar, m_Statuses, kMinModemStatusBytes);
}

// ---- CPowerMonitorData ----

CPowerMonitorData::CPowerMonitorData()
    : m_FirstTime(CSystemTime::GetCurrentTime()), m_SecondTime(CSystemTime::GetCurrentTime())
{
}

CPowerMonitorData::~CPowerMonitorData() = default;

CPowerMonitorData::ChannelRecord CPowerMonitorData::GetChannel(int index) const
{
    return index >= 0 && index < ChannelCount ? m_Channels[index] : ChannelRecord();
}

BOOL CPowerMonitorData::SetThresholds(float low, float high) {
    // Compared before the members are overwritten. From 11 and 30, a call with 11 and 28 gives
    // TRUE, and repeating it gives FALSE.
    const BOOL changed = low != m_fLowLimit || high != m_fHighLimit ? TRUE : FALSE;
    m_fLowLimit = low;
    m_fHighLimit = high;
    return changed;
}

void CPowerMonitorData::SetBlock(const BYTE* block) {
    // Without a block the old values stay. Otherwise 152 readable bytes are required; limits and
    // times are left alone.
    if (block == nullptr) return;
    // Copying bytes avoids any alignment demand on the block; the floats are taken in the host's
    // byte order.
    const auto floatAt = [block](size_t offset) {
        float f = 0.0f;
        std::memcpy(&f, block + offset, sizeof f);
        return f;
    };
    for (int i = 0; i < ChannelCount; ++i) {
        // Channel 8 starts at 128 and its average at 140, so the records end at 144, where the
        // active share follows.
        const size_t at = static_cast<size_t>(i) * 16;
        m_Channels[i] = ChannelRecord{floatAt(at), floatAt(at + 4), floatAt(at + 8), floatAt(at + 12)};
    }
    m_fCoreActive = floatAt(144);
    std::memcpy(&m_lSamples, block + 148, sizeof m_lSamples);
}

BOOL CPowerMonitorData::SetChannel(int index, const ChannelRecord& record)
{
    if (index < 0 || index >= ChannelCount) return FALSE;
    m_Channels[index] = record;
    return TRUE;
}

void CPowerMonitorData::Serialize(CArchive& ar)
{
    // Both times take 32 bytes, the channels 9 * 16 = 144 and the last four values 16, making 192.
    // With no version word, a changed layout cannot be recognised on loading.
    m_FirstTime.Serialize(ar);
    m_SecondTime.Serialize(ar);
    if (ar.IsStoring()) {
        for (const ChannelRecord& c : m_Channels) ar << c.last << c.minimum << c.maximum << c.average;
        ar << m_fLowLimit << m_fHighLimit << m_fCoreActive << m_lSamples;
    } else {
        for (ChannelRecord& c : m_Channels) ar >> c.last >> c.minimum >> c.maximum >> c.average;
        ar >> m_fLowLimit >> m_fHighLimit >> m_fCoreActive >> m_lSamples;
    }
}
