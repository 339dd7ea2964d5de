/*
 * Turns values reported by the components into the texts and icons of the status screens. The
 * functions keep no state and depend on their arguments alone. Where data can be missing, a NULL
 * pointer or bRead FALSE is handled first and gives a fixed text, so the code after it can use the
 * values. Component readings that may be NaN or infinite are checked before they are compared or
 * printed.
 */
#include "gui/screens/StatusTexts.h"

#include <cmath>

#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"

namespace {

constexpr const char* kNotFinite = "---";

LONG NotNegative(LONG value) { return value < 0 ? 0 : value; }

}  // namespace

// The format must hold exactly one conversion, for a double, since it goes straight to a
// printf-style call.
CString FormatFinite(const char* format, double value) {
    if (!std::isfinite(value)) return kNotFinite;
    CString text;
    text.Format(format, value);
    return text;
}

StatusLine ErrorLogCountsLine(BOOL bRead, LONG lErrors, LONG lWarnings, LONG lInfos) {
    StatusLine s;
    if (!bRead) {
        s.line = "failed to get status";
        s.icon = kSystemIconError;
        return s;
    }
    s.line.Format("%d Error, %d Warning, %d Info Messages", static_cast<int>(lErrors), static_cast<int>(lWarnings),
                  static_cast<int>(lInfos));
    // The most severe kind with a count above 0 decides the icon: 0 errors, 2 warnings and 7 infos
    // give the warning icon. With all three at 0 no icon is set.
    if (lErrors > 0)
        s.icon = kSystemIconError;
    else if (lWarnings > 0)
        s.icon = kSystemIconWarning;
    else if (lInfos > 0)
        s.icon = kSystemIconInfo;
    return s;
}

StatusLine InputVoltageLine(const CPowerMonitorData* pData) {
    StatusLine s;
    if (pData == nullptr) {
        s.line = "failed to get status";
        s.icon = kSystemIconError;
        return s;
    }
    const double volts = pData->GetChannel(CPowerMonitorData::InputPowerVoltage).last;
    // Has to come before the limits: a NaN compares false with both and would end up as a normal
    // voltage. The limits themselves still count as normal, so with a low limit of 10 V, 10.0
    // passes while 9.96 is shown as "(low): 10.0 V" after rounding.
    if (!std::isfinite(volts)) {
        s.line = "Input Voltage: ---";
        s.icon = kSystemIconWarning;
    } else if (volts < pData->GetLowInputVoltageLimit()) {
        s.line.Format("Input Voltage(low): %0.1f V", volts);
        s.icon = kSystemIconWarning;
    } else if (volts > pData->GetHighInputVoltageLimit()) {
        s.line.Format("Input Voltage(high): %0.1f V", volts);
        s.icon = kSystemIconWarning;
    } else {
        s.line.Format("Input Voltage: %0.1f V", volts);
    }
    return s;
}

CString CommunicationStateText(BOOL bRead, LONG lState) {
    if (!bRead) return "Error: Failed to get status";
    switch (lState) {
    case 0: return "Communication Inactive";
    case 1: return "Communication Receiving";
    case 2: return "Communication Transmitting";
    case 3: return "Communication Tranceiving";
    default: return "Error: Communication Unknown";
    }
}

StatusLine MemoryStatusLine(const CSDDriveData* pData) {
    StatusLine s;
    if (pData == nullptr) {
        s.line = "faile to get status";
        s.icon = kSystemIconError;
        return s;
    }
    // The verdict comes from the space above the reserve, but the number shown is the total free
    // space. With a limit of 500, 501 is normal and 500 is low; the subtraction is done in
    // LONGLONG so that it cannot overflow a LONG.
    const LONG above = pData->GetAvailableAboveReserve();
    const int totalFree = static_cast<int>(NotNegative(pData->GetFree()));
    if (above == 0) {
        s.line = "memory is full";
        s.icon = kSystemIconError;
    } else if (static_cast<LONGLONG>(above) - pData->GetLimit() > 0) {
        s.line.Format("Available memory %d kB", totalFree);
    } else {
        s.line.Format("Available memory(low) %d kB", totalFree);
        s.icon = kSystemIconWarning;
    }
    return s;
}

CString KilobytesText(LONG kb) {
    CString text;
    text.Format("%d kB", static_cast<int>(NotNegative(kb)));
    return text;
}

CString TemperatureText(BOOL bRead, double celsius) {
    return bRead ? FormatFinite("%0.1f DegC", celsius) : CString(kNotFinite);
}

CString RunHoursText(BOOL bRead, DWORD minutes) {
    if (!bRead) return kNotFinite;
    CString text;
    // Whole hours, rounded down: 119 minutes give "1 hours" and 59 give "0 hours".
    text.Format("%d hours", static_cast<int>(minutes / 60));
    return text;
}

CString ConnectionStateText(LONG state) {
    switch (state) {
    case 0: return "Disabled";
    case 1: return "Closed";
    case 2: return "Open";
    case 3: return "Connected";
    default: return "Unknown";
    }
}

CString ConnectionNameText(const CString& name, LONG master) {
    return master != 0 ? name + "(Master)" : name;
}

CString KilobytesOfBytesText(double bytes) {
    return FormatFinite("%.03f kB", bytes / 1024.0);
}

CString PowerChannelLine(const char* valueFormat, float last, float minimum, float maximum, float average) {
    // Each value is formatted by itself, so one NaN turns only its own part into "---".
    return "Last: " + FormatFinite(valueFormat, last) + ", Min: " + FormatFinite(valueFormat, minimum) +
           ", Max: " + FormatFinite(valueFormat, maximum) + ", Avg: " + FormatFinite(valueFormat, average);
}

CString PowerStatisticsLine(LONG samples, float coreActive) {
    CString text;
    text.Format("Number of samples: %d, Core Active ", static_cast<int>(samples));
    return text + FormatFinite("%0.1f %%", coreActive);
}

StorageCardTexts StorageCardStatus(const CSDDriveData* pData) {
    StorageCardTexts t;
    if (pData == nullptr) {
        t.totalLabel = "Error";
        return t;
    }
    if (pData->GetValid() == 0) {
        t.totalLabel = "Not Present";
        return t;
    }
    const double total = NotNegative(pData->GetTotal());
    t.totalLabel = "Total:";
    t.totalValue.Format("%0.1f MB", total / 1024.0);
    const LONG above = pData->GetAvailableAboveReserve();
    if (above > 0) {
        t.availableLabel = static_cast<LONGLONG>(above) - pData->GetLimit() < 1 ? "Available(low):" : "Available:";
        // A total of 0 (a card that reports nothing) gives 0.0 per cent, not a division by zero.
        const double free = NotNegative(pData->GetAvailable());
        const double percent = total > 0 ? free * 100.0 / total : 0.0;
        // The megabytes count the space above the reserve, the percentage GetAvailable against the
        // total: with 1024000 above, 1536000 available and a total of 2048000 the text is "1000.0
        // MB (75.0%)".
        t.availableValue.Format("%0.1f MB (%0.1f%%)", above / 1024.0, percent);
    } else {
        t.availableLabel = "Available:";
        t.availableValue = "Full";
    }
    return t;
}

StorageRecordTexts StorageRecordSums(LONG lSessions, LONGLONG stored, LONGLONG pending, LONGLONG lost) {
    StorageRecordTexts t;
    // Without sessions, or with no sum above 0, bShown stays FALSE and both texts stay empty. One
    // positive sum is enough: stored 0, pending 0 and lost 3 show as "0" and "3", and 120 stored
    // with 5 pending gives "120 (5 pending)".
    if (lSessions <= 0 || (stored <= 0 && pending <= 0 && lost <= 0)) return t;
    t.bShown = TRUE;
    if (pending <= 0)
        t.storedValue.Format("%lld", stored);
    else
        t.storedValue.Format("%lld (%lld pending)", stored, pending);
    t.lostValue.Format("%lld", lost);
    return t;
}
