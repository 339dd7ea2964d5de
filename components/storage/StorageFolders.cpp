// Session folder cleanup, folder deletion, text files and the disk format of the storage manager.
#include <algorithm>
#include <vector>

#include "common/FileUtils.h"
#include "components/storage/StorageManagerImplement.h"
#include "platform/files/files.h"

namespace {

constexpr int kTextFileOpenRetries = 200;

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

}  // namespace

void CStorageManagerImplement::CheckDataFiles() {
    static const char kMethod[] = "CheckDataFiles()";
    const CString root = GetRootFolderPath();
    // Listed first, checked afterwards; data files are named "Data" + part number + ".bin".
    auto list = [](const CString& pattern, BOOL bFolders) {
        std::vector<CString> names;
        WIN32_FIND_DATA data;
        HANDLE find = FindFirstFile(pattern, &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            const BOOL folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TRUE : FALSE;
            if (folder == bFolders) names.emplace_back(data.cFileName);
        } while (FindNextFile(find, &data));
        FindClose(find);
        return names;
    };
    for (const CString& session : list(root + "\\*.*", TRUE)) {
        const CString folder = root + "\\" + session;
        if (!IsInsideFolder(folder, root)) continue;  // a link out of the card's root is not followed
        // Data files made ahead of a split (or cut off in their making) by a process that is gone.
        platform::RemoveStaleTemporaryFilesIn(folder, "Data");
        for (const CString& name : list(folder + "\\Data*.bin", FALSE)) {
            if (name.Left(4) != "Data") continue;  // the pattern matches without regard to case
            TrimDataFileTail(folder + "\\" + name, m_ErrorLog, kMethod);
        }
    }
}

BOOL CStorageManagerImplement::DeleteFolderTree(const CString& strFolder) { return ::DeleteFolderTree(strFolder); }

BOOL CStorageManagerImplement::DoFolderCleanup() {
    static const char kMethod[] = "DoFolderCleanup()";
    const CString root = GetRootFolderPath();
    const LONG limit = GetSettings().lMaxSessions;
    if (ResolvedHostPath(root).empty()) return FALSE;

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
        if (!IsInsideFolder(path, root)) continue;
        const std::string host = ResolvedHostPath(path);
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
