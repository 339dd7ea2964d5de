#include "common/MSPDriverWrapper.h"

#include <cstring>
#include <vector>

#include "platform/drivers.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

// Control codes: device type 4, function 0x800 + n, METHOD_IN_DIRECT, any access.
enum : DWORD {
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
};

void PutWord(BYTE* at, DWORD value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
    at[2] = static_cast<BYTE>(value >> 16);
    at[3] = static_cast<BYTE>(value >> 24);
}

// The channel word: the number as an unsigned byte in byte 0, bytes 1 to 3 zero.
void PutChannel(BYTE* at, LONG channel) {
    at[0] = static_cast<BYTE>(channel);
    at[1] = at[2] = at[3] = 0;
}

}  // namespace

CMSPDriverWrapper::~CMSPDriverWrapper() { Close(); }

BOOL CMSPDriverWrapper::Open() {
    if (m_hDevice != nullptr && m_hDevice != INVALID_HANDLE_VALUE) return TRUE;
    HANDLE h = CreateFile("MSP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        m_hDevice = nullptr;
        return FALSE;
    }
    m_hDevice = h;
    return TRUE;
}

BOOL CMSPDriverWrapper::Close() {
    if (m_hDevice != nullptr && m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDevice);
    m_hDevice = nullptr;
    return TRUE;
}

BOOL CMSPDriverWrapper::Call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE) return FALSE;
    DWORD returned = 0;
    return DeviceIoControl(m_hDevice, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
}

BOOL CMSPDriverWrapper::Request(DWORD code, LONG channel, LONG value, void* out, DWORD outSize) {
    BYTE block[8];
    PutChannel(block, channel);
    PutWord(block + 4, static_cast<DWORD>(value));
    return Call(code, block, sizeof block, out, outSize);
}

BOOL CMSPDriverWrapper::SendChannelBlock(DWORD code, LONG channel, const void* block, DWORD size) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE || block == nullptr) return FALSE;
    std::vector<BYTE> in(4 + size);
    PutChannel(in.data(), channel);
    std::memcpy(in.data() + 4, block, size);
    return Call(code, in.data(), static_cast<DWORD>(in.size()), nullptr, 0);
}

BOOL CMSPDriverWrapper::SetTestProperties(const void* block) {
    return Call(IOCTL_SET_TEST_PROPERTIES, block, MSP_TEST_PROPERTIES_SIZE, nullptr, 0);
}

BOOL CMSPDriverWrapper::GetVersion(void* block) { return Call(IOCTL_GET_VERSION, nullptr, 0, block, MSP_VERSION_SIZE); }

BOOL CMSPDriverWrapper::SetRecorderState(LONG state) {
    BYTE block[4];
    PutWord(block, static_cast<DWORD>(state));
    return Call(IOCTL_SET_RECORDER_STATE, block, sizeof block, nullptr, 0);
}

BOOL CMSPDriverWrapper::SetAnalogConfig(LONG channel, const void* config) {
    return SendChannelBlock(IOCTL_SET_ANALOG_CONFIG, channel, config, MSP_ANALOG_CONFIG_SIZE);
}

BOOL CMSPDriverWrapper::RequestAnalogMeasurement(LONG channel, LONG time) {
    return Request(IOCTL_REQUEST_ANALOG_MEASUREMENT, channel, time);
}

BOOL CMSPDriverWrapper::GetAnalogMeasurements(LONG channel, void* result) {
    return Request(IOCTL_GET_ANALOG_MEASUREMENTS, channel, 0, result, MSP_ANALOG_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::CancelAnalogMeasurement(LONG channel) {
    return Request(IOCTL_CANCEL_ANALOG_MEASUREMENT, channel, 0);
}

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
    BYTE in[12];
    PutChannel(in, index);
    std::memcpy(in + 4, value, MSP_PORT_VALUE_SIZE);
    return Call(IOCTL_WRITE_VALUE, in, sizeof in, nullptr, 0);
}

BOOL CMSPDriverWrapper::WriteValue(BYTE index, DWORD softStartTime, DWORD unregulatedPower) {
    BYTE value[MSP_PORT_VALUE_SIZE];
    PutWord(value, softStartTime);
    PutWord(value + 4, unregulatedPower);
    return WriteValue(index, value);
}

BOOL CMSPDriverWrapper::SetPortMode(BYTE port, LONG delay, LONG /*on*/) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE) return FALSE;
    SelectPort(port);
    return Request(IOCTL_SET_PORT_MODE, port, delay);
}

BOOL CMSPDriverWrapper::SelectPort(BYTE port) { return Request(IOCTL_SELECT_PORT, port, 0); }

BOOL CMSPDriverWrapper::SetPortOff(BYTE port) {
    if (m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE) return FALSE;
    SelectPort(port);
    return Request(IOCTL_SET_PORT_OFF, port, 0);
}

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

BOOL CMSPDriverWrapper::RequestFrequencyMeasurement(LONG channel, LONG time, LONG a, LONG b) {
    BYTE in[16];
    PutChannel(in, channel);
    PutWord(in + 4, static_cast<DWORD>(time));
    PutWord(in + 8, static_cast<DWORD>(a));
    PutWord(in + 12, static_cast<DWORD>(b));
    return Call(IOCTL_REQUEST_FREQUENCY_MEASUREMENT, in, sizeof in, nullptr, 0);
}

BOOL CMSPDriverWrapper::GetFrequencyMeasurement(LONG channel, void* result) {
    return Request(IOCTL_GET_FREQUENCY_MEASUREMENT, channel, 0, result, MSP_FREQUENCY_RESULT_SIZE);
}

BOOL CMSPDriverWrapper::CancelFrequencyMeasurement(LONG channel) {
    return Request(IOCTL_CANCEL_FREQUENCY_MEASUREMENT, channel, 0);
}
