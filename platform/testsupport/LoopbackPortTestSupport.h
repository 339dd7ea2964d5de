// A TCP port on 127.0.0.1 for a test's server: one that was free a moment ago (the system's fixed
// ports may be taken by a test running beside this one), or one outside the system's range of
// outgoing ports for a test that needs it free over several steps.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace kelptest {

// The port, or -1 when the system gave none.
inline long FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    long port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A port below the system's range for outgoing connections that no socket holds now, or -1. Like
// the logger's fixed ports, the system never hands it out by itself, so it stays free for a test
// that checks it over several steps while other tests open connections (a free port of that range
// may become any connection's local port a moment later).
inline long UnassignedTcpPort() {
    long low = 32768;
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        long first = 0;
        if (range >> first && first > 2048) low = first;
    }
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<long> ports(low / 2, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const long port = ports(pick);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (free) return port;
    }
    return -1;
}

}  // namespace kelptest
