// The socket transport with real TCP peers on 127.0.0.1: the server with its clients, data split
// at NUL bytes, resets, many connections, a port in use, the receive time-out, the client mode
// to a stored address with its keep-alive, and the USB client mode to "ppp_peer".
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/SocketBase.h"
#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/comms/winsock.h"

using kelptest::WaitUntil;

namespace {

class TestSocket : public CSocketBase {
public:
    ~TestSocket() override { Stop(); }

    void OnStart() override { ++starts; }
    void OnStop() override { ++stops; }
    void OnConnected() override { ++connects; }
    void OnDisconnected() override { ++disconnects; }
    void OnDataReceived(const CString& text) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_texts.push_back(text.str());
        m_all += text.str();
    }

    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }
    std::string All() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_all;
    }
    void ClearTexts() {
        std::lock_guard<std::mutex> g(m_lock);
        m_texts.clear();
        m_all.clear();
    }

    std::atomic<int> starts{0}, stops{0}, connects{0}, disconnects{0};

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
    std::string m_all;
};


sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP client of the server under test; connects once the server listens.
class Client {
public:
    explicit Client(int port) {
        sockaddr_in a = Loopback(port);
        WaitUntil([&] {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            ::close(m_fd);
            m_fd = -1;
            return false;
        });
    }
    ~Client() { Close(); }
    bool ok() const { return m_fd >= 0; }
    bool Send(const std::string& bytes) { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
    // Reads until count bytes, the end of the stream or the deadline.
    std::string Receive(size_t count, int ms = 15000, bool* ended = nullptr) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) {
                if (ended) *ended = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    bool WaitForEnd(int ms = 15000) {
        bool ended = false;
        Receive(1 << 20, ms, &ended);
        return ended;
    }
    // Ends the connection with a reset instead of an orderly close.
    void Reset() {
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

std::string DebugLogText() {
    std::ifstream f(platform::DevicePathToHost("SD Card\\Logs\\CommunicationManager\\RTSocketDebug.txt"), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SocketBaseTest, RefusesWhatItCannotServe) {
    TestSocket socket;
    EXPECT_FALSE(socket.StartServer(70000, -1));
    EXPECT_FALSE(socket.ConnectToAddress("not an address", 5000, 0, -1));
    EXPECT_FALSE(socket.ConnectToAddress("300.1.1.1", 5000, 0, -1));
    EXPECT_EQ(socket.starts.load(), 0) << "nothing started";
    EXPECT_EQ(socket.Send(reinterpret_cast<const BYTE*>("x"), 1), -1);
    EXPECT_FALSE(socket.SendKeepAliveChar());
}

TEST(SocketBaseTest, ServerTakesAClientAndSplitsItsDataAtNul) {
    platform::simboard::Reset();
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    TestSocket server;
    ASSERT_TRUE(server.StartServer(port, -1));
    EXPECT_EQ(server.starts.load(), 1);
    Client client(port);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 1 && server.GetPeerAddress() == "127.0.0.1"; }));

    ASSERT_TRUE(client.Send(std::string("A\0\0B", 4)));
    ASSERT_TRUE(WaitUntil([&] { return server.Texts().size() == 4; }));
    EXPECT_EQ(server.Texts(), (std::vector<std::string>{"A", "", "", "B"}));
    server.ClearTexts();
    ASSERT_TRUE(client.Send("no nul here \xB0"));
    ASSERT_TRUE(WaitUntil([&] { return server.All() == "no nul here \xC2\xB0"; }));

    // 4000 bytes go out whole.
    std::string big(4000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(server.Send(reinterpret_cast<const BYTE*>(big.data()), 4000), 4000);
    EXPECT_EQ(client.Receive(4000), big);

    bool logged = false;
    for (const std::string& line : platform::simboard::ErrorLogLines()) {
        if (line.find("CSocketBase\tWaitForNewClientRequest\tInfo\tAccept of a connection from client: 127.0.0.1") !=
            std::string::npos) {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);

    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return server.disconnects.load() == 1; }));
    EXPECT_EQ(server.GetPeerAddress(), "");
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(server.stops.load(), 1);
    EXPECT_EQ(server.Send(reinterpret_cast<const BYTE*>("x"), 1), -1);
}

// More than the socket buffers hold: the send waits while the client reads and goes out whole,
// however often the buffer fills; to a client that reads nothing it gives up, short, instead of
// hanging.
TEST(SocketBaseTest, LargeSendsWaitForTheReaderAndGiveUpOnOneThatStalls) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    TestSocket server;
    server.SetDebugLog(TRUE);
    ASSERT_TRUE(server.StartServer(port, -1));
    Client client(port);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 1; }));

    constexpr long kBig = 16L << 20;
    std::string big(static_cast<size_t>(kBig), '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    std::string received;
    std::thread reader([&] { received = client.Receive(big.size(), 120000); });
    EXPECT_EQ(server.Send(reinterpret_cast<const BYTE*>(big.data()), kBig), kBig);
    reader.join();
    EXPECT_TRUE(received == big) << "received " << received.size() << " of " << big.size() << " bytes";

    // Nobody reads now: the buffers fill and the send ends short after its bounded waits.
    const long sent = server.Send(reinterpret_cast<const BYTE*>(big.data()), kBig);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, kBig);
    EXPECT_NE(DebugLogText().find("Send failed with error: 10035 sent " + std::to_string(sent) + " bytes of " +
                                  std::to_string(kBig)),
              std::string::npos);
    EXPECT_TRUE(server.Stop());
}

// A send that failed ends, on request, only the connection it was made on: a stalled client is
// dropped; a client that connected after the failed one had left (on the same descriptor number,
// most likely) stays and is served.
TEST(SocketBaseTest, AFailedSendEndsOnlyTheConnectionItWasMadeOn) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    TestSocket server;
    ASSERT_TRUE(server.StartServer(port, -1));
    const std::string big(16u << 20, 'b');
    const auto sendBig = [&] { return server.Send(reinterpret_cast<const BYTE*>(big.data()), static_cast<long>(big.size())); };
    EXPECT_FALSE(server.EndFailedConnection()) << "no send has failed";

    // A client that reads nothing: the send gives up and its connection is the one ended.
    {
        Client stalled(port);
        ASSERT_TRUE(stalled.ok());
        ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 1; }));
        EXPECT_LT(sendBig(), static_cast<long>(big.size()));
        EXPECT_TRUE(server.EndFailedConnection());
        bool ended = false;  // after the bytes the buffers still hold
        stalled.Receive(big.size(), 15000, &ended);
        EXPECT_TRUE(ended);
        ASSERT_TRUE(WaitUntil([&] { return server.disconnects.load() == 1; }));
        EXPECT_FALSE(server.EndFailedConnection()) << "ended once";
    }

    // The send fails on a client that then leaves; the next client is not the failed connection.
    {
        Client leaving(port);
        ASSERT_TRUE(leaving.ok());
        ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 2; }));
        EXPECT_LT(sendBig(), static_cast<long>(big.size()));
        leaving.Close();
        ASSERT_TRUE(WaitUntil([&] { return server.disconnects.load() == 2; }));
    }
    Client next(port);
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 3; }));
    EXPECT_FALSE(server.EndFailedConnection());
    EXPECT_EQ(server.Send(reinterpret_cast<const BYTE*>("still here"), 10), 10);
    EXPECT_EQ(next.Receive(10), "still here");
    EXPECT_EQ(server.disconnects.load(), 2);
    EXPECT_TRUE(server.Stop());
}

TEST(SocketBaseTest, ServerSurvivesResetsAndManyConnectionsInARow) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    TestSocket server;
    ASSERT_TRUE(server.StartServer(port, -1));
    {
        Client client(port);
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 1; }));
        ASSERT_TRUE(client.Send("before reset"));
        ASSERT_TRUE(WaitUntil([&] { return server.All() == "before reset"; }));
        client.Reset();
        ASSERT_TRUE(WaitUntil([&] { return server.disconnects.load() == 1; }));
    }
    server.ClearTexts();
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        Client client(port);
        ASSERT_TRUE(client.ok()) << i;
        std::string text = "n" + std::to_string(i) + ";";
        expected += text;
        ASSERT_TRUE(client.Send(text));
        ASSERT_TRUE(WaitUntil([&] { return server.All() == expected; })) << i;
        // The server answers on this connection.
        EXPECT_EQ(server.Send(reinterpret_cast<const BYTE*>("ok"), 2), 2);
        EXPECT_EQ(client.Receive(2), "ok");
        if (i % 2 == 0) {
            client.Close();
        } else {
            client.Reset();
        }
        ASSERT_TRUE(WaitUntil([&] { return server.disconnects.load() == i + 2; })) << i;
    }
    EXPECT_EQ(server.connects.load(), 51);
}

TEST(SocketBaseTest, ANewClientReplacesTheCurrentOneWithoutReceiveTimeout) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    TestSocket server;
    ASSERT_TRUE(server.StartServer(port, -1));
    Client first(port);
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 1; }));
    Client second(port);
    ASSERT_TRUE(second.ok());
    // The first connection is shut down for sending: its peer sees the end and closes.
    ASSERT_TRUE(first.WaitForEnd());
    first.Close();
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 2; }));
    ASSERT_TRUE(second.Send("second"));
    ASSERT_TRUE(WaitUntil([&] { return server.All() == "second"; }));
}

TEST(SocketBaseTest, ASilentClientIsDroppedAfterTheReceiveTimeout) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    TestSocket server;
    server.SetDebugLog(TRUE);
    ASSERT_TRUE(server.StartServer(port, 300));
    Client client(port);
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 1; }));
    EXPECT_TRUE(client.WaitForEnd());
    ASSERT_TRUE(WaitUntil([&] { return server.disconnects.load() == 1; }));
    EXPECT_NE(DebugLogText().find("No keep alive from client, we must reconnect\r\n"), std::string::npos);
    // The next client is accepted once the first connection has closed.
    client.Close();
    Client next(port);
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 2; }));
}

TEST(SocketBaseTest, APortInUseIsRetriedWithABackOff) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    // Someone else listens on the port (bound as the logger's servers bind, so that a connection
    // of an earlier test on the port that still waits out its time does not stop it).
    int other = kelptest::BindTcpPort(port);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::listen(other, 1), 0);

    ::unlink(platform::DevicePathToHost("SD Card\\Logs\\CommunicationManager\\RTSocketDebug.txt").c_str());
    TestSocket server;
    server.SetDebugLog(TRUE);
    ASSERT_TRUE(server.StartServer(port, -1));
    ASSERT_TRUE(WaitUntil([&] { return Count(DebugLogText(), "bind failed with error: 10048\r\n") >= 2; }));
    const auto start = std::chrono::steady_clock::now();
    const size_t before = Count(DebugLogText(), "bind failed");
    ASSERT_TRUE(WaitUntil([&] { return Count(DebugLogText(), "bind failed") >= before + 2; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One attempt a second, never a spin.
    EXPECT_LE(Count(DebugLogText(), "bind failed") - before, static_cast<size_t>(seconds) + 2);

    ::close(other);
    Client client(port);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(WaitUntil([&] { return server.connects.load() == 1; }));
}

// A program started while the server listens gets none of its sockets: once the server stops,
// the port is free again although the program still runs (else the next server could not listen).
TEST(SocketBaseTest, AProgramStartedWhileListeningDoesNotKeepThePort) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());
    TestSocket server;
    ASSERT_TRUE(server.StartServer(port, -1));
    ASSERT_TRUE(WaitUntil([&] { return !kelptest::TcpPortFree(port); })) << "the server never listened";
    // Started as any spawn starts a program: every descriptor not closed on exec goes with it.
    struct Child {
        pid_t pid = 0;
        ~Child() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } child;
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child.pid, program, nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(server.Stop());
    EXPECT_TRUE(WaitUntil([&] { return kelptest::TcpPortFree(port); })) << "the program keeps the port";
    EXPECT_FALSE(kelptest::ProcessGone(child.pid));
}

TEST(SocketBaseTest, ClientModeConnectsToTheStoredAddressAndKeepsAlive) {
    // The test is the server.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 2), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    TestSocket client;
    ASSERT_TRUE(client.ConnectToAddress("127.0.0.1", port, 'K', 100));
    EXPECT_EQ(client.starts.load(), 1);
    for (int round = 0; round < 2; ++round) {
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 15000), 1) << round;
        int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(WaitUntil([&] { return client.connects.load() == round + 1; }));
        // Keep-alive bytes while the line is quiet.
        char buffer[2] = {0, 0};
        ASSERT_EQ(::recv(peer, buffer, 2, MSG_WAITALL), 2);
        EXPECT_EQ(std::string(buffer, 2), "KK");
        client.ClearTexts();
        ASSERT_EQ(::send(peer, "x\0y", 3, MSG_NOSIGNAL), 3);
        ASSERT_TRUE(WaitUntil([&] { return client.Texts().size() == 3; }));
        EXPECT_EQ(client.Texts(), (std::vector<std::string>{"x", "", "y"}));
        ::close(peer);  // the client connects again
        ASSERT_TRUE(WaitUntil([&] { return client.disconnects.load() == round + 1; }));
    }
    ::close(listener);
    EXPECT_TRUE(client.Stop());
    EXPECT_EQ(client.stops.load(), 1);
}

// USB client mode: the PC is found at "ppp_peer" (the device setting of that name here, looked up
// again every second until it is there), each connection is tested with one keep-alive byte after
// the link's 5 s settling time before it counts as connected, the quiet line is kept alive, data
// flow both ways, a closed connection is made again, and Stop ends a link test without a byte.
TEST(SocketBaseTest, UsbClientFindsThePcAtPppPeerAndTestsEachConnection) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 2), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    auto accept = [&] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 15000) != 1) return -1;
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    };

    platform::SetDeviceSetting("ppp_peer", "no address yet");
    TestSocket client;
    ASSERT_TRUE(client.StartUsbClient(port, 'K', 200));
    EXPECT_EQ(client.GetMode(), CSocketBase::kModeUsbClient);
    EXPECT_EQ(client.starts.load(), 1);
    platform::SetDeviceSetting("ppp_peer", "127.0.0.1");

    // First connection: found, tested, kept alive, used both ways, then closed by the PC.
    int peer = accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(WaitUntil([&] { return client.starts.load() == 2; })) << "OnStart once the peer is found";
    char buffer[2] = {0, 0};
    ASSERT_EQ(::recv(peer, buffer, 2, MSG_WAITALL), 2) << "the link test byte and a keep-alive byte";
    EXPECT_EQ(std::string(buffer, 2), "KK");
    ASSERT_TRUE(WaitUntil([&] { return client.connects.load() == 1; }));
    ASSERT_EQ(::send(peer, "usb\0pc", 6, MSG_NOSIGNAL), 6);
    ASSERT_TRUE(WaitUntil([&] { return client.Texts().size() == 3; }));
    EXPECT_EQ(client.Texts(), (std::vector<std::string>{"usb", "", "pc"}));
    const std::string data = "data";
    EXPECT_EQ(client.Send(reinterpret_cast<const BYTE*>(data.data()), 4), 4);
    std::string got;
    while (got.size() < data.size()) {
        char c;
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 15000) != 1 || ::recv(peer, &c, 1, 0) != 1) break;
        if (c != 'K') got += c;  // keep-alive bytes may come between
    }
    EXPECT_EQ(got, data);
    ::close(peer);
    ASSERT_TRUE(WaitUntil([&] { return client.disconnects.load() == 1; }));

    // Second connection: Stop during its link test ends the wait at once; no byte goes out.
    int second = accept();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(client.Stop());
    bool ended = false;
    std::string after;
    for (;;) {
        char c;
        pollfd p{second, POLLIN, 0};
        if (::poll(&p, 1, 15000) != 1) break;
        if (::recv(second, &c, 1, 0) != 1) {
            ended = true;
            break;
        }
        after += c;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(after, "") << "a link test byte after the stop";
    EXPECT_EQ(client.connects.load(), 1);
    EXPECT_EQ(client.stops.load(), 1);
    ::close(second);
    ::close(listener);
    platform::SetDeviceSetting("ppp_peer", "");
}

TEST(SocketBaseTest, StopEndsAClientThatFindsNoServer) {
    const int port = static_cast<int>(kelptest::UnassignedTcpPort());  // nobody listens
    TestSocket client;
    client.SetDebugLog(TRUE);
    ::unlink(platform::DevicePathToHost("SD Card\\Logs\\CommunicationManager\\RTSocketDebug.txt").c_str());
    ASSERT_TRUE(client.ConnectToAddress("127.0.0.1", port, 0, -1));
    ASSERT_TRUE(WaitUntil([&] { return Count(DebugLogText(), "Connect to server failed error= 10061\r\n") >= 2; }));
    EXPECT_TRUE(client.Stop());
    EXPECT_EQ(client.connects.load(), 0);
    // Started again after the stop, it connects once a server is there.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 2), 0);
    ASSERT_TRUE(client.ConnectToAddress("127.0.0.1", port, 0, -1));
    ASSERT_TRUE(WaitUntil([&] { return client.connects.load() == 1; }));
    client.Stop();
    ::close(listener);
}

}  // namespace
