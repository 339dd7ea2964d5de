/*
 * Takes records from callers, keeps the newest ones for queries and writes them to a series of
 * size-limited data files. AddRecord puts a record into the history and the pending queue;
 * StoreAll later drains the queue through StoreOne, which encodes the front record with the node
 * tree and appends it to the current part. m_StoreLock guards the files, the tree and the encode
 * buffer, m_Lock the lists and the summary fields. Where both are needed m_StoreLock comes first,
 * and m_Lock is not held during record writes, so adding a record does not wait for the medium.
 */
#include "components/storage/GroupStorageSession.h"

#include <algorithm>

#include "common/ByteBuffer.h"
#include "common/FileUtils.h"
#include "common/VarClass.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"

namespace {

constexpr char kSessionModule[] = "recvault.dll";
constexpr char kSessionClass[] = "CGroupStorageSession";
constexpr char kXmlProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
// How many part numbers a new data file may skip because files of those names exist.
constexpr LONG kMaxSkippedParts = 100000;

// Clears the measured values of one sensor's parameter list (profiles lose their cells).
void ClearSessionParameters(CXmlParameters& list) {
    for (int i = 0; i < list.GetParameterCount(); ++i)
        if (CXmlParameter* parameter = list.GetParameter(i)) parameter->ClearValue();
}

// Fills only parameters that the list already has: values with an unknown key are skipped, and
// parameters without a value stay as the caller cleared them.
void SetSessionParameterValues(CXmlParameters& list, const CCellDataValues& values) {
    for (int i = 0; i < values.GetCount(); ++i) {
        const CParameterValue* value = values.GetValueAt(i);
        CXmlParameter* parameter = list.FindParameter(values.GetKeyAt(i));
        if (value == nullptr || parameter == nullptr) continue;
        parameter->SetValueText(CParameterValue::VariantToString(value->GetValue()));
        parameter->SetStatusCode(value->GetStatusCode());
        parameter->SetTimeOffset(value->GetTimeOffset());
    }
}

void SetSessionProfileValues(CXmlParameters& list, const CProfileValueMap& profiles) {
    for (int p = 0; p < profiles.GetCount(); ++p) {
        // The cast gives NULL both for an unknown key and for a key that names an ordinary
        // parameter, so one test below skips both.
        auto* profile = dynamic_cast<CXmlProfile*>(list.FindParameter(profiles.GetKeyAt(p)));
        const CProfileDataValues* columns = profiles.GetValueAt(p);
        if (profile == nullptr || columns == nullptr) continue;
        for (int c = 0; c < columns->GetCount(); ++c) {
            CXmlColumn* column = profile->FindColumn(columns->GetKeyAt(c));
            const CColumnDataValues* cells = columns->GetValueAt(c);
            if (column == nullptr || cells == nullptr) continue;
            for (int k = 0; k < cells->GetCount(); ++k) {
                const CCellDataValues* cell = cells->GetValueAt(k);
                if (cell == nullptr) continue;
                CCellDataValues* target = column->GetCells().Lookup(cells->GetKeyAt(k));
                if (target == nullptr) {
                    target = new CCellDataValues();
                    column->GetCells().SetAt(cells->GetKeyAt(k), target);
                }
                for (int i = 0; i < cell->GetCount(); ++i) {
                    const CParameterValue* value = cell->GetValueAt(i);
                    // The first value under a key stays. The record is shared with the history and
                    // the pending queue and must not change, so the cell gets a copy of the value.
                    if (value == nullptr || target->Lookup(cell->GetKeyAt(i)) != nullptr) continue;
                    target->SetAt(cell->GetKeyAt(i), new CParameterValue(*value));
                }
            }
        }
    }
}

// The length of an open file, -1 when it cannot be had.
LONGLONG OpenFileLength(HANDLE file) {
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    // INVALID_FILE_SIZE is also a valid low half: a file of 4294967295 bytes has it with high 0.
    // Only the last error tells the two apart. With high 1 and low 0 the result is 4294967296.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
}

// Returns FALSE in every case, so that a failing caller can log and return in one statement.
BOOL LogNotAccessible(CErrorLog& log, const char* method, const CString& path) {
    CString text;
    text.Format("File %s is not accessable", path.GetString());
    log.LogWarning(method, "File Warning", text);
    return FALSE;
}

}  // namespace

CGroupStorageSession::CGroupStorageSession(LONG lGroupIndex)
    : m_lGroupIndex(lGroupIndex), m_ErrorLog(kSessionModule, kSessionClass), m_DeviceStatus("StatusCode", 0) {
    m_ErrorLog.Open();
    SetPrefix("Data");
    SetExtension(".bin");
    // An auto-reset event: each signal releases one waiting thread and is then used up. A waiter
    // therefore has to look for all the work there is, not for one record per signal.
    m_hRecordsChanged = CreateEvent(nullptr, FALSE, FALSE, kStorageRecordsChangedEvent);
    // Both attachments are members of this session, not heap objects, so the destructor detaches
    // them before the members go away.
    m_Device.SetAttachment(XML_DEVICE_STATUS_CODE, &m_DeviceStatus);
    m_Device.SetAttachment(XML_DEVICE_DATA, &m_Definition);
    m_SessionStart = CSystemTime::GetDefaultTime();
}

// Takes no lock, so no other thread may still be using the session.
CGroupStorageSession::~CGroupStorageSession() {
    CloseFiles();
    m_Device.ClearAttachments();
    for (HANDLE h : m_Listeners) CloseHandle(h);
    if (m_hRecordsChanged != nullptr) CloseHandle(m_hRecordsChanged);
}

void CGroupStorageSession::SetHeader(const CString& instrumentID, const CString& productName,
                                     const CString& productNumber, const CString& serialNumber,
                                     const CString& platformDescription, const CString& configID) {
    CSingleLock store(&m_StoreLock, TRUE);
    CSingleLock lock(&m_Lock, TRUE);
    // Silently ignored while a session is active. The header goes into the head of each data file,
    // and a change in between would give the parts of one session different heads.
    if (GetActive()) return;
    m_Device.SetDeviceInfo(instrumentID, productName, productNumber, serialNumber, platformDescription, configID,
                           XmlNamespaceURI("RTOutSchema"));
}

void CGroupStorageSession::SignalRecordsChanged() {
    if (m_hRecordsChanged != nullptr) SetEvent(m_hRecordsChanged);
}

// ---------------------------------------------------------------------------------------------
// Start, records, end

BOOL CGroupStorageSession::Start(VARIANT* pvDefinition, const CString& rootFolder, BOOL bStoreToFile,
                                 LONG lHistorySize, LONG lRecordLimit, LONGLONG llSizeLimit) {
    // Waits for a store of the previous session's records that is under way.
    CSingleLock store(&m_StoreLock, TRUE);
    // Taken after m_StoreLock, as in the other methods that hold both; the reverse order could
    // deadlock with a store under way.
    CSingleLock lock(&m_Lock, TRUE);
    if (GetActive()) return FALSE;
    // The definition is loaded twice because the copies are used differently: m_Definition stays
    // as loaded for the tree and the file heads, while m_Template is overwritten with the values
    // of each queried record.
    if (!RetrieveVARClass(&m_Definition, pvDefinition) || !RetrieveVARClass(&m_Template, pvDefinition)) {
        m_ErrorLog.LogError("Start(VARIANT*, CString, BOOL, long, long, __int64)", "Error",
                            "Failed to load the record definition");
        return FALSE;
    }
    CloseFiles();
    // Records left over belong to the previous definition, and the tree that could encode them is
    // rebuilt below, so they are dropped with a log entry.
    if (!m_Pending.empty()) {
        CString text;
        text.Format("Dropping %d unstored records of the previous session", static_cast<int>(m_Pending.size()));
        m_ErrorLog.LogError("Start(VARIANT*, CString, BOOL, long, long, __int64)", "Error", text);
    }
    m_SessionStart = CSystemTime::GetCurrentTime();

    CString folder;
    folder.Format("%s\\%s", rootFolder.GetString(), m_Definition.GetSessionID().GetString());
    SetStoreToFile(bStoreToFile ? 1 : 0);
    SetFolder(folder);
    SetFileNumber(0);
    SetRecordsStored(0);
    SetRecordsPending(0);
    SetRecordsLost(0);
    // With no valid file, the first record makes AppendRecord call StartDataFile, which then keeps
    // number 0 instead of moving on to 1. No file is created for a session without records.
    m_bFileValid = FALSE;
    m_lRecordsInFile = 0;
    m_llExpectedLength = 0;
    m_llLastRecordSize = 0;

    m_History.clear();
    m_Pending.clear();
    m_ullInFlight = 0;
    // A history size below 1 keeps no history. A record or size limit of 0 or less means no limit.
    m_lHistorySize = lHistorySize;
    m_lRecordLimit = lRecordLimit;
    m_llSizeLimit = llSizeLimit;
    m_ReportedNodes.clear();

    // Not fatal: the nodes that got a number are still stored, so the session starts all the same.
    if (!m_Tree.Build(m_Definition))
        m_ErrorLog.LogError("Start(VARIANT*, CString, BOOL, long, long, __int64)", "Error",
                            "Record definition too large, some values are not stored");
    // Set only once the tree and the counters are ready, since AddRecord accepts records from here
    // on.
    SetActive(1);
    SignalRecordsChanged();
    return TRUE;
}

// TRUE means that the record was registered, not that it is on the medium; that is left to
// StoreAll. It is also returned when an older pending record had to make room.
BOOL CGroupStorageSession::AddRecord(VARIANT* pvRecord) {
    static const char kMethod[] = "AddRecord(VARIANT*)";
    auto record = std::make_shared<CGroupDataValues>();
    // Unpacked before the lock: the history and the listeners wait for nothing but the list work.
    if (!RetrieveVARClass(record.get(), pvRecord)) {
        m_ErrorLog.LogError(kMethod, "Error", "VARClass error, unable to register record");
        return FALSE;
    }
    {
        CSingleLock lock(&m_Lock, TRUE);
        if (!GetActive()) return FALSE;
        const PendingRecord entry{m_ullNextSequence++, record};
        // The newest record is at the front. Room is made before the insert, so the list never
        // exceeds its size: with size 3 and records 3, 2, 1 held, adding 4 drops 1 and leaves 4,
        // 3, 2.
        if (m_lHistorySize >= 1) {
            while (static_cast<LONG>(m_History.size()) >= m_lHistorySize) m_History.pop_back();
            m_History.push_front(entry);
        }
        if (GetStoreToFile()) {
            // At least one record waits for the file even without a history.
            const size_t limit = static_cast<size_t>(std::max<LONG>(m_lHistorySize, 1));
            if (m_Pending.size() >= limit) {
                // The oldest pending record goes, unless it is being written right now: then the
                // next one (the written one is as good as stored).
                auto victim = m_Pending.begin();
                // With a limit of 3, records 7 (being written), 8 and 9 pending and 10 arriving, 8
                // is dropped and 7, 9, 10 remain. With a limit of 1 the record being written may
                // be the only one and is erased itself; StoreOne holds its own reference, so the
                // write goes on undisturbed.
                if (victim->sequence == m_ullInFlight && m_Pending.size() > 1) ++victim;
                m_ErrorLog.LogError(kMethod, "Error", "Dropping unstored record");
                m_Pending.erase(victim);
                SetRecordsLost(GetRecordsLost() + 1);
            }
            m_Pending.push_back(entry);
            SetRecordsPending(static_cast<LONG>(m_Pending.size()));
        }
        for (HANDLE h : m_Listeners) SetEvent(h);
    }
    SignalRecordsChanged();
    return TRUE;
}

// TRUE when nothing was left to store and the file is closed. After FALSE, StoreAll has to be
// called until the rest is stored. The history is kept, so queries still find the last records
// until the next Start.
BOOL CGroupStorageSession::End() {
    // Waits for a store under way, so that the data file is not closed under it.
    CSingleLock store(&m_StoreLock, TRUE);
    BOOL bNonePending = TRUE;
    {
        CSingleLock lock(&m_Lock, TRUE);
        SetActive(0);
        m_SessionStart = CSystemTime::GetDefaultTime();
        bNonePending = m_Pending.empty() ? TRUE : FALSE;
    }
    // With records left, StoreAll closes it once they are stored.
    if (bNonePending) CloseFiles();
    SignalRecordsChanged();
    return bNonePending;
}

// ---------------------------------------------------------------------------------------------
// Storing

BOOL CGroupStorageSession::StoreAll() {
    // Held for the whole run, so Start and End wait until the queue is drained or a write fails.
    CSingleLock store(&m_StoreLock, TRUE);
    BOOL bMore = FALSE, bActive = FALSE;
    {
        CSingleLock lock(&m_Lock, TRUE);
        if (!GetStoreToFile()) return FALSE;
        bMore = m_Pending.empty() ? FALSE : TRUE;
        bActive = GetActive() ? TRUE : FALSE;
    }
    BOOL ok = TRUE;
    // Also picks up records added during the run, as StoreOne reports the queue anew each time. A
    // failure ends the loop instead of retrying at once; the record stays at the front for the
    // next call.
    while (bMore) {
        if (!StoreOne(&bMore, &bActive)) {
            ok = FALSE;
            break;
        }
    }
    // The ended session's last records are stored: its file is done.
    if (ok && !bActive && !bMore) CloseFiles();
    SignalRecordsChanged();
    return ok && !bMore;
}

// Stores the oldest pending record in three steps: take a reference under m_Lock, encode and write
// without it, then take the lock again to remove the entry. The caller must hold m_StoreLock.
BOOL CGroupStorageSession::StoreOne(BOOL* pbMore, BOOL* pbActive) {
    PendingRecord entry;
    {
        CSingleLock lock(&m_Lock, TRUE);
        *pbActive = GetActive() ? TRUE : FALSE;
        *pbMore = FALSE;
        // An empty queue counts as success, and *pbMore is FALSE by now, which ends the caller's
        // loop.
        if (m_Pending.empty()) return TRUE;
        entry = m_Pending.front();
        // Tells AddRecord which entry to spare when the queue is full.
        m_ullInFlight = entry.sequence;
    }
    // The tree and the file record change only under m_StoreLock, which the caller holds; the
    // record itself is never changed once added.
    m_Tree.Encode(*entry.record, CSystemTime::GetCurrentTime().GetSystemTime(), m_FileRecord, this);
    const BOOL ok = AppendRecord(m_FileRecord.Finish());

    CSingleLock lock(&m_Lock, TRUE);
    m_ullInFlight = 0;
    if (ok) {
        // Searched by sequence number rather than popped from the front, because AddRecord may
        // have erased the entry while m_Lock was free. Popping would then remove a record that was
        // not written.
        auto it = std::find_if(m_Pending.begin(), m_Pending.end(),
                               [&](const PendingRecord& p) { return p.sequence == entry.sequence; });
        if (it != m_Pending.end()) m_Pending.erase(it);
        SetRecordsStored(GetRecordsStored() + 1);
        SetRecordsPending(static_cast<LONG>(m_Pending.size()));
    }
    *pbMore = m_Pending.empty() ? FALSE : TRUE;
    *pbActive = GetActive() ? TRUE : FALSE;
    return ok;
}

void CGroupStorageSession::OnValueNotStored(WORD node, VARTYPE vt) {
    // One warning per node and session, whatever the type: a value that does not fit would
    // otherwise be logged again with each record. The set needs no lock of its own, since Encode
    // runs and Start clears it under m_StoreLock.
    if (!m_ReportedNodes.insert(node).second) return;
    CString text;
    text.Format("Values of type %u of node %u are not stored", static_cast<unsigned>(vt), static_cast<unsigned>(node));
    m_ErrorLog.LogWarning("StoreRecord(CFileDataRecord&)", "Data", text);
}

CString CGroupStorageSession::BuildDefinitionXml(const CSystemTime& created) {
    m_Device.SetTimeText(created.FormatISO8601(TRUE));
    CByteBuffer buffer(4096);
    buffer.AppendString(kXmlProlog);
    m_Device.Write(buffer, 0, 0);
    return buffer.ToString();
}

BOOL CGroupStorageSession::BuildHead(std::vector<BYTE>& head, const char* method) {
    // One time for both uses, so that the XML text and the rest of the head agree on when the file
    // was created.
    const CSystemTime created = CSystemTime::GetCurrentTime();
    if (BuildDataFileHead(head, BuildDefinitionXml(created), m_Tree, created)) return TRUE;
    m_ErrorLog.LogError(method, "File Error", "Data file header too large");
    return FALSE;
}

CString CGroupStorageSession::FileNameOfPart(LONG part) {
    CSingleLock lock(&m_Lock, TRUE);
    // GetFileName works from the current file number, so the number is changed for the call and
    // put back. All of it happens under one lock, or GetFileInfo could report a part that is not
    // in use.
    const LONG current = GetFileNumber();
    SetFileNumber(part);
    CString path;
    GetFileName(path);
    SetFileNumber(current);
    return path;
}

// Takes no lock: callers hold m_StoreLock, except the destructor. It may be called with nothing
// open. Resetting m_lNextFilePart lets PrepareNextDataFile try that part again.
void CGroupStorageSession::CloseFiles() {
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_NextFile.Discard();
    m_lNextFilePart = -1;
}

// Only the handle and the prepared file go. m_bFileValid and the expected length stay, so the next
// record reopens the same part, after OpenDataFile has checked its length.
void CGroupStorageSession::CloseDataFile() {
    CSingleLock store(&m_StoreLock, TRUE);
    CloseFiles();
}

// Begins the next part and leaves it closed; AppendRecord opens it for the first record.
BOOL CGroupStorageSession::StartDataFile() {
    static const char kMethod[] = "CreateDataFile()";
    // StoreAll already holds this lock when a store gets here through AppendRecord or
    // OpenDataFile, so it has to be re-entrant.
    CSingleLock store(&m_StoreLock, TRUE);
    if (!StoresToFile()) return FALSE;
    LONG part = 0;
    {
        CSingleLock lock(&m_Lock, TRUE);
        m_lRecordsInFile = 0;
        // The number moves on only from a part that had a good file. After part 4 comes 5; if 5
        // cannot be created, m_bFileValid stays FALSE and the next call tries 5 again.
        if (m_bFileValid) SetFileNumber(GetFileNumber() + 1);
        part = GetFileNumber();
    }
    // Cleared before the work begins, so that each failing return below leaves the session without
    // a current file and the next record starts here again.
    m_bFileValid = FALSE;
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;

    // The file made ahead for this part only moves into place. When that fails (its name exists by
    // now, or the move failed) the file is made here as it would have been without it.
    if (m_NextFile.IsPrepared() && m_lNextFilePart == part) {
        const LONGLONG length = static_cast<LONGLONG>(m_NextFile.GetSize());
        m_lNextFilePart = -1;
        if (m_NextFile.Place()) {
            m_llExpectedLength = length;
            m_bFileValid = TRUE;
            return TRUE;
        }
    }
    m_NextFile.Discard();
    m_lNextFilePart = -1;

    std::vector<BYTE> head;
    if (!BuildHead(head, kMethod)) return FALSE;
    // Made whole under a temporary name and moved into place without replacing anything: a name
    // that exists (an earlier session's file) is skipped.
    CString path;
    for (LONG skipped = 0;; ++skipped) {
        {
            CSingleLock lock(&m_Lock, TRUE);
            SetFileNumber(part);
            GetFileName(path);
        }
        if (platform::CreateFileAtomically(path, head.data(), head.size())) break;
        // Only an existing name is skipped: if parts 5 and 6 exist, the file becomes 7 and the
        // summary shows 7. Other errors, such as a missing medium, end the attempt at once. The
        // limit keeps a store from searching without end.
        if (GetLastError() != ERROR_FILE_EXISTS || skipped >= kMaxSkippedParts) return FALSE;
        ++part;
    }
    const LONGLONG length = GetFileLength(path);
    // A file of the wrong length is left in place but not used. As its name is now taken, the next
    // attempt skips to the following part.
    if (length != static_cast<LONGLONG>(head.size())) {
        CString text;
        text.Format("File size %d, is different from expected %d", static_cast<int>(length), static_cast<int>(head.size()));
        m_ErrorLog.LogError(kMethod, "File Error", text);
        return FALSE;
    }
    m_llExpectedLength = length;
    m_bFileValid = TRUE;
    return TRUE;
}

// Creates the next part ahead of time once the current one is full, so that StartDataFile only has
// to move it into place while a record waits.
BOOL CGroupStorageSession::PrepareNextDataFile() {
    static const char kMethod[] = "CreateDataFile()";
    CSingleLock store(&m_StoreLock, TRUE);
    if (m_NextFile.IsPrepared()) return TRUE;
    if (!StoresToFile() || !IsActive() || !m_bFileValid) return FALSE;
    // The size of the coming record is not known, so the last one stands in for it: with a limit
    // of 1000, a length of 900 and a last record of 120, 1020 is too much and the file counts as
    // full. If the next record is smaller and still fits, AppendRecord uses the current file and
    // the prepared one waits.
    const BOOL full = (m_lRecordLimit > 0 && m_lRecordsInFile >= m_lRecordLimit) ||
                      (m_llSizeLimit > 0 && m_llLastRecordSize > 0 && m_llExpectedLength + m_llLastRecordSize > m_llSizeLimit);
    if (!full) return FALSE;
    LONG part = 0;
    {
        CSingleLock lock(&m_Lock, TRUE);
        part = GetFileNumber() + 1;
    }
    if (m_lNextFilePart == part) return FALSE;  // tried for this part already: the split makes it
    // Noted before the attempt, so that a failure is not repeated on each call while the current
    // file stays full.
    m_lNextFilePart = part;
    std::vector<BYTE> head;
    if (!BuildHead(head, kMethod)) return FALSE;
    return m_NextFile.Prepare(FileNameOfPart(part), head.data(), head.size());
}

// Opens the current part and makes sure that it ends exactly where this session's last record
// ended, so that records are not appended after foreign or broken bytes. On success m_hFile stands
// at the end of the file.
BOOL CGroupStorageSession::OpenDataFile(const CString& path, const char* method) {
    // Opened for appending only: a data file is never created here, and every write reaches the
    // medium before it returns.
    auto open = [&]() {
        return CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    };
    HANDLE file = open();
    if (file == INVALID_HANDLE_VALUE) {
        // Other errors leave m_bFileValid set, so the next store tries the same file again instead
        // of beginning a new part.
        const DWORD error = GetLastError();
        // The file went away (card changed, file deleted): the next store begins a new one.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) m_bFileValid = FALSE;
        return LogNotAccessible(m_ErrorLog, method, path);
    }
    LONGLONG length = OpenFileLength(file);
    if (length != m_llExpectedLength) {
        // Bytes after the last record (a write cut short) are cut off first; when the file then
        // ends where this session left it, the records go in after its last record.
        CloseHandle(file);
        // Marked closed, because the test below closes the handle again if the file was reopened
        // with the wrong length.
        file = INVALID_HANDLE_VALUE;
        LONGLONG trimmed = -1;
        // Say 5000 bytes are expected. A file of 5060 whose last 60 are an incomplete record is
        // trimmed to 5000 and reopened. One of 4000 has lost records and cannot match, so a new
        // part is begun.
        if (TrimDataFileTail(path, m_ErrorLog, method, &trimmed) != DataFileTail::Failed &&
            trimmed == m_llExpectedLength) {
            file = open();
            length = file == INVALID_HANDLE_VALUE ? -1 : OpenFileLength(file);
        }
        if (length != m_llExpectedLength) {
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            CString text;
            text.Format("Invalid file size before write: %lld, expected: %lld", static_cast<long long>(length),
                        static_cast<long long>(m_llExpectedLength));
            m_ErrorLog.LogError(method, "File Error", text);
            // The record is not written to the new part here. FALSE keeps it pending, and the next
            // StoreAll writes it there.
            StartDataFile();
            return FALSE;
        }
    }
    LONG high = 0;
    if (SetFilePointer(file, 0, &high, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return LogNotAccessible(m_ErrorLog, method, path);
    }
    m_hFile = file;
    return TRUE;
}

// Writes one encoded record, beginning a new part first when the current one is missing or full.
// On FALSE the record counts as not written and StoreOne leaves it in the queue. Runs under
// m_StoreLock.
BOOL CGroupStorageSession::AppendRecord(std::span<const BYTE> bytes) {
    static const char kMethod[] = "StoreRecord(CFileDataRecord&)";
    const LONGLONG size = static_cast<LONGLONG>(bytes.size());
    auto currentPath = [&]() {
        CString path;
        CSingleLock lock(&m_Lock, TRUE);
        GetFileName(path);
        return path;
    };
    // The limits are not tested again after a new part is begun, so a record larger than the size
    // limit is still stored: with a limit of 1000 and a head of 300, a record of 800 makes a file
    // of 1100, and the next record starts another part.
    const BOOL fits = m_bFileValid && (m_lRecordLimit <= 0 || m_lRecordsInFile < m_lRecordLimit) &&
                      (m_llSizeLimit <= 0 || m_llExpectedLength + size <= m_llSizeLimit);
    if (!fits) {
        // The file named in the warning is the one that could not be begun.
        const CString path = currentPath();
        if (!StartDataFile()) return LogNotAccessible(m_ErrorLog, kMethod, path);
    }
    // StartDataFile leaves no handle open, so a new part is opened here just like one that was
    // closed in between.
    if (m_hFile == INVALID_HANDLE_VALUE && !OpenDataFile(currentPath(), kMethod)) return FALSE;

    // One write, through to the medium; the file ends where this session left it.
    const LONGLONG before = m_llExpectedLength;
    DWORD written = 0;
    if (!WriteFile(m_hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != static_cast<DWORD>(bytes.size())) {
        // Part of the record may have been written: the file is cut back to its last record, so
        // that it stays whole for every reader.
        const LONGLONG after = OpenFileLength(m_hFile);
        // If the length cannot be read, after is -1 and nothing is cut; nor is it when no byte was
        // written. With 5000 before and 5060 after, the last 60 bytes go.
        const BOOL cut = after > before && CutDataFile(m_hFile, before);
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
        CString text;
        text.Format("Invalid file size after write, size before: %lld, size after: %lld, expected: %lld",
                    static_cast<long long>(before), static_cast<long long>(after),
                    static_cast<long long>(before + size));
        m_ErrorLog.LogError(kMethod, "File Error", text);
        if (cut) LogDataFileCut(m_ErrorLog, kMethod, currentPath(), after - before);
        // The session leaves this file even if the cut worked; the record goes to the new part on
        // the next try.
        StartDataFile();
        return FALSE;
    }
    // The counters move only after a complete write, so they describe whole records and
    // OpenDataFile can rely on the length.
    m_llExpectedLength = before + size;
    m_llLastRecordSize = size;
    ++m_lRecordsInFile;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Queries

BOOL CGroupStorageSession::PackRecordAsXml(CGroupDataValues& record, VARIANT* pvRecord) {
    // The template still holds the values of the last query. It is cleared first, or a sensor
    // missing from this record would show old values. As it is shared by the queries, the caller
    // must hold m_Lock.
    for (int i = 0; i < m_Template.GetSensorDataCount(); ++i) {
        CXmlSensorInfo* sensor = m_Template.GetSensorData(i);
        if (sensor == nullptr) continue;
        sensor->SetStatusCode(0);
        sensor->SetTimeOffset(0.0);
        ClearSessionParameters(sensor->GetParameters());
    }
    CXmlSystemData& system = m_Template.GetSystemData();
    system.SetStatusCode(0);
    system.SetTimeOffset(0.0);
    ClearSessionParameters(system.GetParameters());

    m_Template.SetRecordInfo(record.GetRecordNumber(), record.GetTimeStamp(), record.GetElapsed());
    m_Template.SetSpecifiedInterval(record.GetInterval());
    for (int i = 0; i < record.GetCount(); ++i) {
        CSensorDataValues* values = record.GetAt(i);
        if (values == nullptr) continue;
        CXmlSensorInfo* sensor = m_Template.FindSensorData(values->GetSensorID());
        if (sensor == nullptr) continue;
        sensor->SetStatusCode(values->GetStatus());
        // What the value object returns from GetValue is the sensor's time offset; the measured
        // values are in its parameters and profiles.
        sensor->SetTimeOffset(values->GetValue());
        SetSessionParameterValues(sensor->GetParameters(), values->GetParameters());
        SetSessionProfileValues(sensor->GetParameters(), values->GetProfiles());
    }
    if (CSensorDataValues* values = record.GetSystemParameters()) {
        system.SetStatusCode(values->GetStatus());
        system.SetTimeOffset(values->GetValue());
        SetSessionParameterValues(system.GetParameters(), values->GetParameters());
    }
    return StoreVARClass(&m_Template, pvRecord);
}

BOOL CGroupStorageSession::GetLastRecord(VARIANT* pvRecord) { return GetHistoryRecord(0, pvRecord); }

// Index 0 is the newest record and GetHistoryCount() - 1 the oldest. The same index can mean
// another record on the next call, since each new one shifts the list.
BOOL CGroupStorageSession::GetHistoryRecord(LONG lIndex, VARIANT* pvRecord) {
    CSingleLock lock(&m_Lock, TRUE);
    if (pvRecord == nullptr || lIndex < 0 || lIndex >= static_cast<LONG>(m_History.size())) return FALSE;
    return PackRecordAsXml(*m_History[static_cast<size_t>(lIndex)].record, pvRecord);
}

// Hands out the stored value object itself, without the detour over the XML template that
// GetLastRecord takes.
BOOL CGroupStorageSession::GetLastRecordValues(VARIANT* pvRecord) {
    CSingleLock lock(&m_Lock, TRUE);
    if (pvRecord == nullptr || m_History.empty()) return FALSE;
    return StoreVARClass(m_History.front().record.get(), pvRecord);
}

LONG CGroupStorageSession::GetHistoryCount() {
    CSingleLock lock(&m_Lock, TRUE);
    return static_cast<LONG>(m_History.size());
}

LONG CGroupStorageSession::GetHistorySize() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_lHistorySize;
}

BOOL CGroupStorageSession::HasPending() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_Pending.empty() ? FALSE : TRUE;
}

LONG CGroupStorageSession::GetPendingCount() {
    CSingleLock lock(&m_Lock, TRUE);
    return static_cast<LONG>(m_Pending.size());
}

BOOL CGroupStorageSession::IsActive() {
    CSingleLock lock(&m_Lock, TRUE);
    return GetActive() ? TRUE : FALSE;
}

BOOL CGroupStorageSession::StoresToFile() {
    CSingleLock lock(&m_Lock, TRUE);
    return GetStoreToFile() ? TRUE : FALSE;
}

// Also TRUE for an active session with an empty queue, and for an ended one until its last records
// are stored.
BOOL CGroupStorageSession::NeedsStoring() {
    CSingleLock lock(&m_Lock, TRUE);
    if (!GetStoreToFile()) return FALSE;
    return GetActive() || !m_Pending.empty() ? TRUE : FALSE;
}

CString CGroupStorageSession::GetSessionFolder() {
    CSingleLock lock(&m_Lock, TRUE);
    return GetFolder();
}

BOOL CGroupStorageSession::GetStatus(VARIANT* pvStatus) {
    CFileStorageInfo info;
    {
        CSingleLock lock(&m_Lock, TRUE);
        info.SetSessionID(m_Template.GetSessionID());
        info.SetGroupID(m_Template.GetGroupID());
        info.SetGroupDescription(m_Template.GetGroupDescr());
        info.SetActive(GetActive() ? 1 : 0);
        info.SetHistorySize(m_lHistorySize);
        info.SetHistoryCount(static_cast<LONG>(m_History.size()));
        info.SetSessionStart(m_SessionStart);
        if (!m_History.empty()) {
            info.SetNewestRecordNumber(m_History.front().record->GetRecordNumber());
            info.SetNewestRecordTime(m_History.front().record->GetTimeStamp());
        } else {
            info.SetNewestRecordNumber(0);
            info.SetNewestRecordTime(CSystemTime::GetDefaultTime());
        }
    }
    // The local copy is complete, so it is packed without holding up AddRecord.
    return StoreVARClass(&info, pvStatus);
}

BOOL CGroupStorageSession::GetFileInfo(VARIANT* pvFileInfo) {
    CSingleLock lock(&m_Lock, TRUE);
    // The lock stays held while packing, because this reads the live summary fields of the session
    // rather than a copy.
    return StoreVARClass(static_cast<CStorageSessionSummary*>(this), pvFileInfo);
}

// CreateEvent opens the event if the name already exists, so a listener may have created it
// itself. The list owns the handle until the session is destroyed; Start and End leave it alone,
// so one registration serves later sessions too.
BOOL CGroupStorageSession::AddListener(const CString& strName) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, strName);
    if (event == nullptr) return FALSE;
    CSingleLock lock(&m_Lock, TRUE);
    m_Listeners.push_back(event);
    return TRUE;
}
