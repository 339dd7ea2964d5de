// The main dialog on the offscreen platform, on a device folder without registered components
// (every component fails to create, so start-up runs all its steps and ends on the home screen):
// the start-up lines and the home screen as pictures and texts, Cancel and close ignored while
// start-up runs, the listener's messages reaching the home screen through the dialog on the GUI
// thread, the keys of the home screen, and a clean end at any moment.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "gui/deckscreen/DeckscreenDlg.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

namespace deckscreendlg_test {

// The dialog with its start-up pauses cut short, except the last one ("Initializing User
// Interface", 500 ms), which waits until the test opens the gate.
class GatedDlg : public CDeckscreenDlg {
public:
    ~GatedDlg() override {
        OpenGate();
        StopInitialization();  // the thread uses Pause below: it ends before this object does
        DestroyWindow();
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOpen = true;
        m_changed.notify_all();
    }
    std::atomic<bool> m_bAtGate{false};

protected:
    BOOL Pause(DWORD ms) override {
        if (ms == 500) {
            m_bAtGate = true;
            std::unique_lock<std::mutex> lock(m_lock);
            while (!m_bOpen && !IsStopRequested()) m_changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        return IsStopRequested() ? FALSE : TRUE;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bOpen = false;
};

// Runs the dialog modally; step() is called every few milliseconds on the GUI thread with the
// dialog until it returns true (done). A step that has not finished after the limit ends the
// program from outside and the test fails.
INT_PTR RunModal(GatedDlg& dlg, const std::function<bool()>& step, bool* finished) {
    *finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (*finished) return;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the dialog did not reach the expected state in time";
            *finished = true;
            dlg.EndProgram();
            return;
        }
        *finished = step();
    });
    ticker.start();
    return dlg.DoModal(gui::IDD_DECKSCREEN_DIALOG);
}

bool IsLit(QRgb pixel) { return qGray(pixel) > 96; }

// Lit pixels of the picture inside the rectangle.
int LitPixels(const QImage& image, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (IsLit(image.pixel(x, y))) ++n;
    return n;
}

void SavePicture(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("KELP_TEST_PICTURES")) image.save(QString(dir) + "/" + name, "PNG");
}

void SetNamedEvent(const char* name) {
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, name);
    ASSERT_NE(h, nullptr);
    SetEvent(h);
    CloseHandle(h);
}

TEST(DeckscreenDlgTest, StartupLinesThenHomeScreenWithCancelIgnoredUntilStartupEnds) {
    GatedDlg dlg;
    dlg.m_bUpdateStep = FALSE;
    int stage = 0;
    bool ignoredCancel = false;
    CString systemLineBefore;
    bool finished = false;
    const INT_PTR result = RunModal(dlg, [&]() -> bool {
        switch (stage) {
        case 0: {  // start-up waits in its last pause: the three lines are shown
            if (!dlg.m_bAtGate || dlg.GetLineText(0) != CString("Initializing User Interface")) return false;
            EXPECT_EQ(dlg.GetLineControl(0).GetText(), CString("Initializing User Interface"));
            EXPECT_EQ(dlg.GetLineControl(1).GetText().Left(10), CString("KELPSTREAM"));
            EXPECT_EQ(dlg.GetLineControl(2).GetText().Left(6), CString("IMAGE "));
            const QImage shot = shelltest::ExpectTextsShownWhole(dlg);
            SavePicture(shot, "startup.png");
            EXPECT_EQ(shot.size(), QSize(320, 240));
            for (QPoint p : {QPoint(0, 0), QPoint(319, 239), QPoint(160, 60), QPoint(160, 180)})
                EXPECT_EQ(qGray(shot.pixel(p)), 0) << p.x() << "," << p.y();
            // Line 0 centred at 3,112 314x29; line 1 left-aligned at the top; line 2 right-aligned
            // at the bottom.
            EXPECT_GT(LitPixels(shot, 110, 112, 210, 140), 20);
            EXPECT_EQ(LitPixels(shot, 3, 112, 30, 140), 0);
            EXPECT_EQ(LitPixels(shot, 290, 112, 316, 140), 0);
            EXPECT_GT(LitPixels(shot, 3, 3, 60, 16), 10);
            EXPECT_EQ(LitPixels(shot, 250, 3, 316, 16), 0);
            EXPECT_GT(LitPixels(shot, 260, 222, 316, 235), 10);
            EXPECT_EQ(LitPixels(shot, 3, 222, 100, 235), 0);
            // Cancel and close while start-up runs.
            QTest::keyClick(&dlg, Qt::Key_Escape);
            QCloseEvent close;
            QCoreApplication::sendEvent(&dlg, &close);
            dlg.OnCancel();
            stage = 1;
            return false;
        }
        case 1:  // a tick later the dialog still runs: nothing ended it
            ignoredCancel = true;
            EXPECT_FALSE(dlg.IsScreenBuilt());
            dlg.OpenGate();
            stage = 2;
            return false;
        case 2: {  // start-up done: the home screen
            if (!dlg.IsScreenBuilt() || !dlg.GetEventListener().IsListening()) return false;
            CMainMenuPnl& menu = dlg.GetMainMenu();
            // The live lines come from the call workers: their answers arrive a little later.
            if (menu.m_pRecorderItem == nullptr || menu.m_pSDCardItem->GetSubText().IsEmpty() ||
                menu.m_pRecorderItem->GetSubText().IsEmpty() ||
                menu.m_pDataViewItem->GetSubText() == CString("no available data"))
                return false;
            EXPECT_TRUE(dlg.GetEventListener().IsRunning());
            EXPECT_TRUE(dlg.GetLineControl(0).isHidden());
            const char* mainTexts[6] = {"Recorder", "Data Viewer", "System Status", "Configuration", "Tools",
                                        "Storage"};
            EXPECT_EQ(menu.GetItemCount(), 6);
            if (menu.GetItemCount() != 6) {
                dlg.EndProgram();
                return true;
            }
            for (int i = 0; i < 6; ++i) EXPECT_EQ(menu.GetItem(i)->GetMainText(), CString(mainTexts[i]));
            // No component runs here: every live line shows its error form.
            EXPECT_EQ(menu.m_pRecorderItem->GetSubText(), CString("status is unavailable"));
            EXPECT_EQ(menu.m_pDataViewItem->GetSubText(), CString("storage manager error"));
            EXPECT_EQ(menu.m_pSDCardItem->GetSubText(), CString("faile to get status"));
            EXPECT_EQ(menu.GetItem(3)->GetSubText(), CString("view configuration"));
            EXPECT_EQ(menu.m_pSystemStatusItem->GetSubText().Right(7), CString(" errors"));
            EXPECT_EQ(dlg.GetStatusStrip().m_cancelText.GetText(), CString("Display Off"));
            EXPECT_EQ(dlg.GetNavigationStrip().m_title.GetText(), CString("Home"));
            EXPECT_EQ(menu.GetSelectedIndex(), 0);

            QImage shot = shelltest::ExpectTextsShownWhole(dlg);  // no text cut at 320x240
            SavePicture(shot, "home.png");
            // The selected cell (item 0) is drawn unlike the unselected one beside it; after Right
            // the second cell looks as the first did.
            const QPoint inFirst(8, 30), inSecond(8 + 106, 30);
            const QRgb selected = shot.pixel(inFirst);
            EXPECT_NE(selected, shot.pixel(inSecond));
            QTest::keyClick(&menu, Qt::Key_Right);
            EXPECT_EQ(menu.GetSelectedIndex(), 1);
            QCoreApplication::processEvents();
            shot = shelltest::Snapshot(dlg);
            EXPECT_EQ(shot.pixel(inSecond), selected);
            EXPECT_NE(shot.pixel(inFirst), selected);
            // Grid keys: down to the second row, not below it; up again, not above the first.
            const int keys[][2] = {{Qt::Key_Down, 4}, {Qt::Key_Down, 4}, {Qt::Key_Right, 5}, {Qt::Key_Right, 5},
                                   {Qt::Key_Up, 2}, {Qt::Key_Up, 2}, {Qt::Key_Left, 1}, {Qt::Key_Left, 0},
                                   {Qt::Key_Left, 0}};
            for (const auto& k : keys) {
                QTest::keyClick(&menu, static_cast<Qt::Key>(k[0]));
                EXPECT_EQ(menu.GetSelectedIndex(), k[1]) << k[0];
            }
            // Enter on Configuration opens its menu; Cancel there comes back home.
            QTest::keyClick(&menu, Qt::Key_Down);
            EXPECT_EQ(menu.GetSelectedIndex(), 3);
            QTest::keyClick(&menu, Qt::Key_Return);
            EXPECT_EQ(menu.GetShownChild(), &menu.GetConfigurationMenu());
            QTest::keyClick(&menu.GetConfigurationMenu(), Qt::Key_Escape);
            EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return menu.GetShownChild() == nullptr; }));
            QTest::keyClick(&menu, Qt::Key_Up);

            // A component changes the error log and sets its event: the listener's message reaches
            // the home screen through the dialog.
            systemLineBefore = menu.m_pSystemStatusItem->GetSubText();
            CErrorLog log("deckscreendlg_test", "DeckscreenDlgTest");
            log.Open();
            log.LogError("Test()", "Test", "one more error");
            SetNamedEvent("__EvErrorLogStatusChanged__");
            stage = 3;
            return false;
        }
        case 3: {
            CMainMenuPnl& menu = dlg.GetMainMenu();
            if (menu.m_pSystemStatusItem->GetSubText() == systemLineBefore) return false;
            EXPECT_EQ(menu.m_pSystemStatusItem->GetSubText().Right(7), CString(" errors"));
            EXPECT_NE(dlg.GetStatusStrip().m_statusIcon1.GetIcon(), nullptr);  // error-log indicator
            // X ends the program with result 0.
            QTest::keyPress(&menu, Qt::Key_X);
            stage = 4;
            return true;
        }
        }
        return true;
    }, &finished);
    EXPECT_TRUE(ignoredCancel);
    EXPECT_EQ(stage, 4);
    EXPECT_EQ(result, 0);
    dlg.DestroyWindow();
    EXPECT_FALSE(dlg.GetEventListener().IsRunning());
    EXPECT_TRUE(dlg.IsInitializationFinished());
}

TEST(DeckscreenDlgTest, EndProgramDuringStartupStopsAndJoinsTheStartupThread) {
    GatedDlg dlg;
    dlg.m_bUpdateStep = FALSE;
    bool finished = false;
    const INT_PTR result = RunModal(dlg, [&]() -> bool {
        if (!dlg.m_bAtGate) return false;
        dlg.EndProgram();  // a signal: start-up is stopped in its pause
        return true;
    }, &finished);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dlg.IsInitializationFinished());
    EXPECT_FALSE(dlg.IsScreenBuilt());
    dlg.DestroyWindow();
    EXPECT_FALSE(dlg.GetEventListener().IsRunning());
}

TEST(DeckscreenDlgTest, DisabledUserInterfaceKeepsTheLinesAndCancelDoesNotEndTheProgram) {
    GatedDlg dlg;
    dlg.m_bUpdateStep = FALSE;
    dlg.m_bUserInterfaceDisabled = TRUE;
    int stage = 0;
    bool finished = false;
    const INT_PTR result = RunModal(dlg, [&]() -> bool {
        if (stage == 0) {
            if (!dlg.IsInitializationFinished() || dlg.height() != 214) return false;
            EXPECT_EQ(dlg.GetLineText(0), CString("User Interface Disabled"));
            EXPECT_FALSE(dlg.GetLineControl(0).isHidden());
            EXPECT_FALSE(dlg.IsScreenBuilt());
            EXPECT_FALSE(dlg.GetEventListener().IsRunning());
            QTest::keyClick(&dlg, Qt::Key_Escape);  // switches the display off (no system manager here)
            stage = 1;
            return false;
        }
        dlg.EndProgram();  // still running a tick later: Cancel did not end it
        stage = 2;
        return true;
    }, &finished);
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(result, IDCANCEL);
}

}  // namespace deckscreendlg_test
