// The simulated board behind the stream drivers "ERL1:", "KIP1:", "MSP1:" and "SLP1:" (and the CAN
// bus "CAN1:", platform/board/sim_can.h).
//
// Each driver keeps its state in the board folder of the device (platform::BoardStateFolder()):
// one state file per driver ("KIP1.state", a key and the hexadecimal bytes of its value per line),
// guarded by a lock file ("KIP1.lock", flock) that every control call holds for its whole run, so
// every process and thread sees one consistent board. A key that was never written has its
// fresh-board default. Every control call of "KIP1:", "MSP1:" and "SLP1:" is appended to the
// driver's call record ("KIP1.calls"); "ERL1:" keeps its lines in the error-log files instead.
//
// This header is the test interface: tests set inputs, blocks and registers, read outputs and
// recorded calls back, and make calls fail or answer short. Everything here works across processes.
//
// Keys of "KIP1:":
//   "image_version" (96)  "bootloader_version" (12)  "instrument" (512)  "lan" (256)
//   "mainboard" (512)  "extension" (512)  "lm7140" (512)
//   "control82C" (8, reset-reason block; byte 0 is the start reason)  "control82E" (8, boot block)
//   "startup_settings" (160, start-up settings block; the word at 40 is the CAN power-up delay in ms)
//   "control80C" (4, watchdog status)  "control803" "control808" "control820" "control821" (4)
//   "display_power" (4, 1 on, 4 off: the display's power escapes 0x1803/0x1804, platform/board/display.h)
//   "rtc_trim" (4, 0x42011/0x42015)  "rtc_drift_ppm" (4, signed: the external clock's own drift)
//   "rtc_offset_ms" "rtc_since" (8 each: the external clock 0x420C1 (read) / 0x420E1 (set) runs
//   from the device clock, off by an offset that grows with its drift and the trim's pull)
//   "watchdog_deadline" (8, monotonic ms: the enabled watchdog expires when it is not fed until
//   then; expiry sets "control80C" to 1, switches it off and counts "watchdog_expiries")
//   "watchdog_enabled" (4)  "watchdog_time" (2)  "led_red" "led_yellow" "led_green"
//   "lan_test_leds" (4)  "gplrx" (4)  "operating_time" (4)  "recording_time" (4)
//   "register.<n>" (1, ReadRegister; 40 and 41 hold the temperature)
//   "byte.<address as 8 upper-case hex digits>" (1, ReadByte and SetValue; 00000000 holds the
//   programmable-logic version)
// Keys of "MSP1:" (<n> is the channel or port number in decimal):
//   "version" (56)  "test_properties" (40)  "recorder_state" (4)  "system_voltage" (288)  "system_current" (144)
//   "system_monitor" (152)  "system_voltage_request" (4)  "system_current_request" (4)
//   "analog_config.<n>" (72)  "analog_request.<n>" (4, the time; absent when none is pending)
//   "analog_result.<n>" (348)  "digital_request.<n>" (4)  "digital_result.<n>" (36)
//   "frequency_config.<n>" (28)  "frequency_request.<n>" (12)  "frequency_result.<n>" (120)
//   "port_config.<n>" (8: soft-start time, unregulated-power flag)
//   "port.<n>" (12: requested flag, switch-on time in monotonic ms)  "controlled_power.<n>" (12)
//   (platform/board/sim_msp.cpp) "analog_async.<n>" (4)  "analog_ready.<n>" "analog_info.<n>" (4; 1 and
//   100 while unset)  "digital_async.<n>" (4)  "digital_ready.<n>" (4)  "pulse_config.<n>" (4, f32)
//   "pulse_request.<n>" "pulse_async.<n>" "frequency_async.<n>" (12: delay, sync flag, ms to the
//   cut)  "pulse_result.<n>" (48)  "pulse_ready.<n>" "pulse_info.<n>" "frequency_ready.<n>"
//   "frequency_info.<n>" (4)  "system_voltage_async" "system_current_async" (4)
//   "system_voltage_info" "system_current_info" (4)  "error_log" (124)  "driver_counters" (24)
//   "msp_resets" "driver_inits" (4)  "firmware_path" (the path sent)  "program_result" (12)
// Keys of "SLP1:": "sleepless_count" (4)  "sleeps_granted" (4)
// Keys of "ERL1:": "lines.<level>" (4)  "lines_total" (4)  "lines_other_level" (4)
//   "lines_lost" (4)  "rotations" (4)  "size_limit" (4)
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

namespace platform::simboard {

using Bytes = std::vector<BYTE>;

// ---- the whole board ----

// Back to a fresh board: every driver's state, call record and fault is removed, and the error-log
// files with them.
void Reset();

// ---- values by driver and key ----
// A driver is named with or without its colon ("KIP1:" or "KIP1"); any other name throws
// std::invalid_argument.

// The stored value, or the fresh-board default; empty when the key has neither.
Bytes GetValue(const CString& device, const std::string& key);
void SetValue(const CString& device, const std::string& key, const Bytes& value);
void EraseValue(const CString& device, const std::string& key);
// A 32-bit little-endian word (0 for a missing or shorter value).
DWORD GetWord(const CString& device, const std::string& key);
void SetWord(const CString& device, const std::string& key, DWORD value);
// "analog_result" and 3 give "analog_result.3".
std::string ChannelKey(const char* name, unsigned channel);
// "byte." and the address as 8 upper-case hexadecimal digits.
std::string AddressKey(DWORD address);

// ---- "KIP1:" ----

void SetRegister(BYTE index, BYTE value);
BYTE GetRegister(BYTE index);
void SetAddressByte(DWORD address, BYTE value);
BYTE GetAddressByte(DWORD address);
// Sets registers 40 (low) and 41 (high) to the raw value (celsius + 273) / 0.5.
void SetTemperature(double celsius);
// The external real-time clock: its offset from the device clock in milliseconds (it reads the
// device clock plus the offset). A test sets it, or makes it fail with FailCall(0x420C1/0x420E1).
LONGLONG GetExtRtcOffsetMs();
void SetExtRtcOffsetMs(LONGLONG ms);

// ---- "MSP1:" ----

enum : DWORD { kPortOff = 0, kPortOn = 1, kPortPending = 2 };
struct PortPower {
    DWORD state;          // kPortOff, kPortOn or kPortPending (requested, the delay not over yet)
    DWORD softTime;       // from the port's power configuration (WriteValue)
    DWORD directVoltage;  // the unregulated-power flag of that configuration
};
PortPower GetPortPower(unsigned port);
// State of a controlled power output: kPortOff, kPortOn or kPortPending.
DWORD GetControlledPower(unsigned channel);

// ---- serial lines of ports without modem lines (pseudo-terminals, platform/comms/serial.h) ----

// Bits of a port's lines: the two the logger drives, then the four the peer drives (the values of
// GetCommModemStatus).
enum : DWORD {
    kLineRts = 0x01,
    kLineDtr = 0x02,
    kLineCts = 0x10,   // MS_CTS_ON
    kLineDsr = 0x20,   // MS_DSR_ON
    kLineRing = 0x40,  // MS_RING_ON
    kLineRlsd = 0x80,  // MS_RLSD_ON
};
// The lines of COM port n that are on.
DWORD GetSerialLines(unsigned port);
// The peer's side: switches the lines of `mask` among CTS, DSR, RING and RLSD on or off.
void SetSerialInputLines(unsigned port, DWORD mask, bool on);
// Every change the logger made to RTS or DTR of the port since the last clear or reset, oldest
// first: the port's RTS/DTR bits after the change and when it happened (monotonic ms), so a test
// sees a pulse however short it was.
struct SerialLineChange {
    DWORD lines;
    unsigned long long ms;
};
std::vector<SerialLineChange> SerialLineChanges(unsigned port);
void ClearSerialLineChanges(unsigned port);

// ---- "SLP1:" ----

// The number of sleep blockers; RequestSleep is granted only while it is 0.
void SetSleeplessCount(DWORD count);
// How many sleep requests were granted.
DWORD SleepsGranted();

// How often the watchdog expired (checked now).
DWORD WatchdogExpiries();

// Sleep is a state of the board: a granted request lasts until the armed timed notification
// (platform/board/notify.h), serial input on a wake-enabled port or a key wakes it. Each wake sets
// the events of the wake-up notifications. Every sleep is logged when it ends; a control call of
// "KIP1:", "MSP1:" or "CAN1:" made while the board sleeps is flagged.
bool IsAsleep();
// Wakes the board when it sleeps; the source is logged ("timer", "uart", "key", ...). True when it
// slept.
bool WakeBoard(const char* source);
struct SleepRecord {
    long long startMs;    // device clock, ms since 1970
    long long plannedMs;  // the armed timer's time, 0 when none was armed
    long long wakeMs;
    std::string source;
};
// Every finished sleep, oldest first.
std::vector<SleepRecord> SleepRecords();
// The control calls made while the board slept: "<driver> <code as 8 hex digits>", oldest first.
std::vector<std::string> CallsWhileAsleep();
// Wake-enabled serial ports: input on a COM port while the board sleeps sets the port's bit in its
// group's wake-up flags and wakes it (source "uart"). The board's wiring: COM1 group A mask 0x01,
// COM2 A 0x08, COM3 A 0x02, COM5 group B 0x01, COM6 B 0x04, COM7 B 0x10, COM8 B 0x20. The
// flags are the board registers of ReadByte: A = 0x700000 AND 0x600000 (enable), B = 0xA00000 AND
// 0x900000; SetValue on 0x800000 (0xB00000) clears the flags of A (B) given in the set mask.
void EnableSerialWakeup(unsigned port, bool on);
// Called by the serial layer when input arrived on a port.
void NoteSerialInput(unsigned port);

// ---- recorded calls ----

struct Call {
    DWORD code;
    Bytes input;
};
// Every control call made on the driver since the last clear or reset, oldest first (the record of
// a long run is cut at a size limit, keeping the newer calls).
std::vector<Call> RecordedCalls(const CString& device);
void ClearRecordedCalls(const CString& device);

// ---- faults ----

// Matches every control code of the driver in FailCall and ShortAnswer.
constexpr DWORD kAnyCode = 0;
// The next `times` calls of that code (every call when times < 0) fail: DeviceIoControl returns
// FALSE with GetLastError() = error and nothing is done. The first `after` calls of the code still
// go through (a fault for a later step of a sequence).
void FailCall(const CString& device, DWORD code, DWORD error = ERROR_GEN_FAILURE, int times = -1, int after = 0);
// The next `times` calls of that code run as usual but give back at most `bytes` output bytes.
void ShortAnswer(const CString& device, DWORD code, DWORD bytes, int times = -1);
// The next `times` opens of the driver fail with the error, as when the driver is missing.
void FailOpen(const CString& device, DWORD error = ERROR_FILE_NOT_FOUND, int times = -1);
// Removes every fault of the driver (calls and open).
void ClearFaults(const CString& device);

// ---- error log ("ERL1:") ----

// The files the driver writes each line to: on the SD card and in RAM. Each is started anew when
// a line would take it past the size limit, the previous one kept as "_old_" + its name.
CString ErrorLogDevicePath();     // "\SD Card\Logs\ErrorLog.txt"
CString ErrorLogRamDevicePath();  // "\Temp\ErrorLog.txt"
constexpr DWORD kDefaultErrorLogLimit = 1024 * 1024;
void SetErrorLogLimit(DWORD bytes);
// The bytes of the current SD-card log file.
std::string ErrorLogText();
// The lines of the SD-card log, the kept old file first, each without its CR LF.
std::vector<std::string> ErrorLogLines();
// Lines written per level 0 to 4 since the reset.
std::array<DWORD, 5> ErrorLogLevelCounts();

}  // namespace platform::simboard
