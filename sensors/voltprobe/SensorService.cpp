// The analog sensor service's COM object (coclass SensorService, ProgID "voltprobe.SensorService")
// and the component library's entry points.
#include <vector>

#include "interfaces/ISensorService.h"
#include "platform/runtime/comserver.h"
#include "sensors/base/SensorServiceObject.h"
#include "sensors/voltprobe/AnalogServiceImplement.h"

// COM clients and the registry identify the class by this value, so it must stay the same for
// existing clients to find it.
inline constexpr CLSID CLSID_VoltprobeSensorService = platform::GuidLiteral("{F8C4DDA4-2D0F-4A8A-B7B9-8F2CACA64678}");
inline constexpr GUID LIBID_VOLTPROBELib = platform::GuidLiteral("{B8DBF5D3-A2FD-4CAE-B633-53487B53EC28}");

using CVoltprobeSensorService = CSensorServiceObject<CAnalogServiceImplement>;

namespace {

// The table is built on the first call and the same object is returned afterwards, so the
// reference stays valid for later callers. The "Free" threading model places the object in the
// multithreaded apartment, where calls can arrive on several threads at once.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CVoltprobeSensorService>({.clsid = CLSID_VoltprobeSensorService,
                                                        .classText = "SensorService Class",
                                                        .progId = "voltprobe.SensorService",
                                                        .versionedProgId = "voltprobe.SensorService.1",
                                                        .curVer = true,
                                                        .threadingModel = "Free",
                                                        .typeLib = LIBID_VOLTPROBELib}),
    };
    return map;
}

}  // namespace

// Takes the function itself, not a finished table. A further class would need its own entry in
// ObjectMap.
KELP_COMPONENT_LIBRARY(ObjectMap)
