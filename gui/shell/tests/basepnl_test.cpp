// Panels: key navigation with press-and-hold repeat on the device clock, "Back" through the
// panel chain, the busy cursor around Enter, and the registered messages reaching their handlers.
#include <gtest/gtest.h>

#include <QTest>

#include <thread>
#include <vector>

#include "gui/shell/BasePnl.h"
#include "gui/shell/Resources.h"
#include "gui/shell/StripPnl.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace basepnl_test {

// A panel that records the calls it gets, in order, so the tests can check both counts and
// sequence. Its key handlers return TRUE.
class KeyLogPnl : public CBasePnl {
public:
    std::vector<std::pair<UINT, BOOL>> keys;
    // The cursor is sampled inside the Enter handler, because the busy cursor is gone again once
    // the key press has been handled.
    std::vector<UINT> cursorsDuringEnter;
    // The first number is a tag naming the handler that ran, 7 or 19, and not the registered
    // message's ID; the second is the wParam it received.
    std::vector<std::pair<int, WPARAM>> messages;
    BOOL OnKeyPadLeft(BOOL bDown) override { keys.emplace_back(VK_LEFT, bDown); return TRUE; }
    BOOL OnKeyPadRight(BOOL bDown) override { keys.emplace_back(VK_RIGHT, bDown); return TRUE; }
    BOOL OnKeyPadUp(BOOL bDown) override { keys.emplace_back(VK_UP, bDown); return TRUE; }
    BOOL OnKeyPadDown(BOOL bDown) override { keys.emplace_back(VK_DOWN, bDown); return TRUE; }
    BOOL OnKeyPadX(BOOL bDown) override { keys.emplace_back(VK_X, bDown); return TRUE; }
    BOOL OnKeyPadEnter(BOOL bDown) override {
        keys.emplace_back(VK_RETURN, bDown);
        cursorsDuringEnter.push_back(gui::CurrentShellCursor());
        return TRUE;
    }
    LRESULT OnRecorderGroupCollectionEnd(WPARAM wParam, LPARAM) override {
        messages.emplace_back(7, wParam);
        return 0;
    }
    LRESULT OnModemStatusChanged(WPARAM wParam, LPARAM) override {
        messages.emplace_back(19, wParam);
        return 0;
    }
    // Counts one key in one direction. For TRUE this includes the repeats, since they arrive
    // through the same handler as the first press.
    int Count(UINT key, BOOL down) const {
        int n = 0;
        for (auto& k : keys) n += (k.first == key && k.second == down) ? 1 : 0;
        return n;
    }
};

using Screen = shelltest::TestScreen;

// The manual clock moves only through Advance, so both sides of a limit can be tested to the
// millisecond: nothing at 499 ms, a step at 500 ms.
TEST(BasePnl, HeldArrowKeyStepsAtOnceAfter500msThenEvery300msAndStopsOnRelease) {
    shelltest::ManualClockScope clock;
    Screen screen;
    KeyLogPnl panel;
    screen.Open(panel, "Keys");
    panel.Activate(TRUE, nullptr);

    QTest::keyPress(&panel, Qt::Key_Down);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 1);
    EXPECT_TRUE(panel.IsRepeating());
    clock.Advance(499);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 1);
    clock.Advance(1);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 2);  // 500 ms
    clock.Advance(299);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 2);
    clock.Advance(1);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 3);  // 800 ms
    // One jump across two periods must deliver both steps, not merge them into one.
    clock.Advance(600);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 5);  // 1100 and 1400 ms
    // A second arrow while one is held acts once but does not start a second repeat.
    QTest::keyPress(&panel, Qt::Key_Left);
    EXPECT_EQ(panel.Count(VK_LEFT, TRUE), 1);
    // The clock goes from 1400 to 1700 ms. Down steps on its old schedule, so pressing Left
    // neither replaced nor delayed its repeat.
    clock.Advance(300);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 6);
    EXPECT_EQ(panel.Count(VK_LEFT, TRUE), 1);

    QTest::keyRelease(&panel, Qt::Key_Down);
    EXPECT_FALSE(panel.IsRepeating());
    EXPECT_EQ(panel.Count(VK_DOWN, FALSE), 1);
    // Long enough for many further steps if the release had not ended the repeat.
    clock.Advance(5000);
    EXPECT_EQ(panel.Count(VK_DOWN, TRUE), 6);

    // With repeat off a held key acts only once.
    panel.EnableRepeat(FALSE);
    QTest::keyPress(&panel, Qt::Key_Up);
    // With repeat on, 2000 ms would give seven calls: the press itself and steps at 500, 800,
    // 1100, 1400, 1700 and 2000 ms.
    clock.Advance(2000);
    QTest::keyRelease(&panel, Qt::Key_Up);
    EXPECT_EQ(panel.Count(VK_UP, TRUE), 1);
    EXPECT_EQ(panel.Count(VK_UP, FALSE), 1);
}

// The clock is never advanced here, so no repeat can add entries to the log.
TEST(BasePnl, EachPanelKeyReachesItsHandlerDownAndUpAndEnterRunsUnderTheBusyCursor) {
    shelltest::ManualClockScope clock;
    Screen screen;
    KeyLogPnl panel;
    screen.Open(panel, "Keys");
    panel.Activate(TRUE, nullptr);
    const std::pair<Qt::Key, UINT> table[] = {{Qt::Key_Left, VK_LEFT}, {Qt::Key_Right, VK_RIGHT},
                                              {Qt::Key_Up, VK_UP},     {Qt::Key_Down, VK_DOWN},
                                              {Qt::Key_Return, VK_RETURN}, {Qt::Key_X, VK_X}};
    for (auto [qtKey, vk] : table) {
        panel.keys.clear();
        QTest::keyClick(&panel, qtKey);
        // A click is one press and one release. The assertion stops the test before the indexing
        // below could go past the end.
        ASSERT_EQ(panel.keys.size(), 2u) << vk;
        EXPECT_EQ(panel.keys[0], std::make_pair(vk, TRUE));
        EXPECT_EQ(panel.keys[1], std::make_pair(vk, FALSE));
    }
    // The log of cursors is not cleared between rows, and only the Return row adds to it, once for
    // the press and once for the release.
    ASSERT_EQ(panel.cursorsDuringEnter.size(), 2u);
    EXPECT_EQ(panel.cursorsDuringEnter[0], gui::IDC_BUSY);   // key down
    EXPECT_EQ(panel.cursorsDuringEnter[1], gui::IDC_NORMAL);  // key up
    EXPECT_EQ(gui::CurrentShellCursor(), gui::IDC_NORMAL);
    // Other keys are not the panel's.
    panel.keys.clear();
    QTest::keyClick(&panel, Qt::Key_A);
    EXPECT_TRUE(panel.keys.empty());
}

// Follows the title and the cancel text through opening a child panel and going back, then checks
// that the chain ends at the first panel.
TEST(BasePnl, EscapeGoesBackToTheOpeningPanelAndOnTheFirstPanelDoesNothing) {
    shelltest::ManualClockScope clock;
    Screen screen;
    KeyLogPnl menu;
    screen.Open(menu, "Home");
    menu.Activate(TRUE, nullptr);
    EXPECT_EQ(screen.navigation.m_title.GetText(), "Home");
    // Asks whether the text would show if the strip itself were shown, so the answer does not
    // depend on the strip's own visibility.
    EXPECT_FALSE(screen.status.m_cancelText.isVisibleTo(&screen.status));

    KeyLogPnl child;
    child.Create(0, 0, 320, 196, 501, &menu, nullptr, "Recorder");
    // Passing the menu as the opening panel is what Escape relies on later to find its way back.
    child.Activate(TRUE, &menu);
    EXPECT_EQ(menu.GetShownChild(), &child);
    EXPECT_EQ(menu.GetInnermostPanel(), &child);
    EXPECT_EQ(screen.navigation.m_title.GetText(), "Recorder");
    EXPECT_TRUE(screen.status.m_cancelText.isVisibleTo(&screen.status));
    EXPECT_EQ(screen.status.m_cancelText.GetText(), "Back");

    QTest::keyClick(&child, Qt::Key_Escape);
    // Going back may finish only after queued events have run, so the test waits for it. Without
    // it the checks that follow would mean nothing.
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return menu.GetShownChild() == nullptr; }));
    EXPECT_FALSE(child.isVisible());
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(screen.navigation.m_title.GetText(), "Home");
    EXPECT_FALSE(screen.status.m_cancelText.isVisibleTo(&screen.status));

    // The first panel's parent window is no panel: Escape changes nothing.
    QTest::keyClick(&menu, Qt::Key_Escape);
    // With no change expected there is nothing to wait for; this gives events queued by Escape the
    // chance to run before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(screen.navigation.m_title.GetText(), "Home");
}

TEST(BasePnl, AnArrowHeldWhenAnotherPanelOpensStopsRepeatingBehindIt) {
    shelltest::ManualClockScope clock;
    Screen screen;
    KeyLogPnl menu;
    screen.Open(menu, "Home");
    menu.Activate(TRUE, nullptr);
    KeyLogPnl child;
    child.Create(0, 0, 320, 196, 501, &menu, nullptr, "Child");
    QTest::keyPress(&menu, Qt::Key_Down);
    // The menu will not see the release, so opening the child has to end the repeat by itself.
    child.Activate(TRUE, &menu);  // the key up will go to the child
    // A repeat still running would have stepped nine times by now, at 500 ms and then every 300 ms
    // up to 2900, making the count 10.
    clock.Advance(3000);
    EXPECT_EQ(menu.Count(VK_DOWN, TRUE), 1);
    EXPECT_FALSE(menu.IsRepeating());
}

TEST(BasePnl, RegisteredMessagesFromAnotherThreadReachTheInnermostPanelsHandlers) {
    Screen screen;
    KeyLogPnl panel;
    screen.Open(panel, "Messages");
    panel.Activate(TRUE, nullptr);
    // No child is open, so the innermost panel is the panel itself. The handle is fetched before
    // the thread starts, and the thread uses nothing else of the panel.
    HWND target = panel.GetInnermostPanel()->GetSafeHwnd();
    std::jthread listener([target] {
        PostMessage(target, RegisterWindowMessage(WMU_NAME_RECORDER_GROUP_COLLECTION_END), 2, 0);
        PostMessage(target, RegisterWindowMessage(WMU_NAME_MODEMSTATUS_CHANGED), 0, 0);
    });
    // PostMessage only queues, so the thread can end before a handler has run. After the join both
    // messages have been posted, and the event loop below delivers them on the test's thread.
    listener.join();
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return panel.messages.size() == 2; }));
    // The messages arrive in the order they were posted, and the differing wParams, 2 and 0, show
    // that the value travels with its message.
    EXPECT_EQ(panel.messages[0], std::make_pair(7, WPARAM{2}));
    EXPECT_EQ(panel.messages[1], std::make_pair(19, WPARAM{0}));
}

}  // namespace basepnl_test
