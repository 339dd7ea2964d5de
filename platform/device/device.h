// The device's folder and its volumes.
//
// The device folder stands for the board's file system: it holds the volumes "SD Card", "S-Flash",
// "S8F" (the second flash drive) and the system folder "Windows", and, in hidden folders, the
// platform's own shared state (clock offset, events, registry) and the simulated board's state. It
// is $KELPSTREAM_DEVICE when set, else the default folder of the build (the "device" folder of the
// working tree).
#pragma once

#include <string>

#include "platform/types/cstring.h"

namespace platform {

std::string DeviceFolder();
// Switches this process (and the programs it starts, through the environment) to another device
// folder; tests use a temporary one. Creates the folder and its volumes.
void SetDeviceFolder(const std::string& folder);
// Creates the volumes "SD Card", "S-Flash", "S8F", "Windows" and the hidden state folders when missing.
void EnsureDeviceFolder();
// Hidden folders inside the device folder.
std::string PlatformStateFolder();  // <device>/.platform
std::string BoardStateFolder();     // <device>/.board
// Changes each time SetDeviceFolder switches the folder; lets caches of per-folder state reload.
unsigned DeviceFolderGeneration();

// Translates a device path ("\SD Card\Logs\x.txt", "SD CARD\StartupConfig.txt", "\windows\a.exe")
// into a host path below the device folder: backslashes become slashes and each existing name is
// matched without regard to case, as the board's file system does. Names that do not exist yet are
// kept as given. ".." never leaves the device folder.
std::string DevicePathToHost(const CString& devicePath);

// The host path folder/name when accept() takes it, else the first entry of folder whose name
// equals name without regard to ASCII case and that accept() takes; "" when there is none.
std::string FindEntryNoCase(const std::string& folder, const std::string& name,
                            bool (*accept)(const std::string& path));

}  // namespace platform

// The device clock: the host's UTC plus an offset kept in the device folder and shared by all of
// its processes. Setting the time changes the offset, never the host's clock.
void GetSystemTime(SYSTEMTIME* lpSystemTime);
BOOL SetSystemTime(const SYSTEMTIME* lpSystemTime);
// The board keeps UTC as its local time.
void GetLocalTime(SYSTEMTIME* lpSystemTime);
// Milliseconds since an arbitrary start (CLOCK_MONOTONIC), 32 bits: wraps after 49.7 days.
DWORD GetTickCount();
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);
void GetSystemTimeAsFileTime(FILETIME* lpFileTime);
void Sleep(DWORD dwMilliseconds);

namespace platform {
// Device-clock helpers: milliseconds since 1970-01-01 UTC of the device clock, and conversions.
long long DeviceNowMs();
// The folder part of a host path ("." for a bare name, "/" for a name in the root).
std::string HostDirName(const std::string& path);
// The canonical absolute form of an existing host path; "" when it cannot be resolved.
std::string HostRealPath(const std::string& path);
// The host's own UTC clock in milliseconds since 1970-01-01 (without the device clock's offset).
long long HostNowMs();
// 1970-01-01 as a FILETIME count (100 ns units since 1601-01-01).
constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;
long long SystemTimeToUnixMs(const SYSTEMTIME& st);  // no range check beyond the calendar
void UnixMsToSystemTime(long long ms, SYSTEMTIME* st);
// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian, any year).
long long DaysFromCivil(long long year, unsigned month, unsigned day);
void CivilFromDays(long long days, long long* year, unsigned* month, unsigned* day);
}  // namespace platform
