// deckscreen end to end: the program itself, offscreen, on the real host programs of a temporary
// device folder - the layout manager (rigmapd), the configuration manager with the real device and
// installed-sensors configuration services (setupkeeperd with unitsetup and probesetup), the
// storage manager (recvaultd), the sensor manager with the serial sensor service (probehubd with
// lineprobe), the group recorder (cyclerund) and the time manager (clockkeeperd) - with a serial
// sensor on a pseudo-terminal that answers the polls from this test. The device is configured first
// (a custom-format sensor on COM3, the recording group's interval chosen at its start, the sensor
// polled); its components are let go, and deckscreen's own start-up brings them up again.
//
// The test drives deckscreen only through its control socket, step by step from a table: the keys
// of a step, then the texts the screen must show (read with "texts") and the pixels that must show
// them (read with "snapshot"). The test also plays the system manager for the time adjustment.
// The control socket's own answers (bad commands, a peer reading its answers) are checked first.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/SystemTime.h"
#include "gui/deckscreen/tests/DeckscreenDriver.h"
#include "gui/testsupport/TimeAdjustmentCommitter.h"
#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/sync.h"
#include "sensors/lineprobe/tests/PolledSensorDevice.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace endtoend_test {

using deckdriver::Expected;
using deckdriver::FindShown;
using deckdriver::HasInk;
using deckdriver::LongestStallAfter;
using deckdriver::ShownLine;
using deckdriver::TimingAfter;

constexpr const char* kLibraries[] = {
    "\\Windows\\rigmap.dll",   "\\Windows\\setupkeeper.dll", "\\Windows\\unitsetup.dll", "\\Windows\\probesetup.dll",
    "\\Windows\\recvault.dll", "\\Windows\\probehub.dll",    "\\Windows\\lineprobe.dll", "\\Windows\\cyclerun.dll",
    "\\Windows\\clockkeeper.dll", "\\Windows\\bussetup.dll",  "\\Windows\\voltprobe.dll", "\\Windows\\pulseprobe.dll",
    "\\Windows\\switchprobe.dll", "\\Windows\\busprobe.dll"};
constexpr const char* kHosts[] = {"\\Windows\\hostwatchd.exe", "\\Windows\\rigmapd.exe",   "\\Windows\\setupkeeperd.exe", "\\Windows\\recvaultd.exe",
                                  "\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe",    "\\Windows\\clockkeeperd.exe"};
constexpr const char* kSensorID = "S1";
constexpr int kChannels = 3;
// The figures' sensor: a parameter list of 200 rows.
constexpr int kFigureChannels = 200;
// The recorder node's category of the recording groups.
constexpr LONG kDeploymentCategory = 3;

// The serial sensor's answers to its polls: three values, the second counting the polls (and, for
// more channels, each further channel its own number).
std::deque<std::string> SensorAnswers(int channels) {
    std::deque<std::string> answers;
    for (int n = 1; n <= 1000; ++n) {
        std::string answer = "12.5," + std::to_string(n) + ",-3.25";
        for (int c = 3; c < channels; ++c) answer += "," + std::to_string(c);
        answers.push_back(answer + "\r\n");
    }
    return answers;
}

// The message line of the sensor's custom format: the channels' values, comma-delimited.
std::vector<LONG> MessageLine(int channels) {
    std::vector<LONG> line;
    for (int c = 0; c < channels; ++c) {
        if (c > 0) line.push_back(52);
        line.push_back(1);
    }
    return line;
}



class EndToEndTest;

// One step of a drive: what the test does first (may be empty), the control commands, the texts
// that must then be shown (waited for: some come with a component's message), and a check of the
// picture beyond the texts' own pixels (may be empty).
struct Step {
    const char* what;
    std::function<void(EndToEndTest&)> before;
    std::vector<std::string> commands;
    std::vector<Expected> shown;
    std::function<void(EndToEndTest&, const std::vector<ShownLine>&, const QImage&)> check;
};


// The colour most pixels of the rectangle have (its background).
QRgb Background(const QImage& picture, const QRect& rect) {
    std::map<QRgb, int> counts;
    const QRect r = rect & picture.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[picture.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) best = colour, most = n;
    return best;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) == "Figures") {
            if (std::getenv("KELP_GUI_FIGURES") == nullptr) GTEST_SKIP() << "KELP_GUI_FIGURES=1 measures the figures";
            m_channels = kFigureChannels;
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The scripted stand-ins first (of them only the system manager stays: there is no real one
        // yet); the real components then take their own ProgIDs over.
        ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\kelptest_guistandins.dll"), S_OK);
        for (const char* library : kLibraries)
            ASSERT_EQ(platform::RegisterComponentLibrary(library), S_OK) << library;
        for (const char* host : kHosts) ASSERT_EQ(kelptest::RunProgram(host, {"/RegServer"}), 0) << host;
        ASSERT_TRUE(m_peer.ok());
        m_sensor.Script(SensorAnswers(m_channels));
        ASSERT_NO_FATAL_FAILURE(ConfigureDevice());
        // The components configured end with their last client: deckscreen starts them afresh.
        ASSERT_TRUE(kelptest::EndDeviceProcesses(m_folder.path())) << "a host did not end with its last client";
    }

    void TearDown() override {
        if (IsSkipped()) return;
        if (HasFailure()) {
            std::printf("--- deckscreen's output\n%s\n", m_screen.Log().c_str());
            kelptest::PrintLogLines();
        }
        EXPECT_TRUE(m_screen.Stop()) << "deckscreen did not end cleanly";
        m_committer.reset();
        m_sensor.Stop();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host did not end with deckscreen";
    }

    // The device as an operator's PC would leave it: the serial sensor in the layout, polled with
    // "W" and "?Q" as the shared polled sensor expects; the first recording group's interval chosen
    // when it starts.
    void ConfigureDevice() {
        CLayoutManagerClient layoutManager("endtoend");
        ASSERT_TRUE(layoutManager.Create(TRUE, nullptr));
        layoutManager.Init();
        CXmlLayout layout;
        ASSERT_EQ(layoutManager.GetLayoutObject(&layout), 0);
        layout.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue("KS8");
        layout.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue("77");
        serialtest::MakeLayout(layout.m_HardwareLayout.m_Serial, {MessageLine(m_channels)}, 0, m_channels, serialtest::kPort,
                               kSensorID);
        layoutManager.SetLayoutObject(&layout);
        CXmlLayout stored;
        ASSERT_EQ(layoutManager.GetLayoutObject(&stored), 0);
        ASSERT_EQ(stored.m_HardwareLayout.m_Serial.m_Sensors.GetCount(), 1);

        CConfigManagerClient config("endtoend");
        ASSERT_TRUE(config.Create(TRUE, nullptr));
        ASSERT_EQ(config.Init(), 0);
        CXmlConfig document;
        auto* recorder = new CXmlNodeConfig();
        document.AddNodeConfig(recorder);
        ASSERT_EQ(config.GetNodeConfigObject("TLX500-0", recorder), 0);
        CXmlProperty* timing = recorder->GetPropertyByIDs(kDeploymentCategory, 0, 2);
        ASSERT_NE(timing, nullptr);
        ASSERT_EQ(timing->GetDescr(), "Timing Method");
        timing->SetInstanceValue(0, "2", TRUE);
        auto* sensor = new CXmlNodeConfig();
        document.AddNodeConfig(sensor);
        ASSERT_EQ(config.GetNodeConfigObject(kSensorID, sensor), 0);
        ASSERT_NO_FATAL_FAILURE(serialtest::SetPolledSettings(*sensor, true, true));
        CString id, time;
        ASSERT_EQ(config.SetConfigObject(&document, id, time), 0);
        // Kept on the flash, where the next start reads it.
        ASSERT_EQ(config.FlashNodeConfig("TLX500-0"), 0);
        ASSERT_EQ(config.FlashNodeConfig(kSensorID), 0);
    }

    // Runs the steps in order; stops at the first that fails.
    void Drive(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.before) {
                ASSERT_NO_FATAL_FAILURE(step.before(*this));
            }
            for (const std::string& command : step.commands) ASSERT_EQ(m_screen.Command(command), "ok") << command;
            std::vector<ShownLine> texts;
            ASSERT_TRUE(deckdriver::WaitForShown(m_screen, step.shown, texts));
            const QImage picture = m_screen.Snapshot();
            ASSERT_EQ(picture.size(), QSize(320, 240));
            if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
                picture.save(QString(dir) + "/endtoend-" + QString::number(&step - steps.data()) + ".png", "PNG");
            for (const Expected& e : step.shown)
                EXPECT_TRUE(HasInk(picture, FindShown(texts, e)->rect)) << "no ink where \"" << e.text << "\" is shown";
            if (step.check) {
                ASSERT_NO_FATAL_FAILURE(step.check(*this, texts, picture));
            }
        }
    }

public:
    platform::ScopedDeviceFolder m_folder{"kelp-endtoend"};
    kelptest::PseudoTerminalPeer m_peer{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_peer};
    deckdriver::Deckscreen m_screen;
    std::unique_ptr<scripted::TimeAdjustmentCommitter> m_committer;
    long long m_clockBeforeMs = 0;
    long long m_hourMovedMs = 0;  // how far the date and time screen's keys move the clock
    int m_channels = kChannels;
    // The parameter list's record number and live value last checked, and the picture of the value.
    int m_record = -1;
    long long m_value = -1;
    QImage m_valueCell;
};

// How far the device clock is ahead of the host's (ms): setting the time moves only this.
long long DeviceClockOffsetMs() { return platform::DeviceNowMs() - platform::HostNowMs(); }

// Whether the list line showing text is the selected one: drawn on a background of its own, unlike
// every other line of its list.
bool IsSelectedLine(const std::vector<ShownLine>& texts, const QImage& picture, const char* text) {
    const ShownLine* line = FindShown(texts, {text});
    if (line == nullptr || line->name.find('[') == std::string::npos) return false;
    const std::string list = line->name.substr(0, line->name.find('['));
    int others = 0;
    for (const ShownLine& other : texts) {
        if (&other == line || other.name.rfind(list + "[", 0) != 0) continue;
        if (Background(picture, other.rect) == Background(picture, line->rect)) return false;
        ++others;
    }
    return others > 0;
}

// The record number of group 1's row ("Record: N (...)"); -1 while it shows none.
int GroupOneRecord(const std::vector<ShownLine>& texts) {
    const ShownLine* record = nullptr;
    for (const ShownLine& t : texts)
        if (t.name == "Record1" && t.text.rfind("Record: ", 0) == 0) record = &t;
    return record == nullptr ? -1 : std::atoi(record->text.c_str() + 8);
}

const ShownLine* Named(const std::vector<ShownLine>& texts, const std::string& name) {
    for (const ShownLine& t : texts)
        if (t.name == name) return &t;
    return nullptr;
}

// The parameter list's record number ("Record: N (...)"); -1 while it shows none.
int ShownRecordNumber(const std::vector<ShownLine>& texts) {
    const ShownLine* line = Named(texts, "Record");
    return line == nullptr || line->text.rfind("Record: ", 0) != 0 ? -1 : std::atoi(line->text.c_str() + 8);
}

// The parameter list's rows: the sensor's three values, the second counting its polls.
constexpr const char* kCountingValue = "List[1,1]";
constexpr const char* kCountingName = "List[1,0]";

// Checks the parameter list against the record it should show: the record number, the counting
// value one up per record (a record is one poll), and the value's ink; remembers both and the
// value's picture for the next step.
void CheckParameterList(EndToEndTest& t, const std::vector<ShownLine>& texts, const QImage& picture, int record) {
    ASSERT_EQ(ShownRecordNumber(texts), record);
    const ShownLine* value = Named(texts, kCountingValue);
    ASSERT_NE(value, nullptr);
    const long long shown = std::atoll(value->text.c_str());
    EXPECT_EQ(value->text, std::to_string(shown));
    if (t.m_value >= 0) {
        EXPECT_EQ(shown, t.m_value + (record - t.m_record));
    }
    EXPECT_GE(shown, 1);
    EXPECT_LE(shown, t.m_sensor.Polls());
    EXPECT_TRUE(HasInk(picture, value->rect));
    // In place: the value keeps its cell, and the cell's pixels change with the value.
    if (!t.m_valueCell.isNull()) {
        EXPECT_EQ(t.m_valueCell.size(), value->rect.size());
        EXPECT_NE(picture.copy(value->rect), t.m_valueCell) << "the value's pixels did not change";
    }
    t.m_record = record;
    t.m_value = shown;
    t.m_valueCell = picture.copy(value->rect);
}

// One step back through the history: left, then the position one further back and the record
// before the one shown.
Step OneRecordBack(const char* what, const char* position) {
    return {what, nullptr, {"key Left"}, {{position, "Position"}, {"Record: ", "Record", true}, {"12.5", "List[0,1]"}},
            [](EndToEndTest& t, const std::vector<ShownLine>& texts, const QImage& picture) {
                // The position counts from the newest record: one that came since the last step
                // moves the history on by one, so the same record shows (the position text, checked
                // above, shows the step was taken). The poll count cannot tell: a poll counted
                // before the last check may store its record only after it.
                if (ShownRecordNumber(texts) == t.m_record) {
                                    return;
                }
                ASSERT_NO_FATAL_FAILURE(CheckParameterList(t, texts, picture, t.m_record - 1));
            }};
}

// Whether a process of another user gets an answer from the socket (it should get none: it
// cannot connect, or is let go at once).
bool OtherUserGetsAnAnswer(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(0);
        (void)!::write(fd, "idle\n", 5);
        pollfd p = {fd, POLLIN, 0};
        char c = 0;
        ::_exit(::poll(&p, 1, 10000) == 1 && ::read(fd, &c, 1) == 1 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

TEST_F(EndToEndTest, ControlSocketAnswersEachLineAndRefusesBadCommands) {
    ASSERT_TRUE(m_screen.Start(true)) << m_screen.Log();
    const struct {
        const char* command;
        const char* answerStart;
    } cases[] = {
        {"idle", "ok"},
        {"", nullptr},  // an empty line is skipped: the next command's answer comes next
        {"key Down", "ok"},
        {"key Up", "ok"},
        {"key Sideways", "error unknown key Sideways"},
        {"key", "error usage: key NAME"},
        {"hold Down", "error usage: hold NAME MS"},
        {"hold Down 0", "error hold time must be 1 .. 60000 ms"},
        {"hold Down 99x", "error hold time must be 1 .. 60000 ms"},
        {"hold Up 50", "ok"},
        {"snapshot", "error usage: snapshot PATH"},
        {"texts /nonexistent-folder/t.txt", "error cannot write /nonexistent-folder/t.txt"},
        {"frobnicate now", "error unknown command frobnicate"},
        {"idle now", "error usage: idle"},
    };
    for (const auto& c : cases) {
        if (c.answerStart == nullptr) continue;
        const std::string answer = m_screen.Command(c.command);
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.command << " -> " << answer;
    }
    // An over-long line is refused whole; the connection goes on.
    EXPECT_EQ(m_screen.Command(std::string(5000, 'k')), "error line longer than 4096 bytes");
    EXPECT_EQ(m_screen.Command("idle"), "ok");
    // The socket is the owner's only.
    struct stat info = {};
    ASSERT_EQ(::stat(m_screen.SocketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    if (::geteuid() == 0) {
        EXPECT_FALSE(OtherUserGetsAnAnswer(m_screen.SocketPath()));
    }
    // The home screen's texts, each inside the screen.
    const std::vector<ShownLine> texts = m_screen.Texts();
    ASSERT_NE(FindShown(texts, {"Recorder"}), nullptr);
    for (const ShownLine& t : texts) EXPECT_TRUE(QRect(0, 0, 320, 240).contains(t.rect)) << t.name;
    // The timing log: the key, the recorder screen shown and then filled; the texts of the home
    // screen under it are left out.
    ASSERT_EQ(m_screen.Command("key Enter"), "ok");
    ASSERT_TRUE(kelptest::WaitUntil(
        [&] { return m_screen.Log().find("timing: screen filled CRecorderPnl after ") != std::string::npos; }, 30000));
    const std::string log = m_screen.Log();
    const size_t key = log.find("timing: key Enter"), shown = log.find("timing: screen shown CRecorderPnl after ");
    EXPECT_NE(key, std::string::npos);
    EXPECT_LT(key, shown);
    EXPECT_LT(shown, log.find("timing: screen filled CRecorderPnl"));
    const std::vector<ShownLine> recorder = m_screen.Texts();
    EXPECT_NE(FindShown(recorder, {"All Groups"}), nullptr);
    EXPECT_EQ(FindShown(recorder, {"Data Viewer"}), nullptr);
}

// The system manager darkens the display: the screen is black until a key lights it again. A
// critical reset lets the watchdog expire: the board restarts, which ends deckscreen with code 3
// (the hosts end with it); started again, it reads the watchdog's reason.
TEST_F(EndToEndTest, TheScreenGoesBlackWithTheDisplayAndTheWatchdogRestartsTheBoard) {
    // The real system manager in place of its stand-in (the other tests play its time commits).
    ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\hostwatch.dll"), S_OK);
    ASSERT_TRUE(m_screen.Start(false)) << m_screen.Log();
    auto black = [](const QImage& picture) {
        if (picture.isNull()) return false;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qGray(picture.pixel(x, y)) > 8) return false;
        return true;
    };
    EXPECT_FALSE(black(m_screen.Snapshot()));
    {
        CSystemManagerClient system("endtoend");
        ASSERT_TRUE(system.Create(TRUE, nullptr));
        ASSERT_EQ(system.SetDisplayPower(FALSE), 0);
    }
    EXPECT_TRUE(kelptest::WaitUntil([&] { return black(m_screen.Snapshot()); }, 30000));
    // A key lights it again (the system manager switches a display on only half a second after it
    // went off: a key before that is one the operator presses again).
    EXPECT_TRUE(kelptest::WaitUntil([&] {
        return m_screen.Command("key Down") == "ok" && HasInk(m_screen.Snapshot(), QRect(0, 0, 320, 240));
    }, 30000));

    // The event a component sets for a critical reset: the watchdog expires with the block {3, 0}.
    CEvent reset(FALSE, FALSE, "__EvDoCriticalReset__");
    ASSERT_TRUE(reset.SetEvent());
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_screen.Ended(); }, 60000)) << m_screen.Log();
    EXPECT_TRUE(WIFEXITED(m_screen.ExitStatus()) && WEXITSTATUS(m_screen.ExitStatus()) == 3) << m_screen.ExitStatus();
    EXPECT_NE(m_screen.Log().find("deckscreen: the watchdog expired: the board restarts"), std::string::npos);
    EXPECT_TRUE(kelptest::EndDeviceProcesses(m_folder.path())) << "a host did not end with deckscreen";
    ASSERT_TRUE(m_screen.Start(false)) << m_screen.Log();
    EXPECT_TRUE(kelptest::WaitUntil([] {
        for (const kelptest::LogLine& l : kelptest::LogLines())
            if (l.text == "Startup from watch dog") return true;
        return false;
    }, 30000));
}

TEST_F(EndToEndTest, KeysStartGroupOneAtTenSecondsAndMoveTheTimeByOneHour) {
    ASSERT_TRUE(m_screen.Start(false)) << m_screen.Log();
    const std::vector<Step> steps = {
        {"the home screen", nullptr, {}, {{"Recorder"}, {"Data Viewer"}, {"Tools"}, {"Display Off"}}, nullptr},
        {"the recorder screen", nullptr, {"key Enter"}, {{"All Groups"}, {"Start All"}, {"Stopped", "Status1"}}, nullptr},
        {"group 1's interval cell", nullptr, {"key Down", "key Left"}, {{"Set Interval"}}, nullptr},
        {"the interval dialog", nullptr, {"key Enter"}, {{"Select Interval"}, {"10 sec"}}, nullptr},
        // Up from the configured interval until 10 s is the selected line (told by its pixels).
        {"10 s selected",
         nullptr,
         {},
         {{"10 sec"}},
         [](EndToEndTest& t, const std::vector<ShownLine>&, const QImage&) {
             for (int i = 0; i < 16; ++i) {
                 if (IsSelectedLine(t.m_screen.Texts(), t.m_screen.Snapshot(), "10 sec")) return;
                 ASSERT_EQ(t.m_screen.Command("key Up"), "ok");
             }
             FAIL() << "10 sec never selected";
         }},
        {"the interval taken", nullptr, {"key Enter"}, {{"10 sec", "Interval1"}}, nullptr},
        {"group 1 started", nullptr, {"key Right", "key Enter"}, {{"Stop", "Button1"}}, nullptr},
        {"records arrive",
         [](EndToEndTest& t) { ASSERT_TRUE(kelptest::WaitUntil([&] { return t.m_sensor.Polls() >= 2; }, 60000)); },
         {},
         {},
         [](EndToEndTest& t, const std::vector<ShownLine>&, const QImage&) {
             // Three records at least, so that three lie behind the next one.
             EXPECT_TRUE(kelptest::WaitUntil([&] { return GroupOneRecord(t.m_screen.Texts()) >= 3; }, 60000));
         }},
        {"home from the recorder", nullptr, {"key Cancel"}, {{"Recorder"}, {"Display Off"}}, nullptr},
        {"the data viewer", nullptr, {"key Right", "key Enter"}, {{"Main"}, {"Last Record: ", nullptr, true}}, nullptr},
        // The group's name leads the sensor list; its sensor shows its first value.
        {"group 1's sensors",
         nullptr,
         {"key Enter"},
         {{"Main", "NavigationTitle"}, {"Probe #7"}, {"P0: 12.5", nullptr, true}},
         nullptr},
        {"the sensor's live value",
         nullptr,
         {"key Enter"},
         {{kSensorID, "SensorID"}, {"Record: ", "Record", true}, {"0", "Position"}, {"12.5", "List[0,1]"},
          {"-3.25", "List[2,1]"}},
         [](EndToEndTest& t, const std::vector<ShownLine>& texts, const QImage& picture) {
             ASSERT_NO_FATAL_FAILURE(CheckParameterList(t, texts, picture, ShownRecordNumber(texts)));
         }},
        {"the next record's value in place",
         nullptr,
         {},
         {{"0", "Position"}},
         [](EndToEndTest& t, const std::vector<ShownLine>&, const QImage&) {
             std::vector<ShownLine> texts;
             ASSERT_TRUE(kelptest::WaitUntil(
                 [&] {
                     texts = t.m_screen.Texts();
                     return ShownRecordNumber(texts) > t.m_record;
                 },
                 60000));
             ASSERT_NO_FATAL_FAILURE(CheckParameterList(t, texts, t.m_screen.Snapshot(), t.m_record + 1));
         }},
        OneRecordBack("one record back", "-1"),
        OneRecordBack("two records back", "-2"),
        OneRecordBack("three records back", "-3"),
        {"back to the home screen", nullptr, {"key Cancel", "key Cancel", "key Cancel"}, {{"Recorder"}, {"Display Off"}},
         nullptr},
        {"the recorder again", nullptr, {"key Left", "key Enter"}, {{"Stop", "Button1"}}, nullptr},
        {"group 1 stopped", nullptr, {"key Enter"}, {{"Stopped", "Status1"}, {"Start", "Button1"}}, nullptr},
        {"home again", nullptr, {"key Cancel"}, {{"Recorder"}, {"Display Off"}}, nullptr},
        {"the tools menu", nullptr, {"key Down", "key Right", "key Enter"}, {{"Set Date and Time"}}, nullptr},
        {"the date and time screen", nullptr, {"key Down", "key Down", "key Enter"}, {{"Adjust Date Year"}, {"Apply"}},
         nullptr},
        {"the time one hour on (one hour back at 23 h)",
         [](EndToEndTest& t) {
             t.m_committer = std::make_unique<scripted::TimeAdjustmentCommitter>();
             t.m_clockBeforeMs = DeviceClockOffsetMs();
             // The screen shows the running clock until the first change: away from an hour's end,
             // the hour read here is still the one the key changes.
             ASSERT_TRUE(kelptest::WaitUntil([] {
                 const SYSTEMTIME now = CSystemTime::GetCurrentTime().GetSystemTime();
                 return now.wMinute != 59 || now.wSecond < 30;
             }, 60000));
             // Hour field: one up, or one down at 23 h (the fields stop at their ends, so that one
             // hour on from 23 h would need the day, which stops at the month's last).
             t.m_hourMovedMs = CSystemTime::GetCurrentTime().GetSystemTime().wHour < 23 ? 3600000 : -3600000;
             for (const char* k : {"key Right", "key Right", "key Right", t.m_hourMovedMs > 0 ? "key Up" : "key Down",
                                   "key Enter"})
                 ASSERT_EQ(t.m_screen.Command(k), "ok") << k;
         },
         {},
         {{"New Time is set!"}},
         [](EndToEndTest& t, const std::vector<ShownLine>&, const QImage&) {
             // The commit sets the handled event, which the screen shows, before its call returns
             // to the committer.
             EXPECT_TRUE(kelptest::WaitUntil([&] { return t.m_committer->m_committed.load(); }, 30000));
             // The device clock moved by the hour (give or take the seconds the steps took).
             const long long moved = DeviceClockOffsetMs() - t.m_clockBeforeMs;
             EXPECT_GT(moved, t.m_hourMovedMs - 90000);
             EXPECT_LT(moved, t.m_hourMovedMs + 90000);
         }},
    };
    Drive(steps);
}

// ---------------------------------------------------------------------------------------------
// Figures (run with KELP_GUI_FIGURES=1, and KELP_TEST_DECKSCREEN=<program> to measure a build
// without sanitizers; printed, not asserted): the time from a key to its screen shown and filled,
// median and maximum over 50 opens of each screen while a group records every second; the longest
// stall of the GUI thread while the parameter list shows a sensor's 200 parameters as its records
// arrive every second and the system manager hangs in the home screen's storage call; and
// deckscreen's resident size after 20 and after 2,000 opens and closes of every screen.

struct Spread {
    std::vector<long long> values;
    long long Median() {
        if (values.empty()) return -1;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    long long Max() const { return values.empty() ? -1 : *std::max_element(values.begin(), values.end()); }
};

// A screen, with the keys that lead from the home screen (the recorder's item selected) to the
// item that opens it, and from that item back home with every selection as it was; whether it opens
// only while no group records (the date and time screen).
struct MeasuredScreen {
    const char* name;
    std::vector<std::string> toItem;
    std::vector<std::string> backHome;
    bool whileStopped = false;
};
const MeasuredScreen kMeasured[] = {
    {"Recorder", {}, {}},
    {"Data Viewer", {"key Right"}, {"key Left"}},
    {"Sensor List", {"key Right", "key Enter"}, {"key Cancel", "key Left"}},
    {"Parameter List", {"key Right", "key Enter", "key Enter"}, {"key Cancel", "key Cancel", "key Left"}},
    {"Tools", {"key Down", "key Right"}, {"key Left", "key Up"}},
    {"Sensor Info List", {"key Down", "key Right", "key Enter", "key Down"},
     {"key Up", "key Cancel", "key Left", "key Up"}},
    {"Sensor Info", {"key Down", "key Right", "key Enter", "key Down", "key Enter"},
     {"key Cancel", "key Up", "key Cancel", "key Left", "key Up"}},
    {"Date and Time", {"key Down", "key Right", "key Enter", "key Down", "key Down"},
     {"key Up", "key Up", "key Cancel", "key Left", "key Up"},
     true},
};

TEST_F(EndToEndTest, Figures) {
    ASSERT_TRUE(m_screen.Start(true)) << m_screen.Log();
    auto run = [&](const std::vector<std::string>& commands) {
        for (const std::string& c : commands) ASSERT_EQ(m_screen.Command(c), "ok") << c;
        ASSERT_EQ(m_screen.Command("idle"), "ok");
    };
    // Opens the screen (its item selected) and closes it again; the times of the open.
    auto openClose = [&](long long* shown, long long* filled) {
        const size_t offset = m_screen.Log().size();
        ASSERT_EQ(m_screen.Command("key Enter"), "ok");
        ASSERT_TRUE(kelptest::WaitUntil([&] { return TimingAfter(m_screen.Log(), offset, "filled") >= 0; }, 30000));
        const std::string log = m_screen.Log();
        if (shown != nullptr) *shown = TimingAfter(log, offset, "shown");
        if (filled != nullptr) *filled = TimingAfter(log, offset, "filled");
        ASSERT_EQ(m_screen.Command("key Cancel"), "ok");
        ASSERT_EQ(m_screen.Command("idle"), "ok");
    };
    CGroupRecorderClient recorder("endtoend");
    ASSERT_TRUE(recorder.Create(TRUE, nullptr));
    // Records every second on the group (the data viewer's screens show the newest) until a screen
    // that opens only while no group records.
    ASSERT_EQ(recorder.StartGroup(0, 1.0f), 0);
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_sensor.Polls() >= 2; }, 60000));
    bool recording = true;

    // Screen open times.
    for (const MeasuredScreen& screen : kMeasured) {
        if (screen.whileStopped && recording) {
            ASSERT_EQ(recorder.StopGroup(0), 0);
            ASSERT_EQ(m_screen.Command("idle"), "ok");
            recording = false;
        }
        ASSERT_NO_FATAL_FAILURE(run(screen.toItem));
        Spread shown, filled;
        for (int i = 0; i < 50; ++i) {
            long long s = 0, f = 0;
            ASSERT_NO_FATAL_FAILURE(openClose(&s, &f));
            shown.values.push_back(s);
            filled.values.push_back(f);
        }
        ASSERT_NO_FATAL_FAILURE(run(screen.backHome));
        std::printf("FIGURE open %-16s shown median %lld ms max %lld ms; filled median %lld ms max %lld ms\n",
                    screen.name, shown.Median(), shown.Max(), filled.Median(), filled.Max());
    }

    // The longest stall while the group records every second, the parameter list shows the
    // sensor's 200 parameters (refreshed in place at each record) and the system manager hangs.
    {
        // A new session: its first records before the parameter list is opened on it.
        const int pollsAtStart = m_sensor.Polls();
        // (Refused while the group is still ending its last session.)
        ASSERT_TRUE(kelptest::WaitUntil([&] { return recorder.StartGroup(0, 1.0f) == 0; }, 30000));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return m_sensor.Polls() - pollsAtStart >= 2; }, 60000));
        // From home to the parameter list, each Enter once its screen shows what it opens: the
        // sensor list ignores Enter until its sensors are listed.
        auto toParameterList = [&] {
            auto enterOnceShown = [&](const char* prefix) {
                ASSERT_TRUE(kelptest::WaitUntil([&] { return FindShown(m_screen.Texts(), {prefix, nullptr, true}); },
                                                30000))
                    << prefix;
                ASSERT_EQ(m_screen.Command("key Enter"), "ok");
            };
            ASSERT_EQ(m_screen.Command("key Enter"), "ok");
            ASSERT_NO_FATAL_FAILURE(enterOnceShown("Last Record: "));
            ASSERT_NO_FATAL_FAILURE(enterOnceShown("P0: "));
            ASSERT_TRUE(kelptest::WaitUntil([&] { return FindShown(m_screen.Texts(), {"P0", "List[0,0]"}); }, 30000));
        };
        ASSERT_NO_FATAL_FAILURE(run({"key Right"}));
        ASSERT_NO_FATAL_FAILURE(toParameterList());
        // All rows there: down to the last one, which then shows.
        for (int row = 1; row < kFigureChannels; ++row) ASSERT_EQ(m_screen.Command("key Down"), "ok");
        ASSERT_EQ(m_screen.Command("idle"), "ok");
        const std::vector<ShownLine> rows = m_screen.Texts();
        const ShownLine* last = Named(rows, "List[" + std::to_string(kFigureChannels - 1) + ",0]");
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->text, "P" + std::to_string(kFigureChannels - 1));
        ASSERT_TRUE(platform::SetDeviceSetting("StandIn.SystemManager.GetSDStatus", "hang"));
        const int pollsBefore = m_sensor.Polls();
        const size_t offset = m_screen.Log().size();
        // At every other record the parameter list is left for home (whose SD line's call hangs)
        // and opened again (200 rows built anew); at the others it refreshes in place.
        int rebuilds = 0;
        for (int record = 1; record <= 20; ++record) {
            ASSERT_TRUE(kelptest::WaitUntil([&] { return m_sensor.Polls() - pollsBefore >= record; }, 30000));
            if (record % 2 != 0) continue;
            for (const char* key : {"key Cancel", "key Cancel", "key Cancel"}) ASSERT_EQ(m_screen.Command(key), "ok");
            ASSERT_NO_FATAL_FAILURE(toParameterList());
            ++rebuilds;
        }
        const long long stall = LongestStallAfter(m_screen.Log(), offset);
        ASSERT_TRUE(platform::SetDeviceSetting("StandIn.SystemManager.GetSDStatus", ""));
        // The log reports stalls of 16 ms and more.
        std::printf("FIGURE stall longest %s over %d records at 1 s, the parameter list of %d rows refreshed in "
                    "place %d times and built anew %d times, the system manager hanging\n",
                    stall > 0 ? (std::to_string(stall) + " ms").c_str() : "below 16 ms", m_sensor.Polls() - pollsBefore,
                    kFigureChannels, 20 - rebuilds, rebuilds);
        ASSERT_NO_FATAL_FAILURE(run({"key Cancel", "key Cancel", "key Cancel", "key Left"}));
        // Stopped for the cycles, the date and time screen among them; the session's records stay.
        ASSERT_EQ(recorder.StopGroup(0), 0);
    }

    // Resident size after 20 and after 2,000 opens and closes of every screen.
    auto cycles = [&](int count) {
        for (const MeasuredScreen& screen : kMeasured) {
            ASSERT_NO_FATAL_FAILURE(run(screen.toItem));
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(m_screen.Command("key Enter"), "ok");
                ASSERT_EQ(m_screen.Command("idle"), "ok");
                ASSERT_EQ(m_screen.Command("key Cancel"), "ok");
                ASSERT_EQ(m_screen.Command("idle"), "ok");
            }
            ASSERT_NO_FATAL_FAILURE(run(screen.backHome));
        }
    };
    ASSERT_NO_FATAL_FAILURE(cycles(20));
    const long after20 = kelptest::ResidentKb(m_screen.Pid());
    ASSERT_NO_FATAL_FAILURE(cycles(1980));
    const long after2000 = kelptest::ResidentKb(m_screen.Pid());
    std::printf("FIGURE resident %ld kB after 20 opens of each screen, %ld kB after 2000 (%+ld kB)\n", after20,
                after2000, after2000 - after20);
}

}  // namespace endtoend_test
