/*
 * Assembles one configuration document from the nodes of several configuration services and keeps
 * it in step with them. Init creates the services, copies each node into m_Config and pairs it by
 * ID with a CConfigServiceNode, then restores the stored ID and time or issues new ones.
 * SetConfigObject sends received values to the services, reads the touched nodes back, issues a
 * new ID, saves the hash file and signals listeners. Queries and exports work on m_Config, while
 * flashing goes to the services. The class has no lock of its own, so its caller must serialise
 * the calls.
 */
#include "components/config/ConfigManagerImplement.h"

#include <new>
#include <utility>

#include "common/ByteBuffer.h"
#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "components/config/ConfigHash.h"
#include "interfaces/IConfigService.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

const char* const kConfigManagerModuleName = "setupkeeper.dll";
const char* const kDefaultPlatformDescription = "Kelpstream Platform";

namespace {

// The configuration services, in the order they are created and read.
const char* const kServiceProgIds[] = {
    kProgIdUnitsetupConfigService,
    kProgIdProbesetupConfigService,
    kProgIdBussetupConfigService,
};

// "<instrument ID>-<time to the second>".
CString MakeConfigID(const CString& instrumentID, const CSystemTime& time) {
    // The milliseconds are dropped, so two times within the same second would give the same ID;
    // IssueConfigID prevents that by keeping issued times at least one second apart.
    CString id;
    id.Format("%s-%s", instrumentID.GetString(), time.FormatISO8601(FALSE).GetString());
    return id;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CConfigServiceNode

CConfigServiceNode::CConfigServiceNode(CConfigServiceComponent* pService, LONG lNodeIndex)
    : m_pService(pService), m_lNodeIndex(lNodeIndex) {}

CConfigServiceNode::~CConfigServiceNode() = default;

// Like the other methods of this class, this adds the stored node index to the call and passes the
// service's code back unchanged. The service pointer is only borrowed, so the service has to
// outlive the node.
LONG CConfigServiceNode::GetServiceVersion(LONG* plServiceVersion) {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->GetServiceVersion(m_lNodeIndex, plServiceVersion);
}

LONG CConfigServiceNode::GetNodeConfigVersion(LONG* plNodeConfigVersion) {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->GetNodeConfigVersion(m_lNodeIndex, plNodeConfigVersion);
}

LONG CConfigServiceNode::GetNodeConfigCheckSum(LONG* plNodeConfigCheckSum) {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->GetNodeConfigCheckSum(m_lNodeIndex, plNodeConfigCheckSum);
}

// Serves both the first read in Init and the read-back after a write in RefillNode.
LONG CConfigServiceNode::GetNodeConfigObject(CXmlNodeConfig* pNodeConfig) {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->GetNodeConfigObject(m_lNodeIndex, pNodeConfig);
}

LONG CConfigServiceNode::GetPropertyValue(LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                                          LONG lInstance, VARIANT* pvPropertyValue) {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->GetPropertyValue(m_lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lPropertyID, lInstance,
                                        pvPropertyValue);
}

// The VARIANT stays the caller's to clear, whatever code comes back.
LONG CConfigServiceNode::SetPropertyValue(LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                                          LONG lInstance, VARIANT vPropertyValue) {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->SetPropertyValue(m_lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lPropertyID, lInstance,
                                        vPropertyValue);
}

LONG CConfigServiceNode::SetInstanceCount(LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lInstanceCount) {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->SetInstanceCount(m_lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lInstanceCount);
}

LONG CConfigServiceNode::FlashConfiguration() {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->FlashConfiguration(m_lNodeIndex);
}

LONG CConfigServiceNode::UpdateToFlashedConfig() {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->UpdateToFlashedConfig(m_lNodeIndex);
}

// SetConfigValues calls this once for each node before it writes anything to it.
LONG CConfigServiceNode::UnlockNode() {
    if (m_pService == nullptr) return RESULT_NULL_ARGUMENT;
    return m_pService->UnlockNode(m_lNodeIndex);
}

// ---------------------------------------------------------------------------------------------
// Construction

CConfigManagerImplement::CConfigManagerImplement()
    : m_ErrorLog(kConfigManagerModuleName, "CConfigManagerImplement"), m_LayoutManager(kConfigManagerModuleName) {
    // Opened in the constructor so that the first failures in Init can already be logged.
    m_ErrorLog.Open();
}

CConfigManagerImplement::~CConfigManagerImplement() {
    // Listeners and service nodes refer to the document's nodes and the services: they go first.
    m_ConfigListeners.clear();
    m_NodeListeners.clear();
    m_ServiceNodes.clear();
    m_Services.clear();
}

// ---------------------------------------------------------------------------------------------
// Init and the assembly

LONG CConfigManagerImplement::Init() {
    if (m_bInitialised) {
        m_ErrorLog.LogWarning("Init()", "Logical", "Allready Initialized, re-inti is not allowed");
        return RESULT_REINIT_NOT_ALLOWED;
    }
    // Set before the first step that can fail and not cleared later, so a second call is refused
    // even after an Init that failed.
    m_bInitialised = TRUE;
    m_Services.clear();
    // A hash-file write cut off by a kill or a power cut leaves its temporary beside the file.
    platform::RemoveStaleTemporaryFiles(kConfigHashFile);

    // The layout manager is shared with every other component: reach it through its host program.
    if (!m_LayoutManager.Create(TRUE, m_ErrorLog.GetHandle())) {
        m_ErrorLog.LogDeepError("Init()", "COM error", "Failed to create LayoutManager");
        return RESULT_COM_CREATE_FAILED;
    }
    CString productNumber, serialNumber, productName;
    // Zero means success here. Failure ends Init, because without the instrument ID no
    // configuration ID can be formed; no service has been created at this point and the document
    // has no nodes.
    if (m_LayoutManager.GetInstrumentIdentification(productNumber, serialNumber, productName) != 0) {
        m_ErrorLog.LogDeepError("Init()", "COM error", "GetInstrumentIdentification failed");
        return RESULT_COM_CALL_ERROR;
    }
    // Product "P1" with serial "0042" gives "P1-0042". The same text is used later as a node ID,
    // when GetPlatformDescription looks for the instrument's own node.
    m_strInstrumentID.Format("%s-%s", productNumber.GetString(), serialNumber.GetString());

    // Keeps the last failure while the work goes on, so Init can return an error and still leave a
    // usable document made from the services that did answer.
    LONG result = RESULT_OK;
    for (const char* progId : kServiceProgIds) {
        auto service = std::make_unique<CConfigServiceComponent>(kConfigManagerModuleName);
        // A service that cannot be created is left out; the unique_ptr frees the component when
        // the loop continues.
        if (!service->CreateInstance(progId, IID_IConfigService, FALSE)) {
            m_ErrorLog.LogDeepError("Init()", "COM error", CString("Failed to create ") + progId);
            result = RESULT_COM_CREATE_FAILED;
            continue;
        }
        service->m_strProgID = progId;
        // Ownership passes to m_Services, where the object keeps its address even when the vector
        // grows; the service nodes depend on that.
        AddService(service.release());
    }

    // Reading starts only after creation has been tried for all services. The vector order then
    // decides which service wins when two report the same node ID.
    for (const auto& service : m_Services) {
        const LONG code = ReadServiceNodes(service.get());
        // A later failure replaces an earlier one: a service that could not be created, followed
        // by one whose Init fails, gives CONFIGMANAGER_SERVICE_FAILED.
        if (code != RESULT_OK) result = code;
    }

    // The digest leaves out the ID and time, so restoring them does not change it: one computation
    // serves the comparison and the new hash file. The hash file is read before a new ID is made:
    // its time is the last one issued, which the new ID must pass even after a restart.
    const CString digest = GetContentDigest();
    BOOL restored = FALSE;
    // The return value is not needed, since only restored tells whether the old ID and time are
    // back in m_Config. With unchanged content they are, and clients see the same configuration ID
    // as before the restart.
    IsConfigDirty(digest, &restored);
    if (!restored) IssueConfigID();
    // Written after a restore as well, then with the same ID, time and digest. A failed write is
    // only logged and does not change the result of Init.
    if (!SaveConfigHash(digest)) m_ErrorLog.LogInfo("Init()", "Info", "Failed to save config hash info");
    return result;
}

void CConfigManagerImplement::AddService(CConfigServiceComponent* pService) {
    // Takes over the pointer; null is ignored.
    if (pService != nullptr) m_Services.emplace_back(pService);
}

// Failures of the service as a whole give CONFIGMANAGER_SERVICE_FAILED, while a failing node gives
// the service's own code and the loop moves on to the next one. The service stays in m_Services
// either way, so FlashConfig still asks it.
LONG CConfigManagerImplement::ReadServiceNodes(CConfigServiceComponent* pService) {
    if (pService == nullptr) return RESULT_NULL_ARGUMENT;
    CString text;
    // The service must be initialised before it is asked for its nodes.
    LONG code = pService->Init();
    if (code != RESULT_OK) {
        text.Format("%s Init() returned code %d", pService->m_strProgID.GetString(), static_cast<int>(code));
        m_ErrorLog.LogDeepError("Init()", "Error", text);
        return CONFIGMANAGER_SERVICE_FAILED;
    }
    LONG count = 0;
    code = pService->GetNumberOfNodes(&count);
    if (code != RESULT_OK) {
        text.Format("%s GetNumberOfNodes() returned code %d", pService->m_strProgID.GetString(),
                    static_cast<int>(code));
        m_ErrorLog.LogDeepError("Init()", "Error", text);
        return CONFIGMANAGER_SERVICE_FAILED;
    }

    LONG result = RESULT_OK;
    for (LONG i = 0; i < count; ++i) {
        // The nothrow form returns null when memory runs out, which turns that case into a logged
        // error and not an exception.
        CConfigServiceNode* pServiceNode = new (std::nothrow) CConfigServiceNode(pService, i);
        if (pServiceNode == nullptr) {
            m_ErrorLog.LogDeepError("Init()", "NULL argument", "pServiceNode is NULL");
            result = RESULT_COM_CREATE_FAILED;
            continue;
        }
        CXmlNodeConfig* pNodeConfig = new (std::nothrow) CXmlNodeConfig();
        if (pNodeConfig == nullptr) {
            delete pServiceNode;
            m_ErrorLog.LogDeepError("Init()", "NULL argument", "pNodeConfig is NULL");
            result = RESULT_COM_CREATE_FAILED;
            continue;
        }
        // Both objects still belong to this loop here, so each failure path has to delete them;
        // from AddNode on they are no longer its concern.
        code = pServiceNode->GetNodeConfigObject(pNodeConfig);
        if (code != RESULT_OK) {
            m_ErrorLog.LogDeepError("Init()", "Error", "pServiceNode->GetNodeConfigObject() Failed");
            delete pNodeConfig;
            delete pServiceNode;
            result = code;
            continue;
        }
        AddNode(pServiceNode, pNodeConfig);  // a duplicate is logged and leaves the result alone
    }
    return result;
}

BOOL CConfigManagerImplement::AddNode(CConfigServiceNode* pServiceNode, CXmlNodeConfig* pNodeConfig) {
    // Both pointers are wrapped before any check, so each early return frees them. The caller must
    // not touch either one after this call, even when it returns FALSE.
    std::unique_ptr<CConfigServiceNode> serviceNode(pServiceNode);
    std::unique_ptr<CXmlNodeConfig> node(pNodeConfig);
    if (!serviceNode || !node) return FALSE;
    const CString id = node->GetNodeID();
    // The ID must be new to the document and to the map, because the two are looked up by the same
    // ID later. The node added first stays.
    if (m_Config.GetNodeConfig(id) != nullptr || m_ServiceNodes.count(id) != 0) {
        m_ErrorLog.LogDeepError("Init()", "Error", id + " Allready exist");
        return FALSE;
    }
    // A negative result means the document did not take the node, so the unique_ptr keeps it and
    // frees it. Only after success is it released.
    if (m_Config.AddNodeConfig(node.get()) < 0) return FALSE;
    node.release();
    m_ServiceNodes.emplace(id, std::move(serviceNode));
    return TRUE;
}

void CConfigManagerImplement::IssueConfigID() {
    CSystemTime time = CSystemTime::GetCurrentTime();
    // The ID carries whole seconds: a state issued less than a second after the last one (or
    // after a clock set back) takes the last time plus one second, so it neither repeats an ID
    // nor goes back in time.
    if (m_LastIssuedTime.IsValid()) {
        const CSystemTime next = m_LastIssuedTime.Plus(1000);
        // With the last time at 10:00:00.400 and the clock at 10:00:00.900, next is 10:00:01.400,
        // which is 500 ms ahead and is taken. With the clock at 10:00:05.000 next lies 3600 ms
        // behind, so the clock time stands.
        if (next.DiffMs(time) > 0) time = next;
    }
    // Remembered before the hash file is written, so the one-second distance holds within this run
    // even if saving fails.
    m_LastIssuedTime = time;
    m_Config.SetTime(time);
    // Built from the same value as the time above, so the ID and the document's time always name
    // the same moment.
    m_Config.SetID(MakeConfigID(m_strInstrumentID, time));
}

// The pointer returned still belongs to the map; null means no service node is known under that
// ID.
CConfigServiceNode* CConfigManagerImplement::FindServiceNode(const CString& strNodeId) const {
    auto it = m_ServiceNodes.find(strNodeId);
    return it == m_ServiceNodes.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------------------------
// Queries

LONG CConfigManagerImplement::GetConfigObject(VARIANT* pvConfigObject) {
    // Packing goes into a local VARIANT first, so the caller's one is written only on success. Its
    // former content is overwritten without being cleared, as is usual for an output argument.
    VARIANT packed;
    VariantInit(&packed);
    if (!StoreVARClass(&m_Config, &packed)) {
        m_ErrorLog.LogDeepError("GetConfigObject(VARIANT*)", "VARClass error", "Failed to store CXmlConfig");
        return RESULT_VARCLASS_ERROR;
    }
    *pvConfigObject = packed;
    return RESULT_OK;
}

LONG CConfigManagerImplement::GetNodeConfigObject(const CString& strNodeId, VARIANT* pvNodeConfigObject) {
    static const char* const kMethod = "GetNodeConfigObject(BSTR&, VARIANT*)";
    CXmlNodeConfig* pNode = m_Config.GetNodeConfig(strNodeId);
    if (pNode == nullptr) {
        CString text;
        text.Format("pNodeConfig is NULL for ID %s", strNodeId.GetString());
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", text);
        return CONFIGMANAGER_NODE_NOT_FOUND;
    }
    // Packed locally for the same reason as in GetConfigObject.
    VARIANT packed;
    VariantInit(&packed);
    if (!StoreVARClass(pNode, &packed)) {
        m_ErrorLog.LogDeepError(kMethod, "VARClass error", "Failed to store CXmlNodeConfig");
        return RESULT_VARCLASS_ERROR;
    }
    *pvNodeConfigObject = packed;
    return RESULT_OK;
}

LONG CConfigManagerImplement::IsSensor(const CString& strNodeId, VARIANT_BOOL* pvbSensor) {
    CXmlNodeConfig* pNode = m_Config.GetNodeConfig(strNodeId);
    if (pNode == nullptr) {
        CString text;
        text.Format("pNodeConfig is NULL for ID %s", strNodeId.GetString());
        m_ErrorLog.LogDeepError("IsSensor(BSTR&, VARIANT_BOOL*)", "NULL argument", text);
        return CONFIGMANAGER_NODE_NOT_FOUND;
    }
    *pvbSensor = pNode->IsSensor() ? VARIANT_TRUE : VARIANT_FALSE;
    return RESULT_OK;
}

LONG CConfigManagerImplement::GetPlatformDescription(BSTR* pbstrPlatformDescription) {
    // The default text is what the caller gets when the instrument's own node is missing, together
    // with an error code.
    CString description = kDefaultPlatformDescription;
    LONG result = RESULT_OK;
    // The description comes from the node whose ID equals the instrument ID; before Init has set
    // that ID the lookup uses an empty one.
    CXmlNodeConfig* pNode = m_Config.GetNodeConfig(m_strInstrumentID);
    if (pNode != nullptr) {
        description = pNode->GetDescr();
    } else {
        m_ErrorLog.LogDeepError("GetPlatformDescription(BSTR*)", "NULL argument", "pNodeConfig is NULL");
        result = CONFIGMANAGER_NODE_NOT_FOUND;
    }
    *pbstrPlatformDescription = CStringToBSTR(description);
    return result;
}

LONG CConfigManagerImplement::GetConfigID(BSTR* pbstrConfigId) {
    *pbstrConfigId = CStringToBSTR(m_Config.GetID());
    return RESULT_OK;
}

LONG CConfigManagerImplement::GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLockObtained) {
    // The second argument is 1 when the caller got the method lock and 0 when it did not. Nothing
    // is read from m_Config, which must stay so because this also runs without the lock.
    CComComponentStatus status("Config Manager", bLockObtained ? 1 : 0, 0, CSystemTime::GetDefaultTime());
    VARIANT packed;
    VariantInit(&packed);
    if (!StoreVARClass(&status, &packed)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    *pvComponentStatus = packed;
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Export and flash

void CConfigManagerImplement::WriteDocument(CByteBuffer& out) { m_Config.Write(out, 0, 0); }

LONG CConfigManagerImplement::ExportConfig(const CString& strFilename, LONG lAccessLevel) {
    // The file is replaced whole (written beside it, then renamed), so a reader never meets a
    // half-written export; when it cannot be written the access level stays as it was.
    const LONG previousLevel = m_Config.GetAccessLevel();
    // Set before writing, because the document is written at its current access level. After a
    // successful export the new level stays on the document.
    m_Config.SetAccessLevel(lAccessLevel);
    CByteBuffer buffer(1024);
    // The whole text is built in memory before the file is touched.
    WriteDocument(buffer);
    if (!platform::WriteFileAtomically(strFilename, buffer.GetData(), static_cast<size_t>(buffer.GetLength()))) {
        m_Config.SetAccessLevel(previousLevel);
        m_ErrorLog.LogDeepError("ExportConfig(bstrFilename, long)", "File Error", "Failed to open file");
        return CONFIGMANAGER_EXPORT_FILE_ERROR;
    }
    return RESULT_OK;
}

// Walks the services by node index and not through m_ServiceNodes, so it also reaches nodes that
// AddNode turned away as duplicates. A failure does not stop the rest; the last failing code is
// returned.
LONG CConfigManagerImplement::FlashConfig() {
    LONG result = RESULT_OK;
    for (const auto& service : m_Services) {
        LONG count = 0;
        // The count is asked for again here and not remembered from Init; a service that cannot
        // give it is skipped.
        const LONG code = service->GetNumberOfNodes(&count);
        if (code != RESULT_OK) {
            result = code;
            continue;
        }
        for (LONG i = 0; i < count; ++i) {
            const LONG flashed = service->FlashConfiguration(i);
            if (flashed != RESULT_OK) result = flashed;
        }
    }
    return result;
}

LONG CConfigManagerImplement::FlashNodeConfig(const CString& strNodeId) {
    CConfigServiceNode* pServiceNode = FindServiceNode(strNodeId);
    if (pServiceNode == nullptr) {
        m_ErrorLog.LogDeepError("FlashNodeConfig(BSTR&)", "NULL argument", "pServiceNode is NULL");
        return CONFIGMANAGER_NODE_NOT_FOUND;
    }
    // The service's code goes back unchanged, unlike the lookup failure above, which has a code of
    // its own.
    return pServiceNode->FlashConfiguration();
}

// ---------------------------------------------------------------------------------------------
// SetConfigObject

LONG CConfigManagerImplement::SetConfigObject(VARIANT* pvConfigObject, BSTR* pbstrNewConfigID,
                                              BSTR* pbstrNewConfigTime) {
    // The received document is kept apart from m_Config. It supplies only the values to write; the
    // running document changes later, from what the services report back.
    auto received = std::make_unique<CXmlConfig>();
    if (!RetrieveVARClass(received.get(), pvConfigObject)) {
        m_ErrorLog.LogDeepError("SetConfigObject(VARIANT&, BSTR*, BSTR*)", "VARClass error",
                                "Failed to retrive CXmlConfig");
        return RESULT_VARCLASS_ERROR;
    }

    std::vector<BOOL> applied;
    const LONG result = SetConfigValues(received.get(), &applied);
    // Separates a failure that changed nothing from one that stopped partway. A call that succeeds
    // goes on in any case, even when there was nothing to write.
    bool anyApplied = false;
    for (BOOL a : applied) anyApplied = anyApplied || a;
    // Nothing reached a service: the configuration state is the one before.
    if (result != RESULT_OK && !anyApplied) return result;

    // The services hold a new configuration, also when a later step failed after part of it was
    // applied: the new state gets its own name, is stored in the hash file and is announced.
    IssueConfigID();
    *pbstrNewConfigID = CStringToBSTR(m_Config.GetID());
    *pbstrNewConfigTime = CStringToBSTR(m_Config.GetTime().FormatISO8601(TRUE));
    // No digest is passed, so it is computed from m_Config, whose nodes SetConfigValues has just
    // read back. Saving before that, or before IssueConfigID, would pair the record's ID with
    // other content.
    if (!SaveConfigHash())
        m_ErrorLog.LogInfo("SaveConfigHash()", "Config Hash Info", "Failed to save config hash info");

    const int count = received->GetChildCount();
    for (int i = 0; i < count; ++i) {
        // After a failure only the nodes that took a value are announced. With three nodes, the
        // first written and the second refusing to unlock, applied is TRUE, FALSE, FALSE and only
        // the first node's listeners are signalled.
        if (result != RESULT_OK && !(i < static_cast<int>(applied.size()) && applied[i])) continue;
        CXmlNodeConfig* pReceived = received->GetNodeConfigAt(i);
        if (pReceived == nullptr) continue;
        // Listeners hang on the node objects of m_Config, so the received node has to be
        // translated by its ID first.
        CXmlNodeConfig* pNode = m_Config.GetNodeConfig(pReceived->GetNodeID());
        if (pNode != nullptr) SignalNodeListeners(pNode);
    }
    // Signalled last, once for the whole change however many nodes it touched, when the ID,
    // document and hash file have all been dealt with.
    for (const auto& listener : m_ConfigListeners) SignalListener(*listener);
    return result;
}

// Writes the received values node by node and keeps going after most errors, so one bad value does
// not block the others. The code returned is the last error met; pApplied tells which nodes were
// really changed.
LONG CConfigManagerImplement::SetConfigValues(CXmlConfig* pConfig, std::vector<BOOL>* pApplied) {
    static const char* const kMethod = "SetConfigValues(CXmlConfig*)";
    const int nodeCount = pConfig->GetChildCount();
    // One flag for each received node, at the same index. All start as FALSE, so nodes that are
    // skipped or never reached count as unchanged.
    if (pApplied != nullptr) pApplied->assign(static_cast<size_t>(nodeCount), FALSE);

    LONG code = RESULT_OK;
    for (int n = 0; n < nodeCount; ++n) {
        CXmlNodeConfig* pNodeSet = pConfig->GetNodeConfigAt(n);
        if (pNodeSet == nullptr) {
            m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfigSet is NULL");
            code = CONFIGMANAGER_NODE_NOT_FOUND;
            continue;
        }
        const CString& nodeId = pNodeSet->GetNodeID();
        // An ID that no service knows is an error for that node alone; the following nodes are
        // still handled.
        CConfigServiceNode* pServiceNode = FindServiceNode(nodeId);
        if (pServiceNode == nullptr) {
            m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pServiceNode is NULL");
            code = CONFIGMANAGER_NODE_NOT_FOUND;
            continue;
        }
        // Here the whole run ends. Nodes handled earlier keep their new values, and their flags in
        // pApplied let the caller announce them.
        if (pServiceNode->UnlockNode() != RESULT_OK) {
            m_ErrorLog.LogDeepError(kMethod, "Error", "Failed to unlock node");
            return CONFIGMANAGER_SET_FAILED;
        }

        // The running document decides which properties may be written: a client cannot raise a
        // property's write level by sending another Access text.
        CXmlNodeConfig* pNode = m_Config.GetNodeConfig(nodeId);
        BOOL applied = FALSE;
        for (int c = 0; c < pNodeSet->GetChildCount(); ++c) {
            CXmlConfigCategory* pCategory = pNodeSet->GetConfigCategory(c);
            if (pCategory == nullptr) continue;
            for (int pc = 0; pc < pCategory->GetChildCount(); ++pc) {
                CXmlPropertyCategory* pPropertyCategory = pCategory->GetPropertyCategory(pc);
                if (pPropertyCategory == nullptr) continue;
                CXmlInstanceCount* pInstanceCount = pPropertyCategory->GetInstanceCountElement();
                // Only a count marked as changed is sent. It goes before the property values of
                // the same category, whose writes address instances by index.
                if (pInstanceCount != nullptr && pInstanceCount->IsChanged()) {
                    if (pServiceNode->SetInstanceCount(pCategory->GetID(), pPropertyCategory->GetID(),
                                                       pInstanceCount->GetCount()) != RESULT_OK) {
                        m_ErrorLog.LogDeepError(kMethod, "Config error", "Failed to Set InstanceCount");
                        code = CONFIGMANAGER_SET_FAILED;
                    } else {
                        applied = TRUE;
                    }
                }
                for (int p = 0; p < pPropertyCategory->GetChildCount(); ++p) {
                    CXmlProperty* pProperty = pPropertyCategory->GetProperty(p);
                    if (pProperty == nullptr) continue;
                    const CXmlProperty* pRunning =
                        pNode != nullptr
                            ? pNode->GetPropertyByIDs(pCategory->GetID(), pPropertyCategory->GetID(), pProperty->GetID())
                            : nullptr;
                    const LONG writeLevel = pRunning != nullptr ? pRunning->GetWriteLevel() : pProperty->GetWriteLevel();
                    if (writeLevel < 1) continue;  // read-only: skipped without a word
                    // Each instance is written separately. If instance 1 of 3 is refused, 0 and 2
                    // are still written, the node counts as applied and the code becomes
                    // CONFIGMANAGER_SET_FAILED.
                    for (int k = 0; k < pProperty->GetInstanceCount(); ++k) {
                        VARIANT value;
                        VariantInit(&value);
                        pProperty->GetInstanceValue(k, &value);
                        const LONG set = pServiceNode->SetPropertyValue(pCategory->GetID(), pPropertyCategory->GetID(),
                                                                        pProperty->GetID(), k, value);
                        // Cleared before the result is looked at, so a refused value does not leak
                        // its string or array.
                        VariantClear(&value);
                        if (set != RESULT_OK) {
                            m_ErrorLog.LogDeepError(kMethod, "Config error", "Failed to Set Value");
                            code = CONFIGMANAGER_SET_FAILED;
                        } else {
                            applied = TRUE;
                        }
                    }
                }
            }
        }
        // Recorded before the read-back below, so a node that took a value counts as changed even
        // when reading it again fails.
        if (pApplied != nullptr) (*pApplied)[n] = applied;

        if (pNode == nullptr) {
            m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfig is NULL");
            code = CONFIGMANAGER_NODE_NOT_FOUND;
            continue;
        }
        // Read back even after refused values, so the document shows what the service holds and
        // not what the client asked for. The digest and the saved ID are later based on this.
        const LONG refill = RefillNode(pServiceNode, pNode);
        if (refill != RESULT_OK) {
            m_ErrorLog.LogDeepError(kMethod, "Call", "GetNodeConfigObject Failed");
            code = refill;
        }
    }
    return code;
}

LONG CConfigManagerImplement::RefillNode(CConfigServiceNode* pServiceNode, CXmlNodeConfig* pNode) {
    // The answer is read into a separate node first: a failed or partial answer must not leave
    // the document's node half loaded. The document's node object stays the same (its listeners
    // are attached to it) and keeps the ID it is known by.
    CXmlNodeConfig fresh;
    // The service fills only the separate node, so returning on failure leaves the document's node
    // with its former content.
    const LONG code = pServiceNode->GetNodeConfigObject(&fresh);
    if (code != RESULT_OK) return code;
    // Done before packing, because the copy below brings the ID along. The node must still be
    // found under the key that m_ServiceNodes uses.
    fresh.SetNodeID(pNode->GetNodeID());
    VARIANT packed;
    VariantInit(&packed);
    // Packing and unpacking moves the content into the existing object. When packing fails the
    // second step is skipped and pNode is not touched.
    BOOL copied = StoreVARClass(&fresh, &packed) && RetrieveVARClass(pNode, &packed);
    // Runs after success and failure alike; VariantInit made the value fit for clearing even if
    // nothing was stored in it.
    VariantClear(&packed);
    return copied ? RESULT_OK : RESULT_VARCLASS_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Listeners

std::unique_ptr<CConfigListenerEvent> CConfigManagerImplement::OpenListenerEvent(const char* szMethod,
                                                                                const CString& strEventName) {
    // Stays null for an empty name, so one check below covers both that and a name that could not
    // be opened.
    std::unique_ptr<CConfigListenerEvent> listener;
    if (!strEventName.IsEmpty()) listener = std::make_unique<CConfigListenerEvent>(strEventName);
    // An empty name, or one the platform refuses (too long, or the name of another kind of object).
    if (listener == nullptr || !listener->IsOpen()) {
        m_ErrorLog.LogDeepError(szMethod, "Error", "Invalid event name");
        return nullptr;
    }
    return listener;
}

LONG CConfigManagerImplement::RegisterConfigChangedListener(const CString& strEventName) {
    static const char* const kMethod = "RegisterConfigChangedListener(BSTR&)";
    auto listener = OpenListenerEvent(kMethod, strEventName);
    if (listener == nullptr) return CONFIGMANAGER_INVALID_EVENT_NAME;
    // Names are not compared, so registering the same one twice gives two entries and two signals
    // for each change.
    m_ConfigListeners.push_back(std::move(listener));
    return RESULT_OK;
}

LONG CConfigManagerImplement::RegisterNodeChangedListener(const CString& strNodeId, const CString& strEventName) {
    static const char* const kMethod = "RegisterNodeChangedListener(BSTR&, BSTR&)";
    // The node is looked up before the event is opened, so with both arguments wrong the caller
    // learns about the node.
    CXmlNodeConfig* pNode = m_Config.GetNodeConfig(strNodeId);
    if (pNode == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", CString("Node ") + strNodeId + " is not defined");
        return CONFIGMANAGER_NODE_NOT_FOUND;
    }
    auto listener = OpenListenerEvent(kMethod, strEventName);
    if (listener == nullptr) return CONFIGMANAGER_INVALID_EVENT_NAME;
    // The key is the address of the node object, which stays valid because RefillNode reloads that
    // object in place. The list is created on the first registration.
    m_NodeListeners[pNode].push_back(std::move(listener));
    return RESULT_OK;
}

void CConfigManagerImplement::SignalNodeListeners(CXmlNodeConfig* pNode) {
    auto it = m_NodeListeners.find(pNode);
    // A node without listeners has no entry, which is a normal case and not logged.
    if (it == m_NodeListeners.end()) return;
    for (const auto& listener : it->second) SignalListener(*listener);
}

// Gives back what SetEvent returns, nonzero on success. The loops that call this ignore it, so one
// event that cannot be set does not keep the others from being signalled.
BOOL CConfigManagerImplement::SignalListener(CConfigListenerEvent& listener) { return SetEvent(listener.GetHandle()); }
