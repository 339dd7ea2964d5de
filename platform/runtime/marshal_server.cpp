// The host side of local servers: class objects registered for other processes, the socket they
// are offered on, the objects handed out to clients and the references each client process holds.
//
// Every registration for CLSCTX_LOCAL_SERVER holds an exclusive lock on "class-{CLSID}.lock" beside
// its socket for as long as it is registered, so that exactly one live process offers a class: a
// second registration fails with CO_E_OBJISREG, and a socket left behind by a host that died is
// recognised as stale (its lock is free) and replaced.
//
// Each accepted connection is served by its own thread: it reads a request, runs it and writes
// the reply, so calls on different connections run at the same time. A request that fits the
// connection's buffer is one receive, its reply one send, and neither allocates: the reply is
// written into an archive the connection keeps. The first frame of a
// connection names the client's session (one per client process and host); the references a
// session holds are released when its last connection closes, which is also what happens when the
// client process dies.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/device/device.h"
#include "platform/runtime/marshal.h"
#include "platform/runtime/marshal_internal.h"

namespace platform {

using namespace marshal;
using namespace marshal::detail;

namespace {

struct TokenHash {
    size_t operator()(const Token& t) const noexcept {
        size_t h = 0;
        std::memcpy(&h, t.data(), sizeof(h));
        return h;
    }
};

struct ExportKey {
    void* itf;
    IID iid;
    bool operator==(const ExportKey& o) const { return itf == o.itf && iid == o.iid; }
};
struct ExportKeyHash {
    size_t operator()(const ExportKey& k) const noexcept {
        return std::hash<void*>()(k.itf) ^ (GuidHash()(k.iid) * 31u);
    }
};

// An interface pointer handed out to clients. The table holds one reference on it.
struct Export {
    void* itf = nullptr;
    IID iid{};
    const InterfaceMarshaller* marshaller = nullptr;
    LONG remoteRefs = 0;  // summed over the sessions
};

struct Session {
    int connections = 0;
    std::unordered_map<LONG, LONG> refs;  // object id -> references this session holds
};

struct Registration {
    DWORD cookie = 0;
    CLSID clsid{};
    IUnknown* classObject = nullptr;  // one reference
    DWORD context = 0;
    // Offered to other processes:
    int listenFd = -1;
    int lockFd = -1;
    std::string socketPath;
    std::thread acceptThread;
};

struct ServerState {
    std::recursive_mutex lock;
    DWORD nextCookie = 1;
    std::map<DWORD, Registration*> registrations;
    LONG nextObjectId = 1;
    std::unordered_map<LONG, Export> exports;
    std::unordered_map<ExportKey, LONG, ExportKeyHash> exportIds;
    std::unordered_map<Token, Session, TokenHash> sessions;
    ComModule* module = nullptr;
    bool stopping = false;  // the lock count went to 0: no new objects
    ULONGLONG instance = 0;
    // The connection threads still running, and the descriptors of their connections while they
    // are open (a descriptor leaves the set before it is closed, so it is never another's).
    int connectionThreads = 0;
    std::unordered_set<int> connectionFds;
    std::condition_variable_any connectionsEnded;
};

// Never destroyed: connection threads may still run while the program exits.
ServerState& State() {
    static ServerState* state = [] {
        auto* s = new ServerState;
        RandomBytes(&s->instance, sizeof(s->instance));
        return s;
    }();
    return *state;
}

ComModule& DefaultModule() {
    static ComModule* module = new ComModule;
    return *module;
}

ComModule& Module(ServerState& s) { return s.module ? *s.module : DefaultModule(); }

Registration* FindRegistration(ServerState& s, REFCLSID clsid) {
    for (auto& [cookie, reg] : s.registrations)
        if (reg->clsid == clsid) return reg;
    return nullptr;
}

void ReleaseAll(std::vector<IUnknown*>& pointers) {
    for (IUnknown* p : pointers) p->Release();
    pointers.clear();
}

// Hands itf (which carries one reference, taken over here) out to the session as object `*id`.
HRESULT ExportInterface(const Token& token, void* itf, REFIID iid, const InterfaceMarshaller* m, LONG* id) {
    ServerState& s = State();
    IUnknown* extra = nullptr;  // a reference the table does not keep
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        auto sit = s.sessions.find(token);
        if (s.stopping || sit == s.sessions.end()) {
            extra = m->asUnknown(itf);  // not handed out: the host is ending
            hr = CO_E_SERVER_STOPPING;
        } else {
            auto known = s.exportIds.find(ExportKey{itf, iid});
            if (known != s.exportIds.end()) {
                *id = known->second;
                extra = m->asUnknown(itf);  // the table holds a reference already
            } else {
                *id = s.nextObjectId;
                s.nextObjectId = s.nextObjectId == 0x7FFFFFFF ? 1 : s.nextObjectId + 1;
                s.exports[*id] = Export{itf, iid, m, 0};
                s.exportIds[ExportKey{itf, iid}] = *id;
            }
            s.exports[*id].remoteRefs += 1;
            sit->second.refs[*id] += 1;
            Module(s).Lock();
        }
    }
    if (extra) extra->Release();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Requests

void ErrorReply(CArchive& reply, HRESULT hr) { reply << static_cast<LONG>(hr); }

void CreateObject(const Token& token, CArchive& in, CArchive& reply) {
    const CLSID clsid = LoadGuid(in);
    const IID iid = LoadGuid(in);
    if (!in.IsAtEnd()) throw MarshalError(RPC_E_INVALID_DATA);
    ServerState& s = State();
    IUnknown* classObject = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        if (s.stopping) return ErrorReply(reply, CO_E_SERVER_STOPPING);
        Registration* reg = FindRegistration(s, clsid);
        if (reg == nullptr || !(reg->context & CLSCTX_LOCAL_SERVER)) return ErrorReply(reply, REGDB_E_CLASSNOTREG);
        classObject = reg->classObject;
        classObject->AddRef();
    }
    CComPtr<IUnknown> holder;
    holder.Attach(classObject);
    const InterfaceMarshaller* m = FindInterface(iid);
    if (m == nullptr) return ErrorReply(reply, E_NOINTERFACE);
    CComPtr<IClassFactory> factory;
    HRESULT hr = classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) return ErrorReply(reply, FAILED(hr) ? hr : E_NOINTERFACE);
    void* itf = nullptr;
    try {
        hr = factory->CreateInstance(nullptr, iid, &itf);
    } catch (...) {
        hr = RPC_E_SERVERFAULT;
        itf = nullptr;
    }
    if (FAILED(hr)) return ErrorReply(reply, hr);
    if (itf == nullptr) return ErrorReply(reply, E_UNEXPECTED);
    LONG id = 0;
    hr = ExportInterface(token, itf, iid, m, &id);
    reply << static_cast<LONG>(hr);
    if (SUCCEEDED(hr)) reply << id;
}

// Looks up object `id` for a call on interface `iid` and takes a reference for the call's time.
HRESULT TakeObject(LONG id, REFIID iid, Export* out) {
    ServerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto e = s.exports.find(id);
    if (e == s.exports.end()) return RPC_E_INVALID_OBJECT;
    if (!(e->second.iid == iid)) return E_NOINTERFACE;
    *out = e->second;
    out->marshaller->asUnknown(out->itf)->AddRef();
    return S_OK;
}

void ObjectQueryInterface(const Token& token, const Export& object, CArchive& in, CArchive& reply) {
    const IID wanted = LoadGuid(in);
    if (!in.IsAtEnd()) throw MarshalError(RPC_E_INVALID_DATA);
    const InterfaceMarshaller* m = FindInterface(wanted);
    if (m == nullptr) return ErrorReply(reply, E_NOINTERFACE);
    void* itf = nullptr;
    HRESULT hr;
    try {
        hr = object.marshaller->asUnknown(object.itf)->QueryInterface(wanted, &itf);
    } catch (...) {
        hr = RPC_E_SERVERFAULT;
        itf = nullptr;
    }
    if (FAILED(hr)) return ErrorReply(reply, hr);
    if (itf == nullptr) return ErrorReply(reply, E_UNEXPECTED);
    LONG id = 0;
    hr = ExportInterface(token, itf, wanted, m, &id);
    reply << static_cast<LONG>(hr);
    if (SUCCEEDED(hr)) reply << id;
}

void ObjectRelease(const Token& token, LONG id, CArchive& in, CArchive& reply) {
    LONG count = 0;
    in >> count;
    if (!in.IsAtEnd() || count <= 0) throw MarshalError(RPC_E_INVALID_DATA);
    ServerState& s = State();
    std::vector<IUnknown*> toRelease;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        auto sit = s.sessions.find(token);
        if (sit == s.sessions.end() || sit->second.refs.find(id) == sit->second.refs.end()) {
            hr = RPC_E_INVALID_OBJECT;
        } else {
            // The pointer goes before the count drops, so that a host ending at 0 has nothing left.
            auto sref = sit->second.refs.find(id);
            if (count > sref->second) count = sref->second;
            auto e = s.exports.find(id);
            if (e != s.exports.end() && e->second.remoteRefs - count <= 0) {
                toRelease.push_back(e->second.marshaller->asUnknown(e->second.itf));
                s.exportIds.erase(ExportKey{e->second.itf, e->second.iid});
                s.exports.erase(e);
            } else if (e != s.exports.end()) {
                e->second.remoteRefs -= count;
            }
            sref->second -= count;
            if (sref->second == 0) sit->second.refs.erase(sref);
        }
    }
    ReleaseAll(toRelease);
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        for (LONG i = 0; i < count; ++i)
            if (Module(s).Unlock() == 0 && s.module != nullptr) s.stopping = true;
    }
    reply << static_cast<LONG>(hr);
}

// Runs one request of a connection whose session is `token`; the reply goes to `reply` (empty
// when it comes: the connection's archive, kept from request to request).
void Dispatch(const Token& token, const BYTE* frame, size_t size, CArchive& reply) {
    HRESULT failure = S_OK;
    try {
        CArchive in(frame, size);
        LONG objectId = 0, slot = 0;
        in >> objectId;
        const IID iid = LoadGuid(in);
        in >> slot;
        if (objectId == kHostObject) {
            if (slot == kCreate)
                CreateObject(token, in, reply);
            else
                ErrorReply(reply, RPC_S_PROCNUM_OUT_OF_RANGE_HR);
            return;
        }
        Export object;
        HRESULT hr = TakeObject(objectId, iid, &object);
        if (FAILED(hr)) return ErrorReply(reply, hr);
        IUnknown* unk = object.marshaller->asUnknown(object.itf);
        struct Hold {
            IUnknown* p;
            ~Hold() { p->Release(); }
        } hold{unk};
        if (slot == kQueryInterface) {
            ObjectQueryInterface(token, object, in, reply);
        } else if (slot == kRelease) {
            ObjectRelease(token, objectId, in, reply);
        } else if (slot == 1 || (slot > kRelease && slot < kFirstMethodSlot)) {
            ErrorReply(reply, E_NOTIMPL);  // AddRef travels as references; IDispatch is not offered
        } else if (!object.marshaller->stub(object.itf, slot, in, reply)) {
            reply.Clear();
            ErrorReply(reply, RPC_S_PROCNUM_OUT_OF_RANGE_HR);
        }
        return;
    } catch (const MarshalError& e) {
        failure = e.hr;
    } catch (const CArchiveException&) {
        failure = RPC_E_INVALID_DATA;
    } catch (const std::bad_alloc&) {
        failure = E_OUTOFMEMORY;
    }
    reply.Clear();  // a reply written half-way does not go out
    ErrorReply(reply, failure);
}

void CloseSessionConnection(const Token& token);

// The first frame of a connection: who is calling. False to close the connection.
bool Hello(Connection& connection, Token* token, Clock::duration limit) {
    if (connection.Receive(0, Clock::now() + limit) != ReadStatus::Ok) return false;
    ServerState& s = State();
    CArchive reply(32);
    bool ok = false;
    try {
        CArchive in(connection.frame(), connection.frameSize());
        LONG objectId = 0, slot = 0;
        DWORD magic = 0, version = 0;
        in >> objectId;
        LoadGuid(in);
        in >> slot >> magic >> version;
        in.Read(token->data(), token->size());
        if (objectId == kHostObject && slot == kHello && magic == kMagic && version == kVersion && in.IsAtEnd()) {
            reply << static_cast<LONG>(S_OK) << s.instance << static_cast<DWORD>(::getpid());
            ok = true;
        } else {
            reply << static_cast<LONG>(RPC_E_INVALID_DATA);
        }
    } catch (const CArchiveException&) {
        reply << static_cast<LONG>(RPC_E_INVALID_DATA);
    }
    if (ok) {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        s.sessions[*token].connections += 1;
    }
    if (SendFrame(connection.fd(), reply.GetData(), reply.GetLength(), Clock::now() + limit) != SendStatus::Ok) {
        if (ok) CloseSessionConnection(*token);
        return false;
    }
    return ok;
}

void CloseSessionConnection(const Token& token) {
    ServerState& s = State();
    std::vector<IUnknown*> toRelease;
    LONG unlocks = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        auto sit = s.sessions.find(token);
        if (sit == s.sessions.end()) return;
        if (--sit->second.connections > 0) return;
        // The client process has gone (or let go of everything): its references go with it.
        for (auto& [id, count] : sit->second.refs) {
            auto e = s.exports.find(id);
            if (e == s.exports.end()) continue;
            e->second.remoteRefs -= count;
            unlocks += count;
            if (e->second.remoteRefs <= 0) {
                toRelease.push_back(e->second.marshaller->asUnknown(e->second.itf));
                s.exportIds.erase(ExportKey{e->second.itf, e->second.iid});
                s.exports.erase(e);
            }
        }
        s.sessions.erase(sit);
    }
    ReleaseAll(toRelease);
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (LONG i = 0; i < unlocks; ++i)
        if (Module(s).Unlock() == 0 && s.module != nullptr) s.stopping = true;
}

bool PeerIsAllowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

// Takes the connection off the list of open ones, before its descriptor is closed.
void ForgetConnectionFd(int fd) {
    ServerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.connectionFds.erase(fd);
}

// Runs one connection; AcceptLoop has counted the thread and listed the descriptor.
void ServeConnection(int fd) {
    struct Counted {
        ~Counted() {
            ServerState& s = State();
            std::lock_guard<std::recursive_mutex> guard(s.lock);
            if (--s.connectionThreads == 0) s.connectionsEnded.notify_all();
        }
    } counted;
    Token token{};
    // A client that does not say who it is, or does not take a reply, within the call limit has
    // given up on the call (or is stopped): the connection goes, and the thread with it.
    const Clock::duration limit = CallLimit();
    {
        std::unique_ptr<Connection> connection;
        try {
            connection = std::make_unique<Connection>(fd);
        } catch (const std::bad_alloc&) {
            ForgetConnectionFd(fd);
            ::close(fd);
            return;
        }
        struct Listed {
            int fd;
            ~Listed() { ForgetConnectionFd(fd); }  // before the connection closes it
        } listed{fd};
        if (!PeerIsAllowed(fd) || !Hello(*connection, &token, limit)) return;
        try {
            // The reply archive is kept from request to request: a call allocates nothing here.
            CArchive reply(kFrameBuffer);
            for (;;) {
                // An idle connection waits for its next request as long as the client keeps it.
                if (connection->Receive(0, Clock::time_point::max()) != ReadStatus::Ok) break;
                Dispatch(token, connection->frame(), connection->frameSize(), reply);
                connection->DoneWithFrame();
                if (SendFrame(fd, reply.GetData(), reply.GetLength(), Clock::now() + limit) != SendStatus::Ok) break;
                reply.Clear(kFrameBuffer);
            }
        } catch (const std::bad_alloc&) {
            // No memory for the reply: the client sees the connection close.
        }
    }  // the connection closes before the session may end
    CloseSessionConnection(token);
}

void AcceptLoop(int listenFd) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ::usleep(10000);  // out of descriptors for a moment: let calls finish
                continue;
            }
            return;  // shut down by CoRevokeClassObject
        }
        ServerState& s = State();
        {
            std::lock_guard<std::recursive_mutex> guard(s.lock);
            s.connectionThreads += 1;
            s.connectionFds.insert(fd);
        }
        try {
            std::thread(ServeConnection, fd).detach();
        } catch (...) {
            {
                std::lock_guard<std::recursive_mutex> guard(s.lock);
                s.connectionFds.erase(fd);
                if (--s.connectionThreads == 0) s.connectionsEnded.notify_all();
            }
            ::close(fd);  // no thread: the client sees the connection close
        }
    }
}

// Makes the listening socket of a registration. S_OK, CO_E_OBJISREG or E_FAIL.
HRESULT Listen(Registration* reg) {
    EnsureDeviceFolder();
    const std::string folder = PlatformStateFolder();
    ::mkdir(folder.c_str(), 0700);
    const std::string name = "class-" + std::string(GuidToString(reg->clsid).GetString());
    reg->socketPath = folder + "/" + name;
    reg->lockFd = OpenLockFile(reg->socketPath + ".lock");
    if (reg->lockFd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return E_FAIL;
    }
    if (::flock(reg->lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(reg->lockFd);
        reg->lockFd = -1;
        return CO_E_OBJISREG;  // a live process offers the class
    }
    ::unlink(reg->socketPath.c_str());  // left behind by a host that died
    SocketAddress address(reg->socketPath);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!address.ok() || fd < 0 || ::bind(fd, address.addr(), address.length()) != 0 ||
        ::chmod(reg->socketPath.c_str(), 0600) != 0 || ::listen(fd, 128) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        if (fd >= 0) ::close(fd);
        ::unlink(reg->socketPath.c_str());
        ::close(reg->lockFd);
        reg->lockFd = -1;
        return E_FAIL;
    }
    reg->listenFd = fd;
    try {
        reg->acceptThread = std::thread(AcceptLoop, fd);
    } catch (...) {
        ::close(fd);
        reg->listenFd = -1;
        ::unlink(reg->socketPath.c_str());
        ::close(reg->lockFd);
        reg->lockFd = -1;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void StopListening(Registration* reg) {
    if (reg->listenFd < 0) return;
    ::shutdown(reg->listenFd, SHUT_RDWR);  // wakes the accept thread
    if (reg->acceptThread.joinable()) reg->acceptThread.join();
    ::unlink(reg->socketPath.c_str());
    ::close(reg->listenFd);
    reg->listenFd = -1;
    ::close(reg->lockFd);  // lets the next host register
    reg->lockFd = -1;
}

}  // namespace

namespace marshal::detail {
IUnknown* FindLocalClassObject(REFCLSID rclsid) {
    ServerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    Registration* reg = FindRegistration(s, rclsid);
    if (reg == nullptr || !(reg->context & CLSCTX_LOCAL_SERVER)) return nullptr;
    reg->classObject->AddRef();
    return reg->classObject;
}
}  // namespace marshal::detail

void SetLocalServerModule(ComModule* module) {
    ServerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.module = module;
}

ComModule& LocalServerModule() {
    ServerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return Module(s);
}

void ResumeLocalServer() {
    ServerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.stopping = false;
}

bool EndLocalServerConnections(DWORD milliseconds) {
    ServerState& s = State();
    std::unique_lock<std::recursive_mutex> guard(s.lock);
    for (int fd : s.connectionFds) ::shutdown(fd, SHUT_RDWR);  // wakes the thread's receive or send
    return s.connectionsEnded.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                       [&] { return s.connectionThreads == 0; });
}

std::string LocalServerSocketPath(REFCLSID clsid) {
    return PlatformStateFolder() + "/class-" + std::string(GuidToString(clsid).GetString());
}

}  // namespace platform

using namespace platform;

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister) {
    if (lpdwRegister != nullptr) *lpdwRegister = 0;
    if (pUnk == nullptr || lpdwRegister == nullptr) return E_INVALIDARG;
    if (flags != REGCLS_MULTIPLEUSE && flags != REGCLS_MULTI_SEPARATE) return E_INVALIDARG;
    if ((dwClsContext & ~(CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER)) != 0 || dwClsContext == 0) return E_INVALIDARG;
    if (!ComIsInitialized()) return CO_E_NOTINITIALIZED;
    ServerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (FindRegistration(s, rclsid) != nullptr) return CO_E_OBJISREG;
    auto* reg = new Registration;
    reg->clsid = rclsid;
    reg->context = dwClsContext;
    if (dwClsContext & CLSCTX_LOCAL_SERVER) {
        HRESULT hr = Listen(reg);
        if (FAILED(hr)) {
            delete reg;
            return hr;
        }
    }
    pUnk->AddRef();
    reg->classObject = pUnk;
    reg->cookie = s.nextCookie++;
    s.registrations[reg->cookie] = reg;
    *lpdwRegister = reg->cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    ServerState& s = State();
    Registration* reg = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        auto it = s.registrations.find(dwRegister);
        if (it == s.registrations.end()) return CO_E_OBJNOTREG;
        reg = it->second;
        s.registrations.erase(it);
    }
    StopListening(reg);
    reg->classObject->Release();
    delete reg;
    return S_OK;
}
