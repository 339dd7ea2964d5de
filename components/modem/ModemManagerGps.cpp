// The modem manager's GPS coordination: the GPS session of the system-parameter group, the fixes
// handed to the sensor manager, and the external real-time clock and the system clock kept on GPS
// time. Everything here runs on the manager's event thread.
#include "components/modem/ModemManagerImplement.h"

#include <cstdlib>

namespace {

// Fixes dated before this year come from a receiver that has no real time yet.
constexpr WORD kFirstTrustedGpsYear = 2012;

}  // namespace

BOOL CModemManagerImplement::StartGPSSession() {
    if (m_pGpsSource == nullptr || !m_pGpsSource->IsGPSEnabled()) return FALSE;
    if (!m_pGpsSource->StartGPSSession(m_PlatformConfig.m_bGPSTimeSyncEnabled)) {
        m_ErrorLog.LogError("StartGPSSession()", "Error", "StartGPSSession failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemManagerImplement::EndGPSSession() {
    if (m_pGpsSource != nullptr) m_pGpsSource->EndGPSSession();
    return TRUE;
}

BOOL CModemManagerImplement::ScheheduleGPSUpdate(const CSystemTime& time) {
    if (m_pGpsSource == nullptr) return FALSE;
    if (!m_pGpsSource->ScheduleGPSUpdate(time)) {
        m_ErrorLog.LogError("ScheheduleGPSUpdate(CSystemTime)", "Error", "Failed to schedule GPS Update");
        return FALSE;
    }
    return TRUE;
}

void CModemManagerImplement::OnGPSDataUpdated() {
    if (m_pGpsSource == nullptr || !m_pGpsSource->IsGPSEnabled()) return;
    CGPSData copy;
    m_pGpsSource->GetGPSData(&copy);
    if (copy.GetStatus() == CGPSData::STATUS_VALID) m_LastGPSData = copy;
    const LONGLONG age = CSystemTime::GetCurrentTime().DiffMs(copy.GetReadingTime());
    if (age > static_cast<LONGLONG>(m_PlatformConfig.m_lGPSDataValidPeriod) * 1000) {
        m_ErrorLog.LogWarning("OnGPSDataUpdated()", "Warning", "GPS data too old");
        m_LastGPSData.Reset();
    }
    if (m_SensorManager.DeliverGPSData(&m_LastGPSData) != 0)
        m_ErrorLog.LogError("OnGPSDataUpdated(int)", "COM call", "Failed to Deliver GPS Data");
    if (m_PlatformConfig.m_bGPSTimeSyncEnabled) CheckForTimeDrift(copy);
}

void CModemManagerImplement::CheckForTimeDrift(CGPSData& gpsData) {
    static const char* kMethod = "CheckForTimeDrift()";
    CSystemTime systemTime, extRtcTime, gpsTime;
    if (!gpsData.GetTimeSync(&systemTime, &extRtcTime, &gpsTime)) return;
    // Only a current fix with a plausible date may move the clocks: a receiver that has no fix or
    // no almanac yet reports times that would set the logger back by years.
    if (gpsData.GetStatus() != CGPSData::STATUS_VALID || !gpsTime.IsValid() ||
        gpsTime.GetSystemTime().wYear < kFirstTrustedGpsYear)
        return;
    const LONGLONG drift = extRtcTime.DiffMs(gpsTime);
    const LONGLONG ts = static_cast<LONGLONG>(m_PlatformConfig.m_lTimeSyncThreshold) * 1000;
    const LONGLONG fs = static_cast<LONGLONG>(m_PlatformConfig.m_lFullTimeSyncThreshold) * 1000;
    if (drift > -ts && drift < ts) return;
    CString text;
    if (drift > -fs && drift < fs) {
        text.Format("Adding %lld ms to Ext RTC\r\n", -drift);
        m_ErrorLog.LogInfo(kMethod, "Info", text);
        SYSTEMTIME now{};
        // Without a reading of the clock there is nothing to trim: writing a made-up time would
        // set it wrong.
        if (!m_KernelIO.GetExtRtcTime(&now)) {
            m_ErrorLog.LogError(kMethod, "Error", "Get EXT RTC Failed");
            return;
        }
        CSystemTime trimmed(now);
        trimmed.AddMs(500 - drift);
        if (!m_KernelIO.SetExtRtcTime(&trimmed.GetSystemTime()))
            m_ErrorLog.LogError(kMethod, "Error", "Set EXT RTC Failed");
        return;
    }
    const CSystemTime now = CSystemTime::GetCurrentTime();
    if (m_LastFullTimeSync.DiffMs(now) > 0) {
        m_LastFullTimeSync = now;
        m_ErrorLog.LogDebug(kMethod, "Debug", "Detected manually time-sync");
    }
    const LONGLONG elapsed = now.DiffMs(m_LastFullTimeSync);
    if (elapsed < kMinFullSyncIntervalMs) {
        text.Format("Too short time since last full sync: %s - %s  = %lld ms < %lld ms, ignoring sync.",
                    now.FormatISO8601(TRUE).GetString(), m_LastFullTimeSync.FormatISO8601(TRUE).GetString(), elapsed,
                    kMinFullSyncIntervalMs);
        m_ErrorLog.LogWarning(kMethod, "Warning", text);
        return;
    }
    m_ErrorLog.LogDebug(kMethod, "Debug", "Do full timesync here!!");
    BOOL accepted = FALSE;
    if (m_TimeManager.RequestTimeAdjustment(gpsTime.DiffMs(systemTime), &accepted) != 0) {
        m_ErrorLog.LogError(kMethod, "Error", "RequestTimeAdjustment Failed");
    } else if (!accepted) {
        m_ErrorLog.LogError(kMethod, "Error", "RequestTimeAdjustment was not accepted");
    } else {
        m_LastFullTimeSync = gpsTime;
        m_ErrorLog.LogInfo(kMethod, "Info", "RequestTimeAdjustment was accepted");
    }
}
