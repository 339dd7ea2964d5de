// The device configuration service: construction, Init and the network-service step (see
// ConfigServiceImplement.h). The node builders are in their own files.
#include "configservices/unitsetup/ConfigServiceImplement.h"

#include "common/VarClass.h"
#include "configservices/unitsetup/DataOutputCalls.h"

// Builds the device's configuration nodes from an instrument and a communication layout and then
// fills them with stored values. Init opens the kernel I/O proxy and fetches both layouts through
// the layout client; the builders read the layout members, so they can run only once these are
// filled. Values are loaded last, by child index, because a node must exist before its values can
// be read. AdoptLayouts fills the same members without the client, after which BuildNodes can be
// called directly.
CConfigServiceImplement::CConfigServiceImplement()
    : CConfigServiceBase("unitsetup.dll"), m_LayoutClient("unitsetup.dll") {
    m_strPrimaryDirectory = "S-Flash";
    m_strBackupDirectory = "S8F\\ConfigBackup\\Device";
    m_strSDCardDirectory = "SD Card\\Backups\\S8FBackup\\ConfigBackup\\Device";
}

// Runs even when Init was never called or failed early, so Close has to accept a proxy that was
// not opened.
CConfigServiceImplement::~CConfigServiceImplement() { m_KernelIOProxy.Close(); }

LONG CConfigServiceImplement::Init() {
    static const char* const kMethod = "Init()";
    if (m_bInitialised) {
        m_ErrorLog.LogWarning(kMethod, "Logical", "Allready initialized, re-inti is not allowed");
        return CONFIGSERVICE_REINIT_NOT_ALLOWED;
    }
    // Set before any step can fail: a failed Init uses up the one attempt too, and the next call
    // gets the re-init code.
    m_bInitialised = TRUE;
    // The base result is not tested here. It is returned only if every later step succeeds; a
    // driver or layout failure returns its own code instead.
    const LONG result = CConfigServiceBase::Init();

    if (!m_KernelIOProxy.Open()) {
        m_ErrorLog.LogError(kMethod, "Driver Error", "Failed to create KernelIOProxy driver");
        return CONFIGSERVICE_DRIVER_FAILED;
    }
    if (!m_LayoutClient.Create(TRUE, m_ErrorLog.GetHandle())) {
        m_ErrorLog.LogError(kMethod, "Error", "Create LayoutManager failed");
        return CONFIGSERVICE_COM_CREATE_FAILED;
    }
    if (m_LayoutClient.GetInstrumentLayout(&m_InstrumentLayout) != 0) {
        m_ErrorLog.LogError(kMethod, "Error", "GetInstrumentLayout() failed");
        return CONFIGSERVICE_COM_CALL_ERROR;
    }
    if (m_LayoutClient.GetCommunicationLayout(&m_CommunicationLayout) != 0) {
        m_ErrorLog.LogError(kMethod, "Error", "GetCommunicationLayout() failed");
        return CONFIGSERVICE_COM_CALL_ERROR;
    }
    BuildNodes();
    // The count is read after BuildNodes, so it includes the modem, port and network-service
    // nodes.
    for (LONG i = 0; i < GetChildCount(); ++i) LoadConfiguration(i);
    return result;
}

// A failing builder is logged and the next one still runs, so Init's result does not show it.
void CConfigServiceImplement::BuildNodes() {
    static const char* const kMethod = "Init()";
    if (!GeneratePlatformConfig()) m_ErrorLog.LogError(kMethod, "Error", "GeneratePlatformConfig() failed");
    if (!GenerateRecorderConfig()) m_ErrorLog.LogError(kMethod, "Error", "GenerateRecorderConfig() failed");
    if (!GenerateStorageConfig()) m_ErrorLog.LogError(kMethod, "Error", "GenerateStorageConfig() failed");
    if (!GenerateCommunicationConfig()) m_ErrorLog.LogError(kMethod, "Error", "GenerateCommunicationConfig() failed");
    if (!GenerateModemConfig()) m_ErrorLog.LogError(kMethod, "Error", "GenerateModemConfig() failed");
    if (!GenerateRoutingPortConfig()) m_ErrorLog.LogError(kMethod, "Error", "GenerateRoutingPortConfig() failed");
    if (LanEnabled() && !GenerateNetworkServiceConfig())
        m_ErrorLog.LogError(kMethod, "Error", "GenerateNetworkServiceConfig() failed");
}

void CConfigServiceImplement::AdoptLayouts(CXmlLayoutInstrument& instrument, CXmlLayoutCommunication& communication) {
    VARIANT packed;
    VariantInit(&packed);
    if (StoreVARClass(&instrument, &packed)) RetrieveVARClass(&m_InstrumentLayout, &packed);
    // Clearing frees the packed copy and empties the variant, so it can carry the second layout.
    VariantClear(&packed);
    if (StoreVARClass(&communication, &packed)) RetrieveVARClass(&m_CommunicationLayout, &packed);
    VariantClear(&packed);
}

BOOL CConfigServiceImplement::GenerateNetworkServiceConfig() {
    return dataoutput::GenerateNetworkServiceConfig(*this, m_CommunicationLayout, m_ErrorLog) != 0;
}

// The check does not reserve the ID: a builder must add its node before testing the next entry, or
// a repeat goes unnoticed.
BOOL CConfigServiceImplement::IsNewNodeID(const CString& nodeID, const char* method, const CString& entry) {
    if (GetNodeConfig(nodeID) == nullptr) return TRUE;
    m_ErrorLog.LogWarning(method, "Configuration",
                          entry + " has the node ID " + nodeID + " of an earlier node; skipped");
    return FALSE;
}
