// Local servers: class objects registered for other processes, proxies and stubs, and the transport
// between them.
//
// A host program registers its class object with CoRegisterClassObject(CLSCTX_LOCAL_SERVER,
// REGCLS_MULTIPLEUSE). From then on it listens on a Unix-domain socket in the device's platform
// folder, "<device>/.platform/class-{CLSID}" (the folder is 0700, the socket 0600), and every
// client process that creates the class as a local server (CoCreateInstance with
// CLSCTX_LOCAL_SERVER, which ends in platform::CreateLocalServerObject) talks to the host's
// objects through proxies.
//
// Activation (CreateLocalServerObject): when no host of the class is listening, the program named
// under HKCR\CLSID\{clsid}\LocalServer32 is started (with "-Embedding") and the client waits up to
// 10 s for it to register; one client at a time starts a host (a lock file beside the socket), so
// concurrent clients share the one host. The host starts detached from the client (its standard
// streams on /dev/null, a session of its own: platform/runtime/process.h), since it may outlive it. Then
// the host's class object makes the object (IClassFactory::CreateInstance) and the client gets a
// proxy for the interface it asked for.
//
// Calls: a proxy call is one request frame (object id, IID, slot, the [in] arguments) and one reply
// frame (the HRESULT, the [out] arguments), each a 32-bit length and the archive encoding
// (platform/types/archive.h; platform/runtime/interface_desc.h says how each type travels). Each
// side sends a frame with one system call and, up to the size of the buffer each connection keeps,
// receives one with one; neither side allocates for the frames. A client process keeps a pool of
// connections per host and a call uses one of its own, so calls from several threads and several
// processes run in the host at the same time, each on the thread that serves its connection (the
// multithreaded apartment).
//
// References: a proxy counts its references locally and releases its remote reference when the
// last goes. The host keeps the remote references per client process; when a client process ends
// (or crashes) its connections close and its references are released. Each remote reference locks
// the host's module (SetLocalServerModule): when the last one goes, the module's last-unlock
// handler runs, which is how a host program learns that it should end, and from then on the host
// refuses new objects (CO_E_SERVER_STOPPING; a client then waits for that host to end and starts a
// new one).
//
// A host program, in outline:
//   CoInitializeEx(nullptr, COINIT_MULTITHREADED);
//   platform::ThisModule().SetLastUnlockHandler([&] { /* tell the main thread to end */ });
//   platform::SetLocalServerModule(&platform::ThisModule());
//   CoRegisterClassObject(CLSID_X, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
//   ... wait until told to end ...
//   CoRevokeClassObject(cookie);
// Its class object's LockServer locks the same module (platform::ClassFactory does), and an
// object it keeps for its whole life must not (platform::ComObjectNoLock), or the count never
// reaches 0. The handler runs on the thread that released the last reference, with the runtime's
// lock held: it should only signal (it may call CoRevokeClassObject, nothing that waits for
// another thread of the runtime).
//
// Interfaces: a proxy or stub exists for an interface whose description (platform/runtime/interface_desc.h)
// is linked into the process - the program itself, or a library it has loaded, includes the
// interface's header. Without it, activation and QueryInterface answer E_NOINTERFACE.
//
// Failure: when the host dies, a call in progress and every later call on its proxies fail with
// RPC_E_SERVER_DIED as soon as the connection breaks (the system closes a dead process's sockets);
// a call never waits for a host that has gone. A new activation then starts a new host.
//
// Call limit: a host can also neither answer nor die (stopped, or a component deadlocked inside a
// call). Every exchange with a host - a method, QueryInterface, a remote release, reaching the host
// and making the object at activation - is bounded by the device setting "CallLimitMs"
// (platform/device/settings.h; 300000 ms when unset, 50 .. 86400000). It is well above the longest wait a
// component takes inside one call (a lock wait of up to 60000 ms, then waits of its own of up to
// 90000 ms), so that only a host that is really stuck reaches it. A call past the limit fails with
// RPC_E_TIMEOUT (an activation with CO_E_SERVER_EXEC_FAILURE). The client then gives that host up:
// its connections close (so a late answer can never be taken for the answer of another call), calls
// in progress on it return, and every later call through any of its proxies fails at once with
// RPC_E_DISCONNECTED, until a new activation reaches the host again (or starts a new one). The
// limit is read at each activation; the proxies of a host use the one read last. The host side
// drops a connection whose client does not greet it or take a reply within the limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/types/archive.h"
#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

#ifndef CO_E_OBJISREG
#define CO_E_OBJISREG ((HRESULT)0x800401FC)
#endif
#ifndef RPC_E_INVALID_DATA
#define RPC_E_INVALID_DATA ((HRESULT)0x8001000F)
#endif
#ifndef RPC_E_SERVERFAULT
#define RPC_E_SERVERFAULT ((HRESULT)0x80010105)
#endif
#ifndef RPC_E_INVALID_OBJECT
#define RPC_E_INVALID_OBJECT ((HRESULT)0x80010114)
#endif
#ifndef RPC_S_PROCNUM_OUT_OF_RANGE_HR
// The method slot is not one of the interface's (a client built with another description).
#define RPC_S_PROCNUM_OUT_OF_RANGE_HR ((HRESULT)0x800706D1)
#endif

// Makes the class object pUnk available. With CLSCTX_LOCAL_SERVER it is offered to other
// processes (flags REGCLS_MULTIPLEUSE or REGCLS_MULTI_SEPARATE: every activation uses it); a
// CLSCTX_LOCAL_SERVER activation in the registering process itself gets it directly. The object
// must answer IClassFactory. *lpdwRegister receives the cookie for CoRevokeClassObject.
// E_INVALIDARG (NULL arguments, other flags or contexts), CO_E_NOTINITIALIZED, CO_E_OBJISREG
// (another running process, or this one, has registered the class), E_FAIL when the socket cannot
// be made (the reason goes to GetLastError()).
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
// Stops offering the class object (new activations no longer reach this process; objects already
// handed out keep working) and releases it. CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD dwRegister);

namespace platform {

// The module whose lock count the remote references of this process's objects lock (the host
// program's own: SetLocalServerModule(&platform::ThisModule()) from the program). When a remote
// release brings its count to 0, the module's last-unlock handler runs (on the thread that
// released) and the process refuses new objects from then on. Unset, the references lock
// LocalServerModule(), a module of the runtime's own, and nothing is refused.
void SetLocalServerModule(ComModule* module);
ComModule& LocalServerModule();

// Undoes the refusal of new objects after the count went to 0 (a host that keeps serving).
void ResumeLocalServer();

// Ends the connections of other processes that are still open to this one (idle ones of clients
// that let go of their objects, one accepted just before the class was revoked) and waits up to
// `milliseconds` for their threads to finish. A host program calls it once it has revoked its
// classes and before it returns, so that no connection thread runs while the program's statics are
// destroyed. True when every connection thread has ended.
bool EndLocalServerConnections(DWORD milliseconds);

// The exit code of a host program that found its class offered by another live process
// (CoRegisterClassObject gave CO_E_OBJISREG). An activation that started it takes this as a host
// still ending: that one stops taking connections a moment before it lets go of the class, so the
// activation starts the next host again until one registers or its start limit passes.
constexpr int kHostExitClassOffered = 3;

// How long an activation waits for a host to start and register: the device setting
// "HostStartLimitMs" (10000 ms when it is not set or out of range), read at each activation. A
// process may set its own limit instead (tests shorten it); 0 goes back to the setting.
void SetLocalServerStartTimeout(DWORD milliseconds);

// Bounds every proxy call the calling thread makes while the scope lives more tightly than the
// device's call limit: a call whose reply has not come within `milliseconds` ends with
// RPC_E_TIMEOUT, and the host is then given up as after any call past the limit (later calls on its
// proxies fail with RPC_E_DISCONNECTED; a new activation connects afresh). Scopes nest; the previous
// bound comes back when a scope ends. INFINITE (the default) leaves the device's call limit alone.
class CallTimeoutScope {
public:
    explicit CallTimeoutScope(DWORD milliseconds);
    ~CallTimeoutScope();
    CallTimeoutScope(const CallTimeoutScope&) = delete;
    CallTimeoutScope& operator=(const CallTimeoutScope&) = delete;

private:
    DWORD m_previous;
};

// The socket path of a class's local server in the current device folder.
std::string LocalServerSocketPath(REFCLSID clsid);

namespace marshal {

// A failure that ends a call with the HRESULT it carries.
struct MarshalError {
    explicit MarshalError(HRESULT h) : hr(h) {}
    HRESULT hr;
};

// The wire forms of BSTR and VARIANT (platform/runtime/interface_desc.h). A BSTR is a presence byte and,
// when not NULL, the archive's UTF-16 string form (embedded zeros kept). A VARIANT is its type word
// and the value; arrays carry their dimensions with lower bounds and every element, BSTR and
// VARIANT elements included. Storing a VARIANT that cannot travel (interface pointers, by-reference
// values, unknown types) throws MarshalError(DISP_E_BADVARTYPE); loading malformed data throws
// CArchiveException and leaves the VARIANT VT_EMPTY.
void StoreWireBstr(CArchive& ar, BSTR value);
BSTR LoadWireBstr(CArchive& ar);
void StoreWireVariant(CArchive& ar, const VARIANT* value);
void LoadWireVariant(CArchive& ar, VARIANT* value);
// A presence byte: 0 or 1, anything else is malformed.
bool LoadPresence(CArchive& ar);

class Endpoint;  // the connections of this process to one running host
namespace detail {
class Connection;
}

// The reply of a call. When valid, data and size are its [out] part (what follows the HRESULT),
// read in place from the connection's buffer: the connection stays with the call until the
// ReplyBuffer goes, and then serves the next call.
class ReplyBuffer {
public:
    ReplyBuffer();
    ~ReplyBuffer();
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;

    const BYTE* data = nullptr;
    size_t size = 0;
    bool valid = false;

private:
    friend class Endpoint;
    Endpoint* m_endpoint = nullptr;
    std::unique_ptr<detail::Connection> m_connection;
};

// The request of a proxy call, written into an archive that the calling thread keeps from call to
// call, so that a call allocates nothing for it (a request begun while another of the same thread
// is being written gets an archive of its own).
class CallRequest {
public:
    CallRequest();
    ~CallRequest();
    CallRequest(const CallRequest&) = delete;
    CallRequest& operator=(const CallRequest&) = delete;
    CArchive& archive() { return *m_archive; }

private:
    CArchive* m_archive;
    bool m_own;
};

// What every generated proxy holds: its host, the object id there, the interface, its count.
class ProxyCore {
public:
    ProxyCore(std::shared_ptr<Endpoint> endpoint, LONG objectId, REFIID iid);
    ProxyCore(ProxyCore&& other) noexcept;
    ProxyCore(const ProxyCore&) = delete;
    ProxyCore& operator=(const ProxyCore&) = delete;
    ProxyCore& operator=(ProxyCore&&) = delete;
    ~ProxyCore();  // releases the remote reference

    ULONG AddRef();
    ULONG Release();  // the new count; the proxy deletes itself at 0
    // Another interface of the remote object: a new proxy for it.
    HRESULT QueryInterface(REFIID riid, void** ppv);
    HRESULT GetTypeInfoCount(UINT* pctinfo);
    HRESULT GetTypeInfo(ITypeInfo** ppTInfo);

    // Writes the request header; Invoke sends the request and waits for the reply. Invoke returns
    // the method's HRESULT with reply->valid set, or the failure of the call itself
    // (RPC_E_SERVER_DIED, RPC_E_INVALID_DATA, ...) with reply->valid false.
    void BeginRequest(CArchive& request, int slot);
    HRESULT Invoke(CArchive& request, ReplyBuffer* reply);

    LONG objectId() const { return m_objectId; }

private:
    std::shared_ptr<Endpoint> m_endpoint;
    LONG m_objectId;
    IID m_iid;
    std::atomic<ULONG> m_refs{1};
};

// What the description of one interface registers (platform/runtime/interface_desc.h does it).
struct InterfaceMarshaller {
    IID iid;
    const char* name;
    int slotEnd;                                   // one past the last method's slot
    IUnknown* (*asUnknown)(void* itf);             // the interface pointer as IUnknown
    // Runs method `slot` on the object from a request; false for a slot the interface lacks.
    bool (*stub)(void* itf, int slot, CArchive& request, CArchive& reply);
    void* (*makeProxy)(ProxyCore&& core);          // a new proxy (one reference) as the interface
};

// Registers an interface's marshalling (the first registration of an IID stays; the module that
// provides it stays loaded). Always true, so that it can initialise a variable.
bool RegisterInterface(const InterfaceMarshaller& marshaller);
// The marshalling of an interface, NULL when no description of it is linked in.
const InterfaceMarshaller* FindInterface(REFIID iid);

}  // namespace marshal
}  // namespace platform
