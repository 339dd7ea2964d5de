// The event listener thread on a real device folder: named events set from here become registered
// messages posted to a window, one per signalled event, with the table's wParam; settings that come
// before the listener wakes coalesce; the stop event ends and joins the thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gui/deckscreen/EventListener.h"
#include "gui/shell/ShellMessages.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace eventlistener_test {

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window whose sink records every message; while `hold` is set the sink blocks the posting
// thread (the listener) until it is released.
class RecordingWindow {
public:
    RecordingWindow() {
        m_hWnd = platform::CreateMessageWindow([this](UINT msg, WPARAM w, LPARAM l) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_posted.push_back({msg, w, l});
            ++m_inSink;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_hold; });
            --m_inSink;
            return TRUE;
        });
    }
    ~RecordingWindow() {
        Release();
        platform::DestroyMessageWindow(m_hWnd);
    }
    HWND hwnd() const { return m_hWnd; }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = false;
        m_changed.notify_all();
    }
    // Waits until n messages have come (and, when holding, the last one blocks in the sink).
    bool WaitForCount(size_t n) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_posted.size() >= n; });
    }
    std::vector<Posted> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posted;
    }

private:
    HWND m_hWnd = nullptr;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Posted> m_posted;
    bool m_hold = false;
    int m_inSink = 0;
};

void SetNamedEvent(const char* name) {
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, name);
    ASSERT_NE(h, nullptr) << name;
    SetEvent(h);
    CloseHandle(h);
}

class EventListenerTest : public ::testing::Test {
protected:
    void StartListening() {
        ASSERT_TRUE(m_listener.Start(m_window.hwnd(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(kelptest::WaitUntil([&] { return m_listener.IsListening(); }, 30000));
    }
    CErrorLog m_log{"deckscreen.exe", "CDeckscreenDlg"};
    RecordingWindow m_window;
    CEventListener m_listener{m_log};
};

TEST_F(EventListenerTest, EveryNamedEventBecomesItsMessageWithTheTablesWParam) {
    struct Case {
        const char* event;
        UINT message;
        WPARAM wParam;
    };
    const Case cases[] = {
        {"__EvGUIRecorderStatusChanged__", gui::WMU_RECORDER_STATUS_CHANGED, 0},
        {"__EvRecorderCollectionStart__", gui::WMU_RECORDER_COLLECTION_START, 0},
        {"__EvRecorderCollectionEnd__", gui::WMU_RECORDER_COLLECTION_END, 0},
        {"__EvGroup(1)StatusChanged__", gui::WMU_RECORDER_GROUP_STATUS_CHANGED, 1},
        {"__EvGroup(0)ProcessingStart__", gui::WMU_RECORDER_GROUP_COLLECTION_START, 0},
        {"__EvGroup(2)ProcessingDone__", gui::WMU_RECORDER_GROUP_COLLECTION_END, 2},
        {"__StorageRecordsChanged__", gui::WMU_STORAGE_RECORD_CHANGED, 0},
        {"__EvGUINewRecordAdded(2)__", gui::WMU_STORAGE_GROUP_RECORD_ADDED, 2},
        {"__EvToGUIRecorderSetupChanged__", gui::WMU_RECORDER_SETUP_CHANGED, 0},
        {"__EvComStatusChanged__", gui::WMU_COMSTATUS_CHANGED, 0},
        {"__EvConnectionStatusChanged__", gui::WMU_CONNECTION_STATUS_CHANGED, 0},
        {"__EvGUIConfigChanged__", gui::WMU_CONFIG_CHANGED, 0},
        {"__EvErrorLogStatusChanged__", gui::WMU_ERROR_LOG_CHANGED, 0},
        {"__EvPowerStatusChanged__", gui::WMU_POWER_STATUS_CHANGED, 0},
        {"__EvSDStatusChanged__", gui::WMU_SD_STATUS_CHANGED, 0},
        {"__EvMemoryStatusChanged__", gui::WMU_MEMORY_STATUS_CHANGED, 0},
        {"__TemperatureChanged__", gui::WMU_TEMPERATURE_CHANGED, 0},
        {"__ModemStatusChanged__", gui::WMU_MODEMSTATUS_CHANGED, 0},
    };
    StartListening();
    size_t n = 0;
    for (const Case& c : cases) {
        SetNamedEvent(c.event);
        ASSERT_TRUE(m_window.WaitForCount(++n)) << c.event;
        const Posted p = m_window.Messages().back();
        EXPECT_EQ(p.message, c.message) << c.event;
        EXPECT_EQ(p.wParam, c.wParam) << c.event;
        EXPECT_EQ(p.lParam, 0) << c.event;
    }
    // The names are the listener's, message identifiers are those of the names.
    EXPECT_EQ(gui::WMU_RECORDER_GROUP_COLLECTION_END, RegisterWindowMessage("wmu_recorder_group_collection_end-{replace_guid}"));
    EXPECT_EQ(CEventListener::EventTable()[25].message, gui::WMU_MODEMSTATUS_CHANGED);
    m_listener.Stop();
    EXPECT_FALSE(m_listener.IsRunning());
}

TEST_F(EventListenerTest, SettingsBeforeTheListenerWakesCoalesceIntoOneMessage) {
    StartListening();
    m_window.Hold();  // the listener's next post blocks in the window's sink
    SetNamedEvent("__EvSDStatusChanged__");
    ASSERT_TRUE(m_window.WaitForCount(1));
    SetNamedEvent("__EvGUINewRecordAdded(1)__");
    SetNamedEvent("__EvGUINewRecordAdded(1)__");
    m_window.Release();
    ASSERT_TRUE(m_window.WaitForCount(2));
    // A later, distinct event shows that nothing else was queued in between.
    SetNamedEvent("__ModemStatusChanged__");
    ASSERT_TRUE(m_window.WaitForCount(3));
    const std::vector<Posted> got = m_window.Messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].message, gui::WMU_STORAGE_GROUP_RECORD_ADDED);
    EXPECT_EQ(got[1].wParam, 1u);
    EXPECT_EQ(got[2].message, gui::WMU_MODEMSTATUS_CHANGED);
}

TEST_F(EventListenerTest, StopRightAfterStartEndsTheThreadAndEventsAreNotConsumedAfterwards) {
    // A stop asked for before the thread has reached its wait still ends it.
    ASSERT_TRUE(m_listener.Start(m_window.hwnd(), nullptr, nullptr, nullptr));
    m_listener.Stop();
    EXPECT_FALSE(m_listener.IsRunning());
    // Started again and stopped: nothing runs any more, so an event stays set for its next waiter.
    StartListening();
    m_listener.Stop();
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, "__TemperatureChanged__");
    ASSERT_NE(h, nullptr);
    SetEvent(h);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_TRUE(m_window.Messages().empty());
}

}  // namespace eventlistener_test
