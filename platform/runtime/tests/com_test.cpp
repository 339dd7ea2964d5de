/*
 * Tests the COM layer from the outside: GUID text conversion, joining and leaving apartments, and
 * the registration, creation, reference counting and release of an in-process test component. The
 * fixture joins the multithreaded apartment and lets the component library register itself, so
 * that a test can follow a class from its registry keys to a live object. Apartment membership,
 * the registry and the library's own count of objects and locks are shared state, so a test that
 * changes the fixture's membership has to restore it before TearDown. DllCanUnloadNow serves as
 * the leak check: S_OK after the last release means that no object or server lock is left.
 */
#include "platform/runtime/com.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/comserver.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/tests/fakecomponent.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace com_test {

// ---------------------------------------------------------------------------------------------
// GUIDs

TEST(GuidTest, TextFormsRoundTrip) {
    // Being constexpr, the literal is parsed at compile time. Data1 to Data3 are numbers, while
    // Data4 takes the last two groups byte by byte: A748 and 354A2839D789 give A7 48 35 4A 28 39
    // D7 89, hence A7 at index 0 and 89 at index 7.
    constexpr GUID literal = platform::GuidLiteral("{315F25F8-7CB0-4D7E-A748-354A2839D789}");
    EXPECT_EQ(literal.Data1, 0x315F25F8u);
    EXPECT_EQ(literal.Data2, 0x7CB0);
    EXPECT_EQ(literal.Data3, 0x4D7E);
    EXPECT_EQ(literal.Data4[0], 0xA7);
    EXPECT_EQ(literal.Data4[7], 0x89);

    CLSID parsed;
    // Hex digits are read in either case, while GuidToString writes them in upper case.
    ASSERT_EQ(CLSIDFromString(u"{315f25f8-7cb0-4d7e-a748-354a2839d789}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualCLSID(parsed, literal));
    EXPECT_EQ(platform::GuidToString(literal), "{315F25F8-7CB0-4D7E-A748-354A2839D789}");

    // The text has 32 hex digits, 4 hyphens and 2 braces, 38 characters, so 39 with the
    // terminating zero. The count returned on success includes that zero.
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(literal, text, 38), 0);  // no room for the terminating zero
    ASSERT_EQ(StringFromGUID2(literal, text, 39), 39);
    EXPECT_EQ(CString(text), "{315F25F8-7CB0-4D7E-A748-354A2839D789}");

    GUID a, b;
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    GUID back;
    ASSERT_TRUE(platform::GuidFromString(platform::GuidToString(a), &back));
    EXPECT_EQ(back, a);
}

TEST(GuidTest, MalformedTextIsRefused) {
    const char* cases[] = {
        "",
        "{315F25F8-7CB0-4D7E-A748-354A2839D789",    // no closing brace
        "315F25F8-7CB0-4D7E-A748-354A2839D789",     // CLSIDFromString wants braces
        "{315F25F8-7CB0-4D7E-A748-354A2839D78G}",   // not a hex digit
        "{315F25F8+7CB0-4D7E-A748-354A2839D789}",   // wrong separator
        "{315F25F8-7CB0-4D7E-A748-354A2839D7890}",  // too long
        "probehub.SensorManager",
    };
    for (const char* text : cases) {
        // Starts from a real class ID, so that finding CLSID_NULL afterwards proves the failing
        // call cleared the output.
        CLSID clsid = CLSID_FakeComponent;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING) << text;
        EXPECT_EQ(clsid, CLSID_NULL) << text;
    }
    CLSID clsid;
    // The length and separators are right here and only the last digit is not ASCII, so a length
    // check alone would let it through.
    EXPECT_EQ(CLSIDFromString(u"{315F25F8-7CB0-4D7E-A748-354A2839D78\u00e9}", &clsid), CO_E_CLASSSTRING);
    // The cast picks the wide-character form, because a bare nullptr fits the narrow one as well.
    // A null pointer is an argument error, not a malformed string.
    EXPECT_EQ(CLSIDFromString(static_cast<LPCOLESTR>(nullptr), &clsid), E_INVALIDARG);
    GUID g = CLSID_FakeComponent;
    EXPECT_FALSE(platform::GuidFromString("{nonsense}", &g));
    // Unlike CLSIDFromString, GuidFromString leaves the output as it was when it fails.
    EXPECT_EQ(g, CLSID_FakeComponent);
}

// ---------------------------------------------------------------------------------------------
// Apartments

TEST(ComInitTest, CountsPerThreadAndRefusesAModeChange) {
    // Runs on a thread of its own, so that the count starts at zero whatever the test program's
    // main thread has joined.
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // S_FALSE is a success and counts, so it needs its own CoUninitialize. The refused mode
        // change below does not count: two calls succeeded, and two CoUninitialize calls bring the
        // thread back to zero.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        CoUninitialize();  // one too many: ignored
        // The other mode is accepted only because the count is back at zero. S_OK rather than
        // S_FALSE or an error shows that the surplus call above did not upset the count.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
        // The first argument is reserved and must be null. The call fails, so no CoUninitialize
        // follows it.
        EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
    }).join();
}

// ---------------------------------------------------------------------------------------------
// Components in process

// A fresh device folder with the test component registered by its own DllRegisterServer.
class ComponentTest : public ::testing::Test {
protected:
    // m_folder is a member and therefore exists before SetUp runs, so the registration lands in
    // the fresh folder. SUCCEEDED also accepts S_FALSE, which the thread gets when it has already
    // joined. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(platform::RegisterComponentLibrary(kFakeComponentLibrary), S_OK);
    }
    // Balances the one CoInitializeEx in SetUp. It runs after the test body's local smart pointers
    // have released their objects and before m_folder is destroyed.
    void TearDown() override { CoUninitialize(); }

    static CString ClsidKey() { return "CLSID\\" + platform::GuidToString(CLSID_FakeComponent); }
    // Missing keys and values that are not strings give "<missing>", so a failed comparison can
    // tell an absent value from an empty one.
    static CString Get(const CString& key, const CString& value = "") {
        CString text;
        return platform::RegistryGetString(HKEY_CLASSES_ROOT, key, value, &text) ? text : CString("<missing>");
    }
    // The library's own DllCanUnloadNow (it is loaded by then).
    static HRESULT CanUnloadNow() {
        // RTLD_NOLOAD only finds a library that is already in the process, so the function asked
        // is the one whose counters the created objects changed. When the library is not loaded
        // the result is E_FAIL, which matches neither of the answers the tests expect.
        std::string path = platform::ResolveComponentLibrary(kFakeComponentLibrary);
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (lib == nullptr) return E_FAIL;
        auto fn = reinterpret_cast<LPFNCANUNLOADNOW>(::dlsym(lib, "DllCanUnloadNow"));
        // The answer is kept before dlclose, which gives back the reference that dlopen added;
        // without it each question would leave the library pinned once more.
        HRESULT hr = fn ? fn() : E_FAIL;
        ::dlclose(lib);
        return hr;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-com"};
};

TEST_F(ComponentTest, DllRegisterServerWritesTheClassScript) {
    const CString clsid = platform::GuidToString(CLSID_FakeComponent);
    EXPECT_EQ(Get("kelptest.FakeComponent"), "FakeComponent Class");
    EXPECT_EQ(Get("kelptest.FakeComponent\\CLSID"), clsid);
    EXPECT_EQ(Get("kelptest.FakeComponent\\CurVer"), "kelptest.FakeComponent.1");
    EXPECT_EQ(Get("kelptest.FakeComponent.1"), "FakeComponent Class");
    EXPECT_EQ(Get("kelptest.FakeComponent.1\\CLSID"), clsid);
    EXPECT_EQ(Get(ClsidKey()), "FakeComponent Class");
    EXPECT_EQ(Get(ClsidKey() + "\\ProgID"), "kelptest.FakeComponent.1");
    EXPECT_EQ(Get(ClsidKey() + "\\VersionIndependentProgID"), "kelptest.FakeComponent");
    EXPECT_EQ(Get(ClsidKey() + "\\InprocServer32"), "\\Windows\\kelptest_fakecomponent.dll");
    EXPECT_EQ(Get(ClsidKey() + "\\InprocServer32", "ThreadingModel"), "Free");
    // A class without a local server must have no LocalServer32 key at all, not one with an empty
    // value.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, ClsidKey() + "\\LocalServer32"));
}

TEST_F(ComponentTest, RegistrationReplacesAStaleClassKey) {
    // Registration itself writes no LocalServer32 for this class, so merging into the old key
    // would leave this one in place. It goes away only if the whole class key is deleted before it
    // is created again.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, ClsidKey() + "\\LocalServer32", "", "\\Windows\\old.exe"));
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeComponentLibrary), S_OK);
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, ClsidKey() + "\\LocalServer32"));
    EXPECT_EQ(Get(ClsidKey() + "\\InprocServer32", "ThreadingModel"), "Free");
}

TEST_F(ComponentTest, ClsidFromProgIdFindsTheRegisteredClass) {
    // The second name differs only in case, which registry lookups ignore; the third is the
    // versioned name, which has its own CLSID subkey.
    const char* names[] = {"kelptest.FakeComponent", "KELPTEST.fakecomponent", "kelptest.FakeComponent.1"};
    for (const char* name : names) {
        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(CLSIDFromProgID(name, &clsid), S_OK) << name;
        EXPECT_EQ(clsid, CLSID_FakeComponent) << name;
    }
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(CLSIDFromProgID(u"kelptest.FakeComponent", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FakeComponent);

    // A ProgID with only CurVer leads to the current version's CLSID.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, "kelptest.Redirected\\CurVer", "", "kelptest.FakeComponent.1"));
    EXPECT_EQ(CLSIDFromProgID("kelptest.Redirected", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FakeComponent);

    // Unknown, malformed and looping registrations fail and leave CLSID_NULL.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, "kelptest.Bad\\CLSID", "", "not a guid"));
    // This CurVer names its own key, so the lookup has to give up following it at some point
    // instead of running forever.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, "kelptest.Loop\\CurVer", "", "kelptest.Loop"));
    const char* failing[] = {"kelptest.Missing", "kelptest.Bad", "kelptest.Loop", "", "CLSID\\x"};
    for (const char* name : failing) {
        clsid = CLSID_FakeComponent;
        EXPECT_EQ(CLSIDFromProgID(name, &clsid), CO_E_CLASSSTRING) << name;
        EXPECT_EQ(clsid, CLSID_NULL) << name;
    }
    EXPECT_EQ(CLSIDFromProgID(static_cast<LPCSTR>(nullptr), &clsid), E_INVALIDARG);
}

TEST_F(ComponentTest, EachCreationMakesANewObject) {
    CComPtr<IFakeComponent> a, b;
    ASSERT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IFakeComponent,
                               reinterpret_cast<void**>(&a)),
              S_OK);
    ASSERT_EQ(b.CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.p, b.p);
    // rc starts at -1 so that the 0 expected after SetValue shows that the method wrote it.
    LONG serialA = 0, serialB = 0, rc = -1, value = 0;
    a->GetSerial(&serialA);
    b->GetSerial(&serialB);
    EXPECT_NE(serialA, serialB);
    ASSERT_EQ(a->SetValue(17, &rc), S_OK);
    EXPECT_EQ(rc, 0);
    // The value set through a must not show through b, which proves that the state belongs to the
    // object and is not shared by the class.
    b->GetValue(&value);
    EXPECT_EQ(value, 0);
    a->GetValue(&value);
    EXPECT_EQ(value, 17);

    // The class factory also makes a new object per call.
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_FakeComponent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IFakeComponent> c;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFakeComponent, reinterpret_cast<void**>(&c)), S_OK);
    EXPECT_NE(c.p, a.p);
    EXPECT_NE(c.p, b.p);
}

TEST_F(ComponentTest, QueryInterfaceAndReferenceCounts) {
    // Raw pointers are used instead of CComPtr so that every reference is taken and released by
    // hand and the counts below are exact.
    IFakeComponent* fake = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_ALL, IID_IFakeComponent,
                               reinterpret_cast<void**>(&fake)),
              S_OK);
    EXPECT_EQ(fake->AddRef(), 2u);
    EXPECT_EQ(fake->Release(), 1u);

    // Every interface of the object gives the same IUnknown, and each successful query counts.
    IUnknown* unk1 = nullptr;
    IUnknown* unk2 = nullptr;
    IDispatch* disp = nullptr;
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(fake->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk1)), S_OK);
    ASSERT_EQ(fake->QueryInterface(&disp), S_OK);
    ASSERT_EQ(disp->QueryInterface(&sei), S_OK);
    ASSERT_EQ(sei->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk2)), S_OK);
    // COM defines object identity by the IUnknown pointer. unk2 was reached by way of IDispatch
    // and ISupportErrorInfo, yet must equal the one asked for directly.
    EXPECT_EQ(unk1, unk2);
    EXPECT_EQ(static_cast<IUnknown*>(disp), static_cast<IUnknown*>(fake));  // the dual interface's IDispatch
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IFakeComponent), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    // Starts at 7 so that the 0 below shows the output is set even though the method returns
    // E_NOTIMPL.
    UINT count = 7;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(disp->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

    // A refused query must clear the output, so it starts as something other than null. Neither
    // this query nor the one with a null output adds a reference, as the counts below confirm.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(fake->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(fake->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // 1 (creation) + unk1 + disp + sei + unk2 = 5; releasing all of them destroys the object.
    EXPECT_EQ(fake->AddRef(), 6u);
    EXPECT_EQ(fake->Release(), 5u);
    // The references are given back through the interfaces they were obtained from, and one common
    // count falls from 5 to 0.
    EXPECT_EQ(unk2->Release(), 4u);
    EXPECT_EQ(sei->Release(), 3u);
    EXPECT_EQ(disp->Release(), 2u);
    EXPECT_EQ(unk1->Release(), 1u);
    // One reference is still held, so the library must report that it is in use. The next Release
    // destroys the object, and fake must not be used after it.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(fake->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ComponentTest, DllCanUnloadNowFollowsObjectsAndServerLocks) {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_FakeComponent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(CanUnloadNow(), S_OK);  // a class factory alone does not keep the library
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    {
        CComPtr<IFakeComponent> a, b;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFakeComponent, reinterpret_cast<void**>(&a)), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFakeComponent, reinterpret_cast<void**>(&b)), S_OK);
        // The lock is given up while a and b are alive, so from here on the objects alone keep the
        // library in use.
        ASSERT_EQ(factory->LockServer(FALSE), S_OK);
        EXPECT_EQ(CanUnloadNow(), S_FALSE);
        a.Release();
        EXPECT_EQ(CanUnloadNow(), S_FALSE);
    }
    // The end of the block released b, the last object. The factory is still held, but it does not
    // count.
    EXPECT_EQ(CanUnloadNow(), S_OK);

    // Aggregation is refused and a refused interface leaves no object behind.
    void* p = reinterpret_cast<void*>(1);
    // The factory only stands in for a non-null outer object. Asking for IID_IUnknown, the one
    // interface COM allows when aggregating, makes sure that the refusal is about the outer object
    // and not about the interface.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.p), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ComponentTest, VariantsCountReferencesOnTheRealObject) {
    IFakeComponent* fake = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IFakeComponent,
                               reinterpret_cast<void**>(&fake)),
              S_OK);
    {
        CComVariant v;
        // Writing the fields directly takes no reference, yet the destructor of v releases one.
        // Without the AddRef below, the object would be released once too often.
        v.vt = VT_DISPATCH;
        v.pdispVal = fake;
        fake->AddRef();  // the variant's own reference
        CComVariant copy(v);
        EXPECT_EQ(fake->AddRef(), 4u);  // creation + v + copy + this one
        fake->Release();
    }
    EXPECT_EQ(fake->AddRef(), 2u);  // both variants released theirs
    fake->Release();
    EXPECT_EQ(fake->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ComponentTest, ObjectsAreMadeConcurrentlyFromManyThreads) {
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::vector<LONG>> serials(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it. Each thread appends only to its own serials[t]
        // and the outer vector is never resized, so no lock is needed.
        threads.emplace_back([t, &serials] {
            // No CoInitializeEx here: the test's thread has joined the multithreaded apartment.
            for (int i = 0; i < kEach; ++i) {
                CComPtr<IFakeComponent> p;
                // A failed creation ends the thread early, which shows up below as fewer than
                // kEach serials.
                if (p.CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER) != S_OK) return;
                LONG s = 0;
                p->GetSerial(&s);
                serials[t].push_back(s);
            }
        });
    }
    // All threads must be finished before their vectors are read, and before serials goes out of
    // scope.
    for (auto& th : threads) th.join();
    std::set<LONG> all;
    for (const auto& v : serials) {
        EXPECT_EQ(v.size(), static_cast<size_t>(kEach));
        all.insert(v.begin(), v.end());
    }
    // A set drops duplicates, so 8 threads with 25 objects each must leave exactly 200 serials; a
    // number given out twice would make it fewer.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// Every way a class can be missing or broken makes creation fail, with nothing handed out.
TEST_F(ComponentTest, MissingOrBrokenClassesFailEveryCreation) {
    const CLSID kOther = platform::GuidLiteral("{0E0E0E0E-1111-2222-3333-444455556666}");
    const CString otherKey = "CLSID\\" + platform::GuidToString(kOther);
    // inprocServer and registerKey say what is written to the registry before the attempt, and
    // expected is the result both for creating an object and for getting the class object.
    struct Case {
        const char* name;
        const char* inprocServer;  // nullptr: the CLSID key has no InprocServer32
        bool registerKey;
        HRESULT expected;
    };
    // The cases follow the way to an object, each failing at a certain step: the class key,
    // InprocServer32, finding the library, its entry point, and the class within it. The case with
    // another folder names a file that does exist under \Windows, so the folder must not be
    // ignored.
    const Case cases[] = {
        {"not registered", nullptr, false, REGDB_E_CLASSNOTREG},
        {"no InprocServer32", nullptr, true, REGDB_E_CLASSNOTREG},
        {"library missing", "\\Windows\\kelptest_nothing.dll", true, CO_E_DLLNOTFOUND},
        {"library in another folder", "\\SD Card\\kelptest_fakecomponent.dll", true, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", "\\Windows\\kplatform.dll", true, CO_E_ERRORINDLL},
        {"class not served by the library", kFakeComponentLibrary, true, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote, so that its InprocServer32 cannot leak into this
        // one. The result is ignored because the key does not exist on the first pass.
        RegDeleteKey(HKEY_CLASSES_ROOT, otherKey);
        if (c.registerKey) {
            ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, otherKey, "", "Other Class"));
        }
        if (c.inprocServer) {
            ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, otherKey + "\\InprocServer32", "", c.inprocServer));
        }
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected);
        EXPECT_EQ(p, nullptr);
        p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoGetClassObject(kOther, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), c.expected);
        EXPECT_EQ(p, nullptr);
        // With both contexts the in-process failure stands; only "no in-process server" goes on to
        // the local server, which this class does not have either.
        p = reinterpret_cast<void*>(1);
        EXPECT_TRUE(FAILED(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, IID_IUnknown, &p)));
        EXPECT_EQ(p, nullptr);
    }

    // The registered class itself: no local server, an outer object, a NULL result.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p)));
    EXPECT_EQ(p, nullptr);
    // This is not a COM object but merely a non-null address, so the call has to refuse it without
    // calling through it.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&p);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeComponent, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // None of the refused creations above may leave an object behind in the library.
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ComponentTest, CreationNeedsTheApartment) {
    CoUninitialize();  // the fixture's
    // Still initialized after the fixture's membership is gone means that another thread holds the
    // apartment, so the failure tested below could not occur. The membership is taken again before
    // skipping because TearDown gives it back in any case.
    if (platform::ComIsInitialized()) {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        GTEST_SKIP() << "another thread of this program has joined the apartment";
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    // Another thread's membership lets this thread create (the implicit multithreaded apartment).
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        void* q = nullptr;
        // This inner thread never joins an apartment itself. The outer thread waits in join() and
        // stays a member meanwhile, which also keeps q valid for the reference captured here.
        std::thread([&q] {
            EXPECT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &q), S_OK);
        }).join();
        // The object is released before CoUninitialize, while this thread is still a member of the
        // apartment.
        if (q) static_cast<IUnknown*>(q)->Release();
        CoUninitialize();
    }).join();
    // A thread that ends without CoUninitialize leaves the apartment with it.
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
    EXPECT_FALSE(platform::ComIsInitialized());
    // Restores the membership dropped at the start, so that TearDown's CoUninitialize has a
    // matching call.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
}

TEST_F(ComponentTest, UnregistrationRemovesTheClassButKeepsSharedParents) {
    // Another class under CLSID must survive.
    const CString sibling = "CLSID\\{0E0E0E0E-1111-2222-3333-444455556666}\\InprocServer32";
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CLASSES_ROOT, sibling, "", "\\Windows\\other.dll"));

    // The second argument false asks for unregistration instead of registration.
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeComponentLibrary, false), S_OK);
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "kelptest.FakeComponent"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "kelptest.FakeComponent.1"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, ClsidKey()));
    // CLSID is a shared parent, so only the class's own key below it goes. Deleting the parent
    // would take the sibling class with it, since deleting a key removes everything below.
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    EXPECT_EQ(Get(sibling), "\\Windows\\other.dll");

    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(kFakeComponentProgId, &clsid), CO_E_CLASSSTRING);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);

    // Unregistering again is fine; registering again brings it back.
    EXPECT_EQ(platform::RegisterComponentLibrary(kFakeComponentLibrary, false), S_OK);
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeComponentLibrary), S_OK);
    CComPtr<IFakeComponent> fake;
    EXPECT_EQ(fake.CoCreateInstance(CLSID_FakeComponent, nullptr, CLSCTX_INPROC_SERVER), S_OK);
}

TEST(ComponentLibraryTest, LibraryNamesResolveInTheLibraryFolder) {
    std::string byDevicePath = platform::ResolveComponentLibrary(kFakeComponentLibrary);
    ASSERT_FALSE(byDevicePath.empty());
    // A bare name, a path in another case, the .so file name and the full host path must all lead
    // to the same file. An empty name, a path with ".." and a different extension give an empty
    // result instead.
    EXPECT_EQ(platform::ResolveComponentLibrary("kelptest_fakecomponent.dll"), byDevicePath);
    EXPECT_EQ(platform::ResolveComponentLibrary("\\WINDOWS\\KelpTest_FakeComponent.DLL"), byDevicePath);
    EXPECT_EQ(platform::ResolveComponentLibrary("libkelptest_fakecomponent.so"), byDevicePath);
    EXPECT_EQ(platform::ResolveComponentLibrary(CString(byDevicePath)), byDevicePath);
    EXPECT_EQ(platform::ResolveComponentLibrary(""), "");
    EXPECT_EQ(platform::ResolveComponentLibrary("\\Windows\\..\\kelptest_fakecomponent.dll"), "");
    EXPECT_EQ(platform::ResolveComponentLibrary("\\Windows\\kelptest_fakecomponent.exe"), "");
    // A library that cannot be found and one that is found but cannot register itself give
    // different errors, the same two that creation reports for these files.
    EXPECT_EQ(platform::RegisterComponentLibrary("\\Windows\\kelptest_nothing.dll"), CO_E_DLLNOTFOUND);
    EXPECT_EQ(platform::RegisterComponentLibrary("\\Windows\\kplatform.dll"), CO_E_ERRORINDLL);
}


TEST(ComPtrTest, MoveAssignmentTakesOverTheReference) {
    // Move-assigning a CComPtr must compile and hand the one reference on, whatever operator&
    // the class offers.
    CComPtr<IUnknown> a;
    CComPtr<IUnknown> b;
    // In ATL, operator& of CComPtr yields the address of the held pointer, so a self-assignment
    // check written as this != &other would not compile. Members of a template are compiled only
    // when used, which is why the assignment has to appear here.
    b = std::move(a);
    EXPECT_EQ(b.p, nullptr);
}

}  // namespace com_test
