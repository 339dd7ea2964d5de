// The CAN-bus sensor service's COM object (coclass SensorService, ProgID "busprobe.SensorService")
// and the component library's entry points.
#include <vector>

#include "interfaces/ISensorService.h"
#include "platform/runtime/comserver.h"
#include "sensors/base/SensorServiceObject.h"
#include "sensors/busprobe/OxbelServiceImplement.h"

// The coclass and the type library it is registered with.
inline constexpr CLSID CLSID_BusprobeSensorService = platform::GuidLiteral("{8F86424E-8264-40AE-847A-80270B038E59}");
// Registration ties the coclass to its type library through this identifier, so it has to match
// the library that clients look up.
inline constexpr GUID LIBID_BUSPROBELib = platform::GuidLiteral("{D483B7B5-C23F-4AA2-AB29-816942EFEC88}");

using CBusprobeSensorService = CSensorServiceObject<COxbelServiceImplement>;

namespace {

// The map is a function-local static: it is built on the first call, and the returned reference
// stays valid afterwards. A further coclass would need its own entry here, with its own CLSID and
// ProgIDs.
const std::vector<platform::ObjectMapEntry>& BusprobeObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CBusprobeSensorService>({.clsid = CLSID_BusprobeSensorService,
                                                       .classText = "SensorService Class",
                                                       .progId = "busprobe.SensorService",
                                                       .versionedProgId = "busprobe.SensorService.1",
                                                       .curVer = true,
                                                       .threadingModel = "Free",
                                                       .typeLib = LIBID_BUSPROBELib}),
    };
    return map;
}

}  // namespace

// The macro gets the function by name, which lets the map itself stay private to this source in
// the unnamed namespace.
KELP_COMPONENT_LIBRARY(BusprobeObjectMap)
