// probeview itself, offscreen, on the real sensor manager (probehubd with the serial sensor
// service lineprobe, configured through the real layout and configuration managers) and a serial
// sensor on a pseudo-terminal answering its polls from this test: the sensor of the layout is
// listed, the start dialog offers its intervals, and the monitor shows the values the sensor sends,
// live (the second value counts the polls), as texts and as pixels; Cancel and Close end the
// program cleanly with the measurement cancelled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/tests/PolledSensorDevice.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"
#include "tools/probeview/tests/ProbeviewDriver.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayout.h"

namespace probeview_program_test {

using probeviewtest::FindNamed;
using probeviewtest::FindText;
using probeviewtest::ShownLine;

constexpr const char* kSensorID = "S1";

class ProbeviewProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(serialtest::EnterSensorHosts());
        m_entered = true;
        ASSERT_TRUE(m_peer.ok());
        std::deque<std::string> answers;
        for (int n = 1; n <= 1000; ++n) answers.push_back("12.5," + std::to_string(n) + ",-3.25\r\n");
        m_sensor.Script(answers);
        ASSERT_NO_FATAL_FAILURE(ConfigureDevice());
        // The sensor manager set up once, as the touch GUI's start-up does; kept while the test runs.
        m_manager = std::make_unique<CSensorManagerClient>(CString("probeview_tests"));
        ASSERT_TRUE(m_manager->Create(TRUE, nullptr));
        ASSERT_EQ(m_manager->Init(), 0);
        ASSERT_EQ(m_manager->GetSensorInformationObject(&m_info), 0);
        ASSERT_EQ(m_info.GetSensorInfoCount(), 1);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("--- probeview's output\n%s\n", m_program.Log().c_str());
            for (const kelptest::LogLine& l : kelptest::LogLines())
                std::printf("LOG %d %s %s %s %s\n", l.level, l.className.c_str(), l.method.c_str(), l.category.c_str(),
                            l.text.c_str());
        }
        EXPECT_TRUE(m_program.Stop());
        m_sensor.Stop();
        m_manager.reset();
        m_config.reset();
        m_layout.reset();
        if (m_entered) {
            EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host did not end";
        }
    }

    // The serial sensor in the layout on the pseudo-terminal, woken with "W" and polled with "?Q".
    // The clients stay while the test runs, so the hosts keep what they were given.
    void ConfigureDevice() {
        m_layout = std::make_unique<CLayoutManagerClient>(CString("probeview_tests"));
        m_config = std::make_unique<CConfigManagerClient>(CString("probeview_tests"));
        ASSERT_NO_FATAL_FAILURE(serialtest::SetUpPolledSensor(*m_layout, *m_config, kSensorID));
    }

    platform::ScopedDeviceFolder m_folder{"kelp-probeview-program"};
    bool m_entered = false;
    kelptest::PseudoTerminalPeer m_peer{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_peer};
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CSensorManagerClient> m_manager;
    CXmlSensorInformation m_info;
    probeviewtest::ProbeviewProgram m_program;
};

TEST_F(ProbeviewProgramTest, ListsTheLayoutsSensorAndShowsItsMeasuredValuesLive) {
    const CXmlSensorInfo* sensor = m_info.GetSensorInfo(0);
    const std::string descr = sensor->GetDescr().GetString();
    ASSERT_TRUE(m_program.Start()) << m_program.Log();
    std::vector<ShownLine> texts;

    // The main dialog lists the sensor.
    ASSERT_TRUE(m_program.WaitFor("MainDialog", [&](const auto& t) { return FindText(t, "SensorList[0,0]", descr); }, &texts));
    EXPECT_NE(FindText(texts, "", "Make a selection in the list and hit Start to monitor the selected Sensor."), nullptr);
    const QImage main = m_program.Snapshot();
    ASSERT_EQ(main.size(), QSize(320, 240));
    EXPECT_TRUE(deckdriver::HasInk(main, FindText(texts, "SensorList[0,0]", descr)->rect));
    const std::string log = m_program.Log();
    EXPECT_NE(log.find("first screen painted"), std::string::npos);
    EXPECT_NE(log.find("sensors listed: 1"), std::string::npos);

    // Start: the start dialog with the sensor's facts; its first interval chosen.
    ASSERT_EQ(m_program.Command("tap Start"), "ok");  // nothing selected: nothing opens
    EXPECT_EQ(m_program.Command("window"), "ok MainDialog");
    ASSERT_EQ(m_program.Command("select SensorList 0"), "ok");
    ASSERT_EQ(m_program.Command("tap Start"), "ok");
    ASSERT_TRUE(m_program.WaitFor("StartDialog", [&](const auto& t) { return FindNamed(t, "Intervals[0,0]") != nullptr; },
                                  &texts));
    EXPECT_NE(FindText(texts, "Title", "Start Monitoring"), nullptr);
    const ShownLine* info = FindNamed(texts, "Info");
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->text.find("Number Of Parameters: 3"), std::string::npos) << info->text;
    ASSERT_EQ(m_program.Command("select Intervals 0"), "ok");
    ASSERT_EQ(m_program.Command("tap Start"), "ok");

    // The monitor: the sensor's three values, the second counting the polls, changing live.
    std::string counted;
    ASSERT_TRUE(m_program.WaitFor(
        "MonitorDialog",
        [&](const auto& t) {
            const ShownLine* first = FindNamed(t, "Parameters[0,1]");
            const ShownLine* second = FindNamed(t, "Parameters[1,1]");
            if (first == nullptr || second == nullptr || first->text.rfind("12.5", 0) != 0) return false;
            counted = second->text;
            return true;
        },
        &texts))
        << m_program.Log();
    const ShownLine* third = FindNamed(texts, "Parameters[2,1]");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->text.rfind("-3.25", 0), 0u) << third->text;
    EXPECT_NE(FindText(texts, "Header", descr), nullptr);
    const int before = std::atoi(counted.c_str());
    EXPECT_GE(before, 1);
    ASSERT_TRUE(m_program.WaitFor(
        "MonitorDialog",
        [&](const auto& t) {
            const ShownLine* second = FindNamed(t, "Parameters[1,1]");
            const ShownLine* status = FindNamed(t, "Status");
            return second != nullptr && std::atoi(second->text.c_str()) > before && status != nullptr &&
                   status->text.rfind("Interval: ", 0) == 0;
        },
        &texts));
    const QImage monitor = m_program.Snapshot();
    ASSERT_EQ(monitor.size(), QSize(320, 240));
    for (const char* cell : {"Parameters[0,1]", "Parameters[1,1]", "Parameters[2,1]", "Status"})
        EXPECT_TRUE(deckdriver::HasInk(monitor, FindNamed(texts, cell)->rect)) << cell;
    if (const char* dir = std::getenv("KELP_TEST_PICTURES")) {
        main.save(QString(dir) + "/probeview-program-main.png", "PNG");
        monitor.save(QString(dir) + "/probeview-program-monitor.png", "PNG");
    }

    // Cancel: back on the main dialog once the worker has ended; Close ends the program.
    ASSERT_EQ(m_program.Command("tap Cancel"), "ok");
    ASSERT_TRUE(m_program.WaitFor("MainDialog", [](const auto&) { return true; }, &texts));
    // The program may end before its answer to this tap is written.
    const std::string closed = m_program.Command("tap Close");
    EXPECT_TRUE(closed == "ok" || closed.empty()) << closed;
    EXPECT_TRUE(m_program.WaitEnded());
    EXPECT_GE(m_sensor.Polls(), before + 1);
}

}  // namespace probeview_program_test
