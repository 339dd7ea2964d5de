// CModemGtx (ModemTypeIDs 10 and 11): the GTX GOES satellite transmitter, version "1.0" or "2.0".
// The transmitter keeps its own timed schedule, GPS receiver and clock; the logger configures it by
// a script, enables it once its clock is valid, puts the latest record into its timed buffer a
// margin before each window ("TDT="), checks after the window whether the data went out, and can
// read the transmitter's GPS position.
//
// All device work runs on the operation thread. The stored transmitter status and last
// transmission are read from the device into locals and stored under the status lock, so a status
// report never waits on the device. A ManageModem that fails on any path arms itself again 30 s
// later, so the delivery schedule never stops within a session.
#pragma once

#include <atomic>
#include <vector>

#include "components/modem/formats/ModemSettings.h"
#include "components/modem/modems/ModemTransmitter.h"

class CModemGtx : public CModemTransmitter {
public:
    // Command time-outs (ms).
    static constexpr int kCommandTimeoutMs = 5000;
    static constexpr int kShortTimeoutMs = 2000;
    static constexpr int kSaveTimeoutMs = 10000;
    static constexpr LONGLONG kRetryMs = 30000;
    enum : unsigned { SIGNAL_PROMPT = SIGNAL_TYPE_FIRST };

    // strVersion: "1.0" (type 10) or "2.0" (type 11).
    CModemGtx(const CString& strVersion, HANDLE hErrorLog = nullptr);
    ~CModemGtx() override;

    // ---- overrides of the modem base ----
    BOOL IsSocketConnection() override { return TRUE; }
    BOOL ScheduleGPSUpdate(const CSystemTime& time) override;
    // A new record never starts a delivery: delivery follows the transmit schedule.
    BOOL HandleNewDataReady(int /*nGroup*/) override { return TRUE; }
    BOOL DeliverModemData(const CString& strText) override;
    BOOL InitializeDataSession() override;
    BOOL DeinitializeDataSession() override;
    BOOL ManageModem() override;
    BOOL UpdateModemStatus() override;
    BOOL UpdateGPSData() override;
    BOOL ActivateGPS(BOOL bActivate) override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL IsGPSEnabled() override;
    BOOL GetModemStatus(CModemStatus& status) override;
    BOOL ExportCollectorSetup(CXmlSensorInformation* pSensorInfo) override;
    void ProcessReceiveBuffer() override;
    CModemSettings* CreateSettings() override;

    // ---- the transmitter's commands ----
    virtual BOOL WakeupModem();
    BOOL EnableGtxTransmitter(BOOL bEnable);
    BOOL ReadGTXStatus(CString& strTxState, CString& strGpsState, CString& strTimeToNextTx, CString& strBufferSize);
    BOOL UpdateGTXStatus();
    BOOL UpdateGTXLastTransmitStatus();
    BOOL ReadGPS(CString& strLatitude, CString& strLongitude, CString& strAltitude, CString& strUnused);
    BOOL QueryGtxValue(const CString& strName, CString& strValue);
    BOOL RunInitScript();
    BOOL ReadGtxDateTime(BOOL& bValid, CSystemTime& gtxTime, CSystemTime& systemTime);
    BOOL ValidateGtxDateTime(BOOL& bValid);
    BOOL VerifyTransmitterReady(BOOL& bNextTxKnown);
    BOOL StartGtxGPSSync(BOOL bToggleTransmitter);
    BOOL SetupDataDeliverSchedule();

    // ---- the stored status ----
    struct StatusFlags {
        CSystemTime readTime;
        BOOL enabled = FALSE;
        BOOL gpsOn = FALSE;
        BOOL nextTxKnown = FALSE;
        int secondsToNextTx = -1;
        int bufferCount = 0;
    };
    StatusFlags GetGTXStatusFlags();
    BOOL IsLastTransmitOk();
    // The texts of the last "LTS": type, status, time, forward power, reverse power, VSWR, volts.
    std::vector<CString> GetLastTransmitTexts();
    const CString& GetVersion() const { return m_strVersion; }
    BOOL IsGpsActivationPending() const { return m_bGpsActivationPending.load() ? TRUE : FALSE; }
    BOOL IsGpsDeactivationPending() const { return m_bGpsDeactivationPending.load() ? TRUE : FALSE; }
    BOOL IsGpsWarmupTooShort() const { return m_bGpsWarmupTooShort.load() ? TRUE : FALSE; }

    // ---- texts (the transmitters' shared forms: CModemTransmitter) ----
    static BOOL ParseGTXTimeSpanSeconds(const CString& strText, int& nSeconds) {
        return ParseTimeSpanSeconds(strText, nSeconds);
    }
    static BOOL ParseGtxDateTime(const CString& strDate, const CString& strTime, CSystemTime& time) {
        return ParseDateTimeText(strDate, strTime, time);
    }
    // The text as a number, whole: FALSE for an empty text, trailing characters or no finite value.
    static BOOL ParseFloatText(const CString& strText, float& fValue);

private:
    // The settings in use as the transmitter's own class (empty without settings).
    std::shared_ptr<CGtxSettings> GetGtxSettings();
    BOOL ManageModemOnce();
    // The session start's device work before the first ManageModem: wake-up, status, transmitter
    // off, script.
    BOOL PrepareDataSession();
    // The numbered lines of a block answer (after the echo, line 0): a label to check or NULL to skip.
    struct BlockLine {
        const char* label;  // NULL: the line is skipped
        CString* value;
        BOOL endsIfNone;    // the block ends with success when the value is "None"
    };
    // Writes the command and reads the block: line 0 the echo, then the lines; TRUE when the last
    // line came. nExtraLines more lines are read (skipped) after the table before the end.
    BOOL ReadBlock(const CString& strCommand, const char* pszMethod, const std::vector<BlockLine>& lines,
                   int nExtraLines, CSystemTime* pWriteTime);
    // The script lines, in order, for the settings.
    std::vector<std::pair<CString, BOOL>> ScriptLines(const CGtxSettings& settings);
    BOOL SendOk(const CString& strCommand, int nTimeoutMs, BOOL bEchoRequired = TRUE);
    void LogFailure(const char* pszMethod, const char* pszText);
    // The prompt, then (with bLastTransmission) "LTS", then "RST"; the first failure is logged
    // under the method ("WakeupModem failed", ...) and ends it.
    BOOL WakeAndReadStatus(const char* pszMethod, BOOL bLastTransmission);
    // "ETX", then "RST": TRUE when the transmitter reports itself enabled; else the failed step
    // is logged under the method.
    BOOL EnableAndConfirm(const char* pszMethod);

    CString m_strVersion;
    std::atomic<bool> m_bGpsActivationPending{false};
    std::atomic<bool> m_bGpsDeactivationPending{false};
    std::atomic<bool> m_bGpsWarmupTooShort{false};

    CCriticalSection m_StatusLock;
    CSystemTime m_StatusReadTime;
    CString m_strTxState;
    CString m_strGpsState;
    CString m_strTimeToNextTx;
    CString m_strBufferSize;
    CString m_strLastTx[7];
};
