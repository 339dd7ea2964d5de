// What the modem tests share: layout entries and real modem nodes (built by the device
// configuration service and served by a configuration manager stand-in), a clock the test moves,
// a modem device played on a pseudo-terminal by a script of replies, and the modem log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "components/communication/settings/tests/ConfigManagerStandIn.h"
#include "components/modem/modems/ModemComPort.h"
#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "configservices/unitsetup/tests/UnitsetupTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "xmlmodel/XmlLayout.h"

namespace modems_test_support {

using kelptest::PseudoTerminalPeer;
using kelptest::WaitUntil;

inline std::unique_ptr<CXmlLayoutModem> LayoutModem(const char* productNumber, const char* serialNumber, LONG type,
                                                    LONG comPort, LONG mode, LONG protocol) {
    return std::unique_ptr<CXmlLayoutModem>(
        unitsetuptest::Modem("Test Modem", productNumber, serialNumber, type, comPort, mode, protocol));
}

// A property of the node to set before it is served: config category, property category, name,
// value text.
struct NodeValue {
    LONG configCategory;
    const char* category;
    const char* name;
    const char* value;
};

// A packed node, unpacked, changed by `edit` and packed again.
inline std::vector<BYTE> EditNode(const std::vector<BYTE>& packed, const std::function<void(CNodeConfigReader&)>& edit) {
    CNodeConfigReader reader;
    VARIANT v;
    VariantInit(&v);
    varclass_detail::BytesToVariant(packed.data(), packed.size(), &v);
    EXPECT_TRUE(RetrieveVARClass(&reader, &v));
    VariantClear(&v);
    edit(reader);
    return config_standin::PackNode(&reader);
}

// The real node of the layout entry as the device configuration service builds it, with the
// values changed, in its packed form.
inline std::vector<BYTE> ModemNode(const CXmlLayoutModem& entry, const std::vector<NodeValue>& values) {
    CXmlLayoutInstrument instrument;
    instrument.m_ProductNumber.SetValue("KLP4100");
    instrument.m_SerialNumber.SetValue("1001");
    CXmlLayoutCommunication communication;
    const LONG type = entry.m_ModemTypeID.GetInt();
    communication.m_ModemTypes.Add(new CXmlLayoutModemType(type, "Test Modem Type", "", entry.m_ProductNumber.GetValue()));
    communication.m_DataProtocols.Add(new CXmlLayoutDataProtocol(entry.m_DataProtocolID.GetInt(), "Protocol", "", "1"));
    communication.m_Modems.Add(new CXmlLayoutModem(entry));
    CConfigServiceImplement service;
    service.AdoptLayouts(instrument, communication);
    EXPECT_TRUE(service.GenerateModemConfig());
    CString nodeID;
    nodeID.Format("%s-%s", entry.m_ProductNumber.GetValue().GetString(), entry.m_SerialNumber.GetValue().GetString());
    CXmlNodeConfig* node = service.GetNodeConfig(nodeID);
    EXPECT_NE(node, nullptr);
    std::vector<BYTE> packed = config_standin::PackNode(node);
    if (values.size() == 0) return packed;
    return EditNode(packed, [&values](CNodeConfigReader& reader) {
        for (const NodeValue& value : values) {
            CXmlProperty* property = reader.FindProperty(value.configCategory, value.category, value.name);
            EXPECT_NE(property, nullptr) << value.name;
            if (property != nullptr) {
                EXPECT_TRUE(property->SetInstanceValue(0, value.value, FALSE)) << value.name;
            }
        }
    });
}
inline std::vector<BYTE> ModemNode(const CXmlLayoutModem& entry, std::initializer_list<NodeValue> values) {
    return ModemNode(entry, std::vector<NodeValue>(values));
}

// A configuration manager stand-in serving nodes; the interface pointer the modems bind to.
struct ConfigManager {
    ConfigManager() {
        platform::ComObject<config_standin::CConfigManagerStandIn>* object = nullptr;
        platform::ComObject<config_standin::CConfigManagerStandIn>::CreateInstance(&object);
        object->AddRef();
        standIn = object;
        pointer.m_pInterface = object;
    }
    void Serve(const CXmlLayoutModem& entry, const std::vector<NodeValue>& values) {
        CString nodeID;
        nodeID.Format("%s-%s", entry.m_ProductNumber.GetValue().GetString(),
                      entry.m_SerialNumber.GetValue().GetString());
        standIn->nodes[nodeID] = ModemNode(entry, values);
    }
    config_standin::CConfigManagerStandIn* standIn = nullptr;
    CComInterfacePtr<IConfigManager> pointer;
};

// A UTC clock that stands still until the test moves it.
class FakeClock {
public:
    FakeClock() {
        SYSTEMTIME t{};
        t.wYear = 2026; t.wMonth = 3; t.wDay = 1; t.wHour = 12;
        m_now = CSystemTime(t);
    }
    CSystemTime Now() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_now;
    }
    void Advance(LONGLONG ms) {
        std::lock_guard<std::mutex> g(m_lock);
        m_now.AddMs(ms);
    }
    CModemComPort::Clock AsClock() {
        return [this] { return Now(); };
    }

private:
    std::mutex m_lock;
    CSystemTime m_now;
};

// A modem device on a pseudo-terminal: every command the logger writes (up to CR, or up to 0x1A
// for a message text) goes to the script, whose reply is written back at once. The commands are
// kept in order for the test's checks.
class ScriptedDevice {
public:
    using Script = std::function<std::string(const std::string& command)>;

    ScriptedDevice(unsigned port, Script script) : m_peer(port), m_script(std::move(script)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedDevice() {
        m_stop.store(true);
        m_thread.join();
    }
    bool ok() const { return m_peer.ok(); }
    PseudoTerminalPeer& peer() { return m_peer; }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_commands;
    }
    size_t CommandCount() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_commands.size();
    }
    size_t Count(const std::string& command) {
        std::lock_guard<std::mutex> g(m_lock);
        size_t n = 0;
        for (const auto& c : m_commands) n += c == command ? 1 : 0;
        return n;
    }
    // Writes unsolicited text to the logger.
    bool Send(const std::string& text) { return m_peer.Send(text); }

private:
    void Run() {
        std::string pending;
        while (!m_stop.load()) {
            std::string got = m_peer.Receive(1, 20);
            if (got.empty()) continue;
            got += m_peer.Drain(0);
            pending += got;
            for (;;) {
                const size_t end = pending.find_first_of("\r\x1A");
                if (end == std::string::npos) break;
                std::string command = pending.substr(0, end);
                if (pending[end] == '\x1A') command += '\x1A';
                pending.erase(0, end + 1);
                if (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
                if (!command.empty() && command[0] == '\n') command.erase(0, 1);
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_commands.push_back(command);
                }
                const std::string reply = m_script(command);
                if (!reply.empty()) m_peer.Send(reply);
            }
        }
    }

    PseudoTerminalPeer m_peer;
    Script m_script;
    std::mutex m_lock;
    std::vector<std::string> m_commands;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The modem log of a modem name ("" when there is none).
inline std::string ModemLog(const CString& modemName) {
    const std::string path = ResolvedHostPath("SD Card\\Logs\\ModemManager\\ModemLog_" + modemName + ".txt");
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A sentence as a GPS receiver or AIS unit sends it: the start character, the body, "*" and the
// exclusive OR of the body's bytes in upper-case hexadecimal, CR LF.
inline std::string NmeaChecksum(const std::string& body) {
    unsigned sum = 0;
    for (unsigned char c : body) sum ^= c;
    const char* const digits = "0123456789ABCDEF";
    return {digits[(sum >> 4) & 0xF], digits[sum & 0xF]};
}
inline std::string PeerSentence(const std::string& body, char start = '$') {
    return std::string(1, start) + body + "*" + NmeaChecksum(body) + "\r\n";
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace modems_test_support
