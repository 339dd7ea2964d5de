// CSocketBase: the TCP transport of the communication server's LAN and USB channels, the
// hardware-test server and the network services.
//
// Modes:
//   1 server: listens on the port while it waits for a client, accepts one client at a time and
//     watches the connection with a receive time-out (-1: none); a new client replaces the current
//     one (with an infinite time-out) or is accepted once the current one has closed;
//   2 client to a stored IPv4 address (ConnectToAddress), reconnecting every second;
//   3 USB client: finds the PC at the host name "ppp_peer" of the USB network link, connects and
//     keeps the link alive with a keep-alive character.
// Received data are handed to OnBytesReceived as they came; its default hands them to
// OnDataReceived, split at NUL bytes (every NUL gives one call with an empty text), bytes becoming
// the characters U+0000 to U+00FF. A send goes out in one piece; while the socket's buffer is full
// it waits for writability, giving up on a peer that takes nothing for a while. The debug log
// (RTSocketDebug.txt in "SD Card\Logs\CommunicationManager") traces every step while its flag is set.
//
// Threads: an accept thread (server mode) and an event thread, which calls OnConnected,
// OnBytesReceived (OnDataReceived) and OnDisconnected. The event thread watches its connection by
// blocking in the receive (bounded by the time-out), so data reaches the hooks without a hand-off
// between threads; Stop ends that receive by shutting the connection down. Stop ends and joins
// both; an owner stops the socket before its own members go (the destructor stops it too, but by
// then the owner's part is gone). The hooks
// may call Send; a hook that calls Stop leaves the join of its own thread to the next Start, Stop or
// the destructor.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ErrorLog.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/comms/winsock.h"
#include "platform/types/wintypes.h"

class CSocketBase {
public:
    enum : long { kModeServer = 1, kModeAddressClient = 2, kModeUsbClient = 3 };

    // Starts the socket library and creates the events; the socket is usable only when that worked.
    CSocketBase();
    // Stops the threads when they still run, then cleans up the socket library.
    virtual ~CSocketBase();
    CSocketBase(const CSocketBase&) = delete;
    CSocketBase& operator=(const CSocketBase&) = delete;

    // Before the threads start (and in USB client mode again once the peer is found).
    virtual void OnStart();
    // At the end of Stop.
    virtual void OnStop();
    // Before a connection is watched.
    virtual void OnConnected();
    // After a connection ended, and in Stop.
    virtual void OnDisconnected();
    // Received bytes, on the event thread; by default split into the texts of OnDataReceived.
    virtual void OnBytesReceived(const BYTE* bytes, long length);
    // One received text (see above), on the event thread.
    virtual void OnDataReceived(const CString& text) = 0;

    // FALSE when the socket library did not start or the port is outside 0..65535 (nothing
    // started). Stores mode and port, calls OnStart, stores the keep-alive character and interval
    // (ms, -1 none; client modes), starts the accept thread (server mode) and the event thread
    // unless they run. A thread that cannot start makes it Stop and return FALSE.
    BOOL Start(long mode, long port, long keepAliveChar, long keepAliveInterval);
    // Server mode with a receive time-out (ms, -1 none).
    BOOL StartServer(long port, long receiveTimeout);
    // USB client mode.
    BOOL StartUsbClient(long port, long keepAliveChar, long keepAliveInterval);
    // Client mode 2 to a dotted IPv4 address; FALSE for a text that is no such address.
    BOOL ConnectToAddress(const char* address, long port, long keepAliveChar, long keepAliveInterval);
    // Ends the threads and the sockets, then OnDisconnected and OnStop. FALSE when the socket
    // library did not start.
    BOOL Stop();

    // Sends the bytes on the connected socket; the number sent, -1 without a connection.
    long Send(const BYTE* bytes, long count);
    // Ends the connection the last failed send was made on, when it is still the current one (its
    // peer stopped taking data); a connection made since, even on the same descriptor number, is
    // left be. TRUE when a connection was ended.
    BOOL EndFailedConnection();
    // Sends the low byte of the keep-alive character; FALSE without a connection or on an error.
    BOOL SendKeepAliveChar();

    void SetDebugLog(BOOL enabled) { m_bDebugLog = enabled; }
    long GetMode() const { return m_lMode.load(); }
    long GetPort() const { return m_lPort.load(); }
    long GetReceiveTimeout() const { return m_lReceiveTimeout.load(); }
    long GetKeepAliveInterval() const { return m_lKeepAliveInterval.load(); }
    // The connected client's numeric address; "" while not connected.
    CString GetPeerAddress() const;

protected:
    // The steps of the threads.
    BOOL WaitForNewClientRequest(SOCKET& client);
    BOOL ConnectToServer();
    BOOL WaitOnSocketEvents();
    enum class ReceiveResult { kReceived, kTimedOut, kEnded };
    // One receive on the connection, its data handed to OnBytesReceived.
    ReceiveResult ReceiveData();
    void DebugLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

    BOOL m_bSocketLibStarted = FALSE;
    std::atomic<BOOL> m_bEventThreadRunning{FALSE};
    std::atomic<BOOL> m_bAcceptThreadRunning{FALSE};
    HANDLE m_hSocketEvent = nullptr;     // auto-reset: the connect of a client's socket
    HANDLE m_hNewClientEvent = nullptr;  // auto-reset: the accept thread has a new connection
    HANDLE m_hStopEvent = nullptr;       // manual reset: set by Stop, reset by Start
    HANDLE m_hAcceptEvent = nullptr;     // auto-reset: a client waits on the listening socket
    BYTE m_receiveBuffer[8193];
    SOCKET m_listenSocket = INVALID_SOCKET;     // owned by the accept thread
    SOCKET m_connectedSocket = INVALID_SOCKET;  // changed under m_connectionLock
    std::atomic<long> m_lMode{kModeServer};
    CCriticalSection m_sendLock;    // around every send
    CCriticalSection m_socketLock;  // held while a server connection is watched and while it is exchanged
    std::atomic<long> m_lPort{0};
    std::atomic<long> m_lReceiveTimeout{-1};
    std::atomic<long> m_lKeepAliveInterval{-1};
    std::atomic<long> m_lKeepAliveChar{0};
    in_addr_t m_peerAddress = INADDR_NONE;  // network order
    CString m_strPeerAddress;
    std::atomic<BOOL> m_bDebugLog{FALSE};
    CErrorLogA m_errorLog;

private:
    void EventThread();
    void AcceptThread();
    // The connected socket, read under its lock.
    SOCKET Connected() const;
    // Makes `s` the connection (under m_connectionLock), numbering it.
    void SetConnectedLocked(SOCKET s);
    void JoinRetiredThreads();

    mutable std::mutex m_connectionLock;  // m_connectedSocket, its number and m_strPeerAddress
    unsigned long m_connectionNumber = 0;  // counts the connections made (0: none yet)
    unsigned long m_failedConnection = 0;  // the number of the connection a send last failed on (under m_sendLock)
    std::mutex m_threadLock;              // the thread objects (never held to join)
    std::thread m_eventThread;
    std::thread m_acceptThread;
    std::vector<std::thread> m_retiredThreads;
    std::mutex m_debugLock;
};
