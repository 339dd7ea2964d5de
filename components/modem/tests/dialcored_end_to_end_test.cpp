// The modem manager's host program dialcored, end to end on the real parts around it (rigmapd,
// setupkeeperd with the modem nodes, probehubd with a polled sensor, cyclerund, recvaultd,
// clockkeeperd), its devices played on pseudo-terminals from their dialogues:
// - the AIS modem with broadcast acknowledgement (type 31) and the AIS transponder (type 33): the
//   records reach the unit as binary broadcast messages, decoded by the Python ais module and by
//   gpsdecode against the record recvaultd holds (the unit's own position, through the GPS source,
//   in the record and in the message);
// - an H-2221 transmitter that has gone silent: dialcored is gone within 2 s of its last client;
// - the plain serial output in real-time XML: each value of the record recvaultd holds, read back
//   from the frame by Python.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "components/modem/tests/ModemManagerFixture.h"

namespace dialcored_end_to_end_test {

using namespace modem_manager_fixture;
using kelptest::WaitUntil;
using modems_test_support::PeerSentence;
using modems_test_support::ScriptedDevice;

constexpr unsigned kUnitPort = 8;

// The item of a modem's status as dialcored reports it ("" when there is none).
std::string StatusItem(CModemManagerClient& client, const char* name) {
    CModemStatuses statuses;
    if (client.GetModemStatuses(&statuses) != 0) return "";
    for (int i = 0; i < statuses.GetCount(); ++i) {
        const CModemStatus* status = statuses.GetAt(i);
        for (int k = 0; status != nullptr && k < status->GetStatusItemCount(); ++k)
            if (status->GetStatusItem(k)->GetName() == name) return status->GetStatusItem(k)->GetValue().GetString();
    }
    return "";
}

// Starts dialcored through its client (registered first).
std::unique_ptr<CModemManagerClient> StartDialcored() {
    EXPECT_EQ(platform::RegisterComponentLibrary("\\Windows\\dialcore.dll"), S_OK);
    EXPECT_EQ(kelptest::RunProgram("\\Windows\\dialcored.exe", {"/RegServer"}), 0);
    auto client = std::make_unique<CModemManagerClient>("dialcored_end_to_end_test");
    EXPECT_TRUE(client->Create(TRUE, nullptr));
    EXPECT_EQ(client->Init(), 0);
    return client;
}

// ---------------------------------------------------------------------------------------------
// AIS units, their messages read back by the manager tests' broadcast decoder.

// A binary broadcast message sentence ("!xxBBM,...") from the logger.
bool IsBroadcast(const std::string& line) { return line.size() > 7 && line[0] == '!' && line.compare(3, 4, "BBM,") == 0; }

// "<lon> <lat> <day> <hour> <minute>" of a stored record: its system parameters' position and its
// time, as a message made of it carries them ("" without a position).
std::string RecordFields(CGroupDataValues& stored) {
    if (stored.GetSystemParameters() == nullptr) return "";
    CParameterValue* latitude = stored.GetSystemParameters()->GetParameters().Lookup(7);
    CParameterValue* longitude = stored.GetSystemParameters()->GetParameters().Lookup(8);
    if (latitude == nullptr || longitude == nullptr || latitude->GetStatusCode() != 0 ||
        longitude->GetStatusCode() != 0)
        return "";
    const SYSTEMTIME t = stored.GetTimeStamp().GetSystemTime();
    char text[96];
    std::snprintf(text, sizeof text, "%.4f %.4f %d %d %d", longitude->GetValue()->dblVal, latitude->GetValue()->dblVal,
                  t.wDay, t.wHour, t.wMinute);
    return text;
}

class DialcoredAisTest : public ModemManagerTest {
protected:
    virtual LONG UnitType() const = 0;
    virtual const char* UnitNode() const = 0;
    virtual std::string Answer(const std::string& line) = 0;

    void AddModems(CXmlLayoutModems& modems) override {
        const std::string node = UnitNode();
        const std::string number = node.substr(0, node.find('-')), serial = node.substr(node.find('-') + 1);
        modems.Add(Modem("AIS Unit", number.c_str(), serial.c_str(), UnitType(), kUnitPort, 0, 40));
    }
    int ModemEntryCount() const override { return 1; }

    // The chain records the polled sensor every 2 s in group 0, the system-parameter group; the unit
    // is the GPS source, bound to group 0, with its modem log on.
    void StartChainAndDialcored() {
        ChangeNode(UnitNode(), [](CXmlNodeConfig& node) {
            Set(node, 2, "Data Source", "Recorder Group Index", "0");
            Set(node, 1, "Debug Settings", "Enable Debug Log", "true");
        });
        ChangeNode("KLP4100-1001", [](CXmlNodeConfig& node) { Set(node, 1, "GPS Settings", "GPS Source", "0"); });
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(RecordThePolledSensor());
        m_client = StartDialcored();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
    }

    // Waits until a message at the unit decodes to the position and time of the record recvaultd
    // holds at that moment; every message decoded agrees in both decoders.
    void ExpectAMessageOfTheStoredRecord(const std::function<void()>& meanwhile) {
        std::map<std::string, std::string> out;
        std::string record;
        size_t decodedLines = 0;
        ASSERT_TRUE(WaitUntil([&] {
            meanwhile();
            const std::vector<std::string> lines = m_unit.Commands();
            if (lines.size() == decodedLines) return false;
            decodedLines = lines.size();
            CGroupDataValues stored;
            if (m_storage->GetLastRecordValues(0, &stored) != 0) return false;
            record = RecordFields(stored);
            if (record.empty()) return false;
            std::string text;
            for (const std::string& line : lines) text += line + "\r\n";
            out = formats_test_support::RunPython(kBroadcastDecoder, text);
            return out["_output"].find("m=" + record + "\n") != std::string::npos;
        }, 90000)) << "record " << record << "\n" << out["_output"];
        EXPECT_EQ(out["bad"], "0") << out["_output"];
    }

    void TearDown() override {
        if (m_recorder) m_recorder->StopGroup(0);
        m_client.reset();
        ModemManagerTest::TearDown();
    }

    std::unique_ptr<CModemManagerClient> m_client;
    ScriptedDevice m_unit{kUnitPort, [this](const std::string& line) { return Answer(line); }};
};

// Type 31: the unit acknowledges each broadcast at once (ABK, message 8, type 3) and answers the
// position query with its report: 70.25 W (two's complement in 28 bits of 1/10000 minute), 48.1 N.
class DialcoredAisHaxTest : public DialcoredAisTest {
protected:
    LONG UnitType() const override { return MODEM_TYPE_AIS_HAX; }
    const char* UnitNode() const override { return "AISHAX-5"; }
    std::string Answer(const std::string& line) override {
        if (line == "$PTHAX") return PeerSentence("PTHAX,1780000000,7,226285456,28860000");
        if (IsBroadcast(line)) return PeerSentence("AIABK,123456789,A,8,3");
        return "";
    }
};

TEST_F(DialcoredAisHaxTest, RecordsReachTheUnitWithItsReportedPosition) {
    ASSERT_TRUE(m_unit.ok());
    ASSERT_NO_FATAL_FAILURE(StartChainAndDialcored());
    // The unit's texts ask for its position (at most once a second).
    const std::string text = PeerSentence("AITXT,01,01,21,External DGNSS in use");
    ASSERT_NO_FATAL_FAILURE(ExpectAMessageOfTheStoredRecord([&] { m_unit.Send(text); }));
    EXPECT_GE(m_unit.Count("$PTHAX"), 1u);
    // Every broadcast acknowledged: none outstanding long enough to fail.
    EXPECT_TRUE(WaitUntil([&] { return std::atoi(StatusItem(*m_client, "Messages Transmitted").c_str()) >= 1; }));
    EXPECT_EQ(StatusItem(*m_client, "Failed Transmissions"), "0");
}

// Type 33: the transponder reports its own fix every second (RMC, 59.9 N 10.7 W, its clock the
// logger's); a held message goes out 5 s after the next fix; the transponder reports each broadcast
// it made (VDO of message 8) and acknowledges it (ABK).
class DialcoredAisTransponderTest : public DialcoredAisTest {
protected:
    LONG UnitType() const override { return MODEM_TYPE_AIS_TRANSPONDER; }
    const char* UnitNode() const override { return "AISTR-6"; }
    std::string Answer(const std::string& line) override {
        if (!IsBroadcast(line)) return "";
        // The broadcast as the transponder made it: a message 8 on channel A.
        return PeerSentence("AIVDO,1,1,,A,85MwpKiKf:MPD,0", '!') + PeerSentence("AIABK,123456789,A,8,0,3");
    }
    static std::string Rmc() {
        const SYSTEMTIME now = CSystemTime::GetCurrentTime().GetSystemTime();
        char body[128];
        std::snprintf(body, sizeof body, "GPRMC,%02d%02d%02d,A,5954.000,N,01042.000,W,0.0,0.0,%02d%02d%02d,,",
                      now.wHour, now.wMinute, now.wSecond, now.wDay, now.wMonth, now.wYear % 100);
        return PeerSentence(body);
    }
};

TEST_F(DialcoredAisTransponderTest, RecordsReachTheTransponderAfterItsFix) {
    ASSERT_TRUE(m_unit.ok());
    ASSERT_NO_FATAL_FAILURE(StartChainAndDialcored());
    ASSERT_NO_FATAL_FAILURE(ExpectAMessageOfTheStoredRecord([&] { m_unit.Send(Rmc()); }));
    // dialcored took the transponder's reports of the broadcast.
    const std::string log = modems_test_support::ModemLog(UnitNode());
    EXPECT_NE(log.find("Message 8 Transmitted: 1, 1, -1, A\r\n"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("Message 8 Accepted: "), std::string::npos);
    EXPECT_NE(log.find("Transponder is ready, schedule transmission\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// An H-2221 (model 2.2) that has gone silent: the session start wakes it, it never answers; once
// the last client is gone dialcored ends within 2 s (every wait of the transmitter ends at once).

class DialcoredH2221Test : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override { modems.Add(Modem("Goes", "H2221", "4", 22, 2, 0, 20)); }
    int ModemEntryCount() const override { return 1; }
    void TearDown() override {
        if (m_recorder) m_recorder->StopGroup(0);
        ModemManagerTest::TearDown();
    }
    h2221_peer::H2221Peer m_peer{"2.2", [] { return CSystemTime::GetCurrentTime(); }, 8000};
    ScriptedDevice m_h2221{2, [this](const std::string& c) { return m_peer(c); }};
};

TEST_F(DialcoredH2221Test, DialcoredEndsWhileTheTransmitterIsSilent) {
    ASSERT_TRUE(m_h2221.ok());
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.silent = true;
    }
    auto client = StartDialcored();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_h2221.CommandCount() >= 1; }, 30000));
    ExpectDialcoredEndsWithoutItsLastClient(client);
}

// ---------------------------------------------------------------------------------------------
// The plain serial output in real-time XML (data protocol 0): the polled sensor's record, as
// recvaultd holds it, read back value by value from the frame on the line. The decoder reads the
// wanted record number from its first input line and the line's text after it; it checks each
// frame's CRC (unpacking a compressed one) and prints, for the frame of that record, its time and
// each parameter as "v.<sensor>.<parameter>=<value>|<status>".

const char* const kXmlDecoder = R"PY(
import sys, base64, zlib, subprocess, crcmod
import xml.etree.ElementTree as ET
crc16 = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0)
data = sys.stdin.buffer.read()
wanted, data = data.split(b"\n", 1)
def frames(s):
    at = 0
    while True:
        start = s.find(b"{{++!!", at)
        if start < 0: return
        end = s.find(b"!!--}}", start)
        if end < 0: return
        inner = s[start + 6:end]
        at = end + 6
        body, crc = inner[:-4], inner[-4:]
        assert "%04X" % crc16(body) == crc.decode(), "crc"
        ftype, length = int(body[4:5], 16), int(body[5:10], 16)
        payload = body[10:]
        assert len(payload) == length, "length"
        if ftype == 2:
            raw = zlib.decompress(base64.b64decode(payload[7:]))
            yield from frames(raw)
        else:
            yield payload
def local(tag): return tag.rsplit("}", 1)[-1]
count = 0
for doc in frames(data):
    count += 1
    r = subprocess.run(["xmllint", "--noout", "-"], input=doc, capture_output=True)
    assert r.returncode == 0, r.stderr
    root = ET.fromstring(doc)
    records = [e for e in root.iter() if local(e.tag) == "RecordNumber"]
    if not records or records[0].text != wanted.decode(): continue
    print("found=1")
    for e in root.iter():
        if local(e.tag) == "Data":
            print("time=%s" % "".join(c.text for c in e if local(c.tag) == "Time"))
        for parameters in [c for c in e if local(c.tag) == "Parameters"]:
            for point in [c for c in parameters if local(c.tag) == "Point"]:
                value, status = "", "0"
                for c in point:
                    if local(c.tag) == "Value": value = c.text or ""
                    if local(c.tag) == "StatusCode": status = c.text
                print("v.%s.%s=%s|%s" % (e.get("ID") or local(e.tag), point.get("ID"), value, status))
print("frames=%d" % count)
)PY";

class DialcoredRealTimeXmlTest : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override {
        modems.Add(Modem("Null Modem", "BX050", "2", 0, kSerialPort, 0, 0));
    }
    int ModemEntryCount() const override { return 1; }
    void TearDown() override {
        if (m_recorder) m_recorder->StopGroup(0);
        ModemManagerTest::TearDown();
    }
};

// Numbers compare as numbers (the document's text and the stored value's may differ in digits).
bool SameValue(const std::string& documentText, const std::string& storedText) {
    char* end1 = nullptr;
    char* end2 = nullptr;
    const double a = std::strtod(documentText.c_str(), &end1), b = std::strtod(storedText.c_str(), &end2);
    if (end1 == documentText.c_str() || *end1 != '\0' || end2 == storedText.c_str() || *end2 != '\0')
        return documentText == storedText;
    return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b));
}

TEST_F(DialcoredRealTimeXmlTest, EachValueOfTheStoredRecordArrivesInTheFrame) {
    ASSERT_TRUE(m_serialLine.ok());
    ASSERT_NO_FATAL_FAILURE(RecordThePolledSensor());
    auto client = StartDialcored();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
    CGroupDataValues stored;
    ASSERT_TRUE(WaitUntil([&] { return m_storage->GetLastRecordValues(0, &stored) == 0 && stored.GetRecordNumber() >= 3; },
                          90000));
    const std::string number = std::to_string(stored.GetRecordNumber());
    std::string got;
    std::map<std::string, std::string> out;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string more = m_serialLine.Receive(1 << 16, 300);
        if (more.empty()) return false;
        got += more;
        out = formats_test_support::RunPython(kXmlDecoder, number + "\n" + got);
        return out["found"] == "1";
    }, 60000)) << "record " << number << ": " << out["_output"] << got.substr(got.size() > 600 ? got.size() - 600 : 0);
    ASSERT_EQ(m_recorder->StopGroup(0), 0);

    // The record's time, and every parameter of every sensor with its value and status.
    EXPECT_EQ(out["time"], stored.GetTimeStamp().FormatISO8601(TRUE).str());
    size_t compared = 0;
    // The system parameters go out as the sensor "SYSDATA-0" (their entry has no ID of its own).
    std::vector<std::pair<std::string, const CSensorDataValues*>> sensors;
    for (int i = 0; i < stored.GetCount(); ++i)
        if (stored.GetAt(i) != nullptr) sensors.emplace_back(stored.GetAt(i)->GetSensorID().str(), stored.GetAt(i));
    if (stored.GetSystemParameters() != nullptr) sensors.emplace_back("SYSDATA-0", stored.GetSystemParameters());
    ASSERT_EQ(sensors.size(), 2u);
    for (const auto& [id, sensor] : sensors) {
        const CCellDataValues& parameters = sensor->GetParameters();
        for (int k = 0; k < parameters.GetCount(); ++k) {
            const std::string key = "v." + id + "." + std::to_string(parameters.GetKeyAt(k));
            SCOPED_TRACE(key);
            ASSERT_EQ(out.count(key), 1u) << out["_output"];
            const std::string& document = out[key];
            const CParameterValue* value = parameters.GetValueAt(k);
            const std::string text = CParameterValue::VariantToString(value->GetValue()).str();
            EXPECT_TRUE(SameValue(document.substr(0, document.rfind('|')), text)) << document << " / " << text;
            EXPECT_EQ(document.substr(document.rfind('|') + 1), std::to_string(value->GetStatusCode()));
            ++compared;
        }
    }
    // The polled sensor's three values at least ("k,k.5,-k" of its k-th poll).
    EXPECT_GE(compared, 3u);
    CParameterValue* first = stored.GetAt(0) != nullptr ? stored.GetAt(0)->GetParameters().GetValueAt(0) : nullptr;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(CParameterValue::VariantToString(first->GetValue()).str(), "");
}

}  // namespace dialcored_end_to_end_test
