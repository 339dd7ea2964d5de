// The session data file: a self-describing binary container of one storage session's records.
//
//   offset 0     "KELPBXML", version text "1.0" (20 bytes), sizes and offsets of the sections,
//                creation time text, device description, an empty text field, CRC text of 0..483
//   488          the XML definition (prolog and the "Device" element), one zero byte, CRC text
//                the lookup table (one entry per node of the binary tree, pre-order), CRC text
//   then         the records, each: sync bytes 11 22 33 44 55 66 77 88, length R, value count V,
//                V values (2-byte node number and the value's bytes), CRC text of the R - 4 bytes
//                before it
//
// Integers are little-endian; every CRC is Crc16 from 0xFFFF, stored as four upper-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/ErrorLog.h"
#include "common/SystemTime.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CBinaryNode;

// The fixed texts and sizes of the format.
inline constexpr char kDataFileMagic[] = "KELPBXML";
inline constexpr char kDataFileVersion[] = "1.0";
inline constexpr char kDataFileDeviceDescription[] = "KELP KLP Datalogger";
inline constexpr BYTE kDataRecordSync[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
enum : DWORD {
    DATAFILE_HEADER_SIZE = 488,
    DATAFILE_CRC_TEXT_SIZE = 4,
    DATAFILE_RECORD_FIXED_SIZE = 20,  // sync, length, count and the CRC text
    DATAFILE_RECORD_MIN_SIZE = 46,    // the smallest record: its three fixed values only
};

// Type codes of the lookup table.
enum : DWORD {
    BINARY_TYPE_NONE = 0,
    BINARY_TYPE_UI1 = 1,
    BINARY_TYPE_I2 = 2,
    BINARY_TYPE_I4 = 4,
    BINARY_TYPE_R4 = 20,
    BINARY_TYPE_R8 = 21,
    BINARY_TYPE_BOOL = 30,
    BINARY_TYPE_DATE = 40,
    BINARY_TYPE_BSTR = 50,
};

// 100-nanosecond ticks since 0001-01-01T00:00:00 UTC at millisecond resolution.
LONGLONG SystemTimeToTicks(const SYSTEMTIME& time);

// One record in its file form, built in one buffer: values are appended as they come, and Finish
// places the sync bytes, the length, the count and the CRC text. Reused from record to record (Clear
// keeps the buffer's memory).
class CFileDataRecord {
public:
    CFileDataRecord();
    // Empties the record (no values).
    void Clear() {
        m_Size = kFixedHead;
        m_dwCount = 0;
        m_bFinished = false;
    }
    // Appends one value: the node number and the bytes. Nothing for a node number of 0.
    void AddBytes(WORD node, const void* bytes, size_t length) {
        if (node == 0) return;
        BYTE* place = AddValue(node, length);
        if (length > 0) std::memcpy(place, bytes, length);
    }
    void AddLong(WORD node, LONG value) { AddBytes(node, &value, sizeof(value)); }
    void AddDouble(WORD node, double value) { AddBytes(node, &value, sizeof(value)); }
    void AddTime(WORD node, const SYSTEMTIME& time);
    // Room for one value of length bytes after its node number; the caller fills it at once.
    BYTE* AddValue(WORD node, size_t length) {
        if (m_bFinished) Unfinish();
        const size_t at = m_Size;
        if (m_Capacity - at < 2 + length) Grow(2 + length);
        BYTE* place = m_pBytes.get() + at;
        place[0] = static_cast<BYTE>(node);
        place[1] = static_cast<BYTE>(node >> 8);
        m_Size = at + 2 + length;
        ++m_dwCount;
        return place + 2;
    }

    DWORD GetValueCount() const { return m_dwCount; }
    // R: 20 + the sum of (2 + length) over the values.
    size_t Size() const { return m_Size + (m_bFinished ? size_t{0} : size_t{DATAFILE_CRC_TEXT_SIZE}); }
    // The whole record, ready to be written. The bytes stay readable until the next change.
    std::span<const BYTE> Finish();

private:
    static constexpr size_t kFixedHead = 16;  // sync bytes, length and count

    // Takes a finished record's CRC text off again, so that values can be added.
    void Unfinish() {
        m_Size -= DATAFILE_CRC_TEXT_SIZE;
        m_bFinished = false;
    }
    // Makes room for at least `more` bytes after the ones held, keeping them.
    void Grow(size_t more);

    // Not a vector: a value's bytes are written once, by its caller, so they are never zeroed first.
    std::unique_ptr<BYTE[]> m_pBytes;
    size_t m_Capacity = 0;
    size_t m_Size = kFixedHead;
    DWORD m_dwCount = 0;
    bool m_bFinished = false;
};

// Builds the head of a new data file (the 488-byte header, the XML text with its zero byte and CRC,
// the lookup table of the tree and its CRC) into out. xmlText is the definition without the zero
// byte. FALSE when a section would not fit the format's 32-bit fields.
BOOL BuildDataFileHead(std::vector<BYTE>& out, const CString& xmlText, const CBinaryNode& root,
                       const CSystemTime& created);

// Cuts the open data file (opened for writing) at `at` and flushes it; FALSE when that failed.
BOOL CutDataFile(HANDLE file, LONGLONG at);
// Logs the error "Cut <n> bytes after the last valid record of <path>" ("File Error").
void LogDataFileCut(CErrorLog& log, const char* method, const CString& path, LONGLONG llCut);

// What the check of a data file's end found.
enum class DataFileTail {
    Whole,   // the file ends with its last valid record (with its head when it holds none)
    Cut,     // what followed the last valid record was cut off and the file flushed
    NoHead,  // no valid head (too short, wrong magic, header CRC or data offset): left as it is
    Failed,  // the file could not be opened, read, cut or flushed
};

// Finds the end of the data file's last valid record and cuts off whatever follows it (zeros,
// garbage or a torn record, as a power cut during an append leaves them), then flushes the file.
// The last valid record is the one nearest the end, found as a reader finds it: the sync bytes
// searched backward from the end in blocks, a candidate taken when its length (at least the 46
// bytes of the three fixed values) stays within the file and its CRC text matches. So only the
// tail is read, however large the file. A file with no valid head is left unchanged. Every outcome
// but Whole is logged through `log` under `method` with the file's path. *pllLength (when given)
// receives the file's length afterwards, -1 when it is unknown.
DataFileTail TrimDataFileTail(const CString& path, CErrorLog& log, const char* method, LONGLONG* pllLength = nullptr);
