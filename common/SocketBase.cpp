#include "common/SocketBase.h"

#include "common/RetiredThreads.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/FileUtils.h"
#include "common/TextConversions.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"

namespace {

const char kDebugFolder[] = "SD Card\\Logs\\CommunicationManager";
const char kDebugFile[] = "SD Card\\Logs\\CommunicationManager\\RTSocketDebug.txt";

constexpr long kReceiveChunk = 8192;
// A send that finds the socket's buffer full waits for it to drain, this long at a time; a peer
// that has taken nothing in kSendRetries such waits is given up.
constexpr int kSendWaitMs = 100;
constexpr int kSendRetries = 10;
// A connect attempt gives up after this long (the peer may not answer at all).
constexpr DWORD kConnectTimeoutMs = 10000;
// Pause before the next attempt after a failed connect, look-up or accept.
constexpr DWORD kRetryMs = 1000;

DWORD WaitMs(long ms) { return ms < 0 ? INFINITE : static_cast<DWORD>(ms); }

}  // namespace

CSocketBase::CSocketBase() {
    WSADATA data;
    m_bSocketLibStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    m_hSocketEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hNewClientEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hAcceptEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!m_hSocketEvent || !m_hNewClientEvent || !m_hStopEvent || !m_hAcceptEvent) {
        if (m_bSocketLibStarted) WSACleanup();
        m_bSocketLibStarted = FALSE;
    }
    m_errorLog.Open();
    std::memset(m_receiveBuffer, 0, sizeof m_receiveBuffer);
}

CSocketBase::~CSocketBase() {
    bool running;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        running = m_eventThread.joinable() || m_acceptThread.joinable();
    }
    if (running && m_bSocketLibStarted) CSocketBase::Stop();
    JoinRetiredThreads();
    for (HANDLE h : {m_hSocketEvent, m_hNewClientEvent, m_hStopEvent, m_hAcceptEvent}) {
        if (h != nullptr) CloseHandle(h);
    }
    if (m_bSocketLibStarted) WSACleanup();
}

void CSocketBase::OnStart() {}
void CSocketBase::OnStop() {}
void CSocketBase::OnConnected() {}
void CSocketBase::OnDisconnected() {}

CString CSocketBase::GetPeerAddress() const {
    std::lock_guard<std::mutex> g(m_connectionLock);
    return m_strPeerAddress;
}

SOCKET CSocketBase::Connected() const {
    std::lock_guard<std::mutex> g(m_connectionLock);
    return m_connectedSocket;
}

void CSocketBase::SetConnectedLocked(SOCKET s) {
    m_connectedSocket = s;
    if (s != INVALID_SOCKET) ++m_connectionNumber;
}

BOOL CSocketBase::EndFailedConnection() {
    CSingleLock sendLock(&m_sendLock, TRUE);
    std::lock_guard<std::mutex> g(m_connectionLock);
    if (m_failedConnection == 0 || m_failedConnection != m_connectionNumber || m_connectedSocket == INVALID_SOCKET)
        return FALSE;
    // The watching thread sees the end and closes the socket, as when the peer closes it.
    shutdown(m_connectedSocket, SD_BOTH);
    m_failedConnection = 0;
    return TRUE;
}

void CSocketBase::DebugLog(const char* format, ...) {
    if (!m_bDebugLog || format == nullptr || std::strlen(format) > 100) return;
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(m_debugLock);
    if (!CreateDirectoryPath(kDebugFolder)) return;
    CFile file;
    if (!file.Open(kDebugFile, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyNone)) return;
    file.SeekToEnd();
    file.Write(line, static_cast<UINT>(std::strlen(line)));
    file.Close();
}

BOOL CSocketBase::Start(long mode, long port, long keepAliveChar, long keepAliveInterval) {
    if (!m_bSocketLibStarted || port < 0 || port > 65535) return FALSE;
    JoinRetiredThreads();
    m_lPort = port;
    m_lMode = mode;
    OnStart();
    m_lKeepAliveChar = keepAliveChar;
    m_lKeepAliveInterval = keepAliveInterval;
    ResetEvent(m_hStopEvent);
    try {
        std::lock_guard<std::mutex> g(m_threadLock);
        if (mode == kModeServer && !m_acceptThread.joinable()) {
            m_bAcceptThreadRunning = TRUE;
            m_acceptThread = std::thread(&CSocketBase::AcceptThread, this);
        }
        if (!m_eventThread.joinable()) {
            m_bEventThreadRunning = TRUE;
            m_eventThread = std::thread(&CSocketBase::EventThread, this);
        }
    } catch (...) {
        Stop();
        return FALSE;
    }
    return TRUE;
}

BOOL CSocketBase::StartServer(long port, long receiveTimeout) {
    if (!m_bSocketLibStarted || port < 0 || port > 65535) return FALSE;
    m_lReceiveTimeout = receiveTimeout;
    return Start(kModeServer, port, 0, 0);
}

BOOL CSocketBase::StartUsbClient(long port, long keepAliveChar, long keepAliveInterval) {
    return Start(kModeUsbClient, port, keepAliveChar, keepAliveInterval);
}

BOOL CSocketBase::ConnectToAddress(const char* address, long port, long keepAliveChar, long keepAliveInterval) {
    if (address == nullptr) return FALSE;
    in_addr a;
    if (::inet_pton(AF_INET, address, &a) != 1) return FALSE;
    m_peerAddress = a.s_addr;
    return Start(kModeAddressClient, port, keepAliveChar, keepAliveInterval);
}

BOOL CSocketBase::Stop() {
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        m_strPeerAddress.Empty();
    }
    if (!m_bSocketLibStarted) return FALSE;
    // The flags first: a thread woken by the stop event must find them cleared (the USB link test
    // would otherwise still send its byte and report the connection).
    m_bEventThreadRunning = FALSE;
    m_bAcceptThreadRunning = FALSE;
    SetEvent(m_hStopEvent);
    {
        // The watching thread closes the connection; shutting it down here ends it for the peer at
        // once and ends the watch's receive.
        std::lock_guard<std::mutex> g(m_connectionLock);
        if (m_connectedSocket != INVALID_SOCKET) shutdown(m_connectedSocket, SD_BOTH);
    }
    std::thread eventThread, acceptThread;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        eventThread = std::move(m_eventThread);
        acceptThread = std::move(m_acceptThread);
    }
    for (std::thread* t : {&eventThread, &acceptThread}) {
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id()) {
            std::lock_guard<std::mutex> g(m_threadLock);
            m_retiredThreads.push_back(std::move(*t));
        } else {
            t->join();
        }
    }
    // A connection that the accept thread took in after the last watch ended.
    SOCKET left = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        if (eventThread.joinable() || acceptThread.joinable()) {
            // Still running (Stop from a hook): the thread closes what it holds.
        } else {
            left = m_connectedSocket;
            m_connectedSocket = INVALID_SOCKET;
            m_strPeerAddress.Empty();
        }
    }
    if (left != INVALID_SOCKET) {
        CSingleLock sendLock(&m_sendLock, TRUE);
        shutdown(left, SD_BOTH);
        closesocket(left);
    }
    OnDisconnected();
    OnStop();
    return TRUE;
}

void CSocketBase::JoinRetiredThreads() { ::JoinRetiredThreads(m_threadLock, m_retiredThreads); }

void CSocketBase::AcceptThread() {
    while (m_bAcceptThreadRunning) {
        SOCKET client = INVALID_SOCKET;
        if (!WaitForNewClientRequest(client)) {
            // Back off instead of spinning (a port in use stays in use for a while).
            WaitForSingleObject(m_hStopEvent, kRetryMs);
            continue;
        }
        // The current connection ends for its peer; the watch ends when the peer closes.
        {
            std::lock_guard<std::mutex> g(m_connectionLock);
            if (m_connectedSocket != INVALID_SOCKET) shutdown(m_connectedSocket, SD_SEND);
        }
        {
            CSingleLock lock(&m_socketLock, TRUE);
            SOCKET old = INVALID_SOCKET;
            {
                std::lock_guard<std::mutex> g(m_connectionLock);
                old = m_connectedSocket;  // never watched: nobody else will close it
                SetConnectedLocked(client);
            }
            if (old != INVALID_SOCKET) {
                CSingleLock sendLock(&m_sendLock, TRUE);
                closesocket(old);
            }
        }
        SetEvent(m_hNewClientEvent);
        if (m_lReceiveTimeout >= 0) {
            // With a receive time-out the next client waits until this connection has closed.
            while (m_bAcceptThreadRunning && Connected() == client) WaitForSingleObject(m_hStopEvent, 5000);
        }
    }
}

BOOL CSocketBase::WaitForNewClientRequest(SOCKET& client) {
    client = INVALID_SOCKET;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    std::string portText = std::to_string(m_lPort.load());
    addrinfo* result = nullptr;
    int rc = getaddrinfo(nullptr, portText.c_str(), &hints, &result);
    if (rc != 0 || result == nullptr) {
        DebugLog("getaddrinfo failed with error: %d\r\n", rc);
        return FALSE;
    }
    // No program this process starts keeps the port: its sockets stay its own, as on the board.
    SOCKET listener = socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if (listener == INVALID_SOCKET) {
        DebugLog("socket failed with error: %ld\r\n", static_cast<long>(WSAGetLastError()));
        freeaddrinfo(result);
        return FALSE;
    }
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, result->ai_addr, result->ai_addrlen) != 0) {
        DebugLog("bind failed with error: %d\r\n", WSAGetLastError());
        freeaddrinfo(result);
        closesocket(listener);
        return FALSE;
    }
    freeaddrinfo(result);
    if (listen(listener, 2) != 0) {
        DebugLog("listen failed with error: %d\r\n", WSAGetLastError());
        closesocket(listener);
        return FALSE;
    }
    m_listenSocket = listener;
    DebugLog("Server wait on accept of a client socket\r\n");

    // Wait for a client or the stop.
    BOOL accepted = FALSE;
    sockaddr_in peer;
    socklen_t peerLength = sizeof peer;
    if (WSAEventSelect(listener, m_hAcceptEvent, FD_ACCEPT) == 0) {
        while (m_bAcceptThreadRunning) {
            HANDLE handles[2] = {m_hStopEvent, m_hAcceptEvent};
            DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (w != WAIT_OBJECT_0 + 1) break;
            WSANETWORKEVENTS events;
            if (WSAEnumNetworkEvents(listener, m_hAcceptEvent, &events) != 0) break;
            if (!(events.lNetworkEvents & FD_ACCEPT)) continue;
            peerLength = sizeof peer;
            client = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            if (client != INVALID_SOCKET) {
                accepted = TRUE;
                break;
            }
            int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK || error == WSAECONNABORTED) continue;  // the client left again
            DebugLog("Accept failed with error: %d\r\n", error);
            break;
        }
    } else {
        DebugLog("Accept failed with error: %d\r\n", WSAGetLastError());
    }
    m_listenSocket = INVALID_SOCKET;
    closesocket(listener);
    if (!accepted) return FALSE;

    // The accepted socket blocks until its watch selects events on it.
    unsigned long blocking = 0;
    ioctlsocket(client, FIONBIO, &blocking);
    char host[NI_MAXHOST] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLength, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    DebugLog("Accept of a connection from client: %s\r\n", host);
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        m_strPeerAddress = host;
    }
    CString text;
    text.Format("Accept of a connection from client: %s", host);
    m_errorLog.LogInfo("CCommunicationServer", "CSocketBase", "WaitForNewClientRequest", "Info", text);
    return TRUE;
}

void CSocketBase::EventThread() {
    if (m_lMode == kModeUsbClient) {
        bool found = false;
        while (m_bEventThreadRunning) {
            in_addr_t address;
            if (platform::LookupHostIPv4("ppp_peer", &address)) {
                m_peerAddress = address;
                found = true;
                break;
            }
            WaitForSingleObject(m_hStopEvent, kRetryMs);
        }
        if (!found) return;
        OnStart();
    }
    while (m_bEventThreadRunning) {
        if (m_lMode == kModeServer) {
            HANDLE handles[2] = {m_hNewClientEvent, m_hStopEvent};
            DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (w != WAIT_OBJECT_0 || !m_bEventThreadRunning) break;
            CSingleLock lock(&m_socketLock, TRUE);
            if (Connected() == INVALID_SOCKET) continue;  // already replaced and closed
            OnConnected();
            WaitOnSocketEvents();
            lock.Unlock();
            OnDisconnected();
        } else if (ConnectToServer()) {
            OnConnected();
            WaitOnSocketEvents();
            OnDisconnected();
        } else {
            if (!m_bEventThreadRunning) break;
            WaitForSingleObject(m_hStopEvent, kRetryMs);
        }
    }
}

BOOL CSocketBase::ConnectToServer() {
    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return FALSE;
    DebugLog("ConnectToServer +\r\n");
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_lPort.load()));
    address.sin_addr.s_addr = m_peerAddress;

    // Connect without blocking, so that a peer that never answers and the stop both end the wait.
    unsigned long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int error = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK && WSAEventSelect(s, m_hSocketEvent, FD_CONNECT) == 0) {
            error = WSAETIMEDOUT;
            HANDLE handles[2] = {m_hStopEvent, m_hSocketEvent};
            const DWORD start = GetTickCount();
            for (;;) {
                DWORD spent = GetTickCount() - start;
                if (spent >= kConnectTimeoutMs) break;
                if (WaitForMultipleObjects(2, handles, FALSE, kConnectTimeoutMs - spent) != WAIT_OBJECT_0 + 1) break;
                WSANETWORKEVENTS events;
                if (WSAEnumNetworkEvents(s, m_hSocketEvent, &events) != 0) break;
                if (events.lNetworkEvents & FD_CONNECT) {
                    error = events.iErrorCode[FD_CONNECT_BIT];
                    break;
                }
            }
            WSAEventSelect(s, nullptr, 0);
        }
    }
    if (error != 0) {
        DebugLog("Connect to server failed error= %u\r\n", static_cast<unsigned>(error));
        closesocket(s);
        DebugLog("ConnectToServer -\r\n");
        return FALSE;
    }
    unsigned long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        SetConnectedLocked(s);
    }
    if (m_lMode == kModeUsbClient) {
        // The USB link accepts connections before the PC listens: a keep-alive byte tests it.
        WaitForSingleObject(m_hStopEvent, 5000);
        if (!m_bEventThreadRunning || !SendKeepAliveChar()) {
            DebugLog("Connect to server USB failed\r\n");
            {
                std::lock_guard<std::mutex> g(m_connectionLock);
                m_connectedSocket = INVALID_SOCKET;
            }
            closesocket(s);
            DebugLog("ConnectToServer -\r\n");
            return FALSE;
        }
    }
    DebugLog("Connect to server OK\r\n");
    DebugLog("ConnectToServer -\r\n");
    return TRUE;
}

BOOL CSocketBase::WaitOnSocketEvents() {
    DebugLog("WaitOnSocketEvents +\r\n");
    SOCKET s = Connected();
    if (s == INVALID_SOCKET) return FALSE;
    // The watching thread blocks in the receive itself, so data reaches OnBytesReceived without a
    // hand-off between threads. The receive waits at most the receive time-out (server) or the
    // keep-alive interval (clients); sends never block on it (Send and SendKeepAliveChar do not
    // wait in the call).
    const bool server = m_lMode == kModeServer;
    const DWORD timeout = WaitMs(server ? m_lReceiveTimeout.load() : m_lKeepAliveInterval.load());
    unsigned long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    timeval limit{};
    if (timeout != INFINITE) {
        const DWORD ms = std::max<DWORD>(timeout, 1);  // 0 would mean no limit at all
        limit.tv_sec = static_cast<time_t>(ms / 1000);
        limit.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    }
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Stop clears the flag before it shuts the connection down: a stop that came before this point
    // is seen here, a later one ends the receive (it returns the end of the stream).
    while (m_bEventThreadRunning) {
        const ReceiveResult result = ReceiveData();
        if (result == ReceiveResult::kEnded) break;
        if (result != ReceiveResult::kTimedOut) continue;
        if (server) {
            DebugLog("No keep alive from client, we must reconnect\r\n");
            break;
        }
        if (!SendKeepAliveChar()) {
            DebugLog("SendKeepAliveChar failed\r\n");
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        m_strPeerAddress.Empty();
        if (m_connectedSocket == s) m_connectedSocket = INVALID_SOCKET;
    }
    if (shutdown(s, SD_SEND) != 0 && WSAGetLastError() != WSAENOTCONN) {
        DebugLog("WaitOnSocketEvents shutdown failed with error: %d\r\n", WSAGetLastError());
    }
    // Taken so that no send is running on the socket while it closes.
    {
        CSingleLock sendLock(&m_sendLock, TRUE);
        closesocket(s);
    }
    DebugLog("WaitOnSocketEvents -\r\n");
    return TRUE;
}

CSocketBase::ReceiveResult CSocketBase::ReceiveData() {
    SOCKET s = Connected();
    long received = recv(s, m_receiveBuffer, kReceiveChunk, 0);
    if (received == 0) {
        DebugLog("ReceiveData Connection closing...\r\n");
        return ReceiveResult::kEnded;
    }
    if (received < 0) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return ReceiveResult::kTimedOut;  // nothing within the time-out
        if (error == WSAEINTR) return ReceiveResult::kReceived;        // interrupted: receive again
        if (error == WSAECONNRESET) {
            DebugLog("ReceiveData connection reset by peer\r\n");
        } else {
            DebugLog("ReceiveData failed with error: %d\r\n", error);
        }
        return ReceiveResult::kEnded;
    }
    DebugLog("ReceiveData Success bytes received: %ld\r\n", received);
    OnBytesReceived(m_receiveBuffer, received);
    return ReceiveResult::kReceived;
}

void CSocketBase::OnBytesReceived(const BYTE* bytes, long length) {
    long pos = 0;
    while (pos < length) {
        const void* nul = std::memchr(bytes + pos, 0, static_cast<size_t>(length - pos));
        const long piece = nul != nullptr ? static_cast<long>(static_cast<const BYTE*>(nul) - (bytes + pos)) : length - pos;
        OnDataReceived(Text8FromBytes(bytes + pos, static_cast<int>(piece)));
        pos += piece > 0 ? piece : 1;
    }
}

long CSocketBase::Send(const BYTE* bytes, long count) {
    CSingleLock sendLock(&m_sendLock, TRUE);
    SOCKET s = INVALID_SOCKET;
    unsigned long connection = 0;
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        s = m_connectedSocket;
        connection = m_connectionNumber;
    }
    if (s == INVALID_SOCKET) {
        m_failedConnection = 0;
        DebugLog("Transmit data INVALID_SOCKET\r\n");
        return -1;
    }
    if (bytes == nullptr || count <= 0) return 0;
    long sent = 0;
    int tries = 0;
    int error = 0;
    while (sent < count) {
        ssize_t n = send(s, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<long>(n);
            tries = 0;  // the peer is reading: only a run of waits without progress gives up
            continue;
        }
        error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) break;
        // The socket's buffer is full: wait until the peer has taken enough for more to fit. Only
        // waits that see no progress count.
        pollfd writable{s, POLLOUT, 0};
        if (::poll(&writable, 1, kSendWaitMs) <= 0 && ++tries > kSendRetries) break;
    }
    if (sent == count) {
        DebugLog("SUCCESS - Sent'd %ld bytes back to the client\r\n", sent);
    } else {
        m_failedConnection = connection;
        DebugLog("Send failed with error: %d sent %ld bytes of %ld\r\n", error, sent, count);
    }
    return sent;
}

BOOL CSocketBase::SendKeepAliveChar() {
    DebugLog("SendKeepAliveChar +\r\n");
    CSingleLock sendLock(&m_sendLock, TRUE);
    SOCKET s = Connected();
    if (s == INVALID_SOCKET) {
        DebugLog("Error SendKeepAliveChar INVALID_SOCKET\r\nSendKeepAliveChar -\r\n");
        return FALSE;
    }
    char c = static_cast<char>(m_lKeepAliveChar.load() & 0xFF);
    if (send(s, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        DebugLog("Error SendKeepAliveChar Send failed with errorcode: %d\r\n", WSAGetLastError());
        DebugLog("SendKeepAliveChar -\r\n");
        return FALSE;
    }
    DebugLog("SendKeepAliveChar -\r\n");
    return TRUE;
}
