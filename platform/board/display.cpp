// The display's power escapes over the simulated board (platform/board/display.h).
#include "platform/board/display.h"

#include <cstring>

#include "platform/board/drivers.h"
#include "platform/board/simboard.h"
#include "platform/types/handle.h"

namespace {

// The one device context there is: the screen's.
HDC ScreenDC() {
    // Only the address matters: it is non-null and the same for the life of the process, and the
    // byte is never read.
    static char screen;
    return reinterpret_cast<HDC>(&screen);
}

// One control call of the board for the escape; false when the board refuses it.
bool BoardCall(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    // Each call opens and closes its own handle, so nothing is kept between escapes.
    HANDLE h = platform::OpenDevice("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
    CloseHandle(h);
    // A short answer counts as a refusal: 4 bytes returned for a 12-byte record gives false,
    // although those 4 bytes are already in the caller's buffer.
    return ok && returned == outSize;
}

}  // namespace

HDC GetDC(HWND) { return ScreenDC(); }

int ReleaseDC(HWND, HDC) { return 1; }

int ExtEscape(HDC hdc, int nEscape, int cbInput, LPCSTR lpszInData, int cbOutput, LPSTR lpszOutData) {
    if (hdc == nullptr) return -1;
    constexpr int kRecord = static_cast<int>(sizeof(VIDEO_POWER_MANAGEMENT));
    switch (nEscape) {
    case QUERYESCSUPPORT: {
        if (cbInput < 4 || lpszInData == nullptr) return -1;
        int asked = 0;
        // Copied with memcpy because a char pointer need not be aligned for an int.
        std::memcpy(&asked, lpszInData, 4);
        return asked == SETPOWERMANAGEMENT || asked == GETPOWERMANAGEMENT ? 1 : 0;
    }
    case SETPOWERMANAGEMENT:
        // A longer input is accepted, but only the first 12 bytes go to the board.
        if (cbInput < kRecord || lpszInData == nullptr) return -1;
        return BoardCall(SETPOWERMANAGEMENT, lpszInData, kRecord, nullptr, 0) ? 1 : -1;
    case GETPOWERMANAGEMENT:
        if (cbOutput < kRecord || lpszOutData == nullptr) return -1;
        return BoardCall(GETPOWERMANAGEMENT, nullptr, 0, lpszOutData, kRecord) ? 1 : -1;
    default: return 0;
    }
}

namespace platform {

// Any stored value other than 4 reads as on, including 2 for standby and 3 for suspend.
ULONG DisplayPowerState() {
    return simboard::GetWord("KIP1", "display_power") == VideoPowerOff ? VideoPowerOff : VideoPowerOn;
}

}  // namespace platform
