// The node builder of the "QD40KM73" sensor group (see ChannelNodes.h).
#include "configservices/probesetup/ChannelNodes.h"

void GenerateQD40KM73Config(CConfigServiceBase& service, const CXmlLayoutSensorGroupDef& group,
                        const CXmlDefaultChannelSettings* pChannelDefaults) {}
