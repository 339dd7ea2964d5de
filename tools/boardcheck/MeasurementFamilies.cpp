/*
 * Describes six kinds of measurement as rows of function pointers, texts and column lists, so that
 * one caller can configure, request, wait for and cancel a measurement without knowing its kind. A
 * caller picks a row through Family, runs its operations, and hands the bytes filled by the wait
 * operation to DataLine. DataLine and DataHeader walk the same entry list, so values stay under
 * their titles only while both emit their columns in the same order. The const table is the only
 * state kept here.
 */
#include "tools/boardcheck/MeasurementFamilies.h"

#include <cstdio>
#include <cstring>

namespace boardcheck {

namespace {

using W = CMSPDriverWrapper;

// Works for records that begin with their entries back to back: label i belongs to the MspEntry at
// i * sizeof(MspEntry). The labels must therefore follow the record's order, and leaving one out
// would shift all later columns onto the wrong entry.
std::vector<EntryColumn> Entries(const std::vector<std::string>& labels, char kind, bool valueSuffix = true) {
    std::vector<EntryColumn> columns;
    for (size_t i = 0; i < labels.size(); ++i)
        columns.push_back({i * sizeof(MspEntry), labels[i], valueSuffix ? labels[i] + " Value" : labels[i], kind});
    return columns;
}

// Expects three consecutive entries per supply, in the order avg, min, max. For the second supply,
// " min" is entry 4 and so lies at 4 * sizeof(MspEntry). Changing the order of the supplies or of
// the suffixes changes which bytes are read, not just the titles.
std::vector<EntryColumn> SupplyEntries(const std::vector<std::string>& supplies) {
    std::vector<EntryColumn> columns;
    size_t offset = 0;
    for (const std::string& s : supplies)
        for (const char* which : {" avg", " min", " max"}) {
            // The value column has the same title as the entry itself, without the " Value" ending
            // that Entries adds.
            columns.push_back({offset, s + which, s + which, 'f'});
            offset += sizeof(MspEntry);
        }
    return columns;
}

std::vector<EntryColumn> AnalogEntries() {
    std::vector<EntryColumn> c = Entries({"Rawdata", "Value", "Min", "Max", "Average", "StdDev"}, 'f');
    // Entries would have titled this column "Value Value".
    c[1].valueTitle = "Value";
    // The sample count is located by offsetof because its place is not derived from the six labels
    // above. It is a whole number, hence 'd'.
    c.push_back({offsetof(MspAnalogResult, executedSamples), "Executed samples", "Executed samples Value", 'd'});
    return c;
}

std::vector<EntryColumn> FrequencyEntries() {
    std::vector<EntryColumn> c = Entries({"Sync frequency", "Last frequency", "Last value", "Max", "Min", "Average",
                                          "Executed samples", "Sampling interval", "Frequency lock", "Pulses filtered"},
                                         'f');
    // These constants serve as column indexes, which works because column i describes record slot
    // i. The three slots hold whole numbers; left at 'f', DataLine would read them through value.f
    // and print nonsense.
    for (int i : {MSP_FREQ_EXECUTED_SAMPLES, MSP_FREQ_LOCK, MSP_FREQ_FILTERED}) c[i].kind = 'd';
    return c;
}

// The settings' interval, minimum period and automatic reset play no part here; they are not
// fields this function fills.
BOOL AnalogConfigure(W& w, unsigned ch, const MeasurementSettings& s) {
    // The braces zero the whole record, so in set1 and set2 only the element at index 1 is set to
    // something other than 0.
    MspAnalogConfig config{};
    config.continuousPower = s.continuousPower ? 1 : 0;
    config.statisticsEnabled = s.statistical ? 1 : 0;
    config.timeSeriesEnabled = s.timeSeries ? 1 : 0;
    config.set2Enabled = 1;
    config.set1[1] = 1.0f;
    config.set2[1] = 1.0f;
    config.numberOfSamples = s.samples;
    config.warmUpTimeMs = s.warmUpMs;
    config.noPowerControl = s.disablePower ? 1 : 0;
    // The older 68-byte form of the record: without the inverse-polynomial flag.
    return w.SetAnalogConfigShort(static_cast<LONG>(ch), &config);
}
// The minimum period is the one setting passed on for pulses; sample count and statistics have no
// effect on this family.
BOOL PulseConfigure(W& w, unsigned ch, const MeasurementSettings& s) {
    return w.PulseSetConfig(static_cast<LONG>(ch), s.minPeriod);
}
BOOL FrequencyConfigure(W& w, unsigned ch, const MeasurementSettings& s) {
    MspFrequencyConfig config{};
    config.statisticsEnabled = s.statistical ? 1 : 0;
    config.numberOfSamples = s.samples;
    config.coefficients[1] = 1.0f;
    // Same setting as the pulse family's, but carried inside the record instead of as an argument.
    config.minimumPulseSpacing = s.minPeriod;
    return w.FrequencySetConfig(static_cast<LONG>(ch), &config);
}

// Rows must stand in the order of FamilyId, because Family uses the id as the index. The lambdas
// capture nothing, which is what lets them convert to plain function pointers. Logic and both
// supplies have no configure operation, and logic has no info either, so callers must test these
// for null. The supply rows ignore the channel, and their texts have no "%u"; printf-style
// functions ignore a surplus argument, so the same call serves all rows. The rows contain vectors,
// so the table is filled during static initialization and must not be used from another source
// file's static initializers.
const MeasurementFamily kFamilies[kFamilyCount] = {
    {"Analog", "AnalogData.txt", "\tAnalogCh:%u", 6, sizeof(MspAnalogResult), AnalogEntries(), true, false,
     AnalogConfigure,
     [](W& w, unsigned ch, LONG d, LONG, LONG) { return w.AnalogRequestMeasurement(static_cast<LONG>(ch), d); },
     [](W& w, unsigned ch, LONG d, LONG, LONG) { return w.AnalogGetMeasurementAsync(static_cast<LONG>(ch), d); },
     [](W& w, unsigned ch, BYTE* r) {
         // The caller's buffer is used directly as the record, so it needs at least resultSize
         // bytes and the alignment of that record. This holds for the wait operation of the other
         // rows that cast too.
         return w.AnalogWaitForMeasurement(static_cast<LONG>(ch), reinterpret_cast<MspAnalogResult*>(r));
     },
     [](W& w, unsigned ch) { return w.AnalogCancelMeasurement(static_cast<LONG>(ch)); },
     [](W& w, unsigned ch, LONG, LONG* ms) { return w.AnalogGetInfo(static_cast<LONG>(ch), ms); },
     "SetConfig-> Set Analog Config failed: channel %u\r\n", "OnBtStart-> Request Analog failed, channel: %u\r\n",
     "OnBtStart-> Cancel Analog failed, channel: %u\r\n", "Get Measure async %u\r\n",
     "WaitForAnalogDataThread-> Wait Analog measurement failed, channel: %u\r\n",
     "CancelAll-> Cancel analog measurement failed, channel: %u\r\n"},
    {"Digital logic", "DigitalLogicData.txt", "\tDigital Logic Ch:%u", 4, sizeof(MspLogicResult),
     Entries({"High detected", "Low detected", "Level"}, 'd'), false, false, nullptr,
     [](W& w, unsigned ch, LONG d, LONG, LONG) { return w.RequestDigitalLogic(static_cast<LONG>(ch), d); },
     [](W& w, unsigned ch, LONG d, LONG, LONG) { return w.LogicGetMeasurementAsync(static_cast<LONG>(ch), d); },
     [](W& w, unsigned ch, BYTE* r) {
         return w.LogicWaitForMeasurement(static_cast<LONG>(ch), reinterpret_cast<MspLogicResult*>(r));
     },
     [](W& w, unsigned ch) { return w.CancelDigitalLogic(static_cast<LONG>(ch)); }, nullptr, nullptr,
     "OnBtStart-> Request Digital logic failed, channel: %u\r\n",
     "OnBtStart-> Cancel Digital logic failed, channel: %u\r\n", "On timer Digital logic Get Measure async %u\r\n",
     "WaitForLogicDataThread-> Wait Digital logic measurement failed, channel: %u\r\n",
     "CancelAll-> Cancel digital measurement failed, channel: %u\r\n"},
    {"Pulse", "PulseData.txt", "\tPulseCh:%u", 4, sizeof(MspPulseResult),
     Entries({"Pulses in interval", "Pulses since reset", "Frequency lock", "Pulses filtered"}, 'u'), false, true,
     PulseConfigure,
     [](W& w, unsigned ch, LONG d, LONG s, LONG m) { return w.PulseRequestMeasurement(static_cast<LONG>(ch), d, s, m); },
     [](W& w, unsigned ch, LONG d, LONG s, LONG m) { return w.PulseGetMeasurementAsync(static_cast<LONG>(ch), d, s, m); },
     [](W& w, unsigned ch, BYTE* r) {
         return w.PulseWaitForMeasurement(static_cast<LONG>(ch), reinterpret_cast<MspPulseResult*>(r));
     },
     [](W& w, unsigned ch) { return w.PulseCancelMeasurement(static_cast<LONG>(ch)); },
     [](W& w, unsigned ch, LONG, LONG* ms) { return w.PulseGetInfo(static_cast<LONG>(ch), ms); },
     "SetConfig-> Set Pulse Config failed: channel %u\r\n", "OnBtStart-> Request Pulse failed, channel: %u\r\n",
     "OnBtStart-> Cancel Pulse failed, channel: %u\r\n", "On timer Pulse Get Measure async %u\r\n",
     "WaitForPulseDataThread-> Wait Pulse measurement failed, channel: %u\r\n",
     "CancelAll-> Cancel pulse measurement failed, channel: %u\r\n"},
    {"Frequency", "FrequencyData.txt", "\tDigitalCh:%u", 4, sizeof(MspFrequencyResult), FrequencyEntries(), false,
     true, FrequencyConfigure,
     [](W& w, unsigned ch, LONG d, LONG s, LONG m) {
         // Unlike analog and logic, which drop the last two arguments, the rows marked
         // timedRequest pass the synchronisation values on to the driver.
         return w.RequestFrequencyMeasurement(static_cast<LONG>(ch), d, s, m);
     },
     [](W& w, unsigned ch, LONG d, LONG s, LONG m) {
         return w.FrequencyGetMeasurementAsync(static_cast<LONG>(ch), d, s, m);
     },
     [](W& w, unsigned ch, BYTE* r) {
         return w.FrequencyWaitForMeasurement(static_cast<LONG>(ch), reinterpret_cast<MspFrequencyResult*>(r));
     },
     [](W& w, unsigned ch) { return w.CancelFrequencyMeasurement(static_cast<LONG>(ch)); },
     [](W& w, unsigned ch, LONG, LONG* ms) { return w.FrequencyGetInfo(static_cast<LONG>(ch), ms); },
     "SetConfig-> Set Frequency Config failed: channel %u\r\n",
     "OnBtStart-> Request Frequency failed, channel: %u\r\n", "OnBtStart-> Cancel Frequency failed, channel: %u\r\n",
     "On timer Frequency Get Measure async %u\r\n",
     "WaitForFrequencyDataThread-> Wait Frequency measurement failed, channel: %u\r\n",
     "CancelAll-> Cancel Frequency measurement failed, channel: %u\r\n"},
    {"System voltage", "SystemVoltageData.txt", nullptr, 1, sizeof(MspSystemVoltageResult),
     SupplyEntries({"Input voltage", "Sensor voltage", "Oxbel voltage", "3.3V", "1.25V", "OLED -4.4V", "OLED +4.6V",
                    "Analog 5.1V"}),
     false, false, nullptr, [](W& w, unsigned, LONG d, LONG, LONG) { return w.RequestSystemVoltage(d); },
     [](W& w, unsigned, LONG d, LONG, LONG) { return w.GetSystemVoltageAsync(d); },
     [](W& w, unsigned, BYTE* r) { return w.WaitForSystemVoltage(r); },
     [](W& w, unsigned) { return w.CancelSystemVoltage(); },
     [](W& w, unsigned, LONG interval, LONG* ms) { return w.GetSystemVoltageInfo(interval, ms); }, nullptr,
     "OnBtStart-> Request System voltage failed\r\n", "OnBtStart-> Cancel System voltage failed\r\n",
     "On Timer-> Get System voltage measure async failed\r\n",
     "WaitForSystemVoltageDataThread-> Wait for System voltage measurement failed \r\n",
     "CancelAll-> System voltage Cancel failed\r\n"},
    {"System current", "SystemCurrentData.txt", nullptr, 1, sizeof(MspSystemCurrentResult),
     SupplyEntries({"3.3V current", "FF UART current", "Oxbel current", "Sensor current"}), false, false, nullptr,
     [](W& w, unsigned, LONG d, LONG, LONG) { return w.RequestSystemCurrent(d); },
     [](W& w, unsigned, LONG d, LONG, LONG) { return w.GetSystemCurrentAsync(d); },
     [](W& w, unsigned, BYTE* r) { return w.WaitForSystemCurrent(r); },
     [](W& w, unsigned) { return w.CancelSystemCurrent(); },
     [](W& w, unsigned, LONG interval, LONG* ms) { return w.GetSystemCurrentInfo(interval, ms); }, nullptr,
     "OnBtStart-> Request System current failed\r\n", "OnBtStart-> Cancel System current failed\r\n",
     "On Timer-> Get System current measure async failed\r\n",
     "WaitForSystemCurrentDataThread-> Wait System Current measure async failed \r\n",
     "CancelAll -> Cancel System current failed\r\n"},
};

// The attribute has a declaration of its own because GCC does not accept it in this position on a
// definition. It makes the compiler check the arguments from the third on against the format.
void AppendF(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 255 characters and cuts the rest silently. Long lines are therefore built
// from many short calls, and text of unknown length, such as the stamp, is joined with std::string
// instead.
void AppendF(std::string& s, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s += text;
}

}  // namespace

// The id is not checked: it must be below kFamilyCount, which is itself not a family.
const MeasurementFamily& Family(FamilyId id) { return kFamilies[id]; }

// Second 45 gives 15000. Second 0 gives a whole minute, 60000, and not 0, so a cut falling on the
// minute is set for the next one.
LONG MsToNextMinute(int second) { return 60000 - 1000 * second; }

// Each entry takes three columns: status, time stamp, value. Logic thus has 3 + 1 + 3 * 3 = 13
// columns, and system voltage, with 24 entries and no channel, 3 + 24 * 3 = 75.
std::string DataHeader(const MeasurementFamily& family) {
    std::string h = "Time\tRel Tick\tReq time";
    if (family.channelField != nullptr) h += "\tChannel";
    for (const EntryColumn& c : family.entries)
        h += "\t" + c.label + " Status\t" + c.label + " TimeStamp\t" + c.valueTitle;
    if (family.analogTail) {
        h += "\tInterval\tNum of samples\tTimeSeries Status";
        // The number of titles must equal the length of the timeSeries array, which DataLine
        // writes out in full.
        for (unsigned i = 0; i < MSP_MAX_TIME_SERIES; ++i) AppendF(h, "\tTS[%u]", i);
    }
    return h + "\r\n";
}

std::string DataLine(const MeasurementFamily& family, const std::string& stamp, LONG relTick, LONG reqTime,
                     unsigned channel, const BYTE* result) {
    std::string line = stamp;
    AppendF(line, "\t%d\t%d", static_cast<int>(relTick), static_cast<int>(reqTime));
    // The format comes from the table, so a row's channelField must hold exactly one "%u". Channel
    // 0 of the analog family appears as "AnalogCh:1".
    if (family.channelField != nullptr) AppendF(line, family.channelField, channel + 1);
    for (const EntryColumn& c : family.entries) {
        MspEntry e;
        // Copying avoids reading an MspEntry through a byte pointer that may not be aligned for
        // it.
        std::memcpy(&e, result + c.offset, sizeof e);
        AppendF(line, "\t%s\t%d", MspStatusText(e.status), static_cast<int>(e.ms));
        // The kind decides which member of value is read, not only how it is printed. With the
        // same bits in l, 'd' shows -1 where 'u' shows 4294967295.
        if (c.kind == 'f')
            AppendF(line, "\t%g", static_cast<double>(e.value.f));
        else if (c.kind == 'u')
            AppendF(line, "\t%u", static_cast<unsigned>(e.value.l));
        else
            AppendF(line, "\t%d", static_cast<int>(e.value.l));
    }
    if (family.analogTail) {
        MspAnalogResult r;
        // Reads a full MspAnalogResult, so analogTail may be set only for a row whose result is
        // that record.
        std::memcpy(&r, result, sizeof r);
        AppendF(line, "\t%g\t%d\t%s", static_cast<double>(r.samplingInterval), static_cast<int>(r.timeSeriesCount),
                MspStatusText(r.timeSeriesStatus));
        // All slots are written whatever timeSeriesCount says, which keeps the number of columns
        // the same on every analog line.
        for (float v : r.timeSeries) AppendF(line, "\t%g", static_cast<double>(v));
    }
    return line + "\r\n";
}

}  // namespace boardcheck
