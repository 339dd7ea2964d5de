// The data-output builders that the device service's Init and its modem builder call: the
// network-service nodes, and the data-output settings of a modem or network-service node by its
// data protocol (modem type -1 for a network service).
#pragma once

#include "platform/types/wintypes.h"

class CConfigServiceBase;
class CErrorLog;
class CXmlLayoutCommunication;
class CXmlNodeConfig;

namespace dataoutput {

LONG GenerateNetworkServiceConfig(CConfigServiceBase& service, const CXmlLayoutCommunication& communication,
                                  CErrorLog& log);
LONG GenerateOutputProtocolConfig(CConfigServiceBase& service, LONG protocolID, LONG modemTypeID,
                                  CXmlNodeConfig* node);

}  // namespace dataoutput
