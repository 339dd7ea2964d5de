/*
 * Turns an uncompressed Windows BMP into a 32-bit QImage. LoadDibBitmap reads the whole file into
 * memory and passes the bytes to DecodeDibBitmap, which checks the headers step by step, each
 * check relying on the ones before it, and only then allocates the image and converts the pixels.
 * Failures leave through Refuse, so a null image comes with a reason if the caller gave a place
 * for one; success empties that reason.
 */
#include "gui/shell/DibBitmap.h"

#include <fstream>
#include <vector>

#include "platform/device/device.h"

namespace gui {

namespace dib {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr int64_t kMaxSide = 32768;

// Joins the bytes low byte first, so neither alignment nor the host's byte order matters. The
// caller must have checked that four bytes exist.
uint32_t U32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

QImage Refuse(CString* reason, const char* text) {
    if (reason != nullptr) *reason = text;
    return QImage();
}

}  // namespace dib

QImage DecodeDibBitmap(const BYTE* data, size_t size, CString* reason) {
    using namespace dib;
    // These 54 bytes cover every fixed header field read below.
    if (data == nullptr || size < kFileHeaderBytes + kInfoHeaderBytes) return Refuse(reason, "file too short");
    if (U16(data) != 0x4D42) return Refuse(reason, "not a BMP file");
    const uint32_t pixelOffset = U32(data + 10);
    const BYTE* info = data + kFileHeaderBytes;
    if (U32(info) != kInfoHeaderBytes) return Refuse(reason, "information header size is not 40");
    const int64_t width = static_cast<int32_t>(U32(info + 4));
    const int64_t height = static_cast<int32_t>(U32(info + 8));
    const int bits = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    if (U16(info + 12) != 1 || compression != 0) return Refuse(reason, "unsupported planes or compression");
    if (width <= 0 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide)
        return Refuse(reason, "picture size out of range");
    // Stays 0 for 16 bits and more: the table is then empty and the pixels may start at byte 54.
    // Otherwise a full table is demanded, so every index a pixel can hold has an entry.
    int colours = 0;
    switch (bits) {
    case 1: colours = 2; break;
    case 4: colours = 16; break;
    case 8: colours = 256; break;
    case 16: case 24: case 32: break;
    default: return Refuse(reason, "unsupported bit count");
    }
    // The colour table follows the information header; it must lie inside the file.
    const uint64_t tableStart = kFileHeaderBytes + kInfoHeaderBytes;
    const uint64_t tableEnd = tableStart + 4ull * static_cast<uint64_t>(colours);
    if (tableEnd > size) return Refuse(reason, "colour table past the end of the file");
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
    // so 16 bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 31u) / 32u) * 4u;
    const uint64_t pixelBytes = stride * rows;
    // The offset is compared with the size first, otherwise the subtraction could wrap.
    if (pixelOffset < tableEnd || pixelOffset > size || pixelBytes > size - pixelOffset)
        return Refuse(reason, "pixel data past the end of the file");

    QImage image(static_cast<int>(width), static_cast<int>(rows), QImage::Format_RGB32);
    if (image.isNull()) return Refuse(reason, "no memory for the picture");
    std::vector<QRgb> table(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i) {
        const BYTE* e = data + tableStart + 4u * static_cast<size_t>(i);
        // Entries are stored blue, green, red; the fourth byte is ignored.
        table[static_cast<size_t>(i)] = qRgb(e[2], e[1], e[0]);
    }
    for (uint64_t r = 0; r < rows; ++r) {
        const BYTE* row = data + pixelOffset + stride * r;
        // Bottom-up rows unless the height is negative.
        const int y = static_cast<int>(height < 0 ? r : rows - 1 - r);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int64_t x = 0; x < width; ++x) {
            switch (bits) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
            case 1: out[x] = table[(row[x / 8] >> (7 - x % 8)) & 1]; break;
            case 4: out[x] = table[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F]; break;
            case 8: out[x] = table[row[x]]; break;
            case 16: {
                const uint16_t v = U16(row + 2 * x);
                // Scales 0..31 to 0..255, so 31 becomes 255 and 16 becomes 131.
                out[x] = qRgb(((v >> 10) & 0x1F) * 255 / 31, ((v >> 5) & 0x1F) * 255 / 31, (v & 0x1F) * 255 / 31);
                break;
            }
            case 24: out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            default: out[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]); break;
            }
        }
    }
    if (reason != nullptr) reason->Empty();
    return image;
}

QImage LoadDibBitmap(const CString& devicePath, CString* reason) {
    std::ifstream in(platform::DevicePathToHost(devicePath), std::ios::binary | std::ios::ate);
    if (!in.is_open()) return dib::Refuse(reason, "file cannot be opened");
    // The stream was opened at its end, so the position is the length; reading needs the seek back
    // to 0.
    const std::streamoff length = in.tellg();
    if (length < 0 || static_cast<uint64_t>(length) > kMaxDibFileBytes) return dib::Refuse(reason, "file size out of range");
    std::vector<BYTE> bytes(static_cast<size_t>(length));
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), length)) return dib::Refuse(reason, "short read");
    return DecodeDibBitmap(bytes.data(), bytes.size(), reason);
}

}  // namespace gui
