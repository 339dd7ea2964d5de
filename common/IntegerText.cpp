#include "common/IntegerText.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace {

// The sign and digits of a trimmed text that passes IsNumber.
bool IsWholeNumberText(const std::string& s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    return true;
}

bool ParseWholeNumber(const CString& text, long long* pValue) {
    CString trimmed = text;
    trimmed.Trim();
    const std::string& s = trimmed.str();
    if (!IsWholeNumberText(s)) return false;
    // Read as the digits with the sign in front, so the most negative value fits as well.
    const bool negative = s[0] == '-';
    const size_t first = s[0] == '+' || s[0] == '-' ? 1 : 0;
    std::string digits = negative ? "-" + s.substr(first) : s.substr(first);
    long long value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
    *pValue = value;
    return true;
}

}  // namespace

BOOL IsNumber(const CString& text) {
    CString trimmed = text;
    trimmed.Trim();
    return IsWholeNumberText(trimmed.str()) ? TRUE : FALSE;
}

BOOL ParseInteger(const CString& text, long* pValue) {
    long long value = 0;
    if (pValue == nullptr || !ParseWholeNumber(text, &value)) return FALSE;
    // The board's long is 32 bits: a value beyond that is not a number for it.
    if (value < INT32_MIN || value > INT32_MAX) return FALSE;
    *pValue = static_cast<long>(value);
    return TRUE;
}

BOOL ParseInt64(const CString& text, LONGLONG* pValue) {
    long long value = 0;
    if (pValue == nullptr || !ParseWholeNumber(text, &value)) return FALSE;
    *pValue = static_cast<LONGLONG>(value);
    return TRUE;
}
