#include "components/storage/SessionDataFile.h"

#include <cstring>
#include <limits>

#include "common/Crc16.h"
#include "components/storage/BinaryNodes.h"
#include "platform/device/device.h"

namespace {

constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";

// Milliseconds from 0001-01-01 to 1970-01-01.
constexpr LONGLONG kMsFromYearOneToUnix = 62135596800000LL;

void PutDword(std::vector<BYTE>& out, size_t at, DWORD value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

void FormatCrcText(WORD crc, BYTE* out) {
    out[0] = static_cast<BYTE>(kHexDigitsUpper[(crc >> 12) & 15]);
    out[1] = static_cast<BYTE>(kHexDigitsUpper[(crc >> 8) & 15]);
    out[2] = static_cast<BYTE>(kHexDigitsUpper[(crc >> 4) & 15]);
    out[3] = static_cast<BYTE>(kHexDigitsUpper[crc & 15]);
}

LONGLONG SystemTimeToTicks(const SYSTEMTIME& time) {
    const LONGLONG days = platform::DaysFromCivil(time.wYear, time.wMonth, time.wDay);
    const LONGLONG seconds = days * 86400LL + time.wHour * 3600LL + time.wMinute * 60LL + time.wSecond;
    return (seconds * 1000LL + time.wMilliseconds + kMsFromYearOneToUnix) * 10000LL;
}

// ---------------------------------------------------------------------------------------------
// CFileDataRecord

CFileDataRecord::CFileDataRecord() {
    m_Bytes.reserve(1024);
    Clear();
}

void CFileDataRecord::Clear() {
    m_Bytes.assign(16, 0);
    m_dwCount = 0;
    m_bFinished = false;
}

void CFileDataRecord::Unfinish() {
    if (m_bFinished) m_Bytes.resize(m_Bytes.size() - DATAFILE_CRC_TEXT_SIZE);
    m_bFinished = false;
}

BYTE* CFileDataRecord::AddValue(WORD node, size_t length) {
    Unfinish();
    const size_t at = m_Bytes.size();
    m_Bytes.resize(at + 2 + length);
    m_Bytes[at] = static_cast<BYTE>(node);
    m_Bytes[at + 1] = static_cast<BYTE>(node >> 8);
    ++m_dwCount;
    return m_Bytes.data() + at + 2;
}

void CFileDataRecord::AddBytes(WORD node, const void* bytes, size_t length) {
    if (node == 0) return;
    BYTE* place = AddValue(node, length);
    if (length > 0) std::memcpy(place, bytes, length);
}

void CFileDataRecord::AddTime(WORD node, const SYSTEMTIME& time) {
    const LONGLONG ticks = SystemTimeToTicks(time);
    AddBytes(node, &ticks, sizeof(ticks));
}

const std::vector<BYTE>& CFileDataRecord::Finish() {
    Unfinish();
    const size_t body = m_Bytes.size();
    std::memcpy(m_Bytes.data(), kDataRecordSync, sizeof(kDataRecordSync));
    PutDword(m_Bytes, 8, static_cast<DWORD>(body + DATAFILE_CRC_TEXT_SIZE));
    PutDword(m_Bytes, 12, m_dwCount);
    const WORD crc = Crc16(m_Bytes.data(), static_cast<int>(body), 0xFFFF);
    m_Bytes.resize(body + DATAFILE_CRC_TEXT_SIZE);
    FormatCrcText(crc, m_Bytes.data() + body);
    m_bFinished = true;
    return m_Bytes;
}

// ---------------------------------------------------------------------------------------------
// The head of a data file

BOOL BuildDataFileHead(std::vector<BYTE>& out, const CString& xmlText, const CBinaryNode& root,
                       const CSystemTime& created) {
    const size_t xmlLength = static_cast<size_t>(xmlText.GetLength()) + 1;  // with the zero byte
    const size_t tableLength = root.EntrySize();
    const size_t total = DATAFILE_HEADER_SIZE + xmlLength + DATAFILE_CRC_TEXT_SIZE + tableLength + DATAFILE_CRC_TEXT_SIZE;
    if (total > std::numeric_limits<DWORD>::max() || total > static_cast<size_t>(std::numeric_limits<int>::max()))
        return FALSE;
    out.assign(total, 0);

    std::memcpy(out.data(), kDataFileMagic, 8);
    std::memcpy(out.data() + 8, kDataFileVersion, sizeof(kDataFileVersion) - 1);
    PutDword(out, 28, DATAFILE_HEADER_SIZE);
    PutDword(out, 32, 0);
    PutDword(out, 36, 0);
    PutDword(out, 40, DATAFILE_HEADER_SIZE);
    PutDword(out, 44, static_cast<DWORD>(xmlLength + DATAFILE_CRC_TEXT_SIZE));
    PutDword(out, 48, static_cast<DWORD>(DATAFILE_HEADER_SIZE + xmlLength + DATAFILE_CRC_TEXT_SIZE));
    PutDword(out, 52, static_cast<DWORD>(tableLength + DATAFILE_CRC_TEXT_SIZE));
    PutDword(out, 56, static_cast<DWORD>(total));
    const CString time = created.FormatISO8601(TRUE);
    std::memcpy(out.data() + 60, time.GetString(), std::min<size_t>(24, static_cast<size_t>(time.GetLength())));
    std::memcpy(out.data() + 84, kDataFileDeviceDescription, sizeof(kDataFileDeviceDescription) - 1);
    FormatCrcText(Crc16(out.data(), 484, 0xFFFF), out.data() + 484);

    size_t at = DATAFILE_HEADER_SIZE;
    std::memcpy(out.data() + at, xmlText.GetString(), xmlLength - 1);  // the zero byte is there already
    FormatCrcText(Crc16(out.data() + at, static_cast<int>(xmlLength), 0xFFFF), out.data() + at + xmlLength);
    at += xmlLength + DATAFILE_CRC_TEXT_SIZE;

    const size_t end = root.WriteEntries(out.data(), at);
    if (end != at + tableLength) return FALSE;
    FormatCrcText(Crc16(out.data() + at, static_cast<int>(tableLength), 0xFFFF), out.data() + end);
    return TRUE;
}
