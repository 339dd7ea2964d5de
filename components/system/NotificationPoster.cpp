/*
 * Passes notifications from a locked queue to the sender callback on a thread of its own, in the
 * order they were posted.
 */
#include "components/system/NotificationPoster.h"

CNotificationPoster::CNotificationPoster(Sender sender, Refused refused)
    : m_Sender(std::move(sender)), m_Refused(std::move(refused)) {
    m_Thread = std::thread([this] { Run(); });
}

CNotificationPoster::~CNotificationPoster() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
}

void CNotificationPoster::Post(std::unique_ptr<CXmlNotification> notification) {
    if (notification == nullptr) return;
    {
        // With 64 waiting, the 65th post discards the first and leaves numbers 2 to 65.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Queue.size() >= kQueueLimit) {
            m_Queue.pop_front();
            ++m_ulDropped;
        }
        m_Queue.push_back(std::move(notification));
    }
    m_Changed.notify_all();
}

unsigned long CNotificationPoster::Dropped() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ulDropped;
}

size_t CNotificationPoster::Queued() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queue.size();
}

void CNotificationPoster::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (true) {
        m_Changed.wait(lock, [&] { return m_bStop || !m_Queue.empty(); });
        // Stopping wins over waiting work: notifications still queued are destroyed unsent.
        if (m_bStop) return;
        std::unique_ptr<CXmlNotification> next = std::move(m_Queue.front());
        m_Queue.pop_front();
        // Sender and refusal callback run unlocked, so Post, Dropped and Queued stay quick during
        // a slow send.
        lock.unlock();
        const LONG result = m_Sender(*next);
        if (result != 0 && m_Refused) m_Refused(*next, result);
        next.reset();
        lock.lock();
    }
}
