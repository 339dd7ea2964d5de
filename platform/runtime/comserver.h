// The server side of components: what a component library (or a host program) is made of.
//
// A component is a C++ class that derives from its interfaces and lists them in an interface map;
// platform::ComObject<T> adds reference counting and QueryInterface, platform::ClassFactory<T>
// makes new objects, and KELP_COMPONENT_LIBRARY defines the four exported entry points over an
// object map. A component library is then a few lines of glue:
//
//   class CFake : public platform::IDispatchImpl<IFake>, public ISupportErrorInfo {
//   public:
//       KELP_BEGIN_INTERFACE_MAP(CFake)
//           KELP_INTERFACE_ENTRY(IFake)
//           KELP_INTERFACE_ENTRY2(IDispatch, IFake)
//           KELP_INTERFACE_ENTRY(ISupportErrorInfo)
//       KELP_END_INTERFACE_MAP()
//       HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { ... }
//       HRESULT Method(LONG* plResult) override { ... }
//   };
//   const std::vector<platform::ObjectMapEntry>& ObjectMap() {
//       static const std::vector<platform::ObjectMapEntry> map = {platform::ObjectEntry<CFake>({
//           .clsid = CLSID_Fake, .classText = "Fake Class", .progId = "fake.Fake"})};
//       return map;
//   }
//   KELP_COMPONENT_LIBRARY(ObjectMap)
//
// Module lock count: every ComObject<T> locks its module while it lives and
// IClassFactory::LockServer locks and unlocks it; DllCanUnloadNow answers S_OK at zero. Each
// shared library and each program has its own count (platform::ThisModule() is resolved within the
// module that calls it). A host program ends when its count drops to zero (SetLastUnlockHandler).
//
// In-process creation (CoGetClassObject, CoCreateInstance with CLSCTX_INPROC_SERVER) loads the
// library named under InprocServer32 with dlopen(RTLD_NOW | RTLD_LOCAL), once per process.
// The name is resolved by ResolveComponentLibrary (below).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/com.h"
#include "platform/runtime/registry.h"

namespace platform {

// The lock count of one module (a component library or a program).
class ComModule {
public:
    LONG Lock();
    // Drops one lock; when the count reaches zero the last-unlock handler (if any) runs on the
    // calling thread. Returns the new count.
    LONG Unlock();
    LONG GetLockCount() const { return m_count.load(); }
    // A host program sets this to end its serving loop when the last reference goes.
    void SetLastUnlockHandler(std::function<void()> handler);

private:
    std::atomic<LONG> m_count{0};
    std::mutex m_handlerLock;
    std::function<void()> m_handler;
};

// The module of the calling code: one per shared library or program (hidden visibility binds it
// inside each module; it is never destroyed, so objects released during exit still find it).
__attribute__((visibility("hidden"))) inline ComModule& ThisModule() {
    static ComModule* module = new ComModule;
    return *module;
}

// ---------------------------------------------------------------------------------------------
// Interface maps

// One entry: the IID and how to get that interface of the object (AddRef'd) into *ppv.
template <class T>
struct InterfaceMapEntry {
    const IID* iid;
    HRESULT (*get)(T* self, REFIID riid, void** ppv);
};

// QueryInterface over T's interface map. IID_IUnknown gives the first entry's interface, which must
// be one of the object's own interfaces (not forwarded), so the identity is stable.
template <class T>
HRESULT InterfaceMapQuery(T* self, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    size_t count = 0;
    const InterfaceMapEntry<T>* entries = T::GetInterfaceMap(&count);
    if (count == 0) return E_NOINTERFACE;
    if (riid == IID_IUnknown) return entries[0].get(self, *entries[0].iid, ppv);
    for (size_t i = 0; i < count; ++i)
        if (*entries[i].iid == riid) return entries[i].get(self, riid, ppv);
    return E_NOINTERFACE;
}

}  // namespace platform

#define KELP_BEGIN_INTERFACE_MAP(Class)                                                          \
public:                                                                                          \
    using KelpInterfaceMapClass_ = Class;                                                        \
    static const ::platform::InterfaceMapEntry<Class>* GetInterfaceMap(size_t* count) {          \
        static const ::platform::InterfaceMapEntry<Class> entries[] = {
// The interface I of the object itself.
#define KELP_INTERFACE_ENTRY(I)                                                                  \
    {&::platform::IidOf<I>(), [](KelpInterfaceMapClass_* self, REFIID, void** ppv) -> HRESULT {  \
         I* p = static_cast<I*>(self);                                                           \
         p->AddRef();                                                                            \
         *ppv = p;                                                                               \
         return S_OK;                                                                            \
     }},
// Interface I reached through the base Via (IDispatch of a dual interface: ENTRY2(IDispatch, IFoo)).
#define KELP_INTERFACE_ENTRY2(I, Via)                                                            \
    {&::platform::IidOf<I>(), [](KelpInterfaceMapClass_* self, REFIID, void** ppv) -> HRESULT {  \
         I* p = static_cast<I*>(static_cast<Via*>(self));                                        \
         p->AddRef();                                                                            \
         *ppv = p;                                                                               \
         return S_OK;                                                                            \
     }},
// The interface with IID `iid` is answered by the member function HRESULT func(REFIID, void**),
// e.g. to pass a request on to another object.
#define KELP_INTERFACE_ENTRY_FUNC(iid, func)                                                     \
    {&(iid), [](KelpInterfaceMapClass_* self, REFIID riid, void** ppv) -> HRESULT {              \
         return self->func(riid, ppv);                                                           \
     }},
#define KELP_END_INTERFACE_MAP()                                                                 \
    };                                                                                           \
    *count = sizeof(entries) / sizeof(entries[0]);                                               \
    return entries;                                                                              \
    }

namespace platform {

// The four IDispatch methods, answered with E_NOTIMPL (clients call the dual interface directly).
template <class I>
class IDispatchImpl : public I {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo != nullptr) *pctinfo = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo != nullptr) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Optional hooks of a component class; ComObject<T> calls T's own when T declares them.
class ComObjectRootBase {
public:
    // Runs once after construction, before the object is handed out; a failure destroys the object
    // and is the creation's result.
    HRESULT FinalConstruct() { return S_OK; }
    // Runs once when the last reference goes, before the destructor.
    void FinalRelease() {}
};

// The reference-counted object of component class T (T must not be abstract except for IUnknown's
// methods). Free-threaded: the count is atomic. With kLockModule the object locks the module of the
// code that instantiates it while it lives; class factories and proxies use ComObjectNoLock.
template <class T, bool kLockModule = true>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
        if constexpr (kLockModule) ThisModule().Lock();
    }
    ~ComObject() {
        if constexpr (kLockModule) ThisModule().Unlock();
    }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return InterfaceMapQuery<T>(this, riid, ppv); }
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
    ULONG AddRef() override { return m_refs.fetch_add(1) + 1; }
    ULONG Release() override {
        ULONG n = m_refs.fetch_sub(1) - 1;
        if (n == 0) {
            m_refs.store(1);  // guards against a release from within FinalRelease
            this->FinalRelease();
            delete this;
        }
        return n;
    }

    // A new object with no reference yet (the caller AddRefs or QueryInterfaces it), FinalConstruct
    // done. E_POINTER, E_OUTOFMEMORY or FinalConstruct's failure.
    template <class... Args>
    static HRESULT CreateInstance(ComObject** pp, Args&&... args) {
        if (pp == nullptr) return E_POINTER;
        *pp = nullptr;
        ComObject* p = new (std::nothrow) ComObject(std::forward<Args>(args)...);
        if (p == nullptr) return E_OUTOFMEMORY;
        p->m_refs.store(1);
        HRESULT hr = p->FinalConstruct();
        if (FAILED(hr)) {
            p->Release();
            return hr;
        }
        p->m_refs.fetch_sub(1);
        *pp = p;
        return S_OK;
    }
    // A new object's interface riid (what a class factory hands out).
    template <class... Args>
    static HRESULT CreateInstance(REFIID riid, void** ppv, Args&&... args) {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        ComObject* p = nullptr;
        HRESULT hr = CreateInstance(&p, std::forward<Args>(args)...);
        if (FAILED(hr)) return hr;
        p->AddRef();
        hr = p->QueryInterface(riid, ppv);
        p->Release();  // destroys the object when the interface was refused
        return hr;
    }

private:
    std::atomic<ULONG> m_refs{0};
};

template <class T>
using ComObjectNoLock = ComObject<T, false>;

// The class factory of component class T: a new ComObject<T> per CreateInstance.
template <class T>
class ClassFactory : public IClassFactory, public ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(ClassFactory)
    KELP_INTERFACE_ENTRY(IClassFactory)
    KELP_END_INTERFACE_MAP()

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        return ComObject<T>::CreateInstance(riid, ppvObject);
    }
    HRESULT LockServer(BOOL fLock) override {
        if (fLock)
            ThisModule().Lock();
        else
            ThisModule().Unlock();
        return S_OK;
    }

    // A new class factory's interface riid (an object map entry's getClassObject).
    static HRESULT GetClassObject(REFIID riid, void** ppv) {
        return ComObjectNoLock<ClassFactory>::CreateInstance(riid, ppv);
    }
};

// ---------------------------------------------------------------------------------------------
// Object maps and the library's entry points

struct ObjectMapEntry {
    ComClassRegistration registration;  // InprocServer32 is filled in with the library's path
    HRESULT (*getClassObject)(REFIID riid, void** ppv);
};

template <class T>
ObjectMapEntry ObjectEntry(ComClassRegistration registration) {
    return ObjectMapEntry{std::move(registration), &ClassFactory<T>::GetClassObject};
}

// The class object of rclsid from the map: E_POINTER for NULL ppv, CLASS_E_CLASSNOTAVAILABLE for a
// class the map does not have.
HRESULT ModuleGetClassObject(const std::vector<ObjectMapEntry>& map, REFCLSID rclsid, REFIID riid, void** ppv);
// Registers (or unregisters) every class of the map with the path of the module that contains
// addressInModule as InprocServer32. SELFREG_E_CLASS when the registry cannot be written.
HRESULT ModuleRegisterServer(const std::vector<ObjectMapEntry>& map, const void* addressInModule, bool bRegister);

// The path a module registers itself under: "\Windows\<name>.dll" for lib<name>.so in the
// component library folder (see ResolveComponentLibrary), else the module's absolute host path.
CString ModuleRegistrationPath(const void* addressInModule);

}  // namespace platform

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

// The four entry points a component library exports.
extern "C" {
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}

// Defines the four entry points of a component library over the object map that
// objectMapFunction() returns (a const std::vector<platform::ObjectMapEntry>&). Once per library.
//
// The registration path is found from the address of an object with internal linkage: an exported
// name such as DllRegisterServer may be bound to another library's definition (the first one loaded
// into the process wins), which would register this library under that library's path.
#define KELP_COMPONENT_LIBRARY(objectMapFunction)                                                       \
    static const char kelpComponentLibraryAnchor_ = 0;                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid,       \
                                                                                REFIID riid, LPVOID* ppv) { \
        return ::platform::ModuleGetClassObject(objectMapFunction(), rclsid, riid, ppv);                \
    }                                                                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                       \
        return ::platform::ThisModule().GetLockCount() == 0 ? S_OK : S_FALSE;                           \
    }                                                                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                     \
        return ::platform::ModuleRegisterServer(objectMapFunction(), &kelpComponentLibraryAnchor_, true); \
    }                                                                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                   \
        return ::platform::ModuleRegisterServer(objectMapFunction(), &kelpComponentLibraryAnchor_, false); \
    }

namespace platform {

// ---------------------------------------------------------------------------------------------
// In-process activation

// The host path of a component library named under InprocServer32, or "" when there is none:
// - an absolute host path ("/...") that exists;
// - a device path whose file exists in the device folder ("\Windows\x.dll" copied there);
// - else, for a name in the system folder ("\Windows\x.dll", "x.dll", "libx.so"): libx.so in the
//   component library folders, $KELPSTREAM_LIB first, then the folder of the platform library
//   (the build's lib folder).
std::string ResolveComponentLibrary(const CString& path);

// The class object of an in-process class (what CoGetClassObject does for CLSCTX_INPROC_SERVER).
HRESULT GetInprocClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// Loads the component library at `path` (resolved as above) and calls its DllRegisterServer
// (or DllUnregisterServer): the installation step, also used by tests. CO_E_DLLNOTFOUND,
// CO_E_ERRORINDLL (entry point missing) or the library's result.
HRESULT RegisterComponentLibrary(const CString& path, bool bRegister = true);

// ---------------------------------------------------------------------------------------------
// Local-server activation: provided by the local-server side of the runtime (marshalling).
// A new reference to the one object that the host program of rclsid (LocalServer32) serves,
// starting the host when needed. REGDB_E_CLASSNOTREG when the class has no local server.
HRESULT CreateLocalServerObject(REFCLSID rclsid, REFIID riid, void** ppv);

}  // namespace platform
