// The node of a Gill or Thies ultrasonic wind sensor (formats "GILL_WIND_M2" and
// "THIES_2D_COMPACT"): port, power and debug settings, the wind outputs and statistics, and the
// corrections for a moving platform (heading from a compass, the vessel's speed and course, pitch
// and roll from a tilt sensor, each taken from a parameter of another installed sensor).
#include "configservices/probesetup/SensorNodes.h"
#include "configservices/probesetup/SerialNodes.h"

namespace windsensornodes {

// The Thies form's extra outputs.
constexpr unsigned kThiesRows = 1u << 8;

const CConfigPropertyRow kOutputRows[] = {
    {"Enable Wind Speed", "VT_BOOL", 2, 2, "true"},
    {"Enable Wind Direction", "VT_BOOL", 2, 2, "true"},
    {"Enable Wind Statistics", "VT_BOOL", 2, 2, "true"},
    {"Enable Input Parameters", "VT_BOOL", 2, 2, "true"},
    {"Wind Speed Input Unit", "VT_I4", 2, 2, "1", "", "", "", "knot=0;m/s=1"},
    {"Wind Speed Output Unit", "VT_I4", 2, 2, "1", "", "", "", "knot=0;m/s=1"},
    {.descr = "Enable Temperature", .type = "VT_BOOL", .readLevel = 2, .writeLevel = 2, .defaultValue = "true",
     .condition = kThiesRows},
    {.descr = "Enable Status Bits", .type = "VT_BOOL", .readLevel = 2, .writeLevel = 2, .defaultValue = "true",
     .condition = kThiesRows},
};

// The enumeration texts are stored as the clients know them, blanks after ";" included.
const CConfigPropertyRow kStatisticsRows[] = {
    {"Average Method", "VT_I4", 2, 2, "0", "", "", "", "True vector=0; Sclar and unit vector=1"},
    {"Average Period", "VT_I4", 2, 2, "2", "", "", "", "Recorder Interval=0;1 min=1; 10 min=2"},
    {"Gust Filter", "VT_I4", 2, 2, "1", "", "", "", "None=0;3 sec average=1"},
    {"Buffer size", "VT_I4", 2, 2, "600", "", "600", "7200"},
};

// A chosen sensor "0" and a chosen parameter "-1" mean none: no correction.
const CConfigPropertyRow kCompassRows[] = {
    {.descr = "Compass Sensor", .type = "VT_BSTR", .readLevel = 2, .writeLevel = 2, .defaultValue = "0",
     .sensorLookup = TRUE, .lookupUnits = "Deg"},
    {.descr = "Heading Parameter", .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = "-1",
     .parameterLookupSensorRef = 0, .lookupUnits = "Deg"},
    {"Required Refresh Rate", "VT_I4", 2, 2, "10", "sec", "2", "100000"},
    {"Fixed Offset Adjustment", "VT_R4", 2, 2, "0", "Deg", "0", "100000"},
};

const CConfigPropertyRow kVesselSpeedRows[] = {
    {.descr = "Vessel Speed Sensor", .type = "VT_BSTR", .readLevel = 2, .writeLevel = 2, .defaultValue = "0",
     .sensorLookup = TRUE, .lookupUnits = "m/s;knot"},
    {.descr = "Vessel Speed Parameter", .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = "-1",
     .parameterLookupSensorRef = 0, .lookupUnits = "m/s;knot"},
    {.descr = "Vessel Course Parameter", .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = "-1",
     .parameterLookupSensorRef = 0, .lookupUnits = "Deg"},
    {"Vessel Speed Input Unit", "VT_I4", 2, 2, "0", "", "", "", "knot=0;m/s=1"},
    {"Required Refresh Rate", "VT_I4", 2, 2, "10", "sec", "2", "100000"},
};

const CConfigPropertyRow kTiltRows[] = {
    {.descr = "Tilt Sensor", .type = "VT_BSTR", .readLevel = 2, .writeLevel = 2, .defaultValue = "0",
     .sensorLookup = TRUE, .lookupUnits = "Deg"},
    {.descr = "Pitch Parameter", .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = "-1",
     .parameterLookupSensorRef = 0, .lookupUnits = "Deg"},
    {.descr = "Roll Parameter", .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = "-1",
     .parameterLookupSensorRef = 0, .lookupUnits = "Deg"},
    {"Required Refresh Rate", "VT_I4", 2, 2, "10", "sec", "2", "100000"},
    {"Maximum Tilt Allowed", "VT_R4", 2, 2, "45", "Deg", "1", "90"},
};

}  // namespace windsensornodes

void GenerateWindSensorConfig(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor, int selector) {
    using namespace windsensornodes;
    CXmlNodeConfig* node = CreateStreamingSensorNode(service, sensor);
    if (node == nullptr) return;

    CXmlConfigCategory* system = node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM);
    service.AddCategoryWithRows(system, "Output Parameters", kOutputRows, selector != WIND_SENSOR_GILL ? kThiesRows : 0u);
    service.AddCategoryWithRows(system, "Statistics Settings", kStatisticsRows);
    service.AddCategoryWithRows(system, "Compass Settings", kCompassRows);
    service.AddCategoryWithRows(system, "Vessel Speed Settings", kVesselSpeedRows);
    service.AddCategoryWithRows(system, "Tilt Settings", kTiltRows);
}
