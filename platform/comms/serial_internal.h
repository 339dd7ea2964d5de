// Inside the platform: how CreateFile reaches the serial ports. Only platform/*.cpp use it.
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

namespace platform {

// True, with the number, for "COM<n>:" (n from 1, the letters without regard to case).
bool SerialPortNumber(const CString& name, unsigned* port);
// Opens COM port n (platform/comms/serial.h); INVALID_HANDLE_VALUE with SetLastError on failure.
HANDLE OpenSerialPort(unsigned port);

}  // namespace platform
