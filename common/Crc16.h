// CRC-16 of frames and files: reflected polynomial 0x8408 (x^16 + x^12 + x^5 + 1), low bit first,
// no final XOR. Callers start with 0xFFFF (check value 0x6F91 for "123456789").
#pragma once

#include <cstddef>
#include <vector>

#include "platform/types/wintypes.h"

// The CRC of length bytes continued from start; no bytes (or a NULL pointer) give start.
WORD Crc16(const BYTE* data, int length, WORD start);

// The CRC as the four-character text that frames and session data files carry: "%04X" (upper-case
// hexadecimal digits), written at out[0..3].
void FormatCrc16Text(WORD crc, BYTE* out);
// TRUE when the last four of size bytes are the CRC text (CRC-16 from 0xFFFF) of the bytes before them.
BOOL Crc16TextMatches(const BYTE* data, size_t size);

// The CRC trailer of the system's stored files: the CRC-16 (start 0xFFFF) of every byte before it,
// two bytes, low byte first.
// Appends the trailer to the bytes. FALSE (nothing appended) for no bytes.
BOOL AddFileCrc(std::vector<BYTE>& bytes);
// TRUE when the last two bytes hold the CRC-16 of the bytes before them (at least one byte).
BOOL CheckFileCrc(const BYTE* data, size_t size);
