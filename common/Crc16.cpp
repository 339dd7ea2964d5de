#include "common/Crc16.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// Byte-wise with the tables, eight bytes per step.
unsigned Crc16Bytes(const BYTE* p, size_t n, unsigned crc)
{
    const auto& t = kTables.t;
    while (n >= 8) {
        const unsigned a = p[0] ^ (crc & 0xFF);
        const unsigned b = p[1] ^ (crc >> 8);
        crc = t[7][a] ^ t[6][b] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = t[0][(*p++ ^ crc) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__) || defined(__i386__)

// Longer runs are folded 16 bytes at a time with carry-less multiplication, which needs no tables
// (a record or a frame then costs a few cache lines rather than the tables' 64).
//
// Sixteen bytes loaded little-endian are the polynomial X = H x^64 + L of the message's next 128
// bits, H in the low quadword, each quadword holding its highest power in bit 0 (the reflected
// order of this CRC). Since the CRC of a message depends only on the message modulo P (x^16 + x^12
// + x^5 + 1), X followed by 128 more bits Y may be replaced by X x^128 + Y = H x^192 + L x^128 + Y,
// and x^192, x^128 by their remainders mod P. A carry-less product of two reflected quadwords lands
// one bit short of the reflected 128-bit place, which the constants make up for by being x^191 and
// x^127 mod P. What is left, 16 bytes congruent to all that was folded, and the bytes after them
// go a nibble at a time through the small table below.
constexpr unsigned long long ReflectedPowerModP(unsigned power)
{
    unsigned r = 1;
    for (unsigned i = 0; i < power; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x11021;
    }
    unsigned long long reflected = 0;
    for (int d = 0; d < 16; ++d) {
        if (r & (1u << d)) reflected |= 1ull << (63 - d);
    }
    return reflected;
}

// The last few bytes a nibble at a time: one 32-byte table, where the byte tables would cost the
// cache lines the folding saved.
constexpr std::array<WORD, 16> MakeNibbleTable()
{
    std::array<WORD, 16> t{};
    for (unsigned n = 0; n < 16; ++n) {
        unsigned c = n;
        for (int bit = 0; bit < 4; ++bit) c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
        t[n] = static_cast<WORD>(c);
    }
    return t;
}

constexpr std::array<WORD, 16> kNibbles = MakeNibbleTable();

unsigned Crc16Nibbles(const BYTE* p, size_t n, unsigned crc)
{
    while (n-- > 0) {
        crc ^= *p++;
        crc = kNibbles[crc & 0x0F] ^ (crc >> 4);
        crc = kNibbles[crc & 0x0F] ^ (crc >> 4);
    }
    return crc;
}

constexpr unsigned long long kFoldHigh = ReflectedPowerModP(191);
constexpr unsigned long long kFoldLow = ReflectedPowerModP(127);
constexpr size_t kFoldMinimum = 64;  // shorter runs go through the tables at once

__attribute__((target("pclmul,sse2"))) unsigned Crc16Folded(const BYTE* p, size_t n, unsigned crc)
{
    const __m128i constants = _mm_set_epi64x(static_cast<long long>(kFoldLow), static_cast<long long>(kFoldHigh));
    // The running CRC goes into the first two bytes, as the byte-wise step would take it in.
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 16;
    n -= 16;
    while (n >= 16) {
        const __m128i high = _mm_clmulepi64_si128(x, constants, 0x00);
        const __m128i low = _mm_clmulepi64_si128(x, constants, 0x11);
        x = _mm_xor_si128(_mm_xor_si128(high, low), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        n -= 16;
    }
    alignas(16) BYTE folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
    return Crc16Nibbles(p, n, Crc16Nibbles(folded, sizeof(folded), 0));
}

bool CanFold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return can;
}

#endif

}  // namespace

WORD Crc16(const BYTE* data, int length, WORD start)
{
    if (data == nullptr || length <= 0) return start;
    const size_t n = static_cast<size_t>(length);
#if defined(__x86_64__) || defined(__i386__)
    if (n >= kFoldMinimum && CanFold()) return static_cast<WORD>(Crc16Folded(data, n, start));
#endif
    return static_cast<WORD>(Crc16Bytes(data, n, start));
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
