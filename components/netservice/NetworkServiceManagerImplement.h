// CNetworkServiceManagerImplement: the working object of the network service manager
// (netcourier). Init turns the layout's network services into running service objects (the
// road-weather client service, type 10), and its event thread keeps them supplied with the news
// of the other components: configuration changes, the group recorder's state and every new record
// of groups 0 to 2.
//
// The destructor stops the event thread (stop event, then join) before the services go, and the
// services stop their own threads before their mappings go.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/ErrorLog.h"
#include "common/KernelIOProxy.h"
#include "common/RecorderObjects.h"
#include "components/netservice/NetworkServiceBase.h"
#include "platform/runtime/oleauto.h"

// The network-service type of the road-weather client service.
enum : LONG { NETSERVICE_TYPE_ROAD_WEATHER = 10 };

class CNetworkServiceManagerImplement {
public:
    static constexpr int kGroupCount = 3;

    CNetworkServiceManagerImplement();
    virtual ~CNetworkServiceManagerImplement();
    CNetworkServiceManagerImplement(const CNetworkServiceManagerImplement&) = delete;
    CNetworkServiceManagerImplement& operator=(const CNetworkServiceManagerImplement&) = delete;

    LONG Init();
    LONG GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLocked);
    LONG RecoverFromSleep() { return 0; }
    LONG PrepareForTimeAdjustment(LONGLONG i64AdjustMs);
    LONG TimeAdjustmentCommmitted(LONGLONG i64AdjustMs);

    BOOL SetupFromLayout(const CString& strInstrumentID, const CString& strMAC);
    BOOL RefreshSettings();
    void OnConfigChanged();
    void OnRecorderStatusChanged();
    void OnGroupStateChanged(long lGroup, CRecorderStatus* pStatus);
    void OnNewRecordAdded(long lGroup);

    BOOL IsIdle() const { return m_bIdle; }
    int GetServiceCount() const { return static_cast<int>(m_Services.size()); }
    CNetworkServiceBase* GetService(int index) const { return m_Services[index].get(); }
    // The MAC text of a LAN settings block (256 bytes).
    static CString MacText(const BYTE* lanSettings);

private:
    void EventThread();
    void StopEventThread();

    BOOL m_bInitialised = FALSE;
    CLayoutManagerClient m_LayoutManager;
    CConfigManagerClient m_ConfigManager;
    CGroupRecorderClient m_GroupRecorder;
    CStorageManagerClient m_StorageManager;
    CSensorManagerClient m_SensorManager;
    CTimeManagerClient m_TimeManager;
    CKernelIOProxy m_KernelIOProxy;
    CErrorLog m_ErrorLog;
    std::vector<std::unique_ptr<CNetworkServiceBase>> m_Services;
    long m_lLastGroupStates[kGroupCount] = {1, 1, 1};
    long m_lFollowedGroup = 0;
    BOOL m_bIdle = FALSE;
    HANDLE m_hStopEvent = nullptr;
    std::thread m_EventThread;
};
