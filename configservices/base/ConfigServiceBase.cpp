// The configuration-service base: nodes, property access and the node skeleton (see
// ConfigServiceBase.h). The node files are in NodeConfigStore.cpp.
#include "configservices/base/ConfigServiceBase.h"

#include <cstdlib>
#include <memory>

#include "common/TextConversions.h"
#include "common/VarClass.h"
#include "platform/types/archive.h"
#include "platform/files/files.h"

// Only names the three storage folders and opens the log. No folder is touched until Init runs, so
// a service object can be constructed before the storage is there.
CConfigServiceBase::CConfigServiceBase(const CString& moduleName)
    : m_ErrorLog(moduleName, "CConfigServiceBase"),
      m_strPrimaryDirectory("S-Flash"),
      m_strBackupDirectory("S8F\\ConfigBackup"),
      m_strSDCardDirectory("SD Card\\Backups\\S8FBackup\\ConfigBackup") {
    m_ErrorLog.Open();
}

CConfigServiceBase::~CConfigServiceBase() = default;

// ---------------------------------------------------------------------------------------------
// Init and the storage folders

LONG CConfigServiceBase::Init() {
    // The primary folder is the only one whose failure ends Init. The check comes first, so on
    // this error neither of the other two folders has been tried.
    if (!CreatePath(m_strPrimaryDirectory, TRUE)) {
        m_ErrorLog.LogError("Init()", "File", "Failed to create storage directory " + m_strPrimaryDirectory);
        return CONFIGSERVICE_DIRECTORY_FAILED;
    }
    // Without the backup folder the primary copy still keeps every node: a warning, and the
    // store tries the folder again with every write.
    if (!CreatePath(m_strBackupDirectory, TRUE))
        m_ErrorLog.LogWarning("Init()", "File", "Failed to create storage backup directory " + m_strBackupDirectory);
    // The result is dropped on purpose of the return code: Init succeeds with or without the card
    // folder.
    CreatePath(m_strSDCardDirectory, FALSE);
    return CONFIGSERVICE_OK;
}

// Creates the folder and its missing parents by calling itself on the path up to the last
// backslash. For "S8F\ConfigBackup" the last backslash is at index 3, so "S8F" is handled first;
// that name has no backslash and is created directly. Returns TRUE when the folder exists at the
// end, whether or not this call made it.
BOOL CConfigServiceBase::CreatePath(const CString& path, BOOL logFailure) {
    // Every write asks for its folder again: an existing one needs no walk up its parents.
    const DWORD existing = GetFileAttributes(path);
    // The directory bit must be tested as well: a plain file of the same name also has valid
    // attributes. The comparison with INVALID_FILE_ATTRIBUTES has to come first, because that
    // value has all bits set and would pass the directory test.
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return TRUE;
    const int last = path.ReverseFind('\\');
    // A backslash at index 0 has no parent name before it, and one at the very end has no folder
    // name after it; in both cases the path is tried as it stands. A missing parent that cannot be
    // created ends the walk, since CreateDirectory makes one level only.
    if (last > 0 && last < path.GetLength() - 1) {
        if (!CreatePath(path.Left(last), TRUE)) return FALSE;
    }
    if (CreateDirectory(path, nullptr)) return TRUE;
    // An existing folder is what was asked for; a file of that name is not.
    const DWORD attributes = GetFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return TRUE;
    if (logFailure)
        m_ErrorLog.LogDeepError("CreatePath(CString)", "File", "Failed to create storage directory " + path);
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Reading

CXmlNodeConfig* CConfigServiceBase::GetNodeConfig(LONG lNodeIndex) const {
    // Valid indexes run from 0 to the child count minus 1, so a service without nodes answers null
    // for every index. The methods below rely on this null instead of checking the range
    // themselves.
    if (lNodeIndex < 0 || lNodeIndex >= GetChildCount()) return nullptr;
    return GetNodeConfigAt(lNodeIndex);
}

// Writes through the pointer unchecked. CConfigServiceT has already answered -2 for a null one; a
// direct caller must pass a valid pointer.
LONG CConfigServiceBase::GetNumberOfNodes(LONG* plNumberOfNodes) const {
    *plNumberOfNodes = GetChildCount();
    return CONFIGSERVICE_OK;
}

LONG CConfigServiceBase::GetServiceVersion(LONG* plServiceVersion) const {
    *plServiceVersion = m_lServiceVersion;
    return CONFIGSERVICE_OK;
}

// On an unknown node the out value is left as the caller set it, so the return code must be
// checked before the version is used.
LONG CConfigServiceBase::GetNodeConfigVersion(LONG lNodeIndex, LONG* plNodeConfigVersion) {
    CXmlNodeConfig* node = GetNodeConfig(lNodeIndex);
    if (node == nullptr) {
        m_ErrorLog.LogDeepError("GetNodeConfigVersion(long, long*)", "NULL argument", "pNodeConfig is NULL");
        return CONFIGSERVICE_NO_NODE;
    }
    *plNodeConfigVersion = node->GetConfigVer();
    return CONFIGSERVICE_OK;
}

LONG CConfigServiceBase::GetNodeConfigCheckSum(LONG lNodeIndex) {
    // The index is still checked, so a wrong index gets its own code and is not mixed up with the
    // answer for a valid node.
    if (GetNodeConfig(lNodeIndex) == nullptr) {
        m_ErrorLog.LogDeepError("GetNodeConfigCheckSum(long, long*)", "NULL argument", "pNodeConfig is NULL");
        return CONFIGSERVICE_NO_NODE;
    }
    return CONFIGSERVICE_NOT_IMPLEMENTED;
}

// Hands out the whole node packed into the VARIANT by StoreVARClass. A client changes single
// values through SetPropertyValue, not by editing what it receives here.
LONG CConfigServiceBase::GetNodeConfigObject(LONG lNodeIndex, VARIANT* pvNodeConfig) {
    static const char* const kMethod = "GetNodeConfigObject(long, VARIANT*)";
    CXmlNodeConfig* node = GetNodeConfig(lNodeIndex);
    if (node == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfig is NULL");
        return CONFIGSERVICE_NO_NODE;
    }
    if (!StoreVARClass(node, pvNodeConfig)) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "Store CXmlNodeConfig failed");
        return CONFIGSERVICE_VARCLASS_ERROR;
    }
    return CONFIGSERVICE_OK;
}

// Resolves node, property and instance in that order, each failure with its own code, so a client
// can tell which part of the address was wrong. The caller's VARIANT is touched only after the
// value has been fetched.
LONG CConfigServiceBase::GetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                          LONG lPropertyID, LONG lInstance, VARIANT* pvPropertyValue) {
    static const char* const kMethod = "GetPropertyValue(long, long, long, long, long, VARIANT*)";
    CXmlNodeConfig* node = GetNodeConfig(lNodeIndex);
    if (node == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfig is NULL");
        return CONFIGSERVICE_NO_NODE;
    }
    CXmlProperty* property = node->GetPropertyByIDs(lConfigCategoryID, lPropertyCategoryID, lPropertyID);
    if (property == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pProperty is NULL");
        return CONFIGSERVICE_NO_PROPERTY;
    }
    if (property->GetInstance(lInstance) == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "Invalid instance");
        return CONFIGSERVICE_NO_INSTANCE;
    }
    // The value is fetched into a local first. If that fails, the caller's VARIANT still holds
    // what it held before.
    VARIANT copy;
    VariantInit(&copy);
    if (!property->GetInstanceValue(lInstance, &copy)) {
        m_ErrorLog.LogDeepError(kMethod, "Unknown", "Failed to get value");
        return CONFIGSERVICE_GET_VALUE_FAILED;
    }
    // Frees what the caller's VARIANT owned, such as a string, before it is overwritten.
    // VariantClear reads the type field, so the caller must pass an initialised VARIANT.
    VariantClear(pvPropertyValue);
    *pvPropertyValue = copy;  // ownership passes to the caller
    return CONFIGSERVICE_OK;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// The archive form of a VARIANT: two values are the same when their forms are.
std::vector<BYTE> VariantForm(const VARIANT& value) {
    // The struct copy is shallow: a string in it still belongs to the original value. It must
    // therefore not be cleared here, or the property would be left with a freed string.
    CArchive ar;
    VARIANT copy = value;  // ArchiveVariant only reads when storing
    ArchiveVariant(ar, &copy);
    return ar.Detach();
}

// The types must match before the bytes are compared, so a VT_I2 5 is not the same as a VT_I4 5.
// An instance without a value equals nothing, which lets a first value through as a change.
bool SameValue(const CXmlPropertyInstance& instance, const VARIANT& value) {
    if (!instance.HasValue() || instance.GetVariant().vt != value.vt) return false;
    return VariantForm(instance.GetVariant()) == VariantForm(value);
}

// The value of a numeric VARIANT; false for any other type.
bool NumericValue(const VARIANT& value, double* out) {
    // The integer types listed have at most 32 bits, so a double holds them exactly and limit
    // checks do not suffer from rounding. A type added here becomes subject to Min and Max in
    // WithinLimits.
    switch (value.vt) {
        case VT_I1: *out = value.cVal; return true;
        case VT_UI1: *out = value.bVal; return true;
        case VT_I2: *out = value.iVal; return true;
        case VT_UI2: *out = value.uiVal; return true;
        case VT_I4: *out = value.lVal; return true;
        case VT_UI4: *out = value.ulVal; return true;
        case VT_INT: *out = value.intVal; return true;
        case VT_UINT: *out = value.uintVal; return true;
        case VT_R4: *out = value.fltVal; return true;
        case VT_R8: *out = value.dblVal; return true;
        default: return false;
    }
}

// A limit text that is a number (and only a number).
bool NumericLimit(const CString& text, double* out) {
    // Works on a trimmed copy, so " 10 " counts as 10. The out value is written only on success.
    CString trimmed = text;
    trimmed.Trim();
    if (trimmed.IsEmpty()) return false;
    char* end = nullptr;
    const std::string& s = trimmed.str();
    // Numbers are written in the C locale; strtod of the C library follows the global locale,
    // which the logger never changes from "C".
    const double v = std::strtod(s.c_str(), &end);
    // The first test catches text with no number at the start, the second anything left over: "10
    // V" stops at the blank before V and is no limit, whereas "10" is used up completely.
    if (end == s.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

// TRUE when a numeric value lies within the property's numeric Min and Max (a limit that is not
// a number does not limit); values of other types are not range-checked.
bool WithinLimits(const CXmlProperty& property, const VARIANT& value) {
    double v = 0.0;
    if (!NumericValue(value, &v)) return true;
    double limit = 0.0;
    // Both limits are inclusive: with Min "0" and Max "100", 100 passes and 100.5 is refused. The
    // negated comparison also refuses a NaN value, for which v < limit would be false and let it
    // through.
    if (NumericLimit(property.GetMin(), &limit) && !(v >= limit)) return false;
    if (NumericLimit(property.GetMax(), &limit) && !(v <= limit)) return false;
    return true;
}

}  // namespace

// Finds the instance, then checks type, sameness, write level and limits before storing. Wrong
// type, read-only, out of range and a failed store share one return code; only the log text tells
// them apart.
LONG CConfigServiceBase::SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                          LONG lPropertyID, LONG lInstance, const VARIANT* pvPropertyValue) {
    static const char* const kMethod = "SetPropertyValue(long, long, long, long, long, VARIANT*)";
    CXmlNodeConfig* node = GetNodeConfig(lNodeIndex);
    if (node == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfig is NULL");
        return CONFIGSERVICE_NO_NODE;
    }
    CXmlProperty* property = node->GetPropertyByIDs(lConfigCategoryID, lPropertyCategoryID, lPropertyID);
    if (property == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pProperty is NULL");
        return CONFIGSERVICE_NO_PROPERTY;
    }
    CXmlPropertyInstance* instance = property->GetInstance(lInstance);
    if (instance == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "Invalid instance");
        return CONFIGSERVICE_NO_INSTANCE;
    }
    // A null pointer is caught here, so the steps below may dereference it; the log shows it as
    // type -1. The type must match exactly, as nothing is converted: a VT_I2 sent to a VT_I4
    // property is refused.
    if (pvPropertyValue == nullptr || pvPropertyValue->vt != property->GetType()) {
        CString text;
        text.Format("Vt Mismatch, %d != %d", static_cast<int>(property->GetType()),
                    pvPropertyValue != nullptr ? static_cast<int>(pvPropertyValue->vt) : -1);
        m_ErrorLog.LogDeepError(kMethod, "Unknown", text);
        return CONFIGSERVICE_SET_VALUE_FAILED;
    }
    // Clients send whole nodes back: the value held is no change, whatever the property allows.
    if (SameValue(*instance, *pvPropertyValue)) return CONFIGSERVICE_OK;
    // A negative write level means read-only. The test must stay behind the sameness check:
    // "Product Name" has level -1, and a client returning a whole node unchanged would otherwise
    // get an error for it.
    if (property->GetWriteLevel() < 0) {
        m_ErrorLog.LogDeepError(kMethod, "Unknown", "Property " + property->GetDescr() + " is read-only");
        return CONFIGSERVICE_SET_VALUE_FAILED;
    }
    if (!WithinLimits(*property, *pvPropertyValue)) {
        m_ErrorLog.LogDeepError(kMethod, "Unknown", "Value of " + property->GetDescr() + " is out of range");
        return CONFIGSERVICE_SET_VALUE_FAILED;
    }
    if (!property->SetInstanceVariant(lInstance, pvPropertyValue, FALSE)) {
        m_ErrorLog.LogDeepError(kMethod, "Unknown", "Failed to set value");
        return CONFIGSERVICE_SET_VALUE_FAILED;
    }
    // Runs only for a value that really changed, since an equal one has returned above.
    if (!RefreshDynamicAttributes(node, lConfigCategoryID, lPropertyCategoryID, lPropertyID, lInstance,
                                  pvPropertyValue)) {
        m_ErrorLog.LogDeepError(kMethod, "Unknown", "Failed to RefreshDynamicAttributes");
        return CONFIGSERVICE_SET_VALUE_FAILED;
    }
    return CONFIGSERVICE_OK;
}

BOOL CConfigServiceBase::RefreshDynamicAttributes(CXmlNodeConfig* pNode, LONG lConfigCategoryID,
                                                  LONG lPropertyCategoryID, LONG lPropertyID, LONG lInstance,
                                                  const VARIANT* pvValue) {
    // These IDs address the "Node Description" property that CreateNodeConfig builds. Its text is
    // also held by the node itself as its description, so a change is copied there to keep the two
    // equal. Other properties have no such second copy and pass with TRUE.
    if (lConfigCategoryID == CONFIG_CATEGORY_USER && lPropertyCategoryID == 0 && lPropertyID == 0 && lInstance == 0) {
        if (pNode == nullptr || pvValue == nullptr || pvValue->vt != VT_BSTR) return FALSE;
        pNode->SetDescr(BSTRToCString(pvValue->bstrVal));
    }
    return TRUE;
}

// Walks from node to configuration category to property category, with a separate code for each
// missing level, then changes the count only if the category's count element permits it.
LONG CConfigServiceBase::SetInstanceCount(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                          LONG lInstanceCount) {
    static const char* const kMethod = "SetInstanceCount(long, long, long, long)";
    CXmlNodeConfig* node = GetNodeConfig(lNodeIndex);
    if (node == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pNodeConfig is NULL");
        return CONFIGSERVICE_NO_NODE;
    }
    // The cast gives null both for an unknown ID and for a child of another class, so one test
    // covers both cases.
    auto* configCategory = dynamic_cast<CXmlConfigCategory*>(node->GetChildByID(lConfigCategoryID));
    if (configCategory == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pConfigCategory is NULL");
        return CONFIGSERVICE_NO_CONFIG_CATEGORY;
    }
    auto* category = dynamic_cast<CXmlPropertyCategory*>(configCategory->GetChildByID(lPropertyCategoryID));
    if (category == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pPropertyCategory is NULL");
        return CONFIGSERVICE_NO_PROPERTY_CATEGORY;
    }
    const CXmlInstanceCount* count = category->GetInstanceCountElement();
    // As with property values, sending back the count already held succeeds even when the count is
    // read-only.
    if (count != nullptr && count->GetCount() == lInstanceCount) return CONFIGSERVICE_OK;  // no change
    // A category without a count element has a fixed number of instances and refuses a change. Min
    // and Max are inclusive: with 1 and 4, a count of 4 is accepted and 5 refused.
    const bool allowed = count != nullptr && count->GetWriteLevel() >= 0 && lInstanceCount >= count->GetMin() &&
                         lInstanceCount <= count->GetMax();
    if (!allowed || !category->SetInstanceCount(lInstanceCount, FALSE)) {
        m_ErrorLog.LogDeepError(kMethod, "Unknown", "Failed to set instance count");
        return CONFIGSERVICE_SET_COUNT_FAILED;
    }
    return CONFIGSERVICE_OK;
}

LONG CConfigServiceBase::UpdateToFlashedConfig(LONG) { return CONFIGSERVICE_NOT_IMPLEMENTED; }

// Succeeds for every index without looking the node up.
LONG CConfigServiceBase::UnlockNode(LONG) { return CONFIGSERVICE_OK; }

// ---------------------------------------------------------------------------------------------
// Node skeleton and properties

CXmlNodeConfig* CConfigServiceBase::CreateNodeConfig(const CString& nodeID, const CString& productName,
                                                     const CString& productNumber, const CString& serialNumber,
                                                     const CString& description, BOOL isSensor, LONG nodeTypeID) {
    // The caller owns the returned node. The constructor takes the description before the product
    // name, unlike this method's own parameters; all are strings, so the compiler would not notice
    // a swap.
    auto* node = new CXmlNodeConfig(nodeID, description, productName, productNumber, serialNumber, 0, isSensor, 0,
                                    nodeTypeID);
    auto* factory = new CXmlConfigCategory(CONFIG_CATEGORY_FACTORY, "Factory Maintenance");
    node->AddChild(factory);
    auto* mandatory = new CXmlPropertyCategory(0, "Mandatory", FALSE);
    factory->AddChild(mandatory);
    // Write level -1 keeps clients from changing this through SetPropertyValue. AddProperty stores
    // the initial text directly on the property, so that check does not stand in its way here.
    AddProperty(mandatory, new CXmlProperty(0, "Product Name", "VT_BSTR", 1, -1), productName);
    AddProperty(mandatory, new CXmlProperty(1, "Product Number", "VT_BSTR", 1, -1), productNumber);

    auto* user = new CXmlConfigCategory(CONFIG_CATEGORY_USER, "User Maintenance");
    node->AddChild(user);
    auto* userMandatory = new CXmlPropertyCategory(0, "Mandatory", FALSE);
    user->AddChild(userMandatory);
    // Category, property category and property ID must stay as they are: RefreshDynamicAttributes
    // recognises the description by them.
    AddProperty(userMandatory, new CXmlProperty(0, "Node Description", "VT_BSTR", 1, 3), description);

    // This category and the next start without property categories; AddPropertyCategory and
    // AddPropertyRows can fill them.
    node->AddChild(new CXmlConfigCategory(CONFIG_CATEGORY_SYSTEM, "System Configuration"));
    node->AddChild(new CXmlConfigCategory(CONFIG_CATEGORY_DEPLOYMENT, "Deployment Settings"));
    return node;
}

// Takes over the property in every case: it is either attached to the category or deleted. After a
// null result the caller must not use or delete its pointer.
CXmlProperty* CConfigServiceBase::AddProperty(CXmlPropertyCategory* pCategory, CXmlProperty* pProperty,
                                              const CString& defaultValue) {
    if (pProperty == nullptr) return nullptr;
    if (pCategory == nullptr || pCategory->AddChild(pProperty) < 0) {
        delete pProperty;  // not attached: nobody else owns it
        return nullptr;
    }
    pProperty->SetInstanceValue(0, defaultValue, FALSE);
    return pProperty;
}

CXmlPropertyCategory* CConfigServiceBase::AddPropertyCategory(CXmlConfigCategory* pConfigCategory,
                                                              const CString& descr, BOOL multiInstance) {
    if (pConfigCategory == nullptr) return nullptr;
    // The child count serves as the next ID, which fits while the existing IDs run from 0 without
    // gaps. Under "User Maintenance", where "Mandatory" already has 0, the first added category
    // gets 1.
    auto* category = new CXmlPropertyCategory(pConfigCategory->GetChildCount(), descr, multiInstance);
    if (pConfigCategory->AddChild(category) < 0) {
        delete category;
        return nullptr;
    }
    return category;
}

// The constructor arguments go by position, with fixed values where the row has no field. The new
// property belongs to the caller until it is attached.
CXmlProperty* CConfigServiceBase::MakeProperty(LONG id, const CConfigPropertyRow& row) {
    return new CXmlProperty(id, row.descr, row.type, row.readLevel, row.writeLevel, row.enumText, row.unit, row.format,
                            row.min, row.max, FALSE, CString(), row.enableDependencyID, FALSE, row.sensorLookup,
                            row.parameterLookupSensorRef, row.lookupUnits, CString());
}

// Appends the rows whose conditions are met, numbering them onward from the properties already
// there. The IDs address the properties for clients, so the order of the rows in a table matters.
void CConfigServiceBase::AddPropertyRows(CXmlPropertyCategory* pCategory, const CConfigPropertyRow* rows,
                                         size_t count, unsigned active) {
    if (pCategory == nullptr) return;
    // Relies on the IDs so far being 0 to count minus 1. A category in which an earlier call left
    // a reserved gap no longer meets this.
    LONG id = pCategory->GetChildCount();
    for (size_t i = 0; i < count; ++i) {
        const CConfigPropertyRow& row = rows[i];
        // Every bit of the row's condition must be active. Condition 0 always passes; condition 3
        // with active 1 gives 1, not 3, and the row is skipped, while active 7 gives 3 and it is
        // added.
        if ((row.condition & active) != row.condition) {
            // A skipped row can reserve its ID so that later ones do not move. With three rows in
            // an empty category and the middle one skipped, the others get 0 and 2 if it keeps its
            // ID, otherwise 0 and 1.
            if (row.keepsID) ++id;
            continue;
        }
        CXmlProperty* property = MakeProperty(id++, row);
        // Null means no default, so no value is set here; an empty text is a default and is
        // stored. AddProperty deletes a property it cannot attach, and the other branch must do so
        // itself.
        if (row.defaultValue != nullptr)
            AddProperty(pCategory, property, row.defaultValue);
        else if (pCategory->AddChild(property) < 0)
            delete property;
    }
}
