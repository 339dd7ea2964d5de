// A GTX transmitter of either version as the logger meets it on its serial line, for tests: the
// answers to every command line, from the transmitter's dialogue. The test feeds it the command
// lines it reads on a pseudo-terminal and writes the answers back.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace gtx_device {

// The transmitter: a prompt for a bare CR LF, an echo and "OK" for a setting, the 12-line "RST"
// block, the "LTS" block of its version, "name=value" for a query, a timed buffer that "TDT="
// fills and "CTB" empties. The test changes its state and can make a command fail, go silent or
// answer with a text of its own.
class GtxDevice {
public:
    explicit GtxDevice(bool version1) : m_version1(version1) {}

    std::string Answer(const std::string& command) {
        std::lock_guard<std::mutex> g(lock);
        auto special = replies.find(command);
        if (special != replies.end()) return special->second;
        if (silent) return "";
        if (command.empty()) return prompt;
        const std::string echo = command + "\r\n";
        if (command == "ETX" || command == "DTX") {
            enabled = command == "ETX";
            return echo + "OK\r\n";
        }
        if (command == "GPO=1" || command == "GPO=0") {
            gpsOn = command == "GPO=1";
            return echo + "OK\r\n";
        }
        if (command == "CTB") {
            buffer.clear();
            return echo + "OK\r\n";
        }
        if (command.rfind("TDT=", 0) == 0) {
            buffer = command.substr(4);
            return echo + "OK\r\n";
        }
        if (command == "RST") {
            return echo + "GTX Status\r\n----\r\nTransmitterState: " + std::string(enabled ? "Enabled" : "Disabled") +
                   "\r\nGPSState: " + (gpsOn ? "On" : "Off") + "\r\nTimeToNextTx: " + (enabled ? timeToNext : "N/A") +
                   "\r\nTimedBufferSize: " + std::to_string(bufferCountOverride >= 0 ? bufferCountOverride
                                                                                      : int(buffer.size())) +
                   "\r\nA\r\nB\r\nC\r\nD\r\nEND\r\n";
        }
        if (command == "LTS") {
            if (txType == "None") return echo + "TxType: None\r\n";
            if (m_version1)
                return echo + "TxType: Timed\r\nTxStat: " + txStat + "\r\nTxTime: 12:00:05\r\nFwdPwr: 6.1\r\n" +
                       "RevPwr: 0.2\r\nTxVSWR: 1.1\r\nTxVolts: 12.5\r\n";
            return echo + "TxType: Timed\r\nTxStat: " + txStat + "\r\nTxTime: 12:00:05\r\nTxDate: 03/01/2026\r\n" +
                   "TxFwdP: 4.9\r\nTxRefP: 0.1\r\nTxVSWR: 1.2\r\nTxVolt: 12.4\r\n";
        }
        if (command == "RGP") return echo + "GPS Position\r\nLat: 60.3912\r\nLng: 5.3221\r\nAlt: 12.5\r\n";
        if (command == "RGF?") return echo + "GPS Fix\r\n---\r\nLAT: 60.3912\r\nLNG: 5.3221\r\nALT: 12.5\r\n";
        if (command.size() > 1 && command.back() == '?') {
            const std::string name = command.substr(0, command.size() - 1);
            auto value = values.find(name);
            if (value == values.end()) return echo + "ERR\r\n";
            return echo + name + "=" + value->second + "\r\n";
        }
        return echo + "OK\r\n";  // a script line, "GCS", "CFS"
    }

    std::mutex lock;
    bool silent = false;
    std::string prompt = ">";
    bool enabled = true;
    bool gpsOn = false;
    std::string timeToNext = "00:10:00";
    std::string buffer;
    int bufferCountOverride = -1;
    std::string txType = "Timed";
    std::string txStat = "OK";
    std::map<std::string, std::string> values = {{"Date", "03/01/2026"}, {"Time", "12:00:00.50"},
                                                 {"DAT", "03/01/2026"},  {"TIM", "12:00:00.50"},
                                                 {"GPS", "On-Pos Fixes"}, {"GCS", "Not Active"}};
    std::map<std::string, std::string> replies;  // command -> the exact reply

private:
    bool m_version1;
};

}  // namespace gtx_device
