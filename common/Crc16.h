// CRC-16 of frames and files: reflected polynomial 0x8408 (x^16 + x^12 + x^5 + 1), low bit first,
// no final XOR. Callers start with 0xFFFF (check value 0x6F91 for "123456789").
#pragma once

#include "platform/wintypes.h"

// The CRC of length bytes continued from start; no bytes (or a NULL pointer) give start.
WORD Crc16(const BYTE* data, int length, WORD start);
