// CGroupStorageSession: the storage session of one recording group (0, 1 or 2). It lives as long as
// the storage manager and is started and ended once per recording session. While active it keeps
// the newest records as history, signals listeners on every record, tracks the records it still has
// to store and appends them to the session's data files when asked.
//
// The current data file stays open for appending while the session stores: it is opened (with its
// sharing checks and the check of its end) at the first append, written through - each record
// reaches the medium in its one write before it counts as stored - and closed at a split, at End
// once nothing is left to store, at the next Start and by CloseDataFile. Nobody else can write the
// file while it is open (it is opened without write sharing), so the session knows its length
// without asking. When the current file is full the storage worker prepares the next one
// (PrepareNextDataFile): it is made whole and flushed under a temporary name, which no listing
// shows, and the split only moves it into place.
//
// Pending records are kept by identity: every added record gets a sequence number, and the pending
// list holds (number, record) pairs oldest first, so a store that ran without the lock finds the
// record it wrote by its number, whatever arrived or was dropped meanwhile. The pending list never
// holds more than the history size (at least one); when it is full the oldest pending record that
// is not being written is dropped.
//
// Locks: m_StoreLock serialises everything that writes, opens or closes files or rebuilds what the
// writing uses (StoreAll, StartDataFile, PrepareNextDataFile, CloseDataFile, Start, End); m_Lock
// guards the history, the counters and the summary fields and is held only for short steps, never
// during a file operation. Order: m_StoreLock, m_Lock.
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "common/StorageObjects.h"
#include "common/SystemTime.h"
#include "components/storage/BinaryNodes.h"
#include "components/storage/SessionDataFile.h"
#include "platform/files/files.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlData.h"

// The event every session sets after each record, at start and end and after storing.
inline constexpr char kStorageRecordsChangedEvent[] = "__StorageRecordsChanged__";

class CGroupStorageSession : public CStorageSessionSummary, private CBinaryValueReport {
public:
    explicit CGroupStorageSession(LONG lGroupIndex);
    ~CGroupStorageSession() override;
    CGroupStorageSession(const CGroupStorageSession&) = delete;
    CGroupStorageSession& operator=(const CGroupStorageSession&) = delete;

    // The identity written into each data file's XML definition; ignored while active.
    void SetHeader(const CString& instrumentID, const CString& productName, const CString& productNumber,
                   const CString& serialNumber, const CString& platformDescription, const CString& configID);

    // Starts the session with the record definition (a CXmlData). Pending records left by the
    // previous session are counted as dropped first. TRUE when active afterwards.
    BOOL Start(VARIANT* pvDefinition, const CString& rootFolder, BOOL bStoreToFile, LONG lHistorySize,
               LONG lRecordLimit, LONGLONG llSizeLimit);
    // Takes a record (a CGroupDataValues) into the history and, when storing, the pending list;
    // sets the listeners' events. FALSE when inactive or the record cannot be unpacked.
    BOOL AddRecord(VARIANT* pvRecord);
    // Stores the pending records, oldest first, until none is left or one fails. TRUE when none is
    // left; FALSE at once when the session does not store to file.
    BOOL StoreAll();
    // Ends the session (its history stays readable). TRUE when no record is left pending; pending
    // records stay for the storage worker. The data file is closed when nothing is left to store.
    BOOL End();
    // Begins the next data file (the same part number after a failed creation). FALSE when the
    // session does not store to file or the file could not be made.
    BOOL StartDataFile();
    // Makes the next data file ahead when the current one takes no further record of the size of
    // the last one stored, so that the split only moves it into place. TRUE when one is prepared
    // afterwards.
    BOOL PrepareNextDataFile();
    // Closes the current data file (the next append opens it again and checks its end) and removes
    // the prepared one; the storage manager's stop.
    void CloseDataFile();

    BOOL GetLastRecord(VARIANT* pvRecord);
    BOOL GetHistoryRecord(LONG lIndex, VARIANT* pvRecord);
    BOOL GetLastRecordValues(VARIANT* pvRecord);
    LONG GetHistoryCount();
    LONG GetHistorySize();
    BOOL HasPending();
    LONG GetPendingCount();
    BOOL IsActive();
    BOOL StoresToFile();
    // Active and storing, or holding records still to be stored.
    BOOL NeedsStoring();
    // The session folder (empty before the first start).
    CString GetSessionFolder();
    BOOL GetStatus(VARIANT* pvStatus);
    BOOL GetFileInfo(VARIANT* pvFileInfo);
    // Creates the named auto-reset event and keeps it; FALSE when it cannot be created.
    BOOL AddListener(const CString& strName);

    LONG GetGroupIndex() const { return m_lGroupIndex; }
    CCriticalSection& GetStoreLock() { return m_StoreLock; }

private:
    struct PendingRecord {
        ULONGLONG sequence;
        std::shared_ptr<CGroupDataValues> record;
    };

    // Stores the oldest pending record; TRUE when it was stored or nothing was pending. Tells, as
    // the session stands afterwards, whether records are still pending and whether it is active.
    BOOL StoreOne(BOOL* pbMore, BOOL* pbActive);
    // Appends one finished record to the current data file (Algorithms of the file format).
    BOOL AppendRecord(std::span<const BYTE> bytes);
    // Opens the current data file at `path` for appending; when its length is not what the session
    // last wrote, its tail is checked and cut first. FALSE (logged) when it cannot be appended to.
    BOOL OpenDataFile(const CString& path, const char* method);
    // Closes the current data file and removes the prepared one (the caller holds m_StoreLock).
    void CloseFiles();
    // Builds the head of a new data file created now; FALSE (logged) when it is too large.
    BOOL BuildHead(std::vector<BYTE>& head, const char* method);
    // The path of the session's data file with the part number.
    CString FileNameOfPart(LONG part);
    // The XML definition of a new data file, created at `created` (the caller holds m_StoreLock).
    CString BuildDefinitionXml(const CSystemTime& created);
    // Fills m_Template with the record's values and packs it (the caller holds m_Lock).
    BOOL PackRecordAsXml(CGroupDataValues& record, VARIANT* pvRecord);
    void SignalRecordsChanged();
    void OnValueNotStored(WORD node, VARTYPE vt) override;

    const LONG m_lGroupIndex;
    CErrorLog m_ErrorLog;
    CCriticalSection m_Lock;
    CCriticalSection m_StoreLock;

    // Guarded by m_Lock.
    LONG m_lHistorySize = 10;
    std::deque<PendingRecord> m_History;  // newest first
    std::deque<PendingRecord> m_Pending;  // oldest first
    ULONGLONG m_ullNextSequence = 1;
    ULONGLONG m_ullInFlight = 0;  // the pending record being written, 0 for none
    CSystemTime m_SessionStart;
    CXmlData m_Template;  // the definition, filled with a record's values on request
    std::vector<HANDLE> m_Listeners;

    // Guarded by m_StoreLock (read under m_Lock as well where noted).
    LONG m_lRecordLimit = 0;
    LONGLONG m_llSizeLimit = 0;
    BOOL m_bFileValid = FALSE;
    LONG m_lRecordsInFile = 0;
    LONGLONG m_llExpectedLength = 0;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;  // the current data file, open for appending
    LONGLONG m_llLastRecordSize = 0;
    platform::PreparedFile m_NextFile;       // the next data file, made ahead
    LONG m_lNextFilePart = -1;               // its part number
    CXmlData m_Definition;  // as handed to Start, never filled
    CBinaryRootNode m_Tree;
    CXmlDevice m_Device;
    CXmlElementInt m_DeviceStatus;
    CFileDataRecord m_FileRecord;
    std::set<WORD> m_ReportedNodes;  // value nodes whose unstorable values were logged

    HANDLE m_hRecordsChanged = nullptr;
};
