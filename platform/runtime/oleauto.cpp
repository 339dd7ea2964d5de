/*
 * Implements the OLE Automation value types: BSTR strings, SAFEARRAYs, VARIANTs, day-count dates
 * and the conversions between them. Strings and arrays keep a hidden header in front of the
 * pointer the caller holds, so they must be released through SysFreeString and SafeArrayDestroy,
 * not std::free. VariantCopy and VariantClear carry the ownership rules and call into the array
 * code, which calls back for arrays of VARIANTs. VariantChangeType takes a shallow view of its
 * source, passes most values through an intermediate Number and replaces the destination only
 * after the conversion has succeeded. Text is handled as UTF-8 inside the conversions and becomes
 * UTF-16 at the BSTR boundary.
 */
#include "platform/runtime/oleauto.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/runtime/com.h"
#include "platform/device/device.h"

// ---------------------------------------------------------------------------------------------
// BSTR: [DWORD byte count][characters][zero unit]; the BSTR points at the characters.

namespace {

// A BSTR points four bytes into its malloc block, so it is not the address std::free expects.
// BstrRaw undoes the shift.
constexpr size_t kBstrPrefix = sizeof(DWORD);
// With the prefix, terminator and spare byte added, the largest block is 0x7FFFFFF7 bytes, so the
// size sum cannot wrap. Functions that count characters compare with half of this limit.
constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;

// Shared by the BSTR constructors. It writes the length prefix and the terminator but leaves the
// characters uninitialised, so the caller must fill all of them. Null means too long or out of
// memory.
BSTR AllocBstrBytes(UINT bytes) {
    if (bytes > kMaxBstrBytes) return nullptr;
    BYTE* raw = static_cast<BYTE*>(std::malloc(kBstrPrefix + bytes + sizeof(OLECHAR) + 1));
    if (!raw) return nullptr;
    DWORD len = bytes;
    std::memcpy(raw, &len, sizeof(len));
    // Zero terminator; for an odd byte count the extra byte keeps the last unit zero too.
    std::memset(raw + kBstrPrefix + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(raw + kBstrPrefix);
}

// The pointer must not be null, because the subtraction would give a bogus address; both callers
// test for that first.
BYTE* BstrRaw(BSTR bstr) { return reinterpret_cast<BYTE*>(bstr) - kBstrPrefix; }

}  // namespace

// A null input stays null, while an empty string yields a real BSTR of length zero.
BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    size_t n = 0;
    while (psz[n]) ++n;
    // This must come before the cast: a length beyond 32 bits would shrink to a small UINT and
    // pass the check in SysAllocStringLen.
    if (n > kMaxBstrBytes / 2) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(n));
}

// The length comes from cch alone, so embedded zero units are kept. A null pch gives cch zero
// characters for the caller to fill in, which CStringToBSTR uses.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
    // Tested before doubling, since cch = 0x80000001 times 2 would wrap to 2 and produce a tiny
    // buffer for a huge copy.
    if (cch > kMaxBstrBytes / 2) return nullptr;
    BSTR s = AllocBstrBytes(cch * 2);
    if (!s) return nullptr;
    if (pch)
        std::memcpy(s, pch, cch * sizeof(OLECHAR));
    else
        std::memset(s, 0, cch * sizeof(OLECHAR));
    return s;
}

// Length is in bytes, so an odd count survives. The array and VARIANT code uses this with
// SysStringByteLen to duplicate a BSTR exactly, including embedded zeros.
BSTR SysAllocStringByteLen(const char* psz, UINT len) {
    BSTR s = AllocBstrBytes(len);
    if (!s) return nullptr;
    if (psz)
        std::memcpy(s, psz, len);
    else
        std::memset(s, 0, len);
    return s;
}

// The new string is built before the old one is freed. psz may therefore point into *pbstr, and a
// failed allocation leaves *pbstr as it was.
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT cch) {
    if (!pbstr) return FALSE;
    BSTR s = SysAllocStringLen(psz, cch);
    if (!s) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = s;
    return TRUE;
}

// A null psz counts as length zero, so *pbstr ends up as an empty BSTR, not as null.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    size_t n = 0;
    if (psz)
        while (psz[n]) ++n;
    if (n > kMaxBstrBytes / 2) return FALSE;
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstr) {
    if (bstr) std::free(BstrRaw(bstr));
}

// Reads the stored prefix instead of scanning for a zero, so the result is right for strings with
// embedded zeros. A null BSTR has length 0.
UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD len;
    std::memcpy(&len, BstrRaw(bstr), sizeof(len));
    return len;
}

// The division rounds down: a BSTR of 5 bytes reports 2 characters, and the odd byte shows up only
// in SysStringByteLen.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// Empty text gives a zero-length BSTR, so a null return can only mean failure. VarBstrFromDate and
// Convert rely on this to report E_OUTOFMEMORY.
BSTR CStringToBSTR(const CString& text) {
    const std::string& s = text.str();
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    // Bytes below 0x80 have the same value as a UTF-16 unit, so pure ASCII can be widened one byte
    // at a time without the UTF-8 decoder.
    if (ascii) {
        if (s.size() > kMaxBstrBytes / 2) return nullptr;
        BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(s.size()));
        if (!b) return nullptr;
        for (size_t i = 0; i < s.size(); ++i) b[i] = static_cast<unsigned char>(s[i]);
        return b;
    }
    std::u16string u = platform::Utf8ToUtf16(s);
    if (u.size() > kMaxBstrBytes / 2) return nullptr;
    return SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
}

// The argument must be a genuine BSTR even though the type is a plain character pointer, because
// its length is read from the prefix in front of it.
CString BSTRToCString(const OLECHAR* bstr) {
    if (!bstr) return CString();
    BSTR b = const_cast<BSTR>(bstr);
    return CString::FromUtf16(b, SysStringLen(b));
}

// ---------------------------------------------------------------------------------------------
// Interface references held by VARIANTs and arrays (VT_UNKNOWN, VT_DISPATCH) are counted through
// the interface itself. Every interface derives from IUnknown alone, so an IDispatch pointer is
// also its IUnknown pointer.

namespace {

// The flag bits are masked off first, so the choice depends on the base type only.
IUnknown* AsUnknown(VARTYPE vt, void* p) {
    if ((vt & VT_TYPEMASK) == VT_DISPATCH) return static_cast<IDispatch*>(p);
    return static_cast<IUnknown*>(p);
}
void AddRefInterface(VARTYPE vt, void* p) {
    if (p) AsUnknown(vt, p)->AddRef();
}
void ReleaseInterface(VARTYPE vt, void* p) {
    if (p) AsUnknown(vt, p)->Release();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SAFEARRAY
//
// One allocation holds a hidden 16-byte header (the element type) and then the descriptor with
// cDims bounds. The data is a separate allocation.

namespace {

// Sixteen bytes, more than a VARTYPE needs, so that the descriptor behind the header is still
// aligned for its pointer member.
constexpr size_t kArrayHeader = 16;
// Caps both the element count and the total byte size in SafeArrayCreate.
constexpr size_t kMaxArrayBytes = 0x7FFFFFFFu;

// Works only for descriptors made by SafeArrayCreate, which reserves the header. For a SAFEARRAY
// set up in any other way this would read memory in front of it.
VARTYPE& HiddenVartype(SAFEARRAY* psa) {
    return *reinterpret_cast<VARTYPE*>(reinterpret_cast<BYTE*>(psa) - kArrayHeader);
}

// Accepts 0 to VT_DECIMAL (14) and VT_I1 (16) to VT_UINT (23). The gap at 15 is why there are two
// ranges.
bool IsValidScalarType(VARTYPE vt) { return vt <= VT_DECIMAL || (vt >= VT_I1 && vt <= VT_UINT); }

// The bound of dimension nDim (1-based): stored from the last dimension to the first.
SAFEARRAYBOUND& Bound(SAFEARRAY* psa, UINT nDim) { return psa->rgsabound[psa->cDims - nDim]; }

// Offset in elements of the element at rgIndices, or -1 when an index is out of range.
long long ElementOffset(SAFEARRAY* psa, const LONG* rgIndices) {
    // The first index varies fastest. With 3 elements from lower bound 1 and 4 elements from lower
    // bound 0, indices {2, 3} give 1 * 1 + 3 * 3 = 10.
    long long offset = 0;
    long long stride = 1;
    for (UINT dim = 1; dim <= psa->cDims; ++dim) {
        const SAFEARRAYBOUND& b = Bound(psa, dim);
        // Widened to 64 bits before subtracting, because a large index minus a very negative lower
        // bound does not fit in a LONG.
        long long rel = static_cast<long long>(rgIndices[dim - 1]) - b.lLbound;
        if (rel < 0 || rel >= static_cast<long long>(b.cElements)) return -1;
        offset += rel * stride;
        stride *= b.cElements;
    }
    return offset;
}

// Releases what the elements own and leaves string and interface slots null. Element types that
// own nothing need no work and fall to the default case.
void ClearElements(SAFEARRAY* psa, VARTYPE vt, ULONG count) {
    if (!psa->pvData) return;
    switch (vt) {
    case VT_BSTR: {
        BSTR* p = static_cast<BSTR*>(psa->pvData);
        for (ULONG i = 0; i < count; ++i) {
            SysFreeString(p[i]);
            p[i] = nullptr;
        }
        break;
    }
    case VT_VARIANT: {
        VARIANT* p = static_cast<VARIANT*>(psa->pvData);
        for (ULONG i = 0; i < count; ++i) VariantClear(&p[i]);
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void** p = static_cast<void**>(psa->pvData);
        for (ULONG i = 0; i < count; ++i) {
            ReleaseInterface(vt, p[i]);
            p[i] = nullptr;
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Zero doubles as "not allowed in an array": SafeArrayCreate, IsValidVariantType and
// VariantChangeType all test for it. A new element type must be added here before arrays can hold
// it.
UINT SafeArrayElementSize(VARTYPE vt) {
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
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// rgsabound lists the first dimension first; the descriptor stores it last. Null is returned for
// bad arguments as well as for lack of memory, so callers cannot tell the two apart.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
    const UINT cb = SafeArrayElementSize(vt);
    if (cb == 0 || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
    size_t total = 1;
    for (UINT i = 0; i < cDims; ++i) {
        const size_t n = rgsabound[i].cElements;
        // Dividing the limit avoids computing a product that might overflow. A dimension of length
        // 0 skips the test, makes total 0, and total then stays 0.
        if (n != 0 && total > kMaxArrayBytes / n) return nullptr;
        total *= n;
    }
    // Same test once more for the byte size, with cb known to be nonzero from the first check.
    if (total > kMaxArrayBytes / cb) return nullptr;
    // Counts the trailing bounds by cDims instead of relying on the declared length of rgsabound.
    const size_t descriptor = offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
    BYTE* raw = static_cast<BYTE*>(std::calloc(1, kArrayHeader + descriptor));
    if (!raw) return nullptr;
    SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(raw + kArrayHeader);
    HiddenVartype(psa) = vt;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->cbElements = cb;
    psa->cLocks = 0;
    USHORT features = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR) features |= FADF_BSTR;
    if (vt == VT_VARIANT) features |= FADF_VARIANT;
    if (vt == VT_UNKNOWN) features |= FADF_UNKNOWN;
    if (vt == VT_DISPATCH) features |= FADF_DISPATCH;
    psa->fFeatures = features;
    // Bound computes its position from psa->cDims, so cDims must be set before this loop runs.
    for (UINT dim = 1; dim <= cDims; ++dim) Bound(psa, dim) = rgsabound[dim - 1];
    // Zeroed data: empty BSTRs, VT_EMPTY variants, NULL interfaces. Never a NULL data pointer.
    psa->pvData = std::calloc(total == 0 ? 1 : total, cb);
    if (!psa->pvData) {
        std::free(raw);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND b{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

// The order of the bounds does not matter for a product, so they are read as stored.
// SafeArrayCreate has already limited the total, so the cast loses nothing for arrays it made.
ULONG SafeArrayGetElementCount(SAFEARRAY* psa) {
    if (!psa) return 0;
    unsigned long long total = 1;
    for (UINT i = 0; i < psa->cDims; ++i) total *= psa->rgsabound[i].cElements;
    return static_cast<ULONG>(total);
}

// Null counts as success, which lets VariantClear handle an array VARIANT whose parray is null. A
// locked array is refused before anything is freed.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // The elements go first: their type and number are read from the descriptor, and their
    // pointers live in the data block.
    ClearElements(psa, HiddenVartype(psa), SafeArrayGetElementCount(psa));
    std::free(psa->pvData);
    std::free(reinterpret_cast<BYTE*>(psa) - kArrayHeader);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // The counter stops at its maximum. Wrapping to 0 would make a locked array look free to
    // destroy.
    if (psa->cLocks == 0xFFFFFFFFu) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// Takes a lock along with the pointer. The caller must pair it with SafeArrayUnaccessData, or
// SafeArrayDestroy will keep returning DISP_E_ARRAYISLOCKED.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) {
        *ppvData = nullptr;
        return hr;
    }
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Gives a pointer into the array's own data without taking a lock or a copy. On a bad index
// *ppvData is left untouched.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
    if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
    long long off = ElementOffset(psa, rgIndices);
    if (off < 0) return DISP_E_BADINDEX;
    *ppvData = static_cast<BYTE*>(psa->pvData) + off * psa->cbElements;
    return S_OK;
}

// The caller owns what it receives: strings and VARIANTs are copied and interfaces get an extra
// reference. Whatever pv held before is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv) return E_INVALIDARG;
    void* elem = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
    if (FAILED(hr)) return hr;
    const VARTYPE vt = HiddenVartype(psa);
    switch (vt) {
    case VT_BSTR: {
        BSTR src = *static_cast<BSTR*>(elem);
        BSTR copy = nullptr;
        if (src) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
            if (!copy) return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(pv) = copy;
        return S_OK;
    }
    case VT_VARIANT: {
        VARIANT* out = static_cast<VARIANT*>(pv);
        // pv may be uninitialised memory. VariantCopy clears its destination first and would
        // otherwise try to free whatever the stray bytes describe.
        VariantInit(out);
        return VariantCopy(out, static_cast<VARIANT*>(elem));
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void* p = *static_cast<void**>(elem);
        AddRefInterface(vt, p);
        *static_cast<void**>(pv) = p;
        return S_OK;
    }
    default:
        std::memcpy(pv, elem, psa->cbElements);
        return S_OK;
    }
}

// The meaning of pv depends on the element type. For BSTR and interface arrays it is the value
// itself, and null is a legal value; for VARIANT and plain types it points at the value and must
// not be null.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices) return E_INVALIDARG;
    void* elem = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
    if (FAILED(hr)) return hr;
    const VARTYPE vt = HiddenVartype(psa);
    switch (vt) {
    case VT_BSTR: {
        BSTR src = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (src) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
            if (!copy) return E_OUTOFMEMORY;
        }
        // The old string is freed only after the copy exists, so an element may be stored back
        // into its own slot and a failed copy leaves the slot unchanged.
        SysFreeString(*static_cast<BSTR*>(elem));
        *static_cast<BSTR*>(elem) = copy;
        return S_OK;
    }
    case VT_VARIANT:
        if (!pv) return E_INVALIDARG;
        return VariantCopy(static_cast<VARIANT*>(elem), static_cast<VARIANT*>(pv));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void* old = *static_cast<void**>(elem);
        // AddRef comes before the Release of the old pointer. If both are the same object and the
        // array holds its last reference, the reverse order would destroy it.
        AddRefInterface(vt, pv);
        *static_cast<void**>(elem) = pv;
        ReleaseInterface(vt, old);
        return S_OK;
    }
    default:
        if (!pv) return E_INVALIDARG;
        std::memcpy(elem, pv, psa->cbElements);
        return S_OK;
    }
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = Bound(psa, nDim).lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // The upper bound is inclusive: lower bound 1 with 5 elements gives 5. An empty dimension
    // reports one less than its lower bound, such as -1 for lower bound 0.
    const SAFEARRAYBOUND& b = Bound(psa, nDim);
    *plUbound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    if (!(psa->fFeatures & FADF_HAVEVARTYPE)) return E_INVALIDARG;
    *pvt = HiddenVartype(psa);
    return S_OK;
}

// Makes a deep copy with its own strings, VARIANTs and references. A null source succeeds with a
// null result, and the copy starts unlocked even when the source is locked.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    const VARTYPE vt = HiddenVartype(psa);
    // Turned back into first-dimension-first order, because SafeArrayCreate reverses the bounds
    // again when it stores them.
    std::vector<SAFEARRAYBOUND> bounds(psa->cDims);
    for (UINT dim = 1; dim <= psa->cDims; ++dim) bounds[dim - 1] = Bound(psa, dim);
    SAFEARRAY* out = SafeArrayCreate(vt, psa->cDims, bounds.data());
    if (!out) return E_OUTOFMEMORY;
    const ULONG count = SafeArrayGetElementCount(psa);
    switch (vt) {
    case VT_BSTR: {
        BSTR* src = static_cast<BSTR*>(psa->pvData);
        BSTR* dst = static_cast<BSTR*>(out->pvData);
        for (ULONG i = 0; i < count; ++i) {
            if (!src[i]) continue;
            dst[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(src[i]), SysStringByteLen(src[i]));
            if (!dst[i]) {
                // SafeArrayCreate zero-fills the data, so slots not reached yet are null or
                // VT_EMPTY and a half-filled copy can be destroyed like a complete one.
                SafeArrayDestroy(out);
                return E_OUTOFMEMORY;
            }
        }
        break;
    }
    case VT_VARIANT: {
        VARIANT* src = static_cast<VARIANT*>(psa->pvData);
        VARIANT* dst = static_cast<VARIANT*>(out->pvData);
        for (ULONG i = 0; i < count; ++i) {
            HRESULT hr = VariantCopy(&dst[i], &src[i]);
            if (FAILED(hr)) {
                SafeArrayDestroy(out);
                return hr;
            }
        }
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void** src = static_cast<void**>(psa->pvData);
        void** dst = static_cast<void**>(out->pvData);
        for (ULONG i = 0; i < count; ++i) {
            // Each copied pointer is a second holder of the object, so its count goes up by one to
            // balance the release in ClearElements.
            dst[i] = src[i];
            AddRefInterface(vt, dst[i]);
        }
        break;
    }
    default:
        std::memcpy(out->pvData, psa->pvData, static_cast<size_t>(count) * psa->cbElements);
        break;
    }
    *ppsaOut = out;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// VARIANT

void VariantInit(VARIANT* pvarg) {
    // All-zero bytes mean VT_EMPTY. Nothing is released, so use this only on memory that owns
    // nothing or whose contents have been moved elsewhere.
    if (pvarg) std::memset(static_cast<void*>(pvarg), 0, sizeof(VARIANT));
}

namespace {

// The array flag is tested before the by-reference flag, so a reference to an array is judged by
// its element type. VT_VARIANT must be allowed by name as an array element or reference target.
bool IsValidVariantType(VARTYPE vt) {
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    const VARTYPE base = vt & VT_TYPEMASK;
    if (vt & VT_ARRAY) return SafeArrayElementSize(base) != 0;
    if (vt & VT_BYREF) return IsValidScalarType(base) || base == VT_VARIANT;
    return IsValidScalarType(base);
}

}  // namespace

// A by-reference VARIANT does not own its target and is only reset. A locked array makes the call
// return early with the VARIANT unchanged, while an unknown type is reported but still reset to
// VT_EMPTY.
HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    HRESULT hr = S_OK;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            if (IsValidVariantType(vt)) {
                hr = SafeArrayDestroy(pvarg->parray);
                if (FAILED(hr)) return hr;
            } else {
                hr = DISP_E_BADVARTYPE;
            }
        } else {
            switch (vt) {
            case VT_BSTR:
                SysFreeString(pvarg->bstrVal);
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                ReleaseInterface(vt, pvarg->punkVal);
                break;
            default:
                if (!IsValidScalarType(vt)) hr = DISP_E_BADVARTYPE;
                break;
            }
        }
    }
    VariantInit(pvarg);
    return hr;
}

// The source type is checked before the destination is cleared, so a bad source costs the
// destination nothing. If a later copy runs out of memory, the destination stays VT_EMPTY.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    // Without this test a self-copy would clear the value before reading it.
    if (pvargDest == pvargSrc) return S_OK;
    if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) return hr;
    const VARTYPE vt = pvargSrc->vt;
    // References are copied shallowly: both VARIANTs then point at the same storage, which must
    // outlive them.
    if (vt & VT_BYREF) {
        *pvargDest = *pvargSrc;
        return S_OK;
    }
    if (vt & VT_ARRAY) {
        SAFEARRAY* copy = nullptr;
        hr = SafeArrayCopy(pvargSrc->parray, &copy);
        if (FAILED(hr)) return hr;
        // The type is set only after the copy exists, so a failure cannot leave an array type with
        // no array behind it.
        pvargDest->vt = vt;
        pvargDest->parray = copy;
        return S_OK;
    }
    switch (vt) {
    case VT_BSTR: {
        BSTR copy = nullptr;
        if (pvargSrc->bstrVal) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(pvargSrc->bstrVal),
                                         SysStringByteLen(pvargSrc->bstrVal));
            if (!copy) return E_OUTOFMEMORY;
        }
        pvargDest->vt = VT_BSTR;
        pvargDest->bstrVal = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        *pvargDest = *pvargSrc;
        AddRefInterface(vt, pvargSrc->punkVal);
        return S_OK;
    default:
        *pvargDest = *pvargSrc;
        return S_OK;
    }
}

// Moves the value out bit by bit, without copying strings or touching reference counts. If pDest
// cannot be cleared, for instance because it holds a locked array, this object keeps its value.
HRESULT CComVariant::Detach(VARIANT* pDest) {
    if (!pDest) return E_POINTER;
    HRESULT hr = VariantClear(pDest);
    if (FAILED(hr)) return hr;
    std::memcpy(static_cast<void*>(pDest), static_cast<const void*>(static_cast<VARIANT*>(this)), sizeof(VARIANT));
    VariantInit(this);
    return S_OK;
}

HRESULT CComVariant::Attach(VARIANT* pSrc) {
    if (!pSrc) return E_INVALIDARG;
    HRESULT hr = VariantClear(this);
    if (FAILED(hr)) return hr;
    std::memcpy(static_cast<void*>(static_cast<VARIANT*>(this)), static_cast<const void*>(pSrc), sizeof(VARIANT));
    // The source is reset, not cleared, because its string, array or interface now belongs to this
    // object.
    VariantInit(pSrc);
    return S_OK;
}

// The copy is taken before the old string is freed. std::addressof compares the real object
// addresses even if the class overloads operator&.
CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) {
        BSTR copy = other.Copy();
        SysFreeString(m_str);
        m_str = copy;
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) {
        SysFreeString(m_str);
        m_str = other.m_str;
        // Leaves a single owner for the string that was taken over.
        other.m_str = nullptr;
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// OLE dates

namespace {

// Subtracting this from a day number based on 1970 gives the OLE day: 1970-01-01 is 0 - (-25569) =
// 25569.
constexpr long long kOleEpochDays = -25569;  // 1899-12-30 in days from 1970-01-01
constexpr double kMinOleDate = -657434.0;    // 0100-01-01
constexpr double kMaxOleDate = 2958466.0;    // 10000-01-01 (exclusive)

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(long long y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Takes a linear count of seconds from 1899-12-30, negative for earlier moments. This is not the
// DATE encoding, whose fraction runs the other way for negative days.
void SecondsToSystemTime(long long oleSeconds, SYSTEMTIME* st) {
    // Rounds toward the earlier day, where plain division would round toward zero. For -1 second
    // the day is -(86400 / 86400) = -1 and secOfDay is 86399, which is 23:59:59 on the day before.
    long long days = oleSeconds >= 0 ? oleSeconds / 86400 : -((-oleSeconds + 86399) / 86400);
    long long secOfDay = oleSeconds - days * 86400;
    long long civilDays = days + kOleEpochDays;
    long long y;
    unsigned m, dd;
    platform::CivilFromDays(civilDays, &y, &m, &dd);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(dd);
    // Sunday is 0, so day zero needs an offset of 4. The remainder keeps the sign of a negative
    // day number, hence the correction by 7 that follows.
    long long dow = (civilDays + 4) % 7;  // 1970-01-01 was a Thursday
    if (dow < 0) dow += 7;
    st->wDayOfWeek = static_cast<WORD>(dow);
    st->wHour = static_cast<WORD>(secOfDay / 3600);
    st->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
    st->wSecond = static_cast<WORD>(secOfDay % 60);
    st->wMilliseconds = 0;
}

}  // namespace

// Checks every date and time part except milliseconds and the weekday, which are ignored.
// ParseDateText depends on these checks to refuse dates such as 2023-02-30.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* pvtime) {
    if (!st || !pvtime) return FALSE;
    if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59)
        return FALSE;
    long long days = platform::DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kOleEpochDays;
    long long secOfDay = st->wHour * 3600LL + st->wMinute * 60LL + st->wSecond;
    // The fraction is a plain time of day and points away from zero for negative days. 1899-12-29
    // 06:00 is day -1 with fraction 0.25 and is stored as -1.25, not -0.75.
    double frac = static_cast<double>(secOfDay) / 86400.0;
    *pvtime = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* st) {
    if (!st) return FALSE;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(vtime >= kMinOleDate && vtime < kMaxOleDate)) return FALSE;
    // The day part names the calendar day; the fraction (positive also before 1899-12-30) is the
    // time of day, rounded to the nearest second.
    const double dayPart = std::trunc(vtime);
    // For -1.25 the day part is -1 and the fraction gives 21600 seconds, so the linear value is
    // -86400 + 21600 = -64800, which is 06:00 on 1899-12-29.
    const long long secs = std::llround(std::fabs(vtime - dayPart) * 86400.0);
    const long long absolute = static_cast<long long>(dayPart) * 86400 + secs;
    // Rounding can add a whole day, which normally just rolls over to the next midnight. In the
    // last half second of 9999-12-31 it would reach year 10000, so the range is tested again.
    if (absolute < -657434LL * 86400 || absolute >= 2958466LL * 86400) return FALSE;
    SecondsToSystemTime(absolute, st);
    return TRUE;
}

namespace {

// Prints only the parts that carry information: 1.0 gives "1899-12-31" and 0.5 gives "12:00:00".
// Day zero stands for "no date", so 0.0 prints as "00:00:00". ParseDateText reads all of these
// forms.
std::string DateText(DATE d, bool* ok) {
    SYSTEMTIME st;
    *ok = VariantTimeToSystemTime(d, &st) != 0;
    if (!*ok) return std::string();
    const bool hasTime = st.wHour || st.wMinute || st.wSecond;
    const bool hasDate = !(st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30);
    if (hasDate && !hasTime) return platform::Format("%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
    if (!hasDate) return platform::Format("%02d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
    return platform::Format("%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                            st.wMinute, st.wSecond);
}

// Reads 1..maxDigits decimal digits at s[*pos].
bool ReadNumber(const std::string& s, size_t* pos, int maxDigits, int* value) {
    int v = 0, n = 0;
    while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9' && n < maxDigits) {
        v = v * 10 + (s[*pos] - '0');
        ++*pos;
        ++n;
    }
    *value = v;
    // Also fails when another digit follows, so a five-digit year is refused instead of being
    // split after four digits.
    return n > 0 && !(*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9');
}

std::string Trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// Accepts a date, a time, or both joined by one blank or a T. Without a date the day stays at
// 1899-12-30, which is day zero, so "06:00" becomes 0.25. Only the shape is checked here;
// SystemTimeToVariantTime checks the ranges.
bool ParseDateText(const std::string& text, DATE* out) {
    std::string s = Trimmed(text);
    size_t pos = 0;
    SYSTEMTIME st{};
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
    bool hasDate = false;
    if (s.find('-') != std::string::npos) {
        int y, m, d;
        // The length test must precede s[pos++], which both reads the separator and steps over it.
        if (!ReadNumber(s, &pos, 4, &y) || pos >= s.size() || s[pos++] != '-') return false;
        if (!ReadNumber(s, &pos, 2, &m) || pos >= s.size() || s[pos++] != '-') return false;
        if (!ReadNumber(s, &pos, 2, &d)) return false;
        st.wYear = static_cast<WORD>(y);
        st.wMonth = static_cast<WORD>(m);
        st.wDay = static_cast<WORD>(d);
        hasDate = true;
        if (pos < s.size()) {
            if (s[pos] != ' ' && s[pos] != 'T') return false;
            ++pos;
        }
    }
    if (pos < s.size()) {
        int h, mi, sec = 0;
        if (!ReadNumber(s, &pos, 2, &h) || pos >= s.size() || s[pos++] != ':') return false;
        if (!ReadNumber(s, &pos, 2, &mi)) return false;
        if (pos < s.size()) {
            if (s[pos++] != ':' || !ReadNumber(s, &pos, 2, &sec)) return false;
        }
        if (pos != s.size()) return false;
        st.wHour = static_cast<WORD>(h);
        st.wMinute = static_cast<WORD>(mi);
        st.wSecond = static_cast<WORD>(sec);
    } else if (!hasDate) {
        // Blank text has neither a date nor a time and is refused, so it does not silently turn
        // into day zero.
        return false;
    }
    return SystemTimeToVariantTime(&st, out) != 0;
}

}  // namespace

// The locale and flags are ignored, so the text has the same year-month-day form everywhere.
// *pbstrOut is overwritten without freeing an earlier string.
HRESULT VarBstrFromDate(DATE dateIn, LCID, ULONG, BSTR* pbstrOut) {
    if (!pbstrOut) return E_INVALIDARG;
    bool ok;
    std::string text = DateText(dateIn, &ok);
    if (!ok) return E_INVALIDARG;
    *pbstrOut = CStringToBSTR(CString(text));
    return *pbstrOut ? S_OK : E_OUTOFMEMORY;
}

// strIn is scanned up to its zero unit, not read as a BSTR, so an ordinary wide string works as
// well.
HRESULT VarDateFromStr(const OLECHAR* strIn, LCID, ULONG, DATE* pdateOut) {
    if (!strIn || !pdateOut) return E_INVALIDARG;
    size_t n = 0;
    while (strIn[n]) ++n;
    std::string s = platform::Utf16ToUtf8(strIn, n);
    return ParseDateText(s, pdateOut) ? S_OK : DISP_E_TYPEMISMATCH;
}

// ---------------------------------------------------------------------------------------------
// VariantChangeType

namespace {

// Wide enough for the full signed and unsigned 64-bit ranges at once and for the 96-bit mantissa
// of a DECIMAL.
typedef __int128 i128;
typedef unsigned __int128 u128;

// The largest DECIMAL mantissa, about 7.9e28. It has 29 digits, but not every 29-digit number fits
// below it.
const u128 kDecMax = (static_cast<u128>(1) << 96) - 1;

// The result fits in 128 bits up to n = 38. Zero or a negative n gives 1.
u128 Pow10(int n) {
    u128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// A number on its way between two types.
struct Number {
    // kind decides which fields are meaningful. The others may hold defaults or leftovers, so read
    // kind first.
    enum Kind { Integer, Real, Decimal } kind = Integer;
    i128 i = 0;       // Integer
    double d = 0;     // Real
    u128 mant = 0;    // Decimal: mant / 10^scale, negative when neg
    int scale = 0;
    bool neg = false;
};

// Rounds mant / 10^scale to an integer, half to even.
u128 RoundDecimal(u128 mant, int scale) {
    if (scale <= 0) return mant;
    const u128 p = Pow10(scale);
    u128 q = mant / p, r = mant % p;
    // An odd quotient is needed for a tie to round up: 25 at scale 1 gives 2, while 35 gives 4.
    if (r * 2 > p || (r * 2 == p && (q & 1))) ++q;
    return q;
}

double DecimalToDouble(const Number& n) {
    long double v = static_cast<long double>(n.mant) / static_cast<long double>(Pow10(n.scale));
    return static_cast<double>(n.neg ? -v : v);
}

// Parses "[sign]digits[.digits][e[sign]digits]" (surrounded by blanks) into a decimal with at
// most 28 decimals; more decimals are rounded half to even. false when it is not a number or the
// value does not fit in 96 bits.
bool ParseDecimalText(const std::string& text, Number* out) {
    std::string s = Trimmed(text);
    size_t pos = 0;
    bool neg = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
    std::string digits;
    int scale = 0;
    bool any = false, point = false;
    for (; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c >= '0' && c <= '9') {
            any = true;
            // Leading zeros are not stored, so digits holds significant digits only. After the
            // point they still count as decimals: "0.05" becomes digits "5" with scale 2.
            if (digits.empty() && c == '0') {
                if (point) ++scale;
                continue;
            }
            digits += c;
            if (point) ++scale;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    long long exponent = 0;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        bool eneg = false;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) eneg = s[pos++] == '-';
        bool edig = false;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Stops growing once it reaches six digits, so an endless exponent cannot overflow.
            // The remaining digits are still consumed to keep the syntax check correct.
            if (exponent < 100000) exponent = exponent * 10 + (s[pos] - '0');
            ++pos;
            edig = true;
        }
        if (!edig) return false;
        if (eneg) exponent = -exponent;
    }
    if (pos != s.size()) return false;
    // Merges the exponent into the scale. "1.5e3" has digits "15" and scale 1, so sc is -2 and two
    // zeros are appended to give 1500.
    long long sc = scale - exponent;
    // Zero is settled before the size checks, so "0e999" is accepted. The result carries no sign.
    if (digits.empty()) {
        *out = Number();
        out->kind = Number::Decimal;
        return true;
    }
    // Append zeros for a negative scale.
    if (sc < 0) {
        // No 96-bit value has more than 29 digits. The test also keeps a huge exponent from
        // building a huge string.
        if (static_cast<long long>(digits.size()) - sc > 29) return false;
        digits.append(static_cast<size_t>(-sc), '0');
        sc = 0;
    }
    // Too many digits or decimals: round off the surplus.
    long long drop = 0;
    if (sc > 28) drop = sc - 28;
    if (static_cast<long long>(digits.size()) - drop > 29) drop = static_cast<long long>(digits.size()) - 29;
    // "1e-40" would drop 12 places from a single digit and is far below half a unit. When drop
    // equals the digit count, the code below can still round up: "6e-29" becomes 1 at scale 28.
    if (drop > static_cast<long long>(digits.size())) {
        *out = Number();
        out->kind = Number::Decimal;
        return true;  // rounds to zero
    }
    u128 mant = 0;
    const size_t keep = digits.size() - static_cast<size_t>(drop);
    for (size_t k = 0; k < keep; ++k) mant = mant * 10 + (digits[k] - '0');
    if (drop > 0) {
        // Half to even on the dropped digits.
        const char first = digits[keep];
        bool restNonZero = false;
        for (size_t k = keep + 1; k < digits.size(); ++k)
            if (digits[k] != '0') restNonZero = true;
        if (first > '5' || (first == '5' && (restNonZero || (mant & 1)))) ++mant;
        sc -= drop;
    }
    // A 29-digit mantissa may still exceed 96 bits. Decimals are given up one at a time until it
    // fits, so 8 followed by 28 nonzero decimals keeps only 27 of them.
    while (mant > kDecMax && sc > 0) {
        mant = RoundDecimal(mant, 1);
        --sc;
    }
    if (mant > kDecMax) return false;
    out->kind = Number::Decimal;
    out->mant = mant;
    out->scale = static_cast<int>(sc);
    // Zero never carries a sign, so a tiny negative number that rounds away does not become "-0".
    out->neg = neg && mant != 0;
    return true;
}

// A decimal number in the C locale ("[sign]digits[.digits][e[sign]digits]", blanks around it).
bool ParseDoubleText(const std::string& text, double* out) {
    std::string s = Trimmed(text);
    Number check;
    if (!ParseDecimalText(s, &check)) {
        // Too many digits for a decimal is still a number; anything else is not.
        if (s.empty()) return false;
        // Lets "1e300" go on to from_chars but stops "inf" and "nan", which from_chars would
        // otherwise accept.
        for (char c : s)
            if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    }
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // from_chars takes a leading minus but not a leading plus.
    if (first != last && *first == '+') ++first;
    double v = 0;
    auto res = std::from_chars(first, last, v, std::chars_format::general);
    // The whole text must be consumed, because the character filter above also lets malformed
    // input such as "1e5-" through.
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Pads with zeros until a digit stands in front of the point: mantissa 5 at scale 2 grows to "005"
// and prints as "0.05". With stripZeros, 15000 at scale 4 prints as "1.5".
std::string DecimalText(u128 mant, int scale, bool neg, bool stripZeros) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mant % 10)));
        mant /= 10;
    } while (mant != 0);
    if (scale > 0) {
        while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
        digits.insert(digits.end() - scale, '.');
        if (stripZeros) {
            while (digits.back() == '0') digits.pop_back();
            if (digits.back() == '.') digits.pop_back();
        }
    }
    // Keeps a negative zero from printing as "-0.00".
    bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return (neg && !zero ? "-" : "") + digits;
}

// VT_BOOL and VT_ERROR are left out on purpose of the callers: Convert handles booleans separately
// and has no number or text form for error codes.
bool IsIntegerType(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

// Call this only for types that IsIntegerType accepts, since anything else gets the VT_UI8 range.
void IntegerRange(VARTYPE vt, i128* lo, i128* hi) {
    switch (vt) {
    case VT_I1: *lo = -128; *hi = 127; break;
    case VT_UI1: *lo = 0; *hi = 255; break;
    case VT_I2: *lo = -32768; *hi = 32767; break;
    case VT_UI2: *lo = 0; *hi = 65535; break;
    case VT_I4:
    case VT_INT: *lo = INT32_MIN; *hi = INT32_MAX; break;
    case VT_UI4:
    case VT_UINT: *lo = 0; *hi = UINT32_MAX; break;
    case VT_I8: *lo = INT64_MIN; *hi = INT64_MAX; break;
    default: *lo = 0; *hi = UINT64_MAX; break;  // VT_UI8
    }
}

// The source value as a Number. Returns S_OK, or the failure for a source that is no number.
HRESULT SourceNumber(const VARIANT& v, Number* n) {
    n->kind = Number::Integer;
    switch (v.vt) {
    case VT_EMPTY: n->i = 0; return S_OK;
    case VT_I1: n->i = v.cVal; return S_OK;
    case VT_UI1: n->i = v.bVal; return S_OK;
    case VT_I2: n->i = v.iVal; return S_OK;
    case VT_UI2: n->i = v.uiVal; return S_OK;
    case VT_I4: n->i = v.lVal; return S_OK;
    case VT_UI4: n->i = v.ulVal; return S_OK;
    case VT_INT: n->i = v.intVal; return S_OK;
    case VT_UINT: n->i = v.uintVal; return S_OK;
    case VT_I8: n->i = v.llVal; return S_OK;
    case VT_UI8: n->i = v.ullVal; return S_OK;
    // Any nonzero boolVal becomes -1, the numeric value of VARIANT_TRUE, so a signed target
    // receives -1 and not 1.
    case VT_BOOL: n->i = v.boolVal ? -1 : 0; return S_OK;
    case VT_R4: n->kind = Number::Real; n->d = v.fltVal; return S_OK;
    case VT_R8: n->kind = Number::Real; n->d = v.dblVal; return S_OK;
    case VT_DATE: n->kind = Number::Real; n->d = v.date; return S_OK;
    case VT_CY: {
        n->kind = Number::Decimal;
        n->neg = v.cyVal.int64 < 0;
        // Widened before negation, because the smallest 64-bit value has no positive counterpart
        // in 64 bits.
        n->mant = n->neg ? static_cast<u128>(-(static_cast<i128>(v.cyVal.int64))) : static_cast<u128>(v.cyVal.int64);
        // Currency counts ten-thousandths, so a stored 12345 is 1.2345.
        n->scale = 4;
        return S_OK;
    }
    case VT_DECIMAL: {
        const DECIMAL& d = v.decVal;
        if (d.scale > 28 || (d.sign & ~DECIMAL_NEG)) return E_INVALIDARG;
        n->kind = Number::Decimal;
        n->mant = (static_cast<u128>(d.Hi32) << 64) | d.Lo64;
        n->scale = d.scale;
        n->neg = (d.sign & DECIMAL_NEG) != 0;
        return S_OK;
    }
    case VT_BSTR: {
        std::string s = BSTRToCString(v.bstrVal).str();
        // The exact decimal form is tried first. Only text too large for it, such as "1e40", falls
        // back to a double.
        if (ParseDecimalText(s, n)) return S_OK;
        double d;
        if (ParseDoubleText(s, &d)) {
            n->kind = Number::Real;
            n->d = d;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToInteger(const Number& n, VARTYPE vt, i128* out) {
    i128 lo, hi, value;
    IntegerRange(vt, &lo, &hi);
    switch (n.kind) {
    case Number::Integer:
        value = n.i;
        break;
    case Number::Real: {
        if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
        double r = std::nearbyint(n.d);  // half to even in the default rounding mode
        if (std::fabs(r) > 1.8e19) return DISP_E_OVERFLOW;
        value = static_cast<i128>(r);
        break;
    }
    default: {
        u128 m = RoundDecimal(n.mant, n.scale);
        value = n.neg ? -static_cast<i128>(m) : static_cast<i128>(m);
        break;
    }
    }
    // Catches values that the casts in StoreInteger would silently truncate, such as 300 for
    // VT_UI1 or -1 for an unsigned type.
    if (value < lo || value > hi) return DISP_E_OVERFLOW;
    *out = value;
    return S_OK;
}

double ToDouble(const Number& n) {
    switch (n.kind) {
    case Number::Integer: return static_cast<double>(n.i);
    case Number::Real: return n.d;
    default: return DecimalToDouble(n);
    }
}

HRESULT ToDecimal(const Number& n, Number* out) {
    out->kind = Number::Decimal;
    switch (n.kind) {
    case Number::Integer:
        out->neg = n.i < 0;
        out->mant = out->neg ? static_cast<u128>(-n.i) : static_cast<u128>(n.i);
        out->scale = 0;
        if (out->mant > kDecMax) return DISP_E_OVERFLOW;
        return S_OK;
    case Number::Real: {
        if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
        // Going through 15 significant digits gives the decimal a person expects: the double 0.1
        // becomes exactly 0.1, without the binary tail that shows up in later digits.
        std::string text = platform::Format("%.15g", n.d);
        return ParseDecimalText(text, out) ? S_OK : DISP_E_OVERFLOW;
    }
    default:
        *out = n;
        return S_OK;
    }
}

// Rescales to four decimals. 1.5 is 15 at scale 1 and becomes 15000; 1.23456 is 123456 at scale 5
// and rounds to 12346.
HRESULT ToCurrency(const Number& n, LONGLONG* out) {
    Number dec;
    HRESULT hr = ToDecimal(n, &dec);
    if (FAILED(hr)) return hr;
    u128 m = dec.mant;
    if (dec.scale <= 4) {
        m *= Pow10(4 - dec.scale);
    } else {
        m = RoundDecimal(m, dec.scale - 4);
    }
    // The negative side reaches one unit further, as usual for a signed 64-bit value.
    const u128 limit = dec.neg ? (static_cast<u128>(1) << 63) : (static_cast<u128>(1) << 63) - 1;
    if (m > limit) return DISP_E_OVERFLOW;
    *out = dec.neg ? static_cast<LONGLONG>(-static_cast<i128>(m)) : static_cast<LONGLONG>(m);
    return S_OK;
}

// The casts do not check anything, so value must already lie in the range of vt.
void StoreInteger(VARIANT* v, VARTYPE vt, i128 value) {
    v->vt = vt;
    switch (vt) {
    case VT_I1: v->cVal = static_cast<CHAR>(value); break;
    case VT_UI1: v->bVal = static_cast<BYTE>(value); break;
    case VT_I2: v->iVal = static_cast<SHORT>(value); break;
    case VT_UI2: v->uiVal = static_cast<USHORT>(value); break;
    case VT_I4: v->lVal = static_cast<LONG>(value); break;
    case VT_UI4: v->ulVal = static_cast<ULONG>(value); break;
    case VT_INT: v->intVal = static_cast<INT>(value); break;
    case VT_UINT: v->uintVal = static_cast<UINT>(value); break;
    case VT_I8: v->llVal = static_cast<LONGLONG>(value); break;
    default: v->ullVal = static_cast<ULONGLONG>(value); break;
    }
}

// Converts src (not by reference, not an array) into result (VT_EMPTY on entry).
HRESULT Convert(const VARIANT& src, USHORT wFlags, VARTYPE vt, VARIANT* result) {
    // Null has no counterpart in another type, so even a conversion to VT_EMPTY or VT_BSTR fails.
    if (src.vt == VT_NULL) return vt == VT_NULL ? (result->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_BSTR) {
        std::string text;
        switch (src.vt) {
        case VT_EMPTY: break;
        case VT_BOOL:
            if (wFlags & VARIANT_ALPHABOOL)
                text = src.boolVal ? "True" : "False";
            else
                text = src.boolVal ? "-1" : "0";
            break;
        // Seven significant digits hide the binary noise of a float: 0.1f prints as 0.1, although
        // widening it to double exposes extra digits.
        case VT_R4: text = platform::Format("%.7G", static_cast<double>(src.fltVal)); break;
        case VT_R8: text = platform::Format("%.15G", src.dblVal); break;
        case VT_DATE: {
            bool ok;
            text = DateText(src.date, &ok);
            if (!ok) return E_INVALIDARG;
            break;
        }
        case VT_CY:
        case VT_DECIMAL: {
            Number n;
            HRESULT hr = SourceNumber(src, &n);
            if (FAILED(hr)) return hr;
            // Only currency drops trailing zeros. A DECIMAL of 150 at scale 2 keeps its scale and
            // prints as "1.50".
            text = DecimalText(n.mant, n.scale, n.neg, src.vt == VT_CY);
            break;
        }
        default: {
            if (!IsIntegerType(src.vt)) return DISP_E_TYPEMISMATCH;
            Number n;
            SourceNumber(src, &n);
            // Nonnegative values use the unsigned format because a VT_UI8 above the signed maximum
            // would print as negative with %lld.
            if (n.i < 0)
                text = platform::Format("%lld", static_cast<long long>(n.i));
            else
                text = platform::Format("%llu", static_cast<unsigned long long>(n.i));
            break;
        }
        }
        BSTR b = CStringToBSTR(CString(text));
        if (!b) return E_OUTOFMEMORY;
        result->vt = VT_BSTR;
        result->bstrVal = b;
        return S_OK;
    }
    // Only the two words are handled here. Other text goes on to the numeric path, so "2" becomes
    // true and "abc" is a type mismatch.
    if (vt == VT_BOOL && src.vt == VT_BSTR) {
        std::string s = Trimmed(BSTRToCString(src.bstrVal).str());
        CString cs(s);
        if (cs.CompareNoCase("true") == 0 || cs.CompareNoCase("false") == 0) {
            result->vt = VT_BOOL;
            result->boolVal = cs.CompareNoCase("true") == 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    // Parsed straight to a double, bypassing Number, which keeps at most 28 decimals. Otherwise
    // "1e-40" would turn into 0.
    if ((vt == VT_R4 || vt == VT_R8) && src.vt == VT_BSTR) {
        double d;
        if (!ParseDoubleText(BSTRToCString(src.bstrVal).str(), &d)) return DISP_E_TYPEMISMATCH;
        if (vt == VT_R4 && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        result->vt = vt;
        if (vt == VT_R4)
            result->fltVal = static_cast<float>(d);
        else
            result->dblVal = d;
        return S_OK;
    }
    // Text must look like a date or a time; a day count such as "1.5" is refused although a
    // numeric 1.5 converts.
    if (vt == VT_DATE && src.vt == VT_BSTR) {
        DATE d;
        if (!ParseDateText(BSTRToCString(src.bstrVal).str(), &d)) return DISP_E_TYPEMISMATCH;
        result->vt = VT_DATE;
        result->date = d;
        return S_OK;
    }
    Number n;
    HRESULT hr = SourceNumber(src, &n);
    if (FAILED(hr)) return hr;
    if (IsIntegerType(vt)) {
        // A VARIANT_TRUE goes into an unsigned type as all bits set, as the original does.
        if (src.vt == VT_BOOL && src.boolVal && (vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8)) {
            StoreInteger(result, vt, vt == VT_UI1 ? 0xFF : vt == VT_UI2 ? 0xFFFF : vt == VT_UI8 ? i128(UINT64_MAX) : i128(UINT32_MAX));
            return S_OK;
        }
        i128 value;
        hr = ToInteger(n, vt, &value);
        if (FAILED(hr)) return hr;
        StoreInteger(result, vt, value);
        return S_OK;
    }
    switch (vt) {
    case VT_R4: {
        double d = ToDouble(n);
        // Tested before narrowing, since converting a double outside the float range is undefined.
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        result->vt = VT_R4;
        result->fltVal = static_cast<float>(d);
        return S_OK;
    }
    case VT_R8:
        result->vt = VT_R8;
        result->dblVal = ToDouble(n);
        return std::isfinite(result->dblVal) ? S_OK : (result->vt = VT_EMPTY, DISP_E_OVERFLOW);
    case VT_DATE: {
        double d = ToDouble(n);
        if (!(d >= kMinOleDate && d < kMaxOleDate)) return DISP_E_OVERFLOW;
        result->vt = VT_DATE;
        result->date = d;
        return S_OK;
    }
    case VT_BOOL: {
        // Tests the unrounded value, so 0.4 is true even though it would round to 0 as an integer.
        bool nonZero = n.kind == Number::Integer ? n.i != 0 : n.kind == Number::Real ? n.d != 0 : n.mant != 0;
        result->vt = VT_BOOL;
        result->boolVal = nonZero ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    case VT_CY: {
        LONGLONG c;
        hr = ToCurrency(n, &c);
        if (FAILED(hr)) return hr;
        result->vt = VT_CY;
        result->cyVal.int64 = c;
        return S_OK;
    }
    case VT_DECIMAL: {
        Number dec;
        hr = ToDecimal(n, &dec);
        if (FAILED(hr)) return hr;
        result->vt = VT_DECIMAL;
        result->decVal.wReserved = 0;
        result->decVal.scale = static_cast<BYTE>(dec.scale);
        result->decVal.sign = dec.neg ? DECIMAL_NEG : 0;
        // Splits the 96-bit mantissa into its top 32 and lower 64 bits, the reverse of the packing
        // in SourceNumber.
        result->decVal.Hi32 = static_cast<ULONG>(dec.mant >> 64);
        result->decVal.Lo64 = static_cast<ULONGLONG>(dec.mant);
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

// The result is built in a local VARIANT. pvargDest may therefore be the same object as pvarSrc,
// and a failed conversion leaves it untouched.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!IsValidVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
    if (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) return DISP_E_BADVARTYPE;
    // An array type is accepted as a target here, but it succeeds only when the source already has
    // exactly that type.
    if ((vt & VT_ARRAY) ? SafeArrayElementSize(vt & VT_TYPEMASK) == 0 : !IsValidScalarType(vt)) return DISP_E_BADVARTYPE;

    VARIANT src = *pvarSrc;  // a shallow view; never freed
    if (src.vt & VT_BYREF) {
        if (!src.byref) return E_INVALIDARG;
        const VARTYPE base = src.vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            src = *src.pvarVal;
            // Only one level of reference is followed; a reference to a VARIANT that is itself a
            // reference is refused.
            if (src.vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
        } else if (base & VT_ARRAY) {
            src.vt = base;
            src.parray = *src.pparray;
        } else {
            const UINT size = base == VT_BSTR ? sizeof(BSTR) : base == VT_UNKNOWN || base == VT_DISPATCH ? sizeof(void*) : SafeArrayElementSize(base);
            // The address must be saved now, because VariantInit wipes src together with its byref
            // field.
            const void* p = src.byref;
            VariantInit(&src);
            src.vt = base;
            if (size) std::memcpy(&src.llVal, p, size);
        }
    }

    VARIANT result;
    VariantInit(&result);
    HRESULT hr;
    // Equal types need no conversion, but the source is only a view, so a real copy is required
    // for the caller to own.
    if (src.vt == vt) {
        hr = VariantCopy(&result, &src);
    } else if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY)) {
        // Arrays are not converted element by element, nor to or from single values.
        hr = DISP_E_TYPEMISMATCH;
    } else {
        hr = Convert(src, wFlags, vt, &result);
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // Nothing else owns the converted value when the destination cannot be cleared, for
        // example because it holds a locked array.
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

// The locale is ignored, so number and date text has the same format for every LCID.
HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID, USHORT wFlags, VARTYPE vt) {
    return VariantChangeType(pvargDest, pvarSrc, wFlags, vt);
}
