// The component host program's objects: the hosted object, which holds the one in-process component
// that every client of the program shares, and the program's single class factory.
//
// The hosted object creates the in-process component by its ProgID when the class factory is made
// and passes every request for the component's interface (and IDispatch) on to it, so a client that
// creates the host's class gets the component itself. The hosted object lives as long as the class
// factory and never locks the program: the program's lock count counts only the clients' references
// and LockServer, so it reaches 0 when the last client lets go.
#pragma once

#include <utility>

#include "platform/runtime/comserver.h"
#include "platform/types/cstring.h"
#include "platform/runtime/marshal.h"

// Creates the in-process component registered under inprocProgId and asks it for riid: ProgID to
// CLSID, its in-process class object, an instance asked for IUnknown, then the interface. On
// success *ppv holds the interface; on any failure *ppv is NULL and the result is a failure.
inline HRESULT CreateInprocComponent(const CString& inprocProgId, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    CLSID clsid = CLSID_NULL;
    HRESULT hr = CLSIDFromProgID(inprocProgId.GetString(), &clsid);
    if (FAILED(hr)) return hr;
    IClassFactory* factory = nullptr;
    hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
    IUnknown* unknown = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    factory->Release();
    if (FAILED(hr) || unknown == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
    void* itf = nullptr;
    hr = unknown->QueryInterface(riid, &itf);
    unknown->Release();
    if (FAILED(hr) || itf == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
    *ppv = itf;
    return S_OK;
}

// The hosted object of a host program serving interface I.
template <class I>
class CComponentHost : public ISupportErrorInfo, public platform::ComObjectRootBase {
public:
    // Creates the component at once; CreationResult() tells how that went.
    explicit CComponentHost(const CString& inprocProgId) {
        m_hrCreate = CreateInprocComponent(inprocProgId, platform::IidOf<I>(), reinterpret_cast<void**>(&m_pComponent));
    }
    ~CComponentHost() {
        if (m_pComponent != nullptr) m_pComponent->Release();
    }
    CComponentHost(const CComponentHost&) = delete;
    CComponentHost& operator=(const CComponentHost&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CComponentHost)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_INTERFACE_ENTRY_FUNC(platform::IidOf<I>(), QueryComponent)
    KELP_INTERFACE_ENTRY_FUNC(IID_IDispatch, QueryComponent)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == platform::IidOf<I>() ? S_OK : S_FALSE;
    }

    // S_OK when the component was created, else the failure of the step that failed.
    HRESULT CreationResult() const { return m_hrCreate; }
    I* Component() const { return m_pComponent; }

private:
    // The component's own answer for the interfaces it serves in the host's place.
    HRESULT QueryComponent(REFIID riid, void** ppv) {
        if (m_pComponent == nullptr) return E_NOINTERFACE;
        return m_pComponent->QueryInterface(riid, ppv);
    }

    I* m_pComponent = nullptr;
    HRESULT m_hrCreate = E_FAIL;
};

// The program's class object: one hosted object, made with the factory, handed out to every client.
// LockServer locks the program (the module whose count ends it).
template <class I>
class CComponentHostFactory : public IClassFactory, public platform::ComObjectRootBase {
public:
    using Host = platform::ComObjectNoLock<CComponentHost<I>>;

    CComponentHostFactory(const CString& inprocProgId, platform::ComModule* program)
        : m_pProgram(program != nullptr ? program : &platform::LocalServerModule()) {
        Host* host = nullptr;
        HRESULT hr = Host::CreateInstance(&host, inprocProgId);
        if (SUCCEEDED(hr) && host != nullptr) {
            host->AddRef();
            m_pHost = host;
        } else {
            m_hrHost = FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
    }
    ~CComponentHostFactory() {
        if (m_pHost != nullptr) m_pHost->Release();
    }
    CComponentHostFactory(const CComponentHostFactory&) = delete;
    CComponentHostFactory& operator=(const CComponentHostFactory&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CComponentHostFactory)
    KELP_INTERFACE_ENTRY(IClassFactory)
    KELP_END_INTERFACE_MAP()

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (pUnkOuter != nullptr) {
            if (ppvObject != nullptr) *ppvObject = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        HRESULT hr = CreationResult();
        if (FAILED(hr)) return hr;
        return m_pHost->QueryInterface(riid, ppvObject);
    }
    HRESULT LockServer(BOOL fLock) override {
        if (fLock)
            m_pProgram->Lock();
        else
            m_pProgram->Unlock();
        return S_OK;
    }

    // The result of creating the hosted object and its component.
    HRESULT CreationResult() const {
        if (m_pHost == nullptr) return m_hrHost;
        HRESULT hr = m_pHost->CreationResult();
        return SUCCEEDED(hr) && m_pHost->Component() == nullptr ? E_FAIL : hr;
    }
    CComponentHost<I>* HostedObject() const { return m_pHost; }

private:
    platform::ComModule* m_pProgram;
    Host* m_pHost = nullptr;
    HRESULT m_hrHost = E_FAIL;
};

// What the command line asks for: tokens start with '-' or '/'; the first token that is
// "RegServer" or "UnregServer" (in any case) decides; any other token is ignored.
enum class HostCommand { Serve, RegServer, UnregServer };

template <class Words>
HostCommand ParseHostCommandLine(const Words& words) {
    for (const auto& word : words) {
        CString text(word);
        if (text.GetLength() < 2 || (text[0] != '-' && text[0] != '/')) continue;
        CString token = text.Mid(1);
        if (token.CompareNoCase("RegServer") == 0) return HostCommand::RegServer;
        if (token.CompareNoCase("UnregServer") == 0) return HostCommand::UnregServer;
    }
    return HostCommand::Serve;
}
