#include "common/TextConversions.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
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
    locale_t loc = CLocale();
    *pValue = loc ? strtod_l(strText.GetString(), nullptr, loc) : strtod(strText.GetString(), nullptr);
    return TRUE;
}
