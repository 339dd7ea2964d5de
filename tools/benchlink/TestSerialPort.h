// CTestSerialPort: a serial port that a line or loopback test opens for the length of one test
// (115200 baud, 8 data bits, stop bits code 0, no parity, no flow control). Its receiver thread
// collects what arrives; the test takes the text once, after its wait.
#pragma once

#include <mutex>

#include "common/SerialPort.h"
#include "platform/types/cstring.h"

class CTestSerialPort : public CSerialPort {
public:
    // At most this much received text is kept (the loopback text is 61 characters); more is dropped.
    static constexpr int kMaxReceivedText = 64 * 1024;

    CTestSerialPort() = default;
    ~CTestSerialPort() override;

    // Opens COM<port> with the test settings; FALSE when it could not be opened.
    BOOL OpenTestPort(long port);
    // The text received since the last call, removed.
    CString TakeReceivedText();

    void OnReceiveText(const CString& text) override;

private:
    std::mutex m_Lock;
    CString m_strReceived;
};
