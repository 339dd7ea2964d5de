// COxbelServiceBase: the message layer of one Oxbel node on the CAN bus, shared by the sensor
// service (busprobe) and the configuration service (bussetup).
//
// Every exchange is one request and at most one reply, each carried whole by "CAN1:". A request
// is the command byte, the 4-byte object address and a typed value (type code u16, then the
// value's bytes); a reply is the command, the address, a result byte (0 = success) and the
// payload. The layer encodes and sends requests, decodes replies (bounds-checked: a short or
// malformed reply is refused, never read past), checks that a reply answers its request, and
// keeps the state of one posted request whose reply the service's worker thread collects later.
// It also carries the value cache the configuration service fills.
//
// Locks: the wait state, the posted reply's buffer and the channel count each have their own;
// the encoding buffers are per call.
#pragma once

#include <map>
#include <vector>

#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"
#include "sensors/busprobe/CanDriver.h"

// An object address: the bytes a0..a3 in sending order.
struct COxbelAddress {
    BYTE a[4] = {0, 0, 0, 0};

    COxbelAddress() = default;
    COxbelAddress(BYTE a0, BYTE a1, BYTE a2, BYTE a3) : a{a0, a1, a2, a3} {}
    // The node function (255, 0, 0, f).
    static COxbelAddress Function(BYTE f) { return COxbelAddress(255, 0, 0, f); }
    // The four bytes read as a little-endian 32-bit number (the cache key).
    DWORD Key() const { return DWORD(a[0]) | (DWORD(a[1]) << 8) | (DWORD(a[2]) << 16) | (DWORD(a[3]) << 24); }
    // "[a3,a2,a1,a0]".
    CString Format() const;
    bool operator==(const COxbelAddress& o) const { return Key() == o.Key(); }
    bool operator!=(const COxbelAddress& o) const { return !(*this == o); }
};

enum : BYTE {
    cmdGetVersion = 1,
    cmdInvoke = 2,
    cmdSetValue = 3,
    cmdGetValue = 4,
    cmdDeliverInput = 5,
};

// The reply to cmdGetVersion waiting on the node's open channel: TRUE with the service version (a
// signed 16-bit number) when the reply is exactly two bytes; FALSE (nothing read of a longer
// one) otherwise.
BOOL ReadOxbelServiceVersion(CCanDriver& driver, DWORD node, int* pVersion);

// Codes of SendToOxbel besides the node's own result byte (1 also stands for a malformed reply).
enum : int {
    OXBEL_MALFORMED_REPLY = 1,
    OXBEL_POST_FAILED = 100,
    OXBEL_NO_REPLY = 101,
    OXBEL_EMPTY_READ = 103,
    OXBEL_COMMAND_MISMATCH = 104,
    OXBEL_ADDRESS_MISMATCH = 105,
};

// Codes of the cached value access.
enum : int {
    OXBEL_CACHE_OK = 0,
    OXBEL_CACHE_COPY_FAILED = 1,
    OXBEL_CACHE_EMPTY = 2,
    OXBEL_CACHE_ABSENT = 3,
};

class COxbelServiceBase {
public:
    // Offsets of a request and a reply.
    static constexpr size_t kRequestHeaderSize = 7;  // command, address, type code
    static constexpr size_t kReplyHeaderSize = 6;    // command, address, result
    // The largest reply the layer reads (a description document is some tens of kB).
    static constexpr DWORD kMaxReplySize = 4u * 1024u * 1024u;

    explicit COxbelServiceBase(int serviceVersion);
    virtual ~COxbelServiceBase();
    COxbelServiceBase(const COxbelServiceBase&) = delete;
    COxbelServiceBase& operator=(const COxbelServiceBase&) = delete;

    // Sets the reply event (the worker calls it when the posted reply was fetched or the post failed).
    virtual void SignalReply();

    void AttachNode(CCanDriver* pDriver, DWORD node) {
        m_pDriver = pDriver;
        m_nNode = node;
    }
    DWORD GetNode() const { return m_nNode; }
    CCanDriver* GetDriver() const { return m_pDriver; }
    int GetServiceVersion() const { return m_nServiceVersion; }

    // The first user opens the node's channel; FALSE without a driver or when the open fails.
    BOOL OpenChannel();
    // The last user closes it; the count never goes below 0.
    void CloseChannel();
    int GetOpenCount();

    // Encodes and writes one request; FALSE without a driver, for a value that cannot be encoded
    // or when the write fails.
    BOOL PostToOxbel(const COxbelAddress& address, const VARIANT* pValue, BYTE command, DWORD timeoutMs);
    // One exchange: 0 on success, the node's result byte, or an OXBEL_ code.
    int SendToOxbel(const COxbelAddress& address, const VARIANT* pValue, BYTE command, DWORD timeoutMs,
                    VARIANT* pReplyValue);
    // SendToOxbel with cmdInvoke; FALSE on a non-zero code.
    BOOL Invoke(const COxbelAddress& address, const VARIANT* pValue, DWORD timeoutMs, VARIANT* pReplyValue);
    // The input-parameter message (command 5); only VT_EMPTY, VT_I2, VT_I4, VT_R4, VT_R8 and
    // VT_BOOL values can be sent (FALSE otherwise, nothing sent).
    BOOL DeliverInput(const COxbelAddress& address, const VARIANT* pValue, BYTE status, double timeOffset,
                      DWORD timeoutMs);

    // ---- the posted request ----
    void BeginWait(DWORD timeoutMs);
    // TRUE when the reply is there or the wait timed out (the worker's poll).
    BOOL PollWait();
    // Reads the posted reply when one is there; TRUE when it was read.
    BOOL FetchReply();
    // TRUE when the reply event is set within timeoutMs and a reply was fetched.
    BOOL WaitForCommandReturned(DWORD timeoutMs);
    // Takes the fetched reply (empty when none).
    std::vector<BYTE> TakePostReply();
    BOOL WaitTimedOut();
    HANDLE GetReplyEvent() const { return m_hReplyEvent; }

    // ---- encoding (bounds-checked, no state) ----
    // Appends the value's type code and bytes; FALSE for a type that has no encoding.
    static BOOL EncodeValue(const VARIANT* pValue, std::vector<BYTE>& out);
    // The whole request of commands 2 to 4 into out (emptied first); FALSE when the value has no encoding.
    static BOOL EncodeRequest(BYTE command, const COxbelAddress& address, const VARIANT* pValue,
                              std::vector<BYTE>& out);
    // The command-5 message.
    static BOOL EncodeInput(const COxbelAddress& address, const VARIANT* pValue, BYTE status, double timeOffset,
                            std::vector<BYTE>& out);
    // Command, address and result byte of a reply; the payload is the rest (pointer into buffer).
    // A missing buffer or one shorter than the header gives 1 (command and address then 0).
    static BYTE DecodeReplyHeader(const BYTE* buffer, size_t size, BYTE* command, COxbelAddress* address,
                                  const BYTE** payload, size_t* payloadSize);
    // Reads one typed value at *position and advances it; FALSE (nothing read, *pValue VT_EMPTY)
    // when the value is of an unknown type, of type VT_EMPTY or runs past size.
    static BOOL DecodeValue(const BYTE* buffer, size_t size, size_t* position, VARIANT* pValue);

    // ---- the value cache ----
    void SetCacheValues(BOOL on) { m_bCacheValues = on; }
    BOOL GetCacheValues() const { return m_bCacheValues; }
    // Copies the value in under the address (replacing an earlier one).
    void CacheValue(const COxbelAddress& address, const VARIANT* pValue);
    // OXBEL_CACHE_ codes.
    int GetCachedValue(const COxbelAddress& address, VARIANT* pValue) const;
    BOOL HasCachedValue(const COxbelAddress& address) const { return m_mapValueCache.count(address.Key()) != 0; }
    void ClearCache();
    size_t GetCacheSize() const { return m_mapValueCache.size(); }

    // Writes a line to the diagnostic log when it is switched on (it starts off).
    void DiagnosticLog(const CString& text);

protected:
    DWORD m_nNode = 0;
    CCanDriver* m_pDriver = nullptr;
    int m_nServiceVersion;
    BOOL m_bLogOn = FALSE;

private:
    int m_nOpenCount = 0;
    std::map<DWORD, VARIANT> m_mapValueCache;
    BOOL m_bCacheValues = FALSE;
    BOOL m_bWaitTimedOut = FALSE;
    BOOL m_bReplyAvailable = FALSE;
    DWORD m_dwWaitStart = 0;
    DWORD m_dwWaitTimeout = 0;
    HANDLE m_hReplyEvent = nullptr;
    std::vector<BYTE> m_PostReply;
    CCriticalSection m_WaitLock;
    CCriticalSection m_BufferLock;
    CCriticalSection m_ChannelLock;
};
