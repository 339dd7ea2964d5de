// The NMEA ship-log model against a ship's feed on the far end of a pseudo-terminal: HDT, RMC and
// PSXN,23 in every variant (both hemispheres, empty fields, signs, void fixes, other PSXN codes,
// wrong or lower-case checksums, garbage), "Use Data" First and Last, values beyond the declared
// ranges (stored as sent) and a phase without any usable sentence (the error record).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/NmeaSentence.h"
#include "platform/board/simboard.h"
#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "sensors/lineprobe/tests/ModelTestSupport.h"

namespace shiplog_test {

using namespace modeltest;
using serialtest::WaitUntil;
using ShipLog = CTestModel<CNmeaShipLogSensor>;

Settings Category1(const char* window, const char* useData) {
    Settings s = ModelCategory1();
    s["Data Receive Settings"] = {{"Data Receive Window", {"VT_I4", window}}, {"Use Data", {"VT_I4", useData}}};
    return s;
}

Settings Category2(bool hdt, bool rmc, bool psxn) {
    auto b = [](bool v) { return std::pair<std::string, std::string>{"VT_BOOL", v ? "true" : "false"}; };
    return {{"NMEA Standard", {{"Enable HDT", b(hdt)}, {"Enable RMC", b(rmc)}}},
            {"NMEA Proprietary", {{"Enable Seapath PSXN23", b(psxn)}}}};
}

std::string Nmea(const char* body) { return WrapNmeaSentence(body, TRUE).str(); }

std::string LowerCaseSum(const char* body) {
    std::string s = Nmea(body);
    for (size_t i = s.size() - 4; i < s.size() - 2; ++i) s[i] = static_cast<char>(tolower(s[i]));
    return s;
}

std::string WrongSum(const char* body) {
    std::string s = Nmea(body);
    s[s.size() - 3] = s[s.size() - 3] == '0' ? '1' : '0';
    return s;
}

// One measurement: the lines are sent once the receive phase has begun.
LONG Measure(ModelRig<ShipLog>& rig, const std::vector<std::string>& lines, CSensorDataValues* values, bool first) {
    VARIANT t = serialtest::TimeVariant(CSystemTime::GetCurrentTime());
    const LONG started = first ? rig.sensor->RequestMeasurements(&t) : rig.sensor->GetMeasuredParametersAsync(&t);
    VariantClear(&t);
    if (started != 0) return started;
    if (!WaitUntil([&] { return rig.sensor->GetState(1000) == SSM_STATE_RECEIVE_DATA1; })) return -999;
    std::string all;
    for (const std::string& line : lines) all += line;
    if (!rig.peer.Send(all)) return -998;
    return serialtest::WaitForRecord(*rig.sensor, values);
}

class ShipLogTest : public ::testing::Test {
protected:
    void SetUp() override { platform::simboard::Reset(); }
};

TEST_F(ShipLogTest, FirstOfEachTypeEndsThePhase) {
    ModelRig<ShipLog> rig("NMEA_SHIP_LOG", Category1("20000", "0"), Category2(true, true, true));
    ASSERT_TRUE(rig.peer.ok());
    ASSERT_EQ(rig.sensor->Init(), 0);
    const std::vector<std::string> lines = {
        "\x01\xFE garbage\r\n",
        WrongSum("HEHDT,111.1,T"),
        LowerCaseSum("HEHDT,123.4,T"),
        Nmea("HEHDT,,T"),  // an empty heading: not valid
        Nmea("HEHDT,274.07,T"),
        Nmea("HEHDT,100.0,T"),  // a second one: First keeps the first
        Nmea("GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),  // void fix
        Nmea("GPRMC,123519,A,3351.500,S,15112.250,W,,084.4,230394,003.1,W"),        // no speed
        Nmea("GPRMC,123519,A,3351.500,S,15112.250,W,012.5,084.4,230394,003.1,W"),
        Nmea("PSXN,10,1,2,3,4"),
        Nmea("PSXN,23,1.5,-0.3,182.0"),  // too few fields
        Nmea("PSXN,23,1.5,-0.3,182.0,0.12"),
        Nmea("HEHDT,5.0,T"),  // after the phase ended
    };
    CSensorDataValues values;
    ASSERT_EQ(Measure(rig, lines, &values, true), 0);
    EXPECT_EQ(values.GetStatus(), 0);
    struct Expect {
        LONG id;
        double value;
    };
    const Expect expected[] = {
        {SHIPLOG_PARAM_HDT_HEADING, 274.07},
        {SHIPLOG_PARAM_RMC_LATITUDE, -(33 + 51.5 / 60)},
        {SHIPLOG_PARAM_RMC_LONGITUDE, -(151 + 12.25 / 60)},
        {SHIPLOG_PARAM_RMC_SPEED, 12.5},
        {SHIPLOG_PARAM_RMC_TRACK, 84.4},
        {SHIPLOG_PARAM_PSXN_ROLL, 1.5},
        {SHIPLOG_PARAM_PSXN_PITCH, -0.3},
        {SHIPLOG_PARAM_PSXN_HEADING, 182.0},
        {SHIPLOG_PARAM_PSXN_HEAVE, 0.12},
    };
    for (const Expect& e : expected) {
        EXPECT_NEAR(ValueOf(values, e.id), e.value, 1e-5) << e.id;
        EXPECT_EQ(StatusOf(values, e.id), 0) << e.id;
        const CParameterValue* p = values.LookupParameter(e.id);
        ASSERT_NE(p, nullptr);
        EXPECT_LT(std::fabs(p->GetTimeOffset()), 30.0);
    }
    EXPECT_EQ(values.LookupParameter(SHIPLOG_PARAM_RMC_LATITUDE)->GetValue()->vt, VT_R8);
}

TEST_F(ShipLogTest, ValidityRangesAndLastWins) {
    ModelRig<ShipLog> rig("NMEA_SHIP_LOG", Category1("1500", "1"), Category2(true, true, true));
    ASSERT_EQ(rig.sensor->Init(), 0);
    // Use Data Last: the window decides, the last of each type wins; a void RMC leaves 68 and the
    // record an error; a heading of 400 and a heave of 12, beyond the declared ranges, are stored as
    // sent (the model checks no range).
    const std::vector<std::string> lines = {
        Nmea("HEHDT,10.0,T"),
        Nmea("GPHDT,400.0,T"),
        Nmea("GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
        Nmea("PSXN,23,-1.5,0.3,-10.0,-0.5"),
        Nmea("PSXN,23,2.0,0.1,90.0,12.0"),
    };
    CSensorDataValues values;
    ASSERT_EQ(Measure(rig, lines, &values, true), 0);
    EXPECT_NEAR(ValueOf(values, SHIPLOG_PARAM_HDT_HEADING), 400.0, 1e-4);
    EXPECT_EQ(StatusOf(values, SHIPLOG_PARAM_HDT_HEADING), 0);
    for (LONG id = SHIPLOG_PARAM_RMC_LATITUDE; id <= SHIPLOG_PARAM_RMC_TRACK; ++id) EXPECT_EQ(StatusOf(values, id), 68);
    EXPECT_NEAR(ValueOf(values, SHIPLOG_PARAM_PSXN_ROLL), 2.0, 1e-6);
    EXPECT_NEAR(ValueOf(values, SHIPLOG_PARAM_PSXN_HEAVE), 12.0, 1e-6);
    EXPECT_EQ(StatusOf(values, SHIPLOG_PARAM_PSXN_HEAVE), 0);
    EXPECT_EQ(values.GetStatus(), 6);

    // Signs survive; a negative heave, below the declared 0..10 m, is stored as sent.
    CSensorDataValues signs;
    ASSERT_EQ(Measure(rig, {Nmea("PSXN,23,-1.5,-0.3,350.0,-0.5"), Nmea("HEHDT,0.5,T")}, &signs, false), 0);
    EXPECT_NEAR(ValueOf(signs, SHIPLOG_PARAM_PSXN_ROLL), -1.5, 1e-6);
    EXPECT_NEAR(ValueOf(signs, SHIPLOG_PARAM_PSXN_HEAVE), -0.5, 1e-6);
    EXPECT_EQ(StatusOf(signs, SHIPLOG_PARAM_PSXN_HEAVE), 0);
    EXPECT_EQ(StatusOf(signs, SHIPLOG_PARAM_RMC_LATITUDE), 68);  // missing this time

    // Nothing usable in the window: the framework's error record.
    CSensorDataValues none;
    ASSERT_EQ(Measure(rig, {"garbage\r\n", WrongSum("HEHDT,10.0,T"), LowerCaseSum("HEHDT,10.0,T")}, &none, false), 0);
    EXPECT_EQ(none.GetStatus(), 6);
    EXPECT_EQ(StatusOf(none, SHIPLOG_PARAM_HDT_HEADING), 68);
}

TEST_F(ShipLogTest, EnabledTypesDecideTheEnd) {
    // Only HDT enabled: the first valid HDT ends the phase long before the window.
    {
        ModelRig<ShipLog> rig("NMEA_SHIP_LOG", Category1("20000", "0"), Category2(true, false, false));
        ASSERT_EQ(rig.sensor->Init(), 0);
        EXPECT_TRUE(rig.sensor->GetParameters().FindParameter(SHIPLOG_PARAM_RMC_LATITUDE)->IsDisabled());
        CSensorDataValues values;
        ASSERT_EQ(Measure(rig, {Nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
                                Nmea("HEHDT,45.0,T")},
                          &values, true),
                  0);
        EXPECT_NEAR(ValueOf(values, SHIPLOG_PARAM_HDT_HEADING), 45.0, 1e-6);
        EXPECT_EQ(values.LookupParameter(SHIPLOG_PARAM_RMC_LATITUDE), nullptr);
        EXPECT_EQ(values.GetStatus(), 0);
    }
    // Nothing enabled: the first sentence that passes the frame check ends the phase with the
    // error record.
    {
        platform::simboard::Reset();
        ModelRig<ShipLog> rig("NMEA_SHIP_LOG", Category1("20000", "0"), Category2(false, false, false));
        ASSERT_EQ(rig.sensor->Init(), 0);
        CSensorDataValues values;
        ASSERT_EQ(Measure(rig, {Nmea("HEHDT,45.0,T")}, &values, true), 0);
        EXPECT_EQ(values.GetStatus(), 6);
    }
}

}  // namespace shiplog_test
