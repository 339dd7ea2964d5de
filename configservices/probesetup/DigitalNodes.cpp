// The node builder of the "Digital" sensor group (see ChannelNodes.h).
#include "configservices/probesetup/ChannelNodes.h"

void GenerateDigitalConfig(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                        const CXmlDefaultChannelSettings* pChannelDefaults) {}
