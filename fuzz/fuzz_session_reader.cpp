// Arbitrary bytes as a session data file on the card: the reader opens it, hands out its sections
// and looks records up by number, as the data-transfer handler does. The bytes are stored twice:
// as they are, and with every CRC text made to match (the header's and each record's that a sync
// sequence and a length within the file mark), so that mutations reach past the CRC checks into
// the searches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Crc16.h"
#include "components/communication/handlers/SessionReader.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

const BYTE kSync[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

uint32_t GetUint(const std::vector<BYTE>& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Writes the CRC text of bytes [at, at + length - 4) into their last four bytes.
void MakeCrcMatch(std::vector<BYTE>& bytes, size_t at, size_t length) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X",
                  static_cast<unsigned>(Crc16(bytes.data() + at, static_cast<int>(length - 4), 0xFFFF)));
    std::memcpy(bytes.data() + at + length - 4, text, 4);
}

void RepairCrcTexts(std::vector<BYTE>& bytes) {
    if (bytes.size() >= 32) {
        const uint32_t header = GetUint(bytes, 28);
        if (header >= 488 && header <= bytes.size()) MakeCrcMatch(bytes, 0, header);
    }
    for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, kSync, sizeof(kSync)) != 0) continue;
        const uint32_t length = GetUint(bytes, at + 8);
        if (length >= 46 && length <= bytes.size() - at) MakeCrcMatch(bytes, at, length);
    }
}

// A device folder of the run's own (removed when the program ends) with the session folder "S".
const std::string& SessionFolder() {
    static const platform::ScopedDeviceFolder device("kelp-fuzz-reader");
    static const std::string session = [] {
        std::error_code ec;
        const std::string folder = device.path() + "/SD Card/Data/S";
        std::filesystem::create_directories(folder, ec);
        return ec ? std::string() : folder;
    }();
    return session;
}

void ReadLikeTheHandler(const std::vector<BYTE>& bytes) {
    {
        std::ofstream out(SessionFolder() + "/Data000.bin", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    CSessionIndex index(CString("SD Card\\Data"), CString("S"));
    if (!index.Load({CString("SD Card\\Data\\S\\Data000.bin")}, FALSE)) return;
    CString text;
    index.GetXmlDefinition(text);
    index.GetLookupTable(text);
    const LONG first = index.GetFirstRecordNumber();
    const LONG last = index.GetLastRecordNumber();
    CSystemTime time;
    // In a file whose numbers grow from its first record to its last, both are always served.
    if (first <= last && (!index.GetRecord(first, time, text) || !index.GetRecord(last, time, text))) __builtin_trap();
    const LONGLONG middle = (static_cast<LONGLONG>(first) + last) / 2;
    for (LONGLONG n = middle - 2; n <= middle + 2; ++n) index.GetRecord(static_cast<LONG>(n), time, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (SessionFolder().empty()) return 0;
    std::vector<BYTE> bytes(data, data + size);
    ReadLikeTheHandler(bytes);
    RepairCrcTexts(bytes);
    ReadLikeTheHandler(bytes);
    return 0;
}
