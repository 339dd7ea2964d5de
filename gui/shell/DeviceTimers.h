// Window timers on the device clock (GetTickCount). All timers of the program's windows live in one
// queue on the GUI thread; a Qt timer wakes the queue at the earliest deadline and the due timers
// call their window's OnTimer, in deadline order.
//
// Tests switch the queue to a manual clock: the clock then stands still until AdvanceClock moves it,
// which fires every timer that falls due on the way, at its own moment and in order, on the calling
// (GUI) thread. So a test of a 500 ms delay needs no sleep and no real time.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

#include "platform/types/wintypes.h"

class CShellWnd;

namespace gui {

class CDeviceTimers : public QObject {
public:
    // The queue of the program (created on first use, on the GUI thread, once QApplication exists).
    static CDeviceTimers& Instance();

    // Milliseconds of the device clock, without wrap-around (extended from GetTickCount).
    std::int64_t Now();

    // Starts (or restarts with the new period) timer id of the window; periodic.
    void Start(CShellWnd* window, UINT_PTR id, UINT elapseMs);
    // FALSE when that timer does not run.
    BOOL Kill(CShellWnd* window, UINT_PTR id);
    void KillAll(CShellWnd* window);
    bool IsRunning(CShellWnd* window, UINT_PTR id) const;

    // The test clock: stands at its current value until AdvanceClock.
    void UseManualClock();
    void UseDeviceClock();
    bool IsManual() const { return m_manual; }
    // Moves the manual clock forward by ms, firing what falls due on the way. Nothing on the device clock.
    void AdvanceClock(UINT ms);

private:
    explicit CDeviceTimers(QObject* parent);
    struct Entry {
        CShellWnd* window;
        UINT_PTR id;
        UINT period;
        std::int64_t due;
    };
    void FireDue(std::int64_t upTo);
    void Arm();
    std::vector<Entry>::iterator Find(CShellWnd* window, UINT_PTR id);

    std::vector<Entry> m_entries;
    QTimer m_wake;
    bool m_manual = false;
    std::int64_t m_manualNow = 0;
    std::int64_t m_extended = 0;
    DWORD m_lastTick = 0;
    bool m_haveTick = false;
    bool m_firing = false;
};

}  // namespace gui
