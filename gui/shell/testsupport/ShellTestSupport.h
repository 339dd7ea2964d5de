// Test support for the touch GUI: one QApplication on the offscreen platform for the whole test
// program, a scope that puts the window timers on a manual clock, and waiting for a condition while
// the GUI thread's events run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <functional>

#include "gui/shell/BasePnl.h"
#include "gui/shell/DeviceTimers.h"
#include "gui/shell/StripPnl.h"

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

// Runs the GUI thread's events until condition holds; false when timeoutMs passed first.
inline bool ProcessEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The widget as painted now (device pixels of the offscreen screen).
inline QImage Snapshot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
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
