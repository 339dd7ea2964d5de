// The test component library of fakemanagers.h.
#include "clients/tests/fakemanagers.h"

#include <vector>

#include "common/VarClass.h"
#include "interfaces/IConfigManager.h"
#include "interfaces/ILayoutManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"

namespace {

// Two scripted COM objects stand in for the real managers and share g_script, the single set of
// answers and the single record of the library. Each interface method first calls Record, which
// wipes the previous call's record, then notes its [in] arguments, fills its [out] parameters
// through PutVariant or PutText, and ends in Answer for the result code and HRESULT. A test sets
// the answers before a call and reads the record after it, through the pointer that
// KelpFakeManagersScript returns. ObjectMap lists both classes for the component runtime.
FakeManagersScript g_script;

// Notes a call and its [in] arguments.
void Record(const char* method) {
    // Since the lists are cleared here, a method has to call Record before it pushes an argument,
    // or the argument is lost. calls keeps adding up, and hr, code and the out* answers stay as
    // the test set them.
    g_script.calls++;
    g_script.method = method;
    g_script.texts.clear();
    g_script.longs.clear();
    g_script.variantPresent = false;
    g_script.inBytes.clear();
}

// The VARIANT is marked as given before its bytes are tried, so one without a byte array shows as
// variantPresent with empty inBytes, while a null pointer leaves variantPresent false.
void RecordVariant(const VARIANT* v) {
    if (v == nullptr) return;
    g_script.variantPresent = true;
    const BYTE* data = nullptr;
    size_t size = 0;
    // The shallow copy gives a non-const VARIANT to lock. It shares its data with the caller's
    // VARIANT, so clearing it here would release data that the caller still owns.
    VARIANT copy = *v;
    if (varclass_detail::LockVariantBytes(&copy, &data, &size)) {
        g_script.inBytes.assign(data, data + size);
        varclass_detail::UnlockVariantBytes(&copy);
    }
}

// The two results are independent, so a test can pair S_OK with a non-zero code, or a failing
// HRESULT with code 0.
HRESULT Answer(LONG* plReturCode) {
    if (plReturCode != nullptr) *plReturCode = g_script.code;
    return g_script.hr;
}

void PutVariant(VARIANT* v) {
    if (v == nullptr) return;
    // VariantInit overwrites without releasing, so the caller must not pass a VARIANT that still
    // owns data.
    VariantInit(v);
    if (!g_script.outBytes.empty()) {
        varclass_detail::BytesToVariant(g_script.outBytes.data(), g_script.outBytes.size(), v);
    }
}

// With one text in outTexts, index 0 gets a new BSTR, which the caller has to free, and index 1
// gets NULL.
void PutText(BSTR* b, size_t index) {
    if (b == nullptr) return;
    *b = index < g_script.outTexts.size() ? CStringToBSTR(g_script.outTexts[index]) : nullptr;
}

class CFakeConfigManager : public platform::IDispatchImpl<IConfigManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CFakeConfigManager)
    KELP_INTERFACE_ENTRY(IConfigManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IConfigManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* r) override {
        Record("Init");
        return Answer(r);
    }
    // The VARIANT comes by value, so RecordVariant gets a non-null address and variantPresent ends
    // up true. id is answered from outTexts[0] and time from outTexts[1].
    HRESULT SetConfigObject(VARIANT v, BSTR* id, BSTR* time, LONG* r) override {
        Record("SetConfigObject");
        RecordVariant(&v);
        PutText(id, 0);
        PutText(time, 1);
        return Answer(r);
    }
    HRESULT GetConfigObject(VARIANT* v, LONG* r) override {
        Record("GetConfigObject");
        PutVariant(v);
        return Answer(r);
    }
    HRESULT ExportConfig(BSTR name, LONG level, LONG* r) override {
        Record("ExportConfig");
        g_script.texts.push_back(BSTRToCString(name));
        g_script.longs.push_back(level);
        return Answer(r);
    }
    HRESULT GetNodeConfigObject(BSTR node, VARIANT* v, LONG* r) override {
        Record("GetNodeConfigObject");
        g_script.texts.push_back(BSTRToCString(node));
        PutVariant(v);
        return Answer(r);
    }
    HRESULT FlashConfig(LONG* r) override {
        Record("FlashConfig");
        return Answer(r);
    }
    HRESULT FlashNodeConfig(BSTR node, LONG* r) override {
        Record("FlashNodeConfig");
        g_script.texts.push_back(BSTRToCString(node));
        return Answer(r);
    }
    HRESULT GetConfigID(BSTR* id, LONG* r) override {
        Record("GetConfigID");
        PutText(id, 0);
        return Answer(r);
    }
    HRESULT GetPlatformDescription(BSTR* text, LONG* r) override {
        Record("GetPlatformDescription");
        PutText(text, 0);
        return Answer(r);
    }
    HRESULT IsSensor(BSTR node, VARIANT_BOOL* vb, LONG* r) override {
        Record("IsSensor");
        g_script.texts.push_back(BSTRToCString(node));
        if (vb != nullptr) *vb = g_script.outBool;
        return Answer(r);
    }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override {
        Record("GetComponentStatus");
        PutVariant(v);
        return Answer(r);
    }
    HRESULT RecoverFromSleep(LONG* r) override {
        Record("RecoverFromSleep");
        return Answer(r);
    }
    HRESULT RegisterConfigChangedListener(BSTR name, LONG* r) override {
        Record("RegisterConfigChangedListener");
        g_script.texts.push_back(BSTRToCString(name));
        return Answer(r);
    }
    HRESULT RegisterNodeChangedListener(BSTR node, BSTR name, LONG* r) override {
        Record("RegisterNodeChangedListener");
        g_script.texts.push_back(BSTRToCString(node));
        g_script.texts.push_back(BSTRToCString(name));
        return Answer(r);
    }
};

// Shares g_script with CFakeConfigManager, so calls counts across both classes. Init and
// RecoverFromSleep exist in both, and the record does not tell which object was called.
class CFakeLayoutManager : public platform::IDispatchImpl<ILayoutManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CFakeLayoutManager)
    KELP_INTERFACE_ENTRY(ILayoutManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ILayoutManager)
    KELP_END_INTERFACE_MAP()

#define KELP_FAKE_VARIANT_GETTER(Name)          \
    HRESULT Name(VARIANT* v, LONG* r) override { \
        Record(#Name);                           \
        PutVariant(v);                           \
        return Answer(r);                        \
    }
    KELP_FAKE_VARIANT_GETTER(GetLayoutObject)
    KELP_FAKE_VARIANT_GETTER(GetHardwareLayout)
    KELP_FAKE_VARIANT_GETTER(GetInstrumentLayout)
    KELP_FAKE_VARIANT_GETTER(GetLanSettings)
    KELP_FAKE_VARIANT_GETTER(GetComPortsLayout)
    KELP_FAKE_VARIANT_GETTER(GetAvailableComPorts)
    KELP_FAKE_VARIANT_GETTER(GetSerialLayout)
    KELP_FAKE_VARIANT_GETTER(GetQD40KM73Layout)
    KELP_FAKE_VARIANT_GETTER(GetAnalogLayout)
    KELP_FAKE_VARIANT_GETTER(GetDigitalLayout)
    KELP_FAKE_VARIANT_GETTER(GetVirtualSensors)
    KELP_FAKE_VARIANT_GETTER(GetComponentStatus)
    KELP_FAKE_VARIANT_GETTER(GetCommunicationLayout)
#undef KELP_FAKE_VARIANT_GETTER

    HRESULT Init(LONG* r) override {
        Record("Init");
        return Answer(r);
    }
    // Here the VARIANT comes by pointer, so a null passed by a wrapper can be seen: variantPresent
    // stays false.
    HRESULT SetLayoutObject(VARIANT* v, LONG* r) override {
        Record("SetLayoutObject");
        RecordVariant(v);
        return Answer(r);
    }
    HRESULT GetInstrumentIdentification(BSTR* product, BSTR* serial, BSTR* name, LONG* r) override {
        Record("GetInstrumentIdentification");
        PutText(product, 0);
        PutText(serial, 1);
        PutText(name, 2);
        return Answer(r);
    }
    HRESULT GetInstrumentPartLayout(BSTR descr, VARIANT* v, LONG* r) override {
        Record("GetInstrumentPartLayout");
        g_script.texts.push_back(BSTRToCString(descr));
        PutVariant(v);
        return Answer(r);
    }
    HRESULT RecoverFromSleep(LONG* r) override {
        Record("RecoverFromSleep");
        return Answer(r);
    }
    HRESULT ExportLayout(BSTR name, LONG* r) override {
        Record("ExportLayout");
        g_script.texts.push_back(BSTRToCString(name));
        return Answer(r);
    }
    HRESULT IsGPSInstalled(VARIANT_BOOL* vb, LONG* r) override {
        Record("IsGPSInstalled");
        if (vb != nullptr) *vb = g_script.outBool;
        return Answer(r);
    }
    HRESULT GetSelGpsSensor(LONG index, BSTR* id, BSTR* name, LONG* r) override {
        Record("GetSelGpsSensor");
        g_script.longs.push_back(index);
        PutText(id, 0);
        PutText(name, 1);
        return Answer(r);
    }
};

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    // Built on the first call and kept from then on, so the returned reference stays valid while
    // the library is loaded.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CFakeConfigManager>({.clsid = CLSID_ConfigManager,
                                                   .classText = "ConfigManager Class",
                                                   .progId = kProgIdConfigManager}),
        platform::ObjectEntry<CFakeLayoutManager>({.clsid = CLSID_LayoutManager,
                                                   .classText = "LayoutManager Class",
                                                   .progId = kProgIdLayoutManager}),
    };
    return map;
}

}  // namespace

// extern "C" keeps the name unmangled and the visibility attribute exports it, so dlsym can find
// it by name. The pointer refers to a static object, which the caller must not delete.
extern "C" __attribute__((visibility("default"))) FakeManagersScript* KelpFakeManagersScript() { return &g_script; }

KELP_COMPONENT_LIBRARY(ObjectMap)
