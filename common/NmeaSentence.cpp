/*
 * Turns received sentence lines into typed values and wraps outgoing bodies into complete lines.
 * SplitNmeaSentence runs VerifyNmeaChecksum before it hands out fields; the sentence parsers take
 * such a field array as it is and check only its size and contents. They build on a few value
 * parsers for coordinates, times and AIS integers, which refuse a null result pointer, while the
 * sentence parsers treat each result pointer as optional. Nothing is kept between calls, but a
 * time of day parsed without a caller's now depends on the system clock.
 */
#include "common/NmeaSentence.h"

#include <cstdlib>
#include <string>

#include "common/IntegerText.h"
#include "common/TextConversions.h"

namespace {

// Half a day decides in ParseNmeaTime whether a time belongs to a neighbouring day; the full day
// is the size of that correction.
constexpr LONGLONG kNmeaHalfDayMs = 43200000;
constexpr LONGLONG kNmeaDayMs = 86400000;

// XOR of the 8-bit bytes of text[first, first + count).
BYTE NmeaXor(const std::string& text, size_t first, size_t count) {
    // The first pass assumes one byte per character, so plain ASCII needs no conversion. The
    // caller must keep first + count within the text.
    BYTE sum = 0;
    bool ascii = true;
    for (size_t i = first; i < first + count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        sum ^= c;
    }
    if (ascii) return sum;
    // Characters above U+007F are two UTF-8 bytes here but one byte on the line.
    const std::string bytes = BytesFromText8(CString(text.substr(first, count)));
    // The first pass may have stopped midway with a partial sum, so the second starts again over
    // the converted bytes.
    sum = 0;
    for (unsigned char c : bytes) sum ^= c;
    return sum;
}

// The mask keeps the low four bits, so callers pass the checksum shifted right by 4 for the first
// digit and the whole checksum for the second: 0x4F gives '4' and 'F'.
char UpperHexDigit(int value) { return "0123456789ABCDEF"[value & 0x0F]; }

// Reads text[first] and text[first + 1] without a length check, so the caller makes sure that both
// exist. *pValue changes only on success.
bool NmeaTwoDigits(const std::string& text, size_t first, int* pValue) {
    const char a = text[first];
    const char b = text[first + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    *pValue = (a - '0') * 10 + (b - '0');
    return true;
}

// An empty text counts as not numeric, so callers need no separate test for it. Signs and spaces
// fail too.
bool NmeaAllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The text's leading number as atol reads it (0 when there is none; an empty text gives -1 where
// the caller asks for that).
long NmeaLeadingLong(const CString& text) { return std::strtol(text.GetString(), nullptr, 10); }

BOOL NmeaFieldCountError(const CStringArray& fields, CString* pError) {
    if (pError != nullptr) pError->Format("Invalid no of arguments: %d", fields.GetSize());
    return FALSE;
}

// The constant FALSE lets a parser set the text and leave in one return statement. ParseNmeaGga
// ignores the result once, for the altitude, because it goes on after that error.
BOOL NmeaSetError(CString* pError, const char* text) {
    if (pError != nullptr) *pError = text;
    return FALSE;
}

// Masks the value to its low bits, then subtracts 2^bits when the sign bit is set. With 28 bits,
// -600000 is masked to 267835456, the sign bit takes it back to -600000, and the factor 1/600000
// (10000 parts of a minute, 60 minutes) gives -1.0 degree.
double AisCoordinate(long long value, int bits) {
    const long long mask = (1LL << bits) - 1;
    long long v = value & mask;
    if (v & (1LL << (bits - 1))) v -= (1LL << bits);
    return static_cast<double>(v) * 1.6666666666666667e-06;
}

}  // namespace

// Sums the whole text, so the caller passes the body without the start character and the "*".
BYTE ComputeNmeaChecksum(const CString& text) { return NmeaXor(text.str(), 0, text.str().size()); }

BOOL VerifyNmeaChecksum(const CString& sentence) {
    const std::string& s = sentence.str();
    const size_t n = s.size();
    // Must come before the index arithmetic below: n is unsigned, and n - 3 or n - 4 would wrap
    // around for a very short text.
    if (n < 10) return FALSE;
    if (s[0] != '$' && s[0] != '!') return FALSE;
    if (s[n - 3] != '*') return FALSE;
    // Covers indexes 1 to n - 4, which are n - 4 characters: the start character and the "*" at n
    // - 3 stay out, as in WrapNmeaSentence.
    const BYTE sum = NmeaXor(s, 1, n - 4);
    return s[n - 2] == UpperHexDigit(sum >> 4) && s[n - 1] == UpperHexDigit(sum) ? TRUE : FALSE;
}

BOOL SplitNmeaSentence(const CString& sentence, CString* pTalker, CString* pFormatter, CStringArray* pFields) {
    // Emptied before the check, so a refused sentence can't leave the fields of an earlier one
    // behind. Talker and formatter keep their old values on failure.
    if (pFields != nullptr) pFields->RemoveAll();
    if (!VerifyNmeaChecksum(sentence)) return FALSE;
    const std::string& s = sentence.str();
    const size_t comma = s.find(',');
    // A comma after index 3 leaves at least one character for the formatter. In "$GPGGA,..." the
    // comma is at 6, so the talker is "GP" and the formatter is the three characters from index 3,
    // "GGA".
    if (comma == std::string::npos || comma <= 3) return FALSE;
    if (pTalker != nullptr) *pTalker = CString(s.substr(1, 2));
    if (pFormatter != nullptr) *pFormatter = CString(s.substr(3, comma - 3));
    if (pFields != nullptr) {
        // The fields end at the "*" (third from the end); the first comma stands before it.
        const size_t end = s.size() - 3;
        size_t start = comma + 1;
        for (;;) {
            const size_t next = s.find(',', start);
            if (next == std::string::npos || next >= end) {
                // The last field has no comma after it and runs up to the "*". When a comma stands
                // directly before the "*", start equals end and this adds the final empty field:
                // "a,,b," gives "a", "", "b" and "".
                pFields->Add(CString(s.substr(start, end - start)));
                break;
            }
            pFields->Add(CString(s.substr(start, next - start)));
            start = next + 1;
        }
    }
    return TRUE;
}

// The result ends in CR LF, which has to be cut off before VerifyNmeaChecksum can accept it, since
// that expects the "*" third from the end.
CString WrapNmeaSentence(const CString& body, BOOL bNmea) {
    const BYTE sum = ComputeNmeaChecksum(body);
    std::string text;
    // Six characters are added to the body: the start character, "*", two checksum digits, CR and
    // LF.
    text.reserve(body.str().size() + 6);
    text += bNmea ? '$' : '!';
    text += body.str();
    text += '*';
    text += UpperHexDigit(sum >> 4);
    text += UpperHexDigit(sum);
    text += "\r\n";
    return CString(std::move(text));
}

// Splits by position, since the minutes have two digits before the point. "4807.038" has its point
// at 4, so the degrees are "48" and the minutes "07.038": 48 + 7.038 / 60 = 48.1173. *pDegrees is
// written only on success.
BOOL ParseNmeaCoordinate(const CString& value, const CString& hemisphere, double* pDegrees) {
    if (pDegrees == nullptr) return FALSE;
    CString v = value;
    CString h = hemisphere;
    v.Trim();
    h.Trim();
    const int point = v.Find('.');
    if (point < 2) return FALSE;
    const CString degreesText = v.Left(point - 2);
    const CString minutesText = v.Mid(point - 2);
    double degrees = 0.0;
    // With the point at index 2 there is no degrees text; it then counts as 0 degrees, so "07.038"
    // is 7.038 minutes.
    if (!degreesText.IsEmpty() && !StringToDouble(degreesText, &degrees)) return FALSE;
    double minutes = 0.0;
    if (!StringToDouble(minutesText, &minutes)) return FALSE;
    double result = degrees + minutes * 0.016666666666666666;
    // Another letter, or an empty hemisphere, is not an error and leaves the value positive.
    if (h == "S" || h == "W") result = -result;
    *pDegrees = result;
    return TRUE;
}

// Differs from ParseAisLatitude only in the width, 28 bits against 27. The width places the sign
// bit, so exchanging the two misreads negative positions.
BOOL ParseAisLongitude(const CString& text, double* pDegrees) {
    LONGLONG value = 0;
    if (pDegrees == nullptr || !ParseInt64(text, &value)) return FALSE;
    *pDegrees = AisCoordinate(value, 28);
    return TRUE;
}

BOOL ParseAisLatitude(const CString& text, double* pDegrees) {
    LONGLONG value = 0;
    if (pDegrees == nullptr || !ParseInt64(text, &value)) return FALSE;
    *pDegrees = AisCoordinate(value, 27);
    return TRUE;
}

BOOL ParseNmeaTime(const CString& time, CSystemTime* pTime) {
    return ParseNmeaTime(time, CSystemTime::GetCurrentTime(), pTime);
}

BOOL ParseNmeaTime(const CString& time, const CSystemTime& now, CSystemTime* pTime) {
    if (pTime == nullptr) return FALSE;
    CString t = time;
    t.Trim();
    const std::string& s = t.str();
    // Receivers write no, one, two or three fraction digits.
    if (s.size() < 6 || s.size() > 10) return FALSE;
    // The length check lets 6 to 10 characters through, so index 6 can only be the point and
    // whatever follows it has to be digits.
    if (s.size() > 6 && s[6] != '.') return FALSE;
    if (s.size() > 7 && !NmeaAllDigits(s.substr(7))) return FALSE;
    int hour = 0, minute = 0, second = 0;
    if (!NmeaTwoDigits(s, 0, &hour) || !NmeaTwoDigits(s, 2, &minute) || !NmeaTwoDigits(s, 4, &second)) return FALSE;
    // A leap second written as 60 is refused here.
    if (hour > 23 || minute > 59 || second > 59) return FALSE;
    // The date comes from now at first; the step after the conversion corrects it.
    SYSTEMTIME st = now.GetSystemTime();
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    // Scales the fraction by its number of digits: ".5" is 500 ms, ".05" is 50 ms and ".050" is 50
    // ms.
    if (s.size() == 8) st.wMilliseconds = static_cast<WORD>((s[7] - '0') * 100);
    if (s.size() == 9) st.wMilliseconds = static_cast<WORD>(((s[7] - '0') * 10 + (s[8] - '0')) * 10);
    if (s.size() == 10) st.wMilliseconds = static_cast<WORD>((s[7] - '0') * 100 + (s[8] - '0') * 10 + (s[9] - '0'));
    CSystemTime result(st);
    // Positive when the result lies before now. At 23:59:50 the text "000010" first gives 00:00:10
    // of the same day, 86380000 ms back, so a day is added. A distance of exactly 12 hours changes
    // nothing.
    const LONGLONG diff = now.DiffMs(result);
    if (diff > kNmeaHalfDayMs) result.AddMs(kNmeaDayMs);
    else if (diff < -kNmeaHalfDayMs) result.SubtractMs(kNmeaDayMs);
    *pTime = result;
    return TRUE;
}

BOOL ParseNmeaDateTime(const CString& time, const CString& day, const CString& month, const CString& year,
                       CSystemTime* pTime) {
    return ParseNmeaDateTime(time, day, month, year, CSystemTime::GetCurrentTime(), pTime);
}

BOOL ParseNmeaDateTime(const CString& time, const CString& day, const CString& month, const CString& year,
                       const CSystemTime& now, CSystemTime* pTime) {
    if (pTime == nullptr) return FALSE;
    CString d = day, m = month, y = year;
    d.Trim();
    m.Trim();
    y.Trim();
    // Fixed lengths with digits only keep the numbers within a WORD: the year is 9999 at most.
    if (d.GetLength() != 2 || m.GetLength() != 2 || y.GetLength() != 4) return FALSE;
    if (!NmeaAllDigits(d.str()) || !NmeaAllDigits(m.str()) || !NmeaAllDigits(y.str())) return FALSE;
    CSystemTime result;
    if (!ParseNmeaTime(time, now, &result)) return FALSE;
    SYSTEMTIME st = result.GetSystemTime();
    // Replaces the date that ParseNmeaTime chose from now, including its shift to a neighbouring
    // day.
    st.wDay = static_cast<WORD>(NmeaLeadingLong(d));
    st.wMonth = static_cast<WORD>(NmeaLeadingLong(m));
    st.wYear = static_cast<WORD>(NmeaLeadingLong(y));
    const CSystemTime dated(st);
    // A date that does not exist would poison every difference taken with it.
    if (!dated.IsValid()) return FALSE;
    *pTime = dated;
    return TRUE;
}

CSystemTime TimeFromUnixSeconds(LONGLONG seconds) {
    SYSTEMTIME st{};
    st.wYear = 1970;
    st.wMonth = 1;
    st.wDay = 1;
    // Beyond what milliseconds can hold the time stays at the calendar's end (Plus clamps).
    const LONGLONG limit = 9223372036854775LL;
    // The limit is the largest 64-bit value divided by 1000, so the multiplication by 1000 below
    // cannot overflow in either direction.
    if (seconds > limit) seconds = limit;
    if (seconds < -limit) seconds = -limit;
    return CSystemTime(st).Plus(seconds * 1000);
}

// Results are written one by one as their fields convert, so after FALSE the earlier ones are
// already set and the later ones untouched.
BOOL ParseNmeaGga(const CStringArray& fields, CSystemTime* pTime, double* pLatitude, double* pLongitude,
                  long* pQuality, long* pSatellites, double* pAltitude, CString* pError) {
    if (fields.GetSize() != 14) return NmeaFieldCountError(fields, pError);
    CSystemTime time;
    if (!ParseNmeaTime(fields.GetAt(0), &time)) return NmeaSetError(pError, "ParseNMEAGPSDateTime failes");
    if (pTime != nullptr) *pTime = time;
    double value = 0.0;
    if (!ParseNmeaCoordinate(fields.GetAt(1), fields.GetAt(2), &value)) return NmeaSetError(pError, "Parse latitude failed");
    if (pLatitude != nullptr) *pLatitude = value;
    if (!ParseNmeaCoordinate(fields.GetAt(3), fields.GetAt(4), &value)) return NmeaSetError(pError, "Parse longitude failed");
    if (pLongitude != nullptr) *pLongitude = value;
    long number = 0;
    if (!ParseInteger(fields.GetAt(5), &number)) return NmeaSetError(pError, "Parse quality indicator failed");
    if (pQuality != nullptr) *pQuality = number;
    if (!ParseInteger(fields.GetAt(6), &number)) return NmeaSetError(pError, "Parse quality number of satellites failed");
    if (pSatellites != nullptr) *pSatellites = number;
    double altitude = 0.0;
    // Unlike the fields before it, a bad altitude does not fail the sentence: the caller gets 0.0
    // and TRUE, and *pError is set although the parser succeeded.
    if (!StringToDouble(fields.GetAt(8), &altitude)) {
        altitude = 0.0;
        NmeaSetError(pError, "Parse altitude failed");
    }
    if (pAltitude != nullptr) *pAltitude = altitude;
    return TRUE;
}

// Time and validity are handed out before the status is judged, so a sentence without a fix still
// delivers them with FALSE; the position stays untouched then.
BOOL ParseNmeaRmc(const CStringArray& fields, CSystemTime* pTime, BOOL* pValid, double* pLatitude,
                  double* pLongitude, CString* pError) {
    if (fields.GetSize() < 11) return NmeaFieldCountError(fields, pError);
    CSystemTime time = CSystemTime::GetCurrentTime();
    // The date is field 8 and the time is field 0, passed in that order.
    if (!time.SetFromNmeaDateTime(fields.GetAt(8), fields.GetAt(0))) return NmeaSetError(pError, "ParseNMEAGPSDateTime failes");
    if (pTime != nullptr) *pTime = time;
    const BOOL valid = fields.GetAt(1) == "A" ? TRUE : FALSE;
    if (pValid != nullptr) *pValid = valid;
    if (!valid) return NmeaSetError(pError, "!A");
    double value = 0.0;
    if (!ParseNmeaCoordinate(fields.GetAt(2), fields.GetAt(3), &value)) return NmeaSetError(pError, "Latitude failed");
    if (pLatitude != nullptr) *pLatitude = value;
    if (!ParseNmeaCoordinate(fields.GetAt(4), fields.GetAt(5), &value)) return NmeaSetError(pError, "longitude failed");
    if (pLongitude != nullptr) *pLongitude = value;
    return TRUE;
}

// Works like ParseNmeaRmc, but the position comes first and there is no date, so ParseNmeaTime
// picks the day nearest to the system clock.
BOOL ParseNmeaGll(const CStringArray& fields, CSystemTime* pTime, BOOL* pValid, double* pLatitude,
                  double* pLongitude, CString* pError) {
    if (fields.GetSize() < 6) return NmeaFieldCountError(fields, pError);
    CSystemTime time;
    if (!ParseNmeaTime(fields.GetAt(4), &time)) return NmeaSetError(pError, "ParseNMEAGPSime failed");
    if (pTime != nullptr) *pTime = time;
    const BOOL valid = fields.GetAt(5) == "A" ? TRUE : FALSE;
    if (pValid != nullptr) *pValid = valid;
    if (!valid) return NmeaSetError(pError, "!A");
    double value = 0.0;
    if (!ParseNmeaCoordinate(fields.GetAt(0), fields.GetAt(1), &value)) return NmeaSetError(pError, "Latitude failed");
    if (pLatitude != nullptr) *pLatitude = value;
    if (!ParseNmeaCoordinate(fields.GetAt(2), fields.GetAt(3), &value)) return NmeaSetError(pError, "longitude failed");
    if (pLongitude != nullptr) *pLongitude = value;
    return TRUE;
}

BOOL ParseNmeaZda(const CStringArray& fields, CSystemTime* pTime, long* pZoneHours, long* pZoneMinutes,
                  CString* pError) {
    if (fields.GetSize() < 6) return NmeaFieldCountError(fields, pError);
    CSystemTime time;
    if (!ParseNmeaDateTime(fields.GetAt(0), fields.GetAt(1), fields.GetAt(2), fields.GetAt(3), &time))
        return NmeaSetError(pError, "ParseNMEAGPSDateTime failes");
    if (pTime != nullptr) *pTime = time;
    // A zone field that is empty or has no leading number gives 0 and no error; a sign is kept, so
    // "-03" is -3.
    if (pZoneHours != nullptr) *pZoneHours = NmeaLeadingLong(fields.GetAt(4));
    if (pZoneMinutes != nullptr) *pZoneMinutes = NmeaLeadingLong(fields.GetAt(5));
    return TRUE;
}

BOOL ParseNmeaShortIntegers(const CStringArray& fields, long* pCount, long* pNumber, long* pSequence,
                            CString* pChannel, CString* pPayload, long* pMessageType, CString* pError) {
    if (fields.GetSize() < 5) return NmeaFieldCountError(fields, pError);
    // Keeps an absent counter (-1) apart from a text without a leading number (0).
    auto counter = [&](int index) { return fields.GetAt(index).IsEmpty() ? -1L : NmeaLeadingLong(fields.GetAt(index)); };
    if (pCount != nullptr) *pCount = counter(0);
    if (pNumber != nullptr) *pNumber = counter(1);
    if (pSequence != nullptr) *pSequence = counter(2);
    if (pChannel != nullptr) *pChannel = fields.GetAt(3);
    const CString payload = fields.GetAt(4);
    if (pPayload != nullptr) *pPayload = payload;
    // Subtracts the code of '0': a payload that starts with '1' gives 1, and one with 'B' (66)
    // gives 18.
    if (pMessageType != nullptr)
        *pMessageType = payload.IsEmpty() ? -1L : static_cast<long>(static_cast<unsigned char>(payload[0])) - 48;
    return TRUE;
}

BOOL ParseIntegerTriple(const CStringArray& fields, long* pFirst, long* pSecond, long* pThird, CString* pText) {
    if (fields.GetSize() != 4) return FALSE;
    long a = 0, b = 0, c = 0;
    // All three are converted before anything is written, so a failure leaves every result
    // untouched, unlike in the parsers above.
    if (!ParseInteger(fields.GetAt(0), &a) || !ParseInteger(fields.GetAt(1), &b) || !ParseInteger(fields.GetAt(2), &c))
        return FALSE;
    if (pFirst != nullptr) *pFirst = a;
    if (pSecond != nullptr) *pSecond = b;
    if (pThird != nullptr) *pThird = c;
    if (pText != nullptr) *pText = fields.GetAt(3);
    return TRUE;
}

// Results are written in field order, longitude before latitude; a field that fails leaves those
// before it already set.
BOOL ParseNmeaHax(const CStringArray& fields, CSystemTime* pTime, long* pValue, double* pLongitude,
                  double* pLatitude) {
    if (fields.GetSize() != 4) return FALSE;
    LONGLONG seconds = 0;
    if (!ParseInt64(fields.GetAt(0), &seconds)) return FALSE;
    if (pTime != nullptr) *pTime = TimeFromUnixSeconds(seconds);
    long value = 0;
    if (!ParseInteger(fields.GetAt(1), &value)) return FALSE;
    if (pValue != nullptr) *pValue = value;
    double degrees = 0.0;
    if (!ParseAisLongitude(fields.GetAt(2), &degrees)) return FALSE;
    if (pLongitude != nullptr) *pLongitude = degrees;
    if (!ParseAisLatitude(fields.GetAt(3), &degrees)) return FALSE;
    if (pLatitude != nullptr) *pLatitude = degrees;
    return TRUE;
}
