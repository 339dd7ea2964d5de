// The report list view and the tab control: rows with their columns, state images and item data,
// the selection drawn and kept in view, texts from outside shown plain and cut to their columns,
// and the tab control's notice on a touched tab only; each checked by widget state and pixels.
#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "gui/shell/ListView.h"
#include "gui/shell/Resources.h"
#include "gui/shell/TabCtrl.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace listview_test {

struct ListFixture {
    QWidget top;
    CShellListView* list = new CShellListView(&top);
    HICON images[4] = {};
    ListFixture() {
        top.resize(320, 196);
        list->setGeometry(4, 30, 312, 160);
        list->setObjectName("list");
        EXPECT_EQ(gui::ExtractIcons(gui::IDB_RECORDER_GROUP, 16, RGB(0, 255, 0), images, 4), 4);
        list->SetImageList(images, 4);
        EXPECT_EQ(list->InsertColumn(0, "Name", 120), 0);
        EXPECT_EQ(list->InsertColumn(1, "Value", 100), 1);
        top.show();
    }
    ~ListFixture() {
        for (HICON icon : images) DestroyIcon(icon);
    }
    void Fill(int rows) {
        for (int i = 0; i < rows; ++i) {
            CString name, value;
            name.Format("Row %d", i);
            value.Format("%d.5 m/s", i);
            const int item = list->InsertItem(list->GetItemCount(), name, i % 4);
            list->SetItemText(item, 1, value);
            list->SetItemData(item, 1000 + i);
        }
    }
    QColor PixelAt(const QImage& picture, QPoint inList) const { return picture.pixelColor(inList + list->pos()); }
};

TEST(ShellListView, RowsKeepTheirColumnsImagesAndDataAndTheSelectedRowIsDrawnAndKeptInView) {
    ListFixture f;
    f.list->SetFullRowSelect(TRUE);
    f.Fill(20);
    ASSERT_EQ(f.list->GetItemCount(), 20);
    EXPECT_EQ(f.list->GetItemText(7, 0), "Row 7");
    EXPECT_EQ(f.list->GetItemText(7, 1), "7.5 m/s");
    EXPECT_EQ(f.list->GetItemData(7), 1007u);
    EXPECT_EQ(f.list->GetItemImage(7), 3);
    EXPECT_EQ(f.list->GetItemData(20), 0u);
    EXPECT_FALSE(f.list->SetItemText(20, 0, "x"));
    EXPECT_FALSE(f.list->SetItemText(0, 2, "x"));

    // Rows beyond the page: the scroll bar takes its strip, and the value column the rest.
    const int perPage = f.list->GetCountPerPage();
    ASSERT_LT(perPage, 20);
    EXPECT_EQ(f.list->ClientWidth(), 312 - 10);
    EXPECT_TRUE(f.list->SetColumnWidth(1, f.list->ClientWidth() - 120));

    EXPECT_EQ(f.list->GetSelectedItem(), -1);
    EXPECT_EQ(f.list->GetSelectionMark(), -1);
    EXPECT_TRUE(f.list->SetItemSelected(15, TRUE));
    EXPECT_EQ(f.list->SetSelectionMark(15), -1);
    EXPECT_TRUE(f.list->EnsureVisible(15));
    EXPECT_EQ(f.list->GetTopIndex(), 15 - perPage + 1);
    EXPECT_EQ(f.list->GetSelectedItem(), 15);
    EXPECT_EQ(f.list->GetSelectionMark(), 15);

    QImage picture = shelltest::ExpectTextsShownWhole(f.top);
    // The whole row in the highlight colour, the others white; the texts in their colours.
    const QRect selected = f.list->RowRect(15);
    EXPECT_EQ(f.PixelAt(picture, QPoint(selected.right() - 2, selected.top() + 1)), ColorFromRef(GetSysColor(COLOR_HIGHLIGHT)));
    const QRect other = f.list->RowRect(14);
    EXPECT_EQ(f.PixelAt(picture, QPoint(other.right() - 2, other.top() + 1)), QColor(255, 255, 255));
    EXPECT_EQ(f.list->TextColor(15, 1), GetSysColor(COLOR_HIGHLIGHTTEXT));
    EXPECT_EQ(f.list->TextColor(14, 1), RGB(0, 0, 0));
    // The row's state image at its place, pixel for pixel where the image is opaque.
    const QImage image = f.images[14 % 4]->pixmap.toImage();
    const QRect place = f.list->ImageRect(14);
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (qAlpha(image.pixel(x, y)) != 255) continue;
            ++opaque;
            EXPECT_EQ(f.PixelAt(picture, place.topLeft() + QPoint(x, y)).rgb(), QColor(image.pixel(x, y)).rgb());
        }
    EXPECT_GT(opaque, 20);

    // Scrolling back up to row 2 shows it at the top; the header stays.
    EXPECT_TRUE(f.list->EnsureVisible(2));
    EXPECT_EQ(f.list->GetTopIndex(), 2);
    EXPECT_EQ(f.list->RowRect(2).top(), f.list->HeaderHeight());
    EXPECT_FALSE(f.list->EnsureVisible(20));
    EXPECT_FALSE(f.list->EnsureVisible(-1));
    picture = shelltest::ExpectTextsShownWhole(f.top);
    EXPECT_EQ(f.PixelAt(picture, QPoint(40, 2)), ColorFromRef(GetSysColor(COLOR_BTNFACE)));

    // Deleting rows moves the mark with its row; deleting everything clears it.
    EXPECT_TRUE(f.list->DeleteItem(0));
    EXPECT_EQ(f.list->GetSelectionMark(), 14);
    EXPECT_EQ(f.list->GetSelectedItem(), 14);
    EXPECT_EQ(f.list->GetItemData(14), 1015u);
    f.list->DeleteAllItems();
    EXPECT_EQ(f.list->GetItemCount(), 0);
    EXPECT_EQ(f.list->GetSelectionMark(), -1);
    EXPECT_EQ(f.list->GetTopIndex(), 0);
    EXPECT_EQ(f.list->ClientWidth(), 312);
}

TEST(ShellListView, TextsFromOutsideAreShownPlainAndCutToTheirColumn) {
    ListFixture f;
    f.Fill(2);
    const std::string longText(10240, 'W');
    struct Case {
        const char* what;
        CString text;
        QString shownStart;
        bool elided;
    } cases[] = {
        {"control characters", "a\tb\nc\x01<b>d</b>", QStringLiteral("a b c <b>d</b>"), false},
        {"markup", "<font color=red>x</font>", QStringLiteral("<font color=red>x</font>"), true},
        {"10 KB", longText.c_str(), QStringLiteral("WWW"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(f.list->SetItemText(1, 1, c.text));
        const QString shown = f.list->ShownText(1, 1);
        EXPECT_TRUE(shown.startsWith(c.shownStart.left(3))) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.elided) << shown.toStdString();
        if (!c.elided) {
            EXPECT_EQ(shown, c.shownStart);
        }
        EXPECT_LE(QFontMetrics(f.list->GetFont()).horizontalAdvance(shown), f.list->TextRect(1, 1).width());
    }
    // Without full-row selection only the first column is marked.
    f.list->SetItemText(1, 1, "ok");
    f.list->SetItemSelected(1, TRUE);
    EXPECT_EQ(f.list->TextColor(1, 0), GetSysColor(COLOR_HIGHLIGHTTEXT));
    EXPECT_EQ(f.list->TextColor(1, 1), RGB(0, 0, 0));
    const QImage picture = shelltest::ExpectTextsShownWhole(f.top);
    const QRect row = f.list->RowRect(1);
    EXPECT_EQ(f.PixelAt(picture, QPoint(row.left() + 119, row.top() + 1)), ColorFromRef(GetSysColor(COLOR_HIGHLIGHT)));
    EXPECT_EQ(f.PixelAt(picture, QPoint(row.left() + 200, row.top() + 1)), QColor(255, 255, 255));
}

TEST(ShellListView, ATouchedRowBecomesTheOnlySelectedRowAndTheMark) {
    ListFixture f;
    f.Fill(5);
    f.list->SetItemSelected(0, TRUE);
    f.list->SetSelectionMark(0);
    QTest::mouseClick(f.list, Qt::LeftButton, {}, f.list->RowRect(3).center());
    EXPECT_EQ(f.list->GetSelectedItem(), 3);
    EXPECT_FALSE(f.list->IsItemSelected(0));
    EXPECT_EQ(f.list->GetSelectionMark(), 3);
    // The header and the empty space below the rows change nothing.
    QTest::mouseClick(f.list, Qt::LeftButton, {}, QPoint(20, 3));
    QTest::mouseClick(f.list, Qt::LeftButton, {}, QPoint(20, 150));
    EXPECT_EQ(f.list->GetSelectionMark(), 3);
}

TEST(ShellTabCtrl, ATouchedTabGivesTheNoticeAChangeByTheProgramDoesNot) {
    QWidget top;
    top.resize(320, 196);
    auto* tabs = new CShellTabCtrl(&top);
    tabs->setObjectName("tabs");
    tabs->setGeometry(2, 38, 316, 156);
    int notices = 0;
    tabs->SetSelChangeNotice([&] { ++notices; });
    EXPECT_EQ(tabs->GetCurSel(), -1);
    for (const char* text : {"Attributes", "Parameters", "Version Info", "Service Info"}) tabs->InsertItem(-1, text);
    top.show();
    ASSERT_EQ(tabs->GetItemCount(), 4);
    EXPECT_EQ(tabs->GetItemText(2), "Version Info");
    EXPECT_EQ(tabs->GetCurSel(), 0);

    EXPECT_EQ(tabs->SetCurSel(2), 0);
    EXPECT_EQ(tabs->SetCurSel(4), -1);
    EXPECT_EQ(tabs->SetCurSel(-1), -1);
    EXPECT_EQ(tabs->GetCurSel(), 2);
    EXPECT_EQ(notices, 0);

    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(1).center());
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_EQ(notices, 1);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(1).center());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetDisplayRect().center());
    EXPECT_EQ(notices, 1);

    // The four tabs side by side, whole; the current one open into the page, the others closed.
    const QImage picture = shelltest::ExpectTextsShownWhole(top);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->ShownText(i), gui::ToQString(tabs->GetItemText(i)));
    const int pageTop = tabs->TabHeight() + tabs->y();
    const QRect current = tabs->TabRect(1).translated(tabs->pos());
    const QRect other = tabs->TabRect(3).translated(tabs->pos());
    EXPECT_EQ(picture.pixelColor(current.center().x(), pageTop), ColorFromRef(GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(picture.pixelColor(other.center().x(), pageTop), QColor(255, 255, 255));
    EXPECT_EQ(tabs->TabRect(1).top(), 0);
    EXPECT_GT(tabs->TabRect(3).top(), 0);
    EXPECT_TRUE(tabs->GetDisplayRect().top() > tabs->TabHeight());

    // Tabs that fit side by side need no arrows.
    EXPECT_FALSE(tabs->HasScrollArrows());
    EXPECT_TRUE(tabs->ScrollArrowRect(1).isEmpty());

    tabs->DeleteAllItems();
    EXPECT_EQ(tabs->GetCurSel(), -1);
    EXPECT_EQ(tabs->GetItemCount(), 0);
}

}  // namespace listview_test
