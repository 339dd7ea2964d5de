// CTextLogFile: a small time-stamped text log with a size limit (the data-quality log of the
// road-weather service). Appends go through the shared rotating log writer under the log's lock.
#pragma once

#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CTextLogFile {
public:
    CTextLogFile() = default;
    virtual ~CTextLogFile() = default;
    CTextLogFile(const CTextLogFile&) = delete;
    CTextLogFile& operator=(const CTextLogFile&) = delete;

    // Stores folder, file name and limit (bytes, 0 or less: none). Switching off writes "Logging
    // disabled by user" first, switching on writes "Start event log".
    void Enable(BOOL bEnable, const CString& folder, const CString& fileName, long lMaxSize);
    // TRUE without writing while disabled; with bTimestamp the text gets the UTC time and a TAB in
    // front (the caller's text is changed). FALSE when the lock is not had within 2000 ms or the
    // write failed.
    BOOL Write(CString& text, BOOL bTimestamp, BOOL bStartNew);
    BOOL IsEnabled();

private:
    CCriticalSection m_Lock;
    BOOL m_bEnabled = FALSE;
    CString m_strFolder;
    CString m_strFileName;
    long m_lMaxSize = -1;
};
