// Arbitrary bytes as an Oxbel reply from a node on the CAN bus: the header decoder, the typed-value
// decoder and the measurement record-list reader must never read outside the reply, loop or crash;
// a value they hand out is always one the reply held whole.
#include <cstddef>
#include <cstdint>

#include "common/DataValues.h"
#include "sensors/busprobe/OxbelSensor.h"
#include "sensors/busprobe/OxbelServiceBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BYTE command = 0;
    COxbelAddress address;
    const BYTE* payload = nullptr;
    size_t payloadSize = 0;
    COxbelServiceBase::DecodeReplyHeader(data, size, &command, &address, &payload, &payloadSize);
    if (payloadSize > 0 && (payload < data || payload + payloadSize != data + size)) __builtin_trap();

    // The payload as a run of typed values (a single reply value, or a bulk read's values).
    size_t pos = 0;
    while (payload != nullptr && pos < payloadSize) {
        CComVariant value;
        const size_t before = pos;
        if (!COxbelServiceBase::DecodeValue(payload, payloadSize, &pos, &value)) break;
        if (pos <= before || pos > payloadSize) __builtin_trap();
    }

    // The payload as a measurement's record list.
    CSensorDataValues values;
    COxbelAddressStore store;
    int badFormat = -1;
    COxbelSensor::ParseRecordList(payload, payloadSize, &values, &store, &badFormat);
    return 0;
}
