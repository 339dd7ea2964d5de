/*
 * Finds the Oxbel nodes on the bus, makes a sensor object for each supported one, and looks after
 * the bus power and the reply worker. Init runs the enumeration first and then refreshes the
 * sensors it added. Version requests use a channel opened for that one exchange. The sensors made
 * here share m_driver, and those with a posted measurement reach m_worker through AddPending.
 */
#include "sensors/busprobe/OxbelServiceImplement.h"

#include <algorithm>

#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "platform/device/device.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

namespace {

constexpr WORD kUnsupportedSensorVersion = 12345;

}  // namespace

COxbelServiceImplement::COxbelServiceImplement() : CSensorServiceBase("busprobe.dll"), m_worker(kWorkerRoundMs) {
    m_driver.SetChannel(1);
}

COxbelServiceImplement::~COxbelServiceImplement() {
    // The worker polls the sensors: it ends before the base frees them.
    m_worker.Stop();
}

void COxbelServiceImplement::AddPending(COxbelSensor* pSensor) { m_worker.Add(pSensor); }

// A node that cannot be opened or written to is logged as information and leaves the result TRUE.
// A silent node or a malformed version reply makes it FALSE, but the loop still goes on to the
// remaining nodes.
BOOL COxbelServiceImplement::GetSensorList() {
    static const char kMethod[] = "GetSensorList()";
    BOOL ok = TRUE;
    m_worker.Clear();
    m_driver.RefreshNodeList();
    std::vector<CCanDriver::NodeEntry> nodes;
    m_driver.CopyNodeList(nodes);
    // Sorting before the sensors are added fixes their indexes: nodes listed as 0x30, 0x12 become
    // index 1 and index 0.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
    for (const CCanDriver::NodeEntry& entry : nodes) {
        CString text;
        if (!m_driver.OpenNodeChannel(entry.node, 1)) {
            text.Format("No service on node(0x%X)", entry.node);
            m_ErrorLog.LogInfo("GetNodeList()", "Info", text);
            continue;
        }
        const BYTE request = cmdGetVersion;
        if (!m_driver.Write(entry.node, &request, 1, kVersionWriteTimeoutMs)) {
            text.Format("No service on node(0x%X)", entry.node);
            m_ErrorLog.LogInfo("GetNodeList()", "Info", text);
        } else if (!m_driver.WaitForData(entry.node, kVersionReplyTimeoutMs)) {
            text.Format("Sensor(0x%X) has no data service", entry.node);
            m_ErrorLog.LogError(kMethod, "Error", text);
            ok = FALSE;
        } else {
            int version = 0;
            if (ReadOxbelServiceVersion(m_driver, entry.node, &version)) {
                // An unsupported version is logged but does not fail the list. The number is
                // signed, so reply bytes FF FF read as -1 and are rejected by the lower bound.
                if (version == kUnsupportedSensorVersion || version < 2) {
                    text.Format("Sensor(0x%X) is not supported (service version %d)", entry.node, version);
                    m_ErrorLog.LogDeepError(kMethod, "Error", text);
                } else {
                    auto* sensor = new COxbelSensor(version, this, m_ErrorLog.GetHandle());
                    sensor->AttachNode(&m_driver, entry.node);
                    AddSensor(sensor);
                }
            } else {
                m_ErrorLog.LogDeepError(kMethod, "Error", "Service version format error");
                ok = FALSE;
            }
        }
        // Reached on each path that opened the channel, including a failed write and a missing
        // reply.
        m_driver.CloseNodeChannel(entry.node);
    }
    return ok;
}

LONG COxbelServiceImplement::Init() {
    if (m_bInitialised) return RESULT_REINIT_NOT_ALLOWED;
    LONG result = GetSensorList() ? RESULT_OK : RESULT_OXBEL_GET_SENSORLIST_FAILED;
    // Sensors are refreshed even after a failed enumeration. The last non-zero refresh code wins
    // over earlier ones and over the list's own failure code.
    for (int i = 0; i < GetSensorCount(); ++i) {
        const LONG code = GetOxbelSensor(i)->RefreshSensor();
        if (code != 0) {
            CString text;
            text.Format("RefreshSensor() returned %s", GetResultCodeText(code).GetString());
            m_ErrorLog.LogDeepError("Init()", "Error", text);
            result = code;
        }
    }
    m_bInitialised = TRUE;
    return result;
}

LONG COxbelServiceImplement::GetComponentStatus(VARIANT* pvStatus, BOOL bLockFree) {
    CComComponentStatus status("Oxbel Sensor Service", bLockFree ? m_worker.IsIdle() : 0, 0, CSystemTime::GetDefaultTime());
    if (!StoreVARClass(&status, pvStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG COxbelServiceImplement::ResetSensorPower(LONG lIndex) {
    if (COxbelSensor* sensor = GetOxbelSensor(lIndex)) sensor->AddReset();
    for (int i = 0; i < GetSensorCount(); ++i) GetOxbelSensor(i)->ClearErrors();
    // Power is switched on again even when switching off failed; either failure gives
    // RESULT_UNKNOWN_ERROR and skips the settling time.
    const BOOL off = m_driver.SetBusPower(FALSE);
    const BOOL on = m_driver.SetBusPower(TRUE);
    if (!off || !on) return RESULT_UNKNOWN_ERROR;
    Sleep(kPowerSettleMs);
    return RESULT_OK;
}
