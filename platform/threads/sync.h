// Events, mutexes, semaphores and waits.
//
// Every waitable object lives in one table of synchronisation slots shared by all processes of a
// device folder (the file "events" in platform::PlatformStateFolder(), mapped by each process).
// Unnamed and named objects work the same way, within one process or across several: a named
// object is found by its name in the table, so CreateEvent("__EvDoCriticalReset__") in two
// programs gives them the same event. A wait on one object sleeps on that object's futex word; a
// wait on several sleeps on a word of its own that a change of any of its objects bumps (or, when
// 64 such waits are asleep already, on the table's word that every change bumps), then re-checks
// its objects.
//
// The table has 2048 slots. Slots are reference counted per process. Slots still held only by
// processes that have ended (crashed, or left without closing their handles) are reclaimed when
// the table fills up, and a named object whose holders have all ended is created afresh on its
// next CreateEvent.
//
// The table lives as long as the boot and its file: a table made before the machine restarted, or
// in the folder a device folder was copied from, is made afresh by the first process that opens
// it. The table's lock is recovered from a holder that no longer exists (a process killed at any
// moment, or a lock word that names no live holder of this table), and slots whose check value
// fails are discarded with a line in the error log (their handles then fail with
// ERROR_INVALID_HANDLE). When the folder's table cannot be opened or made, named objects fail with
// ERROR_OPEN_FAILED and the error log says why; unnamed objects, which only this process's handles
// can reach, then live in a table of this process.
//
// Thread handles (platform/threads/thread.h) and later kinds of waitable objects (processes) are
// platform::SyncObject objects with a manual-reset event slot that the platform sets when the
// object becomes signalled; they can be waited on together with events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types/handle.h"
#include "platform/types/wintypes.h"

// Accepted and ignored. Declared the same way in platform/files/files.h (a repeated typedef of the same
// type is allowed), so either header may come first.

#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288u
#endif
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298u
#endif
#ifndef ERROR_OPEN_FAILED
#define ERROR_OPEN_FAILED 110u
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206u
#endif

// Access rights accepted by OpenEvent (not checked: every process of the logger may do anything).
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u
#define SYNCHRONIZE 0x00100000u

// ---- events ----

// Creates an event, or opens the existing object of that name (GetLastError() is then
// ERROR_ALREADY_EXISTS and the manual-reset and initial-state arguments are ignored; it is 0 for a
// new event). Names are at most 259 bytes. NULL on failure: ERROR_INVALID_HANDLE when the name
// belongs to a mutex or semaphore, ERROR_FILENAME_EXCED_RANGE for a name that is too long,
// ERROR_NOT_ENOUGH_MEMORY when the table is full even after reclaiming the slots of ended processes,
// ERROR_OPEN_FAILED for a named event when the device folder's table cannot be opened or made.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCTSTR lpName);
// Opens an existing named event; NULL with ERROR_FILE_NOT_FOUND when there is none (and
// ERROR_OPEN_FAILED as for CreateEvent).
HANDLE OpenEvent(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCTSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Releases the threads waiting on the event right now (all of them for a manual-reset event, one
// for an auto-reset event) and leaves the event not signalled.
BOOL PulseEvent(HANDLE hEvent);

// ---- mutexes and semaphores ----

// A mutex is owned by one thread at a time and is re-entrant for that thread; waits take it.
// A mutex whose owning thread has ended is handed to the next waiter with WAIT_ABANDONED.
// Named mutexes work across processes.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCTSTR lpName);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                       LPCTSTR lpName);
// FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum (the count is unchanged).
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);

// ---- waits ----

// WAIT_OBJECT_0 when the object was signalled (and taken: an auto-reset event is reset, a mutex
// owned, a semaphore decremented), WAIT_ABANDONED for a mutex whose owner ended, WAIT_TIMEOUT,
// or WAIT_FAILED with GetLastError() (ERROR_INVALID_HANDLE for a handle that is not open or not
// waitable).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Waits for any of 1..MAXIMUM_WAIT_OBJECTS handles: WAIT_OBJECT_0 + the index of the lowest
// signalled handle (only that one is taken), WAIT_ABANDONED_0 + index, WAIT_TIMEOUT, or
// WAIT_FAILED. Waiting for all (bWaitAll TRUE) is not supported by the board either: WAIT_FAILED
// with ERROR_NOT_SUPPORTED.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

namespace platform {

class SyncTable;  // one mapped table of slots (per device folder)

// A counted reference to one slot of a table. Releasing it drops this process's reference.
class SlotRef {
public:
    SlotRef() = default;
    SlotRef(std::shared_ptr<SyncTable> table, uint32_t index, uint32_t generation)
        : m_table(std::move(table)), m_index(index), m_generation(generation) {}
    ~SlotRef();
    SlotRef(const SlotRef&) = delete;
    SlotRef& operator=(const SlotRef&) = delete;
    SlotRef(SlotRef&& o) noexcept;
    SlotRef& operator=(SlotRef&& o) noexcept;

    bool valid() const { return m_table != nullptr; }
    const std::shared_ptr<SyncTable>& table() const { return m_table; }
    uint32_t index() const { return m_index; }
    uint32_t generation() const { return m_generation; }
    void reset();

private:
    std::shared_ptr<SyncTable> m_table;
    uint32_t m_index = 0;
    uint32_t m_generation = 0;
};

// Base of every waitable kernel object. Events, mutexes and semaphores are plain SyncObjects;
// other kinds (threads, processes) derive from it, get an unnamed manual-reset event slot from
// MakeSignalSlot() and call Signal() when they become signalled (a thread ends, a process exits).
class SyncObject : public KernelObject {
public:
    // `platformSignalled`: only the platform sets the object (threads, processes); SetEvent,
    // ResetEvent and the like refuse its handle with ERROR_INVALID_HANDLE.
    explicit SyncObject(SlotRef slot, bool platformSignalled = false)
        : m_slot(std::move(slot)), m_platformSignalled(platformSignalled) {}
    const SlotRef& slot() const { return m_slot; }
    bool platformSignalled() const { return m_platformSignalled; }
    // Sets the object's slot (once set, it stays set: a manual-reset event).
    void Signal();

    // A new unnamed manual-reset event slot, not signalled, in the current table. Invalid (and
    // GetLastError() set) when the table is full.
    static SlotRef MakeSignalSlot();

private:
    SlotRef m_slot;
    bool m_platformSignalled;
};

// Diagnostics and test hooks for the shared table of the current device folder.
struct SyncTableStats {
    uint32_t capacity = 0;
    uint32_t inUse = 0;
    uint32_t reclaimed = 0;  // slots given back from ended processes since the table was created
    bool shared = false;     // false when the device folder's table is not available (see above)
};
SyncTableStats GetSyncTableStats();
// How many threads sleep in a wait for this one object alone (WaitForSingleObject); lets a test
// know that its waiters have reached their wait.
uint32_t SleepingWaitersForTest(HANDLE handle);
// The process ids of the waits on several objects that hold one of the table's 64 waiter records
// (the waits beyond those sleep on a word that every change wakes).
std::vector<int> WaiterRecordOwnersForTest();
// Takes the table's lock and never gives it back (a helper process uses it to show that a process
// that dies holding the lock does not wedge the others). False when the table is not available.
bool HoldSyncTableLockForTest();
// Where the current device folder's table keeps its lock and its slots in its file, for tests that
// damage them. The lock starts with the lock word: the holder's thread id, 0 when free. The boot
// id is the text of /proc/sys/kernel/random/boot_id the table was made under.
struct SyncTableFileLayout {
    std::string path;
    size_t bootIdOffset = 0, bootIdBytes = 0;
    size_t lockOffset = 0, lockBytes = 0;
    size_t slotsOffset = 0, slotsBytes = 0;
    // One slot: its size, and where its check value, its state word and its name lie in it.
    size_t slotBytes = 0, slotCheckOffset = 0, slotStateOffset = 0, slotNameOffset = 0;
};
SyncTableFileLayout GetSyncTableFileLayoutForTest();

}  // namespace platform

// ---- class-library wrappers ----

// Base of the class library's synchronisation objects: a handle that Lock waits on.
class CSyncObject {
public:
    explicit CSyncObject(LPCTSTR /*name*/) {}
    virtual ~CSyncObject();
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;

    // TRUE when the object was obtained within the time-out (an abandoned mutex counts).
    virtual BOOL Lock(DWORD dwTimeout = INFINITE);
    virtual BOOL Unlock() = 0;
    virtual BOOL Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/ = nullptr) { return TRUE; }
    operator HANDLE() const { return m_hObject; }

    HANDLE m_hObject = nullptr;
};

// An event: auto-reset unless bManualReset; bInitiallyOwn gives it the signalled state.
// m_hObject is NULL when the event could not be created (Lock then fails).
class CEvent : public CSyncObject {
public:
    explicit CEvent(BOOL bInitiallyOwn = FALSE, BOOL bManualReset = FALSE, LPCTSTR lpszName = nullptr,
                    LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr);
    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    BOOL PulseEvent() { return ::PulseEvent(m_hObject); }
    BOOL Unlock() override { return TRUE; }
    using CSyncObject::Unlock;
};

// A mutex: Lock(ms) takes it (re-entrant), Unlock releases one level.
class CMutex : public CSyncObject {
public:
    explicit CMutex(BOOL bInitiallyOwn = FALSE, LPCTSTR lpszName = nullptr, LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr);
    BOOL Unlock() override { return ::ReleaseMutex(m_hObject); }
    using CSyncObject::Unlock;
};

class CSemaphore : public CSyncObject {
public:
    explicit CSemaphore(LONG lInitialCount = 1, LONG lMaxCount = 1, LPCTSTR pstrName = nullptr,
                        LPSECURITY_ATTRIBUTES lpsaAttributes = nullptr);
    BOOL Unlock() override { return Unlock(1, nullptr); }
    BOOL Unlock(LONG lCount, LONG* lprevCount = nullptr) override {
        return ::ReleaseSemaphore(m_hObject, lCount, lprevCount);
    }
};
