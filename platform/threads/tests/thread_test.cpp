/*
 * Drives the thread calls and the interlocked operations with real threads and checks return
 * values, exit codes, last errors and handle counts. The fixture notes the number of open handles
 * before a test and compares it afterwards, so a test using it must leave no handle open, whether
 * it closes them itself or an auto-deleting worker does. Several thread functions work on objects
 * on the test's stack, so those tests wait for the thread before the objects go out of scope.
 * Waits have time-outs, so a stuck thread gives a failure instead of a hang.
 */
#include "platform/threads/thread.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <string>

#include "platform/device/device.h"

namespace fs = std::filesystem;

namespace thread_test {

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array, not a pointer to a literal.
        char tmpl[] = "/tmp/kelp-thread-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
        // A baseline instead of an assumed 0, so handles opened before the test do not count
        // against it.
        m_handlesBefore = platform::OpenHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(platform::OpenHandleCount(), m_handlesBefore) << "handles left open";
        fs::remove_all(m_dir);
    }
    std::string m_dir;
    size_t m_handlesBefore = 0;
};

// Shared by a test and its thread. The event is manual-reset and stays set, so a test may open the
// gate before the thread waits on it. The atomics let the test read what the thread wrote without
// a lock. The destructor closes the event, so the gate must outlive the thread's wait.
struct Gate {
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> seenId{0};
    std::atomic<bool> ran{false};
    ~Gate() { CloseHandle(go); }
};

// The exit code tells how the wait ended: 42 when the gate opened, 1 when ten seconds passed or
// the wait failed.
DWORD WaitForGateThenReturn42(LPVOID p) {
    Gate* g = static_cast<Gate*>(p);
    g->seenId = GetCurrentThreadId();
    g->ran = true;
    return WaitForSingleObject(g->go, 10000) == WAIT_OBJECT_0 ? 42 : 1;
}

TEST_F(ThreadTest, ThreadHandleIsSignalledWhenTheFunctionReturns) {
    Gate gate;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitForGateThenReturn42, &gate, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The gate is still closed, so the function cannot have returned: the exit code is the
    // placeholder and a zero time-out poll finds the handle unsignalled.
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);

    // The thread handle waits together with events; it is the one that ends the wait.
    HANDLE other = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Nothing sets the event at index 0, so the wait can only end through the thread at index 1,
    // which gives WAIT_OBJECT_0 + 1.
    HANDLE both[2] = {other, t};
    SetEvent(gate.go);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_EQ(gate.seenId.load(), id);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_TRUE(CloseHandle(other));

    // The handle value is closed by now, so the lookup fails before any exit code is written.
    EXPECT_FALSE(GetExitCodeThread(t, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ThreadTest, SuspendedThreadRunsAfterResume) {
    Gate gate;
    // With the gate already open, suspension is the only thing that can hold the function back
    // during the 20 ms wait below.
    SetEvent(gate.go);
    HANDLE t = CreateThread(nullptr, 0, WaitForGateThenReturn42, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(gate.ran.load());
    // The return value is the count before the call: 1 here, 0 once the thread has run, and
    // 0xFFFFFFFF when the handle is closed.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(gate.ran.load());
    EXPECT_EQ(ResumeThread(t), 0u);
    CloseHandle(t);
    EXPECT_EQ(ResumeThread(t), 0xFFFFFFFFu);
}

TEST_F(ThreadTest, ClosingTheHandleOfARunningThreadLetsItFinish) {
    Gate gate;
    // Once the thread's handle is closed it can no longer be waited on, so this event reports that
    // the function got to its end.
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        Gate* gate;
        HANDLE done;
    } args{&gate, done};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // The lambda captures nothing and so converts to a plain function pointer; its data
            // comes in through the parameter.
            Args* a = static_cast<Args*>(p);
            WaitForGateThenReturn42(a->gate);
            SetEvent(a->done);
            return 0;
        },
        &args, 0, nullptr);
    ASSERT_TRUE(CloseHandle(t));
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    CloseHandle(done);
}

UINT WorkerReturning7(LPVOID p) {
    SetEvent(static_cast<HANDLE>(p));
    return 7;
}

TEST_F(ThreadTest, WorkerThreadKeptByItsOwner) {
    HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    CWinThread* w = AfxBeginThread(WorkerReturning7, started, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(w, nullptr);
    // Must be cleared while the thread is suspended, because the thread reads it as soon as its
    // function returns and would delete the object used below.
    w->m_bAutoDelete = FALSE;
    EXPECT_NE(w->m_nThreadID, 0u);
    EXPECT_EQ(w->GetThreadPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(w->ResumeThread(), 1u);
    EXPECT_EQ(WaitForSingleObject(w->m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(started, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(*w, &code));
    EXPECT_EQ(code, 7u);
    delete w;  // closes the thread handle
    CloseHandle(started);
}

TEST_F(ThreadTest, AutoDeletingWorkerThreadCleansUpAfterItself) {
    HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    CWinThread* w = AfxBeginThread(WorkerReturning7, started, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->m_bAutoDelete);
    // The worker closes its own handle when it deletes itself, so the test needs a second handle
    // to the same thread to wait on.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), w->m_hThread, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // Taken with both thread handles open; the worker's own close then accounts for the drop by
    // one.
    const size_t open = platform::OpenHandleCount();
    w->ResumeThread();
    // The object (and its handle) is gone once the thread is signalled; the copy still works.
    EXPECT_EQ(WaitForSingleObject(copy, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(platform::OpenHandleCount(), open - 1);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(copy, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(copy);
    CloseHandle(started);
}

// Opens no handles, so it does without the fixture.
TEST(InterlockedTest, ReturnValues) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    LONG top = INT_MAX;
    EXPECT_EQ(InterlockedIncrement(&top), INT_MIN);  // wraps like the board's 32-bit counter
}

TEST_F(ThreadTest, InterlockedCountsFromManyThreadsAddUp) {
    struct Shared {
        volatile LONG counter = 0;
        volatile LONG casCounter = 0;
    } shared;
    auto work = [](LPVOID p) -> DWORD {
        Shared* s = static_cast<Shared*>(p);
        // Each round adds a net 1 to both counters, so four threads of 20000 rounds end at 80000.
        // A lost update in either would leave a different total.
        for (int i = 0; i < 20000; ++i) {
            InterlockedIncrement(&s->counter);
            InterlockedDecrement(&s->counter);
            InterlockedIncrement(&s->counter);
            LONG seen;
            // Swapping 0 for 0 never changes the value but returns it. If seen is 5 and another
            // thread makes it 6 first, the second exchange returns 6, not 5, and the loop tries
            // again.
            do seen = InterlockedCompareExchange(&s->casCounter, 0, 0);  // an atomic read
            while (InterlockedCompareExchange(&s->casCounter, seen + 1, seen) != seen);
        }
        return 0;
    };
    HANDLE threads[4];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, work, &shared, 0, nullptr);
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    EXPECT_EQ(shared.counter, 4 * 20000);
    EXPECT_EQ(shared.casCounter, 4 * 20000);
}

}  // namespace thread_test
