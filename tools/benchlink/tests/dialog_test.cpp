// The dialog on the offscreen platform with its engine on a COM2 pseudo-terminal: its icon, the
// layout on the 320x240 screen, the debug text replaced by each test and emptied by "Clear log", "Feature"
// sending the feature message again, and the arrow, Return and Escape keys kept from the dialog's
// controls.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtTest/QTest>

#include <cstdlib>
#include <string>
#include <utility>

#include "gui/shell/Resources.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/benchlink/BenchlinkDlg.h"
#include "tools/benchlink/tests/TestBoxPeer.h"

namespace dialog_test {

using testbox_peer::RequestXml;

template <class T>
T* Control(benchlink::CBenchlinkDlg& dlg, UINT id) {
    return dynamic_cast<T*>(dlg.GetDlgItem(id));
}

std::string EditText(benchlink::CBenchlinkDlg& dlg) {
    return Control<QPlainTextEdit>(dlg, benchlink::IDC_DEBUG_TEXT)->toPlainText().toStdString();
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Com2.ok());
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\busprobe.dll", "\\Windows\\pulseprobe.dll"}));
        m_bEntered = true;
        m_Dlg = std::make_unique<benchlink::CBenchlinkDlg>();
        ASSERT_TRUE(m_Dlg->Create(benchlink::IDD_BENCHLINK_DIALOG, nullptr));
        m_Dlg->show();
    }
    void TearDown() override {
        m_Dlg.reset();
        if (m_bEntered) kelptest::LeaveHostTest(m_Folder.path());
    }

    platform::ScopedDeviceFolder m_Folder{"kelp-benchlink-dlg"};
    kelptest::PseudoTerminalPeer m_Com2{2};
    testbox_peer::TestBox m_Box{m_Com2};
    std::unique_ptr<benchlink::CBenchlinkDlg> m_Dlg;
    bool m_bEntered = false;
};

TEST_F(DialogTest, ShowsTheEnginesTextsAndRunsItsButtons) {
    benchlink::CBenchlinkDlg& dlg = *m_Dlg;
    EXPECT_EQ(dlg.size(), QSize(320, 240));
    const struct {
        UINT id;
        const char* text;
        bool visible;
    } buttons[] = {{benchlink::IDC_CLEAR_LOG, "Clear log", true},
                   {benchlink::IDC_FEATURE, "Feature", true},
                   {benchlink::IDC_EXIT, "Exit", true},
                   {benchlink::IDC_TEST, "Test", false}};
    for (const auto& b : buttons) {
        QPushButton* button = Control<QPushButton>(dlg, b.id);
        ASSERT_NE(button, nullptr) << b.text;
        EXPECT_EQ(button->text().toStdString(), b.text);
        EXPECT_EQ(button->isVisible(), b.visible) << b.text;
        EXPECT_TRUE(dlg.rect().contains(button->geometry())) << b.text;
    }
    // Start-up's texts, appended.
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return EditText(dlg).find("Comport is open") != std::string::npos; }))
        << EditText(dlg);
    EXPECT_EQ(EditText(dlg).rfind("Init\n", 0), 0u) << EditText(dlg);
    ASSERT_TRUE(m_Box.NextFrameText().has_value());  // the feature message at start-up
    if (const char* dir = std::getenv("KELP_TEST_PICTURES")) dlg.grab().save(QString(dir) + "/benchlink-start.png", "PNG");

    // Each test replaces the text with its own lines.
    ASSERT_TRUE(m_Box.SendRequest(RequestXml("d1", "4000")));
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return EditText(dlg) == "Test 4000: Error: Not supported\n"; }))
        << EditText(dlg);
    if (const char* dir = std::getenv("KELP_TEST_PICTURES")) dlg.grab().save(QString(dir) + "/benchlink-test.png", "PNG");

    // "Clear log" empties it; "Feature" sends the feature message again with the next number.
    QTest::mouseClick(Control<QPushButton>(dlg, benchlink::IDC_CLEAR_LOG), Qt::LeftButton);
    EXPECT_EQ(EditText(dlg), "");
    QTest::mouseClick(Control<QPushButton>(dlg, benchlink::IDC_FEATURE), Qt::LeftButton);
    std::optional<channel_peer::Decoded> frame;
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] {
        frame = m_Box.NextFrame(0);
        return frame.has_value() && frame->type == '0';
    }));
    EXPECT_GE(frame->number, 1u);
}

// The program's own icon 128, drawn by it, is the window's big (32 px) and small (16 px) icon: a
// picture on a transparent square with the green tick of a passed test on it.
TEST_F(DialogTest, CarriesTheProgramsIconInBothSizes) {
    benchlink::CBenchlinkDlg& dlg = *m_Dlg;
    for (const auto& [big, size] : {std::pair{TRUE, 32}, std::pair{FALSE, 16}}) {
        SCOPED_TRACE(size);
        HICON icon = dlg.GetIcon(big);
        ASSERT_NE(icon, nullptr);
        const QImage picture = icon->pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(picture.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(picture.pixel(size - 1, size - 1)), 0);
        int green = 0, opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor c = picture.pixelColor(x, y);
                if (c.alpha() == 255) ++opaque;
                if (c.alpha() == 255 && c.green() > 110 && c.red() < 80 && c.blue() < 90) ++green;
            }
        }
        EXPECT_GT(opaque, size * size / 3);
        EXPECT_GT(green, size / 2);
        EXPECT_TRUE(dlg.windowIcon().availableSizes().contains(QSize(size, size)));
        if (const char* dir = std::getenv("KELP_TEST_PICTURES")) {
            picture.save(QString(dir) + "/benchlink-icon-" + QString::number(size) + ".png", "PNG");
        }
    }
    // Only the icons a program registered are drawn.
    EXPECT_EQ(gui::LoadIconResource(129, 32), nullptr);
    EXPECT_EQ(gui::LoadIconResource(benchlink::IDR_MAINFRAME, 0), nullptr);
}

TEST_F(DialogTest, ArrowReturnAndEscapeNeverReachTheDialogsControls) {
    benchlink::CBenchlinkDlg& dlg = *m_Dlg;
    QPushButton* exit = Control<QPushButton>(dlg, benchlink::IDC_EXIT);
    QPlainTextEdit* edit = Control<QPlainTextEdit>(dlg, benchlink::IDC_DEBUG_TEXT);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return EditText(dlg).find("Comport is open") != std::string::npos; }));
    QSignalSpy exitClicks(exit, &QPushButton::clicked);
    exit->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}) QTest::keyClick(exit, key);
    EXPECT_EQ(exitClicks.count(), 0);
    edit->setFocus();
    const int position = edit->textCursor().position();
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}) QTest::keyClick(edit, key);
    EXPECT_EQ(edit->textCursor().position(), position);
    EXPECT_TRUE(dlg.isVisible());
    // Other keys go the normal way.
    QTest::keyClick(exit, Qt::Key_Space);
    EXPECT_EQ(exitClicks.count(), 1);
}

}  // namespace dialog_test
