// Stand-ins for three components of the start-up tests, registered under the in-process ProgIDs
// of the layout manager, the configuration manager and the group recorder, and served by their
// real host programs (rigmapd, setupkeeperd, cyclerund). They run in the host processes, so they
// talk to the test through the device settings:
// - the layout manager refuses its Init with -9 and names the instrument "KLP4100" "1001";
// - the configuration manager answers the node "KLP4100-1001" with "Disable User Interface" set to
//   the setting "TestDisableUserInterface" ("false" when unset);
// - the group recorder stores the start reason of RecoverFromPowerUp in "TestRecoveredWith".
// Every other operation answers -3 (not implemented).
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "interfaces/IConfigManager.h"
#include "interfaces/IGroupRecorder.h"
#include "interfaces/ILayoutManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "platform/device/settings.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

// Goes out through the LONG result parameter of the stubbed operations, never through the HRESULT.
constexpr LONG kNotImplemented = -3;

// Keeps the two result channels apart: the component's own code goes into *r, while the HRESULT is
// S_OK whatever the code. A refusal such as -9 is therefore still a successful COM call, and a
// caller sees it only by reading r. With a null r the code is dropped and the call still succeeds.
HRESULT Answer(LONG* r, LONG code) {
    if (r != nullptr) *r = code;
    return S_OK;
}

// For operations whose only parameter is the result. The override keyword makes the build fail if
// the interface has no virtual method with this name and signature.
#define GSTART_FAKE_PLAIN(Name) \
    HRESULT Name(LONG* r) override { return Answer(r, kNotImplemented); }
// The VARIANT parameter is left unnamed because it is not touched: the caller's VARIANT keeps
// whatever it held before the call, so its content means nothing when the code is -3.
#define GSTART_FAKE_OUT_VARIANT(Name) \
    HRESULT Name(VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }

// Holds no state, so the refused Init has no effect on the other methods: the identification is
// answered with 0 whether or not Init was called. Product and serial joined by a dash give
// "KLP4100-1001", the one node CStartupFakeConfigManager knows, so the two classes must be changed
// together.
class CStartupFakeLayoutManager : public platform::IDispatchImpl<ILayoutManager>, public platform::ComObjectRootBase {
public:
    // A request for IDispatch is served through ILayoutManager, which derives from it.
    KELP_BEGIN_INTERFACE_MAP(CStartupFakeLayoutManager)
    KELP_INTERFACE_ENTRY(ILayoutManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ILayoutManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* r) override { return Answer(r, -9); }
    // Each output is optional and filled independently, so a caller may pass null for the ones it
    // does not want. By COM convention the returned strings belong to the caller, who frees them.
    HRESULT GetInstrumentIdentification(BSTR* product, BSTR* serial, BSTR* name, LONG* r) override {
        if (product != nullptr) *product = CStringToBSTR("KLP4100");
        if (serial != nullptr) *serial = CStringToBSTR("1001");
        if (name != nullptr) *name = CStringToBSTR("Kelp");
        return Answer(r, 0);
    }
    GSTART_FAKE_OUT_VARIANT(GetLayoutObject)
    GSTART_FAKE_OUT_VARIANT(GetHardwareLayout)
    GSTART_FAKE_OUT_VARIANT(GetInstrumentLayout)
    GSTART_FAKE_OUT_VARIANT(GetLanSettings)
    GSTART_FAKE_OUT_VARIANT(GetComPortsLayout)
    GSTART_FAKE_OUT_VARIANT(GetAvailableComPorts)
    GSTART_FAKE_OUT_VARIANT(GetSerialLayout)
    GSTART_FAKE_OUT_VARIANT(GetQD40KM73Layout)
    GSTART_FAKE_OUT_VARIANT(GetAnalogLayout)
    GSTART_FAKE_OUT_VARIANT(GetDigitalLayout)
    GSTART_FAKE_OUT_VARIANT(GetVirtualSensors)
    GSTART_FAKE_OUT_VARIANT(GetComponentStatus)
    GSTART_FAKE_OUT_VARIANT(GetCommunicationLayout)
    GSTART_FAKE_PLAIN(RecoverFromSleep)
    HRESULT SetLayoutObject(VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetInstrumentPartLayout(BSTR, VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT ExportLayout(BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
    // The flag is not written, so a caller must not read the -3 answer as "no GPS".
    HRESULT IsGPSInstalled(VARIANT_BOOL*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetSelGpsSensor(LONG, BSTR*, BSTR*, LONG* r) override { return Answer(r, kNotImplemented); }
};

// Builds its answer afresh in each call and keeps nothing between calls; the device setting is the
// only input that varies.
class CStartupFakeConfigManager : public platform::IDispatchImpl<IConfigManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CStartupFakeConfigManager)
    KELP_INTERFACE_ENTRY(IConfigManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IConfigManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* r) override { return Answer(r, 0); }
    // Builds a small configuration document around the setting, parses it with the XML classes and
    // hands the resulting node object back in the VARIANT. The codes tell the outcomes apart: -1
    // for another node or a null v, -6 when the document gives no node or the node cannot be
    // stored, 0 on success.
    HRESULT GetNodeConfigObject(BSTR node, VARIANT* v, LONG* r) override {
        // Returns before VariantInit, so on -1 the caller's VARIANT is unchanged.
        if (BSTRToCString(node) != "KLP4100-1001" || v == nullptr) return Answer(r, -1);
        // Read at every call, so a changed setting shows in the next answer.
        const std::string disabled = platform::DeviceSetting("TestDisableUserInterface", "false");
        // The setting becomes the text of property 0 in property category 4 of configuration
        // category 1: with "true" the element ends in >true</Property>. The adjacent literals
        // merge first, and the CString operand then makes + a string concatenation.
        const CString text =
            "<Config ID=\"C\"><NodeConfig ID=\"KLP4100-1001\" Descr=\"Logger\">"
            "<ConfigCategory ID=\"0\" Descr=\"Factory Maintenance\" />"
            "<ConfigCategory ID=\"1\" Descr=\"User Maintenance\">"
            "<PropertyCategory ID=\"0\" Descr=\"Other\" />"
            "<PropertyCategory ID=\"4\" Descr=\"Display User Interface\">"
            "<Property ID=\"0\" Descr=\"Disable User Interface\" Type=\"VT_BOOL\" Access=\"R1W2\">" +
            CString(disabled) +
            "</Property></PropertyCategory></ConfigCategory></NodeConfig></Config>";
        CXmlConfig config;
        CXmlSaxHandler parser;
        // The node is looked up only after a successful parse; a failed one gives null and ends in
        // -6 below.
        CXmlNodeConfig* nodeConfig = parser.Parse(&config, text) ? config.GetNodeConfig("KLP4100-1001") : nullptr;
        // VariantInit marks the VARIANT empty without releasing earlier content, so the caller
        // must pass one that owns nothing.
        VariantInit(v);
        // The null test comes first, so StoreVARClass never gets a null node.
        if (nodeConfig == nullptr || !StoreVARClass(nodeConfig, v)) return Answer(r, -6);
        return Answer(r, 0);
    }
    HRESULT SetConfigObject(VARIANT, BSTR*, BSTR*, LONG* r) override { return Answer(r, kNotImplemented); }
    GSTART_FAKE_OUT_VARIANT(GetConfigObject)
    HRESULT ExportConfig(BSTR, LONG, LONG* r) override { return Answer(r, kNotImplemented); }
    GSTART_FAKE_PLAIN(FlashConfig)
    HRESULT FlashNodeConfig(BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetConfigID(BSTR*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetPlatformDescription(BSTR*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT IsSensor(BSTR, VARIANT_BOOL*, LONG* r) override { return Answer(r, kNotImplemented); }
    GSTART_FAKE_OUT_VARIANT(GetComponentStatus)
    GSTART_FAKE_PLAIN(RecoverFromSleep)
    HRESULT RegisterConfigChangedListener(BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
    // No listener is kept, so this class never notifies anyone of a change.
    HRESULT RegisterNodeChangedListener(BSTR, BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
};

class CStartupFakeGroupRecorder : public platform::IDispatchImpl<IGroupRecorder>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CStartupFakeGroupRecorder)
    KELP_INTERFACE_ENTRY(IGroupRecorder)
    KELP_INTERFACE_ENTRY2(IDispatch, IGroupRecorder)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* r) override { return Answer(r, 0); }
    // Stores the reason as decimal text, so 2 becomes "2"; a later call overwrites it. The write
    // comes before the answer, so the test can look at the setting once the call has returned.
    HRESULT RecoverFromPowerUp(LONG lPowerUpReason, LONG* r) override {
        platform::SetDeviceSetting("TestRecoveredWith", std::to_string(lPowerUpReason));
        return Answer(r, 0);
    }
    HRESULT StartGroup(LONG, FLOAT, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT StopGroup(LONG, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT StartAll(FLOAT, FLOAT, FLOAT, LONG* r) override { return Answer(r, kNotImplemented); }
    GSTART_FAKE_PLAIN(StopAll)
    GSTART_FAKE_OUT_VARIANT(GetStatus)
    GSTART_FAKE_PLAIN(ReloadConfig)
    GSTART_FAKE_OUT_VARIANT(GetComponentStatus)
    GSTART_FAKE_PLAIN(RecoverFromSleep)
    HRESULT RegisterRecorderChangedListener(BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT PrepareForTimeAdjustment(LONGLONG, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT TimeAdjustmentCommmitted(LONGLONG, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT StartGroupEx(LONG, VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT StartAllEx(VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
};

// The table is built on the first call and lives until the process ends, so the returned reference
// stays valid. Each entry ties a class to its own CLSID and to the ProgID by which clients find
// it.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CStartupFakeLayoutManager>(
            {.clsid = platform::GuidLiteral("{3C7B0E4A-5D21-4F0B-9A8E-61C2D4B7E901}"),
             .classText = "Start-up Fake LayoutManager Class",
             .progId = "rigmap.LayoutManager"}),
        platform::ObjectEntry<CStartupFakeConfigManager>(
            {.clsid = platform::GuidLiteral("{9A4E2C18-7B3D-4E6F-8C11-2F5A9D0B3E72}"),
             .classText = "Start-up Fake ConfigManager Class",
             .progId = "setupkeeper.ConfigManager"}),
        platform::ObjectEntry<CStartupFakeGroupRecorder>(
            {.clsid = platform::GuidLiteral("{E1B7D3A5-2C4F-4A8B-B6D9-7F0E5C3A1B24}"),
             .classText = "Start-up Fake GroupRecorder Class",
             .progId = "cyclerun.GroupRecorder"}),
    };
    return map;
}

}  // namespace

// Takes the function rather than the table. It stands outside the unnamed namespace but in the
// same source file, where ObjectMap is still visible.
KELP_COMPONENT_LIBRARY(ObjectMap)
