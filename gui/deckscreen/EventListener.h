// The touch GUI's event listener thread.
//
// The components tell the GUI about changes through 26 system-wide named auto-reset events. The
// listener waits on them and on its own stop event and turns each signalled event into one
// registered window message posted to the main dialog's window. It does nothing else with the
// message: the dialog, on its own (GUI) thread, refreshes the matching status-strip indicator and
// hands the message on to the panel shown innermost. Several settings of one event before the
// listener wakes count as one message (auto-reset events).
//
// Four of the events are listener names the components are told about when the thread starts:
// the recorder-status name (group recorder), the three new-record names (storage manager, groups 0
// to 2) and the configuration name (configuration manager). The results of those registrations are
// ignored, as is a client that is missing.
//
// Stop(): sets the stop event, waits up to 5000 ms for the thread's ended event, then joins the
// thread (unconditionally: the thread only waits without time-out on the stop event and the named
// events, and its registration calls are bounded by the call limit).
#pragma once

#include <atomic>
#include <thread>

#include "common/ErrorLog.h"
#include "platform/types/cstring.h"
#include "platform/threads/winmsg.h"
#include "platform/types/wintypes.h"

class CGroupRecorderClient;
class CStorageManagerClient;
class CConfigManagerClient;

// One row of the listener's handle table: the event name, the message it becomes and its wParam.
struct ListenerEvent {
    const char* eventName;
    UINT message;
    WPARAM wParam;
};

class CEventListener {
public:
    static constexpr int kEventCount = 26;
    // The listener's handle table (indices 1 to 26 of its wait array; index 0 is the stop event).
    static const ListenerEvent* EventTable();

    // The error log receives a line for each event that cannot be created.
    explicit CEventListener(CErrorLog& errorLog);
    ~CEventListener();  // stops the thread
    CEventListener(const CEventListener&) = delete;
    CEventListener& operator=(const CEventListener&) = delete;

    // Starts the thread, which posts to hTarget; the clients may be NULL. FALSE when it runs
    // already or the stop events cannot be made.
    BOOL Start(HWND hTarget, CGroupRecorderClient* pRecorder, CStorageManagerClient* pStorage,
               CConfigManagerClient* pConfig);
    // Stops and joins the thread; nothing when it does not run.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    // True once the thread has created its events and is waiting on them.
    bool IsListening() const { return m_bListening.load(); }

private:
    void Run();

    CErrorLog& m_ErrorLog;
    HWND m_hTarget = nullptr;
    CGroupRecorderClient* m_pRecorder = nullptr;
    CStorageManagerClient* m_pStorage = nullptr;
    CConfigManagerClient* m_pConfig = nullptr;
    HANDLE m_hStopEvent = nullptr;
    HANDLE m_hEndedEvent = nullptr;
    std::atomic<bool> m_bListening{false};
    std::thread m_thread;
};
