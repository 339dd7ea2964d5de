// The configuration node of a network service, loaded from the configuration manager by its node
// ID (the service type's ProductNumber, "-", the service's Instance):
//   CNetworkServiceConfig   what every network service reads (debug logs, data source, output)
//   CSorvalineServiceConfig the road-weather server address, the station and the clock sync
// A property that is missing or of another type leaves its field as it was and makes Load return
// -1; the other properties are still read.
#pragma once

#include "clients/NodeConfigReader.h"
#include "platform/types/cstring.h"

class CNetworkServiceConfig : public CNodeConfigReader {
public:
    CNetworkServiceConfig();
    ~CNetworkServiceConfig() override;

    BOOL Create(const CComInterfacePtr<IConfigManager>& configManager, const CString& strNodeID);
    using CNodeConfigReader::Load;
    // 0, the node's load code, or -1 when a property was not read.
    virtual LONG Load();

    CString m_strNodeID;
    BOOL m_bEnableCommunicationLog = FALSE;
    BOOL m_bEnableEventLog = FALSE;
    LONG m_lLogFilesMaxSize = -1;
    LONG m_lRecorderGroupIndex = -1;
    BOOL m_bDataOutputEnabled = TRUE;
};

class CSorvalineServiceConfig : public CNetworkServiceConfig {
public:
    CSorvalineServiceConfig();
    ~CSorvalineServiceConfig() override;

    LONG Load() override;

    CString m_strIPAddress = "0.0.0.0";
    LONG m_lIPPort = 54320;
    LONG m_lXCoordinate = 0;
    LONG m_lYCoordinate = 0;
    LONG m_lAltitude = 0;
    CString m_strOpcTag;
    BOOL m_bTimeSyncEnabled = TRUE;
    LONG m_lSyncThreshold = 0;
};
