#include "common/SystemTime.h"

#include <climits>
#include <cstring>
#include <string>

#include "platform/device/device.h"

namespace {

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(long long y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool FieldsValid(const SYSTEMTIME& t) {
    return t.wYear >= 100 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 &&
           t.wMilliseconds <= 999;
}

SYSTEMTIME DefaultFields() {
    SYSTEMTIME t{};
    t.wYear = 2001;
    t.wMonth = 1;
    t.wDay = 1;
    return t;
}

// The fields to calculate with: the value's own, or the default time's when a field is out of range.
const SYSTEMTIME& Usable(const SYSTEMTIME& t) {
    static const SYSTEMTIME fallback = DefaultFields();
    return FieldsValid(t) ? t : fallback;
}

// Whole seconds since 1970-01-01 of the time, milliseconds left out.
long long WholeSeconds(const SYSTEMTIME& t) {
    return platform::DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400LL + t.wHour * 3600LL + t.wMinute * 60LL +
           t.wSecond;
}

// The value of the leading digits of a text, as a wide-character atol reads them: leading blanks,
// an optional sign, then digits; no digits give 0.
long ReadLeadingInteger(const std::u16string& text, size_t first, size_t count) {
    size_t i = first;
    const size_t end = first + count;
    while (i < end && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long value = 0;
    while (i < end && text[i] >= u'0' && text[i] <= u'9') value = value * 10 + (text[i++] - u'0');
    return negative ? -value : value;
}

// The OLE date range that the calculation covers: 0100-01-01 .. 9999-12-31.
const long long kMinSeconds = platform::DaysFromCivil(100, 1, 1) * 86400LL;
const long long kMaxSeconds = platform::DaysFromCivil(9999, 12, 31) * 86400LL + 86399;

}  // namespace

CSystemTime::CSystemTime() : m_time{} {}

CSystemTime::CSystemTime(const SYSTEMTIME& time) : m_time(time) {}

CSystemTime::~CSystemTime() = default;

CSystemTime CSystemTime::GetCurrentTime() {
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    return CSystemTime(st);
}

CSystemTime CSystemTime::GetDefaultTime() { return CSystemTime(DefaultFields()); }

void CSystemTime::Set(const SYSTEMTIME& time) { m_time = time; }

void CSystemTime::SetTime(const CSystemTime& time) { m_time = time.m_time; }

void CSystemTime::Serialize(CArchive& ar) {
    static_assert(sizeof(SYSTEMTIME) == 16, "eight 16-bit words");
    // The eight words in their field order, little-endian: the struct's own layout on this host.
    if (ar.IsStoring()) {
        ar.Write(&m_time, sizeof(m_time));
    } else {
        SYSTEMTIME t;
        ar.Read(&t, sizeof(t));
        m_time = t;
    }
}

CString CSystemTime::FormatISO8601(BOOL bMilliseconds) const {
    CString text;
    if (bMilliseconds)
        text.Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", m_time.wYear, m_time.wMonth, m_time.wDay, m_time.wHour,
                    m_time.wMinute, m_time.wSecond, m_time.wMilliseconds);
    else
        text.Format("%04d-%02d-%02dT%02d:%02d:%02dZ", m_time.wYear, m_time.wMonth, m_time.wDay, m_time.wHour,
                    m_time.wMinute, m_time.wSecond);
    return text;
}

CString CSystemTime::GetDateTimeString() const {
    CString text;
    text.Format("%02d.%02d.%04d %02d:%02d:%02d", m_time.wDay, m_time.wMonth, m_time.wYear, m_time.wHour,
                m_time.wMinute, m_time.wSecond);
    return text;
}

CString CSystemTime::GetDateString() const {
    CString text;
    text.Format("%02d.%02d.%04d", m_time.wDay, m_time.wMonth, m_time.wYear);
    return text;
}

CString CSystemTime::GetTimeString(BOOL bMilliseconds) const {
    CString text;
    if (bMilliseconds)
        text.Format("%02d:%02d:%02d.%03d", m_time.wHour, m_time.wMinute, m_time.wSecond, m_time.wMilliseconds);
    else
        text.Format("%02d:%02d:%02d", m_time.wHour, m_time.wMinute, m_time.wSecond);
    return text;
}

BOOL CSystemTime::ParseISO8601(const CString& text) {
    const std::u16string t = text.ToUtf16();
    if (t.size() != 24 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':' ||
        t[19] != u'.' || t[23] != u'Z')
        return FALSE;
    // No range check: out-of-range numbers are kept as they are. The day of the week stays.
    m_time.wYear = static_cast<WORD>(ReadLeadingInteger(t, 0, 4));
    m_time.wMonth = static_cast<WORD>(ReadLeadingInteger(t, 5, 2));
    m_time.wDay = static_cast<WORD>(ReadLeadingInteger(t, 8, 2));
    m_time.wHour = static_cast<WORD>(ReadLeadingInteger(t, 11, 2));
    m_time.wMinute = static_cast<WORD>(ReadLeadingInteger(t, 14, 2));
    m_time.wSecond = static_cast<WORD>(ReadLeadingInteger(t, 17, 2));
    m_time.wMilliseconds = static_cast<WORD>(ReadLeadingInteger(t, 20, 3));
    return TRUE;
}

BOOL CSystemTime::IsValid() const { return FieldsValid(m_time) ? TRUE : FALSE; }

LONGLONG CSystemTime::DiffMs(const CSystemTime& other) const {
    const SYSTEMTIME& a = Usable(m_time);
    const SYSTEMTIME& b = Usable(other.m_time);
    // Whole seconds between the two times without their milliseconds, then the milliseconds.
    return (WholeSeconds(a) - WholeSeconds(b)) * 1000LL + a.wMilliseconds - b.wMilliseconds;
}

CSystemTime CSystemTime::Plus(LONGLONG ms) const {
    if (ms == 0) return *this;
    const SYSTEMTIME& base = Usable(m_time);
    // total = ms + base milliseconds, split into whole seconds (towards minus infinity) and 0..999,
    // without overflowing for any ms.
    long long seconds = ms / 1000;
    long long millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    millis += base.wMilliseconds;
    if (millis >= 1000) {
        millis -= 1000;
        ++seconds;
    }
    long long when = WholeSeconds(base) + seconds;
    // Beyond the calendar range the result stays at its first or last millisecond.
    if (when < kMinSeconds) {
        when = kMinSeconds;
        millis = 0;
    } else if (when > kMaxSeconds) {
        when = kMaxSeconds;
        millis = 999;
    }
    SYSTEMTIME st;
    platform::UnixMsToSystemTime(when * 1000LL + millis, &st);
    return CSystemTime(st);
}

CSystemTime CSystemTime::Minus(LONGLONG ms) const {
    // -LLONG_MIN does not exist; one millisecond more than the range of any time does no harm.
    return Plus(ms == LLONG_MIN ? LLONG_MAX : -ms);
}

void CSystemTime::AddMs(LONGLONG ms) { *this = Plus(ms); }

void CSystemTime::SubtractMs(LONGLONG ms) { *this = Minus(ms); }

namespace {

// Two decimal digits at text[first]; -1 when either is not a digit.
int NmeaDateTwoDigits(const std::string& text, size_t first) {
    const char a = text[first];
    const char b = text[first + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

}  // namespace

BOOL CSystemTime::SetFromNmeaDateTime(const CString& date, const CString& time) {
    CString d = date;
    CString t = time;
    d.Trim();
    t.Trim();
    const std::string& ds = d.str();
    const std::string& ts = t.str();
    if (ds.size() != 6) return FALSE;
    if (ts.size() != 6 && (ts.size() < 7 || ts.size() > 10 || ts[6] != '.')) return FALSE;
    for (size_t i = 7; i < ts.size(); ++i)
        if (ts[i] < '0' || ts[i] > '9') return FALSE;
    const int day = NmeaDateTwoDigits(ds, 0), month = NmeaDateTwoDigits(ds, 2), year = NmeaDateTwoDigits(ds, 4);
    const int hour = NmeaDateTwoDigits(ts, 0), minute = NmeaDateTwoDigits(ts, 2), second = NmeaDateTwoDigits(ts, 4);
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return FALSE;
    SYSTEMTIME st = m_time;
    st.wDay = static_cast<WORD>(day);
    st.wMonth = static_cast<WORD>(month);
    st.wYear = static_cast<WORD>(2000 + year);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    // A date or time that does not exist (day 32, hour 24, ...) would poison every difference
    // taken with it: refused. Milliseconds left over from an unset time do not count.
    SYSTEMTIME check = st;
    if (check.wMilliseconds > 999) check.wMilliseconds = 0;
    if (!FieldsValid(check)) return FALSE;
    m_time = st;
    return TRUE;
}
