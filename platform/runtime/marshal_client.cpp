// The client side of local servers: activation (finding or starting the host of a class), the
// connections to a host and the proxies' calls over them.
//
// A client process has one Endpoint per running host it talks to: the host's identity (an instance
// number and its process id, learnt when connecting), a session token that groups the process's
// connections on the host side, and a pool of idle connections. A call takes a connection of its
// own (opening one when none is idle), sends its request, waits for the reply and puts the
// connection back once the reply has been read. A call is one send and, for a reply that fits the
// connection's buffer, one receive, which blocks in the kernel for at most the call limit
// (platform/runtime/marshal.h); a call that waits longer than a second looks once a second whether
// the host process still exists. Normally a host that dies is noticed at once, because the system
// closes its sockets and the receive ends. The request is written into an archive the calling
// thread keeps, so that a call's transport allocates nothing.
//
// A connection that breaks, fails half-way through a call or passes the call limit marks the
// Endpoint dead: the calls in progress on it return, every proxy on it then fails without trying
// (RPC_E_SERVER_DIED, or RPC_E_DISCONNECTED after a time-out), and a new activation connects afresh
// (a new Endpoint).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/device/device.h"
#include "platform/runtime/marshal.h"
#include "platform/runtime/marshal_internal.h"
#include "platform/runtime/process.h"
#include "platform/runtime/registry.h"

namespace platform {
namespace marshal {

using namespace detail;

namespace {

// This process's own limit for a host's start; 0 when the device setting decides.
std::atomic<DWORD> g_startTimeoutMs{0};
// The bound of the calling thread's proxy calls (CallTimeoutScope); INFINITE for none.
thread_local DWORD t_callTimeoutMs = INFINITE;
constexpr size_t kMaxIdleConnections = 8;

void CloseFd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

class Endpoint {
public:
    Endpoint(std::string path, Clock::duration callLimit) : m_path(std::move(path)), m_callLimit(callLimit.count()) {
        RandomBytes(m_token.data(), m_token.size());
    }
    ~Endpoint() = default;  // the idle connections close
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Opens the first connection and learns who the host is. S_OK; S_FALSE when no host listens
    // on the path; RPC_E_TIMEOUT, RPC_E_SERVER_DIED or RPC_E_INVALID_DATA.
    HRESULT Open(Clock::time_point deadline) {
        std::unique_ptr<Connection> c;
        HRESULT hr = Connect(deadline, &c);
        if (hr != S_OK) return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        m_idle.push_back(std::move(c));
        return S_OK;
    }

    // One request and its reply. S_OK with *reply filled (reply->valid, holding the connection
    // until it goes), or the call's failure.
    // A connection that fails half-way cannot be used again, and closing it may end the session
    // on the host side (and with it this process's references there): the endpoint is then dead.
    // A call without an answer by the deadline fails with RPC_E_TIMEOUT; its connection is closed,
    // so that a late answer can never be read as the answer of another call.
    HRESULT Call(const BYTE* request, size_t size, ReplyBuffer* reply, Clock::time_point deadline) {
        reply->valid = false;
        if (m_dead.load()) return m_deadResult.load();
        std::unique_ptr<Connection> c = TakeIdle();
        if (!c) {
            HRESULT hr = Connect(deadline, &c);
            if (hr != S_OK) return Fail(nullptr, hr == RPC_E_TIMEOUT ? hr : RPC_E_SERVER_DIED);
            if (!MarkBusy(c)) return m_deadResult.load();
        }
        switch (SendFrame(c->fd(), request, size, deadline)) {
        case SendStatus::Ok:
            break;
        case SendStatus::TimedOut:
            return Fail(std::move(c), RPC_E_TIMEOUT);
        default:
            return Fail(std::move(c), RPC_E_SERVER_DIED);
        }
        switch (c->Receive(m_pid, deadline)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::TimedOut:
            return Fail(std::move(c), RPC_E_TIMEOUT);
        case ReadStatus::TooLarge:
            return Fail(std::move(c), RPC_E_INVALID_DATA);
        default:
            return Fail(std::move(c), RPC_E_SERVER_DIED);
        }
        if (c->frameSize() < sizeof(LONG)) return Fail(std::move(c), RPC_E_INVALID_DATA);
        LONG hr = 0;
        std::memcpy(&hr, c->frame(), sizeof(hr));
        reply->data = c->frame() + sizeof(LONG);
        reply->size = c->frameSize() - sizeof(LONG);
        reply->valid = true;
        reply->m_endpoint = this;
        reply->m_connection = std::move(c);  // back to the pool when the reply has been read
        return hr;
    }

    // A call bounded by the endpoint's call limit.
    HRESULT Call(const CArchive& request, ReplyBuffer* reply) {
        return Call(request.GetData(), request.GetLength(), reply, Clock::now() + callLimit());
    }
    HRESULT Call(const CArchive& request, ReplyBuffer* reply, Clock::time_point deadline) {
        return Call(request.GetData(), request.GetLength(), reply, deadline);
    }

    // A connection whose call has ended goes back to the idle ones (or closes).
    void PutBack(std::unique_ptr<Connection> c) {
        c->DoneWithFrame();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            EraseBusy(c->fd());
            // Keep a few idle connections (at least one, which keeps the session alive).
            if (!m_dead.load() && m_idle.size() < kMaxIdleConnections) {
                m_idle.push_back(std::move(c));
                return;
            }
        }
        c.reset();  // closes, outside the lock
    }

    // Gives the host up: later calls fail at once with `laterResult`, calls in progress return at
    // once (their connections are shut down) and idle connections close. True for the first.
    bool MarkDead(HRESULT laterResult = RPC_E_SERVER_DIED) {
        std::vector<std::unique_ptr<Connection>> idle;
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_dead.load()) {
                m_deadResult.store(laterResult);
                m_dead.store(true);
                first = true;
            }
            idle.swap(m_idle);
            // Under the lock: a busy descriptor is closed only after it left the list, so this never
            // reaches a descriptor that has been closed and reused meanwhile.
            for (int fd : m_busy) ::shutdown(fd, SHUT_RDWR);
        }
        idle.clear();  // closes them, outside the lock
        return first;
    }
    bool dead() const { return m_dead.load(); }
    pid_t pid() const { return m_pid; }
    const std::string& path() const { return m_path; }
    Clock::duration callLimit() const { return Clock::duration(m_callLimit.load()); }
    void SetCallLimit(Clock::duration limit) { m_callLimit.store(limit.count()); }

private:
    // Ends a failed call: its connection goes and the endpoint is given up. A call that timed out
    // says so; a call cut short because another call gave the host up says why that happened.
    HRESULT Fail(std::unique_ptr<Connection> c, HRESULT hr) {
        if (c) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                EraseBusy(c->fd());
            }
            c.reset();
        }
        const bool first = MarkDead(hr == RPC_E_TIMEOUT ? RPC_E_DISCONNECTED : RPC_E_SERVER_DIED);
        return (first || hr == RPC_E_TIMEOUT) ? hr : m_deadResult.load();
    }
    std::unique_ptr<Connection> TakeIdle() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_idle.empty()) return nullptr;
        std::unique_ptr<Connection> c = std::move(m_idle.back());
        m_idle.pop_back();
        m_busy.push_back(c->fd());
        return c;
    }
    // A new connection joins the calls in progress; false (and closed) when the endpoint is dead.
    bool MarkBusy(std::unique_ptr<Connection>& c) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_dead.load()) {
                m_busy.push_back(c->fd());
                return true;
            }
        }
        c.reset();
        return false;
    }
    // With m_lock held. A list, not a set: taking and giving back a connection allocates nothing.
    void EraseBusy(int fd) {
        auto it = std::find(m_busy.begin(), m_busy.end(), fd);
        if (it == m_busy.end()) return;
        *it = m_busy.back();
        m_busy.pop_back();
    }

    // A new connection, greeted. S_OK; S_FALSE when nobody listens; else a failure.
    HRESULT Connect(Clock::time_point deadline, std::unique_ptr<Connection>* out) {
        out->reset();
        SocketAddress address(m_path);
        if (!address.ok()) return S_FALSE;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return E_OUTOFMEMORY;
        for (;;) {
            if (::connect(fd, address.addr(), address.length()) == 0) break;
            if (errno == EINTR) continue;
            if (errno == EAGAIN && Clock::now() < deadline) {  // the host's backlog is full
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const int e = errno;
            CloseFd(fd);
            if (e == EAGAIN) return RPC_E_TIMEOUT;
            return S_FALSE;  // ENOENT, ECONNREFUSED: no host listens
        }
        // Connected: from now on receives block in the kernel, bounded by the socket's receive
        // time-out (Connection::Receive), and sends never block (SendFrame).
        if (::fcntl(fd, F_SETFL, 0) != 0) {
            CloseFd(fd);
            return E_FAIL;
        }
        std::unique_ptr<Connection> c;
        try {
            c = std::make_unique<Connection>(fd);
        } catch (const std::bad_alloc&) {
            CloseFd(fd);
            return E_OUTOFMEMORY;
        }

        CArchive hello(64);
        hello << kHostObject;
        StoreGuid(hello, GUID_NULL);
        hello << kHello << kMagic << kVersion;
        hello.Write(m_token.data(), m_token.size());
        const SendStatus sent = SendFrame(c->fd(), hello.GetData(), hello.GetLength(), deadline);
        if (sent != SendStatus::Ok) return sent == SendStatus::TimedOut ? RPC_E_TIMEOUT : RPC_E_SERVER_DIED;
        const ReadStatus st = c->Receive(m_pid, deadline);
        if (st != ReadStatus::Ok) return st == ReadStatus::TimedOut ? RPC_E_TIMEOUT : RPC_E_SERVER_DIED;
        try {
            CArchive in(c->frame(), c->frameSize());
            LONG hr = 0;
            ULONGLONG instance = 0;
            DWORD pid = 0;
            in >> hr;
            if (FAILED(hr)) return hr;
            in >> instance >> pid;
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_instance == 0 && m_pid == 0) {
                m_instance = instance;
                m_pid = static_cast<pid_t>(pid);
            } else if (m_instance != instance || m_pid != static_cast<pid_t>(pid)) {
                return RPC_E_SERVER_DIED;  // another host took the place of ours: ours has gone
            }
        } catch (const CArchiveException&) {
            return RPC_E_INVALID_DATA;
        }
        *out = std::move(c);
        return S_OK;
    }

    const std::string m_path;
    Token m_token{};
    ULONGLONG m_instance = 0;
    pid_t m_pid = 0;
    std::atomic<Clock::rep> m_callLimit;
    std::mutex m_lock;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::vector<int> m_busy;  // the descriptors of the calls in progress
    std::atomic<bool> m_dead{false};
    std::atomic<HRESULT> m_deadResult{RPC_E_SERVER_DIED};  // what calls get once it is dead
};

ReplyBuffer::ReplyBuffer() = default;

ReplyBuffer::~ReplyBuffer() {
    if (m_connection) m_endpoint->PutBack(std::move(m_connection));
}

// ---------------------------------------------------------------------------------------------
// Proxies

ProxyCore::ProxyCore(std::shared_ptr<Endpoint> endpoint, LONG objectId, REFIID iid)
    : m_endpoint(std::move(endpoint)), m_objectId(objectId), m_iid(iid) {}

ProxyCore::ProxyCore(ProxyCore&& other) noexcept
    : m_endpoint(std::move(other.m_endpoint)), m_objectId(other.m_objectId), m_iid(other.m_iid), m_refs(other.m_refs.load()) {
    other.m_objectId = 0;
}

ProxyCore::~ProxyCore() {
    if (!m_endpoint || m_objectId == 0 || m_endpoint->dead()) return;
    try {
        CArchive request(32);
        BeginRequest(request, kRelease);
        request << static_cast<LONG>(1);
        ReplyBuffer reply;
        m_endpoint->Call(request, &reply);
    } catch (...) {
        // Releasing never fails for the caller; the host drops our references when we go.
    }
}

namespace {

struct ThreadRequest {
    CArchive archive{1024};
    bool busy = false;
};

ThreadRequest& ThisThreadRequest() {
    static thread_local ThreadRequest request;
    return request;
}

}  // namespace

CallRequest::CallRequest() {
    ThreadRequest& t = ThisThreadRequest();
    if (t.busy) {
        m_archive = new CArchive(256);
        m_own = true;
    } else {
        t.busy = true;
        m_archive = &t.archive;
        m_own = false;
    }
}

CallRequest::~CallRequest() {
    if (m_own) {
        delete m_archive;
        return;
    }
    m_archive->Clear(kFrameBuffer);  // what an unusually large request took goes back
    ThisThreadRequest().busy = false;
}

ULONG ProxyCore::AddRef() { return m_refs.fetch_add(1) + 1; }

ULONG ProxyCore::Release() { return m_refs.fetch_sub(1) - 1; }

void ProxyCore::BeginRequest(CArchive& request, int slot) {
    request << m_objectId;
    StoreGuid(request, m_iid);
    request << static_cast<LONG>(slot);
}

}  // namespace marshal

CallTimeoutScope::CallTimeoutScope(DWORD milliseconds) : m_previous(marshal::t_callTimeoutMs) {
    marshal::t_callTimeoutMs = milliseconds;
}

CallTimeoutScope::~CallTimeoutScope() { marshal::t_callTimeoutMs = m_previous; }

namespace marshal {

HRESULT ProxyCore::Invoke(CArchive& request, ReplyBuffer* reply) {
    if (!m_endpoint) {
        reply->valid = false;
        return RPC_E_DISCONNECTED;
    }
    // The thread's own bound, when it has one, only ever shortens the device's call limit.
    const DWORD bound = t_callTimeoutMs;
    if (bound == INFINITE) return m_endpoint->Call(request, reply);
    const Clock::duration limit = std::min<Clock::duration>(std::chrono::milliseconds(bound), m_endpoint->callLimit());
    return m_endpoint->Call(request, reply, Clock::now() + limit);
}

HRESULT ProxyCore::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const InterfaceMarshaller* m = FindInterface(riid);
    if (m == nullptr) return E_NOINTERFACE;  // no proxy for it in this process
    try {
        CArchive request(48);
        BeginRequest(request, kQueryInterface);
        StoreGuid(request, riid);
        ReplyBuffer reply;
        HRESULT hr = Invoke(request, &reply);
        if (!reply.valid || FAILED(hr)) return hr;
        CArchive in(reply.data, reply.size);
        LONG id = 0;
        in >> id;
        if (!in.IsAtEnd() || id == 0) return RPC_E_INVALID_DATA;
        *ppv = m->makeProxy(ProxyCore(m_endpoint, id, riid));
        return S_OK;
    } catch (const CArchiveException&) {
        return RPC_E_INVALID_DATA;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ProxyCore::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo != nullptr) *pctinfo = 0;
    return E_NOTIMPL;
}

HRESULT ProxyCore::GetTypeInfo(ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// Activation

namespace {

struct EndpointTable {
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<Endpoint>> byPath;
};

EndpointTable& Endpoints() {
    static EndpointTable* table = new EndpointTable;  // never destroyed (proxies may outlive statics)
    return *table;
}

// The endpoint of the host listening on path: S_OK, S_FALSE when nobody listens, or a failure.
// Its calls are bounded by callLimit from now on; so is reaching a host that is there already.
HRESULT GetEndpoint(const std::string& path, Clock::time_point deadline, Clock::duration callLimit,
                    std::shared_ptr<Endpoint>* out) {
    EndpointTable& t = Endpoints();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.byPath.find(path);
        if (it != t.byPath.end()) {
            std::shared_ptr<Endpoint> ep = it->second.lock();
            if (ep && !ep->dead()) {
                ep->SetCallLimit(callLimit);
                *out = std::move(ep);
                return S_OK;
            }
            t.byPath.erase(it);
        }
    }
    auto ep = std::make_shared<Endpoint>(path, callLimit);
    HRESULT hr = ep->Open(std::min(deadline, Clock::now() + callLimit));
    if (hr != S_OK) return hr;
    std::lock_guard<std::mutex> guard(t.lock);
    auto& slot = t.byPath[path];
    std::shared_ptr<Endpoint> other = slot.lock();
    if (other && !other->dead()) {
        other->SetCallLimit(callLimit);
        *out = std::move(other);  // another thread got there first: share its connections
    } else {
        slot = ep;
        *out = std::move(ep);
    }
    return S_OK;
}

void ForgetEndpoint(const std::shared_ptr<Endpoint>& ep) {
    ep->MarkDead();
    EndpointTable& t = Endpoints();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byPath.find(ep->path());
    if (it != t.byPath.end() && it->second.lock() == ep) t.byPath.erase(it);
}

// Waits until the process has ended or the deadline passed; true when it ended.
bool WaitForProcessEnd(pid_t pid, Clock::time_point deadline) {
    while (!ProcessGone(pid)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An exclusive lock file held while this process starts a host (other clients wait on it).
class StartLock {
public:
    explicit StartLock(const std::string& path) : m_fd(OpenLockFile(path)) {}
    ~StartLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
    }
    bool Acquire(Clock::time_point deadline) {
        if (m_fd < 0) return false;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    int m_fd;
};

CString LocalServerKey(REFCLSID clsid) { return CString("CLSID\\") + GuidToString(clsid) + "\\LocalServer32"; }

bool HasLocalServer(REFCLSID clsid) {
    CString server;
    return RegistryGetString(HKEY_CLASSES_ROOT, LocalServerKey(clsid), "", &server) && !server.IsEmpty();
}

// Starts the class's host program and waits for it to listen. S_OK when a host listens (ours or
// another client's); REGDB_E_CLASSNOTREG; CO_E_SERVER_EXEC_FAILURE.
HRESULT StartHost(REFCLSID clsid, const std::string& path, Clock::time_point deadline, Clock::duration callLimit) {
    CString server;
    if (!RegistryGetString(HKEY_CLASSES_ROOT, LocalServerKey(clsid), "", &server)) return REGDB_E_CLASSNOTREG;
    std::vector<CString> words = SplitCommandLine(server);
    if (words.empty()) return REGDB_E_CLASSNOTREG;

    StartLock lock(path + ".start");
    if (!lock.Acquire(deadline)) return CO_E_SERVER_EXEC_FAILURE;
    std::shared_ptr<Endpoint> ep;
    if (GetEndpoint(path, deadline, callLimit, &ep) == S_OK) return S_OK;  // another client started it meanwhile

    std::vector<CString> args(words.begin() + 1, words.end());
    args.push_back("-Embedding");
    // The host may outlive this client: it must not hold the client's output open (a script that
    // reads it would wait for the host), nor get the signals of the client's terminal.
    HANDLE process = StartProgram(words[0], args, nullptr, ProgramStart::Detached);
    if (process == nullptr) return CO_E_SERVER_EXEC_FAILURE;
    HRESULT result = CO_E_SERVER_EXEC_FAILURE;
    auto pause = std::chrono::milliseconds(1);
    auto restartPause = std::chrono::milliseconds(5);
    for (;;) {
        HRESULT hr = GetEndpoint(path, deadline, callLimit, &ep);
        if (hr == S_OK) {
            result = S_OK;
            break;
        }
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            // Ended without registering (perhaps because another host did: look once more).
            if (GetEndpoint(path, deadline, callLimit, &ep) == S_OK) {
                result = S_OK;
                break;
            }
            // The class was still held by a host that is ending (it refuses connections a moment
            // before it lets go of the class): start the next one again, within the start limit.
            DWORD code = 0;
            if (!GetExitCodeProcess(process, &code) || code != static_cast<DWORD>(kHostExitClassOffered)) break;
            const auto now = Clock::now();
            if (now >= deadline) break;
            std::this_thread::sleep_for(std::min<Clock::duration>(restartPause, deadline - now));
            if (restartPause < std::chrono::milliseconds(100)) restartPause *= 2;
            CloseHandle(process);
            process = StartProgram(words[0], args, nullptr, ProgramStart::Detached);
            if (process == nullptr) return CO_E_SERVER_EXEC_FAILURE;
            continue;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    CloseHandle(process);
    return result;
}

}  // namespace
}  // namespace marshal

void SetLocalServerStartTimeout(DWORD milliseconds) { marshal::g_startTimeoutMs.store(milliseconds); }

HRESULT CreateLocalServerObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    using namespace marshal;
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;

    // A class this process offers itself is used directly.
    if (IUnknown* local = FindLocalClassObject(rclsid)) {
        CComPtr<IUnknown> holder;
        holder.Attach(local);
        CComPtr<IClassFactory> factory;
        HRESULT hr = local->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr) || !factory) return FAILED(hr) ? hr : E_NOINTERFACE;
        return factory->CreateInstance(nullptr, riid, ppv);
    }

    const std::string path = LocalServerSocketPath(rclsid);
    const InterfaceMarshaller* m = FindInterface(riid);
    if (m == nullptr) {
        // No description of the interface is linked in: no proxy can be made for it.
        std::error_code ec;
        if (!HasLocalServer(rclsid) && !std::filesystem::exists(path, ec)) return REGDB_E_CLASSNOTREG;
        return E_NOINTERFACE;
    }
    const DWORD ownStartLimit = g_startTimeoutMs.load();
    const auto deadline = Clock::now() + (ownStartLimit != 0 ? std::chrono::milliseconds(ownStartLimit) : HostStartLimit());
    // Read at each activation: a changed setting reaches a running client with its next one.
    const Clock::duration callLimit = CallLimit();
    HRESULT last = CO_E_SERVER_EXEC_FAILURE;
    for (;;) {
        std::shared_ptr<Endpoint> ep;
        HRESULT hr = GetEndpoint(path, deadline, callLimit, &ep);
        if (hr == S_OK) {
            try {
                CArchive request(48);
                request << kHostObject;
                StoreGuid(request, GUID_NULL);
                request << kCreate;
                StoreGuid(request, rclsid);
                StoreGuid(request, riid);
                ReplyBuffer reply;
                hr = ep->Call(request, &reply);  // making the object is a call like any other
                if (reply.valid && SUCCEEDED(hr)) {
                    CArchive in(reply.data, reply.size);
                    LONG id = 0;
                    in >> id;
                    if (!in.IsAtEnd() || id == 0) return RPC_E_INVALID_DATA;
                    *ppv = m->makeProxy(ProxyCore(ep, id, riid));
                    return S_OK;
                }
                if (reply.valid && hr == CO_E_SERVER_STOPPING) {
                    // That host is ending: wait for it to go, then start a new one.
                    ForgetEndpoint(ep);
                    if (!WaitForProcessEnd(ep->pid(), deadline)) return CO_E_SERVER_EXEC_FAILURE;
                    last = hr;
                    continue;
                }
                // A host that does not answer in time is given up (this endpoint is dead now).
                if (hr == RPC_E_TIMEOUT) return CO_E_SERVER_EXEC_FAILURE;
                if (reply.valid || hr != RPC_E_SERVER_DIED) return hr;
                last = hr;  // the host went away between connecting and creating: try again
            } catch (const CArchiveException&) {
                return RPC_E_INVALID_DATA;
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        } else if (hr != S_FALSE) {
            last = hr;  // a host is there but did not answer properly
            if (hr != RPC_E_SERVER_DIED) return hr == RPC_E_TIMEOUT ? CO_E_SERVER_EXEC_FAILURE : hr;
        } else {
            hr = StartHost(rclsid, path, deadline, callLimit);
            if (FAILED(hr)) return hr;
        }
        if (Clock::now() >= deadline) return last == CO_E_SERVER_STOPPING ? CO_E_SERVER_EXEC_FAILURE : last;
    }
}

}  // namespace platform
