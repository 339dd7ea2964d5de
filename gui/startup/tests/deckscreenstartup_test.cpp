// The start-up procedure on the simulated board and a fresh device folder per test: what it shows
// (and in which order, with its pauses), what it logs, what it does to files, folders and the board,
// and how it ends (WM_CLOSE, WMU_INIT_DONE, or blocked until the watchdog resets the board).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gui/startup/DeckscreenStartup.h"
#include "platform/runtime/comserver.h"
#include "platform/files/files.h"
#include "platform/device/settings.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace deckscreenstartup_test {

namespace fs = std::filesystem;
using platform::simboard::Bytes;

// What the dialog received, in order: "<line>:<text>" for a start-up text, "WM_CLOSE",
// "INIT_DONE", and (from the test's Pause) "pause <ms>".
class CMessageSink {
public:
    // The window is created in the constructor body, when the lock and the list already exist, so
    // the handler can use them from its first message on. It takes the same lock as Add and
    // Events: texts posted by the start-up thread and the pauses that thread notes itself end up
    // in one list.
    CMessageSink() {
        m_hWnd = platform::CreateMessageWindow([this](UINT msg, WPARAM w, LPARAM l) {
            std::lock_guard<std::mutex> guard(m_lock);
            if (msg == CDeckscreenStartup::AddDebugMessageId()) {
                // The text arrives as a heap CString that belongs to the receiver. Its characters
                // are copied into the event first and the object is deleted after that; without
                // the delete every posted text would leak.
                auto* text = reinterpret_cast<CString*>(l);
                m_events.push_back(std::to_string(w) + ":" + text->GetString());
                delete text;
            } else if (msg == WM_CLOSE) {
                m_events.push_back("WM_CLOSE");
            } else if (msg == CDeckscreenStartup::InitDoneId()) {
                m_events.push_back("INIT_DONE");
            } else {
                // Messages the tests do not expect are kept as well. InOrder skips over them, but
                // one that came after the end of a start would show up where a test looks at the
                // last event.
                m_events.push_back("message " + std::to_string(msg));
            }
            return TRUE;
        });
    }
    // The window goes in the destructor body, before the lock and the list are destroyed, because
    // its handler still points at this object.
    ~CMessageSink() { platform::DestroyMessageWindow(m_hWnd); }
    HWND Window() const { return m_hWnd; }
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    // Hands out a copy made under the lock, so a test can walk through the events while messages
    // may still be arriving.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

private:
    HWND m_hWnd;
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// The start-up with its pauses noted instead of waited for, and programs noted instead of started.
class CTestStartup : public CDeckscreenStartup {
public:
    // Keeps a reference to the sink, which Pause writes to from the start-up thread. The sink
    // therefore has to be declared before the start-up object, so that it is destroyed after it.
    explicit CTestStartup(CMessageSink& sink) : m_sink(sink) {}
    // The thread is joined here and not left to the base destructor. By the time that one runs,
    // this class's lock and list are gone and its overrides no longer apply, while the procedure
    // could still be calling Pause or StartProgram.
    ~CTestStartup() override { StopInitialization(); }

    // Returns a copy under the lock, since the list is filled by the start-up thread and read by
    // the test's thread.
    std::vector<std::string> Started() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_started;
    }

protected:
    // Notes the length and returns at once, so a start with a dozen failures needs no real waiting
    // time. The result keeps the base class's contract: FALSE after a stop request, which is what
    // makes the procedure end at its next pause.
    BOOL Pause(DWORD ms) override {
        m_sink.Add("pause " + std::to_string(ms));
        return IsStopRequested() ? FALSE : TRUE;
    }
    // Reports success without running anything, so the procedure goes on as it does after a real
    // start and the test can compare the noted paths. The base version is reached by a qualified
    // call in StartProgramRunsTheDeviceProgram.
    BOOL StartProgram(const CString& path) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_started.push_back(path.GetString());
        return TRUE;
    }

private:
    CMessageSink& m_sink;
    std::mutex m_lock;
    std::vector<std::string> m_started;
};

// Turns a name relative to the device folder into a path of the host system. Start-up itself uses
// device paths with backslashes, so what it knows as "\windows\a.dll" is read here as
// Host("Windows/a.dll").
std::string Host(const std::string& relative) { return platform::DeviceFolder() + "/" + relative; }

// Makes missing parent folders and replaces an existing file. Binary mode keeps CR LF and LF
// exactly as given, which the configuration file cases depend on. The stream is a temporary, so
// the file is closed when the statement ends and start-up finds it complete.
void WriteHostFile(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << content;
}

// A missing file reads as an empty string, just like an empty file. Where the difference matters,
// the tests ask fs::exists too.
std::string ReadHostFile(const std::string& relative) {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Level and category must match a whole tab-separated field, and the text must be the end of the
// line. So "Startup from watch dog" is not found in a line that ends in "(forced by software)".
bool HasLogLine(const std::string& level, const std::string& category, const std::string& text) {
    for (const std::string& line : platform::simboard::ErrorLogLines()) {
        // Lines logged under other function names are passed over, so a similar text from another
        // part of the program cannot satisfy a check.
        if (line.find("\tInitializationProc()\t") == std::string::npos &&
            line.find("\tCDeckscreenDlg(CWnd*)\t") == std::string::npos)
            continue;
        // The size test has to come before the compare: for a line shorter than the text, the
        // unsigned subtraction would wrap round to a huge position.
        if (line.find("\t" + level + "\t") != std::string::npos && line.find("\t" + category + "\t") != std::string::npos &&
            line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
            return true;
    }
    return false;
}

// The error-log level fields.
const std::string kInfo = "002";
const std::string kError = "004";

// TRUE when `wanted` occurs in `events` in this order (other events may lie between).
::testing::AssertionResult InOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
    // One pass through the events; the position moves forward only. With events a, b, a and wanted
    // a, a, the first match is at 0 and the second at 2.
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < events.size() && events[at] != w) ++at;
        // Running out of events means this text is missing or came too early. The failure lists
        // everything received, because the order is usually what explains it.
        if (at == events.size()) {
            std::string all;
            for (const std::string& e : events) all += "\n  " + e;
            return ::testing::AssertionFailure() << "\"" << w << "\" missing (in order) among:" << all;
        }
        // Stepping past the match makes one event count once, so a text wanted twice has to have
        // been received twice.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Used mostly to show that something did not happen, which InOrder cannot tell because it ignores
// the events in between.
bool Contains(const std::vector<std::string>& events, const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

// A whole start-up on its own sink, run to its end; what the dialog received.
std::vector<std::string> RunWholeStart() {
    // The sink comes first so that it outlives the start-up object. The returned events are copied
    // before both are destroyed.
    CMessageSink sink;
    CTestStartup startup(sink);
    // EXPECT and not ASSERT, because the fatal checks of GoogleTest can be used only in functions
    // that return void.
    EXPECT_TRUE(startup.StartInitialization(sink.Window()));
    EXPECT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
    return sink.Events();
}

// The files under a folder of the device (relative names) with their contents.
std::map<std::string, std::string> FilesUnder(const std::string& relative) {
    std::map<std::string, std::string> files;
    // A missing folder gives an empty map; the recursive iterator would throw on it.
    if (!fs::exists(Host(relative))) return files;
    for (const auto& entry : fs::recursive_directory_iterator(Host(relative))) {
        // Folders leave no entry of their own, so two trees compare equal when they differ only in
        // empty folders.
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), Host(relative)).string();
        files[name] = ReadHostFile(relative + "/" + name);
    }
    return files;
}

Bytes Words(std::initializer_list<DWORD> words) {
    Bytes b;
    for (DWORD w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(w >> (8 * i)));
    return b;
}

class StartupTest : public ::testing::Test {
protected:
    // COM is set up on the test's thread and released in TearDown. The start-up objects are locals
    // of the test body, so they and their client wrappers are gone before CoUninitialize runs.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        platform::simboard::Reset();
    }
    void TearDown() override { CoUninitialize(); }

    // Runs the whole procedure to its end.
    void Run(CTestStartup& startup) {
        // A failed ASSERT leaves this helper and not the test that called it. The event list then
        // stays empty, and the checks that follow in the test fail too.
        ASSERT_TRUE(startup.StartInitialization(m_sink.Window()));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
        m_events = m_sink.Events();
    }

    // Declared first, so the device folder exists before the sink and before SetUp, and is removed
    // after the sink.
    platform::ScopedDeviceFolder m_folder{"kelp-gstart"};
    CMessageSink m_sink;
    std::vector<std::string> m_events;
};

// The components of a plain start, none of them registered: each fails to create, is shown and
// paused on, and the start goes on to the end.
std::vector<std::string> AllComponentsFailToCreate() {
    std::vector<std::string> seq;
    // The order of the names is part of the expectation, since the result is compared with
    // InOrder. Each name gives three events, so the ten components give thirty, and a failed one
    // must not keep the next from being tried.
    for (const char* name : {"Layout Manager", "Time Manager", "Config Manager", "Storage Manager", "Sensor Manager",
                             "Group Recorder", "Communication Server", "Modem Manager", "Network Service Manager",
                             "System Manager"}) {
        seq.push_back(std::string("0:Initializing ") + name);
        seq.push_back(std::string("0:Create ") + name + " failed");
        seq.push_back("pause 1000");
    }
    return seq;
}

TEST_F(StartupTest, PlainStartRunsEveryStepAndEndsWithInitDone) {
    CTestStartup startup(m_sink);
    Run(startup);
    std::vector<std::string> want = {"1:KELPSTREAM KLP4100-1001", "2:IMAGE 1.0.0", "0:Looking for updates",
                                     "0:Initializing MSP"};
    // The recorder's failed creation shows twice: once in this list, and once in the recovery
    // step, which reports code -7 because there is no recorder to call.
    for (const std::string& e : AllComponentsFailToCreate()) want.push_back(e);
    for (const char* e : {"0:Recovering Recorder", "0:Failed to Recover Recorder (code -7: Com create failed)",
                          "pause 1000", "0:Initializing User Interface", "pause 500", "INIT_DONE"})
        want.push_back(e);
    EXPECT_TRUE(InOrder(m_events, want));
    // InOrder allows other events after the last wanted one, so the end of the start needs a check
    // of its own.
    EXPECT_EQ(m_events.back(), "INIT_DONE");
    EXPECT_FALSE(Contains(m_events, "WM_CLOSE"));

    // Watchdog armed with 300; the constructor's and the procedure's log lines.
    EXPECT_EQ(platform::simboard::GetValue("KIP1", "watchdog_time"), (Bytes{0x2C, 0x01}));
    EXPECT_EQ(platform::simboard::GetWord("KIP1", "watchdog_enabled"), 1u);
    EXPECT_EQ(platform::simboard::GetWord("MSP1", "driver_inits"), 1u);
    char pid[32];
    std::snprintf(pid, sizeof pid, "ProcessID: 0x%08X", static_cast<unsigned>(GetCurrentProcessId()));
    EXPECT_TRUE(HasLogLine(kInfo, "Startup Info", pid));
    EXPECT_TRUE(HasLogLine(kInfo, "Startup", "KELPSTREAM KLP4100-1001 IMAGE 1.0.0"));
    EXPECT_TRUE(HasLogLine(kInfo, "Startup", "Startup from power reset"));
    EXPECT_TRUE(HasLogLine(kInfo, "Startup", "UsbFunction is ActiveSync"));
    EXPECT_TRUE(HasLogLine(kError, "COM create", "Create Communication Server failed"));
    EXPECT_TRUE(HasLogLine(kError, "COM call", "Failed to Recover Recorder (code -7: Com create failed)"));
    // With no configuration manager the setting cannot be read. Only the exact value "true"
    // disables the user interface, so a failed read leaves it enabled.
    EXPECT_FALSE(startup.m_bUserInterfaceDisabled);
    EXPECT_TRUE(startup.m_bRestoreShell);
}

TEST_F(StartupTest, MissingDriversStillCreateEveryComponent) {
    // The faults must be set before the start-up object is built, because its constructor opens
    // both drivers.
    platform::simboard::FailOpen("KIP1");
    platform::simboard::FailOpen("MSP1");
    CTestStartup startup(m_sink);
    Run(startup);
    // Without the kernel I/O driver the instrument text falls back to the bare "KELPSTREAM", and
    // the image version is an empty string, which is still posted and gives "2:".
    std::vector<std::string> want = {"1:KELPSTREAM", "2:", "0:Initializing MSP", "0:Init MSP Driver failed",
                                     "pause 1000"};
    for (const std::string& e : AllComponentsFailToCreate()) want.push_back(e);
    want.push_back("INIT_DONE");
    EXPECT_TRUE(InOrder(m_events, want));
    EXPECT_EQ(startup.m_nStartReason, -1);
    EXPECT_TRUE(HasLogLine(kError, "Driver create", "Failed to create MSP driver"));
    EXPECT_TRUE(HasLogLine(kError, "Driver create", "Failed to create KernelIOProxy driver"));
    EXPECT_TRUE(HasLogLine(kError, "Error", "Unknown startup reason -1"));
    EXPECT_TRUE(HasLogLine(kError, "Error", "GetInstrumentSettings failed"));
    EXPECT_TRUE(HasLogLine(kError, "COM call", "Init MSP Driver failed"));
    // The faults are taken back so that they do not outlast this test.
    platform::simboard::ClearFaults("KIP1");
    platform::simboard::ClearFaults("MSP1");
}

TEST_F(StartupTest, StartReasonsAreLoggedByLevel) {
    struct Case {
        DWORD watchdog;
        BYTE reason;
        int want;
        // A reference to kInfo or kError, which live as long as the program, so it cannot dangle.
        const std::string& level;
        const char* category;
        const char* text;
    };
    // Neither value decides alone. Reason 1 is a command reset when the watchdog word is 1, but
    // unknown when it is 0. With the word at 1, a reason other than 1 or 2, such as 0 or 7 here,
    // counts as a plain watchdog reset.
    const Case cases[] = {
        {0, 0, 0, kInfo, "Startup", "Startup from power reset"},
        {1, 1, 1, kInfo, "Startup", "Startup from command reset"},
        {1, 0, 2, kError, "Startup", "Startup from watch dog"},
        {1, 7, 2, kError, "Startup", "Startup from watch dog"},
        {1, 2, 3, kError, "Startup", "Startup from watch dog (forced by software)"},
        {0, 1, -1, kError, "Error", "Unknown startup reason -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.watchdog) + "/" + std::to_string(c.reason));
        platform::simboard::Reset();
        platform::simboard::SetWord("KIP1", "control80C", c.watchdog);
        platform::simboard::SetValue("KIP1", "control82C", Bytes{c.reason, 0, 0, 0, 0, 0, 0, 0});
        // Each case needs its own start-up object, since one object can be started only once, and
        // its own sink, so that events of earlier cases do not mix in.
        CMessageSink sink;
        CTestStartup startup(sink);
        // Looking for updates has no part in finding the start reason, so that optional step is
        // switched off.
        startup.m_bUpdateStep = FALSE;
        ASSERT_TRUE(startup.StartInitialization(sink.Window()));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
        EXPECT_EQ(startup.m_nStartReason, c.want);
        EXPECT_TRUE(HasLogLine(c.level, c.category, c.text));
    }
}

TEST_F(StartupTest, BootFlagsAreClearedShownAndLogged) {
    struct Case {
        BYTE flags;
        std::vector<std::string> shown;       // in order
        std::vector<std::string> errorLines;  // category "Error"
        bool updatesMoved;
    };
    // The flags are bits and can come together: 10 is 8 + 2, both updates done, and 5 is 4 + 1,
    // both not completed. The bootloader is reported before the image in either case. Only bit 2,
    // the updated image, moves the update folder away.
    const Case cases[] = {
        {1, {}, {"Image upgrade was not completed!"}, false},
        {2, {"0:Image was updated", "pause 2000"}, {}, true},
        {4, {}, {"Bootloader upgrade was not completed!"}, false},
        {8, {"0:Bootloader was updated", "pause 2000"}, {}, false},
        {10, {"0:Bootloader was updated", "pause 2000", "0:Image was updated", "pause 2000"}, {}, true},
        {5, {}, {"Bootloader upgrade was not completed!", "Image upgrade was not completed!"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        platform::simboard::Reset();
        // The previous case may have moved the folder, so both names are cleared before a new
        // update folder is laid out.
        fs::remove_all(Host("SD Card/Updates"));
        fs::remove_all(Host("SD Card/_Updates"));
        // This file shows which way the start went: it lands in _Updates when the folder was moved
        // away, and in Windows when the folder stayed and was taken as a component update.
        WriteHostFile("SD Card/Updates/new.dll", "x");
        // The flags are byte 1 of the block. Byte 0 gets a value other than zero so that the check
        // after the run can tell clearing one byte from clearing the whole block.
        platform::simboard::SetValue("KIP1", "control82E", Bytes{0x33, c.flags, 0, 0, 0, 0, 0, 0});
        CMessageSink sink;
        CTestStartup startup(sink);
        ASSERT_TRUE(startup.StartInitialization(sink.Window()));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
        std::vector<std::string> events = sink.Events();
        std::vector<std::string> want = c.shown;
        want.push_back("0:Looking for updates");
        EXPECT_TRUE(InOrder(events, want));
        char text[64];
        // The log shows the flags in hexadecimal, so the case with 10 is expected as "0xA".
        std::snprintf(text, sizeof text, "Bootloader flags: 0x%X", c.flags);
        EXPECT_TRUE(HasLogLine(kInfo, "Startup", text));
        for (const std::string& line : c.errorLines) EXPECT_TRUE(HasLogLine(kError, "Error", line));
        // Only the flags byte is cleared.
        EXPECT_EQ(platform::simboard::GetValue("KIP1", "control82E"), (Bytes{0x33, 0, 0, 0, 0, 0, 0, 0}));
        // A moved update folder is not found again by the same start.
        EXPECT_EQ(fs::exists(Host("SD Card/_Updates/new.dll")), c.updatesMoved);
        EXPECT_EQ(fs::exists(Host("Windows/new.dll")), !c.updatesMoved);
        // Left in place, this copy would answer the next case's question whether the component was
        // installed.
        fs::remove(Host("Windows/new.dll"));
    }
}

// The control files that end the start-up with WM_CLOSE.
TEST_F(StartupTest, ControlFilesThatCloseTheProgram) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> shown;
        std::vector<std::string> started;
        DWORD watchdogEnabled;
        BOOL restoreShell;
    };
    // The abort leaves the watchdog off, while the other two end with it enabled. The program
    // update alone clears m_bRestoreShell, because a new instance takes over and the shell must
    // stay as it is.
    const Case cases[] = {
        {"abort", [] { WriteHostFile("SD Card/AbortInit.txt", ""); }, {"0:Aborting...", "pause 1000", "WM_CLOSE"},
         {}, 0, TRUE},
        {"test box",
         [] {
             // Both control files are present here. The expected list of started programs holds
             // the test box program alone, which shows that the test box comes before the updates
             // and ends the start.
             WriteHostFile("SD Card/RunTestBoxServer.txt", "");
             WriteHostFile("SD Card/Updates/deckscreen.exe", "new program");
         },
         {"0:Starting Test Program...", "pause 1000", "WM_CLOSE"},
         {"\\windows\\benchlink.exe"},
         1,
         TRUE},
        {"program update", [] { WriteHostFile("SD Card/Updates/deckscreen.exe", "new program"); },
         {"0:Looking for updates", "0:Updating main program", "0:Restarting main program...", "pause 1000",
          "WM_CLOSE"},
         {"\\windows\\deckscreen1.exe"},
         1,
         FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::simboard::Reset();
        // Both folders are emptied for each case. A deckscreen1.exe left in Windows would make
        // start-up treat the update folder as a component update and not as a new main program.
        fs::remove_all(Host("SD Card"));
        fs::remove_all(Host("Windows"));
        fs::create_directories(Host("SD Card"));
        fs::create_directories(Host("Windows"));
        c.prepare();
        CMessageSink sink;
        CTestStartup startup(sink);
        ASSERT_TRUE(startup.StartInitialization(sink.Window()));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
        const std::vector<std::string> events = sink.Events();
        EXPECT_TRUE(InOrder(events, c.shown));
        EXPECT_EQ(events.back(), "WM_CLOSE");
        EXPECT_FALSE(Contains(events, "INIT_DONE"));
        // The start has to end at its control file. Reaching the microcontroller step would mean
        // that it went on after asking the dialog to close.
        EXPECT_FALSE(Contains(events, "0:Initializing MSP"));
        EXPECT_EQ(startup.Started(), c.started);
        EXPECT_EQ(platform::simboard::GetWord("KIP1", "watchdog_enabled"), c.watchdogEnabled);
        EXPECT_EQ(startup.m_bRestoreShell.load(), c.restoreShell);
        // The new program is installed under the name deckscreen1.exe, the same path that was
        // started, and not as deckscreen.exe.
        if (!c.restoreShell) {
            EXPECT_EQ(ReadHostFile("Windows/deckscreen1.exe"), "new program");
        }
    }
}

TEST_F(StartupTest, ComponentUpdateCopiesAllButTheProgramAndGoesOnAfterAFailedCopy) {
    // The restarted instance: deckscreen1.exe is there, so the update folder's files are components.
    WriteHostFile("Windows/deckscreen1.exe", "running");
    WriteHostFile("SD Card/Updates/deckscreen.exe", "new program");
    WriteHostFile("SD Card/Updates/a.dll", "component a");
    WriteHostFile("SD Card/Updates/blocked.dll", "cannot land");
    fs::create_directories(Host("Windows/blocked.dll"));  // a folder in the way: that copy fails
    fs::create_directories(Host("SD Card/Updates/sub"));   // folders are not listed
    CTestStartup startup(m_sink);
    Run(startup);
    // The count covers the files listed, deckscreen.exe included, but not the folder sub, hence 3.
    // The blocked file is the second, so "Updating 3 of 3" after its failure shows that one failed
    // copy does not end the loop.
    EXPECT_TRUE(InOrder(m_events, {"0:Looking for updates", "0:Updating components", "0:Updating 1 of 3",
                                   "0:Updating 2 of 3", "0:Copy failed", "pause 1000", "0:Updating 3 of 3",
                                   "0:Initializing MSP", "INIT_DONE"}));
    EXPECT_EQ(ReadHostFile("Windows/a.dll"), "component a");
    EXPECT_FALSE(fs::exists(Host("Windows/deckscreen.exe")));
    EXPECT_EQ(ReadHostFile("Windows/deckscreen1.exe"), "running");
    // The program is logged like the other files although the checks above find it in Windows
    // neither as deckscreen.exe nor over deckscreen1.exe, so this line is no proof of a copy.
    EXPECT_TRUE(HasLogLine(kInfo, "File operation", "Copying file to windows: deckscreen.exe"));
    EXPECT_TRUE(HasLogLine(kError, "File operation", "Failed to copy file blocked.dll"));
    // In the restarted instance the update must not start another program, or every start would
    // lead to the next one.
    EXPECT_TRUE(startup.Started().empty());
    EXPECT_TRUE(startup.m_bRestoreShell);
}

TEST_F(StartupTest, MicrocontrollerImageAndFirmwareVersions) {
    struct Case {
        const char* name;
        std::initializer_list<DWORD> running;
        std::initializer_list<DWORD> image;
        bool failProgramming;
        const char* text;  // nullptr: no programming
    };
    // The parts are compared from the left, and the first difference decides: 1.9.9 to 2.0.0 is an
    // upgrade although its last two parts get smaller, and 2.0.0 to 1.9.9 is a downgrade. A
    // downgrade is programmed as well; equal versions are not.
    const Case cases[] = {
        {"equal", {1, 2, 3}, {1, 2, 3}, false, nullptr},
        {"up by build", {1, 2, 3}, {1, 2, 4}, false, "Upgrading MSP from version 1.2.3 to 1.2.4"},
        {"up by major", {1, 9, 9}, {2, 0, 0}, false, "Upgrading MSP from version 1.9.9 to 2.0.0"},
        {"down", {2, 0, 0}, {1, 9, 9}, false, "Downgrading MSP from version 2.0.0 to 1.9.9"},
        {"failed", {1, 0, 0}, {1, 1, 0}, true, "Upgrading MSP from version 1.0.0 to 1.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::simboard::Reset();
        // The copy made by the previous case is removed, so the image found in Windows after the
        // run is the one this case put on the SD card.
        fs::remove(Host("Windows/KLP_MSP_Image.txt"));
        WriteHostFile("SD Card/MSP/KLP_MSP_Image.txt", std::string("image ") + c.name);
        // The block holds two versions of three DWORDs each, low byte first: the running one at
        // bytes 0, 4 and 8, the image's at 44, 48 and 52. The last DWORD ends at byte 56, the size
        // of the block. The numbers used are below 256, so setting the low bytes is enough.
        Bytes version(56, 0);
        int i = 0;
        for (DWORD w : c.running) version[i++ * 4] = static_cast<BYTE>(w);
        i = 0;
        for (DWORD w : c.image) version[44 + i++ * 4] = static_cast<BYTE>(w);
        platform::simboard::SetValue("MSP1", "version", version);
        // Makes the programming call fail, the same code that is looked for among the recorded
        // calls below.
        if (c.failProgramming) platform::simboard::FailCall("MSP1", 0x421D1);
        CMessageSink sink;
        CTestStartup startup(sink);
        ASSERT_TRUE(startup.StartInitialization(sink.Window()));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
        const std::vector<std::string> events = sink.Events();

        // The image is copied first, then compared and programmed.
        EXPECT_EQ(ReadHostFile("Windows/KLP_MSP_Image.txt"), std::string("image ") + c.name);
        EXPECT_TRUE(HasLogLine(kInfo, "File operation", "Copying KLP_MSP_Image from SD Card"));
        bool programmed = false;
        for (const auto& call : platform::simboard::RecordedCalls("MSP1")) programmed |= call.code == 0x421D1;
        if (c.text == nullptr) {
            EXPECT_FALSE(programmed);
            EXPECT_TRUE(InOrder(events, {"0:Copying KLP_MSP_Image from SD Card", "0:Initializing MSP"}));
        } else {
            EXPECT_TRUE(HasLogLine(kInfo, "File operation", c.text));
            // Compared character for character, including the CR LF at its end, which is part of
            // the text sent to the dialog.
            const std::string failed = "MSP update failed, MSPDriverWrapper progam call failed, errorcode: 0xFF\r\n";
            if (c.failProgramming) {
                // A failed programming is shown and paused on, but the start still goes on to
                // initialise the microcontroller.
                EXPECT_TRUE(InOrder(events, {"0:Copying KLP_MSP_Image from SD Card", std::string("0:") + c.text,
                                             "0:" + failed, "pause 1000", "0:Initializing MSP"}));
            } else {
                EXPECT_TRUE(programmed);
                const std::string path = "\\Windows\\KLP_MSP_Image.txt";
                // The driver gets exactly the characters of the path: the expected bytes are built
                // from the string without a terminating zero.
                EXPECT_EQ(platform::simboard::GetValue("MSP1", "firmware_path"), Bytes(path.begin(), path.end()));
                EXPECT_TRUE(InOrder(events, {std::string("0:") + c.text, "0:Initializing MSP"}));
                EXPECT_FALSE(Contains(events, "0:" + failed));
            }
        }
        platform::simboard::ClearFaults("MSP1");
    }
}

TEST_F(StartupTest, SerialFlashBackupAndUpdate) {
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ");
    // Finds the backup folders by prefix. The whole rest of the name must be a time stamp of the
    // form above, 20 characters long, so a folder with a different ending is not counted. The two
    // prefixes tell a requested backup from one made before an update.
    auto backups = [&](const std::string& prefix) {
        std::vector<std::string> found;
        if (!fs::exists(Host("SD Card/Backups"))) return found;
        for (const auto& entry : fs::directory_iterator(Host("SD Card/Backups"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && std::regex_match(name.substr(prefix.size()), stamp))
                found.push_back(name);
        }
        return found;
    };
    WriteHostFile("S-Flash/settings.xml", "old settings");

    {  // An empty update folder is no update, and without the request file nothing is copied.
        // The three blocks share one device folder and build on each other, so their order
        // matters: this one needs the Backups folder not to exist yet.
        fs::create_directories(Host("SD Card/SFlashUpdates"));
        EXPECT_FALSE(Contains(RunWholeStart(), "0:Copy S-Flash to SD Card"));
        EXPECT_FALSE(fs::exists(Host("SD Card/Backups")));
    }
    {  // The plain backup on request.
        WriteHostFile("SD Card/CopySFlashToSD.txt", "");
        const std::vector<std::string> events = RunWholeStart();
        EXPECT_TRUE(InOrder(events, {"0:Copy S-Flash to SD Card", "0:Initializing MSP"}));
        EXPECT_FALSE(Contains(events, "0:Replacing S-Flash Files"));
        const auto found = backups("SFlashBackup_");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(ReadHostFile("SD Card/Backups/" + found[0] + "/settings.xml"), "old settings");
        EXPECT_TRUE(HasLogLine(kInfo, "File operation", "Backup S-Flash to SD Card\\Backups\\" + found[0]));
        // Without the request file, the backup expected in the next block can come only from the
        // pending update.
        fs::remove(Host("SD Card/CopySFlashToSD.txt"));
    }
    {  // A pending update: backup before it, then the files replaced and the folder moved.
        WriteHostFile("SD Card/SFlashUpdates/settings.xml", "new settings");
        EXPECT_TRUE(InOrder(RunWholeStart(),
                            {"0:Copy S-Flash to SD Card", "0:Replacing S-Flash Files", "0:Initializing MSP"}));
        const auto found = backups("SFlash(BeforeUpdate)_");
        ASSERT_EQ(found.size(), 1u);
        // The backup holds the old content, which proves that it was made before the files were
        // replaced.
        EXPECT_EQ(ReadHostFile("SD Card/Backups/" + found[0] + "/settings.xml"), "old settings");
        EXPECT_EQ(ReadHostFile("S-Flash/settings.xml"), "new settings");
        EXPECT_FALSE(fs::exists(Host("SD Card/SFlashUpdates")));
        EXPECT_EQ(ReadHostFile("SD Card/_SFlashUpdates/settings.xml"), "new settings");
        EXPECT_TRUE(HasLogLine(kInfo, "File operation", "Updating S-Flash"));
    }
}

// What an S-Flash file may hold while an update copies over it: its old or its new content.
std::map<std::string, std::set<std::string>> g_flashContent;
// The counters are atomic because the hook runs while start-up writes on its own thread, and the
// test reads them on another. They are globals because the hook is a plain function that receives
// nothing but the temporary file's path. g_flashContent needs no lock: it is filled before the
// thread starts.
std::atomic<int> g_flashRenames{0};
std::atomic<int> g_flashTorn{0};

// Called by every atomic write just before its rename: each S-Flash file must be whole then.
void CheckFlashWhole(const std::string& temporary) {
    const std::string flash = Host("S-Flash");
    // Writes outside S-Flash, such as those to the SD card, are of no interest here. The slash
    // after the folder name keeps a folder whose name merely begins the same way from matching.
    if (temporary.rfind(flash + "/", 0) != 0) return;
    ++g_flashRenames;
    for (const auto& entry : fs::recursive_directory_iterator(flash)) {
        const std::string name = entry.path().filename().string();
        // Temporary files may be incomplete at this moment, including one left by an earlier cut,
        // so they are not judged.
        if (!entry.is_regular_file() || name.rfind(platform::kAtomicTempPrefix, 0) == 0) continue;
        // The key is the name relative to S-Flash, such as "Sub/b.cfg". A file that is not in the
        // table at all counts as torn too, just like one with unexpected content.
        const auto allowed = g_flashContent.find(fs::relative(entry.path(), flash).string());
        if (allowed == g_flashContent.end() || !allowed->second.count(ReadHostFile("S-Flash/" + allowed->first)))
            ++g_flashTorn;
    }
}

TEST_F(StartupTest, SerialFlashUpdateCutAtAnyStepIsCompletedAtTheNextStart) {
    // Together the two sets cover the four situations: a file replaced, one replaced in a
    // subfolder, one the update does not mention (keep.cfg) and one that is new (d.cfg).
    const std::map<std::string, std::string> oldFiles = {
        {"a.cfg", "old a"}, {"Sub/b.cfg", "old b"}, {"keep.cfg", "kept"}};
    const std::map<std::string, std::string> update = {
        {"a.cfg", "new a"}, {"Sub/b.cfg", "new b, longer"}, {"d.cfg", "new d"}};
    std::map<std::string, std::string> updated = oldFiles;
    // The update is laid over the old files, which gives four files: the three of the update and
    // keep.cfg with its old content.
    for (const auto& [name, content] : update) updated[name] = content;
    g_flashContent.clear();
    // A replaced file gets two allowed contents, for example "old a" and "new a". keep.cfg gets
    // just "kept" and d.cfg just "new d", so a change to the first or a partial write of the
    // second is noticed.
    for (const auto& [name, content] : oldFiles) g_flashContent[name].insert(content);
    for (const auto& [name, content] : update) g_flashContent[name].insert(content);

    struct Case {
        const char* name;
        std::function<void()> cut;  // leaves what a power cut at that step leaves
        bool pending;               // the update folder is still there
    };
    auto writeAll = [](const std::string& folder, const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files) WriteHostFile(folder + "/" + name, content);
    };
    const Case cases[] = {
        {"before anything", [] {}, true},
        {"while a file was written",
         [] { WriteHostFile(std::string("S-Flash/") + platform::kAtomicTempPrefix + "a.cfg.0badc0de", "ne"); }, true},
        {"after some files", [&] { WriteHostFile("S-Flash/a.cfg", "new a"); }, true},
        {"after every file, before the move", [&] { writeAll("S-Flash", update); }, true},
        {"beside an earlier update's folder",
         [&] { writeAll("SD Card/_SFlashUpdates", {{"older.cfg", "older"}}); }, true},
        {"after the move",
         [&] {
             // Reproduces by hand the state after a finished update whose start was cut right
             // after the move. Nothing is pending, so the next start must not replace files again.
             writeAll("S-Flash", update);
             fs::rename(Host("SD Card/SFlashUpdates"), Host("SD Card/_SFlashUpdates"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Host("S-Flash"));
        fs::remove_all(Host("SD Card"));
        writeAll("S-Flash", oldFiles);
        writeAll("SD Card/SFlashUpdates", update);
        c.cut();
        g_flashRenames = 0;
        g_flashTorn = 0;
        // The hook is set after the files are laid out, so it sees only the writes of the start.
        // RunWholeStart joins the thread before it returns, so no call can be under way when the
        // hook is removed.
        platform::SetAtomicWriteHookForTest(&CheckFlashWhole);
        const std::vector<std::string> events = RunWholeStart();
        platform::SetAtomicWriteHookForTest(nullptr);

        EXPECT_EQ(Contains(events, "0:Replacing S-Flash Files"), c.pending);
        // Three is the number of files in the update. It is the same for the cases where some or
        // all of them were already new: a repeated update writes every file again and does not try
        // to find where the last one stopped.
        EXPECT_EQ(g_flashRenames.load(), c.pending ? 3 : 0) << "each file goes in through its own atomic replacement";
        EXPECT_EQ(g_flashTorn.load(), 0) << "an S-Flash file was neither old nor new";
        // The exact comparison also covers the temporary file of the second case, which must be
        // gone after the completed update.
        EXPECT_EQ(FilesUnder("S-Flash"), updated) << "every file new, no leftover temporary";
        EXPECT_FALSE(fs::exists(Host("SD Card/SFlashUpdates")));
        // In the case with an earlier update's folder, older.cfg must have disappeared: the moved
        // folder takes the place of the old one and is not merged with it.
        EXPECT_EQ(FilesUnder("SD Card/_SFlashUpdates"), update);
        EXPECT_FALSE(HasLogLine(kError, "Error", "Failed to update S-Flash"));
    }

    {  // A file that cannot be replaced: the others go in, the update folder stays, and once the
       // obstacle is gone the next start completes the update.
        fs::remove_all(Host("S-Flash"));
        fs::remove_all(Host("SD Card"));
        writeAll("S-Flash", oldFiles);
        writeAll("SD Card/SFlashUpdates", update);
        // A folder under the name of a file to be installed makes that one replacement fail, while
        // the others can still succeed.
        fs::create_directories(Host("S-Flash/d.cfg"));
        EXPECT_TRUE(InOrder(RunWholeStart(),
                            {"0:Replacing S-Flash Files", "0:Copy operation failed, check S-Flash", "pause 2000"}));
        EXPECT_TRUE(HasLogLine(kError, "Error", "Failed to update S-Flash"));
        EXPECT_EQ(ReadHostFile("S-Flash/a.cfg"), "new a");
        // The update folder is moved away only after a complete update. That it is still here is
        // what lets the next start repeat the work.
        EXPECT_EQ(ReadHostFile("SD Card/SFlashUpdates/d.cfg"), "new d");
        EXPECT_FALSE(fs::exists(Host("SD Card/_SFlashUpdates")));
        // Removes the empty folder that stood in the way, so the following start can put d.cfg in
        // place.
        fs::remove(Host("S-Flash/d.cfg"));
        EXPECT_FALSE(Contains(RunWholeStart(), "0:Copy operation failed, check S-Flash"));
        EXPECT_EQ(ReadHostFile("S-Flash/d.cfg"), "new d");
        EXPECT_FALSE(fs::exists(Host("SD Card/SFlashUpdates")));
        EXPECT_EQ(ReadHostFile("SD Card/_SFlashUpdates/d.cfg"), "new d");
    }
}

TEST_F(StartupTest, ReadConfigFileValueRules) {
    struct Case {
        const char* content;
        bool found;
        const char* value;
    };
    // Besides the rules noted at the cases: the key is compared without regard to case, blanks
    // around key and value are dropped, and the first usable line wins. The key must match as a
    // whole, so "usbfunctionx" is not a hit.
    const Case cases[] = {
        {"UsbFunction = VirtualComPort\r\n", true, "VirtualComPort"},
        {"a=1\nUSBFUNCTION=activesync\n", true, "activesync"},                     // LF lines
        {"a=1\r\n\r\nusbfunction=activesync\r\n", false, ""},                      // a blank line hides it
        {"usbfunction=\r\nusbfunction= x \r\n", true, "x"},                        // "=" last: skipped
        {"=usbfunction\r\nusbfunction=first\r\nusbfunction=second", true, "first"},  // "=" first: skipped
        {"other=1\r\nusbfunction=last line without end", true, "last line without end"},
        {"usbfunctionx=1\r\n", false, ""},
        {"", false, ""},
    };
    // This object is never started; ReadConfigFileValue works on the test's own thread, and one
    // object serves every case.
    CTestStartup startup(m_sink);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        WriteHostFile("SD Card/StartupConfig.txt", c.content);
        CString value = "unchanged";
        // The path says "SD CARD" while the folder was written as "SD Card", so the case also
        // relies on device paths ignoring upper and lower case.
        EXPECT_EQ(startup.ReadConfigFileValue("SD CARD\\StartupConfig.txt", "usbfunction", value), c.found ? TRUE : FALSE);
        if (c.found) {
            EXPECT_STREQ(value.GetString(), c.value);
        }
    }
    // A long file read in blocks: the key far behind the first block.
    std::string longFile;
    // Ten lines of 14 bytes and forty of 16 put 780 bytes in front of the key that is looked for.
    for (int i = 0; i < 50; ++i) longFile += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    longFile += "usbfunction=deep\r\n";
    WriteHostFile("SD Card/StartupConfig.txt", longFile);
    CString value;
    EXPECT_TRUE(startup.ReadConfigFileValue("SD CARD\\StartupConfig.txt", "UsbFunction", value));
    EXPECT_STREQ(value.GetString(), "deep");
    CString missing;
    EXPECT_FALSE(startup.ReadConfigFileValue("SD CARD\\NoSuchFile.txt", "usbfunction", missing));
}

// The USB function: a change is stored, a command reset recorded and the watchdog shortened; the
// thread then waits for the reset, and the dialog's going still ends it.
TEST_F(StartupTest, UsbFunctionChangeBlocksUntilStopped) {
    WriteHostFile("SD Card/StartupConfig.txt", "UsbFunction = VirtualComPort\r\n");
    CTestStartup startup(m_sink);
    ASSERT_TRUE(startup.StartInitialization(m_sink.Window()));
    // The thread blocks after the change, so waiting for the end of the procedure would not work
    // here; the log line is the sign that it has got this far.
    ASSERT_TRUE(kelptest::WaitUntil([] { return HasLogLine(kInfo, "Startup", "Resetting instrument"); }, 60000));
    EXPECT_FALSE(startup.IsInitializationFinished());
    const Bytes instrument = platform::simboard::GetValue("KIP1", "instrument");
    // The size is checked with ASSERT because the next line indexes byte 368, which would be out
    // of range in a shorter block.
    ASSERT_EQ(instrument.size(), 512u);
    EXPECT_EQ(instrument[368], 1);
    // Reason 1 is stored so that the next start can tell this reset from a hang: together with a
    // watchdog word of 1 it is read as a command reset.
    EXPECT_EQ(platform::simboard::GetValue("KIP1", "control82C"), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    // The watchdog time is down to 3 from the 300 of a normal start, so the board resets soon
    // after the thread stops.
    EXPECT_EQ(platform::simboard::GetValue("KIP1", "watchdog_time"), (Bytes{3, 0}));
    EXPECT_EQ(platform::simboard::GetWord("KIP1", "watchdog_enabled"), 1u);
    EXPECT_TRUE(HasLogLine(kInfo, "Startup", "Setting UsbFunction to VirtualComPort"));
    // Stopping ends the endless wait and joins the thread, so the finished flag can be checked
    // right after it without waiting.
    startup.StopInitialization();
    EXPECT_TRUE(startup.IsInitializationFinished());
    const std::vector<std::string> events = m_sink.Events();
    EXPECT_TRUE(InOrder(events, {"0:Setting USB function, reset required"}));
    EXPECT_FALSE(Contains(events, "0:Looking for updates"));
    EXPECT_FALSE(Contains(events, "INIT_DONE"));
}

TEST_F(StartupTest, UsbFunctionThatNeedsNoChangeOrIsInvalid) {
    struct Case {
        DWORD stored;
        const char* file;
        const char* logLevel;
        const char* logText;
    };
    // The stored number 0 stands for ActiveSync and 1 for VirtualComPort; names in the file are
    // accepted in either case. An unknown name is logged as an error and otherwise ignored, so the
    // start still ends with INIT_DONE.
    const Case cases[] = {
        {1, "usbfunction=virtualcomport\n", "002", "UsbFunction is VirtualComPort"},
        {0, "usbfunction=ActiveSync\n", "002", "UsbFunction is ActiveSync"},
        {0, "usbfunction=serial\n", "004", "Invalid UsbFunction: serial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        platform::simboard::Reset();
        // The block is read, changed in one byte and written back, because it also holds the
        // product name and the number that start-up shows.
        Bytes instrument = platform::simboard::GetValue("KIP1", "instrument");
        instrument[368] = static_cast<BYTE>(c.stored);
        platform::simboard::SetValue("KIP1", "instrument", instrument);
        // Clears what was recorded up to here, so the loop at the end sees the calls of this start
        // alone.
        platform::simboard::ClearRecordedCalls("KIP1");
        WriteHostFile("SD Card/StartupConfig.txt", c.file);
        CMessageSink sink;
        CTestStartup startup(sink);
        ASSERT_TRUE(startup.StartInitialization(sink.Window()));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
        EXPECT_TRUE(HasLogLine(c.logLevel, "Startup", c.logText));
        EXPECT_EQ(sink.Events().back(), "INIT_DONE");
        // When nothing changes, neither the settings nor a reset reason may be written: a stored
        // reason would make the next start report a reset that did not take place.
        for (const auto& call : platform::simboard::RecordedCalls("KIP1")) {
            EXPECT_NE(call.code, 0x42051u) << "instrument settings written";
            EXPECT_NE(call.code, 0x420B5u) << "reset reason written";
        }
    }
}

// Real local servers through the host programs: the layout manager refuses Init, the recorder is
// recovered with the start reason, and the configuration decides the user interface.
TEST_F(StartupTest, ComponentsThroughTheirHostsRecoveryAndUserInterface) {
    ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\gstarttest_components.dll"), S_OK);
    for (const char* host : {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\cyclerund.exe"})
        ASSERT_EQ(kelptest::RunProgram(host, {"-RegServer"}), 0) << host;

    struct Case {
        const char* disable;
        BOOL disabled;
        const char* uiText;
    };
    const Case cases[] = {{"true", TRUE, "0:User Interface Disabled"},
                          {"false", FALSE, "0:Initializing User Interface"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disable);
        platform::simboard::Reset();
        platform::SetDeviceSetting("TestDisableUserInterface", c.disable);
        // A marker other than a number, so the value found after the run must have been written by
        // this run's recovery.
        platform::SetDeviceSetting("TestRecoveredWith", "none");
        // Watchdog word 1 with reason 2 gives start reason 3, forced by software. The recorder is
        // expected to receive this 3, which shows that the reason found in the first step reaches
        // the recovery.
        platform::simboard::SetWord("KIP1", "control80C", 1);
        platform::simboard::SetValue("KIP1", "control82C", Bytes{2, 0, 0, 0, 0, 0, 0, 0});
        CMessageSink sink;
        {
            // The inner scope ends the start-up object, and with it the client wrappers, before
            // the wait below. Inside the same scope the hosts would still have a client and would
            // not end.
            CTestStartup startup(sink);
            ASSERT_TRUE(startup.StartInitialization(sink.Window()));
            ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
            const std::vector<std::string> events = sink.Events();
            // Two different failures appear here: the layout manager is created but refuses Init
            // with code -9, while the time manager cannot be created at all. Both are shown and
            // paused on, and the start goes on.
            EXPECT_TRUE(InOrder(events, {"0:Initializing Layout Manager",
                                         "0:Initializing Layout Manager failed (code -9: Reinit not allowed)",
                                         "pause 1000", "0:Initializing Time Manager", "0:Create Time Manager failed",
                                         "pause 1000", "0:Initializing Config Manager", "0:Initializing Storage Manager",
                                         "0:Initializing Group Recorder", "0:Initializing Communication Server",
                                         "0:Create Communication Server failed", "0:Recovering Recorder", c.uiText,
                                         "INIT_DONE"}));
            EXPECT_FALSE(Contains(events, "0:Create Config Manager failed"));
            EXPECT_FALSE(Contains(events, "0:Create Group Recorder failed"));
            EXPECT_FALSE(Contains(events, "0:Failed to Recover Recorder (code -7: Com create failed)"));
            EXPECT_TRUE(HasLogLine(kError, "COM call", "Initializing Layout Manager failed (code -9: Reinit not allowed)"));
            EXPECT_EQ(platform::DeviceSetting("TestRecoveredWith"), "3");
            EXPECT_EQ(startup.m_bUserInterfaceDisabled.load(), c.disabled);
        }
        // The hosts end with their last client.
        EXPECT_TRUE(kelptest::WaitUntil([&] { return kelptest::DeviceProcesses(platform::DeviceFolder()).empty(); },
                                        30000));
    }
}

}  // namespace deckscreenstartup_test

namespace deckscreenstartup_test {

// The programs start-up starts run detached from it, by device path ("\windows\benchlink.exe" is
// an executable of the device's system folder when there is one).
TEST_F(StartupTest, StartProgramRunsTheDeviceProgram) {
    // A shell script stands for the program. It finds the device folder through the environment
    // variable, so the started program must have been given it.
    WriteHostFile("Windows/benchlink.exe", "#!/bin/sh\necho started > \"$KELPSTREAM_DEVICE/SD Card/benchlink.txt\"\n");
    // Without the execute permission the script could not be started.
    fs::permissions(Host("Windows/benchlink.exe"), fs::perms::owner_all);
    CTestStartup startup(m_sink);
    // The qualified call bypasses this class's override, which would only note the path.
    EXPECT_TRUE(startup.CDeckscreenStartup::StartProgram("\\windows\\benchlink.exe"));
    // The program runs detached, so TRUE says no more than that it was started. Waiting for the
    // full content, and not just for the file, avoids catching it between creating and writing.
    EXPECT_TRUE(kelptest::WaitUntil([] { return ReadHostFile("SD Card/benchlink.txt") == "started\n"; }, 30000));
    EXPECT_TRUE(kelptest::WaitUntil([] { return kelptest::DeviceProcesses(platform::DeviceFolder()).empty(); }, 30000));
    EXPECT_FALSE(startup.CDeckscreenStartup::StartProgram("\\windows\\nosuchprogram.exe"));
}

// A dialog that is already gone: every post fails and start-up frees its texts itself (the leak
// checker of the sanitizer build sees any text left behind) and still runs to its end.
TEST_F(StartupTest, PostsToAGoneWindowAreFreedBySender) {
    // Creating a window and destroying it gives a handle that was once valid but no longer has a
    // receiver, the same state as after the dialog has closed.
    HWND gone = platform::CreateMessageWindow([](UINT, WPARAM, LPARAM) { return TRUE; });
    platform::DestroyMessageWindow(gone);
    CTestStartup startup(m_sink);
    ASSERT_TRUE(startup.StartInitialization(gone));
    ASSERT_TRUE(kelptest::WaitUntil([&] { return startup.IsInitializationFinished() == TRUE; }, 120000));
    // A second start is refused even though the first has finished.
    EXPECT_FALSE(startup.StartInitialization(m_sink.Window()));  // once per dialog
    // The pauses are written to the sink directly by the test's Pause, so they are expected. Any
    // other entry would mean that a message went to a window other than the one passed in.
    for (const std::string& e : m_sink.Events()) EXPECT_EQ(e.rfind("pause", 0), 0u) << e;
}

}  // namespace deckscreenstartup_test
