// The main dialog and the start dialog on the sensor manager's scripted stand-in: the sensors
// listed with their icons from "\Windows\NodeIcons.bmp" (or the program's own when the file is
// missing or malformed), the start dialog's facts and intervals, Start without a selection, the
// monitor opened with the chosen interval, the Test button's groups text; and a sensor manager
// that is missing or silent: the messages shown, the window serving its events meanwhile.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QTimer>

#include <fstream>
#include <functional>

#include "platform/device/device.h"
#include "tools/probeview/MonitorDlg.h"
#include "tools/probeview/tests/ProbeviewTestSupport.h"

namespace maindlg_test {

using namespace probeview;

// A picture file as Qt writes it (a 40-byte information header, 24 bits), spoilt as the case asks.
std::vector<char> BmpFile(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB888);
    picture.fill(Qt::white);
    for (int x = 2; x < width; x += 16) picture.setPixelColor(x + 5, 6, QColor(200, 20, 20));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return std::vector<char>(bytes.begin(), bytes.end());
}

void WriteNodeIcons(const std::vector<char>& bytes) {
    std::ofstream out(platform::DevicePathToHost(kNodeIconsPath), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class MainDlgTest : public probeviewtest::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (HasFatalFailure()) return;
        CXmlSensorInformation info;
        info.AddSensorInfo(probeviewtest::MakeSensor("S1", "Weather probe", 1500,
                                                      {{1, "Temperature", "C", "", false}, {2, "Off", "", "", true}}));
        info.AddSensorInfo(probeviewtest::MakeSensor("S2", "A wind sensor with a long name", 0, {}));
        ASSERT_NO_FATAL_FAILURE(SetSensors(info));
    }

    // Runs the main dialog modally; drive(dialog) runs once its sensor list is filled.
    void RunMain(const std::function<void(CSensorMonitorDlg&)>& drive) {
        CSensorMonitorDlg dialog;
        QTimer::singleShot(0, [&] {
            // A dialog that never loads is still ended, so that the test fails rather than hangs.
            // The load may start the sensor manager's host, which may take the test's host start
            // limit (60 s) on a loaded machine.
            EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return dialog.isVisible() && dialog.IsLoaded(); }, 90000))
                << "visible " << dialog.isVisible() << ", loaded " << dialog.IsLoaded() << ", sensor information asked "
                << scripted::Calls("SensorManager", "GetSensorInformationObject") << " times";
            if (dialog.isVisible() && dialog.IsLoaded()) drive(dialog);
            dialog.EndProgram();
        });
        dialog.DoModal();
        dialog.DestroyWindow();
    }

    probeviewtest::RecordedMessages m_messages;
};

TEST_F(MainDlgTest, SensorsAreListedAndStartOpensTheStartDialogThenTheMonitor) {
    WriteNodeIcons(BmpFile(32, 16));
    RunMain([&](CSensorMonitorDlg& d) {
        EXPECT_TRUE(m_messages.Messages().empty());
        ASSERT_EQ(d.m_sensors.GetItemCount(), 2);
        EXPECT_EQ(d.m_sensors.GetItemText(0, 0), "Weather probe");
        EXPECT_EQ(d.m_sensors.GetItemText(1, 0), "A wind sensor with a long name");
        EXPECT_EQ(d.m_sensors.GetItemImage(0), 0);
        EXPECT_EQ(d.m_sensors.GetColumnHeading(0), "Sensor");
        // The file's two 16-pixel icons, white left out.
        EXPECT_TRUE(d.NodeIconsFromFile());
        ASSERT_EQ(d.NodeIcons().size(), 2u);
        const QImage icon = d.NodeIcons()[0]->pixmap.toImage();
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
        EXPECT_EQ(icon.pixel(7, 6), qRgb(200, 20, 20));
        const QImage picture = shelltest::ExpectTextsShownWhole(d);
        Keep(picture, "main");
        EXPECT_EQ(picture.size(), QSize(320, 240));

        // Start without a selection does nothing.
        d.OnStart();
        EXPECT_EQ(d.CurrentStartDialog(), nullptr);

        // The start dialog of the first sensor: its facts and the intervals from its 1500 ms.
        d.m_sensors.SetItemSelected(0, TRUE);
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(shelltest::ProcessEventsUntil(
                [&] { return d.CurrentStartDialog() != nullptr && d.CurrentStartDialog()->isVisible(); }));
            CStartMonitoringDlg& start = *d.CurrentStartDialog();
            EXPECT_EQ(start.m_title.GetText(), "Start Monitoring");
            EXPECT_EQ(start.m_info.GetText(),
                      "Node Description: Weather probe\r\nProduct Name: Probe\r\nProduct Number: PV-7\r\n"
                      "Serial Number: 4711\r\nNumber Of Parameters: 2\r\nProcessing Time: 1500 ms");
            ASSERT_EQ(start.m_intervals.GetItemCount(), 59 + 12);
            EXPECT_EQ(start.m_intervals.GetItemText(0, 0), "1 s");
            EXPECT_EQ(start.m_intervals.GetSelectedItem(), 0);
            Keep(shelltest::ExpectTextsShownWhole(start), "start");
            start.m_cancel.Click();
        });
        d.OnStart();
        EXPECT_EQ(d.CurrentMonitor(), nullptr);

        // Start with "3 s" chosen: the monitor dialog opens on that interval.
        DWORD shownInterval = 0;
        d.m_onMonitor = [&](CMonitorDlg* monitor) {
            if (monitor == nullptr) return;
            QTimer::singleShot(0, [&d, monitor, &shownInterval] {
                ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return monitor->isVisible(); }));
                EXPECT_EQ(monitor->m_header.GetText(), "Weather probe");
                EXPECT_EQ(monitor->m_parameters.GetItemCount(), 1);
                ASSERT_TRUE(shelltest::ProcessEventsUntil(
                    [&] { return scripted::Calls("SensorManager", "RequestSensorMeasurements") > 0; }, 30000));
                shownInterval = 1;
                monitor->OnCancel();
                (void)d;
            });
        };
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(shelltest::ProcessEventsUntil(
                [&] { return d.CurrentStartDialog() != nullptr && d.CurrentStartDialog()->isVisible(); }));
            CStartMonitoringDlg& start = *d.CurrentStartDialog();
            start.m_intervals.SetItemSelected(0, FALSE);
            start.m_intervals.SetItemSelected(2, TRUE);
            start.m_start.Click();
            EXPECT_EQ(start.GetInterval(), 3000u);
        });
        d.OnStart();
        EXPECT_EQ(shownInterval, 1u);
        EXPECT_EQ(scripted::LastCall("SensorManager"), "CancelSensorMeasurement S1");
        EXPECT_TRUE(m_messages.Messages().empty());
    });
}

TEST_F(MainDlgTest, AStartDialogWithoutIntervalsSaysInvalidIntervalAndMonitorsWithZero) {
    CXmlSensorInformation info;
    info.AddSensorInfo(probeviewtest::MakeSensor("S9", "Slow sensor", 130000, {{1, "Level", "m", "", false}}));
    ASSERT_NO_FATAL_FAILURE(SetSensors(info));
    RunMain([&](CSensorMonitorDlg& d) {
        ASSERT_EQ(d.m_sensors.GetItemCount(), 1);
        d.m_sensors.SetItemSelected(0, TRUE);
        bool opened = false;
        d.m_onMonitor = [&](CMonitorDlg* monitor) {
            if (monitor == nullptr) return;
            opened = true;
            QTimer::singleShot(0, [monitor] { monitor->OnCancel(); });
        };
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return d.CurrentStartDialog() != nullptr; }));
            EXPECT_EQ(d.CurrentStartDialog()->m_intervals.GetItemCount(), 0);
            d.CurrentStartDialog()->m_start.Click();
        });
        d.OnStart();
        EXPECT_TRUE(opened);
        EXPECT_EQ(m_messages.Messages(), (std::vector<std::string>{"Invalid Interval"}));
    });
}

TEST_F(MainDlgTest, MissingOrMalformedNodeIconsGiveTheProgramsOwnIcons) {
    const std::vector<char> good = BmpFile(32, 16);
    const struct {
        const char* what;
        std::function<std::vector<char>()> file;
    } cases[] = {
        {"missing", [] { return std::vector<char>(); }},
        {"not BM", [&] { auto b = good; b[0] = 'X'; return b; }},
        {"header size 12", [&] { auto b = good; b[14] = 12; return b; }},
        {"cut short", [&] { auto b = good; b.resize(b.size() - 7); return b; }},
        {"pixel offset past the end", [&] { auto b = good; b[13] = 0x7F; return b; }},
        {"sizes that overflow", [&] { auto b = good; b[21] = 0x7F; b[25] = 0x7F; return b; }},
        {"narrower than an icon", [] { return BmpFile(8, 16); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove(platform::DevicePathToHost(kNodeIconsPath), ec);
        const std::vector<char> bytes = c.file();
        if (!bytes.empty()) WriteNodeIcons(bytes);
        RunMain([&](CSensorMonitorDlg& d) {
            EXPECT_FALSE(d.NodeIconsFromFile());
            EXPECT_EQ(d.NodeIcons().size(), 2u);
            EXPECT_EQ(d.m_sensors.GetItemCount(), 2);
        });
    }
    int warnings = 0;
    for (const kelptest::LogLine& l : kelptest::LogLines())
        if (l.className == "CSensorMonitorDlg" && l.method == "LoadNodeIcons()") ++warnings;
    EXPECT_EQ(warnings, 7);
}

TEST_F(MainDlgTest, TestShowsTheGroupsSetupAndASilentSensorManagerIsShownWithoutHangingTheWindow) {
    RunMain([&](CSensorMonitorDlg& d) {
        d.OnTest();
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_messages.Messages().size() == 1; }, 30000));
        EXPECT_EQ(m_messages.Messages()[0], "Group 1\r\n\tS0\r\nGroup 2\r\n\tS0\r\nGroup 3\r\n\tS0\r\n");

        // Silent, the bound far off so that the call surely stays open: the button waits for its
        // answer and the window serves its events meanwhile; the answer (a refusal) then gives the
        // failure, followed by the (empty) text.
        platform::SetDeviceSetting("GuiCallLimitMs", "60000");
        ASSERT_NO_FATAL_FAILURE(Script("GetGroupsSetupObject", "hang"));
        {
            // Whatever the outcome, the held call is let go before the dialog ends its worker.
            struct Release {
                ~Release() { scripted::SetAnswer("SensorManager", "GetGroupsSetupObject", "fail:-5"); }
            } release;
            const long long calls = scripted::Calls("SensorManager", "GetGroupsSetupObject");
            d.OnTest();
            EXPECT_FALSE(d.m_btnTest.isEnabled());
            ASSERT_TRUE(shelltest::ProcessEventsUntil(
                [&] { return scripted::Calls("SensorManager", "GetGroupsSetupObject") > calls; }, 30000));
            ASSERT_TRUE(shelltest::TimerFires(20));
            EXPECT_EQ(m_messages.Messages().size(), 1u);
            EXPECT_FALSE(d.m_btnTest.isEnabled());
        }
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_messages.Messages().size() == 3; }, 30000));
        EXPECT_EQ(m_messages.Messages()[1], "Failed to get data");
        EXPECT_EQ(m_messages.Messages()[2], "");
        EXPECT_TRUE(d.m_btnTest.isEnabled());

        // Silent past the call bound: the same failure and text once the bound is over.
        platform::SetDeviceSetting("GuiCallLimitMs", "1500");
        ASSERT_NO_FATAL_FAILURE(Script("GetGroupsSetupObject", "hang"));
        d.OnTest();
        EXPECT_FALSE(d.m_btnTest.isEnabled());
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_messages.Messages().size() == 5; }, 30000));
        EXPECT_EQ(m_messages.Messages()[3], "Failed to get data");
        EXPECT_EQ(m_messages.Messages()[4], "");
        EXPECT_TRUE(d.m_btnTest.isEnabled());
        ASSERT_NO_FATAL_FAILURE(Script("GetGroupsSetupObject", ""));
    });
}

TEST_F(MainDlgTest, ASilentSensorManagerAtStartLeavesTheListEmptyAfterFailedToGetData) {
    // The bound far off, so that the call surely stays open: the window is shown and usable
    // before the answer; the answer (a refusal) then leaves the list empty.
    platform::SetDeviceSetting("GuiCallLimitMs", "60000");
    ASSERT_NO_FATAL_FAILURE(Script("GetSensorInformationObject", "hang"));
    {
        CSensorMonitorDlg dialog;
        QTimer::singleShot(0, [&] {
            {
                // Whatever the outcome, the held call is let go (a refusal) after these checks.
                struct Release {
                    ~Release() { scripted::SetAnswer("SensorManager", "GetSensorInformationObject", "fail:-5"); }
                } release;
                EXPECT_TRUE(shelltest::ProcessEventsUntil([&] {
                    return dialog.isVisible() && scripted::Calls("SensorManager", "GetSensorInformationObject") > 0;
                }, 30000));
                // Shown and usable before the answer.
                EXPECT_FALSE(dialog.IsLoaded());
                EXPECT_EQ(dialog.m_hint.GetText(),
                          "Make a selection in the list and hit Start to monitor the selected Sensor.");
            }
            EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return dialog.IsLoaded(); }, 30000));
            EXPECT_EQ(dialog.m_sensors.GetItemCount(), 0);
            EXPECT_EQ(m_messages.Messages(), (std::vector<std::string>{"Failed to get data"}));
            dialog.m_btnClose.Click();
        });
        dialog.DoModal();
        dialog.DestroyWindow();
    }
    // Silent past the call bound: the same, once the bound is over.
    platform::SetDeviceSetting("GuiCallLimitMs", "1500");
    ASSERT_NO_FATAL_FAILURE(Script("GetSensorInformationObject", "hang"));
    CSensorMonitorDlg dialog;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return dialog.IsLoaded(); }, 30000));
        EXPECT_EQ(dialog.m_sensors.GetItemCount(), 0);
        EXPECT_EQ(m_messages.Messages(), (std::vector<std::string>{"Failed to get data", "Failed to get data"}));
        dialog.m_btnClose.Click();
    });
    dialog.DoModal();
    dialog.DestroyWindow();
    ASSERT_NO_FATAL_FAILURE(Script("GetSensorInformationObject", ""));
}

// Without a sensor manager registered at all.
TEST(MainDlgWithoutSensorManager, FailedToCreateThenFailedToGetDataAndAnEmptyList) {
    platform::ScopedDeviceFolder folder("kelp-probeview-none");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    probeviewtest::RecordedMessages messages;
    {
        CSensorMonitorDlg dialog;
        QTimer::singleShot(0, [&] {
            // The program ends whatever the outcome, so that a failure fails this test only.
            EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return dialog.IsLoaded(); }, 60000)) << [] {
                std::string lines;
                for (const kelptest::LogLine& l : kelptest::LogLines()) lines += l.className + " " + l.text + "; ";
                return "logged so far: " + lines;
            }();
            EXPECT_EQ(dialog.m_sensors.GetItemCount(), 0);
            dialog.EndProgram();
        });
        dialog.DoModal();
        dialog.DestroyWindow();
    }
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"Failed to create probehubd", "Failed to get data"}));
    bool created = false;
    for (const kelptest::LogLine& l : kelptest::LogLines())
        if (l.className == "CSensorManagerClient" && l.text == "Create probehubd.SensorManager failed") created = true;
    EXPECT_TRUE(created);
    CoUninitialize();
}

}  // namespace maindlg_test
