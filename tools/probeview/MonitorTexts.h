// The sensor monitor's texts and small rules, kept apart from its windows so that each is checked
// on its own: the start dialog's texts and interval choices, the tick arithmetic of the worker,
// the row icons by status, the value texts, and the texts of the result and error codes.
#pragma once

#include <vector>

#include "common/RecorderObjects.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/winmsg.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace probeview {

// One entry of the start dialog's interval list.
struct IntervalChoice {
    CString text;
    DWORD ms;
};

// From the sensor's processing time up to 120 s: whole seconds in 1 s steps below 60 s, 5 s steps
// from there (a negative processing time counts as 0).
std::vector<IntervalChoice> IntervalChoices(LONG processingTimeMs);

// A description of 20 characters or more is cut to its first 18 and "..".
CString ShortDescription(const CString& descr);
// The start dialog's sensor information.
CString SensorInfoText(const CXmlSensorInfo& sensor);

// Milliseconds from start to now on the 32-bit tick counter, also across its wrap.
DWORD TickElapsed(DWORD start, DWORD now);
// duration less the time from start to now (negative once it has passed).
LONG RemainingMs(LONG duration, DWORD start, DWORD now);

// The parameter row's icon for a value's status: 3 valid (0), 2 warning (81 to 85), 0 error.
// Rows without a value keep kRowIconNoValue.
constexpr int kRowIconError = 0;
constexpr int kRowIconNoValue = 1;
constexpr int kRowIconWarning = 2;
constexpr int kRowIconValid = 3;
int RowIconForStatus(BYTE status);

// The text of a measured value: "Array" for any array, "True"/"False" for a boolean, a BSTR as it
// stands, numbers with the parameter's format when it is a safe one (FormatIsSafeFor) else with
// "%i", "%f" or "%g"; "Invalid vt" for other types.
CString FormatVariant(const VARIANT& value, const CString& format);
// The kinds of value a format is checked for.
enum class FormatKind { Integer, Real };
// A parameter's format is used only when it holds exactly one conversion of the value's kind
// (d i u o x X for integers; f F e E g G a A for reals), with flags, a width and a precision of
// at most two digits each (never "*"), no length modifier but "l" for reals, and "%%" anywhere.
bool FormatIsSafeFor(const CString& format, FormatKind kind);

// The monitor's status line while it runs.
CString TimingText(DWORD intervalMs, DWORD comTimeMs);
// The status text of a sensor-manager error code posted by the worker (0 to 3).
CString ManagerErrorText(WPARAM code);
// "code %d: " and the text of a result code of the sensor manager's calls.
CString MonitorResultCodeText(LONG code);
// The recording-group setup as the Test button shows it: each group's name, then its sensor IDs
// each on a line of its own after a tab.
CString GroupsSetupText(const CRecorderSetup& setup);

}  // namespace probeview
