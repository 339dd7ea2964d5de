// The pulse-format sensor service's COM object (coclass SensorService, ProgID
// "pulseprobe.SensorService") and the component library's entry points.
#include <vector>

#include "interfaces/ISensorService.h"
#include "platform/runtime/comserver.h"
#include "sensors/base/SensorServiceObject.h"
#include "sensors/pulseprobe/PulseServiceImplement.h"
#include "sensors/pulseprobe/PulseprobeIds.h"

// The type library the coclass is registered with.
inline constexpr GUID LIBID_PULSEPROBELib = platform::GuidLiteral("{5E0C2B7A-91D4-4C3E-A8F6-2D7B3E9A1C54}");

using CPulseSensorService = CSensorServiceObject<CSensorServiceImplement>;

namespace {

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CPulseSensorService>({.clsid = CLSID_PulseprobeSensorService,
                                                    .classText = "SensorService Class",
                                                    .progId = kProgIdPulseprobeSensorService,
                                                    .versionedProgId = "pulseprobe.SensorService.1",
                                                    .curVer = true,
                                                    .threadingModel = "Free",
                                                    .typeLib = LIBID_PULSEPROBELib}),
    };
    return map;
}

// Library start-up: the new-data window message is registered as the library is loaded.
[[maybe_unused]] const bool kNewDataloggerDataMessageRegistered = (RegisterNewDataloggerDataMessage(), true);

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
