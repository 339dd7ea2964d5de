// The wire forms of the values that cross a process, the table of interface descriptions, and
// the socket and frame helpers of the local-server transport.
#include "platform/runtime/marshal.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <new>
#include <unordered_map>

#include "platform/runtime/marshal_internal.h"
#include "platform/device/settings.h"

namespace platform::marshal {

namespace {

// Arrays and VARIANTs inside arrays nest; deeper than this is refused as malformed.
constexpr int kMaxVariantDepth = 16;
// Dimensions of an array (SafeArrayCreate takes more, nothing the logger sends comes near).
constexpr LONG kMaxDims = 64;

[[noreturn]] void BadType() { throw MarshalError(DISP_E_BADVARTYPE); }

// Size of a fixed-size scalar of type vt, 0 for the types that are not fixed-size values.
size_t ScalarSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        return 8;
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    default:
        return 0;
    }
}

void StoreVariantAt(CArchive& ar, const VARIANT* v, int depth);
void LoadVariantAt(CArchive& ar, VARIANT* v, int depth);

void StoreArray(CArchive& ar, VARTYPE elementType, SAFEARRAY* psa, int depth) {
    ar << static_cast<BYTE>(psa != nullptr);
    if (psa == nullptr) return;
    VARTYPE actual = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &actual)) || actual != elementType) BadType();
    const UINT dims = SafeArrayGetDim(psa);
    if (dims == 0 || dims > static_cast<UINT>(kMaxDims)) BadType();
    ar << static_cast<LONG>(dims);
    for (UINT d = 1; d <= dims; ++d) {
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(psa, d, &lower);
        SafeArrayGetUBound(psa, d, &upper);
        ar << static_cast<LONG>(static_cast<LONGLONG>(upper) - lower + 1) << lower;
    }
    const ULONG count = SafeArrayGetElementCount(psa);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &data))) BadType();
    struct Unaccess {
        SAFEARRAY* psa;
        ~Unaccess() { SafeArrayUnaccessData(psa); }
    } unaccess{psa};
    if (elementType == VT_BSTR) {
        BSTR* items = static_cast<BSTR*>(data);
        for (ULONG i = 0; i < count; ++i) StoreWireBstr(ar, items[i]);
    } else if (elementType == VT_VARIANT) {
        VARIANT* items = static_cast<VARIANT*>(data);
        for (ULONG i = 0; i < count; ++i) StoreVariantAt(ar, &items[i], depth + 1);
    } else {
        const size_t size = ScalarSize(elementType);
        if (size == 0 || size != SafeArrayGetElemsize(psa)) BadType();
        ar.Write(data, size * count);
    }
}

SAFEARRAY* LoadArray(CArchive& ar, VARTYPE elementType, int depth) {
    if (!LoadPresence(ar)) return nullptr;
    LONG dims = 0;
    ar >> dims;
    if (dims <= 0 || dims > kMaxDims) CArchive::ThrowMalformed("marshal: bad array dimension count");
    ar.CheckCount(dims, 2 * sizeof(LONG));
    std::vector<SAFEARRAYBOUND> bounds(static_cast<size_t>(dims));
    ULONGLONG total = 1;
    for (auto& b : bounds) {
        LONG count = 0, lower = 0;
        ar >> count >> lower;
        if (count < 0) CArchive::ThrowMalformed("marshal: negative array element count");
        b.cElements = static_cast<ULONG>(count);
        b.lLbound = lower;
        total *= static_cast<ULONGLONG>(count);
        if (total > 0x7FFFFFFFull) CArchive::ThrowMalformed("marshal: array too large");
    }
    // Each element needs at least this much of what remains, so a damaged count cannot make us
    // allocate more than the frame could describe.
    size_t minEach = elementType == VT_BSTR ? 1 : elementType == VT_VARIANT ? 2 : ScalarSize(elementType);
    if (minEach == 0) CArchive::ThrowMalformed("marshal: bad array element type");
    ar.CheckCount(static_cast<LONGLONG>(total), minEach);
    SAFEARRAY* psa = SafeArrayCreate(elementType, static_cast<UINT>(dims), bounds.data());
    if (psa == nullptr) {
        if (total == 0) CArchive::ThrowMalformed("marshal: array cannot be made");
        throw std::bad_alloc();
    }
    try {
        if (SafeArrayGetElementCount(psa) != total) CArchive::ThrowMalformed("marshal: array shape");
        void* data = psa->pvData;
        if (elementType == VT_BSTR) {
            BSTR* items = static_cast<BSTR*>(data);
            for (ULONGLONG i = 0; i < total; ++i) items[i] = LoadWireBstr(ar);
        } else if (elementType == VT_VARIANT) {
            VARIANT* items = static_cast<VARIANT*>(data);
            for (ULONGLONG i = 0; i < total; ++i) LoadVariantAt(ar, &items[i], depth + 1);
        } else {
            if (SafeArrayGetElemsize(psa) != minEach) CArchive::ThrowMalformed("marshal: array element size");
            ar.Read(data, minEach * total);
        }
    } catch (...) {
        SafeArrayDestroy(psa);
        throw;
    }
    return psa;
}

void StoreVariantAt(CArchive& ar, const VARIANT* v, int depth) {
    if (depth > kMaxVariantDepth) BadType();
    const VARTYPE vt = v->vt;
    if (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) BadType();
    if (vt & VT_ARRAY) {
        const VARTYPE element = vt & VT_TYPEMASK;
        if (element != VT_BSTR && element != VT_VARIANT && ScalarSize(element) == 0) BadType();
        ar << static_cast<WORD>(vt);
        StoreArray(ar, element, v->parray, depth);
        return;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        ar << static_cast<WORD>(vt);
        return;
    case VT_BSTR:
        ar << static_cast<WORD>(vt);
        StoreWireBstr(ar, v->bstrVal);
        return;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // Interface pointers do not cross a process; an empty one is just the type.
        if (v->punkVal != nullptr) BadType();
        ar << static_cast<WORD>(vt);
        return;
    default:
        break;
    }
    const size_t size = ScalarSize(vt);
    if (size == 0) BadType();
    ar << static_cast<WORD>(vt);
    ar.Write(vt == VT_DECIMAL ? static_cast<const void*>(&v->decVal) : static_cast<const void*>(&v->llVal), size);
}

void LoadVariantAt(CArchive& ar, VARIANT* v, int depth) {
    if (depth > kMaxVariantDepth) CArchive::ThrowMalformed("marshal: VARIANTs nested too deep");
    VariantClear(v);
    WORD vt = 0;
    ar >> vt;
    if (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) CArchive::ThrowMalformed("marshal: bad VARIANT type");
    if (vt & VT_ARRAY) {
        const VARTYPE element = vt & VT_TYPEMASK;
        if (element != VT_BSTR && element != VT_VARIANT && ScalarSize(element) == 0)
            CArchive::ThrowMalformed("marshal: bad array element type");
        SAFEARRAY* psa = LoadArray(ar, element, depth);
        v->parray = psa;
        v->vt = vt;
        return;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        v->vt = vt;
        return;
    case VT_BSTR:
        v->bstrVal = LoadWireBstr(ar);
        v->vt = VT_BSTR;
        return;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        v->punkVal = nullptr;
        v->vt = vt;
        return;
    default:
        break;
    }
    const size_t size = ScalarSize(vt);
    if (size == 0) CArchive::ThrowMalformed("marshal: bad VARIANT type");
    VARIANT tmp;
    std::memset(static_cast<void*>(&tmp), 0, sizeof(tmp));
    ar.Read(vt == VT_DECIMAL ? static_cast<void*>(&tmp.decVal) : static_cast<void*>(&tmp.llVal), size);
    tmp.vt = vt;
    std::memcpy(static_cast<void*>(v), &tmp, sizeof(VARIANT));
}

}  // namespace

bool LoadPresence(CArchive& ar) {
    BYTE b = 0;
    ar >> b;
    if (b > 1) CArchive::ThrowMalformed("marshal: bad presence byte");
    return b != 0;
}

void StoreWireBstr(CArchive& ar, BSTR value) {
    ar << static_cast<BYTE>(value != nullptr);
    if (value != nullptr) ar.WriteUtf16String(value, SysStringLen(value));
}

BSTR LoadWireBstr(CArchive& ar) {
    if (!LoadPresence(ar)) return nullptr;
    std::u16string s = ar.ReadUtf16String();
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (b == nullptr) throw std::bad_alloc();
    return b;
}

void StoreWireVariant(CArchive& ar, const VARIANT* value) {
    if (value == nullptr) BadType();
    StoreVariantAt(ar, value, 0);
}

void LoadWireVariant(CArchive& ar, VARIANT* value) {
    try {
        LoadVariantAt(ar, value, 0);
    } catch (...) {
        VariantClear(value);
        VariantInit(value);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// The table of interface descriptions

namespace {

// The two interfaces the runtime knows itself: IUnknown and IDispatch (the latter's methods are
// answered E_NOTIMPL, as the components do).
class UnknownProxy final : public IUnknown {
public:
    explicit UnknownProxy(ProxyCore&& core) : m_core(std::move(core)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_core.QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return m_core.AddRef(); }
    ULONG Release() override {
        ULONG n = m_core.Release();
        if (n == 0) delete this;
        return n;
    }

private:
    ~UnknownProxy() = default;
    ProxyCore m_core;
};

class DispatchProxy final : public IDispatch {
public:
    explicit DispatchProxy(ProxyCore&& core) : m_core(std::move(core)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return m_core.QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return m_core.AddRef(); }
    ULONG Release() override {
        ULONG n = m_core.Release();
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return m_core.GetTypeInfoCount(pctinfo); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override { return m_core.GetTypeInfo(ppTInfo); }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

private:
    ~DispatchProxy() = default;
    ProxyCore m_core;
};

bool NoStub(void*, int, CArchive&, CArchive&) { return false; }

struct InterfaceTable {
    std::mutex lock;
    std::unordered_map<GUID, InterfaceMarshaller, GuidHash> byIid;
    // Stubs of registered interfaces whose libraries are not pinned yet (see RegisterInterface).
    std::vector<const void*> toPin;
};

InterfaceTable& Table() {
    // Never destroyed: threads of a host may still look interfaces up while the program exits.
    static InterfaceTable* table = [] {
        auto* t = new InterfaceTable;
        t->byIid.emplace(IID_IUnknown,
                         InterfaceMarshaller{IID_IUnknown, "IUnknown", 3,
                                             [](void* p) { return static_cast<IUnknown*>(p); }, &NoStub,
                                             [](ProxyCore&& c) -> void* {
                                                 return static_cast<IUnknown*>(new UnknownProxy(std::move(c)));
                                             }});
        t->byIid.emplace(IID_IDispatch,
                         InterfaceMarshaller{IID_IDispatch, "IDispatch", 7,
                                             [](void* p) -> IUnknown* { return static_cast<IDispatch*>(p); },
                                             &NoStub, [](ProxyCore&& c) -> void* {
                                                 return static_cast<IDispatch*>(new DispatchProxy(std::move(c)));
                                             }});
        return t;
    }();
    return *table;
}

// Keeps the shared library that holds `address` loaded for good: the table points into it.
void PinModuleOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return;
    // The main program cannot be unloaded; dlopen of its name would not find it anyway.
    void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle != nullptr) ::dlclose(handle);  // RTLD_NODELETE stays in force
}

}  // namespace

// Registration runs from the static initialisers of the libraries that describe interfaces, while
// the program (or a component library) is still being loaded: a dlopen there could start the
// initialisers of a library the description resolved into before its own turn (the same inline
// description lives in several libraries), and those would meet the registration under way. So
// the libraries are pinned at the first lookup, when loading is over.
bool RegisterInterface(const InterfaceMarshaller& marshaller) {
    InterfaceTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.byIid.emplace(marshaller.iid, marshaller).second)
        t.toPin.push_back(reinterpret_cast<const void*>(marshaller.stub));
    return true;
}

const InterfaceMarshaller* FindInterface(REFIID iid) {
    InterfaceTable& t = Table();
    std::vector<const void*> pins;
    const InterfaceMarshaller* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        pins.swap(t.toPin);
        auto it = t.byIid.find(iid);
        found = it == t.byIid.end() ? nullptr : &it->second;  // entries are never removed
    }
    // Outside the lock: a library's initialisers may register interfaces of their own.
    for (const void* stub : pins) PinModuleOf(stub);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Transport helpers

namespace detail {

void StoreGuid(CArchive& ar, const GUID& g) {
    ar << g.Data1 << g.Data2 << g.Data3;
    ar.Write(g.Data4, sizeof(g.Data4));
}

GUID LoadGuid(CArchive& ar) {
    GUID g{};
    ar >> g.Data1 >> g.Data2 >> g.Data3;
    ar.Read(g.Data4, sizeof(g.Data4));
    return g;
}

void RandomBytes(void* p, size_t n) {
    BYTE* out = static_cast<BYTE*>(p);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::getrandom(out + done, n - done, 0);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (done == n) return;
    // No kernel generator: mix the time, the process id and a counter.
    static std::atomic<ULONGLONG> counter{0};
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ULONGLONG x = static_cast<ULONGLONG>(ts.tv_nsec) ^ (static_cast<ULONGLONG>(ts.tv_sec) << 30) ^
                  (static_cast<ULONGLONG>(::getpid()) << 48) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
    for (size_t i = done; i < n; ++i) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        out[i] = static_cast<BYTE>(x);
    }
}

SocketAddress::SocketAddress(const std::string& path) {
    m_addr.sun_family = AF_UNIX;
    if (path.size() < sizeof(m_addr.sun_path)) {
        std::memcpy(m_addr.sun_path, path.c_str(), path.size() + 1);
        m_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        m_ok = true;
        return;
    }
    // Too long for the address: go through a descriptor of the folder.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    m_dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) return;
    char shortPath[sizeof(m_addr.sun_path) + 1];
    int n = std::snprintf(shortPath, sizeof(shortPath), "/proc/self/fd/%d/%s", m_dirFd, name.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(m_addr.sun_path)) return;
    std::memcpy(m_addr.sun_path, shortPath, static_cast<size_t>(n) + 1);
    m_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(n) + 1);
    m_ok = true;
}

SocketAddress::~SocketAddress() {
    if (m_dirFd >= 0) ::close(m_dirFd);
}

namespace {

enum class WaitResult { Ready, TimedOut, Failed };

// Waits until fd is ready for `events`, at most until the deadline.
WaitResult WaitReady(int fd, short events, Clock::time_point deadline) {
    int waitMs = -1;
    if (deadline != Clock::time_point::max()) {
        const auto now = Clock::now();
        if (now >= deadline) return WaitResult::TimedOut;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        waitMs = static_cast<int>(std::min<long long>(left, 1000));
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0 && errno != EINTR) return WaitResult::Failed;
    return WaitResult::Ready;  // the caller tries again (and sees the deadline when it has passed)
}

// How long a receive waits before it looks whether its peer process still exists.
constexpr Clock::duration kPeerCheckStep = std::chrono::seconds(1);
// How far a receive time-out already set may exceed the wait wanted before it is set anew.
constexpr Clock::duration kWaitSlack = std::chrono::milliseconds(2);

size_t FrameLength(const BYTE* p) {
    return static_cast<size_t>(p[0]) | (static_cast<size_t>(p[1]) << 8) | (static_cast<size_t>(p[2]) << 16) |
           (static_cast<size_t>(p[3]) << 24);
}

}  // namespace

SendStatus SendFrame(int fd, const BYTE* payload, size_t size, Clock::time_point deadline) {
    if (size > kMaxFrame) return SendStatus::Broken;
    BYTE header[4] = {static_cast<BYTE>(size), static_cast<BYTE>(size >> 8), static_cast<BYTE>(size >> 16),
                      static_cast<BYTE>(size >> 24)};
    iovec iov[2] = {{header, sizeof(header)}, {const_cast<BYTE*>(payload), size}};
    int first = 0;
    while (first < 2) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = static_cast<size_t>(2 - first);
        ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket is full: the peer has not read yet. Wait for room, not past the deadline.
                const WaitResult w = WaitReady(fd, POLLOUT, deadline);
                if (w == WaitResult::TimedOut) return SendStatus::TimedOut;
                if (w == WaitResult::Failed) return SendStatus::Broken;
                continue;
            }
            return SendStatus::Broken;
        }
        size_t left = static_cast<size_t>(sent);
        while (first < 2 && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < 2) {
            iov[first].iov_base = static_cast<BYTE*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return SendStatus::Ok;
}

Connection::Connection(int fd) : m_fd(fd), m_buffer(new BYTE[kFrameBuffer]) {}

Connection::~Connection() {
    if (m_fd >= 0) ::close(m_fd);
}

void Connection::SetReceiveWait(Clock::duration wait) {
    const Clock::duration none{0};
    if (wait == m_wait) return;
    // A time-out a little longer than wanted, or not much shorter, does: a call made every time
    // with about the same bound sets it once.
    if (wait != none && m_wait != none && m_wait <= wait + kWaitSlack && m_wait * 2 >= wait) return;
    timeval tv{};
    if (wait != none) {
        const auto us = std::max<long long>(1, std::chrono::ceil<std::chrono::microseconds>(wait).count());
        tv.tv_sec = static_cast<time_t>(us / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0) m_wait = wait;
}

ReadStatus Connection::ReceiveSome(BYTE* p, size_t n, bool started, pid_t peer, Clock::time_point deadline,
                                   size_t* got) {
    const bool bounded = deadline != Clock::time_point::max();
    for (;;) {
        // The wait: up to the deadline, and with a peer a second at most, so that a peer that has
        // gone while something else keeps its end of the socket open is noticed.
        Clock::duration wait{0};
        bool expired = false;
        if (bounded) {
            wait = deadline - Clock::now();
            expired = wait <= Clock::duration::zero();
        }
        if (peer != 0 && (!bounded || wait > kPeerCheckStep)) wait = kPeerCheckStep;
        if (!expired) SetReceiveWait(wait);
        const ssize_t r = ::recv(m_fd, p, n, expired ? MSG_DONTWAIT : 0);
        if (r > 0) {
            *got = static_cast<size_t>(r);
            return ReadStatus::Ok;
        }
        if (r == 0) return started ? ReadStatus::Broken : ReadStatus::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadStatus::Broken;
        if (expired) return ReadStatus::TimedOut;
        // Normally a peer that dies is noticed at once (the system closes its sockets); a socket
        // that some other process keeps open is caught here, a second at most after the death.
        if (peer != 0 && ProcessGone(peer)) return ReadStatus::PeerGone;
    }
}

ReadStatus Connection::Receive(pid_t peer, Clock::time_point deadline) {
    DoneWithFrame();
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_begin > 0) {
        // Bytes of the next frame came with the last one: they go to the front.
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    size_t got = 0;
    while (m_end < 4) {
        const ReadStatus s = ReceiveSome(m_buffer.get() + m_end, kFrameBuffer - m_end, m_end > 0, peer, deadline, &got);
        if (s != ReadStatus::Ok) return s;
        m_end += got;
    }
    const size_t size = FrameLength(m_buffer.get());
    if (size > kMaxFrame) return ReadStatus::TooLarge;
    if (size <= kFrameBuffer - 4) {
        while (m_end < 4 + size) {
            const ReadStatus s = ReceiveSome(m_buffer.get() + m_end, kFrameBuffer - m_end, true, peer, deadline, &got);
            if (s != ReadStatus::Ok) return s;
            m_end += got;
        }
        m_frame = m_buffer.get() + 4;
        m_frameSize = size;
        m_begin = 4 + size;
        return ReadStatus::Ok;
    }
    // Larger than the buffer: memory of its own for this frame, read up to the frame's end only.
    m_large.reset(new (std::nothrow) BYTE[size]);
    if (!m_large) return ReadStatus::Broken;
    size_t have = m_end - 4;  // less than size: the buffer is smaller than the frame
    std::memcpy(m_large.get(), m_buffer.get() + 4, have);
    m_begin = m_end = 0;
    while (have < size) {
        const ReadStatus s = ReceiveSome(m_large.get() + have, size - have, true, peer, deadline, &got);
        if (s != ReadStatus::Ok) return s;
        have += got;
    }
    m_frame = m_large.get();
    m_frameSize = size;
    return ReadStatus::Ok;
}

bool ProcessGone(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A zombie still answers kill: look at its state ("pid (name) S ...").
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return errno == ENOENT;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr || close[1] != ' ') return false;
    const char state = close[2];
    return state == 'Z' || state == 'X' || state == 'x';
}

std::chrono::milliseconds HostStartLimit() {
    return std::chrono::milliseconds(DeviceSettingNumber("HostStartLimitMs", 10000, 100, 86400000));
}

std::chrono::milliseconds CallLimit() {
    return std::chrono::milliseconds(
        DeviceSettingNumber("CallLimitMs", kDefaultCallLimitMs, kMinCallLimitMs, kMaxCallLimitMs));
}

int OpenLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd;
}

}  // namespace detail
}  // namespace platform::marshal
