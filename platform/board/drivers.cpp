/*
 * Opens stream devices by name and carries control calls to them. OpenDevice turns a name into a
 * handle, trying the registered factories, then the serial ports, then the simulated board's
 * drivers. DeviceIoControl finds the object behind the handle, checks the buffers and passes the
 * call to its IoControl. For a board driver that call loads the driver's state, applies any fault
 * set for it, runs the handler and commits. Failures are reported through SetLastError.
 */
#include "platform/board/drivers.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/comms/serial_internal.h"
#include "platform/board/simboard_store.h"

namespace platform {

namespace {

using namespace simboard::detail;

// A handle on one of the simulated board's drivers. It holds nothing but the driver's name: the
// state is in the board folder, read and written under the driver's lock by each call.
class BoardDevice : public StreamDevice {
public:
    // The handler is looked up from m_driver, as the parameter has been moved from by then. This
    // relies on m_driver being declared before m_handler.
    explicit BoardDevice(std::string driver) : m_driver(std::move(driver)), m_handler(HandlerOf(m_driver)) {}

    BOOL IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) override {
        *returned = 0;
        DeviceState state(m_driver);
        if (!state.Ok()) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        // The error log's lines are its record; every other driver records each call for tests.
        if (m_driver != "ERL1") state.RecordCall(code, in, inSize);
        NoteCallWhileAsleep(m_driver, code);

        Fault fault;
        bool faulted = TakeCallFault(state, code, &fault);
        if (faulted && fault.kind == kFaultFail) {
            // The handler is skipped, but the state is still committed so that the call recorded
            // above is kept.
            state.Commit();
            SetLastError(fault.error);
            return FALSE;
        }

        IoRequest request;
        request.in = in;
        request.inSize = inSize;
        request.outSize = outSize;
        // The handler fills a zeroed buffer of its own, so the caller's output is untouched when
        // the call fails, and input and output may be the same memory.
        request.out.assign(outSize, 0);
        BOOL ok = m_handler(state, code, request);
        // Commit runs even after the handler has failed. Its own failure turns a success into
        // ERROR_WRITE_FAULT but does not replace an error the handler gave.
        if (!state.Commit() && ok) {
            ok = FALSE;
            request.error = ERROR_WRITE_FAULT;
        }
        if (!ok) {
            SetLastError(request.error != ERROR_SUCCESS ? request.error : ERROR_GEN_FAILURE);
            return FALSE;
        }
        // A short fault cuts only the answer: with 12 bytes returned and a fault of 4, the caller
        // gets 4, while the handler's changes are already committed. A handler must keep
        // request.returned within outSize, the size of the buffer copied from.
        DWORD n = request.returned;
        if (faulted && fault.kind == kFaultShort && fault.bytes < n) n = fault.bytes;
        if (n > 0) std::memcpy(out, request.out.data(), n);
        *returned = n;
        return TRUE;
    }

private:
    std::string m_driver;
    Handler m_handler;
};

struct DriverRegistry {
    std::mutex lock;
    std::map<std::string, StreamDeviceFactory> factories;  // keyed by the upper-case name with colon
};

DriverRegistry& Registry() {
    // Never deleted, so drivers can still be looked up or unregistered while static objects are
    // being destroyed.
    static DriverRegistry* r = new DriverRegistry;
    return *r;
}

// Makes "kip1" and "KIP1:" the same key, "KIP1:".
std::string RegistryKey(const CString& name) {
    std::string key = name.str();
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!key.empty() && key.back() != ':') key += ':';
    return key;
}

}  // namespace

// Accepts three letters, one to three digits and a colon, in either case: "COM1:" and "abc123:"
// pass, "COM1" and "CO12:" do not.
bool IsDeviceName(const CString& name) {
    const std::string& n = name.str();
    if (n.size() < 5 || n.size() > 7 || n.back() != ':') return false;
    for (size_t i = 0; i < n.size() - 1; ++i) {
        unsigned char c = static_cast<unsigned char>(n[i]);
        if (i < 3 ? !std::isalpha(c) : !std::isdigit(c)) return false;
    }
    return true;
}

void RegisterStreamDriver(const CString& name, StreamDeviceFactory factory) {
    DriverRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    // A second registration under the same name replaces the first.
    r.factories[RegistryKey(name)] = std::move(factory);
}

void UnregisterStreamDriver(const CString& name) {
    DriverRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.factories.erase(RegistryKey(name));
}

HANDLE OpenDevice(const CString& name, DWORD access, DWORD share, DWORD disposition) {
    if (!IsDeviceName(name)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The factory is copied under the lock but called after it is released, so it may itself
    // register or unregister drivers without deadlock.
    StreamDeviceFactory factory;
    {
        DriverRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.factories.find(RegistryKey(name));
        if (it != r.factories.end()) factory = it->second;
    }
    if (factory) {
        // Cleared first, so that an error set by the factory can be told from none; only in the
        // latter case is ERROR_FILE_NOT_FOUND filled in.
        SetLastError(ERROR_SUCCESS);
        std::shared_ptr<KernelObject> device = factory();
        if (!device) {
            if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return RegisterHandle(device);
    }

    unsigned port = 0;
    if (SerialPortNumber(name, &port)) return OpenSerialPort(port);

    std::string driver = BoardDriverName(name);
    if (driver.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    {
        DeviceState state(driver);
        if (!state.Ok()) {
            SetLastError(ERROR_GEN_FAILURE);
            return INVALID_HANDLE_VALUE;
        }
        state.RemoveLeftovers();
        Fault fault;
        // Only a fault of the failing kind stops an open; the handle is made after this block has
        // let go of the state.
        if (TakeFault(state, kOpenFaultKey, &fault) && fault.kind == kFaultFail) {
            state.Commit();
            SetLastError(fault.error);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::make_shared<BoardDevice>(driver));
}

}  // namespace platform

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPVOID) {
    if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
    // The shared pointer keeps the device alive through the call, even if another thread closes
    // the handle meanwhile.
    std::shared_ptr<platform::KernelObject> object = platform::LookupHandle(hDevice);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto device = std::dynamic_pointer_cast<platform::StreamDevice>(object);
    if (!device) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // A null buffer is accepted as long as its size is 0.
    if ((nInBufferSize > 0 && lpInBuffer == nullptr) || (nOutBufferSize > 0 && lpOutBuffer == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD returned = 0;
    BOOL ok = device->IoControl(dwIoControlCode, static_cast<const BYTE*>(lpInBuffer), nInBufferSize,
                                static_cast<BYTE*>(lpOutBuffer), nOutBufferSize, &returned);
    if (lpBytesReturned != nullptr) *lpBytesReturned = ok ? returned : 0;
    return ok;
}
