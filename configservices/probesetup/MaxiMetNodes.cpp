// The nodes of the Gill MaxiMet weather stations: the MaxiMet 500 with GPS ("GILL_MAXIMET_500_GPS"),
// the MaxiMet 200 with GPS ("GILL_MAXIMET_200_GPS", wind only: no temperature, humidity or
// pressure values) and the MaxiMet 551 without GPS but with rain and sun ("GILL_MAXIMET_551").
// One output switch per value the station delivers; "true" has the serial sensor service report it.
#include "configservices/probesetup/SensorNodes.h"
#include "configservices/probesetup/SerialNodes.h"

namespace maximetnodes {

// The averaging time is held in milliseconds, whatever its unit text says.
const CConfigPropertyRow kPowerRows[] = {
    {"Sensor Averaging Time", "VT_I4", 3, 3, "600000", "min", "", "", "1 min=60000;10 min=600000"},
    {"Auto Reset on Error", "VT_BOOL", 3, 3, "true"},
};

// The MaxiMet 551 has no averaging time.
const CConfigPropertyRow kPowerRows551[] = {
    {"Auto Reset on Error", "VT_BOOL", 3, 3, "true"},
};

// The relative wind values are always reported: their switches are read-only.
const CConfigPropertyRow kRelativeWindRows[] = {
    {"Relative Wind Speed", "VT_BOOL", 1, -1, "true"},
    {"Relative Wind Direction", "VT_BOOL", 1, -1, "true"},
};

// The MaxiMet 500's values after the relative wind, in order. `air`: a value of the temperature,
// humidity and pressure sensors (or derived from them), which the MaxiMet 200 lacks.
struct OutputRow {
    const char* descr;
    bool air;
};
const OutputRow kOutputs[] = {
    {"Heading Compass", false},
    {"Air Temperature", true},
    {"Relative Humidity", true},
    {"Barometric Pressure", true},
    {"Average Speed", false},
    {"Average Direction", false},
    {"Average Corrected Direction", false},
    {"Corrected Direction", false},
    {"Gust Direction", false},
    {"Gust Speed", false},
    {"Sensor status", false},
    {"Wind status", false},
    {"Dewpoint", true},
    {"Absolute Humidity", true},
    {"Pressure at Sea Level", true},
    {"Pressure at Station", true},
    {"Wind Chill", true},
    {"Heat Index", true},
    {"Air Density", true},
    {"Wet Bulb Temperature", true},
    {"XTilt", false},
    {"YTilt", false},
    {"ZOrient", false},
    {"Volts (Supply)", false},
};

// The MaxiMet 551's rain and sun values, after "Volts (Supply)".
const CConfigPropertyRow kRainSolarRows[] = {
    {"Rainfall Total 24h", "VT_BOOL", 2, 2, "true"},
    {"Rainfall Total 1h", "VT_BOOL", 2, 2, "true"},
    {"Rain Increment Status", "VT_BOOL", 2, 2, "true"},
    {"Solar Radiation", "VT_BOOL", 2, 2, "true"},
    {"Solar Duration", "VT_BOOL", 2, 2, "true"},
};

// "GPS Option" switches the GPS-based values.
const CConfigPropertyRow kGpsRows[] = {
    {"GPS Option", "VT_BOOL", 2, 2, "true"},
    {"Corrected Speed", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
    {"Average Corrected Speed", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
    {"Corrected Gust Speed", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
    {"Corrected Gust Direction", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
    {"GPS Location", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
    {"GPS Heading", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
    {"GPS Speed", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
    {"GPS Status", "VT_BOOL", 2, 2, "true", "", "", "", "", 0},
};

const CConfigPropertyRow kUnitRows[] = {
    {"Speed Unit", "VT_I4", 2, 2, "1", "", "", "", "knot=0;m/s=1"},
};

enum class Model { MaxiMet200, MaxiMet500, MaxiMet551 };

void GenerateMaxiMetConfig(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor, Model model) {
    CXmlNodeConfig* node = CreateSensorNode(service, sensor);
    if (node == nullptr) return;
    CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
    AddSerialPortSettings(service, user, sensor);
    if (model == Model::MaxiMet551)
        service.AddCategoryWithRows(user, "Power Settings", kPowerRows551);
    else
        service.AddCategoryWithRows(user, "Power Settings", kPowerRows);
    service.AddCategoryWithRows(user, "Debug Settings", kSerialDebugRows);

    CXmlConfigCategory* system = node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM);
    CXmlPropertyCategory* outputs = service.AddCategoryWithRows(system, "Output Parameters", kRelativeWindRows);
    for (const OutputRow& output : kOutputs) {
        if (output.air && model == Model::MaxiMet200) continue;
        const CConfigPropertyRow row = {output.descr, "VT_BOOL", 2, 2, "true"};
        service.AddPropertyRows(outputs, &row, 1);
    }
    if (model == Model::MaxiMet551)
        service.AddPropertyRows(outputs, kRainSolarRows);
    else
        service.AddCategoryWithRows(system, "Output GPS Parameters", kGpsRows);
    service.AddCategoryWithRows(system, "Output Unit Settings", kUnitRows);
}

}  // namespace maximetnodes

void GenerateMaxiMet200Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor) {
    maximetnodes::GenerateMaxiMetConfig(service, sensor, maximetnodes::Model::MaxiMet200);
}

void GenerateMaxiMet500Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor) {
    maximetnodes::GenerateMaxiMetConfig(service, sensor, maximetnodes::Model::MaxiMet500);
}

void GenerateMaxiMet551Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor) {
    maximetnodes::GenerateMaxiMetConfig(service, sensor, maximetnodes::Model::MaxiMet551);
}
