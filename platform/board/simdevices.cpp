// The control codes of the simulated drivers "ERL1:", "KIP1:", "MSP1:" and "SLP1:", and the
// values of a fresh board.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/board/simboard_store.h"
#include "platform/device/device.h"

namespace fs = std::filesystem;

namespace platform::simboard::detail {

namespace {

Bytes FloatBytes(float f) {
    Bytes b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

void PutFloat(Bytes& block, size_t offset, float f) {
    Bytes b = FloatBytes(f);
    std::copy(b.begin(), b.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes Words(std::initializer_list<DWORD> words) {
    Bytes b;
    size_t offset = 0;
    for (DWORD w : words) {
        PutWord(b, offset, w);
        offset += 4;
    }
    return b;
}

// A board module block: product number at 64, serial number at 128, version at 132.
Bytes ModuleBlock(const char* productNumber, DWORD serial, const char* version) {
    Bytes b(512, 0);
    PutText16(b, 64, 64, productNumber);
    PutWord(b, 128, serial);
    PutText16(b, 132, 208, version);
    return b;
}

using DefaultTable = std::map<std::string, Bytes>;

DefaultTable KipDefaults() {
    DefaultTable t;
    Bytes image(96, 0);
    PutText16(image, 0, 64, "KELPSTREAM");
    PutWord(image, 64, 1);
    PutWord(image, 68, 0);
    PutWord(image, 72, 0);
    t["image_version"] = image;
    t["bootloader_version"] = Words({1, 0, 0});

    Bytes instrument(512, 0);
    PutText16(instrument, 0, 64, "KELPSTREAM");
    PutText16(instrument, 64, 64, "KLP4100");
    PutWord(instrument, 128, 1001);
    PutWord(instrument, 276, 1);  // extension board fitted
    PutWord(instrument, 280, 1);  // logger module fitted
    PutWord(instrument, 284, 1);  // LAN chip enabled
    PutText16(instrument, 304, 64, "KLP-KLP4100-1001");
    t["instrument"] = instrument;

    t["mainboard"] = ModuleBlock("KLP4100-MB", 2001, "1.0");
    t["extension"] = ModuleBlock("KLP4100-EXT", 2002, "1.0");
    t["lm7140"] = ModuleBlock("QD40KM73", 2003, "1.0");

    Bytes lan(256, 0);
    const BYTE mac[6] = {0x02, 0x4B, 0x4C, 0x50, 0x10, 0x01};  // locally administered
    std::copy(mac, mac + 6, lan.begin());
    PutWord(lan, 20, 1);  // activity LED
    PutWord(lan, 24, 1);  // status LED
    PutWord(lan, 36, 1);  // DHCP
    PutText16(lan, 40, 32, "0.0.0.0");
    PutText16(lan, 72, 32, "255.255.255.0");
    PutText16(lan, 104, 32, "0.0.0.0");
    PutText16(lan, 140, 116, "0.0.0.0");
    t["lan"] = lan;

    t["watchdog_time"] = Bytes{60, 0};
    t["display_power"] = Words({1});  // the display is on
    t["rtc_trim"] = Words({0x8000});      // neutral trim
    // 25 degrees C: (25 + 273) / 0.5 = 596 = 0x0254.
    t[ChannelKey("register", 40)] = Bytes{0x54};
    t[ChannelKey("register", 41)] = Bytes{0x02};
    t[AddressKey(0)] = Bytes{2};           // programmable-logic version
    t[AddressKey(0xE00000)] = Bytes{1};    // display type bits
    t[AddressKey(0xD00000)] = Bytes{1};    // hardware (layout) version bits
    return t;
}

DefaultTable MspDefaults() {
    DefaultTable t;
    Bytes version(56, 0);
    PutWord(version, 0, 1);
    PutWord(version, 44, 1);
    t["version"] = version;
    // System monitor: nine records (last, minimum, maximum, average), active share, sample count.
    Bytes monitor(152, 0);
    const float records[9] = {40.0f, 5.0f, 0.0f, 20.0f, 12.0f, 12.0f, 12.0f, 3.3f, 1.25f};
    for (int r = 0; r < 9; ++r) {
        for (int k = 0; k < 4; ++k) PutFloat(monitor, static_cast<size_t>(r * 16 + k * 4), records[r]);
    }
    PutFloat(monitor, 144, 10.0f);
    PutWord(monitor, 148, 1);
    t["system_monitor"] = monitor;
    return t;
}

const DefaultTable& Defaults(const std::string& driver) {
    static const DefaultTable kip = KipDefaults();
    static const DefaultTable msp = MspDefaults();
    static const DefaultTable erl = [] {
        DefaultTable t;
        Bytes limit(4);
        PutWord(limit, 0, kDefaultErrorLogLimit);
        t["size_limit"] = limit;
        return t;
    }();
    static const DefaultTable none;
    if (driver == "KIP1") return kip;
    if (driver == "MSP1") return msp;
    if (driver == "ERL1") return erl;
    return none;
}

// ---- shared handler steps ----

BOOL StoreInput(DeviceState& st, IoRequest& r, const std::string& key, DWORD size) {
    if (!r.NeedIn(size)) return FALSE;
    st.Set(key, r.InBytes(0, size));
    return TRUE;
}

BOOL AnswerValue(DeviceState& st, IoRequest& r, const std::string& key, DWORD size) {
    return r.Answer(st.Get(key, size));
}

std::string ChannelOf(IoRequest& r, const char* name) { return ChannelKey(name, r.InByte(0)); }

// ---- "ERL1:" ----

// Appends one line with one write, first starting the file anew when the line would take it past
// the limit (the previous file kept as "_old_" + its name). False when the line was not stored.
bool AppendLine(const std::string& path, const BYTE* line, DWORD size, DWORD limit, bool* rotated) {
    // The log's own folder is made, never the volume it lies on: a log line must not bring back an
    // SD card that is not there (the line then goes to the RAM copy only).
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    if (fs::is_directory(folder.parent_path(), ec)) fs::create_directory(folder, ec);
    struct stat st;
    if (limit > 0 && ::stat(path.c_str(), &st) == 0 && st.st_size > 0 &&
        static_cast<unsigned long long>(st.st_size) + size > limit) {
        if (::rename(path.c_str(), OldGeneration(path).c_str()) == 0) *rotated = true;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ssize_t n;
    do {
        n = ::write(fd, line, size);
    } while (n < 0 && errno == EINTR);
    bool ok = n == static_cast<ssize_t>(size);
    if (!ok && n > 0) {
        // Never leave half a line behind: cut the file back to where the line began.
        struct stat now;
        if (::fstat(fd, &now) == 0) {
            int rc = ::ftruncate(fd, now.st_size - n);
            (void)rc;
        }
    }
    ::close(fd);
    return ok;
}

// The level is the three-digit field after the first tab; -1 when the line has no such field.
int LevelOf(const BYTE* line, DWORD size) {
    const BYTE* tab = static_cast<const BYTE*>(std::memchr(line, '\t', size));
    if (tab == nullptr) return -1;
    size_t at = static_cast<size_t>(tab - line) + 1;
    if (at + 4 > size || line[at + 3] != '\t') return -1;
    int level = 0;
    for (size_t i = at; i < at + 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        level = level * 10 + (line[i] - '0');
    }
    return level;
}

void Increment(DeviceState& st, const std::string& key) { st.SetWord(key, st.GetWord(key) + 1); }

BOOL ErrorLogHandler(DeviceState& st, DWORD code, IoRequest& r) {
    switch (code) {
    case 0x42001: {  // write one line
        if (r.inSize == 0 || r.in == nullptr) return r.Fail(ERROR_INVALID_PARAMETER);
        DWORD limit = st.GetWord("size_limit");
        bool rotated = false, ramRotated = false;
        bool sd = AppendLine(ErrorLogHostPath(), r.in, r.inSize, limit, &rotated);
        bool ram = AppendLine(ErrorLogRamHostPath(), r.in, r.inSize, limit, &ramRotated);
        if (rotated) Increment(st, "rotations");
        if (!sd && !ram) {
            Increment(st, "lines_lost");
            return r.Fail(ERROR_WRITE_FAULT);
        }
        int level = LevelOf(r.in, r.inSize);
        if (level >= 0 && level <= 4) {
            Increment(st, ChannelKey("lines", static_cast<unsigned>(level)));
        } else {
            Increment(st, "lines_other_level");
        }
        Increment(st, "lines_total");
        if (r.outSize < 4) return TRUE;  // stored; the caller asked for no answer
        return r.Answer(Words({r.inSize}));
    }
    case 0x42005: {  // statistics
        Bytes b(220, 0);
        struct stat fileStat;
        DWORD size = ::stat(ErrorLogHostPath().c_str(), &fileStat) == 0 ? static_cast<DWORD>(fileStat.st_size) : 0;
        PutWord(b, 0, size);
        PutWord(b, 4, st.GetWord("size_limit"));
        PutWord(b, 8, st.GetWord("rotations"));
        PutWord(b, 12, st.GetWord("lines_total"));
        PutWord(b, 16, st.GetWord("lines_lost"));
        PutText16(b, 20, 100, ErrorLogDevicePath().GetString());
        PutText16(b, 120, 100, ErrorLogRamDevicePath().GetString());
        return r.Answer(b);
    }
    case 0x4200D: {  // properties: lines per level, then total, unknown level, lost
        Bytes b(60, 0);
        for (unsigned level = 0; level < 5; ++level) PutWord(b, level * 4, st.GetWord(ChannelKey("lines", level)));
        PutWord(b, 20, st.GetWord("lines_total"));
        PutWord(b, 24, st.GetWord("lines_other_level"));
        PutWord(b, 28, st.GetWord("lines_lost"));
        return r.Answer(b);
    }
    default:
        return r.Fail(ERROR_NOT_SUPPORTED);
    }
}

// ---- "KIP1:" ----

// ---- the board's external real-time clock ----
// It runs from the device clock, off by an offset that grows with its drift: the board's own
// ("rtc_drift_ppm", signed, set by tests) plus the trim register's pull of about 30.5 ppm per step
// away from 32768 (0x7FF8 slows it by 244 ppm, 0x8008 speeds it up as much). The offset is folded
// in ("rtc_offset_ms", "rtc_since": signed 64-bit, monotonic ms) whenever its rate changes.

long long Signed64(const Bytes& b) {
    long long v = 0;
    if (b.size() >= 8) std::memcpy(&v, b.data(), 8);
    return v;
}

Bytes Bytes64(long long v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

double RtcRatePpm(const DeviceState& st) {
    const auto drift = static_cast<int32_t>(st.GetWord("rtc_drift_ppm"));
    const auto trim = static_cast<long>(st.GetWord("rtc_trim")) - 32768;
    return drift + trim * (1e6 / 32768.0);
}

}  // namespace

long long RtcOffsetNow(const DeviceState& st) {
    const long long offset = Signed64(st.GetRaw("rtc_offset_ms"));
    if (!st.Has("rtc_since")) return offset;
    const auto elapsed = static_cast<long long>(MonotonicMs()) - Signed64(st.GetRaw("rtc_since"));
    return offset + static_cast<long long>(static_cast<double>(elapsed) * RtcRatePpm(st) / 1e6);
}

void FoldRtcOffset(DeviceState& st, long long offset) {
    st.Set("rtc_offset_ms", Bytes64(offset));
    st.Set("rtc_since", Bytes64(static_cast<long long>(MonotonicMs())));
}

namespace {

BOOL AnswerExternalRtc(DeviceState& st, IoRequest& r) {
    if (!st.Has("rtc_since")) FoldRtcOffset(st, RtcOffsetNow(st));  // the clock starts running
    SYSTEMTIME time{};
    platform::UnixMsToSystemTime(platform::DeviceNowMs() + RtcOffsetNow(st), &time);
    Bytes b(sizeof time);
    std::memcpy(b.data(), &time, sizeof time);
    return r.Answer(b);
}

BOOL SetExternalRtc(DeviceState& st, IoRequest& r) {
    if (!r.NeedIn(sizeof(SYSTEMTIME))) return FALSE;
    SYSTEMTIME time{};
    std::memcpy(&time, r.in, sizeof time);
    FoldRtcOffset(st, platform::SystemTimeToUnixMs(time) - platform::DeviceNowMs());
    return TRUE;
}

BOOL SetRtcTrim(DeviceState& st, IoRequest& r) {
    if (!r.NeedIn(4)) return FALSE;
    const long long offset = RtcOffsetNow(st);
    st.SetWord("rtc_trim", r.InWord(0));
    FoldRtcOffset(st, offset);
    return TRUE;
}

// ---- the watchdog ----
// Enabled, it expires when it is not fed (its time written again) within its time: the board then
// restarts, which leaves the watchdog status (control80C) set and the reset-reason block as it
// was written, for the next start-up to read. The deadline is kept in monotonic ms.

BOOL ArmWatchdog(DeviceState& st) {
    if (st.GetWord("watchdog_enabled") == 0) {
        st.Erase("watchdog_deadline");
        return TRUE;
    }
    const Bytes time = st.Get("watchdog_time", 2);
    const unsigned long long seconds = time[0] | (time[1] << 8);
    st.Set("watchdog_deadline", Bytes64(static_cast<long long>(MonotonicMs() + seconds * 1000)));
    return TRUE;
}

BOOL EnableWatchdog(DeviceState& st, IoRequest& r) {
    if (!StoreInput(st, r, "watchdog_enabled", 4)) return FALSE;
    return ArmWatchdog(st);
}

BOOL SetWatchdogTime(DeviceState& st, IoRequest& r) {
    if (!StoreInput(st, r, "watchdog_time", 2)) return FALSE;
    return ArmWatchdog(st);
}

BOOL KernelIOHandler(DeviceState& st, DWORD code, IoRequest& r) {
    ExpireWatchdog(st);
    switch (code) {
    case 0x42001: return AnswerValue(st, r, "image_version", 96);
    case 0x42005:  // ReadByte
        if (!r.NeedIn(4)) return FALSE;
        if (r.InWord(0) == kCanSupplyRegister) return r.Answer(Bytes{WithCanSupply(st.Get(AddressKey(kCanSupplyRegister), 1)[0])});
        return AnswerValue(st, r, AddressKey(r.InWord(0)), 1);
    case 0x42009: {  // SetValue: the byte at the address, set mask in the low byte, clear mask next
        if (!r.NeedIn(8)) return FALSE;
        DWORD word = r.InWord(4);
        BYTE set = static_cast<BYTE>(word & 0xFF), clear = static_cast<BYTE>((word >> 8) & 0xFF);
        // Setting bits of a UART wake-up clear register clears those flags of its group.
        if (r.InWord(0) == 0x800000 || r.InWord(0) == 0xB00000) {
            const std::string flags = AddressKey(r.InWord(0) == 0x800000 ? 0x700000 : 0xA00000);
            st.Set(flags, Bytes{static_cast<BYTE>(st.Get(flags, 1)[0] & ~set)});
            return TRUE;
        }
        std::string key = AddressKey(r.InWord(0));
        BYTE value = st.Get(key, 1)[0];
        if (r.InWord(0) == kCanSupplyRegister) value = WithCanSupply(value);
        value = static_cast<BYTE>((value & ~clear) | set);
        st.Set(key, Bytes{value});
        if (r.InWord(0) == kCanSupplyRegister) SwitchCanSupply((value & kCanSupplyBit) != 0);
        return TRUE;
    }
    case 0x4200D: return StoreInput(st, r, "control803", 4);
    case 0x42021: return StoreInput(st, r, "control808", 4);
    case 0x42025: return EnableWatchdog(st, r);
    case 0x42029: return SetWatchdogTime(st, r);
    case 0x42031: return AnswerValue(st, r, "control80C", 4);
    case 0x42035:  // ReadRegister
        if (!r.NeedIn(1)) return FALSE;
        return AnswerValue(st, r, ChannelKey("register", r.InByte(0)), 1);
    case 0x4204D: return AnswerValue(st, r, "instrument", 512);
    case 0x42051: return StoreInput(st, r, "instrument", 512);
    case 0x42055: return AnswerValue(st, r, "lan", 256);
    case 0x42059: return StoreInput(st, r, "lan", 256);
    case 0x4205D: return AnswerValue(st, r, "mainboard", 512);
    case 0x42061: return StoreInput(st, r, "mainboard", 512);
    case 0x42065: return AnswerValue(st, r, "lm7140", 512);
    case 0x42069: return StoreInput(st, r, "lm7140", 512);
    case 0x4206D: return AnswerValue(st, r, "extension", 512);
    case 0x42071: return StoreInput(st, r, "extension", 512);
    case 0x42075: return StoreInput(st, r, "led_red", 4);
    case 0x42079: return StoreInput(st, r, "led_yellow", 4);
    case 0x4207D: return StoreInput(st, r, "led_green", 4);
    case 0x42081: return StoreInput(st, r, "control820", 4);
    case 0x42085: return StoreInput(st, r, "control821", 4);
    case 0x42089: return StoreInput(st, r, "lan_test_leds", 4);
    case 0x4208D: return AnswerValue(st, r, "gplrx", 4);
    case 0x42099: return AnswerValue(st, r, "bootloader_version", 12);
    case 0x420B1: return AnswerValue(st, r, "control82C", 8);
    case 0x420B5: return StoreInput(st, r, "control82C", 8);
    case 0x420B9: return AnswerValue(st, r, "control82E", 8);
    case 0x420BD: return StoreInput(st, r, "control82E", 8);
    case 0x420C5: return AnswerValue(st, r, "startup_settings", 160);
    case 0x420C9: return StoreInput(st, r, "startup_settings", 160);
    case 0x42011: return AnswerValue(st, r, "rtc_trim", 4);
    case 0x42015: return SetRtcTrim(st, r);
    case 0x420C1: return AnswerExternalRtc(st, r);
    case 0x420E1: return SetExternalRtc(st, r);
    case 0x420CD: return StoreInput(st, r, "operating_time", 4);
    case 0x420D1: return AnswerValue(st, r, "operating_time", 4);
    case 0x420D5: return StoreInput(st, r, "recording_time", 4);
    case 0x420D9: return AnswerValue(st, r, "recording_time", 4);
    // The display's power escapes (platform/board/display.h): a record of length, version and
    // power state; any state but off (4) counts as on.
    case 0x1803:
        if (!r.NeedIn(12)) return FALSE;
        st.SetWord("display_power", r.InWord(8) == 4 ? 4 : 1);
        return TRUE;
    case 0x1804: return r.Answer(Words({12, 1, st.GetWord("display_power")}));
    default: return r.Fail(ERROR_NOT_SUPPORTED);
    }
}

// ---- "MSP1:" ----

// Power record: requested flag, then the monotonic time at which the output is on (64-bit).
Bytes PowerRecord(DWORD delayMs) {
    unsigned long long onAt = MonotonicMs() + delayMs;
    return Words({1, static_cast<DWORD>(onAt), static_cast<DWORD>(onAt >> 32)});
}

BOOL RequestPower(DeviceState& st, IoRequest& r, const char* name) {
    if (!r.NeedIn(8)) return FALSE;
    std::string key = ChannelOf(r, name);
    // An output that is already on stays on; otherwise it goes on after the delay.
    if (PowerStateOf(st.GetRaw(key)) != kPortOn) st.Set(key, PowerRecord(r.InWord(4)));
    return TRUE;
}

BOOL EraseChannel(DeviceState& st, IoRequest& r, const char* name) {
    if (!r.NeedIn(8)) return FALSE;
    st.Erase(ChannelOf(r, name));
    return TRUE;
}

// Stores the bytes after the 4-byte channel word under the channel's key.
BOOL StoreChannelInput(DeviceState& st, IoRequest& r, const char* name, DWORD size) {
    if (!r.NeedIn(4 + size)) return FALSE;
    st.Set(ChannelOf(r, name), r.InBytes(4, size));
    return TRUE;
}

BOOL AnswerChannel(DeviceState& st, IoRequest& r, const char* name, DWORD size) {
    if (!r.NeedIn(8)) return FALSE;
    return AnswerValue(st, r, ChannelOf(r, name), size);
}

BOOL MicrocontrollerHandler(DeviceState& st, DWORD code, IoRequest& r) {
    switch (code) {
    case 0x42011: return StoreInput(st, r, "test_properties", 40);
    case 0x42015: return AnswerValue(st, r, "version", 56);
    case 0x42019: return StoreInput(st, r, "recorder_state", 4);
    // The analog configuration in its 72-byte form, or the older 68-byte one (stored as sent).
    case 0x42031: return StoreChannelInput(st, r, "analog_config", r.inSize == 4 + 68 ? 68 : 72);
    case 0x42035: return StoreChannelInput(st, r, "analog_request", 4);
    case 0x42039: return AnswerChannel(st, r, "analog_result", 348);
    case 0x4203D: return EraseChannel(st, r, "analog_request");
    case 0x42059:
        if (!r.NeedIn(8)) return FALSE;
        st.SetWord("system_voltage_request", r.InWord(4));
        return TRUE;
    case 0x4205D: return AnswerValue(st, r, "system_voltage", 288);
    case 0x42081:
        if (!r.NeedIn(8)) return FALSE;
        st.SetWord("system_current_request", r.InWord(4));
        return TRUE;
    case 0x42085: return AnswerValue(st, r, "system_current", 144);
    case 0x420D1: return StoreChannelInput(st, r, "port_config", 8);
    case 0x420D5: return RequestPower(st, r, "port");
    case 0x420D9: {  // SelectPort: drops a pending power request
        if (!r.NeedIn(8)) return FALSE;
        std::string key = ChannelOf(r, "port");
        if (PowerStateOf(st.GetRaw(key)) == kPortPending) st.Erase(key);
        return TRUE;
    }
    case 0x420DD: return EraseChannel(st, r, "port");
    case 0x420FD: return RequestPower(st, r, "controlled_power");
    case 0x42101: return EraseChannel(st, r, "controlled_power");
    case 0x42121: return AnswerValue(st, r, "system_monitor", 152);
    case 0x42125: return TRUE;  // the simulated monitor keeps no statistics of its own
    case 0x42149: return StoreChannelInput(st, r, "digital_request", 4);
    case 0x4214D: return AnswerChannel(st, r, "digital_result", 36);
    case 0x42151: return EraseChannel(st, r, "digital_request");
    case 0x42199: return StoreChannelInput(st, r, "frequency_config", 28);
    case 0x4219D: return StoreChannelInput(st, r, "frequency_request", 12);
    case 0x421A1: return AnswerChannel(st, r, "frequency_result", 120);
    case 0x421A5: return EraseChannel(st, r, "frequency_request");
    case 0x421D9: {  // COM-port power state: state, soft-start time, unregulated-power flag
        if (!r.NeedIn(8)) return FALSE;
        Bytes config = st.Get(ChannelOf(r, "port_config"), 8);
        DWORD state = PowerStateOf(st.GetRaw(ChannelOf(r, "port")));
        return r.Answer(Words({state, WordAt(config, 0), WordAt(config, 4)}));
    }
    default: return MspMeasurementHandler(st, code, r);  // platform/board/sim_msp.cpp
    }
}

// ---- "SLP1:" ----

BOOL SleepHandler(DeviceState& st, DWORD code, IoRequest& r) {
    switch (code) {
    case 0x42009: return AnswerValue(st, r, "sleepless_count", 4);
    case 0x4200D: {
        if (r.outSize < 4) return r.Fail(ERROR_INSUFFICIENT_BUFFER);
        DWORD granted = st.GetWord("sleepless_count") == 0 ? 1 : 0;
        if (granted) {
            Increment(st, "sleeps_granted");
            EnterSleep(st);
        }
        return r.Answer(Words({granted}));
    }
    default: return r.Fail(ERROR_NOT_SUPPORTED);
    }
}

}  // namespace

bool ExpireWatchdog(DeviceState& st) {
    if (st.GetWord("watchdog_enabled") == 0 || !st.Has("watchdog_deadline")) return false;
    if (static_cast<long long>(MonotonicMs()) <= Signed64(st.GetRaw("watchdog_deadline"))) return false;
    st.SetWord("control80C", 1);
    st.SetWord("watchdog_enabled", 0);
    st.Erase("watchdog_deadline");
    st.SetWord("watchdog_expiries", st.GetWord("watchdog_expiries") + 1);
    return true;
}

Bytes DefaultValue(const std::string& driver, const std::string& key) {
    const DefaultTable& t = Defaults(driver);
    auto it = t.find(key);
    return it == t.end() ? Bytes() : it->second;
}

BOOL CanBusHandler(DeviceState& st, DWORD code, IoRequest& r);  // platform/board/sim_can.cpp

Handler HandlerOf(const std::string& driver) {
    if (driver == "ERL1") return ErrorLogHandler;
    if (driver == "KIP1") return KernelIOHandler;
    if (driver == "MSP1") return MicrocontrollerHandler;
    if (driver == "SLP1") return SleepHandler;
    if (driver == "CAN1") return CanBusHandler;
    return nullptr;
}

}  // namespace platform::simboard::detail
