/*
 * Checks strings with a length prefix, typed arrays with their own index bounds, tagged values and
 * dates held as a count of days. Ownership runs through the tests: a copy must have its own
 * storage, so they compare pointers first and then free both sides. Conversions are driven by a
 * table, where Typed, Decimal and Date build inputs and expected values, VariantChangeType runs on
 * each row and SameValue judges the outcome. CountedDispatch stands in for an interface so that
 * its reference count can be read directly. The locale test changes process-wide state and ends by
 * setting the C locale.
 */
#include "platform/runtime/oleauto.h"

#include "platform/runtime/com.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

namespace oleauto_test {

// ---------------------------------------------------------------------------------------------
// BSTR

TEST(BstrTest, LengthPrefixAndTerminator) {
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], u'\0');
    DWORD prefix;
    // The prefix lies four bytes before the first character, so the pointer is stepped back as
    // bytes, not as 16-bit units. It holds the byte count without the terminator: 3 units of 2
    // bytes give 6.
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    SysFreeString(s);

    // Embedded zeros count; NULL is the empty string everywhere.
    BSTR z = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(z), 3u);
    // The std::string needs the explicit length 3; built from the literal alone it would stop at
    // the embedded zero and hold just "a".
    EXPECT_EQ(BSTRToCString(z), CString(std::string("a\0b", 3)));
    SysFreeString(z);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(BSTRToCString(nullptr), "");

    // Three bytes make one whole 16-bit unit and a half, so the unit count is 3 / 2 = 1 while the
    // byte count stays 3.
    BSTR odd = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    SysFreeString(odd);

    BSTR r = SysAllocString(u"x");
    // The call takes the address of r because the string may move; the old pointer must not be
    // used afterwards.
    ASSERT_TRUE(SysReAllocString(&r, u"longer text"));
    EXPECT_EQ(SysStringLen(r), 11u);
    SysFreeString(r);
}

// The UTF-8 text has 1 + 2 + 3 + 4 = 10 bytes for four characters, and the BSTR needs 1 + 1 + 1 +
// 2 = 5 units. Converting back must give the same bytes.
TEST(BstrTest, CStringConversionCountsUtf16Units) {
    const CString text("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // A, e-acute, euro sign, an emoji
    BSTR b = CStringToBSTR(text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);  // the emoji is a surrogate pair
    EXPECT_EQ(b[1], u'\u00E9');
    EXPECT_EQ(b[2], u'\u20AC');
    EXPECT_EQ(BSTRToCString(b), text);
    SysFreeString(b);

    // An empty CString gives an allocated string of length 0, not NULL, so it still has to be
    // freed.
    BSTR empty = CStringToBSTR(CString());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);

    CComBSTR owner("owned");
    CComBSTR copy = owner;
    // Each object frees its own string when it goes out of scope; a shared pointer would be freed
    // twice.
    EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(owner));
    EXPECT_EQ(copy.ToCString(), "owned");
}

// ---------------------------------------------------------------------------------------------
// SAFEARRAY

TEST(SafeArrayTest, VectorWithLowerBound) {
    // The arguments are type, lower bound and count, so the valid indices run from 5 to 5 + 3 - 1
    // = 7.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 5, 3);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
    LONG lb, ub;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 5);
    EXPECT_EQ(ub, 7);
    // Dimensions are numbered from 1, so on a vector both 2 and 0 are refused.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 0, &ub), DISP_E_BADINDEX);

    for (LONG i = 5; i <= 7; ++i) {
        LONG v = i * 10;
        // Indices are given in the array's own bounds, not as offsets from zero: index 5 lands in
        // the first slot.
        EXPECT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
    }
    // 4 and 8 are the nearest indices outside 5..7, one tried by reading and the other by writing.
    LONG idx = 4, v = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, &idx, &v), DISP_E_BADINDEX);
    idx = 8;
    EXPECT_EQ(SafeArrayPutElement(psa, &idx, &v), DISP_E_BADINDEX);
    idx = 6;
    EXPECT_EQ(SafeArrayGetElement(psa, &idx, &v), S_OK);
    EXPECT_EQ(v, 60);

    LONG* data = nullptr;
    // Accessing the data locks the array as well as handing out the raw pointer. The pointer
    // counts from zero, so data[0] is index 5 and data[2] is index 7.
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(data[0], 50);
    EXPECT_EQ(data[2], 70);
    // A locked array is not destroyed.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // Each unlock must match one lock. This extra one fails and must leave the lock count at zero,
    // or the destroy below would still be refused.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayTest, MultiDimensionalIsColumnMajor) {
    // A bound lists its element count before its lower bound, so {2, 1} means two elements
    // starting at 1.
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 0}};  // dimension 1: 1..2, dimension 2: 0..2
    SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetElementCount(psa), 6u);
    // The descriptor lists the last dimension first.
    EXPECT_EQ(psa->rgsabound[0].cElements, 3u);
    EXPECT_EQ(psa->rgsabound[1].cElements, 2u);
    for (LONG j = 0; j < 3; ++j)
        for (LONG i = 1; i <= 2; ++i) {
            LONG index[2] = {i, j};
            // The value encodes both indices, so a misplaced element shows where it came from: i =
            // 2, j = 1 gives 201.
            SHORT v = static_cast<SHORT>(i * 100 + j);
            ASSERT_EQ(SafeArrayPutElement(psa, index, &v), S_OK);
        }
    const SHORT* data = static_cast<const SHORT*>(psa->pvData);
    // Dimension 1 varies fastest, so an element's offset is (i - 1) + 2 * j. Index {2, 1} gives 1
    // + 2 = 3, where 201 stands.
    const SHORT expected[6] = {100, 200, 101, 201, 102, 202};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], expected[k]) << k;
    LONG lb, ub;
    SafeArrayGetLBound(psa, 1, &lb);
    SafeArrayGetUBound(psa, 2, &ub);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 2);
    // 0 is valid in dimension 2 but below the lower bound 1 of dimension 1, so each index has to
    // be checked against its own bounds.
    LONG bad[2] = {0, 0};
    SHORT v;
    EXPECT_EQ(SafeArrayGetElement(psa, bad, &v), DISP_E_BADINDEX);
    SafeArrayDestroy(psa);
}

TEST(SafeArrayTest, BadArgumentsGiveNull) {
    SAFEARRAYBOUND b{4, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // 0x10000 * 0x10000 is 2^32 elements, which wraps to 0 in 32 bits. An unchecked product would
    // give a tiny block behind huge bounds.
    SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
    // An empty array is valid and has a data pointer.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_R8, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty->pvData, nullptr);
    SafeArrayDestroy(empty);
}

TEST(SafeArrayTest, StringAndVariantArraysOwnTheirElements) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(psa, nullptr);
    BSTR src = SysAllocString(u"hello");
    LONG i = 0;
    // For strings the put call takes the BSTR itself, not its address as with numbers; the get
    // call below takes the address of a BSTR to fill.
    ASSERT_EQ(SafeArrayPutElement(psa, &i, src), S_OK);
    EXPECT_NE(static_cast<BSTR*>(psa->pvData)[0], src);  // a copy went in
    SysFreeString(src);
    CComBSTR replacement(u"replaced");
    ASSERT_EQ(SafeArrayPutElement(psa, &i, replacement.m_str), S_OK);  // frees the old one
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
    EXPECT_EQ(BSTRToCString(out), "replaced");
    // The string read out is the caller's own copy. Freeing it leaves the element intact, as the
    // copy made next still reads "replaced".
    SysFreeString(out);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(psa->pvData)[0]);
    EXPECT_EQ(BSTRToCString(static_cast<BSTR*>(copy->pvData)[0]), "replaced");
    // Element 1 was never set, so its NULL must be copied as NULL and later destroyed without
    // harm.
    EXPECT_EQ(static_cast<BSTR*>(copy->pvData)[1], nullptr);
    SafeArrayDestroy(psa);
    SafeArrayDestroy(copy);

    SAFEARRAY* vars = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    CComVariant text("inside");
    ASSERT_EQ(SafeArrayPutElement(vars, &i, &text), S_OK);
    VARIANT got;
    // got has had no VariantInit, so the call must overwrite it without first clearing what it
    // seems to hold.
    ASSERT_EQ(SafeArrayGetElement(vars, &i, &got), S_OK);
    EXPECT_EQ(got.vt, VT_BSTR);
    EXPECT_NE(got.bstrVal, text.bstrVal);
    VariantClear(&got);
    SafeArrayDestroy(vars);  // leak checkers see the inner string freed
}

// ---------------------------------------------------------------------------------------------
// VARIANT

// Counts its references; never deleted by Release (it lives on the test's stack).
struct CountedDispatch : IDispatch {
    // Starts at 1 for the test's own reference, so a return to 1 means that each AddRef was
    // matched by a Release.
    int refs = 1;
    // Hands out no pointer and adds no count, so a reference has to be taken through AddRef.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

TEST(VariantTest, CopyIsDeepAndClearFrees) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, VT_BSTR);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(BSTRToCString(b.bstrVal), "text");
    // Copying over a VARIANT frees what it held.
    a.vt = VT_BSTR;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    VariantClear(&b);

    VARIANT arr, arrCopy;
    VariantInit(&arr);
    VariantInit(&arrCopy);
    arr.vt = VT_ARRAY | VT_R4;
    arr.parray = SafeArrayCreateVector(VT_R4, 0, 3);
    // Writing the last element directly lets the copy prove that the contents were carried over,
    // not just the descriptor. 2.5 is exact in a float, so comparing with == holds.
    static_cast<float*>(arr.parray->pvData)[2] = 2.5f;
    ASSERT_EQ(VariantCopy(&arrCopy, &arr), S_OK);
    EXPECT_NE(arrCopy.parray, arr.parray);
    EXPECT_EQ(static_cast<float*>(arrCopy.parray->pvData)[2], 2.5f);
    VariantClear(&arr);
    VariantClear(&arrCopy);

    VARIANT bad;
    VariantInit(&bad);
    // 15 falls between VT_DECIMAL (14) and VT_I1 (16) and names no type, so the copy is refused.
    bad.vt = 15;
    EXPECT_EQ(VariantCopy(&b, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantTest, InterfacesAreCountedThroughTheirOwnAddRefAndRelease) {
    CountedDispatch obj;
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_DISPATCH;
    // The pointer is stored without AddRef, so a holds no counted reference yet; the copy into b
    // adds the one seen as 2.
    a.pdispVal = &obj;
    EXPECT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(obj.refs, 2);
    VariantClear(&b);
    EXPECT_EQ(obj.refs, 1);
    // Clearing a will release a reference that it never took, so one is added by hand first: 2
    // goes down to 1.
    obj.refs = 2;
    VariantClear(&a);
    EXPECT_EQ(obj.refs, 1);

    // An array of interfaces holds one reference per element, its copy another.
    SAFEARRAY* arr = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    ASSERT_NE(arr, nullptr);
    LONG index = 1;
    // The element goes in through a void pointer, where the compiler can no longer convert between
    // classes, so the cast to the interface the array stores must be made here. Element 0 stays
    // null and must be skipped when copying and destroying.
    ASSERT_EQ(SafeArrayPutElement(arr, &index, static_cast<IUnknown*>(&obj)), S_OK);
    EXPECT_EQ(obj.refs, 2);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(arr, &copy), S_OK);
    EXPECT_EQ(obj.refs, 3);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(arr);
    EXPECT_EQ(obj.refs, 1);
}

// One conversion and its outcome.
struct ChangeCase {
    const char* name;
    CComVariant src;
    VARTYPE to;
    HRESULT hr;
    CComVariant expected;  // compared when hr is S_OK
    USHORT flags;
};

// Types must match before values are compared, so an I4 of 2 differs from an R8 of 2.0. Floating
// values are compared exactly, which means a NaN never equals itself.
bool SameValue(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_BSTR: return BSTRToCString(a.bstrVal) == BSTRToCString(b.bstrVal);
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8:
    case VT_DATE: return a.dblVal == b.dblVal;
    case VT_CY: return a.cyVal.int64 == b.cyVal.int64;
    case VT_DECIMAL:
        // Compares the stored form, not the numeric value: 1.25 with scale 2 and 1.250 with scale
        // 3 count as different.
        return a.decVal.signscale == b.decVal.signscale && a.decVal.Hi32 == b.decVal.Hi32 && a.decVal.Lo64 == b.decVal.Lo64;
    case VT_I8:
    case VT_UI8: return a.llVal == b.llVal;
    // Empty and null carry no value, so the type alone decides. For types of one or two bytes a
    // match in just those bytes is enough, since the rest of the union may hold leftovers.
    default: return a.lVal == b.lVal || a.vt == VT_EMPTY || a.vt == VT_NULL ||
                    (SafeArrayElementSize(a.vt) == 2 && a.iVal == b.iVal) ||
                    (SafeArrayElementSize(a.vt) == 1 && a.bVal == b.bVal);
    }
}

// Writes the union directly, to reach types that the table cannot get from a plain constructor
// argument. Use it just for types that own nothing: with VT_BSTR the number would later be freed
// as a string pointer.
CComVariant Typed(VARTYPE vt, LONGLONG value) {
    CComVariant v;
    v.vt = vt;
    // Clears the whole eight bytes first, so those that a narrower member leaves alone are zero.
    v.llVal = 0;
    switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(value); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(value); break;
    case VT_I2: v.iVal = static_cast<SHORT>(value); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(value); break;
    case VT_BOOL: v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; break;
    // The value is the raw currency integer, scaled by 10000: 15000 stands for 1.5.
    case VT_CY: v.cyVal.int64 = value; break;
    case VT_I8: v.llVal = value; break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(value); break;
    default: v.lVal = static_cast<LONG>(value); break;
    }
    return v;
}

// The value is lo divided by 10 to the power of scale, so (125, 2, true) is -1.25. The scale is
// not checked here, which lets the table pass 29, one above the largest valid scale of 28.
CComVariant Decimal(ULONGLONG lo, BYTE scale, bool negative) {
    CComVariant v;
    v.vt = VT_DECIMAL;
    v.decVal.scale = scale;
    v.decVal.sign = negative ? DECIMAL_NEG : 0;
    v.decVal.Hi32 = 0;
    v.decVal.Lo64 = lo;
    return v;
}

// A double given to the constructor makes a VT_R8, so the date type is set by hand. The number
// counts days from 1899-12-30.
CComVariant Date(double d) {
    CComVariant v;
    v.vt = VT_DATE;
    v.date = d;
    return v;
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and currency 25000, which is 2.5,
// gives 2. Text "0.00005" is half a currency unit and so becomes 0. True is stored as -1, which is
// why it reads "-1" as text and becomes 255 in a UI1, while an I4 of -1 is refused for UI4.
TEST(VariantTest, ChangeTypeTable) {
    // Text that is no number is a type mismatch, but a number too large for the target is an
    // overflow: "12x" against "300" for UI1. A DECIMAL keeps its trailing zeros as text, so 1250
    // with scale 3 is "1.250". For dates, 1899-12-31 at 06:00 is day 1 plus 6 / 24, or 1.25.
    const ChangeCase cases[] = {
        {"I4 to text", CComVariant(7), VT_BSTR, S_OK, CComVariant("7"), 0},
        {"negative I2 to text", Typed(VT_I2, -12), VT_BSTR, S_OK, CComVariant("-12"), 0},
        {"R8 to text", CComVariant(0.1), VT_BSTR, S_OK, CComVariant("0.1"), 0},
        {"R4 to text", CComVariant(12.5f), VT_BSTR, S_OK, CComVariant("12.5"), 0},
        {"BOOL to text", CComVariant(true), VT_BSTR, S_OK, CComVariant("-1"), 0},
        {"BOOL to alpha text", CComVariant(true), VT_BSTR, S_OK, CComVariant("True"), VARIANT_ALPHABOOL},
        {"empty to text", CComVariant(), VT_BSTR, S_OK, CComVariant(""), 0},
        {"empty to I4", CComVariant(), VT_I4, S_OK, CComVariant(0), 0},
        {"text with blanks to I4", CComVariant(" 42 "), VT_I4, S_OK, CComVariant(42), 0},
        {"text 2.5 to I4 rounds to even", CComVariant("2.5"), VT_I4, S_OK, CComVariant(2), 0},
        {"text 3.5 to I4 rounds to even", CComVariant("3.5"), VT_I4, S_OK, CComVariant(4), 0},
        {"text not a number", CComVariant("abc"), VT_I4, DISP_E_TYPEMISMATCH, CComVariant(), 0},
        {"empty text", CComVariant(""), VT_R8, DISP_E_TYPEMISMATCH, CComVariant(), 0},
        {"text with trailing junk", CComVariant("12x"), VT_I4, DISP_E_TYPEMISMATCH, CComVariant(), 0},
        {"text over UI1", CComVariant("300"), VT_UI1, DISP_E_OVERFLOW, CComVariant(), 0},
        {"negative text to UI1", CComVariant("-1"), VT_UI1, DISP_E_OVERFLOW, CComVariant(), 0},
        {"text to UI1", CComVariant("255"), VT_UI1, S_OK, Typed(VT_UI1, 255), 0},
        {"text true to BOOL", CComVariant("True"), VT_BOOL, S_OK, CComVariant(true), 0},
        {"text FALSE to BOOL", CComVariant("FALSE"), VT_BOOL, S_OK, CComVariant(false), 0},
        {"text 0 to BOOL", CComVariant("0"), VT_BOOL, S_OK, CComVariant(false), 0},
        {"text 5 to BOOL", CComVariant("5"), VT_BOOL, S_OK, CComVariant(true), 0},
        {"text exponent to R8", CComVariant("1.5e3"), VT_R8, S_OK, CComVariant(1500.0), 0},
        {"text to R4", CComVariant("0.1"), VT_R4, S_OK, CComVariant(0.1f), 0},
        {"text beyond R4", CComVariant("1e39"), VT_R4, DISP_E_OVERFLOW, CComVariant(), 0},
        {"R8 over I4", CComVariant(1e10), VT_I4, DISP_E_OVERFLOW, CComVariant(), 0},
        {"R8 -2.5 to I2", CComVariant(-2.5), VT_I2, S_OK, Typed(VT_I2, -2), 0},
        {"NaN to I4", CComVariant(std::nan("")), VT_I4, DISP_E_OVERFLOW, CComVariant(), 0},
        {"BOOL true to UI1", CComVariant(true), VT_UI1, S_OK, Typed(VT_UI1, 255), 0},
        {"BOOL true to I4", CComVariant(true), VT_I4, S_OK, CComVariant(-1), 0},
        {"I4 -1 to UI4", CComVariant(-1), VT_UI4, DISP_E_OVERFLOW, CComVariant(), 0},
        {"I4 to R8", CComVariant(3), VT_R8, S_OK, CComVariant(3.0), 0},
        {"I4 to BOOL", CComVariant(3), VT_BOOL, S_OK, CComVariant(true), 0},
        {"UI8 max to text", Typed(VT_UI8, -1), VT_BSTR, S_OK, CComVariant("18446744073709551615"), 0},
        {"I8 from text", CComVariant("-9223372036854775808"), VT_I8, S_OK, Typed(VT_I8, INT64_MIN), 0},
        {"CY to text", Typed(VT_CY, 15000), VT_BSTR, S_OK, CComVariant("1.5"), 0},
        {"text to CY", CComVariant("12.3456"), VT_CY, S_OK, Typed(VT_CY, 123456), 0},
        {"text to CY rounds", CComVariant("0.00005"), VT_CY, S_OK, Typed(VT_CY, 0), 0},
        {"CY to I4 rounds to even", Typed(VT_CY, 25000), VT_I4, S_OK, CComVariant(2), 0},
        {"text to DECIMAL", CComVariant("-1.25"), VT_DECIMAL, S_OK, Decimal(125, 2, true), 0},
        {"DECIMAL to R8", Decimal(125, 2, true), VT_R8, S_OK, CComVariant(-1.25), 0},
        {"DECIMAL to text", Decimal(1250, 3, false), VT_BSTR, S_OK, CComVariant("1.250"), 0},
        {"DECIMAL with bad scale", Decimal(1, 29, false), VT_R8, E_INVALIDARG, CComVariant(), 0},
        {"text to DATE", CComVariant("2001-01-01"), VT_DATE, S_OK, Date(36892.0), 0},
        {"text to DATE and time", CComVariant("1899-12-31T06:00"), VT_DATE, S_OK, Date(1.25), 0},
        {"bad text to DATE", CComVariant("2001-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, CComVariant(), 0},
        {"DATE to text", Date(36892.5), VT_BSTR, S_OK, CComVariant("2001-01-01 12:00:00"), 0},
        {"DATE out of range", CComVariant(3e6), VT_DATE, DISP_E_OVERFLOW, CComVariant(), 0},
    };
    for (const ChangeCase& c : cases) {
        CComVariant out;
        HRESULT hr = VariantChangeType(&out, &c.src, c.flags, c.to);
        EXPECT_EQ(hr, c.hr) << c.name;
        // Values are compared just when success was both expected and returned; a wrong result
        // code has already been reported above.
        if (hr == S_OK && c.hr == S_OK) {
            EXPECT_TRUE(SameValue(out, c.expected)) << c.name;
        }
        if (FAILED(hr)) {
            // out starts empty, so this shows that a failed conversion leaves no half-made result
            // behind.
            EXPECT_EQ(out.vt, VT_EMPTY) << c.name;
        }
    }
}

TEST(VariantTest, ChangeTypeInPlaceAndRefusals) {
    CComVariant v("123");
    // Source and destination are the same object, so the text must be read in full before the
    // destination is cleared.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the old string is freed
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    CComVariant null;
    // Null is refused, unlike an empty VARIANT, which the table converts to 0.
    null.vt = VT_NULL;
    CComVariant out;
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);

    CComVariant arr;
    arr.vt = VT_ARRAY | VT_I4;
    arr.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    EXPECT_EQ(VariantChangeType(&out, &arr, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out, &arr, 0, VT_ARRAY | VT_I4), S_OK);  // same type: a copy
    EXPECT_NE(out.parray, arr.parray);

    LONG target = 77;
    CComVariant ref;
    ref.vt = VT_BYREF | VT_I4;
    // A by-reference VARIANT holds the address of the caller's variable and does not own it. The
    // conversion must follow the pointer to read 77.
    ref.plVal = &target;
    CComVariant text;
    ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(BSTRToCString(text.bstrVal), "77");
    // By-reference is accepted for the source but not as the wanted type.
    EXPECT_EQ(VariantChangeType(&text, &ref, 0, VT_BYREF | VT_I2), DISP_E_BADVARTYPE);
}

TEST(VariantTest, ChangeTypeUsesTheCLocale) {
    // Numbers are text in the C locale even when the process runs under another one.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!german) german = std::setlocale(LC_ALL, "de_DE");
    CComVariant v("1.5");
    CComVariant out;
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 1.5);
    CComVariant text;
    EXPECT_EQ(VariantChangeType(&text, &out, 0, VT_BSTR), S_OK);
    EXPECT_EQ(BSTRToCString(text.bstrVal), "1.5");
    // The locale belongs to the whole process and would leak into later tests. The checks above
    // are EXPECT, not ASSERT, so a failure still reaches this line.
    std::setlocale(LC_ALL, "C");
}

// ---------------------------------------------------------------------------------------------
// OLE dates

struct DateCase {
    WORD y, mo, d, h, mi, s;
    double date;
    WORD dayOfWeek;
};

TEST(OleDateTest, ConversionsTable) {
    // The first and last valid days are the last two rows. For a negative date the whole part
    // picks the day and the fraction's size the time: -1.25 is one day back, then 0.25 of a day,
    // or 06:00. March 1900 starts at 2 + 31 + 28 = 61.
    const DateCase cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, 6},
        {1899, 12, 31, 0, 0, 0, 1.0, 0},
        {1899, 12, 30, 18, 0, 0, 0.75, 6},
        {1899, 12, 29, 6, 0, 0, -1.25, 5},  // before the epoch the fraction counts forward
        {1900, 1, 1, 0, 0, 0, 2.0, 1},
        {1900, 3, 1, 0, 0, 0, 61.0, 4},  // 1900 is not a leap year
        {2001, 1, 1, 0, 0, 0, 36892.0, 1},
        {2001, 1, 1, 12, 0, 0, 36892.5, 1},
        {100, 1, 1, 0, 0, 0, -657434.0, 5},
        {9999, 12, 31, 0, 0, 0, 2958465.0, 5},
    };
    for (const DateCase& c : cases) {
        // The third member is the weekday. It is 3 in each row whatever the date, so the
        // conversion must ignore it, while the way back has to compute the right one.
        SYSTEMTIME st{c.y, c.mo, 3, c.d, c.h, c.mi, c.s, 777};
        // Starts far outside the valid range, so a call that reports success without writing is
        // caught.
        DATE date = -1e9;
        ASSERT_TRUE(SystemTimeToVariantTime(&st, &date)) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_DOUBLE_EQ(date, c.date) << c.y << "-" << c.mo << "-" << c.d;  // milliseconds ignored
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(back.wYear, c.y);
        EXPECT_EQ(back.wMonth, c.mo);
        EXPECT_EQ(back.wDay, c.d);
        EXPECT_EQ(back.wHour, c.h);
        EXPECT_EQ(back.wMinute, c.mi);
        EXPECT_EQ(back.wSecond, c.s);
        EXPECT_EQ(back.wMilliseconds, 0);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.date;
    }
}

TEST(OleDateTest, RoundsToSecondsAndRefusesBadValues) {
    SYSTEMTIME st;
    // 23:59:59.6 rounds into the next day.
    ASSERT_TRUE(VariantTimeToSystemTime(36892.0 + (86399.6 / 86400.0), &st));
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wHour, 0);
    // One day past the last valid date, 2958465; the next line is one day before the first,
    // -657434.
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &st));

    // Each row breaks one field just past its limit, such as year 99, hour 24 or February 29 in
    // 2001, which is not a leap year. Such values must be refused, not carried into the next
    // field.
    const SYSTEMTIME bad[] = {
        {99, 1, 0, 1, 0, 0, 0, 0},   {10000, 1, 0, 1, 0, 0, 0, 0}, {2001, 13, 0, 1, 0, 0, 0, 0},
        {2001, 2, 0, 29, 0, 0, 0, 0}, {2001, 1, 0, 0, 0, 0, 0, 0},   {2001, 1, 0, 1, 24, 0, 0, 0},
        {2001, 1, 0, 1, 0, 60, 0, 0}, {2001, 1, 0, 1, 0, 0, 60, 0},
    };
    for (const SYSTEMTIME& b : bad) {
        DATE d = 123.0;
        EXPECT_FALSE(SystemTimeToVariantTime(&b, &d)) << b.wYear << "-" << b.wMonth << "-" << b.wDay;
    }
    SYSTEMTIME leap{2004, 2, 0, 29, 0, 0, 0, 0};
    DATE d;
    EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
}

TEST(OleDateTest, DateTextRoundTrips) {
    // The times fall on whole seconds, since the text holds nothing finer: 0.33993055556 of a day
    // is 29370 seconds, or 08:09:30.
    const double dates[] = {0.0, 0.25, 36892.0, 41432.33993055556, -1.25};
    for (double date : dates) {
        BSTR text = nullptr;
        ASSERT_EQ(VarBstrFromDate(date, LOCALE_USER_DEFAULT, 0, &text), S_OK);
        DATE back = 0;
        ASSERT_EQ(VarDateFromStr(text, LOCALE_USER_DEFAULT, 0, &back), S_OK) << BSTRToCString(text).GetString();
        // A billionth of a day is under a tenth of a millisecond, so this allows for rounding in
        // the double but not for a lost second.
        EXPECT_NEAR(back, date, 1e-9) << BSTRToCString(text).GetString();
        SysFreeString(text);
    }
    BSTR text = nullptr;
    VarBstrFromDate(41432.33993055556, LOCALE_USER_DEFAULT, 0, &text);
    EXPECT_EQ(BSTRToCString(text), "2013-06-07 08:09:30");
    SysFreeString(text);
    DATE d;
    // The order of day and month is ambiguous here, so the text is refused rather than guessed.
    EXPECT_EQ(VarDateFromStr(u"7/6/2013", LOCALE_USER_DEFAULT, 0, &d), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VarDateFromStr(u"2013-06-07 25:00", LOCALE_USER_DEFAULT, 0, &d), DISP_E_TYPEMISMATCH);
}

}  // namespace oleauto_test
