// The measurement families the test pages run (analog, logic, pulse, frequency, supply voltages,
// supply currents): as a table of rows, each with its driver operations, its error-file texts and
// the columns of its data file. One page design serves them all (MeasurementPage.h).
#pragma once

#include <string>
#include <vector>

#include "common/MSPDriverWrapper.h"

namespace boardcheck {

// The settings a page's controls give a measurement run.
struct MeasurementSettings {
    LONG intervalMs = 5000;
    LONG samples = 4;
    LONG warmUpMs = 0;
    float minPeriod = 0.0f;
    bool timeSeries = false;
    bool statistical = false;
    bool disablePower = false;
    bool continuousPower = false;
    bool autoReset = false;  // pulse and frequency: a synchronisation cut at each full minute
};

// One entry of a result record: where it lies, its column titles and how its value is shown
// ('f' float "%g", 'd' signed "%d", 'u' unsigned "%u").
struct EntryColumn {
    size_t offset;
    std::string label;
    std::string valueTitle;
    char kind;
};

struct MeasurementFamily {
    const char* name;
    const char* dataFile;
    const char* channelField;  // "\tAnalogCh:%u"; nullptr for the supplies, which have no channel
    unsigned channels;
    size_t resultSize;
    std::vector<EntryColumn> entries;
    bool analogTail;  // sampling interval, sample count, series status and the 63 series values
    bool timedRequest;  // pulse and frequency: requests carry the synchronisation cut
    // Driver operations; configure and info may be null.
    BOOL (*configure)(CMSPDriverWrapper&, unsigned channel, const MeasurementSettings&);
    BOOL (*request)(CMSPDriverWrapper&, unsigned channel, LONG delayMs, LONG sync, LONG syncMs);
    BOOL (*async)(CMSPDriverWrapper&, unsigned channel, LONG delayMs, LONG sync, LONG syncMs);
    BOOL (*wait)(CMSPDriverWrapper&, unsigned channel, BYTE* result);
    BOOL (*cancel)(CMSPDriverWrapper&, unsigned channel);
    BOOL (*info)(CMSPDriverWrapper&, unsigned channel, LONG intervalMs, LONG* minimumMs);
    // Error-file texts (with "%u" for the channel where the family has channels).
    const char* configFailed;
    const char* requestFailed;
    const char* cancelFailed;
    const char* asyncFailed;
    const char* waitFailed;
    const char* cancelAllFailed;
};

enum FamilyId { kAnalog, kLogic, kPulse, kFrequency, kSystemVoltage, kSystemCurrent, kFamilyCount };
const MeasurementFamily& Family(FamilyId id);

// The data file's header line (with CR LF).
std::string DataHeader(const MeasurementFamily& family);
// One data line (with CR LF): stamp, "Rel Tick", "Req time", the channel (shown 1-based) and every
// entry of the result record. result holds family.resultSize bytes.
std::string DataLine(const MeasurementFamily& family, const std::string& stamp, LONG relTick, LONG reqTime,
                     unsigned channel, const BYTE* result);

// Milliseconds from the given second of the minute to the next full minute (60000 - 1000 x seconds).
LONG MsToNextMinute(int second);

}  // namespace boardcheck
