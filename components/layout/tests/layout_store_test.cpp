// The layout files on the simulated device: three copies with CRC files, which copy is used when
// one is damaged, how the next save repairs it, the defaults when none can be used, the old file
// name, and what a save may overwrite.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "components/layout/LayoutManagerImplement.h"
#include "components/layout/tests/LayoutTestSupport.h"
#include "platform/testsupport/AtomicWriteTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace layout_store_test {

using namespace layout_test;

// The ID of the one serial sensor of a stored layout: tells which copy was read.
std::string MarkerOf(const CXmlLayout& layout) {
    const CXmlLayoutSerialSensors& sensors = layout.m_HardwareLayout.m_Serial.m_Sensors;
    return sensors.GetCount() == 1 ? std::string(sensors.GetAt(0)->GetID().GetString()) : std::string();
}

std::string MarkerOfFile(const char* devicePath) {
    CXmlLayout layout;
    return ParseLayoutFile(devicePath, layout) ? MarkerOf(layout) : std::string("(does not parse)");
}

// A client's SetLayoutObject with this layout, packed as a client packs it; -1 when it cannot be.
LONG SendLayout(CLayoutManagerImplement& manager, CXmlLayout& layout) {
    VARIANT v;
    VariantInit(&v);
    const LONG result = StoreVARClass(&layout, &v) ? manager.SetLayoutObject(&v) : -1;
    VariantClear(&v);
    return result;
}

class LayoutStoreTest : public ::testing::Test {
protected:
    // Stores a layout through a first component, then gives copy i the marker "COPY<i>" (with a
    // matching CRC file), so a later start shows which copy it read.
    void StoreMarkedCopies() {
        for (const CopyPaths& copy : kCopies) {
            std::filesystem::remove(HostPath(copy.layout));
            std::filesystem::remove(HostPath(copy.crc));
        }
        {
            CLayoutManagerImplement first;
            ASSERT_EQ(first.Init(), -300);  // nothing stored yet
            CXmlLayout layout;
            layout.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("MARK", 5, "Marked"));
            ASSERT_EQ(SendLayout(first, layout), 0);
        }
        for (int i = 0; i < 3; ++i) {
            const std::vector<BYTE> bytes = ReadBytes(kCopies[i].layout);
            std::string text(bytes.begin(), bytes.end());
            const size_t at = text.find("ID=\"MARK\"");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 9, "ID=\"COPY" + std::to_string(i) + "\"");
            WriteBytes(kCopies[i].layout, BytesOf(text));
            WriteBytes(kCopies[i].crc, CrcRecordFor(BytesOf(text)));
            ASSERT_EQ(MarkerOfFile(kCopies[i].layout), "COPY" + std::to_string(i));
        }
        platform::simboard::Reset();  // a fresh error log for the start under test
    }

    platform::ScopedDeviceFolder m_folder{"kelp-layoutstore"};
};

TEST_F(LayoutStoreTest, AStartWithNothingStoredWritesTheDefaultLayoutToAllThreeCopies) {
    CLayoutManagerImplement manager;
    EXPECT_EQ(manager.Init(), -300);

    // One line per copy, in the order they were tried, then Init's own line.
    const std::vector<LogLine> failed = LinesStartingWith("Failed to load layout from ");
    ASSERT_EQ(failed.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(failed[i].text, std::string("Failed to load layout from ") + kCopies[i].folder);
        EXPECT_EQ(failed[i].method, "LoadLayout()");
        EXPECT_EQ(failed[i].category, "File Error");
        EXPECT_EQ(failed[i].level, 0);
        EXPECT_EQ(failed[i].component, "rigmap.dll");
        EXPECT_EQ(failed[i].className, "CLayoutManagerImplement");
    }
    const std::vector<LogLine> creating = LinesStartingWith("Failed to load layout, creating default");
    ASSERT_EQ(creating.size(), 1u);
    EXPECT_EQ(creating[0].level, 4);
    EXPECT_EQ(creating[0].method, "Init()");

    // Exactly one real-time port, the default one, with a GUID text as its ID.
    const CXmlLayoutRealTimeComPorts& ports = manager.GetLayout().m_HardwareLayout.m_Communication.m_RealTimeComPorts;
    ASSERT_EQ(ports.GetCount(), 1);
    EXPECT_EQ(ports.GetAt(0)->m_Descr.GetValue(), "Real-Time on COM2");
    EXPECT_EQ(ports.GetAt(0)->m_ComPort.GetInt(), 2);
    EXPECT_EQ(ports.GetAt(0)->m_ComPortModeID.GetInt(), 0);
    const std::string id = ports.GetAt(0)->GetID().GetString();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-') << id;
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')) << id;
    }

    // The layout ID was made before anything identified the instrument: two hyphens, then the time.
    const std::string layoutId = manager.GetLayout().GetID().GetString();
    ASSERT_EQ(layoutId.size(), 22u) << layoutId;
    EXPECT_EQ(layoutId.substr(0, 2), "--");
    EXPECT_EQ(layoutId.back(), 'Z');
    EXPECT_EQ(layoutId[12], 'T');

    // All three copies hold the running layout, with a CRC file of version 1 and the CRC-16 of
    // exactly the layout file's bytes, low byte first.
    CByteBuffer expected(1024);
    manager.GetLayout().Write(expected, 0, 0);
    const std::vector<BYTE> expectedBytes(expected.GetData(), expected.GetData() + expected.GetLength());
    for (const CopyPaths& copy : kCopies) {
        SCOPED_TRACE(copy.folder);
        EXPECT_EQ(ReadBytes(copy.layout), expectedBytes);
        const std::vector<BYTE> crc = ReadBytes(copy.crc);
        ASSERT_EQ(crc.size(), 6u);
        const WORD value = Crc16(expectedBytes.data(), static_cast<int>(expectedBytes.size()), 0xFFFF);
        EXPECT_EQ(crc, (std::vector<BYTE>{1, 0, 0, 0, BYTE(value & 0xFF), BYTE(value >> 8)}));
    }
    EXPECT_FALSE(FileExists(kOldLayoutFile));
}

// One way of damaging the primary copy and the line its reading writes.
struct Damage {
    const char* name;
    std::function<void()> apply;
    std::function<std::string()> reasonText;  // the text of the reason line
    const char* reasonMethod;
    const char* reasonCategory;
};

TEST_F(LayoutStoreTest, ADamagedPrimaryCopyIsReplacedByTheFlashBackupAndRepairedBySaving) {
    const char* primary = kCopies[0].layout;
    const char* primaryCrc = kCopies[0].crc;
    const char* loadFile = "LoadFile(CString&, CString, CString)";
    std::string crcErrorText;
    const Damage damages[] = {
        {"one byte changed",
         [&] {
             std::vector<BYTE> bytes = ReadBytes(primary);
             const std::vector<BYTE> stored = ReadBytes(primaryCrc);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteBytes(primary, bytes);
             char text[80];
             std::snprintf(text, sizeof(text), "CRC error, calculated: 0x%X, Read: 0x%X",
                           unsigned(Crc16(bytes.data(), int(bytes.size()), 0xFFFF)),
                           unsigned(stored[4] | (stored[5] << 8)));
             crcErrorText = text;
         },
         [&] { return crcErrorText; }, loadFile, "File error"},
        {"CRC file of 5 bytes",
         [&] {
             std::vector<BYTE> crc = ReadBytes(primaryCrc);
             crc.pop_back();
             WriteBytes(primaryCrc, crc);
         },
         [] { return std::string("Invalid CRC file size: 5"); }, loadFile, "File error"},
        {"CRC file of 7 bytes",
         [&] {
             std::vector<BYTE> crc = ReadBytes(primaryCrc);
             crc.push_back(0);
             WriteBytes(primaryCrc, crc);
         },
         [] { return std::string("Invalid CRC file size: 7"); }, loadFile, "File error"},
        {"CRC file missing", [&] { std::filesystem::remove(HostPath(primaryCrc)); },
         [] { return std::string("Failed to open CRC file"); }, loadFile, "File error"},
        {"layout file empty", [&] { WriteBytes(primary, {}); }, [] { return std::string("File is empty"); }, loadFile,
         "File error"},
        {"layout file missing", [&] { std::filesystem::remove(HostPath(primary)); },
         [] { return std::string("Failed to open file"); }, loadFile, "error"},
        {"text that does not parse, with a matching CRC",
         [&] {
             std::vector<BYTE> bytes = ReadBytes(primary);
             bytes.resize(bytes.size() / 2);  // cut in the middle of the document
             WriteBytes(primary, bytes);
             WriteBytes(primaryCrc, CrcRecordFor(bytes));
         },
         [] { return std::string("Failed to parse file SystemLayout.xml"); }, "LoadLayout(CString)", "Parser error"},
        {"a file far too large to be a layout",
         [&] { std::filesystem::resize_file(HostPath(primary), 16u * 1024 * 1024 + 1); },
         [] { return std::string("File too large: 16777217 bytes"); }, loadFile, "File error"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        StoreMarkedCopies();
        damage.apply();

        CLayoutManagerImplement manager;
        EXPECT_EQ(manager.Init(), 0);
        EXPECT_EQ(MarkerOf(manager.GetLayout()), "COPY1");  // the flash backup

        const std::vector<LogLine> reason = LinesStartingWith(damage.reasonText());
        ASSERT_EQ(reason.size(), 1u);
        EXPECT_EQ(reason[0].method, damage.reasonMethod);
        EXPECT_EQ(reason[0].category, damage.reasonCategory);
        EXPECT_EQ(reason[0].level, 0);
        const std::vector<LogLine> failed = LinesStartingWith("Failed to load layout from ");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].text, "Failed to load layout from S-Flash");

        // The save at the end of the start rewrote every copy with what was read.
        for (const CopyPaths& copy : kCopies) {
            EXPECT_TRUE(CopyIsConsistent(copy)) << copy.folder;
            EXPECT_EQ(MarkerOfFile(copy.layout), "COPY1") << copy.folder;
        }
    }
}

TEST_F(LayoutStoreTest, ADamagedBackupIsRepairedWithoutAWord) {
    for (int damaged : {1, 2}) {
        SCOPED_TRACE(kCopies[damaged].folder);
        StoreMarkedCopies();
        std::vector<BYTE> bytes = ReadBytes(kCopies[damaged].layout);
        bytes[10] ^= 0x20;
        WriteBytes(kCopies[damaged].layout, bytes);

        CLayoutManagerImplement manager;
        EXPECT_EQ(manager.Init(), 0);
        EXPECT_EQ(MarkerOf(manager.GetLayout()), "COPY0");
        EXPECT_TRUE(LinesStartingWith("Failed to load layout").empty());
        EXPECT_TRUE(LinesStartingWith("CRC error").empty());
        EXPECT_TRUE(CopyIsConsistent(kCopies[damaged]));
        EXPECT_EQ(MarkerOfFile(kCopies[damaged].layout), "COPY0");
    }
}

TEST_F(LayoutStoreTest, ACrcFileOfAnotherVersionIsAcceptedWhenItsCrcMatches) {
    StoreMarkedCopies();
    WriteBytes(kCopies[0].crc, CrcRecordFor(ReadBytes(kCopies[0].layout), 0x01020304));
    CLayoutManagerImplement manager;
    EXPECT_EQ(manager.Init(), 0);
    EXPECT_EQ(MarkerOf(manager.GetLayout()), "COPY0");
    EXPECT_TRUE(LinesStartingWith("Failed to load layout").empty());
    EXPECT_EQ(ReadBytes(kCopies[0].crc)[0], 1);  // rewritten by the save, as version 1
}

TEST_F(LayoutStoreTest, WithEveryCopyDamagedTheDefaultsAreUsedAndWrittenEverywhere) {
    StoreMarkedCopies();
    // Three different faults: a bad CRC, a CRC file of the wrong size, a text that does not parse.
    std::vector<BYTE> first = ReadBytes(kCopies[0].layout);
    first[20] ^= 0x04;
    WriteBytes(kCopies[0].layout, first);
    WriteBytes(kCopies[1].crc, {1, 0, 0, 0, 0});
    const std::vector<BYTE> broken = BytesOf("<Layout><HardwareLayout>");
    WriteBytes(kCopies[2].layout, broken);
    WriteBytes(kCopies[2].crc, CrcRecordFor(broken));

    CLayoutManagerImplement manager;
    EXPECT_EQ(manager.Init(), -300);
    const std::vector<LogLine> failed = LinesStartingWith("Failed to load layout from ");
    ASSERT_EQ(failed.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(failed[i].text, std::string("Failed to load layout from ") + kCopies[i].folder);
    EXPECT_EQ(LinesStartingWith("Failed to parse file SystemLayout.xml").size(), 1u);

    EXPECT_EQ(MarkerOf(manager.GetLayout()), "");
    const CXmlLayoutRealTimeComPorts& ports = manager.GetLayout().m_HardwareLayout.m_Communication.m_RealTimeComPorts;
    ASSERT_EQ(ports.GetCount(), 1);
    EXPECT_EQ(ports.GetAt(0)->m_Descr.GetValue(), "Real-Time on COM2");
    for (const CopyPaths& copy : kCopies) {
        EXPECT_TRUE(CopyIsConsistent(copy)) << copy.folder;
        EXPECT_EQ(MarkerOfFile(copy.layout), "") << copy.folder;
    }
}

TEST_F(LayoutStoreTest, ALayoutThatCameFromNowhereDoesNotOverwriteAValidCopy) {
    StoreMarkedCopies();
    const std::vector<BYTE> primaryBefore = ReadBytes(kCopies[0].layout);
    const std::vector<BYTE> cardBefore = ReadBytes(kCopies[2].layout);
    WriteBytes(kCopies[1].crc, {});  // the flash backup is damaged

    // A component that never read a copy (its layout is empty) saves: only the damaged copy is
    // written, the valid ones keep their layouts, and the save counts as done.
    CLayoutManagerImplement fresh;
    EXPECT_TRUE(fresh.SaveLayout());
    EXPECT_EQ(ReadBytes(kCopies[0].layout), primaryBefore);
    EXPECT_EQ(ReadBytes(kCopies[2].layout), cardBefore);
    EXPECT_TRUE(CopyIsConsistent(kCopies[1]));
    EXPECT_EQ(MarkerOfFile(kCopies[1].layout), "");

    // A layout sent by a client is a real one: it replaces every copy.
    CXmlLayout layout;
    layout.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("SENT", 1));
    EXPECT_EQ(SendLayout(fresh, layout), 0);
    for (const CopyPaths& copy : kCopies) EXPECT_EQ(MarkerOfFile(copy.layout), "SENT") << copy.folder;
}

TEST_F(LayoutStoreTest, TheOldFileIsReadOnlyWhenNoLayoutFileExists) {
    CXmlLayout old;
    old.SetIDAndTime("OLD-ID", CSystemTime::GetDefaultTime());
    old.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("FROM-OLD", 2));
    CByteBuffer text(1024);
    old.Write(text, 0, 0);
    const std::vector<BYTE> oldBytes(text.GetData(), text.GetData() + text.GetLength());
    WriteBytes(kOldLayoutFile, oldBytes);  // no CRC file: none is needed

    {
        CLayoutManagerImplement manager;
        EXPECT_EQ(manager.Init(), 0);
        EXPECT_EQ(MarkerOf(manager.GetLayout()), "FROM-OLD");
        EXPECT_EQ(manager.GetLayout().GetID(), "OLD-ID");
        const std::vector<LogLine> warning = LinesStartingWith("Loading old file format");
        ASSERT_EQ(warning.size(), 1u);
        EXPECT_EQ(warning[0].level, 1);
        EXPECT_EQ(warning[0].method, "LoadLayout()");
        EXPECT_EQ(warning[0].category, "File");
        for (const CopyPaths& copy : kCopies) EXPECT_EQ(MarkerOfFile(copy.layout), "FROM-OLD") << copy.folder;
        EXPECT_EQ(ReadBytes(kOldLayoutFile), oldBytes);
    }

    // Once a layout file exists, the old file is no longer read.
    platform::simboard::Reset();
    WriteBytes(kOldLayoutFile, BytesOf("not a layout"));
    CLayoutManagerImplement again;
    EXPECT_EQ(again.Init(), 0);
    EXPECT_EQ(MarkerOf(again.GetLayout()), "FROM-OLD");
    EXPECT_TRUE(LinesStartingWith("Loading old file format").empty());
}

TEST_F(LayoutStoreTest, AnOldFileThatDoesNotParseGivesTheDefaults) {
    WriteBytes(kOldLayoutFile, BytesOf("<Layout ID=\"x\"><HardwareLayout>"));
    CLayoutManagerImplement manager;
    EXPECT_EQ(manager.Init(), -300);
    EXPECT_EQ(LinesStartingWith("Failed to parse file SystemLayout.xml").size(), 1u);
    const std::vector<LogLine> failed = LinesStartingWith("Failed to load layout from ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "Failed to load layout from S-Flash");
    EXPECT_EQ(manager.GetLayout().m_HardwareLayout.m_Communication.m_RealTimeComPorts.GetCount(), 1);
}

TEST_F(LayoutStoreTest, AFailedWriteOfAFlashCopyIsReportedButNotOneOfTheCard) {
    CLayoutManagerImplement manager;
    ASSERT_EQ(manager.Init(), -300);
    platform::simboard::Reset();

    // Without the card's folder the save still succeeds, silently.
    std::filesystem::remove_all(HostPath("SD Card\\Backups"));
    EXPECT_TRUE(manager.SaveLayout());
    EXPECT_TRUE(LogLines().empty());

    // Without the flash backup's folder it fails and says so; a client's layout then answers -301.
    std::filesystem::remove_all(HostPath("S8F"));
    CXmlLayout layout;
    EXPECT_EQ(SendLayout(manager, layout), -301);
    const std::vector<LogLine> lines = LogLines();
    std::vector<std::string> saveLines;
    for (const LogLine& l : lines)
        if (l.method.rfind("SaveFile", 0) == 0 || l.text == "Failed to save layout")
            saveLines.push_back(l.method + "|" + l.category + "|" + l.text);
    EXPECT_EQ(saveLines, (std::vector<std::string>{"SaveFile(CString&, CString, CString)|error|Failed to open file",
                                                   "SetLayoutObject(VARIANT*)|File operation|Failed to save layout"}));
    EXPECT_TRUE(CopyIsConsistent(kCopies[0]));  // the primary copy was still written
}

// Each flash drive formatted while the manager runs (the storage manager's format empties the
// drive's volume): after "S-Flash" the next start reads the flash backup; after "S8F" the running
// manager's next save writes its backup again, and a start that then finds "S-Flash" empty once
// more reads it.
TEST_F(LayoutStoreTest, TheLayoutGoesOnAfterEachFlashFormat) {
    StoreMarkedCopies();
    ASSERT_TRUE(FormatFlashStore(1));
    {
        CLayoutManagerImplement manager;
        EXPECT_EQ(manager.Init(), 0);
        EXPECT_EQ(MarkerOf(manager.GetLayout()), "COPY1");
        EXPECT_EQ(MarkerOfFile(kCopies[0].layout), "COPY1");

        ASSERT_TRUE(FormatFlashStore(2));
        CXmlLayout layout;
        layout.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("AFTER", 5, "After the formats"));
        EXPECT_EQ(SendLayout(manager, layout), 0);
        for (const CopyPaths& copy : kCopies) {
            EXPECT_TRUE(CopyIsConsistent(copy)) << copy.folder;
            EXPECT_EQ(MarkerOfFile(copy.layout), "AFTER") << copy.folder;
        }
    }
    ASSERT_TRUE(FormatFlashStore(1));
    CLayoutManagerImplement next;
    EXPECT_EQ(next.Init(), 0);
    EXPECT_EQ(MarkerOf(next.GetLayout()), "AFTER");
}

TEST_F(LayoutStoreTest, TextsWithMarkupCharactersSurviveTheFiles) {
    const char* tricky = "A&B <C> \"D\" 'E' & &amp; ]]>";
    {
        CLayoutManagerImplement manager;
        ASSERT_EQ(manager.Init(), -300);
        CXmlLayout layout;
        layout.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("ID&<\"1\">", 5, tricky));
        layout.m_HardwareLayout.m_Instrument.m_LANSettings.m_PrimaryDNS.SetValue(tricky);
        CXmlLayoutModem* modem = Modem("M<&>", 0, 2, 0);
        modem->m_ProductName.SetValue(tricky);
        layout.m_HardwareLayout.m_Communication.m_Modems.Add(modem);
        ASSERT_EQ(SendLayout(manager, layout), 0);
    }
    CLayoutManagerImplement restarted;
    ASSERT_EQ(restarted.Init(), 0);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(restarted.GetLayoutObject(&v), 0);
    CXmlLayout got;
    ASSERT_TRUE(RetrieveVARClass(&got, &v));
    VariantClear(&v);
    const CXmlLayoutHardware& hw = got.m_HardwareLayout;
    ASSERT_EQ(hw.m_Serial.m_Sensors.GetCount(), 1);
    EXPECT_EQ(hw.m_Serial.m_Sensors.GetAt(0)->GetID(), "ID&<\"1\">");
    EXPECT_EQ(hw.m_Serial.m_Sensors.GetAt(0)->m_ProductName.GetValue(), tricky);
    EXPECT_EQ(hw.m_Instrument.m_LANSettings.m_PrimaryDNS.GetValue(), tricky);
    ASSERT_EQ(hw.m_Communication.m_Modems.GetCount(), 1);
    EXPECT_EQ(hw.m_Communication.m_Modems.GetAt(0)->GetID(), "M<&>");
    EXPECT_EQ(hw.m_Communication.m_Modems.GetAt(0)->m_ProductName.GetValue(), tricky);
}

// A start killed while it saves the layout (after writing the primary copy's temporary, before the
// rename) leaves that temporary; with leftovers of an earlier build beside every copy, the next start
// reads the stored layout, and no temporary is left in any of the three folders.
TEST_F(LayoutStoreTest, AStartAfterASaveKilledBeforeItsRenameLeavesNoTemporaries) {
    StoreMarkedCopies();
    const std::vector<BYTE> primary = ReadBytes(kCopies[0].layout);
    kelptest::StoppedWriter writer([] {
        CLayoutManagerImplement killed;
        killed.Init();
        return 0;
    });
    const std::string temporary = writer.WaitUntilStopped();
    ASSERT_FALSE(temporary.empty());
    writer.Kill();
    EXPECT_EQ(ReadBytes(kCopies[0].layout), primary);
    for (const CopyPaths& copy : kCopies) {
        for (const char* name : {"SystemLayout.xml", "SystemLayout.crc"}) {
            std::ofstream(HostPath(copy.folder) + "/" + platform::kAtomicTempPrefix + name + ".1234abcd") << "cut";
        }
    }

    CLayoutManagerImplement manager;
    EXPECT_EQ(manager.Init(), 0);
    EXPECT_EQ(MarkerOf(manager.GetLayout()), "COPY0");
    for (const CopyPaths& copy : kCopies) {
        EXPECT_TRUE(kelptest::TemporariesIn(HostPath(copy.folder)).empty()) << copy.folder;
        EXPECT_TRUE(CopyIsConsistent(copy)) << copy.folder;
    }
}

}  // namespace layout_store_test
