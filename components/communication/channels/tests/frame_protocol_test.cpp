// The frame protocol of a channel against a PC peer written from the byte layout: the worked
// example, the framing errors as a table, retransmission and the message-number wrap, system
// messages, compressed payloads with real zlib (a zip bomb among them) and routed data with escaped
// marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SystemTime.h"
#include "components/communication/channels/ChannelBase.h"
#include "components/communication/channels/tests/ChannelTestPeer.h"
#include "platform/board/simboard.h"

namespace frame_protocol_test {

using namespace channel_peer;

class FrameProtocol : public ::testing::Test {
protected:
    void SetUp() override { platform::simboard::Reset(); }
};

// A channel with its log on, under a name of its own.
void EnableLog(LoopbackChannel& channel, const std::string& file) { channel.SetDebugLog(TRUE, file.c_str(), -1); }

TEST_F(FrameProtocol, WorkedExampleGoesOutAndComesIn) {
    EXPECT_EQ(Crc("123456789"), 0x6F91u);
    EXPECT_EQ(Frame(2, '0', "35"), "{{++!!00020000023572F5!!--}}");

    LoopbackChannel channel;
    ASSERT_TRUE(channel.TransmitText("<a/>", 1, FALSE));
    ASSERT_TRUE(channel.TransmitText("<b/>", 1, FALSE));
    channel.Take();
    ASSERT_TRUE(channel.TransmitText("35", 0, FALSE));
    EXPECT_EQ(channel.Take(), "{{++!!00020000023572F5!!--}}\r\n");

    LoopbackChannel receiver;
    ChannelEvents events;
    events.Attach(receiver);
    receiver.Feed("{{++!!00020000023572F5!!--}}");
    EXPECT_TRUE(events.Fired(kChannelEventFeatureRequest));
    EXPECT_EQ(receiver.GetStatistics().GetReceivedFrames(), 1);
    EXPECT_EQ(receiver.GetStatistics().GetSystemReceived(), 1);
    EXPECT_EQ(receiver.GetStatistics().GetPingReceived(), 1);
    EXPECT_EQ(receiver.GetStatistics().GetFramingErrors(), 0);
    EXPECT_EQ(receiver.GetStatistics().GetReceivedBytes(), 28);
}

// A frame whose CRC holds a hex letter, with that letter in lower case.
std::string LowerCaseCrcFrame() {
    for (int i = 0;; ++i) {
        const std::string content = Content(1, '1', "<a n='" + std::to_string(i) + "'/>");
        const std::string crc = content.substr(content.size() - 4);
        if (crc.find_first_of("ABCDEF") == std::string::npos) continue;
        std::string lower = content;
        for (size_t k = lower.size() - 4; k < lower.size(); ++k) lower[k] = static_cast<char>(std::tolower(lower[k]));
        return "{{++!!" + lower + "!!--}}";
    }
}

// A frame with a lower-case length field and a CRC that is right for it.
std::string LowerCaseLengthFrame() {
    const std::string message = "00011" + std::string("0000a") + "0123456789";
    return "{{++!!" + message + Hex(Crc(message), 4) + "!!--}}";
}

struct ErrorRow {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<int> errors;
    int xmlQueued;
};

TEST_F(FrameProtocol, FramingErrorsAsATable) {
    const std::string overlong =
        "{{++!!" + std::string(ChannelFrame::kMaxFrameContent + 1, 'A') + "!!--}}" + Frame(1, '1', "<a/>");
    const std::vector<ErrorRow> rows = {
        {"garbage", {"garbage"}, {0}, 0},
        {"crlf alone", {"\r\n"}, {0}, 0},
        {"two frames, crlf between", {Frame(1, '1', "<a/>") + "\r\n" + Frame(2, '1', "<b/>")}, {}, 2},
        {"trailing crlf apart", {Frame(1, '1', "<a/>"), "\r\n"}, {0}, 1},
        {"wake-up character", {"0" + Frame(1, '1', "<a/>")}, {}, 1},
        {"start mark split across pieces", {"xy{{++", "!!" + Frame(1, '1', "<a/>").substr(6)}, {0}, 1},
        {"frame in 3-byte pieces", {}, {}, 1},
        {"overlong frame", {overlong}, {1}, 1},
        {"start mark inside a frame", {"{{++!!0001100005ab" + Frame(1, '1', "<a/>")}, {2}, 1},
        {"empty payload", {"{{++!!" + Content(1, '1', "") + "!!--}}"}, {3}, 0},
        {"bad crc", {"{{++!!" + Content(1, '1', "<a/>").substr(0, 13) + "0000!!--}}"}, {4}, 0},
        {"lower-case crc", {LowerCaseCrcFrame()}, {4}, 0},
        {"upper-case length 0000A", {Frame(1, '1', "0123456789")}, {}, 1},
        {"lower-case length 0000a", {LowerCaseLengthFrame()}, {5}, 0},
        {"unknown type", {Frame(1, '7', "x")}, {6}, 0},
        {"type not a digit reads as system", {Frame(1, 'x', "36")}, {}, 0},
        {"system subtype", {Frame(1, '0', "9")}, {7}, 0},
        {"retransmission too short", {Frame(1, '0', "10001")}, {8}, 0},
        {"retransmission mode", {Frame(1, '0', "120001")}, {9}, 0},
        {"time text", {Frame(1, '0', "20not-a-time")}, {10}, 0},
        {"time number", {Frame(1, '0', "2112x")}, {10}, 0},
        {"time sub-digit", {Frame(1, '0', "23xx")}, {11}, 0},
        {"time too short", {Frame(1, '0', "20")}, {12}, 0},
        {"ping command", {Frame(1, '0', "37")}, {13}, 0},
        {"ping empty", {Frame(1, '0', "3")}, {14}, 0},
        {"feature request with data", {Frame(1, '0', "35x")}, {15}, 0},
        {"test kind", {Frame(1, '4', "20<t/>")}, {15}, 0},
        {"test direction", {Frame(1, '4', "11<t/>")}, {17}, 0},
        {"test without direction", {Frame(1, '4', "1")}, {18}, 0},
        {"routing too short", {Frame(1, '5', "01")}, {20}, 0},
    };
    int n = 0;
    for (ErrorRow row : rows) {
        if (row.pieces.empty()) {
            const std::string frame = Frame(1, '1', "<a/>");
            for (size_t at = 0; at < frame.size(); at += 3) row.pieces.push_back(frame.substr(at, 3));
        }
        LoopbackChannel channel;
        const std::string log = "Row" + std::to_string(n++) + ".txt";
        EnableLog(channel, log);
        for (const std::string& piece : row.pieces) channel.Feed(piece);
        EXPECT_EQ(FrameErrors(ReadLog(log)), row.errors) << row.name;
        EXPECT_EQ(channel.GetStatistics().GetFramingErrors(), static_cast<LONG>(row.errors.size())) << row.name;
        int queued = 0;
        CString text;
        while (channel.GetXMLMessage(text) >= 0) ++queued;
        EXPECT_EQ(queued, row.xmlQueued) << row.name;
    }
}

TEST_F(FrameProtocol, QueuesHoldTenAndTheReaderComesBack) {
    LoopbackChannel channel;
    ChannelEvents events;
    events.Attach(channel);
    EnableLog(channel, "Queues.txt");
    for (int i = 0; i < 11; ++i) channel.Feed(Frame(static_cast<unsigned>(i + 1), '1', "<m i='" + std::to_string(i) + "'/>"));
    EXPECT_NE(ReadLog("Queues.txt").find("InMessageBuffer Full!"), std::string::npos);
    EXPECT_TRUE(events.Fired(kChannelEventXmlQueued));
    CString text;
    EXPECT_EQ(channel.GetXMLMessage(text), 9);
    EXPECT_EQ(text.str(), "<m i='0'/>");
    EXPECT_TRUE(events.Fired(kChannelEventXmlQueued));  // set again: nine remain

    // File transfer and data transfer go to their own queues.
    channel.Feed(Frame(20, '3', "<ftp/>") + Frame(21, '6', "<sdt/>"));
    EXPECT_EQ(channel.GetFTPMessage(text), 0);
    EXPECT_EQ(text.str(), "<ftp/>");
    EXPECT_EQ(channel.GetSdtMessage(text), 0);
    EXPECT_EQ(text.str(), "<sdt/>");
    EXPECT_EQ(channel.GetFTPMessage(text), -1);

    // One test request waits; a second is dropped.
    channel.Feed(Frame(22, '4', "10<t n='1'/>") + Frame(23, '4', "10<t n='2'/>"));
    EXPECT_TRUE(events.Fired(kChannelEventTestQueued));
    EXPECT_EQ(channel.GetTestMessage(text), 0);
    EXPECT_EQ(text.str(), "<t n='1'/>");
    EXPECT_EQ(channel.GetTestMessage(text), -1);
    EXPECT_EQ(channel.GetStatistics().GetTestCalibReceived(), 2);
}

// The frames written, decoded one by one, with their exact text.
std::vector<std::pair<Decoded, std::string>> SplitFrames(const std::string& written) {
    std::vector<std::pair<Decoded, std::string>> frames;
    size_t at = 0;
    while (at < written.size()) {
        size_t used = 0;
        Decoded d = Decode(written.substr(at), &used);
        if (!d.ok || used == 0) break;
        frames.emplace_back(d, written.substr(at, used));
        at += used;
    }
    return frames;
}

TEST_F(FrameProtocol, RetransmissionSendsTheStoredFrameUnchanged) {
    LoopbackChannel channel;
    ChannelEvents events;
    events.Attach(channel);
    for (const char* doc : {"<a/>", "<b/>", "<c/>"}) ASSERT_TRUE(channel.TransmitText(doc, 1, FALSE));
    const auto sent = SplitFrames(channel.Take());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first.number, 0u);
    EXPECT_EQ(channel.GetStoredFrameCount(), 2);  // frame 0 is never kept

    // Mode 0: index 0 is the oldest kept frame, number 1.
    channel.Feed(Frame(7, '0', "100000"));
    EXPECT_TRUE(events.Fired(kChannelEventRetransmit));
    ASSERT_TRUE(channel.TryRetransmit());
    EXPECT_EQ(channel.Take(), sent[1].second);
    // Mode 1: by message number.
    channel.Feed(Frame(8, '0', "110002"));
    EXPECT_TRUE(events.Fired(kChannelEventRetransmit));
    ASSERT_TRUE(channel.TryRetransmit());
    EXPECT_EQ(channel.Take(), sent[2].second);
    // An index beyond the kept frames selects nothing.
    channel.Feed(Frame(9, '0', "100003"));
    EXPECT_FALSE(events.Fired(kChannelEventRetransmit));
    // A frame no longer kept fails quietly.
    ASSERT_TRUE(channel.TransmitText("<d/>", 1, FALSE));
    ASSERT_TRUE(channel.TransmitText("<e/>", 1, FALSE));
    channel.Take();
    channel.Feed(Frame(10, '0', "110001"));
    EXPECT_TRUE(events.Fired(kChannelEventRetransmit));
    EXPECT_FALSE(channel.TryRetransmit());
    EXPECT_EQ(channel.Take(), "");
    EXPECT_EQ(channel.GetStatistics().GetRetransTransmitted(), 2);
    EXPECT_EQ(channel.GetStatistics().GetRetransFailures(), 1);
    EXPECT_EQ(channel.GetStatistics().GetRetransRequests(), 4);

    // At most 16 frames are kept whatever the setting asks.
    channel.SetRetransmit(TRUE, 100);
    EXPECT_EQ(channel.GetRetransmitBufferSize(), CChannelBase::kMaxRetransmitFrames);
    for (int i = 0; i < 40; ++i) channel.TransmitText("<f/>", 1, FALSE);
    EXPECT_EQ(channel.GetStoredFrameCount(), 16);
    // Applying the same size again (every settings refresh does) keeps them all; a smaller one the newest.
    channel.SetRetransmit(TRUE, 16);
    EXPECT_EQ(channel.GetStoredFrameCount(), 16);
    channel.SetRetransmit(TRUE, 3);
    EXPECT_EQ(channel.GetStoredFrameCount(), 3);
    // Disabled: nothing kept, nothing scheduled.
    channel.SetRetransmit(FALSE, 2);
    EXPECT_EQ(channel.GetStoredFrameCount(), 0);
    channel.Feed(Frame(11, '0', "100000"));
    channel.Feed(Frame(12, '0', "110005"));
    EXPECT_FALSE(events.Fired(kChannelEventRetransmit));
}

TEST_F(FrameProtocol, MessageNumberWrapsFromFFFFToOne) {
    LoopbackChannel channel;
    channel.KeepOnlyLast(true);
    for (unsigned n = 0; n <= 0xFFFF; ++n) ASSERT_TRUE(channel.TransmitText("x", 1, FALSE));
    Decoded last = Decode(channel.Take());
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.number, 0xFFFFu);
    ASSERT_TRUE(channel.TransmitText("x", 1, FALSE));
    last = Decode(channel.Take());
    EXPECT_EQ(last.number, 1u);
}

TEST_F(FrameProtocol, WritesAndTheirFailures) {
    LoopbackChannel channel;
    channel.SetConnected(TRUE);
    // The largest payload goes out whole; one byte more is never framed.
    const std::string largest(ChannelFrame::kMaxPayload, 'p');
    ASSERT_TRUE(channel.TransmitText(largest.c_str(), 1, FALSE));
    Decoded d = Decode(channel.Take());
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.payload.size(), ChannelFrame::kMaxPayload);
    EXPECT_FALSE(channel.TransmitText((largest + "p").c_str(), 1, FALSE));
    EXPECT_EQ(channel.Take(), "");
    // Incompressible data whose compressed payload would be too long is not framed either.
    std::string noise(ChannelFrame::kMaxPayload - 64, '\0');
    unsigned seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('A' + (seed >> 16) % 60);
    }
    EXPECT_FALSE(channel.TransmitText(noise.c_str(), 1, TRUE));

    // A short write counts the missing bytes and marks the channel disconnected.
    channel.WriteShortBy(3);
    EXPECT_FALSE(channel.TransmitText("<a/>", 1, FALSE));
    channel.Take();
    EXPECT_EQ(channel.GetStatistics().GetFailedToTransmitBytes(), 3);
    EXPECT_FALSE(channel.IsConnected());
    // A closed channel sends nothing.
    channel.WriteShortBy(0);
    channel.Close();
    EXPECT_FALSE(channel.TransmitText("<a/>", 1, FALSE));
    EXPECT_EQ(channel.Take(), "");
}

TEST_F(FrameProtocol, SystemMessages) {
    LoopbackChannel channel;
    ChannelEvents events;
    events.Attach(channel);
    // A ping is answered from the receive side with "31" and the text after the subtype.
    channel.Feed(Frame(5, '0', "30hello"));
    Decoded answer = Decode(channel.Take());
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.type, '0');
    EXPECT_EQ(answer.payload, "310hello");
    // A ping response is kept and signalled.
    channel.Feed(Frame(6, '0', "31abc"));
    EXPECT_TRUE(events.Fired(kChannelEventPingResponse));
    EXPECT_EQ(channel.GetLastPingResponse().str(), "1abc");
    // Clock adjustment by a number and by a time.
    channel.Feed(Frame(7, '0', "21-1500"));
    EXPECT_TRUE(events.Fired(kChannelEventClockAdjustment));
    EXPECT_EQ(channel.GetRequestedTimeAdjustment(), -1500);
    const CString tomorrow = CSystemTime::GetCurrentTime().Plus(86400000).FormatISO8601(TRUE);
    channel.Feed(Frame(8, '0', "20" + tomorrow.str()));
    EXPECT_TRUE(events.Fired(kChannelEventClockAdjustment));
    EXPECT_NEAR(static_cast<double>(channel.GetRequestedTimeAdjustment()), 86400000.0, 600000.0);
    // A time that does not exist is refused.
    channel.Feed(Frame(9, '0', "202026-13-45T99:00:00.000Z"));
    EXPECT_FALSE(events.Fired(kChannelEventClockAdjustment));
    // Answers to adjustments and feature reports are ignored; a feature request is signalled.
    channel.Feed(Frame(10, '0', "221") + Frame(11, '0', "360=x;1=y"));
    EXPECT_FALSE(events.Fired(kChannelEventClockAdjustment));
    EXPECT_FALSE(events.Fired(kChannelEventFeatureRequest));
    channel.Feed(Frame(12, '0', "35"));
    EXPECT_TRUE(events.Fired(kChannelEventFeatureRequest));

    CChannelStatistics& s = channel.GetStatistics();
    EXPECT_EQ(s.GetSystemReceived(), 8);
    EXPECT_EQ(s.GetPingReceived(), 4);
    EXPECT_EQ(s.GetTimesyncReceived(), 4);
    EXPECT_EQ(s.GetFramingErrors(), 1);
}

TEST_F(FrameProtocol, CompressedPayloadsWithRealZlib) {
    LoopbackChannel channel;
    EnableLog(channel, "Compressed.txt");
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Device>";
    for (int i = 0; i < 200; ++i) doc += "<Value id=\"" + std::to_string(i) + "\">12.5</Value>";
    doc += "</Device>";

    // Received: unpacked and handled as the inner frame.
    const std::string inner = Frame(3, '1', doc);
    channel.Feed(Frame(3, '2', CompressedPayload(inner)));
    CString text;
    ASSERT_EQ(channel.GetXMLMessage(text), 0);
    EXPECT_EQ(text.str(), doc);
    EXPECT_EQ(channel.GetStatistics().GetCompressedReceived(), 1);
    EXPECT_EQ(channel.GetStatistics().GetXmlReceived(), 1);
    EXPECT_EQ(channel.GetStatistics().GetReceivedFrames(), 2);

    // Dropped without a framing error: a wrong stated length, bad Base64, a bad inner frame, a
    // compressed frame inside a compressed frame, and two zip bombs (one states more than any
    // frame may hold, one states a legal length but inflates far beyond it).
    const std::string zeros(16 * 1024 * 1024, '0');
    const std::string bombStream = Base64(Deflate(zeros));
    const std::vector<std::string> dropped = {
        CompressedPayload(inner, static_cast<long>(inner.size()) + 1),
        "1" + Hex(static_cast<unsigned>(inner.size()), 6) + "!!!!",
        CompressedPayload(Frame(4, '2', CompressedPayload(Frame(4, '1', "<x/>")))),
        "1FFFFFF" + bombStream,
        "1" + Hex(static_cast<unsigned>(ChannelFrame::kMaxFrameLength), 6) + bombStream,
        "2" + CompressedPayload(inner).substr(1),
    };
    for (const std::string& payload : dropped) channel.Feed(Frame(4, '2', payload));
    EXPECT_EQ(channel.GetXMLMessage(text), -1);
    EXPECT_EQ(channel.GetStatistics().GetFramingErrors(), 0) << ReadLog("Compressed.txt");
    EXPECT_EQ(channel.GetStatistics().GetCompressedReceived(), 1 + static_cast<LONG>(dropped.size()));
    // An inner frame is checked as any frame: a bad CRC inside is a framing error of its own.
    channel.Feed(Frame(5, '2', CompressedPayload("{{++!!garbage-inside-the-marks!!--}}")));
    EXPECT_EQ(FrameErrors(ReadLog("Compressed.txt")), std::vector<int>{4});

    // Sent: the PC unpacks the same document from a frame of the same number.
    ASSERT_TRUE(channel.TransmitText(doc.c_str(), 1, TRUE));
    const std::string written = channel.Take();
    const Decoded outer = Decode(written);
    ASSERT_TRUE(outer.ok);
    EXPECT_EQ(outer.type, '2');
    const Decoded unpacked = DecodeUnpacked(written);
    ASSERT_TRUE(unpacked.ok);
    EXPECT_EQ(unpacked.type, '1');
    EXPECT_EQ(unpacked.number, outer.number);
    EXPECT_EQ(unpacked.payload, doc);
    EXPECT_EQ(channel.GetStatistics().GetCompressedBytes(), static_cast<LONGLONG>(Frame(0, '1', doc).size()));
    EXPECT_EQ(channel.GetStatistics().GetCompressedTransmitted(), static_cast<LONGLONG>(outer.payload.size()));
}

TEST_F(FrameProtocol, RoutedDataWithEscapedMarks) {
    LoopbackChannel channel;
    ChannelEvents events;
    events.Attach(channel);
    EnableLog(channel, "Routing.txt");
    // From the PC: kind 1 (framed) for port 3; the escaped marks turn back into marks.
    channel.Feed(Frame(1, '5', "13[[++!!0001100003abcD00D!!--]]"));
    EXPECT_TRUE(events.Fired(kChannelEventRoutingQueued));
    CString text;
    int kind = 0, port = 0;
    EXPECT_EQ(channel.GetRoutingMessage(text, kind, port), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(text.str(), "{{++!!0001100003abcD00D!!--}}");
    // Kind 2 (lines) passes the text as it is, 8-bit characters included; a bad digit reads as -1.
    channel.Feed(Frame(2, '5', "2Fline\xB0\r\n") + Frame(3, '5', "Z1x\r\n"));
    EXPECT_EQ(channel.GetRoutingMessage(text, kind, port), 1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(port, 15);
    EXPECT_EQ(text, CString("line\xC2\xB0\r\n"));
    EXPECT_EQ(channel.GetRoutingMessage(text, kind, port), 0);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(port, 1);
    // Kind 1 with two escaped start marks, or without an end mark, is dropped.
    channel.Feed(Frame(4, '5', "13[[++!![[++!!x!!--]]") + Frame(5, '5', "13[[++!!x"));
    EXPECT_EQ(channel.GetRoutingMessage(text, kind, port), -1);
    EXPECT_EQ(channel.GetRoutingMessage(text, kind, port), -1);
    EXPECT_EQ(FrameErrors(ReadLog("Routing.txt")), (std::vector<int>{101, 102}));

    // To the PC: the marks of a framed message go escaped, after "%X%X" of kind and port.
    ASSERT_TRUE(channel.TransmitRoutedData("{{++!!0001100003abcD00D!!--}}", 1, 15, FALSE));
    Decoded d = Decode(channel.Take());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.type, '5');
    EXPECT_EQ(d.payload, "1F[[++!!0001100003abcD00D!!--]]");
    ASSERT_TRUE(channel.TransmitRoutedData(CString("\xC2\xB0\r\n"), 2, 0, TRUE));
    d = DecodeUnpacked(channel.Take());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.payload, "20\xB0\r\n");
    EXPECT_FALSE(channel.TransmitRoutedData("{{++!!a{{++!!b!!--}}", 1, 0, FALSE));
    EXPECT_FALSE(channel.TransmitRoutedData("no marks", 1, 0, FALSE));
    EXPECT_FALSE(channel.TransmitRoutedData("x", 3, 0, FALSE));
    EXPECT_FALSE(channel.TransmitRoutedData("x", 0, 16, FALSE));
    EXPECT_EQ(channel.Take(), "");
}

}  // namespace frame_protocol_test
