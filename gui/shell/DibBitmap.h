// Windows BMP files read from the device's volumes (pictures the service programs load at start).
//
// The file comes from outside, so every size in its headers is checked before it is used: the
// type word must be "BM", the information header 40 bytes, the picture 1 to 32768 pixels each way,
// the bit count 1, 4, 8, 16, 24 or 32 without compression, and the colour table and every row of
// pixels must lie inside the file as read (the header's own file size is not trusted). Sizes are
// worked out in 64 bits, so no product of them can wrap. A file that fails any check loads nothing.
#pragma once

#include <QImage>

#include <cstddef>
#include <string>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

namespace gui {

// The largest BMP file read (larger ones are refused without reading them).
constexpr size_t kMaxDibFileBytes = 16u * 1024u * 1024u;

// Decodes a whole BMP file held in memory; a null image and the reason in *reason (when given) for
// a file that fails a check. 16-bit pixels are 5-5-5; rows bottom-up unless the height is negative.
QImage DecodeDibBitmap(const BYTE* data, size_t size, CString* reason = nullptr);

// Reads and decodes the BMP file at a device path ("\Windows\NodeIcons.bmp").
QImage LoadDibBitmap(const CString& devicePath, CString* reason = nullptr);

}  // namespace gui
