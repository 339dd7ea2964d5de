// The tests' hold on a fixed TCP port: it waits for another holder, and for a server still
// listening there after its holder let go, before the test may start its own server.
#include <gtest/gtest.h>
#include <sys/socket.h>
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

}  // namespace portlock_test
