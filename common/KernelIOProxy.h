// Wrapper of the kernel I/O proxy driver "KIP1:": the board functions that only the kernel may
// touch (versions, the settings blocks in non-volatile memory, time counters, LEDs, watchdog, board
// address space and controller registers). One method per control code; every method returns
// FALSE without calling the driver while the wrapper holds no handle. Nothing here retries or logs:
// callers log their own texts and decide.
#pragma once

#include "platform/types/wintypes.h"

// Block sizes of "KIP1:".
constexpr DWORD KIP_IMAGE_VERSION_SIZE = 96;
constexpr DWORD KIP_BOOTLOADER_VERSION_SIZE = 12;
constexpr DWORD KIP_SETTINGS_BLOCK_SIZE = 512;  // instrument settings and the module blocks
constexpr DWORD KIP_LAN_SETTINGS_SIZE = 256;
constexpr DWORD KIP_CONTROL_BLOCK_SIZE = 8;     // Control82C to Control82F
constexpr DWORD KIP_STARTUP_SETTINGS_SIZE = 160;  // start-up settings block

class CKernelIOProxy {
public:
    CKernelIOProxy() = default;
    virtual ~CKernelIOProxy();
    CKernelIOProxy(const CKernelIOProxy&) = delete;
    CKernelIOProxy& operator=(const CKernelIOProxy&) = delete;

    // TRUE at once when a handle is held; otherwise opens "KIP1:". FALSE, with no handle, on failure.
    BOOL Open();
    // Closes the handle when one is held; always TRUE.
    BOOL Close();

    // Reads that give TRUE only when the whole block came back.
    BOOL GetImageVersion(void* block);
    // The external real-time clock (UTC): read into *pTime (untouched on failure) and set.
    BOOL GetExtRtcTime(SYSTEMTIME* pTime);
    BOOL SetExtRtcTime(const SYSTEMTIME* pTime);
    BOOL ReadByte(DWORD address, BYTE* value);
    BOOL GetInstrumentSettings(void* block);
    BOOL GetLANSettings(void* block);
    BOOL GetMainBoardModule(void* block);
    BOOL GetLM7140Module(void* block);
    BOOL GetExtensionModule(void* block);
    BOOL GetGPLRx(DWORD* levels);
    BOOL GetBootLoaderVersion(void* block);
    BOOL Control82C(void* block);
    BOOL Control82E(void* block);
    BOOL Control834(DWORD* value);
    BOOL Control836(DWORD* value);

    // Reads that give the driver call's result whatever number of bytes came back.
    BOOL Control80C(DWORD* value);
    BOOL ReadRegister(BYTE index, BYTE* value);

    // Writes; each gives the driver call's result.
    // The byte at `index` gets the bits of `low` set and those of `high` cleared.
    BOOL SetValue(LONG index, BYTE low, BYTE high);
    BOOL Control803(DWORD value);
    BOOL Control808(DWORD value);
    BOOL EnableWatchDog(BOOL enable);
    BOOL SetWatchDogTime(WORD seconds);
    BOOL SetInstrumentSettings(const void* block);
    BOOL SetLANSettings(const void* block);
    BOOL SetMainBoardModule(const void* block);
    BOOL SetLM7140Module(const void* block);
    BOOL SetExtensionModule(const void* block);
    BOOL SetRedLed(BOOL on);
    BOOL SetYellowLed(BOOL on);
    BOOL SetGreenLed(BOOL on);
    BOOL Control820(DWORD value);
    BOOL Control821(DWORD value);
    BOOL SetLANTestLeds(BOOL on);
    BOOL Control82D(const void* block);
    BOOL Control82F(const void* block);
    BOOL SetOperatingTime(DWORD value);
    // The real-time clock's trim register ("RTTR"); the read gives TRUE only with all 4 bytes.
    BOOL GetRTCTrim(DWORD* value);
    BOOL SetRTCTrim(DWORD value);
    // The 160-byte start-up settings block; the read gives TRUE only with the whole block.
    BOOL GetStartupSettings(void* block);
    BOOL SetStartupSettings(const void* block);
    // The system manager's names of the external clock's read and set.
    BOOL GetExternalRtc(SYSTEMTIME* time) { return GetExtRtcTime(time); }
    // Bit 4 of the board register 0x400000: the display light on or off.
    BOOL SetDisplayLight(BOOL on);
    BOOL SetRecordingTime(DWORD value);

    // Built on the calls above.
    // The programmable-logic (Xilinx) version: the byte at address 0.
    BOOL GetXilinxVersion(BYTE* version);
    // 0; logic version 1 gives 2; version 2 gives the low three bits of the byte at 0xE00000.
    BOOL GetDisplayType(BYTE* type);
    // 0xFF; with logic version 2 the low four bits of the byte at 0xD00000.
    BOOL ReadHardwareId(BYTE* id);
    // (register 41 x 256 + register 40) x 0.5 - 273.0 degrees C; *celsius is set only when both
    // registers were read.
    BOOL GetTemperature(double* celsius);
    // -1 when the watchdog status or the reset-reason block cannot be read. After a watchdog reset:
    // 1 (command reset), 3 (watchdog forced by software) or 2 (watchdog). Otherwise 0 (power on),
    // or -1 when a reset reason was left behind.
    int GetStartupReason();

private:
    BOOL Call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
    BOOL ReadExactly(DWORD code, void* out, DWORD size);
    BOOL WriteBlock(DWORD code, const void* in, DWORD size);
    BOOL WriteWord(DWORD code, DWORD value);

    HANDLE m_hDevice = nullptr;
};
