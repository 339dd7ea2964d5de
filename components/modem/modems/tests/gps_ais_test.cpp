// The GPS and AIS modem on a pseudo-terminal: the port's power follows "Enable Power" at every
// reconfiguration, the GPS side is never power-switched, records go out unchanged and the status
// report has its own lines.
#include <gtest/gtest.h>

#include "common/StorageObjects.h"
#include "components/modem/modems/ModemGpsAis.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"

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

}  // namespace gps_ais_test
