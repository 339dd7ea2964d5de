// The AIS transponder modem against a transponder played on a pseudo-terminal: messages held for
// the next valid fix (on a clock the test moves), written at once or dropped by "Transmit
// Schedule", and the transponder's reports in the modem log.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/StorageObjects.h"
#include "components/modem/modems/ModemAisTransponder.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"

namespace ais_transponder_test {

using namespace modems_test_support;
namespace sb = platform::simboard;

constexpr unsigned kPort = 8;
constexpr DWORD kWakeRegister = 0x900000;
constexpr BYTE kWakeBit = 0x20;  // COM port 8

std::string Sentence(char start, const std::string& body) { return PeerSentence(body, start); }

const std::string kRmc = Sentence('$', "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,011226,003.1,W");

class AisTransponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_peer.ok());
        m_entry = LayoutModem("AIST", "4", MODEM_TYPE_AIS_TRANSPONDER, kPort, 0, 41);
        m_modem.SetClock(m_clock.AsClock());
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, nullptr));
    }
    void TearDown() override { m_modem.StopModule(); }
    void Start(const char* schedule) {
        m_config.standIn->nodes["AIST-4"] =
            ModemNode(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"},
                                 {1, "AIS Transmission", "Transmit Schedule", schedule}});
        CXmlSensorInformation info;
        ASSERT_TRUE(m_modem.LoadConfig(&info));
        ASSERT_TRUE(m_modem.StartModule());
        ASSERT_TRUE(m_modem.StartGPSSession(FALSE));
        ASSERT_TRUE(WaitUntil([&] { return m_modem.IsPortOpen() == TRUE; }));
    }
    std::string Log() { return ModemLog("AIST-4"); }
    // Sends the text and waits until the receiver has counted `sentences` more NMEA frames.
    void Feed(const std::string& text, LONG sentences) {
        const LONG before = m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA);
        ASSERT_TRUE(m_peer.Send(text));
        ASSERT_TRUE(WaitUntil([&] {
            return m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA) >= before + sentences;
        }));
        EXPECT_EQ(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA), before + sentences);
    }
    bool WakeupBit() { return (sb::GetAddressByte(kWakeRegister) & kWakeBit) != 0; }

    PseudoTerminalPeer m_peer{kPort};
    FakeClock m_clock;
    ConfigManager m_config;
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CModemAisTransponder m_modem;
};

// Schedule 1: two messages before a fix, only the second is written, 5 s after the next valid fix;
// a fix while the transmission is armed arms nothing new; the wake-up is held until it is written.
TEST_F(AisTransponderTest, HeldMessageGoesAfterTheNextValidFix) {
    ASSERT_NO_FATAL_FAILURE(Start("1"));
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(60000)));
    EXPECT_TRUE(WakeupBit());
    ASSERT_TRUE(m_modem.DeliverModemData("!AIBBM,first\r\n"));
    ASSERT_TRUE(m_modem.DeliverModemData("!AIBBM,second\r\n"));
    EXPECT_EQ(CountOf(Log(), "Previous message was not transmitted"), 1u);
    EXPECT_EQ(m_peer.Drain(0), "");

    const CSystemTime fixTime = m_clock.Now();
    ASSERT_NO_FATAL_FAILURE(Feed(kRmc, 1));
    CSystemTime armed;
    ASSERT_TRUE(WaitUntil([&] { return m_modem.GetManageModemTime(armed) == TRUE; }));
    EXPECT_EQ(armed.DiffMs(fixTime), 5000);
    EXPECT_TRUE(WakeupBit());  // a message is still held
    m_clock.Advance(1000);
    ASSERT_NO_FATAL_FAILURE(Feed(kRmc, 1));
    ASSERT_TRUE(m_modem.GetManageModemTime(armed));
    EXPECT_EQ(armed.DiffMs(fixTime), 5000);
    EXPECT_EQ(CountOf(Log(), "Transponder is ready, schedule transmission"), 1u);

    m_clock.Advance(4000);
    m_modem.SignalScheduleChanged();
    EXPECT_EQ(m_peer.Receive(std::string("!AIBBM,second\r\n").size(), 15000), "!AIBBM,second\r\n");
    ASSERT_TRUE(WaitUntil([&] { return !WakeupBit(); }));
    EXPECT_EQ(m_modem.GetPendingLength(), 0);
    EXPECT_EQ(m_peer.Drain(100), "");
}

// Schedule 0 writes at once, any other value drops; "Transmit Schedule" is 1 until a node says
// otherwise.
TEST_F(AisTransponderTest, ScheduleZeroAndOther) {
    EXPECT_EQ(CAisTransponderSettings().m_lTransmitSchedule, 1);
    ASSERT_NO_FATAL_FAILURE(Start("0"));
    ASSERT_TRUE(m_modem.DeliverModemData("!AIBBM,now\r\n"));
    EXPECT_EQ(m_peer.Receive(std::string("!AIBBM,now\r\n").size(), 15000), "!AIBBM,now\r\n");
    m_config.standIn->nodes["AIST-4"] = ModemNode(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"},
                                                             {1, "AIS Transmission", "Transmit Schedule", "2"}});
    CXmlSensorInformation info;
    ASSERT_TRUE(m_modem.LoadConfig(&info));
    // The port is reopened after the reconfiguration.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "\tOpen(") == 2 && m_modem.IsPortOpen(); }));
    ASSERT_TRUE(m_modem.DeliverModemData("!AIBBM,dropped\r\n"));
    ASSERT_NO_FATAL_FAILURE(Feed(kRmc, 1));
    CSystemTime armed;
    EXPECT_FALSE(m_modem.GetManageModemTime(armed));
    EXPECT_EQ(m_modem.GetPendingLength(), 0);
    EXPECT_EQ(m_peer.Drain(200), "");
}

// The transponder's reports: each logged and counted as an NMEA frame; a VDO that does not parse
// is logged with the parser's text and goes on to the GPS side.
TEST_F(AisTransponderTest, ReportsOfTheTransponder) {
    ASSERT_NO_FATAL_FAILURE(Start("1"));
    struct Row {
        std::string line;
        LONG counted;
        const char* logged;  // "" none
    };
    const std::string abk = Sentence('$', "AIABK,123456789,A,8,0,3");
    const std::string alr = Sentence('$', "AIALR,123519,002,A,V,AIS: Antenna VSWR exceeds limit");
    const std::string txt = Sentence('$', "AITXT,01,01,21,External DGNSS in use");
    const Row rows[] = {
        {Sentence('!', "AIVDO,1,1,,A,8000000000000000,0"), 1, "Message 8 Transmitted: 1, 1, -1, A\r\n"},
        {Sentence('!', "AIVDO,1,1,3,B,E000000000000000,4"), 1, "Message 21 Transmitted: B\r\n"},
        {Sentence('!', "AIVDO,1,1,,,E000000000000000,4"), 0, ""},
        {Sentence('!', "AIVDO,1,1,,A,1000000000000000,0"), 0, ""},
        {Sentence('!', "AIVDO,1,1,,A"), 1, "Failed to parse VDO: Invalid no of arguments: 4\r\n"},
        {abk, 1, "Message 8 Accepted: "},
        {alr, 1, "Warning: "},
        {txt, 1, "Info: "},
        {Sentence('!', "AIVDO,1,1,,A,8000000000000000,0").substr(0, 20) + "\r\n", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string before = Log();
        // The RMC after the row marks its end: it counts one frame of its own.
        ASSERT_NO_FATAL_FAILURE(Feed(row.line + kRmc, row.counted + 1));
        EXPECT_EQ(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_RMC) > 0, true);
        const std::string added = Log().substr(before.size());
        if (*row.logged != '\0') {
            EXPECT_NE(added.find(row.logged), std::string::npos) << added;
        }
    }
    const std::string log = Log();
    EXPECT_NE(log.find("Message 8 Accepted: " + abk.substr(0, abk.size() - 2) + "\r\n"), std::string::npos);
    EXPECT_NE(log.find("Warning: " + alr.substr(0, alr.size() - 2) + "\r\n"), std::string::npos);
    EXPECT_EQ(CountOf(log, "Transmitted:"), 2u);

    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    ASSERT_EQ(status.GetStatusItemCount(), 9);
    EXPECT_EQ(status.GetStatusItem(0)->GetName(), "AiS Session");
    EXPECT_EQ(status.GetStatusItem(6)->GetName(), "NMEA Frames  Received");
    EXPECT_EQ(status.GetStatusItem(6)->GetValue(), std::to_string(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA)));
}

}  // namespace ais_transponder_test
