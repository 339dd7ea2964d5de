// CModemCommandSeam: hands the commands of the modems (plain serial output, Iridium SBD) to the
// manager's one ASCII command handler. Each modem gets a peer object that lets the handler reach
// the modem's records, answers and message size; the peer lives as long as the seam, so the
// pieces of a long answer stay with the modem that asked for them.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "components/modem/AsciiCommandHandler.h"
#include "components/modem/modems/ModemComPort.h"

// The handler's view of one modem.
class CModemCommandPeer : public IAsciiCommandModem {
public:
    explicit CModemCommandPeer(CModemComPort* pModem) : m_pModem(pModem) {}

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
    // The modem's answers are "RSP:" + command + ":" + answer in one message of its size.
    int GetMaxAnswerLength(const CString& strCommand) override {
        const LONG limit = m_pModem->GetMessageSizeLimit();
        if (limit <= 0) return 0;
        const int room = static_cast<int>(limit) - static_cast<int>(("RSP:" + strCommand.str() + ":").size());
        return room > 0 ? room : 1;  // nothing fits: the handler then answers "FAILED"
    }
    BOOL PauseBetweenPieces(DWORD ms) override;

private:
    CModemComPort* m_pModem;
};

class CModemCommandSeam : public IModemCommandHandler {
public:
    explicit CModemCommandSeam(CKelpAsciiCommandHandler& handler) : m_Handler(handler) {}
    ~CModemCommandSeam() override;
    CModemCommandSeam(const CModemCommandSeam&) = delete;
    CModemCommandSeam& operator=(const CModemCommandSeam&) = delete;

    LONG HandleCommand(CModemComPort* pModem, const CString& strCommand, CString& strAnswer) override;
    void DoPendingReset() override;
    CString ShownCommand(const CString& strCommand) override;

    // Forgets the modem (before it is deleted).
    void Forget(CModemComPort* pModem);

private:
    CModemCommandPeer* PeerOf(CModemComPort* pModem);

    CKelpAsciiCommandHandler& m_Handler;
    std::mutex m_Lock;
    std::map<CModemComPort*, std::unique_ptr<CModemCommandPeer>> m_Peers;
};
