/*
 * Cuts received lines into views and reads numbers from them by walking an index that is checked
 * against the length before each access, so the text needs no terminating zero. The Leading...
 * readers stop at the first character that does not fit and return a value, while
 * ParseSignedInteger rejects the whole text and reports so. No state is kept between calls.
 */
#include "sensors/lineprobe/SerialModelText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace serialmodel {

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

BOOL SplitFields(std::string_view line, char separator, BOOL bKeepEmpty, size_t maxFields,
                 std::vector<std::string_view>* pFields) {
    pFields->clear();
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        const std::string_view field = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only stored fields count against maxFields: "A,,B" with a limit of 2 succeeds without
        // empty fields and fails with them, after storing "A" and the empty one.
        if (bKeepEmpty || !field.empty()) {
            if (pFields->size() >= maxFields) return FALSE;
            pFields->push_back(field);
        }
        if (end == std::string_view::npos) return TRUE;
        // start may now equal the length; with bKeepEmpty a separator at the end of the line thus
        // gives one last empty field.
        start = end + 1;
    }
}

std::string_view TrimView(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

double LeadingDecimal(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t numberStart = i;
    size_t digits = 0;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    size_t end = i;
    // The exponent is taken only when a digit follows it: "2.5e3" gives 2500, "2.5e+" gives 2.5.
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < n && IsDigit(text[j])) {
            while (j < n && IsDigit(text[j])) ++j;
            end = j;
        }
    }
    double value = 0.0;
    // from_chars accepts no leading '+', so the sign was read above and the conversion starts
    // behind it.
    const auto r = std::from_chars(text.data() + numberStart, text.data() + end, value, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return negative ? -value : value;
}

BOOL HasLeadingDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i < text.size() && text[i] == '.') ++i;
    // A digit has to follow the optional sign and point, so "-.5" is a number and "-." is not.
    return i < text.size() && IsDigit(text[i]) ? TRUE : FALSE;
}

BOOL IsText8(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) continue;
        // U+0080..U+00FF are the two-byte forms C2 xx and C3 xx.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // The second byte is skipped, as it belongs to the character just accepted; seen on
            // its own it would be refused.
            ++i;
            continue;
        }
        return FALSE;
    }
    return TRUE;
}

BOOL ParseSignedInteger(std::string_view text, LONG* pValue) {
    text = TrimView(text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return FALSE;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return FALSE;
        value = value * 10 + (text[i] - '0');
        // The limit is one above the largest LONG because the sign is applied later: "-2147483648"
        // passes, "2147483648" fails in the range check below.
        if (value > 2147483648LL) return FALSE;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<LONG>::max() || value < std::numeric_limits<LONG>::min()) return FALSE;
    if (pValue != nullptr) *pValue = static_cast<LONG>(value);
    return TRUE;
}

LONG LeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        // Growth stops once the value is past the LONG range, so a long row of digits cannot
        // overflow the 64-bit value: "99999999999" stops at 9999999999 and is returned as
        // 2147483647.
        if (value < 2147483648LL) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
    if (value < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(value);
}

DWORD LeadingHex(std::string_view text) {
    unsigned long long value = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFULL) value = 0x100000000ULL;  // stays saturated
    }
    return value > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

}  // namespace serialmodel
