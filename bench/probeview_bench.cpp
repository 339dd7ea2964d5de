// The sensor monitor's figures: the resident size of the program while its monitor dialog runs
// 10,000 measurement cycles back to back (interval 0) against the sensor manager's scripted
// stand-in in probehubd, read after the first 1,000 cycles and at the end (it should stay flat);
// and the time from opening the main dialog to its first paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <fstream>
#include <memory>
#include <string>

#include "common/DataValues.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/device/settings.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/probeview/MonitorDlg.h"
#include "tools/probeview/SensorMonitorDlg.h"
#include "xmlmodel/XmlDataParameters.h"

namespace {

// The second number in statm is the count of resident pages, and the factor 4 turns pages of 4 KB
// into KB: 5,000 pages give 20,000. If the file cannot be read, both numbers stay 0 and so does
// the result.
long long ResidentKb() {
    std::ifstream in("/proc/self/statm");
    long long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * 4;
}

// Runs the event loop on the calling thread until done() holds, so the dialog keeps working while
// the benchmark waits. The condition is tested before the clock, so work finished in the last pass
// still counts as true. The limit can be overrun by the events of one pass.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Returns a new object that the caller must take over. The ids 1 to 3 are the ones for which
// Device scripts the measured values.
CXmlSensorInfo* Sensor() {
    auto* sensor = new CXmlSensorInfo("S1", "Bench probe", "Probe", "PV-7", "1", "", "", 0, FALSE);
    for (LONG id = 1; id <= 3; ++id)
        sensor->GetParameters().AddParameter(new CXmlParameter("Point", id, "Value", "Float", "m", "%.2f"));
    return sensor;
}

// The folder is a member, so it exists before the constructor body registers anything and is still
// there when the destructor body leaves the test.
struct Device {
    platform::ScopedDeviceFolder folder{"kelp-bench-probeview"};
    Device() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        platform::RegisterComponentLibrary("\\Windows\\kelptest_guistandins.dll");
        kelptest::RunProgram("\\Windows\\probehubd.exe", {"/RegServer"});
        CSensorDataValues values;
        values.SetParameterFloat(3.5f, 1, 0, 0.0);
        values.SetParameterDouble(55.25, 2, 81, 0.0);
        values.SetParameterLong(42, 3, 0, 0.0);
        // Each measurement of the monitor is answered with these same three values, so no cycle
        // depends on a real sensor.
        scripted::SetObjectAnswer("SensorManager", "WaitForMeasuredSensor", values);
        CXmlSensorInformation info;
        info.AddSensorInfo(Sensor());
        scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", info);
        // A message would wait for an answer: none is expected, none is waited for.
        probeview::SetMessageShower([](QWidget*, const CString&) {});
    }
    ~Device() {
        probeview::SetMessageShower({});
        kelptest::LeaveHostTest(folder.path(), 30000);
    }
};

void BM_MonitorResidentSize(benchmark::State& state) {
    Device device;
    // The dialog gets a bare pointer to this sensor, which therefore stands outside the loop and
    // outlives the dialog.
    std::unique_ptr<CXmlSensorInfo> sensor(Sensor());
    for (auto _ : state) {
        probeview::CMonitorDlg dialog(nullptr, sensor.get(), 0, nullptr);
        dialog.Create(probeview::IDD_MONITOR, nullptr);
        dialog.show();
        PumpUntil([&] { return dialog.CyclesShown() >= 1000; }, 600000);
        // Memory taken while the dialog starts up is already in this reading, so the growth below
        // covers just the cycles after it, about 9,000.
        const long long at1000 = ResidentKb();
        PumpUntil([&] { return dialog.CyclesShown() >= 10000; }, 3600000);
        const long long at10000 = ResidentKb();
        // The waits above can also end at their time limits; this count tells how many cycles the
        // figures really stand for.
        state.counters["cycles"] = static_cast<double>(dialog.CyclesShown());
        state.counters["rss_kb_after_1000"] = static_cast<double>(at1000);
        state.counters["rss_kb_after_10000"] = static_cast<double>(at10000);
        state.counters["rss_growth_kb"] = static_cast<double>(at10000 - at1000);
        dialog.DestroyWindow();
    }
}
BENCHMARK(BM_MonitorResidentSize)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MainDialogFirstPaint(benchmark::State& state) {
    Device device;
    for (auto _ : state) {
        // The clock starts before the dialog is constructed, so construction and Create are part
        // of both figures.
        QElapsedTimer t;
        t.start();
        probeview::CSensorMonitorDlg dialog;
        dialog.Create(probeview::IDD_SENSORMONITOR_DIALOG, nullptr);
        dialog.show();
        QCoreApplication::processEvents();
        // grab() renders the whole dialog into an image, so a full paint has happened before the
        // time is read, even on the offscreen platform.
        const QImage shown = dialog.grab().toImage();
        benchmark::DoNotOptimize(shown.width());
        state.counters["first_paint_ms"] = static_cast<double>(t.elapsed());
        PumpUntil([&] { return dialog.IsLoaded(); }, 30000);
        // Counted from the same start, so it includes the first paint. Both counters are
        // overwritten in each iteration, and the report shows those of the last one.
        state.counters["listed_ms"] = static_cast<double>(t.elapsed());
        dialog.DestroyWindow();
    }
}
BENCHMARK(BM_MainDialogFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform variable must be set before this line, which reads it. QApplication also takes
    // Qt's own options out of argv, leaving the rest to the benchmark library.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
