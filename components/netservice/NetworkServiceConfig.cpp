/*
 * Reads a service's settings from its configuration node into plain fields. Create stores the node
 * ID and attaches the reader to the configuration manager; Load then fetches the node and copies
 * its properties. The derived class runs the common Load first and adds its own properties.
 */
#include "components/netservice/NetworkServiceConfig.h"

CNetworkServiceConfig::CNetworkServiceConfig() = default;

CNetworkServiceConfig::~CNetworkServiceConfig() = default;

BOOL CNetworkServiceConfig::Create(const CComInterfacePtr<IConfigManager>& configManager, const CString& strNodeID) {
    m_strNodeID = strNodeID;
    return CNodeConfigReader::Create(configManager);
}

LONG CNetworkServiceConfig::Load() {
    // This overload comes from CNodeConfigReader and fetches the node; the getters below read from
    // it.
    const LONG result = Load(m_strNodeID);
    if (result != 0) return result;
    BOOL ok = TRUE;
    // The &= does not short-circuit, so a failed read does not stop the later ones. It works on
    // bits, so a getter has to return exactly TRUE to count as success.
    ok &= GetBoolValue(1, "Debug Settings", "Enable Communication Log", &m_bEnableCommunicationLog, 0);
    ok &= GetBoolValue(1, "Debug Settings", "Enable Event Log", &m_bEnableEventLog, 0);
    ok &= GetLongValue(1, "Debug Settings", "Log Files Max Size", &m_lLogFilesMaxSize, 0);
    ok &= GetLongValue(2, "Data Source", "Recorder Group Index", &m_lRecorderGroupIndex, 0);
    ok &= GetBoolValue(2, "Data Output", "Data Output Enabled", &m_bDataOutputEnabled, 0);
    return ok ? 0 : -1;
}

CSorvalineServiceConfig::CSorvalineServiceConfig() = default;

CSorvalineServiceConfig::~CSorvalineServiceConfig() = default;

LONG CSorvalineServiceConfig::Load() {
    const LONG result = CNetworkServiceConfig::Load();
    // A single missing common property also ends here with -1, and the address, station and time
    // fields then keep their earlier values.
    if (result != 0) return result;
    BOOL ok = TRUE;
    ok &= GetStringValue(1, "OPC Server Address", "IP Address", &m_strIPAddress, 0);
    ok &= GetLongValue(1, "OPC Server Address", "IP Port", &m_lIPPort, 0);
    ok &= GetStringValue(1, "Station Settings", "OPC Tag", &m_strOpcTag, 0);
    ok &= GetLongValue(1, "Station Settings", "X Coordinate", &m_lXCoordinate, 0);
    ok &= GetLongValue(1, "Station Settings", "Y Coordinate", &m_lYCoordinate, 0);
    ok &= GetLongValue(1, "Station Settings", "Altitude", &m_lAltitude, 0);
    ok &= GetBoolValue(1, "Time Synchronization", "Enable Time Synchronization", &m_bTimeSyncEnabled, 0);
    ok &= GetLongValue(1, "Time Synchronization", "Synchronization Threshold", &m_lSyncThreshold, 0);
    return ok ? 0 : -1;
}
