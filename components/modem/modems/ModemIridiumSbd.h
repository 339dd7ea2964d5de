// CModemIridiumSbd (ModemTypeID 60): an Iridium satellite modem in short-burst-data mode. Records
// go out as mobile-originated text messages; each received text line is a remote ASCII command
// whose answer goes back as a message "RSP:<command>:<answer>". The modem is powered, registered
// (when incoming messages are wanted), retried on an interval, detached and powered down before
// the logger sleeps, and asks for a reboot of the logger when sessions have been wanted and have
// failed for too long.
//
// All device work runs on the operation thread under the device lock; the manager's calls
// (LoadConfig, RecoverFromSleep) only change flags and schedules. PrepareForSleep detaches the
// modem from the manager's thread: it waits for a running session a bounded time.
#pragma once

#include <atomic>

#include "components/modem/modems/ModemAtCommand.h"

// The Iridium settings: the shared modem settings and the "Modem Settings", "Power Settings" and
// "Data Output" properties of the Iridium node. A value outside its range is logged and the
// default kept.
class CIridiumSettings : public CModemSettings {
public:
    CIridiumSettings();
    ~CIridiumSettings() override;
    LONG LoadConfig() override;
    // The Iridium properties on the content already loaded: TRUE when every read succeeded (a
    // value out of range keeps its default and is named in m_strRangeErrors).
    BOOL ReadIridiumSettings();

    LONG m_lRadioTimeout = 60;          // s
    LONG m_lRetryLimit = 5;
    LONG m_lRetryInterval = 60;         // s
    BOOL m_bCheckMessagesAtStartup = FALSE;
    BOOL m_bPowerControl = TRUE;
    BOOL m_bContinuousPower = FALSE;
    LONG m_lWarmUpTime = 5;             // s
    BOOL m_bAutoReboot = TRUE;
    LONG m_lLostLinkLimit = 10800;      // s
    BOOL m_bIncomingEnabled = TRUE;
    CString m_strRangeErrors;           // the properties found out of range by the last read
};

class CModemIridiumSbd : public CModemAtCommand {
public:
    static constexpr int kMaxTextMessage = 340;
    static constexpr DWORD kAtTimeoutMs = 5000;

    explicit CModemIridiumSbd(HANDLE hErrorLog = nullptr);
    ~CModemIridiumSbd() override;

    // Overrides of the modem base.
    BOOL HandleNewDataReady(int nGroup) override;
    BOOL DeliverModemData(const CString& strText) override;
    BOOL InitializeModule() override;
    BOOL DeinitializeDataSession() override;
    BOOL ManageModem() override;
    BOOL HandleModemRequest() override;
    BOOL CreateFormat(CXmlLayoutModem* pModem, const CComInterfacePtr<IConfigManager>& configManager,
                      CStorageManagerClient* pStorageClient) override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL SendCommandAnswer(LONG lResult, const CString& strCommand, const CString& strAnswer) override;
    BOOL HandleTransmission() override;
    BOOL IsGPSEnabled() override { return FALSE; }
    BOOL RebootIfLostCommunication() override;
    void PrepareForSleep() override;
    void RecoverFromSleep() override;
    CModemSettings* CreateSettings() override;
    LONG GetMessageSizeLimit() override { return kMaxTextMessage; }

    // Own operations.
    BOOL TryInitAfterPowerUp();
    BOOL TryHandleTransmission();
    BOOL InitAfterPowerUp();
    BOOL RegisterNetwork();
    BOOL HandleSBDTextMessage();
    BOOL DeliverModemTextMessage(const CString& strText);
    BOOL DetachAndPowerDown();
    BOOL IsModemInitialised();
    void SetModemInitialised(BOOL bInitialised);

    // The AT exchanges.
    BOOL SetRadioActivity(BOOL bOn);
    BOOL GetSignalQuality();
    BOOL EnableMobileTerminatedAlert(BOOL bOn);
    BOOL GetRegistrationStatus();
    BOOL DoNetworkRegistration();
    BOOL InitiateSBDSession();
    BOOL ClearSbdBuffer(int nBuffer);
    BOOL ReadSbdText(std::vector<CString>& lines);
    BOOL PrepearForSbdTextMessage();
    BOOL WriteSbdTextMessage(const CString& strText);
    BOOL DetachSBDSession();
    BOOL FlushMemory();

    // What the exchanges read (-1 before; the detach status and error 0).
    long GetSignalStrength() const { return m_lSignalStrength; }
    long GetRegistrationStatusValue() const { return m_lRegStatus; }
    const long* GetSessionValues() const { return m_lSession; }
    BOOL IsTransmissionPending() const { return m_bTransmissionPending.load() ? TRUE : FALSE; }
    BOOL IsRegistrationNeeded() const { return m_bRegistrationNeeded.load() ? TRUE : FALSE; }
    LONG GetRetryCounter() const { return m_lRetryCounter.load(); }

protected:
    // The monotonic milliseconds of the lost-link count (never 0); tests give their own.
    virtual ULONGLONG GetTickMs();

private:
    struct Parameters {
        BOOL powerControl = TRUE;
        BOOL continuousPower = FALSE;
        LONG retryLimit = 5;
        LONGLONG retryIntervalMs = 60000;
        LONGLONG warmUpMs = 5000;
        BOOL incomingEnabled = FALSE;
        BOOL checkAtStartup = FALSE;
        DWORD radioTimeoutMs = 60000;
        BOOL autoReboot = TRUE;
        LONGLONG lostLinkLimitMs = 10800LL * 1000;
    };
    Parameters GetParameters();
    // A session with the network is wanted: transmission pending, and the lost-link count runs
    // from now unless it already runs.
    void WantSession(BOOL bPending = TRUE);
    // While the retry counter is below the limit: counts, logs "<what> failed, rescheduling
    // retry(n of limit)" and schedules ManageModem after the retry interval; TRUE. FALSE at the limit.
    BOOL ScheduleRetry(const char* pszWhat);
    // One exchange whose first line is "<name>: v1,v2,...": at least nRequired values, all
    // integers, and nOptional more that must be integers when present. Values not read are -1.
    BOOL QueryValues(const char* pszCommand, DWORD dwTimeout, const char* pszName, size_t nRequired,
                     size_t nOptional, long* pValues);

    CCriticalSection m_ParamLock;
    Parameters m_Params;
    CCriticalSection m_FlagLock;
    BOOL m_bInitialised = FALSE;
    std::atomic<LONG> m_lRetryCounter{0};
    CCriticalSection m_DeviceLock;
    std::atomic<bool> m_bTransmissionPending{false};
    std::atomic<bool> m_bRegistrationNeeded{false};
    std::atomic<bool> m_bRegistered{false};
    // Since when a session is wanted and none has succeeded (monotonic ms; 0: none wanted).
    std::atomic<ULONGLONG> m_ullSessionWantedSince{0};

    long m_lSignalStrength = -1;
    long m_lRegStatus = -1;
    long m_lRegError = -1;
    long m_lSession[6] = {-1, -1, -1, -1, -1, -1};
    long m_lDetachStatus = 0;
    long m_lDetachError = 0;
};
