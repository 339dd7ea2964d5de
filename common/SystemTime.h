// CSystemTime: the system's one time value, a UTC calendar time with millisecond resolution.
//
// Archive form: the eight 16-bit words of the SYSTEMTIME (year, month, day of week, day, hour,
// minute, second, milliseconds), 16 bytes, no version word. The day-of-week word means nothing in
// this system: nothing reads it, parsing leaves it as it is and the default time does not set it.
#pragma once

#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CSystemTime {
public:
    // The time is unset (all words zero) until one of the setters or an archive load sets it.
    CSystemTime();
    CSystemTime(const SYSTEMTIME& time);
    virtual ~CSystemTime();

    // The current UTC time of the device clock.
    static CSystemTime GetCurrentTime();
    // 2001-01-01T00:00:00.000, the "never" value of time members that have no real time yet.
    static CSystemTime GetDefaultTime();

    void Set(const SYSTEMTIME& time);
    void SetTime(const CSystemTime& time);

    const SYSTEMTIME& GetSystemTime() const { return m_time; }
    SYSTEMTIME& GetSystemTime() { return m_time; }

    // Stores or loads the 16-byte archive form.
    void Serialize(CArchive& ar);

    // "YYYY-MM-DDTHH:MM:SS.mmmZ" with milliseconds, "YYYY-MM-DDTHH:MM:SSZ" without.
    CString FormatISO8601(BOOL bMilliseconds) const;
    // Takes exactly the 24-character form with milliseconds; the numbers are not range-checked.
    // FALSE leaves the value unchanged.
    BOOL ParseISO8601(const CString& text);
    // The short forms of the screens, the fields as they are (UTC): "DD.MM.YYYY hh:mm:ss",
    // "DD.MM.YYYY", and "hh:mm:ss" or "hh:mm:ss.mmm".
    CString GetDateTimeString() const;
    CString GetDateString() const;
    CString GetTimeString(BOOL bMilliseconds) const;

    // This time minus other, in milliseconds.
    LONGLONG DiffMs(const CSystemTime& other) const;
    // This time moved by ms milliseconds (negative moves back). Plus(0) is the value unchanged.
    CSystemTime Plus(LONGLONG ms) const;
    CSystemTime Minus(LONGLONG ms) const;

    // Moves this time in place by ms milliseconds (Plus and Minus).
    void AddMs(LONGLONG ms);
    void SubtractMs(LONGLONG ms);

    // Date "ddmmyy" (year 2000 + yy) and time "hhmmss" or "hhmmss." with up to three fraction
    // digits (ignored), both trimmed, as NMEA sentences carry them. Sets day, month, year, hour,
    // minute and second; milliseconds and day of week stay. FALSE, with the time unchanged, for
    // another length, a character that is not a digit or a date or time that does not exist.
    BOOL SetFromNmeaDateTime(const CString& date, const CString& time);

    // TRUE when every field (day of week aside) is a real calendar value in the years 100..9999.
    // DiffMs and Plus calculate with the default time in place of a value that is not.
    BOOL IsValid() const;

private:
    SYSTEMTIME m_time;
};
