#include "common/AccessCodes.h"

#include <string>

#include "platform/device/settings.h"

namespace {

// A setting line with an empty value counts as set (to nothing); an absent line gives def.
CString ReadAccessCodeSetting(const char* name, const CString& def) {
    // A value no setting can hold tells an absent line from an empty one.
    static const std::string kAbsent("\n");
    const std::string value = platform::DeviceSetting(name, kAbsent);
    if (value == kAbsent) return def;
    return CString(value.c_str());
}

}  // namespace

CString GetLevel3Password() {
    const CString value = ReadAccessCodeSetting(kLevel3PasswordSetting, kDefaultLevel3Password);
    // An empty level-3 password would open level 3 to an empty Password argument.
    return value.IsEmpty() ? CString(kDefaultLevel3Password) : value;
}

CString GetBypassWord() {
    return ReadAccessCodeSetting(kBypassWordSetting, kDefaultBypassWord);
}

BOOL IsBypassWord(const CString& text) {
    if (text.IsEmpty()) return FALSE;
    const CString bypass = GetBypassWord();
    return (!bypass.IsEmpty() && text == bypass) ? TRUE : FALSE;
}

CString MakeLevel4Code(const CString& productNumber, const CString& serialNumber) {
    // The serial number as a 16-bit value (digits read until the first other character).
    unsigned serial = 0;
    const std::string serialText(serialNumber.GetString());
    for (char c : serialText) {
        if (c < '0' || c > '9') break;
        serial = (serial * 10 + static_cast<unsigned>(c - '0')) & 0xFFFFu;
    }
    // A 32-bit mix of the product number's characters (FNV-1a), folded with the serial number;
    // fixed constants, so every tool that knows the routine gives the same code.
    unsigned long long hash = 2166136261ull;
    const std::string product(productNumber.GetString());
    for (unsigned char c : product) {
        hash ^= c;
        hash = (hash * 16777619ull) & 0xFFFFFFFFull;
    }
    unsigned long long mixed = hash ^ (static_cast<unsigned long long>(serial) * 40503ull);
    mixed = (mixed ^ (mixed >> 13)) * 0x5BD1E995ull & 0xFFFFFFFFull;
    mixed ^= mixed >> 15;
    CString code;
    code.Format("%04u", static_cast<unsigned>(mixed % 10000ull));
    return code;
}

CString GetLevel4Password(const CString& productNumber, const CString& serialNumber) {
    const CString value = ReadAccessCodeSetting(kLevel4PasswordSetting, CString());
    // An empty level-4 password would open level 4 to an empty Password argument.
    return value.IsEmpty() ? MakeLevel4Code(productNumber, serialNumber) : value;
}

CString GetDiagnosticsAccessCode() {
    return ReadAccessCodeSetting(kDiagnosticsCodeSetting, kDefaultDiagnosticsCode);
}

BOOL IsDiagnosticsAccessCode(const CString& typed) {
    const CString code = GetDiagnosticsAccessCode();
    const std::string& a = typed.str();
    const std::string& b = code.str();
    const size_t longest = a.size() > b.size() ? a.size() : b.size();
    // Differences are gathered, never returned on: the loop always runs over the longer text.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < longest; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0 ? TRUE : FALSE;
}
