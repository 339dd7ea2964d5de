// Standard Base64 (alphabet A-Z a-z 0-9 + /, padding '=', no line breaks).
#pragma once

#include <vector>

#include "common/ByteBuffer.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Encodes length bytes; an empty input (or a NULL pointer) gives "".
CString Base64Encode(const BYTE* data, int length);

// Appends the encoded characters to out. FALSE when the buffer cannot grow.
BOOL Base64EncodeToBuffer(const BYTE* data, int length, CByteBuffer& out);

// Number of bytes Base64Decode gives for this text: the text is read from the start up to the
// first character outside the alphabet ('=' included).
int Base64DecodedLength(const CString& text);

// Decodes text into out, which holds outCapacity bytes. Reading stops at the first '=' or other
// character outside the alphabet; a final group of two or three characters gives one or two bytes,
// a single leftover character none. FALSE, with nothing written and *pLength 0, when the result
// would not fit; else TRUE and the decoded length in *pLength (when pLength is not NULL).
BOOL Base64Decode(const CString& text, BYTE* out, int outCapacity, int* pLength);

// Decodes text as above into a new byte block.
std::vector<BYTE> Base64Decode(const CString& text);
