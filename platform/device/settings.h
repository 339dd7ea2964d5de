// The device's settings: values the board's image fixes and this stand-in lets the installation
// choose (which tty serves "COM3:", how long a call to another process may take, ...).
//
// They live in <device>/.settings, one "Name=Value" a line; blank lines and lines starting with '#'
// are ignored, blanks around the name and the value are dropped, and the last line of a name wins.
// The file is read on every lookup, so a change reaches running processes; a missing or unreadable
// file means every setting has its default.
#pragma once

#include <string>

namespace platform {

// The host path of the settings file.
std::string DeviceSettingsFile();

// The value of a setting, or `def` when the setting is not there.
std::string DeviceSetting(const std::string& name, const std::string& def = "");
// A whole decimal number in [minValue, maxValue]; `def` when the setting is missing, is not such a
// number or lies outside the range.
long long DeviceSettingNumber(const std::string& name, long long def, long long minValue,
                              long long maxValue);

// Sets (or, with an empty value, removes) a setting; the file is replaced atomically. Names are
// non-empty and hold neither '=' nor a line break, values no line break. False on a refused name
// or value or a failed write.
bool SetDeviceSetting(const std::string& name, const std::string& value);

}  // namespace platform
