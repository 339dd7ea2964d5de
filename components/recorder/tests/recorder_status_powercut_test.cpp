// The recorder status files through every power cut of a start-up and a run of group starts and
// stops: every copy that is there reads, and the copy the recovery after a power-up takes never
// goes back behind a status whose save was reported done.
#include <string>
#include <vector>

#include "components/recorder/GroupRecorder.h"
#include "components/recorder/tests/RecorderTestSupport.h"
#include "platform/testsupport/PowerCutTestSupport.h"

namespace recorder_status_powercut_test {

using namespace recordertest;

struct Loaded {
    bool damagedCopy = false;  // a copy that is there does not read
    std::string status;        // the group states of the first copy that reads, "(none)" without one
};

Loaded LoadCopies() {
    Loaded loaded;
    CGroupRecorderImplement probe;  // its loader and paths, not started
    for (const CString& path : {probe.GetPrimaryStatusPath(), probe.GetBackupStatusPath(), probe.GetSDCardStatusPath()}) {
        if (GetFileAttributes(path) == INVALID_FILE_ATTRIBUTES) continue;
        CRecorderStatus status;
        if (!probe.LoadStatus(&status, path)) {
            loaded.damagedCopy = true;
            continue;
        }
        if (!loaded.status.empty()) continue;
        for (int i = 0; i < status.GetCount(); ++i) loaded.status += std::to_string(status.GetAt(i)->GetState()) + ",";
    }
    if (loaded.status.empty()) loaded.status = "(none)";
    return loaded;
}

TEST_F(RecorderTest, PowerCutsNeverLoseASavedStatusAndEveryCopyReads) {
    SetGroups({{.interval = 10.0f}, {.interval = 10.0f}});
    // Everything but the recorder's own files is kept by other programs or the simulated board.
    platform::PowerCutRecorder recorder(m_folder.path(), {".board", ".platform", "Windows", "S-Flash/FakeSensorManager"});
    kelptest::Acknowledgements saved(recorder);
    std::vector<std::vector<std::string>> versions{{"(none)"}};  // before the first save reported done
    CGroupRecorderImplement& groupRecorder = NewRecorder();
    versions[0].push_back(LoadCopies().status);  // what the start-up saved
    const std::vector<std::pair<const char*, std::function<LONG()>>> steps = {
        {"start 0", [&] { return groupRecorder.StartGroup(0, 10.0f, TRUE); }},
        {"start 1", [&] { return groupRecorder.StartGroup(1, 10.0f, TRUE); }},
        {"stop 0", [&] { return groupRecorder.StopGroup(0); }},
    };
    for (const auto& [name, step] : steps) {
        ASSERT_EQ(step(), 0) << name;
        saved.Note();
        versions.push_back({LoadCopies().status});
    }
    m_recorder.reset();  // its timer thread ends before the states are applied

    const size_t checked = kelptest::CheckEveryPowerCut<Loaded>(
        recorder, m_folder.path(), saved, LoadCopies, [&](const Loaded& got, size_t done) -> testing::AssertionResult {
            if (got.damagedCopy) return testing::AssertionFailure() << "a copy does not read";
            for (size_t v = done; v < versions.size(); ++v)
                for (const std::string& status : versions[v])
                    if (got.status == status) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the recovery takes " << got.status << " after " << done << " saves";
        });
    EXPECT_GT(checked, versions.size());
}

}  // namespace recorder_status_powercut_test
