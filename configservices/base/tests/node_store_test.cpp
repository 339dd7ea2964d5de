// The node-file store: save, restart, load; every copy damaged in turn; legacy property records;
// and the write checks of the property access.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/Crc16.h"
#include "configservices/base/ConfigServiceBase.h"
#include "platform/types/archive.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/runtime/oleauto.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace node_store_test {

const CConfigPropertyRow kSettings[] = {
    {"Interval", "VT_I4", 3, 3, "10", "s", "1", "20"},
    {"Label", "VT_BSTR", 1, 1, "none"},
    {"Serial", "VT_BSTR", 1, -1, "factory"},
    {"Gain", "VT_R4", 2, 2, "1.5", "", "0.5", "8"},
    {"Enabled", "VT_BOOL", 1, 1, "true"},
};
const CConfigPropertyRow kList[] = {
    {"Name", "VT_BSTR", 1, 1},
    {"Weight", "VT_I4", 1, 1},
};

// A service of one node: "Settings" (config category 1, ID 1) and the multi-instance "List"
// (config category 3, ID 0, count R1W1 0..4).
class TestService : public CConfigServiceBase {
public:
    TestService() : CConfigServiceBase("cfgbase_tests") {
        m_strBackupDirectory = "S8F\\ConfigBackup\\Test";
        m_strSDCardDirectory = "SD Card\\Backups\\S8FBackup\\ConfigBackup\\Test";
    }
    LONG Init() override {
        const LONG result = CConfigServiceBase::Init();
        CXmlNodeConfig* node = CreateNodeConfig("T-1", "Tester", "T", "1", "Test node", FALSE, 5);
        AddNodeConfig(node);
        AddCategoryWithRows(node->GetConfigCategory(CONFIG_CATEGORY_USER), "Settings", kSettings);
        CXmlPropertyCategory* list = AddPropertyCategory(node->GetConfigCategory(CONFIG_CATEGORY_DEPLOYMENT), "List", TRUE);
        list->GetInstanceCountElement()->SetAccessAndRange(1, 1, 0, 4);
        AddPropertyRows(list, kList);
        return result;
    }
};

VARIANT I4(LONG v) {
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_I4;
    var.lVal = v;
    return var;
}

std::string Value(TestService& s, LONG cc, LONG pc, LONG p, LONG k = 0) {
    VARIANT v;
    VariantInit(&v);
    if (s.GetPropertyValue(0, cc, pc, p, k, &v) != 0) return "(none)";
    std::string text;
    if (v.vt == VT_I4) text = std::to_string(v.lVal);
    if (v.vt == VT_BSTR) text = BSTRToCString(v.bstrVal).str();
    if (v.vt == VT_R4) text = std::to_string(v.fltVal);
    if (v.vt == VT_BOOL) text = v.boolVal ? "true" : "false";
    VariantClear(&v);
    return text;
}

std::vector<BYTE> ReadHost(const CString& devicePath) {
    std::ifstream in(platform::DevicePathToHost(devicePath), std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteHost(const CString& devicePath, const std::vector<BYTE>& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomically(devicePath, bytes.data(), bytes.size()));
}

std::vector<BYTE> WithCrc(std::vector<BYTE> body) {
    const WORD crc = static_cast<WORD>(Crc16(body.data(), static_cast<int>(body.size()), 0xFFFF));
    body.push_back(static_cast<BYTE>(crc & 0xFF));
    body.push_back(static_cast<BYTE>(crc >> 8));
    return body;
}

const char* const kPrimary = "S-Flash\\Config_T-1.cfg";
const char* const kBackup = "S8F\\ConfigBackup\\Test\\Config_T-1.cfg";
const char* const kCard = "SD Card\\Backups\\S8FBackup\\ConfigBackup\\Test\\Config_T-1.cfg";

class NodeStoreTest : public ::testing::Test {
protected:
    // A service as after a start: built and loaded.
    std::unique_ptr<TestService> Start(BOOL* loaded = nullptr) {
        auto service = std::make_unique<TestService>();
        service->Init();
        const BOOL ok = service->LoadConfiguration(0);
        if (loaded != nullptr) *loaded = ok;
        return service;
    }

    // Stores changed values in all three copies.
    void StoreChangedValues() {
        auto service = Start();
        VARIANT v = I4(17);
        ASSERT_EQ(service->SetPropertyValue(0, 1, 1, 0, 0, &v), 0);
        CComVariant label("stored");
        ASSERT_EQ(service->SetPropertyValue(0, 1, 1, 1, 0, &label), 0);
        ASSERT_EQ(service->SetInstanceCount(0, 3, 0, 2), 0);
        CComVariant name("second");
        ASSERT_EQ(service->SetPropertyValue(0, 3, 0, 0, 1, &name), 0);
        ASSERT_EQ(service->FlashConfiguration(0), 0);
        m_good = ReadHost(kPrimary);
        ASSERT_FALSE(m_good.empty());
    }

    static void ExpectStoredValues(TestService& s) {
        EXPECT_EQ(Value(s, 1, 1, 0), "17");
        EXPECT_EQ(Value(s, 1, 1, 1), "stored");
        EXPECT_EQ(Value(s, 3, 0, 0, 1), "second");
    }

    platform::ScopedDeviceFolder m_folder{"kelp-cfgbase"};
    std::vector<BYTE> m_good;
};

TEST_F(NodeStoreTest, ValuesSurviveARestartAndAFirstStartWritesTheDefaultsEverywhere) {
    BOOL loaded = TRUE;
    auto first = Start(&loaded);
    EXPECT_FALSE(loaded);  // nothing stored yet: defaults, written to all three copies
    for (const char* path : {kPrimary, kBackup, kCard}) EXPECT_FALSE(ReadHost(path).empty()) << path;
    first.reset();

    StoreChangedValues();
    auto again = Start(&loaded);
    EXPECT_TRUE(loaded);
    ExpectStoredValues(*again);
    // A read-only property keeps the value its builder gives, whatever a file says.
    EXPECT_EQ(Value(*again, 1, 1, 2), "factory");
    // The file: version 3, CRC of everything before it.
    ASSERT_GE(m_good.size(), 6u);
    EXPECT_EQ(m_good[0], 3);
    const std::vector<BYTE> body(m_good.begin(), m_good.end() - 2);
    EXPECT_EQ(WithCrc(body), m_good);
}

// Damage of one copy: truncations, flipped bits (every `stride` bytes, the flips three times as
// far apart) and a huge count (with a valid CRC). None is read, and none changes the node.
std::vector<std::vector<BYTE>> Damages(const std::vector<BYTE>& good, size_t stride) {
    std::vector<std::vector<BYTE>> list;
    for (size_t n = 0; n < good.size(); n += stride) list.emplace_back(good.begin(), good.begin() + n);
    for (size_t i = 1; i < good.size(); i += 3 * stride) {
        std::vector<BYTE> flipped = good;
        flipped[i] ^= 0x10;
        list.push_back(flipped);
    }
    std::vector<BYTE> body(good.begin(), good.end() - 2);
    std::vector<BYTE> huge = body;
    huge[4] = huge[5] = huge[6] = 0xFF;
    huge[7] = 0x7F;
    list.push_back(WithCrc(huge));
    return list;
}

// A plain write (the store's own writes are the atomic ones).
void WritePlain(const CString& devicePath, const std::vector<BYTE>& bytes) {
    std::ofstream out(platform::DevicePathToHost(devicePath), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each flash drive formatted while the service runs (the storage manager's format empties the
// drive's volume): the next load after "S-Flash" reads the backup and writes the primary copy
// again; the next load after "S8F" writes the backup again.
TEST_F(NodeStoreTest, TheNextLoadRepairsEachFlashFormat) {
    StoreChangedValues();
    auto service = Start();
    ASSERT_TRUE(FormatFlashStore(1));
    EXPECT_TRUE(service->LoadConfiguration(0));
    ExpectStoredValues(*service);
    EXPECT_EQ(ReadHost(kPrimary), m_good);
    ASSERT_TRUE(FormatFlashStore(2));
    EXPECT_TRUE(service->LoadConfiguration(0));
    ExpectStoredValues(*service);
    EXPECT_EQ(ReadHost(kBackup), m_good);
    EXPECT_EQ(ReadHost(kCard), m_good);
}

TEST_F(NodeStoreTest, NoDamagedCopyIsRead) {
    StoreChangedValues();
    TestService service;
    service.Init();
    for (const std::vector<BYTE>& damaged : Damages(m_good, 1)) {
        SCOPED_TRACE("damaged copy of " + std::to_string(damaged.size()) + " bytes");
        WritePlain(kPrimary, damaged);
        EXPECT_FALSE(service.LoadNodeValuesFromFile(service.GetNodeConfig(0L), "S-Flash"));
        EXPECT_EQ(Value(service, 1, 1, 0), "10");
        EXPECT_EQ(Value(service, 3, 0, 0, 1), "(none)");
        if (HasFailure()) return;
    }
    WritePlain(kPrimary, m_good);
    EXPECT_TRUE(service.LoadNodeValuesFromFile(service.GetNodeConfig(0L), "S-Flash"));
    ExpectStoredValues(service);
}

TEST_F(NodeStoreTest, EachDamagedCopyFallsBackToTheNextAndIsRepaired) {
    StoreChangedValues();
    const std::vector<BYTE> good = m_good;
    const std::vector<std::vector<BYTE>> damaged = Damages(good, good.size() / 5);
    // The primary damaged (backup read), then primary and backup (SD-card copy read).
    for (int copies = 1; copies <= 2; ++copies) {
        for (size_t d = 0; d < damaged.size(); ++d) {
            SCOPED_TRACE("copies " + std::to_string(copies) + ", damage " + std::to_string(d));
            for (const char* path : {kPrimary, kBackup, kCard}) WritePlain(path, good);
            WritePlain(kPrimary, damaged[d]);
            if (copies == 2) WritePlain(kBackup, damaged[d]);
            BOOL loaded = FALSE;
            auto service = Start(&loaded);
            EXPECT_TRUE(loaded);
            ExpectStoredValues(*service);
            EXPECT_EQ(ReadHost(kPrimary), good);
            EXPECT_EQ(ReadHost(kBackup), good);
            if (HasFailure()) return;
        }
    }
}

// A flash leaves a copy that already holds the node's bytes as it is (no rewrite, no flush), and
// rewrites every copy that differs, whatever the difference.
TEST_F(NodeStoreTest, AFlashRewritesExactlyTheCopiesThatDiffer) {
    StoreChangedValues();
    auto service = Start();
    ASSERT_EQ(service->FlashConfiguration(0), 0);
    const std::vector<BYTE> stored = ReadHost(kPrimary);
    ASSERT_FALSE(stored.empty());
    const auto inode = [](const char* path) {
        struct stat st {};
        EXPECT_EQ(::stat(platform::DevicePathToHost(path).c_str(), &st), 0) << path;
        return st.st_ino;
    };
    const ino_t primary = inode(kPrimary);
    std::vector<BYTE> flipped = stored;
    flipped[stored.size() / 2] ^= 0x01;
    WritePlain(kBackup, flipped);                                             // same size
    WritePlain(kCard, std::vector<BYTE>(stored.begin(), stored.end() - 1));  // one byte short
    ASSERT_EQ(service->FlashConfiguration(0), 0);
    EXPECT_EQ(inode(kPrimary), primary);
    for (const char* path : {kPrimary, kBackup, kCard}) EXPECT_EQ(ReadHost(path), stored) << path;

    // A changed value reaches all three.
    VARIANT v = I4(18);
    ASSERT_EQ(service->SetPropertyValue(0, 1, 1, 0, 0, &v), 0);
    ASSERT_EQ(service->FlashConfiguration(0), 0);
    EXPECT_NE(ReadHost(kPrimary), stored);
    for (const char* path : {kBackup, kCard}) EXPECT_EQ(ReadHost(path), ReadHost(kPrimary)) << path;
    auto next = Start();
    EXPECT_EQ(Value(*next, 1, 1, 0), "18");
}

// The same file under another version word, with its CRC; cut to `keep` bytes first (0: whole).
std::vector<BYTE> Reversioned(const std::vector<BYTE>& file, BYTE version, size_t keep = 0) {
    std::vector<BYTE> body(file.begin(), file.end() - 2);
    if (keep != 0) body.resize(keep);
    body[0] = version;
    return WithCrc(body);
}

// A file of a version above 3 is read in the version-3 layout. Repairs go from the copy read to
// the others, but never put an older version over a whole newer one: a newer copy that cannot be
// read (nor the defaults) replaces it either.
TEST_F(NodeStoreTest, NewerVersionsAreReadAndNeverReplacedByAnOlderCopy) {
    Start();
    const std::vector<BYTE> defaults = ReadHost(kPrimary);  // version 3, the builder's values
    StoreChangedValues();
    const std::vector<BYTE> newer = Reversioned(m_good, 4);
    const std::vector<BYTE> newerDefaults = Reversioned(defaults, 7);
    const std::vector<BYTE> newerUnreadable = Reversioned(m_good, 4, m_good.size() / 2);
    struct Case {
        const char* name;
        const std::vector<BYTE>* primary;
        const std::vector<BYTE>* backup;
        const std::vector<BYTE>* card;
        bool loaded;
        bool stored;  // the stored values (m_good's) were read, else the defaults stay
        const std::vector<BYTE>* primaryAfter;
        const std::vector<BYTE>* backupAfter;
        const std::vector<BYTE>* cardAfter;
    };
    const std::vector<BYTE> nothing;
    const Case cases[] = {
        // The fault found: a version-4 primary refused, the older backup read and copied over it.
        {"newer primary", &newer, &defaults, &defaults, true, true, &newer, &newer, &newer},
        {"newer backup stays", &m_good, &newerDefaults, &defaults, true, true, &m_good, &newerDefaults, &m_good},
        {"unreadable newer primary stays", &newerUnreadable, &m_good, &defaults, true, true, &newerUnreadable,
         &m_good, &m_good},
        {"no readable copy", &newerUnreadable, &nothing, &nothing, false, false, &newerUnreadable, &defaults,
         &defaults},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::pair<const char*, const std::vector<BYTE>*> copies[] = {
            {kPrimary, k.primary}, {kBackup, k.backup}, {kCard, k.card}};
        for (const auto& [path, bytes] : copies) WritePlain(path, *bytes);
        BOOL loaded = FALSE;
        auto service = Start(&loaded);
        EXPECT_EQ(loaded != FALSE, k.loaded);
        if (k.stored)
            ExpectStoredValues(*service);
        else
            EXPECT_EQ(Value(*service, 1, 1, 0), "10");
        EXPECT_EQ(ReadHost(kPrimary), *k.primaryAfter);
        EXPECT_EQ(ReadHost(kBackup), *k.backupAfter);
        EXPECT_EQ(ReadHost(kCard), *k.cardAfter);
    }
}

TEST_F(NodeStoreTest, LegacyRecordsOfVersionsOneAndTwoAreRead) {
    // A version-1 or -2 file: header as today, property records without record version, lookups
    // and reserved text. Only "Settings" with "Interval" = 12 and "Label" = "old".
    for (LONG version : {1, 2}) {
        SCOPED_TRACE(version);
        CArchive ar;
        ar << version << static_cast<LONG>(2);
        ar << CString("User Maintenance") << static_cast<LONG>(1);
        ar << CString("Settings") << static_cast<LONG>(-1) << static_cast<LONG>(1) << static_cast<LONG>(2);
        const auto oldRecord = [&](LONG id, const char* descr, WORD type, LONG write, const VARIANT& value) {
            ar << CString("Property") << CString() << id << CString(descr) << type << CString() << CString()
               << CString() << CString() << CString() << CString() << static_cast<LONG>(1) << write
               << static_cast<LONG>(-1) << 0 << 0 << static_cast<LONG>(1);
            ar << CString("Instance") << CString() << static_cast<LONG>(0) << CString() << 1 << 1;
            VARIANT copy = value;
            ArchiveVariant(ar, &copy);
        };
        oldRecord(0, "Interval", VT_I4, 3, I4(12));
        CComVariant label("old");
        oldRecord(1, "Label", VT_BSTR, 1, label);
        ar << CString("Deployment Settings") << static_cast<LONG>(0);
        std::vector<BYTE> bytes = ar.Detach();
        if (version == 2) bytes = WithCrc(bytes);
        WriteHost(kPrimary, bytes);
        BOOL loaded = FALSE;
        auto service = Start(&loaded);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(Value(*service, 1, 1, 0), "12");
        EXPECT_EQ(Value(*service, 1, 1, 1), "old");
        EXPECT_EQ(Value(*service, 1, 1, 3), "1.500000");  // not in the file: the default
    }
}

TEST_F(NodeStoreTest, AStoredEmptyListLoadsWithoutInstances) {
    auto service = Start();
    ASSERT_EQ(service->FlashConfiguration(0), 0);  // "List" stored with count 0
    BOOL loaded = FALSE;
    auto again = Start(&loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Value(*again, 3, 0, 0, 0), "(none)");
}

TEST_F(NodeStoreTest, WritesThatTheNodeDoesNotAllowAreRefusedAndKeepTheValue) {
    auto s = Start();
    struct Case {
        LONG cc, pc, p, instance;
        VARIANT value;
        LONG code;
        const char* after;
    };
    CComVariant text("changed");
    CComVariant factory("factory");
    VARIANT r4;
    VariantInit(&r4);
    r4.vt = VT_R4;
    r4.fltVal = 9.0f;
    const Case cases[] = {
        {1, 1, 0, 0, I4(21), -214, "10"},           // above Max 20
        {1, 1, 0, 0, I4(0), -214, "10"},            // below Min 1
        {1, 1, 0, 0, I4(20), 0, "20"},              // the limit itself
        {1, 1, 0, 0, text, -214, "20"},             // wrong type
        {1, 1, 2, 0, text, -214, "factory"},        // read-only
        {1, 1, 2, 0, factory, 0, "factory"},        // read-only, the value held: no change
        {1, 1, 3, 0, r4, -214, "1.500000"},         // above Max 8
        {1, 1, 9, 0, I4(1), -211, ""},              // no such property
        {1, 1, 0, 1, I4(1), -212, ""},              // no such instance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.code));
        EXPECT_EQ(s->SetPropertyValue(0, c.cc, c.pc, c.p, c.instance, &c.value), c.code);
        if (*c.after) {
            EXPECT_EQ(Value(*s, c.cc, c.pc, c.p, c.instance), c.after);
        }
    }
    // Counts: within 0..4 only, on a writable count only, and only on a multi-instance category.
    EXPECT_EQ(s->SetInstanceCount(0, 3, 0, 5), -217);
    EXPECT_EQ(s->SetInstanceCount(0, 3, 0, -1), -217);
    EXPECT_EQ(s->SetInstanceCount(0, 3, 0, 4), 0);
    EXPECT_EQ(s->SetInstanceCount(0, 1, 1, 1), -217);
    EXPECT_EQ(s->SetInstanceCount(0, 4, 0, 1), -215);
    s->GetNodeConfig(0L)->GetConfigCategory(3)->GetPropertyCategory(0)->GetInstanceCountElement()->SetAccessAndRange(
        1, -1, 0, 4);
    EXPECT_EQ(s->SetInstanceCount(0, 3, 0, 2), -217);  // read-only count
    EXPECT_EQ(s->SetInstanceCount(0, 3, 0, 4), 0);      // the count held: no change
    // "Node Description" keeps the node's Descr in step.
    CComVariant descr("Renamed");
    EXPECT_EQ(s->SetPropertyValue(0, 1, 0, 0, 0, &descr), 0);
    EXPECT_EQ(s->GetNodeConfig(0L)->GetDescr(), "Renamed");
    VariantClear(&text);
}

}  // namespace node_store_test
