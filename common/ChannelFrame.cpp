#include "common/ChannelFrame.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "common/Base64.h"
#include "common/Crc16.h"

namespace {

// The zlib stream of the frames, one per thread and reset for every frame: setting a stream up
// allocates and clears about 270 KB, which took longer than compressing a whole record. A reset
// stream writes the same bytes as a new one.
class CFrameDeflater {
public:
    CFrameDeflater() {
        m_bReady = deflateInit2(&m_Stream, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~CFrameDeflater() {
        if (m_bReady) deflateEnd(&m_Stream);
    }
    CFrameDeflater(const CFrameDeflater&) = delete;
    CFrameDeflater& operator=(const CFrameDeflater&) = delete;

    // One zlib stream of the bytes (what compress2 makes at the fastest level), *pSize bytes long;
    // NULL on failure. The output block only grows, so it is not cleared again for every frame.
    const Bytef* Compress(const Bytef* data, uLong length, size_t* pSize) {
        if (!m_bReady || deflateReset(&m_Stream) != Z_OK) return nullptr;
        const size_t bound = deflateBound(&m_Stream, length);
        if (m_Output.size() < bound) m_Output.resize(bound);
        m_Stream.next_in = const_cast<Bytef*>(data);
        m_Stream.avail_in = static_cast<uInt>(length);
        m_Stream.next_out = m_Output.data();
        m_Stream.avail_out = static_cast<uInt>(bound);
        if (deflate(&m_Stream, Z_FINISH) != Z_STREAM_END) return nullptr;
        *pSize = m_Stream.total_out;
        return m_Output.data();
    }

private:
    z_stream m_Stream{};
    bool m_bReady = false;
    std::vector<Bytef> m_Output;
};

thread_local CFrameDeflater t_FrameDeflater;

// The zlib stream that unpacks received compressed frames, one per thread (a channel's receiving
// thread) and reset for every frame, for the same reason as the deflater.
class CFrameInflater {
public:
    CFrameInflater() { m_bReady = inflateInit(&m_Stream) == Z_OK; }
    ~CFrameInflater() {
        if (m_bReady) inflateEnd(&m_Stream);
    }
    CFrameInflater(const CFrameInflater&) = delete;
    CFrameInflater& operator=(const CFrameInflater&) = delete;

    // Inflates one zlib stream into exactly `length` bytes at `out`: TRUE only when the stream ends
    // there (a stream that holds more stops at the buffer's end and fails, as one that ends early).
    BOOL InflateExactly(const Bytef* data, size_t size, Bytef* out, size_t length) {
        if (!m_bReady || inflateReset(&m_Stream) != Z_OK) return FALSE;
        m_Stream.next_in = const_cast<Bytef*>(data);
        m_Stream.avail_in = static_cast<uInt>(size);
        m_Stream.next_out = out;
        m_Stream.avail_out = static_cast<uInt>(length);
        return inflate(&m_Stream, Z_FINISH) == Z_STREAM_END && m_Stream.total_out == length ? TRUE : FALSE;
    }

private:
    z_stream m_Stream{};
    bool m_bReady = false;
};

thread_local CFrameInflater t_FrameInflater;

// The plain frame of the payload into output.
BOOL BuildPlainFrame(const BYTE* payload, int length, WORD messageNumber, int type, CByteBuffer& output) {
    output.Free(FALSE);
    if (length < 0 || static_cast<size_t>(length) > ChannelFrame::kMaxPayload) return FALSE;
    char header[ChannelFrame::kHeaderLength];
    FormatHexDigits(messageNumber, 4, header);
    FormatHexDigits(static_cast<unsigned>(type & 0xF), 1, header + 4);
    FormatHexDigits(static_cast<unsigned>(length), 5, header + 5);
    // The payload is copied once, straight into the frame; the CRC runs over header and payload
    // in turn.
    const WORD sum = Crc16(payload, length, Crc16(reinterpret_cast<const BYTE*>(header),
                                                  static_cast<int>(ChannelFrame::kHeaderLength), 0xFFFF));
    BYTE crc[4];
    FormatCrc16Text(sum, crc);
    const auto* start = reinterpret_cast<const BYTE*>(ChannelFrame::kStartMark.data());
    const auto* end = reinterpret_cast<const BYTE*>(ChannelFrame::kEndMark.data());
    const int frameLength = static_cast<int>(2 * ChannelFrame::kMarkLength + ChannelFrame::kHeaderLength +
                                             ChannelFrame::kCrcLength) + length;
    if ((output.GetCapacity() <= frameLength && !output.Grow(frameLength)) ||
        !output.Append(start, static_cast<int>(ChannelFrame::kMarkLength)) ||
        !output.Append(reinterpret_cast<const BYTE*>(header), static_cast<int>(ChannelFrame::kHeaderLength)) ||
        (length > 0 && !output.Append(payload, length)) || !output.Append(crc, 4) ||
        !output.Append(end, static_cast<int>(ChannelFrame::kMarkLength))) {
        output.Free(FALSE);
        return FALSE;
    }
    return TRUE;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

BOOL FormatHexDigits(size_t value, int digits, char* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xF];
    return value == 0 ? TRUE : FALSE;
}

void FormatFrameCrc(const char* data, size_t length, char crc[4]) {
    FormatCrc16Text(Crc16(reinterpret_cast<const BYTE*>(data), static_cast<int>(length), 0xFFFF),
                    reinterpret_cast<BYTE*>(crc));
}

BOOL BuildChannelFrame(const BYTE* payload, int length, WORD messageNumber, int type, BOOL bCompress,
                       CByteBuffer& output, CByteBuffer& compressed, ChannelFrameSizes* pSizes) {
    if (pSizes != nullptr) *pSizes = ChannelFrameSizes{};
    if (!BuildPlainFrame(payload, length, messageNumber, type, output)) return FALSE;
    if (!bCompress) return TRUE;

    const int frameLength = output.GetLength();
    // The fastest zlib level: the stream is the same zlib format every receiver unpacks, and a
    // delivery stays well inside its time budget.
    size_t packedSize = 0;
    const Bytef* dest = t_FrameDeflater.Compress(output.GetData(), static_cast<uLong>(frameLength), &packedSize);
    compressed.Free(FALSE);
    char prefix[7] = {'1'};
    FormatHexDigits(static_cast<size_t>(frameLength), 6, prefix + 1);
    if (dest == nullptr || !compressed.Append(reinterpret_cast<const BYTE*>(prefix), 7) ||
        !Base64EncodeToBuffer(dest, static_cast<int>(packedSize), compressed)) {
        output.Free(FALSE);
        return FALSE;
    }
    if (pSizes != nullptr) {
        pSizes->innerFrameLength = frameLength;
        pSizes->compressedPayloadLength = compressed.GetLength();
    }
    return BuildPlainFrame(compressed.GetData(), compressed.GetLength(), messageNumber, ChannelFrame::kCompressedType,
                           output);
}

BOOL UnpackCompressedPayload(std::string_view payload, std::string& innerContent) {
    innerContent.clear();
    if (payload.size() < 8 || payload[0] != '1') return FALSE;
    size_t stated = 0;
    for (size_t i = 1; i <= 6; ++i) {
        const int digit = HexValue(payload[i]);
        if (digit < 0) return FALSE;
        stated = stated * 16 + static_cast<size_t>(digit);
    }
    // Checked before anything is decoded or inflated: no legal frame is longer, so a stated length
    // beyond it (a zip bomb's claim) costs nothing.
    if (stated <= 2 * ChannelFrame::kMarkLength + 2 || stated > ChannelFrame::kMaxFrameLength) return FALSE;
    const std::vector<BYTE> packed = Base64Decode(CString(payload.substr(7)));
    if (packed.empty()) return FALSE;
    std::string inner(stated, '\0');
    if (!t_FrameInflater.InflateExactly(packed.data(), packed.size(), reinterpret_cast<Bytef*>(inner.data()), stated))
        return FALSE;
    const std::string_view view(inner);
    if (view.substr(0, ChannelFrame::kMarkLength) != ChannelFrame::kStartMark ||
        view.substr(view.size() - ChannelFrame::kMarkLength) != ChannelFrame::kEndMark) {
        return FALSE;
    }
    innerContent.assign(view.substr(ChannelFrame::kMarkLength, view.size() - 2 * ChannelFrame::kMarkLength));
    return TRUE;
}

CFrameScanner::CFrameScanner(size_t maxContent) : m_nMaxContent(maxContent) {}

void CFrameScanner::Compact() {
    if (m_nBegin == 0) return;
    if (m_nBegin >= m_Buffer.size()) {
        m_Buffer.clear();
        m_nSearched = 0;
        m_nBegin = 0;
        return;
    }
    // Moving the rest costs as much as what was consumed at most: linear overall.
    if (m_nBegin * 2 < m_Buffer.size()) return;
    m_Buffer.erase(0, m_nBegin);
    m_nSearched = m_nSearched > m_nBegin ? m_nSearched - m_nBegin : 0;
    m_nBegin = 0;
}

bool CFrameScanner::DropKeepingStartMarkPrefix() {
    // The longest end of the buffer (at most 5 characters) that is the beginning of a start mark.
    const std::string_view held(m_Buffer.data() + m_nBegin, m_Buffer.size() - m_nBegin);
    size_t keep = std::min(held.size(), ChannelFrame::kMarkLength - 1);
    while (keep > 0 && held.substr(held.size() - keep) != ChannelFrame::kStartMark.substr(0, keep)) --keep;
    const bool dropped = held.size() > keep;
    m_Buffer.erase(0, m_Buffer.size() - keep);
    m_nBegin = 0;
    m_nSearched = 0;
    m_bHunting = true;
    return dropped;
}

void CFrameScanner::Feed(const char* data, size_t length, IFrameScanSink& sink) {
    if (data != nullptr && length > 0) m_Buffer.append(data, length);
    const size_t markLength = ChannelFrame::kMarkLength;
    while (m_nBegin < m_Buffer.size()) {
        const std::string_view all(m_Buffer);
        if (m_bHunting) {
            if (all[m_nBegin] == '0') {
                ++m_nBegin;
                sink.OnScanWakeUp();
                continue;
            }
            const size_t start = all.find(ChannelFrame::kStartMark, m_nBegin);
            if (start == std::string_view::npos) {
                // Only what may begin a start mark is held: nothing dropped, no error yet.
                if (DropKeepingStartMarkPrefix()) sink.OnScanError(0);
                return;
            }
            m_nBegin = start + markLength;
            m_nSearched = m_nBegin;
            m_bHunting = false;
            continue;
        }
        // Marks may straddle the end of the text searched before: go back by a mark's length less one.
        const size_t from = std::max(m_nBegin, m_nSearched >= markLength - 1 ? m_nSearched - (markLength - 1) : 0);
        const size_t end = all.find(ChannelFrame::kEndMark, from);
        // A start mark at the very beginning of the content does not restart the frame.
        const size_t start = all.find(ChannelFrame::kStartMark, std::max(from, m_nBegin + 1));
        if (start != std::string_view::npos && (end == std::string_view::npos || start < end)) {
            m_nBegin = start + markLength;
            m_nSearched = m_nBegin;
            sink.OnScanError(2);
            continue;
        }
        if (end == std::string_view::npos) {
            m_nSearched = m_Buffer.size();
            // Content plus the beginning of an end mark: anything longer cannot become a legal frame.
            if (m_Buffer.size() - m_nBegin > m_nMaxContent + markLength - 1) {
                DropKeepingStartMarkPrefix();
                sink.OnScanError(1);
                return;
            }
            Compact();
            return;
        }
        const size_t contentBegin = m_nBegin;
        m_nBegin = end + markLength;
        m_bHunting = true;
        if (end - contentBegin > m_nMaxContent) {
            sink.OnScanError(1);
        } else {
            sink.OnScannedFrame(all.substr(contentBegin, end - contentBegin));
        }
    }
    Compact();
}
