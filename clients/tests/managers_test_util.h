// Shared pieces of the tests of the component client base and of the configuration-manager and
// layout-manager wrappers: a fresh device folder with the fake managers registered, their script,
// and the error-log lines split into fields.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "clients/tests/fake_library_util.h"
#include "clients/tests/fakemanagers.h"
#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace managers_test {

using kelptest::LogLine;
using kelptest::LogLines;

inline FakeManagersScript& Script() {
    static FakeManagersScript* script =
        fake_library::LoadScript<FakeManagersScript>(kFakeManagersLibrary, "KelpFakeManagersScript");
    return *script;
}

using fake_library::Garbage;
using fake_library::Packed;

// Exactly one deep-error line of the wrapper class (component "Test") with these fields.
inline void ExpectOneWrapperLine(const char* className, const char* method, const char* category,
                                 const std::string& text) {
    kelptest::ExpectOneDeepError(LogLines(), "Test", className, method, category, text);
}

// One answer of the fake manager and what the wrapper makes of it: its result and the text of its
// "COM call" line (NULL: no line).
struct CallOutcome {
    const char* name;
    HRESULT hr;
    LONG code;
    LONG expected;
    const char* text;
};

// The standard call of every operation of a wrapper under every outcome: one call reaches the
// fake's method, the result and the log line are as the outcome says. A case has the wrapper's
// method text, the fake's method name, the call and the object bytes of a good answer.
template <class Client, class Case>
void ExpectStandardCall(Client& client, const char* className, const std::vector<Case>& cases,
                        const std::vector<CallOutcome>& outcomes) {
    for (const Case& c : cases) {
        for (const CallOutcome& o : outcomes) {
            SCOPED_TRACE(std::string(c.method) + " / " + o.name);
            platform::simboard::Reset();
            Script().Reset();
            Script().hr = o.hr;
            Script().code = o.code;
            Script().outBytes = c.answer();
            EXPECT_EQ(c.call(client), o.expected);
            EXPECT_EQ(Script().calls, 1);
            EXPECT_EQ(Script().method, c.fakeMethod);
            if (o.text == nullptr) {
                EXPECT_TRUE(LogLines().empty());
            } else {
                ExpectOneWrapperLine(className, c.method, "COM call", o.text);
            }
        }
    }
}

// A fresh device folder (registry and error log) per test, the fake managers registered, COM joined.
class ManagersFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_EQ(platform::RegisterComponentLibrary(kFakeManagersLibrary), S_OK);
        Script().Reset();
    }

    platform::ScopedDeviceFolder m_folder{"kelp-managers"};
};

}  // namespace managers_test
