// The platform's own faults in the common error log.
//
// Lines have the format every writer of the log uses (common/ErrorLog.h): nine tab-separated fields
// ended by CR LF, UTC time with milliseconds, level as three digits, thread id and tick count as
// "0x%08X", then component, class, method signature, category and text. The platform writes them
// through "ERL1:" like any other writer; common/ErrorLog builds its lines with FormatErrorLogLine.
#pragma once

#include <string>

namespace platform {

enum : int { kLogDeepError = 0, kLogWarning = 1 };

// One complete line with its CR LF. A field's trailing CR and LF are dropped and any other tab,
// CR or LF in it becomes a blank, so the line format holds whatever the texts contain.
std::string FormatErrorLogLine(int level, const char* component, const char* className, const char* method,
                               const char* category, const char* text);

// Appends one line of the component "Platform" to the error log. False when it was not stored
// (the log is then the only thing that failed: callers report their fault to their own caller too).
bool LogPlatformFault(int level, const char* className, const char* method, const char* text);

}  // namespace platform
