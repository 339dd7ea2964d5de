// Internals of the local-server transport shared by the client side (marshal_client.cpp) and the
// server side (marshal_server.cpp). Not for use outside platform/.
//
// Frames: a 32-bit little-endian payload length, then the payload (at most kMaxFrame bytes). A
// frame goes out in one send (length and payload together) and, when it fits the receive buffer
// its connection keeps, comes in with one receive.
// Request payload: LONG object id, the IID (16 bytes), LONG slot, then the [in] arguments.
// Reply payload: LONG HRESULT, then the [out] arguments.
//
// Object 0 is the host itself:
//   slot kHello  (first frame of every connection): DWORD kMagic, DWORD kVersion, 16-byte client
//                session token -> HRESULT, ULONGLONG host instance, DWORD host process id
//   slot kCreate: CLSID, IID -> HRESULT, LONG object id (one reference for the session)
// Every other object (the IID in the header must be the one it was handed out for):
//   slot 0 (QueryInterface): IID -> HRESULT, LONG object id of that interface (one reference)
//   slot 2 (Release): LONG count -> HRESULT
//   slots 3..6 (IDispatch): E_NOTIMPL
//   slot 7 and up: the interface's methods through its stub
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types/archive.h"
#include "platform/runtime/com.h"

namespace platform::marshal::detail {

constexpr DWORD kMagic = 0x43504C4Bu;  // "KLPC"
constexpr DWORD kVersion = 1;
constexpr size_t kMaxFrame = 64u << 20;
// The receive buffer of a connection, and what the archives a call is written into keep between
// calls: frames up to this size (length word included) cost no allocation.
constexpr size_t kFrameBuffer = 128u << 10;
constexpr LONG kHostObject = 0;
constexpr LONG kHello = 1;
constexpr LONG kCreate = 3;
constexpr LONG kQueryInterface = 0;
constexpr LONG kRelease = 2;
constexpr LONG kFirstMethodSlot = 7;

using Token = std::array<BYTE, 16>;
using Clock = std::chrono::steady_clock;

void StoreGuid(CArchive& ar, const GUID& g);
GUID LoadGuid(CArchive& ar);
// Random bytes (the kernel's generator; a time-and-pid mix when it is not available).
void RandomBytes(void* p, size_t n);

// A Unix socket address for a path. A path too long for sockaddr_un is reached through the
// folder's descriptor (/proc/self/fd/N/name), which stays open while the address lives.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path);
    ~SocketAddress();
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    bool ok() const { return m_ok; }
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t length() const { return m_length; }

private:
    sockaddr_un m_addr{};
    socklen_t m_length = 0;
    int m_dirFd = -1;
    bool m_ok = false;
};

enum class SendStatus { Ok, Broken, TimedOut };
// Sends one frame (length and payload). Broken when the connection is; TimedOut when the peer did
// not take it all before `deadline` (a peer that stopped reading: the connection cannot be used
// again, part of a frame may be in it).
SendStatus SendFrame(int fd, const BYTE* payload, size_t size, Clock::time_point deadline = Clock::time_point::max());

enum class ReadStatus { Ok, Closed, Broken, TooLarge, PeerGone, TimedOut };

// A connected stream socket (blocking; sends do not block: SendFrame) and the buffer its frames
// are received into. The receive blocks in the kernel with its time-out as the socket's receive
// time-out, set only when it changes: a call that is answered costs one receive. Not for use by
// two threads at once.
class Connection {
public:
    explicit Connection(int fd);  // takes the descriptor over
    ~Connection();                // closes it
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return m_fd; }
    // Receives the next frame: Ok, then frame() and frameSize() are its payload until the next
    // Receive. Closed when the peer closed the connection between frames; Broken when it closed
    // it inside one or the socket failed. Bytes after the frame stay for the next Receive. A frame
    // larger than the buffer is read into memory of its own, given back at the next Receive.
    // It waits at most until `deadline`; with a peer process (not 0) it looks whether that process
    // still exists after every second without data (PeerGone when it has ended).
    ReadStatus Receive(pid_t peer, Clock::time_point deadline);
    const BYTE* frame() const { return m_frame; }
    size_t frameSize() const { return m_frameSize; }
    // The frame has been used: memory taken for a large one goes now, not at the next Receive
    // (a connection may stay idle for long).
    void DoneWithFrame() {
        m_frame = nullptr;
        m_frameSize = 0;
        m_large.reset();
    }

private:
    // Receives at most n bytes into p (at least one); started: a frame is under way.
    ReadStatus ReceiveSome(BYTE* p, size_t n, bool started, pid_t peer, Clock::time_point deadline, size_t* got);
    // Sets the socket's receive time-out to `wait` (zero: none) unless the one set is close enough.
    void SetReceiveWait(Clock::duration wait);

    int m_fd;
    std::unique_ptr<BYTE[]> m_buffer;  // kFrameBuffer bytes
    size_t m_begin = 0;                // m_buffer[m_begin, m_end): received, not yet handed out
    size_t m_end = 0;
    std::unique_ptr<BYTE[]> m_large;   // the current frame when it is larger than the buffer
    const BYTE* m_frame = nullptr;
    size_t m_frameSize = 0;
    Clock::duration m_wait{0};         // the receive time-out set on the socket; zero: none
};

// How long a call to another process may take, in milliseconds: the device setting "CallLimitMs"
// (kDefaultCallLimitMs when it is not set or out of range). See platform/runtime/marshal.h.
constexpr long long kDefaultCallLimitMs = 300000;
constexpr long long kMinCallLimitMs = 50;
constexpr long long kMaxCallLimitMs = 24ll * 3600 * 1000;
std::chrono::milliseconds CallLimit();
// How long an activation waits for a host to start: the device setting "HostStartLimitMs".
std::chrono::milliseconds HostStartLimit();

// True when the process has ended (gone, or a zombie nobody has collected yet).
bool ProcessGone(pid_t pid);

// The class object of rclsid that this process registered for CLSCTX_LOCAL_SERVER (one reference),
// or NULL (marshal_server.cpp).
IUnknown* FindLocalClassObject(REFCLSID rclsid);

// Opens (creating, 0600) a lock file; -1 on failure.
int OpenLockFile(const std::string& path);

}  // namespace platform::marshal::detail
