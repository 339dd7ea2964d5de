// Matching one received line against one message line of a custom format (the element codes of
// the layout's MessageLine): fields (codes below 50) and separators (codes 50 to 60).
//
//   0 "None", 10 "Device Product Number", 11 "Device Procudt Name", 12 "Device Serial Number",
//   13 "Device Description", 40 "Discard": fields that are dropped (as is any other code below 50)
//   1 "Point Parameter": a field that is the next value
//   2: a field whose leading number is the next value (an empty field fails the line)
//   50 TAB, 51 ';', 52 ',', 53 ' ', 54 ':', 55 '*', 56 '=', 57..60 the bytes 1..4: separators; the
//   line must start with the character, which is removed (TAB and space: all repetitions)
//   any code above 60: "ERROR UNKNOWN DATA PART", which no line matches
//
// A field ends where the text of the next element first occurs (the separator's character, or the
// next field's name); the last element's field is the whole rest. A line whose text runs out before
// its last element is a failed line.
#pragma once

#include <string_view>
#include <vector>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

enum : LONG {
    CUSTOM_ELEMENT_NONE = 0,
    CUSTOM_ELEMENT_POINT = 1,
    CUSTOM_ELEMENT_LEADING_NUMBER = 2,
    CUSTOM_ELEMENT_FIRST_SEPARATOR = 50,
    CUSTOM_ELEMENT_LAST_SEPARATOR = 60,
};

// The element's name, as a field's end is searched by it ("" for code 2); "ERROR UNKNOWN DATA PART"
// for any code without one. Separators: their character.
const char* CustomElementName(LONG code);

// The leading number of a field: trimmed, then the characters a number may hold ('E'/'e' only when
// a sign or digit follows it), up to the first other character.
CString LeadingNumber(std::string_view field);

// Matches the line against the elements. For each value field (codes 1 and 2) onValue(std::string_view
// text) is called in order; it returns false to fail the line. TRUE when every element matched.
template <class OnValue>
BOOL MatchCustomLine(std::string_view line, const std::vector<LONG>& elements, OnValue&& onValue);

// ---------------------------------------------------------------------------------------------

namespace customformat_detail {
inline char SeparatorChar(LONG code) {
    static const char kChars[] = {'\t', ';', ',', ' ', ':', '*', '=', '\x01', '\x02', '\x03', '\x04'};
    return kChars[code - CUSTOM_ELEMENT_FIRST_SEPARATOR];
}
inline bool IsSeparator(LONG code) { return code >= CUSTOM_ELEMENT_FIRST_SEPARATOR && code <= CUSTOM_ELEMENT_LAST_SEPARATOR; }
}  // namespace customformat_detail

template <class OnValue>
BOOL MatchCustomLine(std::string_view line, const std::vector<LONG>& elements, OnValue&& onValue) {
    using namespace customformat_detail;
    std::string_view rest = line;
    const size_t count = elements.size();
    for (size_t i = 0; i < count; ++i) {
        if (rest.empty()) return FALSE;  // the line ended before its last element
        const LONG code = elements[i];
        if (IsSeparator(code)) {
            const char c = SeparatorChar(code);
            if (rest.front() != c) return FALSE;
            if (c == '\t' || c == ' ') {
                const size_t keep = rest.find_first_not_of(c);
                rest = keep == std::string_view::npos ? std::string_view() : rest.substr(keep);
            } else {
                rest.remove_prefix(1);
            }
            continue;
        }
        if (code >= CUSTOM_ELEMENT_FIRST_SEPARATOR) return FALSE;  // no such element
        std::string_view field;
        if (i + 1 == count) {
            field = rest;
            rest = std::string_view();
        } else {
            const LONG next = elements[i + 1];
            size_t end;
            if (IsSeparator(next)) {
                end = rest.find(SeparatorChar(next));
            } else {
                end = rest.find(CustomElementName(next));
            }
            if (end == std::string_view::npos) return FALSE;
            field = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        if (code == CUSTOM_ELEMENT_POINT) {
            if (!onValue(field)) return FALSE;
        } else if (code == CUSTOM_ELEMENT_LEADING_NUMBER) {
            if (field.empty()) return FALSE;
            if (!onValue(std::string_view(LeadingNumber(field).str()))) return FALSE;
        }
    }
    return TRUE;
}
