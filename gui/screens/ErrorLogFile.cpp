/*
 * Turns the tail of an error-log file into parsed entries with counts per level. LoadErrorLogFile
 * checks the path, reads a bounded number of bytes through a handle that closes itself, cuts them
 * at CR LF and hands each line to CErrorLogLine::Parse, which passes the fields one by one to
 * SetField. Lines that fail to parse or have another level are left out of both the entries and
 * the counts. A separate check decides which chosen paths may be loaded.
 */
#include "gui/screens/ErrorLogFile.h"

#include <cstdlib>
#include <cstring>

#include "common/ErrorLog.h"
#include "platform/files/files.h"

namespace {

constexpr DWORD kChunk = 100;
constexpr const char* kErrorLogsFolder = "SD Card\\Logs\\";

// A log file opened for reading only; closed with the object.
class ReadHandle {
public:
    // Sharing for writing lets the open succeed while a writer still has the log open.
    explicit ReadHandle(const CString& path)
        : m_h(CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ReadHandle() {
        if (IsOpen()) CloseHandle(m_h);
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    BOOL IsOpen() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

// The lines of the bytes read: each ended by CR LF; what follows the last CR LF is no line.
// Empty lines are skipped. NUL bytes stay in the text (the screens blank control characters).
template <class OnLine>
void SplitLines(const std::string& bytes, OnLine onLine) {
    // For "a", CR LF, CR LF, "b" only "a" is passed on: the second line is empty and "b" has no
    // ending.
    size_t start = 0;
    for (;;) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) return;
        if (end > start) onLine(CString(bytes.substr(start, end - start)));
        start = end + 2;
    }
}

BOOL IsRegularFile(const CString& path) {
    const DWORD attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

CErrorLogLine::CErrorLogLine() : m_time(CSystemTime::GetDefaultTime()) {}

BOOL CErrorLogLine::SetField(int n, const CString& text) {
    switch (n) {
    case 0: return m_time.ParseISO8601(text);
    case 1: {
        if (text.IsEmpty()) return FALSE;
        // Characters after the digits are ignored.
        m_lLevel = std::strtol(text.GetString(), nullptr, 10);
        return TRUE;
    }
    case 4: m_module = text; return TRUE;
    case 6: m_method = text; return TRUE;
    case 8: m_message = text; return TRUE;
    case 2:
    case 3:
    case 5:
    case 7: return TRUE;
    default: return FALSE;
    }
}

BOOL CErrorLogLine::Parse(const CString& line) {
    const std::string text(line.GetString(), static_cast<size_t>(line.GetLength()));
    int accepted = 0;
    size_t start = 0;
    // Nine fields need eight tabs; an empty last field still counts, and a ninth tab ends field 8
    // so that the rest is ignored. A refused field stops the loop with the earlier ones already
    // stored, so an entry is usable only when the result is TRUE.
    for (int n = 0; n <= 8; ++n) {
        const size_t tab = text.find('\t', start);
        const std::string field = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (!SetField(n, CString(field))) break;
        ++accepted;
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return accepted == 9 ? TRUE : FALSE;
}

std::unique_ptr<CErrorLogLine> MakeViewerEntry(LONG level, const char* method, const CString& message) {
    auto entry = std::make_unique<CErrorLogLine>();
    entry->m_time = CSystemTime::GetCurrentTime();
    entry->m_lLevel = level;
    entry->m_module = "deckscreen";
    entry->m_method = method;
    entry->m_message = message;
    return entry;
}

ErrorLogLoad LoadErrorLogFile(const CString& devicePath) {
    ErrorLogLoad load;
    // Stream drivers ("ERL1:", "COM3:") are no files; folders neither.
    if (devicePath.IsEmpty() || devicePath.Find(':') >= 0 || !IsRegularFile(devicePath)) return load;
    ReadHandle file(devicePath);
    if (!file.IsOpen()) return load;
    // Set before reading, so an empty file counts as opened.
    load.bOpened = TRUE;
    // The size as measured now bounds the read, however much the log grows meanwhile.
    DWORD high = 0;
    const DWORD low = GetFileSize(file.Get(), &high);
    const ULONGLONG size = low == INVALID_FILE_SIZE ? 0 : (static_cast<ULONGLONG>(high) << 32) | low;
    const BOOL bPartial = size > kErrorLogReadLimit;
    DWORD toRead = static_cast<DWORD>(bPartial ? kErrorLogReadLimit : size);
    if (bPartial) {
        // For a 50000-byte file the read starts at offset 29520 and covers the last 20480 bytes.
        LONG moveHigh = static_cast<LONG>((size - kErrorLogReadLimit) >> 32);
        SetFilePointer(file.Get(), static_cast<LONG>((size - kErrorLogReadLimit) & 0xFFFFFFFF), &moveHigh, FILE_BEGIN);
    }
    std::string bytes;
    bytes.reserve(toRead);
    char chunk[kChunk];
    while (toRead > 0) {
        DWORD got = 0;
        // A failed or empty read ends the loop; the bytes gathered so far are still parsed.
        if (!ReadFile(file.Get(), chunk, toRead < kChunk ? toRead : kChunk, &got, nullptr) || got == 0) break;
        bytes.append(chunk, got);
        toRead -= got;
    }
    if (bPartial) {
        // The first line of a cut file is (usually) partial: dropped with its CR LF.
        const size_t end = bytes.find("\r\n");
        bytes.erase(0, end == std::string::npos ? bytes.size() : end + 2);
    }
    SplitLines(bytes, [&](const CString& line) {
        auto entry = std::make_unique<CErrorLogLine>();
        if (!entry->Parse(line)) return;
        switch (entry->m_lLevel) {
        case ERRORLOG_LEVEL_WARNING: ++load.lWarnings; break;
        case ERRORLOG_LEVEL_INFO: ++load.lInfos; break;
        case ERRORLOG_LEVEL_ERROR: ++load.lErrors; break;
        default: return;  // deep errors and debug lines are not shown
        }
        load.entries.push_back(std::move(entry));
    });
    if (bPartial) {
        CString message;
        message.Format("Log is partial loaded, file size(%d kB) exceeds limit", static_cast<int>(size / 1024));
        // Added last, so a list shown newest first has the note on top; it is counted as a warning
        // to keep the counts in step with the entries.
        load.entries.push_back(MakeViewerEntry(ERRORLOG_LEVEL_WARNING, "LoadErrorLog(CString)", message));
        ++load.lWarnings;
    }
    return load;
}

BOOL IsChoosableLogPath(const CString& devicePath) {
    CString rest = devicePath;
    if (rest.Left(1) == "\\") rest = rest.Mid(1);
    const int prefix = static_cast<int>(std::strlen(kErrorLogsFolder));
    // The folder is 13 characters long and compared without regard to case, while the name must
    // begin with "Error Log" exactly. "\SD Card\Logs\Error Log 1.txt" passes; the same name in a
    // subfolder is refused for its backslash.
    if (rest.GetLength() <= prefix || rest.Left(prefix).CompareNoCase(kErrorLogsFolder) != 0) return FALSE;
    const CString name = rest.Mid(prefix);
    return name.Find('\\') < 0 && name.Find('/') < 0 && name.Left(9) == "Error Log" && name != "." && name != ".."
               ? TRUE
               : FALSE;
}
