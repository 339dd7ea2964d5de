#include "common/Crc16.h"

#include <array>
#include <cstring>

namespace {

// The byte-wise step is crc' = high[x >> 4] ^ low[x & 0x0F] ^ (crc >> 8) with x = byte ^ (crc & 0xFF).
// The high-nibble entry n is n x 0x1081; the low-nibble entries are listed.
constexpr WORD kLowNibble[16] = {0x0000, 0x1189, 0x2312, 0x329B, 0x4624, 0x57AD, 0x6536, 0x74BF,
                                 0x8C48, 0x9DC1, 0xAF5A, 0xBED3, 0xCA6C, 0xDBE5, 0xE97E, 0xF8F7};

// The two nibble look-ups folded into one 256-entry table (same results, one look-up per byte),
// and seven further tables so that eight bytes are folded per step.
struct Tables {
    std::array<std::array<WORD, 256>, 8> t;
    constexpr Tables() : t()
    {
        for (int x = 0; x < 256; ++x) t[0][x] = static_cast<WORD>(((x >> 4) * 0x1081) ^ kLowNibble[x & 0x0F]);
        for (int k = 1; k < 8; ++k)
            for (int x = 0; x < 256; ++x) t[k][x] = static_cast<WORD>(t[0][t[k - 1][x] & 0xFF] ^ (t[k - 1][x] >> 8));
    }
};

constexpr Tables kTables;

}  // namespace

WORD Crc16(const BYTE* data, int length, WORD start)
{
    if (data == nullptr || length <= 0) return start;
    unsigned crc = start;
    const auto& t = kTables.t;
    const BYTE* p = data;
    int n = length;
    while (n >= 8) {
        const unsigned a = p[0] ^ (crc & 0xFF);
        const unsigned b = p[1] ^ (crc >> 8);
        crc = t[7][a] ^ t[6][b] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = t[0][(*p++ ^ crc) & 0xFF] ^ (crc >> 8);
    return static_cast<WORD>(crc);
}

void FormatCrc16Text(WORD crc, BYTE* out)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out[0] = static_cast<BYTE>(kDigits[(crc >> 12) & 15]);
    out[1] = static_cast<BYTE>(kDigits[(crc >> 8) & 15]);
    out[2] = static_cast<BYTE>(kDigits[(crc >> 4) & 15]);
    out[3] = static_cast<BYTE>(kDigits[crc & 15]);
}

BOOL Crc16TextMatches(const BYTE* data, size_t size)
{
    if (data == nullptr || size < 4) return FALSE;
    BYTE expected[4];
    FormatCrc16Text(Crc16(data, static_cast<int>(size - 4), 0xFFFF), expected);
    return std::memcmp(expected, data + size - 4, 4) == 0 ? TRUE : FALSE;
}

BOOL AddFileCrc(std::vector<BYTE>& bytes)
{
    if (bytes.empty()) return FALSE;
    const WORD crc = Crc16(bytes.data(), static_cast<int>(bytes.size()), 0xFFFF);
    bytes.push_back(static_cast<BYTE>(crc & 0xFF));
    bytes.push_back(static_cast<BYTE>(crc >> 8));
    return TRUE;
}

BOOL CheckFileCrc(const BYTE* data, size_t size)
{
    if (data == nullptr || size < 3) return FALSE;
    const size_t length = size - 2;
    const WORD stored = static_cast<WORD>(data[length] | (data[length + 1] << 8));
    return Crc16(data, static_cast<int>(length), 0xFFFF) == stored ? TRUE : FALSE;
}
