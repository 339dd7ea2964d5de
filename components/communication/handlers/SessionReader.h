// The reading side of the session data files: what the data-transfer handler serves to a PC
// program straight from the files the storage manager writes (one folder per session under the
// data root, data files "Data000.bin", "Data001.bin", ... and the exports "Config.xml" and
// "Layout.xml").
//
// CSessionDataFile is one data file: it checks the header, finds the first and the last record,
// finds a record by its number and hands out the sections and records as Base64 text of the bytes
// exactly as stored. CSessionIndex is one session folder: it finds, orders and opens the data
// files and answers for the session as a whole.
//
// The reader never writes. Every read opens the file read-only without sharing and closes it
// again, so the storage manager's next append simply waits for a later try; the active file (the
// one the storage manager appends to) is opened with a few retries. Nothing read is trusted:
// every offset and length is checked against the file's length before it is used, every section
// and record is checked against its CRC text, and a damaged record is skipped by the searches.
#pragma once

#include <memory>
#include <vector>

#include "common/SystemTime.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// One record of a data file.
struct CRecordInfo {
    LONG lNumber = -1;                                    // -1: none
    CSystemTime time = CSystemTime::GetDefaultTime();     // 2001-01-01T00:00:00.000: none
    LONG lOffset = -1;                                    // of its first sync byte; -1: none
    LONG lLength = 0;                                     // R, the whole record; 0: none

    BOOL IsValid() const { return lOffset >= 0 ? TRUE : FALSE; }
};

// The layout constants the reader relies on.
enum : LONG {
    SESSION_FILE_HEADER_SIZE = 488,       // the smallest header the format has
    SESSION_FILE_SECTION_COUNT = 7,       // reserved offset/length, XML, lookup table, data offset
    SESSION_RECORD_MIN_SIZE = 46,         // sync, length, count, the three fixed values, CRC text
    SESSION_SEARCH_WINDOW = 10000,        // bytes read at a time by the sync searches
    SESSION_SEARCH_STEP = 9993,           // windows overlap by 7 bytes: no sync is cut in two
};

class CSessionDataFile {
public:
    CSessionDataFile(const CString& path, BOOL active);
    ~CSessionDataFile();
    CSessionDataFile(const CSessionDataFile&) = delete;
    CSessionDataFile& operator=(const CSessionDataFile&) = delete;

    // Reads and checks the header and finds the first and the last record. FALSE when the file
    // cannot be opened, its header fails a check or it holds no valid record.
    BOOL Open();

    // The section as Base64 text of its bytes, CRC text included. A section the file does not
    // have (negative offset, length below 5) gives an empty text and TRUE; FALSE when it cannot
    // be read or fails its CRC.
    BOOL GetXmlDefinition(CString& base64);
    BOOL GetLookupTable(CString& base64);
    // The record with that number: its time and its bytes as stored (Base64). FALSE when the file
    // does not hold it or it cannot be read.
    BOOL GetRecord(LONG number, CSystemTime& time, CString& base64);

    const CString& GetPath() const { return m_strPath; }
    BOOL IsActive() const { return m_bActive; }
    const CString& GetFormatVersion() const { return m_strFormatVersion; }
    LONG GetHeaderSize() const { return m_lHeaderSize; }
    // Section table entry 0 .. 6 (offsets -1 and lengths 0 until read).
    LONG GetSection(int index) const;
    LONG GetRecordsSize() const { return m_lRecordsSize; }
    const CSystemTime& GetCreationTime() const { return m_CreationTime; }
    const CRecordInfo& GetFirstRecord() const { return m_FirstRecord; }
    const CRecordInfo& GetLastRecord() const { return m_LastRecord; }

private:
    class COpenFile;
    BOOL GetSectionText(int offsetIndex, CString& base64);

    CString m_strPath;
    BOOL m_bActive;
    CString m_strFormatVersion;
    LONG m_lHeaderSize = 0;
    LONG m_lSections[SESSION_FILE_SECTION_COUNT];
    LONG m_lRecordsSize = 0;
    CSystemTime m_CreationTime;
    CRecordInfo m_FirstRecord;
    CRecordInfo m_LastRecord;
};

class CSessionIndex {
public:
    // The session folder is rootFolder + "\" + sessionName.
    CSessionIndex(const CString& rootFolder = CString(), const CString& sessionName = CString());
    ~CSessionIndex();
    CSessionIndex(const CSessionIndex&) = delete;
    CSessionIndex& operator=(const CSessionIndex&) = delete;

    // Empties the index and takes a new root and name.
    void Init(const CString& rootFolder, const CString& sessionName);

    // Lists the data files of the session folder and opens them: every one (full) or only the
    // first and the last that open (summary). Files whose path is one of activePaths (exact text)
    // are active. TRUE when at least one data file opened. A session name that is not one plain
    // name of a folder directly under the root (a separator, "." or "..", a folder reached
    // through a link that leads elsewhere) loads nothing.
    BOOL Load(const std::vector<CString>& activePaths, BOOL summary);

    const CString& GetRootFolder() const { return m_strRootFolder; }
    const CString& GetSessionName() const { return m_strSessionName; }
    CString GetSessionFolder() const;

    BOOL HasData() const { return m_Files.empty() ? FALSE : TRUE; }
    int GetFileCount() const { return static_cast<int>(m_Files.size()); }
    // Active flag of the last file.
    BOOL IsActive() const;
    // Of the first file; "" and 2001-01-01T00:00:00.000 without files.
    CString GetFormatVersion() const;
    CSystemTime GetDateCreated() const;
    // Sum of the records sizes of the loaded files (clamped to the 32-bit range).
    LONG GetTotalRecordsSize() const;
    // First record of the first file, last record of the last file; 0 (and the default time)
    // without files.
    LONG GetFirstRecordNumber() const;
    CSystemTime GetFirstRecordTime() const;
    LONG GetLastRecordNumber() const;
    CSystemTime GetLastRecordTime() const;

    // Sections of the first file; FALSE without files.
    BOOL GetXmlDefinition(CString& base64);
    BOOL GetLookupTable(CString& base64);
    // Asks the first file whose first and last record numbers enclose the number.
    BOOL GetRecord(LONG number, CSystemTime& time, CString& base64);

    // Metadata entries: (10, "SystemConfig") for "Config.xml", (20, "SystemLayout") for
    // "Layout.xml", when the file is there.
    int GetMetadataCount() const { return static_cast<int>(m_Metadata.size()); }
    BOOL GetMetadataInfo(int index, LONG& id, CString& name) const;
    // The entry packed as one block (ID, name and a zero byte, the file, a zero byte, the CRC
    // text of all bytes before it), Base64. FALSE when no entry has that ID; an empty text and
    // TRUE when the file cannot be read whole.
    BOOL GetMetadata(LONG id, CString& base64);

private:
    struct Metadata {
        LONG id;
        CString name;
        CString path;
    };

    CString m_strRootFolder;
    CString m_strSessionName;
    std::vector<std::unique_ptr<CSessionDataFile>> m_Files;
    std::vector<Metadata> m_Metadata;
};
