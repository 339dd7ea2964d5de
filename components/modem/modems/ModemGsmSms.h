// CModemGsmSms (ModemTypeID 50): a GSM modem driven with the text-mode short-message commands. It
// pushes nothing: it keeps the latest data text of its group and answers received messages
// "INFO", "DATA" and "GETINFOANDDATA" (any letter case) to the sender; any other text gets a usage
// answer.
//
// Received messages are listed with "+CMGL:" headers; a message's text is every line up to the
// next header or the listing's final "OK"/"ERROR". At most kMaxListedMessages wait to be answered.
// Only senders of an optional "+" and digits are answered, and no control character but LF
// reaches a sent message (a 0x1A would end it early).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "components/modem/modems/ModemAtCommand.h"

// One received message.
struct CSmsMessage {
    long m_lIndex = -1;
    CString m_strSender;
    CString m_strText;
    int m_nLines = 0;  // text lines read so far
};

class CModemGsmSms : public CModemAtCommand {
public:
    static constexpr int kMaxSmsLength = 160;
    static constexpr int kMaxListedMessages = 50;

    explicit CModemGsmSms(HANDLE hErrorLog = nullptr);
    ~CModemGsmSms() override;

    BOOL DeliverModemData(const CString& strText) override;
    BOOL HandleCommandRequest() override;
    BOOL InitializeDataSession() override;
    BOOL HandleModemRequest() override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL GetModemStatus(CModemStatus& status) override;
    void ProcessReceiveBuffer() override;
    void OnNewFrame(const CString& strLine) override;
    LONG GetMessageSizeLimit() override { return kMaxSmsLength; }

    // The send prompt "> " and the send confirmation "+CMGS:", beside the AT base's signals.
    enum : unsigned { SIGNAL_PROMPT = 8u, SIGNAL_SEND_CONFIRM = 16u };
    using CModemAtCommand::SendModemCommand;
    // Writes the command as it is; with a signal to wait for (0: none), waits for it or the
    // error signal (0: none) at most dwTimeout ms.
    BOOL SendModemCommand(const CString& strCommand, unsigned uOk, unsigned uError, DWORD dwTimeout);
    // One message of at most 160 characters.
    BOOL SendSMS(const CString& strNumber, const CString& strText);
    // A longer text as several messages, cut after the last LF within each 160 characters.
    BOOL SendLongSMS(const CString& strNumber, const CString& strText);
    // The answer to a received text (before the control characters are taken out).
    CString MakeAnswer(const CString& strText);

    // TRUE for "+" (optional) followed by one or more digits.
    static BOOL IsValidSender(const CString& strNumber);
    // The text without control characters (below 0x20 but LF, and 0x7F).
    static CString RemoveControlCharacters(const CString& strText);

    CString GetLatestData();
    long GetSmsReceived() const { return m_lSmsReceived.load(); }
    long GetSmsTransmitted() const { return m_lSmsTransmitted.load(); }
    int GetWaitingMessageCount();

private:
    // Ends the message whose text lines are being read (message lock held).
    void CompletePendingMessage();
    void ParseMessageHeader(const CString& strRest);

    CCriticalSection m_MessageLock;
    std::vector<std::unique_ptr<CSmsMessage>> m_Messages;
    std::unique_ptr<CSmsMessage> m_pPending;
    std::atomic<long> m_lSmsReceived{0};
    std::atomic<long> m_lSmsTransmitted{0};
    CCriticalSection m_DataLock;
    CString m_strLatestData;
};
