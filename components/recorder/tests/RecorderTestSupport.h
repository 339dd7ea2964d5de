// What the group recorder's tests share: a fixture with its own device folder in which the recorder,
// the stand-in sensor manager (fakesensormanager.h) and the host programs are registered; a clock
// the test moves by hand; the group setups the stand-in hands out; readers for its call record, the
// board's recorded recorder states and the error log.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/RecorderObjects.h"
#include "common/SystemTime.h"
#include "components/recorder/GroupRecorderImplement.h"
#include "components/recorder/RecorderClock.h"
#include "components/recorder/tests/fakesensormanager.h"
#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace recordertest {

// Steers a recorder through files and a hand-set clock, and judges it by the traces it leaves. A
// test writes the groups with SetGroups and the scripted answers with SetScript, creates the
// recorder with NewRecorder, moves time with SetClock, then polls FakeCalls or RecorderStates
// until the expected entries appear. The call record and the board's states accumulate until they
// are cleared, so a test with several phases clears them in between or counts the earlier entries
// too. The fixture's SetUp has to run before the file helpers, because it creates the folder they
// write to.
inline constexpr const char* kRecorderLibrary = "\\Windows\\cyclerun.dll";
inline constexpr const char* kRecorderHost = "\\Windows\\cyclerund.exe";
inline constexpr const char* kSensorManagerHost = "\\Windows\\probehubd.exe";
inline constexpr DWORD kSetRecorderStateCode = 0x42019;

using kelptest::DeviceProcesses;
using kelptest::RunProgram;
using kelptest::WaitUntil;

// A clock the test sets and moves.
class CManualClock : public CRecorderClock {
public:
    explicit CManualClock(const CSystemTime& start) : m_now(start) {}
    CSystemTime Now() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void Set(const CSystemTime& time) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = time;
    }

private:
    // The recorder's timer thread can ask for the time while the test thread sets it, so both
    // sides take this lock. It is mutable because Now is const.
    mutable std::mutex m_mutex;
    CSystemTime m_now;
};

// Text that does not parse is recorded as a failure, but the test goes on with whatever the parser
// left in t.
inline CSystemTime Time(const char* iso) {
    CSystemTime t;
    EXPECT_TRUE(t.ParseISO8601(iso)) << iso;
    return t;
}

inline std::string Iso(const CSystemTime& t) { return t.FormatISO8601(TRUE).str(); }

// ---------------------------------------------------------------------------------------------
// Device files

inline std::string ReadDeviceBytes(const CString& devicePath) {
    // A file that cannot be opened reads as an empty string, which lets FakeCalls return an empty
    // list before the first call is recorded.
    std::ifstream in(platform::DevicePathToHost(devicePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteDeviceBytes(const CString& devicePath, const std::string& bytes) {
    // The fatal assertion leaves only this helper. A caller that must not go on after a failed
    // write has to check for it, for example with ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(platform::WriteFileAtomically(devicePath, bytes.data(), bytes.size())) << devicePath.GetString();
}

// ---------------------------------------------------------------------------------------------
// The stand-in sensor manager

struct GroupDef {
    float interval = 10.0f;
    LONG timingMethod = 0;
    bool enabled = true;
    int sensors = 1;
    bool startWhenPoweredUp = false;
    bool systemParameters = false;
    LONG minProcessingMs = 1000;
};

inline void SetGroups(const std::vector<GroupDef>& groups) {
    CRecorderSetup setup;
    for (size_t i = 0; i < groups.size(); ++i) {
        const GroupDef& g = groups[i];
        CString name;
        name.Format("Group %d", static_cast<int>(i));
        auto* group = new CRecorderGroupSetup(name, g.enabled, g.timingMethod, g.interval, 1, 0.0f, g.minProcessingMs,
                                              1, 0, g.startWhenPoweredUp, g.systemParameters);
        for (int s = 0; s < g.sensors; ++s) {
            CString id;
            id.Format("S%d-%d", static_cast<int>(i), s);
            group->AddSensor(id);
        }
        setup.AddGroupSetup(group);
    }
    CArchive ar;
    setup.Serialize(ar);
    const std::vector<BYTE> bytes = ar.Detach();
    WriteDeviceBytes(kFakeSensorManagerSetup, std::string(bytes.begin(), bytes.end()));
}

// Replaces the whole script. Order matters because the first match wins: a rule for one group
// belongs above the general rule for the same method. An empty list makes every scripted method
// answer 0.
inline void SetScript(const std::vector<std::string>& rules) {
    std::string text;
    for (const std::string& rule : rules) text += rule + "\n";
    WriteDeviceBytes(kFakeSensorManagerScript, text);
}

// The stand-in's calls whose line starts with the prefix, oldest first.
inline std::vector<std::string> FakeCalls(const std::string& prefix = std::string()) {
    std::vector<std::string> lines;
    // The prefix is compared as plain text: "CollectMeasuredData 1" also finds group 10, while a
    // trailing space limits it to group 1. The empty default matches every line.
    std::istringstream in(ReadDeviceBytes(kFakeSensorManagerCalls));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

inline void ClearFakeCalls() { WriteDeviceBytes(kFakeSensorManagerCalls, std::string()); }

// Compares whole lines and also accepts a call made before the wait began, so clear the record
// first when waiting for a repeat of the same line.
inline bool WaitForCall(const std::string& line, int ms = 30000) {
    return WaitUntil([&] {
        for (const std::string& call : FakeCalls())
            if (call == line) return true;
        return false;
    }, ms);
}

// ---------------------------------------------------------------------------------------------
// Board and log

// The recorder states reported to the board controller since the last clear, oldest first.
inline std::vector<LONG> RecorderStates() {
    std::vector<LONG> states;
    for (const platform::simboard::Call& call : platform::simboard::RecordedCalls("MSP1:")) {
        // Other control codes sent to the same device, and inputs that are not exactly four bytes,
        // are not state reports and are skipped.
        if (call.code != kSetRecorderStateCode || call.input.size() != 4) continue;
        // The lowest byte comes first: the bytes 2, 1, 0, 0 give 2 + 256 = 258.
        states.push_back(static_cast<LONG>(call.input[0] | (call.input[1] << 8) | (call.input[2] << 16) |
                                           (call.input[3] << 24)));
    }
    return states;
}

// The method must match exactly, the text only at its start; an empty argument accepts anything.
inline std::vector<kelptest::LogLine> RecorderLines(const std::string& method = std::string(),
                                                    const std::string& textStart = std::string()) {
    std::vector<kelptest::LogLine> found;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if ((line.component == "cyclerun.dll" || line.component == "cyclerun") &&
            (method.empty() || line.method == method) && line.text.compare(0, textStart.size(), textStart) == 0)
            found.push_back(line);
    return found;
}

// ---------------------------------------------------------------------------------------------
// The fixture

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({kRecorderLibrary, kFakeSensorManagerLibrary},
                                                         {kSensorManagerHost, kRecorderHost}));
        // Recording a call creates the file but not its folder, and a line that cannot be written
        // is dropped silently, so the folder has to exist before the recorder runs.
        ASSERT_TRUE(CreateDirectory(kFakeSensorManagerFolder, nullptr));
        m_clock = std::make_shared<CManualClock>(Time("2024-05-06T12:03:27.450Z"));
    }

    void TearDown() override {
        // The recorder goes first because the host programs are expected to end once their last
        // client has gone, which LeaveHostTest then checks.
        m_recorder.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // A new recorder on the test's clock, initialised (its Init result in *code).
    CGroupRecorderImplement& NewRecorder(LONG expectedInit = 0) {
        // Destroys the old recorder before the new one is built; the assignment below alone would
        // let both exist for a moment.
        m_recorder.reset();
        m_recorder = std::make_unique<CGroupRecorderImplement>();
        // Set before Init, so that initialisation already sees the test's time.
        m_recorder->SetClock(m_clock);
        EXPECT_EQ(m_recorder->Init(), expectedInit);
        return *m_recorder;
    }

    // Moves the clock and lets the timer thread plan again.
    void SetClock(const char* iso) {
        // The new time must be in place before the recorder is woken, or it would plan from the
        // old one. Needs a recorder from NewRecorder.
        m_clock->Set(Time(iso));
        m_recorder->RecoverFromSleep();
    }

    // Waits until the board has been told these states (in order) since the last clear.
    bool WaitForStates(const std::vector<LONG>& states) {
        // The lists must be equal, so one state too many keeps this false until the record is
        // cleared.
        return WaitUntil([&] { return RecorderStates() == states; }, 30000);
    }

    LONG GroupState(int group) {
        CRecorderStatus status;
        EXPECT_TRUE(m_recorder->GetStatus(&status));
        // An index without a status entry gives a null pointer, reported as -100 instead of being
        // dereferenced.
        const CRecorderGroupStatus* entry = status.GetAt(group);
        return entry == nullptr ? -100 : entry->GetState();
    }

    // Declared first and so destroyed last, after the recorder and the clock.
    platform::ScopedDeviceFolder m_folder{"kelp-recorder"};
    // Shared with the recorder, so moving it here changes the time the recorder reads. A second
    // NewRecorder carries on from the time already set.
    std::shared_ptr<CManualClock> m_clock;
    std::unique_ptr<CGroupRecorderImplement> m_recorder;
};

}  // namespace recordertest
