// The component host program: offers one in-process component as a local server, so that every
// program that creates the host's class shares the one instance of the component.
//
// Built once per hosted component; the build gives (hosts/Hosts.cmake):
//   KELP_HOST_PROGRAM           program name, e.g. "clockkeeperd"
//   KELP_HOST_CLASS_TEXT        class text, e.g. "TimeManager Class"
//   KELP_HOST_PROGID            local-server ProgID, e.g. "clockkeeperd.TimeManager"
//   KELP_HOST_CLSID, KELP_HOST_APPID, KELP_HOST_TYPELIB   the host's own GUIDs
//   KELP_HOST_TYPELIB_NAME      the type library's name, e.g. "CLOCKKEEPERDLib"
//   KELP_HOST_INPROC_PROGID     the component's in-process ProgID, e.g. "clockkeeper.TimeManager"
//   KELP_HOST_INTERFACE         the component interface, e.g. ITimeManager
//   KELP_HOST_INTERFACE_HEADER  its header, e.g. "interfaces/ITimeManager.h" (its proxy and stub)
//   KELP_HOST_OLDER_FORM        1 for the build with the older registration (no CurVer, Programmable
//                               or TypeLib in the class script) that says nothing when the
//                               component cannot be created
//
//   <program> -RegServer | /RegServer     register (AppID, class, type library); exit 0 or 1
//   <program> -UnregServer | /UnregServer unregister; exit 0 or 1
//   <program> [anything else]             serve until the last client reference goes; exit 0,
//                                         3 when another process offers the class, 1 on another
//                                         failure to offer it
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <vector>

#include KELP_HOST_INTERFACE_HEADER
#include "common/ErrorLog.h"
#include "hosts/ComponentHost.h"
#include "platform/runtime/marshal.h"
#include "platform/runtime/registry.h"

#ifndef KELP_HOST_OLDER_FORM
#define KELP_HOST_OLDER_FORM 0
#endif

namespace {

constexpr CLSID CLSID_Host = platform::GuidLiteral(KELP_HOST_CLSID);
constexpr GUID APPID_Host = platform::GuidLiteral(KELP_HOST_APPID);
constexpr GUID LIBID_Host = platform::GuidLiteral(KELP_HOST_TYPELIB);
constexpr const char* kProgramPath = "\\Windows\\" KELP_HOST_PROGRAM ".exe";

using Factory = CComponentHostFactory<KELP_HOST_INTERFACE>;

platform::RegistryScript AppIdScript() { return platform::MakeAppIdScript(APPID_Host, KELP_HOST_PROGRAM); }

platform::RegistryScript ClassScript() {
    platform::ComClassRegistration reg;
    reg.clsid = CLSID_Host;
    reg.classText = KELP_HOST_CLASS_TEXT;
    reg.progId = KELP_HOST_PROGID;
    reg.curVer = !KELP_HOST_OLDER_FORM;
    reg.programmable = !KELP_HOST_OLDER_FORM;
    reg.inprocServer = "";
    reg.localServer = kProgramPath;
    reg.appId = APPID_Host;
    reg.typeLib = KELP_HOST_OLDER_FORM ? GUID_NULL : LIBID_Host;
    return platform::MakeClassScript(reg);
}

platform::RegistryScript TypeLibScript() {
    return platform::MakeTypeLibScript(LIBID_Host, KELP_HOST_TYPELIB_NAME, kProgramPath);
}

// Each step in turn; the first failure ends it.
HRESULT Register(bool bRegister) {
    const platform::RegistryScript scripts[] = {AppIdScript(), ClassScript(), TypeLibScript()};
    for (const platform::RegistryScript& script : scripts) {
        HRESULT hr = bRegister ? platform::RegisterScript(script) : platform::UnregisterScript(script);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The program has no screen: what would be a message box goes to the error log and to stderr.
void ReportCreationFailure() {
    if (KELP_HOST_OLDER_FORM) return;
    CErrorLog log(KELP_HOST_PROGRAM ".exe", "CComponentHost");
    log.Open();
    log.LogDeepError("CComponentHost()", "COM create", "DLL COM failed!");
    std::fprintf(stderr, "%s: Debug: DLL COM failed!\n", KELP_HOST_PROGRAM);
}

// Told by the program's last unlock that serving is over (the handler may only signal).
struct QuitSignal {
    std::mutex lock;
    std::condition_variable posted;
    bool quit = false;

    void Post() {
        std::lock_guard<std::mutex> guard(lock);
        quit = true;
        posted.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock);
        posted.wait(guard, [&] { return quit; });
    }
};

// How long the end waits for the connection threads still running (they end as soon as their
// connections are shut down, unless one is inside a call).
constexpr DWORD kEndConnectionsMs = 10000;

int Serve() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s: CoInitializeEx failed: 0x%08X\n", KELP_HOST_PROGRAM, static_cast<unsigned>(hr));
        return 1;
    }
    QuitSignal quit;
    platform::ComModule& program = platform::ThisModule();
    program.SetLastUnlockHandler([&quit] { quit.Post(); });
    platform::SetLocalServerModule(&program);

    // The class object, and with it the hosted object and its component.
    platform::ComObjectNoLock<Factory>* factory = nullptr;
    hr = platform::ComObjectNoLock<Factory>::CreateInstance(&factory, CString(KELP_HOST_INPROC_PROGID), &program);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) {
        factory->AddRef();
        if (FAILED(factory->CreationResult())) ReportCreationFailure();
        hr = CoRegisterClassObject(CLSID_Host, static_cast<IClassFactory*>(factory), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s: cannot offer %s: 0x%08X\n", KELP_HOST_PROGRAM, KELP_HOST_PROGID,
                     static_cast<unsigned>(hr));
        if (factory != nullptr) factory->Release();
        program.SetLastUnlockHandler(nullptr);
        CoUninitialize();
        return hr == CO_E_OBJISREG ? platform::kHostExitClassOffered : 1;
    }

    quit.Wait();

    CoRevokeClassObject(cookie);
    // No connection thread may still run once this returns and the statics go.
    platform::EndLocalServerConnections(kEndConnectionsMs);
    factory->Release();  // the hosted object goes with it and releases the component
    program.SetLastUnlockHandler(nullptr);  // it refers to this frame
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<CString> words(argv + 1, argv + argc);
    const HostCommand command = ParseHostCommandLine(words);
    if (command == HostCommand::Serve) return Serve();

    const bool bRegister = command == HostCommand::RegServer;
    HRESULT hr = Register(bRegister);
    if (FAILED(hr)) {
        // An exit code holds 8 bits only: the HRESULT itself goes to stderr.
        std::fprintf(stderr, "%s: %s failed: 0x%08X\n", KELP_HOST_PROGRAM, bRegister ? "RegServer" : "UnregServer",
                     static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
