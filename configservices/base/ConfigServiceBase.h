// CConfigServiceBase: what every configuration service shares (the device service "unitsetup", the
// installed-sensors service "probesetup" and the CAN-bus service "bussetup").
//
// A service is itself a configuration document: its children are the configuration nodes, in the
// order they were built, and a node index is the position in that list. Each service builds its
// nodes once in Init (node skeleton: CreateNodeConfig; properties: AddProperty or the property
// tables of ConfigPropertyTable.h), then loads every node's stored values (LoadConfiguration).
// Clients read and write property values by node index and the IDs of config category, property
// category, property and instance; FlashConfiguration stores one node in its three copies.
//
// Writes honour what the node declares: a change of a read-only property (write level below 0), a
// numeric value outside the property's numeric Min/Max and a VARIANT of another type are refused
// with -214; an instance count that is read-only or outside the count's Min/Max is refused with
// -217. A value equal to the one held is accepted as no change (clients send whole nodes back). A
// refused value leaves the previous one in place.
//
// Node files: "<folder>\Config_<node ID>.cfg" in the primary folder ("S-Flash"), the backup folder
// on the serial flash and the copy folder on the SD card. Format (CArchive form, little-endian):
//   version 3 (32 bits), config category count, per config category its Descr and its property
//   category count, per property category its Descr, the write level of its instance count (-1
//   when single-instance), its instance count (1 when single-instance) and its property count,
//   then the property records (CXmlProperty::Serialize; versions 1 and 2: LoadOldFormat); the file
//   ends with the CRC-16 (low byte first) of everything before it.
// The reader takes every version from 1; versions of 3 or more are read in the version-3 layout.
// A file is read whole and parsed bounds-checked before anything is applied: a short or damaged
// file, a count that cannot fit or a bad CRC fails that copy and the next copy is tried. The copies
// that differ from the one read are then repaired from it, except a whole copy of a newer version
// (written by newer software): that one stays. Files are written atomically (temporary, flush,
// rename).
//
// No lock is taken here: the component object serialises the calls.
#pragma once

#include <cstddef>
#include <vector>

#include "common/ErrorLog.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlConfig.h"

struct CConfigPropertyRow;

// Result codes of the configuration services.
enum : LONG {
    CONFIGSERVICE_OK = 0,
    CONFIGSERVICE_NULL_ARGUMENT = -2,
    CONFIGSERVICE_NOT_IMPLEMENTED = -3,
    CONFIGSERVICE_VARCLASS_ERROR = -6,
    CONFIGSERVICE_COM_CREATE_FAILED = -7,
    CONFIGSERVICE_COM_CALL_ERROR = -8,
    CONFIGSERVICE_REINIT_NOT_ALLOWED = -9,
    CONFIGSERVICE_DRIVER_FAILED = -11,
    CONFIGSERVICE_DIRECTORY_FAILED = -12,
    CONFIGSERVICE_NO_NODE = -210,
    CONFIGSERVICE_NO_PROPERTY = -211,
    CONFIGSERVICE_NO_INSTANCE = -212,
    CONFIGSERVICE_GET_VALUE_FAILED = -213,
    CONFIGSERVICE_SET_VALUE_FAILED = -214,
    CONFIGSERVICE_NO_CONFIG_CATEGORY = -215,
    CONFIGSERVICE_NO_PROPERTY_CATEGORY = -216,  // also: primary or backup copy not written
    CONFIGSERVICE_SET_COUNT_FAILED = -217,
};

// The four config categories every node has, in this order (IDs 0 to 3).
enum : LONG {
    CONFIG_CATEGORY_FACTORY = 0,
    CONFIG_CATEGORY_USER = 1,
    CONFIG_CATEGORY_SYSTEM = 2,
    CONFIG_CATEGORY_DEPLOYMENT = 3,
};

// The node-file version the writer writes; the reader takes every version from 1.
enum : LONG { CONFIG_NODE_FILE_VERSION = 3 };
// The largest node file the reader takes (a node of several hundred properties is some 100 kB).
enum : DWORD { CONFIG_NODE_FILE_MAX_SIZE = 16u * 1024u * 1024u };

class CConfigServiceBase : public CXmlConfig {
public:
    // The error log's component name is the module name, its class "CConfigServiceBase".
    explicit CConfigServiceBase(const CString& moduleName);
    ~CConfigServiceBase() override;
    CConfigServiceBase(const CConfigServiceBase&) = delete;
    CConfigServiceBase& operator=(const CConfigServiceBase&) = delete;

    // ---- the operations of IConfigService ----

    // Creates the storage folders: 0, or -12 when the primary folder cannot be made. A backup
    // folder that cannot be made is a warning only; the SD-card folder is not checked (the card
    // may be absent). Derived services build their nodes after it whatever it returns.
    virtual LONG Init();
    LONG GetNumberOfNodes(LONG* plNumberOfNodes) const;
    LONG GetServiceVersion(LONG* plServiceVersion) const;
    LONG GetNodeConfigVersion(LONG lNodeIndex, LONG* plNodeConfigVersion);
    // -3 for an existing node (no checksum is produced), -210 otherwise.
    LONG GetNodeConfigCheckSum(LONG lNodeIndex);
    // The whole node in a VT_ARRAY | VT_UI1 VARIANT (owned by the caller).
    LONG GetNodeConfigObject(LONG lNodeIndex, VARIANT* pvNodeConfig);
    LONG GetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                          LONG lInstance, VARIANT* pvPropertyValue);
    virtual LONG SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                                  LONG lInstance, const VARIANT* pvPropertyValue);
    virtual LONG SetInstanceCount(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                  LONG lInstanceCount);
    // Writes the node's primary, backup and SD-card copies: 0, -210, or -216 when the primary or
    // the backup copy was not written.
    virtual LONG FlashConfiguration(LONG lNodeIndex);
    // Not implemented: -3.
    virtual LONG UpdateToFlashedConfig(LONG lNodeIndex);
    // Nothing to unlock: 0.
    virtual LONG UnlockNode(LONG lNodeIndex);
    // Called after a value was stored (by SetPropertyValue and the file store). The base keeps
    // the node's Descr in step with "Node Description" (1, 0, 0, instance 0; a text only).
    virtual BOOL RefreshDynamicAttributes(CXmlNodeConfig* pNode, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                          LONG lPropertyID, LONG lInstance, const VARIANT* pvValue);

    // ---- nodes ----

    // The node at the index; NULL when there is none.
    CXmlNodeConfig* GetNodeConfig(LONG lNodeIndex) const;
    using CXmlConfig::GetNodeConfig;  // by ID text
    // A new node on the common skeleton (not yet added: the builder adds it with AddNodeConfig):
    // config categories 0 "Factory Maintenance" (property category 0 "Mandatory" with "Product
    // Name" and "Product Number", read-only), 1 "User Maintenance" (0 "Mandatory" with "Node
    // Description", R1W3), 2 "System Configuration", 3 "Deployment Settings"; ConfigVer 0.
    CXmlNodeConfig* CreateNodeConfig(const CString& nodeID, const CString& productName, const CString& productNumber,
                                     const CString& serialNumber, const CString& description, BOOL isSensor,
                                     LONG nodeTypeID);
    // Attaches the property to the category (refused silently when its ID is there already; it is
    // then destroyed) and gives instance 0, when it exists, the default text. The property, or
    // NULL when it was refused.
    CXmlProperty* AddProperty(CXmlPropertyCategory* pCategory, CXmlProperty* pProperty, const CString& defaultValue);
    // A new property category with the next free ID of the config category (its child count),
    // added to it; NULL when the config category is NULL.
    static CXmlPropertyCategory* AddPropertyCategory(CXmlConfigCategory* pConfigCategory, const CString& descr,
                                                     BOOL multiInstance = FALSE);
    // Adds the rows to the category, numbered from the category's property count: a row whose
    // condition bits are not all in `active` is left out (and uses up its number only when the
    // row says so). The row's default goes to instance 0 (AddProperty).
    void AddPropertyRows(CXmlPropertyCategory* pCategory, const CConfigPropertyRow* rows, size_t count,
                         unsigned active = 0);
    template <size_t N>
    void AddPropertyRows(CXmlPropertyCategory* pCategory, const CConfigPropertyRow (&rows)[N], unsigned active = 0) {
        AddPropertyRows(pCategory, rows, N, active);
    }
    // AddPropertyCategory, then AddPropertyRows; the category.
    template <size_t N>
    CXmlPropertyCategory* AddCategoryWithRows(CXmlConfigCategory* pConfigCategory, const CString& descr,
                                              const CConfigPropertyRow (&rows)[N], unsigned active = 0) {
        CXmlPropertyCategory* category = AddPropertyCategory(pConfigCategory, descr);
        AddPropertyRows(category, rows, N, active);
        return category;
    }
    // The property made from a row with the given ID.
    static CXmlProperty* MakeProperty(LONG id, const CConfigPropertyRow& row);

    // ---- node files ----

    // Loads the node's stored values from the first good copy (primary, backup, SD card), repairs
    // the copies that differ from it and returns TRUE; with no good copy writes the defaults to
    // all three and returns FALSE (also for a missing node).
    BOOL LoadConfiguration(LONG lNodeIndex);
    BOOL SaveNodeValuesToFile(CXmlNodeConfig* pNode, const CString& folder, BOOL logFailure);
    BOOL LoadNodeValuesFromFile(CXmlNodeConfig* pNode, const CString& folder);
    // The node file's bytes (without CRC) and with the CRC appended.
    static std::vector<BYTE> NodeFileBytes(CXmlNodeConfig* pNode);
    // 0 when both files are missing or both hold the same bytes; non-zero otherwise.
    static int CompareFiles(const CString& path1, const CString& path2);
    // "<folder>\Config_<node ID>.cfg".
    static CString NodeFilePath(const CString& folder, const CXmlNodeConfig* pNode);

    BOOL CreatePath(const CString& path, BOOL logFailure);

    CErrorLog& GetErrorLog() { return m_ErrorLog; }
    const CString& GetPrimaryDirectory() const { return m_strPrimaryDirectory; }
    const CString& GetBackupDirectory() const { return m_strBackupDirectory; }
    const CString& GetSDCardDirectory() const { return m_strSDCardDirectory; }

protected:
    // The stored values of one property category as read from a node file.
    struct StoredCategory;
    BOOL ApplyStoredInstanceCount(CXmlNodeConfig* pNode, const CString& configCategoryName,
                                  const CString& propertyCategoryName, LONG count, CString* error);
    BOOL ApplyStoredProperty(CXmlNodeConfig* pNode, const CString& configCategoryName,
                             const CString& propertyCategoryName, CXmlProperty* pLoaded, CString* error);
    // Copies one copy's bytes over another (atomically); FALSE when the source cannot be read, and
    // when the destination is a whole file of a newer version than the source (it stays).
    static BOOL CopyNodeFile(const CString& from, const CString& to);
    // Writes the node's defaults where no whole file of a newer version lies (that one stays; TRUE).
    BOOL SaveDefaultsToFile(CXmlNodeConfig* pNode, const CString& folder, BOOL logFailure);

    LONG m_lServiceVersion = 0;
    CErrorLog m_ErrorLog;
    CString m_strPrimaryDirectory;
    CString m_strBackupDirectory;
    CString m_strSDCardDirectory;
};

// One property of a builder's table. The default text goes to instance 0 (nullptr: no value).
// `condition`: bits the builder must name active for the row to be made; `keepsID`: a row left
// out still uses up its ID. The last three describe a value chosen from the installed sensors: a
// sensor (`sensorLookup`), a parameter of the sensor named by another property of the category
// (`parameterLookupSensorRef`, its ID), and the units a chosen parameter may carry.
struct CConfigPropertyRow {
    const char* descr;
    const char* type;
    LONG readLevel = 1;
    LONG writeLevel = -1;
    const char* defaultValue = nullptr;
    const char* unit = "";
    const char* min = "";
    const char* max = "";
    const char* enumText = "";
    LONG enableDependencyID = -1;
    const char* format = "";
    unsigned condition = 0;
    bool keepsID = false;
    BOOL sensorLookup = FALSE;
    LONG parameterLookupSensorRef = -1;
    const char* lookupUnits = "";
};
