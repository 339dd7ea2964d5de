// The modem manager on the real parts around it, each in its own host program: rigmapd (the
// layout with the modems), setupkeeperd with the device configuration service (the modem nodes),
// probehubd with the serial sensor service and a polled sensor on a pseudo-terminal, cyclerund,
// recvaultd and clockkeeperd. The manager itself runs in the test's process, so a scripted
// GPS-capable modem can join the factory. Covered: the modems built from the layout (a modem
// without a port, an unknown type), a second Init, the ASCII commands on a plain serial line (the
// configuration read back in pieces and decoded in Python, a setconfig whose value tries to reach
// another node), the drift table against the external clock and clockkeeperd, the plain serial
// output's power plan in "MSP1:" calls, and records of the recording chain arriving on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/modem/tests/ModemManagerFixture.h"

namespace modem_manager_test {

using namespace modem_manager_fixture;
namespace sb = platform::simboard;
using kelptest::WaitUntil;

// A property of a node by its names: (config category, property category ID, property ID).
struct PropertyIDs {
    LONG cc = -1, pc = -1, p = -1;
};
PropertyIDs FindIDs(CXmlNodeConfig& node, LONG cc, const char* category, const char* property) {
    PropertyIDs ids;
    auto* c = dynamic_cast<CXmlConfigCategory*>(node.GetChildByID(cc));
    if (c == nullptr) return ids;
    auto* pcat = dynamic_cast<CXmlPropertyCategory*>(c->GetChildByDescr(category));
    if (pcat == nullptr) return ids;
    auto* prop = dynamic_cast<CXmlProperty*>(pcat->GetChildByDescr(property));
    if (prop == nullptr) return ids;
    return {cc, pcat->GetID(), prop->GetID()};
}


// The factory's edge cases, the GPS source, a second Init and the component status.
TEST_F(ModemManagerTest, BuildsTheModemsOfTheLayout) {
    ASSERT_NO_FATAL_FAILURE(StartManager());
    ASSERT_EQ(m_manager->GetModemCount(), 3);
    EXPECT_NE(SerialModem(), nullptr);
    EXPECT_EQ(m_manager->GetGpsSource(), g_gpsModem.load());
    EXPECT_TRUE(Logged("Modem Loose (LSE-1) is not connected"));
    EXPECT_TRUE(Logged("Undefined modem"));
    EXPECT_TRUE(Logged("GPS source: "));
    EXPECT_EQ(m_manager->Init(), RESULT_REINIT_NOT_ALLOWED);
    EXPECT_EQ(m_manager->GetModemCount(), 3);

    CComVariant v;
    ASSERT_TRUE(WaitUntil([&] {
        v.Clear();
        CComComponentStatus status;
        return m_manager->GetComponentStatus(&v, TRUE) == 0 && RetrieveVARClass(&status, &v) &&
               status.GetStatus() == 1;
    }));
    CComComponentStatus status;
    v.Clear();
    ASSERT_EQ(m_manager->GetComponentStatus(&v, FALSE), 0);  // the lock was not had: busy
    ASSERT_TRUE(RetrieveVARClass(&status, &v));
    EXPECT_EQ(status.GetName(), "Modem Manager");
    EXPECT_EQ(status.GetStatus(), 0);
    EXPECT_EQ(status.GetValue(), 0);

    v.Clear();
    ASSERT_EQ(m_manager->GetModemStatuses(&v), 0);
    CModemStatuses statuses;
    ASSERT_TRUE(RetrieveVARClass(&statuses, &v));
    EXPECT_EQ(statuses.GetCount(), 3);
}

// dialcored with an Iridium modem whose peer never answers: once its last client is gone the host
// ends (its threads and the modem's waits end on the stop, none is given up as hung).
TEST_F(ModemManagerTest, DialcoredEndsWhileAPeerIsSilent) {
    ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\dialcore.dll"), S_OK);
    ASSERT_EQ(kelptest::RunProgram("\\Windows\\dialcored.exe", {"/RegServer"}), 0);
    ChangeNode("KLP4100-1001", [](CXmlNodeConfig& node) { Set(node, 1, "GPS Settings", "GPS Source", "0"); });
    // The modem looks for messages at once: it starts a dialogue its peer never answers.
    ChangeNode("IR9602-3", [](CXmlNodeConfig& node) {
        Set(node, 1, "Modem Settings", "Check Messages at Startup", "true");
        Set(node, 1, "Power Settings", "Warm up Time", "1");
    });
    auto client = std::make_unique<CModemManagerClient>("modem_manager_test");
    ASSERT_TRUE(client->Create(TRUE, nullptr));
    EXPECT_EQ(client->Init(), 0);
    // The Iridium modem talks to its silent peer.
    std::string heard;
    ASSERT_TRUE(WaitUntil([&] {
        heard += m_iridiumLine.Receive(1, 200);
        return heard.find("AT") != std::string::npos;
    }, 30000)) << heard;
    ExpectDialcoredEndsWithoutItsLastClient(client);
}

// Without "KIP1:" nothing starts.
TEST_F(ModemManagerTest, NoKernelDriverStartsNothing) {
    sb::FailOpen("KIP1:", ERROR_FILE_NOT_FOUND, -1);
    m_manager = std::make_unique<CModemManagerImplement>();
    EXPECT_EQ(m_manager->Init(), -11);
    sb::ClearFaults("KIP1:");
    EXPECT_FALSE(m_manager->AreThreadsRunning());
    EXPECT_TRUE(Logged("Failed to create KernelIOProxy driver"));
}

// Commands on the plain serial line: answers echo the command (password masked); the
// configuration comes in pieces that an independent reader joins, checks and inflates; a
// setconfig whose value tries to close its property and open another node's changes exactly the
// named property, to exactly the text given.
TEST_F(ModemManagerTest, AsciiCommandsOnThePlainSerialLine) {
    ASSERT_NO_FATAL_FAILURE(StartManager());
    CModemSerialOutput* serial = SerialModem();
    ASSERT_NE(serial, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return serial->IsPortOpen() == TRUE; }));
    ASSERT_TRUE(m_serialLine.Send("getfeatures()\r\n"));
    const std::string features = ReadUntil("RSP:getfeatures():63|1.0.0\r\n");
    EXPECT_NE(features.find("RSP:getfeatures():63|1.0.0\r\n"), std::string::npos) << features;
    ASSERT_TRUE(m_serialLine.Send("nonsense(\r\n"));
    EXPECT_NE(ReadUntil("PARSE ERROR\r\n").find("RSP:nonsense(:PARSE ERROR\r\n"), std::string::npos);

    ASSERT_TRUE(m_serialLine.Send("getconfigxml(9,3,7394)\r\n"));
    const std::string got = ReadUntil("RSP:getconfigxml(9,3,***):OK\r\n", 60000);
    ASSERT_NE(got.find("RSP:getconfigxml(9,3,***):OK\r\n"), std::string::npos) << got.substr(0, 400);
    EXPECT_EQ(got.find("7394"), std::string::npos);
    const std::string script = R"PY(
import sys, zlib, base64, crcmod, subprocess
crc16 = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0)
frame = ""
count = 0
for line in sys.stdin.read().split("\r\n"):
    if not line.startswith("RSP:getconfigxml:"):
        continue
    req, num, total, piece = line[len("RSP:getconfigxml:"):].split("|", 3)
    count += 1
    assert int(req) == 9 and int(num) == count, line[:40]
    frame += piece
assert count == int(total)
inner = frame[6:-6]
payload, crc = inner[:-4], inner[-4:]
assert frame.startswith("{{++!!") and frame.endswith("!!--}}")
assert "%04X" % crc16(payload.encode("ascii")) == crc
text = zlib.decompress(base64.b64decode(payload[7:]))
assert len(text) == int(payload[1:7], 16)
path = sys.argv[0] + ".xml"
open(path, "wb").write(text)
subprocess.run(["xmllint", "--noout", path], check=True)
print("pieces=%d" % count)
print("serial_node=%d" % text.count(b'ID="BX050-1"'))
print("declaration=%d" % text.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\r\n'))
)PY";
    auto out = formats_test_support::RunPython(script, got);
    EXPECT_EQ(out["serial_node"], "1") << out["_output"];
    EXPECT_EQ(out["declaration"], "1") << out["_output"];

    // setconfig: the node description of the serial modem, with a value that tries to break out.
    CXmlNodeConfig node;
    ASSERT_EQ(m_config->GetNodeConfigObject(kSerialNode, &node), 0);
    const PropertyIDs description = FindIDs(node, 1, "Mandatory", "Node Description");
    ASSERT_GE(description.p, 0);
    const std::string platformBefore = NodeValue("TLX500-0", 1, "Mandatory", "Node Description");
    const std::string injected =
        "Buoy <7> & \"x\"</Property></PropertyCategory></ConfigCategory></NodeConfig>"
        "<NodeConfig ID=\"TLX500-0\"><ConfigCategory ID=\"1\"><PropertyCategory ID=\"0\"><Property ID=\"0\">hacked";
    const std::string command = "setconfig(3,7394,0,0,MORTUVLANQ," + std::string(kSerialNode) + "," +
                                std::to_string(description.cc) + "," + std::to_string(description.pc) + "," +
                                std::to_string(description.p) + ",VT_BSTR,0," + injected + ")";
    ASSERT_TRUE(m_serialLine.Send(command + "\r\n"));
    const std::string answer = ReadUntil("\r\n", 60000);
    EXPECT_NE(answer.find("RSP:setconfig(3,***,0,0,MORTUVLANQ,"), std::string::npos) << answer;
    EXPECT_NE(answer.find(":OK|"), std::string::npos) << answer;
    CXmlNodeConfig after;
    ASSERT_EQ(m_config->GetNodeConfigObject(kSerialNode, &after), 0);
    CXmlProperty* changed = after.GetPropertyByIDs(description.cc, description.pc, description.p);
    ASSERT_NE(changed, nullptr);
    ASSERT_NE(changed->GetInstance(0), nullptr);
    EXPECT_EQ(changed->GetInstance(0)->ValueToString().str(), injected);
    EXPECT_EQ(NodeValue("TLX500-0", 1, "Mandatory", "Node Description"), platformBefore);
}

// The drift between the external clock and GPS time decides: nothing, a trim of the external
// clock, or a time adjustment requested from clockkeeperd (then none for 10 minutes).
TEST_F(ModemManagerTest, DriftTable) {
    ASSERT_NO_FATAL_FAILURE(StartManager());
    CPlatformConfig& platformConfig = m_manager->GetPlatformConfig();
    platformConfig.m_lTimeSyncThreshold = 2;
    platformConfig.m_lFullTimeSyncThreshold = 60;
    CTimeManagerClient time("modem_manager_test");
    ASSERT_TRUE(time.Create(TRUE, nullptr));

    struct Row {
        const char* name;
        LONGLONG driftMs;    // external clock at reception minus GPS time
        LONG status;         // the fix's status
        WORD year;           // of the GPS time (0: this year)
        bool failRead;       // the external clock cannot be read
        LONGLONG rtcMoveMs;  // expected move of the external clock (0: none)
        bool adjustment;     // a time adjustment is requested
        const char* logged;  // a line that must be written ("" none)
    };
    const Row rows[] = {
        {"inside the sync threshold", 1500, 1, 0, false, 0, false, ""},
        {"trim", 5000, 1, 0, false, -4500, false, "Adding -5000 ms to Ext RTC"},
        {"lower bound inclusive", -2000, 1, 0, false, 2500, false, "Adding 2000 ms to Ext RTC"},
        {"unreadable clock", 5000, 1, 0, true, 0, false, "Get EXT RTC Failed"},
        {"no current fix", 5000, 3, 0, false, 0, false, ""},
        {"receiver without a date", 5000, 1, 2009, false, 0, false, ""},
        {"full sync", 90000, 1, 0, false, 0, true, "RequestTimeAdjustment was accepted"},
        {"too soon after", 90000, 1, 0, false, 0, false, "Too short time since last full sync"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sb::SetExtRtcOffsetMs(0);
        if (row.failRead) sb::FailCall("KIP1:", 0x420C1, ERROR_GEN_FAILURE, 1);
        const size_t logBefore = kelptest::LogLines().size();
        SYSTEMTIME gpsTime = CSystemTime::GetCurrentTime().GetSystemTime();
        if (row.year != 0) gpsTime.wYear = row.year;
        const CSystemTime gps(gpsTime);
        CGPSData fix;
        fix.Set(row.status, CSystemTime::GetCurrentTime(), 10.0, 60.0, 1.0);
        // The system clock 1234 ms behind GPS time: a requested adjustment carries +1234.
        fix.SetTimeSync(gps.Minus(1234), gps.Plus(row.driftMs), gps);
        m_manager->CheckForTimeDrift(fix);
        sb::ClearFaults("KIP1:");
        const LONGLONG moved = sb::GetExtRtcOffsetMs();
        if (row.rtcMoveMs == 0) {
            EXPECT_EQ(moved, 0);
        } else {
            EXPECT_NEAR(static_cast<double>(moved), static_cast<double>(row.rtcMoveMs), 1000.0);
        }
        LONGLONG requested = 0;
        const LONG code = time.GetRequestedTimeAdjustment(&requested);
        if (row.adjustment) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(requested, 1234);
        }
        if (*row.logged != '\0') {
            bool found = false;
            const auto lines = kelptest::LogLines();
            for (size_t i = logBefore; i < lines.size(); ++i)
                if (lines[i].text.find(row.logged) != std::string::npos) found = true;
            EXPECT_TRUE(found) << row.logged;
        }
    }
}

// The GPS event: a fix older than the valid period is not delivered as it is.
TEST_F(ModemManagerTest, StaleFixIsReset) {
    ASSERT_NO_FATAL_FAILURE(StartManager());
    m_manager->GetPlatformConfig().m_lGPSDataValidPeriod = 10;
    m_manager->GetPlatformConfig().m_bGPSTimeSyncEnabled = FALSE;
    ScriptedGpsModem* gps = g_gpsModem.load();
    ASSERT_NE(gps, nullptr);
    CGPSData fix;
    fix.Set(CGPSData::STATUS_VALID, CSystemTime::GetCurrentTime().Minus(12000), 10.0, 60.0, 1.0);
    gps->SetFix(fix, true);
    EXPECT_TRUE(WaitUntil([&] { return Logged("GPS data too old"); }));
}

// The plain serial output's power plan: a group's next event 60 s ahead with a start-up time of
// 5 s and an off time of 10 s plans a power-down, carried out at sleep with the power-on asked of
// the board controller about 55 s ahead; 12 s ahead keeps the supply on.
TEST_F(ModemManagerTest, PowerPlanInBoardControllerCalls) {
    ChangeNode(kSerialNode, [](CXmlNodeConfig& node) {
        Set(node, 1, "Modem Settings", "Enable Power Control", "true");
        Set(node, 1, "Modem Settings", "Continuous Power", "false");
        Set(node, 1, "Modem Settings", "Startup Time", "5000");
        Set(node, 1, "Modem Settings", "Minimum Off-Time", "10000");
    });
    if (HasFatalFailure()) return;
    recordchain::UseStartIntervalForMain(*m_config);
    ASSERT_EQ(m_sensors->RefreshConfig(), 0);
    ASSERT_EQ(m_recorder->ReloadConfig(), 0);
    ASSERT_NO_FATAL_FAILURE(StartManager());
    CModemSerialOutput* serial = SerialModem();
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(m_recorder->StartGroup(0, 60.0f), 0);
    CSystemTime next;
    // Group events fall on whole intervals: wait for a next event 20 to 45 s ahead, so that the
    // output has long delivered the last event's record (a delivery plans the power on its own).
    ASSERT_TRUE(WaitUntil([&] {
        if (!serial->GetNextGroupEvent(next)) return false;
        const LONGLONG ahead = next.DiffMs(CSystemTime::GetCurrentTime());
        return ahead > 20000 && ahead < 45000;
    }, 90000));
    serial->PlanPower(TRUE);
    CSystemTime powerOn;
    ASSERT_TRUE(serial->IsPowerDownPlanned(&powerOn));
    EXPECT_EQ(powerOn.DiffMs(next), -5000);
    sb::ClearRecordedCalls("MSP1:");
    // The delay is taken between these two moments: it lies between the two distances to the
    // planned power-on.
    const LONGLONG latest = powerOn.DiffMs(CSystemTime::GetCurrentTime());
    serial->PrepareForSleep();
    const LONGLONG earliest = powerOn.DiffMs(CSystemTime::GetCurrentTime());
    const auto calls = sb::RecordedCalls("MSP1:");
    // Only the calls for the serial output's port count: the sensor manager's host powers its own
    // sensor's port on the same board meanwhile.
    const BYTE index = static_cast<BYTE>(ComPortToMspIndex(kSerialPort));
    // The power-on delay is the port-mode call that follows the switch-off.
    bool off = false, delayed = false;
    for (const sb::Call& c : calls) {
        if (c.input.empty() || c.input[0] != index) continue;
        if (c.code == 0x420DD) off = true;
        if (off && !delayed && c.code == 0x420D5 && c.input.size() >= 8) {
            const LONG delay = static_cast<LONG>(c.input[4] | c.input[5] << 8 | c.input[6] << 16 | c.input[7] << 24);
            // The power-on asked for: the planned one (the next event less the 5 s start-up time).
            EXPECT_GT(delay, 0);
            EXPECT_LE(delay, latest);
            EXPECT_GE(delay, earliest);
            delayed = true;
        }
    }
    EXPECT_TRUE(off);
    EXPECT_TRUE(delayed);
    EXPECT_FALSE(serial->IsPowerDownPlanned());

    // A stopped group with a sensor may be started any moment: the supply stays on.
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    EXPECT_FALSE(serial->GetNextGroupEvent(next));
    serial->PlanPower(TRUE);
    EXPECT_FALSE(serial->IsPowerDownPlanned());
    EXPECT_NE(sb::GetPortPower(ComPortToMspIndex(kSerialPort)).state, static_cast<DWORD>(sb::kPortOff));

    // 12 s to the next event (<= 5 s + 10 s): the supply stays on, nothing is planned. (The
    // sensor takes a moment after a stop before its group starts again.)
    ASSERT_TRUE(WaitUntil([&] { return m_recorder->StartGroup(0, 12.0f) == 0; }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return serial->GetNextGroupEvent(next) && next.DiffMs(CSystemTime::GetCurrentTime()) <= 12000; }));
    serial->PlanPower(TRUE);
    EXPECT_FALSE(serial->IsPowerDownPlanned());
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
}

// End to end: the records of the polled sensor made by probehubd, cyclerund and recvaultd arrive,
// record by record, as one-line ASCII texts on the plain serial line.
TEST_F(ModemManagerTest, RecordsOfTheChainArriveOnTheSerialLine) {
    ASSERT_NO_FATAL_FAILURE(RecordThePolledSensor());
    ASSERT_NO_FATAL_FAILURE(StartManager());
    CModemSerialOutput* serial = SerialModem();
    ASSERT_NE(serial, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return serial->IsPortOpen() == TRUE; }));
    m_serialLine.Drain(200);
    ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
    // Three records, each a line of its own with the sensor's next answer.
    std::string got;
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitUntil([&] { return ReadLines(got, lines) >= 3; }, 90000)) << got;
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    // Every stored record arrives: the lines count up the record numbers from 1, and the last one
    // carries the number and time of the last record recvaultd holds.
    CGroupDataValues stored;
    ASSERT_EQ(m_storage->GetLastRecordValues(0, &stored), 0);
    const LONG storedCount = stored.GetRecordNumber();
    ASSERT_TRUE(WaitUntil([&] { return static_cast<LONG>(ReadLines(got, lines)) >= storedCount; }, 30000))
        << lines.size() << " of " << storedCount;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), std::to_string(i + 1)) << line;
        EXPECT_EQ(line.compare(0, 8, "KLP4100\t"), 0) << line;
    }
    const std::string& lastLine = lines.back();
    EXPECT_NE(lastLine.find(stored.GetTimeStamp().FormatISO8601(FALSE).str()), std::string::npos)
        << lastLine << " / " << stored.GetTimeStamp().FormatISO8601(TRUE).str();
    CString text;
    EXPECT_TRUE(serial->GetLastDataRecord(0, text));
    EXPECT_FALSE(text.IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// The event thread's routing, on modems of a scripted type that count what the manager asks of
// them: one bound to group 1, one to group 0 and one to all groups (in this order in the layout),
// beside the scripted GPS source. The sensor records in group 1; group 0 records the system
// parameters alone (it is the system-parameter group); group 1's events lie 1.5 s off group 0's,
// so a GPS update scheduled for one can be told from one scheduled for the other.

constexpr LONG kScriptedSessionType = MODEM_TYPE_GPS;  // a type with modem nodes; the scripted modem stands in for it
constexpr unsigned kSessionPorts[] = {2, 4, 5};
constexpr const char* kSessionNodes[] = {"SES-1", "SES-2", "SES-3"};
constexpr const char* kBoundGroups[] = {"1", "0", "-1"};
constexpr float kInterval = 2.0f;  // both groups record every 2 s once started
enum SessionModem { kBoundTo1 = 0, kBoundTo0 = 1, kBoundToAll = 2 };

// A modem with a real data session whose session calls and new-record deliveries are counted; a
// test can hold its operation thread inside a delivery, so that the modem is busy.
class ScriptedSessionModem : public CModemComPort {
public:
    explicit ScriptedSessionModem(HANDLE hLog) : CModemComPort("ModemManager.dll", hLog) {}
    ~ScriptedSessionModem() override {
        Release();
        StopModule();
    }
    void OnNewFrame(const CString&) override {}
    BOOL StartDataSession() override {
        ++m_starts;
        m_inStart = true;
        // Bounded, as the delivery hold below.
        if (m_holdStart) WaitForSingleObject(m_released, 30000);
        m_inStart = false;
        return CModemComPort::StartDataSession();
    }
    BOOL EndDataSession() override {
        ++m_ends;
        return CModemComPort::EndDataSession();
    }
    BOOL HandleNewDataReady(int nGroup) override {
        if (nGroup >= 0 && nGroup < 3) ++m_records[nGroup];
        m_inDelivery = true;
        // Bounded: a test that failed before releasing the modem does not hang its end.
        if (m_hold) WaitForSingleObject(m_released, 30000);
        m_inDelivery = false;
        return TRUE;
    }
    void Hold() {
        m_released.ResetEvent();
        m_hold = true;
    }
    // Holds the caller of the next StartDataSession (the manager's event thread) inside it.
    void HoldStart() {
        m_released.ResetEvent();
        m_holdStart = true;
    }
    void Release() {
        m_hold = false;
        m_holdStart = false;
        m_released.SetEvent();
    }
    std::atomic<int> m_starts{0};
    std::atomic<int> m_ends{0};
    std::atomic<int> m_records[3] = {0, 0, 0};
    std::atomic<bool> m_inDelivery{false};
    std::atomic<bool> m_inStart{false};

private:
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_holdStart{false};
    CEvent m_released{FALSE, TRUE};
};

std::vector<ScriptedSessionModem*> g_sessionModems;  // in layout order, made on the test's thread

class ModemManagerEventTest : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override {
        for (int i = 0; i < 3; ++i)
            modems.Add(Modem("Session", "SES", std::to_string(i + 1).c_str(), kScriptedSessionType,
                             static_cast<LONG>(kSessionPorts[i]), 0, 0));
        modems.Add(Modem("Gps", "GPS30", "7", kScriptedGpsType, kGpsPort, 0, 20));
    }
    int ModemEntryCount() const override { return 4; }

    void SetUp() override {
        for (const auto& line : m_sessionLines) ASSERT_TRUE(line->ok());
        ASSERT_NO_FATAL_FAILURE(ModemManagerTest::SetUp());
        g_sessionModems.clear();
        RegisterModemType(kScriptedSessionType, [](HANDLE hLog) {
            auto* modem = new ScriptedSessionModem(hLog);
            g_sessionModems.push_back(modem);
            return static_cast<CModemComPort*>(modem);
        });
        for (int i = 0; i < 3; ++i) {
            const char* bound = kBoundGroups[i];
            ASSERT_NO_FATAL_FAILURE(ChangeNode(kSessionNodes[i], [bound](CXmlNodeConfig& node) {
                Set(node, 2, "Data Source", "Recorder Group Index", bound);
            }));
        }
        ASSERT_NO_FATAL_FAILURE(ChangeNode("TLX500-0", [](CXmlNodeConfig& node) {
            // The sensor moves to group 1; group 0 records system parameters alone.
            CXmlProperty* group = node.GetPropertyByIDs(recordchain::kDeploymentCategory, 1, 0);
            CXmlProperty* id = node.GetPropertyByIDs(recordchain::kDeploymentCategory, 1, 1);
            ASSERT_NE(group, nullptr);
            ASSERT_NE(id, nullptr);
            bool moved = false;
            for (int k = 0; k < id->GetInstanceCount(); ++k)
                if (id->GetInstance(k)->ValueToString().str() == kSensorID)
                    moved = group->SetInstanceValue(k, "1", TRUE) == TRUE;
            ASSERT_TRUE(moved);
            CXmlProperty* offset =
                enginetest::FindProperty(node, recordchain::kDeploymentCategory, "Recording Groups", "Interval Offset");
            ASSERT_NE(offset, nullptr);
            ASSERT_TRUE(offset->SetInstanceValue(1, "1.5", TRUE));
            // Both groups take the interval their start names (a group starts on its next event).
            CXmlProperty* timing =
                enginetest::FindProperty(node, recordchain::kDeploymentCategory, "Recording Groups", "Timing Method");
            ASSERT_NE(timing, nullptr);
            ASSERT_TRUE(timing->SetInstanceValue(0, "2", TRUE));
            ASSERT_TRUE(timing->SetInstanceValue(1, "2", TRUE));
        }));
        ASSERT_EQ(m_sensors->RefreshConfig(), 0);
        ASSERT_EQ(m_recorder->ReloadConfig(), 0);
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_EQ(g_sessionModems.size(), 3u);
        ASSERT_NE(g_gpsModem.load(), nullptr);
    }

    void TearDown() override {
        for (ScriptedSessionModem* modem : g_sessionModems) modem->Release();
        if (m_recorder) {
            m_recorder->StopGroup(0);
            m_recorder->StopGroup(1);
        }
        ModemManagerTest::TearDown();
        RegisterModemType(kScriptedSessionType, nullptr);
        g_sessionModems.clear();
    }

    ScriptedSessionModem& Session(SessionModem which) { return *g_sessionModems[which]; }

    // The group's entry in cyclerund's status.
    CRecorderGroupStatus GroupStatus(int group) {
        CRecorderStatus status;
        EXPECT_EQ(m_recorder->GetStatus(&status), 0);
        const CRecorderGroupStatus* entry = status.GetAt(group);
        return entry != nullptr ? *entry : CRecorderGroupStatus();
    }

    // TRUE when the GPS source got an update scheduled at exactly `time`.
    static bool ScheduledAt(const CSystemTime& time) {
        for (const CSystemTime& t : g_gpsModem.load()->Scheduled())
            if (t.DiffMs(time) == 0) return true;
        return false;
    }

    // Sets the named events the manager's event thread waits on, as their owners would.
    static void Signal(const char* name) {
        CEvent event(FALSE, FALSE, name);
        ASSERT_TRUE(event.SetEvent()) << name;
    }

    std::vector<std::unique_ptr<kelptest::PseudoTerminalPeer>> m_sessionLines = [] {
        std::vector<std::unique_ptr<kelptest::PseudoTerminalPeer>> lines;
        for (unsigned port : kSessionPorts) lines.push_back(std::make_unique<kelptest::PseudoTerminalPeer>(port));
        return lines;
    }();
};

// Groups started and stopped on cyclerund: which modems open and end their data sessions, and
// the GPS session following the system-parameter group. Each step waits until the event thread
// stored the group's new state, so a call that should not come would have come by then.
TEST_F(ModemManagerEventTest, GroupChangesOpenAndEndDataSessions) {
    struct Step {
        const char* name;
        int group;
        bool start;
        int starts[3];  // StartDataSession calls so far: bound to 1, bound to 0, bound to all
        int ends[3];    // EndDataSession calls so far
        bool active[3];
        int gpsStarts, gpsEnds;
    };
    const Step steps[] = {
        {"group 1 starts", 1, true, {1, 0, 1}, {0, 0, 0}, {true, false, true}, 0, 0},
        {"group 0 starts", 0, true, {1, 1, 2}, {0, 0, 0}, {true, true, true}, 1, 0},
        {"group 1 stops, group 0 runs on", 1, false, {1, 1, 2}, {1, 0, 0}, {false, true, true}, 1, 0},
        {"group 0 stops, none runs", 0, false, {1, 1, 2}, {1, 1, 1}, {false, false, false}, 1, 1},
    };
    ScriptedGpsModem* gps = g_gpsModem.load();
    CSystemTime group1Next;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.start) {
            ASSERT_EQ(m_recorder->StartGroup(step.group, kInterval), 0);
        } else {
            ASSERT_EQ(m_recorder->StopGroup(step.group), 0);
        }
        const LONG state = step.start ? 0 : 1;
        ASSERT_TRUE(WaitUntil([&] { return m_manager->GetStoredGroupState(step.group) == state; }, 30000));
        for (int m = 0; m < 3; ++m) {
            SCOPED_TRACE(kSessionNodes[m]);
            ScriptedSessionModem& modem = Session(static_cast<SessionModem>(m));
            EXPECT_EQ(modem.m_starts.load(), step.starts[m]);
            EXPECT_EQ(modem.m_ends.load(), step.ends[m]);
            EXPECT_EQ(modem.IsDataSessionActive() == TRUE, step.active[m]);
        }
        EXPECT_EQ(gps->m_starts.load(), step.gpsStarts);
        EXPECT_EQ(gps->m_ends.load(), step.gpsEnds);
        if (step.start && step.group == 0) {
            // One update scheduled at the group's next event (a record of the group since then
            // schedules its own next event: wait for the one now due).
            EXPECT_TRUE(WaitUntil([&] { return ScheduledAt(GroupStatus(0).GetNextEventTime()); }, 30000));
        }
        if (step.start && step.group == 1) group1Next = GroupStatus(1).GetNextEventTime();
    }
    // Group 1 is not the system-parameter group: its start scheduled no GPS update.
    EXPECT_FALSE(ScheduledAt(group1Next));
}

// Notifications arriving together are each handled: new records of all three groups and a recorder
// change set at once reach the modems bound to each group, and only the system-parameter group's
// record schedules a GPS update. Then an event storm while the all-groups modem is held busy in a
// delivery: the event thread keeps serving the other modems and ends group 1's session at once.
TEST_F(ModemManagerEventTest, MergedNotificationsAndAStormWhileAModemIsBusy) {
    ASSERT_EQ(m_recorder->StartGroup(1, kInterval), 0);
    ASSERT_EQ(m_recorder->StartGroup(0, kInterval), 0);
    ASSERT_TRUE(WaitUntil([&] {
        return m_manager->GetStoredGroupState(0) == 0 && m_manager->GetStoredGroupState(1) == 0;
    }, 30000));
    ScriptedSessionModem& bound1 = Session(kBoundTo1);
    ScriptedSessionModem& bound0 = Session(kBoundTo0);
    ScriptedSessionModem& all = Session(kBoundToAll);
    // Records the recording chain itself made so far count as well: compare with the counts now.
    auto counts = [](ScriptedSessionModem& m) {
        return std::vector<int>{m.m_records[0].load(), m.m_records[1].load(), m.m_records[2].load()};
    };
    ASSERT_TRUE(WaitUntil([&] { return bound1.IsIdle() && bound0.IsIdle() && all.IsIdle(); }));
    const std::vector<int> before1 = counts(bound1), before0 = counts(bound0), beforeAll = counts(all);
    const size_t scheduledBefore = g_gpsModem.load()->Scheduled().size();
    const CSystemTime group1Next = GroupStatus(1).GetNextEventTime();
    // The two groups' events never coincide, so an update scheduled for group 1 would show.
    EXPECT_NE(group1Next.DiffMs(GroupStatus(0).GetNextEventTime()) % 1000, 0);
    for (const char* name : {"__EvMMNewRecordAdded(2)__", "__EvMMNewRecordAdded(1)__", "__EvMMRecorderStatusChanged__",
                             "__EvMMNewRecordAdded(0)__"})
        ASSERT_NO_FATAL_FAILURE(Signal(name));
    ASSERT_TRUE(WaitUntil([&] {
        return counts(all)[0] > beforeAll[0] && counts(all)[1] > beforeAll[1] && counts(all)[2] > beforeAll[2] &&
               counts(bound1)[1] > before1[1] && counts(bound0)[0] > before0[0];
    }, 30000));
    // A modem bound to one group is never given another group's record.
    EXPECT_EQ(counts(bound1)[0], before1[0]);
    EXPECT_EQ(counts(bound1)[2], before1[2]);
    EXPECT_EQ(counts(bound0)[1], before0[1]);
    EXPECT_EQ(counts(bound0)[2], before0[2]);
    EXPECT_TRUE(WaitUntil([&] { return g_gpsModem.load()->Scheduled().size() > scheduledBefore; }));
    EXPECT_FALSE(ScheduledAt(group1Next));

    // The storm: the all-groups modem is held inside a delivery, so it is busy all along.
    all.Hold();
    ASSERT_NO_FATAL_FAILURE(Signal("__EvMMNewRecordAdded(1)__"));
    ASSERT_TRUE(WaitUntil([&] { return all.m_inDelivery.load() && !all.IsIdle(); }, 30000));
    const int bound1Before = bound1.m_records[1].load();
    CEvent record0(FALSE, FALSE, "__EvMMNewRecordAdded(0)__");
    CEvent record1(FALSE, FALSE, "__EvMMNewRecordAdded(1)__");
    CEvent changed(FALSE, FALSE, "__EvMMRecorderStatusChanged__");
    for (int i = 0; i < 2000; ++i) {
        record1.SetEvent();
        record0.SetEvent();
        if (i % 10 == 0) changed.SetEvent();
    }
    // The modem bound to group 1 went on receiving records during the storm.
    EXPECT_TRUE(WaitUntil([&] { return bound1.m_records[1].load() > bound1Before; }, 30000));
    // A group stop after the storm is handled while the busy modem still holds its delivery.
    ASSERT_EQ(m_recorder->StopGroup(1), 0);
    EXPECT_TRUE(WaitUntil([&] { return m_manager->GetStoredGroupState(1) == 1 && bound1.m_ends.load() == 1; }, 30000));
    EXPECT_FALSE(bound1.IsDataSessionActive());
    EXPECT_TRUE(all.m_inDelivery.load());
    EXPECT_TRUE(all.IsDataSessionActive());  // group 0 still runs
    // Released, the modem delivers the group-0 record marked while it was busy and goes idle.
    const int allGroup0 = all.m_records[0].load();
    all.Release();
    EXPECT_TRUE(WaitUntil([&] { return all.m_records[0].load() > allGroup0 && all.IsIdle(); }, 30000));
}

// A recorder change signalled (twice) while the event thread is still handling the previous one is
// not lost: the handler runs once more and sees the newest state. Group 1 starts and its modem's
// StartDataSession is held; meanwhile group 1 stops (cyclerund signals the change) and the change is
// signalled once more; once released, the modem's session ends and the stored state is "stopped".
TEST_F(ModemManagerEventTest, RecorderChangeSignalledDuringItsHandlerIsHandledAgain) {
    ScriptedSessionModem& bound1 = Session(kBoundTo1);
    bound1.HoldStart();
    ASSERT_EQ(m_recorder->StartGroup(1, kInterval), 0);
    ASSERT_TRUE(WaitUntil([&] { return bound1.m_inStart.load(); }, 30000));
    ASSERT_EQ(m_recorder->StopGroup(1), 0);
    ASSERT_NO_FATAL_FAILURE(Signal("__EvMMRecorderStatusChanged__"));
    EXPECT_TRUE(bound1.m_inStart.load());  // still held: both signals came during the handler
    bound1.Release();
    EXPECT_TRUE(WaitUntil([&] {
        return m_manager->GetStoredGroupState(1) == 1 && bound1.m_ends.load() == 1;
    }, 30000));
    EXPECT_EQ(bound1.m_starts.load(), 1);
    EXPECT_FALSE(bound1.IsDataSessionActive());
    // The modem bound to every group followed the same two changes, none is left running.
    EXPECT_FALSE(Session(kBoundToAll).IsDataSessionActive());
}

// ---------------------------------------------------------------------------------------------
// Records of the chain through an Iridium SBD modem: the SBD modem is played on a pseudo-terminal
// (echo on, registered, every session a success), the test keeps each message text it was given.

constexpr unsigned kSbdPort = 8;  // also the GSM modem's port (in a fixture of its own)

class SbdDialogue {
public:
    std::string operator()(const std::string& command) {
        std::lock_guard<std::mutex> g(m_lock);
        const std::string echo = command + "\r\n";
        if (m_awaitingText) {
            m_awaitingText = false;
            m_texts.push_back(command);
            return echo + "0\r\n\r\nOK\r\n";
        }
        if (command == "AT+CSQF") return echo + "\r\n+CSQF:5\r\n\r\nOK\r\n";
        if (command == "AT+SBDREG?") return echo + "\r\n+SBDREG:2\r\n\r\nOK\r\n";
        if (command == "AT+SBDREG") return echo + "\r\n+SBDREG:2,0\r\n\r\nOK\r\n";
        if (command == "AT+SBDD0") return echo + "\r\n0\r\n\r\nOK\r\n";
        if (command == "AT+SBDWT") {
            m_awaitingText = true;
            return echo + "\r\nREADY\r\n";
        }
        if (command == "AT+SBDIX") return echo + "\r\n+SBDIX: 0, " + std::to_string(++m_sent) + ", 0, 0, 0, 0\r\n\r\nOK\r\n";
        if (command.rfind("AT", 0) == 0) return echo + "\r\nOK\r\n";
        return echo + "\r\nERROR\r\n";
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }

private:
    std::mutex m_lock;
    bool m_awaitingText = false;
    int m_sent = 0;
    std::vector<std::string> m_texts;
};

class ModemManagerSbdTest : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override {
        modems.Add(Modem("Iridium", "IR9602", "8", 60, kSbdPort, 0, 20));
    }
    int ModemEntryCount() const override { return 1; }

    SbdDialogue m_sbd;
    modems_test_support::ScriptedDevice m_device{kSbdPort, [this](const std::string& c) { return m_sbd(c); }};
};

// Each record the chain stores goes out as one SBD message in the modem's one-line format: the
// messages count the record numbers up, and the last carries the number and time of the last
// record recvaultd holds.
TEST_F(ModemManagerSbdTest, RecordsOfTheChainArriveAsSbdMessages) {
    ASSERT_TRUE(m_device.ok());
    ASSERT_NO_FATAL_FAILURE(RecordThePolledSensor());
    ChangeNode("IR9602-8", [](CXmlNodeConfig& node) {
        Set(node, CONFIG_CATEGORY_USER, "Power Settings", "Warm up Time", "1");
    });
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartManager());
    ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_sbd.Texts().size() >= 3; }, 90000)) << m_device.Commands().size();
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    CGroupDataValues stored;
    ASSERT_EQ(m_storage->GetLastRecordValues(0, &stored), 0);
    const std::string last = std::to_string(stored.GetRecordNumber());
    auto numberOf = [](const std::string& text) { return text.substr(text.rfind('\t') + 1); };
    ASSERT_TRUE(WaitUntil([&] { return numberOf(m_sbd.Texts().back()) == last; }, 60000)) << m_sbd.Texts().back();
    const std::vector<std::string> texts = m_sbd.Texts();
    long previous = 0;
    for (const std::string& text : texts) {
        EXPECT_EQ(text.compare(0, 8, "KLP4100\t"), 0) << text;
        const long number = std::strtol(numberOf(text).c_str(), nullptr, 10);
        EXPECT_GT(number, previous) << text;
        previous = number;
    }
    EXPECT_NE(texts.back().find(stored.GetTimeStamp().FormatISO8601(FALSE).str()), std::string::npos)
        << texts.back() << " / " << stored.GetTimeStamp().FormatISO8601(TRUE).str();
}

// ---------------------------------------------------------------------------------------------
// Records of the chain through a GSM SMS modem: the GSM modem is played on a pseudo-terminal (text
// mode, a message store listed with "+CMGL:", messages sent after the "> " prompt).

class GsmDialogue {
public:
    std::string operator()(const std::string& command) {
        std::lock_guard<std::mutex> g(m_lock);
        if (!command.empty() && command.back() == '\x1A') {
            m_sent.emplace_back(m_number, command.substr(0, command.size() - 1));
            return "\r\n+CMGS: " + std::to_string(m_sent.size()) + "\r\n\r\nOK\r\n";
        }
        if (command.rfind("AT+CMGS=\"", 0) == 0) {
            m_number = command.substr(9, command.size() - 10);
            return "\r\n> ";
        }
        if (command == "AT+CMGL=\"REC UNREAD\"") {
            std::string reply = m_listing;
            m_listing.clear();
            return reply + "\r\nOK\r\n";
        }
        if (command.rfind("AT", 0) == 0) return "\r\nOK\r\n";
        return "\r\nERROR\r\n";
    }
    // A request from a phone in the store, as the modem lists it.
    void Request(const std::string& sender, const std::string& body) {
        std::lock_guard<std::mutex> g(m_lock);
        m_listing += "\r\n+CMGL: 1,\"REC UNREAD\",\"" + sender + "\",,\"26/12/17,12:00:00+04\"\r\n" + body + "\r\n";
    }
    std::vector<std::pair<std::string, std::string>> Sent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::string m_number, m_listing;
    std::vector<std::pair<std::string, std::string>> m_sent;
};

class ModemManagerSmsTest : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override { modems.Add(Modem("Gsm", "PYR650", "8", 50, kSbdPort, 0, 20)); }
    int ModemEntryCount() const override { return 1; }

    GsmDialogue m_gsm;
    modems_test_support::ScriptedDevice m_device{kSbdPort, [this](const std::string& c) { return m_gsm(c); }};
};

// A phone asks "DATA" after the chain stored some records: the answer is the last record in the
// modem's one-line format (without its TABs: an SMS carries no control character but LF), with the
// number and time of the last record recvaultd holds.
TEST_F(ModemManagerSmsTest, ADataRequestIsAnsweredWithTheLastRecordOfTheChain) {
    ASSERT_TRUE(m_device.ok());
    ASSERT_NO_FATAL_FAILURE(RecordThePolledSensor());
    ASSERT_NO_FATAL_FAILURE(StartManager());
    ASSERT_EQ(m_recorder->StartGroup(0, 5.0f), 0);
    auto* gsm = dynamic_cast<CModemGsmSms*>(m_manager->GetModem(0));
    ASSERT_NE(gsm, nullptr);
    // A line delivered to the modem ends in its record's number (a number elsewhere in the line, a
    // value's digits, is no sign of it).
    const auto endsInNumber = [](const CString& text, long number) {
        std::string line(text.GetString());
        while (!line.empty() && static_cast<unsigned char>(line.back()) < 0x20) line.pop_back();
        const std::string field = "\t" + std::to_string(number);
        return line.size() >= field.size() && line.compare(line.size() - field.size(), field.size(), field) == 0;
    };
    // Stopped once the modem has had the last stored record, the third or a later one: stopping the
    // group ends the modem's data session, and a record it has not had by then is not delivered (the
    // format holds a record a moment before its delivery). The records come 5 s apart, so the stop
    // is made well before the next one.
    CGroupDataValues stored;
    CString last;
    ASSERT_TRUE(WaitUntil([&] {
        if (m_storage->GetLastRecordValues(0, &stored) != 0 || stored.GetRecordNumber() < 3) return false;
        last = gsm->GetLatestData();
        return endsInNumber(last, stored.GetRecordNumber());
    }, 90000)) << last.GetString();
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    CGroupDataValues after;
    ASSERT_EQ(m_storage->GetLastRecordValues(0, &after), 0);
    ASSERT_EQ(after.GetRecordNumber(), stored.GetRecordNumber()) << "a record was stored between the check and the stop";
    ASSERT_EQ(gsm->GetLatestData(), last);

    m_gsm.Request("+4790000001", "DATA");
    ASSERT_TRUE(m_device.Send("\r\n+CMTI: \"SM\",1\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return !m_gsm.Sent().empty(); }, 30000));
    const auto answer = m_gsm.Sent().front();
    EXPECT_EQ(answer.first, "+4790000001");
    // The one-line record as sent by SMS: control characters other than LF (its TABs) left out.
    std::string expected;
    for (char c : std::string(last.GetString()))
        if (c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) expected += c;
    EXPECT_EQ(answer.second, expected);
    EXPECT_EQ(answer.second.compare(0, 7, "KLP4100"), 0) << answer.second;
    const std::string number = std::to_string(stored.GetRecordNumber());
    EXPECT_EQ(answer.second.compare(answer.second.size() - number.size(), number.size(), number), 0) << answer.second;
    EXPECT_NE(answer.second.find(stored.GetTimeStamp().FormatISO8601(FALSE).str()), std::string::npos)
        << answer.second << " / " << stored.GetTimeStamp().FormatISO8601(TRUE).str();
}

// ---------------------------------------------------------------------------------------------
// End to end through an H-2221 transmitter (model 2.2) played on a pseudo-terminal in real time:
// its self-timed windows come every 8 s, the margin before them is 2 s. The records of the chain
// reach its timed buffer as one-line ASCII in "TimedData=" commands; one of them is decoded against
// the record recvaultd holds, and the transmissions at the windows are counted.

constexpr unsigned kH2221Port = 2;
constexpr const char* kH2221Node = "H2221-9";

class ModemManagerH2221Test : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override {
        modems.Add(Modem("Goes", "H2221", "9", 22, kH2221Port, 0, 20));
    }
    int ModemEntryCount() const override { return 1; }

    h2221_peer::H2221Peer m_peer{"2.2", [] { return CSystemTime::GetCurrentTime(); }, 8000};
    modems_test_support::ScriptedDevice m_h2221{kH2221Port, [this](const std::string& c) { return m_peer(c); }};
};

TEST_F(ModemManagerH2221Test, RecordsOfTheChainReachTheTimedBuffer) {
    ASSERT_TRUE(m_h2221.ok());
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        m_peer.date = "03/01/2026";
        m_peer.enabled = false;
    }
    recordchain::UseStartIntervalForMain(*m_config);
    ChangeNode(kSensorID, [](CXmlNodeConfig& node) { serialtest::SetPolledSettings(node, false, false); });
    ChangeNode(kH2221Node, [](CXmlNodeConfig& node) {
        Set(node, 1, "Data Delivery", "Time Margin Before Tx", "2");
        Set(node, 1, "H-2221 Config", "Timed Window Length", "5");
        Set(node, 1, "GPS", "Enable GPS Read", "false");
    });
    if (HasFatalFailure()) return;
    std::deque<std::string> answers;
    for (int k = 1; k <= 100; ++k) answers.push_back(std::to_string(k) + "," + std::to_string(k) + ".5,-1\r\n");
    m_sensor.Script(answers);
    ASSERT_EQ(m_sensors->RefreshSensor(kSensorID), 0);
    ASSERT_EQ(m_sensors->RefreshConfig(), 0);
    ASSERT_EQ(m_recorder->ReloadConfig(), 0);
    m_manager = std::make_unique<CModemManagerImplement>();
    ASSERT_EQ(m_manager->Init(), 0);
    ASSERT_EQ(m_manager->GetModemCount(), 1);
    auto* h2221 = dynamic_cast<CModemH2221*>(m_manager->GetModem(0));
    ASSERT_NE(h2221, nullptr);
    ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);

    // A delivered text whose record number is that of the last stored record: it carries that
    // record's time.
    std::string match;
    CGroupDataValues stored;
    ASSERT_TRUE(WaitUntil([&] {
        if (m_storage->GetLastRecordValues(0, &stored) != 0) return false;
        std::lock_guard<std::mutex> g(m_peer.lock);
        for (const std::string& text : m_peer.delivered)
            if (text.substr(text.rfind('\t') + 1) == std::to_string(stored.GetRecordNumber())) match = text;
        return !match.empty();
    }, 90000)) << "no delivered text matches a stored record";
    EXPECT_EQ(match.compare(0, 8, "KLP4100\t"), 0) << match;
    EXPECT_NE(match.find(stored.GetTimeStamp().FormatISO8601(FALSE).str()), std::string::npos)
        << match << " / " << stored.GetTimeStamp().FormatISO8601(TRUE).str();
    // Configured with the node's values, enabled, and a window's transmission counted.
    EXPECT_EQ(m_h2221.Count("TimedWindowLength=005"), 1u);
    EXPECT_GE(m_h2221.Count("Transmitter=ENABLED"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return h2221->GetCounters().Get(CModemCounters::MESSAGES_TRANSMITTED) >= 1; }, 60000));
    {
        std::lock_guard<std::mutex> g(m_peer.lock);
        EXPECT_FALSE(m_peer.sent.empty());
        for (const std::string& text : m_peer.sent) EXPECT_EQ(text.compare(0, 8, "KLP4100\t"), 0) << text;
    }
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_h2221.Count("Transmitter=DISABLED") >= 1; }));
}

// ---------------------------------------------------------------------------------------------
// A GTX transmitter (version 2.0) simulated on a pseudo-terminal from its dialogue, beside the
// scripted GPS source (first in the layout, so it stays the GPS source). Its next window is always
// 3 s away, its window 5 s long and the data goes in 1 s before it: a cycle every 13 s.

constexpr unsigned kGtxPort = 2;
constexpr const char* kGtxNode = "GTX20-9";

class ModemManagerGtxTest : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override {
        modems.Add(Modem("Gps", "GPS30", "7", kScriptedGpsType, kGpsPort, 0, 20));
        modems.Add(Modem("Gtx", "GTX20", "9", MODEM_TYPE_GTX_2, kGtxPort, 0, 20));
    }
    int ModemEntryCount() const override { return 2; }

    void SetUp() override {
        ASSERT_TRUE(m_gtxLine.ok());
        ASSERT_NO_FATAL_FAILURE(ModemManagerTest::SetUp());
        {
            std::lock_guard<std::mutex> guard(m_gtx.lock);
            m_gtx.timeToNext = "00:00:03";
        }
        ASSERT_NO_FATAL_FAILURE(ChangeNode(kGtxNode, [](CXmlNodeConfig& node) {
            Set(node, 1, "Data Delivery", "Time Margin Before Tx", "1");
            Set(node, 1, "GTX Config", "Timed Window Length", "5");
        }));
    }
    void TearDown() override {
        if (m_recorder) m_recorder->StopGroup(0);
        ModemManagerTest::TearDown();
    }

    // The texts that went into the timed buffer, in order.
    std::vector<std::string> Delivered() {
        std::vector<std::string> texts;
        for (const std::string& command : m_gtxLine.Commands())
            if (command.rfind("TDT=", 0) == 0) texts.push_back(command.substr(4));
        return texts;
    }

    gtx_device::GtxDevice m_gtx{false};
    modems_test_support::ScriptedDevice m_gtxLine{kGtxPort, [this](const std::string& c) { return m_gtx.Answer(c); }};
};

// End to end: records made by probehubd, cyclerund and recvaultd reach the transmitter's timed
// buffer as one-line texts, each the number and time of the record stored last when it went in.
TEST_F(ModemManagerGtxTest, RecordsOfTheChainReachTheTimedBuffer) {
    ASSERT_NO_FATAL_FAILURE(RecordThePolledSensor());
    ASSERT_NO_FATAL_FAILURE(StartManager());
    ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
    ASSERT_TRUE(WaitUntil([&] { return Delivered().size() >= 2; }, 90000));
    // Each cycle puts in the record recvaultd holds last at that moment (a record every 2 s, a cycle
    // every 13 s): wait for a moment when the last text and the last stored record agree. (A record
    // stored just before the group stops never goes out: the session ends with the group.)
    CGroupDataValues stored;
    std::string last, number;
    ASSERT_TRUE(WaitUntil([&] {
        if (m_storage->GetLastRecordValues(0, &stored) != 0) return false;
        number = "\t" + std::to_string(stored.GetRecordNumber());
        last = Delivered().back();
        return last.size() > number.size() && last.compare(last.size() - number.size(), number.size(), number) == 0;
    }, 90000)) << last << " / record" << number;
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    // "KLP4100\t<serial>\t<name>\t<time>\t<record number>"
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t tab = last.find('\t', start);
        fields.push_back(last.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    ASSERT_GE(fields.size(), 3u) << last;
    EXPECT_EQ(fields.front(), "KLP4100");
    EXPECT_NE(std::find(fields.begin(), fields.end(), stored.GetTimeStamp().FormatISO8601(FALSE).str()), fields.end())
        << last;
    // The transmitter was configured by its script and enabled before the first data went in.
    const std::vector<std::string> commands = m_gtxLine.Commands();
    const auto script = std::find(commands.begin(), commands.end(), "PID=00000002");
    const auto enable = std::find(commands.begin(), commands.end(), "ETX");
    const auto data = std::find_if(commands.begin(), commands.end(),
                                   [](const std::string& c) { return c.rfind("TDT=", 0) == 0; });
    EXPECT_TRUE(script < enable && enable < data) << "script, enable, data out of order";
}

// dialcored with a GTX that never answers while its session runs: once its last client is gone the
// host ends (the transmitter's waits end on the stop).
TEST_F(ModemManagerGtxTest, DialcoredEndsWhileTheTransmitterIsSilent) {
    ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\dialcore.dll"), S_OK);
    ASSERT_EQ(kelptest::RunProgram("\\Windows\\dialcored.exe", {"/RegServer"}), 0);
    ChangeNode("KLP4100-1001", [](CXmlNodeConfig& node) { Set(node, 1, "GPS Settings", "GPS Source", "0"); });
    {
        std::lock_guard<std::mutex> guard(m_gtx.lock);
        m_gtx.silent = true;
    }
    auto client = std::make_unique<CModemManagerClient>("modem_manager_test");
    ASSERT_TRUE(client->Create(TRUE, nullptr));
    EXPECT_EQ(client->Init(), 0);
    ASSERT_EQ(m_recorder->StartGroup(0, 2.0f), 0);
    // The session start wakes the transmitter, which never answers.
    ASSERT_TRUE(WaitUntil([&] { return m_gtxLine.CommandCount() >= 1; }, 30000));
    ExpectDialcoredEndsWithoutItsLastClient(client);
}

// ---------------------------------------------------------------------------------------------
// The GPS receiver and the GPS and AIS modem of the factory, end to end: a receiver on a
// pseudo-terminal sends real NMEA whose position becomes the position of the next record (through
// the manager, probehubd and recvaultd) and whose ZDA time, 90 s ahead, becomes a time adjustment
// committed through clockkeeperd; the records reach an AIS unit as broadcast messages decoded by
// gpsdecode and the Python ais module.

constexpr unsigned kAisPort = 8;
constexpr const char* kGpsReceiverNode = "GPS16-8";
constexpr const char* kAisNode = "AISGPS-2";

// The receiver's sentences, about three times a second, dated by the device clock: RMC and GGA at
// 59.9 N 10.7 W, and a ZDA `zdaAheadMs` ahead of the clock (or dated 1999).
class NmeaReceiver {
public:
    explicit NmeaReceiver(kelptest::PseudoTerminalPeer& line) : m_line(line) {
        m_thread = std::thread([this] { Run(); });
    }
    ~NmeaReceiver() {
        m_stop.store(true);
        m_thread.join();
    }
    std::atomic<LONGLONG> zdaAheadMs{90000};
    std::atomic<bool> zda1999{false};

private:
    static std::string Sentence(const std::string& body) { return modems_test_support::PeerSentence(body); }
    void Run() {
        while (!m_stop.load()) {
            const SYSTEMTIME now = CSystemTime::GetCurrentTime().GetSystemTime();
            SYSTEMTIME zda = CSystemTime::GetCurrentTime().Plus(zdaAheadMs.load()).GetSystemTime();
            if (zda1999.load()) zda.wYear = 1999;
            char rmc[128], gga[128], zdaBody[64];
            std::snprintf(rmc, sizeof rmc, "GPRMC,%02d%02d%02d,A,5954.000,N,01042.000,W,0.0,0.0,%02d%02d%02d,,",
                          now.wHour, now.wMinute, now.wSecond, now.wDay, now.wMonth, now.wYear % 100);
            std::snprintf(gga, sizeof gga, "GPGGA,%02d%02d%02d,5954.000,N,01042.000,W,1,09,0.9,12.0,M,40.0,M,,",
                          now.wHour, now.wMinute, now.wSecond);
            std::snprintf(zdaBody, sizeof zdaBody, "GPZDA,%02d%02d%02d.00,%02d,%02d,%04d,00,00", zda.wHour,
                          zda.wMinute, zda.wSecond, zda.wDay, zda.wMonth, zda.wYear);
            m_line.Send(Sentence(rmc) + Sentence(gga) + Sentence(zdaBody));
            m_line.Receive(1, 300);  // the receiver's pace (the logger sends it nothing)
        }
    }
    kelptest::PseudoTerminalPeer& m_line;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class ModemManagerGpsTest : public ModemManagerTest {
protected:
    void AddModems(CXmlLayoutModems& modems) override {
        modems.Add(Modem("GPS Receiver", "GPS16", "8", MODEM_TYPE_GPS, kGpsPort, 0, 51));
        modems.Add(Modem("AIS Station", "AISGPS", "2", MODEM_TYPE_GPS_AIS, kAisPort, 0, 40));
    }
    int ModemEntryCount() const override { return 2; }
    void SetUp() override {
        ASSERT_TRUE(m_aisLine.ok());
        ASSERT_NO_FATAL_FAILURE(ModemManagerTest::SetUp());
        // The factory's own type 30, not the fixture's scripted one.
        RegisterModemType(kScriptedGpsType, nullptr);
    }
    CModemGpsReceiver* Receiver() {
        for (int i = 0; i < m_manager->GetModemCount(); ++i) {
            CModemComPort* modem = m_manager->GetModem(i);
            if (modem != nullptr && modem->GetModemName() == kGpsReceiverNode)
                return dynamic_cast<CModemGpsReceiver*>(modem);
        }
        return nullptr;
    }
    kelptest::PseudoTerminalPeer m_aisLine{kAisPort};
};

TEST_F(ModemManagerGpsTest, NmeaBecomesRecordPositionAndTimeAdjustmentAndRecordsReachTheAisUnit) {
    recordchain::UseStartIntervalForMain(*m_config);
    ChangeNode(kSensorID, [](CXmlNodeConfig& node) { serialtest::SetPolledSettings(node, false, false); });
    ChangeNode(kAisNode, [](CXmlNodeConfig& node) { Set(node, 2, "Data Source", "Recorder Group Index", "0"); });
    if (HasFatalFailure()) return;
    std::deque<std::string> answers;
    for (int k = 1; k <= 200; ++k) answers.push_back(std::to_string(k) + ",1.5,-2\r\n");
    m_sensor.Script(answers);
    ASSERT_EQ(m_sensors->RefreshSensor(kSensorID), 0);
    ASSERT_EQ(m_sensors->RefreshConfig(), 0);
    ASSERT_EQ(m_recorder->ReloadConfig(), 0);
    ASSERT_NO_FATAL_FAILURE(StartManager());
    CModemGpsReceiver* receiver = Receiver();
    ASSERT_NE(receiver, nullptr);
    ASSERT_EQ(m_manager->GetGpsSource(), receiver);
    CTimeManagerClient time("modem_manager_test");
    ASSERT_TRUE(time.Create(TRUE, nullptr));
    NmeaReceiver gps(m_gpsLine);
    ASSERT_EQ(m_recorder->StartGroup(0, 3.0f), 0);

    // The receiver's position in a record of the chain.
    ASSERT_TRUE(WaitUntil([&] {
        CGroupDataValues stored;
        if (m_storage->GetLastRecordValues(0, &stored) != 0 || stored.GetSystemParameters() == nullptr) return false;
        CParameterValue* latitude = stored.GetSystemParameters()->GetParameters().Lookup(7);
        CParameterValue* longitude = stored.GetSystemParameters()->GetParameters().Lookup(8);
        return latitude != nullptr && longitude != nullptr && latitude->GetStatusCode() == 0 &&
               std::abs(latitude->GetValue()->dblVal - 59.9) < 1e-9 &&
               std::abs(longitude->GetValue()->dblVal + 10.7) < 1e-9;
    }, 60000));

    // GPS time 90 s ahead: an adjustment of about 90 s is requested; the test commits it as the
    // system manager would, and the device clock moves.
    LONGLONG requested = 0;
    ASSERT_TRUE(WaitUntil([&] { return time.GetRequestedTimeAdjustment(&requested) == 0; }, 30000));
    EXPECT_NEAR(static_cast<double>(requested), 90000.0, 3000.0);
    const CSystemTime beforeCommit = CSystemTime::GetCurrentTime();
    ASSERT_EQ(time.CommitTimeAdjustment(), 0);
    EXPECT_GE(CSystemTime::GetCurrentTime().DiffMs(beforeCommit), 85000);
    // The receiver is still 90 s ahead of the moved clock: a second sync within 10 minutes is
    // refused.
    ASSERT_TRUE(WaitUntil([&] { return Logged("Too short time since last full sync"); }, 30000));
    EXPECT_NE(time.GetRequestedTimeAdjustment(&requested), 0);

    // A ZDA dated 1999 gives no time-sync triple: the fixes handed over carry none.
    gps.zda1999.store(true);
    ASSERT_TRUE(WaitUntil([&] {
        CGPSData data;
        receiver->GetGPSData(&data);
        return data.GetStatus() == CGPSData::STATUS_VALID && !data.GetTimeSync(nullptr, nullptr, nullptr);
    }, 30000));

    // The records at the AIS unit as broadcast messages: each decoded by both decoders; a record
    // that carried the receiver's position gives it in its message (one without a fresh reading
    // gives "not available").
    std::string got;
    size_t messages = 0;
    std::map<std::string, std::string> out;
    ASSERT_TRUE(WaitUntil([&] {
        got += m_aisLine.ReceiveSome();
        const size_t lines = static_cast<size_t>(std::count(got.begin(), got.end(), '\n'));
        if (lines == messages) return false;
        messages = lines;
        out = formats_test_support::RunPython(kBroadcastDecoder, got.substr(got.find('!')));
        return out["_output"].find("m=-10.7000 59.9000 ") != std::string::npos;
    }, 60000)) << out["_output"];
    EXPECT_EQ(out["bad"], "0") << out["_output"];
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
}

}  // namespace modem_manager_test
