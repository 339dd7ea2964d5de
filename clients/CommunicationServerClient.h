// The client wrapper of the communication server (ICommunicationServer): the engine's activity,
// its connection list, channel and file-transfer counters, notifications, sleep and time
// adjustment. It overrides every operation of CComponentClient. Its constructor joins the
// constructing thread to the multithreaded apartment. Every operation follows the standard call of
// the wrappers (ComponentClient.h); called before a successful Create it returns -7.
#pragma once

#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "clients/ComponentClient.h"
#include "interfaces/ICommunicationServer.h"
#include "xmlmodel/XmlElement.h"

// The "Notification" message element of the remote message handlers; it reaches the wrapper as
// the XML element it is and is packed through its element archive form.
class CXmlNotification;

class CCommunicationServerClient : public CComInterfacePtr<ICommunicationServer>, public CComponentClient {
public:
    explicit CCommunicationServerClient(const CString& strComponentName);
    ~CCommunicationServerClient() override;

    // "linkhubd.CommunicationServer" as a local server, else "linkhub.CommunicationServer".
    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG PrepareForTimeAdjustment(LONGLONG i64AdjustMs) override;
    LONG TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) override;
    LONG PrepareForSleep() override;
    LONG RecoverFromSleep() override;

    LONG Init();
    // The engine's activity: 0 inactive, 1 receiving, 2 transmitting, 3 both. The pointer is
    // handed to the component as it is.
    LONG GetStatus(LONG* plStatus);
    LONG GetConnectionStatus(CConnectionStatus* pConnectionStatus);
    LONG GetFTPStatistics(CFTPStatistics* pFTPStatistics);
    LONG GetChannelStatistics(LONG lChannelIndex, CChannelStatistics* pChannelStatistics);
    // A CXmlNotification (or any XML element) packed and passed by value. A notification that
    // cannot be packed gives -6 without a line and without a call.
    LONG PostNotificationMessage(CXmlElement* pNotification);

    CErrorLog m_ErrorLog;
};
