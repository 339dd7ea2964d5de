/*
 * Implements a byte string holding UTF-8 text, the conversions to and from UTF-16, printf-style
 * formatting and a growable array of strings. Positions and counts are byte offsets into m_text,
 * and case changes touch ASCII letters only. Editing methods change m_text in place, while the
 * extracting ones return new strings. Searches return -1 when nothing is found, and out-of-range
 * positions are mostly clamped instead of reported. Formatting goes through platform::FormatV,
 * which switches the calling thread to the C locale for its duration.
 */
#include "platform/types/cstring.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The C locale for formatting, whatever the process's locale is (a GUI toolkit may change it).
locale_t CLocale() {
    // Created on first use and kept for the life of the process, so threads can share it.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Swaps the calling thread's locale and puts the old one back at the end of the scope, on early
// returns and exceptions too. Other threads keep theirs.
class ScopedCLocale {
public:
    ScopedCLocale() : m_old(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(m_old); }

private:
    locale_t m_old;
};

// U+20AC takes the three-byte branch and gives E2 82 AC. Callers pass no surrogates and nothing
// above U+10FFFF, so four bytes are the most needed.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at text[i]; advances i. Invalid sequences give U+FFFD and one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    // The caller must make sure that i is inside the text.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra;
    char32_t cp;
    char32_t min;
    // The lead byte tells how many bytes follow and which bits it adds; min is the smallest code
    // point that needs this length.
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else { ++i; return 0xFFFD; }
    // i + extra is the index of the last byte needed, so a sequence cut off by the end of the text
    // is refused before it is read.
    if (i + extra >= text.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2
        // 41 42 gives U+FFFD, then A and B.
        if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode and encoded surrogates. C0 80 yields cp = 0,
    // below min = 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += extra + 1;
    return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: no sequence yields more units than it has bytes, and an invalid
    // byte yields one.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t units) {
    std::string out;
    // Exact for ASCII only; other units can take up to three bytes, and the string then grows.
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The bound on i + 1 keeps a high surrogate at the very end from reading past the
            // units.
            if (i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // Only the lone surrogate is replaced; the unit after it is handled in the next
                // round. Such text does not convert back to the same units.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string FormatV(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    ScopedCLocale c;
    char small[256];
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and args stays
    // fresh for a second one.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n leaves out the terminator: 255 characters fit in small, while 256 need the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::string out(static_cast<size_t>(n), '\0');
    // The extra one is for the terminator, which lands on the string's own closing zero.
    vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = FormatV(format, args);
    va_end(args);
    return s;
}

}  // namespace platform

CString::CString(const char16_t* text) {
    if (text) {
        size_t n = 0;
        while (text[n]) ++n;
        m_text = platform::Utf16ToUtf8(text, n);
    }
}

char* CString::GetBuffer(int minLength) {
    // The added bytes are zeros and count towards the length until ReleaseBuffer cuts the text
    // back, so the two calls belong together.
    if (minLength > GetLength()) m_text.resize(minLength);
    return m_text.data();
}

char* CString::GetBufferSetLength(int length) {
    m_text.resize(length > 0 ? length : 0);
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
    // A negative length means that the caller wrote a zero-terminated text, which is measured
    // here. A length beyond the buffer is ignored.
    if (newLength < 0) {
        m_text.resize(std::strlen(m_text.c_str()));
    } else if (static_cast<size_t>(newLength) <= m_text.size()) {
        m_text.resize(newLength);
    }
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is built completely before m_text is replaced, so an argument may point into this
    // string's own text.
    m_text = platform::FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_text += platform::FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args) { m_text = platform::FormatV(format, args); }
void CString::AppendFormatV(const char* format, va_list args) { m_text += platform::FormatV(format, args); }

int CString::Compare(const char* text) const {
    int r = std::strcmp(m_text.c_str(), text ? text : "");
    // strcmp promises only the sign, so the result is brought to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char* text) const {
    const char* a = m_text.c_str();
    const char* b = text ? text : "";
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(*a);
        int cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        // When one text is a prefix of the other, its terminating zero meets a larger byte here,
        // so the shorter one sorts first.
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    // substr throws for a start beyond the end, so that case is answered here. A negative first
    // becomes 0 without shortening count: Mid(-2, 3) of "abcde" is "abc".
    if (first >= GetLength()) return CString();
    return CString(m_text.substr(first, count));
}

CString CString::Left(int count) const {
    if (count <= 0) return CString();
    return CString(m_text.substr(0, count));
}

CString CString::Right(int count) const {
    if (count <= 0) return CString();
    // Also keeps the subtraction below from wrapping.
    if (count >= GetLength()) return *this;
    return CString(m_text.substr(m_text.size() - count));
}

CString CString::SpanIncluding(const char* charSet) const {
    size_t n = m_text.find_first_not_of(charSet ? charSet : "");
    // When all characters are in the set, n is npos and substr returns the whole text.
    return CString(m_text.substr(0, n));
}

CString CString::SpanExcluding(const char* charSet) const {
    size_t n = m_text.find_first_of(charSet ? charSet : "");
    return CString(m_text.substr(0, n));
}

// Returns the next non-empty token and moves start past the delimiter behind it. "a,,b" split at
// "," from 0 gives "a" with start 2, "b" with start 4, then an empty string with start -1. The
// last token arrives with start still at or above 0, so callers should test start only after
// asking for another token.
CString CString::Tokenize(const char* delimiters, int& start) const {
    const char* delims = delimiters ? delimiters : "";
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    size_t begin = m_text.find_first_not_of(delims, start);
    if (begin == std::string::npos) {
        start = -1;
        return CString();
    }
    size_t end = m_text.find_first_of(delims, begin);
    if (end == std::string::npos) end = m_text.size();
    start = static_cast<int>(end < m_text.size() ? end + 1 : end);
    return CString(m_text.substr(begin, end - begin));
}

int CString::Find(char ch, int start) const {
    if (start < 0) start = 0;
    size_t p = m_text.find(ch, start);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* sub, int start) const {
    if (start < 0) start = 0;
    if (start > GetLength()) return -1;
    size_t p = m_text.find(sub ? sub : "", start);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char ch) const {
    size_t p = m_text.rfind(ch);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* charSet) const {
    size_t p = m_text.find_first_of(charSet ? charSet : "");
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString& CString::MakeUpper() {
    // Bytes of multi-byte characters are 0x80 or above, outside this range, so they pass
    // unchanged.
    for (char& c : m_text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return *this;
}

CString& CString::MakeLower() {
    for (char& c : m_text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_text.begin(), m_text.end());
    return *this;
}

int CString::Replace(char oldCh, char newCh) {
    int n = 0;
    for (char& c : m_text)
        if (c == oldCh) { c = newCh; ++n; }
    return n;
}

int CString::Replace(const char* oldText, const char* newText) {
    // An empty search text would match at the same place forever.
    if (oldText == nullptr || *oldText == '\0') return 0;
    const std::string from(oldText);
    const std::string to(newText ? newText : "");
    int n = 0;
    std::string out;
    size_t pos = 0;
    for (;;) {
        // The search runs over the old text and the result grows in out, so inserted text is not
        // searched again: replacing "a" by "aa" ends. Matches do not overlap: "aa" to "b" turns
        // "aaa" into "ba".
        size_t p = m_text.find(from, pos);
        if (p == std::string::npos) break;
        out.append(m_text, pos, p - pos);
        out += to;
        pos = p + from.size();
        ++n;
    }
    if (n > 0) {
        out.append(m_text, pos, std::string::npos);
        m_text.swap(out);
    }
    return n;
}

int CString::Remove(char ch) {
    size_t before = m_text.size();
    // std::remove moves the kept characters to the front and returns their new end; erase then
    // cuts off the rest.
    m_text.erase(std::remove(m_text.begin(), m_text.end(), ch), m_text.end());
    return static_cast<int>(before - m_text.size());
}

int CString::Insert(int index, char ch) {
    if (index < 0) index = 0;
    // A position past the end appends.
    if (index > GetLength()) index = GetLength();
    m_text.insert(m_text.begin() + index, ch);
    return GetLength();
}

int CString::Insert(int index, const char* text) {
    if (index < 0) index = 0;
    if (index > GetLength()) index = GetLength();
    m_text.insert(index, text ? text : "");
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (index < 0) index = 0;
    // erase limits count to what is there, so a large count deletes up to the end.
    if (count > 0 && index < GetLength()) m_text.erase(index, count);
    return GetLength();
}

namespace {
const char kWhite[] = " \t\r\n\v\f";
}

// Cutting the right end first leaves TrimLeft fewer bytes to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char target) { return TrimRight(target).TrimLeft(target); }
CString& CString::Trim(const char* targets) { return TrimRight(targets).TrimLeft(targets); }
CString& CString::TrimLeft() { return TrimLeft(kWhite); }
CString& CString::TrimRight() { return TrimRight(kWhite); }

CString& CString::TrimLeft(char target) {
    size_t n = 0;
    while (n < m_text.size() && m_text[n] == target) ++n;
    m_text.erase(0, n);
    return *this;
}

CString& CString::TrimRight(char target) {
    while (!m_text.empty() && m_text.back() == target) m_text.pop_back();
    return *this;
}

CString& CString::TrimLeft(const char* targets) {
    size_t n = m_text.find_first_not_of(targets ? targets : "");
    // npos means that no character is to be kept, so the text becomes empty.
    m_text.erase(0, n == std::string::npos ? m_text.size() : n);
    return *this;
}

CString& CString::TrimRight(const char* targets) {
    size_t n = m_text.find_last_not_of(targets ? targets : "");
    // n is the last character to keep: for "ab" and two spaces it is 1, and erasing starts at 2.
    m_text.erase(n == std::string::npos ? 0 : n + 1);
    return *this;
}

CString CString::FromUtf16(const char16_t* text, size_t units) {
    if (text == nullptr) return CString();
    return CString(platform::Utf16ToUtf8(text, units));
}

std::u16string CString::ToUtf16() const { return platform::Utf8ToUtf16(m_text); }

int CString::Utf16Length() const {
    // Fast path for ASCII, which is nearly every text the logger handles.
    bool ascii = true;
    for (unsigned char c : m_text)
        if (c >= 0x80) { ascii = false; break; }
    if (ascii) return GetLength();
    // A four-byte character counts as two units, the others as one.
    return static_cast<int>(ToUtf16().size());
}

CString operator+(const CString& a, const CString& b) { return CString(a.str() + b.str()); }
CString operator+(const CString& a, const char* b) { return CString(a.str() + (b ? b : "")); }
CString operator+(const char* a, const CString& b) { return CString(std::string(a ? a : "") + b.str()); }
CString operator+(const CString& a, char b) { return CString(a.str() + b); }
CString operator+(char a, const CString& b) { return CString(std::string(1, a) + b.str()); }

void CStringArray::SetAtGrow(int index, const CString& text) {
    if (index < 0) return;
    // Entries between the old end and index become empty strings: index 5 in an array of 2 makes 6
    // items, with 2 to 4 empty.
    if (index >= GetSize()) m_items.resize(index + 1);
    m_items[index] = text;
}

void CStringArray::InsertAt(int index, const CString& text) {
    if (index < 0) index = 0;
    if (index > GetSize()) index = GetSize();
    m_items.insert(m_items.begin() + index, text);
}

void CStringArray::RemoveAt(int index, int count) {
    if (index < 0 || index >= GetSize() || count <= 0) return;
    // Limits the range to the items present: removing 10 from index 3 of 5 takes items 3 and 4.
    int last = std::min(GetSize(), index + count);
    m_items.erase(m_items.begin() + index, m_items.begin() + last);
}
