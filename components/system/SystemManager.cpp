/*
 * Forwards the COM calls of the system manager to the implementation object it holds and supplies
 * the registration data for the class. The methods that fill a VARIANT refuse a null one before
 * the implementation is reached. Each result passes through ReturnCode together with the caller's
 * plReturCode, so null-argument results and implementation results leave by the same path. The
 * object map at the end is what the library macro is given.
 */
#include "components/system/SystemManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/ResultCodes.h"

CSystemManager::CSystemManager() = default;

CSystemManager::~CSystemManager() = default;

HRESULT CSystemManager::Init(LONG* plReturCode) { return ReturnCode(plReturCode, m_Implement.Init()); }

HRESULT CSystemManager::GetStatus(VARIANT* pvSleepStatus, LONG* plReturCode) {
    if (pvSleepStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetStatus(pvSleepStatus));
}

HRESULT CSystemManager::GetPowerMonitorData(VARIANT* pvPowerMonitorData, LONG* plReturCode) {
    if (pvPowerMonitorData == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetPowerMonitorData(pvPowerMonitorData));
}

HRESULT CSystemManager::SetDisplayPower(VARIANT_BOOL vbDisplayOn, LONG* plReturCode) {
    // A VARIANT_BOOL true is -1 while TRUE is 1, so the value is normalised: -1 arrives as 1, and
    // 0 stays FALSE.
    return ReturnCode(plReturCode, m_Implement.SetDisplayPower(vbDisplayOn != 0 ? TRUE : FALSE));
}

HRESULT CSystemManager::GetSDStatus(VARIANT* pvStatus, LONG* plReturCode) {
    if (pvStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetSDStatus(pvStatus));
}

HRESULT CSystemManager::GetRAMStatus(VARIANT* pvStatus, LONG* plReturCode) {
    if (pvStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetRAMStatus(pvStatus));
}

// ---------------------------------------------------------------------------------------------
// The library

namespace {

const std::vector<platform::ObjectMapEntry>& SystemManagerObjectMap() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CSystemManager>({.clsid = CLSID_SystemManager,
                                               .classText = "SystemManager Class",
                                               .progId = kProgIdSystemManager,
                                               .versionedProgId = "hostwatch.SystemManager.1",
                                               .threadingModel = "Free",
                                               .typeLib = LIBID_HOSTWATCHLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(SystemManagerObjectMap)
