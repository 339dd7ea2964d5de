// The layout files of the layout manager: the layout document is kept as "SystemLayout.xml" with a
// 6-byte CRC file "SystemLayout.crc" in three places (the flash, a backup folder on the flash and a
// backup folder on the SD card), read back in that order at start-up, and rewritten by every start
// and by every layout a client sends. A stored or received layout hands over only its instance
// data; the fixed tables of the running layout stay.
#include <memory>
#include <vector>

#include "common/Crc16.h"
#include "common/VarClass.h"
#include "components/layout/LayoutManagerImplement.h"
#include "platform/runtime/com.h"
#include "platform/files/files.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

// The CRC file: a 32-bit format version (1) and the CRC-16 of the layout file, little-endian.
constexpr DWORD kCrcFileVersion = 1;
constexpr ULONGLONG kCrcFileSize = 6;
constexpr WORD kCrcStart = 0xFFFF;

// A layout document is a few hundred kilobytes at most; anything far beyond that is not one, and
// reading it whole could exhaust the memory of the board.
constexpr ULONGLONG kMaxLayoutFileSize = 16ull * 1024 * 1024;

constexpr const char* kLoadFileMethod = "LoadFile(CString&, CString, CString)";
constexpr const char* kSaveFileMethod = "SaveFile(CString&, CString, CString)";

// Replaces the items of a list by copies of another list's items, in order.
template <class T>
void ReplaceList(CXmlLayoutListOf<T>& target, const CXmlLayoutListOf<T>& source) {
    target.RemoveAll();
    for (int i = 0; i < source.GetCount(); ++i) {
        const T* item = source.GetAt(i);
        if (item != nullptr) target.Add(new T(*item));
    }
}

void ReplaceGroup(CXmlLayoutSensorGroupDef& target, const CXmlLayoutSensorGroupDef& source) {
    ReplaceList(target.m_Channels, source.m_Channels);
    ReplaceList(target.m_Sensors, source.m_Sensors);
}

// TRUE when the device path names an existing file or folder (a directory search finds it).
BOOL PathExists(const CString& path) {
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(path.GetString(), &data);
    if (find == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(find);
    return TRUE;
}

// A new GUID as text: upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits, no braces.
CString NewGuidText() {
    GUID guid = GUID_NULL;
    CoCreateGuid(&guid);
    const CString braced = platform::GuidToString(guid);
    return braced.Mid(1, braced.GetLength() - 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

BOOL CLayoutManagerImplement::WriteLayout(CByteBuffer& buffer) {
    m_Layout.Write(buffer, 0, 0);
    return buffer.GetLength() > 0 ? TRUE : FALSE;
}

BOOL CLayoutManagerImplement::SaveFile(const CByteBuffer& buffer, const CString& strPath, const CString& strCrcPath,
                                       BOOL bLogFailures) {
    // Each file is written under a temporary name, flushed and renamed over the old one: a power
    // cut leaves the old file or the new one, never a torn one.
    const size_t length = static_cast<size_t>(buffer.GetLength());
    if (!platform::WriteFileAtomically(strPath, buffer.GetData(), length)) {
        if (bLogFailures) m_ErrorLog.LogDeepError(kSaveFileMethod, "error", "Failed to open file");
        return FALSE;
    }
    if (strCrcPath.IsEmpty()) return TRUE;

    const WORD crc = Crc16(buffer.GetData(), buffer.GetLength(), kCrcStart);
    const BYTE record[kCrcFileSize] = {
        static_cast<BYTE>(kCrcFileVersion),       static_cast<BYTE>(kCrcFileVersion >> 8),
        static_cast<BYTE>(kCrcFileVersion >> 16), static_cast<BYTE>(kCrcFileVersion >> 24),
        static_cast<BYTE>(crc),                   static_cast<BYTE>(crc >> 8),
    };
    if (!platform::WriteFileAtomically(strCrcPath, record, sizeof(record))) {
        if (bLogFailures) m_ErrorLog.LogDeepError(kSaveFileMethod, "File error", "Failed to open CRC file");
        return FALSE;
    }
    return TRUE;
}

BOOL CLayoutManagerImplement::SaveLayout() {
    CByteBuffer buffer(1024);
    WriteLayout(buffer);

    struct Copy {
        CString layoutPath;
        CString crcPath;
        BOOL logFailures;
    };
    const Copy copies[] = {
        {PrimaryLayoutPath(), PrimaryCrcPath(), TRUE},
        {FlashBackupLayoutPath(), FlashBackupCrcPath(), TRUE},
        {CardBackupLayoutPath(), CardBackupCrcPath(), FALSE},
    };
    // A format of the flash backup's volume takes its folder with it: the folder is made again (the
    // volume itself never), so the running layout is kept in two flash copies as after a start.
    CreateDirectory(m_strFlashBackupFolder, nullptr);
    BOOL written[3] = {FALSE, FALSE, FALSE};
    for (int i = 0; i < 3; ++i) {
        // A layout that did not come from a valid copy or a client (the defaults after a failed
        // read) must not replace a layout that is still good on the medium.
        if (!m_bLayoutFromValidSource && HoldsValidLayout(copies[i].layoutPath, copies[i].crcPath)) {
            written[i] = TRUE;
            continue;
        }
        written[i] = SaveFile(buffer, copies[i].layoutPath, copies[i].crcPath, copies[i].logFailures);
    }
    return written[0] && written[1] ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Reading

BOOL CLayoutManagerImplement::LoadFile(CString& strText, const CString& strPath, const CString& strCrcPath) {
    return ReadCheckedFile(strText, strPath, strCrcPath, TRUE);
}

BOOL CLayoutManagerImplement::ReadCheckedFile(CString& strText, const CString& strPath, const CString& strCrcPath,
                                              BOOL bLog) {
    auto fail = [&](const char* category, const CString& text) {
        if (bLog) m_ErrorLog.LogDeepError(kLoadFileMethod, category, text);
        return FALSE;
    };
    strText.Empty();

    CFile file;
    if (!file.Open(strPath.GetString(), CFile::modeRead | CFile::shareDenyNone)) {
        return fail("error", "Failed to open file");
    }
    const ULONGLONG length = file.GetLength();
    if (length == 0) return fail("File error", "File is empty");
    if (length == CFile::kFailed || length > kMaxLayoutFileSize) {
        CString text;
        text.Format("File too large: %llu bytes", static_cast<unsigned long long>(length));
        return fail("File error", text);
    }
    std::vector<BYTE> bytes(static_cast<size_t>(length));
    size_t done = 0;
    while (done < bytes.size()) {
        const UINT got = file.Read(bytes.data() + done, static_cast<UINT>(bytes.size() - done));
        if (got == 0) break;
        done += got;
    }
    file.Close();
    if (done != bytes.size()) return fail("File error", "Failed to read file");

    if (!strCrcPath.IsEmpty()) {
        CFile crcFile;
        if (!crcFile.Open(strCrcPath.GetString(), CFile::modeRead | CFile::shareDenyNone)) {
            return fail("File error", "Failed to open CRC file");
        }
        const ULONGLONG crcLength = crcFile.GetLength();
        if (crcLength != kCrcFileSize) {
            CString text;
            text.Format("Invalid CRC file size: %d", static_cast<int>(crcLength));
            return fail("File error", text);
        }
        BYTE record[kCrcFileSize] = {};
        const UINT got = crcFile.Read(record, sizeof(record));
        crcFile.Close();
        if (got != sizeof(record)) return fail("File error", "Failed to open CRC file");
        // The format version in bytes 0 to 3 is not compared: every version holds the same CRC.
        const WORD stored = static_cast<WORD>(record[4] | (record[5] << 8));
        const WORD calculated = Crc16(bytes.data(), static_cast<int>(bytes.size()), kCrcStart);
        if (calculated != stored) {
            CString text;
            text.Format("CRC error, calculated: 0x%X, Read: 0x%X", static_cast<unsigned>(calculated),
                        static_cast<unsigned>(stored));
            return fail("File error", text);
        }
    }
    strText = CString(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    return TRUE;
}

BOOL CLayoutManagerImplement::ParseLayoutText(CXmlLayout& target, const CString& strText, BOOL bLog) {
    CXmlSaxHandler handler;
    if (handler.Parse(&target, strText)) return TRUE;
    if (bLog) {
        m_ErrorLog.LogDeepError("LoadLayout(CString)", "Parser error", "Failed to parse file " + m_strLayoutFileName);
    }
    return FALSE;
}

BOOL CLayoutManagerImplement::HoldsValidLayout(const CString& strPath, const CString& strCrcPath) {
    CString text;
    if (!ReadCheckedFile(text, strPath, strCrcPath, FALSE)) return FALSE;
    auto probe = std::make_unique<CXmlLayout>();
    return ParseLayoutText(*probe, text, FALSE);
}

BOOL CLayoutManagerImplement::LoadLayout() {
    static const char* const kMethod = "LoadLayout()";
    const BOOL anyLayoutFile =
        PathExists(PrimaryLayoutPath()) || PathExists(FlashBackupLayoutPath()) || PathExists(CardBackupLayoutPath());

    std::unique_ptr<CXmlLayout> target;
    if (!anyLayoutFile && PathExists(OldLayoutPath())) {
        m_ErrorLog.LogWarning(kMethod, "File", "Loading old file format");
        CString text;
        target = std::make_unique<CXmlLayout>();
        if (!LoadFile(text, OldLayoutPath(), CString()) || !ParseLayoutText(*target, text, TRUE)) {
            AddDefaultRealTimeComPort();
            m_ErrorLog.LogDeepError(kMethod, "File Error", "Failed to load layout from " + m_strPrimaryFolder);
            return FALSE;
        }
    } else {
        struct Copy {
            CString folder;
            CString layoutPath;
            CString crcPath;
        };
        const Copy copies[] = {
            {m_strPrimaryFolder, PrimaryLayoutPath(), PrimaryCrcPath()},
            {m_strFlashBackupFolder, FlashBackupLayoutPath(), FlashBackupCrcPath()},
            {m_strCardBackupFolder, CardBackupLayoutPath(), CardBackupCrcPath()},
        };
        // The first copy that reads, passes its CRC check and parses is used; one that does not
        // parse is as damaged as one with a bad CRC, so the next copy is tried.
        BOOL loaded = FALSE;
        for (const Copy& copy : copies) {
            CString text;
            target = std::make_unique<CXmlLayout>();
            if (LoadFile(text, copy.layoutPath, copy.crcPath) && ParseLayoutText(*target, text, TRUE)) {
                loaded = TRUE;
                break;
            }
            m_ErrorLog.LogDeepError(kMethod, "File Error", "Failed to load layout from " + copy.folder);
        }
        if (!loaded) {
            AddDefaultRealTimeComPort();
            return FALSE;
        }
    }
    SetLayout(*target);
    m_bLayoutFromValidSource = TRUE;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Taking over a layout

BOOL CLayoutManagerImplement::SetLayout(const CXmlLayout& other) {
    if (&other == &m_Layout) return TRUE;
    m_Layout.SetIDAndTime(other.GetID(), other.GetTime());

    CXmlLayoutHardware& running = m_Layout.m_HardwareLayout;
    const CXmlLayoutHardware& source = other.m_HardwareLayout;

    CXmlLayoutInstrument& instrument = running.m_Instrument;
    const CXmlLayoutInstrument& otherInstrument = source.m_Instrument;
    instrument.m_ProductName.SetValue(otherInstrument.m_ProductName.GetValue());
    instrument.m_ProductNumber.SetValue(otherInstrument.m_ProductNumber.GetValue());
    instrument.m_SerialNumber.SetValue(otherInstrument.m_SerialNumber.GetValue());
    // Only the parts this instrument knows take values; a part of another name is ignored.
    for (int i = 0; i < otherInstrument.m_Parts.GetCount(); ++i) {
        const CXmlLayoutInstrumentPart* otherPart = otherInstrument.m_Parts.GetAt(i);
        if (otherPart == nullptr) continue;
        CXmlLayoutInstrumentPart* part = instrument.m_Parts.GetPart(otherPart->GetDescr());
        if (part != nullptr) part->AssignValues(*otherPart);
    }
    instrument.m_LANSettings.AssignValues(otherInstrument.m_LANSettings);

    ReplaceList(running.m_Serial.m_CustomFormats, source.m_Serial.m_CustomFormats);
    ReplaceList(running.m_Serial.m_Channels, source.m_Serial.m_Channels);
    ReplaceList(running.m_Serial.m_Sensors, source.m_Serial.m_Sensors);

    ReplaceGroup(running.m_Analog, source.m_Analog);
    ReplaceGroup(running.m_Digital, source.m_Digital);
    ReplaceGroup(running.m_QD40KM73, source.m_QD40KM73);

    CXmlLayoutCommunication& communication = running.m_Communication;
    const CXmlLayoutCommunication& otherCommunication = source.m_Communication;
    ReplaceList(communication.m_Modems, otherCommunication.m_Modems);
    ReplaceList(communication.m_RoutingPorts, otherCommunication.m_RoutingPorts);
    ReplaceList(communication.m_RealTimeComPorts, otherCommunication.m_RealTimeComPorts);
    ReplaceList(communication.m_NetworkServices, otherCommunication.m_NetworkServices);
    return TRUE;
}

void CLayoutManagerImplement::AddDefaultRealTimeComPort() {
    m_Layout.m_HardwareLayout.m_Communication.m_RealTimeComPorts.Add(
        new CXmlLayoutRealTimeComPort(NewGuidText(), "Real-Time on COM2", 2, 0));
}

LONG CLayoutManagerImplement::SetLayoutObject(VARIANT* pvLayoutObject) {
    static const char* const kMethod = "SetLayoutObject(VARIANT*)";
    auto received = std::make_unique<CXmlLayout>();
    if (!RetrieveVARClass(received.get(), pvLayoutObject)) {
        m_ErrorLog.LogDeepError(kMethod, "VARClass error", "Failed to retrieve CXmlLayout");
        return -6;
    }
    SetLayout(*received);
    m_bLayoutFromValidSource = TRUE;
    // The client may have changed the Installed flags: ports and channels follow them.
    SetupPortsAndChannels();
    UpdateLayoutID();
    SaveToFRAM();
    if (!SaveLayout()) {
        m_ErrorLog.LogDeepError(kMethod, "File operation", "Failed to save layout");
        return -301;
    }
    return 0;
}
