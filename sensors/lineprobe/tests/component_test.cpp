// The serial sensor service as the sensor manager meets it: the component library registered and
// created by ProgID in process through its client wrapper.
#include <gtest/gtest.h>

#include "clients/SensorServiceComponent.h"
#include "platform/runtime/com.h"
#include "platform/runtime/registry.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace {

TEST(LineprobeComponent, CreatedByProgIdAndInitialisedOnce) {
    platform::simboard::Reset();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\lineprobe.dll"), S_OK);
    {
        CSensorServiceComponent service("test");
        ASSERT_TRUE(service.CreateInstance("lineprobe.SensorService", IID_ISensorService, FALSE));
        // No layout manager is installed here: its local server cannot be created.
        EXPECT_EQ(service.Init(), -7);
        EXPECT_EQ(service.Init(), -9);
        LONG count = -1;
        EXPECT_EQ(service.GetNumberOfSensors(&count), 0);
        EXPECT_EQ(count, 0);
        CComComponentStatus status;
        EXPECT_EQ(service.GetComponentStatus(&status), 0);
        EXPECT_EQ(status.GetName(), "Serial Sensor Service");
        EXPECT_EQ(status.GetStatus(), 1);
        bool created = false, again = false;
        for (const auto& line : kelptest::LogLines()) {
            if (line.className == "CSensorServiceBase" && line.text == "Failed to create LayoutManager") created = true;
            if (line.text == "Allready initialized, re-inti is not allowed") again = true;
        }
        EXPECT_TRUE(created);
        EXPECT_TRUE(again);
    }
    CoUninitialize();
}

}  // namespace
