// The call workers: merging of refreshes, answers that reach only a live window, a stop while a
// call runs; and the home screen's live lines on the workers against scripted stand-ins served by
// the real host programs: keys answer while the recorder hangs, the failure text comes after the
// bound, one log line per change of outcome, and the next call reconnects (also to a new host
// after the old one died).
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gui/screens/MainMenuPnl.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace callworkers_test {

// A gate the worker's calls wait at until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool WaitForWaiter() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

TEST(CallWorkerTest, RefreshesMergeIntoTheOpenRequestAndAnswersReachOnlyALiveWindow) {
    CShellWnd window;
    CCallWorker worker("test");
    ASSERT_TRUE(worker.Start());
    Gate gate;
    std::vector<std::string> ran;  // worker thread only until idle
    std::vector<std::string> answered;
    auto post = [&](const char* key, const std::string& name, bool wait = false) {
        return worker.Post(window.GetSafeHwnd(), key, [&, name, wait]() -> CallCompletion {
            if (wait) gate.Wait();
            ran.push_back(name);
            return [&answered, name] { answered.push_back(name); };
        });
    };
    ASSERT_TRUE(post("a", "a1", true));
    ASSERT_TRUE(gate.WaitForWaiter());  // a1 runs
    // While a1 runs: two refreshes of "b" merge (the newer wins), "a" is run once more after a1
    // (twice asked, once run), and the unkeyed request is never merged.
    post("b", "b1");
    post("b", "b2");
    post("a", "a2");
    post("a", "a3");
    post("", "x1");
    post("", "x2");
    EXPECT_FALSE(worker.IsIdle());
    gate.Open();
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return worker.IsIdle() && answered.size() == ran.size(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "a3", "b2", "x1", "x2"}));
    EXPECT_EQ(answered, ran);

    // An answer for a window that has gone is freed, never run (the sanitizer sees a leak).
    answered.clear();
    auto* gone = new CShellWnd;
    worker.Post(gone->GetSafeHwnd(), "k", [&]() -> CallCompletion { return [&] { answered.push_back("gone"); }; });
    ASSERT_TRUE(kelptest::WaitUntil([&] { return worker.IsIdle(); }));  // no event runs meanwhile
    delete gone;  // the answer is still queued for it
    worker.Post(window.GetSafeHwnd(), "k", [&]() -> CallCompletion { return [&] { answered.push_back("here"); }; });
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return !answered.empty(); }));
    EXPECT_EQ(answered, (std::vector<std::string>{"here"}));
    worker.Stop();
    EXPECT_FALSE(worker.Post(window.GetSafeHwnd(), "k", [] { return CallCompletion(); }));
}

TEST(CallWorkerTest, StopLetsTheRunningCallEndAndDropsTheWaitingOnes) {
    CShellWnd window;
    CCallWorker worker("test");
    ASSERT_TRUE(worker.Start());
    Gate gate;
    std::atomic<int> runs{0};
    for (const char* key : {"first", "second", "third"}) {
        worker.Post(window.GetSafeHwnd(), key, [&]() -> CallCompletion {
            ++runs;
            gate.Wait();
            return CallCompletion();
        });
    }
    ASSERT_TRUE(gate.WaitForWaiter());
    worker.RequestStop();
    gate.Open();
    worker.Stop();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(worker.IsRunning());
}

// ---- the home screen against the scripted recorder and system manager ----

int FailureLines(const char* text) {
    int n = 0;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.className == "CMainMenuPnl" && line.text == text) ++n;
    return n;
}

class HomeCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\kelptest_guistandins.dll"},
                                                        {"\\Windows\\cyclerund.exe", "\\Windows\\hostwatchd.exe"}));
        platform::SetDeviceSetting("GuiCallLimitMs", "300");
    }
    void TearDown() override {
        // Hanging stand-ins end their wait; the hosts end with their last client.
        scripted::SetAnswer("GroupRecorder", "GetStatus", "");
        scripted::SetAnswer("SystemManager", "GetSDStatus", "");
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }
    platform::ScopedDeviceFolder m_folder{"kelp-homecalls"};
};

TEST_F(HomeCallsTest, KeysAnswerWhileTheRecorderHangsAndFailuresAreLoggedOncePerChange) {
    CGroupRecorderClient recorder("");  // only marks the component as there: the worker calls
    CSystemManagerClient system("");
    CScreenCallWorkers workers;
    workers.Start(nullptr, &recorder, nullptr, nullptr, &system, nullptr);
    {
        shelltest::TestScreen screen;
        CMainMenuPnl menu;
        menu.SetStrips(&screen.navigation, &screen.status);
        menu.SetClients(&recorder, nullptr, nullptr, nullptr, nullptr, nullptr, &system, nullptr, nullptr, nullptr);
        menu.SetCallWorkers(&workers);
        ASSERT_TRUE(menu.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, &screen.top));

        // The first call hangs under a bound far off, so it surely still hangs while keys are tried.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        scripted::SetAnswer("GroupRecorder", "GetStatus", scripted::kHang);
        menu.Activate(TRUE, nullptr);
        // Until the answer comes, the line keeps its first text.
        EXPECT_EQ(menu.m_pRecorderItem->GetSubText(), CString(""));
        ASSERT_TRUE(shelltest::ProcessEventsUntil([] { return scripted::Calls("GroupRecorder", "GetStatus") >= 1; }));
        // The recorder hangs; the keys still move the selection at once.
        QTest::keyClick(&menu, Qt::Key_Right);
        EXPECT_EQ(menu.GetSelectedIndex(), 1);
        QTest::keyClick(&menu, Qt::Key_Down);
        EXPECT_EQ(menu.GetSelectedIndex(), 4);
        EXPECT_FALSE(workers.m_recorder.IsIdle());
        // The storage line came from the system manager meanwhile: 512000 kB free, 500 reserved.
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pSDCardItem->GetSubText() == CString("499.5 MB free"); }));
        // It answers at last.
        platform::SetDeviceSetting("GuiCallLimitMs", "300");
        scripted::SetAnswer("GroupRecorder", "GetStatus", "states:1,1,1");
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pRecorderItem->GetSubText() == CString("recorder is stopped"); }));

        // Silent now, past the (short) bound: the failure text and one log line.
        scripted::SetAnswer("GroupRecorder", "GetStatus", scripted::kHang);
        menu.OnRecorderStatusChanged(0, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pRecorderItem->GetSubText() == CString("status is unavailable"); }));
        EXPECT_EQ(FailureLines("Failed to get recorder status"), 1);

        // Still silent: the refresh fails again (a new connection, a new call), nothing more logged.
        menu.OnRecorderStatusChanged(0, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil([] { return scripted::Calls("GroupRecorder", "GetStatus") >= 3; }));
        ASSERT_TRUE(screentest::Settle(workers));
        EXPECT_EQ(menu.m_pRecorderItem->GetSubText(), CString("status is unavailable"));
        EXPECT_EQ(FailureLines("Failed to get recorder status"), 1);

        // It answers again: the next call reconnects.
        scripted::SetAnswer("GroupRecorder", "GetStatus", "states:0,1,1");
        menu.OnRecorderStatusChanged(0, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pRecorderItem->GetSubText() == CString("1 running group"); }));

        // The host dies inside the call: the failure text and a second line (the outcome changed);
        // then a new host serves the next call.
        scripted::SetAnswer("GroupRecorder", "GetStatus", scripted::kDie);
        menu.OnRecorderStatusChanged(0, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pRecorderItem->GetSubText() == CString("status is unavailable"); }));
        EXPECT_EQ(FailureLines("Failed to get recorder status"), 2);
        scripted::SetAnswer("GroupRecorder", "GetStatus", "states:1,2,1");
        menu.OnRecorderStatusChanged(0, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pRecorderItem->GetSubText() == CString("recorder is stopped"); }, 30000));
        EXPECT_EQ(FailureLines("Failed to get recorder status"), 2);

        // The system manager goes silent: the storage line fails after the bound, the rest stays.
        scripted::SetAnswer("SystemManager", "GetSDStatus", scripted::kHang);
        menu.OnSDStatusChanged(0, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pSDCardItem->GetSubText() == CString("faile to get status"); }));
        EXPECT_EQ(menu.m_pRecorderItem->GetSubText(), CString("recorder is stopped"));
        scripted::SetAnswer("SystemManager", "GetSDStatus", "absent");
        menu.OnSDStatusChanged(0, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return menu.m_pSDCardItem->GetSubText() == CString("not pressent"); }));

        // A hidden screen takes no answer.
        scripted::SetAnswer("GroupRecorder", "GetStatus", "states:0,0,1");
        menu.OnRecorderStatusChanged(0, 0);
        menu.Activate(FALSE, nullptr);
        ASSERT_TRUE(screentest::Settle(workers));
        EXPECT_EQ(menu.m_pRecorderItem->GetSubText(), CString("recorder is stopped"));
    }
    workers.Stop();
}

}  // namespace callworkers_test
