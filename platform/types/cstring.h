// CString: the logger's text type.
//
// Text is UTF-8 inside (one std::string). Lengths, indexes and Mid/Left/Right count bytes, as the
// 8-bit build of the class library does. Where a wire or file format counts UTF-16 code units (the
// archive's string form, BSTR lengths) the conversion happens at that boundary: see FromUtf16,
// ToUtf16 and Utf16Length. Numbers are formatted in the C locale, always.
//
// A CString cannot go through "..." itself: pass GetString() (or cast to LPCTSTR) to Format.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/wintypes.h"

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* text, int length) : m_text(text ? std::string(text, length > 0 ? length : 0) : std::string()) {}
    CString(const std::string& text) : m_text(text) {}
    CString(std::string&& text) : m_text(std::move(text)) {}
    CString(std::string_view text) : m_text(text) {}
    CString(char ch, int repeat = 1) : m_text(repeat > 0 ? repeat : 0, ch) {}
    // UTF-16 text (a BSTR's characters, an archive string): converted to UTF-8.
    explicit CString(const char16_t* text);
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text) { m_text = text ? text : ""; return *this; }
    CString& operator=(char ch) { m_text.assign(1, ch); return *this; }

    // Access
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    std::string& str() { return m_text; }
    char GetAt(int index) const { return index >= 0 && index < GetLength() ? m_text[index] : '\0'; }
    void SetAt(int index, char ch) { if (index >= 0 && index < GetLength()) m_text[index] = ch; }
    char operator[](int index) const { return GetAt(index); }

    // Raw buffer access in the class library's style: GetBuffer(n) gives room for n bytes plus a
    // terminator; ReleaseBuffer(-1) cuts at the first zero byte, ReleaseBuffer(n) at n bytes.
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // Formatting (printf semantics, C locale).
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    void AppendFormatV(const char* format, va_list args);

    // Concatenation
    CString& operator+=(const CString& other) { m_text += other.m_text; return *this; }
    CString& operator+=(const char* text) { if (text) m_text += text; return *this; }
    CString& operator+=(char ch) { m_text += ch; return *this; }
    void Append(const char* text, int length) { if (text && length > 0) m_text.append(text, length); }
    void AppendChar(char ch) { m_text += ch; }

    // Comparison
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;  // ASCII letters compared without case
    bool operator==(const CString& o) const { return m_text == o.m_text; }
    bool operator==(const char* o) const { return m_text == (o ? o : ""); }
    bool operator!=(const CString& o) const { return m_text != o.m_text; }
    bool operator!=(const char* o) const { return !(*this == o); }
    bool operator<(const CString& o) const { return m_text < o.m_text; }
    bool operator>(const CString& o) const { return m_text > o.m_text; }
    bool operator<=(const CString& o) const { return m_text <= o.m_text; }
    bool operator>=(const CString& o) const { return m_text >= o.m_text; }

    // Extraction (byte positions; out-of-range arguments are clamped, never undefined)
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(const char* charSet) const;
    CString SpanExcluding(const char* charSet) const;
    CString Tokenize(const char* delimiters, int& start) const;

    // Searching: -1 when not found
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* charSet) const;

    // Changing
    CString& MakeUpper();  // ASCII letters
    CString& MakeLower();
    CString& MakeReverse();
    int Replace(char oldCh, char newCh);
    int Replace(const char* oldText, const char* newText);
    int Remove(char ch);
    int Insert(int index, char ch);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);
    CString& Trim();
    CString& Trim(char target);
    CString& Trim(const char* targets);
    CString& TrimLeft();
    CString& TrimLeft(char target);
    CString& TrimLeft(const char* targets);
    CString& TrimRight();
    CString& TrimRight(char target);
    CString& TrimRight(const char* targets);

    // UTF-16 boundary
    static CString FromUtf16(const char16_t* text, size_t units);
    static CString FromUtf16(const std::u16string& text) { return FromUtf16(text.data(), text.size()); }
    std::u16string ToUtf16() const;
    // Number of UTF-16 code units this text has.
    int Utf16Length() const;

private:
    std::string m_text;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char* b);
CString operator+(const char* a, const CString& b);
CString operator+(const CString& a, char b);
CString operator+(char a, const CString& b);
inline bool operator==(const char* a, const CString& b) { return b == a; }
inline bool operator!=(const char* a, const CString& b) { return b != a; }

typedef CString CStringA;

namespace std {
template <>
struct hash<CString> {
    size_t operator()(const CString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
}  // namespace std

// An array of texts with the class library's members.
class CStringArray {
public:
    int GetSize() const { return static_cast<int>(m_items.size()); }
    int GetCount() const { return GetSize(); }
    int GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_items.empty(); }
    int Add(const CString& text) { m_items.push_back(text); return GetSize() - 1; }
    // Out-of-range indexes give an empty text instead of undefined behaviour.
    CString GetAt(int index) const { return index >= 0 && index < GetSize() ? m_items[index] : CString(); }
    CString& ElementAt(int index) { return m_items.at(index); }
    const CString& operator[](int index) const { return m_items.at(index); }
    CString& operator[](int index) { return m_items.at(index); }
    void SetAt(int index, const CString& text) { if (index >= 0 && index < GetSize()) m_items[index] = text; }
    void SetAtGrow(int index, const CString& text);
    void InsertAt(int index, const CString& text);
    void RemoveAt(int index, int count = 1);
    void RemoveAll() { m_items.clear(); }
    void Copy(const CStringArray& other) { m_items = other.m_items; }
    void Append(const CStringArray& other) { m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end()); }
    std::vector<CString>::const_iterator begin() const { return m_items.begin(); }
    std::vector<CString>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<CString> m_items;
};

namespace platform {
// UTF-8 <-> UTF-16. Invalid UTF-8 bytes become U+FFFD; unpaired surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(const char16_t* text, size_t units);
// printf into a std::string in the C locale.
std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace platform
