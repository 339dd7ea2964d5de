// Window messages reaching a widget on the GUI thread, and window timers on the device clock.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "gui/shell/ShellWnd.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace shellwnd_test {

// Posts messages to a recording window and runs timers on it, then compares what its handlers
// noted with what was sent. A post only queues its message; WindowProc runs once the GUI thread's
// event loop does, so the tests pump events or advance the clock before they read the vectors. The
// other subject is the window's end: its old handle then refuses posts, and messages still queued
// never reach WindowProc.
class RecordingWnd : public CShellWnd {
public:
    struct Received {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        // Compared with the thread the widget belongs to, here the one that constructed it.
        bool onGuiThread;
    };
    std::vector<Received> received;
    // Timer id and the clock's absolute reading inside the handler; a test subtracts its own
    // start.
    std::vector<std::pair<UINT_PTR, std::int64_t>> timers;
    std::vector<WPARAM> discarded;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        received.push_back({msg, wParam, lParam, QThread::currentThread() == thread()});
        return 1;
    }
    void OnTimer(UINT_PTR id) override { timers.emplace_back(id, gui::CDeviceTimers::Instance().Now()); }
    void OnDiscardedMessage(UINT msg, WPARAM wParam, LPARAM lParam) override { discarded.push_back(wParam); }
};

TEST(ShellWnd, MessagesPostedFromAnotherThreadArriveInOrderOnTheGuiThread) {
    RecordingWnd window;
    const UINT msg = RegisterWindowMessage("ShellWndTest-{posted}");
    HWND hWnd = window.GetSafeHwnd();
    ASSERT_NE(hWnd, nullptr);
    EXPECT_EQ(CShellWnd::FromHandle(hWnd), &window);

    std::atomic<int> accepted{0};
    std::jthread poster([&] {
        for (WPARAM i = 0; i < 50; ++i) accepted += PostMessage(hWnd, msg, i, static_cast<LPARAM>(i * 3)) ? 1 : 0;
    });
    // Joined before any event is processed, so all 50 posts are queued and none handled when the
    // checks below run.
    poster.join();
    EXPECT_EQ(accepted.load(), 50);
    // Nothing is handled on the posting thread: the messages wait for the GUI thread's event loop.
    EXPECT_TRUE(window.received.empty());
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return window.received.size() == 50; }));
    for (size_t i = 0; i < window.received.size(); ++i) {
        EXPECT_EQ(window.received[i].msg, msg);
        EXPECT_EQ(window.received[i].wParam, i);
        EXPECT_EQ(window.received[i].lParam, static_cast<LPARAM>(i * 3));
        EXPECT_TRUE(window.received[i].onGuiThread);
    }
}

TEST(ShellWnd, ADestroyedWindowRefusesPostsAndDropsQueuedOnes) {
    const UINT msg = RegisterWindowMessage("ShellWndTest-{destroyed}");
    HWND hWnd = nullptr;
    {
        RecordingWnd window;
        hWnd = window.GetSafeHwnd();
        EXPECT_TRUE(PostMessage(hWnd, msg, 1, 0));  // queued, never handled: the window goes first
    }
    EXPECT_FALSE(PostMessage(hWnd, msg, 2, 0));
    EXPECT_EQ(CShellWnd::FromHandle(hWnd), nullptr);
    // A delivery still pending for the gone window would run here.
    QCoreApplication::processEvents();

    // Ended by DestroyWindow while the C++ object lives on, so its vectors can still be read
    // afterwards.
    RecordingWnd other;
    // Copied now, because GetSafeHwnd gives null once the window is destroyed.
    HWND otherHwnd = other.GetSafeHwnd();
    EXPECT_TRUE(other.PostMessage(msg, 10, 0));
    EXPECT_TRUE(other.PostMessage(msg, 11, 0));
    other.DestroyWindow();
    // Queued messages are offered for clean-up, not handled.
    EXPECT_EQ(other.discarded, (std::vector<WPARAM>{10, 11}));
    EXPECT_EQ(other.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(PostMessage(otherHwnd, msg, 3, 0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(other.received.empty());
}

TEST(ShellWnd, APosterRacingTheWindowsDestructionNeverReachesAGoneWidget) {
    const UINT msg = RegisterWindowMessage("ShellWndTest-{race}");
    for (int round = 0; round < 20; ++round) {
        auto* window = new RecordingWnd;
        HWND hWnd = window->GetSafeHwnd();
        std::atomic<bool> started{false};
        std::atomic<int> refused{0};
        std::jthread poster([&] {
            started = true;
            // Posts until the window is gone; every post after that is refused.
            while (PostMessage(hWnd, msg, 0, 0)) {
            }
            refused = PostMessage(hWnd, msg, 0, 0) ? 0 : 1;
        });
        while (!started) std::this_thread::yield();
        QCoreApplication::processEvents();  // some messages handled while it lives
        // Must come before the join: the poster's loop ends only when a post is refused, so
        // joining first would wait forever.
        delete window;                      // the rest are dropped with it
        poster.join();
        EXPECT_EQ(refused.load(), 1);
        QCoreApplication::processEvents();
    }
}

TEST(ShellWnd, TimersFireInDeadlineOrderOnTheManualClock) {
    // Declared before the window, so it is destroyed after it and the manual clock outlasts the
    // window's timers.
    shelltest::ManualClockScope clock;
    RecordingWnd window;
    const std::int64_t start = gui::CDeviceTimers::Instance().Now();
    window.SetTimer(7, 300);
    window.SetTimer(9, 500);
    clock.Advance(299);
    EXPECT_TRUE(window.timers.empty());
    clock.Advance(1001);  // to 1300: 7 at 300, 600, 900, 1200; 9 at 500, 1000
    // One Advance over several deadlines fires each in time order, and Now() in the handler reads
    // that deadline, not the final 1300. Each timer repeats from its last deadline.
    std::vector<std::pair<UINT_PTR, std::int64_t>> expected = {{7, 300}, {9, 500}, {7, 600}, {7, 900},
                                                               {9, 1000}, {7, 1200}};
    ASSERT_EQ(window.timers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(window.timers[i].first, expected[i].first) << i;
        EXPECT_EQ(window.timers[i].second - start, expected[i].second) << i;
    }
    EXPECT_TRUE(window.KillTimer(7));
    EXPECT_FALSE(window.KillTimer(7));
    window.timers.clear();
    // From 1300 to 2300; were timer 7 still alive, it would add firings at 1500, 1800 and 2100.
    clock.Advance(1000);
    ASSERT_EQ(window.timers.size(), 2u);  // only 9, at 1500 and 2000
    EXPECT_EQ(window.timers[0].first, 9u);
}

TEST(ShellWnd, TimersRunOnTheRealDeviceClockToo) {
    RecordingWnd window;
    window.SetTimer(3, 10);
    // Two firings show that the timer repeats; real time may bring more before the condition is
    // checked, hence no exact count.
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return window.timers.size() >= 2; }));
    window.KillTimer(3);
}

}  // namespace shellwnd_test
