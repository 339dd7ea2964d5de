// The component runtime: GUIDs, the base interfaces, result codes and object creation.
//
// Components are C++ objects behind abstract interfaces whose methods keep the slot order of their
// type libraries. Every interface derives from IUnknown (QueryInterface, AddRef, Release); the
// components' dual interfaces derive from IDispatch, whose four methods the components answer with
// E_NOTIMPL (clients always call through the interface itself).
//
// Creation works as the logger's code expects:
// - CLSIDFromProgID reads HKEY_CLASSES_ROOT\<ProgID>\CLSID (following CurVer when the ProgID has no
//   CLSID of its own) from the device's registry (platform/runtime/registry.h).
// - CoCreateInstance / CoGetClassObject with CLSCTX_INPROC_SERVER load the shared library named under
//   HKCR\CLSID\{clsid}\InprocServer32 (dlopen) and ask its DllGetClassObject for the class object
//   (platform/runtime/comserver.h). Each CreateInstance makes a new object. Libraries stay loaded for the
//   life of the process.
// - CLSCTX_LOCAL_SERVER hands the request to platform::CreateLocalServerObject (platform/runtime/comserver.h),
//   which reaches the host program named under LocalServer32. When a context has both, the in-process
//   server is tried first and the local server only when the class has no in-process server.
//
// Apartments: every thread is treated as a member of the one multithreaded apartment. CoInitializeEx
// counts per thread; creation needs the calling thread, or at least one thread of the process, to
// have joined (else CO_E_NOTINITIALIZED), as with the implicit multithreaded apartment.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

// ---------------------------------------------------------------------------------------------
// GUIDs

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b ? TRUE : FALSE; }
inline BOOL InlineIsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

namespace platform {

namespace detail {
constexpr int GuidHexDigit(char c) {
    return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces; false when malformed.
constexpr bool ParseGuidText(const char* s, size_t n, GUID* out) {
    if (n == 38) {
        if (s[0] != '{' || s[37] != '}') return false;
        ++s;
        n = 36;
    }
    if (n != 36) return false;
    unsigned long long fields[5] = {0, 0, 0, 0, 0};
    const int widths[5] = {8, 4, 4, 4, 12};
    size_t pos = 0;
    for (int f = 0; f < 5; ++f) {
        if (f > 0) {
            if (s[pos] != '-') return false;
            ++pos;
        }
        for (int i = 0; i < widths[f]; ++i, ++pos) {
            int d = GuidHexDigit(s[pos]);
            if (d < 0) return false;
            fields[f] = fields[f] * 16 + static_cast<unsigned>(d);
        }
    }
    GUID g{};
    g.Data1 = static_cast<DWORD>(fields[0]);
    g.Data2 = static_cast<WORD>(fields[1]);
    g.Data3 = static_cast<WORD>(fields[2]);
    g.Data4[0] = static_cast<BYTE>(fields[3] >> 8);
    g.Data4[1] = static_cast<BYTE>(fields[3]);
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(fields[4] >> (8 * (5 - i)));
    *out = g;
    return true;
}
}  // namespace detail

// A GUID from its text at compile time: GuidLiteral("{315F25F8-7CB0-4D7E-A748-354A2839D789}").
// A malformed text does not compile.
template <size_t N>
consteval GUID GuidLiteral(const char (&text)[N]) {
    GUID g{};
    if (!detail::ParseGuidText(text, N - 1, &g)) throw "malformed GUID literal";
    return g;
}

// Text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case), and back (braces optional,
// either case). GuidFromString leaves *out alone and returns false for malformed text.
CString GuidToString(REFGUID guid);
bool GuidFromString(const CString& text, GUID* out);

// For unordered containers keyed by GUID.
struct GuidHash {
    size_t operator()(const GUID& g) const noexcept;
};

// The IID of an interface type; every interface declares it with KELP_DECLARE_IID.
template <class I>
struct InterfaceTraits;
template <class I>
constexpr const IID& IidOf() {
    return InterfaceTraits<I>::iid;
}

}  // namespace platform

// Declares the IID of interface I (at namespace scope, outside any namespace):
//   KELP_DECLARE_IID(ILayoutManager, "{315F25F8-7CB0-4D7E-A748-354A2839D789}")
// also defines the constant IID_<I>.
#define KELP_DECLARE_IID(I, text)                                       \
    inline constexpr IID IID_##I = ::platform::GuidLiteral(text);       \
    template <>                                                         \
    struct platform::InterfaceTraits<I> {                               \
        static constexpr IID iid = ::platform::GuidLiteral(text);       \
    }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// "{...}" (38 characters, braces required) to a CLSID/IID: CO_E_CLASSSTRING for malformed text
// (*pclsid is then CLSID_NULL), E_INVALIDARG for NULL arguments. The OLECHAR form is the original;
// the char form is for CString/TCHAR callers.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT CLSIDFromString(LPCSTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid);
// Writes "{...}" and its terminating zero into lpsz; returns the characters written including the
// zero (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// A new random GUID (libuuid).
HRESULT CoCreateGuid(GUID* pguid);

// ---------------------------------------------------------------------------------------------
// Method declaration helpers in the familiar form.
#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define PURE = 0

// ---------------------------------------------------------------------------------------------
// Result codes of the component runtime (the general ones are in wintypes.h, the automation ones
// in oleauto.h).
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFFu) | (7u << 16) | 0x80000000u)))
#define REGDB_E_READREGDB ((HRESULT)0x80040150)
#define REGDB_E_WRITEREGDB ((HRESULT)0x80040151)
#define REGDB_E_KEYMISSING ((HRESULT)0x80040152)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define REGDB_E_IIDNOTREG ((HRESULT)0x80040155)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define SELFREG_E_TYPELIB ((HRESULT)0x80040200)
#define SELFREG_E_CLASS ((HRESULT)0x80040201)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define CO_E_ALREADYINITIALIZED ((HRESULT)0x800401F1)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
#define CO_E_APPNOTFOUND ((HRESULT)0x800401F5)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9)
#define CO_E_OBJNOTREG ((HRESULT)0x800401FB)
#define CO_E_SERVER_STOPPING ((HRESULT)0x80004028)
#define CO_E_SERVER_EXEC_FAILURE ((HRESULT)0x80080005)
#define RPC_E_SERVER_DIED ((HRESULT)0x80010007)
#define RPC_E_SERVER_DIED_DNE ((HRESULT)0x80010012)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
#define RPC_E_DISCONNECTED ((HRESULT)0x80010108)
#define RPC_E_TIMEOUT ((HRESULT)0x8001011F)

// Creation contexts.
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// CoInitializeEx.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

// CoRegisterClassObject (the local-server side, platform/runtime/comserver.h).
#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u
#define REGCLS_MULTI_SEPARATE 2u
#define REGCLS_SUSPENDED 4u
#define REGCLS_SURROGATE 8u

// ---------------------------------------------------------------------------------------------
// Base interfaces

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // Typed form: QueryInterface(&pLayout) asks for IidOf<Q>().
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(platform::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default;  // objects are destroyed by Release, never through an interface pointer
};
typedef IUnknown* LPUNKNOWN;

typedef LONG DISPID;
typedef DISPID MEMBERID;
#define DISPID_UNKNOWN (-1)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

struct ITypeInfo;  // type information is not offered: GetTypeInfo answers E_NOTIMPL

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

struct IClassFactory : IUnknown {
    // A new object (never aggregated here: CLASS_E_NOAGGREGATION when pUnkOuter is not NULL).
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    // Keeps the server loaded (library) or running (host program) while locked.
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;

struct ISupportErrorInfo : IUnknown {
    // S_OK when the interface riid reports errors through error objects, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

KELP_DECLARE_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}");
KELP_DECLARE_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}");
KELP_DECLARE_IID(IDispatch, "{00020400-0000-0000-C000-000000000046}");
KELP_DECLARE_IID(ISupportErrorInfo, "{DF0B3D60-548F-101B-8E65-08002B2BD119}");

// ---------------------------------------------------------------------------------------------
// The runtime

// Joins the calling thread to the multithreaded apartment: S_OK the first time on a thread, S_FALSE
// when it already has (each success needs one CoUninitialize), RPC_E_CHANGED_MODE when the thread
// joined with the other threading flag. pvReserved must be NULL (E_INVALIDARG).
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);  // COINIT_APARTMENTTHREADED
// Undoes one successful CoInitializeEx of the calling thread (nothing when there was none).
void CoUninitialize();

// CLSID of a ProgID (compared without regard to case, as registry keys are):
// HKCR\<ProgID>\CLSID, or that of HKCR\<ProgID>\CurVer's ProgID. CO_E_CLASSSTRING when the ProgID
// is not registered or its CLSID text is malformed; E_INVALIDARG for NULL arguments.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
HRESULT CLSIDFromProgID(LPCSTR lpszProgID, LPCLSID lpclsid);

struct COSERVERINFO;  // remote machines are not supported: must be NULL

// The class object of a class. Only in-process class objects are handed out: with
// CLSCTX_INPROC_SERVER the library is loaded and its DllGetClassObject asked. Failures:
// E_INVALIDARG (NULL ppv or a server info), CO_E_NOTINITIALIZED, REGDB_E_CLASSNOTREG (no CLSID key
// or no InprocServer32, or a context without CLSCTX_INPROC_SERVER), CO_E_DLLNOTFOUND (library
// missing or not loadable), CO_E_ERRORINDLL (no DllGetClassObject), or the library's own result.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);

// A new object of a class: in process (through its class factory) or through its local server.
// *ppv is NULL on failure. E_POINTER for NULL ppv, CLASS_E_NOAGGREGATION for an outer object with a
// local server, the failures of CoGetClassObject and of CreateInstance, and those of
// platform::CreateLocalServerObject for CLSCTX_LOCAL_SERVER.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

namespace platform {
// TRUE when the calling thread may create objects (it or another thread of the process has joined).
bool ComIsInitialized();
}  // namespace platform

// ---------------------------------------------------------------------------------------------
// A small owning interface pointer.
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(T* p) : p(p) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& o) : CComPtr(o.p) {}
    CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~CComPtr() { Release(); }
    CComPtr& operator=(T* q) {
        if (q) q->AddRef();
        Release();
        p = q;
        return *this;
    }
    CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
    CComPtr& operator=(CComPtr&& o) noexcept {
        if (this != std::addressof(o)) {
            Release();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }

    T* operator->() const { return p; }
    operator T*() const { return p; }
    T** operator&() { return &p; }  // for [out] arguments: the pointer must be NULL
    explicit operator bool() const { return p != nullptr; }

    void Release() {
        T* q = p;
        p = nullptr;
        if (q) q->Release();
    }
    void Attach(T* q) {
        Release();
        p = q;
    }
    T* Detach() {
        T* q = p;
        p = nullptr;
        return q;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const {
        return p ? p->QueryInterface(platform::IidOf<Q>(), reinterpret_cast<void**>(pp)) : E_POINTER;
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) {
        Release();
        return ::CoCreateInstance(clsid, outer, ctx, platform::IidOf<T>(), reinterpret_cast<void**>(&p));
    }

    T* p = nullptr;
};
