// The status list the system manager hands out from GetStatus: the sleep-control driver's count of
// sleep blockers and one status entry per component (the watchdog's first).
#pragma once

#include <memory>
#include <vector>

#include "common/ComponentStatus.h"
#include "platform/types/archive.h"
#include "platform/types/wintypes.h"

// Archive form: LONG sleepless count; LONG number of entries; each entry's form (name, status,
// value, time). Loading deletes the entries held before.
class CSleepStatus {
public:
    CSleepStatus();
    virtual ~CSleepStatus();
    CSleepStatus(const CSleepStatus&) = delete;
    CSleepStatus& operator=(const CSleepStatus&) = delete;
    virtual void Serialize(CArchive& ar);

    // Takes ownership; a NULL entry is ignored.
    void Add(CComComponentStatus* pStatus);
    void RemoveAll();

    LONG GetSleeplessCount() const { return m_lSleeplessCount; }
    void SetSleeplessCount(LONG count) { m_lSleeplessCount = count; }
    int GetCount() const { return static_cast<int>(m_Entries.size()); }
    // NULL outside 0..count-1.
    const CComComponentStatus* GetAt(int index) const;

private:
    LONG m_lSleeplessCount = 0;
    std::vector<std::unique_ptr<CComComponentStatus>> m_Entries;
};
