// The base of every component client wrapper.
//
// No component calls another component's interface directly: each interface has a wrapper that
// owns the interface pointer, creates the component by ProgID, converts its own arguments (CString,
// objects, BOOL) into the interface's BSTR, VARIANT and VARIANT_BOOL arguments, maps every failure
// onto the shared result codes and writes one deep-error line per failure under its class name.
//
// A wrapper derives from CComInterfacePtr<I> (first) and CComponentClient (second) and holds a
// CErrorLog m_ErrorLog. Its Create is CreateComponentClient(...) with its ClientIdentity, and each of
// its operations is the standard call, written with CClientCall:
//
//   LONG CLayoutManagerClient::GetLayoutObject(CXmlLayout* pLayout) {
//       CClientCall call(m_ErrorLog, "GetLayoutObject(CXmlLayout*)");
//       if (m_pInterface == nullptr) return call.NotCreated();                      // -7
//       if (pLayout == nullptr) return call.NullArgument("pLayout is NULL");      // -2
//       CClientVariant v;                                                         // cleared on return
//       LONG code = -1;
//       HRESULT hr = m_pInterface->GetLayoutObject(&v, &code);
//       if (call.Check(hr, code) != 0) return call.Result();                      // -8 / the code, logged
//       return call.Retrieve(pLayout, v, "Failed to retrive CXmlLayout");         // 0 or -6, logged
//   }
//
// Input BSTRs: CClientBstrIn b(strText) -> pass b (freed on return). Output BSTRs: CClientBstrOut b ->
// pass &b, then b.ToCString() (freed on return). Objects in: call.Store(pObj, v, text) (-6 logged).
#pragma once

#include "common/ComponentStatus.h"
#include "common/ErrorLog.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "platform/runtime/com.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

// ---------------------------------------------------------------------------------------------
// The interface pointer a wrapper owns.
template <class I>
class CComInterfacePtr {
public:
    CComInterfacePtr() = default;
    CComInterfacePtr(const CComInterfacePtr&) = delete;
    virtual ~CComInterfacePtr() { ReleaseInterface(); }

    // Releases the held interface and takes (and AddRefs) the other's.
    virtual CComInterfacePtr& operator=(const CComInterfacePtr& other) {
        if (this == &other) return *this;
        I* p = other.m_pInterface;
        if (p != nullptr) p->AddRef();
        ReleaseInterface();
        m_pInterface = p;
        return *this;
    }

    // Creates the component by ProgID: in process, or from its local server when bLocalServer is
    // TRUE (no fallback to the other kind). An interface held from an earlier creation is released
    // first, so a failed creation leaves the wrapper not created.
    BOOL CreateInstance(const CString& progID, REFIID iid, BOOL bLocalServer) {
        ReleaseInterface();
        CLSID clsid{};
        if (CLSIDFromProgID(progID.GetString(), &clsid) != S_OK) return FALSE;
        void* pv = nullptr;
        HRESULT hr = CoCreateInstance(clsid, nullptr, bLocalServer ? CLSCTX_LOCAL_SERVER : CLSCTX_INPROC_SERVER,
                                      iid, &pv);
        if (hr != S_OK || pv == nullptr) {
            if (pv != nullptr) static_cast<I*>(pv)->Release();
            return FALSE;
        }
        m_pInterface = static_cast<I*>(pv);
        return TRUE;
    }

    I* m_pInterface = nullptr;

protected:
    void ReleaseInterface() {
        if (m_pInterface != nullptr) {
            I* p = m_pInterface;
            m_pInterface = nullptr;
            p->Release();
        }
    }
};

// ---------------------------------------------------------------------------------------------
// What every wrapper offers, so that an owner drives creation, status, time adjustment and sleep
// through one pointer. The defaults answer 0 (OK) for components without such an operation.
class CComponentClient {
public:
    virtual ~CComponentClient() = default;
    virtual BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) = 0;
    virtual LONG GetComponentStatus(CComComponentStatus* pComponentStatus) = 0;
    virtual LONG PrepareForTimeAdjustment(LONGLONG i64AdjustMs) { (void)i64AdjustMs; return 0; }
    virtual LONG TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) { (void)i64AdjustMs; return 0; }
    virtual LONG PrepareForSleep() { return 0; }
    virtual LONG RecoverFromSleep() { return 0; }
};

// ---------------------------------------------------------------------------------------------
// Identity of a wrapper's component: its error-log class name, its two ProgIDs and the texts of
// its Create line. The failure text is the ProgID tried followed by " failed", with "Create " in
// front when createPrefix is set.
struct ClientIdentity {
    const char* className;
    const char* progIdInProc;
    const char* progIdLocal;
    const char* createMethod;
    bool createPrefix;
};

namespace client_identity {
inline constexpr ClientIdentity ConfigManager{"CConfigManagerClient", "setupkeeper.ConfigManager",
                                              "setupkeeperd.ConfigManager", "Create(BOOL, HANDLE)", false};
inline constexpr ClientIdentity GroupRecorder{"CGroupRecorderClient", "cyclerun.GroupRecorder",
                                              "cyclerund.GroupRecorder", "Create(BOOL bLocalServer, HANDLE)", true};
inline constexpr ClientIdentity LayoutManager{"CLayoutManagerClient", "rigmap.LayoutManager",
                                              "rigmapd.LayoutManager", "Create(BOOL)", false};
inline constexpr ClientIdentity SensorManager{"CSensorManagerClient", "probehub.SensorManager",
                                              "probehubd.SensorManager", "Create(BOOL)", true};
inline constexpr ClientIdentity StorageManager{"CStorageManagerClient", "recvault.StorageManager",
                                               "recvaultd.StorageManager", "Create(BOOL, HANDLE)", true};
inline constexpr ClientIdentity TimeManager{"CTimeManagerClient", "clockkeeper.TimeManager",
                                            "clockkeeperd.TimeManager", "Create(BOOL, HANDLE)", false};
inline constexpr ClientIdentity CommunicationServer{"CCommunicationServerClient", "linkhub.CommunicationServer",
                                                    "linkhubd.CommunicationServer", "Create(BOOL)", false};
inline constexpr ClientIdentity ModemManager{"CModemManagerClient", "dialcore.ModemManager",
                                             "dialcored.ModemManager", "Create(BOOL)", false};
inline constexpr ClientIdentity NetworkServiceManager{"CNetworkServiceManagerClient",
                                                      "netcourier.NetworkServiceManager",
                                                      "netcourierd.NetworkServiceManager", "Create(BOOL)", false};
inline constexpr ClientIdentity SystemManager{"CSystemManagerClient", "hostwatch.SystemManager",
                                              "hostwatchd.SystemManager", "Create(BOOL)", true};
}  // namespace client_identity

// The ProgID Create tries, and the text of its failure line.
CString ClientProgId(const ClientIdentity& id, BOOL bLocalServer);
CString ClientCreateFailureText(const ClientIdentity& id, BOOL bLocalServer);

// Joins the calling thread to the multithreaded apartment (result ignored); the constructors of the
// wrappers that initialise COM call it.
void ClientInitializeCom();

// Create of a wrapper: opens the error log (sharing hErrorLog when it is not NULL), creates the
// component from the ProgID of the chosen kind and, on failure, writes one "COM create" line.
template <class I>
BOOL CreateComponentClient(CComInterfacePtr<I>& ptr, CErrorLog& log, const ClientIdentity& id, BOOL bLocalServer,
                           HANDLE hErrorLog) {
    log.Open(hErrorLog);
    if (ptr.CreateInstance(ClientProgId(id, bLocalServer), platform::IidOf<I>(), bLocalServer)) return TRUE;
    log.LogDeepError(id.createMethod, "COM create", ClientCreateFailureText(id, bLocalServer));
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Argument holders of the standard call.

// A CString passed as an [in] BSTR: allocated now, freed when the holder goes.
class CClientBstrIn {
public:
    explicit CClientBstrIn(const CString& text) : m_bstr(CStringToBSTR(text)) {}
    ~CClientBstrIn() { SysFreeString(m_bstr); }
    CClientBstrIn(const CClientBstrIn&) = delete;
    CClientBstrIn& operator=(const CClientBstrIn&) = delete;
    operator BSTR() const { return m_bstr; }

private:
    BSTR m_bstr;
};

// An [out] BSTR: pass &holder; freed when the holder goes.
class CClientBstrOut {
public:
    CClientBstrOut() = default;
    ~CClientBstrOut() { SysFreeString(m_bstr); }
    CClientBstrOut(const CClientBstrOut&) = delete;
    CClientBstrOut& operator=(const CClientBstrOut&) = delete;
    BSTR* operator&() { return &m_bstr; }
    CString ToCString() const { return BSTRToCString(m_bstr); }
    BSTR Get() const { return m_bstr; }

private:
    BSTR m_bstr = nullptr;
};

// A VARIANT initialised now and cleared when the holder goes. Pass &holder for VARIANT*, or
// holder.Get() for a VARIANT passed by value.
class CClientVariant {
public:
    CClientVariant() { VariantInit(&m_var); }
    ~CClientVariant() { VariantClear(&m_var); }
    CClientVariant(const CClientVariant&) = delete;
    CClientVariant& operator=(const CClientVariant&) = delete;
    VARIANT* operator&() { return &m_var; }
    VARIANT& Get() { return m_var; }
    void Clear() { VariantClear(&m_var); }

private:
    VARIANT m_var;
};

inline VARIANT_BOOL ToVariantBool(BOOL b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
inline BOOL FromVariantBool(VARIANT_BOOL vb) { return vb != 0 ? TRUE : FALSE; }

// ---------------------------------------------------------------------------------------------
// One standard call: its method text, its result code (preset -1) and its log lines.
class CClientCall {
public:
    CClientCall(CErrorLog& log, const char* methodText) : m_log(log), m_method(methodText) {}

    LONG Result() const { return m_lResult; }

    // The wrapper has no interface (Create failed or was never called): one "COM call" line with
    // the text of -7; returns -7.
    LONG NotCreated();
    // A tested pointer argument is NULL: one "NULL argument" line with the text; returns -2.
    LONG NullArgument(const char* text);
    // Packing or unpacking failed: one line (category "VARClass" unless given) with the text;
    // returns -6.
    LONG VarClassFailed(const char* text, const char* category = "VARClass");
    // After the interface call: a failing HRESULT makes the result -8; a result other than 0 is
    // logged under "COM call" with its text. Returns the result.
    LONG Check(HRESULT hr, LONG code);

    // Packs *pObject into the (empty) VARIANT; on failure logs (unless text is NULL), clears the
    // VARIANT and answers FALSE with the result set to -6.
    template <class T>
    BOOL Store(T* pObject, CClientVariant& var, const char* text, const char* category = "VARClass") {
        if (StoreVARClass(pObject, &var.Get())) return TRUE;
        var.Clear();
        if (text != nullptr) {
            VarClassFailed(text, category);
        } else {
            m_lResult = RESULT_VARCLASS_ERROR;
        }
        return FALSE;
    }
    // Unpacks the VARIANT into *pObject: 0, or -6 with one line (the VARIANT is cleared).
    template <class T>
    LONG Retrieve(T* pObject, CClientVariant& var, const char* text, const char* category = "VARClass") {
        if (RetrieveVARClass(pObject, &var.Get())) {
            m_lResult = 0;
            return 0;
        }
        var.Clear();
        return VarClassFailed(text, category);
    }

private:
    CErrorLog& m_log;
    const char* m_method;
    LONG m_lResult = RESULT_UNKNOWN_ERROR;
};

// ---------------------------------------------------------------------------------------------
// The operations every wrapper implements alike (I has Init(LONG*), RecoverFromSleep(LONG*) and
// GetComponentStatus(VARIANT*, LONG*)).

template <class I>
LONG ClientInit(I* pInterface, CErrorLog& log) {
    CClientCall call(log, "Init()");
    if (pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = pInterface->Init(&code);
    return call.Check(hr, code);
}

template <class I>
LONG ClientRecoverFromSleep(I* pInterface, CErrorLog& log) {
    CClientCall call(log, "RecoverFromSleep()");
    if (pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = pInterface->RecoverFromSleep(&code);
    return call.Check(hr, code);
}

// methodText, unpackText and category differ for a few wrappers.
template <class I>
LONG ClientGetComponentStatus(I* pInterface, CErrorLog& log, CComComponentStatus* pComponentStatus,
                              const char* methodText = "GetComponentStatus(CComComponentStatus*)",
                              const char* unpackText = "Failed to retrive CSystemTime",
                              const char* category = "VARClass") {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    if (pComponentStatus == nullptr) return call.NullArgument("pComponentStatus is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = pInterface->GetComponentStatus(&v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pComponentStatus, v, unpackText, category);
}
