// A lean PC program's end of the frame protocol for the transfer benchmarks, written here from the
// byte layout alone (independent of the logger's own encoder): a CRC-16 by eight tables (eight
// bytes a step), Base64 by whole 3- and 4-character groups into reserved buffers, frames built in
// place, and received frames checked and handed out as views into the receive buffer (compressed
// ones inflated once into a buffer kept between frames). So the PC side costs little beside the
// logger in a figure.
//
// A frame: "{{++!!", "%04X" number, one type digit, "%05X" payload length, the payload, "%04X" of
// the CRC-16 (reflected 0x8408, start 0xFFFF) of header and payload, "!!--}}". A compressed frame
// (type 2) carries "1", "%06X" of the inner frame's length and the Base64 of its zlib stream.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace lean_pc {

// CRC-16 tables: t[0] one byte a step; t[k] the effect of a byte followed by k zero bytes.
struct CrcTables {
    std::array<std::array<uint16_t, 256>, 8> t{};
    CrcTables() {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned crc = b;
            for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
            t[0][b] = static_cast<uint16_t>(crc);
        }
        for (int k = 1; k < 8; ++k)
            for (unsigned b = 0; b < 256; ++b)
                t[k][b] = static_cast<uint16_t>((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
    }
};

inline unsigned Crc(const char* data, size_t length) {
    static const CrcTables tables;
    const auto& t = tables.t;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    unsigned crc = 0xFFFF;
    for (; length >= 8; length -= 8, p += 8) {
        crc = t[7][(p[0] ^ crc) & 0xFF] ^ t[6][(p[1] ^ (crc >> 8)) & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; length > 0; --length, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return crc & 0xFFFF;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the Base64 text of the bytes to out.
inline void AppendBase64(const char* data, size_t length, std::string& out) {
    const size_t at = out.size();
    out.resize(at + (length + 2) / 3 * 4);
    char* d = out.data() + at;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 3 <= length; i += 3, d += 4) {
        const unsigned v = (static_cast<unsigned>(p[i]) << 16) | (static_cast<unsigned>(p[i + 1]) << 8) | p[i + 2];
        d[0] = kAlphabet[v >> 18];
        d[1] = kAlphabet[(v >> 12) & 63];
        d[2] = kAlphabet[(v >> 6) & 63];
        d[3] = kAlphabet[v & 63];
    }
    if (i < length) {
        const unsigned v = (static_cast<unsigned>(p[i]) << 16) | (i + 1 < length ? static_cast<unsigned>(p[i + 1]) << 8 : 0u);
        d[0] = kAlphabet[v >> 18];
        d[1] = kAlphabet[(v >> 12) & 63];
        d[2] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        d[3] = '=';
    }
}

// Decode tables: the 6-bit value of a character placed at each of the four positions of a group
// (0xFFFFFFFF for a character outside the alphabet).
struct DecodeTables {
    std::array<std::array<uint32_t, 256>, 4> at{};
    DecodeTables() {
        for (auto& table : at) table.fill(0xFFFFFFFFu);
        for (uint32_t i = 0; i < 64; ++i) {
            const unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
            at[0][c] = i << 18;
            at[1][c] = i << 12;
            at[2][c] = i << 6;
            at[3][c] = i;
        }
    }
};

// Appends the bytes of a Base64 text (padded to whole groups) to out; false for a character
// outside the alphabet or a text that is not whole groups.
inline bool AppendUnbase64(std::string_view text, std::string& out) {
    static const DecodeTables tables;
    const auto& t = tables.at;
    if (text.size() % 4 != 0) return false;
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    const size_t at = out.size();
    out.resize(at + text.size() / 4 * 3);
    unsigned char* d = reinterpret_cast<unsigned char*>(out.data() + at);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t groups = text.size() / 4 - (pad > 0 ? 1 : 0);
    uint32_t bad = 0;
    for (size_t g = 0; g < groups; ++g, s += 4, d += 3) {
        const uint32_t v = t[0][s[0]] | t[1][s[1]] | t[2][s[2]] | t[3][s[3]];
        bad |= v;
        d[0] = static_cast<unsigned char>(v >> 16);
        d[1] = static_cast<unsigned char>(v >> 8);
        d[2] = static_cast<unsigned char>(v);
    }
    if (bad & 0xFF000000u) return false;
    if (pad > 0) {
        const uint32_t v = t[0][s[0]] | t[1][s[1]] | (pad == 1 ? t[2][s[2]] : 0u);
        if (v & 0xFF000000u) return false;
        d[0] = static_cast<unsigned char>(v >> 16);
        if (pad == 1) d[1] = static_cast<unsigned char>(v >> 8);
    }
    out.resize(out.size() - pad);
    return true;
}

inline void AppendHex(unsigned value, int digits, std::string& out) {
    static const char d[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) out += d[(value >> (4 * i)) & 0xF];
}

// Appends the frame of a payload given in pieces (joined without a copy of their own).
inline void AppendFrame(unsigned number, char type, std::initializer_list<std::string_view> pieces, std::string& out) {
    size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    out.reserve(out.size() + length + 32);
    out += "{{++!!";
    const size_t message = out.size();
    AppendHex(number, 4, out);
    out += type;
    AppendHex(static_cast<unsigned>(length), 5, out);
    for (std::string_view piece : pieces) out.append(piece.data(), piece.size());
    AppendHex(Crc(out.data() + message, out.size() - message), 4, out);
    out += "!!--}}";
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool ReadHex(const char* text, int digits, size_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(text[i]);
        if (v < 0) return false;
        value = value * 16 + static_cast<size_t>(v);
    }
    return true;
}

// One received frame; the payload is valid until the next call of Next.
struct Frame {
    bool ok = false;
    unsigned number = 0;
    char type = 0;
    std::string_view payload;
};

// Checks the text between the marks (header, payload, CRC) and fills the frame.
inline bool ParseContent(std::string_view content, Frame& frame) {
    size_t number = 0, length = 0;
    if (content.size() < 14 || !ReadHex(content.data(), 4, number) || !ReadHex(content.data() + 5, 5, length) ||
        length != content.size() - 14)
        return false;
    size_t crc = 0;
    if (!ReadHex(content.data() + content.size() - 4, 4, crc) || crc != Crc(content.data(), content.size() - 4))
        return false;
    frame.number = static_cast<unsigned>(number);
    frame.type = content[4];
    frame.payload = content.substr(10, length);
    frame.ok = true;
    return true;
}

// The PC's LAN connection to 127.0.0.1: sends bytes, receives frames.
class Client {
public:
    explicit Client(long port) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_socket >= 0 && ::connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        m_buffer.reserve(1 << 21);
        m_packed.reserve(1 << 20);
        m_inner.reserve(1 << 21);
    }
    ~Client() {
        if (m_socket >= 0) ::close(m_socket);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_connected; }
    bool Send(std::string_view bytes) {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next frame, a compressed one unpacked; not ok when none came within waitMs or it was damaged.
    Frame Next(int waitMs = 30000) {
        // What the previous frame left in the buffer goes first.
        if (m_begin > 0) {
            m_buffer.erase(0, m_begin);
            m_begin = 0;
        }
        size_t end = m_buffer.find("!!--}}");
        while (end == std::string::npos) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return {};
            const size_t from = m_buffer.size() < 5 ? 0 : m_buffer.size() - 5;
            const ssize_t n = ::recv(m_socket, m_chunk.get(), kChunk, 0);
            if (n <= 0) return {};
            m_buffer.append(m_chunk.get(), static_cast<size_t>(n));
            end = m_buffer.find("!!--}}", from);
        }
        const size_t start = m_buffer.rfind("{{++!!", end);
        m_begin = end + 6 + (m_buffer.compare(end + 6, 2, "\r\n") == 0 ? 2 : 0);
        Frame frame;
        if (start == std::string::npos) return frame;
        const std::string_view content(m_buffer.data() + start + 6, end - start - 6);
        if (!ParseContent(content, frame) || frame.type != '2') return frame;
        // A compressed frame: the whole inner frame inflated into a buffer of its stated length.
        size_t stated = 0;
        frame.ok = false;
        if (frame.payload.size() < 8 || frame.payload[0] != '1' || !ReadHex(frame.payload.data() + 1, 6, stated) ||
            stated < 26)
            return frame;
        m_packed.clear();
        if (!AppendUnbase64(frame.payload.substr(7), m_packed)) return frame;
        m_inner.resize(stated);
        uLongf size = static_cast<uLongf>(stated);
        if (uncompress(reinterpret_cast<Bytef*>(m_inner.data()), &size, reinterpret_cast<const Bytef*>(m_packed.data()),
                       static_cast<uLong>(m_packed.size())) != Z_OK ||
            size != stated || m_inner.compare(0, 6, "{{++!!") != 0 || m_inner.compare(stated - 6, 6, "!!--}}") != 0)
            return frame;
        Frame inner;
        ParseContent(std::string_view(m_inner).substr(6, stated - 12), inner);
        return inner;
    }
    // The next frame whose payload holds `text` (notifications and the like passed over).
    Frame NextWith(std::string_view text, int waitMs = 30000) {
        for (int i = 0; i < 20; ++i) {
            const Frame frame = Next(waitMs);
            if (!frame.ok || frame.payload.find(text) != std::string_view::npos) return frame;
        }
        return {};
    }

private:
    static constexpr size_t kChunk = 1 << 18;
    int m_socket = -1;
    bool m_connected = false;
    std::string m_buffer;
    size_t m_begin = 0;
    std::unique_ptr<char[]> m_chunk{new char[kChunk]};
    std::string m_packed;
    std::string m_inner;
};

}  // namespace lean_pc
