// Automation types: BSTR, VARIANT, SAFEARRAY, CY, DECIMAL and OLE dates.
//
// These are the value types that cross the components' dual interfaces. They behave as the logger's
// code expects of them:
// - BSTR is a length-prefixed UTF-16 string (OLECHAR is char16_t): a 32-bit byte count lies in
//   front of the characters, the characters end with a zero unit. NULL is the empty string.
// - VARIANT is a type word plus a union. VariantClear frees what the VARIANT owns (BSTR, array,
//   interface reference: Release); VariantCopy makes a deep copy (AddRef for an interface).
// - SAFEARRAY keeps its element type; arrays of VT_BSTR and VT_VARIANT own their elements.
//   Element storage is column-major (the first index varies fastest) and, as in the original
//   descriptor, rgsabound lists the dimensions from the last to the first.
// - DATE is an OLE date: days since 1899-12-30 with the time of day as the fraction; dates before
//   1899-12-30 have a negative day part and a positive fraction (-1.25 is 1899-12-29 06:00).
// Functions return HRESULTs (or BOOL/INT) as the originals do.
#pragma once

#include <cstddef>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Interfaces are declared by the component layer; a VARIANT only holds pointers to them.
struct IUnknown;
struct IDispatch;

typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
#define OLESTR(str) u##str

typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef unsigned short VARTYPE;
typedef double DATE;
typedef LONG SCODE;
typedef DWORD LCID;

#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_NEUTRAL 0x0000u

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xFFFF,
    VT_ILLEGALMASKED = 0x0FFF,
    VT_TYPEMASK = 0x0FFF,
};

// HRESULTs of the automation functions.
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000A)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000D)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02  // VT_BOOL -> VT_BSTR gives "True"/"False" instead of "-1"/"0"
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

// Currency: a 64-bit integer scaled by 10000.
union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
};
typedef tagCY CY;

// A 96-bit unsigned integer (Hi32:Mid32:Lo32) with a power-of-ten scale (0..28) and a sign.
struct tagDEC {
    USHORT wReserved;
    union {
        struct {
            BYTE scale;
            BYTE sign;  // DECIMAL_NEG or 0
        };
        USHORT signscale;
    };
    ULONG Hi32;
    union {
        struct {
            ULONG Lo32;
            ULONG Mid32;
        };
        ULONGLONG Lo64;
    };
};
typedef tagDEC DECIMAL;
#define DECIMAL_NEG ((BYTE)0x80)

struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
typedef tagSAFEARRAYBOUND SAFEARRAYBOUND;

// The array descriptor. The element type lies in a hidden header in front of it
// (SafeArrayGetVartype). rgsabound has cDims entries, the last dimension first.
struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
typedef tagSAFEARRAY SAFEARRAY;
typedef SAFEARRAY* LPSAFEARRAY;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

struct tagVARIANT;
typedef tagVARIANT VARIANT;
typedef tagVARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;

struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        DECIMAL decVal;
        // VT_BYREF forms: the VARIANT points at a value it does not own.
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        DECIMAL* pdecVal;
    };
};

// Accessor macros in the familiar form.
#define V_VT(X) ((X)->vt)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_I1(X) ((X)->cVal)
#define V_UI1(X) ((X)->bVal)
#define V_I2(X) ((X)->iVal)
#define V_UI2(X) ((X)->uiVal)
#define V_I4(X) ((X)->lVal)
#define V_UI4(X) ((X)->ulVal)
#define V_I8(X) ((X)->llVal)
#define V_UI8(X) ((X)->ullVal)
#define V_INT(X) ((X)->intVal)
#define V_UINT(X) ((X)->uintVal)
#define V_R4(X) ((X)->fltVal)
#define V_R8(X) ((X)->dblVal)
#define V_CY(X) ((X)->cyVal)
#define V_DATE(X) ((X)->date)
#define V_BSTR(X) ((X)->bstrVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_ERROR(X) ((X)->scode)
#define V_DECIMAL(X) ((X)->decVal)
#define V_ARRAY(X) ((X)->parray)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_BYREF(X) ((X)->byref)

// ---------------------------------------------------------------------------------------------
// BSTR
BSTR SysAllocString(const OLECHAR* psz);                 // NULL for NULL
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);    // pch NULL: cch zero characters
BSTR SysAllocStringByteLen(const char* psz, UINT len);   // len bytes (an odd count is allowed)
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT cch);
void SysFreeString(BSTR bstr);                           // NULL is allowed
UINT SysStringLen(BSTR bstr);                            // characters; 0 for NULL
UINT SysStringByteLen(BSTR bstr);                        // bytes; 0 for NULL

// BSTR <-> CString (UTF-16 <-> UTF-8). CStringToBSTR never returns NULL unless memory runs out.
BSTR CStringToBSTR(const CString& text);
CString BSTRToCString(const OLECHAR* bstr);  // the BSTR's full length (embedded zeros kept); NULL -> ""

// ---------------------------------------------------------------------------------------------
// VARIANT
void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// Converts between VT_EMPTY, VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8,
// VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_DECIMAL, VT_BOOL and VT_BSTR, text in the C locale.
// Floating values go to integers rounded half to even; a value out of the target's range gives
// DISP_E_OVERFLOW, text that is not a number DISP_E_TYPEMISMATCH. pvargDest may be pvarSrc.
// Text to VT_BOOL accepts "True"/"False" (any case) or a number.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt);

// OLE dates. SystemTimeToVariantTime ignores the milliseconds and fails (FALSE) for a field out of
// range or a year outside 100..9999; VariantTimeToSystemTime rounds to the nearest second, sets the
// day of the week and fails outside 0100-01-01 .. 9999-12-31.
INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DATE* pvtime);
INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime);
// Date text, the platform's form: "YYYY-MM-DD HH:MM:SS"; the time is left out at midnight and the
// date when it is 1899-12-30 (a pure time). Reading also takes 'T' between date and time and a
// time without seconds.
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarDateFromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);

// ---------------------------------------------------------------------------------------------
// SAFEARRAY
// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_BOOL, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_R4,
// VT_ERROR, VT_R8, VT_DATE, VT_CY, VT_I8, VT_UI8, VT_DECIMAL, VT_BSTR, VT_VARIANT, VT_UNKNOWN,
// VT_DISPATCH. Elements start zeroed (empty strings, VT_EMPTY variants, NULL interfaces).
// rgsabound is given in dimension order (dimension 1 first). NULL on a bad argument or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // frees owned elements; DISP_E_ARRAYISLOCKED when locked
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);  // locks
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// rgIndices has one index per dimension, dimension 1 first. Get gives a copy (a new BSTR, a deep
// VARIANT copy, an AddRef'd interface) that the caller owns; Put copies the value in and frees the
// element it replaces. pv points at the element type (for VT_BSTR Put takes the BSTR itself).
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);  // nDim counts from 1
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
UINT SafeArrayGetDim(SAFEARRAY* psa);       // 0 for NULL
UINT SafeArrayGetElemsize(SAFEARRAY* psa);  // 0 for NULL
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);  // deep copy; NULL in gives NULL out
// Total number of elements (product of the dimensions), 0 for NULL.
ULONG SafeArrayGetElementCount(SAFEARRAY* psa);

// Size of one element of an array of type vt, or 0 when such an array cannot be made.
UINT SafeArrayElementSize(VARTYPE vt);

// ---------------------------------------------------------------------------------------------
// Small owners in the style of the template library.

// Owns one BSTR.
class CComBSTR {
public:
    CComBSTR() = default;
    CComBSTR(const OLECHAR* psz) : m_str(SysAllocString(psz)) {}
    CComBSTR(const CString& text) : m_str(CStringToBSTR(text)) {}
    CComBSTR(const char* text) : m_str(CStringToBSTR(CString(text))) {}
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
    CComBSTR& operator=(const CComBSTR& other);
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    ~CComBSTR() { SysFreeString(m_str); }

    operator BSTR() const { return m_str; }
    BSTR* operator&() { return &m_str; }  // for [out] arguments; the old string must be empty
    UINT Length() const { return SysStringLen(m_str); }
    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    BSTR Detach() { BSTR s = m_str; m_str = nullptr; return s; }
    void Attach(BSTR s) { SysFreeString(m_str); m_str = s; }
    void Empty() { SysFreeString(m_str); m_str = nullptr; }
    CString ToCString() const { return BSTRToCString(m_str); }

    BSTR m_str = nullptr;
};

// A VARIANT that clears itself.
class CComVariant : public tagVARIANT {
public:
    CComVariant() { VariantInit(this); }
    CComVariant(const VARIANT& src) { VariantInit(this); VariantCopy(this, &src); }
    CComVariant(const CComVariant& src) { VariantInit(this); VariantCopy(this, &src); }
    CComVariant(LONG v) { VariantInit(this); vt = VT_I4; lVal = v; }
    CComVariant(SHORT v) { VariantInit(this); vt = VT_I2; iVal = v; }
    CComVariant(BYTE v) { VariantInit(this); vt = VT_UI1; bVal = v; }
    CComVariant(FLOAT v) { VariantInit(this); vt = VT_R4; fltVal = v; }
    CComVariant(DOUBLE v) { VariantInit(this); vt = VT_R8; dblVal = v; }
    CComVariant(bool v) { VariantInit(this); vt = VT_BOOL; boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
    CComVariant(const CString& text) { VariantInit(this); vt = VT_BSTR; bstrVal = CStringToBSTR(text); }
    CComVariant(const char* text) { VariantInit(this); vt = VT_BSTR; bstrVal = CStringToBSTR(CString(text)); }
    CComVariant(const OLECHAR* text) { VariantInit(this); vt = VT_BSTR; bstrVal = SysAllocString(text); }
    ~CComVariant() { VariantClear(this); }
    CComVariant& operator=(const CComVariant& src) { if (this != &src) VariantCopy(this, &src); return *this; }
    CComVariant& operator=(const VARIANT& src) { if (this != &src) VariantCopy(this, &src); return *this; }

    HRESULT Clear() { return VariantClear(this); }
    HRESULT Copy(const VARIANT* pSrc) { return VariantCopy(this, pSrc); }
    HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr) {
        return VariantChangeType(this, pSrc ? pSrc : this, 0, vtNew);
    }
    // Moves the content out into *pDest (which is cleared first) and leaves this VT_EMPTY.
    HRESULT Detach(VARIANT* pDest);
    // Takes the content of *pSrc over and leaves *pSrc VT_EMPTY.
    HRESULT Attach(VARIANT* pSrc);
};
