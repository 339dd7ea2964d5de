// The sensor service over nodes that a node file in the device's board folder describes: their
// sensor descriptions (inline and from a file), measurements and misbehaviour reach the service
// as they would from nodes made by the test interface.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/device/device.h"
#include "platform/board/sim_can.h"
#include "platform/board/simboard.h"
#include "sensors/busprobe/OxbelServiceImplement.h"
#include "sensors/busprobe/tests/OxbelTestNodes.h"

namespace busprobe_nodefile_test {

using namespace oxbeltest;
namespace simcan = platform::simcan;

const char kNodeFile[] =
    "# two sensors and one that has left the bus\n"
    "node 0x11\n"
    "  sensorinfo inline <SensorInfo ID=\"FileA\" Descr=\"Oxbel A\" ProdNo=\"OX1\"><Parameters>"
    "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\"/></Parameters></SensorInfo>\n"
    "  function 20 VT_I4 2500\n"
    "  record 1.255.255.255 0 VT_R4 21.5\n"
    "  record 2.255.255.255 81 VT_I4 7 offset 1.25\n"
    "  late 200\n"
    "node 0x12\n"
    "  sensorinfo file sensor-b.xml\n"
    "  function 20 VT_I4 2500\n"
    "  record 1.255.255.255 0 VT_R4 -3.5\n"
    "  short 14 function 2 times 1     # the first measurement reply is cut inside its record\n"
    "node 0x13\n"
    "  sensorinfo inline <SensorInfo ID=\"Gone\"/>\n"
    "  vanished\n";

class BusprobeNodeFileTest : public ::testing::Test {
protected:
    // The reset comes first so that the state of an earlier test does not carry over. Both files
    // are written before the bus gets power and before a service enumerates the nodes.
    void SetUp() override {
        platform::simboard::Reset();
        const std::string board = platform::BoardStateFolder();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete when it is read.
        std::ofstream(board + "/sensor-b.xml")
            << "<SensorInfo ID=\"FileB\" Descr=\"Oxbel B\" ProdNo=\"OX1\"><Parameters>"
               "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\"/></Parameters></SensorInfo>";
        std::ofstream(simcan::NodeFilePath()) << kNodeFile;
        simcan::SetBusPower(true);
    }

    // Posts a measurement for the present moment and blocks until it is collected. Both calls must
    // return 0 even for a damaged reply; that failure shows only in the status of the returned
    // values.
    static std::unique_ptr<CSensorDataValues> Measure(COxbelServiceImplement& service, LONG index) {
        CSystemTime now = CSystemTime::GetCurrentTime();
        CComVariant at;
        EXPECT_TRUE(StoreVARClass(&now, &at));
        EXPECT_EQ(service.GetMeasuredParametersAsync(index, &at), 0);
        CComVariant out;
        EXPECT_EQ(service.WaitForMeasuredParameters(index, &out), 0);
        auto values = std::make_unique<CSensorDataValues>();
        EXPECT_TRUE(RetrieveVARClass(values.get(), &out));
        return values;
    }
};

TEST_F(BusprobeNodeFileTest, TheFilesNodesAreMeasuredThroughTheService) {
    // Checked first, so that a mistake in the node file is not taken for a fault of the service.
    EXPECT_TRUE(simcan::NodeFileErrors().empty());
    COxbelServiceImplement service;
    ASSERT_EQ(service.Init(), 0);
    // Two, not three: the vanished node 0x13 must not become a sensor. Index 0 is then 0x11 and
    // index 1 is 0x12.
    ASSERT_EQ(service.GetSensorCount(), 2);

    // Node 0x11 answers late but whole.
    std::unique_ptr<CSensorDataValues> a = Measure(service, 0);
    EXPECT_EQ(a->GetSensorID(), "FileA");
    EXPECT_EQ(a->GetStatus(), 0);
    const CParameterValue* temp = a->LookupParameter(1);
    ASSERT_NE(temp, nullptr);
    EXPECT_FLOAT_EQ(temp->GetValue()->fltVal, 21.5f);
    const CParameterValue* count = a->LookupParameter(2);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetValue()->lVal, 7);
    EXPECT_EQ(count->GetStatusCode(), 81);
    EXPECT_EQ(count->GetTimeOffset(), 1.25);

    // Node 0x12's description came from its file; its first reply is cut, the next one is whole.
    EXPECT_EQ(Measure(service, 1)->GetStatus(), 39);
    // The cut applies to one reply only, so the order of these two measurements matters. Its 14
    // bytes are the 6-byte reply header, the record's 6 bytes up to the status and the 2-byte type
    // code; the value is missing.
    std::unique_ptr<CSensorDataValues> b = Measure(service, 1);
    EXPECT_EQ(b->GetSensorID(), "FileB");
    EXPECT_EQ(b->GetStatus(), 0);
    ASSERT_NE(b->LookupParameter(1), nullptr);
    EXPECT_FLOAT_EQ(b->LookupParameter(1)->GetValue()->fltVal, -3.5f);
}

}  // namespace busprobe_nodefile_test
