// Sleep as a state of the simulated board (platform/board/simboard.h), and the user notifications
// that wake it and set named events (platform/board/notify.h).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/notify.h"
#include "platform/board/simboard.h"
#include "platform/board/simboard_store.h"
#include "platform/device/device.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace platform::simboard {

namespace {

// The flag file that says the board sleeps: one stat per check, no lock, so the control calls and
// the serial reads can ask cheaply.
std::string AsleepFlagPath() { return BoardStateFolder() + "/asleep"; }
// One line per finished sleep, appended by WakeBoard and parsed by SleepRecords: start, planned
// wake and actual wake in milliseconds, then the source.
std::string SleepLogPath() { return BoardStateFolder() + "/sleeps.log"; }
std::string AsleepCallsPath() { return BoardStateFolder() + "/asleep.calls"; }

// Append mode creates the file on first use and keeps earlier lines. A file that cannot be opened
// drops the line without an error. For the flag file only its existence counts, not its text.
void AppendSleepLine(const std::string& path, const std::string& line) {
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

// Fewer than eight bytes, as when the key was never set, read as 0, so a sleep without a timer
// logs 0 as its planned wake.
long long SleepLong64(const Bytes& b) {
    long long v = 0;
    if (b.size() >= 8) std::memcpy(&v, b.data(), 8);
    return v;
}

Bytes SleepBytes64(long long v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// The list is stored as one name per line; empty lines are dropped.
std::vector<std::string> WakeEventNames(const Bytes& list) {
    std::vector<std::string> names;
    std::stringstream in(std::string(list.begin(), list.end()));
    for (std::string name; std::getline(in, name);)
        if (!name.empty()) names.push_back(name);
    return names;
}

// CreateEvent opens the event if the name already exists, so a waiter in another part of the
// program gets the signal through its own handle. The event is auto-reset: one signal releases one
// waiter.
void SetWakeNamedEvent(const std::string& name) {
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
    if (h == nullptr) return;
    SetEvent(h);
    CloseHandle(h);
}

}  // namespace

namespace detail {

// Called by the sleep-control driver, its lock held, when it grants a request.
void EnterSleep(DeviceState& slp) {
    // The start time goes into the state object the caller holds, and the caller must commit it.
    // The flag file appears at once, but WakeBoard takes the same state before it reads the start.
    slp.Set("asleep_start", SleepBytes64(platform::DeviceNowMs()));
    AppendSleepLine(AsleepFlagPath(), "asleep");
}

// Called for every control call of the other drivers.
void NoteCallWhileAsleep(const std::string& driver, DWORD code) {
    // Calls to other drivers, the sleep driver among them, are not recorded.
    if (driver != "KIP1" && driver != "MSP1" && driver != "CAN1") return;
    struct stat st {};
    if (::stat(AsleepFlagPath().c_str(), &st) != 0) return;
    char text[32];
    // The driver's name and the code as eight hex digits, such as "KIP1 00042009": 13 characters,
    // well within the buffer.
    std::snprintf(text, sizeof text, "%s %08X", driver.c_str(), static_cast<unsigned>(code));
    AppendSleepLine(AsleepCallsPath(), text);
}

}  // namespace detail

DWORD WatchdogExpiries() {
    detail::DeviceState kip("KIP1");
    if (!kip.Ok()) return 0;
    // Brought up to date before the counter is read, and committed so that the next reader starts
    // from the same state.
    detail::ExpireWatchdog(kip);
    kip.Commit();
    return kip.GetWord("watchdog_expiries");
}

// Takes no lock, so the answer may be outdated by the time it is used. Code that changes the sleep
// state asks again while it holds the SLP1 state.
bool IsAsleep() {
    struct stat st {};
    return ::stat(AsleepFlagPath().c_str(), &st) == 0;
}

bool WakeBoard(const char* source) {
    // Everything under the driver's lock, the flag removed last: whoever sees the board awake
    // also sees the wake-up events set.
    detail::DeviceState slp("SLP1");
    // Tested with the state held: of two sources that wake the board together, the first logs the
    // sleep and removes the flag, and the second returns false without a second record.
    if (!slp.Ok() || !IsAsleep()) return false;
    {
        std::ostringstream line;
        // Must come before the erase below, which drops the start time. A timer wake might read
        // "1000 5000 5003 timer"; a null source leaves the last field empty.
        line << SleepLong64(slp.GetRaw("asleep_start")) << " " << SleepLong64(slp.GetRaw("timer_at")) << " "
             << platform::DeviceNowMs() << " " << (source != nullptr ? source : "");
        AppendSleepLine(SleepLogPath(), line.str());
        slp.Erase("asleep_start");
        slp.Commit();
    }
    // The list is read but not emptied, so the same events are set at the next wake too, until
    // their notifications are cleared.
    for (const std::string& e : WakeEventNames(slp.GetRaw("wake_events"))) SetWakeNamedEvent(e);
    std::remove(AsleepFlagPath().c_str());
    return true;
}

std::vector<SleepRecord> SleepRecords() {
    std::vector<SleepRecord> records;
    std::ifstream in(SleepLogPath());
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        SleepRecord r{};
        // A line counts only if all three numbers parse; others are skipped.
        if (fields >> r.startMs >> r.plannedMs >> r.wakeMs) {
            // Read apart from the numbers, so an empty source does not cost the record. Reading
            // stops at a space, so a source should be one word.
            fields >> r.source;
            records.push_back(r);
        }
    }
    return records;
}

std::vector<std::string> CallsWhileAsleep() {
    std::vector<std::string> calls;
    std::ifstream in(AsleepCallsPath());
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

namespace {

// The UART group of a port: its enable register, its flag register and its bit, as the board wires
// them (the logger's serial port sets the same bits to make a port a wake-up source). COM4, the
// USB virtual port, has none.
struct UartBit {
    DWORD enable, flags;
    BYTE bit;
};
// Returns false for a port without wiring and leaves *u as it was. Port 2 gives enable register
// 0x600000, flag register 0x700000 and bit 0x08; port 6 gives 0x900000, 0xA00000 and 0x04.
bool UartBitOf(unsigned port, UartBit* u) {
    struct Wiring {
        unsigned port;
        bool groupA;
        BYTE bit;
    };
    static constexpr Wiring kWiring[] = {{1, true, 0x01},  {2, true, 0x08},  {3, true, 0x02}, {5, false, 0x01},
                                         {6, false, 0x04}, {7, false, 0x10}, {8, false, 0x20}};
    for (const Wiring& w : kWiring) {
        if (w.port != port) continue;
        *u = {w.groupA ? 0x600000u : 0x900000u, w.groupA ? 0x700000u : 0xA00000u, w.bit};
        return true;
    }
    return false;
}

}  // namespace

void EnableSerialWakeup(unsigned port, bool on) {
    UartBit u{};
    if (!UartBitOf(port, &u)) return;
    const BYTE value = GetAddressByte(u.enable);
    // The other ports of the group share this byte, so only this port's bit may change: with 0x03
    // stored, switching port 3 off leaves 0x01.
    SetAddressByte(u.enable, static_cast<BYTE>(on ? value | u.bit : value & ~u.bit));
}

void NoteSerialInput(unsigned port) {
    UartBit u{};
    // Input that arrives while the board is awake sets no flag bit.
    if (!IsAsleep() || !UartBitOf(port, &u)) return;
    // A port that was not enabled as a wake-up source leaves the board asleep.
    if ((GetAddressByte(u.enable) & u.bit) == 0) return;
    // Set before the wake, so that code that finds the board awake can already read which port
    // woke it.
    SetAddressByte(u.flags, static_cast<BYTE>(GetAddressByte(u.flags) | u.bit));
    WakeBoard("uart");
}

}  // namespace platform::simboard

// ---- user notifications ----

namespace {

namespace sb = platform::simboard;

// The timed notifications of this process, and the thread that fires them on the device clock.
class NotificationTimers {
public:
    // The process's timers; nullptr once they ended with the process, so that a notification that
    // another static object's destructor sets or clears at exit does nothing instead of touching
    // freed timers.
    static NotificationTimers* Instance() {
        static NotificationTimers timers;
        return Ended().load() ? nullptr : &timers;
    }
    ~NotificationTimers() {
        // Ended is set first, so that later callers get nullptr. The stop flag is set under the
        // mutex, or the thread could test it, miss the notification and sleep on. The join comes
        // after the lock is released, because Run needs the mutex to leave its loop.
        Ended() = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // An id that is already set gets the new event and time. The first call starts the thread,
    // which blocks on the mutex until this call returns; the notification makes a waiting thread
    // work out its next time again.
    void Set(uintptr_t id, const std::string& event, long long atMs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers[id] = {event, atMs};
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_changed.notify_all();
    }
    // False if the id was never set or has already fired, since Run erases a timer when it comes
    // due.
    bool Clear(uintptr_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool had = m_timers.erase(id) > 0;
        m_changed.notify_all();
        return had;
    }

private:
    struct Timer {
        std::string event;
        long long atMs;
    };

    // Trivially destructible: still readable after the process's other statics are gone.
    static std::atomic<bool>& Ended() {
        static std::atomic<bool> ended{false};
        return ended;
    }

    // Each round takes the due timers out of the map, fires them, or else waits for the nearest
    // one. At now = 1000 with timers at 900 and 1050, the first fires; the next round then waits
    // about 50 ms, not the full 200.
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const long long now = platform::DeviceNowMs();
            std::vector<std::string> due;
            long long next = now + 200;  // the device clock may be stepped: look again soon
            for (auto it = m_timers.begin(); it != m_timers.end();) {
                if (it->second.atMs <= now) {
                    due.push_back(it->second.event);
                    it = m_timers.erase(it);
                } else {
                    next = std::min(next, it->second.atMs);
                    ++it;
                }
            }
            if (!due.empty()) {
                // Released while firing, so that Set and Clear are not held up and this mutex is
                // not held while WakeBoard takes the SLP1 state.
                lock.unlock();
                for (const std::string& e : due) {
                    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, e.c_str());
                    if (h != nullptr) {
                        SetEvent(h);
                        CloseHandle(h);
                    }
                }
                // After the events, so that whoever sees the board awake finds them set. On a
                // board that is already awake this changes nothing.
                sb::WakeBoard("timer");
                lock.lock();
                // Start over rather than wait: the stop flag or the timers may have changed while
                // the lock was released.
                continue;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(std::max(1LL, next - now)));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uintptr_t, Timer> m_timers;
    std::thread m_thread;
    bool m_stop = false;
};

std::mutex g_notificationsMutex;
uintptr_t g_nextNotification = 0x4E000000;
// Handle -> wake-up event name, for the wake-up notifications of this process.
std::map<uintptr_t, std::string> g_wakeNotifications;

// The prefix is compared without regard to case, the event name after it keeps its case. Null,
// another prefix or a prefix with nothing behind it gives an empty string, which the caller
// refuses.
std::string EventNameOf(LPCSTR application) {
    if (application == nullptr) return {};
    const std::string app(application);
    const std::string prefix(kNamedEventsApplication);
    if (app.size() <= prefix.size()) return {};
    if (!std::equal(prefix.begin(), prefix.end(), app.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return {};
    return app.substr(prefix.size());
}

// Rewrites the stored list without the name, then appends it if asked, so a name is listed once:
// adding A to "A, B" gives "B, A".
void EditWakeEvents(const std::string& name, bool add) {
    platform::simboard::detail::DeviceState slp("SLP1");
    if (!slp.Ok()) return;
    const sb::Bytes raw = slp.GetRaw("wake_events");
    std::vector<std::string> names;
    {
        std::stringstream in(std::string(raw.begin(), raw.end()));
        for (std::string n; std::getline(in, n);)
            if (!n.empty() && n != name) names.push_back(n);
    }
    if (add) names.push_back(name);
    std::string text;
    for (const std::string& n : names) text += n + "\n";
    slp.Set("wake_events", sb::Bytes(text.begin(), text.end()));
    slp.Commit();
}

}  // namespace

HANDLE CeSetUserNotificationEx(HANDLE hNotification, CE_NOTIFICATION_TRIGGER* pcnt, void*) {
    if (pcnt == nullptr) return nullptr;
    const std::string event = EventNameOf(pcnt->lpszApplication);
    if (event.empty()) return nullptr;
    // A given handle is replaced, not reused: the new notification gets its own id.
    if (hNotification != nullptr) CeClearUserNotification(hNotification);
    uintptr_t id = 0;
    {
        std::lock_guard<std::mutex> lock(g_notificationsMutex);
        id = ++g_nextNotification;
    }
    if (pcnt->dwType == CNT_EVENT && pcnt->dwEvent == NOTIFICATION_EVENT_WAKEUP) {
        // Takes and releases the SLP1 state before the mutex is locked, so the two are not nested
        // here.
        EditWakeEvents(event, true);
        std::lock_guard<std::mutex> lock(g_notificationsMutex);
        g_wakeNotifications[id] = event;
    } else if (pcnt->dwType == CNT_TIME) {
        const SYSTEMTIME& t = pcnt->stStartTime;
        if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 || t.wMinute > 59 ||
            t.wSecond > 59 || t.wMilliseconds > 999)
            return nullptr;
        const long long at = platform::SystemTimeToUnixMs(t);
        {
            platform::simboard::detail::DeviceState slp("SLP1");
            if (slp.Ok()) {
                sb::Bytes b(8);
                std::memcpy(b.data(), &at, 8);
                // One slot for the whole board, which WakeBoard logs as the planned wake; the
                // latest timed notification overwrites it.
                slp.Set("timer_at", b);
                slp.Commit();
            }
        }
        if (NotificationTimers* timers = NotificationTimers::Instance()) timers->Set(id, event, at);
    } else {
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(id);
}

BOOL CeClearUserNotification(HANDLE hNotification) {
    const auto id = reinterpret_cast<uintptr_t>(hNotification);
    std::string wake;
    {
        std::lock_guard<std::mutex> lock(g_notificationsMutex);
        auto it = g_wakeNotifications.find(id);
        if (it != g_wakeNotifications.end()) {
            wake = it->second;
            g_wakeNotifications.erase(it);
        }
    }
    // Stored names are not empty, so an empty one means the handle is no wake-up notification and
    // may be a timer.
    if (!wake.empty()) {
        EditWakeEvents(wake, false);
        return TRUE;
    }
    NotificationTimers* timers = NotificationTimers::Instance();
    if (timers == nullptr || !timers->Clear(id)) return FALSE;
    platform::simboard::detail::DeviceState slp("SLP1");
    if (slp.Ok()) {
        slp.Erase("timer_at");
        slp.Commit();
    }
    return TRUE;
}

namespace platform {

void PressKey() {
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, "__EVENT_KEYPAD_PRESSED__");
    if (h != nullptr) {
        SetEvent(h);
        CloseHandle(h);
    }
    simboard::WakeBoard("key");
}

void PressPowerOffKey() {
    simboard::detail::DeviceState slp("SLP1");
    // Asked with the state held, so a second press cannot overwrite the start time of a running
    // sleep.
    if (!slp.Ok() || simboard::IsAsleep()) return;
    simboard::detail::EnterSleep(slp);
    slp.Commit();
}

}  // namespace platform
