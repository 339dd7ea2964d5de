// CConfigManagerImplement: the working object of the configuration manager (setupkeeper).
//
// It holds the whole configuration of the logger as one configuration document (CXmlConfig),
// assembled at Init from the nodes of the three configuration services (unitsetup, probesetup,
// bussetup, created in process in that order), and remembers for every node which service, and
// which node index of it, serves the node. Clients read the document or one node, write values
// back through SetConfigObject (applied to the services node by node, after which the document is
// refilled from the services), export the document as XML, make the services store their nodes,
// and register named events that are set when the configuration or one node changes.
//
// Each configuration state is named by an ID ("<product number>-<serial number>-<UTC time to the
// second>") and a time; the hash file (ConfigHash.h) keeps both across restarts as long as the
// content has not changed.
//
// The COM object (ConfigManager.h) holds one and serialises every call with its method lock; this
// object takes no lock of its own and starts no thread.
//
// Code spread by concern:
//   ConfigManagerImplement.cpp  construction, Init and the assembly, the queries, export, flash,
//                               SetConfigObject with SetConfigValues, the listeners
//   ConfigHash.cpp              the content digest and the hash file (SaveConfigHash, IsConfigDirty)
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "common/ErrorLog.h"
#include "common/SystemTime.h"
#include "clients/ConfigServiceComponent.h"
#include "clients/LayoutManagerClient.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlConfig.h"

// Result codes of the configuration manager beyond the shared ones.
enum : LONG {
    CONFIGMANAGER_INVALID_EVENT_NAME = -1,
    CONFIGMANAGER_EXPORT_FILE_ERROR = -12,
    CONFIGMANAGER_SET_FAILED = -201,
    CONFIGMANAGER_NODE_NOT_FOUND = -202,
    CONFIGMANAGER_SERVICE_FAILED = -204,
};

// The module name every line of the manager carries.
extern const char* const kConfigManagerModuleName;
// What GetPlatformDescription answers when there is no platform node.
extern const char* const kDefaultPlatformDescription;

// ---------------------------------------------------------------------------------------------
// One node a configuration service reported: the service (not owned) and the node's index in it.
// Each operation is the service client's operation of the same name with the node index put
// first; -2 when there is no service.
class CConfigServiceNode {
public:
    CConfigServiceNode(CConfigServiceComponent* pService, LONG lNodeIndex);
    virtual ~CConfigServiceNode();
    CConfigServiceNode(const CConfigServiceNode&) = delete;
    CConfigServiceNode& operator=(const CConfigServiceNode&) = delete;

    virtual LONG GetServiceVersion(LONG* plServiceVersion);
    virtual LONG GetNodeConfigVersion(LONG* plNodeConfigVersion);
    virtual LONG GetNodeConfigCheckSum(LONG* plNodeConfigCheckSum);
    virtual LONG GetNodeConfigObject(CXmlNodeConfig* pNodeConfig);
    virtual LONG GetPropertyValue(LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                                  LONG lInstance, VARIANT* pvPropertyValue);
    virtual LONG SetPropertyValue(LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                                  LONG lInstance, VARIANT vPropertyValue);
    virtual LONG SetInstanceCount(LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lInstanceCount);
    virtual LONG FlashConfiguration();
    virtual LONG UpdateToFlashedConfig();
    virtual LONG UnlockNode();

    CConfigServiceComponent* GetService() const { return m_pService; }
    LONG GetNodeIndex() const { return m_lNodeIndex; }

private:
    CConfigServiceComponent* m_pService;
    LONG m_lNodeIndex;
};

// ---------------------------------------------------------------------------------------------
// A listener's event: a named auto-reset event, created not signalled under the name the client
// gave (or opened, when that name exists already). The handle is closed with the object.
class CConfigListenerEvent : public CEvent {
public:
    // The name is used for nothing but the event: a client's text never reaches a path or a format.
    explicit CConfigListenerEvent(const CString& strName)
        : CEvent(FALSE, FALSE, strName.GetString()), m_strName(strName) {}

    BOOL IsOpen() const { return m_hObject != nullptr; }
    HANDLE GetHandle() const { return m_hObject; }
    const CString& GetName() const { return m_strName; }

private:
    CString m_strName;
};

// ---------------------------------------------------------------------------------------------
class CConfigManagerImplement {
public:
    // Empty document (access level 2), no service, no layout-manager connection; the error log
    // is opened.
    CConfigManagerImplement();
    virtual ~CConfigManagerImplement();
    CConfigManagerImplement(const CConfigManagerImplement&) = delete;
    CConfigManagerImplement& operator=(const CConfigManagerImplement&) = delete;

    // ---- Bodies of the interface methods (the caller holds the method lock and has checked the
    // ---- [out] pointers). Each returns the method's result code.

    // Builds the configuration from the services; runs once (-9 afterwards).
    LONG Init();
    // Applies a configuration (a CXmlConfig packed into the VARIANT) to the services; on success
    // (or when part of it was applied before a failure) a new ID and time into the two BSTRs.
    LONG SetConfigObject(VARIANT* pvConfigObject, BSTR* pbstrNewConfigID, BSTR* pbstrNewConfigTime);
    LONG GetConfigObject(VARIANT* pvConfigObject);
    LONG ExportConfig(const CString& strFilename, LONG lAccessLevel);
    LONG GetNodeConfigObject(const CString& strNodeId, VARIANT* pvNodeConfigObject);
    LONG FlashConfig();
    LONG FlashNodeConfig(const CString& strNodeId);
    LONG GetConfigID(BSTR* pbstrConfigId);
    LONG GetPlatformDescription(BSTR* pbstrPlatformDescription);
    LONG IsSensor(const CString& strNodeId, VARIANT_BOOL* pvbSensor);
    // The status object: status 1 when the caller obtained the method lock, 0 when not.
    LONG GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLockObtained);
    LONG RegisterConfigChangedListener(const CString& strEventName);
    LONG RegisterNodeChangedListener(const CString& strNodeId, const CString& strEventName);

    // ---- The steps of Init, callable on their own (a caller that already holds service clients)

    // Takes ownership of a created service client and appends it to the service list.
    void AddService(CConfigServiceComponent* pService);
    // Init, node count and every node of one service into the document: 0, -204, -7 or the code
    // of the last node that could not be read.
    LONG ReadServiceNodes(CConfigServiceComponent* pService);
    // Takes ownership of a service node and the node it delivered. TRUE: the node is in the
    // document and the service node in the index. FALSE: a node with that ID exists already; the
    // line " Allready exist" is written and both objects are deleted.
    BOOL AddNode(CConfigServiceNode* pServiceNode, CXmlNodeConfig* pNodeConfig);
    // A new ID and time for the document. The time is the later of now and the last issued time
    // plus one second, and the ID carries it to the second: every configuration state has an ID of
    // its own, and IDs and times only grow, also for several changes within one second and across
    // a restart (the last issued time comes back from the hash file).
    void IssueConfigID();
    // The time of the last ID issued or taken back from the hash file; unset (not valid) before.
    const CSystemTime& GetLastIssuedTime() const { return m_LastIssuedTime; }
    // Applies a received configuration to the services, node by node, and refills each walked
    // node of the document from its service. pApplied (when not NULL) gets one flag per received
    // node: TRUE when a value or an instance count of it was accepted. 0, -201, -202 or a
    // service's code.
    LONG SetConfigValues(CXmlConfig* pConfig, std::vector<BOOL>* pApplied = nullptr);

    // ---- The hash file (ConfigHash.cpp)

    // Writes ID, time and content digest to the hash file; TRUE when it was written.
    // strDigest: the content digest when the caller has it already (empty: computed here).
    BOOL SaveConfigHash(const CString& strDigest = CString());
    // Reads the hash file; when its digest equals the document's, its ID and time replace the
    // document's (*pbRestored, when given, tells whether they did). A whole record's time is kept
    // as the last issued time either way. TRUE when the file was read whole.
    BOOL IsConfigDirty(const CString& strDigest = CString(), BOOL* pbRestored = nullptr);
    // The content digest of the document (leaves its access level at 4).
    CString GetContentDigest();

    // ---- State

    CXmlConfig& GetConfiguration() { return m_Config; }
    const CXmlConfig& GetConfiguration() const { return m_Config; }
    const CString& GetInstrumentID() const { return m_strInstrumentID; }
    void SetInstrumentID(const CString& strInstrumentID) { m_strInstrumentID = strInstrumentID; }
    // The service node that serves the node with that ID, NULL when none.
    CConfigServiceNode* FindServiceNode(const CString& strNodeId) const;
    int GetServiceCount() const { return static_cast<int>(m_Services.size()); }
    CConfigServiceComponent* GetService(int index) const {
        return index >= 0 && index < GetServiceCount() ? m_Services[index].get() : nullptr;
    }
    CErrorLog& GetErrorLog() { return m_ErrorLog; }

protected:
    // Sets one listener's event. Every signal of SetConfigObject goes through here, in order.
    virtual BOOL SignalListener(CConfigListenerEvent& listener);

private:
    // Sets the events of the node's listeners in registration order.
    void SignalNodeListeners(CXmlNodeConfig* pNode);
    // A new listener event of that name; NULL, with an "Invalid event name" line under the method,
    // when the name is empty or the platform refuses it.
    std::unique_ptr<CConfigListenerEvent> OpenListenerEvent(const char* szMethod, const CString& strEventName);
    // Refills a document node from its service; the node is changed only when the service's
    // answer could be read whole. 0 or the service's code.
    LONG RefillNode(CConfigServiceNode* pServiceNode, CXmlNodeConfig* pNode);
    // Writes the document at the access level into a new buffer of 1024 bytes.
    void WriteDocument(CByteBuffer& out);

    std::vector<std::unique_ptr<CConfigServiceComponent>> m_Services;
    std::unordered_map<CString, std::unique_ptr<CConfigServiceNode>> m_ServiceNodes;
    BOOL m_bInitialised = FALSE;
    CErrorLog m_ErrorLog;
    CLayoutManagerClient m_LayoutManager;
    CString m_strInstrumentID;
    CXmlConfig m_Config;
    // The time of the last configuration ID issued in this run or stored in the hash file.
    CSystemTime m_LastIssuedTime;
    std::unordered_map<CXmlNodeConfig*, std::vector<std::unique_ptr<CConfigListenerEvent>>> m_NodeListeners;
    std::vector<std::unique_ptr<CConfigListenerEvent>> m_ConfigListeners;
};
