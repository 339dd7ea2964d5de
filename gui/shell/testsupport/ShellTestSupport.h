// Test support for the touch GUI: one QApplication on the offscreen platform for the whole test
// program, a scope that puts the window timers on a manual clock, waiting for a condition while
// the GUI thread's events run, and the check that every text on a screen is shown whole.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui/shell/BasePnl.h"
#include "gui/shell/DeviceTimers.h"
#include "gui/shell/ListBox.h"
#include "gui/shell/ListItemPnl.h"
#include "gui/shell/ListView.h"
#include "gui/shell/ProgramApplication.h"
#include "gui/shell/ShownTexts.h"
#include "gui/shell/StaticControls.h"
#include "gui/shell/StripPnl.h"
#include "gui/shell/TabCtrl.h"

namespace shelltest {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "guitest";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
        // The leak check at the test program's exit must not meet Qt's painting threads half ended.
        gui::WaitForPooledThreadsToEnd();
    }

private:
    QApplication* m_app = nullptr;
};

inline const bool kQtApplicationRegistered =
    (::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment), true);

// While it lives, window timers run on a clock that only AdvanceClock moves.
class ManualClockScope {
public:
    ManualClockScope() { gui::CDeviceTimers::Instance().UseManualClock(); }
    ~ManualClockScope() { gui::CDeviceTimers::Instance().UseDeviceClock(); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;
    void Advance(UINT ms) { gui::CDeviceTimers::Instance().AdvanceClock(ms); }
};

// Delivers every event posted to the GUI thread so far, then the others that are pending.
// Called from inside a posted event (a zero timer's function, a worker's answer), processEvents
// alone may not deliver an event posted just before that one was: the glib dispatcher takes the
// posted events as one batch whose wake-up is already used, so the rest of the batch waits until
// the current event returns. Sending the posted events first delivers them at any depth.
inline void ProcessPendingEvents(int maxMs = 0) {
    QCoreApplication::sendPostedEvents();
    if (maxMs > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
    } else {
        QCoreApplication::processEvents();
    }
}

// Runs the GUI thread's events until condition holds; false when timeoutMs passed first.
inline bool ProcessEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs) return false;
        ProcessPendingEvents(20);
    }
    return true;
}

// Whether the GUI thread serves its events: a single-shot timer of `ms` fires while they are
// processed (the timer is stopped on return, whatever the outcome).
inline bool TimerFires(int ms, int timeoutMs = 30000) {
    bool ticked = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticked = true; });
    timer.start(ms);
    return ProcessEventsUntil([&] { return ticked; }, timeoutMs);
}

// The widget as painted now (device pixels of the offscreen screen).
inline QImage Snapshot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

using gui::ShownText;
using gui::ShownTexts;
using gui::VisiblePart;

// Whether picture (a grab of the top widget the text was found under) shows the text whole:
// - its width in the font actually used fits its place (a one-line text);
// - drawn without clipping, every pixel of it lies inside the visible part of its place, so the
//   clipping to the place takes nothing away;
// - in the picture, the pixels where it draws its strokes have the text colour: the text is there,
//   at its place, complete.
inline ::testing::AssertionResult TextShownWhole(const QImage& picture, const ShownText& t) {
    const std::string what = t.name + " \"" + t.text.toStdString() + "\" in " +
                             QFontInfo(t.font).family().toStdString() + " " + std::to_string(t.font.pixelSize()) +
                             " px at " + std::to_string(t.place.x()) + "," + std::to_string(t.place.y()) + " " +
                             std::to_string(t.place.width()) + "x" + std::to_string(t.place.height());
    const QFontMetrics metrics(t.font);
    if (t.elided) return ::testing::AssertionFailure() << what << ": elided to its place";
    if ((t.flags & Qt::TextSingleLine) != 0 && metrics.horizontalAdvance(t.text) > t.place.width())
        return ::testing::AssertionFailure() << what << ": " << metrics.horizontalAdvance(t.text) << " px wide";
    // The text drawn alone, unclipped, on a transparent canvas with room all round.
    const int across = metrics.horizontalAdvance(t.text) + 8;
    const int down = metrics.boundingRect(t.place, t.flags, t.text).height() + 8;
    const QRect canvasRect = t.place.adjusted(-across, -down, across, down);
    QImage ink(canvasRect.size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        QPainter p(&ink);
        p.setFont(t.font);
        p.setPen(t.colour);
        p.drawText(t.place.translated(-canvasRect.topLeft()), t.flags | Qt::TextDontClip, t.text);
    }
    constexpr int kInk = 48;      // fainter fringes of antialiasing do not count
    constexpr int kStroke = 200;  // pixels mostly covered by a stroke
    QRect inked;
    int strokes = 0, wrong = 0;
    std::string firstWrong;
    for (int y = 0; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x) {
            const int alpha = qAlpha(ink.pixel(x, y));
            if (alpha < kInk) continue;
            const QPoint at = QPoint(x, y) + canvasRect.topLeft();
            inked |= QRect(at, QSize(1, 1));
            if (alpha < kStroke || !t.visible.contains(at) || !picture.rect().contains(at)) continue;
            ++strokes;
            const QColor shown(picture.pixel(at));
            if (std::abs(shown.red() - t.colour.red()) > 96 || std::abs(shown.green() - t.colour.green()) > 96 ||
                std::abs(shown.blue() - t.colour.blue()) > 96) {
                if (wrong++ == 0)
                    firstWrong = std::to_string(at.x()) + "," + std::to_string(at.y()) + " is " +
                                 shown.name().toStdString() + ", not " + t.colour.name().toStdString();
            }
        }
    }
    if (inked.isEmpty()) return ::testing::AssertionFailure() << what << ": draws nothing";
    if (!t.visible.contains(inked)) {
        return ::testing::AssertionFailure()
               << what << ": its pixels span " << inked.x() << "," << inked.y() << " " << inked.width() << "x"
               << inked.height() << ", beyond the visible " << t.visible.x() << "," << t.visible.y() << " "
               << t.visible.width() << "x" << t.visible.height();
    }
    if (strokes == 0 || wrong > 0) {
        return ::testing::AssertionFailure() << what << ": " << wrong << " of " << strokes
                                             << " stroke pixels not in the text colour in the picture (" << firstWrong
                                             << ")";
    }
    return ::testing::AssertionSuccess();
}

// Grabs top and expects every text shown under it to be shown whole; returns the picture. At least
// one text must be found.
inline QImage ExpectTextsShownWhole(QWidget& top) {
    const QImage picture = Snapshot(top);
    const std::vector<ShownText> texts = ShownTexts(top);
    EXPECT_FALSE(texts.empty());
    for (const ShownText& t : texts) EXPECT_TRUE(TextShownWhole(picture, t));
    return picture;
}

// The main dialog's arrangement on a 320x240 screen: the two strips, and panels in the content area.
struct TestScreen {
    QWidget top;
    CNavigationStripPnl navigation;
    CStatusStripPnl status;
    TestScreen() {
        top.resize(gui::kScreenWidth, gui::kScreenHeight);
        navigation.Create(0, 0, gui::kScreenWidth, gui::kStripHeight, gui::IDD_NAVIGATION_STRIP, &top);
        status.Create(0, gui::kStatusStripTop, gui::kScreenWidth, gui::kStripHeight, gui::IDD_STATUS_STRIP, &top);
        top.show();
    }
    // Creates panel in the content area as the first panel (no parent panel), with the strips.
    // Create is not virtual: the panel's own class chooses which one runs.
    template <class Panel>
    void Open(Panel& panel, const char* title, UINT templateId = 500, HICON icon = nullptr) {
        panel.SetStrips(&navigation, &status);
        panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, templateId, nullptr, icon, title, &top);
    }
};

}  // namespace shelltest
