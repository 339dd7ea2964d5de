/*
 * Packs the held values into six-bit characters and keeps finished messages for sending again.
 * GetDataString loads the group's last record, lets BuildMessage lay out a fixed 30-character
 * header, the encoded parameters and three CRC characters, then stores the text and advances the
 * output counter. The history is touched only under its lock. EncodedLength and EncodeValue
 * describe the same layout and have to be changed together.
 */
#include "components/modem/formats/ModemFormatPseudoBinary.h"

#include <cstring>
#include <vector>

#include "common/Crc16.h"
#include "platform/runtime/oleauto.h"

namespace {

// Six-bit characters under construction: each holds its six bits; bit position 0 is the top bit
// of the first character.
class CSixBitWriter {
public:
    // New characters start at zero, which PackBytes relies on because it only sets bits and clears
    // none.
    void AddChars(int count) { m_Chars.resize(m_Chars.size() + count, 0); }
    // Sets the character at index to a value.
    void SetChar(size_t index, BYTE value) { m_Chars[index] = value & 0x3F; }
    // Packs bytes from a bit position of a region that starts at character `first`, each byte
    // most significant bit first.
    void PackBytes(size_t first, int bitPosition, const BYTE* bytes, int count) {
        // The characters for the whole region must have been added before, as this loop does not
        // extend the vector.
        for (int j = 0; j < count; ++j)
            for (int b = 0; b < 8; ++b) {
                if ((bytes[j] >> (7 - b)) & 1) {
                    // With bitPosition 4, the top bit of the second byte has p = 4 + 8 = 12, which
                    // is the top bit (mask 0x20) of the region's character 2.
                    const int p = bitPosition + 8 * j + b;
                    m_Chars[first + p / 6] |= static_cast<BYTE>(1 << (5 - p % 6));
                }
            }
    }
    size_t Size() const { return m_Chars.size(); }
    // The printable text: 0x40 | value, 0x7F written as '?'.
    void AppendText(CString& out, size_t from) const {
        for (size_t i = from; i < m_Chars.size(); ++i) {
            // Value 63 would give 0x7F, the DEL control character. The '?' sent instead is 0x3F,
            // whose low six bits are also 63, so masking with 0x3F restores every value.
            const char c = static_cast<char>(0x40 | m_Chars[i]);
            out += c == 0x7F ? '?' : c;
        }
    }

private:
    std::vector<BYTE> m_Chars;
};

// The type of the argument decides how many bytes are written, so callers cast where the width
// matters. An int32_t of 1 at bit 0 gives the bytes 01 00 00 00, and the first two characters hold
// 0 and 16, sent as "@P".
template <class T>
void PackLittleEndian(CSixBitWriter& w, size_t first, int bitPosition, T value) {
    BYTE bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the logger's byte order is little-endian
    w.PackBytes(first, bitPosition, bytes, static_cast<int>(sizeof(T)));
}

// The 3-bit class of a float's status code.
BYTE StatusClass(BYTE status) {
    // Several codes share class 2 and every unlisted code becomes 1, so the exact code cannot be
    // recovered from a message.
    switch (status) {
        case 0: return 0;
        case 16: case 17: case 18: case 85: case 86: case 87: case 88: return 2;
        case 68: return 3;
        case 81: return 4;
        case 82: return 5;
        case 83: return 6;
        case 84: return 7;
        default: return 1;
    }
}

// Characters of an encoded value by its type.
int EncodedLength(VARTYPE vt) {
    // Whole characters needed for the type prefix plus the value bits. A float has 4 + 32 = 36
    // bits, exactly 6 characters; a 4-byte integer has 8 + 32 = 40 bits, rounded up to 7. A length
    // too small for EncodeValue would make it write past the added characters.
    switch (vt) {
        case VT_R4: return 6;
        case VT_R8: return 12;
        case VT_I1: case VT_UI1: return 3;
        case VT_I2: case VT_UI2: return 4;
        case VT_I4: case VT_UI4: return 7;
        case VT_BOOL: return 2;
        default: return 1;
    }
}

void EncodeValue(CSixBitWriter& w, const CMappedParameter& p) {
    const VARIANT& v = *p.GetValue();
    const size_t first = w.Size();
    w.AddChars(EncodedLength(v.vt));
    switch (v.vt) {
        case VT_R4:
            // The class sits in bits 4 to 2, so the top bit stays clear and marks a float; the
            // other types' first characters have it set. The low two bits take the start of the
            // value, so SetChar, which overwrites, must run before the packing. Status 81 has
            // class 4 and gives 0x10.
            w.SetChar(first, static_cast<BYTE>(StatusClass(p.GetStatusCode()) << 2));
            PackLittleEndian(w, first, 4, v.fltVal);
            return;
        // From here on the value starts at bit 8: six bits of type character, then two bits that
        // stay zero.
        case VT_R8: w.SetChar(first, 0x20); PackLittleEndian(w, first, 8, v.dblVal); return;
        case VT_I1: w.SetChar(first, 0x22); PackLittleEndian(w, first, 8, v.cVal); return;
        case VT_I2: w.SetChar(first, 0x24); PackLittleEndian(w, first, 8, v.iVal); return;
        case VT_I4: w.SetChar(first, 0x26); PackLittleEndian(w, first, 8, v.lVal); return;
        case VT_UI1: w.SetChar(first, 0x28); PackLittleEndian(w, first, 8, v.bVal); return;
        case VT_UI2: w.SetChar(first, 0x2A); PackLittleEndian(w, first, 8, v.uiVal); return;
        case VT_UI4: w.SetChar(first, 0x2C); PackLittleEndian(w, first, 8, v.ulVal); return;
        case VT_BOOL:
            w.SetChar(first, 0x2E);
            // Only VARIANT_TRUE itself counts as true; another non-zero value is sent as 0.
            w.SetChar(first + 1, v.boolVal == VARIANT_TRUE ? 0x0F : 0);
            return;
        // A type without an encoding still takes one character, so the parameters after it keep
        // their place in the sequence.
        default: w.SetChar(first, 0x3E); return;
    }
}

}  // namespace

CModemFormatPseudoBinary::CModemFormatPseudoBinary(CStorageManagerClient* pStorageClient)
    : CModemFormatBase(pStorageClient) {
    m_bExportFlag = TRUE;
    SetIncludeSwitch(INCLUDE_RECORD_TIME_STAMP, TRUE);
    SetIncludeSwitch(INCLUDE_RECORD_NUMBER, TRUE);
    SetIncludeSwitch(INCLUDE_PARAMETER_STATUS_CODE, TRUE);
}

CModemFormatPseudoBinary::~CModemFormatPseudoBinary() = default;

// When the mapping fails, the settings below keep their former values. After that, each setting is
// read even if an earlier one failed, and the result reports any failure.
BOOL CModemFormatPseudoBinary::SetConfig(CNodeConfigReader* pConfig) {
    if (!MapTextFormatParameters(pConfig, "SetConfig(CNodeConfigReader*, CXmlSensorInformation*)", FALSE))
        return FALSE;
    const LONG cat = kDataOutputConfigCategory;
    BOOL ok = pConfig->GetBoolValue(cat, "Data Output", "Data Output Enabled", &m_bDataOutputEnabled, 0);
    if (!pConfig->GetLongValue(cat, "Data Output", "Record History Size", &m_lHistorySize, 0)) ok = FALSE;
    if (!pConfig->GetBoolValue(cat, "Seadesk Support", "Export Seadesk Formats to SD", &m_bExportFlag, 0)) ok = FALSE;
    return ok;
}

int CModemFormatPseudoBinary::GetMessageLength() {
    // The 30 header characters plus the 3 of the CRC.
    int length = 33;
    ForEachParameter([&](const CMappedParameter& p) { length += EncodedLength(p.GetValue()->vt); });
    return length;
}

// Header by character: 0 holds 1, 1 to 6 the counter, 8 holds 1, 12 to 22 the time, 23 to 28 the
// record number, 29 holds 1. Characters 7 and 9 to 11 stay zero and are sent as '@'.
CString CModemFormatPseudoBinary::BuildMessage() const {
    CSixBitWriter w;
    w.AddChars(30);
    w.SetChar(0, 1);
    PackLittleEndian(w, 1, 0, static_cast<int32_t>(m_lOutputCounter));
    w.SetChar(8, 1);
    DATE date = 0.0;
    SYSTEMTIME st = m_RecordTime.GetSystemTime();
    SystemTimeToVariantTime(&st, &date);
    // A DATE is a double counting days, with the time of day as the fraction; its 64 bits fill 11
    // characters.
    PackLittleEndian(w, 12, 0, date);
    PackLittleEndian(w, 23, 0, static_cast<int32_t>(m_lRecordNumber));
    w.SetChar(29, 1);
    ForEachParameter([&](const CMappedParameter& p) { EncodeValue(w, p); });

    CString text;
    w.AppendText(text, 0);
    // Taken over the printable text, after the '?' replacement and without the CRC itself, so a
    // receiver has to check the characters as they arrived, before unpacking them.
    const WORD crc = Crc16(reinterpret_cast<const BYTE*>(text.GetString()), text.GetLength(), 0xFFFF);
    CSixBitWriter tail;
    // 16 bits need three characters; the last two bits stay zero.
    tail.AddChars(3);
    PackLittleEndian(tail, 0, 0, crc);
    tail.AppendText(text, 0);
    return text;
}

BOOL CModemFormatPseudoBinary::GetDataString(int nGroup, CString& strText) {
    strText.Empty();
    if (!LoadLastRecord(nGroup)) return FALSE;
    strText = BuildMessage();
    // With a size of zero or less nothing is added, but messages kept earlier stay until
    // ClearRecordHistory.
    if (m_lHistorySize > 0) {
        // Trimming before the insert leaves room for one entry, and the loop also catches up after
        // the size was reduced: from 100 entries to a size of 10 it drops 91, then adds one.
        CSingleLock lock(&m_HistoryLock, TRUE);
        while (static_cast<LONG>(m_History.size()) >= m_lHistorySize) m_History.pop_back();
        m_History.emplace_front(m_lRecordNumber, strText);
    }
    // Advanced after building, so the message carries the count before it; a failed load uses up
    // no number.
    ++m_lOutputCounter;
    return TRUE;
}

// The search runs from the newest entry, so a record sent twice yields its later message. On FALSE
// strText is left unchanged.
BOOL CModemFormatPseudoBinary::GetRecordFromHistory(LONG lRecordNumber, CString& strText) {
    CSingleLock lock(&m_HistoryLock, TRUE);
    if (lRecordNumber <= 0) return FALSE;
    for (const auto& entry : m_History)
        if (entry.first == lRecordNumber) {
            strText = entry.second;
            return TRUE;
        }
    return FALSE;
}

BOOL CModemFormatPseudoBinary::ClearRecordHistory() {
    CSingleLock lock(&m_HistoryLock, TRUE);
    m_History.clear();
    return TRUE;
}
