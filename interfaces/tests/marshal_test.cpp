// Local servers across processes: activation of the test host program, every parameter kind
// through proxy and stub, shared objects, reference counts across processes, host and client
// deaths (a host that dies half-way through its reply too), concurrent calls, bodies larger than a
// connection's buffer, and a host's answers to malformed requests.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/ITestComponent.h"
#include "platform/runtime/marshal.h"
#include "platform/runtime/marshal_internal.h"
#include "platform/runtime/process.h"
#include "platform/runtime/registry.h"
#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "interfaces/testsupport/TestComponent.h"
#include "platform/runtime/tests/marshal_test_values.h"

extern char** environ;

// An interface that the test host does not know (its description is linked only into the tests).
#define KELP_METHODS_ITestUnknownToHost(METHOD) METHOD(Nothing, (retval, LONG*, plReturCode))
KELP_DESCRIBE_INTERFACE(ITestUnknownToHost, "{0D6F3E7A-94B1-4C2E-8E57-3A1B9C0D2E4F}", KELP_METHODS_ITestUnknownToHost);

namespace marshal_test {

using platform::marshal::detail::ProcessGone;
using namespace platform::testing;

constexpr CLSID CLSID_InTestProcess = platform::GuidLiteral("{5A0C1E2B-7D3F-4A6B-9C8D-1E2F3A4B5C6D}");
constexpr CLSID CLSID_NotRegistered = platform::GuidLiteral("{5A0C1E2B-7D3F-4A6B-9C8D-1E2F3A4B5C6E}");
constexpr CLSID CLSID_FakeHost = platform::GuidLiteral("{5A0C1E2B-7D3F-4A6B-9C8D-1E2F3A4B5C6F}");

bool WaitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A second client process (marshal_test_peer) driven line by line.
class Peer {
public:
    Peer() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(KELP_MARSHAL_PEER), nullptr};
        if (::posix_spawn(&m_pid, KELP_MARSHAL_PEER, &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_to = in[1];
        m_from = out[0];
    }
    ~Peer() {
        if (m_to >= 0) ::close(m_to);
        if (m_pid > 0 && !WaitUntil([&] { return Reap(); }, 10000)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_from >= 0) ::close(m_from);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void Send(const std::string& command) {
        std::string line = command + "\n";
        ASSERT_EQ(::write(m_to, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The next line of the peer's answer ("<timeout>" after 15 s, "<eof>" when it ended).
    std::string Read() {
        for (;;) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            pollfd p{m_from, POLLIN, 0};
            if (::poll(&p, 1, 15000) <= 0) return "<timeout>";
            char buf[256];
            ssize_t n = ::read(m_from, buf, sizeof(buf));
            if (n <= 0) return "<eof>";
            m_buffer.append(buf, static_cast<size_t>(n));
        }
    }
    std::string Ask(const std::string& command) {
        Send(command);
        return Read();
    }
    // Ends the peer's input: it releases what it holds and ends.
    void CloseInput() {
        if (m_to >= 0) ::close(m_to);
        m_to = -1;
    }
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    bool Reap() {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || r < 0) {
            m_pid = -1;
            return true;
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    std::string m_buffer;
};

// The process's state letter from /proc ('T' stopped), 0 when it cannot be read.
char ProcessState(pid_t pid) {
    const std::string stat = kelptest::ReadProcFile(pid, "stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        SetHostCommand("\\Windows\\marshal_test_host.exe");
        ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, CString(kTestComponentHostProgId) + "\\CLSID", "",
                                                platform::GuidToString(CLSID_TestComponentHost)));
    }
    void TearDown() override {
        // A host ends by itself once its clients let go; one a failed test left running (or a
        // stopped one) is ended before its folder goes.
        for (pid_t pid : m_hosts) {
            if (ProcessState(pid) == 'T' || !WaitUntil([&] { return ProcessGone(pid); }, 5000)) ::kill(pid, SIGKILL);
            WaitUntil([&] { return ProcessGone(pid); });
        }
        platform::SetDeviceSetting("CallLimitMs", "");
        CoUninitialize();
    }

    static void SetHostCommand(const CString& command, REFCLSID clsid = CLSID_TestComponentHost) {
        ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT,
                                                "CLSID\\" + platform::GuidToString(clsid) + "\\LocalServer32", "",
                                                command));
    }
    // Creates the test host's object by its ProgID, as the client wrappers do.
    HRESULT Create(CComPtr<ITestComponent>& object) {
        object.Release();
        CLSID clsid = CLSID_NULL;
        HRESULT hr = CLSIDFromProgID(kTestComponentHostProgId, &clsid);
        if (FAILED(hr)) return hr;
        hr = object.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER);
        if (SUCCEEDED(hr)) m_hosts.insert(HostPid(object));
        return hr;
    }
    // This process offers CLSID_InTestProcess itself: its factory (one reference, the caller's to
    // release) and the registration's cookie.
    static void OfferInThisProcess(IClassFactory** factory, DWORD* cookie) {
        ASSERT_EQ(platform::ComObjectNoLock<CTestComponentHostFactory>::CreateInstance(
                      IID_IClassFactory, reinterpret_cast<void**>(factory)),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_InTestProcess, *factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, cookie),
                  S_OK);
    }
    static pid_t HostPid(ITestComponent* object) {
        LONG pid = 0;
        return SUCCEEDED(object->GetProcessId(&pid)) ? static_cast<pid_t>(pid) : 0;
    }
    static std::string State(ITestComponent* object) {
        CComBSTR text;
        if (FAILED(object->GetState(&text))) return "<failed>";
        return text.ToCString().GetString();
    }

    platform::ScopedDeviceFolder m_folder{"kelp-marshal"};
    std::set<pid_t> m_hosts;
};

// ---------------------------------------------------------------------------------------------
// Every parameter kind, both ways

TEST_F(LocalServerTest, ScalarsTravelBothWaysExactly) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    ASSERT_NE(HostPid(object), ::getpid());

    struct Row {
        LONG l;
        LONGLONG i64;
        DOUBLE d;
        FLOAT f;
        BYTE b;
        SHORT s;
        VARIANT_BOOL vb;
        DATE dt;
    };
    const Row rows[] = {
        {0, 0, 0.0, 0.0f, 0, 0, VARIANT_FALSE, 0.0},
        {INT_MIN, LLONG_MIN, -0.0, -1.5e-30f, 255, SHRT_MIN, VARIANT_TRUE, -657434.0},
        {INT_MAX, LLONG_MAX, std::numeric_limits<double>::infinity(), std::numeric_limits<float>::max(), 128,
         SHRT_MAX, VARIANT_TRUE, 2958465.999988426},
        {-7, 0x0123456789ABCDEFll, std::nan(""), std::nanf(""), 1, -1, VARIANT_FALSE, 45000.25},
    };
    for (const Row& r : rows) {
        Row got{};
        LONG code = -1;
        ASSERT_EQ(object->EchoScalars(r.l, r.i64, r.d, r.f, r.b, r.s, r.vb, r.dt, &got.l, &got.i64, &got.d, &got.f,
                                      &got.b, &got.s, &got.vb, &got.dt, &code),
                  S_OK);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got.l, r.l);
        EXPECT_EQ(got.i64, r.i64);
        EXPECT_EQ(std::memcmp(&got.d, &r.d, sizeof(double)), 0) << r.d;  // bit for bit: -0.0, NaN
        EXPECT_EQ(std::memcmp(&got.f, &r.f, sizeof(float)), 0) << r.f;
        EXPECT_EQ(got.b, r.b);
        EXPECT_EQ(got.s, r.s);
        EXPECT_EQ(got.vb, r.vb);
        EXPECT_EQ(got.dt, r.dt);
    }

    LONG l = 41;
    LONGLONG i64 = -1;
    DOUBLE d = 1.5;
    FLOAT f = -2.0f;
    BYTE b = 255;
    VARIANT_BOOL vb = VARIANT_TRUE;
    LONG code = -1;
    ASSERT_EQ(object->BumpScalars(&l, &i64, &d, &f, &b, &vb, &code), S_OK);
    EXPECT_EQ(l, 42);
    EXPECT_EQ(i64, 0);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(f, -1.0f);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(vb, VARIANT_FALSE);
    EXPECT_EQ(code, 0);
}

TEST_F(LocalServerTest, StringsTravelWithTheirExactContent) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    struct Case {
        std::u16string text;
        bool null;
    };
    const Case cases[] = {
        {u"plain", false},
        {u"\u00FCn\u00EFc\u00F8d\u00E9 \U0001F600", false},  // a surrogate pair
        {std::u16string(u"a\0b", 3), false},                 // an embedded zero
        {u"", false},                                        // empty, but not NULL
        {u"", true},                                         // NULL
        {std::u16string(70000, u'x'), false},                // a long one (its length needs a DWORD)
    };
    for (const Case& c : cases) {
        BSTR in = c.null ? nullptr : SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
        BSTR out = reinterpret_cast<BSTR>(0x1);  // [out]: whatever is there is not input
        BSTR inout = SysAllocString(u"start");
        LONG length = -2;
        ASSERT_EQ(object->EchoString(in, &out, &inout, &length), S_OK);
        EXPECT_EQ(length, c.null ? -1 : static_cast<LONG>(c.text.size()));
        ASSERT_NE(out, nullptr);
        const std::u16string inText = in ? std::u16string(in, SysStringLen(in)) : std::u16string();
        EXPECT_EQ(std::u16string(out, SysStringLen(out)), inText + u"!");
        EXPECT_EQ(std::u16string(inout, SysStringLen(inout)), u"start|" + inText);
        SysFreeString(in);
        SysFreeString(out);
        SysFreeString(inout);
    }
}

TEST_F(LocalServerTest, VariantsTravelWithEveryTypeAndShape) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    for (const VariantCase& c : VariantCases()) {
        SCOPED_TRACE(c.name);
        CComVariant value;
        c.make(&value);
        CComVariant out;
        CComVariant inout("old value");  // freed and replaced
        LONG code = -1;
        ASSERT_EQ(object->EchoVariant(value, &value, &out, &inout, &code), S_OK);
        EXPECT_TRUE(SameVariant(out, value)) << DescribeVariant(out);
        EXPECT_TRUE(SameVariant(inout, value)) << DescribeVariant(inout);
    }
    // A NULL [in] pointer arrives as NULL.
    CComVariant inout(LONG(5));
    ASSERT_EQ(object->EchoVariant(CComVariant(LONG(1)), nullptr, nullptr, &inout, nullptr), S_OK);
    EXPECT_EQ(inout.vt, VT_NULL);
}

TEST_F(LocalServerTest, BodiesAroundAndBeyondTheConnectionBufferTravelWhole) {
    using platform::marshal::detail::kFrameBuffer;
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    // A byte array goes in and its copy comes out: over this range of sizes both the request and
    // the reply frame (each the array and a few dozen bytes more) pass the size of the
    // connection's buffer, byte by byte; the last is larger than a socket holds as well. A small
    // call after each shows that the connection stays in step.
    std::vector<size_t> sizes;
    for (size_t n = kFrameBuffer - 80; n <= kFrameBuffer + 8; ++n) sizes.push_back(n);
    sizes.push_back(16u << 20);
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        CComVariant value;
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
        ASSERT_NE(value.parray, nullptr);
        BYTE* bytes = static_cast<BYTE*>(value.parray->pvData);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 31 + n);
        CComVariant out;
        LONG code = -1;
        ASSERT_EQ(object->EchoVariant(value, nullptr, &out, nullptr, &code), S_OK);
        ASSERT_TRUE(SameVariant(out, value));
        ASSERT_EQ(code, 0);
        ASSERT_EQ(object->Ping(), S_OK);
    }
}

TEST_F(LocalServerTest, ValuesThatCannotTravelAreRefusedBeforeTheCall) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    LONG held = 5;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_I4 | VT_BYREF;
    byRef.plVal = &held;
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = object.p;  // not AddRef'd: never cleared
    CComVariant out;
    EXPECT_EQ(object->EchoVariant(byRef, nullptr, &out, nullptr, nullptr), DISP_E_BADVARTYPE);
    EXPECT_EQ(object->EchoVariant(unknown, nullptr, &out, nullptr, nullptr), DISP_E_BADVARTYPE);
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_EQ(object->Ping(), S_OK);  // nothing half-sent upset the connection
}

TEST_F(LocalServerTest, NullPointersReachTheMethodAsNull) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    for (LONG nulls = 0; nulls < 16; ++nulls) {
        LONG l = 0;
        CComBSTR text;
        CComVariant v;
        VARIANT_BOOL flag = VARIANT_TRUE;
        LONG mask = -1;
        ASSERT_EQ(object->ReportNulls((nulls & 1) ? nullptr : &l, (nulls & 2) ? nullptr : &text,
                                      (nulls & 4) ? nullptr : &v, (nulls & 8) ? nullptr : &flag, &mask),
                  S_OK);
        EXPECT_EQ(mask, nulls);
        if (!(nulls & 1)) {
            EXPECT_EQ(l, 7);
        }
        if (!(nulls & 2)) {
            EXPECT_EQ(text.ToCString(), "seven");
        }
        if (!(nulls & 4)) {
            EXPECT_EQ(v.vt, VT_I4);
        }
    }
    // The retval pointer itself may be NULL as well.
    EXPECT_EQ(object->ReportNulls(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(LocalServerTest, TheMethodsResultComesBackAndFaultsStayInTheHost) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    const HRESULT results[] = {S_OK, S_FALSE, E_ACCESSDENIED, CLASS_E_NOAGGREGATION, static_cast<HRESULT>(0x7FFFFFFF)};
    for (HRESULT hr : results) EXPECT_EQ(object->Fail(hr, 0), hr);
    EXPECT_EQ(object->Fail(S_OK, 1), RPC_E_SERVERFAULT);  // the method threw
    EXPECT_EQ(object->Ping(), S_OK);
}

TEST_F(LocalServerTest, QueryInterfaceReachesTheRemoteObject) {
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(CoCreateInstance(CLSID_TestComponentHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    CComPtr<ITestComponent> object;
    ASSERT_EQ(unknown.QueryInterface(&object), S_OK);  // asked of the host
    m_hosts.insert(HostPid(object));
    EXPECT_NE(HostPid(object), 0);

    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(object.QueryInterface(&dispatch), S_OK);
    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(count, 0u);
    CComPtr<IUnknown> again;
    ASSERT_EQ(object.QueryInterface(&again), S_OK);

    CComPtr<ITestUnknownToHost> other;
    EXPECT_EQ(object.QueryInterface(&other), E_NOINTERFACE);
    CComPtr<IClassFactory> undescribed;
    EXPECT_EQ(object.QueryInterface(&undescribed), E_NOINTERFACE);
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

// ---------------------------------------------------------------------------------------------
// One object for all clients; references across processes

TEST_F(LocalServerTest, TwoClientProcessesShareTheOneObject) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    ASSERT_EQ(object->SetState(CComBSTR("from the test")), S_OK);

    Peer peer;
    ASSERT_EQ(peer.Ask("create"), "hr 00000000");
    EXPECT_EQ(peer.Ask("pid"), "pid " + std::to_string(HostPid(object)));
    EXPECT_EQ(peer.Ask("get"), "state from the test");
    EXPECT_EQ(peer.Ask("set from the peer"), "hr 00000000");
    EXPECT_EQ(State(object), "from the peer");
}

TEST_F(LocalServerTest, ClientsStartingAtOnceGetOneHost) {
    Peer peers[3];
    for (Peer& p : peers) p.Send("create");
    for (Peer& p : peers) ASSERT_EQ(p.Read(), "hr 00000000");
    std::set<std::string> pids;
    for (Peer& p : peers) pids.insert(p.Ask("pid"));
    ASSERT_EQ(pids.size(), 1u);
    m_hosts.insert(std::stoi(pids.begin()->substr(4)));
}

TEST_F(LocalServerTest, TheHostEndsWhenTheLastReferenceIsReleased) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    const pid_t host = HostPid(object);
    CComPtr<IDispatch> second;  // a second reference of this process, on another interface
    ASSERT_EQ(object.QueryInterface(&second), S_OK);

    Peer peer;
    ASSERT_EQ(peer.Ask("create"), "hr 00000000");
    object.Release();
    second.Release();
    EXPECT_EQ(peer.Ask("pid"), "pid " + std::to_string(host));  // the peer's reference keeps it
    EXPECT_FALSE(ProcessGone(host));
    EXPECT_EQ(peer.Ask("release"), "released");
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(host); }));

    // The next client starts a new host.
    ASSERT_EQ(Create(object), S_OK);
    EXPECT_NE(HostPid(object), host);
    EXPECT_EQ(State(object), "");  // a new object
}

TEST_F(LocalServerTest, AClientThatDiesReleasesItsReferences) {
    Peer peer;
    ASSERT_EQ(peer.Ask("create"), "hr 00000000");
    const std::string answer = peer.Ask("pid");
    ASSERT_EQ(answer.rfind("pid ", 0), 0u) << answer;
    const pid_t host = std::stoi(answer.substr(4));
    m_hosts.insert(host);
    peer.Kill();  // no release, no orderly end
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(host); }));
}

TEST_F(LocalServerTest, RemoteReferencesLockTheServingModule) {
    // This process serves a class itself; a peer process holds its object.
    IClassFactory* factory = nullptr;
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(OfferInThisProcess(&factory, &cookie));
    std::atomic<int> lastUnlocks{0};
    platform::ComModule& module = platform::LocalServerModule();
    module.SetLastUnlockHandler([&] { ++lastUnlocks; });
    const LONG before = module.GetLockCount();

    // In this process the class object is used directly: no proxy.
    CComPtr<ITestComponent> direct;
    ASSERT_EQ(direct.CoCreateInstance(CLSID_InTestProcess, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(HostPid(direct), ::getpid());
    EXPECT_EQ(module.GetLockCount(), before);

    {
        Peer peer;
        ASSERT_EQ(peer.Ask("create " + std::string(platform::GuidToString(CLSID_InTestProcess).GetString())),
                  "hr 00000000");
        EXPECT_EQ(peer.Ask("pid"), "pid " + std::to_string(::getpid()));
        EXPECT_EQ(module.GetLockCount(), before + 1);
        ASSERT_EQ(direct->SetState(CComBSTR("served here")), S_OK);
        EXPECT_EQ(peer.Ask("get"), "state served here");
        peer.Kill();
    }
    EXPECT_TRUE(WaitUntil([&] { return module.GetLockCount() == before; }));
    // The handler runs just after the count reaches zero, on the thread that dropped the last lock.
    if (before == 0) {
        EXPECT_TRUE(WaitUntil([&] { return lastUnlocks.load() == 1; }));
    }
    EXPECT_EQ(lastUnlocks.load(), before == 0 ? 1 : 0);

    module.SetLastUnlockHandler(nullptr);
    platform::ResumeLocalServer();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    factory->Release();
}

// ---------------------------------------------------------------------------------------------
// Host deaths

TEST_F(LocalServerTest, CallsFailAtOnceWhenTheHostDies) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    const pid_t host = HostPid(object);

    // A call waiting inside the host when it is killed (the host gives up on its own within 10 s).
    std::atomic<HRESULT> waiting{S_OK};
    std::jthread caller([&] {
        LONG code = 0;
        waiting = object->Rendezvous(2, &code);
    });
    ASSERT_TRUE(WaitUntil([&] {
        LONG n = 0;
        return SUCCEEDED(object->CountWaiting(&n)) && n == 1;
    }));
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    caller.join();
    EXPECT_EQ(waiting.load(), RPC_E_SERVER_DIED);

    LONG pid = 0;
    EXPECT_EQ(object->GetProcessId(&pid), RPC_E_SERVER_DIED);
    CComBSTR text;
    EXPECT_EQ(object->GetState(&text), RPC_E_SERVER_DIED);
    EXPECT_EQ(text.m_str, nullptr);  // [out] arguments are left alone
    object.Release();  // releasing a dead proxy is fine

    // A fresh activation starts a new host.
    ASSERT_EQ(Create(object), S_OK);
    EXPECT_NE(HostPid(object), host);
    EXPECT_EQ(object->Ping(), S_OK);
}

// The fake host below runs in a child forked from the test: it uses only the system calls.
bool WriteAll(int fd, const BYTE* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads one whole frame and forgets it.
bool ReadRequest(int fd) {
    BYTE header[4];
    for (size_t got = 0; got < sizeof(header);) {
        const ssize_t r = ::recv(fd, header + got, sizeof(header) - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    size_t left = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<size_t>(header[3]) << 24);
    BYTE sink[4096];
    while (left > 0) {
        const ssize_t r = ::recv(fd, sink, std::min(left, sizeof(sink)), 0);
        if (r <= 0) return false;
        left -= static_cast<size_t>(r);
    }
    return true;
}

// A frame: the length word and `payload`.
std::vector<BYTE> FrameOf(const CArchive& payload) {
    const size_t n = payload.GetLength();
    std::vector<BYTE> f = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                           static_cast<BYTE>(n >> 24)};
    f.insert(f.end(), payload.GetData(), payload.GetData() + n);
    return f;
}

TEST_F(LocalServerTest, AHostThatDiesHalfWayThroughItsReplyFailsTheCallAtOnce) {
    using platform::marshal::detail::kFrameBuffer;
    // A call that waited for the limit would end with RPC_E_TIMEOUT, not with the host's death.
    ASSERT_TRUE(platform::SetDeviceSetting("CallLimitMs", "120000"));
    struct Case {
        const char* name;
        size_t length;  // the payload length the reply announces
        size_t sent;    // how much of the frame (length word included) goes out before the host dies
    };
    const Case cases[] = {
        {"inside the length word", 8, 2},
        {"after the result code", 8, 8},
        {"inside a short reply", 100, 14},
        {"inside a reply larger than the connection's buffer", 3 * kFrameBuffer, kFrameBuffer + 100},
    };
    const std::string path = platform::LocalServerSocketPath(CLSID_FakeHost);
    std::filesystem::create_directories(platform::PlatformStateFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        platform::marshal::detail::SocketAddress address(path);
        ASSERT_EQ(::bind(listener, address.addr(), address.length()), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        // The host's answers, made before the fork: the greeting (its process id goes in at
        // offset 16), the object made, and the start of a reply.
        CArchive hello, created, reply;
        hello << static_cast<LONG>(S_OK) << static_cast<ULONGLONG>(77) << static_cast<DWORD>(0);
        created << static_cast<LONG>(S_OK) << static_cast<LONG>(1);
        reply << static_cast<LONG>(S_OK);
        std::vector<BYTE> helloFrame = FrameOf(hello), createdFrame = FrameOf(created);
        std::vector<BYTE> cut = FrameOf(reply);
        cut[0] = static_cast<BYTE>(c.length);
        cut[1] = static_cast<BYTE>(c.length >> 8);
        cut[2] = static_cast<BYTE>(c.length >> 16);
        cut[3] = static_cast<BYTE>(c.length >> 24);
        cut.resize(c.sent, 0x33);

        const pid_t host = ::fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            const int fd = ::accept(listener, nullptr, nullptr);
            const DWORD self = static_cast<DWORD>(::getpid());
            std::memcpy(helloFrame.data() + 16, &self, sizeof(self));
            if (fd < 0 || !ReadRequest(fd) || !WriteAll(fd, helloFrame.data(), helloFrame.size()) ||
                !ReadRequest(fd) || !WriteAll(fd, createdFrame.data(), createdFrame.size()) || !ReadRequest(fd) ||
                !WriteAll(fd, cut.data(), cut.size()))
                ::_exit(1);
            ::kill(::getpid(), SIGKILL);  // dies with the reply half sent
            ::_exit(2);
        }
        ::close(listener);

        void* pv = nullptr;
        ASSERT_EQ(platform::CreateLocalServerObject(CLSID_FakeHost, IID_ITestComponent, &pv), S_OK);
        CComPtr<ITestComponent> object;
        object.Attach(static_cast<ITestComponent*>(pv));
        CComBSTR text;
        EXPECT_EQ(object->GetState(&text), RPC_E_SERVER_DIED);
        EXPECT_EQ(text.m_str, nullptr);  // [out] arguments are left alone
        EXPECT_EQ(object->Ping(), RPC_E_SERVER_DIED);  // the host is given up
        object.Release();
        int status = 0;
        ASSERT_EQ(::waitpid(host, &status, 0), host);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;  // it got as far as the cut
    }
}

TEST_F(LocalServerTest, AHostKilledBetweenCallsFailsTheNextCall) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    const pid_t host = HostPid(object);
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(host); }));
    EXPECT_TRUE(FAILED(object->Ping()));
    EXPECT_TRUE(FAILED(object->Ping()));

    // Another client process can start the host again, and so can this one.
    Peer peer;
    EXPECT_EQ(peer.Ask("create"), "hr 00000000");
    CComPtr<ITestComponent> again;
    ASSERT_EQ(Create(again), S_OK);
    EXPECT_EQ(peer.Ask("pid"), "pid " + std::to_string(HostPid(again)));
}

// ---------------------------------------------------------------------------------------------
// Hosts that neither answer nor die

TEST_F(LocalServerTest, AStoppedHostFailsTheCallAtTheLimitAndIsGivenUpUntilANewActivation) {
    constexpr int kLimitMs = 1500;
    ASSERT_TRUE(platform::SetDeviceSetting("CallLimitMs", std::to_string(kLimitMs)));
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    const pid_t host = HostPid(object);
    ASSERT_GT(host, 0);
    CComPtr<ITestComponent> other;  // a second proxy onto the same host
    ASSERT_EQ(Create(other), S_OK);
    ASSERT_EQ(HostPid(other), host);

    // Stopped, the host neither answers nor dies (TearDown kills it, stopped or not).
    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(host) == 'T'; }));

    // Calls on two threads (two connections): one times out and the other returns with it.
    std::atomic<HRESULT> results[2] = {S_OK, S_OK};
    const auto start = std::chrono::steady_clock::now();
    std::thread second([&] {
        CComBSTR text;
        results[1] = object->GetState(&text);
    });
    LONG pid = 0;
    results[0] = object->GetProcessId(&pid);
    second.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kLimitMs));  // it waited for the limit, not less
    const std::set<HRESULT> endings = {RPC_E_TIMEOUT, RPC_E_DISCONNECTED};
    EXPECT_TRUE(results[0] == RPC_E_TIMEOUT || results[1] == RPC_E_TIMEOUT);
    EXPECT_TRUE(endings.count(results[0]) == 1 && endings.count(results[1]) == 1);

    // From now on every proxy onto that host fails at once, without reaching it.
    EXPECT_EQ(object->Ping(), RPC_E_DISCONNECTED);
    EXPECT_EQ(other->Ping(), RPC_E_DISCONNECTED);
    void* unknownToHost = nullptr;
    EXPECT_EQ(other->QueryInterface(IID_ITestUnknownToHost, &unknownToHost), RPC_E_DISCONNECTED);
    // An activation that reaches the stopped host fails at the limit too.
    CComPtr<ITestComponent> again;
    EXPECT_EQ(Create(again), CO_E_SERVER_EXEC_FAILURE);
    other.Release();  // releasing a proxy of a host given up does not wait for it
    object.Release();

    // Running again, it is reached (or, ending because its old client let go, replaced) by a new
    // activation, with the ordinary limit: a host on its way out may take longer than the short
    // limit above to go on a loaded machine.
    ASSERT_EQ(::kill(host, SIGCONT), 0);
    ASSERT_TRUE(platform::SetDeviceSetting("CallLimitMs", ""));
    ASSERT_EQ(Create(again), S_OK);
    EXPECT_EQ(again->Ping(), S_OK);
    ASSERT_EQ(again->SetState(CComBSTR("after")), S_OK);
    EXPECT_EQ(State(again), "after");
}

TEST_F(LocalServerTest, ACallStuckInTheHostTimesOutAndItsLateAnswerGoesNowhere) {
    constexpr int kLimitMs = 1500;
    ASSERT_TRUE(platform::SetDeviceSetting("CallLimitMs", std::to_string(kLimitMs)));
    CComPtr<ITestComponent> stuck;
    ASSERT_EQ(Create(stuck), S_OK);
    const pid_t host = HostPid(stuck);

    // Rendezvous(2) waits inside the host (up to 10 s) for a second caller that does not come.
    LONG code = -5;
    EXPECT_EQ(stuck->Rendezvous(2, &code), RPC_E_TIMEOUT);
    EXPECT_EQ(code, -5);  // [out] arguments are left alone
    EXPECT_EQ(stuck->Ping(), RPC_E_DISCONNECTED);

    // The host still serves: a new activation reaches it, and the call stuck there meets a new one.
    // Its answer comes late, on the connection the client closed; each call here gets its own.
    CComPtr<ITestComponent> fresh;
    ASSERT_EQ(Create(fresh), S_OK);
    EXPECT_EQ(HostPid(fresh), host);
    LONG waiting = 0;
    ASSERT_EQ(fresh->CountWaiting(&waiting), S_OK);
    ASSERT_EQ(waiting, 1);
    EXPECT_EQ(fresh->Rendezvous(2, &code), S_OK);
    EXPECT_EQ(code, 0);
    for (int i = 0; i < 20; ++i) {
        const std::string text = "call " + std::to_string(i);
        ASSERT_EQ(fresh->SetState(CComBSTR(text.c_str())), S_OK);
        EXPECT_EQ(State(fresh), text);
        EXPECT_EQ(HostPid(fresh), host);
    }
    EXPECT_EQ(stuck->Ping(), RPC_E_DISCONNECTED);  // the old proxy stays given up
}

// ---------------------------------------------------------------------------------------------
// A host started by activation and its client's output

TEST_F(LocalServerTest, AHostDoesNotKeepTheOutputOfTheClientThatStartedIt) {
    Peer peer;  // its standard output is a pipe read here
    ASSERT_EQ(peer.Ask("create"), "hr 00000000");
    const std::string answer = peer.Ask("pid");
    ASSERT_EQ(answer.rfind("pid ", 0), 0u) << answer;
    const pid_t host = std::stoi(answer.substr(4));
    m_hosts.insert(host);
    CComPtr<ITestComponent> object;  // keeps the host running after the peer has gone
    ASSERT_EQ(Create(object), S_OK);
    ASSERT_EQ(HostPid(object), host);
    EXPECT_EQ(::getsid(host), host);  // a session of its own: the client's terminal signals miss it

    peer.CloseInput();
    EXPECT_EQ(peer.Read(), "<eof>");  // "<timeout>" while the host holds the pipe
    EXPECT_FALSE(ProcessGone(host));
    EXPECT_EQ(object->Ping(), S_OK);
}

// ---------------------------------------------------------------------------------------------
// Concurrency

TEST_F(LocalServerTest, CallsFromSeveralThreadsRunAtTheSameTime) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    // Rendezvous(4) only returns 0 when four calls are inside the host together.
    constexpr int kThreads = 4;
    std::atomic<int> met{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            LONG code = -5;
            if (object->Rendezvous(kThreads, &code) == S_OK && code == 0) ++met;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(met.load(), kThreads);

    // Many calls at once keep their answers apart.
    std::atomic<int> wrong{0};
    threads.clear();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                CString text;
                text.Format("thread %d call %d", t, i);
                CComBSTR in(text), out;
                LONG length = 0;
                if (object->EchoString(in, &out, nullptr, &length) != S_OK || out.ToCString() != text + "!" ||
                    length != text.GetLength())
                    ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LocalServerTest, ABoundedCallEndsAtItsBoundAndTheHostCountsAsGone) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    {
        // A lone Rendezvous(2) waits in the host for a partner that never comes.
        platform::CallTimeoutScope bound(300);
        LONG code = -5;
        EXPECT_EQ(object->Rendezvous(2, &code), RPC_E_TIMEOUT);
        EXPECT_EQ(code, -5);
    }
    // The call may still run in the host: this process gives the host up until it activates again.
    LONG code = -5;
    EXPECT_EQ(object->Rendezvous(1, &code), RPC_E_DISCONNECTED);
    // Unbounded again outside the scope, and a fresh activation works.
    CComPtr<ITestComponent> fresh;
    ASSERT_EQ(Create(fresh), S_OK);
    EXPECT_EQ(fresh->Rendezvous(1, &code), S_OK);
    EXPECT_EQ(code, 0);
}

TEST_F(LocalServerTest, CallsFromSeveralProcessesRunAtTheSameTime) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    Peer peer;
    ASSERT_EQ(peer.Ask("create"), "hr 00000000");
    peer.Send("meet 2");
    LONG code = -5;
    EXPECT_EQ(object->Rendezvous(2, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peer.Read(), "meet 0");
}

// ---------------------------------------------------------------------------------------------
// Activation and registration

TEST_F(LocalServerTest, ActivationFailuresAreReported) {
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(platform::CreateLocalServerObject(CLSID_NotRegistered, IID_ITestComponent, &pv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(platform::CreateLocalServerObject(CLSID_TestComponentHost, IID_ITestComponent, nullptr), E_POINTER);

    platform::SetLocalServerStartTimeout(3000);
    SetHostCommand("\\Windows\\no_such_host.exe");
    EXPECT_EQ(platform::CreateLocalServerObject(CLSID_TestComponentHost, IID_ITestComponent, &pv),
              CO_E_SERVER_EXEC_FAILURE);
    SetHostCommand("\\Windows\\marshal_test_host.exe -NoRegister");  // ends without registering
    EXPECT_EQ(platform::CreateLocalServerObject(CLSID_TestComponentHost, IID_ITestComponent, &pv),
              CO_E_SERVER_EXEC_FAILURE);
    platform::SetLocalServerStartTimeout(0);
    SetHostCommand("\\Windows\\marshal_test_host.exe");

    // An interface without a description in this process cannot get a proxy; one that the host
    // does not know is refused there.
    const IID undescribed = platform::GuidLiteral("{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(platform::CreateLocalServerObject(CLSID_TestComponentHost, undescribed, &pv), E_NOINTERFACE);
    EXPECT_EQ(platform::CreateLocalServerObject(CLSID_NotRegistered, undescribed, &pv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(platform::CreateLocalServerObject(CLSID_TestComponentHost, IID_ITestUnknownToHost, &pv), E_NOINTERFACE);
    // (the host started for that request serves the next one)
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
}

TEST_F(LocalServerTest, OneProcessOffersAClassAndItsSocketIsPrivate) {
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);

    struct stat st{};
    ASSERT_EQ(::stat(platform::LocalServerSocketPath(CLSID_TestComponentHost).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(platform::PlatformStateFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second host of the same class gives up (CO_E_OBJISREG: kHostExitClassOffered).
    HANDLE second = platform::StartProgram("\\Windows\\marshal_test_host.exe", {"-Embedding"});
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(WaitForSingleObject(second, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(second, &code));
    EXPECT_EQ(code, static_cast<DWORD>(platform::kHostExitClassOffered));
    CloseHandle(second);
    EXPECT_EQ(object->Ping(), S_OK);

    // And in one process: a class is registered once; bad arguments are refused.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(platform::ComObjectNoLock<CTestComponentHostFactory>::CreateInstance(
                  IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    DWORD cookie = 0, again = 0;
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestComponentHost, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              CO_E_OBJISREG);
    ASSERT_EQ(CoRegisterClassObject(CLSID_InTestProcess, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(CoRegisterClassObject(CLSID_InTestProcess, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &again),
              CO_E_OBJISREG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_NotRegistered, nullptr, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &again),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_NotRegistered, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_NotRegistered, factory, CLSCTX_LOCAL_SERVER, 0x40, &again), E_INVALIDARG);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_FALSE(std::filesystem::exists(platform::LocalServerSocketPath(CLSID_InTestProcess)));
    factory->Release();
}

TEST_F(LocalServerTest, ASocketLeftByADeadHostIsReplaced) {
    // What a host killed without revoking leaves behind: a socket file nobody listens on.
    const std::string path = platform::LocalServerSocketPath(CLSID_TestComponentHost);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);

    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    EXPECT_EQ(object->Ping(), S_OK);
}

// A host that is ending refuses connections a moment before it lets go of its class: a client that
// activates then finds no host, and the host it starts finds the class still taken. The client
// starts it again until the class is free, instead of failing at the first. Here the test holds
// the class as that ending host does, with no socket to reach, and lets go once the client has
// started a second host.
TEST_F(LocalServerTest, AnActivationWhileAnEndingHostStillHoldsTheClassStartsTheNextOnceItLetsGo) {
    ::mkdir(platform::PlatformStateFolder().c_str(), 0700);
    const int held = ::open((platform::LocalServerSocketPath(CLSID_TestComponentHost) + ".lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The host command counts each start, then runs the host.
    const std::string starts = platform::DevicePathToHost("\\starts.txt");
    const std::string host = platform::ResolveProgram("\\Windows\\marshal_test_host.exe");
    ASSERT_FALSE(host.empty());
    const std::string script = platform::DevicePathToHost("\\Windows\\counting_host.sh");
    std::filesystem::create_directories(std::filesystem::path(script).parent_path());
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho start >> '" << starts << "'\nexec '" << host << "' \"$@\"\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    SetHostCommand("\\Windows\\counting_host.sh");
    const auto startCount = [&] {
        std::ifstream in(starts);
        size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    };

    constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000A);  // no answer yet
    std::atomic<HRESULT> created{kPending};
    CComPtr<ITestComponent> object;
    std::jthread client([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        created = object.CoCreateInstance(CLSID_TestComponentHost, nullptr, CLSCTX_LOCAL_SERVER);
        CoUninitialize();
    });
    const bool retried = WaitUntil([&] { return startCount() >= 2 || created.load() != kPending; });
    ::close(held);  // the ending host lets go
    client.join();
    ASSERT_TRUE(retried);
    EXPECT_GE(startCount(), 2u) << "the client gave up at the first host";
    ASSERT_EQ(created.load(), S_OK);
    m_hosts.insert(HostPid(object));
    EXPECT_EQ(object->Ping(), S_OK);
}

TEST(LocalServerPathTest, ALongDeviceFolderStillWorks) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        platform::ScopedDeviceFolder folder(std::string(100, 'd').c_str());
        ASSERT_GE(platform::LocalServerSocketPath(CLSID_TestComponentHost).size(), sizeof(sockaddr_un::sun_path));
        ASSERT_TRUE(platform::RegistrySetString(
            HKEY_CLASSES_ROOT, "CLSID\\" + platform::GuidToString(CLSID_TestComponentHost) + "\\LocalServer32", "",
            "\\Windows\\marshal_test_host.exe"));
        CComPtr<ITestComponent> object;
        ASSERT_EQ(object.CoCreateInstance(CLSID_TestComponentHost, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
        LONG pid = 0;
        ASSERT_EQ(object->GetProcessId(&pid), S_OK);
        object.Release();
        EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }));
    }
    CoUninitialize();
}

// ---------------------------------------------------------------------------------------------
// Malformed requests: the host answers or hangs up, and goes on serving.

class RawConnection {
public:
    explicit RawConnection(const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        platform::marshal::detail::SocketAddress address(path);
        if (::connect(fd, address.addr(), address.length()) != 0) {
            ::close(fd);
            return;
        }
        m_connection = std::make_unique<platform::marshal::detail::Connection>(fd);
    }
    bool ok() const { return m_connection != nullptr; }
    void SendRaw(const std::vector<BYTE>& bytes) {
        ::send(m_connection->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void Send(const CArchive& frame) {
        platform::marshal::detail::SendFrame(m_connection->fd(), frame.GetData(), frame.GetLength());
    }
    // The HRESULT of the next reply, or "closed".
    std::string ReplyHr() {
        auto st = m_connection->Receive(0, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        if (st != platform::marshal::detail::ReadStatus::Ok || m_connection->frameSize() < 4) return "closed";
        LONG hr = 0;
        std::memcpy(&hr, m_connection->frame(), 4);
        char buf[16];
        std::snprintf(buf, sizeof(buf), "%08X", static_cast<unsigned>(hr));
        return buf;
    }
    // How the next frame's receive ends, within `seconds`.
    platform::marshal::detail::ReadStatus Next(int seconds) {
        return m_connection->Receive(0, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    }
    void Hello() {
        using namespace platform::marshal::detail;
        CArchive hello;
        hello << kHostObject;
        StoreGuid(hello, GUID_NULL);
        hello << kHello << kMagic << kVersion;
        BYTE token[16] = {1, 2, 3};
        hello.Write(token, sizeof(token));
        Send(hello);
    }

private:
    std::unique_ptr<platform::marshal::detail::Connection> m_connection;
};

std::string Hr(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08X", static_cast<unsigned>(hr));
    return buf;
}

// What a host program does before it returns: the connections still open to it (an idle one of a
// client, one accepted but silent) are shut down and their threads have ended, so that none of
// them runs while the program's statics are destroyed. A revoked class keeps the connections its
// clients have until then.
TEST_F(LocalServerTest, EndingTheConnectionsClosesEachOpenOneAndWaitsForItsThread) {
    using platform::marshal::detail::ReadStatus;
    IClassFactory* factory = nullptr;
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(OfferInThisProcess(&factory, &cookie));
    const std::string path = platform::LocalServerSocketPath(CLSID_InTestProcess);
    RawConnection idle(path);
    ASSERT_TRUE(idle.ok());
    idle.Hello();
    ASSERT_EQ(idle.ReplyHr(), "00000000");  // its thread now waits for the next request
    RawConnection silent(path);
    ASSERT_TRUE(silent.ok());
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    factory->Release();
    EXPECT_EQ(idle.Next(0), ReadStatus::TimedOut) << "the revoke closed a client's connection";

    EXPECT_TRUE(platform::EndLocalServerConnections(30000));
    EXPECT_EQ(idle.Next(30), ReadStatus::Closed);
    const ReadStatus silentEnd = silent.Next(30);  // reset at the revoke, or shut down now
    EXPECT_TRUE(silentEnd == ReadStatus::Closed || silentEnd == ReadStatus::Broken) << static_cast<int>(silentEnd);
}

TEST_F(LocalServerTest, MalformedRequestsDoNotHurtTheHost) {
    using namespace platform::marshal::detail;
    CComPtr<ITestComponent> object;
    ASSERT_EQ(Create(object), S_OK);
    const std::string path = platform::LocalServerSocketPath(CLSID_TestComponentHost);

    {  // A first frame that is not a greeting.
        RawConnection c(path);
        ASSERT_TRUE(c.ok());
        CArchive junk;
        junk << LONG(5) << LONG(6);
        c.Send(junk);
        EXPECT_EQ(c.ReplyHr(), Hr(RPC_E_INVALID_DATA));
        EXPECT_EQ(c.ReplyHr(), "closed");
    }
    {  // A frame longer than any allowed.
        RawConnection c(path);
        c.Hello();
        ASSERT_EQ(c.ReplyHr(), "00000000");
        c.SendRaw({0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
        EXPECT_EQ(c.ReplyHr(), "closed");
    }
    // Requests after a proper greeting: a table of damaged ones.
    struct Case {
        const char* name;
        std::function<void(CArchive&)> write;
        HRESULT expected;
    };
    const LONG objectId = 1;  // the first object the host handed out (ours)
    auto header = [&](CArchive& ar, LONG id, REFIID iid, LONG slot) {
        ar << id;
        StoreGuid(ar, iid);
        ar << slot;
    };
    const Case cases[] = {
        {"truncated header", [&](CArchive& ar) { ar << objectId; }, RPC_E_INVALID_DATA},
        {"unknown object", [&](CArchive& ar) { header(ar, 999, IID_ITestComponent, 7); }, RPC_E_INVALID_OBJECT},
        {"wrong interface", [&](CArchive& ar) { header(ar, objectId, IID_IDispatch, 7); }, E_NOINTERFACE},
        {"slot past the interface", [&](CArchive& ar) { header(ar, objectId, IID_ITestComponent, 500); },
         RPC_S_PROCNUM_OUT_OF_RANGE_HR},
        {"negative slot", [&](CArchive& ar) { header(ar, objectId, IID_ITestComponent, -3); },
         RPC_S_PROCNUM_OUT_OF_RANGE_HR},
        {"IDispatch slot", [&](CArchive& ar) { header(ar, objectId, IID_ITestComponent, 5); }, E_NOTIMPL},
        {"missing arguments",
         [&](CArchive& ar) {
             header(ar, objectId, IID_ITestComponent, kelp_interface_ITestComponent::slot_EchoString);
         },
         RPC_E_INVALID_DATA},
        {"bad presence byte",
         [&](CArchive& ar) {
             header(ar, objectId, IID_ITestComponent, kelp_interface_ITestComponent::slot_EchoString);
             ar << BYTE(7);
         },
         RPC_E_INVALID_DATA},
        {"string longer than the frame",
         [&](CArchive& ar) {
             header(ar, objectId, IID_ITestComponent, kelp_interface_ITestComponent::slot_SetState);
             ar << BYTE(1) << BYTE(0xFF) << WORD(0xFFFE) << BYTE(0xFF) << WORD(0xFFFF) << DWORD(0x7FFFFFFF);
         },
         RPC_E_INVALID_DATA},
        {"trailing bytes",
         [&](CArchive& ar) {
             header(ar, objectId, IID_ITestComponent, kelp_interface_ITestComponent::slot_Ping);
             ar << LONG(1);
         },
         RPC_E_INVALID_DATA},
        {"absurd array",
         [&](CArchive& ar) {
             header(ar, objectId, IID_ITestComponent, kelp_interface_ITestComponent::slot_EchoVariant);
             ar << WORD(VT_ARRAY | VT_R8) << BYTE(1) << LONG(2) << LONG(0x7FFFFFFF) << LONG(0) << LONG(0x7FFFFFFF)
                << LONG(0);
         },
         RPC_E_INVALID_DATA},
        {"release of what the session does not hold",
         [&](CArchive& ar) {
             header(ar, objectId, IID_ITestComponent, kRelease);
             ar << LONG(1);
         },
         RPC_E_INVALID_OBJECT},
        {"create of an unknown class",
         [&](CArchive& ar) {
             header(ar, kHostObject, GUID_NULL, kCreate);
             StoreGuid(ar, CLSID_NotRegistered);
             StoreGuid(ar, IID_ITestComponent);
         },
         REGDB_E_CLASSNOTREG},
        {"unknown host request", [&](CArchive& ar) { header(ar, kHostObject, GUID_NULL, 77); },
         RPC_S_PROCNUM_OUT_OF_RANGE_HR},
    };
    RawConnection c(path);
    c.Hello();
    ASSERT_EQ(c.ReplyHr(), "00000000");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CArchive request;
        k.write(request);
        c.Send(request);
        EXPECT_EQ(c.ReplyHr(), Hr(k.expected));
    }
    // The host still serves, this connection and the proxy alike.
    CArchive ping;
    header(ping, objectId, IID_ITestComponent, kelp_interface_ITestComponent::slot_Ping);
    c.Send(ping);
    EXPECT_EQ(c.ReplyHr(), "00000000");
    EXPECT_EQ(object->Ping(), S_OK);
    EXPECT_EQ(State(object), "");
}

}  // namespace marshal_test
