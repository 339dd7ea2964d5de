// A fake time-manager component for the host program tests: it keeps one pending time adjustment,
// as the real component does, and its status answer is the id of the process it runs in (so a
// test can tell which host serves it).
#include <unistd.h>

#include <mutex>
#include <vector>

#include "hosts/tests/HostTestSupport.h"
#include "interfaces/ITimeManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "common/ComponentCall.h"

namespace {

// Serves time-adjustment requests from memory and leaves the system clock alone. A request stores
// its amount under a lock, a query reads it back without consuming it, and commit and cancel both
// clear it. The amount outlives the client's reference only as long as this object itself lives,
// since nothing is written to disk.
class CFakeTimeManager : public platform::IDispatchImpl<ITimeManager>,
                         public ISupportErrorInfo,
                         public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CFakeTimeManager)
    KELP_INTERFACE_ENTRY(ITimeManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ITimeManager)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_ITimeManager ? S_OK : S_FALSE; }

    HRESULT Init(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override {
        if (pvComponentStatus != nullptr) {
            // Clearing reads the old type tag and releases what it holds, so the caller must pass
            // an initialised VARIANT.
            VariantClear(pvComponentStatus);
            pvComponentStatus->vt = VT_I4;
            pvComponentStatus->lVal = static_cast<LONG>(::getpid());
        }
        return ReturnCode(plReturCode, 0);
    }
    HRESULT RecoverFromSleep(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT RequestTimeAdjustment(LONGLONG i64MilliSeconds, VARIANT_BOOL* pvbRequestAccepted,
                                  LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // A new request replaces a pending one: after 500 and then 1500, a query gives 1500.
        m_pending = true;
        m_milliSeconds = i64MilliSeconds;
        if (pvbRequestAccepted != nullptr) *pvbRequestAccepted = VARIANT_TRUE;
        return ReturnCode(plReturCode, 0);
    }
    HRESULT GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (pi64MilliSeconds != nullptr) *pi64MilliSeconds = m_pending ? m_milliSeconds : 0;
        // The code separates a pending adjustment of 0 milliseconds (0) from none pending (-1);
        // the amount is 0 in both cases.
        return ReturnCode(plReturCode, m_pending ? 0 : -1);
    }
    // Takes no lock here, because CancelTimeAdjustment locks m_lock and a std::mutex must not be
    // locked twice by one thread.
    HRESULT CommitTimeAdjustment(LONG* plReturCode) override { return CancelTimeAdjustment(plReturCode); }
    HRESULT CancelTimeAdjustment(LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = false;
        m_milliSeconds = 0;
        return ReturnCode(plReturCode, 0);
    }

private:
        // Guards m_pending and m_milliSeconds, so that a query sees both from the same request.
        std::mutex m_lock;
    bool m_pending = false;
    LONGLONG m_milliSeconds = 0;
};

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    // Built on the first call and kept, so the returned reference stays valid after the function
    // returns.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CFakeTimeManager>({.clsid = CLSID_FakeTimeManager,
                                                 .classText = "TimeManager Class",
                                                 .progId = kTimeManagerInprocProgId}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
