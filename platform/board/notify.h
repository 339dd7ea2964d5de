// User notifications (the platform's notification database, reduced to what the logger uses): a
// notification whose application is "\\.\Notifications\NamedEvents\<name>" makes the platform set
// the named event <name>, either when the board wakes (event trigger NOTIFICATION_EVENT_WAKEUP) or
// at a time of the device clock (time trigger). A timed notification set while the board sleeps
// wakes it (simboard::WakeBoard, source "timer"). Timed notifications live in the process that
// set them; wake-up notifications are kept by the board, for every process.
#pragma once

#include "platform/types/wintypes.h"

inline constexpr DWORD CNT_EVENT = 1;
inline constexpr DWORD CNT_TIME = 2;
inline constexpr DWORD NOTIFICATION_EVENT_WAKEUP = 11;
// The application prefix that names an event to set.
inline constexpr char kNamedEventsApplication[] = "\\\\.\\Notifications\\NamedEvents\\";

struct CE_NOTIFICATION_TRIGGER {
    DWORD dwSize;
    DWORD dwType;             // CNT_EVENT or CNT_TIME
    DWORD dwEvent;            // NOTIFICATION_EVENT_WAKEUP for CNT_EVENT
    LPCSTR lpszApplication;   // kNamedEventsApplication followed by the event's name
    LPCSTR lpszArguments;     // not used
    SYSTEMTIME stStartTime;   // CNT_TIME: when (UTC, device clock)
    SYSTEMTIME stEndTime;
};

// Registers the notification (replacing hNotification when it is not NULL); its handle, or NULL
// for an application that names no event, another trigger or event, or a time that is no time.
HANDLE CeSetUserNotificationEx(HANDLE hNotification, CE_NOTIFICATION_TRIGGER* pcnt, void* pceun);
// Removes it; FALSE for a handle this process does not hold.
BOOL CeClearUserNotification(HANDLE hNotification);

namespace platform {
// A key of the keypad was pressed: sets "__EVENT_KEYPAD_PRESSED__" and wakes a sleeping board
// (source "key").
void PressKey();
// The power-off key (virtual key 0xDF sent as a key event): suspends the device, so the board
// sleeps until a wake source (a timed notification, a wake-enabled serial port, a key) wakes it.
void PressPowerOffKey();
}  // namespace platform
