// The serial sensor models against instruments on the far end of a pseudo-terminal: each model is
// set up from a node configuration typed here, fed the lines its instrument sends (well-formed in
// every variant, with empty fields, signs, values out of range, garbage, or none at all) and
// measured through the sensor's own service operations; the records are compared with values
// worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "sensors/lineprobe/CampbellSR50Sensor.h"
#include "sensors/lineprobe/DIModuleSensor.h"
#include "sensors/lineprobe/GillMaxiMetModels.h"
#include "sensors/lineprobe/SerialServiceImplement.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialTestSupport.h"

namespace models_test {

using namespace serialtest;

// A model whose node configuration is the test's node; a receive window of the test's choice
// (-1: the model's own) keeps the 10 s windows of the weather stations short.
template <class Model>
class CNodeModel : public Model {
public:
    // Keeps the test's node in m_Node, where LoadConfig picks it up each time the model asks for
    // its configuration. The VARIANT is initialised before StoreVARClass writes to it. The node
    // itself stays with the caller, which has to keep it alive for as long as the sensor.
    CNodeModel(CXmlLayoutSerial* serial, CXmlLayoutSerialSensor* layout, CConfigManagerClient* config,
               CXmlNodeConfig* node, long window = -1)
        : Model(serial, layout, config, nullptr), m_lWindow(window) {
        VariantInit(&m_Node);
        StoreVARClass(node, &m_Node);
    }
    // The threads stop here and not in a base destructor: by then m_Node and the two overrides
    // would be gone while a thread could still call them. Clearing m_Node comes last for the same
    // reason.
    ~CNodeModel() override {
        this->StopThreads();
        VariantClear(&m_Node);
    }
    // Fills the model's settings reader from the stored node, so the configuration manager client
    // is not asked for the sensor's configuration.
    BOOL LoadConfig() override { return RetrieveVARClass(this->m_pSensorConfig, &m_Node); }
    // The model's own refresh runs first and the test's window is written over its result; the
    // other way round the model could replace it again. Zero counts as a chosen window, and only a
    // negative value leaves the model's own.
    BOOL RefreshSensorSettings() override {
        const BOOL result = Model::RefreshSensorSettings();
        if (m_lWindow >= 0) this->m_lReceiveWindow = m_lWindow;
        return result;
    }

private:
    VARIANT m_Node;
    long m_lWindow;
};

// A node with typed categories in configuration categories 1 and 2.
CXmlNodeConfig* MakeModelNode(const Settings& category1, const Settings& category2) {
    // Builds the tree node, configuration category, property category, property. The two
    // configuration categories get IDs 1 and 2 in argument order. The caller owns the returned
    // node; ModelRig puts it in a unique_ptr.
    auto* node = new CXmlNodeConfig("S1", "Test sensor", "Probe", "P1", "7", 0, TRUE, 1, -1);
    LONG id = 1;
    for (const Settings* settings : {&category1, &category2}) {
        auto* category = new CXmlConfigCategory(id++, "Category");
        node->AddChild(category);
        // Property category IDs restart at 0 in each configuration category, and property IDs in
        // each property category. They follow the iteration order of the settings, so adding an
        // entry can shift the IDs after it; the tests address settings by name.
        LONG categoryID = 0;
        for (const auto& [name, properties] : *settings) {
            auto* pc = new CXmlPropertyCategory(categoryID++, name.c_str());
            category->AddChild(pc);
            LONG propertyID = 0;
            for (const auto& [property, value] : properties) {
                // In each settings entry, first is the type name such as VT_I4 and second is the
                // value as text.
                auto* p = new CXmlProperty(propertyID++, property.c_str(), value.first.c_str(), 1, 2);
                pc->AddChild(p);
                p->SetInstanceValue(0, value.second.c_str(), FALSE);
            }
        }
    }
    return node;
}

Settings BaseSettings() {
    // The timing log is on because several tests look for lines in it. The averaging time of 60000
    // ms is the common default here; the switch-off test lowers it to 1000 to make room for a
    // power-off between measurements.
    Settings s = DefaultSettings();
    s["Debug Settings"]["Enable Timing Log"] = {"VT_BOOL", "true"};
    s["Power Settings"]["Sensor Averaging Time"] = {"VT_I4", "60000"};
    return s;
}

// The layout ID is S1 for whatever format is added. It matches the node's ID in MakeModelNode and
// the name of the timing log file, so the three have to change together.
void AddSensor(CXmlLayoutSerial& serial, const char* formatID) {
    auto* sensor = new CXmlLayoutSerialSensor("S1");
    sensor->m_ComPort.SetInt(kPort);
    sensor->m_FormatTypeID.SetInt(LAYOUT_FORMAT_TYPE_PREDEFINED);
    sensor->m_FormatID.SetValue(formatID);
    serial.m_Sensors.Add(sensor);
}

std::string TimingLogPath() { return platform::DeviceFolder() + "/SD Card/Logs/SerialSensorService/S1_Timing.txt"; }

std::string TimingLogText() {
    // A log that does not exist gives an empty string, so a search in it ends in npos and a failed
    // expectation instead of an error here.
    std::ifstream in(TimingLogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One model on COM3 with its peer.
template <class Model>
struct ModelRig {
    // Board state and an old log are cleared before the sensor exists, so nothing it does is
    // wiped. The layout entry has to be added before the sensor is made, as the sensor takes a
    // pointer to it, and the node has to be built before it is stored in the sensor.
    ModelRig(const char* formatID, const Settings& c1, const Settings& c2, long window = -1) : peer(kPort), config("test.dll") {
        platform::simboard::Reset();
        std::remove(TimingLogPath().c_str());
        AddSensor(serial, formatID);
        node.reset(MakeModelNode(c1, c2));
        sensor = std::make_unique<CNodeModel<Model>>(&serial, serial.m_Sensors.GetAt(0), &config, node.get(), window);
    }
    // The sensor's timing log goes with it: each case reads only its own lines.
    ~ModelRig() {
        // The sensor goes first: its destructor stops the threads, so none of them writes to the
        // log while the files are removed. The _old_ file is removed as well, so that no earlier
        // log stays behind.
        sensor.reset();
        std::remove(TimingLogPath().c_str());
        std::remove((platform::DeviceFolder() + "/SD Card/Logs/SerialSensorService/_old_S1_Timing.txt").c_str());
    }

    // Starts the session with a measurement far ahead (so none runs by itself).
    void StartSession() {
        // An ASSERT in a helper leaves only the helper, not the test. The tests therefore go on to
        // wait for IsReady themselves, and that wait fails if the start did not work.
        ASSERT_EQ(sensor->Init(), 0);
        VARIANT t = TimeVariant(CSystemTime::GetCurrentTime().Plus(600000));
        ASSERT_EQ(sensor->RequestMeasurements(&t), 0);
        VariantClear(&t);
    }
    // Measures now, as the sensor manager's next collection does.
    void MeasureNow(CSensorDataValues* values) {
        // Asks for a measurement at the current time and blocks until its record has come. EXPECT
        // is used instead of ASSERT so that the VARIANT is cleared and the record awaited even if
        // the request fails.
        VARIANT t = TimeVariant(CSystemTime::GetCurrentTime());
        EXPECT_EQ(sensor->GetMeasuredParametersAsync(&t), 0);
        VariantClear(&t);
        EXPECT_EQ(WaitForRecord(*sensor, values), 0);
    }
    // Sends lines and waits until the model has parsed all of them.
    void Feed(const std::vector<std::string>& lines) {
        // The count is read before sending; read afterwards, it could already include some of the
        // new lines and the wait would run out. Rejected lines count as parsed too, which is why
        // the garbage cases can go through here: six bad lines and a good one wait for before + 7.
        const long before = sensor->GetParsedLineCount();
        std::string text;
        for (const auto& line : lines) text += line + "\r\n";
        ASSERT_TRUE(peer.Send(text));
        ASSERT_TRUE(WaitUntil([&] { return sensor->GetParsedLineCount() >= before + static_cast<long>(lines.size()); }));
    }

    // Members are destroyed in reverse order, so the sensor goes before the node, configuration
    // client, layout and peer it works with. Keep the sensor last.
    kelptest::PseudoTerminalPeer peer;
    CXmlLayoutSerial serial;
    CConfigManagerClient config;
    std::unique_ptr<CXmlNodeConfig> node;
    std::unique_ptr<CNodeModel<Model>> sensor;
};

// Expected value and status of one parameter.
struct Want {
    // For a parameter in error the tests give 0 as the value, and it is compared like any other,
    // so a stale number beside an error status fails.
    double value;
    int status;
};

void ExpectValues(const CSensorDataValues& values, const std::map<LONG, Want>& want) {
    // Checks only the IDs listed in want; parameters outside it pass unseen, so the tests check
    // the record's parameter count separately. A missing ID ends the comparison, since there is no
    // value to look at.
    for (const auto& [id, w] : want) {
        const CParameterValue* p = values.LookupParameter(id);
        ASSERT_NE(p, nullptr) << "ID " << id;
        const VARIANT* v = p->GetValue();
        double got = 0.0;
        switch (v->vt) {
            case VT_R4: got = v->fltVal; break;
            case VT_R8: got = v->dblVal; break;
            case VT_I4: got = v->lVal; break;
            default: ADD_FAILURE() << "ID " << id << " type " << v->vt;
        }
        // The tolerance is relative with a floor: 0.25 may be off by 0.0001, 1013.4 by about 0.1.
        // That leaves room for values stored as 4-byte floats.
        EXPECT_NEAR(got, w.value, 1e-4 * std::max(1.0, std::fabs(w.value))) << "ID " << id;
        EXPECT_EQ(p->GetStatusCode(), w.status) << "ID " << id;
    }
}

// ---------------------------------------------------------------------------------------------
// Campbell SR50

Settings SR50Outputs(const char* threshold) {
    // The threshold is the highest quality number still accepted. It is a parameter because one
    // test puts it between two readings and the other raises it out of the way.
    return {{"Output Parameters",
             {{"Enable Distance to Target", {"VT_BOOL", "true"}},
              {"Enable Quality", {"VT_BOOL", "true"}},
              {"Enable Statistics", {"VT_BOOL", "true"}},
              {"Quality Threshold", {"VT_I4", threshold}}}}};
}

// The second field of a line is the distance, the third its quality. As the cases show, IDs 0 and
// 1 are the distance and quality of the last accepted reading, 5 and 6 the smallest and largest
// distance, 7 the number of readings used and 8 the number dropped for their quality.
TEST(CampbellSR50, ReadingsBetweenTwoResultsGiveTheStatistics) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::map<LONG, Want> want;
        int recordStatus;
    };
    // With threshold 181, qualities 152 to 181 are accepted: of 151, 152, 181, 182 and 160, three
    // are used and two dropped, leaving distances 3, 1 and 2. Lines that cannot be parsed do not
    // raise ID 8, so six of them and one good reading give 1 and 0. Without an accepted reading
    // the values get status 68 and the record 6, while both counts stay valid.
    const Case cases[] = {
        {"two readings",
         {"01;1.000;160;2B;A", "01;2.000;170;2B;A"},
         {{0, {2.0, 0}}, {1, {170, 0}}, {2, {1.5, 0}}, {3, {165, 0}}, {4, {1.5, 0}}, {5, {1.0, 0}}, {6, {2.0, 0}},
          {7, {2, 0}}, {8, {0, 0}}},
         0},
        {"quality limits 151, 152, 181, 182 with threshold 181",
         {"01;3.0;151;0;A", "01;3.000;152;0;A", "01;1.000;181;0;A", "01;2.5;182;0;A", "01;2.000;160;0;A"},
         {{0, {2.0, 0}}, {1, {160, 0}}, {4, {2.0, 0}}, {5, {1.0, 0}}, {6, {3.0, 0}}, {7, {3, 0}}, {8, {2, 0}}},
         0},
        {"empty fields are skipped, signs kept",
         {";01;;-0.250;+165;0;A;", "01;0.750;165;0;A"},
         {{2, {0.25, 0}}, {5, {-0.25, 0}}, {7, {2, 0}}},
         0},
        {"garbage, wrong field counts and bad numbers are lost, not dropped",
         {"01;1.0;160;0", "01;1.0;160;0;A;B", "\x01\xfe;;;", "01;1.0;16x;0;A", "01;1.0;1.5;0;A", "hello",
          "01;9.000;175;0;A"},
         {{0, {9.0, 0}}, {7, {1, 0}}, {8, {0, 0}}},
         0},
        {"no reading",
         {"01;1.0;100;0;A"},
         {{0, {0, 68}}, {1, {0, 68}}, {2, {0, 68}}, {6, {0, 68}}, {7, {0, 0}}, {8, {1, 0}}},
         6},
    };
    Settings c1 = BaseSettings();
    c1["Power Settings"]["Enable Power Control"] = {"VT_BOOL", "false"};
    ModelRig<CCampbellSR50Sensor> rig("CAMPBELL_SR50", c1, SR50Outputs("181"));
    ASSERT_TRUE(rig.peer.ok());
    rig.StartSession();
    ASSERT_TRUE(WaitUntil([&] { return rig.sensor->IsReady(); }));
    EXPECT_EQ(rig.sensor->GetProcessingTime(), 2000);
    // All cases run on one sensor, so each also shows that the record before it used up its
    // readings; a leftover would change the counts in ID 7 and ID 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.Feed(c.lines);
        CSensorDataValues values;
        rig.MeasureNow(&values);
        EXPECT_EQ(values.GetStatus(), c.recordStatus);
        EXPECT_EQ(values.GetParameters().GetCount(), 9);
        ExpectValues(values, c.want);
    }
    const std::string log = TimingLogText();
    // A line with the wrong number of fields is logged whole, a bad number by its own text, and a
    // reading of low quality as distance, then quality.
    EXPECT_NE(log.find("Invalid input: 01;1.0;160;0\r\n"), std::string::npos);
    EXPECT_NE(log.find("Invalid int32 Value: 16x"), std::string::npos);
    EXPECT_NE(log.find("To low quality, dropping sample: 2.5, 182"), std::string::npos);
}

// Of 3602 readings, 3600 are kept and the two in excess appear in ID 8, the count of dropped ones.
// The distances cycle through 1 to 5, so any 3600 in a row hold 720 full cycles with mean 3.0; the
// values do not tell which two were left out. Quality 200 passes because the threshold is 600.
TEST(CampbellSR50, TheBufferHoldsOneHourOfReadings) {
    Settings c1 = BaseSettings();
    c1["Power Settings"]["Enable Power Control"] = {"VT_BOOL", "false"};
    c1["Debug Settings"]["Enable Timing Log"] = {"VT_BOOL", "false"};
    ModelRig<CCampbellSR50Sensor> rig("CAMPBELL_SR50", c1, SR50Outputs("600"));
    rig.StartSession();
    ASSERT_TRUE(WaitUntil([&] { return rig.sensor->IsReady(); }));
    std::vector<std::string> lines;
    for (int i = 0; i < 3602; ++i) lines.push_back("01;" + std::to_string(1 + i % 5) + ".0;200;0;A");
    rig.Feed(lines);
    CSensorDataValues values;
        rig.MeasureNow(&values);
    ExpectValues(values, {{7, {3600, 0}}, {8, {2, 0}}, {5, {1.0, 0}}, {6, {5.0, 0}}, {4, {3.0, 0}}});
    // The next period starts empty.
    CSensorDataValues next;
    // No line is sent in between, so both counts must be back at 0 and the distance must carry
    // status 68.
    rig.MeasureNow(&next);
    ExpectValues(next, {{7, {0, 0}}, {8, {0, 0}}, {0, {0, 68}}});
}

// ---------------------------------------------------------------------------------------------
// Gill MaxiMet

Settings MaxiMetOutputs(const SMaxiMetModel& model, bool gps, const char* speedUnit) {
    // Switches on every output the model's tables list. The GPS rows are enabled even when the GPS
    // option is false, so that the option alone decides whether they appear. A row without an
    // output name of its own uses its description, and rows sharing a name set the same entry
    // again.
    Settings s;
    for (const SMaxiMetRow& row : model.mainRows) s["Output Parameters"][row.descr] = {"VT_BOOL", "true"};
    if (model.gpsCategory) {
        s["Output GPS Parameters"]["GPS Option"] = {"VT_BOOL", gps ? "true" : "false"};
        for (const SMaxiMetRow& row : model.gpsRows)
            s["Output GPS Parameters"][row.output ? row.output : row.descr] = {"VT_BOOL", "true"};
    }
    // The tests expect "1" to give m/s and "0" to give knots.
    s["Output Unit Settings"]["Speed Unit"] = {"VT_I4", speedUnit};
    return s;
}

// The model assigns fields to parameters by these names and not by position. The 25 names match
// the 25 fields of Line200 one for one; change both together, because a data line with an extra
// field is rejected.
const char kHeader200[] =
    "NODE,DIR,SPEED,CDIR,AVGDIR,AVGSPEED,GDIR,GSPEED,AVGCDIR,WINDSTAT,COMPASSH,XTILT,YTILT,ZORIENT,STATUS,VOLT,"
    "CSPEED,CGDIR,CGSPEED,AVGCSPEED,GPSLOCATION,GPSHEADING,GPSSPEED,GPSSTATUS,CHECK";

// An empty argument leaves two commas side by side, so the fields after it keep their columns. The
// location is one field with parts separated by colons. The last field is 3E whatever the others
// hold, so the expected values do not depend on it.
std::string Line200(const std::string& dir, const std::string& location, const std::string& status,
                    const std::string& xtilt = "-05.3") {
    return "Q," + dir + ",001.20,093,088,001.10,095,002.40,091,0000,003," + xtilt +
           ",+02.0,+1,0000,+12.1,001.30,096,002.50,001.15," + location + ",271,004.90," + status + ",3E";
}

TEST(GillMaxiMet200, TagLinesBecomeTheParameters) {
    // Traced from Line200: location +59.123:+005.456:12.3 is split over IDs 19, 20 and 21, and
    // status 1A is read as hexadecimal, giving 26 in ID 24. Leading zeros and signs are dropped,
    // so 001.20 becomes 1.2 and -05.3 stays negative.
    const std::map<LONG, Want> full = {
        {0, {1.2, 0}},  {1, {90, 0}},   {2, {3, 0}},    {3, {1.1, 0}},   {4, {88, 0}},     {5, {91, 0}},
        {6, {93, 0}},   {7, {95, 0}},   {8, {2.4, 0}},  {9, {0, 0}},     {10, {0, 0}},     {11, {-5.3, 0}},
        {12, {2.0, 0}}, {13, {1, 0}},   {14, {12.1, 0}}, {15, {1.3, 0}}, {16, {1.15, 0}},  {17, {2.5, 0}},
        {18, {96, 0}},  {19, {59.123, 0}}, {20, {5.456, 0}}, {21, {12.3, 0}}, {22, {271, 0}}, {23, {4.9, 0}},
        {24, {26, 0}}};
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::map<LONG, Want> want;
        int recordStatus;
        int count;
    };
    // The order matters. Only the first case sends the header; later ones rely on the columns it
    // set, and the last replaces them with a shorter set. An empty or unusable field gives status
    // 6 and leaves the record at 0, a missing part of the location gives 68 and record status 6,
    // and no usable line since the last result gives 84 and 18. A new header also discards the
    // data line waiting before it.
    const Case cases[] = {
        {"header and data line", {kHeader200, Line200("090", "+59.123:+005.456:12.3", "1A")}, full, 0, 25},
        {"the newest data line counts", {Line200("045", "+59.123:+005.456:12.3", "1A"), Line200("090", "+59.123:+005.456:12.3", "1A")}, full, 0, 25},
        {"no line since the last result", {}, {{0, {0, 84}}, {1, {0, 84}}, {14, {0, 84}}, {19, {0, 84}}, {24, {0, 84}}}, 18, 25},
        {"an empty direction stays in its column",
         {Line200("", "+59.123:+005.456:12.3", "1A")},
         {{1, {0, 6}}, {0, {1.2, 0}}, {3, {1.1, 0}}, {24, {26, 0}}},
         0, 25},
        {"signs are kept", {Line200("-010", "-33.900:-018.400:-2.5", "0", "+07.5")},
         {{1, {-10, 0}}, {11, {7.5, 0}}, {19, {-33.9, 0}}, {20, {-18.4, 0}}, {21, {-2.5, 0}}, {24, {0, 0}}}, 0, 25},
        {"location without altitude", {Line200("090", "59.1:5.4", "1A")},
         {{19, {59.1, 0}}, {20, {5.4, 0}}, {21, {0, 68}}}, 6, 25},
        {"location of one part", {Line200("090", "59.1", "1A")}, {{19, {59.1, 0}}, {20, {0, 68}}, {21, {0, 68}}}, 6, 25},
        {"empty location and status", {Line200("090", "", "")}, {{19, {0, 6}}, {20, {0, 6}}, {21, {0, 6}}, {24, {0, 6}}}, 0, 25},
        {"integer with a fraction, float that is no number", {Line200("12.5", "1:2:3", "FFFFFFFFFF", "abc")},
         {{1, {0, 6}}, {11, {0, 0}}, {24, {-1, 0}}}, 0, 25},
        {"out of the parameter's range, stored as sent", {Line200("400", "95:200:1", "1A")},
         {{1, {400, 0}}, {19, {95, 0}}, {20, {200, 0}}}, 0, 25},
        {"one field too many", {Line200("090", "1:2:3", "1A") + ",X"}, {{0, {0, 84}}, {24, {0, 84}}}, 18, 25},
        {"garbage", {"\x01\x02\xff\xfe", "Q", "QQQQ,,,,", std::string(3000, 'Q') + ","}, {{0, {0, 84}}}, 18, 25},
        {"a header after the data line", {Line200("090", "1:2:3", "1A"), kHeader200}, {{0, {0, 84}}}, 18, 25},
        {"a header without VOLT", {"NODE,DIR,SPEED,CHECK", "Q,090,001.20,3E"},
         {{0, {1.2, 0}}, {1, {90, 0}}, {14, {0, 6}}, {19, {0, 6}}}, 0, 25},
    };
    ModelRig<CGillMaxiMet200Sensor> rig("GILL_MAXIMET_200_GPS", BaseSettings(),
                                        MaxiMetOutputs(kGillMaxiMet200Model, true, "1"));
    ASSERT_TRUE(rig.peer.ok());
    // Lines before the end of the init sequence are dropped.
    ASSERT_TRUE(rig.peer.Send(std::string(kHeader200) + "\r\n"));
    rig.StartSession();
    ASSERT_TRUE(WaitUntil([&] { return rig.sensor->IsReady(); }));
    EXPECT_TRUE(rig.sensor->GetGpsOption());
    EXPECT_EQ(rig.sensor->GetMeasureLeadTime(), 1500);
    EXPECT_EQ(rig.sensor->GetProcessingTime(), 2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without lines skips Feed and goes straight to the measurement, so the model has
        // nothing new since the previous record.
        if (!c.lines.empty()) rig.Feed(c.lines);
        CSensorDataValues values;
        rig.MeasureNow(&values);
        EXPECT_EQ(values.GetStatus(), c.recordStatus);
        EXPECT_EQ(values.GetParameters().GetCount(), c.count);
        ExpectValues(values, c.want);
    }
    // The poll command went out once per measurement.
    std::string polls;
    // 14 cases at three bytes each make 42 bytes. A measurement without data polls as well, while
    // the one StartSession placed ten minutes ahead has not polled yet.
    for (size_t i = 0; i < std::size(cases); ++i) polls += "0\r\n";
    EXPECT_EQ(rig.peer.Receive(polls.size()), polls);
    const std::string log = TimingLogText();
    // An integer field with a fraction is reported by its text. The next check looks for a line
    // end right after the colon, which is how an empty number field is logged.
    EXPECT_NE(log.find("Invalid Int Value: 12.5"), std::string::npos);
    EXPECT_NE(log.find("Invalid Double Value: \r\n"), std::string::npos);
    EXPECT_NE(log.find("Invalid input: Q,090"), std::string::npos);
    EXPECT_NE(log.find("CGillMaxiMet200Sensor::OnInitSequenceDone()"), std::string::npos);
    EXPECT_EQ(rig.sensor->GetParameters().FindParameter(0)->GetUnit(), "m/s");
}

// With the GPS option off the record has 26 parameters and ID 26 is absent, although the header
// names GPSLOCATION and the line carries one. IDs 2 and 25 are in the record but have no column in
// this header, hence status 6.
TEST(GillMaxiMet500, WithoutGpsOnlyTheWeatherParametersInKnots) {
    ModelRig<CGillMaxiMet500Sensor> rig("GILL_MAXIMET_500_GPS", BaseSettings(),
                                        MaxiMetOutputs(kGillMaxiMet500Model, false, "0"), 300);
    rig.StartSession();
    ASSERT_TRUE(WaitUntil([&] { return rig.sensor->IsReady(); }));
    rig.Feed({"NODE,DIR,SPEED,TEMP,RH,PRESS,DEWPOINT,AH,PASL,PSTN,WCHILL,HEATIDX,AIRDENS,WBTEMP,GPSLOCATION,CHECK",
              "Q,180,010.50,-005.30,087.2,1013.4,-007.1,002.9,1020.1,1013.4,-012.0,-005.3,1.32,-006.0,1:2:3,1F"});
    CSensorDataValues values;
        rig.MeasureNow(&values);
    EXPECT_EQ(values.GetParameters().GetCount(), 26);
    EXPECT_EQ(values.LookupParameter(26), nullptr);
    ExpectValues(values, {{0, {10.5, 0}}, {1, {180, 0}}, {3, {-5.3, 0}}, {4, {87.2, 0}}, {5, {1013.4, 0}},
                          {14, {-7.1, 0}}, {18, {-12.0, 0}}, {21, {-6.0, 0}}, {2, {0, 6}}, {25, {0, 6}}});
    EXPECT_EQ(rig.peer.Receive(3), "A\r\n");
    // The unit only labels the value: 010.50 is stored as 10.5 without conversion. It is set on
    // parameters left out of the record too, such as ID 26.
    for (LONG id : {0, 6, 11, 26, 27, 28, 34})
        EXPECT_EQ(rig.sensor->GetParameters().FindParameter(id)->GetUnit(), "knot") << id;
    EXPECT_TRUE(rig.sensor->GetParameters().FindParameter(30)->IsDisabled());
    EXPECT_FALSE(rig.sensor->GetParameters().FindParameter(25)->IsDisabled());
}

TEST(GillMaxiMet551, PrecipitationAndSolarWithoutPowerSaving) {
    Settings outputs = MaxiMetOutputs(kGillMaxiMet551Model, false, "1");
    // Switching this output off disables ID 39, yet the record still holds 845 for it and counts
    // 31 parameters. That differs from the digital-interface module, where a disabled parameter
    // gets no value.
    outputs["Output Parameters"]["Solar Radiation"] = {"VT_BOOL", "false"};
    ModelRig<CGillMaxiMet551Sensor> rig("GILL_MAXIMET_551", BaseSettings(), outputs, 300);
    rig.StartSession();
    ASSERT_TRUE(WaitUntil([&] { return rig.sensor->IsReady(); }));
    for (const auto& p : {std::pair<LONG, bool>{39, true}, {38, false}, {40, false}, {25, false}})
        EXPECT_EQ(rig.sensor->GetParameters().FindParameter(p.first)->IsDisabled(), p.second ? TRUE : FALSE) << p.first;
    // SPEED comes before DIR here, the reverse of the other headers, so reading by position would
    // swap 2.1 and 270.
    const std::string header = "NODE,SPEED,DIR,TEMP,PRECIPT,PRECIPI,PRECIPS,SOLARRAD,SOLARHOURS,VOLT,CHECK";
    struct Case {
        std::string precips;
        Want want;
    };
    // Only a capital Y or N is understood, giving 1 or 0. A small y and an empty field both give
    // status 6 and do not affect the other parameters of the line.
    for (const Case& c : {Case{"Y", {1, 0}}, Case{"N", {0, 0}}, Case{"y", {0, 6}}, Case{"", {0, 6}}}) {
        SCOPED_TRACE(c.precips);
        rig.Feed({header, "Q,002.10,270,+21.4,0012.4,002.300," + c.precips + ",0845,03.2,+12.0,2A"});
        CSensorDataValues values;
        rig.MeasureNow(&values);
        EXPECT_EQ(values.GetParameters().GetCount(), 31);
        ExpectValues(values, {{38, c.want}, {36, {12.4, 0}}, {37, {2.3, 0}}, {39, {845, 0}}, {40, {3.2, 0}},
                              {25, {12.0, 0}}, {3, {21.4, 0}}});
    }
    // Nothing was sent since the last record, so the earlier line must not be reported again: the
    // values turn to status 84 while the number of parameters stays 31.
    CSensorDataValues none;
        rig.MeasureNow(&none);
    EXPECT_EQ(none.GetParameters().GetCount(), 31);
    ExpectValues(none, {{0, {0, 84}}, {38, {0, 84}}, {40, {0, 84}}});
    // Powered on at the init sequence and never switched off after a measurement.
    EXPECT_EQ(platform::simboard::GetPortPower(2).state, platform::simboard::kPortOn);
}

TEST(GillMaxiMet200, SwitchedOffBetweenMeasurementsWhenTheIntervalAllows) {
    Settings c1 = BaseSettings();
    // The power has to be back 1000 ms of averaging plus 1500 ms of lead time before a
    // measurement. With 2500 ms needed out of about 6000, there is time left to switch off; the
    // usual 60000 ms would leave none.
    c1["Power Settings"]["Sensor Averaging Time"] = {"VT_I4", "1000"};
    ModelRig<CGillMaxiMet200Sensor> rig("GILL_MAXIMET_200_GPS", c1, MaxiMetOutputs(kGillMaxiMet200Model, false, "1"));
    rig.StartSession();
    ASSERT_TRUE(WaitUntil([&] { return rig.sensor->IsReady(); }));
    EXPECT_EQ(platform::simboard::GetPortPower(2).state, platform::simboard::kPortOn);
    // A measurement 6 s ahead: the next one falls 6 s later, so the sensor goes off and its power
    // comes back 1000 + 1500 ms before it.
    const CSystemTime at = CSystemTime::GetCurrentTime().Plus(6000);
    VARIANT t = TimeVariant(at);
    ASSERT_EQ(rig.sensor->GetMeasuredParametersAsync(&t), 0);
    VariantClear(&t);
    CSensorDataValues values;
    // The wait has to cover the 6 s until the measurement and the receive window after it, hence
    // 20 s. No line is sent, so the record ends with status 18.
    EXPECT_EQ(WaitForRecord(*rig.sensor, &values, 20000), 0);
    EXPECT_EQ(values.GetStatus(), 18);
    // Pending means the port is off with a switch-on already scheduled; that time is read next.
    EXPECT_EQ(platform::simboard::GetPortPower(2).state, platform::simboard::kPortPending);
    CSystemTime powerOn;
    ASSERT_TRUE(rig.sensor->GetPowerOnTime(&powerOn));
    // Against the measurement's own time, not the clock once the record came (however late): the
    // interval is the time from the request to the measurement, at most the 6 s.
    EXPECT_LE(powerOn.DiffMs(at), 6000 - 2500);
    // The next measurement is expected at most 6000 ms after this one and power 2500 ms before it,
    // so at most 3500 ms after it. The lower limit of 2000 ms allows for up to 1500 ms passing
    // between computing the time and the request being handled.
    EXPECT_GE(powerOn.DiffMs(at), 6000 - 2500 - 1500);
}

// ---------------------------------------------------------------------------------------------
// Digital-interface module

// One element line: five leading fields, twelve samples (field 5 first), the two counts, a tail.
std::string DILine(const std::vector<std::string>& samples, const std::string& count1, const std::string& count2) {
    // Fields are separated by tabs: samples in fields 5 to 16, the counts in 17 and 18. Missing
    // samples are sent as 0, so only the counts tell a real zero from padding; samples beyond
    // twelve are ignored.
    std::string line = "DI\t1\t2\t3\t4";
    for (int i = 0; i < 12; ++i) line += "\t" + (i < static_cast<int>(samples.size()) ? samples[i] : std::string("0"));
    return line + "\t" + count1 + "\t" + count2 + "\tEND";
}

void AddDIChannel(CXmlLayoutSerial& serial, LONG number, const char* sensorID, const char* name, const char* min,
                  const char* max) {
    // The sensor ID decides which sensor a channel belongs to, and the name links it to its
    // settings: Temp goes with "Enable Temp" and "Temp Statistics". Level has empty range limits,
    // and none of its values is marked out of range.
    auto* channel = new CXmlLayoutChannel();
    channel->SetChannelNumber(number);
    channel->m_SensorID.SetValue(sensorID);
    channel->m_ParamName.SetValue(name);
    channel->m_Type.SetValue("VT_R4");
    channel->m_Unit.SetValue("C");
    channel->m_RangeMin.SetValue(min);
    channel->m_RangeMax.SetValue(max);
    serial.m_Channels.Add(channel);
}

Settings DIOutputs() {
    // Temp takes 4 samples with all statistics on. Level has only its time series on and asks for
    // 40 samples, more than the 12 a line can hold.
    Settings s;
    s["Output Parameters"] = {{"Enable Temp", {"VT_BOOL", "true"}}, {"Enable Level", {"VT_BOOL", "true"}}};
    s["Temp Statistics"] = {{"Enable Average", {"VT_BOOL", "true"}}, {"Enable MinMax", {"VT_BOOL", "true"}},
                            {"Enable Time Series", {"VT_BOOL", "true"}}, {"No Of Samples", {"VT_I4", "4"}}};
    s["Level Statistics"] = {{"Enable Average", {"VT_BOOL", "false"}}, {"Enable MinMax", {"VT_BOOL", "false"}},
                             {"Enable Time Series", {"VT_BOOL", "true"}}, {"No Of Samples", {"VT_I4", "40"}}};
    return s;
}

TEST(DIModule, EachElementLineGivesValueStatisticsAndSeries) {
    struct Case {
        const char* name;
        std::string answer;
        std::map<LONG, Want> want;
        std::vector<float> levelSeries;
        int recordStatus;
    };
    const std::vector<std::string> twelve = {"5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"};
    const std::string level = DILine(twelve, "12", "12") + "\r\n";
    // Temp's IDs start at 0 and Level's at 10. Samples 1 to 4 give the first sample as value, mean
    // 2.5 and deviation sqrt(5 / 4) = 1.118034. The series runs backwards, from the last sample to
    // the first; if 10 of 12 are counted it holds those ten and then two zeros, and the value gets
    // status 83. A line that cannot be parsed discards the lines already collected, so the Temp
    // line before it does not count.
    const Case cases[] = {
        {"well-formed", DILine({"1", "2", "3", "4"}, "4", "4") + "\r\n" + level,
         {{0, {1, 0}}, {2, {2.5, 0}}, {3, {1, 0}}, {4, {4, 0}}, {5, {1.118034, 0}}, {7, {4, 0}}, {8, {4, 0}},
          {10, {5, 0}}, {17, {12, 0}}, {18, {12, 0}}},
         {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}, 0},
        {"fewer samples counted than configured",
         DILine({"1", "2", "3", "4"}, "4", "4") + "\r\n" + DILine(twelve, "10", "12") + "\r\n",
         {{10, {5, 83}}, {17, {12, 0}}, {18, {10, 0}}}, {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 0, 0}, 18},
        {"signs and a value out of range",
         DILine({"-5.5", "+2", "45", "-1"}, "4", "4") + "\r\n" + level,
         {{0, {-5.5, 0}}, {2, {10.125, 0}}, {3, {-5.5, 0}}, {4, {45, 81}}},
         {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}, 18},
        {"no samples", DILine({}, "0", "4") + "\r\n" + level, {{0, {0, 68}}, {2, {0, 68}}, {8, {0, 0}}},
         {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}, 6},
        {"garbage and a short line restart the message",
         "\x01\xff garbage\r\n" + DILine({"1", "2", "3", "4"}, "4", "4") + "\r\n" +
             DILine({"1", "2", "3", "4"}, "4", "4").substr(0, 30) + "\r\n" +
             DILine({"7", "7", "7", "7"}, "4", "4") + "\r\n" + level,
         {{0, {7, 0}}, {5, {0, 0}}}, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}, 0},
        {"a sample that is no number", DILine({"1", "x", "3", "4"}, "4", "4") + "\r\n" +
             DILine({"2", "2", "2", "2"}, "4", "4") + "\r\n" + level,
         {{0, {2, 0}}}, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}, 0},
    };
    ModelRig<CDIModuleSensor> rig("KELP_DI_MODULE_12_2", BaseSettings(), DIOutputs());
    // The rig's constructor has already made the sensor, so the channels have to be in the layout
    // before Init. The one for S2 sits between the two others to show that it is skipped: two
    // elements are found.
    AddDIChannel(rig.serial, 4, "S1", "Temp", "-10", "40");
    AddDIChannel(rig.serial, 5, "S2", "Other", "", "");
    AddDIChannel(rig.serial, 6, "S1", "Level", "", "");
    PolledSensor peer(rig.peer);
    ASSERT_EQ(rig.sensor->Init(), 0);
    EXPECT_EQ(rig.sensor->GetElementCount(), 2);
    EXPECT_EQ(rig.sensor->GetMinimumProcessingTime(), 12 * 5000 - 500);
    // Level: statistics off but the series on, N clamped to 12.
    EXPECT_TRUE(rig.sensor->GetParameters().FindParameter(12)->IsDisabled());
    EXPECT_FALSE(rig.sensor->GetParameters().FindParameter(16)->IsDisabled());
    VARIANT t = TimeVariant(CSystemTime::GetCurrentTime().Plus(600000));
    ASSERT_EQ(rig.sensor->RequestMeasurements(&t), 0);
    VariantClear(&t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.Script({c.answer});
        CSensorDataValues values;
        rig.MeasureNow(&values);
        EXPECT_EQ(values.GetStatus(), c.recordStatus);
        ExpectValues(values, c.want);
        // Hidden parameters get no value.
        EXPECT_EQ(values.LookupParameter(12), nullptr);
        const CParameterValue* series = values.LookupParameter(16);
        ASSERT_NE(series, nullptr);
        // The type is checked before the cast because the data pointer carries no type, and the
        // length before the loop so that it does not read past the array.
        ASSERT_EQ(series->GetValue()->vt, VT_ARRAY | VT_R4);
        const float* data = static_cast<const float*>(series->GetValue()->parray->pvData);
        ASSERT_EQ(series->GetValue()->parray->rgsabound[0].cElements, c.levelSeries.size());
        for (size_t i = 0; i < c.levelSeries.size(); ++i) EXPECT_FLOAT_EQ(data[i], c.levelSeries[i]) << i;
    }
    // One line missing: the receive window ends with an error record.
    peer.Script({DILine({"1", "2", "3", "4"}, "4", "4") + "\r\n"});
    CSensorDataValues missing;
        rig.MeasureNow(&missing);
    EXPECT_EQ(missing.GetStatus(), 6);
    ExpectValues(missing, {{0, {0, 68}}, {10, {0, 68}}});
    // The line from the garbage case is logged with its position in the message, 0 for the first.
    EXPECT_NE(TimingLogText().find("Failed to parse line(0):\x01"), std::string::npos);
}

// The only channel belongs to S9, so the sensor has no element to put a line into. ParseDataLine
// is called directly, without a session, and must refuse even a well-formed line.
TEST(DIModule, ALineForASensorWithoutElementsIsAParseError) {
    ModelRig<CDIModuleSensor> rig("KELP_DI_MODULE_12_1", BaseSettings(), DIOutputs());
    AddDIChannel(rig.serial, 1, "S9", "Temp", "", "");
    ASSERT_EQ(rig.sensor->Init(), 0);
    EXPECT_EQ(rig.sensor->GetElementCount(), 0);
    EXPECT_FALSE(rig.sensor->ParseDataLine(CString(DILine({"1"}, "1", "1").c_str())));
    EXPECT_FALSE(rig.sensor->IsDataAccepted());
}

// ---------------------------------------------------------------------------------------------
// Default hooks and command escapes of every serial sensor

TEST(SerialSensorDefaults, CommandsAreSentAsConfiguredWithOrWithoutEscapes) {
    for (const bool escapes : {false, true}) {
        SCOPED_TRACE(escapes ? "escapes on" : "escapes off");
        platform::simboard::Reset();
        std::remove(TimingLogPath().c_str());
        Settings settings = DefaultSettings();
        // The configured text is \x41\q. With escapes on, \x41 becomes the letter A and the
        // unknown \q is sent unchanged; with escapes off every character goes out as typed.
        // Termination 1 adds the carriage return and line feed.
        settings["Poll Data Settings"]["Poll Data Command"] = {"VT_BSTR", "\\x41\\q"};
        settings["Debug Settings"]["Enable Timing Log"] = {"VT_BOOL", "true"};
        settings["Format Settings"] = {{"Command String Termination", {"VT_I4", "1"}},
                                       {"Enable Command Escape Sequences", {"VT_BOOL", escapes ? "true" : "false"}},
                                       {"Allow Invalid Data Values", {"VT_BOOL", "false"}},
                                       {"Trim Start of Line", {"VT_BOOL", "false"}}};
        Rig rig({{1}}, 0, 1, settings);
        ASSERT_EQ(rig.sensor->Init(), 0);
        std::string poll;
        const std::string expected = escapes ? "WA\\q\r\n" : "W\\x41\\q\r\n";
        CSensorDataValues values;
        EXPECT_EQ(MeasureWithPeer(*rig.sensor, CSystemTime::GetCurrentTime(),
                                  [&] {
                                      // The command is read in full before the answer goes out, so
                                      // the 42 arrives when the sensor has already polled.
                                      poll = rig.peer.Receive(expected.size());
                                      rig.peer.Send("42\r\n");
                                  },
                                  &values),
                  0);
        EXPECT_EQ(poll, expected);
        // The obsolete synchronous fetch does nothing.
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(rig.sensor->GetMeasuredParameters(&v), -4);
        EXPECT_EQ(v.vt, VT_EMPTY);
        EXPECT_EQ(rig.sensor->CancelMeasurements(), 0);
        // The sensor is destroyed before its log is read, so that it has finished writing and the
        // file can be removed afterwards.
        rig.sensor.reset();
        const std::string log = TimingLogText();
        // The tab in front makes sure the default hooks wrote these lines: a model's own hook logs
        // its class name first, as in CGillMaxiMet200Sensor::OnInitSequenceDone().
        for (const char* hook : {"\tOnInitSequenceStarted()\r\n", "\tOnInitSequenceDone()\r\n", "\tOnMeasureIdle()\r\n",
                                 "\tOnReadDataStarted()\r\n"})
            EXPECT_NE(log.find(hook), std::string::npos) << hook;
        std::remove(TimingLogPath().c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// The service's format table

TEST(SerialModels, TheFormatTableCreatesEachModel) {
    platform::simboard::Reset();
    CSerialServiceImplement service;
    const char* formats[] = {"CAMPBELL_SR50",       "GILL_MAXIMET_200_GPS", "GILL_MAXIMET_500_GPS",
                             "GILL_MAXIMET_551",    "KELP_DI_MODULE_12_1",  "KELP_DI_MODULE_12_2",
                             "KELP_DI_MODULE_12_3", "KELP_DI_MODULE_12_4"};
    // All eight entries share the ID S1 and one port. That does no harm here, as the sensors are
    // only created and not initialised.
    for (const char* format : formats) AddSensor(service.GetSerialLayout(), format);
    CConfigManagerClient config("test.dll");
    service.BuildSensors(&config);
    ASSERT_EQ(service.GetSensorCount(), 8);
    // Sensors come out in the order of the layout, so the index in formats is the index in the
    // service. The four digital-interface formats share one class.
    EXPECT_NE(dynamic_cast<CCampbellSR50Sensor*>(service.GetSensorAt(0)), nullptr);
    EXPECT_NE(dynamic_cast<CGillMaxiMet200Sensor*>(service.GetSensorAt(1)), nullptr);
    EXPECT_NE(dynamic_cast<CGillMaxiMet500Sensor*>(service.GetSensorAt(2)), nullptr);
    EXPECT_NE(dynamic_cast<CGillMaxiMet551Sensor*>(service.GetSensorAt(3)), nullptr);
    for (int i = 4; i < 8; ++i) EXPECT_NE(dynamic_cast<CDIModuleSensor*>(service.GetSensorAt(i)), nullptr) << i;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(service.GetMeasuredParameters(0, &v), -4);
}

}  // namespace models_test
