/*
 * Builds process snapshots from /proc and serves them through the Win32 toolhelp calls. Creating a
 * snapshot reads the whole process list once, keeps the programs from the known folders, sorts
 * them by id and stores them in an object behind a handle. First and Next share one helper that
 * copies entries out of that fixed list, so processes that start or end later do not disturb a
 * walk. The memory query uses no snapshot: it reads /proc afresh and first checks that the id
 * still runs the expected program.
 */
#include "platform/runtime/toolhelp.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/types/handle.h"

namespace platform {

namespace {

struct SnapshotEntry {
    DWORD id;
    std::string exeFile;
};

// The entries never change after construction; only the position moves, and m_lock guards it. The
// position belongs to the object, so all users of one handle share a single walk.
class SnapshotObject : public KernelObject {
public:
    explicit SnapshotObject(std::vector<SnapshotEntry> entries) : m_entries(std::move(entries)) {}
    // The entry at the start (first) or after the last one given; false past the end.
    bool Next(bool first, SnapshotEntry* entry) {
        std::lock_guard<std::mutex> g(m_lock);
        if (first) m_next = 0;
        if (m_next >= m_entries.size()) return false;
        *entry = m_entries[m_next++];
        return true;
    }

private:
    std::mutex m_lock;
    const std::vector<SnapshotEntry> m_entries;
    size_t m_next = 0;
};

// The resolved executable path of a process; "" when it has none (kernel threads, ended, no access).
std::string ExecutableOf(DWORD id) {
    const std::string link = "/proc/" + std::to_string(id) + "/exe";
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    // An executable replaced on disk while it runs (a rebuild) is still the same program.
    const std::string deleted = " (deleted)";
    // Linux appends this mark to the link of a removed file: "/opt/bin/tool (deleted)" becomes
    // "/opt/bin/tool".
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string FileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ListProcesses(std::vector<SnapshotEntry>* entries) {
    std::vector<std::string> folders;
    // The links in /proc hold resolved paths, so the folders must be resolved too or the
    // comparison below would miss those reached through a symlink. Folders that cannot be resolved
    // are dropped.
    for (const std::string& f : ProgramFolders()) {
        const std::string real = HostRealPath(f);
        if (!real.empty() && std::find(folders.begin(), folders.end(), real) == folders.end()) folders.push_back(real);
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(e->d_name, &end, 10);
        // Takes only names that are a decimal number throughout and fit a DWORD: "1234" passes,
        // "self" and "12ab" do not.
        if (end == e->d_name || *end != '\0' || id == 0 || id > 0xFFFFFFFFul) continue;
        const std::string exe = ExecutableOf(static_cast<DWORD>(id));
        if (exe.empty()) continue;
        const std::string name = FileNameOf(exe);
        // The limit leaves room for the terminating zero; NextEntry copies the name into a
        // MAX_PATH array without checking again.
        if (name.empty() || name.size() >= MAX_PATH) continue;
        if (std::find(folders.begin(), folders.end(), HostDirName(exe)) == folders.end()) continue;
        entries->push_back({static_cast<DWORD>(id), name});
    }
    ::closedir(proc);
    // readdir promises no order, while the entries must come in ascending id order.
    std::sort(entries->begin(), entries->end(),
              [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.id < b.id; });
    return true;
}

// Handle and structure are checked before the position moves, so a refused call does not use up an
// entry.
BOOL NextEntry(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first) {
    auto snapshot = LookupHandleAs<SnapshotObject>(hSnapshot);
    if (!snapshot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lppe == nullptr || lppe->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SnapshotEntry entry;
    if (!snapshot->Next(first, &entry)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    lppe->th32ProcessID = entry.id;
    // Clearing the whole array supplies the terminating zero, as the copy brings only the
    // characters.
    std::memset(lppe->szExeFile, 0, sizeof lppe->szExeFile);
    std::memcpy(lppe->szExeFile, entry.exeFile.data(), entry.exeFile.size());
    return TRUE;
}

}  // namespace

long ProcessResidentKB(DWORD processId, const char* exeFile) {
    // Ids are reused, so the name must match before the number is believed.
    if (exeFile == nullptr || FileNameOf(ExecutableOf(processId)) != exeFile) return -1;
    std::ifstream in("/proc/" + std::to_string(processId) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmRSS:") != 0) continue;
        char* end = nullptr;
        // Reads past the six characters of "VmRSS:"; strtol skips the blanks and stops at the
        // unit, so "VmRSS:   1234 kB" gives 1234. If end has not moved there were no digits.
        const long kb = std::strtol(line.c_str() + 6, &end, 10);
        return end == line.c_str() + 6 || kb < 0 ? -1 : kb;
    }
    return -1;  // no such line: the process has ended (a zombie has no memory left)
}

}  // namespace platform

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD /*th32ProcessID*/) {
    // An exact comparison, so the process flag combined with others is refused as well.
    if (dwFlags != TH32CS_SNAPPROCESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<platform::SnapshotEntry> entries;
    if (!platform::ListProcesses(&entries)) {
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return platform::RegisterHandle(std::make_shared<platform::SnapshotObject>(std::move(entries)));
}

BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return platform::NextEntry(hSnapshot, lppe, true); }

BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return platform::NextEntry(hSnapshot, lppe, false); }

BOOL CloseToolhelp32Snapshot(HANDLE hSnapshot) {
    // Checks the type first, so that a handle to some other object is refused and stays open.
    if (!platform::LookupHandleAs<platform::SnapshotObject>(hSnapshot)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(hSnapshot);
}
