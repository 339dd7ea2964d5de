// The screen follows the board's display power: black over the whole dialog while it is off, the
// picture back when it is on; a key presses the board's keypad and wakes a sleeping board.
#include <gtest/gtest.h>

#include <QLabel>
#include <QtTest/QTest>

#include "gui/deckscreen/DisplayPower.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/board/display.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace displaypower_test {

bool AllBlack(const QImage& picture) {
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3)
            if (picture.pixelColor(x, y) != QColor(Qt::black)) return false;
    return true;
}

void SetPower(ULONG state) {
    VIDEO_POWER_MANAGEMENT record{12, 1, state};
    ASSERT_GT(ExtEscape(GetDC(nullptr), SETPOWERMANAGEMENT, 12, reinterpret_cast<LPCSTR>(&record), 0, nullptr), 0);
}

TEST(DisplayPower, BlackWhileOffAndKeysPressTheKeypad) {
    platform::ScopedDeviceFolder folder("kelp-displaypower");
    QWidget dialog;
    dialog.resize(320, 240);
    QLabel text("Kelpstream", &dialog);
    text.setGeometry(10, 10, 200, 40);
    CDisplayPower power(&dialog);
    dialog.show();
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return !power.IsCovered(); }));
    EXPECT_FALSE(AllBlack(shelltest::Snapshot(dialog)));

    SetPower(VideoPowerOff);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return power.IsCovered(); }));
    EXPECT_TRUE(AllBlack(shelltest::Snapshot(dialog)));

    HANDLE keypad = CreateEvent(nullptr, FALSE, FALSE, "__EVENT_KEYPAD_PRESSED__");
    QTest::keyClick(&dialog, Qt::Key_Down);
    EXPECT_EQ(WaitForSingleObject(keypad, 0), WAIT_OBJECT_0);
    EXPECT_NE(WaitForSingleObject(keypad, 0), WAIT_OBJECT_0);  // one press per key
    CloseHandle(keypad);

    SetPower(VideoPowerOn);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return !power.IsCovered(); }));
    EXPECT_FALSE(AllBlack(shelltest::Snapshot(dialog)));
}

}  // namespace displaypower_test
