// The station as a whole, as the road-weather server sees it:
//   CSorvalineStation  station number, position, OPC tag and the status flags (persisted in the
//                      "OpcStaionSettings" element of the settings file); builds "REF12_KLIMAST".
//   CSorvalineClock    the date and time last received from the server as texts; builds
//                      "REF11_KLOKKE". Every text is checked as a real calendar date and time.
#pragma once

#include "common/SystemTime.h"
#include "components/netservice/OpcSettings.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Station status flags.
enum : LONG {
    STATION_ACTION_FAILED = 0x0001,
    STATION_BLOCKED = 0x0002,
    STATION_HISTORY_RUNNING = 0x0004,
    STATION_HISTORY_DONE = 0x0008,
    STATION_DELETE_REQUESTED = 0x0010,
    STATION_RESET_REQUESTED = 0x2000,
    STATION_AFTER_RESET = 0x4000,
};

class CSorvalineStation {
public:
    // How long the timed flags (0x4000, 0x0008) stay set.
    static constexpr LONGLONG kTimedFlagMs = 3600000;

    CSorvalineStation();
    virtual ~CSorvalineStation();
    CSorvalineStation(const CSorvalineStation&) = delete;
    CSorvalineStation& operator=(const CSorvalineStation&) = delete;

    void SetCoordinates(long lX, long lY, long lAltitude);
    void SetOpcTag(const CString& strTag);
    CString GetOpcTag();
    // "NA" changes nothing (FALSE); otherwise the number (a whole number) is stored; TRUE when it
    // changed. A text that is no whole number is refused (FALSE).
    BOOL SetStationNumber(const CString& strNumber);
    long GetStationNumber();
    long GetStatusFlags();
    BOOL SetStatusFlags(long lFlags);
    BOOL SetStatusFlag(long lBits);
    BOOL ClearStatusFlag(long lBits);
    BOOL IsBlocked();
    void SetStatusNumber(long lNumber);
    // Clears 0x4000 and 0x0008 once they are set longer than an hour; TRUE when one was cleared.
    // now: the current time (tests pass their own).
    BOOL CheckTimedStatus(const CSystemTime& now);
    BOOL CheckTimedStatus() { return CheckTimedStatus(CSystemTime::GetCurrentTime()); }
    void FormatStatusReply(CString& strReply);

    // The element saved in the settings file; used under the station's lock by the settings writer.
    COpcStationSettings& GetSettings() { return m_Settings; }
    CCriticalSection& GetLock() { return m_Lock; }

    // Tests: when a timed flag was set.
    void SetFlagTime(long lBit, const CSystemTime& time);

private:
    long m_lStatusNumber = 0;
    COpcStationSettings m_Settings;
    CCriticalSection m_Lock;
    long m_lX = 0, m_lY = 0, m_lAltitude = 0;
    CString m_strOpcTag = "NA";
    CSystemTime m_ResetFlagTime;
    CSystemTime m_HistoryFlagTime;
};

class CSorvalineClock {
public:
    CSorvalineClock();
    virtual ~CSorvalineClock();

    void Reset();
    // Three parts at "-" (year 2013..2100, month 1..12, day 1..31); "NA" leaves a part. Each part
    // that passes is stored in turn; FALSE at the first that does not.
    BOOL SetDate(const CString& strDate);
    // Three parts at ":" (hour 0..23, minute 0..59, second 0..59), the same way.
    BOOL SetTime(const CString& strTime);
    void GetDateText(CString& strText) const;
    void GetTimeText(CString& strText) const;
    // The time of the six texts; FALSE while a part is "NA" or when they make no real calendar
    // time (the 30th of February, the 29th of February outside a leap year).
    BOOL GetTime(CSystemTime* pTime) const;
    void FormatReply(CString& strReply) const;

    long m_lSyncFailed = 0;
    long m_lLastArgument = 0;

private:
    // Stores each part that passes in turn into *fields[i]; FALSE at the first that does not.
    BOOL SetParts(const CString& text, char separator, CString* const* fields, const int (*ranges)[2]);

    CString m_strYear, m_strMonth, m_strDay, m_strHour, m_strMinute, m_strSecond;
};
