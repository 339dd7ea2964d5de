// Kernel object handles.
//
// Every HANDLE the platform gives out (events, threads, processes, files, stream drivers, serial
// ports, ...) names an object in one per-process table. A HANDLE value is a small token, never a
// raw pointer, so a stale or made-up handle is detected (ERROR_INVALID_HANDLE) instead of crashing.
#pragma once

#include <memory>

#include "platform/types/wintypes.h"

namespace platform {

// Base of every object behind a HANDLE. The object lives while the table or a caller holds it.
class KernelObject {
public:
    virtual ~KernelObject();
    // Called once when the last handle to the object is closed (before it is destroyed).
    virtual void OnClose() {}
};

// Enters an object into the table and returns its new handle (never NULL or INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or nullptr when the handle is not open in this process.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle from the table; false when it was not open.
bool ReleaseHandle(HANDLE handle);

// Number of open handles in this process (for leak checks in tests).
size_t OpenHandleCount();

}  // namespace platform

// Closes a handle of any kind. FALSE with ERROR_INVALID_HANDLE when it is not open.
BOOL CloseHandle(HANDLE hObject);

// A second handle to the same object within this process (the only duplication the logger uses).
BOOL DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, HANDLE* phTarget,
                     DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

// The pseudo-handle of the calling process.
HANDLE GetCurrentProcess();
// Identifiers of the calling thread (the kernel's thread id) and process.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
