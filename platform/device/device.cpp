/*
 * Maps device paths onto a host folder tree, matching names without regard to ASCII case, and runs
 * a device clock as a millisecond offset from the host's UTC. The root folder is settled on first
 * use from the environment or a built-in default; path lookup and the state folders start from it.
 * Changing the root raises a generation number, which makes the clock code drop its mapped offset
 * file and map the one under the new root. Reading the time adds that offset to the host clock and
 * converts through day counts to calendar fields; setting it stores a new offset and leaves the
 * host clock alone.
 */
#include "platform/device/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files/files.h"

#ifndef KELP_DEFAULT_DEVICE_DIR
#define KELP_DEFAULT_DEVICE_DIR "device"
#endif

namespace fs = std::filesystem;

namespace platform {

namespace {

// Held while the folders are made too, so a second caller of DeviceFolder waits until the tree has
// been set up. It is not recursive: MakeFolders must not call DeviceFolder.
std::mutex g_folderLock;
std::string g_folder;  // empty until first use
std::atomic<unsigned> g_generation{1};

const char* const kVolumes[] = {"SD Card", "S-Flash", "S8F", "Windows"};

// Can be repeated on an existing tree: create_directories returns false for a folder already
// there, so the flush is skipped. Errors stay in ec and are not reported.
void MakeFolders(const std::string& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    // Volumes made here are on the medium before anything is stored in them.
    bool made = false;
    // The call stands left of "|| made" so that it runs even once made is true; the other way
    // round, the first new folder would stop the rest from being created.
    for (const char* v : kVolumes) made = fs::create_directories(fs::path(root) / v, ec) || made;
    made = fs::create_directories(fs::path(root) / ".platform", ec) || made;
    made = fs::create_directories(fs::path(root) / ".board", ec) || made;
    if (made) FlushHostFolder(root);
    ::chmod((fs::path(root) / ".platform").c_str(), 0700);
    ::chmod((fs::path(root) / ".board").c_str(), 0700);
}

}  // namespace

std::string DeviceFolder() {
    std::lock_guard<std::mutex> g(g_folderLock);
    if (g_folder.empty()) {
        const char* env = std::getenv("KELPSTREAM_DEVICE");
        std::string folder = (env && *env) ? env : KELP_DEFAULT_DEVICE_DIR;
        std::error_code ec;
        fs::path abs = fs::absolute(folder, ec);
        // Made absolute so that a later change of working directory does not move the root.
        // Normalising works on the text alone: "/data/x/../dev/" becomes "/data/dev/", and the
        // loop below takes off the last slash but leaves a lone "/".
        g_folder = ec ? folder : abs.lexically_normal().string();
        while (g_folder.size() > 1 && g_folder.back() == '/') g_folder.pop_back();
        MakeFolders(g_folder);
    }
    return g_folder;
}

void SetDeviceFolder(const std::string& folder) {
    std::error_code ec;
    fs::path abs = fs::absolute(folder, ec);
    std::string f = ec ? folder : abs.lexically_normal().string();
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    {
        std::lock_guard<std::mutex> g(g_folderLock);
        g_folder = f;
        ::setenv("KELPSTREAM_DEVICE", f.c_str(), 1);
        MakeFolders(f);
    }
    // Raised after the new root is in place. Raised earlier, it could let ClockOffset record the
    // new number against the old root's clock file and keep using it.
    g_generation.fetch_add(1);
}

// Makes the tree even when the root is already settled, so folders deleted since then come back.
void EnsureDeviceFolder() { MakeFolders(DeviceFolder()); }

std::string PlatformStateFolder() { return DeviceFolder() + "/.platform"; }
std::string BoardStateFolder() { return DeviceFolder() + "/.board"; }
unsigned DeviceFolderGeneration() { return g_generation.load(); }

namespace {

// Finds an entry of `dir` whose name equals `name` without regard to ASCII case; the name as given
// when there is none (*found false). checkExact: try the name as given first (callers that know it
// is missing skip that).
std::string MatchName(const std::string& dir, const std::string& name, bool checkExact, bool* found = nullptr) {
    if (found != nullptr) *found = true;
    struct stat st;
    // lstat rather than stat: a symbolic link whose target is missing still counts as an existing
    // name.
    if (checkExact && ::lstat((dir + "/" + name).c_str(), &st) == 0) return name;
    DIR* d = ::opendir(dir.c_str());
    if (d != nullptr) {
        while (dirent* e = ::readdir(d)) {
            // When several entries differ only in case, the first one readdir returns wins, and
            // that order is not defined.
            if (::strcasecmp(e->d_name, name.c_str()) == 0) {
                std::string match = e->d_name;
                ::closedir(d);
                return match;
            }
        }
        ::closedir(d);
    }
    if (found != nullptr) *found = false;
    return name;
}

}  // namespace

std::string FindEntryNoCase(const std::string& folder, const std::string& name,
                            bool (*accept)(const std::string& path)) {
    const std::string exact = folder + "/" + name;
    // The exact spelling wins without a folder scan. In the scan, an entry that accept refuses is
    // passed over and the search goes on; the result is empty when nothing is accepted.
    if (accept(exact)) return exact;
    std::string found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (::strcasecmp(e->d_name, name.c_str()) == 0 && accept(folder + "/" + e->d_name)) {
                found = folder + "/" + e->d_name;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

std::string DevicePathToHost(const CString& devicePath) {
    const std::string root = DeviceFolder();
    std::vector<std::string> parts;
    std::string current;
    for (char c : devicePath.str()) {
        // Either slash separates and empty parts are dropped, so "\SD Card\\a.txt" and "SD
        // Card/a.txt" give the same two parts.
        if (c == '\\' || c == '/') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);

    // Fast paths for a path without "." and "..": when the names exist as given, each of them
    // matches itself (an exact name is taken before any other spelling), so one lstat of the whole
    // path stands for the walk; when only the last name is missing, the folder's names exist as
    // given and only the last one needs the folder searched.
    const bool plain = std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; });
    if (plain && !parts.empty()) {
        std::string dir = root;
        for (size_t i = 0; i + 1 < parts.size(); ++i) dir += "/" + parts[i];
        struct stat st;
        const std::string exact = dir + "/" + parts.back();
        if (::lstat(exact.c_str(), &st) == 0) return exact;
        // With a single part the folder is the root itself, so it needs no lstat. MatchName gets
        // false because the exact name has just been found missing.
        if (parts.size() == 1 || ::lstat(dir.c_str(), &st) == 0) return dir + "/" + MatchName(dir, parts.back(), false);
    }

    std::vector<std::string> resolved;
    // Names from this depth on do not exist: nothing below them can, so they are kept as given
    // without a look at the disk (until ".." climbs back above them).
    size_t missingFrom = std::string::npos;
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            // At the root there is nothing to remove, so a surplus ".." is ignored.
            if (!resolved.empty()) resolved.pop_back();
            // With "A" present and "x" missing, A/x/y has missingFrom 1. The first ".." leaves two
            // names, still inside the missing part; the second leaves one, so disk lookups resume
            // below "A".
            if (resolved.size() <= missingFrom) missingFrom = std::string::npos;
            continue;
        }
        if (missingFrom != std::string::npos) {
            resolved.push_back(p);
            continue;
        }
        std::string dir = root;
        for (const std::string& r : resolved) dir += "/" + r;
        bool found = false;
        // Stores the spelling found on disk, which the next part's folder path is built from.
        resolved.push_back(MatchName(dir, p, true, &found));
        if (!found) missingFrom = resolved.size() - 1;
    }
    std::string out = root;
    for (const std::string& r : resolved) out += "/" + r;
    return out;
}

// ---- device clock ----

namespace {

// The shared clock offset (milliseconds added to the host's UTC), mapped from <device>/.platform/clock.
struct ClockMap {
    std::mutex lock;
    // The root generation that offset was last mapped, or tried, for.
    unsigned generation = 0;
    std::atomic<long long>* offset = nullptr;
    long long fallback = 0;  // used when the file cannot be mapped
};

ClockMap& ClockState() {
    static ClockMap* m = new ClockMap;
    return *m;
}

// Returns null when the file cannot be opened, sized or mapped, and callers then use fallback. A
// failure is not cached: the next call tries again.
std::atomic<long long>* ClockOffset() {
    ClockMap& m = ClockState();
    unsigned gen = DeviceFolderGeneration();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.offset != nullptr && m.generation == gen) return m.offset;
    if (m.offset != nullptr) {
        ::munmap(m.offset, sizeof(std::atomic<long long>));
        m.offset = nullptr;
    }
    m.generation = gen;
    std::string path = PlatformStateFolder() + "/clock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    // A new file is empty, and touching a mapping beyond its end would raise SIGBUS. Growing it
    // fills it with zeros, an offset of 0, so the device clock starts equal to the host's.
    if (::fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(long long))) {
        if (::ftruncate(fd, sizeof(long long)) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    // Shared, so a stored offset reaches other processes mapping the same file and outlasts this
    // one. The mapping stays valid after the descriptor is closed.
    void* p = ::mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    m.offset = static_cast<std::atomic<long long>*>(p);
    return m.offset;
}

}  // namespace

std::string HostDirName(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string HostRealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

long long HostNowMs() {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097
    // + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long* year, unsigned* month, unsigned* day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 0 has doe 135080: (135080 - 92 + 3 - 0)
    // / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March: 0 is March and 10 is January, where the year goes up by one again.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    *year = y + (m <= 2);
    *month = m;
    *day = d;
}

long long SystemTimeToUnixMs(const SYSTEMTIME& st) {
    long long days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    return ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000LL + st.wSecond * 1000LL + st.wMilliseconds;
}

void UnixMsToSystemTime(long long ms, SYSTEMTIME* st) {
    // Rounds down, also before 1970, so that rest is not negative: -1 ms gives day -1 and rest
    // 86399999, which is 23:59:59.999.
    long long days = ms >= 0 ? ms / 86400000LL : -((-ms + 86399999LL) / 86400000LL);
    long long rest = ms - days * 86400000LL;
    long long y;
    unsigned mo, d;
    CivilFromDays(days, &y, &mo, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(mo);
    st->wDay = static_cast<WORD>(d);
    // 1970-01-01 was a Thursday.
    long long dow = (days + 4) % 7;
    // The remainder of a negative number is negative in C++: day -5 gives -1, corrected to 6, a
    // Saturday.
    if (dow < 0) dow += 7;
    st->wDayOfWeek = static_cast<WORD>(dow);
    st->wHour = static_cast<WORD>(rest / 3600000LL);
    st->wMinute = static_cast<WORD>(rest / 60000LL % 60);
    st->wSecond = static_cast<WORD>(rest / 1000LL % 60);
    st->wMilliseconds = static_cast<WORD>(rest % 1000);
}

long long DeviceNowMs() {
    std::atomic<long long>* off = ClockOffset();
    long long offset = off ? off->load(std::memory_order_relaxed) : ClockState().fallback;
    return HostNowMs() + offset;
}

}  // namespace platform

void GetSystemTime(SYSTEMTIME* lpSystemTime) {
    if (lpSystemTime == nullptr) return;
    platform::UnixMsToSystemTime(platform::DeviceNowMs(), lpSystemTime);
}

// No time zone is applied; local time equals the device's UTC.
void GetLocalTime(SYSTEMTIME* lpSystemTime) { GetSystemTime(lpSystemTime); }

BOOL SetSystemTime(const SYSTEMTIME* st) {
    if (st == nullptr || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601 || st->wYear > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long long want = platform::SystemTimeToUnixMs(*st);
    // Host at 1000000 ms and a wanted time of 1060000 give 60000. The device clock then runs on
    // with the host's, and a change of the host clock shifts it as well.
    long long offset = want - platform::HostNowMs();
    std::atomic<long long>* off = platform::ClockOffset();
    if (off) off->store(offset);
    else platform::ClockState().fallback = offset;
    return TRUE;
}

DWORD GetTickCount() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time, so setting either clock does not move it. The cast to DWORD wraps after
    // about 49.7 days; take differences in unsigned arithmetic.
    unsigned long long ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + ts.tv_nsec / 1000000;
    return static_cast<DWORD>(ms);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (st == nullptr || ft == nullptr || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long long ms = platform::SystemTimeToUnixMs(*st);
    // Milliseconds become 100-nanosecond units and the origin moves from 1970 to 1601; the year
    // check above keeps the sum from going below zero.
    unsigned long long v = static_cast<unsigned long long>(ms * 10000LL + platform::kUnixEpochAsFileTime);
    ft->dwLowDateTime = static_cast<DWORD>(v);
    ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (ft == nullptr || st == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned long long v = (static_cast<unsigned long long>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    // Values with the top bit set would turn negative in the signed cast below.
    if (v > 0x7FFFFFFFFFFFFFFFULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long long ms = (static_cast<long long>(v) - platform::kUnixEpochAsFileTime) / 10000LL;
    platform::UnixMsToSystemTime(ms, st);
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
    // Going through SYSTEMTIME makes the result follow the device clock, in whole milliseconds.
    SYSTEMTIME st;
    GetSystemTime(&st);
    SystemTimeToFileTime(&st, ft);
}

void Sleep(DWORD dwMilliseconds) {
    // INFINITE is a marker, not a length of time: the call does not return.
    if (dwMilliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
