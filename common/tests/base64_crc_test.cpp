/*
 * Checks the CRC-16, Base64 and byte buffer code against independent answers: a slow bitwise CRC
 * written here, fixed texts, and Python's base64 module run as a child process. Random input comes
 * from generators with fixed seeds, so a failure repeats on the next run. The Python comparison
 * sends each input through the encoder, back through the decoder, and through the variant that
 * writes into a buffer. The buffer tests follow length and capacity separately, because freeing,
 * growing and reallocating change them in different ways.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/ByteBuffer.h"
#include "common/Crc16.h"

namespace base64_crc_test {

// Bit-by-bit reference of the reflected 0x8408 CRC, low bit first, no final XOR.
WORD ReferenceCrc(const BYTE* data, size_t length, WORD start)
{
    // The wider type does no harm: start and each data byte fit in 16 bits, and the loop only
    // shifts right and XORs a 16-bit constant, so the final cast loses nothing.
    unsigned crc = start;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return static_cast<WORD>(crc);
}

// The generator is taken by reference, so successive calls continue one sequence and return
// different bytes. The cast keeps the low eight bits of each draw.
std::vector<BYTE> RandomBytes(std::mt19937& rng, size_t length)
{
    std::vector<BYTE> bytes(length);
    for (BYTE& b : bytes) b = static_cast<BYTE>(rng());
    return bytes;
}

const BYTE* Bytes(const char* text) { return reinterpret_cast<const BYTE*>(text); }

// ---- CRC-16 ----

TEST(Crc16, CheckValueAndStartValue)
{
    EXPECT_EQ(Crc16(Bytes("123456789"), 9, 0xFFFF), 0x6F91);
    // With no bytes to process the start value comes back unchanged. That holds for a null pointer
    // with length 0 and for a negative length, which must not turn into a huge unsigned count.
    EXPECT_EQ(Crc16(Bytes(""), 0, 0xFFFF), 0xFFFF);
    EXPECT_EQ(Crc16(nullptr, 0, 0x1234), 0x1234);
    EXPECT_EQ(Crc16(Bytes("abc"), -1, 0xBEEF), 0xBEEF);
}

TEST(Crc16, MatchesBitwiseReferenceForEveryLengthAndSplit)
{
    std::mt19937 rng(7);
    // Long enough for the folded path (16 bytes per step) and every remainder after it.
    const std::vector<BYTE> data = RandomBytes(rng, 1100);
    for (size_t n = 0; n <= data.size(); ++n)
        ASSERT_EQ(Crc16(data.data(), static_cast<int>(n), 0xFFFF), ReferenceCrc(data.data(), n, 0xFFFF)) << n;
    // Continuing from a partial CRC gives the CRC of the whole.
    for (size_t split : {0u, 1u, 7u, 8u, 9u, 150u, 300u, 1033u, 1100u}) {
        // The partial CRC can serve directly as the next start value because there is no final XOR
        // to undo. Splits 0 and 1100 leave one of the two halves empty.
        const WORD first = Crc16(data.data(), static_cast<int>(split), 0xFFFF);
        EXPECT_EQ(Crc16(data.data() + split, static_cast<int>(data.size() - split), first),
                  ReferenceCrc(data.data(), data.size(), 0xFFFF));
    }
    EXPECT_EQ(Crc16(data.data() + 3, 77, 0x0000), ReferenceCrc(data.data() + 3, 77, 0x0000));
    // Any start value and any alignment of the bytes.
    for (int round = 0; round < 200; ++round) {
        const size_t offset = rng() % 16;
        // The + 1 lets a range reach the last byte: with offset 15 the length runs from 0 to 1085,
        // which ends exactly at byte 1100.
        const size_t length = rng() % (data.size() - offset + 1);
        const WORD start = static_cast<WORD>(rng());
        ASSERT_EQ(Crc16(data.data() + offset, static_cast<int>(length), start),
                  ReferenceCrc(data.data() + offset, length, start))
            << offset << " " << length << " " << start;
    }
}

// The four-character text of frames and data files: upper-case hex, compared character by character.
TEST(Crc16, TextFormAndItsCheck)
{
    // The text is four bytes without a terminator, so the strings below are built with an explicit
    // length. The value 0x0A0B shows that leading zeros are kept.
    BYTE text[4];
    FormatCrc16Text(0x6F91, text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 4), "6F91");
    FormatCrc16Text(0x0A0B, text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 4), "0A0B");
    // Both strings are nine data characters followed by their CRC text. They differ only in the
    // case of the F, which is enough for the check to fail.
    const std::string good = "1234567896F91", lower = "1234567896f91";
    EXPECT_TRUE(Crc16TextMatches(Bytes(good.c_str()), good.size()));
    EXPECT_FALSE(Crc16TextMatches(Bytes(lower.c_str()), lower.size()));
    EXPECT_TRUE(Crc16TextMatches(Bytes("FFFF"), 4));  // no bytes before the text: the start value
    // Fewer than four characters cannot hold the CRC text, and a null pointer is refused whatever
    // length comes with it.
    EXPECT_FALSE(Crc16TextMatches(Bytes("FFF"), 3));
    EXPECT_FALSE(Crc16TextMatches(nullptr, 8));
}

// ---- Base64 ----

TEST(Base64, KnownEncodings)
{
    // The inputs cover all three remainders modulo 3, which decide the padding. The last one
    // reaches the end of the alphabet: FF FE FD splits into the six-bit values 63, 63, 59 and 61,
    // giving "//79".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(std::char_traits<char>::length(c.in));
        EXPECT_EQ(Base64Encode(Bytes(c.in), n), CString(c.out)) << c.in;
    }
    EXPECT_EQ(Base64Encode(nullptr, 5), CString(""));
}

TEST(Base64, EncodingMatchesPythonOnRandomData)
{
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    std::mt19937 rng(42);
    std::vector<std::vector<BYTE>> inputs;
    // Lengths 0 to 199 run through the remainders modulo 3 many times. The larger ones do so again
    // for long inputs: 1023 leaves 0, 1024 leaves 1 and 1025 leaves 2.
    for (size_t n = 0; n < 200; ++n) inputs.push_back(RandomBytes(rng, n));
    for (size_t n : {1023u, 1024u, 1025u, 4096u, 65537u}) inputs.push_back(RandomBytes(rng, n));

    // mkstemp replaces the X characters in place, so this has to be a writable array. It also
    // creates the file, and the descriptor is closed because the stream below opens the path
    // itself.
    char path[] = "/tmp/kelp_b64_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before
        // Python reads it.
        std::ofstream file(path);
        for (const auto& input : inputs) {
            for (BYTE b : input) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                file << hex;
            }
            // An empty input becomes an empty line, and Python answers it with an empty line, so
            // output lines stay in step with the inputs.
            file << '\n';
        }
    }
    // The single quotes keep the shell away from the script. The path follows them as a separate
    // argument, which Python sees as sys.argv[1].
    const std::string command = std::string("/usr/bin/python3 -c 'import sys, base64\n"
                                            "for line in open(sys.argv[1]):\n"
                                            "    print(base64.b64encode(bytes.fromhex(line.strip())).decode())' ") +
                                path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    // The pipe has been read to its end by now, so Python is not cut off while writing. The file
    // is removed before the status is asserted, because a failed ASSERT leaves the test at once.
    const int status = pclose(pipe);
    std::remove(path);
    ASSERT_EQ(status, 0);

    size_t pos = 0;
    for (const auto& input : inputs) {
        const size_t eol = output.find('\n', pos);
        ASSERT_NE(eol, std::string::npos);
        const std::string expected = output.substr(pos, eol - pos);
        pos = eol + 1;
        const CString encoded = Base64Encode(input.data(), static_cast<int>(input.size()));
        ASSERT_EQ(encoded.str(), expected) << "length " << input.size();
        // And back: the decoder gives the input again.
        EXPECT_EQ(Base64Decode(encoded), input) << "length " << input.size();
        // Starting with no storage makes the encoder grow the buffer itself. Length 0 must report
        // success as well.
        CByteBuffer buffer(0);
        ASSERT_TRUE(Base64EncodeToBuffer(input.data(), static_cast<int>(input.size()), buffer));
        EXPECT_EQ(buffer.ToString().str(), expected);
    }
}

TEST(Base64, DecodeStopsAtFirstCharacterOutsideAlphabet)
{
    // Six bits come from each character, and only whole bytes are given out: "Zm" holds 12 bits,
    // so one byte results and four bits are dropped.
    const struct {
        const char* text;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"Zm 9v", {'f'}},          // a blank as third character: two characters, one byte
        {"Zm9v", {'f', 'o', 'o'}},
        {"Zm9=Zm9v", {'f', 'o'}},  // '=' ends the text
        {"Zm8", {'f', 'o'}},        // no padding needed
        {"Z", {}},                  // a single leftover character gives nothing
        {"Zm9vY", {'f', 'o', 'o'}},
        {"", {}},
        {"*Zm9v", {}},
        {"Zm\xC3\xA9", {'f'}},      // UTF-8 bytes are outside the alphabet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Decode(CString(c.text)), c.bytes) << c.text;
        EXPECT_EQ(Base64DecodedLength(CString(c.text)), static_cast<int>(c.bytes.size())) << c.text;
        BYTE out[8];
        // The -1 shows whether the call really stored a length, even where the expected length is
        // 0.
        int length = -1;
        ASSERT_TRUE(Base64Decode(CString(c.text), out, sizeof out, &length)) << c.text;
        ASSERT_EQ(length, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::vector<BYTE>(out, out + length), c.bytes);
    }
}

TEST(Base64, BoundedDecodeRefusesOverflowAndWritesNothing)
{
    BYTE out[8];
    // The fill pattern reveals stray writes: after the refusal all eight bytes must still hold it,
    // and after the exact fit of six bytes the seventh must.
    std::fill(std::begin(out), std::end(out), 0xAA);
    int length = -1;
    // "Zm9vYmFy" is six bytes: five do not fit.
    EXPECT_FALSE(Base64Decode(CString("Zm9vYmFy"), out, 5, &length));
    // A refusal also resets the length to 0, so a caller cannot take the old -1 for a result.
    EXPECT_EQ(length, 0);
    for (BYTE b : out) EXPECT_EQ(b, 0xAA);
    EXPECT_TRUE(Base64Decode(CString("Zm9vYmFy"), out, 6, &length));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(out[6], 0xAA);
    // A NULL length pointer is allowed; an empty text fits into no room at all.
    EXPECT_TRUE(Base64Decode(CString("Zm8="), out, 2, nullptr));
    EXPECT_TRUE(Base64Decode(CString(""), nullptr, 0, &length));
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(Base64Decode(CString("Zg=="), nullptr, 0, &length));
    // A negative room is refused like a room that is too small, not read as a large unsigned size.
    EXPECT_FALSE(Base64Decode(CString("Zg=="), out, -4, &length));
}

// ---- CByteBuffer ----

TEST(ByteBuffer, GrowsByDoublingToStrictlyGreaterCapacity)
{
    CByteBuffer buffer(16);
    EXPECT_EQ(buffer.GetCapacity(), 16);
    std::vector<BYTE> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i);
    ASSERT_TRUE(buffer.Append(bytes.data(), 40));
    // Doubling goes from 16 to 32, which is still below 40, and then to 64.
    EXPECT_EQ(buffer.GetCapacity(), 64);
    EXPECT_EQ(buffer.GetLength(), 40);
    EXPECT_EQ(std::vector<BYTE>(buffer.GetData(), buffer.GetData() + 40), bytes);

    // Filling exactly to the capacity does not grow.
    CByteBuffer exact(16);
    ASSERT_TRUE(exact.Append(bytes.data(), 16));
    EXPECT_EQ(exact.GetCapacity(), 16);
}

TEST(ByteBuffer, CapacityZeroAndNegativeSizesGrow)
{
    for (int size : {0, -5}) {
        // Doubling zero would never get anywhere, so growth from an empty buffer needs a starting
        // size of its own. A negative size is treated as 0.
        CByteBuffer buffer(size);
        EXPECT_EQ(buffer.GetCapacity(), 0);
        EXPECT_EQ(buffer.GetData(), nullptr);
        EXPECT_EQ(buffer.ToString(), CString(""));
        ASSERT_TRUE(buffer.Append(Bytes("x"), 1));
        EXPECT_GT(buffer.GetCapacity(), 1);
        EXPECT_EQ(buffer.ToString(), CString("x"));
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(buffer.Append(Bytes("abc"), 3));
        // One byte plus 1000 times three bytes.
        EXPECT_EQ(buffer.GetLength(), 3001);
        EXPECT_GT(buffer.GetCapacity(), 3001);
    }
}

TEST(ByteBuffer, AppendStringCountsUtf8Bytes)
{
    CByteBuffer buffer(4);
    // The literal is split before the C because C is a hex digit and would otherwise be taken into
    // the escape sequence.
    const CString text("Temp \xC2\xB0""C \xE2\x82\xAC");  // "Temp °C €": 9 characters, 12 bytes
    EXPECT_EQ(buffer.AppendString(text), 12);
    EXPECT_EQ(buffer.GetLength(), 12);
    EXPECT_EQ(buffer.AppendString(CString("")), 0);
    EXPECT_EQ(buffer.AppendString(CString("ok")), 2);
    EXPECT_EQ(buffer.ToString(), text + "ok");
}

TEST(ByteBuffer, AppendBufferIncludingItself)
{
    CByteBuffer a(2);
    CByteBuffer b(0);
    a.AppendString("abc");
    b.AppendString("de");
    ASSERT_TRUE(a.Append(b));
    EXPECT_EQ(a.ToString(), CString("abcde"));
    // Source and target are the same object here. If the append has to grow, it must not read from
    // storage that it has just replaced, and it must copy the five bytes present at the start, not
    // the growing length.
    ASSERT_TRUE(a.Append(a));
    EXPECT_EQ(a.ToString(), CString("abcdeabcde"));
}

TEST(ByteBuffer, FreeAndReallocate)
{
    CByteBuffer buffer(8);
    buffer.AppendString("0123456789");
    const int grown = buffer.GetCapacity();
    EXPECT_GT(grown, 8);
    // FALSE empties the buffer but keeps the grown storage for reuse. TRUE goes back to the size
    // given to the constructor, 8 here, and to no storage at all for the buffer built with 0.
    buffer.Free(FALSE);
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetCapacity(), grown);
    buffer.AppendString("0123456789");
    buffer.Free(TRUE);
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetCapacity(), 8);
    EXPECT_NE(buffer.GetData(), nullptr);

    CByteBuffer none(0);
    none.AppendString("abc");
    none.Free(TRUE);
    EXPECT_EQ(none.GetCapacity(), 0);
    EXPECT_EQ(none.GetData(), nullptr);

    // Reallocating below the length cuts the length.
    CByteBuffer cut(0);
    cut.AppendString("abcdef");
    ASSERT_TRUE(cut.Reallocate(3));
    EXPECT_EQ(cut.GetLength(), 3);
    EXPECT_EQ(cut.ToString(), CString("abc"));
    ASSERT_TRUE(cut.Reallocate(0));
    EXPECT_EQ(cut.GetLength(), 0);
    EXPECT_EQ(cut.GetData(), nullptr);
}

TEST(ByteBuffer, RefusesImpossibleGrowth)
{
    CByteBuffer buffer(4);
    buffer.AppendString("ab");
    EXPECT_FALSE(buffer.Grow(-1));
    EXPECT_FALSE(buffer.Grow(0x7FFFFFFF));
    // The two bytes held plus 0x7FFFFFFE would be 0x80000000, one more than an int can hold. The
    // refusal has to come before any copying, since the source is a short literal.
    EXPECT_FALSE(buffer.Append(Bytes("x"), 0x7FFFFFFF - 1));
    EXPECT_EQ(buffer.ToString(), CString("ab"));
    EXPECT_EQ(buffer.GetCapacity(), 4);
}

}  // namespace base64_crc_test
