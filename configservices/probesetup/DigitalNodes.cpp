// The node builder of the "Digital" sensor group (see ChannelNodes.h). What a channel adds depends
// on its channel type: a logic input its level and edge switches; a frequency input a pulse filter,
// its calculations, two switches and statistics; a pulse rain-fall input a pulse filter, its
// millimetres-per-pulse calculation, two switches, the debug settings and the rain-accumulation
// windows. A node gets one "Debug Settings" category, at its first rain-fall channel: the sensor
// service finds the category by its name, so a second one of that name could never be reached.
#include "configservices/probesetup/ChannelNodes.h"
#include "configservices/probesetup/SensorNodes.h"

namespace {

// ChannelTypeID of a digital channel.
enum : LONG {
    DIGITAL_CHANNEL_LOGIC = 0,
    DIGITAL_CHANNEL_FREQUENCY = 1,
    DIGITAL_CHANNEL_RAIN = 2,
};

const CConfigPropertyRow kDigitalFilter[] = {
    {"Minimum Pulse Spacing", "VT_R4", 3, 3, "1000", "ms"},
};

const CConfigPropertyRow kRainCalculations[] = {
    {"Unit", "VT_BSTR", 3, 3, "mm"},
    {"Range Min", "VT_BSTR", 3, 3, "0"},
    {"Range Max", "VT_BSTR", 3, 3, "100"},
    {"Unit/Pulse", "VT_R8", 3, 3, "0.2"},
};

const CConfigPropertyRow kRainDebugSettings[] = {
    {"Enable Debug Log", "VT_BOOL", 2, 2, "false"},
    {"Log Files Max Size", "VT_I4", 2, 2, "100000", "Bytes", "-1", "1000000"},
};

const CConfigPropertyRow kFrequencyStatistics[] = {
    {"Enable Average", "VT_BOOL", 2, 2, "false"},
    {"Enable MinMax", "VT_BOOL", 2, 2, "false"},
    {"Enable Diagnostic", "VT_BOOL", 2, 2, "false"},
    {"No Of Samples", "VT_I4", 2, 2, "10", "", "2", "63"},
};

// "0:00=0;1:00=1;...;23:00=23".
CString DayStartHourEnum() {
    CString text;
    for (int hour = 0; hour < 24; ++hour) {
        CString entry;
        entry.Format("%s%d:00=%d", hour ? ";" : "", hour, hour);
        text += entry;
    }
    return text;
}

}  // namespace

void GenerateDigitalConfig(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                           const CXmlDefaultChannelSettings* pChannelDefaults) {
    const CString dayStartHours = DayStartHourEnum();
    const CConfigPropertyRow rainStatistics[] = {
        {"Day Start Hour", "VT_I4", 2, 2, "6", "", "", "", dayStartHours.GetString()},
        {"Enable Last 24 Hour", "VT_BOOL", 2, 2, "false"},
        {"Enable Last Hour", "VT_BOOL", 2, 2, "false"},
        {"Enable Last 10 Minutes", "VT_BOOL", 2, 2, "false"},
    };
    ForEachSensorNode(service, group, [&](const CXmlLayoutSensor& sensor, CXmlNodeConfig* node) {
        CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
        CXmlConfigCategory* system = node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM);
        CXmlPropertyCategory* outputs = CConfigServiceBase::AddPropertyCategory(system, "Output Parameters");
        BOOL hasDebugSettings = FALSE;
        ForEachSensorChannel(group, sensor, [&](const CXmlLayoutChannel& channel) {
            const CString param = channel.m_ParamName.GetValue();
            switch (channel.m_ChannelTypeID.GetInt()) {
            case DIGITAL_CHANNEL_LOGIC:
                AddOutputSwitch(service, outputs, "Enable " + param + " Level", TRUE, 2);
                AddOutputSwitch(service, outputs, "Enable " + param + " Low Edge", FALSE, 2);
                AddOutputSwitch(service, outputs, "Enable " + param + " High Edge", FALSE, 2);
                break;
            case DIGITAL_CHANNEL_FREQUENCY:
                service.AddCategoryWithRows(user, param + " Filter", kDigitalFilter);
                AddChannelCalculations(service, node, param, FALSE, nullptr);
                AddOutputSwitch(service, outputs, "Enable " + param, TRUE, 3);
                AddOutputSwitch(service, outputs, "Enable " + param + " Raw data", FALSE, 3);
                service.AddCategoryWithRows(system, param + " Statistics", kFrequencyStatistics);
                break;
            case DIGITAL_CHANNEL_RAIN:
                service.AddCategoryWithRows(user, param + " Filter", kDigitalFilter);
                service.AddCategoryWithRows(user, param + " Calculations", kRainCalculations);
                AddOutputSwitch(service, outputs, "Enable " + param, TRUE, 2);
                AddOutputSwitch(service, outputs, "Enable " + param + " Raw data", FALSE, 2);
                if (!hasDebugSettings) {
                    service.AddCategoryWithRows(user, "Debug Settings", kRainDebugSettings);
                    hasDebugSettings = TRUE;
                }
                service.AddCategoryWithRows(system, param + " Statistics", rainStatistics);
                break;
            default:
                service.GetErrorLog().LogDeepError("GenerateDigitalConfig(CXmlLayoutDigital*, CXmlDefaultChannelSettings*)",
                                                   "Error", "Undefined channel type");
                break;
            }
        });
    });
}
