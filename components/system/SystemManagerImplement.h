// The work of the system manager (hostwatch): the list of component entries, the settings, the
// worker thread with its events and service interval (monitor, RTC trim, operating time, display,
// watchdog, recorder hang, sleep), the time-adjustment driver and the display control.
//
// Locks guard fields only: no component call, no notification and no driver wait runs under the
// main lock, so the getters never wait behind a component. Every component call runs on the
// component's own thread and is waited for up to a limit (ComponentCaller.h); notifications go
// through the poster's queue (NotificationPoster.h).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ErrorLog.h"
#include "common/KernelIOProxy.h"
#include "common/SleepControl.h"
#include "common/SleepStatus.h"
#include "components/system/ComponentCaller.h"
#include "components/system/NotificationPoster.h"
#include "components/system/SleepDecision.h"
#include "components/system/SystemMonitor.h"
#include "platform/threads/critsec.h"

// The settings of the platform node, with their defaults.
struct SystemManagerSettings : SleepSettings {
    BOOL enableWatchdog = TRUE;
    float watchdogFeedMargin = 5.0f;
    float displayDisableTemperature = -15.0f;
    BOOL defaultPowerOn = TRUE;
    BOOL enableSoftStart = TRUE;
    LONG softStartTime = 1000;
    LONG debugLevel = 0;
    BOOL enableAutoDisplayOff = TRUE;
    float displayOffWaitTime = 30.0f;
    LONG configInitTimeDelay = 0;
    LONG sdLowThreshold = 10000;
    BOOL sdNotifications = TRUE;
    LONG ramLowThreshold = 2000;
    BOOL ramNotifications = TRUE;
    float lowVoltageThreshold = 1.0f;
    float highVoltageThreshold = 30.0f;
    BOOL powerNotifications = TRUE;
    float highTemperatureThreshold = 80.0f;
    BOOL temperatureNotifications = TRUE;
    BOOL debugLog = FALSE;
    BOOL memoryLog = FALSE;
    LONG logMaxSize = -1;
};

class CNodeConfigReader;
class CRecorderStatus;

class CSystemManagerImplement : private ISleepActions {
public:
    CSystemManagerImplement();
    virtual ~CSystemManagerImplement();
    CSystemManagerImplement(const CSystemManagerImplement&) = delete;
    CSystemManagerImplement& operator=(const CSystemManagerImplement&) = delete;

    LONG Init();
    LONG GetStatus(VARIANT* pvSleepStatus);
    LONG GetPowerMonitorData(VARIANT* pv);
    LONG SetDisplayPower(BOOL bOn);
    LONG GetSDStatus(VARIANT* pv);
    LONG GetRAMStatus(VARIANT* pv);

    // Reads the settings into *settings (values that cannot be read keep theirs); TRUE when every
    // one was read. Seconds that are no number, negative or over a day, and temperatures or
    // voltages that are no number, are refused.
    static BOOL ReadSettings(const CNodeConfigReader& node, SystemManagerSettings* settings);
    // How late (ms) the next event of a started group (state 0 or 3) is at `now` when it is more
    // than kRecorderHangMs late while a group runs (overall status 0): the recorder hangs. 0 when
    // no group is that late.
    static LONGLONG RecorderHangMs(const CRecorderStatus& status, const CSystemTime& now);

    // For tests and figures.
    SystemManagerSettings Settings();
    BOOL IsAsleep();
    unsigned long NotificationsDropped() const { return m_Poster.Dropped(); }
    unsigned long ServiceIntervals() const { return m_ulServiceIntervals.load(); }

    static constexpr DWORD kStatusPollMs = 2000;     // a status poll waits this long for every answer
    static constexpr DWORD kFanOutCallMs = 10000;    // each call of a fan-out
    static constexpr DWORD kRtcSyncPeriodMs = 10000;
    static constexpr DWORD kRecorderHangMs = 60000;
    static constexpr DWORD kOperatingTimePeriodMs = 60000;

private:
    enum EntryIndex { kLayout, kCommunication, kTime, kConfig, kRecorder, kStorage, kSensor, kModem, kNetwork };

    // ---- worker (events and handlers) ----
    void Worker();
    void OnActivity();
    void OnWakeupEvent();
    void OnConfigChanged();
    void OnKeyPadActivity();
    void OnRequestReset();
    void DoCriticalErrorReset();
    void ForceWatchdogReset(DWORD block0, const char* method, BOOL error, const char* text);
    void OnServiceInterval();
    void HandleWatchdog(const SystemManagerSettings& s);
    BOOL SetWatchdogFeedSchedule(const CSystemTime& t);
    BOOL DoRTCSync();
    BOOL RegisterOperatingTime();
    BOOL CheckForRecorderHang();

    // ---- settings ----
    BOOL RefreshConfigSettings();
    BOOL UpdateOxbelSettings();

    // ---- components ----
    // The installed entries, in list order.
    std::vector<CComponentCaller*> Installed();
    // Runs op on every installed entry in list order, each call bounded; the watchdog is armed to
    // cover the whole walk first. stopOnFailure: the first non-zero result ends the walk. Returns
    // the results in order (one per installed entry walked).
    std::vector<std::pair<CComponentCaller*, LONG>> FanOut(const CComponentCaller::Operation& op, BOOL stopOnFailure);
    void ReportFanOut(const std::vector<std::pair<CComponentCaller*, LONG>>& results, const char* method,
                      const char* format);

    // ---- time adjustment ----
    void OnRequestTimeAdjustment();
    void ShiftLocalTimes(LONGLONG ms);

    // ---- display and debug log ----
    BOOL IsDisplayOn();
    BOOL SetDisplayPowerState(BOOL bOn);
    BOOL IsDisplayLightOn();
    BOOL SetDisplayLight(BOOL bOn);
    BOOL HandleDisplayOff(const SystemManagerSettings& s);
    void HandleDisplayTemperature(const SystemManagerSettings& s);
    void EnableDebugLog(BOOL bOn, LONG maxSize);
    BOOL WriteDebugLog(const CString& text);
    void DebugF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- ISleepActions ----
    CSystemTime Now() override;
    LONG SleeplessCount() override;
    std::vector<ComponentReport> PollComponents() override;
    BOOL ClearUARTWakeup() override;
    BOOL IsUARTActivity() override;
    BOOL PrepareForSleep() override;
    void RecoverFromSleep() override;
    BOOL ArmWakeupTimer(const CSystemTime& wake) override;
    void ClearWakeupTimer() override;
    BOOL FeedWatchdogUntil(const CSystemTime& until) override;
    BOOL IsWatchdogEnabled() override;
    BOOL RequestSleep(DWORD* granted) override;
    void CriticalReset() override;
    void LogError(const char* method, const CString& text) override;
    void LogWarning(const char* method, const CString& text) override;
    BOOL IsDebugOn() override;
    void Debug(const CString& text) override;

    BOOL GetUARTWakeup(BYTE* a, BYTE* b);
    BOOL RegisterWakeupEvent();

    CErrorLog m_ErrorLog;
    CKernelIOProxy m_Kip;
    CSleepControl m_SleepControl;
    std::vector<std::unique_ptr<CComponentCaller>> m_Components;
    CSystemMonitor m_Monitor;
    CNotificationPoster m_Poster;
    CSleepDecision m_Decision;

    // The main lock: fields only.
    CCriticalSection m_Lock;
    SystemManagerSettings m_Settings;
    CString m_strInstrumentID;
    BOOL m_bLANChip = FALSE;
    BOOL m_bInitialized = FALSE;
    BOOL m_bAsleep = FALSE;
    BOOL m_bWatchdogEnabled = FALSE;
    BOOL m_bResetting = FALSE;
    CSystemTime m_NextWatchdogFeed;
    CSystemTime m_LastRTCSync;
    CSystemTime m_LastOperatingTime;
    CSystemTime m_LastKeyPad;
    CSystemTime m_LastRecorderCheck;
    HANDLE m_hTimerNotification = nullptr;
    HANDLE m_hWakeNotification = nullptr;

    // Display state, under its own lock.
    CCriticalSection m_DisplayLock;
    BOOL m_bDisplayAllowed = TRUE;
    BOOL m_bDisplayLight = FALSE;
    CSystemTime m_DisplayOffTime;

    // Debug log state, under its own lock.
    CCriticalSection m_DebugLock;
    BOOL m_bDebugLog = FALSE;
    LONG m_lDebugMaxSize = -1;

    HANDLE m_hStop;
    std::thread m_Thread;
    std::atomic<unsigned long> m_ulServiceIntervals{0};
};
