// The logger module's receiving side: response words with and without arguments, text split over
// chunks, several items in one chunk, and the data block's lines, as the state machine gets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors/pulseprobe/ComportResponseParser.h"
#include "sensors/pulseprobe/LM7140StateMachine.h"

namespace parser_test {

// Checks the parser through the callbacks it makes. RecordingParser turns each callback into a
// short string in seen, so order, index and argument can be compared as one list. The first test
// feeds each case's chunks to OnReceiveText and compares seen with the expected strings; the
// second checks the state machine's static name functions and needs no parser.
class RecordingParser : public CComportResponseParser {
public:
    RecordingParser() {
        // Registration order fixes the index OnNewComportResponse gets: Command is 0,
        // KelpStreamMode 4, Error 6. The number is the most argument digits a word takes, so
        // InitStarted(3) and InitDone(12) both match with 2, while KelpStreamMode(12) exceeds its
        // 1 and reports nothing.
        for (auto [word, digits] : std::vector<std::pair<const char*, int>>{
                 {"Command", 0}, {"OK", 0}, {"InitStarted", 2}, {"InitDone", 2}, {"KelpStreamMode", 1},
                 {"Debug", 2}, {"Error", 1}})
            AddResponsePattern(word, digits);
        // The end marker has no CR LF, so the line break after "Data End" is left in the input and
        // must be skipped as noise before the next word.
        SetDataMarkers("Data Start\r\n", "Data End");
    }
    void PostEndDataMode() override { seen.push_back("end"); }
    void PostStartDataMode() override { seen.push_back("start"); }
    void OnNewPointData(int index, const CString& value) override {
        seen.push_back("point " + std::to_string(index) + " " + value.str());
    }
    // A word without an argument arrives as -1. Arming inside the callback matters when "Data
    // Start" follows KelpStreamMode(4) in the same chunk.
    void OnNewComportResponse(int index, int argument) override {
        seen.push_back("resp " + std::to_string(index) + " " + std::to_string(argument));
        // As the state machine does on KelpStreamMode(4): a data block is expected from now on.
        if (index == 4 && argument == 4) ArmData(TRUE);
    }
    // A rejected line uses up no point index: after "12345" and an empty line, "7" is still point
    // 0.
    void OnDataParseError(const CString& line) override { seen.push_back("error " + line.str()); }
    std::vector<std::string> seen;
};

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> expected;
};

TEST(LM7140Parser, ResponseWordsChunksAndDataBlocks) {
    const Case cases[] = {
        {"every word", {"Command", "OK", "InitStarted(3)", "InitDone(12)", "KelpStreamMode(2)", "Debug(7)", "Error(1)"},
         {"resp 0 -1", "resp 1 -1", "resp 2 3", "resp 3 12", "resp 4 2", "resp 5 7", "resp 6 1"}},
        {"word split over chunks", {"Kelp", "Stream", "Mode(", "3)"}, {"resp 4 3"}},
        {"two words in one chunk", {"InitDone(12)OK"}, {"resp 3 12", "resp 1 -1"}},
        {"noise before a word", {"\r\nxx?OK"}, {"resp 1 -1"}},
        {"argument longer than the word takes", {"KelpStreamMode(12)"}, {}},
        {"data block",
         {"KelpStreamMode(4)", "Data Start\r\n0512\r\n05", "00\r\n0733\r\nData End\r\nKelpStreamMode(1)"},
         {"resp 4 4", "start", "point 0 0512", "point 1 0500", "point 2 0733", "end", "resp 4 1"}},
        {"over-long and empty data lines",
         {"KelpStreamMode(4)Data Start\r\n12345\r\n\r\n7\r\nData End\r\n"},
         {"resp 4 4", "start", "error 12345", "error ", "point 0 7", "end"}},
        {"a block cut short leaves the parser in the block", {"KelpStreamMode(4)Data Start\r\n0512\r\n05"},
         {"resp 4 4", "start", "point 0 0512"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser per case, since a cut-off block leaves the old one in data mode.
        RecordingParser parser;
        for (const std::string& chunk : c.chunks) parser.OnReceiveText(chunk.c_str());
        EXPECT_EQ(parser.seen, c.expected);
    }
}

TEST(LM7140Parser, EventAndStateNamesAsTheLogsWriteThem) {
    EXPECT_EQ(CLM7140StateMachine::EventName(CLM7140StateMachine::RespKelpStreamMode, 2), "RespKelpStreamMode(2)");
    EXPECT_EQ(CLM7140StateMachine::EventName(CLM7140StateMachine::EvnTimer, 5), "EvnTimer");
    // 10 and 20 lie outside the named values; only the event text includes the number.
    EXPECT_EQ(CLM7140StateMachine::EventName(10, 0), "Unknown (10)");
    EXPECT_STREQ(CLM7140StateMachine::StateName(CLM7140StateMachine::LowPower), "LowPower");
    EXPECT_STREQ(CLM7140StateMachine::StateName(20), "Unknown");
}

}  // namespace parser_test
