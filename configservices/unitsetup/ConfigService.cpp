// The device configuration service's COM object and the component library's entry points.
#include <vector>

#include "configservices/base/ConfigService.h"
#include "configservices/unitsetup/ConfigServiceImplement.h"

// The type library the coclass is registered with.
inline constexpr GUID LIBID_UNITSETUPLib = platform::GuidLiteral("{22C41ACF-BD8F-42FA-A22F-D6000073B848}");

using CConfigService = CConfigServiceT<CConfigServiceImplement>;

namespace {

// Returns a reference to one shared table, so callers must not modify it or use it after the
// module's static objects are destroyed. Another coclass would be added as a further entry in the
// list.
const std::vector<platform::ObjectMapEntry>& UnitsetupObjectMap() {
    // Built on the first call rather than during static initialization; later calls reuse it, and
    // C++ makes concurrent first calls wait until it is complete.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CConfigService>({.clsid = CLSID_UnitsetupConfigService,
                                               .classText = "ConfigService Class",
                                               .progId = kProgIdUnitsetupConfigService,
                                               .versionedProgId = "unitsetup.ConfigService.1",
                                               .curVer = true,
                                               .threadingModel = "Free",
                                               .typeLib = LIBID_UNITSETUPLib}),
    };
    return map;
}

}  // namespace

// Takes the function's name, not a finished vector. The function has internal linkage, so this
// line must stay in the same source file.
KELP_COMPONENT_LIBRARY(UnitsetupObjectMap)
