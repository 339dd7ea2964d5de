/*
 * Converts the properties of a configuration and their per-instance values between XML, plain
 * text, VARIANTs and archives. While parsing, attributes end in TakeAttribute and value text ends
 * in SetInstanceValue, which converts it by m_type, so the type has to be known before the first
 * value arrives. "Instance" tags are read by one reusable helper instance that passes its text on
 * to the real instance with that index. For output, ValueToString turns the stored VARIANT back
 * into text with the owning property's format. Less common settings live in a separately allocated
 * RareSettings block, which readers reach through SettingsOrNone and writers through Settings.
 */
#include "xmlmodel/XmlProperty.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/TextConversions.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlTextSupport.h"

using namespace xmltext;

namespace {

// ---------------------------------------------------------------------------------------------
// VARIANT type names

struct TypeName {
    VARTYPE code;
    std::string_view name;
};

// The names a type code is written with and read from. Codes not listed (0, 12, 15, 20, 21,
// above 23) are written "VT_EMPTY".
const TypeName kTypeNames[] = {
    {VT_NULL, "VT_NULL"},       {VT_I2, "VT_I2"},         {VT_I4, "VT_I4"},           {VT_R4, "VT_R4"},
    {VT_R8, "VT_R8"},           {VT_CY, "VT_CY"},         {VT_DATE, "VT_DATE"},       {VT_BSTR, "VT_BSTR"},
    {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"},       {VT_UNKNOWN, "VT_UNKNOWN"},
    {VT_DECIMAL, "VT_DECIMAL"}, {VT_I1, "VT_I1"},         {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},
    {VT_UI4, "VT_UI4"},         {VT_INT, "VT_INT"},       {VT_UINT, "VT_UINT"},
};

std::string_view TypeNameOf(VARTYPE code) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.code == code) return entry.name;
    }
    // The fallback survives a round trip: "VT_EMPTY" is not in the table either, so TypeCodeOf
    // answers it with 0.
    return "VT_EMPTY";
}

// The code a single (trimmed) type name stands for; 0 for an unknown name.
VARTYPE TypeCodeOf(std::string_view name) {
    // The two flags are kept out of the table because they combine with a base type. TypeToString
    // writes them as prefixes, and TypeFromText joins them again.
    if (XmlTextIs(name, "VT_ARRAY")) return VT_ARRAY;
    if (XmlTextIs(name, "VT_BYREF")) return VT_BYREF;
    // Every property tag names its type: compared in place, without a library call per entry.
    for (const TypeName& entry : kTypeNames) {
        // Equal lengths are a quick rejection and also keep entry.name[i] within bounds in the
        // loop below.
        if (entry.name.size() != name.size()) continue;
        size_t i = 0;
        while (i < name.size() && entry.name[i] == name[i]) ++i;
        if (i == name.size()) return entry.code;
    }
    return VT_EMPTY;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text without leading and trailing white space.
std::string_view TrimView(std::string_view text) {
    // The result points into the caller's text and must not outlive it. For a text of blanks
    // alone, first runs up to last and the result is empty.
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// ---------------------------------------------------------------------------------------------
// Text to values

// A double narrowed to single precision; values beyond its range become infinities.
FLOAT NarrowToFloat(double value) {
    // NaN fails both range comparisons below, so it needs its own test. The range is tested before
    // the cast because converting a double outside float's range is undefined; 1e39 becomes
    // infinity here.
    if (std::isnan(value)) return std::nanf("");
    if (value > FLT_MAX) return HUGE_VALF;
    if (value < -FLT_MAX) return -HUGE_VALF;
    return static_cast<FLOAT>(value);
}

// The list has to match the cases of TextToValue, since VariantFromText and VariantArrayFromText
// ask here before they convert. A type added there alone is never reached from them, and one added
// here alone passes this test and then fails to convert.
bool IsTextConvertibleType(VARTYPE type) {
    switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_UI1:
        return true;
    default:
        return false;
    }
}

// The text up to its first zero character (where the C conversions stop reading).
std::string_view UpToZero(std::string_view text) {
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}


// Decimal text to a 32-bit integer as XmlTextToInt reads it: leading white space, an optional
// sign, the digits up to the first non-digit (none: 0), clamped to the 32-bit range.
LONG TextToInt(std::string_view text) {
    text = UpToZero(text);
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Accumulation stops once the value is above 2147483648, while the remaining digits are
        // still consumed. The largest value reachable is 21474836489, far inside a long long.
        // "99999999999" stops at 9999999999 and is clamped to 2147483647, while "-2147483648"
        // comes out exactly.
        if (value <= 0x80000000LL) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<LONG>(value);
}

// A plain decimal number of at most 15 digits ("-12.375"), with no exponent after it, read
// exactly: its digits as an integer are below 2^53 and so is 10 to the number of its decimals, so
// one division gives the correctly rounded value, as from_chars would. false (nothing read) for
// any other text. Most values in a configuration are such numbers, and this keeps them off the
// general conversion.
bool ReadShortDecimal(const char* first, const char* last, double* value) {
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (negative) ++p;
    uint64_t digits = 0;
    int count = 0;
    int decimals = 0;
    bool point = false;
    for (; p < last; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // The limit counts leading zeros and decimals as well. It keeps the digits below
            // 10^15, which a double holds exactly, and it keeps decimals at 15 or less, the last
            // index of kPowers.
            if (++count > 15) return false;
            digits = digits * 10 + static_cast<uint64_t>(c - '0');
            if (point) ++decimals;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            // The first character that does not belong to the number ends it, as does a second
            // point: "12 mm" gives 12 and "1.2.3" gives 1.2.
            break;
        }
    }
    // Without a digit there is no number here, and an exponent must go to the general conversion:
    // "1.5e3" would otherwise be read as 1.5.
    if (count == 0 || (p < last && (*p == 'e' || *p == 'E'))) return false;
    static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // For "-12.375" the loop leaves digits 12375 and decimals 3, so the magnitude is 12375 / 1000
    // = 12.375 and the sign is applied afterwards.
    const double magnitude = static_cast<double>(digits) / kPowers[decimals];
    *value = negative ? -magnitude : magnitude;
    return true;
}

// The number at the start of the text as StringToDouble reads it (C locale; leading white space;
// no number or an empty text: 0). Plain decimal numbers take the fast, exact from_chars path;
// anything else (hexadecimal, values out of range) goes through StringToDouble itself.
double TextToDouble(std::string_view text) {
    text = UpToZero(text);
    if (text.empty()) return 0.0;
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // from_chars accepts neither leading white space nor a plus sign, so both are stepped over
    // here.
    if (first < last && *first == '+') ++first;
    // The general format would stop at the x of "0x1F" and return 0, so a hexadecimal text is left
    // to StringToDouble.
    const bool hex = last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X');
    // With the plus removed, "+-5" would look like a proper -5 to from_chars. Such a text also
    // goes to StringToDouble, which then judges it as a whole.
    const bool signAfterPlus = first > text.data() + i && first < last && *first == '-';
    if (!hex && !signAfterPlus) {
        double value = 0.0;
        if (ReadShortDecimal(first, last, &value)) return value;
        const auto result = std::from_chars(first, last, value, std::chars_format::general);
        if (result.ec == std::errc()) return value;
        // A text without a number is settled as 0 here. What remains is a number out of range, and
        // that falls through to StringToDouble below.
        if (result.ec == std::errc::invalid_argument) return 0.0;
    }
    double value = 0.0;
    StringToDouble(CString(text), &value);
    return value;
}

// Converts text into a value of type at dest (a VARIANT's union or an array element). false when
// the type cannot be converted from text or a date does not read.
bool TextToValue(std::string_view text, VARTYPE type, void* dest) {
    switch (type) {
    // The text is read as a 32-bit number first and then narrowed, without clamping to the smaller
    // type: 70000 stored as VT_I2 becomes 4464, and 300 stored as VT_UI1 becomes 44.
    case VT_I2:
        *static_cast<SHORT*>(dest) = static_cast<SHORT>(TextToInt(text));
        return true;
    case VT_I4:
        *static_cast<LONG*>(dest) = TextToInt(text);
        return true;
    case VT_UI1:
        *static_cast<BYTE*>(dest) = static_cast<BYTE>(TextToInt(text));
        return true;
    case VT_R4:
        *static_cast<FLOAT*>(dest) = NarrowToFloat(TextToDouble(text));
        return true;
    case VT_R8:
        *static_cast<DOUBLE*>(dest) = TextToDouble(text);
        return true;
    case VT_DATE: {
        // The date is read by the user's locale, so the accepted order of day and month depends on
        // its settings. The temporary string is released before the result is tested, which covers
        // both ways out, and dest is written only on success.
        BSTR bstr = CStringToBSTR(CString(text));
        if (bstr == nullptr) return false;
        DATE date = 0.0;
        const HRESULT hr = VarDateFromStr(bstr, LOCALE_USER_DEFAULT, 0, &date);
        SysFreeString(bstr);
        if (FAILED(hr)) return false;
        *static_cast<DATE*>(dest) = date;
        return true;
    }
    // The new string belongs to dest from here on and is freed with the VARIANT or the array that
    // holds it. A string already stored at dest is not released, so the caller must have cleared
    // it.
    case VT_BSTR: {
        BSTR bstr = CStringToBSTR(CString(text));
        if (bstr == nullptr) return false;
        *static_cast<BSTR*>(dest) = bstr;
        return true;
    }
    // This conversion cannot fail: a text that does not match "true", such as "1" or an empty one,
    // is stored as false.
    case VT_BOOL:
        *static_cast<VARIANT_BOOL*>(dest) = XmlTextIs(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Values to text

void AppendInt(CString& text, int value) {
    // The longest 32-bit value, "-2147483648", takes 11 characters, so to_chars does not run out
    // of room. It writes no terminating zero, hence the length taken from result.ptr.
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    text.Append(digits, static_cast<int>(result.ptr - digits));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// A number printed with the property's Format when that is a safe format for the value's kind,
// otherwise with "%i" or "%g".
CString FormatInteger(const CString& format, int value) {
    CString text;
    // The format comes from the configuration and goes to a printf-style call, where a directive
    // that does not fit its argument is undefined behaviour. TRUE asks for a format that fits an
    // integer; FormatReal passes FALSE for its double.
    if (!format.IsEmpty() && IsSafeNumericFormat(format, TRUE))
        text.Format(format.GetString(), value);
    else
        AppendInt(text, value);
    return text;
}

CString FormatReal(const CString& format, double value) {
    CString text;
    if (!format.IsEmpty() && IsSafeNumericFormat(format, FALSE))
        text.Format(format.GetString(), value);
    else
        text.Format("%g", value);
    return text;
}
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------------------------
// Attribute text

void AppendRaw(CByteBuffer& out, const char* text, int length) {
    out.Append(reinterpret_cast<const BYTE*>(text), length);
}

// N includes the literal's terminating zero, so N - 1 bytes are written. Taking an array reference
// keeps plain pointers, whose length is unknown, from compiling.
template <size_t N>
void AppendLiteral(CByteBuffer& out, const char (&text)[N]) {
    AppendRaw(out, text, static_cast<int>(N - 1));
}

// ' name="value"' (without the leading blank for the first attribute), the value escaped.
void AppendTextAttribute(CByteBuffer& out, const char* name, const CString& value, bool first = false) {
    if (!first) AppendLiteral(out, " ");
    AppendRaw(out, name, static_cast<int>(std::strlen(name)));
    AppendLiteral(out, "=\"");
    XmlAppendEscapedAttribute(out, value.GetString(), value.GetLength());
    AppendLiteral(out, "\"");
}

void AppendIntAttribute(CByteBuffer& out, const char* name, LONG value, bool first = false) {
    if (!first) AppendLiteral(out, " ");
    AppendRaw(out, name, static_cast<int>(std::strlen(name)));
    AppendLiteral(out, "=\"");
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    AppendRaw(out, digits, static_cast<int>(result.ptr - digits));
    AppendLiteral(out, "\"");
}

// The element names, made once.
const CString& InstanceName() {
    // A local static is built at the first call, so the name is ready even for a property
    // constructed during static initialisation.
    static const CString name("Instance");
    return name;
}

const CString& PropertyName() {
    static const CString name("Property");
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free conversions

namespace {

// ParseAccessText on a text as it lies.
BOOL ReadAccessText(std::string_view access, LONG* readLevel, LONG* writeLevel, BOOL* standAlone) {
    // The result tells whether a level was read; "AD" alone sets standAlone and still returns
    // FALSE. In "R2W3" the R takes the 2 as read level and the W the 3 as write level. A letter
    // that does not occur leaves its level as the caller had it.
    BOOL set = FALSE;
    // The first "R" and the first "W", each when a digit follows it; "AD" anywhere. One pass over
    // the short text.
    bool seenR = false;
    bool seenW = false;
    bool seenAD = false;
    const size_t n = access.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = access[i];
        if (c == 'A' && i + 1 < n && access[i + 1] == 'D') seenAD = true;
        // The letter counts as seen before its digit is checked, so in "RxR5" the first R uses up
        // the chance and the read level stays unchanged.
        if ((c != 'R' || seenR) && (c != 'W' || seenW)) continue;
        (c == 'R' ? seenR : seenW) = true;
        const char digit = i + 1 < n ? access[i + 1] : '\0';
        if (digit < '0' || digit > '9') continue;
        LONG* level = c == 'R' ? readLevel : writeLevel;
        if (level != nullptr) *level = digit - '0';
        set = TRUE;
    }
    if (standAlone != nullptr && seenAD) *standAlone = TRUE;
    return set;
}

// CXmlProperty::TypeFromString on a text as it lies.
VARTYPE TypeFromText(std::string_view rest) {
    // The names between the bars are combined bit by bit: "VT_ARRAY | VT_R8" gives 0x2000 | 5 =
    // 0x2005. An unknown name contributes 0, and an empty text therefore gives VT_EMPTY.
    VARTYPE type = VT_EMPTY;
    for (;;) {
        const size_t bar = rest.find('|');
        type |= TypeCodeOf(TrimView(rest.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return type;
}

}  // namespace

BOOL ParseAccessText(const CString& text, LONG* readLevel, LONG* writeLevel, BOOL* standAlone) {
    return ReadAccessText(text.str(), readLevel, writeLevel, standAlone);
}

CString FormatAccessText(LONG readLevel, LONG writeLevel) {
    CString text;
    // A write level below 1 is left out, so levels 2 and 0 give "R2". Reading that text back does
    // not touch the write level. The stand-alone flag is not part of this text; AppendAttributes
    // writes it as an attribute of its own.
    if (writeLevel < 1)
        text.Format("R%d", readLevel);
    else
        text.Format("R%dW%d", readLevel, writeLevel);
    return text;
}

// The caller chooses the wanted type by setting target->vt beforehand. The union is overwritten
// without being freed, so target must not own a string or an array when it comes in.
BOOL VariantFromText(const CString& text, VARIANT* target) {
    if (target == nullptr) return FALSE;
    const VARTYPE type = target->vt;
    // A by-reference VARIANT holds a pointer to someone else's value, so there is no place of its
    // own to store a result in.
    if (type & VT_BYREF) return FALSE;
    if (type & VT_ARRAY) return VariantArrayFromText(text, target);
    if (!IsTextConvertibleType(type)) return FALSE;
    if (type == VT_BSTR) {  // straight from the text, without a copy
        target->bstrVal = CStringToBSTR(text);
        return target->bstrVal != nullptr ? TRUE : FALSE;
    }
    // All members of the union start at the same address, so the address of llVal serves for
    // whichever type TextToValue writes.
    if (!TextToValue(text.str(), type, &target->llVal)) {
        if (type == VT_DATE) VariantInit(target);  // a date that does not read leaves no value
        return FALSE;
    }
    return TRUE;
}

// On success only parray is set; vt already says array and element type. On failure target is left
// as it came in.
BOOL VariantArrayFromText(const CString& text, VARIANT* target) {
    if (target == nullptr) return FALSE;
    if (text.Find(';') < 0) return FALSE;  // not an array text
    const VARTYPE elementType = static_cast<VARTYPE>(target->vt & ~VT_ARRAY);
    if (elementType == VT_EMPTY || !IsTextConvertibleType(elementType)) return FALSE;

    // One element per run between separators, empty runs included ("1;2;" has three).
    const char* s = text.GetString();
    const int length = text.GetLength();
    ULONG count = 1;
    for (int i = 0; i < length; ++i) count += s[i] == ';' ? 1 : 0;

    SAFEARRAY* array = SafeArrayCreateVector(elementType, 0, count);
    if (array == nullptr) return FALSE;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return FALSE;
    }
    // The step comes from the array itself, so the loop works for 1-byte VT_UI1 elements as well
    // as for 8-byte VT_R8 ones.
    const UINT elementSize = SafeArrayGetElemsize(array);
    bool ok = true;
    int start = 0;
    BYTE* element = static_cast<BYTE*>(data);
    // The loop includes the position just after the text, so the end closes the last run like a
    // separator. For "1;2;" the runs close at 1, 3 and 4 and give "1", "2" and an empty text,
    // which a numeric type stores as 0.
    for (int i = 0; i <= length && ok; ++i) {
        if (i < length && s[i] != ';') continue;
        ok = TextToValue(std::string_view(s + start, static_cast<size_t>(i - start)), elementType, element);
        element += elementSize;
        start = i + 1;
    }
    // The access lock has to go before either way out: SafeArrayDestroy refuses an array that is
    // still locked, and the array handed to target must be unlocked for its later release.
    SafeArrayUnaccessData(array);
    if (!ok) {
        SafeArrayDestroy(array);
        return FALSE;
    }
    // Ownership passes to target here, and clearing the VARIANT frees the array.
    target->parray = array;
    return TRUE;
}

void ArchiveVariant(CArchive& ar, VARIANT* value) {
    if (ar.IsStoring())
        StoreVariantBody(ar, value);
    else
        LoadVariantBody(ar, value);
}

// ---------------------------------------------------------------------------------------------
// CXmlPropertyInstance

CXmlPropertyInstance::CXmlPropertyInstance() : CXmlPropertyInstance(-1) {}

CXmlPropertyInstance::CXmlPropertyInstance(LONG index) : CXmlConfigElement(InstanceName(), index) {
    // SetValueFromVariant calls VariantClear on this member, which would act on an arbitrary type
    // code if the member had not been initialised.
    VariantInit(&m_value);
}

CXmlPropertyInstance::~CXmlPropertyInstance() { ClearValue(); }

CXmlProperty* CXmlPropertyInstance::GetProperty() const { return m_pProperty; }

// One instance reads the "Instance" tags of a property one after another, so what the previous tag
// left has to be undone here. The index goes back to 0, which makes a tag without "Index" mean
// instance 0. m_bParseInstance is what sends the text to the owner in OnCharacters.
void CXmlPropertyInstance::ResetForParse(CXmlProperty* owner) {
    m_pProperty = owner;
    m_bParseInstance = true;
    m_nID = 0;
    m_bHasValue = FALSE;
    m_bChanged = FALSE;
    ClearValue();
    m_strValue.Empty();
    m_bInside = FALSE;
    m_pActiveChild = nullptr;
    ResetParseState();
}

CString CXmlPropertyInstance::GetAttributes(BOOL shortForm) const {
    const CXmlProperty* property = GetProperty();
    // The index is written only where there can be several instances; an instance without an owner
    // has no attributes either.
    if (property == nullptr || !property->IsMultiInstance()) return CString();
    CString text("Index=\"");
    AppendInt(text, m_nID);
    text += '"';
    return text;
}

int CXmlPropertyInstance::Write(CByteBuffer& out, int flags, int indent) {
    if (GetChildCount() > 0) return CXmlConfigElement::Write(out, flags, indent);
    const int before = out.GetLength();
    AppendStartTagOpen(out, flags, indent);
    const CString value = ValueToString();
    // An instance without a value and one whose text is empty look alike here: both close with "
    // />".
    if (value.IsEmpty()) {
        AppendLiteral(out, " />");
    } else {
        AppendLiteral(out, ">");
        XmlAppendEscapedText(out, value.GetString(), value.GetLength());
        AppendLiteral(out, "</");
        AppendText(out, GetName());
        AppendLiteral(out, ">");
    }
    if (indent == 0) AppendLiteral(out, "\r\n");
    return out.GetLength() - before;
}

CString CXmlPropertyInstance::GetValue() const { return ValueToString(); }

bool CXmlPropertyInstance::TakeAttribute(std::string_view name, std::string_view value) {
    if (!XmlTextIs(name, "Index")) return false;
    // The number is read up to a zero byte, so the view must be followed by one. Both ways in,
    // ParseAttribute and ParseAttributes, end here and have to keep that.
    m_nID = XmlTextToInt(value.data());
    return true;
}

BOOL CXmlPropertyInstance::ParseAttribute(const CString& name, const CString& value) {
    return TakeAttribute(name.str(), value.str()) ? TRUE : FALSE;
}

BOOL CXmlPropertyInstance::ParseAttributes(const CXmlAttributes& attributes) {
    return TakeEachAttribute(attributes, [this](std::string_view name, std::string_view value) {
        return TakeAttribute(name, value);
    });
}

BOOL CXmlPropertyInstance::OnCharacters(const CString& text) {
    // The order of the tests matters: an open child element gets the text first. A parse helper
    // then passes it to the property under the index it has read and marks it as changed, keeping
    // no value itself. An ordinary instance stores the text itself.
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    if (m_bParseInstance && m_pProperty != nullptr) return m_pProperty->SetInstanceValue(m_nID, text, TRUE);
    return OnOwnCharacters(text);
}

BOOL CXmlPropertyInstance::SetValueFromText(const CString& text, VARTYPE type, BOOL changed) {
    // The old value must be released while vt still describes it; once vt is overwritten, nothing
    // tells that a string or an array has to be freed.
    ClearValue();
    m_value.vt = type;
    // The outcome is not passed on, and the instance counts as having a value either way. A date
    // that does not read leaves VT_EMPTY, which ValueToString shows as an empty text.
    VariantFromText(text, &m_value);
    m_bChanged = changed;
    m_bHasValue = TRUE;
    return TRUE;
}

BOOL CXmlPropertyInstance::SetValueFromVariant(const VARIANT* value, BOOL changed) {
    if (value == nullptr) return FALSE;
    // When the instance is given its own variant, VariantClear below would destroy the source
    // before it is copied, so only the flags change.
    if (value == &m_value) {
        m_bChanged = changed;
        m_bHasValue = TRUE;
        return TRUE;
    }
    m_bChanged = changed;
    VariantClear(&m_value);
    if (FAILED(VariantCopy(&m_value, value))) {
        // A failed copy leaves an empty variant and no value; the old value is already gone at
        // this point.
        VariantInit(&m_value);
        m_bHasValue = FALSE;
        return FALSE;
    }
    m_bHasValue = TRUE;
    return TRUE;
}

BOOL CXmlPropertyInstance::CopyValue(const CXmlPropertyInstance& other) {
    return SetValueFromVariant(&other.m_value, other.m_bChanged);
}

CString CXmlPropertyInstance::ValueToString() const {
    CString text;
    if (m_bHasValue) AppendValueText(text);
    return text;
}

void CXmlPropertyInstance::AppendValueText(CString& text) const {
    const CXmlProperty* property = GetProperty();
    // Gives the reference below something to bind to when the instance has no owner; an empty
    // format selects the default output.
    static const CString noFormat;
    const CString& format = property != nullptr ? property->GetFormat() : noFormat;
    const VARTYPE type = m_value.vt;

    if (type & VT_ARRAY) {
        const VARTYPE elementType = static_cast<VARTYPE>(type & VT_TYPEMASK);
        const bool listed = elementType == VT_I2 || elementType == VT_I4 || elementType == VT_UI1 ||
                            elementType == VT_R4 || elementType == VT_R8 || elementType == VT_BOOL;
        // A by-reference array points at memory of its own maker: never followed.
        if (!listed || (type & VT_BYREF)) {
            text += "not a valid array";
            return;
        }
        SAFEARRAY* array = m_value.parray;
        // vt can say array while there is none, for example after a text without a separator was
        // set for an array type.
        if (array == nullptr || array->cDims == 0) return;  // nothing to show
        VARTYPE arrayType = VT_EMPTY;
        // The elements are read through casts chosen by vt, so the type recorded in the array
        // itself must agree. Otherwise the memory would be read with the wrong width.
        if (FAILED(SafeArrayGetVartype(array, &arrayType)) || arrayType != elementType) {
            text += "not a valid array";
            return;
        }
        // The elements of the first dimension, the other dimensions at their lower bounds.
        std::vector<LONG> indices(array->cDims);
        // The SafeArray functions count dimensions from 1 and the vector counts from 0, hence dim
        // - 1.
        for (UINT dim = 1; dim <= array->cDims; ++dim) SafeArrayGetLBound(array, dim, &indices[dim - 1]);
        LONG lower = 0;
        // With -1 above 0 the loop does not run if the bounds cannot be read.
        LONG upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        // The counter is wider than LONG because with an upper bound of 2147483647 a LONG would
        // overflow in the last increment.
        for (long long i = lower; i <= upper; ++i) {
            indices[0] = static_cast<LONG>(i);
            void* element = nullptr;
            if (FAILED(SafeArrayPtrOfIndex(array, indices.data(), &element))) break;
            // The separator goes in front of each element but the first, which is at lower and not
            // necessarily at 0. Three elements 1, 2, 3 give "1;2;3".
            if (i > lower) text += ';';
            switch (elementType) {
            case VT_I2: AppendInt(text, *static_cast<const SHORT*>(element)); break;
            case VT_I4: AppendInt(text, *static_cast<const LONG*>(element)); break;
            case VT_UI1: AppendInt(text, *static_cast<const BYTE*>(element)); break;
            // Array elements are written with a fixed format; the property's Format applies to
            // single values only.
            case VT_R4: text.AppendFormat("%g", static_cast<double>(*static_cast<const FLOAT*>(element))); break;
            case VT_R8: text.AppendFormat("%g", *static_cast<const DOUBLE*>(element)); break;
            default: text += *static_cast<const VARIANT_BOOL*>(element) ? "true" : "false"; break;
            }
        }
        return;
    }

    switch (type) {
    case VT_EMPTY:
        return;
    case VT_I2:
        text += FormatInteger(format, m_value.iVal);
        return;
    case VT_I4:
        text += FormatInteger(format, m_value.lVal);
        return;
    case VT_UI1:
        text += FormatInteger(format, m_value.bVal);
        return;
    case VT_R4:
        text += FormatReal(format, static_cast<double>(m_value.fltVal));
        return;
    case VT_R8:
        text += FormatReal(format, m_value.dblVal);
        return;
    // The same locale setting is used for reading dates in TextToValue, so a text written here
    // fits that reader as long as the user's locale stays the same.
    case VT_DATE: {
        BSTR bstr = nullptr;
        if (FAILED(VarBstrFromDate(m_value.date, LOCALE_USER_DEFAULT, 0, &bstr))) {
            text += "Date error";
            return;
        }
        text += BSTRToCString(bstr);
        SysFreeString(bstr);
        return;
    }
    case VT_BSTR:
        text += BSTRToCString(m_value.bstrVal);
        return;
    case VT_BOOL:
        text += m_value.boolVal ? "true" : "false";
        return;
    default:
        text += "Invalid type";
        return;
    }
}

void CXmlPropertyInstance::Serialize(CArchive& ar) {
    // The base part comes first, then the two flags as int, then the variant body. There are no
    // markers between them, so both halves depend on this order.
    CXmlConfigElement::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<int>(m_bChanged) << static_cast<int>(m_bHasValue);
    } else {
        int changed = 0;
        int hasValue = 0;
        ar >> changed >> hasValue;
        m_bChanged = changed;
        m_bHasValue = hasValue;
    }
    ArchiveVariant(ar, &m_value);
}

// ---------------------------------------------------------------------------------------------
// CXmlProperty

CXmlProperty::CXmlProperty() : CXmlConfigElement(PropertyName()) {}

// The settings are collected in a local block and handed over in one step, so a property whose
// settings all have their default values allocates no block.
CXmlProperty::CXmlProperty(LONG id, const CString& descr, const CString& type, LONG readLevel, LONG writeLevel,
                           const CString& enumText, const CString& unit, const CString& format, const CString& min,
                           const CString& max, BOOL standAlone, const CString& defaults, LONG enableDependencyID,
                           BOOL editWhileRecording, BOOL sensorLookup, LONG parameterLookupSensorRef,
                           const CString& lookupUnits, const CString& additionalText)
    : CXmlConfigElement(PropertyName(), id, descr),
      m_type(TypeFromString(type)),
      m_bStandAlone(standAlone),
      m_nReadLevel(readLevel),
      m_nWriteLevel(writeLevel),
      m_strFormat(format),
      m_strUnit(unit) {
    RareSettings settings;
    settings.strMin = min;
    settings.strMax = max;
    settings.strDefaults = defaults;
    settings.nEnableDependencyID = enableDependencyID;
    settings.bSensorLookup = sensorLookup;
    settings.nParameterLookupSensorRef = parameterLookupSensorRef;
    settings.bEditWhileRecording = editWhileRecording;
    settings.strLookupUnits = lookupUnits;
    settings.strAdditionalText = additionalText;
    // The enumeration must be parsed after this call: StoreSettings replaces the whole block
    // including enumEntries, so entries parsed earlier would be lost. Serialize and LoadOldFormat
    // keep the same order.
    StoreSettings(std::move(settings));
    ParseEnum(enumText);
}

CXmlProperty::~CXmlProperty() {
    // The active child may be one of the children deleted next, so the pointer is dropped first.
    m_pActiveChild = nullptr;
    if (!m_arrChildren.empty()) DeleteChildren(TRUE);
    delete m_pSettings.load(std::memory_order_acquire);
}

// Readers on several threads may get here at once, and the exchange lets exactly one block in. The
// winner gives up its unique_ptr only after the block is published. A loser finds the winning
// block in expected, and its own is freed on return.
CXmlProperty::RareSettings& CXmlProperty::MakeSettings() const {
    auto made = std::make_unique<RareSettings>();
    RareSettings* expected = nullptr;
    if (m_pSettings.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                            std::memory_order_acquire))
        return *made.release();
    return *expected;  // another reader made it first
}

const CXmlProperty::RareSettings& CXmlProperty::SettingsOrNone() const {
    // One shared block of defaults answers for all properties without settings, so getters need no
    // null test and reading never allocates.
    static const RareSettings none;
    const RareSettings* settings = m_pSettings.load(std::memory_order_acquire);
    return settings != nullptr ? *settings : none;
}

// A field added to RareSettings has to be tested here too. Otherwise StoreSettings would drop it
// for a property where it is the only setting that differs from the default.
bool CXmlProperty::RareSettings::IsDefault() const {
    return strMin.IsEmpty() && strMax.IsEmpty() && enumEntries.empty() && strDefaults.IsEmpty() &&
           nEnableDependencyID == -1 && !bSensorLookup && nParameterLookupSensorRef == -1 && !bEditWhileRecording &&
           strLookupUnits.IsEmpty() && strAdditionalText.IsEmpty();
}

void CXmlProperty::StoreSettings(RareSettings&& settings) {
    // An existing block is overwritten even by defaults. If a property with Min "0" loads an
    // archive whose Min is empty, the old "0" must not remain.
    if (HasSettings() || !settings.IsDefault()) Settings() = std::move(settings);
}

// The instance learns its owner only once it has been accepted. A negative result means it was not
// taken and still belongs to the caller, as SetInstanceCount relies on.
int CXmlProperty::AddInstance(CXmlPropertyInstance* instance) {
    const int position = AddConfigChild(instance);
    if (position >= 0) instance->m_pProperty = this;
    return position;
}

// Code 0x2005 gives "VT_ARRAY | VT_R8", which TypeFromText splits at the bar and trims. The flags
// are masked out before the lookup because the table holds base types alone.
CString CXmlProperty::TypeToString(VARTYPE type) {
    CString text;
    if (type & VT_ARRAY) text += "VT_ARRAY | ";
    if (type & VT_BYREF) text += "VT_BYREF | ";
    const std::string_view name = TypeNameOf(static_cast<VARTYPE>(type & ~(VT_ARRAY | VT_BYREF)));
    text.Append(name.data(), static_cast<int>(name.size()));
    return text;
}

VARTYPE CXmlProperty::TypeFromString(const CString& text) { return TypeFromText(text.str()); }

BOOL CXmlProperty::ParseAccess(const CString& text) {
    return ParseAccessText(text, &m_nReadLevel, &m_nWriteLevel, &m_bStandAlone);
}

CString CXmlProperty::GetAccessText() const { return FormatAccessText(m_nReadLevel, m_nWriteLevel); }

void CXmlProperty::ParseEnum(const CString& text) { ParseEnumText(text.str()); }

void CXmlProperty::ParseEnumText(std::string_view rest) {
    if (rest.empty()) return;  // most properties have no enumeration: no list storage for them
    // Room for the usual handful of entries at once (not more: the text comes from outside).
    const size_t separators = static_cast<size_t>(std::count(rest.begin(), rest.end(), ';'));
    // Entries are appended to the list, not substituted for it, so a caller that wants a new list
    // has to empty it first, as the two loading methods do.
    std::vector<std::pair<CString, CString>>& entries = Settings().enumEntries;
    entries.reserve(entries.size() + std::min<size_t>(separators + 1, 32));
    for (;;) {
        const size_t separator = rest.find(';');
        const std::string_view item = TrimView(rest.substr(0, separator));
        const size_t equals = item.find('=');
        // An item needs an equals sign with something after it; "Off" and "Off=" are skipped. The
        // first equals sign divides: "Off=0;On=1" gives the pairs Off, 0 and On, 1, and "a=b=c"
        // gives a with the value b=c.
        if (equals != std::string_view::npos && equals != item.size() - 1) {
            const std::string_view entryText = TrimView(item.substr(0, equals));
            const std::string_view entryValue = TrimView(item.substr(equals + 1));
            entries.emplace_back(CString(entryText), CString(entryValue));
        }
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
}

// The text is rebuilt from the list, so blanks and skipped items of the parsed text do not come
// back: "Off = 0; On=1" is returned as "Off=0;On=1".
CString CXmlProperty::GetEnumText() const {
    CString text;
    const std::vector<std::pair<CString, CString>>& entries = SettingsOrNone().enumEntries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ';';
        text += entries[i].first;
        text += '=';
        text += entries[i].second;
    }
    return text;
}

BOOL CXmlProperty::GetEnumEntry(int index, CString* text, CString* value) const {
    if (index < 0 || index >= GetEnumCount()) return FALSE;
    const std::pair<CString, CString>& entry = SettingsOrNone().enumEntries[static_cast<size_t>(index)];
    if (text != nullptr) *text = entry.first;
    if (value != nullptr) *value = entry.second;
    return TRUE;
}

BOOL CXmlProperty::IsMultiInstance() const {
    // The category has to be the direct parent as well; a property that is placed elsewhere or
    // detached counts as having a single instance.
    return m_pCategory != nullptr && m_pParent == m_pCategory && m_pCategory->IsMultiInstance() ? TRUE : FALSE;
}

// An element of another kind arrives at AddInstance as a null pointer. The static_cast in
// GetInstance relies on the children being instances.
int CXmlProperty::AddChild(CXmlElement* child) { return AddInstance(dynamic_cast<CXmlPropertyInstance*>(child)); }

BOOL CXmlProperty::SetInstanceCount(int count) {
    if (count < 0 || count > XML_MAX_INSTANCE_COUNT) return FALSE;
    const int current = GetChildCount();
    if (count == current) return TRUE;
    if (count > current) {
        m_arrChildren.reserve(static_cast<size_t>(count));
        // New instances are numbered on from the current count, so an instance's index equals its
        // position in the list. The unique_ptr keeps a new instance until the list has taken it.
        for (int index = current; index < count; ++index) {
            auto instance = std::make_unique<CXmlPropertyInstance>(index);
            if (AddInstance(instance.get()) >= 0) instance.release();
        }
        return TRUE;
    }
    // The surplus is removed from the end: going from 5 to 3 deletes 2 instances from position 3
    // on, and the values of the first three stay.
    DeleteChildrenAt(count, current - count);
    return TRUE;
}

CString CXmlProperty::GetValueText(int nInstance, BOOL bEnumName) const {
    const CXmlPropertyInstance* instance = GetInstance(nInstance);
    // A text for "no such instance"; an instance that exists without a value gives an empty text
    // instead.
    if (instance == nullptr) return "Empty";
    CString text = instance->ValueToString();
    // The comparison is made on the formatted text. With "Off=0;On=1" the value 1 gives "On", but
    // a Format that turns 1 into "01" finds no entry and the text itself is returned.
    if (bEnumName)
        for (const auto& entry : SettingsOrNone().enumEntries)
            if (entry.second == text) return entry.first;
    return text;
}

CXmlPropertyInstance* CXmlProperty::GetInstance(int index) const {
    return static_cast<CXmlPropertyInstance*>(GetChild(index));
}

BOOL CXmlProperty::SetInstanceValue(int index, const CString& text, BOOL changed) {
    // A text has arrived for this instance, so the pending empty text is withdrawn; otherwise
    // OnEndElement would overwrite the value just set.
    if (index == m_nPendingTextIndex) m_nPendingTextIndex = -1;
    if (m_type == VT_EMPTY) return FALSE;
    CXmlPropertyInstance* instance = GetInstance(index);
    if (instance == nullptr) return FALSE;
    instance->SetValueFromText(text, m_type, changed);
    return TRUE;
}

// The variant is stored with the type it brings along; unlike a text, it is not converted to
// m_type.
BOOL CXmlProperty::SetInstanceVariant(int index, const VARIANT* value, BOOL changed) {
    CXmlPropertyInstance* instance = GetInstance(index);
    if (instance == nullptr) return FALSE;
    return instance->SetValueFromVariant(value, changed);
}

BOOL CXmlProperty::SetInstanceFlag(int index, BOOL changed) {
    CXmlPropertyInstance* instance = GetInstance(index);
    if (instance == nullptr) return FALSE;
    instance->SetChanged(changed);
    return TRUE;
}

BOOL CXmlProperty::GetInstanceValue(int index, VARIANT* out) const {
    const CXmlPropertyInstance* instance = GetInstance(index);
    if (instance == nullptr || out == nullptr) return FALSE;
    // VariantCopy releases what the destination holds, so out must be an initialised VARIANT.
    return SUCCEEDED(VariantCopy(out, &instance->GetVariant())) ? TRUE : FALSE;
}

BOOL CXmlProperty::CopyValuesFrom(const CXmlProperty* source, CString* error) {
    if (source == nullptr) {
        if (error != nullptr) error->Format("SetProperty null pointer in property %s", m_strDescr.GetString());
        return FALSE;
    }
    const int count = source->GetInstanceCount();
    for (int index = 0; index < count; ++index) {
        const CXmlPropertyInstance* from = source->GetInstance(index);
        // Unchanged instances are passed over, so a source with more instances than this property
        // is a problem only if one of the extra ones has changed.
        if (from == nullptr || !from->IsChanged()) continue;
        CXmlPropertyInstance* to = GetInstance(index);
        if (to == nullptr) {
            if (error != nullptr)
                error->Format("Failed to get property value %d in property %s", index, m_strDescr.GetString());
            // The copy stops at the first instance that this property lacks; values copied before
            // it stay in place.
            return FALSE;
        }
        to->CopyValue(*from);
    }
    return TRUE;
}

void CXmlProperty::AppendAttributes(CByteBuffer& out) const {
    // TRUE for first leaves out the leading blank, because Write has already put one after the
    // element name.
    AppendIntAttribute(out, "ID", m_nID, true);
    AppendTextAttribute(out, "Descr", m_strDescr);
    AppendTextAttribute(out, "Type", TypeToString(m_type));
    if (!m_strFormat.IsEmpty()) AppendTextAttribute(out, "Format", m_strFormat);
    if (!m_strUnit.IsEmpty()) AppendTextAttribute(out, "Unit", m_strUnit);
    // Settings at their default are left out, which for the two reference numbers means anything
    // below 0. The additional text is not among the attributes and travels in the archive alone.
    const RareSettings& settings = SettingsOrNone();
    if (!settings.strMin.IsEmpty()) AppendTextAttribute(out, "Min", settings.strMin);
    if (!settings.strMax.IsEmpty()) AppendTextAttribute(out, "Max", settings.strMax);
    if (!settings.enumEntries.empty()) AppendTextAttribute(out, "Enum", GetEnumText());
    if (!settings.strDefaults.IsEmpty()) AppendTextAttribute(out, "Defaults", settings.strDefaults);
    AppendTextAttribute(out, "Access", GetAccessText());
    if (settings.nEnableDependencyID >= 0) AppendIntAttribute(out, "EnableDependencyID", settings.nEnableDependencyID);
    if (m_bStandAlone) AppendLiteral(out, " StandAlone=\"true\"");
    if (settings.bEditWhileRecording) AppendLiteral(out, " EditWhileRecording=\"true\"");
    if (settings.bSensorLookup) AppendLiteral(out, " SensorLookup=\"true\"");
    if (settings.nParameterLookupSensorRef >= 0)
        AppendIntAttribute(out, "ParameterLookupSensorRef", settings.nParameterLookupSensorRef);
    if (!settings.strLookupUnits.IsEmpty()) AppendTextAttribute(out, "LookupUnits", settings.strLookupUnits);
}

// The short form is ignored: a property gives its full attributes either way.
CString CXmlProperty::GetAttributes(BOOL shortForm) const {
    CByteBuffer text(256);
    AppendAttributes(text);
    return text.ToString();
}

int CXmlProperty::Write(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    AppendTabs(out, indent);
    AppendLiteral(out, "<");
    AppendText(out, GetName());
    AppendLiteral(out, " ");
    AppendAttributes(out);
    if (!IsMultiInstance()) {
        const CXmlPropertyInstance* first = GetInstance(0);
        // A value that is an empty text still gets a start and an end tag, while a property
        // without a value closes with " />".
        if (first != nullptr && first->HasValue()) {
            const CString value = first->ValueToString();
            AppendLiteral(out, ">");
            XmlAppendEscapedText(out, value.GetString(), value.GetLength());
            AppendLiteral(out, "</");
            AppendText(out, GetName());
            AppendLiteral(out, ">");
        } else {
            AppendLiteral(out, " />");
        }
    } else {
        bool anyValue = false;
        if (!(flags & XML_WRITE_STRUCTURE_ONLY)) {
            // The search ends at the first instance with a value. If there is none, or only the
            // structure is wanted, no "Instance" tags are written at all.
            for (int i = 0; i < GetChildCount() && !anyValue; ++i) anyValue = GetInstance(i)->HasValue() != FALSE;
        }
        if (anyValue) {
            AppendLiteral(out, ">\r\n");
            WriteChildren(out, flags, indent + 1);
            AppendEndTagLine(out, indent);
        } else {
            AppendLiteral(out, " />");
        }
    }
    if (indent == 0) AppendLiteral(out, "\r\n");
    return out.GetLength() - before;
}

bool CXmlProperty::TakeAttribute(std::string_view name, std::string_view value) {
    // Attributes common to all configuration elements are taken by the base class first and do not
    // reach the chain below.
    if (TakeConfigAttribute(name, value)) return true;
    // The value's text is followed by a zero byte (CXmlAttributes::GetValueView), so the number
    // readers take it as a C string.
    auto assign = [&value](CString& target) { target.str().assign(value.data(), value.size()); };
    auto isTrue = [&value] { return XmlTextIs(value, "true") ? TRUE : FALSE; };
    if (XmlTextIs(name, "Type")) {
        m_type = TypeFromText(value);
    } else if (XmlTextIs(name, "Format")) {
        assign(m_strFormat);
    } else if (XmlTextIs(name, "Unit")) {
        assign(m_strUnit);
    } else if (XmlTextIs(name, "Max")) {
        // Settings() creates the block on first use. It is therefore called inside the branches
        // that need it; fetching it once at the top would give every parsed property a block.
        assign(Settings().strMax);
    } else if (XmlTextIs(name, "Min")) {
        assign(Settings().strMin);
    } else if (XmlTextIs(name, "Enum")) {
        ParseEnumText(value);
    } else if (XmlTextIs(name, "Defaults")) {
        assign(Settings().strDefaults);
    } else if (XmlTextIs(name, "Access")) {
        ReadAccessText(value, &m_nReadLevel, &m_nWriteLevel, &m_bStandAlone);
    } else if (XmlTextIs(name, "StandAlone")) {
        m_bStandAlone = isTrue();
    } else if (XmlTextIs(name, "EnableDependencyID")) {
        Settings().nEnableDependencyID = XmlTextToInt(value.data());
    } else if (XmlTextIs(name, "EditWhileRecording")) {
        Settings().bEditWhileRecording = isTrue();
    } else if (XmlTextIs(name, "SensorLookup")) {
        Settings().bSensorLookup = isTrue();
    } else if (XmlTextIs(name, "ParameterLookupSensorRef")) {
        Settings().nParameterLookupSensorRef = XmlTextToInt(value.data());
    } else if (XmlTextIs(name, "LookupUnits")) {
        assign(Settings().strLookupUnits);
    } else {
        return false;
    }
    return true;
}

BOOL CXmlProperty::ParseAttribute(const CString& name, const CString& value) {
    return TakeAttribute(name.str(), value.str()) ? TRUE : FALSE;
}

BOOL CXmlProperty::ParseAttributes(const CXmlAttributes& attributes) {
    return TakeEachAttribute(attributes, [this](std::string_view name, std::string_view value) {
        return TakeAttribute(name, value);
    });
}

BOOL CXmlProperty::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    BOOL result = FALSE;
    if (DispatchStart(name, attributes, &result)) return result;
    // "Instance" tags count only in a multi-instance property; there and elsewhere, any other tag
    // is skipped with its content.
    if (!XmlTextIs(name, "Instance") || !IsMultiInstance()) return SkipChildTag();
    // The helper is made at the first "Instance" tag and reused for the following ones, so
    // ResetForParse has to run before each.
    if (!m_pParseInstance) m_pParseInstance = std::make_unique<CXmlPropertyInstance>();
    m_pParseInstance->ResetForParse(this);
    result = m_pParseInstance->OnStartElement(name, attributes);
    m_pActiveChild = m_pParseInstance.get();
    // The index is known only now, after the helper's OnStartElement has read the attributes. With
    // 2 instances present and index 4, the count becomes 5 and instances 2, 3 and 4 are made.
    const LONG index = m_pParseInstance->GetIndex();
    // An index beyond the instances grows this property alone; one beyond what a property may
    // hold gets no instance, and its text is dropped.
    if (index >= GetInstanceCount() && index < XML_MAX_INSTANCE_COUNT) SetInstanceCount(index + 1);
    // A text instance gets the empty text, so that "<Instance Index="n" />" is an empty text.
    if (m_type == VT_BSTR) ExpectText(index);
    return result;
}

BOOL CXmlProperty::OnEndElement(const CString& name) {
    // The base class goes first because the tests below depend on the state it leaves in m_bInside
    // and m_pActiveChild.
    const BOOL result = CXmlConfigElement::OnEndElement(name);
    // The own end tag: the element that read the "Instance" tags is not needed any more (the next
    // property made by the document takes the memory it leaves).
    if (!m_bInside && m_pParseInstance && m_pActiveChild != m_pParseInstance.get()) m_pParseInstance.reset();
    // An element that was to hold a text ended without one: its value is the empty text.
    if (m_nPendingTextIndex >= 0 && m_pActiveChild == nullptr) {
        // For an empty "Instance" tag with index 2 the start tag left 2 here and no characters
        // followed, so instance 2 gets the empty text. With text in between, SetInstanceValue has
        // already put the index back to -1.
        const LONG index = m_nPendingTextIndex;
        m_nPendingTextIndex = -1;
        SetInstanceValue(index, CString(), TRUE);
    }
    return result;
}

BOOL CXmlProperty::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    // Text lying between the "Instance" tags, such as line breaks, arrives here and is accepted
    // without effect.
    if (IsMultiInstance()) return TRUE;  // ignored
    return SetInstanceValue(0, text, TRUE);
}

void CXmlProperty::Clear() {
    CXmlConfigElement::Clear();
    m_pParseInstance.reset();
    // A leftover index from an interrupted parse would make a later end tag write an empty text
    // into that instance.
    m_nPendingTextIndex = -1;
}

void CXmlProperty::LoadInstances(CArchive& ar) {
    LONG count = 0;
    ar >> count;
    // Going through AddInstance gives each loaded instance its pointer to this property, which it
    // needs for its format and index.
    LoadChildren(
        ar, count, [] { return std::make_unique<CXmlPropertyInstance>(); },
        [this](CXmlPropertyInstance* instance) { return AddInstance(instance); });
}

void CXmlProperty::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        const RareSettings& settings = SettingsOrNone();
        CXmlConfigElement::Serialize(ar);
        // The 3 is the version that the loading half tests. The two texts after the instances are
        // read only from version 2 and 3 on, so a further field belongs at the very end with a
        // higher version number.
        ar << static_cast<LONG>(3) << static_cast<WORD>(m_type) << m_strFormat << m_strUnit << settings.strMin
           << settings.strMax << GetEnumText() << settings.strDefaults << m_nReadLevel << m_nWriteLevel
           << settings.nEnableDependencyID << static_cast<int>(m_bStandAlone)
           << static_cast<int>(settings.bEditWhileRecording) << static_cast<int>(settings.bSensorLookup)
           << settings.nParameterLookupSensorRef << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) GetInstance(i)->Serialize(ar);
        ar << settings.strLookupUnits << settings.strAdditionalText;
        return;
    }
    // LoadInstances appends, so the present instances have to go first or the loaded ones would
    // follow them with wrong positions.
    DeleteChildren(TRUE);
    CXmlConfigElement::Serialize(ar);
    LONG version = 0;
    WORD type = 0;
    CString enumText;
    int standAlone = 0;
    int editWhileRecording = 0;
    int sensorLookup = 0;
    // A fresh block starts without enumeration entries, so after StoreSettings the list holds just
    // what ParseEnum adds from this archive.
    RareSettings settings;
    ar >> version >> type >> m_strFormat >> m_strUnit >> settings.strMin >> settings.strMax >> enumText >>
        settings.strDefaults >> m_nReadLevel >> m_nWriteLevel >> settings.nEnableDependencyID >> standAlone >>
        editWhileRecording >> sensorLookup >> settings.nParameterLookupSensorRef;
    m_type = type;
    m_bStandAlone = standAlone;
    settings.bEditWhileRecording = editWhileRecording;
    settings.bSensorLookup = sensorLookup;
    // The loaded settings (and enumeration list) replace the ones the property had.
    StoreSettings(std::move(settings));
    ParseEnum(enumText);
    LoadInstances(ar);
    CString lookupUnits;
    CString additionalText;
    // In a version 1 archive the property ends with its instances; reading on would consume data
    // of whatever is stored next.
    if (version >= 2) ar >> lookupUnits;
    if (version >= 3) ar >> additionalText;
    // An existing block is written even when both texts are empty, so that old texts do not
    // survive. Without a block, two empty texts are no reason to make one.
    if (HasSettings() || !lookupUnits.IsEmpty() || !additionalText.IsEmpty()) {
        Settings().strLookupUnits = std::move(lookupUnits);
        Settings().strAdditionalText = std::move(additionalText);
    }
}

void CXmlProperty::LoadOldFormat(CArchive& ar) {
    // This layout is read, never written. It has no version word and lacks the sensor lookup, its
    // reference number and the two trailing texts.
    if (ar.IsStoring()) return;
    DeleteChildren(TRUE);
    CXmlConfigElement::Serialize(ar);
    WORD type = 0;
    CString enumText;
    int standAlone = 0;
    int editWhileRecording = 0;
    RareSettings settings = SettingsOrNone();  // the later versions' settings stay as they are
    // The copy brings the present enumeration along, and ParseEnum appends, so the old entries
    // have to be removed here.
    settings.enumEntries.clear();
    ar >> type >> m_strFormat >> m_strUnit >> settings.strMin >> settings.strMax >> enumText >> settings.strDefaults >>
        m_nReadLevel >> m_nWriteLevel >> settings.nEnableDependencyID >> standAlone >> editWhileRecording;
    m_type = type;
    m_bStandAlone = standAlone;
    settings.bEditWhileRecording = editWhileRecording;
    StoreSettings(std::move(settings));
    ParseEnum(enumText);
    LoadInstances(ar);
}
