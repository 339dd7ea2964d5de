// The test component library (see fakecomponent.h).
#include "platform/runtime/tests/fakecomponent.h"

#include <atomic>
#include <vector>

#include "platform/runtime/comserver.h"

namespace {

// The one counter behind every object's serial. It is atomic because objects may be created on
// several threads at once, and two of them must not draw the same number.
std::atomic<LONG> g_serial{0};

class CFakeComponent : public platform::IDispatchImpl<IFakeComponent>,
                       public ISupportErrorInfo,
                       public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CFakeComponent)
    KELP_INTERFACE_ENTRY(IFakeComponent)
    KELP_INTERFACE_ENTRY2(IDispatch, IFakeComponent)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IFakeComponent ? S_OK : S_FALSE; }
    HRESULT GetSerial(LONG* plSerial) override {
        if (plSerial == nullptr) return E_POINTER;
        *plSerial = m_serial;
        return S_OK;
    }
    HRESULT SetValue(LONG lValue, LONG* plReturnCode) override {
        // The pointer is checked before the store, so a call that fails with E_POINTER leaves the
        // earlier value in place.
        if (plReturnCode == nullptr) return E_POINTER;
        m_value = lValue;
        *plReturnCode = 0;
        return S_OK;
    }
    HRESULT GetValue(LONG* plValue) override {
        if (plValue == nullptr) return E_POINTER;
        *plValue = m_value;
        return S_OK;
    }

private:
    // Drawn once during construction. The pre-increment turns the initial 0 into 1 for the first
    // object, and const lets GetSerial read it without a lock.
    const LONG m_serial = ++g_serial;
    // Atomic, so SetValue and GetValue may run on different threads without a lock.
    std::atomic<LONG> m_value{0};
};

// The table is built on the first call and lives on as a static, so the returned reference stays
// valid between calls.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CFakeComponent>({.clsid = CLSID_FakeComponent,
                                               .classText = "FakeComponent Class",
                                               .progId = kFakeComponentProgId}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
