/*
 * Looks up and changes named values in a text file that is parsed afresh on each call, with no
 * cached copy. ReadLines serves both directions: lookups scan its pairs, while SetDeviceSetting
 * rebuilds the whole text from them and replaces the file. Lines that are not settings travel
 * along under an empty name and so survive a rewrite.
 */
#include "platform/device/settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/device/device.h"
#include "platform/files/files.h"

namespace platform {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// The file's lines as (name, value) pairs, comments and blank lines kept as ("", line).
std::vector<std::pair<std::string, std::string>> ReadLines() {
    std::vector<std::pair<std::string, std::string>> lines;
    std::ifstream in(DeviceSettingsFile(), std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        const std::string t = Trim(line);
        const size_t eq = t.find('=');
        // A line without '=' or with nothing before it, such as "=x", is kept untrimmed too.
        if (t.empty() || t[0] == '#' || eq == std::string::npos || Trim(t.substr(0, eq)).empty()) {
            lines.emplace_back("", line);
        } else {
            // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c".
            lines.emplace_back(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
        }
    }
    return lines;
}

// Writers of one process take turns; writers of several processes each replace the whole file.
std::mutex g_writeLock;

}  // namespace

std::string DeviceSettingsFile() { return DeviceFolder() + "/.settings"; }

std::string DeviceSetting(const std::string& name, const std::string& def) {
    std::string value = def;
    // There is no early exit, so the last line wins; "Name=" yields an empty value, not def.
    for (const auto& [n, v] : ReadLines()) {
        if (!n.empty() && n == name) value = v;
    }
    return value;
}

long long DeviceSettingNumber(const std::string& name, long long def, long long minValue,
                              long long maxValue) {
    const std::string text = DeviceSetting(name);
    if (text.empty()) return def;
    // strtoll reports overflow through errno, and a success leaves an older error in place.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return def;
    if (v < minValue || v > maxValue) return def;
    return v;
}

bool SetDeviceSetting(const std::string& name, const std::string& value) {
    const std::string n = Trim(name);
    if (n.empty() || n[0] == '#' || n.find_first_of("=\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
        return false;
    }
    // Held from reading to replacing, or two threads could each drop the other's change.
    std::lock_guard<std::mutex> g(g_writeLock);
    std::ostringstream out;
    bool written = false;
    for (const auto& [key, v] : ReadLines()) {
        if (key.empty()) {
            out << v << '\n';
        } else if (key == n) {
            // The first line of the name takes the new value in its place; later duplicates are
            // dropped.
            if (!written && !value.empty()) out << n << '=' << value << '\n';
            written = true;
        } else {
            out << key << '=' << v << '\n';
        }
    }
    if (!written && !value.empty()) out << n << '=' << value << '\n';
    const std::string text = out.str();
    return WriteFileAtomically(CString("\\.settings"), text.data(), text.size()) != FALSE;
}

}  // namespace platform
