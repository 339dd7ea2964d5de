// The test component library of fakeconfigservices.h.
#include "components/config/tests/fakeconfigservices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/VarClass.h"
#include "interfaces/IConfigService.h"
#include "platform/runtime/comserver.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"
#include "common/ComponentCall.h"

namespace {

// The script, the call record and the documents are named by device paths, but std::ifstream and
// ::open need host paths, so every path passes through here before they use it.
std::string HostPath(const char* devicePath) { return platform::DevicePathToHost(devicePath); }

std::string DocumentPath(const char* service) {
    return std::string(kFakeConfigServicesFolder) + "\\" + service + ".xml";
}

// The rules of the script that concern one service, each as its words after the service name.
std::vector<std::vector<std::string>> Rules(const char* service) {
    // The script is read afresh on each call, so a rule written while a service is alive applies
    // from its next lookup. A missing script gives no rules.
    std::vector<std::vector<std::string>> rules;
    std::ifstream in(HostPath(kFakeConfigServicesScript));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        // Skips blank lines and lines whose first word is not exactly the service name.
        if (!(words >> first) || first != service) continue;
        std::vector<std::string> rule;
        std::string word;
        while (words >> word) rule.push_back(word);
        // A line holding only the service name is dropped, so every returned rule has at least one
        // word and callers may read rule[0] unchecked.
        if (!rule.empty()) rules.push_back(rule);
    }
    return rules;
}

// The code a rule "<method> <keys...> <code> [extra]" gives for these keys; false when none.
bool RuleCode(const char* service, const char* method, const std::vector<std::string>& keys, LONG* code,
              std::string* extra = nullptr) {
    // The first fitting rule in script order wins. When none fits, *code and *extra keep what the
    // caller put there.
    for (const auto& rule : Rules(service)) {
        // The method, the keys and the code must all be present. With the one key "7", "UnlockNode
        // 7 -5" has the three words needed, while "UnlockNode 7" is passed over.
        if (rule[0] != method || rule.size() < keys.size() + 2) continue;
        bool match = true;
        for (size_t i = 0; i < keys.size(); ++i) match = match && rule[1 + i] == keys[i];
        // Only a rule whose keys all match gets as far as std::stol, which throws when the word in
        // the code's place is not a number.
        if (!match) continue;
        *code = static_cast<LONG>(std::stol(rule[1 + keys.size()]));
        // The extra word follows the code: for one key, "GetNodeConfigObject 7 -5 noobject" has
        // four words and the extra is rule[3]. Without that word *extra is emptied.
        if (extra != nullptr) *extra = rule.size() > keys.size() + 2 ? rule[2 + keys.size()] : std::string();
        return true;
    }
    return false;
}

// Appends one line to the call record with a single write, so lines of several processes never mix.
void RecordCall(const std::string& line) {
    const std::string text = line + "\n";
    // O_APPEND makes the system place each write at the current end of the file, even with several
    // processes writing. O_CREAT lets the first call start the record.
    int fd = ::open(HostPath(kFakeConfigServicesCalls).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    // A record that cannot be opened loses the line but does not change what the service answers.
    if (fd < 0) return;
    ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

// A value as the call record shows it.
std::string ValueText(const VARIANT& v) {
    char text[64];
    // Types without a case of their own still leave a trace in the record, as their type number: a
    // VT_DATE value is written as "vt=7".
    switch (v.vt) {
    case VT_EMPTY:
        return "(empty)";
    case VT_I2:
        return std::to_string(v.iVal);
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_UI1:
        return std::to_string(v.bVal);
    case VT_R4:
        // %g keeps six significant digits, so 1234567 is recorded as 1.23457e+06. A test comparing
        // record lines has to expect the rounded text.
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(v.fltVal));
        return text;
    case VT_R8:
        std::snprintf(text, sizeof(text), "%g", v.dblVal);
        return text;
    case VT_BOOL:
        // VARIANT_TRUE is -1, but every nonzero boolVal is recorded as "true".
        return v.boolVal ? "true" : "false";
    case VT_BSTR:
        return BSTRToCString(v.bstrVal).str();
    default:
        std::snprintf(text, sizeof(text), "vt=%d", static_cast<int>(v.vt));
        return text;
    }
}

// Maps the class template's index to a service name. The general template has no definition, so an
// index without a specialization does not compile.
template <int kIndex>
struct ServiceIdentity;
template <>
struct ServiceIdentity<0> {
    // The name is also the first word of the service's script rules and record lines and the base
    // name of its document, so changing it changes all three.
    static constexpr const char* name = "unitsetup";
};
template <>
struct ServiceIdentity<1> {
    static constexpr const char* name = "probesetup";
};
template <>
struct ServiceIdentity<2> {
    static constexpr const char* name = "bussetup";
};

// One fake service, made a distinct type per index. Init loads the nodes into m_doc, and the other
// methods find theirs by index through Node, which finds none before a successful load. Methods
// that call Enter first record the call, so refused calls show up too. GetServiceVersion,
// GetNodeConfigVersion, GetNodeConfigCheckSum, GetPropertyValue and UpdateToFlashedConfig neither
// record nor consult the script.
template <int kIndex>
class CFakeConfigService : public platform::IDispatchImpl<IConfigService>, public platform::ComObjectRootBase {
public:
    static constexpr const char* kName = ServiceIdentity<kIndex>::name;

    KELP_BEGIN_INTERFACE_MAP(CFakeConfigService)
    KELP_INTERFACE_ENTRY(IConfigService)
    KELP_INTERFACE_ENTRY2(IDispatch, IConfigService)
    KELP_END_INTERFACE_MAP()

    HRESULT FinalConstruct() {
        // Creation fails through the HRESULT returned here, so the rule is the two words "create
        // fail" and carries no code.
        for (const auto& rule : Rules(kName))
            if (rule.size() >= 2 && rule[0] == "create" && rule[1] == "fail") return E_FAIL;
        return S_OK;
    }

    HRESULT Init(LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        Enter("Init", "");
        LONG code = 0;
        // A scripted answer returns before m_doc is replaced, so nodes loaded by an earlier Init
        // stay in use.
        if (RuleCode(kName, "Init", {}, &code)) return ReturnCode(plReturCode, code);
        // Each Init starts from an empty document: changes not yet flashed are dropped, and a
        // missing file leaves a service with no nodes.
        m_doc = std::make_unique<CXmlConfig>();
        std::ifstream in(HostPath(DocumentPath(kName).c_str()), std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            CXmlSaxHandler handler;
            handler.Parse(m_doc.get(), CString(text.str()));
        }
        return ReturnCode(plReturCode, 0);
    }

    HRESULT GetNumberOfNodes(LONG* plNumberONodes, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        Enter("GetNumberOfNodes", "");
        if (plNumberONodes == nullptr) return ReturnCode(plReturCode, -2);
        LONG code = 0;
        if (RuleCode(kName, "GetNumberOfNodes", {}, &code)) return ReturnCode(plReturCode, code);
        *plNumberONodes = m_doc ? m_doc->GetChildCount() : 0;
        return ReturnCode(plReturCode, 0);
    }

    HRESULT GetServiceVersion(LONG, LONG* plServiceVersion, LONG* plReturCode) override {
        // Takes no lock because the answer is fixed and m_doc is not touched.
        if (plServiceVersion == nullptr) return ReturnCode(plReturCode, -2);
        *plServiceVersion = 1;
        return ReturnCode(plReturCode, 0);
    }

    HRESULT GetNodeConfigVersion(LONG lNodeIndex, LONG* plNodeConfigVersion, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (plNodeConfigVersion == nullptr) return ReturnCode(plReturCode, -2);
        CXmlNodeConfig* node = Node(lNodeIndex);
        if (node == nullptr) return ReturnCode(plReturCode, -210);
        *plNodeConfigVersion = node->GetConfigVer();
        return ReturnCode(plReturCode, 0);
    }

    HRESULT GetNodeConfigCheckSum(LONG lNodeIndex, LONG* plNodeConfigCheckSum, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (plNodeConfigCheckSum == nullptr) return ReturnCode(plReturCode, -2);
        // No checksum is ever delivered: a valid node answers -3, an unknown one -210, and
        // *plNodeConfigCheckSum stays as the caller left it.
        return ReturnCode(plReturCode, Node(lNodeIndex) == nullptr ? -210 : -3);
    }

    HRESULT GetNodeConfigObject(LONG lNodeIndex, VARIANT* pvNodeConfig, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        CXmlNodeConfig* node = Node(lNodeIndex);
        Enter("GetNodeConfigObject", NodeId(node));
        if (pvNodeConfig == nullptr) return ReturnCode(plReturCode, -2);
        if (node == nullptr) return ReturnCode(plReturCode, -210);
        LONG code = 0;
        std::string extra;
        // A rule here does not by itself suppress the node: "GetNodeConfigObject 7 5" delivers
        // node 7 together with code 5, while adding "noobject" returns 5 with the VARIANT
        // untouched.
        const bool ruled = RuleCode(kName, "GetNodeConfigObject", {NodeId(node)}, &code, &extra);
        if (ruled && extra == "noobject") return ReturnCode(plReturCode, code);
        // VariantInit marks the VARIANT empty without releasing earlier content, so the caller
        // must not pass one that still owns something.
        VariantInit(pvNodeConfig);
        // A node that cannot be stored answers -6, even when a rule supplied another code.
        if (!StoreVARClass(node, pvNodeConfig)) return ReturnCode(plReturCode, -6);
        return ReturnCode(plReturCode, ruled ? code : 0);
    }

    HRESULT GetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                             LONG lInstance, VARIANT* pvPropertyValue, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (pvPropertyValue == nullptr) return ReturnCode(plReturCode, -2);
        CXmlNodeConfig* node = Node(lNodeIndex);
        if (node == nullptr) return ReturnCode(plReturCode, -210);
        // The lookups run from node to property to instance, each with its own code (-210, -211,
        // -212), so the answer tells which step failed.
        CXmlProperty* property = node->GetPropertyByIDs(lConfigCategoryID, lPropertyCategoryID, lPropertyID);
        if (property == nullptr) return ReturnCode(plReturCode, -211);
        if (property->GetInstance(lInstance) == nullptr) return ReturnCode(plReturCode, -212);
        // Reached only once the instance is found; the earlier refusals leave the caller's VARIANT
        // as it was.
        VariantInit(pvPropertyValue);
        return ReturnCode(plReturCode, property->GetInstanceValue(lInstance, pvPropertyValue) ? 0 : -213);
    }

    HRESULT SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                             LONG lInstance, VARIANT vPropertyValue, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        CXmlNodeConfig* node = Node(lNodeIndex);
        // Recorded before the checks, so refused writes appear as well. Setting instance 0 of
        // property 3 in categories 1 and 2 of node 7 to the VT_I4 value 42 gives "unitsetup
        // SetPropertyValue 7 1 2 3 0 42".
        Enter("SetPropertyValue", NodeId(node) + " " + std::to_string(lConfigCategoryID) + " " +
                                      std::to_string(lPropertyCategoryID) + " " + std::to_string(lPropertyID) + " " +
                                      std::to_string(lInstance) + " " + ValueText(vPropertyValue));
        if (node == nullptr) return ReturnCode(plReturCode, -210);
        CXmlProperty* property = node->GetPropertyByIDs(lConfigCategoryID, lPropertyCategoryID, lPropertyID);
        if (property == nullptr) return ReturnCode(plReturCode, -211);
        if (property->GetInstance(lInstance) == nullptr) return ReturnCode(plReturCode, -212);
        // The type must match exactly and nothing is converted: a VT_I2 value for a VT_I4 property
        // is refused even though it would fit.
        if (vPropertyValue.vt != property->GetType()) return ReturnCode(plReturCode, -214);
        LONG code = 0;
        // Consulted after the checks, so a rule cannot hide -210, -211, -212 or -214. The instance
        // is not among the keys, so one rule covers every instance of the property.
        if (RuleCode(kName, "SetPropertyValue",
                     {NodeId(node), std::to_string(lConfigCategoryID), std::to_string(lPropertyCategoryID),
                      std::to_string(lPropertyID)},
                     &code))
            return ReturnCode(plReturCode, code);
        // Changes only the nodes in memory; FlashConfiguration has to write them out before the
        // next Init for the value to last.
        property->SetInstanceVariant(lInstance, &vPropertyValue, TRUE);
        return ReturnCode(plReturCode, 0);
    }

    HRESULT SetInstanceCount(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lInstanceCount,
                             LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        CXmlNodeConfig* node = Node(lNodeIndex);
        Enter("SetInstanceCount", NodeId(node) + " " + std::to_string(lConfigCategoryID) + " " +
                                      std::to_string(lPropertyCategoryID) + " " + std::to_string(lInstanceCount));
        if (node == nullptr) return ReturnCode(plReturCode, -210);
        // The cast gives null both when no child has this ID and when the child is of another
        // kind, so both cases answer -215. The property category below works the same way with
        // -216.
        auto* category = dynamic_cast<CXmlConfigCategory*>(node->GetChildByID(lConfigCategoryID));
        if (category == nullptr) return ReturnCode(plReturCode, -215);
        auto* propertyCategory = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByID(lPropertyCategoryID));
        if (propertyCategory == nullptr) return ReturnCode(plReturCode, -216);
        LONG code = 0;
        if (RuleCode(kName, "SetInstanceCount",
                     {NodeId(node), std::to_string(lConfigCategoryID), std::to_string(lPropertyCategoryID)}, &code))
            return ReturnCode(plReturCode, code);
        return ReturnCode(plReturCode, propertyCategory->SetInstanceCount(lInstanceCount, TRUE) ? 0 : -217);
    }

    HRESULT FlashConfiguration(LONG lNodeIndex, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        CXmlNodeConfig* node = Node(lNodeIndex);
        Enter("FlashConfiguration", NodeId(node));
        if (node == nullptr) return ReturnCode(plReturCode, -210);
        LONG code = 0;
        // A scripted answer returns before anything is written, so the stored document stays as it
        // was.
        if (RuleCode(kName, "FlashConfiguration", {NodeId(node)}, &code)) return ReturnCode(plReturCode, code);
        // The nodes as they are now become the document the next Init reads.
        m_doc->SetAccessLevel(15);
        CByteBuffer out(1024);
        // The index only selects the node to check and the rule to apply; the document is written
        // whole, with the changes made to every node.
        m_doc->Write(out, 0, 0);
        const std::string path = DocumentPath(kName);
        return ReturnCode(plReturCode, platform::WriteFileAtomically(path.c_str(), out.GetData(), out.GetLength()) ? 0 : -216);
    }

    HRESULT UpdateToFlashedConfig(LONG, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }

    HRESULT UnlockNode(LONG lNodeIndex, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        CXmlNodeConfig* node = Node(lNodeIndex);
        Enter("UnlockNode", NodeId(node));
        if (node == nullptr) return ReturnCode(plReturCode, -210);
        LONG code = 0;
        if (RuleCode(kName, "UnlockNode", {NodeId(node)}, &code)) return ReturnCode(plReturCode, code);
        // Unlocking leaves no state behind: no other method asks whether a node was unlocked
        // first.
        return ReturnCode(plReturCode, 0);
    }

private:
    // Call with m_lock held, and do not keep the pointer beyond it, since Init replaces m_doc.
    // Indexes count from 0, so three nodes accept 0 to 2; other values, or no document yet, give
    // null.
    CXmlNodeConfig* Node(LONG index) const {
        if (!m_doc || index < 0 || index >= m_doc->GetChildCount()) return nullptr;
        return m_doc->GetNodeConfigAt(index);
    }
    // "?" stands for a missing node, so callers can record the call before checking the pointer.
    static std::string NodeId(const CXmlNodeConfig* node) { return node ? node->GetNodeID().str() : "?"; }

    // Records the call, then holds it when a rule says so.
    void Enter(const char* method, const std::string& arguments) {
        RecordCall(std::string(kName) + " " + method + (arguments.empty() ? "" : " " + arguments));
        // Callers hold m_lock here, so while a rule holds one call, other calls on the same object
        // that need the lock wait too. Several fitting block rules are served one after another.
        for (const auto& rule : Rules(kName)) {
            if (rule.size() < 4 || rule[0] != "block" || rule[1] != method) continue;
            // CreateEvent opens an event of this name if it exists and creates it otherwise, so
            // fake and test share it whichever comes first. Both are auto-reset and start
            // unsignalled; a signal stays set until one wait consumes it.
            HANDLE entered = CreateEvent(nullptr, FALSE, FALSE, rule[2].c_str());
            HANDLE release = CreateEvent(nullptr, FALSE, FALSE, rule[3].c_str());
            // Signalled before the wait, so the test knows the call is inside the service before
            // it decides to release it.
            if (entered != nullptr) SetEvent(entered);
            // Held until the test lets it go; bounded so that a test that fails early never
            // leaves the host waiting for long.
            if (release != nullptr) WaitForSingleObject(release, 60000);
            if (entered != nullptr) CloseHandle(entered);
            if (release != nullptr) CloseHandle(release);
        }
    }

    // Guards m_doc and its nodes. It is not recursive, so the private helpers rely on the caller's
    // lock and must not take it themselves.
    std::mutex m_lock;
    // Null until an Init gets past its rule check, hence the null tests in Node and
    // GetNumberOfNodes.
    std::unique_ptr<CXmlConfig> m_doc;
};

// The index decides the service name, so each CLSID and ProgID must be paired with the index whose
// ServiceIdentity names the same service.
template <int kIndex>
platform::ObjectMapEntry Entry(const CLSID& clsid, const char* progId) {
    return platform::ObjectEntry<CFakeConfigService<kIndex>>(
        {.clsid = clsid, .classText = "ConfigService Class", .progId = progId});
}

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    // Built once, on the first call, and kept from then on, so the returned reference stays valid
    // for later callers.
    static const std::vector<platform::ObjectMapEntry> map = {
        Entry<0>(CLSID_UnitsetupConfigService, kProgIdUnitsetupConfigService),
        Entry<1>(CLSID_ProbesetupConfigService, kProgIdProbesetupConfigService),
        Entry<2>(CLSID_BussetupConfigService, kProgIdBussetupConfigService),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
