/*
 * Converts bytes to Base64 text and back with two lookup tables, each built on first use and then
 * shared by later calls. Encoding sizes the text exactly, then turns three bytes at a time into
 * two pairs of characters. Decoding first counts the leading alphabet characters; that count fixes
 * the output size and limits the loop, so DecodeInto makes no check of its own. The public
 * functions handle NULL, empty input and capacity, and the helpers rely on the lengths they are
 * given.
 */
#include "common/Base64.h"

#include <array>
#include <cstring>
#include <string>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: halves the table look-ups of the encoder.
struct PairTable {
    // The pair for value v sits at 2v and 2v + 1; v = 0x4D6 gives indexes 19 and 22, "TW".
    std::array<char, 4096 * 2> chars;
    PairTable()
    {
        for (int v = 0; v < 4096; ++v) {
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 0x3F];
        }
    }
};

// The 6-bit value of every character of the alphabet, -1 for every other byte.
struct DecodeTable {
    // Explicitly signed, because plain char may be unsigned and could not hold -1.
    std::array<signed char, 256> values;
    DecodeTable()
    {
        values.fill(-1);
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};

const PairTable& Pairs()
{
    // Since C++11 a local static is constructed once, even when several threads arrive here
    // together.
    static const PairTable table;
    return table;
}

const DecodeTable& Values()
{
    static const DecodeTable table;
    return table;
}

size_t EncodedLength(int length)
{
    // Rounds up to whole groups of four: 4 bytes give 6 / 3 * 4 = 8. Widening before the addition
    // keeps a length near INT_MAX from overflowing.
    return (static_cast<size_t>(length) + 2) / 3 * 4;
}

// Writes the encoding of length bytes to dest, which holds EncodedLength(length) characters.
void EncodeInto(const BYTE* data, int length, char* dest)
{
    const char* pairs = Pairs().chars.data();
    const BYTE* p = data;
    // End of the last full group of three; for 5 bytes the loop takes 3 and leaves 2.
    const BYTE* end = data + (length - length % 3);
    while (p != end) {
        // "Man" becomes 0x4D616E: the upper 12 bits give "TW", the lower 12 "Fu".
        const unsigned v = (static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) | p[2];
        std::memcpy(dest, pairs + 2 * (v >> 12), 2);
        std::memcpy(dest + 2, pairs + 2 * (v & 0xFFF), 2);
        p += 3;
        dest += 4;
    }
    // p now points at the leftover bytes. Missing bits are filled with zeros: "M" gives "TQ==",
    // "Ma" gives "TWE=".
    const int rest = length % 3;
    if (rest == 1) {
        dest[0] = kAlphabet[p[0] >> 2];
        dest[1] = kAlphabet[(p[0] & 0x03) << 4];
        dest[2] = '=';
        dest[3] = '=';
    } else if (rest == 2) {
        dest[0] = kAlphabet[p[0] >> 2];
        dest[1] = kAlphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
        dest[2] = kAlphabet[(p[1] & 0x0F) << 2];
        dest[3] = '=';
    }
}

// Number of leading characters of text that belong to the alphabet.
int AlphabetPrefix(const CString& text)
{
    const signed char* values = Values().values.data();
    // Read as unsigned so that bytes from 0x80 up index the table's upper half instead of going
    // negative.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.GetString());
    const int n = text.GetLength();
    int i = 0;
    while (i < n && values[s[i]] >= 0) ++i;
    return i;
}

int DecodedLengthOf(int characters)
{
    // One leftover character carries only 6 bits, less than a byte, so it adds nothing: 5
    // characters give 3 bytes, 7 give 5.
    const int rest = characters % 4;
    return characters / 4 * 3 + (rest == 2 ? 1 : rest == 3 ? 2 : 0);
}

// Needs all the given characters to be in the alphabet, since a -1 would flood the combined value
// with ones, and needs room for DecodedLengthOf(characters) bytes in out.
void DecodeInto(const unsigned char* s, int characters, BYTE* out)
{
    const signed char* values = Values().values.data();
    int i = 0;
    for (; i + 4 <= characters; i += 4) {
        const unsigned v = (static_cast<unsigned>(values[s[i]]) << 18) | (static_cast<unsigned>(values[s[i + 1]]) << 12) |
                           (static_cast<unsigned>(values[s[i + 2]]) << 6) | static_cast<unsigned>(values[s[i + 3]]);
        *out++ = static_cast<BYTE>(v >> 16);
        *out++ = static_cast<BYTE>(v >> 8);
        *out++ = static_cast<BYTE>(v);
    }
    const int rest = characters - i;
    if (rest >= 2) {
        // Two characters hold 12 bits, of which the top 8 are used and the last 4 dropped: "TQ"
        // gives 0x4D0000, so the byte 0x4D.
        const unsigned v = (static_cast<unsigned>(values[s[i]]) << 18) | (static_cast<unsigned>(values[s[i + 1]]) << 12) |
                           (rest == 3 ? static_cast<unsigned>(values[s[i + 2]]) << 6 : 0u);
        *out++ = static_cast<BYTE>(v >> 16);
        if (rest == 3) *out++ = static_cast<BYTE>(v >> 8);
    }
}

}  // namespace

CString Base64Encode(const BYTE* data, int length)
{
    if (data == nullptr || length <= 0) return CString();
    std::string text(EncodedLength(length), '\0');
    EncodeInto(data, length, text.data());
    return CString(std::move(text));
}

BOOL Base64EncodeToBuffer(const BYTE* data, int length, CByteBuffer& out)
{
    // Nothing to encode counts as success and leaves out unchanged.
    if (data == nullptr || length <= 0) return TRUE;
    std::string text(EncodedLength(length), '\0');
    EncodeInto(data, length, text.data());
    // Append takes an int length, so text longer than INT32_MAX has to be refused before the cast.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return FALSE;
    return out.Append(reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()));
}

int Base64DecodedLength(const CString& text)
{
    return DecodedLengthOf(AlphabetPrefix(text));
}

BOOL Base64Decode(const CString& text, BYTE* out, int outCapacity, int* pLength)
{
    const int characters = AlphabetPrefix(text);
    const int bytes = DecodedLengthOf(characters);
    // A NULL out is accepted when the result is empty, as DecodeInto then writes nothing.
    if (bytes > outCapacity || (bytes > 0 && out == nullptr)) {
        if (pLength) *pLength = 0;
        return FALSE;
    }
    DecodeInto(reinterpret_cast<const unsigned char*>(text.GetString()), characters, out);
    if (pLength) *pLength = bytes;
    return TRUE;
}

std::vector<BYTE> Base64Decode(const CString& text)
{
    const int characters = AlphabetPrefix(text);
    std::vector<BYTE> bytes(DecodedLengthOf(characters));
    DecodeInto(reinterpret_cast<const unsigned char*>(text.GetString()), characters, bytes.data());
    return bytes;
}
