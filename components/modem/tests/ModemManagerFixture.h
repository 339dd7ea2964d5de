// The modem manager's fixture on the real parts around it, each in its own host program: rigmapd
// (the layout with the modems), setupkeeperd with the device configuration service (the modem
// nodes), probehubd with the serial sensor service and a polled sensor on a pseudo-terminal,
// cyclerund, recvaultd and clockkeeperd, on a device folder of its own. Used by the manager's tests
// and by the benchmark that measures dialcored itself.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/DataValues.h"
#include "components/communication/engine/tests/EngineTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "components/modem/ModemManagerImplement.h"
#include "components/modem/ModemSerialOutput.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/ModemGpsReceiver.h"
#include "components/modem/modems/ModemGsmSms.h"
#include "components/modem/modems/ModemH2221.h"
#include "components/modem/modems/tests/GtxDevice.h"
#include "components/modem/modems/tests/H2221PeerSupport.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/sensormanager/tests/fakeprobes.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/tests/PolledSensorDevice.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"


namespace modem_manager_fixture {

namespace sb = platform::simboard;
using kelptest::WaitUntil;

inline constexpr const char* kSensorID = "S1";
inline constexpr unsigned kSerialPort = 1;  // the plain serial output
inline constexpr unsigned kGpsPort = 6;     // the scripted GPS modem
inline constexpr unsigned kIridiumPort = 7; // an Iridium modem whose peer never answers
inline constexpr const char* kSerialNode = "BX050-1";
inline constexpr const char* kGpsNode = "GPS30-7";
inline constexpr LONG kScriptedGpsType = 30;

// A GPS-capable modem whose fix the test sets; it tells the manager as a receiver would.
class ScriptedGpsModem : public CModemComPort {
public:
    explicit ScriptedGpsModem(HANDLE hLog) : CModemComPort("ModemManager.dll", hLog) {}
    ~ScriptedGpsModem() override { StopModule(); }
    BOOL IsGPSEnabled() override { return TRUE; }
    void OnNewFrame(const CString&) override {}
    // The manager's calls on the GPS source, counted; the times of the updates it scheduled.
    BOOL StartGPSSession(BOOL) override {
        ++m_starts;
        return TRUE;
    }
    BOOL EndGPSSession() override {
        ++m_ends;
        return TRUE;
    }
    BOOL ScheduleGPSUpdate(const CSystemTime& time) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_scheduled.push_back(time);
        return TRUE;
    }
    std::vector<CSystemTime> Scheduled() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_scheduled;
    }
    std::atomic<int> m_starts{0};
    std::atomic<int> m_ends{0};
    void SetFix(const CGPSData& fix, bool announce) {
        {
            CSingleLock lock(&m_GPSLock, TRUE);
            m_GPSData = fix;
        }
        if (announce && m_pGpsUpdatedEvent != nullptr) m_pGpsUpdatedEvent->SetEvent();
    }

private:
    std::mutex m_lock;
    std::vector<CSystemTime> m_scheduled;
};

inline std::atomic<ScriptedGpsModem*> g_gpsModem{nullptr};

// The decoder of the text that reached an AIS unit: for each binary broadcast message whose
// checksum holds it prints "m=<lon> <lat> <day> <hour> <minute>" when both decoders agree on the
// position (the Python ais module on the whole message 8 rebuilt from the BBM's payload, gpsdecode
// on the same message as a VDM sentence), and "bad=<n>" for those that do not.
inline const char* const kBroadcastDecoder = R"PY(
import sys, json, subprocess, ais
bad = 0
for s in sys.stdin.read().split("\r\n"):
    if not s.startswith("!") or "BBM," not in s:
        continue
    body = s[1:-3]
    cs = 0
    for c in body: cs ^= ord(c)
    if "%02X" % cs != s[-2:]:
        bad += 1
        continue
    f = body.split(",")
    bits = ""
    for ch in f[6]:
        v = ord(ch) - 48
        if v > 40: v -= 8
        bits += format(v, "06b")
    full = format(8, "06b") + "00" + format(123456789, "030b") + "00" + bits[:320]
    out = ""
    for i in range(0, len(full), 6):
        v = int(full[i:i+6], 2); out += chr(v + 48 if v < 40 else v + 56)
    d = ais.decode(out, 0)
    vdm = "AIVDM,1,1,,A,%s,0" % out
    c = 0
    for ch in vdm: c ^= ord(ch)
    r = subprocess.run(["gpsdecode", "-u", "-j"], input="!%s*%02X\n" % (vdm, c), capture_output=True, text=True)
    j = json.loads(r.stdout)
    if d["dac"] != 1 or d["fi"] != 31 or "%.4f %.4f" % (d["x"], d["y"]) != "%.4f %.4f" % (j["lon"] / 60000.0, j["lat"] / 60000.0):
        bad += 1
        continue
    print("m=%.4f %.4f %d %d %d" % (d["x"], d["y"], d["utc_day"], d["utc_hour"], d["utc_min"]))
print("bad=%d" % bad)
)PY";

class ModemManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {kFakeConfigServicesLibrary, kFakeProbesLibrary, "\\Windows\\probehub.dll", "\\Windows\\cyclerun.dll",
             "\\Windows\\recvault.dll", "\\Windows\\lineprobe.dll", "\\Windows\\setupkeeper.dll",
             "\\Windows\\unitsetup.dll", "\\Windows\\probesetup.dll", "\\Windows\\rigmap.dll",
             "\\Windows\\clockkeeper.dll"},
            {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\recvaultd.exe",
             "\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe", "\\Windows\\clockkeeperd.exe"}));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
        ASSERT_TRUE(m_sensorLine.ok());
        ASSERT_TRUE(m_serialLine.ok());
        ASSERT_TRUE(m_gpsLine.ok());
        // The layout manager's own start sets up the modem types and data protocols (this client
        // keeps rigmapd running until the layout is given).
        m_layoutStart = std::make_unique<CLayoutManagerClient>("modem_manager_test");
        ASSERT_TRUE(m_layoutStart->Create(TRUE, nullptr));
        m_layoutStart->Init();
        CXmlLayout stored;
        ASSERT_NO_FATAL_FAILURE(recordchain::SetChainLayout(
            m_layout, "modem_manager_test", kSensorID, 3,
            [this](CXmlLayout& layout) {
                enginetest::SetInstrument(layout, FALSE, 0);
                CXmlLayoutCommunication& communication = layout.m_HardwareLayout.m_Communication;
                CXmlLayoutModems& modems = communication.m_Modems;
                modems.RemoveAll();
                AddModems(modems);
            },
            &stored));
        ASSERT_EQ(stored.m_HardwareLayout.m_Communication.m_Modems.GetChildCount(), ModemEntryCount());
        ASSERT_TRUE(m_iridiumLine.ok());
        ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_config, "modem_manager_test"));
        ASSERT_NO_FATAL_FAILURE(recordchain::StartRecordingChain(m_storage, m_sensors, m_recorder, "modem_manager_test"));
        RegisterModemType(kScriptedGpsType, [](HANDLE hLog) {
            auto* modem = new ScriptedGpsModem(hLog);
            g_gpsModem = modem;
            return static_cast<CModemComPort*>(modem);
        });
    }

    void TearDown() override {
        if (HasFailure()) recordchain::PrintLogLines();
        m_manager.reset();
        RegisterModemType(kScriptedGpsType, nullptr);
        g_gpsModem = nullptr;
        m_sensor.Stop();
        m_recorder.reset();
        m_sensors.reset();
        m_storage.reset();
        m_config.reset();
        m_layout.reset();
        m_layoutStart.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // The layout's modem entries (a fixture of its own may give others).
    virtual void AddModems(CXmlLayoutModems& modems) {
        modems.Add(Modem("Null Modem", "BX050", "1", 0, kSerialPort, 0, 20));
        modems.Add(Modem("Loose", "LSE", "1", 0, 0, 0, 20));
        modems.Add(Modem("Future", "FUT", "1", 45, 5, 0, 20));
        modems.Add(Modem("Gps", "GPS30", "7", kScriptedGpsType, kGpsPort, 0, 20));
        modems.Add(Modem("Iridium", "IR9602", "3", 60, kIridiumPort, 0, 20));
    }
    virtual int ModemEntryCount() const { return 5; }

    static CXmlLayoutModem* Modem(const char* name, const char* number, const char* serial, LONG type, LONG port,
                                  LONG mode, LONG protocol) {
        auto* modem = new CXmlLayoutModem();
        modem->m_ProductName.SetValue(name);
        modem->m_ProductNumber.SetValue(number);
        modem->m_SerialNumber.SetValue(serial);
        modem->m_ModemTypeID.SetInt(type);
        modem->m_ComPort.SetInt(port);
        modem->m_ComPortModeID.SetInt(mode);
        modem->m_DataProtocolID.SetInt(protocol);
        return modem;
    }

    void StartManager() {
        // The scripted modem, the first GPS-capable one, is the GPS source.
        ChangeNode("KLP4100-1001", [](CXmlNodeConfig& node) { Set(node, 1, "GPS Settings", "GPS Source", "0"); });
        m_manager = std::make_unique<CModemManagerImplement>();
        ASSERT_EQ(m_manager->Init(), 0);
    }

    CModemSerialOutput* SerialModem() {
        for (int i = 0; i < m_manager->GetModemCount(); ++i)
            if (auto* m = dynamic_cast<CModemSerialOutput*>(m_manager->GetModem(i))) return m;
        return nullptr;
    }

    // Reads the line until `marker` has come (and returns all read), or the deadline passed. Only
    // the new bytes (and a marker split across reads) are searched: a configuration in pieces is
    // long.
    std::string ReadUntil(const std::string& marker, int ms = 30000) {
        std::string got;
        size_t from = 0;
        WaitUntil([&] {
            got += m_serialLine.ReceiveSome();
            if (got.find(marker, from) != std::string::npos) return true;
            from = got.size() > marker.size() ? got.size() - marker.size() : 0;
            return false;
        }, ms);
        return got;
    }

    // Reads what came on the serial line into `pending` and moves its complete non-empty lines
    // (without CR LF) to `lines`; the number of lines.
    size_t ReadLines(std::string& pending, std::vector<std::string>& lines) {
        pending += m_serialLine.ReceiveSome();
        size_t end;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            if (end > 0) lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 2);
        }
        return lines.size();
    }

    void ChangeNode(const char* nodeID, const std::function<void(CXmlNodeConfig&)>& change) {
        recordchain::ChangeNode(*m_config, nodeID, change);
    }
    static void Set(CXmlNodeConfig& node, LONG category, const char* group, const char* property, const char* value) {
        CXmlProperty* p = enginetest::FindProperty(node, category, group, property);
        ASSERT_NE(p, nullptr) << group << " / " << property;
        p->SetInstanceValue(0, value, TRUE);
    }
    std::string NodeValue(const char* nodeID, LONG cc, const char* group, const char* property) {
        CXmlNodeConfig node;
        EXPECT_EQ(m_config->GetNodeConfigObject(nodeID, &node), 0);
        CXmlProperty* p = enginetest::FindProperty(node, cc, group, property);
        return p != nullptr && p->GetInstance(0) != nullptr ? p->GetInstance(0)->ValueToString().str() : "(missing)";
    }
    // The polled sensor answers "k,k.5,-k" to its k-th poll and is recorded every interval.
    void RecordThePolledSensor() {
        recordchain::UseStartIntervalForMain(*m_config);
        ChangeNode(kSensorID, [](CXmlNodeConfig& node) { serialtest::SetPolledSettings(node, true, false); });
        if (HasFatalFailure()) return;
        std::deque<std::string> answers;
        for (int k = 1; k <= 50; ++k)
            answers.push_back(std::to_string(k) + "," + std::to_string(k) + ".5,-" + std::to_string(k) + "\r\n");
        m_sensor.Script(answers);
        ASSERT_EQ(m_sensors->RefreshSensor(kSensorID), 0);
        ASSERT_EQ(m_sensors->RefreshConfig(), 0);
        ASSERT_EQ(m_recorder->ReloadConfig(), 0);
    }
    static bool Logged(const std::string& text) {
        for (const kelptest::LogLine& l : kelptest::LogLines())
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
    // Releases dialcored's last client and waits for the host to end. Its modem threads end on the
    // stop, none given up as hung (the modem tests check that a stop ends each wait at once); the
    // bound is the one for any host's end on a loaded machine.
    void ExpectDialcoredEndsWithoutItsLastClient(std::unique_ptr<CModemManagerClient>& client) {
        ASSERT_FALSE(kelptest::DeviceProcesses(m_folder.path(), "dialcored").empty());
        client.reset();
        EXPECT_TRUE(WaitUntil([&] { return kelptest::DeviceProcesses(m_folder.path(), "dialcored").empty(); },
                              kelptest::kLoadedHostEndMs));
        EXPECT_FALSE(Logged("Failed to shut down thread"));
    }

    platform::ScopedDeviceFolder m_folder{"kelp-modem-manager"};
    kelptest::PseudoTerminalPeer m_sensorLine{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_sensorLine};
    kelptest::PseudoTerminalPeer m_serialLine{kSerialPort};
    kelptest::PseudoTerminalPeer m_gpsLine{kGpsPort};
    kelptest::PseudoTerminalPeer m_iridiumLine{kIridiumPort};
    std::unique_ptr<CLayoutManagerClient> m_layoutStart;
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CStorageManagerClient> m_storage;
    std::unique_ptr<CSensorManagerClient> m_sensors;
    std::unique_ptr<CGroupRecorderClient> m_recorder;
    std::unique_ptr<CModemManagerImplement> m_manager;
};

}  // namespace modem_manager_fixture
