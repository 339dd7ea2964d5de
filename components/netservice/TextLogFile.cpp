/*
 * Appends text to a size-limited log, and marks each on/off switch with a line sent through Write,
 * which re-enters the lock Enable already holds.
 */
#include "components/netservice/TextLogFile.h"

#include "common/FileUtils.h"
#include "common/SystemTime.h"

void CTextLogFile::Enable(BOOL bEnable, const CString& folder, const CString& fileName, long lMaxSize) {
    CSingleLock lock(&m_Lock, TRUE);
    // Any nonzero value becomes TRUE, so passing 2 while enabled counts as no change.
    const BOOL enable = bEnable ? TRUE : FALSE;
    const BOOL changed = enable != m_bEnabled;
    // Comes before the new settings: Write drops text once m_bEnabled is FALSE, and this line
    // belongs in the old file.
    if (changed && !enable) {
        CString text("Logging disabled by user\r\n");
        Write(text, TRUE, FALSE);
    }
    m_lMaxSize = lMaxSize;
    m_strFileName = fileName;
    m_strFolder = folder;
    m_bEnabled = enable;
    if (changed && enable) {
        CString text("Start event log\r\n");
        Write(text, TRUE, FALSE);
    }
}

BOOL CTextLogFile::IsEnabled() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_bEnabled;
}

BOOL CTextLogFile::Write(CString& text, BOOL bTimestamp, BOOL bStartNew) {
    if (!m_Lock.Lock(2000)) return FALSE;
    BOOL result = TRUE;
    if (m_bEnabled) {
        if (bTimestamp) text = CSystemTime::GetCurrentTime().FormatISO8601(TRUE) + "\t" + text;
        result = WriteRotatingLog(m_strFolder, m_strFileName, text, bStartNew, static_cast<int>(m_lMaxSize));
    }
    m_Lock.Unlock();
    return result;
}
