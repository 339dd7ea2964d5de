// Wrapper of the board microcontroller driver "MSP1:": analog, digital-logic and frequency
// measurements, COM-port and controlled power, system voltages, currents and the system monitor.
// One method per control code. Every method returns FALSE without calling the driver while the
// wrapper holds no handle, and otherwise the driver call's result. A method with an output block
// is TRUE only when the driver gave back the whole block: a short answer is a failed call, so a
// caller never takes stale bytes of its buffer for a result. Nothing here retries or logs.
//
// Most calls pass one 8-byte request block: the channel (or port) number as an unsigned byte in
// byte 0, bytes 1 to 3 zero, a 32-bit value in bytes 4 to 7.
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Block sizes of "MSP1:".
constexpr DWORD MSP_TEST_PROPERTIES_SIZE = 40;
constexpr DWORD MSP_VERSION_SIZE = 56;
constexpr DWORD MSP_ANALOG_CONFIG_SIZE = 72;
constexpr DWORD MSP_ANALOG_CONFIG_SHORT_SIZE = 68;  // the older form, without the inverse-polynomial flag
constexpr DWORD MSP_ANALOG_RESULT_SIZE = 348;
constexpr DWORD MSP_SYSTEM_VOLTAGE_SIZE = 288;
constexpr DWORD MSP_SYSTEM_CURRENT_SIZE = 144;
constexpr DWORD MSP_SYSTEM_MONITOR_SIZE = 152;
constexpr DWORD MSP_DIGITAL_RESULT_SIZE = 36;
constexpr DWORD MSP_FREQUENCY_CONFIG_SIZE = 28;
constexpr DWORD MSP_FREQUENCY_RESULT_SIZE = 120;
constexpr DWORD MSP_PORT_POWER_STATE_SIZE = 12;
constexpr DWORD MSP_PORT_VALUE_SIZE = 8;
constexpr DWORD MSP_DRIVER_COUNTERS_SIZE = 24;
constexpr DWORD MSP_ERROR_LOG_SIZE = 124;
constexpr DWORD MSP_PULSE_RESULT_SIZE = 48;
constexpr DWORD MSP_PROGRAM_RESULT_SIZE = 12;

// ---- records of "MSP1:" (little-endian, as the board lays them out; pad bytes are zero) ----

// One measured value: status code, time offset in ms from the start of the measurement, value
// (float or 32-bit integer by the field it stands for).
struct MspEntry {
    BYTE status;
    BYTE pad[3];
    LONG ms;
    union {
        float f;
        LONG l;
    } value;
};
static_assert(sizeof(MspEntry) == 12);

// Status codes of MspEntry that the services look at: 81 to 85 are quality warnings.
enum : BYTE {
    MSP_STATUS_OK = 0,
    MSP_STATUS_OUT_OF_RANGE = 81,
    MSP_STATUS_REDUCED_QUALITY = 83,
    MSP_STATUS_NOT_READY = 84,
};
// The text of a status code as the board's tools show it ("Unknown status code" for others).
const char* MspStatusText(BYTE status);

struct MspAnalogConfig {
    LONG continuousPower;
    LONG rawDataEnabled;
    LONG statisticsEnabled;
    LONG timeSeriesEnabled;
    LONG set2Enabled;
    float set2Threshold;
    float set1[4];
    float set2[4];
    LONG numberOfSamples;
    LONG warmUpTimeMs;
    LONG noPowerControl;
    LONG useInversePolynomial;
};
static_assert(sizeof(MspAnalogConfig) == MSP_ANALOG_CONFIG_SIZE);

constexpr int MSP_MAX_TIME_SERIES = 63;
struct MspAnalogResult {
    MspEntry raw;
    MspEntry value;
    MspEntry minimum;
    MspEntry maximum;
    MspEntry average;
    MspEntry stdDev;
    float samplingInterval;
    WORD timeSeriesCount;
    BYTE pad1[2];
    MspEntry executedSamples;
    float timeSeries[MSP_MAX_TIME_SERIES];
    BYTE timeSeriesStatus;
    BYTE pad2[3];
};
static_assert(sizeof(MspAnalogResult) == MSP_ANALOG_RESULT_SIZE);

struct MspFrequencyConfig {
    LONG statisticsEnabled;
    LONG numberOfSamples;
    float coefficients[4];
    float minimumPulseSpacing;
};
static_assert(sizeof(MspFrequencyConfig) == MSP_FREQUENCY_CONFIG_SIZE);

// Entries of MspFrequencyResult in order.
enum : int {
    MSP_FREQ_SYNCHRONISED = 0,
    MSP_FREQ_LAST_HZ = 1,
    MSP_FREQ_LAST_VALUE = 2,
    MSP_FREQ_MAXIMUM = 3,
    MSP_FREQ_MINIMUM = 4,
    MSP_FREQ_AVERAGE = 5,
    MSP_FREQ_EXECUTED_SAMPLES = 6,
    MSP_FREQ_SAMPLING_INTERVAL = 7,
    MSP_FREQ_LOCK = 8,
    MSP_FREQ_FILTERED = 9,
};
struct MspFrequencyResult {
    MspEntry entries[10];
};
static_assert(sizeof(MspFrequencyResult) == MSP_FREQUENCY_RESULT_SIZE);

// Pulses of the interval, pulses since the last reset (status non-zero: the interval's
// synchronisation data is missing; ms: the time of the cut), frequency lock, pulses filtered out.
struct MspPulseResult {
    MspEntry entries[4];
};
static_assert(sizeof(MspPulseResult) == MSP_PULSE_RESULT_SIZE);

// High level seen, low level seen, level at the end.
struct MspLogicResult {
    MspEntry entries[3];
};
static_assert(sizeof(MspLogicResult) == MSP_DIGITAL_RESULT_SIZE);

struct MspDriverCounters {
    LONG risingEdges, fallingEdges, asyncEvents, asyncRequests, asyncRequestErrors, automaticResets;
};
static_assert(sizeof(MspDriverCounters) == MSP_DRIVER_COUNTERS_SIZE);

struct MspComPortConfig {
    BYTE index;
    BYTE pad[3];
    LONG softStartMs;
    LONG directVoltage;
};
static_assert(sizeof(MspComPortConfig) == 12);

// Average, minimum and maximum of one supply (volts or milliamperes).
struct MspSupplyEntries {
    MspEntry average;
    MspEntry minimum;
    MspEntry maximum;
};
static_assert(sizeof(MspSupplyEntries) == 36);

// Supplies of MspSystemVoltageResult in order.
enum : int {
    MSP_VOLTAGE_INPUT = 0,
    MSP_VOLTAGE_SENSOR = 1,
    MSP_VOLTAGE_OXBEL_BUS = 2,
    MSP_VOLTAGE_3V3 = 3,
    MSP_VOLTAGE_1V25 = 4,
    MSP_VOLTAGE_OLED_NEGATIVE = 5,  // -4.4 V
    MSP_VOLTAGE_OLED_POSITIVE = 6,  // +4.6 V
    MSP_VOLTAGE_ANALOG_5V1 = 7,
    MSP_VOLTAGE_SUPPLIES = 8,
};
struct MspSystemVoltageResult {
    MspSupplyEntries supplies[MSP_VOLTAGE_SUPPLIES];
};
static_assert(sizeof(MspSystemVoltageResult) == MSP_SYSTEM_VOLTAGE_SIZE);

// Supplies of MspSystemCurrentResult in order.
enum : int {
    MSP_CURRENT_3V3 = 0,
    MSP_CURRENT_FF_UART = 1,
    MSP_CURRENT_OXBEL_BUS = 2,
    MSP_CURRENT_SENSOR = 3,
    MSP_CURRENT_SUPPLIES = 4,
};
struct MspSystemCurrentResult {
    MspSupplyEntries supplies[MSP_CURRENT_SUPPLIES];
};
static_assert(sizeof(MspSystemCurrentResult) == MSP_SYSTEM_CURRENT_SIZE);

// One quantity of the running supply statistics.
struct MspMonitorValue {
    float last;
    float minimum;
    float maximum;
    float average;
};
struct MspSystemMonitorData {
    MspMonitorValue current3V3;      // mA
    MspMonitorValue currentFFUart;   // mA
    MspMonitorValue currentOxbelBus; // mA
    MspMonitorValue currentSensor;   // mA
    MspMonitorValue voltageInput;    // V
    MspMonitorValue voltageSensor;   // V
    MspMonitorValue voltageOxbelBus; // V
    MspMonitorValue voltage3V3;      // V, the processor's supply
    MspMonitorValue voltage1V25;     // V, the processor's supply
    float activePercent;             // share of time the processor was active
    BYTE reserved[4];                // not interpreted
};
static_assert(sizeof(MspSystemMonitorData) == MSP_SYSTEM_MONITOR_SIZE);

// The controller's error log: the last reset, system-NMI and user-NMI interrupt vectors, then event
// counts.
struct MspErrorLog {
    LONG LastSYSRSTIV;
    LONG LastSYSSNIV;
    LONG LastSYSUNIV;
    LONG ExtADSampleTooManyEvents;
    LONG ExtADInitFails;
    LONG ExtADTimeouts;
    LONG UartFFDVFaults;
    LONG UartFF10VFaults;
    LONG FreqTooLowIntervalEvents;
    LONG ActiveAlarmsOverWritten;
    LONG ScheduledAlarmsOverWritten;
    LONG AlarmlistFullEvents;
    LONG AlarmsDelayed;
    LONG ArchiveNotFoundEvents;
    LONG BrownoutResetNr;
    LONG ExternalResetNr;
    LONG SecurityViolationResetNr;
    LONG UnusedResetNr;
    LONG SWPORResetNr;
    LONG WatchdogResetNr;
    LONG WDTKEYResetNr;
    LONG FlashKEYResetNr;
    LONG PLLULResetNr;
    LONG PERFetchResetNr;
    LONG PMMKEYResetNr;
    LONG OscillatorFaultNr;
    LONG FlashAccessViolationNr;
    LONG VacantMemoryAccessNr;
    LONG MainCreateZeroPointerErrorNr;
    LONG ArchiveConstructorZeroPointerErrorNr;
    LONG ArchiveAddUCharZeroPointerErrorNr;
};
static_assert(sizeof(MspErrorLog) == MSP_ERROR_LOG_SIZE);

// Versions and chip identification.
struct MspVersion {
    LONG mspVersion[3];  // the microcontroller's software: major, minor, build
    LONG deviceId;
    LONG hardwareRevision;
    LONG firmwareRevision;
    LONG lotId;
    LONG dieX;
    LONG dieY;
    LONG testResults;
    BYTE bslVendorInformation;
    BYTE bslCommandInterpreter;
    BYTE bslApiVersion;
    BYTE bslPeripheralVersion;
    LONG fileVersion[3];  // the firmware image file: major, minor, build
};
static_assert(sizeof(MspVersion) == MSP_VERSION_SIZE);

// The test outputs, 1 = on.
struct MspTestProperties {
    LONG toggleOnStatus;
    LONG redStatusLed;
    LONG greenStatusLed;
    LONG redLed;
    LONG greenLed;
    LONG yellowLed;
    LONG digitalVoltage;
    LONG analogVoltage;
    LONG reference1;
    LONG reference2;
};
static_assert(sizeof(MspTestProperties) == MSP_TEST_PROPERTIES_SIZE);

struct MspComPortPowerState {
    LONG state;
    LONG softStartMs;
    LONG directVoltage;  // 1: on
};
static_assert(sizeof(MspComPortPowerState) == MSP_PORT_POWER_STATE_SIZE);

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
    // The older analog configuration: the first 68 bytes of MspAnalogConfig (the board's test tools send it).
    BOOL SetAnalogConfigShort(LONG channel, const MspAnalogConfig* config);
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

    // ---- the whole control-code set under the board's own names ----
    // Channels are 0-based driver indexes, passed on as their low byte. "delayMs" is the time until
    // the measurement (or power) starts. The timed requests of the pulse and frequency families
    // carry the synchronisation cut: flag 1 asks for a cut of the pulse count `syncMs` from now.

    BOOL ResetMSP();
    BOOL GetDriverCounters(MspDriverCounters* counters);

    BOOL AnalogSetConfig(LONG channel, const MspAnalogConfig* config) { return SetAnalogConfig(channel, config); }
    BOOL AnalogRequestMeasurement(LONG channel, LONG delayMs) { return RequestAnalogMeasurement(channel, delayMs); }
    BOOL AnalogCancelMeasurement(LONG channel) { return CancelAnalogMeasurement(channel); }
    BOOL AnalogGetMeasurementAsync(LONG channel, LONG delayMs);
    BOOL AnalogWaitForMeasurement(LONG channel, MspAnalogResult* result);
    BOOL AnalogIsMeasurementReady(LONG channel, LONG* ready);
    BOOL AnalogGetInfo(LONG channel, LONG* minimumMs);

    BOOL CancelSystemVoltage();
    BOOL GetSystemVoltageAsync(LONG delayMs);
    BOOL WaitForSystemVoltage(void* result);
    BOOL GetSystemVoltageInfo(LONG intervalMs, LONG* minimumMs);
    BOOL CancelSystemCurrent();
    BOOL GetSystemCurrentAsync(LONG delayMs);
    BOOL WaitForSystemCurrent(void* result);
    BOOL GetSystemCurrentInfo(LONG intervalMs, LONG* minimumMs);

    BOOL GetErrorLog(void* block);
    BOOL ResetErrorLog();

    BOOL SetComPortConfig(const MspComPortConfig* config);
    BOOL RequestComPortPower(LONG channel, LONG delayMs);
    BOOL CancelComPortPower(LONG channel) { return SelectPort(static_cast<BYTE>(channel)); }
    BOOL TurnOffComPortPower(LONG channel);

    BOOL TurnOffControlledPower(LONG channel);

    BOOL LogicGetMeasurementAsync(LONG channel, LONG delayMs);
    BOOL LogicWaitForMeasurement(LONG channel, MspLogicResult* result);
    BOOL LogicIsMeasurementReady(LONG channel, LONG* ready);

    BOOL PulseSetConfig(LONG channel, float minimumPulseSpacing);
    BOOL PulseRequestMeasurement(LONG channel, LONG delayMs, LONG sync, LONG syncMs);
    BOOL PulseCancelMeasurement(LONG channel);
    BOOL PulseGetMeasurementAsync(LONG channel, LONG delayMs, LONG sync, LONG syncMs);
    BOOL PulseWaitForMeasurement(LONG channel, MspPulseResult* result);
    BOOL PulseIsMeasurementReady(LONG channel, LONG* ready);
    BOOL PulseGetInfo(LONG channel, LONG* minimumMs);

    BOOL FrequencySetConfig(LONG channel, const MspFrequencyConfig* config) { return SetFrequencyConfig(channel, config); }
    BOOL FrequencyGetMeasurementAsync(LONG channel, LONG delayMs, LONG sync, LONG syncMs);
    BOOL FrequencyWaitForMeasurement(LONG channel, MspFrequencyResult* result);
    BOOL FrequencyIsMeasurementReady(LONG channel, LONG* ready);
    BOOL FrequencyGetInfo(LONG channel, LONG* minimumMs);

    // Reprograms the microcontroller from the image file. The request carries the path itself
    // (8-bit, NUL-terminated): an address does not fit the board's 4-byte field on this build.
    // The status is preset to 255 and the second value to 0, and the error text (when given) to
    // "MSPDriverWrapper progam call failed, errorcode: 0xFF\r\n"; after a TRUE call both values come
    // from the 12-byte answer.
    BOOL ProgramFirmware(const CString& path, LONG* pSecond, BYTE* pStatus, CString* pErrorText);
    BOOL InitDriver();

private:
    BOOL Call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);
    // One call with the 8-byte request block (channel, value).
    BOOL Request(DWORD code, LONG channel, LONG value, void* out = nullptr, DWORD outSize = 0);
    // Channel word followed by a configuration block.
    BOOL SendChannelBlock(DWORD code, LONG channel, const void* block, DWORD size);
    // The 16-byte timed request (channel, delay, sync flag, ms to the cut).
    BOOL TimedRequest(DWORD code, LONG channel, LONG delayMs, LONG sync, LONG syncMs);
    // A 32-bit answer to a channel request.
    BOOL RequestWord(DWORD code, LONG channel, LONG value, LONG* answer);

    HANDLE m_hDevice = nullptr;
};
