// Internals of the local-server transport shared by the client side (marshal_client.cpp) and the
// server side (marshal_server.cpp). Not for use outside platform/.
//
// Frames: a 32-bit little-endian payload length, then the payload (at most kMaxFrame bytes).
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
#include <string>
#include <vector>

#include "platform/types/archive.h"
#include "platform/runtime/com.h"

namespace platform::marshal::detail {

constexpr DWORD kMagic = 0x43504C4Bu;  // "KLPC"
constexpr DWORD kVersion = 1;
constexpr size_t kMaxFrame = 64u << 20;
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
// Reads one frame into *payload. With a deadline or a peer the read waits in steps of at most a
// second: it gives up when the peer process `peer` (when not 0) has ended or `deadline` passed.
ReadStatus ReadFrame(int fd, std::vector<BYTE>* payload, pid_t peer, Clock::time_point deadline);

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
