// The host program of the marshalling tests and benchmark: offers CLSID_TestComponentHost as a
// local server, one CTestComponent shared by all clients, and ends when the last remote reference
// is released. Started by local-server activation (LocalServer32 "\Windows\marshal_test_host.exe").
//
//   marshal_test_host [-Embedding]   serve
//   marshal_test_host -NoRegister    end at once with exit code 1, without registering
// Exit codes: 0 served and ended, 1 -NoRegister, 2 registration failed, 3
// (platform::kHostExitClassOffered) another process offers the class already.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/runtime/marshal.h"
#include "interfaces/testsupport/TestComponent.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-NoRegister") == 0) return 1;

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    platform::ThisModule().SetLastUnlockHandler([&] {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ended.notify_all();
    });
    platform::SetLocalServerModule(&platform::ThisModule());

    IClassFactory* factory = nullptr;
    platform::ComObjectNoLock<platform::testing::CTestComponentHostFactory>::CreateInstance(
        IID_IClassFactory, reinterpret_cast<void**>(&factory));
    DWORD cookie = 0;
    HRESULT hr = factory ? CoRegisterClassObject(CLSID_TestComponentHost, factory, CLSCTX_LOCAL_SERVER,
                                                 REGCLS_MULTIPLEUSE, &cookie)
                         : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        if (factory) factory->Release();
        CoUninitialize();
        return hr == CO_E_OBJISREG ? platform::kHostExitClassOffered : 2;
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        ended.wait(guard, [&] { return done; });
    }
    CoRevokeClassObject(cookie);
    platform::EndLocalServerConnections(10000);  // no connection thread runs while the statics go
    factory->Release();
    platform::ThisModule().SetLastUnlockHandler(nullptr);  // it refers to this frame
    CoUninitialize();
    return 0;
}
