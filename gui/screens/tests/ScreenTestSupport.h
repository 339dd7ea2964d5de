// What the screens' tests share: waiting until the call workers are idle and their answers have
// been handled on the GUI thread, and reading a row of a two-column list.
#pragma once

#include <QCoreApplication>

#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/ListView.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace screentest {

inline bool Settle(CScreenCallWorkers& workers) {
    if (!shelltest::ProcessEventsUntil([&] { return workers.IsIdle(); }, 30000)) return false;
    // The answer of the last call is posted before its worker counts as idle.
    QCoreApplication::processEvents();
    return true;
}

// The value column of the row named `name` in a two-column list, or "(absent)".
inline CString RowValue(const CShellListView& list, const char* name) {
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.GetItemText(i, 0) == name) return list.GetItemText(i, 1);
    return "(absent)";
}

}  // namespace screentest
