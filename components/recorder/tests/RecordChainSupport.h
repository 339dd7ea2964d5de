// What the tests of the whole recording chain share: the nodes of a serial sensor's values in a
// data file's lookup table, and the value bytes of a record read as status code, float and time.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "components/storage/tests/StorageTestSupport.h"

namespace recordchain {

using storagetest::TableEntry;

// The nodes of the sensor's values in a data file's lookup table: the sensor's "StatusCode" and,
// per parameter in definition order, its "StatusCode" and "Value".
struct SensorNodes {
    uint16_t status = 0;
    std::vector<std::pair<uint16_t, uint16_t>> parameters;  // (status node, value node)
    uint32_t valueType = 0;
};

inline const TableEntry* ChildOf(const std::vector<TableEntry>& table, uint16_t parent, const std::string& name,
                                int index = -1) {
    for (const TableEntry& e : table)
        if (e.parent == parent && e.name == name && (index < 0 || e.index == index)) return &e;
    return nullptr;
}

// Finds the nodes by the tree's names: "Device" > "Data" > "SensorData" (the first sensor, the
// only one in this group) > "StatusCode", "Parameters" > parameter k > "StatusCode", "Value". The status
// nodes are optional ones (status flag 1): a record leaves them out when the code is 0.
inline bool FindSensorNodes(const std::vector<TableEntry>& table, SensorNodes* nodes) {
    const TableEntry* device = ChildOf(table, 0, "Device");
    const TableEntry* data = device ? ChildOf(table, device->number, "Data") : nullptr;
    const TableEntry* sensor = data ? ChildOf(table, data->number, "SensorData", 0) : nullptr;
    const TableEntry* status = sensor ? ChildOf(table, sensor->number, "StatusCode") : nullptr;
    const TableEntry* parameters = sensor ? ChildOf(table, sensor->number, "Parameters") : nullptr;
    if (status == nullptr || parameters == nullptr || status->status != 1) return false;
    nodes->status = status->number;
    for (const TableEntry& p : table) {
        if (p.parent != parameters->number) continue;
        const TableEntry* ps = ChildOf(table, p.number, "StatusCode");
        const TableEntry* pv = ChildOf(table, p.number, "Value");
        if (ps == nullptr || pv == nullptr || ps->status != 1) return false;
        nodes->parameters.emplace_back(ps->number, pv->number);
        nodes->valueType = pv->type;
    }
    return true;
}

// A status code: a record leaves out the status nodes (status flag 1) whose code is 0.
inline int32_t StatusOf(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return 0;
    return bytes.size() == 4 ? static_cast<int32_t>(storagetest::U32(bytes, 0)) : INT32_MIN;
}

inline float R4Of(const std::vector<unsigned char>& bytes) {
    float value = -12345.0f;
    if (bytes.size() == 4) std::memcpy(&value, bytes.data(), 4);
    return value;
}

inline int64_t TicksOf(const std::vector<unsigned char>& bytes) {
    int64_t ticks = -1;
    if (bytes.size() == 8) std::memcpy(&ticks, bytes.data(), 8);
    return ticks;
}

}  // namespace recordchain
