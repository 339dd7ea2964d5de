// The modem base: the receive path, the command-request queue, sessions and new records, and the
// operation thread's scheduler on a clock the test moves, also under a storm of events.
#include <gtest/gtest.h>

#include <condition_variable>

#include "common/StorageObjects.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace modem_base_test {

using namespace modems_test_support;

// A modem type that records what the base calls.
class CProbeModem : public CModemComPort {
public:
    CProbeModem() : CModemComPort("ModemManager") {}
    // The stop belongs in this destructor: by the time the base destructor runs, the overrides and
    // members below are gone, and a thread still running could no longer call them.
    ~CProbeModem() override { StopModule(); }

    void OnNewFrame(const CString& line) override { Record("frame:" + line.str()); }
    void OnRawData(const CString& text) override { Record("raw:" + text.str()); }
    // The call is recorded before the gate is waited on, so a test that sees the count reach 1
    // knows the operation thread is inside this pass and stays there until OpenGate.
    BOOL ManageModem() override {
        Record("ManageModem");
        std::unique_lock<std::mutex> lock(m_gateLock);
        m_gateCv.wait(lock, [&] { return !m_gateClosed; });
        return TRUE;
    }
    BOOL ActivateGPS(BOOL) override { Record("ActivateGPS"); return TRUE; }
    BOOL UpdateGPSData() override { Record("UpdateGPS"); return TRUE; }
    // Read afresh on each call, so a test can turn GPS off through m_gps while the module runs and
    // see how scheduling reacts.
    BOOL IsGPSEnabled() override { return m_gps.load() ? TRUE : FALSE; }
    BOOL HandleNewDataReady(int group) override { Record("NewData " + std::to_string(group)); return TRUE; }
    BOOL IsDataOutputEnabled() override { return TRUE; }
    // Reports success without opening anything, which lets modules and data sessions start in
    // these tests with no serial device behind them.
    BOOL OpenPort() override { return TRUE; }

    // Holds back passes that reach the wait after this call; one that has already gone through the
    // gate is not stopped. A test therefore closes the gate before it schedules ManageModem.
    void CloseGate() { std::lock_guard<std::mutex> g(m_gateLock); m_gateClosed = true; }
    // The inner scope releases the lock before the notify, so the woken thread can take it at once
    // and test the condition again.
    void OpenGate() {
        { std::lock_guard<std::mutex> g(m_gateLock); m_gateClosed = false; }
        m_gateCv.notify_all();
    }
    // Hands out a copy made under the lock, because the operation thread may append to the list
    // while the test compares it.
    std::vector<std::string> Calls() { std::lock_guard<std::mutex> g(m_lock); return m_calls; }
    size_t CountCalls(const std::string& what) {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), what));
    }
    void ClearCalls() { std::lock_guard<std::mutex> g(m_lock); m_calls.clear(); }
    std::atomic<bool> m_gps{true};

private:
    // Called on the test's thread by the receive tests and on the operation thread by the
    // scheduler tests, hence the lock. It is separate from the gate's lock, which has its own
    // condition to guard.
    void Record(const std::string& what) { std::lock_guard<std::mutex> g(m_lock); m_calls.push_back(what); }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::mutex m_gateLock;
    std::condition_variable m_gateCv;
    bool m_gateClosed = false;
};

// A command handler that answers every command with its text reversed.
class CEchoHandler : public IModemCommandHandler {
public:
    LONG HandleCommand(CModemComPort*, const CString& command, CString& answer) override {
        answer = command;
        answer.MakeReverse();
        ++handled;
        return 0;
    }
    void DoPendingReset() override { ++resets; }
    std::atomic<int> handled{0};
    std::atomic<int> resets{0};
};

CSystemTime Plus(const CSystemTime& t, LONGLONG ms) { return t.Plus(ms); }

// ---- receive path ----

TEST(ModemReceivePath, CutsLinesAtCrLfAndKeepsTheRest) {
    CProbeModem modem;
    modem.OnReceiveText("ab\r\ncd");
    EXPECT_EQ(modem.Calls(), (std::vector<std::string>{"frame:ab"}));
    // A CR at the end of a chunk does not end the line yet. "cd" becomes a frame when the next
    // chunk brings the LF, so a terminator split between two reads still cuts once.
    modem.OnReceiveText("\r");
    modem.OnReceiveText("\nef\r\n");
    EXPECT_EQ(modem.Calls(), (std::vector<std::string>{"frame:ab", "frame:cd", "frame:ef"}));
    modem.ClearCalls();
    // Two terminators with nothing before them give two empty frames: blank lines are passed on,
    // and a modem type has to expect them.
    modem.OnReceiveText("\r\n\r\n");
    EXPECT_EQ(modem.Calls(), (std::vector<std::string>{"frame:", "frame:"}));
    // The count is of raw characters, terminators included: "ab\r\ncd" is 6, "\r" is 1, "\nef\r\n"
    // is 5 and "\r\n\r\n" is 4, 16 in all.
    EXPECT_EQ(modem.GetCounters().Get(CModemCounters::COMPORT_BYTES_RECEIVED), 6u + 1u + 5u + 4u);
}

TEST(ModemReceivePath, PausedInputGoesToRawDataUncounted) {
    CProbeModem modem;
    modem.OnReceiveText("half");
    modem.PauseInput();
    modem.OnReceiveText("xy\r\n");
    // While paused, the text arrives whole, with its CR LF, instead of being cut into frames.
    EXPECT_EQ(modem.Calls(), (std::vector<std::string>{"raw:xy\r\n"}));
    // The 4 is "half" alone; the four characters received during the pause are left out.
    EXPECT_EQ(modem.GetCounters().Get(CModemCounters::COMPORT_BYTES_RECEIVED), 4u);
    modem.ResumeInput();
    modem.OnReceiveText("z\r\n");  // the text before the pause was emptied with it
    EXPECT_EQ(modem.Calls().back(), "frame:z");
}

TEST(ModemReceivePath, TextWithoutCrLfIsBoundedAndLoggedOnce) {
    CProbeModem modem;
    const size_t before = kelptest::LogLines().size();
    // Goes 5000 characters over the limit in one call; the 3000 that follow overflow a buffer that
    // is already full.
    const std::string flood(CModemComPort::kMaxUnterminatedText + 5000, 'x');
    modem.OnReceiveText(CString(flood));
    modem.OnReceiveText(CString(std::string(3000, 'y')));
    modem.OnReceiveText("\r\nok\r\n");
    const auto calls = modem.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The oldest text is kept and the excess dropped: the frame is exactly the first
    // kMaxUnterminatedText characters, with no 'y' in it. The next CR LF ends it, and "ok" then
    // comes through as a normal line.
    EXPECT_EQ(calls[0], "frame:" + std::string(CModemComPort::kMaxUnterminatedText, 'x'));
    EXPECT_EQ(calls[1], "frame:ok");
    const auto lines = kelptest::LogLines();
    // Two calls overflowed, yet one line was added: the report is made once for the unterminated
    // run, not once per chunk.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().level, 1);
    EXPECT_EQ(lines.back().method, "OnReceiveText(CString)");
}

// ---- command requests ----

TEST(ModemCommandRequests, TheEleventhIsDroppedAndEveryQueuedOneIsHandled) {
    CProbeModem modem;
    // The module is not started, so nothing takes requests out while the queue fills: "0" to "9"
    // fit and "10" is dropped.
    for (int i = 0; i < 11; ++i) modem.CommandRequest(CString(std::to_string(i)));
    CString text;
    // The return value is the number still queued after the oldest was taken, here 10 - 1 = 9. A
    // result of 0 thus still delivers a request; an empty queue gives -1.
    EXPECT_EQ(modem.GetNextCommandRequest(text), 9);
    EXPECT_EQ(text, "0");
    EXPECT_EQ(modem.ClearCommandQueue(), 9);
    EXPECT_EQ(modem.GetNextCommandRequest(text), -1);

    // Three requests set the (auto-reset) event three times before the thread runs: taking one
    // sets it again, so all three are handled.
    CEchoHandler handler;
    modem.SetCommandHandler(&handler);
    for (const char* c : {"abc", "de", "f"}) modem.CommandRequest(c);
    ASSERT_TRUE(modem.StartModule());
    EXPECT_TRUE(WaitUntil([&] { return handler.handled.load() == 3; }));
    // DoPendingReset is called once per handled request, not once for the whole batch.
    EXPECT_EQ(handler.resets.load(), 3);
    // The handler was declared after the modem and is destroyed before it, so the thread that uses
    // it has to be stopped while both still exist.
    EXPECT_TRUE(modem.StopModule());
}

// The error is counted on the operation thread, so the test has to wait for it. The session tests
// below use the same counter to tell when a request has been processed.
TEST(ModemCommandRequests, WithoutAHandlerARequestCountsAsAModemError) {
    CProbeModem modem;
    ASSERT_TRUE(modem.StartModule());
    modem.CommandRequest("status");
    EXPECT_TRUE(WaitUntil([&] { return modem.GetCounters().Get(CModemCounters::MODEM_ERRORS) == 1; }));
}

// ---- sessions and new records ----

class ModemSessions : public ::testing::Test {
protected:
    void SetUp() override {
        auto entry = LayoutModem("PN", "7", 0, 3, 0, 20);
        ASSERT_TRUE(m_modem.Setup(entry.get(), m_config.pointer, nullptr));
        EXPECT_EQ(m_modem.GetModemName(), "PN-7");
        // The test clock is set before the thread starts, so that no wait is worked out from
        // another clock.
        m_modem.SetClock(m_clock.AsClock());
        ASSERT_TRUE(m_modem.StartModule());
    }
    // The clock and the configuration are declared before the modem, so they are destroyed after
    // its destructor has stopped the thread that reads the clock.
    FakeClock m_clock;
    ConfigManager m_config;
    CProbeModem m_modem;
};

// Settings group -1 accepts groups 0 to 2 but not 3, group 1 accepts just itself, and -2 does not
// accept group 1. Without a session, even a group that -1 accepts is held back.
TEST_F(ModemSessions, NewRecordsReachTheTypeWithTheirGroupOnlyWhenTheyMatch) {
    const struct {
        LONG settingsGroup;
        bool session;
        int group;
        bool delivered;
    } cases[] = {
        {-1, true, 0, true}, {-1, true, 1, true}, {-1, true, 2, true}, {-1, true, 3, false},
        {1, true, 0, false}, {1, true, 1, true},  {-2, true, 1, false}, {-1, false, 2, false},
    };
    for (const auto& c : cases) {
        m_modem.GetSettings()->m_lRecorderGroupIndex = c.settingsGroup;
        if (c.session) {
            ASSERT_TRUE(m_modem.StartDataSession());
        } else {
            ASSERT_TRUE(m_modem.EndDataSession());
        }
        // Clears what earlier rows recorded, since several rows use the same group and the count
        // below must belong to this row.
        m_modem.ClearCalls();
        m_modem.NotifyNewRecord(c.group);
        // A command request comes after it in the wait table: once it was handled, a record event
        // set before it has been handled too.
        const DWORD errors = m_modem.GetCounters().Get(CModemCounters::MODEM_ERRORS);
        m_modem.CommandRequest("marker");
        ASSERT_TRUE(WaitUntil([&] { return m_modem.GetCounters().Get(CModemCounters::MODEM_ERRORS) == errors + 1; }));
        EXPECT_EQ(m_modem.CountCalls("NewData " + std::to_string(c.group)), c.delivered ? 1u : 0u)
            << "settings " << c.settingsGroup << " session " << c.session << " group " << c.group;
    }
}

TEST_F(ModemSessions, ASecondStartSetsTheStartEventOnce) {
    ASSERT_TRUE(m_modem.StartDataSession());
    ASSERT_TRUE(m_modem.StartDataSession());
    EXPECT_TRUE(m_modem.IsDataSessionActive());
    // Ending disables the delivery and manage schedules.
    m_modem.ScheduleManageModem(Plus(m_clock.Now(), 1000), TRUE);
    // The clock stands still, so the schedule one second ahead cannot have run and cleared itself;
    // its absence below comes from ending the session.
    ASSERT_TRUE(m_modem.EndDataSession());
    CSystemTime t;
    EXPECT_FALSE(m_modem.GetManageModemTime(t));
    EXPECT_FALSE(m_modem.GetDeliverModemDataTime(t));
}

// ---- scheduler ----

TEST_F(ModemSessions, EqualTimesTakeTheEarlierScheduleAndRunInOrder) {
    const CSystemTime start = m_clock.Now();
    m_modem.ScheduleManageModem(Plus(start, 1000), TRUE);
    m_modem.ScheduleActivateGPS(Plus(start, 1000), TRUE);
    // Waits until the thread has gone to sleep on the 1000 ms time-out, so that the change to 500
    // shows an earlier schedule shortening a wait already under way.
    EXPECT_TRUE(WaitUntil([&] { return m_modem.GetLastWaitTimeout() == 1000; }));
    m_modem.ScheduleUpdateGPS(Plus(start, 500), TRUE);
    EXPECT_TRUE(WaitUntil([&] { return m_modem.GetLastWaitTimeout() == 500; }));
    m_clock.Advance(1000);
    // Moving the test clock wakes nobody; the signal makes the thread look at its schedules again.
    m_modem.SignalScheduleChanged();
    ASSERT_TRUE(WaitUntil([&] { return m_modem.CountCalls("ManageModem") == 1; }));
    // All three are due in the same pass and run in a fixed order, not by time or by order of
    // scheduling: UpdateGPS was due first, at 500, and ManageModem was scheduled first.
    EXPECT_EQ(m_modem.Calls(), (std::vector<std::string>{"ActivateGPS", "UpdateGPS", "ManageModem"}));
    // A schedule is used up by its run: with none left, the wait has no time-out.
    EXPECT_TRUE(WaitUntil([&] { return m_modem.GetLastWaitTimeout() == INFINITE && m_modem.IsIdle(); }));
}

TEST_F(ModemSessions, APastScheduleRunsInThePassOfItsOwnCall) {
    // The clock is not moved and no signal follows, so the wake has to come from the scheduling
    // call itself.
    m_modem.ScheduleManageModem(m_clock.Now().Minus(10), TRUE);
    EXPECT_TRUE(WaitUntil([&] { return m_modem.CountCalls("ManageModem") == 1; }));
}

TEST_F(ModemSessions, AnEventRecomputesTheTimeOutAndNeverHoldsBackADueOperation) {
    m_modem.ScheduleManageModem(Plus(m_clock.Now(), 60000), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return m_modem.GetLastWaitTimeout() == 60000; }));
    m_clock.Advance(1000);
    m_modem.CommandRequest("x");  // no handler: one modem error
    ASSERT_TRUE(WaitUntil([&] { return m_modem.GetCounters().Get(CModemCounters::MODEM_ERRORS) == 1; }));
    // The wait is computed again from the clock after each event: 60000 - 1000 = 59000, not a
    // fresh 60000.
    EXPECT_TRUE(WaitUntil([&] { return m_modem.GetLastWaitTimeout() == 59000; }));
    // Due now, but nobody signals the schedule: the next event's wake runs it.
    m_clock.Advance(59000);
    m_modem.CommandRequest("y");
    EXPECT_TRUE(WaitUntil([&] { return m_modem.CountCalls("ManageModem") == 1; }));
}

TEST_F(ModemSessions, NoNextTimeWhileBusyAndOverdueTimesAreReported) {
    m_modem.CloseGate();
    m_modem.ScheduleManageModem(m_clock.Now(), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return m_modem.CountCalls("ManageModem") == 1; }));
    // Starts as TRUE so that the check below proves the call writes FALSE itself when it finds
    // nothing to report.
    BOOL found = TRUE;
    CSystemTime time;
    EXPECT_FALSE(m_modem.GetNextScheduledTime(&found, &time));
    EXPECT_FALSE(found);
    CString state;
    EXPECT_TRUE(m_modem.GetOperationState(state));
    EXPECT_EQ(state, "Managing transmit schedule");
    // Overdue while the thread is held: reported as it is, the past time.
    const CSystemTime past = m_clock.Now().Minus(5000);
    m_modem.ScheduleActivateGPS(past, TRUE);
    m_modem.OpenGate();
    ASSERT_TRUE(WaitUntil([&] { return m_modem.CountCalls("ActivateGPS") == 1; }));
    // The thread must be idle before the gate closes again; otherwise it could be caught in
    // ManageModem, and the stop would meet a held pass.
    ASSERT_TRUE(WaitUntil([&] { return m_modem.IsIdle() != FALSE; }));
    m_modem.CloseGate();
    m_modem.StopModule();
    // With the thread stopped these schedules stay where they are put. The earlier of the two is
    // reported, although both are in the past.
    m_modem.ScheduleActivateGPS(past, TRUE);
    m_modem.ScheduleManageModem(Plus(past, 1), TRUE);
    EXPECT_TRUE(m_modem.GetNextScheduledTime(&found, &time));
    EXPECT_TRUE(found);
    EXPECT_EQ(time.DiffMs(past), 0);
}

TEST_F(ModemSessions, DisablingTheGpsScheduleAlwaysSucceeds) {
    m_modem.ScheduleUpdateGPS(Plus(m_clock.Now(), 5000), TRUE);
    m_modem.m_gps.store(false);
    // With GPS off a new time is refused, and the refusal leaves the earlier schedule of 5000 ms
    // in place, as the next check shows.
    EXPECT_FALSE(m_modem.ScheduleUpdateGPS(Plus(m_clock.Now(), 100), TRUE));
    CSystemTime t;
    EXPECT_TRUE(m_modem.GetUpdateGPSTime(t));
    // Disabling has to work with GPS off too, or a schedule set while it was on could not be
    // removed.
    EXPECT_TRUE(m_modem.ScheduleUpdateGPS(CSystemTime::GetDefaultTime(), FALSE));
    EXPECT_FALSE(m_modem.GetUpdateGPSTime(t));
    EXPECT_TRUE(m_modem.EndGPSSession());
}

TEST(ModemScheduler, ADueOperationRunsUnderAStormOfEvents) {
    // No test clock is set here: the operation falls due in real time while the events keep
    // coming.
    CProbeModem modem;
    ASSERT_TRUE(modem.StartModule());
    std::atomic<bool> stop{false};
    std::thread storm([&] {
        // Far more than 100 events a second, each of which wakes the operation thread.
        while (!stop.load()) {
            modem.CommandRequest("storm");
            // Emptying the queue keeps it below its limit of ten, so later requests are still
            // accepted and go on waking the thread.
            modem.ClearCommandQueue();
            std::this_thread::yield();
        }
    });
    modem.ScheduleManageModem(CSystemTime::GetCurrentTime().Plus(50), TRUE);
    // An EXPECT, not an ASSERT: returning here would destroy a std::thread that is still joinable,
    // which ends the whole program.
    EXPECT_TRUE(WaitUntil([&] { return modem.CountCalls("ManageModem") == 1; }, 10000));
    stop.store(true);
    storm.join();
}

TEST(ModemScheduler, StopOfAModuleThatNeverRanSucceeds) {
    CProbeModem modem;
    EXPECT_TRUE(modem.StopModule());
    EXPECT_TRUE(modem.StartModule());
    EXPECT_TRUE(modem.StartModule());  // one thread only
    EXPECT_TRUE(modem.StopModule());
    EXPECT_TRUE(modem.IsIdle());
}

// ---- port ----

// A modem type that opens its port when its module starts, as the serial output does; it tells
// when that open begins.
class CPortOpeningModem : public CModemComPort {
public:
    CPortOpeningModem() : CModemComPort("ModemManager") {}
    ~CPortOpeningModem() override { StopModule(); }
    void OnNewFrame(const CString&) override {}
    BOOL IsDataOutputEnabled() override { return TRUE; }
    // The flag is raised before OpenPort, so the test's StartDataSession can overlap the open. The
    // result is stored after it, so a non-zero m_initialized means the open is over.
    BOOL InitializeModule() override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_opening = true;
        }
        m_openingChanged.notify_all();
        const BOOL opened = OpenPort();
        m_initialized.store(opened ? 1 : -1);
        return opened;
    }
    void WaitUntilOpening() {
        // The predicate also covers a module that began opening before the test came to wait: the
        // flag is already set and the wait returns at once.
        std::unique_lock<std::mutex> lock(m_lock);
        m_openingChanged.wait(lock, [&] { return m_opening; });
    }
    std::atomic<int> m_initialized{0};  // 1 opened, -1 failed

private:
    std::mutex m_lock;
    std::condition_variable m_openingChanged;
    bool m_opening = false;
};

// The manager starts a data session as soon as a group starts, which can be while the module's
// own start is still opening the port on the operation thread. The port has one holder at a time:
// neither open may fail for the other. Each round starts the session the moment the module's open
// begins; a session started before the module (the other order) is a round too.
TEST(ModemPort, ADataSessionStartedWhileTheModuleOpensItsPortFindsItOpen) {
    platform::simboard::Reset();
    PseudoTerminalPeer line(3);
    ASSERT_TRUE(line.ok());
    ConfigManager config;
    auto entry = LayoutModem("PN", "7", 0, 3, 0, 20);
    // How the two opens interleave varies from run to run, so the race is tried 19 times, after
    // round 0 with the session first. Each round has a new modem, whose opening flag starts out
    // false.
    for (int round = 0; round < 20; ++round) {
        const bool sessionFirst = round == 0;
        CPortOpeningModem modem;
        ASSERT_TRUE(modem.Setup(entry.get(), config.pointer, nullptr));
        if (sessionFirst) EXPECT_TRUE(modem.StartDataSession());
        ASSERT_TRUE(modem.StartModule());
        if (!sessionFirst) {
            modem.WaitUntilOpening();
            EXPECT_TRUE(modem.StartDataSession()) << "round " << round;
        }
        ASSERT_TRUE(WaitUntil([&] { return modem.m_initialized.load() != 0; }));
        EXPECT_EQ(modem.m_initialized.load(), 1) << "round " << round;
        EXPECT_TRUE(modem.IsPortOpen());
        // The EXPECT checks do not leave the loop themselves; this ends it after the first failing
        // round.
        if (HasFailure()) break;
    }
    // The log is searched as well, because an open that failed and later succeeded would leave the
    // port open and pass the checks above.
    for (const kelptest::LogLine& l : kelptest::LogLines()) EXPECT_EQ(l.text.find("Failed to open comport"), std::string::npos);
}

// ---- rules ----

TEST(ModemRules, RecordFrequencyLimit) {
    // A limit of 3 delivers the first record and then every third: 1, 4, 7. Denominators of 1, 0
    // and below deliver everything, as does a limit that is switched off.
    const struct {
        BOOL limit;
        LONG denominator;
        std::vector<LONG> delivered;  // of the records 1 to 7
    } cases[] = {
        {FALSE, 2, {1, 2, 3, 4, 5, 6, 7}}, {TRUE, 2, {1, 3, 5, 7}}, {TRUE, 3, {1, 4, 7}},
        {TRUE, 1, {1, 2, 3, 4, 5, 6, 7}},  {TRUE, 0, {1, 2, 3, 4, 5, 6, 7}}, {TRUE, -4, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        std::vector<LONG> got;
        for (LONG n = 1; n <= 7; ++n)
            if (CModemComPort::IsRecordDelivered(n, c.limit, c.denominator)) got.push_back(n);
        EXPECT_EQ(got, c.delivered) << c.limit << "/" << c.denominator;
    }
}

TEST(ModemRules, GpsSourceModems) {
    // With protocol 0, type 10 is a source while 34 and 40 are not, so the type alone can decide.
    // Type 60 is not one even with protocol 10.
    const struct {
        LONG type, protocol;
        BOOL source;
    } cases[] = {{40, 0, FALSE}, {0, 51, TRUE}, {10, 0, TRUE}, {22, 20, TRUE}, {33, 40, TRUE},
                 {34, 0, FALSE}, {60, 10, FALSE}, {50, 60, FALSE}, {31, 41, TRUE}};
    for (const auto& c : cases) {
        auto entry = LayoutModem("P", "1", c.type, 3, 0, c.protocol);
        EXPECT_EQ(CModemComPort::IsGpsSourceModem(entry.get()), c.source) << c.type << "/" << c.protocol;
    }
    EXPECT_FALSE(CModemComPort::IsGpsSourceModem(nullptr));
}

TEST(ModemRules, StatusAndSecondNames) {
    CProbeModem modem;
    EXPECT_FALSE(modem.UsesSocketConnection());
    EXPECT_FALSE(modem.CheckModem());
    // This modem was never set up or started, so there is no open port and the write has to report
    // failure.
    EXPECT_FALSE(modem.WriteText("closed port"));
    CModemStatus status;
    ASSERT_TRUE(modem.GetModemStatus(status));
    EXPECT_EQ(status.GetName(), "Generic Modem");
    EXPECT_EQ(status.GetState(), "Idle");
    ASSERT_EQ(status.GetStatusItemCount(), 5);
    EXPECT_EQ(status.GetStatusItem(0)->GetName(), "Data Messages Delivered");
    EXPECT_EQ(status.GetStatusItem(4)->GetName(), "Modem Errors");
    // A type number that has no modem class gives a null pointer, which callers must check for.
    EXPECT_EQ(CreateModemOfType(45, nullptr), nullptr);
    // The created modem belongs to the caller, hence the unique_ptr. Type 60 is the SBD modem,
    // whose limit of 340 is the longest message it accepts.
    std::unique_ptr<CModemComPort> sbd(CreateModemOfType(60, nullptr));
    EXPECT_NE(sbd, nullptr);
    EXPECT_EQ(sbd->GetMessageSizeLimit(), 340);
}

}  // namespace modem_base_test
