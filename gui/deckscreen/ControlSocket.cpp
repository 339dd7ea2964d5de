#include "gui/deckscreen/ControlSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxPendingOutput = 64 * 1024;
constexpr size_t kMaxConnections = 8;

void WakeFd(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof(one));
}

}  // namespace

// What the socket thread and the replies share: the answers that came back from the GUI thread,
// by connection, and the event that wakes the thread (for an answer or for the stop).
struct CControlSocket::Shared {
    std::mutex lock;
    std::map<unsigned, std::string> answers;
    bool stop = false;
    int wakeFd = -1;
    ~Shared() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    void Answer(unsigned connection, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        if (stop) return;
        answers[connection] = text;
        WakeFd(wakeFd);
    }
};

namespace {

struct Connection {
    unsigned id = 0;
    int fd = -1;
    std::string input;
    std::string output;
    bool busy = false;        // a command is with the GUI thread
    bool skipping = false;    // the rest of an over-long line is being dropped
};

bool SamePeerUser(int fd) {
    struct ucred cred = {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == ::geteuid();
}

}  // namespace

CControlSocket::~CControlSocket() { Stop(); }

bool CControlSocket::Start(const std::string& path, QObject* context, Handler handler, std::string* error) {
    if (IsRunning()) return true;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        *error = "path empty or too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat existing = {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            *error = "something other than a socket is there";
            return false;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Made owner-only from its first moment: the umask is the process's, so the mode is set on the
    // descriptor before the name exists and checked again on the name; a peer of another user that
    // slips in anyway is refused by its credentials.
    (void)::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 4) != 0) {
        *error = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_shared = std::make_shared<Shared>();
    m_shared->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_shared->wakeFd < 0) {
        *error = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        m_shared.reset();
        return false;
    }
    m_path = path;
    m_listenFd = fd;
    std::shared_ptr<Shared> shared = m_shared;
    auto post = [context, shared, handler = std::move(handler)](unsigned connection, const std::string& line) {
        QMetaObject::invokeMethod(
            context,
            [shared, handler, connection, line] {
                handler(line, [shared, connection](const std::string& answer) { shared->Answer(connection, answer); });
            },
            Qt::QueuedConnection);
    };
    m_post = std::move(post);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CControlSocket::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->stop = true;
        WakeFd(m_shared->wakeFd);
    }
    m_thread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_path.c_str());
    m_post = nullptr;
    m_shared.reset();
}

void CControlSocket::Run() {
    std::vector<Connection> connections;
    unsigned nextId = 1;
    auto dropConnection = [&](size_t i) {
        ::close(connections[i].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        // Answers that came back: queued for writing; the connection may send its next command.
        {
            std::lock_guard<std::mutex> guard(m_shared->lock);
            if (m_shared->stop) break;
            for (auto& [id, answer] : m_shared->answers) {
                for (Connection& c : connections) {
                    if (c.id != id) continue;
                    c.output += answer + "\n";
                    c.busy = false;
                }
            }
            m_shared->answers.clear();
        }
        // The next whole line of each idle connection goes to the GUI thread.
        for (Connection& c : connections) {
            while (!c.busy) {
                const size_t end = c.input.find('\n');
                if (end == std::string::npos) break;
                std::string line = c.input.substr(0, end);
                c.input.erase(0, end + 1);
                if (c.skipping || line.size() > kMaxLine) {
                    c.skipping = false;
                    c.output += "error line longer than 4096 bytes\n";
                    continue;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                c.busy = true;
                m_post(c.id, line);
            }
            if (!c.busy && c.input.size() > kMaxLine) {
                c.input.clear();
                c.skipping = true;
            }
        }
        std::vector<pollfd> fds;
        fds.push_back({m_shared->wakeFd, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        for (const Connection& c : connections)
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.output.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(m_shared->wakeFd, &count, sizeof(count));
        }
        for (size_t i = connections.size(); i-- > 0;) {
            Connection& c = connections[i];
            const short revents = fds[i + 2].revents;
            bool drop = false;
            if (revents & POLLOUT) {
                const ssize_t sent = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
                if (sent > 0)
                    c.output.erase(0, static_cast<size_t>(sent));
                else if (sent < 0 && errno != EAGAIN && errno != EINTR)
                    drop = true;
            }
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t got = ::recv(c.fd, buffer, sizeof(buffer), 0);
                if (got > 0)
                    c.input.append(buffer, static_cast<size_t>(got));
                else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    drop = true;
            }
            // A peer that does not read its answers, or floods commands ahead of them, is let go.
            if (c.output.size() > kMaxPendingOutput || c.input.size() > kMaxPendingOutput) drop = true;
            if (drop) dropConnection(i);
        }
        // New connections last: the loop above walks the ones the poll was made for.
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (!SamePeerUser(fd) || connections.size() >= kMaxConnections)
                    ::close(fd);
                else
                    connections.push_back(Connection{nextId++, fd});
            }
        }
    }
    for (Connection& c : connections) ::close(c.fd);
}
