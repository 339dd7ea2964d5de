// The pseudo-binary output (data protocol 10): the mapped values of a group's last record packed
// into printable characters of six bits each (0x40 | bits, 0x7F sent as '?'), with a message
// counter, the record time and number and a CRC-16; the latest messages are kept by record number
// so that a modem can send one again.
#pragma once

#include <deque>
#include <utility>

#include "components/modem/formats/ModemFormatBase.h"

class CModemFormatPseudoBinary : public CModemFormatBase {
public:
    explicit CModemFormatPseudoBinary(CStorageManagerClient* pStorageClient);
    ~CModemFormatPseudoBinary() override;

    BOOL GetDataString(int nGroup, CString& strText) override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    // The newest kept message with that record number (above 0).
    BOOL GetRecordFromHistory(LONG lRecordNumber, CString& strText) override;
    BOOL ClearRecordHistory() override;
    BOOL IsBinaryFormat() override { return TRUE; }
    // 33 characters plus the encoded length of every mapped value as it is held now.
    virtual int GetMessageLength();

    // The message of the values currently held, with the current output counter.
    CString BuildMessage() const;
    LONG GetHistorySize() const { return m_lHistorySize; }

private:
    LONG m_lHistorySize = 100;
    CCriticalSection m_HistoryLock;
    std::deque<std::pair<LONG, CString>> m_History;  // newest first
};
