/*
 * Drives one serial port from a dialog and answers a peer's line commands on it. The port's
 * receiver thread posts the registered message, WindowProc takes the waiting pieces on the GUI
 * thread, and OnPiece joins them into m_text, where the commands are sought. A second thread waits
 * for the wake-up event, sends the register dump through the same port and posts its failures back
 * as heap strings. InitDialog has to run once after construction; OnDestroy ends the worker before
 * it closes the stop event and the port.
 */
#include "tools/portcheck/PortCheckDlg.h"

#include <cstdio>
#include <memory>

#include "platform/board/notify.h"
#include "platform/comms/serial.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"
#include "platform/threads/winmsg.h"

namespace portcheck {

namespace {

// wParam carries a heap std::string that belongs to the message: whoever takes the message out has
// to delete it.
constexpr UINT kMsgShowMessage = WM_USER + 20;
// Used in the notification's application string and in the worker's CreateEvent; the two must
// agree or the wake-up does not reach the worker.
constexpr char kWakeupEvent[] = "__WakeupEvent__";

}  // namespace

// Does not fail as a whole: a register that cannot be read appears as zero and adds an entry to
// failures, so the text alone does not tell a real zero from a failed read. The GUI thread and the
// wake-up worker each pass a proxy of their own.
RegisterDump ReadRegisters(CKernelIOProxy& kip) {
    RegisterDump dump;
    // Same order as the labels in the format string below; values are printed by position, so both
    // must change together.
    const DWORD addresses[8] = {kRegWakeAEnable, kRegWakeAFlag, kRegWakeBEnable, kRegWakeBFlag,
                                kRegROA,         kRegROB,       kRegROC,         kRegROD};
    BYTE values[8] = {};
    for (int i = 0; i < 8; ++i)
        if (!kip.ReadByte(addresses[i], &values[i])) {
            values[i] = 0;
            dump.failures.push_back("GetXilinxRegister failed");
        }
    DWORD gpio = 0;
    if (!kip.GetGPLRx(&gpio)) {
        gpio = 0;
        dump.failures.push_back("Get gpio register failed");
    }
    // The text is 151 characters whatever the values, since a BYTE fills two hex digits and the
    // 32-bit GPIO word eight. Lines added to the format have to fit too, or snprintf cuts the end
    // off.
    char text[400];
    std::snprintf(text, sizeof text,
                  "Wakeup A Enable :0x%02X\r\nWakeup A Flag :0x%02X\r\nWakeup B Enable :0x%02X\r\nWakeup B Flag "
                  ":0x%02X\r\nROA :0x%02X\r\nROB :0x%02X\r\nROC :0x%02X\r\nROD :0x%02X\r\nGPIOx :0x%08X\r\n",
                  values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7],
                  static_cast<unsigned>(gpio));
    dump.text = text;
    return dump;
}

CPortCheckDlg::CPortCheckDlg() {
    setFixedSize(320, 240);
    setWindowTitle("portcheck");
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    m_receiveMsg = RegisterWindowMessage("WMU_COM_RECEIVE");
    auto label = [this](const char* text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        l->setGeometry(x, y, w, 20);
    };
    auto button = [this](const char* text, int x, int y, int w) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(x, y, w, 22);
        return b;
    };
    label("Port1", 2, 2, 30);
    m_portCombo = new QComboBox(this);
    m_portCombo->addItems({"1", "2", "5", "6", "7", "8"});
    m_portCombo->setCurrentText("5");
    m_portCombo->setGeometry(32, 2, 44, 20);
    label("Baudrate", 80, 2, 50);
    m_baudCombo = new QComboBox(this);
    m_baudCombo->addItems({"2400", "4800", "9600", "19200", "57600", "115200"});
    m_baudCombo->setCurrentText("9600");
    m_baudCombo->setGeometry(130, 2, 70, 20);
    m_open = button("Open", 204, 2, 56);
    m_power = new QCheckBox("Power", this);
    m_power->setGeometry(262, 2, 58, 20);
    m_power->setEnabled(false);
    m_rs422 = new QCheckBox("RS422", this);
    m_rs422->setGeometry(2, 24, 60, 20);
    m_crlf = new QCheckBox("CRLF", this);
    m_crlf->setGeometry(64, 24, 56, 20);
    m_transmitText = new QLineEdit("987654321", this);
    m_transmitText->setGeometry(122, 24, 120, 20);
    m_transmit = button("Transmit", 244, 24, 74);
    m_transmit->setEnabled(false);
    m_received = new QPlainTextEdit(this);
    m_received->setReadOnly(true);
    m_received->setGeometry(2, 48, 200, 150);
    m_registers = new QPlainTextEdit(this);
    m_registers->setGeometry(204, 48, 114, 150);
    m_clear = button("Clear", 2, 200, 50);
    QPushButton* sip = button("SIP", 54, 200, 40);
    QPushButton* read = button("Read Xili", 96, 200, 70);
    QPushButton* clearFlags = button("Clear Wa flag", 168, 200, 96);
    m_message = new QLabel(this);
    m_message->setGeometry(2, 223, 316, 16);
    m_message->setStyleSheet("color: #c00000");

    QObject::connect(m_open, &QPushButton::clicked, this, [this] { OnOpenClose(); });
    QObject::connect(m_transmit, &QPushButton::clicked, this, [this] {
        m_port.Transmit(m_transmitText->text().toStdString());
        if (m_crlf->isChecked()) m_port.Transmit("\r\n");
    });
    // m_text has to go as well as the edit: the edit is refilled from m_text with the next piece,
    // so the old text would come back.
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] {
        m_text.clear();
        m_received->clear();
    });
    // clicked fires for the user's click but not for setChecked, so OnOpenClose can untick the box
    // without a second power request.
    QObject::connect(m_power, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_port.SetComPortPower(m_port.PortNumber(), on ? TRUE : FALSE))
            ShowMessage(m_port.MspOpen() ? "Port power failed" : "Driver \"MSP1:\" did not open");
    });
    // The platform has no soft input panel window: the button is there and does nothing.
    QObject::connect(sip, &QPushButton::clicked, this, [] {});
    QObject::connect(read, &QPushButton::clicked, this, [this] { OnReadRegisters(); });
    QObject::connect(clearFlags, &QPushButton::clicked, this, [this] { OnClearWakeupFlags(); });
}

// Virtual calls made from this destructor still reach this class's OnDestroy; from the base
// destructor they no longer would.
CPortCheckDlg::~CPortCheckDlg() { DestroyWindow(); }

// Call once: a second run would assign over a running std::thread, which ends the program. A
// driver, port or notification that fails is reported and the steps after it still run.
void CPortCheckDlg::InitDialog() {
    m_kipOpen = m_kip.Open() != FALSE;
    if (!m_kipOpen) ShowMessage("Driver \"KIP1:\" did not open");
    // Set before OnOpenClose, which takes port, speed and mode from these controls.
    m_portCombo->setCurrentText("8");
    m_baudCombo->setCurrentText("115200");
    m_rs422->setChecked(false);
    OnOpenClose();
    m_port.Transmit("Device is ready\r\n");
    std::string application = std::string(kNamedEventsApplication) + kWakeupEvent;
    CE_NOTIFICATION_TRIGGER trigger{};
    trigger.dwSize = sizeof trigger;
    trigger.dwType = CNT_EVENT;
    trigger.dwEvent = NOTIFICATION_EVENT_WAKEUP;
    trigger.lpszApplication = application.c_str();
    m_notification = CeSetUserNotificationEx(nullptr, &trigger, nullptr);
    if (m_notification == nullptr) ShowMessage("Wake-up notification failed");
    // Made before the thread starts, because the worker copies this handle into its wait list.
    m_stopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_wakeWorker = std::thread([this] { WakeupWorker(); });
}

void CPortCheckDlg::ShowMessage(const std::string& text) {
    m_messages.push_back(text);
    m_message->setText(QString::fromStdString(text));
}

// A toggle: the port's state, not the button's caption, decides between closing and opening. A
// failed open leaves the controls as they were, ready for another try.
void CPortCheckDlg::OnOpenClose() {
    if (m_port.IsOpen()) {
        // Power goes off before Close, which sets PortNumber() to 0; port 0 has no power output,
        // so a later call would return FALSE and switch nothing.
        m_port.SetComPortPower(m_port.PortNumber(), FALSE);
        m_port.Close();
        m_open->setText("Open");
        m_transmit->setEnabled(false);
        m_power->setEnabled(false);
        m_power->setChecked(false);
        for (QWidget* w : {static_cast<QWidget*>(m_clear), static_cast<QWidget*>(m_transmitText),
                           static_cast<QWidget*>(m_portCombo), static_cast<QWidget*>(m_baudCombo),
                           static_cast<QWidget*>(m_rs422)})
            w->setEnabled(true);
        return;
    }
    const int number = m_portCombo->currentText().toInt();
    const DWORD baud = m_baudCombo->currentText().toUInt();
    // The last FALSE clears this port's own wake-up bit. For port 8 the bit therefore goes off
    // here and on again at the end of this method.
    if (!m_port.Open(number, baud, 8, ONESTOPBIT, NOPARITY, FALSE, m_rs422->isChecked() ? TRUE : FALSE, FALSE)) {
        m_port.Close();
        ShowMessage("Error Open");
        return;
    }
    m_open->setText("Close");
    m_port.SetNotifyWindow(GetSafeHwnd(), m_receiveMsg);
    m_portCombo->setEnabled(false);
    m_baudCombo->setEnabled(false);
    m_rs422->setEnabled(false);
    m_transmit->setEnabled(true);
    m_power->setEnabled(true);
    // The wake-up source is always COM8, the port the PC side talks to.
    m_port.SetWakeupSource(8, TRUE);
}

void CPortCheckDlg::OnReadRegisters() {
    const RegisterDump dump = ReadRegisters(m_kip);
    for (const std::string& f : dump.failures) ShowMessage(f);
    m_registers->setPlainText(QString::fromStdString(dump.text));
}

// Both registers are written even if the first write fails, which joining the two calls directly
// with && would not do.
bool CPortCheckDlg::ClearWakeupFlags() {
    const bool a = m_kip.SetValue(static_cast<LONG>(kRegWakeAClear), 0xFF, 0) != FALSE;
    const bool b = m_kip.SetValue(static_cast<LONG>(kRegWakeBClear), 0xFF, 0) != FALSE;
    return a && b;
}

void CPortCheckDlg::OnClearWakeupFlags() {
    ClearWakeupFlags();
    OnReadRegisters();
}

// Commands may arrive in parts, so the search runs over all text kept so far: "g" followed by
// "s\r\n" is found as "gs\r\n". Each command clears the text, or the next piece would trigger it
// again.
void CPortCheckDlg::OnPiece(const std::string& piece) {
    std::string& text = m_text;
    text += piece;
    if (!text.empty() && text.back() == '\r') text += '\n';
    if (text.find("gs\r\n") != std::string::npos) {
        m_port.Transmit("Going to sleep...\r\n");
        text.clear();
        platform::PressPowerOffKey();
    }
    // "cws\r\n" does not match here, because its 'w' is followed by 's' and not by CR.
    if (text.find("cw\r\n") != std::string::npos) {
        m_port.Transmit(ClearWakeupFlags() ? "Wakeup cleared\r\n" : "Clear wakeup failed!!\r\n");
        text.clear();
    }
    if (text.find("cws\r\n") != std::string::npos) {
        text.clear();
        // The device goes to sleep only after both clears succeeded; otherwise the peer gets the
        // failure line and the device stays awake.
        if (ClearWakeupFlags()) {
            m_port.Transmit("wakeup cleared, going to sleep...\r\n");
            platform::PressPowerOffKey();
        } else {
            m_port.Transmit("Clear wakeup failed!!\r\n");
        }
    }
    // A peer that never sends a command does not grow the text without end: its newest part stays.
    if (text.size() > static_cast<size_t>(kReceivedTextLimit)) text.erase(0, text.size() - kReceivedTextLimit);
}

LRESULT CPortCheckDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // A failed registration leaves m_receiveMsg 0, the number of WM_NULL; without the second test
    // that message would be taken for received data.
    if (msg == m_receiveMsg && m_receiveMsg != 0) {
        // Every piece in order, then the text is shown once.
        for (const std::string& piece : m_port.TakeReceived()) OnPiece(piece);
        m_received->setPlainText(QString::fromLatin1(m_text.data(), static_cast<int>(m_text.size())));
        return 1;
    }
    if (msg == kMsgShowMessage) {
        // A failure the wake-up worker met (it touches no window itself).
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(wParam));
        ShowMessage(*text);
        return 1;
    }
    return CShellWnd::WindowProc(msg, wParam, lParam);
}

// A message that is dropped does not reach the unique_ptr in WindowProc, so its string is freed
// here.
void CPortCheckDlg::OnDiscardedMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == kMsgShowMessage) delete reinterpret_cast<std::string*>(wParam);
}

void CPortCheckDlg::WakeupWorker() {
    HANDLE wake = CreateEvent(nullptr, FALSE, FALSE, kWakeupEvent);
    if (wake == nullptr) return;
    CKernelIOProxy kip;
    kip.Open();
    const HANDLE handles[2] = {m_stopEvent, wake};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        // With both events set the lowest index is returned, so a stop wins over a wake-up. A
        // failed wait ends the loop as well.
        if (which != WAIT_OBJECT_0 + 1) break;
        m_port.Transmit("Device is awake\r\n");
        const RegisterDump dump = ReadRegisters(kip);
        for (const std::string& f : dump.failures) {
            auto* text = new std::string(f);
            // Ownership passes to the message only if the post succeeds.
            if (!PostMessage(kMsgShowMessage, reinterpret_cast<WPARAM>(text))) delete text;
        }
        m_port.Transmit(dump.text);
    }
    CloseHandle(wake);
}

// The join comes before the event is closed and before the port is, because the worker waits on
// the one and transmits on the other. A stop set during a dump stays pending until the next wait.
// Cleared handles make a second call harmless.
void CPortCheckDlg::OnDestroy() {
    if (m_stopEvent != nullptr) SetEvent(m_stopEvent);
    if (m_wakeWorker.joinable()) m_wakeWorker.join();
    if (m_stopEvent != nullptr) CloseHandle(m_stopEvent);
    m_stopEvent = nullptr;
    if (m_notification != nullptr) CeClearUserNotification(m_notification);
    m_notification = nullptr;
    m_port.Close();
}

}  // namespace portcheck
