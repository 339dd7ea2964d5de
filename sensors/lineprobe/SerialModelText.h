// Text helpers of the serial sensor models: cutting a received line into fields and reading the
// numbers in them. Every reader works on the bytes it is given, never past them, and never fails
// by exception; a field text is a view into the line (valid as long as the line is).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/wintypes.h"

namespace serialmodel {

// Cuts `line` at every `separator`. With bKeepEmpty, n separators give n + 1 fields (empty ones
// included); without, empty fields are skipped. At most `maxFields` fields are stored; FALSE when
// the line holds more (the fields stored so far stay in *pFields).
BOOL SplitFields(std::string_view line, char separator, BOOL bKeepEmpty, size_t maxFields,
                 std::vector<std::string_view>* pFields);

// The text without leading and trailing white space (space, TAB, CR, LF, VT, FF).
std::string_view TrimView(std::string_view text);

// The decimal number at the start of the text, read in the C locale: leading white space, an
// optional sign, digits with at most one '.', an optional exponent. 0.0 when the text does not
// start with a number, and also for a number beyond the range of a double (never an infinity or a
// NaN).
double LeadingDecimal(std::string_view text);

// The text starts (after white space) with a decimal number that LeadingDecimal reads.
BOOL HasLeadingDecimal(std::string_view text);

// The text is 8-bit text: every character is U+0000 to U+00FF (ASCII, or the UTF-8 forms of
// U+0080 to U+00FF that the serial port makes of the bytes 0x80 to 0xFF).
BOOL IsText8(std::string_view text);

// The text, trimmed, is an optional '+' or '-' followed by decimal digits only, and its value fits
// a 32-bit signed number. FALSE otherwise (*pValue unchanged).
BOOL ParseSignedInteger(std::string_view text, LONG* pValue);

// The leading decimal integer of the text (leading white space, optional sign, digits); 0 when
// there is none; saturated at the 32-bit limits.
LONG LeadingInteger(std::string_view text);

// The leading hexadecimal digits of the text as an unsigned number (0 when there are none),
// saturated at 0xFFFFFFFF.
DWORD LeadingHex(std::string_view text);

}  // namespace serialmodel
