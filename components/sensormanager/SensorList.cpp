/*
 * Holds the known sensors, one entry per ID, and keeps them in a file protected by a CRC. The
 * vector owns the entries and fixes their order, while the index maps IDs to plain pointers into
 * it, so the two must change together. Saving builds mark, list version, count and entries in
 * memory and adds the CRC before writing; loading checks the CRC, then the mark, and replaces the
 * list only once it has been read completely. Each Serialize handles both directions, so its write
 * and read order must match.
 */
#include "components/sensormanager/SensorList.h"

#include "common/FileUtils.h"
#include "common/Crc16.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "xmlmodel/XmlSensorInformation.h"

const char* const CSensorList::kDefaultPath = "S-Flash\\SensorList.bin";

namespace {

constexpr LONG kFileMark = 1;
constexpr LONG kListVersion = 2;
constexpr LONG kEntryVersion = 2;
constexpr LONG kEntryMarkFromSensor = 3;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CSensorListEntry

CSensorListEntry::CSensorListEntry()
    : m_FirstSeen(CSystemTime::GetDefaultTime()), m_PresenceChanged(CSystemTime::GetDefaultTime())
{
}

// A NULL sensor still gives an entry marked present, with its ID and product texts left empty.
CSensorListEntry::CSensorListEntry(const CXmlSensorInfo* pSensor) : m_lPresent(1), m_lMark(kEntryMarkFromSensor)
{
    if (pSensor != nullptr) {
        m_strSensorID = pSensor->GetID();
        m_strProductNumber = pSensor->GetProdNo();
        m_strProductName = pSensor->GetProdName();
        m_strSerialNumber = pSensor->GetSerialNo();
    }
    m_FirstSeen.SetTime(CSystemTime::GetCurrentTime());
    // Copied from m_FirstSeen rather than read from the clock again, so both times of a new entry
    // are equal.
    m_PresenceChanged.SetTime(m_FirstSeen);
}

CSensorListEntry::~CSensorListEntry() = default;

void CSensorListEntry::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << kEntryVersion << m_strSensorID << m_strProductNumber << m_strProductName << m_strSerialNumber;
        ar << m_lPresent << m_lGroupIndex;
        m_FirstSeen.Serialize(ar);
        m_PresenceChanged.Serialize(ar);
        ar << m_lMark << m_lResetField;
        return;
    }
    LONG version = 0;
    ar >> version >> m_strSensorID >> m_strProductNumber >> m_strProductName >> m_strSerialNumber;
    ar >> m_lPresent >> m_lGroupIndex;
    m_FirstSeen.Serialize(ar);
    m_PresenceChanged.Serialize(ar);
    // A version 1 entry ends after the two times. Reading on would consume the start of the next
    // entry, so both fields keep their initial values.
    if (version > 1) ar >> m_lMark >> m_lResetField;
    // The values now match the stored ones, so loading does not count as a change.
    m_bChanged = FALSE;
}

void CSensorListEntry::SetPresent(BOOL bPresent)
{
    // A BOOL can hold any non-zero number; reducing it to 0 or 1 makes the comparison with
    // m_lPresent reliable.
    const LONG present = bPresent ? 1 : 0;
    // Stands before the early return, so the field is also cleared when the sensor was already
    // present.
    if (present) m_lResetField = 0;
    if (present == m_lPresent) return;
    m_lPresent = present;
    m_bChanged = TRUE;
    m_PresenceChanged.SetTime(CSystemTime::GetCurrentTime());
}

BOOL CSensorListEntry::TakeChanged()
{
    // Reading clears the flag, so one change is reported to one caller only.
    const BOOL changed = m_bChanged;
    m_bChanged = FALSE;
    return changed;
}

// ---------------------------------------------------------------------------------------------
// CSensorList

CSensorList::CSensorList() = default;

CSensorList::~CSensorList() = default;

CSensorListEntry* CSensorList::Add(CSensorListEntry* pEntry)
{
    if (pEntry == nullptr) return nullptr;
    auto it = m_Index.find(pEntry->GetSensorID());
    if (it != m_Index.end()) {
        // The list takes ownership in every case: an entry with a known ID is deleted and the
        // existing one returned. The caller must go on with the returned pointer, not its own.
        delete pEntry;
        return it->second;
    }
    // The vector holds pointers, so its growth moves those but not the entries, and the addresses
    // in the index stay valid.
    m_Entries.emplace_back(pEntry);
    m_Index.emplace(pEntry->GetSensorID(), pEntry);
    return pEntry;
}

CSensorListEntry* CSensorList::Lookup(const CString& sensorID) const
{
    auto it = m_Index.find(sensorID);
    return it == m_Index.end() ? nullptr : it->second;
}

CSensorListEntry* CSensorList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_Entries[index].get();
}

void CSensorList::RemoveAll()
{
    // The index goes first, so it never points to deleted entries.
    m_Index.clear();
    m_Entries.clear();
}

void CSensorList::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << kListVersion << static_cast<LONG>(GetCount());
        for (const auto& entry : m_Entries) entry->Serialize(ar);
        return;
    }
    LONG version = 0;
    LONG count = 0;
    ar >> version >> count;
    // A count the remaining bytes cannot hold is a damaged list (throws before anything is made).
    ar.CheckCount(count, CSensorListEntry::kMinArchiveBytes);
    // Read into a list of its own: a list that breaks off half-way is never taken over.
    CSensorList loaded;
    for (LONG i = 0; i < count; ++i) {
        auto entry = std::make_unique<CSensorListEntry>();
        entry->Serialize(ar);
        // Add takes over the entry and drops repeated IDs, so the list can end up shorter than the
        // stored count.
        loaded.Add(entry.release());
    }
    // Both containers are swapped together, and the entries keep their addresses. The previous
    // entries are deleted along with the local list.
    m_Entries.swap(loaded.m_Entries);
    m_Index.swap(loaded.m_Index);
}

// The leading :: selects the global function; without it the member would call itself.
BOOL CSensorList::AddFileCrc(std::vector<BYTE>& bytes) { return ::AddFileCrc(bytes); }

BOOL CSensorList::CheckFileCrc(const BYTE* data, size_t size) { return ::CheckFileCrc(data, size); }

BOOL CSensorList::SaveFileSensorList(const CString& path)
{
    std::vector<BYTE> bytes;
    try {
        CArchive ar(4096);
        ar << kFileMark;
        Serialize(ar);
        // The bytes are copied out because the archive is destroyed at the end of the try block.
        bytes.assign(ar.GetData(), ar.GetData() + ar.GetLength());
    } catch (const CArchiveException&) {
        return FALSE;
    }
    // Added last so that it covers the mark as well as the list.
    if (!AddFileCrc(bytes)) return FALSE;
    return platform::WriteFileAtomically(path, bytes.data(), bytes.size());
}

BOOL CSensorList::LoadFileSensorList(const CString& path)
{
    std::vector<BYTE> data;
    // The lower size limit also keeps the subtraction of 2 below from wrapping around.
    if (ReadWholeFile(path, kMaxFileBytes, &data) != FileReadResult::Ok || data.size() <= 4) return FALSE;

    // The CRC first: nothing of a damaged file is read.
    if (!CheckFileCrc(data.data(), data.size())) return FALSE;
    try {
        // Leaves out the CRC at the end: of a 100-byte file, the archive sees 98 bytes.
        CArchive ar(data.data(), data.size() - 2);
        LONG mark = 0;
        ar >> mark;
        // Any positive mark is accepted, not just the one written when saving.
        if (mark <= 0) return FALSE;
        Serialize(ar);
    } catch (const CArchiveException&) {
        // The exception left Serialize before its swap, so the list is as it was before the call.
        return FALSE;
    }
    return TRUE;
}
