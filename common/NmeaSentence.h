// NMEA 0183 sentences: framing of sentences the logger sends, and the checks, splitting and field
// parsers for sentences it reads (ship logs, GPS receivers, AIS devices).
//
// A sentence is "$" or "!", the body (talker, formatter, comma-separated fields), "*" and the
// checksum: the exclusive OR of the body's bytes as two upper-case hexadecimal digits. Texts are
// the system's UTF-8 texts of 8-bit lines: each character U+0000..U+00FF is one byte of the line.
//
// The field parsers take the fields of a split sentence (index 0 is the first field after the
// formatter) and stop at the first field that fails; most write an error text for the caller's log
// ("Invalid no of arguments: %d" for a wrong field count).
#pragma once

#include "common/SystemTime.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Exclusive OR of the 8-bit bytes of the text.
BYTE ComputeNmeaChecksum(const CString& text);
// At least 10 characters, "$" or "!" first, "*" third from the end and the last two characters the
// "%02X" of the checksum of the characters between (upper case only). The text has no line end.
BOOL VerifyNmeaChecksum(const CString& sentence);
// Checks the sentence and splits it: talker (characters 1 and 2), formatter (from index 3 up to
// the first comma, which must stand after index 3) and the fields between the first comma and the
// "*", empty ones kept (",," gives an empty field, a comma at the end a final empty field). The
// fields are emptied first; FALSE when the check fails or the comma stands too early.
BOOL SplitNmeaSentence(const CString& sentence, CString* pTalker, CString* pFormatter, CStringArray* pFields);
// "$" (bNmea TRUE) or "!" (the AIS sentences), the body, "*", the checksum and CR LF.
CString WrapNmeaSentence(const CString& body, BOOL bNmea);

// Degrees and decimal minutes ("4807.038", "N"): both trimmed; the decimal point must stand at
// index 2 or later; the digits before the last two in front of it are the degrees. "S" and "W"
// (upper case) negate. FALSE when the point is missing or too early or a part is empty.
BOOL ParseNmeaCoordinate(const CString& value, const CString& hemisphere, double* pDegrees);
// AIS positions: an integer in 1/10000 minute whose low 28 (longitude) or 27 (latitude) bits are a
// two's complement number.
BOOL ParseAisLongitude(const CString& text, double* pDegrees);
BOOL ParseAisLatitude(const CString& text, double* pDegrees);

// "hhmmss", "hhmmss.", "hhmmss.d" or "hhmmss.dd" (trimmed) on the day nearest to now: the result
// is moved by a day when it lies more than 12 hours from now. FALSE for another form or a time of
// day that does not exist.
BOOL ParseNmeaTime(const CString& time, CSystemTime* pTime);
BOOL ParseNmeaTime(const CString& time, const CSystemTime& now, CSystemTime* pTime);
// The time of ParseNmeaTime with day "dd", month "mm" and year "yyyy" (trimmed) as its date.
BOOL ParseNmeaDateTime(const CString& time, const CString& day, const CString& month, const CString& year,
                       CSystemTime* pTime);
BOOL ParseNmeaDateTime(const CString& time, const CString& day, const CString& month, const CString& year,
                       const CSystemTime& now, CSystemTime* pTime);
// 1970-01-01T00:00:00.000Z plus the seconds.
CSystemTime TimeFromUnixSeconds(LONGLONG seconds);

// GGA: exactly 14 fields. An altitude that does not convert gives 0.0 and the error text, and the
// parser still succeeds.
BOOL ParseNmeaGga(const CStringArray& fields, CSystemTime* pTime, double* pLatitude, double* pLongitude,
                  long* pQuality, long* pSatellites, double* pAltitude, CString* pError);
// RMC: 11 fields or more; *pValid tells whether the status was "A" (FALSE and "!A" otherwise).
BOOL ParseNmeaRmc(const CStringArray& fields, CSystemTime* pTime, BOOL* pValid, double* pLatitude,
                  double* pLongitude, CString* pError);
// GLL: 6 fields or more.
BOOL ParseNmeaGll(const CStringArray& fields, CSystemTime* pTime, BOOL* pValid, double* pLatitude,
                  double* pLongitude, CString* pError);
// ZDA: 6 fields or more.
BOOL ParseNmeaZda(const CStringArray& fields, CSystemTime* pTime, long* pZoneHours, long* pZoneMinutes,
                  CString* pError);
// VDO/VDM: 5 fields or more: three counters (an empty field is -1), channel, payload, and the
// message type from the payload's first character (-1 for an empty payload).
BOOL ParseNmeaShortIntegers(const CStringArray& fields, long* pCount, long* pNumber, long* pSequence,
                            CString* pChannel, CString* pPayload, long* pMessageType, CString* pError);
// TXT: exactly 4 fields, three integers and a text.
BOOL ParseIntegerTriple(const CStringArray& fields, long* pFirst, long* pSecond, long* pThird, CString* pText);
// HAX: exactly 4 fields: Unix seconds, an integer, AIS longitude and latitude.
BOOL ParseNmeaHax(const CStringArray& fields, CSystemTime* pTime, long* pValue, double* pLongitude,
                  double* pLatitude);
