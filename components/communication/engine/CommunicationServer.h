// CCommunicationServer: the COM object of the communication server (coclass CommunicationServer,
// interface ICommunicationServer), registered free-threaded under "linkhub.CommunicationServer"
// and "linkhub.CommunicationServer.1", normally hosted by linkhubd.
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. The
// methods are serialised by the component lock, an unnamed mutex: each waits for it up to
// 10000 ms (-5 when it does not get it). GetComponentStatus only probes the lock for 1 ms and
// reports in the status whether it got it. The engine's worker never takes the lock.
#pragma once

#include "components/communication/engine/CommunicationEngine.h"
#include "interfaces/ICommunicationServer.h"
#include "platform/runtime/comserver.h"
#include "platform/threads/critsec.h"

// The type library of the component.
inline constexpr GUID LIBID_LINKHUBLib = platform::GuidLiteral("{AB1D2868-344A-424E-9C75-6C131EAFDEB9}");

enum : DWORD {
    COMMUNICATIONSERVER_LOCK_TIMEOUT_MS = 10000,
    COMMUNICATIONSERVER_STATUS_PROBE_MS = 1,
};

class CCommunicationServer : public platform::IDispatchImpl<ICommunicationServer>,
                             public ISupportErrorInfo,
                             public platform::ComObjectRootBase {
public:
    CCommunicationServer();
    ~CCommunicationServer();
    CCommunicationServer(const CCommunicationServer&) = delete;
    CCommunicationServer& operator=(const CCommunicationServer&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CCommunicationServer)
    KELP_INTERFACE_ENTRY(ICommunicationServer)
    KELP_INTERFACE_ENTRY2(IDispatch, ICommunicationServer)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT GetStatus(LONG* plStatus, LONG* plReturCode) override;
    HRESULT GetConnectionStatus(VARIANT* pvConnectionStatus, LONG* plReturCode) override;
    HRESULT GetFTPStatistics(VARIANT* pvFTPStatisticsObject, LONG* plReturCode) override;
    HRESULT GetChannelStatistics(LONG lChannelIndex, VARIANT* pvChannelStatisticsObject, LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT PostNotificationMessage(VARIANT vNotificationMessage, LONG* plReturCode) override;
    HRESULT PrepareForSleep(LONG* plReturCode) override;
    HRESULT PrepareForTimeAdjustment(LONGLONG i64AdjustMs, LONG* plReturCode) override;
    HRESULT TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) override;

    CCommunicationEngine& GetEngine() { return m_Engine; }

private:
    CCriticalSection m_CriticalSection;  // kept from the original object layout; the methods use the mutex
    CCommunicationEngine m_Engine;
    HANDLE m_hComponentLock = nullptr;
    CErrorLog m_ErrorLog{"linkhub.dll", "CCommunicationServer"};
};
