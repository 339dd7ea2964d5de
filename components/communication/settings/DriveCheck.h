// The check of the two flash drives "S-Flash" and "S8F": every file of each drive is opened for
// reading and closed again. The result is kept as drive-status bits until the engine sends it as
// the "Drive Status" notification.
#pragma once

#include <functional>

#include "common/ErrorLog.h"
#include "platform/threads/critsec.h"

class CDriveCheck {
public:
    enum : LONG {
        kSFlashCorrupt = 1,
        kS8FCorrupt = 2,
    };
    static constexpr LONG kNotificationID = 501;
    static constexpr const char* kNotificationDescr = "Drive Status";
    static constexpr LONG kNotificationLevel = 30;
    static constexpr LONG kNotificationTarget = -1;  // every channel

    // Queues one notification: ID, Descr, Info, Level, target.
    using NotificationSink = std::function<void(LONG, const CString&, const CString&, LONG, LONG)>;

    // The error lines go to the engine's log (component "linkhub.dll", class "CCommunicationEngine").
    CDriveCheck();
    // Other drive folders (device paths) and busy-file retries, for tests.
    CDriveCheck(const CString& sFlash, const CString& s8f, int busyRetries, int busyRetryDelayMs);

    // Clears the bits, then checks "S-Flash" and "S8F"; a drive is corrupt when one of its files
    // cannot be opened for reading. A file held by another writer is tried again a few times and
    // then passed over: being busy is no sign of damage. A folder that cannot be listed, and a file
    // gone since the listing, count as sound.
    void CheckForCorruptDrives();
    // For bits 1, 2 or 3, queues the "Drive Status" notification with the bits' text; then clears
    // the bits.
    void SendDriveStatus(const NotificationSink& queue);
    LONG GetDriveStatus();

    // The text of the bits ("" for 0).
    static CString DriveStatusText(LONG bits);

private:
    // FALSE when a file of the folder or a sub-folder cannot be opened for reading.
    BOOL IsFolderSound(const CString& folder, int depth);

    CString m_strSFlash;
    CString m_strS8F;
    int m_nBusyRetries;
    int m_nBusyRetryDelayMs;
    CCriticalSection m_Lock;  // the bits
    LONG m_lDriveStatus = 0;
    CErrorLog m_ErrorLog;
};
