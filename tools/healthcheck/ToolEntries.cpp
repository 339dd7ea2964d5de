/*
 * Holds the menu's fixed table and picks the rows to show from it, handing out pointers into the
 * one table so that its order is also the menu's order.
 */
#include "tools/healthcheck/ToolEntries.h"

namespace healthcheck {

const std::vector<ToolRow>& ToolRows() {
    // Built on the first call and kept until the program ends, so the row pointers from MenuRows
    // stay valid; the vector is const, so nothing can move the rows.
    static const std::vector<ToolRow> rows = {
        {"User Maintenance", 10, "\\Windows\\tuneup.exe", "User", "", false},
        {"Sensor Monitor", 17, "\\Windows\\probeview.exe", "", "", false},
        {"Calculator", 18, "\\Windows\\budgeteer.exe", "", "", false},
        {"Factory Maintenance", 11, "\\Windows\\tuneup.exe", "Factory", "", true},
        {"Sleep", 2, "\\Windows\\nightcap.exe", "", "", true},
        {"Import/Export Configuration", 16, "\\Windows\\setupferry.exe", "", "", false},
        {"Device", 7, "\\Windows\\unitkind.exe", "", "", true},
        {"RTC_Cal", 6, "\\Windows\\clocktrim.exe", "", "", true},
        {"Instrument Identification", 12, "\\Windows\\idplate.exe", "", "", false},
        {"Display Off", 9, "", "", "DisplayOff", false},
        {"Command Promt", 15, "\\Windows\\cmd.exe", "", "", false},
        {"Option Modules", 19, "\\Windows\\addonbay.exe", "", "", false},
        {"Error Logs", 20, "\\Windows\\faultbroom.exe", "", "", false},
    };
    return rows;
}

std::vector<const ToolRow*> MenuRows(bool withFactory) {
    std::vector<const ToolRow*> shown;
    // The reference matters: with a copied row, the pushed address would dangle after each pass.
    for (const ToolRow& row : ToolRows())
        if (withFactory || !row.factory) shown.push_back(&row);
    return shown;
}

}  // namespace healthcheck
