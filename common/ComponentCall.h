// What the component objects' interface methods share: every method answers S_OK and gives its
// result code through the optional [out, retval] pointer, and runs its body under the component's
// lock, taken within a time-out (-5 when it is not had).
#pragma once

#include "platform/threads/critsec.h"
#include "platform/threads/sync.h"
#include "platform/types/wintypes.h"

// Stores the result code where the caller wants it; the method's HRESULT is S_OK.
inline HRESULT ReturnCode(LONG* plReturCode, LONG code) {
    if (plReturCode != nullptr) *plReturCode = code;
    return S_OK;
}

// The result code of a call whose lock could not be had within its time-out.
constexpr LONG kComponentBusy = -5;

// A mutex held for one call: taken within the time-out or not at all, released on return.
class CTimedMutexLock {
public:
    CTimedMutexLock(HANDLE hMutex, DWORD timeoutMs) : m_hMutex(hMutex) {
        if (m_hMutex == nullptr) return;
        const DWORD wait = WaitForSingleObject(m_hMutex, timeoutMs);
        m_bLocked = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~CTimedMutexLock() {
        if (m_bLocked) ReleaseMutex(m_hMutex);
    }
    CTimedMutexLock(const CTimedMutexLock&) = delete;
    CTimedMutexLock& operator=(const CTimedMutexLock&) = delete;
    BOOL IsLocked() const { return m_bLocked ? TRUE : FALSE; }

private:
    HANDLE m_hMutex;
    bool m_bLocked = false;
};

// Runs body() (returning the result code) under the critical section, taken within the time-out;
// -5 without running it when the section is not had in time.
template <class Body>
HRESULT RunLocked(CCriticalSection& section, DWORD timeoutMs, LONG* plReturCode, Body&& body) {
    LONG code = kComponentBusy;
    CSingleLock lock(&section);
    if (lock.Lock(timeoutMs)) {
        code = body();
        lock.Unlock();
    }
    return ReturnCode(plReturCode, code);
}
