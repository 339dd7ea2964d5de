/*
 * Runs queued requests one after another on a worker thread and posts each completion to the
 * window that asked. One mutex guards the queue, the stop and busy flags and the identity of the
 * running request; it is released while the work runs, so Post never waits for a call.
 */
#include "gui/shell/CallWorker.h"

#include "platform/device/settings.h"

namespace gui {

DWORD GuiCallLimitMs() {
    return static_cast<DWORD>(
        platform::DeviceSettingNumber("GuiCallLimitMs", kDefaultGuiCallLimitMs, 50, 24ll * 3600 * 1000));
}

}  // namespace gui

CCallWorker::CCallWorker(const char* name) : m_name(name) {}

CCallWorker::~CCallWorker() {
    Stop();
}

BOOL CCallWorker::Start() {
    // A thread that has ended after RequestStop still counts as joinable, so Stop has to join it
    // before Start can succeed again.
    if (m_thread.joinable()) return FALSE;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = false;
    }
    m_thread = std::thread([this] { Run(); });
    return TRUE;
}

void CCallWorker::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
    }
    m_wake.notify_all();
}

void CCallWorker::Stop() {
    if (!m_thread.joinable()) return;
    RequestStop();
    // The running call is bounded by the call limit: the join waits at most that long.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.clear();
    m_again.reset();
}

bool CCallWorker::IsIdle() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.empty() && !m_bBusy && !m_again;
}

BOOL CCallWorker::Post(HWND target, const CString& key, std::function<CallCompletion()> work) {
    std::lock_guard<std::mutex> lock(m_lock);
    // From RequestStop on, new work is refused although the thread may still be finishing its
    // call.
    if (!m_thread.joinable() || m_bStop) return FALSE;
    if (!key.IsEmpty()) {
        for (Request& waiting : m_queue) {
            if (waiting.target == target && waiting.key == key) {
                waiting.work = std::move(work);
                return TRUE;
            }
        }
        if (m_bBusy && m_runningTarget == target && m_runningKey == key) {
            // Only one rerun is held: three refreshes posted during one run leave just the last.
            // No wake is needed, since Run looks at m_again before it waits.
            m_again = std::make_unique<Request>(Request{target, key, std::move(work)});
            return TRUE;
        }
    }
    m_queue.push_back(Request{target, key, std::move(work)});
    m_wake.notify_one();
    return TRUE;
}

void CCallWorker::Run() {
    OnThreadStart();
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // Clearing the busy flag and requeuing m_again share one lock, so IsIdle cannot answer
            // true between them.
            m_bBusy = false;
            if (m_again) {
                // The refresh asked for while its request ran goes first.
                m_queue.push_front(std::move(*m_again));
                m_again.reset();
            }
            m_wake.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            // The stop flag wins over a filled queue, so requests still waiting are not started.
            if (m_bStop) break;
            request = std::move(m_queue.front());
            m_queue.pop_front();
            m_bBusy = true;
            m_runningTarget = request.target;
            m_runningKey = request.key;
        }
        CallCompletion done = request.work ? request.work() : CallCompletion();
        if (done) {
            auto* heap = new CallCompletion(std::move(done));
            if (!::PostMessage(request.target, gui::WMU_CALL_DONE, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
        }
    }
    OnThreadEnd();
}
