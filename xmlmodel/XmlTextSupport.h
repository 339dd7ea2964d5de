// Small text helpers shared by the element classes' writers and parsers.
#pragma once

#include <string>

#include "common/ByteBuffer.h"
#include "common/XmlEscape.h"
#include "platform/cstring.h"

namespace xmltext {

// " name="value"" with the value escaped for an attribute.
inline void AppendItem(CString& text, const char* name, const CString& value) {
    text.AppendFormat(" %s=\"%s\"", name, XmlEscapeAttribute(value).GetString());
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
