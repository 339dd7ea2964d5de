// The tests' hold on a fixed TCP port: it waits for another holder, and for a server still
// listening there after its holder let go, before the test may start its own server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testsupport/ProcessTestSupport.h"

namespace portlock_test {

// A server listening on the port on every address, as the logger's servers do.
class Listener {
public:
    explicit Listener(int port) : m_fd(kelptest::BindTcpPort(port)) { m_ok = m_fd >= 0 && ::listen(m_fd, 2) == 0; }
    ~Listener() { Close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return m_ok; }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    bool m_ok = false;
};

TEST(ScopedPortLock, WaitsForTheOtherHolderAndForAServerLeftListening) {
    // Out of the range outgoing connections take their ports from: it must stay free between steps.
    const long port = kelptest::UnassignedTcpPort();
    ASSERT_GT(port, 0);
    {
        kelptest::ScopedPortLock first(static_cast<int>(port));
        ASSERT_TRUE(first.held());
        kelptest::ScopedPortLock second(static_cast<int>(port), 200);
        EXPECT_FALSE(second.held()) << "two holders at once";
    }
    // The holder has gone, its server listens on.
    Listener left(static_cast<int>(port));
    ASSERT_TRUE(left.ok());
    EXPECT_FALSE(kelptest::TcpPortFree(static_cast<int>(port)));
    {
        kelptest::ScopedPortLock early(static_cast<int>(port), 200);
        EXPECT_FALSE(early.held()) << "held while another server listens on the port";
    }
    left.Close();
    kelptest::ScopedPortLock later(static_cast<int>(port), 10000);
    EXPECT_TRUE(later.held());
    // The holder's own server can listen there now.
    Listener own(static_cast<int>(port));
    EXPECT_TRUE(own.ok());
}

// A server that listens again only after its connection ended leaves its port unbound meanwhile: a
// test running at the same time must not take that port for a server of its own.
TEST(UnassignedTcpPort, APortTakenByOneProcessIsNotGivenToAnotherWhileItLives) {
    const long port = kelptest::UnassignedTcpPort();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(kelptest::TcpPortFree(static_cast<int>(port)));  // taken, and nothing listens there
    EXPECT_FALSE(kelptest::ReserveTestPort(port)) << "given twice in one process";

    // Another process (forked: its own open file description of the reservations) is refused the
    // port while this one lives; a port nobody took is its own.
    int refused[2];
    ASSERT_EQ(::pipe(refused), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        const int fd = ::open(kelptest::kTestPortsLockFile, O_RDWR | O_CLOEXEC);
        const char answer = fd >= 0 && !kelptest::LockTestPortByte(fd, port) ? 'r' : 't';
        _exit(::write(refused[1], &answer, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(other, 0);
    char answer = 0;
    EXPECT_EQ(::read(refused[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'r');
    int status = 0;
    EXPECT_EQ(::waitpid(other, &status, 0), other);
    ::close(refused[0]);
    ::close(refused[1]);
}

}  // namespace portlock_test
