// The monitor dialog on the sensor manager's scripted stand-in served by the real probehubd: the
// rows of the enabled parameters, the values, row icons and timing the worker brings (as widget
// texts and pixels), Freeze and Start, and Cancel closing only after the worker has ended; then a
// sensor manager that refuses, stays silent or dies in each call: the failure is shown, the GUI
// thread keeps serving its events, and the run ends.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>

#include "tools/probeview/MonitorDlg.h"
#include "tools/probeview/MonitorTexts.h"
#include "tools/probeview/tests/ProbeviewTestSupport.h"

namespace monitordlg_test {

using namespace probeview;
using probeviewtest::Parameter;

// Eight enabled parameters (the list then narrows its first column), one disabled.
const std::vector<Parameter> kParameters = {
    {1, "Temperature", "C", "%.2f", false}, {2, "Humidity", "%RH", "%n%s", false},
    {3, "Heater", "", "", false},           {4, "Spectrum", "dB", "%f", false},
    {5, "Count", "", "%d pulses", false},   {6, "Hidden", "", "", true},
    {7, "Pressure", "hPa", "", false},      {8, "Spare A", "", "", false},
    {9, "Spare B", "", "", false},
};

// Values of five of the parameters (7 to 9 get none), with their statuses, and one of a parameter
// the sensor does not list (skipped).
void FillValues(CSensorDataValues& values) {
    values.SetSensorID("S1");
    values.SetParameterFloat(3.5f, 1, 0, 0.0);
    values.SetParameterDouble(55.25, 2, 81, 0.0);
    VARIANT off;
    VariantInit(&off);
    off.vt = VT_BOOL;
    off.boolVal = 0;
    values.SetParameterValue(&off, 3, 85, 0.0);
    const float spectrum[3] = {1.0f, 2.0f, 3.0f};
    values.SetParameterFloatArray(spectrum, 3, 4, 86, 0.0);
    values.SetParameterLong(42, 5, 0, 0.0);
    values.SetParameterLong(99, 77, 0, 0.0);
}

class MonitorDlgTest : public probeviewtest::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (HasFatalFailure()) return;
        m_sensor.reset(probeviewtest::MakeSensor("S1", "Weather probe", 0, kParameters));
        CSensorDataValues values;
        FillValues(values);
        ASSERT_NO_FATAL_FAILURE(SetValues(values));
    }

    // Runs the dialog modally; drive(dialog) runs once it shows. Returns when it closed (or, when
    // it never did within the drive, after EndDialog).
    void RunDialog(DWORD interval, const std::function<void(CMonitorDlg&)>& drive) {
        CMonitorDlg dialog(nullptr, m_sensor.get(), interval, nullptr);
        bool closed = false;
        QTimer::singleShot(0, [&] {
            // A dialog that never shows is still ended, so that the test fails rather than hangs.
            EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return dialog.isVisible(); }));
            if (dialog.isVisible()) drive(dialog);
            if (!closed && !dialog.IsClosing()) {
                dialog.OnCancel();
                shelltest::ProcessEventsUntil([&] { return !dialog.HasWorker(); }, 60000);
                dialog.EndDialog(IDCANCEL);
            }
        });
        dialog.DoModal();
        closed = true;
        // Closed only with its worker ended and joined.
        EXPECT_FALSE(dialog.HasWorker());
    }

    std::unique_ptr<CXmlSensorInfo> m_sensor;
};

const gui::ShownText* Shown(const std::vector<gui::ShownText>& texts, const std::string& name) {
    for (const gui::ShownText& t : texts)
        if (t.name == name) return &t;
    return nullptr;
}

TEST_F(MonitorDlgTest, ValuesIconsAndTimingOfEachCycleAreShownAndFreezeStopsTheRun) {
    RunDialog(1000, [&](CMonitorDlg& d) {
        // Rows: the enabled parameters in document order, no value yet (icon 1), their units.
        ASSERT_EQ(d.m_parameters.GetItemCount(), 8);
        const char* names[] = {"Temperature", "Humidity", "Heater", "Spectrum", "Count", "Pressure", "Spare A", "Spare B"};
        for (int r = 0; r < 8; ++r) EXPECT_EQ(d.m_parameters.GetItemText(r, 0), names[r]);
        EXPECT_EQ(d.m_parameters.GetItemText(1, 2), "%RH");
        EXPECT_EQ(d.m_parameters.GetColumnWidth(0), d.m_parameters.width() - 130);
        EXPECT_EQ(d.m_parameters.GetColumnWidth(1), 60);
        EXPECT_EQ(d.m_header.GetText(), "Weather probe");
        EXPECT_EQ(d.m_freeze.GetCaption(), "Freeze");

        // The first cycle's values (the stand-in answers at once; the interval is 1 s).
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return d.m_status.GetText().Left(10) == "Interval: " && d.m_parameters.GetItemText(0, 1) == "3.50"; },
            30000))
            << d.m_status.GetText().GetString();
        const struct {
            int row;
            const char* value;
            int icon;
        } rows[] = {
            {0, "3.50", kRowIconValid},      // %.2f
            {1, "55.25", kRowIconWarning},   // hostile format: the double's default; status 81
            {2, "False", kRowIconWarning},   // status 85
            {3, "Array", kRowIconError},     // status 86
            {4, "42 pulses", kRowIconValid}, // one integer conversion with text
            {5, "", kRowIconNoValue},        {6, "", kRowIconNoValue}, {7, "", kRowIconNoValue},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(r.row);
            EXPECT_EQ(d.m_parameters.GetItemText(r.row, 1), r.value);
            EXPECT_EQ(d.RowIcon(r.row), r.icon);
        }
        // The next cycles follow about a second apart.
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return d.LastIntervalMs() >= 900; }, 30000));
        const QImage picture = shelltest::ExpectTextsShownWhole(d);
        Keep(picture, "monitor");
        EXPECT_EQ(picture.size(), QSize(320, 240));
        const std::vector<gui::ShownText> texts = shelltest::ShownTexts(d);
        ASSERT_NE(Shown(texts, "Header"), nullptr);

        // Freeze: the run ends (the measurement cancelled), the button offers Start again.
        const long long cancels = scripted::Calls("SensorManager", "CancelSensorMeasurement");
        d.m_freeze.Click();
        EXPECT_FALSE(d.IsRunning());
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return d.m_freeze.GetCaption() == "Start"; }, 30000));
        EXPECT_EQ(d.m_status.GetText(), "Push Start to begin monitoring...");
        EXPECT_EQ(scripted::Calls("SensorManager", "CancelSensorMeasurement"), cancels + 1);
        EXPECT_EQ(scripted::LastCall("SensorManager"), "CancelSensorMeasurement S1");
        EXPECT_EQ(d.CurrentStatusIcon(), 0);
        // Start: a new run.
        const long long requests = scripted::Calls("SensorManager", "RequestSensorMeasurements");
        d.m_freeze.Click();
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(d.m_freeze.GetCaption(), "Freeze");
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return scripted::Calls("SensorManager", "RequestSensorMeasurements") == requests + 1; }, 30000));
        // Cancel closes once the worker has ended.
        d.OnCancel();
    });
}

// A sensor manager that refuses, stays silent past the call bound or dies in one of the four
// calls: the failure's text with the error icon, the run over and Start offered.
TEST_F(MonitorDlgTest, ARefusingSilentOrDyingSensorManagerIsShownAndEndsTheRun) {
    const struct {
        const char* method;
        const char* answer;
        const char* shown;
    } cases[] = {
        {"RequestSensorMeasurements", "fail:-5", "Request measurement failed"},
        {"GetMeasuredSensorAsync", "fail:-400", "GetMeasuredSensorAsync failed"},
        {"WaitForMeasuredSensor", "fail:-66", "WaitForMeasuredSensor failed"},
        {"WaitForMeasuredSensor", "hang", "WaitForMeasuredSensor failed"},
        {"GetMeasuredSensorAsync", "die", "GetMeasuredSensorAsync failed"},
        {"RequestSensorMeasurements", "die", "Request measurement failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.answer);
        ASSERT_NO_FATAL_FAILURE(Script(c.method, c.answer));
        RunDialog(0, [&](CMonitorDlg& d) {
            ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return d.m_status.GetText() == c.shown; }, 30000))
                << d.m_status.GetText().GetString();
            EXPECT_EQ(d.CurrentStatusIcon(), 2);
            EXPECT_FALSE(d.IsRunning());
            ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return !d.HasWorker(); }, 30000));
            EXPECT_EQ(d.m_freeze.GetCaption(), "Start");
            EXPECT_TRUE(d.m_freeze.isEnabled());
            EXPECT_EQ(d.m_status.GetText(), c.shown);
            Keep(shelltest::Snapshot(d), "monitor-failed");
        });
        ASSERT_NO_FATAL_FAILURE(Script(c.method, ""));
    }
    // The failures' lines: one deep error each, with the monitor's code text.
    int lines = 0;
    for (const kelptest::LogLine& l : kelptest::LogLines())
        if (l.className == "CMonitorDlg" && l.level == 0) ++lines;
    EXPECT_EQ(lines, 6);
}

// While a call is open (the sensor manager silent, the bound far off so that the call surely
// stays open) the GUI thread serves its events: a timer started then fires while the dialog still
// measures. The answer that then comes (a refusal) is shown and ends the run.
TEST_F(MonitorDlgTest, TheGuiThreadServesItsEventsWhileACallIsOpen) {
    platform::SetDeviceSetting("GuiCallLimitMs", "60000");
    ASSERT_NO_FATAL_FAILURE(Script("WaitForMeasuredSensor", "hang"));
    RunDialog(0, [&](CMonitorDlg& d) {
        // Whatever the outcome, the held call is let go before the dialog closes on its worker.
        struct Release {
            ~Release() { scripted::SetAnswer("SensorManager", "WaitForMeasuredSensor", "fail:-66"); }
        } release;
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return scripted::Calls("SensorManager", "WaitForMeasuredSensor") == 1 && d.CurrentStatusIcon() == 1; },
            30000));
        ASSERT_TRUE(shelltest::TimerFires(50));
        // The call is still open: the run goes on, no failure shown.
        EXPECT_TRUE(d.IsRunning());
        EXPECT_TRUE(d.HasWorker());
        EXPECT_EQ(d.CurrentStatusIcon(), 1);
        EXPECT_NE(d.m_status.GetText(), "WaitForMeasuredSensor failed");
        EXPECT_EQ(scripted::Calls("SensorManager", "WaitForMeasuredSensor"), 1);
        // The answer: a refusal, shown, and the run ends.
        ASSERT_NO_FATAL_FAILURE(Script("WaitForMeasuredSensor", "fail:-66"));
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return d.m_status.GetText() == "WaitForMeasuredSensor failed" && !d.HasWorker(); }, 30000))
            << d.m_status.GetText().GetString();
        EXPECT_EQ(d.CurrentStatusIcon(), 2);
        EXPECT_EQ(d.m_freeze.GetCaption(), "Start");
    });
    ASSERT_NO_FATAL_FAILURE(Script("WaitForMeasuredSensor", ""));
}

// Cancel while a cycle waits on a silent sensor manager: the dialog closes once the worker has
// ended (its call bounded), never before; the GUI keeps running meanwhile.
TEST_F(MonitorDlgTest, CancelWhileACycleWaitsClosesAfterTheWorkerEnded) {
    ASSERT_NO_FATAL_FAILURE(Script("WaitForMeasuredSensor", "hang"));
    // Counted before the dialog starts its worker, which may be in its call before the dialog shows.
    const long long waits = scripted::Calls("SensorManager", "WaitForMeasuredSensor");
    RunDialog(0, [&](CMonitorDlg& d) {
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return scripted::Calls("SensorManager", "WaitForMeasuredSensor") > waits; }, 30000));
        d.m_cancel.Click();
        EXPECT_FALSE(d.IsClosing());  // not closed while the worker waits
        EXPECT_TRUE(d.HasWorker());
        EXPECT_FALSE(d.m_cancel.isEnabled());
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return d.IsClosing(); }, 30000));
        EXPECT_FALSE(d.HasWorker());
    });
    ASSERT_NO_FATAL_FAILURE(Script("WaitForMeasuredSensor", ""));
}

}  // namespace monitordlg_test
