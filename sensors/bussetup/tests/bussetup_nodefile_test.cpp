// The configuration service over a node that a node file in the device's board folder describes:
// the service switches the bus on itself, which puts the file's node on it; the node's description
// file, lock word, values and read-only setting reach the service as from the test interface.
#include <gtest/gtest.h>

#include <fstream>

#include "common/DataValues.h"
#include "sensors/bussetup/OxbelConfigImplement.h"
#include "platform/device/device.h"
#include "platform/board/sim_can.h"
#include "platform/board/simboard.h"
#include "sensors/busprobe/tests/OxbelTestNodes.h"

namespace bussetup_nodefile_test {

using namespace oxbeltest;
namespace simcan = platform::simcan;
using simcan::Address;

// Every default here differs from the value kNodeFile gives for the same property, such as Rate 1
// against 42 or Coeffs with two elements against three. A value that came from the description
// instead of the node therefore fails the test.
const char kNodeDescription[] =
    "<NodeConfig ID=\"OX1-88\" Descr=\"Oxbel node\" ProdName=\"Ox\" ProdNo=\"OX1\" SerialNo=\"0\" ConfigVer=\"1\">\n"
    "<ConfigCategory ID=\"0\" Descr=\"Factory Maintenance\"><PropertyCategory ID=\"0\" Descr=\"Mandatory\">\n"
    "<Property ID=\"0\" Descr=\"Product Name\" Type=\"VT_BSTR\" Access=\"R1W3\">Ox</Property>\n"
    "<Property ID=\"1\" Descr=\"Product Number\" Type=\"VT_BSTR\" Access=\"R1W3\">OX1</Property>\n"
    "<Property ID=\"2\" Descr=\"Serial Number\" Type=\"VT_I2\" Access=\"R1W3\">0</Property>\n"
    "</PropertyCategory></ConfigCategory>\n"
    "<ConfigCategory ID=\"1\" Descr=\"User Maintenance\"><PropertyCategory ID=\"1\" Descr=\"Settings\">\n"
    "<Property ID=\"0\" Descr=\"Rate\" Type=\"VT_I4\" Access=\"R1W2\" Min=\"0\" Max=\"100\">1</Property>\n"
    "<Property ID=\"1\" Descr=\"Gain\" Type=\"VT_R4\" Access=\"R1W2\">1</Property>\n"
    "<Property ID=\"3\" Descr=\"Enabled\" Type=\"VT_BOOL\" Access=\"R1W2\">false</Property>\n"
    "<Property ID=\"6\" Descr=\"Calibrated\" Type=\"VT_DATE\" Access=\"R1W2\">2020-01-01 00:00:00</Property>\n"
    "<Property ID=\"7\" Descr=\"Coeffs\" Type=\"VT_ARRAY | VT_R4\" Access=\"R1W2\">0;0</Property>\n"
    "<Property ID=\"8\" Descr=\"Fixed In Node\" Type=\"VT_I4\" Access=\"R1W2\">5</Property>\n"
    "</PropertyCategory></ConfigCategory></NodeConfig>\n";

const char kNodeFile[] =
    "node 0x60\n"
    "  lock 0x1234\n"
    "  description file \"ox node.xml\"\n"
    "  value 0.0.0.0 VT_BSTR OxProd\n"
    "  value 0.0.1.0 VT_BSTR \"OX 100\"\n"
    "  value 0.0.2.0 VT_I2 77\n"
    "  value 1.1.0.0 VT_I4 42\n"
    "  value 1.1.1.0 VT_R4 2.5\n"
    "  value 1.1.3.0 VT_BOOL true\n"
    "  value 1.1.6.0 VT_DATE 2024-05-06T07:08:09\n"
    "  value 1.1.7.0 VT_ARRAY|VT_R4 1.5;2.5;3.5\n"
    "  value 1.1.8.0 VT_I4 9 readonly\n";

class BussetupNodeFileTest : public ::testing::Test {
protected:
    // Both files must exist before Init switches the bus on, because that is when the node file's
    // node appears. Each stream is a temporary that closes at the end of its statement, so the
    // content is on disk before the test body starts.
    void SetUp() override {
        platform::simboard::Reset();
        std::ofstream(platform::BoardStateFolder() + "/ox node.xml") << kNodeDescription;
        std::ofstream(simcan::NodeFilePath()) << kNodeFile;
    }
};

TEST_F(BussetupNodeFileTest, TheFilesNodeBecomesAConfigurationNode) {
    // With the bus off at this point, the node found later can only come from the power-up done
    // inside Init.
    ASSERT_FALSE(simcan::BusPower());
    COxbelConfigImplement service;
    ASSERT_EQ(service.Init(), 0);
    EXPECT_TRUE(simcan::NodeFileErrors().empty());
    LONG count = 0;
    service.GetNumberOfNodes(&count);
    // This has to stop the test on failure, since the lines below dereference node index 0.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(service.GetNode(0)->GetNode(), 0x60u);
    EXPECT_EQ(service.GetNodeConfig(0L)->GetNodeID(), "OX1-88");
    EXPECT_FALSE(simcan::IsLocked(0x60));  // the file's lock word was answered

    struct Expected {
        LONG cc, pc, p;
        VARTYPE vt;
        // A null text marks a row that is compared in its own type further down instead of as
        // text.
        const char* text;
    };
    const Expected expected[] = {
        {0, 0, 0, VT_BSTR, "OxProd"}, {0, 0, 1, VT_BSTR, "OX 100"}, {0, 0, 2, VT_I2, "77"},
        {1, 1, 0, VT_I4, "42"},       {1, 1, 1, VT_R4, nullptr},    {1, 1, 3, VT_BOOL, nullptr},
        {1, 1, 6, VT_DATE, nullptr},  {1, 1, 7, VT_ARRAY | VT_R4, nullptr}, {1, 1, 8, VT_I4, "9"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::Message() << e.cc << "/" << e.pc << "/" << e.p);
        CComVariant v;
        ASSERT_EQ(service.GetPropertyValue(0, e.cc, e.pc, e.p, 0, &v), 0);
        EXPECT_EQ(v.vt, e.vt);
        if (e.text != nullptr) {
            EXPECT_EQ(CParameterValue::VariantToString(&v).str(), e.text);
        }
        // The check is chosen by type and holds the one expected number, so a second VT_R4 row
        // would need its own expected value. The VT_BOOL, VT_DATE and array checks work the same
        // way.
        if (e.vt == VT_R4) {
            EXPECT_FLOAT_EQ(v.fltVal, 2.5f);
        }
        if (e.vt == VT_BOOL) {
            EXPECT_EQ(v.boolVal, VARIANT_TRUE);
        }
        if (e.vt == VT_DATE) {
            SYSTEMTIME st{};
            ASSERT_TRUE(VariantTimeToSystemTime(v.date, &st));
            EXPECT_EQ(st.wYear, 2024);
            EXPECT_EQ(st.wMonth, 5);
            // The seconds of 07:08:09 show that the time of day survives the conversion to a DATE
            // and back, not just the calendar day.
            EXPECT_EQ(st.wSecond, 9);
        }
        if (e.vt == (VT_ARRAY | VT_R4)) {
            // Only the element count is compared: three from the node file against two in the
            // description's default.
            EXPECT_EQ(SafeArrayGetElementCount(v.parray), 3u);
        }
    }

    // The node takes a write to a writable value and refuses the read-only one.
    CComVariant rate(LONG(64));
    // 64 lies inside the declared range of 0 to 100, so the service passes the write on to the
    // node.
    EXPECT_EQ(service.SetPropertyValue(0, 1, 1, 0, 0, &rate), 0);
    EXPECT_EQ(simcan::GetValue(0x60, Address(1, 1, 0, 0)), TypedLong(64));
    CComVariant fixed(LONG(11));
    EXPECT_EQ(service.SetPropertyValue(0, 1, 1, 8, 0, &fixed), -223);
    EXPECT_EQ(simcan::GetValue(0x60, Address(1, 1, 8, 0)), TypedLong(9));
}

}  // namespace bussetup_nodefile_test
