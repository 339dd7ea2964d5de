// The CAN-bus configuration service against the simulated bus: a node's own description becomes
// its node configuration with the node's values (every parameter type), nodes are unlocked,
// values are written to the node before the service keeps them (a refused write keeps the old
// value), flashing stores the node's values, and an empty bus is switched off again.
#include <gtest/gtest.h>

#include <memory>

#include "common/DataValues.h"
#include "sensors/bussetup/OxbelConfigImplement.h"
#include "platform/board/sim_can.h"
#include "platform/board/simboard.h"
#include "sensors/busprobe/tests/OxbelTestNodes.h"

namespace bussetup_test {

using namespace oxbeltest;
namespace simcan = platform::simcan;
using simcan::Address;

// Property category 1/2 is multi-instance with two instances, so its Label is addressed with
// instance 0 or 1, while the other properties use instance 0. Rate declares a range of 0 to 100,
// which the write test exceeds on purpose. The defaults differ from the values in NodeValues, so a
// default left in place shows up as a mismatch.
const char kDescription[] =
    "<NodeConfig ID=\"OX1-77\" Descr=\"Oxbel node\" ProdName=\"Ox\" ProdNo=\"OX1\" SerialNo=\"0\" ConfigVer=\"1\">"
    "<ConfigCategory ID=\"0\" Descr=\"Factory Maintenance\"><PropertyCategory ID=\"0\" Descr=\"Mandatory\">"
    "<Property ID=\"0\" Descr=\"Product Name\" Type=\"VT_BSTR\" Access=\"R1W3\">Ox</Property>"
    "<Property ID=\"1\" Descr=\"Product Number\" Type=\"VT_BSTR\" Access=\"R1W3\">OX1</Property>"
    "<Property ID=\"2\" Descr=\"Serial Number\" Type=\"VT_I2\" Access=\"R1W3\">0</Property>"
    "</PropertyCategory></ConfigCategory>"
    "<ConfigCategory ID=\"1\" Descr=\"User Maintenance\">"
    "<PropertyCategory ID=\"0\" Descr=\"Mandatory\">"
    "<Property ID=\"0\" Descr=\"Node Description\" Type=\"VT_BSTR\" Access=\"R1W3\">Oxbel node</Property>"
    "</PropertyCategory><PropertyCategory ID=\"1\" Descr=\"Settings\">"
    "<Property ID=\"0\" Descr=\"Rate\" Type=\"VT_I4\" Access=\"R1W2\" Min=\"0\" Max=\"100\">1</Property>"
    "<Property ID=\"1\" Descr=\"Gain\" Type=\"VT_R4\" Access=\"R1W2\">1</Property>"
    "<Property ID=\"2\" Descr=\"Offset\" Type=\"VT_R8\" Access=\"R1W2\">0</Property>"
    "<Property ID=\"3\" Descr=\"Enabled\" Type=\"VT_BOOL\" Access=\"R1W2\">false</Property>"
    "<Property ID=\"4\" Descr=\"Mode\" Type=\"VT_UI1\" Access=\"R1W2\">0</Property>"
    "<Property ID=\"5\" Descr=\"Count\" Type=\"VT_I2\" Access=\"R1W2\">0</Property>"
    "<Property ID=\"6\" Descr=\"Calibrated\" Type=\"VT_DATE\" Access=\"R1W2\">2020-01-01 00:00:00</Property>"
    "<Property ID=\"7\" Descr=\"Coeffs\" Type=\"VT_ARRAY | VT_R4\" Access=\"R1W2\">0;0</Property>"
    "<Property ID=\"8\" Descr=\"Fixed In Node\" Type=\"VT_I4\" Access=\"R1W2\">5</Property>"
    "</PropertyCategory><PropertyCategory ID=\"2\" Descr=\"Channels\" MultiInstance=\"true\">"
    "<InstanceCount Min=\"0\" Max=\"4\" Access=\"R1\">2</InstanceCount>"
    "<Property ID=\"0\" Descr=\"Label\" Type=\"VT_BSTR\" Access=\"R1W2\">"
    "<Instance Index=\"0\">a</Instance><Instance Index=\"1\">b</Instance></Property>"
    "</PropertyCategory></ConfigCategory></NodeConfig>";

// The type tag is set by hand because the date is written straight into the variant's date member;
// without it the variant would still be VT_EMPTY.
CComVariant DateValue(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    CComVariant v;
    v.vt = VT_DATE;
    SystemTimeToVariantTime(&st, &v.date);
    return v;
}

// Builds a zero-based float vector that the returned variant owns and frees when it is cleared.
// The access lock has to be released before that, because a locked safe array cannot be destroyed.
CComVariant FloatArray(std::initializer_list<float> values) {
    CComVariant v;
    v.vt = VT_ARRAY | VT_R4;
    v.parray = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
    float* data = nullptr;
    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
    std::copy(values.begin(), values.end(), data);
    SafeArrayUnaccessData(v.parray);
    return v;
}

// The four bytes are the parts of a node address in the order Address takes them: configuration
// category, property category, property and instance.
struct ValueCase {
    BYTE cc, pc, p, k;
    CComVariant value;
};

// One table serves both sides of the test: ConfigNode loads it into the simulated node and the
// first test expects the same values back from the service. The casts matter, since they pick the
// variant type, which has to match the Type in kDescription: LONG gives VT_I4, SHORT gives VT_I2
// and BYTE gives VT_UI1. A new property needs an entry in both places.
std::vector<ValueCase> NodeValues() {
    CComVariant on(true);
    return {
        {0, 0, 0, 0, CComVariant("OxProd")},
        {0, 0, 1, 0, CComVariant("OX-100")},
        {0, 0, 2, 0, CComVariant(SHORT(77))},
        {1, 0, 0, 0, CComVariant("Mast top")},
        {1, 1, 0, 0, CComVariant(LONG(42))},
        {1, 1, 1, 0, CComVariant(2.5f)},
        {1, 1, 2, 0, CComVariant(-0.125)},
        {1, 1, 3, 0, on},
        {1, 1, 4, 0, CComVariant(BYTE(3))},
        {1, 1, 5, 0, CComVariant(SHORT(-7))},
        {1, 1, 6, 0, DateValue(2024, 5, 6, 7, 8, 9)},
        {1, 1, 7, 0, FloatArray({1.5f, 2.5f, 3.5f})},
        {1, 1, 8, 0, CComVariant(LONG(9))},
        {1, 2, 0, 0, CComVariant("left")},
        {1, 2, 0, 1, CComVariant("right")},
    };
}

constexpr DWORD kNode = 0x40;
// Property "Fixed In Node", which the description declares writable while ConfigNode puts it in
// the node's read-only set. That way the refusal comes from the node.
constexpr DWORD kLockedSetting = Address(1, 1, 8, 0);

// Makes a node the service accepts with the default arguments. A test passes version 666 to get a
// node that is left out as unsupported, or lock word 0 to get one that needs no unlocking.
// Function 0 carries the XML description.
simcan::Node ConfigNode(DWORD id, WORD version = 2, WORD lockWord = 0x1234) {
    simcan::Node n;
    n.id = id;
    n.version = version;
    n.lockWord = lockWord;
    n.functions[0] = TypedText(kDescription);
    for (const ValueCase& c : NodeValues()) n.values[Address(c.cc, c.pc, c.p, c.k)] = Typed(c.value);
    n.readOnly.insert(kLockedSetting);
    return n;
}

class BussetupTest : public ::testing::Test {
protected:
    void SetUp() override { platform::simboard::Reset(); }

    static std::string Text(const VARIANT& v) { return CParameterValue::VariantToString(&v).str(); }
    // Reads from node index 0. A failed read is reported by the EXPECT but does not stop the test.
    std::string ValueOf(COxbelConfigImplement& service, LONG cc, LONG pc, LONG p, LONG k = 0) {
        CComVariant v;
        EXPECT_EQ(service.GetPropertyValue(0, cc, pc, p, k, &v), 0);
        return Text(v);
    }
};

TEST_F(BussetupTest, TheNodesDescriptionBecomesItsNodeWithTheNodesOwnValues) {
    simcan::AddNode(ConfigNode(kNode));
    // This node shares the description and values of the first, so its version alone decides that
    // it is left out.
    simcan::AddNode(ConfigNode(0x41, 666));
    COxbelConfigImplement service;
    ASSERT_EQ(service.Init(), 0);
    LONG count = 0;
    service.GetNumberOfNodes(&count);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(Logged("Sensor(0x41) is not supported (service version 666)", 0));
    EXPECT_EQ(service.GetNodeConfig(0L)->GetNodeID(), "OX1-77");
    EXPECT_FALSE(simcan::IsLocked(kNode));
    EXPECT_TRUE(simcan::BusPower());
    for (const ValueCase& c : NodeValues()) {
        SCOPED_TRACE(testing::Message() << int(c.cc) << "/" << int(c.pc) << "/" << int(c.p) << "/" << int(c.k));
        CComVariant v;
        ASSERT_EQ(service.GetPropertyValue(0, c.cc, c.pc, c.p, c.k, &v), 0);
        EXPECT_EQ(v.vt, c.value.vt);
        // Both sides go through the same text conversion, so arrays and dates can be compared
        // without a branch for each type. The type is compared separately above, because equal
        // text could come from different types, such as 3 as VT_UI1 or VT_I4.
        EXPECT_EQ(Text(v), Text(c.value));
    }
}

TEST_F(BussetupTest, WritesGoToTheNodeFirstAndFlashingStoresThem) {
    simcan::AddNode(ConfigNode(kNode));
    COxbelConfigImplement service;
    ASSERT_EQ(service.Init(), 0);

    CComVariant rate(LONG(64));
    EXPECT_EQ(service.SetPropertyValue(0, 1, 1, 0, 0, &rate), 0);
    EXPECT_EQ(simcan::GetValue(kNode, Address(1, 1, 0, 0)), TypedLong(64));
    EXPECT_EQ(ValueOf(service, 1, 1, 0), "64");
    CComVariant label("middle");
    EXPECT_EQ(service.SetPropertyValue(0, 1, 2, 0, 1, &label), 0);
    // Instance 1 held "right" before, so the new text also shows that the instance index reaches
    // the node's address.
    EXPECT_EQ(simcan::GetValue(kNode, Address(1, 2, 0, 1)), TypedText("middle"));

    // The node refuses: the service keeps the old value too.
    CComVariant fixed(LONG(11));
    EXPECT_EQ(service.SetPropertyValue(0, 1, 1, 8, 0, &fixed), -223);
    EXPECT_EQ(ValueOf(service, 1, 1, 8), "9");
    EXPECT_EQ(simcan::GetValue(kNode, kLockedSetting), TypedLong(9));
    // What the node declares impossible never reaches it.
    CComVariant tooHigh(LONG(500));
    // 500 is above the declared maximum of 100. The code differs from the -223 of a node's
    // refusal, and the node still holds the 64 written earlier.
    EXPECT_EQ(service.SetPropertyValue(0, 1, 1, 0, 0, &tooHigh), -214);
    EXPECT_EQ(simcan::GetValue(kNode, Address(1, 1, 0, 0)), TypedLong(64));
    // A node that has left the bus keeps the value as well.
    simcan::SetPresent(kNode, false);
    CComVariant lost(LONG(65));
    // A missing node gives the same code as one that refuses the value, so a caller cannot tell
    // the two apart by the result.
    EXPECT_EQ(service.SetPropertyValue(0, 1, 1, 0, 0, &lost), -223);
    EXPECT_EQ(ValueOf(service, 1, 1, 0), "64");
    EXPECT_EQ(service.FlashConfiguration(0), -218);
    simcan::SetPresent(kNode, true);

    // The serial number property names the node's SerialNo.
    CComVariant serial(SHORT(1234));
    // Property 0/0/2 is the serial number. Writing it also updates the SerialNo of the node
    // configuration, which started as "0" in the description.
    EXPECT_EQ(service.SetPropertyValue(0, 0, 0, 2, 0, &serial), 0);
    EXPECT_EQ(service.GetNodeConfig(0L)->GetSerialNo(), "1234");

    // Several writes have succeeded and one flash has failed by now, and none of them stored
    // anything. Only the successful flash below raises the count.
    EXPECT_EQ(simcan::StoreCount(kNode), 0u);
    EXPECT_EQ(service.FlashConfiguration(0), 0);
    EXPECT_EQ(simcan::StoreCount(kNode), 1u);
    EXPECT_EQ(simcan::GetStoredValue(kNode, Address(1, 1, 0, 0)), TypedLong(64));
    // One node is on the bus, so index 1 is the first one out of range, for flashing and for
    // writing alike.
    EXPECT_EQ(service.FlashConfiguration(1), -210);
    EXPECT_EQ(service.SetPropertyValue(1, 1, 1, 0, 0, &rate), -210);
    // Init works once per service object; a second call is answered with -9.
    EXPECT_EQ(service.Init(), -9);
}

TEST_F(BussetupTest, UnlockNeedsAReadableLockWord) {
    simcan::AddNode(ConfigNode(kNode, 2, 0));
    COxbelConfigImplement service;
    ASSERT_EQ(service.Init(), 0);
    // A lock word of 0: nothing is written.
    EXPECT_EQ(service.UnlockNode(0), 0);
    for (const Bytes& request : simcan::Requests(kNode)) {
        // The size is tested first so that a short request is not indexed past its end. The list
        // may also hold requests sent during Init, so the loop covers the unlocking done there as
        // well as the explicit call.
        EXPECT_FALSE(request.size() >= 5 && request[0] == 2 && request[4] == 19);
    }
    // A lock word that cannot be read is a failure, never success.
    simcan::SetFault(kNode, simcan::kShort, 18, 6, 1);
    // The same node gave 0 just before, so the failure comes from the shortened answer alone.
    EXPECT_EQ(service.UnlockNode(0), -220);
    EXPECT_TRUE(Logged("Failed to unlock node 0", 0));
    EXPECT_EQ(service.UnlockNode(3), -210);
}

TEST_F(BussetupTest, AnEmptyBusGivesNoNodesAndIsSwitchedOffAgain) {
    platform::simboard::SetValue("KIP1:", "startup_settings", Bytes(160, 0));
    COxbelConfigImplement service;
    // Finding nothing is not an error: Init still returns 0, and the caller learns of the empty
    // bus from the node count.
    EXPECT_EQ(service.Init(), 0);
    // Starting at -1 shows that the 0 was written by the call.
    LONG count = -1;
    service.GetNumberOfNodes(&count);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(simcan::BusPower());
    EXPECT_TRUE(Logged("No sensors found, buss is powered off", 2));
    EXPECT_EQ(service.GetPowerUpDelay(), 0u);
}

TEST_F(BussetupTest, ANodeWhoseDescriptionFailsIsLeftOut) {
    simcan::AddNode(ConfigNode(0x50));
    simcan::AddNode(ConfigNode(0x51));
    // The second node's description arrives cut off: it cannot be parsed.
    simcan::SetFault(0x51, simcan::kShort, 0, 40, 1);
    COxbelConfigImplement service;
    // One unreadable node does not fail the whole Init. The readable one is kept and takes index
    // 0, as the checks below show.
    EXPECT_EQ(service.Init(), 0);
    LONG count = 0;
    service.GetNumberOfNodes(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(service.GetNode(0)->GetNode(), 0x50u);
    EXPECT_TRUE(Logged("WaitForGetXMLConfigDescription(0x51) Failed", 0));
}

}  // namespace bussetup_test
