// The error-log viewer as a screen: the current log of the SD card from the driver's block, newest
// first, the tabs with their counts and filters, the detail lines following the row keys, the RAM
// copy when the SD card's file is gone, and the file chooser over "SD Card\Logs".
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/ErrorLog.h"
#include "gui/screens/ErrorLogPnl.h"
#include "gui/screens/SelectListDlg.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace errorlogpnl_test {

// The level is also the last digit of the seconds, the module and the method, so a row shows which
// line it came from: level 4 gives 05:06:04, mod4 and Method4(). It must be a single digit, or the
// time would grow past its 24 characters.
std::string Line(int level, const std::string& message) {
    return "2026-03-04T05:06:0" + std::to_string(level) + ".089Z\t00" + std::to_string(level) +
           "\t12\t3456\tmod" + std::to_string(level) + "\tCClass\tMethod" + std::to_string(level) +
           "()\tCategory\t" + message + "\r\n";
}

std::vector<std::string> TabNames(const CShellTabCtrl& tabs) {
    std::vector<std::string> names;
    for (int i = 0; i < tabs.GetItemCount(); ++i) names.push_back(tabs.GetItemText(i).GetString());
    return names;
}

// Column 1 holds the message; column 0 holds the time.
std::vector<std::string> Messages(const CShellListView& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.GetItemCount(); ++i) texts.push_back(list.GetItemText(i, 1).GetString());
    return texts;
}

// The panel is declared after the workers and the screen whose addresses it is given, so it is
// destroyed before them. The device folder is declared first and therefore outlives them all.
class ErrorLogPnlTest : public ::testing::Test {
protected:
    // Leaves the panel created but not activated, so that a test can write its files before Show
    // starts the load.
    void SetUp() override {
        m_workers.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        m_panel.SetStrips(&m_screen.navigation, &m_screen.status);
        m_panel.SetCallWorkers(&m_workers);
        ASSERT_TRUE(m_panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                                   "Error Log", &m_screen.top));
    }
    // The window goes first, while the workers it was given are still running.
    void TearDown() override {
        m_panel.DestroyWindow();
        m_workers.Stop();
    }
    void Write(const CString& devicePath, const std::string& bytes) {
        const std::string host = platform::DevicePathToHost(devicePath);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host, std::ios::binary) << bytes;
    }
    // Activating starts the load on a worker, so the list may be read only after Settle has seen
    // the answer handled. A failed ASSERT here returns from this helper alone; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void Show() {
        m_panel.Activate(TRUE, nullptr);
        ASSERT_TRUE(screentest::Settle(m_workers));
        ASSERT_TRUE(m_panel.IsLoaded());
    }

    platform::ScopedDeviceFolder m_folder{"kelp-errorlogpnl"};
    CScreenCallWorkers m_workers;
    shelltest::TestScreen m_screen;
    CErrorLogPnl m_panel;
};

TEST_F(ErrorLogPnlTest, NewestFirstWithTabsPerSeverityAndDetailsOnTheRowKeys) {
    // Levels 3 and 0 are not listed, so four of the six lines remain.
    Write(platform::simboard::ErrorLogDevicePath(),
          Line(1, "w1") + Line(2, "i1") + Line(4, "e1") + Line(3, "debug") + Line(0, "deep") + Line(2, "i2"));
    ASSERT_NO_FATAL_FAILURE(Show());
    EXPECT_EQ(TabNames(m_panel.m_tabs), (std::vector<std::string>{"All(4)", "Error(1)", "Warning(1)", "Info(2)"}));
    // Newest first means the file's order reversed, not a sort by time: i2 at 05:06:02 stands
    // above e1 at 05:06:04 because it was written later.
    EXPECT_EQ(Messages(m_panel.m_list), (std::vector<std::string>{"i2", "e1", "i1", "w1"}));
    EXPECT_EQ(m_panel.m_list.GetItemText(0, 0), CString("05:06:02"));
    EXPECT_EQ(m_panel.m_list.GetItemImage(1), 5);  // error
    EXPECT_EQ(m_panel.m_messageLine.GetText(), CString("Message: i2"));
    // Row 0 is selected after a load, so one Down reaches e1, the line of level 4.
    QTest::keyClick(&m_panel, Qt::Key_Down);
    EXPECT_EQ(m_panel.m_moduleLine.GetText(), CString("Module:   mod4"));
    EXPECT_EQ(m_panel.m_methodLine.GetText(), CString("Method:   Method4()"));
    QTest::keyClick(&m_panel, Qt::Key_Right);
    EXPECT_EQ(Messages(m_panel.m_list), std::vector<std::string>{"e1"});
    QTest::keyClick(&m_panel, Qt::Key_Right);
    EXPECT_EQ(Messages(m_panel.m_list), std::vector<std::string>{"w1"});
    QTest::keyClick(&m_panel, Qt::Key_Right);
    EXPECT_EQ(Messages(m_panel.m_list), (std::vector<std::string>{"i2", "i1"}));
    QTest::keyClick(&m_panel, Qt::Key_Right);  // no fifth tab
    // The tabs do not wrap: Right on the last one, index 3, stays there.
    EXPECT_EQ(m_panel.GetCurrentTab(), 3);
    // Hidden: the entries go.
    m_panel.Activate(FALSE, nullptr);
    EXPECT_EQ(m_panel.GetEntryCount(), 0);
}

TEST_F(ErrorLogPnlTest, TheRamCopyWhenTheCardsFileIsGoneAndANoteWhenBothAre) {
    Write(platform::simboard::ErrorLogRamDevicePath(), Line(4, "from ram"));
    ASSERT_NO_FATAL_FAILURE(Show());
    // The note comes on top, above the lines of the file that was read instead.
    EXPECT_EQ(Messages(m_panel.m_list),
              (std::vector<std::string>{"Failed to load from SD Card, Using RAM file", "from ram"}));
    EXPECT_EQ(m_panel.GetLoadedPath(), platform::simboard::ErrorLogRamDevicePath());
    std::filesystem::remove(platform::DevicePathToHost(platform::simboard::ErrorLogRamDevicePath()));
    // Hiding drops the entries and showing loads again, which is how the panel notices that the
    // RAM file is gone too.
    m_panel.Activate(FALSE, nullptr);
    ASSERT_NO_FATAL_FAILURE(Show());
    EXPECT_EQ(Messages(m_panel.m_list), std::vector<std::string>{"Failed to load file, check SD Card"});
    // A note of level 0 is listed, although lines of that level in a file are left out.
    EXPECT_EQ(m_panel.m_list.GetItemImage(0), 8);  // level 0
    // Under "Error" the note is not listed.
    QTest::keyClick(&m_panel, Qt::Key_Right);
    EXPECT_EQ(m_panel.m_list.GetItemCount(), 0);
}

TEST_F(ErrorLogPnlTest, TheChooserOffersTheErrorLogsOfTheLogsFolder) {
    // No log has been written, yet the panel counts as loaded: a load that finds neither file
    // still ends, with a note.
    ASSERT_NO_FATAL_FAILURE(Show());
    // No "Logs" folder at all.
    std::filesystem::remove_all(platform::DevicePathToHost("\\SD Card\\Logs"));
    QTest::keyClick(&m_panel, Qt::Key_Return);
    EXPECT_EQ(Messages(m_panel.m_list), std::vector<std::string>{"No files found, check SD Card"});
    // The chooser's note replaces the entries and is counted as an info.
    EXPECT_EQ(TabNames(m_panel.m_tabs), (std::vector<std::string>{"All(1)", "Error(0)", "Warning(0)", "Info(1)"}));
    // Files, but no error log.
    Write("\\SD Card\\Logs\\Other.txt", Line(1, "other"));
    QTest::keyClick(&m_panel, Qt::Key_Return);
    EXPECT_EQ(Messages(m_panel.m_list), std::vector<std::string>{"No logs on SD Card"});
    // Two error logs and a folder named like one: the dialog offers the two; the second is loaded.
    Write("\\SD Card\\Logs\\Error Log A.txt", Line(2, "from A"));
    Write("\\SD Card\\Logs\\Error Log B.txt", Line(4, "from B"));
    // Its name passes as an error log, so only its being a folder can keep it out of the list.
    std::filesystem::create_directories(platform::DevicePathToHost("\\SD Card\\Logs\\Error Log C.txt"));
    std::vector<CString> offered;
    QTimer driver;
    // The dialog runs its own event loop inside the key click below, which does not return until
    // the dialog closes. The timer fires within that loop and presses the keys from there. It may
    // fire more than once, so the offered names are cleared before they are gathered.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<CSelectLogFileDlg*>(w);
            if (dlg == nullptr || !dlg->IsModalRunning()) continue;
            offered.clear();
            for (int i = 0; i < dlg->GetItemCount(); ++i) offered.push_back(dlg->GetItemText(i));
            QTest::keyClick(dlg, Qt::Key_Down);
            QTest::keyClick(dlg, Qt::Key_Return);
        }
    });
    driver.start(5);
    QTest::keyClick(&m_panel, Qt::Key_Return);
    driver.stop();
    // The order in which a folder lists its files is not fixed, so the names are sorted before
    // comparing.
    std::sort(offered.begin(), offered.end(), [](const CString& a, const CString& b) { return a.str() < b.str(); });
    ASSERT_EQ(offered, (std::vector<CString>{"Error Log A.txt", "Error Log B.txt"}));
    ASSERT_TRUE(screentest::Settle(m_workers));
    EXPECT_EQ(m_panel.m_list.GetItemCount(), 1);
    // Either file may have been the second one offered, so only the 22 characters common to both
    // paths are compared. Each holds one line, hence the single row.
    EXPECT_EQ(m_panel.GetLoadedPath().Left(22), CString("SD Card\\Logs\\Error Log"));
    // A chosen file that vanished before its load, and a path outside the logs: the note.
    EXPECT_TRUE(m_panel.LoadErrorLog("SD Card\\Logs\\Error Log gone.txt"));
    // TRUE from LoadErrorLog does not mean that the file was read; the failure shows only once the
    // worker's answer has been handled.
    ASSERT_TRUE(screentest::Settle(m_workers));
    EXPECT_EQ(Messages(m_panel.m_list), std::vector<std::string>{"Failed to load file, check SD Card"});
    // The file exists and holds a valid error line, so only its place outside the logs folder can
    // keep "outside" from being listed.
    Write("\\Temp\\Error Log X.txt", Line(4, "outside"));
    EXPECT_TRUE(m_panel.LoadErrorLog("\\Temp\\Error Log X.txt"));
    ASSERT_TRUE(screentest::Settle(m_workers));
    EXPECT_EQ(Messages(m_panel.m_list), std::vector<std::string>{"Failed to load file, check SD Card"});
}

}  // namespace errorlogpnl_test
