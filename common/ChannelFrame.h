// The framing of the logger's messages to and from a PC program, in one place: the frame builder
// (channels, routed ports, the real-time XML output), the unpacking of a compressed payload and the
// scanner that cuts received text into frames.
//
// A frame is the start mark "{{++!!", a 10-character header "%04X%01X%05X" (message number, type,
// payload length), the payload, "%04X" of the CRC-16 (start 0xFFFF) of header and payload, and the
// end mark "!!--}}". A compressed frame (type 2) carries "1", "%06X" of the inner frame's length and
// the Base64 text of the zlib-compressed inner frame, which is a whole frame of its own.
//
// Bounds: a payload holds at most 0xFFFFF bytes (what five hex digits can state); a larger one is
// never framed. So the text between the marks of a legal frame is at most kMaxFrameContent
// characters and a whole frame at most kMaxFrameLength; a receiver holds no more than that, and a
// compressed payload whose stated inner length exceeds kMaxFrameLength is dropped before inflating.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/ByteBuffer.h"
#include "platform/types/wintypes.h"

namespace ChannelFrame {
inline constexpr std::string_view kStartMark = "{{++!!";
inline constexpr std::string_view kEndMark = "!!--}}";
// The marks of a frame carried inside a routing message; they never delimit a frame on a channel.
inline constexpr std::string_view kEscapedStartMark = "[[++!!";
inline constexpr std::string_view kEscapedEndMark = "!!--]]";
inline constexpr size_t kMarkLength = 6;
inline constexpr size_t kHeaderLength = 10;
inline constexpr size_t kCrcLength = 4;
inline constexpr size_t kMaxPayload = 0xFFFFF;
inline constexpr size_t kMaxFrameContent = kHeaderLength + kMaxPayload + kCrcLength;
inline constexpr size_t kMaxFrameLength = 2 * kMarkLength + kMaxFrameContent;
// The type of a compressed frame.
inline constexpr int kCompressedType = 2;
}  // namespace ChannelFrame

// What BuildChannelFrame reports of a compressed frame: the inner frame's length and the length of
// the outer payload ("1", six digits, Base64); both 0 for a plain frame.
struct ChannelFrameSizes {
    int innerFrameLength = 0;
    int compressedPayloadLength = 0;
};

// Builds the frame of `length` payload bytes into output (emptied first); compressed is a scratch
// buffer the caller keeps to save allocations. With bCompress the frame is compressed into
// a type-2 frame of the same message number. FALSE, with output empty, when the payload (or the
// compressed payload) is longer than ChannelFrame::kMaxPayload, when a buffer cannot grow or zlib
// fails.
BOOL BuildChannelFrame(const BYTE* payload, int length, WORD messageNumber, int type, BOOL bCompress,
                       CByteBuffer& output, CByteBuffer& compressed, ChannelFrameSizes* pSizes = nullptr);

// The `digits` upper-case hex digits of value ("%0<digits>X") at out, as the frame's header fields
// are written; FALSE when value needs more digits (only its low digits are written).
BOOL FormatHexDigits(size_t value, int digits, char* out);

// "%04X" of the CRC-16 (start 0xFFFF) of the bytes, into crc[0..3].
void FormatFrameCrc(const char* data, size_t length, char crc[4]);

// Unpacks a compressed payload ("1", six hex digits of the inner length, Base64 of the zlib stream)
// into the text between the inner frame's marks. FALSE when the payload is shorter than 8
// characters or does not begin with "1", when the stated length is not six hex digits, is 14 or
// less or exceeds ChannelFrame::kMaxFrameLength (checked before anything is inflated), when the
// stream does not inflate to exactly that length, or when the result does not begin with the start
// mark and end with the end mark.
BOOL UnpackCompressedPayload(std::string_view payload, std::string& innerContent);

// Receives what the scanner finds.
class IFrameScanSink {
public:
    virtual ~IFrameScanSink() = default;
    // The text between a start and an end mark; valid only during the call.
    virtual void OnScannedFrame(std::string_view content) = 0;
    // A framing error: 0 text without a start mark was dropped (what may begin a start mark is
    // held, and alone is no error); 1 a frame longer than the scanner's
    // limit was dropped; 2 a start mark inside a frame restarted it.
    virtual void OnScanError(int code) = 0;
    // A "0" where a frame may start (the wake-up character) was dropped.
    virtual void OnScanWakeUp() = 0;
};

// Cuts received text into frames: hunts for a start mark (dropping what comes before it), then
// waits for the end mark; a start mark before the end mark restarts the frame. The scan goes on
// where it stopped, so a frame may come in any number of pieces at linear cost, and text dropped
// while hunting keeps its last characters when they may begin a start mark (a start mark split
// across two pieces is found). The text held is bounded: a frame whose content grows beyond
// maxContent is dropped (error 1) and the scan hunts again.
//
// Not thread-safe: the owner feeds it from one thread at a time. The sink must not feed the scanner
// it is called from.
class CFrameScanner {
public:
    explicit CFrameScanner(size_t maxContent = ChannelFrame::kMaxFrameContent);

    void Feed(const char* data, size_t length, IFrameScanSink& sink);
    // TRUE while looking for a start mark (also at construction).
    bool IsHunting() const { return m_bHunting; }
    // Characters held, waiting for more.
    size_t GetHeldLength() const { return m_Buffer.size() - m_nBegin; }

private:
    // Keeps only the end of the buffer that may begin a start mark, and hunts. TRUE when anything
    // was dropped.
    bool DropKeepingStartMarkPrefix();
    void Compact();

    std::string m_Buffer;
    size_t m_nBegin = 0;     // first character not yet consumed
    size_t m_nSearched = 0;  // in a frame: the marks were searched up to here
    bool m_bHunting = true;
    size_t m_nMaxContent;
};
