// Weak stand-ins of the data-output builders: where the library is built without them, network
// services get no node and modem nodes no data-output settings. The builders themselves replace
// these definitions at link time.
#include "configservices/unitsetup/DataOutputCalls.h"

namespace dataoutput {

__attribute__((weak)) LONG GenerateNetworkServiceConfig(CConfigServiceBase&, const CXmlLayoutCommunication&,
                                                        CErrorLog&) {
    return 1;
}

__attribute__((weak)) LONG GenerateOutputProtocolConfig(CConfigServiceBase&, LONG, LONG, CXmlNodeConfig*) {
    return 0;
}

}  // namespace dataoutput
