// The CAN-bus configuration service's COM object and the component library's entry points.
#include <vector>

#include "configservices/base/ConfigService.h"
#include "sensors/bussetup/OxbelConfigImplement.h"

// The type library the coclass is registered with.
inline constexpr GUID LIBID_BUSSETUPLib = platform::GuidLiteral("{82975B98-9F86-4386-9569-3A39A97E8D46}");

using CBussetupConfigService = CConfigServiceT<COxbelConfigImplement>;

namespace {

// The table is a function-local static, so it is built once, on the first call, and the returned
// reference stays valid for later callers. Its single entry ties the class ID to both ProgIDs. The
// "Free" threading model places the object in the multithreaded apartment, where calls may arrive
// on different threads.
const std::vector<platform::ObjectMapEntry>& BussetupObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CBussetupConfigService>({.clsid = CLSID_BussetupConfigService,
                                                       .classText = "ConfigService Class",
                                                       .progId = kProgIdBussetupConfigService,
                                                       .versionedProgId = "bussetup.ConfigService.1",
                                                       .curVer = true,
                                                       .threadingModel = "Free",
                                                       .typeLib = LIBID_BUSSETUPLib}),
    };
    return map;
}

}  // namespace

// The macro takes the function itself, not the vector it returns.
KELP_COMPONENT_LIBRARY(BussetupObjectMap)
