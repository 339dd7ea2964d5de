// The display's power, switched and read through the graphics driver's power escapes on the
// screen's device context, as the board's display driver offers them: SETPOWERMANAGEMENT (0x1803)
// takes a power record, GETPOWERMANAGEMENT (0x1804) fills one. On Linux the display's power is a
// state of the simulated board ("KIP1:" key "display_power", 1 on, 4 off; on while unset), so every
// process sees the same display and the GUI paints black while it is off. The escapes run through
// the board's control calls, so a test can make them fail (simboard::FailCall("KIP1", 0x1803)).
#pragma once

#include "platform/threads/winmsg.h"
#include "platform/types/wintypes.h"

typedef struct HDC__* HDC;

inline constexpr int SETPOWERMANAGEMENT = 0x1803;
inline constexpr int GETPOWERMANAGEMENT = 0x1804;
inline constexpr int QUERYESCSUPPORT = 8;

// Power states of the record.
enum VIDEO_POWER_STATE : ULONG { VideoPowerOn = 1, VideoPowerStandBy = 2, VideoPowerSuspend = 3, VideoPowerOff = 4 };

struct VIDEO_POWER_MANAGEMENT {
    ULONG Length;        // 12
    ULONG DPMSVersion;   // 1
    ULONG PowerState;    // VIDEO_POWER_STATE
};

// The screen's device context (hWnd NULL) or a window's; never NULL. ReleaseDC answers 1.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hdc);

// The two power escapes, and QUERYESCSUPPORT for them (input: the escape's code as a 32-bit
// integer; answers 1 when supported). Answers > 0 on success, 0 for an escape not supported, < 0
// on failure (a NULL device context, a record shorter than 12 bytes, a failed driver call).
int ExtEscape(HDC hdc, int nEscape, int cbInput, LPCSTR lpszInData, int cbOutput, LPSTR lpszOutData);

namespace platform {
// The display's power state as the simulated board keeps it (VideoPowerOn or VideoPowerOff); what
// the GUI asks before it paints.
ULONG DisplayPowerState();
}  // namespace platform
