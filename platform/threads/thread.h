// Threads and interlocked operations.
//
// A thread handle is waitable (platform/threads/sync.h): it becomes signalled when the thread function has
// returned, and can be waited on together with events. Threads run detached: nothing has to join
// them, a thread's resources go back to the system when it ends, and a process may exit while
// threads still run. Forcible termination of a thread is not offered: a thread is stopped by
// asking it (an event or a flag) and waiting for it with a time-out.
#pragma once

#include "platform/threads/sync.h"
#include "platform/types/wintypes.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef UINT (*AFX_THREADPROC)(LPVOID pParam);

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

// Thread priorities are kept with the thread and reported back; threads of the logger all run at
// the host's normal scheduling priority.
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Starts a thread running lpStartAddress(lpParameter); with CREATE_SUSPENDED it waits for
// ResumeThread before it runs the function. The stack size is left to the host. The thread's id
// (the value GetCurrentThreadId returns in it) goes to *lpThreadId. NULL on failure.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, DWORD dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
// The thread's result once its function has returned, STILL_ACTIVE before.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Lets a suspended thread run once its suspend count reaches 0; returns the previous suspend
// count, or 0xFFFFFFFF with ERROR_INVALID_HANDLE.
DWORD ResumeThread(HANDLE hThread);
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

// A worker thread of the class library. With m_bAutoDelete (the default) the object deletes itself
// (closing m_hThread) when the thread function returns; without it, the owner waits on m_hThread
// and deletes the object. Start with CREATE_SUSPENDED to change m_bAutoDelete before the thread
// runs.
class CWinThread {
public:
    CWinThread();
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    operator HANDLE() const { return m_hThread; }
    DWORD ResumeThread();
    int GetThreadPriority();
    BOOL SetThreadPriority(int nPriority);

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;

private:
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
    static DWORD Run(LPVOID self);
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
};

// Starts a worker thread running pfnThreadProc(pParam). NULL when the thread cannot be started.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// Atomic operations on 32-bit values; each returns the resulting value (Increment, Decrement) or
// the value before (Exchange, CompareExchange).
inline LONG InterlockedIncrement(LONG volatile* lpAddend) { return __atomic_add_fetch(lpAddend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* lpAddend) { return __atomic_sub_fetch(lpAddend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand) {
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comperand;  // the value found: equal to the comparand exactly when the exchange happened
}
