// Sockets: BSD sockets with the few Windows Sockets additions the logger's code is written in.
//
// The socket calls themselves (socket, bind, listen, accept, connect, send, recv, shutdown,
// getaddrinfo, getnameinfo, inet_addr, setsockopt) are the host's. Added here:
//   - SOCKET, INVALID_SOCKET, SOCKET_ERROR, SD_*, closesocket, ioctlsocket;
//   - WSAStartup/WSACleanup (counted; the first start makes a peer's reset no signal: SIGPIPE is
//     ignored by the process, and a failed send reports the error instead);
//   - WSAGetLastError: the calling thread's last socket error as a WSAE* code (from errno);
//   - event selection: WSAEventSelect binds a platform event (platform/threads/sync.h) to a socket for
//     FD_READ, FD_ACCEPT, FD_CONNECT and FD_CLOSE and makes the socket non-blocking; a poller
//     thread of the process sets the event when the socket becomes ready, and WSAEnumNetworkEvents
//     reports (and clears) what is ready. As with Windows Sockets, a reported condition is not
//     reported again until the program has called WSAEnumNetworkEvents, and FD_CLOSE comes once,
//     after the data before it has been read. The poller runs while any WSAStartup is not yet
//     cleaned up, and is joined by the last WSACleanup.
//   - LookupHostIPv4: the host name "ppp_peer" (the PC at the far end of the USB network link) is
//     the address in the device setting "ppp_peer" when there is one.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

#ifndef MAKEWORD
#define MAKEWORD(low, high) (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))
#endif

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};
typedef WSADATA* LPWSADATA;

// Windows Sockets error codes (WSAGetLastError).
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001

// Network events.
#define FD_READ_BIT 0
#define FD_READ (1 << FD_READ_BIT)
#define FD_ACCEPT_BIT 3
#define FD_ACCEPT (1 << FD_ACCEPT_BIT)
#define FD_CONNECT_BIT 4
#define FD_CONNECT (1 << FD_CONNECT_BIT)
#define FD_CLOSE_BIT 5
#define FD_CLOSE (1 << FD_CLOSE_BIT)
#define FD_MAX_EVENTS 10

struct WSANETWORKEVENTS {
    LONG lNetworkEvents;
    int iErrorCode[FD_MAX_EVENTS];  // per event bit: 0 or the WSAE* code it came with
};
typedef WSANETWORKEVENTS* LPWSANETWORKEVENTS;

// 0 on success (the version is not checked; 2.2 is reported).
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// Undoes one WSAStartup; 0, or SOCKET_ERROR when there was none.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);
// Ends the socket's event selection and closes it.
int closesocket(SOCKET s);
// FIONBIO (non-zero: non-blocking) and FIONREAD (bytes waiting).
int ioctlsocket(SOCKET s, long cmd, unsigned long* argp);
// lNetworkEvents 0 ends the selection (the socket stays non-blocking). SOCKET_ERROR with
// WSAEINVAL for a null event with events, WSAENOTSOCK for a descriptor that is not a socket.
int WSAEventSelect(SOCKET s, HANDLE hEventObject, LONG lNetworkEvents);
// What is ready on a selected socket (nothing for one that is not), resetting hEventObject when
// given. SOCKET_ERROR with WSAENOTSOCK for a descriptor that is not a socket.
int WSAEnumNetworkEvents(SOCKET s, HANDLE hEventObject, LPWSANETWORKEVENTS lpNetworkEvents);

namespace platform {

// The name's first IPv4 address (network order); false when it has none.
bool LookupHostIPv4(const CString& name, in_addr_t* address);

}  // namespace platform
