// A simulated H-2221 GOES transmitter for the tests: what a pseudo-terminal peer answers to each
// command line the logger writes (see ScriptedDevice in ModemTestSupport.h).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/SystemTime.h"

namespace h2221_peer {

// The transmitter's side of the dialogue, written from its command set: queries, name=value
// settings, the three reports with the model's line counts, the timed buffer. Its self-timed
// windows come every `intervalMs` of the given clock, the first one interval after the start; at
// a window an enabled transmitter with a valid date sends its timed buffer (and empties it),
// unless the test made that transmission fail.
class H2221Peer {
public:
    using Clock = std::function<CSystemTime()>;
    H2221Peer(std::string model, Clock clock, LONGLONG intervalMs = 600000)
        : m_model(std::move(model)), m_clock(std::move(clock)), m_intervalMs(intervalMs) {
        // The member m_clock is called, as the parameter has been moved from by now. The interval
        // must be above 0, or the loop in Roll would not end.
        m_nextWindow = m_clock().Plus(intervalMs);
    }

    std::string operator()(const std::string& c) {
        std::lock_guard<std::mutex> g(lock);
        // Passed windows are settled before the command is looked at, so they see the state the
        // previous commands left: a "ClearTimedBuffer" arriving after a window cannot undo that
        // window's transmission. This happens for a silent peer too.
        Roll();
        if (silent) return "";
        // A reply given by the test replaces the whole handling of the command, so the peer's
        // state does not change; "MakeTimeSync" answered from here leaves the date unset.
        auto odd = replies.find(c);
        if (odd != replies.end()) return odd->second;
        if (c.empty()) return wakeReply;
        if (c == "Transmitter") return std::string(enabled ? "ENABLED" : "DISABLED") + "\r\n";
        if (c == "Transmitter=ENABLED" || c == "Transmitter=DISABLED") {
            enabled = c == "Transmitter=ENABLED";
            return "OK\r\n";
        }
        if (c == "Date") return date + "\r\n";
        if (c == "Time") return "12:00:00.00\r\n";
        if (c == "MakeTimeSync") {
            // A set date is what makes Sending() true for an enabled transmitter, so buffers go
            // out from the next window on.
            date = "03/01/2026";
            return "Sync In Progress\r\n";
        }
        if (c == "ClearTimedBuffer") {
            buffer.clear();
            return "OK\r\n";
        }
        if (c.rfind("TimedData=", 0) == 0) {
            // The transmitter reads "\\" as one backslash.
            buffer.clear();
            const std::string data = c.substr(10);
            for (size_t i = 0; i < data.size(); ++i) {
                buffer += data[i];
                // The second backslash of a pair is skipped: three in a row give two, and a single
                // one stays as it is.
                if (data[i] == '\\' && i + 1 < data.size() && data[i + 1] == '\\') ++i;
            }
            delivered.push_back(buffer);
            return "OK\r\n";
        }
        if (c == "TimedData") return buffer + "\r\n";
        if (c == "ReadStatus") return Report(StatusLines());
        if (c == "ReadLastTxStatus") return Report(LastTxLines());
        if (c == "ReadGPS") return Report(GpsLines());
        // This catches the remaining settings, so it must stay behind the commands with "=" that
        // have an effect of their own.
        if (c.find('=') != std::string::npos) {
            settings.push_back(c);
            return "OK\r\n";
        }
        return "ERR Unknown command\r\n";
    }

    // The report builders take no lock: operator() calls them with the mutex held, and a
    // std::mutex must not be locked twice by one thread.
    std::vector<std::string> StatusLines() {
        std::vector<std::string> lines = {"Status:",
                                          "Time to Next Self-Timed Tx=" + TimeToNext(),
                                          "Timed Buffer Chars=" + std::to_string(buffer.size() + bufferCountOffset),
                                          "Timed Buffer Mode=CLEAR",
                                          "Random Buffer Chars=0",
                                          "Random Tx Count=0",
                                          "Successful Transmissions Since Powerup=" + std::to_string(successes),
                                          "Failed Transmissions Since Powerup=" + std::to_string(failures)};
        while (lines.size() < (m_model == "2.2" ? 17u : 16u)) lines.push_back("Spare " + std::to_string(lines.size()) + "=0");
        // The edit comes after the filling, so a test can also shorten the report or add lines to
        // it.
        if (statusEdit) statusEdit(lines);
        return lines;
    }
    std::vector<std::string> LastTxLines() {
        // The status stays empty until Roll has handled a first transmission, sent or failed;
        // until then the report is this one line instead of 13, or 14 for model "2.2".
        if (lastTxStatus.empty()) return {"No transmissions since power-up"};
        std::vector<std::string> lines = {"Last Transmission:",
                                          "Time of last transmission=" + lastTxTime,
                                          "Tx Type=Timed",
                                          "Tx Status=" + lastTxStatus,
                                          "Tx Chars=" + std::to_string(lastTxChars),
                                          "Forward Power=10.5",
                                          "Reverse Power=0.2",
                                          "VSWR=1.1",
                                          "Temperature=21.0",
                                          "Battery Voltage (during last Tx)=12.4",
                                          "Spare 10=0",
                                          "Spare 11=0",
                                          "Spare 12=0"};
        if (m_model == "2.2") lines.push_back("Spare 13=0");
        return lines;
    }
    std::vector<std::string> GpsLines() {
        std::vector<std::string> lines = {"GPS:", "GPS STATE=" + gpsState, "Latitude (DMS)=" + latitude,
                                          "Longitude (DMS)=-122 40'12.0\"", "Altitude=12.5"};
        while (lines.size() < (m_model == "1" ? 10u : 11u)) lines.push_back("Spare " + std::to_string(lines.size()) + "=0");
        return lines;
    }

    std::mutex lock;
    bool silent = false;
    std::string wakeReply = "OK\r\n";
    std::map<std::string, std::string> replies;  // odd answers the test gives a command
    std::function<void(std::vector<std::string>&)> statusEdit;
    bool enabled = true;
    std::string date = "00/00/0000";
    std::string gpsState = "Online";
    std::string latitude = "45 30'36.0\"N";
    std::string buffer;
    int bufferCountOffset = 0;
    bool failNextTransmission = false;
    int successes = 0, failures = 0;
    std::string lastTxStatus, lastTxTime;
    size_t lastTxChars = 0;
    std::vector<std::string> settings;  // the name=value commands of the configuration, in order
    std::vector<std::string> sent;      // the buffers that went out
    // A text replaced or cleared before its window appears here but not in sent.
    std::vector<std::string> delivered; // every text put into the buffer

private:
    static std::string Report(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\r\n";
        return text;
    }
    // The date the peer starts with counts as not set, so nothing goes out before a time sync or a
    // date given by the test.
    bool Sending() const { return enabled && date != "00/00/0000"; }
    std::string TimeToNext() {
        if (!Sending()) return "none";
        // Part seconds are cut off: 598500 ms before the window gives 598 and "00:09:58".
        const LONGLONG s = m_nextWindow.DiffMs(m_clock()) / 1000;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60),
                      static_cast<int>(s % 60));
        return text;
    }
    // The windows that passed on the clock.
    void Roll() {
        // One call may settle several windows. If the clock jumps by two intervals with a failure
        // ordered, the first window fails and keeps the buffer, and the second sends it: one
        // failure, one success, and the last status is "OK".
        while (m_clock().DiffMs(m_nextWindow) >= 0) {
            if (Sending() && !buffer.empty()) {
                // The window's own time is reported, not the later moment at which a command made
                // the peer notice it.
                lastTxTime = m_nextWindow.FormatISO8601(FALSE).str();
                lastTxChars = buffer.size();
                if (failNextTransmission) {
                    failNextTransmission = false;
                    lastTxStatus = "error";
                    ++failures;
                } else {
                    lastTxStatus = "OK";
                    ++successes;
                    sent.push_back(buffer);
                    buffer.clear();
                }
            }
            // The step starts from the window and not from the clock, so the windows keep their
            // spacing however late the next command comes.
            m_nextWindow.AddMs(m_intervalMs);
        }
    }

    std::string m_model;
    Clock m_clock;
    LONGLONG m_intervalMs;
    CSystemTime m_nextWindow;
};

}  // namespace h2221_peer
