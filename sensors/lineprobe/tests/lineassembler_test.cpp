// Cutting received pieces into lines, and the bound on text that never ends in a terminator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors/lineprobe/LineAssembler.h"

namespace {

// Drives CLineAssembler with text in pieces and checks the lines it cuts, the text it keeps
// pending and the bytes it drops at its bound. FeedAll adds its results to a Collected, so a test
// can feed the same assembler again and go on counting. The last test calls Feed directly to stop
// the delivery.
struct Collected {
    std::vector<std::string> lines;
    size_t dropped = 0;
    int overflows = 0;
};

void FeedAll(CLineAssembler& a, const std::vector<std::string>& pieces, const std::string& terminator, Collected& c) {
    for (const std::string& piece : pieces) {
        // Fresh for each piece, so that an overflow counts only in the piece where Feed reports
        // its start.
        bool started = false;
        c.dropped += a.Feed(piece, terminator,
                            [&](std::string_view line) {
                                c.lines.emplace_back(line);
                                return true;
                            },
                            &started);
        if (started) ++c.overflows;
    }
}

TEST(LineAssembler, SplitsAtTheTerminatorAcrossPieces) {
    struct Case {
        std::string terminator;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::string pending;
    };
    // A terminator may be split over two pieces: "c\r" then "\nde\r\n" completes "abc" and "de".
    // In "a\r" then "\r\n" the first \r belongs to the line, as only the second is followed by \n.
    // An empty terminator cuts nothing, so the text stays pending.
    const Case cases[] = {
        {"\r\n", {"ab", "c\r", "\nde\r\n"}, {"abc", "de"}, ""},
        {"\r", {"1 2\r\n3\r"}, {"1 2", "\n3"}, ""},
        {"\n", {"x\ny", "\n\nz"}, {"x", "y", ""}, "z"},
        {"\r\n", {"\r\n\r\n"}, {"", ""}, ""},
        {"\r\n", {"a\r", "\r\n"}, {"a\r"}, ""},
        {"\r\n", {"no end"}, {}, "no end"},
        {"", {"a\r\nb"}, {}, "a\r\nb"},
    };
    for (const Case& c : cases) {
        CLineAssembler a;
        Collected got;
        FeedAll(a, c.pieces, c.terminator, got);
        EXPECT_EQ(got.lines, c.lines);
        EXPECT_EQ(a.Pending(), c.pending);
    }
}

TEST(LineAssembler, EndlessTextIsBoundedAndReportedOncePerOverflow) {
    CLineAssembler a;
    Collected got;
    const std::string chunk(4000, 'g');
    FeedAll(a, {chunk, chunk, chunk, chunk, chunk, chunk}, "\r\n", got);  // 24000 bytes, no terminator
    EXPECT_EQ(a.Pending().size(), CLineAssembler::kMaxPendingBytes);
    EXPECT_EQ(got.dropped, 24000 - CLineAssembler::kMaxPendingBytes);
    EXPECT_EQ(got.overflows, 1);
    EXPECT_TRUE(got.lines.empty());

    // The terminator still ends that (cut) line; the next overflow is reported again.
    FeedAll(a, {"tail\r\nnext\r\n"}, "\r\n", got);
    ASSERT_EQ(got.lines.size(), 2u);
    // The bound applies to text left waiting, so the 4 bytes of "tail" still join the full line
    // when their terminator comes in the same piece.
    EXPECT_EQ(got.lines[0].size(), CLineAssembler::kMaxPendingBytes + 4);
    EXPECT_EQ(got.lines[1], "next");
    EXPECT_TRUE(a.Pending().empty());
    FeedAll(a, {std::string(CLineAssembler::kMaxPendingBytes + 1, 'h')}, "\r\n", got);
    EXPECT_EQ(got.overflows, 2);
}

TEST(LineAssembler, StoppingTheDeliveryDropsTheRest) {
    CLineAssembler a;
    std::vector<std::string> lines;
    a.Feed("one\r\ntwo\r\nthree", "\r\n",
           [&](std::string_view line) {
               lines.emplace_back(line);
               return false;  // the owner cleared the received text meanwhile
           },
           nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"one"});
    // Both "two" and the unterminated "three" are discarded.
    EXPECT_TRUE(a.Pending().empty());
}

}  // namespace
