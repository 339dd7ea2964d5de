// The tabbed status screen base, through a small screen of three tabs: the layout, the keys that
// change the tab and move the row selection within its bounds, the list emptied before each fill
// and its column widths, a touched tab, and the rows drawn whole and plain.
#include <gtest/gtest.h>

#include <QTest>

#include "gui/screens/TabbedStatusPnl.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace tabbedstatus_test {

constexpr UINT kTemplate = 901;
const bool g_registered = (gui::RegisterTabbedStatusTemplate(kTemplate), true);

// Tab 0: twenty rows, more than a page; tab 1: two rows with texts from outside; tab 2: none.
class SampleStatusPnl : public CTabbedStatusPnl {
public:
    explicit SampleStatusPnl(const Options& options) : CTabbedStatusPnl(options) {}
    int fills[3] = {};

    BOOL Activate(BOOL bShow, CBasePnl* pParent) override {
        CTabbedStatusPnl::Activate(bShow, pParent);
        if (bShow) {
            m_titleText.SetText("Sample Status");
            m_subtitleText.SetText("Kelpstream Platform");
            SelectTab(0);
        }
        return TRUE;
    }

protected:
    void OnInitPanel() override {
        CTabbedStatusPnl::OnInitPanel();
        for (const char* tab : {"Platform", "Names", "Empty"}) m_tabs.InsertItem(-1, tab);
    }
    void OnFillTab(int tab) override {
        ++fills[tab];
        if (tab == 0) {
            for (int i = 0; i < 20; ++i) {
                CString name, value;
                name.Format("Counter %d", i);
                value.Format("%d kB", i * 100);
                AddRow(name, value);
            }
        } else if (tab == 1) {
            AddRow("Descr\tof\nsensor", "<b>bold</b>");
            AddRow("Unit", "");
        }
    }
};

struct Fixture {
    shelltest::TestScreen screen;
    SampleStatusPnl panel;
    explicit Fixture(const CTabbedStatusPnl::Options& options) : panel(options) {
        screen.Open(panel, "Sample", kTemplate);
        panel.Activate(TRUE, nullptr);
    }
    void Key(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(&panel, key);
    }
};

TEST(TabbedStatusPnl, KeysChangeTheTabAndMoveTheRowSelectionWithinTheirBounds) {
    Fixture f(CTabbedStatusPnl::Options{"Name", "Value", 150, 0, TRUE, TRUE});
    CShellListView& list = f.panel.m_list;
    // Layout: the list fills the tab control's page, the tabs above it, the titles beside the icon.
    EXPECT_EQ(f.panel.size(), QSize(320, 196));
    EXPECT_EQ(list.geometry(), f.panel.m_tabs.GetDisplayRect().translated(f.panel.m_tabs.pos()));
    EXPECT_EQ(f.panel.m_icon.geometry(), QRect(4, 2, 32, 32));
    EXPECT_TRUE(list.IsFullRowSelect());
    EXPECT_EQ(list.GetColumnHeading(0), "Name");
    EXPECT_EQ(list.GetColumnHeading(1), "Value");

    ASSERT_EQ(f.panel.GetCurrentTab(), 0);
    ASSERT_EQ(list.GetItemCount(), 20);
    EXPECT_EQ(list.GetItemText(3, 0), "Counter 3");
    EXPECT_EQ(list.GetItemText(3, 1), "300 kB");
    EXPECT_EQ(list.GetColumnWidth(0), 150);
    EXPECT_EQ(list.GetColumnWidth(1), list.ClientWidth() - 150);
    EXPECT_LT(list.ClientWidth(), list.width());  // the scroll bar takes its strip

    // No selection: up does nothing, down selects row 0.
    f.Key(Qt::Key_Up);
    EXPECT_EQ(list.GetSelectedItem(), -1);
    f.Key(Qt::Key_Down);
    EXPECT_EQ(list.GetSelectedItem(), 0);
    EXPECT_EQ(list.GetSelectionMark(), 0);
    // Down to the last row, which stays selected and in view; left on the first tab does nothing.
    f.Key(Qt::Key_Down, 25);
    EXPECT_EQ(list.GetSelectedItem(), 19);
    EXPECT_EQ(list.GetSelectionMark(), 19);
    EXPECT_EQ(list.GetTopIndex(), 20 - list.GetCountPerPage());
    f.Key(Qt::Key_Up);
    EXPECT_EQ(list.GetSelectedItem(), 18);
    EXPECT_FALSE(list.IsItemSelected(19));
    f.Key(Qt::Key_Left);
    EXPECT_EQ(f.panel.GetCurrentTab(), 0);
    EXPECT_EQ(f.panel.fills[0], 1);

    QImage picture = shelltest::ExpectTextsShownWhole(f.screen.top);
    const QPoint selected = list.RowRect(18).center() + list.mapTo(&f.screen.top, QPoint(0, 0));
    EXPECT_EQ(picture.pixelColor(selected.x(), list.RowRect(18).top() + 1 + list.mapTo(&f.screen.top, QPoint(0, 0)).y()),
              ColorFromRef(GetSysColor(COLOR_HIGHLIGHT)));
    if (const char* dir = std::getenv("KELP_TEST_PNG_DIR")) picture.save(QString(dir) + "/tabbed-status.png");

    // Right: the next tab, filled from an empty list, no selection, the widths set again.
    f.Key(Qt::Key_Right);
    EXPECT_EQ(f.panel.GetCurrentTab(), 1);
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetSelectedItem(), -1);
    EXPECT_EQ(list.GetColumnWidth(1), list.width() - 150);
    EXPECT_EQ(list.ShownText(0, 0), QStringLiteral("Descr of sensor"));
    EXPECT_EQ(list.ShownText(0, 1), QStringLiteral("<b>bold</b>"));
    picture = shelltest::ExpectTextsShownWhole(f.screen.top);

    // The empty tab, then right on the last tab does nothing; down finds no row.
    f.Key(Qt::Key_Right, 2);
    EXPECT_EQ(f.panel.GetCurrentTab(), 2);
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(f.panel.fills[2], 1);
    f.Key(Qt::Key_Down);
    EXPECT_EQ(list.GetSelectedItem(), -1);

    // A touched tab is filled.
    QTest::mouseClick(&f.panel.m_tabs, Qt::LeftButton, {}, f.panel.m_tabs.TabRect(0).center());
    EXPECT_EQ(f.panel.GetCurrentTab(), 0);
    EXPECT_EQ(f.panel.fills[0], 2);
    EXPECT_EQ(list.GetItemCount(), 20);
}

TEST(TabbedStatusPnl, WidthsSetOnceAndATouchedTabLeftUnfilledWhenTheScreenSaysSo) {
    Fixture f(CTabbedStatusPnl::Options{"Name", "Value", 170, 20, FALSE, FALSE});
    CShellListView& list = f.panel.m_list;
    ASSERT_EQ(list.GetItemCount(), 20);
    // Set when the panel was made, with no rows and no scroll bar, 20 pixels kept free.
    EXPECT_EQ(list.GetColumnWidth(0), 170);
    EXPECT_EQ(list.GetColumnWidth(1), list.width() - 190);

    QTest::mouseClick(&f.panel.m_tabs, Qt::LeftButton, {}, f.panel.m_tabs.TabRect(1).center());
    EXPECT_EQ(f.panel.GetCurrentTab(), 1);
    EXPECT_EQ(f.panel.fills[1], 0);
    EXPECT_EQ(list.GetItemCount(), 20);
    // The next key starts from the touched tab.
    f.Key(Qt::Key_Right);
    EXPECT_EQ(f.panel.GetCurrentTab(), 2);
    EXPECT_EQ(list.GetItemCount(), 0);
}

}  // namespace tabbedstatus_test
