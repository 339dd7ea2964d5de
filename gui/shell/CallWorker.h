// Call workers: the GUI thread never waits on another process.
//
// A screen posts a request to the worker of the component it asks; the worker runs the calls on
// its own thread, each bounded by the device setting "GuiCallLimitMs" (5000 ms by default), and
// posts the answer back to the screen's window as WMU_CALL_DONE, whose handler (CShellWnd) runs
// the completion on the GUI thread. So a silent or dead component never holds up a key.
//
// - A request carries a key. A request posted while one with the same window and key is still
//   waiting replaces it in its place (the newest completion wins); one posted while that request
//   runs is run once more after it (its answer may predate the change the refresh is for). An
//   empty key is never merged (actions: start, stop, apply).
// - A window that has gone gets no answer: the post fails and the completion is freed here.
// - Stop() sets the stop flag, lets a running call end (it is bounded), joins the thread and
//   drops the requests still waiting. It takes no lock of the caller.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "clients/ReconnectingCall.h"
#include "common/ErrorLog.h"
#include "platform/runtime/com.h"
#include "platform/runtime/marshal.h"
#include "platform/threads/winmsg.h"
#include "platform/types/cstring.h"

#define WMU_NAME_CALL_DONE "WMU_CALL_DONE-{6D0B3C1E-2F4A-4E8B-9C71-5A2D8E4F1B30}"

namespace gui {
// lParam: a heap CallCompletion, run (and freed) on the window's thread.
inline const UINT WMU_CALL_DONE = RegisterWindowMessage(WMU_NAME_CALL_DONE);
constexpr long long kDefaultGuiCallLimitMs = 5000;
// The bound of each call a worker makes: "GuiCallLimitMs", 50 .. 86400000, else 5000.
DWORD GuiCallLimitMs();
}  // namespace gui

using CallCompletion = std::function<void()>;

class CCallWorker {
public:
    explicit CCallWorker(const char* name);
    virtual ~CCallWorker();
    CCallWorker(const CCallWorker&) = delete;
    CCallWorker& operator=(const CCallWorker&) = delete;

    // Starts the thread; FALSE when it runs already.
    BOOL Start();
    // Asks the thread to stop without waiting (so several workers end side by side).
    void RequestStop();
    // Stops and joins the thread (see above); nothing when it does not run.
    void Stop();
    BOOL IsRunning() const { return m_thread.joinable() ? TRUE : FALSE; }
    // No request waits and none runs.
    bool IsIdle() const;
    const char* GetName() const { return m_name; }

    // Queues work for the window. work runs on the worker thread and returns what the window's
    // thread runs with the answer (may be empty). FALSE when the worker does not run.
    BOOL Post(HWND target, const CString& key, std::function<CallCompletion()> work);

protected:
    // On the worker thread, before the first request and after the last.
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}

private:
    struct Request {
        HWND target;
        CString key;
        std::function<CallCompletion()> work;
    };
    void Run();

    const char* m_name;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    bool m_bStop = false;
    bool m_bBusy = false;
    // The request that runs now, and a refresh of it asked for meanwhile.
    HWND m_runningTarget = nullptr;
    CString m_runningKey;
    std::unique_ptr<Request> m_again;
    std::thread m_thread;
};

// The worker of one component. It makes its own client wrapper on its thread (as a local server,
// like the screens' wrappers), so a reconnection never pulls an interface from under another
// thread; every call goes through CReconnectingCall: a call that fails as a call (-8, also past
// the bound) makes the next call connect again. Without the component (bAvailable FALSE: the
// screens were given no client) the work gets NULL, which the screens treat like a failed call.
template <class Client>
class CClientCallWorker : public CCallWorker {
public:
    using Calls = CReconnectingCall<Client>;

    CClientCallWorker(const char* name, const char* method) : CCallWorker(name), m_method(method) {}
    ~CClientCallWorker() override { Stop(); }

    // Call Start() after it; the error log is the one the wrapper and its reconnections write to.
    void Setup(BOOL bAvailable, HANDLE hErrorLog) {
        m_bAvailable = bAvailable;
        m_hErrorLog = hErrorLog;
    }

    // work(calls or NULL, result) on the worker thread; done(result) on the window's thread.
    template <class Result>
    BOOL Call(HWND target, const CString& key, std::function<void(Calls*, Result&)> work,
              std::function<void(Result&)> done) {
        return Post(target, key, [this, work = std::move(work), done = std::move(done)]() -> CallCompletion {
            auto result = std::make_shared<Result>();
            {
                platform::CallTimeoutScope bound(gui::GuiCallLimitMs());
                work(m_calls.get(), *result);
            }
            return [result, done]() { done(*result); };
        });
    }

protected:
    void OnThreadStart() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (!m_bAvailable) return;
        m_log = std::make_unique<CErrorLog>("deckscreen", GetName());
        m_log->Open(m_hErrorLog);
        m_client = std::make_unique<Client>(CString(""));
        platform::CallTimeoutScope bound(gui::GuiCallLimitMs());
        m_client->Create(TRUE, m_log->GetHandle());
        m_calls = std::make_unique<Calls>(*m_client, *m_log, GetName(), m_method);
    }
    void OnThreadEnd() override {
        m_calls.reset();
        m_client.reset();
        m_log.reset();
        CoUninitialize();
    }

private:
    const char* m_method;
    BOOL m_bAvailable = FALSE;
    HANDLE m_hErrorLog = nullptr;
    std::unique_ptr<CErrorLog> m_log;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<Calls> m_calls;
};

// One call through a worker's reconnecting caller; -7 (the component could not be created) when
// the worker has no component.
template <class Client, class Call>
LONG CallOrUnavailable(CReconnectingCall<Client>* calls, Call&& call) {
    return calls == nullptr ? RESULT_COM_CREATE_FAILED : (*calls)(std::forward<Call>(call));
}

// A failing call is logged once per change of its outcome, not at every refresh: Report answers
// TRUE when the caller should write its line now.
class CFailureOnce {
public:
    BOOL Report(LONG result) {
        const BOOL bLog = result != 0 && (!m_bKnown || result != m_last);
        m_bKnown = TRUE;
        m_last = result;
        return bLog;
    }

private:
    BOOL m_bKnown = FALSE;
    LONG m_last = 0;
};
