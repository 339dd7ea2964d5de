#include "components/communication/handlers/SessionReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "common/Base64.h"
#include "common/Crc16.h"
#include "common/FileUtils.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace {

const char kMagic[8] = {'K', 'E', 'L', 'P', 'B', 'X', 'M', 'L'};
const BYTE kSync[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
constexpr LONG kSyncSize = 8;
constexpr LONG kCrcTextSize = 4;
constexpr LONG kRecordHeadSize = 42;         // up to the end of the record time
constexpr LONG kRecordNumberOffset = 28;
constexpr LONG kRecordTimeOffset = 34;
constexpr LONG kVersionOffset = 8;
constexpr LONG kVersionSize = 20;
constexpr LONG kHeaderSizeOffset = 28;
constexpr LONG kSectionTableOffset = 32;
constexpr LONG kCreationTimeOffset = 60;
constexpr LONG kCreationTimeSize = 24;
constexpr int kDataOffsetIndex = 6;
// Retries of an open that the storage manager's append blocks: the active file only.
constexpr int kActiveOpenRetries = 5;
constexpr int kOpenRetryDelayMs = 200;
// A metadata file longer than this could never be sent in one frame.
constexpr LONGLONG kMaxMetadataFileSize = 0xFFFFF;
// Milliseconds from 0001-01-01T00:00:00 to 1970-01-01T00:00:00.
constexpr LONGLONG kMsFromYearOneToUnix = 62135596800000LL;

LONG GetLong(const BYTE* p) {
    const DWORD value = static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
                        (static_cast<DWORD>(p[3]) << 24);
    return static_cast<LONG>(value);
}

LONGLONG GetLongLong(const BYTE* p) {
    ULONGLONG value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return static_cast<LONGLONG>(value);
}

// A stored time: 100-nanosecond ticks since 0001-01-01T00:00:00 UTC, at millisecond resolution.
CSystemTime TicksToTime(LONGLONG ticks) {
    const LONGLONG ms = (ticks >= 0 ? ticks / 10000 : -((-(ticks + 1)) / 10000) - 1) - kMsFromYearOneToUnix;
    SYSTEMTIME st{};
    platform::UnixMsToSystemTime(ms, &st);
    return CSystemTime(st);
}

// TRUE when the host form of path resolves to an entry directly inside the resolved folder, so
// that no link leads a read out of it.
bool ResolvesInside(const CString& path, const std::string& resolvedFolder) {
    if (resolvedFolder.empty()) return false;
    const std::string resolved = platform::HostRealPath(platform::DevicePathToHost(path));
    return !resolved.empty() && platform::HostDirName(resolved) == resolvedFolder;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One open of a data file, for one read operation.

class CSessionDataFile::COpenFile {
public:
    // Opens read-only. A finished file is opened without sharing. The active file stays open for
    // writing while its session stores (one write per record), so it is opened sharing reading and
    // writing, and tried again while another program holds it exclusively: the length is taken
    // once here and only whole records with a matching CRC inside it are served, so a record being
    // appended meanwhile is never read half.
    BOOL Open(const CString& path, BOOL active) {
        const UINT share = active ? CFile::shareDenyNone : CFile::shareExclusive;
        if (!OpenFileWithRetry(m_File, path, CFile::modeRead | share | CFile::typeBinary,
                               active ? kActiveOpenRetries : 0, kOpenRetryDelayMs))
            return FALSE;
        const ULONGLONG length = m_File.GetLength();
        // Offsets of the format are 32-bit: a longer file is not one of ours.
        if (length == CFile::kFailed || length > static_cast<ULONGLONG>(LONG_MAX)) return FALSE;
        m_lLength = static_cast<LONG>(length);
        return TRUE;
    }

    LONG GetLength() const { return m_lLength; }

    // Reads exactly size bytes at offset; FALSE for anything outside the file or a short read.
    BOOL ReadAt(LONG offset, void* buffer, LONG size) {
        if (offset < 0 || size < 0 || size > m_lLength - offset) return FALSE;
        if (size == 0) return TRUE;
        if (m_File.Seek(offset, CFile::begin) != static_cast<ULONGLONG>(offset)) return FALSE;
        BYTE* p = static_cast<BYTE*>(buffer);
        LONG done = 0;
        while (done < size) {
            const UINT n = m_File.Read(p + done, static_cast<UINT>(size - done));
            if (n == 0) return FALSE;
            done += static_cast<LONG>(n);
        }
        return TRUE;
    }

    // The first sync sequence lying wholly within the bytes [from, to], or -1. Windows of up to
    // SESSION_SEARCH_WINDOW bytes, each SESSION_SEARCH_STEP after the one before.
    LONG FindSyncForward(LONG from, LONG to) {
        from = std::max<LONG>(from, 0);
        to = std::min<LONG>(to, m_lLength - 1);
        for (LONG start = from;; start += SESSION_SEARCH_STEP) {
            const LONGLONG left = static_cast<LONGLONG>(to) - start + 1;
            if (left < kSyncSize) return -1;
            const LONG n = static_cast<LONG>(std::min<LONGLONG>(left, SESSION_SEARCH_WINDOW));
            if (!ReadWindow(start, n)) return -1;
            const BYTE* begin = m_Window.data();
            const BYTE* found = std::search(begin, begin + n, kSync, kSync + kSyncSize);
            if (found != begin + n) return start + static_cast<LONG>(found - begin);
            if (left <= SESSION_SEARCH_WINDOW) return -1;
        }
    }

    // The sync sequence lying wholly within [from, to] nearest to its end, or -1.
    LONG FindSyncBackward(LONG from, LONG to) {
        from = std::max<LONG>(from, 0);
        to = std::min<LONG>(to, m_lLength - 1);
        for (LONG end = to;; end -= SESSION_SEARCH_STEP) {
            const LONGLONG left = static_cast<LONGLONG>(end) - from + 1;
            if (left < kSyncSize) return -1;
            const LONG n = static_cast<LONG>(std::min<LONGLONG>(left, SESSION_SEARCH_WINDOW));
            const LONG start = end - n + 1;
            if (!ReadWindow(start, n)) return -1;
            const BYTE* begin = m_Window.data();
            const BYTE* found = std::find_end(begin, begin + n, kSync, kSync + kSyncSize);
            if (found != begin + n) return start + static_cast<LONG>(found - begin);
            if (left <= SESSION_SEARCH_WINDOW) return -1;
        }
    }

    // Checks the record that would begin at offset: its length lies within the file and is at
    // least the smallest record, and its CRC text matches. On success the record's bytes are in
    // GetRecordBytes() until the next read.
    BOOL CheckRecord(LONG offset, CRecordInfo& info) {
        info = CRecordInfo();
        BYTE head[kRecordHeadSize];
        if (!ReadAt(offset, head, kRecordHeadSize)) return FALSE;
        if (std::memcmp(head, kSync, kSyncSize) != 0) return FALSE;
        const LONG length = GetLong(head + kSyncSize);
        if (length < SESSION_RECORD_MIN_SIZE || length > m_lLength - offset) return FALSE;
        m_Record.resize(static_cast<size_t>(length));
        if (!ReadAt(offset, m_Record.data(), length) || !Crc16TextMatches(m_Record.data(), static_cast<size_t>(length))) return FALSE;
        info.lNumber = GetLong(head + kRecordNumberOffset);
        info.time = TicksToTime(GetLongLong(head + kRecordTimeOffset));
        info.lOffset = offset;
        info.lLength = length;
        return TRUE;
    }

    const std::vector<BYTE>& GetRecordBytes() const { return m_Record; }

    // The first valid record whose sync lies within [from, to]; an invalid candidate is passed
    // over (the search goes on 8 bytes after its sync).
    BOOL FindRecordForward(LONG from, LONG to, CRecordInfo& info) {
        while (from <= to) {
            const LONG sync = FindSyncForward(from, to);
            if (sync < 0) break;
            if (CheckRecord(sync, info)) return TRUE;
            from = sync + kSyncSize;
        }
        info = CRecordInfo();
        return FALSE;
    }

    // The valid record whose sync lies within [from, to] nearest to its end.
    BOOL FindRecordBackward(LONG from, LONG to, CRecordInfo& info) {
        while (from <= to) {
            const LONG sync = FindSyncBackward(from, to);
            if (sync < 0) break;
            if (CheckRecord(sync, info)) return TRUE;
            to = sync - 1;  // no other sync can begin within the 7 bytes before this one
        }
        info = CRecordInfo();
        return FALSE;
    }

    // Finds the record numbered number between two records of the file (lower numbered below or
    // at number, upper above or at it), estimating its place from the average record size.
    // Every step takes a record lying strictly between the two bounds, so the search ends even
    // when numbers have large gaps or do not grow.
    BOOL FindRecordByNumber(LONG number, CRecordInfo lower, CRecordInfo upper, CRecordInfo& info) {
        for (;;) {
            if (number == lower.lNumber) return CheckRecord(lower.lOffset, info);
            if (number == upper.lNumber) return CheckRecord(upper.lOffset, info);
            if (!(lower.lNumber < number && number < upper.lNumber) || upper.lOffset <= lower.lOffset) return FALSE;
            const LONGLONG span = static_cast<LONGLONG>(upper.lOffset) - lower.lOffset;
            const LONGLONG perNumber = span / (static_cast<LONGLONG>(upper.lNumber) - lower.lNumber);
            const LONGLONG estimate =
                lower.lOffset + (static_cast<LONGLONG>(number) - lower.lNumber) * perNumber;
            const LONG afterLower = lower.lOffset + lower.lLength;
            const LONG beforeUpper = upper.lOffset - 1;
            CRecordInfo found;
            const LONG forwardFrom = static_cast<LONG>(std::max<LONGLONG>(estimate - kSyncSize, afterLower));
            if (!FindRecordForward(forwardFrom, beforeUpper, found)) {
                const LONG backwardTo = static_cast<LONG>(std::min<LONGLONG>(estimate + kSyncSize - 1, beforeUpper));
                if (!FindRecordBackward(afterLower, backwardTo, found)) return FALSE;
            }
            if (found.lNumber == number) {
                info = found;
                return TRUE;
            }
            if (found.lNumber < number)
                lower = found;
            else
                upper = found;
        }
    }

private:
    BOOL ReadWindow(LONG start, LONG n) {
        m_Window.resize(static_cast<size_t>(n));
        return ReadAt(start, m_Window.data(), n);
    }

    CFile m_File;
    LONG m_lLength = 0;
    std::vector<BYTE> m_Window;
    std::vector<BYTE> m_Record;
};

// ---------------------------------------------------------------------------------------------
// CSessionDataFile

CSessionDataFile::CSessionDataFile(const CString& path, BOOL active) : m_strPath(path), m_bActive(active) {
    for (int i = 0; i < SESSION_FILE_SECTION_COUNT; ++i) m_lSections[i] = i % 2 == 0 ? -1 : 0;
    m_CreationTime = CSystemTime::GetDefaultTime();
}

CSessionDataFile::~CSessionDataFile() = default;

LONG CSessionDataFile::GetSection(int index) const {
    return index >= 0 && index < SESSION_FILE_SECTION_COUNT ? m_lSections[index] : -1;
}

BOOL CSessionDataFile::Open() {
    COpenFile file;
    if (!file.Open(m_strPath, m_bActive)) return FALSE;
    BYTE start[32];
    if (!file.ReadAt(0, start, sizeof(start)) || std::memcmp(start, kMagic, sizeof(kMagic)) != 0) return FALSE;

    // The header runs from the start to its CRC text and must at least hold every fixed field.
    const LONG headerSize = GetLong(start + kHeaderSizeOffset);
    if (headerSize < SESSION_FILE_HEADER_SIZE || headerSize > file.GetLength()) return FALSE;
    std::vector<BYTE> header(static_cast<size_t>(headerSize));
    if (!file.ReadAt(0, header.data(), headerSize) || !Crc16TextMatches(header.data(), static_cast<size_t>(headerSize))) return FALSE;

    LONG sections[SESSION_FILE_SECTION_COUNT];
    for (int i = 0; i < SESSION_FILE_SECTION_COUNT; ++i) sections[i] = GetLong(&header[kSectionTableOffset + 4 * i]);
    const LONG dataOffset = sections[kDataOffsetIndex];
    if (dataOffset < headerSize || dataOffset > file.GetLength()) return FALSE;

    CRecordInfo first;
    CRecordInfo last;
    if (!file.FindRecordForward(dataOffset, file.GetLength() - 1, first)) return FALSE;
    if (!file.FindRecordBackward(first.lOffset + first.lLength, file.GetLength() - 1, last)) last = first;

    const char* version = reinterpret_cast<const char*>(&header[kVersionOffset]);
    m_strFormatVersion = CString(std::string(version, strnlen(version, kVersionSize)).c_str());
    m_lHeaderSize = headerSize;
    std::memcpy(m_lSections, sections, sizeof(m_lSections));
    m_lRecordsSize = file.GetLength() - dataOffset;
    CSystemTime created = CSystemTime::GetDefaultTime();
    created.ParseISO8601(CString(
        std::string(reinterpret_cast<const char*>(&header[kCreationTimeOffset]), kCreationTimeSize).c_str()));
    m_CreationTime = created;
    m_FirstRecord = first;
    m_LastRecord = last;
    return TRUE;
}

BOOL CSessionDataFile::GetSectionText(int offsetIndex, CString& base64) {
    base64.Empty();
    const LONG offset = m_lSections[offsetIndex];
    const LONG length = m_lSections[offsetIndex + 1];
    if (offset < 0 || length < kCrcTextSize + 1) return TRUE;
    COpenFile file;
    if (!file.Open(m_strPath, m_bActive)) return FALSE;
    if (length > file.GetLength() - offset) return FALSE;  // the section must lie inside the file
    std::vector<BYTE> bytes(static_cast<size_t>(length));
    if (!file.ReadAt(offset, bytes.data(), length) || !Crc16TextMatches(bytes.data(), static_cast<size_t>(length))) return FALSE;
    base64 = Base64Encode(bytes.data(), length);
    return TRUE;
}

BOOL CSessionDataFile::GetXmlDefinition(CString& base64) { return GetSectionText(2, base64); }

BOOL CSessionDataFile::GetLookupTable(CString& base64) { return GetSectionText(4, base64); }

BOOL CSessionDataFile::GetRecord(LONG number, CSystemTime& time, CString& base64) {
    if (!m_FirstRecord.IsValid()) return FALSE;
    COpenFile file;
    if (!file.Open(m_strPath, m_bActive)) return FALSE;
    CRecordInfo found;
    if (!file.FindRecordByNumber(number, m_FirstRecord, m_LastRecord, found)) return FALSE;
    // The search has just read the record again and checked its CRC text.
    const std::vector<BYTE>& bytes = file.GetRecordBytes();
    time = found.time;
    base64 = Base64Encode(bytes.data(), static_cast<int>(bytes.size()));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CSessionIndex

CSessionIndex::CSessionIndex(const CString& rootFolder, const CString& sessionName)
    : m_strRootFolder(rootFolder), m_strSessionName(sessionName) {}

CSessionIndex::~CSessionIndex() = default;

void CSessionIndex::Init(const CString& rootFolder, const CString& sessionName) {
    m_Files.clear();
    m_Metadata.clear();
    m_strRootFolder = rootFolder;
    m_strSessionName = sessionName;
}

CString CSessionIndex::GetSessionFolder() const { return m_strRootFolder + "\\" + m_strSessionName; }

BOOL CSessionIndex::Load(const std::vector<CString>& activePaths, BOOL summary) {
    m_Files.clear();
    m_Metadata.clear();

    // The session is one folder directly under the root, reached without leaving it.
    if (!IsPlainFileName(m_strSessionName)) return FALSE;
    const CString folder = GetSessionFolder();
    const std::string resolvedRoot = platform::HostRealPath(platform::DevicePathToHost(m_strRootFolder));
    if (resolvedRoot.empty() || !ResolvesInside(folder, resolvedRoot)) return FALSE;
    const DWORD attributes = GetFileAttributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FALSE;
    const std::string resolvedFolder = platform::HostRealPath(platform::DevicePathToHost(folder));

    CFileList list;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(folder + "\\*.bin", &data);
    if (find == INVALID_HANDLE_VALUE) return FALSE;
    do {
        const CString path = folder + "\\" + CString(data.cFileName);
        if ((data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY)) == 0) continue;
        if (std::strncmp(data.cFileName, "Data", 4) != 0) continue;
        if (!ResolvesInside(path, resolvedFolder)) continue;
        list.Add(path, data.ftCreationTime, data.dwFileAttributes);
    } while (FindNextFile(find, &data));
    FindClose(find);
    list.SortByTime();

    auto openAt = [&](int index) -> std::unique_ptr<CSessionDataFile> {
        const CString& path = list.GetAt(index)->name;
        const BOOL active = std::find(activePaths.begin(), activePaths.end(), path) != activePaths.end();
        auto file = std::make_unique<CSessionDataFile>(path, active);
        if (!file->Open()) return nullptr;
        return file;
    };
    const int count = list.GetCount();
    if (!summary) {
        for (int i = 0; i < count; ++i) {
            if (auto file = openAt(i)) m_Files.push_back(std::move(file));
        }
    } else {
        int first = 0;
        for (; first < count; ++first) {
            if (auto file = openAt(first)) {
                m_Files.push_back(std::move(file));
                break;
            }
        }
        for (int last = count - 1; last > first; --last) {
            if (auto file = openAt(last)) {
                m_Files.push_back(std::move(file));
                break;
            }
        }
    }

    const struct {
        LONG id;
        const char* name;
        const char* file;
    } metadata[] = {{10, "SystemConfig", "Config.xml"}, {20, "SystemLayout", "Layout.xml"}};
    for (const auto& entry : metadata) {
        const CString path = folder + "\\" + entry.file;
        if (FileExists(path) && ResolvesInside(path, resolvedFolder)) m_Metadata.push_back({entry.id, entry.name, path});
    }
    return HasData();
}

BOOL CSessionIndex::IsActive() const { return m_Files.empty() ? FALSE : m_Files.back()->IsActive(); }

CString CSessionIndex::GetFormatVersion() const {
    return m_Files.empty() ? CString() : m_Files.front()->GetFormatVersion();
}

CSystemTime CSessionIndex::GetDateCreated() const {
    return m_Files.empty() ? CSystemTime::GetDefaultTime() : m_Files.front()->GetCreationTime();
}

LONG CSessionIndex::GetTotalRecordsSize() const {
    LONGLONG total = 0;
    for (const auto& file : m_Files) total += file->GetRecordsSize();
    return static_cast<LONG>(std::min<LONGLONG>(total, LONG_MAX));
}

LONG CSessionIndex::GetFirstRecordNumber() const {
    return m_Files.empty() ? 0 : m_Files.front()->GetFirstRecord().lNumber;
}

CSystemTime CSessionIndex::GetFirstRecordTime() const {
    return m_Files.empty() ? CSystemTime::GetDefaultTime() : m_Files.front()->GetFirstRecord().time;
}

LONG CSessionIndex::GetLastRecordNumber() const { return m_Files.empty() ? 0 : m_Files.back()->GetLastRecord().lNumber; }

CSystemTime CSessionIndex::GetLastRecordTime() const {
    return m_Files.empty() ? CSystemTime::GetDefaultTime() : m_Files.back()->GetLastRecord().time;
}

BOOL CSessionIndex::GetXmlDefinition(CString& base64) {
    return m_Files.empty() ? FALSE : m_Files.front()->GetXmlDefinition(base64);
}

BOOL CSessionIndex::GetLookupTable(CString& base64) {
    return m_Files.empty() ? FALSE : m_Files.front()->GetLookupTable(base64);
}

BOOL CSessionIndex::GetRecord(LONG number, CSystemTime& time, CString& base64) {
    for (const auto& file : m_Files) {
        if (file->GetFirstRecord().lNumber <= number && number <= file->GetLastRecord().lNumber)
            return file->GetRecord(number, time, base64);
    }
    return FALSE;
}

BOOL CSessionIndex::GetMetadataInfo(int index, LONG& id, CString& name) const {
    if (index < 0 || index >= GetMetadataCount()) return FALSE;
    id = m_Metadata[index].id;
    name = m_Metadata[index].name;
    return TRUE;
}

BOOL CSessionIndex::GetMetadata(LONG id, CString& base64) {
    base64.Empty();
    const auto entry = std::find_if(m_Metadata.begin(), m_Metadata.end(), [id](const Metadata& m) { return m.id == id; });
    if (entry == m_Metadata.end()) return FALSE;

    CFile file;
    if (!file.Open(entry->path, CFile::modeRead | CFile::shareExclusive | CFile::typeBinary)) return TRUE;
    const ULONGLONG length = file.GetLength();
    if (length == CFile::kFailed || length > static_cast<ULONGLONG>(kMaxMetadataFileSize)) return TRUE;

    std::vector<BYTE> block;
    const LONG idBytes = id;
    block.resize(4);
    std::memcpy(block.data(), &idBytes, 4);  // little-endian, as every stored integer
    block.insert(block.end(), entry->name.GetString(), entry->name.GetString() + entry->name.GetLength());
    block.push_back(0);
    const size_t contentAt = block.size();
    block.resize(contentAt + static_cast<size_t>(length));
    size_t done = 0;
    while (done < length) {
        const UINT n = file.Read(block.data() + contentAt + done, static_cast<UINT>(length - done));
        if (n == 0) return TRUE;  // not read whole
        done += n;
    }
    block.push_back(0);
    BYTE crc[kCrcTextSize];
    FormatCrc16Text(Crc16(block.data(), static_cast<int>(block.size()), 0xFFFF), crc);
    block.insert(block.end(), crc, crc + kCrcTextSize);
    base64 = Base64Encode(block.data(), static_cast<int>(block.size()));
    return TRUE;
}
