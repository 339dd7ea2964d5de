// An LM7140 logger module for tests, on the far end of a pseudo-terminal. It follows the module's
// power (the board microcontroller's port power of COM3) and the RTS attention line (the simulated
// board's serial lines), reads the commands the logger sends, and answers with the response words
// and the data block. Each answer can be made late, wrong (another text) or left out, for a number
// of times or always; the data block can be sent in small chunks.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SystemTime.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace pulsetest {

class LM7140Simulator {
public:
    // The module's answers, in the order of a session.
    enum class Step {
        Attention,     // first RTS rise after power-on: "Command" (factory default) or "KelpStreamMode(0)"
        SgMode,        // "setsgmode": "OK"
        SgAttention,   // RTS rise after setsgmode: "KelpStreamMode(0)"
        InitStarted,   // "InitSession N": "InitStarted(N)"
        InitDone,      // "InitDone(N)"
        InitReady,     // "KelpStreamMode(1)"
        LowPower,      // RTS fall: "KelpStreamMode(2)"
        MeasureAck,    // RTS rise in low power: "KelpStreamMode(3)"
        Measuring,     // RTS fall: "KelpStreamMode(4)"
        DataBlock,     // RTS rise while measuring: the data block
        DataDone,      // "KelpStreamMode(1)" after the block
    };
    struct Fault {
        enum Kind { Late, Wrong, Silent } kind = Late;
        int delayMs = 0;
        std::string text;
        int times = -1;  // -1: always
    };

    LM7140Simulator(kelptest::PseudoTerminalPeer& peer, unsigned powerChannel = 2, unsigned port = 3)
        : m_peer(peer), m_powerChannel(powerChannel), m_port(port) {}
    ~LM7140Simulator() { Stop(); }

    void Start() {
        m_running = true;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }

    void SetFactoryDefault(bool on) { m_factoryDefault = on; }
    // The data lines of the next blocks (index 0 battery, 1 reference, then the channels).
    void SetDataLines(const std::vector<std::string>& lines) {
        std::lock_guard<std::mutex> g(m_lock);
        m_dataLines = lines;
    }
    // The block goes out in pieces of this many bytes (0: at once).
    void SetChunkSize(size_t bytes) { m_chunk = bytes; }
    // "Debug(7)" before every answer (the logger ignores it).
    void SetDebugNoise(bool on) { m_debugNoise = on; }
    void SetFault(Step step, const Fault& fault) {
        std::lock_guard<std::mutex> g(m_lock);
        m_faults[step] = fault;
    }
    void ClearFault(Step step) {
        std::lock_guard<std::mutex> g(m_lock);
        m_faults.erase(step);
    }

    // The device time the last measurement was acknowledged (before "KelpStreamMode(3)" went out)
    // and the time its data was asked for: the logger marks the measurement's start between them.
    CSystemTime MeasureAcknowledged() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_measureAcknowledged;
    }
    CSystemTime DataAskedFor() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_dataAskedFor;
    }
    int InitSessions() const { return m_initSessions; }
    int Blocks() const { return m_blocks; }
    int PowerOns() const { return m_powerOns; }
    std::string Received() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_received;
    }

private:
    enum class Phase { Off, Fresh, WaitSgMode, WaitSgAttention, WaitInitSession, WaitLowPowerFall, Idle,
                       WaitMeasureFall, Measuring };

    bool Powered() const {
        const DWORD state = platform::simboard::GetPortPower(m_powerChannel).state;
        return state == platform::simboard::kPortOn || state == platform::simboard::kPortPending;
    }
    bool Rts() const { return (platform::simboard::GetSerialLines(m_port) & platform::simboard::kLineRts) != 0; }

    // Sends the answer of a step, or what its fault says. False when the answer was left out.
    bool Answer(Step step, const std::string& text) {
        Fault fault;
        bool faulty = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            auto it = m_faults.find(step);
            if (it != m_faults.end() && it->second.times != 0) {
                fault = it->second;
                faulty = true;
                if (it->second.times > 0) --it->second.times;
            }
        }
        std::string out = text;
        if (faulty) {
            if (fault.kind == Fault::Silent) return false;
            if (fault.kind == Fault::Late) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
            if (fault.kind == Fault::Wrong) out = fault.text;
        }
        if (m_debugNoise) out = "Debug(7)" + out;
        SendChunked(out, step == Step::DataBlock ? m_chunk.load() : 0);
        return true;
    }

    void SendChunked(const std::string& text, size_t chunk) {
        if (chunk == 0) {
            m_peer.Send(text);
            return;
        }
        for (size_t at = 0; at < text.size(); at += chunk) {
            m_peer.Send(text.substr(at, chunk));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

    std::string Block() {
        std::lock_guard<std::mutex> g(m_lock);
        std::string text = "Data Start\r\n";
        for (const std::string& line : m_dataLines) text += line + "\r\n";
        return text + "Data End\r\n";
    }

    // The next command ended by CR (an LF after it is dropped); empty while none is complete.
    std::string TakeCommand() {
        const size_t cr = m_input.find('\r');
        if (cr == std::string::npos) return std::string();
        std::string command = m_input.substr(0, cr);
        size_t next = cr + 1;
        if (next < m_input.size() && m_input[next] == '\n') ++next;
        m_input.erase(0, next);
        // The LF of a CR LF may arrive after the CR was taken: it does not belong to the next command.
        while (!command.empty() && command[0] == '\n') command.erase(0, 1);
        return command;
    }

    void ReadInput() {
        for (;;) {
            pollfd p{m_peer.master(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            char buffer[256];
            const ssize_t n = ::read(m_peer.master(), buffer, sizeof buffer);
            if (n <= 0) return;
            m_input.append(buffer, static_cast<size_t>(n));
            std::lock_guard<std::mutex> g(m_lock);
            m_received.append(buffer, static_cast<size_t>(n));
        }
    }

    void Run() {
        Phase phase = Phase::Off;
        bool lastRts = false;
        while (m_running) {
            ReadInput();
            const bool powered = Powered();
            const bool rts = Rts();
            const bool rise = rts && !lastRts;
            const bool fall = !rts && lastRts;
            lastRts = rts;
            if (!powered) {
                phase = Phase::Off;
                m_input.clear();
            } else if (phase == Phase::Off) {
                phase = Phase::Fresh;
                ++m_powerOns;
                m_input.clear();
            } else {
                std::string command = TakeCommand();
                switch (phase) {
                    case Phase::Fresh:
                        if (rise && Answer(Step::Attention, m_factoryDefault ? "Command" : "KelpStreamMode(0)"))
                            phase = m_factoryDefault ? Phase::WaitSgMode : Phase::WaitInitSession;
                        break;
                    case Phase::WaitSgMode:
                        if (command == "setsgmode" && Answer(Step::SgMode, "OK")) phase = Phase::WaitSgAttention;
                        break;
                    case Phase::WaitSgAttention:
                        if (rise && Answer(Step::SgAttention, "KelpStreamMode(0)")) phase = Phase::WaitInitSession;
                        break;
                    case Phase::WaitInitSession:
                        if (command.rfind("InitSession ", 0) == 0) {
                            ++m_initSessions;
                            const std::string n = command.substr(12);
                            if (Answer(Step::InitStarted, "InitStarted(" + n + ")") &&
                                Answer(Step::InitDone, "InitDone(" + n + ")") &&
                                Answer(Step::InitReady, "KelpStreamMode(1)"))
                                phase = Phase::WaitLowPowerFall;
                        }
                        break;
                    case Phase::WaitLowPowerFall:
                        if (fall && Answer(Step::LowPower, "KelpStreamMode(2)")) phase = Phase::Idle;
                        break;
                    case Phase::Idle:
                        if (rise) Stamp(m_measureAcknowledged);
                        if (rise && Answer(Step::MeasureAck, "KelpStreamMode(3)")) phase = Phase::WaitMeasureFall;
                        break;
                    case Phase::WaitMeasureFall:
                        if (fall && Answer(Step::Measuring, "KelpStreamMode(4)")) phase = Phase::Measuring;
                        break;
                    case Phase::Measuring:
                        if (rise) {
                            Stamp(m_dataAskedFor);
                            ++m_blocks;
                            if (Answer(Step::DataBlock, Block()) && Answer(Step::DataDone, "KelpStreamMode(1)"))
                                phase = Phase::WaitLowPowerFall;
                        }
                        break;
                    default: break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void Stamp(CSystemTime& at) {
        std::lock_guard<std::mutex> g(m_lock);
        at = CSystemTime::GetCurrentTime();
    }

    kelptest::PseudoTerminalPeer& m_peer;
    unsigned m_powerChannel;
    unsigned m_port;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_factoryDefault{false};
    std::atomic<bool> m_debugNoise{false};
    std::atomic<size_t> m_chunk{0};
    std::atomic<int> m_initSessions{0};
    std::atomic<int> m_blocks{0};
    std::atomic<int> m_powerOns{0};
    std::mutex m_lock;
    std::map<Step, Fault> m_faults;
    CSystemTime m_measureAcknowledged, m_dataAskedFor;
    std::vector<std::string> m_dataLines{"0512", "0500", "0100", "0733"};
    std::string m_input;
    std::string m_received;
};

}  // namespace pulsetest
