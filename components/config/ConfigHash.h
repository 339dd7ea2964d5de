// The configuration hash file and the content digest of a configuration document.
//
// The configuration ID and time name one configuration state. Init makes a fresh ID from the
// current time at every start; the hash file keeps the last ID and time together with a digest of
// the configuration's content, so that a start whose assembled configuration has the same content
// takes the old ID and time back. Whatever the content, the stored time is the last one issued:
// a new ID's time comes at least one second after it, so IDs never repeat across a restart.
//
// File "S-Flash\ConfigHash.bin": three length-prefixed texts and nothing else:
//   2 bytes  I, unsigned little-endian   then I bytes  the configuration ID
//   2 bytes  T                           then T bytes  the time, "YYYY-MM-DDTHH:MM:SS.mmmZ"
//   2 bytes  D                           then D bytes  the content digest, 64 lowercase hex digits
//
// Content text: the document written as XML (writer flags 0, indent 0) at access level 4 with an
// empty ID and the default time 2001-01-01T00:00:00.000, so that two documents that differ only in
// ID and time have the same digest. The digest is SHA-256 of exactly those bytes.
#pragma once

#include <cstddef>
#include <vector>

#include "common/ByteBuffer.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CXmlConfig;

// The device path of the hash file.
extern const char* const kConfigHashFile;

// The access level at which the content text is written.
enum : LONG { CONFIG_HASH_ACCESS_LEVEL = 4 };

// Appends the content text of the document to out. The document's ID and time are put back
// afterwards; its access level stays CONFIG_HASH_ACCESS_LEVEL.
void WriteConfigContentText(CXmlConfig& config, CByteBuffer& out);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits; empty when the digest cannot be made.
CString ConfigDigestText(const void* data, size_t size);

// The content digest of the document (WriteConfigContentText, then ConfigDigestText).
CString ConfigContentDigest(CXmlConfig& config);

// The bytes of the hash file for the three texts. false (out unchanged) when a text is longer
// than its 16-bit count can say.
bool BuildConfigHashRecord(const CString& id, const CString& time, const CString& digest, std::vector<BYTE>& out);

// Reads the three texts of a hash file's bytes. false when the bytes are not exactly one whole
// record: 4 bytes or fewer, a count of 0, a count that reaches past the end, or bytes left over.
// The texts are written only on success.
bool ParseConfigHashRecord(const BYTE* data, size_t size, CString* id, CString* time, CString* digest);
