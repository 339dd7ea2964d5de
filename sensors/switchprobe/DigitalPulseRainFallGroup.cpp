// The pulse-rainfall group: pulses of the interval, and clock-aligned windows of 10 minutes, 1 hour
// and 24 hours whose boundaries the board cuts exactly (timed requests with a synchronisation cut).
//
// Times: A is the start of the measurement whose result is awaited, B the start of the latest
// requested one, C the time of the latest cut (or interval end). A window is armed when its
// boundary falls before the start of the measurement just requested, due once that measurement is
// the one being collected; the result of a due window's measurement latches the window's count.
// The first, partial window of each length after a session start is discarded.
#include "sensors/switchprobe/DigitalChannelGroup.h"

#include "sensors/base/BoardInputService.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlDataParameters.h"

namespace rainfall_group {

constexpr const char* kRefreshMethod = "RefreshSensorSettings(CDigitalSensorConfig*)";
// The index order matters: the code takes 4 - w as the number of a window's Last parameter and 7 -
// w as that of its accumulated count, so the 10 minutes (w = 0) are parameters 4 and 7 and the 24
// hours (w = 2) are 2 and 5.
constexpr LONGLONG kLengthsMs[CDigitalPulseRainFallGroup::kWindows] = {600000, 3600000, 86400000};
// The start delay and the cut go to the board this much early.
constexpr LONG kLeadMs = 500;

// The form used in the debug log, for example 2024-03-10T12:40:00.000Z.
CString Stamp(const CSystemTime& time) {
    const SYSTEMTIME& t = time.GetSystemTime();
    CString text;
    text.Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds);
    return text;
}

// The time with the hour and minute replaced and seconds and milliseconds 0.
CSystemTime At(const CSystemTime& day, WORD hour, WORD minute) {
    SYSTEMTIME t = day.GetSystemTime();
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = 0;
    t.wMilliseconds = 0;
    return CSystemTime(t);
}

// A start or boundary that has passed, or is nearer than the lead, gives 0: a delay of 45000 ms
// goes out as 44500, one of 300 ms as 0 and not as -200.
LONG AtLeastZero(LONGLONG ms) { return ms > 0 ? static_cast<LONG>(ms) : 0; }

}  // namespace rainfall_group

// Leaves enabled, lengthMs and nextSync alone, so a window cleared in the middle of a session
// keeps its place on the clock. As started is reset too, the next due boundary only opens a new
// window and latches nothing.
void CDigitalPulseRainFallGroup::Window::Clear() {
    count = 0;
    latchedCount = 0;
    latchedValid = FALSE;
    hasData = FALSE;
    started = FALSE;
    armed = FALSE;
    due = FALSE;
}

CDigitalPulseRainFallGroup::CDigitalPulseRainFallGroup(LONG channelNumber, const CString& name, LONG baseID,
                                                       CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog)
    : CDigitalChannelGroup("CDigitalPulseRainFallGroup", channelNumber, name, baseID, pMSPDriver, hErrorLog),
      m_CollectionStart(CSystemTime::GetCurrentTime()),
      m_NextStart(m_CollectionStart),
      m_CutTime(m_CollectionStart) {
    // The order of these calls fixes the numbers 0 to 7 by which the other methods address the
    // parameters. A new one in the middle would shift the numbers used in RefreshSensorSettings
    // and WaitForMeasurement.
    AddParameterDef("", "VT_R4");
    AddParameterDef(" Raw data", "VT_I4", "Pulses");
    AddParameterDef(" Last 24 Hour", "VT_R4");
    AddParameterDef(" Last Hour", "VT_R4");
    AddParameterDef(" Last 10 Min", "VT_R4");
    AddParameterDef(" Accumulated 24 Hour", "VT_I4", "Pulses");
    AddParameterDef(" Accumulated Hour", "VT_I4", "Pulses");
    AddParameterDef(" Accumulated 10 Min", "VT_I4", "Pulses");
    for (int w = 0; w < kWindows; ++w) m_Windows[w].lengthMs = rainfall_group::kLengthsMs[w];
}

// Reads the settings first and applies them afterwards: units, ranges and disabled marks are
// touched only once every setting has been read. The windows' enabled flags are the exception, as
// they are stored before the statistics check.
BOOL CDigitalPulseRainFallGroup::RefreshSensorSettings(const CXmlNodeConfig* pNode, LONG* pMinProcessingTimeMs) {
    using rainfall_group::kRefreshMethod;
    if (!CanCallDriver()) return FALSE;
    BOOL main = FALSE, raw = FALSE;
    if (!IsMainParametersEnabled(pNode, &main, &raw)) {
        m_ErrorLog.LogDeepError(kRefreshMethod, "Error", "IsMainParametersEnabled failed");
        return FALSE;
    }
    CString unit, rangeMin, rangeMax;
    double unitPerPulse = 0.0;
    BOOL ok = GetCalculationRange(pNode, &unit, &rangeMin, &rangeMax);
    // The call stands to the left of && so that it runs even after an earlier read has failed; the
    // other way round the short circuit would skip it and leave the value unread.
    ok = GetPropertyDouble(FindSensorProperty(pNode, 1, m_strName + " Calculations", "Unit/Pulse"), &unitPerPulse) && ok;
    if (!ok) {
        m_ErrorLog.LogDeepError(kRefreshMethod, "Error", "GetRainFallUnitPerPulse failed");
        return FALSE;
    }
    const CString statistics = m_strName + " Statistics";
    LONG dayStart = 0;
    BOOL enabled[kWindows] = {};
    ok = GetPropertyLong(FindSensorProperty(pNode, 2, statistics, "Day Start Hour"), &dayStart);
    ok = GetPropertyBool(FindSensorProperty(pNode, 2, statistics, "Enable Last 24 Hour"), &enabled[kWindow24Hours]) && ok;
    ok = GetPropertyBool(FindSensorProperty(pNode, 2, statistics, "Enable Last Hour"), &enabled[kWindowHour]) && ok;
    ok = GetPropertyBool(FindSensorProperty(pNode, 2, statistics, "Enable Last 10 Minutes"), &enabled[kWindow10Minutes]) &&
         ok;
    for (int w = 0; w < kWindows; ++w) m_Windows[w].enabled = enabled[w];
    if (!ok) {
        m_ErrorLog.LogDeepError(kRefreshMethod, "Error", "GetRainFallStatisticSettings failed");
        return FALSE;
    }
    float spacing = 0.0f;
    if (!GetFilterSettings(pNode, &spacing)) {
        m_ErrorLog.LogDeepError(kRefreshMethod, "Error", "GetFilterSettings failed");
        return FALSE;
    }
    BOOL debug = FALSE;
    LONG maxSize = 100000;
    ok = GetPropertyBool(FindSensorProperty(pNode, 1, "Debug Settings", "Enable Debug Log"), &debug);
    LONG size = 0;
    if (GetPropertyLong(FindSensorProperty(pNode, 1, "Debug Settings", "Log Files Max Size"), &size)) {
        maxSize = size;
    } else {
        ok = FALSE;
    }
    if (!ok) {
        m_ErrorLog.LogDeepError(kRefreshMethod, "Error", "GetDebugSettings failed");
        return FALSE;
    }
    SetDebugLog(debug, "PulseRainfallDebug.txt", maxSize);
    // Parameters 0, 2, 3 and 4 are amounts in the configured unit; the other four are bare pulse
    // counts and get no range.
    for (int k : {0, 2, 3, 4}) SetUnitAndRange(k, unit, rangeMin, rangeMax);
    for (int k : {1, 5, 6, 7}) SetUnitAndRange(k, "Pulses", CString(), CString());
    m_fUnitPerPulse = static_cast<float>(unitPerPulse);
    // The day starts at a whole UTC hour.
    m_lDayStartHour = dayStart >= 0 && dayStart <= 23 ? dayStart : 0;
    SetDisabled(0, !main);
    SetDisabled(1, !raw);
    for (int w = 0; w < kWindows; ++w) {
        SetDisabled(4 - w, !m_Windows[w].enabled);
        // An accumulated count needs its window and the raw data output. With raw data off, an
        // enabled 10-minute window still delivers parameter 4 but not 7.
        SetDisabled(7 - w, !(m_Windows[w].enabled && raw));
    }
    if (!m_pMSPDriver->PulseSetConfig(DriverChannel(), spacing)) {
        m_ErrorLog.LogDeepError(kRefreshMethod, "Driver Error", "PulseSetConfig failed");
        return FALSE;
    }
    LONG ms = 0;
    if (!m_pMSPDriver->PulseGetInfo(DriverChannel(), &ms)) {
        m_ErrorLog.LogDeepError(kRefreshMethod, "Driver Error", "PulseGetInfo failed");
        return FALSE;
    }
    if (pMinProcessingTimeMs != nullptr) *pMinProcessingTimeMs = ms;
    return TRUE;
}

// Opens a session: counts and latches of an earlier one are dropped, and each enabled window gets
// its first boundary strictly after now. CheckBoundaries compares against nextSync and therefore
// has to come later.
void CDigitalPulseRainFallGroup::ComputeNextSyncTimes(const CSystemTime& now) {
    using rainfall_group::At;
    using rainfall_group::Stamp;
    for (Window& window : m_Windows) window.Clear();
    const SYSTEMTIME& t = now.GetSystemTime();
    Window& tenMinutes = m_Windows[kWindow10Minutes];
    if (tenMinutes.enabled) {
        // 12:37 gives 12:40, and 12:40 itself gives 12:50. From minute 50 on the formula would
        // yield 60, which is no valid minute, so an hour is added to the full hour; that also
        // carries 23:55 over to midnight of the next day.
        tenMinutes.nextSync = t.wMinute < 50 ? At(now, t.wHour, static_cast<WORD>((t.wMinute / 10 + 1) * 10))
                                             : At(now, t.wHour, 0).Plus(3600000);
        WriteDebugLog(Stamp(tenMinutes.nextSync) + "\tNext 10 Minute\r\n");
    }
    Window& hour = m_Windows[kWindowHour];
    if (hour.enabled) {
        // There is no hour 24: from 23:00 on, the next boundary is 00:00 of this day plus 24
        // hours.
        hour.nextSync = t.wHour < 23 ? At(now, static_cast<WORD>(t.wHour + 1), 0) : At(now, 0, 0).Plus(86400000);
        WriteDebugLog(Stamp(hour.nextSync) + "\tNext 1 Hour new time\r\n");
    }
    Window& day = m_Windows[kWindow24Hours];
    if (day.enabled) {
        const CSystemTime today = At(now, static_cast<WORD>(m_lDayStartHour), 0);
        // With a start hour of 6, 05:59 gives 06:00 today. At 06:00 or later the hours are equal
        // or past, so the boundary has been reached and tomorrow's is taken.
        day.nextSync = m_lDayStartHour > t.wHour ? today : today.Plus(86400000);
        WriteDebugLog(Stamp(day.nextSync) + "\tNext 24 Hour new time\r\n");
    }
}

// Call it once per requested measurement, since each call moves the windows on by one step.
// delayMs is the time until the requested start, so d <= delayMs means that the boundary falls
// before that start. At 12:38 with a start at 12:48, the boundary 12:40 gives d = 120000 against
// 600000: the window is armed and nextSync becomes 12:50.
BOOL CDigitalPulseRainFallGroup::CheckBoundaries(const CSystemTime& now, LONG delayMs, LONG* pMsToCut) {
    BOOL any = FALSE;
    *pMsToCut = 0;
    for (Window& window : m_Windows) {
        if (!window.enabled) continue;
        // This has to precede the boundary test, or a window armed below would become due in the
        // same call, one measurement too early. A window can be due and armed together: at 12:48
        // it is due for 12:40 and armed for 12:50.
        if (window.armed) {
            window.due = TRUE;
            window.armed = FALSE;
        }
        const LONGLONG d = window.nextSync.DiffMs(now);
        if (d <= delayMs) {
            window.armed = TRUE;
            // A request carries a single cut, which windows with the same boundary share: at 12:58
            // the 10-minute and the hour window both reach 13:00 and both give 120000 ms.
            window.nextSync = window.nextSync.Plus(window.lengthMs);
            *pMsToCut = rainfall_group::AtLeastZero(d);
            any = TRUE;
        }
    }
    return any;
}

BOOL CDigitalPulseRainFallGroup::RequestMeasurement(VARIANT* pvTime) {
    using rainfall_group::AtLeastZero;
    using rainfall_group::kLeadMs;
    if (!CanCallDriver()) return FALSE;
    // The power is requested ahead of the time check, so it has been asked for even if the time
    // turns out unusable. CancelMeasurements turns it off.
    m_pMSPDriver->RequestControlledPower(DriverChannel(), 0);
    CSystemTime t;
    if (!RetrieveTime(pvTime, "RequestMeasurements(VARIANT*)", &t)) return FALSE;
    const CSystemTime now = CSystemTime::GetCurrentTime();
    const LONG delay = DelayUntilMs(t, now);
    // Only B is known so far. A and C are set to the current time; the first GetMeasurementAsync
    // moves the start kept here into A.
    m_NextStart = t;
    m_CollectionStart = now;
    m_CutTime = now;
    // The boundaries must be computed before they are checked. With the clock at 12:37:15 and a
    // start at 12:38:00, the boundary 12:40 is 165000 ms away and the delay 45000, so no cut is
    // requested.
    ComputeNextSyncTimes(now);
    LONG msToCut = 0;
    const BOOL any = CheckBoundaries(now, delay, &msToCut);
    const LONG syncMs = any ? AtLeastZero(static_cast<LONGLONG>(msToCut) - kLeadMs) : 0;
    const LONG start = AtLeastZero(static_cast<LONGLONG>(delay) - kLeadMs);
    CString text;
    text.Format("PulseRequestMeasurement(%d, %d, %d)\r\n", start, any ? 1 : 0, syncMs);
    WriteDebugLog(text);
    return m_pMSPDriver->PulseRequestMeasurement(DriverChannel(), start, any ? 1 : 0, syncMs);
}

// Continues the session: unlike RequestMeasurement it keeps the windows' counts and boundaries and
// only moves them on through CheckBoundaries.
BOOL CDigitalPulseRainFallGroup::GetMeasurementAsync(VARIANT* pvTime) {
    using rainfall_group::AtLeastZero;
    using rainfall_group::kLeadMs;
    if (!CanCallDriver()) return FALSE;
    CSystemTime t;
    if (!RetrieveTime(pvTime, "GetMeasuredParametersAsync(VARIANT*)", &t)) return FALSE;
    const CSystemTime now = CSystemTime::GetCurrentTime();
    const LONG delay = DelayUntilMs(t, now);
    // The start requested last time is now the one whose result is awaited. It must be saved
    // before the next line overwrites it, or every time offset in WaitForMeasurement would be
    // counted from the wrong start.
    m_CollectionStart = m_NextStart;
    m_NextStart = t;
    LONG msToCut = 0;
    const BOOL any = CheckBoundaries(now, delay, &msToCut);
    const LONG syncMs = any ? AtLeastZero(static_cast<LONGLONG>(msToCut) - kLeadMs) : 0;
    const LONG start = AtLeastZero(static_cast<LONGLONG>(delay) - kLeadMs);
    CString text;
    text.Format("PulseGetMeasurementAsync(%d, %d, %d)\r\n", start, any ? 1 : 0, syncMs);
    WriteDebugLog(text);
    return m_pMSPDriver->PulseGetMeasurementAsync(DriverChannel(), start, any ? 1 : 0, syncMs);
}

BOOL CDigitalPulseRainFallGroup::IsMeasurementReady(LONG* pReady) {
    if (!CanCallDriver()) return FALSE;
    return m_pMSPDriver->PulseIsMeasurementReady(DriverChannel(), pReady);
}

// Expects GetMeasurementAsync to have run for this measurement, since that call sets A and the due
// marks used here. A failing driver call returns before any count or output value changes.
BOOL CDigitalPulseRainFallGroup::WaitForMeasurement(CSensorDataValues* pValues) {
    if (!CanCallDriver() || pValues == nullptr) return FALSE;
    MspPulseResult r;
    if (!m_pMSPDriver->PulseWaitForMeasurement(DriverChannel(), &r)) return FALSE;
    CString text;
    text.Format("PulseWaitForMeasurement(%d, %d, %d, %d)\r\n", r.entries[2].value.l, r.entries[3].value.l,
                r.entries[0].value.l, r.entries[1].value.l);
    WriteDebugLog(text);
    const MspEntry& interval = r.entries[0];
    const MspEntry& cut = r.entries[1];
    const CSystemTime& a = m_CollectionStart;
    if (cut.status != 0) {
        // Without the cut the pulses cannot be split between the windows: the due windows start over.
        static const char* const kMissing[kWindows] = {"Pulses10Minute Sync data is missing",
                                                       "Pulses1Hour Sync data is missing",
                                                       "Pulses24Hour Sync data is missing"};
        for (int w = 0; w < kWindows; ++w) {
            if (!m_Windows[w].due) continue;
            m_ErrorLog.LogDeepError("WaitForMeasuredParameters(CSensorDataValues*)", "Error", kMissing[w]);
            // Windows that are not due keep their count and latched value.
            m_Windows[w].Clear();
        }
    } else {
        // The board gives the cut in milliseconds from A: with A at 12:58 and 120000 ms, C is
        // 13:00.
        m_CutTime = a.Plus(cut.ms);
        for (Window& window : m_Windows) {
            // Only the cut entry feeds the windows; the interval entry goes to parameters 0 and 1.
            // Disabled windows count along, but CheckBoundaries passes over them, so they never
            // become due.
            window.count += cut.value.l;
            window.hasData = TRUE;
        }
        // The pulses up to the cut still belong to the closing window, so they are added above
        // before the count is latched and reset. A complete window holding 0 that receives 6
        // latches 6 and starts again at 0; a partial one with 5 + 3 = 8 only becomes started.
        for (Window& window : m_Windows) {
            if (!window.due || !window.hasData) continue;
            if (window.started) {
                window.latchedTime = m_CutTime;
                window.latchedCount = window.count;
                window.latchedValid = TRUE;
            } else {
                window.started = TRUE;
            }
            window.count = 0;
            window.due = FALSE;
        }
    }
    if (const CXmlParameter* p = Enabled(0))
        pValues->SetParameterFloat(static_cast<float>(interval.value.l) * m_fUnitPerPulse, p->GetID(), interval.status,
                                   interval.ms * 0.001);
    if (const CXmlParameter* p = Enabled(1))
        pValues->SetParameterLong(interval.value.l, p->GetID(), interval.status, interval.ms * 0.001);
    for (int w = 0; w < kWindows; ++w) {
        const Window& window = m_Windows[w];
        if (const CXmlParameter* p = Enabled(4 - w)) {
            if (window.latchedValid) {
                // The latched count is repeated until the next boundary replaces it. Its offset is
                // counted from A and so turns negative later on: an hour closed at 14:00 is
                // reported with -480 s by a measurement that started at 14:08.
                pValues->SetParameterFloat(static_cast<float>(window.latchedCount) * m_fUnitPerPulse, p->GetID(), 0,
                                           window.latchedTime.DiffMs(a) * 0.001);
            } else {
                pValues->SetParameterFloat(0.0f, p->GetID(), MSP_STATUS_NOT_READY, 0.0);
            }
        }
    }
    for (int w = 0; w < kWindows; ++w) {
        // This is the count of the window still open, so it reads 0 just after a boundary. If the
        // cut is missing, C keeps its earlier value and the offset is again negative.
        if (const CXmlParameter* p = Enabled(7 - w))
            pValues->SetParameterLong(m_Windows[w].count, p->GetID(), 0, m_CutTime.DiffMs(a) * 0.001);
    }
    return TRUE;
}

// The windows are left as they are; the next RequestMeasurement clears them.
BOOL CDigitalPulseRainFallGroup::CancelMeasurements() {
    if (!CanCallDriver()) return FALSE;
    m_pMSPDriver->TurnOffControlledPower(DriverChannel());
    return m_pMSPDriver->PulseCancelMeasurement(DriverChannel());
}
