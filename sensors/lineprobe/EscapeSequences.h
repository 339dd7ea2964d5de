// Escape sequences in the command texts of a serial sensor ("Start up Command", "Poll Data
// Command", ...), expanded when "Enable Command Escape Sequences" is on.
//
// A backslash followed by one of 0 a b t n v f r e \ (letters in either case) gives the byte 0, 7,
// 8, 9, 10, 11, 12, 13, 27 or 92; "\x" followed by two hexadecimal digits gives that byte. Any other
// backslash stays a backslash and the text goes on after it.
//
// The result is text whose characters U+0000 to U+00FF stand for the bytes that go out on the line
// (serial transmission maps them 1:1): "\xB0" is the character U+00B0, sent as the single byte 0xB0;
// "\0" is the character U+0000, kept inside the text and sent as a zero byte.
#pragma once

#include <string>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// The text with every escape sequence replaced by the character of its byte.
CString ExpandEscapeSequences(const CString& text);
// The same decoder under the name the serial framework uses for its commands.
inline CString DecodeEscapes(const CString& text) { return ExpandEscapeSequences(text); }

// Decodes the sequence at the start of `text` (which starts with a backslash) into a byte and
// removes what it used from the text.
BYTE DecodeEscapeSequence(CString& text);
// Hexadecimal text (0-9, A-F, a-f) to its value; FALSE for any other character or an empty text.
BOOL ParseHex(const CString& text, DWORD* pValue);
// Exactly two hexadecimal digits.
BOOL ParseHexByte(const CString& text, BYTE* pValue);

// The bytes a text stands for on the serial line: each character U+0000..U+00FF is one byte; any
// other character (it cannot be sent as one byte) becomes '?'. Invalid UTF-8 bytes are sent as they
// are.
std::string TextToLineBytes(const CString& text);
// The number of characters of a text (what one byte each on the line means for its duration).
int LineCharacterCount(const CString& text);
