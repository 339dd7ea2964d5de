// The communication server's own settings, read from the Real-Time Server node "QWN350-0" of the
// device configuration. The same loaded node is handed to every channel's LoadConfig, which reads
// its per-channel settings from it.
#pragma once

#include "clients/NodeConfigReader.h"

class CCommunicationConfig : public CNodeConfigReader {
public:
    static constexpr const char* kNodeID = "QWN350-0";

    CCommunicationConfig();
    ~CCommunicationConfig() override;

    using CNodeConfigReader::Load;
    // Loads the node and reads every setting below ("Default Master" only when the layout has a
    // LAN server). FALSE when the node cannot be loaded or any setting could not be read; a
    // setting that was not read keeps its previous value.
    BOOL Load(BOOL bLanServer);

    // Values in force before the first successful read.
    BOOL m_bEnableFtpFullAccess = FALSE;       // "Advanced Debug"
    LONG m_lRxIdleTime = 30000;                // ms; "Common Settings" from here on
    LONG m_lTxIdleTime = 1000;                 // ms
    BOOL m_bEnableRetransmit = TRUE;
    LONG m_lRetransmitBufferSize = 2;
    BOOL m_bEnableTimeSynchronization = TRUE;
    BOOL m_bEnableCompression = TRUE;
    BOOL m_bReducedDataXml = FALSE;
    BOOL m_bEnableVirtualFtp = TRUE;
    BOOL m_bProtectDataFolderOnFtp = TRUE;
    BOOL m_bEnableDebugLog = FALSE;
    LONG m_lLogFilesMaxSize = -1;              // bytes; below 1 no limit
    // "Channel Selection": 0 the first modem channel, 1 the LAN server, 2 the second modem channel.
    LONG m_lDefaultMaster = 0;
};
