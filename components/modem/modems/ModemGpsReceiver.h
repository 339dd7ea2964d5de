// CModemGpsReceiver (ModemTypeID 40): an NMEA GPS receiver on one COM port. Its sentences (GGA,
// RMC, GLL, ZDA) fill a working fix; at each scheduled read the working fix becomes the modem's
// GPS data, which the manager hands on and uses to keep the clocks on GPS time. Around each read
// the port is powered for the warm-up time only (when power control is on and the power is not
// continuous), and the port may wake the logger while a fix is awaited.
//
// Also the base of the types that carry AIS on the same port (30 and 33): CanReleaseWakeup and
// OnGpsFixReady are asked after every valid position.
//
// Threads: OnNewFrame runs on the receiver thread; the scheduled work on the operation thread.
// The working fix is changed under the base's GPS lock (and its own). Device work of a
// reconfiguration (the port's power configuration) is done on the operation thread.
#pragma once

#include <atomic>

#include "components/modem/modems/ModemComPort.h"

class CModemGpsReceiver : public CModemComPort {
public:
    // The read comes this long before the time a position is wanted.
    static constexpr LONGLONG kReadLeadMs = 2000;
    // Receivers without a real date yet report years before this one: such a time syncs nothing.
    static constexpr WORD kFirstTrustedYear = 2012;

    explicit CModemGpsReceiver(HANDLE hErrorLog = nullptr, const char* pszClassName = "CModemGpsReceiver");
    ~CModemGpsReceiver() override;

    // Overrides of the modem base.
    BOOL ScheduleGPSUpdate(const CSystemTime& time) override;
    BOOL UpdateGPSData() override;
    BOOL ActivateGPS(BOOL bActivate) override;
    BOOL HandleModemRequest() override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL IsGPSEnabled() override { return TRUE; }
    BOOL StartGPSSession(BOOL bTimeSync) override;
    BOOL EndGPSSession() override;
    BOOL GetModemStatus(CModemStatus& status) override;
    void PrepareForSleep() override;
    void RecoverFromSleep() override;
    void OnNewFrame(const CString& strLine) override;
    CModemSettings* CreateSettings() override;

    // TRUE when the working fix is valid and, with time sync on, carries its time-sync triple.
    virtual BOOL CanReleaseWakeup();
    // Called after every valid position; nothing here.
    virtual void OnGpsFixReady() {}
    BOOL IsGpsFixComplete() { return CanReleaseWakeup(); }

    // Switches the port's wake-up source; nothing when it already is so.
    BOOL EnableWakeup(BOOL bEnable);

    // State, for the status report and tests.
    BOOL IsPortPowered() const { return m_bPortPowered.load() ? TRUE : FALSE; }
    BOOL IsWakeupEnabled() const { return m_bWakeupEnabled.load() ? TRUE : FALSE; }
    BOOL IsWarmUpTooShort() const { return m_bWarmUpTooShort.load() ? TRUE : FALSE; }
    BOOL IsTimeSyncEnabled() const { return m_bTimeSyncEnabled.load() ? TRUE : FALSE; }
    // A copy of the working fix.
    void GetWorkingGPSData(CGPSData* pData);
    enum SentenceCounter { COUNT_NMEA = 0, COUNT_GGA, COUNT_RMC, COUNT_GLL, COUNT_ZDA, COUNT_SENTENCES };
    LONG GetSentenceCount(int nCounter) const;

protected:
    // The GPS settings in use (empty without settings or of another class).
    std::shared_ptr<CGpsSettings> GpsSettings();
    // The port's power is switched around each read.
    static BOOL PowerRule(const CGpsSettings& settings) {
        return settings.m_bPowerControlEnabled && !settings.m_bContinuousPower;
    }
    // Switches the port's power; the powered flag follows a successful switch. The error line
    // "EnableComportPower(TRUE) failed" (FALSE) on failure.
    BOOL SwitchPortPower(BOOL bOn, const char* pszMethod);
    // The device work of the last reconfiguration, on the operation thread: the port's power
    // configuration (unregulated power or not).
    virtual void ApplyPortSettings();
    // Asks the operation thread for ApplyPortSettings.
    void RequestPortSettings();
    // Adds to a sentence counter (the AIS types count their sentences as NMEA frames too).
    void CountSentence(int nCounter) { m_lCounters[nCounter].fetch_add(1); }
    CString SentenceCountText(int nCounter) const;
    // The status report of the types that carry AIS on the port (30 and 33).
    BOOL FillAisStatus(CModemStatus& status);
    // The receiver's own handling of a sentence already checked and split.
    void HandleGpsSentence(const CString& strFormatter, const CStringArray& fields);

private:
    // The position of a parsed RMC, GLL or GGA sentence into the working fix.
    void OnPosition(BOOL bValid, const CSystemTime& receiveTime, const CSystemTime& gpsTime, double dLatitude,
                    double dLongitude);
    void OnZda(const CStringArray& fields);

    std::atomic<bool> m_bWarmUpTooShort{false};
    CGPSData m_WorkingGPSData;
    std::atomic<bool> m_bPortPowered{false};
    CCriticalSection m_WakeupLock;
    std::atomic<bool> m_bWakeupEnabled{false};
    std::atomic<bool> m_bTimeSyncEnabled{false};
    std::atomic<bool> m_bPortSettingsPending{false};
    std::atomic<LONG> m_lCounters[COUNT_SENTENCES]{};
};
