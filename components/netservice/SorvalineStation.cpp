/*
 * Holds the settings and status flags of a station, and a date and time that arrive as text in
 * parts, and formats each as a tab-separated reply line. The station's status changes pass through
 * one setter, which notes when the two timed flags come on; a periodic check clears them once they
 * are too old. Station methods take m_Lock and call one another while holding it, so it must be
 * re-enterable. The clock part takes no lock, stores its fields as text with "NA" for unset, and
 * checks the full date only on conversion to a system time.
 */
#include "components/netservice/SorvalineStation.h"

#include "common/IntegerText.h"

CSorvalineStation::CSorvalineStation()
    : m_ResetFlagTime(CSystemTime::GetDefaultTime()), m_HistoryFlagTime(CSystemTime::GetDefaultTime()) {}

CSorvalineStation::~CSorvalineStation() = default;

void CSorvalineStation::SetCoordinates(long lX, long lY, long lAltitude) {
    CSingleLock lock(&m_Lock, TRUE);
    m_lX = lX;
    m_lY = lY;
    m_lAltitude = lAltitude;
}

void CSorvalineStation::SetOpcTag(const CString& strTag) {
    CSingleLock lock(&m_Lock, TRUE);
    m_strOpcTag = strTag;
}

CString CSorvalineStation::GetOpcTag() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_strOpcTag;
}

// The result tells whether the number changed, not whether the text was valid: "NA", unreadable
// text and the number already set all give FALSE.
BOOL CSorvalineStation::SetStationNumber(const CString& strNumber) {
    CString text(strNumber);
    text.Trim();
    long number = 0;
    if (text == "NA" || !ParseInteger(text, &number)) return FALSE;
    CSingleLock lock(&m_Lock, TRUE);
    const BOOL changed = m_Settings.GetStationID() != number;
    m_Settings.SetStationID(number);
    return changed;
}

long CSorvalineStation::GetStationNumber() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_Settings.GetStationID();
}

long CSorvalineStation::GetStatusFlags() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_Settings.GetLastStatus();
}

BOOL CSorvalineStation::SetStatusFlags(long lFlags) {
    CSingleLock lock(&m_Lock, TRUE);
    const long old = m_Settings.GetLastStatus();
    const CSystemTime now = CSystemTime::GetCurrentTime();
    // The time is noted only when the flag goes from clear to set. Setting a flag that is already
    // set does not prolong it.
    if ((lFlags & STATION_AFTER_RESET) && !(old & STATION_AFTER_RESET)) m_ResetFlagTime = now;
    if ((lFlags & STATION_HISTORY_DONE) && !(old & STATION_HISTORY_DONE)) m_HistoryFlagTime = now;
    m_Settings.SetLastStatus(lFlags);
    return old != lFlags;
}

BOOL CSorvalineStation::SetStatusFlag(long lBits) {
    CSingleLock lock(&m_Lock, TRUE);
    // The lock is held from reading the flags to writing them, so a change by another thread in
    // between cannot be lost.
    return SetStatusFlags(m_Settings.GetLastStatus() | lBits);
}

BOOL CSorvalineStation::ClearStatusFlag(long lBits) {
    CSingleLock lock(&m_Lock, TRUE);
    return SetStatusFlags(m_Settings.GetLastStatus() & ~lBits);
}

BOOL CSorvalineStation::IsBlocked() { return (GetStatusFlags() & STATION_BLOCKED) != 0; }

void CSorvalineStation::SetStatusNumber(long lNumber) {
    CSingleLock lock(&m_Lock, TRUE);
    m_lStatusNumber = lNumber;
}

void CSorvalineStation::SetFlagTime(long lBit, const CSystemTime& time) {
    CSingleLock lock(&m_Lock, TRUE);
    // The bit is compared as a whole: a mask combining both flags sets neither time. The flags
    // themselves are not touched.
    if (lBit == STATION_AFTER_RESET) m_ResetFlagTime = time;
    if (lBit == STATION_HISTORY_DONE) m_HistoryFlagTime = time;
}

// Returns TRUE if at least one flag was cleared. Both flags are looked at in each call, each with
// its own time.
BOOL CSorvalineStation::CheckTimedStatus(const CSystemTime& now) {
    CSingleLock lock(&m_Lock, TRUE);
    BOOL cleared = FALSE;
    struct {
        long bit;
        CSystemTime* time;
    } timed[] = {{STATION_AFTER_RESET, &m_ResetFlagTime}, {STATION_HISTORY_DONE, &m_HistoryFlagTime}};
    for (auto& entry : timed) {
        if (!(m_Settings.GetLastStatus() & entry.bit)) continue;
        // A flag whose age is exactly kTimedFlagMs still stays.
        if (now.DiffMs(*entry.time) > kTimedFlagMs) {
            ClearStatusFlag(entry.bit);
            *entry.time = CSystemTime::GetDefaultTime();
            cleared = TRUE;
        }
    }
    return cleared;
}

void CSorvalineStation::FormatStatusReply(CString& strReply) {
    CSingleLock lock(&m_Lock, TRUE);
    const long flags = m_Settings.GetLastStatus();
    // A failed action outranks a block, and both outrank the rest: with both flags set the code is
    // 1, with the block alone 2, and otherwise the flag word itself is reported.
    const long code = (flags & STATION_ACTION_FAILED) ? 1 : (flags & STATION_BLOCKED) ? 2 : flags;
    strReply.Format("REF12_KLIMAST\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\r\n", code, m_lStatusNumber, m_lX, m_lY,
                    m_lAltitude, static_cast<long>(m_Settings.GetStationID()), m_strOpcTag.GetString());
}

// ---------------------------------------------------------------------------------------------

namespace {

// Inclusive limits in the order of the parts. The day limit of 31 holds for every month here;
// GetTime checks the real length of the month.
const int kDateRanges[3][2] = {{2013, 2100}, {1, 12}, {1, 31}};
const int kTimeRanges[3][2] = {{0, 23}, {0, 59}, {0, 59}};

// 2024 is a leap year; 2100 is divisible by 100 but not by 400 and is not.
BOOL IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table. GetTime checks the range before it calls.
int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A part of at most four decimal digits (nothing else) and its value.
BOOL PartNumber(const CString& part, int* pValue) {
    // Four digits give at most 9999, so the sum below cannot overflow.
    if (part.IsEmpty() || part.GetLength() > 4) return FALSE;
    int value = 0;
    for (int i = 0; i < part.GetLength(); ++i) {
        if (part[i] < '0' || part[i] > '9') return FALSE;
        value = value * 10 + (part[i] - '0');
    }
    *pValue = value;
    return TRUE;
}

}  // namespace

CSorvalineClock::CSorvalineClock() { Reset(); }

CSorvalineClock::~CSorvalineClock() = default;

void CSorvalineClock::Reset() {
    // "NA" marks a field as unset. PartNumber refuses it, so GetTime fails until all six fields
    // have been set.
    m_strYear = m_strMonth = m_strDay = m_strHour = m_strMinute = m_strSecond = "NA";
}

// Expects exactly three parts. "2024-05-NA" stores the year and month and leaves the day as it
// was.
BOOL CSorvalineClock::SetParts(const CString& text, char separator, CString* const* fields, const int (*ranges)[2]) {
    CString parts[3];
    int count = 0, start = 0;
    for (;;) {
        const int at = text.Find(separator, start);
        // Reached with three parts only if another separator followed the third, so a fourth part
        // is refused before it could overrun the array.
        if (count == 3) return FALSE;
        parts[count++] = at < 0 ? text.Mid(start) : text.Mid(start, at - start);
        if (at < 0) break;
        start = at + 1;
    }
    if (count != 3) return FALSE;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] == "NA") continue;
        int value = 0;
        if (!PartNumber(parts[i], &value) || value < ranges[i][0] || value > ranges[i][1]) return FALSE;
        *fields[i] = parts[i];
    }
    return TRUE;
}

BOOL CSorvalineClock::SetDate(const CString& strDate) {
    CString* const fields[3] = {&m_strYear, &m_strMonth, &m_strDay};
    // Each part is checked by itself, so "2023-02-31" is accepted here and refused only by
    // GetTime.
    return SetParts(strDate, '-', fields, kDateRanges);
}

BOOL CSorvalineClock::SetTime(const CString& strTime) {
    CString* const fields[3] = {&m_strHour, &m_strMinute, &m_strSecond};
    return SetParts(strTime, ':', fields, kTimeRanges);
}

void CSorvalineClock::GetDateText(CString& strText) const {
    strText.Format("%s-%s-%s", m_strYear.GetString(), m_strMonth.GetString(), m_strDay.GetString());
}

void CSorvalineClock::GetTimeText(CString& strText) const {
    strText.Format("%s:%s:%s", m_strHour.GetString(), m_strMinute.GetString(), m_strSecond.GetString());
}

BOOL CSorvalineClock::GetTime(CSystemTime* pTime) const {
    const CString* texts[6] = {&m_strYear, &m_strMonth, &m_strDay, &m_strHour, &m_strMinute, &m_strSecond};
    const int (*ranges[6])[2] = {&kDateRanges[0], &kDateRanges[1], &kDateRanges[2],
                                 &kTimeRanges[0], &kTimeRanges[1], &kTimeRanges[2]};
    int values[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (!PartNumber(*texts[i], &values[i]) || values[i] < (*ranges[i])[0] || values[i] > (*ranges[i])[1])
            return FALSE;
    }
    // The year and month have passed their ranges above, as DaysInMonth needs. 30 February stops
    // here, and *pTime is still unchanged.
    if (values[2] > DaysInMonth(values[0], values[1])) return FALSE;
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(values[0]);
    time.wMonth = static_cast<WORD>(values[1]);
    time.wDay = static_cast<WORD>(values[2]);
    time.wHour = static_cast<WORD>(values[3]);
    time.wMinute = static_cast<WORD>(values[4]);
    time.wSecond = static_cast<WORD>(values[5]);
    pTime->Set(time);
    return pTime->IsValid();
}

void CSorvalineClock::FormatReply(CString& strReply) const {
    CString date, time;
    GetDateText(date);
    GetTimeText(time);
    // The fields go out as stored, so unset ones appear as "NA" and leading zeros are kept.
    strReply.Format("REF11_KLOKKE\t%ld\t%ld\t%s\t%s\r\n", m_lSyncFailed, m_lLastArgument, date.GetString(),
                    time.GetString());
}
