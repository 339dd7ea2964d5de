// The GSM SMS modem: listing, reading and answering short messages in text mode.
#include "components/modem/modems/ModemGsmSms.h"

CModemGsmSms::CModemGsmSms(HANDLE hErrorLog) : CModemAtCommand("ModemManager", hErrorLog) {
    m_ErrorLog.SetClassName("CModemGsmSms");
}

// StopModule is called here because, once the base destructor runs, a virtual call no longer
// reaches this class's overrides such as OnNewFrame, and the message members are gone.
CModemGsmSms::~CModemGsmSms() { StopModule(); }

BOOL CModemGsmSms::IsValidSender(const CString& strNumber) {
    const int start = strNumber.GetAt(0) == '+' ? 1 : 0;
    // At least one digit must follow the optional sign. For "+" alone both start and the length
    // are 1, so it is refused here; without this test the loop would find nothing wrong and accept
    // it.
    if (strNumber.GetLength() <= start) return FALSE;
    for (int i = start; i < strNumber.GetLength(); ++i)
        if (strNumber[i] < '0' || strNumber[i] > '9') return FALSE;
    return TRUE;
}

CString CModemGsmSms::RemoveControlCharacters(const CString& strText) {
    CString out;
    for (int i = 0; i < strText.GetLength(); ++i) {
        // The cast matters where char is signed: a byte such as 0xE4 would be negative, compare
        // below 0x20 and be dropped. CR is dropped too, so a CR LF in an answer leaves as LF.
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) continue;
        out.AppendChar(static_cast<char>(c));
    }
    return out;
}

// ---- data ----

BOOL CModemGsmSms::DeliverModemData(const CString& strText) {
    // Nothing is sent here: the text replaces the previous one and waits until MakeAnswer fetches
    // it. This lock is separate from the message lock, so a delivery does not wait for the receive
    // path.
    CSingleLock lock(&m_DataLock, TRUE);
    m_strLatestData = strText;
    return TRUE;
}

CString CModemGsmSms::GetLatestData() {
    CSingleLock lock(&m_DataLock, TRUE);
    return m_strLatestData;
}

BOOL CModemGsmSms::InitializeDataSession() {
    const BOOL base = CModemAtCommand::InitializeDataSession();
    {
        CSingleLock lock(&m_DataLock, TRUE);
        // A DATA request that comes before the first delivery of this session gets "No data
        // available", not a record of the session before.
        m_strLatestData.Empty();
    }
    // The base result is held back until the end, so these commands run even when the base failed.
    // With flag 3, AT+CMGD deletes the read, sent and unsent stored messages and leaves unread
    // ones for the next listing.
    const BOOL echoOff = SendModemCommand("ATE0\r", SIGNAL_OK, SIGNAL_ERROR, 2000);
    const BOOL deleted = echoOff && SendModemCommand("AT+CMGD=1,3\r", SIGNAL_OK, SIGNAL_ERROR, 2000);
    return base && echoOff && deleted;
}

BOOL CModemGsmSms::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    if (!GetSettings()) return FALSE;
    if (!CModemAtCommand::LoadConfig(pSensorInfo)) {
        m_ErrorLog.LogDeepError("LoadConfig()", "Error", "LoadConfig failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemGsmSms::GetModemStatus(CModemStatus& status) {
    auto count = [](long value) {
        CString text;
        text.Format("%d", static_cast<int>(value));
        return text;
    };
    return FillModemStatus(status, {{"SMS Transmitted", count(m_lSmsTransmitted.load())},
                                    {"Payload Bytes Delivered", CounterText(CModemCounters::PAYLOAD_BYTES_DELIVERED)},
                                    {"Payload Bytes Transmitted", CounterText(CModemCounters::PAYLOAD_BYTES_TRANSMITTED)},
                                    {"SMS Received", count(m_lSmsReceived.load())},
                                    {"Comport Bytes Transmitted", CounterText(CModemCounters::COMPORT_BYTES_TRANSMITTED)},
                                    {"Comport Bytes Received", CounterText(CModemCounters::COMPORT_BYTES_RECEIVED)},
                                    {"Modem Errors", CounterText(CModemCounters::MODEM_ERRORS)}});
}

// ---- commands and messages out ----

BOOL CModemGsmSms::SendModemCommand(const CString& strCommand, unsigned uOk, unsigned uError, DWORD dwTimeout) {
    const char* const method = "SendModemCommand(CString, CEvent*, CEvent*, DWORD)";
    // The reset must come before the write. A signal left by an earlier command would end the wait
    // at once, and a reset after the write could wipe out a quick answer.
    ResetSignals(uOk | uError);
    if (!WriteCommandText(strCommand, method)) return FALSE;
    if (uOk == 0) return TRUE;
    const unsigned got = WaitForSignals(uOk | uError, dwTimeout);
    // Only the awaited signal by itself is success. Zero means that the time ran out; every other
    // value is reported as an error answer.
    if (got == uOk) return TRUE;
    m_ErrorLog.LogDeepError(method, "Error", got != 0 ? "Modem error respons" : "Modem respons time out");
    return FALSE;
}

BOOL CModemGsmSms::SendSMS(const CString& strNumber, const CString& strText) {
    const char* const method = "SendSMS(CString, CString)";
    if (strText.GetLength() > kMaxSmsLength) {
        m_ErrorLog.LogDeepError(method, "Error", "SMS message to long");
        return FALSE;
    }
    if (!SendModemCommand("ATE0\r", SIGNAL_OK, SIGNAL_ERROR, 2000)) return FALSE;
    if (!SendModemCommand("AT+CMGF=1\r", SIGNAL_OK, SIGNAL_ERROR, 2000)) return FALSE;
    // The text may only follow once the modem has shown its prompt, which ProcessReceiveBuffer
    // turns into SIGNAL_PROMPT.
    if (!SendModemCommand("AT+CMGS=\"" + strNumber + "\"\r", SIGNAL_PROMPT, SIGNAL_ERROR, 2000)) return FALSE;
    // 0x1A (Ctrl-Z) ends the text and makes the modem send it. The confirmation may take as long
    // as the network needs, hence 10 s where the other steps get 2 s.
    if (!SendModemCommand(strText + CString('\x1A'), SIGNAL_SEND_CONFIRM, SIGNAL_ERROR, 10000)) return FALSE;
    m_lSmsTransmitted.fetch_add(1);
    m_Counters.Add(CModemCounters::PAYLOAD_BYTES_DELIVERED, static_cast<DWORD>(strText.GetLength()));
    m_Counters.Add(CModemCounters::PAYLOAD_BYTES_TRANSMITTED, static_cast<DWORD>(strText.GetLength()));
    return TRUE;
}

BOOL CModemGsmSms::SendLongSMS(const CString& strNumber, const CString& strText) {
    CString rest = strText;
    // Example: 200 characters whose last LF within the first 160 is at index 149 go out as 150
    // characters, LF included, and then 50. An LF at index 0 is no cut point, as it would make a
    // message of the LF alone; the cut is then at 160.
    while (rest.GetLength() > kMaxSmsLength) {
        const CString first = rest.Left(kMaxSmsLength);
        const int lf = first.ReverseFind('\n');
        const CString message = lf >= 1 ? first.Left(lf + 1) : first;
        if (!SendSMS(strNumber, message)) return FALSE;
        rest = rest.Mid(message.GetLength());
    }
    if (rest.IsEmpty() && !strText.IsEmpty()) return TRUE;
    // An empty text skips the loop and is sent as one empty message.
    return SendSMS(strNumber, rest);
}

CString CModemGsmSms::MakeAnswer(const CString& strText) {
    CString request = strText;
    // Only this copy is put in upper case; the usage answer below quotes the text as it was
    // received.
    request.MakeUpper();
    if (request == "DATA") {
        const CString data = GetLatestData();
        return data.IsEmpty() ? CString("No data available") : data;
    }
    if (request == "INFO") {
        CString answer = GetDeviceInfoText();
        const CString site = GetSiteInfoText();
        if (!site.IsEmpty()) answer += "\n\nSite Info\n" + site;
        return answer;
    }
    if (request == "GETINFOANDDATA") {
        CString answer = "Sms Version: 1\n";
        if (HasFormat()) {
            answer += GetDeviceInfoText() + "\n" + "Site Info\n" + GetSiteInfoText();
        }
        answer += "Data\n" + GetLatestData() + "\r\n";
        return answer;
    }
    CString answer;
    answer.Format("%s: is not a valid request.\r\nSend INFO to receive station information.\r\nSend DATA to receive "
                  "last record.",
                  strText.GetString());
    return answer;
}

BOOL CModemGsmSms::HandleCommandRequest() {
    WriteModemLog("HandleCommandRequest()\r\n");
    std::vector<std::unique_ptr<CSmsMessage>> messages;
    {
        CSingleLock lock(&m_MessageLock, TRUE);
        // The list is taken over in one step and the lock released before anything is sent.
        // SendSMS waits for signals that OnNewFrame sets, and OnNewFrame needs this same lock for
        // every line.
        messages.swap(m_Messages);
    }
    CString line;
    line.Format("No Of Messages(%d)\r\n", static_cast<int>(messages.size()));
    WriteModemLog(line);
    for (const auto& message : messages) {
        WriteModemLog("Message from " + message->m_strSender + ": " + ShownCommand(message->m_strText) + "\r\n");
        if (!IsValidSender(message->m_strSender)) {
            m_ErrorLog.LogWarning("HandleCommandRequest()", "Warning",
                                  "Message from an invalid sender not answered: " + message->m_strSender);
            continue;
        }
        // The messages have already left the list, so an answer that fails to go out is not tried
        // again; the loop goes on with the next sender.
        SendLongSMS(message->m_strSender, RemoveControlCharacters(MakeAnswer(message->m_strText)));
    }
    return TRUE;
}

BOOL CModemGsmSms::HandleModemRequest() {
    {
        // A listing cut short earlier leaves no half-read message behind.
        CSingleLock lock(&m_MessageLock, TRUE);
        m_pPending.reset();
    }
    // The order matters: listing marks the messages as read, and the delete then removes them from
    // the modem. If the listing fails, the delete is not sent and the messages stay stored.
    return SendModemCommand("ATE0\r", SIGNAL_OK, SIGNAL_ERROR, 2000) &&
           SendModemCommand("AT+CMGL=\"REC UNREAD\"\r", SIGNAL_OK, SIGNAL_ERROR, 2000) &&
           SendModemCommand("AT+CMGD=1,3\r", SIGNAL_OK, SIGNAL_ERROR, 2000);
}

int CModemGsmSms::GetWaitingMessageCount() {
    CSingleLock lock(&m_MessageLock, TRUE);
    // A message whose text is still being read is in m_pPending and is not counted.
    return static_cast<int>(m_Messages.size());
}

// ---- receive path ----

void CModemGsmSms::ProcessReceiveBuffer() {
    CString& buffer = ReceiveBuffer();
    for (;;) {
        BOOL reading;
        {
            // Looked up again on each round, because the line handled last may have opened or
            // ended a message.
            CSingleLock lock(&m_MessageLock, TRUE);
            reading = m_pPending != nullptr;
        }
        // The send prompt; a message text being read may begin with the same two characters.
        if (!reading && buffer.Left(2) == "> ") {
            WriteModemLog("OnSmsTerminalReady()\r\n");
            // The prompt comes without a line end, so TakeNextLine would never return it; it has
            // to be cut off the buffer here.
            buffer.Delete(0, 2);
            SetSignals(SIGNAL_PROMPT);
            continue;
        }
        CString line;
        if (!TakeNextLine(line)) break;
        OnNewFrame(line);
    }
}

void CModemGsmSms::CompletePendingMessage() {
    if (!m_pPending) return;
    // The empty line most modems put before the final result is not part of the text.
    CString& text = m_pPending->m_strText;
    while (!text.IsEmpty() && text[text.GetLength() - 1] == '\n') text.Delete(text.GetLength() - 1);
    if (static_cast<int>(m_Messages.size()) >= kMaxListedMessages) {
        WriteModemLog("Message buffer is full, message dropped\r\n");
        m_ErrorLog.LogWarning("OnNewFrame(CString&)", "Warning", "Too many messages, message dropped");
        m_pPending.reset();
        return;
    }
    // The move leaves m_pPending empty, which ends the text-reading state for OnNewFrame and
    // ProcessReceiveBuffer.
    m_Messages.push_back(std::move(m_pPending));
    m_lSmsReceived.fetch_add(1);
    SignalCommandRequest();
}

void CModemGsmSms::ParseMessageHeader(const CString& strRest) {
    auto message = std::make_unique<CSmsMessage>();
    std::vector<CString> fields;
    int start = 0;
    for (;;) {
        // Commas inside quotes split as well, and the field count relies on it: 3,"REC
        // UNREAD","+123",,"d,t" gives the six fields 3, REC UNREAD, +123, an empty one, d and t.
        // The sender is the third.
        const int comma = strRest.Find(',', start);
        CString field = comma < 0 ? strRest.Mid(start) : strRest.Mid(start, comma - start);
        field.Trim(" \t");
        field.Trim('"');
        fields.push_back(field);
        if (comma < 0) break;
        start = comma + 1;
    }
    long index = -1;
    if (fields.size() < 6 || !ReadInteger(fields[0], index)) {
        m_ErrorLog.LogError("OnModemResponseCMGL(CString)", "Error", "Failed to parse SMS header");
        return;
    }
    message->m_lIndex = index;
    message->m_strSender = fields[2];
    m_pPending = std::move(message);
}

void CModemGsmSms::OnNewFrame(const CString& strLine) {
    WriteModemLog("OnNewFrame(" + ShownCommand(strLine) + ")\r\n");
    {
        CSingleLock lock(&m_MessageLock, TRUE);
        if (m_pPending) {
            // The text runs until the next header or the listing's final result.
            if (strLine.Left(6) == "+CMGL:") {
                CompletePendingMessage();
                ParseMessageHeader(strLine.Mid(6));
                return;
            }
            // Only the exact words end a text, so a line such as "OK, thanks" stays part of it.
            // Outside a text the first letters are enough, as the tests further down show.
            if (strLine != "OK" && strLine != "ERROR") {
                // The line count decides about the separator, not the text length, so an empty
                // first line is kept: "" and "DATA" become LF and "DATA".
                if (m_pPending->m_nLines++ > 0) m_pPending->m_strText += "\n";
                m_pPending->m_strText += strLine;
                return;
            }
            // There is no return here: the "OK" or "ERROR" that ended the text must still set its
            // signal below, after the message has been queued, so HandleModemRequest resumes with
            // the list complete.
            CompletePendingMessage();
        }
    }
    if (strLine.IsEmpty()) {
        WriteModemLog("OnModemResponseNewLine()\r\n");
    } else if (strLine.Left(6) == "+CMGS:") {
        WriteModemLog("OnModemResponseCMGS(" + strLine.Mid(6) + ")\r\n");
        SetSignals(SIGNAL_SEND_CONFIRM);
    } else if (strLine.Left(6) == "+CMTI:") {
        WriteModemLog("OnModemResponseCMTI(" + strLine.Mid(6) + ")\r\n");
        // The listing is only requested. Sending it from the receive path would wait for an "OK"
        // that this same path has to read.
        SignalModemRequest();
    } else if (strLine.Left(6) == "+CMGL:") {
        CSingleLock lock(&m_MessageLock, TRUE);
        ParseMessageHeader(strLine.Mid(6));
    } else if (strLine.Left(2) == "OK") {
        WriteModemLog("OnModemResponseOk()\r\n");
        SetSignals(SIGNAL_OK);
    } else if (strLine.Left(5) == "ERROR") {
        WriteModemLog("OnModemResponseError()\r\n");
        SetSignals(SIGNAL_ERROR);
    }
}
