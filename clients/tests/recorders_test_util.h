// Shared pieces of the tests of the time-manager, group-recorder, storage-manager and
// sensor-manager wrappers: a fresh device folder with the fake components registered, the fake
// components' script, the error-log lines written by a step, and a table check of the standard call.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "clients/tests/fake_library_util.h"
#include "clients/tests/fakerecorders.h"
#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace recorders_test {

using kelptest::LogLine;
inline std::vector<LogLine> AllLogLines() { return kelptest::LogLines(); }

inline FakeRecordersScript& Script() {
    static FakeRecordersScript* script =
        fake_library::LoadScript<FakeRecordersScript>(kFakeRecordersLibrary, kFakeRecordersScriptSymbol);
    return *script;
}

using fake_library::Garbage;
using fake_library::Packed;

// A fresh device folder (registry and error log) per test, the fake library registered, COM joined.
class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(platform::RegisterComponentLibrary(kFakeRecordersLibrary), S_OK);
        Script().Reset();
    }
    void TearDown() override { CoUninitialize(); }

    // The lines written since the last call.
    std::vector<LogLine> NewLines() {
        std::vector<LogLine> all = AllLogLines();
        std::vector<LogLine> fresh(all.begin() + std::min(m_seen, all.size()), all.end());
        m_seen = all.size();
        return fresh;
    }

    // Expects exactly one new deep-error line with these fields.
    void ExpectOneLine(const char* className, const std::string& method, const std::string& category,
                       const std::string& text) {
        kelptest::ExpectOneDeepError(NewLines(), "unit.dll", className, method, category, text);
    }

    platform::ScopedDeviceFolder m_folder{"kelp-clients"};
    size_t m_seen = 0;
};

// One operation of a wrapper: its method text, the fake's method it must reach, and a call with
// valid arguments.
template <class Client>
struct Op {
    std::string methodText;
    std::string fakeMethod;
    std::function<LONG(Client&)> call;
    // A failing HRESULT is first logged as "<hResultPrefix>%X" under "COM call".
    std::string hResultPrefix = "";
};

// The standard call, operation by operation: 0 and no line; a component code passed through with
// its "COM call" line; a failing HRESULT as -8 whatever the code; -7 without a call before Create.
template <class Client>
void CheckStandardCalls(WrapperTest& t, const char* className, const std::vector<Op<Client>>& ops,
                        std::function<void()> newLinesReset, std::function<std::vector<LogLine>()> newLines) {
    ASSERT_TRUE(GetResultCodeText(-5).Find("Busy") >= 0);
    ASSERT_TRUE(GetResultCodeText(-8).Find("Com call error") >= 0);
    Client created("unit.dll");
    ASSERT_TRUE(created.Create(FALSE, nullptr));
    Client uncreated("unit.dll");
    newLinesReset();
    for (const Op<Client>& op : ops) {
        SCOPED_TRACE(op.methodText);
        struct Step {
            HRESULT hr;
            LONG code;
            LONG expected;
        };
        const Step steps[] = {{S_OK, 0, 0}, {S_OK, -5, -5}, {S_OK, -403, -403}, {E_FAIL, 0, -8}, {E_FAIL, -5, -8},
                              {RPC_E_SERVER_DIED, 0, -8}};
        for (const Step& step : steps) {
            Script().Reset();
            Script().hr = step.hr;
            Script().code = step.code;
            EXPECT_EQ(op.call(created), step.expected);
            EXPECT_EQ(Script().calls, 1);
            EXPECT_EQ(Script().method, op.fakeMethod);
            std::vector<LogLine> lines = newLines();
            if (step.expected == 0) {
                EXPECT_TRUE(lines.empty());
                continue;
            }
            if (!op.hResultPrefix.empty() && step.hr != S_OK) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(step.hr));
                ASSERT_EQ(lines.size(), 2u);
                EXPECT_EQ(lines[0].method, op.methodText);
                EXPECT_EQ(lines[0].category, "COM call");
                EXPECT_EQ(lines[0].text, op.hResultPrefix + hex);
                lines.erase(lines.begin());
            }
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, 0);
            EXPECT_EQ(lines[0].component, "unit.dll");
            EXPECT_EQ(lines[0].className, className);
            EXPECT_EQ(lines[0].method, op.methodText);
            EXPECT_EQ(lines[0].category, "COM call");
            EXPECT_EQ(lines[0].text, std::string(GetResultCodeText(step.expected).GetString()));
        }
        Script().Reset();
        EXPECT_EQ(op.call(uncreated), -7);
        EXPECT_EQ(Script().calls, 0);
        // Before Create the error log is not open yet: at most the -7 line.
        std::vector<LogLine> lines = newLines();
        ASSERT_LE(lines.size(), 1u);
        if (!lines.empty()) {
            EXPECT_EQ(lines[0].method, op.methodText);
            EXPECT_EQ(lines[0].text, std::string(GetResultCodeText(-7).GetString()));
        }
    }
}

// NULL pointer arguments: -2, one "NULL argument" line with the text, no call.
template <class Client>
struct NullCase {
    std::string methodText;
    std::string text;
    std::function<LONG(Client&)> call;
};

}  // namespace recorders_test

// The two checks as fixture steps.
#define KELP_CHECK_STANDARD_CALLS(Client, className, ops)                                              \
    ::recorders_test::CheckStandardCalls<Client>(*this, className, ops, [this] { NewLines(); }, \
                                                 [this] { return NewLines(); })

#define KELP_CHECK_NULL_CASES(Client, className, cases)                               \
    do {                                                                             \
        Client client_("unit.dll");                                                  \
        ASSERT_TRUE(client_.Create(FALSE, nullptr));                                 \
        NewLines();                                                                  \
        for (const auto& c : cases) {                                                \
            SCOPED_TRACE(c.methodText);                                              \
            ::recorders_test::Script().Reset();                                      \
            EXPECT_EQ(c.call(client_), -2);                                          \
            EXPECT_EQ(::recorders_test::Script().calls, 0);                          \
            ExpectOneLine(className, c.methodText, "NULL argument", c.text);         \
        }                                                                            \
    } while (0)
