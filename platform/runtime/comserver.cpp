/*
 * Finds, loads and calls component libraries, and supplies the map-driven code behind the entry
 * points those libraries export. Activation runs from a CLSID through its registry entry to a host
 * file, then to a cached dlopen handle and the library's own class-object function. Registration
 * takes the same path to a different entry point, which comes back into ModuleRegisterServer to
 * write each class of the map. Path resolution and ModuleRegistrationPath are counterparts: the
 * device-style name one produces is what the other turns back into a library file. The handle
 * table is shared by the whole process and guarded by its own mutex.
 */
#include "platform/runtime/comserver.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// Module lock count

LONG ComModule::Lock() { return m_count.fetch_add(1) + 1; }

// fetch_sub returns the value before the decrement, so for each drop to zero exactly one thread
// sees n == 0 and runs the handler. The result is that thread's own n, since other threads may
// have changed the count by the time it returns.
LONG ComModule::Unlock() {
    LONG n = m_count.fetch_sub(1) - 1;
    if (n == 0) {
        std::function<void()> handler;
        {
            // The handler is copied under the lock and called after it is released. The mutex is
            // not recursive, so a handler that calls SetLastUnlockHandler would deadlock if it ran
            // with the lock held.
            std::lock_guard<std::mutex> g(m_handlerLock);
            handler = m_handler;
        }
        if (handler) handler();
    }
    return n;
}

// Setting a handler while the count is already zero does not run it; it waits for the next drop
// from 1 to 0.
void ComModule::SetLastUnlockHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> g(m_handlerLock);
    m_handler = std::move(handler);
}

// ---------------------------------------------------------------------------------------------
// Library paths

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The canonical form of a path, or the path as given when it cannot be resolved.
std::string RealPath(const std::string& path) {
    std::string real = HostRealPath(path);
    return real.empty() ? path : real;
}

// folder/name, or the regular file of folder whose name matches without regard to case; "" when none.
std::string FindFileNoCase(const std::string& folder, const std::string& name) {
    return platform::FindEntryNoCase(folder, name, IsRegularFile);
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The folders component libraries are looked for in: $KELPSTREAM_LIB, then the folder of the
// platform library itself (the build's lib folder).
std::vector<std::string> LibraryFolders() {
    std::vector<std::string> folders;
    // Folders are stored in canonical form because ModuleRegistrationPath compares them with a
    // module's folder as plain strings. Their order is the search order.
    if (const char* env = std::getenv("KELPSTREAM_LIB"); env && *env) folders.push_back(RealPath(env));
    Dl_info info;
    if (::dladdr(reinterpret_cast<const void*>(&LibraryFolders), &info) != 0 && info.dli_fname != nullptr)
        folders.push_back(HostDirName(RealPath(info.dli_fname)));
    return folders;
}

// Splits a device path into its folder names and the file name ('\' or '/' separate).
void SplitDevicePath(const std::string& path, std::vector<std::string>* folders, std::string* name) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            // Empty parts are dropped, so leading, doubled and trailing separators do not matter:
            // "\Windows\foo.dll" gives the folder "Windows" and the name "foo.dll".
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    name->clear();
    if (!parts.empty()) {
        *name = parts.back();
        parts.pop_back();
    }
    *folders = parts;
}

}  // namespace

std::string ResolveComponentLibrary(const CString& path) {
    const std::string& p = path.str();
    if (p.empty()) return std::string();
    // A leading '/' alone does not decide the matter, since '/' also separates device paths. When
    // no such host file exists, the text goes on to be tried as a device path.
    if (p[0] == '/' && IsRegularFile(p)) return RealPath(p);
    std::string host = DevicePathToHost(path);
    if (IsRegularFile(host)) return RealPath(host);

    std::vector<std::string> folders;
    std::string name;
    SplitDevicePath(p, &folders, &name);
    if (name.empty() || name == "." || name == "..") return std::string();
    // Only a bare name or one directly under Windows may fall back to the library folders; a
    // deeper path such as "\Windows\sub\foo.dll" yields "".
    if (!(folders.empty() || (folders.size() == 1 && ::strcasecmp(folders[0].c_str(), "Windows") == 0)))
        return std::string();
    std::vector<std::string> candidates;
    if (EndsWithNoCase(name, ".dll")) {
        // "foo.dll" has 7 characters, so the first 3 are kept and the candidate is "libfoo.so".
        candidates.push_back("lib" + name.substr(0, name.size() - 4) + ".so");
    } else if (EndsWithNoCase(name, ".so")) {
        candidates.push_back(name);
        if (::strncasecmp(name.c_str(), "lib", 3) != 0) candidates.push_back("lib" + name);
    } else {
        return std::string();
    }
    for (const std::string& folder : LibraryFolders())
        for (const std::string& c : candidates)
            if (std::string found = FindFileNoCase(folder, c); !found.empty()) return found;
    return std::string();
}

CString ModuleRegistrationPath(const void* addressInModule) {
    Dl_info info;
    if (addressInModule == nullptr || ::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return CString();
    std::string path = RealPath(info.dli_fname);
    std::string folder = HostDirName(path);
    std::string name = path.substr(path.rfind('/') + 1);
    // More than 6 characters means something remains between "lib" and ".so". For "libfoo.so" (9
    // characters), substr(3, 3) gives "foo" and the result is "\Windows\foo.dll".
    if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0) {
        for (const std::string& f : LibraryFolders())
            if (f == folder) return CString("\\Windows\\" + name.substr(3, name.size() - 6) + ".dll");
    }
    return CString(path);
}

// ---------------------------------------------------------------------------------------------
// Object maps

HRESULT ModuleGetClassObject(const std::vector<ObjectMapEntry>& map, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (const ObjectMapEntry& e : map)
        if (e.registration.clsid == rclsid) return e.getClassObject(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleRegisterServer(const std::vector<ObjectMapEntry>& map, const void* addressInModule, bool bRegister) {
    const CString path = ModuleRegistrationPath(addressInModule);
    if (path.IsEmpty()) return SELFREG_E_CLASS;
    HRESULT result = S_OK;
    for (const ObjectMapEntry& e : map) {
        ComClassRegistration reg = e.registration;
        reg.inprocServer = path;
        RegistryScript script = MakeClassScript(reg);
        HRESULT hr = bRegister ? RegisterScript(script) : UnregisterScript(script);
        if (FAILED(hr)) {
            // Registration stops at the first failure and leaves the earlier classes registered.
            // Unregistration goes on and reports the last failure.
            if (bRegister) return hr;
            result = hr;  // unregister the other classes all the same
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Loading component libraries

namespace {

struct LoadedLibraries {
    std::mutex lock;
    std::map<std::string, void*> handles;  // by real host path; never unloaded
};

// Allocated once and never deleted, so the table stays usable while static objects are being
// destroyed at exit.
LoadedLibraries& Libraries() {
    static LoadedLibraries* l = new LoadedLibraries;
    return *l;
}

// The entry point `symbol` of the library at host path `path`, loading it once.
HRESULT LibraryEntryPoint(const std::string& path, const char* symbol, void** fn) {
    *fn = nullptr;
    LoadedLibraries& libs = Libraries();
    void* handle = nullptr;
    {
        // Held across dlopen so that two threads cannot both load and insert the same path. A
        // library's static initializers run inside dlopen, so they must not load another component
        // through this function.
        std::lock_guard<std::mutex> g(libs.lock);
        auto it = libs.handles.find(path);
        if (it != libs.handles.end()) {
            handle = it->second;
        } else {
            // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL
            // keeps the entry points, which have the same names in each library, out of the global
            // symbol scope. A failed load is not cached, so the next request tries again.
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* why = ::dlerror();
                std::fprintf(stderr, "component library %s cannot be loaded: %s\n", path.c_str(), why ? why : "?");
                return CO_E_DLLNOTFOUND;
            }
            libs.handles.emplace(path, handle);
        }
    }
    *fn = ::dlsym(handle, symbol);
    return *fn ? S_OK : CO_E_ERRORINDLL;
}

}  // namespace

HRESULT GetInprocClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    CString server;
    if (!RegistryGetString(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(rclsid) + "\\InprocServer32", "", &server) ||
        server.IsEmpty())
        return REGDB_E_CLASSNOTREG;
    std::string path = ResolveComponentLibrary(server);
    if (path.empty()) return CO_E_DLLNOTFOUND;
    void* fn = nullptr;
    HRESULT hr = LibraryEntryPoint(path, "DllGetClassObject", &fn);
    if (FAILED(hr)) return hr;
    // Runs with the table's lock released, so the library may itself create in-process objects
    // from here.
    hr = reinterpret_cast<LPFNGETCLASSOBJECT>(fn)(rclsid, riid, ppv);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

HRESULT RegisterComponentLibrary(const CString& libraryPath, bool bRegister) {
    std::string path = ResolveComponentLibrary(libraryPath);
    if (path.empty()) return CO_E_DLLNOTFOUND;
    void* fn = nullptr;
    HRESULT hr = LibraryEntryPoint(path, bRegister ? "DllRegisterServer" : "DllUnregisterServer", &fn);
    if (FAILED(hr)) return hr;
    return reinterpret_cast<HRESULT (*)()>(fn)();
}

}  // namespace platform
