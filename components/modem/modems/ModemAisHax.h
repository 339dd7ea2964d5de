// CModemAisHax (ModemTypeID 31): an AIS unit that broadcasts the format's AIS messages one at a
// time and acknowledges each broadcast ("ABK"). It is also a position source: on each of its text
// sentences ("TXT") the logger asks for a position report ("$PTHAX", at most once a second), and
// the reported position ("HAX") goes into the next message and, at the next GPS read, into the
// modem's GPS data.
//
// Threads: OnNewFrame and its handlers run on the receiver thread; the delivery and the
// acknowledgement time-out on the operation thread. The message-outstanding flag is atomic.
#pragma once

#include <atomic>

#include "components/modem/modems/ModemComPort.h"

class CModemAisHax : public CModemComPort {
public:
    // The longest wait for the acknowledgement of a broadcast.
    static constexpr LONGLONG kAcknowledgeTimeoutMs = 20000;
    // The shortest distance between two position queries.
    static constexpr LONGLONG kQueryIntervalMs = 1000;

    explicit CModemAisHax(HANDLE hErrorLog = nullptr);
    ~CModemAisHax() override;

    // Overrides of the modem base.
    BOOL HandleNewDataReady(int nGroup) override;
    BOOL DeliverModemData(const CString& strText) override;
    BOOL InitializeDataSession() override;
    BOOL ManageModem() override;
    BOOL UpdateGPSData() override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL IsGPSEnabled() override { return TRUE; }
    BOOL GetModemStatus(CModemStatus& status) override;
    BOOL IsIdle() override;
    void RecoverFromSleep() override;
    void OnNewFrame(const CString& strLine) override;
    CModemSettings* CreateSettings() override;

    // The unit's sentences.
    void OnNewTXTMessage(long lFirst, long lSecond, long lThird, const CString& strText);
    void OnNewHAXMessage(const CSystemTime& positionTime, long lValue, double dLongitude, double dLatitude);
    void OnNewABKMessage(long lType);
    void StoreHaxPosition(const CSystemTime& now, const CSystemTime& positionTime, double dLongitude,
                          double dLatitude);

    BOOL IsMessageOutstanding() const { return m_bMessageOutstanding.load() ? TRUE : FALSE; }
    void GetHaxPosition(CGPSData* pData);

private:
    // Hands the last reported position to the format in use (the next message carries it).
    void GivePositionToFormat();

    std::atomic<bool> m_bMessageOutstanding{false};
    CGPSData m_HaxPosition;
    // When the last position query went out (scheduler clock; unset: none yet).
    CCriticalSection m_QueryLock;
    CSystemTime m_LastQuery;
    BOOL m_bQueried = FALSE;
};
