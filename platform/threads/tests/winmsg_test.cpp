// Registered window messages and posts to a window's sink from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/threads/winmsg.h"

namespace winmsg_test {

// The second spelling differs from the first only in letter case and must give the same
// identifier.
TEST(WindowMessages, RegisteredIdentifiersAreStablePerName) {
    const UINT a = RegisterWindowMessage("WMU_INIT_DONE-{9440AB3D-EEB3-454b-92F2-D2091C747813}");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage("wmu_init_done-{9440ab3d-eeb3-454B-92f2-d2091c747813}"), a);
    const UINT b = RegisterWindowMessage("WMU_OTHER");
    EXPECT_NE(b, a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

struct Posted {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

// Four threads post 100 messages each, so the sink must have stored 400. The queue is read without
// the lock only after the threads are joined.
TEST(WindowMessages, PostsFromManyThreadsReachTheSinkAndStopAtDestroy) {
    std::mutex lock;
    std::vector<Posted> queue;
    std::atomic<bool> refuse{false};
    HWND window = platform::CreateMessageWindow([&](UINT m, WPARAM w, LPARAM l) -> BOOL {
        // Refusing happens before anything is stored, so a refused post leaves the queue at its
        // size.
        if (refuse) return FALSE;
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back({m, w, l});
        return TRUE;
    });
    ASSERT_NE(window, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(PostMessage(window, WM_USER + 1, t, i));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(queue.size(), 400u);

    // A sink that refuses makes the post fail, so the sender keeps what it passed.
    refuse = true;
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    refuse = false;

    platform::DestroyMessageWindow(window);
    // Cleared first, so the error checked below must come from the post to the destroyed window.
    SetLastError(0);
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Still 400: neither the refused post nor the one after destruction was stored.
    EXPECT_EQ(queue.size(), 400u);
    platform::DestroyMessageWindow(window);  // twice: ignored
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
}

}  // namespace winmsg_test
