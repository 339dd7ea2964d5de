// The road-weather client service against a road-weather server written in the test: the
// handshake, the record lines with their acknowledgement and resending, every command with its
// answer, bad input from the server, the blocked station, the outage and the restart, the clock
// through the real time manager, and a service stopped while the server floods it.
#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <thread>

#include "clients/TimeManagerClient.h"
#include "common/FileUtils.h"
#include "components/netservice/SorvalineClientService.h"
#include "components/netservice/tests/NetserviceTestSupport.h"
#include "components/netservice/tests/RoadWeatherServer.h"
#include "interfaces/ITimeManager.h"
#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace netservice_protocol_test {
using namespace netservice_support;
using kelptest::WaitUntil;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_root.Format("SD Card\\svc_%s", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_root.Replace('/', '_');
        m_server = std::make_unique<RoadWeatherServer>();
        ASSERT_GT(m_server->Port(), 0);
    }
    void TearDown() override {
        m_service.reset();
        m_server.reset();
        CoUninitialize();
    }

    void StartService(BOOL timeSync = TRUE, long threshold = 0) {
        m_service = std::make_unique<CSorvalineClientService>("netservice_tests", m_root);
        CSorvalineServiceConfig* config = m_service->GetServiceConfig();
        config->m_strIPAddress = "127.0.0.1";
        config->m_lIPPort = m_server->Port();
        config->m_strOpcTag = "TAG1";
        config->m_lRecorderGroupIndex = 0;
        config->m_bDataOutputEnabled = TRUE;
        config->m_bTimeSyncEnabled = timeSync;
        config->m_lSyncThreshold = threshold;
        MappingConfig mapping(config);
        mapping.Text("TEMPL1", "S1");
        mapping.Long("TEMPL1.LUFTTEMPERATUR", 3);
        mapping.Text("RH1", "S1");
        mapping.Long("RH1.LUFTFUKTIGHET", 5);
        m_info.Sensor("S1", {3, 5});
        m_service->ApplyConfiguration(m_info.Get());
        ASSERT_TRUE(m_service->Init());
        ASSERT_TRUE(m_service->Open());
    }
    // Waits for the identification of connection `connection` and completes the handshake.
    void Handshake(int connection = 1) {
        const size_t from = m_server->LineCount();
        ASSERT_TRUE(m_server->CompleteHandshake(connection));
        ASSERT_GE(m_server->WaitForLine("REF10_NETT\t", from), 0);
    }
    void Record(int minute, float temperature, int second = 0) {
        CGroupDataValues record;
        FillRecord(record, Time(2026, 3, 1, 12, minute, second), {{"S1", 3, temperature}});
        ASSERT_TRUE(m_service->DeliverRecordValues(0, &record));
    }
    // Sends a command and returns the first line the logger sends for it, or "" when it answers
    // nothing before the probe that follows (REF9_UPS, whose answers are counted).
    std::string Answer(const std::string& command) {
        const size_t from = m_server->LineCount();
        const bool upsCommand = command == "REF9_UPS" || command.rfind("REF9_UPS\t", 0) == 0;
        const size_t wanted = UpsAnswers(0) + (upsCommand ? 2 : 1);
        m_server->SendLine(command);
        m_server->SendLine("REF9_UPS");
        EXPECT_TRUE(WaitUntil([&] { return UpsAnswers(0) >= wanted; })) << command;
        const auto lines = m_server->Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].text.rfind("DRCL01", 0) == 0) continue;
            if (lines[i].text == "REF9_UPS\t0" && !upsCommand) return "";
            return lines[i].text;
        }
        return "";
    }
    size_t UpsAnswers(size_t from) {
        size_t count = 0;
        const auto lines = m_server->Lines();
        for (size_t i = from; i < lines.size(); ++i) count += lines[i].text == "REF9_UPS\t0";
        return count;
    }
    std::string Minute(const std::string& recordLine) {
        const auto fields = Fields(recordLine);
        return fields.size() > 5 ? fields[4] + " " + fields[5] : "";
    }

    CString m_root;
    SensorInformation m_info;
    std::unique_ptr<RoadWeatherServer> m_server;
    std::unique_ptr<CSorvalineClientService> m_service;
};

TEST_F(ServiceTest, HandshakeRecordLinesAcknowledgementAndResending) {
    StartService();
    ASSERT_GE(m_server->WaitForLine("DRCLID\t"), 0);
    EXPECT_EQ(m_server->Lines()[0].text, "DRCLID\tTAG1\t0\t00.00.00.00.00.00\t2");
    Record(0, 1.234f);
    // Before the handshake no record goes out.
    EXPECT_EQ(Answer("REF1_RUNTELLER"), "REF1_RUNTELLER\t0\t0\t0");
    EXPECT_TRUE(m_server->RecordLines().empty());
    Handshake();
    ASSERT_TRUE(WaitUntil([&] { return m_server->RecordLines().size() == 1; }));
    const std::string first = m_server->RecordLines()[0];
    const auto fields = Fields(first);
    ASSERT_EQ(fields.size(), 72u) << first;
    EXPECT_EQ(fields[0], "DRCL01");
    EXPECT_EQ(fields[1], "TAG1");
    EXPECT_EQ(fields[2], "0");
    EXPECT_EQ(fields[3], "00.00.00.00.00.00");
    EXPECT_EQ(fields[4], "2026-03-01");
    EXPECT_EQ(fields[5], "12:00");
    EXPECT_EQ(fields[6] + " " + fields[7], "1.23 0");   // TEMPL1
    EXPECT_EQ(fields[8] + " " + fields[9], "NA 1");     // RH1 without value
    EXPECT_EQ(fields[10] + " " + fields[11], "NA 1");   // DUGG1 without humidity
    EXPECT_EQ(fields[12] + " " + fields[13], "NI 1");   // TEMPV1 not configured
    EXPECT_EQ(fields[70] + " " + fields[71], "NI 1");   // SNOFALL2

    // Not acknowledged: the same line again (after 5 s).
    ASSERT_TRUE(WaitUntil([&] { return m_server->RecordLines().size() == 2; }, 30000));
    auto lines = m_server->Lines();
    std::vector<RoadWeatherServer::Line> records;
    for (const auto& line : lines)
        if (line.text.rfind("DRCL01", 0) == 0) records.push_back(line);
    EXPECT_EQ(records[1].text, first);

    // An acknowledgement of another minute changes nothing; the right one lets the next record go.
    Record(1, 2.5f);
    m_server->SendLine("DRCL\t2026-03-01\t12:07");
    m_server->SendLine("DRCL\t2026-03-01");
    m_server->SendLine("DRCL\t2026-3-1\t12:00");
    m_server->SendLine("DRCL\t2026-03-01\t12:00");
    ASSERT_TRUE(WaitUntil([&] {
        const auto all = m_server->RecordLines();
        return !all.empty() && Minute(all.back()) == "2026-03-01 12:01";
    }));
    // A second record in the same minute is ignored.
    Record(1, 3.5f, 30);
    m_server->SendLine("DRCL\t2026-03-01\t12:01");
    Record(2, 4.5f);
    ASSERT_TRUE(WaitUntil([&] {
        const auto all = m_server->RecordLines();
        return !all.empty() && Minute(all.back()) == "2026-03-01 12:02";
    }));
    for (const std::string& line : m_server->RecordLines()) EXPECT_EQ(line.find("\t3.50\t"), std::string::npos);
}

TEST_F(ServiceTest, CommandsAndTheirAnswers) {
    StartService(FALSE);
    Handshake();
    struct Case {
        const char* command;
        const char* answer;  // prefix of the answer; "" for none
    } cases[] = {
        {"REF1_RUNTELLER\tx", "REF1_RUNTELLER\t0\t0\t0"},
        {"REF9_UPS", "REF9_UPS\t0"},
        {"REF10_NETT\t0", "REF10_NETT\t0\tNA"},
        {"REF7_NEDBORSENSOR", ""},
        {"REF19_STRALINGSSENSOR\t1", ""},
        {"REF20_VEGTILSTANDSENSOR", ""},
        {"NOSUCHCOMMAND\t1\t2", ""},
        {"", ""},
        {"ref9_ups", ""},
        {"REFX_VALUE\tTEMPL1\t0\tNA\t-50\t50\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\t", "REFX_VALUE\tTEMPL1\t1\t0\t"},
        {"REFX_VALUE\tTEMPL1\t0\tNA", ""},
        {"REFX_VALUE\tNOTAG\t0\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA", ""},
        {"REFX_VALUE\tTEMPL1\t\t\t\t\t\t\t\t\t\t\t\t\t", "REFX_VALUE\tTEMPL1\t1\t\t"},
        {"REF12_KLIMAST\t0", "REF12_KLIMAST\t0\t0\t0\t0\t0\t0\tTAG1"},
        {"REF12_KLIMAST\t4", "REF12_KLIMAST\t1\t4\t0\t0\t0\t0\tTAG1"},
        // Not an action code: answered as it stands (the last code still 4).
        {"REF12_KLIMAST\tabc", "REF12_KLIMAST\t1\t4\t0\t0\t0\t0\tTAG1"},
        {"REF12_KLIMAST\t99999999999999", "REF12_KLIMAST\t"},
        {"REF11_KLOKKE\t0\t2013-01-01\t00:00:00", "REF11_KLOKKE\t0\t0\t2013-01-01\t00:00:00"},
        {"REF11_KLOKKE\t0\t2012-05-05\t25:00:00", "REF11_KLOKKE\t0\t0\t2013-01-01\t00:00:00"},
        {"REF11_KLOKKE", "REF11_KLOKKE\t0\t0\t2013-01-01\t00:00:00"},
        {"REF11_KLOKKE\t0\t2014-02-02\t01:02:03\textra\tmore", "REF11_KLOKKE\t0\t0\t2014-02-02\t01:02:03"},
        // Empty fields leave their part as it is, nothing shifts.
        {"REF11_KLOKKE\t0\t\t04:05:06", "REF11_KLOKKE\t0\t0\t2014-02-02\t04:05:06"},
        {"REF11_KLOKKE\t0\t2014-03-03\t", "REF11_KLOKKE\t0\t0\t2014-03-03\t04:05:06"},
        // Synchronisation is switched off: the answer carries the failed flag.
        {"REF11_KLOKKE\t1", "REF11_KLOKKE\t1\t1\t2014-03-03\t04:05:06"},
        {"DRCL\t2026-03-01\t12:00\textra", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string answer = Answer(c.command);
        if (*c.answer == 0) EXPECT_EQ(answer, "");
        else EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    }
    // The changed limits were saved.
    const std::string settings = ReadHostFile(m_service->GetSettingsPath());
    EXPECT_NE(settings.find("<MinValue>-50</MinValue>"), std::string::npos);
}

TEST_F(ServiceTest, BadInputFromTheServerIsBoundedAndLogged) {
    StartService();
    Handshake();
    // A line of two megabytes: dropped, the connection stays and answers.
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(m_server->Send(block));
    ASSERT_TRUE(m_server->Send("\r\n"));
    EXPECT_EQ(Answer("REF9_UPS"), "REF9_UPS\t0");
    // A flood of unknown commands.
    std::string flood;
    for (int i = 0; i < 2000; ++i) flood += "GARBAGE\t" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(m_server->Send(flood));
    EXPECT_EQ(Answer("REF9_UPS"), "REF9_UPS\t0");
    // A line cut by a reset of the connection: the logger reconnects and identifies itself again.
    ASSERT_TRUE(m_server->Send("REF12_KLIM"));
    m_server->DropConnection();
    Handshake(2);
    Record(5, 1.0f);
    ASSERT_TRUE(WaitUntil([&] { return m_server->RecordLines().size() == 1; }));
}

TEST_F(ServiceTest, AServerThatNeverCompletesTheHandshakeIsLeft) {
    StartService();
    m_service->SetHandshakeLimit(1500);
    // The server takes the connection and says nothing: the service connects again, identifying
    // itself each time, and a record waits for a handshake.
    Record(0, 1.0f);
    ASSERT_TRUE(WaitUntil([&] { return m_server->Connections() >= 3; }, 30000));
    ASSERT_NO_FATAL_FAILURE(Handshake(m_server->Connections()));
    ASSERT_TRUE(WaitUntil([&] { return m_server->RecordLines().size() == 1; }));
}

TEST_F(ServiceTest, BlockedStationHoldsLinesAndUnblockingSendsThemAtOnce) {
    StartService();
    Handshake();
    EXPECT_EQ(Answer("REF12_KLIMAST\t1\tx\tx\tx\t42"), "REF12_KLIMAST\t2\t1\t0\t0\t0\t42\tTAG1");
    Record(0, 1.0f);
    EXPECT_EQ(Answer("REF1_RUNTELLER"), "REF1_RUNTELLER\t0\t0\t0");
    EXPECT_TRUE(m_server->RecordLines().empty());
    const std::string settings = ReadHostFile(m_service->GetSettingsPath());
    EXPECT_NE(settings.find("<StationID>42</StationID>"), std::string::npos);
    EXPECT_NE(settings.find("<LastStatus>2</LastStatus>"), std::string::npos);
    const size_t from = m_server->LineCount();
    m_server->SendLine("REF12_KLIMAST\t2");
    ASSERT_GE(m_server->WaitForLine("REF12_KLIMAST\t0\t2\t", from), 0);
    // No new handshake needed: the held line goes out now, with the new station number.
    ASSERT_GE(m_server->WaitForLine("DRCL01\tTAG1\t42\t", from), 0);
}

// The lines the service wrote to the error log from the handler of REF12_KLIMAST since `from`.
std::vector<kelptest::LogLine> KlimaStLogLines(size_t from) {
    std::vector<kelptest::LogLine> found;
    const auto lines = kelptest::LogLines();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].method == "OnNewKlimaStCommand(CStringArray&)") found.push_back(lines[i]);
    return found;
}

TEST_F(ServiceTest, ActionCodesOtherThanSixteenBitDecimalsAreRefusedAndChangeNothing) {
    using ResetEvent = std::unique_ptr<void, decltype(&CloseHandle)>;
    ResetEvent reset(CreateEvent(nullptr, FALSE, FALSE, "__EvDoCriticalReset__"), &CloseHandle);
    ASSERT_NE(reset.get(), nullptr);
    StartService();
    Handshake();
    // A blocked station numbered 42, started after a remote reset, holding two records.
    ASSERT_EQ(Answer("REF12_KLIMAST\t1\tx\tx\tx\t42"), "REF12_KLIMAST\t2\t1\t0\t0\t0\t42\tTAG1");
    m_service->GetStation().SetStatusFlag(STATION_AFTER_RESET);
    ASSERT_TRUE(m_service->SaveOpcSettings());
    Record(0, 1.0f);
    Record(1, 2.0f);
    const std::string records = ReadHostFile(m_service->RecordFilePath(0));
    ASSERT_NE(records.find("DRCL01"), std::string::npos);
    const std::string settings = ReadHostFile(m_service->GetSettingsPath());
    const long flags = m_service->GetStation().GetStatusFlags();
    const std::string status = Answer("REF12_KLIMAST");  // no argument: the status alone
    ASSERT_EQ(status, "REF12_KLIMAST\t2\t1\t0\t0\t0\t42\tTAG1");
    ASSERT_EQ(WaitForSingleObject(reset.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // Beyond 32 bits, beyond 16 bits, signed, hexadecimal, empty, blank, cut by a blank.
    for (const char* code : {"99999999999", "4294967296", "65536", "-1", "-0", "+5", "0x10", "", " ", "1 5", "4x"}) {
        SCOPED_TRACE(std::string("code \"") + code + "\"");
        const size_t logFrom = kelptest::LogLines().size();
        EXPECT_EQ(Answer(std::string("REF12_KLIMAST\t") + code + "\tx\tx\tx\t77"), status);
        const auto logged = KlimaStLogLines(logFrom);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, 4);
        EXPECT_EQ(logged[0].category, "Error");
        EXPECT_EQ(logged[0].text, std::string("Invalid action code: ") + code + ", expected 0 to 65535, nothing changed");
        EXPECT_EQ(m_service->GetStation().GetStatusFlags(), flags);
        EXPECT_EQ(m_service->GetStation().GetStationNumber(), 42);
        EXPECT_EQ(ReadHostFile(m_service->GetSettingsPath()), settings);
        EXPECT_EQ(ReadHostFile(m_service->RecordFilePath(0)), records);
        EXPECT_EQ(WaitForSingleObject(reset.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    EXPECT_TRUE(m_server->RecordLines().empty());  // still blocked

    // Extra fields: the first five are taken, the rest named in a warning.
    size_t logFrom = kelptest::LogLines().size();
    EXPECT_EQ(Answer("REF12_KLIMAST\t0\tx\tx\tx\t42\tTAG1\tmore"), "REF12_KLIMAST\t2\t0\t0\t0\t0\t42\tTAG1");
    auto logged = KlimaStLogLines(logFrom);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, 1);
    EXPECT_EQ(logged[0].text, "Too many arguments: 7, expected 1 to 5, the rest ignored");

    // The largest code, leading zeros allowed, is taken: every action, the deletion and the
    // reset among them.
    logFrom = kelptest::LogLines().size();
    m_server->SendLine("REF12_KLIMAST\t0065535");
    // The reset is asked for last, after the deletion and its answers.
    ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(reset.get(), 0) == WAIT_OBJECT_0; }));
    EXPECT_FALSE(FileExists(m_service->RecordFilePath(0)));
    EXPECT_TRUE(KlimaStLogLines(logFrom).empty());
}

TEST_F(ServiceTest, HistoryTransferSendsTheStoredRecordsAgainAndDeletionEmptiesThem) {
    m_server->SetAutoAcknowledge(true);
    StartService();
    Handshake();
    for (int minute = 0; minute < 3; ++minute) Record(minute, 1.0f);
    ASSERT_TRUE(WaitUntil([&] { return m_server->RecordLines().size() == 3; }));
    // History: the status (running, 4), every stored record from the oldest, then the status with
    // the transfer done (8).
    size_t from = m_server->LineCount();
    m_server->SendLine("REF12_KLIMAST\t4");
    ASSERT_GE(m_server->WaitForLine("REF12_KLIMAST\t4\t4\t", from), 0);
    ASSERT_GE(m_server->WaitForLine("REF12_KLIMAST\t8\t4\t", from), 0);
    EXPECT_EQ(m_server->RecordLines().size(), 6u);
    EXPECT_EQ(Minute(m_server->RecordLines()[3]), "2026-03-01 12:00");
    EXPECT_EQ(Minute(m_server->RecordLines()[5]), "2026-03-01 12:02");
    // Deletion: answered twice, the records gone; a second history transfer finds nothing (1).
    from = m_server->LineCount();
    m_server->SendLine("REF12_KLIMAST\t32768");
    const int first = m_server->WaitForLine("REF12_KLIMAST\t16\t32768\t", from);
    ASSERT_GE(first, 0);
    ASSERT_GE(m_server->WaitForLine("REF12_KLIMAST\t0\t32768\t", first + 1), 0);
    EXPECT_FALSE(FileExists(m_service->RecordFilePath(0)));
    EXPECT_EQ(Answer("REF12_KLIMAST\t4"), "REF12_KLIMAST\t1\t4\t0\t0\t0\t0\tTAG1");
}

TEST_F(ServiceTest, StartAfterARemoteResetOrADeletionRequest) {
    // A reset was asked for (0x2000) with a deletion (0x0010); records are stored.
    {
        CSorvalineClientService before("netservice_tests", m_root);
        before.GetStation().SetStatusFlags(STATION_RESET_REQUESTED | STATION_DELETE_REQUESTED);
        ASSERT_TRUE(before.SaveOpcSettings());
        before.AddSorvalineRecord(Time(2026, 3, 1, 12, 0), 1, "DRCL01\tTAG1\r\n");
        ASSERT_TRUE(FileExists(before.RecordFilePath(0)));
    }
    StartService();
    EXPECT_EQ(m_service->GetStation().GetStatusFlags(), STATION_AFTER_RESET);
    EXPECT_FALSE(FileExists(m_service->RecordFilePath(0)));
    EXPECT_NE(ReadHostFile(m_service->GetSettingsPath()).find("<LastStatus>16384</LastStatus>"), std::string::npos);
    Handshake();
    EXPECT_EQ(Answer("REF12_KLIMAST\t0"), "REF12_KLIMAST\t16384\t0\t0\t0\t0\t0\tTAG1");
}

TEST_F(ServiceTest, OutageLosesNothingAndSendsNothingTwiceAfterAcknowledgement) {
    m_server->SetAutoAcknowledge(true);
    StartService();
    Handshake();
    for (int minute = 0; minute < 5; ++minute) Record(minute, static_cast<float>(minute));
    ASSERT_TRUE(WaitUntil([&] { return m_server->RecordLines().size() >= 5; }));
    const size_t beforeOutage = m_server->RecordLines().size();
    m_server->Shutdown();
    for (int minute = 5; minute < 15; ++minute) Record(minute, static_cast<float>(minute));
    m_server->Restart();
    Handshake(2);
    ASSERT_TRUE(WaitUntil([&] {
        const auto all = m_server->RecordLines();
        return !all.empty() && Minute(all.back()) == "2026-03-01 12:14";
    }));
    std::vector<std::string> minutes;
    for (const std::string& line : m_server->RecordLines()) {
        if (minutes.empty() || minutes.back() != Minute(line)) minutes.push_back(Minute(line));
    }
    ASSERT_EQ(minutes.size(), 15u);
    for (int minute = 0; minute < 15; ++minute) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "2026-03-01 12:%02d", minute);
        EXPECT_EQ(minutes[minute], expected);
    }
    EXPECT_EQ(beforeOutage, 5u);
}

TEST_F(ServiceTest, RestartResumesBehindTheLastAcknowledgedLine) {
    StartService();
    Handshake();
    for (int minute = 0; minute < 3; ++minute) Record(minute, 1.0f);
    ASSERT_GE(m_server->WaitForLine("DRCL01"), 0);
    m_server->SendLine("DRCL\t2026-03-01\t12:00");
    ASSERT_TRUE(WaitUntil([&] { return Minute(m_server->RecordLines().back()) == "2026-03-01 12:01"; }));
    m_server->SendLine("DRCL\t2026-03-01\t12:01");
    ASSERT_TRUE(WaitUntil([&] { return Minute(m_server->RecordLines().back()) == "2026-03-01 12:02"; }));
    int storage = 0, transmission = 0, position = 0;
    m_service->GetIndices(&storage, &transmission, &position);
    EXPECT_GT(position, 0);
    m_service.reset();
    m_server->DropConnection();
    StartService();
    Handshake(2);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& line : m_server->Lines())
            if (line.connection == 2 && line.text.rfind("DRCL01", 0) == 0) return true;
        return false;
    }));
    for (const auto& line : m_server->Lines()) {
        if (line.connection == 2 && line.text.rfind("DRCL01", 0) == 0) {
            EXPECT_EQ(Minute(line.text), "2026-03-01 12:02");
            break;
        }
    }
}

TEST_F(ServiceTest, StoppedWhileTheServerFloods) {
    StartService();
    Handshake();
    std::jthread flood([&](std::stop_token stop) {
        const std::string lines = "REF9_UPS\r\nREF12_KLIMAST\t0\r\nNOISE\t1\t2\r\n";
        while (!stop.stop_requested() && m_server->Send(lines)) {
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return m_server->LineCount() > 200; }));
    m_service.reset();  // joins the worker and the socket threads while lines still arrive
    flood.request_stop();
    flood.join();
}

// ---------------------------------------------------------------------------------------------
// The clock through the real time manager

class ClockTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\clockkeeper.dll"), S_OK);
        m_timeClient = std::make_unique<CTimeManagerClient>("");
        ASSERT_TRUE(m_time().Create(FALSE, nullptr));
    }
    void TearDown() override {
        m_service.reset();
        m_timeClient.reset();
        ServiceTest::TearDown();
    }
    // The server's clock command for now + offset seconds (whole seconds).
    std::string Command(long offsetSeconds) {
        CSystemTime time = CSystemTime::GetCurrentTime();
        time.GetSystemTime().wMilliseconds = 0;
        time.AddMs(offsetSeconds * 1000LL);
        const SYSTEMTIME& t = time.GetSystemTime();
        char text[64];
        std::snprintf(text, sizeof text, "REF11_KLOKKE\t1\t%04d-%02d-%02d\t%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond);
        return text;
    }

    CTimeManagerClient& m_time() { return *m_timeClient; }
    std::unique_ptr<CTimeManagerClient> m_timeClient;
};

TEST_F(ClockTest, AdjustmentAtBelowAndAboveTheThreshold) {
    StartService(TRUE, 60);
    m_service->SetTimeManager(m_timeClient.get());
    Handshake();
    // At and below the threshold: no adjustment, the answer at once with the fields reset.
    EXPECT_EQ(Answer(Command(60)), "REF11_KLOKKE\t0\t1\tNA-NA-NA\tNA:NA:NA");
    EXPECT_EQ(Answer(Command(-30)), "REF11_KLOKKE\t0\t1\tNA-NA-NA\tNA:NA:NA");
    // An impossible date: no adjustment, the failed flag.
    EXPECT_EQ(Answer("REF11_KLOKKE\t1\t2024-02-30\t10:00:00"), "REF11_KLOKKE\t1\t1\t2024-02-30\t10:00:00");
    // Above: requested from the time manager; the answer waits for the commit.
    EXPECT_EQ(Answer(Command(600)), "");
    LONGLONG requested = 0;
    ASSERT_EQ(m_time().GetRequestedTimeAdjustment(&requested), 0);
    EXPECT_GT(requested, 590000);
    EXPECT_LE(requested, 600000);
    // A second request while the first is pending is not accepted: answered at once, failed.
    EXPECT_EQ(Answer(Command(900)).rfind("REF11_KLOKKE\t1\t1\t", 0), 0u);
    const size_t from = m_server->LineCount();
    ASSERT_EQ(m_time().CommitTimeAdjustment(), 0);
    m_service->TimeAdjustmentCommmitted(requested);
    ASSERT_GE(m_server->WaitForLine("REF11_KLOKKE\t0\t1\tNA-NA-NA\tNA:NA:NA", from), 0);
}

}  // namespace netservice_protocol_test
