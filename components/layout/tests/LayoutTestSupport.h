// What the layout manager's tests share: the error-log lines split into fields, the bytes of the
// layout files on the device, and small layouts to send.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/Crc16.h"
#include "platform/device/device.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace layout_test {

// The device paths of the three copies and of the old layout file.
struct CopyPaths {
    const char* folder;
    const char* layout;
    const char* crc;
};
inline const CopyPaths kCopies[] = {
    {"S-Flash", "S-Flash\\SystemLayout.xml", "S-Flash\\SystemLayout.crc"},
    {"S8F\\LayoutBackup", "S8F\\LayoutBackup\\SystemLayout.xml", "S8F\\LayoutBackup\\SystemLayout.crc"},
    {"SD Card\\Backups\\S8FBackup\\LayoutBackup", "SD Card\\Backups\\S8FBackup\\LayoutBackup\\SystemLayout.xml",
     "SD Card\\Backups\\S8FBackup\\LayoutBackup\\SystemLayout.crc"},
};
inline const char* const kOldLayoutFile = "S-Flash\\SystemLayout.txt";

using kelptest::LogLine;
using kelptest::LogLines;

// The lines whose text starts with the given text.
inline std::vector<LogLine> LinesStartingWith(const std::string& text) {
    std::vector<LogLine> found;
    for (const LogLine& l : LogLines())
        if (l.text.compare(0, text.size(), text) == 0) found.push_back(l);
    return found;
}

inline std::string HostPath(const char* devicePath) { return platform::DevicePathToHost(devicePath); }

inline bool FileExists(const char* devicePath) {
    std::error_code ec;
    return std::filesystem::is_regular_file(HostPath(devicePath), ec);
}

inline std::vector<BYTE> ReadBytes(const char* devicePath) {
    std::ifstream in(HostPath(devicePath), std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const char* devicePath, const std::vector<BYTE>& bytes) {
    std::ofstream out(HostPath(devicePath), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<BYTE> BytesOf(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// The 6-byte CRC record that belongs to the bytes: version 1, then the CRC-16, little-endian.
inline std::vector<BYTE> CrcRecordFor(const std::vector<BYTE>& bytes, DWORD version = 1) {
    const WORD crc = Crc16(bytes.data(), static_cast<int>(bytes.size()), 0xFFFF);
    return {BYTE(version), BYTE(version >> 8), BYTE(version >> 16), BYTE(version >> 24), BYTE(crc), BYTE(crc >> 8)};
}

// TRUE when the copy's CRC file is 6 bytes, version 1, and matches its layout file.
inline bool CopyIsConsistent(const CopyPaths& copy) {
    const std::vector<BYTE> layout = ReadBytes(copy.layout);
    return !layout.empty() && ReadBytes(copy.crc) == CrcRecordFor(layout);
}

// A layout text parsed back into a document.
inline bool ParseLayoutFile(const char* devicePath, CXmlLayout& layout) {
    const std::vector<BYTE> bytes = ReadBytes(devicePath);
    CXmlSaxHandler handler;
    return !bytes.empty() && handler.Parse(&layout, bytes.data(), bytes.size());
}

// A serial sensor with the given ID, COM port and product name.
inline CXmlLayoutSerialSensor* SerialSensor(const char* id, LONG comPort, const char* productName = "") {
    auto* sensor = new CXmlLayoutSerialSensor(id);
    sensor->m_ComPort.SetInt(comPort);
    sensor->m_ProductName.SetValue(productName);
    return sensor;
}

// A modem with the given ID, type, COM port and data protocol.
inline CXmlLayoutModem* Modem(const char* id, LONG modemTypeID, LONG comPort, LONG dataProtocolID) {
    auto* modem = new CXmlLayoutModem();
    modem->SetID(id);
    modem->m_ModemTypeID.SetInt(modemTypeID);
    modem->m_ComPort.SetInt(comPort);
    modem->m_DataProtocolID.SetInt(dataProtocolID);
    return modem;
}

}  // namespace layout_test
