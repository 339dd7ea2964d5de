/*
 * Translates VARIANT values to and from little-endian node messages and exchanges them through the
 * CAN driver. A synchronous call runs from Invoke through SendToOxbel, which posts, waits, reads
 * and checks the reply. A posted request is split between two threads: the caller runs BeginWait,
 * PostToOxbel and WaitForCommandReturned, then takes the bytes with TakePostReply, while the
 * polling side runs PollWait, FetchReply and SignalReply. The channel count, the wait state and
 * the reply bytes have a lock each, and the methods here do not hold two of them at once. The
 * value cache takes no lock.
 */
#include "sensors/busprobe/OxbelServiceBase.h"

#include <cstring>

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "platform/device/device.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

namespace {

// Writes the lowest byte first: 0x0102 in 2 bytes becomes 02 01. The shift limits bytes to 8.
void AppendLE(std::vector<BYTE>& out, unsigned long long value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// Does no bounds check; the caller has to make sure that the bytes are there.
unsigned long long ReadLE(const BYTE* at, size_t bytes) {
    unsigned long long v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<unsigned long long>(at[i]) << (8 * i);
    return v;
}

// The size of one element of the array types the messages carry; 0 for any other element type.
size_t OxbelElementSize(VARTYPE element) {
    switch (element) {
    case VT_I2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_R4: return 4;
    case VT_R8: return 8;
    case VT_UI1: return 1;
    // Callers must test for 0 before using the size, since DecodeValue divides by it.
    default: return 0;
    }
}

// The 2-, 4- or 8-byte scalar of a VARIANT as raw bits (memory order, little-endian here).
BOOL ScalarBits(const VARIANT* v, unsigned long long* bits, size_t* size) {
    switch (v->vt) {
    // The cast to WORD stops sign extension: -1 becomes 0xFFFF rather than 64 set bits.
    case VT_I2: *bits = static_cast<WORD>(v->iVal); *size = 2; return TRUE;
    case VT_BOOL: *bits = static_cast<WORD>(v->boolVal); *size = 2; return TRUE;
    case VT_I4: *bits = static_cast<DWORD>(v->lVal); *size = 4; return TRUE;
    case VT_R4: {
        DWORD b;
        // Copies the bit pattern, not the number: 1.0f gives 0x3F800000, where an assignment would
        // give 1.
        std::memcpy(&b, &v->fltVal, 4);
        *bits = b;
        *size = 4;
        return TRUE;
    }
    case VT_R8: std::memcpy(bits, &v->dblVal, 8); *size = 8; return TRUE;
    case VT_UI1: *bits = v->bVal; *size = 1; return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// Accepts a reply of exactly two bytes, lowest first, as a signed number: 05 00 is 5 and FF FF is
// -1. For any other size *pVersion is not written.
BOOL ReadOxbelServiceVersion(CCanDriver& driver, DWORD node, int* pVersion) {
    BYTE reply[8] = {};
    const DWORD size = driver.GetReadSize(node);
    const DWORD got = size <= sizeof reply ? driver.Read(node, reply, sizeof reply) : 0;
    if (size != 2 || got != 2) return FALSE;
    *pVersion = static_cast<SHORT>(reply[0] | (reply[1] << 8));
    return TRUE;
}

// Prints a[3] first and a[0] last, the reverse of the order in which the bytes are sent, which
// matters when a log line is compared with a message.
CString COxbelAddress::Format() const {
    CString text;
    text.Format("[%d,%d,%d,%d]", a[3], a[2], a[1], a[0]);
    return text;
}

COxbelServiceBase::COxbelServiceBase(int serviceVersion) : m_nServiceVersion(serviceVersion) {
    // Auto-reset and initially unsignalled: one signal releases one wait and is used up by it.
    m_hReplyEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

COxbelServiceBase::~COxbelServiceBase() {
    if (m_hReplyEvent != nullptr) CloseHandle(m_hReplyEvent);
    // The cached VARIANTs are plain structures, so destroying the map alone would leak their
    // strings and arrays.
    ClearCache();
}

// Says that the request is finished, whatever the outcome; WaitForCommandReturned looks at
// m_bReplyAvailable to learn whether a reply came.
void COxbelServiceBase::SignalReply() { SetEvent(m_hReplyEvent); }

// Opens are counted, and only the first reaches the driver. After two opens and one close the
// count is 1 and the node's channel is still open. A failed open leaves the count unchanged and
// must not be matched by a close.
BOOL COxbelServiceBase::OpenChannel() {
    if (m_pDriver == nullptr) return FALSE;
    CSingleLock lock(&m_ChannelLock, TRUE);
    if (m_nOpenCount == 0 && !m_pDriver->OpenNodeChannel(m_nNode, 1)) return FALSE;
    ++m_nOpenCount;
    return TRUE;
}

void COxbelServiceBase::CloseChannel() {
    CSingleLock lock(&m_ChannelLock, TRUE);
    // A close without a matching open is ignored, which keeps the count from going negative.
    if (m_nOpenCount <= 0) return;
    if (--m_nOpenCount == 0 && m_pDriver != nullptr) m_pDriver->CloseNodeChannel(m_nNode);
}

int COxbelServiceBase::GetOpenCount() {
    CSingleLock lock(&m_ChannelLock, TRUE);
    return m_nOpenCount;
}

// ---- encoding ----

BOOL COxbelServiceBase::EncodeValue(const VARIANT* pValue, std::vector<BYTE>& out) {
    // A value is written as a 2-byte type tag followed by its data: VT_I4 with 5 becomes 03 00 05
    // 00 00 00. A null pointer and VT_EMPTY both give the bare tag 00 00. Nothing is appended when
    // the result is FALSE.
    if (pValue == nullptr) {
        AppendLE(out, VT_EMPTY, 2);
        return TRUE;
    }
    const VARTYPE vt = pValue->vt;
    if (vt == VT_EMPTY) {
        AppendLE(out, VT_EMPTY, 2);
        return TRUE;
    }
    if (vt & VT_ARRAY) {
        const VARTYPE element = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        const size_t elementSize = OxbelElementSize(element);
        SAFEARRAY* array = pValue->parray;
        // The array's real element size must agree with its type tag, because the copy below reads
        // count * elementSize bytes from the array's memory.
        if (elementSize == 0 || array == nullptr || SafeArrayGetElemsize(array) != elementSize) return FALSE;
        const ULONG count = SafeArrayGetElementCount(array);
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) return FALSE;
        // Tag, element count, then the raw elements: three VT_UI1 elements take 2 + 4 + 3 = 9
        // bytes. The count is in elements, not bytes.
        AppendLE(out, vt, 2);
        AppendLE(out, count, 4);
        const BYTE* bytes = static_cast<const BYTE*>(data);
        out.insert(out.end(), bytes, bytes + static_cast<size_t>(count) * elementSize);
        SafeArrayUnaccessData(array);
        return TRUE;
    }
    unsigned long long bits = 0;
    size_t size = 0;
    if (ScalarBits(pValue, &bits, &size)) {
        AppendLE(out, vt, 2);
        AppendLE(out, bits, size);
        return TRUE;
    }
    if (vt == VT_BSTR) {
        // A null BSTR has length 0 and goes out as an empty string. Each character takes one byte,
        // so "AB" becomes 08 00 02 00 00 00 41 42.
        const UINT count = SysStringLen(pValue->bstrVal);
        AppendLE(out, VT_BSTR, 2);
        AppendLE(out, count, 4);
        for (UINT i = 0; i < count; ++i) out.push_back(static_cast<BYTE>(pValue->bstrVal[i]));
        return TRUE;
    }
    if (vt == VT_DATE) {
        SYSTEMTIME st;
        // A date is sent as six words from year to second, 14 bytes with the tag; fractions of a
        // second are not carried.
        if (!VariantTimeToSystemTime(pValue->date, &st)) return FALSE;
        AppendLE(out, VT_DATE, 2);
        for (WORD w : {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond}) AppendLE(out, w, 2);
        return TRUE;
    }
    return FALSE;
}

// Builds the command, the four address bytes and the value. When the value cannot be encoded, out
// is left holding just the first five bytes, so it must not be sent after FALSE.
BOOL COxbelServiceBase::EncodeRequest(BYTE command, const COxbelAddress& address, const VARIANT* pValue,
                                      std::vector<BYTE>& out) {
    out.clear();
    out.push_back(command);
    out.insert(out.end(), address.a, address.a + 4);
    return EncodeValue(pValue, out);
}

// Puts 15 bytes ahead of the value: 1 command, 1 constant, 4 address, 1 status and 8 offset.
// Arrays, strings, dates and single bytes are refused before out is touched, although EncodeValue
// could write them.
BOOL COxbelServiceBase::EncodeInput(const COxbelAddress& address, const VARIANT* pValue, BYTE status,
                                    double timeOffset, std::vector<BYTE>& out) {
    const VARTYPE vt = pValue ? pValue->vt : static_cast<VARTYPE>(VT_EMPTY);
    if (vt != VT_EMPTY && vt != VT_I2 && vt != VT_I4 && vt != VT_R4 && vt != VT_R8 && vt != VT_BOOL) return FALSE;
    out.clear();
    out.push_back(cmdDeliverInput);
    out.push_back(1);
    out.insert(out.end(), address.a, address.a + 4);
    out.push_back(status);
    unsigned long long bits;
    std::memcpy(&bits, &timeOffset, 8);
    AppendLE(out, bits, 8);
    return EncodeValue(pValue, out);
}

// Each output may be null, and those given are reset first, so they are defined even for a short
// buffer. The payload pointer leads into the caller's buffer and is valid only as long as that is.
// A reply that is just a header gives a null payload and still returns the node's result code.
BYTE COxbelServiceBase::DecodeReplyHeader(const BYTE* buffer, size_t size, BYTE* command, COxbelAddress* address,
                                          const BYTE** payload, size_t* payloadSize) {
    if (command) *command = 0;
    if (address) *address = COxbelAddress();
    if (payload) *payload = nullptr;
    if (payloadSize) *payloadSize = 0;
    if (buffer == nullptr || size < kReplyHeaderSize) return OXBEL_MALFORMED_REPLY;
    if (command) *command = buffer[0];
    if (address) *address = COxbelAddress(buffer[1], buffer[2], buffer[3], buffer[4]);
    if (size > kReplyHeaderSize) {
        if (payload) *payload = buffer + kReplyHeaderSize;
        if (payloadSize) *payloadSize = size - kReplyHeaderSize;
    }
    return buffer[5];
}

// The counterpart of EncodeValue. pValue must be an initialised VARIANT, because its old content
// is released first. *position advances only on success, so a failed read leaves the caller where
// it was. The checks compare against the bytes left instead of adding to pos, so a large count
// cannot overflow them.
BOOL COxbelServiceBase::DecodeValue(const BYTE* buffer, size_t size, size_t* position, VARIANT* pValue) {
    if (pValue == nullptr || position == nullptr) return FALSE;
    VariantClear(pValue);
    size_t pos = *position;
    if (buffer == nullptr || pos > size || size - pos < 2) return FALSE;
    const VARTYPE vt = static_cast<VARTYPE>(ReadLE(buffer + pos, 2));
    pos += 2;
    const size_t left = size - pos;
    const BYTE* at = buffer + pos;
    if (vt & VT_ARRAY) {
        const VARTYPE element = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        const size_t elementSize = OxbelElementSize(element);
        if (elementSize == 0 || left < 4) return FALSE;
        const unsigned long long count = ReadLE(at, 4);
        // Dividing avoids the overflow that count * elementSize could have. With 12 bytes left and
        // 4-byte elements, at most (12 - 4) / 4 = 2 elements are accepted.
        if (count > (left - 4) / elementSize) return FALSE;
        SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(count));
        if (array == nullptr) return FALSE;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            // The array still belongs to this function here; only the assignment to parray below
            // hands it to the VARIANT.
            SafeArrayDestroy(array);
            return FALSE;
        }
        if (count > 0) std::memcpy(data, at + 4, static_cast<size_t>(count) * elementSize);
        SafeArrayUnaccessData(array);
        pValue->vt = vt;
        pValue->parray = array;
        *position = pos + 4 + static_cast<size_t>(count) * elementSize;
        return TRUE;
    }
    switch (vt) {
    case VT_I2:
    case VT_BOOL:
        if (left < 2) return FALSE;
        pValue->vt = vt;
        // Serves VT_BOOL as well, because iVal and boolVal share the same storage in the VARIANT
        // union.
        pValue->iVal = static_cast<SHORT>(ReadLE(at, 2));
        *position = pos + 2;
        return TRUE;
    case VT_I4:
        if (left < 4) return FALSE;
        pValue->vt = VT_I4;
        pValue->lVal = static_cast<LONG>(ReadLE(at, 4));
        *position = pos + 4;
        return TRUE;
    case VT_R4: {
        if (left < 4) return FALSE;
        const DWORD bits = static_cast<DWORD>(ReadLE(at, 4));
        pValue->vt = VT_R4;
        std::memcpy(&pValue->fltVal, &bits, 4);
        *position = pos + 4;
        return TRUE;
    }
    case VT_R8: {
        if (left < 8) return FALSE;
        const unsigned long long bits = ReadLE(at, 8);
        pValue->vt = VT_R8;
        std::memcpy(&pValue->dblVal, &bits, 8);
        *position = pos + 8;
        return TRUE;
    }
    case VT_UI1:
        if (left < 1) return FALSE;
        pValue->vt = VT_UI1;
        pValue->bVal = at[0];
        *position = pos + 1;
        return TRUE;
    case VT_DATE: {
        if (left < 12) return FALSE;
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(ReadLE(at, 2));
        st.wMonth = static_cast<WORD>(ReadLE(at + 2, 2));
        st.wDay = static_cast<WORD>(ReadLE(at + 4, 2));
        st.wHour = static_cast<WORD>(ReadLE(at + 6, 2));
        st.wMinute = static_cast<WORD>(ReadLE(at + 8, 2));
        st.wSecond = static_cast<WORD>(ReadLE(at + 10, 2));
        DATE date = 0;
        // Fields that make no valid date, such as month 13, are refused as malformed.
        if (!SystemTimeToVariantTime(&st, &date)) return FALSE;
        pValue->vt = VT_DATE;
        pValue->date = date;
        *position = pos + 12;
        return TRUE;
    }
    case VT_BSTR: {
        if (left < 4) return FALSE;
        const unsigned long long count = ReadLE(at, 4);
        // Checked before the string is allocated, so a false length cannot ask for more memory
        // than the message justifies.
        if (count > left - 4) return FALSE;
        std::u16string text(static_cast<size_t>(count), u'\0');
        // Each byte is widened to one UTF-16 unit with the same number, matching the one byte per
        // character of EncodeValue.
        for (size_t i = 0; i < count; ++i) text[i] = at[4 + i];
        BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(count));
        if (bstr == nullptr) return FALSE;
        pValue->vt = VT_BSTR;
        pValue->bstrVal = bstr;
        *position = pos + 4 + static_cast<size_t>(count);
        return TRUE;
    }
    // A tag without a case above is refused, VT_EMPTY included, so a reply value of that type does
    // not decode.
    default: return FALSE;
    }
}

// ---- exchanges ----

BOOL COxbelServiceBase::PostToOxbel(const COxbelAddress& address, const VARIANT* pValue, BYTE command,
                                    DWORD timeoutMs) {
    // TRUE means only that the message was written; the reply is left for the caller to collect.
    // The channel is not opened here, so the caller must already hold it open.
    if (m_pDriver == nullptr) return FALSE;
    std::vector<BYTE> message;
    message.reserve(64);
    if (!EncodeRequest(command, address, pValue, message)) return FALSE;
    return m_pDriver->Write(m_nNode, message.data(), static_cast<DWORD>(message.size()), timeoutMs);
}

int COxbelServiceBase::SendToOxbel(const COxbelAddress& address, const VARIANT* pValue, BYTE command,
                                   DWORD timeoutMs, VARIANT* pReplyValue) {
    // Success also proves that m_pDriver is set, which the calls below rely on. The time-out is
    // given to the write and again to the wait, so the whole exchange can take about twice as
    // long.
    if (!PostToOxbel(address, pValue, command, timeoutMs)) return OXBEL_POST_FAILED;
    if (!m_pDriver->WaitForData(m_nNode, timeoutMs)) return OXBEL_NO_REPLY;
    const DWORD size = m_pDriver->GetReadSize(m_nNode);
    // The size is limited before the buffer is allocated for it.
    if (size == 0 || size > kMaxReplySize) return OXBEL_EMPTY_READ;
    std::vector<BYTE> reply(size);
    const DWORD got = m_pDriver->Read(m_nNode, reply.data(), size);
    if (got == 0) return OXBEL_EMPTY_READ;

    BYTE replyCommand = 0;
    COxbelAddress replyAddress;
    const BYTE* payload = nullptr;
    size_t payloadSize = 0;
    if (got < kReplyHeaderSize) return OXBEL_MALFORMED_REPLY;
    int code = DecodeReplyHeader(reply.data(), got, &replyCommand, &replyAddress, &payload, &payloadSize);
    // The value is decoded before the command and address are compared, so *pReplyValue may be
    // filled from a reply that is then rejected. Callers may use it only when the return value is
    // 0.
    if (code == 0 && pReplyValue != nullptr) {
        size_t position = 0;
        if (!DecodeValue(payload, payloadSize, &position, pReplyValue)) code = OXBEL_MALFORMED_REPLY;
    }
    // A reply to another command or address outranks the result code, since a code that answers a
    // different request says nothing about this one.
    if (replyCommand != command) {
        CString line;
        line.Format("sendt command: %d, received command: %d\r\n", command, replyCommand);
        DiagnosticLog(line);
        return OXBEL_COMMAND_MISMATCH;
    }
    if (replyAddress != address) {
        CString line;
        line.Format("sendt: %s, received: %s\r\n", address.Format().GetString(), replyAddress.Format().GetString());
        DiagnosticLog(line);
        return OXBEL_ADDRESS_MISMATCH;
    }
    return code;
}

BOOL COxbelServiceBase::Invoke(const COxbelAddress& address, const VARIANT* pValue, DWORD timeoutMs,
                               VARIANT* pReplyValue) {
    const int code = SendToOxbel(address, pValue, cmdInvoke, timeoutMs, pReplyValue);
    if (code == 0) return TRUE;
    CString line;
    line.Format("SendToOxbel returned %d\r\n", code);
    DiagnosticLog(line);
    return FALSE;
}

// Writes the message and does not wait for an answer, unlike Invoke.
BOOL COxbelServiceBase::DeliverInput(const COxbelAddress& address, const VARIANT* pValue, BYTE status,
                                     double timeOffset, DWORD timeoutMs) {
    if (m_pDriver == nullptr) return FALSE;
    std::vector<BYTE> message;
    if (!EncodeInput(address, pValue, status, timeOffset, message)) return FALSE;
    return m_pDriver->Write(m_nNode, message.data(), static_cast<DWORD>(message.size()), timeoutMs);
}

// ---- the posted request ----

void COxbelServiceBase::BeginWait(DWORD timeoutMs) {
    // Prepares a posted request and has to run before PostToOxbel. The event is reset first, so
    // the signal of an earlier request cannot end the coming wait at once.
    ResetEvent(m_hReplyEvent);
    if (m_pDriver != nullptr) {
        // A stale reply of an earlier request must not pass for the coming one.
        const DWORD stale = m_pDriver->GetReadSize(m_nNode);
        if (stale > 0 && stale <= kMaxReplySize) {
            std::vector<BYTE> discard(stale);
            m_pDriver->Read(m_nNode, discard.data(), stale);
        }
    }
    {
        CSingleLock lock(&m_BufferLock, TRUE);
        m_PostReply.clear();
    }
    CSingleLock lock(&m_WaitLock, TRUE);
    m_dwWaitTimeout = timeoutMs;
    m_bWaitTimedOut = FALSE;
    m_bReplyAvailable = FALSE;
    // The time-out is counted from here, so the time spent on the write belongs to it.
    m_dwWaitStart = GetTickCount();
}

BOOL COxbelServiceBase::PollWait() {
    CSingleLock lock(&m_WaitLock, TRUE);
    // The outcome is latched: once a reply or the time-out has been seen, later polls return TRUE
    // without asking the driver again, until BeginWait starts the next request.
    if (!m_bWaitTimedOut && !m_bReplyAvailable) {
        // Input is looked at before the clock, so a reply that is present when the limit has
        // passed still counts. The unsigned tick difference survives the counter's wrap: from
        // 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
        if (m_pDriver != nullptr && m_pDriver->GetReadSize(m_nNode) > 0) {
            m_bReplyAvailable = TRUE;
        } else if (GetTickCount() - m_dwWaitStart > m_dwWaitTimeout) {
            m_bWaitTimedOut = TRUE;
        }
    }
    return m_bWaitTimedOut || m_bReplyAvailable;
}

// Meant to run after PollWait has returned TRUE; for a timed-out request it returns FALSE without
// reading. The driver is read with neither lock held, so a slow read does not block the waiting
// thread.
BOOL COxbelServiceBase::FetchReply() {
    BOOL available;
    {
        CSingleLock lock(&m_WaitLock, TRUE);
        available = m_bReplyAvailable;
    }
    if (!available || m_pDriver == nullptr) return FALSE;
    const DWORD size = m_pDriver->GetReadSize(m_nNode);
    std::vector<BYTE> reply;
    if (size > 0 && size <= kMaxReplySize) {
        reply.resize(size);
        // Cut to the number of bytes really read, so no zero padding passes for reply data.
        reply.resize(m_pDriver->Read(m_nNode, reply.data(), size));
    }
    CSingleLock lock(&m_BufferLock, TRUE);
    // Stored even when empty. The waiter then finds a reply marked as available but no bytes,
    // which the sensor reports as OXBEL_STATUS_NO_BUFFER.
    m_PostReply = std::move(reply);
    return !m_PostReply.empty();
}

BOOL COxbelServiceBase::WaitForCommandReturned(DWORD timeoutMs) {
    // FALSE has two causes: no signal within the time, or a signal for a request that timed out. A
    // successful wait uses the signal up, so a second call without a new one runs into its
    // time-out.
    if (WaitForSingleObject(m_hReplyEvent, timeoutMs) != WAIT_OBJECT_0) return FALSE;
    CSingleLock lock(&m_WaitLock, TRUE);
    return m_bReplyAvailable;
}

std::vector<BYTE> COxbelServiceBase::TakePostReply() {
    CSingleLock lock(&m_BufferLock, TRUE);
    std::vector<BYTE> reply = std::move(m_PostReply);
    // A moved-from vector has no guaranteed content; clearing it makes sure the same reply cannot
    // be taken twice.
    m_PostReply.clear();
    return reply;
}

BOOL COxbelServiceBase::WaitTimedOut() {
    CSingleLock lock(&m_WaitLock, TRUE);
    return m_bWaitTimedOut;
}

// ---- the value cache ----

void COxbelServiceBase::CacheValue(const COxbelAddress& address, const VARIANT* pValue) {
    // A new entry has to be initialised, while an old one has to be cleared to release its string
    // or array. With a null pValue the entry stays as VT_EMPTY, which GetCachedValue reports as
    // OXBEL_CACHE_EMPTY and not as absent.
    auto [it, added] = m_mapValueCache.try_emplace(address.Key());
    if (added) {
        VariantInit(&it->second);
    } else {
        VariantClear(&it->second);
    }
    if (pValue != nullptr) VariantCopy(&it->second, pValue);
}

int COxbelServiceBase::GetCachedValue(const COxbelAddress& address, VARIANT* pValue) const {
    auto it = m_mapValueCache.find(address.Key());
    if (it == m_mapValueCache.end()) return OXBEL_CACHE_ABSENT;
    if (it->second.vt == VT_EMPTY) return OXBEL_CACHE_EMPTY;
    if (pValue == nullptr) return OXBEL_CACHE_COPY_FAILED;
    // The caller's VARIANT must be initialised, since its old content is released. It receives a
    // copy of its own, which later changes to the cache do not affect.
    VariantClear(pValue);
    return FAILED(VariantCopy(pValue, &it->second)) ? OXBEL_CACHE_COPY_FAILED : OXBEL_CACHE_OK;
}

void COxbelServiceBase::ClearCache() {
    // VariantClear frees what each value owns, which erasing the map entries would not do.
    for (auto& entry : m_mapValueCache) VariantClear(&entry.second);
    m_mapValueCache.clear();
}

void COxbelServiceBase::DiagnosticLog(const CString& text) {
    if (!m_bLogOn) return;
    const SYSTEMTIME now = CSystemTime::GetCurrentTime().GetSystemTime();
    CString line;
    // Puts the time and a tab before the text, as in 09:05:03.007. No line end is added, so
    // callers finish their text with one.
    line.Format("%02d:%02d:%02d.%03d\t%s", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, text.GetString());
    WriteRotatingLog("\\SD CARD", "COxbelServiceBase.txt", line, FALSE, 0);
}
