// Escape sequences of the command texts, the bytes a text stands for on the line, and the VARIANT
// type names.
#include <gtest/gtest.h>

#include <string>

#include "sensors/lineprobe/EscapeSequences.h"
#include "sensors/lineprobe/VarTypeFromName.h"

namespace {

TEST(EscapeSequences, ExpandEachSequenceToItsByte) {
    struct Case {
        const char* text;
        std::string bytes;  // what goes out on the line
    };
    const Case cases[] = {
        {"?Q\\r\\n", "?Q\r\n"},
        {"\\x02", std::string("\x02", 1)},
        {"\\X41", "A"},
        {"\\0", std::string(1, '\0')},
        {"a\\0b", std::string("a\0b", 3)},
        {"\\a\\b\\t\\n\\v\\f\\r\\e\\\\", "\a\b\t\n\v\f\r\x1B\\"},
        {"\\A\\B\\T\\N\\V\\F\\R\\E", "\a\b\t\n\v\f\r\x1B"},
        {"\\x1B", "\x1B"},
        {"\\x80\\xff\\xB0", "\x80\xFF\xB0"},  // the high bytes are the bytes themselves
        {"\\q", "\\q"},                        // no sequence: the backslash stays
        {"end\\", "end\\"},                    // a lone backslash at the end stays
        {"\\xG1", "\\xG1"},                    // not hexadecimal
        {"\\x4", "\\x4"},                      // too short
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        const CString expanded = ExpandEscapeSequences(c.text);
        EXPECT_EQ(TextToLineBytes(expanded), c.bytes) << c.text;
        EXPECT_EQ(LineCharacterCount(expanded), static_cast<int>(c.bytes.size())) << c.text;
    }
}

TEST(EscapeSequences, HighBytesStayValidTextOneCharacterEach) {
    // The expanded text is still UTF-8 (it is logged and stored as text): U+00B0, not a lone byte.
    EXPECT_EQ(ExpandEscapeSequences("\\xB0").str(), "\xC2\xB0");
    EXPECT_EQ(LineCharacterCount(ExpandEscapeSequences("\\xB0")), 1);
    // A character beyond U+00FF cannot be one byte on the line.
    EXPECT_EQ(TextToLineBytes(CString("\xE2\x82\xAC")), "?");
}

TEST(EscapeSequences, HexParsers) {
    BYTE b = 0;
    EXPECT_TRUE(ParseHexByte("aF", &b));
    EXPECT_EQ(b, 0xAF);
    EXPECT_FALSE(ParseHexByte("A", &b));
    EXPECT_FALSE(ParseHexByte("ABC", &b));
    EXPECT_FALSE(ParseHexByte("G0", &b));
    DWORD v = 0;
    EXPECT_TRUE(ParseHex("1f4", &v));
    EXPECT_EQ(v, 0x1F4u);
    EXPECT_FALSE(ParseHex("", &v));
}

TEST(VarTypeFromName, FirstNameDecides) {
    struct Case {
        const char* text;
        VARTYPE type;
    };
    const Case cases[] = {
        {"VT_R4", VT_R4},        {"VT_ARRAY | VT_R4", VT_ARRAY | VT_R4}, {"VT_ARRAY", VT_EMPTY},
        {"VT_UI1", VT_UI1},      {"VT_I1", VT_I1},                      {"VT_UI2", VT_UI2},
        {"VT_I4", VT_I4},        {"VT_R8", VT_R8},                      {"VT_DATE", VT_DATE},
        {"VT_BOOL", VT_BOOL},    {"", VT_EMPTY},                        {"VT_BSTR", VT_EMPTY},
    };
    for (const Case& c : cases) EXPECT_EQ(VarTypeFromName(c.text), c.type) << c.text;
}

}  // namespace
