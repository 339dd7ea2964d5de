// A configuration manager stand-in for the communication server's tests: it serves packed nodes by
// ID (GetNodeConfigObject), a configuration ID and a platform description; every other call fails.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/VarClass.h"
#include "interfaces/IConfigManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlConfig.h"

namespace config_standin {

// Tests fill the public members directly and hand the object out as an IConfigManager. They can
// change a node between two loads, since each call looks it up afresh.
class CConfigManagerStandIn : public platform::IDispatchImpl<IConfigManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CConfigManagerStandIn)
    KELP_INTERFACE_ENTRY(IConfigManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IConfigManager)
    KELP_END_INTERFACE_MAP()

    std::map<CString, std::vector<BYTE>> nodes;  // the packed node of each ID
    // Reaches the caller through the code argument, while the HRESULT stays S_OK.
    LONG missingCode = -210;                     // the answer for an ID without a node
    int calls = 0;                               // GetNodeConfigObject calls
    CString configID = "CFG-7";
    CString platformDescription = "Test platform";

// The body of every call that is not served: it returns E_NOTIMPL and leaves the output arguments
// untouched. It is undefined again right after its last use.
#define CONFIG_STANDIN_FAIL(...) { return E_NOTIMPL; }
    HRESULT Init(LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT SetConfigObject(VARIANT, BSTR*, BSTR*, LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT GetConfigObject(VARIANT*, LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT ExportConfig(BSTR, LONG, LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT FlashConfig(LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT FlashNodeConfig(BSTR, LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT IsSensor(BSTR, VARIANT_BOOL*, LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT GetComponentStatus(VARIANT*, LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT RecoverFromSleep(LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT RegisterConfigChangedListener(BSTR, LONG*) override CONFIG_STANDIN_FAIL()
    HRESULT RegisterNodeChangedListener(BSTR, BSTR, LONG*) override CONFIG_STANDIN_FAIL()
#undef CONFIG_STANDIN_FAIL
    HRESULT GetConfigID(BSTR* id, LONG* code) override {
        *id = CStringToBSTR(configID);
        *code = 0;
        // By the COM rules the caller now owns the string and has to free it.
        return S_OK;
    }
    HRESULT GetPlatformDescription(BSTR* text, LONG* code) override {
        *text = CStringToBSTR(platformDescription);
        *code = 0;
        return S_OK;
    }
    HRESULT GetNodeConfigObject(BSTR id, VARIANT* v, LONG* code) override {
        // Failed lookups count as well, so a test can tell that the manager was asked even when no
        // node came back.
        ++calls;
        // Makes the output a valid empty variant, also for the answer without a node. It does not
        // free earlier contents.
        VariantInit(v);
        auto it = nodes.find(BSTRToCString(id));
        // An entry with no bytes is treated like a missing one, which covers the empty result of
        // PackNode.
        if (it == nodes.end() || it->second.empty()) {
            *code = missingCode;
            return S_OK;
        }
        varclass_detail::BytesToVariant(it->second.data(), it->second.size(), v);
        *code = 0;
        return S_OK;
    }
};

// A node in its packed (VARClass) form; empty when it cannot be packed.
inline std::vector<BYTE> PackNode(CXmlNodeConfig* node) {
    std::vector<BYTE> packed;
    if (node == nullptr) return packed;
    VARIANT v;
    VariantInit(&v);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void.
    EXPECT_TRUE(StoreVARClass(node, &v));
    const BYTE* data = nullptr;
    size_t size = 0;
    // The pointer leads into the variant's own bytes, so they are copied before the unlock and
    // before VariantClear frees them.
    if (varclass_detail::LockVariantBytes(&v, &data, &size)) {
        packed.assign(data, data + size);
        varclass_detail::UnlockVariantBytes(&v);
    }
    VariantClear(&v);
    return packed;
}

}  // namespace config_standin
