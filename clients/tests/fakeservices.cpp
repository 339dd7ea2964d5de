// The scripted components of the client-wrapper tests (see fakeservices.h).
#include "clients/tests/fakeservices.h"

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/ICommunicationServer.h"
#include "interfaces/IConfigService.h"
#include "interfaces/IModemManager.h"
#include "interfaces/INetworkServiceManager.h"
#include "interfaces/ISensorService.h"
#include "interfaces/ISystemManager.h"
#include "platform/runtime/comserver.h"

namespace {

// The script and the record shared by every fake: each interface method records itself and
// answers through Answer().
template <class I>
class CFakeBase : public platform::IDispatchImpl<I>, public IFakeServiceControl, public platform::ComObjectRootBase {
public:
    // Six scripted COM objects are built on one base, which holds a script and a record per
    // object. A test sets the answers through IFakeServiceControl, queried from the object itself,
    // then calls the service interface and reads the record back. An interface method first fills
    // its [out] parameters with OutLong, OutBool, OutVariant or OutString, then passes its name,
    // its numbers and any [in] VARIANT to Answer, which records them and returns the scripted
    // result. m_lock guards these fields; each helper takes it for itself and it is not recursive,
    // so one helper must not call another.
    CFakeBase() {
        // Both VARIANTs must be initialised before the first VariantClear or VariantCopy, which
        // look at the old type to release its data.
        VariantInit(&m_varOut);
        VariantInit(&m_varIn);
    }
    virtual ~CFakeBase() {
        VariantClear(&m_varOut);
        VariantClear(&m_varIn);
    }

    // The answer holds for later calls on this object until it is set again.
    void SetAnswer(HRESULT hr, LONG code) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hr = hr;
        m_code = code;
    }
    void SetVariantOut(const VARIANT* pv) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // The object keeps its own copy, so the test still owns and clears pv. Null leaves
        // m_varOut as VT_EMPTY, and OutVariant then hands out an empty VARIANT.
        VariantClear(&m_varOut);
        if (pv) VariantCopy(&m_varOut, pv);
    }
    // first also serves OutBool, so a test sets a VARIANT_BOOL answer here, with -1 for
    // VARIANT_TRUE. second is read by GetSensorErrorStatus.
    void SetLongOuts(LONG first, LONG second) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_longs[0] = first;
        m_longs[1] = second;
    }
    void SetStringOuts(const char* first, const char* second) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // m_strings cannot tell null from an empty text, so a flag per slot keeps the difference:
        // SetStringOuts("X", nullptr) makes slot 0 hand out a BSTR and slot 1 leave the caller's
        // pointer untouched.
        m_hasString[0] = first != nullptr;
        m_hasString[1] = second != nullptr;
        m_strings[0] = first ? first : "";
        m_strings[1] = second ? second : "";
    }
    // Counts the calls that went through Answer. The control methods do not, so changing the
    // script or reading the record leaves the count alone.
    LONG GetCallCount() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    CString GetLastMethod() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_method;
    }
    // Returns a copy taken under the lock, so a later call cannot change what the test holds.
    std::vector<LONGLONG> GetLastNumbers() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_numbers;
    }
    HRESULT GetLastVariant(VARIANT* pv) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // VariantCopy clears its target first, so pv has to be a valid VARIANT by then.
        // VariantInit sees to that without releasing anything: pv must not be null and must not
        // own data.
        VariantInit(pv);
        return VariantCopy(pv, &m_varIn);
    }

protected:
    // Records the call and answers it.
    HRESULT Answer(const char* method, std::initializer_list<LONGLONG> numbers, const VARIANT* pvIn,
                   LONG* plReturCode) {
        // Held to the end, so the name, numbers and VARIANT of one call are recorded together,
        // even if another thread calls the same object.
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_calls;
        m_method = method;
        m_numbers.assign(numbers.begin(), numbers.end());
        // Cleared even if this call has no [in] VARIANT, so GetLastVariant cannot return that of
        // an earlier call.
        VariantClear(&m_varIn);
        // A copy is needed because pvIn may point to a by-value parameter, as in SetPropertyValue,
        // which is gone after the call.
        if (pvIn) VariantCopy(&m_varIn, pvIn);
        if (plReturCode) *plReturCode = m_code;
        return m_hr;
    }
    // which picks the slot of m_longs and must be 0 or 1.
    void OutLong(LONG* p, int which) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (p) *p = m_longs[which];
    }
    void OutBool(VARIANT_BOOL* p) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Slot 0 is narrowed to the 16 bits of a VARIANT_BOOL: -1 stays VARIANT_TRUE, but 65536
        // would come out as 0, which is VARIANT_FALSE.
        if (p) *p = static_cast<VARIANT_BOOL>(m_longs[0]);
    }
    void OutVariant(VARIANT* p) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (p == nullptr) return;
        // p is taken as uninitialised. The caller owns the copy afterwards and has to clear it.
        VariantInit(p);
        VariantCopy(p, &m_varOut);
    }
    void OutString(BSTR* p, int which) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Without a scripted string *p is not written, so the caller finds its own initial value
        // there.
        if (p && m_hasString[which]) *p = CStringToBSTR(m_strings[which]);
    }

private:
    std::mutex m_lock;
    HRESULT m_hr = S_OK;
    LONG m_code = 0;
    VARIANT m_varOut;
    LONG m_longs[2] = {0, 0};
    bool m_hasString[2] = {false, false};
    CString m_strings[2];
    LONG m_calls = 0;
    CString m_method;
    // LONGLONG, so that LONG arguments, a VARIANT_BOOL and the milliseconds of the time adjustment
    // calls fit in one list.
    std::vector<LONGLONG> m_numbers;
    VARIANT m_varIn;
};

// The IFakeServiceControl entry lets a test reach the script by querying the object it uses as a
// service. As the script is held per object, another instance has to be set up on its own.
#define FAKE_INTERFACE_MAP(Class, I)                  \
    KELP_BEGIN_INTERFACE_MAP(Class)                   \
    KELP_INTERFACE_ENTRY(I)                           \
    KELP_INTERFACE_ENTRY2(IDispatch, I)               \
    KELP_INTERFACE_ENTRY(IFakeServiceControl)         \
    KELP_END_INTERFACE_MAP()

// The VARIANT* parameters go two ways: an [in] one is passed to Answer as pvIn, an [out] one to
// OutVariant, with nullptr for Answer. Mixing them up would record the caller's result buffer or
// overwrite its argument.
class CFakeSensorService : public CFakeBase<ISensorService> {
public:
    FAKE_INTERFACE_MAP(CFakeSensorService, ISensorService)

    HRESULT Init(LONG* rc) override { return Answer("Init", {}, nullptr, rc); }
    HRESULT GetNumberOfSensors(LONG* p, LONG* rc) override {
        OutLong(p, 0);
        return Answer("GetNumberOfSensors", {}, nullptr, rc);
    }
    HRESULT RefreshSensor(LONG i, LONG* rc) override { return Answer("RefreshSensor", {i}, nullptr, rc); }
    HRESULT GetSensorInfoObject(LONG i, VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetSensorInfoObject", {i}, nullptr, rc);
    }
    HRESULT RequestMeasurements(LONG i, VARIANT* pv, LONG* rc) override {
        return Answer("RequestMeasurements", {i}, pv, rc);
    }
    HRESULT GetMeasuredParameters(LONG i, VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetMeasuredParameters", {i}, nullptr, rc);
    }
    HRESULT GetMeasuredParametersAsync(LONG i, VARIANT* pv, LONG* rc) override {
        return Answer("GetMeasuredParametersAsync", {i}, pv, rc);
    }
    // Does not wait: the scripted VARIANT is handed out at once, with or without an earlier
    // request.
    HRESULT WaitForMeasuredParameters(LONG i, VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("WaitForMeasuredParameters", {i}, nullptr, rc);
    }
    // The result is slot 0 of the script, not a state that RequestMeasurements changes.
    HRESULT IsMeasurementReady(LONG i, VARIANT_BOOL* pb, LONG* rc) override {
        OutBool(pb);
        return Answer("IsMeasurementReady", {i}, nullptr, rc);
    }
    HRESULT CancelPendingData(LONG i, LONG* rc) override { return Answer("CancelPendingData", {i}, nullptr, rc); }
    HRESULT CancelMeasurements(LONG i, LONG* rc) override { return Answer("CancelMeasurements", {i}, nullptr, rc); }
    HRESULT GetDependencyID(LONG i, BSTR* pId, BSTR* pDescr, LONG* rc) override {
        OutString(pId, 0);
        OutString(pDescr, 1);
        return Answer("GetDependencyID", {i}, nullptr, rc);
    }
    HRESULT ResetSensorPower(LONG i, LONG* rc) override { return Answer("ResetSensorPower", {i}, nullptr, rc); }
    HRESULT InitTestMode(VARIANT* pv, LONG* rc) override { return Answer("InitTestMode", {}, pv, rc); }
    HRESULT GetComponentStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetComponentStatus", {}, nullptr, rc);
    }
    HRESULT RecoverFromSleep(LONG* rc) override { return Answer("RecoverFromSleep", {}, nullptr, rc); }
    HRESULT DelivereInputParameter(LONG s, LONG id, VARIANT* pv, LONG* rc) override {
        return Answer("DelivereInputParameter", {s, id}, pv, rc);
    }
    // Uses both LONG slots: after SetLongOuts(3, 1), *pErrors is 3 and *pResets is 1.
    HRESULT GetSensorErrorStatus(LONG i, LONG* pErrors, LONG* pResets, LONG* rc) override {
        OutLong(pErrors, 0);
        OutLong(pResets, 1);
        return Answer("GetSensorErrorStatus", {i}, nullptr, rc);
    }
};

// Keeps no configuration: a value given to SetPropertyValue is recorded, but GetPropertyValue
// still answers the VARIANT from SetVariantOut. The version, checksum and node count getters share
// LONG slot 0.
class CFakeConfigService : public CFakeBase<IConfigService> {
public:
    FAKE_INTERFACE_MAP(CFakeConfigService, IConfigService)

    HRESULT Init(LONG* rc) override { return Answer("Init", {}, nullptr, rc); }
    HRESULT GetNumberOfNodes(LONG* p, LONG* rc) override {
        OutLong(p, 0);
        return Answer("GetNumberOfNodes", {}, nullptr, rc);
    }
    HRESULT GetServiceVersion(LONG n, LONG* p, LONG* rc) override {
        OutLong(p, 0);
        return Answer("GetServiceVersion", {n}, nullptr, rc);
    }
    HRESULT GetNodeConfigVersion(LONG n, LONG* p, LONG* rc) override {
        OutLong(p, 0);
        return Answer("GetNodeConfigVersion", {n}, nullptr, rc);
    }
    HRESULT GetNodeConfigCheckSum(LONG n, LONG* p, LONG* rc) override {
        OutLong(p, 0);
        return Answer("GetNodeConfigCheckSum", {n}, nullptr, rc);
    }
    HRESULT GetNodeConfigObject(LONG n, VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetNodeConfigObject", {n}, nullptr, rc);
    }
    // The numbers keep parameter order, n, c, pc, p, inst, so a wrapper that swaps two of them is
    // noticed if the test passes five different values.
    HRESULT GetPropertyValue(LONG n, LONG c, LONG pc, LONG p, LONG inst, VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetPropertyValue", {n, c, pc, p, inst}, nullptr, rc);
    }
    HRESULT SetPropertyValue(LONG n, LONG c, LONG pc, LONG p, LONG inst, VARIANT v, LONG* rc) override {
        return Answer("SetPropertyValue", {n, c, pc, p, inst}, &v, rc);
    }
    HRESULT SetInstanceCount(LONG n, LONG c, LONG pc, LONG count, LONG* rc) override {
        return Answer("SetInstanceCount", {n, c, pc, count}, nullptr, rc);
    }
    HRESULT FlashConfiguration(LONG n, LONG* rc) override { return Answer("FlashConfiguration", {n}, nullptr, rc); }
    HRESULT UpdateToFlashedConfig(LONG n, LONG* rc) override {
        return Answer("UpdateToFlashedConfig", {n}, nullptr, rc);
    }
    HRESULT UnlockNode(LONG n, LONG* rc) override { return Answer("UnlockNode", {n}, nullptr, rc); }
};

class CFakeSystemManager : public CFakeBase<ISystemManager> {
public:
    FAKE_INTERFACE_MAP(CFakeSystemManager, ISystemManager)

    HRESULT Init(LONG* rc) override { return Answer("Init", {}, nullptr, rc); }
    HRESULT GetStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetStatus", {}, nullptr, rc);
    }
    HRESULT GetPowerMonitorData(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetPowerMonitorData", {}, nullptr, rc);
    }
    // vb is widened with its sign, so VARIANT_TRUE is recorded as -1, not 1.
    HRESULT SetDisplayPower(VARIANT_BOOL vb, LONG* rc) override { return Answer("SetDisplayPower", {vb}, nullptr, rc); }
    HRESULT GetSDStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetSDStatus", {}, nullptr, rc);
    }
    HRESULT GetRAMStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetRAMStatus", {}, nullptr, rc);
    }
};

class CFakeCommunicationServer : public CFakeBase<ICommunicationServer> {
public:
    FAKE_INTERFACE_MAP(CFakeCommunicationServer, ICommunicationServer)

    HRESULT Init(LONG* rc) override { return Answer("Init", {}, nullptr, rc); }
    // The status is a plain LONG from slot 0 here, whereas GetStatus of CFakeSystemManager hands
    // out a VARIANT.
    HRESULT GetStatus(LONG* p, LONG* rc) override {
        OutLong(p, 0);
        return Answer("GetStatus", {}, nullptr, rc);
    }
    HRESULT GetConnectionStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetConnectionStatus", {}, nullptr, rc);
    }
    HRESULT GetFTPStatistics(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetFTPStatistics", {}, nullptr, rc);
    }
    HRESULT GetChannelStatistics(LONG i, VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetChannelStatistics", {i}, nullptr, rc);
    }
    HRESULT GetComponentStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetComponentStatus", {}, nullptr, rc);
    }
    HRESULT RecoverFromSleep(LONG* rc) override { return Answer("RecoverFromSleep", {}, nullptr, rc); }
    // The message comes by value; Answer copies it, and GetLastVariant returns that copy.
    HRESULT PostNotificationMessage(VARIANT v, LONG* rc) override {
        return Answer("PostNotificationMessage", {}, &v, rc);
    }
    HRESULT PrepareForSleep(LONG* rc) override { return Answer("PrepareForSleep", {}, nullptr, rc); }
    HRESULT PrepareForTimeAdjustment(LONGLONG ms, LONG* rc) override {
        return Answer("PrepareForTimeAdjustment", {ms}, nullptr, rc);
    }
    HRESULT TimeAdjustmentCommmitted(LONGLONG ms, LONG* rc) override {
        return Answer("TimeAdjustmentCommmitted", {ms}, nullptr, rc);
    }
};

class CFakeModemManager : public CFakeBase<IModemManager> {
public:
    FAKE_INTERFACE_MAP(CFakeModemManager, IModemManager)

    HRESULT Init(LONG* rc) override { return Answer("Init", {}, nullptr, rc); }
    HRESULT GetComponentStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetComponentStatus", {}, nullptr, rc);
    }
    HRESULT RecoverFromSleep(LONG* rc) override { return Answer("RecoverFromSleep", {}, nullptr, rc); }
    // Hands out the same m_varOut as GetComponentStatus, so the test has to set the VARIANT for
    // the one it is about to call.
    HRESULT GetModemStatuses(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetModemStatuses", {}, nullptr, rc);
    }
    HRESULT PrepareForSleep(LONG* rc) override { return Answer("PrepareForSleep", {}, nullptr, rc); }
};

class CFakeNetworkServiceManager : public CFakeBase<INetworkServiceManager> {
public:
    FAKE_INTERFACE_MAP(CFakeNetworkServiceManager, INetworkServiceManager)

    HRESULT Init(LONG* rc) override { return Answer("Init", {}, nullptr, rc); }
    HRESULT GetComponentStatus(VARIANT* pv, LONG* rc) override {
        OutVariant(pv);
        return Answer("GetComponentStatus", {}, nullptr, rc);
    }
    HRESULT RecoverFromSleep(LONG* rc) override { return Answer("RecoverFromSleep", {}, nullptr, rc); }
    HRESULT PrepareForTimeAdjustment(LONGLONG ms, LONG* rc) override {
        return Answer("PrepareForTimeAdjustment", {ms}, nullptr, rc);
    }
    // Spelled with three m's in the method and in the recorded name, so a test compares with that
    // text.
    HRESULT TimeAdjustmentCommmitted(LONGLONG ms, LONG* rc) override {
        return Answer("TimeAdjustmentCommmitted", {ms}, nullptr, rc);
    }
};

// Each entry ties a class to its CLSID and ProgID, so a new fake needs an entry here as well. The
// list is built on the first call and the reference stays valid while the library is loaded.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CFakeSensorService>(
            {.clsid = CLSID_FakeSensorService, .classText = "SensorService Class", .progId = kFakeSensorServiceProgId}),
        platform::ObjectEntry<CFakeConfigService>(
            {.clsid = CLSID_FakeConfigService, .classText = "ConfigService Class", .progId = kFakeConfigServiceProgId}),
        platform::ObjectEntry<CFakeSystemManager>(
            {.clsid = CLSID_FakeSystemManager, .classText = "SystemManager Class", .progId = "hostwatch.SystemManager"}),
        platform::ObjectEntry<CFakeCommunicationServer>({.clsid = CLSID_FakeCommunicationServer,
                                                         .classText = "CommunicationServer Class",
                                                         .progId = "linkhub.CommunicationServer"}),
        platform::ObjectEntry<CFakeModemManager>(
            {.clsid = CLSID_FakeModemManager, .classText = "ModemManager Class", .progId = "dialcore.ModemManager"}),
        platform::ObjectEntry<CFakeNetworkServiceManager>({.clsid = CLSID_FakeNetworkServiceManager,
                                                           .classText = "NetworkServiceManager Class",
                                                           .progId = "netcourier.NetworkServiceManager"}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
