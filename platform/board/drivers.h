// Stream drivers.
//
// The board's stream drivers are opened by name ("ERL1:", "KIP1:", "MSP1:", "SLP1:", "CAN1:") with
// CreateFile and driven with DeviceIoControl. On Linux the drivers are simulated (platform/board/simboard.h):
// their state lives in the device folder, so every process of the logger sees the same board.
#pragma once

#include <functional>
#include <memory>

#include "platform/types/cstring.h"
#include "platform/types/handle.h"
#include "platform/types/wintypes.h"

namespace platform {

// The object behind a stream-driver handle.
class StreamDevice : public KernelObject {
public:
    // One control call. `in` and `out` may be null when their sizes are 0. Sets *returned (never
    // null here) to the number of output bytes written. FALSE with SetLastError on failure.
    virtual BOOL IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                           DWORD* returned) = 0;
};

// Opens a stream device by its name ("KIP1:"; the letters without regard to case). CreateFile calls
// it for device names. Every disposition opens the device (the logger's driver wrappers ask for
// CREATE_NEW); many handles may be open at once whatever the share mode. "COM<n>:" opens a serial
// port (platform/comms/serial.h). An unknown name gives INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND.
HANDLE OpenDevice(const CString& name, DWORD access, DWORD share, DWORD disposition);

// True when `name` has the form of a stream-device name: three letters, a number and a colon.
bool IsDeviceName(const CString& name);

// Adds a stream driver that lives outside the simulated board (the CAN bus, serial ports). The
// factory is called once per open and gives the object behind the new handle: a StreamDevice to
// take DeviceIoControl, and whatever else the driver serves (ReadFile and WriteFile through
// platform::StreamObject). nullptr fails the open with GetLastError() as the factory set it
// (ERROR_FILE_NOT_FOUND when it set none). A registered name takes precedence over the board's.
using StreamDeviceFactory = std::function<std::shared_ptr<KernelObject>()>;
void RegisterStreamDriver(const CString& name, StreamDeviceFactory factory);
void UnregisterStreamDriver(const CString& name);

}  // namespace platform

// Sends one control code to an open stream device. lpBytesReturned may be NULL; lpOverlapped is
// not used. FALSE with ERROR_INVALID_HANDLE for a handle that is not open, ERROR_INVALID_FUNCTION
// for a handle that is not a stream device, or the driver's own error.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPVOID lpOverlapped);
