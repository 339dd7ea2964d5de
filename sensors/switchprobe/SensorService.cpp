// The digital sensor service's COM object (coclass SensorService, ProgID "switchprobe.SensorService")
// and the component library's entry points.
#include <vector>

#include "interfaces/ISensorService.h"
#include "platform/runtime/comserver.h"
#include "sensors/base/SensorServiceObject.h"
#include "sensors/switchprobe/DigitalServiceImplement.h"

// COM clients and the registry identify the class by this value, so a change would cut off
// existing registrations.
inline constexpr CLSID CLSID_SwitchprobeSensorService = platform::GuidLiteral("{394B56F5-FDF6-427D-BDE0-44CD99B05E02}");
inline constexpr GUID LIBID_SWITCHPROBELib = platform::GuidLiteral("{A99D6AD1-DA2B-41BC-8070-43CBF2A6D58D}");

using CSwitchprobeSensorService = CSensorServiceObject<CDigitalServiceImplement>;

namespace {

// The map is built on the first call and kept in a function-local static, so the returned
// reference stays valid and construction does not depend on the order of static initialisation.
// The "Free" threading model places the object in the multithreaded apartment, where calls can
// arrive on several threads.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CSwitchprobeSensorService>({.clsid = CLSID_SwitchprobeSensorService,
                                                        .classText = "SensorService Class",
                                                        .progId = "switchprobe.SensorService",
                                                        .versionedProgId = "switchprobe.SensorService.1",
                                                        .curVer = true,
                                                        .threadingModel = "Free",
                                                        .typeLib = LIBID_SWITCHPROBELib}),
    };
    return map;
}

}  // namespace

// Passes the function itself, not its result.
KELP_COMPONENT_LIBRARY(ObjectMap)
