// What the storage manager's tests share: builders of record definitions and records, an
// independent reader of session data files (its own CRC and its own byte walk, so that the writer
// is checked against the format, not against itself), and a fixture with its own device folder in
// which the manager, the configuration manager with its fake configuration services and the layout
// manager are registered.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/DataValues.h"
#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "interfaces/IStorageManager.h"
#include "platform/runtime/com.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/runtime/oleauto.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlLayout.h"

namespace storagetest {

// EnterHostTest gets the library in its first list and the host program in its second.
// StorageLines compares log lines with the bare file name "recvault.dll", so a renamed library has
// to be changed there too.
inline constexpr const char* kStorageLibrary = "\\Windows\\recvault.dll";
inline constexpr const char* kStorageHost = "\\Windows\\recvaultd.exe";
inline constexpr const char* kWriterProgram = "\\Windows\\storagetest_writer.exe";

using kelptest::DeviceProcesses;
using kelptest::RunProgram;
using kelptest::WaitUntil;

// ---------------------------------------------------------------------------------------------
// Definitions and records

// One point parameter of a test sensor.
struct PointDef {
    // The order of the fields matters to brace initialisers such as {p + 1, "VT_R4"}, which leave
    // disabled at false. The type is kept as a bare pointer, so it has to outlive the definition;
    // string literals do.
    LONG id;
    const char* type;
    bool disabled = false;
};

// Adds the points in the order of the vector, each under the ID the caller gives. The sensor is
// returned as a bare pointer made with new, which MakeWideDefinition passes straight on to
// AddSensorData.
inline CXmlSensorInfo* MakeSensor(const char* id, const std::vector<PointDef>& points, bool timeOffset = false) {
    auto* sensor = new CXmlSensorInfo(id, "Test sensor", "KS-Probe", "P1", "1", "", "", 1, FALSE);
    sensor->SetHasTimeOffset(timeOffset ? TRUE : FALSE);
    for (const PointDef& p : points)
        sensor->GetParameters().AddParameter(new CXmlPoint(p.id, "Value", p.type, "u", "", "", "", p.disabled ? TRUE : FALSE));
    return sensor;
}

// A definition with sensors of `sensors` sensors of `parameters` VT_R4 points each ("S0", "S1", ...).
inline std::unique_ptr<CXmlData> MakeWideDefinition(const char* sessionID, int sensors, int parameters) {
    auto data = std::make_unique<CXmlData>(sessionID, "0", "Main");
    for (int s = 0; s < sensors; ++s) {
        std::vector<PointDef> points;
        // Parameter IDs count from 1 while the sensor names count from "S0". MakeWideRecord
        // numbers its values the same way, and the two have to stay in step for a record to fit
        // its definition.
        for (int p = 0; p < parameters; ++p) points.push_back({p + 1, "VT_R4"});
        data->AddSensorData(MakeSensor(("S" + std::to_string(s)).c_str(), points));
    }
    return data;
}

// Builds a record for the definition that MakeWideDefinition makes with the same two counts. Each
// sensor in one record carries the same values.
inline std::unique_ptr<CGroupDataValues> MakeWideRecord(LONG number, int sensors, int parameters) {
    auto record = std::make_unique<CGroupDataValues>();
    record->SetRecordNumber(number);
    record->SetTimeStamp(CSystemTime::GetCurrentTime());
    for (int s = 0; s < sensors; ++s) {
        auto* values = new CSensorDataValues(("S" + std::to_string(s)).c_str(), 0, 0.0);
        // The value depends on the record number and the parameter, so a test can work out what it
        // should read back: record 3 holds 3.0 in parameter 1 and 3.5 in parameter 3. Steps of a
        // quarter are exact in a float for ordinary record numbers, which allows comparison
        // without a tolerance. Values do repeat across records: parameter 5 of record 3 equals
        // parameter 1 of record 4.
        for (int p = 0; p < parameters; ++p) values->SetParameterFloat(static_cast<float>(number) + p * 0.25f, p + 1, 0, 0.0);
        record->Add(values);
    }
    return record;
}

// A failed store is reported as a test failure but does not end the test; the variant is returned
// either way.
template <class T>
CComVariant Packed(T* object) {
    CComVariant v;
    EXPECT_TRUE(StoreVARClass(object, &v));
    return v;
}

// ---------------------------------------------------------------------------------------------
// The independent reader

// CRC-16 with the reflected polynomial 0x8408 from 0xFFFF, bit by bit.
inline unsigned ReferenceCrc(const unsigned char* data, size_t length) {
    // There is no final inversion, so an empty range gives 0xFFFF and the nine characters
    // "123456789" give 0x6F91.
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc & 0xFFFF;
}

// The files hold each CRC as four upper-case hexadecimal characters, not as a binary number. The
// leading zeros matter: 0x0A3 has to become "00A3" to match the four bytes read from the file.
inline std::string CrcText(const unsigned char* data, size_t length) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", ReferenceCrc(data, length));
    return text;
}

// Reads the low byte first: 78 56 34 12 gives 0x12345678. The top byte is widened to unsigned
// before the shift so that a value of 0x80 or more does not land in the sign bit of an int.
// Nothing is checked against the size of the vector, so the caller has to know that four bytes are
// there.
inline uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t U16(const std::vector<unsigned char>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// One entry of the node table, which takes 17 bytes plus its name in the file. The type decides
// the length of the node's values, and a non-zero array puts a two-byte element count in front of
// them.
struct TableEntry {
    uint16_t number, parent, index;
    uint32_t type;
    int array, status;
    std::string name;
};

// The values stay in file order as pairs of node number and raw bytes; an array's bytes still
// begin with its two-byte count.
struct DataFileRecord {
    std::vector<std::pair<uint16_t, std::vector<unsigned char>>> values;
    // The record number (node 4) and the value bytes of a node (empty when absent).
    int32_t Number() const { return static_cast<int32_t>(U32(Bytes(4), 0)); }
    // Returns the first value of the node. Since ValueLength gives at least one byte for a scalar
    // and two for an array, even an array without elements, an empty result can only mean that the
    // node is absent.
    std::vector<unsigned char> Bytes(uint16_t node) const {
        for (const auto& v : values)
            if (v.first == node) return v.second;
        return {};
    }
};

// Look at error first: when reading fails part way, whatever was read up to that point stays
// filled in. A torn tail alone is not an error, and the records before it are kept.
struct DataFileContent {
    std::string error;  // empty when the file is valid
    std::string xml;
    std::vector<TableEntry> table;
    std::vector<DataFileRecord> records;
    bool tornTail = false;  // the last bytes were an incomplete or damaged record
    size_t firstRecordOffset = 0;
};

// Binary mode keeps the bytes as they are, including CR LF in logs. A file that cannot be opened
// gives an empty vector, which ReadDataFile reports as "short header" and StorageLines treats as a
// log without lines.
inline std::vector<unsigned char> ReadHostFile(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Value length of a node's value bytes from its table entry at `at` (with arrays' counts); -1 for a
// type the format gives no bytes.
inline long ValueLength(const TableEntry& e, const std::vector<unsigned char>& b, size_t at) {
    long element = 0;
    switch (e.type) {
        case 2: element = 2; break;
        case 4: element = 4; break;
        case 20: element = 4; break;
        case 21: element = 8; break;
        case 30: element = 1; break;
        case 40: element = 8; break;
        default: return -1;
    }
    // An array is its count followed by the elements, so type 4 with a count of 3 takes 2 + 4 * 3
    // = 14 bytes. The count has to lie inside the file before it may be read.
    if (!e.array) return element;
    if (at + 2 > b.size()) return -1;
    return 2 + element * U16(b, at);
}

// Reads a data file by the format's byte layout.
inline DataFileContent ReadDataFile(const std::string& host) {
    DataFileContent f;
    const std::vector<unsigned char> b = ReadHostFile(host);
    auto fail = [&](const std::string& why) {
        f.error = why;
        return f;
    };
    // This minimum makes the reads at fixed offsets below possible. The header is 484 bytes
    // followed by its four CRC characters, which puts the start of the XML at 488.
    if (b.size() < 496) return fail("short header");
    if (std::memcmp(b.data(), "KELPBXML", 8) != 0) return fail("magic");
    if (std::string(reinterpret_cast<const char*>(b.data() + 8)) != "1.0") return fail("version");
    for (size_t i = 11; i < 28; ++i)
        if (b[i] != 0) return fail("version padding");
    if (U32(b, 28) != 488 || U32(b, 32) != 0 || U32(b, 36) != 0 || U32(b, 40) != 488) return fail("fixed fields");
    if (std::string(reinterpret_cast<const char*>(b.data() + 484), 4) != CrcText(b.data(), 484)) return fail("header CRC");
    // The stored lengths include the four CRC characters, which are taken off here; the XML length
    // still includes its terminating zero. With a stored XML length of 1005, xmlLength is 1001 and
    // the table has to start at 488 + 1001 + 4 = 1493. With a stored table length of 104, the
    // first record starts at 1493 + 100 + 4 = 1597.
    const size_t xmlLength = U32(b, 44) - 4, tableAt = U32(b, 48), tableLength = U32(b, 52) - 4, first = U32(b, 56);
    // The sections have to follow each other without a gap. The first record offset may equal the
    // file size, which is a valid file without records.
    if (tableAt != 488 + xmlLength + 4 || first != tableAt + tableLength + 4 || first > b.size()) return fail("offsets");
    if (b[488 + xmlLength - 1] != 0) return fail("xml terminator");
    if (std::string(reinterpret_cast<const char*>(b.data() + 488 + xmlLength), 4) != CrcText(b.data() + 488, xmlLength))
        return fail("xml CRC");
    if (std::string(reinterpret_cast<const char*>(b.data() + tableAt + tableLength), 4) !=
        CrcText(b.data() + tableAt, tableLength))
        return fail("table CRC");
    f.xml.assign(reinterpret_cast<const char*>(b.data() + 488), xmlLength - 1);
    f.firstRecordOffset = first;
    std::map<uint16_t, TableEntry> nodes;
    // Entries vary in length, so the step is taken inside the body. The table vector keeps file
    // order for the tests, while the map serves the lookup of each value's type further down.
    for (size_t at = tableAt; at < tableAt + tableLength;) {
        TableEntry e;
        e.number = U16(b, at);
        e.parent = U16(b, at + 2);
        e.index = U16(b, at + 4);
        e.type = U32(b, at + 7);
        e.array = b[at + 11];
        e.status = b[at + 12];
        const char* name = reinterpret_cast<const char*>(b.data() + at + 13);
        // The search for the end of the name stops at the end of the table, so a name without a
        // terminator cannot run on into the records.
        e.name = std::string(name, strnlen(name, tableAt + tableLength - at - 13));
        at += 17 + e.name.size();
        nodes[e.number] = e;
        f.table.push_back(e);
    }
    for (size_t at = first; at < b.size();) {
        const size_t left = b.size() - at;
        // A record is an 8-byte marker, its total length, its value count, the values and four CRC
        // characters, hence at least 20 bytes. The order of the tests matters: the length has to
        // be known to lie between 20 and the bytes left before it is used to find the CRC. For a
        // length of 40, the CRC text is at offset 36 and covers the 36 bytes before it.
        const bool whole = left >= 20 && std::memcmp(b.data() + at, "\x11\x22\x33\x44\x55\x66\x77\x88", 8) == 0 &&
                           U32(b, at + 8) >= 20 && U32(b, at + 8) <= left &&
                           std::string(reinterpret_cast<const char*>(b.data() + at + U32(b, at + 8) - 4), 4) ==
                               CrcText(b.data() + at, U32(b, at + 8) - 4);
        if (!whole) {
            // Only the very last record may be torn.
            f.tornTail = true;
            // A plausible length that ends before the file does means that more data follows, so
            // the damage is not at the tail. With 100 bytes left, a bad record of length 40 is an
            // error, while one of length 100 or 140 counts as torn.
            if (left >= 12 && U32(b, at + 8) >= 20 && U32(b, at + 8) < left) return fail("damaged record before the end");
            break;
        }
        const size_t length = U32(b, at + 8);
        DataFileRecord r;
        size_t p = at + 16;
        for (uint32_t v = 0; v < U32(b, at + 12); ++v) {
            const uint16_t node = U16(b, p);
            auto it = nodes.find(node);
            if (it == nodes.end()) return fail("value of an unknown node");
            // The value starts after its two-byte node number. A negative length means a type that
            // carries no values, or an array count outside the file.
            const long n = ValueLength(it->second, b, p + 2);
            if (n < 0 || p + 2 + n > at + length - 4) return fail("value overruns its record");
            r.values.emplace_back(node, std::vector<unsigned char>(b.begin() + p + 2, b.begin() + p + 2 + n));
            p += 2 + n;
        }
        // The values have to end exactly at the CRC text. One two-byte value needs 16 + 2 + 2 + 4
        // = 24 bytes, so a record that claims 26 is rejected even with a matching CRC.
        if (p != at + length - 4) return fail("record length does not match its values");
        f.records.push_back(std::move(r));
        at += length;
    }
    return f;
}

// The data files of a session folder (device path), in name order, as host paths.
inline std::vector<std::string> DataFiles(const CString& folder) {
    std::vector<std::string> files;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(folder + "\\Data*.bin", &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    // FindFirstFile has already delivered the first match, so it is added before the next one is
    // asked for.
    do {
        files.push_back(platform::DevicePathToHost(folder + "\\" + data.cFileName));
    } while (FindNextFile(find, &data));
    FindClose(find);
    return files;
}

// ---------------------------------------------------------------------------------------------
// Configuration

struct StorageSettingsDef {
    // These defaults equal those of CStorageSettings, so a test sets only the fields it is about.
    long historySize = 10;
    std::string rootFolder = "Data";
    bool limitSessions = false;
    long maxSessions = 100;
    bool splitFiles = true;
    long maxRecords = 50000;
    long maxFileSizeKb = 10000000;
};

inline CXmlNodeConfig* MakeStorageNode(const StorageSettingsDef& s) {
    auto* node = new CXmlNodeConfig("VK250-0", "Storage Manager", "VK250", "0", "Storage Manager", 0, FALSE, 1, -1);
    auto* category = new CXmlConfigCategory(1, "Storage");
    node->AddChild(category);
    // Adds one property category with its properties. Property IDs count from 1 in the order of
    // the list, so inserting an entry in the middle renumbers those after it. Values are handed
    // over as text whatever their declared type, with booleans as "true" or "false".
    auto add = [&](LONG catId, const char* catDescr, std::vector<std::tuple<const char*, const char*, std::string>> props) {
        auto* pc = new CXmlPropertyCategory(catId, catDescr, FALSE);
        category->AddChild(pc);
        LONG id = 1;
        for (auto& [descr, type, value] : props) {
            auto* p = new CXmlProperty(id++, descr, type, 1, 2);
            pc->AddChild(p);
            p->SetInstanceValue(0, value.c_str(), FALSE);
        }
    };
    add(1, "History Records", {{"Session History Size", "VT_I4", std::to_string(s.historySize)}});
    add(2, "Root Folder",
        {{"SD Card Root Folder", "VT_BSTR", s.rootFolder},
         {"Limit Number of Sessions", "VT_BOOL", s.limitSessions ? "true" : "false"},
         {"Maximum Number of Sessions", "VT_I4", std::to_string(s.maxSessions)}});
    add(3, "Session Folders",
        {{"Split Files", "VT_BOOL", s.splitFiles ? "true" : "false"},
         {"Maximum Records in Files", "VT_I4", std::to_string(s.maxRecords)},
         {"Maximum File Size", "VT_I4", std::to_string(s.maxFileSizeKb)}});
    return node;
}

inline LONG Call(const std::function<HRESULT(LONG*)>& call) {
    // The start value is none of the manager's result codes, so a method that returns S_OK without
    // setting its code shows up in the caller's comparison.
    LONG code = -1000;
    EXPECT_EQ(call(&code), S_OK);
    return code;
}

// The manager's lines holding the text, from the error log's RAM copy (which also has the lines
// written while the SD card was missing).
inline std::vector<kelptest::LogLine> StorageLines(const std::string& text) {
    std::vector<kelptest::LogLine> found;
    const CString ramLog = platform::simboard::ErrorLogRamDevicePath();
    const std::string ram = platform::DevicePathToHost(ramLog);
    // The older log lies in the same folder: everything up to and including the last backslash is
    // kept, so "\A\Log.txt" becomes "\A\_old_ErrorLog.txt". It is read first, so its lines come
    // before the current ones in the result.
    const std::string old = platform::DevicePathToHost(ramLog.Left(ramLog.ReverseFind('\\') + 1) + "_old_ErrorLog.txt");
    std::string all;
    for (const std::string& path : {old, ram}) {
        const std::vector<unsigned char> bytes = ReadHostFile(path);
        all.append(bytes.begin(), bytes.end());
    }
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        // A last line without CR LF runs to the end of the text, and the step of two then moves
        // past the end and finishes the loop.
        if (end == std::string::npos) end = all.size();
        kelptest::LogLine line;
        if (kelptest::SplitLogLine(all.substr(pos, end - pos), &line) && line.component == "recvault.dll" &&
            line.text.find(text) != std::string::npos)
            found.push_back(line);
        pos = end + 2;
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// The fixture

class StorageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion inside a called function ends only that function; the wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {kStorageLibrary, kFakeConfigServicesLibrary, configtest::kManagerLibrary, configtest::kLayoutLibrary},
            {configtest::kLayoutHost, configtest::kManagerHost, kStorageHost}));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
    }

    // The managers, then the two clients, are let go before LeaveHostTest, which expects the host
    // programs to have ended with their last client. Leaving this to the destruction of the
    // members would be too late, as that happens after TearDown.
    void TearDown() override {
        m_managers.clear();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // The configuration with the storage node, and the peers the manager starts from.
    void StartPeers(const StorageSettingsDef& settings) {
        // The nodes have to be in place before the configuration manager is initialised at the end
        // of this method. The layout is read, changed in two fields and written back, so its other
        // contents stay as they were.
        configtest::SetServiceNodes("unitsetup", {MakeStorageNode(settings)});
        m_layout = std::make_unique<CLayoutManagerClient>("storage_tests");
        ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
        CXmlLayout layout;
        m_layout->GetLayoutObject(&layout);
        layout.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue("KS8");
        layout.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue("77");
        m_layout->SetLayoutObject(&layout);
        m_config = std::make_unique<CConfigManagerClient>("storage_tests");
        ASSERT_TRUE(m_config->Create(TRUE, nullptr));
        ASSERT_EQ(m_config->Init(), 0);
    }

    // The returned pointer carries no reference of its own: m_managers holds one until TearDown,
    // and the caller must not release it. Each call makes and initialises another object and keeps
    // the earlier ones alive.
    IStorageManager* InitManager() {
        CComPtr<IStorageManager> manager;
        EXPECT_EQ(manager.CoCreateInstance(CLSID_StorageManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        m_managers.push_back(manager);
        EXPECT_EQ(Call([&](LONG* c) { return manager->Init(c); }), 0);
        return manager;
    }

    // Failures are reported without ending the test, and the summary is returned in either case.
    static CStorageSessionSummary FileInfo(IStorageManager* manager, LONG group) {
        CStorageSessionSummary summary;
        CComVariant v;
        EXPECT_EQ(Call([&](LONG* c) { return manager->GetSessionFileInfo(group, &v, c); }), 0);
        EXPECT_TRUE(RetrieveVARClass(&summary, &v));
        return summary;
    }

    // Declared first, so the folder is made before the other members and destroyed after them.
    platform::ScopedDeviceFolder m_folder{"kelp-storage"};
    std::vector<CComPtr<IStorageManager>> m_managers;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CLayoutManagerClient> m_layout;
};

}  // namespace storagetest
