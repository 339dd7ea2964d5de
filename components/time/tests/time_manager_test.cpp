// The time manager in process and behind its host program clockkeeperd: one pending request at a
// time, the two named events, the commit moving the device clock (never the host's), expiry of a
// request nobody ends, and the status poll that does not wait for the method lock.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>
#include <vector>

#include "common/ComponentStatus.h"
#include "common/VarClass.h"
#include "clients/TimeManagerClient.h"
#include "components/time/TimeManager.h"
#include "platform/runtime/comserver.h"
#include "platform/device/device.h"
#include "platform/types/handle.h"
#include "platform/device/settings.h"
#include "platform/threads/sync.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace time_manager_test {

using kelptest::RunProgram;
using kelptest::WaitUntil;

constexpr const char* kLibrary = "\\Windows\\clockkeeper.dll";
constexpr const char* kHost = "\\Windows\\clockkeeperd.exe";
constexpr const char* kPeer = "\\Windows\\timetest_client.exe";

class TimeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(platform::RegisterComponentLibrary(kLibrary), S_OK);
        ASSERT_EQ(m_manager.CoCreateInstance(CLSID_TimeManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        m_requested = CreateEvent(nullptr, FALSE, FALSE, CTimeManagerImplement::kRequestEventName);
        m_handled = CreateEvent(nullptr, FALSE, FALSE, CTimeManagerImplement::kHandledEventName);
    }
    void TearDown() override {
        CloseHandle(m_requested);
        CloseHandle(m_handled);
        m_manager.Release();
        CoUninitialize();
    }

    // Request: the result code, and the accepted flag through accepted.
    LONG Request(LONGLONG ms, bool* accepted) {
        VARIANT_BOOL flag = 7;
        LONG code = 1;
        EXPECT_EQ(m_manager->RequestTimeAdjustment(ms, &flag, &code), S_OK);
        *accepted = flag == VARIANT_TRUE;
        EXPECT_TRUE(flag == VARIANT_TRUE || flag == VARIANT_FALSE);
        return code;
    }
    LONG Get(LONGLONG* ms) {
        LONG code = 1;
        EXPECT_EQ(m_manager->GetRequestedTimeAdjustment(ms, &code), S_OK);
        return code;
    }
    LONG Commit() {
        LONG code = 1;
        EXPECT_EQ(m_manager->CommitTimeAdjustment(&code), S_OK);
        return code;
    }
    LONG Cancel() {
        LONG code = 1;
        EXPECT_EQ(m_manager->CancelTimeAdjustment(&code), S_OK);
        return code;
    }
    static bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
    // The device clock's lead over the host's clock, in milliseconds.
    static long long ClockOffsetMs() { return platform::DeviceNowMs() - platform::HostNowMs(); }

    platform::ScopedDeviceFolder m_folder{"kelp-time"};
    CComPtr<ITimeManager> m_manager;
    HANDLE m_requested = nullptr;
    HANDLE m_handled = nullptr;
};

TEST_F(TimeManagerTest, OneRequestAtATimeAndEveryEndIsAnnounced) {
    bool accepted = false;
    LONGLONG ms = 99;
    EXPECT_EQ(Get(&ms), -1);
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(Commit(), -1);  // nothing pending: no event either
    EXPECT_FALSE(IsSet(m_handled));

    // Wider than 32 bits: kept whole.
    const LONGLONG wide = (1LL << 33) + 5;
    EXPECT_EQ(Request(wide, &accepted), 0);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(IsSet(m_requested));
    EXPECT_FALSE(IsSet(m_requested));  // auto-reset: one waiter released
    EXPECT_EQ(Request(-500, &accepted), 0);
    EXPECT_FALSE(accepted);  // refused, and the first request stays
    EXPECT_FALSE(IsSet(m_requested));
    EXPECT_EQ(Get(&ms), 0);
    EXPECT_EQ(ms, wide);

    EXPECT_EQ(Cancel(), 0);
    EXPECT_TRUE(IsSet(m_handled));
    EXPECT_EQ(Get(&ms), -1);
    EXPECT_EQ(ms, 0);
    const long long before = ClockOffsetMs();
    EXPECT_EQ(Commit(), -1);
    EXPECT_NEAR(static_cast<double>(ClockOffsetMs()), static_cast<double>(before), 60000.0);

    // A new request after the cancel is accepted again.
    EXPECT_EQ(Request(0, &accepted), 0);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(Get(&ms), 0);
    EXPECT_EQ(ms, 0);
}

TEST_F(TimeManagerTest, CommitMovesTheDeviceClockForwardAndBack) {
    const long long tenDays = 10LL * 24 * 3600 * 1000;
    const long long start = ClockOffsetMs();
    const long long host = platform::HostNowMs();
    for (long long step : {tenDays, -2 * tenDays}) {
        bool accepted = false;
        ASSERT_EQ(Request(step, &accepted), 0);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(Commit(), 0);
        EXPECT_TRUE(IsSet(m_handled));
        LONGLONG ms = 1;
        EXPECT_EQ(Get(&ms), -1);
        EXPECT_EQ(ms, 0);
    }
    // Now ten days behind where it started; a minute's slack for a slow machine.
    EXPECT_NEAR(static_cast<double>(ClockOffsetMs() - start), static_cast<double>(-tenDays), 60000.0);
    // The host's own clock did not move.
    EXPECT_NEAR(static_cast<double>(platform::HostNowMs() - host), 0.0, 60000.0);
}

// The system manager prepares the components (each call up to the call limit, 300000 ms by
// default) between a request and its commit: a request must outlive such a preparation.
static_assert(CTimeManagerImplement::kDefaultExpiryMs == 600000 && CTimeManagerImplement::kDefaultExpiryMs > 300000,
              "the request outlives the longest call");

TEST_F(TimeManagerTest, ARequestNobodyEndsExpires) {
    platform::SetDeviceSetting(CTimeManagerImplement::kExpirySetting, "50");
    bool accepted = false;
    ASSERT_EQ(Request(1000, &accepted), 0);
    ASSERT_TRUE(accepted);
    // Once expired it is gone for the query, and the handled event tells its requester.
    LONGLONG ms = 1;
    ASSERT_TRUE(WaitUntil([&] { return Get(&ms) == -1; }));
    EXPECT_EQ(ms, 0);
    EXPECT_TRUE(IsSet(m_handled));
    EXPECT_EQ(Request(2000, &accepted), 0);
    EXPECT_TRUE(accepted);
    // A later request is not refused for ever either.
    ASSERT_TRUE(WaitUntil([&] {
        bool again = false;
        return Request(3000, &again) == 0 && again;
    }));
    platform::SetDeviceSetting(CTimeManagerImplement::kExpirySetting, "300000");
    EXPECT_EQ(Get(&ms), 0);
    EXPECT_EQ(ms, 3000);
}

TEST_F(TimeManagerTest, NullOutPointersAndTheStatusPollThatDoesNotWait) {
    LONG code = 0;
    EXPECT_EQ(m_manager->RequestTimeAdjustment(5, nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(m_manager->GetRequestedTimeAdjustment(nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(m_manager->GetComponentStatus(nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(m_manager->Init(nullptr), S_OK);  // no result pointer: still answered

    auto status = [&] {
        CComVariant v;
        LONG c = 1;
        EXPECT_EQ(m_manager->GetComponentStatus(&v, &c), S_OK);
        EXPECT_EQ(c, 0);
        CComComponentStatus s;
        EXPECT_TRUE(RetrieveVARClass(&s, &v));
        return s;
    };
    CComComponentStatus free = status();
    EXPECT_EQ(free.GetName(), "Time Manager");
    EXPECT_EQ(free.GetStatus(), 1);
    EXPECT_EQ(free.GetValue(), 0);
    EXPECT_EQ(free.GetTime().FormatISO8601(TRUE), "2001-01-01T00:00:00.000Z");

    // While another thread holds the method lock, the poll answers at once with status 0.
    HANDLE lock = static_cast<CTimeManager*>(static_cast<ITimeManager*>(m_manager))->MethodLock();
    HANDLE taken = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::jthread holder([&](std::stop_token stop) {
        // Released on every path: a test that fails before the release below still ends the hold.
        std::stop_callback released(stop, [&] { SetEvent(release); });
        WaitForSingleObject(lock, INFINITE);
        SetEvent(taken);
        WaitForSingleObject(release, 60000);
        ReleaseMutex(lock);
    });
    ASSERT_EQ(WaitForSingleObject(taken, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(status().GetStatus(), 0);
    SetEvent(release);
    holder.join();
    EXPECT_EQ(status().GetStatus(), 1);
    CloseHandle(taken);
    CloseHandle(release);
}

// The host program serves one system-wide instance: a request made here is what another process
// reads and commits.
class TimeHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({kLibrary}, {kHost})); }
    // The tests check themselves that the host ends; one left behind by a failed test goes here.
    void TearDown() override { kelptest::LeaveHostTest(m_folder.path(), 15000, "clockkeeperd"); }
    std::vector<pid_t> Hosts() const { return kelptest::DeviceProcesses(m_folder.path(), "clockkeeperd"); }

    platform::ScopedDeviceFolder m_folder{"kelp-timehost"};
};

TEST_F(TimeHostTest, AnotherProcessSeesAndCommitsTheRequest) {
    {
        CTimeManagerClient client("time_tests");
        ASSERT_TRUE(client.Create(TRUE, nullptr));
        EXPECT_EQ(client.Init(), 0);
        BOOL accepted = FALSE;
        ASSERT_EQ(client.RequestTimeAdjustment(3600000, &accepted), 0);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(RunProgram(kPeer, {"request", "5", "0"}), 0);  // refused there: one request system-wide
        EXPECT_EQ(RunProgram(kPeer, {"get", "3600000", "0"}), 0);
        const long long before = platform::DeviceNowMs() - platform::HostNowMs();
        EXPECT_EQ(RunProgram(kPeer, {"commit", "0"}), 0);
        const long long after = platform::DeviceNowMs() - platform::HostNowMs();
        EXPECT_NEAR(static_cast<double>(after - before), 3600000.0, 60000.0);
        LONGLONG ms = 1;
        EXPECT_EQ(client.GetRequestedTimeAdjustment(&ms), -1);
        EXPECT_EQ(ms, 0);
        EXPECT_EQ(Hosts().size(), 1u);
    }
    EXPECT_TRUE(WaitUntil([&] { return Hosts().empty(); }));
}

}  // namespace time_manager_test
