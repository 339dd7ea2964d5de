// Conversions of texts that several components share.
#pragma once

#include <string>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Turns "0x" followed by 1 to 12 hexadecimal digits into the 8-byte MAC block of the LAN settings:
// an odd count gets a leading 0, the byte pairs are right-aligned on bytes 0 to 5 (six pairs fill
// bytes 0 to 5 in text order), bytes 6 and 7 stay 0. All 8 bytes are zeroed first, also when the
// text is refused; a text that is not of this form (any character after "0x" that is not a
// hexadecimal digit) gives FALSE.
BOOL ParseMACAddress(CString strMAC, BYTE* pMAC);

// The number at the start of the text, read in the C locale (leading blanks skipped, optional sign,
// '.' as decimal point, optional exponent; 0.0 when there is no number). FALSE, with the output
// unchanged, for an empty text.
BOOL StringToDouble(const CString& strText, double* pValue);

// 8-bit characters, as serial lines and sockets carry them: each byte is the character U+0000 to
// U+00FF of its value. Text8FromBytes makes the (UTF-8) text of `length` bytes; BytesFromText8
// gives one byte per character of the text, '?' for characters above U+00FF and for bytes that are
// not valid UTF-8.
CString Text8FromBytes(const BYTE* bytes, int length);
std::string BytesFromText8(const CString& text);
