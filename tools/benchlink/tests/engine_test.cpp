// The engine in process against a PC test box on the COM2 pseudo-terminal: the feature message,
// requests and responses, the dispatcher's table, failed start-up, bad frames and documents, the
// queue of one, sleep after the response and the cooperative stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "platform/board/simboard.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/sync.h"
#include "tools/benchlink/CommunicationEngine.h"
#include "tools/benchlink/tests/TestBoxPeer.h"

namespace engine_test {

using testbox_peer::Argument;
using testbox_peer::RequestXml;
using testbox_peer::Response;
using testbox_peer::SchemaValid;

// The feature text as the test box expects it, field by field.
const char kFeatureText[] =
    "360=4826-48;1=4826;2=48;3=KELPSTREAM;4=KELPSTREAM Platform;5=KELP;6=1;7=2;10=1;11=5.0;20=1;21=3.0;30=0;"
    "40=0;41=0.0;50=1;51=1;52=0;60=0;61=0.0;70=1;80=";

// The engine with the dialog played by the test: debug texts are collected; a debug text can hold
// the worker (a test that runs long) until the test lets it go; a sleep request can be made by the
// start line of test 1240; the tests' pauses end at once.
class TestEngine : public benchlink::CCommunicationEngine {
public:
    TestEngine() { m_hGate = CreateEvent(nullptr, TRUE, TRUE, nullptr); }
    ~TestEngine() override {
        SetEvent(m_hGate);
        Stop();  // the worker calls the overrides below: it ends before this object's parts go
        CloseHandle(m_hGate);
    }

    BOOL AddDebugMessage(const CString& text, BOOL bAppend) override {
        bool hold = false;
        {
            std::lock_guard<std::mutex> g(m_Lock);
            m_All += text.GetString();
            if (bAppend) m_Shown += text.GetString();
            else m_Shown = text.GetString();
            hold = !m_HoldAt.empty() && m_HoldAt == text.GetString();
            if (hold) m_bHeld = true;
            if (m_bSleepOn1240 && std::string(text.GetString()) == "Test 1240: ") m_bSleepRequested.store(TRUE);
        }
        if (hold) WaitForSingleObject(m_hGate, 60000);
        return TRUE;
    }
    BOOL Wait(DWORD) override { return TRUE; }

    // Holds the worker when the debug text equals text, until Release.
    void HoldAt(const std::string& text) {
        std::lock_guard<std::mutex> g(m_Lock);
        m_HoldAt = text;
        m_bHeld = false;
        ResetEvent(m_hGate);
    }
    bool Held() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_bHeld;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(m_Lock);
            m_HoldAt.clear();
        }
        SetEvent(m_hGate);
    }
    void SleepOn1240() { m_bSleepOn1240 = true; }
    std::string All() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_All;
    }
    std::string Shown() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Shown;
    }

private:
    std::mutex m_Lock;
    std::string m_All, m_Shown, m_HoldAt;
    bool m_bHeld = false;
    bool m_bSleepOn1240 = false;
    HANDLE m_hGate = nullptr;
};

// A device folder, COM2 on a pseudo-terminal with the test box on it, and the engine.
class EngineTest : public ::testing::Test {
protected:
    // Registers the sensor services (both unless told otherwise) and starts the engine.
    void Start(std::initializer_list<const char*> services = {"\\Windows\\busprobe.dll", "\\Windows\\pulseprobe.dll"}) {
        ASSERT_TRUE(m_Com2.ok());
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(services));
        m_bEntered = true;
        m_Engine = std::make_unique<TestEngine>();
        m_bInitResult = m_Engine->Init();
    }
    void TearDown() override {
        m_Engine.reset();
        if (m_bEntered) kelptest::LeaveHostTest(m_Folder.path());
    }

    // The next frame is the feature message with that number, byte for byte.
    void ExpectFeature(unsigned number) {
        const std::optional<std::string> frame = m_Box.NextFrameText();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(*frame, channel_peer::Frame(number, '0', kFeatureText) + "\r\n");
    }

    // A good request still gets its answer (the channel kept its footing).
    void ExpectStillAnswering(const std::string& id) {
        const std::optional<Response> r = m_Box.Ask(RequestXml(id, "1250"));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->id, id);
        EXPECT_TRUE(SchemaValid(*r));
    }

    // Taken by a test whose LAN test opens the server on its fixed port; let go only after the
    // engine (and its channels) are gone, so the next holder finds the port free.
    std::optional<kelptest::ScopedPortLock> m_LanPort;
    platform::ScopedDeviceFolder m_Folder{"kelp-benchlink"};
    kelptest::PseudoTerminalPeer m_Com2{2};
    testbox_peer::TestBox m_Box{m_Com2};
    std::unique_ptr<TestEngine> m_Engine;
    BOOL m_bInitResult = FALSE;
    bool m_bEntered = false;
};

TEST_F(EngineTest, StartsSendsTheFeatureMessageAndSendsItAgainOnRequest) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(m_bInitResult) << m_Engine->All();
    ExpectFeature(0);
    EXPECT_NE(m_Engine->All().find("Init\r\nComport is open\r\n"), std::string::npos) << m_Engine->All();
    // The button and the test box's feature request (control 5) each send it once more.
    m_Engine->RequestFeature();
    ExpectFeature(1);
    ASSERT_TRUE(m_Box.SendFrame('0', "35"));
    ExpectFeature(2);
    // A ping is answered by the channel itself.
    ASSERT_TRUE(m_Box.SendFrame('0', "30abc"));
    const std::optional<channel_peer::Decoded> pong = m_Box.NextFrame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->payload, "310abc");
    // The watchdog is off and the CAN-bus power bit cleared at start-up.
    EXPECT_EQ(platform::simboard::GetWord("KIP1:", "watchdog_enabled"), 0u);
    EXPECT_EQ(platform::simboard::GetValue("KIP1:", "byte.00400000").at(0) & 0x01, 0);
}

TEST_F(EngineTest, AMissingServiceFailsEveryTestYetTheFeatureMessageGoesOut) {
    ASSERT_NO_FATAL_FAILURE(Start({"\\Windows\\busprobe.dll"}));
    EXPECT_FALSE(m_bInitResult);
    ExpectFeature(0);
    EXPECT_NE(m_Engine->All().find("Failed to create CoQD40KM73 sensor service\r\n"), std::string::npos) << m_Engine->All();
    for (const char* id : {"1221", "1250", "9999"}) {
        const std::optional<Response> r = m_Box.Ask(RequestXml("r", id));
        ASSERT_TRUE(r.has_value()) << id;
        EXPECT_EQ(r->success, "false") << id;
        EXPECT_EQ(r->info, "Test program failed to init") << id;
        EXPECT_TRUE(r->values.empty()) << id;
        EXPECT_TRUE(SchemaValid(*r)) << id;
    }
}

TEST_F(EngineTest, AFailedDriverOpenFailsEveryTest) {
    platform::simboard::FailOpen("MSP1:");
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_FALSE(m_bInitResult);
    ExpectFeature(0);
    EXPECT_NE(m_Engine->All().find("Failed to open MSP driver\r\n"), std::string::npos) << m_Engine->All();
    const std::optional<Response> r = m_Box.Ask(RequestXml("r", "1221"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->info, "Test program failed to init");
}

// Every TestID of the table and a few outside it: each answered once, with the request's ID, a
// UTC time, a schema-valid document, and "Not supported" exactly for the numbers outside the table.
TEST_F(EngineTest, EveryTestIDIsAnsweredAndUnknownOnesAreNotSupported) {
    // A clock far from the host's, and a local time zone far from UTC: the response carries the
    // device's UTC time.
    const char* zone = std::getenv("TZ");
    const std::string oldZone = zone != nullptr ? zone : "";
    ::setenv("TZ", "NZST-12", 1);
    ::tzset();
    SYSTEMTIME set = {2031, 7, 0, 14, 3, 4, 5, 0};
    ASSERT_TRUE(SetSystemTime(&set));
    m_LanPort.emplace(static_cast<int>(CHardwareTestServer::kLanServerPort));
    ASSERT_TRUE(m_LanPort->held());
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectFeature(0);
    std::vector<std::string> ids;
    for (LONG id : CHardwareTestServer::GetKnownTests()) ids.push_back(std::to_string(id));
    // Long tests are left to their own suites; 1240 would put the board to sleep.
    std::erase_if(ids, [](const std::string& id) { return id == "1620" || id == "1240"; });
    const std::vector<std::string> unknown = {"3000", "3001", "3010", "4000", "0", "-1", "99999999999", "12x", ""};
    int number = 0;
    for (const std::vector<std::string>* list : {static_cast<const std::vector<std::string>*>(&ids), &unknown}) {
        for (const std::string& id : *list) {
            const std::string requestID = "q" + std::to_string(++number);
            const std::optional<Response> r = m_Box.Ask(RequestXml(requestID, id));
            ASSERT_TRUE(r.has_value()) << id;
            EXPECT_EQ(r->id, requestID) << id;
            EXPECT_TRUE(SchemaValid(*r)) << id;
            ASSERT_TRUE(r->time.has_value()) << id;
            EXPECT_EQ(r->time->substr(0, 13), "2031-07-14T03") << id << " " << *r->time;
            ASSERT_TRUE(r->info.has_value()) << id;
            if (list == &unknown) {
                EXPECT_EQ(r->success, "false") << id;
                EXPECT_EQ(*r->info, "Not supported") << id;
            } else if (r->success == "true") {
                EXPECT_EQ(*r->info, "OK") << id;
            }
            // The debug text shows only the current test and its outcome.
            const std::string shown = m_Engine->Shown();
            const std::string expectedStart = "Test " + (list == &unknown && (id.empty() || id == "12x" || id == "99999999999") ? std::string("-1") : id) + ": ";
            EXPECT_EQ(shown.rfind(expectedStart, 0), 0u) << id << " " << shown;
            EXPECT_TRUE(shown.ends_with(r->success == "true" ? std::string("OK\r\n") : "Error: " + *r->info + "\r\n"))
                << id << " " << shown;
        }
    }
    if (oldZone.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", oldZone.c_str(), 1);
    ::tzset();
}

TEST_F(EngineTest, DocumentsThatAreNotRequestsGetAWellFormedFailure) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectFeature(0);
    const std::vector<std::string> documents = {
        "<TestRequest ID=\"1\"><TestID>1221</TestID>",                        // cut off
        "not xml at all",                                                       // no document
        "<TestRequest ID=\"2\"><TestID>1221</TestID></TestRequest><x/>",       // two roots
        "<!DOCTYPE TestRequest [<!ENTITY a \"b\">]><TestRequest ID=\"3\"/>",   // a document type
        "<TestRequest ID=\"4\"><TestID>12&#0;21</TestID></TestRequest>",       // a NUL reference
        "",                                                                     // nothing
    };
    for (const std::string& doc : documents) {
        const std::optional<Response> r = m_Box.Ask(doc);
        ASSERT_TRUE(r.has_value()) << doc;
        EXPECT_EQ(r->success, "false") << doc;
        EXPECT_EQ(r->info, "Parser error") << doc;
        EXPECT_TRUE(r->values.empty()) << doc;
        EXPECT_TRUE(SchemaValid(*r)) << doc;
    }
    // Documents that parse but are not the test box's request: no TestID, another root, an
    // argument of the wrong type: the dispatcher's answers.
    const std::vector<std::string> odd = {
        RequestXml("5", "", {}, false),
        "<Command ID=\"6\"><TestID>1221</TestID></Command>",
        RequestXml("7", "1221", {{"0", "VT_BSTR", "<b>bold</b>"}}),
    };
    for (const std::string& doc : odd) {
        const std::optional<Response> r = m_Box.Ask(doc);
        ASSERT_TRUE(r.has_value()) << doc;
        EXPECT_TRUE(SchemaValid(*r)) << doc;
        EXPECT_TRUE(r->info.has_value()) << doc;
    }
    ExpectStillAnswering("after");
}

TEST_F(EngineTest, BadFramesAreCountedAndDroppedAndTheChannelKeepsAnswering) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectFeature(0);
    const std::string good = testbox_peer::RequestPayload(RequestXml("bad", "1250"));
    std::string wrongCrc = channel_peer::Frame(7, '4', good);
    wrongCrc[wrongCrc.size() - 7] = wrongCrc[wrongCrc.size() - 7] == '0' ? '1' : '0';
    // The header states 40 characters more than the frame holds (its CRC is right).
    std::string longer = channel_peer::Hex(8, 4) + "4" + channel_peer::Hex(static_cast<unsigned>(good.size() + 40), 5) + good;
    longer += channel_peer::Hex(channel_peer::Crc(longer), 4);
    const std::string inner = channel_peer::Frame(9, '4', good);
    const struct {
        const char* name;
        std::string bytes;
        bool framingError;
    } cases[] = {
        {"wrong CRC", wrongCrc, true},
        {"start mark inside a frame", "{{++!!0001400010" + good.substr(0, 5) + channel_peer::Frame(10, '0', "2x"), true},
        {"length past the frame", "{{++!!" + longer + "!!--}}", true},
        {"unknown type", channel_peer::Frame(11, '9', "xyz"), true},
        {"compressed body that does not inflate", channel_peer::Frame(12, '2', "1000040" + channel_peer::Base64("not zlib data")), false},
        {"compressed body past its stated length", channel_peer::Frame(13, '2', channel_peer::CompressedPayload(inner, 20)), false},
        {"compressed body stating a huge length", channel_peer::Frame(14, '2', channel_peer::CompressedPayload(inner, 0xFFFFFF)), false},
        {"request of subtype 2", channel_peer::Frame(15, '4', "20" + RequestXml("x", "1250")), true},
    };
    CChannelBase& channel = m_Engine->GetRequestChannel();
    for (const auto& c : cases) {
        const LONG errors = channel.GetStatistics().GetFramingErrors();
        ASSERT_TRUE(m_Box.Send(c.bytes)) << c.name;
        // The request that follows is the first thing answered.
        const std::optional<Response> r = m_Box.Ask(RequestXml(c.name, "1250"));
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->id, c.name);
        if (c.framingError) {
            EXPECT_GT(channel.GetStatistics().GetFramingErrors(), errors) << c.name;
        }
    }
    // A retransmission request is taken (counted) and nothing is sent again: the next frame out
    // is the answer to the ping after it.
    const LONG retransmits = channel.GetStatistics().GetRetransRequests();
    ASSERT_TRUE(m_Box.SendFrame('0', "110001") && m_Box.SendFrame('0', "30after"));
    const std::optional<channel_peer::Decoded> pong = m_Box.NextFrame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->payload, "310after");
    EXPECT_EQ(channel.GetStatistics().GetRetransRequests(), retransmits + 1);
    // A compressed request is unpacked and answered.
    const std::optional<Response> packed = [&] {
        m_Box.SendFrame('2', channel_peer::CompressedPayload(channel_peer::Frame(30, '4', testbox_peer::RequestPayload(RequestXml("packed", "1250")))));
        return m_Box.NextResponse();
    }();
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(packed->id, "packed");
}

TEST_F(EngineTest, ARequestArrivingWhileOneIsQueuedIsDropped) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectFeature(0);
    // The first request runs long: the worker holds in it.
    m_Engine->HoldAt("Test 1250: ");
    ASSERT_TRUE(m_Box.SendRequest(RequestXml("first", "1250")));
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_Engine->Held(); }));
    // The second is queued; the third finds the queue full and is dropped, in one burst.
    ASSERT_TRUE(m_Box.Send(channel_peer::Frame(40, '4', testbox_peer::RequestPayload(RequestXml("second", "1221"))) +
                           channel_peer::Frame(41, '4', testbox_peer::RequestPayload(RequestXml("third", "1221")))));
    // Both frames were taken in (the channel counted them) before the worker goes on.
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_Engine->GetRequestChannel().GetStatistics().GetReceivedFrames() >= 3; }));
    m_Engine->Release();
    std::optional<Response> r = m_Box.NextResponse();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->id, "first");
    r = m_Box.NextResponse();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->id, "second");
    ExpectStillAnswering("fourth");
}

TEST_F(EngineTest, SleepIsRequestedOnlyAfterTheResponseWentOut) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectFeature(0);
    m_Engine->SleepOn1240();
    const std::optional<Response> r = m_Box.Ask(RequestXml("sleep", "1240"));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(kelptest::WaitUntil([] { return platform::simboard::SleepsGranted() == 1; }));
    // The response's write and the port-power call that follows every write on COM2 came before
    // the board slept.
    for (const std::string& call : platform::simboard::CallsWhileAsleep()) EXPECT_NE(call, "MSP1 000420DD");
    EXPECT_TRUE(platform::simboard::IsAsleep());
    platform::simboard::WakeBoard("key");
    // A sleep blocker cancels the next sleep, with its text in the test log.
    platform::simboard::SetSleeplessCount(2);
    ASSERT_TRUE(m_Box.Ask(RequestXml("blocked", "1240")).has_value());
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_Engine->All().find("Cancel sleep, Sleepless count: 2") != std::string::npos; }));
    EXPECT_EQ(platform::simboard::SleepsGranted(), 1u);
    // The test log's file gets the line after the shown text does.
    std::string log;
    EXPECT_TRUE(kelptest::WaitUntil([&] {
        std::ifstream file(platform::DevicePathToHost("\\SD Card\\CommunicationTest.txt"), std::ios::binary);
        log.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return log.find("Cancel sleep, Sleepless count: 2") != std::string::npos;
    })) << log;
}

TEST_F(EngineTest, StopEndsAHeldTestAndJoinsTheWorker) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectFeature(0);
    m_Engine->HoldAt("Test 1250: ");
    ASSERT_TRUE(m_Box.SendRequest(RequestXml("held", "1250")));
    ASSERT_TRUE(kelptest::WaitUntil([&] { return m_Engine->Held(); }));
    m_Engine->Release();
    m_Engine->Stop();
    EXPECT_FALSE(m_Engine->IsPortOpen());
    // Nothing more goes out once stopped.
    EXPECT_FALSE(m_Engine->SendMessage("x", 0, FALSE));
    m_Engine->Stop();  // twice is harmless
}

}  // namespace engine_test
