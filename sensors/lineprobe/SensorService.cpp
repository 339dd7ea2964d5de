// The serial sensor service's COM object (coclass SensorService, ProgID "lineprobe.SensorService")
// and the component library's entry points.
#include <vector>

#include "interfaces/ISensorService.h"
#include "platform/runtime/comserver.h"
#include "sensors/base/SensorServiceObject.h"
#include "sensors/lineprobe/SerialServiceImplement.h"

// The type library the coclass is registered with.
inline constexpr GUID LIBID_LINEPROBELib = platform::GuidLiteral("{BA920E22-CF32-4245-8537-797664A13A7B}");

using CSensorService = CSensorServiceObject<CSerialServiceImplement>;

namespace {

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CSensorService>({.clsid = CLSID_LineprobeSensorService,
                                               .classText = "SensorService Class",
                                               .progId = kProgIdLineprobeSensorService,
                                               .versionedProgId = "lineprobe.SensorService.1",
                                               .curVer = true,
                                               .threadingModel = "Free",
                                               .typeLib = LIBID_LINEPROBELib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
