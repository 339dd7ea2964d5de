// portcheck's one dialog (the whole 320 x 240 screen): opens COM8 at 115200 baud at start and says
// "Device is ready"; shows what arrives and acts on the line commands "gs" (sleep), "cw" (clear the
// wake-up flags) and "cws" (both); on every wake-up of the device it sends "Device is awake" and the
// register dump. A port, driver or register that fails is shown on the dialog's message line; the
// GUI thread never waits on the port's peer.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/KernelIOProxy.h"
#include "gui/shell/ShellWnd.h"
#include "tools/portcheck/TestSerialPort.h"

namespace portcheck {

// The received text is kept up to this many characters (its newest part).
constexpr int kReceivedTextLimit = 32 * 1024;

// The register dump of "Read Xili" and of a wake-up: the text, and the failures met on the way
// ("GetXilinxRegister failed" per failed register read, "Get gpio register failed").
struct RegisterDump {
    std::string text;
    std::vector<std::string> failures;
};
RegisterDump ReadRegisters(CKernelIOProxy& kip);

class CPortCheckDlg : public CShellWnd {
public:
    CPortCheckDlg();
    ~CPortCheckDlg() override;

    // What OnInitDialog does: opens "KIP1:", COM8 at 115200 baud, says "Device is ready", registers
    // the wake-up notification and starts the wake-up worker.
    void InitDialog();

    CTestSerialPort& Port() { return m_port; }
    QComboBox* PortCombo() const { return m_portCombo; }
    QComboBox* BaudCombo() const { return m_baudCombo; }
    QLineEdit* TransmitText() const { return m_transmitText; }
    QPlainTextEdit* ReceivedText() const { return m_received; }
    QPlainTextEdit* RegisterText() const { return m_registers; }
    QCheckBox* PowerBox() const { return m_power; }
    QCheckBox* Rs422Box() const { return m_rs422; }
    QCheckBox* CrLfBox() const { return m_crlf; }
    QPushButton* OpenButton() const { return m_open; }
    QPushButton* TransmitButton() const { return m_transmit; }
    QLabel* MessageLine() const { return m_message; }
    // Messages shown since start, oldest first.
    const std::vector<std::string>& Messages() const { return m_messages; }

    void OnOpenClose();
    void OnReadRegisters();
    void OnClearWakeupFlags();

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    void OnDiscardedMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void OnPiece(const std::string& piece);
    void ShowMessage(const std::string& text);
    bool ClearWakeupFlags();
    void WakeupWorker();

    CTestSerialPort m_port;
    CKernelIOProxy m_kip;
    bool m_kipOpen = false;
    UINT m_receiveMsg = 0;
    QComboBox* m_portCombo = nullptr;
    QComboBox* m_baudCombo = nullptr;
    QLineEdit* m_transmitText = nullptr;
    QPlainTextEdit* m_received = nullptr;
    QPlainTextEdit* m_registers = nullptr;
    QCheckBox* m_power = nullptr;
    QCheckBox* m_rs422 = nullptr;
    QCheckBox* m_crlf = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_transmit = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_message = nullptr;
    std::vector<std::string> m_messages;
    // The received text as it came (the edit shows it; commands are sought in it).
    std::string m_text;

    HANDLE m_notification = nullptr;
    HANDLE m_stopEvent = nullptr;
    std::thread m_wakeWorker;
};

}  // namespace portcheck
