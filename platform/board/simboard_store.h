// Inside the simulated board: the locked per-driver state, faults and call records, and the
// drivers' control-code handlers. Only platform/simboard*.cpp and platform/board/drivers.cpp use it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/board/drivers.h"
#include "platform/board/simboard.h"

namespace platform::simboard::detail {

// "KIP1" for "KIP1:", "kip1:" or "KIP1"; empty when the name is none of the board's drivers.
std::string BoardDriverName(const CString& name);

struct DriverCache;

// The state of one driver, loaded and locked for the life of the object. The lock is an flock on
// the driver's lock file (across processes) taken under a mutex of the process (across its
// threads, which share the one open lock file). Each process keeps, per driver, the lock file and
// the call record open and the state as it last read it; the lock file holds two counters that
// every change of the state file or of the call record's files raises, so the kept state is read
// again only when another process (or a reset) changed it.
class DeviceState {
public:
    explicit DeviceState(const std::string& driver);
    ~DeviceState();
    DeviceState(const DeviceState&) = delete;
    DeviceState& operator=(const DeviceState&) = delete;

    // False when the board folder could not be used; nothing else works then.
    bool Ok() const { return m_fd >= 0; }
    const std::string& Driver() const { return m_driver; }

    bool Has(const std::string& key) const;
    // The stored value or the default, cut or zero-filled to `size` bytes.
    Bytes Get(const std::string& key, size_t size) const;
    // The stored value or the default as it is.
    Bytes GetRaw(const std::string& key) const;
    DWORD GetWord(const std::string& key) const;
    void Set(const std::string& key, Bytes value);
    void SetWord(const std::string& key, DWORD value);
    void Erase(const std::string& key);
    void ErasePrefix(const std::string& prefix);
    // Writes the state back when it changed (a new file renamed over the old one). False when that
    // failed.
    bool Commit();
    // Appends one call to the driver's call record.
    void RecordCall(DWORD code, const BYTE* input, DWORD inputSize);
    // The state file or the call record's files were removed or replaced behind the object: every
    // process reads them anew.
    void StateReplaced();
    void CallRecordReplaced();
    // Removes the temporaries of state writes that a kill or a power cut cut off (done when the
    // driver is opened; every Commit does it too).
    void RemoveLeftovers();

private:
    void Load();
    std::string StatePath() const;
    bool BumpGeneration(size_t index, unsigned long long* generation);

    void Open();

    std::string m_driver;
    DriverCache* m_cache;
    std::unique_lock<std::mutex> m_guard;
    std::string m_folder;
    int m_fd = -1;
    bool m_dirty = false;
    std::map<std::string, Bytes>& m_values;
};

// Fresh-board value of a key, empty when the key has none.
Bytes DefaultValue(const std::string& driver, const std::string& key);

// Faults kept in the driver's state under "fault.<code as 8 hex digits>" and "fault.open".
enum : DWORD { kFaultFail = 1, kFaultShort = 2 };
struct Fault {
    DWORD kind = 0;
    DWORD error = 0;
    DWORD bytes = 0;
};
std::string CallFaultKey(DWORD code);
extern const char* const kOpenFaultKey;
// Looks for a fault of the code (or of every code) and uses up one of its times.
bool TakeCallFault(DeviceState& state, DWORD code, Fault* fault);
bool TakeFault(DeviceState& state, const std::string& key, Fault* fault);


// One control call as the handlers see it: the input, and an output buffer of the caller's size.
struct IoRequest {
    const BYTE* in = nullptr;
    DWORD inSize = 0;
    DWORD outSize = 0;
    Bytes out;  // outSize bytes; the handler fills the first `returned`
    DWORD returned = 0;
    DWORD error = ERROR_SUCCESS;

    // At least n input bytes; else ERROR_INVALID_PARAMETER.
    bool NeedIn(DWORD n);
    DWORD InWord(DWORD offset) const;
    BYTE InByte(DWORD offset) const { return offset < inSize ? in[offset] : 0; }
    Bytes InBytes(DWORD offset, DWORD count) const;
    // Gives back the whole block; ERROR_INSUFFICIENT_BUFFER when the caller's buffer is smaller.
    BOOL Answer(const Bytes& block);
    BOOL Fail(DWORD err) {
        error = err;
        return FALSE;
    }
};

using Handler = BOOL (*)(DeviceState& state, DWORD code, IoRequest& request);
Handler HandlerOf(const std::string& driver);
// The "MSP1:" codes of platform/board/sim_msp.cpp.
BOOL MspMeasurementHandler(DeviceState& state, DWORD code, IoRequest& request);

// Error-log files of "ERL1:" on the host.
std::string ErrorLogHostPath();
std::string ErrorLogRamHostPath();
std::string OldGeneration(const std::string& hostPath);

// Little-endian helpers.
void PutWord(Bytes& block, size_t offset, DWORD value);
DWORD WordAt(const Bytes& block, size_t offset);
// UTF-16 text into a field of `width` bytes, cut so that the terminating zero fits.
void PutText16(Bytes& block, size_t offset, size_t width, const char* utf8);

// Power record of a port or controlled output (requested flag, switch-on time): kPortOff,
// kPortOn or kPortPending.
DWORD PowerStateOf(const Bytes& record);

// The logger's side of a pseudo-terminal port's lines: switches RTS and/or DTR (kLineRts,
// kLineDtr in mask) and records the change when the lines changed. False when the board folder
// cannot be used.
bool SetSerialOutputLines(unsigned port, DWORD mask, bool on);

// Sleep as a board state (platform/board/simsleep.cpp): the sleep-control driver enters it when it
// grants a request; every other control call is checked against it.
void EnterSleep(DeviceState& slp);
// The watchdog expires when its deadline has passed (called with the "KIP1:" lock held); true when
// it expired now.
bool ExpireWatchdog(DeviceState& kip);
void NoteCallWhileAsleep(const std::string& driver, DWORD code);

// The CAN bus supply, bit 0x01 of board register 0x400000 ("KIP1:"), is the "CAN1:" bus power
// (platform/board/sim_can.cpp). The "CAN1:" lock is taken inside the "KIP1:" one, never the other
// way round.
constexpr DWORD kCanSupplyRegister = 0x400000;
constexpr BYTE kCanSupplyBit = 0x01;
// The register's value with its supply bit as the bus has it; switching the bus from the register.
BYTE WithCanSupply(BYTE registerValue);
void SwitchCanSupply(bool on);

// Monotonic milliseconds, the same clock in every process of the machine.
unsigned long long MonotonicMs();

// The external real-time clock's offset from the device clock in ms now (drift and trim included),
// and its new offset, from which it runs on at its rate ("KIP1:" state).
long long RtcOffsetNow(const DeviceState& st);
void FoldRtcOffset(DeviceState& st, long long offset);

}  // namespace platform::simboard::detail
