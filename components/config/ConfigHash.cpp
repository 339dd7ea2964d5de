/*
 * Reduces a configuration document to a digest and keeps it on disk with the ID and time it
 * belongs to. Saving runs from content text to digest to counted record to an atomic file write;
 * checking reads the file, parses the record and compares its digest with the current one. On a
 * match the stored ID and time go back into m_Config. The check also moves m_LastIssuedTime
 * forward, so it has to run before a new ID is issued.
 */
#include "components/config/ConfigHash.h"

#include <openssl/evp.h>

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "components/config/ConfigManagerImplement.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "xmlmodel/XmlConfig.h"

const char* const kConfigHashFile = "S-Flash\\ConfigHash.bin";

namespace {

// The largest hash file worth reading: three texts of at most 65535 bytes with their counts.
constexpr DWORD kMaxHashFileSize = 3 * (2 + 0xFFFF);

// Writes the count low byte first: 300 bytes give 0x2C 0x01 and then the text. Only the low 16
// bits of the length are kept, so the caller must have refused longer texts, as
// BuildConfigHashRecord does.
void AppendCounted(std::vector<BYTE>& out, const CString& text) {
    const size_t length = static_cast<size_t>(text.GetLength());
    out.push_back(static_cast<BYTE>(length & 0xFF));
    out.push_back(static_cast<BYTE>((length >> 8) & 0xFF));
    out.insert(out.end(), text.GetString(), text.GetString() + length);
}

// One counted text at *offset; false when its count is 0 or reaches past the end.
bool ReadCounted(const BYTE* data, size_t size, size_t* offset, CString* text) {
    // The offset never passes size, so the subtraction cannot wrap; adding the count to the offset
    // and comparing is avoided for the same reason.
    if (size - *offset < 2) return false;
    const size_t count = static_cast<size_t>(data[*offset]) | (static_cast<size_t>(data[*offset + 1]) << 8);
    *offset += 2;
    if (count == 0 || count > size - *offset) return false;
    *text = CString(reinterpret_cast<const char*>(data + *offset), static_cast<int>(count));
    *offset += count;
    return true;
}

}  // namespace

void WriteConfigContentText(CXmlConfig& config, CByteBuffer& out) {
    // Copies are needed here, since the setters below overwrite both fields before Write runs.
    const CString id = config.GetID();
    const CSystemTime time = config.GetTime();
    config.SetAccessLevel(CONFIG_HASH_ACCESS_LEVEL);
    config.SetID(CString());
    config.SetTime(CSystemTime::GetDefaultTime());
    config.Write(out, 0, 0);
    config.SetID(id);
    config.SetTime(time);
}

CString ConfigDigestText(const void* data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const unsigned char kNothing = 0;
    // An empty input still gets a valid pointer and is hashed as zero bytes. The check on length
    // guarantees that a non-empty result has exactly 64 digits.
    if (EVP_Digest(size > 0 ? data : &kNothing, size, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return CString();
    CString text;
    std::string& s = text.str();
    s.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0xA7 becomes "a7".
        s.push_back(kHex[digest[i] >> 4]);
        s.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

CString ConfigContentDigest(CXmlConfig& config) {
    CByteBuffer buffer(1024);
    WriteConfigContentText(config, buffer);
    return ConfigDigestText(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
}

bool BuildConfigHashRecord(const CString& id, const CString& time, const CString& digest, std::vector<BYTE>& out) {
    // All lengths are checked before anything is built, which is what lets AppendCounted cut its
    // count to two bytes.
    for (const CString* text : {&id, &time, &digest})
        if (text->GetLength() > 0xFFFF) return false;
    std::vector<BYTE> record;
    // The 6 covers three two-byte counts: an ID of 20 bytes, a time of 24 and a digest of 64 need
    // 114 bytes.
    record.reserve(6 + id.GetLength() + time.GetLength() + digest.GetLength());
    AppendCounted(record, id);
    AppendCounted(record, time);
    AppendCounted(record, digest);
    out.swap(record);
    return true;
}

bool ParseConfigHashRecord(const BYTE* data, size_t size, CString* id, CString* time, CString* digest) {
    if (data == nullptr || size <= 4) return false;
    size_t offset = 0;
    CString texts[3];
    for (CString& text : texts)
        if (!ReadCounted(data, size, &offset, &text)) return false;
    if (offset != size) return false;  // the file holds the three texts and nothing else
    // Each output may be null when the caller has no use for that text.
    if (id) *id = texts[0];
    if (time) *time = texts[1];
    if (digest) *digest = texts[2];
    return true;
}

// ---------------------------------------------------------------------------------------------
// The hash file of the configuration manager

CString CConfigManagerImplement::GetContentDigest() { return ConfigContentDigest(m_Config); }

BOOL CConfigManagerImplement::SaveConfigHash(const CString& strDigest) {
    const CString id = m_Config.GetID();
    const CString time = m_Config.GetTime().FormatISO8601(TRUE);
    // A digest handed in saves writing the whole document out again. If it is still empty after
    // this, hashing failed and the existing file is left alone.
    const CString digest = strDigest.IsEmpty() ? GetContentDigest() : strDigest;
    std::vector<BYTE> record;
    if (digest.IsEmpty() || !BuildConfigHashRecord(id, time, digest, record) ||
        !platform::WriteFileAtomically(kConfigHashFile, record.data(), record.size())) {
        m_ErrorLog.LogInfo("SaveConfigHash()", "Info", CString("Failed to create file") + kConfigHashFile);
        return FALSE;
    }
    return TRUE;
}

// Returns TRUE whenever a whole record was read, whether its digest matches or not; a match is
// told only through pbRestored.
BOOL CConfigManagerImplement::IsConfigDirty(const CString& strDigest, BOOL* pbRestored) {
    if (pbRestored != nullptr) *pbRestored = FALSE;
    std::vector<BYTE> data;
    const FileReadResult read = ReadWholeFile(kConfigHashFile, kMaxHashFileSize, &data);
    if (read == FileReadResult::CannotOpen) {
        m_ErrorLog.LogInfo("IsConfigDirty()", "Info", CString("Failed to open file") + kConfigHashFile);
        return FALSE;
    }
    if (read != FileReadResult::Ok || data.size() <= 4) return FALSE;
    const DWORD total = static_cast<DWORD>(data.size());

    // Only a whole record counts: a short or damaged file never gives back part of an ID.
    CString storedId, storedTime, storedDigest;
    if (!ParseConfigHashRecord(data.data(), total, &storedId, &storedTime, &storedDigest)) return FALSE;

    CSystemTime time;
    // An unusable time makes the record useless for restoring, so the ID, the time and
    // m_LastIssuedTime all stay as they are.
    if (!time.ParseISO8601(storedTime) || !time.IsValid()) return TRUE;
    // Whatever the content, this time was issued: a new ID must come after it.
    if (!m_LastIssuedTime.IsValid() || time.DiffMs(m_LastIssuedTime) > 0) m_LastIssuedTime = time;
    // A stored digest is never empty, because a count of 0 is refused in parsing; a digest that
    // could not be computed therefore never matches.
    if ((strDigest.IsEmpty() ? GetContentDigest() : strDigest) == storedDigest) {
        m_Config.SetID(storedId);
        m_Config.SetTime(time);
        if (pbRestored != nullptr) *pbRestored = TRUE;
    }
    return TRUE;
}
