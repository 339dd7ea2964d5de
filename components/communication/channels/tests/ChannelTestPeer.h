// The PC program's side of the frame protocol, written here from the byte layout alone (its own
// CRC, hex, Base64 and framing; zlib for compressed payloads), so that the tests never check the
// channel's encoder against itself. Also a loopback channel whose writes the test reads.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "components/communication/channels/ChannelBase.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

namespace channel_peer {

// CRC-16, reflected polynomial 0x8408, initial 0xFFFF, no final XOR; a byte at a time from a
// table made bit by bit (benchmarks check frames of 350 KB).
inline unsigned Crc(const char* bytes, size_t length) {
    static const std::array<unsigned, 256> table = [] {
        std::array<unsigned, 256> t{};
        for (unsigned b = 0; b < 256; ++b) {
            unsigned crc = b;
            for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
            t[b] = crc;
        }
        return t;
    }();
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF];
    return crc & 0xFFFF;
}

inline unsigned Crc(const std::string& bytes) { return Crc(bytes.data(), bytes.size()); }

inline std::string Hex(unsigned value, int digits) {
    static const char d[] = "0123456789ABCDEF";
    std::string s(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) s[static_cast<size_t>(i)] = d[value & 0xF];
    return s;
}

// The text between the marks: header, payload, CRC.
inline std::string Content(unsigned number, char type, const std::string& payload) {
    std::string message = Hex(number, 4) + type + Hex(static_cast<unsigned>(payload.size()), 5) + payload;
    return message + Hex(Crc(message), 4);
}

inline std::string Frame(unsigned number, char type, const std::string& payload) {
    return "{{++!!" + Content(number, type, payload) + "!!--}}";
}

inline std::string Base64(const std::string& bytes) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

inline std::string Unbase64(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        int x;
        if (c >= 'A' && c <= 'Z') x = c - 'A';
        else if (c >= 'a' && c <= 'z') x = c - 'a' + 26;
        else if (c >= '0' && c <= '9') x = c - '0' + 52;
        else if (c == '+') x = 62;
        else if (c == '/') x = 63;
        else break;
        v = (v << 6) | static_cast<unsigned>(x);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

inline std::string Deflate(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), 9) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

inline std::string Inflate(const std::string& bytes, size_t length) {
    std::string out(length, '\0');
    uLongf size = static_cast<uLongf>(length);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                   static_cast<uLong>(bytes.size())) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

// A compressed payload of a whole frame; statedLength < 0: the frame's true length.
inline std::string CompressedPayload(const std::string& innerFrame, long statedLength = -1) {
    const unsigned stated = static_cast<unsigned>(statedLength < 0 ? static_cast<long>(innerFrame.size()) : statedLength);
    return "1" + Hex(stated, 6) + Base64(Deflate(innerFrame));
}

// One frame decoded by the PC: number, type, payload; ok when marks, length and CRC were right.
struct Decoded {
    bool ok = false;
    unsigned number = 0;
    char type = 0;
    std::string payload;
};

// Decodes the frame at the start of text (after CR LF of earlier frames); consumed gets its length
// with the CR LF after it.
inline Decoded Decode(const std::string& text, size_t* consumed = nullptr) {
    Decoded d;
    const size_t start = text.find("{{++!!");
    const size_t end = text.find("!!--}}", start == std::string::npos ? 0 : start);
    if (start == std::string::npos || end == std::string::npos || end < start + 6 + 14) return d;
    // The message is the text between the marks without its 4 CRC digits.
    const char* message = text.data() + start + 6;
    const size_t messageLength = end - start - 6 - 4;
    d.number = static_cast<unsigned>(std::stoul(std::string(message, 4), nullptr, 16));
    d.type = message[4];
    d.payload.assign(message + 10, messageLength - 10);
    d.ok = text.compare(end - 4, 4, Hex(Crc(message, messageLength), 4)) == 0 &&
           Hex(static_cast<unsigned>(d.payload.size()), 5) == std::string(message + 5, 5);
    if (consumed != nullptr) *consumed = end + 6 + (text.compare(end + 6, 2, "\r\n") == 0 ? 2 : 0);
    return d;
}

// Decodes a frame and, when it is compressed, the frame inside it.
inline Decoded DecodeUnpacked(const std::string& text) {
    Decoded outer = Decode(text);
    if (!outer.ok || outer.type != '2') return outer;
    const size_t length = std::stoul(outer.payload.substr(1, 6), nullptr, 16);
    return Decode(Inflate(Unbase64(outer.payload.substr(7)), length));
}

// A channel whose writes the test reads; Open and Close only change the state.
class LoopbackChannel : public CChannelBase {
public:
    explicit LoopbackChannel(const CString& name = "Loopback") : CChannelBase(name) { SetOpen(TRUE); }
    ~LoopbackChannel() override { StopIdleWatch(); }

    long Write(const BYTE* bytes, long length) override {
        std::lock_guard<std::mutex> g(m_Lock);
        if (m_bKeepOnlyLast) m_Written.clear();
        m_Written.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        return m_lShortBy > 0 ? length - m_lShortBy : length;
    }
    BOOL Open() override {
        SetOpen(TRUE);
        return TRUE;
    }
    BOOL Close() override {
        SetOpen(FALSE);
        return TRUE;
    }
    BOOL SettingsChanged() override { return FALSE; }
    BOOL IsReady() override { return IsOpen(); }

    std::string Take() {
        std::lock_guard<std::mutex> g(m_Lock);
        std::string s;
        s.swap(m_Written);
        return s;
    }
    void KeepOnlyLast(bool keep) { m_bKeepOnlyLast = keep; }
    void WriteShortBy(long bytes) { m_lShortBy = bytes; }
    void Feed(const std::string& bytes) { OnReceiveBytes(bytes.data(), bytes.size()); }

private:
    std::mutex m_Lock;
    std::string m_Written;
    bool m_bKeepOnlyLast = false;
    long m_lShortBy = 0;
};

// The channel's events, made here as the engine makes them.
class ChannelEvents {
public:
    ChannelEvents() {
        for (HANDLE& h : m_Events) h = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        m_ComStatus = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    }
    ~ChannelEvents() {
        for (HANDLE h : m_Events) CloseHandle(h);
        CloseHandle(m_ComStatus);
    }
    ChannelEvents(const ChannelEvents&) = delete;
    ChannelEvents& operator=(const ChannelEvents&) = delete;
    void Attach(CChannelBase& channel) { channel.SetChannelEvents(m_Events, m_ComStatus); }
    // TRUE when the slot's event was set (and resets it).
    bool Fired(int slot) { return WaitForSingleObject(m_Events[slot], 0) == WAIT_OBJECT_0; }
    bool WaitFor(int slot, DWORD ms = 15000) { return WaitForSingleObject(m_Events[slot], ms) == WAIT_OBJECT_0; }

private:
    HANDLE m_Events[kChannelEventCount];
    HANDLE m_ComStatus;
};

// The lines of a log in "SD Card\Logs\CommunicationManager".
inline std::string ReadLog(const std::string& name) {
    std::ifstream f(platform::DevicePathToHost(CString(("\\SD Card\\Logs\\CommunicationManager\\" + name).c_str())),
                    std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The codes of the "OnFrameError(%d)" lines of a log text, in order.
inline std::vector<int> FrameErrors(const std::string& log) {
    std::vector<int> codes;
    for (size_t at = log.find("OnFrameError("); at != std::string::npos; at = log.find("OnFrameError(", at + 1)) {
        codes.push_back(std::atoi(log.c_str() + at + 13));
    }
    return codes;
}

}  // namespace channel_peer
