// CModemH2221 (ModemTypeIDs 20, 21, 22 with the models "1", "2" and "2.2"): the H-2221 GOES
// transmitter. It keeps its own GPS-synchronised clock and sends its timed buffer in self-timed
// transmissions; the logger configures it by a script of name=value commands, enables it once its
// clock is valid, puts the latest record into the timed buffer a margin before each transmission,
// counts each transmission as sent or failed afterwards, reads its status reports into a cache
// and uses its GPS as a position source.
//
// Files: ModemH2221.cpp (the command dialogue, the script, the switch and the GPS),
// H2221Delivery.cpp (the timed delivery cycle), H2221Status.cpp (the reports, the status cache
// and the time texts).
//
// Threads: every exchange with the transmitter runs on the operation thread. The reports are read
// into locals and stored under the status lock, so GetModemStatus (the manager's threads) never
// waits on the device.
#pragma once

#include "components/modem/formats/H2221Settings.h"
#include "components/modem/modems/ModemTransmitter.h"

enum : LONG {
    MODEM_TYPE_H2221_1 = 20,
    MODEM_TYPE_H2221_2 = 21,
    MODEM_TYPE_H2221_2_2 = 22,
};

class CModemH2221 : public CModemTransmitter {
public:
    // The status texts of the cache, in their order.
    enum StatusText {
        STATUS_TRANSMITTER = 0,
        STATUS_GPS_STATE,
        STATUS_TIME_TO_NEXT_TX,
        STATUS_TIMED_BUFFER_CHARS,
        STATUS_SUCCESSES,
        STATUS_FAILURES,
        STATUS_TX_STATUS,
        STATUS_TX_TIME,
        STATUS_FORWARD_POWER,
        STATUS_REVERSE_POWER,
        STATUS_VSWR,
        STATUS_BATTERY_VOLTAGE,
        STATUS_TEXT_COUNT
    };
    static constexpr int kScriptTimeoutMs = 2000;
    static constexpr int kSwitchTimeoutMs = 5000;
    static constexpr int kReportTimeoutMs = 2000;
    static constexpr LONGLONG kRearmMs = 30000;

    CModemH2221(const CString& strModel, HANDLE hErrorLog = nullptr);
    ~CModemH2221() override;

    // Overrides of the modem base.
    BOOL IsSocketConnection() override { return TRUE; }
    BOOL ScheduleGPSUpdate(const CSystemTime& time) override;
    BOOL HandleNewDataReady(int nGroup) override;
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
    CModemSettings* CreateSettings() override;

    const CString& GetModel() const { return m_strModel; }

    // ---- the command dialogue ----
    BOOL WakeupModem();
    BOOL QueryH2221Value(const CString& strName, CString& strValue);
    BOOL RunInitScript();
    // The script's command lines for the settings (empty when the transmitter is not configured).
    static std::vector<CString> BuildInitScript(const CH2221Settings& settings);
    BOOL EnableH2221Transmitter(BOOL bEnable);
    BOOL StartH2221GPSSync();
    // "45 30'36.0\"N" and the like into degrees; FALSE (degrees 0) with a modem-log line.
    BOOL ParseDMSValue(const CString& strText, float& fDegrees);

    // ---- the delivery cycle ----
    BOOL VerifyTransmitterReady(BOOL& bReady);
    BOOL SetupDataDeliverSchedule();
    static CString EscapeBackslashes(const CString& strText);

    // ---- the reports and the cache ----
    BOOL UpdateH2221Status();
    BOOL UpdateH2221TransmitStatus();
    BOOL ReadH2221Status(CSystemTime& statusTime, CString& strTransmitter, CString& strTimeToNext,
                         CString& strBufferChars, CString& strSuccesses, CString& strFailures);
    BOOL ReadH2221TransmitStatus(CString& strTxStatus, CString& strTxTime, CString& strForwardPower,
                                 CString& strReversePower, CString& strVSWR, CString& strBatteryVoltage);
    BOOL ReadGPS(CString& strGpsState, CString& strLatitude, CString& strLongitude, CString& strAltitude);
    static BOOL ExtractReportValue(const CString& strLine, const CString& strPrefix, CString& strValue);
    BOOL GetH2221LastStatus(CSystemTime& statusTime, BOOL& bEnabled, BOOL& bNextKnown, int& nSecondsToNext,
                            int& nBufferChars, int& nSuccesses, int& nFailures);
    BOOL GetH2221LastStatus(CSystemTime& statusTime, BOOL& bEnabled, BOOL& bNextKnown, int& nSecondsToNext,
                            int& nBufferChars);
    BOOL IsLastTxOk(BOOL& bOk);
    BOOL ReadH2221DateTime(BOOL& bValid, CSystemTime& transmitterTime, CSystemTime& loggerTime);
    BOOL ValidateH2221DateTime(BOOL& bValid);
    // A copy of the cache under the status lock.
    void GetStatusCache(CSystemTime& statusTime, CString (&texts)[STATUS_TEXT_COUNT]);

    // ---- time texts (the transmitters' shared forms: CModemTransmitter) ----
    static BOOL ParseH2221TimeSpanSeconds(const CString& strText, int& nSeconds) {
        return ParseTimeSpanSeconds(strText, nSeconds);
    }
    static BOOL ParseH2221DateTime(const CString& strDate, const CString& strTime, CSystemTime& time) {
        return ParseDateTimeText(strDate, strTime, time);
    }

private:
    // One line of a report: its index and the prefix it must begin with; the value goes to *value.
    struct ReportField {
        int index;
        const char* prefix;
        CString* value;
    };
    // Sends the request and reads the lines 0 to nLastIndex within kReportTimeoutMs. A line
    // beginning with pszWholeLine at index 0 becomes *pWholeLine and ends the report.
    BOOL ReadReport(const char* pszRequest, const char* pszMethod, int nLastIndex,
                    std::initializer_list<ReportField> fields, BOOL bSignalOnTimeout = FALSE,
                    const char* pszWholeLine = nullptr, CString* pWholeLine = nullptr);
    void StoreStatus(std::initializer_list<std::pair<int, const CString*>> texts, const CSystemTime* pTime);
    std::shared_ptr<CH2221Settings> GetH2221Settings();
    // The wake-up, the transmit report when asked for, and the status: FALSE, with the error line of
    // the step under the method's text, at the first that fails.
    BOOL WakeAndReadStatus(const char* pszMethod, BOOL bTransmitStatus);
    // What the cache tells about the transmitter (GetH2221LastStatus without the counts).
    struct LastStatus {
        CSystemTime time;
        BOOL enabled = FALSE;
        BOOL nextKnown = FALSE;
        int secondsToNext = 0;
        int bufferChars = 0;
    };
    LastStatus GetLastStatus();
    // ManageModem's work; ManageModem re-arms itself 30 s later whenever this fails.
    BOOL RunManageModem();
    void SetPending(DWORD dwBytes);

    CString m_strModel;
    CCriticalSection m_StatusLock;
    std::atomic<bool> m_bGpsSyncStarted{false};
    CSystemTime m_StatusTime;
    CString m_StatusTexts[STATUS_TEXT_COUNT];
};
