/*
 * Keeps one peer object per modem, made at the modem's first command and found again by the
 * modem's address, and passes commands through it to the shared handler. Forget undoes the
 * pairing.
 */
#include "components/modem/ModemCommandSeam.h"

#include "platform/device/device.h"

BOOL CModemCommandPeer::PauseBetweenPieces(DWORD ms) {
    Sleep(ms);
    return TRUE;
}

CModemCommandSeam::~CModemCommandSeam() = default;

CModemCommandPeer* CModemCommandSeam::PeerOf(CModemComPort* pModem) {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::unique_ptr<CModemCommandPeer>& peer = m_Peers[pModem];
    if (!peer) peer = std::make_unique<CModemCommandPeer>(pModem);
    return peer.get();
}

LONG CModemCommandSeam::HandleCommand(CModemComPort* pModem, const CString& strCommand, CString& strAnswer) {
    if (pModem == nullptr) {
        strAnswer = "PARSE ERROR";
        return CKelpAsciiCommandHandler::COMMAND_REFUSED;
    }
    return m_Handler.HandleCommand(PeerOf(pModem), strCommand, strAnswer);
}

void CModemCommandSeam::DoPendingReset() { m_Handler.DoPendingReset(); }

CString CModemCommandSeam::ShownCommand(const CString& strCommand) {
    return CKelpAsciiCommandHandler::MaskSecrets(strCommand);
}

void CModemCommandSeam::Forget(CModemComPort* pModem) {
    std::unique_ptr<CModemCommandPeer> peer;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Peers.find(pModem);
        if (it == m_Peers.end()) return;
        // The local keeps the peer alive after its map entry is gone, because ForgetModem needs
        // its address. That call runs after m_Lock is released, so the seam's lock and the
        // handler's are not nested.
        peer = std::move(it->second);
        m_Peers.erase(it);
    }
    m_Handler.ForgetModem(peer.get());
}
