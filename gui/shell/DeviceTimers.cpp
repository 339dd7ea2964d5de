/*
 * Drives the periodic timers of all windows from one list and a single one-shot Qt timer set to
 * the earliest deadline. Starting or killing a timer sets that wake again; when it comes, FireDue
 * dispatches what is due and Arm sets the next. With the manual clock the Qt timer stands still
 * and AdvanceClock alone makes timers fire.
 */
#include "gui/shell/DeviceTimers.h"

#include <QCoreApplication>

#include <algorithm>

#include "gui/shell/ShellWnd.h"
#include "platform/device/device.h"

namespace gui {

namespace {
CDeviceTimers* g_deviceTimers = nullptr;
}  // namespace

CDeviceTimers& CDeviceTimers::Instance() {
    if (g_deviceTimers == nullptr) {
        // Lives as long as the application object, which deletes it with its children.
        g_deviceTimers = new CDeviceTimers(QCoreApplication::instance());
        // The pointer is cleared when the object goes, so a later Instance call does not return a
        // deleted one.
        QObject::connect(g_deviceTimers, &QObject::destroyed, [] { g_deviceTimers = nullptr; });
    }
    return *g_deviceTimers;
}

CDeviceTimers::CDeviceTimers(QObject* parent) : QObject(parent) {
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_wake, &QTimer::timeout, this, [this] {
        FireDue(Now());
        Arm();
    });
}

std::int64_t CDeviceTimers::Now() {
    if (m_manual) return m_manualNow;
    const DWORD tick = GetTickCount();
    if (!m_haveTick) {
        m_haveTick = true;
        m_extended = tick;
    } else {
        // Unsigned subtraction carries across the wrap: from 0xFFFFFFF0 to 0x10 it adds 32 ms, so
        // deadlines in 64 bits keep growing.
        m_extended += static_cast<DWORD>(tick - m_lastTick);  // the 32-bit tick wraps
    }
    m_lastTick = tick;
    return m_extended;
}

std::vector<CDeviceTimers::Entry>::iterator CDeviceTimers::Find(CShellWnd* window, UINT_PTR id) {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& e) { return e.window == window && e.id == id; });
}

void CDeviceTimers::Start(CShellWnd* window, UINT_PTR id, UINT elapseMs) {
    // A period of 0 would stay due forever and keep FireDue looping on the manual clock.
    const UINT period = std::max<UINT>(elapseMs, 1);
    const std::int64_t due = Now() + period;
    auto found = Find(window, id);
    if (found != m_entries.end()) {
        found->period = period;
        found->due = due;
    } else {
        m_entries.push_back(Entry{window, id, period, due});
    }
    Arm();
}

BOOL CDeviceTimers::Kill(CShellWnd* window, UINT_PTR id) {
    auto found = Find(window, id);
    if (found == m_entries.end()) return FALSE;
    m_entries.erase(found);
    Arm();
    return TRUE;
}

void CDeviceTimers::KillAll(CShellWnd* window) {
    // Entries hold plain window pointers that FireDue calls through, so a window must leave the
    // list before it is destroyed.
    std::erase_if(m_entries, [&](const Entry& e) { return e.window == window; });
    Arm();
}

bool CDeviceTimers::IsRunning(CShellWnd* window, UINT_PTR id) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& e) { return e.window == window && e.id == id; });
}

void CDeviceTimers::UseManualClock() {
    if (m_manual) return;
    m_manualNow = Now();
    m_manual = true;
    Arm();
}

void CDeviceTimers::UseDeviceClock() {
    if (!m_manual) return;
    // Deadlines keep their distance from now when the clock changes back.
    const std::int64_t manualNow = m_manualNow;
    m_manual = false;
    const std::int64_t now = Now();
    // At manual time 5000 a deadline of 5300 has 300 ms left; if the device clock reads 9000, it
    // becomes 9300.
    for (Entry& e : m_entries) e.due = now + (e.due - manualNow);
    Arm();
}

void CDeviceTimers::AdvanceClock(UINT ms) {
    if (!m_manual) return;
    const std::int64_t target = m_manualNow + ms;
    FireDue(target);
    m_manualNow = target;
}

void CDeviceTimers::FireDue(std::int64_t upTo) {
    if (m_firing) return;  // a handler that advances the clock does not re-enter
    m_firing = true;
    for (;;) {
        // One timer at a time, the earliest first: a handler may start or kill timers.
        auto next = std::min_element(m_entries.begin(), m_entries.end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
        if (next == m_entries.end() || next->due > upTo) break;
        // On the device clock a late timer fires once and missed periods are dropped: due at 1000
        // with period 300 but reached at 1950, it is next due at 2250. The manual clock steps to
        // each deadline, so advancing 1000 ms from its start fires that period at 300, 600 and
        // 900.
        const std::int64_t firedAt = m_manual ? next->due : std::max(next->due, Now());
        if (m_manual) m_manualNow = firedAt;
        // The new deadline is written and window and id are copied before the dispatch, because a
        // handler that starts or kills timers can invalidate next.
        next->due = firedAt + next->period;
        CShellWnd* window = next->window;
        const UINT_PTR id = next->id;
        window->DispatchTimer(id);
    }
    m_firing = false;
}

void CDeviceTimers::Arm() {
    if (m_manual || m_entries.empty()) {
        m_wake.stop();
        return;
    }
    std::int64_t earliest = m_entries.front().due;
    for (const Entry& e : m_entries) earliest = std::min(earliest, e.due);
    const std::int64_t wait = std::max<std::int64_t>(earliest - Now(), 0);
    // QTimer takes an int, so a longer wait is cut short; that early wake finds nothing due and
    // arms again for the rest.
    m_wake.start(static_cast<int>(std::min<std::int64_t>(wait, 0x7FFFFFFF)));
}

}  // namespace gui
