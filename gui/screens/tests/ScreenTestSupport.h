// What the screens' tests share: waiting until the call workers are idle and their answers have
// been handled on the GUI thread, counting a worker's failed calls in the error log, reading a row
// of a two-column list, and walking a tabbed screen's tabs with the keys.
#pragma once

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/TabbedStatusPnl.h"
#include "gui/shell/ListView.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace screentest {

// The screens' call bound in the tests that make a component silent or dead: short, so that such a
// call gives up soon, yet far above what an answered call takes on a loaded machine (on two loaded
// cores a few hundred milliseconds were passed by calls that were answered).
inline constexpr const char* kShortCallLimitMs = "2000";
// The call bound everywhere else: far above what any answered call takes, also one that starts a
// component's host or carries a large record on a loaded machine.
inline constexpr const char* kFarCallLimitMs = "60000";
// How long a test waits for a call made under the far bound to reach its stand-in: as long as the
// call may take to get there.
inline constexpr int kFarCallWaitMs = 60000;

inline bool Settle(CScreenCallWorkers& workers) {
    if (!shelltest::ProcessEventsUntil([&] { return workers.IsIdle(); }, 30000)) return false;
    // The answer of the last call is posted before its worker counts as idle.
    shelltest::ProcessPendingEvents();
    return true;
}

// Runs the GUI thread's events until the stand-in's method has been called more than `before` times
// (at most kFarCallWaitMs).
inline bool CalledSince(const char* component, const char* method, long long before) {
    return shelltest::ProcessEventsUntil([&] { return scripted::Calls(component, method) > before; }, kFarCallWaitMs);
}

// The calls of a screen worker ("Storage manager") that failed as calls (silent past the bound, or
// the host gone before or inside the call): the worker's reconnecting caller writes one line for
// each. A failing call need not reach the host: under load the bound may pass first, and a host
// given up may have ended before the next call.
inline int FailedCalls(const char* worker) {
    const std::string text = std::string(worker) + " call failed, the next call connects again";
    int n = 0;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.className == worker && line.text == text) ++n;
    return n;
}

// The error-log lines from the index on, for a failure's message.
inline std::string LinesFrom(size_t from) {
    const std::vector<kelptest::LogLine> lines = kelptest::LogLines();
    std::string text;
    for (size_t i = from; i < lines.size(); ++i) text += "\n  " + lines[i].className + ": " + lines[i].text;
    return text;
}

// The value column of the row named `name` in a two-column list, or "(absent)".
inline CString RowValue(const CShellListView& list, const char* name) {
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.GetItemText(i, 0) == name) return list.GetItemText(i, 1);
    return "(absent)";
}

// Walks a tabbed screen's tabs with its keys: Left back to the first tab, then Right to each next
// one. Each tab, once current, must be drawn in the row with its whole text, readable in a grab of
// top (the widget the screen is shown in); Right on the last tab keeps it. settle, when given, runs
// after every key (for a screen whose fill waits for a call); visit runs on each tab reached.
inline void ExpectEveryTabReachedWhole(CTabbedStatusPnl& panel, QWidget& top,
                                       const std::function<bool()>& settle = {},
                                       const std::function<void(int)>& visit = {}) {
    const CShellTabCtrl& tabs = panel.m_tabs;
    const int count = tabs.GetItemCount();
    ASSERT_GT(count, 0);
    auto key = [&](Qt::Key k) {
        QTest::keyClick(&panel, k);
        if (settle) {
            ASSERT_TRUE(settle());
        }
    };
    for (int i = 0; i < count && tabs.GetCurSel() > 0; ++i) ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left));
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE("tab " + std::to_string(k) + " \"" + std::string(tabs.GetItemText(k).GetString()) + "\"");
        if (k > 0) {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Right));
        }
        ASSERT_EQ(tabs.GetCurSel(), k);
        ASSERT_TRUE(tabs.IsTabShown(k));
        const QImage picture = shelltest::Snapshot(top);
        const std::string suffix = "/tab" + std::to_string(k);
        bool found = false;
        for (const shelltest::ShownText& t : shelltest::ShownTexts(top)) {
            if (t.painter != &tabs || t.name.size() < suffix.size() ||
                t.name.compare(t.name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            found = true;
            EXPECT_EQ(t.text, gui::PlainLine(tabs.GetItemText(k)));
            EXPECT_TRUE(shelltest::TextShownWhole(picture, t));
        }
        EXPECT_TRUE(found) << "the current tab is not drawn";
        if (visit) visit(k);
    }
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Right));
    EXPECT_EQ(tabs.GetCurSel(), count - 1);
}

}  // namespace screentest
