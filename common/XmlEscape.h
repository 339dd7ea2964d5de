// Escaping of text for the XML the logger writes.
//
// Element text: & < > and CR become references. Attribute values: & < " TAB LF CR become
// references. Control characters XML cannot carry, malformed UTF-8, surrogates, U+FFFE and U+FFFF
// become U+FFFD, so every written document is well-formed whatever text its values hold.
#pragma once

#include "common/ByteBuffer.h"
#include "platform/types/cstring.h"

CString XmlEscapeText(const CString& text);
CString XmlEscapeAttribute(const CString& text);
// The same, appended straight to a byte buffer; return the number of bytes appended.
int XmlAppendEscapedText(CByteBuffer& out, const char* text, int length);
int XmlAppendEscapedAttribute(CByteBuffer& out, const char* text, int length);
// The attribute form appended to a text (the element writers build their attribute lists so).
void XmlAppendEscapedAttribute(CString& out, const CString& text);
