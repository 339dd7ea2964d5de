// The layout-manager wrapper against the fake layout manager: the standard call table-wise, the
// unpack and pack failures (-6), and its departures (outputs written after failures, the
// instrument ID, the export without its second argument).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clients/LayoutManagerClient.h"
#include "clients/tests/managers_test_util.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlLayoutCommunication.h"
#include "xmlmodel/XmlLayoutSensors.h"
#include "xmlmodel/XmlLayoutSerial.h"


namespace layoutmanagerclient_test {
using namespace managers_test;

// One row per wrapper operation. The same table drives the standard call, the not-created, the
// NULL argument and the unpack tests, so a new operation needs just one new row to be covered by
// them.
struct LayoutCase {
    const char* method;      // the wrapper's method text
    const char* fakeMethod;  // the interface method it reaches
    // Runs more than once and on different clients, so each row's function creates its own
    // argument objects and keeps nothing between calls.
    std::function<LONG(CLayoutManagerClient&)> call;
    std::function<std::vector<BYTE>()> answer;  // a good answer's object bytes (none: empty)
    const char* nullText;                       // the NULL check's text; NULL: the operation has none
    // Empty when nullText is NULL. Calling an empty std::function throws std::bad_function_call,
    // so a test must look at nullText first.
    std::function<LONG(CLayoutManagerClient&)> callWithNull;
};

// Packs a default-constructed object, which is enough for an answer that the wrapper can unpack.
template <class T>
std::vector<BYTE> BytesOf() {
    T object;
    return Packed(object);
}
// The empty result also serves as a mark: the unpack test skips the rows whose answer has no
// bytes.
std::vector<BYTE> NoObject() { return {}; }

// A getter of one layout part: its object, its NULL text and its good answer.
template <class T>
LayoutCase Getter(const char* method, const char* fakeMethod, LONG (CLayoutManagerClient::*fn)(T*),
                  const char* nullText) {
    // T is deduced from the member function pointer, so the argument object and the good answer
    // are of the same type. Both lambdas capture fn by value because the row outlives this call.
    return {method, fakeMethod,
            [fn](CLayoutManagerClient& c) {
                T object;
                return (c.*fn)(&object);
            },
            BytesOf<T>, nullText, [fn](CLayoutManagerClient& c) { return (c.*fn)(nullptr); }};
}

std::vector<LayoutCase> LayoutCases() {
    using C = CLayoutManagerClient;
    // The method texts must match the log character for character, even where one has no parameter
    // list, as with GetSelGpsSensor.
    return {
        {"Init()", "Init", [](C& c) { return c.Init(); }, NoObject, nullptr, nullptr},
        Getter("GetLayoutObject(CXmlLayout*)", "GetLayoutObject", &C::GetLayoutObject, "pLayout is NULL"),
        {"SetLayoutObject(CXmlLayout*)", "SetLayoutObject",
         [](C& c) {
             CXmlLayout layout;
             return c.SetLayoutObject(&layout);
         },
         NoObject, "pLayout is NULL", [](C& c) { return c.SetLayoutObject(nullptr); }},
        Getter("GetHardwareLayout(CXmlLayoutHardware*)", "GetHardwareLayout", &C::GetHardwareLayout,
               "pHardwareLayout is NULL"),
        Getter("GetInstrumentLayout(CXmlLayoutInstrument*)", "GetInstrumentLayout", &C::GetInstrumentLayout,
               "pInstrumentLayout is NULL"),
        {"GetInstrumentIdentification(CString&, CString&, CString&)", "GetInstrumentIdentification",
         [](C& c) {
             // The outputs are references, so this operation has no NULL case.
             CString a, b, n;
             return c.GetInstrumentIdentification(a, b, n);
         },
         NoObject, nullptr, nullptr},
        {"GetInstrumentPartLayout(CString, CXmlLayoutInstrumentPart*)", "GetInstrumentPartLayout",
         [](C& c) {
             CXmlLayoutInstrumentPart part;
             return c.GetInstrumentPartLayout("Logger", &part);
         },
         BytesOf<CXmlLayoutInstrumentPart>, "pInstrumentPartLayout is NULL",
         [](C& c) { return c.GetInstrumentPartLayout("Logger", nullptr); }},
        Getter("GetSerialLayout(CXmlLayoutSerial*)", "GetSerialLayout", &C::GetSerialLayout, "pSerialLayout is NULL"),
        Getter("GetQD40KM73Layout(CXmlLayoutSensorGroupDef*)", "GetQD40KM73Layout", &C::GetQD40KM73Layout,
               "pQD40KM73Layout is NULL"),
        Getter("GetAnalogLayout(CXmlLayoutSensorGroupDef*", "GetAnalogLayout", &C::GetAnalogLayout,
               "pAnalogLayout is NULL"),
        Getter("GetDigitalLayout(CXmlLayoutSensorGroupDef*)", "GetDigitalLayout", &C::GetDigitalLayout,
               "pDigitalLayout is NULL"),
        Getter("GetComponentStatus(CComComponentStatus*)", "GetComponentStatus", &C::GetComponentStatus,
               "pComponentStatus is NULL"),
        {"RecoverFromSleep()", "RecoverFromSleep", [](C& c) { return c.RecoverFromSleep(); }, NoObject, nullptr,
         nullptr},
        Getter("GetCommunicationLayout(CXmlLayoutCommunication*)", "GetCommunicationLayout", &C::GetCommunicationLayout,
               "pCommunicationLayout is NULL"),
        {"ExportLayout(CString, long)", "ExportLayout", [](C& c) { return c.ExportLayout("\\Temp\\l.xml", 3); },
         NoObject, nullptr, nullptr},
        {"IsGPSInstalled(BOOL*)", "IsGPSInstalled",
         [](C& c) {
             BOOL b = FALSE;
             return c.IsGPSInstalled(&b);
         },
         NoObject, "pbInstalled is NULL", [](C& c) { return c.IsGPSInstalled(nullptr); }},
        {"GetSelGpsSensor", "GetSelGpsSensor",
         [](C& c) {
             CString id, name;
             return c.GetSelGpsSensor(1, id, name);
         },
         NoObject, nullptr, nullptr},
    };
}

class LayoutManagerClientTest : public ManagersFixture {
protected:
    // Fills in the class name for the shared check, which leaves the tests to give the method,
    // category and text.
    static void ExpectOneLine(const char* method, const char* category, const std::string& text) {
        ExpectOneWrapperLine("CLayoutManagerClient", method, category, text);
    }
};

TEST_F(LayoutManagerClientTest, StandardCallPerOperation) {
    CLayoutManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // Each row gives the HRESULT and component code that the fake answers, then the expected
    // result and log text. A component code comes back as it is (-300 stays -300), while a failing
    // HRESULT becomes -8 even though the component code is 0.
    const std::vector<CallOutcome> outcomes = {
        {"success", S_OK, 0, 0, nullptr},
        {"component code with a text", S_OK, -300, -300, "code -300"},
        {"busy", S_OK, -5, -5, "code -5: Busy"},
        {"failing HRESULT", RPC_E_SERVER_DIED, 0, -8, "code -8: Com call error"},
    };
    ExpectStandardCall(client, "CLayoutManagerClient", LayoutCases(), outcomes);
}

TEST_F(LayoutManagerClientTest, NotCreatedAndNullArguments) {
    // This client must be created before the library is unregistered below, because the NULL
    // argument loop still needs a working one.
    CLayoutManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeManagersLibrary, false), S_OK);
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.method);
        // Clears the log, so that the two lines counted below belong to this row alone.
        platform::simboard::Reset();
        CLayoutManagerClient notCreated("Test");
        EXPECT_FALSE(notCreated.Create(FALSE, nullptr));
        Script().Reset();
        EXPECT_EQ(c.call(notCreated), -7);
        EXPECT_EQ(Script().calls, 0);
        // The failed Create writes the first line and the operation called afterwards the second,
        // so the order is part of the check.
        std::vector<LogLine> lines = LogLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].method, "Create(BOOL)");
        EXPECT_EQ(lines[0].text, "rigmap.LayoutManager failed");
        EXPECT_EQ(lines[1].method, c.method);
        EXPECT_EQ(lines[1].text, "code -7: Com create failed");
    }
    for (const LayoutCase& c : LayoutCases()) {
        if (c.nullText == nullptr) continue;
        SCOPED_TRACE(c.method);
        platform::simboard::Reset();
        Script().Reset();
        // This client does hold a manager, so -2 together with a call count of 0 shows that the
        // argument is checked before the manager is called.
        EXPECT_EQ(c.callWithNull(client), -2);
        EXPECT_EQ(Script().calls, 0);
        ExpectOneLine(c.method, "NULL argument", c.nullText);
    }
}

TEST_F(LayoutManagerClientTest, GettersAnswerMinus6ForAnAnswerThatCannotBeUnpacked) {
    CLayoutManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    for (const LayoutCase& c : LayoutCases()) {
        if (c.answer().empty()) continue;  // operations without an object answer
        for (bool empty : {false, true}) {
            SCOPED_TRACE(std::string(c.method) + (empty ? " / empty VARIANT" : " / malformed bytes"));
            platform::simboard::Reset();
            Script().Reset();
            // For the empty case nothing is set, because the reset has already left the script
            // without answer bytes.
            if (!empty) Script().outBytes = Garbage();
            EXPECT_EQ(c.call(client), -6);
            // The one call shows that the manager was reached, so the -6 comes from unpacking its
            // answer and not from a check made earlier.
            EXPECT_EQ(Script().calls, 1);
            ExpectOneLine(c.method, "VARClass",
                          std::string(c.fakeMethod) == "GetComponentStatus" ? "Failed to retrive CSystemTime"
                                                                           : "RetrieveVARClass failed");
        }
    }
}

TEST_F(LayoutManagerClientTest, DocumentsTravelWholeAndFailuresLeaveThemUntouched) {
    CLayoutManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));

    CXmlLayout sent;
    sent.SetIDAndTime("LAYOUT-5", CSystemTime());
    EXPECT_EQ(client.SetLayoutObject(&sent), 0);
    EXPECT_TRUE(Script().variantPresent);
    // Packing the same object here gives the bytes to expect, so the whole document is compared
    // and not just its ID.
    EXPECT_EQ(Script().inBytes, Packed(sent));

    Script().outBytes = Packed(sent);
    CXmlLayout got;
    EXPECT_EQ(client.GetLayoutObject(&got), 0);
    EXPECT_EQ(got.GetID(), "LAYOUT-5");

    // A failed call does not unpack what the manager may have written.
    CXmlLayout other;
    other.SetIDAndTime("OTHER", CSystemTime());
    // The bytes are a readable document, so a wrapper that unpacked it despite the code -8 would
    // change the ID from LAYOUT-5 to OTHER.
    Script().outBytes = Packed(other);
    Script().code = -8;
    EXPECT_EQ(client.GetLayoutObject(&got), -8);
    EXPECT_EQ(got.GetID(), "LAYOUT-5");
    // The script keeps its code from call to call, so without this the next getter would fail too.
    Script().code = 0;

    CXmlLayoutInstrumentPart part;
    Script().outBytes = BytesOf<CXmlLayoutInstrumentPart>();
    EXPECT_EQ(client.GetInstrumentPartLayout("Logger ä", &part), 0);
    // The ä checks that a part name with a character outside ASCII arrives unchanged.
    EXPECT_EQ(Script().texts, std::vector<CString>{"Logger ä"});
}

TEST_F(LayoutManagerClientTest, IdentificationAndInstrumentID) {
    CLayoutManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));

    // The texts are handed out in the order product, serial, name.
    Script().outTexts = {"ABC", "123", "Logger"};
    CString product = "p", serial = "s", name = "n";
    EXPECT_EQ(client.GetInstrumentIdentification(product, serial, name), 0);
    EXPECT_EQ(product, "ABC");
    EXPECT_EQ(serial, "123");
    EXPECT_EQ(name, "Logger");
    CString id = "old";
    EXPECT_EQ(client.GetInstrumentID(id), 0);
    // The ID is the product and serial texts joined by a hyphen, \"ABC\" and \"123\" giving
    // \"ABC-123\"; the name is not part of it.
    EXPECT_EQ(id, "ABC-123");

    // A failure changes none of the three texts, and empties the ID.
    Script().outTexts = {"X", "Y", "Z"};
    Script().hr = E_FAIL;
    EXPECT_EQ(client.GetInstrumentIdentification(product, serial, name), -8);
    EXPECT_EQ(product, "ABC");
    EXPECT_EQ(serial, "123");
    EXPECT_EQ(name, "Logger");
    EXPECT_EQ(client.GetInstrumentID(id), -8);
    EXPECT_EQ(id, "");
    // The successful calls above wrote nothing, so these are the lines of the two failures. The
    // second carries the identification method's text because GetInstrumentID gets its texts
    // through that method.
    std::vector<LogLine> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);  // one per failed call; GetInstrumentID adds none of its own
    EXPECT_EQ(lines[1].method, "GetInstrumentIdentification(CString&, CString&, CString&)");
}

TEST_F(LayoutManagerClientTest, OutputsWrittenWhateverTheOutcome) {
    CLayoutManagerClient client("Test");
    ASSERT_TRUE(client.Create(FALSE, nullptr));

    // IsGPSInstalled: whatever the manager wrote, also on failure; FALSE when it wrote nothing.
    BOOL installed = 7;
    Script().outBool = VARIANT_TRUE;
    EXPECT_EQ(client.IsGPSInstalled(&installed), 0);
    // VARIANT_TRUE is -1 while TRUE is 1, so this also checks the conversion. The starting value 7
    // is neither, so an untouched output would be noticed.
    EXPECT_EQ(installed, TRUE);
    // The variable still holds TRUE from the call before, so the FALSE below can only have been
    // written by the failing call.
    Script().outBool = 0;
    Script().hr = E_FAIL;
    EXPECT_EQ(client.IsGPSInstalled(&installed), -8);
    EXPECT_EQ(installed, FALSE);
    Script().hr = S_OK;

    // GetSelGpsSensor: the index goes through; the texts are copied also on failure, empty when
    // the manager set none.
    CString sensorId = "old id", sensorName = "old name";
    Script().outTexts = {"GPS1", "Navquill"};
    EXPECT_EQ(client.GetSelGpsSensor(4, sensorId, sensorName), 0);
    EXPECT_EQ(Script().longs, std::vector<LONG>{4});
    EXPECT_EQ(sensorId, "GPS1");
    EXPECT_EQ(sensorName, "Navquill");
    // Only one text is set, so the name must come back empty and not keep \"Navquill\" from the
    // call before.
    Script().outTexts = {"GPS2"};
    Script().code = -302;
    EXPECT_EQ(client.GetSelGpsSensor(5, sensorId, sensorName), -302);
    EXPECT_EQ(sensorId, "GPS2");
    EXPECT_EQ(sensorName, "");

    // ExportLayout: the file name alone reaches the manager.
    Script().code = 0;
    EXPECT_EQ(client.ExportLayout("\\SD Card\\Layout.xml", 3), 0);
    EXPECT_EQ(Script().method, "ExportLayout");
    EXPECT_EQ(Script().texts, std::vector<CString>{"\\SD Card\\Layout.xml"});
    // The 3 passed above must not show up here, and neither may the index 5 of the previous call.
    EXPECT_TRUE(Script().longs.empty());
}

}  // namespace layoutmanagerclient_test
