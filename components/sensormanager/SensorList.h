// The sensor list: every sensor the logger has known, with the recording group it was put into,
// kept across restarts in "S-Flash\SensorList.bin" under a CRC-16.
//
// File layout (archive encoding, little-endian): LONG file mark 1; LONG list version 2; LONG entry
// count N; N entries, each LONG entry version 2, sensor ID, product number, product name, serial
// number (archive texts), LONG present, LONG group index, time first seen, time presence changed
// (16 bytes each), LONG mark, LONG reset field; then the CRC-16 (start 0xFFFF) of every byte
// before it, low byte first. Entries of version 1 end after the two times.
//
// The file is written whole under a temporary name and renamed (old or new list after a power
// cut). It is read bounds-checked: the CRC is checked first, the entry count is checked against
// the bytes that are there, and a list is taken over only when it was read whole.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CXmlSensorInfo;

class CSensorListEntry {
public:
    // Empty texts, not present, group 0, both times the default time, mark 0, reset field 0,
    // changed.
    CSensorListEntry();
    // From a sensor's information (empty texts for NULL): present, first seen now, presence changed
    // = first seen, group 0, mark 3, reset field 0, changed.
    explicit CSensorListEntry(const CXmlSensorInfo* pSensor);
    virtual ~CSensorListEntry();
    CSensorListEntry(const CSensorListEntry&) = delete;
    CSensorListEntry& operator=(const CSensorListEntry&) = delete;

    // The entry's part of the file. Loading clears the changed flag and reads the mark and the
    // reset field only for an entry version above 1.
    virtual void Serialize(CArchive& ar);

    // TRUE first sets the reset field to 0. A value that differs from the present flag is taken,
    // marks the entry changed and stamps the change time with now.
    void SetPresent(BOOL bPresent);
    // The changed flag, cleared by the reading (the group setup's way of looking at it).
    BOOL TakeChanged();

    const CString& GetSensorID() const { return m_strSensorID; }
    const CString& GetProductNumber() const { return m_strProductNumber; }
    const CString& GetProductName() const { return m_strProductName; }
    const CString& GetSerialNumber() const { return m_strSerialNumber; }
    BOOL IsPresent() const { return m_lPresent != 0 ? TRUE : FALSE; }
    const CSystemTime& GetFirstSeen() const { return m_FirstSeen; }
    const CSystemTime& GetPresenceChanged() const { return m_PresenceChanged; }
    LONG GetGroupIndex() const { return m_lGroupIndex; }
    void SetGroupIndex(LONG index) { m_lGroupIndex = index; }
    LONG GetMark() const { return m_lMark; }
    LONG GetResetField() const { return m_lResetField; }
    void SetResetField(LONG value) { m_lResetField = value; }
    BOOL IsChanged() const { return m_bChanged; }

    // The smallest stored form of one entry (version, four empty texts of the old form, present,
    // group index, two times).
    static constexpr size_t kMinArchiveBytes = 4 + 4 * 1 + 4 + 4 + 16 + 16;

private:
    CString m_strSensorID;
    CString m_strProductNumber;
    CString m_strProductName;
    CString m_strSerialNumber;
    LONG m_lPresent = 0;
    CSystemTime m_FirstSeen;
    CSystemTime m_PresenceChanged;
    LONG m_lGroupIndex = 0;
    LONG m_lMark = 0;
    LONG m_lResetField = 0;
    BOOL m_bChanged = TRUE;
};

class CSensorList {
public:
    // The file the sensor manager keeps the list in.
    static const char* const kDefaultPath;  // "S-Flash\SensorList.bin"

    CSensorList();
    virtual ~CSensorList();
    CSensorList(const CSensorList&) = delete;
    CSensorList& operator=(const CSensorList&) = delete;

    // Takes the entry. NULL gives NULL; an entry whose ID is known is deleted and the known one
    // returned; otherwise the entry is appended and returned.
    CSensorListEntry* Add(CSensorListEntry* pEntry);
    CSensorListEntry* Lookup(const CString& sensorID) const;
    int GetCount() const { return static_cast<int>(m_Entries.size()); }
    // NULL outside 0..count-1.
    CSensorListEntry* GetAt(int index) const;
    void RemoveAll();

    // Storing: list version 2, the count, every entry in order. Loading: version (any), count
    // (checked against the bytes left), then the entries (a repeated ID keeps its first entry);
    // the list is replaced only when everything was read.
    virtual void Serialize(CArchive& ar);

    // TRUE when the file was read whole: longer than 4 bytes, its CRC right, its file mark above 0
    // and the list readable. FALSE leaves the list as it was.
    BOOL LoadFileSensorList(const CString& path);
    // Writes the whole file (mark, list, CRC) atomically. FALSE leaves the old file.
    BOOL SaveFileSensorList(const CString& path);

    // Appends the CRC-16 (start 0xFFFF) of the bytes, low byte first. FALSE for no bytes.
    static BOOL AddFileCrc(std::vector<BYTE>& bytes);
    // TRUE when the last two bytes hold the CRC-16 of the bytes before them (at least one byte).
    static BOOL CheckFileCrc(const BYTE* data, size_t size);

    // A file larger than this is not a sensor list.
    static constexpr DWORD kMaxFileBytes = 16 * 1024 * 1024;

private:
    std::vector<std::unique_ptr<CSensorListEntry>> m_Entries;
    std::unordered_map<CString, CSensorListEntry*> m_Index;
};
