// The record files of the road-weather service and its transmission queue.
//
// A record line is appended to the storage file and flushed before the record counts as stored;
// a line cut short by a power cut is closed off with CR LF before the next append, so it becomes
// one garbage line that the reader skips (it resynchronises at the next line start). The index
// file is replaced atomically and carries a CRC.
#include <cstring>

#include "common/Crc16.h"
#include "common/FileUtils.h"
#include "common/IntegerText.h"
#include "components/netservice/SorvalineClientService.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace {

// ReadLineAt fetches a file in blocks of this size, so a line of about 400 bytes usually takes a
// single read.
constexpr int kReadBlock = 500;
// A record line is about 400 bytes: a longer run without CR LF is garbage and is skipped whole.
constexpr int kMaxRecordLine = 65536;
constexpr LONG kIndexVersion = 1;
// Four LONG values of 4 bytes each and the 2 bytes of the CRC: 4 * 4 + 2 = 18.
constexpr size_t kIndexFileSize = 18;

const char kIndexFileName[] = "DataFilesInfo.bin";

// A field of a record line that must be a whole number (no sign for the three counters).
BOOL UnsignedField(const CString& text, long* pValue) {
    // The limit of nine digits keeps the value at 999999999 or below, which fits a 32-bit long, so
    // the parse cannot overflow. Empty text, blanks and signs are refused here.
    if (text.IsEmpty() || text.GetLength() > 9 || text.SpanIncluding("0123456789").GetLength() != text.GetLength())
        return FALSE;
    return ParseInteger(text, pValue);
}

BOOL SignedField(const CString& text, long* pValue) {
    // The minus sign is taken off and the rest must pass as unsigned: "-5" gives 5 and then -5,
    // while "--5" and a lone "-" fail.
    if (!text.IsEmpty() && text[0] == '-') {
        if (!UnsignedField(text.Mid(1), pValue)) return FALSE;
        *pValue = -*pValue;
        return TRUE;
    }
    return UnsignedField(text, pValue);
}

// Writes the low byte first, whatever the byte order of the machine: 258 becomes 02 01 00 00. The
// unsigned copy keeps the shifts well defined for negative values such as the position -1, which
// becomes four FF bytes.
void PutLong(std::vector<BYTE>& bytes, LONG value) {
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(u >> (8 * i)));
}

// The inverse of PutLong. The caller must have made sure that four bytes are there, since nothing
// is checked here.
LONG GetLong(const BYTE* data) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(data[i]) << (8 * i);
    return static_cast<LONG>(u);
}

CString MinuteText(const CSystemTime& time) { return time.GetDateTimeString(); }

CSystemTime WholeMinute(const CSystemTime& time) {
    SYSTEMTIME t = time.GetSystemTime();
    t.wSecond = 0;
    t.wMilliseconds = 0;
    return CSystemTime(t);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The record

CSorvalineRecord::CSorvalineRecord()
    : m_Time(CSystemTime::GetDefaultTime()), m_LastSending(CSystemTime::GetDefaultTime()) {}

CSorvalineRecord::~CSorvalineRecord() = default;

// The text goes last and brings its own CR LF; nothing is added here. Its length, CR LF included,
// stands in front of it so that Parse can tell a complete line from a damaged one.
CString CSorvalineRecord::FormatLine() const {
    CString line;
    line.Format("@@@\t%s\t%d\t%d\t%d\t%s", m_Time.FormatISO8601(TRUE).GetString(), m_nGroupValue,
                static_cast<int>(m_wReserved), m_nTextLength, m_strText.GetString());
    return line;
}

// Only the first five tabs separate fields; what follows the fifth is the text, which may
// therefore hold tabs itself. A null result means the line is no usable record, and ReadRecord
// then steps over it.
std::unique_ptr<CSorvalineRecord> CSorvalineRecord::Parse(const CString& line) {
    int tabs[5];
    int start = 0;
    for (int& tab : tabs) {
        tab = line.Find('\t', start);
        if (tab < 0) return nullptr;
        start = tab + 1;
    }
    // Field i lies between tab i - 1 and tab i. With the first tab at 3, field 0 is Mid(0, 3), the
    // "@@@" mark.
    auto field = [&line, &tabs](int i) {
        const int from = i == 0 ? 0 : tabs[i - 1] + 1;
        return line.Mid(from, tabs[i] - from);
    };
    auto record = std::make_unique<CSorvalineRecord>();
    long group = 0, reserved = 0, length = 0;
    if (field(0) != "@@@") return nullptr;
    const CString time = field(1);
    if (time.GetLength() != 24 || !record->m_Time.ParseISO8601(time) || !record->m_Time.IsValid()) return nullptr;
    if (!SignedField(field(2), &group) || !UnsignedField(field(3), &reserved) || !UnsignedField(field(4), &length))
        return nullptr;
    record->m_strText = line.Mid(tabs[4] + 1);
    const int textLength = record->m_strText.GetLength();
    // The stored length must match what was really read. For the text "ab" plus CR LF the field
    // says 4; if the line was cut after "a" and closed off later, only 3 characters are found and
    // the line is refused.
    if (length != textLength || textLength < 2 || record->m_strText.Right(2) != "\r\n") return nullptr;
    record->m_nGroupValue = static_cast<int>(group);
    record->m_wReserved = static_cast<WORD>(reserved);
    record->m_nTextLength = textLength;
    // The length of the whole line, CR LF included. Added to the record's position it gives the
    // offset where the next line starts.
    record->m_nLineLength = line.GetLength();
    return record;
}

// ---------------------------------------------------------------------------------------------
// Files

CString CSorvalineClientService::RecordFilePath(int index) const {
    CString path;
    // The index is padded to three digits, so index 7 ends in "007.txt".
    path.Format("%s\\%s%03d.txt", m_strDataFolder.GetString(), m_strRecordPrefix.GetString(), index);
    return path;
}

void CSorvalineClientService::GetIndices(int* pStorage, int* pTransmission, int* pPosition) {
    // All three values are copied under one lock, so the caller gets a matching set and not a file
    // index from before a switch with a position from after it.
    CSingleLock lock(&m_RecordLock, TRUE);
    *pStorage = m_nStorageFileIndex;
    *pTransmission = m_nTransmissionFileIndex;
    *pPosition = m_nTransmissionPosition;
}

BOOL CSorvalineClientService::SaveDataFileInfo() {
    static const char kMethod[] = "SaveDataFileInfo()";
    // Callers such as SwitchStorageFile run with m_RecordLock already held, so the lock has to be
    // one that its owning thread can enter again.
    CSingleLock lock(&m_RecordLock, TRUE);
    if (!CreateDirectoryPath(m_strDataFolder)) {
        m_ErrorLog.LogDeepError(kMethod, "File error", "Failed to access folder");
        return FALSE;
    }
    // The order of the values is the file format: version, storage index, transmission index,
    // position, then the CRC. LoadDataFileInfo reads them at the fixed offsets 0, 4, 8 and 12.
    std::vector<BYTE> bytes;
    PutLong(bytes, kIndexVersion);
    PutLong(bytes, m_nStorageFileIndex);
    PutLong(bytes, m_nTransmissionFileIndex);
    PutLong(bytes, m_nTransmissionPosition);
    if (!AddFileCrc(bytes)) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "Failed to add CRC");
        return FALSE;
    }
    if (!platform::WriteFileAtomically(m_strDataFolder + "\\" + kIndexFileName, bytes.data(), bytes.size())) {
        m_ErrorLog.LogDeepError(kMethod, "File error", "Failed to open file");
        return FALSE;
    }
    // Cleared only after the write succeeded. After a failure the flag keeps its value, so a
    // pending change is tried again at a later save.
    m_bIndexUnsaved = FALSE;
    m_dwIndexSavedTick = GetTickCount();
    return TRUE;
}

// The members are assigned only after the last check has passed. On any failure they keep the
// values they had, and the caller learns of it by FALSE.
BOOL CSorvalineClientService::LoadDataFileInfo() {
    static const char kMethod[] = "LoadDataFileInfo()";
    CSingleLock lock(&m_RecordLock, TRUE);
    const CString path = m_strDataFolder + "\\" + kIndexFileName;
    platform::RemoveStaleTemporaryFiles(path);
    std::vector<BYTE> bytes;
    if (ReadWholeFile(path, 4096, &bytes) != FileReadResult::Ok) {
        m_ErrorLog.LogDeepError(kMethod, "File", CString("Failed to open ") + kIndexFileName);
        return FALSE;
    }
    if (bytes.size() < 5) {
        m_ErrorLog.LogDeepError(kMethod, "Error", CString("Invalid file size ") + kIndexFileName);
        return FALSE;
    }
    const LONG version = bytes.size() >= 4 ? GetLong(bytes.data()) : -1;
    if (version < 0) {
        m_ErrorLog.LogDeepError(kMethod, "Error", CString("Invalid version ") + kIndexFileName);
        return FALSE;
    }
    // The CRC is checked whatever the version says.
    if (!CheckFileCrc(bytes.data(), bytes.size())) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "Invalid CRC");
        return FALSE;
    }
    if (bytes.size() != kIndexFileSize) {
        m_ErrorLog.LogDeepError(kMethod, "Error", CString("Invalid file size ") + kIndexFileName);
        return FALSE;
    }
    const LONG storage = GetLong(bytes.data() + 4);
    const LONG transmission = GetLong(bytes.data() + 8);
    const LONG position = GetLong(bytes.data() + 12);
    // Position -1 is valid and means that no record of the file has been acknowledged yet. The
    // file indices must lie inside the ring, as they are used to build file names.
    if (storage < 0 || storage >= kRecordFileCount || transmission < 0 || transmission >= kRecordFileCount ||
        position < -1) {
        m_ErrorLog.LogDeepError(kMethod, "Error", CString("Invalid index in ") + kIndexFileName);
        return FALSE;
    }
    m_nStorageFileIndex = storage;
    m_nTransmissionFileIndex = transmission;
    m_nTransmissionPosition = position;
    return TRUE;
}

// The caller holds m_RecordLock. On success *pOffset is the offset of the line's first character
// in the file m_nStorageFileIndex names after the call, which may differ from the one before it.
// On failure *pOffset is left alone.
BOOL CSorvalineClientService::AppendToStorageFile(const CString& line, int* pOffset) {
    if (!CreateDirectoryPath(m_strDataFolder)) return FALSE;
    HANDLE file = CreateFile(RecordFilePath(m_nStorageFileIndex), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    // OPEN_ALWAYS succeeds for new and existing files alike, and only the last error tells them
    // apart. It must be read before another call overwrites it.
    BOOL created = GetLastError() != ERROR_ALREADY_EXISTS;
    DWORD size = GetFileSize(file, nullptr);
    // The line must fit in whole, as records are not split over two files. With a limit of 1000, a
    // size of 900 and a line of 400, the sum 1300 forces a switch. The sum is made in 64 bits so
    // that it cannot wrap.
    if (static_cast<LONGLONG>(size) + line.GetLength() > m_nRecordFileLimit) {
        // Closed before the switch, because SwitchStorageFile may search the files for the next
        // record to send. This handle shares nothing, so while it is open ReadRecord could not
        // open the file just filled and would pass over its records.
        CloseHandle(file);
        SwitchStorageFile();
        file = CreateFile(RecordFilePath(m_nStorageFileIndex), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return FALSE;
        created = TRUE;
        size = 0;
    }
    CString text = line;
    if (size > 0) {
        // A line cut short by a power cut is closed off, so that the new line starts a line.
        char tail[2] = {0, 0};
        // A file of one byte cannot end in CR LF, so one byte is read and the line is closed off
        // in any case.
        const DWORD tailLength = size >= 2 ? 2 : 1;
        DWORD read = 0;
        SetFilePointer(file, static_cast<LONG>(size - tailLength), nullptr, FILE_BEGIN);
        if (ReadFile(file, tail, tailLength, &read, nullptr) && read == tailLength &&
            !(tailLength == 2 && tail[0] == '\r' && tail[1] == '\n')) {
            text = CString("\r\n") + line;
            // The offset has to name the record and not the CR LF put before it. If a cut line
            // ends at size 812, the CR LF goes to 812 and 813 and the record starts at 814.
            size += 2;
        }
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    // A short write counts as a failure. The part already written stays in the file, and the tail
    // check of the next append closes it off.
    const BOOL ok = WriteFile(file, text.GetString(), static_cast<DWORD>(text.GetLength()), &written, nullptr) &&
                    written == static_cast<DWORD>(text.GetLength()) && FlushFileBuffers(file);
    CloseHandle(file);
    if (created) platform::FlushFolder(m_strDataFolder);
    if (!ok) return FALSE;
    *pOffset = static_cast<int>(size);
    return TRUE;
}

// The record files form a ring. Moving on deletes the file that comes next, and with it the oldest
// records, sent or not. The caller holds m_RecordLock.
void CSorvalineClientService::SwitchStorageFile() {
    m_nStorageFileIndex = (m_nStorageFileIndex + 1) % kRecordFileCount;
    const CString path = RecordFilePath(m_nStorageFileIndex);
    DeleteFile(path);
    LogService("Changing storage file to: %s\r\n", path.GetString());
    // The storage has caught up with the transmission, whose file is now gone. The transmission
    // goes on with the following file, the oldest one left.
    if (m_nStorageFileIndex == m_nTransmissionFileIndex) {
        LogService("Aborting transmission from file index: %d, chaning to index: %d\r\n", m_nTransmissionFileIndex,
                   (m_nTransmissionFileIndex + 1) % kRecordFileCount);
        // The cancel comes first because ScheduleSorvalineTransmission refuses a record while
        // another one is current.
        if (m_pCurrentRecord) CancelCurrentTransmission();
        m_nTransmissionFileIndex = (m_nTransmissionFileIndex + 1) % kRecordFileCount;
        m_nTransmissionPosition = -1;
        std::unique_ptr<CSorvalineRecord> record = ReadRecord(m_nTransmissionFileIndex, 0);
        if (record) ScheduleSorvalineTransmission(record);
    }
    // Saved at once, so that after a restart the indices agree with the files. The new file need
    // not exist yet: the reader passes over a missing file and the next append creates it.
    SaveDataFileInfo();
}

// FALSE means that no complete line starts at nPos: the end was reached, the read failed or CR LF
// is still missing. A returned line includes its CR LF, so its length leads to the next line.
BOOL CSorvalineClientService::ReadLineAt(HANDLE file, int nPos, LONGLONG fileLength, CString* pLine) {
    if (nPos >= fileLength) return FALSE;
    SetFilePointer(file, nPos, nullptr, FILE_BEGIN);
    std::string buffer;
    char block[kReadBlock];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, block, kReadBlock, &read, nullptr)) return FALSE;
        // The search steps back one byte, since CR and LF may fall into different blocks. If byte
        // 499 is CR and the next block starts with LF, searching from 500 would miss the pair;
        // searching from 499 finds it.
        const size_t searchFrom = buffer.empty() ? 0 : buffer.size() - 1;
        buffer.append(block, read);
        const size_t end = buffer.find("\r\n", searchFrom);
        if (end != std::string::npos) {
            *pLine = CString(buffer.substr(0, end + 2));
            return TRUE;
        }
        // With full blocks this is reached after 132 reads, at 66000 bytes. The returned run holds
        // no CR LF, so Parse refuses it and ReadRecord moves on by its whole length.
        if (buffer.size() > kMaxRecordLine) {
            // No record is that long: the run is skipped as one garbage line.
            *pLine = CString(buffer);
            return TRUE;
        }
        // A short block means the end of the file, so the line is unfinished.
        if (read < kReadBlock) return FALSE;
    }
}

// Finds the first valid record at or after the given place, going on through the ring until the
// storage file is done. The record carries the file and offset where it was found, which may
// differ from those asked for. No index member is changed.
std::unique_ptr<CSorvalineRecord> CSorvalineClientService::ReadRecord(int nFile, int nPos) {
    CSingleLock lock(&m_RecordLock, TRUE);
    if (nFile < 0 || nFile >= kRecordFileCount) return nullptr;
    if (nPos < 0) nPos = 0;
    // Each file is visited at most once per search.
    for (int visited = 0; visited <= kRecordFileCount; ++visited) {
        HANDLE file = CreateFile(RecordFilePath(nFile), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A file that cannot be opened is treated like an empty one.
        if (file != INVALID_HANDLE_VALUE) {
            const LONGLONG length = GetFileSize(file, nullptr);
            while (nPos < length) {
                CString line;
                if (!ReadLineAt(file, nPos, length, &line)) break;  // an unfinished line
                std::unique_ptr<CSorvalineRecord> record = CSorvalineRecord::Parse(line);
                if (record) {
                    CloseHandle(file);
                    record->m_bInFile = TRUE;
                    record->m_nFileIndex = nFile;
                    record->m_nPosition = nPos;
                    return record;
                }
                nPos += line.GetLength();
            }
            CloseHandle(file);
        }
        // The storage file may still grow: its unfinished line waits for more. In an older file
        // nothing more comes, so the reader goes on with the next one.
        if (nFile == m_nStorageFileIndex) return nullptr;
        nFile = (nFile + 1) % kRecordFileCount;
        // The offset belonged to the file just left; the next file is read from its start.
        nPos = 0;
        LogService("Changing transmission file to: %s\r\n", RecordFilePath(nFile).GetString());
    }
    return nullptr;
}

// Here nPos is the place of the last acknowledged record, or negative if there is none. That
// record is read again only to learn its length: at position 0 with a line of 400, the search goes
// on at 400. The caller holds m_RecordLock, so the files stay the same between the two reads.
std::unique_ptr<CSorvalineRecord> CSorvalineClientService::ReadRecordAfter(int nFile, int nPos) {
    if (nPos < 0) return ReadRecord(nFile, 0);
    std::unique_ptr<CSorvalineRecord> record = ReadRecord(nFile, nPos);
    // If the record found starts elsewhere, there was no valid one at nPos, and the one found is
    // already the next.
    if (record && record->m_nFileIndex == nFile && record->m_nPosition == nPos)
        return ReadRecord(nFile, nPos + record->m_nLineLength);
    return record;
}

// ---------------------------------------------------------------------------------------------
// The queue

BOOL CSorvalineClientService::AddSorvalineRecord(const CSystemTime& time, int nValue, const CString& line) {
    // TRUE means that the record became the current one. FALSE does not mean that it is lost: it
    // is also the answer when the record was stored and waits behind the current one.
    static const char kMethod[] = "AddSorvalineRecord(CSystemTime, int, CString&)";
    auto record = std::make_unique<CSorvalineRecord>();
    record->m_Time = time;
    record->m_nGroupValue = nValue;
    record->m_strText = line;
    record->m_nTextLength = line.GetLength();
    const CString fileLine = record->FormatLine();
    record->m_nLineLength = fileLine.GetLength();
    CSingleLock lock(&m_RecordLock, TRUE);
    LogService("AddSorvalineRecord(%s)\r\n", MinuteText(time).GetString());
    int offset = -1;
    if (!AppendToStorageFile(fileLine, &offset)) {
        m_ErrorLog.LogError(kMethod, "Filer error", "Failed to store sorvaline");
        // Without a line in the file this record exists only in memory, so it takes the place of
        // the current one. Once it is acknowledged, TransmissionStep returns to the files through
        // the transmission index.
        if (m_pCurrentRecord) CancelCurrentTransmission();
        if (ScheduleSorvalineTransmission(record)) return TRUE;  // sent from memory
        m_ErrorLog.LogError(kMethod, "Error", "Dropping record");
        return FALSE;
    }
    if (m_pCurrentRecord) return FALSE;  // the line waits in the file
    record->m_bInFile = TRUE;
    // Read after the append, which may have switched to another file.
    record->m_nFileIndex = m_nStorageFileIndex;
    record->m_nPosition = offset;
    if (ScheduleSorvalineTransmission(record)) return TRUE;
    m_ErrorLog.LogError(kMethod, "Error", "ScheduleSorvalineTransmission failed");
    return FALSE;
}

// Takes ownership only when it returns TRUE. If a record is already current, the caller keeps its
// own. The event wakes WorkerThread, which does the sending.
BOOL CSorvalineClientService::ScheduleSorvalineTransmission(std::unique_ptr<CSorvalineRecord>& record) {
    CSingleLock lock(&m_RecordLock, TRUE);
    if (m_pCurrentRecord || !record) return FALSE;
    LogService("ScheduleSorvalineTransmission(%s)\r\n", MinuteText(record->m_Time).GetString());
    m_pCurrentRecord = std::move(record);
    // The serial changes whenever the current record is replaced or dropped. TransmissionStep
    // compares it after a send to see whether the record it sent is still the current one.
    ++m_nRecordSerial;
    SetEvent(m_hTransmitEvent);
    return TRUE;
}

// Drops the record from memory only; its line in the file and the transmission index stay as they
// are.
BOOL CSorvalineClientService::CancelCurrentTransmission() {
    CSingleLock lock(&m_RecordLock, TRUE);
    if (m_pCurrentRecord) {
        LogService("CancelCurrentTransmission(%s)\r\n", MinuteText(m_pCurrentRecord->m_Time).GetString());
        m_pCurrentRecord.reset();
        ++m_nRecordSerial;
    }
    return TRUE;
}

void CSorvalineClientService::OnSorvalineAcknowledged(const CSystemTime& time) {
    CSingleLock lock(&m_RecordLock, TRUE);
    LogService("OnSorvalineAcknowledged(%s)\r\n", MinuteText(time).GetString());
    // Only the record's time is cut to the minute. A record of 12:34:56 is matched by an
    // acknowledgement for 12:34:00, but not by one for 12:34:56. Other times are logged and
    // otherwise ignored.
    if (m_pCurrentRecord && WholeMinute(m_pCurrentRecord->m_Time).DiffMs(time) == 0) {
        m_pCurrentRecord->m_bAcknowledged = TRUE;
        // Only the flag is set here; moving on to the next record is left to the worker thread.
        SetEvent(m_hTransmitEvent);
    }
}

void CSorvalineClientService::ResumeTransmission() {
    CSingleLock lock(&m_RecordLock, TRUE);
    // The index names the last acknowledged record, so sending resumes with the one behind it. If
    // a record is already current, the one read here is discarded.
    std::unique_ptr<CSorvalineRecord> record = ReadRecordAfter(m_nTransmissionFileIndex, m_nTransmissionPosition);
    if (record) ScheduleSorvalineTransmission(record);
}

BOOL CSorvalineClientService::StartHistoryDataTransfer() {
    WriteServiceLog("StartHistoryDataTransfer()\r\n");
    CSingleLock lock(&m_RecordLock, TRUE);
    CancelCurrentTransmission();
    // The file after the storage file in the ring is the next to be overwritten and so holds the
    // oldest records. The loop starts there and ends with the storage file, after one full round.
    const int oldest = (m_nStorageFileIndex + 1) % kRecordFileCount;
    m_nTransmissionFileIndex = oldest;
    m_nTransmissionPosition = 0;
    do {
        LogService("Start at file: %d: ", m_nTransmissionFileIndex);
        // Only this file: the search of the next ones is this loop's.
        std::unique_ptr<CSorvalineRecord> record;
        {
            std::unique_ptr<CSorvalineRecord> found = ReadRecord(m_nTransmissionFileIndex, 0);
            // ReadRecord may have gone on to a later file. Such a record is dropped here and found
            // again when the loop gets to its file, so that m_nTransmissionFileIndex fits the
            // record that is scheduled.
            if (found && found->m_nFileIndex == m_nTransmissionFileIndex) record = std::move(found);
        }
        if (record) {
            WriteServiceLog("Record!\r\n", FALSE);
            return ScheduleSorvalineTransmission(record);
        }
        WriteServiceLog("No records\r\n", FALSE);
        m_nTransmissionFileIndex = (m_nTransmissionFileIndex + 1) % kRecordFileCount;
        m_nTransmissionPosition = 0;
    } while (m_nTransmissionFileIndex != oldest);
    return FALSE;
}

BOOL CSorvalineClientService::DeleteHistoryData() {
    WriteServiceLog("DeleteHistoryData()\r\n");
    CSingleLock lock(&m_RecordLock, TRUE);
    CancelCurrentTransmission();
    // Without a folder there is nothing to delete; the current record is cancelled all the same,
    // but the indices stay.
    if (GetFileAttributes(m_strDataFolder) == INVALID_FILE_ATTRIBUTES) return TRUE;
    const BOOL result = DeleteFolderTree(m_strDataFolder);
    // The indices start afresh even if the deletion failed in part. SaveDataFileInfo then creates
    // the folder again for the index file.
    m_nStorageFileIndex = 0;
    m_nTransmissionFileIndex = 0;
    m_nTransmissionPosition = -1;
    SaveDataFileInfo();
    return result;
}

// Called when the queue has run dry. It ends a running history transfer and leaves the status line
// to the caller, which sends it after releasing m_RecordLock. Without a running transfer
// *pStatusLine is unchanged.
void CSorvalineClientService::HistoryTransferCheck(CString* pStatusLine) {
    if (!(m_Station.GetStatusFlags() & STATION_HISTORY_RUNNING)) return;
    WriteServiceLog("OnHistoryDataTransferDone()\r\n");
    BOOL changed = m_Station.ClearStatusFlag(STATION_HISTORY_RUNNING);
    changed |= m_Station.SetStatusFlag(STATION_HISTORY_DONE);
    if (changed) SaveOpcSettings();
    m_Station.FormatStatusReply(*pStatusLine);
}

// Works in three stages: choose the text under the lock, send it without the lock, note the result
// under the lock again. A slow send thus does not hold up storing or acknowledging. The result
// tells WorkerThread whether to call again at its next tick.
BOOL CSorvalineClientService::TransmissionStep() {
    CString text, statusLine;
    unsigned serial = 0;
    BOOL resend = FALSE;
    {
        CSingleLock lock(&m_RecordLock, TRUE);
        if (!m_pCurrentRecord) return FALSE;
        // Holds back sending only. An acknowledgement is still processed while the station is
        // blocked.
        const BOOL allowed = IsOpcInitialized() && !m_Station.IsBlocked();
        CSorvalineRecord& current = *m_pCurrentRecord;
        if (current.m_bAcknowledged) {
            BOOL moved = FALSE;
            // A record sent from memory has no place in a file, so it must not move the index.
            if (current.m_bInFile) {
                moved = m_nTransmissionFileIndex != current.m_nFileIndex;
                m_nTransmissionFileIndex = current.m_nFileIndex;
                // The place of the acknowledged record itself, not of the next one;
                // ReadRecordAfter relies on this.
                m_nTransmissionPosition = current.m_nPosition;
                m_bIndexUnsaved = TRUE;
            }
            std::unique_ptr<CSorvalineRecord> next =
                current.m_bInFile ? ReadRecord(m_nTransmissionFileIndex, current.m_nPosition + current.m_nLineLength)
                                  : ReadRecordAfter(m_nTransmissionFileIndex, m_nTransmissionPosition);
            // This frees the acknowledged record, so the reference current must not be used from
            // here on.
            m_pCurrentRecord = std::move(next);
            ++m_nRecordSerial;
            // The index is written when the queue runs dry, when the transmission moved to another
            // file, and otherwise at most once per kIndexSaveIntervalMs while a backlog drains.
            if (m_bIndexUnsaved && (moved || !m_pCurrentRecord ||
                                    GetTickCount() - m_dwIndexSavedTick >= kIndexSaveIntervalMs))
                SaveDataFileInfo();
            if (!m_pCurrentRecord) {
                HistoryTransferCheck(&statusLine);
            } else if (allowed) {
                text = m_pCurrentRecord->m_strText;
            }
        } else if (!current.m_bSent) {
            if (allowed) text = current.m_strText;
        } else if (allowed && CSystemTime::GetCurrentTime().DiffMs(current.m_LastSending) > kResendMs) {
            text = current.m_strText;
            resend = TRUE;
        }
        if (!text.IsEmpty()) {
            // Taken under the same lock as the text, so that the two belong together.
            serial = m_nRecordSerial;
            LogService(resend ? "Retransmitting Sorvaline(%s)\r\n" : "Transmitting Sorvaline(%s)\r\n",
                       MinuteText(m_pCurrentRecord->m_Time).GetString());
        }
    }
    if (!statusLine.IsEmpty()) TransmitToOpcServer(statusLine);
    if (text.IsEmpty()) {
        CSingleLock lock(&m_RecordLock, TRUE);
        // Only a record that was sent and awaits its acknowledgement needs the ticks. One that is
        // held back unsent gives FALSE and is looked at again when m_hTransmitEvent is set.
        return m_pCurrentRecord != nullptr && m_pCurrentRecord->m_bSent;
    }
    const BOOL sent = TransmitToOpcServer(text);
    CSingleLock lock(&m_RecordLock, TRUE);
    // While the lock was free the record may have been cancelled or replaced; then its successor
    // must not be marked as sent. After a failed send m_bSent stays unset, and the TRUE returned
    // below brings another try at the next tick.
    if (sent && m_pCurrentRecord && serial == m_nRecordSerial) {
        m_pCurrentRecord->m_bSent = TRUE;
        m_pCurrentRecord->m_LastSending = CSystemTime::GetCurrentTime();
    }
    return m_pCurrentRecord != nullptr;
}

void CSorvalineClientService::WorkerThread() {
    // The shutdown event stands first because the wait reports the lowest signalled index: if both
    // are set, the thread ends instead of starting another send.
    const HANDLE handles[2] = {m_hShutdownEvent, m_hTransmitEvent};
    BOOL inFlight = FALSE;
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, kWorkerTickMs);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_OBJECT_0 + 1) {
            inFlight = TransmissionStep();
        } else if (result == WAIT_TIMEOUT) {
            CheckTimedStatus(CSystemTime::GetCurrentTime());
            CheckHandshake();
            // The tick drives resending and retries after a failed send. With nothing in flight
            // only the event starts a step.
            if (inFlight) inFlight = TransmissionStep();
        }
    }
}

void CSorvalineClientService::StopWorker() {
    if (m_hShutdownEvent != nullptr) SetEvent(m_hShutdownEvent);
    // Joined before the lock is taken: the worker needs m_RecordLock to finish its step, so a
    // caller holding it here would wait for ever.
    if (m_Worker.joinable()) m_Worker.join();
    CSingleLock lock(&m_RecordLock, TRUE);
    // While a backlog drains the index is saved only at intervals. Without this last save, records
    // already acknowledged would be sent again after a restart.
    if (m_bIndexUnsaved) SaveDataFileInfo();
}
