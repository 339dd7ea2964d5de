/*
 * Turns measured values, sensor data and codes into display text, and holds the tick and interval
 * arithmetic of the monitor. The functions share no changing state, only constant tables, so they
 * can be called in any order. The strictest path is that of a measured value: FormatVariant picks
 * the conversion by variant type and lets a parameter's own format reach FormatChecked only after
 * FormatIsSafeFor has accepted it. Text is cut by UTF-8 characters rather than bytes, and times
 * are differences of a wrapping 32-bit counter.
 */
#include "tools/probeview/MonitorTexts.h"

#include <cstdarg>
#include <cstring>

#include "xmlmodel/XmlDataParameters.h"

namespace probeview {

namespace texts {

// A format that FormatIsSafeFor accepted, with its one argument (printf semantics, C locale).
CString FormatChecked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    return text;
}

// The number of characters of a UTF-8 text (continuation bytes not counted).
int CharacterCount(const CString& text) {
    // Continuation bytes have the top bits 10. "é" is C3 A9: C3 is counted, A9 is not, which gives
    // one character.
    int count = 0;
    for (int i = 0; i < text.GetLength(); ++i)
        if ((static_cast<unsigned char>(text.GetAt(i)) & 0xC0) != 0x80) ++count;
    return count;
}

// The first n characters of a UTF-8 text.
CString FirstCharacters(const CString& text, int n) {
    int seen = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        if ((static_cast<unsigned char>(text.GetAt(i)) & 0xC0) != 0x80) {
            // The cut falls on the first byte of character n + 1, so no multi-byte character is
            // split; a text of n characters or fewer comes back whole.
            if (seen == n) return text.Left(i);
            ++seen;
        }
    }
    return text;
}

struct CodeText {
    LONG code;
    const char* text;
};

// Searched by code and not by position, so gaps between the codes do no harm.
const CodeText kResultTexts[] = {
    {0, "OK"},
    {-1, "Unknown error"},
    {-2, "Null argument"},
    {-3, "Not implemented"},
    {-4, "Obsolete"},
    {-5, "Busy"},
    {-6, "VARClass error"},
    {-7, "Com create failed"},
    {-8, "Com call error"},
    {-9, "Reinit not allowed"},
    {-10, "Comport error"},
    {-66, "SensorManager is waiting for data"},
    {-106, "Oxbel post command failed"},
    {-107, "Oxbel invoke command failed"},
    {-108, "Oxbel get sensorlist failed"},
    {-109, "Oxbel get data xml failed"},
    {-114, "Oxbel parse xml failed"},
    {-115, "Oxbel get minimum processing time failed"},
    {-116, "Oxbel get xml failed"},
};

// Indexed directly by the posted error code, so the order must match the codes the worker sends.
const char* const kManagerErrorTexts[] = {"Request measurement failed", "GetMeasuredSensorAsync failed",
                                          "WaitForMeasuredSensor failed", "CancelMeasurements failed"};

}  // namespace texts

std::vector<IntervalChoice> IntervalChoices(LONG processingTimeMs) {
    std::vector<IntervalChoice> choices;
    // Values below 1000 only step upwards and give no entry. From 0 the list runs 1 s to 60 s,
    // then 65 s to 120 s, 72 entries in all; a processing time above 120000 gives an empty list.
    for (LONG v = processingTimeMs < 0 ? 0 : processingTimeMs; v <= 120000;) {
        if (v >= 1000) {
            const LONG seconds = v / 1000;
            CString text;
            text.Format("%d s", static_cast<int>(seconds));
            // Built from the truncated seconds, so the milliseconds agree with the label.
            choices.push_back({text, static_cast<DWORD>(seconds) * 1000u});
            v += v >= 60000 ? 5000 : 1000;
        } else {
            v += 500;
        }
    }
    return choices;
}

CString ShortDescription(const CString& descr) {
    // The result has at most 20 characters: 19 stay as they are, while 20 or more become 18 and
    // two dots.
    if (texts::CharacterCount(descr) < 20) return descr;
    return texts::FirstCharacters(descr, 18) + "..";
}

CString SensorInfoText(const CXmlSensorInfo& sensor) {
    CString text;
    // The pointer into the temporary from ShortDescription stays valid because the temporary lives
    // until the whole call is done.
    text.Format(
        "Node Description: %s\r\nProduct Name: %s\r\nProduct Number: %s\r\nSerial Number: %s\r\n"
        "Number Of Parameters: %d\r\nProcessing Time: %d ms",
        ShortDescription(sensor.GetDescr()).GetString(), sensor.GetProdName().GetString(),
        sensor.GetProdNo().GetString(), sensor.GetSerialNo().GetString(), sensor.GetParameters().GetParameterCount(),
        static_cast<int>(sensor.GetProcessingTime()));
    return text;
}

// From 0xFFFFFF00 to 0x00000100 this gives 512. A span of 2^32 ms (about 49.7 days) or more loses
// its whole turns.
DWORD TickElapsed(DWORD start, DWORD now) {
    // Unsigned arithmetic: past the wrap, now - start is still the time that went by.
    return static_cast<DWORD>(now - start);
}

LONG RemainingMs(LONG duration, DWORD start, DWORD now) {
    // Computed in 64 bits because the elapsed time can exceed a LONG. A duration of 1000 with 1400
    // elapsed gives -400; results below the LONG range are held at INT32_MIN.
    const long long remaining = static_cast<long long>(duration) - static_cast<long long>(TickElapsed(start, now));
    return remaining < INT32_MIN ? INT32_MIN : static_cast<LONG>(remaining);
}

int RowIconForStatus(BYTE status) {
    if (status == 0) return kRowIconValid;
    if (status >= 81 && status <= 85) return kRowIconWarning;
    return kRowIconError;
}

// Guards a printf call with a single argument, where a second or mismatched conversion would be
// undefined behaviour. "%5.1f %%" passes for a real; "%d%d" fails on the count, and "%*d" fails
// because "*" is taken as the conversion.
bool FormatIsSafeFor(const CString& format, FormatKind kind) {
    const char* p = format.GetString();
    int conversions = 0;
    while (*p != '\0') {
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        // Width and precision of at most two digits each: the text stays short.
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
            if (++digits > 2) return false;
        if (*p == '.') {
            ++p;
            for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
                if (++digits > 2) return false;
        }
        // For reals "l" changes nothing in printf. For integers it would announce a long where an
        // int is passed, so there it is left to fail as a conversion.
        if (kind == FormatKind::Real && *p == 'l') ++p;
        const char conversion = *p;
        // Needed before strchr, which also finds the terminating zero: a format ending in "%"
        // would otherwise be accepted and p would run past the end.
        if (conversion == '\0') return false;
        ++p;
        const char* allowed = kind == FormatKind::Integer ? "diuoxX" : "fFeEgGaA";
        if (std::strchr(allowed, conversion) == nullptr) return false;
        ++conversions;
    }
    // An empty format or one of plain text has no conversion and is refused, so the caller's
    // fallback shows the number.
    return conversions == 1;
}

CString FormatVariant(const VARIANT& value, const CString& format) {
    // VT_ARRAY is a flag on top of the element type, so no case of the switch would match an
    // array.
    if ((value.vt & VT_ARRAY) != 0) return "Array";
    const auto integer = [&format](int n) {
        return texts::FormatChecked(FormatIsSafeFor(format, FormatKind::Integer) ? format.GetString() : "%i", n);
    };
    const auto real = [&format](double d, const char* fallback) {
        return texts::FormatChecked(FormatIsSafeFor(format, FormatKind::Real) ? format.GetString() : fallback, d);
    };
    switch (value.vt) {
    case VT_I2: return integer(value.iVal);
    case VT_I4: return integer(static_cast<int>(value.lVal));
    case VT_UI1: return integer(value.bVal);
    // The fallbacks differ by type: without a usable format, 1.5 shows as "1.500000" here and as
    // "1.5" for VT_R8.
    case VT_R4: return real(static_cast<double>(value.fltVal), "%f");
    case VT_R8: return real(value.dblVal, "%g");
    case VT_BSTR: return BSTRToCString(value.bstrVal);
    case VT_BOOL: return value.boolVal != 0 ? "True" : "False";
    default: return "Invalid vt";
    }
}

CString TimingText(DWORD intervalMs, DWORD comTimeMs) {
    CString text;
    text.Format("Interval: %d ms, Com.Time: %d ms", static_cast<int>(intervalMs), static_cast<int>(comTimeMs));
    return text;
}

CString ManagerErrorText(WPARAM code) {
    // WPARAM is unsigned, so the one upper bound covers every code outside the table.
    return code < std::size(texts::kManagerErrorTexts) ? CString(texts::kManagerErrorTexts[code]) : CString("Unknown Error");
}

CString MonitorResultCodeText(LONG code) {
    CString text;
    text.Format("code %d: ", static_cast<int>(code));
    // The number is put in front either way: -5 gives "code -5: Busy", and an unlisted code such
    // as -11 keeps its number before the fallback text.
    for (const texts::CodeText& row : texts::kResultTexts)
        if (row.code == code) return text + row.text;
    return text + "Unreconized code";
}

CString GroupsSetupText(const CRecorderSetup& setup) {
    CString text;
    for (int g = 0; g < setup.GetCount(); ++g) {
        const CRecorderGroupSetup* group = setup.GetAt(g);
        // Empty slots are skipped. A group A with sensors S1 and S2 gives "A", then S1 and S2
        // after tabs, each line ending in CR LF.
        if (group == nullptr) continue;
        text += group->GetName() + "\r\n";
        for (int s = 0; s < group->GetNoOfSensors(); ++s) text += "\t" + group->GetSensorID(s) + "\r\n";
    }
    return text;
}

}  // namespace probeview
