// The node builder of the "Analog" sensor group (see ChannelNodes.h).
#include "configservices/probesetup/ChannelNodes.h"

void GenerateAnalogConfig(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                        const CXmlDefaultChannelSettings* pChannelDefaults) {}
