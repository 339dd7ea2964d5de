// The configuration hash file: its record form, the content digest against sha256sum, the ID and
// time that come back after a restart with unchanged content, and damaged files.
#include <cstdio>

#include "components/config/ConfigHash.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "platform/testsupport/AtomicWriteTestSupport.h"

namespace configtest {
namespace config_hash_test {

// The record of a hash file, read here independently of the manager's reader.
struct HashRecord {
    std::string id, time, digest;
    bool ok = false;
};

HashRecord ReadHashFile() {
    HashRecord record;
    const std::string bytes = ReadDeviceFile(kConfigHashFile);
    size_t at = 0;
    std::string* fields[] = {&record.id, &record.time, &record.digest};
    for (std::string* field : fields) {
        if (bytes.size() - at < 2) return record;
        const size_t count = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
        at += 2;
        if (bytes.size() - at < count) return record;
        *field = bytes.substr(at, count);
        at += count;
    }
    record.ok = at == bytes.size();
    return record;
}

std::string Counted(const std::string& text) {
    std::string out;
    out.push_back(static_cast<char>(text.size() & 0xFF));
    out.push_back(static_cast<char>(text.size() >> 8));
    return out + text;
}

std::string Sha256Sum(const std::string& hostPath) {
    std::string command = "/usr/bin/sha256sum '" + hostPath + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    char line[256] = {};
    const bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
    ::pclose(pipe);
    return got ? std::string(line).substr(0, 64) : std::string();
}

// ---------------------------------------------------------------------------------------------
// The record and the digest on their own

TEST(ConfigHashRecord, OnlyAWholeRecordIsRead) {
    std::vector<BYTE> valid;
    ASSERT_TRUE(BuildConfigHashRecord("KS100-1234-2024-03-01T10:00:00Z", "2024-03-01T10:00:00.123Z",
                                      CString(std::string(64, 'a')), valid));
    CString id, time, digest;
    ASSERT_TRUE(ParseConfigHashRecord(valid.data(), valid.size(), &id, &time, &digest));
    EXPECT_EQ(id, "KS100-1234-2024-03-01T10:00:00Z");
    EXPECT_EQ(time, "2024-03-01T10:00:00.123Z");
    EXPECT_EQ(digest, CString(std::string(64, 'a')));
    EXPECT_EQ(valid[0], 31);  // little-endian counts
    EXPECT_EQ(valid[1], 0);

    // Every shorter file is refused, and so is one with a byte more; the texts stay untouched.
    for (size_t length = 0; length < valid.size(); ++length) {
        CString untouched = "keep";
        EXPECT_FALSE(ParseConfigHashRecord(valid.data(), length, &untouched, &untouched, &untouched)) << length;
        EXPECT_EQ(untouched, "keep");
    }
    std::vector<BYTE> longer = valid;
    longer.push_back(0);
    EXPECT_FALSE(ParseConfigHashRecord(longer.data(), longer.size(), &id, &time, &digest));

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case bad[] = {
        {"ID count 0", Counted("") + Counted("2024-03-01T10:00:00.123Z") + Counted("abc")},
        {"time count 0", Counted("ID") + Counted("") + Counted("abc")},
        {"digest count 0", Counted("ID") + Counted("T") + Counted("")},
        {"ID count past the end", std::string("\xFF\xFF", 2) + "ID" + Counted("T") + Counted("D")},
        {"digest count past the end", Counted("ID") + Counted("T") + std::string("\x05\x00", 2) + "abcd"},
        {"four bytes", std::string("\x01\x00X\x01", 4)},
        {"garbage", std::string("\x7F\x45\x4C\x46\x02\x01\x01\x00\x00\x00\x00\x00", 12)},
    };
    for (const Case& c : bad) {
        EXPECT_FALSE(ParseConfigHashRecord(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size(), &id, &time,
                                           &digest))
            << c.name;
    }
    EXPECT_FALSE(ParseConfigHashRecord(nullptr, 10, &id, &time, &digest));

    // A text the 16-bit count cannot say is refused rather than cut.
    std::vector<BYTE> untouched = {1, 2, 3};
    EXPECT_FALSE(BuildConfigHashRecord(CString(std::string(0x10000, 'x')), "t", "d", untouched));
    EXPECT_EQ(untouched, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_TRUE(BuildConfigHashRecord(CString(std::string(0xFFFF, 'x')), "t", "d", untouched));
}

TEST(ConfigHashDigest, IsSha256AsLowercaseHex) {
    EXPECT_EQ(ConfigDigestText("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ConfigDigestText("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ConfigHashDigest, DocumentsThatDifferOnlyInIdAndTimeHaveOneDigest) {
    CXmlConfig first, second;
    first.AddNodeConfig(MakeNode("N", {{0, 0, {{0, "VT_I4", 4, 5, "1"}, {1, "VT_I4", 5, 5, "2"}}}}));
    second.AddNodeConfig(MakeNode("N", {{0, 0, {{0, "VT_I4", 4, 5, "1"}, {1, "VT_I4", 5, 5, "2"}}}}));
    first.SetID("A");
    second.SetID("B");
    second.SetTime(CSystemTime::GetDefaultTime().Plus(123456789));
    EXPECT_EQ(ConfigContentDigest(first), ConfigContentDigest(second));
    EXPECT_EQ(first.GetID(), "A");  // put back
    EXPECT_EQ(first.GetAccessLevel(), 4);

    // A property of read level 4 is part of the content, one of level 5 is not.
    CXmlProperty* visible = second.GetNodeConfig("N")->GetPropertyByIDs(0, 0, 0);
    CXmlProperty* hidden = second.GetNodeConfig("N")->GetPropertyByIDs(0, 0, 1);
    hidden->SetInstanceValue(0, "3", TRUE);
    EXPECT_EQ(ConfigContentDigest(first), ConfigContentDigest(second));
    visible->SetInstanceValue(0, "3", TRUE);
    EXPECT_NE(ConfigContentDigest(first), ConfigContentDigest(second));
}

// ---------------------------------------------------------------------------------------------
// The hash file of a running manager

class ConfigHashFileTest : public ConfigManagerTest {
protected:
    void SetUp() override {
        ConfigManagerTest::SetUp();
        SetServiceNodes("unitsetup", {MakeNode("KS100-1234", {{0, 0, {{0, "VT_BSTR", 1, 2, "Harbour"}}}})});
        SetServiceNodes("probesetup", {MakeNode("S1", {{0, 0, {{0, "VT_I4", 1, 2, "10"}, {1, "VT_R8", 3, 4, "0.5"}}}},
                                                "Wind", TRUE)});
        SetInstrument("KS100", "1234");
    }

    // Starts a manager at the clock time and returns its configuration ID and time (with ms).
    std::pair<std::string, std::string> Start(WORD hour) {
        ReleaseManagers();
        SetClock(2024, 3, 1, hour, 0, 0);
        LONG code = -1000;
        IConfigManager* manager = InitManager(&code);
        EXPECT_EQ(code, 0);
        std::unique_ptr<CXmlConfig> config = GetConfig(manager);
        return {config->GetID().str(), config->GetTime().FormatISO8601(TRUE).str()};
    }
};

TEST_F(ConfigHashFileTest, TheFileHoldsIdTimeAndTheDigestOfTheContentText) {
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    ASSERT_EQ(code, 0);
    std::unique_ptr<CXmlConfig> config = GetConfig(manager);

    const HashRecord record = ReadHashFile();
    ASSERT_TRUE(record.ok);
    EXPECT_EQ(record.id, GetConfigID(manager).str());
    EXPECT_EQ(record.time, config->GetTime().FormatISO8601(TRUE).str());
    EXPECT_EQ(record.time.size(), 24u);  // with milliseconds, unlike the time inside the ID
    EXPECT_EQ(record.id.find('.'), std::string::npos);

    // The content text made here from the document the manager hands out: every property up to
    // read level 4, an empty ID and the default time.
    config->SetAccessLevel(4);
    config->SetID("");
    config->SetTime(CSystemTime::GetDefaultTime());
    CByteBuffer text(1024);
    config->Write(text, 0, 0);
    const std::string content(reinterpret_cast<const char*>(text.GetData()), text.GetLength());
    ASSERT_NE(content.find("Time=\"2001-01-01T00:00:00.000Z\""), std::string::npos);
    ASSERT_NE(content.find(">0.5</Property>"), std::string::npos);  // read level 3 is in
    WriteDeviceFile("\\SD Card\\content.xml", content);
    const std::string expected = Sha256Sum(platform::DevicePathToHost("\\SD Card\\content.xml"));
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(record.digest, expected);
}

TEST_F(ConfigHashFileTest, ARestartWithTheSameContentKeepsIdAndTime) {
    const auto first = Start(10);
    EXPECT_EQ(first.first.compare(0, 25, "KS100-1234-2024-03-01T10:"), 0) << first.first;
    // No file yet at the first start: noted, not an error.
    const auto noFile = ManagerLogLines("IsConfigDirty()", "Info", "Failed to open fileS-Flash\\ConfigHash.bin");
    ASSERT_EQ(noFile.size(), 1u);
    EXPECT_EQ(LogLevel(noFile[0]), "002");

    const auto second = Start(11);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ReadHashFile().id, first.first);

    // A value changed while the manager was not running makes a new configuration.
    SetServiceNodes("probesetup", {MakeNode("S1", {{0, 0, {{0, "VT_I4", 1, 2, "11"}, {1, "VT_R8", 3, 4, "0.5"}}}},
                                            "Wind", TRUE)});
    const auto third = Start(12);
    EXPECT_NE(third.first, first.first);
    EXPECT_EQ(third.first.compare(0, 25, "KS100-1234-2024-03-01T12:"), 0) << third.first;
    EXPECT_EQ(ReadHashFile().id, third.first);

    // So does a node a service no longer reports.
    SetServiceNodes("probesetup", {});
    const auto fourth = Start(13);
    EXPECT_EQ(fourth.first.compare(0, 25, "KS100-1234-2024-03-01T13:"), 0) << fourth.first;
}

// Configuration changes and restarts all within one second of the device clock (it is set back to
// 10:00:00 before each): every state still gets an ID of its own, IDs and times only grow, and
// each ID carries its time to the second.
TEST_F(ConfigHashFileTest, IdsAndTimesGrowAcrossChangesAndRestartsWithinOneSecond) {
    std::vector<std::pair<std::string, std::string>> states;  // ID, time with milliseconds
    states.push_back(Start(10));

    // Three changes of S1's value, then the services store them for the next start.
    IConfigManager* manager = m_managers.back();
    for (const char* value : {"20", "21", "22"}) {
        SetClock(2024, 3, 1, 10, 0, 0);
        auto config = NodesOf(manager, {"S1"});
        ASSERT_TRUE(config->GetNodeConfig("S1")->GetPropertyByIDs(0, 0, 0)->SetInstanceValue(0, value, TRUE));
        CString id, time;
        ASSERT_EQ(Apply(manager, *config, &id, &time), 0) << value;
        states.push_back({id.str(), time.str()});
        EXPECT_EQ(ReadHashFile().id, id.str());
    }
    LONG code = -1000;
    ASSERT_EQ(manager->FlashConfig(&code), S_OK);
    ASSERT_EQ(code, 0);

    // A restart with the stored content takes the last state back.
    EXPECT_EQ(Start(10), states.back());

    // A restart with other content issues a new ID after the last one, not one of the clock's
    // second (which the first state has already), and so does a change right after it.
    SetServiceNodes("probesetup", {MakeNode("S1", {{0, 0, {{0, "VT_I4", 1, 2, "30"}, {1, "VT_R8", 3, 4, "0.5"}}}},
                                            "Wind", TRUE)});
    states.push_back(Start(10));
    SetClock(2024, 3, 1, 10, 0, 0);
    CXmlConfig empty;
    CString id, time;
    ASSERT_EQ(Apply(m_managers.back(), empty, &id, &time), 0);
    states.push_back({id.str(), time.str()});

    for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE("state " + std::to_string(i) + ": " + states[i].first + " at " + states[i].second);
        ASSERT_EQ(states[i].second.size(), 24u);
        EXPECT_EQ(states[i].first, "KS100-1234-" + states[i].second.substr(0, 19) + "Z");
        if (i == 0) continue;
        EXPECT_GT(states[i].first, states[i - 1].first);
        CSystemTime previous, current;
        ASSERT_TRUE(previous.ParseISO8601(states[i - 1].second.c_str()));
        ASSERT_TRUE(current.ParseISO8601(states[i].second.c_str()));
        EXPECT_GE(current.DiffMs(previous), 1000);
    }
    EXPECT_EQ(ReadHashFile().id, states.back().first);
}

TEST_F(ConfigHashFileTest, ADamagedFileIsNeverTakenBack) {
    const auto original = Start(10);
    const std::string valid = ReadDeviceFile(kConfigHashFile);
    const HashRecord record = ReadHashFile();
    ASSERT_TRUE(record.ok);

    struct Case {
        const char* name;
        std::string bytes;
        bool restored;
    };
    const Case cases[] = {
        {"the file as written", valid, true},
        {"ID count 0", Counted("") + Counted(record.time) + Counted(record.digest), false},
        {"cut inside the ID", valid.substr(0, 10), false},
        {"cut inside the digest", valid.substr(0, valid.size() - 1), false},
        {"a byte more", valid + "x", false},
        {"ID count beyond the file", std::string("\xF0\x00", 2) + valid.substr(2), false},
        {"empty", "", false},
        {"four bytes", valid.substr(0, 4), false},
        {"garbage", std::string(300, '\xA5'), false},
        {"another digest", Counted(record.id) + Counted(record.time) + Counted(std::string(64, '0')), false},
        {"a time that does not parse", Counted(record.id) + Counted("2024-03-01 10:00:00.000Z") + Counted(record.digest),
         false},
        {"a time that is no date", Counted(record.id) + Counted("2024-13-45T25:61:61.999Z") + Counted(record.digest),
         false},
    };
    WORD hour = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDeviceFile(kConfigHashFile, c.bytes);
        const auto started = Start(hour);
        if (c.restored) {
            EXPECT_EQ(started, original);
        } else {
            char prefix[32];
            std::snprintf(prefix, sizeof(prefix), "KS100-1234-2024-03-01T%02d:", hour);
            EXPECT_EQ(started.first.compare(0, 25, prefix), 0) << started.first;
        }
        // The file is whole again and names the configuration now running.
        const HashRecord rewritten = ReadHashFile();
        EXPECT_TRUE(rewritten.ok);
        EXPECT_EQ(rewritten.id, started.first);
        EXPECT_EQ(rewritten.digest, record.digest);
        ++hour;
    }
}

TEST_F(ConfigHashFileTest, AFileThatCannotBeWrittenIsNotedAndInitSucceeds) {
    // A folder in the file's place.
    ASSERT_TRUE(CreateDirectory(kConfigHashFile, nullptr));
    LONG code = -1000;
    InitManager(&code);
    EXPECT_EQ(code, 0);
    const auto created = ManagerLogLines("SaveConfigHash()", "Info", "Failed to create fileS-Flash\\ConfigHash.bin");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(LogLevel(created[0]), "002");
    const auto noted = ManagerLogLines("Init()", "Info", "Failed to save config hash info");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(LogLevel(noted[0]), "002");
}

// A hash-file write killed before its rename leaves the old file whole and its temporary beside it;
// the next start takes the old ID and time back, and no temporary is left.
TEST_F(ConfigHashFileTest, AStartAfterAWriteKilledBeforeItsRenameKeepsTheFileAndLeavesNoTemporary) {
    const auto original = Start(10);
    const std::string valid = ReadDeviceFile(kConfigHashFile);
    kelptest::StoppedWriter writer([] {
        const std::string lost(300, '\xA5');
        return platform::WriteFileAtomically(kConfigHashFile, lost.data(), lost.size()) ? 0 : 1;
    });
    ASSERT_FALSE(writer.WaitUntilStopped().empty());
    writer.Kill();
    const std::string flash = platform::DevicePathToHost("\\S-Flash");
    EXPECT_EQ(kelptest::TemporariesIn(flash).size(), 1u);
    EXPECT_EQ(ReadDeviceFile(kConfigHashFile), valid);

    EXPECT_EQ(Start(11), original);
    EXPECT_TRUE(kelptest::TemporariesIn(flash).empty());
}

}  // namespace config_hash_test
}  // namespace configtest
