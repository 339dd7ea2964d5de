#include "components/modem/ModemCommandSeam.h"

#include "platform/device/device.h"

// The handler's view of one modem.
class CModemCommandSeam::Peer : public IAsciiCommandModem {
public:
    explicit Peer(CModemComPort* pModem) : m_pModem(pModem) {}

    BOOL SendCommandAnswer(int nResult, const CString& strCommand, const CString& strAnswer) override {
        return m_pModem->SendResponse(nResult, strCommand, strAnswer);
    }
    BOOL HandleTransmission() override { return m_pModem->HandleTransmission(); }
    BOOL GetLastDataRecord(int nGroup, CString& strText) override {
        return m_pModem->GetLastDataRecord(nGroup, strText);
    }
    BOOL GetRecordFromHistory(long lRecord, CString& strText) override {
        return m_pModem->GetRecordFromHistory(lRecord, strText);
    }
    BOOL ClearRecordHistory() override { return m_pModem->ClearRecordHistory(); }
    BOOL GetCollectorConnectionText(CString& strText) override { return m_pModem->GetCollectorConnectionText(strText); }
    int GetMaxAnswerLength(const CString& strCommand) override {
        if (m_nMaxMessage <= 0) return 0;
        const int room = m_nMaxMessage - static_cast<int>(("RSP:" + strCommand.str() + ":").size());
        return room > 0 ? room : 1;  // nothing fits: the handler then answers "FAILED"
    }
    BOOL PauseBetweenPieces(DWORD ms) override {
        Sleep(ms);
        return TRUE;
    }

    std::atomic<int> m_nMaxMessage{0};

private:
    CModemComPort* m_pModem;
};

CModemCommandSeam::~CModemCommandSeam() = default;

CModemCommandSeam::Peer* CModemCommandSeam::PeerOf(CModemComPort* pModem) {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::unique_ptr<Peer>& peer = m_Peers[pModem];
    if (!peer) peer = std::make_unique<Peer>(pModem);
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

void CModemCommandSeam::SetMessageLimit(CModemComPort* pModem, int nMaxMessage) {
    PeerOf(pModem)->m_nMaxMessage = nMaxMessage;
}

void CModemCommandSeam::Forget(CModemComPort* pModem) {
    std::unique_ptr<Peer> peer;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Peers.find(pModem);
        if (it == m_Peers.end()) return;
        peer = std::move(it->second);
        m_Peers.erase(it);
    }
    m_Handler.ForgetModem(peer.get());
}
