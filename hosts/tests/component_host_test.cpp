// The component host program: its objects in process (class factory, hosted object, command line),
// and the built host programs for real: registration, one shared component for every client
// process, the end of the program with the last reference, a missing component, a host that dies.
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hosts/ComponentHost.h"
#include "hosts/tests/HostTestSupport.h"
#include "interfaces/ISensorManager.h"
#include "interfaces/ITimeManager.h"
#include "platform/runtime/marshal.h"
#include "platform/runtime/oleauto.h"
#include "platform/runtime/process.h"
#include "platform/runtime/registry.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace component_host_test {

using kelptest::ProcessGone;
using kelptest::RunProgram;
using kelptest::WaitUntil;

// The error-log lines that hold the text.
std::vector<std::string> LogLinesWith(const std::string& text) {
    // Reads the whole log of the simulated board, not just this test's share, so a caller that
    // counts lines depends on what was logged before.
    std::vector<std::string> found;
    for (const std::string& line : platform::simboard::ErrorLogLines())
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// ---------------------------------------------------------------------------------------------
// The command line

TEST(HostCommandLine, FirstRegistrationTokenDecidesInAnyCase) {
    // The words are those after the program name, since main leaves argv[0] out before it parses.
    struct Case {
        std::vector<CString> words;
        HostCommand command;
    };
    // Only a single leading character is stripped: "--RegServer" becomes "-RegServer", which
    // matches neither name, so the program serves. A lone "-" is shorter than two characters and
    // is skipped before any comparison.
    const Case cases[] = {
        {{"-RegServer"}, HostCommand::RegServer},
        {{"/regserver"}, HostCommand::RegServer},
        {{"-REGSERVER"}, HostCommand::RegServer},
        {{"/rEgSeRvEr"}, HostCommand::RegServer},
        {{"-UnregServer"}, HostCommand::UnregServer},
        {{"/UNREGSERVER"}, HostCommand::UnregServer},
        {{"-Embedding", "/RegServer"}, HostCommand::RegServer},     // other tokens are skipped
        {{"/UnregServer", "-RegServer"}, HostCommand::UnregServer},  // the first one decides
        {{"RegServer"}, HostCommand::Serve},                         // not introduced by - or /
        {{"-RegServerX"}, HostCommand::Serve},
        {{"--RegServer"}, HostCommand::Serve},
        {{"-"}, HostCommand::Serve},
        {{"-Embedding"}, HostCommand::Serve},
        {{}, HostCommand::Serve},
    };
    for (const Case& c : cases) {
        // The joined text only labels a failure, so the case can be told from the output; for the
        // empty command line the label is empty too.
        CString joined;
        for (const CString& w : c.words) joined += w + " ";
        EXPECT_EQ(ParseHostCommandLine(c.words), c.command) << joined.GetString();
    }
}

// ---------------------------------------------------------------------------------------------
// The objects, in this process

class HostObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    // Runs after the test body has returned, so the interface pointers local to the body are
    // already released when COM is closed.
    void TearDown() override { CoUninitialize(); }

    // googletest makes a new fixture for each test, so each test gets its own device folder and
    // does not inherit the folder of the one before.
    platform::ScopedDeviceFolder m_folder{"kelp-hostobj"};
    // Passed to the factory in place of the process-wide module it would take for a null pointer,
    // so the lock count starts at 0 and moves only through what the test does.
    platform::ComModule m_program;
};

// Checks the path from the factory through the hosted object to the component: the factory queries
// the hosted object, whose interface map passes ITimeManager and IDispatch on to the component and
// answers the rest itself.
TEST_F(HostObjectsTest, EveryCreationHandsOutTheOneComponent) {
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeTimeManagerLibrary), S_OK);
    using Factory = platform::ComObjectNoLock<CComponentHostFactory<ITimeManager>>;
    // A borrowed pointer for the methods IClassFactory lacks, such as HostedObject(). The CComPtr
    // below holds the reference, so this one may be used only while that lives.
    Factory* made = nullptr;
    ASSERT_EQ(Factory::CreateInstance(&made, CString(kTimeManagerInprocProgId), &m_program), S_OK);
    CComPtr<IClassFactory> factory(made);
    ASSERT_EQ(made->CreationResult(), S_OK);

    CComPtr<ITimeManager> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITimeManager, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITimeManager, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(first.p, second.p);
    EXPECT_EQ(first.p, made->HostedObject()->Component());  // the component itself, not a wrapper
    VARIANT_BOOL accepted = VARIANT_FALSE;
    LONG code = -1;
    // The value goes in through one pointer and is read back through the other, which shows shared
    // state in addition to equal addresses.
    ASSERT_EQ(first->RequestTimeAdjustment(-2500, &accepted, &code), S_OK);
    LONGLONG pending = 0;
    ASSERT_EQ(second->GetRequestedTimeAdjustment(&pending, &code), S_OK);
    EXPECT_EQ(pending, -2500);

    // IDispatch is the component's; IUnknown and ISupportErrorInfo are the hosted object's own.
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    CComPtr<IDispatch> componentDispatch;
    ASSERT_EQ(first.QueryInterface(&componentDispatch), S_OK);
    EXPECT_EQ(dispatch.p, componentDispatch.p);
    CComPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_ITimeManager), S_OK);
    // The hosted object vouches for error information on its one component interface only; S_FALSE
    // is a success code, so these answers have to be compared exactly rather than tested with
    // SUCCEEDED.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_ISensorManager), S_FALSE);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown.p, static_cast<IUnknown*>(errorInfo.p));
    CComPtr<ISensorManager> other;
    // The hosted object has no map entry for this interface, so the request is refused there and
    // the component is not asked.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ISensorManager, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
    EXPECT_EQ(other.p, nullptr);

    // Refusals, and the server lock on the program's count.
    ITimeManager* out = reinterpret_cast<ITimeManager*>(0x1);
    // The junk address 0x1 in the out pointer makes the check below meaningful: NULL afterwards
    // can only come from the factory clearing it. The aggregation check comes first in
    // CreateInstance and clears the pointer itself.
    EXPECT_EQ(factory->CreateInstance(unknown, IID_ITimeManager, reinterpret_cast<void**>(&out)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITimeManager, nullptr), E_POINTER);
    EXPECT_EQ(m_program.GetLockCount(), 0);  // handing out the component does not lock the program
    bool ended = false;
    // The handler refers to a local of this test, while m_program outlives the test body. It is
    // therefore removed again before the body ends.
    m_program.SetLastUnlockHandler([&] { ended = true; });
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_program.GetLockCount(), 1);
    EXPECT_FALSE(ended);
    // The count goes from 1 back to 0, and the handler has run by the time LockServer returns.
    // This is the same signal that ends Serve() in the real program.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_program.GetLockCount(), 0);
    EXPECT_TRUE(ended);
    m_program.SetLastUnlockHandler(nullptr);
}

// Covers two of the steps in CreateInprocComponent that can fail, the ProgID lookup and the
// loading of the class object, and checks that the code of the failed step reaches the client
// unchanged.
TEST_F(HostObjectsTest, WithoutTheComponentEveryCreationFails) {
    // The ProgID is not registered at all, then registered with a class whose library is missing.
    using Factory = platform::ComObjectNoLock<CComponentHostFactory<ITimeManager>>;
    CLSID unused = CLSID_NULL;
    // Must be taken before the registry writes below, while the ProgID is still unknown; it is the
    // result expected in the first round of the loop.
    const HRESULT hrNoProgId = CLSIDFromProgID(kTimeManagerInprocProgId, &unused);
    ASSERT_TRUE(FAILED(hrNoProgId));
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, CString(kTimeManagerInprocProgId) + "\\CLSID", "",
                                            platform::GuidToString(CLSID_FakeTimeManager)));
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT,
                                            "CLSID\\" + platform::GuidToString(CLSID_FakeTimeManager) +
                                                "\\InprocServer32",
                                            "", "\\Windows\\hoststest_no_such_library.dll"));
    IClassFactory* probe = nullptr;
    // Makes the same call as CreateInprocComponent does after the ProgID lookup, so its failure is
    // the one the factory should report once the ProgID resolves.
    const HRESULT hrNoLibrary = CoGetClassObject(CLSID_FakeTimeManager, CLSCTX_INPROC_SERVER, nullptr,
                                                 IID_IClassFactory, reinterpret_cast<void**>(&probe));
    ASSERT_TRUE(FAILED(hrNoLibrary));
    platform::RegistryScript progIdKey;
    // Names the ProgID key alone. Unregistering it leaves the class key in place, so the second
    // round has to restore just the ProgID.
    progIdKey.keys.push_back({.name = kTimeManagerInprocProgId});

    // Round 0 removes the ProgID and expects the lookup failure; round 1 writes it back and
    // expects the failure to load the library. A new factory is needed in each round because the
    // component is tried once, in the hosted object's constructor.
    for (int step = 0; step < 2; ++step) {
        if (step == 0) {
            ASSERT_EQ(platform::UnregisterScript(progIdKey), S_OK);
        } else {
            ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, CString(kTimeManagerInprocProgId) + "\\CLSID",
                                                    "", platform::GuidToString(CLSID_FakeTimeManager)));
        }
        const HRESULT expected = step == 0 ? hrNoProgId : hrNoLibrary;
        Factory* made = nullptr;
        // Making the factory succeeds even without a component: the hosted object's constructor
        // only stores the failure, which CreationResult() then hands on.
        ASSERT_EQ(Factory::CreateInstance(&made, CString(kTimeManagerInprocProgId), &m_program), S_OK);
        CComPtr<IClassFactory> factory(made);
        EXPECT_EQ(made->CreationResult(), expected);
        EXPECT_EQ(made->HostedObject()->Component(), nullptr);
        // IUnknown fails as well, although the hosted object could answer it, because the factory
        // looks at the creation result before it queries anything.
        for (const IID* iid : {&IID_ITimeManager, &IID_IDispatch, &IID_IUnknown}) {
            void* out = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(factory->CreateInstance(nullptr, *iid, &out), expected);
            EXPECT_EQ(out, nullptr);
        }
        // The hosted object itself answers nothing of the component while it has none.
        void* out = nullptr;
        // Asked directly, without the factory's check, the hosted object reports a missing
        // interface rather than the stored creation failure.
        EXPECT_EQ(made->HostedObject()->QueryInterface(IID_ITimeManager, &out), E_NOINTERFACE);
        EXPECT_EQ(made->HostedObject()->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
    }
}

// ---------------------------------------------------------------------------------------------
// The built programs

struct HostBuild {
    const char* program;
    // Gives both the ProgID and the class text: "clockkeeperd" with "TimeManager" stands for
    // "clockkeeperd.TimeManager" and "TimeManager Class".
    const char* coclass;
    const char* clsid;
    const char* appId;
    const char* typeLib;
    // True for a build with KELP_HOST_OLDER_FORM set to 1; it turns around the expectations for
    // CurVer, Programmable and the class's TypeLib key.
    bool olderForm;
};

// The expected identity of each host, written out here independently of the build's own settings,
// so a GUID changed in the build must be changed here too. The GUIDs are compared as text, so they
// keep the braces and upper case of GuidToString.
const HostBuild kBuilds[] = {
    {"hostwatchd", "SystemManager", "{07423D56-CBB2-440B-B521-F73AF482E27F}", "{37D6B2FB-65CA-4ACB-86C3-73C3808BBAAB}",
     "{4A8600AD-8B15-4E6B-AC51-283214097DEA}", false},
    {"clockkeeperd", "TimeManager", "{E5173374-8DF3-418F-A640-3B97778D169D}", "{AD1E3C94-A4F1-4381-9AD8-881EA313D336}",
     "{9BE2AC8B-CD38-4C34-89FD-D52161801662}", false},
    {"recvaultd", "StorageManager", "{88699003-BD2A-4BDC-BF12-1C598FE70929}", "{1E4F0483-6D54-4D6D-BA99-EE901FC1FA19}",
     "{474DBD97-2B47-4894-A336-CE568551E06F}", false},
    {"probehubd", "SensorManager", "{9E0811AE-0703-4627-A6A8-9C75B8F49345}", "{E755025D-C679-4C92-8CC7-EDDB35265BCB}",
     "{F5093AC5-647F-488D-95DA-E7CE6BC9510A}", true},
    {"linkhubd", "CommunicationServer", "{987B07EC-E32D-4554-89F8-DECA758ED42C}",
     "{6350D554-39F7-4EA2-8D20-9318FB0C9770}", "{C64EBF34-8ABB-4D73-A322-B7F28CF9C964}", false},
    {"netcourierd", "NetworkServiceManager", "{6802E87A-2162-4E67-9B4B-C916C4386AA4}",
     "{92556552-F902-434A-8A3D-89CBD143B0C4}", "{C50C3AA6-762F-4AE9-972A-B94CF8D8598A}", false},
    {"rigmapd", "LayoutManager", "{D1F6260E-0BF2-4318-86CB-FDE7C26D23D3}", "{70029378-C423-433F-A0B8-E79DB15EF37B}",
     "{1CB2F2E3-A592-45FB-9C6D-A0088EF74497}", false},
    {"setupkeeperd", "ConfigManager", "{5CAEE562-2D79-439D-A498-113D56E17CF3}",
     "{7BF34F55-0907-40F2-8C49-B793FC601C48}", "{94008267-A459-4020-A3AB-0BA2996468DF}", false},
    {"cyclerund", "GroupRecorder", "{FAA484FF-8962-4813-89A2-557EBA9BD6E0}", "{53C02FA5-3068-4E82-97A8-EC0292E1BA5D}",
     "{3FD3ED94-4528-4ECA-81AF-66681705673A}", false},
    {"dialcored", "ModemManager", "{FF082DC7-4957-4929-97CB-B27B154A4650}", "{FBF00917-FD5A-41F5-9ED0-7C77D393FC84}",
     "{C298BF5D-A85D-4B89-80C0-7AC06B6A668A}", false},
};

// Has to give the same text as kProgramPath in the host, because the test compares it with the
// registered LocalServer32 value.
CString ProgramPath(const HostBuild& b) { return CString("\\Windows\\") + b.program + ".exe"; }
CString ProgId(const HostBuild& b) { return CString(b.program) + "." + b.coclass; }
// Returns a reference into the static table, so it stays valid for the whole run. An unknown name
// throws, which fails the test that asked.
const HostBuild& Build(const char* program) {
    for (const HostBuild& b : kBuilds)
        if (CString(b.program) == program) return b;
    throw std::invalid_argument(program);
}

// Runs the real host programs against a device folder of its own. Hosts come about in two ways and
// are tracked apart: those started by hand by their handle, those reached through activation by
// their process id. TearDown must see both kinds gone before the folder member is destroyed.
class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override {
        // A host left running (by a failed test, or one that never ends) goes before its folder.
        // A host whose last client has gone ends by itself; one that does not is ended here.
        for (pid_t pid : m_hosts) {
            if (!WaitUntil([&] { return ProcessGone(pid); }, 5000)) ::kill(pid, SIGKILL);
            // kill() only sends the signal, so a second wait is needed before the process can be
            // taken as gone.
            WaitUntil([&] { return ProcessGone(pid); });
        }
        for (HANDLE process : m_started) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        CoUninitialize();
    }

    // Starts a host program by hand and waits until it offers its class.
    HANDLE StartServing(const HostBuild& build, const std::vector<CString>& args) {
        // Gives null when the program cannot be started. Otherwise the handle belongs to m_started
        // and is closed in TearDown, so callers must not close it. It is also returned when the
        // program has already ended, which callers detect with a wait of 0 ms.
        DWORD pid = 0;
        HANDLE process = platform::StartProgram(ProgramPath(build), args, &pid);
        if (process == nullptr) return nullptr;
        m_started.push_back(process);
        CLSID clsid = CLSID_NULL;
        // Taken from the table and not through the ProgID, so finding the socket does not depend
        // on the registration.
        CLSIDFromString(build.clsid, &clsid);
        const std::string socket = platform::LocalServerSocketPath(clsid);
        // Served by this program, not by a host of an earlier test that is still on its way out
        // (or by the socket file such a host left behind).
        WaitUntil([&] {
            // The second condition stops the waiting early when the program exits instead of
            // serving, for example because another process still offers the class.
            return ServingPid(socket) == static_cast<pid_t>(pid) || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        });
        return process;
    }

    // The process listening on a local server's socket; 0 when none is.
    static pid_t ServingPid(const std::string& socket) {
        // Connects to the socket and asks the kernel who is on the other end. The process id comes
        // from the kernel and not from the file, so a socket file without a listener refuses the
        // connection and yields 0.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit together with its terminating zero: a path as long as sun_path itself
        // is already refused, because the copy below takes size() + 1 bytes.
        if (socket.size() >= sizeof(address.sun_path)) {
            ::close(fd);
            return 0;
        }
        std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
        pid_t served = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            ucred peer{};
            socklen_t length = sizeof(peer);
            // On the connecting side of a Unix socket, SO_PEERCRED names the process that called
            // listen(), which is the host itself.
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) served = peer.pid;
        }
        ::close(fd);
        return served;
    }

    HRESULT CreateTimeManager(CComPtr<ITimeManager>& manager) {
        // Drops a reference the caller may still hold, so that it neither keeps an earlier host
        // alive nor gets overwritten by the new one.
        manager.Release();
        CLSID clsid = CLSID_NULL;
        HRESULT hr = CLSIDFromProgID(kTimeManagerHostProgId, &clsid);
        if (FAILED(hr)) return hr;
        hr = manager.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER);
        // Remembered so that TearDown can wait for this host; a set, because several creations may
        // reach the same process.
        if (SUCCEEDED(hr)) m_hosts.insert(HostPid(manager));
        return hr;
    }
    // The process that serves the component (the fake answers its process id as its status).
    static pid_t HostPid(ITimeManager* manager) {
        // Works by a call into the host, so it needs a live connection. The result is 0 when the
        // call fails or the status is not a 32-bit integer.
        CComVariant status;
        LONG code = -1;
        if (FAILED(manager->GetComponentStatus(&status, &code)) || status.vt != VT_I4) return 0;
        return static_cast<pid_t>(status.lVal);
    }

    platform::ScopedDeviceFolder m_folder{"kelp-hosts"};
    // Hosts reached by CreateTimeManager, whether activation started them or StartServing did; the
    // latter are in m_started as well.
    std::set<pid_t> m_hosts;
    std::vector<HANDLE> m_started;
};

// Takes each build through a full round: register, check the keys of the AppID, class and type
// library scripts, unregister, and check that they are gone.
TEST_F(HostProgramTest, RegServerAndUnregServerWriteAndRemoveTheScripts) {
    // Something else registered under the shared parents stays.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-1111-2222-3333-444444444444}", "",
                                            "Other"));
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, "AppID\\other.EXE", "AppID", "x"));
    // The spellings rotate over the builds so that each is tried on a real program: the build at
    // index 5 registers with form 5 % 4 = 1, "/regserver", and unregisters with form 5 % 2 = 1,
    // "-unregserver".
    const char* regForms[] = {"-RegServer", "/regserver", "-REGSERVER", "/rEgSeRvEr"};
    const char* unregForms[] = {"/UnregServer", "-unregserver"};
    int form = 0;
    for (const HostBuild& b : kBuilds) {
        SCOPED_TRACE(b.program);
        const CString progId = ProgId(b);
        const CString classText = CString(b.coclass) + " Class";
        const CString clsidKey = CString("CLSID\\") + b.clsid;
        ASSERT_EQ(RunProgram(ProgramPath(b), {"-Embedding", regForms[form % 4]}), 0);

        CString value;
        // The value is compared only if it was read, so text left in the variable by an earlier
        // read cannot make a later check pass.
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, progId, "", &value) && value == classText);
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, progId + "\\CLSID", "", &value) && value == b.clsid);
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, progId + ".1", "", &value) && value == classText);
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, progId + ".1\\CLSID", "", &value) &&
                    value == b.clsid);
        EXPECT_EQ(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, progId + "\\CurVer"), !b.olderForm);
        if (!b.olderForm) {
            EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, progId + "\\CurVer", "", &value) &&
                        value == progId + ".1");
        }
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey, "", &value) && value == classText);
        // The class points to the versioned name here, such as "clockkeeperd.TimeManager.1", and
        // to the plain one under VersionIndependentProgID.
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey + "\\ProgID", "", &value) &&
                    value == progId + ".1");
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey + "\\VersionIndependentProgID", "",
                                                &value) &&
                    value == progId);
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey + "\\LocalServer32", "", &value) &&
                    value == ProgramPath(b));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32"));
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey, "AppID", &value) && value == b.appId);
        EXPECT_EQ(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable"), !b.olderForm);
        // The whole condition is compared with the form of the build: newer builds must have the
        // right GUID here, the older one must not. The type library itself is registered by both
        // forms, which is why the TypeLib check further down has no such condition.
        EXPECT_EQ(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey + "\\TypeLib", "", &value) &&
                      value == b.typeLib,
                  !b.olderForm);
        // The AppID is registered in both directions: the GUID key names the program, and the key
        // named after the program's file holds the GUID.
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, CString("AppID\\") + b.appId, "", &value) &&
                    value == b.program);
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, CString("AppID\\") + b.program + ".EXE", "AppID",
                                                &value) &&
                    value == b.appId);
        EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, CString("TypeLib\\") + b.typeLib));
        // Through the ProgID, as a client finds it.
        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(CLSIDFromProgID(progId.GetString(), &clsid), S_OK);
        EXPECT_EQ(platform::GuidToString(clsid), b.clsid);

        // The extra "-RegServer" must have no effect, since the first registration token decides;
        // if it did, the keys checked below would still be there.
        ASSERT_EQ(RunProgram(ProgramPath(b), {unregForms[form % 2], "-RegServer"}), 0);
        ++form;
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, progId));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, progId + ".1"));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, CString("AppID\\") + b.appId));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, CString("AppID\\") + b.program + ".EXE"));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, CString("TypeLib\\") + b.typeLib));
    }
    // Checked after the last build, so no unregistration along the way may have removed a shared
    // parent with everything under it.
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID\\{00000000-1111-2222-3333-444444444444}"));
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "AppID\\other.EXE"));
}

// Follows a host from its start to its exit for command lines without a valid registration token,
// and checks that a client's creation finds the running host and that its release ends it with
// exit code 0.
TEST_F(HostProgramTest, OtherCommandLinesServeUntilTheLastReferenceGoes) {
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeTimeManagerLibrary), S_OK);
    ASSERT_EQ(RunProgram(kTimeManagerHost, {"/RegServer"}), 0);
    const std::vector<CString> commandLines[] = {{"-Embedding"}, {"RegServer"}, {"-RegServerX", "/Automation"}, {}};
    for (const std::vector<CString>& args : commandLines) {
        // An empty command line has no first word to show, so it gets a label of its own.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0].GetString());
        HANDLE process = StartServing(Build("clockkeeperd"), args);
        ASSERT_NE(process, nullptr);
        // A wait of 0 ms only polls: WAIT_TIMEOUT means the process still runs. This also catches
        // a host that StartServing returned after it had exited.
        ASSERT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // serving

        CComPtr<ITimeManager> manager;
        ASSERT_EQ(CreateTimeManager(manager), S_OK);
        // Equal ids show that activation used the host already running instead of starting a
        // second one.
        EXPECT_EQ(HostPid(manager), static_cast<pid_t>(GetProcessId(process)));
        EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        manager.Release();
        // The release brings the lock count to 0, whose handler wakes Serve(). Serve() may then
        // spend up to 10 seconds ending its connections, so the limit here has to be longer than
        // that.
        ASSERT_EQ(WaitForSingleObject(process, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
        // Starts as a failure, so the 0 expected below must come from the process.
        DWORD code = 1;
        ASSERT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(HostProgramTest, TwoClientProcessesShareOneComponentAndTheLastReleaseEndsTheHost) {
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeTimeManagerLibrary), S_OK);
    ASSERT_EQ(RunProgram(kTimeManagerHost, {"-RegServer"}), 0);

    // This process starts the host through activation.
    CComPtr<ITimeManager> manager;
    ASSERT_EQ(CreateTimeManager(manager), S_OK);
    const pid_t host = HostPid(manager);
    ASSERT_GT(host, 0);
    // A different process id proves that the component was not simply loaded into the test itself.
    ASSERT_NE(host, ::getpid());

    // What this client asks for, the other process sees, and the other way round.
    VARIANT_BOOL accepted = VARIANT_FALSE;
    LONG code = -1;
    ASSERT_EQ(manager->RequestTimeAdjustment(1234, &accepted, &code), S_OK);
    // The client runs as a separate process and reports through its exit code, which RunProgram
    // returns.
    EXPECT_EQ(RunProgram(kHostClient, {"expect", "1234"}), kClientOk);
    EXPECT_EQ(RunProgram(kHostClient, {"expect", "999"}), kClientMismatch);  // the check can fail
    EXPECT_EQ(RunProgram(kHostClient, {"request", "-5678"}), kClientOk);
    LONGLONG pending = 0;
    ASSERT_EQ(manager->GetRequestedTimeAdjustment(&pending, &code), S_OK);
    EXPECT_EQ(pending, -5678);
    EXPECT_EQ(HostPid(manager), host);  // the other client's release did not end the host

    manager.Release();
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(host); }));

    // The next client gets a new host, and with it a new component.
    ASSERT_EQ(CreateTimeManager(manager), S_OK);
    // The component went with the old host and took the pending -5678 along, so the new one must
    // start without a request.
    EXPECT_NE(HostPid(manager), host);
    ASSERT_EQ(manager->GetRequestedTimeAdjustment(&pending, &code), S_OK);
    EXPECT_EQ(code, -1);  // nothing pending
}

// Runs the hosts without registering the fake component, so they still offer their class but have
// nothing to hand out. One newer and one older build are used, because only the newer form reports
// the failure.
TEST_F(HostProgramTest, WithoutTheComponentEveryCreationFailsAndTheHostKeepsRunning) {
    struct Case {
        const char* program;
        const IID* iid;
        const char* inprocProgId;
        bool reported;  // the stand-in for the message box
    };
    const Case cases[] = {
        {"clockkeeperd", &IID_ITimeManager, kTimeManagerInprocProgId, true},
        {"probehubd", &IID_ISensorManager, "probehub.SensorManager", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const HostBuild& b = Build(c.program);
        ASSERT_EQ(RunProgram(ProgramPath(b), {"-RegServer"}), 0);
        CLSID clsid = CLSID_NULL;
        ASSERT_EQ(CLSIDFromProgID(ProgId(b).GetString(), &clsid), S_OK);
        CLSID unused = CLSID_NULL;
        // The same lookup, made here against the same registry, gives the code the host got when
        // it tried its component; the client must receive exactly that.
        const HRESULT expected = CLSIDFromProgID(c.inprocProgId, &unused);  // what the host meets
        ASSERT_TRUE(FAILED(expected));

        HANDLE process = StartServing(b, {"-Embedding"});
        ASSERT_NE(process, nullptr);
        // The second attempt shows that the failure is kept and that the first one did not end the
        // host.
        for (int attempt = 0; attempt < 2; ++attempt) {
            void* object = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, *c.iid, &object), expected);
            EXPECT_EQ(object, nullptr);
        }
        EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));

        const std::vector<std::string> lines = LogLinesWith("DLL COM failed!");
        if (c.reported) {
            // The report is written by Serve() before the class is offered; the two failed
            // creations add nothing to it.
            ASSERT_EQ(lines.size(), 1u);  // once, at start
            EXPECT_NE(lines[0].find(std::string("\t") + c.program + ".exe\t"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("\tCOM create\tDLL COM failed!"), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // The second case expects no such line at all, so the report of the first must not still
        // be in the log.
        platform::simboard::Reset();
        // No client holds a reference whose release could end this host, so it is ended by force.
        ASSERT_TRUE(TerminateProcess(process, 9));
        ASSERT_EQ(WaitForSingleObject(process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    }
}

// The host is killed while a client still holds a reference. The old pointer must then fail
// cleanly instead of hanging, and a new creation must not be held up by what the dead host left
// behind.
TEST_F(HostProgramTest, AClientWhoseHostDiesGetsAFailureAndCanStartAnother) {
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeTimeManagerLibrary), S_OK);
    ASSERT_EQ(RunProgram(kTimeManagerHost, {"-RegServer"}), 0);
    CComPtr<ITimeManager> manager;
    ASSERT_EQ(CreateTimeManager(manager), S_OK);
    const pid_t host = HostPid(manager);
    // The id must be a real one before it goes to kill(), for which 0 means the caller's own
    // process group.
    ASSERT_GT(host, 0);
    // SIGKILL cannot be caught, so the host gets no chance to revoke its class or close its
    // connections in order.
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(host); }));

    LONGLONG pending = 0;
    LONG code = 0;
    EXPECT_TRUE(FAILED(manager->GetRequestedTimeAdjustment(&pending, &code)));
    EXPECT_TRUE(FAILED(manager->Init(&code)));  // and every later call

    // A second pointer keeps the dead connection in place while the new host is started; reusing
    // the first would release it beforehand.
    CComPtr<ITimeManager> again;
    ASSERT_EQ(CreateTimeManager(again), S_OK);
    EXPECT_NE(HostPid(again), host);
    EXPECT_EQ(again->Init(&code), S_OK);
}

}  // namespace component_host_test
