#include "common/TextConversions.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number of leading bytes below 0x80 (which both 8-bit conversions keep as they are), eight
// at a time.
size_t AsciiPrefix(const unsigned char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// strtod's reading of a plain decimal number in the C locale (white space, a sign, digits with
// one '.', an exponent), done by std::from_chars, which gives the same correctly rounded value
// many times faster. False for every other text (hexadecimal, infinity, NaN, no number, a value
// out of range): the C library reads those.
bool FastDecimalToDouble(const std::string& text, double* pValue) {
    const char* p = text.data();
    const char* end = p + std::strlen(p);  // the text ends at its first zero character
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    const bool plus = p < end && *p == '+';
    if (plus) ++p;  // from_chars takes no '+'
    const char* digits = p < end && *p == '-' && !plus ? p + 1 : p;
    if (digits >= end || !((*digits >= '0' && *digits <= '9') || *digits == '.')) return false;
    if (digits[0] == '0' && digits + 1 < end && (digits[1] == 'x' || digits[1] == 'X')) return false;
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc()) return false;
    *pValue = value;
    return true;
}

}  // namespace

BOOL ParseMACAddress(CString strMAC, BYTE* pMAC) {
    if (pMAC == nullptr) return FALSE;
    std::memset(pMAC, 0, 8);
    const int length = strMAC.GetLength();
    if (length < 3 || length > 14 || strMAC.Left(2) != "0x") return FALSE;
    CString digits = strMAC.Mid(2);
    for (int i = 0; i < digits.GetLength(); ++i)
        if (HexValue(digits[i]) < 0) return FALSE;
    if (digits.GetLength() % 2 != 0) digits = "0" + digits;
    const int pairs = digits.GetLength() / 2;  // 1 to 6
    for (int i = 0; i < pairs; ++i) {
        int value = HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]);
        pMAC[6 - pairs + i] = static_cast<BYTE>(value);
    }
    return TRUE;
}

BOOL StringToDouble(const CString& strText, double* pValue) {
    if (pValue == nullptr) return FALSE;
    // The text ends at its first zero character, as the 8-bit conversion does.
    if (strText.IsEmpty() || strText.GetString()[0] == '\0') return FALSE;
    if (FastDecimalToDouble(strText.str(), pValue)) return TRUE;
    locale_t loc = CLocale();
    *pValue = loc ? strtod_l(strText.GetString(), nullptr, loc) : strtod(strText.GetString(), nullptr);
    return TRUE;
}

CString Text8FromBytes(const BYTE* bytes, int length) {
    std::string out;
    if (bytes == nullptr || length <= 0) return CString();
    const size_t n = static_cast<size_t>(length);
    out.reserve(n + 8);
    // Runs of ASCII are copied whole; each byte above gets its two-byte sequence.
    for (size_t i = 0; i < n;) {
        const size_t run = AsciiPrefix(bytes + i, n - i);
        out.append(reinterpret_cast<const char*>(bytes + i), run);
        i += run;
        if (i == n) break;
        const BYTE b = bytes[i++];
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
    }
    return CString(std::move(out));
}

std::string BytesFromText8(const CString& text) {
    const std::string& in = text.str();
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const size_t run = AsciiPrefix(reinterpret_cast<const unsigned char*>(in.data()) + i, in.size() - i);
        if (run > 0) {
            out.append(in, i, run);
            i += run;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(in[i]);
        // Length of the UTF-8 sequence and its value; a broken sequence counts one byte as '?'.
        size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = n != 0 && i + n <= in.size();
        unsigned long value = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; valid && k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (cc & 0x3F);
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        out += value <= 0xFF ? static_cast<char>(value) : '?';
        i += n;
    }
    return out;
}
