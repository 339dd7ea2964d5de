#include "platform/threads/sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/thread.h"

extern char** environ;

namespace fs = std::filesystem;

namespace sync_test {

// Each test works in its own device folder, so it has its own shared table.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-sync-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
        m_handlesBefore = platform::OpenHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(platform::OpenHandleCount(), m_handlesBefore) << "handles left open";
        fs::remove_all(m_dir);
    }
    std::string m_dir;
    size_t m_handlesBefore = 0;
};

// Closes a handle at the end of a scope.
struct Handle {
    explicit Handle(HANDLE h = nullptr) : h(h) {}
    ~Handle() {
        if (h != nullptr) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator HANDLE() const { return h; }
    HANDLE h;
};

// Polls a condition that other threads or processes make true; false after 10 s.
template <class F>
bool Eventually(F condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        Sleep(1);
    }
    return condition();
}

// A helper process (event_peer) in this test's device folder, with its output on a pipe.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> argStore{KELP_EVENT_PEER};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "KELPSTREAM_DEVICE=", 18) != 0) envStore.emplace_back(*e);
        }
        envStore.push_back("KELPSTREAM_DEVICE=" + platform::DeviceFolder());
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, KELP_EVENT_PEER, &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~Peer() {
        Kill();
        if (m_out >= 0) ::close(m_out);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    int fd() const { return m_out; }

    // The next whole line of output ("" at its end, or when none comes within 10 s).
    std::string ReadLine() {
        for (;;) {
            std::string line;
            if (TakeLine(&line)) return line;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || !ReadMore()) return "";
        }
    }
    // A line already received, if any.
    bool TakeLine(std::string* line) {
        size_t nl = m_buffer.find('\n');
        if (nl == std::string::npos) return false;
        *line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        return true;
    }
    bool ReadMore() {
        char buf[256];
        ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Waits for the process to end; its exit status (-1 when it was killed or did not run).
    int Wait() {
        if (m_pid <= 0) return -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        Wait();
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// The next line from whichever peer writes one first ("" when none does within 10 s).
std::string ReadFromAny(std::vector<Peer*>& peers) {
    for (;;) {
        for (Peer* p : peers) {
            std::string line;
            if (p->TakeLine(&line)) return line;
        }
        std::vector<pollfd> fds;
        for (Peer* p : peers) fds.push_back(pollfd{p->fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 10000) <= 0) return "";
        bool any = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0 && peers[i]->ReadMore()) any = true;
        }
        if (!any) return "";
    }
}

// ---- events in one process ----

TEST_F(SyncTest, ManualResetStaysSignalledAutoResetReleasesOneWait) {
    struct Case {
        BOOL manual;
        DWORD secondWait;  // result of a second wait after one wait was released
    };
    for (const Case& c : {Case{TRUE, WAIT_OBJECT_0}, Case{FALSE, WAIT_TIMEOUT}}) {
        SCOPED_TRACE(c.manual ? "manual reset" : "auto reset");
        Handle e(CreateEvent(nullptr, c.manual, TRUE, nullptr));
        ASSERT_NE(e.h, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
        ASSERT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
        ASSERT_TRUE(SetEvent(e));
        ASSERT_TRUE(SetEvent(e));  // a second set while signalled changes nothing
        EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
    }
}

TEST_F(SyncTest, WaitForMultipleObjectsTakesOnlyTheLowestSignalled) {
    HANDLE events[4];
    for (HANDLE& e : events) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(events[3]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 1000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 1000), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), WAIT_TIMEOUT);

    // A set from another thread ends a wait (whether or not it is asleep yet).
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            Sleep(5);
            SetEvent(static_cast<HANDLE*>(p)[2]);
            return 0;
        },
        events, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, events + 1, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    for (HANDLE e : events) CloseHandle(e);
}

TEST_F(SyncTest, BadArgumentsAndHandlesFailAtOnce) {
    Handle e(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    HANDLE notAnEvent = GetCurrentProcess();
    struct Case {
        const char* what;
        std::vector<HANDLE> handles;
        DWORD count;
        BOOL waitAll;
        DWORD error;
    };
    const Case cases[] = {
        {"no handles", {e.h}, 0, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, e.h), MAXIMUM_WAIT_OBJECTS + 1, FALSE,
         ERROR_INVALID_PARAMETER},
        {"closed handle", {e.h, closed}, 2, FALSE, ERROR_INVALID_HANDLE},
        {"null handle", {nullptr}, 1, FALSE, ERROR_INVALID_HANDLE},
        {"not waitable", {notAnEvent}, 1, FALSE, ERROR_INVALID_HANDLE},
        {"wait for all", {e.h}, 1, TRUE, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.waitAll, INFINITE), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_FALSE(PulseEvent(closed));

    // Objects of another kind are not events, and thread handles are set by the platform only.
    Handle m(CreateMutex(nullptr, FALSE, nullptr));
    EXPECT_FALSE(SetEvent(m));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    Handle t(CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr));
    EXPECT_FALSE(SetEvent(t));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    // A name too long for the table.
    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, std::string(300, 'x').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

// Threads wait in a loop on an auto-reset event (and a quit event); each wake is counted. After
// each set the test waits for one wake before the next set, so the total tells whether any set
// released more than one waiter.
TEST_F(SyncTest, AutoResetSetReleasesExactlyOneOfManyWaiters) {
    struct Shared {
        HANDLE quit, event, ack;
        std::atomic<int> wakes{0};
        std::atomic<int> failures{0};
    } shared;
    shared.quit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    shared.event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    shared.ack = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    auto waiter = [](LPVOID p) -> DWORD {
        Shared* s = static_cast<Shared*>(p);
        HANDLE h[2] = {s->quit, s->event};
        for (;;) {
            DWORD r = WaitForMultipleObjects(2, h, FALSE, 10000);
            if (r == WAIT_OBJECT_0) return 0;
            if (r != WAIT_OBJECT_0 + 1) {
                ++s->failures;
                return 1;
            }
            ++s->wakes;
            SetEvent(s->ack);
        }
    };
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(CreateThread(nullptr, 0, waiter, &shared, 0, nullptr));
    const int kSets = 20;
    for (int i = 0; i < kSets; ++i) {
        ASSERT_TRUE(SetEvent(shared.event));
        ASSERT_EQ(WaitForSingleObject(shared.ack, 10000), WAIT_OBJECT_0);
    }
    SetEvent(shared.quit);
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    EXPECT_EQ(shared.wakes.load(), kSets);
    EXPECT_EQ(shared.failures.load(), 0);
    EXPECT_EQ(WaitForSingleObject(shared.event, 0), WAIT_TIMEOUT);
    CloseHandle(shared.quit);
    CloseHandle(shared.event);
    CloseHandle(shared.ack);
}

// PulseEvent releases the threads asleep on the event at that moment: one for an auto-reset
// event, all for a manual-reset one, and leaves the event not signalled.
TEST_F(SyncTest, PulseReleasesCurrentWaitersOnly) {
    for (BOOL manual : {FALSE, TRUE}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        struct Shared {
            HANDLE event;
            std::atomic<int> released{0};
        } shared;
        shared.event = CreateEvent(nullptr, manual, FALSE, nullptr);
        ASSERT_TRUE(PulseEvent(shared.event));  // nobody waits: nothing happens, nothing is kept
        EXPECT_EQ(WaitForSingleObject(shared.event, 0), WAIT_TIMEOUT);

        auto waiter = [](LPVOID p) -> DWORD {
            Shared* s = static_cast<Shared*>(p);
            DWORD r = WaitForSingleObject(s->event, 10000);
            if (r == WAIT_OBJECT_0) ++s->released;
            return r;
        };
        std::vector<HANDLE> threads;
        for (int i = 0; i < 3; ++i) threads.push_back(CreateThread(nullptr, 0, waiter, &shared, 0, nullptr));
        ASSERT_TRUE(Eventually([&] { return platform::SleepingWaitersForTest(shared.event) == 3; }));
        ASSERT_TRUE(PulseEvent(shared.event));
        const int expected = manual ? 3 : 1;
        ASSERT_TRUE(Eventually([&] { return shared.released.load() >= expected; }));
        if (!manual) {
            // The other two are still waiting: release them one set at a time.
            ASSERT_TRUE(Eventually([&] { return platform::SleepingWaitersForTest(shared.event) == 2; }));
            SetEvent(shared.event);
            ASSERT_TRUE(Eventually([&] { return shared.released.load() == 2; }));
            SetEvent(shared.event);
        }
        for (HANDLE t : threads) {
            DWORD code = 0;
            EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
            EXPECT_TRUE(GetExitCodeThread(t, &code));
            EXPECT_EQ(code, WAIT_OBJECT_0);
            CloseHandle(t);
        }
        EXPECT_EQ(shared.released.load(), 3);
        EXPECT_EQ(WaitForSingleObject(shared.event, 0), WAIT_TIMEOUT);  // the pulse left nothing behind
        CloseHandle(shared.event);
    }
}

// ---- names ----

TEST_F(SyncTest, NamedEventsAreSharedAndReportThatTheyExisted) {
    HANDLE a = CreateEvent(nullptr, TRUE, FALSE, "__EvDoCriticalReset__");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE b = CreateEvent(nullptr, FALSE, TRUE, "__EvDoCriticalReset__");  // reset kind and state ignored
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(a, b);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    SetEvent(b);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // manual reset, as first created

    HANDLE c = OpenEvent(EVENT_ALL_ACCESS, FALSE, "__EvDoCriticalReset__");
    ASSERT_NE(c, nullptr);
    ResetEvent(c);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

    // Names are case-sensitive; an unknown name cannot be opened.
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "__evdocriticalreset__"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A name belongs to one kind of object.
    Handle m(CreateMutex(nullptr, FALSE, "__TemperatureChanged__"));
    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, "__TemperatureChanged__"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "__TemperatureChanged__"), nullptr);

    // The event goes away with its last handle; the name then makes a new one.
    CloseHandle(a);
    CloseHandle(b);
    SetEvent(c);
    CloseHandle(c);
    HANDLE d = CreateEvent(nullptr, FALSE, FALSE, "__EvDoCriticalReset__");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_TIMEOUT);
    CloseHandle(d);
}

TEST_F(SyncTest, DeviceFolderSwitchGivesANewTableAndOldHandlesKeepWorking) {
    HANDLE old = CreateEvent(nullptr, FALSE, FALSE, "__EvRequestTimeAdjustment__");
    const std::string other = m_dir + "/other";
    platform::SetDeviceFolder(other);
    HANDLE fresh = CreateEvent(nullptr, FALSE, FALSE, "__EvRequestTimeAdjustment__");
    EXPECT_EQ(GetLastError(), 0u);  // not the event of the first folder
    HANDLE both[2] = {fresh, old};
    SetEvent(old);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(fresh);
    SetEvent(old);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0);
    CloseHandle(fresh);
    CloseHandle(old);
    platform::SetDeviceFolder(m_dir);
}

// ---- mutexes and semaphores ----

TEST_F(SyncTest, MutexIsReentrantAndOwnedByOneThread) {
    Handle m(CreateMutex(nullptr, TRUE, nullptr));
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // the owner takes it again
    auto tryFromOtherThread = [](LPVOID p) -> DWORD {
        DWORD r = WaitForSingleObject(static_cast<HANDLE>(p), 0);
        if (r == WAIT_OBJECT_0) ReleaseMutex(static_cast<HANDLE>(p));
        return r;
    };
    auto runOther = [&](LPTHREAD_START_ROUTINE fn) {
        Handle t(CreateThread(nullptr, 0, fn, m.h, 0, nullptr));
        DWORD code = 0;
        EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
        GetExitCodeThread(t, &code);
        return code;
    };
    EXPECT_EQ(runOther(tryFromOtherThread), WAIT_TIMEOUT);
    EXPECT_EQ(runOther([](LPVOID p) -> DWORD { return ReleaseMutex(static_cast<HANDLE>(p)) ? 0 : GetLastError(); }),
              ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(runOther(tryFromOtherThread), WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(runOther(tryFromOtherThread), WAIT_OBJECT_0);

    // A thread that ends while it owns the mutex abandons it to the next waiter.
    EXPECT_EQ(runOther([](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }),
              WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));

    CMutex wrapped;
    EXPECT_TRUE(wrapped.Lock(1000));
    EXPECT_TRUE(wrapped.Lock(0));
    EXPECT_TRUE(wrapped.Unlock());
    EXPECT_TRUE(wrapped.Unlock());
    EXPECT_FALSE(wrapped.Unlock());
}

TEST_F(SyncTest, MutexWaitEndsWhenTheOwnerReleasesIt) {
    struct Shared {
        HANDLE mutex, taken, release;
    } s{CreateMutex(nullptr, FALSE, "__ComponentLock__"), CreateEvent(nullptr, FALSE, FALSE, nullptr),
        CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    Handle t(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            Shared* s = static_cast<Shared*>(p);
            WaitForSingleObject(s->mutex, INFINITE);
            SetEvent(s->taken);
            WaitForSingleObject(s->release, 10000);
            ReleaseMutex(s->mutex);
            return 0;
        },
        &s, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(s.taken, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.mutex, 0), WAIT_TIMEOUT);
    SetEvent(s.release);
    EXPECT_EQ(WaitForSingleObject(s.mutex, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(s.mutex));
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    for (HANDLE h : {s.mutex, s.taken, s.release}) CloseHandle(h);
}

TEST_F(SyncTest, SemaphoreCountsBetweenZeroAndItsMaximum) {
    EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Handle s(CreateSemaphore(nullptr, 1, 2, nullptr));
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, EventWrapperClass) {
    CEvent autoEvent;
    ASSERT_NE(static_cast<HANDLE>(autoEvent), nullptr);
    EXPECT_FALSE(autoEvent.Lock(0));
    EXPECT_TRUE(autoEvent.SetEvent());
    EXPECT_TRUE(autoEvent.Lock(1000));
    EXPECT_FALSE(autoEvent.Lock(0));

    CEvent manual(TRUE, TRUE, "__EvPowerStatusChanged__");
    CEvent sameName(FALSE, FALSE, "__EvPowerStatusChanged__");
    EXPECT_TRUE(sameName.Lock(0));
    EXPECT_TRUE(sameName.Lock(0));
    EXPECT_TRUE(manual.ResetEvent());
    EXPECT_FALSE(sameName.Lock(0));
    EXPECT_EQ(WaitForSingleObject(manual.m_hObject, 0), WAIT_TIMEOUT);
}

// ---- several processes ----

TEST_F(SyncTest, NamedAutoResetEventWakesExactlyOneWaiterInOtherProcesses) {
    Handle event(CreateEvent(nullptr, FALSE, FALSE, "__EvRecordAdded__"));
    Handle quit(CreateEvent(nullptr, TRUE, FALSE, "__EvTestQuit__"));
    Peer a({"waiter", "__EvRecordAdded__", "__EvTestQuit__"});
    Peer b({"waiter", "__EvRecordAdded__", "__EvTestQuit__"});
    ASSERT_TRUE(a.running() && b.running());
    ASSERT_EQ(a.ReadLine(), "ready");
    ASSERT_EQ(b.ReadLine(), "ready");
    std::vector<Peer*> peers{&a, &b};
    const int kSets = 10;
    for (int i = 0; i < kSets; ++i) {
        ASSERT_TRUE(SetEvent(event));
        ASSERT_EQ(ReadFromAny(peers), "woke");
    }
    SetEvent(quit);
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    // Everything either peer still wrote: no set woke a second waiter.
    int extra = 0;
    for (Peer* p : peers) {
        while (p->ReadMore()) {
        }
        std::string line;
        while (p->TakeLine(&line)) ++extra;
    }
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

// Ping-pong through auto-reset events, each side waiting on many objects at once as a worker does,
// while other threads change other events of the table, make and close events and wait with short
// time-outs: every set must end the wait it is meant for. Pairs of threads in this process and a
// pair across two processes run side by side; a round whose answer does not come within 10 s is a
// lost wake-up.
TEST_F(SyncTest, PingPongUnderLoadNeverLosesAWakeUp) {
    constexpr long kRounds = 2000;
    constexpr int kPairs = 3;
    constexpr int kFillers = 40;
    struct Pair {
        HANDLE ping = nullptr, pong = nullptr;
        std::vector<HANDLE> fillers;
        std::atomic<long> done{0};
        std::atomic<long> lost{0};  // the round that was lost; 0 when none
    };
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < kPairs; ++i) {
        auto pair = std::make_unique<Pair>();
        pair->ping = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        pair->pong = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        for (int k = 0; k < kFillers; ++k) pair->fillers.push_back(CreateEvent(nullptr, TRUE, FALSE, nullptr));
        pairs.push_back(std::move(pair));
    }
    std::atomic<long> noiseRounds{0};
    // Joined on every path; the echoers and the noise run until they are told to stop.
    std::vector<std::jthread> threads;
    for (auto& owned : pairs) {
        Pair* p = owned.get();
        // Waits for `last` among the fillers; false when the wait ran out or failed.
        auto waitFor = [p](HANDLE last) {
            std::vector<HANDLE> handles = p->fillers;
            handles.push_back(last);
            return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 10000) ==
                   WAIT_OBJECT_0 + handles.size() - 1;
        };
        threads.emplace_back([p, waitFor] {
            for (long round = 1; round <= kRounds; ++round) {
                SetEvent(p->ping);
                if (!waitFor(p->pong)) {
                    p->lost = round;
                    return;
                }
                p->done = round;
            }
        });
        threads.emplace_back([p, waitFor](std::stop_token stop) {
            std::stop_callback wake(stop, [p] { SetEvent(p->ping); });
            while (!stop.stop_requested()) {
                if (!waitFor(p->ping)) continue;  // ran out: the pinger has ended or lost a round
                SetEvent(p->pong);
            }
        });
    }
    // Noise: sets and resets of events no pair waits for, events made and closed, short waits.
    for (int n = 0; n < 2; ++n) {
        threads.emplace_back([&noiseRounds](std::stop_token stop) {
            HANDLE mine[3] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr),
                              CreateEvent(nullptr, FALSE, FALSE, nullptr)};
            while (!stop.stop_requested()) {
                SetEvent(mine[0]);
                ResetEvent(mine[0]);
                SetEvent(mine[2]);
                HANDLE temporary = CreateEvent(nullptr, FALSE, TRUE, nullptr);
                WaitForMultipleObjects(2, mine + 1, FALSE, 0);
                WaitForSingleObject(temporary, 0);
                CloseHandle(temporary);
                ++noiseRounds;
            }
            for (HANDLE h : mine) CloseHandle(h);
        });
    }
    // The pair across processes: this thread pings, the peer answers.
    Handle ping(CreateEvent(nullptr, FALSE, FALSE, "__EvTestPing__"));
    Handle pong(CreateEvent(nullptr, FALSE, FALSE, "__EvTestPong__"));
    std::vector<HANDLE> fillers;
    for (int k = 0; k < kFillers; ++k) fillers.push_back(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    fillers.push_back(pong);
    Peer echo({"echo", "__EvTestPing__", "__EvTestPong__", std::to_string(kRounds)});
    ASSERT_TRUE(echo.running());
    ASSERT_EQ(echo.ReadLine(), "ready");
    long crossDone = 0;
    for (long round = 1; round <= kRounds; ++round) {
        SetEvent(ping);
        if (WaitForMultipleObjects(static_cast<DWORD>(fillers.size()), fillers.data(), FALSE, 10000) !=
            WAIT_OBJECT_0 + kFillers)
            break;
        crossDone = round;
    }
    EXPECT_EQ(crossDone, kRounds) << "the peer's answer to round " << crossDone + 1 << " never came";
    EXPECT_EQ(echo.ReadLine(), crossDone == kRounds ? "done" : "");
    // The pingers end by themselves; then the echoers (woken by a last ping) and the noise are stopped.
    for (int i = 0; i < kPairs; ++i) threads[2 * i].join();
    for (std::jthread& t : threads) t.request_stop();
    for (std::jthread& t : threads)
        if (t.joinable()) t.join();
    for (int i = 0; i < kPairs; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        EXPECT_EQ(pairs[i]->lost.load(), 0) << "the answer to this round never came";
        EXPECT_EQ(pairs[i]->done.load(), kRounds);
    }
    EXPECT_GT(noiseRounds.load(), 0);
    for (auto& p : pairs) {
        CloseHandle(p->ping);
        CloseHandle(p->pong);
        for (HANDLE h : p->fillers) CloseHandle(h);
    }
    for (int k = 0; k < kFillers; ++k) CloseHandle(fillers[k]);
}

// Waits on several objects each get a wake word of their own from 64 records; the waits beyond
// those sleep on the word every change wakes, and a record left by a process killed in its wait is
// taken back when none is free. Every wait is ended by the set of its own event, whichever word
// it sleeps on.
TEST_F(SyncTest, WaitsBeyondTheWaiterRecordsAndRecordsOfKilledWaitersStillWake) {
    Handle quit(CreateEvent(nullptr, TRUE, FALSE, "__EvTestQuit__"));
    Peer killed({"waiter", "__EvTestIgnored__", "__EvTestQuit__"});
    ASSERT_TRUE(killed.running());
    ASSERT_EQ(killed.ReadLine(), "ready");
    auto owners = [] { return platform::WaiterRecordOwnersForTest(); };
    auto owns = [&](pid_t pid) {
        const std::vector<int> list = owners();
        return std::find(list.begin(), list.end(), static_cast<int>(pid)) != list.end();
    };
    ASSERT_TRUE(Eventually([&] { return owns(killed.pid()); })) << "the peer's wait took no record";
    const pid_t gone = killed.pid();
    killed.Kill();
    EXPECT_TRUE(owns(gone)) << "the killed wait's record is left until it is needed";

    constexpr int kWaits = 70;
    struct Waiter {
        HANDLE own = nullptr;
        std::atomic<DWORD> result{WAIT_FAILED};
    };
    std::vector<Waiter> waiters(kWaits);
    std::vector<std::jthread> threads;  // joined on every path: each wait ends within its 10 s
    for (Waiter& w : waiters) {
        w.own = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(w.own, nullptr);
    }
    for (Waiter& w : waiters) {
        threads.emplace_back([&w, &quit] {
            HANDLE handles[2] = {quit.h, w.own};
            w.result = WaitForMultipleObjects(2, handles, FALSE, 10000);
        });
    }
    // Every record goes to a live wait (the killed one's taken back); the rest wait without one.
    EXPECT_TRUE(Eventually([&] { return owners().size() == 64 && !owns(gone); }));
    for (Waiter& w : waiters) ASSERT_TRUE(SetEvent(w.own));
    for (std::jthread& t : threads) t.join();
    for (int i = 0; i < kWaits; ++i) EXPECT_EQ(waiters[i].result.load(), WAIT_OBJECT_0 + 1) << "wait " << i;
    EXPECT_TRUE(owners().empty()) << "records are given back when their waits end";
    for (Waiter& w : waiters) CloseHandle(w.own);
}

TEST_F(SyncTest, ProcessKilledWhileHoldingTheTableLockDoesNotWedgeOthers) {
    Handle before(CreateEvent(nullptr, FALSE, FALSE, "__EvSMConfigChanged__"));
    Peer holder({"hold-lock"});
    ASSERT_TRUE(holder.running());
    ASSERT_EQ(holder.ReadLine(), "held");
    holder.Kill();
    // The lock of the dead holder passes on; the table is usable and unchanged.
    Handle again(CreateEvent(nullptr, FALSE, FALSE, "__EvSMConfigChanged__"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    SetEvent(before);
    EXPECT_EQ(WaitForSingleObject(again, 10000), WAIT_OBJECT_0);
    Handle unnamed(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(unnamed, 10000), WAIT_OBJECT_0);
}

TEST_F(SyncTest, SlotsOfEndedProcessesAreReclaimed) {
    const platform::SyncTableStats start = platform::GetSyncTableStats();
    ASSERT_TRUE(start.shared);
    const uint32_t kLeaked = 100;
    Peer leaker({"leak", std::to_string(kLeaked), "__EvGUIConfigChanged__"});
    ASSERT_EQ(leaker.ReadLine(), "ready");
    EXPECT_EQ(platform::GetSyncTableStats().inUse, start.inUse + kLeaked + 1);
    {
        // While the process lives its named event is the one it made (signalled).
        Handle shared(CreateEvent(nullptr, TRUE, FALSE, "__EvGUIConfigChanged__"));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(WaitForSingleObject(shared, 0), WAIT_OBJECT_0);
    }
    leaker.Kill();

    // Its named event is gone with it: the name makes a new event in the state asked for.
    Handle named(CreateEvent(nullptr, TRUE, FALSE, "__EvGUIConfigChanged__"));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_TIMEOUT);

    // The table fills up to its whole capacity: the slots the dead process held come back.
    const uint32_t ownInUse = start.inUse + 1;
    std::vector<HANDLE> events;
    for (uint32_t i = 0; i < start.capacity + 1; ++i) {
        HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        if (e == nullptr) break;
        events.push_back(e);
    }
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(events.size(), start.capacity - ownInUse);
    EXPECT_GE(platform::GetSyncTableStats().reclaimed, kLeaked);
    for (HANDLE e : events) CloseHandle(e);
    EXPECT_EQ(platform::GetSyncTableStats().inUse, ownInUse);
}

// ---- the table across restarts, copies and damage ----

// A waiter peer on EVENT and QUIT in the current device folder is woken by a set in this process,
// then ends on QUIT.
void ExpectSetWakesPeer(const char* eventName, const char* quitName) {
    Peer waiter({"waiter", eventName, quitName});
    ASSERT_TRUE(waiter.running());
    ASSERT_EQ(waiter.ReadLine(), "ready");
    Handle event(CreateEvent(nullptr, FALSE, FALSE, eventName));
    Handle quit(CreateEvent(nullptr, TRUE, FALSE, quitName));
    ASSERT_NE(event.h, nullptr);
    ASSERT_NE(quit.h, nullptr);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(waiter.ReadLine(), "woke");
    ASSERT_TRUE(SetEvent(quit));
    EXPECT_EQ(waiter.Wait(), 0);
}

// The lines the platform wrote about its events table.
std::vector<kelptest::LogLine> EventsTableLogLines() {
    std::vector<kelptest::LogLine> lines;
    for (const kelptest::LogLine& l : kelptest::LogLines()) {
        if (l.component == "Platform" && l.className == "EventsTable") lines.push_back(l);
    }
    return lines;
}

// A copy of the device folder taken while a process held the table's lock (as a machine saved or
// cloned at that moment) holds a lock word naming a live thread that will never release it: the
// first program on the copy makes the table afresh, and named events work there.
TEST_F(SyncTest, CopyOfTheFolderTakenWhileTheLockWasHeldWorks) {
    Handle original(CreateEvent(nullptr, TRUE, TRUE, "__EvSMConfigChanged__"));
    Peer holder({"hold-lock"});
    ASSERT_TRUE(holder.running());
    ASSERT_EQ(holder.ReadLine(), "held");
    const std::string copy = m_dir + "-copy";
    fs::copy(m_dir, copy, fs::copy_options::recursive);
    platform::SetDeviceFolder(copy);

    ExpectSetWakesPeer("__EvRecordAdded__", "__EvTestQuit__");
    // Nothing of the original table came along: the name makes a new event.
    Handle again(CreateEvent(nullptr, TRUE, FALSE, "__EvSMConfigChanged__"));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(EventsTableLogLines().empty());

    // A lock word naming a live thread that does not use this table (the holder uses the
    // original's) is taken over too.
    {
        const platform::SyncTableFileLayout layout = platform::GetSyncTableFileLayoutForTest();
        const uint32_t word = static_cast<uint32_t>(holder.pid());
        int fd = ::open(layout.path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, &word, sizeof word, static_cast<off_t>(layout.lockOffset)), 4);
        ::close(fd);
        EXPECT_TRUE(SetEvent(again));
        EXPECT_EQ(WaitForSingleObject(again, 10000), WAIT_OBJECT_0);
    }

    holder.Kill();
    platform::SetDeviceFolder(m_dir);
    fs::remove_all(copy);
}

// A table made under another boot (the machine restarted, or lost its power) is made afresh by the
// first process that opens it: what the processes of that boot held is gone. Under the same boot
// the slots stay until the table fills up.
TEST_F(SyncTest, TableOfAnotherBootIsMadeAfresh) {
    for (bool otherBoot : {false, true}) {
        SCOPED_TRACE(otherBoot ? "another boot" : "this boot");
        platform::ScopedDeviceFolder folder("kelp-sync");
        Peer leaker({"leak", "5", "__EvGUIConfigChanged__"});
        ASSERT_EQ(leaker.ReadLine(), "ready");
        leaker.Kill();
        if (otherBoot) {
            const platform::SyncTableFileLayout layout = platform::GetSyncTableFileLayoutForTest();
            std::string boot(layout.bootIdBytes, '\0');
            boot.replace(0, 36, "00000000-0000-4000-8000-000000000000");
            int fd = ::open(layout.path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, boot.data(), boot.size(), static_cast<off_t>(layout.bootIdOffset)),
                      static_cast<ssize_t>(boot.size()));
            ::close(fd);
        }
        // This process opens the table now.
        EXPECT_EQ(platform::GetSyncTableStats().inUse, otherBoot ? 0u : 6u);
        EXPECT_TRUE(EventsTableLogLines().empty());
        ExpectSetWakesPeer("__EvRecordAdded__", "__EvTestQuit__");
    }
}

// Random bytes over the table's lock, its slots or both: every later call still returns. The
// lock is taken over from the holder it names (none), damaged slots are discarded (a handle to one
// fails with ERROR_INVALID_HANDLE) with one line in the error log, and new events work across
// processes.
TEST_F(SyncTest, RandomBytesOverTheLockOrTheSlotsAreRepaired) {
    struct Case {
        const char* what;
        bool lock, slots;
    };
    for (const Case& c : {Case{"lock", true, false}, Case{"slots", false, true}, Case{"lock and slots", true, true}}) {
        SCOPED_TRACE(c.what);
        platform::ScopedDeviceFolder folder("kelp-sync");
        Handle before(CreateEvent(nullptr, TRUE, FALSE, "__EvPowerStatusChanged__"));
        ASSERT_NE(before.h, nullptr);
        for (int i = 0; i < 10; ++i) CloseHandle(CreateEvent(nullptr, FALSE, FALSE, nullptr));

        const platform::SyncTableFileLayout layout = platform::GetSyncTableFileLayoutForTest();
        std::mt19937 random(20240611);
        auto overwrite = [&](size_t offset, size_t bytes) {
            std::vector<char> noise(bytes);
            for (char& b : noise) b = static_cast<char>(random());
            int fd = ::open(layout.path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, noise.data(), bytes, static_cast<off_t>(offset)), static_cast<ssize_t>(bytes));
            ::close(fd);
        };
        if (c.lock) overwrite(layout.lockOffset, layout.lockBytes);
        if (c.slots) overwrite(layout.slotsOffset, layout.slotsBytes);

        ExpectSetWakesPeer("__EvRecordAdded__", "__EvTestQuit__");
        if (c.slots) {
            EXPECT_FALSE(SetEvent(before));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
            const std::vector<kelptest::LogLine> lines = EventsTableLogLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, 1);
            EXPECT_NE(lines[0].text.find("damaged slot(s) discarded"), std::string::npos) << lines[0].text;
        } else {
            EXPECT_TRUE(SetEvent(before));
            EXPECT_EQ(WaitForSingleObject(before, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(EventsTableLogLines().empty());
        }
        // The repaired table is whole again: the named event is the one made before, or made afresh
        // when its slot was discarded, and nothing more is discarded.
        Handle named(CreateEvent(nullptr, TRUE, FALSE, "__EvPowerStatusChanged__"));
        ASSERT_NE(named.h, nullptr);
        EXPECT_EQ(GetLastError(), c.slots ? 0u : ERROR_ALREADY_EXISTS);
        EXPECT_EQ(platform::GetSyncTableStats().inUse, 1u);
        EXPECT_EQ(EventsTableLogLines().size(), c.slots ? 1u : 0u);
    }
}

// One changed byte in a slot this process has used a moment before, in its state word or in its
// check value: the slot no longer matches its check, so the next use finds it damaged, discards it
// (the handle fails with ERROR_INVALID_HANDLE) and says so in the error log.
TEST_F(SyncTest, AChangedByteInASlotJustUsedIsFound) {
    struct Case {
        const char* what;
        size_t platform::SyncTableFileLayout::*field;
    };
    for (const Case& c : {Case{"state word", &platform::SyncTableFileLayout::slotStateOffset},
                          Case{"check value", &platform::SyncTableFileLayout::slotCheckOffset}}) {
        SCOPED_TRACE(c.what);
        platform::ScopedDeviceFolder folder("kelp-sync");
        const char kName[] = "__EvPowerStatusChanged__";
        Handle event(CreateEvent(nullptr, TRUE, FALSE, kName));
        ASSERT_NE(event.h, nullptr);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(SetEvent(event));
            ASSERT_TRUE(ResetEvent(event));
        }
        const platform::SyncTableFileLayout layout = platform::GetSyncTableFileLayoutForTest();
        int fd = ::open(layout.path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<char> slots(layout.slotsBytes);
        ASSERT_EQ(::pread(fd, slots.data(), slots.size(), static_cast<off_t>(layout.slotsOffset)),
                  static_cast<ssize_t>(slots.size()));
        size_t slot = slots.size();
        for (size_t at = 0; at + layout.slotBytes <= slots.size(); at += layout.slotBytes) {
            if (std::strcmp(slots.data() + at + layout.slotNameOffset, kName) == 0) slot = at;
        }
        ASSERT_LT(slot, slots.size());
        const off_t where = static_cast<off_t>(layout.slotsOffset + slot + layout.*c.field);
        char byte = slots[slot + layout.*c.field];
        byte = static_cast<char>(byte ^ 0x01);
        EXPECT_EQ(::pwrite(fd, &byte, 1, where), 1);
        ::close(fd);

        EXPECT_FALSE(SetEvent(event));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        const std::vector<kelptest::LogLine> lines = EventsTableLogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].text.find("1 damaged slot(s) discarded"), std::string::npos) << lines[0].text;
    }
}

// A folder where the table's file belongs: no process can share named objects, so every process
// fails them with ERROR_OPEN_FAILED and says why in the error log (once); unnamed objects keep
// working. Once the folder is gone, the table is made and named events work again.
TEST_F(SyncTest, FolderInPlaceOfTheTableIsAnErrorInEveryProcess) {
    const std::string tablePath = platform::PlatformStateFolder() + "/events";
    fs::create_directories(tablePath);

    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, "__EvRecordAdded__"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_OPEN_FAILED);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "__EvRecordAdded__"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_OPEN_FAILED);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, "__ComponentLock__"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_OPEN_FAILED);
    {
        Handle unnamed(CreateEvent(nullptr, FALSE, FALSE, nullptr));
        ASSERT_NE(unnamed.h, nullptr);
        Handle thread(CreateThread(
            nullptr, 0, [](LPVOID p) -> DWORD { return SetEvent(static_cast<HANDLE>(p)) ? 0 : 1; }, unnamed.h, 0,
            nullptr));
        ASSERT_NE(thread.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(unnamed, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        EXPECT_FALSE(platform::GetSyncTableStats().shared);
    }

    Peer peer({"waiter", "__EvRecordAdded__", "__EvTestQuit__"});
    ASSERT_TRUE(peer.running());
    EXPECT_EQ(peer.ReadLine(), "failed " + std::to_string(ERROR_OPEN_FAILED));
    EXPECT_EQ(peer.Wait(), 2);

    const std::vector<kelptest::LogLine> lines = EventsTableLogLines();
    ASSERT_EQ(lines.size(), 2u);  // one from each process
    for (const kelptest::LogLine& line : lines) {
        EXPECT_EQ(line.level, 0);
        EXPECT_NE(line.text.find(tablePath + " cannot be opened or made"), std::string::npos) << line.text;
    }

    fs::remove(tablePath);
    ExpectSetWakesPeer("__EvRecordAdded__", "__EvTestQuit__");
    EXPECT_TRUE(platform::GetSyncTableStats().shared);
}

}  // namespace sync_test
