// Critical sections: re-entrant locks, as the logger's code relies on (a thread that holds one may
// take it again). Lock(ms) gives up after the time-out.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/types/wintypes.h"

class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    BOOL Lock() { m_mutex.lock(); return TRUE; }
    // FALSE when the lock could not be had within the time-out (INFINITE waits for ever).
    BOOL Lock(DWORD timeoutMs) {
        if (timeoutMs == INFINITE) return Lock();
        return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? TRUE : FALSE;
    }
    BOOL Unlock() { m_mutex.unlock(); return TRUE; }
    std::recursive_timed_mutex& native() { return m_mutex; }

private:
    std::recursive_timed_mutex m_mutex;
};

// Holds a critical section for a scope.
class CSingleLock {
public:
    explicit CSingleLock(CCriticalSection* cs, BOOL initialLock = FALSE) : m_cs(cs) {
        if (initialLock && m_cs) Lock();
    }
    ~CSingleLock() { Unlock(); }
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    BOOL Lock(DWORD timeoutMs = INFINITE) {
        if (m_cs == nullptr || m_locked) return m_locked ? TRUE : FALSE;
        m_locked = m_cs->Lock(timeoutMs) != FALSE;
        return m_locked ? TRUE : FALSE;
    }
    BOOL Unlock() {
        if (m_locked) {
            m_cs->Unlock();
            m_locked = false;
        }
        return TRUE;
    }
    BOOL IsLocked() const { return m_locked ? TRUE : FALSE; }

private:
    CCriticalSection* m_cs;
    bool m_locked = false;
};
