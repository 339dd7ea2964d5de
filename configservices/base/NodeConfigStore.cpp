// The node-configuration file store of the configuration services (format in ConfigServiceBase.h).
#include <memory>
#include <vector>

#include "common/Crc16.h"
#include "common/FileUtils.h"
#include "configservices/base/ConfigServiceBase.h"
#include "platform/types/archive.h"
#include "platform/files/files.h"

// One property category as a node file holds it.
struct CConfigServiceBase::StoredCategory {
    // Stored values are matched to the live node by these two Descr texts, not by IDs. When a
    // builder gives a category another Descr, values stored under the old text no longer find it
    // and the node keeps its defaults.
    CString configCategoryName;
    CString propertyCategoryName;
    // Write level of the instance count as the file holds it. A negative level (single-instance or
    // read-only count) makes the loader skip the count below.
    LONG countAccess = -1;
    LONG count = 1;
    // The unique_ptr elements own the parsed properties and make the struct move-only, which is
    // why the loader moves it into its list. The properties never join the live node: their values
    // are copied and they are destroyed when the load ends.
    std::vector<std::unique_ptr<CXmlProperty>> properties;
};

namespace nodestore {

// The difference between missing and failed matters only to CompareFiles, where two missing copies
// count as equal but an unreadable one does not. The other callers just test for kReadOk.
enum ReadResult { kReadOk, kReadMissing, kReadFailed };

// The whole file, when it can be opened and is not larger than the store takes.
ReadResult ReadWholeFile(const CString& path, std::vector<BYTE>* bytes) {
    switch (::ReadWholeFile(path, CONFIG_NODE_FILE_MAX_SIZE, bytes)) {
        case FileReadResult::Ok: return kReadOk;
        case FileReadResult::CannotOpen: return kReadMissing;
        default: return kReadFailed;
    }
}

// Writer and reader both go through this function, so the start value 0xFFFF has to stay the same
// for stored files to pass their check.
WORD CrcOf(const BYTE* data, size_t length) {
    return static_cast<WORD>(Crc16(data, static_cast<int>(length), 0xFFFF) & 0xFFFF);
}

enum HeaderCheck { kHeaderOk, kHeaderSize, kHeaderVersion, kHeaderCrc };

// The checks of a node file before its records are read: more than 4 bytes, a version from 1,
// and from version 2 on the CRC of everything before the last two bytes. The version goes to
// *version when it was read.
HeaderCheck CheckHeader(const std::vector<BYTE>& bytes, LONG* version) {
    // This guards the indexing below: four version bytes exist, and the subtraction of the two CRC
    // bytes cannot wrap. The smallest accepted size, 5, leaves a body of 3 bytes.
    if (bytes.size() <= 4) return kHeaderSize;
    *version = static_cast<LONG>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24));
    // A top byte of 0x80 or more makes the signed version negative, so such a file is refused here
    // together with version 0.
    if (*version < 1) return kHeaderVersion;
    if (*version >= 2) {
        const size_t bodyLength = bytes.size() - 2;
        // The low byte comes first: a file ending in the bytes 34 12 (hex) holds the CRC 0x1234.
        const WORD stored = static_cast<WORD>(bytes[bodyLength] | (bytes[bodyLength + 1] << 8));
        if (CrcOf(bytes.data(), bodyLength) != stored) return kHeaderCrc;
    }
    return kHeaderOk;
}

// The version of the whole node file at path; 0 when it is missing, unreadable or damaged.
LONG WholeFileVersion(const CString& path) {
    // The result 0 lies below every valid version, so callers that ask whether the file here is
    // newer get "no" for a missing or damaged one and may overwrite it.
    std::vector<BYTE> bytes;
    LONG version = 0;
    if (ReadWholeFile(path, &bytes) != kReadOk || CheckHeader(bytes, &version) != kHeaderOk) return 0;
    return version;
}

}  // namespace nodestore

CString CConfigServiceBase::NodeFilePath(const CString& folder, const CXmlNodeConfig* pNode) {
    CString path;
    // The node ID is the only part that tells the files of one folder apart, so two nodes with the
    // same ID would share a file.
    path.Format("%s\\Config_%s.cfg", folder.GetString(), pNode->GetNodeID().GetString());
    return path;
}

// The order of the fields written here must match the reads in LoadNodeValuesFromFile exactly,
// since the records carry no tags. A changed order or an added field needs a new version number
// and a branch in the reader.
std::vector<BYTE> CConfigServiceBase::NodeFileBytes(CXmlNodeConfig* pNode) {
    CArchive ar(4096);
    ar << static_cast<LONG>(CONFIG_NODE_FILE_VERSION) << static_cast<LONG>(pNode->GetChildCount());
    for (int c = 0; c < pNode->GetChildCount(); ++c) {
        CXmlConfigCategory* configCategory = pNode->GetConfigCategory(c);
        ar << configCategory->GetDescr() << static_cast<LONG>(configCategory->GetChildCount());
        for (int pc = 0; pc < configCategory->GetChildCount(); ++pc) {
            CXmlPropertyCategory* category = configCategory->GetPropertyCategory(pc);
            const CXmlInstanceCount* count = category->GetInstanceCountElement();
            // A category without an instance-count element is written with level -1, and the
            // loader then ignores the count that follows.
            ar << category->GetDescr() << static_cast<LONG>(count != nullptr ? count->GetWriteLevel() : -1)
               << static_cast<LONG>(category->GetInstanceCount()) << static_cast<LONG>(category->GetChildCount());
            for (int p = 0; p < category->GetChildCount(); ++p) category->GetProperty(p)->Serialize(ar);
        }
    }
    std::vector<BYTE> bytes = ar.Detach();
    // The CRC is taken before the two bytes are appended, so it covers everything but itself. For
    // example, 0xA1B2 is appended as B2, then A1, which is how CheckHeader puts it together again.
    const WORD crc = nodestore::CrcOf(bytes.data(), bytes.size());
    bytes.push_back(static_cast<BYTE>(crc & 0xFF));
    bytes.push_back(static_cast<BYTE>(crc >> 8));
    return bytes;
}

// This writes the version-3 form whatever version the existing file has. The check that spares a
// newer file sits in SaveDefaultsToFile and CopyNodeFile, so a direct call, as in
// FlashConfiguration, replaces such a file. Pass FALSE for logFailure where a failed write is
// expected, as with an absent SD card.
BOOL CConfigServiceBase::SaveNodeValuesToFile(CXmlNodeConfig* pNode, const CString& folder, BOOL logFailure) {
    static const char* const kMethod = "SaveNodeValuesToFile(CXmlNodeConfig*, CString)";
    if (pNode == nullptr) {
        if (logFailure) m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfig is NULL");
        return FALSE;
    }
    const std::vector<BYTE> bytes = NodeFileBytes(pNode);
    const CString path = NodeFilePath(folder, pNode);
    // A copy that already holds exactly these bytes stays as it is: rewriting it would change
    // nothing but cost two flushes. (A node file is small; reading it is cheap.)
    std::vector<BYTE> stored;
    if (nodestore::ReadWholeFile(path, &stored) == nodestore::kReadOk && stored == bytes) return TRUE;
    // Temporary, flush, rename: a power cut leaves the old copy or the new one, never a torn one.
    if (!platform::WriteFileAtomically(path, bytes.data(), bytes.size())) {
        if (logFailure) m_ErrorLog.LogDeepError(kMethod, "File error", "Failed to open file");
        return FALSE;
    }
    return TRUE;
}

// Works in two phases: the file is checked and parsed into a local list, then the list is applied
// to the node. FALSE means that the node was not touched, which lets LoadConfiguration try the
// next copy on the same node. TRUE means that the file was sound, not that each value in it was
// taken.
BOOL CConfigServiceBase::LoadNodeValuesFromFile(CXmlNodeConfig* pNode, const CString& folder) {
    static const char* const kMethod = "LoadNodeValuesFromFile(CXmlNodeConfig*, CString)";
    if (pNode == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfig is NULL");
        return FALSE;
    }
    const CString path = NodeFilePath(folder, pNode);
    std::vector<BYTE> bytes;
    const nodestore::ReadResult read = nodestore::ReadWholeFile(path, &bytes);
    if (read != nodestore::kReadOk) {
        m_ErrorLog.LogDeepError(kMethod, "File", "Failed to open " + path);
        return FALSE;
    }
    LONG version = 0;
    switch (nodestore::CheckHeader(bytes, &version)) {
        case nodestore::kHeaderSize:
            m_ErrorLog.LogDeepError(kMethod, "Error", "Invalid file size " + path);
            return FALSE;
        case nodestore::kHeaderVersion:
            m_ErrorLog.LogDeepError(kMethod, "Error", "Invalid version " + path);
            return FALSE;
        case nodestore::kHeaderCrc:
            m_ErrorLog.LogDeepError(kMethod, "Error", "Invalid CRC");
            return FALSE;
        case nodestore::kHeaderOk: break;
    }
    // Version 1 files have no CRC, so all their bytes are records. From version 2 on the last two
    // bytes are cut off: a file of 200 bytes is parsed as 198.
    const size_t bodyLength = version >= 2 ? bytes.size() - 2 : bytes.size();

    // The whole file is read before any value is applied: a copy that turns out damaged half-way
    // leaves the node as it was, for the next copy.
    std::vector<StoredCategory> stored;
    try {
        CArchive ar(bytes.data(), bodyLength);
        LONG fileVersion = 0;
        LONG configCategoryCount = 0;
        // The version is read again only to move the archive past its four bytes; the choice of
        // layout below uses the value from CheckHeader.
        ar >> fileVersion >> configCategoryCount;
        // Counts are checked before their loops start, so a count that cannot fit in the file ends
        // the parse with an exception instead of building a huge list first.
        ar.CheckCount(configCategoryCount, 5);
        for (LONG c = 0; c < configCategoryCount; ++c) {
            CString configCategoryName;
            LONG propertyCategoryCount = 0;
            ar >> configCategoryName >> propertyCategoryCount;
            ar.CheckCount(propertyCategoryCount, 13);
            for (LONG pc = 0; pc < propertyCategoryCount; ++pc) {
                StoredCategory category;
                category.configCategoryName = configCategoryName;
                LONG propertyCount = 0;
                ar >> category.propertyCategoryName >> category.countAccess >> category.count >> propertyCount;
                ar.CheckCount(propertyCount, 7);
                for (LONG p = 0; p < propertyCount; ++p) {
                    auto property = std::make_unique<CXmlProperty>();
                    // Every version from 3 on is read in the version-3 layout.
                    if (version >= 3) {
                        property->Serialize(ar);
                    } else {
                        property->LoadOldFormat(ar);
                    }
                    category.properties.push_back(std::move(property));
                }
                stored.push_back(std::move(category));
            }
        }
    } catch (const CArchiveException&) {
        // Nothing has been applied yet at this point, and the partly filled list is simply
        // dropped.
        m_ErrorLog.LogDeepError(kMethod, "Error", "Invalid file content " + path);
        return FALSE;
    }

    // The instance count is applied before the properties, so that the category has its stored
    // number of instances when the values arrive. The results are not checked: an entry that the
    // node does not know or does not allow is passed over and the rest still load, which lets a
    // file written for a different set of properties be used.
    for (StoredCategory& category : stored) {
        CString error;
        if (category.countAccess >= 0)
            ApplyStoredInstanceCount(pNode, category.configCategoryName, category.propertyCategoryName, category.count,
                                     &error);
        for (auto& property : category.properties) {
            // Read-only values such as the product name come from the builder, never from the
            // file. This tests the level stored in the file; ApplyStoredProperty tests the live
            // property's level as well, and both must be 0 or more.
            if (property->GetWriteLevel() >= 0)
                ApplyStoredProperty(pNode, category.configCategoryName, category.propertyCategoryName, property.get(),
                                    &error);
        }
    }
    return TRUE;
}

BOOL CConfigServiceBase::ApplyStoredInstanceCount(CXmlNodeConfig* pNode, const CString& configCategoryName,
                                                  const CString& propertyCategoryName, LONG count, CString* error) {
    // dynamic_cast gives NULL both for a child that was not found and for a child of another type,
    // so one test covers both cases.
    auto* configCategory = dynamic_cast<CXmlConfigCategory*>(pNode->GetChildByDescr(configCategoryName));
    if (configCategory == nullptr) {
        error->Format("pConfigCat is NULL(%s, %s, %s)", pNode->GetNodeID().GetString(), configCategoryName.GetString(),
                      propertyCategoryName.GetString());
        return FALSE;
    }
    auto* category = dynamic_cast<CXmlPropertyCategory*>(configCategory->GetChildByDescr(propertyCategoryName));
    if (category == nullptr) {
        error->Format("pPropertyCat is NULL(%s, %s, %s)", pNode->GetNodeID().GetString(),
                      configCategoryName.GetString(), propertyCategoryName.GetString());
        return FALSE;
    }
    const CXmlInstanceCount* element = category->GetInstanceCountElement();
    // The live node decides, whatever level the file recorded: the category may be single-instance
    // or read-only in this node. The range test that follows uses the live limits too. With limits
    // 1 to 4, a stored count of 6 is refused before SetInstanceCount is called and the present
    // count stays.
    if (element == nullptr || element->GetWriteLevel() < 0) {
        *error = "Invalid access level";
        return FALSE;
    }
    // A count the node does not allow is not taken from a file either.
    if (count < element->GetMin() || count > element->GetMax() || !category->SetInstanceCount(count, TRUE)) {
        error->Format("Failed to set instance count(%s, %s, %s)", pNode->GetNodeID().GetString(),
                      configCategoryName.GetString(), propertyCategoryName.GetString());
        return FALSE;
    }
    return TRUE;
}

BOOL CConfigServiceBase::ApplyStoredProperty(CXmlNodeConfig* pNode, const CString& configCategoryName,
                                             const CString& propertyCategoryName, CXmlProperty* pLoaded,
                                             CString* error) {
    const char* node = pNode->GetNodeID().GetString();
    const char* cc = configCategoryName.GetString();
    const char* pc = propertyCategoryName.GetString();
    const char* name = pLoaded->GetDescr().GetString();
    auto* configCategory = dynamic_cast<CXmlConfigCategory*>(pNode->GetChildByDescr(configCategoryName));
    if (configCategory == nullptr) {
        error->Format("pConfigCat is NULL(%s, %s, %s, %s)", node, cc, pc, name);
        return FALSE;
    }
    auto* category = dynamic_cast<CXmlPropertyCategory*>(configCategory->GetChildByDescr(propertyCategoryName));
    if (category == nullptr) {
        error->Format("pPropertyCat is NULL(%s, %s, %s, %s)", node, cc, pc, name);
        return FALSE;
    }
    // The property is also looked up by its Descr. A stored property with no live counterpart is
    // skipped, and a live property missing from the file keeps its default.
    auto* live = dynamic_cast<CXmlProperty*>(category->GetChildByDescr(pLoaded->GetDescr()));
    if (live == nullptr) {
        error->Format("pToProperty is NULL(%s, %s, %s, %s)", node, cc, pc, name);
        return FALSE;
    }
    if (live->GetWriteLevel() < 0) {
        error->Format("Invalid access level(%s, %s, %s, %s)", node, cc, pc, name);
        return FALSE;
    }
    // A property whose type differs between file and node is not converted; the live value stays.
    if (live->GetType() != pLoaded->GetType()) {
        error->Format("Property(%s, %s, %s, %s) is of different type", node, cc, pc, name);
        return FALSE;
    }
    for (int i = 0; i < pLoaded->GetInstanceCount(); ++i) pLoaded->SetInstanceFlag(i, TRUE);
    if (!live->CopyValuesFrom(pLoaded)) {
        error->Format("Failed to set property(%s, %s, %s, %s)", node, cc, pc, name);
        return FALSE;
    }
    // A stored category of no instances has no instance 0 to refresh from.
    const CXmlPropertyInstance* first = pLoaded->GetInstance(0);
    if (first == nullptr) return TRUE;
    // The live IDs are passed, because the lookup went by name and the IDs in the file may differ.
    // This runs after the copy, so a FALSE from an override reports failure although the new
    // values are already in the node. Only instance 0 is announced, even when several were copied.
    if (!RefreshDynamicAttributes(pNode, configCategory->GetID(), category->GetID(), live->GetID(), 0,
                                  &first->GetVariant())) {
        error->Format("RefreshDynamicAttributes failed (%s, %s, %s, %s)", node, cc, pc, name);
        return FALSE;
    }
    return TRUE;
}

// The result only tells same from different and gives no order. One missing file, or any that
// cannot be read, counts as different, so LoadConfiguration then attempts a repair.
int CConfigServiceBase::CompareFiles(const CString& path1, const CString& path2) {
    std::vector<BYTE> first, second;
    const nodestore::ReadResult read1 = nodestore::ReadWholeFile(path1, &first);
    const nodestore::ReadResult read2 = nodestore::ReadWholeFile(path2, &second);
    if (read1 == nodestore::kReadMissing && read2 == nodestore::kReadMissing) return 0;
    if (read1 != nodestore::kReadOk || read2 != nodestore::kReadOk) return 1;
    return first == second ? 0 : 1;
}

// Copies the raw bytes instead of serialising the node, so a version 2 source gives a version 2
// copy. It writes even when both files are already equal; callers that want to avoid that compare
// first.
BOOL CConfigServiceBase::CopyNodeFile(const CString& from, const CString& to) {
    std::vector<BYTE> bytes;
    if (nodestore::ReadWholeFile(from, &bytes) != nodestore::kReadOk) return FALSE;
    LONG version = 0;
    // Only the version is wanted here, so the check result is ignored; callers pass a copy that
    // has just loaded. With a version 3 source, a whole version 4 destination stays, while one
    // with a bad CRC counts as version 0 and is replaced.
    nodestore::CheckHeader(bytes, &version);
    // A repair never puts an older version over a newer one that newer software wrote.
    if (nodestore::WholeFileVersion(to) > version) return FALSE;
    return platform::WriteFileAtomically(to, bytes.data(), bytes.size());
}

BOOL CConfigServiceBase::SaveDefaultsToFile(CXmlNodeConfig* pNode, const CString& folder, BOOL logFailure) {
    // A newer file can be whole and still end up here: its CRC is right, but its records do not
    // parse in the version-3 layout. The node then runs on defaults while the file stays for the
    // software that wrote it. TRUE keeps the caller from logging a failed save.
    if (nodestore::WholeFileVersion(NodeFilePath(folder, pNode)) > CONFIG_NODE_FILE_VERSION) return TRUE;
    return SaveNodeValuesToFile(pNode, folder, logFailure);
}

// The node must already be built and hold its default values, because whatever it holds when all
// three copies fail is what gets written as the defaults.
BOOL CConfigServiceBase::LoadConfiguration(LONG lNodeIndex) {
    static const char* const kMethod = "LoadConfiguration(long)";
    CXmlNodeConfig* node = GetNodeConfig(lNodeIndex);
    if (node == nullptr) {
        CString text;
        text.Format("Node config is NULL (index %d)", static_cast<int>(lNodeIndex));
        m_ErrorLog.LogError(kMethod, "Error", text);
        return FALSE;
    }
    const CString primary = NodeFilePath(m_strPrimaryDirectory, node);
    const CString backup = NodeFilePath(m_strBackupDirectory, node);
    const CString sdCard = NodeFilePath(m_strSDCardDirectory, node);
    // Temporaries of writes that a power cut interrupted.
    platform::RemoveStaleTemporaryFiles(primary);
    platform::RemoveStaleTemporaryFiles(backup);
    platform::RemoveStaleTemporaryFiles(sdCard);
    // A format of the backup's flash volume takes its folders with it: made again before a repair
    // may copy a node there, as every write does.
    CreatePath(m_strBackupDirectory, FALSE);

    if (LoadNodeValuesFromFile(node, m_strPrimaryDirectory)) {
        // The comparison avoids rewriting an equal backup at each load. The result of the copy is
        // not checked, since the node is already loaded. A whole backup of a newer version is left
        // alone, so it still differs and the warning returns at the next load.
        if (CompareFiles(primary, backup) != 0) {
            CString text;
            text.Format("Backup storage differs or is missing on %s", node->GetNodeID().GetString());
            m_ErrorLog.LogWarning(kMethod, "File", text);
            CopyNodeFile(primary, backup);
        }
        // A difference on the SD card is repaired without a warning, because the card may be
        // absent.
        if (CompareFiles(primary, sdCard) != 0) CopyNodeFile(primary, sdCard);
        return TRUE;
    }
    m_ErrorLog.LogWarning(kMethod, "File", "Failed to load from primary, using backup");
    if (LoadNodeValuesFromFile(node, m_strBackupDirectory)) {
        // No comparison is needed for the primary, which has just failed to load. If it failed
        // only because its newer layout could not be parsed, the version test in CopyNodeFile
        // keeps it.
        CopyNodeFile(backup, primary);
        CopyNodeFile(backup, sdCard);
        return TRUE;
    }
    m_ErrorLog.LogWarning(kMethod, "File", "Failed to load from backup, using SD Card Backup");
    if (LoadNodeValuesFromFile(node, m_strSDCardDirectory)) {
        CopyNodeFile(sdCard, primary);
        CopyNodeFile(sdCard, backup);
        return TRUE;
    }
    m_ErrorLog.LogError(kMethod, "File", "Failed to load from SD Card backup, using default values");
    // Each failed attempt returned before applying anything, so the node still holds the builder's
    // defaults here.
    if (!SaveDefaultsToFile(node, m_strPrimaryDirectory, TRUE)) m_ErrorLog.LogError(kMethod, "File", "Save to primary failed");
    if (!SaveDefaultsToFile(node, m_strBackupDirectory, TRUE)) m_ErrorLog.LogError(kMethod, "File", "Save to backup failed");
    SaveDefaultsToFile(node, m_strSDCardDirectory, FALSE);
    // FALSE tells the caller that the node runs on defaults, even when all the saves above
    // succeeded.
    return FALSE;
}

LONG CConfigServiceBase::FlashConfiguration(LONG lNodeIndex) {
    static const char* const kMethod = "FlashConfiguration(long)";
    CXmlNodeConfig* node = GetNodeConfig(lNodeIndex);
    if (node == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "File", "pNodeConfig is NULL");
        return CONFIGSERVICE_NO_NODE;
    }
    LONG result = CONFIGSERVICE_OK;
    // A failed primary does not end the call: the other copies are still written, so that the next
    // load can fall back on them. The result keeps the failure even when the later writes succeed.
    if (!SaveNodeValuesToFile(node, m_strPrimaryDirectory, TRUE)) {
        m_ErrorLog.LogError(kMethod, "File", "Save to primary failed");
        result = CONFIGSERVICE_NO_PROPERTY_CATEGORY;
    }
    // The backup folder may have failed at Init: it is tried again with every write.
    CreatePath(m_strBackupDirectory, FALSE);
    if (!SaveNodeValuesToFile(node, m_strBackupDirectory, TRUE)) {
        m_ErrorLog.LogError(kMethod, "File", "Save to backup failed");
        result = CONFIGSERVICE_NO_PROPERTY_CATEGORY;
    }
    // The result is dropped and nothing is logged, so a missing card does not make the call fail.
    SaveNodeValuesToFile(node, m_strSDCardDirectory, FALSE);
    return result;
}
