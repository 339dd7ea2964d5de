// The node builders of the installed-sensors service for the sensor groups of the hardware
// layout: pulse-format ("QD40KM73"), "Analog" and "Digital". Each makes one node per layout sensor
// (in layout order) with the settings of the sensor's channels; a channel belongs to the sensor
// whose ID its SensorID equals exactly. The channel defaults are used by the pulse-format builder
// only (NULL: none).
#pragma once

#include "configservices/base/ConfigServiceBase.h"
#include "configservices/probesetup/ChannelDefaults.h"
#include "xmlmodel/XmlLayoutSensors.h"

void GenerateQD40KM73Config(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                            const CXmlDefaultChannelSettings* pChannelDefaults);
void GenerateAnalogConfig(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                          const CXmlDefaultChannelSettings* pChannelDefaults);
void GenerateDigitalConfig(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                           const CXmlDefaultChannelSettings* pChannelDefaults);
