// The layout manager as its clients meet it: the component library registered and created by
// ProgID in process, every method through ILayoutManager (result codes, NULL checks, log lines,
// taking over a client's layout, the queries, the export), and the client wrapper against it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ComponentStatus.h"
#include "common/VarClass.h"
#include "clients/LayoutManagerClient.h"
#include "components/layout/tests/LayoutTestSupport.h"
#include "interfaces/ILayoutManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/registry.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace layout_component_test {

using namespace layout_test;
namespace sb = platform::simboard;

// Drives the layout manager through its COM interface, as a client would, on a device folder made
// for each test. The fixture registers the library and creates one object by ProgID; its helpers
// pack layouts into VARIANTs and unpack the answers. Many tests call Init, fetch the current
// layout, change it, send it back and then look at the getters, the device files and the error
// log. The tested calls answer twice: the HRESULT stays S_OK, and the outcome is in the result
// code passed back through the last parameter.
constexpr const char* kLibrary = "\\Windows\\rigmap.dll";
// Serves both as the expected text of the CLSID values and as part of the key path under CLSID, so
// braces and letter case have to match what the library registers.
constexpr const char* kClsidText = "{22B5C93E-1C32-4A43-AAEA-8FF4B50ADCFD}";

// The manager is handed to the test without Init, because the result of the first Init (-300 on an
// empty device) is itself something the tests check.
class LayoutComponentTest : public ::testing::Test {
protected:
    // The order matters: COM has to be up before an object can be created, and the ProgID resolves
    // only after the library is registered. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(platform::RegisterComponentLibrary(kLibrary), S_OK);
        m_manager = CreateManager();
        ASSERT_NE(m_manager.p, nullptr);
    }
    // Releases the interface by hand because the smart pointer's own destructor would run only
    // after TearDown, when CoUninitialize has already closed COM for this thread.
    void TearDown() override {
        m_manager.Release();
        CoUninitialize();
    }

    // Returns an empty pointer when the ProgID is unknown or the creation fails, which is why
    // SetUp tests the raw pointer. Each successful call gives a separate object, so a second call
    // can play a restarted program reading the same device files.
    static CComPtr<ILayoutManager> CreateManager() {
        CComPtr<ILayoutManager> manager;
        CLSID clsid = CLSID_NULL;
        if (FAILED(CLSIDFromProgID("rigmap.LayoutManager", &clsid))) return manager;
        manager.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
        return manager;
    }

    // Presets the code to 1, a value none of the tests expects as a result, so a call that returns
    // S_OK without writing its code is noticed by the caller's comparison.
    LONG Init() {
        LONG code = 1;
        EXPECT_EQ(m_manager->Init(&code), S_OK);
        return code;
    }

    // Sends a layout document; the result code.
    LONG Send(CXmlLayout& layout) {
        // The VARIANT belongs to this helper: it is initialised before the layout is packed into
        // it and cleared once the call has returned, whatever the result code was.
        VARIANT v;
        VariantInit(&v);
        EXPECT_TRUE(StoreVARClass(&layout, &v));
        LONG code = 1;
        EXPECT_EQ(m_manager->SetLayoutObject(&v, &code), S_OK);
        VariantClear(&v);
        return code;
    }

    // A getter's answer unpacked into object; the result code (1 when the VARIANT did not unpack).
    template <class T>
    LONG Get(HRESULT (ILayoutManager::*getter)(VARIANT*, LONG*), T& object) {
        VARIANT v;
        VariantInit(&v);
        LONG code = 1;
        // The getter is called on the raw pointer because CComPtr offers operator-> but no
        // operator->* for member pointers.
        EXPECT_EQ((m_manager.p->*getter)(&v, &code), S_OK);
        // Unpacks only after a 0 code, so object keeps its old content when the getter reports an
        // error. A failed unpacking becomes code 1, so that a caller comparing with 0 sees both
        // kinds of failure.
        if (code == 0 && !RetrieveVARClass(&object, &v)) code = 1;
        VariantClear(&v);
        return code;
    }

    // Gives the test its own copy, unpacked from the getter's answer. Changes to it reach the
    // manager only through Send, which is the fetch, edit and send cycle used below.
    std::unique_ptr<CXmlLayout> Layout() {
        auto layout = std::make_unique<CXmlLayout>();
        EXPECT_EQ(Get(&ILayoutManager::GetLayoutObject, *layout), 0);
        return layout;
    }

    // Declared before the manager, so the folder exists before the fixture creates the object and
    // is destroyed after the pointer.
    platform::ScopedDeviceFolder m_folder{"kelp-layoutcom"};
    CComPtr<ILayoutManager> m_manager;
};

// Follows the registration the way COM does: the version-independent ProgID leads to the CLSID,
// CurVer to the versioned ProgID, which leads to the same CLSID, and that key to the library. An
// empty value name reads a key's default value. "Free" fits the multithreaded apartment that SetUp
// enters.
TEST_F(LayoutComponentTest, TheLibraryRegistersAFreeThreadedInprocClass) {
    const CString clsidKey = CString("CLSID\\") + kClsidText;
    CString value;
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, "rigmap.LayoutManager", "", &value));
    EXPECT_EQ(value, "LayoutManager Class");
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, "rigmap.LayoutManager\\CLSID", "", &value));
    EXPECT_EQ(value, kClsidText);
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, "rigmap.LayoutManager\\CurVer", "", &value));
    EXPECT_EQ(value, "rigmap.LayoutManager.1");
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, "rigmap.LayoutManager.1\\CLSID", "", &value));
    EXPECT_EQ(value, kClsidText);
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey, "", &value));
    EXPECT_EQ(value, "LayoutManager Class");
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", "", &value));
    EXPECT_EQ(value, kLibrary);
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", "ThreadingModel", &value));
    EXPECT_EQ(value, "Free");
    EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, clsidKey + "\\TypeLib", "", &value));
    EXPECT_EQ(value, "{9FBDA297-B627-4844-8801-E3022E96347F}");
    // A new object per creation, as for any in-process class.
    CComPtr<ILayoutManager> second = CreateManager();
    // The first object is still alive here, so a different address really means a different object
    // and not reused memory.
    ASSERT_NE(second.p, nullptr);
    EXPECT_NE(second.p, m_manager.p);
}

// A getter called too early is not an error: it answers 0 with a packed empty layout. The end of
// the test shows that -300 from Init is no failure to build either, since the three default parts
// are there afterwards.
TEST_F(LayoutComponentTest, BeforeInitEveryGetterHandsOutTheEmptyLayout) {
    using M = HRESULT (ILayoutManager::*)(VARIANT*, LONG*);
    // GetVirtualSensors has the same signature but is not in the list, because it answers -3 and
    // writes nothing.
    const M getters[] = {&ILayoutManager::GetLayoutObject,   &ILayoutManager::GetHardwareLayout,
                         &ILayoutManager::GetInstrumentLayout, &ILayoutManager::GetLanSettings,
                         &ILayoutManager::GetComPortsLayout, &ILayoutManager::GetAvailableComPorts,
                         &ILayoutManager::GetSerialLayout,   &ILayoutManager::GetQD40KM73Layout,
                         &ILayoutManager::GetAnalogLayout,   &ILayoutManager::GetDigitalLayout,
                         &ILayoutManager::GetCommunicationLayout, &ILayoutManager::GetComponentStatus};
    for (M getter : getters) {
        VARIANT v;
        VariantInit(&v);
        LONG code = 1;
        EXPECT_EQ((m_manager.p->*getter)(&v, &code), S_OK);
        EXPECT_EQ(code, 0);
        // An array of bytes is the packed form that RetrieveVARClass reads, so even the empty
        // layout has to arrive as one and not as an empty VARIANT.
        EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
        VariantClear(&v);
    }
    const std::unique_ptr<CXmlLayout> empty = Layout();
    EXPECT_EQ(empty->m_HardwareLayout.m_Instrument.m_Parts.GetCount(), 0);
    EXPECT_EQ(empty->m_HardwareLayout.m_Communication.m_ModemTypes.GetCount(), 0);
    EXPECT_TRUE(LogLines().empty());

    // Asked once before and once after Init, because waking up has to answer 0 in both states.
    LONG code = 1;
    EXPECT_EQ(m_manager->RecoverFromSleep(&code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Init(), -300);  // nothing stored on the fresh device
    code = 1;
    EXPECT_EQ(m_manager->RecoverFromSleep(&code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Layout()->m_HardwareLayout.m_Instrument.m_Parts.GetCount(), 3);
}

// Runs each call twice from one table, with and without a code pointer. A missing output pointer
// gives -2, but only in the result code.
TEST_F(LayoutComponentTest, NeededPointersAreCheckedAndEveryCallAnswersSOk) {
    BSTR a = nullptr, b = nullptr, c = nullptr;
    VARIANT v;
    VariantInit(&v);
    VARIANT_BOOL vb = 0;
    // The call takes the code pointer as its parameter, so one row can be run with a real pointer
    // and again with NULL.
    struct Case {
        const char* name;
        std::function<HRESULT(LONG*)> call;
        LONG code;
    };
    ILayoutManager* m = m_manager.p;
    // For the identification only product and name have rows with -2; the serial number may be
    // left out, as the identification test shows. GetInstrumentPartLayout gets both its name and
    // its VARIANT as NULL and answers -2, not the -6 of an unknown part.
    const Case cases[] = {
        {"GetLayoutObject", [&](LONG* r) { return m->GetLayoutObject(nullptr, r); }, -2},
        {"SetLayoutObject", [&](LONG* r) { return m->SetLayoutObject(nullptr, r); }, -2},
        {"GetHardwareLayout", [&](LONG* r) { return m->GetHardwareLayout(nullptr, r); }, -2},
        {"GetInstrumentLayout", [&](LONG* r) { return m->GetInstrumentLayout(nullptr, r); }, -2},
        {"GetInstrumentIdentification product", [&](LONG* r) { return m->GetInstrumentIdentification(nullptr, &b, &c, r); }, -2},
        {"GetInstrumentIdentification name", [&](LONG* r) { return m->GetInstrumentIdentification(&a, &b, nullptr, r); }, -2},
        {"GetInstrumentPartLayout", [&](LONG* r) { return m->GetInstrumentPartLayout(nullptr, nullptr, r); }, -2},
        {"GetLanSettings", [&](LONG* r) { return m->GetLanSettings(nullptr, r); }, -2},
        {"GetComPortsLayout", [&](LONG* r) { return m->GetComPortsLayout(nullptr, r); }, -2},
        {"GetAvailableComPorts", [&](LONG* r) { return m->GetAvailableComPorts(nullptr, r); }, -2},
        {"GetSerialLayout", [&](LONG* r) { return m->GetSerialLayout(nullptr, r); }, -2},
        {"GetQD40KM73Layout", [&](LONG* r) { return m->GetQD40KM73Layout(nullptr, r); }, -2},
        {"GetAnalogLayout", [&](LONG* r) { return m->GetAnalogLayout(nullptr, r); }, -2},
        {"GetDigitalLayout", [&](LONG* r) { return m->GetDigitalLayout(nullptr, r); }, -2},
        {"GetVirtualSensors NULL", [&](LONG* r) { return m->GetVirtualSensors(nullptr, r); }, -2},
        {"GetVirtualSensors", [&](LONG* r) { return m->GetVirtualSensors(&v, r); }, -3},
        {"GetComponentStatus", [&](LONG* r) { return m->GetComponentStatus(nullptr, r); }, -2},
        {"GetCommunicationLayout", [&](LONG* r) { return m->GetCommunicationLayout(nullptr, r); }, -2},
        {"IsGPSInstalled", [&](LONG* r) { return m->IsGPSInstalled(nullptr, r); }, -2},
        {"GetSelGpsSensor ID", [&](LONG* r) { return m->GetSelGpsSensor(0, nullptr, &b, r); }, -2},
        {"GetSelGpsSensor name", [&](LONG* r) { return m->GetSelGpsSensor(0, &a, nullptr, r); }, -2},
        {"IsGPSInstalled ok", [&](LONG* r) { return m->IsGPSInstalled(&vb, r); }, 0},
    };
    ASSERT_EQ(Init(), -300);
    // The rows capture v by reference, so they see this value although the table was built
    // earlier. The 42 is a marker: if the getter answering -3 cleared or filled the VARIANT, the
    // checks after the loop would show it.
    v.vt = VT_I4;
    v.lVal = 42;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        LONG code = 1;
        EXPECT_EQ(t.call(&code), S_OK);
        EXPECT_EQ(code, t.code);
        EXPECT_EQ(t.call(nullptr), S_OK);  // no code pointer: the call still answers S_OK
    }
    EXPECT_EQ(v.vt, VT_I4);  // the unimplemented getter leaves its VARIANT alone
    EXPECT_EQ(v.lVal, 42);
    // The rejected calls had some valid string pointers among their arguments. These must still be
    // NULL, which means a call checks its pointers before it hands out strings that nobody would
    // free.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
}

// With no code to read, the calls can be judged only by what they leave behind: the second Init
// answers -9, the exported file exists and the sent sensor is in the layout.
TEST_F(LayoutComponentTest, WithoutACodePointerTheCallStillRuns) {
    EXPECT_EQ(m_manager->Init(nullptr), S_OK);
    EXPECT_EQ(Init(), -9);  // the first one ran
    CComBSTR name("SD Card\\exported.xml");
    EXPECT_EQ(m_manager->ExportLayout(name, nullptr), S_OK);
    EXPECT_TRUE(FileExists("SD Card\\exported.xml"));
    std::unique_ptr<CXmlLayout> layout = Layout();
    layout->m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("NO-CODE", 1));
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(layout.get(), &v));
    EXPECT_EQ(m_manager->SetLayoutObject(&v, nullptr), S_OK);
    VariantClear(&v);
    // The sensor is at index 0 because the layout built on an empty device has no serial sensors
    // of its own.
    EXPECT_EQ(Layout()->m_HardwareLayout.m_Serial.m_Sensors.GetAt(0)->GetID(), "NO-CODE");
}

// Round 0 reads the status before Init and round 1 after it. The time is a constant and not the
// clock, so it can be compared exactly.
TEST_F(LayoutComponentTest, TheComponentStatusNeverChanges) {
    for (int round = 0; round < 2; ++round) {
        CComComponentStatus status;
        ASSERT_EQ(Get(&ILayoutManager::GetComponentStatus, status), 0);
        EXPECT_EQ(status.GetName(), "Layout Manager");
        EXPECT_EQ(status.GetStatus(), 1);
        EXPECT_EQ(status.GetValue(), 0);
        EXPECT_EQ(status.GetTime().FormatISO8601(TRUE), "2001-01-01T00:00:00.000Z");
        if (round == 0) Init();
    }
}

// Checks two lookups: the identity strings, which come from the board while no client has sent a
// layout, and the search for a part by name.
TEST_F(LayoutComponentTest, IdentificationAndPartsComeFromTheBoardAndTheLayout) {
    ASSERT_EQ(Init(), -300);
    BSTR product = nullptr, serial = nullptr, name = nullptr;
    LONG code = 1;
    ASSERT_EQ(m_manager->GetInstrumentIdentification(&product, &serial, &name, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(BSTRToCString(product), "KLP4100");  // the simulated board's identity
    EXPECT_EQ(BSTRToCString(serial), "1001");
    EXPECT_EQ(BSTRToCString(name), "KELPSTREAM");
    SysFreeString(product);
    SysFreeString(serial);
    SysFreeString(name);
    // The caller owns the returned strings and has just freed them. Clearing the pointers keeps
    // the next checks from comparing stale text if the second call should write nothing.
    product = name = nullptr;
    // The serial number pointer is optional: with NULL in its place the other two strings are
    // still delivered and the code is 0.
    ASSERT_EQ(m_manager->GetInstrumentIdentification(&product, nullptr, &name, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(BSTRToCString(product), "KLP4100");
    EXPECT_EQ(BSTRToCString(name), "KELPSTREAM");
    SysFreeString(product);
    SysFreeString(name);

    // Parts are found by their exact Descr.
    struct Case {
        const char* descr;
        LONG code;
    };
    sb::Reset();
    // Only the first name matches. A different case, a trailing space and an empty name each give
    // -6, so the lookup neither trims nor folds case.
    for (const Case& c : {Case{"Mainboard", 0}, Case{"mainboard", -6}, Case{"Mainboard ", -6}, Case{"", -6}}) {
        SCOPED_TRACE(c.descr);
        CComBSTR descr(c.descr);
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(m_manager->GetInstrumentPartLayout(descr, &v, &code), S_OK);
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            CXmlLayoutInstrumentPart part;
            ASSERT_TRUE(RetrieveVARClass(&part, &v));
            EXPECT_EQ(part.GetDescr(), "Mainboard");
            EXPECT_EQ(part.m_ProductNumber.GetValue(), "KLP4100-MB");
            EXPECT_TRUE(part.m_Installed.GetBool());
        }
        VariantClear(&v);
    }
    // Three of the four names above miss, and each miss writes one line.
    const std::vector<LogLine> notFound = LinesStartingWith("Part not found");
    ASSERT_EQ(notFound.size(), 3u);
    EXPECT_EQ(notFound[0].method, "GetInstrumentPartLayout(bstrDescrID, VARIANT*)");
    EXPECT_EQ(notFound[0].category, "NULL");
    EXPECT_EQ(notFound[0].level, 0);
}

// Mixes data a client may set with altered entries for the fixed tables, and checks that only the
// first kind gets through. The sent layout starts empty instead of as a fetched copy, so whatever
// the answer holds beyond it must have come from the manager.
TEST_F(LayoutComponentTest, AClientsLayoutHandsOverOnlyItsInstanceData) {
    ASSERT_EQ(Init(), -300);
    const std::unique_ptr<CXmlLayout> before = Layout();

    CXmlLayout sent;
    // This ID must not survive: the manager makes a new one when it takes the layout over.
    sent.SetIDAndTime("SENT-ID", CSystemTime::GetDefaultTime());
    CXmlLayoutInstrument& instrument = sent.m_HardwareLayout.m_Instrument;
    instrument.m_ProductNumber.SetValue("PN7");
    instrument.m_SerialNumber.SetValue("4242");
    instrument.m_ProductName.SetValue("Test buoy");
    auto* mainboard = new CXmlLayoutInstrumentPart("Mainboard", TRUE);
    mainboard->m_ProductNumber.SetValue("MB-X");
    mainboard->m_Version.SetValue("9.9");
    instrument.m_Parts.AddPart(mainboard);
    // The manager has no part with this name, so the entry has to be dropped and not added to the
    // three it knows.
    auto* foreign = new CXmlLayoutInstrumentPart("Foreign board", TRUE);
    instrument.m_Parts.AddPart(foreign);
    instrument.m_LANSettings.m_PrimaryDNS.SetValue("10.0.0.53");
    sent.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("S1", 5, "Wind"));
    // The first of four entries that must not get through; the others are analog channel 99, COM
    // port 9 and modem type 99. Their numbers lie outside the fixed tables, so a leak would show
    // in the counts or in the lookups.
    sent.m_HardwareLayout.m_Serial.m_PredefinedFormats.Add(new CXmlLayoutPredefinedFormat("BOGUS", "Bogus"));
    auto* analog = new CXmlLayoutSensor("A1");
    sent.m_HardwareLayout.m_Analog.m_Sensors.Add(analog);
    sent.m_HardwareLayout.m_Analog.m_AvailableChannels.AddChannelNumber(99);
    sent.m_HardwareLayout.m_ComPorts.Add(new CXmlLayoutComPort(9, "COM 9"));
    CXmlLayoutCommunication& comm = sent.m_HardwareLayout.m_Communication;
    comm.m_ModemTypes.Add(new CXmlLayoutModemType(99, "Bogus modem"));
    comm.m_Modems.Add(Modem("M1", 40, 2, 51));
    comm.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT1", "Real-Time on COM1", 1, 0));

    // Taken just before and just after the call to bracket the time inside the new ID. Both use
    // the same ISO format, whose texts sort in time order, so plain string comparison is enough.
    const CString start = CSystemTime::GetCurrentTime().FormatISO8601(FALSE);
    ASSERT_EQ(Send(sent), 0);
    const CString end = CSystemTime::GetCurrentTime().FormatISO8601(FALSE);
    const std::unique_ptr<CXmlLayout> now = Layout();
    const CXmlLayoutHardware& hw = now->m_HardwareLayout;

    // A new ID: product number, serial number, the time of the call.
    const CString id = now->GetID();
    // "PN7-4242-" has 3 + 1 + 4 + 1 = 9 characters, so the time part begins at position 9.
    ASSERT_EQ(id.Left(9), "PN7-4242-");
    EXPECT_TRUE(id.Mid(9) >= start && id.Mid(9) <= end) << id.GetString();

    EXPECT_EQ(hw.m_Instrument.m_ProductName.GetValue(), "Test buoy");
    // Known parts take the values, unknown ones are ignored, parts not sent keep theirs.
    ASSERT_EQ(hw.m_Instrument.m_Parts.GetCount(), 3);
    EXPECT_EQ(hw.m_Instrument.m_Parts.GetPart("Mainboard")->m_ProductNumber.GetValue(), "MB-X");
    EXPECT_EQ(hw.m_Instrument.m_Parts.GetPart("Mainboard")->m_Version.GetValue(), "9.9");
    EXPECT_EQ(hw.m_Instrument.m_Parts.GetPart("Foreign board"), nullptr);
    // The client sent no "Extension board", and a part that is not sent keeps its earlier values
    // instead of being removed or emptied.
    EXPECT_EQ(hw.m_Instrument.m_Parts.GetPart("Extension board")->m_ProductNumber.GetValue(), "KLP4100-EXT");
    EXPECT_EQ(hw.m_Instrument.m_LANSettings.m_PrimaryDNS.GetValue(), "10.0.0.53");
    // Instance lists are replaced ...
    ASSERT_EQ(hw.m_Serial.m_Sensors.GetCount(), 1);
    EXPECT_EQ(hw.m_Serial.m_Sensors.GetAt(0)->GetID(), "S1");
    ASSERT_EQ(hw.m_Analog.m_Sensors.GetCount(), 1);
    EXPECT_EQ(hw.m_Analog.m_Sensors.GetAt(0)->GetID(), "A1");
    ASSERT_EQ(hw.m_Communication.m_Modems.GetCount(), 1);
    EXPECT_EQ(hw.m_Communication.m_Modems.GetAt(0)->GetID(), "M1");
    ASSERT_EQ(hw.m_Communication.m_RealTimeComPorts.GetCount(), 1);  // the default one is gone
    EXPECT_EQ(hw.m_Communication.m_RealTimeComPorts.GetAt(0)->GetID(), "RT1");
    // ... the fixed tables are not.
    EXPECT_EQ(hw.m_Serial.m_PredefinedFormats.GetCount(), before->m_HardwareLayout.m_Serial.m_PredefinedFormats.GetCount());
    EXPECT_EQ(hw.m_Communication.m_ModemTypes.GetCount(), 12);
    EXPECT_EQ(hw.m_Communication.m_ModemTypes.FindByID(99), nullptr);
    ASSERT_EQ(hw.m_ComPorts.GetCount(), 6);
    // The last of the six ports is number 8, so the client's port 9 is not in the list.
    EXPECT_EQ(hw.m_ComPorts.GetAt(5)->GetPortNumber(), 8);
    EXPECT_EQ(hw.m_Analog.m_AvailableChannels.GetCount(), 6);

    // Written to every copy and to the board's identity.
    for (const CopyPaths& copy : kCopies) {
        // Each copy is parsed into its own document. All three must carry the new ID, and each CRC
        // file must match the layout file next to it.
        CXmlLayout stored;
        ASSERT_TRUE(ParseLayoutFile(copy.layout, stored)) << copy.folder;
        EXPECT_EQ(stored.GetID(), id) << copy.folder;
        EXPECT_TRUE(CopyIsConsistent(copy)) << copy.folder;
    }
    BSTR product = nullptr, serial = nullptr, name = nullptr;
    LONG code = 1;
    // A second object in the same process stands for a restart: it knows only what is on the
    // device. Its Init answers 0 and not -300, because a stored layout exists now, and not -9,
    // because that state belongs to each object.
    CComPtr<ILayoutManager> restarted = CreateManager();
    ASSERT_EQ(restarted->Init(&code), S_OK);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(restarted->GetInstrumentIdentification(&product, &serial, &name, &code), S_OK);
    EXPECT_EQ(BSTRToCString(product), "PN7");
    EXPECT_EQ(BSTRToCString(serial), "4242");
    SysFreeString(product);
    SysFreeString(serial);
    SysFreeString(name);
}

// Tries two VARIANTs that hold no layout, one with unusable bytes and one that is VT_EMPTY. Both
// pointers are valid, so the answer is -6 and not the -2 for NULL. Each failure writes one log
// line, and the stored file stays the same byte for byte.
TEST_F(LayoutComponentTest, ALayoutThatDoesNotUnpackChangesNothing) {
    ASSERT_EQ(Init(), -300);
    const std::vector<BYTE> fileBefore = ReadBytes(kCopies[0].layout);
    sb::Reset();
    VARIANT v;
    VariantInit(&v);
    const BYTE garbage[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_TRUE(varclass_detail::BytesToVariant(garbage, sizeof(garbage), &v));
    LONG code = 1;
    EXPECT_EQ(m_manager->SetLayoutObject(&v, &code), S_OK);
    EXPECT_EQ(code, -6);
    VariantClear(&v);
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(m_manager->SetLayoutObject(&empty, &code), S_OK);
    EXPECT_EQ(code, -6);
    const std::vector<LogLine> lines = LinesStartingWith("Failed to retrieve CXmlLayout");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].method, "SetLayoutObject(VARIANT*)");
    EXPECT_EQ(lines[0].category, "VARClass error");
    EXPECT_EQ(ReadBytes(kCopies[0].layout), fileBefore);
}

// Sensors on ports 1 and 5 take these two out of 1, 2, 5, 6, 7, 8, which leaves 2, 6, 7, 8. Port 6
// stays although a modem uses it.
TEST_F(LayoutComponentTest, AvailableComPortsLeaveOutThePortsOfSerialSensorsOnly) {
    ASSERT_EQ(Init(), -300);  // the simulated board has the extension board: ports 1, 2, 5, 6, 7, 8
    std::unique_ptr<CXmlLayout> layout = Layout();
    layout->m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("S1", 1));
    layout->m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("S5", 5));
    layout->m_HardwareLayout.m_Communication.m_Modems.Add(Modem("M6", 0, 6, 0));  // modems do not count
    ASSERT_EQ(Send(*layout), 0);

    for (int round = 0; round < 2; ++round) {  // asking twice: the layout's ports are untouched
        CXmlLayoutComPorts available;
        ASSERT_EQ(Get(&ILayoutManager::GetAvailableComPorts, available), 0);
        std::vector<LONG> numbers;
        for (int i = 0; i < available.GetCount(); ++i) numbers.push_back(available.GetAt(i)->GetPortNumber());
        EXPECT_EQ(numbers, (std::vector<LONG>{2, 6, 7, 8}));
        EXPECT_EQ(available.GetAt(0)->m_Info.GetValue(), "COM 2");
        // The remaining ports come complete with their modes, not just their numbers.
        EXPECT_EQ(available.GetAt(0)->m_Modes.GetCount(), 3);

        CXmlLayoutComPorts all;
        ASSERT_EQ(Get(&ILayoutManager::GetComPortsLayout, all), 0);
        EXPECT_EQ(all.GetCount(), 6);
        // Index 1 of the full list is port 2. It still has its three modes, so filtering the
        // available ports took nothing from the layout itself.
        EXPECT_EQ(all.GetAt(1)->m_Modes.GetCount(), 3);
    }
}

// Covers two rules that differ: IsGPSInstalled also counts a GOES modem without a port, while the
// index of GetSelGpsSensor counts only sources that have one.
TEST_F(LayoutComponentTest, GpsSourcesAreModemsOfGpsTypesOrProtocolAndSerialSensorsWithAPort) {
    ASSERT_EQ(Init(), -300);
    struct ModemCase {
        LONG type, comPort, protocol;
        VARIANT_BOOL installed;
    };
    // Types 10, 33 and 32 count without the GPS protocol. Type 0 counts only through protocol 51,
    // and type 40 with protocol 0 does not count, although the same type with protocol 51 is a
    // source further down.
    const ModemCase modems[] = {
        {10, 0, 10, VARIANT_TRUE},   // a GOES transmitter, even without a port
        {33, 3, 40, VARIANT_TRUE},   // an AIS transponder
        {32, 1, 0, VARIANT_TRUE},
        {0, 2, 51, VARIANT_TRUE},    // any modem that speaks "NMEA GPS Input"
        {40, 2, 0, VARIANT_FALSE},   // the GPS receiver type without the GPS protocol
        {50, 2, 60, VARIANT_FALSE},
        {12, 2, 10, VARIANT_FALSE},
    };
    for (const ModemCase& c : modems) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<CXmlLayout> layout = Layout();
        // The fetched layout still holds the modem of the previous case, which could make this one
        // count as installed.
        layout->m_HardwareLayout.m_Communication.m_Modems.RemoveAll();
        layout->m_HardwareLayout.m_Communication.m_Modems.Add(Modem("M", c.type, c.comPort, c.protocol));
        ASSERT_EQ(Send(*layout), 0);
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a flag that was not written
        // fails the comparison.
        VARIANT_BOOL installed = 7;
        LONG code = 1;
        ASSERT_EQ(m_manager->IsGPSInstalled(&installed, &code), S_OK);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(installed, c.installed);
    }

    // One GPS receiver on COM 2 (index 0), then the serial sensors from index 1 on.
    std::unique_ptr<CXmlLayout> layout = Layout();
    CXmlLayoutHardware& hw = layout->m_HardwareLayout;
    hw.m_Communication.m_Modems.RemoveAll();
    hw.m_Communication.m_Modems.Add(Modem("GPS", 40, 2, 51));
    hw.m_Communication.m_Modems.Add(Modem("LOOSE", 10, 0, 10));  // no port: not counted
    hw.m_Serial.m_Sensors.Add(SerialSensor("SENSOR-5", 5, "MaxiMet"));
    // A sensor on port 0 is not a source, so it gets no index and 2 is already past the end.
    hw.m_Serial.m_Sensors.Add(SerialSensor("SENSOR-0", 0, "Unplugged"));
    ASSERT_EQ(Send(*layout), 0);
    struct IndexCase {
        LONG index;
        const char* id;  // NULL: nothing written
        const char* name;
    };
    // Index 0 is the GPS modem, for which no strings are handed out. An index below or beyond the
    // sources gives the same answer, code 0 and nothing written, so a caller has to look at the
    // strings to know whether a sensor was found.
    const IndexCase indices[] = {{-1, nullptr, nullptr}, {0, nullptr, nullptr}, {1, "SENSOR-5", "MaxiMet"},
                                 {2, nullptr, nullptr},  {3, nullptr, nullptr}};
    for (const IndexCase& c : indices) {
        SCOPED_TRACE(c.index);
        BSTR id = nullptr;
        BSTR name = nullptr;
        LONG code = 1;
        ASSERT_EQ(m_manager->GetSelGpsSensor(c.index, &id, &name, &code), S_OK);
        EXPECT_EQ(code, 0);
        if (c.id == nullptr) {
            EXPECT_EQ(id, nullptr);
            EXPECT_EQ(name, nullptr);
        } else {
            EXPECT_EQ(BSTRToCString(id), c.id);
            EXPECT_EQ(BSTRToCString(name), c.name);
        }
        // SysFreeString accepts NULL, so the cases without an answer need no check of their own.
        SysFreeString(id);
        SysFreeString(name);
    }
}

// The export holds the same bytes as the S-Flash copy but gets no CRC file beside it.
TEST_F(LayoutComponentTest, TheExportIsTheLayoutFileAndNeedsAnExistingFolder) {
    ASSERT_EQ(Init(), -300);
    LONG code = 1;
    CComBSTR good("SD Card\\Export.xml");
    ASSERT_EQ(m_manager->ExportLayout(good, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes("SD Card\\Export.xml"), ReadBytes(kCopies[0].layout));
    EXPECT_FALSE(FileExists("SD Card\\SystemLayout.crc"));

    sb::Reset();
    // A missing folder, an empty name and the NULL name after the loop all answer -12. For a NULL
    // file name this differs from the -2 that other calls give for a missing output pointer.
    for (const char* bad : {"SD Card\\No such folder\\Export.xml", ""}) {
        SCOPED_TRACE(bad);
        CComBSTR name(bad);
        ASSERT_EQ(m_manager->ExportLayout(name, &code), S_OK);
        EXPECT_EQ(code, -12);
    }
    EXPECT_EQ(m_manager->ExportLayout(nullptr, &code), S_OK);
    EXPECT_EQ(code, -12);
    const std::vector<LogLine> lines = LogLines();
    // One line for each of the three failed exports. The good export before them adds none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].method, "ExportLayout(bstrFilename, long)");
    EXPECT_EQ(lines[0].category, "File Error");
    EXPECT_EQ(lines[0].text, "Failed to open file");
}

// The wrapper creates an object of its own, and the fixture's manager was never initialised and
// has stored nothing, so this Init also finds an empty device and answers -300.
TEST_F(LayoutComponentTest, TheClientWrapperWorksAgainstTheRealComponent) {
    CLayoutManagerClient client("test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    EXPECT_EQ(client.Init(), -300);
    CString instrumentId;
    EXPECT_EQ(client.GetInstrumentID(instrumentId), 0);
    // The instrument ID is the product number and the serial number joined by a hyphen.
    EXPECT_EQ(instrumentId, "KLP4100-1001");

    CXmlLayout layout;
    ASSERT_EQ(client.GetLayoutObject(&layout), 0);
    layout.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("VIA-CLIENT", 6, "Thies"));
    // Type 11 is a GOES transmitter. Without a port it still makes IsGPSInstalled true, but it
    // takes no index, which moves the sensor to index 0.
    layout.m_HardwareLayout.m_Communication.m_Modems.Add(Modem("GOES", 11, 0, 10));
    ASSERT_EQ(client.SetLayoutObject(&layout), 0);

    CXmlLayoutSerial serial;
    ASSERT_EQ(client.GetSerialLayout(&serial), 0);
    ASSERT_EQ(serial.m_Sensors.GetCount(), 1);
    EXPECT_EQ(serial.m_Sensors.GetAt(0)->GetID(), "VIA-CLIENT");
    BOOL installed = FALSE;
    EXPECT_EQ(client.IsGPSInstalled(&installed), 0);
    EXPECT_TRUE(installed);
    CString id, name;
    EXPECT_EQ(client.GetSelGpsSensor(0, id, name), 0);  // the GOES modem has no port: the sensor is 0
    EXPECT_EQ(id, "VIA-CLIENT");
    EXPECT_EQ(name, "Thies");
    CXmlLayoutInstrumentPart part;
    EXPECT_EQ(client.GetInstrumentPartLayout("QD40KM73 Logger", &part), 0);
    EXPECT_EQ(part.GetDescr(), "QD40KM73 Logger");
    EXPECT_EQ(client.ExportLayout("SD Card\\ByClient.xml", 3), 0);
    EXPECT_EQ(ReadBytes("SD Card\\ByClient.xml"), ReadBytes(kCopies[0].layout));
    // The wrapper passes the code of a repeated Init through unchanged.
    EXPECT_EQ(client.Init(), -9);
}

}  // namespace layout_component_test
