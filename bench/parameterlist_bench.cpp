// The parameter list's in-place refresh on the GUI thread: a new record of the shown session for a
// sensor of 200 parameters, while the list stands. One iteration takes the record (the values and
// status images of every row, the record and status lines) and paints what changed; building the
// record, which the storage manager's call worker does, is not timed. Target: under 10 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QWidget>

#include <memory>
#include <string>

#include "gui/screens/ParameterListPnl.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

std::unique_ptr<CXmlData> MakeRecord(int round, int parameters) {
    auto record = std::make_unique<CXmlData>(CString("S-1"), CString("G-01"), CString("Harbour"));
    record->SetRecordInfo(round, CSystemTime(), 10.0);
    auto* sensor = new CXmlSensorInfo("CT-7", "CT Probe", "", "", "", "", "", 2000, FALSE);
    for (int i = 0; i < parameters; ++i) {
        auto* parameter = new CXmlPoint(i, "Parameter", "Float", "mS/cm", "", "", "", FALSE);
        parameter->SetValueText(std::to_string(round * 1000 + i).c_str());
        parameter->SetStatusCode((round + i) % 104);
        sensor->GetParameters().AddParameter(parameter);
    }
    record->AddSensorData(sensor);
    return record;
}

void BM_ParameterListRefreshInPlace(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-parameterlist"};
    const int parameters = static_cast<int>(state.range(0));
    QWidget top;
    top.resize(320, 240);
    CParameterListPnl panel;
    panel.Create(0, 22, 320, 196, nullptr, nullptr, "Parameter List", &top);
    top.show();
    // Without a storage manager the load fails; the record then comes as the load's answer would.
    panel.LoadParameterList(0, "CT-7", nullptr);
    panel.Activate(TRUE, nullptr);
    panel.ShowRecord(MakeRecord(0, parameters));
    panel.SelectRow(parameters / 2);
    QCoreApplication::processEvents();
    int round = 1;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CXmlData> record = MakeRecord(round++, parameters);
        state.ResumeTiming();
        if (!panel.RefreshValues(std::move(record))) {
            state.SkipWithError("the record was not taken in place");
            break;
        }
        panel.m_list.repaint();
        panel.m_recordLine.repaint();
        panel.m_statusLine.repaint();
    }
    panel.DestroyWindow();
}
BENCHMARK(BM_ParameterListRefreshInPlace)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
