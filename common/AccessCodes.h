// The passwords that open the logger's remote access: the level-3 password, the configuration-ID
// bypass word and the per-instrument level-4 code; and the code that opens the diagnostics menu's
// factory entries. They are device settings, read here and nowhere else, so the control handler and
// the ASCII command handler compare against the same values. None of them is ever written to a log
// line or echoed in an answer.
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Device setting names and factory values.
constexpr const char* kLevel3PasswordSetting = "RemoteLevel3Password";
constexpr const char* kBypassWordSetting = "RemoteBypassWord";
constexpr const char* kLevel4PasswordSetting = "RemoteLevel4Password";
constexpr const char* kDefaultLevel3Password = "7394";
constexpr const char* kDefaultBypassWord = "MORTUVLANQ";
constexpr const char* kDiagnosticsCodeSetting = "DiagnosticsAccessCode";
constexpr const char* kDefaultDiagnosticsCode = "pifo";

// The level-3 password: the setting when it is there, else "7394".
CString GetLevel3Password();
// The configuration-ID bypass word: the setting when it is there (a line "RemoteBypassWord=" with
// an empty value disables the bypass), else "MORTUVLANQ".
CString GetBypassWord();
// TRUE when text is the bypass word and the bypass is enabled (never for an empty text).
BOOL IsBypassWord(const CString& text);

// The instrument's own level-4 code: four decimal digits made from the product number text and
// the serial number (read as a decimal number and kept to its low 16 bits). Whoever has to give
// the level-4 password uses the same routine.
CString MakeLevel4Code(const CString& productNumber, const CString& serialNumber);
// The level-4 password: the setting when it is there, else MakeLevel4Code of the instrument.
CString GetLevel4Password(const CString& productNumber, const CString& serialNumber);

// The diagnostics menu's access code: the setting when it is there (a line "DiagnosticsAccessCode="
// with an empty value makes the empty text the code), else "pifo".
CString GetDiagnosticsAccessCode();
// TRUE when typed is the diagnostics menu's access code exactly (case-sensitive, whole text). The
// comparison looks at every character of the longer of the two texts whatever it finds, so the time
// it takes tells nothing about how much of a wrong code was right.
BOOL IsDiagnosticsAccessCode(const CString& typed);
