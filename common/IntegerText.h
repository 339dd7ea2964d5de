// Whole numbers in texts that come from outside (sensor lines, NMEA fields): after trimming, an
// optional '+' or '-' followed by at least one decimal digit and nothing else. A value that does
// not fit the result type is refused like any other text that is not a number.
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// TRUE for such a text (the value may be of any size).
BOOL IsNumber(const CString& text);
// IsNumber, then the decimal value.
BOOL ParseInteger(const CString& text, long* pValue);
BOOL ParseInt64(const CString& text, LONGLONG* pValue);
