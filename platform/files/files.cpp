#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/files/powercut.h"

// How share modes map onto Linux
// -------------------------------
// Every open of a regular file takes shared open-file-description (OFD) locks on marker bytes far
// beyond any file data, one per role it plays:
//
//   kOpen       every open for reading or writing (an open file cannot be deleted or moved)
//   kAccRead    opened with GENERIC_READ
//   kAccWrite   opened with GENERIC_WRITE
//   kDenyRead   opened without FILE_SHARE_READ
//   kDenyWrite  opened without FILE_SHARE_WRITE
//
// Before taking its own markers an open tests (F_OFD_GETLK) the markers it conflicts with: reading
// conflicts with kDenyRead, writing with kDenyWrite, refusing read sharing with kAccRead and refusing
// write sharing with kAccWrite. OFD locks belong to the open file description, so handles of one
// thread, of several threads and of several processes see each other, and the kernel drops the
// markers when the descriptor is closed or the process dies. Test-then-take runs under one gate
// (a process mutex plus an exclusive OFD lock on <device>/.platform/files.gate) so two opens
// cannot both pass the test. Descriptors are close-on-exec, so started programs do not inherit
// them (nor their markers). An open without read or write access (a query) takes no markers and
// tests none.

namespace platform {

const char* const kAtomicTempPrefix = ".~";

bool FlushHostFolder(const std::string& hostFolder) {
    const int dfd = ::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    const bool ok = ::fsync(dfd) == 0;
    const int e = errno;
    ::close(dfd);
    if (ok && powercut::Recording()) powercut::NoteFolderFlush(hostFolder);
    errno = e;
    return ok;
}

namespace {

constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum LockByte : off_t { kOpen = 0, kAccRead = 1, kAccWrite = 2, kDenyRead = 3, kDenyWrite = 4 };


// ---- error mapping ----

bool IsDirectory(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& host) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return host.substr(0, slash);
}

std::string LastNameOf(const std::string& host) {
    size_t slash = host.find_last_of('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

DWORD ErrnoToError(int e, const std::string& host = std::string()) {
    switch (e) {
        case 0: return ERROR_SUCCESS;
        case ENOENT:
            // A missing file in an existing folder is "file not found", a missing folder "path".
            if (!host.empty() && !IsDirectory(ParentOf(host))) return ERROR_PATH_NOT_FOUND;
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_INVALID_NAME;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EIO: return ERROR_GEN_FAILURE;
        default: return ERROR_GEN_FAILURE;
    }
}

void SetErrnoError(int e, const std::string& host = std::string()) { SetLastError(ErrnoToError(e, host)); }

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// ---- share-mode markers ----

bool MarkerHeld(int fd, LockByte byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool TakeMarker(int fd, LockByte byte) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + byte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The gate that makes test-then-take atomic between threads and processes.
class ShareGate {
public:
    void Enter() {
        m_mutex.lock();
        unsigned gen = DeviceFolderGeneration();
        if (m_fd < 0 || gen != m_generation) {
            if (m_fd >= 0) ::close(m_fd);
            m_generation = gen;
            std::string path = PlatformStateFolder() + "/files.gate";
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
        if (m_fd >= 0) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 1;
            while (::fcntl(m_fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
            }
        }
    }
    void Leave() {
        if (m_fd >= 0) {
            struct flock fl {};
            fl.l_type = F_UNLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 1;
            ::fcntl(m_fd, F_OFD_SETLK, &fl);
        }
        m_mutex.unlock();
    }

private:
    std::mutex m_mutex;
    int m_fd = -1;
    unsigned m_generation = 0;
};

ShareGate& Gate() {
    static ShareGate* gate = new ShareGate;  // never destroyed: files may be opened during exit
    return *gate;
}

class GateHold {
public:
    GateHold() { Gate().Enter(); }
    ~GateHold() { Gate().Leave(); }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
};

// TRUE when the file at `host` is open through some handle (any thread, any process).
bool FileIsOpen(const std::string& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool held = MarkerHeld(fd, kOpen);
    ::close(fd);
    return held;
}

// ---- file objects ----

class FileObject : public StreamObject {
public:
    FileObject(int fd, DWORD access, std::string host)
        : m_fd(fd), m_access(access), m_host(std::move(host)),
          m_writeThrough(fd >= 0 && (::fcntl(fd, F_GETFL) & O_DSYNC) != 0) {}
    ~FileObject() override {
        if (m_fd >= 0) ::close(m_fd);
    }

    BOOL ReadData(void* buffer, DWORD size, DWORD* done) override {
        *done = 0;
        if ((m_access & GENERIC_READ) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        std::lock_guard<std::mutex> g(m_lock);
        char* p = static_cast<char*>(buffer);
        DWORD total = 0;
        while (total < size) {
            ssize_t n = ::read(m_fd, p + total, size - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                *done = total;
                SetErrnoError(errno);
                return FALSE;
            }
            if (n == 0) break;
            total += static_cast<DWORD>(n);
        }
        *done = total;
        return TRUE;
    }

    BOOL WriteData(const void* buffer, DWORD size, DWORD* done) override {
        *done = 0;
        if ((m_access & GENERIC_WRITE) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        std::lock_guard<std::mutex> g(m_lock);
        const char* p = static_cast<const char*>(buffer);
        DWORD total = 0;
        const bool recording = powercut::Recording();
        const off_t offset = recording ? ::lseek(m_fd, 0, SEEK_CUR) : 0;
        auto note = [&] {
            if (!recording || offset < 0) return;
            powercut::NoteWrite(m_fd, static_cast<uint64_t>(offset), buffer, total);
            if (m_writeThrough) powercut::NoteFileFlush(m_fd);
        };
        while (total < size) {
            ssize_t n = ::write(m_fd, p + total, size - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                *done = total;
                note();
                SetErrnoError(e);
                return FALSE;
            }
            if (n == 0) {  // nothing accepted: treat as a full medium rather than loop for ever
                *done = total;
                note();
                SetLastError(ERROR_DISK_FULL);
                return FALSE;
            }
            total += static_cast<DWORD>(n);
        }
        *done = total;
        note();
        // A write through to the medium is reported done only while the file is still there: on
        // the board a removed card fails the write; here the folder can be removed under an open
        // file, whose bytes then went nowhere anyone can read.
        if (m_writeThrough) {
            struct stat st;
            if (::fstat(m_fd, &st) == 0 && st.st_nlink == 0) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
        }
        return TRUE;
    }

    int fd() const { return m_fd; }
    DWORD access() const { return m_access; }
    const std::string& host() const { return m_host; }
    std::mutex& lock() { return m_lock; }

private:
    int m_fd;
    DWORD m_access;
    std::string m_host;
    bool m_writeThrough;  // opened with FILE_FLAG_WRITE_THROUGH
    std::mutex m_lock;
};

// The object behind a handle as a T; NULL with ERROR_INVALID_HANDLE when the handle is not open,
// with ERROR_INVALID_FUNCTION when it is another kind of object.
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h) {
    auto object = LookupHandle(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) SetLastError(ERROR_INVALID_FUNCTION);
    return typed;
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) { return LookupAs<FileObject>(h); }

// Stream-driver names: three letters or digits, one digit and a colon ("ERL1:", "COM3:").
bool IsDriverName(const char* name) {
    if (std::strlen(name) != 5 || name[4] != ':') return false;
    for (int i = 0; i < 3; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return name[3] >= '0' && name[3] <= '9';
}

// ---- find ----

class FindObject : public KernelObject {
public:
    std::vector<WIN32_FIND_DATA> entries;
    size_t next = 0;
    std::mutex lock;
};

unsigned char FoldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Length of the UTF-8 character that starts at s[i] (1 for a stray byte).
size_t CharLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// '*' any run of characters, '?' one character; ASCII letters without regard to case.
bool WildcardMatch(const std::string& name, const std::string& pattern) {
    size_t n = 0, p = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            n += CharLength(name, n);
            ++p;
        } else if (p < pattern.size() && FoldCase(pattern[p]) == FoldCase(name[n])) {
            ++n;
            ++p;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            starN += CharLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool NameMatches(const std::string& name, const std::string& pattern) {
    if (WildcardMatch(name, pattern)) return true;
    // A name without an extension matches "stem.*" as if it ended in a dot.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        return WildcardMatch(name, pattern.substr(0, pattern.size() - 2));
    return false;
}

// Names that the device's file system does not show: "." and "..", names that cannot be written as
// a device path, temporary files of atomic writes, and the platform's hidden folders at the root.
bool IsHiddenName(const std::string& name, bool atDeviceRoot) {
    if (name == "." || name == "..") return true;
    if (name.find('\\') != std::string::npos) return true;
    if (name.compare(0, std::strlen(kAtomicTempPrefix), kAtomicTempPrefix) == 0) return true;
    if (atDeviceRoot && !name.empty() && name[0] == '.') return true;
    return false;
}

FILETIME ToFileTime(long long sec, long long nsec, long long offsetMs) {
    long long v = sec * 10000000LL + nsec / 100 + offsetMs * 10000LL + kUnixEpochAsFileTime;
    if (v < 0) v = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(v));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(v) >> 32);
    return ft;
}

// The device clock's offset from the host's clock, applied to file times.
long long DeviceClockOffsetMs() { return DeviceNowMs() - HostNowMs(); }

DWORD AttributesOf(mode_t mode) {
    if (S_ISDIR(mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return IsReadOnlyMode(mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

bool FillFindData(int dirfd, const std::string& name, long long offsetMs, WIN32_FIND_DATA* data) {
    struct statx sx;
    if (::statx(dirfd, name.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = AttributesOf(sx.stx_mode);
    const struct statx_timestamp& created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    data->ftCreationTime = ToFileTime(created.tv_sec, created.tv_nsec, offsetMs);
    data->ftLastAccessTime = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec, offsetMs);
    data->ftLastWriteTime = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec, offsetMs);
    unsigned long long size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::snprintf(data->cFileName, sizeof(data->cFileName), "%s", name.c_str());
    return true;
}

std::string HostPath(LPCTSTR devicePath) { return DevicePathToHost(CString(devicePath)); }

bool CheckName(LPCTSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (*name == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// Writes all of `size` bytes to a descriptor.
bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    char buf[32];
    std::snprintf(buf, sizeof(buf), ".%06x%02x", static_cast<unsigned>(rng() & 0xFFFFFF), counter.fetch_add(1) & 0xFF);
    return buf;
}

// ---- atomic writes and their temporaries ----
//
// The temporary of a target "<folder>/<name>" is "<folder>/.~<name>.<random>". Its writer holds an
// exclusive OFD lock on its kWriterMarker byte from just after creating it until after the
// rename, and keeps the descriptor open all that time. The kernel drops the lock exactly when that
// open file description goes (the writer closed it, or died however it died, or the power went), so
// a temporary whose marker can be locked has no live writer: it is a leftover and can be removed.
// One that cannot be locked belongs to a write under way in some process and stays. The decision
// needs neither process ids (reused, and different in other pid namespaces) nor clocks, and it also
// holds for leftovers of older builds whose writers took no lock.
//
// The one window - a sweep that locks a temporary its writer has just created but not yet locked -
// is closed on the writer's side: after taking its lock the writer checks that the name still
// names its file and otherwise starts over under a new name.

constexpr off_t kWriterMarker = kLockBase + 8;
constexpr int kTemporaryAttempts = 16;

std::atomic<void (*)(const std::string&)> g_atomicWriteHook{nullptr};
std::atomic<FileCallHook> g_fileCallHook{nullptr};

// FALSE, with the test hook's error set, when a test makes this call fail.
bool FileCallRefused(FileCall call, const std::string& host) {
    const FileCallHook hook = g_fileCallHook.load(std::memory_order_relaxed);
    if (hook == nullptr) return false;
    const DWORD error = hook(call, host);
    if (error == 0) return false;
    SetLastError(error);
    return true;
}
bool FileCallRefused(FileCall call, const std::shared_ptr<StreamObject>& stream) {
    if (g_fileCallHook.load(std::memory_order_relaxed) == nullptr) return false;
    const auto file = std::dynamic_pointer_cast<FileObject>(stream);
    return file != nullptr && FileCallRefused(call, file->host());
}

// Takes the writer's lock on a temporary (F_WRLCK; the writer's descriptor is open for writing) or
// tests for it (F_RDLCK: the sweep opens for reading, and a read lock conflicts with the writer's).
bool LockWriterMarker(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kWriterMarker;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The name start of the target's temporaries. Very long names are cut, so the temporary's name stays
// within the file system's limit; the temporaries of two targets that share the first 200 bytes then
// share the start too, which only means that one's sweep may remove the other's leftovers.
std::string TemporaryNameStart(const std::string& name) { return kAtomicTempPrefix + name.substr(0, 200) + "."; }

// Removes the leftovers among the entries of the folder whose names start with one of the starts.
// With `subfolders`, the same pass also lists the folder's own folders there (links not followed).
void SweepLeftovers(const std::string& dir, const std::vector<std::string>& starts,
                    std::vector<std::string>* subfolders = nullptr) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> candidates;
    const int dfd = ::dirfd(d);
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (subfolders != nullptr && name != "." && name != "..") {
            struct stat st;
            if (entry->d_type == DT_DIR ||
                (entry->d_type == DT_UNKNOWN && ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode)))
                subfolders->push_back(name);
        }
        for (const std::string& start : starts) {
            if (name.size() > start.size() && StartsWithNoCase(name, start)) {
                candidates.push_back(name);
                break;
            }
        }
    }
    for (const std::string& name : candidates) {
        const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, named;
        // Locked: a write under way. The name is checked again under the lock, so that only the
        // file that was found unlocked is removed.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && LockWriterMarker(fd, F_RDLCK) &&
            ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
            if (::unlinkat(dfd, name.c_str(), 0) == 0 && powercut::Recording()) powercut::NoteRemoved(dir + "/" + name);
        }
        ::close(fd);
    }
    ::closedir(d);
}

// Makes the locked temporary of `host` with the bytes, written and flushed: *temp gets its path and
// *fd its descriptor, which holds the writer's lock (see above) until it is closed. Leftovers of the
// target are removed first. A new temporary is made with createMode (less the umask); with exactMode
// it gets exactly that mode. ERROR_SUCCESS or the error; on failure no temporary stays.
DWORD MakeLockedTemporary(const std::string& host, const void* data, size_t size, mode_t createMode,
                          const mode_t* exactMode, std::string* temp, int* fdOut, bool flush = true) {
    const std::string dir = ParentOf(host);
    const std::string name = LastNameOf(host);
    SweepLeftovers(dir, {TemporaryNameStart(name)});

    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        *temp = dir + "/" + TemporaryNameStart(name) + UniqueSuffix().substr(1);
        fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return ErrnoToError(errno, host);
        }
        if (powercut::Recording()) powercut::NoteCreated(*temp);
        struct stat opened, named;
        const bool locked = LockWriterMarker(fd, F_WRLCK);
        if (!locked && errno != EAGAIN && errno != EACCES) break;  // no OFD locks here: write unlocked
        if (locked && ::fstat(fd, &opened) == 0 && ::stat(temp->c_str(), &named) == 0 && SameFile(opened, named)) break;
        // A sweep took the new file for a leftover; its name is ours alone, so it can go.
        ::close(fd);
        fd = -1;
        if (::unlink(temp->c_str()) == 0 && powercut::Recording()) powercut::NoteRemoved(*temp);
    }
    if (fd < 0) return ERROR_GEN_FAILURE;

    auto fail = [&](DWORD error) {
        if (::unlink(temp->c_str()) == 0 && powercut::Recording()) powercut::NoteRemoved(*temp);
        ::close(fd);
        return error;
    };
    if (!WriteAll(fd, data, size)) return fail(ErrnoToError(errno));
    if (powercut::Recording()) powercut::NoteWrite(fd, 0, data, size);
    if (exactMode != nullptr && ::fchmod(fd, *exactMode & 07777) != 0) return fail(ErrnoToError(errno));
    if (flush) {
        if (::fsync(fd) != 0) return fail(ErrnoToError(errno));
        if (powercut::Recording()) powercut::NoteFileFlush(fd);
    }
    *fdOut = fd;
    return ERROR_SUCCESS;
}

// Moves the locked temporary (its descriptor fd) to its target by `rename` (which may refuse with
// an error of its own), then flushes the folder (unless `flush` is false). On failure the
// temporary is removed. Either way the descriptor is closed - only after the rename, so that the
// lock keeps sweeps away until the temporary's name is gone.
template <class Rename>
DWORD PlaceLockedTemporary(const std::string& host, const std::string& temp, int fd, Rename rename,
                           bool flush = true) {
    if (auto hook = g_atomicWriteHook.load()) hook(temp);
    const DWORD renamed = rename(temp);
    if (renamed != ERROR_SUCCESS) {
        if (::unlink(temp.c_str()) == 0 && powercut::Recording()) powercut::NoteRemoved(temp);
        ::close(fd);
        return renamed;
    }
    ::close(fd);
    if (flush) FlushHostFolder(ParentOf(host));
    return ERROR_SUCCESS;
}

// Replaces `host` with the bytes: a locked temporary beside it, written and flushed, then moved over
// the target by `rename`, then the folder is flushed. ERROR_SUCCESS or the error; on failure the
// target is untouched and no temporary stays. Without `flush`, neither the temporary nor the folder
// is flushed: the replacement is whole for every reader but need not be on the disk yet.
template <class Rename>
DWORD WriteAtomically(const std::string& host, const void* data, size_t size, mode_t createMode, const mode_t* exactMode,
                      Rename rename, bool flush = true) {
    std::string temp;
    int fd = -1;
    const DWORD made = MakeLockedTemporary(host, data, size, createMode, exactMode, &temp, &fd, flush);
    if (made != ERROR_SUCCESS) return made;
    return PlaceLockedTemporary(host, temp, fd, rename, flush);
}

// renameat2 with RENAME_NOREPLACE where the file system has it; else a hard link, which fails as
// well when the name exists, and the temporary's name goes afterwards. ERROR_FILE_EXISTS when the
// name exists.
DWORD RenameNoReplace(const std::string& temp, const std::string& host) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) == 0) {
        if (powercut::Recording()) powercut::NoteRenamed(temp, host);
        return ERROR_SUCCESS;
    }
    if (errno == EEXIST) return ERROR_FILE_EXISTS;
    if (errno != EINVAL && errno != ENOSYS) return ErrnoToError(errno, host);
    if (::link(temp.c_str(), host.c_str()) != 0) return errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToError(errno, host);
    if (powercut::Recording()) powercut::NoteLinked(temp, host);
    if (::unlink(temp.c_str()) == 0 && powercut::Recording()) powercut::NoteRemoved(temp);
    return ERROR_SUCCESS;
}

DWORD PlainRename(const std::string& temp, const std::string& host) {
    if (::rename(temp.c_str(), host.c_str()) != 0) return ErrnoToError(errno, host);
    if (powercut::Recording()) powercut::NoteRenamed(temp, host);
    return ERROR_SUCCESS;
}

// Renames the temporary over the file, unless the file is open without write sharing (it could not
// be written then either).
DWORD RenameOverUnlessDenied(const std::string& temp, const std::string& host) {
    GateHold gate;
    int probe = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
        const bool denied = MarkerHeld(probe, kDenyWrite);
        ::close(probe);
        if (denied) return ERROR_SHARING_VIOLATION;
    }
    return PlainRename(temp, host);
}

// Removes a locked temporary of a prepared or replacement file and lets go of it.
void DiscardLockedTemporary(int& fd, std::string& temp) {
    if (fd < 0) return;
    if (::unlink(temp.c_str()) == 0 && powercut::Recording()) powercut::NoteRemoved(temp);
    ::close(fd);
    fd = -1;
    temp.clear();
}

// Ends a placement of a locked temporary (PlaceLockedTemporary closed it): the result as the
// file calls give it.
BOOL EndPlacement(DWORD error, int& fd, std::string& temp) {
    fd = -1;
    temp.clear();
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace

BOOL WriteFileAtomically(const CString& devicePath, const void* data, size_t size) {
    if (devicePath.IsEmpty() || (data == nullptr && size > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string host = DevicePathToHost(devicePath);
    const std::string dir = ParentOf(host);
    const std::string name = LastNameOf(host);
    if (host == DeviceFolder() || name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (!IsDirectory(dir)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat st;
    const bool exists = ::stat(host.c_str(), &st) == 0;
    if (exists && (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A new file gets the mode an open would give it; a replaced one keeps its own.
    const DWORD error = WriteAtomically(host, data, size, 0666, exists ? &st.st_mode : nullptr,
                                        [&](const std::string& temp) { return RenameOverUnlessDenied(temp, host); });
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

namespace {

// The checks of a new file's path before it is made atomically: ERROR_SUCCESS and *host, or the
// error (also ERROR_FILE_EXISTS when the name exists).
DWORD CheckNewFilePath(const CString& devicePath, const void* data, size_t size, std::string* host) {
    if (devicePath.IsEmpty() || (data == nullptr && size > 0)) return ERROR_INVALID_PARAMETER;
    *host = DevicePathToHost(devicePath);
    if (*host == DeviceFolder() || LastNameOf(*host).empty()) return ERROR_INVALID_NAME;
    if (!IsDirectory(ParentOf(*host))) return ERROR_PATH_NOT_FOUND;
    struct stat st;
    if (::lstat(host->c_str(), &st) == 0) return ERROR_FILE_EXISTS;
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CreateFileAtomically(const CString& devicePath, const void* data, size_t size) {
    std::string host;
    DWORD error = CheckNewFilePath(devicePath, data, size, &host);
    if (error == ERROR_SUCCESS)
        error = WriteAtomically(host, data, size, 0666, nullptr,
                                [&](const std::string& temp) { return RenameNoReplace(temp, host); });
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

PreparedFile::~PreparedFile() { Discard(); }

BOOL PreparedFile::Prepare(const CString& devicePath, const void* data, size_t size) {
    Discard();
    std::string host;
    DWORD error = CheckNewFilePath(devicePath, data, size, &host);
    if (error == ERROR_SUCCESS) error = MakeLockedTemporary(host, data, size, 0666, nullptr, &m_temp, &m_fd);
    if (error != ERROR_SUCCESS) {
        m_fd = -1;
        m_temp.clear();
        SetLastError(error);
        return FALSE;
    }
    m_host = host;
    m_path = devicePath;
    m_size = size;
    return TRUE;
}

BOOL PreparedFile::Place() {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD error =
        PlaceLockedTemporary(m_host, m_temp, m_fd, [&](const std::string& temp) { return RenameNoReplace(temp, m_host); });
    return EndPlacement(error, m_fd, m_temp);
}

void PreparedFile::Discard() { DiscardLockedTemporary(m_fd, m_temp); }

ReplacementFile::~ReplacementFile() { Discard(); }

BOOL ReplacementFile::Begin(const CString& devicePath, bool keepContent) {
    Discard();
    if (devicePath.IsEmpty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string host = DevicePathToHost(devicePath);
    if (host == DeviceFolder() || LastNameOf(host).empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (!IsDirectory(ParentOf(host))) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat st;
    const bool exists = ::lstat(host.c_str(), &st) == 0;
    // Only a regular, writable file is replaced; a folder or a link keeps its place.
    if (exists && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (exists && FileIsOpen(host)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    const mode_t mode = exists ? st.st_mode : 0;
    DWORD error = MakeLockedTemporary(host, nullptr, 0, 0666, exists ? &mode : nullptr, &m_temp, &m_fd);
    if (error != ERROR_SUCCESS) {
        m_fd = -1;
        m_temp.clear();
        SetLastError(error);
        return FALSE;
    }
    m_host = host;
    m_path = devicePath;
    m_size = 0;
    if (exists && keepContent) {
        const int in = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (in < 0) error = ErrnoToError(errno, host);
        std::vector<char> chunk(64 * 1024);
        while (error == ERROR_SUCCESS) {
            const ssize_t got = ::read(in, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error = ErrnoToError(errno, host);
            if (got <= 0) break;
            if (!Append(chunk.data(), static_cast<size_t>(got))) error = GetLastError();
        }
        if (in >= 0) ::close(in);
        if (error != ERROR_SUCCESS) {
            Discard();
            SetLastError(error);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL ReplacementFile::Append(const void* data, size_t size) {
    if (m_fd < 0 || (data == nullptr && size > 0)) {
        SetLastError(m_fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!WriteAll(m_fd, data, size)) {
        const DWORD error = ErrnoToError(errno);
        // Back to the content before the call, so a later part does not follow a torn one.
        if (::ftruncate(m_fd, static_cast<off_t>(m_size)) == 0) ::lseek(m_fd, static_cast<off_t>(m_size), SEEK_SET);
        SetLastError(error);
        return FALSE;
    }
    if (powercut::Recording()) powercut::NoteWrite(m_fd, m_size, data, size);
    m_size += size;
    return TRUE;
}

BOOL ReplacementFile::Commit() {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (::fsync(m_fd) != 0) {
        const DWORD error = ErrnoToError(errno);
        Discard();
        SetLastError(error);
        return FALSE;
    }
    if (powercut::Recording()) powercut::NoteFileFlush(m_fd);
    const DWORD error = PlaceLockedTemporary(
        m_host, m_temp, m_fd, [&](const std::string& temp) { return RenameOverUnlessDenied(temp, m_host); });
    return EndPlacement(error, m_fd, m_temp);
}

void ReplacementFile::Discard() { DiscardLockedTemporary(m_fd, m_temp); }

void RemoveStaleTemporaryFilesIn(const CString& folderDevicePath, const CString& nameStart) {
    if (folderDevicePath.IsEmpty() || nameStart.IsEmpty()) return;
    SweepLeftovers(DevicePathToHost(folderDevicePath), {std::string(kAtomicTempPrefix) + nameStart.GetString()});
}

namespace {

void SweepLeftoversBelow(const std::string& dir, int depth) {
    std::vector<std::string> folders;
    SweepLeftovers(dir, {std::string(kAtomicTempPrefix)}, depth > 0 ? &folders : nullptr);
    for (const std::string& folder : folders) SweepLeftoversBelow(dir + "/" + folder, depth - 1);
}

}  // namespace

void RemoveStaleTemporaryFilesBelow(const CString& folderDevicePath, int maxDepth) {
    if (folderDevicePath.IsEmpty()) return;
    const std::string host = DevicePathToHost(folderDevicePath);
    struct stat st;
    // The folder itself may be reached through a link (a volume mounted elsewhere); none below it is.
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    SweepLeftoversBelow(host, maxDepth);
}

BOOL FlushFolder(const CString& devicePath) {
    if (devicePath.IsEmpty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string host = DevicePathToHost(devicePath);
    if (!FlushHostFolder(host)) {
        SetErrnoError(errno, host);
        return FALSE;
    }
    return TRUE;
}

void RemoveStaleTemporaryFiles(const CString& devicePath) {
    if (devicePath.IsEmpty()) return;
    const std::string host = DevicePathToHost(devicePath);
    if (host == DeviceFolder()) return;
    RemoveStaleHostTemporaries(host);
}

namespace {

bool ReplaceHostFile(const std::string& hostPath, const void* data, size_t size, unsigned mode, bool flush) {
    if (hostPath.empty() || LastNameOf(hostPath).empty() || (data == nullptr && size > 0)) return false;
    const DWORD error = WriteAtomically(
        hostPath, data, size, static_cast<mode_t>(mode), nullptr,
        [&](const std::string& temp) { return PlainRename(temp, hostPath); }, flush);
    return error == ERROR_SUCCESS;
}

}  // namespace

bool WriteHostFileAtomically(const std::string& hostPath, const void* data, size_t size, unsigned mode) {
    return ReplaceHostFile(hostPath, data, size, mode, true);
}

bool ReplaceHostFileUnflushed(const std::string& hostPath, const void* data, size_t size, unsigned mode) {
    return ReplaceHostFile(hostPath, data, size, mode, false);
}

void RemoveStaleHostTemporaries(const std::string& hostPath, const char* olderNameStart) {
    const std::string name = LastNameOf(hostPath);
    if (name.empty()) return;
    std::vector<std::string> starts{TemporaryNameStart(name)};
    if (olderNameStart != nullptr && *olderNameStart != '\0') starts.emplace_back(olderNameStart);
    SweepLeftovers(ParentOf(hostPath), starts);
}

void SetAtomicWriteHookForTest(void (*hook)(const std::string& temporaryHostPath)) { g_atomicWriteHook.store(hook); }
void SetFileCallHookForTest(FileCallHook hook) { g_fileCallHook.store(hook); }

}  // namespace platform

using namespace platform;

HANDLE CreateFile(LPCTSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                  DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!CheckName(lpFileName)) return INVALID_HANDLE_VALUE;
    if (IsDriverName(lpFileName))
        return platform::OpenDevice(CString(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition);
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string host = HostPath(lpFileName);
    const bool wantRead = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool wantWrite = (dwDesiredAccess & GENERIC_WRITE) != 0;
    const bool truncates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
    if (dwCreationDisposition == TRUNCATE_EXISTING && !wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (FileCallRefused(wantWrite || truncates ? FileCall::OpenWrite : FileCall::OpenRead, host))
        return INVALID_HANDLE_VALUE;

    // The descriptor is opened for reading too when it writes: the share markers are read locks.
    int base = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | ((wantWrite || truncates) ? O_RDWR : O_RDONLY);
    if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) base |= O_DSYNC;
    const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool existed = false;
    if (dwCreationDisposition == CREATE_NEW) {
        fd = ::open(host.c_str(), base | O_CREAT | O_EXCL, mode);
        if (fd >= 0 && powercut::Recording()) powercut::NoteCreated(host);
    } else if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS) {
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            fd = ::open(host.c_str(), base | O_CREAT | O_EXCL, mode);
            if (fd >= 0 && powercut::Recording()) powercut::NoteCreated(host);
            if (fd >= 0 || errno != EEXIST) break;
            fd = ::open(host.c_str(), base);
            if (fd >= 0) existed = true;
            else if (errno != ENOENT) break;
        }
    } else {
        fd = ::open(host.c_str(), base);
        existed = fd >= 0;
    }
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST && dwCreationDisposition == CREATE_NEW) SetLastError(ERROR_FILE_EXISTS);
        else SetErrnoError(e, host);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Read-only files refuse writing even to a privileged process.
    if (existed && (wantWrite || truncates) && IsReadOnlyMode(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // An open without read or write access (a query) neither takes part in sharing nor is refused.
    if (wantRead || wantWrite) {
        GateHold gate;
        bool conflict = (wantRead && MarkerHeld(fd, kDenyRead)) || (wantWrite && MarkerHeld(fd, kDenyWrite)) ||
                        (!(dwShareMode & FILE_SHARE_READ) && MarkerHeld(fd, kAccRead)) ||
                        (!(dwShareMode & FILE_SHARE_WRITE) && MarkerHeld(fd, kAccWrite));
        if (conflict) {
            ::close(fd);
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        bool ok = TakeMarker(fd, kOpen);
        if (ok && wantRead) ok = TakeMarker(fd, kAccRead);
        if (ok && wantWrite) ok = TakeMarker(fd, kAccWrite);
        if (ok && !(dwShareMode & FILE_SHARE_READ)) ok = TakeMarker(fd, kDenyRead);
        if (ok && !(dwShareMode & FILE_SHARE_WRITE)) ok = TakeMarker(fd, kDenyWrite);
        if (!ok) {
            int e = errno;
            ::close(fd);
            SetLastError(e == ENOLCK ? ERROR_SHARING_VIOLATION : ErrnoToError(e));
            return INVALID_HANDLE_VALUE;
        }
    }
    // Cut only after the share test, so that a refused open leaves the file alone.
    if (existed && truncates && ::ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        SetErrnoError(e);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && truncates && powercut::Recording()) powercut::NoteResize(fd, 0);
    // Regular files never block; clear the flag so that it is not inherited by anything odd.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    HANDLE h = RegisterHandle(std::make_shared<FileObject>(fd, dwDesiredAccess, host));
    SetLastError(existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPVOID lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto stream = LookupAs<StreamObject>(hFile);
    if (!stream) return FALSE;
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (FileCallRefused(FileCall::Read, stream)) return FALSE;
    DWORD done = 0;
    BOOL ok = stream->ReadData(lpBuffer, nNumberOfBytesToRead, &done);
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return ok;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPVOID lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto stream = LookupAs<StreamObject>(hFile);
    if (!stream) return FALSE;
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (FileCallRefused(FileCall::Write, stream)) return FALSE;
    DWORD done = 0;
    BOOL ok = stream->WriteData(lpBuffer, nNumberOfBytesToWrite, &done);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return ok;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto file = LookupFile(hFile);
    if (!file) return INVALID_SET_FILE_POINTER;
    long long distance = lDistanceToMove;
    if (lpDistanceToMoveHigh) {
        unsigned long long high = static_cast<DWORD>(*lpDistanceToMoveHigh);
        distance = static_cast<long long>((high << 32) | static_cast<DWORD>(lDistanceToMove));
    }
    std::lock_guard<std::mutex> g(file->lock());
    long long from = 0;
    if (dwMoveMethod == FILE_CURRENT) {
        from = ::lseek(file->fd(), 0, SEEK_CUR);
    } else if (dwMoveMethod == FILE_END) {
        struct stat st;
        from = ::fstat(file->fd(), &st) == 0 ? st.st_size : -1;
    } else if (dwMoveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (from < 0) {
        SetErrnoError(errno);
        return INVALID_SET_FILE_POINTER;
    }
    long long target;
    if (__builtin_add_overflow(from, distance, &target) || target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh == nullptr && target > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(file->fd(), target, SEEK_SET) < 0) {
        SetErrnoError(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<unsigned long long>(target) >> 32);
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto file = LookupFile(hFile);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) {
        SetErrnoError(errno);
        return INVALID_FILE_SIZE;
    }
    unsigned long long size = static_cast<unsigned long long>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if ((file->access() & GENERIC_WRITE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(file->lock());
    off_t pos = ::lseek(file->fd(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(file->fd(), pos) != 0) {
        SetErrnoError(errno);
        return FALSE;
    }
    if (powercut::Recording()) powercut::NoteResize(file->fd(), static_cast<uint64_t>(pos));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if (::fsync(file->fd()) != 0) {
        SetErrnoError(errno);
        return FALSE;
    }
    if (powercut::Recording()) powercut::NoteFileFlush(file->fd());
    return TRUE;
}

DWORD GetFileAttributes(LPCTSTR lpFileName) {
    if (!CheckName(lpFileName)) return INVALID_FILE_ATTRIBUTES;
    const std::string host = HostPath(lpFileName);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        SetErrnoError(errno, host);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st.st_mode);
}

BOOL SetFileAttributes(LPCTSTR lpFileName, DWORD dwFileAttributes) {
    if (!CheckName(lpFileName)) return FALSE;
    const std::string host = HostPath(lpFileName);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        SetErrnoError(errno, host);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) return TRUE;
    mode_t mode = st.st_mode & 07777;
    mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (::chmod(host.c_str(), mode) != 0) {
        SetErrnoError(errno, host);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectory(LPCTSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!CheckName(lpPathName)) return FALSE;
    const std::string host = HostPath(lpPathName);
    if (::mkdir(host.c_str(), 0777) != 0) {
        int e = errno;
        SetLastError(e == EEXIST ? ERROR_ALREADY_EXISTS : e == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(e));
        return FALSE;
    }
    if (powercut::Recording()) powercut::NoteCreated(host);
    // The new folder's entry reaches the medium before anything is stored in the folder: otherwise
    // a power cut could take the folder away with files that were flushed into it.
    if (!FlushHostFolder(ParentOf(host))) {
        const int e = errno;
        if (::rmdir(host.c_str()) == 0 && powercut::Recording()) powercut::NoteRemoved(host);
        SetErrnoError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectory(LPCTSTR lpPathName) {
    if (!CheckName(lpPathName)) return FALSE;
    const std::string host = HostPath(lpPathName);
    if (host == DeviceFolder()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::rmdir(host.c_str()) != 0) {
        int e = errno;
        SetLastError(e == ENOTDIR ? ERROR_DIRECTORY : e == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToError(e, host));
        return FALSE;
    }
    if (powercut::Recording()) powercut::NoteRemoved(host);
    return TRUE;
}

BOOL DeleteFile(LPCTSTR lpFileName) {
    if (!CheckName(lpFileName)) return FALSE;
    const std::string host = HostPath(lpFileName);
    if (FileCallRefused(FileCall::Delete, host)) return FALSE;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        SetErrnoError(errno, host);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    GateHold gate;
    if (FileIsOpen(host)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (::unlink(host.c_str()) != 0) {
        SetErrnoError(errno, host);
        return FALSE;
    }
    if (powercut::Recording()) powercut::NoteRemoved(host);
    return TRUE;
}

BOOL CopyFile(LPCTSTR lpExistingFileName, LPCTSTR lpNewFileName, BOOL bFailIfExists) {
    if (!CheckName(lpExistingFileName) || !CheckName(lpNewFileName)) return FALSE;
    if (g_fileCallHook.load(std::memory_order_relaxed) != nullptr && FileCallRefused(FileCall::Copy, HostPath(lpNewFileName)))
        return FALSE;
    HANDLE src = CreateFile(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (src == INVALID_HANDLE_VALUE) return FALSE;
    auto in = LookupHandleAs<FileObject>(src);
    if (!in) {  // a stream driver, not a file
        CloseHandle(src);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat st;
    if (::fstat(in->fd(), &st) != 0) {
        int e = errno;
        CloseHandle(src);
        SetErrnoError(e);
        return FALSE;
    }
    HANDLE dst = CreateFile(lpNewFileName, GENERIC_WRITE, 0, nullptr, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dst == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        CloseHandle(src);
        SetLastError(e);
        return FALSE;
    }
    auto out = LookupHandleAs<FileObject>(dst);
    if (!out) {
        CloseHandle(src);
        CloseHandle(dst);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!in->ReadData(buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        DWORD put = 0;
        if (!out->WriteData(buffer.data(), got, &put)) {
            ok = false;
            break;
        }
    }
    DWORD error = GetLastError();
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out->fd(), times);
        ::fchmod(out->fd(), st.st_mode & 07777);
    }
    const std::string dstHost = HostPath(lpNewFileName);
    CloseHandle(src);
    CloseHandle(dst);
    if (!ok) {
        // No half copy stays behind.
        if (::unlink(dstHost.c_str()) == 0 && powercut::Recording()) powercut::NoteRemoved(dstHost);
        SetLastError(error);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL MoveFile(LPCTSTR lpExistingFileName, LPCTSTR lpNewFileName) {
    if (!CheckName(lpExistingFileName) || !CheckName(lpNewFileName)) return FALSE;
    const std::string from = HostPath(lpExistingFileName);
    std::string to = HostPath(lpNewFileName);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
        SetErrnoError(errno, from);
        return FALSE;
    }
    if (from == DeviceFolder() || to == DeviceFolder()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (to == from) {
        // Only the case of the name changes: take the new name's spelling.
        std::string given = CString(lpNewFileName).str();
        while (!given.empty() && (given.back() == '\\' || given.back() == '/')) given.pop_back();
        size_t cut = given.find_last_of("\\/");
        std::string newName = cut == std::string::npos ? given : given.substr(cut + 1);
        to = ParentOf(from) + "/" + newName;
        if (to == from) return TRUE;
    } else {
        struct stat target;
        if (::lstat(to.c_str(), &target) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    bool crossVolume = false;
    {
        GateHold gate;
        if (S_ISREG(st.st_mode) && FileIsOpen(from)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
        int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == ENOSYS || errno == EINVAL) && ::access(to.c_str(), F_OK) != 0)
            rc = ::rename(from.c_str(), to.c_str());
        if (rc != 0) {
            int e = errno;
            if (e == EXDEV && S_ISREG(st.st_mode)) {
                crossVolume = true;
            } else {
                SetLastError(e == EEXIST || e == ENOTEMPTY ? ERROR_ALREADY_EXISTS : ErrnoToError(e, to));
                return FALSE;
            }
        } else if (powercut::Recording()) {
            powercut::NoteRenamed(from, to);
        }
    }
    if (crossVolume) {
        // The copy is on the medium, content and name, before the original goes.
        if (!CopyFile(lpExistingFileName, lpNewFileName, TRUE)) return FALSE;
        HANDLE copy = CreateFile(lpNewFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 0, nullptr);
        const BOOL flushed = copy != INVALID_HANDLE_VALUE && FlushFileBuffers(copy) && FlushHostFolder(ParentOf(to));
        if (copy != INVALID_HANDLE_VALUE) CloseHandle(copy);
        if (!flushed) {
            DeleteFile(lpNewFileName);
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        if (!DeleteFile(lpExistingFileName)) {
            DWORD e = GetLastError();
            DeleteFile(lpNewFileName);
            SetLastError(e);
            return FALSE;
        }
    }
    // The new name reaches the medium before the old name's removal does: a power cut leaves the
    // entry under its old name, its new one, or (for a moment) both, never under neither.
    FlushHostFolder(ParentOf(to));
    if (ParentOf(to) != ParentOf(from)) FlushHostFolder(ParentOf(from));
    return TRUE;
}

HANDLE FindFirstFile(LPCTSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData) {
    if (!CheckName(lpFileName)) return INVALID_HANDLE_VALUE;
    if (lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string pattern = CString(lpFileName).str();
    size_t cut = pattern.find_last_of("\\/");
    std::string folderPart = cut == std::string::npos ? std::string() : pattern.substr(0, cut);
    std::string namePart = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (namePart.empty() || namePart == "." || namePart == "..") {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string hostFolder = DevicePathToHost(CString(folderPart));
    const bool atRoot = hostFolder == DeviceFolder();
    const long long offsetMs = DeviceClockOffsetMs();
    auto find = std::make_shared<FindObject>();

    int dirfd = ::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (namePart.find_first_of("*?") == std::string::npos) {
        // One name: its entry, spelled as it is stored.
        std::string stored = LastNameOf(DevicePathToHost(CString(pattern)));
        WIN32_FIND_DATA data;
        if (!IsHiddenName(stored, atRoot) && FillFindData(dirfd, stored, offsetMs, &data))
            find->entries.push_back(data);
    } else {
        DIR* dir = ::fdopendir(::dup(dirfd));
        if (dir != nullptr) {
            std::vector<std::string> names;
            while (dirent* e = ::readdir(dir)) {
                std::string name = e->d_name;
                if (!IsHiddenName(name, atRoot) && NameMatches(name, namePart)) names.push_back(name);
            }
            ::closedir(dir);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                WIN32_FIND_DATA data;
                if (FillFindData(dirfd, name, offsetMs, &data)) find->entries.push_back(data);
            }
        }
    }
    ::close(dirfd);
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = find->entries[0];
    find->next = 1;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(find);
}

BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATA lpFindFileData) {
    auto find = LookupHandleAs<FindObject>(hFindFile);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(find->lock);
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (!LookupHandleAs<FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(hFindFile);
}

BOOL GetDiskFreeSpaceEx(LPCTSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                        PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    const std::string host = lpDirectoryName ? HostPath(lpDirectoryName) : DeviceFolder();
    struct statvfs vfs;
    if (!IsDirectory(host) || ::statvfs(host.c_str(), &vfs) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = unit * vfs.f_bavail;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = unit * vfs.f_blocks;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = unit * vfs.f_bfree;
    return TRUE;
}

BOOL FormatFlashStore(DWORD dwStoreNumber) {
    // The stores are the two flash volumes, numbered as the format commands name them; the card
    // is no store, so no format can reach the recorded sessions.
    static const char* const kStoreVolumes[] = {"S-Flash", "S8F"};
    if (dwStoreNumber < 1 || dwStoreNumber > std::size(kStoreVolumes)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::string host = HostPath(kStoreVolumes[dwStoreNumber - 1]);
    if (!IsDirectory(host)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The volume's own folder stays (it is the mount point); everything in it goes, nothing is
    // followed through a symbolic link.
    std::error_code ec;
    bool ok = true;
    for (std::filesystem::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeError;
        std::filesystem::remove_all(it->path(), removeError);
        if (removeError) ok = false;
        else if (powercut::Recording()) powercut::NoteRemoved(it->path().string());
    }
    if (ec) ok = false;
    if (!ok) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    FlushHostFolder(host);
    return TRUE;
}

namespace {

DWORD Clamp32(unsigned long long v) { return v > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<DWORD>(v); }

// A "Key: <n> kB" value of a /proc file, in bytes; -1 when absent.
long long ProcValue(const std::string& file, const char* key) {
    std::ifstream in(file);
    std::string line;
    size_t keyLen = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, keyLen, key) == 0 && line.size() > keyLen && line[keyLen] == ':') {
            long long v = std::strtoll(line.c_str() + keyLen + 1, nullptr, 10);
            return line.find("kB") != std::string::npos ? v * 1024 : v;
        }
    }
    return -1;
}

}  // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
    if (lpBuffer == nullptr) return;
    std::memset(lpBuffer, 0, sizeof(*lpBuffer));
    lpBuffer->dwLength = sizeof(MEMORYSTATUS);
    long long total = ProcValue("/proc/meminfo", "MemTotal");
    long long avail = ProcValue("/proc/meminfo", "MemAvailable");
    if (avail < 0) {
        long long freeMem = ProcValue("/proc/meminfo", "MemFree");
        long long buffers = ProcValue("/proc/meminfo", "Buffers");
        long long cached = ProcValue("/proc/meminfo", "Cached");
        avail = std::max(0LL, freeMem) + std::max(0LL, buffers) + std::max(0LL, cached);
    }
    long long swapTotal = ProcValue("/proc/meminfo", "SwapTotal");
    long long swapFree = ProcValue("/proc/meminfo", "SwapFree");
    total = std::max(0LL, total);
    avail = std::clamp(avail, 0LL, total);
    lpBuffer->dwTotalPhys = Clamp32(static_cast<unsigned long long>(total));
    lpBuffer->dwAvailPhys = Clamp32(static_cast<unsigned long long>(avail));
    lpBuffer->dwMemoryLoad = total > 0 ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
    lpBuffer->dwTotalPageFile = Clamp32(static_cast<unsigned long long>(std::max(0LL, swapTotal)));
    lpBuffer->dwAvailPageFile = Clamp32(static_cast<unsigned long long>(std::max(0LL, swapFree)));
    // A 32-bit process's address space.
    const unsigned long long totalVirtual = 0x7FFE0000ULL;
    long long used = ProcValue("/proc/self/status", "VmSize");
    lpBuffer->dwTotalVirtual = static_cast<DWORD>(totalVirtual);
    lpBuffer->dwAvailVirtual =
        used < 0 || static_cast<unsigned long long>(used) >= totalVirtual ? 0 : static_cast<DWORD>(totalVirtual - used);
}

// ---- CFile ----

int CFileException::OsErrorToException(LONG osError) {
    switch (static_cast<DWORD>(osError)) {
        case NO_ERROR: return none;
        case ERROR_FILE_NOT_FOUND: return fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return badPath;
        case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_FILE_EXISTS: return accessDenied;
        case ERROR_INVALID_HANDLE: return invalidFile;
        case ERROR_NEGATIVE_SEEK: return badSeek;
        case ERROR_GEN_FAILURE:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT: return hardIO;
        case ERROR_SHARING_VIOLATION: return sharingViolation;
        case ERROR_LOCK_VIOLATION: return lockViolation;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return diskFull;
        case ERROR_HANDLE_EOF: return endOfFile;
        default: return genericException;
    }
}

CFile::~CFile() { Abort(); }

BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    Abort();
    auto fail = [&](DWORD error) {
        if (pError) {
            pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(error));
            pError->m_lOsError = static_cast<LONG>(error);
            pError->m_strFileName = lpszFileName ? lpszFileName : "";
        }
        SetLastError(error);
        return FALSE;
    };
    if (lpszFileName == nullptr) return fail(ERROR_INVALID_PARAMETER);
    DWORD access;
    switch (nOpenFlags & 3) {
        case modeRead: access = GENERIC_READ; break;
        case modeWrite: access = GENERIC_WRITE; break;
        case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
        default: return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD share;
    switch (nOpenFlags & 0x70) {
        case shareCompat:
        case shareExclusive: share = 0; break;
        case shareDenyWrite: share = FILE_SHARE_READ; break;
        case shareDenyRead: share = FILE_SHARE_WRITE; break;
        case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
        default: return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD disposition = (nOpenFlags & modeCreate) ? ((nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS)
                                                  : OPEN_EXISTING;
    HANDLE h = CreateFile(lpszFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
    m_hFile = h;
    m_strFileName = lpszFileName;
    if (pError) {
        pError->m_cause = CFileException::none;
        pError->m_lOsError = 0;
    }
    return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    DWORD done = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &done, nullptr)) return 0;
    return done;
}

BOOL CFile::Write(const void* lpBuf, UINT nCount) {
    DWORD done = 0;
    if (!WriteFile(m_hFile, lpBuf, nCount, &done, nullptr)) return FALSE;
    if (done != nCount) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return TRUE;
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    if (nFrom > end) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFailed;
    }
    LONG high = static_cast<LONG>(static_cast<ULONGLONG>(lOff) >> 32);
    DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(static_cast<DWORD>(lOff)), &high, nFrom);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return kFailed;
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

ULONGLONG CFile::GetLength() const {
    DWORD high = 0;
    DWORD low = GetFileSize(m_hFile, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return kFailed;
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

BOOL CFile::SetLength(ULONGLONG dwNewLen) {
    if (dwNewLen > static_cast<ULONGLONG>(INT64_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Seek(static_cast<LONGLONG>(dwNewLen), begin) == kFailed) return FALSE;
    return SetEndOfFile(m_hFile);
}

ULONGLONG CFile::GetPosition() const {
    LONG high = 0;
    DWORD low = SetFilePointer(m_hFile, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return kFailed;
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

BOOL CFile::Flush() { return FlushFileBuffers(m_hFile); }

BOOL CFile::Close() {
    if (m_hFile == hFileNull) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BOOL ok = CloseHandle(m_hFile);
    m_hFile = hFileNull;
    m_strFileName.Empty();
    return ok;
}

void CFile::Abort() {
    if (m_hFile != hFileNull) {
        DWORD saved = GetLastError();
        CloseHandle(m_hFile);
        SetLastError(saved);
    }
    m_hFile = hFileNull;
    m_strFileName.Empty();
}
