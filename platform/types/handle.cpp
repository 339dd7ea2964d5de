#include "platform/types/handle.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace {

thread_local DWORD g_lastError = 0;

struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<platform::KernelObject>> entries;
    // Handle values step by 4 from 0x10000, like real handles; they never come back to 0 or -1.
    std::uintptr_t next = 0x10000;
    // How many handles each object has (DuplicateHandle makes more than one).
    std::unordered_map<platform::KernelObject*, int> refs;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // never destroyed: handles may close during exit
    return *table;
}

constexpr std::uintptr_t kCurrentProcessPseudo = static_cast<std::uintptr_t>(-1) - 1;

}  // namespace

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD dwError) { g_lastError = dwError; }

namespace platform {

KernelObject::~KernelObject() = default;

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    std::uintptr_t value;
    do {
        value = t.next;
        t.next += 4;
        if (t.next >= kCurrentProcessPseudo - 4) t.next = 0x10000;
    } while (t.entries.count(value) != 0);
    ++t.refs[object.get()];
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.entries.end()) return nullptr;
    return it->second;
}

bool ReleaseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.entries.end()) return false;
        object = std::move(it->second);
        t.entries.erase(it);
        auto r = t.refs.find(object.get());
        if (r != t.refs.end() && --r->second == 0) {
            t.refs.erase(r);
            last = true;
        }
    }
    if (last) object->OnClose();
    return true;
}

size_t OpenHandleCount() {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.entries.size();
}

}  // namespace platform

BOOL CloseHandle(HANDLE hObject) {
    if (!platform::ReleaseHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE hSource, HANDLE, HANDLE* phTarget, DWORD, BOOL, DWORD dwOptions) {
    if (phTarget == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = platform::LookupHandle(hSource);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *phTarget = platform::RegisterHandle(object);
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) platform::ReleaseHandle(hSource);
    return TRUE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(kCurrentProcessPseudo); }

namespace {

// The calling thread's kernel id, asked once per thread: a system call costs about a microsecond
// here, and every lock of the shared events table names its holder. 0 until asked.
thread_local DWORD t_threadId = 0;

}  // namespace

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) {
        // A forked child runs on in the thread that forked, under a new id: its cached one goes.
        static const int registered = ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });
        (void)registered;
        t_threadId = static_cast<DWORD>(::syscall(SYS_gettid));
    }
    return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
