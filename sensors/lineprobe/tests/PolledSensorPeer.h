// A polled serial sensor on the far end of a pseudo-terminal, shared by the tests that run the real
// serial sensor service against it (the sensor manager's and the recording chain's): it answers
// each poll ("W" wake-up, then "?Q" CR LF, as DefaultSettings() configures the sensor) with the
// next of its scripted answers.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace serialtest {

class PolledSensor {
public:
    explicit PolledSensor(kelptest::PseudoTerminalPeer& peer) : m_peer(peer) {
        m_thread = std::thread([this] { Run(); });
    }
    ~PolledSensor() { Stop(); }
    PolledSensor(const PolledSensor&) = delete;
    PolledSensor& operator=(const PolledSensor&) = delete;

    void Stop() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }
    // The answers of the next polls, in order ("" answers nothing); polls beyond them are not answered.
    void Script(std::deque<std::string> answers) {
        std::lock_guard<std::mutex> g(m_lock);
        m_answers = std::move(answers);
    }
    int Polls() const { return m_polls.load(); }
    // When each poll arrived, on the device clock (ms since 1970), oldest first.
    std::vector<long long> PollTimes() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pollTimes;
    }

private:
    void Run() {
        std::string pending;
        while (m_running) {
            pending += m_peer.Receive(1, 20);
            const size_t poll = pending.find("W?Q\r\n");
            if (poll == std::string::npos) continue;
            pending.erase(0, poll + 5);
            std::string answer;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_pollTimes.push_back(platform::DeviceNowMs());
                if (!m_answers.empty()) {
                    answer = m_answers.front();
                    m_answers.pop_front();
                }
            }
            if (!answer.empty()) m_peer.Send(answer, 5000);
            ++m_polls;
        }
    }

    kelptest::PseudoTerminalPeer& m_peer;
    std::thread m_thread;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_polls{0};
    std::mutex m_lock;
    std::deque<std::string> m_answers;
    std::vector<long long> m_pollTimes;
};

}  // namespace serialtest
