// The frame protocol of CChannelBase: transmit, receive, dispatch and retransmission.
#include <cerrno>
#include <cstdlib>

#include "common/SystemTime.h"
#include "common/TextConversions.h"
#include "components/communication/channels/ChannelBase.h"

namespace {

using ChannelFrame::kCrcLength;
using ChannelFrame::kHeaderLength;
using ChannelFrame::kMarkLength;

// Takes upper-case digits only: 'A' gives 10, 'a' gives -1. ReadHex adds the lower-case letters
// itself, while GetRoutingMessage uses this as it is.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits of either case (the retransmission request's number).
bool ReadHex(std::string_view text, unsigned& value) {
    value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return false;
        // "1A" gives 1 * 16 + 10 = 26. Nothing here checks for overflow; the one caller passes
        // four digits, so the value stays within 0xFFFF.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return !text.empty();
}

// The whole text as a signed 64-bit decimal number.
bool ReadInt64(std::string_view text, LONGLONG& value) {
    const std::string s(text);
    // Keeps out what strtoll would accept by itself, such as leading blanks. Misplaced signs pass
    // here and fail below: for "5-3" the parse stops at the '-', for "+-5" it never starts.
    if (s.empty() || s.find_first_not_of("+-0123456789") != std::string::npos) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would look like a failure.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || end == s.c_str()) return false;
    value = v;
    return true;
}

// Counts matches that do not overlap. The mark must not be empty, or the search would never move
// on.
size_t CountOf(std::string_view text, std::string_view mark) {
    size_t count = 0;
    for (size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + mark.size())) ++count;
    return count;
}

// Changes the first match only; the callers have already made sure that there is exactly one.
void ReplaceOnce(std::string& text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

CString Printable(std::string_view text) { return CString(text); }

}  // namespace

// ---- transmit side ----

BOOL CChannelBase::TransmitMessage(const BYTE* payload, int length, int type, BOOL bCompress) {
    // Held from building to writing: the frame buffers and the message number are shared, and
    // frames must go out in the order of their numbers. It is recursive because TransmitRoutedData
    // already holds it when it calls here.
    std::lock_guard<std::recursive_mutex> send(m_SendLock);
    if (length < 0 || static_cast<size_t>(length) > ChannelFrame::kMaxPayload) {
        CString text;
        text.Format("Message of %d bytes is too long for a frame, not sent", length);
        m_Log.Write(text + "\r\n");
        m_ErrorLog.LogError("TransmitMessage(BYTE*,int,int,BOOL)", "Error", text);
        return FALSE;
    }
    ChannelFrameSizes sizes;
    // A failure here, like a bad length above, returns before the number is stored or advanced, so
    // the next message takes the same number and the sequence has no gap.
    if (!BuildChannelFrame(payload, length, m_wMessageNumber, type, bCompress, m_FrameBuffer, m_CompressedBuffer,
                           &sizes)) {
        CString text;
        text.Format("Failed to build the frame of %d bytes (type %d, compress %d), not sent", length, type,
                    bCompress ? 1 : 0);
        m_Log.Write(text + "\r\n");
        m_ErrorLog.LogError("TransmitMessage(BYTE*,int,int,BOOL)", "Error", text);
        return FALSE;
    }
    if (bCompress) {
        // Both counts are added under one lock, so a reader that holds it never sees one without
        // the other.
        CSingleLock lock(&m_Statistics.GetLock(), TRUE);
        m_Statistics.AddCompressedBytes(sizes.innerFrameLength);
        m_Statistics.AddCompressedTransmitted(sizes.compressedPayloadLength);
    }
    // Added before the frame is stored, so a retransmission sends the same bytes, line end
    // included.
    m_FrameBuffer.Append(reinterpret_cast<const BYTE*>("\r\n"), 2);
    // Stored before the write and whatever its result, so the other side can ask for a frame that
    // did not arrive.
    StoreForRetransmit(m_wMessageNumber, m_FrameBuffer);
    m_wMessageNumber = static_cast<WORD>(m_wMessageNumber + 1);
    // After 65535 the number continues with 1. Zero is kept free because the retransmission code
    // takes it as "no message".
    if (m_wMessageNumber == 0) m_wMessageNumber = 1;
    return TransmitData(m_FrameBuffer.GetData(), m_FrameBuffer.GetLength());
}

BOOL CChannelBase::TransmitText(const CString& text, int type, BOOL bCompress) {
    // The string's bytes go out as they are, without the BytesFromText8 conversion that
    // TransmitRoutedData makes.
    return TransmitMessage(reinterpret_cast<const BYTE*>(text.GetString()), text.GetLength(), type, bCompress);
}

BOOL CChannelBase::TransmitRoutedData(const CString& text, int kind, int port, BOOL bCompress) {
    // Kind and port each travel as one hex digit in front of the data, so kind 1 and port 10 give
    // the prefix "1A". GetRoutingMessage takes it off again.
    if (kind < 0 || kind > 2 || port < 0 || port > 15) return FALSE;
    std::string data = BytesFromText8(text);
    // Data of kind 1 contains frame marks of its own. They are escaped so that they do not stand
    // unescaped inside the outer frame. Exactly one of each is required because GetRoutingMessage
    // refuses any other count.
    if (kind == 1) {
        if (CountOf(data, ChannelFrame::kStartMark) != 1 || CountOf(data, ChannelFrame::kEndMark) != 1) return FALSE;
        ReplaceOnce(data, ChannelFrame::kStartMark, ChannelFrame::kEscapedStartMark);
        ReplaceOnce(data, ChannelFrame::kEndMark, ChannelFrame::kEscapedEndMark);
    }
    const char digits[] = "0123456789ABCDEF";
    // Taken here already, because m_MessageBuffer is shared and must stay unchanged until
    // TransmitMessage has built the frame from it.
    std::lock_guard<std::recursive_mutex> send(m_SendLock);
    m_MessageBuffer.Free(FALSE);
    const char prefix[2] = {digits[kind], digits[port]};
    if (!m_MessageBuffer.Append(reinterpret_cast<const BYTE*>(prefix), 2) ||
        !m_MessageBuffer.Append(reinterpret_cast<const BYTE*>(data.data()), static_cast<int>(data.size()))) {
        return FALSE;
    }
    return TransmitMessage(m_MessageBuffer.GetData(), m_MessageBuffer.GetLength(),
                           static_cast<int>(ChannelMessageType::Routing), bCompress);
}

BOOL CChannelBase::TransmitData(const BYTE* bytes, long length) {
    if (!IsOpen()) {
        m_Log.Write("TransmitData failed, port is closed");
        return FALSE;
    }
    OnTxStart();
    const long written = Write(bytes, length);
    OnTxEnd();
    // A result of -1 counts the whole length as dropped but still answers TRUE and leaves the
    // connection state alone. Only a short write below is treated as a lost connection.
    if (written == -1) {
        m_Statistics.AddTransmitDroppedBytes(length);
        return TRUE;
    }
    m_Statistics.AddTransmittedBytes(written);
    if (written >= length) return TRUE;
    // If 60 of 100 bytes were written, 60 count as transmitted and 40 as failed, and the channel
    // is set to not connected.
    m_Statistics.AddFailedToTransmitBytes(length - written);
    m_Log.Writef("Transmit failed. Message size = %ld, byte written = %ld\r\n", length, written);
    SetConnected(FALSE);
    return FALSE;
}

// ---- retransmission ----

void CChannelBase::StoreForRetransmit(WORD number, const CByteBuffer& frame) {
    CSingleLock lock(&m_RetransmitLock, TRUE);
    // Number 0 is never stored, since a lookup for 0 means that nothing is scheduled.
    if (!m_bRetransmitEnabled || number == 0 || m_lRetransmitBufferSize <= 0) return;
    StoredFrame entry;
    // With a size of 3 and frames 7, 8 and 9 stored, adding 10 leaves 8, 9 and 10. The order from
    // oldest to newest matters to OnNewRetransMessage, which can address frames by position.
    if (static_cast<long>(m_StoredFrames.size()) >= m_lRetransmitBufferSize) {
        // The oldest entry's block is reused for the newest frame.
        entry = std::move(m_StoredFrames.front());
        m_StoredFrames.pop_front();
    }
    entry.number = number;
    // A copy is needed because the caller's buffer is filled again by the next message.
    entry.frame.assign(reinterpret_cast<const char*>(frame.GetData()), static_cast<size_t>(frame.GetLength()));
    m_StoredFrames.push_back(std::move(entry));
}

void CChannelBase::SetRetransmit(BOOL enable, long size) {
    CSingleLock lock(&m_RetransmitLock, TRUE);
    // The size is capped first, so the trimming below and the stored limit use the same number.
    // Enabling with a size of 0 or less has the effect of disabling.
    if (size > kMaxRetransmitFrames) size = kMaxRetransmitFrames;
    if (enable && size > 0) {
        // Keep the newest `size` frames: a settings refresh must not lose one the PC may still ask for.
        while (static_cast<long>(m_StoredFrames.size()) > size) m_StoredFrames.pop_front();
    } else {
        m_StoredFrames.clear();
        // A retransmit event that is still pending then finds number 0, and TryRetransmit sends
        // nothing.
        m_wScheduled = 0;
        enable = FALSE;
    }
    m_bRetransmitEnabled = enable ? TRUE : FALSE;
    m_lRetransmitBufferSize = size;
}

BOOL CChannelBase::IsRetransmitEnabled() {
    CSingleLock lock(&m_RetransmitLock, TRUE);
    return m_bRetransmitEnabled;
}

long CChannelBase::GetRetransmitBufferSize() {
    CSingleLock lock(&m_RetransmitLock, TRUE);
    return m_lRetransmitBufferSize;
}

int CChannelBase::GetStoredFrameCount() {
    CSingleLock lock(&m_RetransmitLock, TRUE);
    return static_cast<int>(m_StoredFrames.size());
}

// Only notes the number and signals; TryRetransmit does the sending. There is one slot, so a newer
// request replaces one that has not been served yet.
void CChannelBase::ScheduleRetransmit(WORD number) {
    {
        CSingleLock lock(&m_RetransmitLock, TRUE);
        if (!m_bRetransmitEnabled || number == 0) return;
        m_Log.Writef("Schedule Retransmit message no %X :", static_cast<unsigned>(number));
        // Only the frame being sent right now is refused. Another number is accepted meanwhile,
        // and the same number again once the sending is over.
        if (number == m_wScheduled && m_bRetransmitting) {
            m_Log.Write("Ignore request, message is allready transmitting\r\n");
            return;
        }
        m_Log.Write("Message is scheduled\r\n");
        m_wScheduled = number;
    }
    // Set after the lock is released, so a thread woken by it need not wait for this one.
    SetChannelEvent(kChannelEventRetransmit);
}

BOOL CChannelBase::TryRetransmit() {
    // The send lock comes before m_RetransmitLock, the same order as in TransmitMessage with
    // StoreForRetransmit. The reverse order could deadlock the two.
    std::lock_guard<std::recursive_mutex> send(m_SendLock);
    std::string frame;
    WORD number = 0;
    {
        CSingleLock lock(&m_RetransmitLock, TRUE);
        number = m_wScheduled;
        for (const StoredFrame& stored : m_StoredFrames) {
            if (number != 0 && stored.number == number) {
                // Copied so that the slow write runs without m_RetransmitLock, while other threads
                // may schedule requests or change the settings.
                frame = stored.frame;
                break;
            }
        }
        if (!frame.empty()) m_bRetransmitting = TRUE;
    }
    BOOL sent = FALSE;
    if (!frame.empty()) {
        // The stored bytes go out unchanged under their old number. They bypass TransmitMessage,
        // so no new number is used and the frame is not stored twice.
        sent = TransmitData(reinterpret_cast<const BYTE*>(frame.data()), static_cast<long>(frame.size()));
        CSingleLock lock(&m_RetransmitLock, TRUE);
        m_bRetransmitting = FALSE;
    }
    m_Log.Writef(sent ? "TryRetransmit(%X) OK!\r\n" : "TryRetransmit(%X) Failed!\r\n", static_cast<unsigned>(number));
    if (sent) {
        m_Statistics.AddRetransTransmitted();
    } else {
        // Also counts a request whose frame is no longer stored, not just a failed write.
        m_Statistics.AddRetransFailures();
    }
    return sent;
}

// ---- receive side ----

void CChannelBase::OnReceive(const CString& text) {
    if (text.IsEmpty()) return;
    const std::string bytes = BytesFromText8(text);
    OnReceiveBytes(bytes.data(), bytes.size());
}

void CChannelBase::OnReceiveBytes(const char* data, size_t length) {
    if (data == nullptr || length == 0) return;
    OnRxStart();
    m_Statistics.AddReceivedBytes(static_cast<LONGLONG>(length));
    // No lock: only the transport's one receiving thread comes here (see the header).
    m_Scanner.Feed(data, length, *this);
}

void CChannelBase::OnScanWakeUp() { m_Log.Write("OnWakeUpChar\r\n"); }

void CChannelBase::OnFrameError(int code) {
    m_Statistics.AddFramingErrors();
    m_Log.Writef("OnFrameError(%d)\r\n", code);
}

void CChannelBase::OnNewFrame(std::string_view content) {
    // Demands at least one payload byte, so a frame with an empty payload ends as error 3. The
    // check also comes before the reads at fixed positions below.
    if (content.size() < kHeaderLength + 1 + kCrcLength) {
        OnFrameError(3);
        return;
    }
    const std::string_view message = content.substr(0, content.size() - kCrcLength);
    char crc[4];
    FormatFrameCrc(message.data(), message.size(), crc);
    // The CRC covers everything before it and is compared as text. The array has no terminator,
    // hence the explicit length of 4.
    if (content.substr(message.size()) != std::string_view(crc, 4)) {
        OnFrameError(4);
        return;
    }
    // Counted once the CRC matches, so a frame with a wrong length below counts both as received
    // and as a framing error. The frame inside a compressed one is counted too.
    m_Statistics.AddReceivedFrames();
    const char typeChar = content[4];
    // A type that is not a decimal digit is treated as type 0.
    const int type = typeChar >= '0' && typeChar <= '9' ? typeChar - '0' : 0;
    const std::string_view payload = message.substr(kHeaderLength);
    // The header states the payload's length as "%05X".
    char lengthText[5];
    // A payload of 26 bytes must be stated as "0001A". The comparison is textual, so "0001a" or a
    // missing leading zero is refused.
    if (!FormatHexDigits(payload.size(), 5, lengthText) || content.substr(5, 5) != std::string_view(lengthText, 5)) {
        OnFrameError(5);
        return;
    }
    switch (static_cast<ChannelMessageType>(type)) {
    case ChannelMessageType::System:
        m_Statistics.AddSystemReceived();
        OnNewSystemMessage(payload);
        break;
    case ChannelMessageType::Xml:
        m_Statistics.AddXmlReceived();
        // The result is ignored: with a full queue the message is dropped without a frame error,
        // unlike routing messages.
        Enqueue(m_XmlQueue, payload);
        break;
    case ChannelMessageType::Compressed:
        m_Statistics.AddCompressedReceived();
        OnNewCompressedMessage(payload);
        break;
    case ChannelMessageType::FileTransfer:
        m_Statistics.AddFtpReceived();
        Enqueue(m_FtpQueue, payload);
        break;
    case ChannelMessageType::Test:
        m_Statistics.AddTestCalibReceived();
        OnNewTestMessage(payload);
        break;
    case ChannelMessageType::Routing:
        OnNewRoutingMessage(payload);
        break;
    case ChannelMessageType::DataTransfer:
        Enqueue(m_SdtQueue, payload);
        break;
    default:
        OnFrameError(6);
        break;
    }
}

void CChannelBase::OnNewCompressedMessage(std::string_view payload) {
    std::string inner;
    // A payload that cannot be unpacked is dropped without a frame error from here.
    if (!UnpackCompressedPayload(payload, inner)) return;
    // A compressed frame inside a compressed frame would let one frame unpack without end.
    if (inner.size() > 4 && inner[4] == '0' + ChannelFrame::kCompressedType) return;
    // The unpacked text is a complete frame content with its own header and CRC, so it passes all
    // the checks again. Thanks to the test above this goes one level deep at most.
    OnNewFrame(inner);
}

BOOL CChannelBase::Enqueue(MessageQueue& queue, std::string_view text) {
    {
        std::lock_guard<std::mutex> g(queue.lock);
        // A full queue refuses the new text and keeps the older ones.
        if (queue.texts.size() >= queue.limit) {
            if (*queue.fullText != '\0') m_Log.Write(queue.fullText);
            return FALSE;
        }
        queue.texts.emplace_back(std::string(text));
        if (*queue.queuedText != '\0') m_Log.Write(queue.queuedText);
    }
    SetChannelEvent(queue.eventSlot);
    return TRUE;
}

// Answers how many texts remain, so 0 means that the last one was just taken and -1 that there was
// none. In the latter case `text` is left as it was.
int CChannelBase::Dequeue(MessageQueue& queue, CString& text, BOOL setAgain) {
    int count = 0;
    {
        std::lock_guard<std::mutex> g(queue.lock);
        count = static_cast<int>(queue.texts.size());
        if (count == 0) return -1;
        text = std::move(queue.texts.front());
        queue.texts.pop_front();
    }
    // Lets a reader take one text per wake-up: with three queued, the first call returns 2 and
    // sets the event again for the rest.
    if (setAgain && count > 1) SetChannelEvent(queue.eventSlot);
    return count - 1;
}

int CChannelBase::GetXMLMessage(CString& text) { return Dequeue(m_XmlQueue, text, TRUE); }
int CChannelBase::GetFTPMessage(CString& text) { return Dequeue(m_FtpQueue, text, TRUE); }
int CChannelBase::GetSdtMessage(CString& text) { return Dequeue(m_SdtQueue, text, TRUE); }
int CChannelBase::GetTestMessage(CString& text) { return Dequeue(m_TestQueue, text, FALSE); }

int CChannelBase::GetRoutingMessage(CString& text, int& kind, int& port) {
    kind = -1;
    port = -1;
    CString raw;
    // The message leaves the queue here, before its marks are checked, so one refused below is
    // lost. A result of -1 therefore means either an empty queue or a bad message.
    const int left = Dequeue(m_RoutingQueue, raw, TRUE);
    if (left < 0) return -1;
    std::string data(raw.str());
    kind = data.size() > 0 ? HexDigit(data[0]) : -1;
    port = data.size() > 1 ? HexDigit(data[1]) : -1;
    // "1A" in front gives kind 1 and port 10; what stays is the data itself.
    data.erase(0, std::min<size_t>(2, data.size()));
    if (kind == 1) {
        if (CountOf(data, ChannelFrame::kEscapedStartMark) != 1) {
            OnFrameError(kFrameErrorEscapedStartMark);
            text.Empty();
            return -1;
        }
        if (CountOf(data, ChannelFrame::kEscapedEndMark) != 1) {
            OnFrameError(kFrameErrorEscapedEndMark);
            text.Empty();
            return -1;
        }
        // Undoes the escaping of TransmitRoutedData, after both counts have been checked.
        ReplaceOnce(data, ChannelFrame::kEscapedStartMark, ChannelFrame::kStartMark);
        ReplaceOnce(data, ChannelFrame::kEscapedEndMark, ChannelFrame::kEndMark);
    }
    text = Text8FromBytes(reinterpret_cast<const BYTE*>(data.data()), static_cast<int>(data.size()));
    return left;
}

void CChannelBase::ClearRoutingMessages() {
    std::lock_guard<std::mutex> g(m_RoutingQueue.lock);
    // The queue's event is not reset, so a reader woken by it may find nothing and get -1.
    m_RoutingQueue.texts.clear();
}

void CChannelBase::OnNewRoutingMessage(std::string_view payload) {
    // Two prefix digits and at least one byte of data are needed. A full queue below reports the
    // same code 20.
    if (payload.size() <= 2) {
        OnFrameError(20);
        return;
    }
    if (!Enqueue(m_RoutingQueue, payload)) OnFrameError(20);
}

void CChannelBase::OnNewTestMessage(std::string_view payload) {
    if (payload.empty()) {
        OnFrameError(16);
        return;
    }
    // The payload must begin with "10", checked one character at a time so that each fault has its
    // own code and no index passes the end. "10abc" queues "abc", and "10" alone queues an empty
    // text.
    if (payload[0] != '1') {
        OnFrameError(15);
        return;
    }
    if (payload.size() < 2) {
        OnFrameError(18);
        return;
    }
    if (payload[1] != '0') {
        OnFrameError(17);
        return;
    }
    // A second request while one waits is dropped without a message.
    {
        std::lock_guard<std::mutex> g(m_TestQueue.lock);
        if (m_TestQueue.texts.size() >= m_TestQueue.limit) return;
        m_TestQueue.texts.emplace_back(std::string(payload.substr(2)));
    }
    SetChannelEvent(kChannelEventTestQueued);
}

void CChannelBase::OnNewSystemMessage(std::string_view payload) {
    if (payload.empty()) return;
    const char subtype = payload[0];
    // The payload's text is made only for a log that is on (a ping carries up to 1 MB).
    if (m_Log.IsEnabled()) {
        m_Log.Writef("OnNewSystemMessage(%s), Type %X\r\n", Printable(payload).GetString(),
                     static_cast<unsigned>(subtype >= '0' && subtype <= '9' ? subtype - '0' : 0));
    }
    // The handlers get the text without the subtype: for "30abc" the ping handler sees "0abc".
    const std::string_view rest = payload.substr(1);
    switch (subtype) {
    case '1':
        m_Statistics.AddRetransRequests();
        OnNewRetransMessage(rest);
        break;
    case '2':
        m_Statistics.AddTimesyncReceived();
        OnNewTimeMessage(rest);
        break;
    case '3':
        m_Statistics.AddPingReceived();
        OnNewPingMessage(rest);
        break;
    default:
        OnFrameError(7);
        break;
    }
}

void CChannelBase::OnNewRetransMessage(std::string_view text) {
    m_Log.Writef("OnNewRetransMessage(%s)\r\n", Printable(text).GetString());
    unsigned value = 0;
    // One mode digit and four hex digits. The value therefore fits a WORD, and the cast below
    // loses nothing.
    if (text.size() != 5 || !ReadHex(text.substr(1), value)) {
        OnFrameError(8);
        return;
    }
    if (text[0] == '0') {
        WORD number = 0;
        {
            CSingleLock lock(&m_RetransmitLock, TRUE);
            // In mode 0 the value is a position counted from the oldest stored frame: with 8, 9
            // and 10 stored, "00002" means frame 10. A position past the end is ignored without an
            // error.
            if (value >= m_StoredFrames.size()) return;
            number = m_StoredFrames[value].number;
        }
        ScheduleRetransmit(number);
    } else if (text[0] == '1') {
        // In mode 1 the value is the message number itself, so "1001A" asks for number 26. Whether
        // it is still stored shows only in TryRetransmit.
        ScheduleRetransmit(static_cast<WORD>(value));
    } else {
        OnFrameError(9);
    }
}

void CChannelBase::OnNewTimeMessage(std::string_view text) {
    if (text.size() < 2) {
        OnFrameError(12);
        return;
    }
    LONGLONG adjustment = 0;
    switch (text[0]) {
    case '0': {
        CSystemTime requested;
        // A time that does not exist is refused like one that does not parse.
        if (!requested.ParseISO8601(CString(text.substr(1))) || !requested.IsValid()) {
            OnFrameError(10);
            return;
        }
        // An absolute time is turned into a difference from the current clock, so the reader gets
        // an adjustment in either mode.
        adjustment = requested.DiffMs(CSystemTime::GetCurrentTime());
        break;
    }
    case '1':
        if (!ReadInt64(text.substr(1), adjustment)) {
            OnFrameError(10);
            return;
        }
        break;
    case '2':
        // Accepted, but it changes nothing and signals nothing.
        return;
    default:
        OnFrameError(11);
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_AdjustmentLock);
        // The clock is not set here. The value is kept for GetRequestedTimeAdjustment, a newer one
        // replaces it, and it must be stored before the event is set.
        m_llRequestedAdjustment = adjustment;
    }
    SetChannelEvent(kChannelEventClockAdjustment);
}

void CChannelBase::OnNewPingMessage(std::string_view text) {
    if (text.empty()) {
        OnFrameError(14);
        return;
    }
    switch (text[0]) {
    case '0':
        // The answer's buffer is kept: only this receiving thread builds answers in it.
        m_PingAnswer.assign("31");
        // The received text follows whole, its '0' included: "30abc" arrives here as "0abc" and is
        // answered with "310abc".
        m_PingAnswer.append(text);
        TransmitMessage(reinterpret_cast<const BYTE*>(m_PingAnswer.data()), static_cast<int>(m_PingAnswer.size()),
                        static_cast<int>(ChannelMessageType::System), FALSE);
        break;
    case '1':
        m_Log.Write("OnPingResponse()\r\n");
        {
            std::lock_guard<std::mutex> g(m_AdjustmentLock);
            // Kept with its leading '1'; only the latest response is held. The lock is the one
            // that also guards the time adjustment.
            m_strLastPingResponse = CString(text);
        }
        SetChannelEvent(kChannelEventPingResponse);
        break;
    case '5':
        if (text.size() > 1) {
            OnFrameError(15);
            return;
        }
        SetChannelEvent(kChannelEventFeatureRequest);
        break;
    case '6':
        break;
    default:
        OnFrameError(13);
        break;
    }
}

LONGLONG CChannelBase::GetRequestedTimeAdjustment() {
    std::lock_guard<std::mutex> g(m_AdjustmentLock);
    return m_llRequestedAdjustment;
}

CString CChannelBase::GetLastPingResponse() {
    std::lock_guard<std::mutex> g(m_AdjustmentLock);
    return m_strLastPingResponse;
}
