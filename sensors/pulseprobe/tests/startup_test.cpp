// The library-wide start-up state of the pulse-format service: the new-data window message is
// registered under its name once a service object exists, and every later object keeps the same
// identifier.
#include <gtest/gtest.h>

#include <memory>

#include "platform/runtime/com.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/winmsg.h"
#include "sensors/pulseprobe/PulseServiceImplement.h"
#include "sensors/pulseprobe/PulseprobeIds.h"

namespace startup_test {

TEST(PulseprobeStartup, TheNewDataMessageIsRegisteredForTheWholeLibrary) {
    platform::ScopedDeviceFolder folder("kelp-pulse-startup");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        auto first = std::make_unique<CSensorServiceImplement>();
        const UINT id = NewDataloggerDataMessage();
        EXPECT_GE(id, 0xC000u);
        EXPECT_LE(id, 0xFFFFu);
        // The registration is by the message's name: anyone registering it gets the same identifier.
        EXPECT_EQ(RegisterWindowMessage("wmu_new_datalogger_data-{76757866-4567-1586-1287-986542545587}"), id);
        EXPECT_EQ(RegisterWindowMessage(kNewDataloggerDataMessage), id);
        first.reset();
        auto second = std::make_unique<CSensorServiceImplement>();
        EXPECT_EQ(NewDataloggerDataMessage(), id);
    }
    CoUninitialize();
}

}  // namespace startup_test
