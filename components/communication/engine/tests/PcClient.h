// The PC program's end of a LAN connection to the communication server, on the frame protocol
// written from its byte layout (channel_peer): connects to 127.0.0.1, sends raw bytes and reads the
// server's frames one at a time, compressed ones unpacked; the programs to register, the LAN
// server's port and the instrument block of a board whose LAN chip is on. Shared by linkhubd's
// test and the communication server's benchmarks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "components/communication/channels/tests/ChannelTestPeer.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace pc_client {

// linkhubd and the layout manager's host, as the tests register them.
inline constexpr const char* kLinkHubLibrary = "\\Windows\\linkhub.dll";
inline constexpr const char* kLinkHubHost = "\\Windows\\linkhubd.exe";
inline constexpr const char* kLayoutLibrary = "\\Windows\\rigmap.dll";
inline constexpr const char* kLayoutHost = "\\Windows\\rigmapd.exe";
// The LAN server's port while the settings node is not there.
inline constexpr long kLanPort = 61234;

class PcClient {
public:
    explicit PcClient(long port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = kelptest::WaitUntil([&] {
            if (m_socket < 0) m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            ::close(m_socket);
            m_socket = -1;
            return false;
        });
    }
    ~PcClient() {
        if (m_socket >= 0) ::close(m_socket);
    }
    PcClient(const PcClient&) = delete;
    PcClient& operator=(const PcClient&) = delete;

    bool connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next `count` bytes as they come, unframed; false when they did not come within 30 s.
    bool Receive(size_t count, std::string& bytes) {
        while (m_buffer.size() < count) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            char chunk[65536];
            const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
        bytes.assign(m_buffer, 0, count);
        m_buffer.erase(0, count);
        return true;
    }
    // The next frame, compressed ones unpacked; not ok when none came within `waitMs` (Why() says
    // what came instead).
    channel_peer::Decoded Next(int waitMs = 30000) {
        size_t end = m_buffer.find("!!--}}");
        while (end == std::string::npos) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return Failed("nothing within the wait");
            char chunk[65536];
            const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n == 0) return Failed("the server closed the connection");
            if (n < 0) return Failed(std::string("receive failed: ") + std::strerror(errno));
            // Only the new bytes (and a mark split across reads) need searching.
            const size_t from = m_buffer.size() < 5 ? 0 : m_buffer.size() - 5;
            m_buffer.append(chunk, static_cast<size_t>(n));
            end = m_buffer.find("!!--}}", from);
        }
        // The frame up to its end mark, and the CR LF after it.
        const size_t consumed = end + 6 + (m_buffer.compare(end + 6, 2, "\r\n") == 0 ? 2 : 0);
        const std::string frame = m_buffer.substr(0, end + 6);
        m_buffer.erase(0, consumed);
        channel_peer::Decoded decoded = channel_peer::DecodeUnpacked(frame);
        if (!decoded.ok) return Failed("a frame that does not decode: " + frame.substr(0, 300));
        return decoded;
    }
    // The next frame whose payload holds `text` (others, such as notifications, are passed over).
    channel_peer::Decoded NextWith(const std::string& text, int waitMs = 30000) {
        for (int i = 0; i < 20; ++i) {
            channel_peer::Decoded d = Next(waitMs);
            if (!d.ok) return d;
            if (d.payload.find(text) != std::string::npos) return d;
        }
        return Failed("20 frames without \"" + text + "\"");
    }
    // Why the last Next or NextWith came back without a frame.
    const std::string& Why() const { return m_why; }

private:
    channel_peer::Decoded Failed(const std::string& why) {
        m_why = why;
        return {};
    }

    int m_socket = -1;
    bool m_connected = false;
    std::string m_buffer;
    std::string m_why;
};

// A text field of the block: UTF-16, little-endian.
inline void PutText(platform::simboard::Bytes& block, size_t offset, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) block[offset + 2 * i] = static_cast<BYTE>(text[i]);
}

// The instrument settings block of a board with the LAN chip on and the USB link as a virtual COM
// port.
inline platform::simboard::Bytes LanInstrumentBlock() {
    platform::simboard::Bytes block(512, 0);
    PutText(block, 0, "Kelp Logger");
    PutText(block, 64, "KLP4100");
    const DWORD serial = 1001;
    std::memcpy(block.data() + 128, &serial, 4);
    block[284] = 1;  // LAN chip enabled
    block[368] = 1;  // USB function: virtual COM port
    return block;
}

}  // namespace pc_client
