// Files, folders and volumes of the device.
//
// Every path here is a device path ("\SD Card\Logs\x.txt", "SD CARD\StartupConfig.txt"): it is
// translated with platform::DevicePathToHost, so names match without regard to case and nothing
// leaves the device folder. Names of stream drivers ("ERL1:", "KIP1:", "COM3:", ...) are not files:
// CreateFile hands them to platform::OpenDevice.
//
// Share modes work as on the board, between handles of one thread, of several threads and of
// several processes: a file opened without FILE_SHARE_WRITE makes another open for writing fail with
// ERROR_SHARING_VIOLATION, one opened without FILE_SHARE_READ another open for reading, and an open
// that itself refuses sharing fails while the file is open with the access it refuses. An open file
// can be neither deleted nor moved (ERROR_SHARING_VIOLATION). See files.cpp for how this maps onto
// Linux open-file-description locks.
//
// File times are reported on the device clock (the host's time of the file plus the device clock's
// offset), so they compare with GetSystemTime.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types/cstring.h"
#include "platform/types/handle.h"
#include "platform/types/wintypes.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// Error codes used by the file calls beyond those of wintypes.h.
#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18u
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131u
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267u
#endif

// CreateFile flags beyond those of wintypes.h. Write-through makes every write reach the medium
// before WriteFile returns.
#ifndef FILE_FLAG_WRITE_THROUGH
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#endif
#ifndef INVALID_FILE_SIZE
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#endif

typedef LONG* PLONG;

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;                  // object id of the board's store; always 0 here
    char cFileName[MAX_PATH];     // UTF-8, zero-terminated
};
typedef WIN32_FIND_DATA* LPWIN32_FIND_DATA;

// Memory status of the board (32-bit quantities, clamped at 0xFFFFFFFF).
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;     // percent in use
    DWORD dwTotalPhys;
    DWORD dwAvailPhys;
    DWORD dwTotalPageFile;
    DWORD dwAvailPageFile;
    DWORD dwTotalVirtual;
    DWORD dwAvailVirtual;
};
typedef MEMORYSTATUS* LPMEMORYSTATUS;

namespace platform {

// The object behind a handle that ReadFile and WriteFile serve. Regular files are one; other
// handle kinds (ports, devices) may derive from it to take part in ReadFile/WriteFile.
class StreamObject : public KernelObject {
public:
    // Reads up to `size` bytes; *done gets the count (0 at the end). FALSE with SetLastError.
    virtual BOOL ReadData(void* buffer, DWORD size, DWORD* done) = 0;
    // Writes all `size` bytes or fails; *done gets the count written. FALSE with SetLastError.
    // (A serial port whose write time-out passes gives TRUE with the count written, as the board's
    // serial driver does: platform/comms/serial.h.)
    virtual BOOL WriteData(const void* buffer, DWORD size, DWORD* done) = 0;
};

// Writes a whole file so that after a power cut it holds either its old content or the new one:
// the data goes to a temporary file in the same folder, which is flushed to the medium and then
// renamed over the file; the folder is flushed last. FALSE with SetLastError when the folder does
// not exist, the file is read-only, or writing fails (the old content then stays).
//
// A writer that dies (or loses its power) between writing and renaming leaves its temporary behind.
// Each write first removes such leftovers of its file, and the owner of a file removes them when it
// starts (RemoveStaleTemporaryFiles). The temporary of a write still under way in a live process,
// this one or another, is never taken for a leftover: its writer holds a lock on it until it has
// been renamed (see files.cpp).
BOOL WriteFileAtomically(const CString& devicePath, const void* data, size_t size);

// Makes a new file whole, as WriteFileAtomically does (a flushed temporary renamed into place), but
// never replaces anything: when the name exists (also when it appears meanwhile) nothing changes and
// the call fails with ERROR_FILE_EXISTS. A reader never sees the file with part of its content.
BOOL CreateFileAtomically(const CString& devicePath, const void* data, size_t size);

// Removes the leftover temporaries of the file's atomic writes; those of writes under way stay.
void RemoveStaleTemporaryFiles(const CString& devicePath);
// The same for every file of the folder whose name starts with nameStart (without regard to case).
void RemoveStaleTemporaryFilesIn(const CString& folderDevicePath, const CString& nameStart);
// The same for every temporary in the folder and the folders below it, down to maxDepth levels;
// links are not followed. For an owner whose files may lie anywhere in a tree (a volume).
void RemoveStaleTemporaryFilesBelow(const CString& folderDevicePath, int maxDepth);

// A new file made whole ahead of its use, as CreateFileAtomically makes it, and put in place later.
// Until then it is a locked temporary beside its name: no listing shows it, no sweep of a live
// process takes it, and a power cut or the writer's death leaves only a leftover that the sweeps
// remove. Discarded when the object goes.
class PreparedFile {
public:
    PreparedFile() = default;
    ~PreparedFile();
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;

    // Writes the bytes to the temporary of devicePath and flushes it (a file prepared before is
    // discarded first). FALSE with SetLastError as CreateFileAtomically gives it; then none is
    // prepared.
    BOOL Prepare(const CString& devicePath, const void* data, size_t size);
    // Moves the prepared file to its name, never replacing anything (ERROR_FILE_EXISTS when the
    // name exists by now), and flushes the folder. Either way none is prepared afterwards.
    BOOL Place();
    // Removes the prepared file, when there is one.
    void Discard();

    bool IsPrepared() const { return m_fd >= 0; }
    const CString& GetPath() const { return m_path; }
    size_t GetSize() const { return m_size; }

private:
    int m_fd = -1;  // open on the temporary, holding its writer's lock
    std::string m_temp;
    std::string m_host;
    CString m_path;
    size_t m_size = 0;
};

// A file replaced whole by content that arrives in pieces: the pieces go to a locked temporary
// beside the name (hidden from listings, swept as a leftover once its writer is gone), which is
// flushed and renamed over the name by Commit. Until then the file keeps its old content (or stays
// missing); a power cut or the writer's death leaves only a leftover. Discarded when the object goes.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Starts the temporary of devicePath (one under way before is discarded first); with
    // keepContent it starts with the file's present content (a missing file starts empty). FALSE
    // with SetLastError: ERROR_PATH_NOT_FOUND (no folder), ERROR_ACCESS_DENIED (a folder or a
    // read-only file), ERROR_SHARING_VIOLATION (the file is open elsewhere), or the write's error.
    BOOL Begin(const CString& devicePath, bool keepContent);
    // Appends the bytes to the temporary. FALSE with SetLastError (ERROR_DISK_FULL, ...); the
    // temporary then stays as it was before the call.
    BOOL Append(const void* data, size_t size);
    // Flushes the temporary and renames it over the name (ERROR_SHARING_VIOLATION when the file is
    // open elsewhere by now), then flushes the folder. Either way none is under way afterwards.
    BOOL Commit();
    // Removes the temporary, when there is one.
    void Discard();

    bool IsActive() const { return m_fd >= 0; }
    unsigned long long GetSize() const { return m_size; }
    const CString& GetPath() const { return m_path; }

private:
    int m_fd = -1;  // open on the temporary, holding its writer's lock
    std::string m_temp;
    std::string m_host;
    CString m_path;
    unsigned long long m_size = 0;
};

// Flushes the folder's entries (names made, renamed or removed in it) to the medium, so that what
// was done to them survives a power cut. FALSE with SetLastError when the path is not a folder or
// the flush fails.
BOOL FlushFolder(const CString& devicePath);

// The same for the platform's own state files, named by host path (the registry, the simulated
// board): the one implementation behind WriteFileAtomically, without the device's share modes. A
// new file is made with `mode` less the umask. false when the file was not replaced.
bool WriteHostFileAtomically(const std::string& hostPath, const void* data, size_t size, unsigned mode = 0600);
// The same without the flushes, for state that lives only as long as the boot (a driver's counts
// in RAM): every process sees the old content or the new one, never a part, and the writer does not
// wait for the disk. A power cut may lose the change, or leave the file cut short on a file system
// that writes a renamed file's data late; its reader must take a cut file for none.
bool ReplaceHostFileUnflushed(const std::string& hostPath, const void* data, size_t size, unsigned mode = 0600);
// olderNameStart also names leftovers of an earlier naming (files whose name starts with it).
void RemoveStaleHostTemporaries(const std::string& hostPath, const char* olderNameStart = nullptr);

// Flushes a folder's entries (names made, removed or renamed in it) to the medium, as every
// folder the platform creates, moves into or writes atomically into is flushed. false when it could
// not be opened or flushed (errno tells why).
bool FlushHostFolder(const std::string& hostFolder);

// The name prefix of the temporary files of atomic writes; FindFirstFile does not list them.
extern const char* const kAtomicTempPrefix;

// Tests only: called in the writer with the temporary's host path after it has been written and
// flushed, just before it is renamed over the file (nullptr: no hook).
void SetAtomicWriteHookForTest(void (*hook)(const std::string& temporaryHostPath));

// Tests only: file calls that fail as on a failing or full medium. The hook sees each call on a
// regular file by device path before it does anything: CreateFile (OpenWrite when it writes or
// truncates, else OpenRead), ReadFile, WriteFile, CopyFile (with the new file's path; the copy's
// own opens are seen too) and DeleteFile, with the file's host path. It may change the files
// itself; a non-zero answer makes the call fail with that error, doing nothing. nullptr: no hook.
enum class FileCall { OpenRead, OpenWrite, Read, Write, Copy, Delete };
using FileCallHook = DWORD (*)(FileCall call, const std::string& hostPath);
void SetFileCallHookForTest(FileCallHook hook);

}  // namespace platform

// Regular files and stream drivers. Returns INVALID_HANDLE_VALUE with SetLastError on failure:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (missing folder), ERROR_FILE_EXISTS (CREATE_NEW),
// ERROR_ACCESS_DENIED (a folder, or writing a read-only file), ERROR_SHARING_VIOLATION.
// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with GetLastError() ERROR_ALREADY_EXISTS.
// FILE_ATTRIBUTE_READONLY in the flags makes a new file read-only.
HANDLE CreateFile(LPCTSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                  LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                  DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// lpOverlapped is not supported and must be NULL. A read at the end gives TRUE with 0 bytes.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPVOID lpOverlapped);
// Writes all bytes or fails (ERROR_DISK_FULL when the medium is full); never reports a short write
// to a file as success. A serial port's write time-out gives TRUE with fewer bytes (platform/comms/serial.h).
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPVOID lpOverlapped);
// With lpDistanceToMoveHigh the distance is 64-bit and the high half of the new position is written
// back. Failure: INVALID_SET_FILE_POINTER and GetLastError() != NO_ERROR (ERROR_NEGATIVE_SEEK before
// the start).
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
// Failure: INVALID_FILE_SIZE and GetLastError() != NO_ERROR.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE hFile);
// Flushes the file to the medium.
BOOL FlushFileBuffers(HANDLE hFile);

// FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_READONLY for files without write permission,
// else FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD GetFileAttributes(LPCTSTR lpFileName);
// Only the read-only bit of files has an effect.
BOOL SetFileAttributes(LPCTSTR lpFileName, DWORD dwFileAttributes);
// ERROR_ALREADY_EXISTS when the path exists, ERROR_PATH_NOT_FOUND when its folder does not. The new
// folder's entry is flushed into its parent folder before the call returns, so nothing stored in it
// can be lost with the folder in a power cut.
BOOL CreateDirectory(LPCTSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise).
BOOL RemoveDirectory(LPCTSTR lpPathName);
// ERROR_ACCESS_DENIED for a folder or a read-only file, ERROR_SHARING_VIOLATION for an open file.
BOOL DeleteFile(LPCTSTR lpFileName);
// Copies content, read-only bit and write time. With bFailIfExists an existing target fails with
// ERROR_FILE_EXISTS; otherwise it is replaced (a read-only target fails with ERROR_ACCESS_DENIED).
// A copy that fails part-way leaves no target behind.
BOOL CopyFile(LPCTSTR lpExistingFileName, LPCTSTR lpNewFileName, BOOL bFailIfExists);
// Renames or moves a file or folder; fails with ERROR_ALREADY_EXISTS when the target exists. The
// folders are flushed, the target's first: after a power cut the entry is under its old name or
// its new one (for a moment under both), never lost.
BOOL MoveFile(LPCTSTR lpExistingFileName, LPCTSTR lpNewFileName);

// The last name of the path may hold the wildcards '*' and '?' (one character); names match without
// regard to case, and a pattern ending in ".*" also matches names without a dot ("*.*" matches every
// name). "." and ".." are not listed. Entries come in name order. INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the folder does not exist.
HANDLE FindFirstFile(LPCTSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// Formats a flash store of the storage manager API ("DSF<n>:"): the store's volume is emptied (every
// file and folder in it removed, links removed without being followed) and left in place. Store 1
// is the volume "S-Flash", store 2 the volume "S8F"; no other store exists (ERROR_FILE_NOT_FOUND),
// and the "SD Card" is none. FALSE with SetLastError: ERROR_PATH_NOT_FOUND when the volume is
// missing, ERROR_ACCESS_DENIED when something could not be removed (the rest is still removed).
BOOL FormatFlashStore(DWORD dwStoreNumber);

// Free space of the volume that holds the folder (statvfs of the mapped folder). Any out pointer may
// be NULL. ERROR_PATH_NOT_FOUND when the folder does not exist.
BOOL GetDiskFreeSpaceEx(LPCTSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                        PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// Physical memory from /proc/meminfo.
void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);

// ---- class-library file objects ----

// Why a CFile operation failed.
class CFileException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    CFileException() = default;
    CFileException(int cause, LONG osError, const CString& fileName = CString())
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}
    virtual ~CFileException() = default;

    // The cause for an error code of GetLastError().
    static int OsErrorToException(LONG osError);

    int m_cause = none;
    LONG m_lOsError = -1;
    CString m_strFileName;
};

// A file handle with the class library's members. It never throws: failures are reported by the
// results (FALSE, 0 bytes, or kFailed for positions) and GetLastError().
class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,  // as shareExclusive
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,  // with modeCreate: open an existing file without cutting it
        typeText = 0x4000,        // no text translation here: text files are UTF-8 bytes
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    inline static const HANDLE hFileNull = INVALID_HANDLE_VALUE;
    // Result of a position query or seek that failed.
    static constexpr ULONGLONG kFailed = ~0ULL;

    CFile() = default;
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens a device path. On failure, FALSE and (when given) the exception object is filled in.
    virtual BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    // Bytes read; 0 at the end or on failure (GetLastError() tells which).
    virtual UINT Read(void* lpBuf, UINT nCount);
    // TRUE only when every byte was written.
    virtual BOOL Write(const void* lpBuf, UINT nCount);
    // The new position from the start, or kFailed.
    virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetLength() const;
    virtual BOOL SetLength(ULONGLONG dwNewLen);
    virtual ULONGLONG GetPosition() const;
    virtual BOOL Flush();
    // Closes the file; FALSE when it was not open.
    virtual BOOL Close();
    // Closes the file if it is open, ignoring every error.
    virtual void Abort();
    CString GetFilePath() const { return m_strFileName; }

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

protected:
    CString m_strFileName;
};
