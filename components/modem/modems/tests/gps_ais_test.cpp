// The GPS and AIS modem on a pseudo-terminal: the port's power follows "Enable Power" at every
// reconfiguration, the GPS side is never power-switched, records go out unchanged and the status
// report has its own lines; a node without "Records Denominator" fails the load and changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "common/DataValues.h"
#include "common/StorageObjects.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/ModemGpsAis.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace gps_ais_test {

using namespace modems_test_support;
namespace sb = platform::simboard;

constexpr unsigned kPort = 5;

class GpsAisTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_peer.ok());
        m_entry = LayoutModem("AISGPS", "3", MODEM_TYPE_GPS_AIS, kPort, 0, 40);
        m_modem.SetClock(m_clock.AsClock());
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, nullptr));
    }
    void TearDown() override { m_modem.StopModule(); }
    void Serve(const char* enablePower) {
        m_config.standIn->nodes["AISGPS-3"] =
            ModemNode(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"},
                                 {1, "Power Settings", "Enable Power", enablePower}});
    }
    bool Powered() { return sb::GetPortPower(ComPortToMspIndex(kPort)).state != static_cast<DWORD>(sb::kPortOff); }

    PseudoTerminalPeer m_peer{kPort};
    FakeClock m_clock;
    ConfigManager m_config;
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CModemGpsAis m_modem;
};

// Every reconfiguration switches the power by "Enable Power", on the operation thread, with its
// modem-log line; the GPS power settings are not read (never a warm-up schedule).
TEST_F(GpsAisTest, PowerAtEveryReconfiguration) {
    CXmlSensorInformation info;
    Serve("true");
    ASSERT_TRUE(m_modem.LoadConfig(&info));
    ASSERT_TRUE(m_modem.StartModule());
    ASSERT_TRUE(WaitUntil([&] { return Powered(); }));
    for (int i = 0; i < 6; ++i) {
        const bool on = i % 2 == 1;
        SCOPED_TRACE(i);
        Serve(on ? "true" : "false");
        ASSERT_TRUE(m_modem.LoadConfig(&info));
        ASSERT_TRUE(WaitUntil([&] { return Powered() == on; }));
    }
    const std::string log = ModemLog("AISGPS-3");
    EXPECT_EQ(CountOf(log, "\tEnable Power\r\n"), 4u) << log;
    EXPECT_EQ(CountOf(log, "\tDisable Power\r\n"), 3u) << log;

    ASSERT_TRUE(m_modem.StartGPSSession(TRUE));
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(30000)));
    CSystemTime t;
    EXPECT_FALSE(m_modem.GetActivateGPSTime(t));
    EXPECT_TRUE(m_modem.GetUpdateGPSTime(t));

    // A record's text goes out unchanged.
    const std::string message = "!AIVDM,1,1,,A,8000000000000000,0*00\r\n";
    ASSERT_TRUE(m_modem.DeliverModemData(message));
    EXPECT_EQ(m_peer.Receive(message.size(), 5000), message);

    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    const char* names[] = {"AiS Session", "GPS Session", "Data Messages Delivered", "Payload Bytes Delivered",
                           "Comport Bytes Transmitted", "Comport Bytes Received", "NMEA Frames  Received",
                           "RMC Messages Received", "Modem Errors"};
    ASSERT_EQ(status.GetStatusItemCount(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(status.GetStatusItem(i)->GetName(), names[i]);
    EXPECT_EQ(status.GetStatusItem(1)->GetValue(), "Active");
    EXPECT_EQ(status.GetStatusItem(4)->GetValue(), std::to_string(message.size()));
}

// A thousand reconfigurations while records are delivered: every message that reaches the unit is
// whole (its frame and checksum intact); under the sanitizers, no race and no leak.
TEST_F(GpsAisTest, ReconfigurationsDuringDeliveries) {
    formats_test_support::FakeStorageClient storage;
    CGroupDataValues record;
    record.SetTimeStamp(CSystemTime::GetCurrentTime());
    auto* system = new CSensorDataValues("SYSDATA-0", 0, 0);
    system->SetParameterDouble(59.9, 7, 0, 0);
    system->SetParameterDouble(-10.7, 8, 0, 0);
    record.SetSystemParameters(system);
    storage.fake->values = &record;
    CModemGpsAis modem;
    auto entry = LayoutModem("AISGPS", "4", MODEM_TYPE_GPS_AIS, 6, 0, 40);
    kelptest::PseudoTerminalPeer line(6);
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(modem.Setup(entry.get(), m_config.pointer, &storage.client));
    m_config.standIn->nodes["AISGPS-4"] = ModemNode(*entry, {{2, "Data Source", "Recorder Group Index", "-1"}});
    CXmlSensorInformation info;
    ASSERT_TRUE(modem.LoadConfig(&info));
    ASSERT_TRUE(modem.StartModule());
    ASSERT_TRUE(modem.StartDataSession());
    std::string received;
    CModemCounters& counters = modem.GetCounters();
    {
        std::jthread reader([&](std::stop_token stop) {
            while (!stop.stop_requested()) received += line.Receive(1, 50);
            received += line.Drain(200);
        });
        std::atomic<int> reconfigured{0};
        std::jthread reconfigure([&] {
            for (; reconfigured.load() < 1000; ++reconfigured) modem.LoadConfig(&info);
        });
        DWORD handled = 0;
        while (reconfigured.load() < 1000) {
            modem.NotifyNewRecord(0);
            const DWORD before = handled;
            const bool delivered = WaitUntil([&] {
                handled = counters.Get(CModemCounters::MESSAGES_DELIVERED) + counters.Get(CModemCounters::MODEM_ERRORS);
                return handled > before;
            });
            if (!delivered) break;
        }
        reconfigure.join();
        modem.NotifyNewRecord(0);
        ASSERT_TRUE(WaitUntil([&] {
            return counters.Get(CModemCounters::MESSAGES_DELIVERED) + counters.Get(CModemCounters::MODEM_ERRORS) >
                   handled;
        }));
    }  // the reader is told to stop, drains what is left and is joined
    modem.StopModule();
    size_t whole = 0;
    for (size_t at = 0; at < received.size();) {
        const size_t end = received.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a message without its end";
        const std::string sentence = received.substr(at, end - at);
        at = end + 2;
        ASSERT_GE(sentence.size(), 10u);
        EXPECT_EQ(sentence[0], '!') << sentence;
        EXPECT_EQ(sentence.substr(sentence.size() - 3), "*" + NmeaChecksum(sentence.substr(1, sentence.size() - 4)))
            << sentence;
        ++whole;
    }
    EXPECT_GT(whole, 0u);
    EXPECT_LE(whole, counters.Get(CModemCounters::MESSAGES_DELIVERED));
}

// The node as served, less the named property (a node of an older configuration).
std::vector<BYTE> WithoutProperty(const std::vector<BYTE>& packed, LONG configCategory, const char* category,
                                  const char* name) {
    return EditNode(packed, [&](CNodeConfigReader& reader) {
        CXmlProperty* property = reader.FindProperty(configCategory, category, name);
        ASSERT_NE(property, nullptr) << name;
        CXmlElement* parent = property->GetParent();
        for (int i = 0; parent != nullptr && i < parent->GetChildCount(); ++i) {
            if (parent->GetChild(i) != property) continue;
            EXPECT_TRUE(parent->RemoveChildren(i, 1));
            delete property;
            break;
        }
        EXPECT_EQ(reader.FindProperty(configCategory, category, name), nullptr);
    });
}

// A node without "Records Denominator" fails the settings read: the load fails with "LoadConfig
// failed", the settings in use stay (the record-frequency limit and the port's power unchanged),
// and a whole node read afterwards loads again.
TEST_F(GpsAisTest, ANodeWithoutRecordsDenominatorFailsTheLoad) {
    CXmlSensorInformation info;
    m_config.standIn->nodes["AISGPS-3"] =
        ModemNode(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"},
                             {1, "Power Settings", "Enable Power", "false"},
                             {2, "Data Output", "Limit Record Frequency", "true"},
                             {2, "Data Output", "Records Denominator", "3"}});
    ASSERT_TRUE(m_modem.LoadConfig(&info));
    ASSERT_TRUE(m_modem.StartModule());
    ASSERT_TRUE(WaitUntil([&] { return !Powered(); }));
    const size_t logBefore = kelptest::LogLines().size();

    const std::vector<BYTE> whole =
        ModemNode(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"},
                             {1, "Power Settings", "Enable Power", "true"},
                             {2, "Data Output", "Limit Record Frequency", "true"},
                             {2, "Data Output", "Records Denominator", "5"}});
    m_config.standIn->nodes["AISGPS-3"] = WithoutProperty(whole, 2, "Data Output", "Records Denominator");
    EXPECT_FALSE(m_modem.LoadConfig(&info));
    std::shared_ptr<CModemSettings> settings = m_modem.GetSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->m_lRecordsDenominator, 3);
    EXPECT_FALSE(dynamic_cast<CGpsAisSettings&>(*settings).m_bPowerEnabled);
    bool logged = false;
    const auto lines = kelptest::LogLines();
    for (size_t i = logBefore; i < lines.size(); ++i)
        if (lines[i].text.find("LoadConfig failed") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
    EXPECT_NE(ModemLog("AISGPS-3").find("LoadConfig failed\r\n"), std::string::npos);

    // The whole node loads: the new denominator and the power it names.
    m_config.standIn->nodes["AISGPS-3"] = whole;
    ASSERT_TRUE(m_modem.LoadConfig(&info));
    EXPECT_EQ(m_modem.GetSettings()->m_lRecordsDenominator, 5);
    EXPECT_TRUE(WaitUntil([&] { return Powered(); }));
}

}  // namespace gps_ais_test
