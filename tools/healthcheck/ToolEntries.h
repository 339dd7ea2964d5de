// The diagnostics menu's entries, in list order: what each shows (label, icon of bitmap 132) and
// what it does (start a program by path with an argument, or an internal command). Factory entries
// appear only after the access code was given.
#pragma once

#include <vector>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

namespace healthcheck {

struct ToolRow {
    const char* label;
    int icon;
    const char* program;   // full device path, "" for an internal entry
    const char* argument;  // the started program's command line
    const char* command;   // the internal command, "" for a program
    bool factory;
};

// The whole table, in position order.
const std::vector<ToolRow>& ToolRows();
// The rows the menu shows: every row, or the rows that are not factory rows.
std::vector<const ToolRow*> MenuRows(bool withFactory);

}  // namespace healthcheck

// One menu entry, owned by the list row that holds it.
struct CToolEntry {
    BOOL internal = FALSE;
    CString program;
    CString argument;
    CString command;
};
