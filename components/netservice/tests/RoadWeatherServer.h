// A road-weather server for the tests, written from the line protocol: a TCP server on 127.0.0.1
// that takes one logger connection at a time, collects the logger's lines (TAB fields, CR LF),
// sends commands, and, when asked to, acknowledges every record line ("DRCL01") with "DRCL", the
// record's date and its minute.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace netservice_support {

inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

class RoadWeatherServer {
public:
    struct Line {
        std::string text;  // without CR LF
        std::chrono::steady_clock::time_point at;
        int connection;
    };

    // Listens on a free port below the ephemeral range (a client reconnecting to a port of that
    // range while nothing listens may connect to itself), or on the given one.
    explicit RoadWeatherServer(int port = 0) {
        if (port != 0) {
            Listen(port);
            return;
        }
        const int start = 20000 + static_cast<int>(::getpid() % 1000) * 10;
        for (int candidate = start; candidate < 32000 && m_listen < 0; candidate += 7) Listen(candidate);
    }
    ~RoadWeatherServer() { Shutdown(); }

    int Port() const { return m_port; }
    void SetAutoAcknowledge(bool on) { m_autoAck = on; }
    // Off: lines are counted, not kept (a long run measures the logger, not this server).
    void SetKeepLines(bool on) { m_keep = on; }
    size_t RecordLineCount() const { return m_records.load(); }
    // The last record line received (kept whether lines are kept or not).
    std::string LastRecordLine() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lastRecord;
    }

    // Stops listening and drops the connection (the server goes away).
    void Shutdown() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        // No new connection is taken before the current one goes.
        if (m_listen >= 0) ::close(m_listen);
        m_listen = -1;
        CloseClient();
    }
    // Listens again on the same port.
    void Restart() {
        Shutdown();
        m_stop = false;
        Listen(m_port);
    }
    // Closes the current connection (the logger reconnects).
    void DropConnection() {
        std::lock_guard<std::mutex> g(m_sendLock);
        if (m_client >= 0) ::shutdown(m_client, SHUT_RDWR);
    }

    bool Send(const std::string& bytes) {
        std::lock_guard<std::mutex> g(m_sendLock);
        if (m_client < 0) return false;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool SendLine(const std::string& line) { return Send(line + "\r\n"); }

    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    size_t LineCount() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines.size();
    }
    int Connections() const { return m_connections.load(); }
    bool Connected() const { return m_connected.load(); }

    // Waits for a line starting with prefix at or after index `from`; its index, or -1.
    int WaitForLine(const std::string& prefix, size_t from = 0, int ms = 20000) {
        std::unique_lock<std::mutex> g(m_lock);
        int found = -1;
        m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (size_t i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].text.compare(0, prefix.size(), prefix) == 0) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits up to `ms` for the identification line ("DRCLID") of connection `connection` (counted
    // from 1) and completes the handshake ("REF10_NETT"); false when it did not come.
    bool CompleteHandshake(int connection, int ms = 30000) {
        std::unique_lock<std::mutex> g(m_lock);
        const bool identified = m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (const Line& line : m_lines)
                if (line.connection == connection && line.text.rfind("DRCLID\t", 0) == 0) return true;
            return false;
        });
        g.unlock();
        return identified && SendLine("REF10_NETT");
    }
    // The record lines received, in order.
    std::vector<std::string> RecordLines() {
        std::vector<std::string> records;
        for (const Line& line : Lines())
            if (line.text.rfind("DRCL01\t", 0) == 0) records.push_back(line.text);
        return records;
    }

private:
    void Listen(int port) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not inherited by the hosts
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 4) != 0) {
            ::close(m_listen);
            m_listen = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }

    void CloseClient() {
        std::lock_guard<std::mutex> g(m_sendLock);
        if (m_client >= 0) ::close(m_client);
        m_client = -1;
        m_connected = false;
    }

    void Run() {
        std::string buffer;
        while (!m_stop) {
            if (m_client < 0) {
                pollfd p = {m_listen, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                std::lock_guard<std::mutex> g(m_sendLock);
                m_client = client;
                buffer.clear();
                ++m_connections;
                m_connected = true;
                continue;
            }
            pollfd p = {m_client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(m_client, chunk, sizeof chunk, 0);
            if (n <= 0) {
                CloseClient();
                continue;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            for (size_t end = buffer.find("\r\n"); end != std::string::npos; end = buffer.find("\r\n")) {
                const std::string text = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (m_autoAck && text.rfind("DRCL01\t", 0) == 0) {
                    const std::vector<std::string> fields = Fields(text);
                    if (fields.size() > 5) SendLine("DRCL\t" + fields[4] + "\t" + fields[5]);
                }
                if (text.rfind("DRCL01\t", 0) == 0) {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_lastRecord = text;
                    ++m_records;
                }
                if (m_keep) {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_lines.push_back({text, std::chrono::steady_clock::now(), m_connections.load()});
                }
                m_changed.notify_all();
            }
        }
    }

    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_autoAck{false};
    std::atomic<bool> m_keep{true};
    std::atomic<size_t> m_records{0};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_connected{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::mutex m_sendLock;
    std::condition_variable m_changed;
    std::vector<Line> m_lines;
    std::string m_lastRecord;
};

}  // namespace netservice_support
