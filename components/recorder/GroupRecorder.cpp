#include "components/recorder/GroupRecorder.h"

#include <vector>

#include "common/ComponentCall.h"
#include "platform/runtime/oleauto.h"

CGroupRecorder::CGroupRecorder() = default;

// The implementation (declared after the lock) goes first: its destructor joins the timer thread.
CGroupRecorder::~CGroupRecorder() = default;

HRESULT CGroupRecorder::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IGroupRecorder ? S_OK : S_FALSE;
}

HRESULT CGroupRecorder::Init(LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode, [&] { return m_Implement.Init(); });
}

HRESULT CGroupRecorder::StartGroup(LONG lGroupIndex, FLOAT fInterval, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.StartGroup(lGroupIndex, fInterval, TRUE); });
}

HRESULT CGroupRecorder::StopGroup(LONG lGroupIndex, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.StopGroup(lGroupIndex); });
}

HRESULT CGroupRecorder::StartAll(FLOAT fInterval0, FLOAT fInterval1, FLOAT fInterval2, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.StartAll(fInterval0, fInterval1, fInterval2); });
}

HRESULT CGroupRecorder::StopAll(LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode, [&] { return m_Implement.StopAll(); });
}

HRESULT CGroupRecorder::GetStatus(VARIANT* pvStatus, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode, [&]() -> LONG {
        if (pvStatus == nullptr) return RECORDER_NULL_ARGUMENT;
        return m_Implement.GetStatus(pvStatus);
    });
}

HRESULT CGroupRecorder::ReloadConfig(LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.ReloadConfig(); });
}

HRESULT CGroupRecorder::RecoverFromPowerUp(LONG lPowerUpReason, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.RecoverFromPowerUp(lPowerUpReason); });
}

HRESULT CGroupRecorder::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, RECORDER_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetComponentStatus(pvComponentStatus));
}

HRESULT CGroupRecorder::RecoverFromSleep(LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.RecoverFromSleep(); });
}

HRESULT CGroupRecorder::RegisterRecorderChangedListener(BSTR bstrEventName, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.RegisterRecorderChangedListener(BSTRToCString(bstrEventName)); });
}

HRESULT CGroupRecorder::PrepareForTimeAdjustment(LONGLONG i64AdjustMs, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.PrepareForTimeAdjustment(i64AdjustMs); });
}

HRESULT CGroupRecorder::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode,
                     [&] { return m_Implement.TimeAdjustmentCommmitted(i64AdjustMs); });
}

HRESULT CGroupRecorder::StartGroupEx(LONG, VARIANT* pvGroupStartArguments, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode, [&]() -> LONG {
        return pvGroupStartArguments == nullptr ? RECORDER_NULL_ARGUMENT : RECORDER_START_FAILED;
    });
}

HRESULT CGroupRecorder::StartAllEx(VARIANT* pvRecorderStartArguments, LONG* plReturCode) {
    return RunLocked(m_ComponentLock, GROUPRECORDER_LOCK_TIMEOUT_MS, plReturCode, [&]() -> LONG {
        if (pvRecorderStartArguments == nullptr) return RECORDER_NULL_ARGUMENT;
        return m_Implement.StartAllEx(pvRecorderStartArguments);
    });
}

// ---------------------------------------------------------------------------------------------
// The library

namespace {

const std::vector<platform::ObjectMapEntry>& RecorderObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CGroupRecorder>({.clsid = CLSID_GroupRecorder,
                                               .classText = "GroupRecorder Class",
                                               .progId = kProgIdGroupRecorder,
                                               .versionedProgId = "cyclerun.GroupRecorder.1",
                                               .threadingModel = "Free",
                                               .typeLib = LIBID_CYCLERUNLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(RecorderObjectMap)
