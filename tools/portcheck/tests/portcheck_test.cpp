// portcheck against a pseudo-terminal peer on the port it opens (COM8 at start): the line commands
// split over reads, "cws" apart from "cw", a piece ending in CR, NUL splitting, a flooding peer,
// the RS-422 refusal of the ports without that mode, and the wake-up dump after the board slept.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <memory>
#include <set>
#include <string>

#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/portcheck/PortCheckDlg.h"

namespace portcheck_test {

namespace sb = platform::simboard;
using portcheck::CPortCheckDlg;

const std::string kReady = "Device is ready\r\n";

class PortcheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Reset();
        ASSERT_TRUE(m_peer.ok());
    }
    // The dialog as the program starts it; the peer has its "Device is ready".
    void Start() {
        m_dialog = std::make_unique<CPortCheckDlg>();
        m_dialog->InitDialog();
        ASSERT_EQ(m_peer.Receive(kReady.size()), kReady);
    }
    void TearDown() override {
        m_dialog.reset();
        sb::ClearFaults("KIP1:");
    }
    // Sends bytes and runs the GUI until the peer got `reply` (what else came before it is returned).
    std::string Exchange(const std::string& bytes, const std::string& reply) {
        EXPECT_TRUE(m_peer.Send(bytes));
        std::string got;
        EXPECT_TRUE(shelltest::ProcessEventsUntil([&] {
            got += m_peer.Drain(5);
            return got.find(reply) != std::string::npos;
        }, 15000)) << "got: " << got;
        return got;
    }
    std::string Received() const { return m_dialog->ReceivedText()->toPlainText().toStdString(); }

    platform::ScopedDeviceFolder m_folder{"kelp-portcheck"};
    kelptest::PseudoTerminalPeer m_peer{8};
    std::unique_ptr<CPortCheckDlg> m_dialog;
};

TEST_F(PortcheckTest, OpensCom8AtStartAsWakeUpSource) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(m_dialog->OpenButton()->text(), "Close");
    EXPECT_EQ(m_dialog->PortCombo()->currentText(), "8");
    EXPECT_EQ(m_dialog->BaudCombo()->currentText(), "115200");
    EXPECT_FALSE(m_dialog->PortCombo()->isEnabled());
    EXPECT_TRUE(m_dialog->PowerBox()->isEnabled());
    EXPECT_NE(sb::GetAddressByte(portcheck::kRegWakeBEnable) & 0x20, 0);
    EXPECT_EQ(sb::GetAddressByte(portcheck::kRegROB) & 0x20, 0);  // RS-232
    // The screen: its controls by their texts, and as a picture of the whole 320 x 240 screen.
    m_dialog->show();
    QCoreApplication::processEvents();
    std::set<std::string> texts;
    for (QAbstractButton* b : m_dialog->findChildren<QAbstractButton*>()) texts.insert(b->text().toStdString());
    for (QLabel* l : m_dialog->findChildren<QLabel*>()) texts.insert(l->text().toStdString());
    for (const char* t : {"Close", "Transmit", "Clear", "SIP", "Read Xili", "Clear Wa flag", "Power", "RS422", "CRLF",
                          "Port1", "Baudrate"})
        EXPECT_EQ(texts.count(t), 1u) << t;
    EXPECT_EQ(m_dialog->TransmitText()->text(), "987654321");
    const QImage picture = shelltest::Snapshot(*m_dialog);
    const QString path = QString::fromStdString(m_folder.path()) + "/portcheck.png";
    ASSERT_TRUE(picture.save(path, "PNG"));
    if (const char* dir = std::getenv("KELP_TEST_PICTURES")) picture.save(QString(dir) + "/portcheck.png", "PNG");
    const QImage back(path);
    ASSERT_EQ(back.size(), QSize(320, 240));
    const QRect open(m_dialog->OpenButton()->geometry());
    std::set<QRgb> colours;
    for (int y = open.top(); y <= open.bottom(); ++y)
        for (int x = open.left(); x <= open.right(); ++x) colours.insert(back.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
    // Transmit with CR LF; power on and off through the COM8 output (index 6).
    m_dialog->CrLfBox()->setChecked(true);
    QTest::mouseClick(m_dialog->TransmitButton(), Qt::LeftButton);
    EXPECT_EQ(m_peer.Receive(11), "987654321\r\n");
    QTest::mouseClick(m_dialog->PowerBox(), Qt::LeftButton);
    EXPECT_NE(sb::GetPortPower(6).state, sb::kPortOff);
    QTest::mouseClick(m_dialog->OpenButton(), Qt::LeftButton);
    EXPECT_EQ(sb::GetPortPower(6).state, sb::kPortOff);
    EXPECT_EQ(m_dialog->OpenButton()->text(), "Open");
    EXPECT_TRUE(m_dialog->PortCombo()->isEnabled());
}

TEST_F(PortcheckTest, SleepCommandSplitOverTwoReadsAndTheWakeUpDump) {
    ASSERT_NO_FATAL_FAILURE(Start());
    sb::SetAddressByte(portcheck::kRegWakeAFlag, 0x09);
    sb::SetAddressByte(portcheck::kRegROC, 0xC3);
    sb::SetWord("KIP1:", "gplrx", 0x12345678);
    ASSERT_TRUE(m_peer.Send("g"));
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return Received() == "g"; }));
    EXPECT_EQ(Exchange("s\r\n", "Going to sleep...\r\n"), "Going to sleep...\r\n");
    EXPECT_TRUE(sb::IsAsleep());
    EXPECT_EQ(Received(), "");
    // The board wakes: the notification sets "__WakeupEvent__" and the worker sends the dump.
    ASSERT_TRUE(sb::WakeBoard("uart"));
    const std::string dump =
        "Device is awake\r\nWakeup A Enable :0x00\r\nWakeup A Flag :0x09\r\nWakeup B Enable :0x20\r\nWakeup B Flag "
        ":0x00\r\nROA :0x00\r\nROB :0x00\r\nROC :0xC3\r\nROD :0x00\r\nGPIOx :0x12345678\r\n";
    EXPECT_EQ(m_peer.Receive(dump.size()), dump);
    // "Read Xili" shows the same registers.
    m_dialog->OnReadRegisters();
    QString shown = QString::fromStdString(dump.substr(17));
    shown.replace("\r\n", "\n");
    EXPECT_EQ(m_dialog->RegisterText()->toPlainText(), shown);
}

TEST_F(PortcheckTest, ClearCommandsAndTheirLineEnds) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* send;
        const char* reply;
        bool sleeps;
    };
    // "cws" is not "cw"; a piece that ends with CR counts as ending its line.
    for (const Case& c : {Case{"cws\r\n", "wakeup cleared, going to sleep...\r\n", true},
                          Case{"cw\r\n", "Wakeup cleared\r\n", false}, Case{"cw\r", "Wakeup cleared\r\n", false}}) {
        SCOPED_TRACE(c.send);
        // A board put to sleep by the previous command wakes: its wake-up dump is read first.
        if (sb::WakeBoard("key")) Exchange("", "GPIOx :0x00000000\r\n");
        sb::SetAddressByte(portcheck::kRegWakeAFlag, 0x0F);
        sb::SetAddressByte(portcheck::kRegWakeBFlag, 0x30);
        const std::string got = Exchange(c.send, c.reply);
        EXPECT_EQ(got.rfind(c.reply, 0), 0u) << got;
        EXPECT_EQ(got.find("Wakeup cleared\r\n") != std::string::npos, !c.sleeps);
        EXPECT_EQ(sb::IsAsleep(), c.sleeps);
        EXPECT_EQ(sb::GetAddressByte(portcheck::kRegWakeAFlag), 0);
        EXPECT_EQ(sb::GetAddressByte(portcheck::kRegWakeBFlag), 0);
        EXPECT_EQ(Received(), "");
    }
    // Clearing that fails is said on the port.
    sb::FailCall("KIP1:", 0x42009);
    EXPECT_EQ(Exchange("cw\r\n", "Clear wakeup failed!!\r\n"), "Clear wakeup failed!!\r\n");
}

TEST_F(PortcheckTest, ZeroBytesSplitPiecesAndAFloodStaysBounded) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(m_peer.Send(std::string("A\0\0B\0", 5)));
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return Received() == "AB"; }));
    QTest::mouseClick(m_dialog->findChildren<QPushButton*>().at(2), Qt::LeftButton);  // Clear
    // 256 KB of text and zero bytes, then a command: the text shown stays bounded and the command
    // at its end is still found.
    std::string flood;
    for (int i = 0; i < 4096; ++i) flood += std::string(60, 'x') + std::string(4, '\0');
    const std::string got = Exchange(flood + "cw\r\n", "Wakeup cleared\r\n");
    EXPECT_EQ(got, "Wakeup cleared\r\n");
    EXPECT_LE(m_dialog->ReceivedText()->toPlainText().size(), portcheck::kReceivedTextLimit);
}

TEST_F(PortcheckTest, Rs422OnlyWhereThePortHasIt) {
    kelptest::PseudoTerminalPeer com1(1), com2(2), com4(4), com5(5), com6(6), com7(7);
    ASSERT_NO_FATAL_FAILURE(Start());
    QTest::mouseClick(m_dialog->OpenButton(), Qt::LeftButton);  // close COM8
    struct Case {
        const char* port;
        bool opens;
        DWORD reg;
        BYTE bit;
    };
    for (const Case& c : {Case{"2", false, 0, 0}, Case{"5", false, 0, 0}, Case{"6", false, 0, 0},
                          Case{"1", true, portcheck::kRegROA, 0x02}, Case{"7", true, portcheck::kRegROB, 0x04},
                          Case{"8", true, portcheck::kRegROB, 0x20}}) {
        SCOPED_TRACE(c.port);
        const size_t messages = m_dialog->Messages().size();
        m_dialog->PortCombo()->setCurrentText(c.port);
        m_dialog->Rs422Box()->setChecked(true);
        QTest::mouseClick(m_dialog->OpenButton(), Qt::LeftButton);
        EXPECT_EQ(m_dialog->Port().IsOpen(), c.opens);
        if (!c.opens) {
            ASSERT_EQ(m_dialog->Messages().size(), messages + 1);
            EXPECT_EQ(m_dialog->Messages().back(), "Error Open");
            EXPECT_EQ(m_dialog->OpenButton()->text(), "Open");
            continue;
        }
        EXPECT_NE(sb::GetAddressByte(c.reg) & c.bit, 0);
        QTest::mouseClick(m_dialog->OpenButton(), Qt::LeftButton);
    }
    // COM4 has neither a mode bit nor a wake-up bit: it never opens, in either mode.
    portcheck::CTestSerialPort port;
    EXPECT_FALSE(port.Open(4, 9600, 8, ONESTOPBIT, NOPARITY, FALSE, FALSE, FALSE));
    EXPECT_FALSE(port.Open(4, 9600, 8, ONESTOPBIT, NOPARITY, FALSE, TRUE, FALSE));
    // RS-232 on COM5 opens; a port missing from the device does not, and says so.
    m_dialog->Rs422Box()->setChecked(false);
    m_dialog->PortCombo()->setCurrentText("5");
    QTest::mouseClick(m_dialog->OpenButton(), Qt::LeftButton);
    EXPECT_TRUE(m_dialog->Port().IsOpen());
}

TEST(PortcheckStart, APortThatDoesNotOpenIsShown) {
    platform::ScopedDeviceFolder folder("kelp-portcheck-none");
    sb::Reset();
    CPortCheckDlg dialog;
    dialog.InitDialog();
    EXPECT_FALSE(dialog.Port().IsOpen());
    EXPECT_EQ(dialog.MessageLine()->text(), "Error Open");
    EXPECT_EQ(dialog.OpenButton()->text(), "Open");
}

}  // namespace portcheck_test

namespace portcheck_test {

TEST(PortcheckPort, ZeroBytesEndPiecesAndEmptyPiecesAreDropped) {
    platform::ScopedDeviceFolder folder("kelp-portcheck-pieces");
    sb::Reset();
    kelptest::PseudoTerminalPeer peer(5);
    ASSERT_TRUE(peer.ok());
    portcheck::CTestSerialPort port;
    ASSERT_TRUE(port.Open(5, 9600, 8, ONESTOPBIT, NOPARITY, FALSE, FALSE, FALSE));
    ASSERT_TRUE(peer.Send(std::string("A\0\0B", 4)));
    std::vector<std::string> pieces;
    ASSERT_TRUE(kelptest::WaitUntil([&] {
        for (std::string& p : port.TakeReceived()) pieces.push_back(std::move(p));
        return pieces.size() >= 2;
    }));
    EXPECT_EQ(pieces, (std::vector<std::string>{"A", "B"}));
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // Closed: nothing more is written.
    EXPECT_FALSE(port.Transmit("x"));
}

}  // namespace portcheck_test
