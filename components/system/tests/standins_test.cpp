// The shared scripted stand-ins of the communication server, modem manager and network service
// manager behind their real host programs (linkhubd, dialcored, netcourierd): scripted answers,
// recorded calls and notifications, silent and dead components.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "clients/CommunicationServerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "common/ComponentStatus.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/device/device.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlNotification.h"

namespace standins_test {

using kelptest::WaitUntil;

// Checks the scripted components through the real client classes, from a test's call down to what
// is recorded. A test sets an answer by component and method name, calls that method through a
// client, then compares the returned code and the recorded calls or notifications. The fixture
// enters the host environment before each test and leaves it afterwards, so an answer must be set
// before the call it is meant for.
class StandInsTest : public ::testing::Test {
protected:
    // A fatal failure inside the helper returns only from the helper; the macro ends SetUp too,
    // and the test body is then not run.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {"\\Windows\\kelptest_guistandins.dll"},
            {"\\Windows\\linkhubd.exe", "\\Windows\\dialcored.exe", "\\Windows\\netcourierd.exe"}));
    }
    void TearDown() override { EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())); }

    // As a member it is built before SetUp and destroyed after TearDown, so its path is still
    // valid when the test leaves the host environment.
    platform::ScopedDeviceFolder m_folder{"kelp-standins"};
};

TEST_F(StandInsTest, AnswerFromTheScriptAndRecordEveryCallInOrder) {
    {
        // The clients live only in this block and are gone before the recordings are read.
        CCommunicationServerClient comm("test");
        CModemManagerClient modem("test");
        CNetworkServiceManagerClient net("test");
        ASSERT_TRUE(comm.Create(TRUE, nullptr));
        ASSERT_TRUE(modem.Create(TRUE, nullptr));
        ASSERT_TRUE(net.Create(TRUE, nullptr));

        // Status: idle by default, then active, scheduled and at a given time.
        CComComponentStatus status;
        ASSERT_EQ(comm.GetComponentStatus(&status), 0);
        // Idle reads as status 1 with value 0, active as status 0; a scheduled component keeps
        // status 1 but has value 1 and a time.
        EXPECT_EQ(status.GetStatus(), 1);
        EXPECT_EQ(status.GetValue(), 0);
        ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "GetComponentStatus", scripted::kActive));
        ASSERT_EQ(comm.GetComponentStatus(&status), 0);
        EXPECT_EQ(status.GetStatus(), 0);
        // Taken before the script is set, so a time 30 seconds ahead is at least 30000 ms later;
        // the upper bound leaves a minute for a slow machine.
        const CSystemTime before = CSystemTime::GetCurrentTime();
        ASSERT_TRUE(scripted::SetAnswer("ModemManager", "GetComponentStatus", scripted::Scheduled(30)));
        ASSERT_EQ(modem.GetComponentStatus(&status), 0);
        EXPECT_EQ(status.GetStatus(), 1);
        EXPECT_EQ(status.GetValue(), 1);
        EXPECT_GE(status.GetTime().DiffMs(before), 30000);
        EXPECT_LT(status.GetTime().DiffMs(before), 90000);
        ASSERT_TRUE(scripted::SetAnswer("NetworkServiceManager", "GetComponentStatus", "at:2030-05-06T07:08:09.010Z"));
        ASSERT_EQ(net.GetComponentStatus(&status), 0);
        EXPECT_EQ(status.GetTime().FormatISO8601(TRUE), CString("2030-05-06T07:08:09.010Z"));

        // Refusing and failing answers, and every call recorded with its arguments.
        ASSERT_TRUE(scripted::SetAnswer("ModemManager", "PrepareForSleep", scripted::kRefusing));
        EXPECT_EQ(modem.PrepareForSleep(), -5);
        ASSERT_TRUE(scripted::SetAnswer("NetworkServiceManager", "TimeAdjustmentCommmitted", "fail:-12"));
        EXPECT_EQ(net.TimeAdjustmentCommmitted(-3600000), -12);
        EXPECT_EQ(comm.PrepareForTimeAdjustment(3600000), 0);
        EXPECT_EQ(comm.RecoverFromSleep(), 0);
        EXPECT_EQ(modem.RecoverFromSleep(), 0);
    }
    // The status call made on this component above is not in this list.
    EXPECT_EQ(scripted::RecordedCalls("NetworkServiceManager"),
              (std::vector<std::string>{"TimeAdjustmentCommmitted -3600000"}));
    const std::vector<std::string> order = scripted::Lines(scripted::OrderFile());
    // Guards the step back of three from the end, which would be undefined on a shorter list.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"CommunicationServer.PrepareForTimeAdjustment 3600000",
                                        "CommunicationServer.RecoverFromSleep", "ModemManager.RecoverFromSleep"}));
    // A refused call counts like an answered one.
    EXPECT_EQ(scripted::Calls("ModemManager", "PrepareForSleep"), 1);
}

TEST_F(StandInsTest, NotificationsAreRecordedAndASilentComponentAnswersWhenReleased) {
    CCommunicationServerClient comm("test");
    ASSERT_TRUE(comm.Create(TRUE, nullptr));
    CXmlNotification n(401, CSystemTime::GetCurrentTime(), "Power", "Low voltage", 20);
    n.AddValue(new CXmlNotificationValue(1, "int", "Status", "1"));
    n.AddValue(new CXmlNotificationValue(2, "float", "Voltage", "10.500000"));
    ASSERT_EQ(comm.PostNotificationMessage(&n), 0);
    // The values are joined by a bar in the order they were added; the time is not part of the
    // line.
    EXPECT_EQ(scripted::RecordedNotifications(),
              std::vector<std::string>{"ID=401 Level=20 Info=Low voltage Values=1|10.500000"});

    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "PostNotificationMessage", scripted::kSilent));
    // Starts at a value other than the 0 of a successful post, so 1 means the call has not
    // returned.
    LONG answer = 1;
    // Declared after everything it captures, so it is destroyed first: its destructor requests the
    // stop, which releases the held call, and then joins.
    std::jthread caller([&](std::stop_token stop) {
        // Answered on every path: a test that fails before the answer below still ends the call.
        std::stop_callback answered(
            stop, [] { scripted::SetAnswer("CommunicationServer", "PostNotificationMessage", ""); });
        answer = comm.PostNotificationMessage(&n);
    });
    // The first post was call 1; the held one counts as 2 before it is answered.
    ASSERT_TRUE(WaitUntil([] { return scripted::Calls("CommunicationServer", "PostNotificationMessage") == 2; }));
    EXPECT_EQ(answer, 1);  // still held
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "PostNotificationMessage", ""));
    // Joining first makes the thread's write to the answer visible here.
    caller.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(scripted::RecordedNotifications().size(), 2u);
}

TEST_F(StandInsTest, ADeadComponentFailsTheCallAsACrash) {
    CModemManagerClient modem("test");
    ASSERT_TRUE(modem.Create(TRUE, nullptr));
    ASSERT_TRUE(scripted::SetAnswer("ModemManager", "GetComponentStatus", scripted::kDead));
    CComComponentStatus status;
    // The dead component gives its own code, unlike the -5 of a refusal.
    EXPECT_EQ(modem.GetComponentStatus(&status), -8);
}

}  // namespace standins_test
