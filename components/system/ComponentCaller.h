// One entry of the system manager's component list: the component's client wrapper and the thread
// every call to it runs on. A call waits for its answer only up to its limit, so a component that
// hangs never stalls the system manager; while a call is still open the component gets no second
// one (the caller gets -5 at once). A component whose in-process ProgID is not registered is not
// installed: it takes no part. A failed Create makes every call answer -7 (the component counts
// as busy); it is tried again at most once a minute, and each change between created and not
// created is logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "clients/ComponentClient.h"
#include "common/ErrorLog.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CComponentCaller {
public:
    using Operation = std::function<LONG(CComponentClient&)>;
    // What the caller gets while another call is open or when the answer came too late.
    static constexpr LONG kNoAnswer = -5;
    static constexpr DWORD kRecreateMs = 60000;

    // name: the component's name in the status list and the logs; identity: its ProgIDs. The
    // client is created on the call thread (the first call creates it).
    CComponentCaller(const CString& name, const ClientIdentity& identity, std::unique_ptr<CComponentClient> client,
                     HANDLE hErrorLog);
    ~CComponentCaller();
    CComponentCaller(const CComponentCaller&) = delete;
    CComponentCaller& operator=(const CComponentCaller&) = delete;

    const CString& Name() const { return m_strName; }
    // TRUE when the component's in-process ProgID and its local server are registered. The
    // registry is looked at again at most once a minute (installation changes seldom; every
    // status poll asks).
    BOOL IsInstalled() const;
    // Runs the operation on the component's thread and waits up to timeoutMs for its result.
    LONG Call(const Operation& op, DWORD timeoutMs);
    // The same in two steps, so that calls to several components run side by side: Start hands
    // the operation over (NULL while a call is open), Await waits for it until the deadline
    // (a steady-clock time point).
    struct Request;
    std::shared_ptr<Request> Start(const Operation& op);
    LONG Await(const std::shared_ptr<Request>& request, std::chrono::steady_clock::time_point deadline);
    // Hands the operation over without waiting for it: it runs at once, or as soon as the open
    // call has ended (a call whose answer never came still gets the follow-up it needs). One
    // operation waits at most: FALSE when another already does or the caller is stopping.
    BOOL Queue(const Operation& op);

    struct Request {
        Operation op;
        LONG result = kNoAnswer;
        bool done = false;
    };

private:
    void Run();
    LONG RunOnThread(Request& request);

    const CString m_strName;
    const ClientIdentity m_Identity;
    std::unique_ptr<CComponentClient> m_pClient;
    HANDLE m_hErrorLog;
    CErrorLog m_ErrorLog;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::shared_ptr<Request> m_Pending;  // the open call, until it answered
    std::shared_ptr<Request> m_Queued;   // the call that follows it (Queue)
    bool m_bStop = false;
    bool m_bCreated = false;
    bool m_bTried = false;
    unsigned long long m_LastTryMs = 0;
    mutable bool m_bInstalled = false;
    mutable unsigned long long m_InstalledCheckedMs = 0;
    mutable bool m_bInstalledChecked = false;
    std::thread m_Thread;
};
