// The sensor list and the sensor information screen against the scripted storage manager
// (recvaultd) and sensor manager (probehubd): the node-type icons as a table; the group list's
// items and values matched by sensor ID as records arrive, a record with other sensors rebuilding
// the list and one without sensors emptying it; a session without records; markup, control
// characters and 10 KB descriptions shown plain and cut; the tools menu's "Sensor Info" opening
// the installed sensors and each tab's rows of a sensor found by its ID; and a silent or dead
// sensor manager while the keys still work, with the failure after the bound logged once.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/SensorInfoPnl.h"
#include "gui/screens/SensorListPnl.h"
#include "gui/screens/ToolsMenuPnl.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace sensorscreens_test {

TEST(SensorKindIconTest, NodeTypes) {
    const struct {
        LONG nodeType;
        int icon;
    } cases[] = {
        {1000, 0},  {1010, 3},  {1020, 4},  {1030, 5},  {1040, 6},  {1050, 8},  {1060, 9},  {1070, 2},
        {1080, 7},  {2000, 12}, {2010, 22}, {2020, 19}, {2030, 21}, {2040, 16}, {2050, 10}, {2060, 11},
        {2070, 13}, {2080, 14}, {2090, 20}, {2100, 17}, {2110, 18}, {2999, 18}, {-1, 1},   {0, 1},
        {1001, 1},  {3000, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(SensorKindIcon(c.nodeType), c.icon) << c.nodeType;
}

// A sensor of a record: ID, description, node type and its parameters (description, value, unit).
struct ParameterDef {
    std::string descr, value, unit;
};
struct SensorDef {
    std::string id, descr;
    LONG nodeType;
    std::vector<ParameterDef> parameters;
};

std::unique_ptr<CXmlData> MakeRecord(LONG number, const std::vector<SensorDef>& sensors) {
    auto record = std::make_unique<CXmlData>("SESSION-1", "0", "Main");
    record->SetRecordInfo(number, CSystemTime::GetDefaultTime(), 10.0);
    for (const SensorDef& s : sensors) {
        auto* sensor = new CXmlSensorInfo(s.id.c_str(), s.descr.c_str(), "", "", "", "", "", s.nodeType, FALSE);
        LONG id = 1;
        for (const ParameterDef& p : s.parameters) {
            auto* point = new CXmlPoint(id++, p.descr.c_str(), "VT_R4", p.unit.c_str(), "", "", "");
            point->SetValueText(p.value.c_str());
            sensor->GetParameters().AddParameter(point);
        }
        record->AddSensorData(sensor);
    }
    return record;
}

void SetSession(LONG newestRecord) {
    CFileStorageInfo session;
    session.SetNewestRecordNumber(newestRecord);
    ASSERT_TRUE(scripted::SetObjectAnswer("StorageManager", "GetSessionStatus", session));
}

void SetLastRecord(LONG number, const std::vector<SensorDef>& sensors) {
    std::unique_ptr<CXmlData> record = MakeRecord(number, sensors);
    ASSERT_TRUE(scripted::SetObjectAnswer("StorageManager", "GetLastRecord", *record));
}

using screentest::CalledSince;

int LogCount(const std::string& className, const std::string& text) {
    int lines = 0;
    for (const kelptest::LogLine& l : kelptest::LogLines())
        if (l.className == className && l.text == text) ++lines;
    return lines;
}

class SensorScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\kelptest_guistandins.dll"},
                                                        {"\\Windows\\probehubd.exe", "\\Windows\\recvaultd.exe"}));
        // A far bound: the first calls start the components' hosts, and answered calls take long on
        // a loaded machine. A test that makes a component silent sets the short bound itself.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        m_workers.Start(nullptr, nullptr, &m_storage, &m_sensors, nullptr, nullptr);
        m_tools.SetStrips(&m_screen.navigation, &m_screen.status);
        m_tools.SetClients(nullptr, &m_storage, nullptr, &m_sensors, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
        m_tools.SetCallWorkers(&m_workers);
        ASSERT_TRUE(m_tools.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                                   "Tools", &m_screen.top));
        m_tools.Activate(TRUE, nullptr);
    }
    void TearDown() override {
        // A call still held by a stand-in ends now.
        scripted::SetAnswer("SensorManager", "GetSensorInformationObject", "fail:-1");
        m_tools.DestroyWindow();
        m_workers.Stop();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }
    bool Settle() { return screentest::Settle(m_workers); }
    CSensorListPnl& List() { return m_tools.GetSensorList(); }
    CSensorInfoPnl& Info() { return List().GetSensorInfoPanel(); }
    CString Ok() {
        return m_screen.status.m_okText.isHidden() ? CString("(none)") : m_screen.status.m_okText.GetText();
    }
    // The list in group mode for group g, as the data viewer opens it.
    void OpenGroup(long group) {
        List().LoadAsSensorSensorGroup(group, "Main Group");
        List().Activate(TRUE, &m_tools);
        ASSERT_TRUE(Settle());
    }
    // The items' main texts, value lines and sensor IDs.
    std::vector<std::string> Column(int which) {
        std::vector<std::string> texts;
        for (int i = 0; i < List().GetItemCount(); ++i) {
            const CBaseListItemPnl* item = List().GetItem(i);
            texts.push_back(static_cast<const char*>(which == 0   ? item->GetMainText()
                                                     : which == 1 ? item->GetSubText()
                                                                  : List().GetSensorID(i)));
        }
        return texts;
    }
    // Escape on a screen, and the screen that opened it shown again.
    bool Back(CBasePnl& screen, CBasePnl& opener) {
        QTest::keyClick(&screen, Qt::Key_Escape);
        return shelltest::ProcessEventsUntil([&] { return opener.GetShownChild() == nullptr; });
    }
    // From the tools menu into the installed sensors.
    void OpenSensorInfoList() {
        while (m_tools.GetSelectedIndex() < 1) QTest::keyClick(&m_tools, Qt::Key_Down);
        while (m_tools.GetSelectedIndex() > 1) QTest::keyClick(&m_tools, Qt::Key_Up);
        QTest::keyClick(&m_tools, Qt::Key_Return);
        ASSERT_EQ(m_tools.GetShownChild(), &List());
    }

    platform::ScopedDeviceFolder m_folder{"kelp-sensorscreens"};
    shelltest::TestScreen m_screen;
    CStorageManagerClient m_storage{""};
    CSensorManagerClient m_sensors{""};
    CScreenCallWorkers m_workers;
    CToolsMenuPnl m_tools;
};

const std::vector<SensorDef> kThreeSensors = {
    {"S1", "Thermometer", 1010, {{"Temp", "12.5", "C"}, {"Humidity", "80", "%"}}},
    {"S2", "Counter", 2999, {}},
    {"S3", "Anemometer", 7777, {{"Speed", "3", "m/s"}}},
};

TEST_F(SensorScreensTest, GroupListItemsAndValuesFollowTheRecordsBySensorID) {
    SetSession(5);
    SetLastRecord(5, kThreeSensors);
    OpenGroup(1);
    ASSERT_TRUE(List().IsLoaded());
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Thermometer", "Counter", "Anemometer"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Temp: 12.5 C", "No Parameters", "Speed: 3 m/s"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"S1", "S2", "S3"}));
    EXPECT_EQ(List().GetItem(0)->GetMainIcon(), List().GetPrimaryIcon(3));
    EXPECT_EQ(List().GetItem(1)->GetMainIcon(), List().GetPrimaryIcon(18));
    EXPECT_EQ(List().GetItem(2)->GetMainIcon(), List().GetPrimaryIcon(1));
    EXPECT_EQ(m_screen.navigation.m_title.GetText(), CString("Main Group"));
    EXPECT_EQ(List().GetSelectedIndex(), 0);
    EXPECT_EQ(Ok(), CString("All Parameters"));
    QTest::keyClick(&List(), Qt::Key_Down);
    EXPECT_EQ(Ok(), CString("(none)"));  // a sensor without parameters
    shelltest::ExpectTextsShownWhole(List());
    shelltest::ExpectTextsShownWhole(m_screen.navigation);
    if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
        shelltest::Snapshot(m_screen.top).save(QString(dir) + "/sensorlist.png", "PNG");

    // Each step: the record the storage manager now has, the group whose record was added, and the
    // list that results.
    struct Step {
        const char* what;
        std::vector<SensorDef> record;
        WPARAM group;
        std::vector<std::string> names, values, ids;
    };
    const std::vector<Step> steps = {
        {"the same sensors in another order: values by ID, the items stay",
         {{"S3", "Anemometer", 7777, {{"Speed", "4", "m/s"}}},
          {"S1", "Thermometer", 1010, {{"Temp", "13", "C"}}},
          {"S2", "Counter", 2999, {{"Count", "7", ""}}}},
         1,
         {"Thermometer", "Counter", "Anemometer"},
         {"Temp: 13 C", "Count: 7 ", "Speed: 4 m/s"},
         {"S1", "S2", "S3"}},
        {"a record of another group changes nothing",
         {{"S9", "Other", 1000, {{"X", "1", "V"}}}},
         2,
         {"Thermometer", "Counter", "Anemometer"},
         {"Temp: 13 C", "Count: 7 ", "Speed: 4 m/s"},
         {"S1", "S2", "S3"}},
        {"other sensors: the list is built anew",
         {{"S1", "Thermometer", 1010, {{"Temp", "14", "C"}}}, {"S4", "Barometer", 1040, {{"Pressure", "1013", "hPa"}}}},
         1,
         {"Thermometer", "Barometer"},
         {"Temp: 14 C", "Pressure: 1013 hPa"},
         {"S1", "S4"}},
        {"a record without sensors empties the list", {}, 1, {}, {}, {}},
        {"the next record with sensors loads it again",
         {{"S5", "Rain gauge", 2050, {{"Rain", "0.2", "mm"}}}},
         1,
         {"Rain gauge"},
         {"Rain: 0.2 mm"},
         {"S5"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        SetLastRecord(6, s.record);
        List().OnStorageGroupRecordAdded(s.group, 0);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(Column(0), s.names);
        EXPECT_EQ(Column(1), s.values);
        EXPECT_EQ(Column(2), s.ids);
        EXPECT_EQ(List().IsLoaded(), s.names.empty() ? FALSE : TRUE);
        if (s.names.empty()) {
            EXPECT_EQ(Ok(), CString("(none)"));
            QTest::keyClick(&List(), Qt::Key_Return);  // nothing to open
            EXPECT_EQ(List().GetShownChild(), nullptr);
        }
    }
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get record"), 0);
}

TEST_F(SensorScreensTest, GroupListStaysEmptyWithoutRecordsOrSessionAndLogsOnce) {
    SetSession(0);
    SetLastRecord(1, kThreeSensors);
    const long long before = scripted::Calls("StorageManager", "GetLastRecord");
    OpenGroup(0);
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_FALSE(List().IsLoaded());
    EXPECT_EQ(scripted::Calls("StorageManager", "GetLastRecord"), before);  // no record asked for
    QTest::keyClick(&List(), Qt::Key_Return);
    EXPECT_EQ(List().GetShownChild(), nullptr);

    // The session status cannot be read: empty, one line however often it is tried.
    scripted::SetAnswer("StorageManager", "GetSessionStatus", "fail:-13");
    for (int i = 0; i < 3; ++i) {
        List().OnStorageGroupRecordAdded(0, 0);
        ASSERT_TRUE(Settle());
    }
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get session status"), 1);

    // A loaded list whose refresh fails keeps its lines; the failure is logged once.
    SetSession(3);
    OpenGroup(0);
    ASSERT_EQ(List().GetItemCount(), 3);
    scripted::SetAnswer("StorageManager", "GetLastRecord", "fail:-84");
    for (int i = 0; i < 3; ++i) {
        List().OnStorageGroupRecordAdded(0, 0);
        ASSERT_TRUE(Settle());
    }
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Temp: 12.5 C", "No Parameters", "Speed: 3 m/s"}));
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get record"), 1);
}

TEST_F(SensorScreensTest, KeysMoveWhileARecordIsAwaitedAndAnswersForAnotherGroupOrAHiddenListAreDropped) {
    SetSession(5);
    SetLastRecord(5, kThreeSensors);
    OpenGroup(1);
    ASSERT_EQ(List().GetItemCount(), 3);
    // The storage manager is silent (the bound far off): the selection still moves.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    scripted::SetAnswer("StorageManager", "GetLastRecord", scripted::kHang);
    long long calls = scripted::Calls("StorageManager", "GetLastRecord");
    List().OnStorageGroupRecordAdded(1, 0);
    ASSERT_TRUE(CalledSince("StorageManager", "GetLastRecord", calls));
    QTest::keyClick(&List(), Qt::Key_Down);
    QTest::keyClick(&List(), Qt::Key_Down);
    EXPECT_EQ(List().GetSelectedIndex(), 2);
    EXPECT_FALSE(m_workers.m_storage.IsIdle());

    // Meanwhile the list moves to group 2, whose session cannot be read; the answer for group 1
    // (a record of other sensors, which would rebuild the list) is dropped.
    scripted::SetAnswer("StorageManager", "GetSessionStatus", "fail:-13");
    List().LoadAsSensorSensorGroup(2, "Second Group");
    EXPECT_EQ(List().GetItemCount(), 0);
    SetLastRecord(7, {{"S8", "Late", 1000, {}}});
    ASSERT_TRUE(Settle());
    EXPECT_EQ(List().GetGroupIndex(), 2);
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get session status"), 1);

    // A list left before its answer drops it as well.
    SetSession(5);
    scripted::SetAnswer("StorageManager", "GetLastRecord", scripted::kHang);
    calls = scripted::Calls("StorageManager", "GetLastRecord");
    List().LoadAsSensorSensorGroup(1, "Main Group");
    ASSERT_TRUE(CalledSince("StorageManager", "GetLastRecord", calls));
    ASSERT_TRUE(Back(List(), m_tools));
    SetLastRecord(5, kThreeSensors);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get record"), 0);
}

TEST_F(SensorScreensTest, MarkupControlCharactersAndLongDescriptionsArePlainAndCut) {
    const std::string longText(10 * 1024, 'D');
    SetSession(1);
    SetLastRecord(1, {{"S1", "<b>Probe</b>\x01\x02", 1000, {{"<i>T</i>\t", "1\n2", "C"}}},
                      {"S2", longText, 1000, {{longText, longText, longText}}}});
    OpenGroup(1);
    ASSERT_EQ(List().GetItemCount(), 2);
    const QString markup = List().GetItem(0)->m_lblMainText.ShownText();
    EXPECT_TRUE(markup.startsWith("<b>Probe</b>")) << markup.toStdString();
    EXPECT_FALSE(markup.contains(QChar(1)) || markup.contains(QChar(2)));
    const QString value = List().GetItem(0)->m_lblSubText.ShownText();
    EXPECT_FALSE(value.contains('\n') || value.contains('\t')) << value.toStdString();
    const QString cut = List().GetItem(1)->m_lblMainText.ShownText();
    EXPECT_LT(cut.size(), 200);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    QTest::keyClick(&List(), Qt::Key_Down);
    EXPECT_EQ(List().GetSelectedIndex(), 1);

    // The same texts on the information pages.
    CXmlSensorInformation information;
    auto* sensor =
        new CXmlSensorInfo("S1", longText.c_str(), "<b>Name</b>\x03", longText.c_str(), "", "", "", 1000, FALSE);
    sensor->GetParameters().AddParameter(new CXmlPoint(1, longText.c_str(), "VT_R4", "m/s", "", "0", longText.c_str()));
    information.AddSensorInfo(sensor);
    ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", information));
    OpenSensorInfoList();
    ASSERT_TRUE(Settle());
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_EQ(List().GetShownChild(), &Info());
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Info().m_titleText.ShownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(Info().m_list.ShownText(0, 1), QStringLiteral("<b>Name</b> "));
    EXPECT_TRUE(Info().m_list.ShownText(1, 1).endsWith(QChar(0x2026)));
    QTest::keyClick(&Info(), Qt::Key_Right);
    ASSERT_EQ(Info().m_list.GetItemCount(), 1);
    EXPECT_TRUE(Info().m_list.ShownText(0, 0).endsWith(QChar(0x2026)));
    EXPECT_LT(Info().m_list.ShownText(0, 1).size(), 200);
}

// The installed sensors: S1 with everything, S2 without serial number, ranges or service dates.
std::unique_ptr<CXmlSensorInformation> MakeInformation(bool reversed) {
    auto information = std::make_unique<CXmlSensorInformation>();
    auto* full = new CXmlSensorInfo("S1", "Wind sensor", "KS-Wind", "4711", "0815", "59.9N 10.7E", "-2 m", 2110, FALSE);
    full->ParseAttribute("ProtocolVer", "7");
    full->SetProcessingTime(250);
    full->GetParameters().AddParameter(new CXmlPoint(1, "Wind speed", "VT_R4", "m/s", "", "0", "60"));
    full->GetParameters().AddParameter(new CXmlPoint(2, "Direction", "VT_R4", "Deg", "", "0", ""));
    full->GetParameters().AddParameter(new CXmlPoint(3, "Quality", "VT_I4", "", "", "", ""));
    full->GetVersionInformation().AddVersionInfo(new CXmlVersionInfo("FW1", "2.1.0", "Firmware"));
    full->GetVersionInformation().AddVersionInfo(new CXmlVersionInfo("BL", "", "Boot loader"));
    full->GetVersionInformation().AddVersionInfo(new CXmlVersionInfo("HW", "C", "Board"));
    full->GetServiceInfo().SetProductionDate("2024-03-01");
    full->GetServiceInfo().SetLastCalibration("2025-01-15");
    full->GetServiceInfo().SetCalibrationInterval("365");
    auto* bare = new CXmlSensorInfo("S2", "Rain gauge", "KS-Rain", "99", "", "", "", 2999, FALSE);
    bare->GetParameters().AddParameter(new CXmlPoint(1, "Rain", "VT_R4", "mm", "", "", ""));
    if (reversed) {
        information->AddSensorInfo(bare);
        information->AddSensorInfo(full);
    } else {
        information->AddSensorInfo(full);
        information->AddSensorInfo(bare);
    }
    return information;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows ShownRows(CSensorInfoPnl& info) {
    Rows rows;
    for (int i = 0; i < info.m_list.GetItemCount(); ++i)
        rows.emplace_back(static_cast<const char*>(info.m_list.GetItemText(i, 0)),
                          static_cast<const char*>(info.m_list.GetItemText(i, 1)));
    return rows;
}

TEST_F(SensorScreensTest, ToolsOpenTheInstalledSensorsAndEachTabOfASensorFoundByID) {
    std::unique_ptr<CXmlSensorInformation> information = MakeInformation(false);
    ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", *information));
    OpenSensorInfoList();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(List().GetMode(), CSensorListPnl::kSensorInfoMode);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Wind sensor", "Rain gauge"}));
    EXPECT_EQ(Column(1),
              (std::vector<std::string>{"Product no. 4711, Serial no. 0815", "Product no. 99, Serial no. "}));
    EXPECT_EQ(List().GetItem(0)->GetMainIcon(), List().GetPrimaryIcon(18));
    EXPECT_EQ(m_screen.navigation.m_title.GetText(), CString("Sensor List"));
    EXPECT_EQ(Ok(), CString("(none)"));
    shelltest::ExpectTextsShownWhole(List());

    // The order changes before Enter: the screen still shows the sensor of the item, by its ID.
    std::unique_ptr<CXmlSensorInformation> reordered = MakeInformation(true);
    ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", *reordered));
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_EQ(List().GetShownChild(), &Info());
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Info().m_titleText.GetText(), CString("Wind sensor"));
    EXPECT_EQ(Info().m_subtitleText.GetText(), CString("S1"));
    EXPECT_EQ(Info().m_icon.GetIcon(), List().GetPrimaryIcon(18));
    EXPECT_EQ(m_screen.navigation.m_title.GetText(), CString("Sensor Info"));
    EXPECT_EQ(Info().m_list.GetColumnWidth(0), 170);
    EXPECT_EQ(Info().m_list.GetColumnWidth(1), Info().m_list.width() - 190);

    const Rows tabs[4] = {
        {{"Product Name", "KS-Wind"},
         {"Product Number", "4711"},
         {"Serial Number", "0815"},
         {"Processing Time", "250 ms"},
         {"Protocol Version", "7"},
         {"Geo Position", "59.9N 10.7E"},
         {"Vertical Position", "-2 m"}},
        {{"Wind speed", "0 - 60 m/s"}, {"Direction", "Deg"}, {"Quality", ""}},
        {{"Firmware (FW1)", "2.1.0"}, {"Board (HW)", "C"}},
        {{"Production Date", "2024-03-01"}, {"Last Calibration", "2025-01-15"}, {"Calibration Interval(days)", "365"}},
    };
    for (int tab = 0; tab < 4; ++tab) {
        SCOPED_TRACE(tab);
        if (tab > 0) QTest::keyClick(&Info(), Qt::Key_Right);
        EXPECT_EQ(Info().GetCurrentTab(), tab);
        EXPECT_EQ(ShownRows(Info()), tabs[tab]);
        shelltest::ExpectTextsShownWhole(Info());
    }
    if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
        shelltest::Snapshot(m_screen.top).save(QString(dir) + "/sensorinfo.png", "PNG");
    QTest::keyClick(&Info(), Qt::Key_Right);  // the last tab stays
    EXPECT_EQ(Info().GetCurrentTab(), 3);
    QTest::keyClick(&Info(), Qt::Key_Down);
    EXPECT_EQ(Info().m_list.GetSelectedItem(), 0);
    QTest::keyClick(&Info(), Qt::Key_Return);  // nothing
    EXPECT_EQ(List().GetShownChild(), &Info());
    for (int i = 0; i < 4; ++i) QTest::keyClick(&Info(), Qt::Key_Left);
    EXPECT_EQ(Info().GetCurrentTab(), 0);

    // Back to the list with its item still selected; the other sensor has no empty rows.
    ASSERT_TRUE(Back(Info(), List()));
    EXPECT_EQ(List().GetSelectedIndex(), 0);
    QTest::keyClick(&List(), Qt::Key_Down);
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Info().m_titleText.GetText(), CString("Rain gauge"));
    EXPECT_EQ(ShownRows(Info()), (Rows{{"Product Name", "KS-Rain"},
                                       {"Product Number", "99"},
                                       {"Processing Time", "0 ms"},
                                       {"Protocol Version", "6"}}));
    QTest::keyClick(&Info(), Qt::Key_Right);
    EXPECT_EQ(ShownRows(Info()), (Rows{{"Rain", "mm"}}));
    QTest::keyClick(&Info(), Qt::Key_Right);
    EXPECT_EQ(ShownRows(Info()), Rows{});

    // A sensor gone meanwhile: nothing of the sensor shown before stays.
    CXmlSensorInformation onlyFirst;
    onlyFirst.AddSensorInfo(new CXmlSensorInfo("S1", "Wind sensor", "", "", "", "", "", 2110, FALSE));
    ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", onlyFirst));
    ASSERT_TRUE(Back(Info(), List()));
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Info().m_titleText.GetText(), CString(""));
    EXPECT_EQ(Info().m_list.GetItemCount(), 0);

    // Back twice: the tools menu with "Sensor Info" still selected.
    ASSERT_TRUE(Back(Info(), List()));
    ASSERT_TRUE(Back(List(), m_tools));
    EXPECT_EQ(m_tools.GetSelectedIndex(), 1);
    EXPECT_EQ(LogCount("CSensorInfoPnl", "Failed to get sensor information"), 0);
}

TEST_F(SensorScreensTest, ASilentSensorManagerLeavesTheKeysFreeAndFailsOnceAfterTheBound) {
    // A bound far off while the keys are tried, so the call surely still hangs then.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    scripted::SetAnswer("SensorManager", "GetSensorInformationObject", scripted::kHang);
    const long long before = scripted::Calls("SensorManager", "GetSensorInformationObject");
    OpenSensorInfoList();
    ASSERT_TRUE(CalledSince("SensorManager", "GetSensorInformationObject", before));
    EXPECT_EQ(List().GetItemCount(), 0);
    // Back and a key on the menu while the call hangs.
    ASSERT_TRUE(Back(List(), m_tools));
    QTest::keyClick(&m_tools, Qt::Key_Down);
    EXPECT_EQ(m_tools.GetSelectedIndex(), 2);
    EXPECT_FALSE(m_workers.m_sensors.IsIdle());
    // The held call ends as a lost call; its answer is for a screen that was left: dropped.
    scripted::SetAnswer("SensorManager", "GetSensorInformationObject", "fail:-8");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get sensor information"), 0);

    // Now silent past a short bound, twice: the list stays empty, one line.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
    scripted::SetAnswer("SensorManager", "GetSensorInformationObject", scripted::kHang);
    for (int i = 0; i < 2; ++i) {
        const long long calls = scripted::Calls("SensorManager", "GetSensorInformationObject");
        OpenSensorInfoList();
        ASSERT_TRUE(CalledSince("SensorManager", "GetSensorInformationObject", calls));
        ASSERT_TRUE(Settle());
        EXPECT_EQ(List().GetItemCount(), 0);
        QTest::keyClick(&List(), Qt::Key_Return);  // nothing to open
        EXPECT_EQ(List().GetShownChild(), nullptr);
        ASSERT_TRUE(Back(List(), m_tools));
    }
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get sensor information"), 1);

    // The list answers, the information screen's call hangs: its tabs still change, it stays empty,
    // and after the bound it has logged once.
    std::unique_ptr<CXmlSensorInformation> information = MakeInformation(false);
    ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", *information));
    OpenSensorInfoList();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(List().GetItemCount(), 2);
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    scripted::SetAnswer("SensorManager", "GetSensorInformationObject", scripted::kHang);
    const long long calls = scripted::Calls("SensorManager", "GetSensorInformationObject");
    QTest::keyClick(&List(), Qt::Key_Return);
    ASSERT_EQ(List().GetShownChild(), &Info());
    ASSERT_TRUE(CalledSince("SensorManager", "GetSensorInformationObject", calls));
    QTest::keyClick(&Info(), Qt::Key_Right);
    EXPECT_EQ(Info().GetCurrentTab(), 1);
    EXPECT_EQ(Info().m_titleText.GetText(), CString(""));
    EXPECT_EQ(Info().m_list.GetItemCount(), 0);
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
    scripted::SetAnswer("SensorManager", "GetSensorInformationObject", "fail:-8");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Info().m_titleText.GetText(), CString(""));
    EXPECT_EQ(LogCount("CSensorInfoPnl", "Failed to get sensor information"), 1);
}

TEST_F(SensorScreensTest, ADeadSensorManagerFailsOnceAndTheNextCallReconnects) {
    scripted::SetAnswer("SensorManager", "GetSensorInformationObject", scripted::kDie);
    const long long before = scripted::Calls("SensorManager", "GetSensorInformationObject");
    OpenSensorInfoList();
    ASSERT_TRUE(CalledSince("SensorManager", "GetSensorInformationObject", before));
    QTest::keyClick(&List(), Qt::Key_Down);  // the keys work while it dies
    ASSERT_TRUE(Settle());
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get sensor information"), 1);

    // The host is started anew by the next call (under the fixture's far bound: the start takes
    // long on a loaded machine).
    std::unique_ptr<CXmlSensorInformation> information = MakeInformation(false);
    ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", *information));
    ASSERT_TRUE(Back(List(), m_tools));
    OpenSensorInfoList();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Column(2), (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(LogCount("CSensorListPnl", "Failed to get sensor information"), 1);
}

}  // namespace sensorscreens_test
