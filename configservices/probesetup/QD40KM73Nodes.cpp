// The node builder of the QD40/KM73 pulse-format sensor group (see ChannelNodes.h): per channel
// its output switches and its calculation category, with the unit, range and coefficients of the
// channel-defaults entry of the sensor's product number and the channel's parameter name.
#include "configservices/probesetup/ChannelNodes.h"
#include "configservices/probesetup/SensorNodes.h"

void GenerateQD40KM73Config(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                            const CXmlDefaultChannelSettings* pChannelDefaults) {
    ForEachSensorNode(service, group, [&](const CXmlLayoutSensor& sensor, CXmlNodeConfig* node) {
        CXmlPropertyCategory* outputs =
            CConfigServiceBase::AddPropertyCategory(node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM), "Output Parameters");
        const CXmlDefaultChannelSensor* sensorDefaults =
            pChannelDefaults ? pChannelDefaults->FindSensor(sensor.m_ProductNumber.GetValue()) : nullptr;
        ForEachSensorChannel(group, sensor, [&](const CXmlLayoutChannel& channel) {
            const CString param = channel.m_ParamName.GetValue();
            AddOutputSwitch(service, outputs, "Enable " + param, TRUE, 2);
            AddOutputSwitch(service, outputs, "Enable " + param + " Raw data", FALSE, 2);
            AddChannelCalculations(service, node, param, FALSE,
                                   sensorDefaults ? sensorDefaults->FindChannel(param) : nullptr);
        });
    });
}
