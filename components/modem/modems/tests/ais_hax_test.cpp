// The AIS modem with broadcast acknowledgement against a unit played on a pseudo-terminal: one
// message in flight until its acknowledgement or the time-out (on a clock the test moves), the
// position query on the unit's texts at most once a second, and the reported position in the next
// message, read back from the message's bits.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/DataValues.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/ModemAisHax.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"

namespace ais_hax_test {

using namespace modems_test_support;
namespace sb = platform::simboard;

constexpr unsigned kPort = 7;

std::string Sentence(const std::string& body) { return PeerSentence(body); }

// The unit's position report: 2026-05-28 20:26:40 UTC, 70.25 W (two's complement in 28 bits of
// 1/10000 minute) and 48.1 N.
const std::string kHaxReport = Sentence("PTHAX,1780000000,7,226285456,28860000");
const std::string kText = Sentence("AITXT,01,01,21,External DGNSS in use");

class AisHaxTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_unit.ok());
        m_entry = LayoutModem("AISHAX", "9", MODEM_TYPE_AIS_HAX, kPort, 0, 41);
        m_modem.SetClock(m_clock.AsClock());
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, &m_storage.client));
        m_config.standIn->nodes["AISHAX-9"] = ModemNode(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"}});
        CXmlSensorInformation info;
        ASSERT_TRUE(m_modem.LoadConfig(&info));
        ASSERT_TRUE(m_modem.StartModule());
        ASSERT_TRUE(m_modem.StartDataSession());
        ASSERT_TRUE(WaitUntil([&] { return m_modem.IsPortOpen() == TRUE; }));
    }
    void TearDown() override { m_modem.StopModule(); }

    std::string Log() { return ModemLog("AISHAX-9"); }
    // Sends the unit's text and waits until the modem has taken `marker` into its log once more.
    void SendAndSee(const std::string& text, const std::string& marker) {
        const size_t before = CountOf(Log(), marker);
        ASSERT_TRUE(m_unit.Send(text));
        ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), marker) > before; })) << marker;
    }
    DWORD Counter(int counter) { return m_modem.GetCounters().Get(counter); }

    // The unit answers the position query with its report while `answer` is set.
    std::atomic<bool> m_answer{true};
    ScriptedDevice m_unit{kPort, [this](const std::string& line) {
                              return line == "$PTHAX" && m_answer.load() ? kHaxReport : std::string();
                          }};
    FakeClock m_clock;
    ConfigManager m_config;
    formats_test_support::FakeStorageClient m_storage;
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CModemAisHax m_modem;
};

TEST_F(AisHaxTest, OneMessageInFlightUntilAcknowledgedOrTimedOut) {
    ASSERT_TRUE(m_modem.DeliverModemData("!AIBBM,1\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return m_unit.Count("!AIBBM,1") == 1; }));
    EXPECT_TRUE(m_modem.IsMessageOutstanding());
    EXPECT_FALSE(m_modem.IsIdle());
    CSystemTime timeout;
    ASSERT_TRUE(m_modem.GetManageModemTime(timeout));
    EXPECT_EQ(timeout.DiffMs(m_clock.Now()), 20000);
    EXPECT_FALSE(m_modem.DeliverModemData("!AIBBM,2\r\n"));

    // Acknowledgements of another message, with five fields or garbage change nothing; the unit's
    // texts ask nothing while a message is in flight.
    SendAndSee(Sentence("AIABK,123456789,A,6,3") + Sentence("AIABK,123456789,A,8,0,3"), "ABK Message is not valid");
    SendAndSee("$AIABK,123456789,A,8,3*00\r\n" + kText, "OnNewTXTMessage()");
    EXPECT_TRUE(m_modem.IsMessageOutstanding());
    EXPECT_EQ(m_unit.Count("$PTHAX"), 0u);

    // Acknowledged: the time-out is disarmed and the next message goes at once.
    ASSERT_TRUE(m_unit.Send(Sentence("AIABK,123456789,A,8,3")));
    ASSERT_TRUE(WaitUntil([&] { return Counter(CModemCounters::MESSAGES_TRANSMITTED) == 1; }));
    EXPECT_FALSE(m_modem.IsMessageOutstanding());
    EXPECT_FALSE(m_modem.GetManageModemTime(timeout));
    ASSERT_TRUE(m_modem.DeliverModemData("!AIBBM,3\r\n"));

    // No acknowledgement within 20 s: a failed transmission, and the next message is taken.
    m_clock.Advance(19000);
    m_modem.SignalScheduleChanged();
    EXPECT_TRUE(m_modem.IsMessageOutstanding());
    m_clock.Advance(1000);
    m_modem.SignalScheduleChanged();
    // The time-out takes the message off before it counts it: the count is what ends the handling.
    ASSERT_TRUE(WaitUntil([&] { return Counter(CModemCounters::FAILED_TRANSMISSIONS) == 1; }));
    EXPECT_FALSE(m_modem.IsMessageOutstanding());
    // Its late acknowledgement is not counted again. Its log line comes first in its handling: the
    // sentence after it, which the modem only logs, tells that the handling is over (else the next
    // message could be in flight before it and be taken for the one acknowledged).
    const size_t acknowledgements = CountOf(Log(), "OnNewABKMessage()");
    SendAndSee(Sentence("AIABK,123456789,A,8,3") + Sentence("AIABK,123456789,A,8,0,3"), "ABK Message is not valid");
    EXPECT_EQ(CountOf(Log(), "OnNewABKMessage()"), acknowledgements + 1);
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_TRANSMITTED), 1u);

    // A negative acknowledgement is a failed transmission.
    ASSERT_TRUE(m_modem.DeliverModemData("!AIBBM,4\r\n"));
    ASSERT_TRUE(m_unit.Send(Sentence("AIABK,123456789,A,8,1")));
    ASSERT_TRUE(WaitUntil([&] { return Counter(CModemCounters::FAILED_TRANSMISSIONS) == 2; }));
    EXPECT_EQ(Counter(CModemCounters::MESSAGES_TRANSMITTED), 1u);
    EXPECT_TRUE(WaitUntil([&] { return m_modem.IsIdle() == TRUE; }));

    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    const char* names[] = {"AiS Session",           "Messages Delivered",        "Messages Transmitted",
                           "Failed Transmissions",  "Payload Bytes Delivered",   "Comport Bytes Transmitted",
                           "Comport Bytes Received", "Modem Errors"};
    ASSERT_EQ(status.GetStatusItemCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(status.GetStatusItem(i)->GetName(), names[i]);
    EXPECT_EQ(status.GetStatusItem(3)->GetValue(), "2");
}

// The unit's texts ask for its position at most once a second; the report becomes the position of
// the next message at once and the modem's GPS data at the next read.
TEST_F(AisHaxTest, PositionQueryAndReport) {
    m_answer.store(false);
    SendAndSee(kText, "OnNewTXTMessage()");
    SendAndSee(kText + kText, "OnNewTXTMessage()");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "OnNewTXTMessage()") == 3; }));
    // The unit reads the query on its own thread, which may lag behind the modem's log.
    ASSERT_TRUE(WaitUntil([&] { return m_unit.Count("$PTHAX") >= 1; }));
    EXPECT_EQ(m_unit.Count("$PTHAX"), 1u);
    m_clock.Advance(1000);
    m_answer.store(true);
    SendAndSee(kText, "OnNewHAXMessage(28.05.2026 20:26:40, 7, -70.250000, 48.100000)");
    EXPECT_EQ(m_unit.Count("$PTHAX"), 2u);
    // A report that does not parse is dropped.
    SendAndSee(Sentence("PTHAX,1780000000,7,226285456") + kText, "OnNewTXTMessage()");

    CGPSData position;
    m_modem.GetHaxPosition(&position);
    EXPECT_EQ(position.GetStatus(), CGPSData::STATUS_VALID);
    EXPECT_NEAR(position.GetLongitude(), -70.25, 1e-9);
    EXPECT_NEAR(position.GetLatitude(), 48.1, 1e-9);

    // The next message: its position fields, read from its bits (longitude 25 and latitude 24 bits
    // in 1/1000 minute after the 16 bits of DAC and FI).
    CGroupDataValues record;
    record.SetTimeStamp(CSystemTime::GetCurrentTime());
    record.SetRecordNumber(1);
    m_storage.fake->values = &record;
    CString message;
    ASSERT_TRUE(m_modem.GetLastDataRecord(0, message));
    const std::string script = R"PY(
import sys
for s in sys.stdin.read().split("\r\n"):
    if not s:
        continue
    body = s[1:-3]
    cs = 0
    for c in body: cs ^= ord(c)
    assert "%02X" % cs == s[-2:], "checksum"
    f = body.split(",")
    bits = ""
    for ch in f[6]:
        v = ord(ch) - 48
        if v > 40: v -= 8
        bits += format(v, "06b")
    def signed(b):
        v = int(b, 2)
        return v - (1 << len(b)) if b[0] == "1" else v
    print("dac=%d" % int(bits[0:10], 2))
    print("lon=%d" % signed(bits[16:41]))
    print("lat=%d" % signed(bits[41:65]))
)PY";
    auto out = formats_test_support::RunPython(script, message.str());
    EXPECT_EQ(out["dac"], "9") << message.str() << out["_output"];
    EXPECT_EQ(out["lon"], "-4215000");
    EXPECT_EQ(out["lat"], "2886000");

    ASSERT_TRUE(m_modem.ScheduleUpdateGPS(m_clock.Now(), TRUE));
    ASSERT_TRUE(WaitUntil([&] {
        CGPSData data;
        m_modem.GetGPSData(&data);
        return data.GetStatus() == CGPSData::STATUS_VALID;
    }));
    CGPSData data;
    m_modem.GetGPSData(&data);
    EXPECT_NEAR(data.GetLongitude(), -70.25, 1e-9);
    EXPECT_EQ(data.GetSecondTime().FormatISO8601(FALSE), "2026-05-28T20:26:40Z");
}

}  // namespace ais_hax_test
