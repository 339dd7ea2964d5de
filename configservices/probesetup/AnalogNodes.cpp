// The node builder of the "Analog" sensor group (see ChannelNodes.h): the sensor's power settings,
// and per channel its calculation category (two polynomials), output switches and statistics.
#include "configservices/probesetup/ChannelNodes.h"
#include "configservices/probesetup/SensorNodes.h"

namespace {

// "Power Channel" joins the same category with the fixed ID 3, after these three rows. A row added
// here needs that number changed as well.
const CConfigPropertyRow kAnalogPowerSettings[] = {
    {"Enable Power Control", "VT_BOOL", 3, 3, "true"},
    {"Continuous Power", "VT_BOOL", 3, 3, "false", "", "", "", "", 0},
    {"Warm up Time", "VT_I4", 3, 3, "1000", "ms", "", "", "", 0},
};

// The one table serves every channel; each gets its own category built from it. The default of 12
// samples lies within the limits 2 and 63.
const CConfigPropertyRow kAnalogStatistics[] = {
    {"Enable Average", "VT_BOOL", 2, 2, "true"},
    {"Enable MinMax", "VT_BOOL", 2, 2, "true"},
    {"Enable Time Series", "VT_BOOL", 2, 2, "true"},
    {"No Of Samples", "VT_I4", 2, 2, "12", "", "2", "63"},
};

}  // namespace

// For each sensor node the two fixed categories are made first, then one pass over the sensor's
// channels fills them and gathers the power choices. "Power Channel" comes last because its
// choices, default and write access depend on the whole pass.
void GenerateAnalogConfig(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                          const CXmlDefaultChannelSettings* pChannelDefaults) {
    ForEachSensorNode(service, group, [&](const CXmlLayoutSensor& sensor, CXmlNodeConfig* node) {
        CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
        CXmlConfigCategory* system = node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM);
        CXmlPropertyCategory* power = service.AddCategoryWithRows(user, "Power Settings", kAnalogPowerSettings);
        // Created once per node, outside the channel loop, because all channels of the sensor add
        // their switches to this one category.
        CXmlPropertyCategory* outputs = CConfigServiceBase::AddPropertyCategory(system, "Output Parameters");

        CString powerChannels;
        int matches = 0;
        LONG firstChannel = 0;
        ForEachSensorChannel(group, sensor, [&](const CXmlLayoutChannel& channel) {
            const LONG number = channel.GetChannelNumber();
            CString entry;
            // Channels 1 and 2 give "ANALOG PWR 1=1;ANALOG PWR 2=2", the list of choices for
            // "Power Channel".
            entry.Format("ANALOG PWR %d=%d", static_cast<int>(number), static_cast<int>(number));
            // The first channel met becomes the default and starts the list without a semicolon.
            // The counter decides this, not firstChannel, whose start value 0 could also be a
            // channel number.
            if (matches == 0) {
                firstChannel = number;
                powerChannels = entry;
            } else {
                powerChannels += ";" + entry;
            }
            ++matches;
            // The parameter name sets the channels apart: "Temp" gives "Enable Temp", "Enable Temp
            // Raw data" and "Temp Statistics".
            const CString param = channel.m_ParamName.GetValue();
            AddChannelCalculations(service, node, param, TRUE, nullptr);
            AddOutputSwitch(service, outputs, "Enable " + param, TRUE, 2);
            AddOutputSwitch(service, outputs, "Enable " + param + " Raw data", FALSE, 2);
            service.AddCategoryWithRows(system, param + " Statistics", kAnalogStatistics);
        });
        // The power output can be chosen only among two or more channels.
        CString defaultChannel;
        defaultChannel.Format("%d", static_cast<int>(firstChannel));
        // With fewer than two channels the write level is -1, which makes the property read-only.
        // A sensor without channels still gets it, with an empty list and the default "0".
        service.AddProperty(power,
                            new CXmlProperty(3, "Power Channel", "VT_I4", 2, matches >= 2 ? 2 : -1, powerChannels,
                                             CString(), CString(), CString(), CString(), FALSE, CString(), 0),
                            defaultChannel);
    });
}
