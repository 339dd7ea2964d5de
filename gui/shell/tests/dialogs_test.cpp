// The confirmation dialog run modally and answered with the keys; the strips' clock and voltage;
// a PNG of a whole screen compared at chosen pixels and by the widgets' texts.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "gui/shell/ConfirmationDlg.h"
#include "gui/shell/ListPnl.h"
#include "gui/shell/Resources.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/device/device.h"

namespace dialogs_test {

// Runs the dialog modally; once it shows, look(dialog) runs and then key is clicked on it. A dialog
// that never shows ends with -1 after a generous deadline.
INT_PTR RunAnswering(CConfirmationDlg& dialog, Qt::Key key, const std::function<void()>& look) {
    QTimer::singleShot(0, [&dialog, key, look] {
        const bool shown = shelltest::ProcessEventsUntil([&] { return dialog.isVisible(); });
        if (!shown) {
            dialog.EndDialog(-1);
            return;
        }
        look();
        QTest::keyClick(&dialog, key);
    });
    return dialog.DoModal();
}

TEST(ConfirmationDlg, EnterAnswersOkEscapeCancelAndTheTextsAndPlacesAreShown) {
    shelltest::TestScreen screen;
    HICON warning[14] = {};
    ASSERT_EQ(gui::ExtractIcons(gui::IDB_ITEM_STATUS, 24, RGB(0, 0, 0), warning, 14), 14);
    HICON small[4] = {};
    ASSERT_EQ(gui::ExtractIcons(gui::IDB_ERRORLOG, 16, RGB(0, 0, 0), small, 4), 4);

    CConfirmationDlg dialog(&screen.top);
    dialog.SetTexts("Stop recording", "Stop all groups now?", small[2]);
    const INT_PTR first = RunAnswering(dialog, Qt::Key_Return, [&] {
        EXPECT_EQ(dialog.m_title.GetText(), "Stop recording");
        EXPECT_EQ(dialog.m_message.GetText(), "Stop all groups now?");
        EXPECT_EQ(dialog.m_okText.GetText(), "OK");
        EXPECT_EQ(dialog.m_cancelText.GetText(), "Cancel");
        EXPECT_EQ(dialog.m_icon.GetIcon(), small[2]);
        // W 207, H 107: the places follow from the client size.
        EXPECT_EQ(dialog.size(), QSize(207, 107));
        EXPECT_EQ(dialog.m_title.geometry(), QRect(22, 4, 181, 16));
        EXPECT_EQ(dialog.m_message.geometry(), QRect(5, 35, 197, 32));
        EXPECT_EQ(dialog.m_line2.geometry(), QRect(2, 84, 203, 1));
        EXPECT_EQ(dialog.m_cancelText.geometry(), QRect(22, 87, 81, 16));
        EXPECT_EQ(dialog.m_okIcon.geometry(), QRect(105, 87, 16, 16));
        EXPECT_EQ(dialog.m_okText.geometry(), QRect(123, 87, 81, 16));
        const QImage picture = shelltest::Snapshot(dialog);
        EXPECT_EQ(picture.pixel(50, 22), qRgb(255, 255, 255));  // upper line
        EXPECT_EQ(picture.pixel(50, 84), qRgb(255, 255, 255));  // lower line
        // Texts set while the dialog is shown appear at once.
        dialog.SetTexts("Delete", "Delete all data?", small[3]);
        EXPECT_EQ(dialog.m_title.GetText(), "Delete");
        EXPECT_EQ(dialog.m_icon.GetIcon(), small[3]);
    });
    EXPECT_EQ(first, IDOK);
    EXPECT_FALSE(dialog.isVisible());

    const INT_PTR second = RunAnswering(dialog, Qt::Key_Escape, [] {});
    EXPECT_EQ(second, IDCANCEL);
    // Other keys do not end it.
    const INT_PTR third = RunAnswering(dialog, Qt::Key_Down, [&] {
        QTimer::singleShot(0, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    });
    EXPECT_EQ(third, IDOK);

    for (HICON icon : warning) DestroyIcon(icon);
    for (HICON icon : small) DestroyIcon(icon);
}

TEST(Strips, ClockFollowsTheDeviceTimeAndVoltageRedrawsOnlyOnChange) {
    shelltest::ManualClockScope clock;
    shelltest::TestScreen screen;
    SYSTEMTIME set{};
    set.wYear = 2024;
    set.wMonth = 3;
    set.wDay = 5;
    set.wHour = 14;
    set.wMinute = 7;
    set.wSecond = 9;
    ASSERT_TRUE(SetSystemTime(&set));

    screen.navigation.SetClock(TRUE, TRUE, TRUE);
    const QString full = gui::ToQString(screen.navigation.m_lblDateTime.GetText());
    EXPECT_TRUE(QRegularExpression("^05\\.03\\.2024 14:07:(09|1\\d)$").match(full).hasMatch()) << full.toStdString();
    screen.navigation.SetClock(FALSE, TRUE, FALSE);
    EXPECT_EQ(screen.navigation.m_lblDateTime.GetText(), " 14:07");
    // The clock ticks on its timer; after the switches go off the text is empty and the tick stops.
    screen.navigation.m_lblDateTime.SetText("stale");
    clock.Advance(100);
    EXPECT_EQ(screen.navigation.m_lblDateTime.GetText(), " 14:07");
    screen.navigation.SetClock(FALSE, FALSE, FALSE);
    EXPECT_EQ(screen.navigation.m_lblDateTime.GetText(), "");
    screen.navigation.m_lblDateTime.SetText("kept");
    clock.Advance(1000);
    EXPECT_EQ(screen.navigation.m_lblDateTime.GetText(), "kept");

    screen.status.SetVoltage(12.04f);
    EXPECT_EQ(screen.status.m_voltageText.GetText(), "12.0 V");
    const int redraws = screen.status.m_voltageText.GetRedrawCount();
    screen.status.SetVoltage(12.04f);
    EXPECT_EQ(screen.status.m_voltageText.GetRedrawCount(), redraws);
    screen.status.SetVoltage(11.96f);
    EXPECT_EQ(screen.status.m_voltageText.GetText(), "12.0 V");
    EXPECT_EQ(screen.status.m_voltageText.GetRedrawCount(), redraws);
    screen.status.SetVoltage(9.5f);
    EXPECT_EQ(screen.status.m_voltageText.GetText(), "9.5 V");
    EXPECT_GT(screen.status.m_voltageText.GetRedrawCount(), redraws);
}

// Counts pixels of the rectangle close to colour (a drawn icon antialiases its edges).
int CountNear(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
                std::abs(c.blue() - colour.blue()) < 24) {
                ++n;
            }
        }
    }
    return n;
}

TEST(Screenshot, MenuScreenAsPngMatchesAtChosenPixelsAndByTexts) {
    shelltest::TestScreen screen;
    HICON nav[7] = {};
    ASSERT_EQ(CBasePnl::LoadIconList(nav, 7, gui::IDB_NAVIGATION, 16, RGB(0, 0, 0)), 7);
    HICON statusIcons[4] = {};
    ASSERT_EQ(CBasePnl::LoadIconList(statusIcons, 4, gui::IDB_ERRORLOG, 16, RGB(0, 0, 0)), 4);

    CBaseMenuPnl menu;
    screen.Open(menu, "Tools", 500, nav[5]);
    ASSERT_TRUE(menu.LoadSecondaryIcons(18, gui::IDB_ITEM_STATUS, 24, RGB(0, 0, 0)));
    menu.AddItem(menu.GetSecondaryIcon(9), nullptr, "Device", "information", nullptr, "Open");
    menu.AddItem(menu.GetSecondaryIcon(1), nullptr, "Sensors", "3 installed", nullptr, "Show");
    menu.AddItem(menu.GetSecondaryIcon(14), nullptr, "Date and Time", "", nullptr, "");
    menu.Activate(TRUE, nullptr);
    menu.SelectItem(1);
    screen.status.SetStatusIcon1(statusIcons[3]);
    screen.status.SetVoltage(12.04f);
    QCoreApplication::processEvents();

    const std::string path = platform::DeviceFolder() + "/menu-screen.png";
    ASSERT_TRUE(screen.top.grab().save(QString::fromStdString(path), "PNG"));
    QImage png;
    ASSERT_TRUE(png.load(QString::fromStdString(path), "PNG"));
    png = png.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(png.size(), QSize(320, 240));

    const QRgb face = ColorFromRef(GetSysColor(COLOR_BTNFACE)).rgb();
    // Strip lines: white over grey under the navigation strip, and over the status strip.
    EXPECT_EQ(png.pixel(160, 20), qRgb(255, 255, 255));
    EXPECT_EQ(png.pixel(160, 21), qRgb(128, 128, 128));
    EXPECT_EQ(png.pixel(160, 218), qRgb(255, 255, 255));
    EXPECT_EQ(png.pixel(160, 219), qRgb(128, 128, 128));
    // Row 0 (unselected): face colour with a black line at 40,34 of the row; row 1 (selected): the
    // row picture with a white line; row 2 has no line text beyond its icon and the face colour.
    const int row0 = 22 + 4, row1 = 22 + 4 + 38;
    EXPECT_EQ(png.pixel(2 + 300, row0 + 30), face);
    EXPECT_EQ(png.pixel(2 + 100, row0 + 34), qRgb(0, 0, 0));
    EXPECT_EQ(png.pixel(2 + 100, row1 + 34), qRgb(255, 255, 255));
    const QImage rowPicture =
        gui::LoadBitmapResource(gui::IDB_MENU_BACKGROUND).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(png.pixel(2 + 314, row1 + 36), rowPicture.pixel(314, 36));
    EXPECT_EQ(png.pixel(2 + 2, row1 + 1), rowPicture.pixel(2, 1));
    // Icons: the red error mark in row 2 and as status icon 1; the green tick of the OK key;
    // no cancel key on the first panel.
    EXPECT_GT(CountNear(png, QRect(2 + 4, 22 + 4 + 76 + 3, 32, 32), QColor(210, 30, 30)), 40);
    EXPECT_GT(CountNear(png, QRect(226, 222, 16, 16), QColor(210, 30, 30)), 20);
    EXPECT_GT(CountNear(png, QRect(92, 222, 16, 16), QColor(0, 150, 40)), 5);
    EXPECT_EQ(CountNear(png, QRect(2, 222, 16, 16), QColor(210, 30, 30)), 0);
    // The background of the content area between rows.
    EXPECT_EQ(png.pixel(1, 100), face);

    // Texts of the widgets.
    EXPECT_EQ(screen.navigation.m_title.GetText(), "Tools");
    EXPECT_EQ(screen.navigation.m_icon.GetIcon(), nav[5]);
    EXPECT_EQ(screen.status.m_okText.GetText(), "Show");
    EXPECT_EQ(screen.status.m_voltageText.GetText(), "12.0 V");
    EXPECT_FALSE(screen.status.m_cancelText.isVisibleTo(&screen.status));
    EXPECT_EQ(menu.GetItem(0)->m_lblMainText.GetText(), "Device");
    EXPECT_EQ(menu.GetItem(1)->m_lblSubText.GetText(), "3 installed");
    auto* okByName = screen.status.findChild<QWidget*>("OkText");
    ASSERT_NE(okByName, nullptr);
    EXPECT_EQ(dynamic_cast<CStaticText*>(okByName)->GetText(), "Show");
    auto* clockByName = screen.navigation.findChild<QWidget*>("m_lblDateTime");
    EXPECT_EQ(clockByName, &screen.navigation.m_lblDateTime);

    screen.status.SetStatusIcon1(nullptr);
    for (HICON icon : statusIcons) DestroyIcon(icon);
    for (int i = 0; i < 7; ++i) {
        if (i != 5) DestroyIcon(nav[i]);  // icon 5 belongs to the panel now
    }
}

}  // namespace dialogs_test
