/*
 * Gathers text from the receiver thread under a lock until the test takes it.
 */
#include "tools/benchlink/TestSerialPort.h"

CTestSerialPort::~CTestSerialPort() {
    // The receiver calls OnReceiveText: it ends before the text goes.
    Close();
}

BOOL CTestSerialPort::OpenTestPort(long port) { return Open(port, 115200, 8, 0, 0, 0, FALSE); }

CString CTestSerialPort::TakeReceivedText() {
    std::lock_guard<std::mutex> lock(m_Lock);
    CString text = m_strReceived;
    m_strReceived.Empty();
    return text;
}

void CTestSerialPort::OnReceiveText(const CString& text) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // With 65530 characters kept, room is 6, so a 10-character text adds only its first 6.
    const int room = kMaxReceivedText - m_strReceived.GetLength();
    if (room <= 0) return;
    m_strReceived += text.GetLength() <= room ? text : text.Left(room);
}
