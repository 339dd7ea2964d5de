/*
 * Checks CString formatting, extraction, searching and UTF-16 conversion against expected texts
 * and counts. Each test builds its own strings; the first also changes the process-wide numeric
 * locale and puts it back.
 */
#include "platform/types/cstring.h"

#include <gtest/gtest.h>
#include <locale.h>

TEST(CStringTest, FormatUsesCLocaleWhateverTheProcessLocale) {
    // A locale with a decimal comma must not change the logger's number texts.
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the text that old points to.
    std::string saved = old ? old : "C";
    // Where this locale is not installed the call returns null and changes nothing, so the check
    // runs in the current one.
    bool switched = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    CString s;
    s.Format("%.2f;%d;%s", 1.5, -3, "x");
    EXPECT_EQ(s, "1.50;-3;x");
    if (switched) setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CStringTest, LongFormatIsNotCut) {
    CString s;
    s.Format("%s", std::string(5000, 'a').c_str());
    EXPECT_EQ(s.GetLength(), 5000);
}

TEST(CStringTest, ExtractionClampsOutOfRangeArguments) {
    CString s("abcdef");
    EXPECT_EQ(s.Mid(2, 2), "cd");
    EXPECT_EQ(s.Mid(4, 100), "ef");
    EXPECT_EQ(s.Mid(10), "");
    // A negative start becomes 0 and the count stays 2.
    EXPECT_EQ(s.Mid(-3, 2), "ab");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Left(99), "abcdef");
    EXPECT_EQ(s.Right(2), "ef");
    EXPECT_EQ(s.Right(99), "abcdef");
    EXPECT_EQ(s.GetAt(99), '\0');
}

TEST(CStringTest, FindReplaceTrimTokenize) {
    CString s("  a;b;;c  ");
    s.Trim();
    EXPECT_EQ(s, "a;b;;c");
    EXPECT_EQ(s.Find(';'), 1);
    EXPECT_EQ(s.Find(";;"), 3);
    EXPECT_EQ(s.ReverseFind(';'), 4);
    EXPECT_EQ(s.Find('x'), -1);
    int pos = 0;
    std::vector<std::string> tokens;
    // pos turns -1 only on the call after the last token, so "c" is still kept; the empty piece in
    // ";;" is skipped.
    for (CString t = s.Tokenize(";", pos); pos != -1; t = s.Tokenize(";", pos)) tokens.push_back(t.str());
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    CString r("aXbXc");
    EXPECT_EQ(r.Replace("X", "--"), 2);
    EXPECT_EQ(r, "a--b--c");
    EXPECT_EQ(CString("Hello").CompareNoCase("hELLO"), 0);
}

TEST(CStringTest, Utf16RoundTripCountsCodeUnits) {
    CString s("\xC3\xA6\xC3\xB8\xC3\xA5 \xF0\x9F\x8C\x8A");  // "æøå 🌊"
    // Three letters of two bytes, one blank and four bytes for the emoji.
    EXPECT_EQ(s.GetLength(), 11);
    EXPECT_EQ(s.Utf16Length(), 6);  // three letters, a blank and a surrogate pair
    EXPECT_EQ(CString::FromUtf16(s.ToUtf16()), s);
    // An unpaired surrogate never produces invalid UTF-8.
    const char16_t bad[] = {u'a', 0xD800, u'b'};
    // The literal is split so that b is not read as another hex digit after BD.
    EXPECT_EQ(CString::FromUtf16(bad, 3), "a\xEF\xBF\xBD" "b");
    // Invalid UTF-8 becomes U+FFFD rather than being dropped.
    EXPECT_EQ(CString("\xFF").ToUtf16(), std::u16string(1, u'\xFFFD'));
}
