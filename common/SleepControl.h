// Wrapper of the sleep-control driver "SLP1:", which counts the current sleep blockers and grants
// or refuses a request to sleep. Both calls return FALSE without calling the driver while the
// wrapper holds no handle.
#pragma once

#include "platform/types/wintypes.h"

class CSleepControl {
public:
    CSleepControl() = default;
    virtual ~CSleepControl();
    CSleepControl(const CSleepControl&) = delete;
    CSleepControl& operator=(const CSleepControl&) = delete;

    // Opens "SLP1:"; FALSE, with no handle, when it cannot be opened.
    BOOL Open();
    // Closes the handle when one is held; always TRUE.
    BOOL Close();

    // The number of current sleep blockers; TRUE only when the call succeeded with all 4 bytes.
    BOOL GetSleeplessCount(DWORD* count);
    // Asks for sleep; *granted non-zero when it is granted. TRUE only with all 4 bytes.
    BOOL RequestSleep(DWORD* granted);

private:
    BOOL ReadWord(DWORD code, DWORD* value);

    HANDLE m_hDevice = nullptr;
};
