// Wrapper of the board microcontroller driver "MSP1:": analog, digital-logic and frequency
// measurements, COM-port and controlled power, system voltages, currents and the system monitor.
// One method per control code. Every method returns FALSE without calling the driver while the
// wrapper holds no handle, and otherwise the driver call's result; methods with an output block do
// not look at the number of bytes returned (callers use the block only after TRUE). Nothing here
// retries or logs.
//
// Most calls pass one 8-byte request block: the channel (or port) number as an unsigned byte in
// byte 0, bytes 1 to 3 zero, a 32-bit value in bytes 4 to 7.
#pragma once

#include "platform/wintypes.h"

// Block sizes of "MSP1:".
constexpr DWORD MSP_TEST_PROPERTIES_SIZE = 40;
constexpr DWORD MSP_VERSION_SIZE = 56;
constexpr DWORD MSP_ANALOG_CONFIG_SIZE = 72;
constexpr DWORD MSP_ANALOG_RESULT_SIZE = 348;
constexpr DWORD MSP_SYSTEM_VOLTAGE_SIZE = 288;
constexpr DWORD MSP_SYSTEM_CURRENT_SIZE = 144;
constexpr DWORD MSP_SYSTEM_MONITOR_SIZE = 152;
constexpr DWORD MSP_DIGITAL_RESULT_SIZE = 36;
constexpr DWORD MSP_FREQUENCY_CONFIG_SIZE = 28;
constexpr DWORD MSP_FREQUENCY_RESULT_SIZE = 120;
constexpr DWORD MSP_PORT_POWER_STATE_SIZE = 12;
constexpr DWORD MSP_PORT_VALUE_SIZE = 8;

class CMSPDriverWrapper {
public:
    CMSPDriverWrapper() = default;
    virtual ~CMSPDriverWrapper();
    CMSPDriverWrapper(const CMSPDriverWrapper&) = delete;
    CMSPDriverWrapper& operator=(const CMSPDriverWrapper&) = delete;

    // TRUE at once when a handle is held; otherwise opens "MSP1:". FALSE, with no handle, on failure.
    BOOL Open();
    // Closes the handle when one is held; always TRUE.
    BOOL Close();

    BOOL SetTestProperties(const void* block);
    BOOL GetVersion(void* block);
    // The recorder's state for the microcontroller (one 32-bit value): 4 while the group recorder
    // handles a timer event, 1 while groups are scheduled, 0 when none runs.
    BOOL SetRecorderState(LONG state);

    BOOL SetAnalogConfig(LONG channel, const void* config);
    BOOL RequestAnalogMeasurement(LONG channel, LONG time);
    BOOL GetAnalogMeasurements(LONG channel, void* result);
    BOOL CancelAnalogMeasurement(LONG channel);

    BOOL RequestSystemVoltage(LONG value);
    BOOL GetSystemVoltage(void* result);
    BOOL RequestSystemCurrent(LONG value);
    BOOL GetSystemCurrent(void* result);

    // COM-port power. WriteValue sets a port's power configuration: 8 value bytes, the soft-start
    // time and then the unregulated-power flag (32-bit each). SetPortMode selects the port and
    // requests its power, switched on by the microcontroller after `delay` ms (0: at once; `on` is
    // accepted and not passed on). SelectPort drops the port's pending power request. SetPortOff
    // selects the port and switches its power off. The selection's own result is not looked at.
    BOOL WriteValue(BYTE index, const void* value);
    BOOL WriteValue(BYTE index, DWORD softStartTime, DWORD unregulatedPower);
    BOOL SetPortMode(BYTE port, LONG delay, LONG on);
    BOOL SelectPort(BYTE port);
    BOOL SetPortOff(BYTE port);
    // 12 bytes: state, soft-start time, direct (unregulated) voltage on.
    BOOL GetComPortPowerState(LONG port, void* state);

    BOOL RequestControlledPower(LONG channel, LONG value);
    BOOL CancelControlledPower(LONG channel);

    BOOL GetSystemMonitorData(void* result);
    BOOL ResetSystemMonitor();

    BOOL RequestDigitalLogic(LONG channel, LONG value);
    BOOL GetDigitalLogic(LONG channel, void* result);
    BOOL CancelDigitalLogic(LONG channel);

    BOOL SetFrequencyConfig(LONG channel, const void* config);
    BOOL RequestFrequencyMeasurement(LONG channel, LONG time, LONG a, LONG b);
    BOOL GetFrequencyMeasurement(LONG channel, void* result);
    BOOL CancelFrequencyMeasurement(LONG channel);

private:
    BOOL Call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);
    // One call with the 8-byte request block (channel, value).
    BOOL Request(DWORD code, LONG channel, LONG value, void* out = nullptr, DWORD outSize = 0);
    // Channel word followed by a configuration block.
    BOOL SendChannelBlock(DWORD code, LONG channel, const void* block, DWORD size);

    HANDLE m_hDevice = nullptr;
};
