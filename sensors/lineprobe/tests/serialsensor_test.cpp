// The serial sensor against a sensor on the far end of a pseudo-terminal: the peer waits for the
// wake-up character and the poll, then answers with lines cut and terminated in every way a real
// instrument does (or with garbage, an endless line, or nothing at all).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "sensors/lineprobe/tests/SerialTestSupport.h"

namespace {

using namespace serialtest;
using Clock = std::chrono::steady_clock;

struct Scenario {
    const char* name;
    std::vector<std::vector<LONG>> lines;
    LONG delimiterID;
    int channels;
    std::vector<std::string> pieces;  // written one after the other, 20 ms apart
    std::vector<float> values;
};

// Plays one measurement: waits for "W" and "?Q\r\n", then writes the pieces.
void PlaySensor(kelptest::PseudoTerminalPeer& peer, const std::vector<std::string>& pieces, std::string* poll) {
    *poll = peer.Receive(5);
    if (*poll != "W?Q\r\n") return;
    for (const std::string& piece : pieces) {
        peer.Send(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class SerialSensorPeer : public ::testing::Test {
protected:
    void SetUp() override { platform::simboard::Reset(); }
};

TEST_F(SerialSensorPeer, AnswersAreParsedIntoTheRecord) {
    const std::string endless(20000, 'x');
    const Scenario scenarios[] = {
        {"CR LF, two message lines cut across reads", {{1, 52, 1}, {1}}, 0, 3, {"1.5,2.", "25\r", "\n3.75\r\n"},
         {1.5f, 2.25f, 3.75f}},
        {"CR only", {{1, 53, 1}}, 1, 2, {"4   5\r"}, {4.0f, 5.0f}},
        {"LF only", {{1, 51, 1}}, 2, 2, {"6;7\n"}, {6.0f, 7.0f}},
        {"garbage first", {{1, 52, 1}}, 0, 2, {"\x01\xFE garbage\r\n", "8,9\r\n"}, {8.0f, 9.0f}},
        {"endless line first", {{1, 52, 1}}, 0, 2,
         {endless.substr(0, 5000), endless.substr(5000, 5000), endless.substr(10000), "\r\n10,11\r\n"},
         {10.0f, 11.0f}},
        {"truncated line is not carried into the next", {{1, 52, 1}, {1}}, 0, 3, {"1,\r\n", "2,3\r\n4\r\n"},
         {2.0f, 3.0f, 4.0f}},
        {"leading numbers", {{2, 53, 2}}, 0, 2, {"12.5C -3.0E+1hPa\r\n"}, {12.5f, -30.0f}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        platform::simboard::Reset();
        Rig rig(s.lines, s.delimiterID, s.channels);
        ASSERT_TRUE(rig.peer.ok());
        ASSERT_EQ(rig.sensor->Init(), 0);
        std::string poll;
        CSensorDataValues values;
        EXPECT_EQ(MeasureWithPeer(*rig.sensor, CSystemTime::GetCurrentTime().Plus(200),
                                  [&] { PlaySensor(rig.peer, s.pieces, &poll); }, &values),
                  0);
        EXPECT_EQ(poll, "W?Q\r\n");
        EXPECT_EQ(values.GetStatus(), 0);
        ASSERT_EQ(values.GetParameters().GetCount(), static_cast<int>(s.values.size()));
        for (size_t i = 0; i < s.values.size(); ++i) {
            const CParameterValue* p = values.LookupParameter(static_cast<LONG>(i));
            ASSERT_NE(p, nullptr);
            EXPECT_FLOAT_EQ(p->GetValue()->fltVal, s.values[i]) << i;
            EXPECT_EQ(p->GetStatusCode(), 0);
        }
        EXPECT_EQ(rig.sensor->CancelMeasurements(), 0);
        if (std::string(s.name) == "endless line first") {
            int overflows = 0;
            for (const auto& line : kelptest::LogLines())
                if (line.category == "Overflow" && line.level == 1) ++overflows;
            EXPECT_EQ(overflows, 1);
        }
    }
}

TEST_F(SerialSensorPeer, SilentSensorTimesOutThenGetsAnErrorRecord) {
    Settings settings = DefaultSettings();
    settings["Data Receive Settings"]["Data Receive Window"] = {"VT_I4", "2500"};
    Rig rig({{1, 52, 1}}, 0, 2, settings);
    ASSERT_EQ(rig.sensor->Init(), 0);
    VARIANT t = TimeVariant(CSystemTime::GetCurrentTime());
    ASSERT_EQ(rig.sensor->RequestMeasurements(&t), 0);
    VariantClear(&t);
    EXPECT_EQ(rig.peer.Receive(5), "W?Q\r\n");
    // Asked before the window is over: the one-second wait times out.
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(rig.sensor->WaitForMeasuredParameters(&v), -112);
    CSensorDataValues timedOut;
    ASSERT_TRUE(RetrieveVARClass(&timedOut, &v));
    VariantClear(&v);
    EXPECT_EQ(timedOut.GetStatus(), 36);
    EXPECT_EQ(timedOut.LookupParameter(0)->GetStatusCode(), 68);
    // When the window ends without a message the measurement is answered with an error record.
    CSensorDataValues values;
    EXPECT_EQ(WaitForRecord(*rig.sensor, &values), 0);
    EXPECT_EQ(values.GetStatus(), 6);
    EXPECT_EQ(values.LookupParameter(1)->GetStatusCode(), 68);
}

TEST_F(SerialSensorPeer, PowerAndEscapedPollThroughTheBoard) {
    Settings settings = DefaultSettings();
    settings["Power Settings"]["Enable Power Control"] = {"VT_BOOL", "true"};
    settings["Power Settings"]["Warm up Time"] = {"VT_I4", "50"};
    settings["Power Settings"]["Enable Soft Start"] = {"VT_BOOL", "true"};
    settings["Power Settings"]["Soft Start Time"] = {"VT_I4", "40"};
    settings["Poll Data Settings"]["Poll Data Command"] = {"VT_BSTR", "\\x80\\0\\xffQ"};
    Rig rig({{1}}, 0, 1, settings);
    ASSERT_EQ(rig.sensor->Init(), 0);
    std::string poll;
    CSensorDataValues values;
    EXPECT_EQ(MeasureWithPeer(*rig.sensor, CSystemTime::GetCurrentTime(),
                              [&] {
                                  poll = rig.peer.Receive(7);
                                  rig.peer.Send("42\r\n");
                              },
                              &values),
              0);
    EXPECT_EQ(poll, std::string("W\x80\x00\xFFQ\r\n", 7));
    ASSERT_NE(values.LookupParameter(0), nullptr);
    EXPECT_FLOAT_EQ(values.LookupParameter(0)->GetValue()->fltVal, 42.0f);

    // COM3 is the board's port index 2: its power configuration, switched on for the measurement
    // and off after it.
    ASSERT_TRUE(WaitUntil([] { return platform::simboard::GetPortPower(2).state == platform::simboard::kPortOff; }));
    std::vector<DWORD> codes;
    for (const auto& call : platform::simboard::RecordedCalls("MSP1:")) {
        if (call.input.empty() || call.input[0] != 2) continue;
        if (call.code == 0x420D1 || call.code == 0x420D5 || call.code == 0x420DD) codes.push_back(call.code);
    }
    const std::vector<DWORD> expected = {0x420D1, 0x420D5, 0x420DD};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(platform::simboard::GetPortPower(2).softTime, 40u);
    EXPECT_EQ(rig.sensor->CancelMeasurements(), 0);
}

TEST_F(SerialSensorPeer, TransmitTimingSeenByThePeer) {
    Rig rig({{1}}, 0, 1);
    CTestSerialSensor& s = *rig.sensor;
    ASSERT_TRUE(s.Open(kPort, 9600, 8, 0, 0, 0, FALSE, FALSE, FALSE));
    s.m_bWakeupEnabled = TRUE;
    s.m_bWakeupChar = 'W';
    s.m_lWakeupDelay = 200;
    s.m_lCharDelay = 60;
    s.m_lCommandTermination = 2;
    std::vector<std::pair<char, Clock::time_point>> arrivals;
    const Clock::time_point start = Clock::now();
    {
        std::jthread peer([&] {
            for (int i = 0; i < 6; ++i) {
                const std::string b = rig.peer.Receive(1);
                if (b.empty()) return;
                arrivals.emplace_back(b[0], Clock::now());
            }
        });
        s.TransmitToSensor("ABCD");
    }
    ASSERT_EQ(arrivals.size(), 6u);
    std::string bytes;
    for (const auto& a : arrivals) bytes += a.first;
    EXPECT_EQ(bytes, "WABCD\r");
    auto since = [&](size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i].second - start).count();
    };
    // A byte is seen no sooner than it was sent, and it was sent no sooner than its delays after the
    // start: these lower bounds hold however late the peer is woken for a byte (a gap between two
    // arrivals would not: a late wake for the first shortens it). The upper bound only catches a
    // delay that is far off.
    EXPECT_GE(since(1), 180);
    for (size_t i = 2; i < 6; ++i) EXPECT_GE(since(i), 180 + 45 * static_cast<long>(i - 1)) << i;
    EXPECT_LT(since(5), 5000);
    s.Close();
}

TEST_F(SerialSensorPeer, ConfigurationFaultsAreRefused) {
    Settings settings = DefaultSettings();
    settings["Port Settings"]["Baud Rate"] = {"VT_I4", "0"};
    settings["Debug Settings"]["Enable Timing Log"] = {"VT_BOOL", "true"};
    settings["Debug Settings"]["Enable State Machine Log"] = {"VT_BOOL", "true"};
    Rig rig({{1}}, 0, 1, settings, "..\\..\\Windows\\evil");
    EXPECT_NE(rig.sensor->Init(), 0);  // the refresh reports the configuration error
    EXPECT_EQ(rig.sensor->m_lBaudRate, 9600);
    EXPECT_EQ(rig.sensor->GetTransmitDuration("ab"), 2 * 1 + 50);
    bool baudLogged = false, namesLogged = false;
    for (const auto& line : kelptest::LogLines()) {
        if (line.text == "Baud Rate 0 is not valid, 9600 is used") baudLogged = true;
        if (line.text.find("cannot name a log file") != std::string::npos) namesLogged = true;
    }
    EXPECT_TRUE(baudLogged);
    EXPECT_TRUE(namesLogged);
    // No file anywhere in the device folder was made for the sensor's logs.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::DeviceFolder()))
        EXPECT_EQ(entry.path().filename().string().find("_Timing"), std::string::npos) << entry.path();
}

TEST_F(SerialSensorPeer, DeinitWhileTheSensorFloodsTheLine) {
    // The receiver delivers lines all the time while the machine is taken to Inactive and back:
    // closing the port must never wait for a receiver that waits for the machine.
    Settings settings = DefaultSettings();
    settings["Poll Data Settings"]["Enable Poll Data Control"] = {"VT_BOOL", "false"};
    settings["Wake up Settings"]["Enable Wake up Control"] = {"VT_BOOL", "false"};
    Rig rig({{1}}, 0, 1, settings);
    ASSERT_EQ(rig.sensor->Init(), 0);
    std::jthread flood([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // While the port is closed nobody reads the line and its buffer fills: a send then gives
            // up after a moment and the flood goes on.
            rig.peer.Send("1.0\r\n2.0\r\n3.0\r\n", 50);
            rig.peer.Drain(1);
        }
    });
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return rig.sensor->GetState(100) == SSM_STATE_INACTIVE; }));
        ASSERT_TRUE(rig.sensor->StartInit());
        ASSERT_EQ(rig.sensor->GetState(5000), SSM_STATE_MEASURE_IDLE);
        rig.sensor->StartMeasure();
        rig.sensor->Deinit();
        EXPECT_EQ(rig.sensor->GetState(5000), SSM_STATE_INACTIVE);
    }
    flood.request_stop();
    flood.join();
    EXPECT_TRUE(WaitUntil([&] { return rig.sensor->GetOpenPort() == 0; }));
}

}  // namespace
