// The system manager's part of a time adjustment, played by a test: a thread that waits for the
// time manager's announcement ("__EvRequestTimeAdjustment__") and commits the requested
// adjustment through clockkeeperd (GetRequestedTimeAdjustment, CommitTimeAdjustment), or lets it
// lie when built not to commit, so that the requester runs into its time-out. Stopped and joined
// when it goes.
#pragma once

#include <atomic>
#include <thread>

#include "clients/TimeManagerClient.h"
#include "platform/runtime/com.h"
#include "platform/threads/sync.h"

namespace scripted {

class TimeAdjustmentCommitter {
public:
    explicit TimeAdjustmentCommitter(bool commit = true) : m_commit(commit) {
        m_thread = std::thread([this] { Run(); });
    }
    ~TimeAdjustmentCommitter() {
        m_stop = true;
        m_thread.join();
    }
    TimeAdjustmentCommitter(const TimeAdjustmentCommitter&) = delete;
    TimeAdjustmentCommitter& operator=(const TimeAdjustmentCommitter&) = delete;

    // An adjustment has been committed.
    std::atomic<bool> m_committed{false};

private:
    void Run() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            HANDLE request = CreateEvent(nullptr, FALSE, FALSE, "__EvRequestTimeAdjustment__");
            CTimeManagerClient time("");
            while (!m_stop && request != nullptr) {
                if (WaitForSingleObject(request, 20) != WAIT_OBJECT_0) continue;
                if (!m_commit) continue;
                if (!time.Create(TRUE, nullptr)) continue;
                LONGLONG ms = 0;
                if (time.GetRequestedTimeAdjustment(&ms) == 0 && time.CommitTimeAdjustment() == 0) m_committed = true;
            }
            if (request != nullptr) CloseHandle(request);
        }
        CoUninitialize();
    }
    bool m_commit;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace scripted
