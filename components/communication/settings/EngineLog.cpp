/*
 * Compares the log's state before a switch with the wanted one, so that a repeated call applies
 * name and size without writing another marker line.
 */
#include "components/communication/settings/EngineLog.h"

CEngineLog::CEngineLog() : m_Log(kDefaultFileName) {}

void CEngineLog::SetEngineLog(BOOL enable, const CString& fileName, long maxSize) {
    CSingleLock lock(&m_SwitchLock, TRUE);
    const BOOL was = m_Log.IsEnabled();
    if (was && !enable) m_Log.Write("Logging disabled by user\r\n");
    m_Log.Set(enable, fileName, maxSize);
    if (enable && !was) m_Log.Write("Start log\r\n", TRUE);
}

void CEngineLog::WriteEngineLog(const CString& text) { m_Log.Write(text); }
