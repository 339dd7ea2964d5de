// The channels on real transports: a modem channel and the USB link on pseudo-terminals, the LAN
// server on a TCP socket on 127.0.0.1, each with a PC peer that frames and checks on its own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "clients/GroupRecorderClient.h"
#include "common/RecorderObjects.h"
#include "common/VarClass.h"
#include "components/communication/channels/SerialChannel.h"
#include "components/communication/channels/SocketChannel.h"
#include "components/communication/channels/tests/ChannelTestPeer.h"
#include "platform/board/simboard.h"
#include "platform/device/settings.h"
#include "interfaces/tests/InterfaceTestSupport.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace channel_transports_test {

using namespace channel_peer;
namespace sb = platform::simboard;
using kelptest::PseudoTerminalPeer;
using kelptest::WaitUntil;

// Reads from the peer until a whole frame and its CR LF have come.
std::string ReceiveFrame(PseudoTerminalPeer& peer) {
    std::string got;
    while (got.find("!!--}}\r\n") == std::string::npos) {
        const std::string more = peer.Receive(1, 15000);
        if (more.empty()) break;
        got += more;
    }
    return got;
}

class SerialChannels : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_modemLine.ok());
        ASSERT_TRUE(m_usbLine.ok());
    }
    PseudoTerminalPeer m_modemLine{3};
    PseudoTerminalPeer m_usbLine{4};
};

TEST_F(SerialChannels, ModemChannelCarriesFramesBothWays) {
    CSerialChannel channel("Modem1", 0, 3, 0);
    ChannelEvents events;
    events.Attach(channel);
    channel.SetDebugLog(TRUE, "Modem1ChannelLog.txt", -1);
    channel.m_bEnablePowerControl = TRUE;
    channel.m_bContinuousPower = TRUE;
    channel.m_bEnableSoftStart = TRUE;
    channel.m_lSoftStartTime = 250;
    ASSERT_TRUE(channel.Open());
    EXPECT_TRUE(channel.IsOpen());
    EXPECT_TRUE(channel.IsReady());
    EXPECT_TRUE(events.Fired(kChannelEventStateChanged));
    EXPECT_FALSE(channel.Open());
    EXPECT_NE(ReadLog("Modem1ChannelLog.txt").find("Channel is already open"), std::string::npos);
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOn) << "COM3 is the board's port 2";
    EXPECT_EQ(sb::GetPortPower(2).softTime, 250u);

    // From the PC: a wake-up character, a frame and its CR LF; the frame connects the channel.
    ASSERT_TRUE(m_modemLine.Send("0" + Frame(1, '1', "<Control/>") + "\r\n"));
    ASSERT_TRUE(events.WaitFor(kChannelEventXmlQueued));
    CString text;
    EXPECT_EQ(channel.GetXMLMessage(text), 0);
    EXPECT_EQ(text.str(), "<Control/>");
    EXPECT_TRUE(channel.IsConnected());

    // A ping in small pieces is answered from the receive side.
    const std::string ping = Frame(2, '0', "30ping-data");
    for (size_t at = 0; at < ping.size(); at += 7) ASSERT_TRUE(m_modemLine.Send(ping.substr(at, 7)));
    Decoded answer = Decode(ReceiveFrame(m_modemLine));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "310ping-data");

    // To the PC, compressed.
    ASSERT_TRUE(channel.TransmitText("<Device><Data/></Device>", 1, TRUE));
    Decoded sent = DecodeUnpacked(ReceiveFrame(m_modemLine));
    ASSERT_TRUE(sent.ok);
    EXPECT_EQ(sent.payload, "<Device><Data/></Device>");
    EXPECT_EQ(sent.number, 1u);

    // Silence ends the receiving state; then the channel reports idle times.
    ASSERT_TRUE(WaitUntil([&] { return !channel.IsReceiving(); }));
    DWORD tx = 0, rx = 0;
    EXPECT_TRUE(channel.GetIdleTimes(tx, rx));

    ASSERT_TRUE(channel.Close());
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_FALSE(channel.TransmitText("<late/>", 1, FALSE));

    // Without power control the port stays unpowered while open.
    channel.m_bEnablePowerControl = FALSE;
    ASSERT_TRUE(channel.Open());
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOff);
}

TEST_F(SerialChannels, UsbLinkIsReadyWhileConnectedAndForgetsTheLoginWhenItGoes) {
    CSerialChannel channel("USB Client", -1, 4, CSerialChannel::kUsbPortMode);
    ChannelEvents events;
    events.Attach(channel);
    ASSERT_TRUE(channel.Open());
    EXPECT_FALSE(channel.IsReady());
    ASSERT_TRUE(m_usbLine.Send(Frame(1, '6', "<Sdt/>")));
    ASSERT_TRUE(events.WaitFor(kChannelEventDataTransferQueued));
    EXPECT_TRUE(channel.IsReady());
    channel.SetAccessLevel(3);
    ASSERT_TRUE(channel.Close());
    EXPECT_EQ(channel.GetAccessLevel(), 0);
    EXPECT_FALSE(channel.IsReady());
}

// The group recorder as the channel sees it: group 0 with one sensor, in the state and with the
// next event the test sets.
KELP_TEST_STAND_IN_BASE(IGroupRecorder)
class RecorderStandIn : public IGroupRecorderBase {
public:
    KELP_BEGIN_INTERFACE_MAP(RecorderStandIn)
    KELP_INTERFACE_ENTRY(IGroupRecorder)
    KELP_END_INTERFACE_MAP()
    HRESULT GetStatus(VARIANT* pvStatus, LONG* plReturCode) override {
        CRecorderStatus status;
        status.Add(new CRecorderGroupStatus(state, 60.0f, CSystemTime::GetCurrentTime(), nextEvent, 0));
        StoreVARClass(&status, pvStatus);
        if (plReturCode != nullptr) *plReturCode = 0;
        return S_OK;
    }
    LONG state = 0;
    CSystemTime nextEvent;
};

TEST_F(SerialChannels, ModemPowerFollowsTheRecorderSchedule) {
    platform::ComObject<RecorderStandIn>* recorder = nullptr;
    ASSERT_EQ(platform::ComObject<RecorderStandIn>::CreateInstance(&recorder), S_OK);
    recorder->AddRef();
    CGroupRecorderClient client("linkhub.dll");
    client.m_pInterface = static_cast<IGroupRecorder*>(recorder);
    CRecorderSetup setup;
    auto* group = new CRecorderGroupSetup("G1", 1, 0, 60.0f, 0, 0.0f, 0, 1, 1, 0, 0);
    group->AddSensor("S1");
    setup.AddGroupSetup(group);

    CSerialChannel channel("Modem1", 0, 3, 0, &client, &setup);
    channel.m_bEnablePowerControl = TRUE;
    channel.m_lStartupTime = 5000;
    channel.m_lMinimumOffTime = 2000;
    channel.m_lTxIdleTime = 1500;
    ASSERT_TRUE(channel.Open());
    ASSERT_EQ(sb::GetPortPower(2).state, sb::kPortOn);

    // The next event 10 s away: after a transmission the modem is to go off until 5 s before it.
    recorder->nextEvent = CSystemTime::GetCurrentTime().Plus(10000);
    ASSERT_TRUE(channel.TransmitText("<r/>", 1, FALSE));
    EXPECT_TRUE(channel.IsPowerOffPending());
    EXPECT_EQ(channel.GetNextPowerOnTime().DiffMs(recorder->nextEvent), -5000);
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOn) << "on until the engine finds the channel idle";
    sb::ClearRecordedCalls("MSP1");
    channel.OnIdle();
    EXPECT_FALSE(channel.IsPowerOffPending());
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortPending);
    const std::vector<sb::Call> calls = sb::RecordedCalls("MSP1");
    ASSERT_FALSE(calls.empty());
    const sb::Call& request = calls.back();
    ASSERT_GE(request.input.size(), 8u);
    const long delay = request.input[4] | (request.input[5] << 8) | (request.input[6] << 16) | (request.input[7] << 24);
    EXPECT_GT(delay, 0);
    EXPECT_LE(delay, 5000);

    // A stopped group with sensors means no schedule: the power stays on.
    recorder->state = 1;
    ASSERT_TRUE(channel.TransmitText("<r/>", 1, FALSE));
    EXPECT_FALSE(channel.IsPowerOffPending());
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOn);
    // Continuous power keeps it on whatever the schedule.
    recorder->state = 0;
    channel.m_bContinuousPower = TRUE;
    ASSERT_TRUE(channel.TransmitText("<r/>", 1, FALSE));
    EXPECT_FALSE(channel.IsPowerOffPending());
    EXPECT_EQ(sb::GetPortPower(2).state, sb::kPortOn);
    channel.Close();
}


// The PC program as a TCP client.
class PcClient {
public:
    explicit PcClient(long port) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = kelptest::WaitUntil([&] {
            return ::connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        });
    }
    ~PcClient() { Close(); }
    bool connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    std::string ReceiveFrame() {
        while (m_buffer.find("!!--}}\r\n") == std::string::npos) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 15000) <= 0) break;
            char chunk[4096];
            const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
        const size_t end = m_buffer.find("!!--}}\r\n");
        if (end == std::string::npos) return {};
        std::string frame = m_buffer.substr(0, end + 8);
        m_buffer.erase(0, end + 8);
        return frame;
    }
    void Close() {
        if (m_socket >= 0) ::close(m_socket);
        m_socket = -1;
    }

private:
    int m_socket = -1;
    bool m_connected = false;
    std::string m_buffer;
};

TEST(SocketChannels, LanServerOnTcpServesOnePcAndForgetsItsLogin) {
    sb::Reset();
    CSocketServerChannel channel;
    ChannelEvents events;
    events.Attach(channel);
    channel.m_lPort = kelptest::UnassignedTcpPort();
    ASSERT_TRUE(channel.Open());
    ASSERT_TRUE(WaitUntil([&] { return channel.IsOpen() != FALSE; }));
    EXPECT_FALSE(channel.IsReady());
    EXPECT_FALSE(channel.SettingsChanged());

    // Without a client a message is dropped by the transport and counted as such.
    ASSERT_TRUE(channel.TransmitText("<nobody/>", 1, FALSE));
    EXPECT_GT(channel.GetStatistics().GetTransmitDroppedBytes(), 0);

    PcClient pc(channel.m_lPort);
    ASSERT_TRUE(pc.connected());
    ASSERT_TRUE(WaitUntil([&] { return channel.IsConnected() != FALSE; }));
    EXPECT_TRUE(channel.IsReady());
    EXPECT_EQ(channel.GetName().str(), "LAN Server(client 127.0.0.1)");

    ASSERT_TRUE(pc.Send(Frame(1, '1', "<Control/>") + "\r\n" + Frame(2, '0', "30abc")));
    ASSERT_TRUE(events.WaitFor(kChannelEventXmlQueued));
    CString text;
    EXPECT_EQ(channel.GetXMLMessage(text), 0);
    EXPECT_EQ(text.str(), "<Control/>");
    Decoded answer = Decode(pc.ReceiveFrame());
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "310abc");

    // The received bytes reach the frame protocol as they came, 8-bit ones too; NUL bytes on the
    // line are dropped (here inside the start mark and inside the payload).
    const std::string document = "<Control>\xC3\xA9\xB0</Control>";
    std::string wire = Frame(3, '1', document);
    wire.insert(wire.size() / 2, std::string("\0\0", 2));
    wire.insert(3, std::string("\0", 1));
    const LONG framingErrors = channel.GetStatistics().GetFramingErrors();
    ASSERT_TRUE(pc.Send(wire));
    ASSERT_TRUE(events.WaitFor(kChannelEventXmlQueued));
    EXPECT_EQ(channel.GetXMLMessage(text), 0);
    EXPECT_EQ(text.str(), document);
    EXPECT_EQ(channel.GetStatistics().GetFramingErrors(), framingErrors);

    ASSERT_TRUE(channel.TransmitText("<Reply/>", 1, TRUE));
    Decoded reply = DecodeUnpacked(pc.ReceiveFrame());
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.payload, "<Reply/>");

    // The client goes: the channel is no longer connected and forgets the login.
    channel.SetAccessLevel(3);
    pc.Close();
    ASSERT_TRUE(WaitUntil([&] { return channel.IsConnected() == FALSE; }));
    EXPECT_EQ(channel.GetAccessLevel(), 0);

    channel.m_lPort = channel.m_lPort + 1;
    EXPECT_TRUE(channel.SettingsChanged());
    ASSERT_TRUE(channel.Close());
    EXPECT_FALSE(channel.IsOpen());
}

}  // namespace channel_transports_test

namespace channel_transports_test {

// The USB link under the USB network link: the channel finds the PC at "ppp_peer" and connects to
// its listener; when the PC goes, the login goes with it.
TEST(SocketChannels, UsbClientConnectsToThePcAndForgetsItsLoginWhenItGoes) {
    sb::Reset();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 2), 0);
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    platform::SetDeviceSetting("ppp_peer", "127.0.0.1");

    CSocketClientChannel channel;
    ChannelEvents events;
    events.Attach(channel);
    channel.m_lPort = ntohs(a.sin_port);
    ASSERT_TRUE(channel.Open());
    EXPECT_EQ(channel.GetName().str(), "USB Client");
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 15000), 1);
    const int pc = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(pc, 0);
    // Connected once the link test (one keep-alive byte) went through.
    ASSERT_TRUE(WaitUntil([&] { return channel.IsConnected() != FALSE; }, 30000));
    const std::string frame = Frame(1, '1', "<Control/>");
    ASSERT_EQ(::send(pc, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    ASSERT_TRUE(events.WaitFor(kChannelEventXmlQueued));
    CString text;
    EXPECT_EQ(channel.GetXMLMessage(text), 0);
    EXPECT_EQ(text.str(), "<Control/>");

    channel.SetAccessLevel(3);
    ::close(pc);
    ASSERT_TRUE(WaitUntil([&] { return channel.IsConnected() == FALSE; }));
    EXPECT_EQ(channel.GetAccessLevel(), 0);
    ASSERT_TRUE(channel.Close());
    ::close(listener);
    platform::SetDeviceSetting("ppp_peer", "");
}

}  // namespace channel_transports_test
