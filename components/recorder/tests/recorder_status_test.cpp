// The recorder status file (its byte layout, read back independently), the refusal of every damaged
// copy, and the recovery after a power-up from each copy, from damaged copies and from none.
#include <cstring>
#include <functional>

#include "clients/GroupRecorderClient.h"
#include "components/recorder/GroupRecorder.h"
#include "components/recorder/tests/RecorderTestSupport.h"

namespace recorder_status_test {

using namespace recordertest;

// CRC-16/MCRF4XX bit by bit, written apart from the system's table-driven one.
WORD ReferenceCrc(const std::string& bytes) {
    WORD crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0x8408) : static_cast<WORD>(crc >> 1);
    }
    return crc;
}

LONG LongAt(const std::string& b, size_t at) {
    DWORD v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<DWORD>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return static_cast<LONG>(v);
}

float FloatAt(const std::string& b, size_t at) {
    const LONG bits = LongAt(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::string TimeAt(const std::string& b, size_t at) {
    WORD w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = static_cast<WORD>(static_cast<unsigned char>(b[at + 2 * i]) | (static_cast<unsigned char>(b[at + 2 * i + 1]) << 8));
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", w[0], w[1], w[3], w[4], w[5], w[6], w[7]);
    return text;
}

std::string WithCrc(std::string body) {
    const WORD crc = ReferenceCrc(body);
    body.push_back(static_cast<char>(crc & 0xFF));
    body.push_back(static_cast<char>(crc >> 8));
    return body;
}

// The same status with the entries chosen by `old` in the version-1 form: entry version 1 and
// 44 bytes, without the system-parameters flag.
std::string WithVersion1Entries(const std::string& file, const std::vector<bool>& old) {
    std::string body = file.substr(0, 8);
    for (size_t i = 0; i < old.size(); ++i) {
        std::string entry = file.substr(8 + 48 * i, 48);
        if (old[i]) {
            entry[0] = 1;
            entry.resize(44);
        }
        body += entry;
    }
    return WithCrc(body);
}

// Groups 0 and 1 plain, group 2 set to start when powered up.
const std::vector<GroupDef> kGroups = {{.interval = 10.0f}, {.interval = 10.0f},
                                       {.interval = 10.0f, .startWhenPoweredUp = true, .systemParameters = true}};

TEST_F(RecorderTest, StatusFileHasItsLayoutAndEveryDamagedCopyIsRefused) {
    SetGroups(kGroups);
    CGroupRecorderImplement& recorder = NewRecorder();
    ASSERT_EQ(recorder.StartGroup(0, 10.0f, TRUE), 0);
    CRecorderStartArguments arm;
    arm.Add(new CGroupStartArgument(1, 1, Time("2024-05-06T12:10:00.000Z"), -1, 10.0f, -1));
    ASSERT_EQ(recorder.StartAllEx(&arm), 0);

    const std::string file = ReadDeviceBytes(recorder.GetPrimaryStatusPath());
    ASSERT_EQ(file.size(), 8u + 48u * 3 + 2);
    EXPECT_EQ(ReadDeviceBytes(recorder.GetBackupStatusPath()), file);
    EXPECT_EQ(ReadDeviceBytes(recorder.GetSDCardStatusPath()), file);
    EXPECT_EQ(LongAt(file, 0), 1);
    EXPECT_EQ(LongAt(file, 4), 3);
    struct Entry {
        LONG state;
        const char* start;
        const char* next;
        LONG systemParameters;
    };
    const Entry entries[] = {
        {0, "2024-05-06T12:03:30.000Z", "2024-05-06T12:03:30.000Z", 0},
        {3, "2024-05-06T12:10:10.000Z", "2024-05-06T12:10:10.000Z", 0},
        {1, "2001-01-01T00:00:00.000Z", "2001-01-01T00:00:00.000Z", 1},  // the first group with system parameters
    };
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = 8 + 48 * i;
        EXPECT_EQ(LongAt(file, at), 2) << i;
        EXPECT_EQ(LongAt(file, at + 4), entries[i].state) << i;
        EXPECT_EQ(FloatAt(file, at + 8), 10.0f) << i;
        EXPECT_EQ(TimeAt(file, at + 12), entries[i].start) << i;
        EXPECT_EQ(TimeAt(file, at + 28), entries[i].next) << i;
        EXPECT_EQ(LongAt(file, at + 44), entries[i].systemParameters) << i;
    }
    EXPECT_EQ(file, WithCrc(file.substr(0, file.size() - 2)));

    const CString scratch = "S-Flash\\Scratch.bin";
    auto loads = [&](const std::string& bytes) {
        WriteDeviceBytes(scratch, bytes);
        CRecorderStatus status;
        return recorder.LoadStatus(&status, scratch) == TRUE;
    };
    ASSERT_TRUE(loads(file));
    // Entries of version 1 (44 bytes, no system-parameters flag) are read, alone or mixed with
    // version-2 entries, each by its own size; the flag reads as 0.
    for (const std::vector<bool>& old : {std::vector<bool>{true, true, true}, std::vector<bool>{false, true, false}}) {
        const std::string version1 = WithVersion1Entries(file, old);
        ASSERT_TRUE(loads(version1));
        CRecorderStatus status;
        ASSERT_TRUE(recorder.LoadStatus(&status, scratch));
        ASSERT_EQ(status.GetCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(status.GetAt(i)->GetState(), entries[i].state) << i;
            EXPECT_EQ(status.GetAt(i)->GetStartTime().FormatISO8601(TRUE), entries[i].start) << i;
            EXPECT_EQ(status.GetAt(i)->GetSystemParametersFlag(), old[i] ? 0 : entries[i].systemParameters) << i;
        }
        // Cut short or with a byte too many, it is still refused.
        EXPECT_FALSE(loads(WithCrc(version1.substr(0, version1.size() - 3)))) << old[0];
        EXPECT_FALSE(loads(WithCrc(version1.substr(0, version1.size() - 2) + '\0'))) << old[0];
    }
    for (size_t length = 0; length < file.size(); ++length) EXPECT_FALSE(loads(file.substr(0, length))) << length;
    for (size_t at = 0; at < file.size(); ++at) {
        std::string flipped = file;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
        EXPECT_FALSE(loads(flipped)) << at;
    }
    // Whole and with a right CRC, but not a status: a count that is not the file's, a version word
    // below 1, an entry whose version says 44 bytes in 48, an absurd count.
    std::string body = file.substr(0, file.size() - 2);
    std::string wrongCount = body;
    wrongCount[4] = 2;
    EXPECT_FALSE(loads(WithCrc(wrongCount)));
    std::string version0 = body;
    version0[0] = 0;
    EXPECT_FALSE(loads(WithCrc(version0)));
    std::string oldEntry = body.substr(0, 8 + 48);
    oldEntry[4] = 1;
    oldEntry[8] = 1;  // entry version 1: 44 bytes, 4 left over
    EXPECT_FALSE(loads(WithCrc(oldEntry)));
    std::string huge = body;
    huge[7] = 0x40;
    EXPECT_FALSE(loads(WithCrc(huge)));
    EXPECT_FALSE(RecorderLines("LoadStatus(CRecorderStatus*, CString)", "Invalid file CRC ").empty());
    EXPECT_EQ(recorder.StopAll(), 0);
}

// Recovery after a power-up takes the first copy that reads whole (also one of version-1
// entries); without any, every group stays stopped, also the one set to start when powered up.
TEST_F(RecorderTest, PowerUpRecoversFromTheFirstReadableCopy) {
    SetGroups(kGroups);
    const CSystemTime never = CSystemTime::GetDefaultTime();
    auto image = [&](std::vector<std::pair<LONG, const char*>> states) {
        CRecorderStatus status;
        for (auto& [state, start] : states)
            status.Add(new CRecorderGroupStatus(state, 10.0f, start ? Time(start) : never, never, 0));
        NewRecorder();
        EXPECT_TRUE(m_recorder->SaveStatus(&status, "S-Flash\\Image.bin", TRUE));
        return ReadDeviceBytes("S-Flash\\Image.bin");
    };
    // A: 0 running, 1 armed for later, 2 stopped. B: 1 running. C: 0 armed for a time now past.
    const std::string a = image({{0, "2024-05-06T12:00:00.000Z"}, {3, "2024-05-06T12:10:00.000Z"}, {1, nullptr}});
    const std::string b = image({{1, nullptr}, {0, "2024-05-06T12:00:00.000Z"}, {1, nullptr}});
    const std::string c = image({{3, "2024-05-06T12:00:00.000Z"}, {1, nullptr}, {1, nullptr}});
    const std::string aVersion1 = WithVersion1Entries(a, {true, true, true});
    const std::string truncated = a.substr(0, 100);
    std::string flipped = b;
    flipped[30] = static_cast<char>(flipped[30] ^ 1);

    const std::string kStart0 = "StartRecordingSession 0 10 2024-05-06T12:03:30.000Z 0";
    const std::string kStart1 = "StartRecordingSession 1 10 2024-05-06T12:03:30.000Z 0";
    const std::string kStart2 = "StartRecordingSession 2 10 2024-05-06T12:03:30.000Z 0";
    struct Case {
        const char* name;
        const std::string* primary;  // nullptr: the copy is missing
        const std::string* backup;
        const std::string* sdCard;
        LONG reason;
        std::vector<std::string> starts;
        std::vector<LONG> states;
    };
    const Case cases[] = {
        {"primary", &a, &b, &c, 0, {kStart0, kStart2}, {0, 3, 0}},
        {"watchdog", &a, &b, &c, 2, {kStart0, kStart2}, {0, 3, 0}},
        {"version-1 entries", &aVersion1, &b, &c, 0, {kStart0, kStart2}, {0, 3, 0}},
        {"command reset", &a, &b, &c, 1, {}, {1, 1, 1}},
        {"backup", &truncated, &b, &c, 0, {kStart1, kStart2}, {1, 0, 0}},
        {"SD card", nullptr, &flipped, &c, 0, {kStart0, kStart2}, {0, 1, 0}},
        {"none", &truncated, nullptr, &flipped, 0, {}, {1, 1, 1}},
        {"none on a fresh device", nullptr, nullptr, nullptr, 0, {}, {1, 1, 1}},
        {"none after a command reset", nullptr, nullptr, nullptr, 1, {}, {1, 1, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        m_recorder.reset();
        CGroupRecorderImplement probe;  // for its paths only
        const std::pair<CString, const std::string*> copies[] = {{probe.GetPrimaryStatusPath(), k.primary},
                                                                 {probe.GetBackupStatusPath(), k.backup},
                                                                 {probe.GetSDCardStatusPath(), k.sdCard}};
        for (const auto& [path, bytes] : copies) {
            if (bytes != nullptr)
                WriteDeviceBytes(path, *bytes);
            else
                DeleteFile(path);
        }
        platform::simboard::ClearRecordedCalls("MSP1:");
        platform::simboard::Reset();
        CGroupRecorderImplement& recorder = NewRecorder();
        ClearFakeCalls();
        EXPECT_EQ(recorder.RecoverFromPowerUp(k.reason), 0);
        EXPECT_EQ(FakeCalls("StartRecordingSession"), k.starts);
        std::vector<LONG> states;
        for (int g = 0; g < 3; ++g) states.push_back(GroupState(g));
        EXPECT_EQ(states, k.states);
        EXPECT_EQ(RecorderStates(), k.starts.empty() && k.states[1] != 3 ? std::vector<LONG>{} : std::vector<LONG>{1});
        EXPECT_EQ(RecorderLines("RecoverFromPowerUp(VARIANT_BOOL)", "Recovering group(").size(),
                  k.reason == 2 ? 3u : 0u);
        // Whatever was read, all three copies now hold the recovered status.
        const std::string saved = ReadDeviceBytes(recorder.GetPrimaryStatusPath());
        EXPECT_EQ(saved.size(), 8u + 48u * 3 + 2);
        EXPECT_EQ(ReadDeviceBytes(recorder.GetBackupStatusPath()), saved);
        EXPECT_EQ(ReadDeviceBytes(recorder.GetSDCardStatusPath()), saved);
        recorder.StopAll();
    }
}

// Each flash drive formatted while the recorder runs (the storage manager's format empties the
// drive's volume): after "S8F" the next save writes every copy again, as at a first start; after
// "S-Flash" the next start recovers the groups from the backup.
TEST_F(RecorderTest, TheStatusGoesOnAfterEachFlashFormat) {
    SetGroups(kGroups);
    CGroupRecorderImplement& recorder = NewRecorder();
    ASSERT_TRUE(FormatFlashStore(2));
    EXPECT_EQ(recorder.StartGroup(0, 10.0f, TRUE), 0);
    EXPECT_TRUE(RecorderLines("SaveCurrentStatus()", "Save Status Failed").empty());
    const std::string saved = ReadDeviceBytes(recorder.GetPrimaryStatusPath());
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(ReadDeviceBytes(recorder.GetBackupStatusPath()), saved);
    EXPECT_EQ(ReadDeviceBytes(recorder.GetSDCardStatusPath()), saved);
    const LONG running = GroupState(0);
    const CString cardCopy = recorder.GetSDCardStatusPath();
    m_recorder.reset();  // as at a power cut: nothing more is saved

    ASSERT_TRUE(FormatFlashStore(1));
    // The stand-in sensor manager keeps its setup on that drive as well.
    ASSERT_TRUE(CreateDirectory(kFakeSensorManagerFolder, nullptr));
    SetGroups(kGroups);
    ASSERT_TRUE(DeleteFile(cardCopy));  // only the backup is left to read
    CGroupRecorderImplement& next = NewRecorder();
    EXPECT_EQ(next.RecoverFromPowerUp(0), 0);
    EXPECT_EQ(GroupState(0), running);
    EXPECT_EQ(ReadDeviceBytes(next.GetPrimaryStatusPath()), ReadDeviceBytes(next.GetBackupStatusPath()));
    next.StopAll();
}

// The component as its clients reach it: through its host program, the second Init refused, the
// unsupported call and NULL pointers answered; without the kernel I/O driver Init still runs.
TEST_F(RecorderTest, ComponentThroughItsHostAndInProcess) {
    SetGroups(kGroups);
    {
        CGroupRecorderClient client("recorder_tests");
        ASSERT_TRUE(client.Create(TRUE, nullptr));
        EXPECT_EQ(client.Init(), 0);
        EXPECT_EQ(client.Init(), RECORDER_ALREADY_INITIALIZED);
        EXPECT_EQ(client.StartGroup(1, 10.0f), 0);
        CRecorderStatus status;
        ASSERT_EQ(client.GetStatus(&status), 0);
        ASSERT_EQ(status.GetCount(), 3);
        EXPECT_EQ(status.GetAt(1)->GetState(), RECORDER_GROUP_RUNNING);
        // While the timer thread collects the group's first record the recorder reports itself idle;
        // once that is done it names the group of its next event.
        CComComponentStatus component;
        EXPECT_TRUE(kelptest::WaitUntil([&] {
            return client.GetComponentStatus(&component) == 0 && component.GetName() == "Group Recorder(Group 1)";
        }));
        EXPECT_EQ(component.GetName(), "Group Recorder(Group 1)");
        EXPECT_EQ(component.GetStatus(), 1);
        EXPECT_EQ(client.StopAll(), 0);
        EXPECT_EQ(client.GetComponentStatus(&component), 0);
        EXPECT_EQ(component.GetName(), "Group Recorder");
    }
    CComPtr<IGroupRecorder> recorder;
    ASSERT_EQ(recorder.CoCreateInstance(CLSID_GroupRecorder, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    LONG code = 0;
    platform::simboard::FailOpen("KIP1:");
    EXPECT_EQ(recorder->Init(&code), S_OK);
    EXPECT_EQ(code, RECORDER_DRIVER_FAILED);
    platform::simboard::ClearFaults("KIP1:");
    EXPECT_EQ(recorder->StartGroup(0, 10.0f, &code), S_OK);
    EXPECT_EQ(code, 0);
    CComVariant v;
    EXPECT_EQ(recorder->StartGroupEx(0, &v, &code), S_OK);
    EXPECT_EQ(code, RECORDER_START_FAILED);
    EXPECT_EQ(recorder->StartGroupEx(0, nullptr, &code), S_OK);
    EXPECT_EQ(code, RECORDER_NULL_ARGUMENT);
    EXPECT_EQ(recorder->GetStatus(nullptr, &code), S_OK);
    EXPECT_EQ(code, RECORDER_NULL_ARGUMENT);
    EXPECT_EQ(recorder->StopGroup(7, &code), S_OK);
    EXPECT_EQ(code, RECORDER_DUPLICATE_OR_NO_SCHEDULE);
    EXPECT_EQ(recorder->StopAll(&code), S_OK);
    EXPECT_EQ(code, 0);
}

}  // namespace recorder_status_test
