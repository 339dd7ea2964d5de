/*
 * Joins the channel's frame protocol to a socket, as a server or as a client. Received bytes rise
 * from the embedded socket through OnBytesReceived into the channel's receive path, and outgoing
 * ones pass from Write straight to the socket. LoadConfig only stores settings; Open hands them to
 * the socket, and SettingsChanged compares the two, so a changed port reaches the socket only
 * through another Open.
 */
#include "components/communication/channels/SocketChannel.h"

#include <cstring>

#include "clients/NodeConfigReader.h"

// Passes on the runs between NUL bytes: "ab\0\0cd" gives calls of lengths 2, 0 and 2. A frame
// split this way must be joined again by the receiver. A zero or negative length makes no call.
void CSocketChannel::CChannelSocket::OnBytesReceived(const BYTE* bytes, long length) {
    const char* at = reinterpret_cast<const char*>(bytes);
    const char* const end = at + (length > 0 ? length : 0);
    while (at < end) {
        const char* nul = static_cast<const char*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
        const char* const stop = nul != nullptr ? nul : end;
        m_Owner.OnReceiveBytes(at, static_cast<size_t>(stop - at));
        at = nul != nullptr ? nul + 1 : end;
    }
}

CSocketChannel::CSocketChannel(const CString& name) : CChannelBase(name) {}

CSocketChannel::~CSocketChannel() {
    // The socket's threads call into the channel: they end before any of it goes.
    m_Socket.Stop();
    StopIdleWatch();
}

long CSocketChannel::Write(const BYTE* bytes, long length) { return m_Socket.Send(bytes, length); }

BOOL CSocketChannel::Close() {
    m_Socket.Stop();
    return TRUE;
}

BOOL CSocketChannel::LoadConfig(CNodeConfigReader* pNode) {
    m_bSendFeatureOnStartup = FALSE;
    return CChannelBase::LoadConfig(pNode);
}

CSocketServerChannel::CSocketServerChannel() : CSocketChannel("LAN Server") {}

CSocketServerChannel::~CSocketServerChannel() = default;

BOOL CSocketServerChannel::Open() { return GetSocket().StartServer(m_lPort, ReceiveTimeout()); }

BOOL CSocketServerChannel::SettingsChanged() {
    // Compares the effective time-out: with detection off it is -1, so changing 60000 to 30000
    // then counts as no change.
    return GetSocket().GetPort() != m_lPort || GetSocket().GetReceiveTimeout() != ReceiveTimeout();
}

CString CSocketServerChannel::GetName() {
    CString name;
    name.Format("LAN Server(client %s)", GetSocket().GetPeerAddress().GetString());
    return name;
}

BOOL CSocketServerChannel::LoadConfig(CNodeConfigReader* pNode) {
    const BOOL base = CSocketChannel::LoadConfig(pNode);
    if (pNode == nullptr) return FALSE;
    // &= does not short-circuit, so one failed read still lets the later settings load, while the
    // result stays FALSE.
    BOOL allRead = TRUE;
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, "LAN Server Settings", "Port", &m_lPort, 0);
    allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, "LAN Server Settings", "Enable Keep Alive Detect",
                                   &m_bKeepAliveDetect, 0);
    allRead &= pNode->GetLongValue(kCategoryUserMaintenance, "LAN Server Settings", "Keep Alive Time out",
                                   &m_lKeepAliveTimeout, 0);
    allRead &= pNode->GetBoolValue(kCategorySystemConfiguration, "Channel Selection", "Enable LAN Server", &m_bEnabled, 0);
    allRead &= LoadDataOptions(pNode);
    // Set after LoadDataOptions, so these values hold whatever it stored.
    m_bRecordsToAnyChannel = TRUE;
    m_bNotificationsToAnyChannel = TRUE;
    return base && allRead;
}

CSocketClientChannel::CSocketClientChannel() : CSocketChannel("USB Client") {}

CSocketClientChannel::~CSocketClientChannel() = default;

BOOL CSocketClientChannel::Open() {
    return GetSocket().StartUsbClient(m_lPort, m_lKeepAliveChar, KeepAliveInterval());
}

BOOL CSocketClientChannel::SettingsChanged() {
    return GetSocket().GetPort() != m_lPort || GetSocket().GetKeepAliveInterval() != KeepAliveInterval();
}

BOOL CSocketClientChannel::LoadConfig(CNodeConfigReader* pNode) {
    const BOOL base = CSocketChannel::LoadConfig(pNode);
    if (pNode == nullptr) return FALSE;
    const BOOL options = LoadDataOptions(pNode);
    // Not read from the node: this channel is enabled by every load that has one.
    m_bEnabled = TRUE;
    m_bRecordsToAnyChannel = TRUE;
    m_bNotificationsToAnyChannel = TRUE;
    return base && options;
}
