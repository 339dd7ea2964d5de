/*
 * Turns board requests into control calls on one driver handle, which Open must obtain before any
 * of them can succeed. Each request goes through Call, mostly by way of ReadExactly, which also
 * demands the full answer length, or WriteBlock and WriteWord, which send a buffer and expect
 * nothing back. Numbers are packed byte by byte, lowest first. The derived reads at the end
 * combine several of these calls and turn raw bytes into a display type, an identifier, a
 * temperature or a start-up reason.
 */
#include "common/KernelIOProxy.h"

#include "platform/board/drivers.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"

namespace {

// Control codes: device type 4, function 0x800 + n, METHOD_IN_DIRECT, any access.
enum : DWORD {
    // A code is (4 << 16) + (function << 2) + 1. Function 0x800 gives 0x40000 + 0x2000 + 1 =
    // 0x42001, and function 0x82C gives 0x40000 + 0x20B0 + 1 = 0x420B1.
    IOCTL_GET_IMAGE_VERSION = 0x42001,
    IOCTL_READ_BYTE = 0x42005,
    IOCTL_SET_VALUE = 0x42009,
    IOCTL_CONTROL_803 = 0x4200D,
    IOCTL_CONTROL_808 = 0x42021,
    IOCTL_ENABLE_WATCHDOG = 0x42025,
    IOCTL_SET_WATCHDOG_TIME = 0x42029,
    IOCTL_CONTROL_80C = 0x42031,
    IOCTL_READ_REGISTER = 0x42035,
    IOCTL_GET_INSTRUMENT_SETTINGS = 0x4204D,
    IOCTL_SET_INSTRUMENT_SETTINGS = 0x42051,
    IOCTL_GET_LAN_SETTINGS = 0x42055,
    IOCTL_SET_LAN_SETTINGS = 0x42059,
    IOCTL_GET_MAINBOARD_MODULE = 0x4205D,
    IOCTL_SET_MAINBOARD_MODULE = 0x42061,
    IOCTL_GET_LM7140_MODULE = 0x42065,
    IOCTL_SET_LM7140_MODULE = 0x42069,
    IOCTL_GET_EXTENSION_MODULE = 0x4206D,
    IOCTL_SET_EXTENSION_MODULE = 0x42071,
    IOCTL_SET_RED_LED = 0x42075,
    IOCTL_SET_YELLOW_LED = 0x42079,
    IOCTL_SET_GREEN_LED = 0x4207D,
    IOCTL_CONTROL_820 = 0x42081,
    IOCTL_CONTROL_821 = 0x42085,
    IOCTL_SET_LAN_TEST_LEDS = 0x42089,
    IOCTL_GET_GPLRX = 0x4208D,
    IOCTL_GET_BOOTLOADER_VERSION = 0x42099,
    IOCTL_CONTROL_82C = 0x420B1,
    IOCTL_CONTROL_82D = 0x420B5,
    IOCTL_CONTROL_82E = 0x420B9,
    IOCTL_CONTROL_82F = 0x420BD,
    IOCTL_GET_EXT_RTC_TIME = 0x420C1,
    IOCTL_SET_OPERATING_TIME = 0x420CD,
    IOCTL_CONTROL_834 = 0x420D1,
    IOCTL_SET_RECORDING_TIME = 0x420D5,
    IOCTL_CONTROL_836 = 0x420D9,
    IOCTL_SET_EXT_RTC_TIME = 0x420E1,
    IOCTL_GET_RTC_TRIM = 0x42011,
    IOCTL_SET_RTC_TRIM = 0x42015,
    IOCTL_GET_STARTUP_SETTINGS = 0x420C5,
    IOCTL_SET_STARTUP_SETTINGS = 0x420C9,
};

constexpr LONG kDisplayLightRegister = 0x400000;
constexpr BYTE kDisplayLightBit = 0x10;

// These three are addresses for ReadByte; the two temperature numbers below are register indexes
// for ReadRegister, a separate control code.
constexpr DWORD kXilinxVersionAddress = 0;
constexpr DWORD kDisplayTypeAddress = 0xE00000;
constexpr DWORD kHardwareIdAddress = 0xD00000;
constexpr BYTE kTemperatureLowRegister = 40;
constexpr BYTE kTemperatureHighRegister = 41;

}  // namespace

// Releases the handle if the owner did not call Close.
CKernelIOProxy::~CKernelIOProxy() { Close(); }

BOOL CKernelIOProxy::Open() {
    if (m_hDevice != nullptr) return TRUE;
    HANDLE h = CreateFile("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Both values count as failure. INVALID_HANDLE_VALUE must not reach m_hDevice, because the
    // other methods take any non-null value for an open device.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return FALSE;
    m_hDevice = h;
    return TRUE;
}

BOOL CKernelIOProxy::Close() {
    if (m_hDevice != nullptr) {
        CloseHandle(m_hDevice);
        // Null marks the wrapper as closed, so a second Close does nothing and a later Open can
        // obtain a new handle.
        m_hDevice = nullptr;
    }
    return TRUE;
}

// The single point where the driver is called. Without a handle it returns before writing
// *returned, so callers that pass a counter start it at 0. The null last argument means no
// overlapped operation.
BOOL CKernelIOProxy::Call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    DWORD count = 0;
    if (m_hDevice == nullptr) return FALSE;
    // DeviceIoControl takes a non-const input pointer, hence the cast.
    BOOL ok = DeviceIoControl(m_hDevice, code, const_cast<void*>(in), inSize, out, outSize, &count, nullptr);
    if (returned != nullptr) *returned = count;
    return ok;
}

// A short answer counts as failure even when the driver reports success. The driver writes
// directly into `out`, so its content must not be used after FALSE.
BOOL CKernelIOProxy::ReadExactly(DWORD code, void* out, DWORD size) {
    DWORD returned = 0;
    if (!Call(code, nullptr, 0, out, size, &returned)) return FALSE;
    return returned == size ? TRUE : FALSE;
}

BOOL CKernelIOProxy::WriteBlock(DWORD code, const void* in, DWORD size) { return Call(code, in, size, nullptr, 0, nullptr); }

BOOL CKernelIOProxy::WriteWord(DWORD code, DWORD value) {
    // Lowest byte first, whatever the host's byte order: 0x12345678 is sent as 78 56 34 12.
    BYTE in[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
    return WriteBlock(code, in, sizeof in);
}

// ---- reads ----

BOOL CKernelIOProxy::GetImageVersion(void* block) {
    return ReadExactly(IOCTL_GET_IMAGE_VERSION, block, KIP_IMAGE_VERSION_SIZE);
}

BOOL CKernelIOProxy::GetExtRtcTime(SYSTEMTIME* pTime) {
    if (pTime == nullptr) return FALSE;
    // Read into a local first: a failed or short answer leaves the caller's time as it was.
    SYSTEMTIME time{};
    if (!ReadExactly(IOCTL_GET_EXT_RTC_TIME, &time, sizeof time)) return FALSE;
    *pTime = time;
    return TRUE;
}

BOOL CKernelIOProxy::SetExtRtcTime(const SYSTEMTIME* pTime) {
    if (pTime == nullptr) return FALSE;
    return WriteBlock(IOCTL_SET_EXT_RTC_TIME, pTime, sizeof(SYSTEMTIME));
}

// The address travels as a four-byte input, lowest byte first, and exactly one byte must come
// back.
BOOL CKernelIOProxy::ReadByte(DWORD address, BYTE* value) {
    BYTE in[4] = {static_cast<BYTE>(address), static_cast<BYTE>(address >> 8), static_cast<BYTE>(address >> 16),
                  static_cast<BYTE>(address >> 24)};
    DWORD returned = 0;
    if (!Call(IOCTL_READ_BYTE, in, sizeof in, value, 1, &returned)) return FALSE;
    return returned == 1 ? TRUE : FALSE;
}

BOOL CKernelIOProxy::GetInstrumentSettings(void* block) {
    return ReadExactly(IOCTL_GET_INSTRUMENT_SETTINGS, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::GetLANSettings(void* block) {
    return ReadExactly(IOCTL_GET_LAN_SETTINGS, block, KIP_LAN_SETTINGS_SIZE);
}

BOOL CKernelIOProxy::GetMainBoardModule(void* block) {
    return ReadExactly(IOCTL_GET_MAINBOARD_MODULE, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::GetLM7140Module(void* block) {
    return ReadExactly(IOCTL_GET_LM7140_MODULE, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::GetExtensionModule(void* block) {
    return ReadExactly(IOCTL_GET_EXTENSION_MODULE, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::GetGPLRx(DWORD* levels) { return ReadExactly(IOCTL_GET_GPLRX, levels, sizeof(DWORD)); }

BOOL CKernelIOProxy::GetBootLoaderVersion(void* block) {
    return ReadExactly(IOCTL_GET_BOOTLOADER_VERSION, block, KIP_BOOTLOADER_VERSION_SIZE);
}

// The caller's buffer must hold KIP_CONTROL_BLOCK_SIZE (8) bytes; no size is passed in, so nothing
// here can check it. The other block reads rely on their own size constants in the same way.
BOOL CKernelIOProxy::Control82C(void* block) { return ReadExactly(IOCTL_CONTROL_82C, block, KIP_CONTROL_BLOCK_SIZE); }

BOOL CKernelIOProxy::Control82E(void* block) { return ReadExactly(IOCTL_CONTROL_82E, block, KIP_CONTROL_BLOCK_SIZE); }

BOOL CKernelIOProxy::Control834(DWORD* value) { return ReadExactly(IOCTL_CONTROL_834, value, sizeof(DWORD)); }

BOOL CKernelIOProxy::Control836(DWORD* value) { return ReadExactly(IOCTL_CONTROL_836, value, sizeof(DWORD)); }

// No counter is passed, so unlike ReadExactly this does not notice a short answer. Callers should
// initialise *value first.
BOOL CKernelIOProxy::Control80C(DWORD* value) { return Call(IOCTL_CONTROL_80C, nullptr, 0, value, sizeof(DWORD), nullptr); }

// The input is the single index byte, not a four-byte address as in ReadByte. The returned length
// is not checked.
BOOL CKernelIOProxy::ReadRegister(BYTE index, BYTE* value) {
    return Call(IOCTL_READ_REGISTER, &index, 1, value, 1, nullptr);
}

// ---- writes ----

BOOL CKernelIOProxy::SetValue(LONG index, BYTE low, BYTE high) {
    DWORD i = static_cast<DWORD>(index);
    DWORD word = static_cast<DWORD>(high) * 256 + low;
    BYTE in[8] = {static_cast<BYTE>(i),    static_cast<BYTE>(i >> 8),    static_cast<BYTE>(i >> 16),
                  static_cast<BYTE>(i >> 24), static_cast<BYTE>(word),   static_cast<BYTE>(word >> 8),
                  static_cast<BYTE>(word >> 16), static_cast<BYTE>(word >> 24)};
    return WriteBlock(IOCTL_SET_VALUE, in, sizeof in);
}

BOOL CKernelIOProxy::Control803(DWORD value) { return WriteWord(IOCTL_CONTROL_803, value); }
BOOL CKernelIOProxy::Control808(DWORD value) { return WriteWord(IOCTL_CONTROL_808, value); }
// The BOOL goes out as a four-byte number without being reduced to 0 or 1; the LED methods do the
// same.
BOOL CKernelIOProxy::EnableWatchDog(BOOL enable) { return WriteWord(IOCTL_ENABLE_WATCHDOG, static_cast<DWORD>(enable)); }

BOOL CKernelIOProxy::SetWatchDogTime(WORD seconds) {
    // This call takes two bytes, not the four of WriteWord: 300 seconds is 0x012C and is sent as
    // 2C 01.
    BYTE in[2] = {static_cast<BYTE>(seconds), static_cast<BYTE>(seconds >> 8)};
    return WriteBlock(IOCTL_SET_WATCHDOG_TIME, in, sizeof in);
}

BOOL CKernelIOProxy::SetInstrumentSettings(const void* block) {
    return WriteBlock(IOCTL_SET_INSTRUMENT_SETTINGS, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::SetLANSettings(const void* block) {
    return WriteBlock(IOCTL_SET_LAN_SETTINGS, block, KIP_LAN_SETTINGS_SIZE);
}

BOOL CKernelIOProxy::SetMainBoardModule(const void* block) {
    return WriteBlock(IOCTL_SET_MAINBOARD_MODULE, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::SetLM7140Module(const void* block) {
    return WriteBlock(IOCTL_SET_LM7140_MODULE, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::SetExtensionModule(const void* block) {
    return WriteBlock(IOCTL_SET_EXTENSION_MODULE, block, KIP_SETTINGS_BLOCK_SIZE);
}

BOOL CKernelIOProxy::SetRedLed(BOOL on) { return WriteWord(IOCTL_SET_RED_LED, static_cast<DWORD>(on)); }
BOOL CKernelIOProxy::SetYellowLed(BOOL on) { return WriteWord(IOCTL_SET_YELLOW_LED, static_cast<DWORD>(on)); }
BOOL CKernelIOProxy::SetGreenLed(BOOL on) { return WriteWord(IOCTL_SET_GREEN_LED, static_cast<DWORD>(on)); }
BOOL CKernelIOProxy::Control820(DWORD value) { return WriteWord(IOCTL_CONTROL_820, value); }
BOOL CKernelIOProxy::Control821(DWORD value) { return WriteWord(IOCTL_CONTROL_821, value); }
BOOL CKernelIOProxy::SetLANTestLeds(BOOL on) { return WriteWord(IOCTL_SET_LAN_TEST_LEDS, static_cast<DWORD>(on)); }

BOOL CKernelIOProxy::Control82D(const void* block) {
    return WriteBlock(IOCTL_CONTROL_82D, block, KIP_CONTROL_BLOCK_SIZE);
}

BOOL CKernelIOProxy::Control82F(const void* block) {
    return WriteBlock(IOCTL_CONTROL_82F, block, KIP_CONTROL_BLOCK_SIZE);
}

BOOL CKernelIOProxy::SetOperatingTime(DWORD value) { return WriteWord(IOCTL_SET_OPERATING_TIME, value); }
BOOL CKernelIOProxy::SetRecordingTime(DWORD value) { return WriteWord(IOCTL_SET_RECORDING_TIME, value); }

BOOL CKernelIOProxy::GetRTCTrim(DWORD* value) {
    if (value == nullptr) return FALSE;
    // The bytes are read into a local block, so a failed or short read leaves *value unchanged.
    // They are then joined lowest first, the reverse of WriteWord.
    BYTE out[4] = {};
    if (!ReadExactly(IOCTL_GET_RTC_TRIM, out, sizeof out)) return FALSE;
    *value = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<DWORD>(out[3]) << 24);
    return TRUE;
}

BOOL CKernelIOProxy::SetRTCTrim(DWORD value) { return WriteWord(IOCTL_SET_RTC_TRIM, value); }

BOOL CKernelIOProxy::GetStartupSettings(void* block) {
    return ReadExactly(IOCTL_GET_STARTUP_SETTINGS, block, KIP_STARTUP_SETTINGS_SIZE);
}

BOOL CKernelIOProxy::SetStartupSettings(const void* block) {
    return WriteBlock(IOCTL_SET_STARTUP_SETTINGS, block, KIP_STARTUP_SETTINGS_SIZE);
}


BOOL CKernelIOProxy::SetDisplayLight(BOOL on) {
    // The same bit is passed either as the one to set or as the one to clear, so the register's
    // other bits are not named in the request.
    return on ? SetValue(kDisplayLightRegister, kDisplayLightBit, 0) : SetValue(kDisplayLightRegister, 0, kDisplayLightBit);
}

// ---- derived reads ----

BOOL CKernelIOProxy::GetXilinxVersion(BYTE* version) { return ReadByte(kXilinxVersionAddress, version); }

BOOL CKernelIOProxy::GetDisplayType(BYTE* type) {
    // Checked before the output is touched: without a handle *type keeps its old value, while a
    // read that fails later leaves it at 0.
    if (m_hDevice == nullptr || type == nullptr) return FALSE;
    *type = 0;
    BYTE version = 0;
    if (!GetXilinxVersion(&version)) return FALSE;
    if (version == 1) {
        *type = 2;
        return TRUE;
    }
    if (version == 2) {
        BYTE value = 0;
        BOOL ok = ReadByte(kDisplayTypeAddress, &value);
        // The mask keeps values 0 to 7; a byte of 0x0D gives 5.
        if (ok) *type = value & 0x07;
        return ok;
    }
    // Any other logic version is a success with type 0, so TRUE alone does not mean that a type
    // was read.
    return TRUE;
}

BOOL CKernelIOProxy::ReadHardwareId(BYTE* id) {
    if (m_hDevice == nullptr || id == nullptr) return FALSE;
    *id = 0xFF;
    BYTE version = 0;
    if (!GetXilinxVersion(&version)) return FALSE;
    if (version == 2) {
        BYTE value = 0;
        BOOL ok = ReadByte(kHardwareIdAddress, &value);
        // The masked value is at most 15, so it can never be mistaken for the preset 0xFF. A
        // caller that gets TRUE with 0xFF has a logic version for which no identifier is read.
        if (ok) *id = value & 0x0F;
        return ok;
    }
    return TRUE;
}

// The two registers form a 16-bit count of half degrees above -273. High 2 and low 84 give 596,
// and 596 x 0.5 - 273.0 = 25.0.
BOOL CKernelIOProxy::GetTemperature(double* celsius) {
    if (m_hDevice == nullptr || celsius == nullptr) return FALSE;
    BYTE low = 0, high = 0;
    if (!ReadRegister(kTemperatureLowRegister, &low)) return FALSE;
    if (!ReadRegister(kTemperatureHighRegister, &high)) return FALSE;
    *celsius = (static_cast<unsigned>(high) * 256 + low) * 0.5 - 273.0;
    return TRUE;
}

int CKernelIOProxy::GetStartupReason() {
    // Starts at 0 because Control80C does not verify how many bytes came back.
    DWORD watchdog = 0;
    BYTE reason[KIP_CONTROL_BLOCK_SIZE] = {};
    if (!Control80C(&watchdog) || !Control82C(reason)) return -1;
    // The watchdog value is tested first because it decides how the reason byte is read: a reason
    // of 2 gives 3 after a watchdog reset but -1 without one. A watchdog reset with any reason
    // other than 1 or 2 gives 2.
    if (watchdog != 0) {
        if (reason[0] == 1) return 1;
        if (reason[0] == 2) return 3;
        return 2;
    }
    // Here -1 means a reason without a watchdog reset; callers cannot tell it from the -1 of a
    // failed read above.
    return reason[0] == 0 ? 0 : -1;
}
