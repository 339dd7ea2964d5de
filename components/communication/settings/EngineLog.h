// The communication engine's text log "CommunicationManagerLog.txt" in the communication logs
// folder: off until the settings switch it on, each line prefixed with the UTC time.
#pragma once

#include "components/communication/channels/ChannelSupport.h"

class CEngineLog {
public:
    static constexpr const char* kDefaultFileName = "CommunicationManagerLog.txt";

    CEngineLog();

    // Switching off writes "Logging disabled by user" first; switching on writes "Start log" after
    // the change, in a new file (the previous one is kept aside by the rotating writer). Below 1,
    // maxSize means no limit.
    void SetEngineLog(BOOL enable, const CString& fileName, long maxSize);
    // One line, with the time prefix; nothing while the log is off. A line that cannot be written
    // is lost.
    void WriteEngineLog(const CString& text);
    BOOL IsEnabled() { return m_Log.IsEnabled(); }

private:
    CCriticalSection m_SwitchLock;  // one switch at a time, so that the marker lines stay in order
    CChannelTextLog m_Log;
};
