/*
 * Turns values into checksummed binary records, builds the head of a new data file and cuts an
 * invalid end off an existing one. The writing and the checking side share one layout:
 * CFileDataRecord::Finish writes sync, length, count and CRC text, and CDataFileTailScan accepts
 * only what matches them. BuildDataFileHead stores at offset 56 where the records begin, and
 * ReadHead hands that offset to the search. TrimDataFileTail checks the head, searches backwards
 * for the last valid record and cuts what follows it. A changed field offset or CRC range must
 * therefore be changed on both sides.
 */
#include "components/storage/SessionDataFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/Crc16.h"
#include "components/storage/BinaryNodes.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace {

// Milliseconds from 0001-01-01 to 1970-01-01.
constexpr LONGLONG kMsFromYearOneToUnix = 62135596800000LL;

// Lowest byte first, whatever the byte order of the machine: 0x01020304 is stored as 04 03 02 01.
// DwordAt reads the same order back.
void PutDword(BYTE* out, DWORD value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

void PutDword(std::vector<BYTE>& out, size_t at, DWORD value) { PutDword(out.data() + at, value); }

// Each byte is widened to DWORD before its shift; as a plain int, a top byte of 0x80 or more would
// be shifted into the sign bit.
DWORD DwordAt(const BYTE* bytes) {
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
           static_cast<DWORD>(bytes[3]) << 24;
}

// Blocks of the tail search (a sync sequence across a block edge is found through the overlap).
constexpr DWORD kTailBlockSize = 64 * 1024;
constexpr DWORD kSyncSize = sizeof(kDataRecordSync);

BOOL SeekTo(HANDLE file, LONGLONG at) {
    LONG high = static_cast<LONG>(static_cast<ULONGLONG>(at) >> 32);
    // INVALID_SET_FILE_POINTER is also the low half of a valid position such as 0xFFFFFFFF, so
    // only the last error tells a failure from a success there.
    return SetFilePointer(file, static_cast<LONG>(at & 0xFFFFFFFFLL), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}

// Reads exactly `size` bytes at `at`; FALSE on a failure or a short read.
BOOL ReadAt(HANDLE file, LONGLONG at, BYTE* out, DWORD size) {
    if (!SeekTo(file, at)) return FALSE;
    DWORD total = 0;
    while (total < size) {
        DWORD got = 0;
        // A successful read of zero bytes means the end of the file; without this test the loop
        // would never finish on a file that is too short.
        if (!ReadFile(file, out + total, size - total, &got, nullptr) || got == 0) return FALSE;
        total += got;
    }
    return TRUE;
}

// One open data file whose records are checked; every read stays within the length taken at the
// start.
class CDataFileTailScan {
public:
    CDataFileTailScan(HANDLE file, LONGLONG length) : m_hFile(file), m_llLength(length), m_Block(kTailBlockSize) {}

    // The offset of the first record when the head is valid, else -1.
    LONGLONG ReadHead() {
        if (m_llLength < DATAFILE_HEADER_SIZE) return -1;
        BYTE header[DATAFILE_HEADER_SIZE];
        if (!ReadAt(m_hFile, 0, header, DATAFILE_HEADER_SIZE)) return -1;
        // The header must also name its own size at offset 28, so a header of another size is
        // refused before its CRC is looked at.
        if (std::memcmp(header, kDataFileMagic, 8) != 0 || DwordAt(header + 28) != DATAFILE_HEADER_SIZE) return -1;
        BYTE crc[DATAFILE_CRC_TEXT_SIZE];
        FormatCrc16Text(Crc16(header, DATAFILE_HEADER_SIZE - DATAFILE_CRC_TEXT_SIZE, 0xFFFF), crc);
        if (std::memcmp(crc, header + DATAFILE_HEADER_SIZE - DATAFILE_CRC_TEXT_SIZE, sizeof(crc)) != 0) return -1;
        const LONGLONG first = DwordAt(header + 56);
        // An offset equal to the file length is valid: it is a file with a head and no record yet.
        return first >= DATAFILE_HEADER_SIZE && first <= m_llLength ? first : -1;
    }

    // The end of the last valid record at or after `first`; `first` when there is none, -1 when a
    // read failed.
    LONGLONG FindEndOfLastRecord(LONGLONG first) {
        // Works backwards in blocks, so the first valid record met is the last one in the file,
        // and a long file with an intact end costs few reads.
        LONGLONG end = m_llLength;  // the blocks end here, each 7 bytes into the one after it
        while (end - first >= kSyncSize) {
            const LONGLONG start = std::max(first, end - static_cast<LONGLONG>(kTailBlockSize));
            const DWORD size = static_cast<DWORD>(end - start);
            if (!ReadAt(m_hFile, start, m_Block.data(), size)) return -1;
            // Starts at the last position where a whole sync still fits. The loop condition keeps
            // size at kSyncSize or more, so the subtraction cannot wrap.
            for (DWORD at = size - kSyncSize + 1; at-- > 0;) {
                if (std::memcmp(m_Block.data() + at, kDataRecordSync, kSyncSize) != 0) continue;
                // A sync sequence may also occur by chance inside a record's values; only a
                // plausible length and a matching CRC make it a record, otherwise the search goes
                // on towards the front.
                const LONGLONG length = RecordLengthAt(start + at);
                if (length < 0) return -1;
                if (length > 0) return start + at + length;
            }
            if (start == first) break;
            // Each position is tested once: after a block starting at 100000 the next one ends at
            // 100007, so its last tested position is 99999 and a sync across the edge is whole in
            // it.
            end = start + kSyncSize - 1;
        }
        return first;
    }

private:
    // The length of the valid record at `at`, 0 when it is none, -1 when a read failed.
    LONGLONG RecordLengthAt(LONGLONG at) {
        // A failed read must stay distinct from "no record" (0): taken as 0, it would let the
        // search pass a good record and the caller cut it off.
        if (m_llLength - at < DATAFILE_RECORD_MIN_SIZE) return 0;
        BYTE fixed[16];
        if (!ReadAt(m_hFile, at, fixed, sizeof(fixed))) return -1;
        const LONGLONG length = DwordAt(fixed + 8);
        // A length reaching past the end of the file is a record whose writing was broken off, or
        // a chance match.
        if (length < DATAFILE_RECORD_MIN_SIZE || length > m_llLength - at) return 0;
        // The CRC over the record's bytes before its CRC text, read in blocks.
        std::vector<BYTE> chunk(std::min<LONGLONG>(length, kTailBlockSize));
        WORD crc = 0xFFFF;
        LONGLONG done = 0;
        const LONGLONG covered = length - DATAFILE_CRC_TEXT_SIZE;
        while (done < covered) {
            const DWORD part =
                static_cast<DWORD>(std::min<LONGLONG>(covered - done, static_cast<LONGLONG>(chunk.size())));
            if (!ReadAt(m_hFile, at + done, chunk.data(), part)) return -1;
            // The CRC of one block is the seed of the next, which gives the same value as the
            // single pass in Finish.
            crc = Crc16(chunk.data(), static_cast<int>(part), crc);
            done += part;
        }
        BYTE stored[DATAFILE_CRC_TEXT_SIZE], expected[DATAFILE_CRC_TEXT_SIZE];
        if (!ReadAt(m_hFile, at + covered, stored, sizeof(stored))) return -1;
        FormatCrc16Text(crc, expected);
        return std::memcmp(stored, expected, sizeof(stored)) == 0 ? length : 0;
    }

    HANDLE m_hFile;
    LONGLONG m_llLength;
    std::vector<BYTE> m_Block;
};

}  // namespace

LONGLONG SystemTimeToTicks(const SYSTEMTIME& time) {
    // Ticks are 100 ns units counted from 0001-01-01. For 1970-01-01 00:00:01.500 the sum is 1500
    // + 62135596800000 ms, times 10000 = 621355968015000000.
    const LONGLONG days = platform::DaysFromCivil(time.wYear, time.wMonth, time.wDay);
    const LONGLONG seconds = days * 86400LL + time.wHour * 3600LL + time.wMinute * 60LL + time.wSecond;
    return (seconds * 1000LL + time.wMilliseconds + kMsFromYearOneToUnix) * 10000LL;
}

// ---------------------------------------------------------------------------------------------
// CFileDataRecord

CFileDataRecord::CFileDataRecord() : m_pBytes(std::make_unique<BYTE[]>(1024)), m_Capacity(1024) {}

void CFileDataRecord::Grow(size_t more) {
    // At least doubles, so that many small additions copy seldom: with 1000 of 1024 bytes used,
    // 100 more give 2048, while 3000 more give 4000. Pointers into the old buffer are invalid
    // afterwards.
    const size_t wanted = std::max(m_Size + more, 2 * m_Capacity);
    auto bytes = std::make_unique<BYTE[]>(wanted);
    std::memcpy(bytes.get(), m_pBytes.get(), m_Size);
    m_pBytes = std::move(bytes);
    m_Capacity = wanted;
}

void CFileDataRecord::AddTime(WORD node, const SYSTEMTIME& time) {
    const LONGLONG ticks = SystemTimeToTicks(time);
    AddBytes(node, &ticks, sizeof(ticks));
}

std::span<const BYTE> CFileDataRecord::Finish() {
    // Done once; later calls return the same bytes instead of adding a second CRC text. The span
    // points into the record's own buffer and is valid only as long as that buffer is.
    if (!m_bFinished) {
        const size_t body = m_Size;
        if (m_Capacity - body < DATAFILE_CRC_TEXT_SIZE) Grow(DATAFILE_CRC_TEXT_SIZE);
        // Taken after Grow, which may have replaced the buffer. The first 16 bytes are overwritten
        // here, so values must begin behind them.
        BYTE* bytes = m_pBytes.get();
        std::memcpy(bytes, kDataRecordSync, sizeof(kDataRecordSync));
        PutDword(bytes + 8, static_cast<DWORD>(body + DATAFILE_CRC_TEXT_SIZE));
        PutDword(bytes + 12, m_dwCount);
        // Computed last, because it covers the sync, length and count just written; the length
        // includes the CRC text itself.
        FormatCrc16Text(Crc16(bytes, static_cast<int>(body), 0xFFFF), bytes + body);
        m_Size = body + DATAFILE_CRC_TEXT_SIZE;
        m_bFinished = true;
    }
    return {m_pBytes.get(), m_Size};
}

// ---------------------------------------------------------------------------------------------
// The head of a data file

BOOL BuildDataFileHead(std::vector<BYTE>& out, const CString& xmlText, const CBinaryNode& root,
                       const CSystemTime& created) {
    const size_t xmlLength = static_cast<size_t>(xmlText.GetLength()) + 1;  // with the zero byte
    const size_t tableLength = root.EntrySize();
    const size_t total = DATAFILE_HEADER_SIZE + xmlLength + DATAFILE_CRC_TEXT_SIZE + tableLength + DATAFILE_CRC_TEXT_SIZE;
    // Offsets and lengths are stored as DWORDs and Crc16 takes an int, so the head must fit both.
    // `out` is still untouched when this fails.
    if (total > std::numeric_limits<DWORD>::max() || total > static_cast<size_t>(std::numeric_limits<int>::max()))
        return FALSE;
    // The zero fill supplies the XML's final zero byte and the padding of header fields shorter
    // than their space.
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
    // The field runs from 60 to 84; a longer text is cut at 24 bytes so that it stays out of the
    // description that follows.
    std::memcpy(out.data() + 60, time.GetString(), std::min<size_t>(24, static_cast<size_t>(time.GetLength())));
    std::memcpy(out.data() + 84, kDataFileDeviceDescription, sizeof(kDataFileDeviceDescription) - 1);
    // ReadHead finds this CRC text at the header size less the CRC text size, so 484 must equal
    // that difference.
    FormatCrc16Text(Crc16(out.data(), 484, 0xFFFF), out.data() + 484);

    size_t at = DATAFILE_HEADER_SIZE;
    std::memcpy(out.data() + at, xmlText.GetString(), xmlLength - 1);  // the zero byte is there already
    FormatCrc16Text(Crc16(out.data() + at, static_cast<int>(xmlLength), 0xFFFF), out.data() + at + xmlLength);
    at += xmlLength + DATAFILE_CRC_TEXT_SIZE;

    const size_t end = root.WriteEntries(out.data(), at);
    // The header already holds offsets based on EntrySize, so a table of another length would make
    // them wrong. `out` is filled by then and usable only on TRUE.
    if (end != at + tableLength) return FALSE;
    FormatCrc16Text(Crc16(out.data() + at, static_cast<int>(tableLength), 0xFFFF), out.data() + end);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The end of a data file

DataFileTail TrimDataFileTail(const CString& path, CErrorLog& log, const char* method, LONGLONG* pllLength) {
    // Stays -1 on every Failed result, so a caller never takes a length from a file whose end is
    // unknown.
    if (pllLength != nullptr) *pllLength = -1;
    auto logged = [&](DataFileTail result, const CString& text) {
        log.LogError(method, "File Error", text);
        return result;
    };
    auto failed = [&]() { return logged(DataFileTail::Failed, "Failed to check the end of " + path); };
    // Written through, so that the cut reaches the medium; other readers wait until it is done.
    HANDLE file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed();
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return failed();
    }
    const LONGLONG length = static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
    CDataFileTailScan scan(file, length);
    const LONGLONG first = scan.ReadHead();
    if (first < 0) {
        CloseHandle(file);
        if (pllLength != nullptr) *pllLength = length;
        return logged(DataFileTail::NoHead, path + " has no valid data file header, left unchanged");
    }
    // With no valid record this equals `first`, and everything behind the head is cut. For a
    // length of 10000 and a last record ending at 9600, the file is cut to 9600 and 400 bytes are
    // logged.
    const LONGLONG end = scan.FindEndOfLastRecord(first);
    if (end < 0) {
        CloseHandle(file);
        return failed();
    }
    if (end == length) {
        CloseHandle(file);
        if (pllLength != nullptr) *pllLength = length;
        return DataFileTail::Whole;
    }
    const BOOL cut = CutDataFile(file, end);
    CloseHandle(file);
    if (!cut) return failed();
    if (pllLength != nullptr) *pllLength = end;
    LogDataFileCut(log, method, path, length - end);
    return DataFileTail::Cut;
}

// The order matters: SetEndOfFile cuts at the current file pointer, so after a failed seek it must
// not run. The handle needs write access.
BOOL CutDataFile(HANDLE file, LONGLONG at) { return SeekTo(file, at) && SetEndOfFile(file) && FlushFileBuffers(file); }

void LogDataFileCut(CErrorLog& log, const char* method, const CString& path, LONGLONG llCut) {
    CString text;
    text.Format("Cut %lld bytes after the last valid record of %s", static_cast<long long>(llCut), path.GetString());
    log.LogError(method, "File Error", text);
}
