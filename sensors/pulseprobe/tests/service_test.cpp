// The pulse-format sensor service as the sensor manager meets it: created by ProgID in process,
// initialised from the layout and configuration managers, asked for measurements and waited for,
// with an LM7140 simulator on COM3 that answers on time, late, wrongly or not at all.
#include <cmath>
#include <fstream>
#include <iterator>

#include "common/DataValues.h"
#include "platform/device/settings.h"
#include "sensors/pulseprobe/tests/PulseTestSupport.h"
#include "xmlmodel/XmlDataParameters.h"

namespace service_test {

using pulsetest::ChannelDef;
using pulsetest::LM7140Simulator;
using Step = LM7140Simulator::Step;
using Fault = LM7140Simulator::Fault;

// The lead of a measurement of n channels: the start-measure command goes this long before the
// record's time.
constexpr LONGLONG LeadMs(int n) { return 1000 + n * pulsetest::kTestChannelMs + 1500; }

CSystemTime Ahead(LONGLONG ms) { return CSystemTime::GetCurrentTime().Plus(ms); }

const CParameterValue* Value(const CSensorDataValues& values, LONG id) { return values.LookupParameter(id); }

class PulseService : public pulsetest::PulseServiceTest {
protected:
    // The service's timing log (test mode writes it), its kept older file first.
    std::string TimingText() const {
        // The older file comes first so that the text reads in time order across a rotation. A
        // file that does not exist yields no characters, which leaves just the other file's text.
        std::string text;
        for (const char* name : {"_old_QD40KM73Timing.txt", "QD40KM73Timing.txt"}) {
            std::ifstream in(m_folder.path() + "/SD Card/Logs/QD40KM73SensorService/" + name, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }
};

// Two configured channels still mean a scan of three, because channel 3 is the highest in use:
// InitSession 3, a lead of LeadMs(3) and four data lines. Those are the battery, then channels 1
// to 3, so 0500 is the reference, 0100 is Temp and 0733 is Depth. The chunk size of 5 does not
// match a line of four digits and its line end, so the service has to join the pieces itself.
TEST_F(PulseService, FactoryDefaultModuleIsSetUpAndMeasuresAWholeCycleFromSplitChunks) {
    const std::vector<ChannelDef> channels = {{2, "QD1", "Temp", 1, "10;0.5;0;0", "1000"},
                                              {3, "QD1", "Depth", 0, "0;1;0;0", "700"}};
    Install({"QD1"}, channels);
    m_simulator.SetFactoryDefault(true);
    m_simulator.SetDebugNoise(true);
    m_simulator.SetChunkSize(5);
    m_simulator.SetDataLines({"0512", "0500", "0100", "0733"});
    m_simulator.Start();

    ASSERT_EQ(m_service->Init(), 0);
    EXPECT_EQ(m_service->Init(), -9);
    LONG count = 0;
    ASSERT_EQ(m_service->GetNumberOfSensors(&count), 0);
    ASSERT_EQ(count, 1);
    CXmlSensorInfo info;
    ASSERT_EQ(m_service->GetSensorInfoObject(0, &info), 0);
    // A channel gives a calculated value followed by its raw data, whose ID is 100 higher: Temp is
    // 0 and 100, Depth is 1 and 101.
    ASSERT_EQ(info.GetParameters().GetParameterCount(), 4);
    EXPECT_EQ(info.GetParameters().GetParameter(0)->GetDescr(), "Temp");
    EXPECT_EQ(info.GetParameters().GetParameter(1)->GetID(), 100);
    EXPECT_EQ(info.GetParameters().GetParameter(1)->GetDescr(), "Temp Raw data");
    EXPECT_EQ(info.GetParameters().GetParameter(3)->GetID(), 101);
    CString dependency, description;
    EXPECT_EQ(m_service->GetDependencyID(0, dependency, description), 0);
    EXPECT_EQ(dependency, "1");
    EXPECT_EQ(description, "QD40/KM73");

    CSystemTime at = Ahead(LeadMs(3) + 8000);  // the factory-default set-up takes some seconds
    // The request opens the session and the asynchronous call orders one record from it; the next
    // cycle below repeats just the second call.
    ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
    ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, at), 0);
    CSensorDataValues values;
    ASSERT_EQ(Collect(0, &values), 0);
    EXPECT_EQ(values.GetStatus(), 18);  // Depth above its range
    // The measurement's start relative to the record's time, as the module saw it: from its
    // acknowledgement to the request for its data (however late a loaded machine started it).
    const double startedFrom = static_cast<double>(m_simulator.MeasureAcknowledged().DiffMs(at)) / 1000.0;
    // DiffMs is this time minus its argument, so both bounds are negative when the module started
    // before the record's time.
    const double startedBy = static_cast<double>(m_simulator.DataAskedFor().DiffMs(at)) / 1000.0;
    struct Expected {
        LONG id;
        VARTYPE vt;
        double value;
        BYTE status;
    };
    // Temp is 10 + 0.5 * 100 = 60, below its limit of 1000. Depth is 0 + 1 * 733 = 733, above its
    // limit of 700: status 81 goes on the calculated and the raw value, and both values are kept.
    const Expected expected[] = {{0, VT_R4, 60.0, 0}, {100, VT_I2, 100, 0}, {1, VT_R4, 733.0, 81}, {101, VT_I2, 733, 81}};
    for (const Expected& e : expected) {
        const CParameterValue* p = Value(values, e.id);
        ASSERT_NE(p, nullptr) << e.id;
        ASSERT_EQ(p->GetValue()->vt, e.vt) << e.id;
        // The member read must match the type just asserted. These whole numbers are exact in a
        // float, so an exact comparison holds.
        EXPECT_DOUBLE_EQ(e.vt == VT_R4 ? p->GetValue()->fltVal : p->GetValue()->iVal, e.value) << e.id;
        EXPECT_EQ(p->GetStatusCode(), e.status) << e.id;
        // Sampled when the module started (channel 2 of the scan at 0 ms, channel 3 not scanned).
        EXPECT_GE(p->GetTimeOffset(), startedFrom - 0.001) << e.id;
        EXPECT_LE(p->GetTimeOffset(), startedBy + 0.001) << e.id;
    }
    const std::string sent = m_simulator.Received();
    EXPECT_NE(sent.find("setsgmode\r\n"), std::string::npos);
    EXPECT_NE(sent.find("InitSession 3\r\n"), std::string::npos);
    EXPECT_EQ(m_simulator.InitSessions(), 1);
    EXPECT_EQ(m_simulator.Blocks(), 1);
    CComComponentStatus status;
    EXPECT_FALSE(pulsetest::PulseLines("7140 Factory default detected").empty());

    // Back in low power: a new session cannot be started while the module is up; with the next
    // cycle ordered the status names its start.
    ASSERT_TRUE(kelptest::WaitUntil([&] {
        return m_service->GetComponentStatus(&status) == 0 && status.GetStatus() == 1 && status.GetValue() == 1;
    }));
    // The wait above matters: this refusal and its log line belong to the low-power state, which
    // may be reached only after the record has been collected.
    EXPECT_EQ(m_service->RequestMeasurements(0, at), -134);
    EXPECT_FALSE(pulsetest::PulseLines("Failed to Schedule while in state LowPower").empty());
    CSystemTime next = Ahead(LeadMs(3) + 5000);
    ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, next), 0);
    ASSERT_EQ(m_service->GetComponentStatus(&status), 0);
    EXPECT_EQ(status.GetName(), "QD40KM73 Seensor Service");
    // The status time is the start of the measurement, one lead before the record's time, hence
    // the negative difference.
    EXPECT_EQ(status.GetTime().DiffMs(next), -LeadMs(3));
    EXPECT_EQ(m_service->CancelMeasurements(0), 0);
    ASSERT_TRUE(kelptest::WaitUntil([&] { return platform::simboard::GetSerialLines(3) == 0; }));
}

// The expected reference is 500; a difference of 1 passes and one of 2 does not. So 0501 gives
// status 0, while 0502 gives 83 on the calculated and the raw value and 18 on the record. The
// measured channel sends 0321 in both cycles, which leaves the reference as the sole cause.
TEST_F(PulseService, ReferenceChannelOutOfToleranceMarksTheBlock) {
    Install({"QD1"}, {{2, "QD1", "Temp", 1, "0;1;0;0", "1023"}});
    m_simulator.Start();
    ASSERT_EQ(m_service->Init(), 0);
    struct Cycle {
        const char* reference;
        BYTE status;
        BYTE recordStatus;
    };
    const Cycle cycles[] = {{"0501", 0, 0}, {"0502", 83, 18}};
    CSystemTime at = Ahead(LeadMs(2) + 2500);
    ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
    for (const Cycle& c : cycles) {
        SCOPED_TRACE(c.reference);
        m_simulator.SetDataLines({"0512", c.reference, "0321"});
        ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, at), 0);
        CSensorDataValues values;
        ASSERT_EQ(Collect(0, &values), 0);
        EXPECT_EQ(values.GetStatus(), c.recordStatus);
        for (LONG id : {0L, 100L}) {
            const CParameterValue* p = Value(values, id);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->GetStatusCode(), c.status);
        }
        // The first cycle had 2500 ms beyond its lead for the set-up; the second finds the module
        // ready and gets by with 500 ms.
        at = Ahead(LeadMs(2) + 500);
    }
    EXPECT_FALSE(pulsetest::PulseLines("Refrence Channel: 502, differs from specified: 500").empty());
}

// A block that stops in the middle, or one with a line of five characters: an error record, then
// the module is powered off for 2 s and set up again.
class PulseBrokenBlock : public pulsetest::PulseServiceTest {
protected:
    // The fault hits one block (its last field is 1), so it does not recur after the new set-up.
    // The caller still gets a record: Collect returns 0, the record has status 6 and both values
    // are present with status 68, so a failed interval is told apart from a missing one.
    void Run(const std::string& block) {
        Install({"QD1"}, {{2, "QD1", "Temp", 1, "0;1;0;0", "1023"}});
        m_simulator.SetFault(Step::DataBlock, Fault{Fault::Wrong, 0, block, 1});
        m_simulator.Start();
        ASSERT_EQ(m_service->Init(), 0);
        CSystemTime at = Ahead(LeadMs(2) + 2500);
        ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
        ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, at), 0);
        CSensorDataValues values;
        ASSERT_EQ(Collect(0, &values), 0);
        EXPECT_EQ(values.GetStatus(), 6);
        for (LONG id : {0L, 100L}) {
            const CParameterValue* p = Value(values, id);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->GetStatusCode(), 68);
        }
        EXPECT_FALSE(pulsetest::PulseLines("Measure Error, creating NULL record").empty());
        // The second InitSession is the evidence of the new set-up; the long limit leaves room for
        // the power-off before it.
        EXPECT_TRUE(kelptest::WaitUntil([&] { return m_simulator.InitSessions() == 2; }, 30000));
    }
};

// Nothing in this text is wrong in itself; the error shows by the rest of the line and Data End
// not arriving.
TEST_F(PulseBrokenBlock, CutShort) { Run("Data Start\r\n0512\r\n05"); }

// This block runs to Data End and has the three lines that two channels need, so the five digits
// of the second line are what spoils it.
TEST_F(PulseBrokenBlock, LineTooLong) { Run("Data Start\r\n0512\r\n12345\r\n0400\r\nData End\r\n"); }

// The fault count of -1 keeps the wrong answer coming until ClearFault: InitStarted(9), where a
// session of two channels expects 2. Five InitSessions are the first attempt and four retries,
// which agrees with the attempt 4 in the log.
TEST_F(PulseService, FailedSetUpsAreRetriedFiveTimesThenTheModuleIsPoweredDown) {
    Install({"QD1"}, {{2, "QD1", "Temp", 1, "0;1;0;0", "1023"}});
    m_simulator.SetFault(Step::InitStarted, Fault{Fault::Wrong, 0, "InitStarted(9)", -1});
    m_simulator.Start();
    ASSERT_EQ(m_service->Init(), 0);
    // The start is due before the module could be up: the interval is dropped with a not-ready record.
    CSystemTime at = Ahead(LeadMs(2) + 200);
    ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
    ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, at), 0);
    CSensorDataValues values;
    ASSERT_EQ(Collect(0, &values), 0);
    // The record's 18 is the same as for a value out of range; the 84 on the value is what tells
    // that the module was not ready.
    EXPECT_EQ(values.GetStatus(), 18);
    EXPECT_EQ(Value(values, 100)->GetStatusCode(), 84);
    ASSERT_TRUE(kelptest::WaitUntil([] { return !pulsetest::PulseLines("Init retry limit(5) reached, Power down").empty(); },
                                    60000));
    // The count is final only after the power-down line has been logged, so it is checked after
    // that wait.
    EXPECT_EQ(m_simulator.InitSessions(), 5);
    EXPECT_EQ(pulsetest::PulseLines("Response: Resp7140InitStarted(9), expected: 2").size(), 5u);
    EXPECT_FALSE(pulsetest::PulseLines("Retry init attempt 4").empty());
    ASSERT_TRUE(kelptest::WaitUntil([&] { return platform::simboard::GetSerialLines(3) == 0; }));
    CComComponentStatus status;
    ASSERT_EQ(m_service->GetComponentStatus(&status), 0);
    EXPECT_EQ(status.GetValue(), 0);
    // Powered down: a new session may start.
    m_simulator.ClearFault(Step::InitStarted);
    // The old session is cancelled before a new one is requested. With the module down the request
    // succeeds, where in low power it returns -134.
    EXPECT_EQ(m_service->CancelMeasurements(0), 0);
    CSystemTime again = Ahead(LeadMs(2) + 5000);
    EXPECT_EQ(m_service->RequestMeasurements(0, again), 0);
}

// The two wrong KelpStreamMode(3) answers cost a session each, so the third InitSession is the one
// that works. InitDone comes 2000 ms late and is still accepted, as it adds no further session.
// The 20 s beyond the lead have to hold all three set-ups.
TEST_F(PulseService, ALateAndTwoWrongAnswersAreRiddenOut) {
    Install({"QD1"}, {{2, "QD1", "Temp", 1, "0;1;0;0", "1023"}});
    m_simulator.SetFault(Step::InitReady, Fault{Fault::Wrong, 0, "KelpStreamMode(3)", 2});
    m_simulator.SetFault(Step::InitDone, Fault{Fault::Late, 2000, "", -1});
    m_simulator.SetDataLines({"0512", "0500", "0321"});
    m_simulator.Start();
    ASSERT_EQ(m_service->Init(), 0);
    CSystemTime at = Ahead(LeadMs(2) + 20000);
    ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
    ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, at), 0);
    CSensorDataValues values;
    ASSERT_EQ(Collect(0, &values), 0);
    EXPECT_EQ(values.GetStatus(), 0);
    EXPECT_EQ(Value(values, 100)->GetValue()->iVal, 321);
    EXPECT_EQ(m_simulator.InitSessions(), 3);
    EXPECT_EQ(pulsetest::PulseLines("Response: RespKelpStreamMode(3), expected: 1").size(), 2u);
}

TEST_F(PulseService, TestModeMeasuresTwelveChannelsAndNeverMarksTheReference) {
    // A module that scans a channel in 250 ms: twelve channels take 3 s.
    constexpr LONGLONG kChannelMs = 250;
    // This has to be set before the service initialises, because the lead depends on it: 1000 + 12
    // * 250 + 1500 = 5500 ms.
    ASSERT_TRUE(platform::SetDeviceSetting("LM7140ChannelTimeMs", std::to_string(kChannelMs)));
    constexpr LONGLONG kLead = 1000 + 12 * kChannelMs + 1500;
    Install({}, {});
    // The battery comes first, then channels 1 to 12. Channel 1, the reference, reads 700, far
    // from 500, and yet no value is marked in this mode. The lines of channels 2 to 12 equal their
    // channel number, which would expose a shift between lines and parameters.
    m_simulator.SetDataLines({"0512", "0700", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009", "0010",
                              "0011", "0012"});
    m_simulator.Start();
    ASSERT_EQ(m_service->InitTestMode(nullptr), 0);
    EXPECT_EQ(m_service->InitTestMode(nullptr), -9);
    EXPECT_EQ(m_service->Init(), -9);
    CXmlSensorInfo info;
    ASSERT_EQ(m_service->GetSensorInfoObject(0, &info), 0);
    EXPECT_EQ(info.GetID(), "7140-0");
    ASSERT_EQ(info.GetParameters().GetParameterCount(), 13);
    EXPECT_EQ(info.GetParameters().GetParameter(0)->GetDescr(), "Battery(raw)");
    EXPECT_EQ(info.GetParameters().GetParameter(12)->GetDescr(), "Channel 12");
    CSystemTime at = Ahead(kLead + 2500);
    ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
    // The start-measure command is ordered the lead of twelve such channels ahead.
    EXPECT_NE(TimingText().find("ScheduleStartMeasure: " + at.Plus(-kLead).FormatISO8601(TRUE).str()),
              std::string::npos);
    ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, at), 0);
    CSensorDataValues values;
    ASSERT_EQ(Collect(0, &values, 90000), 0);
    EXPECT_EQ(values.GetStatus(), 0);
    ASSERT_EQ(values.GetParameters().GetCount(), 13);
    for (LONG id = 0; id <= 12; ++id) {
        const CParameterValue* p = Value(values, id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_EQ(p->GetStatusCode(), 0) << id;
    }
    EXPECT_EQ(Value(values, 1)->GetValue()->iVal, 700);
    EXPECT_EQ(Value(values, 12)->GetValue()->iVal, 12);
    // The carriage return in the search text keeps a longer number, such as 120, from matching.
    EXPECT_NE(m_simulator.Received().find("InitSession 12\r"), std::string::npos);
}

// Install gets 612 as the expected reference, not 500, so a raw value of 612 on channel 1 shows
// that it is taken from the configuration. The simulator runs but must stay untouched: no power-on
// and nothing received.
TEST_F(PulseService, DemoModeNeverOpensThePortAndReportsTheExpectedReference) {
    Install({"QD1"}, {{1, "QD1", "Ref", 0, "0;1;0;0", "1023"}, {2, "QD1", "Temp", 1, "0;1;0;0", "1023"}}, "612",
            true);
    m_simulator.Start();
    ASSERT_EQ(m_service->Init(), 0);
    for (int cycle = 0; cycle < 2; ++cycle) {
        // One second is less than the lead of a real measurement; it is enough here because no
        // module is scanned.
        CSystemTime at = Ahead(1000);
        if (cycle == 0) {
            ASSERT_EQ(m_service->RequestMeasurements(0, at), 0);
        }
        ASSERT_EQ(m_service->GetMeasuredParametersAsync(0, at), 0);
        CSensorDataValues values;
        ASSERT_EQ(Collect(0, &values, 10000), 0) << cycle;
        ASSERT_NE(Value(values, 100), nullptr);
        EXPECT_EQ(Value(values, 100)->GetValue()->iVal, 612);
        EXPECT_EQ(Value(values, 100)->GetStatusCode(), 0);
        ASSERT_NE(Value(values, 101), nullptr);
        EXPECT_GE(Value(values, 101)->GetValue()->iVal, 0);
        EXPECT_LE(Value(values, 101)->GetValue()->iVal, 1023);
    }
    CComComponentStatus status;
    ASSERT_EQ(m_service->GetComponentStatus(&status), 0);
    EXPECT_EQ(status.GetStatus(), 0);
    EXPECT_EQ(m_simulator.PowerOns(), 0);
    EXPECT_TRUE(m_simulator.Received().empty());
}

}  // namespace service_test
