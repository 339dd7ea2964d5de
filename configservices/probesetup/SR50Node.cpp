// The node of a Campbell SR50 distance sensor (format "CAMPBELL_SR50"): port, power and debug
// settings and the four output switches; the sensor streams while powered, so there are no
// wake-up, session, poll, receive or format settings.
#include "configservices/probesetup/SensorNodes.h"
#include "configservices/probesetup/SerialNodes.h"

namespace sr50node {

// "Quality Threshold" depends on "Enable Statistics" (ID 2).
const CConfigPropertyRow kOutputRows[] = {
    {"Enable Distance to Target", "VT_BOOL", 2, 2, "true"},
    {"Enable Quality", "VT_BOOL", 2, 2, "true"},
    {"Enable Statistics", "VT_BOOL", 2, 2, "true"},
    {"Quality Threshold", "VT_I4", 2, 2, "181", "", "152", "600", "", 2},
};

}  // namespace sr50node

void GenerateCampbellSR50Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor) {
    CXmlNodeConfig* node = CreateStreamingSensorNode(service, sensor);
    if (node == nullptr) return;
    service.AddCategoryWithRows(node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM), "Output Parameters",
                                sr50node::kOutputRows);
}
