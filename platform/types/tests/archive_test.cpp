/*
 * Pins the byte layout that CArchive writes and how it reads that layout back. The encoding tests
 * store into an empty archive, compare its buffer with bytes written out by hand, then load from a
 * second archive, so a mistake made alike in both directions still shows. Scalars carry no type
 * tag, so values have to be loaded in the order and types they were stored in. Other tests fix
 * when CArchiveException must come and what an archive holds after Detach or Clear.
 */
#include "platform/types/archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archive_test {

typedef std::vector<BYTE> Bytes;

// A plain long is refused at compile time in both directions.
template <class T>
constexpr bool kCanStore = requires(CArchive& ar, T v) { ar << v; };
template <class T>
constexpr bool kCanLoad = requires(CArchive& ar, T& v) { ar >> v; };
// BOOL, a plain int, is the way to archive a flag: it takes four bytes, while bool is refused
// along with long.
static_assert(!kCanStore<long> && !kCanStore<unsigned long> && !kCanStore<bool>);
static_assert(!kCanLoad<long> && !kCanLoad<unsigned long> && !kCanLoad<bool>);
// Guards the probes themselves: if they were false for every type, the refusals above would pass
// and prove nothing.
static_assert(kCanStore<LONG> && kCanStore<DWORD> && kCanStore<LONGLONG> && kCanLoad<ULONGLONG>);

Bytes Stored(const CArchive& ar) { return ar.GetBuffer(); }

TEST(ArchiveTest, ScalarEncodings) {
    CArchive ar;
    ar << static_cast<BYTE>(0xAB) << static_cast<WORD>(0x1234) << static_cast<short>(-2) << static_cast<LONG>(-1)
       << static_cast<DWORD>(0x01020304) << static_cast<LONGLONG>(0x1122334455667788LL) << 12.5f << 1.0
       << static_cast<BOOL>(TRUE);
    // Low byte first and no padding: 0x1234 gives 34 12, -2 as a short gives FE FF, and 12.5f,
    // whose bits are 0x41480000, gives 00 00 48 41. The nine values take 37 bytes.
    const Bytes expected = {0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                            0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x48, 0x41,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(Stored(ar), expected);

    CArchive in(expected.data(), expected.size());
    BYTE b;
    WORD w;
    short s;
    LONG l;
    DWORD dw;
    LONGLONG ll;
    float f;
    double d;
    BOOL flag;
    in >> b >> w >> s >> l >> dw >> ll >> f >> d >> flag;
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(l, -1);
    EXPECT_EQ(dw, 0x01020304u);
    EXPECT_EQ(ll, 0x1122334455667788LL);
    EXPECT_EQ(f, 12.5f);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(flag, TRUE);
    EXPECT_TRUE(in.IsAtEnd());
    EXPECT_THROW(in >> b, CArchiveException);
}

TEST(ArchiveTest, ModesAreEnforced) {
    CArchive out;
    EXPECT_TRUE(out.IsStoring());
    LONG l;
    EXPECT_THROW(out >> l, CArchiveException);
    // Too short for the LONGLONG and exactly enough for the LONG, so the last load works only if
    // the failed one consumed nothing.
    const BYTE data[4] = {};
    CArchive in(data, sizeof(data));
    EXPECT_TRUE(in.IsLoading());
    EXPECT_THROW(in << static_cast<LONG>(1), CArchiveException);
    // A short read takes nothing and leaves the position.
    LONGLONG big;
    EXPECT_THROW(in >> big, CArchiveException);
    EXPECT_EQ(in.GetPosition(), 0u);
    in >> l;
    EXPECT_EQ(l, 0);
}

// The string form: marker, length prefix and UTF-16 units, at the boundaries of each prefix.
struct StringCase {
    size_t length;
    Bytes prefix;
};

TEST(ArchiveTest, StringLengthForms) {
    // After the marker FF FE FF a length up to 254 takes one byte. From 255 an FF comes first,
    // then a WORD, and from 0xFFFE the WORD is FF FF and a DWORD follows. 0xFFFE itself can't be a
    // WORD length: its bytes FE FF after the FF would read as the marker again.
    const StringCase cases[] = {
        {0, {0xFF, 0xFE, 0xFF, 0x00}},
        {2, {0xFF, 0xFE, 0xFF, 0x02}},
        {254, {0xFF, 0xFE, 0xFF, 0xFE}},
        {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {0x10000, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const StringCase& c : cases) {
        std::string text(c.length, 'x');
        if (c.length > 1) text[1] = 'y';
        CArchive ar;
        ar << CString(text);
        const Bytes& out = ar.GetBuffer();
        ASSERT_EQ(out.size(), c.prefix.size() + 2 * c.length) << c.length;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.prefix.size()), c.prefix) << c.length;
        if (c.length > 1) {
            EXPECT_EQ(out[c.prefix.size() + 2], 'y');
            EXPECT_EQ(out[c.prefix.size() + 3], 0);
        }
        CArchive in(out.data(), out.size());
        CString back;
        in >> back;
        EXPECT_EQ(back.str(), text) << c.length;
        EXPECT_TRUE(in.IsAtEnd());
    }
}

TEST(ArchiveTest, StringsCarryUtf16) {
    const CString text("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // e-acute, euro sign, an emoji
    CArchive ar;
    ar << text << "ab";
    // The emoji U+1F600 becomes the pair D83D DE00, stored as 3D D8 00 DE, so the length is 4
    // units for three characters.
    const Bytes expected = {0xFF, 0xFE, 0xFF, 0x04, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE,
                            0xFF, 0xFE, 0xFF, 0x02, 0x61, 0x00, 0x62, 0x00};
    EXPECT_EQ(Stored(ar), expected);
    CArchive in(expected.data(), expected.size());
    CString a, b;
    in >> a >> b;
    EXPECT_EQ(a, text);
    EXPECT_EQ(b, "ab");
    CArchive in2(expected.data(), expected.size());
    EXPECT_EQ(in2.ReadUtf16String(), u"\u00E9\u20AC\U0001F600");
}

TEST(ArchiveTest, ReadsEightBitStrings) {
    // Without the marker: 8-bit characters, taken as Latin-1.
    Bytes data = {0x03, 'a', 'b', 0xE9};
    Bytes longer = {0xFF, 0x2C, 0x01};  // FF and a WORD length of 300
    longer.insert(longer.end(), 300, 'z');
    data.insert(data.end(), longer.begin(), longer.end());
    CArchive in(data.data(), data.size());
    CString a, b;
    in >> a >> b;
    // The stored byte E9 becomes the two UTF-8 bytes C3 A9, so three characters give a text of
    // four bytes.
    EXPECT_EQ(a, "ab\xC3\xA9");
    EXPECT_EQ(b.GetLength(), 300);
    EXPECT_TRUE(in.IsAtEnd());
}

TEST(ArchiveTest, MalformedStringsThrowWithoutReadingPastTheEnd) {
    CArchive ar;
    ar << CString("hello world");
    const Bytes good = ar.GetBuffer();
    // Cut at every length: each one is refused. The bytes are copied so that a read past the
    // cut would be seen by the address checker.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // The whole form has 26 bytes: marker, length byte and 11 units of two bytes. Cut 0 is an
        // empty archive, and cut 4 leaves a length with no text behind it.
        Bytes part(good.begin(), good.begin() + cut);
        CArchive in(part.data(), part.size());
        CString s;
        EXPECT_THROW(in >> s, CArchiveException) << cut;
    }
    // A length has to be held against the bytes left before it is used: 2^31-1 units doubled no
    // longer fits a signed 32-bit int. The last entry announces four text bytes and has three.
    const Bytes bad[] = {
        {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0x00},  // 2^31-1 units
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},                             // 8-bit, 4 G bytes
        {0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x00},                                  // marker twice
        {0xFF, 0xFE, 0xFF, 0x02, 0x61, 0x00, 0x62},                                  // odd tail
    };
    for (const Bytes& b : bad) {
        Bytes copy = b;
        CArchive in(copy.data(), copy.size());
        CString s;
        EXPECT_THROW(in >> s, CArchiveException);
    }
}

TEST(ArchiveTest, CountCheckBoundsAllocations) {
    const BYTE data[12] = {};
    CArchive in(data, sizeof(data));
    // Takes a count and the bytes each element needs: 3 * 4 just fits the 12 bytes left, 4 * 4 =
    // 16 does not.
    EXPECT_NO_THROW(in.CheckCount(3, 4));
    EXPECT_THROW(in.CheckCount(4, 4), CArchiveException);
    EXPECT_THROW(in.CheckCount(-1, 4), CArchiveException);
    EXPECT_THROW(in.CheckCount(0x7FFFFFFFFFFFFFFFLL, 1), CArchiveException);
    EXPECT_NO_THROW(in.CheckCount(0, 100));
}

TEST(ArchiveTest, DetachAndOwnedLoading) {
    CArchive out;
    out << static_cast<LONG>(7) << CString("x");
    std::vector<BYTE> bytes = out.Detach();
    EXPECT_EQ(out.GetLength(), 0u);
    CArchive in(std::move(bytes));
    LONG l;
    CString s;
    in >> l >> s;
    EXPECT_EQ(l, 7);
    EXPECT_EQ(s, "x");
}

TEST(ArchiveTest, ClearReusesTheBufferUpToItsBound) {
    CArchive ar(64);
    ar << static_cast<LONG>(1) << static_cast<LONG>(2);
    // Taken while the archive holds eight bytes; the four stored after Clear fit in the same room,
    // so the address must not change.
    const BYTE* buffer = ar.GetData();
    ar.Clear();
    EXPECT_EQ(ar.GetLength(), 0u);
    ar << static_cast<LONG>(3);
    EXPECT_EQ(ar.GetData(), buffer);  // the same buffer: nothing allocated
    ASSERT_EQ(ar.GetLength(), 4u);
    EXPECT_EQ(ar.GetData()[0], 3);

    // A buffer grown far beyond the bound is cut back, and the next content is whole.
    const std::vector<BYTE> big(100000, 0x5A);
    ar.Write(big.data(), big.size());
    // Leftover filler would show in the load below: l would be 0x5A5A5A5A instead of 4.
    ar.Clear(256);
    ar << static_cast<LONG>(4) << CString("after");
    CArchive in(ar.GetData(), ar.GetLength());
    LONG l = 0;
    CString s;
    in >> l >> s;
    EXPECT_EQ(l, 4);
    EXPECT_EQ(s, "after");
    EXPECT_TRUE(in.IsAtEnd());
    ar.Clear(0);
    EXPECT_EQ(ar.GetLength(), 0u);
    ar << static_cast<BYTE>(9);
    EXPECT_EQ(ar.GetLength(), 1u);

    EXPECT_THROW(in.Clear(), CArchiveException);  // a loading archive has nothing to clear
}

}  // namespace archive_test
