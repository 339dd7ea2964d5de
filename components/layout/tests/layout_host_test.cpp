// The layout manager behind its host program rigmapd, for real: every client process that asks
// for the local server "rigmapd.LayoutManager" reaches the one layout manager instance, so a layout
// one of them sends is the layout the others read.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "clients/LayoutManagerClient.h"
#include "components/layout/tests/LayoutTestSupport.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/process.h"
#include "platform/runtime/registry.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace layout_host_test {

using namespace layout_test;

constexpr const char* kLibrary = "\\Windows\\rigmap.dll";
constexpr const char* kHost = "\\Windows\\rigmapd.exe";
constexpr const char* kPeer = "\\Windows\\layouttest_client.exe";

using kelptest::RunProgram;
using kelptest::WaitUntil;

// The live rigmapd processes that serve the device folder.
std::vector<pid_t> HostProcesses(const std::string& deviceFolder) {
    return kelptest::DeviceProcesses(deviceFolder, "rigmapd");
}

// The ID of the first serial sensor in the primary layout file.
std::string MarkerFromPrimaryCopy() {
    CXmlLayout stored;
    if (!ParseLayoutFile(kCopies[0].layout, stored)) return "(does not parse)";
    const CXmlLayoutSerialSensor* first = stored.m_HardwareLayout.m_Serial.m_Sensors.GetAt(0);
    return first != nullptr ? first->GetID().GetString() : "";
}

class LayoutHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({kLibrary}, {kHost})); }
    // A host left behind by a failed test goes before its folder does.
    void TearDown() override { kelptest::LeaveHostTest(m_folder.path(), 15000, "rigmapd"); }

    platform::ScopedDeviceFolder m_folder{"kelp-layouthost"};
};

TEST_F(LayoutHostTest, EveryClientProcessSharesTheOneLayoutManager) {
    CString value;
    ASSERT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT, "rigmapd.LayoutManager\\CLSID", "", &value));

    {
        CLayoutManagerClient client("test");
        ASSERT_TRUE(client.Create(TRUE, nullptr));
        ASSERT_EQ(HostProcesses(m_folder.path()).size(), 1u);
        EXPECT_EQ(client.Init(), -300);
        // The other process meets the same, already initialised instance.
        EXPECT_EQ(RunProgram(kPeer, {"init", "-9"}), 0);

        // What this client sends, the other process reads ...
        CXmlLayout layout;
        ASSERT_EQ(client.GetLayoutObject(&layout), 0);
        layout.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor("FROM-TEST", 5));
        ASSERT_EQ(client.SetLayoutObject(&layout), 0);
        EXPECT_EQ(RunProgram(kPeer, {"expect", "FROM-TEST"}), 0);
        EXPECT_EQ(RunProgram(kPeer, {"expect", "SOMETHING-ELSE"}), 1);  // the check can fail

        // ... and the other way round.
        EXPECT_EQ(RunProgram(kPeer, {"set", "FROM-PEER"}), 0);
        CXmlLayoutSerial serial;
        ASSERT_EQ(client.GetSerialLayout(&serial), 0);
        ASSERT_EQ(serial.m_Sensors.GetCount(), 1);
        EXPECT_EQ(serial.m_Sensors.GetAt(0)->GetID(), "FROM-PEER");
        EXPECT_EQ(MarkerFromPrimaryCopy(), "FROM-PEER");
        EXPECT_EQ(HostProcesses(m_folder.path()).size(), 1u);
    }
    // The last client gone, the host ends.
    EXPECT_TRUE(WaitUntil([&] { return HostProcesses(m_folder.path()).empty(); }));
}

}  // namespace layout_host_test
