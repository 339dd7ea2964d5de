/*
 * Carries out file commands sent by a PC against the device's volumes and writes the outcome into
 * a response object. Dispatch is the way in: it drops idle uploads, checks the access level,
 * splits the path and hands a Request to one handler method. Each of these calls CheckPath before
 * it reads or changes file data, and answers through Fail or Succeed. Downloads keep no position
 * between commands, while uploads live in m_Uploads under the lower-case path from part 0 until
 * EOF, an error or the idle limit. m_Part is shared by Get and Put, so one handler must not run
 * two commands at once.
 */
#include "components/communication/handlers/FileTransferHandler.h"

#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clients/StorageManagerClient.h"
#include "common/Base64.h"
#include "common/IntegerText.h"
#include "platform/device/device.h"

namespace {

// The volumes a path may begin with; the first is the one reachable without full access.
const char* const kVolumes[] = {"SD Card", "S-Flash", "S8F", "Windows"};
// This is an index into kVolumes and is compared with what VolumeIndex returns, so reordering that
// table changes which volume is open without full access.
constexpr int kOpenVolume = 0;

// ReadDataRoot falls back on this when there is no storage manager, when its call fails or when
// its answer does not parse, so it must itself be a path ParsePath accepts.
const char kFtpDefaultDataRoot[] = "\\SD Card\\Data";
constexpr size_t kMaxNameBytes = 255;
// How deep the start's sweep of upload leftovers looks below a volume's root.
constexpr int kSweepDepth = 32;
// Room a File element takes in a listing beside its name (tags, size, mode and time).
constexpr size_t kListedFileOverhead = 160;

int VolumeIndex(const CString& name) {
    for (int i = 0; i < static_cast<int>(sizeof(kVolumes) / sizeof(kVolumes[0])); ++i)
        if (name.CompareNoCase(kVolumes[i]) == 0) return i;
    return -1;
}

// One attribute set stands for all three permission groups, so the same triple is repeated. A
// read-only file gives a = "r-" + "-" and the result "-r--r--r--"; a writable folder gives
// "drwxrwxrwx".
CString ModeText(DWORD attributes) {
    const BOOL directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CString a = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? "r-" : "rw";
    a += directory ? "x" : "-";
    return (directory ? CString("d") : CString("-")) + a + a + a;
}

// Returns a new object that the caller must hand on; List and Info both pass it straight to the
// response's file list.
CXmlFTPFile* FileElement(const WIN32_FIND_DATA& data) {
    SYSTEMTIME time{};
    FileTimeToSystemTime(&data.ftLastWriteTime, &time);
    return new CXmlFTPFile(CString(data.cFileName), static_cast<LONG>(data.nFileSizeLow),
                           ModeText(data.dwFileAttributes), CSystemTime(time));
}

// TRUE when below has every name of above at its start (names compared without regard to case).
BOOL IsAtOrBelow(const CFTPMessageHandler::DevicePath& below, const CFTPMessageHandler::DevicePath& above) {
    // An above without names matches nothing, although every path lies below "\". Comparing whole
    // names rather than text keeps "\SD Card\Data2" from counting as below "\SD Card\Data".
    if (above.names.empty() || below.names.size() < above.names.size()) return FALSE;
    for (size_t i = 0; i < above.names.size(); ++i)
        if (below.names[i].CompareNoCase(above.names[i]) != 0) return FALSE;
    return TRUE;
}

// A whole decimal number from 0 to max; FALSE for anything else.
BOOL ParseCount(const CString& text, LONGLONG max, LONGLONG* value) {
    // The value is written only on success, so callers keep their own default after a refusal.
    LONGLONG parsed = 0;
    if (!ParseInt64(text, &parsed) || parsed < 0 || parsed > max) return FALSE;
    *value = parsed;
    return TRUE;
}

// The host path's real folder when it exists, or that of its nearest existing ancestor.
std::string RealExistingPath(std::string host) {
    // realpath fails for a path that does not exist yet, such as the target of a new upload, so
    // the last name is cut off and the rest is tried again. With "/a/b/c" where b is missing, it
    // tries "/a/b/c", then "/a/b", and returns the resolved "/a". The result is empty when nothing
    // below the host's root resolves.
    while (!host.empty()) {
        char* real = ::realpath(host.c_str(), nullptr);
        if (real != nullptr) {
            std::string result(real);
            std::free(real);
            return result;
        }
        const size_t slash = host.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        host.erase(slash);
    }
    return std::string();
}

// TRUE when the text holds a line break, a blank or a tab (which a Base64 text may carry between
// its groups).
BOOL HasBase64Blanks(const CString& text) {
    // Bytes are read as unsigned so that those from 0x80 up do not compare as negative. The single
    // test against ' ' then dismisses nearly every character of a long Base64 text before the four
    // exact comparisons.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetString());
    const unsigned char* const end = p + text.GetLength();
    for (; p != end; ++p)
        if (*p <= ' ' && (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t')) return TRUE;
    return FALSE;
}

BOOL IsInsideFolder(const std::string& path, const std::string& folder) {
    // The character after the folder's name must be a separator; a prefix comparison alone would
    // take "/vol/SD Card2" for something inside "/vol/SD Card".
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

// The request being run, with its response and the channel's level.
struct CFTPMessageHandler::Request {
    CXmlFTPCommand& command;
    CXmlFTPResponse& response;
    long level;
    DevicePath path;

    // May follow Succeed and overrides it, which Put relies on when the final commit fails.
    void Fail(const CString& descr) {
        response.SetSuccess(FALSE);
        response.SetDescr(descr);
    }
    // Leaves Descr alone, so a successful listing can still carry the text that says it was
    // truncated.
    void Succeed() { response.SetSuccess(TRUE); }
};

CFTPMessageHandler::CFTPMessageHandler() : m_Tick(&::GetTickCount) {}

// Runs while m_Statistics still exists, so the pending count is lowered for each upload that is
// dropped.
CFTPMessageHandler::~CFTPMessageHandler() { AbandonUploads(); }

// The sweep covers all of kVolumes whatever the full-access setting is, since that setting may
// have been on when a leftover was written.
void CFTPMessageHandler::Init(CStorageManagerClient* pStorageManager) {
    m_pStorageManager = pStorageManager;
    // Uploads live only as long as their handler; a temporary whose writer is gone is a leftover.
    for (const char* volume : kVolumes) platform::RemoveStaleTemporaryFilesBelow(CString("\\") + volume, kSweepDepth);
}

void CFTPMessageHandler::SetTickSource(std::function<DWORD()> tick) {
    // Calling an empty std::function throws, so an empty source restores the default instead of
    // being stored.
    m_Tick = tick ? std::move(tick) : std::function<DWORD()>(&::GetTickCount);
}

void CFTPMessageHandler::SetSettings(BOOL bFullAccess, BOOL bProtectDataFolder, BOOL bEnableCompression) {
    m_bFullAccess = bFullAccess ? TRUE : FALSE;
    m_bProtectDataFolder = bProtectDataFolder ? TRUE : FALSE;
    // The setting is stored inverted: when the engine compresses whole frames, Get sends its parts
    // uncompressed so that the same bytes are not packed twice.
    m_bCompressContent = bEnableCompression ? FALSE : TRUE;
}

void CFTPMessageHandler::AbandonUploads() {
    while (!m_Uploads.empty()) RemoveUpload(m_Uploads.begin()->first);
}

BOOL CFTPMessageHandler::ParsePath(const CString& text, DevicePath& path) {
    // The output is cleared before the text is read, so text must not be a member of the same
    // path. After a FALSE, names may hold what was split so far while text and key are empty.
    path = DevicePath();
    const std::string& s = text.str();
    size_t i = 0;
    while (i < s.size() && (s[i] == '\\' || s[i] == '/')) ++i;  // leading separators name the root
    std::string current;
    bool pendingSeparator = false;
    // The loop runs one step past the last character so that the end of the text closes the last
    // name just as a separator does. "/SD Card/Data/" gives the names "SD Card" and "Data" and the
    // text "\SD Card\Data".
    for (; i <= s.size(); ++i) {
        const bool end = i == s.size();
        const char c = end ? '\0' : s[i];
        if (end || c == '\\' || c == '/') {
            // An empty name is accepted only at the very end, which covers the bare root and one
            // closing separator. "\SD Card\\Data" is refused at its second separator in a row.
            if (current.empty()) {
                if (end && pendingSeparator) break;  // one separator may close the path
                if (!end) return FALSE;              // an empty name between separators
                break;
            }
            if (current == "." || current == ".." || current.size() > kMaxNameBytes) return FALSE;
            // Names of the atomic writer's temporaries are refused so that a PC cannot read,
            // replace or delete the half-written file of an upload.
            if (current.compare(0, std::strlen(platform::kAtomicTempPrefix), platform::kAtomicTempPrefix) == 0)
                return FALSE;
            path.names.emplace_back(current);
            current.clear();
            pendingSeparator = !end;
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '*' || c == '?' || c == ':') return FALSE;
        current += c;
        pendingSeparator = false;
    }
    for (const CString& name : path.names) {
        path.text += "\\";
        path.text += name;
    }
    if (path.text.IsEmpty()) path.text = "\\";
    // The key serves as the index of m_Uploads; text keeps the spelling given, for use in file
    // calls and for building names.
    path.key = path.text;
    path.key.MakeLower();
    return TRUE;
}

BOOL CFTPMessageHandler::IsConfined(const DevicePath& path) {
    if (path.names.empty()) return TRUE;
    // The volume is resolved as well, because it may itself be a link on the host; the folder
    // below is compared with its real location.
    const std::string volume = RealExistingPath(platform::DevicePathToHost(CString("\\") + path.names[0]));
    if (volume.empty()) return FALSE;
    if (path.names.size() == 1) return TRUE;
    const std::string host = platform::DevicePathToHost(path.text);
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return FALSE;  // a final link is never followed
    // Only the parent folder is resolved, since the last name may not exist yet or has just been
    // shown not to be a link. This lets a new file or folder pass.
    const size_t slash = host.find_last_of('/');
    const std::string folder = RealExistingPath(slash == std::string::npos ? host : host.substr(0, slash));
    return !folder.empty() && IsInsideFolder(folder, volume);
}

void CFTPMessageHandler::ReadDataRoot(DevicePath& root, BOOL& bLocked) {
    CString folder = kFtpDefaultDataRoot;
    bLocked = FALSE;
    if (m_pStorageManager != nullptr) {
        CString answered;
        BOOL locked = FALSE;
        if (m_pStorageManager->GetRootFolder(answered, locked) == 0) {
            folder = answered;
            bLocked = locked ? TRUE : FALSE;
        }
    }
    // bLocked is kept when the answered folder does not parse, so a running session then protects
    // the default data root rather than nothing.
    if (!ParsePath(folder, root)) ParsePath(CString(kFtpDefaultDataRoot), root);
}

BOOL CFTPMessageHandler::CheckPath(Request& request, const DevicePath& path, BOOL bRelatedLocks) {
    // The root has no volume to test and passes here; List filters the volumes it shows by itself,
    // and the other commands refuse the root.
    if (!path.names.empty()) {
        const int volume = VolumeIndex(path.names[0]);
        if (volume < 0 || (volume != kOpenVolume && !m_bFullAccess)) {
            request.Fail(CString("Drive ") + path.names[0] + " is not accessible");
            return FALSE;
        }
        if (volume != kOpenVolume && request.level < 3) {
            request.Fail("Access denied, level 3 required");
            return FALSE;
        }
    }
    if (!IsConfined(path)) {
        request.Fail("Invalid path");
        return FALSE;
    }
    if (m_bProtectDataFolder) {
        DevicePath root;
        BOOL locked = FALSE;
        ReadDataRoot(root, locked);
        // Listing the root itself answers its placeholder; everything else at or below it waits.
        const BOOL listingRoot = request.command.GetCommand() == FTP_LIST && path.names.size() == root.names.size();
        // Equal name counts together with IsAtOrBelow mean the path is the root itself, so only
        // that listing is let through. bRelatedLocks also refuses folders above the root: with the
        // root at "\SD Card\Logs\Data", deleting or moving "\SD Card\Logs" would take the
        // recorder's folder along.
        if (locked && ((IsAtOrBelow(path, root) && !listingRoot) || (bRelatedLocks && IsAtOrBelow(root, path)))) {
            request.Fail("Directory is locked by recorder");
            return FALSE;
        }
    }
    return TRUE;
}

void CFTPMessageHandler::RemoveUpload(const CString& key) {
    // The key may be a reference to the map's own key, as AbandonUploads passes it, so it must not
    // be used after the erase. Erasing also destroys the Upload, which leaves a caller's reference
    // to it dangling.
    const auto it = m_Uploads.find(key);
    if (it == m_Uploads.end()) return;
    it->second->file.Discard();
    m_Uploads.erase(it);
    // Pairs with the +1 in Put where the entry is created. Every upload leaves the map through
    // this method, finished ones included, which keeps the pending count equal to the map's size.
    m_Statistics.AddFilesPendingReceive(-1);
}

void CFTPMessageHandler::DropIdleUploads() {
    const DWORD now = m_Tick();
    // The keys are copied out first, because erasing an entry during the range loop would
    // invalidate its iterator. The unsigned subtraction stays right when the tick wraps: from
    // 0xFFFFFF00 to 0x100 it gives 0x200, or 512 ms.
    std::vector<CString> idle;
    for (const auto& [key, upload] : m_Uploads)
        if (now - upload->dwLastUse >= kUploadIdleMs) idle.push_back(key);
    for (const CString& key : idle) RemoveUpload(key);
}

BOOL CFTPMessageHandler::Dispatch(CXmlFTPCommand* pCommand, CXmlFTPResponse* pResponse, long accessLevel) {
    if (pCommand == nullptr || pResponse == nullptr) return FALSE;
    m_Statistics.AddCommandsReceived();
    // Done before the command runs, so that slots freed by idle uploads are available to a Put in
    // the same call.
    DropIdleUploads();
    Request request{*pCommand, *pResponse, accessLevel, DevicePath()};
    const LONG command = pCommand->GetCommand();
    long needed = 0;
    switch (command) {
    case FTP_LIST:
    case FTP_INFO:
    case FTP_GET: needed = 2; break;
    case FTP_PUT_NEW:
    case FTP_PUT_APPEND:
    case FTP_MAKE_FOLDER:
    case FTP_DELETE:
    case FTP_MOVE: needed = 3; break;
    // TRUE means that the response was filled, not that the command succeeded; a refusal is
    // reported through Success and Descr.
    default: request.Fail("Unknown Command"); return TRUE;
    }
    if (accessLevel < needed) {
        CString text;
        text.Format("Access denied, level %d required", static_cast<int>(needed));
        request.Fail(text);
        return TRUE;
    }
    // Argument 1 is the path for every command, so it is split once here; Move parses its second
    // path itself.
    if (!ParsePath(pCommand->GetArg(1), request.path)) {
        request.Fail("Invalid path");
        return TRUE;
    }
    switch (command) {
    case FTP_LIST: List(request); break;
    case FTP_INFO: Info(request); break;
    case FTP_GET: Get(request); break;
    case FTP_PUT_NEW: Put(request, FALSE); break;
    case FTP_PUT_APPEND: Put(request, TRUE); break;
    case FTP_MAKE_FOLDER: MakeFolder(request); break;
    case FTP_DELETE: Delete(request); break;
    case FTP_MOVE: Move(request); break;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// 10, 11: listing and information

void CFTPMessageHandler::List(Request& request) {
    const DevicePath& path = request.path;
    // The pattern is one name; a separator before it (as the path's continuation) is taken.
    CString pattern = request.command.GetArg(2);
    // Only one leading separator is dropped; a second one is caught by the loop below, which keeps
    // the pattern from reaching into another folder.
    if (!pattern.IsEmpty() && (pattern[0] == '\\' || pattern[0] == '/')) pattern = pattern.Mid(1);
    if (pattern.IsEmpty()) pattern = "*.*";
    for (int i = 0; i < pattern.GetLength(); ++i) {
        const unsigned char u = static_cast<unsigned char>(pattern[i]);
        if (u < 0x20 || u == 0x7F || u == '\\' || u == '/' || u == ':') {
            request.Fail("Invalid path");
            return;
        }
    }
    if (pattern == "." || pattern == ".." || pattern.GetLength() > static_cast<int>(kMaxNameBytes)) {
        request.Fail("Invalid path");
        return;
    }
    if (!path.IsRoot()) {
        const DWORD attributes = GetFileAttributes(path.text);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            request.Fail("Directory does not exist");
            return;
        }
    }
    if (!CheckPath(request, path, FALSE)) return;

    DevicePath root;
    BOOL locked = FALSE;
    if (m_bProtectDataFolder) ReadDataRoot(root, locked);
    CXmlFTPFiles& files = request.response.GetFiles();
    if (m_bProtectDataFolder && locked && IsAtOrBelow(path, root)) {
        // Only the root itself gets here (CheckPath refuses what lies below it).
        files.Add(new CXmlFTPFile("Directory is locked by recorder", 0, "----------", CSystemTime::GetCurrentTime()));
        request.Succeed();
        return;
    }

    // The root's text is already "\", so it is replaced by an empty string; otherwise the search
    // text would begin with two separators.
    const CString folder = path.IsRoot() ? CString() : path.text;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(folder + "\\" + pattern, &data);
    // Set before the handle is tested, so a pattern that matches nothing answers success with an
    // empty list.
    request.Succeed();
    if (find == INVALID_HANDLE_VALUE) return;
    const std::string hostFolder = platform::DevicePathToHost(path.IsRoot() ? CString("\\") : path.text);
    size_t size = 1024;
    do {
        const CString name(data.cFileName);
        if (path.IsRoot()) {
            // "\" shows the volumes only, and without full access only the open one.
            const int volume = VolumeIndex(name);
            // In a do-while loop, continue goes to the FindNextFile condition, so a skipped entry
            // still advances the search.
            if (volume < 0 || (volume != kOpenVolume && !m_bFullAccess)) continue;
        } else {
            // A link is not followed, so it is not shown either.
            struct stat st;
            if (::lstat((hostFolder + "/" + name.str()).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
            DevicePath entry = path;
            entry.names.push_back(name);
            // The size comparison leaves the data root itself visible in its parent's listing
            // while it is locked; only entries below it are held back.
            if (m_bProtectDataFolder && locked && IsAtOrBelow(entry, root) && entry.names.size() > root.names.size())
                continue;
        }
        // An upper estimate of the entry's XML, with six bytes for each byte of the name because
        // an escape such as "&quot;" is that long. An 8-byte name adds 160 + 48 = 208. The limit
        // is tested before the entry is added, and the break still reaches FindClose.
        size += kListedFileOverhead + static_cast<size_t>(name.GetLength()) * 6;  // names escaped at worst
        if (size > kMaxListingSize) {
            request.response.SetDescr("Listing truncated");
            break;
        }
        files.Add(FileElement(data));
    } while (FindNextFile(find, &data));
    FindClose(find);
}

void CFTPMessageHandler::Info(Request& request) {
    if (!CheckPath(request, request.path, FALSE)) return;
    if (request.path.IsRoot()) {
        request.Fail("Directory or file does not exist");
        return;
    }
    WIN32_FIND_DATA data;
    // ParsePath refuses wildcards, so the path matches at most one entry and the search can be
    // closed after the first result.
    HANDLE find = FindFirstFile(request.path.text, &data);
    if (find == INVALID_HANDLE_VALUE) {
        request.Fail("Directory or file does not exist");
        return;
    }
    FindClose(find);
    request.response.GetFiles().Add(FileElement(data));
    request.Succeed();
}

// ---------------------------------------------------------------------------------------------
// 20: a part of a download

void CFTPMessageHandler::Get(Request& request) {
    if (!CheckPath(request, request.path, FALSE)) return;
    LONGLONG offset = 0;
    LONGLONG length = 0;
    if (!ParseCount(request.command.GetArg(2), LLONG_MAX, &offset)) {
        request.Fail("Invalid offset");
        return;
    }
    // The upper limit also makes the later cast to UINT lossless and keeps the read within m_Part.
    // A length of 0 is refused because it could never move a download forward.
    if (!ParseCount(request.command.GetArg(3), static_cast<LONGLONG>(kMaxPartSize), &length) || length < 1) {
        request.Fail("Invalid part size");
        return;
    }
    CFile file;
    if (request.path.IsVolumeRoot() ||
        !file.Open(request.path.text, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) {
        request.Fail("Failed to get file");
        return;
    }
    if (offset == 0) m_Statistics.AddFilesPendingTransmit(1);
    // The buffer grows to the full part size once and is then reused. Its contents are overwritten
    // by each command, so nothing may rely on them afterwards.
    if (m_Part.size() < kMaxPartSize) m_Part.resize(kMaxPartSize);
    BYTE* const buffer = m_Part.data();
    const UINT wanted = static_cast<UINT>(length);
    UINT n = 0;
    if (file.Seek(offset, CFile::begin) != CFile::kFailed) {
        // A read error ends the part where it happened; what was read is sent.
        while (n < wanted) {
            const UINT got = file.Read(buffer + n, wanted - n);
            if (got == 0) break;
            n += got;
        }
    }
    BOOL eof = n < wanted ? TRUE : FALSE;
    // A full part may end exactly at the end of the file, so one more byte is tried. With parts of
    // 262144 bytes, a file of 524288 fills its second part and gets EOF there, while one of 600000
    // ends with a short third part of 75712.
    if (!eof) {
        BYTE extra = 0;
        eof = file.Read(&extra, 1) == 0 ? TRUE : FALSE;
    }
    file.Close();

    CXmlFTPFileContent& content = request.response.GetFileContent();
    if (m_bCompressContent) {
        // compressBound gives the worst case, so the output always has room; compress then
        // replaces packedSize with the size really used.
        uLongf packedSize = compressBound(n);
        std::vector<BYTE> packed(packedSize);
        if (compress(packed.data(), &packedSize, buffer, n) != Z_OK) {
            // Takes back the count added above for a first part, as this download ends here.
            if (offset == 0) m_Statistics.AddFilesPendingTransmit(-1);
            request.Fail("Compression Failed");
            return;
        }
        content.SetValueText(Base64Encode(packed.data(), static_cast<int>(packedSize)));
        content.SetCompression(1);
    } else {
        content.SetValueText(Base64Encode(buffer, static_cast<int>(n)));
        content.SetCompression(0);
    }
    content.SetEOF(eof);
    request.Succeed();
    // The lock is held across reading the pending count and lowering it, so that no other holder
    // can change it in between.
    CSingleLock lock(&m_Statistics.GetLock(), TRUE);
    m_Statistics.AddBytesTransmitted(n);
    // A download resumed past its start was never counted pending: the count does not go below 0.
    const BOOL pending = m_Statistics.GetFilesPendingTransmit() > 0;
    // Requiring n > 0 keeps a further request past the end from counting the same file as
    // transmitted twice.
    if (eof && n > 0) {
        if (pending) m_Statistics.AddFilesPendingTransmit(-1);
        m_Statistics.AddFilesTransmitted(1);
    } else if (eof && offset == 0 && pending) {
        m_Statistics.AddFilesPendingTransmit(-1);  // an empty file was never pending
    }
}

// ---------------------------------------------------------------------------------------------
// 21, 22: a part of an upload

void CFTPMessageHandler::Put(Request& request, BOOL bAppend) {
    if (request.path.IsRoot() || request.path.IsVolumeRoot()) {
        request.Fail("Invalid path");
        return;
    }
    // Checked for every part, so a recording that starts in the middle of an upload blocks its
    // next part. The upload is not removed by that refusal; it stays in the map until it is
    // continued, dropped as idle or abandoned.
    if (!CheckPath(request, request.path, FALSE)) return;
    LONGLONG part = 0;
    if (!ParseCount(request.command.GetArg(2), LONG_MAX, &part)) {
        request.Fail("Invalid part number");
        return;
    }
    const CXmlFTPFileContent& content = request.command.GetFileContent();
    const CString& text = content.GetValueText();

    auto found = m_Uploads.find(request.path.key);
    // The limit applies only to a new key, so running uploads can go on while all slots are taken.
    // The entry is made before the part number is checked; the failure branches below remove it
    // again.
    if (found == m_Uploads.end()) {
        if (m_Uploads.size() >= kMaxUploads) {
            request.Fail("Too many uploads");
            return;
        }
        found = m_Uploads.emplace(request.path.key, std::make_unique<Upload>()).first;
        m_Statistics.AddFilesPendingReceive(1);
    }
    Upload& upload = *found->second;
    upload.dwLastUse = m_Tick();
    // Part 0 begins the file even when an upload for this path is under way, so a PC can start
    // over. bAppend matters only here, since later parts just continue what Begin opened.
    if (part == 0) {
        if (!upload.file.Begin(request.path.text, bAppend != FALSE)) {
            RemoveUpload(request.path.key);
            request.Fail("Failed to create file");
            return;
        }
        upload.lLastPart = 0;
    } else if (upload.lLastPart >= 0 && part == upload.lLastPart + 1) {
        upload.lLastPart = static_cast<long>(part);
    } else {
        RemoveUpload(request.path.key);
        request.Fail("Missing previous part(s) of file");
        return;
    }

    // A part without text skips decoding but still counts in the order and may carry EOF, which is
    // how an empty file is uploaded.
    if (!text.IsEmpty()) {
        // The content must be whole Base64 of at most one part (line breaks and blanks are not part
        // of it; a PC program rarely sends any, so the text is copied only when it holds some).
        const CString* base64 = &text;
        CString compact;
        if (HasBase64Blanks(text)) {
            compact = text;
            compact.Remove('\r');
            compact.Remove('\n');
            compact.Remove(' ');
            compact.Remove('\t');
            base64 = &compact;
        }
        const int characters = base64->GetLength();
        // Each '=' at the end stands for one byte missing from the last group of three. "QQ==" has
        // 4 characters and padding 2, so 4 / 4 * 3 - 2 = 1 byte is expected.
        const int padding = characters >= 2 && (*base64)[characters - 1] == '='
                                ? ((*base64)[characters - 2] == '=' ? 2 : 1)
                                : 0;
        if (m_Part.size() < kMaxPartSize) m_Part.resize(kMaxPartSize);
        // The decoded count must equal the one worked out from the text's length, so a text
        // decoded only in part is refused. The length limit is (262144 + 2) / 3 * 4 = 349528
        // characters, whose groups could hold 262146 bytes; the buffer size given to the decoder
        // holds the result to 262144.
        int decodedSize = 0;
        // Whole groups of at most one part, every character of the alphabet up to the padding.
        const BOOL wellFormed = characters % 4 == 0 &&
                                characters <= static_cast<int>((kMaxPartSize + 2) / 3 * 4) &&
                                Base64Decode(*base64, m_Part.data(), static_cast<int>(kMaxPartSize), &decodedSize) &&
                                decodedSize == characters / 4 * 3 - padding;
        const LONG compression = content.GetCompression();
        std::vector<BYTE> inflated;
        const BYTE* bytes = m_Part.data();
        size_t size = static_cast<size_t>(decodedSize);
        CString failure;
        if (!wellFormed) {
            failure = "Failed to decode content";
        } else if (compression == 1) {
            LONGLONG expected = 0;
            if (!ParseCount(request.command.GetArg(3), static_cast<LONGLONG>(kMaxPartSize), &expected)) {
                failure = "Invalid part size";
            } else {
                // uncompress takes this as the room available and returns the real size in it.
                // Argument 3 is therefore an upper limit: a part that inflates to less is taken,
                // and one that needs more fails instead of growing.
                uLongf inflatedSize = static_cast<uLongf>(expected);
                inflated.resize(static_cast<size_t>(expected) + 1);  // never an empty buffer
                if (uncompress(inflated.data(), &inflatedSize, bytes, static_cast<uLong>(size)) != Z_OK) {
                    failure = "Uncompress failed";
                } else {
                    bytes = inflated.data();
                    size = inflatedSize;
                }
            }
        } else if (compression != 0) {
            failure = "Unknown compression";
        }
        if (failure.IsEmpty() && size > 0 && !upload.file.Append(bytes, size)) failure = "Failed to write file";
        if (!failure.IsEmpty()) {
            // A part that cannot be taken ends the upload; the file keeps what it had.
            RemoveUpload(request.path.key);
            request.Fail(failure);
            return;
        }
        // Counts the bytes written to the file, after decoding and inflating, not the characters
        // received.
        m_Statistics.AddBytesReceived(static_cast<LONGLONG>(size));
    }
    request.Succeed();
    if (content.GetEOF()) {
        // The result is saved first because RemoveUpload destroys the upload that the reference
        // points to. A failed commit replaces the success already set.
        const BOOL placed = upload.file.Commit();
        RemoveUpload(request.path.key);
        if (!placed) {
            request.Fail("Failed to write file");
            return;
        }
        m_Statistics.AddFilesReceived(1);
    }
}

// ---------------------------------------------------------------------------------------------
// 30, 31, 32: folders, deleting and moving

void CFTPMessageHandler::MakeFolder(Request& request) {
    if (request.path.IsRoot() || request.path.IsVolumeRoot()) {
        request.Fail("Invalid path");
        return;
    }
    if (!CheckPath(request, request.path, FALSE)) return;
    // CreateDirectory makes only the last folder of the path, so its parent must exist; a folder
    // that is already there is answered as a failure.
    if (!CreateDirectory(request.path.text, nullptr)) {
        request.Fail("Failed to create directory");
        return;
    }
    request.Succeed();
}

void CFTPMessageHandler::Delete(Request& request) {
    if (request.path.IsRoot() || request.path.IsVolumeRoot()) {
        request.Fail("Invalid path");
        return;
    }
    if (!CheckPath(request, request.path, TRUE)) return;
    // The attributes choose the call, as files and folders are removed by different functions.
    // RemoveDirectory takes only an empty folder, so a PC must delete the contents first.
    const DWORD attributes = GetFileAttributes(request.path.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        request.Fail("Not a directory or file");
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (DeleteFile(request.path.text)) request.Succeed(); else request.Fail("Failed to delete file");
    } else {
        if (RemoveDirectory(request.path.text)) request.Succeed(); else request.Fail("Failed to delete directory");
    }
}

void CFTPMessageHandler::Move(Request& request) {
    DevicePath target;
    if (!ParsePath(request.command.GetArg(2), target)) {
        request.Fail("Invalid path");
        return;
    }
    if (request.path.IsRoot() || request.path.IsVolumeRoot() || target.IsRoot() || target.IsVolumeRoot()) {
        request.Fail("Invalid path");
        return;
    }
    // Both ends are checked, since a move removes something at the source and creates something at
    // the target. The short circuit stops at the first refusal, so its Descr is not overwritten by
    // the second check.
    if (!CheckPath(request, request.path, TRUE) || !CheckPath(request, target, TRUE)) return;
    // Read before the move so that a failure can be worded for a folder or a file.
    const DWORD attributes = GetFileAttributes(request.path.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        request.Fail("Not a directory or file");
        return;
    }
    if (!MoveFile(request.path.text, target.text)) {
        request.Fail((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "Failed to move directory" : "Failed to move file");
        return;
    }
    request.Succeed();
}
