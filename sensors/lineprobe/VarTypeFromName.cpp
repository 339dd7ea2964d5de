/*
 * Searches the text for the table's names in table order: "VT_ARRAY | VT_I4" gives VT_I4 with the
 * array flag, while "VT_ARRAY" alone matches no entry and gives VT_EMPTY.
 */
#include "sensors/lineprobe/VarTypeFromName.h"

VARTYPE VarTypeFromName(const CString& text) {
    static const struct {
        const char* name;
        VARTYPE type;
    } kNames[] = {{"VT_UI1", VT_UI1}, {"VT_I1", VT_I1}, {"VT_I2", VT_I2},     {"VT_UI2", VT_UI2},
                  {"VT_I4", VT_I4},   {"VT_UI4", VT_UI4}, {"VT_R4", VT_R4},   {"VT_R8", VT_R8},
                  {"VT_DATE", VT_DATE}, {"VT_BOOL", VT_BOOL}};
    for (const auto& entry : kNames) {
        if (text.Find(entry.name) >= 0) {
            VARTYPE type = entry.type;
            if (text.Find("VT_ARRAY") >= 0) type |= VT_ARRAY;
            return type;
        }
    }
    return VT_EMPTY;
}
