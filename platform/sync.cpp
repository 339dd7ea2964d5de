#include "platform/sync.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/device.h"

namespace platform {

namespace {

// ---- the shared table ----
//
// File layout: a Header, then kSlotCount Slots. The file is rebuilt when its header does not
// match this layout. Every field except the futex words is read and written under the header's
// robust mutex; the futex words are atomics because sleepers touch them outside it.

constexpr uint32_t kMagic = 0x5456454Bu;  // "KEVT"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSlotCount = 2048;
constexpr uint32_t kHolderCount = 16;
constexpr size_t kNameSize = 260;  // names of up to 259 bytes

// How long a waiter sleeps at most before it looks again at a mutex owned by another thread
// (to notice an owner that ended), and at objects of several tables (polled).
constexpr long long kOwnerCheckSliceNs = 100'000'000LL;
constexpr long long kMixedTablesSliceNs = 10'000'000LL;

enum Kind : uint32_t { kFree = 0, kManualEvent = 1, kAutoEvent = 2, kMutex = 3, kSemaphore = 4 };

bool IsEvent(uint32_t kind) { return kind == kManualEvent || kind == kAutoEvent; }

// One process holding references to a slot. The start time tells a live process from a later
// one that got the same pid.
struct Holder {
    int32_t pid;
    uint32_t count;
    uint64_t start;
};

struct Slot {
    uint32_t kind;
    uint32_t generation;  // bumped each time the slot is freed: stale references are detected
    uint32_t nameHash;
    int32_t state;  // events: 1 when signalled; semaphores: the count; mutexes: the recursion depth
    int32_t maxCount;
    int32_t ownerPid;  // mutexes: the owning thread
    int32_t ownerTid;
    uint32_t reserved;
    uint64_t ownerStart;
    uint32_t pulseSeq;       // bumped by PulseEvent
    uint32_t pulseTokenSeq;  // auto-reset: the pulse that left a token for one earlier waiter
    uint32_t pulseTokens;
    std::atomic<uint32_t> wakeSeq;   // futex word of waiters on this slot alone
    std::atomic<uint32_t> sleepers;  // how many sleep on wakeSeq (a hint: a killed sleeper leaks one)
    uint32_t refs;                   // references of every process: untracked + the holders' counts
    uint32_t untracked;              // references of processes that did not fit into holders
    Holder holders[kHolderCount];
    char name[kNameSize];  // empty for an unnamed object
};

struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t slotCount;
    uint32_t slotSize;
    pthread_mutex_t lock;
    std::atomic<uint32_t> anySeq;  // futex word of waiters on several objects: bumped by every change
    std::atomic<uint32_t> anySleepers;
    uint32_t freeHint;
    uint32_t inUse;
    uint32_t reclaimed;
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit atomics");

constexpr size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }
constexpr size_t kSlotsOffset = AlignUp(sizeof(Header), 64);
constexpr size_t kTableBytes = AlignUp(kSlotsOffset + kSlotCount * sizeof(Slot), 4096);

uint32_t HashName(const char* s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// ---- processes ----

struct ProcInfo {
    uint64_t start = 0;  // start time in clock ticks since boot
    char state = '?';
};

// Reads the start time and state of a process from /proc; false when it does not exist.
bool ReadProcInfo(pid_t pid, ProcInfo* info) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    // The command name in parentheses may contain anything: fields start after the last ')'.
    char* p = std::strrchr(buf, ')');
    if (p == nullptr || p[1] == '\0') return false;
    p += 2;
    info->state = *p;
    // Field 3 is the state; the start time is field 22.
    int field = 3;
    while (*p && field < 22) {
        if (*p == ' ') ++field;
        ++p;
    }
    if (field != 22) return false;
    info->start = std::strtoull(p, nullptr, 10);
    return true;
}

struct Self {
    int32_t pid = 0;
    uint64_t start = 0;
};

const Self& Me() {
    static Self self;
    static std::mutex lock;
    int32_t pid = static_cast<int32_t>(::getpid());
    if (__atomic_load_n(&self.pid, __ATOMIC_ACQUIRE) != pid) {
        std::lock_guard<std::mutex> g(lock);
        if (self.pid != pid) {
            ProcInfo info;
            self.start = ReadProcInfo(pid, &info) ? info.start : 0;
            __atomic_store_n(&self.pid, pid, __ATOMIC_RELEASE);
        }
    }
    return self;
}

int32_t MyTid() { return static_cast<int32_t>(GetCurrentThreadId()); }

bool ProcessAlive(int32_t pid, uint64_t start) {
    if (pid <= 0) return false;
    const Self& me = Me();
    if (pid == me.pid) return start == me.start;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    ProcInfo info;
    if (!ReadProcInfo(pid, &info)) return me.start == 0;  // without /proc, trust kill()
    if (info.state == 'Z' || info.state == 'X') return false;  // ended, not yet reaped
    return start == 0 || info.start == start;
}

bool ThreadAlive(int32_t pid, int32_t tid, uint64_t start) {
    if (!ProcessAlive(pid, start)) return false;
    return !(::syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH);
}

// ---- futex ----

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, long long timeoutNs) {
    timespec ts;
    timespec* pts = nullptr;
    if (timeoutNs >= 0) {
        ts.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000LL);
        ts.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000LL);
        pts = &ts;
    }
    // Not FUTEX_PRIVATE: sleepers and wakers are in different processes.
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, pts, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- SyncTable ----

class SyncTable {
public:
    SyncTable(void* base, bool shared)
        : m_hdr(static_cast<Header*>(base)),
          m_slots(reinterpret_cast<Slot*>(static_cast<char*>(base) + kSlotsOffset)),
          m_shared(shared) {}
    ~SyncTable() { ::munmap(m_hdr, kTableBytes); }
    SyncTable(const SyncTable&) = delete;
    SyncTable& operator=(const SyncTable&) = delete;

    static std::shared_ptr<SyncTable> Open(const std::string& path);

    Header& hdr() { return *m_hdr; }
    Slot& slot(uint32_t i) { return m_slots[i]; }
    bool shared() const { return m_shared; }

    // Takes the table lock. A holder that died leaves the lock to us (EOWNERDEAD): the table is
    // checked and made consistent before use. False only when the lock is unusable.
    bool Lock();
    void Unlock() { ::pthread_mutex_unlock(&m_hdr->lock); }

    // ---- operations under the lock ----
    int FindByName(const char* name, uint32_t hash);
    int AllocSlot();
    void InitSlot(uint32_t i, uint32_t kind, int32_t state, int32_t maxCount, const char* name, uint32_t hash);
    void AddHolder(Slot& s);
    void DropHolder(Slot& s);
    // Drops the references of ended processes; true when the slot was freed by it.
    bool PruneDead(Slot& s, std::unordered_map<int64_t, bool>* cache = nullptr);
    void FreeSlot(Slot& s);
    uint32_t ReclaimDead();
    static void Bump(Header& h, Slot& s) {
        s.wakeSeq.fetch_add(1, std::memory_order_release);
        h.anySeq.fetch_add(1, std::memory_order_release);
    }
    // Wakes the sleepers of a slot after a change (called after the lock is released).
    void Wake(Slot& s) {
        if (s.sleepers.load(std::memory_order_acquire) != 0) FutexWakeAll(&s.wakeSeq);
        if (m_hdr->anySleepers.load(std::memory_order_acquire) != 0) FutexWakeAll(&m_hdr->anySeq);
    }
    // The slot a reference names, or nullptr when it has been freed since.
    Slot* Resolve(uint32_t index, uint32_t generation) {
        if (index >= kSlotCount) return nullptr;
        Slot& s = m_slots[index];
        if (s.kind == kFree || s.generation != generation) return nullptr;
        return &s;
    }

private:
    static void Init(void* base);
    void Repair();

    Header* m_hdr;
    Slot* m_slots;
    bool m_shared;
};

void SyncTable::Init(void* base) {
    std::memset(base, 0, kTableBytes);
    Header* h = static_cast<Header*>(base);
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&h->lock, &attr);
    ::pthread_mutexattr_destroy(&attr);
    h->version = kVersion;
    h->slotCount = kSlotCount;
    h->slotSize = sizeof(Slot);
    __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
}

std::shared_ptr<SyncTable> SyncTable::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        int r;
        do r = ::flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        struct stat st;
        bool ok = r == 0 && ::fstat(fd, &st) == 0;
        bool fresh = ok && st.st_size != static_cast<off_t>(kTableBytes);
        if (fresh) ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, kTableBytes) == 0;
        void* p = ok ? ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (p != MAP_FAILED) {
            const Header* h = static_cast<const Header*>(p);
            if (fresh || h->magic != kMagic || h->version != kVersion || h->slotCount != kSlotCount ||
                h->slotSize != sizeof(Slot))
                Init(p);
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
        if (p != MAP_FAILED) return std::make_shared<SyncTable>(p, true);
    }
    // No usable file: a table of this process alone keeps unnamed and in-process events working.
    void* p = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    Init(p);
    return std::make_shared<SyncTable>(p, false);
}

bool SyncTable::Lock() {
    int r = ::pthread_mutex_lock(&m_hdr->lock);
    if (r == EOWNERDEAD) {
        // The previous holder died inside an operation: make the table consistent again.
        Repair();
        ::pthread_mutex_consistent(&m_hdr->lock);
        return true;
    }
    return r == 0;
}

void SyncTable::Repair() {
    uint32_t inUse = 0;
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        Slot& s = m_slots[i];
        if (s.kind == kFree) continue;
        if (s.kind > kSemaphore) {
            FreeSlot(s);
            continue;
        }
        s.name[kNameSize - 1] = '\0';
        uint64_t refs = s.untracked;
        for (Holder& h : s.holders) {
            if (h.pid == 0) h.count = 0;
            refs += h.count;
        }
        s.refs = static_cast<uint32_t>(refs);
        if (IsEvent(s.kind)) s.state = s.state != 0;
        if (s.kind == kSemaphore && (s.state < 0 || s.state > s.maxCount)) s.state = s.state < 0 ? 0 : s.maxCount;
        if (s.kind == kMutex && s.ownerTid == 0) s.state = 0;
        if (s.refs == 0) {
            FreeSlot(s);
            continue;
        }
        ++inUse;
    }
    m_hdr->inUse = inUse;
    m_hdr->freeHint %= kSlotCount;
}

int SyncTable::FindByName(const char* name, uint32_t hash) {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        const Slot& s = m_slots[i];
        if (s.kind != kFree && s.nameHash == hash && s.name[0] != '\0' &&
            std::strncmp(s.name, name, kNameSize) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

int SyncTable::AllocSlot() {
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t start = m_hdr->freeHint % kSlotCount;
        for (uint32_t k = 0; k < kSlotCount; ++k) {
            uint32_t i = (start + k) % kSlotCount;
            if (m_slots[i].kind == kFree) {
                m_hdr->freeHint = (i + 1) % kSlotCount;
                return static_cast<int>(i);
            }
        }
        // Full: give back the slots that only ended processes still hold, then look again.
        if (pass == 0 && ReclaimDead() == 0) break;
    }
    return -1;
}

void SyncTable::InitSlot(uint32_t i, uint32_t kind, int32_t state, int32_t maxCount, const char* name,
                         uint32_t hash) {
    Slot& s = m_slots[i];
    uint32_t generation = s.generation;
    uint32_t wake = s.wakeSeq.load();
    uint32_t sleepers = s.sleepers.load();
    std::memset(static_cast<void*>(&s), 0, sizeof(Slot));
    s.generation = generation;
    s.wakeSeq.store(wake);
    s.sleepers.store(sleepers);
    s.kind = kind;
    s.state = state;
    s.maxCount = maxCount;
    if (name != nullptr) {
        std::strncpy(s.name, name, kNameSize - 1);
        s.nameHash = hash;
    }
    ++m_hdr->inUse;
}

void SyncTable::AddHolder(Slot& s) {
    const Self& me = Me();
    ++s.refs;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Holder* empty = nullptr;
        for (Holder& h : s.holders) {
            if (h.pid == me.pid && h.start == me.start) {
                ++h.count;
                return;
            }
            if (h.pid == 0 && empty == nullptr) empty = &h;
        }
        if (empty != nullptr) {
            empty->pid = me.pid;
            empty->start = me.start;
            empty->count = 1;
            return;
        }
        if (attempt == 0) {
            // Make room by dropping ended processes; the extra untracked count keeps the slot
            // from being freed meanwhile (our own reference is already in refs).
            ++s.untracked;
            PruneDead(s);
            --s.untracked;
        }
    }
    ++s.untracked;
}

void SyncTable::DropHolder(Slot& s) {
    const Self& me = Me();
    bool found = false;
    for (Holder& h : s.holders) {
        if (h.pid == me.pid && h.start == me.start && h.count > 0) {
            if (--h.count == 0) h = Holder{};
            found = true;
            break;
        }
    }
    if (!found) {
        // Counted among the untracked references, or not ours at all (then nothing changes).
        if (s.untracked == 0) return;
        --s.untracked;
    }
    if (s.refs > 0) --s.refs;
    if (s.refs == 0) FreeSlot(s);
}

bool SyncTable::PruneDead(Slot& s, std::unordered_map<int64_t, bool>* cache) {
    const Self& me = Me();
    for (Holder& h : s.holders) {
        if (h.pid == 0 || (h.pid == me.pid && h.start == me.start)) continue;
        bool alive;
        if (cache != nullptr) {
            int64_t key = (static_cast<int64_t>(h.pid) << 32) ^ static_cast<int64_t>(h.start);
            auto it = cache->find(key);
            if (it == cache->end()) it = cache->emplace(key, ProcessAlive(h.pid, h.start)).first;
            alive = it->second;
        } else {
            alive = ProcessAlive(h.pid, h.start);
        }
        if (alive) continue;
        s.refs = s.refs >= h.count ? s.refs - h.count : 0;
        h = Holder{};
    }
    if (s.refs == 0 && s.untracked == 0) {
        FreeSlot(s);
        return true;
    }
    return false;
}

void SyncTable::FreeSlot(Slot& s) {
    if (s.kind == kFree) return;
    s.kind = kFree;
    ++s.generation;
    s.name[0] = '\0';
    s.nameHash = 0;
    s.state = 0;
    s.ownerPid = s.ownerTid = 0;
    s.refs = s.untracked = 0;
    for (Holder& h : s.holders) h = Holder{};
    if (m_hdr->inUse > 0) --m_hdr->inUse;
    // No wake-up: every waiter holds a reference, so nobody alive waits on a slot being freed.
}

uint32_t SyncTable::ReclaimDead() {
    std::unordered_map<int64_t, bool> cache;
    uint32_t freed = 0;
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        Slot& s = m_slots[i];
        if (s.kind != kFree && PruneDead(s, &cache)) ++freed;
    }
    m_hdr->reclaimed += freed;
    return freed;
}

namespace {

// The table of the current device folder; re-opened when a test switches the folder. Tables of
// earlier folders stay mapped while objects in them are open.
struct TableRegistry {
    std::mutex lock;
    unsigned generation = 0;
    std::shared_ptr<SyncTable> current;
};

TableRegistry& Registry() {
    static TableRegistry* r = new TableRegistry;  // never destroyed: objects may close during exit
    return *r;
}

std::shared_ptr<SyncTable> CurrentTable() {
    TableRegistry& r = Registry();
    unsigned generation = DeviceFolderGeneration();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.current && r.generation == generation) return r.current;
    r.generation = generation;
    r.current = SyncTable::Open(PlatformStateFolder() + "/events");
    return r.current;
}

// Holds the table lock for a scope.
class TableLock {
public:
    explicit TableLock(SyncTable& t) : m_t(t), m_locked(t.Lock()) {}
    ~TableLock() {
        if (m_locked) m_t.Unlock();
    }
    bool ok() const { return m_locked; }

private:
    SyncTable& m_t;
    bool m_locked;
};

// Kinds that may share one name: events of either reset kind; otherwise the same kind.
bool SameFamily(uint32_t a, uint32_t b) { return a == b || (IsEvent(a) && IsEvent(b)); }

// Creates or opens an object in the current table and returns its new handle.
HANDLE CreateObject(uint32_t kind, int32_t state, int32_t maxCount, LPCTSTR name, bool openOnly,
                    bool takeOwnership) {
    if (name != nullptr && name[0] == '\0') name = nullptr;
    if (name != nullptr && std::strlen(name) >= kNameSize) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    if (openOnly && name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<SyncTable> table = CurrentTable();
    if (!table) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    uint32_t hash = name != nullptr ? HashName(name) : 0;
    uint32_t index = 0, generation = 0;
    bool existed = false;
    {
        TableLock lock(*table);
        if (!lock.ok()) {
            SetLastError(ERROR_GEN_FAILURE);
            return nullptr;
        }
        int found = name != nullptr ? table->FindByName(name, hash) : -1;
        // A named object held only by ended processes is gone: it is created afresh.
        if (found >= 0 && table->PruneDead(table->slot(found))) found = -1;
        if (found >= 0) {
            Slot& s = table->slot(found);
            if (!SameFamily(s.kind, kind)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            table->AddHolder(s);
            index = static_cast<uint32_t>(found);
            generation = s.generation;
            existed = true;
        } else {
            if (openOnly) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            int free = table->AllocSlot();
            if (free < 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            index = static_cast<uint32_t>(free);
            table->InitSlot(index, kind, state, maxCount, name, hash);
            Slot& s = table->slot(index);
            if (takeOwnership) {
                s.ownerPid = Me().pid;
                s.ownerStart = Me().start;
                s.ownerTid = MyTid();
                s.state = 1;
            }
            table->AddHolder(s);
            generation = s.generation;
        }
    }
    HANDLE h = RegisterHandle(std::make_shared<SyncObject>(SlotRef(table, index, generation)));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Runs `change` on the slot behind an event handle under the lock, then wakes its sleepers.
template <class F>
BOOL ChangeSlot(HANDLE handle, bool (*kindOk)(uint32_t), F change) {
    std::shared_ptr<SyncObject> obj = LookupHandleAs<SyncObject>(handle);
    if (!obj || !obj->slot().valid() || obj->platformSignalled()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SyncTable& table = *obj->slot().table();
    Slot* s;
    {
        TableLock lock(table);
        if (!lock.ok()) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        s = table.Resolve(obj->slot().index(), obj->slot().generation());
        if (s == nullptr || !kindOk(s->kind)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (!change(table.hdr(), *s)) return FALSE;  // `change` has set the error
    }
    table.Wake(*s);
    return TRUE;
}

bool EventKind(uint32_t k) { return IsEvent(k); }
bool MutexKind(uint32_t k) { return k == kMutex; }
bool SemaphoreKind(uint32_t k) { return k == kSemaphore; }

// ---- waits ----

struct Target {
    std::shared_ptr<SyncObject> obj;  // keeps the slot referenced during the wait
    SyncTable* table;
    uint32_t index;
    uint32_t generation;
    uint32_t startPulse = 0;
};

enum class Take { kNo, kGot, kAbandoned, kGone };

// Tries to take one object for the calling thread (under its table's lock).
Take TryTake(SyncTable& table, Target& t, bool* ownedElsewhere) {
    Slot* s = table.Resolve(t.index, t.generation);
    if (s == nullptr) return Take::kGone;
    switch (s->kind) {
    case kManualEvent:
        return s->state != 0 || s->pulseSeq != t.startPulse ? Take::kGot : Take::kNo;
    case kAutoEvent:
        if (s->state != 0) {
            s->state = 0;
            return Take::kGot;
        }
        if (s->pulseTokens != 0 && static_cast<int32_t>(s->pulseTokenSeq - t.startPulse) > 0) {
            s->pulseTokens = 0;
            return Take::kGot;
        }
        return Take::kNo;
    case kSemaphore:
        if (s->state > 0) {
            --s->state;
            return Take::kGot;
        }
        return Take::kNo;
    case kMutex: {
        const Self& me = Me();
        int32_t tid = MyTid();
        if (s->ownerTid == tid && s->ownerPid == me.pid && s->ownerStart == me.start) {
            if (s->state == INT32_MAX) return Take::kNo;
            ++s->state;
            return Take::kGot;
        }
        bool abandoned = false;
        if (s->ownerTid != 0) {
            if (ThreadAlive(s->ownerPid, s->ownerTid, s->ownerStart)) {
                *ownedElsewhere = true;
                return Take::kNo;
            }
            abandoned = true;
        }
        s->ownerPid = me.pid;
        s->ownerStart = me.start;
        s->ownerTid = tid;
        s->state = 1;
        return abandoned ? Take::kAbandoned : Take::kGot;
    }
    default:
        return Take::kGone;
    }
}

DWORD Result(Take take, DWORD i) {
    if (take == Take::kAbandoned) return WAIT_ABANDONED_0 + i;
    if (take == Take::kGone) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WAIT_OBJECT_0 + i;
}

// Remaining nanoseconds until the deadline; -1 for no deadline.
long long Remaining(long long deadline) {
    if (deadline < 0) return -1;
    long long left = deadline - NowNs();
    return left > 0 ? left : 0;
}

long long SliceOf(long long remaining, long long slice) { return remaining < 0 || remaining > slice ? slice : remaining; }

// All objects in one table: check them in order under the lock; when none can be taken, sleep on
// the slot's futex word (one object) or the table's (several) as read under the lock, so that no
// change between the check and the sleep is missed.
DWORD WaitOneTable(std::vector<Target>& targets, DWORD ms) {
    SyncTable& table = *targets[0].table;
    long long deadline = ms == INFINITE ? -1 : NowNs() + static_cast<long long>(ms) * 1'000'000LL;
    if (!table.Lock()) {
        SetLastError(ERROR_GEN_FAILURE);
        return WAIT_FAILED;
    }
    for (Target& t : targets) {
        if (Slot* s = table.Resolve(t.index, t.generation)) t.startPulse = s->pulseSeq;
    }
    for (;;) {
        bool ownedElsewhere = false;
        for (DWORD i = 0; i < targets.size(); ++i) {
            Take take = TryTake(table, targets[i], &ownedElsewhere);
            if (take != Take::kNo) {
                table.Unlock();
                return Result(take, i);
            }
        }
        long long remaining = Remaining(deadline);
        if (remaining == 0) {
            table.Unlock();
            return WAIT_TIMEOUT;
        }
        Header& h = table.hdr();
        std::atomic<uint32_t>* word;
        std::atomic<uint32_t>* sleepers;
        if (targets.size() == 1) {
            Slot& s = table.slot(targets[0].index);
            word = &s.wakeSeq;
            sleepers = &s.sleepers;
        } else {
            word = &h.anySeq;
            sleepers = &h.anySleepers;
        }
        uint32_t seq = word->load(std::memory_order_acquire);
        sleepers->fetch_add(1, std::memory_order_acq_rel);
        table.Unlock();
        FutexWait(word, seq, ownedElsewhere ? SliceOf(remaining, kOwnerCheckSliceNs) : remaining);
        sleepers->fetch_sub(1, std::memory_order_acq_rel);
        if (!table.Lock()) {
            SetLastError(ERROR_GEN_FAILURE);
            return WAIT_FAILED;
        }
    }
}

// Objects in several tables (objects opened before a switch of device folder, waited on with
// newer ones): checked in order, one table lock at a time, polled in short slices.
DWORD WaitMixedTables(std::vector<Target>& targets, DWORD ms) {
    long long deadline = ms == INFINITE ? -1 : NowNs() + static_cast<long long>(ms) * 1'000'000LL;
    for (Target& t : targets) {
        TableLock lock(*t.table);
        if (Slot* s = lock.ok() ? t.table->Resolve(t.index, t.generation) : nullptr) t.startPulse = s->pulseSeq;
    }
    for (;;) {
        uint32_t seq = 0;
        for (DWORD i = 0; i < targets.size(); ++i) {
            TableLock lock(*targets[i].table);
            if (!lock.ok()) {
                SetLastError(ERROR_GEN_FAILURE);
                return WAIT_FAILED;
            }
            if (i == 0) seq = targets[0].table->hdr().anySeq.load(std::memory_order_acquire);
            bool ownedElsewhere = false;
            Take take = TryTake(*targets[i].table, targets[i], &ownedElsewhere);
            if (take != Take::kNo) return Result(take, i);
        }
        long long remaining = Remaining(deadline);
        if (remaining == 0) return WAIT_TIMEOUT;
        Header& h = targets[0].table->hdr();
        h.anySleepers.fetch_add(1, std::memory_order_acq_rel);
        FutexWait(&h.anySeq, seq, SliceOf(remaining, kMixedTablesSliceNs));
        h.anySleepers.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace

// ---- SlotRef / SyncObject ----

SlotRef::~SlotRef() { reset(); }

SlotRef::SlotRef(SlotRef&& o) noexcept
    : m_table(std::move(o.m_table)), m_index(o.m_index), m_generation(o.m_generation) {
    o.m_table.reset();
}

SlotRef& SlotRef::operator=(SlotRef&& o) noexcept {
    if (this != &o) {
        reset();
        m_table = std::move(o.m_table);
        m_index = o.m_index;
        m_generation = o.m_generation;
        o.m_table.reset();
    }
    return *this;
}

void SlotRef::reset() {
    if (!m_table) return;
    {
        TableLock lock(*m_table);
        if (lock.ok()) {
            if (Slot* s = m_table->Resolve(m_index, m_generation)) m_table->DropHolder(*s);
        }
    }
    m_table.reset();
}

void SyncObject::Signal() {
    if (!m_slot.valid()) return;
    SyncTable& table = *m_slot.table();
    Slot* s;
    {
        TableLock lock(table);
        if (!lock.ok()) return;
        s = table.Resolve(m_slot.index(), m_slot.generation());
        if (s == nullptr || !IsEvent(s->kind) || s->state != 0) return;
        s->state = 1;
        SyncTable::Bump(table.hdr(), *s);
    }
    table.Wake(*s);
}

SlotRef SyncObject::MakeSignalSlot() {
    std::shared_ptr<SyncTable> table = CurrentTable();
    if (!table) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SlotRef();
    }
    TableLock lock(*table);
    if (!lock.ok()) {
        SetLastError(ERROR_GEN_FAILURE);
        return SlotRef();
    }
    int i = table->AllocSlot();
    if (i < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SlotRef();
    }
    table->InitSlot(static_cast<uint32_t>(i), kManualEvent, 0, 0, nullptr, 0);
    Slot& s = table->slot(static_cast<uint32_t>(i));
    table->AddHolder(s);
    return SlotRef(table, static_cast<uint32_t>(i), s.generation);
}

SyncTableStats GetSyncTableStats() {
    SyncTableStats stats;
    std::shared_ptr<SyncTable> table = CurrentTable();
    if (!table) return stats;
    TableLock lock(*table);
    if (!lock.ok()) return stats;
    stats.capacity = kSlotCount;
    stats.inUse = table->hdr().inUse;
    stats.reclaimed = table->hdr().reclaimed;
    stats.shared = table->shared();
    return stats;
}

uint32_t SleepingWaitersForTest(HANDLE handle) {
    std::shared_ptr<SyncObject> obj = LookupHandleAs<SyncObject>(handle);
    if (!obj || !obj->slot().valid()) return 0;
    SyncTable& table = *obj->slot().table();
    TableLock lock(table);
    Slot* s = lock.ok() ? table.Resolve(obj->slot().index(), obj->slot().generation()) : nullptr;
    return s != nullptr ? s->sleepers.load() : 0;
}

bool HoldSyncTableLockForTest() {
    std::shared_ptr<SyncTable> table = CurrentTable();
    if (!table || !table->Lock()) return false;
    new std::shared_ptr<SyncTable>(table);  // keeps the mapping for as long as the process lives
    return true;
}

}  // namespace platform

// ---- the system calls ----

using platform::Header;
using platform::Slot;

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCTSTR lpName) {
    return platform::CreateObject(bManualReset ? platform::kManualEvent : platform::kAutoEvent, bInitialState ? 1 : 0,
                                  0, lpName, false, false);
}

HANDLE OpenEvent(DWORD, BOOL, LPCTSTR lpName) {
    if (lpName == nullptr || lpName[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Opening never creates, and the kind given only matters for telling events from others.
    return platform::CreateObject(platform::kManualEvent, 0, 0, lpName, true, false);
}

BOOL SetEvent(HANDLE hEvent) {
    return platform::ChangeSlot(hEvent, platform::EventKind, [](Header& h, Slot& s) {
        if (s.state == 0) {
            s.state = 1;
            platform::SyncTable::Bump(h, s);
        }
        return true;
    });
}

BOOL ResetEvent(HANDLE hEvent) {
    return platform::ChangeSlot(hEvent, platform::EventKind, [](Header&, Slot& s) {
        s.state = 0;
        return true;
    });
}

BOOL PulseEvent(HANDLE hEvent) {
    return platform::ChangeSlot(hEvent, platform::EventKind, [](Header& h, Slot& s) {
        // Waiters that registered before this pulse see it: all of them for a manual-reset event,
        // the first to look for an auto-reset one (a token only an earlier waiter may take).
        ++s.pulseSeq;
        if (s.kind == platform::kAutoEvent) {
            s.pulseTokenSeq = s.pulseSeq;
            s.pulseTokens = 1;
        }
        s.state = 0;
        platform::SyncTable::Bump(h, s);
        return true;
    });
}

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCTSTR lpName) {
    return platform::CreateObject(platform::kMutex, 0, 0, lpName, false, bInitialOwner != FALSE);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    return platform::ChangeSlot(hMutex, platform::MutexKind, [](Header& h, Slot& s) {
        const platform::Self& me = platform::Me();
        if (s.ownerTid != platform::MyTid() || s.ownerPid != me.pid || s.ownerStart != me.start || s.state <= 0) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--s.state == 0) {
            s.ownerPid = s.ownerTid = 0;
            s.ownerStart = 0;
            platform::SyncTable::Bump(h, s);
        }
        return true;
    });
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCTSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return platform::CreateObject(platform::kSemaphore, lInitialCount, lMaximumCount, lpName, false, false);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return platform::ChangeSlot(hSemaphore, platform::SemaphoreKind, [&](Header& h, Slot& s) {
        if (static_cast<long long>(s.state) + lReleaseCount > s.maxCount) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (lpPreviousCount != nullptr) *lpPreviousCount = s.state;
        s.state += lReleaseCount;
        platform::SyncTable::Bump(h, s);
        return true;
    });
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (bWaitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    std::vector<platform::Target> targets;
    targets.reserve(nCount);
    bool oneTable = true;
    for (DWORD i = 0; i < nCount; ++i) {
        std::shared_ptr<platform::SyncObject> obj = platform::LookupHandleAs<platform::SyncObject>(lpHandles[i]);
        if (!obj || !obj->slot().valid()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        platform::Target t;
        t.table = obj->slot().table().get();
        t.index = obj->slot().index();
        t.generation = obj->slot().generation();
        t.obj = std::move(obj);
        if (!targets.empty() && targets[0].table != t.table) oneTable = false;
        targets.push_back(std::move(t));
    }
    return oneTable ? platform::WaitOneTable(targets, dwMilliseconds) : platform::WaitMixedTables(targets, dwMilliseconds);
}

// ---- class-library wrappers ----

CSyncObject::~CSyncObject() {
    if (m_hObject != nullptr) ::CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD dwTimeout) {
    DWORD r = ::WaitForSingleObject(m_hObject, dwTimeout);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? TRUE : FALSE;
}

CEvent::CEvent(BOOL bInitiallyOwn, BOOL bManualReset, LPCTSTR lpszName, LPSECURITY_ATTRIBUTES lpsaAttribute)
    : CSyncObject(lpszName) {
    m_hObject = ::CreateEvent(lpsaAttribute, bManualReset, bInitiallyOwn, lpszName);
}

CMutex::CMutex(BOOL bInitiallyOwn, LPCTSTR lpszName, LPSECURITY_ATTRIBUTES lpsaAttribute) : CSyncObject(lpszName) {
    m_hObject = ::CreateMutex(lpsaAttribute, bInitiallyOwn, lpszName);
}

CSemaphore::CSemaphore(LONG lInitialCount, LONG lMaxCount, LPCTSTR pstrName, LPSECURITY_ATTRIBUTES lpsaAttributes)
    : CSyncObject(pstrName) {
    m_hObject = ::CreateSemaphore(lpsaAttributes, lInitialCount, lMaxCount, pstrName);
}
