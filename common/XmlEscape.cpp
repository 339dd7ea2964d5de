#include "common/XmlEscape.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// ---------------------------------------------------------------------------------------------
// Escaping

// U+FFFD, put in place of what XML cannot carry.
const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at p (at most n bytes) when it encodes a character XML allows;
// 0 when it is malformed, a surrogate, U+FFFE or U+FFFF. p[0] is 0x80 or above.
int XmlCharSequenceLength(const unsigned char* p, int n) {
    const unsigned char c = p[0];
    auto cont = [&](int i) { return i < n && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;            // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0;           // surrogate
        if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;            // overlong
        if (c == 0xF4 && p[1] >= 0x90) return 0;           // above U+10FFFF
        return 4;
    }
    return 0;
}

// What an ASCII byte becomes; NULL when it stays as it is.
const char* AsciiReplacement(unsigned char c, bool attribute) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return attribute ? nullptr : "&gt;";
    case '"': return attribute ? "&quot;" : nullptr;
    case '\t': return attribute ? "&#9;" : nullptr;
    case '\n': return attribute ? "&#10;" : nullptr;
    case '\r': return "&#13;";
    default: return c < 0x20 ? kReplacement : nullptr;
    }
}

// Bytes that need a closer look: everything below 0x20, the markup characters, non-ASCII.
struct EscapeTable {
    bool text[256];
    bool attribute[256];
    EscapeTable() {
        for (int c = 0; c < 256; ++c) {
            const bool special = c < 0x20 || c >= 0x80 || c == '&' || c == '<';
            text[c] = special || c == '>';
            attribute[c] = special || c == '"';
        }
    }
};
const EscapeTable kEscapeTable;

// TRUE when one of the eight bytes of w may need a closer look: below 0x20, 0x80 or above, '&',
// '<' or `third` ('>' in text, '"' in attributes). Lets long plain runs (Base64 above all) pass
// eight bytes a step.
inline bool WordNeedsLook(uint64_t w, unsigned char third) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    auto anyZero = [](uint64_t y) { return (y - kOnes) & ~y & kHighs; };
    const uint64_t flagged = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | anyZero(w ^ (kOnes * '&')) |
                             anyZero(w ^ (kOnes * '<')) | anyZero(w ^ (kOnes * third));
    return flagged != 0;
}

// Calls sink(pointer, length) for the pieces of the escaped text.
template <class Sink>
void Escape(const char* s, int n, bool attribute, Sink&& sink) {
    if (s == nullptr || n <= 0) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const bool* table = attribute ? kEscapeTable.attribute : kEscapeTable.text;
    const unsigned char third = attribute ? '"' : '>';
    int runStart = 0;
    int i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (!WordNeedsLook(word, third)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (!table[c]) {
            ++i;
            continue;
        }
        const char* rep;
        if (c < 0x80) {
            rep = AsciiReplacement(c, attribute);
            if (rep == nullptr) {
                ++i;
                continue;
            }
        } else {
            const int len = XmlCharSequenceLength(p + i, n - i);
            if (len > 0) {
                i += len;
                continue;
            }
            rep = kReplacement;
        }
        if (i > runStart) sink(s + runStart, i - runStart);
        sink(rep, static_cast<int>(std::strlen(rep)));
        ++i;
        runStart = i;
    }
    if (n > runStart) sink(s + runStart, n - runStart);
}

CString EscapeToString(const CString& text, bool attribute) {
    std::string out;
    bool changed = false;
    Escape(text.GetString(), text.GetLength(), attribute, [&](const char* p, int len) {
        if (!changed && p == text.GetString() && len == text.GetLength()) return;  // nothing to escape
        changed = true;
        out.append(p, len);
    });
    return changed ? CString(std::move(out)) : text;
}

int AppendEscaped(CByteBuffer& out, const char* text, int length, bool attribute) {
    const int before = out.GetLength();
    Escape(text, length, attribute,
           [&](const char* p, int len) { out.Append(reinterpret_cast<const BYTE*>(p), len); });
    return out.GetLength() - before;
}

}  // namespace

CString XmlEscapeText(const CString& text) { return EscapeToString(text, false); }

CString XmlEscapeAttribute(const CString& text) { return EscapeToString(text, true); }

int XmlAppendEscapedText(CByteBuffer& out, const char* text, int length) {
    return AppendEscaped(out, text, length, false);
}

int XmlAppendEscapedAttribute(CByteBuffer& out, const char* text, int length) {
    return AppendEscaped(out, text, length, true);
}

void XmlAppendEscapedAttribute(CString& out, const CString& text) {
    std::string& s = out.str();
    Escape(text.GetString(), text.GetLength(), true, [&](const char* p, int len) { s.append(p, static_cast<size_t>(len)); });
}
