/*
 * Passes text from the port to the assembler and hands the cut lines on while no lock is held. For
 * this the assembler is moved out of the object, worked on locally and moved back afterwards. A
 * generation counter, raised by ClearReceivedText and SetReceivedText, tells the delivery that its
 * text is no longer wanted.
 */
#include "sensors/lineprobe/SerialLineReceiver.h"

CSerialLineReceiver::CSerialLineReceiver(HANDLE hErrorLog) : m_ReceiverLog("lineprobe.dll", "CSerialLineReceiver") {
    m_ReceiverLog.Open(hErrorLog);
}

CSerialLineReceiver::~CSerialLineReceiver() {
    // The receiver thread calls into this object: it ends before the members go.
    CSerialPort::Close();
}

void CSerialLineReceiver::OnReceiveText(const CString& text) {
    std::string terminator;
    {
        CSingleLock lock(&m_TerminatorLock, TRUE);
        terminator = m_Terminator;
    }
    CLineAssembler work;
    unsigned generation;
    {
        // Taking the assembler and the generation under one lock ties them together: a clear that
        // comes later raises the counter and is noticed below.
        CSingleLock lock(&m_TextLock, TRUE);
        work = std::move(m_Assembler);
        m_Assembler.Clear();
        generation = m_Generation.load();
    }
    bool overflowStarted = false;
    const size_t dropped = work.Feed(
        std::string_view(text.str()), terminator,
        [&](std::string_view line) {
            // Checked before and after the handler, since the handler itself may clear the text.
            // Returning false ends the delivery.
            if (m_Generation.load() != generation) return false;
            OnNewComportResponse(CString(line));
            return m_Generation.load() == generation;
        },
        &overflowStarted);
    {
        CSingleLock lock(&m_TextLock, TRUE);
        // After a clear or replacement the unfinished rest is discarded here, otherwise it would
        // overwrite the newer state.
        if (m_Generation.load() == generation) m_Assembler = std::move(work);
    }
    if (overflowStarted) {
        CString message;
        message.Format("Received text without line end passed %u bytes, %u bytes dropped",
                       static_cast<unsigned>(CLineAssembler::kMaxPendingBytes), static_cast<unsigned>(dropped));
        m_ReceiverLog.LogWarning("OnReceiveText(CString)", "Overflow", message);
    }
}

CString CSerialLineReceiver::GetTerminator() {
    CSingleLock lock(&m_TerminatorLock, TRUE);
    return CString(m_Terminator);
}

void CSerialLineReceiver::SetTerminator(const CString& terminator) {
    CSingleLock lock(&m_TerminatorLock, TRUE);
    m_Terminator = terminator.str();
}

void CSerialLineReceiver::SetReceivedText(const CString& text) {
    CSingleLock lock(&m_TextLock, TRUE);
    m_Assembler.Set(text.str());
    ++m_Generation;
}

CString CSerialLineReceiver::AppendReceivedText(const CString& text) {
    CSingleLock lock(&m_TextLock, TRUE);
    m_Assembler.Set(m_Assembler.Pending() + text.str());
    return CString(m_Assembler.Pending());
}

void CSerialLineReceiver::ClearReceivedText() {
    CSingleLock lock(&m_TextLock, TRUE);
    m_Assembler.Clear();
    ++m_Generation;
}

CString CSerialLineReceiver::GetReceivedText() {
    CSingleLock lock(&m_TextLock, TRUE);
    return CString(m_Assembler.Pending());
}
