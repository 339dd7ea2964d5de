/*
 * Turns each board operation into one synchronous device call with a small byte block built by
 * hand. A public method picks its control code and block sizes and goes straight to Call, or
 * through Request, TimedRequest, RequestWord or SendChannelBlock, which lay out the input and end
 * in Call themselves. Call holds the one DeviceIoControl and decides what counts as success. The
 * only state is the device handle: Open must succeed before anything else works, and Close or the
 * destructor gives it up. There is no lock here, so threads sharing an object must order Open and
 * Close against other calls themselves.
 */
#include "common/MSPDriverWrapper.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/board/drivers.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"

namespace {

// Control codes: device type 4, function 0x800 + n, METHOD_IN_DIRECT, any access.
enum : DWORD {
    // Worked through the layout above: device type 4 gives 0x40000, function 0x804 shifted left by
    // two gives 0x2010, and the method adds 1, so the sum is 0x42011. Neighbouring functions are
    // therefore 4 apart.
    IOCTL_SET_TEST_PROPERTIES = 0x42011,
    IOCTL_GET_VERSION = 0x42015,
    IOCTL_SET_RECORDER_STATE = 0x42019,
    IOCTL_SET_ANALOG_CONFIG = 0x42031,
    IOCTL_REQUEST_ANALOG_MEASUREMENT = 0x42035,
    IOCTL_GET_ANALOG_MEASUREMENTS = 0x42039,
    IOCTL_CANCEL_ANALOG_MEASUREMENT = 0x4203D,
    IOCTL_REQUEST_SYSTEM_VOLTAGE = 0x42059,
    IOCTL_GET_SYSTEM_VOLTAGE = 0x4205D,
    IOCTL_REQUEST_SYSTEM_CURRENT = 0x42081,
    IOCTL_GET_SYSTEM_CURRENT = 0x42085,
    IOCTL_WRITE_VALUE = 0x420D1,
    IOCTL_SET_PORT_MODE = 0x420D5,
    IOCTL_SELECT_PORT = 0x420D9,
    IOCTL_SET_PORT_OFF = 0x420DD,
    IOCTL_REQUEST_CONTROLLED_POWER = 0x420FD,
    IOCTL_CANCEL_CONTROLLED_POWER = 0x42101,
    IOCTL_GET_SYSTEM_MONITOR_DATA = 0x42121,
    IOCTL_RESET_SYSTEM_MONITOR = 0x42125,
    IOCTL_REQUEST_DIGITAL_LOGIC = 0x42149,
    IOCTL_GET_DIGITAL_LOGIC = 0x4214D,
    IOCTL_CANCEL_DIGITAL_LOGIC = 0x42151,
    IOCTL_SET_FREQUENCY_CONFIG = 0x42199,
    IOCTL_REQUEST_FREQUENCY_MEASUREMENT = 0x4219D,
    IOCTL_GET_FREQUENCY_MEASUREMENT = 0x421A1,
    IOCTL_CANCEL_FREQUENCY_MEASUREMENT = 0x421A5,
    IOCTL_GET_COMPORT_POWER_STATE = 0x421D9,
    IOCTL_RESET_MSP = 0x42001,
    IOCTL_GET_DRIVER_COUNTERS = 0x42005,
    IOCTL_ANALOG_GET_MEASUREMENT_ASYNC = 0x42041,
    IOCTL_ANALOG_WAIT_FOR_MEASUREMENT = 0x42045,
    IOCTL_ANALOG_IS_MEASUREMENT_READY = 0x42049,
    IOCTL_ANALOG_GET_INFO = 0x4204D,
    IOCTL_CANCEL_SYSTEM_VOLTAGE = 0x42061,
    IOCTL_GET_SYSTEM_VOLTAGE_ASYNC = 0x42065,
    IOCTL_WAIT_FOR_SYSTEM_VOLTAGE = 0x42069,
    IOCTL_GET_SYSTEM_VOLTAGE_INFO = 0x42071,
    IOCTL_CANCEL_SYSTEM_CURRENT = 0x42089,
    IOCTL_GET_SYSTEM_CURRENT_ASYNC = 0x4208D,
    IOCTL_WAIT_FOR_SYSTEM_CURRENT = 0x42091,
    IOCTL_GET_SYSTEM_CURRENT_INFO = 0x42099,
    IOCTL_GET_ERROR_LOG = 0x420A9,
    IOCTL_RESET_ERROR_LOG = 0x420AD,
    IOCTL_TURN_OFF_CONTROLLED_POWER = 0x42105,
    IOCTL_LOGIC_GET_MEASUREMENT_ASYNC = 0x42155,
    IOCTL_LOGIC_WAIT_FOR_MEASUREMENT = 0x42159,
    IOCTL_LOGIC_IS_MEASUREMENT_READY = 0x4215D,
    IOCTL_PULSE_SET_CONFIG = 0x42171,
    IOCTL_PULSE_REQUEST_MEASUREMENT = 0x42175,
    IOCTL_PULSE_CANCEL_MEASUREMENT = 0x4217D,
    IOCTL_PULSE_GET_MEASUREMENT_ASYNC = 0x42181,
    IOCTL_PULSE_WAIT_FOR_MEASUREMENT = 0x42185,
    IOCTL_PULSE_IS_MEASUREMENT_READY = 0x42189,
    IOCTL_PULSE_GET_INFO = 0x4218D,
    IOCTL_FREQUENCY_GET_MEASUREMENT_ASYNC = 0x421A9,
    IOCTL_FREQUENCY_WAIT_FOR_MEASUREMENT = 0x421AD,
    IOCTL_FREQUENCY_IS_MEASUREMENT_READY = 0x421B1,
    IOCTL_FREQUENCY_GET_INFO = 0x421B5,
    IOCTL_PROGRAM_FIRMWARE = 0x421D1,
    IOCTL_INIT_DRIVER = 0x421D5,
};

// Texts of the board's status codes.
struct MspStatusName {
    BYTE code;
    const char* text;
};
// Searched by code, so gaps are allowed and the order carries no meaning. Several codes share a
// text (66 and 99, 40 and 69), so a text can't be mapped back to its code.
constexpr MspStatusName kMspStatusNames[] = {
    {0, "OK"},
    {1, "None"},
    {2, "Flashing error"},
    {3, "Corrupt config"},
    {4, "In progress"},
    {5, "Syntax error"},
    {6, "Parameter error"},
    {7, "Property error"},
    {16, "Watchdog detected"},
    {17, "Reset detected"},
    {18, "Parameter warning"},
    {33, "Command time out"},
    {34, "Request measurement error"},
    {35, "Wait for measurement error"},
    {36, "Wait for measurement time out"},
    {37, "Buffer error"},
    {38, "Comand reply error"},
    {39, "Convert parameter error"},
    {40, "Copy data error"},
    {41, "Parse error"},
    {65, "Invalid parameter vector"},
    {66, "No access"},
    {67, "Request time out"},
    {68, "Not valid"},
    {69, "Copy data error"},
    {81, "Out of measurement range"},
    {82, "Out of calibration range"},
    {83, "Reduced quality"},
    {84, "Not ready"},
    {85, "Not implemented"},
    {97, "Invalid vector"},
    {98, "Invalid property"},
    {99, "No access"},
    {100, "Invalid type"},
    {101, "Invalid argument"},
    {102, "Invalid checksum"},
    {103, "Out of range"},
};

// Writes the low byte first whatever the processor's own byte order, and needs no alignment of the
// target. 0x12345678 becomes 78 56 34 12; a negative LONG cast to DWORD by the caller keeps its
// two's-complement bits, so -1 becomes FF FF FF FF.
void PutWord(BYTE* at, DWORD value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
    at[2] = static_cast<BYTE>(value >> 16);
    at[3] = static_cast<BYTE>(value >> 24);
}

// The channel word: the number as an unsigned byte in byte 0, bytes 1 to 3 zero.
void PutChannel(BYTE* at, LONG channel) {
    // Only the low byte survives: channel 258 goes out as 2. No range check is made, so callers
    // must keep channels within 0 to 255.
    at[0] = static_cast<BYTE>(channel);
    // Callers pass uninitialised stack buffers, so without this the driver would receive leftover
    // stack bytes in the channel word.
    at[1] = at[2] = at[3] = 0;
}

// The inverse of PutWord. Each byte is widened to unsigned before its shift, because shifting a
// promoted int with the top bit set would run into the sign bit.
LONG LongAt(const BYTE* at) {
    return static_cast<LONG>(static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
                             static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24);
}

}  // namespace

// Returns a pointer to a string literal, so it is never null, stays valid for the life of the
// program and must not be freed. 83 gives "Reduced quality"; 8 lies in a gap of the table and
// falls through to the last line.
const char* MspStatusText(BYTE status) {
    for (const MspStatusName& name : kMspStatusNames) {
        if (name.code == status) return name.text;
    }
    return "Unknown status code";
}

// The object is the handle's sole owner, since copying is deleted, so closing here cannot pull the
// handle from under a second wrapper.
CMSPDriverWrapper::~CMSPDriverWrapper() { Close(); }

// A held handle is kept as it is, so repeated calls neither leak a handle nor reopen the device.
// To force a fresh open, call Close first.
BOOL CMSPDriverWrapper::Open() {
    if (m_hDevice != nullptr && m_hDevice != INVALID_HANDLE_VALUE) return TRUE;
    // The share mode 0 asks for exclusive use of the device while this handle is open.
    HANDLE h = CreateFile("MSP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFile reports failure as INVALID_HANDLE_VALUE. Storing null for either failure value
    // leaves the object in its initial state, and Open can be tried again.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        m_hDevice = nullptr;
        return FALSE;
    }
    m_hDevice = h;
    return TRUE;
}

BOOL CMSPDriverWrapper::Close() {
    if (m_hDevice != nullptr && m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDevice);
    // Clearing the handle makes a second Close, such as the one in the destructor, do nothing, and
    // makes later calls return FALSE instead of using a closed handle.
    m_hDevice = nullptr;
    return TRUE;
}

// The single gateway to the driver. Without a handle it returns FALSE and leaves the thread's last
// error untouched, so GetLastError tells nothing new in that case.
BOOL CMSPDriverWrapper::Call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE) return FALSE;
    DWORD returned = 0;
    // DeviceIoControl takes a non-const input pointer, hence the cast. The null overlapped
    // argument makes the call block the calling thread until the driver has finished, which
    // matters for the WaitFor methods.
    if (!DeviceIoControl(m_hDevice, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr))
        return FALSE;
    // An answer shorter than its record is no result.
    if (outSize > 0 && returned != outSize) {
        // The driver call itself succeeded here and left no error code, so one is set for callers
        // that ask GetLastError. With 348 bytes expected and 344 returned, the caller gets FALSE
        // although its buffer may already be partly overwritten. Calls with outSize 0 skip this
        // test.
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    return TRUE;
}

// Layout: channel word in bytes 0 to 3, delay in 4 to 7, sync flag in 8 to 11, milliseconds to the
// cut in 12 to 15. The frequency and pulse requests share it, so a change here alters both
// families.
BOOL CMSPDriverWrapper::TimedRequest(DWORD code, LONG channel, LONG delayMs, LONG sync, LONG syncMs) {
    BYTE in[16];
    PutChannel(in, channel);
    PutWord(in + 4, static_cast<DWORD>(delayMs));
    PutWord(in + 8, static_cast<DWORD>(sync));
    PutWord(in + 12, static_cast<DWORD>(syncMs));
    return Call(code, in, sizeof in, nullptr, 0);
}

// The answer is read into a local buffer first, so *answer changes only on a TRUE return; on FALSE
// it keeps whatever the caller had there. A null answer is refused before the driver is called.
BOOL CMSPDriverWrapper::RequestWord(DWORD code, LONG channel, LONG value, LONG* answer) {
    if (answer == nullptr) return FALSE;
    BYTE out[4];
    if (!Request(code, channel, value, out, sizeof out)) return FALSE;
    *answer = LongAt(out);
    return TRUE;
}

// With the default arguments, no output block and size 0, this is a plain command, and the
// driver's own result decides alone.
BOOL CMSPDriverWrapper::Request(DWORD code, LONG channel, LONG value, void* out, DWORD outSize) {
    BYTE block[8];
    PutChannel(block, channel);
    PutWord(block + 4, static_cast<DWORD>(value));
    return Call(code, block, sizeof block, out, outSize);
}

BOOL CMSPDriverWrapper::SendChannelBlock(DWORD code, LONG channel, const void* block, DWORD size) {
    // Both conditions are tested before the copy, because memcpy must not read from a null block,
    // and without a handle the allocation would be wasted.
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE || block == nullptr) return FALSE;
    // The size differs per configuration: 4 + 72 = 76 bytes for the full analog form, 4 + 28 = 32
    // for the frequency form. The caller's block must really hold `size` bytes, as a void pointer
    // carries no length.
    std::vector<BYTE> in(4 + size);
    PutChannel(in.data(), channel);
    std::memcpy(in.data() + 4, block, size);
    return Call(code, in.data(), static_cast<DWORD>(in.size()), nullptr, 0);
}

// The block goes out as it stands, with no channel word in front; it must hold the 40 bytes of an
// MspTestProperties.
BOOL CMSPDriverWrapper::SetTestProperties(const void* block) {
    return Call(IOCTL_SET_TEST_PROPERTIES, block, MSP_TEST_PROPERTIES_SIZE, nullptr, 0);
}

// The block needs room for a whole MspVersion, 56 bytes.
BOOL CMSPDriverWrapper::GetVersion(void* block) { return Call(IOCTL_GET_VERSION, nullptr, 0, block, MSP_VERSION_SIZE); }

BOOL CMSPDriverWrapper::SetRecorderState(LONG state) {
    BYTE block[4];
    PutWord(block, static_cast<DWORD>(state));
    return Call(IOCTL_SET_RECORDER_STATE, block, sizeof block, nullptr, 0);
}

BOOL CMSPDriverWrapper::SetAnalogConfig(LONG channel, const void* config) {
    return SendChannelBlock(IOCTL_SET_ANALOG_CONFIG, channel, config, MSP_ANALOG_CONFIG_SIZE);
}

// Uses the same control code as the full form, and only the length differs: 72 bytes in all
// instead of 76. The struct's last field, useInversePolynomial, is cut off and never reaches the
// driver, so setting it has no effect here.
BOOL CMSPDriverWrapper::SetAnalogConfigShort(LONG channel, const MspAnalogConfig* config) {
    return SendChannelBlock(IOCTL_SET_ANALOG_CONFIG, channel, config, MSP_ANALOG_CONFIG_SHORT_SIZE);
}

// TRUE means only that the driver accepted the request; the values are fetched separately with
// GetAnalogMeasurements. `time` fills the value word.
BOOL CMSPDriverWrapper::RequestAnalogMeasurement(LONG channel, LONG time) {
    return Request(IOCTL_REQUEST_ANALOG_MEASUREMENT, channel, time);
}

// The value word is unused and sent as 0. `result` must have room for an MspAnalogResult, and each
// MspEntry in it has its own status to check besides the return value.
BOOL CMSPDriverWrapper::GetAnalogMeasurements(LONG channel, void* result) {
    return Request(IOCTL_GET_ANALOG_MEASUREMENTS, channel, 0, result, MSP_ANALOG_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::CancelAnalogMeasurement(LONG channel) {
    return Request(IOCTL_CANCEL_ANALOG_MEASUREMENT, channel, 0);
}

// System supplies have no channel, so the channel word is 0 and the argument goes in the second
// word. The matching read sends no input block at all.
BOOL CMSPDriverWrapper::RequestSystemVoltage(LONG value) { return Request(IOCTL_REQUEST_SYSTEM_VOLTAGE, 0, value); }

BOOL CMSPDriverWrapper::GetSystemVoltage(void* result) {
    return Call(IOCTL_GET_SYSTEM_VOLTAGE, nullptr, 0, result, MSP_SYSTEM_VOLTAGE_SIZE);
}

BOOL CMSPDriverWrapper::RequestSystemCurrent(LONG value) { return Request(IOCTL_REQUEST_SYSTEM_CURRENT, 0, value); }

BOOL CMSPDriverWrapper::GetSystemCurrent(void* result) {
    return Call(IOCTL_GET_SYSTEM_CURRENT, nullptr, 0, result, MSP_SYSTEM_CURRENT_SIZE);
}

BOOL CMSPDriverWrapper::WriteValue(BYTE index, const void* value) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE || value == nullptr) return FALSE;
    // 4 channel bytes plus MSP_PORT_VALUE_SIZE; this literal must grow if that constant does, or
    // the copy below overruns the buffer.
    BYTE in[12];
    PutChannel(in, index);
    std::memcpy(in + 4, value, MSP_PORT_VALUE_SIZE);
    return Call(IOCTL_WRITE_VALUE, in, sizeof in, nullptr, 0);
}

// Builds the 8 value bytes and hands them to the pointer overload: 100 and 1 become 64 00 00 00 01
// 00 00 00.
BOOL CMSPDriverWrapper::WriteValue(BYTE index, DWORD softStartTime, DWORD unregulatedPower) {
    BYTE value[MSP_PORT_VALUE_SIZE];
    PutWord(value, softStartTime);
    PutWord(value + 4, unregulatedPower);
    return WriteValue(index, value);
}

BOOL CMSPDriverWrapper::SetPortMode(BYTE port, LONG delay, LONG /*on*/) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE) return FALSE;
    // Must come before the request: selecting drops the port's pending power request, so in the
    // reverse order it would drop the one just made.
    SelectPort(port);
    return Request(IOCTL_SET_PORT_MODE, port, delay);
}

BOOL CMSPDriverWrapper::SelectPort(BYTE port) { return Request(IOCTL_SELECT_PORT, port, 0); }

BOOL CMSPDriverWrapper::SetPortOff(BYTE port) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE) return FALSE;
    SelectPort(port);
    // TRUE or FALSE reflects this call alone, even when the selection before it failed.
    return Request(IOCTL_SET_PORT_OFF, port, 0);
}

// `state` must have room for an MspComPortPowerState.
BOOL CMSPDriverWrapper::GetComPortPowerState(LONG port, void* state) {
    return Request(IOCTL_GET_COMPORT_POWER_STATE, port, 0, state, MSP_PORT_POWER_STATE_SIZE);
}

BOOL CMSPDriverWrapper::RequestControlledPower(LONG channel, LONG value) {
    return Request(IOCTL_REQUEST_CONTROLLED_POWER, channel, value);
}

BOOL CMSPDriverWrapper::CancelControlledPower(LONG channel) {
    return Request(IOCTL_CANCEL_CONTROLLED_POWER, channel, 0);
}

BOOL CMSPDriverWrapper::GetSystemMonitorData(void* result) {
    return Call(IOCTL_GET_SYSTEM_MONITOR_DATA, nullptr, 0, result, MSP_SYSTEM_MONITOR_SIZE);
}

BOOL CMSPDriverWrapper::ResetSystemMonitor() { return Call(IOCTL_RESET_SYSTEM_MONITOR, nullptr, 0, nullptr, 0); }

BOOL CMSPDriverWrapper::RequestDigitalLogic(LONG channel, LONG value) {
    return Request(IOCTL_REQUEST_DIGITAL_LOGIC, channel, value);
}

BOOL CMSPDriverWrapper::GetDigitalLogic(LONG channel, void* result) {
    return Request(IOCTL_GET_DIGITAL_LOGIC, channel, 0, result, MSP_DIGITAL_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::CancelDigitalLogic(LONG channel) { return Request(IOCTL_CANCEL_DIGITAL_LOGIC, channel, 0); }

BOOL CMSPDriverWrapper::SetFrequencyConfig(LONG channel, const void* config) {
    return SendChannelBlock(IOCTL_SET_FREQUENCY_CONFIG, channel, config, MSP_FREQUENCY_CONFIG_SIZE);
}

// `a` and `b` land in bytes 8 to 11 and 12 to 15 of the timed request, the places of the sync flag
// and of the milliseconds to the cut.
BOOL CMSPDriverWrapper::RequestFrequencyMeasurement(LONG channel, LONG time, LONG a, LONG b) {
    return TimedRequest(IOCTL_REQUEST_FREQUENCY_MEASUREMENT, channel, time, a, b);
}

BOOL CMSPDriverWrapper::GetFrequencyMeasurement(LONG channel, void* result) {
    return Request(IOCTL_GET_FREQUENCY_MEASUREMENT, channel, 0, result, MSP_FREQUENCY_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::CancelFrequencyMeasurement(LONG channel) {
    return Request(IOCTL_CANCEL_FREQUENCY_MEASUREMENT, channel, 0);
}

// ---- the board's own names ----

BOOL CMSPDriverWrapper::ResetMSP() { return Call(IOCTL_RESET_MSP, nullptr, 0, nullptr, 0); }

BOOL CMSPDriverWrapper::GetDriverCounters(MspDriverCounters* counters) {
    return Call(IOCTL_GET_DRIVER_COUNTERS, nullptr, 0, counters, MSP_DRIVER_COUNTERS_SIZE);
}

// Carries no output block, so nothing measured comes back from this call.
BOOL CMSPDriverWrapper::AnalogGetMeasurementAsync(LONG channel, LONG delayMs) {
    return Request(IOCTL_ANALOG_GET_MEASUREMENT_ASYNC, channel, delayMs);
}

// Fills the same 348-byte record as GetAnalogMeasurements but through another control code. No
// time limit is passed to the driver.
BOOL CMSPDriverWrapper::AnalogWaitForMeasurement(LONG channel, MspAnalogResult* result) {
    return Request(IOCTL_ANALOG_WAIT_FOR_MEASUREMENT, channel, 0, result, MSP_ANALOG_RESULT_SIZE);
}

// `ready` is written only when the call returns TRUE, so test the return value first; FALSE means
// the question failed, not that the measurement is unfinished.
BOOL CMSPDriverWrapper::AnalogIsMeasurementReady(LONG channel, LONG* ready) {
    return RequestWord(IOCTL_ANALOG_IS_MEASUREMENT_READY, channel, 0, ready);
}

BOOL CMSPDriverWrapper::AnalogGetInfo(LONG channel, LONG* minimumMs) {
    return RequestWord(IOCTL_ANALOG_GET_INFO, channel, 0, minimumMs);
}

BOOL CMSPDriverWrapper::CancelSystemVoltage() { return Call(IOCTL_CANCEL_SYSTEM_VOLTAGE, nullptr, 0, nullptr, 0); }

BOOL CMSPDriverWrapper::GetSystemVoltageAsync(LONG delayMs) {
    return Request(IOCTL_GET_SYSTEM_VOLTAGE_ASYNC, 0, delayMs);
}

BOOL CMSPDriverWrapper::WaitForSystemVoltage(void* result) {
    return Call(IOCTL_WAIT_FOR_SYSTEM_VOLTAGE, nullptr, 0, result, MSP_SYSTEM_VOLTAGE_SIZE);
}

// Unlike AnalogGetInfo, the value word is used here: it carries the interval, while the channel
// stays 0.
BOOL CMSPDriverWrapper::GetSystemVoltageInfo(LONG intervalMs, LONG* minimumMs) {
    return RequestWord(IOCTL_GET_SYSTEM_VOLTAGE_INFO, 0, intervalMs, minimumMs);
}

BOOL CMSPDriverWrapper::CancelSystemCurrent() { return Call(IOCTL_CANCEL_SYSTEM_CURRENT, nullptr, 0, nullptr, 0); }

BOOL CMSPDriverWrapper::GetSystemCurrentAsync(LONG delayMs) {
    return Request(IOCTL_GET_SYSTEM_CURRENT_ASYNC, 0, delayMs);
}

BOOL CMSPDriverWrapper::WaitForSystemCurrent(void* result) {
    return Call(IOCTL_WAIT_FOR_SYSTEM_CURRENT, nullptr, 0, result, MSP_SYSTEM_CURRENT_SIZE);
}

BOOL CMSPDriverWrapper::GetSystemCurrentInfo(LONG intervalMs, LONG* minimumMs) {
    return RequestWord(IOCTL_GET_SYSTEM_CURRENT_INFO, 0, intervalMs, minimumMs);
}

// `block` needs room for an MspErrorLog: 31 LONGs, 124 bytes.
BOOL CMSPDriverWrapper::GetErrorLog(void* block) {
    return Call(IOCTL_GET_ERROR_LOG, nullptr, 0, block, MSP_ERROR_LOG_SIZE);
}

BOOL CMSPDriverWrapper::ResetErrorLog() { return Call(IOCTL_RESET_ERROR_LOG, nullptr, 0, nullptr, 0); }

BOOL CMSPDriverWrapper::SetComPortConfig(const MspComPortConfig* config) {
    if (config == nullptr) return FALSE;
    // The fields are sent one by one rather than as the raw struct, so the pad bytes go out as
    // zero whatever the caller left in them. Index 2, soft start 500 and direct voltage 1 give 02
    // 00 00 00 F4 01 00 00 01 00 00 00.
    return WriteValue(config->index, static_cast<DWORD>(config->softStartMs), static_cast<DWORD>(config->directVoltage));
}

// Sends the same code as SetPortMode but without selecting the port first, so a pending request is
// not dropped beforehand; CancelComPortPower does that as a separate step.
BOOL CMSPDriverWrapper::RequestComPortPower(LONG channel, LONG delayMs) {
    return Request(IOCTL_SET_PORT_MODE, channel, delayMs);
}

// Likewise SetPortOff without its preceding selection.
BOOL CMSPDriverWrapper::TurnOffComPortPower(LONG channel) { return Request(IOCTL_SET_PORT_OFF, channel, 0); }

BOOL CMSPDriverWrapper::TurnOffControlledPower(LONG channel) {
    return Request(IOCTL_TURN_OFF_CONTROLLED_POWER, channel, 0);
}

BOOL CMSPDriverWrapper::LogicGetMeasurementAsync(LONG channel, LONG delayMs) {
    return Request(IOCTL_LOGIC_GET_MEASUREMENT_ASYNC, channel, delayMs);
}

BOOL CMSPDriverWrapper::LogicWaitForMeasurement(LONG channel, MspLogicResult* result) {
    return Request(IOCTL_LOGIC_WAIT_FOR_MEASUREMENT, channel, 0, result, MSP_DIGITAL_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::LogicIsMeasurementReady(LONG channel, LONG* ready) {
    return RequestWord(IOCTL_LOGIC_IS_MEASUREMENT_READY, channel, 0, ready);
}

BOOL CMSPDriverWrapper::PulseSetConfig(LONG channel, float minimumPulseSpacing) {
    LONG bits = 0;
    // Copies the float's bit pattern into the value word. A cast would convert the number instead:
    // 2.5 must go out as 0x40200000, not as the integer 2.
    std::memcpy(&bits, &minimumPulseSpacing, sizeof bits);
    return Request(IOCTL_PULSE_SET_CONFIG, channel, bits);
}

BOOL CMSPDriverWrapper::PulseRequestMeasurement(LONG channel, LONG delayMs, LONG sync, LONG syncMs) {
    return TimedRequest(IOCTL_PULSE_REQUEST_MEASUREMENT, channel, delayMs, sync, syncMs);
}

BOOL CMSPDriverWrapper::PulseCancelMeasurement(LONG channel) {
    return Request(IOCTL_PULSE_CANCEL_MEASUREMENT, channel, 0);
}

BOOL CMSPDriverWrapper::PulseGetMeasurementAsync(LONG channel, LONG delayMs, LONG sync, LONG syncMs) {
    return TimedRequest(IOCTL_PULSE_GET_MEASUREMENT_ASYNC, channel, delayMs, sync, syncMs);
}

// The answer is four 12-byte entries, 48 bytes.
BOOL CMSPDriverWrapper::PulseWaitForMeasurement(LONG channel, MspPulseResult* result) {
    return Request(IOCTL_PULSE_WAIT_FOR_MEASUREMENT, channel, 0, result, MSP_PULSE_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::PulseIsMeasurementReady(LONG channel, LONG* ready) {
    return RequestWord(IOCTL_PULSE_IS_MEASUREMENT_READY, channel, 0, ready);
}

BOOL CMSPDriverWrapper::PulseGetInfo(LONG channel, LONG* minimumMs) {
    return RequestWord(IOCTL_PULSE_GET_INFO, channel, 0, minimumMs);
}

// Takes the same 16-byte layout as RequestFrequencyMeasurement under a different control code.
BOOL CMSPDriverWrapper::FrequencyGetMeasurementAsync(LONG channel, LONG delayMs, LONG sync, LONG syncMs) {
    return TimedRequest(IOCTL_FREQUENCY_GET_MEASUREMENT_ASYNC, channel, delayMs, sync, syncMs);
}

BOOL CMSPDriverWrapper::FrequencyWaitForMeasurement(LONG channel, MspFrequencyResult* result) {
    return Request(IOCTL_FREQUENCY_WAIT_FOR_MEASUREMENT, channel, 0, result, MSP_FREQUENCY_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::FrequencyIsMeasurementReady(LONG channel, LONG* ready) {
    return RequestWord(IOCTL_FREQUENCY_IS_MEASUREMENT_READY, channel, 0, ready);
}

BOOL CMSPDriverWrapper::FrequencyGetInfo(LONG channel, LONG* minimumMs) {
    return RequestWord(IOCTL_FREQUENCY_GET_INFO, channel, 0, minimumMs);
}

BOOL CMSPDriverWrapper::ProgramFirmware(const CString& path, LONG* pSecond, BYTE* pStatus, CString* pErrorText) {
    // Returns before the presets, so without a handle the caller's three outputs keep their old
    // contents.
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE) return FALSE;
    // Set in advance and not cleared on success, so the text is meaningful only when the method
    // returns FALSE. Each output pointer may be null on its own.
    if (pErrorText != nullptr) *pErrorText = "MSPDriverWrapper progam call failed, errorcode: 0xFF\r\n";
    if (pSecond != nullptr) *pSecond = 0;
    if (pStatus != nullptr) *pStatus = 255;
    const std::string& text = path.str();
    std::vector<BYTE> in(text.begin(), text.end());
    // The terminator is part of the counted length: "fw.bin" is sent as 7 bytes, and an empty path
    // as a single zero byte.
    in.push_back(0);
    // Only the first byte starts as 255; the rest are zero. Answering into this local buffer keeps
    // a short or failed answer away from the caller, who then still sees the presets.
    BYTE out[MSP_PROGRAM_RESULT_SIZE] = {255};
    if (!Call(IOCTL_PROGRAM_FIRMWARE, in.data(), static_cast<DWORD>(in.size()), out, sizeof out)) return FALSE;
    if (pStatus != nullptr) *pStatus = out[0];
    // The second value sits in bytes 4 to 7 of the answer. Bytes 1 to 3 and 8 to 11 are not passed
    // on.
    if (pSecond != nullptr) *pSecond = LongAt(out + 4);
    return TRUE;
}

// Needs an open handle like the other commands; Open does not call it, so the caller decides when
// it runs.
BOOL CMSPDriverWrapper::InitDriver() { return Call(IOCTL_INIT_DRIVER, nullptr, 0, nullptr, 0); }
