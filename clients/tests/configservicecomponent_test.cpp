/*
 * Drives the configuration service wrapper against a fake service and checks results, forwarded
 * arguments and log lines. The fixture creates the client and then asks the same object for a
 * control interface, through which a test sets the next answer and reads what arrived. Operations
 * with the same order of checks run from the Ops table. GetNodeConfigObject has its own test,
 * because it unpacks the object before it looks at the code. An answer stays set until it is
 * replaced, so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "clients/ConfigServiceComponent.h"
#include "clients/tests/fakeservices_test_util.h"


namespace configservicecomponent_test {
using namespace fakeservices_test;

constexpr const char* kClass = "CConfigServiceComponent";

class ConfigServiceComponentTest : public FakeServicesTest {
protected:
    // The base setup runs first, then the instance is created, and only then can the control
    // interface be obtained from it. The assertions stop a test early, before it would use a null
    // pointer.
    void SetUp() override {
        FakeServicesTest::SetUp();
        ASSERT_TRUE(m_client.CreateInstance(kFakeConfigServiceProgId, IID_IConfigService, FALSE));
        Control(m_client.m_pInterface, m_control);
        ASSERT_TRUE(m_control);
    }

    CConfigServiceComponent m_client{"Setupkeeper"};
    // Declared after m_client and so destroyed before it: the control reference is released while
    // the client still holds the service.
    CComPtr<IFakeServiceControl> m_control;
};

// One operation with its expected traces: the text it logs, the method the fake must have seen and
// the integers that must arrive, in order.
struct Op {
    const char* methodText;
    const char* fakeMethod;
    std::vector<LONGLONG> numbers;  // the integer arguments the service must receive
    std::function<LONG(CConfigServiceComponent&)> run;
};

// Every operation but GetNodeConfigObject, whose order of checks differs.
std::vector<Op> Ops() {
    // The arguments within a call are all different, so swapped parameters show up:
    // SetInstanceCount(1, 2, 3, 12) must arrive as exactly that sequence.
    return {
        {"Init()", "Init", {}, [](CConfigServiceComponent& c) { return c.Init(); }},
        {"GetNumberOfNodes(long*)", "GetNumberOfNodes", {},
         [](CConfigServiceComponent& c) { LONG n = 0; return c.GetNumberOfNodes(&n); }},
        {"GetServiceVersion(long, long*)", "GetServiceVersion", {2},
         [](CConfigServiceComponent& c) { LONG n = 0; return c.GetServiceVersion(2, &n); }},
        {"GetNodeConfigVersion(long, long*)", "GetNodeConfigVersion", {3},
         [](CConfigServiceComponent& c) { LONG n = 0; return c.GetNodeConfigVersion(3, &n); }},
        {"GetNodeConfigCheckSum(long, long*)", "GetNodeConfigCheckSum", {4},
         [](CConfigServiceComponent& c) { LONG n = 0; return c.GetNodeConfigCheckSum(4, &n); }},
        {"GetPropertyValue(long, long, long, long, long, VARIANT*)", "GetPropertyValue", {1, 2, 3, 4, 5},
         [](CConfigServiceComponent& c) {
             VARIANT v;
             // A VARIANT must be initialised before VariantClear may be used on it, even if the
             // getter wrote nothing.
             VariantInit(&v);
             LONG r = c.GetPropertyValue(1, 2, 3, 4, 5, &v);
             VariantClear(&v);
             return r;
         }},
        {"SetPropertyValue(long, long, long, long, long, VARIANT)", "SetPropertyValue", {6, 7, 8, 9, 10},
         [](CConfigServiceComponent& c) {
             VARIANT v;
             // An empty VARIANT owns nothing, so this one needs no clearing.
             VariantInit(&v);
             return c.SetPropertyValue(6, 7, 8, 9, 10, v);
         }},
        {"SetInstanceCount(long, long, long, long)", "SetInstanceCount", {1, 2, 3, 12},
         [](CConfigServiceComponent& c) { return c.SetInstanceCount(1, 2, 3, 12); }},
        {"FlashConfiguration(long)", "FlashConfiguration", {5},
         [](CConfigServiceComponent& c) { return c.FlashConfiguration(5); }},
        {"UpdateToFlashedConfig(long)", "UpdateToFlashedConfig", {6},
         [](CConfigServiceComponent& c) { return c.UpdateToFlashedConfig(6); }},
        {"UnlockNode(long)", "UnlockNode", {7}, [](CConfigServiceComponent& c) { return c.UnlockNode(7); }},
    };
}

TEST_F(ConfigServiceComponentTest, EveryOperationMapsCodesAndHResults) {
    for (const Op& op : Ops()) {
        SCOPED_TRACE(op.methodText);
        m_control->SetAnswer(S_OK, 0);
        EXPECT_EQ(op.run(m_client), 0);
        EXPECT_EQ(m_control->GetLastMethod(), op.fakeMethod);
        EXPECT_EQ(m_control->GetLastNumbers(), op.numbers);
        ExpectNoLine();

        // A code with a known text is logged with it, as -3 here; -214 below has none and is
        // logged as the bare number. In both cases the code itself is returned unchanged.
        m_control->SetAnswer(S_OK, -3);
        EXPECT_EQ(op.run(m_client), -3);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -3: Not implemented");

        m_control->SetAnswer(S_OK, -214);
        EXPECT_EQ(op.run(m_client), -214);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -214");

        // The service's code is 0, so the -8 can only come from the failing HRESULT.
        m_control->SetAnswer(E_FAIL, 0);
        EXPECT_EQ(op.run(m_client), -8);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -8: Com call error");
    }
}

// Uses the base fixture, because the derived one would create the service and leave no way to see
// a client without an interface.
TEST_F(FakeServicesTest, ConfigServiceOperationsBeforeCreationReturnMinus7) {
    CConfigServiceComponent client("Setupkeeper");
    EXPECT_TRUE(client.m_strProgID.IsEmpty());
    std::vector<Op> ops = Ops();
    // Added here because the missing interface is reported the same way for this operation too.
    // Its fake method is left blank, since no call arrives and the field is not read.
    ops.push_back({"GetNodeConfigObject(long, CXmlNodeConfig*)", "", {},
                   [](CConfigServiceComponent& c) { CXmlNodeConfig n; return c.GetNodeConfigObject(0, &n); }});
    for (const Op& op : ops) {
        SCOPED_TRACE(op.methodText);
        EXPECT_EQ(op.run(client), -7);
        ExpectOneLine(kClass, op.methodText, "COM call", "code -7: Com create failed");
    }
}

TEST_F(ConfigServiceComponentTest, NullArgumentsAreRefusedWithoutACall) {
    struct Case {
        const char* method;
        const char* text;
        std::function<LONG(CConfigServiceComponent&)> run;
    } cases[] = {
        {"GetNumberOfNodes(long*)", "plNumberONodes is NULL",
         [](CConfigServiceComponent& c) { return c.GetNumberOfNodes(nullptr); }},
        {"GetServiceVersion(long, long*)", "plServiceVersion is NULL",
         [](CConfigServiceComponent& c) { return c.GetServiceVersion(0, nullptr); }},
        {"GetNodeConfigVersion(long, long*)", "plNodeConfigVersion is NULL",
         [](CConfigServiceComponent& c) { return c.GetNodeConfigVersion(0, nullptr); }},
        {"GetNodeConfigCheckSum(long, long*)", "plNodeConfigCheckSum is NULL",
         [](CConfigServiceComponent& c) { return c.GetNodeConfigCheckSum(0, nullptr); }},
        {"GetNodeConfigObject(long, CXmlNodeConfig*)", "pNodeConfig is NULL",
         [](CConfigServiceComponent& c) { return c.GetNodeConfigObject(0, nullptr); }},
        {"GetPropertyValue(long, long, long, long, long, VARIANT*)", "pvPropertyValue is NULL",
         [](CConfigServiceComponent& c) { return c.GetPropertyValue(0, 0, 0, 0, 0, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.run(m_client), -2);
        ExpectOneLine(kClass, c.method, "NULL argument", c.text);
    }
    // Checked once after the loop, so it covers all the null cases together.
    EXPECT_EQ(m_control->GetCallCount(), 0);
}

TEST_F(ConfigServiceComponentTest, NodeConfigIsUnpackedBeforeTheCodeIsLookedAt) {
    // The expected ID comes from this object, so it must come back unchanged after packing,
    // transfer and unpacking.
    CXmlNodeConfig sent("TLX500-0", "Recorder", "Logger", "5000", "17", 0, FALSE, 3, -1);
    CClientVariant v;
    ASSERT_TRUE(StoreVARClass(&sent, &v.Get()));
    m_control->SetVariantOut(&v);
    CXmlNodeConfig got;
    EXPECT_EQ(m_client.GetNodeConfigObject(1, &got), 0);
    EXPECT_EQ(got.GetNodeID(), "TLX500-0");
    ExpectNoLine();

    // An object came with a failure code: it is taken and the code is reported.
    CXmlNodeConfig other;
    // The variant set above is still in place, so the service now returns a good object and a
    // failing code at once.
    m_control->SetAnswer(S_OK, -215);
    EXPECT_EQ(m_client.GetNodeConfigObject(1, &other), -215);
    EXPECT_EQ(other.GetNodeID(), "TLX500-0");
    ExpectOneLine(kClass, "GetNodeConfigObject(long, CXmlNodeConfig*)", "COM call", "code -215");

    // An unknown node sends nothing: -6 with the "VarClass" line, not the service's -210.
    VARIANT empty;
    // An initialised but empty VARIANT holds no object. Unpacking fails first, so -6 hides the
    // -210 that was scripted with it.
    VariantInit(&empty);
    m_control->SetVariantOut(&empty);
    m_control->SetAnswer(S_OK, -210);
    EXPECT_EQ(m_client.GetNodeConfigObject(9, &got), -6);
    ExpectOneLine(kClass, "GetNodeConfigObject(long, CXmlNodeConfig*)", "VarClass", "RetrieveVARClass failed");

    // A failing HRESULT is -8 before any unpacking.
    m_control->SetVariantOut(&v);
    m_control->SetAnswer(E_FAIL, 0);
    EXPECT_EQ(m_client.GetNodeConfigObject(1, &got), -8);
    ExpectOneLine(kClass, "GetNodeConfigObject(long, CXmlNodeConfig*)", "COM call", "code -8: Com call error");
}

TEST_F(ConfigServiceComponentTest, ValuesPassThrough) {
    m_control->SetLongOuts(4, 0);
    LONG n = 0;
    EXPECT_EQ(m_client.GetNumberOfNodes(&n), 0);
    EXPECT_EQ(n, 4);

    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    // The string now belongs to text, which is sent again further down and must therefore stay
    // filled until the end.
    text.bstrVal = CStringToBSTR("Station 7");
    m_control->SetVariantOut(&text);
    VARIANT got;
    VariantInit(&got);
    EXPECT_EQ(m_client.GetPropertyValue(0, 1, 2, 3, 0, &got), 0);
    // The assertion guards the next line: bstrVal may be read only when the type is VT_BSTR.
    ASSERT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(BSTRToCString(got.bstrVal), "Station 7");
    VariantClear(&got);

    EXPECT_EQ(m_client.SetPropertyValue(0, 1, 2, 3, 0, text), 0);
    VARIANT seen;
    ASSERT_EQ(m_control->GetLastVariant(&seen), S_OK);
    ASSERT_EQ(seen.vt, VT_BSTR);
    EXPECT_EQ(BSTRToCString(seen.bstrVal), "Station 7");
    // got, seen and text are each cleared once, so each must own its own string; a shared one
    // would be freed twice.
    VariantClear(&seen);
    VariantClear(&text);
}

}  // namespace configservicecomponent_test
