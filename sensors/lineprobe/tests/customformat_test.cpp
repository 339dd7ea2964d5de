// Matching received lines against the element codes of a custom format's message line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors/lineprobe/CustomFormatParser.h"

namespace {

// Runs MatchCustomLine on literal lines and lists of element codes, and checks both its verdict
// and the values it hands to its callback. Match gathers the two into an Outcome for the table of
// cases and the short-line checks. The refusal test passes a callback of its own, because the one
// in Match accepts every value.
struct Outcome {
    BOOL matched;
    std::vector<std::string> values;
};

Outcome Match(const std::string& line, const std::vector<LONG>& elements) {
    Outcome o{FALSE, {}};
    // Each view is copied into a string, so the Outcome stays valid after `line` is gone.
    o.matched = MatchCustomLine(line, elements, [&](std::string_view v) {
        o.values.emplace_back(v);
        return true;
    });
    return o;
}

TEST(CustomFormat, EveryElementCodeAndSeparator) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<LONG> elements;
        BOOL matched;
        std::vector<std::string> values;
    };
    // Codes 50 and 53 take a run of tabs or spaces, while 52 takes one comma: in "1,,2" the second
    // comma stays in the last value, ",2". Codes 0, 10 to 13 and 40 consume a field without
    // delivering it. Code 2 delivers just the leading number, "12.5" from "12.5degC"; a field
    // without a number gives an empty value, yet an empty field fails the line.
    const Case cases[] = {
        {"comma", "1.5,2.25", {1, 52, 1}, TRUE, {"1.5", "2.25"}},
        {"missing comma", "1.5 2.25", {1, 52, 1}, FALSE, {}},
        {"tab repeated", "1\t\t\t2", {1, 50, 1}, TRUE, {"1", "2"}},
        {"semicolon", "1;2", {1, 51, 1}, TRUE, {"1", "2"}},
        {"space repeated", "1   2", {1, 53, 1}, TRUE, {"1", "2"}},
        {"comma once only", "1,,2", {1, 52, 1}, TRUE, {"1", ",2"}},
        {"colon", "T:21.5", {0, 54, 1}, TRUE, {"21.5"}},
        {"star", "5*7", {1, 55, 1}, TRUE, {"5", "7"}},
        {"equals", "WS=3.2", {40, 56, 1}, TRUE, {"3.2"}},
        {"control separators", std::string("\x01") + "1\x02" "2\x03" "3\x04" "4",
         {57, 1, 58, 1, 59, 1, 60, 1}, TRUE, {"1", "2", "3", "4"}},
        {"dropped fields", "SN123,PN,NAME,DESC,9", {12, 52, 10, 52, 11, 52, 13, 52, 1}, TRUE, {"9"}},
        {"none field", "x,4", {0, 52, 1}, TRUE, {"4"}},
        {"leading number", "12.5degC,-3.0E+2xyz", {2, 52, 2}, TRUE, {"12.5", "-3.0E+2"}},
        {"leading number, lone E", "1.5E,2", {2, 52, 1}, TRUE, {"1.5", "2"}},
        {"leading number trimmed", "  7.25 m", {2}, TRUE, {"7.25"}},
        {"leading number, signs before the digits", "+-5.5V,1.0e-+2", {2, 52, 2}, TRUE, {"+-5.5", "1.0e-+2"}},
        {"leading number, sign after a digit", "5-3", {2}, TRUE, {"5"}},
        {"leading number without number", "abc", {2}, TRUE, {""}},
        {"leading number empty field", ",3", {2, 52, 1}, FALSE, {}},
        {"separator expected first", "1,2", {52, 1}, FALSE, {}},
        {"unknown code", "1,2", {1, 61, 1}, FALSE, {}},
    };
    for (const Case& c : cases) {
        const Outcome o = Match(c.line, c.elements);
        EXPECT_EQ(o.matched, c.matched) << c.name;
        // Values are compared for matches only, since a line that fails midway may already have
        // delivered some.
        if (c.matched) {
            EXPECT_EQ(o.values, c.values) << c.name;
        }
    }
}

TEST(CustomFormat, ALineThatEndsBeforeItsLastElementFails) {
    // The text runs out after the separator: the last value is missing.
    EXPECT_FALSE(Match("1.5,", {1, 52, 1}).matched);
    EXPECT_FALSE(Match("1.5", {1, 52, 1, 52, 1}).matched);
    EXPECT_FALSE(Match("", {1}).matched);
    // Both values are there, but the closing 52 still needs a comma after the 5.
    EXPECT_FALSE(Match("4,5", {1, 52, 1, 52}).matched);
}

TEST(CustomFormat, AValueThatIsRefusedFailsTheLine) {
    int calls = 0;
    const BOOL matched = MatchCustomLine(std::string_view("1,x,3"), {1, 52, 1, 52, 1}, [&](std::string_view v) {
        ++calls;
        return v != std::string_view("x");
    });
    EXPECT_FALSE(matched);
    EXPECT_EQ(calls, 2);  // the third value is never looked at
}

TEST(CustomFormat, ElementNames) {
    EXPECT_STREQ(CustomElementName(11), "Device Procudt Name");
    EXPECT_STREQ(CustomElementName(40), "Discard");
    // Unknown codes, negative ones included, get a fallback text.
    EXPECT_STREQ(CustomElementName(99), "ERROR UNKNOWN DATA PART");
    EXPECT_STREQ(CustomElementName(-3), "ERROR UNKNOWN DATA PART");
}

}  // namespace
