// List panels: the scrolling menu's rows and selection, the selection grid, Enter opening an item's
// panel, the OK soft key following the selected item, and an item repainting only what changed,
// with what lies under the changed part (the main icon under the sub icon) whole again.
#include <gtest/gtest.h>

#include <QTest>

#include "gui/shell/ListPnl.h"
#include "gui/shell/Resources.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace listpnl_test {

struct MenuFixture {
    shelltest::TestScreen screen;
    CBaseMenuPnl menu;
    explicit MenuFixture(int items) {
        screen.Open(menu, "Menu");
        menu.LoadSecondaryIcons(18, gui::IDB_ITEM_STATUS, 24, RGB(0, 0, 0));
        for (int i = 0; i < items; ++i) {
            CString text;
            text.Format("Item %d", i);
            menu.AddItem(nullptr, nullptr, text, "line", nullptr, "Open");
        }
        menu.Activate(TRUE, nullptr);
    }
    // The indexes of the rows shown, each checked at its row's place.
    std::vector<int> VisibleRows() {
        std::vector<int> shown;
        for (int i = 0; i < menu.GetItemCount(); ++i) {
            CBaseListItemPnl* item = menu.GetItem(i);
            if (!item->isVisibleTo(&menu)) continue;
            EXPECT_EQ(item->geometry(), QRect(2, (i - menu.GetFirstVisible()) * 38 + 4, 316, 38)) << i;
            shown.push_back(i);
        }
        return shown;
    }
};

TEST(ListPnl, MenuScrollsToKeepTheSelectionAmongItsFiveVisibleRows) {
    MenuFixture f(8);
    EXPECT_EQ(f.VisibleRows(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(f.menu.GetSelectedItem(), nullptr);

    EXPECT_TRUE(f.menu.SelectItem(7));
    EXPECT_EQ(f.menu.GetFirstVisible(), 3);
    EXPECT_EQ(f.VisibleRows(), (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_TRUE(f.menu.GetItem(7)->IsSelected());

    EXPECT_TRUE(f.menu.SelectItem(1));
    EXPECT_EQ(f.menu.GetFirstVisible(), 1);
    EXPECT_EQ(f.VisibleRows(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(f.menu.GetItem(7)->IsSelected());
    EXPECT_TRUE(f.menu.GetItem(1)->IsSelected());

    EXPECT_FALSE(f.menu.SelectItem(8));
    EXPECT_FALSE(f.menu.SelectItem(-1));
    EXPECT_EQ(f.menu.GetSelectedIndex(), 1);

    // An item added while the list is scrolled goes to its row counted from the first visible one.
    f.menu.RemoveAllItems();
    EXPECT_EQ(f.menu.GetFirstVisible(), 0);
    EXPECT_EQ(f.menu.GetItemCount(), 0);
    for (int i = 0; i < 4; ++i) f.menu.AddItem(nullptr, nullptr, "x", "", nullptr, "Open");
    f.menu.SetFirstVisible(2);
    CMenuItemPnl* fifth = f.menu.AddItem(nullptr, nullptr, "fifth", "", nullptr, "Open");
    EXPECT_EQ(fifth->geometry(), QRect(2, 80, 316, 38));
    EXPECT_TRUE(fifth->isVisibleTo(&f.menu));
}

TEST(ListPnl, HeldDownKeyWalksTheMenuAndTheEndsStayPut) {
    shelltest::ManualClockScope clock;
    MenuFixture f(8);
    f.menu.SelectItem(0);
    QTest::keyClick(&f.menu, Qt::Key_Up);
    EXPECT_EQ(f.menu.GetSelectedIndex(), 0);

    QTest::keyPress(&f.menu, Qt::Key_Down);
    EXPECT_EQ(f.menu.GetSelectedIndex(), 1);
    clock.Advance(500);
    EXPECT_EQ(f.menu.GetSelectedIndex(), 2);
    clock.Advance(300 * 5);  // 5 more steps: 7, the last
    EXPECT_EQ(f.menu.GetSelectedIndex(), 7);
    EXPECT_EQ(f.menu.GetFirstVisible(), 3);
    clock.Advance(900);  // held at the end: nothing moves
    EXPECT_EQ(f.menu.GetSelectedIndex(), 7);
    QTest::keyRelease(&f.menu, Qt::Key_Down);
    EXPECT_FALSE(f.menu.IsRepeating());
}

TEST(ListPnl, SelectionSetsTheOkSoftKeyAndEnterOpensTheTargetPanel) {
    MenuFixture f(0);
    CBasePnl target;
    target.Create(0, 0, 320, 196, 502, &f.menu, nullptr, "Target");
    f.menu.AddItem(nullptr, nullptr, "With target", "", &target, "Open");
    f.menu.AddItem(nullptr, nullptr, "Quiet", "", nullptr, "");

    // Enter without a selection does nothing.
    QTest::keyClick(&f.menu, Qt::Key_Return);
    EXPECT_EQ(f.menu.GetShownChild(), nullptr);
    EXPECT_FALSE(target.isVisible());

    f.menu.SelectItem(0);
    EXPECT_TRUE(f.screen.status.m_okText.isVisibleTo(&f.screen.status));
    EXPECT_EQ(f.screen.status.m_okText.GetText(), "Open");
    f.menu.SelectItem(1);  // an empty action text hides the OK key
    EXPECT_FALSE(f.screen.status.m_okText.isVisibleTo(&f.screen.status));
    EXPECT_FALSE(f.screen.status.m_okIcon.isVisibleTo(&f.screen.status));
    EXPECT_EQ(f.screen.status.m_okText.GetText(), "");

    QTest::keyClick(&f.menu, Qt::Key_Return);  // no target
    EXPECT_EQ(f.menu.GetShownChild(), nullptr);

    f.menu.SelectItem(0);
    QTest::keyClick(&f.menu, Qt::Key_Return);
    EXPECT_EQ(f.menu.GetShownChild(), &target);
    EXPECT_TRUE(target.isVisible());
    EXPECT_EQ(f.screen.navigation.m_title.GetText(), "Target");
    EXPECT_EQ(f.screen.status.m_cancelText.GetText(), "Back");
    EXPECT_FALSE(f.screen.status.m_okText.isVisibleTo(&f.screen.status));

    QTest::keyClick(&target, Qt::Key_Escape);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return f.menu.GetShownChild() == nullptr; }));
    EXPECT_FALSE(target.isVisible());
    EXPECT_EQ(f.screen.navigation.m_title.GetText(), "Menu");
}

// A selection grid in the content area with the home screen's item icons.
struct GridFixture {
    shelltest::TestScreen screen;
    CSelectMenuPnl grid;
    GridFixture() {
        grid.SetStrips(&screen.navigation, &screen.status);
        EXPECT_TRUE(grid.Create(142, &screen.top));
        grid.MoveWindow(0, gui::kContentTop, 320, gui::kContentHeight);
        EXPECT_TRUE(grid.LoadPrimaryIcons(6, gui::IDB_HOME_ITEMS, 48, RGB(0, 0, 0)));
    }
};

TEST(ListPnl, SelectionGridHoldsSixCellsInThreeColumns) {
    GridFixture f;
    CSelectMenuPnl& grid = f.grid;
    EXPECT_FALSE(grid.LoadPrimaryIcons(6, gui::IDB_HOME_ITEMS, 48, RGB(0, 0, 0)));  // once per list
    EXPECT_FALSE(grid.LoadSecondaryIcons(19, gui::IDB_ITEM_STATUS, 24, RGB(0, 0, 0)));  // only 18 exist
    EXPECT_EQ(grid.GetSecondaryIconCount(), 0);
    EXPECT_EQ(grid.GetSecondaryIcon(0), nullptr);
    EXPECT_EQ(grid.GetPrimaryIcon(6), nullptr);

    const QRect cells[] = {{2, 8, 104, 86},   {108, 8, 104, 86},   {214, 8, 104, 86},
                           {2, 102, 104, 86}, {108, 102, 104, 86}, {214, 102, 104, 86}};
    for (int i = 0; i < 6; ++i) {
        CSelectMenuItemPnl* item = grid.AddItem(grid.GetPrimaryIcon(i), nullptr, "Cell", "", nullptr);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->geometry(), cells[i]);
        EXPECT_EQ(item->GetActionText(), "Select Menu");
    }
    EXPECT_EQ(grid.AddItem(nullptr, nullptr, "Seventh", "", nullptr), nullptr);
    EXPECT_EQ(grid.GetItemCount(), 6);
    grid.Activate(TRUE, nullptr);
    grid.SelectItem(4);
    EXPECT_EQ(f.screen.status.m_okText.GetText(), "Select Menu");
    // No default for the arrows on the grid.
    QTest::keyClick(&grid, Qt::Key_Right);
    EXPECT_EQ(grid.GetSelectedIndex(), 4);
}

TEST(ListPnl, ChangingTheSubTextRepaintsOnlyTheTextAreaInTheBackgroundColour) {
    MenuFixture f(2);
    CBaseListItemPnl* item = f.menu.GetItem(1);
    item->SetMainIcon(f.menu.GetSecondaryIcon(14));
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return !item->HasPendingRedraw(); }));
    const QImage before = shelltest::Snapshot(*item);

    item->SetSubText("a new status line", TRUE);
    EXPECT_FALSE(item->HasPendingRedraw());
    const QRect texts = item->m_lblMainText.geometry() | item->m_lblSubText.geometry();
    EXPECT_EQ(item->GetLastPaintedRect(), texts);
    EXPECT_EQ(item->m_lblSubText.GetText(), "a new status line");

    const QImage after = shelltest::Snapshot(*item);
    const QRgb background = ColorFromRef(GetSysColor(COLOR_BTNFACE)).rgb();
    EXPECT_EQ(after.pixel(texts.right() - 2, texts.bottom() - 1), background);  // past the end of the text
    // The icon's area was left as it was.
    const QRect icon = item->m_lblMainIcon.geometry();
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
    }

    // The selected item is painted over the selected-row picture with the line in the selected text colour.
    f.menu.SelectItem(1);
    const QImage selected = shelltest::Snapshot(*item);
    const QImage picture = gui::LoadBitmapResource(gui::IDB_MENU_BACKGROUND).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(selected.pixel(312, 36), picture.pixel(312, 36));
    EXPECT_EQ(selected.pixel(100, 34), ColorFromRef(GetSysColor(COLOR_HIGHLIGHTTEXT)).rgb());
    EXPECT_EQ(shelltest::Snapshot(*f.menu.GetItem(0)).pixel(100, 34), ColorFromRef(GetSysColor(COLOR_WINDOWTEXT)).rgb());
}

TEST(ListPnl, GridCellRepaintedInPartsLooksAsWhenPaintedWhole) {
    GridFixture f;
    CSelectMenuPnl& grid = f.grid;
    ASSERT_TRUE(grid.LoadSecondaryIcons(18, gui::IDB_ITEM_STATUS, 24, RGB(0, 0, 0)));
    for (int i = 0; i < 2; ++i) grid.AddItem(grid.GetPrimaryIcon(1), nullptr, "Data Viewer", "line", nullptr);
    grid.Activate(TRUE, nullptr);
    grid.SelectItem(0);
    // The sub icon and a long count on it lie over the main icon; they come and go again, each
    // change repainting only the icons' area; then only the texts change. Selected and not.
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        CBaseListItemPnl* item = grid.GetItem(index);
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return !item->HasPendingRedraw(); }));
        item->SetSubIcon(grid.GetSecondaryIcon(9), FALSE);
        item->SetSubIconText("2147483647", FALSE);
        item->RedrawNow();
        EXPECT_EQ(item->GetLastPaintedRect(), item->m_lblSubIcon.geometry() | item->m_lblSubIconText.geometry());
        item->SetSubIcon(nullptr, FALSE);
        item->SetSubIconText("", FALSE);
        item->RedrawNow();
        item->SetSubText("another line", TRUE);
        const QImage inParts = shelltest::Snapshot(*item);
        item->SetSelected(item->IsSelected(), TRUE);  // painted whole
        const QImage whole = shelltest::Snapshot(*item);
        ASSERT_EQ(inParts.size(), whole.size());
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) differing += inParts.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace listpnl_test
