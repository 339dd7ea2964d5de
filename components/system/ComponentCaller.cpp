/*
 * Gives one COM component a thread of its own, which creates the client, makes the calls and
 * releases it. Callers put a request in the pending slot through Start, Queue or Call; Run takes
 * it, executes it through RunOnThread without holding the lock, then stores the result and wakes
 * the waiters. One mutex guards both slots, the request results and the creation state, and one
 * condition variable signals new work, finished work and the stop.
 */
#include "components/system/ComponentCaller.h"

#include <chrono>

#include "common/ResultCodes.h"
#include "platform/runtime/com.h"
#include "platform/threads/sync.h"

namespace {

// Reads the steady clock, so setting the system time neither shortens nor stretches the one-minute
// limits measured with it.
unsigned long long MonotonicNowMs() {
    return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
}

}  // namespace

CComponentCaller::CComponentCaller(const CString& name, const ClientIdentity& identity,
                                   std::unique_ptr<CComponentClient> client, HANDLE hErrorLog)
    : m_strName(name),
      m_Identity(identity),
      m_pClient(std::move(client)),
      m_hErrorLog(hErrorLog),
      m_ErrorLog("hostwatch.dll", "CSystemManagerImplement", hErrorLog) {
    m_Thread = std::thread([this] { Run(); });
}

CComponentCaller::~CComponentCaller() {
    {
        // The join below waits for an operation already running to return; requests still pending
        // or queued behind it are not run.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
}

BOOL CComponentCaller::IsInstalled() const {
    const unsigned long long now = MonotonicNowMs();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_bInstalledChecked && now - m_InstalledCheckedMs < kRecreateMs) return m_bInstalled ? TRUE : FALSE;
    }
    // The registry is read without the lock, so a slow lookup does not hold up callers or the call
    // thread. Both ProgIDs must resolve to a class ID.
    CLSID clsid{};
    const bool installed = CLSIDFromProgID(CString(m_Identity.progIdInProc).GetString(), &clsid) == S_OK &&
                           CLSIDFromProgID(CString(m_Identity.progIdLocal).GetString(), &clsid) == S_OK;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bInstalled = installed;
    m_bInstalledChecked = true;
    m_InstalledCheckedMs = now;
    return installed ? TRUE : FALSE;
}

std::shared_ptr<CComponentCaller::Request> CComponentCaller::Start(const Operation& op) {
    auto request = std::make_shared<Request>();
    request->op = op;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The pending slot stays occupied until the operation has really ended, even when its
        // caller gave up at the deadline, so two operations never overlap on the client.
        if (m_Pending != nullptr || m_bStop) return nullptr;
        m_Pending = request;
    }
    m_Changed.notify_all();
    return request;
}

BOOL CComponentCaller::Queue(const Operation& op) {
    auto request = std::make_shared<Request>();
    request->op = op;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_bStop || m_Queued != nullptr) return FALSE;
        if (m_Pending == nullptr)
            m_Pending = request;
        else
            m_Queued = request;
    }
    m_Changed.notify_all();
    return TRUE;
}

LONG CComponentCaller::Await(const std::shared_ptr<Request>& request, std::chrono::steady_clock::time_point deadline) {
    if (request == nullptr) return kNoAnswer;
    std::unique_lock<std::mutex> lock(m_Mutex);
    // A timeout does not cancel the operation. It may still run afterwards, so whatever it
    // captured must outlive this wait; the shared pointer keeps only the request itself alive.
    m_Changed.wait_until(lock, deadline, [&] { return request->done; });
    return request->done ? request->result : kNoAnswer;
}

LONG CComponentCaller::Call(const Operation& op, DWORD timeoutMs) {
    return Await(Start(op), std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

LONG CComponentCaller::RunOnThread(Request& request) {
    // Not installed: no creation is tried, nothing is logged.
    if (!IsInstalled()) return RESULT_COM_CREATE_FAILED;
    const unsigned long long now = MonotonicNowMs();
    bool created = false, tried = false, wasTried = false, wasCreated = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        created = m_bCreated;
        wasTried = m_bTried;
        wasCreated = m_bCreated;
        // With a failed try at 100000 ms, a call at 130000 answers RESULT_COM_CREATE_FAILED
        // without trying, and one at 160000 tries again.
        tried = !created && (!m_bTried || now - m_LastTryMs >= kRecreateMs);
        if (tried) {
            m_bTried = true;
            m_LastTryMs = now;
        }
    }
    // Creation can take long, so it runs unlocked; otherwise Start and Await would block on the
    // mutex past their limits.
    if (tried) {
        created = m_pClient->Create(TRUE, m_hErrorLog) != FALSE;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCreated = created;
    }
    if (tried && created != wasCreated && (wasTried || !created)) {
        CString text;
        text.Format("%s %s", m_strName.GetString(), created ? "created" : "could not be created");
        if (created) {
            m_ErrorLog.LogInfo("CComponentCaller::Call", "COM", text);
        } else {
            m_ErrorLog.LogDeepError("Init()", "COM", "Failed to create component");
        }
    }
    if (!created) return RESULT_COM_CREATE_FAILED;
    const LONG result = request.op(*m_pClient);
    // A call that failed as a call: the host has gone. Create again before the next call (the
    // host is started afresh), but only as often as the re-creation limit lets.
    if (result == RESULT_COM_CALL_ERROR) {
        // The failure counts as a try: after one at 200000 ms, creation is tried again from 260000
        // on.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCreated = false;
        m_bTried = true;
        m_LastTryMs = MonotonicNowMs();
    }
    return result;
}

void CComponentCaller::Run() {
    ClientInitializeCom();
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (true) {
        m_Changed.wait(lock, [&] { return m_bStop || (m_Pending != nullptr && !m_Pending->done); });
        if (m_bStop) break;
        std::shared_ptr<Request> request = m_Pending;
        lock.unlock();
        const LONG result = RunOnThread(*request);
        lock.lock();
        request->result = result;
        request->done = true;
        // Moving empties the queued slot, so Queue accepts a new follow-up, and the next pass
        // finds the promoted request without waiting for a signal.
        m_Pending = std::move(m_Queued);
        m_Changed.notify_all();
    }
    lock.unlock();
    // The client (and its interface) goes on the thread that created it.
    m_pClient.reset();
    // Must come after the client's release, which still needs COM initialised on this thread.
    CoUninitialize();
}
