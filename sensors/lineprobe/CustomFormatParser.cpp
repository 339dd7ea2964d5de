/*
 * Supplies the two helpers behind MatchCustomLine that need no template: the text by which the end
 * of a field is searched, and the cut of a field down to its leading number.
 */
#include "sensors/lineprobe/CustomFormatParser.h"

#include "sensors/base/InternalProcSensor.h"

const char* CustomElementName(LONG code) {
    switch (code) {
        case 0: return "None";
        case 1: return "Point Parameter";
        case 2: return "";
        case 10: return "Device Product Number";
        case 11: return "Device Procudt Name";
        case 12: return "Device Serial Number";
        case 13: return "Device Description";
        case 40: return "Discard";
        // MatchCustomLine takes separator characters from its own table in SeparatorChar, so a
        // change to codes 50 to 60 has to be made in both places.
        case 50: return "\t";
        case 51: return ";";
        case 52: return ",";
        case 53: return " ";
        case 54: return ":";
        case 55: return "*";
        case 56: return "=";
        case 57: return "\x01";
        case 58: return "\x02";
        case 59: return "\x03";
        case 60: return "\x04";
        default: return "ERROR UNKNOWN DATA PART";
    }
}

CString LeadingNumber(std::string_view field) {
    // Trim white space at both ends.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!field.empty() && isSpace(field.front())) field.remove_prefix(1);
    while (!field.empty() && isSpace(field.back())) field.remove_suffix(1);
    bool digit = false;
    // The digit flag is not looked at, so a field without a digit is not rejected here.
    return CString(field.substr(0, CInternalProcSensor::NumericPrefixLength(field, true, &digit)));
}
