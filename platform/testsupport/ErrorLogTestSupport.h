// The lines of the simulated error log split into their nine fields, for tests that check what a
// component logged: time, level, thread, tick count, component, class, method, category, text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/board/simboard.h"

namespace kelptest {

struct LogLine {
    int level = -1;  // 0 deep error, 1 warning, 2 info, 3 debug, 4 error
    std::string component, className, method, category, text;
};

// The line's fields; false when it does not have exactly nine.
inline bool SplitLogLine(const std::string& raw, LogLine* out) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        const size_t tab = raw.find('\t', start);
        f.push_back(raw.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (f.size() != 9 || f[1].empty() || f[1].find_first_not_of("0123456789") != std::string::npos) return false;
    *out = LogLine{std::stoi(f[1]), f[4], f[5], f[6], f[7], f[8]};
    return true;
}

// Every line of the log, oldest first. A line that does not split into nine fields fails the test.
inline std::vector<LogLine> LogLines() {
    std::vector<LogLine> lines;
    for (const std::string& raw : platform::simboard::ErrorLogLines()) {
        LogLine line;
        if (SplitLogLine(raw, &line))
            lines.push_back(line);
        else
            ADD_FAILURE() << "malformed log line: " << raw;
    }
    return lines;
}

// Every line of the log on the test's output (for a test that failed): level, component, method,
// category, text.
inline void PrintLogLines() {
    for (const LogLine& l : LogLines())
        std::printf("LOG %d %s %s %s %s\n", l.level, l.component.c_str(), l.method.c_str(), l.category.c_str(),
                    l.text.c_str());
}

// The lines are exactly one deep-error line with these fields.
inline void ExpectOneDeepError(const std::vector<LogLine>& lines, const std::string& component,
                               const std::string& className, const std::string& method, const std::string& category,
                               const std::string& text) {
    ASSERT_EQ(lines.size(), 1u) << method;
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].component, component);
    EXPECT_EQ(lines[0].className, className);
    EXPECT_EQ(lines[0].method, method);
    EXPECT_EQ(lines[0].category, category);
    EXPECT_EQ(lines[0].text, text);
}

}  // namespace kelptest
