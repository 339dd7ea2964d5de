/*
 * Helpers for device files: rotating text logs, copying and deleting folder trees, reading a file
 * into memory, and a file list sorted by time. The tree walks read a folder's listing to its end
 * before touching its entries, and they recurse under a shared depth limit. Copying carries on
 * past an entry that fails and reports FALSE at the end, while deleting stops at the first
 * failure. Deletion compares resolved host paths, and a path that cannot be resolved counts as
 * outside the folder.
 */
#include "common/FileUtils.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/device/device.h"

namespace {

// Joins the two halves so that times compare as one number: high 1 and low 5 give 4294967301.
ULONGLONG FileTimeValue(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// Accepts a single name that can be appended to a folder without leaving it. Names such as "..x"
// pass, since only the exact names "." and ".." are special.
bool IsPlainFileName(const CString& name) {
    if (name.IsEmpty() || name == "." || name == "..") return false;
    const std::string& text = name.str();
    // The explicit length 3 makes the zero character part of the set; without it the string would
    // end after the slash.
    return text.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

BOOL FileExists(CString path) {
    DWORD attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Works upwards until it meets an existing folder, then creates the missing ones on the way back.
// For "\A\B\C" with only "\A" present it makes "\A\B", then "\A\B\C". An existing file of that
// name gives FALSE.
BOOL CreateDirectoryPath(CString path) {
    DWORD attributes = GetFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
    int last = path.ReverseFind('\\');
    // Ends the recursion: a path with no backslash after its first character has no parent to
    // create, so "\A" must already exist.
    if (last <= 0) return FALSE;
    if (!CreateDirectoryPath(path.Left(last))) return FALSE;
    if (CreateDirectory(path, nullptr)) return TRUE;
    // Another writer may have made the same folder meanwhile: that is as good.
    attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// retries counts the extra attempts: 3 means up to four opens with three waits between them, and 0
// means a single try. Waiting helps only while somebody else holds the file, so any other cause
// fails at once. pError keeps the last failure and is left untouched when the first open succeeds.
BOOL OpenFileWithRetry(CFile& file, CString path, UINT openFlags, int retries, int delayMs,
                       CFileException* pError) {
    for (int attempt = 0;; ++attempt) {
        CFileException error;
        if (file.Open(path, openFlags, &error)) return TRUE;
        if (pError != nullptr) *pError = error;
        if (error.m_cause != CFileException::sharingViolation || attempt >= retries) return FALSE;
        Sleep(delayMs > 0 ? static_cast<DWORD>(delayMs) : 0);
    }
}

// Returns -1 on failure, which keeps an empty file (0) apart from one that cannot be opened or
// measured.
LONGLONG GetFileLength(CString path) {
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) return -1;
    ULONGLONG length = file.GetLength();
    file.Close();
    return length == CFile::kFailed ? -1 : static_cast<LONGLONG>(length);
}

namespace {

constexpr UINT kLogCopyChunk = 64 * 1024;

// Makes the log's first `length` bytes the older generation at oldPath, durably: they are copied
// into a flushed temporary that is renamed over the older copy, and the folder is flushed. Only
// then may the log be emptied, so a power cut leaves the log whole (before the rename) or both
// files (after it), never the emptied log without its copy.
BOOL KeepOldGeneration(CFile& log, const CString& oldPath, ULONGLONG length) {
    platform::ReplacementFile copy;
    // The handle's position must go back to the start, or the copy would miss the beginning of the
    // log.
    if (!copy.Begin(oldPath, false) || log.Seek(0, CFile::begin) == CFile::kFailed) return FALSE;
    std::vector<BYTE> chunk(kLogCopyChunk);
    for (ULONGLONG copied = 0; copied < length;) {
        // The last read is cut to what is left: 150000 bytes are read as 65536, 65536 and 18928
        // when each read is filled.
        const UINT got = log.Read(chunk.data(), static_cast<UINT>(std::min<ULONGLONG>(kLogCopyChunk, length - copied)));
        // A read of nothing before length is reached means the log is shorter than measured.
        // Leaving here skips Commit, so a partial copy does not become the older generation.
        if (got == 0 || !copy.Append(chunk.data(), got)) return FALSE;
        copied += got;
    }
    return copy.Commit();
}

}  // namespace

// Appends text to the log, first starting it anew when bRestart is set or the text would push it
// past maxSize. A maxSize of 0 or less turns the size limit off.
BOOL WriteRotatingLog(CString folder, CString fileName, const CString& text, BOOL bRestart, int maxSize) {
    if (!IsPlainFileName(fileName)) return FALSE;
    const CString path = folder + "\\" + fileName;
    if (!CreateDirectoryPath(folder)) return FALSE;

    // Must be asked before the open below, because modeCreate makes a missing file and the answer
    // would then be TRUE every time.
    const BOOL existed = GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
    // Opened for reading too: a rotation copies the lines it drops through this handle, which keeps
    // every other writer out from the copy to the truncation.
    CFile file;
    const UINT flags = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite | CFile::shareDenyWrite |
                       CFile::typeBinary;
    // With 0 retries the delay is unused: a log held by another writer gives FALSE immediately and
    // the text is not written.
    if (!OpenFileWithRetry(file, path, flags, 0, 200)) return FALSE;
    const ULONGLONG length = file.GetLength();
    if (length == CFile::kFailed) {
        file.Abort();
        return FALSE;
    }
    BOOL rotate = bRestart;
    // With maxSize 1000 and 900 bytes present, 100 more still fit, while 101 cause a rotation. An
    // empty log is not rotated, so a text longer than maxSize is still written whole.
    if (!rotate && maxSize > 0)
        rotate = length > 0 && static_cast<LONGLONG>(length) + text.GetLength() > static_cast<LONGLONG>(maxSize);
    if (rotate) {
        // The older generation is kept beside the file; a failed copy does not stop the new start.
        if (existed) KeepOldGeneration(file, folder + "\\_old_" + fileName, length);
        if (!file.SetLength(0)) {
            file.Abort();
            return FALSE;
        }
    }
    // The seek is needed on both paths: an opened file starts at position 0, and a rotation has
    // moved the position while copying.
    if (file.SeekToEnd() == CFile::kFailed || !file.Write(text.GetString(), static_cast<UINT>(text.GetLength()))) {
        file.Abort();
        return FALSE;
    }
    return file.Close();
}

namespace {

// The top folder has depth 0, so depth 32 is still walked and depth 33 is refused. This bounds the
// recursion.
constexpr int kFolderTreeMaxDepth = 32;

// Copies one file whole through an atomic replacement of the target.
BOOL CopyFileAtomically(const CString& source, const CString& target) {
    std::vector<BYTE> bytes;
    if (ReadWholeFile(source, kMaxAtomicCopyBytes, &bytes) != FileReadResult::Ok) return FALSE;
    return platform::WriteFileAtomically(target, bytes.data(), bytes.size());
}

BOOL CopyFolderContents(const CString& from, const CString& to, const std::string& targetHost, int depth,
                        BOOL bAtomic) {
    if (depth > kFolderTreeMaxDepth) return FALSE;
    DWORD attributes = GetFileAttributes(from);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FALSE;
    // A folder made here is flushed into its parent by the platform before anything goes into it.
    if (!CreateDirectoryPath(to)) return FALSE;

    // List first, copy afterwards: the copies never change the listing being walked.
    std::vector<std::pair<CString, DWORD>> items;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(from + "\\*", &data);
    // An empty folder shows up as "file not found" and is a complete copy; any other error means
    // the listing failed.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
    do {
        items.emplace_back(CString(data.cFileName), data.dwFileAttributes);
    } while (FindNextFile(find, &data));
    FindClose(find);

    // One failed entry is remembered but does not stop the rest, so FALSE can leave a partly
    // filled target.
    BOOL ok = TRUE;
    for (const auto& [name, itemAttributes] : items) {
        const CString source = from + "\\" + name;
        const CString target = to + "\\" + name;
        if (itemAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The target folder inside the source is not copied into itself.
            if (platform::DevicePathToHost(source) == targetHost) continue;
            if (!CopyFolderContents(source, target, targetHost, depth + 1, bAtomic)) ok = FALSE;
            continue;
        }
        // A read-only target file would refuse to be overwritten, so its attributes are reset
        // first. A folder of that name is left alone.
        DWORD existing = GetFileAttributes(target);
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) &&
            (existing & FILE_ATTRIBUTE_DIRECTORY) == 0)
            SetFileAttributes(target, FILE_ATTRIBUTE_NORMAL);
        if (!(bAtomic ? CopyFileAtomically(source, target) : CopyFile(source, target, FALSE))) ok = FALSE;
    }
    return ok;
}

// The target's host path goes down unchanged through the recursion, so the target is recognised at
// whatever depth below the source it lies.
BOOL CopyFolderTree(const CString& from, const CString& to, BOOL bAtomic) {
    DWORD attributes = GetFileAttributes(from);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FALSE;
    if (!CreateDirectoryPath(to)) return FALSE;
    return CopyFolderContents(from, to, platform::DevicePathToHost(to), 0, bAtomic);
}

// TRUE when the host path `inner` lies inside the host folder `outer` (both resolved).
bool HostPathInside(const std::string& inner, const std::string& outer) {
    if (inner.empty() || outer.empty() || inner.size() <= outer.size()) return false;
    // The slash test stops a mere common prefix from matching: "/a/bc" is not inside "/a/b", but
    // "/a/b/c" is. The size test above excludes the folder itself.
    return inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Deletes what is inside the folder, never following a link out of `boundary`.
BOOL DeleteFolderContents(const CString& folder, const std::string& boundary, int depth) {
    if (depth > kFolderTreeMaxDepth) return FALSE;
    std::vector<std::pair<CString, DWORD>> items;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(folder + "\\*.*", &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return FALSE;
    } else {
        do {
            items.emplace_back(CString(data.cFileName), data.dwFileAttributes);
        } while (FindNextFile(find, &data));
        FindClose(find);
    }
    for (const auto& [name, attributes] : items) {
        const CString path = folder + "\\" + name;
        // Checked before the entry is deleted or entered. A link leading outside the boundary
        // therefore ends the whole deletion with FALSE; entries already deleted stay deleted.
        if (!HostPathInside(ResolvedHostPath(path), boundary)) return FALSE;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Contents go first because RemoveDirectory takes only empty folders.
            if (!DeleteFolderContents(path, boundary, depth + 1) || !RemoveDirectory(path)) return FALSE;
        } else {
            // DeleteFile refuses read-only files, so the attribute is cleared beforehand.
            if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFile(path)) return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

// Callers treat an empty result as a path that could not be resolved.
std::string ResolvedHostPath(const CString& devicePath) {
    return platform::HostRealPath(platform::DevicePathToHost(devicePath));
}

// Both sides are resolved, so links do not hide where a path really lies. The folder itself is not
// inside itself.
BOOL IsInsideFolder(const CString& path, const CString& folder) {
    return HostPathInside(ResolvedHostPath(path), ResolvedHostPath(folder)) ? TRUE : FALSE;
}

BOOL CopyFolder(const CString& from, const CString& to) { return CopyFolderTree(from, to, FALSE); }

BOOL CopyFolderAtomically(const CString& from, const CString& to) { return CopyFolderTree(from, to, TRUE); }

// The boundary is resolved once, before anything is deleted, and holds for every level below. An
// empty boundary is refused up front.
BOOL DeleteFolderTree(const CString& folder) {
    const std::string resolved = ResolvedHostPath(folder);
    if (resolved.empty()) return FALSE;
    if (!DeleteFolderContents(folder, resolved, 0)) return FALSE;
    return RemoveDirectory(folder);
}

// Returns the new entry's index, 0 for the first. Names already in the list are added again, and a
// later sort can change the index.
int CFileList::Add(const CString& name, const FILETIME& time, DWORD flags) {
    m_entries.push_back(CFileListEntry{name, time, flags});
    return GetCount() - 1;
}

// The pointer leads into the vector, so do not keep it across Add or SortByTime.
const CFileListEntry* CFileList::GetAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_entries[static_cast<size_t>(index)];
}

// Sorts oldest first; entries with equal times are ordered by their UTF-16 names, compared unit by
// unit. The keys are computed once per entry instead of at each comparison.
BOOL CFileList::SortByTime() {
    struct Keyed {
        ULONGLONG time;
        std::u16string name;
        CFileListEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(m_entries.size());
    // The braces evaluate left to right, so time and name are read before the entry is moved away.
    for (CFileListEntry& e : m_entries) keyed.push_back(Keyed{FileTimeValue(e.time), e.name.ToUtf16(), std::move(e)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.time != b.time) return a.time < b.time;
        return a.name < b.name;
    });
    m_entries.clear();
    for (Keyed& k : keyed) m_entries.push_back(std::move(k.entry));
    return TRUE;
}

// The output is cleared first and filled only on full success, so a failed read never hands back
// partial data. An empty file is Ok with no bytes.
FileReadResult ReadWholeFile(const CString& path, size_t maxBytes, std::vector<BYTE>* bytes) {
    bytes->clear();
    HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileReadResult::CannotOpen;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // A size that cannot be determined is reported as TooLarge as well. A nonzero high half means
    // at least 4 GB.
    if (size == INVALID_FILE_SIZE || high != 0 || size > maxBytes) {
        CloseHandle(file);
        return FileReadResult::TooLarge;
    }
    std::vector<BYTE> data(size);
    DWORD total = 0;
    while (total < size) {
        DWORD got = 0;
        // ReadFile may deliver less than asked, so the loop continues from total. An early end or
        // an error leaves total below size, which becomes ReadFailed after the handle is closed.
        if (!ReadFile(file, data.data() + total, size - total, &got, nullptr) || got == 0) break;
        total += got;
    }
    CloseHandle(file);
    if (total != size) return FileReadResult::ReadFailed;
    bytes->swap(data);
    return FileReadResult::Ok;
}
