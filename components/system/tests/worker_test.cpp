// The system manager's worker in process, its service interval driven on by moving the device
// clock from the test: the RTC trim (the two settings either side of 32768, a setting already in
// force left alone, its debug and error texts), the operating-time counter (whole minutes, the
// part below a minute carried), the recorder-hang check (the group recorder's stand-in answering the
// status the test left, or failing), the watchdog switched on and off by its setting, and the debug
// log file with its size limit. The configuration manager's stand-in answers the platform node
// built here, with sleep off so that every interval runs; nothing else is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/RecorderObjects.h"
#include "common/ResultCodes.h"
#include "common/SystemTime.h"
#include "components/system/SystemManagerImplement.h"
#include "components/system/tests/PlatformNodeSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/board/notify.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace worker_test {

namespace sb = platform::simboard;
using kelptest::WaitUntil;

// The board's control codes the worker uses.
constexpr DWORD kGetRtcTrim = 0x42011, kSetRtcTrim = 0x42015, kGetExtRtc = 0x420C1;
constexpr DWORD kSetOperatingTime = 0x420CD, kGetOperatingTime = 0x420D1;
constexpr DWORD kEnableWatchdog = 0x42025, kSetWatchdogTime = 0x42029;
constexpr const char* kClass = "CSystemManagerImplement";

// The recorded calls of one control code of "KIP1:", each with its first input word (0 without one).
std::vector<DWORD> KipCalls(DWORD code) {
    std::vector<DWORD> words;
    for (const sb::Call& c : sb::RecordedCalls("KIP1"))
        if (c.code == code) {
            DWORD word = 0;
            for (size_t i = 0; i < c.input.size() && i < 4; ++i) word |= static_cast<DWORD>(c.input[i]) << (8 * i);
            words.push_back(word);
        }
    return words;
}

// One entry of the debug log: its time stamp and its text (what follows the stamp's tab).
struct DebugEntry {
    std::string stamp;
    std::string text;
};

// The entries of a debug log file; a file that does not begin with a time stamp gives one entry
// with an empty stamp holding what comes before the first stamp.
std::vector<DebugEntry> DebugEntries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    static const std::regex kStamp(R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)\t)");
    std::vector<DebugEntry> entries;
    size_t textFrom = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kStamp); it != std::sregex_iterator(); ++it) {
        const size_t at = static_cast<size_t>(it->position());
        if (entries.empty() && at != 0) entries.push_back({"", text.substr(0, at)});
        if (!entries.empty()) entries.back().text = text.substr(textFrom, at - textFrom);
        entries.push_back({(*it)[1].str(), ""});
        textFrom = at + static_cast<size_t>(it->length());
    }
    if (!entries.empty()) {
        entries.back().text = text.substr(textFrom);
    } else if (!text.empty()) {
        entries.push_back({"", text});
    }
    return entries;
}

std::vector<std::string> Texts(const std::vector<DebugEntry>& entries) {
    std::vector<std::string> texts;
    for (const DebugEntry& e : entries) texts.push_back(e.text);
    return texts;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\kelptest_guistandins.dll"},
                                                        {"\\Windows\\cyclerund.exe", "\\Windows\\setupkeeperd.exe"}));
        // Held open, as the components that set them hold them, so a set before the worker has
        // opened them is not lost.
        m_hTimer = CreateEvent(nullptr, FALSE, FALSE, "__TimerEvent__");
        m_hConfigChanged = CreateEvent(nullptr, FALSE, FALSE, "__EvSMConfigChanged__");
        ASSERT_NE(m_hTimer, nullptr);
        ASSERT_NE(m_hConfigChanged, nullptr);
        ASSERT_NO_FATAL_FAILURE(SetNode({}));
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const kelptest::LogLine& l : kelptest::LogLines())
                std::printf("log %d %s %s %s: %s\n", l.level, l.className.c_str(), l.method.c_str(), l.category.c_str(),
                            l.text.c_str());
            for (const DebugEntry& e : DebugEntries(DebugLogPath()))
                std::printf("debug %s %s\n", e.stamp.c_str(), e.text.c_str());
        }
        m_sm.reset();
        CloseHandle(m_hTimer);
        CloseHandle(m_hConfigChanged);
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }

    // The platform node the configuration manager's stand-in answers from now on: every setting at
    // its default but sleep (a board asleep runs no service interval), with the changes.
    static void SetNode(const std::vector<std::pair<std::string, std::string>>& changes) {
        std::vector<std::pair<std::string, std::string>> all = {{"Enable Sleep", "false"}};
        all.insert(all.end(), changes.begin(), changes.end());
        CXmlNodeConfig node;
        platformnode::Build(node, platformnode::With(platformnode::Defaults(), all));
        ASSERT_TRUE(scripted::SetObjectAnswer("ConfigManager", "GetNodeConfigObject", node));
    }
    // A new system manager, initialised (without a layout manager its instrument has no ID).
    void Start() {
        m_sm.reset();
        m_sm = std::make_unique<CSystemManagerImplement>();
        EXPECT_EQ(m_sm->Init(), RESULT_COM_CALL_ERROR);
    }
    // The configuration manager tells of a change: waits until the worker has read the node again
    // and a service interval has run whole after it.
    void Refresh() {
        const long long asked = scripted::Calls("ConfigManager", "GetNodeConfigObject");
        ASSERT_TRUE(SetEvent(m_hConfigChanged));
        ASSERT_TRUE(WaitUntil([&] { return scripted::Calls("ConfigManager", "GetNodeConfigObject") > asked; }));
        ASSERT_TRUE(Intervals(2));
    }
    // Waits until n more service intervals have begun: every interval before the last ran whole.
    bool Intervals(unsigned long n) {
        const unsigned long from = m_sm->ServiceIntervals();
        return WaitUntil([&] { return m_sm->ServiceIntervals() >= from + n; }, 30000);
    }
    // Moves the device clock on (or back): the times the worker keeps fall due by it.
    static void MoveClock(LONGLONG ms) {
        SYSTEMTIME st{};
        platform::UnixMsToSystemTime(platform::DeviceNowMs() + ms, &st);
        ASSERT_TRUE(SetSystemTime(&st));
    }
    // The system manager's error-log lines after the first `from` lines of the log.
    static std::vector<kelptest::LogLine> LinesAfter(size_t from) {
        std::vector<kelptest::LogLine> lines;
        const std::vector<kelptest::LogLine> all = kelptest::LogLines();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].className == kClass) lines.push_back(all[i]);
        return lines;
    }
    static std::string DebugLogPath() {
        return platform::DevicePathToHost("\\SD Card\\Logs\\SystemManager\\SystemManagerLog.txt");
    }
    static std::string OldDebugLogPath() {
        return platform::DevicePathToHost("\\SD Card\\Logs\\SystemManager\\_old_SystemManagerLog.txt");
    }

    platform::ScopedDeviceFolder m_folder{"kelp-sysworker"};
    HANDLE m_hTimer = nullptr;
    HANDLE m_hConfigChanged = nullptr;
    std::unique_ptr<CSystemManagerImplement> m_sm;
};

// The hang rule itself at its bounds: only while a group runs, a started group (running or armed)
// whose next event is more than 60000 ms past.
TEST(RecorderHang, AStartedGroupMoreThanAMinutePastItsNextEventWhileAGroupRuns) {
    struct Group {
        LONG state;
        LONGLONG dueMs;  // its next event, from now
    };
    const struct {
        const char* what;
        std::vector<Group> groups;
        LONGLONG late;
    } cases[] = {
        {"running, due 60000 ms ago", {{0, -60000}}, 0},
        {"running, due 60001 ms ago", {{0, -60001}}, 60001},
        {"running, due in a minute", {{0, 60000}}, 0},
        {"armed and 60001 ms late beside a running group on time", {{0, 1000}, {3, -60001}}, 60001},
        {"armed groups only, long late", {{3, -600000}, {3, -600000}}, 0},
        {"a stopped group long late beside a running group", {{1, -600000}, {0, 0}}, 0},
        {"a group not enabled long late beside a running group", {{2, -600000}, {0, 0}}, 0},
        {"the first late group in group order", {{0, -70000}, {0, -80000}}, 70000},
        {"no groups", {}, 0},
    };
    const CSystemTime now = CSystemTime::GetCurrentTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRecorderStatus status;
        for (const Group& g : c.groups)
            status.Add(new CRecorderGroupStatus(g.state, 60.0f, now.Plus(-3600000), now.Plus(g.dueMs), 0));
        EXPECT_EQ(CSystemManagerImplement::RecorderHangMs(status, now), c.late);
    }
}

TEST_F(WorkerTest, TheRtcTrimPullsTheClockWithItsTwoSettingsAndLogsEachChange) {
    ASSERT_NO_FATAL_FAILURE(SetNode({{"Enable SystemManager Log", "true"}}));
    const struct {
        const char* what;
        LONGLONG boardAheadMs;  // the board's real-time clock against the system time
        DWORD trim;             // the trim in force
        DWORD fail;             // a control code that fails (0: none)
        DWORD target;           // the trim written (tried), 0: none
        DWORD trimAfter;
        // The logged difference, when written: the two clocks are read one after the other, so it
        // lies within a second of the board's lead either way.
        LONGLONG diffMin, diffMax;
        const char* error;          // the deep-error line ("" none)
    } cases[] = {
        {"ahead: slowed", 5000, 0x8000, 0, 0x7FF8, 0x7FF8, 4000, 6000, ""},
        {"behind: sped up", -5000, 0x8000, 0, 0x8008, 0x8008, -6000, -4000, ""},
        {"behind while slowed: switched", -5000, 0x7FF8, 0, 0x8008, 0x8008, -6000, -4000, ""},
        {"ahead while sped up: switched", 5000, 0x8008, 0, 0x7FF8, 0x7FF8, 4000, 6000, ""},
        {"ahead and already slowed: left alone", 5000, 0x7FF8, 0, 0, 0x7FF8, 0, 0, ""},
        {"behind and already sped up: left alone", -5000, 0x8008, 0, 0, 0x8008, 0, 0, ""},
        {"the write refused", 5000, 0x8000, kSetRtcTrim, 0x7FF8, 0x8000, 4000, 6000, "Setting RTTR 32760 Failed"},
        {"the board's clock unreadable", 5000, 0x8000, kGetExtRtc, 0, 0x8000, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_sm.reset();
        sb::ClearFaults("KIP1");
        sb::SetWord("KIP1", "rtc_trim", c.trim);
        sb::SetExtRtcOffsetMs(c.boardAheadMs);
        if (c.fail != 0) sb::FailCall("KIP1", c.fail);
        sb::ClearRecordedCalls("KIP1");
        const size_t lines = kelptest::LogLines().size();
        const size_t entries = DebugEntries(DebugLogPath()).size();
        Start();
        // Past the synchronisation period: the next interval trims.
        ASSERT_NO_FATAL_FAILURE(MoveClock(11000));
        ASSERT_TRUE(WaitUntil([] { return !KipCalls(kGetRtcTrim).empty(); }));
        ASSERT_TRUE(Intervals(2));

        EXPECT_EQ(sb::GetWord("KIP1", "rtc_trim"), c.trimAfter);
        EXPECT_EQ(KipCalls(kSetRtcTrim), c.target != 0 ? std::vector<DWORD>{c.target} : std::vector<DWORD>{});
        std::vector<std::string> logged;
        const std::vector<DebugEntry> all = DebugEntries(DebugLogPath());
        for (size_t i = entries; i < all.size(); ++i)
            if (all[i].text.rfind("Time diff: ", 0) == 0) logged.push_back(all[i].text);
        if (c.target != 0) {
            ASSERT_EQ(logged.size(), 1u);
            long long diff = 0;
            unsigned target = 0;
            char end[3] = {};
            ASSERT_EQ(std::sscanf(logged[0].c_str(), "Time diff: %lld, Setting RTTR %u%2c", &diff, &target, end), 3)
                << logged[0];
            EXPECT_EQ(std::string(end), "\r\n");
            EXPECT_EQ(target, c.target);
            EXPECT_GE(diff, c.diffMin);
            EXPECT_LE(diff, c.diffMax);
        } else {
            EXPECT_TRUE(logged.empty());
        }
        std::vector<kelptest::LogLine> errors;
        for (const kelptest::LogLine& l : LinesAfter(lines))
            if (l.method == "DoRTCSync()") errors.push_back(l);
        if (*c.error != '\0') {
            ASSERT_NO_FATAL_FAILURE(kelptest::ExpectOneDeepError(errors, "hostwatch.dll", kClass, "DoRTCSync()", "Error", c.error));
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

// Registered once a minute has passed since the last registration, in whole minutes; the part
// below a minute is carried into the next registration, so the counter keeps up with the clock:
// once an interval has run it holds a minute for every whole minute since the worker started. A
// counter that cannot be read or written is logged and counted at the next interval.
TEST_F(WorkerTest, TheOperatingTimeCountsEveryWholeMinuteSinceTheStart) {
    sb::SetWord("KIP1", "operating_time", 1000);
    const long long before = platform::DeviceNowMs();
    Start();
    const long long after = platform::DeviceNowMs();
    // The minutes since the start lie between those counted from either side of Init.
    const auto counted = [&] {
        const long long now = platform::DeviceNowMs();
        const long long minutes = static_cast<long long>(sb::GetWord("KIP1", "operating_time")) - 1000;
        return minutes >= (now - after) / 60000 && minutes <= (now - before) / 60000;
    };
    const struct {
        const char* what;
        LONGLONG move;  // the device clock moved on by
        DWORD fail;     // a control code whose next call fails (0: none)
        const char* error;  // the error line ("" none)
    } steps[] = {
        {"61 s: the first minute", 61000, 0, ""},
        {"100 s: one minute, 40 s over it", 100000, 0, ""},
        {"20 s: with the 40 s over the last, a minute", 20000, 0, ""},
        {"30 s: under a minute since the last", 30000, 0, ""},
        {"the counter unreadable once", 61000, kGetOperatingTime, "GetOperatingTime failed"},
        {"the counter not written once", 61000, kSetOperatingTime, "SetOperatingTime failed"},
        {"90 s", 90000, 0, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.fail != 0) sb::FailCall("KIP1", s.fail, ERROR_GEN_FAILURE, 1);
        const size_t lines = kelptest::LogLines().size();
        ASSERT_NO_FATAL_FAILURE(MoveClock(s.move));
        ASSERT_TRUE(Intervals(2));
        EXPECT_TRUE(WaitUntil(counted)) << "counter " << sb::GetWord("KIP1", "operating_time") << ", "
                                        << (platform::DeviceNowMs() - before) / 1000 << " s since the start";
        std::vector<std::string> errors;
        for (const kelptest::LogLine& l : LinesAfter(lines)) {
            if (l.method != "RegisterOperatingTime()") continue;
            EXPECT_EQ(l.level, 4);
            EXPECT_EQ(l.category, "Error");
            errors.push_back(l.text);
        }
        EXPECT_EQ(errors, *s.error != '\0' ? std::vector<std::string>{s.error} : std::vector<std::string>{});
    }
    // 1000 + 6 minutes of clock moves (433 s) and the real seconds the test took.
    EXPECT_GE(sb::GetWord("KIP1", "operating_time"), 1007u);
}

// A minute after the last check the group recorder is asked for its status: a started group more
// than a minute past its next event while a group runs, or a recorder that crashed, resets the
// instrument through the watchdog with its block {3, 0}. A recorder that is busy or refuses is
// logged once and asked again a minute later.
TEST_F(WorkerTest, ARecorderInHangOrCrashedResetsTheInstrument) {
    struct Group {
        LONG state;
        LONGLONG dueMs;  // its next event, from the time of the check
    };
    const struct {
        const char* what;
        const char* script;  // the recorder's answer ("object": the groups below)
        std::vector<Group> groups;
        bool reset;
        const char* deepError;  // "" none; a text ending in "(" is a prefix
    } cases[] = {
        {"a running group a minute past its next event", scripted::kObject, {{0, -61000}}, true, "Record in hang ("},
        {"a running group due in a minute", scripted::kObject, {{0, 60000}}, false, ""},
        {"an armed group late beside a running one", scripted::kObject, {{0, 60000}, {3, -61000}}, true, "Record in hang ("},
        {"armed groups only, long late", scripted::kObject, {{3, -600000}}, false, ""},
        {"a stopped group long late", scripted::kObject, {{1, -600000}, {0, 60000}}, false, ""},
        {"the recorder crashed", "fail:-8", {}, true, "Failed to get recorder status"},
        {"the recorder busy", scripted::kRefusing, {}, false, "Failed to get recorder status"},
    };
    const sb::Bytes kNoReset(8, 0), kCriticalReset = {3, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_sm.reset();
        sb::SetValue("KIP1", "control82C", kNoReset);
        // The check falls due when the clock is moved a minute on; the groups' times are set from then.
        const CSystemTime checked = CSystemTime::GetCurrentTime().Plus(60000);
        CRecorderStatus status;
        for (const Group& g : c.groups)
            status.Add(new CRecorderGroupStatus(g.state, 60.0f, checked.Plus(-3600000), checked.Plus(g.dueMs), 0));
        ASSERT_TRUE(scripted::SetObjectAnswer("GroupRecorder", "GetStatus", status));
        ASSERT_TRUE(scripted::SetAnswer("GroupRecorder", "GetStatus", c.script));
        const long long asked = scripted::Calls("GroupRecorder", "GetStatus");
        const size_t lines = kelptest::LogLines().size();
        Start();
        ASSERT_NO_FATAL_FAILURE(MoveClock(60000));

        if (c.reset) {
            // The block, the watchdog armed for 3 s, then the line.
            ASSERT_TRUE(WaitUntil([&] {
                for (const kelptest::LogLine& l : LinesAfter(lines))
                    if (l.text == "Forceing watchdog") return true;
                return false;
            }));
            EXPECT_EQ(sb::GetValue("KIP1", "control82C"), kCriticalReset);
            EXPECT_EQ(sb::GetValue("KIP1", "watchdog_time"), sb::Bytes({3, 0}));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return scripted::Calls("GroupRecorder", "GetStatus") > asked; }));
            ASSERT_TRUE(Intervals(3));
            EXPECT_EQ(sb::GetValue("KIP1", "control82C"), kNoReset);
            // Asked once: the next check is a minute away, whatever this one found.
            EXPECT_EQ(scripted::Calls("GroupRecorder", "GetStatus"), asked + 1);
        }
        std::vector<std::string> texts;
        for (const kelptest::LogLine& l : LinesAfter(lines)) {
            if (l.method == "CheckForRecorderHang()") {
                EXPECT_EQ(l.level, 0);
                EXPECT_EQ(l.category, "Error");
                texts.push_back(l.text);
            } else if (l.method == "OnServiceInterval" || l.method == "DoCriticalErrorReset()") {
                EXPECT_EQ(l.level, 4);
                texts.push_back(l.text);
            }
        }
        std::vector<std::string> expected;
        if (*c.deepError != '\0') expected.push_back(c.deepError);
        if (c.reset) {
            expected.push_back("Recorder is in hang, resetting instrument");
            expected.push_back("Forceing watchdog");
        }
        ASSERT_EQ(texts.size(), expected.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string& want = expected[i];
            if (!want.empty() && want.back() == '(') {
                long long late = 0;
                ASSERT_EQ(std::sscanf(texts[i].c_str(), "Record in hang (%lld ms)", &late), 1) << texts[i];
                EXPECT_GT(late, 60000);
                EXPECT_LT(late, 120000);
            } else {
                EXPECT_EQ(texts[i], want);
            }
        }
    }
    ASSERT_TRUE(scripted::SetAnswer("GroupRecorder", "GetStatus", ""));
}

// "Enable Watchdog" is sent to the board at the service interval after every refresh of the
// settings, whether it changed or not; switched off, the watchdog is never fed. A refused switch
// is logged and sent again at the next interval.
TEST_F(WorkerTest, TheWatchdogFollowsItsSettingAfterEveryRefresh) {
    const struct {
        const char* what;
        const char* enable;  // the setting
        bool refuse;         // the board refuses the first switch
        bool fed;            // fed once a feed falls due
        const char* error;   // the error line ("" none)
    } steps[] = {
        {"on from the start", "true", false, true, ""},
        {"switched off", "false", false, false, ""},
        {"a refresh sends the off state again", "false", false, false, ""},
        {"switched on again", "true", false, true, ""},
        {"the switch-off refused once", "false", true, false, "EnableWatchDog(FALSE) failed"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const DWORD state = std::string(s.enable) == "true" ? 1 : 0;
        if (s.refuse) sb::FailCall("KIP1", kEnableWatchdog, ERROR_GEN_FAILURE, 1);
        sb::ClearRecordedCalls("KIP1");
        const size_t lines = kelptest::LogLines().size();
        ASSERT_NO_FATAL_FAILURE(SetNode({{"Enable Watchdog", s.enable}}));
        if (&s == &steps[0]) {
            Start();
            ASSERT_TRUE(Intervals(2));
        } else {
            ASSERT_NO_FATAL_FAILURE(Refresh());
        }
        ASSERT_TRUE(WaitUntil([&] { return sb::GetWord("KIP1", "watchdog_enabled") == state; }));
        // Sent once, or (refused) once more at the next interval.
        ASSERT_TRUE(Intervals(2));
        EXPECT_EQ(KipCalls(kEnableWatchdog), std::vector<DWORD>(s.refuse ? 2 : 1, state));
        // A feed falls due.
        sb::ClearRecordedCalls("KIP1");
        ASSERT_NO_FATAL_FAILURE(MoveClock(11000));
        ASSERT_TRUE(Intervals(2));
        const std::vector<DWORD> feeds = KipCalls(kSetWatchdogTime);
        EXPECT_EQ(!feeds.empty(), s.fed);
        for (DWORD seconds : feeds) {
            EXPECT_GE(seconds, 14u);  // the awake interval and the margin, less the time since
            EXPECT_LE(seconds, 15u);
        }
        EXPECT_TRUE(KipCalls(kEnableWatchdog).empty()) << "sent again without a refresh";
        EXPECT_EQ(sb::GetWord("KIP1", "watchdog_enabled"), state);
        std::vector<std::string> errors;
        for (const kelptest::LogLine& l : LinesAfter(lines))
            if (l.method == "HandleWatchdog()") errors.push_back(l.text);
        EXPECT_EQ(errors, *s.error != '\0' ? std::vector<std::string>{s.error} : std::vector<std::string>{});
    }
}

// The debug log: "SystemManagerLog.txt" in "\SD Card\Logs\SystemManager", each entry begun with the
// UTC time to the millisecond and a tab; switched with its setting ("Debuging Enabled." and
// "Debuging Disabled." written while on), nothing while off, and with a size limit a file that an
// entry would take past it is kept as "_old_SystemManagerLog.txt" and started anew.
TEST_F(WorkerTest, TheDebugLogFileTakesEachEntryWithItsTimeAndKeepsItsSize) {
    enum class Act { Start, Settings, Timer, Key };
    // The RTC trim stays out of the log: its reads fail.
    sb::FailCall("KIP1", kGetRtcTrim);
    const std::string kEnabled = "Debuging Enabled.\r\n\r\n", kDisabled = "Debuging Disabled.",
                      kTimer = "OnTimerEvent()\r\n", kKey = "OnKeyPadActivity()\r\n";
    const struct {
        const char* what;
        Act act;
        const char* on;       // the settings of Settings and Start
        const char* maxSize;
        std::vector<std::string> file;  // the entries of the file afterwards
        std::vector<std::string> old;   // and of the older one (none: no such file)
    } steps[] = {
        {"on from the start, no size limit", Act::Start, "true", "-1", {kEnabled}, {}},
        {"a timer event", Act::Timer, nullptr, nullptr, {kEnabled, kTimer}, {}},
        {"a key", Act::Key, nullptr, nullptr, {kEnabled, kTimer, kKey}, {}},
        {"switched off", Act::Settings, "false", "-1", {kEnabled, kTimer, kKey, kDisabled}, {}},
        {"nothing while off", Act::Timer, nullptr, nullptr, {kEnabled, kTimer, kKey, kDisabled}, {}},
        // Every entry is 25 bytes of time stamp and tab and its text: 46, 41, 45 and 43 bytes.
        {"on with 150 bytes: the file of 175 moves aside", Act::Settings, "true", "150", {kEnabled},
         {kEnabled, kTimer, kKey, kDisabled}},
        {"87 bytes", Act::Timer, nullptr, nullptr, {kEnabled, kTimer}, {kEnabled, kTimer, kKey, kDisabled}},
        {"128 bytes", Act::Timer, nullptr, nullptr, {kEnabled, kTimer, kTimer}, {kEnabled, kTimer, kKey, kDisabled}},
        {"169 bytes would pass the limit", Act::Timer, nullptr, nullptr, {kTimer}, {kEnabled, kTimer, kTimer}},
    };
    const CSystemTime begun = CSystemTime::GetCurrentTime();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.on != nullptr) {
            ASSERT_NO_FATAL_FAILURE(SetNode({{"Enable SystemManager Log", s.on},
                                             {"Enable Auto Display Off", "false"},
                                             {"Log Files Max Size", s.maxSize}}));
        }
        switch (s.act) {
        case Act::Start: Start(); break;
        case Act::Settings: ASSERT_NO_FATAL_FAILURE(Refresh()); break;
        case Act::Timer: ASSERT_TRUE(SetEvent(m_hTimer)); break;
        case Act::Key: platform::PressKey(); break;
        }
        // The event has been served once a service interval has run whole after it.
        ASSERT_TRUE(Intervals(2));
        std::vector<DebugEntry> file = DebugEntries(DebugLogPath());
        EXPECT_EQ(Texts(file), s.file);
        std::vector<DebugEntry> old;
        if (s.old.empty()) {
            EXPECT_FALSE(std::ifstream(OldDebugLogPath()).is_open());
        } else {
            old = DebugEntries(OldDebugLogPath());
            EXPECT_EQ(Texts(old), s.old);
        }
        // Stamped with the device clock's UTC time, in order.
        CSystemTime last = begun.Plus(-1000);
        for (const std::vector<DebugEntry>* entries : {&old, &file}) {
            for (const DebugEntry& e : *entries) {
                CSystemTime stamp;
                ASSERT_TRUE(stamp.ParseISO8601(CString(e.stamp.c_str()))) << "no time stamp: " << e.text;
                EXPECT_GE(stamp.DiffMs(last), 0) << e.stamp;
                EXPECT_LE(stamp.DiffMs(CSystemTime::GetCurrentTime()), 0) << e.stamp;
                last = stamp;
            }
        }
    }
}

}  // namespace worker_test
