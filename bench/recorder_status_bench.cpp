// The group recorder's status save: after every change of group states the recorder writes its
// status (three groups: one running, one armed, one stopped) to the serial flash, its backup folder
// and the SD card, each copy written durably under a temporary name and renamed. One iteration is
// one SaveCurrentStatus: the status assembled from the schedules and the three copies written.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "components/recorder/GroupRecorderImplement.h"
#include "platform/files/files.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

void BM_RecorderStatusSaveThreeCopies(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-recorder"};
    for (const char* f : {"S8F", "S8F\\RecorderBackup", "SD Card\\Backups", "SD Card\\Backups\\S8FBackup",
                          "SD Card\\Backups\\S8FBackup\\RecorderBackup"})
        CreateDirectory(f, nullptr);
    CGroupRecorderImplement recorder;
    auto setups = std::make_shared<CRecorderSetup>();
    std::vector<std::shared_ptr<CGroupSchedule>> schedules;
    const CSystemTime now = recorder.Now();
    for (int i = 0; i < 3; ++i) {
        auto* setup = new CRecorderGroupSetup("Group", TRUE, 0, 10.0f, 1, 0.0f, 1000, 1, 0, 0, i == 0);
        setup->AddSensor("S");
        setups->AddGroupSetup(setup);
        auto schedule = std::make_shared<CGroupSchedule>(i, std::make_shared<CRecorderClock>(), nullptr);
        schedule->SetupSchedule(10.0f, 1000, 1, 0.0f);
        if (i < 2) schedule->PrepareStart(now.Plus(i * 60000), 10.0f, 1000, 1, 0.0f);
        if (i == 0) schedule->SetRunning();
        if (i == 1) schedule->SetArmed();
        schedules.push_back(schedule);
    }
    recorder.ReplaceGroups(std::make_shared<CRecorderGroups>(std::move(schedules), setups));
    for (auto _ : state) {
        if (!recorder.SaveCurrentStatus()) {
            state.SkipWithError("SaveCurrentStatus failed");
            break;
        }
    }
}
BENCHMARK(BM_RecorderStatusSaveThreeCopies)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
