// CModemCommandSeam: hands the commands of the modems (plain serial output, Iridium SBD) to the
// manager's one ASCII command handler. Each modem gets a peer object that lets the handler reach
// the modem's records, answers and message size; the peer lives as long as the seam, so the
// pieces of a long answer stay with the modem that asked for them.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "components/modem/AsciiCommandHandler.h"
#include "components/modem/modems/ModemComPort.h"

class CModemCommandSeam : public IModemCommandHandler {
public:
    explicit CModemCommandSeam(CKelpAsciiCommandHandler& handler) : m_Handler(handler) {}
    ~CModemCommandSeam() override;
    CModemCommandSeam(const CModemCommandSeam&) = delete;
    CModemCommandSeam& operator=(const CModemCommandSeam&) = delete;

    LONG HandleCommand(CModemComPort* pModem, const CString& strCommand, CString& strAnswer) override;
    void DoPendingReset() override;

    // The longest message the modem sends (0: no limit); its answers are "RSP:" + command + ":" +
    // answer, so a piece of a long answer fits beside that.
    void SetMessageLimit(CModemComPort* pModem, int nMaxMessage);
    // Forgets the modem (before it is deleted).
    void Forget(CModemComPort* pModem);

private:
    class Peer;
    Peer* PeerOf(CModemComPort* pModem);

    CKelpAsciiCommandHandler& m_Handler;
    std::mutex m_Lock;
    std::map<CModemComPort*, std::unique_ptr<Peer>> m_Peers;
};
