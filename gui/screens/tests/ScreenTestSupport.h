// What the screens' tests share: waiting until the call workers are idle and their answers have
// been handled on the GUI thread.
#pragma once

#include <QCoreApplication>

#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace screentest {

inline bool Settle(CScreenCallWorkers& workers) {
    if (!shelltest::ProcessEventsUntil([&] { return workers.IsIdle(); }, 30000)) return false;
    // The answer of the last call is posted before its worker counts as idle.
    QCoreApplication::processEvents();
    return true;
}

}  // namespace screentest
