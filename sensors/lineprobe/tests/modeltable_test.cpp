// The serial sensor service's format table: a predefined format's FormatID creates its model, with
// the model's parameters and settings reader; an unknown FormatID makes no sensor.
#include <gtest/gtest.h>

#include "platform/board/simboard.h"
#include "sensors/lineprobe/GillWindSonicSensor.h"
#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "sensors/lineprobe/SerialServiceImplement.h"
#include "sensors/lineprobe/Thies2DCompactSensor.h"
#include "sensors/lineprobe/tests/ModelTestSupport.h"

namespace modeltable_test {

TEST(SerialModelTable, FormatIdsCreateTheirModels) {
    platform::simboard::Reset();
    CSerialServiceImplement service;
    const char* const formats[] = {"GILL_WIND_M2", "THIES_2D_COMPACT", "NMEA_SHIP_LOG", "NO_SUCH_FORMAT"};
    const char* const ids[] = {"W1", "T1", "N1", "X1"};
    for (int i = 0; i < 4; ++i) modeltest::MakeModelLayout(service.GetSerialLayout(), ids[i], formats[i]);
    CConfigManagerClient config("test.dll");  // not created: the sensors' configuration cannot be had
    service.BuildSensors(&config);
    ASSERT_EQ(service.GetSensorCount(), 3);
    auto* wind = dynamic_cast<CGillWindSonicSensor*>(service.GetSensorAt(0));
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(dynamic_cast<CThies2DCompactSensor*>(wind), nullptr);
    EXPECT_NE(dynamic_cast<CGillWindSonicConfig*>(wind->GetSensorConfig()), nullptr);
    EXPECT_EQ(wind->GetParameters().GetParameterCount(), 13);
    auto* thies = dynamic_cast<CThies2DCompactSensor*>(service.GetSensorAt(1));
    ASSERT_NE(thies, nullptr);
    EXPECT_EQ(thies->GetParameters().GetParameterCount(), 15);
    EXPECT_EQ(thies->GetTerminator(), "\r");
    auto* ship = dynamic_cast<CNmeaShipLogSensor*>(service.GetSensorAt(2));
    ASSERT_NE(ship, nullptr);
    EXPECT_NE(dynamic_cast<CNmeaShipLogConfig*>(ship->GetSensorConfig()), nullptr);
    EXPECT_EQ(ship->GetParameters().GetParameterCount(), 9);
    const CXmlParameter* heave = ship->GetParameters().FindParameter(SHIPLOG_PARAM_PSXN_HEAVE);
    ASSERT_NE(heave, nullptr);
    EXPECT_EQ(heave->GetDescr(), "PSXN Heave");
    EXPECT_EQ(heave->GetUnit(), "m");
    EXPECT_EQ(heave->GetRangeMin(), "0");
    EXPECT_EQ(heave->GetRangeMax(), "10");
    const CXmlParameter* temperature = thies->GetParameters().FindParameter(THIES_PARAM_TEMPERATURE);
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(temperature->GetDescr(), "Temperature Average");
    EXPECT_EQ(temperature->GetRangeMin(), "0");
    EXPECT_EQ(temperature->GetRangeMax(), "100");
    // A wind model's processing time is its lead time, at least 2000 ms (6000 samples + 500).
    EXPECT_EQ(wind->GetProcessingTime(), 6500);
}

}  // namespace modeltable_test
