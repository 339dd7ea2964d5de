// The control socket in process, on a real Unix socket in a temporary folder: lines served on the
// GUI thread one at a time and answered in order (also when a driver sends several at once, and
// when an answer comes later), a line cut over two writes, a peer that goes while its command is
// served, the name of a stale socket taken over but not that of a file, and a stop with a peer
// still connected and a command still unanswered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/deckscreen/ControlSocket.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace controlsocket_test {

class Peer {
public:
    explicit Peer(const std::string& path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Peer() { Close(); }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool connected() const { return m_connected; }
    void Send(const std::string& bytes) { ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // The next answer line; the GUI thread's events run meanwhile. "" when none came in 10 s.
    std::string Answer() {
        std::string line;
        shelltest::ProcessEventsUntil(
            [&] {
                const size_t end = m_input.find('\n');
                if (end != std::string::npos) {
                    line = m_input.substr(0, end);
                    m_input.erase(0, end + 1);
                    return true;
                }
                pollfd p = {m_fd, POLLIN, 0};
                char buffer[256];
                if (::poll(&p, 1, 0) == 1) {
                    const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
                    if (got > 0) m_input.append(buffer, static_cast<size_t>(got));
                }
                return false;
            },
            10000);
        return line;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_input;
};

class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-control-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
        m_path = m_folder + "/control.sock";
    }
    void TearDown() override {
        m_socket.Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    // Starts the socket with a handler that records each line with the thread it ran on and
    // answers "echo LINE", except "later", answered 50 ms on.
    void StartEcho() {
        std::string error;
        ASSERT_TRUE(m_socket.Start(m_path, &m_context,
                                   [this](const std::string& line, const CControlSocket::Reply& reply) {
                                       m_lines.push_back(line);
                                       m_onGuiThread = m_onGuiThread && QThread::currentThread() == m_context.thread();
                                       if (line == "later")
                                           QTimer::singleShot(50, &m_context, [this, reply] {
                                               reply("late");
                                               ++m_lateReplies;
                                           });
                                       else
                                           reply("echo " + line);
                                   },
                                   &error))
            << error;
    }

    std::string m_folder, m_path;
    QObject m_context;
    CControlSocket m_socket;
    std::vector<std::string> m_lines;
    bool m_onGuiThread = true;
    int m_lateReplies = 0;  // "later" lines answered (or offered an answer once the peer had gone)
};

TEST_F(ControlSocketTest, LinesAnsweredInOrderOnTheGuiThread) {
    StartEcho();
    struct stat info = {};
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Peer peer(m_path);
    ASSERT_TRUE(peer.connected());
    // Three at once, the second answered later: the third waits for it. A line in two writes, an
    // empty line skipped, CR LF taken as LF.
    peer.Send("one\nlater\nthree\r\n\nfo");
    peer.Send("ur\n");
    for (const char* expected : {"echo one", "late", "echo three", "echo four"}) EXPECT_EQ(peer.Answer(), expected);
    EXPECT_EQ(m_lines, (std::vector<std::string>{"one", "later", "three", "four"}));
    EXPECT_TRUE(m_onGuiThread);
    // An over-long line is refused; the next one is served.
    peer.Send(std::string(5000, 'x') + "\nfive\n");
    EXPECT_EQ(peer.Answer(), "error line longer than 4096 bytes");
    EXPECT_EQ(peer.Answer(), "echo five");
    // Stop with a peer connected and a command unanswered: the thread ends, the name goes.
    peer.Send("later\n");
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_lines.size() == 6; }));
    m_socket.Stop();
    EXPECT_FALSE(m_socket.IsRunning());
    EXPECT_NE(::access(m_path.c_str(), F_OK), 0);
    // The late answer comes after the stop and goes nowhere.
    EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return m_lateReplies == 2; }));
}

TEST_F(ControlSocketTest, APeerThatGoesWhileServedDoesNotHoldUpTheNext) {
    StartEcho();
    {
        Peer gone(m_path);
        ASSERT_TRUE(gone.connected());
        gone.Send("later\n");
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_lines.size() == 1; }));
    }
    Peer next(m_path);
    ASSERT_TRUE(next.connected());
    next.Send("after\n");
    EXPECT_EQ(next.Answer(), "echo after");
}

TEST_F(ControlSocketTest, AStaleSocketIsTakenOverAFileIsNot) {
    StartEcho();
    // Another program's socket left behind (this one stopped without removing it is the same).
    m_socket.Stop();
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    StartEcho();
    Peer peer(m_path);
    peer.Send("again\n");
    EXPECT_EQ(peer.Answer(), "echo again");
    m_socket.Stop();

    const std::string file = m_folder + "/plain";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    std::string error;
    EXPECT_FALSE(m_socket.Start(file, &m_context, [](const std::string&, const CControlSocket::Reply&) {}, &error));
    EXPECT_EQ(error, "something other than a socket is there");
    EXPECT_EQ(::access(file.c_str(), F_OK), 0);
    EXPECT_FALSE(m_socket.Start(std::string(200, 'p'), &m_context, [](const std::string&, const CControlSocket::Reply&) {},
                                &error));
}

}  // namespace controlsocket_test
