// Event selection under sustained traffic: every arrival of data on a selected socket must end the
// wait on its event, however the poller, the reader and the sender interleave.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/comms/winsock.h"
#include "platform/threads/sync.h"

namespace winsock_test {

// How long one wait for data that has been sent may take before it counts as lost.
constexpr DWORD kLostAfterMs = 10000;

// A connected pair of TCP sockets on 127.0.0.1: `a` the accepted end, `b` the connecting end.
struct TcpPair {
    SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
    TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0) ::close(listener);
            return;
        }
        b = ::socket(AF_INET, SOCK_STREAM, 0);
        if (b >= 0 && ::connect(b, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            a = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        // The connecting end stands for the PC: plain blocking calls, bounded.
        timeval bound{static_cast<time_t>(kLostAfterMs / 1000), 0};
        if (b >= 0) ::setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~TcpPair() {
        if (a >= 0) closesocket(a);
        if (b >= 0) ::close(b);
    }
    bool ok() const { return a >= 0 && b >= 0; }
};

// The reader's side as the logger's socket code does it: an auto-reset event selected for reads
// and the close, a wait on it and a stop event, the enumeration, then one receive of at most
// `chunk` bytes (often less than what is there, so that data is left behind).
class SelectedReader {
public:
    SelectedReader(SOCKET s, size_t chunk) : m_socket(s), m_chunk(chunk) {
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        m_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_selected = m_event != nullptr && m_stop != nullptr &&
                     WSAEventSelect(s, m_event, FD_READ | FD_CLOSE) == 0;
    }
    ~SelectedReader() {
        if (m_selected) WSAEventSelect(m_socket, nullptr, 0);
        if (m_event != nullptr) CloseHandle(m_event);
        if (m_stop != nullptr) CloseHandle(m_stop);
        if (m_started) WSACleanup();
    }
    bool ok() const { return m_selected; }

    // Receives until `want` bytes have come in all (appended to `into`); false when a wait ran out
    // (the data was there, no wake-up came), failed, or the peer closed first.
    bool Receive(size_t want, std::string& into) {
        std::vector<char> buffer(m_chunk);
        while (into.size() < want) {
            HANDLE handles[2] = {m_event, m_stop};
            const DWORD w = WaitForMultipleObjects(2, handles, FALSE, kLostAfterMs);
            if (w != WAIT_OBJECT_0) return false;
            WSANETWORKEVENTS events;
            if (WSAEnumNetworkEvents(m_socket, m_event, &events) != 0) return false;
            if (events.lNetworkEvents & FD_CLOSE) return false;
            if (!(events.lNetworkEvents & FD_READ)) continue;
            const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) continue;
                return false;
            }
            into.append(buffer.data(), static_cast<size_t>(n));
        }
        return true;
    }

private:
    SOCKET m_socket;
    size_t m_chunk;
    bool m_started = false;
    bool m_selected = false;
    HANDLE m_event = nullptr;
    HANDLE m_stop = nullptr;
};

std::string Pattern(size_t bytes, unsigned seed) {
    std::string text(bytes, '\0');
    std::mt19937 random(seed);
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    return text;
}

bool SendAll(int s, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::send(s, data, bytes, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// A sender that never pauses, in pieces of every size, against a reader that takes less than is
// there most of the time: everything arrives, in order, and no wait runs out.
TEST(WinsockSelectionTest, ContinuousStreamIsReadWholeWithoutALostWakeUp) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    SelectedReader reader(pair.a, 700);
    ASSERT_TRUE(reader.ok());
    const std::string sent = Pattern(4 << 20, 7);
    std::thread sender([&] {
        std::mt19937 random(11);
        size_t at = 0;
        while (at < sent.size()) {
            const size_t piece = std::min<size_t>(sent.size() - at, 1 + random() % 3000);
            if (!SendAll(pair.b, sent.data() + at, piece)) return;
            at += piece;
        }
    });
    std::string received;
    const bool whole = reader.Receive(sent.size(), received);
    sender.join();
    EXPECT_TRUE(whole) << "the wait ran out after " << received.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(received == sent) << "the bytes differ from those sent";
}

// Request and answer, many times over (the way a PC pings): the reader is idle between two
// requests, so each request must wake a wait that has gone to sleep, or nearly so.
TEST(WinsockSelectionTest, EveryRequestOfALongPingPongWakesTheReader) {
    constexpr int kRounds = 20000;
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    SelectedReader reader(pair.a, 8192);
    ASSERT_TRUE(reader.ok());
    std::atomic<int> answered{0};
    std::thread pc([&] {
        std::string request(64, 'p');
        char answer[64];
        for (int round = 1; round <= kRounds; ++round) {
            request[0] = static_cast<char>('A' + round % 26);
            if (!SendAll(pair.b, request.data(), request.size())) return;
            size_t got = 0;
            while (got < sizeof answer) {
                const ssize_t n = ::recv(pair.b, answer + got, sizeof answer - got, 0);
                if (n <= 0) return;  // the answer did not come within the bound
                got += static_cast<size_t>(n);
            }
            if (answer[0] != request[0]) return;
            answered = round;
        }
    });
    int served = 0;
    for (int round = 1; round <= kRounds; ++round) {
        std::string request;
        if (!reader.Receive(64, request)) break;
        if (!SendAll(pair.a, request.data(), request.size())) break;
        served = round;
    }
    // A reader that stopped early leaves the PC waiting for its bound: close to end that at once.
    ::shutdown(pair.a, SHUT_RDWR);
    pc.join();
    EXPECT_EQ(served, kRounds) << "request " << served + 1 << " never woke the reader";
    EXPECT_EQ(answered.load(), kRounds);
}

// Readers that each start and clean up the socket library around their own connection, side by
// side: the poller that the last cleanup ends and the next start makes again serves every one of
// them (a start racing the last cleanup must not be left without a poller, nor share its pipe).
TEST(WinsockSelectionTest, StartsAndCleanupsSideBySideKeepEverySelectionServed) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures, t] {
            for (int round = 0; round < kRounds; ++round) {
                TcpPair pair;
                if (!pair.ok()) {
                    ++failures;
                    return;
                }
                std::string received;
                {
                    SelectedReader reader(pair.a, 64);
                    const std::string data = Pattern(10, static_cast<unsigned>(t * 1000 + round));
                    if (!reader.ok() || !SendAll(pair.b, data.data(), data.size()) ||
                        !reader.Receive(data.size(), received) || received != data) {
                        ++failures;
                        return;
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace winsock_test
