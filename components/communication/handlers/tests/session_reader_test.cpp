// The session data file reader on files written by an independent writer of the file layout
// (tests/session_writer.py): damaged records, syncs across the search windows, the smallest
// records, gaps in the numbering, truncated and damaged headers, and whole session folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Crc16.h"
#include "components/communication/handlers/SessionReader.h"
#include "components/communication/handlers/tests/SessionWriterSupport.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace session_reader_test {

using namespace session_writer;

class SessionReaderTest : public ::testing::Test {
protected:
    // A device path below "SD Card\Data" and its host form.
    static CString DevicePath(const std::string& relative) { return CString(("SD Card\\Data\\" + relative).c_str()); }
    static std::string HostPath(const std::string& relative) {
        std::string host = relative;
        for (char& c : host)
            if (c == '\\') c = '/';
        return platform::DeviceFolder() + "/SD Card/Data/" + host;
    }
    void SetUp() override { std::filesystem::remove_all(platform::DeviceFolder() + "/SD Card/Data"); }

    // Every record of the manifest is served whole and exactly as written.
    static void ExpectAllRecordsServed(CSessionDataFile& file, const Written& written) {
        for (const WrittenRecord& r : written.records) {
            CSystemTime time;
            CString base64;
            ASSERT_TRUE(file.GetRecord(r.number, time, base64)) << r.number;
            EXPECT_EQ(std::string(base64.GetString()), r.base64) << r.number;
            EXPECT_EQ(std::string(time.FormatISO8601(TRUE).GetString()), Iso(r.timeMs)) << r.number;
        }
    }
};

TEST_F(SessionReaderTest, OpensAFileAndServesSectionsAndRecordsAsStored) {
    // The smallest records (46 bytes) and one byte more, mixed with longer ones.
    const Written w = WriteFile(HostPath("S1/Data000.bin"),
                                "{\"records\":" + Records(30, 1, [](int i) {
                                    return i % 3 == 0 ? std::string() : i % 3 == 1 ? ",\"pad\":1" : ",\"values\":7";
                                }) + "}");
    ASSERT_EQ(w.records.size(), 30u);
    EXPECT_EQ(w.records[0].length, 46);
    EXPECT_EQ(w.records[1].length, 47);

    CSessionDataFile file(DevicePath("S1\\Data000.bin"), FALSE);
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.GetFormatVersion(), CString("1.0"));
    EXPECT_EQ(file.GetHeaderSize(), 488);
    EXPECT_EQ(file.GetSection(0), 0);
    EXPECT_EQ(file.GetSection(2), 488);
    EXPECT_EQ(file.GetSection(6), w.records[0].offset);
    EXPECT_EQ(file.GetSection(7), -1);
    EXPECT_EQ(file.GetRecordsSize(), w.length - w.records[0].offset);
    EXPECT_EQ(file.GetCreationTime().FormatISO8601(TRUE), CString("2026-03-01T00:00:00.000Z"));
    EXPECT_EQ(file.GetFirstRecord().lNumber, 1);
    EXPECT_EQ(file.GetFirstRecord().lLength, 46);
    EXPECT_EQ(file.GetLastRecord().lNumber, 30);
    EXPECT_EQ(file.GetLastRecord().lOffset, w.records.back().offset);
    EXPECT_EQ(std::string(file.GetLastRecord().time.FormatISO8601(TRUE).GetString()), Iso(w.records.back().timeMs));

    CString xml, lookup;
    ASSERT_TRUE(file.GetXmlDefinition(xml));
    ASSERT_TRUE(file.GetLookupTable(lookup));
    EXPECT_EQ(std::string(xml.GetString()), w.xml);
    EXPECT_EQ(std::string(lookup.GetString()), w.lookup);
    ExpectAllRecordsServed(file, w);

    CSystemTime time;
    CString base64;
    EXPECT_FALSE(file.GetRecord(0, time, base64));
    EXPECT_FALSE(file.GetRecord(31, time, base64));
}

TEST_F(SessionReaderTest, DamagedRecordsAreSkippedAndTheNextOneIsFound) {
    const Written w = WriteFile(HostPath("S1/Data000.bin"), "{\"records\":" + Records(12, 1, [](int i) {
                                                                 // first, a middle one and the last are damaged
                                                                 return i == 0 || i == 5 || i == 11 ? ",\"bad_crc\":true,\"values\":2"
                                                                                                    : ",\"values\":2";
                                                             }) + "}");
    CSessionDataFile file(DevicePath("S1\\Data000.bin"), FALSE);
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.GetFirstRecord().lNumber, 2);
    EXPECT_EQ(file.GetLastRecord().lNumber, 11);
    CSystemTime time;
    CString base64;
    EXPECT_FALSE(file.GetRecord(6, time, base64));
    for (int number : {2, 5, 7, 11}) {
        ASSERT_TRUE(file.GetRecord(number, time, base64)) << number;
        EXPECT_EQ(std::string(base64.GetString()), w.records[number - 1].base64);
    }
    // A length field that runs past the file's end or below the smallest record makes the
    // candidate invalid as well.
    WriteFile(HostPath("S2/Data000.bin"),
              "{\"records\":[{\"number\":1},{\"number\":2,\"length\":100000},{\"number\":3,\"length\":45},{\"number\":4}]}");
    CSessionDataFile lengths(DevicePath("S2\\Data000.bin"), FALSE);
    ASSERT_TRUE(lengths.Open());
    EXPECT_EQ(lengths.GetLastRecord().lNumber, 4);
    EXPECT_FALSE(lengths.GetRecord(2, time, base64));
    EXPECT_FALSE(lengths.GetRecord(3, time, base64));
    EXPECT_TRUE(lengths.GetRecord(4, time, base64));
}

TEST_F(SessionReaderTest, SyncSequencesAcrossSearchWindowEdgesAreFound) {
    // Forward: the search goes on 8 bytes after a damaged first record of 46 bytes at D, so its
    // windows are [D + 8, D + 10007], [D + 10001, D + 20000], ...; junk puts the next record's
    // sync (at D + 46 + gap) on every position across the end of the first two windows.
    std::vector<int> gaps;
    for (int gap = 9950; gap <= 9966; ++gap) gaps.push_back(gap);
    for (int gap = 19944; gap <= 19958; ++gap) gaps.push_back(gap);
    for (int gap : gaps) {
        const std::string scenario = "{\"records\":[{\"number\":1,\"bad_crc\":true},{\"number\":2,\"gap\":" +
                                     std::to_string(gap) + "},{\"number\":3}]}";
        WriteFile(HostPath("F/Data000.bin"), scenario);
        CSessionDataFile file(DevicePath("F\\Data000.bin"), FALSE);
        ASSERT_TRUE(file.Open()) << gap;
        EXPECT_EQ(file.GetFirstRecord().lNumber, 2) << gap;
    }
    // Backward: the windows counted back from the end (length E) are [E - 10000, E - 1],
    // [E - 19993, E - 9994], ...; a torn tail puts the last record's sync (at E - 46 - tail) on
    // every position across the start of the first two windows.
    std::vector<int> tails;
    for (int tail = 9950; tail <= 9966; ++tail) tails.push_back(tail);
    for (int tail = 19944; tail <= 19958; ++tail) tails.push_back(tail);
    for (int tail : tails) {
        const Written w = WriteFile(HostPath("B/Data000.bin"), "{\"records\":" + Records(3, 1, NoExtra) +
                                                                   ",\"tail\":" + std::to_string(tail) + "}");
        CSessionDataFile file(DevicePath("B\\Data000.bin"), FALSE);
        ASSERT_TRUE(file.Open()) << tail;
        EXPECT_EQ(file.GetLastRecord().lNumber, 3) << tail;
        EXPECT_EQ(file.GetLastRecord().lOffset, w.records[2].offset) << tail;
    }
    // The search by number crosses windows too: records of every size around the window.
    const Written w = WriteFile(HostPath("N/Data000.bin"), "{\"records\":" + Records(40, 100, [](int i) {
                                                               return ",\"values\":" + std::to_string((i * 397) % 1700) +
                                                                      ",\"gap\":" + std::to_string((i * 7919) % 9000);
                                                           }) + "}");
    CSessionDataFile file(DevicePath("N\\Data000.bin"), FALSE);
    ASSERT_TRUE(file.Open());
    ExpectAllRecordsServed(file, w);
}

TEST_F(SessionReaderTest, GapsInTheNumberingNeverKeepTheSearchGoing) {
    const struct {
        const char* name;
        std::vector<LONG> numbers;
        std::vector<LONG> absent;
    } cases[] = {
        {"gaps", {1, 2, 5, 100, 101, 1000, 1001, 5000}, {3, 4, 6, 99, 102, 999, 4999}},
        // So far apart that the average distance per number is below one byte.
        {"huge", {1, 1000000, 2000000, 2000001, 2147483647}, {2, 999999, 1500000, 2147483646}},
        {"negative", {-2147483647 - 1, -5, 0, 7}, {-6, -1, 1, 6}},
        // Numbers that do not grow through the file.
        {"unordered", {10, 3, 50, 20, 5, 60}, {4, 15, 21, 55}},
        {"repeated", {1, 5, 5, 5, 5, 9}, {2, 6, 8}},
    };
    for (const auto& c : cases) {
        std::string records = "[";
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            if (i > 0) records += ",";
            records += "{\"number\":" + std::to_string(c.numbers[i]) + ",\"gap\":" + std::to_string(i * 13) + "}";
        }
        const std::string folder = std::string("G-") + c.name;
        const Written w = WriteFile(HostPath(folder + "/Data000.bin"), "{\"records\":" + records + "]}");
        CSessionDataFile file(DevicePath(folder + "\\Data000.bin"), FALSE);
        ASSERT_TRUE(file.Open()) << c.name;
        CSystemTime time;
        CString base64;
        for (LONG number : c.absent) EXPECT_FALSE(file.GetRecord(number, time, base64)) << c.name << " " << number;
        if (std::string(c.name) == "unordered") continue;  // only the bounds are found reliably there
        for (const WrittenRecord& r : w.records) {
            EXPECT_TRUE(file.GetRecord(r.number, time, base64)) << c.name << " " << r.number;
        }
    }
}

TEST_F(SessionReaderTest, DamagedAndTruncatedHeadersAreRefused) {
    const struct {
        const char* name;
        const char* header;
    } refused[] = {
        {"magic", "{\"magic\":\"KELPBXMX\"}"},
        {"crc", "{\"bad_crc\":true}"},
        {"small", "{\"header_size\":487}"},
        {"beyond", "{\"header_size\":100000}"},
        {"negative", "{\"header_size\":-1}"},
        {"data-before-header", "{\"data_offset\":100}"},
        {"data-beyond", "{\"data_offset\":200000}"},
    };
    for (const auto& c : refused) {
        WriteFile(HostPath(std::string("H-") + c.name + "/Data000.bin"),
                  std::string("{\"records\":") + Records(2, 1, NoExtra) + ",\"header\":" + c.header + "}");
        CSessionDataFile file(DevicePath(std::string("H-") + c.name + "\\Data000.bin"), FALSE);
        EXPECT_FALSE(file.Open()) << c.name;
    }
    // A file of its header and sections only holds no record: not opened.
    WriteFile(HostPath("H-empty/Data000.bin"), "{}");
    CSessionDataFile empty(DevicePath("H-empty\\Data000.bin"), FALSE);
    EXPECT_FALSE(empty.Open());
    CSessionDataFile missing(DevicePath("H-none\\Data000.bin"), FALSE);
    EXPECT_FALSE(missing.Open());

    // Sections: a damaged CRC fails, a length that runs past the file fails.
    WriteFile(HostPath("H-xml/Data000.bin"), "{\"records\":" + Records(1, 1, NoExtra) + ",\"header\":{\"xml_bad_crc\":true}}");
    CSessionDataFile badXml(DevicePath("H-xml\\Data000.bin"), FALSE);
    ASSERT_TRUE(badXml.Open());
    CString text;
    EXPECT_FALSE(badXml.GetXmlDefinition(text));
    EXPECT_TRUE(badXml.GetLookupTable(text));
    WriteFile(HostPath("H-long/Data000.bin"), "{\"records\":" + Records(1, 1, NoExtra) + ",\"header\":{\"xml_length\":2000000000}}");
    CSessionDataFile longXml(DevicePath("H-long\\Data000.bin"), FALSE);
    ASSERT_TRUE(longXml.Open());
    EXPECT_FALSE(longXml.GetXmlDefinition(text));
    // A section shorter than its CRC text is not there: empty and fine.
    WriteFile(HostPath("H-short/Data000.bin"), "{\"records\":" + Records(1, 1, NoExtra) + ",\"header\":{\"xml_length\":4}}");
    CSessionDataFile shortXml(DevicePath("H-short\\Data000.bin"), FALSE);
    ASSERT_TRUE(shortXml.Open());
    text = "x";
    EXPECT_TRUE(shortXml.GetXmlDefinition(text));
    EXPECT_EQ(text, CString(""));
}

TEST_F(SessionReaderTest, EveryTruncationOpensOnlyWhatIsWhole) {
    const Written w = WriteFile(HostPath("T/Full.bin"), "{\"records\":" + Records(4, 1, [](int i) {
                                                            return ",\"values\":" + std::to_string(i);
                                                        }) + "}");
    std::ifstream in(HostPath("T/Full.bin"), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(static_cast<LONG>(bytes.size()), w.length);
    for (LONG length = 0; length <= w.length; ++length) {
        {
            std::ofstream out(HostPath("T/Data000.bin"), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), length);
        }
        CSessionDataFile file(DevicePath("T\\Data000.bin"), FALSE);
        LONG whole = 0;  // records wholly inside the truncated file
        for (const WrittenRecord& r : w.records)
            if (r.offset + r.length <= length) whole = r.number;
        EXPECT_EQ(file.Open(), whole > 0 ? TRUE : FALSE) << length;
        if (whole > 0) {
            EXPECT_EQ(file.GetFirstRecord().lNumber, 1) << length;
            EXPECT_EQ(file.GetLastRecord().lNumber, whole) << length;
        }
    }
}

TEST_F(SessionReaderTest, ASessionFolderIsIndexedInFileOrder) {
    WriteFile(HostPath("S/Data000.bin"), "{\"records\":" + Records(10, 1, NoExtra) + "}");
    // A file whose every record is damaged is left out of a full load.
    WriteFile(HostPath("S/Data001.bin"), "{\"records\":" + Records(10, 11, [](int) { return ",\"bad_crc\":true"; }) + "}");
    const Written third = WriteFile(HostPath("S/Data002.bin"), "{\"records\":" + Records(10, 21, NoExtra) + "}");
    const Written last = WriteFile(HostPath("S/Data003.bin"), "{\"records\":" + Records(5, 31, NoExtra) + "}");
    // Not data files of the session: another prefix, lower case, a folder, another extension.
    WriteFile(HostPath("S/Backup000.bin"), "{\"records\":" + Records(5, 100, NoExtra) + "}");
    WriteFile(HostPath("S/data004.bin"), "{\"records\":" + Records(5, 200, NoExtra) + "}");
    std::filesystem::create_directories(HostPath("S/Data005.bin"));
    WriteFile(HostPath("S/Data006.dat"), "{\"records\":" + Records(5, 300, NoExtra) + "}");
    std::ofstream(HostPath("S/Config.xml")) << "<Config ID=\"C-1\"/>";

    CSessionIndex index(CString("SD Card\\Data"), CString("S"));
    const std::vector<CString> active = {DevicePath("S\\Data003.bin")};
    ASSERT_TRUE(index.Load(active, FALSE));
    EXPECT_EQ(index.GetFileCount(), 3);
    EXPECT_TRUE(index.IsActive());
    EXPECT_EQ(index.GetFirstRecordNumber(), 1);
    EXPECT_EQ(index.GetLastRecordNumber(), 35);
    EXPECT_EQ(std::string(index.GetLastRecordTime().FormatISO8601(TRUE).GetString()), Iso(last.records.back().timeMs));
    EXPECT_EQ(index.GetFormatVersion(), CString("1.0"));
    EXPECT_EQ(index.GetDateCreated().FormatISO8601(TRUE), CString("2026-03-01T00:00:00.000Z"));
    CSystemTime time;
    CString base64;
    ASSERT_TRUE(index.GetRecord(25, time, base64));
    EXPECT_EQ(std::string(base64.GetString()), third.records[4].base64);
    EXPECT_FALSE(index.GetRecord(15, time, base64));
    EXPECT_FALSE(index.GetRecord(100, time, base64));
    CString xml;
    EXPECT_TRUE(index.GetXmlDefinition(xml));
    EXPECT_FALSE(xml.IsEmpty());

    // Config.xml without Layout.xml: one metadata entry, ID 10, packed with its name and CRC.
    ASSERT_EQ(index.GetMetadataCount(), 1);
    LONG id = 0;
    CString name;
    ASSERT_TRUE(index.GetMetadataInfo(0, id, name));
    EXPECT_EQ(id, 10);
    EXPECT_EQ(name, CString("SystemConfig"));
    EXPECT_FALSE(index.GetMetadataInfo(1, id, name));
    CString packed;
    EXPECT_FALSE(index.GetMetadata(20, packed));
    ASSERT_TRUE(index.GetMetadata(10, packed));
    const std::vector<BYTE> block = Base64Decode(packed);
    std::string expected("\x0A\0\0\0SystemConfig\0<Config ID=\"C-1\"/>\0", 4 + 13 + 18 + 1);
    char crc[8];
    std::snprintf(crc, sizeof(crc), "%04X", Crc16(reinterpret_cast<const BYTE*>(expected.data()), static_cast<int>(expected.size()), 0xFFFF));
    expected += crc;
    EXPECT_EQ(std::string(block.begin(), block.end()), expected);

    // The summary opens the first and the last data file only.
    CSessionIndex summary(CString("SD Card\\Data"), CString("S"));
    ASSERT_TRUE(summary.Load({}, TRUE));
    EXPECT_EQ(summary.GetFileCount(), 2);
    EXPECT_FALSE(summary.IsActive());
    EXPECT_EQ(summary.GetLastRecordNumber(), 35);
    EXPECT_EQ(summary.GetTotalRecordsSize(), index.GetTotalRecordsSize() - (third.length - third.records[0].offset));

    // Init empties the index for another session.
    index.Init(CString("SD Card\\Data"), CString("none"));
    EXPECT_FALSE(index.HasData());
    EXPECT_EQ(index.GetFirstRecordNumber(), 0);
    EXPECT_EQ(index.GetFormatVersion(), CString(""));
    EXPECT_FALSE(index.GetXmlDefinition(xml));
    EXPECT_FALSE(index.Load({}, FALSE));
}

TEST_F(SessionReaderTest, OnlyPlainNamesOfFoldersInsideTheRootAreLoaded) {
    WriteFile(HostPath("Inside/Data000.bin"), "{\"records\":" + Records(3, 1, NoExtra) + "}");
    // Outside the data root: another folder of the card, reachable with ".." or a link.
    const std::string outside = platform::DeviceFolder() + "/SD Card/Secret";
    WriteFile(outside + "/Data000.bin", "{\"records\":" + Records(3, 1, NoExtra) + "}");
    std::ofstream(outside + "/Config.xml") << "secret";
    ASSERT_EQ(::symlink(outside.c_str(), HostPath("Link").c_str()), 0);
    // Inside a real session folder, links that lead out of it are not followed either.
    std::filesystem::create_directories(HostPath("Mixed"));
    WriteFile(HostPath("Mixed/Data001.bin"), "{\"records\":" + Records(3, 7, NoExtra) + "}");
    ASSERT_EQ(::symlink((outside + "/Data000.bin").c_str(), HostPath("Mixed/Data000.bin").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/Config.xml").c_str(), HostPath("Mixed/Config.xml").c_str()), 0);

    const char* const refused[] = {"", ".", "..", "..\\Secret", "../Secret", "Inside\\.", "Link", "Missing",
                                   "Inside\\Data000.bin"};
    for (const char* name : refused) {
        CSessionIndex index(CString("SD Card\\Data"), CString(name));
        EXPECT_FALSE(index.Load({}, FALSE)) << name;
        EXPECT_FALSE(index.HasData()) << name;
    }
    CSessionIndex inside(CString("SD Card\\Data"), CString("Inside"));
    EXPECT_TRUE(inside.Load({}, FALSE));
    CSessionIndex mixed(CString("SD Card\\Data"), CString("Mixed"));
    ASSERT_TRUE(mixed.Load({}, FALSE));
    EXPECT_EQ(mixed.GetFileCount(), 1);
    EXPECT_EQ(mixed.GetFirstRecordNumber(), 7);
    EXPECT_EQ(mixed.GetMetadataCount(), 0);
}

TEST_F(SessionReaderTest, AFileAnotherProgramHoldsIsSkippedWhenNotActive) {
    WriteFile(HostPath("Held/Data000.bin"), "{\"records\":" + Records(3, 1, NoExtra) + "}");
    WriteFile(HostPath("Held/Data001.bin"), "{\"records\":" + Records(3, 4, NoExtra) + "}");
    CFile holder;
    ASSERT_TRUE(holder.Open(DevicePath("Held\\Data001.bin"), CFile::modeReadWrite | CFile::shareExclusive));
    CSessionIndex index(CString("SD Card\\Data"), CString("Held"));
    ASSERT_TRUE(index.Load({}, FALSE));
    EXPECT_EQ(index.GetFileCount(), 1);
    EXPECT_EQ(index.GetLastRecordNumber(), 3);
    holder.Close();
    ASSERT_TRUE(index.Load({}, FALSE));
    EXPECT_EQ(index.GetLastRecordNumber(), 6);
}

// The storage manager keeps the active data file open for writing (sharing reading) while its
// session stores: the active file is still read, up to the length it had when opened; a finished
// file held that way is skipped.
TEST_F(SessionReaderTest, TheActiveFileIsReadWhileItsSessionHoldsItForWriting) {
    WriteFile(HostPath("Live/Data000.bin"), "{\"records\":" + Records(3, 1, NoExtra) + "}");
    HANDLE writer = ::CreateFile(DevicePath("Live\\Data000.bin"), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    CSessionIndex active(CString("SD Card\\Data"), CString("Live"));
    ASSERT_TRUE(active.Load({DevicePath("Live\\Data000.bin")}, FALSE));
    EXPECT_EQ(active.GetFileCount(), 1);
    EXPECT_EQ(active.GetLastRecordNumber(), 3);
    CSessionIndex finished(CString("SD Card\\Data"), CString("Live"));
    finished.Load({}, FALSE);
    EXPECT_EQ(finished.GetFileCount(), 0);
    CloseHandle(writer);
}

}  // namespace session_reader_test
