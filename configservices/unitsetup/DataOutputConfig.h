// The node builders of the data outputs: one node per network service of the communication
// layout, and the data-output settings that every network-service node and every modem node gets
// by its data protocol (data source, data-output switches, then the protocol's own categories in
// config category 2 "System Configuration").
//
// The builders run inside the device service's Init, before any client can reach the nodes. They
// never fail: a layout entry whose type or data protocol is missing is passed over.
#pragma once

#include "configservices/unitsetup/DataOutputCalls.h"
#include "platform/types/wintypes.h"

class CConfigServiceBase;
class CXmlNodeConfig;

namespace dataoutput {

// GenerateNetworkServiceConfig (DataOutputCalls.h): one node per network service of the layout, in
// list order: ID "<type's ProductNumber>-<Instance>", Descr "<type's ProductName> #<Instance>",
// serial number the instance, node type 228; services of the road-weather type also get their
// station settings in config category 1; then the node's data-output settings
// (GenerateOutputProtocolConfig with modem type -1). A service whose type or data protocol is not
// in the layout gets no node. A service whose node ID an earlier node already holds (the same type
// and instance twice) is logged as a warning to the log given and passed over, so that it never
// shares the earlier node's file. Returns 1.
//
// GenerateOutputProtocolConfig (DataOutputCalls.h): adds the data-output settings of a data
// protocol to config category 2 of a node built on the node skeleton: "Data Source" (every
// protocol but 51), the common "Data Output" (every protocol but 30 and 51; its record-frequency
// and history settings by modem type, -1 for a network service), then the protocol's own
// categories. 1 when the protocol has a builder, else 0 (the node keeps the common categories).

// The per-protocol builders, each appending its categories to config category 2 of node with the
// IDs that follow the categories already there.
void GenerateRealTimeOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node);     // 0
void GeneratePseudoBinaryConfig(CConfigServiceBase& service, CXmlNodeConfig* node);       // 10
void GenerateAsciiOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node);        // 20
void GenerateNmeaOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node);         // 30
void GenerateAisMetHydroConfig(CConfigServiceBase& service, CXmlNodeConfig* node);        // 40
void GenerateAisMetHydroExtConfig(CConfigServiceBase& service, CXmlNodeConfig* node);     // 41
void GenerateNmeaGpsInputConfig(CConfigServiceBase& service, CXmlNodeConfig* node);       // 51
void GenerateSmsProtocolConfig(CConfigServiceBase& service, CXmlNodeConfig* node);        // 60
void GenerateSorvalineProtocolConfig(CConfigServiceBase& service, CXmlNodeConfig* node);  // 1000

}  // namespace dataoutput
