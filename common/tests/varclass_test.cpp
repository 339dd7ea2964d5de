/*
 * These tests pin down how a VARIANT is written to bytes and how a whole object travels inside
 * one. The first group compares stored bytes with literal tables, loads the same tables back and
 * feeds the loader broken forms. The second group packs an object through its Serialize method
 * into a one-dimensional VT_UI1 array and unpacks it again, also from cut and altered arrays.
 * StoreForm and LoadForm carry most of the first group. Loaded values come back as plain VARIANTs,
 * so whoever receives one that holds a string or an array must call VariantClear.
 */
#include "common/VarClass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/SystemTime.h"

namespace varclass_test {

typedef std::vector<BYTE> Bytes;

// Gives the complete form: a four-byte version, a two-byte type and then the value, if its type
// has a form.
Bytes StoreForm(const VARIANT& v) {
    CArchive ar;
    StoreVariant(ar, &v);
    return ar.GetBuffer();
}

// The end check runs on each call, so every test that loads through here also proves that the
// loader consumed exactly the bytes of the form, neither fewer nor more. The returned VARIANT has
// no destructor; ownership of its string or array passes to the caller.
VARIANT LoadForm(const Bytes& bytes) {
    VARIANT v;
    VariantInit(&v);
    CArchive in(bytes.data(), bytes.size());
    LoadVariant(in, &v);
    EXPECT_TRUE(in.IsAtEnd());
    return v;
}

// The floats are copied straight into the array's data, which works because a vector's elements
// lie in one block. The caller owns the result and normally puts it into a VARIANT that frees it.
SAFEARRAY* FloatArray(std::initializer_list<float> values) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
    std::memcpy(psa->pvData, values.begin(), values.size() * sizeof(float));
    return psa;
}

// ---------------------------------------------------------------------------------------------
// The VARIANT form, byte for byte

struct FormCase {
    const char* name;
    CComVariant value;
    Bytes bytes;
    // The type expected after loading the bytes. It is VT_EMPTY where the form is the type word
    // alone, because no value was written that could be restored.
    VARTYPE loadedType;
};

// Sets the type tag only; the caller then fills the union member that belongs to it.
CComVariant Typed(VARTYPE vt) {
    CComVariant v;
    v.vt = vt;
    return v;
}

TEST(VariantFormTest, ByteForms) {
    CComVariant cy = Typed(VT_CY);
    // Eight different bytes make the order visible: the high half 0x01020304 is written first as
    // 4, 3, 2, 1, then the low half as 8, 7, 6, 5.
    cy.cyVal.int64 = 0x0102030405060708LL;
    CComVariant dec = Typed(VT_DECIMAL);
    dec.decVal.scale = 2;
    dec.decVal.sign = DECIMAL_NEG;
    dec.decVal.Hi32 = 0x11121314;
    dec.decVal.Mid32 = 0x21222324;
    dec.decVal.Lo32 = 0x31323334;
    // A true VARIANT bool is -1 and not 1, so two 0xFF bytes are expected.
    CComVariant boolTrue(true);
    CComVariant i1 = Typed(VT_I1);
    i1.cVal = -2;
    CComVariant dispatch = Typed(VT_DISPATCH);  // a NULL interface: nothing to count
    CComVariant i8 = Typed(VT_I8);
    // The 5 is expected to be lost: this type is stored without its value and loads as VT_EMPTY.
    i8.llVal = 5;

    // Each table begins with the version 1 in four bytes and the type in two, low byte first. For
    // 12.5f the type is 4 and the value 0x41480000, so the last four bytes are 00 00 48 41.
    const FormCase cases[] = {
        {"R4 12.5", CComVariant(12.5f), {1, 0, 0, 0, 4, 0, 0x00, 0x00, 0x48, 0x41}, VT_R4},
        {"BSTR ab", CComVariant("ab"), {1, 0, 0, 0, 8, 0, 0xFF, 0xFE, 0xFF, 2, 0x61, 0, 0x62, 0}, VT_BSTR},
        {"empty", CComVariant(), {1, 0, 0, 0, 0, 0}, VT_EMPTY},
        {"null", Typed(VT_NULL), {1, 0, 0, 0, 1, 0}, VT_NULL},
        {"BOOL true", boolTrue, {1, 0, 0, 0, 11, 0, 0xFF, 0xFF}, VT_BOOL},
        {"I4", CComVariant(-2), {1, 0, 0, 0, 3, 0, 0xFE, 0xFF, 0xFF, 0xFF}, VT_I4},
        {"I1", i1, {1, 0, 0, 0, 16, 0, 0xFE}, VT_I1},
        {"R8", CComVariant(1.0), {1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, VT_R8},
        {"CY high word first", cy, {1, 0, 0, 0, 6, 0, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}, VT_CY},
        {"DECIMAL", dec, {1, 0, 0, 0, 14, 0, 14, 0, 2, 0x80, 0x14, 0x13, 0x12, 0x11, 0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31}, VT_DECIMAL},
        {"DISPATCH: type word alone", dispatch, {1, 0, 0, 0, 9, 0}, VT_EMPTY},
        {"I8: type word alone", i8, {1, 0, 0, 0, 20, 0}, VT_EMPTY},
    };
    for (const FormCase& c : cases) {
        EXPECT_EQ(StoreForm(c.value), c.bytes) << c.name;
        // Loads the literal table and not the output of StoreForm, so an error made alike in
        // storing and loading cannot cancel itself out.
        VARIANT back = LoadForm(c.bytes);
        EXPECT_EQ(back.vt, c.loadedType) << c.name;
        // A value that loads as VT_EMPTY would store type 0 and not its former type, so storing
        // again is compared only where the type survives.
        if (c.loadedType == c.value.vt) {
            // The loaded value stores to the same bytes again.
            EXPECT_EQ(StoreForm(back), c.bytes) << c.name;
        }
        VariantClear(&back);
    }
}

TEST(VariantFormTest, ArrayForms) {
    CComVariant arr;
    arr.vt = VT_ARRAY | VT_R4;
    arr.parray = FloatArray({1.0f, 2.0f, 12.5f});
    // After version and type 0x2004 (VT_ARRAY with VT_R4) come the dimension count 1, the element
    // count 3 and the byte count 12, which is 3 times 4, then the floats.
    const Bytes expected = {1, 0, 0, 0, 0x04, 0x20, 1, 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0,
                            0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x48, 0x41};
    EXPECT_EQ(StoreForm(arr), expected);
    VARIANT back = LoadForm(expected);
    // Stops the test on a wrong type, since parray would then not be a pointer that may be
    // followed.
    ASSERT_EQ(back.vt, VT_ARRAY | VT_R4);
    LONG lb, ub;
    SafeArrayGetLBound(back.parray, 1, &lb);
    SafeArrayGetUBound(back.parray, 1, &ub);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 2);
    EXPECT_EQ(static_cast<float*>(back.parray->pvData)[2], 12.5f);
    VariantClear(&back);

    // Two dimensions with a lower bound: counts in dimension order, lower bounds become 0.
    SAFEARRAYBOUND bounds[2] = {{2, 5}, {3, 0}};
    // Each pair is an element count and a lower bound: two elements starting at 5, and three
    // starting at 0.
    CComVariant grid;
    grid.vt = VT_ARRAY | VT_I2;
    grid.parray = SafeArrayCreate(VT_I2, 2, bounds);
    for (int k = 0; k < 6; ++k) static_cast<SHORT*>(grid.parray->pvData)[k] = static_cast<SHORT>(k + 1);
    Bytes g = StoreForm(grid);
    const Bytes head = {1, 0, 0, 0, 0x02, 0x20, 2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0};
    // The head takes 22 bytes and the six SHORTs 12, so 34 in all.
    ASSERT_EQ(g.size(), head.size() + 12);
    EXPECT_EQ(Bytes(g.begin(), g.begin() + head.size()), head);
    VARIANT gridBack = LoadForm(g);
    ASSERT_EQ(gridBack.vt, VT_ARRAY | VT_I2);
    // The first dimension began at 5 and must now begin at 0; the second keeps its three elements,
    // so its upper bound is 2.
    SafeArrayGetLBound(gridBack.parray, 1, &lb);
    SafeArrayGetUBound(gridBack.parray, 2, &ub);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 2);
    EXPECT_EQ(std::memcmp(gridBack.parray->pvData, grid.parray->pvData, 12), 0);
    VariantClear(&gridBack);

    // An empty array keeps its type.
    CComVariant none;
    none.vt = VT_ARRAY | VT_R8;
    // One dimension with a count of 0 is a legal form, unlike a form with no dimension at all,
    // which MalformedFormsThrow expects to be refused.
    none.parray = SafeArrayCreateVector(VT_R8, 0, 0);
    VARIANT noneBack = LoadForm(StoreForm(none));
    EXPECT_EQ(noneBack.vt, VT_ARRAY | VT_R8);
    EXPECT_EQ(SafeArrayGetElementCount(noneBack.parray), 0u);
    VariantClear(&noneBack);
}

TEST(VariantFormTest, ArraysWithoutAFixedSizeFormAreTheTypeWordAlone) {
    CComVariant strings;
    strings.vt = VT_ARRAY | VT_BSTR;
    strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    CComVariant variants;
    variants.vt = VT_ARRAY | VT_VARIANT;
    variants.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    // With no array to describe, the array flag is not stored either: the expected type word is 0,
    // that of VT_EMPTY.
    CComVariant missing;  // VT_ARRAY without an array
    missing.vt = VT_ARRAY | VT_I4;
    for (const CComVariant* v : {&strings, &variants}) {
        Bytes b = StoreForm(*v);
        // The cast keeps the low byte of the type, for example 0x08 of 0x2008 for strings; the
        // array flag is the 0x20 after it.
        EXPECT_EQ(b, (Bytes{1, 0, 0, 0, static_cast<BYTE>(v->vt), 0x20}));
        VARIANT back = LoadForm(b);
        EXPECT_EQ(back.vt, VT_EMPTY);
    }
    EXPECT_EQ(StoreForm(missing), (Bytes{1, 0, 0, 0, 0, 0}));
    // Takes the array type away again before the destructor runs, as there is no array to free.
    missing.vt = VT_EMPTY;
}

TEST(VariantFormTest, EveryTypeRoundTrips) {
    const VARTYPE scalars[] = {VT_I2, VT_BOOL, VT_UI2, VT_I4, VT_R4, VT_UI4, VT_INT, VT_UINT,
                               VT_R8, VT_DATE, VT_CY, VT_DECIMAL, VT_I1, VT_UI1};
    for (VARTYPE vt : scalars) {
        CComVariant v = Typed(vt);
        // The comparison below covers a whole DECIMAL, so the bytes that a smaller type leaves
        // unused must be zero. VT_I2, for example, compares 0x11, 0x22 and fourteen zero bytes.
        std::memset(&v.decVal, 0, sizeof(v.decVal));
        // A recognisable pattern in the bytes the type uses.
        BYTE* p = reinterpret_cast<BYTE*>(&v.llVal);
        for (UINT k = 0; k < SafeArrayElementSize(vt); ++k) p[k] = static_cast<BYTE>(0x11 * (k + 1));
        // The pattern also ran over this reserved word, which does not travel as data: in the
        // DECIMAL table of ByteForms the type number 14 stands in its place. The comparison
        // expects it back as zero.
        if (vt == VT_DECIMAL) v.decVal.wReserved = 0;
        VARIANT back = LoadForm(StoreForm(v));
        ASSERT_EQ(back.vt, vt);
        EXPECT_EQ(std::memcmp(&back.llVal, &v.llVal, sizeof(DECIMAL)), 0) << vt;
        VariantClear(&back);

        CComVariant arr;
        arr.vt = VT_ARRAY | vt;
        arr.parray = SafeArrayCreateVector(vt, 0, 4);
        BYTE* d = static_cast<BYTE*>(arr.parray->pvData);
        // Because 7 is odd, the bytes all differ even for four DECIMALs (64 bytes, wrapping past
        // 255), so a shifted or swapped element would show.
        for (UINT k = 0; k < 4 * SafeArrayElementSize(vt); ++k) d[k] = static_cast<BYTE>(k * 7 + 1);
        VARIANT arrBack = LoadForm(StoreForm(arr));
        ASSERT_EQ(arrBack.vt, VT_ARRAY | vt);
        EXPECT_EQ(std::memcmp(arrBack.parray->pvData, d, 4 * SafeArrayElementSize(vt)), 0) << vt;
        VariantClear(&arrBack);
    }
    // Nine UTF-8 bytes that make five UTF-16 units, so a mix-up of byte count and character count
    // would damage the text.
    CComVariant text("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
    VARIANT back = LoadForm(StoreForm(text));
    EXPECT_EQ(BSTRToCString(back.bstrVal), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
    VariantClear(&back);

    // The form without the version word.
    CArchive ar;
    CComVariant seven(7);
    StoreVariantBody(ar, &seven);
    EXPECT_EQ(ar.GetBuffer(), (Bytes{3, 0, 7, 0, 0, 0}));
}

// Every way the form can be broken: each is refused with an exception and leaves nothing behind.
TEST(VariantFormTest, MalformedFormsThrow) {
    // The byte count must equal the product of the counts times the element size. Three floats
    // need 12, while the first two entries claim 11 and 16 and supply just that many bytes, so
    // only the mismatch betrays them. The overflow entry has three counts of 2^30, whose product
    // 2^90 is 0 modulo 2^64 and so agrees with its byte count of 0 unless the multiplication is
    // checked.
    const Bytes bad[] = {
        {1, 0, 0, 0, 0x04, 0x20, 1, 0, 0, 0, 3, 0, 0, 0, 11, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
        {1, 0, 0, 0, 0x04, 0x20, 1, 0, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
        {1, 0, 0, 0, 0x04, 0x20, 0, 0, 0, 0, 0, 0, 0, 0},                            // no dimension
        {1, 0, 0, 0, 0x04, 0x20, 0xFF, 0xFF, 0xFF, 0x7F, 3, 0, 0, 0},                 // 2^31-1 dimensions
        {1, 0, 0, 0, 0x04, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0},                 // negative dimensions
        {1, 0, 0, 0, 0x04, 0x20, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},    // negative count
        {1, 0, 0, 0, 0x04, 0x20, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFC, 0xFF, 0xFF, 0x7F},  // huge
        // Three counts whose product overflows 64 bits, with a byte count that matches it modulo 2^64.
        {1, 0, 0, 0, 0x11, 0x20, 3, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0},
        {1, 0, 0, 0, 0x11, 0x20, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // 2^32 elements, n = 0
        {1, 0, 0, 0, 0x05, 0x20, 1, 0, 0, 0, 1, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF},  // negative byte count
        {1, 0, 0, 0, 0x08, 0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0},  // string
        {1, 0, 0, 0, 0x0E, 0x00, 14, 0, 0, 0},  // DECIMAL cut short
        {1, 0, 0},
    };
    for (const Bytes& b : bad) {
        Bytes copy = b;  // exactly sized, so a read past the end is seen by the address checker
        CArchive in(copy.data(), copy.size());
        VARIANT v;
        VariantInit(&v);
        EXPECT_THROW(LoadVariant(in, &v), CArchiveException) << ::testing::PrintToString(b);
        // A refused form must not leave a type or a half-built array in the target. Nothing is
        // owned then, so the loop needs no VariantClear.
        EXPECT_EQ(v.vt, VT_EMPTY);
    }
}

// ---------------------------------------------------------------------------------------------
// StoreVARClass / RetrieveVARClass

// A value object of the usual shape: a version word, a time, a text and a VARIANT.
class Sample {
public:
    virtual ~Sample() { VariantClear(&m_value); }
    Sample() { VariantInit(&m_value); }
    // Copying is ruled out because two objects holding the same array in m_value would both free
    // it.
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;
    // Both branches must go through the fields in the same order, as the archive holds no field
    // names or offsets.
    void Serialize(CArchive& ar) {
        if (ar.IsStoring()) {
            ar << static_cast<LONG>(1) << m_id;
            m_time.Serialize(ar);
            ar << m_name;
            StoreVariant(ar, &m_value);
        } else {
            // Read to step over its four bytes; any value is accepted, so a changed version does
            // not make the load fail.
            LONG version;
            ar >> version >> m_id;
            m_time.Serialize(ar);
            ar >> m_name;
            LoadVariant(ar, &m_value);
        }
    }
    LONG m_id = 0;
    CSystemTime m_time;
    CString m_name;
    VARIANT m_value;
};

// Writes no bytes at all, which is the case StoreVARClass must refuse.
class Empty {
public:
    void Serialize(CArchive&) {}
};

// Overwrites m_value without clearing it, so it must be called on an object whose m_value is still
// empty. The new array belongs to the object afterwards.
void Fill(Sample& s) {
    s.m_id = 42;
    s.m_time = CSystemTime::GetDefaultTime().Plus(1234);
    s.m_name = "Sensor \xC3\xA9";
    s.m_value.vt = VT_ARRAY | VT_R4;
    s.m_value.parray = FloatArray({0.5f, 1.5f, 2.5f});
}

TEST(VarClassTest, StoreAndRetrieveRoundTrip) {
    Sample s;
    Fill(s);
    VARIANT var;
    VariantInit(&var);
    ASSERT_TRUE(StoreVARClass(&s, &var));
    ASSERT_EQ(var.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(SafeArrayGetDim(var.parray), 1u);
    // Kept to show that retrieving reads the caller's array in place and does not replace it.
    SAFEARRAY* before = var.parray;

    Sample back;
    ASSERT_TRUE(RetrieveVARClass(&back, &var));
    EXPECT_EQ(back.m_id, 42);
    // The default time plus the 1234 ms from Fill gives one second and 234 milliseconds.
    EXPECT_EQ(back.m_time.FormatISO8601(TRUE), "2001-01-01T00:00:01.234Z");
    EXPECT_EQ(back.m_name, s.m_name);
    ASSERT_EQ(back.m_value.vt, VT_ARRAY | VT_R4);
    EXPECT_EQ(static_cast<float*>(back.m_value.parray->pvData)[2], 2.5f);
    // The caller's VARIANT keeps the same array, unlocked.
    EXPECT_EQ(var.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(var.parray, before);
    // SafeArrayDestroy refuses a locked array, so a lock left behind would keep VariantClear from
    // freeing it.
    EXPECT_EQ(var.parray->cLocks, 0u);
    VariantClear(&var);

    CSystemTime t = CSystemTime::GetDefaultTime();
    ASSERT_TRUE(StoreVARClass(&t, &var));
    EXPECT_EQ(SafeArrayGetElementCount(var.parray), 16u);
    CSystemTime tb;
    ASSERT_TRUE(RetrieveVARClass(&tb, &var));
    EXPECT_EQ(tb.DiffMs(t), 0);
    VariantClear(&var);
}

TEST(VarClassTest, RefusesWhatIsNotAnObject) {
    Empty empty;
    VARIANT var;
    VariantInit(&var);
    EXPECT_FALSE(StoreVARClass(&empty, &var));
    EXPECT_EQ(var.vt, VT_EMPTY);

    Sample target;
    Fill(target);
    EXPECT_FALSE(RetrieveVARClass(&target, &var));  // VT_EMPTY
    EXPECT_EQ(target.m_id, 42);                     // unchanged
    EXPECT_FALSE(RetrieveVARClass<Sample>(nullptr, &var));
    EXPECT_FALSE(StoreVARClass<Sample>(&target, nullptr));

    // Only a one-dimensional array of VT_UI1 carries an object.
    CComVariant number(5);
    EXPECT_FALSE(RetrieveVARClass(&target, &number));
    CComVariant signedBytes;
    signedBytes.vt = VT_ARRAY | VT_I1;
    // VT_I1 elements are one byte wide too, so only the type can tell this array from a valid one.
    signedBytes.parray = SafeArrayCreateVector(VT_I1, 0, 40);
    EXPECT_FALSE(RetrieveVARClass(&target, &signedBytes));
    SAFEARRAYBOUND bounds[2] = {{20, 0}, {2, 0}};
    CComVariant grid;
    grid.vt = VT_ARRAY | VT_UI1;
    // 20 times 2 gives 40 elements of the right type; only the number of dimensions is wrong.
    grid.parray = SafeArrayCreate(VT_UI1, 2, bounds);
    EXPECT_FALSE(RetrieveVARClass(&target, &grid));
    CComVariant lying;  // says bytes, holds 4-byte elements
    lying.vt = VT_ARRAY | VT_UI1;
    // The VARIANT's type alone would pass here, so the element size of the array itself has to be
    // checked as well.
    lying.parray = SafeArrayCreateVector(VT_I4, 0, 40);
    EXPECT_FALSE(RetrieveVARClass(&target, &lying));
    // Still 42 because each refusal comes before Serialize could touch the object.
    EXPECT_EQ(target.m_id, 42);
}

// A valid object archive cut at every length, and with bytes changed, never loads and never
// reads outside the array; the partly loaded object is destroyed without leaks.
TEST(VarClassTest, DamagedArchivesFailCleanly) {
    Sample s;
    Fill(s);
    CArchive ar;
    s.Serialize(ar);
    const Bytes full = ar.GetBuffer();
    for (size_t cut = 0; cut < full.size(); ++cut) {
        CComVariant var;
        // At cut 0 this stays VT_EMPTY, which must be refused as well.
        if (cut > 0) {
            ASSERT_TRUE(varclass_detail::BytesToVariant(full.data(), cut, &var));
        }
        // A fresh object for each length, since a load that fails midway may already have filled
        // some fields.
        Sample back;
        // Even one missing byte must fail: the archive ends with the float array, whose stored
        // byte count then promises more than is left.
        EXPECT_FALSE(RetrieveVARClass(&back, &var)) << cut;
        if (cut > 0) {
            // The array must be unlocked on the failure path too, when loading stops partway.
            EXPECT_EQ(var.parray->cLocks, 0u);
        }
    }
    // Each single byte set to 0xFF: either a clean load or a clean failure.
    for (size_t at = 0; at < full.size(); ++at) {
        Bytes damaged = full;
        damaged[at] = 0xFF;
        CComVariant var;
        ASSERT_TRUE(varclass_detail::BytesToVariant(damaged.data(), damaged.size(), &var));
        Sample back;
        // The result is left open because some changes still give a valid object: 0xFF in the
        // lowest byte of m_id turns 42 into 255.
        RetrieveVARClass(&back, &var);
    }
}

}  // namespace varclass_test
