// What the host program tests, their fake time-manager component and their second client share.
#pragma once

#include "platform/runtime/com.h"

// The fake component registers itself under the time-manager host's in-process ProgID.
inline constexpr const char* kFakeTimeManagerLibrary = "\\Windows\\hoststest_timemanager.dll";
inline constexpr const char* kTimeManagerInprocProgId = "clockkeeper.TimeManager";
inline constexpr CLSID CLSID_FakeTimeManager = platform::GuidLiteral("{683668D5-00AF-4F56-8F9C-0E879D33F6C1}");

// The time-manager host and its class.
inline constexpr const char* kTimeManagerHost = "\\Windows\\clockkeeperd.exe";
inline constexpr const char* kTimeManagerHostProgId = "clockkeeperd.TimeManager";
inline constexpr CLSID CLSID_TimeManagerHost = platform::GuidLiteral("{E5173374-8DF3-418F-A640-3B97778D169D}");

// The second client process.
inline constexpr const char* kHostClient = "\\Windows\\hoststest_client.exe";
// Its exit codes.
enum HostClientExit {
    kClientOk = 0,
    kClientMismatch = 1,   // the component answered, but not what was expected
    kClientNoCreate = 2,   // the local server could not be created
    kClientCallFailed = 3,  // a call failed
    kClientUsage = 4,
};
