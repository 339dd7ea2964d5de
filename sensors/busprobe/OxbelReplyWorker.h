// COxbelReplyWorker: the thread that collects the replies of posted Oxbel requests for every node
// of one service (the sensor service's measurements, the configuration service's descriptions).
//
// A layer whose request was posted is handed over with Add. The worker polls every pending layer
// each round (PollWait); for each that has its reply or timed out it fetches the reply, closes the
// layer's channel and signals its reply event, outside the list's lock. Between rounds it sleeps
// the round time; with nothing pending it is idle. Stop (also run by the destructor) ends and
// joins the thread: the owner stops it before it frees the layers.
#pragma once

#include <thread>
#include <vector>

#include "platform/threads/critsec.h"
#include "sensors/busprobe/OxbelServiceBase.h"

class COxbelReplyWorker {
public:
    explicit COxbelReplyWorker(DWORD roundMs);
    ~COxbelReplyWorker();
    COxbelReplyWorker(const COxbelReplyWorker&) = delete;
    COxbelReplyWorker& operator=(const COxbelReplyWorker&) = delete;

    void Add(COxbelServiceBase* pLayer);
    // Empties the list (the layers' channels are left as they are).
    void Clear();
    BOOL IsIdle();
    void Stop();

private:
    void Run();

    DWORD m_dwRoundMs;
    std::vector<COxbelServiceBase*> m_pending;
    CCriticalSection m_pendingLock;
    CCriticalSection m_idleLock;
    BOOL m_bIdle = TRUE;
    HANDLE m_hNewPending = nullptr;
    HANDLE m_hStop = nullptr;
    std::thread m_thread;
};
