// CNetworkServiceBase: the common base of the network services that the network service manager
// builds from the layout. It derives from the socket class (client mode 2: connects to a stored
// IPv4 address and reconnects by itself) and adds the virtual interface through which the manager
// drives a service, the link to the service's configuration node, text transmission, line-wise
// reception and two text logs per service in "SD Card\Logs\NetworkServiceManager": a
// communication log of everything sent and received and a service log of events.
//
// Reception: received text is collected and every complete line (up to CR LF) goes to ProcessLine
// without its CR LF. A line that grows beyond kMaxLineLength without CR LF is dropped (logged), and
// so is the rest of it up to its CR LF: a peer cannot make the buffer grow without bound.
#pragma once

#include <atomic>
#include <functional>

#include "clients/ConfigManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "common/SocketBase.h"
#include "components/netservice/NetworkServiceConfig.h"
#include "platform/threads/critsec.h"
#include "xmlmodel/XmlLayoutCommunication.h"
#include "xmlmodel/XmlSensorInformation.h"

class CNetworkServiceBase : public CSocketBase {
public:
    static constexpr const char* kLogFolder = "SD Card\\Logs\\NetworkServiceManager";
    static constexpr int kMaxLineLength = 65536;
    // Communication-log entries of one direction that follow each other within this many
    // milliseconds stand under one header.
    static constexpr DWORD kCommLogJoinMs = 300;

    CNetworkServiceBase(const CString& strModule, const CString& strClass);
    ~CNetworkServiceBase() override;

    // The socket's hooks.
    virtual void OnOpen();
    virtual void OnClosed();
    void OnConnected() override;
    void OnDisconnected() override;
    virtual void OnReceive(const CString& strText);

    // Names the node (ProductNumber-Instance) and attaches the configuration object to the
    // configuration manager. FALSE without a service element or a configuration object.
    virtual BOOL Setup(CXmlLayoutNetworkService* pService, CXmlLayoutNetworkServiceType* pType,
                       const CComInterfacePtr<IConfigManager>& configManager, CStorageManagerClient* pStorage);
    virtual BOOL Init() = 0;
    virtual BOOL Open() = 0;
    virtual BOOL StartDataSession(int nGroup) = 0;
    virtual BOOL EndDataSession(int nGroup) = 0;
    virtual BOOL DeliverRecordValues(int nGroup, CGroupDataValues* pValues) = 0;
    virtual BOOL LoadConfig(CXmlSensorInformation* pSensorInformation);
    virtual void TimeAdjustmentCommmitted(LONGLONG i64AdjustMs);
    virtual void ProcessLine(CString& strLine) = 0;

    BOOL OpenAsClient(const CString& strAddress, long lPort);
    BOOL Close();
    // The number of bytes sent (the text's length when all went out).
    long Transmit(const CString& strText);

    void EnableCommunicationLog(BOOL bEnable, const CString& strFile, long lMaxSize);
    void EnableServiceLog(BOOL bEnable, const CString& strFile, long lMaxSize);
    BOOL WriteCommunicationLog(const CString& strText, BOOL bTx, BOOL bRx, BOOL bStartNew);
    BOOL WriteServiceLog(const CString& strText, BOOL bTimestamp = TRUE, BOOL bStartNew = FALSE);
    // The tick count the communication log joins its entries by: GetTickCount unless a test sets
    // a clock of its own.
    void SetCommLogTickClock(std::function<DWORD()> clock);

    void SetMacText(const CString& text) { m_strMAC = text; }
    void SetInstrumentID(const CString& text) { m_strInstrumentID = text; }
    void SetTimeManager(CTimeManagerClient* pTimeManager) { m_pTimeManager = pTimeManager; }
    const CString& GetNodeID() const { return m_strNodeID; }
    BOOL IsOpen() const { return m_bOpen.load(); }
    BOOL IsConnected() const { return m_bConnected.load(); }

protected:
    void OnStart() override { OnOpen(); }
    void OnStop() override { OnClosed(); }
    void OnDataReceived(const CString& text) override { OnReceive(text); }
    void ProcessReceiveBuffer();

    CString m_strNodeID;
    CNetworkServiceConfig* m_pConfig = nullptr;
    CString m_strReceiveBuffer;
    BOOL m_bDiscardingLine = FALSE;
    CString m_strMAC = "00.00.00.00.00.00";
    CString m_strInstrumentID = "0000-0";
    CErrorLog m_ErrorLog;
    CTimeManagerClient* m_pTimeManager = nullptr;
    std::atomic<BOOL> m_bOpen{FALSE};
    std::atomic<BOOL> m_bConnected{FALSE};

private:
    CCriticalSection m_CommLogLock;
    BOOL m_bCommLogOn = FALSE;
    BOOL m_bLastTx = FALSE;
    BOOL m_bLastRx = FALSE;
    DWORD m_dwLastTick = 0;
    std::function<DWORD()> m_CommLogTicks;
    CString m_strCommLogFile;
    long m_lCommLogMax = -1;
    CCriticalSection m_ServiceLogLock;
    BOOL m_bServiceLogOn = FALSE;
    CString m_strServiceLogFile;
    long m_lServiceLogMax = -1;
};
