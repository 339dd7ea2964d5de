// The measurement families of the simulated board microcontroller "MSP1:" beyond the first
// requests and reads of platform/board/simdevices.cpp: the asynchronous collection, the waits and
// readiness, the minimum processing times, the pulse counters, the supply families, the
// controller's own error log and counters, firmware programming.
//
// A test scripts the board by keys (platform/board/simboard.h): it sets a channel's result block, its
// readiness and its processing time, and reads back the configurations and requests the logger
// sent. A wait answers the result block the test set (zeros when none was set). Channels outside a
// family's range are refused with ERROR_INVALID_PARAMETER, as the board's driver does.
#include <cstring>

#include "platform/board/simboard_store.h"

namespace platform::simboard::detail {

namespace sim_msp {

// Channel counts of the families.
constexpr unsigned kAnalogChannels = 6;
constexpr unsigned kDigitalChannels = 4;
constexpr unsigned kPoweredOutputs = 4;

// The processing time a channel reports when the test set none.
constexpr DWORD kDefaultInfoMs = 100;

// The channel index of the request, when the request carries one within the family's range.
bool ChannelIn(IoRequest& r, unsigned count, unsigned* channel) {
    if (!r.NeedIn(8)) return false;
    *channel = r.InByte(0);
    if (*channel >= count) {
        r.error = ERROR_INVALID_PARAMETER;
        return false;
    }
    return true;
}

BOOL StoreRequest(DeviceState& st, IoRequest& r, unsigned count, const char* name, DWORD size) {
    unsigned channel = 0;
    if (!ChannelIn(r, count, &channel)) return FALSE;
    if (!r.NeedIn(4 + size)) return FALSE;
    st.Set(ChannelKey(name, channel), r.InBytes(4, size));
    return TRUE;
}

BOOL EraseRequest(DeviceState& st, IoRequest& r, unsigned count, const char* name) {
    unsigned channel = 0;
    if (!ChannelIn(r, count, &channel)) return FALSE;
    st.Erase(ChannelKey(name, channel));
    return TRUE;
}

BOOL AnswerBlock(DeviceState& st, IoRequest& r, unsigned count, const char* name, DWORD size) {
    unsigned channel = 0;
    if (!ChannelIn(r, count, &channel)) return FALSE;
    return r.Answer(st.Get(ChannelKey(name, channel), size));
}

Bytes WordBytes(DWORD value) {
    Bytes b;
    PutWord(b, 0, value);
    return b;
}

// A 32-bit answer: the stored word, or `def` while the test set none.
BOOL AnswerWord(DeviceState& st, IoRequest& r, const std::string& key, DWORD def) {
    return r.Answer(WordBytes(st.Has(key) ? st.GetWord(key) : def));
}

BOOL AnswerChannelWord(DeviceState& st, IoRequest& r, unsigned count, const char* name, DWORD def) {
    unsigned channel = 0;
    if (!ChannelIn(r, count, &channel)) return FALSE;
    return AnswerWord(st, r, ChannelKey(name, channel), def);
}

void Count(DeviceState& st, const std::string& key) { st.SetWord(key, st.GetWord(key) + 1); }

}  // namespace sim_msp

BOOL MspMeasurementHandler(DeviceState& st, DWORD code, IoRequest& r) {
    using namespace sim_msp;
    switch (code) {
    case 0x42001: Count(st, "msp_resets"); return TRUE;
    case 0x42005: return r.Answer(st.Get("driver_counters", 24));
    // Analog: the delay of the next measurement, the result, readiness and processing time.
    case 0x42041: return StoreRequest(st, r, kAnalogChannels, "analog_async", 4);
    case 0x42045: return AnswerBlock(st, r, kAnalogChannels, "analog_result", 348);
    case 0x42049: return AnswerChannelWord(st, r, kAnalogChannels, "analog_ready", 1);
    case 0x4204D: return AnswerChannelWord(st, r, kAnalogChannels, "analog_info", kDefaultInfoMs);
    // Supply voltages and currents.
    case 0x42061: st.Erase("system_voltage_request"); return TRUE;
    case 0x42065:
        if (!r.NeedIn(8)) return FALSE;
        st.SetWord("system_voltage_async", r.InWord(4));
        return TRUE;
    case 0x42069: return r.Answer(st.Get("system_voltage", 288));
    case 0x42071:
        if (!r.NeedIn(8)) return FALSE;
        return AnswerWord(st, r, "system_voltage_info", kDefaultInfoMs);
    case 0x42089: st.Erase("system_current_request"); return TRUE;
    case 0x4208D:
        if (!r.NeedIn(8)) return FALSE;
        st.SetWord("system_current_async", r.InWord(4));
        return TRUE;
    case 0x42091: return r.Answer(st.Get("system_current", 144));
    case 0x42099:
        if (!r.NeedIn(8)) return FALSE;
        return AnswerWord(st, r, "system_current_info", kDefaultInfoMs);
    // The controller's error log.
    case 0x420A9: return r.Answer(st.Get("error_log", 124));
    case 0x420AD: st.Erase("error_log"); return TRUE;
    // Controlled power off.
    case 0x42105: return EraseRequest(st, r, kPoweredOutputs, "controlled_power");
    // Logic.
    case 0x42155: return StoreRequest(st, r, kDigitalChannels, "digital_async", 4);
    case 0x42159: return AnswerBlock(st, r, kDigitalChannels, "digital_result", 36);
    case 0x4215D: return AnswerChannelWord(st, r, kDigitalChannels, "digital_ready", 1);
    // Pulses: the filter, the timed requests (delay, sync flag, ms to the cut), the counts.
    case 0x42171: return StoreRequest(st, r, kDigitalChannels, "pulse_config", 4);
    case 0x42175: return StoreRequest(st, r, kDigitalChannels, "pulse_request", 12);
    case 0x4217D: return EraseRequest(st, r, kDigitalChannels, "pulse_request");
    case 0x42181: return StoreRequest(st, r, kDigitalChannels, "pulse_async", 12);
    case 0x42185: return AnswerBlock(st, r, kDigitalChannels, "pulse_result", 48);
    case 0x42189: return AnswerChannelWord(st, r, kDigitalChannels, "pulse_ready", 1);
    case 0x4218D: return AnswerChannelWord(st, r, kDigitalChannels, "pulse_info", kDefaultInfoMs);
    // Frequency.
    case 0x421A9: return StoreRequest(st, r, kDigitalChannels, "frequency_async", 12);
    case 0x421AD: return AnswerBlock(st, r, kDigitalChannels, "frequency_result", 120);
    case 0x421B1: return AnswerChannelWord(st, r, kDigitalChannels, "frequency_ready", 1);
    case 0x421B5: return AnswerChannelWord(st, r, kDigitalChannels, "frequency_info", kDefaultInfoMs);
    // Firmware: the image path as sent, and the programming result the test set.
    case 0x421D1: {
        if (r.inSize == 0 || r.in == nullptr || r.in[r.inSize - 1] != 0) return r.Fail(ERROR_INVALID_PARAMETER);
        st.Set("firmware_path", r.InBytes(0, r.inSize - 1));
        return r.Answer(st.Get("program_result", 12));
    }
    case 0x421D5: Count(st, "driver_inits"); return TRUE;
    default: return r.Fail(ERROR_NOT_SUPPORTED);
    }
}

}  // namespace platform::simboard::detail
