// Session folder cleanup, folder deletion, text files and the disk format of the storage manager.
#include <algorithm>
#include <vector>

#include "common/FileUtils.h"
#include "components/storage/StorageManagerImplement.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace {

constexpr int kFolderTreeMaxDepth = 32;
constexpr int kTextFileOpenRetries = 200;

// TRUE when the host path `inner` lies inside the host folder `outer` (both resolved).
bool HostPathInside(const std::string& inner, const std::string& outer) {
    if (inner.empty() || outer.empty() || inner.size() <= outer.size()) return false;
    return inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

std::string ResolvedHostPath(const CString& devicePath) { return platform::HostRealPath(platform::DevicePathToHost(devicePath)); }

// A folder is a session's when it holds a data file or a configuration export.
BOOL IsSessionFolder(const CString& folder) {
    if (FileExists(folder + "\\Config.xml")) return TRUE;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(folder + "\\Data*.bin", &data);
    if (find == INVALID_HANDLE_VALUE) return FALSE;
    BOOL found = FALSE;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) found = TRUE;
    } while (!found && FindNextFile(find, &data));
    FindClose(find);
    return found;
}

// Deletes what is inside the folder, never following a link out of `boundary`.
BOOL DeleteFolderContents(const CString& folder, const std::string& boundary, int depth) {
    if (depth > kFolderTreeMaxDepth) return FALSE;
    std::vector<std::pair<CString, DWORD>> items;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(folder + "\\*.*", &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return FALSE;
    } else {
        do {
            items.emplace_back(CString(data.cFileName), data.dwFileAttributes);
        } while (FindNextFile(find, &data));
        FindClose(find);
    }
    for (const auto& [name, attributes] : items) {
        const CString path = folder + "\\" + name;
        if (!HostPathInside(ResolvedHostPath(path), boundary)) return FALSE;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!DeleteFolderContents(path, boundary, depth + 1) || !RemoveDirectory(path)) return FALSE;
        } else {
            if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFile(path)) return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

BOOL CStorageManagerImplement::DeleteFolderTree(const CString& strFolder) {
    const std::string resolved = ResolvedHostPath(strFolder);
    if (resolved.empty()) return FALSE;
    if (!DeleteFolderContents(strFolder, resolved, 0)) return FALSE;
    return RemoveDirectory(strFolder);
}

BOOL CStorageManagerImplement::DoFolderCleanup() {
    static const char kMethod[] = "DoFolderCleanup()";
    const CString root = GetRootFolderPath();
    const LONG limit = GetSettings().lMaxSessions;
    const std::string rootHost = ResolvedHostPath(root);
    if (rootHost.empty()) return FALSE;

    // The folders of sessions that are running or still have records to store are kept.
    std::vector<std::string> kept;
    for (LONG group = 0; group < kSessionCount; ++group) {
        CGroupStorageSession* session = GetSession(group);
        if (session != nullptr && (session->IsActive() || session->HasPending()))
            kept.push_back(ResolvedHostPath(session->GetSessionFolder()));
    }

    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(root + "\\*.*", &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
    CFileList folders;
    int protectedCount = 0;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        const CString path = root + "\\" + data.cFileName;
        // Only session folders count and go; anything else under the root is not ours.
        if (!IsSessionFolder(path)) continue;
        const std::string host = ResolvedHostPath(path);
        if (!HostPathInside(host, rootHost)) continue;
        if (std::find(kept.begin(), kept.end(), host) != kept.end()) {
            ++protectedCount;
            continue;
        }
        folders.Add(path, data.ftCreationTime, data.dwFileAttributes);
    } while (FindNextFile(find, &data));
    FindClose(find);
    folders.SortByTime();

    const int total = folders.GetCount() + protectedCount;
    const int excess = limit >= 0 && total > limit ? total - static_cast<int>(limit) : 0;
    for (int i = 0; i < excess && i < folders.GetCount(); ++i) {
        const CString& path = folders.GetAt(i)->name;
        m_ErrorLog.LogWarning(kMethod, "Waring", "Deleting: " + path);
        if (!DeleteFolderTree(path)) m_ErrorLog.LogWarning(kMethod, "Waring", "Failed to delete: " + path);
    }
    return TRUE;
}

BOOL CStorageManagerImplement::WriteTextFile(const CString& strFolder, const CString& strFileName,
                                             const CString& strText, BOOL bTruncate) {
    if (!CreateDirectoryPath(strFolder)) return FALSE;
    CFile file;
    UINT flags = CFile::modeWrite | CFile::modeCreate | CFile::shareDenyWrite;
    if (!bTruncate) flags |= CFile::modeNoTruncate;
    if (!OpenFileWithRetry(file, strFolder + "\\" + strFileName, flags, kTextFileOpenRetries, 1)) return FALSE;
    file.SeekToEnd();
    const BOOL ok = file.Write(strText.GetString(), static_cast<UINT>(strText.GetLength()));
    file.Close();
    return ok;
}

BOOL CStorageManagerImplement::FormatFlashDisk(LONG lDiskNo) {
    if (lDiskNo < 1) return FALSE;
    return FormatFlashStore(static_cast<DWORD>(lDiskNo));
}
