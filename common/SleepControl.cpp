/*
 * Holds one driver handle from Open until Close, with both queries going through ReadWord to fetch
 * a single DWORD.
 */
#include "common/SleepControl.h"

#include "platform/board/drivers.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"

namespace {

enum : DWORD {
    IOCTL_GET_SLEEPLESS_COUNT = 0x42009,
    IOCTL_REQUEST_SLEEP = 0x4200D,
};

}  // namespace

CSleepControl::~CSleepControl() { Close(); }

BOOL CSleepControl::Open() {
    // A second Open keeps the handle already held instead of leaking it.
    if (m_hDevice != nullptr) return TRUE;
    HANDLE h = CreateFile("SLP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // On failure m_hDevice stays nullptr, the one value the other methods take as closed, so
    // INVALID_HANDLE_VALUE never reaches it.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return FALSE;
    m_hDevice = h;
    return TRUE;
}

BOOL CSleepControl::Close() {
    if (m_hDevice != nullptr) {
        CloseHandle(m_hDevice);
        // Lets Open work again and keeps the destructor from closing the handle twice.
        m_hDevice = nullptr;
    }
    return TRUE;
}

BOOL CSleepControl::ReadWord(DWORD code, DWORD* value) {
    if (m_hDevice == nullptr) return FALSE;
    DWORD returned = 0;
    if (!DeviceIoControl(m_hDevice, code, nullptr, 0, value, sizeof(DWORD), &returned, nullptr)) return FALSE;
    // A short reply, say 2 bytes, counts as failure because *value may be only partly filled.
    return returned == sizeof(DWORD) ? TRUE : FALSE;
}

BOOL CSleepControl::GetSleeplessCount(DWORD* count) { return ReadWord(IOCTL_GET_SLEEPLESS_COUNT, count); }

BOOL CSleepControl::RequestSleep(DWORD* granted) { return ReadWord(IOCTL_REQUEST_SLEEP, granted); }
