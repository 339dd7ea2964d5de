// The session the reader's benchmarks read: 10,000 records of 20 sensors with 10 parameters (one
// 1,246-byte record each), written by the independent writer of the file layout, and the read of
// every record by number as the data-transfer handler's range command does (as Base64).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "components/communication/handlers/SessionReader.h"

namespace session_bench {

constexpr int kRecords = 10000;
constexpr int kValuesPerRecord = 20 * 10;

// Writes the session "S" into the data root of the device folder; FALSE when the writer failed.
inline bool WriteSession(const std::string& deviceFolder) {
    const std::string session = deviceFolder + "/SD Card/Data/S";
    std::filesystem::create_directories(session);
    const std::string command = std::string("/usr/bin/python3 '") + KELP_SESSION_WRITER + "' '" + session +
                                "/Data000.bin' '{\"series\":{\"count\":" + std::to_string(kRecords) +
                                ",\"values\":" + std::to_string(kValuesPerRecord) + "}}' > /dev/null";
    return std::system(command.c_str()) == 0;
}

// Reads records 1 to kRecords of the loaded index; bytes grows by their Base64 length. FALSE when
// one was not found.
inline bool ReadEveryRecord(CSessionIndex& index, size_t& bytes) {
    CSystemTime time;
    CString base64;
    for (LONG n = 1; n <= kRecords; ++n) {
        if (!index.GetRecord(n, time, base64)) return false;
        bytes += static_cast<size_t>(base64.GetLength());
    }
    return true;
}

}  // namespace session_bench
