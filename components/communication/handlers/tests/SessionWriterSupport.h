// The tests' access to the independent writer of the session data file layout
// (tests/session_writer.py): writing a file from a scenario and reading back its manifest.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/SystemTime.h"
#include "platform/device/device.h"

namespace session_writer {

struct WrittenRecord {
    LONG number = 0;
    LONG offset = 0;
    LONG length = 0;
    long long timeMs = 0;
    std::string base64;
};

struct Written {
    LONG length = 0;
    std::string xml;
    std::string lookup;
    std::vector<WrittenRecord> records;
};

// Runs the independent writer: scenario is its JSON text.
inline Written WriteFile(const std::string& hostPath, const std::string& scenario) {
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    std::string quoted;
    for (char c : scenario) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command =
        std::string("/usr/bin/python3 '") + KELP_SESSION_WRITER + "' '" + hostPath + "' '" + quoted + "'";
    Written written;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return written;
    }
    std::string output;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::istringstream lines(output);
    std::string kind;
    while (lines >> kind) {
        if (kind == "length") {
            lines >> written.length;
        } else if (kind == "xml") {
            lines >> written.xml;
        } else if (kind == "lookup") {
            lines >> written.lookup;
        } else if (kind == "record") {
            WrittenRecord r;
            lines >> r.number >> r.offset >> r.length >> r.timeMs >> r.base64;
            written.records.push_back(r);
        }
    }
    return written;
}

// Records numbered from first on, the scenario text of each made by extra(i).
template <class Extra>
std::string Records(int count, int first, Extra extra) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += "{\"number\":" + std::to_string(first + i) + ",\"time_ms\":" + std::to_string(1772323200000LL + 1000LL * i) +
                extra(i) + "}";
    }
    return text + "]";
}

inline std::string NoExtra(int) { return ""; }

inline std::string Iso(long long unixMs) {
    SYSTEMTIME st{};
    platform::UnixMsToSystemTime(unixMs, &st);
    return CSystemTime(st).FormatISO8601(TRUE).GetString();
}

}  // namespace session_writer
