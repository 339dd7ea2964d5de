// Small text helpers shared by the element classes' writers and parsers.
#pragma once

#include <charconv>
#include <string>

#include "common/ByteBuffer.h"
#include "common/XmlEscape.h"
#include "platform/types/cstring.h"

namespace xmltext {

// " name="value"" with the value escaped for an attribute. Appended piece by piece: the
// writers call this for every attribute of every element, and a formatted append costs far more.
inline void AppendItem(CString& text, const char* name, const CString& value) {
    std::string& s = text.str();
    s += ' ';
    s.append(name);
    s.append("=\"", 2);
    XmlAppendEscapedAttribute(text, value);
    s += '"';
}

// The decimal digits of the value, as "%d" writes them.
inline void AppendDecimal(CString& text, long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.str().append(digits, static_cast<size_t>(end - digits));
}

inline void AppendItemIfSet(CString& text, const char* name, const CString& value) {
    if (!value.IsEmpty()) AppendItem(text, name, value);
}

inline void Append(CByteBuffer& out, const CString& text) {
    out.Append(reinterpret_cast<const BYTE*>(text.GetString()), text.GetLength());
}

inline void Append(CByteBuffer& out, const char* text) {
    out.Append(reinterpret_cast<const BYTE*>(text), static_cast<int>(std::char_traits<char>::length(text)));
}

// The blanks of the C locale's isspace.
inline bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace xmltext
