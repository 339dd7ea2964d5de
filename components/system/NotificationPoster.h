// The thread that hands the system monitor's notifications to the communication server. Posting
// never blocks the poster's callers: a notification joins a queue of at most 64, the oldest
// dropped (and counted) when it is full, and the poster thread sends them one by one. A
// communication server that hangs holds up only this thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/types/wintypes.h"
#include "xmlmodel/XmlNotification.h"

class CNotificationPoster {
public:
    static constexpr size_t kQueueLimit = 64;
    // Sends one notification; its result code (0 sent). Runs on the poster thread.
    using Sender = std::function<LONG(CXmlNotification&)>;
    // Called on the poster thread for a notification the server refused, with its result.
    using Refused = std::function<void(const CXmlNotification&, LONG)>;

    CNotificationPoster(Sender sender, Refused refused);
    ~CNotificationPoster();
    CNotificationPoster(const CNotificationPoster&) = delete;
    CNotificationPoster& operator=(const CNotificationPoster&) = delete;

    // Queues the notification (the poster takes it).
    void Post(std::unique_ptr<CXmlNotification> notification);
    // Notifications dropped because the queue was full.
    unsigned long Dropped() const;
    // Notifications waiting (not counting one being sent).
    size_t Queued() const;

private:
    void Run();

    Sender m_Sender;
    Refused m_Refused;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::unique_ptr<CXmlNotification>> m_Queue;
    unsigned long m_ulDropped = 0;
    bool m_bStop = false;
    std::thread m_Thread;
};
