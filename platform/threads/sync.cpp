#include "platform/threads/sync.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/device/device.h"
#include "platform/device/faultlog.h"

namespace platform {

namespace {

// ---- the shared table ----
//
// File layout: a Header, then kSlotCount Slots.
//
// The table lives as long as the boot and the file it was made in: the header's stamp names the
// boot (/proc/sys/kernel/random/boot_id) and the file (device and inode). A process that opens the
// table and finds another stamp (the machine restarted, or the device folder was copied, perhaps
// while some process held the lock) makes the table afresh: nothing that an ended boot or another
// folder's processes left locked or half-written is used.
//
// The lock is one word holding the thread id of its holder. A thread that waits for it longer than
// a short slice looks whether that thread still exists and still maps this table; when it does not
// (the holder was killed, or the word holds bytes that name no holder at all), the waiter takes
// the lock over with one compare-and-swap and repairs the table. Waiters sleep on the word as a
// futex. The holder lists the slots it is changing in the header, so a repair after its death puts
// those in order and need not discard them.
//
// Each slot carries a check value over all of its fields except the futex words (which sleepers
// change outside the lock) and the watcher bits. A slot is checked before an operation uses it, and
// every slot when the table fills up or after a take-over; a slot whose check fails is discarded
// (freed, its handles then fail with ERROR_INVALID_HANDLE) and the error log says so. The futex
// words and watcher bits are atomics; every other field is read and written under the lock.
//
// A wait on one object sleeps on that slot's own futex word. A wait on several takes one of the
// header's waiter records for the length of the wait, sets the record's bit in the watcher bits of
// each slot it waits on and sleeps on the record's futex word: a change of a slot wakes only the
// waits that watch it. Bits are set and cleared under the lock; a bit left behind (its waiter was
// killed) costs no more than a spare wake-up, and the record of a thread that has ended is taken
// back when no record is free. When every record is taken, a wait sleeps on the table's word that
// every change wakes.

constexpr uint32_t kEventTableMagic = 0x5456454Bu;  // "KEVT"
constexpr uint32_t kVersion = 4;
constexpr uint32_t kSlotCount = 2048;
constexpr uint32_t kHolderCount = 16;
constexpr size_t kNameSize = 260;  // names of up to 259 bytes
// A wait on several objects touches each of them: up to this many the holder lists them (and the
// unlock seals only those); beyond it every slot is sealed again, which costs a pass over all.
constexpr uint32_t kOpenMax = MAXIMUM_WAIT_OBJECTS;
constexpr uint32_t kOpenAll = 0xFFFFFFFFu;
constexpr uint32_t kLockWaiters = 0x80000000u;
constexpr uint32_t kTidMask = 0x3FFFFFFFu;
// Waits on several objects that have a wake word of their own (one bit each in a slot's watchers).
constexpr uint32_t kWaiterCount = 64;

// How long a waiter sleeps at most before it looks again at a mutex owned by another thread
// (to notice an owner that ended), and at objects of several tables (polled).
constexpr long long kOwnerCheckSliceNs = 100'000'000LL;
constexpr long long kMixedTablesSliceNs = 10'000'000LL;
// How long the table lock may stay with one holder before a waiter looks whether the holder still
// exists. Operations under the lock take microseconds.
constexpr long long kLockCheckSliceNs = 50'000'000LL;
// How often at most the waiter records are looked over for threads that have ended while all are
// taken.
constexpr long long kWaiterScanNs = 100'000'000LL;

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
    std::atomic<uint64_t> watchers;  // bit k: waiter record k waits on this slot (among others)
    std::atomic<uint32_t> wakeSeq;   // futex word of waiters on this slot alone
    std::atomic<uint32_t> sleepers;  // how many sleep on wakeSeq (a hint: a killed sleeper leaks one)
    uint32_t check;                  // over every field from `kind` to the end
    uint32_t kind;
    uint32_t generation;  // bumped each time the slot is freed: stale references are detected
    uint32_t nameHash;
    int32_t state;  // events: 1 when signalled; semaphores: the count; mutexes: the recursion depth
    int32_t maxCount;
    int32_t ownerPid;  // mutexes: the owning thread
    int32_t ownerTid;
    uint64_t ownerStart;
    uint32_t pulseSeq;       // bumped by PulseEvent
    uint32_t pulseTokenSeq;  // auto-reset: the pulse that left a token for one earlier waiter
    uint32_t pulseTokens;
    uint32_t refs;       // references of every process: untracked + the holders' counts
    uint32_t untracked;  // references of processes that did not fit into holders
    uint32_t spare;
    Holder holders[kHolderCount];
    char name[kNameSize];  // empty for an unnamed object
    uint32_t spare2;
};

// What the table was made for; compared whole on every open and every lock.
struct Stamp {
    uint32_t magic;
    uint32_t version;
    uint32_t slotCount;
    uint32_t slotSize;
    char bootId[40];
    uint64_t fileDev;
    uint64_t fileIno;
};

struct LockRecord {
    std::atomic<uint32_t> word;  // the holder's thread id | kLockWaiters; 0 when free
    uint32_t holderTid;          // written by the holder once it has the lock
    uint64_t holderStart;        // that thread's start time (tells it from a later thread of that id)
    uint32_t openCount;          // slots the holder may have changed since they were sealed; kOpenAll: any
    uint32_t open[kOpenMax];
};

// One wait on several objects: its thread sleeps on `seq`, which every change of a watched slot
// bumps. The owner fields are read and written under the lock; `tid` 0 marks a free record.
struct WaiterRecord {
    std::atomic<uint32_t> seq;
    std::atomic<uint32_t> sleeping;  // 1 while the owner sleeps (or is about to) on `seq`
    uint32_t tid;
    int32_t pid;
    uint64_t start;  // the owner's process start time
};

struct Header {
    Stamp stamp;
    LockRecord lock;
    std::atomic<uint32_t> anySeq;  // futex word of waiters on several objects without a record: bumped by every change
    std::atomic<uint32_t> anySleepers;
    uint32_t freeHint;
    uint32_t inUse;
    uint32_t reclaimed;
    uint32_t spare;
    int64_t waiterScanNs;  // when the records were last looked over for ended threads (monotonic)
    WaiterRecord waiters[kWaiterCount];
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit atomics");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "watcher bits must be a plain 64-bit atomic");
static_assert(sizeof(Slot) % 8 == 0 && offsetof(Slot, kind) == 20, "slot layout");

constexpr size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }
constexpr size_t kSlotsOffset = AlignUp(sizeof(Header), 64);
constexpr size_t kTableBytes = AlignUp(kSlotsOffset + kSlotCount * sizeof(Slot), 4096);

uint32_t HashName(const char* s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// FNV-1a over 32-bit words, folded to 32 bits.
uint32_t HashWords(const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        h = (h ^ w) * 1099511628211ull;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The fields of a slot that its check value covers.
constexpr size_t kCheckedBytes = sizeof(Slot) - offsetof(Slot, kind);
const char* CheckedBytes(const Slot& s) { return reinterpret_cast<const char*>(&s.kind); }

uint32_t SlotCheck(const Slot& s) { return HashWords(CheckedBytes(s), kCheckedBytes); }

// Zeroes every field of a slot but its futex words, watcher bits and generation (sleepers may
// still look at the futex words, and the waits watching it clear their own bits).
void ClearSlot(Slot& s) {
    const uint32_t generation = s.generation;
    std::memset(reinterpret_cast<char*>(&s) + offsetof(Slot, kind), 0, sizeof(Slot) - offsetof(Slot, kind));
    s.generation = generation;
}

// This boot's id; empty when the system does not tell.
const std::string& BootId() {
    static const std::string id = [] {
        std::string text;
        int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[64];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) text.assign(buf, static_cast<size_t>(n));
            ::close(fd);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
        if (text.size() >= sizeof(Stamp::bootId)) text.resize(sizeof(Stamp::bootId) - 1);
        return text;
    }();
    return id;
}

Stamp MakeStamp(uint64_t dev, uint64_t ino) {
    Stamp st;
    std::memset(&st, 0, sizeof st);
    st.magic = kEventTableMagic;
    st.version = kVersion;
    st.slotCount = kSlotCount;
    st.slotSize = sizeof(Slot);
    std::memcpy(st.bootId, BootId().data(), BootId().size());
    st.fileDev = dev;
    st.fileIno = ino;
    return st;
}

// ---- processes ----

struct ProcInfo {
    uint64_t start = 0;  // start time in clock ticks since boot
    char state = '?';
};

// Reads the start time and state of a process (or of one thread, by its id) from /proc; false
// when it does not exist or cannot be read (*gone tells which).
bool ReadProcInfo(pid_t pid, ProcInfo* info, bool* gone = nullptr) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    if (gone != nullptr) *gone = false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (gone != nullptr) *gone = errno == ENOENT || errno == ESRCH;
        return false;
    }
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    if (n < 0 && gone != nullptr) *gone = errno == ESRCH;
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

// The calling thread's kernel id (also right in a forked child), and its start time.
uint32_t LockTid() { return static_cast<uint32_t>(GetCurrentThreadId()) & kTidMask; }

uint64_t ThreadStart(uint32_t tid) {
    thread_local uint32_t cachedTid = 0;
    thread_local uint64_t cachedStart = 0;
    if (cachedTid != tid) {
        ProcInfo info;
        cachedStart = ReadProcInfo(static_cast<pid_t>(tid), &info) ? info.start : 0;
        cachedTid = tid;
    }
    return cachedStart;
}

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

// Whether the process of thread `tid` maps the file (device, inode) or the path: /proc/<tid>/maps.
// True when that cannot be read for another reason than the thread being gone (rather wait than
// take a lock from a live holder).
bool ThreadMapsFile(uint32_t tid, uint64_t dev, uint64_t ino, const std::string& path) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%u/maps", tid);
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT && errno != ESRCH;
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%*x-%*x %*s %*x %x:%x %llu %n", &major, &minor, &inode, &pathAt) < 3) continue;
        if ((ino != 0 && inode == ino && makedev(major, minor) == dev) ||
            (pathAt > 0 && !path.empty() && line.compare(static_cast<size_t>(pathAt), std::string::npos, path) == 0))
            return true;
    }
    return false;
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

void FutexWake(std::atomic<uint32_t>* word, int count) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) { FutexWake(word, INT_MAX); }

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- SyncTable ----

class SyncTable {
public:
    SyncTable(void* base, bool shared, const Stamp& stamp, std::string path)
        : m_hdr(static_cast<Header*>(base)),
          m_slots(reinterpret_cast<Slot*>(static_cast<char*>(base) + kSlotsOffset)),
          m_shared(shared),
          m_stamp(stamp),
          m_path(std::move(path)) {}
    ~SyncTable() { ::munmap(m_hdr, kTableBytes); }
    SyncTable(const SyncTable&) = delete;
    SyncTable& operator=(const SyncTable&) = delete;

    // The device folder's table in the file `path`, made afresh when it is not this boot's table
    // of this file. nullptr when the file cannot be opened, made or mapped (*why tells why).
    static std::shared_ptr<SyncTable> OpenShared(const std::string& path, std::string* why);
    // A table of this process alone.
    static std::shared_ptr<SyncTable> MakePrivate();

    Header& hdr() { return *m_hdr; }
    Slot& slot(uint32_t i) { return m_slots[i]; }
    bool shared() const { return m_shared; }

    // Takes the table lock: waits while a live holder has it, takes it over from a holder that no
    // longer exists, and repairs the table after a take-over or when the header was damaged.
    void Lock();
    // Seals the slots this holder used, releases the lock, then writes what the repairs found to
    // the error log.
    void Unlock();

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
        for (uint64_t w = s.watchers.load(std::memory_order_acquire); w != 0; w &= w - 1)
            h.waiters[__builtin_ctzll(w)].seq.fetch_add(1, std::memory_order_release);
    }
    // Wakes the sleepers of a slot after a change (called after the lock is released). A wait
    // that stopped watching the slot since is awake already; one that started watching it since
    // saw the change under the lock.
    void Wake(Slot& s) {
        if (s.sleepers.load(std::memory_order_acquire) != 0) FutexWakeAll(&s.wakeSeq);
        if (m_hdr->anySleepers.load(std::memory_order_acquire) != 0) FutexWakeAll(&m_hdr->anySeq);
        for (uint64_t w = s.watchers.load(std::memory_order_acquire); w != 0; w &= w - 1) {
            WaiterRecord& r = m_hdr->waiters[__builtin_ctzll(w)];
            if (r.sleeping.load(std::memory_order_acquire) != 0) FutexWake(&r.seq, 1);
        }
    }
    // A waiter record for the calling thread's wait on several objects, or -1 when every record is
    // taken by a live thread (under the lock).
    int TakeWaiter();
    // Stops watching the slots and gives the record back (under the lock).
    void ReleaseWaiter(int record, const uint32_t* slots, size_t count);
    // The slot a reference names, or nullptr when it has been freed since (or was found damaged).
    // Without `toChange`, the caller only reads it: it is checked but not listed as open.
    Slot* Resolve(uint32_t index, uint32_t generation, bool toChange = true) {
        if (index >= kSlotCount || !(toChange ? Checked(index) : Verified(index))) return nullptr;
        Slot& s = m_slots[index];
        if (s.kind == kFree || s.generation != generation) return nullptr;
        return &s;
    }
    // Lists a slot found by a Resolve for reading as open, before it is changed after all.
    void Open(uint32_t index) { Touch(index); }

private:
    static void Init(void* base, const Stamp& stamp);
    bool LockSlow(uint32_t me);
    bool HolderAlive(uint32_t tid, uint32_t me);
    void Repair(bool holderDied);

    // A slot is checked before this holder first uses it and listed as open (in the header, for a
    // repair should this holder die) until Unlock seals it again.
    bool Checked(uint32_t i);
    // The same check without listing the slot as open (a slot only read).
    bool Verified(uint32_t i);
    // Whether the slot's fields still match its check value. A slot whose fields and check equal
    // those this process last found or made matching passes without hashing again: a wait on many
    // objects looks at each of them on every wake, and most have not changed since.
    bool Intact(uint32_t i);
    // Remembers the slot's fields and check value as matching.
    void RememberIntact(uint32_t i);
    bool Touched(uint32_t i) const;
    void Touch(uint32_t i);
    void TouchAll();
    // Frees a damaged slot whatever it holds, and wakes its sleepers (their wait then fails).
    void Discard(uint32_t i);
    // Discards every damaged slot this holder has not used yet (one damaged slot seldom comes alone:
    // one look at all of them, one line in the error log).
    void DiscardDamaged();
    void CountInUse();

    Header* m_hdr;
    Slot* m_slots;
    bool m_shared;
    Stamp m_stamp;
    std::string m_path;
    // State of the current holder in this process (guarded by the table lock): the slots it has
    // listed, and each one's checked fields as they were when listed (a slot that is unchanged at
    // the unlock keeps its check value; only changed ones are sealed again).
    std::vector<uint32_t> m_touched;
    std::vector<char> m_snapshots;
    bool m_touchedAll = false;
    // Slots known to match their check values, one entry per group of slot numbers (guarded by the
    // table lock); made at the first use.
    struct IntactSlot {
        uint32_t index;
        uint32_t check;
        char bytes[kCheckedBytes];
    };
    static constexpr uint32_t kIntactEntries = 128;
    std::unique_ptr<IntactSlot[]> m_intact;
    uint32_t m_discarded = 0;
    bool m_headerRepaired = false;
};

void SyncTable::Init(void* base, const Stamp& stamp) {
    std::memset(base, 0, kTableBytes);
    Header* h = static_cast<Header*>(base);
    Slot* slots = reinterpret_cast<Slot*>(static_cast<char*>(base) + kSlotsOffset);
    const uint32_t emptyCheck = SlotCheck(slots[0]);
    for (uint32_t i = 0; i < kSlotCount; ++i) slots[i].check = emptyCheck;
    Stamp st = stamp;
    st.magic = 0;
    h->stamp = st;
    __atomic_store_n(&h->stamp.magic, kEventTableMagic, __ATOMIC_RELEASE);
}

std::shared_ptr<SyncTable> SyncTable::OpenShared(const std::string& path, std::string* why) {
    auto fail = [&](const char* step, const char* error) {
        *why = std::string(step) + ": " + error;
        return nullptr;
    };
    // Non-blocking: a FIFO in the table's place must not hang the open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail("open", std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    } closer{fd};
    int r;
    do r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) return fail("lock", std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail("stat", std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("open", "not a regular file");
    bool fresh = st.st_size != static_cast<off_t>(kTableBytes);
    if (fresh) {
        // Reserve the blocks now: a full disk is an error here, not a fault on a later write.
        if (::ftruncate(fd, 0) != 0) return fail("truncate", std::strerror(errno));
        int err = ::posix_fallocate(fd, 0, static_cast<off_t>(kTableBytes));
        if (err != 0) return fail("allocate", std::strerror(err));
    }
    void* p = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail("map", std::strerror(errno));
    Stamp stamp = MakeStamp(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    const Stamp& found = static_cast<const Header*>(p)->stamp;
    if (BootId().empty()) {
        // This process cannot tell the boot: it takes the table's word for it rather than make a
        // table in use afresh.
        std::memcpy(stamp.bootId, found.bootId, sizeof stamp.bootId);
    }
    // Another boot's or another file's table (or none yet, or a damaged stamp): nobody alive uses
    // it.
    if (fresh || std::memcmp(&found, &stamp, sizeof stamp) != 0) Init(p, stamp);
    return std::make_shared<SyncTable>(p, true, stamp, path);
}

std::shared_ptr<SyncTable> SyncTable::MakePrivate() {
    void* p = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const Stamp stamp = MakeStamp(0, 0);
    Init(p, stamp);
    return std::make_shared<SyncTable>(p, false, stamp, std::string());
}

void SyncTable::Lock() {
    const uint32_t me = LockTid();
    uint32_t expected = 0;
    bool tookOver = false;
    if (!m_hdr->lock.word.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
        tookOver = LockSlow(me);
    m_hdr->lock.holderTid = me;
    m_hdr->lock.holderStart = ThreadStart(me);
    // The stamp never changes while the table is in use: a different one was damaged.
    const bool stampDamaged = std::memcmp(&m_hdr->stamp, &m_stamp, sizeof m_stamp) != 0;
    if (stampDamaged) {
        m_hdr->stamp = m_stamp;
        m_headerRepaired = true;
    }
    if (tookOver || stampDamaged) Repair(tookOver);
}

bool SyncTable::LockSlow(uint32_t me) {
    std::atomic<uint32_t>& word = m_hdr->lock.word;
    uint32_t watched = 0;
    long long since = 0;
    for (;;) {
        uint32_t v = word.load(std::memory_order_acquire);
        if (v == 0) {
            // Others may sleep on the word: keep the waiters bit so that Unlock wakes one.
            if (word.compare_exchange_weak(v, me | kLockWaiters, std::memory_order_acquire)) return false;
            continue;
        }
        if ((v & kLockWaiters) == 0) {
            if (!word.compare_exchange_weak(v, v | kLockWaiters, std::memory_order_relaxed)) continue;
            v |= kLockWaiters;
        }
        const long long now = NowNs();
        if (v != watched) {
            watched = v;
            since = now;
        } else if (now - since >= kLockCheckSliceNs) {
            // One holder for a whole slice: does it still exist?
            if (!HolderAlive(v & kTidMask, me)) {
                if (word.compare_exchange_strong(v, me | kLockWaiters, std::memory_order_acquire)) return true;
                continue;  // someone else changed the word first
            }
            since = now;
        }
        FutexWait(&word, v, kLockCheckSliceNs);
    }
}

bool SyncTable::HolderAlive(uint32_t tid, uint32_t me) {
    // No thread takes the lock twice, so a word naming the caller was not written by a holder.
    if (tid == 0 || tid == me) return false;
    ProcInfo info;
    bool gone = false;
    // Cannot tell (no /proc, or it cannot be read now): rather wait.
    if (!ReadProcInfo(static_cast<pid_t>(tid), &info, &gone)) return !gone || Me().start == 0;
    if (info.state == 'Z' || info.state == 'X') return false;
    const LockRecord& lock = m_hdr->lock;
    if (lock.holderTid == tid && lock.holderStart != 0 && info.start != lock.holderStart) return false;  // id reused
    if (!m_shared) return true;
    // A thread of a process that does not map this table cannot hold its lock: the word came with
    // a copy of the file, or it is damaged.
    return ThreadMapsFile(tid, m_stamp.fileDev, m_stamp.fileIno, m_path);
}

bool SyncTable::Touched(uint32_t i) const {
    if (m_touchedAll) return true;
    for (uint32_t t : m_touched) {
        if (t == i) return true;
    }
    return false;
}

void SyncTable::Touch(uint32_t i) {
    if (Touched(i)) return;
    if (m_touched.size() >= kOpenMax) {
        TouchAll();
        return;
    }
    LockRecord& lock = m_hdr->lock;
    lock.open[m_touched.size()] = i;
    m_touched.push_back(i);
    m_snapshots.insert(m_snapshots.end(), CheckedBytes(m_slots[i]), CheckedBytes(m_slots[i]) + kCheckedBytes);
    lock.openCount = static_cast<uint32_t>(m_touched.size());
}

void SyncTable::TouchAll() {
    m_touchedAll = true;
    m_hdr->lock.openCount = kOpenAll;
}

bool SyncTable::Intact(uint32_t i) {
    const Slot& s = m_slots[i];
    if (m_intact != nullptr) {
        const IntactSlot& known = m_intact[i % kIntactEntries];
        if (known.index == i && known.check == s.check && std::memcmp(known.bytes, CheckedBytes(s), kCheckedBytes) == 0)
            return true;
    }
    if (s.check != SlotCheck(s)) return false;
    RememberIntact(i);
    return true;
}

void SyncTable::RememberIntact(uint32_t i) {
    if (m_intact == nullptr) {
        m_intact = std::make_unique<IntactSlot[]>(kIntactEntries);
        for (uint32_t k = 0; k < kIntactEntries; ++k) m_intact[k].index = kSlotCount;
    }
    IntactSlot& known = m_intact[i % kIntactEntries];
    known.index = i;
    known.check = m_slots[i].check;
    std::memcpy(known.bytes, CheckedBytes(m_slots[i]), kCheckedBytes);
}

bool SyncTable::Checked(uint32_t i) {
    if (!Verified(i)) return false;
    Touch(i);
    return true;
}

bool SyncTable::Verified(uint32_t i) {
    if (Touched(i)) return true;
    if (!Intact(i)) {
        Discard(i);
        DiscardDamaged();
        return false;
    }
    return true;
}

void SyncTable::DiscardDamaged() {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        if (!Touched(i) && !Intact(i)) Discard(i);
    }
    CountInUse();
}

void SyncTable::Discard(uint32_t i) {
    Slot& s = m_slots[i];
    ++s.generation;
    ClearSlot(s);
    s.check = SlotCheck(s);
    ++m_discarded;
    Bump(*m_hdr, s);
    FutexWakeAll(&s.wakeSeq);
    FutexWakeAll(&m_hdr->anySeq);
    for (uint64_t w = s.watchers.load(std::memory_order_acquire); w != 0; w &= w - 1)
        FutexWake(&m_hdr->waiters[__builtin_ctzll(w)].seq, 1);
}

// Whether the thread of a waiter record has certainly ended (a record taken from a live wait would
// leave it asleep on a word nobody bumps): its process or thread no longer exists, or its process
// id now names a later process. Anything that cannot be told counts as alive.
static bool WaiterGone(const WaiterRecord& r) {
    if (r.pid <= 0) return true;
    if (::syscall(SYS_tgkill, r.pid, static_cast<pid_t>(r.tid & kTidMask), 0) != 0) return errno == ESRCH;
    ProcInfo info;
    if (!ReadProcInfo(r.pid, &info)) return false;
    return info.state == 'Z' || info.state == 'X' || (r.start != 0 && info.start != r.start);
}

int SyncTable::TakeWaiter() {
    const Self& me = Me();
    const uint32_t tid = LockTid();
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t k = 0; k < kWaiterCount; ++k) {
            WaiterRecord& r = m_hdr->waiters[k];
            if (r.tid != 0) continue;
            r.tid = tid;
            r.pid = me.pid;
            r.start = me.start;
            r.sleeping.store(0, std::memory_order_relaxed);
            return static_cast<int>(k);
        }
        // All taken: give back the records of threads that have ended (killed while waiting),
        // with the bits they left in the slots; looked over at most every kWaiterScanNs, as it
        // costs a look at each owner.
        const long long now = NowNs();
        if (pass == 1 || (now - m_hdr->waiterScanNs >= 0 && now - m_hdr->waiterScanNs < kWaiterScanNs)) break;
        m_hdr->waiterScanNs = now;
        uint64_t freed = 0;
        for (uint32_t k = 0; k < kWaiterCount; ++k) {
            WaiterRecord& r = m_hdr->waiters[k];
            if (WaiterGone(r)) {
                r.tid = 0;
                freed |= uint64_t{1} << k;
            }
        }
        if (freed == 0) break;
        for (uint32_t i = 0; i < kSlotCount; ++i) m_slots[i].watchers.fetch_and(~freed, std::memory_order_relaxed);
    }
    return -1;
}

void SyncTable::ReleaseWaiter(int record, const uint32_t* slots, size_t count) {
    const uint64_t bit = uint64_t{1} << record;
    for (size_t i = 0; i < count; ++i) {
        if (slots[i] < kSlotCount) m_slots[slots[i]].watchers.fetch_and(~bit, std::memory_order_relaxed);
    }
    WaiterRecord& r = m_hdr->waiters[record];
    r.sleeping.store(0, std::memory_order_relaxed);
    r.tid = 0;
}

void SyncTable::CountInUse() {
    uint32_t inUse = 0;
    for (uint32_t i = 0; i < kSlotCount; ++i) inUse += m_slots[i].kind != kFree;
    m_hdr->inUse = inUse;
}

void SyncTable::Unlock() {
    if (m_touchedAll) {
        for (uint32_t i = 0; i < kSlotCount; ++i) m_slots[i].check = SlotCheck(m_slots[i]);
    } else {
        for (size_t k = 0; k < m_touched.size(); ++k) {
            Slot& s = m_slots[m_touched[k]];
            if (std::memcmp(CheckedBytes(s), m_snapshots.data() + k * kCheckedBytes, kCheckedBytes) != 0) {
                s.check = SlotCheck(s);
                RememberIntact(m_touched[k]);
            }
        }
    }
    m_touched.clear();
    m_snapshots.clear();
    m_touchedAll = false;
    LockRecord& lock = m_hdr->lock;
    lock.openCount = 0;
    lock.holderTid = 0;
    lock.holderStart = 0;
    const uint32_t discarded = m_discarded;
    const bool headerRepaired = m_headerRepaired;
    m_discarded = 0;
    m_headerRepaired = false;
    if (lock.word.exchange(0, std::memory_order_release) & kLockWaiters) FutexWake(&lock.word, 1);

    if (discarded != 0 || headerRepaired) {
        std::string text = "events table " + (m_shared ? m_path : std::string("of this process")) + ":";
        if (headerRepaired) text += " damaged header repaired;";
        if (discarded != 0) text += " " + std::to_string(discarded) + " damaged slot(s) discarded;";
        text.pop_back();
        // The call that found the damage has set its own error (a discarded slot fails with
        // ERROR_INVALID_HANDLE): writing the log line must not change it.
        const DWORD error = GetLastError();
        LogPlatformFault(kLogWarning, "EventsTable", "Repair()", text.c_str());
        SetLastError(error);
    }
}

// After a take-over or a damaged header: the slots the dead holder listed as open are put in
// order when their fields still make sense, every other slot must pass its check; the rest are
// discarded.
void SyncTable::Repair(bool holderDied) {
    const LockRecord& lock = m_hdr->lock;
    const bool allOpen = holderDied && lock.openCount == kOpenAll;
    std::vector<bool> open(kSlotCount, allOpen);
    if (holderDied && lock.openCount <= kOpenMax) {
        for (uint32_t k = 0; k < lock.openCount; ++k) {
            if (lock.open[k] < kSlotCount) open[lock.open[k]] = true;
        }
    }
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        Slot& s = m_slots[i];
        if (!open[i]) {
            if (!Intact(i)) Discard(i);
            continue;
        }
        // Left half-changed: keep it when every field is one an operation could have written.
        bool sound = s.kind <= kSemaphore && std::memchr(s.name, '\0', kNameSize) != nullptr &&
                     s.nameHash == (s.name[0] != '\0' ? HashName(s.name) : 0u) &&
                     !(s.kind == kSemaphore && s.maxCount <= 0) && s.ownerTid >= 0;
        for (const Holder& h : s.holders) sound = sound && h.pid >= 0;
        if (!sound) {
            Discard(i);
            continue;
        }
        if (s.kind == kFree) {
            ClearSlot(s);
        } else {
            uint64_t refs = s.untracked;
            for (Holder& h : s.holders) {
                if (h.pid == 0) h = Holder{};
                refs += h.count;
            }
            s.refs = static_cast<uint32_t>(refs);
            if (IsEvent(s.kind)) s.state = s.state != 0;
            if (s.kind == kSemaphore && (s.state < 0 || s.state > s.maxCount)) s.state = s.state < 0 ? 0 : s.maxCount;
            if (s.kind == kMutex && s.ownerTid == 0) s.state = 0;
            s.pulseTokens = s.pulseTokens != 0;
            if (s.refs == 0) FreeSlot(s);
        }
        s.check = SlotCheck(s);
    }
    m_hdr->lock.openCount = 0;
    CountInUse();
    m_hdr->freeHint %= kSlotCount;
}

int SyncTable::FindByName(const char* name, uint32_t hash) {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        const Slot& s = m_slots[i];
        if (s.kind != kFree && s.nameHash == hash && s.name[0] != '\0' &&
            std::strncmp(s.name, name, kNameSize) == 0 && Checked(i))
            return static_cast<int>(i);
    }
    return -1;
}

int SyncTable::AllocSlot() {
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t start = m_hdr->freeHint % kSlotCount;
        for (uint32_t k = 0; k < kSlotCount; ++k) {
            uint32_t i = (start + k) % kSlotCount;
            // A slot of no known kind is damaged: discarded, it is free.
            if (m_slots[i].kind > kSemaphore && !Touched(i)) {
                Discard(i);
                DiscardDamaged();
            }
            if (m_slots[i].kind == kFree) {
                Checked(i);  // a damaged free slot is discarded: then it is a clean free slot
                Touch(i);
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
    ClearSlot(s);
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
    // Every slot is looked at: check them all first, then let the pass change any of them.
    const uint32_t discardedBefore = m_discarded;
    DiscardDamaged();
    TouchAll();
    std::unordered_map<int64_t, bool> cache;
    uint32_t freed = 0;
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        Slot& s = m_slots[i];
        if (s.kind != kFree && PruneDead(s, &cache)) ++freed;
    }
    m_hdr->reclaimed += freed;
    CountInUse();
    return freed + (m_discarded - discardedBefore);
}

namespace {

// The table of the current device folder; re-opened when a test switches the folder. Tables of
// earlier folders stay mapped while objects in them are open.
//
// When the folder's table cannot be opened or made, named objects fail (ERROR_OPEN_FAILED) and the
// error log says why, once until the table works again; each call tries the table afresh. Unnamed
// objects (and the signal slots of threads and processes) can only be reached through this
// process's handles, so they go to a table of this process alone and keep working.
struct TableRegistry {
    std::mutex lock;
    unsigned generation = 0;
    bool opened = false;    // `shared` is the table of `generation`'s folder
    bool reported = false;  // the table of `generation`'s folder failed and the log says so
    std::shared_ptr<SyncTable> shared;
    std::shared_ptr<SyncTable> privateTable;
};

TableRegistry& Registry() {
    static TableRegistry* r = new TableRegistry;  // never destroyed: objects may close during exit
    return *r;
}

// The device folder's table; nullptr with ERROR_OPEN_FAILED when it cannot be opened or made.
std::shared_ptr<SyncTable> SharedTable() {
    TableRegistry& r = Registry();
    const unsigned generation = DeviceFolderGeneration();
    const std::string path = PlatformStateFolder() + "/events";
    std::string why;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.generation != generation) {
            r.generation = generation;
            r.opened = r.reported = false;
            r.shared.reset();
        }
        if (r.opened) return r.shared;
        r.shared = SyncTable::OpenShared(path, &why);
        if (r.shared) {
            r.opened = true;
            r.reported = false;
            return r.shared;
        }
        if (r.reported) why.clear();
        r.reported = true;
    }
    if (!why.empty()) {
        LogPlatformFault(kLogDeepError, "EventsTable", "Open()",
                         ("the events table " + path + " cannot be opened or made (" + why +
                          "): named events, mutexes and semaphores fail")
                             .c_str());
    }
    SetLastError(ERROR_OPEN_FAILED);
    return nullptr;
}

// The table for a new object: the device folder's, or for an unnamed object this process's own
// when the folder's is not available. nullptr with GetLastError() set.
std::shared_ptr<SyncTable> TableFor(bool named) {
    std::shared_ptr<SyncTable> table = SharedTable();
    if (table || named) return table;
    TableRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.privateTable) r.privateTable = SyncTable::MakePrivate();
    if (!r.privateTable) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return r.privateTable;
}

// Holds the table lock for a scope.
class TableLock {
public:
    explicit TableLock(SyncTable& t) : m_t(t) { t.Lock(); }
    ~TableLock() { m_t.Unlock(); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    SyncTable& m_t;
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
    std::shared_ptr<SyncTable> table = TableFor(name != nullptr);
    if (!table) return nullptr;  // the error is set
    uint32_t hash = name != nullptr ? HashName(name) : 0;
    uint32_t index = 0, generation = 0;
    bool existed = false;
    {
        TableLock lock(*table);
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

// Runs `change` on the slot behind an event handle under the lock, then wakes its sleepers. With
// `unchanged`, a slot (checked like any other) that it finds already as the change would leave it
// is not listed as open: nothing is written to it, so Unlock has nothing to compare or seal.
template <class F>
BOOL ChangeSlot(HANDLE handle, bool (*kindOk)(uint32_t), F change, bool (*unchanged)(const Slot&) = nullptr) {
    std::shared_ptr<SyncObject> obj = LookupHandleAs<SyncObject>(handle);
    if (!obj || !obj->slot().valid() || obj->platformSignalled()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SyncTable& table = *obj->slot().table();
    Slot* s;
    {
        TableLock lock(table);
        s = table.Resolve(obj->slot().index(), obj->slot().generation(), unchanged == nullptr);
        if (s == nullptr || !kindOk(s->kind)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (unchanged == nullptr || !unchanged(*s)) {
            table.Open(obj->slot().index());
            if (!change(table.hdr(), *s)) return FALSE;  // `change` has set the error
        }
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
// the slot's futex word (one object), on a waiter record's word that each of the slots wakes
// (several), or else on the table's word, as read under the lock, so that no change between the
// check and the sleep is missed.
DWORD WaitOneTable(std::vector<Target>& targets, DWORD ms) {
    SyncTable& table = *targets[0].table;
    long long deadline = ms == INFINITE ? -1 : NowNs() + static_cast<long long>(ms) * 1'000'000LL;
    uint32_t watched[MAXIMUM_WAIT_OBJECTS];
    int record = -1;  // this wait's waiter record once it has gone to sleep the first time
    table.Lock();
    for (Target& t : targets) {
        if (Slot* s = table.Resolve(t.index, t.generation)) t.startPulse = s->pulseSeq;
    }
    auto finish = [&](DWORD result) {
        if (record >= 0) table.ReleaseWaiter(record, watched, targets.size());
        table.Unlock();
        return result;
    };
    for (;;) {
        bool ownedElsewhere = false;
        for (DWORD i = 0; i < targets.size(); ++i) {
            Take take = TryTake(table, targets[i], &ownedElsewhere);
            if (take != Take::kNo) return finish(Result(take, i));
        }
        long long remaining = Remaining(deadline);
        if (remaining == 0) return finish(WAIT_TIMEOUT);
        Header& h = table.hdr();
        std::atomic<uint32_t>* word;
        std::atomic<uint32_t>* sleepers;
        if (targets.size() == 1) {
            Slot& s = table.slot(targets[0].index);
            word = &s.wakeSeq;
            sleepers = &s.sleepers;
        } else {
            if (record < 0 && (record = table.TakeWaiter()) >= 0) {
                // Every object was resolved by TryTake above: the indexes are in range.
                for (size_t i = 0; i < targets.size(); ++i) {
                    watched[i] = targets[i].index;
                    table.slot(targets[i].index).watchers.fetch_or(uint64_t{1} << record, std::memory_order_relaxed);
                }
            }
            if (record >= 0) {
                word = &h.waiters[record].seq;
                sleepers = &h.waiters[record].sleeping;
            } else {
                word = &h.anySeq;
                sleepers = &h.anySleepers;
            }
        }
        uint32_t seq = word->load(std::memory_order_acquire);
        sleepers->fetch_add(1, std::memory_order_acq_rel);
        table.Unlock();
        FutexWait(word, seq, ownedElsewhere ? SliceOf(remaining, kOwnerCheckSliceNs) : remaining);
        sleepers->fetch_sub(1, std::memory_order_acq_rel);
        table.Lock();
    }
}

// Objects in several tables (objects opened before a switch of device folder, waited on with
// newer ones): checked in order, one table lock at a time, polled in short slices.
DWORD WaitMixedTables(std::vector<Target>& targets, DWORD ms) {
    long long deadline = ms == INFINITE ? -1 : NowNs() + static_cast<long long>(ms) * 1'000'000LL;
    for (Target& t : targets) {
        TableLock lock(*t.table);
        if (Slot* s = t.table->Resolve(t.index, t.generation)) t.startPulse = s->pulseSeq;
    }
    for (;;) {
        uint32_t seq = 0;
        for (DWORD i = 0; i < targets.size(); ++i) {
            TableLock lock(*targets[i].table);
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
        if (Slot* s = m_table->Resolve(m_index, m_generation)) m_table->DropHolder(*s);
    }
    m_table.reset();
}

void SyncObject::Signal() {
    if (!m_slot.valid()) return;
    SyncTable& table = *m_slot.table();
    Slot* s;
    {
        TableLock lock(table);
        s = table.Resolve(m_slot.index(), m_slot.generation());
        if (s == nullptr || !IsEvent(s->kind) || s->state != 0) return;
        s->state = 1;
        SyncTable::Bump(table.hdr(), *s);
    }
    table.Wake(*s);
}

SlotRef SyncObject::MakeSignalSlot() {
    std::shared_ptr<SyncTable> table = TableFor(false);
    if (!table) return SlotRef();  // the error is set
    TableLock lock(*table);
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
    std::shared_ptr<SyncTable> table = TableFor(false);
    if (!table) return stats;
    TableLock lock(*table);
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
    Slot* s = table.Resolve(obj->slot().index(), obj->slot().generation());
    return s != nullptr ? s->sleepers.load() : 0;
}

std::vector<int> WaiterRecordOwnersForTest() {
    std::vector<int> owners;
    std::shared_ptr<SyncTable> table = SharedTable();
    if (!table) return owners;
    TableLock lock(*table);
    for (const WaiterRecord& r : table->hdr().waiters) {
        if (r.tid != 0) owners.push_back(r.pid);
    }
    return owners;
}

bool HoldSyncTableLockForTest() {
    std::shared_ptr<SyncTable> table = SharedTable();
    if (!table) return false;
    table->Lock();
    new std::shared_ptr<SyncTable>(table);  // keeps the mapping for as long as the process lives
    return true;
}

SyncTableFileLayout GetSyncTableFileLayoutForTest() {
    SyncTableFileLayout layout;
    layout.path = PlatformStateFolder() + "/events";
    layout.bootIdOffset = offsetof(Header, stamp) + offsetof(Stamp, bootId);
    layout.bootIdBytes = sizeof(Stamp::bootId);
    layout.lockOffset = offsetof(Header, lock);
    layout.lockBytes = sizeof(LockRecord);
    layout.slotsOffset = kSlotsOffset;
    layout.slotsBytes = kSlotCount * sizeof(Slot);
    layout.slotBytes = sizeof(Slot);
    layout.slotCheckOffset = offsetof(Slot, check);
    layout.slotStateOffset = offsetof(Slot, state);
    layout.slotNameOffset = offsetof(Slot, name);
    return layout;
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
    // Most sets find their event still set: nobody has waited on it since the last one.
    return platform::ChangeSlot(
        hEvent, platform::EventKind,
        [](Header& h, Slot& s) {
            if (s.state == 0) {
                s.state = 1;
                platform::SyncTable::Bump(h, s);
            }
            return true;
        },
        [](const Slot& s) { return s.state != 0; });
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
