// The installed-sensors configuration service's COM object and the component library's entry
// points.
#include <vector>

#include "configservices/base/ConfigService.h"
#include "configservices/probesetup/SensorsConfigImplement.h"

// The type library the coclass is registered with.
inline constexpr GUID LIBID_PROBESETUPLib = platform::GuidLiteral("{6F3B0E52-8C1D-4A7E-9B25-3D4C7A91E0B6}");

using CSensorsConfigService = CConfigServiceT<CSensorsConfigImplement>;

namespace {

// The map is a function-local static: it is built on the first call and kept afterwards, so the
// returned reference outlasts the call and building it does not hang on the order in which static
// objects of other sources are set up.
const std::vector<platform::ObjectMapEntry>& ProbesetupObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CSensorsConfigService>({.clsid = CLSID_ProbesetupConfigService,
                                                      .classText = "ConfigService Class",
                                                      .progId = kProgIdProbesetupConfigService,
                                                      .versionedProgId = "probesetup.ConfigService.1",
                                                      .curVer = true,
                                                      .threadingModel = "Free",
                                                      .typeLib = LIBID_PROBESETUPLib}),
    };
    return map;
}

}  // namespace

// The function itself is named here, not a finished map. A further coclass needs its own
// ObjectEntry in that map to be reached through these entry points.
KELP_COMPONENT_LIBRARY(ProbesetupObjectMap)
