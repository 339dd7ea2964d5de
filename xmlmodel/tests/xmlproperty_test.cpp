// Properties: access and enumeration texts, VARIANT type names, value texts and conversions,
// instances, the property writer and the archive forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "platform/types/archive.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlProperty.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using xmltest::ParseString;
using xmltest::WriteToString;
using xmltest::XmllintAccepts;

namespace xmlproperty_test {

// A property in a single-instance category (one instance), or in a multi-instance one with count
// instances.
struct Holder {
    // The instance count is set before the property is added, so the property has to take over the
    // category's count on joining. Callers pass a property made with new and do not delete it; the
    // pointer kept here is only for access.
    explicit Holder(CXmlProperty* property, BOOL multi = FALSE, int count = 1) : category(0, "pc", multi) {
        if (multi) category.SetInstanceCount(count, FALSE);
        category.AddChild(property);
        this->property = property;
    }
    CXmlPropertyCategory category;
    CXmlProperty* property;
};

// Writes the element at indent 0 and checks that the text is a well-formed XML document.
std::string Written(CXmlElement& element, int flags = 0) {
    // The check is non-fatal, so the caller still gets the text and can compare it even when
    // xmllint rejects it.
    const std::string text = WriteToString(element, flags);
    EXPECT_TRUE(XmllintAccepts(text)) << text;
    return text;
}

// Runs the whole path from type name and text to shown text. The result of SetInstanceValue is
// dropped on purpose, because several rows want to see what a failed conversion shows, such as
// "Invalid type".
std::string ValueText(const char* type, const char* text, const char* format = "") {
    Holder h(new CXmlProperty(0, "p", type, 1, -1, "", "", format));
    h.property->SetInstanceValue(0, text, FALSE);
    return h.property->GetInstance(0)->ValueToString().str();
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(XmlPropertyText, AccessText) {
    // The columns are the input, the result of ParseAccess, the state left in the property and the
    // text written back. The result is TRUE once at least one level was read; a level that was not
    // read keeps its default, read 1 and write -1. "RW5" therefore gives read 1 and write 5 and
    // succeeds. "AD" sets stand-alone even when the parse fails, and it never comes back in the
    // access text. A write level of 0 is stored but not written, so "R1W0" returns as "R1".
    const struct {
        const char* text;
        BOOL parsed;
        LONG read;
        LONG write;
        BOOL standAlone;
        const char* written;
    } cases[] = {
        {"R2", TRUE, 2, -1, FALSE, "R2"},   {"R1W0", TRUE, 1, 0, FALSE, "R1"},
        {"R3W4", TRUE, 3, 4, FALSE, "R3W4"}, {"ADR2", TRUE, 2, -1, TRUE, "R2"},
        {"R", FALSE, 1, -1, FALSE, "R1"},    {"W7", TRUE, 1, 7, FALSE, "R1W7"},
        {"RxW", FALSE, 1, -1, FALSE, "R1"},  {"", FALSE, 1, -1, FALSE, "R1"},
        {"AD", FALSE, 1, -1, TRUE, "R1"},
        // Only the first "R" and the first "W" count, each with the digit right after it.
        {"R3R2", TRUE, 3, -1, FALSE, "R3"},  {"RxR5", FALSE, 1, -1, FALSE, "R1"},
        {"RW5", TRUE, 1, 5, FALSE, "R1W5"},  {"W2R3AD", TRUE, 3, 2, TRUE, "R3W2"},
        {"R4A", TRUE, 4, -1, FALSE, "R4"},   {"W", FALSE, 1, -1, FALSE, "R1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new property for each row, since levels that the text does not set must show the
        // defaults and not the previous row's values.
        CXmlProperty property;
        EXPECT_EQ(property.ParseAccess(c.text), c.parsed);
        EXPECT_EQ(property.GetReadLevel(), c.read);
        EXPECT_EQ(property.GetWriteLevel(), c.write);
        EXPECT_EQ(property.GetStandAlone(), c.standAlone);
        EXPECT_EQ(property.GetAccessText(), c.written);
    }
}

TEST(XmlPropertyText, TypeNames) {
    // A type text is split at "|", blanks around the parts are ignored and the codes are combined
    // with OR. A part that is not known adds nothing, so "bogus" below leaves the rest intact, and
    // an unknown name alone gives 0. Writing puts VT_ARRAY first, then VT_BYREF, then the base
    // type, whatever order was read.
    EXPECT_EQ(CXmlProperty::TypeFromString("VT_ARRAY | VT_R8"), VT_ARRAY | VT_R8);
    EXPECT_EQ(CXmlProperty::TypeToString(VT_ARRAY | VT_R8), "VT_ARRAY | VT_R8");
    EXPECT_EQ(CXmlProperty::TypeFromString("VT_R4|VT_ARRAY"), VT_ARRAY | VT_R4);
    EXPECT_EQ(CXmlProperty::TypeFromString("VT_I8"), 0);
    EXPECT_EQ(CXmlProperty::TypeToString(VT_I8), "VT_EMPTY");
    EXPECT_EQ(CXmlProperty::TypeFromString(""), 0);
    EXPECT_EQ(CXmlProperty::TypeFromString("VT_EMPTY"), 0);
    EXPECT_EQ(CXmlProperty::TypeFromString(" VT_BYREF |VT_I4 | bogus"), VT_BYREF | VT_I4);
    EXPECT_EQ(CXmlProperty::TypeToString(VT_BYREF | VT_ARRAY | VT_UI1), "VT_ARRAY | VT_BYREF | VT_UI1");
    // Every listed code reads back from its name; the unlisted ones are written "VT_EMPTY".
    for (VARTYPE code = 0; code <= 30; ++code) {
        SCOPED_TRACE(code);
        const CString name = CXmlProperty::TypeToString(code);
        // The gaps between 1 and 23 are 12 (VT_VARIANT), 15 (no type has this code), and 20 and 21
        // (the 64-bit integers). Code 0 is VT_EMPTY itself, so it falls in the second branch too.
        const bool listed = code >= 1 && code <= 23 && code != 12 && code != 15 && code != 20 && code != 21;
        if (listed)
            EXPECT_EQ(CXmlProperty::TypeFromString(name), code);
        else
            EXPECT_EQ(name, "VT_EMPTY");
    }
}

TEST(XmlPropertyText, EnumText) {
    CXmlProperty property;
    // Entries end at ";" and blanks around the text and the value are trimmed. "Bad" has no "="
    // and "X=" has no value, so both are dropped and two entries remain.
    property.ParseEnum("Off=0; On = 1;Bad;X=");
    ASSERT_EQ(property.GetEnumCount(), 2);
    CString text, value;
    ASSERT_TRUE(property.GetEnumEntry(1, &text, &value));
    EXPECT_EQ(text, "On");
    EXPECT_EQ(value, "1");
    // The index is zero-based, so 2 is the first one past the end.
    EXPECT_FALSE(property.GetEnumEntry(2, &text, &value));
    EXPECT_EQ(property.GetEnumText(), "Off=0;On=1");
    // The list is added to, not replaced; "=" after the first belongs to the value.
    property.ParseEnum("A=b=c;;=5");
    // The text "A" gets the value "b=c". The empty piece between the two semicolons is dropped,
    // but "=5" stays: an entry may lack its name, not its value.
    EXPECT_EQ(property.GetEnumText(), "Off=0;On=1;A=b=c;=5");
}

// ---------------------------------------------------------------------------------------------
// Values

TEST(XmlPropertyValue, TextOfEachType) {
    // Each row is a type name, the text set, the property's format and the text shown. The format
    // is free text from the property, so one whose conversion does not match the value's type
    // gives way to the default form; handing it to a printf call would be undefined behaviour. In
    // arrays an empty piece counts as an element with value 0, even at the end: "1;2;" has three.
    // A missing array shows as an empty text for VT_I4, while element types without a text form
    // show "not a valid array".
    const struct {
        const char* type;
        const char* text;
        const char* format;
        const char* shown;
    } cases[] = {
        {"VT_R8", "3.14159", "%.2f", "3.14"},
        {"VT_R8", "3.14159", "", "3.14159"},
        {"VT_R8", "", "", "0"},
        {"VT_R8", "2.5e3xyz", "", "2500"},
        {"VT_R8", "1", "%s", "1"},            // not a numeric format: "%g"
        {"VT_R8", "1", "%d", "1"},            // an integer format does not fit a double
        {"VT_R8", "1", "%.2f%n", "1"},        // two conversions: refused
        {"VT_R4", "0.5", "", "0.5"},
        {"VT_R4", "1e300", "", "inf"},       // beyond single precision
        {"VT_I4", "42", "%05d", "00042"},
        {"VT_I4", "42", "%.2f", "42"},       // a real format does not fit an integer
        {"VT_I4", "  -17abc", "", "-17"},
        {"VT_I4", "abc", "", "0"},
        {"VT_I2", "70000", "", "4464"},      // truncated to 16 bits
        {"VT_UI1", "300", "", "44"},         // truncated to 8 bits
        {"VT_BOOL", "true", "", "true"},
        {"VT_BOOL", "True", "", "false"},
        {"VT_BOOL", "1", "", "false"},
        {"VT_BSTR", "any <text>", "%d", "any <text>"},
        {"VT_BSTR", "", "", ""},
        {"VT_DATE", "2024-01-02 03:04:05", "", "2024-01-02 03:04:05"},
        {"VT_DATE", "no date", "", ""},      // did not read: empty value
        {"VT_CY", "12", "", "Invalid type"},
        {"VT_DISPATCH", "x", "", "Invalid type"},
        {"VT_BYREF | VT_I4", "5", "", "Invalid type"},
        {"VT_ARRAY | VT_I4", "1;2;3", "%05d", "1;2;3"},  // arrays ignore the format
        {"VT_ARRAY | VT_I4", "1;;3", "", "1;0;3"},
        {"VT_ARRAY | VT_I4", "1;2;", "", "1;2;0"},
        {"VT_ARRAY | VT_I4", "5", "", ""},              // not an array text: no array
        {"VT_ARRAY | VT_R8", "0.5;-2", "", "0.5;-2"},
        {"VT_ARRAY | VT_R4", "0.25;1e300", "", "0.25;inf"},
        {"VT_ARRAY | VT_BOOL", "true;no", "", "true;false"},
        {"VT_ARRAY | VT_UI1", "1;256", "", "1;0"},
        {"VT_ARRAY | VT_I2", "-1;32768", "", "-1;-32768"},
        {"VT_ARRAY | VT_BSTR", "a;b", "", "not a valid array"},
        {"VT_ARRAY | VT_DATE", "2024-01-02;bad", "", "not a valid array"},
        {"VT_ARRAY", "1;2", "", "not a valid array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "' " + c.format);
        EXPECT_EQ(ValueText(c.type, c.text, c.format), c.shown);
    }
}

TEST(XmlPropertyValue, VariantFromTextResults) {
    // The last column is the type left in the VARIANT. An unreadable date empties it, while the
    // other failures keep the type the caller asked for, so a caller must look at the result and
    // not at vt alone.
    const struct {
        VARTYPE type;
        const char* text;
        BOOL result;
        VARTYPE after;
    } cases[] = {
        {VT_I4, "5", TRUE, VT_I4},
        {VT_BSTR, "x", TRUE, VT_BSTR},
        {VT_DATE, "2001-02-03", TRUE, VT_DATE},
        {VT_DATE, "never", FALSE, VT_EMPTY},
        {VT_CY, "1", FALSE, VT_CY},
        {VT_BYREF | VT_I4, "1", FALSE, VT_BYREF | VT_I4},
        {VT_ARRAY | VT_I4, "1;2", TRUE, VT_ARRAY | VT_I4},
        {VT_ARRAY | VT_I4, "5", FALSE, VT_ARRAY | VT_I4},
        {VT_ARRAY | VT_CY, "1;2", FALSE, VT_ARRAY | VT_CY},
        {VT_ARRAY, "1;2", FALSE, VT_ARRAY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        VARIANT v;
        VariantInit(&v);
        // The type set here is the request: VariantFromText reads it to choose the conversion.
        v.vt = c.type;
        EXPECT_EQ(VariantFromText(c.text, &v), c.result);
        EXPECT_EQ(v.vt, c.after);
        // A failed array conversion leaves the array type with a null pointer, so the VariantClear
        // below has no array to free and a reader can tell that none was made.
        if ((v.vt & VT_ARRAY) && !c.result) {
            EXPECT_EQ(v.parray, nullptr);
        }
        VariantClear(&v);
    }
    EXPECT_FALSE(VariantFromText("1", nullptr));

    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_I4;
    // Three pieces make elements 0 to 2, and the empty middle one becomes 0.
    ASSERT_TRUE(VariantArrayFromText("7;;9", &array));
    ASSERT_EQ(SafeArrayGetDim(array.parray), 1u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(array.parray, 1, &lower);
    SafeArrayGetUBound(array.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    LONG index = 1;
    // Starts at -1 so that the expected 0 can only come from the array.
    LONG middle = -1;
    SafeArrayGetElement(array.parray, &index, &middle);
    EXPECT_EQ(middle, 0);
    VariantClear(&array);

    VARIANT texts;
    VariantInit(&texts);
    texts.vt = VT_ARRAY | VT_BSTR;
    // An array of strings can be built from text although ValueToString does not show one. The
    // leading empty piece takes index 0, which puts "b" at index 1.
    ASSERT_TRUE(VariantArrayFromText(";b", &texts));
    index = 1;
    BSTR b = nullptr;
    SafeArrayGetElement(texts.parray, &index, &b);
    EXPECT_EQ(BSTRToCString(b), "b");
    // SafeArrayGetElement hands out a copy of a BSTR, which the caller frees; VariantClear then
    // frees the array with its own strings.
    SysFreeString(b);
    VariantClear(&texts);
}

// Real values read from text are exactly the C library's reading of the text, whichever way they
// are read (short plain decimals, exponents, long digit runs, texts with trailing rubbish).
TEST(XmlPropertyValue, RealTextsReadExactly) {
    // The list covers the edges of a quick path for short decimals: 15 digits against 16, a point
    // at either end, signs, exponents and rubbish after the number. 9007199254740993 is 2^53 + 1,
    // which no double holds, so it has to be rounded just as strtod does it. Texts without a
    // digit, "-" and ".", still succeed and give 0.
    std::vector<std::string> texts = {"0", "-0", "1.5", "0.1", "0.3", "123456789012345", "1234567890123456",
                                      "0.000000000000001", "9007199254740993", "3.14159", "-2.5", ".5", "5.",
                                      "1.5abc", "12e3", "1.2.3", "-", ".", "+1.5", " 7.25", "00012.50",
                                      "999999999999999.9", "-.75", "1e-5", "0.1E1", "2.675", "1.0000000000000002"};
    // And many generated ones: up to 15 digits with the point anywhere.
    uint64_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Gives 1 to 15 digits.
        const int digits = 1 + static_cast<int>((seed >> 33) % 15);
        std::string text = (seed >> 20) & 1 ? "-" : "";
        // Each digit comes from a different part of the seed. With at most 15 digits the shift
        // goes from 0 to 56, below the 64 bits of the type.
        for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + (seed >> (d * 4 % 60)) % 10);
        const size_t point = (seed >> 40) % (text.size() + 1);
        // The point may go anywhere except before the minus sign. For "-123" position 1 gives
        // "-.123" and 4 gives "-123."; position 0 inserts nothing and leaves a whole number.
        if (point >= (text[0] == '-' ? 1u : 0u)) text.insert(point, ".");
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R8;
        EXPECT_TRUE(VariantFromText(CString(text), &value)) << text;
        const double expected = std::strtod(text.c_str(), nullptr);
        // Comparing bytes is stricter than ==, which would take 0 and -0 as equal and so miss a
        // lost sign.
        EXPECT_EQ(std::memcmp(&value.dblVal, &expected, sizeof(double)), 0)
            << text << ": " << value.dblVal << " against " << expected;
    }
}

TEST(XmlPropertyValue, DateThatCannotBeShown) {
    Holder h(new CXmlProperty(0, "d", "VT_DATE"));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    v.date = 1e12;  // far beyond the calendar
    // Storing does not check whether the date can be shown; that comes out only in ValueToString.
    // Unreadable date text behaves differently: it leaves an empty value, which shows as an empty
    // text.
    ASSERT_TRUE(h.property->SetInstanceVariant(0, &v, TRUE));
    EXPECT_EQ(h.property->GetInstance(0)->ValueToString(), "Date error");
}

TEST(XmlPropertyValue, InstanceValueOperations) {
    Holder h(new CXmlProperty(0, "p", "VT_I4"), TRUE, 2);
    CXmlProperty& p = *h.property;
    // Two instances have indexes 0 and 1, so 2 is refused and nothing is added for it.
    EXPECT_FALSE(p.SetInstanceValue(2, "1", TRUE));
    EXPECT_TRUE(p.SetInstanceValue(1, "12", TRUE));
    CXmlPropertyInstance* instance = p.GetInstance(1);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->HasValue());
    EXPECT_TRUE(instance->IsChanged());
    EXPECT_EQ(p.GetInstance(5), nullptr);
    EXPECT_EQ(p.GetInstance(-1), nullptr);

    CComVariant out;
    // The copy handed out has the property's type, so the text "12" arrives as the number 12 in
    // lVal.
    EXPECT_TRUE(p.GetInstanceValue(1, &out));
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 12);
    EXPECT_FALSE(p.GetInstanceValue(1, nullptr));
    EXPECT_FALSE(p.GetInstanceValue(3, &out));

    // Any VARIANT may be stored; its own type decides its text.
    CComVariant text("hello");
    // The property is VT_I4 but keeps the string unconverted. The last argument sets the changed
    // flag, which is why FALSE shows up in IsChanged below.
    EXPECT_TRUE(p.SetInstanceVariant(0, &text, FALSE));
    EXPECT_EQ(p.GetInstance(0)->ValueToString(), "hello");
    EXPECT_FALSE(p.GetInstance(0)->IsChanged());
    EXPECT_FALSE(p.SetInstanceVariant(4, &text, FALSE));
    EXPECT_FALSE(p.SetInstanceVariant(0, nullptr, FALSE));
    VARIANT bad;
    VariantInit(&bad);
    // VT_VECTOR belongs to property sets and is not valid in a VARIANT, so the value cannot be
    // copied.
    bad.vt = VT_VECTOR | VT_I4;
    EXPECT_FALSE(p.SetInstanceVariant(0, &bad, FALSE));
    // Refused stores do not leave the earlier value in place: "hello" is gone.
    EXPECT_FALSE(p.GetInstance(0)->HasValue());

    // A by-reference array is never followed.
    SAFEARRAY* local = SafeArrayCreateVector(VT_I4, 0, 2);
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_ARRAY | VT_BYREF | VT_I4;
    byRef.pparray = &local;
    EXPECT_TRUE(p.SetInstanceVariant(1, &byRef, FALSE));
    EXPECT_EQ(p.GetInstance(1)->ValueToString(), "not a valid array");
    SafeArrayDestroy(local);

    // The flag is independent of the value: instance 0 has none at this point and can still be
    // marked as changed.
    EXPECT_TRUE(p.SetInstanceFlag(0, TRUE));
    EXPECT_TRUE(p.GetInstance(0)->IsChanged());
    EXPECT_FALSE(p.SetInstanceFlag(9, TRUE));

    // A property without a type takes no text values.
    Holder untyped(new CXmlProperty(0, "u", "VT_I8"));
    EXPECT_EQ(untyped.property->GetType(), VT_EMPTY);
    EXPECT_FALSE(untyped.property->SetInstanceValue(0, "1", TRUE));
}

TEST(XmlPropertyValue, ValueTextWithAndWithoutTheEnumerationName) {
    // The semicolon at the end of the enumeration text adds no entry. The names themselves contain
    // blanks, brackets and a hyphen, which must come back unchanged.
    auto* property = new CXmlProperty(0, "Format", "VT_I4", 1, 1,
                                      "All chars(Base64)=0;KELP Real-Time Format=1;Custom Format=2;");
    Holder holder(property);
    ASSERT_TRUE(property->SetInstanceValue(0, "2", FALSE));
    // The value's text, "2", is looked up among the entry values, and the name of the matching
    // entry is shown instead.
    EXPECT_EQ(property->GetValueText(0, TRUE), "Custom Format");
    EXPECT_EQ(property->GetValueText(0, FALSE), "2");
    ASSERT_TRUE(property->SetInstanceValue(0, "5", FALSE));  // no entry has this value
    EXPECT_EQ(property->GetValueText(0, TRUE), "5");
    EXPECT_EQ(property->GetValueText(0, FALSE), "5");
    // An index outside the instances gives the fixed word "Empty", with or without names, rather
    // than an empty text.
    EXPECT_EQ(property->GetValueText(3, TRUE), "Empty");
    EXPECT_EQ(property->GetValueText(-1, FALSE), "Empty");
}

TEST(XmlPropertyValue, InstanceCountOfAProperty) {
    // Without a category a property starts with no instances, unlike the ones in Holder.
    CXmlProperty p(0, "p", "VT_I4");
    EXPECT_EQ(p.GetInstanceCount(), 0);
    EXPECT_TRUE(p.SetInstanceCount(3));
    ASSERT_EQ(p.GetInstanceCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.GetInstance(i)->GetIndex(), i);
        // An instance's index also serves as its child ID, so both ways of finding it must agree
        // after each change of the count.
        EXPECT_EQ(p.GetChildByID(i), p.GetInstance(i));
        EXPECT_EQ(p.GetInstance(i)->GetProperty(), &p);
    }
    p.SetInstanceValue(0, "10", TRUE);
    // Shrinking removes instances from the end, so instance 0 keeps "10". Growing again makes a
    // new instance 1 without a value.
    EXPECT_TRUE(p.SetInstanceCount(1));
    EXPECT_EQ(p.GetInstanceCount(), 1);
    EXPECT_EQ(p.GetChildByID(2), nullptr);
    EXPECT_EQ(p.GetInstance(0)->ValueToString(), "10");
    EXPECT_TRUE(p.SetInstanceCount(2));
    EXPECT_FALSE(p.GetInstance(1)->HasValue());
    // A negative count and one above the limit are refused before anything changes, so the two
    // instances remain.
    EXPECT_FALSE(p.SetInstanceCount(-1));
    EXPECT_FALSE(p.SetInstanceCount(XML_MAX_INSTANCE_COUNT + 1));
    EXPECT_EQ(p.GetInstanceCount(), 2);
    // Only instances are children of a property.
    CXmlPropertyCategory notAnInstance;
    // The refused category is not taken over, which matters because it lives on the stack.
    EXPECT_EQ(p.AddChild(&notAnInstance), -1);
}

// A property whose one instance sits in the child array's own slot keeps every instance and
// value through growing, shrinking, removing and re-adding.
TEST(XmlPropertyValue, InstancesThroughCountChanges) {
    CXmlProperty p(0, "p", "VT_I4");
    // The steps pass through 0 and 1 from both sides, since moving between the single slot and a
    // real array is where an instance could be lost. Going from 1 to 3, instance 0 still shows
    // "10" and the other two are empty; going from 0 to 2, both are empty.
    const int counts[] = {1, 3, 1, 0, 2, 1, 5};
    for (int count : counts) {
        SCOPED_TRACE(count);
        // Read before the change, because it decides which instances must still have their text
        // from the previous round.
        const int before = p.GetInstanceCount();
        ASSERT_TRUE(p.SetInstanceCount(count));
        ASSERT_EQ(p.GetInstanceCount(), count);
        for (int i = 0; i < count; ++i) {
            ASSERT_NE(p.GetInstance(i), nullptr);
            EXPECT_EQ(p.GetInstance(i)->GetIndex(), i);
            EXPECT_EQ(p.GetChildByID(i), p.GetInstance(i));
            // Values set before survive; new instances have none.
            EXPECT_EQ(p.GetInstance(i)->ValueToString(), i < before ? CString(std::to_string(10 + i)) : CString());
            // Gives every instance a value of its own, 10 plus its index, for the next round to
            // find again.
            p.SetInstanceValue(i, std::to_string(10 + i).c_str(), TRUE);
        }
        EXPECT_EQ(p.GetInstance(count), nullptr);
    }
    // The one instance taken out by the caller and put back.
    ASSERT_TRUE(p.SetInstanceCount(1));
    // RemoveChildren takes the instance out without deleting it, so the caller has to own it from
    // then on. The pointer is fetched first because it cannot be reached through the property
    // afterwards.
    std::unique_ptr<CXmlElement> taken(p.GetChild(0));
    EXPECT_TRUE(p.RemoveChildren(0, 1));
    EXPECT_EQ(p.GetInstanceCount(), 0);
    EXPECT_EQ(p.GetChildByID(0), nullptr);
    EXPECT_EQ(p.AddChild(taken.get()), 0);
    // Adding the instance gave it back to the property, so the unique_ptr must let go here or it
    // would be deleted twice.
    EXPECT_EQ(p.GetChildByID(0), taken.release());
    EXPECT_EQ(p.GetInstance(0)->ValueToString(), "10");
}

TEST(XmlPropertyValue, CopyValuesFrom) {
    Holder source(new CXmlProperty(0, "src", "VT_I4"), TRUE, 3);
    // The source holds 10, 11 and 12, all marked as changed; the next line clears the mark on 11.
    for (int i = 0; i < 3; ++i) source.property->SetInstanceValue(i, std::to_string(10 + i).c_str(), TRUE);
    source.property->SetInstanceFlag(1, FALSE);  // not a changed value: not copied

    Holder target(new CXmlProperty(0, "Target", "VT_I4"), TRUE, 2);
    CString error;
    // Value 0 is copied, value 1 is skipped as unchanged, and value 2 fails because the target has
    // only two instances. There is no rollback: the "10" copied before the failure stays, marked
    // as changed. The message counts from zero and names the target, not the source.
    EXPECT_FALSE(target.property->CopyValuesFrom(source.property, &error));
    EXPECT_EQ(error, "Failed to get property value 2 in property Target");
    EXPECT_EQ(target.property->GetInstance(0)->ValueToString(), "10");
    EXPECT_FALSE(target.property->GetInstance(1)->HasValue());
    EXPECT_TRUE(target.property->GetInstance(0)->IsChanged());

    // Changing the category's count also gives its property the third instance, after which the
    // same copy succeeds.
    EXPECT_TRUE(target.category.SetInstanceCount(3, FALSE));
    // The error text is optional; null is accepted.
    EXPECT_TRUE(target.property->CopyValuesFrom(source.property, nullptr));
    EXPECT_EQ(target.property->GetInstance(2)->ValueToString(), "12");

    EXPECT_FALSE(target.property->CopyValuesFrom(nullptr, &error));
    EXPECT_EQ(error, "SetProperty null pointer in property Target");
}

// ---------------------------------------------------------------------------------------------
// Writer and parser

TEST(XmlPropertyWrite, SingleAndMultiInstanceForms) {
    // Every attribute, in the written order.
    Holder full(new CXmlProperty(7, "All", "VT_R8", 2, 3, "a=1;b=2", "m/s", "%.1f", "0", "9", TRUE, "4", 1, TRUE,
                                 TRUE, 3, "knot", "extra"));
    // With no value set the element closes itself. The written order is not the order of the
    // constructor's arguments, and the additional text, "extra", does not appear at all.
    EXPECT_EQ(Written(*full.property),
              "<Property ID=\"7\" Descr=\"All\" Type=\"VT_R8\" Format=\"%.1f\" Unit=\"m/s\" Min=\"0\" Max=\"9\" "
              "Enum=\"a=1;b=2\" Defaults=\"4\" Access=\"R2W3\" EnableDependencyID=\"1\" StandAlone=\"true\" "
              "EditWhileRecording=\"true\" SensorLookup=\"true\" ParameterLookupSensorRef=\"3\" "
              "LookupUnits=\"knot\" />\r\n");
    // 2.25 is stored exactly and lies midway between 2.2 and 2.3, so "%.1f" rounds it to the even
    // digit, 2.2.
    full.property->SetInstanceValue(0, "2.25", FALSE);
    const std::string withValue = WriteToString(*full.property, XML_WRITE_STRUCTURE_ONLY, 1);
    EXPECT_EQ(withValue.substr(withValue.size() - 15), ">2.2</Property>");  // flags do not matter
    EXPECT_EQ(withValue.substr(0, 10), "\t<Property");

    // Three instances exist, but as long as none has a value the element is written without
    // children.
    Holder multi(new CXmlProperty(1, "M", "VT_I4", 0), TRUE, 3);
    EXPECT_EQ(Written(*multi.property),
              "<Property ID=\"1\" Descr=\"M\" Type=\"VT_I4\" Access=\"R0\" />\r\n");
    // One value is enough to have all three instances written, so that each index is listed; those
    // without a value close themselves.
    multi.property->SetInstanceValue(2, "5", FALSE);
    const std::string text = Written(*multi.property);
    EXPECT_EQ(text,
              "<Property ID=\"1\" Descr=\"M\" Type=\"VT_I4\" Access=\"R0\">\r\n"
              "\t<Instance Index=\"0\" />\r\n"
              "\t<Instance Index=\"1\" />\r\n"
              "\t<Instance Index=\"2\">5</Instance>\r\n"
              "</Property>\r\n");
    EXPECT_TRUE(XmllintAccepts(text));
    // Here the structure flag does matter: in a multi-instance category it leaves the instances
    // out, whereas the single value above was written in spite of it.
    EXPECT_EQ(Written(*multi.property, XML_WRITE_STRUCTURE_ONLY),
              "<Property ID=\"1\" Descr=\"M\" Type=\"VT_I4\" Access=\"R0\" />\r\n");
    // Index is written only where there can be several instances; in a single-instance category it
    // would say nothing.
    EXPECT_EQ(multi.property->GetInstance(2)->GetAttributes(FALSE), "Index=\"2\"");
    EXPECT_EQ(full.property->GetInstance(0)->GetAttributes(FALSE), "");

    // An empty text is a value: start and end tag.
    Holder empty(new CXmlProperty(2, "E", "VT_BSTR", 0));
    // An empty string differs from no value: HasValue decides between a start and end tag and a
    // self-closing one, not the length of the text.
    empty.property->SetInstanceValue(0, "", FALSE);
    EXPECT_EQ(Written(*empty.property),
              "<Property ID=\"2\" Descr=\"E\" Type=\"VT_BSTR\" Access=\"R0\"></Property>\r\n");
}

TEST(XmlPropertyWrite, ParsesItsOwnAttributes) {
    CXmlProperty property;
    // The attributes come in another order than the writer uses, so they must be matched by name.
    // The unknown attribute "Other" is passed over without failing the parse.
    ASSERT_TRUE(ParseString(property,
                            "<Property ID=\"4\" Descr=\"D\" Type=\"VT_ARRAY | VT_I2\" Format=\"%d\" Unit=\"u\" "
                            "Min=\"1\" Max=\"2\" Enum=\"x=1\" Defaults=\"1;2\" Access=\"R5W6\" StandAlone=\"true\" "
                            "EnableDependencyID=\"3\" EditWhileRecording=\"true\" SensorLookup=\"true\" "
                            "ParameterLookupSensorRef=\"8\" LookupUnits=\"Deg\" Other=\"?\">1;2</Property>"));
    EXPECT_EQ(property.GetID(), 4);
    EXPECT_EQ(property.GetType(), VT_ARRAY | VT_I2);
    EXPECT_EQ(property.GetFormat(), "%d");
    EXPECT_EQ(property.GetUnit(), "u");
    EXPECT_EQ(property.GetMin(), "1");
    EXPECT_EQ(property.GetMax(), "2");
    EXPECT_EQ(property.GetEnumText(), "x=1");
    EXPECT_EQ(property.GetDefaults(), "1;2");
    EXPECT_EQ(property.GetReadLevel(), 5);
    EXPECT_EQ(property.GetWriteLevel(), 6);
    EXPECT_TRUE(property.GetStandAlone());
    EXPECT_EQ(property.GetEnableDependencyID(), 3);
    EXPECT_TRUE(property.GetEditWhileRecording());
    EXPECT_TRUE(property.GetSensorLookup());
    EXPECT_EQ(property.GetParameterLookupSensorRef(), 8);
    EXPECT_EQ(property.GetLookupUnits(), "Deg");
    // A property parsed on its own has no instance to take its text.
    EXPECT_EQ(property.GetInstanceCount(), 0);
}

// The text settings most properties leave empty: a reference taken from a getter before anything
// was set stays valid and shows every later setter's value, whichever way the value comes in.
TEST(XmlPropertyWrite, SettingReferencesFollowLaterChanges) {
    struct Setting {
        // The name only labels failures; the two member pointers let one loop run the same steps
        // on each setting.
        const char* name;
        const CString& (CXmlProperty::*get)() const;
        void (CXmlProperty::*set)(const CString&);
    };
    const Setting settings[] = {
        {"Min", &CXmlProperty::GetMin, &CXmlProperty::SetMin},
        {"Max", &CXmlProperty::GetMax, &CXmlProperty::SetMax},
        {"Defaults", &CXmlProperty::GetDefaults, &CXmlProperty::SetDefaults},
        {"LookupUnits", &CXmlProperty::GetLookupUnits, &CXmlProperty::SetLookupUnits},
        {"AdditionalText", &CXmlProperty::GetAdditionalText, &CXmlProperty::SetAdditionalText},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        CXmlProperty property(1, "P", "VT_I4");
        // Bound while the setting is still empty. A getter that returned some shared empty string
        // for this case would leave the reference behind when the setter stores the text
        // elsewhere.
        const CString& seen = (property.*setting.get)();
        EXPECT_EQ(seen, "");
        (property.*setting.set)("set");
        EXPECT_EQ(seen, "set");
        // The address is compared as well as the text, which shows that the setter changed the
        // very string the reference is bound to.
        EXPECT_EQ(&seen, &(property.*setting.get)());
        // Other settings arriving later (parsed, loaded from an archive) keep the block in place.
        ASSERT_TRUE(ParseString(property, "<Property ID=\"1\" Descr=\"P\" Type=\"VT_I4\" Enum=\"a=1\" "
                                          "EnableDependencyID=\"2\" />"));
        EXPECT_EQ(&seen, &(property.*setting.get)());
        // The five settings have different texts, so reading one into the place of another would
        // show in the last comparison of the loop.
        CXmlProperty loaded(2, "Q", "VT_I4", 1, -1, "", "", "", "lo", "hi", FALSE, "dd", -1, FALSE, FALSE, -1,
                            "lu", "more");
        CArchive out;
        loaded.Serialize(out);
        const std::vector<BYTE> bytes = out.GetBuffer();
        CArchive in(bytes.data(), bytes.size());
        property.Serialize(in);
        // Loading replaces the text but must assign it into the existing string; making a new one
        // would leave the reference dangling.
        EXPECT_EQ(&seen, &(property.*setting.get)());
        EXPECT_EQ(seen, (loaded.*setting.get)());
    }
    // A property without any of these settings writes and archives as before: nothing of them in
    // the tag, the defaults in the archive.
    CXmlProperty plain(1, "P", "VT_I4");
    // With nothing set, the getters give the defaults: no entries, and -1 for both references.
    // Such settings leave no attribute in the tag.
    EXPECT_EQ(plain.GetEnumCount(), 0);
    EXPECT_EQ(plain.GetEnableDependencyID(), -1);
    EXPECT_EQ(plain.GetParameterLookupSensorRef(), -1);
    EXPECT_EQ(CString(plain.GetAttributes(FALSE)), "ID=\"1\" Descr=\"P\" Type=\"VT_I4\" Access=\"R1\"");
}

TEST(XmlPropertyWrite, InstanceTagsOnlyInMultiInstanceCategories) {
    CXmlPropertyCategory single;
    // An Instance tag has no meaning in a single-instance category, so it creates no second
    // instance.
    ASSERT_TRUE(ParseString(single,
                            "<PropertyCategory ID=\"0\"><Property ID=\"0\" Type=\"VT_I4\">"
                            "<Instance Index=\"0\">5</Instance></Property></PropertyCategory>"));
    // The refused tag's text is the property's own text.
    EXPECT_EQ(single.GetProperty(0)->GetInstanceCount(), 1);
    EXPECT_EQ(single.GetProperty(0)->GetInstance(0)->ValueToString(), "5");

    CXmlPropertyCategory multi;
    // InstanceCount makes two instances, and only the one named by Index="1" gets text. The loose
    // text "ignored" and the Other element are dropped, and the blanks around "b" are kept, as
    // they belong to the value.
    ASSERT_TRUE(ParseString(multi,
                            "<PropertyCategory ID=\"0\" MultiInstance=\"true\"><InstanceCount>2</InstanceCount>"
                            "<Property ID=\"0\" Type=\"VT_BSTR\">ignored<Instance Index=\"1\"> b </Instance>"
                            "<Other>x</Other></Property></PropertyCategory>"));
    const CXmlProperty* p = multi.GetProperty(0);
    ASSERT_EQ(p->GetInstanceCount(), 2);
    EXPECT_FALSE(p->GetInstance(0)->HasValue());
    EXPECT_EQ(p->GetInstance(1)->ValueToString(), " b ");
}

// ---------------------------------------------------------------------------------------------
// Archive

std::vector<BYTE> Store(CXmlProperty& property) {
    // An archive made without data is a storing one; Serialize takes its direction from the
    // archive.
    CArchive ar;
    property.Serialize(ar);
    return ar.Detach();
}

TEST(XmlPropertyArchive, StoredLoadedStoredIsByteIdentical) {
    Holder h(new CXmlProperty(3, "Arr", "VT_ARRAY | VT_R8", 2, 4, "a=1;b=2", "u", "%g", "0", "10", TRUE, "d", 1,
                              TRUE, FALSE, 2, "m", "extra text"),
             TRUE, 4);
    // The instances differ on purpose: 0 has a changed value, 1 has none, 2 has an unchanged value
    // and 3 holds a string in an array property. Flags, gaps and mixed types all have to pass
    // through the record.
    h.property->SetInstanceValue(0, "1.5;2.5", TRUE);
    h.property->SetInstanceValue(2, "9;8;7", FALSE);
    CComVariant text("text");
    h.property->SetInstanceVariant(3, &text, TRUE);

    const std::vector<BYTE> first = Store(*h.property);
    // The target has no category, so its four instances can come only from the count in the
    // record.
    CXmlProperty loaded;
    CArchive in(first.data(), first.size());
    loaded.Serialize(in);
    EXPECT_TRUE(in.IsAtEnd());
    // Comparing the bytes of a second store covers all archived fields at once, including those
    // not checked one by one below.
    EXPECT_EQ(Store(loaded), first);
    EXPECT_EQ(loaded.GetInstanceCount(), 4);
    EXPECT_EQ(loaded.GetInstance(2)->ValueToString(), "9;8;7");
    EXPECT_FALSE(loaded.GetInstance(1)->HasValue());
    EXPECT_EQ(loaded.GetInstance(3)->ValueToString(), "text");
    EXPECT_TRUE(loaded.GetInstance(0)->IsChanged());
    EXPECT_EQ(loaded.GetAdditionalText(), "extra text");
    EXPECT_EQ(loaded.GetEnumText(), "a=1;b=2");

    // Loaded twice into the same object: the content is replaced, not added to.
    CArchive again(first.data(), first.size());
    loaded.Serialize(again);
    EXPECT_EQ(Store(loaded), first);

    // Through the VARIANT transport too.
    VARIANT packed;
    VariantInit(&packed);
    ASSERT_TRUE(StoreVARClass(h.property, &packed));
    CXmlProperty viaVariant;
    ASSERT_TRUE(RetrieveVARClass(&viaVariant, &packed));
    VariantClear(&packed);
    // Equal bytes show that the detour through a VARIANT neither lost nor added anything.
    EXPECT_EQ(Store(viaVariant), first);
}

TEST(XmlPropertyArchive, RecordLayout) {
    Holder h(new CXmlProperty(5, "P", "VT_BOOL", 1, 2, "", "", "", "", "", FALSE, "", -1, FALSE, TRUE, -1, "L", "X"));
    h.property->SetInstanceValue(0, "true", TRUE);
    // The fields are read back one at a time with plain stream operators and not with Serialize,
    // so a change made alike to storing and loading still fails here, as it would make existing
    // records unreadable.
    const std::vector<BYTE> bytes = Store(*h.property);
    CArchive in(bytes.data(), bytes.size());
    CString name, value, descr, format, unit, min, max, enumText, defaults, lookupUnits, additional;
    // The yes/no settings take a full LONG each in the record, while the type code below is a
    // WORD. Reading a field with the wrong width would shift all that follow.
    LONG id, version, read, write, dependency, standAlone, editWhileRecording, sensorLookup, lookupRef, count;
    WORD type;
    in >> name >> value >> id >> descr >> version >> type >> format >> unit >> min >> max >> enumText >> defaults >>
        read >> write >> dependency >> standAlone >> editWhileRecording >> sensorLookup >> lookupRef >> count;
    EXPECT_EQ(name, "Property");
    EXPECT_EQ(id, 5);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(type, VT_BOOL);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(write, 2);
    EXPECT_EQ(sensorLookup, 1);
    EXPECT_EQ(count, 1);
    CString instanceName, instanceValue, instanceDescr;
    // Each instance carries a changed flag and a has-value flag; the type code and the value
    // follow because the second one is 1.
    LONG index, changed, hasValue;
    WORD vt, boolValue;
    in >> instanceName >> instanceValue >> index >> instanceDescr >> changed >> hasValue >> vt >> boolValue;
    EXPECT_EQ(instanceName, "Instance");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(hasValue, 1);
    EXPECT_EQ(vt, VT_BOOL);
    // A true VARIANT_BOOL is -1, which reads as 0xFFFF through an unsigned WORD.
    EXPECT_EQ(boolValue, 0xFFFF);
    in >> lookupUnits >> additional;
    // The lookup units and the additional text come after the instances, not beside the other
    // settings, because later record versions appended them at the end.
    EXPECT_EQ(lookupUnits, "L");
    EXPECT_EQ(additional, "X");
    EXPECT_TRUE(in.IsAtEnd());
}

// A property record as older writers made it.
std::vector<BYTE> OldRecord(LONG version, bool withRecordVersion) {
    // Written by hand, since Serialize stores version 3 only. The casts choose the stream operator
    // and with it the width of each field, so they are part of the layout.
    CArchive ar;
    ar << CString("Property") << CString() << static_cast<LONG>(2) << CString("Old");
    if (withRecordVersion) ar << version;
    ar << static_cast<WORD>(VT_I4) << CString("%i") << CString("u") << CString("0") << CString("9")
       << CString("a=1") << CString("") << static_cast<LONG>(1) << static_cast<LONG>(3) << static_cast<LONG>(-1)
       << static_cast<LONG>(0) << static_cast<LONG>(1);
    // The sensor lookup and its reference exist only in records that carry a version number.
    if (withRecordVersion) ar << static_cast<LONG>(1) << static_cast<LONG>(4);
    ar << static_cast<LONG>(1);
    // One instance, index 0, marked as changed and holding the VT_I4 value 77.
    ar << CString("Instance") << CString() << static_cast<LONG>(0) << CString() << static_cast<LONG>(1)
       << static_cast<LONG>(1) << static_cast<WORD>(VT_I4) << static_cast<LONG>(77);
    // Version 2 adds one text at the end and version 3 another, so a version 1 record stops after
    // the instances.
    if (withRecordVersion && version >= 2) ar << CString("units");
    if (withRecordVersion && version >= 3) ar << CString("more");
    return ar.Detach();
}

TEST(XmlPropertyArchive, OlderRecordVersions) {
    for (LONG version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::vector<BYTE> bytes = OldRecord(version, true);
        CXmlProperty property;
        // Loading version 1 must clear this text even though the record has no field for it;
        // otherwise the old value would survive the load.
        property.SetLookupUnits("stale");
        CArchive in(bytes.data(), bytes.size());
        property.Serialize(in);
        // Shows that the loader did not expect fields the version lacks and left none unread.
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_EQ(property.GetDescr(), "Old");
        EXPECT_EQ(property.GetInstance(0)->ValueToString(), "77");
        EXPECT_TRUE(property.GetSensorLookup());
        EXPECT_EQ(property.GetParameterLookupSensorRef(), 4);
        EXPECT_EQ(property.GetLookupUnits(), version >= 2 ? "units" : "");
        EXPECT_EQ(property.GetAdditionalText(), version >= 3 ? "more" : "");
    }
    // Node-file versions 1 and 2: no record version and none of the later fields.
    const std::vector<BYTE> bytes = OldRecord(0, false);
    CXmlProperty property;
    CArchive in(bytes.data(), bytes.size());
    // The record has no version number to tell it apart, so the caller must know the format and
    // choose this method instead of Serialize.
    property.LoadOldFormat(in);
    EXPECT_TRUE(in.IsAtEnd());
    EXPECT_EQ(property.GetType(), VT_I4);
    EXPECT_EQ(property.GetWriteLevel(), 3);
    EXPECT_TRUE(property.GetEditWhileRecording());
    EXPECT_EQ(property.GetInstance(0)->ValueToString(), "77");
    CArchive storing;
    // Old records can only be read, so on a storing archive the call writes no bytes.
    property.LoadOldFormat(storing);  // nothing happens on a storing archive
    EXPECT_EQ(storing.GetLength(), 0u);
}

TEST(XmlPropertyArchive, DamagedRecordsAreRefused) {
    Holder h(new CXmlProperty(3, "P", "VT_ARRAY | VT_I4"), TRUE, 2);
    // Arrays of three and two elements place some of the cuts inside array data and others between
    // instances.
    h.property->SetInstanceValue(0, "1;2;3", TRUE);
    h.property->SetInstanceValue(1, "4;5", TRUE);
    const std::vector<BYTE> bytes = Store(*h.property);
    // Tries each length short of the full record, so a cut falls inside and between all fields. A
    // length of 0 skips the packing and passes an empty VARIANT.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        VARIANT packed;
        VariantInit(&packed);
        if (cut > 0) {
            ASSERT_TRUE(varclass_detail::BytesToVariant(bytes.data(), cut, &packed));
        }
        CXmlProperty loaded;
        EXPECT_FALSE(RetrieveVARClass(&loaded, &packed)) << cut;
        VariantClear(&packed);
        // A refused load may stop halfway, so the object is written once more to show that what it
        // holds can still be used.
        WriteToString(loaded);  // safe to write
    }
}

TEST(XmlPropertyArchive, VariantBodyForm) {
    CArchive ar;
    CComVariant text("ab");
    // One function serves both directions, depending on the archive: here it stores the type code
    // and then the value, and further down it loads them.
    ArchiveVariant(ar, &text);
    CArchive in(ar.GetData(), ar.GetLength());
    WORD vt = 0;
    CString s;
    in >> vt >> s;
    EXPECT_EQ(vt, VT_BSTR);
    EXPECT_EQ(s, "ab");
    CArchive back(ar.GetData(), ar.GetLength());
    CComVariant loaded;
    // The target starts empty and takes its type from the record, so the caller need not set vt
    // first.
    ArchiveVariant(back, &loaded);
    EXPECT_EQ(loaded.vt, VT_BSTR);
    EXPECT_EQ(BSTRToCString(loaded.bstrVal), "ab");
}

}  // namespace xmlproperty_test
