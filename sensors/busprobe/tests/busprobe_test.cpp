// The CAN-bus sensor service against the simulated bus: the message layer's encoding and its
// refusal of short and malformed replies, the enumeration of the nodes, measurements posted to
// several nodes and collected by the worker, the record statuses of failed measurements, a node
// that leaves the bus, cancel, input delivery and the bus power cycle of a sensor reset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/device/device.h"
#include "platform/board/sim_can.h"
#include "platform/board/simboard.h"
#include "sensors/busprobe/OxbelServiceImplement.h"
#include "sensors/busprobe/tests/OxbelTestNodes.h"

namespace busprobe_test {

using namespace oxbeltest;
namespace simcan = platform::simcan;

// Joins the parts in the order given, with nothing between them, as the records of a reply follow
// one another.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One measurement record: format, address, status, typed value (and the offset for format 1).
Bytes Record(BYTE format, BYTE a0, BYTE a1, BYTE a2, BYTE a3, BYTE status, const Bytes& typed, double offset = 0) {
    Bytes r = {format, a0, a1, a2, a3, status};
    r.insert(r.end(), typed.begin(), typed.end());
    // Only format 1 carries an offset, appended as the raw bytes of the double. A VT_I4 record is
    // therefore 6 + 6 = 12 bytes in format 0 and 20 bytes in format 1.
    if (format == 1) {
        BYTE bits[8];
        std::memcpy(bits, &offset, 8);
        r.insert(r.end(), bits, bits + 8);
    }
    return r;
}

// Builds a node that answers three functions: 26 with the sensor description, 20 with the
// processing time and 2 with the measurement records. The default version 2 is the lowest one the
// service accepts.
simcan::Node SensorNode(DWORD id, const char* sensorId, WORD version = 2) {
    simcan::Node n;
    n.id = id;
    n.version = version;
    CString info;
    info.Format("<SensorInfo ID=\"%s\" Descr=\"Oxbel %s\" ProdNo=\"OX1\"><Parameters>"
                "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\"/></Parameters></SensorInfo>",
                sensorId, sensorId);
    n.functions[26] = TypedText(info.GetString());
    n.functions[20] = TypedLong(2500);
    // The first two addresses end in 255, 255, 255 and come back as parameters 1 and 2. The third,
    // (3, 1, 7, 0), goes to the address store, which is why the tests expect two parameters from
    // three records.
    n.functions[2] = Concat({Record(0, 1, 255, 255, 255, 0, Typed(CComVariant(21.5f))),
                             Record(1, 2, 255, 255, 255, 81, TypedLong(7), 1.25),
                             Record(0, 3, 1, 7, 0, 0, TypedShort(5))});
    return n;
}

class BusprobeTest : public ::testing::Test {
protected:
    // The bus starts without nodes from this fixture. Each test adds its own before StartService,
    // because a service enumerates once, in Init.
    void SetUp() override {
        platform::simboard::Reset();
        simcan::SetBusPower(true);
    }

    // A service over the bus as it is now, initialised.
    std::unique_ptr<COxbelServiceImplement> StartService(LONG expectedInit = 0) {
        auto service = std::make_unique<COxbelServiceImplement>();
        EXPECT_EQ(service->Init(), expectedInit);
        return service;
    }

    // Packs the current time shifted by ms; a negative value gives a time that has already passed.
    static CComVariant TimeIn(LONGLONG ms) {
        CSystemTime at = CSystemTime::GetCurrentTime().Plus(ms);
        CComVariant v;
        EXPECT_TRUE(StoreVARClass(&at, &v));
        return v;
    }

    // The code of the post is left unchecked here, because a failed post still leaves a record to
    // collect, with the reason in its status.
    static std::unique_ptr<CSensorDataValues> Measure(COxbelServiceImplement& service, LONG index) {
        CComVariant at = TimeIn(0);
        service.GetMeasuredParametersAsync(index, &at);
        return Collect(service, index);
    }

    // Waiting must return 0 for failed measurements too, so callers look at GetStatus() of the
    // result to tell success from failure.
    static std::unique_ptr<CSensorDataValues> Collect(COxbelServiceImplement& service, LONG index) {
        CComVariant out;
        EXPECT_EQ(service.WaitForMeasuredParameters(index, &out), 0);
        auto values = std::make_unique<CSensorDataValues>();
        EXPECT_TRUE(RetrieveVARClass(values.get(), &out));
        return values;
    }
};

TEST_F(BusprobeTest, RequestsEncodeAsTheNodesExpect) {
    struct Case {
        const char* name;
        BYTE command;
        COxbelAddress address;
        CComVariant value;
        Bytes bytes;
    };
    SAFEARRAY* shorts = SafeArrayCreateVector(VT_I2, 0, 2);
    SHORT* data = nullptr;
    SafeArrayAccessData(shorts, reinterpret_cast<void**>(&data));
    data[0] = 1;
    data[1] = -2;
    SafeArrayUnaccessData(shorts);
    CComVariant array;
    // Setting vt and parray directly hands the array to the variant, whose destructor then frees
    // it; destroying it separately would free it twice.
    array.vt = VT_ARRAY | VT_I2;
    array.parray = shorts;
    // Numbers go out low byte first: 1000 is 0x03E8 and becomes E8 03 00 00. The array's type is
    // 0x2002, sent as 02 20, followed by a 4-byte count of 2 and the elements 1 and -2 (FE FF).
    const Case cases[] = {
        {"empty invoke", cmdInvoke, COxbelAddress::Function(20), CComVariant(), {2, 255, 0, 0, 20, 0, 0}},
        {"VT_I4 1000", cmdInvoke, COxbelAddress::Function(16), CComVariant(LONG(1000)),
         {2, 255, 0, 0, 16, 3, 0, 0xE8, 3, 0, 0}},
        {"text AB", cmdSetValue, COxbelAddress(1, 2, 3, 0), CComVariant("AB"), {3, 1, 2, 3, 0, 8, 0, 2, 0, 0, 0, 'A', 'B'}},
        {"array of VT_I2", cmdSetValue, COxbelAddress(1, 0, 0, 0), array,
         {3, 1, 0, 0, 0, 2, 0x20, 2, 0, 0, 0, 1, 0, 0xFE, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> out;
        ASSERT_TRUE(COxbelServiceBase::EncodeRequest(c.command, c.address, &c.value, out));
        EXPECT_EQ(out, c.bytes);
        // An empty value can be sent but not decoded, since DecodeValue refuses VT_EMPTY. The
        // others are read back from offset 5, behind the command byte and the four address bytes.
        if (c.value.vt == VT_EMPTY) continue;
        // The value part decodes back to the value.
        size_t pos = 5;
        CComVariant back;
        ASSERT_TRUE(COxbelServiceBase::DecodeValue(out.data(), out.size(), &pos, &back));
        EXPECT_EQ(pos, out.size());
        EXPECT_EQ(back.vt, c.value.vt);
    }
    EXPECT_EQ(COxbelAddress(255, 0, 0, 2).Format(), "[2,0,0,255]");
    // A type without an encoding is not sent.
    CComVariant unknown;
    unknown.vt = VT_CY;
    std::vector<BYTE> out;
    EXPECT_FALSE(COxbelServiceBase::EncodeRequest(cmdSetValue, COxbelAddress(), &unknown, out));
}

TEST_F(BusprobeTest, ShortAndMalformedValuesAreRefusedWithoutReadingPastTheReply) {
    // The array case is chosen for its size: 0x3FFFFFFF elements of 4 bytes are 0xFFFFFFFC bytes,
    // and adding the 6 bytes in front wraps a 32-bit sum to 2. A bounds check made with such a sum
    // would let it through.
    const Bytes cases[] = {
        {},                              // no type
        {3, 0, 1, 2},                    // VT_I4 cut short
        {0, 0},                          // VT_EMPTY is no reply value
        {8, 0, 5, 0, 0, 0, 'a', 'b'},    // text longer than the reply
        {4, 0x20, 0xFF, 0xFF, 0xFF, 0x3F, 1, 2, 3, 4},  // array count far past the reply
        {0x34, 0x12, 1, 2, 3, 4},        // unknown type
        {7, 0, 0xE8, 7, 13, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // a date with month 13
    };
    for (const Bytes& b : cases) {
        size_t pos = 0;
        CComVariant v;
        EXPECT_FALSE(COxbelServiceBase::DecodeValue(b.data(), b.size(), &pos, &v)) << b.size();
        // A refused value must leave the position where it was, so a caller never continues from
        // the middle of a value.
        EXPECT_EQ(pos, 0u);
    }
    // The outputs start with values a refusal must not leave behind: size begins at 7, so the 0
    // expected below shows that the decoder wrote it.
    BYTE command = 9;
    COxbelAddress address(1, 1, 1, 1);
    const BYTE* payload = nullptr;
    size_t size = 7;
    const BYTE shortReply[] = {2, 255, 0, 0};
    EXPECT_EQ(COxbelServiceBase::DecodeReplyHeader(shortReply, sizeof shortReply, &command, &address, &payload, &size), 1);
    EXPECT_EQ(payload, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(BusprobeTest, EnumerationSortsTheNodesAndRejectsUnsupportedVersions) {
    // Nodes are added out of order on purpose, so that the indexes checked below can only come
    // from the sort. The two unsupported ones lie between the accepted ones and must leave no gap
    // in the table.
    simcan::AddNode(SensorNode(0x30, "B"));
    simcan::AddNode(SensorNode(0x12, "A", 3));
    simcan::AddNode(SensorNode(0x20, "X", 12345));
    simcan::AddNode(SensorNode(0x21, "Y", 1));
    auto service = StartService();
    ASSERT_EQ(service->GetSensorCount(), 2);
    EXPECT_EQ(service->GetOxbelSensor(0)->GetNode(), 0x12u);
    EXPECT_EQ(service->GetOxbelSensor(1)->GetNode(), 0x30u);
    EXPECT_EQ(service->GetOxbelSensor(0)->GetServiceVersion(), 3);
    // The node's own sensor information and processing time.
    EXPECT_EQ(service->GetOxbelSensor(0)->GetID(), "A");
    EXPECT_EQ(service->GetOxbelSensor(0)->GetProcessingTime(), 2500);
    EXPECT_EQ(service->GetOxbelSensor(1)->GetParameters().GetParameterCount(), 1);
    EXPECT_TRUE(Logged("Sensor(0x20) is not supported (service version 12345)", 0));
    EXPECT_TRUE(Logged("Sensor(0x21) is not supported (service version 1)", 0));
    // The version requests went out in identifier order.
    for (DWORD id : {0x12u, 0x30u}) EXPECT_EQ(simcan::Requests(id).front(), Bytes{1});
    // A second Init on the same object is refused and does not enumerate again.
    EXPECT_EQ(service->Init(), -9);
}

TEST_F(BusprobeTest, SilentAndMalformedVersionRepliesFailTheListButKeepTheOthers) {
    simcan::AddNode(SensorNode(0x10, "A"));
    simcan::AddNode(SensorNode(0x11, "B"));
    // The replacement is three bytes long where a version reply has exactly two. Its first two
    // bytes alone would read as version 2, so only the length check can refuse it.
    simcan::SetFault(0x11, simcan::kReplaced, simcan::kAnyRequest, 0, 1, Bytes{2, 0, 0});
    // Init reports the failed list, yet the service stays usable with the node that answered
    // properly.
    auto service = StartService(-122);
    EXPECT_EQ(service->GetSensorCount(), 1);
    EXPECT_TRUE(Logged("Service version format error", 0));
}

TEST_F(BusprobeTest, PostedMeasurementsAreCollectedByTheWorkerAsTheirRepliesComeIn) {
    simcan::AddNode(SensorNode(0x01, "A"));
    simcan::AddNode(SensorNode(0x02, "B"));
    simcan::AddNode(SensorNode(0x03, "C"));
    // The first node is made slow, the third a little late, and the second answers without delay,
    // so replies arrive in a different order from the posts.
    simcan::SetReplyDelay(0x01, 3000);
    simcan::SetReplyDelay(0x03, 300);
    auto service = StartService();
    ASSERT_EQ(service->GetSensorCount(), 3);
    // The past time must be sent as a delay of 0, while the future one must give a positive delay.
    CComVariant past = TimeIn(-5000), future = TimeIn(3000);
    const DWORD posted = GetTickCount();
    ASSERT_EQ(service->GetMeasuredParametersAsync(0, &past), 0);
    ASSERT_EQ(service->GetMeasuredParametersAsync(1, &future), 0);
    ASSERT_EQ(service->GetMeasuredParametersAsync(2, &past), 0);
    // The measurement time goes out as the delay from now, 0 once it has passed.
    const Bytes post = simcan::Requests(0x01).back();
    // Eleven bytes are the 7-byte request header, which includes the type code, and the 4 bytes of
    // a VT_I4.
    ASSERT_EQ(post.size(), 11u);
    EXPECT_EQ(Bytes(post.begin() + 5, post.end()), TypedLong(0));
    LONG delay = 0;
    // Offset 7 skips command, address and type code. The delay cannot exceed the 3000 ms asked
    // for, and the lower bound of 1000 leaves two seconds for a slow machine to get from TimeIn to
    // the post.
    std::memcpy(&delay, simcan::Requests(0x02).back().data() + 7, 4);
    EXPECT_GT(delay, 1000);
    EXPECT_LE(delay, 3000);

    // Node B answers at once: it is ready while A is still out.
    VARIANT_BOOL ready = VARIANT_FALSE;
    // The wait polls, because the reply is fetched by the worker thread at a moment the test does
    // not control.
    EXPECT_TRUE(kelptest::WaitUntil([&] {
        service->IsMeasurementReady(1, &ready);
        return ready != VARIANT_FALSE;
    }));
    // A's reply is due 3 s after its request; a machine too loaded to see B ready before then
    // cannot tell the two apart.
    if (GetTickCount() - posted < 2500) {
        // Starts as TRUE so that the check passes only when the call really writes FALSE.
        VARIANT_BOOL readyA = VARIANT_TRUE;
        service->IsMeasurementReady(0, &readyA);
        EXPECT_FALSE(readyA);
    }
    // Ready stays reported until it is collected.
    service->IsMeasurementReady(1, &ready);
    EXPECT_TRUE(ready);

    // Collected in yet another order than posted or answered: each sensor keeps its own reply
    // until it is asked for.
    for (LONG i : {2, 0, 1}) {
        SCOPED_TRACE(i);
        std::unique_ptr<CSensorDataValues> values = Collect(*service, i);
        EXPECT_EQ(values->GetStatus(), 0);
        ASSERT_EQ(values->GetParameters().GetCount(), 2);
        const CParameterValue* temp = values->LookupParameter(1);
        ASSERT_NE(temp, nullptr);
        EXPECT_EQ(temp->GetValue()->vt, VT_R4);
        EXPECT_FLOAT_EQ(temp->GetValue()->fltVal, 21.5f);
        EXPECT_EQ(temp->GetTimeOffset(), 0.0);
        const CParameterValue* count = values->LookupParameter(2);
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->GetStatusCode(), 81);
        EXPECT_EQ(count->GetTimeOffset(), 1.25);
        // (3, 1, 7, 0) goes to the address store, not under parameter 3.
        EXPECT_EQ(values->LookupParameter(3), nullptr);
        const CParameterValue* stored = service->GetOxbelSensor(i)->GetAddressStore().Lookup(3, 1, 7, 0);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetValue()->iVal, 5);
        // Collecting must release the channel use taken by the post; a count left above 0 would
        // keep the node's channel open.
        EXPECT_EQ(service->GetOxbelSensor(i)->GetOpenCount(), 0);
    }
    // A sensor can be posted to again after its first result was collected.
    EXPECT_EQ(Measure(*service, 1)->GetSensorID(), "B");
    // With every reply collected the worker goes idle.
    EXPECT_TRUE(kelptest::WaitUntil([&] { return service->IsIdle() != FALSE; }));
}

TEST_F(BusprobeTest, FailedMeasurementsCarryTheirReasonInTheRecordStatus) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        BYTE status;
        const char* logged;
    };
    // The statuses follow the stages of an exchange: 35 for the post, 36 for a missing reply, 37
    // for the read, 38 for an answer to another request and 39 for unusable contents. The replaced
    // reply is well formed but comes from function 3, so only the address comparison catches it.
    // Of the cut replies, 6 bytes are a bare header, 14 end just before the first record's value,
    // and 3 do not even fill the header.
    const Case cases[] = {
        {"post fails", [] { platform::simboard::FailCall("CAN1:", 0x42029, ERROR_GEN_FAILURE, 1); }, 35,
         "GetMeasureCmd Failed"},
        {"no reply", [] { simcan::SetFault(0x05, simcan::kSilent, 2, 0, 1); }, 36, "WaitForCommandReturned timed out"},
        {"reply lost in the read", [] { platform::simboard::FailCall("CAN1:", 0x42025, ERROR_GEN_FAILURE, 1); }, 37,
         "m_pbyPostReplyBuffer is NULL"},
        {"reply to another function", [] {
             simcan::SetFault(0x05, simcan::kReplaced, 2, 0, 1, Bytes{2, 255, 0, 0, 3, 0, 3, 0, 1, 0, 0, 0});
         }, 38, "Command - reply mismatch, byCmd: 2, CmdVector: [3,0,0,255], CfgVector: [2,0,0,255]"},
        {"reply without payload", [] { simcan::SetFault(0x05, simcan::kShort, 2, 6, 1); }, 39, "pData is NULL"},
        {"reply cut inside a record", [] { simcan::SetFault(0x05, simcan::kShort, 2, 14, 1); }, 39,
         "Malformed record list"},
        {"reply shorter than its header", [] { simcan::SetFault(0x05, simcan::kShort, 2, 3, 1); }, 39, "pData is NULL"},
    };
    simcan::AddNode(SensorNode(0x05, "S"));
    auto service = StartService();
    ASSERT_EQ(service->GetSensorCount(), 1);
    COxbelSensor* sensor = service->GetOxbelSensor(0);
    sensor->SetTimeouts(2000, 400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LONG errorsBefore = 0, resets = 0;
        // The error counter keeps adding up over the cases, so the check for a failed post
        // compares with the count just before it.
        sensor->GetSensorErrorStatus(&errorsBefore, &resets);
        c.fault();
        CComVariant at = TimeIn(0);
        const LONG code = service->GetMeasuredParametersAsync(0, &at);
        // Collecting works even when the post itself failed: the result then has no parameters but
        // still names its sensor.
        std::unique_ptr<CSensorDataValues> values = Collect(*service, 0);
        EXPECT_EQ(values->GetStatus(), c.status);
        EXPECT_EQ(values->GetParameters().GetCount(), 0);
        EXPECT_EQ(values->GetSensorID(), "S");
        EXPECT_TRUE(Logged(c.logged, 0));
        // Only a failed post is reported by the call itself. The other failures appear later,
        // while the reply is awaited or decoded, and are seen in the record status.
        if (c.status == 35) {
            EXPECT_EQ(code, -90);
            LONG errors = 0;
            sensor->GetSensorErrorStatus(&errors, &resets);
            EXPECT_EQ(errors, errorsBefore + 1);
        }
        EXPECT_EQ(sensor->GetOpenCount(), 0);
        // Drops a call fault that is still armed, so that the measurement below shows the sensor's
        // recovery and not a leftover of this case.
        platform::simboard::ClearFaults("CAN1:");
        // The node measures again after every failure.
        EXPECT_EQ(Measure(*service, 0)->GetParameters().GetCount(), 2);
    }
}

TEST_F(BusprobeTest, ANodeThatLeavesTheBusFailsItsOwnMeasurementsOnly) {
    simcan::AddNode(SensorNode(0x07, "Gone"));
    simcan::AddNode(SensorNode(0x08, "Stays"));
    auto service = StartService();
    ASSERT_EQ(service->GetSensorCount(), 2);
    EXPECT_EQ(Measure(*service, 0)->GetStatus(), 0);
    simcan::SetPresent(0x07, false);
    CComVariant at = TimeIn(0);
    // The absent node's post fails at once with -93, and the next line shows that this does not
    // hold up a post to its neighbour.
    EXPECT_EQ(service->GetMeasuredParametersAsync(0, &at), -93);
    EXPECT_EQ(service->GetMeasuredParametersAsync(1, &at), 0);
    // A node that is gone gives the same record status as a failed post, 35.
    EXPECT_EQ(Collect(*service, 0)->GetStatus(), 35);
    EXPECT_EQ(Collect(*service, 1)->GetParameters().GetCount(), 2);
    EXPECT_EQ(service->CancelMeasurements(0), -93);
    EXPECT_EQ(service->RequestMeasurements(0, &at), -93);
    LONG errors = 0, resets = 0;
    service->GetSensorErrorStatus(0, &errors, &resets);
    // One error for each refused call: the posted measurement, the cancel and the request. The
    // successful measurement before them added none.
    EXPECT_EQ(errors, 3);
    // Back on the bus, it measures again.
    simcan::SetPresent(0x07, true);
    EXPECT_EQ(Measure(*service, 0)->GetParameters().GetCount(), 2);
}

TEST_F(BusprobeTest, CancelRequestAndInputsReachTheNode) {
    simcan::AddNode(SensorNode(0x09, "S"));
    auto service = StartService();
    ASSERT_EQ(service->GetSensorCount(), 1);
    EXPECT_EQ(service->CancelMeasurements(0), 0);
    EXPECT_EQ(simcan::CancelCount(0x09), 1u);
    // A time already passed makes the delay exactly 0, so the whole request can be compared byte
    // for byte.
    CComVariant at = TimeIn(-1000);
    EXPECT_EQ(service->RequestMeasurements(0, &at), 0);
    EXPECT_EQ(simcan::Requests(0x09).back(), Concat({Bytes{2, 255, 0, 0, 16}, TypedLong(0)}));

    CParameterValue input;
    CComVariant speed(2.5f);
    // The value is stored under parameter 17, but the message below carries the 4 given in the
    // call; 17 does not appear in it.
    input.SetValue(17, &speed, 83, 0.5);
    CComVariant packed;
    ASSERT_TRUE(StoreVARClass(&input, &packed));
    EXPECT_EQ(service->DelivereInputParameter(0, 4, &packed), 0);
    const std::vector<Bytes> inputs = simcan::Inputs(0x09);
    ASSERT_EQ(inputs.size(), 1u);
    // After the status 83 come the offset as eight raw bytes and then the typed value. This is the
    // reverse of a format 1 measurement record, where the offset follows the value.
    Bytes expected = {5, 1, 4, 255, 255, 255, 83};
    const double offset = 0.5;
    BYTE bits[8];
    std::memcpy(bits, &offset, 8);
    expected.insert(expected.end(), bits, bits + 8);
    const Bytes value = Typed(speed);
    expected.insert(expected.end(), value.begin(), value.end());
    EXPECT_EQ(inputs[0], expected);

    // A text cannot travel as an input: nothing is sent.
    CComVariant text("x");
    input.SetValue(17, &text, 0, 0);
    CComVariant packedText;
    ASSERT_TRUE(StoreVARClass(&input, &packedText));
    // The text unpacks properly but is no type the input message can carry, hence -1; the count of
    // inputs stays at 1.
    EXPECT_EQ(service->DelivereInputParameter(0, 4, &packedText), -1);
    EXPECT_EQ(simcan::Inputs(0x09).size(), 1u);
    CComVariant empty;
    // An empty variant holds no packed parameter at all, which is reported with its own code, -6.
    EXPECT_EQ(service->DelivereInputParameter(0, 4, &empty), -6);
}

TEST_F(BusprobeTest, ResetPowerCyclesTheBusAndClearsTheErrorCounters) {
    simcan::AddNode(SensorNode(0x0A, "S"));
    auto service = StartService();
    ASSERT_EQ(service->GetSensorCount(), 1);
    // The failed cancel raises the error counter first; without it the zero expected after the
    // reset would prove nothing.
    simcan::SetPresent(0x0A, false);
    EXPECT_EQ(service->CancelMeasurements(0), -93);
    simcan::SetPresent(0x0A, true);
    // Forgets the calls made during Init and the cancel, so that the list compared below holds
    // only those of the reset.
    platform::simboard::ClearRecordedCalls("CAN1:");
    // An index past the table still power-cycles the bus.
    EXPECT_EQ(service->ResetSensorPower(5), 0);
    std::vector<DWORD> codes;
    for (const auto& call : platform::simboard::RecordedCalls("CAN1:")) codes.push_back(call.code);
    // Exactly two calls in this order, off and then on, as ResetSensorPower makes them.
    EXPECT_EQ(codes, (std::vector<DWORD>{0x42041, 0x4203D}));
    EXPECT_TRUE(simcan::BusPower());
    LONG errors = -1, resets = -1;
    service->GetSensorErrorStatus(0, &errors, &resets);
    EXPECT_EQ(errors, 0);
    // Index 5 has no sensor, so no reset is counted, although the errors of all sensors are
    // cleared.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(service->ResetSensorPower(0), 0);
    service->GetSensorErrorStatus(0, &errors, &resets);
    // The reset is counted before the errors are cleared, so a value of 1 shows that clearing
    // leaves the reset count alone.
    EXPECT_EQ(resets, 1);
    // Makes switching off fail; the reset must then return -1 even if switching on works.
    platform::simboard::FailCall("CAN1:", 0x42041);
    EXPECT_EQ(service->ResetSensorPower(0), -1);
}

}  // namespace busprobe_test
