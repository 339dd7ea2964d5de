// The sensor manager with the real serial sensor service ("lineprobe.SensorService") and a serial
// sensor on a pseudo-terminal: a recording session, in process and through probehubd, whose records
// hold the values the sensor sent, value by value, with their statuses. The other sensor services
// are the fakes (without sensors) and the storage manager is the fake that records deliveries.
#include <map>

#include "clients/SensorManagerClient.h"
#include "components/sensormanager/tests/SensorManagerTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"
#include "xmlmodel/XmlDataParameters.h"

namespace sensormgrtest {
namespace sensormanager_lineprobe_test {

constexpr const char* kLineprobeLibrary = "\\Windows\\lineprobe.dll";
constexpr const char* kSensorID = "S1";

using serialtest::PolledSensor;

class LineprobeSensorManagerTest : public SensorManagerTest {
protected:
    void SetUp() override {
        SensorManagerTest::SetUp();
        if (HasFatalFailure()) return;
        // Registered after the fakes: "lineprobe.SensorService" is now the real serial service.
        ASSERT_EQ(platform::RegisterComponentLibrary(kLineprobeLibrary), S_OK);
        ASSERT_TRUE(m_peer.ok());

        // "S1": three VT_R4 values in one line "a,b,c"; a receive window of 1 s.
        serialtest::Settings settings = serialtest::DefaultSettings();
        settings["Data Receive Settings"]["Data Receive Window"].second = "1000";
        configtest::SetServiceNodes("probesetup", {serialtest::MakeNode(kSensorID, settings, 3)});
        SetConfiguration({{"Main"}}, {{kSensorID, 0}});
        StartPeers();
        if (HasFatalFailure()) return;
        CXmlLayout layout;
        ASSERT_EQ(m_layout->GetLayoutObject(&layout), 0);
        serialtest::MakeLayout(layout.m_HardwareLayout.m_Serial, {{1, 52, 1, 52, 1}}, 0, 3, serialtest::kPort,
                               kSensorID);
        // The layout manager keeps the layout it is given (its files may not be written in a test
        // device: -301, as for the fixture's own layout).
        m_layout->SetLayoutObject(&layout);
        CXmlLayout stored;
        ASSERT_EQ(m_layout->GetLayoutObject(&stored), 0);
        ASSERT_EQ(stored.m_HardwareLayout.m_Serial.m_Sensors.GetCount(), 1);
    }

    void TearDown() override {
        m_sensor.Stop();
        SensorManagerTest::TearDown();
    }

    // A session of three records through the manager (in this process or in probehubd): the
    // sensor's answer, its silence, and a garbage line followed by its answer.
    void RunSession(bool throughHost) {
        CSensorManagerClient manager("sensormanager_tests");
        ASSERT_TRUE(manager.Create(throughHost ? TRUE : FALSE, nullptr));
        ASSERT_EQ(manager.Init(), 0);

        // The real service's sensor, with its parameters P0..P2.
        CXmlSensorInformation info;
        ASSERT_EQ(manager.GetSensorInformationObject(&info), 0);
        ASSERT_EQ(info.GetSensorInfoCount(), 1);
        const CXmlSensorInfo* sensor = info.GetSensorInfo(0);
        EXPECT_EQ(sensor->GetID(), kSensorID);
        std::map<std::string, LONG> ids;
        for (int i = 0; i < sensor->GetParameters().GetParameterCount(); ++i) {
            const CXmlParameter* parameter = sensor->GetParameters().GetParameter(i);
            ids[parameter->GetDescr().str()] = parameter->GetID();
        }
        ASSERT_EQ(ids.size(), 3u);
        ASSERT_EQ(ids.count("P0") + ids.count("P1") + ids.count("P2"), 3u);

        // As the recorder does: each record's time lies ahead, so that the sensor can be polled
        // its lead time (the receive window and the poll) before it; the session's first request
        // and the first collection name the same time and make one measurement.
        m_sensor.Script({"1.5,2.5,-3.25\r\n", "", "x,y\r\n10,20.125,-0.5\r\n"});
        auto ahead = [] { return CSystemTime::GetCurrentTime().Plus(1500); };
        CSystemTime at = ahead();
        ASSERT_EQ(manager.StartRecordingSession(0, 10.0f, at, FALSE), 0);
        for (size_t n = 0; n < 3; ++n) {
            CSystemTime next = n == 0 ? at : ahead();
            ASSERT_EQ(manager.CollectMeasuredData(0, next), 0) << n;
            ASSERT_TRUE(WaitUntil([&] { return DeliveredRecords(0).size() == n + 1; }, 30000)) << n;
        }
        EXPECT_EQ(m_sensor.Polls(), 3);
        EXPECT_EQ(manager.EndRecordingSession(0), 0);

        struct Expected {
            BYTE status;
            float values[3];
            BYTE parameterStatus;
        };
        const Expected expected[3] = {
            {0, {1.5f, 2.5f, -3.25f}, 0},
            {6, {0.0f, 0.0f, 0.0f}, 68},  // nothing within the receive window: the error record
            {0, {10.0f, 20.125f, -0.5f}, 0},
        };
        auto records = DeliveredRecords(0);
        ASSERT_EQ(records.size(), 3u);
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE("record " + std::to_string(r + 1));
            EXPECT_EQ(records[r]->GetRecordNumber(), r + 1);
            ASSERT_EQ(records[r]->GetCount(), 1);
            const CSensorDataValues* values = records[r]->Lookup(kSensorID);
            ASSERT_NE(values, nullptr);
            EXPECT_EQ(values->GetStatus(), expected[r].status);
            EXPECT_EQ(values->GetParameters().GetCount(), 3);
            for (int k = 0; k < 3; ++k) {
                const CParameterValue* p = values->LookupParameter(ids["P" + std::to_string(k)]);
                ASSERT_NE(p, nullptr) << "P" << k;
                EXPECT_EQ(p->GetValue()->vt, VT_R4) << "P" << k;
                EXPECT_EQ(p->GetValue()->fltVal, expected[r].values[k]) << "P" << k;
                EXPECT_EQ(p->GetStatusCode(), expected[r].parameterStatus) << "P" << k;
            }
        }
    }

    kelptest::PseudoTerminalPeer m_peer{serialtest::kPort};
    PolledSensor m_sensor{m_peer};
};

TEST_F(LineprobeSensorManagerTest, SessionRecordsHoldTheValuesTheSerialSensorSentInProcess) { RunSession(false); }

TEST_F(LineprobeSensorManagerTest, SessionRecordsHoldTheValuesTheSerialSensorSentThroughProbehubd) {
    RunSession(true);
}

}  // namespace sensormanager_lineprobe_test
}  // namespace sensormgrtest
