// The socket channels: "LAN Server" (a TCP server for the PC program) and "USB Client" under the
// USB network link (a client of the PC at "ppp_peer"). Both embed a CSocketBase whose hooks make the
// channel open (started), connected (a peer is there) and hand received text to the frame protocol.
#pragma once

#include "common/SocketBase.h"
#include "components/communication/channels/ChannelBase.h"

class CSocketChannel : public CChannelBase {
public:
    explicit CSocketChannel(const CString& name);
    // Stops the socket and the idle watch before anything of the channel goes.
    ~CSocketChannel() override;

    // Sends through the socket: the count sent, -1 without a client.
    long Write(const BYTE* bytes, long length) override;
    // Stops the socket.
    BOOL Close() override;
    BOOL IsReady() override { return IsConnected(); }
    // Clears "Send Feature on Startup", then the base part.
    BOOL LoadConfig(CNodeConfigReader* pNode) override;

    CSocketBase& GetSocket() { return m_Socket; }

private:
    class CChannelSocket : public CSocketBase {
    public:
        explicit CChannelSocket(CSocketChannel& owner) : m_Owner(owner) {}
        void OnStart() override { m_Owner.SetOpen(TRUE); }
        void OnStop() override { m_Owner.SetOpen(FALSE); }
        void OnConnected() override { m_Owner.SetConnected(TRUE); }
        // The peer went: whoever connects next logs in anew.
        void OnDisconnected() override {
            m_Owner.SetAccessLevel(0);
            m_Owner.SetConnected(FALSE);
        }
        // The bytes go to the frame protocol as they came (no detour through text); NUL bytes are
        // dropped, as the split into texts drops them.
        void OnBytesReceived(const BYTE* bytes, long length) override;
        void OnDataReceived(const CString& text) override { m_Owner.OnReceive(text); }

    private:
        CSocketChannel& m_Owner;
    };

    CChannelSocket m_Socket{*this};
};

class CSocketServerChannel : public CSocketChannel {
public:
    CSocketServerChannel();
    ~CSocketServerChannel() override;

    // StartServer with the port and, when keep-alive detection is on, its time-out (else -1).
    BOOL Open() override;
    // The socket's port or time-out differs from the settings.
    BOOL SettingsChanged() override;
    // "LAN Server(client %s)" with the connected client's address.
    CString GetName() override;
    // Ends only the connection the message failed on, if it is still the current one. The server
    // is not restarted: that would also drop a PC program that connected after the one that left.
    void RecoverFromFailedTransmit() override { GetSocket().EndFailedConnection(); }
    // The base part, then "LAN Server Settings" "Port", "Enable Keep Alive Detect", "Keep Alive Time
    // out"; "Channel Selection" "Enable LAN Server"; the data options. FALSE without a node.
    BOOL LoadConfig(CNodeConfigReader* pNode) override;

    LONG m_lPort = 61234;
    BOOL m_bKeepAliveDetect = FALSE;
    LONG m_lKeepAliveTimeout = 60000;

private:
    long ReceiveTimeout() const { return m_bKeepAliveDetect ? m_lKeepAliveTimeout : -1; }
};

class CSocketClientChannel : public CSocketChannel {
public:
    CSocketClientChannel();
    ~CSocketClientChannel() override;

    // StartUsbClient with the port, the keep-alive character and interval (-1 when keep-alive is off).
    BOOL Open() override;
    // The socket's port or keep-alive interval differs from the settings.
    BOOL SettingsChanged() override;
    // The base part, then the data options of "USB Client Data Options"; enabled. FALSE without a node.
    BOOL LoadConfig(CNodeConfigReader* pNode) override;

    LONG m_lPort = 60104;
    BOOL m_bKeepAlive = TRUE;
    LONG m_lKeepAliveInterval = 5000;
    LONG m_lKeepAliveChar = 0;

private:
    long KeepAliveInterval() const { return m_bKeepAlive ? m_lKeepAliveInterval : -1; }
};
