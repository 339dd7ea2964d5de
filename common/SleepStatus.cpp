/*
 * Owns the component entries and moves them to or from an archive after the sleepless count, in
 * the same order both ways.
 */
#include "common/SleepStatus.h"

#include "common/ObjectArrayArchive.h"

namespace {

// The smallest form of an entry: an empty name (1 byte), status, value, time (16 bytes).
constexpr size_t kMinEntryBytes = 1 + 4 + 4 + 16;

}  // namespace

CSleepStatus::CSleepStatus() = default;

CSleepStatus::~CSleepStatus() = default;

void CSleepStatus::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_lSleeplessCount;
        StoreObjectArray(ar, m_Entries);
    } else {
        m_Entries.clear();
        ar >> m_lSleeplessCount;
        LoadObjectArray(ar, m_Entries, kMinEntryBytes);
    }
}

void CSleepStatus::Add(CComComponentStatus* pStatus) {
    if (pStatus != nullptr) m_Entries.emplace_back(pStatus);
}

void CSleepStatus::RemoveAll() { m_Entries.clear(); }

const CComComponentStatus* CSleepStatus::GetAt(int index) const {
    // Checked before the cast, which would turn -1 into a huge index.
    if (index < 0 || index >= GetCount()) return nullptr;
    // The list keeps ownership, so the pointer is dead after RemoveAll or a load.
    return m_Entries[static_cast<size_t>(index)].get();
}
