// Windows Sockets additions over BSD sockets: the counted start-up, error codes, and the event
// selection bridged to the platform's events by one poller thread per process.
#include "platform/comms/winsock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device/settings.h"
#include "platform/threads/sync.h"

namespace {

int WsaErrorOf(int e) {
    switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

int ErrnoOf(int wsa) {
    switch (wsa) {
    case 0: return 0;
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAECONNRESET: return ECONNRESET;
    case WSAENOTSOCK: return ENOTSOCK;
    case WSAEINVAL: return EINVAL;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEADDRINUSE: return EADDRINUSE;
    default: return EINVAL;
    }
}

bool IsSocket(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

bool IsListening(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

bool IsConnected(int fd) {
    sockaddr_storage a;
    socklen_t len = sizeof a;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
}

int PendingSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// One socket's selection.
struct Selection {
    HANDLE event = nullptr;
    LONG mask = 0;
    bool armed = true;            // the poller watches it (cleared when it has set the event)
    bool closeReported = false;   // FD_CLOSE comes once
    bool connectReported = false; // FD_CONNECT comes once
};

// The poller: watches every armed selection and sets its event when the socket is ready.
class Poller {
public:
    void Startup() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_startups;
    }

    bool Cleanup() {
        std::thread thread;
        int pipe[2];
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_startups == 0) return false;
            if (--m_startups > 0) return true;
            if (!m_thread.joinable()) return true;
            // The running poller ends at its next look under the lock. A start that comes before
            // it has ended makes a poller of its own, with its own pipe: the ending one keeps the
            // pipe it reads until it has been joined.
            ++m_generation;
            Wake();
            thread = std::move(m_thread);
            pipe[0] = m_wake[0];
            pipe[1] = m_wake[1];
            m_wake[0] = m_wake[1] = -1;
        }
        thread.join();
        ::close(pipe[0]);
        ::close(pipe[1]);
        return true;
    }

    int Select(int fd, HANDLE event, LONG mask) {
        std::lock_guard<std::mutex> g(m_lock);
        if (mask == 0) {
            m_selections.erase(fd);
            Wake();
            return 0;
        }
        if (!EnsureThread()) {
            errno = ENOBUFS;
            return SOCKET_ERROR;
        }
        Selection s;
        s.event = event;
        s.mask = mask;
        m_selections[fd] = s;
        Wake();
        return 0;
    }

    void Forget(int fd) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_selections.erase(fd) != 0) Wake();
    }

    void Enumerate(int fd, WSANETWORKEVENTS* out) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_selections.find(fd);
        if (it == m_selections.end()) return;
        Selection& s = it->second;
        pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
        ::poll(&p, 1, 0);
        const bool listening = IsListening(fd);
        if ((s.mask & FD_ACCEPT) && listening && (p.revents & POLLIN)) out->lNetworkEvents |= FD_ACCEPT;

        bool connecting = false;
        if ((s.mask & FD_CONNECT) && !listening && !s.connectReported) {
            int err = PendingSocketError(fd);
            if (err != 0 || IsConnected(fd)) {
                out->lNetworkEvents |= FD_CONNECT;
                out->iErrorCode[FD_CONNECT_BIT] = WsaErrorOf(err);
                s.connectReported = true;
                if (err != 0) s.closeReported = true;  // a failed connect has nothing to close
            } else {
                connecting = true;
            }
        }
        if ((s.mask & (FD_READ | FD_CLOSE)) && !listening && !connecting && !s.closeReported &&
            (p.revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) {
            char c;
            ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                if (s.mask & FD_READ) out->lNetworkEvents |= FD_READ;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                if (s.mask & FD_CLOSE) out->lNetworkEvents |= FD_CLOSE;
                out->iErrorCode[FD_CLOSE_BIT] = n == 0 ? 0 : WsaErrorOf(errno);
                s.closeReported = true;
            }
        }
        if (out->lNetworkEvents & FD_READ) {
            // Data is there now (the program has yet to receive it): the poller would see it at once
            // and set the event. Set it here and leave the poller be, saving it a wake-up and a
            // pass; the next enumeration that finds nothing to read arms it again.
            s.armed = false;
            ::SetEvent(s.event);
            return;
        }
        s.armed = true;
        Wake();
    }

private:
    bool EnsureThread() {
        if (m_thread.joinable()) return true;
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        try {
            m_thread = std::thread(&Poller::Run, this, m_wake[0], m_generation);
        } catch (...) {
            ::close(m_wake[0]);
            ::close(m_wake[1]);
            m_wake[0] = m_wake[1] = -1;
            return false;
        }
        return true;
    }

    void Wake() {
        if (m_wake[1] >= 0) {
            char b = 1;
            ssize_t n = ::write(m_wake[1], &b, 1);
            (void)n;
        }
    }

    // Which poll events the selection waits for; 0 when none.
    static short Interest(const Selection& s) {
        if (!s.armed) return 0;
        short events = 0;
        if (s.mask & FD_ACCEPT) events |= POLLIN;
        // Until its connect has been reported the socket is watched for that alone (a pending
        // error must stay for WSAEnumNetworkEvents to read); afterwards for reads and the close.
        if ((s.mask & FD_CONNECT) && !s.connectReported) return POLLOUT;
        if ((s.mask & (FD_READ | FD_CLOSE)) && !s.closeReported) events |= POLLIN | POLLRDHUP;
        return events;
    }

    // One poller's life: `wakeRead` is its own pipe's end, `generation` ends it once changed.
    void Run(int wakeRead, unsigned generation) {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_generation != generation) return;
                fds.push_back(pollfd{wakeRead, POLLIN, 0});
                for (const auto& [fd, s] : m_selections) {
                    short events = Interest(s);
                    if (events != 0) fds.push_back(pollfd{fd, events, 0});
                }
            }
            int n = ::poll(fds.data(), fds.size(), -1);
            if (n < 0 && errno != EINTR) continue;
            std::lock_guard<std::mutex> g(m_lock);
            if (m_generation != generation) return;
            if (fds[0].revents & POLLIN) {
                char buffer[64];
                while (::read(wakeRead, buffer, sizeof buffer) > 0) {
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0 || (fds[i].revents & POLLNVAL)) continue;
                auto it = m_selections.find(fds[i].fd);
                if (it == m_selections.end() || !it->second.armed) continue;
                // Reported once; WSAEnumNetworkEvents arms it again.
                it->second.armed = false;
                ::SetEvent(it->second.event);
            }
        }
    }

    std::mutex m_lock;
    std::map<int, Selection> m_selections;
    std::thread m_thread;
    int m_wake[2] = {-1, -1};  // the running poller's pipe
    unsigned m_generation = 0;  // changed by the cleanup that ends the running poller
    unsigned m_startups = 0;
};

Poller& ThePoller() {
    static Poller* p = new Poller;  // lives as long as the process; its thread ends at the last cleanup
    return *p;
}

}  // namespace

int WSAStartup(WORD, LPWSADATA lpWSAData) {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
    ThePoller().Startup();
    if (lpWSAData != nullptr) {
        std::memset(lpWSAData, 0, sizeof *lpWSAData);
        lpWSAData->wVersion = MAKEWORD(2, 2);
        lpWSAData->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(lpWSAData->szDescription, "BSD sockets");
        std::strcpy(lpWSAData->szSystemStatus, "Running");
    }
    return 0;
}

int WSACleanup() {
    if (!ThePoller().Cleanup()) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError() { return WsaErrorOf(errno); }
void WSASetLastError(int iError) { errno = ErrnoOf(iError); }

int closesocket(SOCKET s) {
    if (s < 0 || !IsSocket(s)) {
        errno = ENOTSOCK;
        return SOCKET_ERROR;
    }
    ThePoller().Forget(s);
    return ::close(s) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
    if (argp == nullptr) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    if (cmd == static_cast<long>(FIONBIO)) {
        int flags = ::fcntl(s, F_GETFL);
        if (flags < 0) return SOCKET_ERROR;
        flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
    }
    if (cmd == static_cast<long>(FIONREAD)) {
        int n = 0;
        if (::ioctl(s, FIONREAD, &n) != 0) return SOCKET_ERROR;
        *argp = static_cast<unsigned long>(n);
        return 0;
    }
    errno = EINVAL;
    return SOCKET_ERROR;
}

int WSAEventSelect(SOCKET s, HANDLE hEventObject, LONG lNetworkEvents) {
    if (s < 0 || !IsSocket(s)) {
        errno = ENOTSOCK;
        return SOCKET_ERROR;
    }
    if (lNetworkEvents != 0 && hEventObject == nullptr) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return SOCKET_ERROR;
    return ThePoller().Select(s, hEventObject, lNetworkEvents);
}

int WSAEnumNetworkEvents(SOCKET s, HANDLE hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) {
    if (lpNetworkEvents == nullptr) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    std::memset(lpNetworkEvents, 0, sizeof *lpNetworkEvents);
    if (s < 0 || !IsSocket(s)) {
        errno = ENOTSOCK;
        return SOCKET_ERROR;
    }
    if (hEventObject != nullptr) ::ResetEvent(hEventObject);
    ThePoller().Enumerate(s, lpNetworkEvents);
    return 0;
}

namespace platform {

bool LookupHostIPv4(const CString& name, in_addr_t* address) {
    if (address == nullptr || name.IsEmpty()) return false;
    if (name.CompareNoCase("ppp_peer") == 0) {
        std::string configured = DeviceSetting("ppp_peer");
        if (!configured.empty()) {
            in_addr a;
            if (::inet_pton(AF_INET, configured.c_str(), &a) != 1) return false;
            *address = a.s_addr;
            return true;
        }
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.GetString(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
    *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}

}  // namespace platform
