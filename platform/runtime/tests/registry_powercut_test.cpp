// The registry file through every power cut of a run of changes: each state reads, and no value
// whose change had been reported done is lost.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/runtime/registry.h"
#include "platform/testsupport/PowerCutTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace registry_powercut_test {

const char* const kKey = "Software\\Kelp\\PowerCut";

LONG SetText(const char* name, const std::string& text) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return rc;
}

// The value's text; "(none)" when the key or value is missing, "(error <n>)" when reading failed.
std::string GetText(const char* name) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return "(none)";
    if (rc != ERROR_SUCCESS) return "(error " + std::to_string(rc) + ")";
    char buffer[256] = {};
    DWORD type = 0, size = sizeof buffer;
    rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) return "(none)";
    if (rc != ERROR_SUCCESS) return "(error " + std::to_string(rc) + ")";
    return buffer;
}

TEST(RegistryPowerCut, EveryStateReadsAndKeepsEveryChangeReportedDone) {
    platform::ScopedDeviceFolder folder{"kelp-regcut"};
    ASSERT_EQ(SetText("Before", "there"), ERROR_SUCCESS);
    // The changes in order: (value, text). A value set twice must show its later text once the
    // later change was reported done, and never go back to "(none)" once set.
    const std::vector<std::pair<const char*, std::string>> changes = {
        {"A", "first"}, {"B", "second"}, {"A", "third"}, {"C", std::string(200, 'c')}};

    platform::PowerCutRecorder recorder(platform::PlatformStateFolder());
    kelptest::Acknowledgements done(recorder);
    for (const auto& [name, text] : changes) {
        ASSERT_EQ(SetText(name, text), ERROR_SUCCESS);
        done.Note();
    }

    using Values = std::vector<std::string>;  // Before, A, B, C
    const size_t checked = kelptest::CheckEveryPowerCut<Values>(
        recorder, platform::PlatformStateFolder(), done,
        [] { return Values{GetText("Before"), GetText("A"), GetText("B"), GetText("C")}; },
        [&](const Values& got, size_t acknowledged) -> testing::AssertionResult {
            if (got[0] != "there") return testing::AssertionFailure() << "the value set before the run: " << got[0];
            // What each value may hold: its text from the last change reported done (or "(none)"
            // before its first), or the text of a later change.
            const char* names[] = {"A", "B", "C"};
            for (int v = 0; v < 3; ++v) {
                std::vector<std::string> allowed;
                std::string last = "(none)";
                for (size_t i = 0; i < changes.size(); ++i) {
                    if (changes[i].first != std::string(names[v])) continue;
                    if (i < acknowledged) last = changes[i].second;
                    else allowed.push_back(changes[i].second);
                }
                allowed.push_back(last);
                if (std::find(allowed.begin(), allowed.end(), got[v + 1]) == allowed.end())
                    return testing::AssertionFailure() << names[v] << " is " << got[v + 1] << " after " << acknowledged
                                                       << " changes reported done";
            }
            return testing::AssertionSuccess();
        });
    EXPECT_GT(checked, changes.size());
}

}  // namespace registry_powercut_test
