/*
 * Drives CSensorManagerClient against a scripted manager and checks both the returned code and the
 * log line. A test first fills Script() with the answer it wants, then calls the client, then
 * reads from Script() what arrived: numbers, packed bytes, text and the call count. The script is
 * shared state, so the answer must be in place before the call, and Reset() has to come before a
 * new outBytes, not after it. NewLines() is called on its own to drop lines already written before
 * ExpectOneLine looks for the next one.
 */
#include "clients/SensorManagerClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "clients/tests/recorders_test_util.h"

namespace sensormanagerclient_test {

using namespace recorders_test;
// Compared as text in the line checks, so the alias below does not keep it in step when the class
// is renamed.
constexpr const char* kClass = "CSensorManagerClient";
using Client = CSensorManagerClient;

class SensorManagerClientTest : public WrapperTest {};

// The third field is the day of the week, left at 0; 31 is the day and the last field gives 250
// milliseconds.
SYSTEMTIME kTime{2025, 1, 0, 31, 6, 15, 0, 250};

// A GPS reading stand-in with a fixed archive form, and one whose form cannot be written.
struct FakeGps {
    LONG status = 1;
    double latitude = 59.91, longitude = 10.75;
    // Storing and loading must keep the same member order, because the archive holds bare values
    // without names.
    void Serialize(CArchive& ar) {
        if (ar.IsStoring())
            ar << status << latitude << longitude;
        else
            ar >> status >> latitude >> longitude;
    }
};
struct UnpackableGps {
    // Throws before anything is written, so the client meets a packing failure and not a
    // half-filled buffer.
    void Serialize(CArchive&) { throw std::runtime_error("cannot be stored"); }
};

TEST_F(SensorManagerClientTest, StandardCallPerOperation) {
    std::vector<Op<Client>> ops = {
        {"Init()", "Init", [](Client& c) { return c.Init(); }},
        {"RefreshConfig()", "RefreshConfig", [](Client& c) { return c.RefreshConfig(); }},
        {"RefreshSensor(CString)", "RefreshSensor", [](Client& c) { return c.RefreshSensor("S1"); }},
        {"GetSensorInformationObject(CXmlSensorInformation*)", "GetSensorInformationObject",
         [](Client& c) {
             CXmlSensorInformation info;
             // The packed object has to be in place before the call: with empty outBytes this
             // getter returns -6 instead of 0.
             Script().outBytes = Packed(info);
             return c.GetSensorInformationObject(&info);
         }},
        {"GetGroupsSetupObject(CRecorderSetup*)", "GetGroupsSetupObject",
         [](Client& c) {
             CRecorderSetup setup;
             Script().outBytes = Packed(setup);
             return c.GetGroupsSetupObject(&setup);
         }},
        {"StartRecordingSession(long, float, CSystemTime&, BOOL))", "StartRecordingSession",
         [](Client& c) {
             CSystemTime at(kTime);
             return c.StartRecordingSession(0, 60.0f, at, TRUE);
         }},
        {"CollectMeasuredData(long, CSystemTime&)", "CollectMeasuredData",
         [](Client& c) {
             CSystemTime at(kTime);
             return c.CollectMeasuredData(0, at);
         }},
        {"EndRecordingSession(long)", "EndRecordingSession", [](Client& c) { return c.EndRecordingSession(0); }},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus",
         [](Client& c) {
             CComComponentStatus status;
             Script().outBytes = Packed(status);
             return c.GetComponentStatus(&status);
         }},
        {"RecoverFromSleep()", "RecoverFromSleep", [](Client& c) { return c.RecoverFromSleep(); }},
        {"DeliverGPSData(CGPSData*)", "DeliverGPSData",
         [](Client& c) {
             // FakeGps has no base class, so the client takes a pointer to a type unrelated to the
             // CGPSData named in the method text.
             FakeGps gps;
             return c.DeliverGPSData(&gps);
         }},
    };
    KELP_CHECK_STANDARD_CALLS(Client, kClass, ops);
}

TEST_F(SensorManagerClientTest, NullArguments) {
    std::vector<NullCase<Client>> cases = {
        {"GetSensorInformationObject(CXmlSensorInformation*)", "pXmlSensorInformation is NULL",
         [](Client& c) { return c.GetSensorInformationObject(nullptr); }},
        {"GetGroupsSetupObject(CRecorderSetup*)", "pRecorderSetup is NULL",
         [](Client& c) { return c.GetGroupsSetupObject(nullptr); }},
        {"GetComponentStatus(CComComponentStatus*)", "pComponentStatus is NULL",
         [](Client& c) { return c.GetComponentStatus(nullptr); }},
    };
    KELP_CHECK_NULL_CASES(Client, kClass, cases);
}

TEST_F(SensorManagerClientTest, CreateFailureText) {
    Client local("unit.dll");
    // Creation is expected to fail here, unlike the Create(FALSE, nullptr) of the other tests, and
    // the line must name the ProgID.
    EXPECT_FALSE(local.Create(TRUE, nullptr));
    ExpectOneLine(kClass, "Create(BOOL)", "COM create", "Create probehubd.SensorManager failed");
}

TEST_F(SensorManagerClientTest, SessionArgumentsReachTheManager) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    CSystemTime at(kTime);
    // Both values are tried because the client must convert: TRUE is 1 whereas VARIANT_TRUE is -1,
    // so a BOOL passed on unchanged would fail the vb check.
    for (BOOL abort : {TRUE, FALSE}) {
        EXPECT_EQ(client.StartRecordingSession(2, 60.0f, at, abort), 0);
        EXPECT_EQ(Script().longs, std::vector<LONG>{2});
        ASSERT_EQ(Script().floats.size(), 1u);
        EXPECT_EQ(Script().floats[0], 60.0f);
        EXPECT_EQ(Script().vb, abort ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(Script().inBytes, Packed(at));
        // A SYSTEMTIME is eight WORDs of two bytes, 16 in all; this pins the size even if Packed
        // and the client changed together.
        ASSERT_EQ(Script().inBytes.size(), 16u);
    }
    EXPECT_EQ(client.CollectMeasuredData(1, at), 0);
    EXPECT_EQ(Script().longs, std::vector<LONG>{1});
    EXPECT_EQ(Script().inBytes, Packed(at));

    EXPECT_EQ(client.RefreshSensor("Oxygen-4330"), 0);
    EXPECT_EQ(Script().text, "Oxygen-4330");

    FakeGps gps;
    EXPECT_EQ(client.DeliverGPSData(&gps), 0);
    EXPECT_EQ(Script().inBytes, Packed(gps));
    EXPECT_TRUE(NewLines().empty());

    // A reading that cannot be packed is not delivered.
    Script().Reset();
    UnpackableGps bad;
    // The exception from Serialize stays inside the client and comes back as -6. Reset() zeroed
    // the call count, so the 0 below shows that the manager was not reached.
    EXPECT_EQ(client.DeliverGPSData(&bad), -6);
    EXPECT_EQ(Script().calls, 0);
    ExpectOneLine(kClass, "DeliverGPSData(CGPSData*)", "VARClass", "Failed to store GPSData");
}

TEST_F(SensorManagerClientTest, UnknownSensorCodeIsPassedThrough) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    NewLines();
    Script().code = -404;
    EXPECT_EQ(client.RefreshSensor("nobody"), -404);
    ExpectOneLine(kClass, "RefreshSensor(CString)", "COM call", GetResultCodeText(-404).GetString());
}

TEST_F(SensorManagerClientTest, GettersUnpackOrReportMinusSixAsTheirResult) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    CXmlSensorInformation sent;
    sent.SetTime(CSystemTime(kTime));
    Script().outBytes = Packed(sent);
    CXmlSensorInformation got;
    EXPECT_EQ(client.GetSensorInformationObject(&got), 0);
    EXPECT_EQ(got.GetTime(), sent.GetTime());
    NewLines();

    const std::string minusSix = GetResultCodeText(-6).GetString();
    // Makes sure the expected text really describes -6, since a lookup that returned nothing
    // useful would weaken the comparisons below.
    ASSERT_NE(minusSix.find("VARClass error"), std::string::npos);
    // Missing bytes and malformed bytes must end alike, with -6 as the result of each getter.
    for (const std::vector<BYTE>& bytes : {std::vector<BYTE>{}, Garbage()}) {
        Script().Reset();
        Script().outBytes = bytes;
        CRecorderSetup setup;
        EXPECT_EQ(client.GetGroupsSetupObject(&setup), -6);
        ExpectOneLine(kClass, "GetGroupsSetupObject(CRecorderSetup*)", "COM call", minusSix);
        CXmlSensorInformation info;
        EXPECT_EQ(client.GetSensorInformationObject(&info), -6);
        ExpectOneLine(kClass, "GetSensorInformationObject(CXmlSensorInformation*)", "COM call", minusSix);
        CComComponentStatus status;
        EXPECT_EQ(client.GetComponentStatus(&status), -6);
        // Unlike the two getters above, this one logs the failure under VARClass with its own text
        // instead of the text of -6.
        ExpectOneLine(kClass, "GetComponentStatus(CComComponentStatus*)", "VARClass", "Failed to retrive CSystemTime");
    }
}

}  // namespace sensormanagerclient_test
