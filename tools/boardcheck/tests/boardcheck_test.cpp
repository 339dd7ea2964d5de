// boardcheck against the simulated "MSP1:": each measurement page's loop with scripted results (the
// data files read back and compared with the scripted values), the power pages' schedule, the system
// monitor and error-log pages, the error file's lines and overflow count, a driver that answers short
// or does not open, and the sheet as a picture and by its widget texts.
#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>

#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/FileUtils.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/runtime/registry.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/boardcheck/BoardPages.h"

namespace boardcheck_test {

namespace sb = platform::simboard;
using boardcheck::CBoardPage;
using boardcheck::CMainSheet;
using boardcheck::CMeasurementPage;

std::string SdText(const std::string& name) {
    std::ifstream in(ResolvedHostPath(CString(("\\SD CARD\\" + name).c_str())), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> SdLines(const std::string& name) {
    std::vector<std::string> lines;
    const std::string text = SdText(name);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1)
        f.push_back(line.substr(start, end - start));
    f.push_back(line.substr(start));
    return f;
}

void SetErrorLogSwitch(const BYTE* value, DWORD type, DWORD size) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Drivers\\BuiltIn\\MSP430", 0, nullptr, 0, 0, nullptr, &key,
                             &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "EnableErrorLog", 0, type, value, size), ERROR_SUCCESS);
    RegCloseKey(key);
}
void EnableErrorFiles() {
    const DWORD one = 1;
    SetErrorLogSwitch(reinterpret_cast<const BYTE*>(&one), REG_DWORD, 4);
}

void PutEntry(sb::Bytes& b, size_t offset, BYTE status, LONG ms, const void* value) {
    b[offset] = status;
    std::memcpy(&b[offset + 4], &ms, 4);
    std::memcpy(&b[offset + 8], value, 4);
}

// One family's scripted result and what its data line must say after "Rel Tick" and "Req time".
struct Scripted {
    sb::Bytes block;
    std::vector<std::string> fields;  // status text, time offset, value of every entry, then the tail
};

// Entries at 12-byte steps: even ones "OK", odd ones status 81; time offset 10 x i + 1; the value
// i + 0.5 as a float or 100 + i as an integer.
Scripted Script(size_t size, size_t entries, const std::string& kinds, size_t firstOffset = 0) {
    Scripted s{sb::Bytes(size, 0), {}};
    for (size_t i = 0; i < entries; ++i) {
        const size_t offset = firstOffset + 12 * i;
        const BYTE status = i % 2 == 0 ? 0 : 81;
        const char kind = kinds.size() == 1 ? kinds[0] : kinds[i];
        const LONG ms = static_cast<LONG>(10 * i + 1);
        if (kind == 'f') {
            const float v = static_cast<float>(i) + 0.5f;
            PutEntry(s.block, offset, status, ms, &v);
            std::ostringstream t;
            t << i << ".5";
            s.fields.insert(s.fields.end(), {i % 2 == 0 ? "OK" : "Out of measurement range", std::to_string(ms), t.str()});
        } else {
            const LONG v = static_cast<LONG>(100 + i);
            PutEntry(s.block, offset, status, ms, &v);
            s.fields.insert(s.fields.end(),
                            {i % 2 == 0 ? "OK" : "Out of measurement range", std::to_string(ms), std::to_string(v)});
        }
    }
    return s;
}

class BoardcheckTest : public ::testing::Test {
protected:
    void SetUp() override { sb::Reset(); }
    void TearDown() override { sb::ClearFaults("MSP1:"); }
    CBoardPage* PageTitled(CMainSheet& sheet, const char* title) {
        for (int i = 0; i < sheet.PageCount(); ++i)
            if (std::strcmp(sheet.Page(i)->Title(), title) == 0) {
                sheet.ShowPage(i);
                return sheet.Page(i);
            }
        return nullptr;
    }
    platform::ScopedDeviceFolder m_folder{"kelp-boardcheck"};
    shelltest::ManualClockScope m_clock;
};

struct LoopCase {
    const char* page;
    int inputType;           // the digital page's list: 0 logic, 1 pulse, 2 frequency
    const char* channelBox;  // nullptr for the supply pages
    unsigned channel;        // driver index of that box
    const char* resultKey;
    const char* asyncKey;    // where the board keeps the delay of the collected measurement
    const char* dataFile;
    const char* headerStart;
    const char* channelField;
    Scripted script;
    DWORD cancelCode;
};

TEST_F(BoardcheckTest, EachMeasurementPageLogsTheScriptedResults) {
    // The analog record: six float entries, the sample count entry at 80, then the tail.
    Scripted analog = Script(348, 6, "f");
    {
        const LONG executed = 17;
        PutEntry(analog.block, 80, 0, 81, &executed);
        analog.fields.insert(analog.fields.end(), {"OK", "81", "17"});
        const float interval = 0.25f;
        std::memcpy(&analog.block[72], &interval, 4);
        analog.block[76] = 3;  // three series values
        for (int i = 0; i < 63; ++i) {
            const float v = i < 3 ? 1.0f + static_cast<float>(i) : 0.0f;
            std::memcpy(&analog.block[92 + 4 * i], &v, 4);
        }
        analog.block[344] = 84;
        analog.fields.insert(analog.fields.end(), {"0.25", "3", "Not ready", "1", "2", "3"});
        for (int i = 3; i < 63; ++i) analog.fields.push_back("0");
    }
    std::vector<LoopCase> cases = {
        {"AD", 0, "3", 2, "analog_result.2", "analog_async.2", "AnalogData.txt",
         "Time\tRel Tick\tReq time\tChannel\tRawdata Status\tRawdata TimeStamp\tRawdata Value\tValue "
         "Status\tValue TimeStamp\tValue\t",
         "AnalogCh:3", analog, 0x4203D},
        {"Digital input", 0, "Ch 2", 1, "digital_result.1", "digital_async.1", "DigitalLogicData.txt",
         "Time\tRel Tick\tReq time\tChannel\t", "Digital Logic Ch:2", Script(36, 3, "d"), 0x42151},
        {"Digital input", 1, "Ch 4", 3, "pulse_result.3", "pulse_async.3", "PulseData.txt",
         "Time\tRel Tick\tReq time\tChannel\tPulses in interval Status\tPulses in interval TimeStamp\tPulses in "
         "interval Value",
         "PulseCh:4", Script(48, 4, "d"), 0x4217D},
        {"Digital input", 2, "Ch 1", 0, "frequency_result.0", "frequency_async.0", "FrequencyData.txt",
         "Time\tRel Tick\tReq time\tChannel\t", "DigitalCh:1", Script(120, 10, "ffffffdfdd"), 0x421A5},
        {"System Voltage", 0, nullptr, 0, "system_voltage", "system_voltage_async", "SystemVoltageData.txt",
         "Time\tRel Tick\tReq time\tInput voltage avg Status\tInput voltage avg TimeStamp\tInput voltage avg\t",
         nullptr, Script(288, 24, "f"), 0x42061},
        {"System Current", 0, nullptr, 0, "system_current", "system_current_async", "SystemCurrentData.txt",
         "Time\tRel Tick\tReq time\t3.3V current avg Status", nullptr, Script(144, 12, "f"), 0x42089},
    };
    for (LoopCase& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.dataFile);
        sb::SetValue("MSP1:", c.resultKey, c.script.block);
        CMainSheet sheet;
        auto* page = dynamic_cast<CMeasurementPage*>(PageTitled(sheet, c.page));
        ASSERT_NE(page, nullptr);
        if (page->InputType() != nullptr) page->InputType()->setCurrentIndex(c.inputType);
        if (c.channelBox != nullptr) page->Box(c.channelBox)->setChecked(true);
        QLineEdit* interval = page->Edit(page->Edit("Interval[ms]") ? "Interval[ms]" : "Interval");
        interval->setText("1000");
        sb::ClearRecordedCalls("MSP1:");
        QTest::mouseClick(page->Button("Start"), Qt::LeftButton);
        ASSERT_TRUE(page->IsRunning());
        m_clock.Advance(1000);
        m_clock.Advance(1000);
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return page->LinesWritten() == 2; }));
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return page->Output()->toPlainText().contains("Num Of Rec: 2"); }));
        EXPECT_TRUE(page->Output()->toPlainText().contains("Num Of OnTimer: 2"));
        EXPECT_TRUE(page->Output()->toPlainText().contains("Num Of Errors: 0"));
        // The timer on time: the next measurement starts one interval after the collection.
        EXPECT_EQ(sb::GetWord("MSP1:", c.asyncKey), 1000u);

        const std::vector<std::string> lines = SdLines(c.dataFile);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind(c.headerStart, 0), 0u) << lines[0];
        // One title for every field of a line.
        EXPECT_EQ(Fields(lines[0]).size(), Fields(lines[1]).size());
        for (size_t l = 1; l < 3; ++l) {
            std::vector<std::string> f = Fields(lines[l]);
            ASSERT_GE(f.size(), 3u);
            EXPECT_EQ(f[0].size(), 19u) << f[0];  // yyyy/mm/dd hh:mm:ss
            EXPECT_EQ(f[1], "1000");               // Rel Tick
            EXPECT_EQ(f[2], "1000");               // Req time
            size_t next = 3;
            if (c.channelField != nullptr) {
                EXPECT_EQ(f[next++], c.channelField);
            }
            const std::vector<std::string> values(f.begin() + static_cast<long>(next), f.end());
            EXPECT_EQ(values, c.script.fields);
        }
        // Stop cancels the running measurement.
        QTest::mouseClick(page->Button("Stop"), Qt::LeftButton);
        EXPECT_FALSE(page->IsRunning());
        const std::vector<sb::Call> calls = sb::RecordedCalls("MSP1:");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().code, c.cancelCode);
    }
    // The analog channel got the older 68-byte configuration: identity coefficients, 4 samples.
    const sb::Bytes config = sb::GetValue("MSP1:", "analog_config.2");
    ASSERT_EQ(config.size(), 68u);
    float c1 = 0;
    LONG samples = 0, set2 = 0;
    std::memcpy(&c1, &config[28], 4);
    std::memcpy(&samples, &config[56], 4);
    std::memcpy(&set2, &config[16], 4);
    EXPECT_EQ(c1, 1.0f);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(set2, 1);
}

TEST_F(BoardcheckTest, ShortAnswersAndRefusedCallsAreCountedAndLogged) {
    EnableErrorFiles();
    sb::ShortAnswer("MSP1:", 0x42045, 100);  // the analog wait answers 100 of 348 bytes
    sb::FailCall("MSP1:", 0x420A9);          // the error log is refused
    {
        CMainSheet sheet;
        auto* page = dynamic_cast<CMeasurementPage*>(PageTitled(sheet, "AD"));
        page->Box("1")->setChecked(true);
        page->Edit("Interval[ms]")->setText("500");
        QTest::mouseClick(page->Button("Start"), Qt::LeftButton);
        m_clock.Advance(500);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return page->Output()->toPlainText().contains("Num Of Errors: 1"); }));
        EXPECT_EQ(page->LinesWritten(), 0u);
        page->ErrorFile().Flush();
        const std::vector<std::string> errors = SdLines("Analog Error.txt");
        ASSERT_EQ(errors.size(), 1u);
        const std::vector<std::string> f = Fields(errors[0]);
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[0].size(), 19u);
        EXPECT_EQ(f[2], "#MissingMsg:");
        EXPECT_EQ(f[3], "0");
        EXPECT_EQ(f[4], "Error:");
        EXPECT_EQ(f[5], "WaitForAnalogDataThread-> Wait Analog measurement failed, channel: 1");

        auto* log = dynamic_cast<boardcheck::CErrorLogPage*>(PageTitled(sheet, "MSP Error log"));
        QTest::mouseClick(log->Button("Start"), Qt::LeftButton);
        m_clock.Advance(1000);
        EXPECT_TRUE(log->Output()->toPlainText().contains("Error getting log"));
        log->ErrorFile().Flush();
        ASSERT_EQ(SdLines("MSPErrorLog Error.txt").size(), 1u);
        EXPECT_EQ(Fields(SdLines("MSPErrorLog Error.txt")[0]).back(), "OnTimer-> Get error log failed");
    }
}

TEST_F(BoardcheckTest, ErrorFileCountsTheLinesItHadToDrop) {
    EnableErrorFiles();
    constexpr unsigned kBurst = 100;
    {
        // The writer starts after the burst: the 4096-byte queue overflows for certain.
        boardcheck::CPageLogWriter writer("Burst Error.txt", true, false);
        for (unsigned i = 0; i < kBurst; ++i) writer.Report("Burst line %u of a page that fails quickly\r\n", i);
        writer.StartWriter();
        writer.Flush();
        writer.Report("After the burst\r\n");
        writer.Flush();
    }
    const std::vector<std::string> lines = SdLines("Burst Error.txt");
    ASSERT_GE(lines.size(), 2u);
    ASSERT_LT(lines.size(), kBurst);
    // Every line that fitted says none was missing before it; the last carries the count of the others.
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(Fields(lines[i])[3], "0") << i;
    const std::vector<std::string> last = Fields(lines.back());
    EXPECT_EQ(last.back(), "After the burst");
    EXPECT_EQ(std::stoul(last[3]), kBurst - (lines.size() - 1));
    for (const std::string& l : lines) EXPECT_LE(l.size() + 2, 256u);
}

TEST_F(BoardcheckTest, ErrorFilesOnlyWithTheRegistrySwitchAtOne) {
    struct Switch {
        DWORD type;
        DWORD value;
        bool written;
    };
    for (const Switch& s : {Switch{REG_DWORD, 0, false}, Switch{REG_DWORD, 2, false}, Switch{REG_SZ, 1, false},
                            Switch{REG_DWORD, 1, true}}) {
        if (s.type == REG_SZ)
            SetErrorLogSwitch(reinterpret_cast<const BYTE*>("1"), REG_SZ, 2);
        else
            SetErrorLogSwitch(reinterpret_cast<const BYTE*>(&s.value), s.type, 4);
        {
            boardcheck::CPageLogWriter writer("Switch Error.txt", boardcheck::ErrorLogEnabledInRegistry());
            writer.Report("a failure\r\n");
            // A format longer than 200 characters is not written.
            writer.Report("%s", std::string(201, 'x').c_str());
            writer.Report((std::string(201, 'x') + "%u").c_str(), 1u);
            writer.Flush();
        }
        EXPECT_EQ(SdLines("Switch Error.txt").size(), s.written ? 1u : 0u) << s.type << " " << s.value;
    }
}

// The COM-port power calls (the common page reads the driver counters every second meanwhile).
std::vector<sb::Call> PowerCalls() {
    std::vector<sb::Call> calls;
    for (const sb::Call& c : sb::RecordedCalls("MSP1:"))
        if (c.code >= 0x420D1 && c.code <= 0x420DD) calls.push_back(c);
    return calls;
}

TEST_F(BoardcheckTest, ComPortIntervalIsRaisedToTheDelayedStartAndSoftStart) {
    CMainSheet sheet;
    CBoardPage* page = PageTitled(sheet, "ComPort Power");
    auto* power = dynamic_cast<boardcheck::CPowerPage*>(page);
    // Direct voltage only with Com 2 checked.
    EXPECT_FALSE(page->Box("Direct voltage")->isEnabled());
    page->Box("Com 2")->setChecked(true);
    EXPECT_TRUE(page->Box("Direct voltage")->isEnabled());
    page->Box("Direct voltage")->setChecked(true);
    page->Box("Com 8")->setChecked(true);
    page->Edit("Interval [ms]")->setText("1000");
    page->Edit("Soft start [ms]")->setText("500");
    page->Edit("Delayed start[ms]")->setText("2000");
    sb::ClearRecordedCalls("MSP1:");
    QTest::mouseClick(page->Button("Start"), Qt::LeftButton);
    EXPECT_EQ(page->Edit("Interval [ms]")->text(), "2500");
    // The configuration and the first request of each checked output, before any timer.
    std::vector<sb::Call> calls = PowerCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].code, 0x420D1u);
    EXPECT_EQ(calls[0].input, (sb::Bytes{1, 0, 0, 0, 0xF4, 1, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(calls[1].code, 0x420D5u);
    EXPECT_EQ(calls[1].input, (sb::Bytes{1, 0, 0, 0, 0xD0, 7, 0, 0}));
    EXPECT_EQ(calls[3].input, (sb::Bytes{6, 0, 0, 0, 0xD0, 7, 0, 0}));
    m_clock.Advance(2499);
    EXPECT_EQ(power->OnTimerCount(), 0u);
    m_clock.Advance(1);
    EXPECT_EQ(power->OnTimerCount(), 2u);
    EXPECT_EQ(PowerCalls().size(), 6u);
    // Stop cancels both outputs' pending requests.
    QTest::mouseClick(page->Button("Stop"), Qt::LeftButton);
    calls = PowerCalls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[6].code, 0x420D9u);
    m_clock.Advance(5000);
    EXPECT_EQ(power->OnTimerCount(), 2u);

    // The controlled outputs: request with the delayed start on start and every interval.
    CBoardPage* controlled = PageTitled(sheet, "Controlled Power");
    controlled->Box("Ch 3")->setChecked(true);
    controlled->Edit("Interval[ms]")->setText("3000");
    QTest::mouseClick(controlled->Button("Start"), Qt::LeftButton);
    EXPECT_EQ(controlled->Edit("Interval[ms]")->text(), "3000");
    m_clock.Advance(3000);
    EXPECT_EQ(controlled->OnTimerCount(), 1u);
    EXPECT_EQ(controlled->RecCount(), 1u);
    QTest::mouseClick(controlled->Button("Turn off Power"), Qt::LeftButton);
    EXPECT_EQ(sb::GetControlledPower(2), sb::kPortOff);
    QTest::mouseClick(controlled->Button("Stop"), Qt::LeftButton);
    // Times past a day are taken as a day, so interval and delay never overflow.
    controlled->Edit("Delayed start[ms]")->setText("99999999999");
    controlled->Edit("Interval[ms]")->setText("5");
    QTest::mouseClick(controlled->Button("Start"), Qt::LeftButton);
    EXPECT_EQ(controlled->Edit("Interval[ms]")->text(), "86400000");
}

TEST_F(BoardcheckTest, ErrorLogPageWritesEachCounterThatIsNotZero) {
    sb::Bytes log(124, 0);
    sb::SetValue("MSP1:", "error_log", log);
    CMainSheet sheet;
    CBoardPage* page = PageTitled(sheet, "MSP Error log");
    QTest::mouseClick(page->Button("Start"), Qt::LeftButton);
    m_clock.Advance(1000);
    // All zero: nothing shown, nothing written.
    EXPECT_EQ(page->RecCount(), 1u);
    EXPECT_TRUE(page->Output()->toPlainText().isEmpty());
    EXPECT_TRUE(SdLines("MSPErrorLogData.txt").empty());
    log[0] = 5;
    log[4 * 19] = 2;                    // WatchdogResetNr
    log[120] = 0xFF, log[121] = 0xFF;   // ArchiveAddUCharZeroPointerErrorNr 65535
    sb::SetValue("MSP1:", "error_log", log);
    m_clock.Advance(1000);
    const std::vector<std::string> lines = SdLines("MSPErrorLogData.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Fields(lines[0])[1], "2000");  // ms since the page started
    EXPECT_EQ(Fields(lines[0])[2], "LastSYSRSTIV: 5");
    EXPECT_EQ(Fields(lines[1])[2], "WatchdogResetNr: 2");
    EXPECT_EQ(Fields(lines[2])[1], "0");
    EXPECT_EQ(Fields(lines[2])[2], "ArchiveAddUCharZeroPointerErrorNr: 65535");
    EXPECT_TRUE(page->Output()->toPlainText().contains("WatchdogResetNr: 2"));
    QTest::mouseClick(page->Button("Reset Log"), Qt::LeftButton);
    EXPECT_TRUE(page->Output()->toPlainText().isEmpty());
}

TEST_F(BoardcheckTest, SystemMonitorCommonAndTestPages) {
    sb::Bytes monitor(152, 0);
    const float input[4] = {12.5f, 11.0f, 13.25f, 12.125f};  // last, minimum, maximum, average
    std::memcpy(&monitor[64], input, 16);
    const float active = 42.0f;
    std::memcpy(&monitor[144], &active, 4);
    sb::SetValue("MSP1:", "system_monitor", monitor);
    sb::Bytes counters(24, 0);
    counters[0] = 7;
    sb::SetValue("MSP1:", "driver_counters", counters);
    CMainSheet sheet;
    CBoardPage* page = PageTitled(sheet, "System Monitor");
    QTest::mouseClick(page->Button("Start"), Qt::LeftButton);
    m_clock.Advance(5000);
    const QString text = page->Output()->toPlainText();
    EXPECT_TRUE(text.contains("Input voltage last[V]: 12.500")) << text.toStdString();
    EXPECT_TRUE(text.contains("Input voltage  avg[V]: 12.125"));
    EXPECT_TRUE(text.contains("Input voltage max[V]: 13.250"));
    EXPECT_TRUE(text.contains("PXA is active[%]: 42.000"));
    EXPECT_TRUE(PageTitled(sheet, "Common")->Output()->toPlainText().contains("NumOfRisingInt: 7"));
    // "Cancel all" from the common page stops the monitor's timer.
    QTest::mouseClick(PageTitled(sheet, "Common")->Button("Cancel all"), Qt::LeftButton);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return page->Button("Start") != nullptr; }));
    m_clock.Advance(5000);
    EXPECT_EQ(page->OnTimerCount(), 1u);

    // Each test box sends the whole record with its flag.
    CBoardPage* test = PageTitled(sheet, "Test Function");
    test->Box("Enable yellow led")->setChecked(true);
    const sb::Bytes props = sb::GetValue("MSP1:", "test_properties");
    ASSERT_EQ(props.size(), 40u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(props[4 * i], i == 5 ? 1 : 0) << i;

    // "Write all status to file" appends, never truncates.
    QTest::mouseClick(PageTitled(sheet, "Common")->Button("Write all status to file"), Qt::LeftButton);
    QTest::mouseClick(PageTitled(sheet, "Common")->Button("Write all status to file"), Qt::LeftButton);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] {
        const std::string all = SdText("All Status.txt");
        return all.find("All Status log") != all.rfind("All Status log");
    }));
    const std::string all = SdText("All Status.txt");
    EXPECT_NE(all.find("\r\nSystem Monitor Status:\r\nNum Of OnTimer: 1"), std::string::npos);
    EXPECT_NE(all.find("\r\nError log Status:\r\n"), std::string::npos);
}

TEST_F(BoardcheckTest, ACardThatRefusesTheFilesIsShown) {
    // Folders where the data file and the status file would go: every append to them fails, as on a
    // full or write-protected card.
    for (const char* name : {"SystemCurrentData.txt", "All Status.txt"})
        std::filesystem::create_directories(platform::DevicePathToHost(CString((std::string("\\SD CARD\\") + name).c_str())));
    CMainSheet sheet;
    auto* page = dynamic_cast<CMeasurementPage*>(PageTitled(sheet, "System Current"));
    QTest::mouseClick(page->Button("Start"), Qt::LeftButton);
    m_clock.Advance(5000);
    ASSERT_TRUE(shelltest::ProcessEventsUntil(
        [&] { return page->Output()->toPlainText().contains("Data file not written: 1"); }));
    EXPECT_TRUE(page->Output()->toPlainText().contains("Num Of Errors: 1"));
    EXPECT_EQ(page->LinesWritten(), 0u);
    EXPECT_FALSE(sheet.WriteAllStatus());
    EXPECT_EQ(sheet.DriverLine()->text(), "Error writing \\SD CARD\\All Status.txt");
}

TEST_F(BoardcheckTest, ADriverThatDidNotOpenIsShown) {
    sb::FailOpen("MSP1:");
    CMainSheet sheet;
    EXPECT_TRUE(sheet.DriverLine()->text().startsWith("Driver \"MSP1:\" did not open"));
    CBoardPage* page = PageTitled(sheet, "AD");
    page->Box("1")->setChecked(true);
    QTest::mouseClick(page->Button("Start"), Qt::LeftButton);
    EXPECT_FALSE(dynamic_cast<CMeasurementPage*>(page)->IsRunning());
    EXPECT_TRUE(page->Output()->toPlainText().startsWith("Driver \"MSP1:\" did not open"));
}

TEST_F(BoardcheckTest, SheetAsPictureAndTexts) {
    CMainSheet sheet;
    sheet.show();
    PageTitled(sheet, "AD");
    QCoreApplication::processEvents();
    const std::vector<std::string> tabs = {"Common", "AD", "Digital input", "System Voltage", "System Current",
                                           "ComPort Power", "Controlled Power", "System Monitor", "Test Function",
                                           "MSP Error log"};
    ASSERT_EQ(sheet.Tabs()->GetItemCount(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sheet.Tabs()->GetItemText(i).GetString(), tabs[i]);
    CBoardPage* page = sheet.Page(1);
    for (const char* text : {"1", "6", "Time Series", "Statistical", "Disable pwr", "Cont. pwr"})
        EXPECT_NE(page->Box(text), nullptr) << text;
    EXPECT_EQ(page->Edit("Interval[ms]")->text(), "5000");
    EXPECT_EQ(page->Edit("Num of samples")->text(), "4");
    EXPECT_EQ(page->Edit("Warm up time[ms]")->text(), "0");
    EXPECT_NE(page->Button("Get Info"), nullptr);
    // The picture: the whole 320 x 240 screen, the page's controls drawn inside it.
    QImage picture = shelltest::Snapshot(sheet);
    const QString path = QString::fromStdString(m_folder.path()) + "/boardcheck-ad.png";
    ASSERT_TRUE(picture.save(path, "PNG"));
    if (const char* dir = std::getenv("KELP_TEST_PICTURES")) picture.save(QString(dir) + "/boardcheck-ad.png", "PNG");
    QImage back(path);
    ASSERT_EQ(back.size(), QSize(320, 240));
    const QRect start(page->Button("Start")->mapTo(&sheet, QPoint(0, 0)), page->Button("Start")->size());
    ASSERT_TRUE(back.rect().contains(start));
    std::set<QRgb> colours;
    for (int y = start.top(); y <= start.bottom(); ++y)
        for (int x = start.left(); x <= start.right(); ++x) colours.insert(back.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);  // a button with its text, not an empty area
    // Get Info shows each checked channel's processing time from the board.
    sb::SetWord("MSP1:", "analog_info.1", 250);
    page->Box("2")->setChecked(true);
    QTest::mouseClick(page->Button("Get Info"), Qt::LeftButton);
    EXPECT_EQ(page->Output()->toPlainText().toStdString(), "MinProsTime ch[2]: 250\n");
}

TEST_F(BoardcheckTest, EachPageIsReachedByTheKeysItsTabWholeInTheScrollingRow) {
    CMainSheet sheet;
    sheet.show();
    CShellTabCtrl& tabs = *sheet.Tabs();
    // Ten tabs, more than the row holds: it scrolls, its arrows at the right end.
    ASSERT_TRUE(tabs.HasScrollArrows());
    EXPECT_EQ(tabs.ScrollArrowRect(1).right(), tabs.width() - 1);
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    tabs.setFocus();
    auto expectCurrent = [&](int k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(sheet.CurrentPage(), k);
        for (int i = 0; i < sheet.PageCount(); ++i) EXPECT_EQ(sheet.Page(i)->isVisible(), i == k) << i;
        ASSERT_TRUE(tabs.IsTabShown(k));
        EXPECT_EQ(tabs.ShownText(k).toStdString(), sheet.Page(k)->Title());
        // Every tab in the row, the current one among them, drawn whole.
        const QImage picture = shelltest::ExpectTextsShownWhole(sheet);
        if (k + 1 == sheet.PageCount()) {
            if (const char* dir = std::getenv("KELP_TEST_PICTURES")) picture.save(QString(dir) + "/boardcheck-last.png", "PNG");
        }
    };
    // Right and Left while the tabs have the focus.
    for (int k = 1; k < sheet.PageCount(); ++k) {
        QTest::keyClick(&tabs, Qt::Key_Right);
        ASSERT_NO_FATAL_FAILURE(expectCurrent(k));
    }
    QTest::keyClick(&tabs, Qt::Key_Right);
    ASSERT_NO_FATAL_FAILURE(expectCurrent(sheet.PageCount() - 1));
    QTest::keyClick(&tabs, Qt::Key_Left);
    ASSERT_NO_FATAL_FAILURE(expectCurrent(sheet.PageCount() - 2));
    // Ctrl+Tab and Ctrl+Shift+Tab from a page's control go round the pages.
    QLineEdit* edit = sheet.Page(1)->Edit("Interval[ms]");
    ASSERT_NE(edit, nullptr);
    sheet.ShowPage(1);
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    // The arrows in a page's edit stay there.
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Right);
    ASSERT_NO_FATAL_FAILURE(expectCurrent(1));
    // Each to the widget that has the focus then.
    auto focused = [&]() -> QWidget* { return QApplication::focusWidget() ? QApplication::focusWidget() : &sheet; };
    QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NO_FATAL_FAILURE(expectCurrent(0));
    QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NO_FATAL_FAILURE(expectCurrent(sheet.PageCount() - 1));
    QTest::keyClick(focused(), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_NO_FATAL_FAILURE(expectCurrent(0));
    // A touched tab shows its page.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.TabRect(2).center());
    ASSERT_NO_FATAL_FAILURE(expectCurrent(2));
}

}  // namespace boardcheck_test
