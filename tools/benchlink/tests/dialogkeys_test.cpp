// The key test from the PC test box's side: it starts the test (1300), the operator presses the
// arrows, Return and Escape on the dialog (offscreen), and the result (1301) reports each key and
// whether they came in order.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/benchlink/BenchlinkDlg.h"
#include "tools/benchlink/tests/TestBoxPeer.h"

namespace dialogkeys_test {

using testbox_peer::RequestXml;

// Runs the real dialog and its engine in process, with the test box on the other end of the COM2
// pseudo-terminal. A test case calls Ask with 1300, then Press, then Ask with 1301, so the key
// presses always fall between two answered requests. The result comes back over the serial channel
// and is compared as flat strings.
class DialogKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Com2.ok());
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\busprobe.dll", "\\Windows\\pulseprobe.dll"}));
        m_bEntered = true;
        m_Dlg = std::make_unique<benchlink::CBenchlinkDlg>();
        ASSERT_TRUE(m_Dlg->Create(benchlink::IDD_BENCHLINK_DIALOG, nullptr));
        m_Dlg->show();
        // The port opens while events are processed, so waiting here keeps the first request from
        // going out before the engine can read it.
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_Dlg->GetEngine().IsPortOpen() != FALSE; }));
    }
    // Also runs when an ASSERT in SetUp failed, hence the flag. The dialog goes first, while the
    // host environment and the pseudo-terminal still exist.
    void TearDown() override {
        m_Dlg.reset();
        if (m_bEntered) {
            kelptest::LeaveHostTest(m_Folder.path());
        }
    }
    // The values of one test's response as "ID|Descr|value".
    std::vector<std::string> Ask(const std::string& id, const std::string& testID) {
        const std::optional<testbox_peer::Response> r = m_Box.Ask(RequestXml(id, testID));
        EXPECT_TRUE(r.has_value()) << testID;
        std::vector<std::string> values;
        // A missing response has already failed the test above; the empty list only avoids reading
        // it, since callers also expect an empty list from 1300.
        if (!r) return values;
        EXPECT_EQ(r->success.value_or(""), "true") << testID << " " << r->info.value_or("");
        for (const testbox_peer::ReturnValue& v : r->values) values.push_back(v.id + "|" + v.descr + "|" + v.value);
        return values;
    }
    // The keys go to the focused debug text control, not to the dialog itself, so the dialog has
    // to pick them up on their way to a child.
    void Press(const std::vector<Qt::Key>& keys) {
        QWidget* edit = m_Dlg->GetDlgItem(benchlink::IDC_DEBUG_TEXT);
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        for (Qt::Key key : keys) QTest::keyClick(edit, key);
    }

    platform::ScopedDeviceFolder m_Folder{"kelp-benchlink-keys"};
    kelptest::PseudoTerminalPeer m_Com2{2};
    // Holds on to m_Com2, so it must be declared after it.
    testbox_peer::TestBox m_Box{m_Com2};
    std::unique_ptr<benchlink::CBenchlinkDlg> m_Dlg;
    bool m_bEntered = false;
};

TEST_F(DialogKeysTest, KeysPressedOnTheDialogReachTheKeyTest) {
    const std::vector<std::string> inOrder = {"0|Right key|true", "1|Left key|true", "2|Up key|true",
                                              "3|Down key|true",  "4|Enter key|true", "5|Esc key|true",
                                              "6|Key Sequence|true"};
    EXPECT_TRUE(Ask("k1", "1300").empty());
    Press({Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape});
    EXPECT_EQ(Ask("k2", "1301"), inOrder);
    // Return and Escape were among the keys, and neither closed the dialog.
    EXPECT_TRUE(m_Dlg->isVisible());

    // Right twice: every key pressed, the sequence spoilt; a new start clears it all.
    EXPECT_TRUE(Ask("k3", "1300").empty());
    // The second Right comes where Left is due, so value 6 turns false while 0 to 5 stay true.
    Press({Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape});
    std::vector<std::string> spoilt = inOrder;
    spoilt.back() = "6|Key Sequence|false";
    EXPECT_EQ(Ask("k4", "1301"), spoilt);
    EXPECT_TRUE(Ask("k5", "1300").empty());
    Press({Qt::Key_Right, Qt::Key_Left});
    // Right and Left were in order, yet value 6 is false: an unfinished sequence does not pass.
    // Values 2 to 5, true in k4, show the reset.
    EXPECT_EQ(Ask("k6", "1301"), (std::vector<std::string>{"0|Right key|true", "1|Left key|true", "2|Up key|false",
                                                          "3|Down key|false", "4|Enter key|false", "5|Esc key|false",
                                                          "6|Key Sequence|false"}));
}

}  // namespace dialogkeys_test
