// The layout manager's one-time initialisation on the simulated device: its result codes and log
// lines, the folders it needs, the driver, the layout ID.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "components/layout/LayoutManagerImplement.h"
#include "components/layout/tests/LayoutTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace layout_init_test {

using namespace layout_test;
namespace sb = platform::simboard;

class LayoutInitTest : public ::testing::Test {
protected:
    // A start that stores a layout identified as product "PN1", serial "77" (also on the board).
    void StoreLayout() {
        CLayoutManagerImplement first;
        first.Init();
        CXmlLayout layout;
        layout.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue("PN1");
        layout.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue("77");
        VARIANT v;
        VariantInit(&v);
        ASSERT_TRUE(StoreVARClass(&layout, &v));
        ASSERT_EQ(first.SetLayoutObject(&v), 0);
        VariantClear(&v);
        m_storedId = first.GetLayout().GetID().GetString();
        sb::Reset();  // the board, with the identity the layout gave it, is fresh again
    }

    platform::ScopedDeviceFolder m_folder{"kelp-layoutinit"};
    std::string m_storedId;
};

TEST_F(LayoutInitTest, ASecondInitAnswersMinus9AndChangesNothing) {
    CLayoutManagerImplement manager;
    ASSERT_EQ(manager.Init(), -300);
    const std::vector<BYTE> fileBefore = ReadBytes(kCopies[0].layout);
    const CString idBefore = manager.GetLayout().GetID();
    sb::Reset();
    sb::SetValue("KIP1", "instrument", std::vector<BYTE>(512, 0));  // would change the identity

    EXPECT_EQ(manager.Init(), -9);
    const std::vector<LogLine> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].method, "Init()");
    EXPECT_EQ(lines[0].category, "Logical");
    EXPECT_EQ(lines[0].text, "Allready initialized, re-inti is not allowed");
    EXPECT_EQ(manager.GetLayout().GetID(), idBefore);
    EXPECT_EQ(manager.GetLayout().m_HardwareLayout.m_Instrument.m_ProductNumber.GetValue(), "KLP4100");
    EXPECT_EQ(ReadBytes(kCopies[0].layout), fileBefore);
    EXPECT_TRUE(sb::RecordedCalls("KIP1").empty());
}

TEST_F(LayoutInitTest, WithoutTheDriverTheLayoutIsStillBuiltLoadedAndSaved) {
    struct Case {
        bool stored;
        LONG result;  // the load failure comes after the driver failure, so it wins
    };
    for (const Case& c : {Case{false, -300}, Case{true, -302}}) {
        SCOPED_TRACE(c.stored ? "with a stored layout" : "with nothing stored");
        for (const CopyPaths& copy : kCopies) {
            std::filesystem::remove(HostPath(copy.layout));
            std::filesystem::remove(HostPath(copy.crc));
        }
        if (c.stored) StoreLayout();
        sb::Reset();
        sb::FailOpen("KIP1:");

        CLayoutManagerImplement manager;
        EXPECT_EQ(manager.Init(), c.result);
        const std::vector<LogLine> driver = LinesStartingWith("Failed creating KernelIOProxy");
        ASSERT_EQ(driver.size(), 1u);
        EXPECT_EQ(driver[0].category, "Driver");
        EXPECT_EQ(driver[0].level, 0);
        // The fixed tables, the stored data and the files are all there.
        const CXmlLayoutHardware& hw = manager.GetLayout().m_HardwareLayout;
        EXPECT_EQ(hw.m_Instrument.m_Parts.GetCount(), 3);
        EXPECT_EQ(hw.m_Communication.m_ModemTypes.GetCount(), 12);
        EXPECT_EQ(hw.m_Instrument.m_ProductNumber.GetValue(), c.stored ? "PN1" : "");
        for (const CopyPaths& copy : kCopies) EXPECT_TRUE(CopyIsConsistent(copy)) << copy.folder;
        sb::ClearFaults("KIP1:");
    }
}

TEST_F(LayoutInitTest, AFolderThatCannotBeMadeStopsTheStartOnlyOnTheFlash) {
    struct Case {
        const char* blocker;  // a file where a folder is needed
        LONG result;
        const char* initText;      // Init's own line (level 4); NULL: none
        const char* createText;    // CreatePath's line (level 0)
    };
    const Case cases[] = {
        {"S-Flash", -12, "Failed to create storage directory S-Flash", "Failed to create storage directory S-Flash"},
        {"S8F", -12, "Failed to create storage backup directory S8F\\LayoutBackup",
         "Failed to create storage directory S8F"},
        // The card copy is not needed: its folder's own failure is silent, a parent's is logged.
        {"SD Card\\Backups", 0, nullptr, "Failed to create storage directory SD Card\\Backups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocker);
        platform::ScopedDeviceFolder folder("kelp-layoutinit-dirs");
        StoreLayout();
        std::filesystem::remove_all(HostPath(c.blocker));
        WriteBytes(c.blocker, BytesOf("a file"));
        sb::Reset();

        CLayoutManagerImplement manager;
        EXPECT_EQ(manager.Init(), c.result);
        std::vector<std::string> lines;
        for (const LogLine& l : LogLines())
            lines.push_back(std::to_string(l.level) + "|" + l.method + "|" + l.category + "|" + l.text);
        std::vector<std::string> expected = {std::string("0|CreatePath(CString)|File|") + c.createText};
        if (c.initText != nullptr) expected.push_back(std::string("4|Init()|File|") + c.initText);
        EXPECT_EQ(lines, expected);

        if (c.result == -12) {
            // Stopped before anything was built; the start counts as done.
            EXPECT_EQ(manager.GetLayout().m_HardwareLayout.m_Instrument.m_Parts.GetCount(), 0);
            EXPECT_EQ(manager.Init(), -9);
        } else {
            EXPECT_EQ(manager.GetLayout().GetID(), m_storedId.c_str());
            EXPECT_TRUE(CopyIsConsistent(kCopies[0]));
            EXPECT_FALSE(FileExists(kCopies[2].layout));
        }
    }
}

TEST_F(LayoutInitTest, TheLayoutIdIsTheStoredOneOrMadeAtTheStart) {
    {
        CLayoutManagerImplement manager;
        ASSERT_EQ(manager.Init(), -300);
        // Made while the instrument texts were still empty.
        const std::string id = manager.GetLayout().GetID().GetString();
        EXPECT_EQ(id.rfind("--", 0), 0u) << id;
        EXPECT_EQ(id.substr(2), manager.GetLayout().GetTime().FormatISO8601(FALSE).GetString());
    }
    StoreLayout();
    // After a client's layout: product number, serial number and the time of that call.
    ASSERT_EQ(m_storedId.rfind("PN1-77-", 0), 0u) << m_storedId;
    ASSERT_EQ(m_storedId.size(), std::string("PN1-77-2024-01-01T00:00:00Z").size()) << m_storedId;
    CLayoutManagerImplement manager;
    EXPECT_EQ(manager.Init(), 0);
    EXPECT_EQ(manager.GetLayout().GetID(), m_storedId.c_str());
}

}  // namespace layout_init_test
