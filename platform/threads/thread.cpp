/*
 * Implements waitable thread handles on top of detached std::thread objects, and the CWinThread
 * worker on top of those handles. CreateThread makes a shared ThreadObject, starts the host thread
 * and waits until that thread has published its id. The new thread then waits until its suspend
 * count is 0, runs the function, stores the exit code and signals the handle. The handle table and
 * the running thread each hold a reference, so closing the handle does not stop the thread. The
 * other calls look the object up by handle and fail with ERROR_INVALID_HANDLE when it is not a
 * thread.
 */
#include "platform/threads/thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// The object behind a thread handle. Its slot is set when the thread function has returned.
class ThreadObject : public SyncObject {
public:
    ThreadObject(SlotRef slot, bool suspended) : SyncObject(std::move(slot), true), m_suspendCount(suspended ? 1 : 0) {}

    // On the new thread: publishes its id, then waits until it is no longer suspended.
    void Started(DWORD tid) {
        std::unique_lock<std::mutex> g(m_lock);
        m_tid = tid;
        m_started = true;
        // The id is published before the suspend wait; otherwise CreateThread would block forever
        // on a thread created suspended.
        m_cv.notify_all();
        m_cv.wait(g, [this] { return m_suspendCount == 0; });
    }
    DWORD WaitForId() {
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait(g, [this] { return m_started; });
        return m_tid;
    }
    DWORD Resume() {
        std::lock_guard<std::mutex> g(m_lock);
        DWORD previous = static_cast<DWORD>(m_suspendCount);
        // The count stops at 0, so resuming a running thread changes nothing and returns 0.
        if (m_suspendCount > 0 && --m_suspendCount == 0) m_cv.notify_all();
        return previous;
    }
    // The code is stored before the signal, so whoever sees the handle signalled reads the final
    // result and not STILL_ACTIVE.
    void Finished(DWORD code) {
        m_exitCode.store(code);
        Signal();
    }
    DWORD exitCode() const { return m_exitCode.load(); }
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    DWORD m_tid = 0;
    bool m_started = false;
    int m_suspendCount;
    std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
};

}  // namespace

}  // namespace platform

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::SlotRef slot = platform::SyncObject::MakeSignalSlot();
    if (!slot.valid()) return nullptr;  // the error is set
    auto obj = std::make_shared<platform::ThreadObject>(std::move(slot), (dwCreationFlags & CREATE_SUSPENDED) != 0);
    try {
        // Detached: the thread keeps its object alive and releases it when it ends.
        std::thread([obj, lpStartAddress, lpParameter]() mutable {
            obj->Started(GetCurrentThreadId());
            obj->Finished(lpStartAddress(lpParameter));
            obj.reset();
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws when the host cannot start a thread; the function has not run, so
        // lpParameter still belongs to the caller.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD tid = obj->WaitForId();
    if (lpThreadId != nullptr) *lpThreadId = tid;
    return platform::RegisterHandle(obj);
}

namespace {

std::shared_ptr<platform::ThreadObject> LookupThread(HANDLE h) {
    auto t = platform::LookupHandleAs<platform::ThreadObject>(h);
    if (!t) SetLastError(ERROR_INVALID_HANDLE);
    return t;
}

}  // namespace

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto t = LookupThread(hThread);
    if (!t) return FALSE;
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = t->exitCode();
    return TRUE;
}

DWORD ResumeThread(HANDLE hThread) {
    auto t = LookupThread(hThread);
    return t ? t->Resume() : 0xFFFFFFFFu;
}

// Only records the number for GetThreadPriority; the host's scheduling is not touched.
BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    auto t = LookupThread(hThread);
    if (!t) return FALSE;
    t->priority.store(nPriority);
    return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
    auto t = LookupThread(hThread);
    return t ? t->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

// ---- CWinThread ----

CWinThread::CWinThread() = default;

// Closing the handle does not end the thread. After a failed start m_hThread is still null and
// there is nothing to close.
CWinThread::~CWinThread() {
    if (m_hThread != nullptr) ::CloseHandle(m_hThread);
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }
int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
BOOL CWinThread::SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }

// Runs on the new thread. The result is copied out first because the object may be deleted here.
// That deletion comes before CreateThread's wrapper signals the thread, so a waiter on another
// handle finds the object already gone. Without auto-delete the object is not touched after the
// flag is read, so the owner may delete it once the wait ends.
DWORD CWinThread::Run(LPVOID self) {
    CWinThread* thread = static_cast<CWinThread*>(self);
    UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    if (thread->m_bAutoDelete) delete thread;
    return code;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (pfnThreadProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* thread = new CWinThread;
    thread->m_pfnThreadProc = pfnThreadProc;
    thread->m_pThreadParams = pParam;
    // Always started suspended so that the object is complete before its thread can delete it.
    DWORD id = 0;
    HANDLE h = ::CreateThread(lpSecurityAttrs, nStackSize, &CWinThread::Run, thread, CREATE_SUSPENDED, &id);
    if (h == nullptr) {
        delete thread;
        return nullptr;
    }
    // Both fields must be set before the resume: the destructor needs m_hThread to close the
    // handle, and a thread already running could have deleted the object.
    thread->m_hThread = h;
    thread->m_nThreadID = id;
    ::SetThreadPriority(h, nPriority);
    // Uses the local handle, and nothing reads the object afterwards: an auto-deleting worker may
    // be gone before this call returns.
    if ((dwCreateFlags & CREATE_SUSPENDED) == 0) ::ResumeThread(h);
    return thread;
}
