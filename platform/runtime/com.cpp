/*
 * Converts GUIDs to and from text, tracks which threads have joined COM, and creates objects from
 * class ids. The CLSIDFromString and CLSIDFromProgID overloads share one strict check of the
 * braced text form, the latter after a registry lookup. Joining is kept as a count per thread plus
 * a process-wide number of joined threads, and both creation calls refuse to work until
 * ComIsInitialized finds one of them above zero. They then pass the class id to the in-process
 * server code, and CoCreateInstance can go on to a local server.
 */
#include "platform/runtime/com.h"

#include <uuid/uuid.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/runtime/comserver.h"
#include "platform/runtime/registry.h"

// ---------------------------------------------------------------------------------------------
// GUIDs

namespace platform {

CString GuidToString(REFGUID g) {
    // The text is 38 characters, braces and hyphens included, so with its ending zero it takes 39
    // of the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return CString(text);
}

bool GuidFromString(const CString& text, GUID* out) {
    if (out == nullptr) return false;
    const std::string& s = text.str();
    return detail::ParseGuidText(s.data(), s.size(), out);
}

// Hashing raw bytes is sound because a GUID has no padding, so equal GUIDs have equal bytes.
size_t GuidHash::operator()(const GUID& g) const noexcept {
    // FNV-1a over the 16 bytes.
    const BYTE* p = reinterpret_cast<const BYTE*>(&g);
    size_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof(GUID); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace platform

namespace {

// ASCII text of a zero-terminated UTF-16 string; false for a non-ASCII unit or more than maxLen.
bool OleToAscii(LPCOLESTR s, std::string* out, size_t maxLen) {
    out->clear();
    for (; *s; ++s) {
        // The length is tested before the character is added: with maxLen 64, 64 characters pass
        // and a 65th fails. On failure out keeps the part read so far.
        if (*s > 0x7F || out->size() >= maxLen) return false;
        out->push_back(static_cast<char>(*s));
    }
    return true;
}

HRESULT ClsidFromText(const char* text, size_t len, LPCLSID pclsid) {
    *pclsid = CLSID_NULL;
    // The length comes first, so text[0] isn't read from an empty string. Parsing goes into a
    // local, so a failed parse leaves the caller with CLSID_NULL and not with half a value.
    if (len != 38 || text[0] != '{') return CO_E_CLASSSTRING;
    GUID g;
    if (!platform::detail::ParseGuidText(text, len, &g)) return CO_E_CLASSSTRING;
    *pclsid = g;
    return S_OK;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
    std::string text;
    // The limit lies above the 38 characters of a valid id, so it rejects nothing valid but stops
    // the copying of a very long string early.
    if (!OleToAscii(lpsz, &text, 64)) {
        *pclsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    return ClsidFromText(text.data(), text.size(), pclsid);
}

HRESULT CLSIDFromString(LPCSTR lpsz, LPCLSID pclsid) {
    if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
    return ClsidFromText(lpsz, std::strlen(lpsz), pclsid);
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
    HRESULT hr = CLSIDFromString(lpsz, piid);
    // Malformed text is reported as E_INVALIDARG here, so callers can't tell it from a null
    // argument by the result; only malformed text sets *piid to the null id.
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // cchMax counts characters, not bytes, and includes the ending zero. With 38 the buffer stays
    // untouched and the result is 0.
    if (lpsz == nullptr || cchMax < 39) return 0;
    CString text = platform::GuidToString(rguid);
    for (int i = 0; i < 38; ++i) lpsz[i] = static_cast<OLECHAR>(text.str()[i]);
    lpsz[38] = 0;
    return 39;
}

HRESULT CoCreateGuid(GUID* pguid) {
    if (pguid == nullptr) return E_INVALIDARG;
    uuid_t u;
    uuid_generate_random(u);
    // uuid_t is the big-endian byte form of the text: Data1..Data3 read as numbers.
    pguid->Data1 = (DWORD(u[0]) << 24) | (DWORD(u[1]) << 16) | (DWORD(u[2]) << 8) | DWORD(u[3]);
    // Building the numbers by shifts gives the same result on any byte order: bytes 12 34 become
    // 0x1234, where a plain copy on a little-endian machine would give 0x3412. Data4 is a byte
    // array, so it can be copied as it is.
    pguid->Data2 = static_cast<WORD>((u[4] << 8) | u[5]);
    pguid->Data3 = static_cast<WORD>((u[6] << 8) | u[7]);
    std::memcpy(pguid->Data4, u + 8, 8);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Apartments

namespace {

std::atomic<int> g_joinedThreads{0};  // threads of the process with a count above zero

// One per thread. The mode has meaning only while count is above zero; the first successful
// CoInitializeEx sets it.
struct ThreadComState {
    int count = 0;
    DWORD mode = COINIT_MULTITHREADED;
    // A thread that ends without CoUninitialize leaves the apartment all the same.
    ~ThreadComState() {
        if (count > 0) g_joinedThreads.fetch_sub(1);
    }
};
thread_local ThreadComState t_com;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr) return E_INVALIDARG;
    // Keeps only the threading bit, so calls that differ in other flags still count as the same
    // mode.
    const DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_com.count > 0) {
        // The count is not raised here, so this failure must not be paired with a CoUninitialize.
        // S_FALSE below does raise it and needs its pair.
        if (t_com.mode != mode) return RPC_E_CHANGED_MODE;
        ++t_com.count;
        return S_FALSE;
    }
    t_com.count = 1;
    t_com.mode = mode;
    g_joinedThreads.fetch_add(1);
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // A surplus call is ignored; otherwise the count would drop below zero. After two successful
    // CoInitializeEx calls, only the second CoUninitialize takes the thread out of
    // g_joinedThreads.
    if (t_com.count == 0) return;
    if (--t_com.count == 0) g_joinedThreads.fetch_sub(1);
}

namespace platform {
// A thread that never joined also passes while any other thread is joined. The mode plays no part.
bool ComIsInitialized() { return t_com.count > 0 || g_joinedThreads.load() > 0; }
}  // namespace platform

// ---------------------------------------------------------------------------------------------
// Creation

namespace {

constexpr int kMaxCurVerHops = 4;  // CurVer chains are one step; a loop must not hang the lookup

HRESULT ClsidFromProgIdText(const CString& progId, LPCLSID lpclsid) {
    *lpclsid = CLSID_NULL;
    // A backslash would make the name reach into a deeper registry key, so it is refused here and
    // again for names read from CurVer.
    if (progId.IsEmpty() || progId.GetLength() > 255 || progId.Find('\\') >= 0) return CO_E_CLASSSTRING;
    CString current = progId;
    // Tries at most five names, the given one and four successors. If "A.B" has no CLSID but its
    // CurVer is "A.B.1", the second round reads "A.B.1\CLSID".
    for (int hop = 0; hop <= kMaxCurVerHops; ++hop) {
        CString text;
        if (platform::RegistryGetString(HKEY_CLASSES_ROOT, current + "\\CLSID", "", &text)) {
            const std::string& s = text.str();
            // The first CLSID value found decides. If its text is malformed the lookup fails,
            // without trying CurVer.
            return ClsidFromText(s.data(), s.size(), lpclsid);
        }
        CString next;
        if (!platform::RegistryGetString(HKEY_CLASSES_ROOT, current + "\\CurVer", "", &next) || next.IsEmpty() ||
            next.Find('\\') >= 0)
            break;
        current = next;
    }
    return CO_E_CLASSSTRING;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
    return ClsidFromProgIdText(CString(lpszProgID), lpclsid);
}

HRESULT CLSIDFromProgID(LPCSTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
    return ClsidFromProgIdText(CString(lpszProgID), lpclsid);
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    if (pServerInfo != nullptr) return E_INVALIDARG;
    if (!platform::ComIsInitialized()) return CO_E_NOTINITIALIZED;
    // Class objects come only from in-process servers, so a request for a local server alone ends
    // as not registered.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    return platform::GetInprocClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!platform::ComIsInitialized()) return CO_E_NOTINITIALIZED;
    // Remains the result when dwClsContext names neither kind of server.
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if (dwClsContext & CLSCTX_INPROC_SERVER) {
        IClassFactory* factory = nullptr;
        hr = platform::GetInprocClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(pUnkOuter, riid, ppv);
            // The factory reference is released whether or not creation worked; the caller owns
            // only the object in ppv.
            factory->Release();
            if (FAILED(hr)) *ppv = nullptr;
            return hr;
        }
        // Only a class without an in-process server goes on to its local server.
        if (hr != REGDB_E_CLASSNOTREG) return hr;
    }
    if (dwClsContext & CLSCTX_LOCAL_SERVER) {
        // Aggregation is refused before the class is even looked up, since an outer object can't
        // aggregate one in another process.
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        hr = platform::CreateLocalServerObject(rclsid, riid, ppv);
        if (FAILED(hr)) *ppv = nullptr;
    }
    return hr;
}
