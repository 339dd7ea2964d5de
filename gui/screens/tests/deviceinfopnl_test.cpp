// The device info screen on the simulated board: the blocks read on the file worker when the screen
// is shown, logic version 1 as the board reports it, and a board whose "KIP1:" does not open.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <cstring>

#include "gui/screens/DeviceInfoPnl.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace deviceinfopnl_test {

CString RowOf(const CShellListView& list, const char* name) {
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.GetItemText(i, 0) == name) return list.GetItemText(i, 1);
    return "(absent)";
}

class DeviceInfoPnlTest : public ::testing::Test {
protected:
    void Open() {
        m_workers.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        m_panel.SetStrips(&m_screen.navigation, &m_screen.status);
        m_panel.SetCallWorkers(&m_workers);
        ASSERT_TRUE(m_panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                                   "Device Info", &m_screen.top));
        m_panel.Activate(TRUE, nullptr);
        ASSERT_TRUE(screentest::Settle(m_workers));
    }
    void TearDown() override {
        m_panel.DestroyWindow();
        m_workers.Stop();
        platform::simboard::ClearFaults("KIP1:");
    }
    platform::ScopedDeviceFolder m_folder{"kelp-deviceinfopnl"};
    CScreenCallWorkers m_workers;
    shelltest::TestScreen m_screen;
    CDeviceInfoPnl m_panel;
};

TEST_F(DeviceInfoPnlTest, ShowsTheBoardsBlocks) {
    platform::simboard::Bytes instrument(512, 0);
    const char16_t name[] = u"Kelp Logger";
    std::memcpy(instrument.data(), name, sizeof(name) - 2);
    platform::simboard::SetValue("KIP1:", "instrument", instrument);
    platform::simboard::SetAddressByte(0, 1);  // programmable-logic version 1
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(m_panel.m_titleText.GetText(), CString("Device Info"));
    EXPECT_EQ(RowOf(m_panel.m_list, "Product Name"), CString("Kelp Logger"));
    EXPECT_EQ(RowOf(m_panel.m_list, "Xilinx Version"), CString("1"));
    EXPECT_EQ(RowOf(m_panel.m_list, "Display Type"), CString("CMEL OLED"));
    QTest::keyClick(&m_panel, Qt::Key_Right);
    EXPECT_EQ(RowOf(m_panel.m_list, "Not enabled"), CString(""));
    QTest::keyClick(&m_panel, Qt::Key_Right);
    EXPECT_EQ(RowOf(m_panel.m_list, "Layout Version"), CString("Prototype"));
    // Six tabs, more than the row holds: each reached by the keys and drawn whole when current.
    EXPECT_TRUE(m_panel.m_tabs.HasScrollArrows());
    screentest::ExpectEveryTabReachedWhole(m_panel, m_screen.top, [&] { return screentest::Settle(m_workers); });
}

TEST_F(DeviceInfoPnlTest, WithoutTheKernelDriverTheBytesStay255) {
    platform::simboard::FailOpen("KIP1:");
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(RowOf(m_panel.m_list, "Xilinx Version"), CString("255"));
    EXPECT_EQ(RowOf(m_panel.m_list, "Display Type"), CString("255"));
    EXPECT_EQ(RowOf(m_panel.m_list, "Image Version"), CString("0.0.0"));
}

}  // namespace deviceinfopnl_test
