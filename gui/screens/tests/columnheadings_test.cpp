// Each tabbed screen heads its two columns with its own texts and gives its name column its own
// width: the error-log viewer "Time" and "Value", the node configuration screen "Property" and
// "Value", the others "Name" and "Value"; the headings drawn whole.
#include <gtest/gtest.h>

#include "gui/screens/CommunicationStatusPnl.h"
#include "gui/screens/ConfigScreens.h"
#include "gui/screens/DeviceInfoPnl.h"
#include "gui/screens/DeviceStatusPnl.h"
#include "gui/screens/ErrorLogPnl.h"
#include "gui/screens/ModemStatusPnl.h"
#include "gui/screens/SensorInfoPnl.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace columnheadings_test {

struct Columns {
    const char* name;
    const char* value;
    int nameWidth;
};

// The screen made as its parent makes it (no component asked), its list's two columns.
template <class Panel>
void ExpectColumns(const char* screenTitle, const Columns& expected) {
    SCOPED_TRACE(screenTitle);
    shelltest::TestScreen screen;
    Panel panel;
    panel.SetStrips(&screen.navigation, &screen.status);
    ASSERT_TRUE(panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                             screenTitle, &screen.top));
    const CShellListView& list = panel.m_list;
    ASSERT_EQ(list.GetColumnCount(), 2);
    EXPECT_EQ(list.GetColumnHeading(0), CString(expected.name));
    EXPECT_EQ(list.GetColumnHeading(1), CString(expected.value));
    EXPECT_EQ(list.ShownHeading(0), QString(expected.name));
    EXPECT_EQ(list.ShownHeading(1), QString(expected.value));
    EXPECT_EQ(list.GetColumnWidth(0), expected.nameWidth);
    panel.DestroyWindow();
}

TEST(ColumnHeadingsTest, EachTabbedScreenHeadsItsOwnColumns) {
    platform::ScopedDeviceFolder folder("kelp-columnheadings");
    ExpectColumns<CErrorLogPnl>("Error Log", {"Time", "Value", 80});
    ExpectColumns<CNodeConfigPnl>("Node Config", {"Property", "Value", 170});
    ExpectColumns<CDeviceStatusPnl>("Device Status", {"Name", "Value", 200});
    ExpectColumns<CDeviceInfoPnl>("Device Info", {"Name", "Value", 150});
    ExpectColumns<CSensorInfoPnl>("Sensor Info", {"Name", "Value", 170});
    ExpectColumns<CCommunicationStatusPnl>("Real-Time Connections", {"Name", "Value", 200});
    ExpectColumns<CModemStatusPnl>("Modem Status", {"Name", "Value", 150});
}

}  // namespace columnheadings_test
