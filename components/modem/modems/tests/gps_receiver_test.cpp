// The GPS receiver modem against a receiver played on a pseudo-terminal: the sentence table (the
// well-formed sentences also read by pynmea2), the power rule and the warm-up arithmetic in the
// board controller's calls on a clock the test moves, the port's wake-up, and the time-sync triple
// read against the simulated external clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "common/StorageObjects.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/ModemGpsReceiver.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace gps_receiver_test {

using namespace modems_test_support;
namespace sb = platform::simboard;

constexpr unsigned kPort = 2;  // the port with the unregulated-power choice
constexpr DWORD kSelectPort = 0x420D9, kPortMode = 0x420D5, kPortOff = 0x420DD, kReadExtRtc = 0x420C1;
constexpr DWORD kWakeRegister = 0x600000;
constexpr BYTE kWakeBit = 0x08;  // COM port 2

std::string Checksum(const std::string& body) { return NmeaChecksum(body); }
std::string Sentence(const std::string& body) { return PeerSentence(body); }
std::string WrongChecksum(const std::string& body) {
    const unsigned sum = std::stoul(Checksum(body), nullptr, 16);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", (sum + 1) & 0xFF);
    return "$" + body + "*" + hex + "\r\n";
}
std::string LowerCaseChecksum(const std::string& body) {
    std::string hex = Checksum(body);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "$" + body + "*" + hex + "\r\n";
}

// Positions of the sentences: 48.1173 N 11.516667 E, 49.274167 N 123.185333 W, 33.5 S 70.25 W.
const std::string kRmcValid = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,011226,003.1,W";
const std::string kRmcVoid = "GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,011226,003.1,W";
const std::string kRmcNoLatitude = "GPRMC,123519,A,,,01131.000,E,022.4,084.4,011226,003.1,W";
const std::string kGgaFix = "GPGGA,123520,4916.450,N,12311.120,W,1,08,0.9,545.4,M,46.9,M,,";
const std::string kGgaNoFix = "GPGGA,123521,3330.000,S,07015.000,W,0,00,99.9,0.0,M,0.0,M,,";
const std::string kGgaEstimated = "GPGGA,123522,3330.000,S,07015.000,W,6,04,2.0,12.0,M,0.0,M,,";
const std::string kGga13Fields = "GPGGA,123523,4916.450,N,12311.120,W,1,08,0.9,545.4,M,46.9,M";
const std::string kGllValid = "GPGLL,3330.000,S,07015.000,W,123524,A,A";
const std::string kZda2026 = "GPZDA,201530.00,04,07,2026,00,00";
const std::string kZda1999 = "GPZDA,201530.00,04,07,1999,00,00";
const std::string kZdaNoDate = "GPZDA,201530.00,00,00,0000,00,00";
// An RMC whose checksum has letters (to be sent in lower case).
std::string RmcWithLetterChecksum() {
    for (int speed = 0; speed < 100; ++speed) {
        const std::string body = "GPRMC,123519,A,4807.038,N,01131.000,E,0" + std::to_string(speed) +
                                  ".4,084.4,011226,003.1,W";
        const std::string hex = Checksum(body);
        if (std::isalpha(static_cast<unsigned char>(hex[0])) || std::isalpha(static_cast<unsigned char>(hex[1])))
            return body;
    }
    return kRmcValid;
}
// A sentence the receiver has no use for: counted as a sentence only, it marks the end of a row.
const std::string kMarker = Sentence("GPGSV,1,1,01,07,79,048,42");

class GpsReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_peer.ok());
        m_entry = LayoutModem("GPS16", "5", MODEM_TYPE_GPS, kPort, 0, 51);
        m_modem.SetClock(m_clock.AsClock());
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, nullptr));
    }
    void TearDown() override { m_modem.StopModule(); }

    void Start(std::initializer_list<NodeValue> values) {
        std::vector<NodeValue> all = {{1, "Debug Settings", "Enable Debug Log", "true"}};
        all.insert(all.end(), values.begin(), values.end());
        m_config.standIn->nodes["GPS16-5"] = ModemNode(*m_entry, all);
        CXmlSensorInformation info;
        ASSERT_TRUE(m_modem.LoadConfig(&info));
        ASSERT_TRUE(m_modem.StartModule());
    }
    // Sends the lines and the marker; waits until the receiver has taken the marker.
    void Feed(const std::string& text, LONG expectedSentences) {
        const LONG before = m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA);
        ASSERT_TRUE(m_peer.Send(text + kMarker));
        ASSERT_TRUE(WaitUntil([&] {
            return m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA) >= before + expectedSentences + 1;
        }));
        EXPECT_EQ(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA), before + expectedSentences + 1);
    }
    std::string Log() { return ModemLog("GPS16-5"); }
    // The board controller's calls on the port's power channel with that code.
    size_t PowerCalls(DWORD code) {
        const BYTE index = static_cast<BYTE>(ComPortToMspIndex(kPort));
        size_t n = 0;
        for (const sb::Call& c : sb::RecordedCalls("MSP1:"))
            n += c.code == code && !c.input.empty() && c.input[0] == index ? 1 : 0;
        return n;
    }
    bool Powered() { return sb::GetPortPower(ComPortToMspIndex(kPort)).state != static_cast<DWORD>(sb::kPortOff); }
    bool WakeupBit() { return (sb::GetAddressByte(kWakeRegister) & kWakeBit) != 0; }
    size_t RtcReads() {
        size_t n = 0;
        for (const sb::Call& c : sb::RecordedCalls("KIP1:")) n += c.code == kReadExtRtc ? 1 : 0;
        return n;
    }
    // Moves the clock and wakes the operation thread.
    void Advance(LONGLONG ms) {
        m_clock.Advance(ms);
        m_modem.SignalScheduleChanged();
    }

    PseudoTerminalPeer m_peer{kPort};
    FakeClock m_clock;
    ConfigManager m_config;
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CModemGpsReceiver m_modem;
};

// Each row starts from a reset working fix; the counters and the fix after the row's lines.
TEST_F(GpsReceiverTest, SentenceTable) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_TRUE(m_modem.StartGPSSession(FALSE));
    const std::string letterBody = RmcWithLetterChecksum();
    struct Row {
        const char* name;
        std::string text;
        LONG sentences, gga, rmc, gll, zda;  // counted
        LONG status;                         // of the working fix afterwards
        double latitude, longitude;
    };
    const Row rows[] = {
        {"valid RMC", Sentence(kRmcValid), 1, 0, 1, 0, 0, 1, 48.1173, 11.516667},
        {"RMC with status V", Sentence(kRmcVoid), 1, 0, 1, 0, 0, 0, 0, 0},
        {"GGA with quality 1", Sentence(kGgaFix), 1, 1, 0, 0, 0, 1, 49.274167, -123.185333},
        {"GGA quality 0 after a valid RMC keeps the fix", Sentence(kRmcValid) + Sentence(kGgaNoFix), 2, 1, 1, 0, 0, 1,
         48.1173, 11.516667},
        {"a later valid GLL replaces it", Sentence(kRmcValid) + Sentence(kGgaNoFix) + Sentence(kGllValid), 3, 1, 1, 1,
         0, 1, -33.5, -70.25},
        {"GGA with quality 0 alone", Sentence(kGgaNoFix), 1, 1, 0, 0, 0, 3, -33.5, -70.25},
        {"GGA with quality 6", Sentence(kGgaEstimated), 1, 1, 0, 0, 0, 3, -33.5, -70.25},
        {"wrong checksum", WrongChecksum(kRmcValid), 0, 0, 0, 0, 0, 0, 0, 0},
        {"lower-case checksum", LowerCaseChecksum(letterBody), 0, 0, 0, 0, 0, 0, 0, 0},
        {"GGA with 13 fields", Sentence(kGga13Fields), 1, 1, 0, 0, 0, 0, 0, 0},
        {"RMC without latitude", Sentence(kRmcNoLatitude), 1, 0, 1, 0, 0, 0, 0, 0},
        {"ZDA with time sync off", Sentence(kZda2026), 1, 0, 0, 0, 1, 0, 0, 0},
        {"not a sentence", "hello\r\n$GPRMC\r\n*00\r\n\x01\x02\xff\r\n", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(m_modem.StartGPSSession(FALSE));  // resets the working fix
        LONG before[CModemGpsReceiver::COUNT_SENTENCES];
        for (int i = 0; i < CModemGpsReceiver::COUNT_SENTENCES; ++i) before[i] = m_modem.GetSentenceCount(i);
        ASSERT_NO_FATAL_FAILURE(Feed(row.text, row.sentences));
        EXPECT_EQ(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_GGA) - before[CModemGpsReceiver::COUNT_GGA], row.gga);
        EXPECT_EQ(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_RMC) - before[CModemGpsReceiver::COUNT_RMC], row.rmc);
        EXPECT_EQ(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_GLL) - before[CModemGpsReceiver::COUNT_GLL], row.gll);
        EXPECT_EQ(m_modem.GetSentenceCount(CModemGpsReceiver::COUNT_ZDA) - before[CModemGpsReceiver::COUNT_ZDA], row.zda);
        CGPSData fix;
        m_modem.GetWorkingGPSData(&fix);
        EXPECT_EQ(fix.GetStatus(), row.status);
        EXPECT_FALSE(fix.GetTimeSync(nullptr, nullptr, nullptr));
        if (row.status != 0) {
            EXPECT_NEAR(fix.GetLatitude(), row.latitude, 1e-6);
            EXPECT_NEAR(fix.GetLongitude(), row.longitude, 1e-6);
            EXPECT_EQ(fix.GetAltitude(), 0.0);
        }
    }

    // An independent reader of the same sentences: every sentence the receiver takes passes
    // pynmea2's checksum and gives the same position; the wrong checksum does not pass.
    const std::string script = R"PY(
import sys, pynmea2
for line in sys.stdin.read().splitlines():
    label, sentence = line.split("\t", 1)
    try:
        msg = pynmea2.parse(sentence, check=True)
    except pynmea2.ChecksumError:
        print("%s_ok=0" % label)
        continue
    print("%s_ok=1" % label)
    if hasattr(msg, "latitude") and getattr(msg, "lat", ""):
        print("%s_lat=%.6f" % (label, msg.latitude))
        print("%s_lon=%.6f" % (label, msg.longitude))
    if hasattr(msg, "datetime") and sentence[3:6] == "ZDA":
        print("%s_time=%s" % (label, msg.datetime.strftime("%Y-%m-%dT%H:%M:%S")))
)PY";
    auto strip = [](std::string s) { return s.substr(0, s.size() - 2); };
    const std::string input = "rmc\t" + strip(Sentence(kRmcValid)) + "\ngga\t" + strip(Sentence(kGgaFix)) +
                              "\ngll\t" + strip(Sentence(kGllValid)) + "\nzda\t" + strip(Sentence(kZda2026)) +
                              "\nbad\t" + strip(WrongChecksum(kRmcValid)) + "\n";
    auto out = formats_test_support::RunPython(script, input);
    EXPECT_EQ(out["rmc_ok"], "1") << out["_output"];
    EXPECT_EQ(out["rmc_lat"], "48.117300");
    EXPECT_EQ(out["rmc_lon"], "11.516667");
    EXPECT_EQ(out["gga_lat"], "49.274167");
    EXPECT_EQ(out["gga_lon"], "-123.185333");
    EXPECT_EQ(out["gll_lat"], "-33.500000");
    EXPECT_EQ(out["gll_lon"], "-70.250000");
    EXPECT_EQ(out["zda_time"], "2026-07-04T20:15:30");
    EXPECT_EQ(out["bad_ok"], "0");

    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    const char* names[] = {"GPS Session", "Comport Bytes Received", "NMEA Frames  Received", "GGA Messages Received",
                           "GLL Messages Received", "RMC Messages Received", "ZDA Messages Received", "Modem Errors"};
    ASSERT_EQ(status.GetStatusItemCount(), 8);  // no "Power" line without power control
    for (int i = 0; i < 8; ++i) EXPECT_EQ(status.GetStatusItem(i)->GetName(), names[i]);
    EXPECT_EQ(status.GetStatusItem(0)->GetValue(), "Active");
    EXPECT_EQ(status.GetStatusItem(3)->GetValue(), "6");  // GGA sentences of the table
}

// Warm-up 10 s: a position wanted 30 s ahead powers the port 18 s from now, reads it 28 s from
// now and powers it off after the read; wanted 5 s ahead, the warm-up is too short and the power
// stays on after the read.
TEST_F(GpsReceiverTest, PowerRuleAndWarmUp) {
    ASSERT_NO_FATAL_FAILURE(Start({{1, "Power Settings", "Enable Power Control", "true"},
                                   {1, "Power Settings", "Continuous Power", "false"},
                                   {1, "Power Settings", "Warm up Time", "10"},
                                   {1, "Power Settings", "Use Unregulated Power", "true"},
                                   {2, "GPS and Time Sync Settings", "Enable Wakeup for GPS and Time Sync", "true"}}));
    // The port's power configuration, written by the operation thread after the reconfiguration
    // (which then waits again: its calls are over before the recorded ones are cleared).
    ASSERT_TRUE(WaitUntil(
        [&] { return sb::GetPortPower(ComPortToMspIndex(kPort)).directVoltage == 1 && m_modem.IsIdle(); }));
    ASSERT_TRUE(m_modem.StartGPSSession(FALSE));
    EXPECT_FALSE(Powered());
    sb::ClearRecordedCalls("MSP1:");

    const CSystemTime start = m_clock.Now();
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(start.Plus(30000)));
    EXPECT_FALSE(m_modem.IsWarmUpTooShort());
    CSystemTime activation, read;
    ASSERT_TRUE(m_modem.GetActivateGPSTime(activation));
    ASSERT_TRUE(m_modem.GetUpdateGPSTime(read));
    EXPECT_EQ(activation.DiffMs(start), 18000);
    EXPECT_EQ(read.DiffMs(start), 28000);
    EXPECT_TRUE(WakeupBit());
    EXPECT_TRUE(m_modem.EnableWakeup(TRUE));  // already on: nothing, no second log line
    EXPECT_EQ(CountOf(Log(), "Wakeup Enabled"), 1u);

    Advance(17000);
    m_modem.SignalScheduleChanged();
    EXPECT_EQ(PowerCalls(kPortMode), 0u);
    Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return Powered() && m_modem.IsPortPowered(); }));
    EXPECT_EQ(PowerCalls(kSelectPort), 1u);
    EXPECT_EQ(PowerCalls(kPortMode), 1u);
    // A fix comes in while powered; with time sync off a valid position releases the wake-up.
    ASSERT_NO_FATAL_FAILURE(Feed(Sentence(kRmcValid), 1));
    EXPECT_FALSE(WakeupBit());
    Advance(10000);
    ASSERT_TRUE(WaitUntil([&] { return !Powered(); }));
    EXPECT_EQ(PowerCalls(kPortOff), 1u);
    ASSERT_TRUE(WaitUntil([&] {
        CGPSData data;
        m_modem.GetGPSData(&data);
        return data.GetStatus() == CGPSData::STATUS_VALID;
    }));
    CGPSData handed;
    m_modem.GetGPSData(&handed);
    EXPECT_NEAR(handed.GetLatitude(), 48.1173, 1e-6);
    CGPSData working;
    m_modem.GetWorkingGPSData(&working);
    EXPECT_EQ(working.GetStatus(), 0);

    // Too short: the activation is already due.
    sb::ClearRecordedCalls("MSP1:");
    const CSystemTime now = m_clock.Now();
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(now.Plus(5000)));
    EXPECT_TRUE(m_modem.IsWarmUpTooShort());
    ASSERT_TRUE(WaitUntil([&] { return Powered(); }));
    Advance(3000);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "Warmup time too short, keeing power on") == 1; }));
    EXPECT_TRUE(Powered());
    EXPECT_EQ(PowerCalls(kPortOff), 0u);
    // The end of the session switches it off and the wake-up with it.
    ASSERT_TRUE(m_modem.EndGPSSession());
    EXPECT_FALSE(Powered());
    EXPECT_FALSE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(30000)));

    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    ASSERT_EQ(status.GetStatusItemCount(), 9);
    EXPECT_EQ(status.GetStatusItem(7)->GetName(), "Power");
    EXPECT_EQ(status.GetStatusItem(7)->GetValue(), "Off");
}

// Continuous power: on for the whole session, untouched around the reads. Without power control
// the port's power is never switched.
TEST_F(GpsReceiverTest, ContinuousPowerAndNoPowerControl) {
    struct Row {
        const char* control;
        const char* continuous;
        bool poweredInSession;
        size_t offCallsAtEnd;
    };
    const Row rows[] = {{"true", "true", true, 1}, {"false", "false", false, 0}, {"false", "true", false, 0}};
    size_t requests = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.control) + "/" + row.continuous);
        ASSERT_NO_FATAL_FAILURE(Start({{1, "Power Settings", "Enable Power Control", row.control},
                                       {1, "Power Settings", "Continuous Power", row.continuous},
                                       {1, "Power Settings", "Warm up Time", "10"}}));
        // The operation thread has written the port's power configuration of the reconfiguration:
        // its request was taken (its line comes first) and the thread waits again.
        ++requests;
        ASSERT_TRUE(
            WaitUntil([&] { return CountOf(Log(), "Handle Modem Request()") == requests && m_modem.IsIdle(); }));
        sb::ClearRecordedCalls("MSP1:");
        ASSERT_TRUE(m_modem.StartGPSSession(TRUE));
        EXPECT_EQ(Powered(), row.poweredInSession);
        const size_t callsAfterStart = PowerCalls(kPortMode) + PowerCalls(kPortOff);
        ASSERT_TRUE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(30000)));
        CSystemTime t;
        EXPECT_FALSE(m_modem.GetActivateGPSTime(t));
        Advance(30000);
        ASSERT_TRUE(WaitUntil([&] { return !m_modem.GetUpdateGPSTime(t); }));
        EXPECT_EQ(PowerCalls(kPortMode) + PowerCalls(kPortOff), callsAfterStart);
        ASSERT_TRUE(m_modem.EndGPSSession());
        EXPECT_EQ(PowerCalls(kPortOff), row.offCallsAtEnd);
        EXPECT_FALSE(Powered());
        m_modem.StopModule();
    }
}

// With time sync on, a fix is complete with a valid position and the triple of a ZDA dated 2012
// or later: the three clocks at its arrival. The external clock is read for ZDA sentences only.
TEST_F(GpsReceiverTest, TimeSyncTriple) {
    ASSERT_NO_FATAL_FAILURE(Start({{2, "GPS and Time Sync Settings", "Enable Wakeup for GPS and Time Sync", "true"}}));
    sb::SetExtRtcOffsetMs(5000);
    ASSERT_TRUE(m_modem.StartGPSSession(TRUE));
    ASSERT_TRUE(m_modem.ScheduleGPSUpdate(m_clock.Now().Plus(30000)));
    EXPECT_TRUE(WakeupBit());
    const size_t readsBefore = RtcReads();
    ASSERT_NO_FATAL_FAILURE(Feed(Sentence(kRmcValid) + Sentence(kGgaFix) + Sentence(kGllValid), 3));
    EXPECT_EQ(RtcReads(), readsBefore);
    EXPECT_TRUE(WakeupBit());  // a position alone does not complete the fix
    EXPECT_FALSE(m_modem.IsGpsFixComplete());

    struct Row {
        const char* name;
        std::string text;
        bool failRead;
        bool triple;
    };
    const Row rows[] = {
        {"dated 1999", Sentence(kZda1999), false, false},
        {"without a date", Sentence(kZdaNoDate), false, false},
        {"external clock unreadable", Sentence(kZda2026), true, false},
        {"dated 2026", Sentence(kZda2026), false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.failRead) sb::FailCall("KIP1:", kReadExtRtc, ERROR_GEN_FAILURE, 1);
        const CSystemTime sent = CSystemTime::GetCurrentTime();
        ASSERT_NO_FATAL_FAILURE(Feed(row.text, 1));
        sb::ClearFaults("KIP1:");
        CGPSData fix;
        m_modem.GetWorkingGPSData(&fix);
        CSystemTime system, rtc, gps;
        ASSERT_EQ(fix.GetTimeSync(&system, &rtc, &gps) != FALSE, row.triple);
        EXPECT_EQ(WakeupBit(), !row.triple);
        if (!row.triple) continue;
        EXPECT_EQ(gps.FormatISO8601(TRUE), "2026-07-04T20:15:30.000Z");
        EXPECT_GE(system.DiffMs(sent), 0);
        EXPECT_NEAR(static_cast<double>(rtc.DiffMs(system)), 5000.0, 1000.0);
        EXPECT_TRUE(m_modem.IsGpsFixComplete());
    }
    EXPECT_EQ(CountOf(Log(), "Get EXT RTC Failed"), 1u);
    // At the read the whole fix, the triple with it, becomes the modem's GPS data.
    Advance(30000);
    ASSERT_TRUE(WaitUntil([&] {
        CGPSData data;
        m_modem.GetGPSData(&data);
        return data.GetTimeSync(nullptr, nullptr, nullptr) != FALSE;
    }));
}

}  // namespace gps_receiver_test
