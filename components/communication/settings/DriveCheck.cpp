/*
 * Walks two drive folders, tries to open every file it lists, and turns the outcome into one
 * status bit per drive. CheckForCorruptDrives stores the bits, and SendDriveStatus takes them out
 * again and passes their text to a sink. The lock guards just the stored bits, never the slow walk
 * or the sink call.
 */
#include "components/communication/settings/DriveCheck.h"

#include <utility>
#include <vector>

#include "common/FileUtils.h"
#include "platform/files/files.h"

namespace {

const char kMethod[] = "CheckForCorruptDrives()";
constexpr int kDefaultBusyRetries = 3;
constexpr int kDefaultBusyRetryDelayMs = 200;
// Deeper folders are not listed (a link loop never ends the walk otherwise).
constexpr int kMaxFolderDepth = 32;

// Following these two entries would lead back into the same folder or its parent.
bool IsDotName(const CString& name) { return name == "." || name == ".."; }

}  // namespace

CDriveCheck::CDriveCheck() : CDriveCheck("S-Flash", "S8F", kDefaultBusyRetries, kDefaultBusyRetryDelayMs) {}

CDriveCheck::CDriveCheck(const CString& sFlash, const CString& s8f, int busyRetries, int busyRetryDelayMs)
    : m_strSFlash(sFlash),
      m_strS8F(s8f),
      m_nBusyRetries(busyRetries),
      m_nBusyRetryDelayMs(busyRetryDelayMs),
      m_ErrorLog("linkhub.dll", "CCommunicationEngine") {
    m_ErrorLog.Open();
}

CString CDriveCheck::DriveStatusText(LONG bits) {
    switch (bits) {
        case kSFlashCorrupt: return "Corrupt S-Flash drive/files";
        case kS8FCorrupt: return "Corrupt S8F drive/files";
        case kSFlashCorrupt | kS8FCorrupt: return "Corrupt S-Flash and S8F drives/files";
        // The empty text also tells SendDriveStatus that there is nothing to queue.
        default: return "";
    }
}

LONG CDriveCheck::GetDriveStatus() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_lDriveStatus;
}

void CDriveCheck::CheckForCorruptDrives() {
    {
        CSingleLock lock(&m_Lock, TRUE);
        m_lDriveStatus = 0;
    }
    // Collected locally, so a reader during the walk sees 0 and not a half-finished result.
    LONG bits = 0;
    if (!IsFolderSound(m_strSFlash, 0)) bits |= kSFlashCorrupt;
    if (!IsFolderSound(m_strS8F, 0)) bits |= kS8FCorrupt;
    if (bits != 0) m_ErrorLog.LogError(kMethod, "Error", DriveStatusText(bits));
    CSingleLock lock(&m_Lock, TRUE);
    m_lDriveStatus = bits;
}

void CDriveCheck::SendDriveStatus(const NotificationSink& queue) {
    LONG bits = 0;
    {
        // Reading and clearing under one lock means that a result is taken once, even with two
        // senders. The bits are cleared without a sink, too.
        CSingleLock lock(&m_Lock, TRUE);
        bits = m_lDriveStatus;
        m_lDriveStatus = 0;
    }
    const CString info = DriveStatusText(bits);
    if (!info.IsEmpty() && queue)
        queue(kNotificationID, kNotificationDescr, info, kNotificationLevel, kNotificationTarget);
}

BOOL CDriveCheck::IsFolderSound(const CString& folder, int depth) {
    if (depth > kMaxFolderDepth) return TRUE;
    // List first and check afterwards: no listing stays open while sub-folders are walked.
    std::vector<std::pair<CString, bool>> items;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(folder + "\\*.*", &data);
    if (find == INVALID_HANDLE_VALUE) return TRUE;
    do {
        const CString name = data.cFileName;
        if (!IsDotName(name)) items.emplace_back(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFile(find, &data));
    FindClose(find);

    BOOL sound = TRUE;
    for (const auto& [name, isFolder] : items) {
        const CString path = folder + "\\" + name;
        if (isFolder) {
            // The walk goes on after a bad file, since &= still makes the call.
            sound &= IsFolderSound(path, depth + 1);
            continue;
        }
        CFile file;
        CFileException error;
        // Denying no sharing lets other programs keep reading and writing the file while it is
        // open here.
        if (OpenFileWithRetry(file, path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary, m_nBusyRetries,
                              m_nBusyRetryDelayMs, &error)) {
            file.Close();
            continue;
        }
        // Still held by a writer after the retries, or removed since the listing: passed over.
        const int cause = error.m_cause;
        // These causes say nothing about the medium; any other one marks the drive as corrupt.
        if (cause == CFileException::sharingViolation || cause == CFileException::lockViolation ||
            cause == CFileException::fileNotFound || cause == CFileException::badPath)
            continue;
        sound = FALSE;
    }
    return sound;
}
