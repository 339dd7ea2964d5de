// End to end: the diagnostics menu (offscreen, in this process) starts the sensor monitor by its
// path, "\Windows\probeview.exe", the built program; probeview, on the real sensor manager
// (probehubd with the serial sensor service, configured through the real layout and configuration
// managers) and a serial sensor on a pseudo-terminal polled from this test, lists the layout's
// sensor and shows the values the sensor sends. probeview is read through its control socket,
// whose path it inherits from the menu's environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTest>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "gui/shell/testsupport/ServiceProgramTestSupport.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/PolledSensorDevice.h"
#include "tools/healthcheck/HealthCheckDlg.h"
#include "tools/probeview/tests/ProbeviewDriver.h"

namespace healthcheck_probeview_test {

using probeviewtest::FindNamed;
using probeviewtest::FindText;
using probeviewtest::ShownLine;

constexpr const char* kSensor = "S1";

class HealthCheckStartsProbeview : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(serialtest::EnterSensorHosts());
        m_entered = true;
        ASSERT_TRUE(m_peer.ok());
        // Each poll answered with a line whose second value counts the polls.
        std::deque<std::string> answers;
        for (int n = 1; n <= 1000; ++n) answers.push_back("7.75," + std::to_string(n) + ",-1.5\r\n");
        m_sensor.Script(answers);
        m_layout = std::make_unique<CLayoutManagerClient>(CString("healthcheck_tests"));
        m_config = std::make_unique<CConfigManagerClient>(CString("healthcheck_tests"));
        ASSERT_NO_FATAL_FAILURE(serialtest::SetUpPolledSensor(*m_layout, *m_config, kSensor));
        m_manager = std::make_unique<CSensorManagerClient>(CString("healthcheck_tests"));
        ASSERT_TRUE(m_manager->Create(TRUE, nullptr));
        ASSERT_EQ(m_manager->Init(), 0);
        ASSERT_EQ(m_manager->GetSensorInformationObject(&m_info), 0);
        ASSERT_EQ(m_info.GetSensorInfoCount(), 1);
        // probeview inherits the environment of the menu that starts it.
        ::setenv("KELPSTREAM_PROBEVIEW_CONTROL", probeviewtest::ProbeviewProgram::AttachSocketPath().c_str(), 1);
    }

    void TearDown() override {
        ::unsetenv("KELPSTREAM_PROBEVIEW_CONTROL");
        if (HasFailure())
            for (const kelptest::LogLine& l : kelptest::LogLines())
                std::printf("LOG %d %s %s %s\n", l.level, l.className.c_str(), l.category.c_str(), l.text.c_str());
        m_probeview.Stop();
        // probeview was started by the menu, not by this test: it ends on its Close, else here.
        EXPECT_TRUE(kelptest::EndDeviceProcesses(m_folder.path(), 30000, "probeview")) << "probeview did not end";
        m_sensor.Stop();
        m_manager.reset();
        m_config.reset();
        m_layout.reset();
        if (m_entered) {
            EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host did not end";
        }
    }

    platform::ScopedDeviceFolder m_folder{"kelp-healthcheck-e2e"};
    bool m_entered = false;
    kelptest::PseudoTerminalPeer m_peer{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_peer};
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CSensorManagerClient> m_manager;
    CXmlSensorInformation m_info;
    probeviewtest::ProbeviewProgram m_probeview;
};

TEST_F(HealthCheckStartsProbeview, SensorMonitorEntryStartsProbeviewWhichShowsTheSensorsMeasuredValues) {
    const std::string descr = m_info.GetSensorInfo(0)->GetDescr().GetString();

    // The menu: a tap on "Sensor Monitor" starts the built probeview by its path and shows nothing.
    CHealthCheckDlg menu;
    serviceprogramtest::MessageBoxAnswerer boxes(&menu);
    serviceprogramtest::RunModal(menu, healthcheck::IDD_HEALTHCHECK, [&] {
        int row = -1;
        for (int i = 0; i < menu.m_list.count(); ++i)
            if (menu.m_list.item(i)->text() == "Sensor Monitor") row = i;
        ASSERT_EQ(row, 1);
        QTest::mouseClick(menu.m_list.viewport(), Qt::LeftButton, {},
                          menu.m_list.visualItemRect(menu.m_list.item(row)).center());
        EXPECT_EQ(menu.GetStartedProgram(), "\\Windows\\probeview.exe");
    });
    EXPECT_TRUE(boxes.Shown().empty());
    ASSERT_TRUE(m_probeview.Attach()) << "probeview's control socket did not come up";
    EXPECT_EQ(kelptest::DeviceProcesses(m_folder.path(), "probeview").size(), 1u);

    // probeview lists the layout's sensor.
    std::vector<ShownLine> texts;
    ASSERT_TRUE(m_probeview.WaitFor("MainDialog", [&](const auto& t) { return FindText(t, "SensorList[0,0]", descr); },
                                    &texts));
    const QImage listed = m_probeview.Snapshot();
    ASSERT_EQ(listed.size(), QSize(320, 240));
    EXPECT_TRUE(deckdriver::HasInk(listed, FindText(texts, "SensorList[0,0]", descr)->rect));

    // Monitoring it shows the values the sensor sends, the second one counting the polls.
    ASSERT_EQ(m_probeview.Command("select SensorList 0"), "ok");
    ASSERT_EQ(m_probeview.Command("tap Start"), "ok");
    ASSERT_TRUE(m_probeview.WaitFor(
        "StartDialog", [&](const auto& t) { return FindNamed(t, "Intervals[0,0]") != nullptr; }, &texts));
    ASSERT_EQ(m_probeview.Command("select Intervals 0"), "ok");
    ASSERT_EQ(m_probeview.Command("tap Start"), "ok");
    int polls = 0;
    ASSERT_TRUE(m_probeview.WaitFor(
        "MonitorDialog",
        [&](const auto& t) {
            const ShownLine* first = FindNamed(t, "Parameters[0,1]");
            const ShownLine* second = FindNamed(t, "Parameters[1,1]");
            const ShownLine* third = FindNamed(t, "Parameters[2,1]");
            if (first == nullptr || second == nullptr || third == nullptr) return false;
            polls = std::atoi(second->text.c_str());
            return first->text.rfind("7.75", 0) == 0 && third->text.rfind("-1.5", 0) == 0 && polls >= 1;
        },
        &texts));
    const QImage monitor = m_probeview.Snapshot();
    ASSERT_EQ(monitor.size(), QSize(320, 240));
    for (const char* cell : {"Parameters[0,1]", "Parameters[1,1]", "Parameters[2,1]"})
        EXPECT_TRUE(deckdriver::HasInk(monitor, FindNamed(texts, cell)->rect)) << cell;
    EXPECT_GE(m_sensor.Polls(), polls);

    // Cancel, then Close ends the program the menu started.
    ASSERT_EQ(m_probeview.Command("tap Cancel"), "ok");
    ASSERT_TRUE(m_probeview.WaitFor("MainDialog", [](const auto&) { return true; }, &texts));
    const std::string closed = m_probeview.Command("tap Close");
    EXPECT_TRUE(closed == "ok" || closed.empty()) << closed;
    EXPECT_TRUE(kelptest::WaitUntil([&] { return kelptest::DeviceProcesses(m_folder.path(), "probeview").empty(); },
                                    30000));
}

}  // namespace healthcheck_probeview_test
