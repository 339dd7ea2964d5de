/*
 * Completes replies on one background thread. Add queues a layer and wakes the thread, which polls
 * the queue in rounds until it is empty, then sleeps again. The queue holds plain pointers that
 * are not deleted here, so a layer must stay alive until it has been handled.
 */
#include "sensors/busprobe/OxbelReplyWorker.h"

#include "platform/types/handle.h"
#include "platform/threads/sync.h"

COxbelReplyWorker::COxbelReplyWorker(DWORD roundMs) : m_dwRoundMs(roundMs) {
    m_hNewPending = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Manual reset: once set it stays set, so whichever wait the thread reaches next sees the
    // stop.
    m_hStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this] { Run(); });
}

COxbelReplyWorker::~COxbelReplyWorker() {
    Stop();
    CloseHandle(m_hNewPending);
    CloseHandle(m_hStop);
}

void COxbelReplyWorker::Stop() {
    SetEvent(m_hStop);
    if (m_thread.joinable()) m_thread.join();
}

void COxbelReplyWorker::Add(COxbelServiceBase* pLayer) {
    {
        CSingleLock lock(&m_pendingLock, TRUE);
        m_pending.push_back(pLayer);
    }
    SetEvent(m_hNewPending);
}

void COxbelReplyWorker::Clear() {
    CSingleLock lock(&m_pendingLock, TRUE);
    m_pending.clear();
}

BOOL COxbelReplyWorker::IsIdle() {
    CSingleLock lock(&m_idleLock, TRUE);
    return m_bIdle;
}

void COxbelReplyWorker::Run() {
    HANDLE handles[2] = {m_hStop, m_hNewPending};
    for (;;) {
        // The stop event comes first in the array and wins when both are set.
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        {
            CSingleLock lock(&m_idleLock, TRUE);
            m_bIdle = FALSE;
        }
        for (;;) {
            std::vector<COxbelServiceBase*> finished;
            bool empty;
            {
                CSingleLock lock(&m_pendingLock, TRUE);
                // Walking backwards keeps the indexes still to be visited valid after an erase.
                for (size_t i = m_pending.size(); i-- > 0;) {
                    if (m_pending[i]->PollWait()) {
                        finished.push_back(m_pending[i]);
                        m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                }
                empty = m_pending.empty();
            }
            // Runs without the queue lock, so Add is not held up by a fetch. The signal comes
            // last, when reply and channel are done with.
            for (COxbelServiceBase* layer : finished) {
                layer->FetchReply();
                layer->CloseChannel();
                layer->SignalReply();
            }
            if (empty) break;
            if (WaitForSingleObject(m_hStop, m_dwRoundMs) == WAIT_OBJECT_0) return;
        }
        CSingleLock lock(&m_idleLock, TRUE);
        m_bIdle = TRUE;
    }
}
