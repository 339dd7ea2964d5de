// The home screen's texts at 320x240 with the strips: every status line each item can show, with
// the longest numbers, each item selected in turn, is shown whole in its place (nothing cut off at
// an edge), and the screen is written as a PNG to $KELP_TEST_PICTURES when that is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>

#include "common/RecorderObjects.h"
#include "gui/screens/HomeStatus.h"
#include "gui/screens/MainMenuPnl.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace homescreentexts_test {

// What the four live items show at once; the forms of each line are spread over the rows so that
// every one is shown at least once, the widest with the others at their widest.
struct Lines {
    HomeStatusLine recorder;
    HomeStatusLine dataViewer;
    HomeStatusLine system;
    HomeStatusLine storage;
    float volts;
};

// The recorder's line for groups in the given states (0 running); no states: the status could not
// be read.
HomeStatusLine Recorder(std::initializer_list<LONG> states) {
    if (states.size() == 0) return RecorderStatusLine(nullptr);
    CRecorderStatus status;
    for (LONG state : states) {
        auto* group = new CRecorderGroupStatus();
        group->SetState(state);
        status.Add(group);
    }
    return RecorderStatusLine(&status);
}

void Show(CMainMenuPnl& menu, CBaseListItemPnl* item, const HomeStatusLine& line) {
    item->SetSubIcon(line.icon == kNoStatusIcon ? nullptr : menu.GetSecondaryIcon(line.icon), FALSE);
    item->SetSubIconText(line.iconText, FALSE);
    item->SetSubText(line.line, FALSE);
    item->RedrawNow();
}

TEST(HomeScreenTextsTest, EveryTextOfTheHomeScreenAndItsStripsIsShownWhole) {
    shelltest::TestScreen screen;
    CMainMenuPnl menu;
    menu.SetStrips(&screen.navigation, &screen.status);
    ASSERT_TRUE(menu.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, &screen.top));
    menu.Activate(TRUE, nullptr);
    screen.navigation.SetClock(TRUE, TRUE, TRUE);
    ASSERT_NE(menu.m_pRecorderItem, nullptr);
    ASSERT_EQ(screen.status.m_cancelText.GetText(), CString("Display Off"));

    const Lines rows[] = {
        {Recorder({}), DataViewerStatusLine(FALSE, 0), SystemStatusLine(0, 2147483647),
         StorageStatusLine(FALSE, FALSE, 0, 10000, FALSE), 28.8f},
        {Recorder({1, 2, 1}), DataViewerStatusLine(TRUE, 2147483647), SystemStatusLine(2147483647, 0),
         StorageStatusLine(TRUE, FALSE, 0, 10000, FALSE), 0.0f},
        {Recorder({0, 0, 0}), DataViewerStatusLine(TRUE, 0), SystemStatusLine(0, 0),
         StorageStatusLine(TRUE, TRUE, 0, 10000, FALSE), 12.5f},
        {Recorder({0, 1, 1}), DataViewerStatusLine(TRUE, 88888), SystemStatusLine(1, 0),
         StorageStatusLine(TRUE, TRUE, 5000, 10000, TRUE), 9.9f},
        {Recorder({0, 0, 1}), DataViewerStatusLine(TRUE, 1), SystemStatusLine(0, 1),
         StorageStatusLine(TRUE, TRUE, 2147483647, 10000, TRUE), 88.8f},
    };
    int row = 0;
    for (const Lines& lines : rows) {
        Show(menu, menu.m_pRecorderItem, lines.recorder);
        Show(menu, menu.m_pDataViewItem, lines.dataViewer);
        Show(menu, menu.m_pSystemStatusItem, lines.system);
        Show(menu, menu.m_pSDCardItem, lines.storage);
        screen.status.SetVoltage(lines.volts);
        for (int selected = 0; selected < menu.GetItemCount(); ++selected) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", item " << selected << " selected");
            menu.SelectItem(selected);
            QCoreApplication::processEvents();
            const QImage picture = shelltest::ExpectTextsShownWhole(screen.top);
            // The check saw the strips' texts and each item's texts.
            std::set<std::string> seen;
            for (const shelltest::ShownText& t : shelltest::ShownTexts(screen.top)) seen.insert(t.text.toStdString());
            for (const CString& text : {CString("Home"), CString("Display Off"), CString("Select Menu"),
                                        CString("Configuration"), CString("view configuration"),
                                        lines.dataViewer.line, lines.storage.line, lines.system.line,
                                        lines.recorder.line, screen.status.m_voltageText.GetText(),
                                        screen.navigation.m_lblDateTime.GetText()}) {
                EXPECT_EQ(seen.count(static_cast<const char*>(text)), 1u) << static_cast<const char*>(text);
            }
            if (!lines.dataViewer.iconText.IsEmpty()) {
                EXPECT_EQ(seen.count(static_cast<const char*>(lines.dataViewer.iconText)), 1u);
            }
            if (const char* dir = std::getenv("KELP_TEST_PICTURES"); dir != nullptr && selected == row)
                picture.save(QString("%1/home-texts-%2.png").arg(dir).arg(row), "PNG");
        }
        ++row;
    }
    menu.DestroyWindow();
}

}  // namespace homescreentexts_test
