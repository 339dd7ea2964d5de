// What every sensor node builder of the installed-sensors service shares: the node of one layout
// sensor and the calculation settings of one channel.
#pragma once

#include "configservices/base/ConfigServiceBase.h"
#include "configservices/probesetup/ChannelDefaults.h"
#include "xmlmodel/XmlLayoutSensors.h"

// Makes the node of a layout sensor on the common skeleton and appends it to the service's nodes:
// node ID = the sensor's ID, description "<ProductName> #<SerialNumber>", product name, number and
// serial number from the sensor, IsSensor, node type = NodeTypeID (-1, no node type, when the
// layout has none). A sensor whose ID an earlier node already holds gets no node (NULL, logged):
// a node's stored values live in a file named after its ID, so two such nodes would read and
// overwrite one file. Builders skip a sensor without node.
CXmlNodeConfig* CreateSensorNode(CConfigServiceBase& service, const CXmlLayoutSensor& sensor);

// Makes the node of every sensor of the group in layout order (CreateSensorNode) and calls
// build(const CXmlLayoutSensor&, CXmlNodeConfig*) for each one that got a node.
template <class Build>
void ForEachSensorNode(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group, Build&& build) {
    for (int s = 0; s < group.m_Sensors.GetCount(); ++s) {
        const CXmlLayoutSensor* sensor = group.m_Sensors.GetAt(s);
        if (sensor == nullptr) continue;
        CXmlNodeConfig* node = CreateSensorNode(service, *sensor);
        if (node == nullptr) continue;
        build(*sensor, node);
    }
}

// Calls f(const CXmlLayoutChannel&) for every channel of the group, in layout order, whose
// SensorID equals the sensor's ID exactly.
template <class F>
void ForEachSensorChannel(const CXmlLayoutSensorGroupDef& group, const CXmlLayoutSensor& sensor, F&& f) {
    for (int c = 0; c < group.m_Channels.GetCount(); ++c) {
        const CXmlLayoutChannel* channel = group.m_Channels.GetAt(c);
        if (channel == nullptr || channel->m_SensorID.GetValue() != sensor.GetID()) continue;
        f(*channel);
    }
}

// Adds "<ParamName> Calculations" to config category 1 of the node (next free ID) and returns it:
// - analog (bAnalog): "Unit", "Range Min", "Range Max" (empty), "Use Inverse Polynomial",
//   "Coefficients Set1", "Set2 Enabled", "Coefficients Set2", "Set2 Threshold";
// - otherwise "Unit", "Range Min", "Range Max" and "Coefficients", from the channel entry when one
//   is given, else empty and "0;1;0;0". The entry is not used for the analog form.
CXmlPropertyCategory* AddChannelCalculations(CConfigServiceBase& service, CXmlNodeConfig* pNode,
                                             const CString& paramName, BOOL bAnalog,
                                             const CXmlDefaultChannel* pChannelDefaults);

// Appends an output switch (VT_BOOL, read and write level `level`, the next free ID of the
// category) with the default "true" or "false".
CXmlProperty* AddOutputSwitch(CConfigServiceBase& service, CXmlPropertyCategory* pCategory, const CString& descr,
                              BOOL bDefault, LONG level);
