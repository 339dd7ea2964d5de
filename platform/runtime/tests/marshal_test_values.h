// VARIANT values of every type and shape for the marshalling tests, and a deep comparison.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/oleauto.h"

namespace platform::testing {

// Pairs a label with a maker for one test value. The makers capture nothing, which is what lets a
// lambda convert to this plain function pointer. A made value owns its string or array, so the
// caller must release it with VariantClear or a wrapper that does so.
struct VariantCase {
    const char* name;
    void (*make)(VARIANT* v);  // fills a cleared VARIANT
};

inline SAFEARRAY* MakeVector(VARTYPE vt, LONG lower, ULONG count) { return SafeArrayCreateVector(vt, lower, count); }

// The table is built once, but it holds makers rather than values: each call of make allocates
// afresh, so clearing one result cannot disturb another.
inline const std::vector<VariantCase>& VariantCases() {
    static const std::vector<VariantCase> cases = {
        {"empty", [](VARIANT* v) { v->vt = VT_EMPTY; }},
        {"null", [](VARIANT* v) { v->vt = VT_NULL; }},
        {"I1", [](VARIANT* v) { v->vt = VT_I1; v->cVal = -5; }},
        {"UI1", [](VARIANT* v) { v->vt = VT_UI1; v->bVal = 250; }},
        {"I2", [](VARIANT* v) { v->vt = VT_I2; v->iVal = -32768; }},
        {"UI2", [](VARIANT* v) { v->vt = VT_UI2; v->uiVal = 65535; }},
        {"I4", [](VARIANT* v) { v->vt = VT_I4; v->lVal = -2147483647 - 1; }},
        {"UI4", [](VARIANT* v) { v->vt = VT_UI4; v->ulVal = 0xFFFFFFFFu; }},
        {"INT", [](VARIANT* v) { v->vt = VT_INT; v->intVal = 7; }},
        {"UINT", [](VARIANT* v) { v->vt = VT_UINT; v->uintVal = 8; }},
        {"I8", [](VARIANT* v) { v->vt = VT_I8; v->llVal = -9223372036854775807ll - 1; }},
        {"UI8", [](VARIANT* v) { v->vt = VT_UI8; v->ullVal = 0xFFFFFFFFFFFFFFFFull; }},
        {"R4", [](VARIANT* v) { v->vt = VT_R4; v->fltVal = -1.5f; }},
        {"R8", [](VARIANT* v) { v->vt = VT_R8; v->dblVal = -0.0; }},
        {"CY", [](VARIANT* v) { v->vt = VT_CY; v->cyVal.int64 = -1234567890123ll; }},
        {"DATE", [](VARIANT* v) { v->vt = VT_DATE; v->date = 45000.25; }},
        {"BOOL", [](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = VARIANT_TRUE; }},
        {"ERROR", [](VARIANT* v) { v->vt = VT_ERROR; v->scode = static_cast<SCODE>(0x80004005); }},
        {"DECIMAL",
         [](VARIANT* v) {
             // In the standard VARIANT layout the type word lies over the reserved first field of
             // decVal. Filling the members one by one keeps vt, where assigning a whole DECIMAL
             // would overwrite it.
             v->vt = VT_DECIMAL;
             v->decVal.scale = 4;
             v->decVal.sign = DECIMAL_NEG;
             v->decVal.Hi32 = 1;
             v->decVal.Lo64 = 0x123456789ABCDEF0ull;
         }},
        {"BSTR", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = SysAllocString(u"\u00FCn\u00EF \U0001F600"); }},
        {"BSTR with a zero", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = SysAllocStringLen(u"a\0b", 3); }},
        {"NULL BSTR", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = nullptr; }},
        {"NULL interface", [](VARIANT* v) { v->vt = VT_DISPATCH; v->pdispVal = nullptr; }},
        {"1 KB byte array",
         [](VARIANT* v) {
             SAFEARRAY* psa = MakeVector(VT_UI1, 0, 1024);
             BYTE* p = nullptr;
             SafeArrayAccessData(psa, reinterpret_cast<void**>(&p));
             // The product is cut to a byte, so index 37 gives 259 - 256 = 3. Neighbouring bytes
             // differ, which exposes shifted or lost data.
             for (int i = 0; i < 1024; ++i) p[i] = static_cast<BYTE>(i * 7);
             // Ends the lock taken by SafeArrayAccessData; an array still locked could not be
             // destroyed when the VARIANT is cleared.
             SafeArrayUnaccessData(psa);
             v->vt = VT_ARRAY | VT_UI1;
             v->parray = psa;
         }},
        {"empty byte array", [](VARIANT* v) { v->vt = VT_ARRAY | VT_UI1; v->parray = MakeVector(VT_UI1, 0, 0); }},
        {"array without data", [](VARIANT* v) { v->vt = VT_ARRAY | VT_UI1; v->parray = nullptr; }},
        {"2-D long array with bounds",
         [](VARIANT* v) {
             // Each bound is a count followed by a lower bound: the first index runs from -1 to 1,
             // the second from 5 to 6.
             SAFEARRAYBOUND b[2] = {{3, -1}, {2, 5}};
             SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
             for (LONG i = -1; i < 2; ++i)
                 for (LONG j = 5; j < 7; ++j) {
                     LONG idx[2] = {i, j};
                     // Gives all six elements different values, from -95 at (-1, 5) to 106 at (1,
                     // 6), so swapped dimensions would show.
                     LONG value = i * 100 + j;
                     SafeArrayPutElement(psa, idx, &value);
                 }
             v->vt = VT_ARRAY | VT_I4;
             v->parray = psa;
         }},
        {"bool and decimal arrays",
         [](VARIANT* v) {
             SAFEARRAY* outer = MakeVector(VT_VARIANT, 0, 2);
             LONG i = 0;
             VARIANT e;
             VariantInit(&e);
             e.vt = VT_ARRAY | VT_BOOL;
             e.parray = MakeVector(VT_BOOL, 0, 3);
             VARIANT_BOOL t = VARIANT_TRUE;
             LONG k = 1;
             SafeArrayPutElement(e.parray, &k, &t);
             // The outer array receives a deep copy, so the local array still belongs to e and is
             // cleared next, which also readies e for reuse.
             SafeArrayPutElement(outer, &i, &e);
             VariantClear(&e);
             e.vt = VT_ARRAY | VT_DECIMAL;
             e.parray = MakeVector(VT_DECIMAL, 0, 1);
             DECIMAL d{};
             // Scale 2 with 12345 stands for 123.45.
             d.scale = 2;
             d.Lo64 = 12345;
             k = 0;
             SafeArrayPutElement(e.parray, &k, &d);
             i = 1;
             SafeArrayPutElement(outer, &i, &e);
             VariantClear(&e);
             v->vt = VT_ARRAY | VT_VARIANT;
             v->parray = outer;
         }},
        {"text array",
         [](VARIANT* v) {
             SAFEARRAY* psa = MakeVector(VT_BSTR, 1, 3);
             LONG i = 1;
             BSTR text = SysAllocString(u"first");
             // A BSTR is passed as the pointer itself, whereas the numeric arrays pass the address
             // of the value.
             SafeArrayPutElement(psa, &i, text);  // copies it
             SysFreeString(text);
             i = 3;
             text = SysAllocString(u"third");
             SafeArrayPutElement(psa, &i, text);  // the second stays NULL
             SysFreeString(text);
             v->vt = VT_ARRAY | VT_BSTR;
             v->parray = psa;
         }},
        {"variant array holding an array",
         [](VARIANT* v) {
             SAFEARRAY* psa = MakeVector(VT_VARIANT, 0, 3);
             LONG i = 0;
             VARIANT e;
             VariantInit(&e);
             e.vt = VT_I8;
             e.llVal = 42;
             SafeArrayPutElement(psa, &i, &e);
             // The VT_I8 value before it owns nothing, so e can be retyped without a VariantClear.
             e.vt = VT_BSTR;
             e.bstrVal = SysAllocString(u"inner");
             i = 1;
             SafeArrayPutElement(psa, &i, &e);
             VariantClear(&e);
             e.vt = VT_ARRAY | VT_R8;
             e.parray = MakeVector(VT_R8, 0, 2);
             double d = 2.5;
             LONG k = 1;
             SafeArrayPutElement(e.parray, &k, &d);
             i = 2;
             SafeArrayPutElement(psa, &i, &e);
             VariantClear(&e);
             v->vt = VT_ARRAY | VT_VARIANT;
             v->parray = psa;
         }},
    };
    return cases;
}

// Declared ahead because SameArray and SameVariant call each other for nested values.
inline bool SameVariant(const VARIANT& a, const VARIANT& b);

// Compares shape first, then contents according to the element type, which the caller takes from
// the VARIANT's vt. If either array is null, the two match only when both are.
inline bool SameArray(VARTYPE element, SAFEARRAY* a, SAFEARRAY* b) {
    if (a == nullptr || b == nullptr) return a == b;
    const UINT dims = SafeArrayGetDim(a);
    if (dims != SafeArrayGetDim(b)) return false;
    // The API numbers dimensions from 1. Equal bounds in every dimension also mean equal element
    // counts, so the count taken from a below holds for b too.
    for (UINT d = 1; d <= dims; ++d) {
        LONG la = 0, lb = 0, ua = 0, ub = 0;
        SafeArrayGetLBound(a, d, &la);
        SafeArrayGetLBound(b, d, &lb);
        SafeArrayGetUBound(a, d, &ua);
        SafeArrayGetUBound(b, d, &ub);
        if (la != lb || ua != ub) return false;
    }
    const ULONG n = SafeArrayGetElementCount(a);
    if (element == VT_BSTR) {
        BSTR* x = static_cast<BSTR*>(a->pvData);
        BSTR* y = static_cast<BSTR*>(b->pvData);
        for (ULONG i = 0; i < n; ++i) {
            // SysStringLen gives 0 for a null BSTR as well as for an empty one, so the pointers
            // must be checked to keep the two apart.
            if ((x[i] == nullptr) != (y[i] == nullptr)) return false;
            if (SysStringLen(x[i]) != SysStringLen(y[i])) return false;
            // Lengths count 16-bit units, hence the factor 2. Comparing by length also looks past
            // embedded zeros: three units with a zero in the middle compare as 6 bytes.
            if (x[i] && std::memcmp(x[i], y[i], 2 * SysStringLen(x[i])) != 0) return false;
        }
        return true;
    }
    if (element == VT_VARIANT) {
        VARIANT* x = static_cast<VARIANT*>(a->pvData);
        VARIANT* y = static_cast<VARIANT*>(b->pvData);
        // Goes element by element because a VARIANT may hold pointers to strings or further
        // arrays, whose addresses differ between equal copies.
        for (ULONG i = 0; i < n; ++i)
            if (!SameVariant(x[i], y[i])) return false;
        return true;
    }
    const UINT size = SafeArrayGetElemsize(a);
    // The remaining types are compared as raw bytes. An empty array skips memcmp, as its data
    // pointer need not be valid.
    return size == SafeArrayGetElemsize(b) && (n == 0 || std::memcmp(a->pvData, b->pvData, size * n) == 0);
}

inline bool SameVariant(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return false;
    // Arrays are handled before the switch, whose cases are plain types. The mask drops the array
    // flag, so 0x2011 passes on 0x11, VT_UI1.
    if (a.vt & VT_ARRAY) return SameArray(a.vt & VT_TYPEMASK, a.parray, b.parray);
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        if ((a.bstrVal == nullptr) != (b.bstrVal == nullptr)) return false;
        return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
               (a.bstrVal == nullptr || std::memcmp(a.bstrVal, b.bstrVal, 2 * SysStringLen(a.bstrVal)) == 0);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // Interfaces match by pointer identity. Both types are read through punkVal, as the
        // union's pointers share storage.
        return a.punkVal == b.punkVal;
    case VT_DECIMAL:
        return std::memcmp(&a.decVal, &b.decVal, sizeof(DECIMAL)) == 0;
    case VT_I1:
    case VT_UI1:
        // Signed and unsigned share one read, since the types already match: -5 is seen as 251 on
        // both sides.
        return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return a.uiVal == b.uiVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        // VT_R4 is compared by its bits here, so a NaN equals an identical NaN.
        return a.ulVal == b.ulVal;
    default:
        // Types not named above are compared as 8 bytes, including VT_R8, VT_CY and VT_DATE. For
        // the -0.0 case this matters: a floating-point == would accept 0.0 in its place.
        return a.ullVal == b.ullVal;
    }
}

// Gives only the type, in decimal, for failure messages: a byte array, 0x2011, reads "vt=8209
// (array)".
inline std::string DescribeVariant(const VARIANT& v) {
    return "vt=" + std::to_string(v.vt) + (v.vt & VT_ARRAY ? " (array)" : "");
}

}  // namespace platform::testing
