// BMP files from the device's volumes: well-formed files of each bit count decode to their pixels;
// a table of malformed files (wrong type word, header size, sizes that overflow, pixel data or
// colour table past the end, cut files) is refused with nothing decoded; a missing file too.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/shell/DibBitmap.h"
#include "platform/device/device.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace dibbitmap_test {

// Stores the low 16 bits of v at at, low byte first, and drops the rest. It overwrites in place
// without a bounds check, so b must already reach past at + 1.
void Put16(std::vector<BYTE>& b, size_t at, uint32_t v) {
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
}
// Same low-byte-first order over four bytes. A negative number cast to uint32_t lands as its two's
// complement: -16 becomes F0 FF FF FF.
void Put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// A BMP file written field by field: the headers, a colour table for bit counts up to 8, and rows
// padded to 4 bytes, bottom row first; pixel (x, y) gets the colour picture(x, y) (an index for
// the palette kinds: the palette is entry i = (i, 255 - i, 7)).
std::vector<BYTE> MakeBmp(int width, int height, int bits, const std::function<uint32_t(int, int)>& picture) {
    const int colours = bits <= 8 ? (1 << bits) : 0;
    // Rounds the row's bits up to whole 32-bit words. Width 19 at 24 bits is 456 bits, (456 + 31)
    // / 32 = 15 words, so 60 bytes of which 57 hold pixels.
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    // The file header takes 14 bytes and the information header 40; each colour entry takes 4. At
    // 8 bits the pixels start at 54 + 1024 = 1078.
    const size_t offset = 54 + 4 * static_cast<size_t>(colours);
    // The zero fill matters: header fields not written below, such as the compression at 30, and
    // the row padding stay 0, and the 1 and 4 bit cases only OR their bits in.
    std::vector<BYTE> b(offset + stride * static_cast<size_t>(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, static_cast<uint32_t>(offset));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<uint32_t>(bits));
    for (int i = 0; i < colours; ++i) {
        b[54 + 4 * i] = 7;                             // blue
        b[54 + 4 * i + 1] = static_cast<BYTE>(255 - i);  // green
        b[54 + 4 * i + 2] = static_cast<BYTE>(i);        // red
    }
    for (int y = 0; y < height; ++y) {
        // A positive height means the bottom row is stored first, so with height 5 picture row 0
        // goes to stored row 4.
        BYTE* row = b.data() + offset + stride * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = picture(x, y);
            switch (bits) {
            // The leftmost pixel takes the highest bit: x = 9 goes to byte 1, bit 6.
            case 1: row[x / 8] |= static_cast<BYTE>((v & 1) << (7 - x % 8)); break;
            // An even x takes the high half of the byte, an odd x the low half.
            case 4: row[x / 2] |= static_cast<BYTE>((v & 0xF) << (x % 2 == 0 ? 4 : 0)); break;
            case 8: row[x] = static_cast<BYTE>(v); break;
            case 24:
                // v is 0xRRGGBB and the file wants blue first, so the low byte is written first.
                row[3 * x] = static_cast<BYTE>(v);
                row[3 * x + 1] = static_cast<BYTE>(v >> 8);
                row[3 * x + 2] = static_cast<BYTE>(v >> 16);
                break;
            case 32: Put32(b, static_cast<size_t>(row - b.data()) + 4 * x, v); break;
            }
        }
    }
    return b;
}

// A grey value per pixel with the green byte altered, so green differs from red and blue
// everywhere. (3, 2) gives 21 + 6 = 0x1B, hence 0x1BBB1B.
uint32_t Pattern(int x, int y) { return static_cast<uint32_t>((x * 7 + y * 3) & 0xFF) * 0x010101u ^ 0x00A000u; }

TEST(DibBitmap, EachBitCountDecodesToItsPixels) {
    // Width 19 ends in a partly used byte at 1 and 4 bits and leaves padding in the rows at every
    // bit count but 32.
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        const int limit = bits <= 8 ? (1 << bits) : 0;
        // A limit of 0 means no palette, so the value is a colour, not an index. At 4 bits (18, 4)
        // gives 26 % 16 = 10, expected as (10, 245, 7).
        auto picture = [&](int x, int y) { return limit ? static_cast<uint32_t>((x + 2 * y) % limit) : Pattern(x, y); };
        const std::vector<BYTE> file = MakeBmp(19, 5, bits, picture);
        // Starts non-empty so that the check below proves a successful decode clears it.
        CString reason = "unset";
        const QImage image = gui::DecodeDibBitmap(file.data(), file.size(), &reason);
        ASSERT_FALSE(image.isNull()) << reason.GetString();
        EXPECT_TRUE(reason.IsEmpty());
        ASSERT_EQ(image.size(), QSize(19, 5));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 19; ++x) {
                const uint32_t v = picture(x, y);
                const QRgb expected = limit ? qRgb(static_cast<int>(v), 255 - static_cast<int>(v), 7)
                                            : qRgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
                ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(DibBitmap, MalformedFilesAreRefused) {
    // 16 pixels of 3 bytes make 48-byte rows without padding, so the file is 54 + 768 = 822 bytes.
    const std::vector<BYTE> good = MakeBmp(16, 16, 24, Pattern);
    struct Case {
        const char* what;
        std::function<void(std::vector<BYTE>&)> spoil;
    };
    // Each entry spoils an otherwise valid file. The large width and height give byte counts
    // beyond 32 bits, and 0x80000000 has no positive counterpart as a signed 32-bit height.
    // Cutting to 60 bytes leaves 6 for a colour table of 1024.
    const Case cases[] = {
        {"empty file", [](std::vector<BYTE>& b) { b.clear(); }},
        {"only the file header", [](std::vector<BYTE>& b) { b.resize(14); }},
        {"type word not BM", [](std::vector<BYTE>& b) { b[0] = 'M'; b[1] = 'B'; }},
        {"information header of 12 bytes", [](std::vector<BYTE>& b) { Put32(b, 14, 12); }},
        {"information header of 124 bytes", [](std::vector<BYTE>& b) { Put32(b, 14, 124); }},
        {"pixel data one byte short", [](std::vector<BYTE>& b) { b.pop_back(); }},
        {"pixel offset past the end", [](std::vector<BYTE>& b) { Put32(b, 10, 0xFFFFFFF0u); }},
        {"pixel offset inside the headers", [](std::vector<BYTE>& b) { Put32(b, 10, 20); }},
        {"width whose row size overflows", [](std::vector<BYTE>& b) { Put32(b, 18, 0x7FFFFFFFu); }},
        {"height whose size overflows", [](std::vector<BYTE>& b) { Put32(b, 22, 0x40000000u); }},
        {"most negative height", [](std::vector<BYTE>& b) { Put32(b, 22, 0x80000000u); }},
        {"zero width", [](std::vector<BYTE>& b) { Put32(b, 18, 0); }},
        {"negative width", [](std::vector<BYTE>& b) { Put32(b, 18, static_cast<uint32_t>(-16)); }},
        {"zero height", [](std::vector<BYTE>& b) { Put32(b, 22, 0); }},
        {"bit count 7", [](std::vector<BYTE>& b) { Put16(b, 28, 7); }},
        {"bit count 8 without room for its colour table", [](std::vector<BYTE>& b) { Put16(b, 28, 8); b.resize(60); }},
        {"compressed", [](std::vector<BYTE>& b) { Put32(b, 30, 1); }},
        {"two planes", [](std::vector<BYTE>& b) { Put16(b, 26, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so one case's damage never reaches the next.
        std::vector<BYTE> file = good;
        c.spoil(file);
        CString reason;
        // For the emptied file data() may be null, so the decoder must cope with that at size 0.
        EXPECT_TRUE(gui::DecodeDibBitmap(file.data(), file.size(), &reason).isNull());
        EXPECT_FALSE(reason.IsEmpty());
    }
    // The header's own file size is not trusted either way.
    std::vector<BYTE> lying = good;
    Put32(lying, 2, 3);
    EXPECT_FALSE(gui::DecodeDibBitmap(lying.data(), lying.size()).isNull());
    // A top-down picture (negative height) of the same rows reads them the other way up.
    std::vector<BYTE> topDown = good;
    // Only the sign changes; the stored rows stay put, so the first stored row, formerly the
    // bottom one (y = 15), is now the top.
    Put32(topDown, 22, static_cast<uint32_t>(-16));
    const QImage flipped = gui::DecodeDibBitmap(topDown.data(), topDown.size());
    const QImage upright = gui::DecodeDibBitmap(good.data(), good.size());
    ASSERT_FALSE(flipped.isNull());
    EXPECT_EQ(flipped.pixel(3, 0), upright.pixel(3, 15));
}

TEST(DibBitmap, FilesAreReadByDevicePathAndAMissingOneLoadsNothing) {
    platform::ScopedDeviceFolder folder("kelp-dibbitmap");
    const std::vector<BYTE> file = MakeBmp(32, 16, 8, [](int x, int) { return static_cast<uint32_t>(x); });
    {
        // The inner scope closes the stream, so the bytes are on disk before the load below.
        std::ofstream out(platform::DevicePathToHost("\\Windows\\NodeIcons.bmp"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // The letter case differs from the name written above: device paths must match regardless of
    // case.
    const QImage image = gui::LoadDibBitmap("\\WINDOWS\\nodeicons.BMP");
    ASSERT_EQ(image.size(), QSize(32, 16));
    // The index equals the column, so column 5 shows palette entry 5: (5, 255 - 5, 7).
    EXPECT_EQ(image.pixel(5, 0), qRgb(5, 250, 7));
    CString reason;
    EXPECT_TRUE(gui::LoadDibBitmap("\\Windows\\Missing.bmp", &reason).isNull());
    EXPECT_FALSE(reason.IsEmpty());
}

}  // namespace dibbitmap_test
