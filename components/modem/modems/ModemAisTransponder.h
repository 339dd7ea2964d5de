// CModemAisTransponder (ModemTypeID 33): an AIS transponder that also gives NMEA positions. The
// GPS side is the GPS receiver's; the format's AIS messages are written at once ("Transmit
// Schedule" 0), or the latest one is held and written a delay after the next valid fix (1), or
// dropped (any other value). The transponder's own reports (VDO, ABK, ALR, TXT) are logged.
#pragma once

#include "components/modem/modems/ModemGpsReceiver.h"

class CModemAisTransponder : public CModemGpsReceiver {
public:
    // From a valid fix to the transmission of a held message.
    static constexpr LONGLONG kTransmissionDelayMs = 5000;

    explicit CModemAisTransponder(HANDLE hErrorLog = nullptr);
    ~CModemAisTransponder() override;

    BOOL DeliverModemData(const CString& strText) override;
    BOOL InitializeDataSession() override;
    BOOL ManageModem() override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL GetModemStatus(CModemStatus& status) override;
    void OnNewFrame(const CString& strLine) override;
    CModemSettings* CreateSettings() override;
    BOOL CanReleaseWakeup() override;
    void OnGpsFixReady() override;

    // The held message, under its lock.
    void SetPendingMessage(const CString& strText);
    CString TakePendingMessage(BOOL bEmpty);
    int GetPendingLength();

private:
    LONG TransmitSchedule();

    CCriticalSection m_PendingLock;
    CString m_strPendingMessage;
};
