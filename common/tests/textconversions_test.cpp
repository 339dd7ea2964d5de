#include "common/TextConversions.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

TEST(TextConversionsTest, ParseMACAddressCases) {
    using Bytes = std::array<BYTE, 8>;
    struct Case {
        const char* text;
        BOOL result;
        Bytes bytes;
    };
    const Case cases[] = {
        {"0x0A0B0C", TRUE, {0, 0, 0, 0x0A, 0x0B, 0x0C, 0, 0}},
        {"0x001122AABBCC", TRUE, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0, 0}},
        {"0xa1b2c3d4e5f6", TRUE, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0, 0}},
        {"0x1A2", TRUE, {0, 0, 0, 0, 0x01, 0xA2, 0, 0}},           // odd count: a leading 0
        {"0x7", TRUE, {0, 0, 0, 0, 0, 0x07, 0, 0}},
        {"0X0A0B0C", FALSE, {}},                                 // capital X
        {"0A0B0C", FALSE, {}},                                   // no prefix
        {"0x", FALSE, {}},                                       // prefix alone
        {"0x0011223344556", FALSE, {}},                          // 15 characters
        {"0xZZ", FALSE, {}},                                     // not hexadecimal digits
        {"0x12G4", FALSE, {}},
        {"0x12 34", FALSE, {}},
        {"0x-1", FALSE, {}},
        {"0x\xC3\x98", FALSE, {}},
        {"", FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes out;
        out.fill(0xEE);  // every byte is written, also on refusal
        EXPECT_EQ(ParseMACAddress(c.text, out.data()), c.result);
        EXPECT_EQ(out, c.bytes);
    }
    EXPECT_FALSE(ParseMACAddress("0x0A0B0C", nullptr));
}

TEST(TextConversionsTest, StringToDoubleCases) {
    struct Case {
        const char* text;
        BOOL result;
        double value;
    };
    const Case cases[] = {
        {"12.5e1", TRUE, 125.0},
        {"  -3.25", TRUE, -3.25},
        {"+7", TRUE, 7.0},
        {"1.5abc", TRUE, 1.5},    // stops at the first character that cannot belong to the number
        {"abc", TRUE, 0.0},       // no digits: 0.0 and TRUE
        {"", FALSE, 42.0},        // empty: FALSE, output unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double value = 42.0;
        EXPECT_EQ(StringToDouble(c.text, &value), c.result);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    EXPECT_FALSE(StringToDouble("1", nullptr));
}

// Every reading agrees bit for bit with the C library's strtod in the C locale: plain decimal
// numbers (the common case, read by a faster path) and everything around them.
TEST(TextConversionsTest, StringToDoubleReadsAsStrtodInTheCLocale) {
    const char* texts[] = {
        "12.5", "-0.004", "+3.25", " \t\n\v\f\r7.5", "007", ".5", "5.", "-.5", "+.5", "1e5", "1.5e-3",
        "2.5E+2", "1e", "1e+", "1.5e-x", "1,5", "1.2.3", ".", "-", "+", "+-5", "-+5", "--5", "++5", "- 5",
        "0x1p3", "-0X10", "0x", "0xg", "inf", "-Infinity", "nan", "NaN(12)", "1e400", "-1e400", "1e-400",
        "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308", "1.7976931348623159e308",
        "9007199254740993", "0.1", "123456789012345678901234567890", "0.000000000000000000000000001234",
        "3.14159265358979323846264338327950288", "-0", "-0.0e-5", "12.5 ", "12.5\r\n",
    };
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(c, static_cast<locale_t>(0));
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        double value = 42.0;
        EXPECT_TRUE(StringToDouble(text, &value));
        const double expected = strtod_l(text, nullptr, c);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " != " << expected;
        }
    }
    freelocale(c);
}

TEST(TextConversionsTest, StringToDoubleIgnoresTheProcessLocale) {
    // A locale with a decimal comma must not change how numbers are read.
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nb_NO.UTF-8"};
    for (const char* name : candidates)
        if (setlocale(LC_NUMERIC, name) != nullptr) break;
    double value = 0;
    EXPECT_TRUE(StringToDouble("2.75", &value));
    setlocale(LC_NUMERIC, "C");
    EXPECT_DOUBLE_EQ(value, 2.75);
}

// Bytes to 8-bit text and back: each byte above 0x7F becomes its two-byte UTF-8 sequence, the rest
// stay, at every position of the 8-byte steps the conversions take; broken sequences read as '?'.
TEST(TextConversionsTest, EightBitTextRoundTripsEveryByteAtEveryPosition) {
    std::vector<std::string> cases = {"", "a", "abcdefg", "abcdefgh", "abcdefghi", std::string(1000, 'x'),
                                      std::string("a\0b", 3)};
    for (size_t at = 0; at < 20; ++at) {
        for (int high : {0x80, 0xC3, 0xFF}) {
            std::string bytes(20, 'q');
            bytes[at] = static_cast<char>(high);
            cases.push_back(bytes);
        }
    }
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    cases.push_back(all + all);
    for (const std::string& bytes : cases) {
        std::string expected;
        for (unsigned char b : bytes) {
            if (b < 0x80) {
                expected += static_cast<char>(b);
            } else {
                expected += static_cast<char>(0xC0 | (b >> 6));
                expected += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        const CString text = Text8FromBytes(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
        EXPECT_EQ(text.str(), expected) << bytes.size();
        EXPECT_EQ(BytesFromText8(text), bytes) << bytes.size();
    }
    // A lone continuation byte, a cut sequence and a character above 0xFF each read as '?'.
    EXPECT_EQ(BytesFromText8(CString(std::string("abcdefgh\x80xyz"))), "abcdefgh?xyz");
    EXPECT_EQ(BytesFromText8(CString(std::string("abcdefghij\xC3"))), "abcdefghij?");
    EXPECT_EQ(BytesFromText8(CString(std::string("\xE2\x82\xAC" "abcdefgh"))), "?abcdefgh");
}
