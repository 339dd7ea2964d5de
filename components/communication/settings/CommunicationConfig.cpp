/*
 * Loads the server's configuration node through the base reader and copies its settings into the
 * public members, which other code then reads directly. The base's Create must have supplied a
 * configuration manager first, or the load fails. A later Load overwrites the members in place.
 */
#include "components/communication/settings/CommunicationConfig.h"

#include "components/communication/channels/ChannelTypes.h"

CCommunicationConfig::CCommunicationConfig() = default;

CCommunicationConfig::~CCommunicationConfig() = default;

BOOL CCommunicationConfig::Load(BOOL bLanServer) {
    // The base call reports success as 0, the reverse of the BOOL returned here. Leaving now means
    // that no member has been touched.
    if (CNodeConfigReader::Load(kNodeID) != 0) return FALSE;
    // Every read is made, even after one failed, so that each readable setting is taken.
    const char* common = "Common Settings";
    // The &= works on bits and, unlike &&, still makes the call on its right. It relies on the
    // getters returning exactly TRUE or FALSE: a 2 would give 1 & 2 = 0.
    BOOL allRead = TRUE;
    allRead &= GetBoolValue(kCategoryFactoryMaintenance, "Advanced Debug", "Enable FTP Full Access",
                            &m_bEnableFtpFullAccess, 0);
    allRead &= GetLongValue(kCategoryUserMaintenance, common, "Rx Idle Time", &m_lRxIdleTime, 0);
    allRead &= GetLongValue(kCategoryUserMaintenance, common, "Tx Idle Time", &m_lTxIdleTime, 0);
    allRead &= GetBoolValue(kCategoryUserMaintenance, common, "Enable Retransmit", &m_bEnableRetransmit, 0);
    allRead &= GetLongValue(kCategoryUserMaintenance, common, "Retransmit Buffer Size", &m_lRetransmitBufferSize, 0);
    allRead &= GetBoolValue(kCategoryUserMaintenance, common, "Enable Time Synchronization",
                            &m_bEnableTimeSynchronization, 0);
    allRead &= GetBoolValue(kCategoryUserMaintenance, common, "Enable Compression", &m_bEnableCompression, 0);
    allRead &= GetBoolValue(kCategoryUserMaintenance, common, "Reduced Data XML", &m_bReducedDataXml, 0);
    allRead &= GetBoolValue(kCategoryUserMaintenance, common, "Enable Virtual FTP", &m_bEnableVirtualFtp, 0);
    allRead &= GetBoolValue(kCategoryUserMaintenance, common, "Protect Data Folder on FTP",
                            &m_bProtectDataFolderOnFtp, 0);
    allRead &= GetBoolValue(kCategoryUserMaintenance, common, "Enable Debug Log", &m_bEnableDebugLog, 0);
    allRead &= GetLongValue(kCategoryUserMaintenance, common, "Log Files Max Size", &m_lLogFilesMaxSize, 0);
    // Without a LAN server the member keeps its value and the result is not affected.
    if (bLanServer)
        allRead &=
            GetLongValue(kCategorySystemConfiguration, "Channel Selection", "Default Master", &m_lDefaultMaster, 0);
    return allRead ? TRUE : FALSE;
}
