// The communication engine in process: the channels it builds for each layout, the master-channel
// rule, the feature report's bytes, notification targets and the queue's bound, record forwarding
// by group mask, master, frequency limit and write flags, the USB events served by the worker,
// clock adjustment ("220" / "221") and a second Init. Channels the test reads are loopback channels
// whose frames the test decodes with its own frame reader.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "components/communication/channels/SerialChannel.h"
#include "components/communication/channels/SocketChannel.h"
#include "components/communication/channels/tests/ChannelTestPeer.h"
#include "components/communication/engine/tests/EngineTestSupport.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSensorInformation.h"
#include "xmlmodel/tests/XmlTestUtil.h"

namespace engine_test {

using channel_peer::LoopbackChannel;
using enginetest::TestEngine;

// Every frame of a channel's output, compressed ones unpacked.
std::vector<channel_peer::Decoded> Frames(const std::string& written) {
    std::vector<channel_peer::Decoded> frames;
    std::string rest = written;
    while (rest.find("{{++!!") != std::string::npos) {
        size_t consumed = 0;
        channel_peer::Decoded outer = channel_peer::Decode(rest, &consumed);
        if (consumed == 0) break;
        frames.push_back(channel_peer::DecodeUnpacked(rest.substr(0, consumed)));
        rest = rest.substr(consumed);
    }
    return frames;
}

// The text of the first element of that name in a document ("" when absent).
std::string ElementText(const std::string& xml, const std::string& name) {
    const std::regex pattern("<" + name + ">([^<]*)</" + name + ">");
    std::smatch m;
    return std::regex_search(xml, m, pattern) ? m[1].str() : std::string();
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_engine = std::make_unique<TestEngine>();
        m_config = enginetest::Attach<enginetest::CConfigManagerStandIn>(m_engine->ConfigManager());
        ASSERT_NE(m_config, nullptr);
        ASSERT_TRUE(m_engine->AttachSettingsReaders());
    }
    void TearDown() override {
        m_engine.reset();
        if (m_config != nullptr) m_config->Release();
        CoUninitialize();
    }

    // The engine's channels from a layout (nothing opened).
    void Build(BOOL lan, int realTimePorts, BOOL usbVirtual) {
        enginetest::SetInstrument(m_engine->Layout(), lan, realTimePorts);
        m_config->nodes[CCommunicationConfig::kNodeID] = enginetest::PackedCommunicationNode(m_engine->Layout());
        m_engine->SetUsbVirtual(usbVirtual);
        m_engine->SetupFromLayout();
    }

    // Loopback channels at the indices (open, ready); the engine owns them.
    std::vector<LoopbackChannel*> Loopbacks(std::initializer_list<int> indices) {
        std::vector<LoopbackChannel*> channels(4, nullptr);
        for (int index : indices) {
            auto* channel = new LoopbackChannel(CString(("Loop" + std::to_string(index)).c_str()));
            m_engine->AdoptChannel(index, channel);
            channels[static_cast<size_t>(index)] = channel;
        }
        return channels;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-engine"};
    std::unique_ptr<TestEngine> m_engine;
    enginetest::CConfigManagerStandIn* m_config = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Channels per layout

std::string DescribeChannels(CCommunicationEngine& engine) {
    std::string text;
    for (int index = 0; index < 4; ++index) {
        CChannelBase* channel = engine.GetChannel(index);
        if (channel == nullptr) continue;
        const char* kind = dynamic_cast<CSerialChannel*>(channel) != nullptr           ? "serial"
                           : dynamic_cast<CSocketServerChannel*>(channel) != nullptr   ? "server"
                           : dynamic_cast<CSocketClientChannel*>(channel) != nullptr   ? "client"
                                                                                       : "?";
        if (!text.empty()) text += " ";
        text += std::to_string(index) + ":" + std::string(engine.GetChannelName(index).GetString()) + ":" + kind;
        if (auto* serial = dynamic_cast<CSerialChannel*>(channel))
            text += "(COM" + std::to_string(serial->GetComPort()) + ")";
    }
    return text;
}

TEST_F(EngineTest, BuildsTheChannelsTheLayoutNames) {
    struct Case {
        BOOL lan;
        int realTimePorts;
        BOOL usbVirtual;
        const char* channels;
    };
    const Case cases[] = {
        {FALSE, 0, TRUE, "2:USB Client:serial(COM4)"},
        {FALSE, 0, FALSE, "2:USB Client:client"},
        {TRUE, 1, TRUE, "0:Modem1:serial(COM21) 1:LAN Server(client ):server 2:USB Client:serial(COM4)"},
        {TRUE, 2, FALSE, "0:Modem1:serial(COM21) 1:LAN Server(client ):server 2:USB Client:client 3:Modem2:serial(COM22)"},
        // A third real-time port is not used.
        {FALSE, 3, TRUE, "0:Modem1:serial(COM21) 2:USB Client:serial(COM4) 3:Modem2:serial(COM22)"},
    };
    for (const Case& c : cases) {
        Build(c.lan, c.realTimePorts, c.usbVirtual);
        EXPECT_EQ(DescribeChannels(*m_engine), c.channels) << c.lan << " " << c.realTimePorts << " " << c.usbVirtual;
        EXPECT_EQ(m_engine->IsLanServerPresent(), c.lan);
        EXPECT_EQ(m_engine->GetChannelName(7), "No Info");
    }
    // The reply header and the instrument's level-4 password.
    CXmlDevice& reply = m_engine->Reply();
    EXPECT_EQ(reply.GetID(), "KLP4100-1001");
    EXPECT_EQ(reply.GetProdName(), "Kelp Logger");
    EXPECT_EQ(reply.GetProdNo(), "KLP4100");
    EXPECT_EQ(reply.GetSerialNo(), "1001");
    EXPECT_EQ(reply.GetDescr(), "Test platform");
    EXPECT_EQ(reply.GetSessionID(), "CFG-7");
    EXPECT_TRUE(std::string(reply.GetXmlns().GetString()).ends_with("RTOutSchema"));
    EXPECT_EQ(m_engine->Level4Password(), GetLevel4Password("KLP4100", "1001"));
}

// ---------------------------------------------------------------------------------------------
// Master channel

TEST_F(EngineTest, ChoosesTheMasterChannelByTheRule) {
    struct Case {
        const char* name;
        std::set<int> present;
        std::set<int> open;
        std::set<int> connected;
        BOOL usbVirtual;
        LONG defaultMaster;
        long before;
        long after;
    };
    const Case cases[] = {
        {"USB virtual COM port open", {0, 2}, {0, 2}, {}, TRUE, 0, -1, 2},
        {"USB network link open only", {0, 2}, {0, 2}, {}, FALSE, 0, -1, 0},
        {"USB network link connected", {0, 2}, {0, 2}, {2}, FALSE, 0, 0, 2},
        {"modem 1 closed keeps the master", {0, 2}, {}, {}, TRUE, 0, 3, 3},
        {"LAN open, no client", {1, 2}, {1}, {}, TRUE, 1, -1, -1},
        {"LAN client connected", {1, 2}, {1}, {1}, TRUE, 1, -1, 1},
        {"modem 2 open", {0, 2, 3}, {0, 3}, {}, TRUE, 2, -1, 3},
        {"one real-time port and master 2", {0, 2}, {0}, {}, TRUE, 2, -1, -1},
        {"another value means none", {0, 2}, {0}, {}, TRUE, 7, 0, -1},
    };
    for (const Case& c : cases) {
        for (int index = 0; index < 4; ++index) m_engine->AdoptChannel(index, nullptr);
        for (int index : c.present) {
            auto* channel = new LoopbackChannel("Loop");
            channel->SetOpen(c.open.count(index) ? TRUE : FALSE);
            channel->SetConnected(c.connected.count(index) ? TRUE : FALSE);
            m_engine->AdoptChannel(index, channel);
        }
        m_engine->SetUsbVirtual(c.usbVirtual);
        m_engine->GetCommunicationConfig().m_lDefaultMaster = c.defaultMaster;
        m_engine->SetMasterChannel(c.before);
        m_engine->UpdateMasterChannel();
        EXPECT_EQ(m_engine->GetMasterChannel(), c.after) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Feature report

TEST_F(EngineTest, FeatureReportCarriesTheInstrumentAndTheSettings) {
    Build(TRUE, 1, TRUE);
    m_engine->GetCommunicationConfig().m_bEnableRetransmit = TRUE;
    m_engine->GetCommunicationConfig().m_lRetransmitBufferSize = 4;
    const std::string expected =
        "360=KLP4100-1001;1=KLP4100;2=1001;3=Kelp Logger;4=Test platform;5=KELP;6=1;7=2;10=1;11=6;20=1;21=3.0;30=2;"
        "31=1;32=0;40=1;41=1.0;50=1;51=1;52=3;60=1;61=1.0;70=1;80=101:110:111:120:121:221:222:223:224:225:301;90=1;"
        "91=1.0;92=4;100=1;101=1.0;110=2";
    EXPECT_EQ(std::string(m_engine->BuildFeatureReport().GetString()), expected);

    // Sent as an uncompressed system message, with retransmission off in the report.
    m_engine->GetCommunicationConfig().m_bEnableRetransmit = FALSE;
    auto loops = Loopbacks({0});
    ASSERT_TRUE(m_engine->SendFeatureReport(0));
    const std::vector<channel_peer::Decoded> frames = Frames(loops[0]->Take());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].ok);
    EXPECT_EQ(frames[0].type, '0');
    std::string withoutRetransmit = expected;
    withoutRetransmit.replace(withoutRetransmit.find(";90=1;"), 6, ";90=0;");
    EXPECT_EQ(frames[0].payload, withoutRetransmit);
}

// ---------------------------------------------------------------------------------------------
// Notifications

TEST_F(EngineTest, NotificationsReachTheChannelsTheirTargetSelects) {
    struct Case {
        int target;
        long master;
        std::set<int> closed;
        std::set<int> reached;
    };
    const Case cases[] = {
        {-1, 1, {}, {0, 1, 2}},   // the flagged channels and the master, whose flag is clear
        {-2, 0, {}, {2}},         // the flagged channels but the master
        {-2, 1, {}, {0, 2}},
        {3, 1, {}, {3}},          // one channel, flag or not
        {3, 1, {3}, {}},          // not ready: nothing
        {-1, 1, {1}, {0, 2}},     // the master not ready
    };
    for (const Case& c : cases) {
        auto loops = Loopbacks({0, 1, 2, 3});
        loops[0]->m_bNotificationsToAnyChannel = TRUE;
        loops[2]->m_bNotificationsToAnyChannel = TRUE;
        for (int index : c.closed) loops[static_cast<size_t>(index)]->SetOpen(FALSE);
        m_engine->SetMasterChannel(c.master);
        ASSERT_TRUE(m_engine->AddNotification(
            new CXmlNotification(502, CSystemTime::GetCurrentTime(), "Device control has been moved", "moved", 20),
            c.target));
        ASSERT_TRUE(m_engine->SendNextNotification());
        std::set<int> reached;
        for (int index = 0; index < 4; ++index) {
            for (const auto& frame : Frames(loops[static_cast<size_t>(index)]->Take())) {
                EXPECT_TRUE(frame.ok);
                EXPECT_EQ(frame.type, '1');
                EXPECT_NE(frame.payload.find("<Notification ID=\"502\""), std::string::npos) << frame.payload;
                EXPECT_EQ(ElementText(frame.payload, "StatusCode"), "0");
                EXPECT_EQ(ElementText(frame.payload, "Info"), "moved");
                reached.insert(index);
            }
        }
        EXPECT_EQ(reached, c.reached) << "target " << c.target << " master " << c.master;
    }
    EXPECT_FALSE(m_engine->SendNextNotification());
}

TEST_F(EngineTest, KeepsTheNewestHundredNotifications) {
    auto loops = Loopbacks({0});
    loops[0]->m_bNotificationsToAnyChannel = TRUE;
    for (int i = 1; i <= 105; ++i) {
        m_engine->AddNotification(
            new CXmlNotification(600 + i, CSystemTime::GetCurrentTime(), "n", CString(std::to_string(i).c_str()), 0), -1);
    }
    EXPECT_EQ(m_engine->GetQueuedNotificationCount(), CCommunicationEngine::kMaxQueuedNotifications);
    ASSERT_TRUE(m_engine->SendNextNotification());
    const auto frames = Frames(loops[0]->Take());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ElementText(frames[0].payload, "Info"), "6");  // the five oldest went
}

// ---------------------------------------------------------------------------------------------
// Record forwarding

// A record of one sensor with a plain point and a forward-disabled one.
std::unique_ptr<CXmlData> MakeRecord(LONG number) {
    auto record = std::make_unique<CXmlData>("S1", "1", "Group 1");
    auto* sensor = new CXmlSensorInfo("Probe7", "Probe", "KS-Probe", "P1", "1", "", "", 1, FALSE);
    sensor->GetParameters().AddParameter(new CXmlPoint(1, "Shown", "VT_R4", "u", "", "", "", FALSE));
    auto* hidden = new CXmlPoint(2, "Hidden", "VT_R4", "u", "", "", "", FALSE);
    hidden->SetForwardDisabled(TRUE);
    sensor->GetParameters().AddParameter(hidden);
    record->AddSensorData(sensor);
    record->SetRecordInfo(number, CSystemTime::GetCurrentTime(), 1.0);
    return record;
}

struct Received {
    std::vector<std::string> numbers;
    std::vector<std::string> denominators;
    std::vector<std::string> documents;
};

Received Receive(LoopbackChannel* channel) {
    Received r;
    for (const auto& frame : Frames(channel->Take())) {
        EXPECT_TRUE(frame.ok);
        EXPECT_EQ(frame.type, '1');
        EXPECT_EQ(frame.payload.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Device", 0), 0u);
        r.numbers.push_back(ElementText(frame.payload, "RecordNumber"));
        r.denominators.push_back(ElementText(frame.payload, "RecordsDenominator"));
        r.documents.push_back(frame.payload);
    }
    return r;
}

TEST_F(EngineTest, ForwardsRecordsByGroupMaskMasterAndFrequency) {
    Build(FALSE, 0, TRUE);
    auto loops = Loopbacks({0, 1, 2, 3});
    loops[0]->m_lRecorderGroups = 1;  // group 0 only
    loops[0]->m_bRecordsToAnyChannel = TRUE;
    loops[1]->m_lRecorderGroups = -1;  // the master: every group without the flag
    loops[2]->m_lRecorderGroups = 2;   // group 1, every third record from the first
    loops[2]->m_bRecordsToAnyChannel = TRUE;
    loops[2]->m_bLimitRecordFrequency = TRUE;
    loops[2]->m_lRecordsDenominator = 3;
    loops[3]->m_lRecorderGroups = -1;  // neither flag nor master: nothing
    loops[3]->m_bLimitRecordFrequency = TRUE;
    loops[3]->m_lRecordsDenominator = 0;
    m_engine->SetMasterChannel(1);

    for (LONG number = 1; number <= 7; ++number) m_engine->ForwardRecord(1, *MakeRecord(number));
    EXPECT_TRUE(Receive(loops[0]).numbers.empty());
    const Received master = Receive(loops[1]);
    EXPECT_EQ(master.numbers, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(master.denominators, std::vector<std::string>(7, ""));
    const Received limited = Receive(loops[2]);
    EXPECT_EQ(limited.numbers, (std::vector<std::string>{"1", "4", "7"}));
    EXPECT_EQ(limited.denominators, (std::vector<std::string>{"3", "3", "3"}));
    EXPECT_TRUE(Receive(loops[3]).numbers.empty());

    // A denominator below 1 counts as 1: every record, never a division by zero.
    loops[3]->m_bRecordsToAnyChannel = TRUE;
    for (LONG number : {0, 1, 2, -5}) m_engine->ForwardRecord(2, *MakeRecord(number));
    const Received everyRecord = Receive(loops[3]);
    EXPECT_EQ(everyRecord.numbers, (std::vector<std::string>{"0", "1", "2", "-5"}));
    EXPECT_EQ(everyRecord.denominators, (std::vector<std::string>{"1", "1", "1", "1"}));
    EXPECT_EQ(Receive(loops[1]).numbers, (std::vector<std::string>{"0", "1", "2", "-5"}));  // the master's

    // Group 0 reaches its channel and the master.
    m_engine->ForwardRecord(0, *MakeRecord(9));
    EXPECT_EQ(Receive(loops[0]).numbers, (std::vector<std::string>{"9"}));
    EXPECT_EQ(Receive(loops[1]).numbers, (std::vector<std::string>{"9"}));
}

TEST_F(EngineTest, WritesRecordsWithTheChannelsFlags) {
    Build(FALSE, 0, TRUE);
    struct Case {
        BOOL overrideForwardDisabled;
        BOOL reduced;
        bool fullAttributes;  // flag 2 off
        bool hiddenShown;     // flag 64 off
    };
    const Case cases[] = {{TRUE, FALSE, true, true},     // flags 0
                          {TRUE, TRUE, false, true},     // flags 2
                          {FALSE, FALSE, true, false},   // flags 64
                          {FALSE, TRUE, false, false}};  // flags 66
    for (const Case& c : cases) {
        auto loops = Loopbacks({0});
        loops[0]->m_bRecordsToAnyChannel = TRUE;
        loops[0]->m_bOverrideForwardDisabled = c.overrideForwardDisabled;
        m_engine->GetCommunicationConfig().m_bReducedDataXml = c.reduced;
        m_engine->ForwardRecord(0, *MakeRecord(3));
        const Received r = Receive(loops[0]);
        ASSERT_EQ(r.documents.size(), 1u);
        const std::string& doc = r.documents[0];
        EXPECT_EQ(doc.find("ProdName=\"Kelp Logger\"") != std::string::npos, c.fullAttributes) << doc;
        EXPECT_EQ(doc.find("ID=\"2\"") != std::string::npos, c.hiddenShown) << doc;
        EXPECT_NE(doc.find("ID=\"1\""), std::string::npos) << doc;
        // The site information goes with every record.
        EXPECT_NE(doc.find("<SystemInformation"), std::string::npos) << doc;
    }
}

// ---------------------------------------------------------------------------------------------
// USB events, through the worker

TEST_F(EngineTest, ServesUsbConnectAndDisconnectEvents) {
    Build(FALSE, 0, TRUE);
    auto loops = Loopbacks({0, 2});
    loops[2]->SetOpen(FALSE);
    m_engine->GetCommunicationConfig().m_lDefaultMaster = 0;
    m_engine->UpdateMasterChannel();
    ASSERT_EQ(m_engine->GetMasterChannel(), 0);
    m_engine->StartWorker();
    HANDLE connect = CreateEvent(nullptr, FALSE, FALSE, "__EVENT_USB_CONNECT__");
    HANDLE disconnect = CreateEvent(nullptr, FALSE, FALSE, "__EVENT_USB_DISCONNECT__");

    // The first connection opens the link, takes it as connected and makes it the master; the
    // PC hears "USB connection established".
    SetEvent(connect);
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_engine->GetMasterChannel() == 2; }));
    EXPECT_TRUE(loops[2]->IsOpen());
    EXPECT_TRUE(loops[2]->IsConnected());
    std::string heard;
    ASSERT_TRUE(kelptest::WaitUntil([&] {
        for (const auto& f : Frames(loops[2]->Take())) heard += f.payload;
        return heard.find("USB connection established") != std::string::npos;
    }));

    // A second connect without a disconnect changes nothing.
    const LONG served = m_engine->GetServedEventCount();
    SetEvent(connect);
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_engine->GetServedEventCount() > served; }));
    EXPECT_TRUE(loops[2]->IsOpen());
    EXPECT_EQ(m_engine->GetMasterChannel(), 2);

    // The disconnect closes it and the master goes back by the rule.
    SetEvent(disconnect);
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_engine->GetMasterChannel() == 0; }));
    EXPECT_FALSE(loops[2]->IsOpen());
    m_engine->StopWorker();
    CloseHandle(connect);
    CloseHandle(disconnect);
}

// ---------------------------------------------------------------------------------------------
// Clock adjustment

TEST_F(EngineTest, AnswersClockAdjustmentRequests) {
    Build(FALSE, 0, TRUE);
    auto loops = Loopbacks({0});
    auto answer = [&]() -> std::string {
        std::string payloads;
        for (const auto& f : Frames(loops[0]->Take())) {
            EXPECT_EQ(f.type, '0');
            payloads += f.payload;
        }
        return payloads;
    };

    // Time synchronisation off: "220" at once.
    m_engine->GetCommunicationConfig().m_bEnableTimeSynchronization = FALSE;
    m_engine->OnAdjustDateTime(0);
    EXPECT_EQ(answer(), "220");

    // On, but no time manager to ask: "220".
    m_engine->GetCommunicationConfig().m_bEnableTimeSynchronization = TRUE;
    m_engine->OnAdjustDateTime(0);
    EXPECT_EQ(answer(), "220");

    // Refused by the time manager: "220"; accepted: nothing until the adjustment is committed,
    // then "221" once.
    enginetest::CTimeStandIn* time = enginetest::Attach<enginetest::CTimeStandIn>(m_engine->TimeManager());
    ASSERT_NE(time, nullptr);
    time->accept = false;
    m_engine->OnAdjustDateTime(0);
    EXPECT_EQ(answer(), "220");
    time->accept = true;
    m_engine->OnAdjustDateTime(0);
    EXPECT_EQ(answer(), "");
    m_engine->TimeAdjustmentCommitted(1500);
    EXPECT_EQ(answer(), "221");
    m_engine->TimeAdjustmentCommitted(1500);
    EXPECT_EQ(answer(), "");
    time->Release();
}

// ---------------------------------------------------------------------------------------------
// File transfer and hardware tests

// Requests of both protocols reach their handlers only from the master channel, a hardware test
// only at level 3; every answer is one frame of the request's type.
TEST_F(EngineTest, FileTransferAndHardwareTestsOnlyForTheMasterAtTheirLevel) {
    Build(FALSE, 0, TRUE);
    auto loops = Loopbacks({0, 1});
    m_engine->SetMasterChannel(0);
    m_engine->GetCommunicationConfig().m_bEnableCompression = FALSE;
    ASSERT_TRUE(m_engine->GetTestHandler().Init());
    auto ask = [&](int index, char type, const std::string& document) -> std::string {
        // Test requests carry their kind digits "10" before the document.
        loops[static_cast<size_t>(index)]->Feed(channel_peer::Frame(1, type, type == '4' ? "10" + document : document));
        if (type == '3') {
            m_engine->OnNewFTPMessage(index);
        } else {
            m_engine->OnNewTestRequestMessage(index);
        }
        const auto frames = Frames(loops[static_cast<size_t>(index)]->Take());
        EXPECT_EQ(frames.size(), 1u);
        if (frames.empty()) return std::string();
        EXPECT_EQ(frames[0].type, type);
        return frames[0].payload;
    };
    const std::string list = "<FTPCommand ID=\"f\"><Command>10</Command><Arg1>SD Card</Arg1></FTPCommand>";
    const std::string test = "<TestRequest ID=\"t\"><TestID>1221</TestID><Arguments></Arguments></TestRequest>";
    struct Row {
        int index;
        long level;
        char type;
        std::string document, success, text;
    } rows[] = {
        {1, 3, '3', list, "false", "Command was denied, control is on another channel"},
        {0, 1, '3', list, "false", "Access denied, level 2 required"},
        {0, 2, '3', list, "true", ""},
        {0, 2, '3', "<FTPCommand", "false", "Parser error"},
        {1, 3, '4', test, "false", "Command was denied, control is on another channel"},
        {0, 2, '4', test, "false", "Access denied, level 3 required"},
        {0, 3, '4', test, "true", "OK"},
        {0, 3, '4', "<TestRequest>", "false", "Parser error"},
    };
    for (const Row& row : rows) {
        m_engine->SetChannelAccessLevel(row.index, row.level);
        const std::string payload = ask(row.index, row.type, row.document);
        // Test answers carry "11" before their declaration.
        const std::string xml = row.type == '4' ? payload.substr(2) : payload;
        if (row.type == '4') {
            EXPECT_EQ(payload.substr(0, 7), "11<?xml");
        }
        EXPECT_EQ(ElementText(xml, "Success"), row.success) << row.document;
        EXPECT_EQ(ElementText(xml, row.type == '3' ? "Descr" : "Info"), row.text) << row.document;
        EXPECT_TRUE(xmltest::XmllintAccepts(xml)) << xml;
    }
    EXPECT_EQ(m_engine->GetFTPStatistics().GetCommandsReceived(), 2);
}

// ---------------------------------------------------------------------------------------------
// Routed ports

TEST_F(EngineTest, ServesEveryRoutedPort) {
    // A routed port on every COM port of the board but the USB link's (seven, more than six), each
    // with a worker event of its own; a port without a COM port is not made.
    enginetest::SetInstrument(m_engine->Layout(), FALSE, 0);
    CXmlLayoutRoutingPorts& ports = m_engine->Layout().m_HardwareLayout.m_Communication.m_RoutingPorts;
    const int comPorts[] = {1, 2, 3, 5, 6, 7, 8, 0};
    std::vector<std::unique_ptr<kelptest::PseudoTerminalPeer>> instruments;
    for (int id = 0; id < 8; ++id) {
        auto* port = new CXmlLayoutRoutingPort();
        port->m_Descr.SetValue(CString(("Instrument " + std::to_string(id)).c_str()));
        port->m_ComPort.SetInt(comPorts[id]);
        port->m_RoutingID.SetInt(id);
        ports.Add(port);
        if (comPorts[id] > 0) instruments.push_back(std::make_unique<kelptest::PseudoTerminalPeer>(comPorts[id]));
    }
    m_config->nodes[CCommunicationConfig::kNodeID] = enginetest::PackedCommunicationNode(m_engine->Layout());
    m_engine->SetupFromLayout();
    ASSERT_EQ(m_engine->GetRoutedPortCount(), 7);
    m_engine->RefreshCommunicationSettings();
    auto loops = Loopbacks({1});  // every port's routing channel is the LAN server's index
    m_engine->StartWorker();

    // Instrument to PC: a frame from the first port and from the sixth and seventh arrives as a
    // routing message naming its port, the frame's marks escaped.
    std::set<std::string> expected;
    for (int id : {0, 5, 6}) {
        const std::string observation = "<Obs" + std::to_string(id) + "/>";
        ASSERT_TRUE(instruments[static_cast<size_t>(id)]->Send(channel_peer::Frame(1, '1', observation)));
        expected.insert("1" + std::to_string(id) + "[[++!!" + channel_peer::Content(1, '1', observation) + "!!--]]");
    }
    std::set<std::string> routed;
    ASSERT_TRUE(kelptest::WaitUntil([&] {
        for (const auto& frame : Frames(loops[1]->Take())) {
            EXPECT_EQ(frame.type, '5');
            routed.insert(frame.payload);
        }
        return routed.size() == expected.size();
    })) << routed.size();
    EXPECT_EQ(routed, expected);

    // PC to instrument: a line for the seventh port (after its wake-up character).
    loops[1]->Feed(channel_peer::Frame(1, '5', "26hello\r\n"));
    EXPECT_NE(instruments[6]->Receive(8).find("hello\r\n"), std::string::npos);
    m_engine->StopWorker();
}

// ---------------------------------------------------------------------------------------------
// Init

TEST_F(EngineTest, ASecondInitIsRefused) {
    // Nothing is registered: the clients cannot be created, the engine still starts its worker.
    const LONG first = m_engine->Init();
    EXPECT_NE(first, 0);
    EXPECT_NE(first, CCommunicationEngine::kResultAlreadyInitialised);
    EXPECT_TRUE(m_engine->IsWorkerRunning());
    EXPECT_EQ(m_engine->Init(), CCommunicationEngine::kResultAlreadyInitialised);
}

}  // namespace engine_test
