// The tab control's row when its tabs do not fit side by side: every tab keeps its whole text, the
// row scrolls by whole tabs behind two arrow buttons at its right end, a tab made current is
// brought into view, and the arrows are there only while the row overflows; checked by widget state
// and by the pixels of a grab.
#include <gtest/gtest.h>

#include <QTest>

#include <set>
#include <string>
#include <vector>

#include "gui/shell/TabCtrl.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace tabctrl_test {

// Twelve tabs, far more than a 316-pixel row holds, three of them differing only at their end.
const char* const kTwelve[] = {"Mandatory",         "Sleep Settings",         "Display Power Settings",
                               "Recording Group(0)", "Recording Group(1)",     "Recording Group(2)",
                               "SD Card Settings",  "System Memory Settings", "Power Settings",
                               "System Temperature Settings", "GPS Settings", "Debug Settings"};

struct TabFixture {
    QWidget top;
    CShellTabCtrl* tabs = new CShellTabCtrl(&top);
    int notices = 0;
    TabFixture() {
        top.resize(320, 196);
        tabs->setObjectName("tabs");
        // Where the tabbed screens place it.
        tabs->setGeometry(2, 36, 316, 158);
        tabs->SetSelChangeNotice([this] { ++notices; });
        for (const char* text : kTwelve) tabs->InsertItem(-1, text);
        top.show();
    }
    // The tabs drawn, in order.
    std::vector<int> Shown() const {
        std::vector<int> shown;
        for (int i = 0; i < tabs->GetItemCount(); ++i)
            if (tabs->IsTabShown(i)) shown.push_back(i);
        return shown;
    }
    // The pixels of the colour inside r (in the control's coordinates) on a grab of the screen.
    int Pixels(const QImage& picture, const QRect& r, const QColor& colour) const {
        int n = 0;
        const QRect at = r.translated(tabs->pos());
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left(); x <= at.right(); ++x)
                if (picture.pixelColor(x, y) == colour) ++n;
        return n;
    }
};

// The shown tabs follow each other from the first shown one, each whole before the arrows.
void ExpectRowInOrder(const TabFixture& f) {
    const std::vector<int> shown = f.Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), f.tabs->GetFirstVisible());
    const int arrows = f.tabs->HasScrollArrows() ? f.tabs->ScrollArrowRect(-1).left() : f.tabs->width();
    int left = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(shown[i], shown[i - 1] + 1);
        }
        const QRect tab = f.tabs->TabRect(shown[i]);
        EXPECT_EQ(tab.left(), left) << shown[i];
        EXPECT_LE(tab.right(), arrows - 1) << shown[i];
        left = tab.right() + 1;
        EXPECT_EQ(f.tabs->ShownText(shown[i]), gui::ToQString(f.tabs->GetItemText(shown[i])));
    }
    for (int i = 0; i < f.tabs->GetItemCount(); ++i)
        if (!f.tabs->IsTabShown(i)) {
            EXPECT_TRUE(f.tabs->ShownText(i).isEmpty()) << i;
        }
}

TEST(ShellTabCtrlRow, EveryTabMadeCurrentIsBroughtIntoViewWithItsWholeText) {
    TabFixture f;
    ASSERT_TRUE(f.tabs->HasScrollArrows());
    // The two arrows side by side at the row's right end, within the tab row.
    const QRect left = f.tabs->ScrollArrowRect(-1), right = f.tabs->ScrollArrowRect(1);
    EXPECT_EQ(right.right(), f.tabs->width() - 1);
    EXPECT_EQ(left.right() + 1, right.left());
    EXPECT_EQ(left.top(), 0);
    EXPECT_LT(left.bottom(), f.tabs->TabHeight());
    EXPECT_FALSE(f.tabs->IsTabShown(11));

    // As the screens' keys do: each tab in turn, and back.
    std::vector<int> order;
    for (int i = 0; i < 12; ++i) order.push_back(i);
    for (int i = 10; i >= 0; --i) order.push_back(i);
    std::set<std::string> seen;
    for (int k : order) {
        SCOPED_TRACE(k);
        f.tabs->SetCurSel(k);
        ASSERT_TRUE(f.tabs->IsTabShown(k));
        ASSERT_NO_FATAL_FAILURE(ExpectRowInOrder(f));
        // The current tab as drawn: whole, readable, open into the page.
        const QImage picture = shelltest::ExpectTextsShownWhole(f.top);
        bool found = false;
        for (const shelltest::ShownText& t : shelltest::ShownTexts(f.top)) {
            if (t.name != "tabs/tab" + std::to_string(k)) continue;
            found = true;
            EXPECT_EQ(t.text.toStdString(), kTwelve[k]);
            seen.insert(t.text.toStdString());
        }
        EXPECT_TRUE(found);
        const QPoint joint = f.tabs->TabRect(k).center() + f.tabs->pos();
        EXPECT_EQ(picture.pixelColor(joint.x(), f.tabs->y() + f.tabs->TabHeight()),
                  ColorFromRef(GetSysColor(COLOR_BTNFACE)));
        if (k == 11) {
            // The last tab in view, the row scrolled as far as it goes.
            EXPECT_FALSE(f.tabs->CanScroll(1));
            EXPECT_TRUE(f.tabs->CanScroll(-1));
            if (const char* dir = std::getenv("KELP_TEST_PICTURES")) picture.save(QString(dir) + "/tabrow-last.png", "PNG");
        }
    }
    EXPECT_EQ(seen.size(), 12u);  // twelve different texts, "Recording Group(1)" apart from "(2)"
    EXPECT_EQ(f.tabs->GetFirstVisible(), 0);
    EXPECT_EQ(f.notices, 0);  // changes by the program give no notice
}

TEST(ShellTabCtrlRow, ArrowsScrollTheRowOnlyATouchOrAKeyChangesTheTab) {
    TabFixture f;
    QImage picture = shelltest::Snapshot(f.top);
    // At the start only the right arrow leads anywhere: a black triangle there, a grey one left.
    EXPECT_FALSE(f.tabs->CanScroll(-1));
    EXPECT_TRUE(f.tabs->CanScroll(1));
    EXPECT_GT(f.Pixels(picture, f.tabs->ScrollArrowRect(1), QColor(0, 0, 0)), 4);
    EXPECT_EQ(f.Pixels(picture, f.tabs->ScrollArrowRect(-1).adjusted(2, 2, -2, -2), QColor(0, 0, 0)), 0);
    EXPECT_GT(f.Pixels(picture, f.tabs->ScrollArrowRect(-1), QColor(160, 160, 160)), 4);

    QTest::mouseClick(f.tabs, Qt::LeftButton, {}, f.tabs->ScrollArrowRect(-1).center());
    EXPECT_EQ(f.tabs->GetFirstVisible(), 0);
    int clicks = 0;
    while (f.tabs->CanScroll(1) && clicks < 12) {
        QTest::mouseClick(f.tabs, Qt::LeftButton, {}, f.tabs->ScrollArrowRect(1).center());
        EXPECT_EQ(f.tabs->GetFirstVisible(), ++clicks);
    }
    EXPECT_GT(clicks, 0);
    EXPECT_TRUE(f.tabs->IsTabShown(11));
    QTest::mouseClick(f.tabs, Qt::LeftButton, {}, f.tabs->ScrollArrowRect(1).center());
    EXPECT_EQ(f.tabs->GetFirstVisible(), clicks);
    // The current tab stayed current, scrolled out of view; no notice.
    EXPECT_EQ(f.tabs->GetCurSel(), 0);
    EXPECT_FALSE(f.tabs->IsTabShown(0));
    EXPECT_EQ(f.notices, 0);
    ExpectRowInOrder(f);
    shelltest::ExpectTextsShownWhole(f.top);

    // A touched tab becomes current with the notice.
    QTest::mouseClick(f.tabs, Qt::LeftButton, {}, f.tabs->TabRect(11).center());
    EXPECT_EQ(f.tabs->GetCurSel(), 11);
    EXPECT_EQ(f.notices, 1);

    // Left and Right reach the control only once it may take the focus; each tab comes into view.
    QTest::keyClick(f.tabs, Qt::Key_Left);
    EXPECT_EQ(f.tabs->GetCurSel(), 11);
    f.tabs->SetTakesFocus(TRUE);
    f.top.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.top));
    f.tabs->setFocus();
    ASSERT_TRUE(f.tabs->hasFocus());
    for (int k = 10; k >= 0; --k) {
        QTest::keyClick(f.tabs, Qt::Key_Left);
        ASSERT_EQ(f.tabs->GetCurSel(), k);
        EXPECT_TRUE(f.tabs->IsTabShown(k));
    }
    QTest::keyClick(f.tabs, Qt::Key_Left);
    EXPECT_EQ(f.tabs->GetCurSel(), 0);
    EXPECT_EQ(f.notices, 12);
    QTest::keyClick(f.tabs, Qt::Key_Right);
    EXPECT_EQ(f.tabs->GetCurSel(), 1);
    EXPECT_EQ(f.notices, 13);
}

TEST(ShellTabCtrlRow, ArrowsOnlyWhileTheRowOverflows) {
    TabFixture f;
    f.tabs->SetCurSel(11);
    ASSERT_GT(f.tabs->GetFirstVisible(), 0);
    // Wide enough for all: no arrows, every tab shown from the first.
    f.top.resize(3000, 196);
    f.tabs->resize(2990, 158);
    EXPECT_FALSE(f.tabs->HasScrollArrows());
    EXPECT_TRUE(f.tabs->ScrollArrowRect(-1).isEmpty());
    EXPECT_EQ(f.tabs->GetFirstVisible(), 0);
    EXPECT_EQ(f.Shown().size(), 12u);
    shelltest::ExpectTextsShownWhole(f.top);
    // Narrow again: the current tab is brought back into view.
    f.top.resize(320, 196);
    f.tabs->resize(316, 158);
    EXPECT_TRUE(f.tabs->HasScrollArrows());
    EXPECT_TRUE(f.tabs->IsTabShown(11));

    // Down to one tab wider than the whole control: no arrows, its text cut with an ellipsis.
    f.tabs->DeleteAllItems();
    EXPECT_FALSE(f.tabs->HasScrollArrows());
    f.tabs->InsertItem(-1, "A single tab whose text is far wider than the whole of the tab row it stands in");
    EXPECT_FALSE(f.tabs->HasScrollArrows());
    EXPECT_TRUE(f.tabs->IsTabShown(0));
    EXPECT_LE(f.tabs->TabRect(0).right(), f.tabs->width() - 1);
    EXPECT_TRUE(f.tabs->ShownText(0).endsWith(QChar(0x2026)));
}

}  // namespace tabctrl_test
